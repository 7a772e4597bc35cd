// Values the tool reads from its users: numbers written with the point or the
// locale's comma, and imported records whose values the table cannot hold.
#include "engine/table/table_create.h"
#include "support/temp_dir.h"
#include "support/test_data.h"
#include "tools/tool_runner.h"

#include <gtest/gtest.h>

namespace tarnis {
namespace {

using test::Tarnis;

// NAME C 10, AMOUNT N 9.2, QTY N 3, BORN D, ACTIVE L, NOTES M, with an AMOUNT tag.
class TarnisValues : public ::testing::Test {
protected:
    // The directory holds every table Make creates, so the earlier tables of the refusal test stay
    // there beside the current one until the fixture ends.
    test::TempDir dir;
    // Paths of the table Make created last; Import, Records and the tests all act on these.
    std::string table, index, memo;

    void SetUp() override { Make("T"); }
    // A new empty table NAME.DBF with its memo file and index.
    void Make(const std::string& name) {
        table = dir.File(name + ".DBF");
        index = dir.File(name + ".CDX");
        memo = dir.File(name + ".FPT");
        // The widths set the limits the tests hit: NAME holds 10 characters, so "abcdefghij" fits
        // and "abcdefghijk" is refused; AMOUNT 9.2 cannot hold 1e7, which needs 11 characters as
        // 10000000.00; QTY 3 cannot hold -100, which needs 4.
        CreateTableFile(table, 0xF5,
                        {{"NAME", 'C', 10},
                         {"AMOUNT", 'N', 9, 2},
                         {"QTY", 'N', 3},
                         {"BORN", 'D', 8},
                         {"ACTIVE", 'L', 1},
                         {"NOTES", 'M', 10}},
                        64);
        // An ASSERT failure here ends only Make, not the calling test, which then runs on a table
        // without its index.
        ASSERT_EQ(Tarnis({"index", table, index, "AMOUNT", "AMOUNT"}).Status, 0);
    }

    // The input file is overwritten on each call; --index names the CDX so the AMOUNT tag is kept
    // up to date by the import.
    test::ToolRun Import(const std::string& lines) {
        test::WriteFileBytes(dir.File("in.jsonl"), lines);
        return Tarnis({"import", table, "--index", index, dir.File("in.jsonl")});
    }
    // Every record, deleted ones too, one JSON object per line in record order.
    std::vector<std::string> Records() {
        return test::Lines(Tarnis({"list", table, "--json", "--deleted"}).Out);
    }
};

TEST_F(TarnisValues, NumbersTakeThePointAndTheLocaleComma) {
    // Records 1 to 4 are a, b, c and d, with amounts -9696.22, -9700.5, 12.25 and -9800: a JSON
    // number, a string with the comma, a string padded with spaces and a whole number.
    const test::ToolRun imported = Import("{\"NAME\":\"a\",\"AMOUNT\":-9696.22}\n"
                                          "{\"NAME\":\"b\",\"AMOUNT\":\"-9700,5\"}\n"
                                          "{\"NAME\":\"c\",\"AMOUNT\":\" 12.25 \"}\n"
                                          "{\"NAME\":\"d\",\"AMOUNT\":-9800}\n");
    ASSERT_EQ(imported.Status, 0) << imported.Err;
    EXPECT_EQ(imported.Err, "4 records added\n");

    // Both bounds are inclusive and names come in tag order: -9700.5 .. -9696.22 gives b then a;
    // -1e4 .. -9.7e3, that is -10000 .. -9700, takes d (-9800) and b (-9700.5) but not a
    // (-9696.22).
    const struct {
        const char* Low;
        const char* High;
        std::vector<std::string> Names;
    } ranges[] = {
        {"-9700.5", "-9696.22", {"b", "a"}},
        {"-9700,5", "-9696,22", {"b", "a"}},
        {"-9700.50", "100", {"b", "a", "c"}},
        {"-1e4", "-9.7e3", {"d", "b"}},
    };
    for (const auto& r : ranges) {
        SCOPED_TRACE(std::string(r.Low) + " .. " + r.High);
        const test::ToolRun listed = Tarnis({"list", table, "--index", index, "--tag", "AMOUNT",
                                             "--json", "--range", r.Low, r.High});
        ASSERT_EQ(listed.Status, 0) << listed.Err;
        std::vector<std::string> names;
        for (const std::string& line : test::Lines(listed.Out))
            names.push_back(line.substr(line.find("\"NAME\":\"") + 8, 1));
        EXPECT_EQ(names, r.Names);
    }

    // The point, the comma and surrounding spaces all find record 1, a.
    for (const char* key : {"-9696.22", "-9696,22", " -9696.22 "}) {
        SCOPED_TRACE(key);
        const test::ToolRun seek =
            Tarnis({"seek", table, "--index", index, "--tag", "AMOUNT", key});
        ASSERT_EQ(seek.Status, 0) << seek.Err;
        EXPECT_EQ(seek.Out, "found=true recno=1\n");
    }
    // Two points, a stray second comma and letters are not numbers, and the seek ends with status
    // 2.
    for (const char* key : {"-9696.22.1", "1,5,", "abc"}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(Tarnis({"seek", table, "--index", index, "--tag", "AMOUNT", key}).Status, 2);
    }
}

// A bad value refuses its line whole: nothing of the record is stored, the lines
// before it stay, and the tool says where it stopped and how many went in.
TEST_F(TarnisValues, ImportRefusesBadValuesNamingLineFieldAndReason) {
    const std::string good = "{\"NAME\":\"ok\",\"AMOUNT\":1.5,\"BORN\":\"20231231\"}\n"
                             "{\"NAME\":\"ok2\",\"ACTIVE\":true,\"NOTES\":\"kept\"}\n";
    const struct {
        const char* Line;
        const char* Field; // what the message names
        const char* Reason;
    } cases[] = {
        {R"({"NAME":"x","BORN":"20231345"})", "BORN", "Invalid date"},
        {R"({"NAME":"x","BORN":"31/02/2023"})", "BORN", "not a valid date"},
        {R"({"NAME":"x","BORN":"2023-12-31"})", "BORN", "not a valid date"},
        {R"({"NAME":"x","BORN":20231231})", "BORN", "needs a string"},
        {R"({"NAME":"abcdefghijk"})", "NAME", "Text too long"},
        {R"({"NAME":"a\u0000b"})", "NAME", "Zero byte"},
        {R"({"NAME":"\u03a9mega"})", "NAME", "not in code page 850"},
        {R"({"NOTES":"\u20ac sign","NAME":"x"})", "NOTES", "not in code page 850"},
        {R"({"NAME":"x","deleted":"yes"})", "deleted", "needs true or false"},
        {R"({"NAME":"x","AMOUNT":1e7})", "AMOUNT", "Number too large"},
        {R"({"NAME":"x","QTY":-100})", "QTY", "Number too large"},
        {R"({"NAME":"x","AMOUNT":"12abc"})", "AMOUNT", "not a number"},
        {R"({"NAME":"x","AMOUNT":"1.5,2"})", "AMOUNT", "not a number"},
        {R"({"NAME":"x","AMOUNT":true})", "AMOUNT", "needs a number"},
        {R"({"NAME":"x","ACTIVE":"yes"})", "ACTIVE", "needs true, false or null"},
        {R"({"NAME":"x","NOPE":1})", "NOPE", "no such field"},
        {R"({"NAME":"x","name":"y"})", "name", "given twice"},
        // The memo is written last: a bad value after it in the line stores nothing.
        {R"({"NOTES":"lost","NAME":"x","BORN":"20230230"})", "BORN", "Invalid date"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Line);
        // A new table per case, T1, T2 and so on, so each case starts from an empty table and
        // index.
        Make("T" + std::to_string(++n));
        const test::ToolRun run = Import(good + c.Line + "\n{\"NAME\":\"after\"}\n");
        EXPECT_EQ(run.Status, 1);
        EXPECT_NE(run.Err.find(std::string("line 3: field ") + c.Field + ": "), std::string::npos)
            << run.Err;
        EXPECT_NE(run.Err.find(c.Reason), std::string::npos) << run.Err;
        EXPECT_NE(run.Err.find("2 records added"), std::string::npos) << run.Err;
        const std::vector<std::string> records = Records();
        // Only the two good lines are stored: neither the refused line nor the one after it.
        ASSERT_EQ(records.size(), 2u);
        EXPECT_NE(records[1].find("\"NOTES\":\"kept\""), std::string::npos) << records[1];
        // The index still agrees with the table after the refused line.
        EXPECT_EQ(Tarnis({"check", table, "--index", index}).Status, 0);
        // Only the last case writes "lost", into the memo before the bad date; its absence shows
        // the memo block was not written.
        EXPECT_EQ(test::ReadFileBytes(memo).find("lost"), std::string::npos)
            << "a refused record wrote its memo";
    }
}

TEST_F(TarnisValues, ImportStoresTheValuesItAccepts) {
    // Accepted forms: a name of exactly 10 characters, a number given as the string "7", an empty
    // date, deleted given as a boolean, accented letters, the leap day 20240229, and null for
    // text, logical and number.
    const test::ToolRun run =
        Import("{\"NAME\":\"abcdefghij\",\"QTY\":\"7\",\"BORN\":\"\",\"deleted\":false}\n"
               "{\"NAME\":\"\u00e9t\u00e9\",\"BORN\":\"20240229\",\"deleted\":true}\n"
               "{\"NAME\":null,\"ACTIVE\":null,\"AMOUNT\":null}\n");
    ASSERT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(run.Err, "3 records added\n");
    const std::vector<std::string> records = Records();
    ASSERT_EQ(records.size(), 3u);
    // An AMOUNT left out lists as 0, while an AMOUNT given as null lists as null; an empty BORN
    // lists as null.
    EXPECT_NE(records[0].find("\"NAME\":\"abcdefghij\",\"AMOUNT\":0,\"QTY\":7,\"BORN\":null"),
              std::string::npos)
        << records[0];
    // The deleted flag of the JSON line becomes the record's deletion mark, listed before the
    // fields.
    EXPECT_NE(records[1].find("\"deleted\":true,\"NAME\":\"\u00e9t\u00e9\""), std::string::npos)
        << records[1];
    EXPECT_NE(records[1].find("\"BORN\":\"20240229\""), std::string::npos) << records[1];
    EXPECT_NE(records[2].find("\"NAME\":\"\",\"AMOUNT\":null"), std::string::npos) << records[2];
}

// The binary fields of a Visual FoxPro table list as numbers, the date-time field
// too (milliseconds since 1 January of year 1, in the shortest form that reads back
// as the same double), and import reads them back.
TEST(TarnisBinaryFields, DateTimeAndIntegersListAsNumbersAndImportBack) {
    test::TempDir dir;
    const std::string table = dir.File("V.DBF");
    CreateTableFile(table, 0x30, {{"NAME", 'C', 5}, {"AT", 'T', 8}, {"N", 'I', 4}});
    test::WriteFileBytes(dir.File("in.jsonl"), "{\"NAME\":\"a\",\"AT\":63745056000000,\"N\":-2}\n");
    const test::ToolRun imported = Tarnis({"import", table, dir.File("in.jsonl")});
    ASSERT_EQ(imported.Status, 0) << imported.Err;
    const auto lines = test::Lines(Tarnis({"list", table, "--json"}).Out);
    ASSERT_EQ(lines.size(), 1u);
    // The integer read back lists as 6.3745056e+13, the shortest double form, not as the digits
    // given.
    EXPECT_EQ(lines[0], "{\"recno\":1,\"deleted\":false,\"NAME\":\"a\",\"AT\":6.3745056e+13,"
                        "\"N\":-2}");
}

} // namespace
} // namespace tarnis
