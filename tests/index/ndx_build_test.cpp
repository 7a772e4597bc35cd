// Building NDX files: the layout of what the builder writes, checked by the
// independent decoder, the header facts of each key type, empty tables, rebuilds, the
// requests the format cannot hold, and builds over the fixture table that read back
// in the fixtures' order.
#include "cdx_test_support.h"
#include "ndx_test_support.h"

#include "engine/base/dates.h"
#include "engine/base/errors.h"
#include "engine/handler/table_handler.h"
#include "engine/index/format_registry.h"
#include "engine/index/ndx/ndx_file.h"
#include "engine/index/tree_checker.h"
#include "engine/table/table_create.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

#include <gtest/gtest.h>

#include <cstring>

namespace tarnis {
namespace {

class NdxBuildTest : public ::testing::Test {
protected:
    test::TempDir dir;
    // Initialized from dir, which is declared just above it; members are built in declaration
    // order, so moving this field before dir would call File on a TempDir not yet made.
    std::string tablePath = dir.File("T.DBF");

    // NAME C10, AMOUNT N12.2, BORN D, OK L.
    void MakeTable(int32_t records) {
        CreateTableFile(
            tablePath, 0x03,
            {{"NAME", 'C', 10}, {"AMOUNT", 'N', 12, 2}, {"BORN", 'D', 8}, {"OK", 'L', 1}});
        TVO_dBaseFld table(tablePath, true, false);
        for (int32_t r = 1; r <= records; ++r) {
            table.BlankRecord();
            char name[16];
            // 37 shares no factor with any record count used here (0, 30, 40, 60, 100, 2000), so
            // (r * 37) % records + 1 visits every number from 1 to records once and each name is
            // distinct, appended out of key order. Example with 60 records: record 1 is K038 and
            // record 2 is K015. A count of zero never reaches the modulo.
            std::snprintf(name, sizeof name, "K%03d", (r * 37) % records + 1);
            table.PutTextN(1, name);
            // (r % 7) * 10.5 - 20 cycles through seven amounts: -20, -9.5, 1, 11.5, 22, 32.5 and
            // 43. Record 3 gets 11.5.
            table.PutNumberN(2, (r % 7) * 10.5 - 20);
            // Every fifth record keeps a blank date. The others get 2451545 + r, so record 1 is
            // day 2451546.
            if (r % 5 != 0) table.PutDateN(3, 2451545 + r);
            table.PutTextN(4, r % 2 ? "T" : "F");
            table.AppendRecord();
        }
    }

    // Opens its own table and chooses the format from the file's extension. It creates one tag
    // named TAG with an empty FOR expression. Most callers drop the returned file at once, so the
    // build is closed before they decode it.
    std::unique_ptr<TVobjIndexFile> Build(const std::string& file, const std::string& key,
                                          bool unique = false, bool ascending = true) {
        TVO_dBaseFld table(tablePath, true, false);
        // An empty table has no record to go to, so the move to record 1 happens only when there
        // are records.
        if (table.RecordCount > 0) table.GoToRecord(1);
        const TIndexFormat* format = IndexFormatOfFile(file);
        EXPECT_NE(format, nullptr);
        return format->CreateForTag(&table, dir.File(file), {"TAG", key, "", ascending, unique});
    }
};

TEST_F(NdxBuildTest, EmptyTableGivesHeaderAndEmptyLeaf) {
    MakeTable(0);
    Build("E.NDX", "NAME");
    const std::string bytes = test::ReadFileBytes(dir.File("E.NDX"));
    // Exactly two 512-byte blocks: the header and block 1, which holds an empty leaf whose bytes
    // are all zero.
    ASSERT_EQ(bytes.size(), 1024u);
    const test::RawNdx raw = test::DecodeNdx(dir.File("E.NDX"), test::NdxLayout::Built);
    EXPECT_TRUE(raw.Problems.empty()) << raw.Problems.front();
    EXPECT_EQ(raw.Root, 1u);
    EXPECT_EQ(raw.NextFree, 2u);
    EXPECT_EQ(bytes.substr(512), std::string(512, '\0'));
}

// Each entry here is 20 bytes: a 4-byte child pointer, a 4-byte record number and the 10 key bytes
// rounded up to 12. That allows (512 - 4) / 20 = 25 entries per block. The 60 keys fill leaves 1,
// 2 and 3 with 25, 25 and 10 keys, and the root lands in block 4.
TEST_F(NdxBuildTest, SixtyKeysMakeThreeLeavesAndARoot) {
    MakeTable(60);
    Build("N.NDX", "NAME");
    const test::RawNdx raw = test::DecodeNdx(dir.File("N.NDX"), test::NdxLayout::Built);
    ASSERT_TRUE(raw.Problems.empty()) << raw.Problems.front();
    EXPECT_EQ(raw.KeyLength, 10);
    EXPECT_EQ(raw.EntrySize, 20);
    EXPECT_EQ(raw.MaxKeys, 25);
    EXPECT_EQ(raw.KeyType, 0);
    EXPECT_EQ(raw.Expression, "NAME");
    EXPECT_EQ(raw.Root, 4u);
    ASSERT_EQ(raw.Levels.size(), 2u);
    const test::RawNdxBlock& root = raw.Levels[0][0];
    EXPECT_EQ(root.Count, 2);
    // A branch with Count keys has Count + 1 children. The last child has no key of its own.
    EXPECT_EQ(root.Children, (std::vector<uint32_t>{1, 2, 3}));
    ASSERT_EQ(raw.Keys.size(), 60u);
    // Each root key is the highest key of its child: index 24 ends the first leaf and index 49
    // ends the second.
    EXPECT_EQ(root.Keys[0], raw.Keys[24].Bytes);
    EXPECT_EQ(root.Keys[1], raw.Keys[49].Bytes);
    std::vector<int32_t> counts;
    for (const auto& leaf : raw.Levels[1])
        counts.push_back(leaf.Count);
    EXPECT_EQ(counts, (std::vector<int32_t>{25, 25, 10}));
    EXPECT_EQ(raw.Keys[0].Bytes, "K001      ");
}

TEST_F(NdxBuildTest, KeyTypesGiveTheirHeaderFactsAndStoredForms) {
    MakeTable(40);
    struct Case {
        const char* Key;
        uint16_t HeaderKeyLength, KeyType, EntrySize, MaxKeys;
        int16_t ReadKeyLength;
        char Type;
    };
    // Every MaxKeys here is (512 - 4) / EntrySize rounded down, for example 508 / 16 = 31 and 508
    // / 28 = 18. In the header, numeric and date keys have type 1 and character keys type 0.
    const Case cases[] = {{"AMOUNT", 8, 1, 20, 25, 8, 'N'},
                          {"BORN", 8, 1, 16, 31, 8, 'D'},
                          {"OK", 1, 0, 12, 42, 1, 'C'},
                          {"NAME+DTOS(BORN)", 18, 0, 28, 18, 18, 'C'}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Key);
        // Each case rebuilds the same K.NDX over the previous case's file.
        Build("K.NDX", c.Key);
        const test::RawNdx raw = test::DecodeNdx(dir.File("K.NDX"), test::NdxLayout::Built);
        EXPECT_TRUE(raw.Problems.empty()) << raw.Problems.front();
        EXPECT_EQ(raw.KeyLength, c.HeaderKeyLength);
        EXPECT_EQ(raw.KeyType, c.KeyType);
        EXPECT_EQ(raw.EntrySize, c.EntrySize);
        EXPECT_EQ(raw.MaxKeys, c.MaxKeys);
        EXPECT_EQ(raw.Keys.size(), 40u);
        TVO_dBaseFld table(tablePath, false, false);
        TVobjNDXFile file(&table, dir.File("K.NDX"), false, false, false, false);
        ASSERT_TRUE(file.Valid);
        EXPECT_EQ(file.Tags.front()->KeyLength, c.ReadKeyLength);
        EXPECT_EQ(file.Tags.front()->EntrySize, c.EntrySize);
        EXPECT_EQ(file.Tags.front()->KeyType, c.Type);
        // The engine's tree checker compares the file just opened with the table's records.
        const TVobjIndexCheck check(*file.Tags.front(), true);
        EXPECT_TRUE(check.Ok()) << check.Report();
    }
    // Dates as Julian day numbers, the blank date (every fifth record) last as 1e100.
    Build("D.NDX", "BORN");
    const test::RawNdx dates = test::DecodeNdx(dir.File("D.NDX"), test::NdxLayout::Built);
    ASSERT_EQ(dates.Keys.size(), 40u);
    EXPECT_EQ(dates.Keys.front().Number, 2451546.0);
    EXPECT_EQ(dates.Keys.back().Number, 1e100);
    EXPECT_EQ(dates.Keys[31].Number, 2451545.0 + 39);
    EXPECT_EQ(dates.Keys[32].Number, 1e100);
    // Logical keys as "T" / "F".
    Build("L.NDX", "OK");
    const test::RawNdx logical = test::DecodeNdx(dir.File("L.NDX"), test::NdxLayout::Built);
    // Odd records hold "T" and even records "F". "F" sorts first by byte value.
    EXPECT_EQ(logical.Keys.front().Bytes, "F");
    EXPECT_EQ(logical.Keys.back().Bytes, "T");
}

TEST_F(NdxBuildTest, DeepTreesHaveFullBlocksAndRepeatTheirHighestKeys) {
    MakeTable(2000);
    // Both passes rebuild B.NDX. Because every name is distinct, the unique build keeps all 2000
    // keys, and the two passes differ in the header's unique flag.
    for (const bool unique : {false, true}) {
        SCOPED_TRACE(unique);
        Build("B.NDX", "NAME+STR(AMOUNT,12,2)", unique);
        const test::RawNdx raw = test::DecodeNdx(dir.File("B.NDX"), test::NdxLayout::Built);
        ASSERT_TRUE(raw.Problems.empty()) << raw.Problems.front();
        EXPECT_GE(raw.Levels.size(), 3u);
        EXPECT_EQ(raw.Unique, unique ? 1 : 0);
        // Every block but the last of its level is full.
        for (const auto& level : raw.Levels)
            for (size_t i = 0; i + 1 < level.size(); ++i)
                EXPECT_EQ(level[i].Count + (level[i].Leaf ? 0 : 1), raw.MaxKeys);
        // The root is the last block written.
        EXPECT_EQ(raw.Root + 1, raw.FileBlocks);
    }
}

TEST_F(NdxBuildTest, RebuildReusesBlockOneAndKeepsTheHeader) {
    MakeTable(100);
    Build("R.NDX", "NAME", true);
    const std::string before = test::ReadFileBytes(dir.File("R.NDX"));
    {
        TVO_dBaseFld table(tablePath, true, false);
        TVobjNDXFile file(&table, dir.File("R.NDX"), true, false, false, false);
        ASSERT_TRUE(file.Valid);
        file.RebuildAll();
    }
    // Rebuilding from the same records must reproduce the file byte for byte, reusing block 1
    // rather than appending.
    EXPECT_EQ(test::ReadFileBytes(dir.File("R.NDX")), before);
    // A table emptied: the empty leaf at block 1 is the root.
    {
        TVO_dBaseFld table(tablePath, true, false);
        // Cuts the table back to its header and marks the header dirty so the zero record count
        // reaches the file. The next open asserts that it did.
        table.Truncate(static_cast<uint32_t>(table.HeaderLength));
        table.RecordCount = 0;
        table.HeaderDirty = true;
    }
    {
        TVO_dBaseFld table(tablePath, true, false);
        ASSERT_EQ(table.RecordCount, 0);
        TVobjNDXFile file(&table, dir.File("R.NDX"), true, false, false, false);
        file.RebuildAll();
    }
    const test::RawNdx raw = test::DecodeNdx(dir.File("R.NDX"), test::NdxLayout::Built);
    EXPECT_TRUE(raw.Problems.empty()) << raw.Problems.front();
    // A rebuild over no records writes block 1 as an empty leaf root and leaves the file at two
    // blocks. The unique flag and expression remain in the header.
    EXPECT_EQ(raw.Root, 1u);
    EXPECT_EQ(raw.FileBlocks, 2u);
    EXPECT_EQ(raw.Unique, 1);
    EXPECT_EQ(raw.Expression, "NAME");
}

TEST_F(NdxBuildTest, RequestsTheFormatCannotHoldAreRefusedOrBuiltAscending) {
    MakeTable(30);
    TVO_dBaseFld table(tablePath, true, false);
    table.GoToRecord(1);
    const TIndexFormat& format = *IndexFormatOfExtension(".NDX");
    // 25 times the 10 characters of NAME: a key of 250 bytes.
    std::string longKey = "NAME";
    for (int i = 1; i < 25; ++i)
        longKey += "+NAME";
    // Each of the three requests must throw. The first asks for a FOR expression "OK". The second
    // asks for a key of NAME plus a 500-character literal. The third asks for a key of 250 bytes.
    EXPECT_THROW(format.CreateForTag(&table, dir.File("F.NDX"), {"F", "NAME", "OK", true, false}),
                 ETarnisError);
    EXPECT_THROW(
        format.CreateForTag(&table, dir.File("F.NDX"),
                            {"F", "NAME+\"" + std::string(500, 'x') + "\"", "", true, false}),
        ETarnisError);
    EXPECT_THROW(format.CreateForTag(&table, dir.File("F.NDX"), {"F", longKey, "", true, false}),
                 ETarnisError);
    // No refusal leaves a header behind that claims a tree.
    EXPECT_EQ(test::ReadFileBytes(dir.File("F.NDX")).size(), 0u);
    // A descending request is built and kept ascending.
    Build("A.NDX", "NAME", false, true);
    // A descending request must yield exactly the bytes of the ascending build.
    Build("Z.NDX", "NAME", false, false);
    EXPECT_EQ(test::ReadFileBytes(dir.File("Z.NDX")), test::ReadFileBytes(dir.File("A.NDX")));
}

// Builds over the fixture table read back in the writers' order: B's and C's files
// (equal keys by record number), with every key the same.
TEST(NdxFixtureBuildTest, BuildsOverTheFixtureTableReadInTheWritersOrder) {
    test::TempDir dir;
    test::CopyFixtureFolder("ndx-big", dir.Path());
    struct Case {
        const char* Walk;
        const char* Key;
        bool Unique;
    };
    const Case cases[] = {{"NAME", "NAME", false},         {"AMOUNT", "AMOUNT", false},
                          {"BORN", "BORN", false},         {"CITYBORN", "CITY+DTOS(BORN)", false},
                          {"UNAME", "UPPER(NAME)", false}, {"QTYNAME", "STR(QTY,5)+NAME", false},
                          {"QTYU", "QTY", true},           {"NAMEU", "NAME", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Walk);
        {
            // Built in its own scope so the table and the new file are closed before the decoder
            // and handler read OWN.NDX.
            TVO_dBaseFld table(dir.File("TEST_NDX.DBF"), true, false);
            table.GoToRecord(1);
            const auto file = IndexFormatOfExtension(".NDX")->CreateForTag(
                &table, dir.File("OWN.NDX"), {"OWN", c.Key, "", true, c.Unique});
            ASSERT_TRUE(file->Valid);
        }
        const test::RawNdx raw = test::DecodeNdx(dir.File("OWN.NDX"), test::NdxLayout::Built);
        EXPECT_TRUE(raw.Problems.empty()) << raw.Problems.front();
        std::vector<int32_t> expected;
        for (const test::WalkLine& line : test::ReadWalk("ndx-big", c.Walk))
            expected.push_back(line.Record);
        std::vector<int32_t> walked;
        TVO_dBHandler table(dir.File("TEST_NDX.DBF"), false, false);
        // The walk needs OpenIndex to return 0 and SelectTag to return 1.
        ASSERT_EQ(table.OpenIndex("OWN.NDX"), 0);
        ASSERT_EQ(table.SelectTag("OWN", false), 1);
        // Stops one record past the expected count, so a walk that runs on shows up as a mismatch
        // instead of looping.
        for (table.GoToRecord(MoveTop); !table.AtEof && walked.size() <= expected.size();
             table.GoToRecord(MoveNext))
            walked.push_back(table.RecNo);
        EXPECT_EQ(walked, expected);
        // The decoder's keys in leaf order must name the same records as the engine's walk.
        std::vector<int32_t> decoded;
        for (const test::RawNdxKey& key : raw.Keys)
            decoded.push_back(static_cast<int32_t>(key.Record));
        EXPECT_EQ(decoded, expected);
    }
}

} // namespace
} // namespace tarnis
