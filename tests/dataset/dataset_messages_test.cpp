// Every failure of the table dataset: its exact message, and the state it leaves.
#include "dataset_fixture.h"

#include "dataset/tarnis_data_set.h"
#include "engine/base/errors.h"
#include "engine/handler/table_handler.h"
#include "engine/table/table_create.h"
#include "platform/code_page.h"
#include "platform/db/database_error.h"
#include "support/test_data.h"

#include <gtest/gtest.h>

#include <functional>
#include <sys/wait.h>
#include <unistd.h>

namespace tarnis::test {
namespace {

// The message of what Action raises; empty when it raises nothing.
std::string MessageOf(const std::function<void()>& Action) {
    // Any std::exception counts, so engine and database errors are both compared by their text
    // alone.
    try {
        Action();
    } catch (const std::exception& error) {
        return error.what();
    }
    return {};
}

// The directory part of a full name as the dataset builds it: DatabaseName is kept
// in upper case.
std::string Upper(const std::string& Directory) {
    // Matches the directory part of file names in the messages, which the dataset builds from its
    // upper-cased DatabaseName plus a separator.
    return AnsiUpperCase(Directory) + "/";
}

// Opens the exposed fetch of the dataset, to ask for the current record while the
// next fetch is still to start at the first one.
class TFetchProbe : public TTarnisDataSet {
public:
    // InternalFirst leaves the next fetch to start at the first record, so asking for the current
    // one is out of range. With DoCheck it raises; without DoCheck it returns grError.
    TGetResult FetchCurrentAfterFirst(bool DoCheck) {
        InternalFirst();
        // GetRecord writes into a buffer of the dataset's own record size.
        std::vector<uint8_t> buffer(static_cast<size_t>(RecordBufferSize()));
        return GetRecord(buffer.data(), TGetMode::gmCurrent, DoCheck);
    }
};

TEST(DataSetMessages, OpeningFailuresLeaveTheDataSetClosed) {
    TRaderaCopy copy;
    test::WriteFileBytes(copy.Dir() + "/JUNK.CDX", std::string(1024, 'x'));
    const std::string dir = Upper(copy.Dir());
    struct Case {
        const char* what;
        std::function<void(TTarnisDataSet&)> setup;
        std::string message;
    };
    const Case cases[] = {
        {"no table name", [](TTarnisDataSet&) {}, "Table name missing"},
        {"no such table", [](TTarnisDataSet& d) { d.SetTableName("NOPE"); },
         "Cannot find file " + dir + "NOPE.DBF"},
        {"no such tag",
         [](TTarnisDataSet& d) {
             d.SetTableName("RADERA");
             d.SetIndexFiles({"RADERA.CDX"});
             d.SetIndexName("NOPE");
         },
         "Cannot find index tag NOPE"},
    };
    // Each case uses a fresh dataset. After the failed Open it must be inactive and hold no table.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TTarnisDataSet d;
        d.SetDatabaseName(copy.Dir());
        c.setup(d);
        EXPECT_EQ(MessageOf([&] { d.Open(); }), c.message);
        EXPECT_FALSE(d.Active());
        EXPECT_EQ(d.Table(), nullptr);
    }
}

TEST(DataSetMessages, IndexFilesAreCheckedWhenTheListChanges) {
    TRaderaCopy copy;
    test::WriteFileBytes(copy.Dir() + "/JUNK.CDX", std::string(1024, 'x'));
    const std::string dir = Upper(copy.Dir());
    TTarnisDataSet d;
    d.SetDatabaseName(copy.Dir());
    d.SetTableName("RADERA");
    // The list is checked as soon as it is set, even on a closed dataset. The refused list stays,
    // so Open then fails with the same message.
    EXPECT_EQ(MessageOf([&] { d.SetIndexFiles({"MISSING.CDX"}); }),
              "Cannot find file " + dir + "MISSING.CDX");
    EXPECT_EQ(MessageOf([&] { d.Open(); }), "Cannot find file " + dir + "MISSING.CDX");
    EXPECT_FALSE(d.Active());
    // A file of 1024 'x' bytes exists but is no index, which gives "Error getting" rather than
    // "Cannot find file".
    EXPECT_EQ(MessageOf([&] { d.SetIndexFiles({"JUNK.CDX"}); }),
              "Error getting " + dir + "JUNK.CDX");
    EXPECT_EQ(MessageOf([&] { d.SetIndexFiles({"RADERA"}); }),
              "Cannot find file " + dir + "RADERA.NDX")
        << "a name without extension is an NDX file";

    d.SetIndexFiles({"RADERA.CDX"});
    d.SetIndexName("TITLE");
    d.Open();
    d.MoveBy(4);
    const int32_t current = d.RecNo();
    // Adding a file already in the list is refused and leaves the dataset open.
    EXPECT_EQ(MessageOf([&] { d.AddIndexFile("RADERA.CDX"); }),
              "Index file " + dir + "RADERA.CDX already open");
    EXPECT_TRUE(d.Active());
    // Clearing the index files drops the tag but keeps the current record; choosing another tag
    // keeps it too.
    d.ClearIndexFiles();
    EXPECT_EQ(d.IndexName(), "") << "no index files, no tag";
    EXPECT_EQ(d.RecNo(), current);
    d.SetIndexFiles({"RADERA.CDX"});
    d.SetIndexName("CATEGORY");
    EXPECT_EQ(d.RecNo(), current);
    EXPECT_EQ(MessageOf([&] { d.SetIndexName("NOPE"); }), "Cannot find index tag NOPE");
    EXPECT_EQ(d.IndexName(), "NOPE") << "the name is kept";
}

TEST(DataSetMessages, OpenAndClosedDataSetsRefuseWhatNeedsTheOther) {
    TRaderaCopy copy;
    TTarnisDataSet d;
    d.SetDatabaseName(copy.Dir());
    d.SetTableName("RADERA");
    const char* closed = "Cannot perform this operation on a closed dataset";
    // A closed dataset refuses the record count and number. An open one refuses changes to the
    // table and database names, which read back as stored: extension added, directory upper-cased.
    EXPECT_EQ(MessageOf([&] { d.RecordCount(); }), closed);
    EXPECT_EQ(MessageOf([&] { d.RecNo(); }), closed);
    d.Open();
    const char* open = "Cannot perform this operation on an open dataset";
    EXPECT_EQ(MessageOf([&] { d.SetTableName("OTHER"); }), open);
    EXPECT_EQ(MessageOf([&] { d.SetDatabaseName("/elsewhere"); }), open);
    EXPECT_TRUE(d.Active());
    EXPECT_EQ(d.TableName(), "RADERA.DBF");
    EXPECT_EQ(d.DatabaseName(), AnsiUpperCase(copy.Dir()));
}

TEST(DataSetMessages, RecordsAndBookmarksOutOfReach) {
    TRaderaCopy copy;
    TFetchProbe d;
    d.SetDatabaseName(copy.Dir());
    d.SetTableName("RADERA");
    d.Open();
    d.MoveBy(2);
    const int32_t current = d.RecNo();
    // A bookmark that is not a number and one past the table's records are both refused, and the
    // current record does not move.
    EXPECT_EQ(MessageOf([&] { d.GotoBookmark("       abc"); }),
              "Bookmark is invalid for table RADERA.DBF");
    EXPECT_EQ(MessageOf([&] { d.GotoBookmark("      9999"); }),
              "Bookmark is invalid for table RADERA.DBF");
    EXPECT_EQ(d.RecNo(), current);
    EXPECT_EQ(MessageOf([&] { d.FetchCurrentAfterFirst(true); }),
              "Record request beyond range of table");
    EXPECT_EQ(d.FetchCurrentAfterFirst(false), TGetResult::grError);
    // Writing a field in browse state is refused without changing the state.
    EXPECT_EQ(MessageOf([&] { d.FieldByName("TITLE").SetAsString("x"); }),
              "Dataset not in edit or insert mode");
    EXPECT_EQ(d.State(), TDataSetState::dsBrowse);
}

TEST(DataSetMessages, AReadOnlyTableRefusesDeleteAndRecall) {
    TRaderaCopy copy;
    const std::string before = copy.Snapshot();
    TTarnisDataSet d;
    d.SetDatabaseName(copy.Dir());
    d.SetTableName("RADERA");
    // Opened read-only, so the snapshots taken before and after show whether any file was written.
    d.SetReadOnly(true);
    d.Open();
    EXPECT_FALSE(d.CanModify());
    EXPECT_EQ(MessageOf([&] { d.Delete(); }), "Cannot delete the record");
    EXPECT_EQ(MessageOf([&] { d.Recall(); }), "Cannot recall the record");
    EXPECT_EQ(MessageOf([&] { d.Edit(); }), "Cannot modify a read-only dataset");
    EXPECT_EQ(d.State(), TDataSetState::dsBrowse);
    d.SetReadOnly(false);
    EXPECT_TRUE(d.ReadOnly()) << "the file stays open without write access";
    d.Close();
    EXPECT_FALSE(d.ReadOnly());
    EXPECT_TRUE(copy.Snapshot() == before);
}

// Another process holds the lock of record 1 while this one tries to edit it.
TEST(DataSetMessages, ARecordLockedByAnotherProcessRefusesTheEdit) {
    TRaderaCopy copy;
    int locked[2], release[2];
    // The locked pipe carries the child's answer to the parent. The release pipe lets the child go
    // when the parent closes its write end, because the child's read then reaches end of file.
    ASSERT_EQ(pipe(locked), 0);
    ASSERT_EQ(pipe(release), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Each side closes the pipe ends it does not use, so the parent's close of release[1]
        // removes the last writer.
        close(locked[0]);
        close(release[1]);
        char answer = 'n';
        try {
            // As the dataset opens it: a handler, with the production index, so both
            // take the record lock at the same place. The lock lasts while the table
            // is open, until the test lets go.
            TVO_dBHandler table(copy.Table(), true, true);
            table.GoToRecord(1);
            answer = table.LockRecord() ? 'y' : 'n';
            (void)!write(locked[1], &answer, 1);
            char ignored;
            (void)!read(release[0], &ignored, 1);
        } catch (...) {
            (void)!write(locked[1], &answer, 1);
        }
        // _exit ends the child without running atexit handlers or static destructors copied from
        // the parent.
        _exit(0);
    }
    close(locked[1]);
    close(release[0]);
    char answer = 0;
    // Blocks until the child answers. The catch path also writes, so a failing child cannot leave
    // the parent waiting here.
    ASSERT_EQ(read(locked[0], &answer, 1), 1);
    ASSERT_EQ(answer, 'y');
    {
        // The dataset lives in this block so that it is closed before the child is released.
        TTarnisDataSet d;
        d.SetDatabaseName(copy.Dir());
        d.SetTableName("RADERA");
        d.Open();
        ASSERT_EQ(d.RecNo(), 1);
        // The child holds record 1, so Edit fails and the state stays browse.
        EXPECT_EQ(MessageOf([&] { d.Edit(); }), "Record is locked by another user");
        EXPECT_EQ(d.State(), TDataSetState::dsBrowse);
        d.Next();
        d.Edit();
        EXPECT_EQ(d.State(), TDataSetState::dsEdit) << "another record is free";
        d.Cancel();
    }
    // Closing the write end releases the child, and waitpid then reaps it.
    close(release[1]);
    int status = 0;
    waitpid(child, &status, 0);
    close(locked[0]);
}

TEST(DataSetRecords, BookmarksRecordNumbersAndCounts) {
    TempDir dir;
    const std::string name = dir.File("ITEMS.DBF");
    // A table with one 10-character field and 45 records, N1 to N45. The writer has its own block
    // so the file is closed before the dataset opens it.
    CreateTableFile(name, 0x03, {{"NAME", 'C', 10}});
    {
        TVO_dBaseFld table(name, true, false);
        for (int i = 1; i <= 45; ++i) {
            table.BlankRecord();
            table.PutTextN(1, "N" + std::to_string(i));
            table.AppendRecord();
        }
    }
    TTarnisDataSet d;
    d.SetDatabaseName(dir.Path());
    d.SetTableName("ITEMS");
    d.Open();
    d.SetRecNo(42);
    EXPECT_EQ(d.RecNo(), 42);
    EXPECT_EQ(d.FieldByName("NAME").AsString(), "N42");
    // A bookmark is the record number right-aligned in ten characters plus a zero byte, 11 bytes
    // in all.
    EXPECT_EQ(d.GetBookmark(), std::string("        42\0", 11));
    d.SetRecNo(9);
    const TBookmark nine = d.GetBookmark();
    d.Next();
    const TBookmark ten = d.GetBookmark();
    EXPECT_LT(d.CompareBookmarks(nine, ten), 0);
    EXPECT_TRUE(d.BookmarkValid(ten));
    // Record 46 is past the 45 written.
    EXPECT_FALSE(d.BookmarkValid(std::string("        46\0", 11)));
    d.GotoBookmark(nine);
    EXPECT_EQ(d.RecNo(), 9);

    // Delete moves on to record 10. RecordCount stays 45 until ExactCount is set, and then it
    // counts the 44 records not deleted. With UseDeleted the deleted record counts again.
    d.Delete();
    EXPECT_EQ(d.RecNo(), 10);
    EXPECT_EQ(d.RecordCount(), 45);
    d.ExactCount = true;
    EXPECT_EQ(d.RecordCount(), 44);
    d.SetUseDeleted(true);
    EXPECT_EQ(d.RecordCount(), 45);
    d.SetRecNo(9);
    EXPECT_EQ(d.RecNo(), 9) << "shown with UseDeleted";
    // Recall undeletes record 9, so 45 records count even without UseDeleted.
    d.Recall();
    d.SetUseDeleted(false);
    EXPECT_EQ(d.RecordCount(), 45);
}

} // namespace
} // namespace tarnis::test
