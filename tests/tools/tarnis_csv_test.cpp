// CSV out and in: list --csv and import --csv round-trip every fixture table, memo
// texts with line breaks and quotes included; a bad file is refused with its line
// and leaves the table, its memo file and its index as they were.
#include "support/temp_dir.h"
#include "support/test_data.h"
#include "tool_runner.h"

#include <gtest/gtest.h>

namespace tarnis {
namespace {

using test::Tarnis;
using test::ToolRun;

// The records of a table file as stored, each with the bytes of its memo fields
// (block numbers, which a new memo file gives anew) taken out.
std::vector<std::string> StoredRecords(const std::string& file) {
    const std::string bytes = test::ReadFileBytes(file);
    const auto u16 = [&](size_t at) {
        return static_cast<size_t>(static_cast<unsigned char>(bytes[at])) +
               256 * static_cast<unsigned char>(bytes[at + 1]);
    };
    const size_t count = u16(4) + 65536 * u16(6), header = u16(8), length = u16(10);
    std::vector<std::pair<size_t, size_t>> memos; // offset, width
    for (size_t at = 32, offset = 1; at < header && bytes[at] != 0x0D; at += 32) {
        const size_t width = static_cast<unsigned char>(bytes[at + 16]);
        if (bytes[at + 11] == 'M' || bytes[at + 11] == 'G') memos.emplace_back(offset, width);
        offset += width;
    }
    std::vector<std::string> records;
    for (size_t r = 0; r < count && header + (r + 1) * length <= bytes.size(); ++r) {
        std::string record = bytes.substr(header + r * length, length);
        for (const auto& [offset, width] : memos)
            record.replace(offset, width, width, '-');
        records.push_back(record);
    }
    return records;
}

class TarnisCsvFixtures : public ::testing::TestWithParam<const char*> {};

// Every record, deleted ones and their marks included, goes out as CSV and comes
// back into an empty table of the same structure as it was: the same CSV, the same
// JSON listing, the same memo texts, the same stored bytes.
TEST_P(TarnisCsvFixtures, OutAndInGivesTheSameRecords) {
    const std::string original = test::DataFile(GetParam());
    const ToolRun out = Tarnis({"list", original, "--csv", "--deleted", "--codepage", "latin1"});
    ASSERT_EQ(out.Status, 0) << out.Err;
    ASSERT_EQ(out.Out.rfind("deleted,", 0), 0u) << out.Out.substr(0, 80);

    test::TempDir dir;
    const std::string copy = dir.File("COPY.DBF");
    test::WriteFileBytes(dir.File("all.csv"), out.Out);
    ASSERT_EQ(Tarnis({"create", copy, "--like", original}).Status, 0);
    const ToolRun in =
        Tarnis({"import", copy, "--csv", dir.File("all.csv"), "--codepage", "latin1"});
    ASSERT_EQ(in.Status, 0) << in.Err;
    const ToolRun json = Tarnis({"list", original, "--json", "--deleted", "--codepage", "latin1"});
    EXPECT_EQ(in.Err, std::to_string(test::Lines(json.Out).size()) + " records added\n");

    EXPECT_EQ(Tarnis({"list", copy, "--csv", "--deleted", "--codepage", "latin1"}).Out, out.Out);
    EXPECT_EQ(Tarnis({"list", copy, "--json", "--deleted", "--codepage", "latin1"}).Out, json.Out);
    // Byte for byte: the deletion marks, every field as the other program stored it
    // (a logical never given a value keeps its "?").
    EXPECT_EQ(StoredRecords(copy), StoredRecords(original));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, TarnisCsvFixtures,
                         ::testing::Values("cdx-fpt/test_cdx.dbf", "vfp-cdx/test_cdx.dbf",
                                           "ntx-dbt/test_ntx.dbf", "ndx-dbt3/XB.DBF",
                                           "ndx-dbt4/XB.DBF"),
                         [](const auto& info) {
                             std::string name = info.param;
                             name = name.substr(0, name.find('/'));
                             std::erase(name, '-');
                             return name;
                         });

// A table of a name, a number, a date, a logical and a memo.
struct SmallTable {
    test::TempDir dir;
    std::string table = dir.File("S.DBF"), index = dir.File("S.CDX");
    SmallTable() {
        EXPECT_EQ(
            Tarnis({"create", table, "--field", "NAME:C:10", "--field", "AMOUNT:N:8:2", "--field",
                    "BORN:D", "--field", "ACTIVE:L", "--field", "NOTES:M", "--codepage", "1252"})
                .Status,
            0);
        EXPECT_EQ(Tarnis({"index", table, index, "NAME", "NAME"}).Status, 0);
    }
    ToolRun Import(const std::string& csv) const {
        test::WriteFileBytes(dir.File("in.csv"), csv);
        return Tarnis({"import", table, "--index", index, "--csv", dir.File("in.csv")});
    }
};

// Cells that need quotes get them, and come back as they were; the table's code
// page (1252 here) is the one the text is stored in.
TEST(TarnisCsv, QuotesLineBreaksAndTheTablesCodePage) {
    const SmallTable small;
    const std::string csv = "NAME,AMOUNT,BORN,ACTIVE,NOTES\r\n"
                            "plain,1.5,20240229,true,one line\r\n"
                            "\"a, b\",-2,,false,\"two\r\nlines with \"\"quotes\"\"\"\r\n"
                            "\" lead\",,19991231,,\"bare\nLF, and \u20ac\"\r\n"
                            ",0,,,\r\n";
    const ToolRun in = small.Import(csv);
    ASSERT_EQ(in.Status, 0) << in.Err;
    EXPECT_EQ(in.Err, "4 records added\n");
    EXPECT_EQ(Tarnis({"list", small.table, "--csv"}).Out, csv);
    EXPECT_EQ(Tarnis({"memo", small.table, "2", "NOTES"}).Out, "two\r\nlines with \"quotes\"");
    // The euro sign is one byte of code page 1252.
    EXPECT_EQ(Tarnis({"memo", small.table, "3", "NOTES"}).Out, "bare\nLF, and \x80");
    EXPECT_EQ(Tarnis({"check", small.table, "--index", small.index}).Status, 0);

    // A spreadsheet's file: a byte-order mark, rows ended by LF, columns in another
    // order, some left out, an empty line.
    const ToolRun sheet = small.Import("\xEF\xBB\xBFNOTES,name\n\"x\ny\",zed\n\nw,why\n");
    ASSERT_EQ(sheet.Status, 0) << sheet.Err;
    EXPECT_EQ(sheet.Err, "2 records added\n");
    EXPECT_EQ(test::Lines(Tarnis({"list", small.table, "--csv"}).Out).back(), "why,0,,,w\r");
    EXPECT_EQ(Tarnis({"memo", small.table, "5", "NOTES"}).Out, "x\ny");
}

// Each file is bad in one place, after good rows: nothing of it is stored, and the
// message names the line (the line where a row starts, counting the line breaks
// inside quoted cells).
TEST(TarnisCsv, BadFilesAreRefusedWithTheirLineAndNothingStored) {
    const SmallTable small;
    ASSERT_EQ(small.Import("NAME,NOTES\r\nkept,a memo\r\n").Status, 0);
    const std::string table = test::ReadFileBytes(small.table);
    const std::string memo = test::ReadFileBytes(small.dir.File("S.FPT"));
    const std::string index = test::ReadFileBytes(small.index);
    const struct {
        const char* Csv;
        const char* Message;
    } cases[] = {
        {"NAME,AMOUNT\r\na,1\r\nb\r\n", "line 3: 1 cells where the header row has 2"},
        {"NAME,AMOUNT\r\na,1\r\nb,2,3\r\n", "line 3: 3 cells where the header row has 2"},
        {"NAME,PRICE\r\na,1\r\n", "line 1: field PRICE: no such field"},
        {"NAME,name\r\na,b\r\n", "line 1: field name: given twice"},
        {"NAME,BORN\r\na,20240101\r\nb,20230230\r\n", "line 3: field BORN: "},
        {"NAME,AMOUNT\r\na,1\r\nb,lots\r\n", "line 3: field AMOUNT: \"lots\" is not a number"},
        {"NAME,AMOUNT\r\na,1\r\nb,123456789\r\n", "line 3: field AMOUNT: "},
        {"NAME\r\nelevenchars\r\n", "line 2: field NAME: "},
        {"NAME,ACTIVE\r\na,maybe\r\n", "line 2: field ACTIVE: needs true, false or null"},
        {"NAME,NOTES\r\na,\"x\r\ny\"\r\n\"b\"\"\r\n",
         "line 4: a quoted cell that starts on this line has no closing quote"},
        {"NAME,NOTES\r\na,\"x\r\ny\"\r\nb,1,2\r\n", "line 4: 3 cells where the header row has 2"},
        {"NAME\r\n\"a\"b\r\n", "line 2: text after the closing quote of a cell"},
        {"NAME\r\na\"b\r\n", "line 2: a quote inside a cell that does not start with one"},
        {"deleted,NAME\r\nmaybe,a\r\n", "line 2: field deleted: needs true, false or nothing"},
        {"NAME,NOTES\r\na,\u0101\r\n", "line 2: field NOTES: \"\u0101\" is not in code page 1252"},
    };
    for (const auto& c : cases) {
        const ToolRun run = small.Import(c.Csv);
        SCOPED_TRACE(std::string(c.Csv) + " -> " + run.Err);
        EXPECT_EQ(run.Status, 1);
        EXPECT_NE(run.Err.find(c.Message), std::string::npos);
        EXPECT_NE(run.Err.find("0 records added"), std::string::npos);
        EXPECT_EQ(test::ReadFileBytes(small.table), table);
        EXPECT_EQ(test::ReadFileBytes(small.dir.File("S.FPT")), memo);
        EXPECT_EQ(test::ReadFileBytes(small.index), index);
    }
}

TEST(TarnisCsv, ListAndImportOptions) {
    const SmallTable small;
    ASSERT_EQ(small.Import("NAME,deleted\r\ngone,true\r\nhere,false\r\n").Status, 0);
    EXPECT_EQ(Tarnis({"list", small.table, "--csv"}).Out,
              "NAME,AMOUNT,BORN,ACTIVE,NOTES\r\nhere,0,,,\r\n");
    EXPECT_EQ(Tarnis({"list", small.table, "--csv", "--deleted"}).Out,
              "deleted,NAME,AMOUNT,BORN,ACTIVE,NOTES\r\ntrue,gone,0,,,\r\nfalse,here,0,,,\r\n");
    const ToolRun both = Tarnis({"list", small.table, "--csv", "--json"});
    EXPECT_EQ(both.Status, 2);
    EXPECT_NE(both.Err.find("--json and --csv exclude each other"), std::string::npos);
}

// Every command answers --help with the usage text, which names the new commands
// and forms; a command that does not exist is a usage error.
TEST(TarnisHelp, EveryCommandAnswersHelp) {
    for (const char* command :
         {"create", "structure", "delete", "recall", "replace", "list", "import"}) {
        const ToolRun help = Tarnis({command, "--help"});
        EXPECT_EQ(help.Status, 0) << command;
        for (const char* shown :
             {"create TABLE --field NAME:TYPE[:LEN[:DEC]]...", "create TABLE --like OTHER",
              "structure TABLE", "delete TABLE (RECNO... | --filter EXPR)", "recall TABLE",
              "replace TABLE FIELD=VALUE...", "[--json|--csv]", "[--csv] FILE|-"})
            EXPECT_NE(help.Out.find(shown), std::string::npos) << shown;
    }
    const ToolRun unknown = Tarnis({"remove", "t.dbf"});
    EXPECT_EQ(unknown.Status, 2);
    EXPECT_NE(unknown.Err.find("unknown command remove"), std::string::npos);
}

} // namespace
} // namespace tarnis
