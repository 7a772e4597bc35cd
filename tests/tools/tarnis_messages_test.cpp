// Messages a user can act on: what is wrong with the file named, and for a damaged
// index what rebuilds it. The engine's own texts stay as they are; the tool adds a
// line of its own after them.
#include "support/temp_dir.h"
#include "support/test_data.h"
#include "tool_runner.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <unistd.h>

namespace tarnis {
namespace {

using test::Tarnis;
using test::ToolRun;

// Each test gets its own temp directory holding the cdx-fpt fixture's table, memo and index under
// the shared base name t, so damage written into one test's bytes never reaches another test.
struct Fixture {
    test::TempDir dir;
    std::string table = dir.File("t.dbf"), index = dir.File("t.cdx");
    Fixture() {
        // Each extension is read from the fixture and written fresh, e.g. cdx-fpt/test_cdx.fpt
        // becomes t.fpt.
        for (const char* ext : {"dbf", "fpt", "cdx"})
            test::WriteFileBytes(
                dir.File(std::string("t.") + ext),
                test::ReadFileBytes(test::DataFile(std::string("cdx-fpt/test_cdx.") + ext)));
    }
};

// Four paths that are not a readable table must fail with status 1 for list, info and pack alike:
// a truncated file gets the engine's header message unchanged, and a directory gets only the
// tool's own line.
TEST(TarnisMessages, TableFilesThatAreNoTables) {
    Fixture f;
    // The first 20 bytes of a valid table, too few to hold a whole header.
    test::WriteFileBytes(f.dir.File("short.dbf"), test::ReadFileBytes(f.table).substr(0, 20));
    // "aw" has no extension and "dir.dbf" has the table's extension, so the directory message
    // cannot depend on the name; "aw/" also covers a trailing slash.
    std::filesystem::create_directory(f.dir.File("aw"));
    std::filesystem::create_directory(f.dir.File("dir.dbf"));
    // Given is the path passed on the command line and Err the whole expected stderr, compared
    // exactly, so nothing else may be printed.
    const struct {
        std::string Given;
        std::string Err;
    } cases[] = {
        {f.dir.File("short.dbf"),
         "dBase DBF file header invalid - " + f.dir.File("short.dbf") + "\n"},
        {f.dir.File("aw"), "tarnis: " + f.dir.File("aw") + " is a directory, not a table file\n"},
        {f.dir.File("aw/"), "tarnis: " + f.dir.File("aw/") + " is a directory, not a table file\n"},
        {f.dir.File("dir.dbf"),
         "tarnis: " + f.dir.File("dir.dbf") + " is a directory, not a table file\n"},
    };
    // Four cases times three commands gives twelve runs, and pack makes sure a writing command
    // reports the same as the reading ones.
    for (const auto& c : cases)
        for (const char* command : {"list", "info", "pack"}) {
            const ToolRun r = Tarnis({command, c.Given});
            EXPECT_EQ(r.Status, 1) << command << ' ' << c.Given;
            EXPECT_EQ(r.Err, c.Err) << command << ' ' << c.Given;
        }
}

// A lock held elsewhere gives status 1, with the engine's "File access denied" line first and the
// tool's advice after it.
TEST(TarnisMessages, ATableAnotherProcessHoldsIsInUse) {
    Fixture f;
    // This test process holds the table as an exclusive engine open does.
    const int held = open(f.table.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    // LOCK_NB makes flock fail rather than wait, so the assertion proves the test holds the
    // exclusive lock before the tool runs.
    ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
    // A reading command and a writing command must both see the lock.
    for (const char* command : {"list", "pack"}) {
        const ToolRun r = Tarnis({command, f.table});
        EXPECT_EQ(r.Status, 1);
        EXPECT_EQ(r.Err, "File access denied - " + f.table + "\ntarnis: the table " + f.table +
                             " is in use by another process; try again when it has closed "
                             "the file\n")
            << command;
    }
    // Closing the only descriptor on this open file releases the flock lock, so the next list must
    // succeed.
    close(held);
    EXPECT_EQ(Tarnis({"list", f.table}).Status, 0) << "free again";
}

// Two kinds of damage give the same engine text but different advice: a bad link inside a tag's
// tree points to reindex, while an unreadable tag header points to deleting the file and
// rebuilding its tags with index.
TEST(TarnisMessages, ADamagedIndexIsNamedWithWhatRebuildsIt) {
    Fixture f;
    // A child link of the NAME tag pointing outside the file.
    std::string bytes = test::ReadFileBytes(f.index);
    // One byte of the copy is overwritten, and the fixture itself is left as it is.
    bytes[3584 + 12 + 20 + 4] = 0x7F;
    test::WriteFileBytes(f.index, bytes);
    const ToolRun r = Tarnis({"list", f.table, "--index", f.index, "--tag", "NAME"});
    EXPECT_EQ(r.Status, 1);
    // The advice names both paths so it can be run as written, and the two runs below do exactly
    // that.
    const std::string advice = "tarnis: the index file " + f.index +
                               " is damaged; `tarnis reindex " + f.table + " --index " + f.index +
                               "` rebuilds it\n";
    // The engine's lines come first and unchanged, and the tool's advice is the last line.
    EXPECT_EQ(r.Err, "Tarnis Error 2112.\n " + f.index + ">-7\n" + advice);
    // What it says works.
    EXPECT_EQ(Tarnis({"reindex", f.table, "--index", f.index}).Status, 0);
    EXPECT_EQ(Tarnis({"list", f.table, "--index", f.index, "--tag", "NAME"}).Status, 0);

    // A tag header that cannot be read: the file does not open, so it is built again.
    bytes = test::ReadFileBytes(f.index);
    bytes[1536] = 0x11; // the first tag's root position, no longer a node
    test::WriteFileBytes(f.index, bytes);
    // check is used because, with the header unreadable, even opening the index fails.
    const ToolRun header = Tarnis({"check", f.table, "--index", f.index});
    EXPECT_EQ(header.Status, 1);
    EXPECT_EQ(header.Err, "Tarnis Error 2112.\n " + f.index +
                              ">-7\ntarnis: the tag headers of "
                              "the index file " +
                              f.index +
                              " cannot be read; delete it and build its tags again with "
                              "`tarnis index`\n");
}

// Changing a function name inside one tag's stored expression leaves the file readable but that
// tag uncompilable: the other tag still works, check fails while naming the bad tag, and an import
// is refused before the table changes.
TEST(TarnisMessages, ATagExpressionTheEngineCannotCompileNamesFileAndTag) {
    Fixture f;
    const std::string index = f.dir.File("x.cdx");
    // Two index runs on the same path leave both tags in one file, as check later reports D and N.
    ASSERT_EQ(Tarnis({"index", f.table, index, "D", "DTOS(BORN)"}).Status, 0);
    ASSERT_EQ(Tarnis({"index", f.table, index, "N", "NAME"}).Status, 0);
    std::string bytes = test::ReadFileBytes(index);
    // The key expression is stored as text in the file, so it can be found as a plain byte string.
    const size_t at = bytes.find("DTOS(BORN)");
    ASSERT_NE(at, std::string::npos);
    // Four bytes are replaced by four, turning "DTOS(BORN)" into "XTOS(BORN)", so nothing else in
    // the file moves.
    bytes.replace(at, 4, "XTOS");
    test::WriteFileBytes(index, bytes);
    const std::string error = "There is no function for XTOS\ntarnis: in the key or FOR "
                              "expression of tag D of the index file " +
                              index + "\n";
    // Reading, the tag cannot be used, and says so ...
    const ToolRun r = Tarnis({"list", f.table, "--index", index, "--tag", "D"});
    EXPECT_EQ(r.Status, 1);
    EXPECT_EQ(r.Err, error);
    // The tag is given as "d", and the error still names tag D, so the tag name is matched without
    // regard to case.
    EXPECT_EQ(Tarnis({"seek", f.table, "--index", index, "--tag", "d", "x"}).Err, error);
    // ... while the file's other tags can.
    const ToolRun other = Tarnis(
        {"seek", f.table, "--index", index, "--tag", "N", "Ro\u00fcquasi", "--codepage", "latin1"});
    EXPECT_EQ(other.Status, 0) << other.Err;
    EXPECT_EQ(other.Out, "found=true recno=299\n");
    const ToolRun check = Tarnis({"check", f.table, "--index", index});
    // check exits 1 because of D, but it still reports the other tag.
    EXPECT_EQ(check.Status, 1);
    EXPECT_NE(check.Out.find("D: cannot be checked, its key or FOR expression cannot be "
                             "compiled: There is no function for XTOS\n"),
              std::string::npos)
        << check.Out;
    // The undamaged tag N is still checked in full, with one key for each of the 300 records.
    EXPECT_NE(check.Out.find("N: 300 keys"), std::string::npos) << check.Out;
    // Writing, the tag could not be kept current: nothing is written.
    const std::string before = test::ReadFileBytes(f.table);
    test::WriteFileBytes(f.dir.File("in.jsonl"), "{\"NAME\":\"x\"}\n");
    const ToolRun import = Tarnis({"import", f.table, "--index", index, f.dir.File("in.jsonl")});
    EXPECT_EQ(import.Status, 1);
    EXPECT_EQ(import.Err, error);
    EXPECT_EQ(test::ReadFileBytes(f.table), before);
}

// A blank expression is a usage error with status 2, and UTF-8 in an expression is converted to
// the table's code page, the same way list's filter is.
TEST(TarnisMessages, EvalSaysWhatIsWrongAndReadsUtf8) {
    Fixture f;
    const ToolRun empty = Tarnis({"eval", f.table, " "});
    EXPECT_EQ(empty.Status, 2);
    // rfind(..., 0) == 0 checks only that stderr begins with this message, so more text may follow
    // it.
    EXPECT_EQ(empty.Err.rfind("tarnis: EXPR is empty\n", 0), 0u) << empty.Err;
    // The expression is encoded to the table's code page like list's filter.
    const ToolRun accent =
        Tarnis({"eval", f.table, "'\u00e9'+LEFT(NAME,2)", "--codepage", "latin1"});
    ASSERT_EQ(accent.Status, 0) << accent.Err;
    // Each line is the record number, a tab and the value: record 1's NAME begins "Pi", so
    // 'é'+LEFT(NAME,2) gives "éPi", shown back in UTF-8.
    EXPECT_EQ(test::Lines(accent.Out).front(), "1\t\u00e9Pi");
    const ToolRun filtered = Tarnis({"list", f.table, "--filter", "LEFT(NAME,8)='Ro\u00fcquasi'",
                                     "--codepage", "latin1", "--json"});
    const ToolRun evaluated =
        Tarnis({"eval", f.table, "LEFT(NAME,8)='Ro\u00fcquasi'", "--codepage", "latin1"});
    EXPECT_NE(filtered.Out.find("\"recno\":299"), std::string::npos) << filtered.Out;
    EXPECT_NE(evaluated.Out.find("299\t.T."), std::string::npos);
}

// A new file keeps the case of its given name, and "Mixed" with no extension gains ".CDX"; an
// existing file is found under a name in any case, and a second index run on it adds a tag instead
// of making a new file.
TEST(TarnisMessages, NewIndexFilesKeepTheNameTheyWereGiven) {
    Fixture f;
    ASSERT_EQ(Tarnis({"index", f.table, f.dir.File("new.cdx"), "N", "NAME"}).Status, 0);
    ASSERT_EQ(Tarnis({"index", f.table, f.dir.File("Mixed"), "N", "NAME"}).Status, 0);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(f.dir.Path()))
        names.push_back(entry.path().filename().string());
    // directory_iterator gives no set order, so the names are sorted before comparing.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Mixed.CDX", "new.cdx", "t.cdx", "t.dbf", "t.fpt"}));
    // An existing one is found whatever the case it is named in.
    EXPECT_EQ(Tarnis({"seek", f.table, "--index", f.dir.File("NEW.CDX"), "--tag", "N", "x"}).Status,
              0);
    // "NEW.cdx" names the existing new.cdx, so no new file appears and new.cdx ends up with tags N
    // and A.
    ASSERT_EQ(Tarnis({"index", f.table, f.dir.File("NEW.cdx"), "A", "AMOUNT"}).Status, 0);
    EXPECT_FALSE(std::filesystem::exists(f.dir.File("NEW.cdx")));
    // "tags        2", spacing included, is how info prints the tag count.
    EXPECT_NE(Tarnis({"info", f.table, "--index", f.dir.File("new.cdx")}).Out.find("tags        2"),
              std::string::npos);
}

// check must report a key whose record number is past the table's end, and no part of its output
// may say ok.
TEST(TarnisMessages, CheckReportsKeysPastTheLastRecord) {
    Fixture f;
    // The table cut to 12 records; the index still has keys for 300.
    std::filesystem::resize_file(f.table, 258 + 12 * 72);
    const ToolRun check = Tarnis({"check", f.table, "--index", f.index});
    EXPECT_EQ(check.Status, 1);
    EXPECT_NE(check.Out.find("tag NAME: record 13 is held but the table has 12 records"),
              std::string::npos)
        << check.Out;
    EXPECT_EQ(check.Out.find(", ok"), std::string::npos) << check.Out;
}

} // namespace
} // namespace tarnis
