// Every record of the interoperability fixtures, read through the engine and
// written in the fixtures' dump format, must equal the dump the other programs made
// of the same files: field values, deletion flags and memo texts.
#include "engine/table/dbf_fields.h"
#include "platform/format_settings.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

namespace tarnis {
namespace {

// Reads in binary mode and splits only at '\n', so a CRLF dump keeps its '\r' at the end of each
// line. A file that cannot be opened gives an empty vector.
std::vector<std::string> Lines(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The buffer is sized to the reported memo length, and ReadMemoN is called only when that length
// is positive, so a record without a memo gives an empty string.
std::string Memo(TVO_dBaseFld& table, int32_t no) {
    int32_t length = table.MemoLengthN(no);
    std::string text(static_cast<size_t>(std::max(length, 0)), '\0');
    if (length > 0) table.ReadMemoN(no, reinterpret_cast<uint8_t*>(text.data()), length);
    text.resize(static_cast<size_t>(length));
    return text;
}

// Dump of the first kind: C"..." with \xHH for bytes below 0x20, 0x7F and above,
// '"' and '\'.
std::string QuotedA(std::string_view bytes) {
    std::string out = "\"";
    for (const char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        // Control bytes, bytes 0x7F and above, the quote and the backslash are all escaped, so the
        // quoted text cannot end early. A CR byte, for example, becomes \x0D in upper-case hex.
        if (u < 0x20 || u >= 0x7F || c == '"' || c == '\\') {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", u);
            out += hex;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string DumpLineA(TVO_dBaseFld& table) {
    // Each line starts with the record number and a three-character flag: " * " for a deleted
    // record, three spaces otherwise, so the columns line up either way.
    std::string line = std::to_string(table.RecNo);
    line += table.IsDeleted() ? " * " : "   ";
    // Fields are numbered from 1 to FieldCount.
    for (int32_t no = 1; no <= table.FieldCount; ++no) {
        line += "| " + table.FieldName(no) + "=";
        const std::string raw = table.GetRawN(no);
        switch (table.FieldType(no)) {
        case 'N':
            // A number appears twice: first as the engine decodes it, formatted with the field's
            // own decimal count, then as its raw text, unescaped. Both the parsed value and the
            // stored bytes are therefore compared.
            line += "N " + FormatFixed(table.GetNumberN(no), table.FieldDecimals(no)) + " \"" +
                    raw + "\"";
            break;
        case 'D':
            line += "D \"" + raw + "\"";
            break;
        case 'L':
            // Logical fields print the engine's decoding of the value, not the raw byte.
            line += table.GetLogicalN(no) ? "L .T." : "L .F.";
            break;
        case 'M':
            line += "M" + QuotedA(Memo(table, no));
            break;
        default:
            // Character fields and any other unlisted type are dumped as quoted raw bytes.
            line += "C" + QuotedA(raw);
        }
        // One space separates fields, and none follows the last field.
        if (no < table.FieldCount) line += " ";
    }
    return line;
}

// Dump of the second kind: tab-separated raw values, memo text with \r, \n and
// \xhh escapes.
std::string EscapedB(std::string_view bytes) {
    std::string out;
    for (const char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        // Unlike QuotedA, CR and LF get named escapes and other bytes get lower-case hex (0x1A
        // becomes \x1a). The quote and the backslash pass through unchanged.
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (u < 0x20 || u >= 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", u);
            out += hex;
        } else
            out += c;
    }
    return out;
}

std::string DumpLineB(TVO_dBaseFld& table) {
    // The record number, a tab, then '*' for a deleted record or a space.
    std::string line = std::to_string(table.RecNo) + "\t" + (table.IsDeleted() ? "*" : " ");
    for (int32_t no = 1; no <= table.FieldCount; ++no) {
        line += "\t" + table.FieldName(no) + "=";
        // Memo fields dump their memo text and other fields their raw bytes, both escaped the same
        // way.
        line += EscapedB(table.FieldType(no) == 'M' ? Memo(table, no) : table.GetRawN(no));
    }
    return line;
}

// Table is a path under the test data; FormA selects DumpLineA, otherwise DumpLineB, to match the
// format of that fixture's dump.
struct Fixture {
    const char* Table;
    bool FormA;
};

class FixtureDump : public ::testing::TestWithParam<Fixture> {};

TEST_P(FixtureDump, EveryRecordMatchesTheOtherProgramsDump) {
    const Fixture& f = GetParam();
    const std::string tablePath = test::DataFile(f.Table);
    // The dump lies beside the table, found by cutting the table path at its last '/'.
    const std::string dir = tablePath.substr(0, tablePath.rfind('/'));
    std::vector<std::string> expected = Lines(dir + "/expected-dump.txt");
    // Comment lines ("# version byte ...", "# end reccount=...") are not records.
    std::erase_if(expected, [](const std::string& line) { return line.rfind('#', 0) == 0; });

    TVO_dBaseFld table(tablePath, false, true);
    // Comparing counts first stops the test before any line is compared when the table and the
    // dump hold different numbers of records.
    ASSERT_EQ(table.RecordCount, static_cast<int32_t>(expected.size()));
    size_t i = 0;
    for (table.GoToRecord(MoveTop); !table.AtEof; table.GoToRecord(MoveNext), ++i) {
        // Guards expected[i] when the walk visits more records than the dump has lines; the check
        // after the loop catches a walk that ended early.
        ASSERT_LT(i, expected.size());
        EXPECT_EQ(f.FormA ? DumpLineA(table) : DumpLineB(table), expected[i])
            << "record " << table.RecNo;
    }
    EXPECT_EQ(i, expected.size());
}

// A copy whose memos the engine rewrote — each grown past its blocks, then set back
// to its text — and whose records it wrote back still dumps exactly as the original.
TEST_P(FixtureDump, TablesTheEngineChangedStillReadAsExpected) {
    const Fixture& f = GetParam();
    const std::string tablePath = test::DataFile(f.Table);
    const std::string dir = tablePath.substr(0, tablePath.rfind('/'));
    std::vector<std::string> expected = Lines(dir + "/expected-dump.txt");
    std::erase_if(expected, [](const std::string& line) { return line.rfind('#', 0) == 0; });

    test::TempDir work;
    std::string copy;
    // Only the table and memo files of the fixture directory are copied, matched by extension; the
    // dump and any other files stay behind.
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        // A name without a dot makes rfind return npos, and npos + 1 wraps to 0, so ext is the
        // whole name.
        const std::string ext = name.substr(name.rfind('.') + 1);
        // CopyDataFile takes a path relative to the test data: the fixture directory's last
        // component plus the file name.
        if (ext == "dbf" || ext == "DBF" || ext == "fpt" || ext == "dbt" || ext == "DBT")
            test::CopyDataFile(dir.substr(dir.rfind('/') + 1) + "/" + name, work.Path());
    }
    copy = work.File(tablePath.substr(tablePath.rfind('/') + 1));
    {
        // Inside this block the copy is open for writing; the table is destroyed at the closing
        // brace, before the copy is reopened for the dump.
        TVO_dBaseFld table(copy, true, false);
        for (table.GoToRecord(MoveTop); !table.AtEof; table.GoToRecord(MoveNext)) {
            for (int32_t no = 1; no <= table.FieldCount; ++no) {
                if (table.FieldType(no) != 'M') continue;
                const std::string original = Memo(table, no);
                const std::string longer = original + std::string(700, 'x');
                // The longer text is written first and the original second, so each memo ends
                // holding its own text and the dump can still equal the original's.
                for (const std::string* text : {&longer, &original}) {
                    int32_t length = static_cast<int32_t>(text->size());
                    table.WriteMemoN(no, reinterpret_cast<const uint8_t*>(text->data()), length);
                    // Each write is read back at once, so a bad write is reported with its record
                    // number before the dump runs.
                    ASSERT_EQ(Memo(table, no), *text) << "record " << table.RecNo;
                }
            }
            // Writes the record back with whatever memo block numbers the two writes left in it.
            table.ReplaceRecord(table.RecNo);
        }
    }
    TVO_dBaseFld table(copy, false, false);
    size_t i = 0;
    for (table.GoToRecord(MoveTop); !table.AtEof; table.GoToRecord(MoveNext), ++i) {
        ASSERT_LT(i, expected.size());
        EXPECT_EQ(f.FormA ? DumpLineA(table) : DumpLineB(table), expected[i])
            << "record " << table.RecNo;
    }
    EXPECT_EQ(i, expected.size());
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FixtureDump,
                         ::testing::Values(Fixture{"cdx-fpt/test_cdx.dbf", true},
                                           Fixture{"vfp-cdx/test_cdx.dbf", true},
                                           Fixture{"ntx-dbt/test_ntx.dbf", true},
                                           Fixture{"ndx-dbt3/XB.DBF", false},
                                           Fixture{"ndx-dbt4/XB.DBF", false}),
                         [](const auto& info) {
                             std::string name = info.param.Table;
                             // The test name is the fixture directory with its hyphen removed,
                             // e.g. "ndx-dbt3/XB.DBF" gives "ndxdbt3", because gtest names allow
                             // only letters, digits and underscores.
                             return name.substr(0, name.find('/')).erase(name.find('-'), 1);
                         });

} // namespace
} // namespace tarnis
