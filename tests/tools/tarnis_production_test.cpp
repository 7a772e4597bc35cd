// The table's production index: the compound file of the table's name, marked in the
// table's header, is opened by the tool as other xBase programs open it — kept
// current by the commands that change records, used by the others when no --index
// is given, found whatever the letter case of its name, and skipped with
// --no-production.
#include "support/temp_dir.h"
#include "support/test_data.h"
#include "tool_runner.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace tarnis {
namespace {

using test::Tarnis;
using test::ToolRun;

// The fixture (its header marks the production index; 300 records, 7 deleted) copied
// under the given names.
struct Copy {
    test::TempDir dir;
    std::string table, memo, index;
    explicit Copy(const std::string& base = "t", const std::string& indexName = "t.cdx")
        : table(dir.File(base + ".dbf")), memo(dir.File(base + ".fpt")),
          index(dir.File(indexName)) {
        test::WriteFileBytes(table, test::ReadFileBytes(test::DataFile("cdx-fpt/test_cdx.dbf")));
        test::WriteFileBytes(memo, test::ReadFileBytes(test::DataFile("cdx-fpt/test_cdx.fpt")));
        test::WriteFileBytes(index, test::ReadFileBytes(test::DataFile("cdx-fpt/test_cdx.cdx")));
        // UNAME upper-cases by the other program's letter case rules, which check does
        // not follow yet; the other tags are enough here.
        EXPECT_EQ(Tarnis({"deltag", table, index, "UNAME"}).Status, 0);
    }
};

// Every tag of the file agrees with the table: record numbers in range, every key
// that of its record.
void ExpectCurrent(const Copy& copy) {
    const ToolRun check = Tarnis({"check", copy.table, "--index", copy.index});
    EXPECT_EQ(check.Status, 0) << check.Out << check.Err;
}

TEST(TarnisProduction, WritingCommandsKeepItCurrentWithoutIndexOption) {
    {
        Copy copy;
        const ToolRun pack = Tarnis({"pack", copy.table});
        ASSERT_EQ(pack.Status, 0) << pack.Err;
        EXPECT_EQ(pack.Err, "7 records removed, 293 kept\n");
        ExpectCurrent(copy);
        // The last live record (299 before the pack) is found by its name.
        const ToolRun seek =
            Tarnis({"seek", copy.table, "--tag", "NAME", "Roüquasi¥si", "--codepage", "latin1"});
        EXPECT_EQ(seek.Out, "found=true recno=293\n") << seek.Err;
    }
    {
        Copy copy;
        test::WriteFileBytes(copy.dir.File("in.jsonl"),
                             "{\"NAME\":\"Zz new\",\"CITY\":\"Oslo\",\"AMOUNT\":1,\"QTY\":2,"
                             "\"BORN\":\"20200101\",\"ACTIVE\":true}\n");
        const ToolRun import = Tarnis({"import", copy.table, copy.dir.File("in.jsonl")});
        ASSERT_EQ(import.Status, 0) << import.Err;
        ExpectCurrent(copy);
        EXPECT_EQ(Tarnis({"seek", copy.table, "--tag", "NAME", "Zz new"}).Out,
                  "found=true recno=301\n");
    }
}

TEST(TarnisProduction, NoProductionLeavesItAlone) {
    Copy copy;
    const std::string before = test::ReadFileBytes(copy.index);
    ASSERT_EQ(Tarnis({"pack", copy.table, "--no-production"}).Status, 0);
    EXPECT_EQ(test::ReadFileBytes(copy.index), before);
    EXPECT_EQ(Tarnis({"check", copy.table, "--index", copy.index}).Status, 1)
        << "the packed table no longer matches the index left alone";
    EXPECT_EQ(Tarnis({"check", copy.table, "--no-production"}).Status, 2)
        << "nothing to check without an index";
}

TEST(TarnisProduction, ReadingCommandsUseItWhenNoIndexIsGiven) {
    Copy copy;
    const std::vector<std::vector<std::string>> commands = {
        {"list", copy.table, "--tag", "CITYACT", "--json"},
        {"seek", copy.table, "--tag", "AMOUNT", "100"},
        {"check", copy.table},
        {"info", copy.table},
        {"reindex", copy.table},
    };
    for (const auto& command : commands) {
        std::vector<std::string> explicitIndex = command;
        explicitIndex.insert(explicitIndex.begin() + 2, {"--index", copy.index});
        const ToolRun given = Tarnis(explicitIndex);
        const ToolRun production = Tarnis(command);
        EXPECT_EQ(production.Status, 0) << command[0] << ": " << production.Err;
        EXPECT_EQ(production.Status, given.Status) << command[0];
        EXPECT_EQ(production.Out, given.Out) << command[0];
    }
}

TEST(TarnisProduction, FoundWhateverTheLetterCaseOfItsName) {
    for (const auto& [base, indexName] :
         std::vector<std::pair<std::string, std::string>>{{"T", "t.cdx"}, {"t", "T.CDX"}}) {
        Copy copy(base, indexName);
        ASSERT_EQ(Tarnis({"pack", copy.table}).Status, 0);
        ExpectCurrent(copy);
        EXPECT_FALSE(std::filesystem::exists(copy.dir.File(base + ".CDX")) &&
                     base + ".CDX" != indexName)
            << "no second index file is made";
    }
}

TEST(TarnisProduction, AMarkedButMissingIndexIsSaid) {
    Copy copy;
    std::filesystem::remove(copy.index);
    const ToolRun pack = Tarnis({"pack", copy.table});
    EXPECT_EQ(pack.Status, 0);
    EXPECT_NE(
        pack.Err.find("marks a production index, but " + copy.dir.File("t.cdx") + " was not found"),
        std::string::npos)
        << pack.Err;
    EXPECT_EQ(Tarnis({"seek", copy.table, "--tag", "NAME", "x"}).Status, 2);
}

} // namespace
} // namespace tarnis
