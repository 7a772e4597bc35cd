// tarnis deltag TABLE FILE TAG: removes the tag from the index file of many tags
// (table and file opened for exclusive use). Removing the last tag leaves an empty
// file (1536 bytes for a compound file). An unknown tag is an error: "Cannot find
// index tag <name>".
#include "engine/base/errors.h"
#include "tools/tarnis/commands.h"
#include "tools/tarnis/index_writing.h"
#include "tools/tarnis/options.h"
#include "tools/tarnis/tool_table.h"

#include <iostream>

namespace tarnis::tool {

int CommandDeleteTag(const Args& args) {
    const Options options(args, {}, {});
    options.ExpectPositional(3, "TABLE, FILE and TAG");
    const std::string& tagName = options.Positional()[2];
    const auto table = OpenTable(options.Positional()[0], TableUse::Writing);
    const auto file = OpenIndexForWriting(*table, options.Positional()[1]);
    if (!file->DeleteTag(tagName)) throw ETarnisError("Cannot find index tag " + tagName);
    std::cout << file->TagCount() << " tags left\n";
    return 0;
}

} // namespace tarnis::tool
