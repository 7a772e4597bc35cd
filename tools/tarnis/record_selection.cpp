/*
 * Turns record numbers or a filter from the command line into the list of records a changing
 * command visits, then visits them. ChooseRecords checks the arguments before the table opens,
 * SelectRecords resolves them against the open table, and ChangeRecords stands on each record and
 * calls the command's change. The count of records changed is reported even on failure.
 */
#include "tools/tarnis/record_selection.h"

#include <algorithm>
#include <stdexcept>

namespace tarnis::tool {

RecordChoice ChooseRecords(const std::vector<std::string>& Numbers, const Options& Options) {
    RecordChoice choice{{}, Options.Value("--filter")};
    // Exactly one of the two sources is required. With both or neither, Numbers.empty() equals
    // !Filter: "3 --filter X" gives false == false and is refused.
    if (Numbers.empty() == !choice.Filter) throw UsageError("give record numbers or --filter EXPR");
    for (const std::string& number : Numbers) {
        const auto recno =
            static_cast<int32_t>(ParseInteger(number, 1, INT32_MAX, "record number"));
        // Duplicates are dropped, keeping the first order: "5 2 5" gives {5, 2}.
        if (std::find(choice.Numbers.begin(), choice.Numbers.end(), recno) == choice.Numbers.end())
            choice.Numbers.push_back(recno);
    }
    return choice;
}

std::vector<int32_t> SelectRecords(ToolTable& Table, const RecordChoice& Choice, TCodePage Page,
                                   bool WithDeleted) {
    if (!Choice.Filter) {
        // Every number is checked against RecordCount before any record is changed.
        for (const int32_t recno : Choice.Numbers)
            if (recno > Table.RecordCount)
                throw std::runtime_error("tarnis: there is no record " + std::to_string(recno) +
                                         ", the table has " + std::to_string(Table.RecordCount));
        return Choice.Numbers;
    }
    std::string bytes;
    if (!EncodeFromUtf8(*Choice.Filter, Page, bytes))
        throw UsageError("--filter is not valid UTF-8");
    std::vector<int32_t> records;
    Table.UseDeleted = WithDeleted;
    Table.SetCache(true);
    // The filter is active only for this walk and is switched off afterwards, so ChangeRecords'
    // GoToRecord reaches every chosen record directly.
    Table.SetFilter(bytes, false, true);
    Table.SetFilterActive(true);
    // The walk stops at end of file, at beginning of file, or at record number 0.
    for (Table.GoToRecord(MoveTop); !Table.AtEof && !Table.AtBof && Table.RecNo > 0;
         Table.GoToRecord(MoveNext))
        records.push_back(Table.RecNo);
    Table.SetFilterActive(false);
    Table.SetCache(false);
    return records;
}

void ChangeRecords(ToolTable& Table, const std::vector<int32_t>& Records,
                   const std::function<bool()>& Change,
                   const std::function<void(int32_t)>& Report) {
    // The counter lives outside the try block, so the catch handler can still report how many
    // records were changed.
    int32_t changed = 0;
    try {
        ProgressBar progress(Table, static_cast<int32_t>(Records.size()));
        int32_t done = 0;
        for (const int32_t recno : Records) {
            Table.GoToRecord(recno);
            if (Change()) ++changed;
            progress.Step(++done);
        }
        // Flush runs inside the try block, so a failing flush also reports the count before the
        // error goes on.
        Table.Flush();
    } catch (...) {
        Report(changed);
        throw;
    }
    Report(changed);
}

} // namespace tarnis::tool
