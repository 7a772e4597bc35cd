// Multiple index files the engine makes: the header area and tag table of a new
// file, tags built from a table (ascending, descending, unique, FOR, character,
// number and date keys), node splits, a full tag table, deleting tags, renaming; each
// file checked by the independent decoder (the layout the dBase IV writers read) and
// by the engine's tree checker.
#include "cdx_test_support.h"
#include "mdx_test_support.h"

#include "engine/base/errors.h"
#include "engine/index/mdx/mdx_file.h"
#include "engine/index/tree_checker.h"
#include "engine/table/table_create.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

namespace tarnis {
namespace {

std::string FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class MdxBuildTest : public ::testing::Test {
protected:
    test::TempDir dir;
    std::string tablePath = dir.File("PEOPLE.DBF");
    std::string indexPath = dir.File("PEOPLE.MDX");
    std::unique_ptr<test::IndexedTable> table;
    std::unique_ptr<TVobjMDXFile> mdx;

    void SetUp() override {
        CreateTableFile(tablePath, 0x03,
                        {{"NAME", 'C', 10}, {"AGE", 'N', 6, 2}, {"DAY", 'D', 8}, {"OK", 'L', 1}});
        table = std::make_unique<test::IndexedTable>(tablePath, true, false);
    }

    void Append(const std::string& name, double age, int32_t day, bool ok) {
        table->BlankRecord();
        table->PutText("NAME", name);
        table->PutNumber("AGE", age);
        table->PutDate("DAY", day);
        table->PutLogical("OK", ok);
        table->AppendRecord();
    }

    void Create() {
        mdx = std::make_unique<TVobjMDXFile>(table.get(), indexPath, true, false, true, true);
        ASSERT_TRUE(mdx->Valid);
        table->Indexes = {mdx.get()};
    }

    void CreateTag(const std::string& name, const std::string& key,
                   const std::string& condition = "", bool ascending = true, bool unique = false) {
        if (table->RecordCount > 0) table->GoToRecord(1);
        ASSERT_TRUE(mdx->CreateTag(name, key, condition, ascending, unique)) << name;
    }

    void Close() {
        table->Indexes.clear();
        mdx.reset();
    }

    test::RawMdx Decoded() {
        Close();
        test::RawMdx raw = test::DecodeMdx(indexPath);
        EXPECT_TRUE(raw.Problems.empty()) << ::testing::PrintToString(raw.Problems);
        return raw;
    }

    void Reopen() {
        mdx = std::make_unique<TVobjMDXFile>(table.get(), indexPath, true, false, false, false);
        ASSERT_TRUE(mdx->Valid);
        table->Indexes = {mdx.get()};
    }

    std::vector<int32_t> Walk(const std::string& tag) {
        return test::WalkRecords(*mdx->TagByName(tag));
    }
};

TEST_F(MdxBuildTest, ANewFileIsItsHeaderAreaAndTagsEnterTheTableInANameTree) {
    Create();
    Close();
    const std::string empty = FileBytes(indexPath);
    ASSERT_EQ(empty.size(), 2048u);
    EXPECT_EQ(empty[0], 2);
    EXPECT_EQ(empty.substr(4, 7), std::string("PEOPLE\0", 7));
    EXPECT_EQ(empty.substr(20, 8), std::string("\x02\0\0\x04\x01\x30\x20\0", 8));
    EXPECT_EQ(empty.substr(28, 8), std::string("\0\0\x01\0\x04\0\0\0", 8)) << "no tags, 4 pages";
    EXPECT_NE(empty[1], 0) << "date";
    EXPECT_EQ(empty.substr(1, 3), empty.substr(44, 3));

    Append("Bob", 30, 2451604, true);
    Reopen();
    CreateTag("NAME", "NAME");
    CreateTag("AGE", "AGE");
    CreateTag("DAY", "DAY");
    CreateTag("BANG", "NAME+'!'");
    const test::RawMdx raw = Decoded();
    ASSERT_EQ(raw.Tags.size(), 4u);
    // Entries in the order made; the tree by name: NAME at the root, AGE left of it,
    // DAY right of AGE, BANG left of DAY.
    EXPECT_EQ(raw.RootEntry, 1);
    EXPECT_EQ(raw.Tags[0].Name, "NAME");
    EXPECT_EQ(std::tie(raw.Tags[0].Left, raw.Tags[0].Right, raw.Tags[0].Parent),
              std::make_tuple(uint8_t{2}, uint8_t{0}, uint8_t{0}));
    EXPECT_EQ(std::tie(raw.Tags[1].Left, raw.Tags[1].Right, raw.Tags[1].Parent),
              std::make_tuple(uint8_t{0}, uint8_t{3}, uint8_t{1}));
    EXPECT_EQ(std::tie(raw.Tags[2].Left, raw.Tags[2].Right, raw.Tags[2].Parent),
              std::make_tuple(uint8_t{4}, uint8_t{0}, uint8_t{2}));
    EXPECT_EQ(raw.Tags[1].KeyType, 'N');
    EXPECT_EQ(raw.Tags[1].KeyLength, 12);
    EXPECT_EQ(raw.Tags[1].KeysPerNode, 63);
    EXPECT_EQ(raw.Tags[2].KeyType, 'D');
    EXPECT_EQ(raw.Tags[2].KeysPerNode, 84);
    EXPECT_EQ(raw.Tags[3].KeyLength, 11);
    EXPECT_EQ(raw.Tags[3].EntrySize, 16);
    // 12.5 years: 36 0d 12 50 ...; the day as a little-endian double.
    EXPECT_EQ(raw.Tags[1].Entries.at(0).Key, std::string("\x36\x09\x30\0\0\0\0\0\0\0\0\0", 12));
    double day = 0;
    std::memcpy(&day, raw.Tags[2].Entries.at(0).Key.data(), 8);
    EXPECT_EQ(day, 2451604.0);
}

TEST_F(MdxBuildTest, TagsOnAnEmptyTableHaveAnEmptyRootLeafAndFillAsRecordsCome) {
    Create();
    CreateTag("NAME", "NAME");
    CreateTag("AGE", "AGE");
    test::RawMdx raw = Decoded();
    ASSERT_EQ(raw.Tags.size(), 2u);
    EXPECT_TRUE(raw.Tags[0].Entries.empty());
    EXPECT_EQ(raw.Tags[0].Levels, 1);
    Reopen();
    for (int32_t i = 0; i < 200; ++i)
        Append("N" + std::to_string(i * 7919 % 200), i % 13, 2451000 + i, i % 2 == 0);
    for (const auto& tag : mdx->Tags) {
        const TVobjIndexCheck check(*tag, true);
        EXPECT_TRUE(check.Ok()) << check.Report();
    }
    raw = Decoded();
    EXPECT_EQ(raw.Tags[0].Entries.size(), 200u);
    EXPECT_EQ(raw.Tags[0].Levels, 2);
}

TEST_F(MdxBuildTest, DescendingUniqueAndForTagsAndBlankDates) {
    const double ages[] = {5, -2.5, 0, 0.05, 12.5, 5, 0.5, -0.01, 5, 100};
    for (int32_t i = 0; i < 10; ++i)
        Append("P" + std::to_string(9 - i), ages[i], i == 3 ? 0 : 2450000 + i * 100, i % 3 != 0);
    Create();
    CreateTag("AGEDESC", "AGE", "", false);
    CreateTag("AGEU", "AGE", "", true, true);
    CreateTag("OKNAME", "NAME", "OK");
    CreateTag("DAY", "DAY");
    // Descending: largest first, equal keys in record order; zero between 0.05 and
    // 0.5, as the stored order places it.
    EXPECT_EQ(Walk("AGEDESC"), (std::vector<int32_t>{10, 5, 1, 6, 9, 7, 3, 4, 8, 2}));
    // Unique: the lowest record of each value.
    EXPECT_EQ(Walk("AGEU"), (std::vector<int32_t>{2, 8, 4, 3, 7, 1, 5, 10}));
    EXPECT_EQ(Walk("OKNAME"), (std::vector<int32_t>{9, 8, 6, 5, 3, 2}));
    // The blank date (record 4) after every real date.
    EXPECT_EQ(Walk("DAY").back(), 4);
    const test::RawMdx raw = Decoded();
    EXPECT_EQ(raw.Tags[0].Options, 0x18);
    EXPECT_EQ(raw.Tags[1].Options, 0x50);
    EXPECT_EQ(raw.Tags[1].UniqueFlag, 0x01);
    EXPECT_TRUE(raw.Tags[2].HasFor);
    EXPECT_EQ(raw.Tags[2].ForExpression, "OK");
    double blank = 0;
    std::memcpy(&blank, raw.Tags[3].Entries.back().Key.data(), 8);
    EXPECT_EQ(blank, 21474835648.0);
}

TEST_F(MdxBuildTest, AFullNodeSplitsIntoHalvesAndTheRootGrows) {
    Create();
    Append("A000", 0, 0, true);
    CreateTag("NAME", "NAME");
    // 63 keys of ten characters fill the root leaf; the 64th splits it.
    for (int32_t i = 1; i < 63; ++i)
        Append("A" + std::string(3 - std::to_string(i).size(), '0') + std::to_string(i), 0, 0,
               true);
    test::RawMdx raw = Decoded();
    EXPECT_EQ(raw.Tags[0].Levels, 1);
    EXPECT_EQ(raw.Tags[0].Entries.size(), 63u);
    Reopen();
    Append("A063", 0, 0, true);
    raw = Decoded();
    EXPECT_EQ(raw.Tags[0].Levels, 2);
    ASSERT_EQ(raw.Tags[0].Entries.size(), 64u);
    for (uint32_t i = 0; i < 64; ++i)
        EXPECT_EQ(raw.Tags[0].Entries[i].Record, i + 1);
    // Thousands more: three levels, every order right.
    Reopen();
    for (int32_t i = 0; i < 3000; ++i)
        Append("B" + std::to_string(i * 7919 % 3000), 0, 0, true);
    const TVobjIndexCheck check(*mdx->TagByName("NAME"), true);
    EXPECT_TRUE(check.Ok()) << check.Report();
    raw = Decoded();
    EXPECT_EQ(raw.Tags[0].Levels, 3);
}

// A built branch takes keys-per-node + 1 children; the last, keyless, leaves room in
// the block for its page number only. With ten-character keys a leaf holds 63 keys and
// a branch 64 children, the last at byte 1 016 of the 1 024: 4 200 keys fill a branch
// to its last child in both directions (which the address checker of the sanitizer
// build reports if the child's key is written past the block).
TEST_F(MdxBuildTest, ABuildFillsBranchesToTheirKeylessLastChild) {
    const int32_t count = 4200;
    for (int32_t i = 0; i < count; ++i)
        Append("K" + std::to_string(100000 + i * 7919 % count), 0, 0, true);
    Create();
    CreateTag("UP", "NAME");
    CreateTag("DOWN", "NAME", "", false);
    for (const char* name : {"UP", "DOWN"}) {
        SCOPED_TRACE(name);
        const TVobjIndexCheck check(*mdx->TagByName(name), true);
        EXPECT_TRUE(check.Ok()) << check.Report();
    }
    const test::RawMdx raw = Decoded();
    ASSERT_EQ(raw.Tags.size(), 2u);
    for (const auto& tag : raw.Tags) {
        SCOPED_TRACE(tag.Name);
        EXPECT_EQ(tag.Levels, 3);
        ASSERT_EQ(tag.Entries.size(), static_cast<size_t>(count));
        const bool up = tag.Name == "UP";
        for (size_t i = 1; i < tag.Entries.size(); ++i)
            ASSERT_TRUE(up ? tag.Entries[i - 1].Key < tag.Entries[i].Key
                           : tag.Entries[i - 1].Key > tag.Entries[i].Key)
                << i;
    }
}

TEST_F(MdxBuildTest, FortySevenTagsFitAndDeletingTagsKeepsTheTableReadable) {
    Append("Bob", 30, 2451604, true);
    Create();
    for (int32_t i = 0; i < 47; ++i)
        CreateTag("T" + std::to_string(i), i % 2 == 0 ? "NAME" : "AGE");
    EXPECT_THROW(mdx->CreateTag("T47", "NAME", "", true, false), ETarnisError);
    // Replacing a tag keeps one entry for its name.
    CreateTag("T5", "DAY");
    EXPECT_EQ(mdx->TagCount(), 47);
    test::RawMdx raw = Decoded();
    ASSERT_EQ(raw.Tags.size(), 47u);
    EXPECT_EQ(raw.Tags[5].KeyType, 'D');
    Reopen();
    for (int32_t i = 0; i < 47; i += 3)
        EXPECT_TRUE(mdx->DeleteTag("t" + std::to_string(i)));
    EXPECT_FALSE(mdx->DeleteTag("T0"));
    raw = Decoded();
    EXPECT_EQ(raw.Tags.size(), 31u);
    Reopen();
    Append("Ann", 20, 2451000, false);
    for (const auto& tag : mdx->Tags) {
        const TVobjIndexCheck check(*tag, true);
        EXPECT_TRUE(check.Ok()) << check.Report();
    }
    while (mdx->TagCount() > 0)
        ASSERT_TRUE(mdx->DeleteTag(mdx->TagByIndex(0)->TagName));
    raw = Decoded();
    EXPECT_TRUE(raw.Tags.empty());
    EXPECT_EQ(FileBytes(indexPath).size(), 2048u) << "the last tag gone, the file is cut back";
}

TEST_F(MdxBuildTest, OnlyTheTablesOwnMdxIsMarkedProduction) {
    { TVobjMDXFile other(table.get(), dir.File("OTHER.MDX"), true, false, true, true); }
    EXPECT_EQ(FileBytes(dir.File("OTHER.MDX"))[24], 0);
    EXPECT_FALSE(table->HasProductionIndex);
    Create();
    Close();
    EXPECT_EQ(FileBytes(indexPath)[24], 1);
    EXPECT_TRUE(table->HasProductionIndex);
}

TEST_F(MdxBuildTest, RenamingWritesTheNewBaseName) {
    Create();
    ASSERT_TRUE(mdx->RenameFile(dir.File("staff.mdx")));
    Close();
    // The extension stays the file's own.
    const std::string bytes = FileBytes(dir.File("staff.MDX"));
    EXPECT_EQ(bytes.substr(4, 6), std::string("STAFF\0", 6));
}

} // namespace
} // namespace tarnis
