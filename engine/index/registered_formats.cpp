// The registered index formats, one line each (format_registry.h says how a format
// is added). The only file that includes every format's folder; it is built with
// format_registry.cpp as the library tarnis_index_formats.
#include "engine/index/format_registry.h"

#include "engine/index/cdx/cdx_format.h"
#include "engine/index/ntx/ntx_format.h"
#include "engine/index/ndx/ndx_format.h"
#include "engine/index/mdx/mdx_format.h"

namespace tarnis {

const std::vector<const TIndexFormat*>& IndexFormats() {
    static const std::vector<const TIndexFormat*> formats = {
        &CdxIndexFormat(),
        &NtxIndexFormat(),
        &NdxIndexFormat(),
        &MdxIndexFormat(),
    };
    return formats;
}

} // namespace tarnis
