#include "engine/index/format_registry.h"

#include "engine/index/cdx/cdx_file.h"

namespace tarnis {

std::unique_ptr<TVobjIndexFile> OpenIndexFileOfKind(const std::string& Extension,
                                                    TVO_dBaseFld* Table, const std::string& Name,
                                                    bool ReadWrite, bool Shared) {
    if (Extension == ".CDX")
        return std::make_unique<TVobjCDXFile>(Table, Name, ReadWrite, Shared, false, false);
    return nullptr;
}

const std::vector<std::string>& ProductionIndexExtensions() {
    static const std::vector<std::string> extensions = {".CDX"};
    return extensions;
}

} // namespace tarnis
