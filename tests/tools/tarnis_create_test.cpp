// tarnis create and structure: a table of each format with each kind of field,
// read back through the tool; the header bytes the fixtures' writers put in their
// own tables of the same fields; create --like; and what create refuses.
#include "support/temp_dir.h"
#include "support/test_data.h"
#include "tool_runner.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

namespace tarnis {
namespace {

using test::Tarnis;
using test::ToolRun;

// One kind of field: its --field argument, as structure prints it (M and G in a vfp
// table are 4 wide), a value as JSON, and the value as list --json gives it back.
struct FieldCase {
    char Type;
    const char* Argument;
    const char* Structure;
    const char* Json;
    const char* ListedJson;
};

const FieldCase FieldCases[] = {
    {'C', "F:C:12", "F:C:12", "\"caf\\u00e9 \\\"x\\\"\"", "\"caf\u00e9 \\\"x\\\"\""},
    {'N', "F:N:9:2", "F:N:9:2", "-1234.5", "-1234.5"},
    {'F', "F:F:12:3", "F:F:12:3", "\"0.125\"", "0.125"},
    {'D', "F:D", "F:D:8", "\"20240229\"", "\"20240229\""},
    {'L', "F:l", "F:L:1", "true", "true"},
    {'M', "F:M", "F:M:10", "\"two\\r\\nlines, \\\"quoted\\\"\"",
     "\"two\\r\\nlines, \\\"quoted\\\"\""},
    {'G', "F:G", "F:G:10", "\"ole\"", "\"ole\""},
    {'I', "F:I", "F:I:4", "-70000", "-70000"},
    {'Y', "F:Y:8:4", "F:Y:8:4", "12.3456", "12.3456"},
    {'T', "F:T", "F:T:8", "63745056000000", "6.3745056e+13"},
    {'B', "F:B:8:2", "F:B:8:2", "0.1", "0.1"},
};

struct FormatCase {
    const char* Name;
    const char* Types;
    const char* Version;     // without a memo field
    const char* MemoVersion; // with one
    const char* MemoExtension;
};

const FormatCase FormatCases[] = {
    {"dbase3", "CNDLM", "0x03", "0x83", ".DBT"},
    {"dbase4", "CNFDLM", "0x03", "0x8B", ".DBT"},
    {"foxpro", "CNFDLMG", "0x03", "0xF5", ".FPT"},
    {"vfp", "CNFDLMGIYTB", "0x30", "0x30", ".FPT"},
};

std::string InfoLine(const std::string& info, const std::string& key) {
    for (const std::string& line : test::Lines(info))
        if (line.rfind(key, 0) == 0) return line.substr(line.find_first_not_of(' ', key.size()));
    return {};
}

class TarnisCreate : public ::testing::TestWithParam<FormatCase> {};

// For each kind the format has: a table of a key field and that field, its version
// byte and memo file, its structure, and a record imported and listed back.
TEST_P(TarnisCreate, EachKindOfFieldReadsBack) {
    const FormatCase& format = GetParam();
    for (const FieldCase& kind : FieldCases) {
        if (std::string_view(format.Types).find(kind.Type) == std::string_view::npos) continue;
        SCOPED_TRACE(std::string(format.Name) + " " + kind.Argument);
        test::TempDir dir;
        const std::string table = dir.File("T.DBF");
        const ToolRun created = Tarnis({"create", table, "--format", format.Name, "--field",
                                        "KEY:C:4", "--field", kind.Argument, "--codepage", "1252"});
        ASSERT_EQ(created.Status, 0) << created.Err;
        const bool memo = kind.Type == 'M' || kind.Type == 'G';
        EXPECT_EQ(std::filesystem::exists(dir.File(std::string("T") + format.MemoExtension)), memo);

        const ToolRun info = Tarnis({"info", table});
        EXPECT_EQ(InfoLine(info.Out, "version"), memo ? format.MemoVersion : format.Version);
        EXPECT_EQ(InfoLine(info.Out, "records"), "0");
        std::string fieldStructure = kind.Structure;
        if (memo && std::string_view(format.Name) == "vfp") fieldStructure.replace(4, 2, "4");
        const ToolRun structure = Tarnis({"structure", table});
        ASSERT_EQ(structure.Status, 0) << structure.Err;
        EXPECT_EQ(structure.Out.substr(structure.Out.find(" --codepage")),
                  " --codepage 1252 --field KEY:C:4 --field " + fieldStructure + "\n");

        test::WriteFileBytes(dir.File("in.jsonl"),
                             std::string("{\"KEY\":\"k\",\"F\":") + kind.Json + "}\n");
        const ToolRun imported = Tarnis({"import", table, dir.File("in.jsonl")});
        ASSERT_EQ(imported.Status, 0) << imported.Err;
        EXPECT_EQ(Tarnis({"list", table, "--json"}).Out,
                  std::string("{\"recno\":1,\"deleted\":false,\"KEY\":\"k\",\"F\":") +
                      kind.ListedJson + "}\n");
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, TarnisCreate, ::testing::ValuesIn(FormatCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// The structure names each field as create takes it, and the width of M in the
// format; create rebuilds the same structure from it.
TEST(TarnisStructure, PrintsTheArgumentsOfCreate) {
    test::TempDir dir;
    const std::string table = dir.File("S.DBF");
    ASSERT_EQ(Tarnis({"create", table, "--format", "vfp", "--field", "name:c:20", "--field",
                      "AMOUNT:N:12:2", "--field", "NOTES:M", "--field", "AT:T"})
                  .Status,
              0);
    const ToolRun structure = Tarnis({"structure", table});
    ASSERT_EQ(structure.Status, 0) << structure.Err;
    EXPECT_EQ(structure.Out, "--format vfp --field NAME:C:20 --field AMOUNT:N:12:2 --field "
                             "NOTES:M:4 --field AT:T:8\n");
}

// The fixtures' tables made again from their structure: the header and field
// descriptors carry the bytes the other programs wrote for the same fields (the
// version, the record length, each descriptor's name, type, width and decimals), and the memo
// file has their block size, so that those programs read the new tables as their own.
TEST(TarnisStructure, TablesOfTheFixturesFieldsHaveTheirHeaderBytes) {
    const struct {
        const char* Table;
        const char* Memo;
        size_t BlockSizeOffset; // in the memo header
        size_t BlockSizeBytes;
    } fixtures[] = {
        {"ntx-dbt/test_ntx.dbf", "", 0, 0},
        {"ndx-dbt4/XB.DBF", ".DBT", 20, 2},
        {"cdx-fpt/test_cdx.dbf", ".FPT", 6, 2},
        {"vfp-cdx/test_cdx.dbf", ".FPT", 6, 2},
    };
    for (const auto& fixture : fixtures) {
        SCOPED_TRACE(fixture.Table);
        test::TempDir dir;
        const std::string original = test::DataFile(fixture.Table);
        const ToolRun structure = Tarnis({"structure", original});
        ASSERT_EQ(structure.Status, 0) << structure.Err;
        std::vector<std::string> args = {"create", dir.File("N.DBF")};
        std::istringstream words(structure.Out);
        for (std::string word; words >> word;)
            args.push_back(word);
        const ToolRun created = Tarnis(args);
        ASSERT_EQ(created.Status, 0) << created.Err;

        const std::string theirs = test::ReadFileBytes(original);
        const std::string ours = test::ReadFileBytes(dir.File("N.DBF"));
        ASSERT_GE(ours.size(), 33u);
        EXPECT_EQ(ours[0], theirs[0]) << "version";
        // The header length may differ by the 0x00 some writers put after the 0x0D
        // that ends the descriptors; readers go by the length stored here.
        EXPECT_EQ(ours.substr(10, 2), theirs.substr(10, 2)) << "record length";
        const size_t fields =
            (static_cast<unsigned char>(ours[8]) + 256 * static_cast<unsigned char>(ours[9]) - 33) /
            32;
        for (size_t f = 0; f < fields && 32 + 32 * f + 32 <= ours.size(); ++f) {
            const size_t at = 32 + 32 * f;
            if (ours[at] == 0x0D) break;
            EXPECT_EQ(ours.substr(at, 12), theirs.substr(at, 12)) << "name and type " << f;
            EXPECT_EQ(ours.substr(at + 16, 2), theirs.substr(at + 16, 2)) << "width " << f;
        }
        EXPECT_EQ(ours.substr(ours.size() - 1), "\x1A");
        if (*fixture.Memo) {
            const std::string base = original.substr(0, original.size() - 4);
            const std::string theirMemo = test::ReadFileBytes(
                base + (original.back() == 'f' ? std::string(".fpt") : fixture.Memo));
            const std::string ourMemo =
                test::ReadFileBytes(dir.File(std::string("N") + fixture.Memo));
            EXPECT_EQ(ourMemo.substr(fixture.BlockSizeOffset, fixture.BlockSizeBytes),
                      theirMemo.substr(fixture.BlockSizeOffset, fixture.BlockSizeBytes));
        }
    }
}

// --like: the other table's structure, version byte, code-page mark and memo block
// size, none of its records.
TEST(TarnisCreateLike, CopiesTheStructureWithoutRecords) {
    for (const char* fixture :
         {"cdx-fpt/test_cdx.dbf", "ndx-dbt4/XB.DBF", "vfp-cdx/test_cdx.dbf"}) {
        SCOPED_TRACE(fixture);
        test::TempDir dir;
        const std::string copy = dir.File("L.DBF");
        const ToolRun created = Tarnis({"create", copy, "--like", test::DataFile(fixture)});
        ASSERT_EQ(created.Status, 0) << created.Err;
        EXPECT_EQ(Tarnis({"structure", copy}).Out,
                  Tarnis({"structure", test::DataFile(fixture)}).Out);
        const std::string theirs = test::ReadFileBytes(test::DataFile(fixture));
        const std::string ours = test::ReadFileBytes(copy);
        EXPECT_EQ(ours[0], theirs[0]);
        EXPECT_EQ(ours[29], theirs[29]) << "code-page mark";
        EXPECT_EQ(InfoLine(Tarnis({"info", copy}).Out, "records"), "0");
    }
    // A code page of its own.
    test::TempDir dir;
    ASSERT_EQ(Tarnis({"create", dir.File("P.DBF"), "--like", test::DataFile("ndx-dbt3/XB.DBF"),
                      "--codepage", "437"})
                  .Status,
              0);
    EXPECT_EQ(test::ReadFileBytes(dir.File("P.DBF"))[29], '\x01');
    EXPECT_NE(Tarnis({"structure", dir.File("P.DBF")}).Out.find("--codepage 437"),
              std::string::npos);
}

TEST(TarnisCreate, RefusesWhatItCannotMake) {
    test::TempDir dir;
    const std::string table = dir.File("R.DBF");
    const struct {
        std::vector<std::string> Args;
        int Status;
        const char* Message;
    } cases[] = {
        {{"--field", "A:C"}, 2, "--field A:C: type C needs a length"},
        {{"--field", "A:C:255"}, 2, "a C field is 1 to 254 long"},
        {{"--field", "A:N:5:4"}, 2, "decimals leave no room for the point and a digit"},
        {{"--field", "A:D:10"}, 2, "a D field is 8 long"},
        {{"--field", "A:I"}, 2, "type I is not one of foxpro (CNFDLMG)"},
        {{"--format", "dbase3", "--field", "A:F:5"}, 2, "type F is not one of dbase3"},
        {{"--field", "1A:C:2"}, 2, "a name is 1 to 10 letters"},
        {{"--field", "ELEVENCHARS:C:2"}, 2, "a name is 1 to 10 letters"},
        {{"--field", "A:C:2", "--field", "a:N:2"}, 2, "--field A twice"},
        {{"--field", "A:C:2:1"}, 2, "a C field has no decimals"},
        {{"--field", "A:C:x"}, 2, "invalid length of A:C:x: x"},
        {{"--field", "A:C:2", "--format", "dbase5"}, 2, "--format must be"},
        {{"--field", "A:C:2", "--memo", "dbt", "--format", "vfp"},
         2,
         "--memo dbt does not go with --format vfp"},
        {{"--field", "A:C:2", "--codepage", "latin1"}, 2, "must be 437, 850 or 1252"},
        {{}, 2, "give the fields with --field, or --like OTHER"},
        {{"--like", "nowhere.dbf", "--format", "vfp"}, 2, "--like takes the format"},
        {{"--like", dir.File("nowhere.dbf")}, 1, "nowhere"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"create", table};
        args.insert(args.end(), c.Args.begin(), c.Args.end());
        const ToolRun run = Tarnis(args);
        SCOPED_TRACE(run.Err);
        EXPECT_EQ(run.Status, c.Status);
        EXPECT_NE(run.Err.find(c.Message), std::string::npos);
        EXPECT_FALSE(std::filesystem::exists(table));
    }
    // An existing table is never replaced.
    ASSERT_EQ(Tarnis({"create", table, "--field", "A:C:2"}).Status, 0);
    const std::string before = test::ReadFileBytes(table);
    const ToolRun again = Tarnis({"create", table, "--field", "B:N:3"});
    EXPECT_EQ(again.Status, 1);
    EXPECT_NE(again.Err.find("exists"), std::string::npos) << again.Err;
    EXPECT_EQ(test::ReadFileBytes(table), before);
}

} // namespace
} // namespace tarnis
