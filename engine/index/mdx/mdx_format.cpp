/*
 * Registers the MDX format with an opener and a creator, both building a TVobjMDXFile; opening
 * passes neither Create nor Overwrite, so an existing header area is read rather than replaced.
 */
#include "engine/index/mdx/mdx_format.h"

#include "engine/index/mdx/mdx_file.h"

namespace tarnis {

namespace {

std::unique_ptr<TVobjIndexFile> OpenMdx(TVO_dBaseFld* Table, const std::string& Name,
                                        bool ReadWrite, bool Shared) {
    return std::make_unique<TVobjMDXFile>(Table, Name, ReadWrite, Shared, false, false);
}

std::unique_ptr<TVobjIndexFile> CreateMdx(TVO_dBaseFld* Table, const std::string& Name) {
    // Create and Overwrite together make the constructor write a fresh header area even over a
    // non-empty file.
    return std::make_unique<TVobjMDXFile>(Table, Name, true, false, true, true);
}

} // namespace

const TIndexFormat& MdxIndexFormat() {
    static const TIndexFormat format{".MDX", TTagsPerFile::Many, true, OpenMdx, CreateMdx, nullptr};
    return format;
}

} // namespace tarnis
