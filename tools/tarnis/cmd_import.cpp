// tarnis import TABLE [--index FILE]... [--no-production] [--codepage ...] [--shared]
//               [--protocol N] [--csv]
//               FILE|-
// Appends the records of a file of JSON lines in the form `tarnis list --json`
// prints (members by field name, absent fields blank; "recno" is ignored and
// "deleted": true marks the new record deleted), or with --csv of a CSV file in the
// form `tarnis list --csv` prints (csv.h: a header row of field names, then one row
// per record; a "deleted" column marks records deleted). Every given index and the
// table's production index (unless --no-production) are kept current. A record goes
// in whole or not at all: its memos are written first, then the record.
//
// A value the field cannot hold as given is refused with "line N: field NAME: reason"
// (record_input.h), and nothing of that record is stored. A CSV file is checked whole
// before its first record is stored -- its form, its columns (names the table lacks,
// given twice) and every row's values and number of cells -- so that a bad file
// leaves the table as it was. JSON lines are stored as they are read. Whether it ends
// well or not, the tool says on standard error how many records went in ("N records
// added"), so that a user knows where to resume.
#include "tools/tarnis/commands.h"
#include "tools/tarnis/csv.h"
#include "tools/tarnis/index_files.h"
#include "tools/tarnis/json_line.h"
#include "tools/tarnis/options.h"
#include "tools/tarnis/record_input.h"

#include <cstring>
#include <fstream>
#include <iostream>
#include <set>

namespace tarnis::tool {

namespace {

// The JSON members and CSV columns that import reads besides the fields.
constexpr const char* RecnoMember = "recno";
constexpr const char* DeletedMember = "deleted";

// One record to append: its field values and its deletion mark.
struct IncomingRecord {
    InputPlace Place;
    std::vector<NamedValue> Values;
    bool Deleted = false;
};

IncomingRecord FromJson(const JsonObject& members, size_t line) {
    IncomingRecord record{{InputPlace::Form::Json, line}, {}, false};
    for (const auto& [name, value] : members) {
        if (name == RecnoMember) continue;
        if (name == DeletedMember) {
            record.Deleted = LogicalOf(value, record.Place, name, "needs true or false");
            continue;
        }
        record.Values.push_back({name, value});
    }
    return record;
}

// Appends one record: blank image, values, memos, then the record itself.
void Append(ToolTable& table, RecordInput& input, const IncomingRecord& record) {
    table.BlankRecord();
    input.Put(record.Values, record.Place);
    input.WriteMemos();
    table.AppendRecord();
    if (record.Deleted) table.DeleteRecord();
}

// A CSV row once checked: the record image its values made and its memo texts, both
// in the table's code page, ready to be stored as they are.
struct CheckedRecord {
    std::string Image;
    RecordInput::HeldMemos Memos;
    bool Deleted = false;
};

void Append(ToolTable& table, RecordInput& input, const CheckedRecord& record) {
    std::memcpy(table.CurrentRecord, record.Image.data(), record.Image.size());
    input.WriteMemos(record.Memos);
    table.AppendRecord();
    if (record.Deleted) table.DeleteRecord();
}

// Every row of a CSV file as a record, the header checked against the table and
// each row's values put into a scratch image, which is kept: a file with anything
// wrong is refused before anything is stored, and each value is converted once.
std::vector<CheckedRecord> ReadCsv(std::istream& in, ToolTable& table, RecordInput& input) {
    CsvReader reader(in);
    std::vector<std::string> header;
    if (!reader.Next(header)) return {};
    const InputPlace headerPlace{InputPlace::Form::Text, reader.Line()};
    int deletedColumn = -1;
    // The field of each column; 0 for the columns that are no field.
    std::vector<int32_t> fields(header.size(), 0);
    std::set<int32_t> columns;
    for (size_t i = 0; i < header.size(); ++i) {
        if (header[i] == DeletedMember && deletedColumn < 0) {
            deletedColumn = static_cast<int>(i);
            continue;
        }
        if (header[i] == RecnoMember) continue;
        fields[i] = input.FieldOf(header[i], headerPlace);
        if (!columns.insert(fields[i]).second) headerPlace.Refuse(header[i], "given twice");
    }
    const size_t imageSize = static_cast<size_t>(table.RecordLength);
    std::vector<CheckedRecord> records;
    // The cells' strings are reused from row to row; each is lent to `value` while
    // it is put.
    JsonValue value;
    for (std::vector<std::string> cells; reader.Next(cells);) {
        const InputPlace place{InputPlace::Form::Text, reader.Line()};
        if (cells.size() != header.size())
            throw std::runtime_error(place.Prefix() + std::to_string(cells.size()) +
                                     " cells where the header row has " +
                                     std::to_string(header.size()));
        CheckedRecord record;
        table.BlankRecord();
        input.TakeMemos();
        for (size_t i = 0; i < cells.size(); ++i) {
            if (static_cast<int>(i) == deletedColumn) {
                record.Deleted =
                    !cells[i].empty() && LogicalOf(TextValue(cells[i]), place, header[i],
                                                   "needs true, false or nothing");
                continue;
            }
            if (fields[i] == 0) continue;
            value.Type = cells[i].empty() ? JsonValue::Kind::Null : JsonValue::Kind::String;
            value.Text.swap(cells[i]);
            input.PutValue(fields[i], header[i], value, place);
            value.Text.swap(cells[i]);
        }
        record.Image.assign(reinterpret_cast<const char*>(table.CurrentRecord), imageSize);
        record.Memos = input.TakeMemos();
        records.push_back(std::move(record));
    }
    return records;
}

} // namespace

int CommandImport(const Args& args) {
    const Options options(args, {"--shared", "--csv", NoProductionOption},
                          {"--codepage", "--index", "--protocol"});
    options.ExpectPositional(2, "TABLE and FILE (or -)");
    const bool csv = options.Flag("--csv");
    const std::optional<TCodePage> given = options.GivenCodePage();
    const std::string& source = options.Positional()[1];
    std::ifstream file;
    if (source != "-") {
        file.open(source, std::ios::binary);
        if (!file) throw UsageError("cannot read " + source);
    }
    std::istream& in = source == "-" ? std::cin : file;

    const auto opened = OpenTable(
        options.Positional()[0],
        options.Flag("--shared") ? TableUse::WritingShared : TableUse::Writing, "importing");
    ToolTable& table = *opened;
    RecordInput input(table, TextCodePage(given, table));
    if (const auto protocol = options.Value("--protocol"))
        table.SetLockProtocol(static_cast<int32_t>(ParseInteger(*protocol, 0, 3, "lock protocol")));
    OpenIndexesInTable(table, IndexesToKeep(options, table));
    // A memo file that is missing or cannot be opened for writing stops the import
    // before the first record, not after the last one. Each record's memos are then
    // written before the record itself, so a memo that fails (a full disk) leaves no
    // record behind that points at it.
    if (table.HasMemo) table.OpenMemo();

    int32_t added = 0;
    const auto report = [&] { std::cerr << added << " records added\n"; };
    try {
        if (csv) {
            const std::vector<CheckedRecord> records = ReadCsv(in, table, input);
            ProgressBar progress(table, static_cast<int32_t>(records.size()));
            for (const CheckedRecord& record : records) {
                Append(table, input, record);
                progress.Step(++added);
            }
        } else {
            size_t line = 0;
            for (std::string text; std::getline(in, text);) {
                ++line;
                if (text.find_first_not_of(" \t\r") == std::string::npos) continue;
                JsonObject members;
                try {
                    members = ParseJsonLine(text);
                } catch (const JsonError& e) {
                    throw std::runtime_error("line " + std::to_string(line) + ": " + e.what());
                }
                Append(table, input, FromJson(members, line));
                ++added;
            }
        }
        table.Flush();
    } catch (...) {
        report();
        throw;
    }
    report();
    return 0;
}

} // namespace tarnis::tool
