/*
 * Prints a table's header facts and one line per field, then, for each open index file, each tag's
 * expressions, key type, order, uniqueness and key count, all on standard output.
 */
#include "tools/tarnis/commands.h"
#include "tools/tarnis/index_files.h"
#include "tools/tarnis/options.h"

#include <cstdio>
#include <iostream>

namespace tarnis::tool {

namespace {

// The version byte picks the memo label; a table with memos and any other version byte is reported
// in the FoxPro form.
const char* MemoKind(const TVO_dBaseDBF& table) {
    if (!table.HasMemo) return "none";
    switch (table.Version) {
    case 0x83:
        return "dBase III (.DBT)";
    case 0x8B:
        return "dBase IV (.DBT)";
    default:
        return "FoxPro (.FPT)";
    }
}

// The header's last-update date; the table reads either form of the stored year.
std::string LastUpdate(const TVO_dBaseDBF& table) {
    const TDbfUpdateDate date = table.LastUpdate();
    // Sixteen bytes hold the ten characters of yyyy-mm-dd plus the terminator; snprintf cuts
    // anything longer instead of overrunning the buffer.
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", date.Year, date.Month, date.Day);
    return text;
}

} // namespace

int CommandInfo(const Args& args) {
    const Options options(args, {NoProductionOption}, {"--index"});
    options.ExpectPositional(1, "TABLE");
    const auto table = OpenTable(options.Positional()[0], TableUse::Reading);

    // Eight bytes fit "0x", the two hex digits of the byte and the terminator.
    char version[8];
    std::snprintf(version, sizeof version, "0x%02X", table->Version);
    std::cout << "file        " << table->FileName << '\n'
              << "version     " << version << '\n'
              << "records     " << table->RecordCount << '\n'
              << "header      " << table->HeaderLength << '\n'
              << "record      " << table->RecordLength << '\n'
              << "updated     " << LastUpdate(*table) << '\n'
              << "memo        " << MemoKind(*table) << '\n'
              << "fields      " << table->FieldCount << '\n';
    for (int32_t no = 1; no <= table->FieldCount; ++no) {
        char line[64];
        // Names are left-aligned in ten columns, so a longer name shifts the rest of its line
        // right; snprintf truncates a line beyond 63 characters.
        std::snprintf(line, sizeof line, "  %-10s  %c  %5d  %3d", table->FieldName(no).c_str(),
                      table->FieldType(no), table->FieldLength(no), table->FieldDecimals(no));
        std::cout << line << '\n';
    }
    // Per index file (those given, else the production index) its tags: name, key and
    // FOR expressions, key type, order, uniqueness and the number of keys. The table's
    // facts are out before a damaged index file is reported.
    std::cout.flush();
    OpenIndexesInTable(*table, IndexesToRead(options, *table));
    for (const auto& file : table->IndexSlots) {
        // Slots with no open index file are skipped.
        if (!file) continue;
        std::cout << "index       " << file->DiskFile->FileName << '\n'
                  << "tags        " << file->TagCount() << '\n';
        for (int32_t i = 0; i < file->TagCount(); ++i) {
            TVobjIndexTag& tag = *file->TagByIndex(i);
            // The FOR text is shown only when HasFor is set; otherwise "for=" stays empty.
            std::cout << "  " << tag.TagName << "  key=" << tag.KeyExpression.value_or("")
                      << "  for=" << (tag.HasFor ? tag.ForExpression.value_or("") : "")
                      << "  type=" << tag.KeyType
                      << "  order=" << (tag.Ascending ? "ascending" : "descending")
                      << "  unique=" << (tag.Unique ? "yes" : "no") << "  keys=" << CountKeys(tag)
                      << '\n';
        }
    }
    return 0;
}

} // namespace tarnis::tool
