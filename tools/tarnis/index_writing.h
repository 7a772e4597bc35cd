// Index files opened by the tool for changing their tags (index, deltag): read-write
// and for exclusive use, beside a table opened the same way. The format is the
// registered one of the name's extension (ResolveIndexName in index_files.h); a bare
// name lies beside the table.
#pragma once

#include "engine/index/format_registry.h"
#include "engine/index/index_file.h"
#include "engine/table/dbf_fields.h"

#include <memory>
#include <string>

namespace tarnis::tool {

// Opens the existing index file Name of a format of many tags. A format of one tag
// or an unknown extension is a usage error; a missing file raises "File not found -
// <file>", a damaged one the engine's 2112.
std::unique_ptr<TVobjIndexFile> OpenIndexForWriting(TVO_dBaseFld& Table, const std::string& Name);

// Defines Tag in the index file Name and builds it from the table, whose current
// record gives the key's length. A format of many tags opens the file, or makes it
// empty when it is missing, and adds the tag or replaces the tag of that name; a
// format of one tag makes the file anew holding the tag. Errors as
// OpenIndexForWriting; a definition the file refuses raises "Cannot create index tag
// <name>". The file is given back holding the tag as its last one.
std::unique_ptr<TVobjIndexFile> WriteTag(TVO_dBaseFld& Table, const std::string& Name,
                                         const TTagDefinition& Tag);

} // namespace tarnis::tool
