/*
 * Finds registered index formats by extension, ignoring letter case, and derives the
 * production-index list and extension text from IndexFormats(), keeping its order; the first match
 * in that order wins.
 */
#include "engine/index/format_registry.h"

#include "platform/code_page.h"
#include "platform/file_names.h"

namespace tarnis {

const TIndexFormat* IndexFormatOfExtension(std::string_view Extension) {
    for (const TIndexFormat* format : IndexFormats())
        if (AnsiCompareText(format->Extension, Extension) == 0) return format;
    return nullptr;
}

const TIndexFormat* IndexFormatOfFile(const std::string& FileName) {
    const std::string extension = ExtractFileExt(FileName);
    return extension.empty() ? nullptr : IndexFormatOfExtension(extension);
}

const std::vector<const TIndexFormat*>& ProductionIndexFormats() {
    // Built once, on the first call; the static keeps that list for the rest of the process.
    static const std::vector<const TIndexFormat*> production = [] {
        std::vector<const TIndexFormat*> formats;
        for (const TIndexFormat* format : IndexFormats())
            if (format->ProductionIndex) formats.push_back(format);
        return formats;
    }();
    return production;
}

std::string IndexExtensionList(const std::vector<const TIndexFormat*>& Formats,
                               std::string_view Separator) {
    std::string list;
    for (const TIndexFormat* format : Formats) {
        // The separator goes only between items: ".CDX" and ".NTX" give ".CDX, .NTX".
        if (!list.empty()) list += Separator;
        list += format->Extension;
    }
    return list;
}

} // namespace tarnis
