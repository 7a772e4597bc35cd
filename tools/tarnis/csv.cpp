/*
 * Writes and reads CSV rows. CsvRow joins and quotes cells for output. CsvReader::Next takes one
 * row at a time straight from the stream buffer and keeps the line counters that error messages
 * and Line() report. Malformed input ends in a CsvError thrown by Fail, whose message starts with
 * the line number.
 */
#include "tools/tarnis/csv.h"

namespace tarnis::tool {

namespace {

bool NeedsQuotes(std::string_view cell) {
    // A leading or trailing blank also forces quotes, so a cell " a" is written with quotes around
    // it and keeps its blank.
    return cell.find_first_of(",\"\r\n") != std::string_view::npos ||
           (!cell.empty() && (cell.front() == ' ' || cell.back() == ' '));
}

[[noreturn]] void Fail(size_t line, const std::string& what) {
    throw CsvError("line " + std::to_string(line) + ": " + what);
}

} // namespace

std::string CsvRow(const std::vector<std::string>& cells) {
    // Without this, a single empty cell would be a bare CRLF, which the reader skips as an empty
    // line, and the row would be lost.
    if (cells.size() == 1 && cells[0].empty()) return "\"\"\r\n";
    std::string row;
    for (size_t i = 0; i < cells.size(); ++i) {
        if (i > 0) row += ',';
        if (!NeedsQuotes(cells[i])) {
            row += cells[i];
            continue;
        }
        row += '"';
        for (const char c : cells[i]) {
            // Each quote is doubled, so a"b is written as "a""b" inside the surrounding quotes.
            if (c == '"') row += '"';
            row += c;
        }
        row += '"';
    }
    return row + "\r\n";
}

bool CsvReader::Next(std::vector<std::string>& Cells) {
    // The characters come straight from the stream's buffer, and the strings of
    // Cells are reused (cleared, not freed) from row to row.
    std::streambuf& in = *in_.rdbuf();
    if (!started_) {
        started_ = true;
        if (in.sgetc() == 0xEF) {
            char bom[3] = {};
            const std::streamsize got = in.sgetn(bom, 3);
            if (std::string_view(bom, static_cast<size_t>(got)) != "\xEF\xBB\xBF")
                Fail(1, "the file starts with bytes that are not UTF-8");
        }
    }
    constexpr int End = std::char_traits<char>::eof();
    // Empty lines between rows are skipped.
    for (int c = in.sgetc(); c == '\n' || c == '\r'; c = in.sgetc()) {
        in.sbumpc();
        // CR LF counts as one line end, and so do a lone CR and a lone LF.
        if (c == '\r' && in.sgetc() == '\n') in.sbumpc();
        ++line_;
    }
    if (in.sgetc() == End) {
        in_.setstate(std::ios::eofbit);
        Cells.clear();
        return false;
    }
    rowLine_ = line_;
    size_t count = 0;
    // Each turn reads one cell and the character that ends it.
    for (;;) {
        if (count == Cells.size()) Cells.emplace_back();
        std::string& cell = Cells[count++];
        cell.clear();
        int c = in.sbumpc();
        if (c == '"') {
            // The opening line is kept so that an unterminated cell is reported where it began,
            // not at the end of the file.
            const size_t opened = line_;
            for (;;) {
                c = in.sbumpc();
                if (c == End)
                    Fail(opened, "a quoted cell that starts on this line has no closing quote");
                if (c == '"') {
                    // A doubled quote stands for one quote and keeps the cell open; a single quote
                    // closes it.
                    if (in.sgetc() != '"') break;
                    in.sbumpc();
                } else if (c == '\n') {
                    ++line_;
                }
                cell += static_cast<char>(c);
            }
            c = in.sbumpc();
            if (c != ',' && c != '\r' && c != '\n' && c != End)
                Fail(line_, "text after the closing quote of a cell");
        } else {
            while (c != ',' && c != '\r' && c != '\n' && c != End) {
                if (c == '"') Fail(line_, "a quote inside a cell that does not start with one");
                cell += static_cast<char>(c);
                c = in.sbumpc();
            }
        }
        if (c == ',') continue;
        if (c == '\r' && in.sgetc() == '\n') in.sbumpc();
        // A last row that ends the input without a line break does not advance the line count.
        if (c != End) ++line_;
        // Drops the strings left over from a longer earlier row; the ones kept keep their capacity
        // for the next row.
        Cells.resize(count);
        return true;
    }
}

} // namespace tarnis::tool
