// tarnis delete, recall and replace on a copy of the cdx-fpt fixture (300 records,
// 7 deleted; its tag QTYDESC holds the keys of the live records only, FOR .NOT.
// DELETED()): the compound index given with --index, or the production index found
// by the table's header, follows every change, so that `tarnis check` stays clean.
#include "support/temp_dir.h"
#include "support/test_data.h"
#include "tool_runner.h"

#include <gtest/gtest.h>

namespace tarnis {
namespace {

using test::Tarnis;
using test::ToolRun;

enum class IndexGiven { WithOption, AsProduction };

struct Copy {
    test::TempDir dir;
    std::string table, index;
    std::vector<std::string> indexArgs; // what the changing commands are given

    explicit Copy(IndexGiven given)
        : table(dir.File("t.dbf")),
          // Under another name the index is no production index: only --index opens it.
          index(dir.File(given == IndexGiven::AsProduction ? "t.cdx" : "other.cdx")) {
        test::WriteFileBytes(table, test::ReadFileBytes(test::DataFile("cdx-fpt/test_cdx.dbf")));
        test::WriteFileBytes(dir.File("t.fpt"),
                             test::ReadFileBytes(test::DataFile("cdx-fpt/test_cdx.fpt")));
        test::WriteFileBytes(index, test::ReadFileBytes(test::DataFile("cdx-fpt/test_cdx.cdx")));
        // UNAME upper-cases by the other program's letter-case rules, which check does
        // not follow; the other tags are enough here.
        EXPECT_EQ(Tarnis({"deltag", table, index, "UNAME"}).Status, 0);
        if (given == IndexGiven::WithOption) indexArgs = {"--index", index};
    }

    ToolRun Run(std::vector<std::string> args) const {
        args.insert(args.begin() + 2, indexArgs.begin(), indexArgs.end());
        return Tarnis(args);
    }
    // The number of keys of each tag as check counts them, after checking them all.
    std::string CheckedKeys(const std::string& tag) const {
        const ToolRun check = Tarnis({"check", table, "--index", index});
        EXPECT_EQ(check.Status, 0) << check.Out << check.Err;
        for (const std::string& line : test::Lines(check.Out))
            if (line.rfind(tag + ": ", 0) == 0)
                return line.substr(tag.size() + 2, line.find(' ', tag.size() + 2) - tag.size() - 2);
        return {};
    }
    std::string Seek(const std::string& tag, const std::string& key) const {
        return Tarnis({"seek", table, "--index", index, "--tag", tag, key, "--codepage", "latin1"})
            .Out;
    }
};

class TarnisChange : public ::testing::TestWithParam<IndexGiven> {};

TEST_P(TarnisChange, DeleteAndRecallKeepEveryTagCurrent) {
    const Copy copy(GetParam());
    ASSERT_EQ(copy.CheckedKeys("QTYDESC"), "293");

    // Record 3 is deleted already: two records change.
    const ToolRun deleted = copy.Run({"delete", copy.table, "1", "2", "3"});
    ASSERT_EQ(deleted.Status, 0) << deleted.Err;
    EXPECT_NE(deleted.Err.find("2 records deleted\n"), std::string::npos) << deleted.Err;
    EXPECT_EQ(copy.CheckedKeys("QTYDESC"), "291");
    EXPECT_EQ(copy.CheckedKeys("NAME"), "300") << "deleted records keep their keys";

    const ToolRun byFilter = copy.Run({"delete", copy.table, "--filter", "QTY < 0"});
    ASSERT_EQ(byFilter.Status, 0) << byFilter.Err;
    const std::string live =
        std::to_string(test::Lines(Tarnis({"list", copy.table, "--json"}).Out).size());
    EXPECT_EQ(copy.CheckedKeys("QTYDESC"), live);
    EXPECT_LT(std::stoi(live), 291);

    const ToolRun recalled = copy.Run({"recall", copy.table, "--filter", "DELETED()"});
    ASSERT_EQ(recalled.Status, 0) << recalled.Err;
    EXPECT_NE(recalled.Err.find(std::to_string(300 - std::stoi(live)) + " records recalled\n"),
              std::string::npos)
        << recalled.Err;
    EXPECT_EQ(copy.CheckedKeys("QTYDESC"), "300");
    EXPECT_EQ(test::Lines(Tarnis({"list", copy.table, "--json"}).Out).size(), 300u);
}

TEST_P(TarnisChange, ReplaceMovesKeysAndStoresMemos) {
    const Copy copy(GetParam());
    const ToolRun named = copy.Run({"replace", copy.table, "NAME=Zz replaced", "CITY=Ålesund",
                                    "NOTES=first line\r\n\"second\", line", "5", "6"});
    ASSERT_EQ(named.Status, 0) << named.Err;
    EXPECT_NE(named.Err.find("2 records replaced\n"), std::string::npos) << named.Err;
    EXPECT_EQ(copy.CheckedKeys("NAME"), "300");
    EXPECT_EQ(copy.Seek("NAME", "Zz replaced"), "found=true recno=5\n");
    EXPECT_EQ(Tarnis({"memo", copy.table, "6", "NOTES"}).Out, "first line\r\n\"second\", line");
    const std::string listed =
        Tarnis({"list", copy.table, "--json", "--filter", "RECNO() = 5"}).Out;
    EXPECT_NE(listed.find("\"NAME\":\"Zz replaced\",\"CITY\":\"\u00c5lesund\""), std::string::npos)
        << listed;

    // By filter: every live record with a positive quantity gets the same amount; the
    // amount tag holds them together, deleted records left as they were.
    const ToolRun amounts =
        copy.Run({"replace", copy.table, "AMOUNT=4242,5", "ACTIVE=F", "--filter", "QTY > 0"});
    ASSERT_EQ(amounts.Status, 0) << amounts.Err;
    const std::string positive = std::to_string(
        test::Lines(Tarnis({"list", copy.table, "--json", "--filter", "QTY > 0"}).Out).size());
    EXPECT_NE(amounts.Err.find(positive + " records replaced"), std::string::npos) << amounts.Err;
    EXPECT_EQ(copy.CheckedKeys("AMOUNT"), "300");
    EXPECT_EQ(copy.CheckedKeys("CITYACT"),
              std::to_string(
                  test::Lines(
                      Tarnis({"list", copy.table, "--json", "--deleted", "--filter", "ACTIVE"}).Out)
                      .size()));
    const ToolRun range = Tarnis({"list", copy.table, "--index", copy.index, "--tag", "AMOUNT",
                                  "--range", "4242.5", "4242.5", "--json", "--deleted"});
    EXPECT_EQ(std::to_string(test::Lines(range.Out).size()), positive)
        << "deleted records are replaced only with --deleted";

    // Blank values: a memo taken away, a date and a number blanked.
    ASSERT_EQ(copy.Run({"replace", copy.table, "NOTES=", "BORN=", "AMOUNT=", "6"}).Status, 0);
    EXPECT_EQ(Tarnis({"memo", copy.table, "6", "NOTES"}).Out, "");
    const std::string blanked =
        Tarnis({"list", copy.table, "--json", "--filter", "RECNO() = 6"}).Out;
    EXPECT_NE(blanked.find("\"AMOUNT\":null,\"QTY\""), std::string::npos) << blanked;
    EXPECT_NE(blanked.find("\"BORN\":null"), std::string::npos) << blanked;
    EXPECT_EQ(copy.CheckedKeys("BORN"), "300");
}

INSTANTIATE_TEST_SUITE_P(Indexes, TarnisChange,
                         ::testing::Values(IndexGiven::WithOption, IndexGiven::AsProduction),
                         [](const auto& info) {
                             return info.param == IndexGiven::WithOption ? "IndexOption"
                                                                         : "ProductionIndex";
                         });

// A value or an argument the command cannot take changes nothing: the files are as
// they were, the message says why, and the status says who was wrong.
TEST(TarnisChangeRefusals, NothingChangesAndTheStatusSaysWhy) {
    const Copy copy(IndexGiven::AsProduction);
    const std::string table = test::ReadFileBytes(copy.table);
    const std::string index = test::ReadFileBytes(copy.index);
    const std::string memo = test::ReadFileBytes(copy.dir.File("t.fpt"));
    const struct {
        std::vector<std::string> Args;
        int Status;
        const char* Message;
    } cases[] = {
        {{"replace", copy.table, "BORN=20230230", "1"}, 1, "field BORN: "},
        {{"replace", copy.table, "NAME=" + std::string(21, 'x'), "1"}, 1, "field NAME: "},
        {{"replace", copy.table, "QTY=many", "1"}, 1, "field QTY: \"many\" is not a number"},
        {{"replace", copy.table, "ACTIVE=maybe", "1"},
         1,
         "field ACTIVE: needs true, false or null"},
        {{"replace", copy.table, "NOTES=\u20ac", "1"},
         1,
         "field NOTES: \"\u20ac\" is not in code page 850"},
        {{"replace", copy.table, "PRICE=1", "1"}, 1, "field PRICE: no such field"},
        {{"replace", copy.table, "NAME=a", "301"}, 1, "there is no record 301, the table has 300"},
        {{"replace", copy.table, "NAME=a", "--filter", "NAME"},
         1,
         "Filter expression must return boolean result"},
        {{"replace", copy.table, "1"}, 2, "expected FIELD=VALUE"},
        {{"replace", copy.table, "=a", "1"}, 2, "a field name is missing before ="},
        {{"replace", copy.table, "NAME=a"}, 2, "give record numbers or --filter EXPR"},
        {{"delete", copy.table, "1", "--filter", ".T."}, 2, "give record numbers or --filter EXPR"},
        {{"delete", copy.table, "one"}, 2, "invalid record number: one"},
        {{"recall", copy.table, "0"}, 2, "invalid record number: 0"},
        {{"delete", copy.table, "2", "400"}, 1, "there is no record 400"},
        {{"delete"}, 2, "expected TABLE"},
    };
    for (const auto& c : cases) {
        const ToolRun run = Tarnis(c.Args);
        SCOPED_TRACE(c.Args[0] + " " + (c.Args.size() > 2 ? c.Args[2] : "") + ": " + run.Err);
        EXPECT_EQ(run.Status, c.Status);
        EXPECT_NE(run.Err.find(c.Message), std::string::npos);
        EXPECT_EQ(test::ReadFileBytes(copy.table), table);
        EXPECT_EQ(test::ReadFileBytes(copy.index), index);
        EXPECT_EQ(test::ReadFileBytes(copy.dir.File("t.fpt")), memo);
    }
}

TEST(TarnisChangeProgress, ABarOnATerminalOnly) {
    const Copy copy(IndexGiven::AsProduction);
    const ToolRun quiet = Tarnis({"delete", copy.table, "--filter", "QTY > 10"});
    ASSERT_EQ(quiet.Status, 0) << quiet.Err;
    EXPECT_EQ(quiet.Err.find('['), std::string::npos) << quiet.Err;
    const ToolRun shown = test::TarnisOnTerminal({"recall", copy.table, "--filter", "QTY > 10"});
    ASSERT_EQ(shown.Status, 0) << shown.Out;
    EXPECT_NE(shown.Out.find("\rrecalling [########################################] 100%"),
              std::string::npos)
        << shown.Out;
    EXPECT_NE(shown.Out.find(" records recalled"), std::string::npos) << shown.Out;
}

} // namespace
} // namespace tarnis
