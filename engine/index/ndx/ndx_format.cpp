/*
 * Registers the single-key index file with the format registry. OpenNdx opens an existing file
 * without creating it. CreateNdxForTag creates or overwrites the file, opens it read-write and
 * unshared, then defines its one tag.
 */
#include "engine/index/ndx/ndx_format.h"

#include "engine/index/ndx/ndx_file.h"

namespace tarnis {

namespace {

std::unique_ptr<TVobjIndexFile> OpenNdx(TVO_dBaseFld* Table, const std::string& Name,
                                        bool ReadWrite, bool Shared) {
    return std::make_unique<TVobjNDXFile>(Table, Name, ReadWrite, Shared, false, false);
}

std::unique_ptr<TVobjIndexFile> CreateNdxForTag(TVO_dBaseFld* Table, const std::string& Name,
                                                const TTagDefinition& Tag) {
    auto file = std::make_unique<TVobjNDXFile>(Table, Name, true, false, true, true);
    // A refused definition returns the file without a tag, and a thrown error passes on to the
    // caller.
    if (file->Valid) file->CreateTag(Tag.Name, Tag.KeyExpr, Tag.ForExpr, Tag.Ascending, Tag.Unique);
    return file;
}

} // namespace

const TIndexFormat& NdxIndexFormat() {
    // Built once on the first call, so every caller shares the same object.
    static const TIndexFormat format{".NDX",  TTagsPerFile::One, false,
                                     OpenNdx, nullptr,           CreateNdxForTag};
    return format;
}

} // namespace tarnis
