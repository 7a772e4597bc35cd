// The process-wide alias list of the table datasets: names that stand for table
// directories.
//
// Entry 0 is always the plain text "Default Directory"; every other entry is
// NAME=DIRECTORY in upper case. The list starts, on first use, from the section
// [Alias] of the alias file "tarnis.cfg" in the configuration directory
// (platform/system_dirs.h):
//
//   [Alias]
//   GAMES=/home/games/data      alias GAMES stands for that directory
//   EMPTY=                      an entry with an empty value adds nothing
//
// Section and key names compare ignoring letter case; a key given twice keeps its
// first value; a value is cut at 1023 characters. A dataset whose DatabaseName is
// a directory path adds the entry PATH=PATH, so that any later dataset with the
// same name resolves to it. The list is not locked: the program uses it from one
// thread.
#pragma once

#include <string>
#include <vector>

namespace tarnis {

constexpr const char* DefaultDirectoryAlias = "Default Directory";

// The list, loaded on first use.
std::vector<std::string>& AliasList();
// Builds the list again from the alias file (the program's start; tests after
// pointing the configuration directory elsewhere).
void LoadAliasList();
// The directory of the alias Name (letter case ignored; only NAME=DIRECTORY entries
// match); false when there is none.
bool FindAlias(const std::string& Name, std::string& Directory);
// The table directory a DatabaseName stands for, ending with "/", or empty for the
// process's working directory: "Default Directory" (any case) is the executable's
// directory, an alias its directory, anything else the name itself.
std::string ResolveDatabaseDirectory(const std::string& DatabaseName);

} // namespace tarnis
