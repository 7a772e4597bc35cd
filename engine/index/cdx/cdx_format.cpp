/*
 * Gives the registry the compound index format, whose two factories open an existing file or
 * create a new one through the same constructor; the format is built once, on the first call.
 */
#include "engine/index/cdx/cdx_format.h"

#include "engine/index/cdx/cdx_file.h"

namespace tarnis {

namespace {

std::unique_ptr<TVobjIndexFile> OpenCdx(TVO_dBaseFld* Table, const std::string& Name,
                                        bool ReadWrite, bool Shared) {
    // Create and Overwrite are false here, so an existing file is opened.
    return std::make_unique<TVobjCDXFile>(Table, Name, ReadWrite, Shared, false, false);
}

std::unique_ptr<TVobjIndexFile> CreateCdx(TVO_dBaseFld* Table, const std::string& Name) {
    // Always read-write and unshared; Create and Overwrite both true.
    return std::make_unique<TVobjCDXFile>(Table, Name, true, false, true, true);
}

} // namespace

const TIndexFormat& CdxIndexFormat() {
    static const TIndexFormat format{".CDX", TTagsPerFile::Many, true, OpenCdx, CreateCdx, nullptr};
    return format;
}

} // namespace tarnis
