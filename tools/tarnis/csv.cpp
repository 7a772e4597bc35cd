#include "tools/tarnis/csv.h"

namespace tarnis::tool {

namespace {

bool NeedsQuotes(std::string_view cell) {
    return cell.find_first_of(",\"\r\n") != std::string_view::npos ||
           (!cell.empty() && (cell.front() == ' ' || cell.back() == ' '));
}

[[noreturn]] void Fail(size_t line, const std::string& what) {
    throw CsvError("line " + std::to_string(line) + ": " + what);
}

} // namespace

std::string CsvRow(const std::vector<std::string>& cells) {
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
            if (c == '"') row += '"';
            row += c;
        }
        row += '"';
    }
    return row + "\r\n";
}

bool CsvReader::Next(std::vector<std::string>& Cells) {
    Cells.clear();
    if (!started_) {
        started_ = true;
        if (in_.peek() == 0xEF) {
            char bom[3] = {};
            in_.read(bom, 3);
            if (std::string_view(bom, static_cast<size_t>(in_.gcount())) != "\xEF\xBB\xBF")
                Fail(1, "the file starts with bytes that are not UTF-8");
        }
    }
    constexpr int End = std::char_traits<char>::eof();
    // Empty lines between rows are skipped.
    for (int c = in_.peek(); c == '\n' || c == '\r'; c = in_.peek()) {
        in_.get();
        if (c == '\r' && in_.peek() == '\n') in_.get();
        ++line_;
    }
    if (in_.peek() == End) return false;
    rowLine_ = line_;
    // Each turn reads one cell and the character that ends it.
    for (;;) {
        std::string cell;
        int c = in_.get();
        if (c == '"') {
            const size_t opened = line_;
            for (;;) {
                c = in_.get();
                if (c == End)
                    Fail(opened, "a quoted cell that starts on this line has no closing quote");
                if (c == '"') {
                    if (in_.peek() != '"') break;
                    in_.get();
                } else if (c == '\n') {
                    ++line_;
                }
                cell += static_cast<char>(c);
            }
            c = in_.get();
            if (c != ',' && c != '\r' && c != '\n' && c != End)
                Fail(line_, "text after the closing quote of a cell");
        } else {
            while (c != ',' && c != '\r' && c != '\n' && c != End) {
                if (c == '"') Fail(line_, "a quote inside a cell that does not start with one");
                cell += static_cast<char>(c);
                c = in_.get();
            }
        }
        Cells.push_back(std::move(cell));
        if (c == ',') continue;
        if (c == '\r' && in_.peek() == '\n') in_.get();
        if (c != End) ++line_;
        return true;
    }
}

} // namespace tarnis::tool
