// The table handler over a compound index: navigation in tag order together with the
// filter, deleted records and key ranges; seeks; and thousands of mixed writes after
// which every tag is whole and in the order computed from the records themselves.
#include "cdx_test_support.h"

#include "engine/base/errors.h"
#include "engine/handler/table_handler.h"
#include "engine/index/cdx/cdx_file.h"
#include "engine/index/tree_checker.h"
#include "engine/table/table_create.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

namespace tarnis {
namespace {

// Describes one tag. For holds the FOR expression, empty for none, and Ascending gives the tag's
// direction.
struct TagSpec {
    const char* Name;
    const char* Key;
    const char* For;
    bool Ascending;
};

// NAME C8, QTY N5; tags on NAME, QTY, NAME descending, and UPPER(NAME) FOR QTY > 100.
const TagSpec Tags[] = {
    {"NAME", "NAME", "", true},
    {"QTY", "QTY", "", true},
    {"NAMEDESC", "NAME", "", false},
    {"BIG", "UPPER(NAME)", "QTY > 100", true},
};

// Each test gets T.DBF with a memo field besides NAME and QTY, and a compound T.CDX holding the
// four Tags, opened through a handler.
class HandlerCdxTest : public ::testing::Test {
protected:
    test::TempDir dir;
    std::string tablePath = dir.File("T.DBF");
    std::string indexPath = dir.File("T.CDX");
    std::unique_ptr<TVO_dBHandler> table;

    void SetUp() override {
        CreateTableFile(tablePath, 0xF5, {{"NAME", 'C', 8}, {"QTY", 'N', 5}, {"NOTES", 'M', 10}});
        {
            TVO_dBaseFld plain(tablePath, true, false);
            plain.BlankRecord();
            TVobjCDXFile file(&plain, indexPath, true, false, true, true);
            for (const TagSpec& t : Tags)
                test::AddEmptyTag(file, t.Name, t.Key, t.For, t.Ascending);
        }
        table = std::make_unique<TVO_dBHandler>(tablePath, true, false);
        // OpenIndex answers 0 on success; the tests below depend on the tags being attached.
        ASSERT_EQ(table->OpenIndex(indexPath), 0);
    }

    // Fields are set by number: 1 is NAME and 2 is QTY.
    void Append(const std::string& name, int qty) {
        table->BlankRecord();
        table->PutTextN(1, name);
        table->PutNumberN(2, qty);
        table->AppendRecord();
    }

    // The records of a tag in its order, from the records themselves: those passing
    // its FOR condition, by key then record number (reversed for a descending tag).
    std::vector<int32_t> ExpectedOrder(const TagSpec& t) {
        // One record as its tag sees it: the text key, the numeric value and the record number.
        struct Row {
            std::string Text;
            double Number;
            int32_t Record;
        };
        std::vector<Row> rows;
        // Records are read in physical order with deleted ones included, because a deleted record
        // keeps its keys in every tag.
        table->UseDeleted = true;
        table->SelectTag("", false);
        for (int32_t n = 1; n <= table->RecordCount; ++n) {
            table->GoToRecord(n);
            const double qty = table->GetNumberN(2);
            // Only BIG has a FOR condition, and it is QTY > 100, so any non-empty For is evaluated
            // as that condition here.
            if (*t.For && !(qty > 100)) continue;
            // The raw field is blank-padded. The padding is stripped so that names are compared by
            // their text alone.
            std::string text(table->RawField(1));
            while (!text.empty() && text.back() == ' ')
                text.pop_back();
            if (std::string(t.Key) == "UPPER(NAME)")
                std::transform(text.begin(), text.end(), text.begin(), ::toupper);
            rows.push_back({text, qty, n});
        }
        // Only the QTY tag has a numeric key. Its values compare as doubles, so -50 comes before
        // 5, where text comparison would put them the other way.
        const bool numeric = std::string(t.Key) == "QTY";
        // Ties on the key fall back to the record number, which makes the order total. For
        // example, two "Zoe" records 3 and 9 come as 3, 9.
        std::stable_sort(rows.begin(), rows.end(), [&](const Row& a, const Row& b) {
            if (numeric ? a.Number != b.Number : a.Text != b.Text)
                return numeric ? a.Number < b.Number : a.Text < b.Text;
            return a.Record < b.Record;
        });
        std::vector<int32_t> order;
        for (const Row& r : rows)
            order.push_back(r.Record);
        // For a descending tag the whole list is reversed, so equal keys also appear in falling
        // record order (9, 3).
        if (!t.Ascending) std::reverse(order.begin(), order.end());
        return order;
    }

    // The walk stops when either AtEof or AtBof is set, which also ends it at once on an empty
    // tag.
    std::vector<int32_t> Walk(const std::string& tag) {
        table->SelectTag(tag, false);
        std::vector<int32_t> seen;
        for (table->GoToRecord(MoveTop); !table->AtEof && !table->AtBof;
             table->GoToRecord(MoveNext))
            seen.push_back(table->RecNo);
        return seen;
    }

    // Every tag is checked twice, with all records visible and no filter: its walk must equal the
    // order computed from the records, and the tree checker must accept it.
    void CheckAllTags() {
        for (const TagSpec& t : Tags) {
            SCOPED_TRACE(t.Name);
            table->UseDeleted = true;
            table->SetFilterActive(false);
            EXPECT_EQ(Walk(t.Name), ExpectedOrder(t));
            TVobjIndexTag* tag = nullptr;
            // The loop scans global tag numbers until TagByGlobalNumber returns null, keeping the
            // tag whose name matches.
            for (int32_t n = 1; TVobjIndexTag* candidate = table->TagByGlobalNumber(n); ++n)
                if (candidate->TagName == t.Name) tag = candidate;
            ASSERT_NE(tag, nullptr);
            const TVobjIndexCheck check(*tag, true);
            EXPECT_TRUE(check.Ok()) << check.Report();
        }
    }
};

TEST_F(HandlerCdxTest, ThousandsOfMixedWritesKeepEveryTagWhole) {
    // The fixed seed makes the same 3000 operations run every time, so a failure can be repeated.
    std::mt19937 random(20261211);
    // The names include pairs that differ only in case, prefixes of one another (Mi, Mia, Miaow),
    // a name with a non-ASCII first byte and an empty name, all of which stress key order.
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
        // One time in three a number from 0 to 49 is appended to the name, so names both collide
        // and differ.
        return names[random() % names.size()] + (random() % 3 ? "" : std::to_string(random() % 50));
    };
    for (int op = 1; op <= 3000; ++op) {
        const unsigned choice = random() % 100;
        // About 40% of operations append, 30% change one field, 15% delete and 15% recall. An
        // empty table always appends, which also keeps the modulo below from dividing by zero.
        if (choice < 40 || table->RecordCount == 0) {
            // Quantities run from -50 to 249, so some records pass BIG's condition QTY > 100 and
            // some are negative.
            Append(randomName(), static_cast<int>(random() % 300) - 50);
        } else {
            // n is a record number from 1 to RecordCount.
            const int32_t n = static_cast<int32_t>(random() % table->RecordCount) + 1;
            table->GoToRecord(n);
            if (choice < 70) {
                if (random() % 2)
                    table->PutTextN(1, randomName());
                else
                    table->PutNumberN(2, static_cast<int>(random() % 300) - 50);
                // ReplaceRecord writes the changed buffer back, which is where the tags must move
                // the record's keys.
                table->ReplaceRecord(n);
            } else if (choice < 85) {
                table->DeleteRecord();
            } else {
                table->RecallRecord();
            }
        }
        // Every 750 operations, four times in all, the tags are checked against the records.
        if (op % 750 == 0) {
            SCOPED_TRACE("after " + std::to_string(op) + " writes");
            CheckAllTags();
        }
    }
}

TEST_F(HandlerCdxTest, TagOrderWithFilterDeletedRecordsAndRange) {
    const char* names[] = {"Cara", "Abe",  "Dina", "Bea",  "Cole",
                           "Abby", "Dora", "Carl", "Bert", "Cy"};
    // QTY is ten times the record number, so Cara has 10, Abe 20 and so on up to Cy with 100.
    for (int i = 0; i < 10; ++i)
        Append(names[i], (i + 1) * 10);
    for (int32_t n : {3, 8}) { // Dina, Carl
        table->GoToRecord(n);
        table->DeleteRecord();
    }
    // The cases then read in NAME order. For example, with the filter "QTY < 60", the range A to
    // Ca and deleted records hidden, Abby (60) fails the filter, Carl is deleted and Cole lies
    // above Ca, which leaves Abe 2, Bea 4 and Cara 1.
    table->SelectTag("NAME", false);
    struct Case {
        const char* Filter;
        bool UseDeleted;
        const char* Low;
        const char* High;
        std::vector<int32_t> Visible;
    };
    // NAME order: Abby 6, Abe 2, Bea 4, Bert 9, Cara 1, Carl 8, Cole 5, Cy 10, Dina 3, Dora 7.
    const Case cases[] = {
        {"", true, nullptr, nullptr, {6, 2, 4, 9, 1, 8, 5, 10, 3, 7}},
        {"", false, nullptr, nullptr, {6, 2, 4, 9, 1, 5, 10, 7}},
        {"QTY >= 50", false, nullptr, nullptr, {6, 9, 5, 10, 7}},
        {"", true, "B", "C", {4, 9, 1, 8, 5, 10}}, // a bound that begins a key matches it
        {"", false, "Bert", "Co", {9, 1, 5}},
        {"QTY < 60", false, "A", "Ca", {2, 4, 1}},
        {"QTY > 999", true, "A", "Z", {}},
        {"", true, "E", "F", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Filter) +
                     (c.Low ? std::string(" ") + c.Low + ".." + c.High : ""));
        table->UseDeleted = c.UseDeleted;
        // An empty filter text is no boolean expression: the filter is switched off.
        if (*c.Filter) table->SetFilter(c.Filter, false, true);
        // Passing false for an empty filter text switches off the filter left by the previous
        // case.
        table->SetFilterActive(*c.Filter != 0);
        if (c.Low)
            table->SetKeyRange(c.Low, c.High, true, true);
        else
            table->ClearRange();
        std::vector<int32_t> forward, backward;
        // The same records must appear walking forward and backward. The backward walk inserts at
        // the front so that both lists read in NAME order.
        for (table->GoToRecord(MoveTop); !table->AtEof && !table->AtBof;
             table->GoToRecord(MoveNext))
            forward.push_back(table->RecNo);
        for (table->GoToRecord(MoveBottom); !table->AtEof && !table->AtBof;
             table->GoToRecord(MovePrior))
            backward.insert(backward.begin(), table->RecNo);
        EXPECT_EQ(forward, c.Visible);
        EXPECT_EQ(backward, c.Visible);
    }
    table->ClearRange();
    // The current record stops passing the filter: MoveSame moves on to the next one.
    table->UseDeleted = true;
    // Record 4, Bea, holds QTY 40, which this filter rejects.
    table->SetFilter("QTY <> 40", false, true); // Bea
    table->SetFilterActive(true);
    table->GoToRecord(4);
    table->PutNumberN(2, 40);
    table->ReplaceRecord(4);
    // MoveSame leaves the rejected record for the next record in NAME order that passes, which is
    // Bert 9.
    table->GoToRecord(MoveSame);
    EXPECT_EQ(table->RecNo, 9); // Bert, the next in NAME order
}

TEST_F(HandlerCdxTest, SeeksExactPrefixAndNear) {
    const char* names[] = {"SMITH", "SMITHSON", "JONES", "ADAMS"};
    for (int i = 0; i < 4; ++i)
        Append(names[i], i);
    table->SelectTag("NAME", false);
    struct Case {
        const char* Key;
        bool Exact;
        bool Near;
        bool Found;
        int32_t Record; // where the table stands
        bool Eof;
    };
    // NAME order is ADAMS 4, JONES 3, SMITH 1, SMITHSON 2. With NearMatch, a failed seek stands on
    // the next key (JONAS lands on JONES 3) instead of at end of file. Past the last key, as with
    // ZED, it still ends at end of file.
    const Case cases[] = {
        {"SMITH", false, false, true, 1, false}, {"SMI", false, false, true, 1, false},
        {"SMI", true, false, false, 2, true},    {"SMITHSON", true, false, true, 2, false},
        {"JONAS", false, false, false, 2, true}, {"JONAS", false, true, false, 3, false},
        {"ZED", false, true, false, 2, true},    {"A", false, false, true, 4, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Key) + (c.Exact ? " exact" : "") + (c.Near ? " near" : ""));
        table->ExactMatch = c.Exact;
        table->NearMatch = c.Near;
        // SeekKey's answer says whether the key was found, independent of where the table stands.
        EXPECT_EQ(table->SeekKey(c.Key), c.Found);
        EXPECT_EQ(table->RecNo, c.Record);
        EXPECT_EQ(table->AtEof, c.Eof);
    }
    table->ExactMatch = false;
    // The tag name is matched regardless of case, and the answer is the record number of the key.
    EXPECT_EQ(table->LookupInTag("name", "JONES"), 3);
    // LookupInTag answers -1 for an unknown tag, while SelectTag throws for one.
    EXPECT_EQ(table->LookupInTag("NOSUCH", "JONES"), -1);
    try {
        table->SelectTag("NOSUCH", false);
        ADD_FAILURE();
    } catch (const ETarnisError& e) {
        EXPECT_STREQ(e.what(), "Cannot find index tag NOSUCH");
    }
}

TEST_F(HandlerCdxTest, AppendOnAFullDiskAddsNeitherRecordNorKey) {
    // Since 7 and 30 share no factor, i * 7 % 30 gives each of 0 to 29 once, so the 30 names are
    // distinct.
    for (int i = 0; i < 30; ++i)
        Append("N" + std::to_string(i * 7 % 30), i * 11);
    // Closing the handler first makes the bytes read next the table file's final contents.
    table.reset();
    const std::string before = test::ReadFileBytes(tablePath);
    // No room for one more record; the index file may still be rewritten in place
    // below the limit, but the failed append must not touch it.
    const std::string answer = test::WithFileSizeLimit(before.size(), [&] {
        // Every outcome, an error's message included, comes back as text to be compared below.
        try {
            TVO_dBHandler t(tablePath, true, false);
            if (t.OpenIndex(indexPath) != 0) return std::string("index not opened");
            t.BlankRecord();
            t.PutTextN(1, "FULL");
            t.AppendRecord();
            return std::string("appended");
        } catch (const ETarnisError& e) {
            return std::string(e.what());
        }
    });
    table = std::make_unique<TVO_dBHandler>(tablePath, true, false);
    // The error names the table file, the one the limit kept from growing.
    EXPECT_EQ(answer, "Disk write error - " + table->FileName);
    // The table file is byte for byte as before, so the failed append left no partial record.
    EXPECT_EQ(test::ReadFileBytes(tablePath), before);
    ASSERT_EQ(table->OpenIndex(indexPath), 0);
    EXPECT_EQ(table->RecordCount, 30);
    // With 30 records and every tag matching them, no key for FULL was added either.
    CheckAllTags();
}

TEST_F(HandlerCdxTest, EmptyTableAndOpenIndexAnswers) {
    table->SelectTag("NAME", false);
    // On an empty tag MoveTop ends at end of file.
    table->GoToRecord(MoveTop);
    EXPECT_TRUE(table->AtEof);
    EXPECT_FALSE(table->SeekKey("X"));
    // OpenIndex answers -1, without throwing, for an index already open and for an empty name.
    EXPECT_EQ(table->OpenIndex(indexPath), -1); // already open
    EXPECT_EQ(table->OpenIndex(""), -1);
    EXPECT_THROW(table->OpenIndex(dir.File("NONE")), ETarnisError); // looks for NONE.NDX
    // The directory lists the tags by name.
    EXPECT_EQ(table->TagByGlobalNumber(1)->TagName, "BIG");
    // By name the four tags come as BIG, NAME, NAMEDESC, QTY, numbered 1 to 4, so number 5 finds
    // nothing.
    EXPECT_EQ(table->TagByGlobalNumber(4)->TagName, "QTY");
    EXPECT_EQ(table->TagByGlobalNumber(5), nullptr);
}

} // namespace
} // namespace tarnis
