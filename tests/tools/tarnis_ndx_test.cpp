// The tarnis tool with NDX files: index builds one (with --unique), and info, list,
// seek, check, import, pack and reindex work with the fixtures' files and with the
// files it built.
#include "support/temp_dir.h"
#include "support/test_data.h"
#include "tool_runner.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/wait.h>

namespace tarnis {
namespace {

using test::Lines;
using test::Tarnis;
using test::ToolRun;

// These are the fixture's NDX files; each is opened as NAME.NDX with a tag of the same name, e.g.
// QTYU.NDX with tag QTYU.
const char* const FixtureFiles[] = {"NAME",    "AMOUNT", "BORNCHR", "BORN",  "CITYBORN", "UNAME",
                                    "QTYNAME", "QTYU",   "NAMEU",   "ENAME", "EAMOUNT"};

// The records of an expected walk of ndx-big, in order; deleted ones only With.
std::vector<int> WalkRecords(const std::string& tag, bool withDeleted) {
    // Blank lines and lines starting with '#' are skipped; every other line begins with the record
    // number and a space, and "* " right after that space marks a deleted record, which is kept
    // only when withDeleted is set.
    std::vector<int> records;
    for (const std::string& line :
         Lines(test::ReadFileBytes(test::DataFile("ndx-big/expected-walk-" + tag + ".txt")))) {
        if (line.empty() || line[0] == '#') continue;
        const size_t space = line.find(' ');
        // Compares the two characters after the first space, so a line like "17 * ..." is dropped
        // when withDeleted is false.
        if (!withDeleted && line.compare(space + 1, 2, "* ") == 0) continue;
        records.push_back(std::stoi(line.substr(0, space)));
    }
    return records;
}

// Takes the record number from after the first ':' of each --json line, relying on it being the
// first value; stoi stops at the comma that follows, so {"recno":14,...} gives 14.
std::vector<int> ListedRecords(const ToolRun& r) {
    std::vector<int> records;
    for (const std::string& line : Lines(r.Out))
        records.push_back(std::stoi(line.substr(line.find(':') + 1)));
    return records;
}

// Each test works on its own copy of the whole ndx-big directory, with the table named
// TEST_NDX.DBF.
class TarnisNdx : public ::testing::Test {
protected:
    test::TempDir dir;
    std::string table = dir.File("TEST_NDX.DBF");

    void SetUp() override {
        for (const auto& entry : std::filesystem::directory_iterator(test::DataFile("ndx-big"))) {
            const auto target = std::filesystem::path(dir.Path()) / entry.path().filename();
            std::filesystem::copy_file(entry.path(), target);
            // Owner write is added so that writing commands can change the copies even if the data
            // files are read-only.
            std::filesystem::permissions(target, std::filesystem::perms::owner_write,
                                         std::filesystem::perm_options::add);
        }
    }

    // list --json prints one line per record in the order of the given tag, and --deleted adds the
    // deleted records.
    ToolRun List(const std::string& file, const std::string& tag, bool withDeleted) {
        std::vector<std::string> args = {"list",  table, "--index", dir.File(file),
                                         "--tag", tag,   "--json"};
        if (withDeleted) args.push_back("--deleted");
        return Tarnis(args);
    }
};

TEST_F(TarnisNdx, EveryCommandReadsTheFixturesFiles) {
    std::vector<std::string> info = {"info", table};
    std::vector<std::string> check = {"check", table};
    // For each fixture file, list with and without deleted records must match the expected walk,
    // and the same file is queued for one info run and one check run that cover all 11 files
    // together.
    for (const char* name : FixtureFiles) {
        SCOPED_TRACE(name);
        for (const bool withDeleted : {true, false}) {
            const ToolRun r = List(std::string(name) + ".NDX", name, withDeleted);
            ASSERT_EQ(r.Status, 0) << r.Err;
            EXPECT_EQ(ListedRecords(r), WalkRecords(name, withDeleted));
        }
        for (auto* args : {&info, &check}) {
            args->push_back("--index");
            // ".ndx" here is lower case while list used ".NDX", so the file must be found whatever
            // the case of its name.
            args->push_back(dir.File(std::string(name) + ".ndx"));
        }
    }
    const ToolRun shown = Tarnis(info);
    ASSERT_EQ(shown.Status, 0) << shown.Err;
    // The whole info line for one tag is matched, spacing included, so any change in layout or in
    // a value fails the find.
    EXPECT_NE(shown.Out.find("  BORNCHR  key=BORN  for=  type=C  order=ascending  unique=no  "
                             "keys=300"),
              std::string::npos)
        << shown.Out;
    // QTYU is unique: 287 keys against the 300 keys of a non-unique tag means 13 records share a
    // QTY value with another record and are left out.
    EXPECT_NE(shown.Out.find("  QTYU  key=QTY  for=  type=N  order=ascending  unique=yes  "
                             "keys=287"),
              std::string::npos)
        << shown.Out;
    const ToolRun checked = Tarnis(check);
    EXPECT_EQ(checked.Status, 0) << checked.Out << checked.Err;
    const ToolRun seek =
        Tarnis({"seek", table, "--index", dir.File("BORN.NDX"), "--tag", "BORN", "20000229"});
    ASSERT_EQ(seek.Status, 0) << seek.Err;
    EXPECT_EQ(seek.Out, "found=true recno=14\n");
}

TEST_F(TarnisNdx, IndexBuildsAnNdxThatEveryCommandKeepsAndUses) {
    const ToolRun built = Tarnis({"index", table, dir.File("OWN.NDX"), "OWN", "UPPER(NAME)"});
    ASSERT_EQ(built.Status, 0) << built.Err;
    // Every record gets one key, 300 in all, while the unique index on NAME keeps only 265
    // distinct names.
    EXPECT_EQ(built.Out, "OWN: 300 keys\n");
    const ToolRun unique =
        Tarnis({"index", table, dir.File("OWNU.NDX"), "OWNU", "NAME", "--unique"});
    ASSERT_EQ(unique.Status, 0) << unique.Err;
    EXPECT_EQ(unique.Out, "OWNU: 265 keys\n");
    // The tool's own files must walk in the same record order as the fixture's UNAME and NAMEU
    // files, deleted records included.
    EXPECT_EQ(ListedRecords(List("OWN.NDX", "OWN", true)), WalkRecords("UNAME", true));
    EXPECT_EQ(ListedRecords(List("OWNU.NDX", "OWNU", true)), WalkRecords("NAMEU", true));
    const ToolRun seek = Tarnis(
        {"seek", table, "--index", dir.File("OWN.NDX"), "--tag", "OWN", "SAME NA", "--soft"});
    // Only the start of the output is compared, so the record a soft seek lands on is not fixed
    // here.
    EXPECT_EQ(seek.Out.substr(0, 11), "found=true ") << seek.Out << seek.Err;

    // Import keeps both files current; check finds them whole.
    {
        std::ofstream lines(dir.File("new.jsonl"));
        // The second record sets only NAME and QTY, and the import leaves the other fields to
        // their defaults.
        lines << R"({"NAME":"Aaron","CITY":"Bern","AMOUNT":1,"QTY":2})"
              << "\n"
              << R"({"NAME":"same name","QTY":3})"
              << "\n";
    }
    const ToolRun imported = Tarnis({"import", table, "--index", dir.File("OWN.NDX"), "--index",
                                     dir.File("NAME.NDX"), dir.File("new.jsonl")});
    ASSERT_EQ(imported.Status, 0) << imported.Err;
    const ToolRun checked =
        Tarnis({"check", table, "--index", dir.File("OWN.NDX"), "--index", dir.File("NAME.NDX")});
    EXPECT_EQ(checked.Status, 0) << checked.Out << checked.Err;
    const ToolRun found =
        Tarnis({"seek", table, "--index", dir.File("OWN.NDX"), "--tag", "OWN", "AARON"});
    // The table held 300 records, so the first imported one is 301, and OWN holds UPPER(NAME), so
    // "AARON" finds it.
    EXPECT_EQ(found.Out, "found=true recno=301\n");

    // Pack removes the 11 deleted records and rebuilds the files; reindex rebuilds.
    const ToolRun packed =
        Tarnis({"pack", table, "--index", dir.File("OWN.NDX"), "--index", dir.File("NAME.NDX")});
    ASSERT_EQ(packed.Status, 0) << packed.Err;
    // 300 records plus 2 imported, less 11 deleted, leaves 291 in the rebuilt NAME file.
    EXPECT_EQ(ListedRecords(List("NAME.NDX", "NAME", true)).size(), 291u);
    const ToolRun reindexed = Tarnis({"reindex", table, "--index", dir.File("OWN.NDX")});
    ASSERT_EQ(reindexed.Status, 0) << reindexed.Err;
    // Rebuilding OWN alone after the pack gives the same 291 keys.
    EXPECT_NE(reindexed.Out.find("OWN: 291 keys"), std::string::npos) << reindexed.Out;
    const ToolRun after =
        Tarnis({"check", table, "--index", dir.File("OWN.NDX"), "--index", dir.File("NAME.NDX")});
    EXPECT_EQ(after.Status, 0) << after.Out << after.Err;
}

// Status 1 is used for a request the file format refuses or for an engine error, and status 2 for
// the usage error of deltag on an NDX.
TEST_F(TarnisNdx, RequestsAnNdxCannotHoldAreRefused) {
    const ToolRun filtered =
        Tarnis({"index", table, dir.File("F.NDX"), "F", "NAME", "--for", "QTY > 0"});
    EXPECT_EQ(filtered.Status, 1);
    EXPECT_NE(filtered.Err.find("no FOR condition"), std::string::npos) << filtered.Err;
    const ToolRun deleted = Tarnis({"deltag", table, dir.File("NAME.NDX"), "NAME"});
    EXPECT_EQ(deleted.Status, 2);
    // A missing file is the engine's "File not found", not a usage error.
    const ToolRun missing = Tarnis({"reindex", table, "--index", dir.File("NONE.NDX")});
    EXPECT_EQ(missing.Status, 1);
    EXPECT_NE(missing.Err.find("File not found"), std::string::npos) << missing.Err;
    // A damaged file: the engine's error, exit status 1.
    std::string bytes = test::ReadFileBytes(dir.File("NAME.NDX"));
    // Two header bytes are zeroed, and the test checks only the status and that the error names
    // the file, not its wording.
    bytes[12] = 0;
    bytes[13] = 0;
    test::WriteFileBytes(dir.File("NAME.NDX"), bytes);
    const ToolRun damaged = Tarnis({"check", table, "--index", dir.File("NAME.NDX")});
    EXPECT_EQ(damaged.Status, 1);
    EXPECT_NE(damaged.Err.find("NAME.NDX"), std::string::npos) << damaged.Err;
}

// Two processes append to one table and its NDX files at the same time: the trees
// grow new roots while the other process works, and every key gets in once.
TEST(TarnisNdxShared, TwoProcessesAppendingKeepSharedFilesWhole) {
    // Each process imports 3000 records, enough for both trees to outgrow their roots while the
    // other process is still writing.
    constexpr int PerProcess = 3000;
    test::TempDir dir;
    const std::string table = dir.File("S.DBF");
    // The memo file is copied as S.DBT so it shares the table's new base name.
    std::filesystem::copy_file(test::DataFile("ndx-dbt3/XB.DBF"), table);
    std::filesystem::copy_file(test::DataFile("ndx-dbt3/XB.DBT"), dir.File("S.DBT"));
    std::filesystem::permissions(table, std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
    std::filesystem::permissions(dir.File("S.DBT"), std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
    // Both NDX files are built before the run and given to every import.
    ASSERT_EQ(Tarnis({"index", table, dir.File("N.NDX"), "N", "NAME"}).Status, 0);
    ASSERT_EQ(Tarnis({"index", table, dir.File("A.NDX"), "A", "AMOUNT"}).Status, 0);
    for (const char* name : {"a", "b"}) {
        std::ofstream out(dir.File(std::string(name) + ".jsonl"));
        for (int i = 1; i <= PerProcess; ++i)
            out << "{\"NAME\":\"" << name << i << "\",\"AMOUNT\":" << (i * 37) % 1000 << "}\n";
    }
    // The shell command sends stderr to name.err and writes the exit status to name.status,
    // because the two imports run in the background and system reports only the shell's own
    // status.
    const auto import = [&](const std::string& name) {
        return test::Quote(TARNIS_TOOL) + " import " + test::Quote(table) + " --index " +
               test::Quote(dir.File("N.NDX")) + " --index " + test::Quote(dir.File("A.NDX")) +
               " --shared " + test::Quote(dir.File(name + ".jsonl")) + " 2>" +
               test::Quote(dir.File(name + ".err")) + "; echo $? > " +
               test::Quote(dir.File(name + ".status"));
    };
    // Both subshells start at once, and wait returns only after both have ended.
    const int raw = std::system(("(" + import("a") + ") & (" + import("b") + ") & wait").c_str());
    // A clean exit here means only that the shell itself finished; each import's own result is
    // read from its .status file below.
    ASSERT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0);
    for (const char* name : {"a", "b"})
        EXPECT_EQ(test::ReadFileBytes(dir.File(std::string(name) + ".status")), "0\n")
            << test::ReadFileBytes(dir.File(std::string(name) + ".err"));
    const ToolRun checked =
        Tarnis({"check", table, "--index", dir.File("N.NDX"), "--index", dir.File("A.NDX")});
    EXPECT_EQ(checked.Status, 0) << checked.Out << checked.Err;
    const ToolRun listed =
        Tarnis({"list", table, "--index", dir.File("N.NDX"), "--tag", "N", "--json", "--deleted"});
    // 2 × 3000 imported records plus the 5 the table held before gives 6005 lines, so every record
    // has exactly one key in N.
    EXPECT_EQ(Lines(listed.Out).size(), static_cast<size_t>(2 * PerProcess + 5));
}

} // namespace
} // namespace tarnis
