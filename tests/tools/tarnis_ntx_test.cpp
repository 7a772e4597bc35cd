// The tarnis tool with NTX files: index builds one (FOR, unique, descending), and
// info, list --tag, seek, check, import, reindex and pack work on NTX files as on
// compound ones; a file's one tag is named after the file.
#include "support/temp_dir.h"
#include "support/test_data.h"
#include "tool_runner.h"

#include <gtest/gtest.h>

#include <set>

namespace tarnis {
namespace {

using test::Lines;
using test::Tarnis;
using test::ToolRun;

// Each test copies the memo file, the table and three NTX files, and table holds the path of the
// copied table that CopyDataFile returns.
class TarnisNtx : public ::testing::Test {
protected:
    test::TempDir dir;
    std::string table;

    void SetUp() override {
        test::CopyDataFile("ntx-dbt/test_ntx.dbt", dir.Path());
        for (const char* f : {"name", "qtydesc", "amount"})
            test::CopyDataFile(std::string("ntx-dbt/test_ntx_") + f + ".ntx", dir.Path());
        table = test::CopyDataFile("ntx-dbt/test_ntx.dbf", dir.Path());
    }

    // The record numbers of list --tag, in order.
    std::vector<int> Listed(const std::string& file, const std::string& tag, bool deleted = true) {
        std::vector<std::string> args = {"list",         table,   "--json", "--index",
                                         dir.File(file), "--tag", tag};
        if (deleted) args.push_back("--deleted");
        const ToolRun r = Tarnis(args);
        EXPECT_EQ(r.Status, 0) << r.Err;
        std::vector<int> records;
        for (const std::string& line : Lines(r.Out))
            if (!line.empty()) records.push_back(std::stoi(line.substr(line.find(':') + 1)));
        return records;
    }

    // Each walk line starts with a record number that stoi reads, and unlike the NDX walks, no
    // deleted records are filtered out here.
    static std::vector<int> Walk(const std::string& tag) {
        std::vector<int> records;
        for (const std::string& line :
             Lines(test::ReadFileBytes(test::DataFile("ntx-dbt/expected-walk-" + tag + ".txt"))))
            if (!line.empty() && line[0] != '#') records.push_back(std::stoi(line));
        return records;
    }
};

// A file built with the same key, FOR condition and order as the fixture's QTYDESC file must list
// the same records in the same order.
TEST_F(TarnisNtx, IndexBuildsADescendingFileThatListsInTheOtherProgramsOrder) {
    const ToolRun r = Tarnis({"index", table, dir.File("mine.ntx"), "ANY", "STR(QTY,5)+NAME",
                              "--for", "!DELETED()", "--descending"});
    ASSERT_EQ(r.Status, 0) << r.Err;
    // The tag takes its name from the file, so mine.ntx gives MINE and "ANY" is not used; 293 keys
    // means 7 of the 300 records are deleted.
    EXPECT_EQ(r.Out, "MINE: 293 keys\n");
    // Deleted records were left out when the file was built, as in the fixture.
    EXPECT_EQ(Listed("mine.ntx", "MINE"), Listed("test_ntx_qtydesc.ntx", "TEST_NTX_QTYDESC"));
    std::vector<int> expected;
    for (const int record : Walk("QTYDESC"))
        expected.push_back(record);
    // The tag is given as "mine" in lower case and still matches MINE.
    EXPECT_EQ(Listed("mine.ntx", "mine"), expected);
    const ToolRun info = Tarnis({"info", table, "--index", dir.File("mine.ntx"), "--index",
                                 dir.File("test_ntx_qtydesc.ntx")});
    ASSERT_EQ(info.Status, 0) << info.Err;
    EXPECT_NE(info.Out.find("  MINE  key=STR(QTY,5)+NAME  for=!DELETED()  type=C  "
                            "order=descending  unique=no  keys=293"),
              std::string::npos)
        << info.Out;
    EXPECT_NE(info.Out.find("  TEST_NTX_QTYDESC  key=STR(QTY,5)+NAME  for=!DELETED()  type=C  "
                            "order=descending  unique=no  keys=293"),
              std::string::npos)
        << info.Out;
}

TEST_F(TarnisNtx, UniqueFilesKeepOneRecordPerKey) {
    const ToolRun r = Tarnis({"index", table, dir.File("u.ntx"), "U", "CITY", "--unique"});
    ASSERT_EQ(r.Status, 0) << r.Err;
    // eval --deleted prints a "record<TAB>value" line for every record; CITY's padding is stripped
    // so the set counts distinct cities.
    const ToolRun eval = Tarnis({"eval", table, "CITY", "--deleted"});
    std::set<std::string> cities;
    for (const std::string& line : Lines(eval.Out))
        if (!line.empty()) {
            std::string city = line.substr(line.find('\t') + 1);
            while (!city.empty() && city.back() == ' ')
                city.pop_back();
            cities.insert(city);
        }
    // A unique file holds one key per distinct CITY, deleted records included.
    EXPECT_EQ(r.Out, "U: " + std::to_string(cities.size()) + " keys\n");
    const ToolRun check = Tarnis({"check", table, "--index", dir.File("u.ntx")});
    EXPECT_EQ(check.Status, 0) << check.Out << check.Err;
}

TEST_F(TarnisNtx, SeekCheckImportReindexAndPackWorkOnNtxFiles) {
    const std::vector<std::string> indexes = {"--index", dir.File("test_ntx_name.ntx"),
                                              "--index", dir.File("test_ntx_qtydesc.ntx"),
                                              "--index", dir.File("test_ntx_amount.ntx")};
    const auto with = [&](std::vector<std::string> args) {
        args.insert(args.end(), indexes.begin(), indexes.end());
        return Tarnis(args);
    };
    ToolRun r = with({"check", table});
    ASSERT_EQ(r.Status, 0) << r.Out << r.Err;
    EXPECT_NE(r.Out.find("TEST_NTX_NAME: 300 keys"), std::string::npos) << r.Out;

    // Seek finds the first record of the walk with the key.
    int first = 0;
    // first becomes the record on the earliest walk line holding this key, i.e. the first record
    // in index order with that key.
    for (const std::string& line :
         Lines(test::ReadFileBytes(test::DataFile("ntx-dbt/expected-walk-NAME.txt"))))
        if (first == 0 && line.find(" C\"orix   ") != std::string::npos) first = std::stoi(line);
    ASSERT_NE(first, 0);
    r = Tarnis({"seek", table, "--index", dir.File("test_ntx_name.ntx"), "--tag", "TEST_NTX_NAME",
                "orix"});
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(r.Out, "found=true recno=" + std::to_string(first) + "\n");

    // Import a few records (the list --json form of three existing ones): every NTX
    // file stays whole.
    const ToolRun json = Tarnis({"list", table, "--json"});
    const std::vector<std::string> lines = Lines(json.Out);
    ASSERT_GT(lines.size(), 3u);
    test::WriteFileBytes(dir.File("new.jsonl"),
                         lines[0] + "\n" + lines[1] + "\n" + lines[2] + "\n");
    r = with({"import", table, dir.File("new.jsonl")});
    ASSERT_EQ(r.Status, 0) << r.Err;
    r = with({"check", table});
    EXPECT_EQ(r.Status, 0) << r.Out << r.Err;
    // 300 keys plus the 3 imported records gives 303.
    EXPECT_NE(r.Out.find("TEST_NTX_NAME: 303 keys"), std::string::npos) << r.Out;

    r = with({"reindex", table});
    ASSERT_EQ(r.Status, 0) << r.Err;
    // reindex prints each file with its tag: 293 plus the 3 undeleted imported records passing
    // !DELETED() gives 296.
    EXPECT_NE(r.Out.find("TEST_NTX_QTYDESC.NTX TEST_NTX_QTYDESC: 296 keys"), std::string::npos)
        << r.Out;

    r = with({"pack", table});
    ASSERT_EQ(r.Status, 0) << r.Err;
    r = with({"check", table});
    EXPECT_EQ(r.Status, 0) << r.Out << r.Err;
    // Pack removes the 7 deleted records, so 303 - 7 leaves 296 in NAME, matching QTYDESC, which
    // never held them.
    EXPECT_NE(r.Out.find("TEST_NTX_NAME: 296 keys"), std::string::npos) << r.Out;
    EXPECT_NE(r.Out.find("TEST_NTX_QTYDESC: 296 keys"), std::string::npos) << r.Out;
}

TEST_F(TarnisNtx, ADamagedFileGivesTheEnginesError) {
    std::string bytes = test::ReadFileBytes(dir.File("test_ntx_name.ntx"));
    // Only the engine's error code 2112 is checked, not the rest of its message.
    bytes[4] = 0x7F; // root far outside the file
    test::WriteFileBytes(dir.File("test_ntx_name.ntx"), bytes);
    const ToolRun r = Tarnis({"check", table, "--index", dir.File("test_ntx_name.ntx")});
    EXPECT_EQ(r.Status, 1);
    EXPECT_NE(r.Err.find("2112"), std::string::npos) << r.Err;
}

} // namespace
} // namespace tarnis
