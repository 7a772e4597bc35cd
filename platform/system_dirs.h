// The two directories the program finds by itself.
//
// The configuration directory holds the alias file "tarnis.cfg": $XDG_CONFIG_HOME,
// else $HOME/.config; a test points it elsewhere with SetConfigurationDirectory.
// The executable's directory is that of /proc/self/exe. Both answers end with "/";
// an answer that cannot be found is empty.
#pragma once

#include <string>

namespace tarnis {

std::string ConfigurationDirectory();
// Overrides the configuration directory for the rest of the run; an empty text
// goes back to the environment's.
void SetConfigurationDirectory(const std::string& Directory);
std::string ExecutableDirectory();

} // namespace tarnis
