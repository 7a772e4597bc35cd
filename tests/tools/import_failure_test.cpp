// An import that cannot write a record's memo, or the record itself, adds nothing of
// that record: a missing or read-only memo file stops it before the first record, and
// a full disk (the file-size limit of the process) leaves the table, its memo file and
// its index as a whole, checkable table holding only the records before the failure.
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/test_data.h"
#include "tool_runner.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnis {
namespace {

using test::Quote;
using test::Tarnis;

// A FoxPro table of the 293 live records from the fixture with an index on NAME; the first
// two import lines have no memo text, the third has one.
class ImportFailureTest : public ::testing::Test {
protected:
    test::TempDir dir;
    std::string table = dir.File("T.DBF"), memo = dir.File("T.FPT"), index = dir.File("T.CDX");
    std::string input = dir.File("in.jsonl");

    void SetUp() override {
        const test::ToolRun all = Tarnis(
            {"list", test::DataFile("cdx-fpt/test_cdx.dbf"), "--json", "--codepage", "latin1"});
        ASSERT_EQ(all.Status, 0) << all.Err;
        test::CreateFixtureShapedTable(table);
        ASSERT_EQ(Tarnis({"index", table, index, "NAME", "NAME"}).Status, 0);
        test::WriteFileBytes(dir.File("all.jsonl"), all.Out);
        const test::ToolRun first = Tarnis(
            {"import", table, "--index", index, "--codepage", "latin1", dir.File("all.jsonl")});
        ASSERT_EQ(first.Status, 0) << first.Err;
        test::WriteFileBytes(input, "{\"NAME\":\"PLAIN ONE\",\"QTY\":1}\n"
                                    "{\"NAME\":\"PLAIN TWO\",\"QTY\":2}\n"
                                    "{\"NAME\":\"WITH MEMO\",\"NOTES\":\"" +
                                        std::string(400, 'm') + "\"}\n");
    }

    test::ToolRun Import() { return Tarnis({"import", table, "--index", index, input}); }

    // The table holds `records` records, its index checks, and the file is exactly
    // the header, the records and the end-of-file byte.
    void ExpectWholeTable(int records) {
        const test::ToolRun info = Tarnis({"info", table});
        EXPECT_NE(info.Out.find("records     " + std::to_string(records) + "\n"), std::string::npos)
            << info.Out;
        const test::ToolRun check = Tarnis({"check", table, "--index", index});
        EXPECT_EQ(check.Status, 0) << check.Out << check.Err;
        const std::string bytes = test::ReadFileBytes(table);
        const size_t headerLength =
            static_cast<uint8_t>(bytes[8]) + 256 * static_cast<uint8_t>(bytes[9]);
        EXPECT_EQ(bytes.size(), headerLength + static_cast<size_t>(records) * 72 + 1);
        EXPECT_EQ(bytes.back(), '\x1A');
        const uint32_t stored = static_cast<uint8_t>(bytes[4]) |
                                static_cast<uint8_t>(bytes[5]) << 8 |
                                static_cast<uint8_t>(bytes[6]) << 16;
        EXPECT_EQ(stored, static_cast<uint32_t>(records));
    }
};

TEST_F(ImportFailureTest, MissingMemoFileStopsBeforeTheFirstRecord) {
    std::filesystem::remove(memo);
    const std::string before = test::ReadFileBytes(table);
    const test::ToolRun run = Import();
    EXPECT_EQ(run.Status, 1);
    EXPECT_NE(run.Err.find("File not found - " + memo), std::string::npos) << run.Err;
    EXPECT_EQ(test::ReadFileBytes(table), before);
}

// chmod stops no write of the super-user: the tool then runs as user "nobody".
TEST_F(ImportFailureTest, ReadOnlyMemoFileStopsBeforeTheFirstRecord) {
    ASSERT_EQ(chmod(dir.Path().c_str(), 0777), 0);
    for (const std::string& f : {table, index})
        ASSERT_EQ(chmod(f.c_str(), 0666), 0);
    ASSERT_EQ(chmod(memo.c_str(), 0444), 0);
    const std::string before = test::ReadFileBytes(table);
    const std::string answer = test::InChildProcess([&] {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            return std::string("cannot leave the super-user");
        // A checkout inside a private home directory hides the tool from "nobody".
        if (access(TARNIS_TOOL, X_OK) != 0) return std::string("tool out of reach");
        const test::ToolRun run = Import();
        return std::to_string(run.Status) + " " + run.Err;
    });
    if (answer == "tool out of reach") GTEST_SKIP() << "user nobody cannot run " << TARNIS_TOOL;
    EXPECT_EQ(answer.substr(0, 2), "1 ");
    EXPECT_NE(answer.find("File access denied - " + memo), std::string::npos) << answer;
    EXPECT_EQ(test::ReadFileBytes(table), before);
    ExpectWholeTable(293);
}

// The memo of the third line finds no room: the two lines before it go in, the third
// does not.
TEST_F(ImportFailureTest, MemoWithoutRoomLeavesOutItsRecord) {
    const size_t memoSize = std::filesystem::file_size(memo);
    ASSERT_LT(std::filesystem::file_size(table) + 1000, memoSize);
    ASSERT_LT(std::filesystem::file_size(index) + 1000, memoSize);
    const std::string answer = test::WithFileSizeLimit(memoSize + 100, [&] {
        const test::ToolRun run = Import();
        return std::to_string(run.Status) + " " + run.Err;
    });
    if (answer == "tool out of reach") GTEST_SKIP() << "user nobody cannot run " << TARNIS_TOOL;
    EXPECT_EQ(answer.substr(0, 2), "1 ");
    EXPECT_NE(answer.find("Disk write error - " + memo), std::string::npos) << answer;
    ExpectWholeTable(295);
}

// The table file finds room for the first line's record only.
TEST_F(ImportFailureTest, RecordWithoutRoomIsNotCounted) {
    const size_t tableSize = std::filesystem::file_size(table);
    ASSERT_LT(std::filesystem::file_size(index), tableSize);
    const std::string answer = test::WithFileSizeLimit(tableSize + 72 + 30, [&] {
        const test::ToolRun run = Import();
        return std::to_string(run.Status) + " " + run.Err;
    });
    if (answer == "tool out of reach") GTEST_SKIP() << "user nobody cannot run " << TARNIS_TOOL;
    EXPECT_EQ(answer.substr(0, 2), "1 ");
    EXPECT_NE(answer.find("Disk write error - " + table), std::string::npos) << answer;
    ExpectWholeTable(294);
}

} // namespace
} // namespace tarnis
