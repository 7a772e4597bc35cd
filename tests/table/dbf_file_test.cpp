/*
 * Checks how TVO_dBaseDBF reads and writes a table file that SetUp creates fresh in a temporary
 * directory before each test. The checks cover appends, the header fields, the update date,
 * navigation, locks, damaged headers and memo detection by version byte. Append copies a 9-byte
 * image into CurrentRecord and calls AppendRecord. Patch and Bytes edit and read the file on disk
 * behind the table's back, so a test can forge a header or see what was really written. Message
 * turns an ETarnisError into its text, so each failure can be compared by message.
 */
#include "engine/table/dbf_file.h"

#include "engine/base/errors.h"
#include "engine/table/table_create.h"
#include "platform/format_settings.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

#include <gtest/gtest.h>

#include <cstring>

namespace tarnis {
namespace {

// A version 0x03 table of fields NAME C5 and QTY N3: records are 9 bytes.
class DbfTest : public ::testing::Test {
protected:
    test::TempDir dir;
    // This initializer reads dir, so dir must stay declared before path.
    std::string path = dir.File("T.DBF");

    // One 32-byte header, two 32-byte descriptors and one terminator give the 97-byte header that
    // the first test expects.
    void SetUp() override { CreateTableFile(path, 0x03, {{"NAME", 'C', 5}, {"QTY", 'N', 3}}); }

    // Exactly 9 bytes are copied, so every image passed in must hold a full record, deletion flag
    // included.
    void Append(TVO_dBaseDBF& t, const char* image) {
        std::memcpy(t.CurrentRecord, image, 9);
        t.AppendRecord();
    }
    // The image has no terminator; the length bounds the copy.
    std::string Image(const TVO_dBaseDBF& t) const {
        return {reinterpret_cast<char*>(t.CurrentRecord), 9};
    }
    std::string Bytes() const { return test::ReadFileBytes(path); }
    // The whole file is read, changed in place and written back, so the patch must not reach past
    // the end of the file.
    void Patch(size_t offset, const std::string& bytes) {
        std::string b = Bytes();
        b.replace(offset, bytes.size(), bytes);
        test::WriteFileBytes(path, b);
    }
    // Only ETarnisError is caught; any other exception still fails the test, and a clean run
    // yields "no error".
    std::string Message(const std::function<void()>& action) {
        try {
            action();
        } catch (const ETarnisError& e) {
            return e.what();
        }
        return "no error";
    }
};

TEST_F(DbfTest, AppendWritesRecordEndMarkAndHeader) {
    {
        TVO_dBaseDBF t(path, true, false);
        EXPECT_EQ(t.HeaderLength, 32 + 64 + 1);
        EXPECT_EQ(t.RecordLength, 9);
        EXPECT_EQ(t.FieldCount, 2);
        EXPECT_EQ(t.RecordCount, 0);
        // The leading '*' asks for a deleted record, yet the file gets a space there, as the check
        // on byte 97 shows.
        Append(t, "*ABCDE 12");
        Append(t, " FGHIJ 34");
        EXPECT_EQ(t.RecNo, 2);
        // SavedRecord holds the image of the last append, here the second one.
        EXPECT_EQ(t.SavedRecord[1], 'F');
        // The user ID lands in header byte 20, checked after the table is closed.
        t.SetUserID(77);
        t.ReplaceRecord(0); // not a record number: appends
        // A record number past RecordCount also appends, so after four appends the count is 4.
        t.ReplaceRecord(t.RecordCount + 5);
        EXPECT_EQ(t.RecordCount, 4);
    }
    const std::string b = Bytes();
    // 97 header bytes + 4 × 9 record bytes + one 0x1A end-of-file byte = 134.
    ASSERT_EQ(b.size(), 97u + 4 * 9 + 1);
    EXPECT_EQ(b.back(), '\x1A');
    EXPECT_EQ(b.substr(97, 9), " ABCDE 12"); // an append always writes an active record
    EXPECT_EQ(b[4], 4);                      // record count
    EXPECT_EQ(static_cast<uint8_t>(b[20]), 77);
    const TLocalTime now = LocalNow();
    EXPECT_EQ(static_cast<uint8_t>(b[1]), now.Year - 1900); // as dBase and FoxPro write it
    EXPECT_EQ(b[2], now.Month);
}

TEST_F(DbfTest, LastUpdateYearReadsInBothStoredForms) {
    // Years since 1900, and the modulo-100 form some writers use: below 80 is 20xx.
    const std::pair<uint8_t, int> cases[] = {{126, 2026}, {100, 2000}, {26, 2026}, {0, 2000},
                                             {79, 2079},  {80, 1980},  {99, 1999}, {255, 2155}};
    for (const auto& [stored, year] : cases) {
        // Bytes 1 to 3 hold year, month and day; each case reopens the table to read them.
        Patch(1, std::string{static_cast<char>(stored), 7, 31});
        const TVO_dBaseDBF t(path, false, false);
        const TDbfUpdateDate date = t.LastUpdate();
        EXPECT_EQ(date.Year, year) << int(stored);
        EXPECT_EQ(date.Month, 7);
        EXPECT_EQ(date.Day, 31);
    }
    {
        // An append restamps the date from the clock, both in memory and, as the reopen below
        // shows, on disk.
        TVO_dBaseDBF t(path, true, false);
        Append(t, " ABCDE 12");
        EXPECT_EQ(t.LastUpdate().Year, LocalNow().Year);
    }
    EXPECT_EQ(TVO_dBaseDBF(path, false, false).LastUpdate().Year, LocalNow().Year);
}

// A full disk: the append fails with the disk write error and the file, header
// included, stays exactly as it was, whatever part of the record found room.
TEST_F(DbfTest, AppendOnAFullDiskLeavesTheTableAsItWas) {
    {
        TVO_dBaseDBF t(path, true, false);
        Append(t, " ABCDE 12");
        Append(t, " FGHIJ 34");
    }
    const std::string before = Bytes();
    // Room beyond the end-of-file byte: none, part of the record, the whole record
    // but not its end-of-file byte.
    for (const size_t room : {0, 4, 8}) {
        SCOPED_TRACE(room);
        // The file cannot grow past this size while the lambda runs, so the append can write at
        // most room bytes.
        const std::string answer = test::WithFileSizeLimit(before.size() + room, [&] {
            TVO_dBaseDBF t(path, true, false);
            const std::string message = Message([&] { Append(t, " KLMNO 56"); });
            // A failed append must leave RecordCount at 2 and RecNo at 0.
            return message + " | " + std::to_string(t.RecordCount) + " " + std::to_string(t.RecNo);
        });
        const TVO_dBaseDBF t(path, false, false);
        EXPECT_EQ(answer, "Disk write error - " + t.FileName + " | 2 0");
        EXPECT_EQ(Bytes(), before);
        EXPECT_EQ(t.RecordCount, 2);
    }
    // Once the limit is gone, the same table takes the append.
    TVO_dBaseDBF t(path, true, false);
    Append(t, " KLMNO 56");
    EXPECT_EQ(t.RecordCount, 3);
}

TEST_F(DbfTest, NavigationAtBothEnds) {
    TVO_dBaseDBF t(path, true, false);
    // On an empty table the move to the top sets both AtBof and AtEof.
    t.GoToRecord(MoveTop);
    EXPECT_TRUE(t.AtBof);
    EXPECT_TRUE(t.AtEof); // empty table
    Append(t, " AAAAA  1");
    Append(t, " BBBBB  2");
    Append(t, " CCCCC  3");

    t.GoToRecord(1);
    // A move before record 1 stays on record 1 and only raises AtBof.
    t.GoToRecord(MovePrior);
    EXPECT_TRUE(t.AtBof);
    EXPECT_EQ(t.RecNo, 1);
    EXPECT_EQ(Image(t), " AAAAA  1");
    t.GoToRecord(MoveBottom);
    EXPECT_EQ(t.RecNo, 3);
    // A move past the last record sets AtEof but keeps record 3's image.
    t.GoToRecord(MoveNext);
    EXPECT_TRUE(t.AtEof);
    EXPECT_EQ(Image(t), " CCCCC  3");
    // MoveSame rereads the current record and clears AtEof.
    t.GoToRecord(MoveSame);
    EXPECT_FALSE(t.AtEof);
    EXPECT_EQ(t.RecNo, 3);
    t.GoToRecord(0); // nothing
    EXPECT_EQ(t.RecNo, 3);

    t.GoToRecord(4); // one past the end is not an error
    EXPECT_TRUE(t.AtEof);
    // A negative number gets the same message as one past RecordCount + 1.
    EXPECT_EQ(Message([&] { t.GoToRecord(5); }), "dBase record request beyond EOF - " + t.FileName);
    EXPECT_EQ(Message([&] { t.GoToRecord(-9); }),
              "dBase record request beyond EOF - " + t.FileName);
}

TEST_F(DbfTest, FileSizeDecidesTheRecordCount) {
    {
        TVO_dBaseDBF t(path, true, false);
        Append(t, " AAAAA  1");
        Append(t, " BBBBB  2");
    }
    // Bytes 4 to 7 are the record count in little-endian order: 0x63 is 99.
    Patch(4, std::string("\x63\0\0\0", 4)); // header claims 99 records
    std::string b = Bytes();
    // With the 0x1A dropped and 4 bytes added, the data holds 18 + 4 = 22 bytes, and 22 / 9 gives
    // 2 whole records, whatever the header claims.
    b.pop_back();
    b += " CCC"; // a record cut short
    test::WriteFileBytes(path, b);
    TVO_dBaseDBF t(path, false, false);
    EXPECT_EQ(t.RecordCount, 2);
}

TEST_F(DbfTest, HeaderFlagsAreRewrittenWithoutTheUnknownBits) {
    // Byte 28 holds the header flags; 0xFF sets every bit.
    Patch(28, "\xFF");
    {
        TVO_dBaseDBF t(path, true, false);
        EXPECT_TRUE(t.HasProductionIndex);
        EXPECT_TRUE(t.MemoFlag);
        EXPECT_TRUE(t.DatabaseFlag);
        EXPECT_FALSE(t.HasMemo); // version 0x03 never has a memo file
        Append(t, " AAAAA  1");
    }
    // The rewritten header keeps only 0x07, so the three flags survive and all higher bits are
    // dropped.
    EXPECT_EQ(Bytes()[28], 0x07);
}

TEST_F(DbfTest, ReadOnlyTableNeverWritesItsHeader) {
    const std::string before = Bytes();
    {
        // The second argument false opens the table without write access.
        TVO_dBaseDBF t(path, false, false);
        t.HeaderDirty = true;
        t.WriteHeader();
        // The header stays dirty because nothing was written.
        EXPECT_TRUE(t.HeaderDirty);
    }
    EXPECT_EQ(Bytes(), before);
}

TEST_F(DbfTest, TableLockHoldsBackTheHeaderUntilReleased) {
    TVO_dBaseDBF t(path, true, false);
    // A second LockTable reports success but adds no level.
    EXPECT_TRUE(t.LockTable());
    EXPECT_TRUE(t.LockTable());
    EXPECT_EQ(t.LockCount, 1); // the second call takes nothing
    std::memcpy(t.CurrentRecord, " AAAAA  1", 9);
    t.ReplaceRecord(1); // no record 1 yet: appends, and its header lock takes nothing
    // The append's release gave up the one level of the table lock.
    EXPECT_FALSE(t.TableLocked);
    // The append wrote the header at once: one record.
    EXPECT_EQ(Bytes()[4], 1);

    EXPECT_TRUE(t.LockTable());
    // RecordCount is set by hand so that record 1 counts as existing and the call replaces it.
    t.RecordCount = 1;
    std::memcpy(t.CurrentRecord, " BBBBB  2", 9);
    t.ReplaceRecord(1); // a replace takes no lock: the header waits for the release
    EXPECT_TRUE(t.HeaderDirty);
    // The count on disk is zeroed so that only the release can put 1 back.
    Patch(4, std::string("\0", 1));
    EXPECT_EQ(Bytes()[4], 0);
    EXPECT_TRUE(t.ReleaseLock());
    EXPECT_FALSE(t.TableLocked);
    EXPECT_FALSE(t.HeaderDirty);
    EXPECT_EQ(Bytes()[4], 1);
}

TEST_F(DbfTest, LockPositionsFollowTheProtocol) {
    TVO_dBaseDBF t(path, true, false);
    Append(t, " AAAAA  1");
    Append(t, " BBBBB  2");
    // Record 2 fixes the record lock offsets below: 0x40000000 + 97 + 9 for Default and FoxLock,
    // 0xEFFFFFFF − 2 − 1 for DB4Lock, 1000000000 + 2 for ClipLock.
    t.GoToRecord(2);
    struct Case {
        int32_t Protocol;
        uint32_t Record, Header, Table, TableLength;
    };
    const Case cases[] = {
        {Default, 0x40000000u + 97 + 9, 0x7FFFFFFE, 0x40000000, 0x3FFFFFFF},
        {FoxLock, 0x40000000u + 97 + 9, 0x7FFFFFFE, 0x40000000, 0x3FFFFFFF},
        {DB4Lock, 0xEFFFFFFFu - 2 - 1, 0xEFFFFFFF, 0x40000000, 0xB0000000},
        {ClipLock, 1000000002u, 1000000000, 1000000000, 1000000000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Protocol);
        t.SetLockProtocol(c.Protocol);
        ASSERT_TRUE(t.LockRecord());
        EXPECT_EQ(t.LockOffset, c.Record);
        EXPECT_EQ(t.LockLength, 1u);
        // Each lock is released before the next one, so LockCount ends at 0 for every protocol.
        t.ReleaseLock();
        ASSERT_TRUE(t.LockHeader());
        EXPECT_EQ(t.LockOffset, c.Header);
        t.ReleaseLock();
        ASSERT_TRUE(t.LockTable());
        EXPECT_EQ(t.LockOffset, c.Table);
        EXPECT_EQ(t.LockLength, c.TableLength);
        t.ReleaseLock();
        ASSERT_TRUE(t.LockTableFromStart());
        EXPECT_EQ(t.LockOffset, 0u);
        t.ReleaseLock();
        EXPECT_EQ(t.LockCount, 0);
    }
    // Protocol value 4 is not one of the four above: LockRecord fails and leaves the offsets from
    // ClipLock.
    t.SetLockProtocol(4);
    EXPECT_FALSE(t.LockRecord());
    EXPECT_EQ(t.HeaderLockOffset, 1000000000u); // unchanged from the last protocol
}

TEST_F(DbfTest, SharedTableSeesAppendsOfOthers) {
    // The third argument true opens the table shared, which lets it see records added by other
    // handles.
    TVO_dBaseDBF reader(path, false, true);
    EXPECT_EQ(reader.RecordCount, 0);
    // Another process appends: the same file through a second handle.
    OpenFiles.Remove(&reader);
    {
        TVO_dBaseDBF writer(path, true, true);
        Append(writer, " AAAAA  1");
        Append(writer, " BBBBB  2");
    }
    OpenFiles.Add(&reader);
    // Going to record 2 works although the reader counted 0 records, so the count is read again
    // from the file.
    reader.GoToRecord(2);
    EXPECT_EQ(reader.RecordCount, 2);
    EXPECT_EQ(Image(reader), " BBBBB  2");
}

TEST_F(DbfTest, DamagedHeadersAreRefused) {
    const std::string good = Bytes();
    struct Case {
        const char* What;
        size_t Offset;
        std::string Bytes;
    };
    // Bytes 8 to 9 hold the header length and bytes 10 to 11 the record length. Lengths 16 and 5
    // fall below the 97 and 9 that the fields need.
    const Case cases[] = {
        {"unknown version", 0, "\x04"},
        {"header shorter than its descriptors", 8, std::string("\x10\0", 2)},
        {"record length 0", 10, std::string("\0\0", 2)},
        {"fields wider than the record", 10, std::string("\x05\0", 2)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        test::WriteFileBytes(path, good);
        Patch(c.Offset, c.Bytes);
        EXPECT_EQ(Message([&] { TVO_dBaseDBF t(path, false, false); }),
                  "dBase DBF file header invalid - " + path);
        // A refused open leaves no entry in OpenFiles.
        EXPECT_EQ(OpenFiles.FindOpenFile(path), nullptr); // nothing stays open
    }
    // Too short for the header, or for its descriptors: no table either.
    for (const size_t length : {0, 20, 50}) {
        test::WriteFileBytes(path, good.substr(0, length));
        EXPECT_EQ(Message([&] { TVO_dBaseDBF t(path, false, false); }),
                  "dBase DBF file header invalid - " + path)
            << length;
    }
}

TEST_F(DbfTest, NameWithoutExtensionGetsDbf) {
    // Spaces around the name are dropped and ".DBF" is added, which gives the fixture's path.
    TVO_dBaseDBF t("  " + dir.File("T") + "  ", false, false);
    EXPECT_EQ(t.FileName, path);
}

TEST(DbfVersions, MemoFileFollowsTheVersionByte) {
    test::TempDir dir;
    struct Case {
        uint8_t Version;
        bool MemoField;
        bool HasMemo;
    };
    const Case cases[] = {{0x03, false, false}, {0x83, true, true}, {0x8B, true, true},
                          {0xF5, true, true},   {0x30, true, true}, {0x30, false, false}};
    for (const auto& c : cases) {
        // The trace is version × 10 plus the memo flag, which tells apart the two 0x30 rows.
        SCOPED_TRACE(int(c.Version) * 10 + c.MemoField);
        const std::string name = dir.File("V.DBF");
        std::vector<TFieldDescriptor> fields = {{"NAME", 'C', 5}};
        // Version 0x30 stores a memo reference in 4 bytes; the other versions use 10.
        if (c.MemoField) fields.push_back({"NOTES", 'M', c.Version == 0x30 ? 4 : 10});
        CreateTableFile(name, c.Version, fields);
        TVO_dBaseDBF t(name, false, false);
        EXPECT_EQ(t.Version, c.Version);
        EXPECT_EQ(t.HasMemo, c.HasMemo);
        EXPECT_EQ(t.OpenMemo() != nullptr, c.HasMemo);
        EXPECT_EQ(t.FieldCount, c.MemoField ? 2 : 1);
    }
}

} // namespace
} // namespace tarnis
