// tarnis reindex TABLE [--index FILE]...: rebuilds every tag of the index files (the
// production index when none is given) through
// the table handler (table and files opened for exclusive use) and prints one line
// "FILE TAG: N keys" per tag. Progress shows as a bar on standard error when that is
// a terminal. A tag that cannot be built (a record whose key cannot be evaluated)
// stays defined and empty: the lines are printed, then the failure naming file, tag
// and record (exit 1).
#include "engine/index/index_file.h"
#include "tools/tarnis/commands.h"
#include "tools/tarnis/index_files.h"
#include "tools/tarnis/options.h"
#include "tools/tarnis/tool_table.h"

#include <iostream>

namespace tarnis::tool {

int CommandReindex(const Args& args) {
    const Options options(args, {NoProductionOption}, {"--index"});
    options.ExpectPositional(1, "TABLE");
    const auto table = OpenTable(options.Positional()[0], TableUse::Writing, "reindexing");
    const std::vector<std::string> names = IndexesToRead(options, *table);
    if (names.empty())
        throw UsageError("reindex needs --index (the table has no production index)");
    OpenIndexesInTable(*table, names);
    const auto report = [&] {
        for (const auto& file : table->IndexSlots) {
            if (!file) continue;
            for (const auto& tag : file->Tags)
                std::cout << file->ShortName << ' ' << tag->TagName << ": " << CountKeys(*tag)
                          << " keys\n";
        }
    };
    RunRebuilding([&] { table->Reindex(); }, report);
    return 0;
}

} // namespace tarnis::tool
