/*
 * Finds the configuration and executable directories, each ending in a slash or empty when
 * unknown. The configuration lookup tries a process-wide override first, then XDG_CONFIG_HOME,
 * then HOME with "/.config". An unset or empty value falls through to the next choice.
 */
#include "platform/system_dirs.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace tarnis {

namespace {

// A function-local static is created on first use, whatever order static initialisation takes.
std::string& ConfigurationOverride() {
    static std::string directory;
    return directory;
}

std::string WithSlash(std::string directory) {
    // An empty answer stays empty instead of becoming "/"; "/a" becomes "/a/".
    if (!directory.empty() && directory.back() != '/') directory += '/';
    return directory;
}

} // namespace

std::string ConfigurationDirectory() {
    if (!ConfigurationOverride().empty()) return WithSlash(ConfigurationOverride());
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && *xdg != '\0')
        return WithSlash(xdg);
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0')
        return WithSlash(std::string(home) + "/.config");
    return {};
}

void SetConfigurationDirectory(const std::string& Directory) {
    ConfigurationOverride() = Directory;
}

std::string ExecutableDirectory() {
    std::error_code error;
    // read_symlink reports failure through error instead of throwing.
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return {};
    return WithSlash(exe.parent_path().string());
}

} // namespace tarnis
