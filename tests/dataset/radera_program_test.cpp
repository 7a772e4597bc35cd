// The catalogue's table through the dataset, as the program uses it: walks in tag
// order against what the tool lists, switching tags, and editing that keeps the
// table and both tags consistent. The program opens its tables exclusive, so the
// tool reads the files before the dataset opens them or after it closed them.
#include "dataset_fixture.h"

#include "platform/db/database_error.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tarnis::test {
namespace {

std::vector<TListedRecord> Reversed(std::vector<TListedRecord> records) {
    std::reverse(records.begin(), records.end());
    return records;
}

TEST(RaderaProgram, WalksTitleOrderForwardAndBackwardAsTheToolListsIt) {
    TRaderaCopy copy;
    const std::vector<TListedRecord> listed = ToolList(copy.Table(), copy.Index(), "TITLE");
    ASSERT_EQ(listed.size(), 38u) << "39 records, one of them marked deleted";
    TRaderaDataSet d(copy, "TITLE");
    EXPECT_EQ(d.DataSet.TableName(), "RADERA.DBF");
    EXPECT_EQ(d.WalkForward(), listed);
    EXPECT_EQ(d.WalkBackward(), Reversed(listed));
}

TEST(RaderaProgram, SwitchingTheTagKeepsTheCurrentRecord) {
    TRaderaCopy copy;
    const std::vector<TListedRecord> byCategory = ToolList(copy.Table(), copy.Index(), "CATEGORY");
    ASSERT_EQ(byCategory.size(), 38u);
    TRaderaDataSet d(copy, "TITLE");
    for (const int32_t steps : {0, 7, 20, 37}) {
        d.DataSet.SetIndexName("TITLE");
        d.DataSet.First();
        d.DataSet.MoveBy(steps);
        const TListedRecord before = d.Current();
        d.DataSet.SetIndexName("CATEGORY");
        EXPECT_EQ(d.Current(), before) << "after " << steps << " steps";
        // The window around it is in the new order.
        const auto at = std::find(byCategory.begin(), byCategory.end(), before);
        ASSERT_NE(at, byCategory.end());
        if (at + 1 != byCategory.end()) {
            d.DataSet.Next();
            EXPECT_EQ(d.Current(), *(at + 1));
        }
    }
    EXPECT_EQ(d.WalkForward(), byCategory);
}

TEST(RaderaProgram, PostedRecordsTakeTheirPlaceAndTheFilesStayConsistent) {
    TRaderaCopy copy;
    TListedRecord after{}, edited{};
    std::vector<TListedRecord> walked;
    {
        TRaderaDataSet d(copy, "TITLE");
        // A new record, with accented text that goes through the OEM/ANSI translation.
        d.DataSet.Append();
        d.DataSet.FieldByName("TITLE").SetAsString("Mus\xE9"
                                                   "e \xC9t\xE9");
        d.DataSet.FieldByName("CATEGORY")
            .SetAsString("R\xE9"
                         "flexion");
        d.DataSet.Post();
        EXPECT_EQ(d.DataSet.RecNo(), 40);
        EXPECT_EQ(d.Current().Title, "Musée Été");
        d.DataSet.Next();
        after = d.Current();

        // An insert in the middle of the order: the record goes to the end of the
        // file and shows at its place in the order.
        d.DataSet.First();
        d.DataSet.MoveBy(10);
        d.DataSet.Insert();
        d.DataSet.FieldByName("TITLE").SetAsString("Castle Inserted");
        d.DataSet.Post();
        EXPECT_EQ(d.Current(), (TListedRecord{41, "Castle Inserted"}));

        // An edit that moves the record to the end of the order.
        d.DataSet.First();
        d.DataSet.Edit();
        d.DataSet.FieldByName("TITLE").SetAsString("Zzz dernier");
        d.DataSet.Post();
        edited = d.Current();
        EXPECT_EQ(edited.Title, "Zzz dernier");
        d.DataSet.Next();
        EXPECT_TRUE(d.DataSet.Eof()) << "the edited record is the last in the order";
        walked = d.WalkForward();
    }
    std::string report;
    EXPECT_EQ(ToolCheck(copy.Table(), copy.Index(), report), 0) << report;
    const std::vector<TListedRecord> listed = ToolList(copy.Table(), copy.Index(), "TITLE");
    EXPECT_EQ(walked, listed);
    const auto added = std::find(listed.begin(), listed.end(), TListedRecord{40, "Musée Été"});
    ASSERT_NE(added, listed.end());
    ASSERT_NE(added + 1, listed.end());
    EXPECT_EQ(*(added + 1), after) << "the posted record showed its neighbour in the order";
    EXPECT_EQ(listed.back(), edited);
    EXPECT_NE(std::find(listed.begin(), listed.end(), TListedRecord{41, "Castle Inserted"}),
              listed.end());
}

TEST(RaderaProgram, DeletingHidesTheRecordAndTheLastOneLeavesThePreviousCurrent) {
    TRaderaCopy copy;
    const std::vector<TListedRecord> listed = ToolList(copy.Table(), copy.Index(), "TITLE");
    ASSERT_EQ(listed.size(), 38u);
    std::vector<TListedRecord> remaining(listed.begin(), listed.end() - 1);
    remaining.erase(remaining.begin() + 5);
    {
        TRaderaDataSet d(copy, "TITLE");
        d.DataSet.Last();
        d.DataSet.Delete();
        EXPECT_EQ(d.Current(), listed[listed.size() - 2]);
        d.DataSet.First();
        d.DataSet.MoveBy(5);
        d.DataSet.Delete();
        EXPECT_EQ(d.Current(), listed[6]) << "the next record in the order";
        EXPECT_EQ(d.WalkForward(), remaining);
        EXPECT_EQ(d.DataSet.RecordCount(), 39) << "marked records count until a pack";
        d.DataSet.ExactCount = true;
        EXPECT_EQ(d.DataSet.RecordCount(), 36);
        EXPECT_EQ(d.Current(), remaining.back()) << "counting does not move the dataset";
        d.DataSet.Prior();
        EXPECT_EQ(d.Current(), remaining[remaining.size() - 2]);
    }
    std::string report;
    EXPECT_EQ(ToolCheck(copy.Table(), copy.Index(), report), 0) << report;
    EXPECT_EQ(ToolList(copy.Table(), copy.Index(), "TITLE"), remaining);
}

TEST(RaderaProgram, CancelledChangesLeaveTheFilesByteForByte) {
    TRaderaCopy copy;
    const std::string before = copy.Snapshot();
    {
        TRaderaDataSet d(copy, "TITLE");
        d.DataSet.MoveBy(3);
        const TListedRecord current = d.Current();
        d.DataSet.Edit();
        d.DataSet.FieldByName("TITLE").SetAsString("Changed");
        d.DataSet.FieldByName("ANALOG").SetAsBoolean(true);
        d.DataSet.Cancel();
        EXPECT_EQ(d.Current(), current);
        d.DataSet.Insert();
        d.DataSet.FieldByName("TITLE").SetAsString("Never stored");
        d.DataSet.Cancel();
        EXPECT_EQ(d.Current(), current);
        d.DataSet.Append();
        d.DataSet.Cancel();
        EXPECT_FALSE(d.DataSet.IsEmpty());
    }
    EXPECT_TRUE(copy.Snapshot() == before) << "a cancelled change wrote to the files";
}

// The engine asks the dataset about each record it is about to show; while the
// dataset is filtered, OnFilterRecord answers, reading the record under test.
TEST(RaderaProgram, OnFilterRecordDecidesWhileFiltered) {
    TRaderaCopy copy;
    TRaderaDataSet d(copy, "TITLE");
    std::vector<TListedRecord> expected;
    for (d.DataSet.First(); !d.DataSet.Eof(); d.DataSet.Next())
        if (d.DataSet.FieldByName("CATEGORY").AsString() == "Action")
            expected.push_back(d.Current());
    ASSERT_GE(expected.size(), 2u);
    std::vector<TDataSetState> states;
    d.DataSet.OnFilterRecord = [&](TDataSet& dataSet, bool& accept) {
        states.push_back(dataSet.State());
        accept = dataSet.FieldByName("CATEGORY").AsString() == "Action";
    };
    EXPECT_EQ(d.WalkForward().size(), 38u) << "not filtered: the event is not asked";
    EXPECT_TRUE(states.empty());
    d.DataSet.SetFiltered(true);
    EXPECT_EQ(d.WalkForward(), expected);
    EXPECT_EQ(d.WalkBackward(), Reversed(expected));
    ASSERT_FALSE(states.empty());
    for (TDataSetState state : states)
        EXPECT_EQ(state, TDataSetState::dsFilter);
    EXPECT_EQ(d.DataSet.State(), TDataSetState::dsBrowse);
}

TEST(RaderaProgram, ClosingWithAPendingEditDropsIt) {
    TRaderaCopy copy;
    const std::string before = copy.Snapshot();
    {
        TRaderaDataSet d(copy, "TITLE");
        d.DataSet.Edit();
        d.DataSet.FieldByName("TITLE").SetAsString("Dropped");
        d.DataSet.Close();
        EXPECT_FALSE(d.DataSet.Active());
    }
    EXPECT_TRUE(copy.Snapshot() == before);
}

} // namespace
} // namespace tarnis::test

namespace tarnis::test {
namespace {

// At the end of the data, a step forward reports the end whether or not the last
// record lies in the middle of the rows a grid holds.
TEST(RaderaProgram, EofAfterStepsAroundTheLastRecord) {
    TRaderaCopy copy;
    const std::vector<TListedRecord> order = ToolList(copy.Table(), copy.Index(), "TITLE");
    ASSERT_GT(order.size(), 12u);
    TRaderaDataSet data(copy, "TITLE");
    TDataSet& set = data.DataSet;
    set.Last();
    EXPECT_TRUE(set.Eof());
    set.Prior();
    EXPECT_FALSE(set.Eof());
    EXPECT_EQ(data.Current(), order[order.size() - 2]);
    set.Next();
    EXPECT_FALSE(set.Eof());
    EXPECT_EQ(data.Current(), order.back());
    set.Next();
    EXPECT_TRUE(set.Eof());
    EXPECT_EQ(data.Current(), order.back());
    set.First();
    EXPECT_TRUE(set.Bof());
    set.Next();
    set.Prior();
    EXPECT_FALSE(set.Bof());
    set.Prior();
    EXPECT_TRUE(set.Bof());
    EXPECT_EQ(data.Current(), order.front());
}

} // namespace
} // namespace tarnis::test
