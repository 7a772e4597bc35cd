/*
 * Collects the entries of one named section of a profile file, line by line. Lines are trimmed of
 * blanks and line ends. A bracketed head decides whether the entries after it count, and in a
 * matching section each key keeps its first value, with matching outer quotes removed.
 */
#include "platform/ini_file.h"

#include <fstream>
#include <string_view>

namespace tarnis {

namespace {

std::string_view Trim(std::string_view text) {
    // Carriage returns count as blanks, so a file with CRLF line ends reads the same as one with
    // LF.
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

bool SameIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) {
            return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
        };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

std::string_view Unquote(std::string_view value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
        return value.substr(1, value.size() - 2);
    return value;
}

} // namespace

std::vector<std::pair<std::string, std::string>> ReadIniSection(const std::string& FileName,
                                                                const std::string& Section) {
    std::vector<std::pair<std::string, std::string>> entries;
    std::ifstream in(FileName, std::ios::binary);
    bool inSection = false;
    std::string line;
    while (std::getline(in, line)) {
        const std::string_view text = Trim(line);
        if (text.empty() || text.front() == ';') continue;
        if (text.front() == '[') {
            const size_t close = text.find(']');
            // A head without a closing bracket ends the current section, so entries after it are
            // skipped until the next valid head.
            inSection = close != std::string_view::npos &&
                        SameIgnoringCase(Trim(text.substr(1, close - 1)), Section);
            continue;
        }
        const size_t equals = text.find('=');
        if (!inSection || equals == std::string_view::npos) continue;
        const std::string_view key = Trim(text.substr(0, equals));
        if (key.empty()) continue;
        bool known = false;
        // A linear search over the entries kept so far, so any later duplicate of a key is
        // dropped.
        for (const auto& entry : entries)
            known = known || SameIgnoringCase(entry.first, key);
        if (!known)
            entries.emplace_back(std::string(key),
                                 std::string(Unquote(Trim(text.substr(equals + 1)))));
    }
    return entries;
}

} // namespace tarnis
