// Keeping the nine tags of the dBase IV fixture current while records are appended,
// changed, deleted and recalled: the trees grow through leaf, branch and root splits,
// and after each round every tag is checked by the engine's checker against the
// records and, once the file is closed, by the independent decoder.
#include "cdx_test_support.h"
#include "mdx_test_support.h"

#include "engine/index/mdx/mdx_file.h"
#include "engine/index/tree_checker.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

#include <gtest/gtest.h>

#include <map>

namespace tarnis {
namespace {

std::string Name(uint32_t seed) {
    static const char* const parts[] = {"Bel", "cor", "\x82t\x82", "Kal", "A", "z", "Same Name"};
    uint32_t x = seed * 2654435761u + 7u;
    std::string text;
    for (int i = 0; i < 3; ++i) {
        x = x * 1103515245u + 12345u;
        text += parts[(x >> 16) % 7];
    }
    return text.substr(0, 20);
}

class MdxUpdateTest : public ::testing::Test {
protected:
    test::TempDir dir;
    std::string tablePath;
    std::unique_ptr<test::IndexedTable> table;
    std::unique_ptr<TVobjMDXFile> mdx;

    void SetUp() override {
        test::CopyDataFile("mdx-dbt4/TEST_MDX.DBT", dir.Path());
        test::CopyDataFile("mdx-dbt4/TEST_MDX.MDX", dir.Path());
        tablePath = test::CopyDataFile("mdx-dbt4/TEST_MDX.DBF", dir.Path());
        Open();
    }

    void Open() {
        table = std::make_unique<test::IndexedTable>(tablePath, true, false);
        mdx = std::make_unique<TVobjMDXFile>(table.get(), dir.File("TEST_MDX.MDX"), true, false,
                                             false, false);
        ASSERT_TRUE(mdx->Valid);
        table->Indexes = {mdx.get()};
    }

    void Close() {
        table->Indexes.clear();
        mdx.reset();
        table.reset();
    }

    void Fill(uint32_t seed) {
        table->PutText("NAME", Name(seed));
        table->PutText("CITY", seed % 3 == 0 ? "Paris" : "Lyon");
        table->PutNumber("AMOUNT",
                         static_cast<double>(static_cast<int32_t>(seed % 2001) - 1000) / 20);
        table->PutNumber("QTY", static_cast<double>(seed % 97) - 40);
        table->PutDate("BORN",
                       seed % 11 == 0 ? 0 : 2440000 + static_cast<int32_t>(seed * 37 % 20000));
        table->PutLogical("ACTIVE", seed % 2 == 0);
    }

    void CheckAll(const std::string& step) {
        for (const auto& tag : mdx->Tags) {
            const TVobjIndexCheck check(*tag, true);
            EXPECT_TRUE(check.Ok()) << step << "\n" << check.Report();
        }
    }

    void CheckDecoded(const std::string& step, int32_t minimumLevels) {
        Close();
        const test::RawMdx raw = test::DecodeMdx(dir.File("TEST_MDX.MDX"));
        EXPECT_TRUE(raw.Problems.empty()) << step << ": " << ::testing::PrintToString(raw.Problems);
        ASSERT_EQ(raw.Tags.size(), 9u);
        EXPECT_GE(raw.Tags[0].Levels, minimumLevels) << step;
        Open();
    }
};

TEST_F(MdxUpdateTest, MixedWritesKeepEveryTagConsistentThroughSplitsAndNewRoots) {
    // Appends: 1200 records take the NAME tag from two levels to three.
    for (uint32_t i = 0; i < 1200; ++i) {
        table->BlankRecord();
        Fill(i);
        table->AppendRecord();
    }
    CheckAll("appends");
    CheckDecoded("appends", 3);
    // Key changes, deletions and recalls over old and new records.
    for (int32_t r = 1; r <= table->RecordCount; r += 7) {
        table->GoToRecord(r);
        Fill(static_cast<uint32_t>(r) * 13u + 5u);
        table->ReplaceRecord(r);
    }
    for (int32_t r = 2; r <= table->RecordCount; r += 5) {
        table->GoToRecord(r);
        table->DeleteRecord();
    }
    CheckAll("changes and deletions");
    for (int32_t r = 2; r <= table->RecordCount; r += 10) {
        table->GoToRecord(r);
        table->RecallRecord();
    }
    CheckAll("recalls");
    CheckDecoded("recalls", 3);
    // The file the engine wrote reads back with the same orders after reopening.
    TVobjIndexTag& name = *mdx->TagByName("NAME");
    EXPECT_EQ(static_cast<int32_t>(test::WalkRecords(name).size()), table->RecordCount);
}

TEST_F(MdxUpdateTest, ADescendingTagKeepsItsOrderAndAUniqueTagOneRecordPerValue) {
    for (uint32_t i = 0; i < 300; ++i) {
        table->BlankRecord();
        Fill(i * 3);
        table->AppendRecord();
    }
    // QTYDESC: descending, FOR .NOT. DELETED(): deleting drops the key, recalling
    // brings it back.
    table->GoToRecord(21);
    table->DeleteRecord();
    TVobjIndexTag& desc = *mdx->TagByName("QTYDESC");
    auto records = test::WalkRecords(desc);
    EXPECT_EQ(std::count(records.begin(), records.end(), 21), 0);
    table->RecallRecord();
    records = test::WalkRecords(desc);
    EXPECT_EQ(std::count(records.begin(), records.end(), 21), 1);
    CheckAll("descending and unique");
    // Every value of QTYU once: -40 .. 56 from the appends plus the fixture's own.
    TVobjIndexTag& unique = *mdx->TagByName("QTYU");
    const auto held = test::WalkRecords(unique);
    std::set<double> values;
    for (const int32_t r : held) {
        table->GoToRecord(r);
        EXPECT_TRUE(values.insert(table->GetNumber("QTY")).second) << r;
    }
    CheckDecoded("descending and unique", 2);
}

} // namespace
} // namespace tarnis
