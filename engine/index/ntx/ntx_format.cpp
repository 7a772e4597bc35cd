/*
 * Supplies the NTX entry of the index-format registry. The opener wraps an existing file in a
 * TVobjNTXFile, and the creator builds a new TVobjNTXFile and defines its one tag from the given
 * definition. One static record holds the extension, the one-tag-per-file rule and these two
 * functions.
 */
#include "engine/index/ntx/ntx_format.h"

#include "engine/index/ntx/ntx_file.h"

namespace tarnis {

namespace {

std::unique_ptr<TVobjIndexFile> OpenNtx(TVO_dBaseFld* Table, const std::string& Name,
                                        bool ReadWrite, bool Shared) {
    return std::make_unique<TVobjNTXFile>(Table, Name, ReadWrite, Shared, false, false);
}

std::unique_ptr<TVobjIndexFile> CreateNtxForTag(TVO_dBaseFld* Table, const std::string& Name,
                                                const TTagDefinition& Tag) {
    auto file = std::make_unique<TVobjNTXFile>(Table, Name, true, false, true, true);
    // When the tag cannot be created, the file comes back with no tags, so the caller sees a file
    // without its tag rather than a null pointer.
    if (file->Valid &&
        !file->CreateTag(Tag.Name, Tag.KeyExpr, Tag.ForExpr, Tag.Ascending, Tag.Unique))
        file->Tags.clear();
    return file;
}

} // namespace

const TIndexFormat& NtxIndexFormat() {
    // Built once on first call and returned by reference, so every registry lookup sees the same
    // record.
    static const TIndexFormat format{".NTX",  TTagsPerFile::One, false,
                                     OpenNtx, nullptr,           CreateNtxForTag};
    return format;
}

} // namespace tarnis
