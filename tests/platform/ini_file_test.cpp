// The INI reader and the configuration and executable directories.
#include "platform/ini_file.h"
#include "platform/system_dirs.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace tarnis::test {
namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

// A section is gathered from every header whose name matches case-insensitively, with blanks
// inside the brackets ignored. Entries before any header are not in any section. Keys and values
// are trimmed, and a value wrapped in matching double or single quotes loses the quotes but keeps
// its inner blanks, while an unmatched quote stays. Comment lines, lines without '=' and lines
// with an empty key are skipped. Duplicate keys keep their first value, and both CRLF and LF
// endings are read.
TEST(IniFile, ReadsOneSectionByTheProfileRules) {
    TempDir dir;
    const std::string file = dir.File("t.ini");
    WriteFileBytes(file, "top=before any section\r\n"
                         "[Alias]\r\n"
                         "  ; a comment = not an entry\r\n"
                         "  One = first value  \r\n"
                         "quoted=\"  kept blanks \"\r\n"
                         "single='x'\r\n"
                         "half=\"open\r\n"
                         "ONE=second value\r\n"
                         "=no key\r\n"
                         "no equals\r\n"
                         "[ other ]\r\n"
                         "lost=1\r\n"
                         "[ALIAS]\n"
                         "again=yes");
    EXPECT_EQ(ReadIniSection(file, "alias"), (Entries{{"One", "first value"},
                                                      {"quoted", "  kept blanks "},
                                                      {"single", "x"},
                                                      {"half", "\"open"},
                                                      {"again", "yes"}}));
    EXPECT_EQ(ReadIniSection(file, "Other"), (Entries{{"lost", "1"}}));
    EXPECT_TRUE(ReadIniSection(file, "Missing").empty());
    // A missing file reads as an empty list rather than as an error.
    EXPECT_TRUE(ReadIniSection(dir.File("absent.ini"), "Alias").empty());
}

// Changes HOME and XDG_CONFIG_HOME for the whole process and puts them back at the end; every
// result ends in '/'.
TEST(SystemDirs, ConfigurationDirectoryFollowsTheEnvironmentUnlessOverridden) {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    const std::string savedXdg = xdg != nullptr ? xdg : "";
    const std::string savedHome = home != nullptr ? home : "";
    setenv("XDG_CONFIG_HOME", "/xdg/config", 1);
    setenv("HOME", "/home/someone", 1);
    EXPECT_EQ(ConfigurationDirectory(), "/xdg/config/");
    unsetenv("XDG_CONFIG_HOME");
    // Without XDG_CONFIG_HOME, the directory falls back to .config under HOME.
    EXPECT_EQ(ConfigurationDirectory(), "/home/someone/.config/");
    SetConfigurationDirectory("/test/dir");
    EXPECT_EQ(ConfigurationDirectory(), "/test/dir/");
    // An empty override clears the override, and the environment decides again.
    SetConfigurationDirectory("");
    EXPECT_EQ(ConfigurationDirectory(), "/home/someone/.config/");
    if (xdg != nullptr) setenv("XDG_CONFIG_HOME", savedXdg.c_str(), 1);
    if (home != nullptr)
        setenv("HOME", savedHome.c_str(), 1);
    else
        unsetenv("HOME");
}

TEST(SystemDirs, ExecutableDirectoryHoldsTheRunningProgram) {
    const std::string dir = ExecutableDirectory();
    ASSERT_FALSE(dir.empty());
    EXPECT_EQ(dir.back(), '/');
    // The check only passes if the test executable is named tarnis_platform_tests.
    EXPECT_TRUE(std::filesystem::exists(dir + "tarnis_platform_tests"));
}

} // namespace
} // namespace tarnis::test
