// The table handler over NTX files: thousands of mixed appends, key changes,
// deletions and recalls, after which every file walks in the order computed from the
// records themselves and the engine's tree checker finds nothing wrong, across leaf
// and branch splits and new root levels; ascending and descending files, FOR
// conditions on a field and on DELETED(), numbers with negatives, blank dates.
#include "engine/base/dates.h"
#include "engine/handler/table_handler.h"
#include "engine/index/ntx/ntx_file.h"
#include "engine/index/tree_checker.h"
#include "engine/table/table_create.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

namespace tarnis {
namespace {

enum class TKeyOf : uint8_t { Name, UpperName, Qty, Day, Wide };

struct NtxSpec {
    const char* File;
    const char* Key;
    const char* For;
    bool Ascending;
    TKeyOf Of;
};

// NAME C8, QTY N5, DAY D, PAD C90. WIDE has 98-byte keys: 8 per page, so the tree
// grows several levels within a few hundred records.
const NtxSpec Specs[] = {
    {"NAME", "NAME", "", true, TKeyOf::Name},
    {"NAMEDESC", "NAME", "", false, TKeyOf::Name},
    {"QTY", "QTY", "", true, TKeyOf::Qty},
    {"BIG", "UPPER(NAME)", "QTY > 100", true, TKeyOf::UpperName},
    {"LIVE", "NAME", "!DELETED()", false, TKeyOf::Name},
    {"DAY", "DAY", "", true, TKeyOf::Day},
    {"WIDE", "NAME+PAD", "", true, TKeyOf::Wide},
};

class NtxHandlerTest : public ::testing::Test {
protected:
    test::TempDir dir;
    std::string tablePath = dir.File("T.DBF");
    std::unique_ptr<TVO_dBHandler> table;

    void SetUp() override {
        CreateTableFile(tablePath, 0x03,
                        {{"NAME", 'C', 8}, {"QTY", 'N', 5}, {"DAY", 'D', 8}, {"PAD", 'C', 90}});
        {
            TVO_dBaseFld plain(tablePath, true, false);
            plain.BlankRecord();
            for (const NtxSpec& s : Specs) {
                TVobjNTXFile file(&plain, dir.File(std::string(s.File) + ".NTX"), true, false, true,
                                  true);
                ASSERT_TRUE(file.CreateTag(s.File, s.Key, s.For, s.Ascending, false)) << s.File;
            }
        }
        Open();
    }

    void Open() {
        table = std::make_unique<TVO_dBHandler>(tablePath, true, false);
        for (const NtxSpec& s : Specs)
            ASSERT_EQ(table->OpenIndex(dir.File(std::string(s.File) + ".NTX")), 0) << s.File;
    }

    void Fill(const std::string& name, int qty, int32_t day) {
        table->PutTextN(1, name);
        table->PutNumberN(2, qty);
        table->PutDateN(3, day);
        table->PutTextN(4, name + std::string(70, '.') + std::to_string(qty));
    }

    TVobjIndexTag* Tag(const std::string& name) {
        for (int32_t n = 1; TVobjIndexTag* tag = table->TagByGlobalNumber(n); ++n)
            if (tag->TagName == name) return tag;
        return nullptr;
    }

    // The key of the current record, as the test computes it from the fields.
    struct Key {
        std::string Text;
        double Number = 0;
        bool operator<(const Key& o) const {
            return Text != o.Text ? Text < o.Text : Number < o.Number;
        }
        bool operator==(const Key& o) const { return Text == o.Text && Number == o.Number; }
    };
    static std::string Trim(std::string text) {
        while (!text.empty() && static_cast<uint8_t>(text.back()) <= ' ')
            text.pop_back();
        return text;
    }
    Key KeyOf(const NtxSpec& s) {
        switch (s.Of) {
        case TKeyOf::Qty:
            return {"", table->GetNumberN(2)};
        case TKeyOf::Day:
            return {"", static_cast<double>(std::max(table->GetDateN(3), 0))};
        case TKeyOf::UpperName: {
            std::string text = Trim(std::string(table->RawField(1)));
            std::transform(text.begin(), text.end(), text.begin(), ::toupper);
            return {text, 0};
        }
        case TKeyOf::Wide:
            return {Trim(std::string(table->RawField(1)) + std::string(table->RawField(4))), 0};
        default:
            return {Trim(std::string(table->RawField(1))), 0};
        }
    }
    bool Passes(const NtxSpec& s) {
        const std::string condition = s.For;
        if (condition == "QTY > 100") return table->GetNumberN(2) > 100;
        if (condition == "!DELETED()") return !table->IsDeleted();
        return true;
    }

    // Walks the file through the handler and compares it with the records: the same
    // records, and keys in the file's order (equal keys keep no record order in NTX).
    void CheckFile(const NtxSpec& s) {
        SCOPED_TRACE(s.File);
        table->UseDeleted = true;
        table->SelectTag(s.File, false);
        std::vector<Key> keys;
        std::multiset<int32_t> walked;
        for (table->GoToRecord(MoveTop); !table->AtEof && !table->AtBof;
             table->GoToRecord(MoveNext)) {
            keys.push_back(KeyOf(s));
            walked.insert(table->RecNo);
            if (walked.size() > 10000) break;
        }
        table->SelectTag("", false);
        std::multiset<int32_t> expected;
        for (int32_t n = 1; n <= table->RecordCount; ++n) {
            table->GoToRecord(n);
            if (Passes(s)) expected.insert(n);
        }
        EXPECT_EQ(walked, expected);
        std::vector<Key> sorted = keys;
        std::stable_sort(sorted.begin(), sorted.end());
        if (!s.Ascending) std::reverse(sorted.begin(), sorted.end());
        EXPECT_TRUE(keys == sorted) << "keys out of order";
        TVobjIndexTag* tag = Tag(s.File);
        ASSERT_NE(tag, nullptr);
        const TVobjIndexCheck check(*tag, true);
        EXPECT_TRUE(check.Ok()) << check.Report();
    }
};

TEST_F(NtxHandlerTest, ThousandsOfMixedWritesKeepEveryFileWhole) {
    std::mt19937 random(20261212);
    const std::vector<std::string> names = {"Abel",
                                            "abel",
                                            "Zoe",
                                            "Mia",
                                            "Mi",
                                            "Miaow",
                                            "\x8E"
                                            "rik",
                                            "",
                                            "Bob",
                                            "Bobby",
                                            "Zz",
                                            "Anna"};
    const auto randomName = [&] {
        return names[random() % names.size()] + (random() % 3 ? "" : std::to_string(random() % 50));
    };
    const auto randomDay = [&] {
        return random() % 5 == 0 ? 0 : static_cast<int32_t>(2440000 + random() % 20000);
    };
    const int32_t firstWideRoot = Tag("WIDE")->RootPosition;
    int32_t wideRootMoves = 0;
    int32_t lastWideRoot = firstWideRoot;
    for (int op = 1; op <= 3000; ++op) {
        const unsigned choice = random() % 100;
        if (choice < 40 || table->RecordCount == 0) {
            table->BlankRecord();
            Fill(randomName(), static_cast<int>(random() % 300) - 50, randomDay());
            table->AppendRecord();
        } else {
            const int32_t n = static_cast<int32_t>(random() % table->RecordCount) + 1;
            table->GoToRecord(n);
            if (choice < 70) {
                Fill(random() % 2 ? randomName() : std::string(table->RawField(1)),
                     static_cast<int>(random() % 300) - 50, randomDay());
                table->ReplaceRecord(n);
            } else if (choice < 85) {
                table->DeleteRecord();
            } else {
                table->RecallRecord();
            }
        }
        if (Tag("WIDE")->RootPosition != lastWideRoot) {
            lastWideRoot = Tag("WIDE")->RootPosition;
            ++wideRootMoves;
        }
        if (op % 1000 == 0) {
            SCOPED_TRACE("after " + std::to_string(op) + " writes");
            for (const NtxSpec& s : Specs)
                CheckFile(s);
        }
    }
    // WIDE grew new roots more than once; the checker counted its levels.
    EXPECT_GE(wideRootMoves, 2);
    EXPECT_GE(TVobjIndexCheck(*Tag("WIDE"), false).Levels, 3);
    EXPECT_GE(TVobjIndexCheck(*Tag("NAME"), false).Levels, 2);

    // The files as written read back the same after the table is opened again.
    table.reset();
    Open();
    for (const NtxSpec& s : Specs)
        CheckFile(s);
}

// Deleting every key from the end of the tree (the right edge empties leaf after
// leaf) and from the front, then adding them back, keeps every key reachable.
TEST_F(NtxHandlerTest, EmptyingTheTreeFromEitherEndKeepsTheRestReachable) {
    for (int i = 0; i < 300; ++i) {
        table->BlankRecord();
        char name[9];
        std::snprintf(name, sizeof name, "K%05d", i);
        Fill(name, i, 2450000 + i);
        table->AppendRecord();
    }
    for (const NtxSpec& s : Specs)
        CheckFile(s);
    // From the end: QTY > 100 fails for each record changed to a small quantity, so
    // BIG loses its keys from its right edge; the others have them replaced.
    for (int32_t n = 300; n > 150; --n) {
        table->GoToRecord(n);
        Fill("A", -n, 0);
        table->ReplaceRecord(n);
        if (n % 50 == 0)
            for (const NtxSpec& s : Specs)
                CheckFile(s);
    }
    // From the front, and back again.
    for (int32_t n = 1; n <= 150; ++n) {
        table->GoToRecord(n);
        Fill("ZZZZZZZZ", 1000 + n, 2460000);
        table->ReplaceRecord(n);
    }
    for (const NtxSpec& s : Specs)
        CheckFile(s);
    for (int32_t n = 1; n <= 300; ++n) {
        table->GoToRecord(n);
        Fill("M" + std::to_string(n % 17), 101 + n % 7, 2455000 + n % 11);
        table->ReplaceRecord(n);
    }
    for (const NtxSpec& s : Specs)
        CheckFile(s);
}

} // namespace
} // namespace tarnis
