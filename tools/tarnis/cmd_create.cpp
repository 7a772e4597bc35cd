// tarnis create TABLE --field NAME:TYPE[:LEN[:DEC]]... [--format dbase3|dbase4|foxpro|vfp]
//               [--memo dbt|fpt] [--codepage 437|850|1252]
// tarnis create TABLE --like OTHER [--codepage 437|850|1252]
// Makes a new empty table: of the fields given (table_formats.h), or of the fields,
// version byte, code-page mark and memo block size of another table. With a memo
// field the table gets the format's version byte for a memo file, and an empty memo
// file beside it. The format is foxpro unless --format or --memo says otherwise
// (--memo dbt alone: dbase3); --codepage sets the code-page mark of the header
// (language_driver.h), which the tool then uses for the table's text. An existing
// table is never replaced.
#include "engine/base/values.h"
#include "engine/table/language_driver.h"
#include "engine/table/memo_files.h"
#include "engine/table/table_create.h"
#include "platform/file_names.h"
#include "platform/os_file.h"
#include "tools/tarnis/commands.h"
#include "tools/tarnis/options.h"
#include "tools/tarnis/record_input.h"
#include "tools/tarnis/table_formats.h"
#include "tools/tarnis/tool_table.h"

#include <cstdio>
#include <iostream>
#include <optional>
#include <stdexcept>

namespace tarnis::tool {

namespace {

// What CreateTableFile is given.
struct NewTable {
    uint8_t Version = 0;
    std::vector<TFieldDescriptor> Fields;
    int32_t MemoBlockSize = 0; // the format's usual size
    uint8_t LanguageDriver = 0;
};

bool IsMemoType(char type) {
    return type == 'M' || type == 'G';
}

std::optional<uint8_t> DriverOption(const Options& options) {
    const std::optional<std::string> page = options.Value("--codepage");
    if (!page) return std::nullopt;
    if (*page == "437") return LanguageDriverCP437;
    if (*page == "850") return LanguageDriverCP850;
    if (*page == "1252") return LanguageDriverCP1252;
    throw UsageError("--codepage of a new table must be 437, 850 or 1252");
}

const TableFormat& FormatOption(const Options& options) {
    const std::optional<std::string> memo = options.Value("--memo");
    if (memo && *memo != "dbt" && *memo != "fpt") throw UsageError("--memo must be dbt or fpt");
    const TableFormat& format =
        TableFormatNamed(options.Value("--format").value_or(memo == "dbt" ? "dbase3" : "foxpro"));
    if (memo && (*memo == "dbt") != (format.Memo == MemoKind::Dbt))
        throw UsageError("--memo " + *memo + " does not go with --format " +
                         std::string(format.Name));
    return format;
}

NewTable FromArguments(const Options& options) {
    const TableFormat& format = FormatOption(options);
    NewTable table;
    bool memo = false;
    for (const std::string& argument : options.Values("--field")) {
        TFieldDescriptor field = ParseFieldArgument(argument, format);
        for (const TFieldDescriptor& before : table.Fields)
            if (before.Name == field.Name) throw UsageError("--field " + field.Name + " twice");
        memo = memo || IsMemoType(field.Type);
        table.Fields.push_back(std::move(field));
    }
    table.Version = memo ? format.MemoVersion : format.Version;
    return table;
}

NewTable FromTable(const std::string& name) {
    const auto other = OpenTable(name, TableUse::Reading);
    NewTable table;
    table.Version = other->Version;
    table.LanguageDriver = other->Header[LanguageDriverOffset];
    for (int32_t no = 1; no <= other->FieldCount; ++no)
        table.Fields.push_back({other->FieldName(no), other->FieldType(no), other->FieldLength(no),
                                other->FieldDecimals(no)});
    if (other->HasMemo) table.MemoBlockSize = other->OpenMemo()->BlockSize;
    return table;
}

std::string Hex(uint8_t byte) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", byte);
    return text;
}

} // namespace

int CommandCreate(const Args& args) {
    const Options options(args, {}, {"--field", "--like", "--format", "--memo", "--codepage"});
    options.ExpectPositional(1, "TABLE");
    const std::optional<std::string> like = options.Value("--like");
    if (like.has_value() == !options.Values("--field").empty())
        throw UsageError("give the fields with --field, or --like OTHER");
    if (like && (options.Value("--format") || options.Value("--memo")))
        throw UsageError("--like takes the format of the other table");
    const std::optional<uint8_t> driver = DriverOption(options);

    NewTable table = like ? FromTable(*like) : FromArguments(options);
    if (driver) table.LanguageDriver = *driver;

    const std::string& given = options.Positional()[0];
    const std::string name = NormalizeFileName(DefaultExtension(given, ".DBF"));
    if (OsFileExists(name))
        throw std::runtime_error("tarnis: " + name + " exists; create makes new tables only");
    CreateTableFile(name, table.Version, table.Fields, table.MemoBlockSize, table.LanguageDriver);

    const TableFormat* format = TableFormatOf(table.Version, table.Fields);
    const std::optional<TCodePage> page = CodePageOfLanguageDriver(table.LanguageDriver);
    std::cerr << "created " << name << ": "
              << (format ? std::string(format->Name) + ", " : std::string()) << "version "
              << Hex(table.Version) << ", " << table.Fields.size() << " fields"
              << (page ? std::string(", code page ") + CodePageName(*page) : std::string()) << '\n';
    return 0;
}

} // namespace tarnis::tool
