/*
 * Lists a table's records on standard output, in natural order or in a tag's order, optionally
 * limited to a key range and a filter, and with or without deleted records. One walk serves three
 * forms: aligned columns fitted to at most MaxColumn characters, one JSON object per line, or CSV
 * with a header row. Text given on the command line is encoded to the table's text code page
 * before it is used.
 */
#include "tools/tarnis/commands.h"
#include "tools/tarnis/csv.h"
#include "tools/tarnis/field_view.h"
#include "tools/tarnis/index_files.h"
#include "tools/tarnis/options.h"
#include "tools/tarnis/record_input.h"

#include <algorithm>
#include <iostream>

namespace tarnis::tool {

namespace {

constexpr size_t MaxColumn = 40;

enum class ListForm { Columns, Json, Csv };

// Characters (not bytes) of UTF-8 text.
size_t Columns(std::string_view utf8) {
    // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), so "é", which is two
    // bytes, counts as one character.
    return static_cast<size_t>(
        std::count_if(utf8.begin(), utf8.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

// The text cut or padded to exactly `width` characters.
std::string Fit(const std::string& utf8, size_t width) {
    if (Columns(utf8) <= width) return utf8 + std::string(width - Columns(utf8), ' ');
    std::string out;
    size_t used = 0;
    for (size_t i = 0; i < utf8.size(); ++i) {
        // Copying stops at the lead byte of the width-th character, which leaves width-1 whole
        // characters for the ellipsis to complete: "abcdef" at width 3 gives "ab…".
        if ((utf8[i] & 0xC0) != 0x80 && ++used == width) break;
        out += utf8[i];
    }
    return out + "\u2026";
}

// Visible form of control characters that the code pages decode to.
std::string Printable(std::string text) {
    // Bytes of 0x80 and above are left alone, so multi-byte UTF-8 characters survive.
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '.';
    return text;
}

size_t ColumnWidth(TVO_dBaseFld& table, int32_t no) {
    const char type = table.FieldType(no);
    // Memo and general fields take the widest column whatever their stored length. The name's
    // length is a floor and MaxColumn a ceiling: a length of 8 with an 11-character name gives 11.
    size_t width =
        type == 'M' || type == 'G' ? MaxColumn : static_cast<size_t>(table.FieldLength(no));
    return std::min(std::max(width, table.FieldName(no).size()), MaxColumn);
}

} // namespace

int CommandList(const Args& args) {
    // --range takes two values, LOW and HIGH.
    Args rest;
    std::optional<std::pair<std::string, std::string>> range;
    // --range is removed here because it takes two values; Options sees only the remaining
    // arguments, and a later --range replaces an earlier one.
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] != "--range") {
            rest.push_back(args[i]);
            continue;
        }
        // Both LOW and HIGH must follow: with --range at index i, the last argument needed is at
        // i+2, so i+2 must be below the size.
        if (i + 2 >= args.size()) throw UsageError("--range needs LOW and HIGH");
        range.emplace(args[i + 1], args[i + 2]);
        i += 2;
    }
    const Options options(rest, {"--deleted", "--json", "--csv", NoProductionOption},
                          {"--codepage", "--index", "--tag", "--filter"});
    options.ExpectPositional(1, "TABLE");
    const bool withDeleted = options.Flag("--deleted");
    const std::optional<TCodePage> given = options.GivenCodePage();
    const ListForm form = options.Flag("--json")  ? ListForm::Json
                          : options.Flag("--csv") ? ListForm::Csv
                                                  : ListForm::Columns;
    // The form choice above already prefers --json; this check turns giving both flags into an
    // error.
    if (options.Flag("--json") && options.Flag("--csv"))
        throw UsageError("--json and --csv exclude each other");
    const std::optional<std::string> tagName = options.Value("--tag");
    if (range && !tagName) throw UsageError("--range needs --tag");
    const auto table = OpenTable(options.Positional()[0], TableUse::Reading);
    const TCodePage page = TextCodePage(given, *table);
    // Natural order needs no index file: a damaged one does not stop the listing.
    if (tagName) {
        const std::vector<std::string> indexes = IndexesToRead(options, *table);
        if (indexes.empty())
            throw UsageError("--tag needs --index (the table has no production index)");
        OpenIndexesInTable(*table, indexes);
    }

    // The handler walks: in the tag's order (within the range), over the filter, and
    // past deleted records unless they are asked for.
    table->UseDeleted = withDeleted;
    if (tagName) {
        table->SelectTag(*tagName, false);
    } else {
        table->SetCache(true);
    }
    if (const auto filter = options.Value("--filter")) {
        std::string bytes;
        if (!EncodeFromUtf8(*filter, page, bytes)) throw UsageError("--filter is not valid UTF-8");
        table->SetFilter(bytes, false, true);
        table->SetFilterActive(true);
    }
    if (range) {
        std::string low, high;
        if (!EncodeFromUtf8(range->first, page, low) || !EncodeFromUtf8(range->second, page, high))
            throw UsageError("--range is not valid UTF-8");
        table->SetKeyRange(low, high, true, true);
    }

    std::vector<size_t> widths;
    if (form == ListForm::Csv) {
        std::vector<std::string> names;
        // The deleted column comes first and only with --deleted, in the form that import reads as
        // the deletion mark.
        if (withDeleted) names.push_back("deleted");
        for (int32_t no = 1; no <= table->FieldCount; ++no)
            names.push_back(DecodeToUtf8(table->FieldName(no), page));
        std::cout << CsvRow(names);
    } else if (form == ListForm::Columns) {
        std::string header = withDeleted ? "recno  del" : "recno";
        for (int32_t no = 1; no <= table->FieldCount; ++no) {
            widths.push_back(ColumnWidth(*table, no));
            header += "  " + Fit(table->FieldName(no), widths.back());
        }
        // The last column's padding is trimmed, so lines carry no trailing spaces.
        while (!header.empty() && header.back() == ' ')
            header.pop_back();
        std::cout << header << '\n';
    }

    // The walk ends at end or beginning of file, or when no record is current (RecNo 0), which
    // also stops it at once when nothing is positioned.
    for (table->GoToRecord(MoveTop); !table->AtEof && !table->AtBof && table->RecNo > 0;
         table->GoToRecord(MoveNext)) {
        const bool deleted = table->IsDeleted();
        std::string line;
        if (form == ListForm::Csv) {
            std::vector<std::string> cells;
            if (withDeleted) cells.push_back(deleted ? "true" : "false");
            for (int32_t no = 1; no <= table->FieldCount; ++no)
                cells.push_back(FieldCell(*table, no, page));
            std::cout << CsvRow(cells);
            // CsvRow writes the row whole, so the shared line output below is skipped.
            continue;
        }
        if (form == ListForm::Json) {
            // recno and deleted are always written; import ignores the first and reads the second
            // as the deletion mark.
            line = "{\"recno\":" + std::to_string(table->RecNo) +
                   ",\"deleted\":" + (deleted ? "true" : "false");
            for (int32_t no = 1; no <= table->FieldCount; ++no) {
                line += ',';
                line += JsonString(DecodeToUtf8(table->FieldName(no), page));
                line += ':';
                line += FieldJson(*table, no, page);
            }
            line += "}";
        } else {
            std::string recno = std::to_string(table->RecNo);
            // Record numbers are right-aligned to the five characters of "recno": 42 gets three
            // leading spaces, while six or more digits get none.
            line = std::string(recno.size() < 5 ? 5 - recno.size() : 0, ' ') + recno;
            // The star lands under the "l" of "del", five characters after the number.
            if (withDeleted) line += deleted ? "    *" : "     ";
            for (int32_t no = 1; no <= table->FieldCount; ++no)
                line += "  " + Fit(Printable(FieldDisplay(*table, no, page)),
                                   widths[static_cast<size_t>(no - 1)]);
            while (!line.empty() && line.back() == ' ')
                line.pop_back();
        }
        std::cout << line << '\n';
    }
    return 0;
}

} // namespace tarnis::tool
