// The table as the tarnis tool opens it: the table handler, whose engine reports
// (its own, its memo file's and its index files') become errors that also say what
// the user can do, and which shows the progress of long operations (pack, reindex,
// tag builds) as a bar on standard error when that is a terminal (the reports follow
// engine/base/status_report.h).
#pragma once

#include "engine/base/errors.h"
#include "engine/handler/table_handler.h"

#include <memory>
#include <string>

namespace tarnis::tool {

// An engine error with advice: what() and the report's members are the engine's
// error as it is, Advice a sentence of the tool's own (main prints both).
class ExplainedError : public ETarnisError {
public:
    ExplainedError(const ETarnisError& Error, std::string Advice)
        : ETarnisError(Error), advice_(std::move(Advice)) {}
    const std::string& Advice() const { return advice_; }

private:
    std::string advice_;
};

enum class TableUse {
    Reading,       // read-only, shared: beside other readers and writers
    Writing,       // read-write, for exclusive use
    WritingShared, // read-write, shared with other processes
};

class ToolTable : public TVO_dBHandler {
public:
    // Given: the name as the user wrote it (for advice). Label: the text before the
    // progress bar; empty for none.
    ToolTable(const std::string& Given, TableUse Use, std::string Label);

    // Adds advice to a damaged index (2112: reindex it, or build it again when its
    // headers are unreadable) and to a file another process holds (32).
    void ReportError(int32_t Code, int32_t SubCode, std::string_view Info) override;
    void StatusReport(int32_t Stat1, int32_t Stat2, int32_t Stat3) override;

    // OpenIndex, whose failures are reported as failures to open that file.
    void OpenIndexNamed(const std::string& Name);

private:
    std::string given_;
    std::string label_;
    bool terminal_;
    bool openingIndex_ = false;
    int32_t total_ = 0;
    int32_t shownPercent_ = -1;
};

// The bar of a long piece of the tool's own work (import, delete, recall, replace)
// over Total steps, shown by the table's StatusReport like the engine's phases.
class ProgressBar {
public:
    ProgressBar(ToolTable& Table, int32_t Total);
    ~ProgressBar();
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;
    void Step(int32_t Done) { table_.StatusReport(ToolPhase, Done, 0); }

private:
    // A phase number of the tool's own, beside the engine's (status_report.h).
    static constexpr int32_t ToolPhase = 100;
    ToolTable& table_;
};

// Opens the table. A directory is said to be one, not a table file; a table that
// another process holds is said to be in use.
std::unique_ptr<ToolTable> OpenTable(const std::string& Name, TableUse Use, std::string Label = {});

} // namespace tarnis::tool
