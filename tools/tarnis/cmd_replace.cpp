// tarnis replace TABLE FIELD=VALUE... (RECNO... | --filter EXPR) [--deleted]
//                [--index FILE]... [--no-production] [--codepage ...]
// The xBase REPLACE: stores the values in the fields of each record given by number
// or for which the filter is true (deleted records only with --deleted). Values are
// read as import reads CSV cells (record_input.h: numbers with the point or the
// locale's comma, dates as yyyymmdd, logicals as true/false, an empty value blanks
// the field or takes a record's memo away) and are checked before the first record
// changes, so that a value the field cannot hold changes nothing. Every given index
// and the production index (unless --no-production) follow. "N records replaced" on
// standard error.
#include "tools/tarnis/commands.h"
#include "tools/tarnis/index_files.h"
#include "tools/tarnis/options.h"
#include "tools/tarnis/record_input.h"
#include "tools/tarnis/record_selection.h"

#include <iostream>

namespace tarnis::tool {

int CommandReplace(const Args& args) {
    const Options options(args, {"--deleted", NoProductionOption},
                          {"--index", "--filter", "--codepage"});
    if (options.Positional().empty()) throw UsageError("expected TABLE");
    std::vector<NamedValue> values;
    Args numbers;
    for (auto it = options.Positional().begin() + 1; it != options.Positional().end(); ++it) {
        const size_t equals = it->find('=');
        if (equals == std::string::npos) {
            numbers.push_back(*it);
        } else if (equals == 0) {
            throw UsageError("a field name is missing before = in " + *it);
        } else {
            values.push_back({it->substr(0, equals), TextValue(it->substr(equals + 1))});
        }
    }
    if (values.empty()) throw UsageError("expected FIELD=VALUE");
    const RecordChoice choice = ChooseRecords(numbers, options);

    const std::optional<TCodePage> given = options.GivenCodePage();
    const auto table = OpenTable(options.Positional()[0], TableUse::Writing, "replacing");
    const TCodePage page = TextCodePage(given, *table);
    OpenIndexesInTable(*table, IndexesToKeep(options, *table));
    if (table->HasMemo) table->OpenMemo();
    RecordInput input(*table, page);
    const InputPlace place{InputPlace::Form::Text, 0};
    // Every value tried on a blank image first: a refused one changes no record.
    table->BlankRecord();
    input.Put(values, place);
    const std::vector<int32_t> records =
        SelectRecords(*table, choice, page, options.Flag("--deleted"));
    ChangeRecords(
        *table, records,
        [&] {
            input.Put(values, place);
            input.WriteMemos();
            table->ReplaceRecord(table->RecNo);
            return true;
        },
        [](int32_t replaced) { std::cerr << replaced << " records replaced\n"; });
    return 0;
}

} // namespace tarnis::tool
