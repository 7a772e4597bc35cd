/*
 * Tests TVO_DiskFile objects, which work through the shared OpenFiles registry keyed by full file
 * name. A second object opening the same file reuses the first object's handle and guard, and the
 * first opener's share mode applies to both. A handle stays open until its last object closes.
 * Reads and writes take explicit offsets and report problems in ErrorCode. Locks nest per object.
 * To get a second, independent handle, as another process would have, some tests take an object
 * out of OpenFiles before opening another and put it back afterwards.
 */
#include "engine/base/disk_files.h"

#include "engine/base/errors.h"
#include "platform/file_names.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace tarnis {
namespace {

// Each test gets a fresh temporary directory holding a 10-byte file, 0123456789.
class DiskFileTest : public ::testing::Test {
protected:
    test::TempDir dir;
    std::string path = dir.File("radera.dbf");
    void SetUp() override { test::WriteFileBytes(path, "0123456789"); }
};

TEST_F(DiskFileTest, RelativeAndFullNamesShareOneHandle) {
    const std::string cwd = CurrentDirectory();
    // first is opened by a relative name while the temporary directory is current. Its FileName
    // still comes out equal to the full path given to second.
    ASSERT_EQ(chdir(dir.Path().c_str()), 0);
    TVO_DiskFile first("radera.dbf", true, false);
    TVO_DiskFile second(path, false, true);
    ASSERT_EQ(chdir(cwd.c_str()), 0);
    EXPECT_TRUE(first.Existed);
    EXPECT_EQ(first.FileName, second.FileName);
    first.Open();
    second.Open();
    EXPECT_EQ(first.Handle, second.Handle);
    EXPECT_EQ(first.Guard, second.Guard);
    EXPECT_FALSE(second.Shared); // the first opener's share mode wins
    EXPECT_EQ(OpenFiles.FindOpenFile(first.FileName), &first);

    first.WriteAt(0, "AB", 2);
    EXPECT_TRUE(first.Dirty);
    // Closing first flushes its write. second then reads the bytes "AB" followed by the untouched
    // '2'. The zeroed fourth byte ends the string.
    first.Close(); // the handle stays open for the second object; the write is flushed
    EXPECT_FALSE(first.Dirty);
    char buffer[4] = {};
    EXPECT_EQ(second.ReadAt(0, buffer, 3), 3);
    EXPECT_EQ(std::string(buffer), "AB2");
    second.Close();
    EXPECT_TRUE(second.Closed);
    // The registry entry disappears only when the last object on the handle closes.
    EXPECT_EQ(OpenFiles.FindOpenFile(second.FileName), nullptr);
}

TEST_F(DiskFileTest, ShortReadIsNotAnError) {
    TVO_DiskFile file(path, false, false);
    file.Open();
    char buffer[16];
    // Only 2 of the 10 requested bytes exist past offset 8. Position still advances by the full
    // request, giving 18, and the shortfall is recorded as ShortRead rather than raised.
    EXPECT_EQ(file.ReadAt(8, buffer, 10), 2);
    EXPECT_EQ(file.ErrorCode, ec::ShortRead);
    EXPECT_EQ(file.Position, 18);
    EXPECT_EQ(file.ReadAt(100, buffer, 4), 0);
    EXPECT_EQ(file.ErrorCode, ec::ShortRead);
    EXPECT_EQ(file.FileSize(), 10);
}

TEST_F(DiskFileTest, OpenFailuresCarryTheFileName) {
    // Existed is fixed at construction. A failed Open leaves the object Closed and out of the
    // registry.
    TVO_DiskFile missing(dir.File("nothere.dbf"), false, false);
    EXPECT_FALSE(missing.Existed);
    try {
        missing.Open();
        ADD_FAILURE();
    } catch (const ETarnisError& e) {
        EXPECT_EQ(std::string(e.what()), "File not found - " + missing.FileName);
    }
    EXPECT_TRUE(missing.Closed);
    EXPECT_EQ(OpenFiles.IndexOf(&missing), -1);

    TVO_DiskFile noDir(dir.File("nodir/x.dbf"), false, false);
    EXPECT_THROW(noDir.Open(), ETarnisError);
    // A missing directory records error code 3, distinct from a missing file.
    EXPECT_EQ(noDir.ErrorCode, 3);
}

// CreateEmpty is refused while another object has the file open. Once that object closes,
// CreateEmpty succeeds and leaves the file open with size 0.
TEST_F(DiskFileTest, CreateEmptyRefusesAnOpenFile) {
    TVO_DiskFile open(path, true, false);
    open.Open();
    TVO_DiskFile other(path, true, false);
    try {
        other.CreateEmpty();
        ADD_FAILURE();
    } catch (const ETarnisError& e) {
        EXPECT_EQ(std::string(e.what()), "Invalid file access code - " + other.FileName);
    }
    open.Close();
    other.CreateEmpty();
    EXPECT_EQ(other.FileSize(), 0);
    EXPECT_FALSE(other.Closed);
}

// When the file is not shared, locking only increments LockCount. The object counts as having
// exclusive access, so Truncate is allowed.
TEST_F(DiskFileTest, UnsharedLocksOnlyCount) {
    TVO_DiskFile file(path, true, false);
    file.Open();
    EXPECT_TRUE(file.LockRange(100, 1));
    EXPECT_TRUE(file.LockRange(200, 1)); // nothing is taken from the OS
    EXPECT_EQ(file.LockCount, 2);
    EXPECT_TRUE(file.HasExclusiveAccess());
    EXPECT_TRUE(file.LockWholeFile());
    file.Truncate(4);
    EXPECT_EQ(file.FileSize(), 4);
}

TEST_F(DiskFileTest, SharedLocksNestAndConflict) {
    TVO_DiskFile a(path, true, true);
    a.Open();
    TVO_DiskFile b(path, true, true);
    // A second handle on the same file, as another process would have.
    OpenFiles.Remove(&a);
    b.Open();
    OpenFiles.Add(&a);
    ASSERT_NE(a.Handle, b.Handle);

    // Re-locking the same range nests, raising LockCount to 2. A different range is refused with
    // code 33, and so is b's attempt on a's range. b succeeds only after both of a's levels are
    // unlocked.
    EXPECT_TRUE(a.LockRange(0x7FFFFFFE, 1));
    EXPECT_TRUE(a.LockRange(0x7FFFFFFE, 1));
    EXPECT_FALSE(a.LockRange(0x7FFFFFFD, 1)); // one range per object
    EXPECT_EQ(a.ErrorCode, 33);
    EXPECT_EQ(a.LockCount, 2);
    EXPECT_FALSE(b.LockRange(0x7FFFFFFE, 1));
    EXPECT_EQ(b.ErrorCode, 33);
    EXPECT_TRUE(a.Unlock());
    EXPECT_FALSE(b.LockRange(0x7FFFFFFE, 1)); // still held: one level remains
    EXPECT_TRUE(a.Unlock());
    EXPECT_TRUE(b.LockRange(0x7FFFFFFE, 1));
    EXPECT_TRUE(b.Unlock());

    // Without a whole-file lock, a shared file cannot be truncated: Truncate throws with code 5.
    // After LockWholeFile, truncation succeeds.
    EXPECT_FALSE(a.HasExclusiveAccess());
    EXPECT_THROW(a.Truncate(2), ETarnisError);
    EXPECT_EQ(a.ErrorCode, 5);
    EXPECT_TRUE(a.LockWholeFile());
    EXPECT_TRUE(a.HasExclusiveAccess());
    a.Truncate(2);
    EXPECT_EQ(a.FileSize(), 2);
    a.Unlock();
    OpenFiles.Remove(&b);
    b.Close();
}

TEST_F(DiskFileTest, UnsharedOpenExcludesOtherHandles) {
    TVO_DiskFile a(path, true, false);
    a.Open();
    // a is taken out of the registry so that b cannot reuse a's handle. b's own open is then
    // denied with code 32.
    OpenFiles.Remove(&a);
    TVO_DiskFile b(path, false, true);
    try {
        b.Open();
        ADD_FAILURE();
    } catch (const ETarnisError& e) {
        EXPECT_EQ(std::string(e.what()), "File access denied - " + b.FileName);
    }
    EXPECT_EQ(b.ErrorCode, 32);
    OpenFiles.Add(&a);
}

TEST_F(DiskFileTest, RenameReopensUnderTheNewName) {
    TVO_DiskFile file(path, true, false);
    file.Open();
    // After the rename, the object is open under the new name and reads the same content.
    EXPECT_TRUE(file.Rename(dir.File("moved.dbf")));
    EXPECT_EQ(file.FileName, dir.File("moved.dbf"));
    EXPECT_FALSE(file.Closed);
    char buffer[3] = {};
    EXPECT_EQ(file.ReadAt(0, buffer, 2), 2);
    EXPECT_EQ(std::string(buffer), "01");
    // When a rename fails, the object is opened again under its current name and keeps that name.
    EXPECT_THROW(file.Rename(dir.File("nodir/x.dbf")), ETarnisError);
    EXPECT_FALSE(file.Closed); // open again under the old name
    EXPECT_EQ(file.FileName, dir.File("moved.dbf"));
}

// This object was never opened. Reads, writes and size queries throw, while Flush and Close just
// return.
TEST_F(DiskFileTest, OperationsOnAClosedObjectReportInsteadOfCrashing) {
    TVO_DiskFile file(path, true, false);
    char buffer[4];
    EXPECT_THROW(file.ReadAt(0, buffer, 4), ETarnisError);
    EXPECT_THROW(file.WriteAt(0, buffer, 4), ETarnisError);
    EXPECT_THROW(file.FileSize(), ETarnisError);
    EXPECT_NO_THROW(file.Flush());
    EXPECT_TRUE(file.Close());
}

} // namespace
} // namespace tarnis
