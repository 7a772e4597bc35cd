/*
 * Wraps the engine's table handler for the tool: it opens a table in one of three share modes,
 * adds advice to engine errors about damaged indexes and files held by another process, and draws
 * a progress bar on standard error. ReportError lets the base handler raise its error and rethrows
 * it as an ExplainedError carrying the advice. openingIndex_ is set only inside OpenIndexNamed and
 * chooses which index advice applies. StatusReport keeps the total from a begin report and redraws
 * on each new percentage until the end report, and ProgressBar sends those same reports for the
 * tool's own work.
 */
#include "tools/tarnis/tool_table.h"

#include "engine/index/index_file.h"
#include "platform/file_names.h"
#include "platform/os_file.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnis::tool {

namespace {

bool IsDirectory(const std::string& name) {
    struct stat info {};
    // An empty name or a failing stat counts as not a directory.
    return !name.empty() && stat(name.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string InUse(const std::string& file) {
    return file + " is in use by another process; try again when it has closed the file";
}

} // namespace

ToolTable::ToolTable(const std::string& Given, TableUse Use, std::string Label)
    : TVO_dBHandler(Given, Use != TableUse::Reading, Use != TableUse::Writing), given_(Given),
      label_(std::move(Label)), terminal_(!label_.empty() && isatty(STDERR_FILENO) != 0) {
}

void ToolTable::ReportError(int32_t Code, int32_t SubCode, std::string_view Info) {
    std::string advice;
    if (Code == ec::IndexDamaged) {
        const std::string file(Info);
        advice = openingIndex_ ? "the tag headers of the index file " + file +
                                     " cannot be read; delete it and build its tags again with "
                                     "`tarnis index`"
                               : "the index file " + file + " is damaged; `tarnis reindex " +
                                     given_ + " --index " + file + "` rebuilds it";
    } else if (Code == oserr::SharingViolation) {
        advice = InUse(std::string(Info));
    }
    // Codes without advice go through the base handler unchanged.
    if (advice.empty()) {
        TVO_dBHandler::ReportError(Code, SubCode, Info);
        return;
    }
    // If the base handler throws an ETarnisError, it is rethrown as an ExplainedError with the
    // same report plus the advice; if it returns, nothing is thrown.
    try {
        TVO_dBHandler::ReportError(Code, SubCode, Info);
    } catch (const ETarnisError& e) {
        throw ExplainedError(e, advice);
    }
}

void ToolTable::OpenIndexNamed(const std::string& Name) {
    openingIndex_ = true;
    try {
        OpenIndex(Name);
    } catch (...) {
        openingIndex_ = false;
        throw;
    }
    openingIndex_ = false;
}

void ToolTable::StatusReport(int32_t Stat1, int32_t Stat2, int32_t Stat3) {
    if (!terminal_) return;
    if (Stat1 == StatusBegin) {
        total_ = Stat3;
        shownPercent_ = -1;
        return;
    }
    if (Stat1 == StatusEnd) {
        if (shownPercent_ >= 0) std::fputs("\n", stderr);
        shownPercent_ = -1;
        return;
    }
    // Without a positive total from a begin report, steps draw nothing, which also keeps the
    // division below from dividing by zero.
    if (total_ <= 0) return;
    // The done count is capped at the total and widened to 64 bits: with a total of 200 and 50
    // done, 100*50/200 gives 25.
    const int32_t percent = static_cast<int32_t>(100LL * std::min(Stat2, total_) / total_);
    if (percent == shownPercent_) return;
    shownPercent_ = percent;
    constexpr int Width = 40;
    char bar[Width + 1];
    // At 25 percent, 25*40/100 = 10 cells are '#' and the other 30 are '.'.
    for (int i = 0; i < Width; ++i)
        bar[i] = i < percent * Width / 100 ? '#' : '.';
    bar[Width] = '\0';
    // The carriage return redraws the bar on the same line, and the end report adds the newline
    // only if a bar was drawn.
    std::fprintf(stderr, "\r%s [%s] %3d%%", label_.c_str(), bar, percent);
    std::fflush(stderr);
}

ProgressBar::ProgressBar(ToolTable& Table, int32_t Total) : table_(Table) {
    table_.StatusReport(StatusBegin, ToolPhase, Total);
}

ProgressBar::~ProgressBar() {
    table_.StatusReport(StatusEnd, 0, 0);
}

std::unique_ptr<ToolTable> OpenTable(const std::string& Name, TableUse Use, std::string Label) {
    // The engine puts ".DBF" on a name without extension; a directory of the name as
    // given would otherwise be reported as a missing or unreadable table file.
    const std::string tableName = ExtractFileExt(Name).empty() ? Name + ".DBF" : Name;
    if (IsDirectory(NormalizeFileName(tableName)) ||
        (!OsFileExists(NormalizeFileName(tableName)) && IsDirectory(Name)))
        throw std::runtime_error("tarnis: " + Name + " is a directory, not a table file");
    // The open reports through the engine's default handler (the table is not made
    // yet), whose error carries the code.
    try {
        return std::make_unique<ToolTable>(Name, Use, std::move(Label));
    } catch (const ETarnisError& e) {
        // Only sharing violations get advice, and other open errors propagate as they are.
        if (e.Code == oserr::SharingViolation) throw ExplainedError(e, InUse("the table " + Name));
        throw;
    }
}

} // namespace tarnis::tool
