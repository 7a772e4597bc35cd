/*
 * Decides which index files a command opens and finds tags in them. Names given on the command
 * line resolve to a registered format by their extension. The production index is sought by trying
 * each production format's extension on the table's name. IndexesToRead falls back to the
 * production index only when no --index is given, IndexesToKeep adds it beside the given files,
 * and either list feeds OpenIndexesInTable.
 */
#include "tools/tarnis/index_files.h"

#include "engine/base/errors.h"
#include "engine/index/format_registry.h"
#include "platform/code_page.h"
#include "platform/file_names.h"
#include "platform/os_file.h"

#include <algorithm>
#include <iostream>

namespace tarnis::tool {

namespace {

// Where the production index would be: the table's name with the format's extension,
// in the letter case of the table's own extension (the file layer finds the entry
// whatever its case).
std::string ProductionName(const TVO_dBaseDBF& table, const TIndexFormat& format) {
    const std::string extension(format.Extension);
    const std::string tableExtension = ExtractFileExt(table.FileName);
    // Lower case is chosen only when the extension has letters and all of them are lower, so
    // "data.dbf" gets the format's extension in lower case, while "DATA.DBF" or a digit-only
    // extension keeps it as registered.
    const bool lower = !tableExtension.empty() && tableExtension == AnsiLowerCase(tableExtension) &&
                       tableExtension != AnsiUpperCase(tableExtension);
    return ChangeFileExt(table.FileName, lower ? AnsiLowerCase(extension) : extension);
}

} // namespace

const TIndexFormat& DefaultIndexFormat() {
    return *ProductionIndexFormats().front();
}

IndexFileName ResolveIndexName(const std::string& name) {
    // A bare name always means the first production format, whatever files exist beside it.
    if (ExtractFileExt(name).empty())
        return {DefaultExtension(name, std::string(DefaultIndexFormat().Extension)),
                DefaultIndexFormat()};
    const TIndexFormat* format = IndexFormatOfFile(name);
    if (format == nullptr) throw UsageError("unsupported index format: " + name);
    return {name, *format};
}

std::optional<std::string> ProductionIndex(const TVO_dBaseDBF& table) {
    if (!table.HasProductionIndex) return std::nullopt;
    // Formats are tried in registry order, and the first file that exists wins.
    for (const TIndexFormat* format : ProductionIndexFormats()) {
        const std::string name = NormalizeFileName(ProductionName(table, *format));
        if (OsFileExists(name)) return name;
    }
    return std::nullopt;
}

std::vector<std::string> IndexesToRead(const Options& options, const TVO_dBaseDBF& table) {
    std::vector<std::string> names = options.Values("--index");
    // Any --index suppresses the production index for reading, even without --no-production.
    if (names.empty() && !options.Flag(NoProductionOption))
        if (const auto production = ProductionIndex(table)) names.push_back(*production);
    return names;
}

std::vector<std::string> IndexesToKeep(const Options& options, const TVO_dBaseDBF& table) {
    std::vector<std::string> names = options.Values("--index");
    if (options.Flag(NoProductionOption) || !table.HasProductionIndex) return names;
    if (const auto production = ProductionIndex(table))
        names.push_back(*production);
    else
        std::cerr << "tarnis: the header of " << table.FileName << " marks a production index, but "
                  << ProductionName(table, DefaultIndexFormat())
                  << " was not found; it is not kept current\n";
    return names;
}

void OpenIndexesInTable(ToolTable& table, const std::vector<std::string>& names) {
    for (const std::string& name : names)
        table.OpenIndexNamed(ResolveIndexName(name).Name);
}

TVobjIndexTag& FindTag(TVO_dBHandler& table, const std::string& name) {
    for (int32_t n = 1; TVobjIndexTag* tag = table.TagByGlobalNumber(n); ++n)
        if (AnsiCompareText(tag->TagName, name) == 0) {
            tag->CheckUsable();
            return *tag;
        }
    throw ETarnisError("Cannot find index tag " + name);
}

int32_t CountKeys(TVobjIndexTag& tag) {
    // A negative count means no build happened in this process, so the keys are walked instead.
    if (tag.LastBuildKeys >= 0) return static_cast<int32_t>(tag.LastBuildKeys);
    int32_t count = 0;
    tag.ResetNodes(TResetMode::NoPositioning);
    // Move returns 0 once it passes the last key, so each turn counts one key from the top.
    for (int32_t r = tag.Move(MoveTop); r != 0; r = tag.Move(MoveNext))
        ++count;
    return count;
}

void RunRebuilding(const std::function<void()>& Operation, const std::function<void()>& Report) {
    try {
        Operation();
    } catch (const ETagsNotBuilt&) {
        Report();
        throw;
    }
    Report();
}

} // namespace tarnis::tool
