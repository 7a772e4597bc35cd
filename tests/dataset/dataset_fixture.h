// Helpers of the dataset tests: a working copy of the catalogue's RADERA table, a
// dataset opened on it the way the program opens it, and the tool's view of the
// same files to compare with.
#pragma once

#include "dataset/tarnis_data_set.h"
#include "platform/db/data_link.h"
#include "platform/db/data_source.h"
#include "support/temp_dir.h"

#include <memory>
#include <string>
#include <vector>

namespace tarnis::test {

// RADERA.DBF, .CDX and .FPT of data/ copied into a temporary directory.
class TRaderaCopy {
public:
    TRaderaCopy();
    const std::string& Dir() const { return dir_.Path(); }
    std::string Table() const { return dir_.File("RADERA.DBF"); }
    std::string Index() const { return dir_.File("RADERA.CDX"); }
    // The three files' bytes, to see that nothing was written.
    std::string Snapshot() const;

private:
    TempDir dir_;
};

// A record as the tool lists it: number and TITLE in UTF-8.
struct TListedRecord {
    int32_t RecNo;
    std::string Title;
    bool operator==(const TListedRecord&) const = default;
};

// `tarnis list TABLE --json --index INDEX --tag TAG`, parsed.
std::vector<TListedRecord> ToolList(const std::string& Table, const std::string& Index,
                                    const std::string& Tag);
// `tarnis list --json` with Args (the table, options), parsed; empty when it fails.
std::vector<TListedRecord> ToolListArgs(const std::vector<std::string>& Args);
// UTF-8 text in the program's ANSI code page (what field values hold).
std::string Ansi(const std::string& Utf8);
// Exit status of `tarnis check TABLE --index INDEX` (0 = consistent); its report
// goes to Report.
int ToolCheck(const std::string& Table, const std::string& Index, std::string& Report);

// A dataset on the copy with RADERA.CDX, ordered by Tag, behind a data source and a
// link of ten rows (a grid's view).
struct TRaderaDataSet {
    TTarnisDataSet DataSet;
    TDataSource Source;
    TDataLink Link;

    TRaderaDataSet(const TRaderaCopy& Copy, const std::string& Tag);
    // The current record as the tool lists it (TITLE from ANSI to UTF-8).
    TListedRecord Current();
    std::vector<TListedRecord> WalkForward();
    std::vector<TListedRecord> WalkBackward();
};

} // namespace tarnis::test
