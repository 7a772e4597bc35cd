// tarnis pack TABLE [--index FILE]... [--no-production]: removes the deleted records
// (table opened for exclusive use) and rebuilds the given index files and the
// table's production index. A tag that cannot be built (a record whose key cannot be
// evaluated) stays defined and empty: the pack is done, its count printed, and the
// failure naming file, tag and record ends it (exit 1).
#include "engine/index/index_file.h"
#include "tools/tarnis/commands.h"
#include "tools/tarnis/index_files.h"
#include "tools/tarnis/options.h"
#include "tools/tarnis/tool_table.h"

#include <iostream>

namespace tarnis::tool {

int CommandPack(const Args& args) {
    const Options options(args, {NoProductionOption}, {"--index"});
    options.ExpectPositional(1, "TABLE");
    const auto table = OpenTable(options.Positional()[0], TableUse::Writing, "packing");
    OpenIndexesInTable(*table, IndexesToKeep(options, *table));
    const int32_t before = table->RecordCount;
    const auto report = [&] {
        std::cerr << before - table->RecordCount << " records removed, " << table->RecordCount
                  << " kept\n";
    };
    RunRebuilding([&] { table->Pack(); }, report);
    return 0;
}

} // namespace tarnis::tool
