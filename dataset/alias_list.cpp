/*
 * Keeps a process-wide list whose entry 0 is DefaultDirectoryAlias. The entries after it are
 * "NAME=directory" strings from the Alias section of tarnis.cfg in the configuration directory.
 * AliasList loads the list on its first call, and LoadAliasList rebuilds it. FindAlias and
 * ResolveDatabaseDirectory read the list to turn a database name into a directory.
 */
#include "dataset/alias_list.h"

#include "platform/code_page.h"
#include "platform/ini_file.h"
#include "platform/system_dirs.h"

namespace tarnis {

namespace {

constexpr size_t MaxAliasValue = 1023;

// The entry index of Name, or 0 (the built-in entry never matches a name).
size_t AliasIndex(const std::vector<std::string>& List, const std::string& Name) {
    for (size_t i = 1; i < List.size(); ++i) {
        const size_t equals = List[i].find('=');
        if (equals != std::string::npos && AnsiCompareText(List[i].substr(0, equals), Name) == 0)
            return i;
    }
    return 0;
}

} // namespace

std::vector<std::string>& AliasList() {
    static std::vector<std::string> list;
    static bool loaded = false;
    if (!loaded) {
        // The flag is set before loading because LoadAliasList calls AliasList again, and the flag
        // ends that recursion.
        loaded = true;
        LoadAliasList();
    }
    return list;
}

void LoadAliasList() {
    std::vector<std::string>& list = AliasList();
    list.assign(1, DefaultDirectoryAlias);
    const std::string file = ConfigurationDirectory() + "tarnis.cfg";
    for (auto& [key, value] : ReadIniSection(file, "Alias")) {
        // Values are cut to 1023 characters, and empty ones are skipped. A key already present has
        // its entry replaced, so the last value for a key wins.
        const std::string cut = value.substr(0, MaxAliasValue);
        if (cut.empty()) continue;
        const size_t at = AliasIndex(list, key);
        if (at != 0)
            list[at] = key + "=" + cut;
        else
            list.push_back(key + "=" + cut);
    }
    // Entries are uppercased after loading, names and directories alike, and entry 0 is left
    // unchanged.
    for (size_t i = 1; i < list.size(); ++i)
        list[i] = AnsiUpperCase(list[i]);
}

bool FindAlias(const std::string& Name, std::string& Directory) {
    const std::vector<std::string>& list = AliasList();
    const size_t at = AliasIndex(list, Name);
    if (at == 0) return false;
    // The directory is the text after the first '=', so "DATA=/SRV/DATA" gives "/SRV/DATA".
    Directory = list[at].substr(list[at].find('=') + 1);
    return true;
}

std::string ResolveDatabaseDirectory(const std::string& DatabaseName) {
    std::string directory;
    if (AnsiUpperCase(DatabaseName) == AnsiUpperCase(DefaultDirectoryAlias))
        directory = ExecutableDirectory();
    else if (!FindAlias(AnsiUpperCase(DatabaseName), directory))
        directory = DatabaseName;
    // Ensures a trailing '/', so "data" becomes "data/", while an empty result stays empty.
    if (!directory.empty() && directory.back() != '/') directory += '/';
    return directory;
}

} // namespace tarnis
