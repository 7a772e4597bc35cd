// NDX files kept current by the table handler: thousands of mixed appends, key
// changes, deletions and recalls over files built here and over the fixtures' files of
// the three other writers, with leaf and branch splits and new root levels; after each
// batch the tree checker is clean, the walk is the order computed from the records,
// and the independent decoder reads the file by the other writers' rules.
#include "ndx_test_support.h"

#include "engine/base/dates.h"
#include "engine/handler/table_handler.h"
#include "engine/index/format_registry.h"
#include "engine/index/ndx/ndx_file.h"
#include "engine/index/tree_checker.h"
#include "engine/table/table_create.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace tarnis {
namespace {

struct KeyedRecord {
    TVobjIndexKeyData Key;
    int32_t Record;
};

// Every record with its key, in key order (equal keys in record order), from the
// records themselves.
std::vector<KeyedRecord> OrderFromRecords(TVobjIndexTag& tag) {
    std::vector<KeyedRecord> rows;
    TRecordScan scan(*tag.IndexFile->Table);
    while (const uint8_t* image = scan.Next()) {
        KeyedRecord row{TVobjIndexKeyData(256), scan.Record()};
        tag.BuildKey(row.Key, row.Record, image);
        rows.push_back(std::move(row));
    }
    std::stable_sort(rows.begin(), rows.end(), [&](const KeyedRecord& a, const KeyedRecord& b) {
        return tag.CompareKeys(a.Key, b.Key, -1) < 0;
    });
    return rows;
}

std::vector<int32_t> Walk(TVO_dBHandler& table, const std::string& tag) {
    table.UseDeleted = true;
    table.SelectTag(tag, false);
    std::vector<int32_t> records;
    for (table.GoToRecord(MoveTop); !table.AtEof && records.size() <= 100000u;
         table.GoToRecord(MoveNext))
        records.push_back(table.RecNo);
    return records;
}

// Checks one file: the tree against the table, the decoder's reading, and (for a tag
// that is not unique) the walk against the records: equal keys may stand in any order
// after updates, so within each run of equal keys the records are compared as sets.
void CheckFile(TVO_dBHandler& table, const std::string& path, const std::string& tagName,
               bool engineLayout) {
    SCOPED_TRACE(tagName);
    TVobjIndexTag* tag = nullptr;
    for (int32_t n = 1; TVobjIndexTag* t = table.TagByGlobalNumber(n); ++n)
        if (t->TagName == tagName) tag = t;
    ASSERT_NE(tag, nullptr);
    const TVobjIndexCheck check(*tag, true);
    EXPECT_TRUE(check.Ok()) << check.Report();
    const test::RawNdx raw =
        test::DecodeNdx(path, engineLayout ? test::NdxLayout::Engine : test::NdxLayout::Reader);
    EXPECT_TRUE(raw.Problems.empty()) << raw.Problems.front();
    const std::vector<int32_t> walked = Walk(table, tagName);
    std::vector<int32_t> decoded;
    for (const test::RawNdxKey& key : raw.Keys)
        decoded.push_back(static_cast<int32_t>(key.Record));
    EXPECT_EQ(walked, decoded);
    if (tag->Unique) return;
    const std::vector<KeyedRecord> expected = OrderFromRecords(*tag);
    ASSERT_EQ(walked.size(), expected.size());
    for (size_t i = 0; i < expected.size();) {
        size_t end = i + 1;
        while (end < expected.size() &&
               tag->CompareKeys(expected[i].Key, expected[end].Key, -1) == 0)
            ++end;
        std::vector<int32_t> a(walked.begin() + static_cast<long>(i),
                               walked.begin() + static_cast<long>(end));
        std::vector<int32_t> b;
        for (size_t k = i; k < end; ++k)
            b.push_back(expected[k].Record);
        std::sort(a.begin(), a.end());
        std::sort(b.begin(), b.end());
        ASSERT_EQ(a, b) << "keys from position " << i;
        i = end;
    }
}

// A root leaf of 25 keys (10-byte keys, 25 per block) takes a 26th: the first 13
// keys go to a new block (2), the other 13 stay in block 1, and a new root (3) holds
// the 13th key for block 2 and block 1 as its last child. Then the key that ends
// block 2 is removed: its parent key follows the new highest key.
TEST(NdxUpdateTest, ALeafOfTwentySixKeysSplitsInTwoHalvesUnderANewRoot) {
    test::TempDir dir;
    const std::string tablePath = dir.File("T.DBF");
    CreateTableFile(tablePath, 0x03, {{"NAME", 'C', 10}});
    {
        TVO_dBaseFld plain(tablePath, true, false);
        for (int i = 1; i <= 25; ++i) {
            plain.BlankRecord();
            plain.PutTextN(1, "K" + std::to_string(100 + 2 * i));
            plain.AppendRecord();
        }
        plain.GoToRecord(1);
        ASSERT_TRUE(IndexFormatOfExtension(".NDX")
                        ->CreateForTag(&plain, dir.File("S.NDX"), {"S", "NAME", "", true, false})
                        ->Valid);
    }
    TVO_dBHandler table(tablePath, true, false);
    ASSERT_EQ(table.OpenIndex("S.NDX"), 0);
    table.BlankRecord();
    table.PutTextN(1, "K999");
    table.AppendRecord();
    table.CloseIndexes();
    test::RawNdx raw = test::DecodeNdx(dir.File("S.NDX"), test::NdxLayout::Built);
    ASSERT_TRUE(raw.Problems.empty()) << raw.Problems.front();
    EXPECT_EQ(raw.Root, 3u);
    ASSERT_EQ(raw.Levels.size(), 2u);
    EXPECT_EQ(raw.Levels[0][0].Count, 1);
    EXPECT_EQ(raw.Levels[0][0].Children, (std::vector<uint32_t>{2, 1}));
    EXPECT_EQ(raw.Levels[0][0].Keys[0], "K126      ");
    EXPECT_EQ(raw.Levels[1][0].Count, 13);
    EXPECT_EQ(raw.Levels[1][1].Count, 13);
    EXPECT_EQ(raw.Keys.back().Record, 26u);

    ASSERT_EQ(table.OpenIndex("S.NDX"), 0);
    table.SelectTag("S", false);
    table.GoToRecord(13); // K126, the highest key of block 2
    table.PutTextN(1, "K000");
    table.ReplaceRecord(13);
    table.CloseIndexes();
    raw = test::DecodeNdx(dir.File("S.NDX"), test::NdxLayout::Engine);
    ASSERT_TRUE(raw.Problems.empty()) << raw.Problems.front();
    EXPECT_EQ(raw.Levels[0][0].Keys[0], "K124      ");
    EXPECT_EQ(raw.Keys.front().Record, 13u);
}

TEST(NdxUpdateTest, MixedWritesKeepBuiltFilesConsistentThroughNewRootLevels) {
    test::TempDir dir;
    const std::string tablePath = dir.File("T.DBF");
    CreateTableFile(tablePath, 0x03, {{"NAME", 'C', 30}, {"QTY", 'N', 6}, {"BORN", 'D', 8}});
    struct File {
        const char* Name;
        const char* Key;
        bool Unique;
    };
    // Character keys of 30 bytes (12 entries per block), numbers, dates, a unique key.
    const File files[] = {{"NAME", "NAME", false},
                          {"QTY", "QTY", false},
                          {"BORN", "BORN", false},
                          {"UQ", "QTY", true}};
    {
        TVO_dBaseFld plain(tablePath, true, false);
        plain.BlankRecord();
        for (const File& f : files)
            ASSERT_TRUE(IndexFormatOfExtension(".NDX")
                            ->CreateForTag(&plain, dir.File(std::string(f.Name) + ".NDX"),
                                           {f.Name, f.Key, "", true, f.Unique})
                            ->Valid);
    }
    TVO_dBHandler table(tablePath, true, false);
    for (const File& f : files)
        ASSERT_EQ(table.OpenIndex(std::string(f.Name) + ".NDX"), 0);
    std::mt19937 random(18);
    const auto name = [&] {
        static const char* stems[] = {"Anna", "Bob", "", "Zz", "\xE9t\xE9", "Same Name", "a"};
        return std::string(stems[random() % 7]) + std::to_string(random() % 40);
    };
    int32_t levelsSeen = 0;
    for (int op = 1; op <= 2400; ++op) {
        const unsigned choice = random() % 100;
        if (choice < 45 || table.RecordCount == 0) {
            table.BlankRecord();
            table.PutTextN(1, name());
            table.PutNumberN(2, static_cast<int>(random() % 200) - 50);
            if (random() % 6) table.PutDateN(3, 2451545 + static_cast<int32_t>(random() % 400));
            table.AppendRecord();
        } else {
            const int32_t n = static_cast<int32_t>(random() % table.RecordCount) + 1;
            table.GoToRecord(n);
            if (choice < 80) {
                switch (random() % 3) {
                case 0:
                    table.PutTextN(1, name());
                    break;
                case 1:
                    table.PutNumberN(2, static_cast<int>(random() % 200) - 50);
                    break;
                default:
                    table.PutDateN(3, random() % 3 ? 2451545 + static_cast<int32_t>(random() % 400)
                                                   : 0);
                }
                table.ReplaceRecord(n);
            } else if (choice < 92) {
                table.DeleteRecord();
            } else {
                table.RecallRecord();
            }
        }
        if (op % 600 == 0) {
            SCOPED_TRACE("after " + std::to_string(op) + " writes");
            for (const File& f : files)
                CheckFile(table, dir.File(std::string(f.Name) + ".NDX"), f.Name, true);
            TVobjIndexTag* nameTag = table.TagByGlobalNumber(1);
            const TVobjIndexCheck check(*nameTag, false);
            levelsSeen = std::max(levelsSeen, check.Levels);
        }
    }
    // 30-byte keys, 12 per block: leaves, two branch levels and the root.
    EXPECT_GE(levelsSeen, 4);
}

// The files of the other writers, kept current: B's and C's (equal keys in record
// order, a date stored as text, blank dates as 21474835648.0) and E's (record
// numbers in branch entries).
TEST(NdxUpdateTest, OtherWritersFilesStayConsistentAndReadable) {
    test::TempDir dir;
    test::CopyFixtureFolder("ndx-big", dir.Path());
    const char* names[] = {"NAME",    "AMOUNT", "BORNCHR", "BORN",  "CITYBORN", "UNAME",
                           "QTYNAME", "QTYU",   "NAMEU",   "ENAME", "EAMOUNT"};
    TVO_dBHandler table(dir.File("TEST_NDX.DBF"), true, false);
    for (const char* n : names)
        ASSERT_EQ(table.OpenIndex(std::string(n) + ".NDX"), 0) << n;
    std::mt19937 random(6);
    for (int op = 1; op <= 900; ++op) {
        const unsigned choice = random() % 100;
        if (choice < 50) {
            table.BlankRecord();
            table.PutTextN(1, "New" + std::to_string(random() % 30));
            table.PutTextN(2, random() % 2 ? "Wien" : "berlin");
            table.PutNumberN(3, static_cast<double>(random() % 100000) / 100 - 300);
            table.PutNumberN(4, static_cast<int>(random() % 300));
            if (random() % 4) table.PutDateN(5, 2415021 + static_cast<int32_t>(random() % 40000));
            table.AppendRecord();
        } else {
            const int32_t n = static_cast<int32_t>(random() % table.RecordCount) + 1;
            table.GoToRecord(n);
            if (choice < 85) {
                table.PutTextN(1, "Changed" + std::to_string(random() % 20));
                if (random() % 2) table.PutDateN(5, random() % 3 ? 2440000 : 0);
                table.PutNumberN(3, static_cast<int>(random() % 1000));
                table.ReplaceRecord(n);
            } else if (choice < 95) {
                table.DeleteRecord();
            } else {
                table.RecallRecord();
            }
        }
    }
    for (const char* n : names)
        CheckFile(table, dir.File(std::string(n) + ".NDX"), n, false);
    // Blank dates added to C's file stand beside the blank dates it had.
    table.SelectTag("BORN", false);
    table.UseDeleted = true;
    TVobjIndexTag* born = table.MasterTag;
    table.GoToRecord(MoveBottom);
    EXPECT_EQ(born->CurrentKey.AsNumber(), 21474835648.0);
}

} // namespace
} // namespace tarnis
