// Comma-separated values as RFC 4180 draws them, the form spreadsheets and most
// databases read and write: `tarnis list --csv` writes it and `tarnis import --csv`
// reads it.
//
//   file   = [BOM] row *(CRLF row) [CRLF]        the first row names the columns
//   row    = cell *("," cell)
//   cell   = plain | quoted
//   plain  = any characters but "," CR LF and '"'
//   quoted = '"' *(any character, '""' for one '"') '"'   may hold "," CR LF
//
// Text is UTF-8 (a leading byte-order mark is skipped). The writer ends rows with
// CRLF and quotes a cell that holds a comma, a quote, CR or LF, or starts or ends
// with a blank; a row of one empty cell is written "" so that it is not an empty
// line. The reader also takes rows ended by a bare LF, and skips empty lines.
#pragma once

#include <istream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tarnis::tool {

// One row, its cells joined and quoted, with its CRLF.
std::string CsvRow(const std::vector<std::string>& cells);

// A file that is not well-formed CSV; the message starts "line N: ".
class CsvError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class CsvReader {
public:
    explicit CsvReader(std::istream& In) : in_(In) {}

    // The next row into Cells, false at the end of the input. Line is the line of
    // the file where the row starts (1 for the first), for messages.
    bool Next(std::vector<std::string>& Cells);
    size_t Line() const { return rowLine_; }

private:
    std::istream& in_;
    size_t line_ = 1;    // the line the reader stands on
    size_t rowLine_ = 0; // the line where the last row started
    bool started_ = false;
};

} // namespace tarnis::tool
