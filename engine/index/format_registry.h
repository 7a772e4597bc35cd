// The index formats a table can open, chosen by file extension. The table handler
// reaches the formats only through this function and the framework's classes.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace tarnis {

class TVO_dBaseFld;
class TVobjIndexFile;

// The index file object of the format that the extension (".CDX", upper case) names,
// opened on Name for the table; nullptr for an extension no format handles here. The
// object's Valid says whether the file was found and its structure read.
std::unique_ptr<TVobjIndexFile> OpenIndexFileOfKind(const std::string& Extension,
                                                    TVO_dBaseFld* Table, const std::string& Name,
                                                    bool ReadWrite, bool Shared);

// The extensions (upper case, with the dot) of the formats whose file can be a
// table's production index — the one multi-tag file of the table's base name that
// other xBase programs open with the table when its header says it has one.
const std::vector<std::string>& ProductionIndexExtensions();

} // namespace tarnis
