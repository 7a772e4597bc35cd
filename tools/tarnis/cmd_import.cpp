// tarnis import TABLE [--index FILE]... [--no-production] [--codepage ...] [--shared]
//               [--protocol N]
//               FILE.jsonl|-
// Appends one record per line of JSON in the form `tarnis list --json` prints:
// members by field name, absent fields blank; "recno" is ignored and "deleted": true
// marks the new record deleted. Every given index and the table's production index
// (unless --no-production) are kept current. A record goes in whole or not at all:
// its memos are written first, then the record.
//
// A value the field cannot hold as given -- a date the calendar lacks, a text longer
// than the field or with a character the code page lacks or a zero byte, a number
// that is not one or does not fit, an unknown or repeated member -- refuses its line:
// "line N: field NAME: reason", and nothing of that record is stored. Numbers may be
// JSON numbers or texts with the point (or the locale's decimal separator). Whether
// it ends well or not, the tool says on standard error how many records went in
// ("N records added"), so that a user knows where to resume.
#include "engine/table/field_value.h"
#include "tools/tarnis/commands.h"
#include "tools/tarnis/index_files.h"
#include "tools/tarnis/json_line.h"
#include "tools/tarnis/options.h"

#include "engine/base/errors.h"
#include "platform/format_settings.h"

#include <fstream>
#include <iostream>
#include <set>

namespace tarnis::tool {

namespace {

[[noreturn]] void BadLine(size_t line, const std::string& what) {
    throw std::runtime_error("line " + std::to_string(line) + ": " + what);
}

// A member of one line, for the messages that refuse it.
struct TMember {
    size_t Line;
    std::string Name; // as the line gives it (UTF-8)
    [[noreturn]] void Refuse(const std::string& reason) const {
        BadLine(Line, "field " + Name + ": " + reason);
    }
};

const char* CodePageName(TCodePage page) {
    switch (page) {
    case TCodePage::CP850:
        return "850";
    case TCodePage::CP1252:
        return "1252";
    case TCodePage::CP437:
        return "437";
    case TCodePage::Latin1:
    default:
        return "latin1";
    }
}

// The first character of UTF-8 text that the code page lacks (empty when none).
std::string MissingCharacter(const std::string& utf8, TCodePage page) {
    for (size_t i = 0; i < utf8.size();) {
        size_t n = 1;
        while (i + n < utf8.size() && (utf8[i + n] & 0xC0) == 0x80)
            ++n;
        const std::string one = utf8.substr(i, n);
        std::string bytes;
        if (EncodeFromUtf8(one, page, bytes) && DecodeToUtf8(bytes, page) != one) return one;
        i += n;
    }
    return {};
}

// The text in the bytes of the code page. The encoder puts "?" for a character the
// page lacks: such a text is refused rather than stored changed.
std::string Encoded(const JsonValue& value, TCodePage page, const TMember& member) {
    if (value.Type != JsonValue::Kind::String) member.Refuse("needs a string");
    std::string bytes;
    if (!EncodeFromUtf8(value.Text, page, bytes)) member.Refuse("is not valid UTF-8");
    if (const std::string missing = MissingCharacter(value.Text, page); !missing.empty())
        member.Refuse("\"" + missing + "\" is not in code page " + CodePageName(page));
    return bytes;
}

// A number given as a JSON number or as text.
double NumberOf(const JsonValue& value, const TMember& member) {
    if (value.Type == JsonValue::Kind::Number) return value.Number;
    if (value.Type != JsonValue::Kind::String) member.Refuse("needs a number");
    double number = 0;
    if (!TryParseDecimal(value.Text, number))
        member.Refuse("\"" + value.Text + "\" is not a number");
    return number;
}

bool IsMemoField(TVO_dBHandler& table, int32_t no) {
    return FieldKindOf(table, no) == TFieldValueKind::Memo;
}

// Stores one member into its field of the record image. The engine's putters refuse
// what the field cannot hold; their message becomes the line's.
void PutMember(TVO_dBHandler& table, int32_t no, const JsonValue& value, TCodePage page,
               const TMember& member) {
    try {
        if (value.Type == JsonValue::Kind::Null) {
            if (!table.IsBinaryField(no)) table.PutRawN(no, "");
            return;
        }
        switch (FieldKindOf(table, no)) {
        case TFieldValueKind::Number:
        case TFieldValueKind::DateTime:
            table.PutNumberN(no, NumberOf(value, member));
            return;
        case TFieldValueKind::Logical:
            if (value.Type != JsonValue::Kind::Bool) member.Refuse("needs true, false or null");
            table.PutLogicalN(no, value.Bool);
            return;
        default: // dates as yyyymmdd (or the locale's form), texts as they are
            table.PutTextN(no, Encoded(value, page, member));
            return;
        }
    } catch (const ETarnisError& e) {
        member.Refuse(e.what());
    } catch (const EConvertError& e) {
        member.Refuse(e.what());
    }
}

// Makes the record of one line in the record image, its memos written last: a line
// refused on any member leaves the memo file as it was.
bool MakeRecord(TVO_dBHandler& table, const JsonObject& record, TCodePage page, size_t line) {
    table.BlankRecord();
    bool deleted = false;
    std::set<int32_t> given;
    std::vector<std::pair<int32_t, std::string>> memos;
    for (const auto& [name, value] : record) {
        const TMember member{line, name};
        if (name == "recno") continue;
        if (name == "deleted") {
            if (value.Type != JsonValue::Kind::Bool) member.Refuse("needs true or false");
            deleted = value.Bool;
            continue;
        }
        std::string fieldName;
        if (!EncodeFromUtf8(name, page, fieldName)) BadLine(line, "member name is not valid UTF-8");
        const int32_t no = table.FieldNumber(fieldName);
        if (no == 0) member.Refuse("no such field");
        if (!given.insert(no).second) member.Refuse("given twice");
        if (IsMemoField(table, no)) {
            if (value.Type != JsonValue::Kind::Null)
                memos.emplace_back(no, Encoded(value, page, member));
            continue;
        }
        PutMember(table, no, value, page, member);
    }
    for (const auto& [no, text] : memos) {
        if (text.empty()) continue;
        int32_t length = static_cast<int32_t>(text.size());
        table.WriteMemoN(no, reinterpret_cast<const uint8_t*>(text.data()), length);
    }
    return deleted;
}

} // namespace

int CommandImport(const Args& args) {
    const Options options(args, {"--shared", NoProductionOption},
                          {"--codepage", "--index", "--protocol"});
    options.ExpectPositional(2, "TABLE and FILE.jsonl (or -)");
    const TCodePage page = options.CodePage();
    const std::string& source = options.Positional()[1];
    std::ifstream file;
    if (source != "-") {
        file.open(source);
        if (!file) throw UsageError("cannot read " + source);
    }
    std::istream& in = source == "-" ? std::cin : file;

    const auto opened =
        OpenTable(options.Positional()[0],
                  options.Flag("--shared") ? TableUse::WritingShared : TableUse::Writing);
    ToolTable& table = *opened;
    if (const auto protocol = options.Value("--protocol"))
        table.SetLockProtocol(static_cast<int32_t>(ParseInteger(*protocol, 0, 3, "lock protocol")));
    OpenIndexesInTable(table, IndexesToKeep(options, table));
    // A memo file that is missing or cannot be opened for writing stops the import
    // before the first record, not after the last one. Each record's memos are then
    // written before the record itself, so a memo that fails (a full disk) leaves no
    // record behind that points at it.
    if (table.HasMemo) table.OpenMemo();

    size_t line = 0;
    int32_t added = 0;
    const auto report = [&] { std::cerr << added << " records added\n"; };
    try {
        for (std::string text; std::getline(in, text);) {
            ++line;
            if (text.find_first_not_of(" \t\r") == std::string::npos) continue;
            JsonObject record;
            try {
                record = ParseJsonLine(text);
            } catch (const JsonError& e) {
                BadLine(line, e.what());
            }
            const bool deleted = MakeRecord(table, record, page, line);
            table.AppendRecord();
            if (deleted) table.DeleteRecord();
            ++added;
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
