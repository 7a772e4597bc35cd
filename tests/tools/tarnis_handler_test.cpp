// The tool's commands on the table handler: import round trip, pack, check, and a
// reindex that restores a damaged tag.
#include "engine/table/table_create.h"
#include "support/temp_dir.h"
#include "support/test_data.h"
#include "tool_runner.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

namespace tarnis {
namespace {

// Holds the exit status and the output of one run of the tool. Standard output and standard error
// go to the same file, so Out holds both streams mixed in the order they were written.
struct Result {
    int Status;
    std::string Out;
};

// Runs the tool through the shell and sends both streams into the file "out" in dir, overwriting
// it on every call. The status is -1 when the process did not end by exiting, for example when a
// signal killed it. The caller must quote any path that goes into args.
Result Tool(const std::string& args, const test::TempDir& dir) {
    const std::string command =
        "'" + std::string(TARNIS_TOOL) + "' " + args + " >'" + dir.File("out") + "' 2>&1";
    const int raw = std::system(command.c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, test::ReadFileBytes(dir.File("out"))};
}

// Wraps a path in single quotes so that the shell passes it as one word even when it contains
// spaces.
std::string Q(const std::string& s) {
    return "'" + s + "'";
}

TEST(TarnisHandler, ImportRecreatesTheRecordsAndPackKeepsTheLiveOnes) {
    test::TempDir dir;
    const std::string source = test::DataFile("cdx-fpt/test_cdx.dbf");
    const Result original = Tool("list " + Q(source) + " --json --deleted --codepage latin1", dir);
    ASSERT_EQ(original.Status, 0);
    test::WriteFileBytes(dir.File("all.jsonl"), original.Out);

    const std::string table = dir.File("COPY.DBF"), index = dir.File("COPY.CDX");
    test::CreateFixtureShapedTable(table);
    ASSERT_EQ(Tool("index " + Q(table) + " " + Q(index) + " NAME NAME", dir).Status, 0);
    // A second tag with a FOR condition, so that import and pack must keep both a filtered tag and
    // an unfiltered tag in step with the table.
    ASSERT_EQ(
        Tool("index " + Q(table) + " " + Q(index) + " CITYACT \"CITY+DTOS(BORN)\" --for ACTIVE",
             dir)
            .Status,
        0);
    const Result imported = Tool("import " + Q(table) + " --index " + Q(index) +
                                     " --codepage latin1 " + Q(dir.File("all.jsonl")),
                                 dir);
    ASSERT_EQ(imported.Status, 0) << imported.Out;
    EXPECT_EQ(Tool("list " + Q(table) + " --json --deleted --codepage latin1", dir).Out,
              original.Out);
    EXPECT_EQ(Tool("check " + Q(table) + " --index " + Q(index), dir).Status, 0);

    const Result packed = Tool("pack " + Q(table) + " --index " + Q(index), dir);
    ASSERT_EQ(packed.Status, 0) << packed.Out;
    // The fixture holds 300 records, 7 of them deleted. Pack reports counts, not record numbers.
    EXPECT_EQ(packed.Out, "7 records removed, 293 kept\n");
    const Result check = Tool("check " + Q(table) + " --index " + Q(index), dir);
    EXPECT_EQ(check.Status, 0) << check.Out;
    // The live records, in their order, with their memo texts.
    std::string live;
    // Keeps only the fixture's live lines, each one cut from its ",\"deleted\"" field onward. This
    // drops the leading record number, which pack changes.
    for (size_t start = 0, end; (end = original.Out.find('\n', start)) != std::string::npos;
         start = end + 1) {
        const std::string line = original.Out.substr(start, end - start);
        if (line.find("\"deleted\":false") != std::string::npos)
            live += line.substr(line.find(",\"deleted\"")) + "\n";
    }
    std::string after;
    // This listing has no --deleted, so every line in it is live. Each line is cut at the same
    // field as in the loop above.
    const std::string listed = Tool("list " + Q(table) + " --json --codepage latin1", dir).Out;
    for (size_t start = 0, end; (end = listed.find('\n', start)) != std::string::npos;
         start = end + 1)
        after += listed.substr(start, end - start)
                     .substr(listed.substr(start, end - start).find(",\"deleted\"")) +
                 "\n";
    EXPECT_EQ(after, live);
}

// Six records with a date; record 2 deleted. The tags NAME and BORN (DTOS(BORN), FOR
// NAME > "A") are built while every date is good; then record 5 gets a date that does
// not exist, on which a build of BORN fails.
TEST(TarnisHandler, ATagThatCannotBeBuiltStaysDefinedAndComesBackOnceTheDataIsFixed) {
    struct Case {
        const char* Command;
        int BadRecord; // the bad record's number when the build reads it
        int Keys;      // BORN's keys once the date is good again
    };
    // Pack removes the deleted record 2 before it builds, so the build meets the bad record as
    // number 4 and not 5, and BORN ends up with 5 keys instead of 6. Reindex keeps the deleted
    // record, whose name also passes NAME > 'A'.
    for (const Case c : {Case{"reindex", 5, 6}, Case{"pack", 4, 5}}) {
        SCOPED_TRACE(c.Command);
        test::TempDir dir;
        const std::string table = dir.File("T.DBF"), index = dir.File("T.CDX");
        // Each record is 17 bytes: a deletion flag, the 8 bytes of NAME, then the 8 bytes of BORN.
        CreateTableFile(table, 0x03, {{"NAME", 'C', 8}, {"BORN", 'D', 8}});
        const std::string dates[] = {"20200101", "20190612", "20211231",
                                     "20000229", "19991003", "20230704"};
        std::string records;
        // Record 2 (i == 1) gets the '*' deletion flag. A name such as "NAME1" plus three spaces
        // fills the 8 bytes of NAME.
        for (int i = 0; i < 6; ++i)
            records +=
                std::string(i == 1 ? "*" : " ") + "NAME" + std::to_string(i + 1) + "   " + dates[i];
        std::string bytes = test::ReadFileBytes(table);
        // The new table holds no records, so everything before its final end-of-file byte 0x1A is
        // the header. The records go where that byte was, and a new 0x1A follows them.
        const size_t headerLength = bytes.size() - 1;
        bytes.pop_back();
        bytes += records + "\x1A";
        test::WriteFileBytes(table, bytes);
        ASSERT_EQ(Tool("index " + Q(table) + " " + Q(index) + " NAME NAME", dir).Status, 0);
        const Result born =
            Tool("index " + Q(table) + " " + Q(index) + " BORN \"DTOS(BORN)\" --for \"NAME > 'A'\"",
                 dir);
        ASSERT_EQ(born.Status, 0) << born.Out;
        const auto setDate = [&](int record, const std::string& date) {
            std::string b = test::ReadFileBytes(table);
            // Skips the flag and NAME (1 + 8 = 9 bytes) to reach BORN. For record 5 the date
            // starts at headerLength + 4 * 17 + 9 = headerLength + 77.
            b.replace(headerLength + static_cast<size_t>(record - 1) * 17 + 9, 8, date);
            test::WriteFileBytes(table, b);
        };
        // "2023AB45" is not a date, so any build that reads record 5 fails.
        setDate(5, "2023AB45");

        const Result failed =
            Tool(std::string(c.Command) + " " + Q(table) + " --index " + Q(index), dir);
        EXPECT_EQ(failed.Status, 1) << failed.Out;
        EXPECT_NE(failed.Out.find(index), std::string::npos) << failed.Out;
        EXPECT_NE(failed.Out.find("tag BORN"), std::string::npos) << failed.Out;
        EXPECT_NE(failed.Out.find("record " + std::to_string(c.BadRecord)), std::string::npos)
            << failed.Out;
        // Both tags are still defined, with their expressions; BORN is empty.
        const Result info = Tool("info " + Q(table) + " --index " + Q(index), dir);
        // The failed build must leave the tag definitions in place, so that a later reindex can
        // rebuild BORN without an index command.
        EXPECT_NE(info.Out.find("BORN  key=DTOS(BORN)  for=NAME > 'A'"), std::string::npos)
            << info.Out;
        EXPECT_NE(info.Out.find("NAME  key=NAME"), std::string::npos) << info.Out;

        // Repairs the record at the number the failed build named. After pack, that is the old
        // record 5 at its new position 4.
        setDate(c.BadRecord, "20231231");
        const Result again = Tool("reindex " + Q(table) + " --index " + Q(index), dir);
        ASSERT_EQ(again.Status, 0) << again.Out;
        EXPECT_NE(again.Out.find("BORN: " + std::to_string(c.Keys) + " keys"), std::string::npos)
            << again.Out;
        const Result check = Tool("check " + Q(table) + " --index " + Q(index), dir);
        EXPECT_EQ(check.Status, 0) << check.Out;
    }
}

TEST(TarnisHandler, ReindexRestoresADamagedTag) {
    test::TempDir dir;
    for (const char* f : {"test_cdx.dbf", "test_cdx.fpt", "test_cdx.cdx"})
        test::CopyDataFile(std::string("cdx-fpt/") + f, dir.Path());
    const std::string table = dir.File("test_cdx.dbf"), index = dir.File("test_cdx.cdx");
    // A child link of the NAME tag pointing outside the file.
    std::string bytes = test::ReadFileBytes(index);
    // Changing this single byte makes check fail (status 1). Reindex must rebuild the tags from
    // the table, not from the damaged nodes.
    bytes[3584 + 12 + 20 + 4] = 0x7F;
    test::WriteFileBytes(index, bytes);
    EXPECT_EQ(Tool("check " + Q(table) + " --index " + Q(index), dir).Status, 1);
    const Result reindex = Tool("reindex " + Q(table) + " --index " + Q(index), dir);
    ASSERT_EQ(reindex.Status, 0) << reindex.Out;
    const Result check = Tool("check " + Q(table) + " --index " + Q(index), dir);
    EXPECT_EQ(check.Status, 0) << check.Out;
    // NAME walks as the other program's tag did.
    const Result walk =
        Tool("list " + Q(table) + " --index " + Q(index) + " --tag NAME --deleted --json", dir);
    std::string records;
    // Keeps, from each JSON line, the text between its first 9 characters and its first comma.
    // That text is the record number, so records holds one record number per line in tag order.
    for (size_t start = 0, end; (end = walk.Out.find('\n', start)) != std::string::npos;
         start = end + 1)
        records += walk.Out.substr(start + 9, walk.Out.find(',', start) - start - 9) + "\n";
    std::string expected;
    const std::string lines = test::ReadFileBytes(test::DataFile("cdx-fpt/expected-walk-NAME.txt"));
    // Lines of the expected walk that start with '#' are notes. Every other line starts with a
    // record number, which runs up to its first space.
    for (size_t start = 0, end; (end = lines.find('\n', start)) != std::string::npos;
         start = end + 1)
        if (lines[start] != '#')
            expected += lines.substr(start, lines.find(' ', start) - start) + "\n";
    EXPECT_EQ(records, expected);
}

} // namespace
} // namespace tarnis
