// The bytes of NTX files this engine builds and changes, read by a decoder written
// here from the format's description (not the engine's codec): the header fields, the
// page capacity, item offsets in order, key counts, leaves and branches, the key forms
// of negative numbers and blank dates, keys of branches held in no leaf, and the order
// of every key walked in the tree as another program walks it.
#include "engine/base/errors.h"
#include "engine/handler/table_handler.h"
#include "engine/index/ntx/ntx_file.h"
#include "engine/table/table_create.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

namespace tarnis {
namespace {

uint32_t U16(const std::string& b, size_t at) {
    return static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8;
}
uint32_t U32(const std::string& b, size_t at) {
    return U16(b, at) | U16(b, at + 2) << 16;
}

struct RawKey {
    std::string Key;
    uint32_t Record;
};

// An independent reader: checks every page reached from the root and collects the
// keys in tree order (in-order: child k, then key k).
struct RawNtx {
    std::string Bytes;
    uint32_t Signature = 0, Counter = 0, Root = 0, ItemSize = 0, KeyLength = 0, Decimals = 0,
             Max = 0, Half = 0;
    std::string KeyExpr, ForExpr;
    uint8_t Unique = 0, Desc279 = 0, Desc280 = 0;
    std::vector<RawKey> Keys;
    std::vector<std::string> Problems;
    int32_t Depth = 0;
    int32_t Pages = 0;

    explicit RawNtx(const std::string& path) : Bytes(test::ReadFileBytes(path)) {
        if (Bytes.size() < 2048 || Bytes.size() % 1024 != 0) {
            Problems.push_back("file size " + std::to_string(Bytes.size()));
            return;
        }
        Signature = U16(Bytes, 0);
        Counter = U16(Bytes, 2);
        Root = U32(Bytes, 4);
        if (U32(Bytes, 8) != 0) Problems.push_back("offset 8 not 0");
        ItemSize = U16(Bytes, 12);
        KeyLength = U16(Bytes, 14);
        Decimals = U16(Bytes, 16);
        Max = U16(Bytes, 18);
        Half = U16(Bytes, 20);
        KeyExpr = std::string(Bytes.c_str() + 22);
        Unique = static_cast<uint8_t>(Bytes[278]);
        Desc279 = static_cast<uint8_t>(Bytes[279]);
        Desc280 = static_cast<uint8_t>(Bytes[280]);
        if (Bytes[281] != 0) Problems.push_back("offset 281 not 0");
        if (Signature & 1) ForExpr = std::string(Bytes.c_str() + 282);
        if (ItemSize != KeyLength + 8) Problems.push_back("item size");
        const uint32_t o = 1020 / (KeyLength + 10) - 1;
        if (Half != o / 2 || Max != 2 * Half) Problems.push_back("capacity");
        Walk(Root, 1, std::set<uint32_t>());
    }

    // Walks the page at pos; answers the depth of its leaves.
    int32_t Walk(uint32_t pos, int32_t depth, std::set<uint32_t> path) {
        if (pos < 1024 || pos % 1024 != 0 || pos + 1024 > Bytes.size() ||
            !path.insert(pos).second) {
            Problems.push_back("bad page " + std::to_string(pos));
            return 0;
        }
        ++Pages;
        const uint32_t n = U16(Bytes, pos);
        if (n > Max) {
            Problems.push_back("count " + std::to_string(n));
            return 0;
        }
        for (uint32_t k = 0; k <= Max; ++k)
            if (U16(Bytes, pos + 2 + 2 * k) != 2 * (Max + 2) + k * ItemSize)
                Problems.push_back("offset " + std::to_string(k) + " of page " +
                                   std::to_string(pos));
        const auto item = [&](uint32_t k) { return pos + U16(Bytes, pos + 2 + 2 * k); };
        const bool leaf = U32(Bytes, item(0)) == 0;
        int32_t leafDepth = depth;
        for (uint32_t k = 0; k <= n; ++k) {
            const uint32_t at = item(k);
            if (!leaf) {
                const int32_t d = Walk(U32(Bytes, at), depth + 1, path);
                if (leafDepth != depth && d != leafDepth)
                    Problems.push_back("leaves at two depths");
                leafDepth = d;
            } else if (U32(Bytes, at) != 0 && k < n) {
                Problems.push_back("leaf item with a child");
            }
            if (k < n) Keys.push_back({Bytes.substr(at + 8, KeyLength), U32(Bytes, at + 4)});
        }
        Depth = std::max(Depth, leafDepth);
        return leafDepth;
    }
};

class NtxLayoutTest : public ::testing::Test {
protected:
    test::TempDir dir;
    std::string tablePath = dir.File("T.DBF");
    std::unique_ptr<TVO_dBHandler> table;

    void SetUp() override {
        CreateTableFile(tablePath, 0x03, {{"NAME", 'C', 10}, {"NUM", 'N', 8, 2}, {"DAY", 'D', 8}});
        table = std::make_unique<TVO_dBHandler>(tablePath, true, false);
    }

    void Append(const std::string& name, double num, int32_t day) {
        table->BlankRecord();
        table->PutTextN(1, name);
        table->PutNumberN(2, num);
        table->PutDateN(3, day);
        table->AppendRecord();
    }

    std::string Build(const std::string& file, const std::string& key,
                      const std::string& condition = "", bool ascending = true) {
        const std::string path = dir.File(file);
        table->GoToRecord(MoveTop);
        TVobjNTXFile ntx(table.get(), path, true, false, true, true);
        EXPECT_TRUE(ntx.CreateTag(file, key, condition, ascending, false));
        return path;
    }
};

TEST_F(NtxLayoutTest, AFileForAnEmptyTableIsTheHeaderAndAnEmptyRootLeaf) {
    table->BlankRecord();
    const RawNtx raw(Build("E.NTX", "NAME", "NUM > 1"));
    EXPECT_EQ(raw.Bytes.size(), 2048u);
    EXPECT_TRUE(raw.Problems.empty()) << ::testing::PrintToString(raw.Problems);
    EXPECT_EQ(raw.Signature, 7u);
    EXPECT_EQ(raw.Counter, 1u);
    EXPECT_EQ(raw.Root, 1024u);
    EXPECT_EQ(raw.KeyLength, 10u);
    EXPECT_EQ(raw.ItemSize, 18u);
    EXPECT_EQ(raw.Max, 50u);
    EXPECT_EQ(raw.Half, 25u);
    EXPECT_EQ(raw.KeyExpr, "NAME");
    EXPECT_EQ(raw.ForExpr, "NUM > 1");
    EXPECT_EQ(U16(raw.Bytes, 1024), 0u);
    EXPECT_TRUE(raw.Keys.empty());
}

// 120 keys of length 10 (50 a page): leaves of 50, 50 and 18 keys, the 51st and the
// 102nd key in the root page only. 50 keys are one root leaf.
TEST_F(NtxLayoutTest, BuildsFillLeavesAndPutSeparatorsOnlyInBranches) {
    for (int i = 0; i < 120; ++i) {
        char name[11];
        std::snprintf(name, sizeof name, "N%03d", i);
        Append(name, i, 2450000 + i);
    }
    const RawNtx raw(Build("N.NTX", "NAME"));
    ASSERT_TRUE(raw.Problems.empty()) << ::testing::PrintToString(raw.Problems);
    EXPECT_EQ(raw.Depth, 2);
    EXPECT_EQ(raw.Pages, 4);
    ASSERT_EQ(raw.Keys.size(), 120u);
    for (size_t i = 0; i < raw.Keys.size(); ++i) {
        char name[11];
        std::snprintf(name, sizeof name, "N%03d      ", static_cast<int>(i));
        EXPECT_EQ(raw.Keys[i].Key, name);
        EXPECT_EQ(raw.Keys[i].Record, i + 1);
    }
    // The root is the last page written; its keys are records 51 and 102.
    EXPECT_EQ(raw.Root + 1024, raw.Bytes.size());
    EXPECT_EQ(U16(raw.Bytes, raw.Root), 2u);
    const uint32_t first = raw.Root + 2 * (50 + 2);
    EXPECT_EQ(U32(raw.Bytes, first + 4), 51u);
    EXPECT_EQ(U32(raw.Bytes, first + 18 + 4), 102u);
    const uint32_t leaves[] = {U32(raw.Bytes, first), U32(raw.Bytes, first + 18),
                               U32(raw.Bytes, first + 36)};
    EXPECT_EQ(U16(raw.Bytes, leaves[0]), 50u);
    EXPECT_EQ(U16(raw.Bytes, leaves[1]), 50u);
    EXPECT_EQ(U16(raw.Bytes, leaves[2]), 18u);

    // A build whose last key would go up as a separator keeps its last leaf non-empty.
    Append("N120", 120, 0);
    Append("N121", 121, 0);
    const RawNtx more(Build("M.NTX", "NAME"));
    ASSERT_TRUE(more.Problems.empty());
    EXPECT_EQ(more.Keys.size(), 122u);
    TVobjNTXFile ntx(table.get(), dir.File("M.NTX"), false, false, false, false);
    ntx.TagByIndex(0)->ResetNodes(TResetMode::NoPositioning);
    EXPECT_EQ(ntx.TagByIndex(0)->Move(MoveBottom), 122);
}

// Negative numbers have every digit mapped (92 - digit), so they come first and in
// numeric order; blank dates are eight zeros and come before every date.
TEST_F(NtxLayoutTest, NumberAndDateKeysHaveTheirStoredForms) {
    const double numbers[] = {12.5, -12.5, 0, -0.01, 99999.99, -9999.99, 3, -3.25, 1};
    const int32_t days[] = {2451545, 0, 2440000, 0, 2460000, 2451546, 0, 2300000, 2451545};
    for (size_t i = 0; i < std::size(numbers); ++i)
        Append("X", numbers[i], days[i]);
    const RawNtx num(Build("NUM.NTX", "NUM"));
    ASSERT_TRUE(num.Problems.empty()) << ::testing::PrintToString(num.Problems);
    EXPECT_EQ(num.KeyLength, 8u);
    EXPECT_EQ(num.Decimals, 2u);
    std::vector<std::string> keys;
    for (const auto& k : num.Keys)
        keys.push_back(k.Key);
    const std::vector<std::string> expected = {",####.##", ",,,+*.',", ",,,,).*'",
                                               ",,,,,.,+", "00000.00", "00001.00",
                                               "00003.00", "00012.50", "99999.99"};
    EXPECT_EQ(keys, expected);
    EXPECT_EQ(num.Keys[0].Record, 6u);
    EXPECT_EQ(num.Keys[1].Record, 2u);

    const RawNtx day(Build("DAY.NTX", "DAY"));
    ASSERT_TRUE(day.Problems.empty());
    std::vector<std::string> dates;
    for (const auto& k : day.Keys)
        dates.push_back(k.Key);
    const std::vector<std::string> expectedDates = {"00000000", "00000000", "00000000",
                                                    "15850131", "19680523", "20000101",
                                                    "20000101", "20000102", "20230224"};
    EXPECT_EQ(dates, expectedDates);
}

// A descending file: both descending bytes marked, keys stored from the highest down;
// record changes through the handler keep the layout, the order and the counter.
TEST_F(NtxLayoutTest, DescendingFilesAndChangedFilesKeepTheLayout) {
    for (int i = 0; i < 400; ++i) {
        char name[11];
        std::snprintf(name, sizeof name, "%c%04d", 'A' + i % 26, (i * 7919) % 1000);
        Append(name, i - 200, 2450000 + i);
    }
    const std::string path = Build("D.NTX", "NAME", "", false);
    {
        const RawNtx raw(path);
        ASSERT_TRUE(raw.Problems.empty()) << ::testing::PrintToString(raw.Problems);
        EXPECT_EQ(raw.Desc279, 1);
        EXPECT_EQ(raw.Desc280, 1);
        ASSERT_EQ(raw.Keys.size(), 400u);
        for (size_t i = 1; i < raw.Keys.size(); ++i)
            EXPECT_GE(raw.Keys[i - 1].Key, raw.Keys[i].Key);
    }
    ASSERT_EQ(table->OpenIndex(path), 0);
    for (int32_t n = 1; n <= 400; n += 3) {
        table->GoToRecord(n);
        table->PutTextN(1, n % 2 ? "ZZ" + std::to_string(n) : "AA" + std::to_string(n));
        table->ReplaceRecord(n);
    }
    for (int i = 0; i < 200; ++i)
        Append("M" + std::to_string(i), i, 0);
    table.reset();
    const RawNtx raw(path);
    ASSERT_TRUE(raw.Problems.empty()) << ::testing::PrintToString(raw.Problems);
    EXPECT_EQ(raw.Counter, 1u + 134 + 200);
    ASSERT_EQ(raw.Keys.size(), 600u);
    std::set<uint32_t> records;
    for (size_t i = 0; i < raw.Keys.size(); ++i) {
        records.insert(raw.Keys[i].Record);
        if (i > 0) {
            EXPECT_GE(raw.Keys[i - 1].Key, raw.Keys[i].Key) << i;
        }
    }
    EXPECT_EQ(records.size(), 600u);
    EXPECT_GE(raw.Depth, 2);
}

// RebuildAll empties the file to its header and an empty leaf at 1024 and builds the
// tree from 2048 on; when no record passes the FOR condition the leaf at 1024 stays
// the root.
TEST_F(NtxLayoutTest, RebuildingStartsAfterTheEmptyLeafAt1024) {
    for (int i = 0; i < 80; ++i)
        Append("R" + std::to_string(i), i, 0);
    const std::string path = Build("R.NTX", "NAME", "NUM < 1000");
    const std::string all = Build("A.NTX", "NAME", "NUM > 1000");
    for (const std::string& file : {path, all}) {
        TVobjNTXFile ntx(table.get(), file, true, false, false, false);
        ASSERT_TRUE(ntx.Valid);
        ntx.RebuildAll();
    }
    const RawNtx rebuilt(path);
    ASSERT_TRUE(rebuilt.Problems.empty()) << ::testing::PrintToString(rebuilt.Problems);
    EXPECT_GE(rebuilt.Root, 2048u);
    EXPECT_EQ(rebuilt.Keys.size(), 80u);
    EXPECT_EQ(rebuilt.Counter, 1u);
    EXPECT_EQ(U16(rebuilt.Bytes, 1024), 0u); // the empty leaf, outside the tree
    const RawNtx none(all);
    ASSERT_TRUE(none.Problems.empty());
    EXPECT_EQ(none.Root, 1024u);
    EXPECT_EQ(none.Bytes.size(), 2048u);
    EXPECT_TRUE(none.Keys.empty());
}

// Definitions no NTX header or page can hold are refused before anything is built.
TEST_F(NtxLayoutTest, DefinitionsTheFileCannotHoldAreRefused) {
    Append("A", 1, 0);
    table->GoToRecord(1);
    const std::string path = dir.File("X.NTX");
    std::string wide;
    for (int i = 0; i < 24; ++i)
        wide += std::string(wide.empty() ? "" : "+") + "NAME";
    const struct {
        std::string Key;
        std::string For;
        std::string Message; // empty: CreateTag answers false
    } cases[] = {
        {"NAME" + std::string(252, ' '), "", "Key expression longer than 255 characters"},
        {"NAME", "NUM > 1" + std::string(740, ' '), "FOR expression longer than 741 characters"},
        {wide, "", "Sort key length greater than 240 bytes"},
        {"TRIM(NAME)+TRIM(NAME)", "", ""},
    };
    for (const auto& c : cases) {
        TVobjNTXFile ntx(table.get(), path, true, false, true, true);
        if (c.Message.empty()) {
            table->PutTextN(1, "");
            EXPECT_FALSE(ntx.CreateTag("X", c.Key, c.For, true, false)) << c.Key;
            continue;
        }
        try {
            ntx.CreateTag("X", c.Key, c.For, true, false);
            ADD_FAILURE() << c.Message;
        } catch (const ETarnisError& e) {
            EXPECT_EQ(std::string(e.what()).rfind(c.Message, 0), 0u) << e.what();
        }
    }
}

// The change counter runs 1 .. 32767 and then starts at 1 again.
TEST_F(NtxLayoutTest, TheChangeCounterWrapsAfter32767) {
    Append("A", 1, 0);
    const std::string path = Build("C.NTX", "NAME");
    std::string bytes = test::ReadFileBytes(path);
    bytes[2] = static_cast<char>(0xFF);
    bytes[3] = static_cast<char>(0x7F);
    test::WriteFileBytes(path, bytes);
    ASSERT_EQ(table->OpenIndex(path), 0);
    table->GoToRecord(1);
    table->PutTextN(1, "B");
    table->ReplaceRecord(1);
    table.reset();
    EXPECT_EQ(RawNtx(path).Counter, 1u);
}

} // namespace
} // namespace tarnis
