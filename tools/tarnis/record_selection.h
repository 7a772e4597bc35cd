// The records that the changing commands (delete, recall, replace) work on, and the
// walk that changes them. The table is open for exclusive use with every index it
// keeps current (index_files.h), so each record written has its keys changed in
// every open tag, the production index's included.
#pragma once

#include "platform/code_page.h"
#include "tools/tarnis/options.h"
#include "tools/tarnis/tool_table.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tarnis::tool {

// How the records are given on the command line: as numbers (the positional
// arguments after the table's), or with --filter EXPR.
struct RecordChoice {
    std::vector<int32_t> Numbers; // each once, in the order given
    std::optional<std::string> Filter;
};

// Neither or both is a usage error, as is a number that is not one; checked before
// the table opens.
RecordChoice ChooseRecords(const std::vector<std::string>& Numbers, const Options& Options);

// The records chosen: the numbers given (one past the last record raises before
// anything is changed), or those for which the filter is true, in file order,
// deleted records only when WithDeleted. Filter text is UTF-8, read in the code page
// Page.
std::vector<int32_t> SelectRecords(ToolTable& Table, const RecordChoice& Choice, TCodePage Page,
                                   bool WithDeleted);

// Stands on each record in turn and calls Change, which answers whether it changed
// the record; a progress bar on a terminal. Report then gets the number changed,
// also when a change failed (before the error goes on), so that the user knows how
// far it went.
void ChangeRecords(ToolTable& Table, const std::vector<int32_t>& Records,
                   const std::function<bool()>& Change, const std::function<void(int32_t)>& Report);

} // namespace tarnis::tool
