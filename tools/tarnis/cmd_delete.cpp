// tarnis delete TABLE (RECNO... | --filter EXPR) [--index FILE]... [--no-production]
//               [--codepage ...]
// tarnis recall TABLE (RECNO... | --filter EXPR) [...the same options]
// Marks the records deleted, or takes the mark away (the deleted records are the
// ones `tarnis pack` removes). The table is opened for exclusive use with every
// given index and its production index (unless --no-production), which follow the
// change: a tag whose FOR condition looks at DELETED() gains or loses the record's
// key. A record that already has the wanted mark is left as it is; "N records
// deleted" (or "recalled") on standard error counts the records changed.
#include "tools/tarnis/commands.h"
#include "tools/tarnis/index_files.h"
#include "tools/tarnis/options.h"
#include "tools/tarnis/record_input.h"
#include "tools/tarnis/record_selection.h"

#include <iostream>

namespace tarnis::tool {

namespace {

enum class DeletionMark { Set, Clear };

int MarkRecords(const Args& args, DeletionMark mark) {
    const Options options(args, {NoProductionOption}, {"--index", "--filter", "--codepage"});
    if (options.Positional().empty()) throw UsageError("expected TABLE");
    const bool deleting = mark == DeletionMark::Set;
    const std::optional<TCodePage> given = options.GivenCodePage();
    const RecordChoice choice =
        ChooseRecords(Args(options.Positional().begin() + 1, options.Positional().end()), options);
    const auto table =
        OpenTable(options.Positional()[0], TableUse::Writing, deleting ? "deleting" : "recalling");
    OpenIndexesInTable(*table, IndexesToKeep(options, *table));
    const std::vector<int32_t> records =
        SelectRecords(*table, choice, TextCodePage(given, *table), !deleting);
    ChangeRecords(
        *table, records,
        [&] {
            if (table->IsDeleted() == deleting) return false;
            if (deleting)
                table->DeleteRecord();
            else
                table->RecallRecord();
            return true;
        },
        [&](int32_t changed) {
            std::cerr << changed << (deleting ? " records deleted\n" : " records recalled\n");
        });
    return 0;
}

} // namespace

int CommandDelete(const Args& args) {
    return MarkRecords(args, DeletionMark::Set);
}

int CommandRecall(const Args& args) {
    return MarkRecords(args, DeletionMark::Clear);
}

} // namespace tarnis::tool
