// States, editing and the order of events of the framework, on the in-memory
// dataset.
#include "memory_data_set.h"
#include "recording_link.h"

#include "platform/db/data_source.h"
#include "platform/db/database_error.h"

#include <gtest/gtest.h>

#include <functional>

namespace tarnis::test {
namespace {

using Names = std::vector<std::string>;

// A memory dataset with Rows rows, a data source over it, and a recording link with Buffers
// buffers. The link is attached last, once the source has its dataset.
struct TEditing {
    TMemoryDataSet DataSet;
    TDataSource Source;
    TRecordingLink Link;

    explicit TEditing(int32_t Rows = 10, int32_t Buffers = 4) {
        DataSet.MakeRows(Rows);
        Source.SetDataSet(&DataSet);
        Link.SetBufferCount(Buffers);
        Link.SetDataSource(&Source);
    }
    TField& Name() { return DataSet.FieldByName("NAME"); }
    TField& Id() { return DataSet.FieldByName("ID"); }
};

TEST(DataSetEvents, FireInTheOrderOfEachOperation) {
    struct Case {
        const char* what;
        std::function<void(TEditing&)> operation;
        Names expected;
    };
    // Each case gives the events logged after the opening events are cleared. "prior at the start"
    // logs nothing because the dataset is already on its first record. A change followed by Next
    // posts implicitly before scrolling.
    const Case cases[] = {
        {"open", [](TEditing&) {}, {}},
        {"next", [](TEditing& e) { e.DataSet.Next(); }, {"BeforeScroll", "AfterScroll"}},
        {"prior at the start", [](TEditing& e) { e.DataSet.Prior(); }, {}},
        {"last", [](TEditing& e) { e.DataSet.Last(); }, {"BeforeScroll", "AfterScroll"}},
        {"insert",
         [](TEditing& e) { e.DataSet.Insert(); },
         {"BeforeInsert", "BeforeScroll", "OnNewRecord", "AfterInsert", "AfterScroll"}},
        {"append",
         [](TEditing& e) { e.DataSet.Append(); },
         {"BeforeInsert", "BeforeScroll", "OnNewRecord", "AfterInsert", "AfterScroll"}},
        {"edit", [](TEditing& e) { e.DataSet.Edit(); }, {"BeforeEdit", "AfterEdit"}},
        {"edit and post",
         [](TEditing& e) {
             e.DataSet.Edit();
             e.Name().SetAsString("X");
             e.DataSet.Post();
         },
         {"BeforeEdit", "AfterEdit", "BeforePost", "AfterPost"}},
        {"edit and cancel",
         [](TEditing& e) {
             e.DataSet.Edit();
             e.DataSet.Cancel();
         },
         {"BeforeEdit", "AfterEdit", "BeforeCancel", "AfterCancel"}},
        {"modified, then next posts",
         [](TEditing& e) {
             e.DataSet.Edit();
             e.Name().SetAsString("X");
             e.DataSet.Next();
         },
         {"BeforeEdit", "AfterEdit", "BeforePost", "AfterPost", "BeforeScroll", "AfterScroll"}},
        {"delete",
         [](TEditing& e) { e.DataSet.Delete(); },
         {"BeforeDelete", "BeforeScroll", "AfterDelete", "AfterScroll"}},
        {"close", [](TEditing& e) { e.DataSet.Close(); }, {"BeforeClose", "AfterClose"}},
    };
    // A fresh TEditing for each case keeps one operation's events out of the next one's log.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TEditing e;
        e.DataSet.LogEvents();
        e.DataSet.Open();
        EXPECT_EQ(e.DataSet.Log, (Names{"BeforeOpen", "AfterOpen", "AfterScroll"}));
        e.DataSet.Log.clear();
        c.operation(e);
        EXPECT_EQ(e.DataSet.Log, c.expected);
    }
}

TEST(DataSetStates, FieldsAreWrittenOnlyInEditOrInsert) {
    TEditing e;
    e.DataSet.Open();
    // A write in browse state throws, and the value stays R1, the first row's name.
    try {
        e.Name().SetAsString("X");
        FAIL() << "a write in browse state";
    } catch (const EDatabaseError& error) {
        EXPECT_STREQ(error.what(), "Dataset not in edit or insert mode");
    }
    EXPECT_EQ(e.DataSet.State(), TDataSetState::dsBrowse);
    EXPECT_EQ(e.Name().AsString(), "R1");
    // Post outside edit or insert throws as well.
    EXPECT_THROW(e.DataSet.Post(), EDatabaseError);
}

TEST(DataSetStates, EditTellsTheLinksAndCancelRestoresTheRecord) {
    TEditing e;
    e.DataSet.Open();
    // Two steps from the first row lead to the third, named R3. The notices are cleared so that
    // only what Edit and the write send is checked.
    e.DataSet.MoveBy(2);
    e.Link.Notices.clear();
    e.DataSet.Edit();
    EXPECT_EQ(e.DataSet.State(), TDataSetState::dsEdit);
    EXPECT_TRUE(e.Link.Editing());
    e.Name().SetAsString("CHANGED");
    EXPECT_TRUE(e.DataSet.Modified());
    EXPECT_EQ(e.Name().AsString(), "CHANGED");
    EXPECT_EQ(e.Link.Notices, (Names{"editing", "record", "field NAME"}));
    // Cancel brings back R3 in the field; Rows[2] was never changed.
    e.DataSet.Cancel();
    EXPECT_EQ(e.DataSet.State(), TDataSetState::dsBrowse);
    EXPECT_FALSE(e.Link.Editing());
    EXPECT_EQ(e.Name().AsString(), "R3");
    EXPECT_EQ(e.DataSet.Rows[2].Name, "R3");
}

TEST(DataSetStates, PostStoresTheValuesALinkStillHolds) {
    TEditing e;
    e.DataSet.Open();
    e.DataSet.Edit();
    // The link holds a value not yet written to the field; Post takes it over and stores it in row
    // 0.
    e.Link.PendingName = "FROM CONTROL";
    e.DataSet.Post();
    EXPECT_EQ(e.DataSet.Rows[0].Name, "FROM CONTROL");
    EXPECT_EQ(e.Name().AsString(), "FROM CONTROL");
    EXPECT_EQ(e.DataSet.State(), TDataSetState::dsBrowse);
}

TEST(DataSetStates, AFailingBeforePostLeavesTheEditAsItWas) {
    TEditing e;
    e.DataSet.Open();
    // A throwing BeforePost keeps the edit state and the new value in the buffer, and the stored
    // row keeps R1.
    e.DataSet.BeforePost = [](TDataSet&) { throw EDatabaseError("refused"); };
    e.DataSet.Edit();
    e.Name().SetAsString("NEW");
    EXPECT_THROW(e.DataSet.Post(), EDatabaseError);
    EXPECT_EQ(e.DataSet.State(), TDataSetState::dsEdit);
    EXPECT_EQ(e.Name().AsString(), "NEW");
    EXPECT_EQ(e.DataSet.Rows[0].Name, "R1");
}

TEST(DataSetStates, EditErrorsGoThroughOnEditError) {
    struct Case {
        TDataAction action;
        bool throwsAbort;
        bool throwsError;
        TDataSetState after;
    };
    // daFail ends in browse with EDatabaseError, daAbort ends in browse with EAbort, and daRetry
    // tries Edit again, which succeeds because the handler cleared EditFails, so it ends in
    // dsEdit.
    const Case cases[] = {
        {TDataAction::daFail, false, true, TDataSetState::dsBrowse},
        {TDataAction::daAbort, true, false, TDataSetState::dsBrowse},
        {TDataAction::daRetry, false, false, TDataSetState::dsEdit},
    };
    for (const Case& c : cases) {
        TEditing e;
        e.DataSet.Open();
        e.DataSet.EditFails = true;
        std::string seen;
        e.DataSet.OnEditError = [&](TDataSet&, const std::exception& error, TDataAction& action) {
            seen = error.what();
            action = c.action;
            e.DataSet.EditFails = false; // a retry finds the lock free
        };
        bool aborted = false, failed = false;
        try {
            e.DataSet.Edit();
        } catch (const EAbort&) {
            aborted = true;
        } catch (const EDatabaseError&) {
            failed = true;
        }
        EXPECT_EQ(seen, "Record is locked by another user");
        EXPECT_EQ(aborted, c.throwsAbort);
        EXPECT_EQ(failed, c.throwsError);
        EXPECT_EQ(e.DataSet.State(), c.after);
    }
}

TEST(DataSetStates, InsertPutsTheNewRecordBeforeTheActiveOneAndCancelTakesItAway) {
    // Ten rows, five buffers. Two steps make the third row, ID 3, current before the insert.
    TEditing e(10, 5);
    e.DataSet.Open();
    e.DataSet.MoveBy(2);
    e.DataSet.Insert();
    EXPECT_EQ(e.DataSet.State(), TDataSetState::dsInsert);
    EXPECT_TRUE(e.Name().IsNull());
    // The inserted record takes a buffer, and the link still holds five records.
    EXPECT_EQ(e.Link.RecordCount(), 5);
    e.DataSet.Cancel();
    EXPECT_EQ(e.DataSet.State(), TDataSetState::dsBrowse);
    EXPECT_EQ(e.Id().AsInteger(), 3) << "the record the insert stood before";
    EXPECT_EQ(e.DataSet.Rows.size(), 10u);
    // After the cancel, the link shows rows 1 to 5 again.
    EXPECT_EQ(e.Link.RowIds(), (std::vector<int32_t>{1, 2, 3, 4, 5}));
}

TEST(DataSetStates, AppendPostsAtTheEndAndLeavesTheNewRecordCurrent) {
    TEditing e(10, 4);
    e.DataSet.Open();
    // OnNewRecord fills ID with 99 on Append.
    e.DataSet.OnNewRecord = [](TDataSet& d) { d.FieldByName("ID").SetAsInteger(99); };
    e.DataSet.Append();
    EXPECT_EQ(e.Id().AsInteger(), 99) << "OnNewRecord fills the new record";
    EXPECT_FALSE(e.DataSet.Modified()) << "defaults alone do not make a change";
    e.Name().SetAsString("NEW");
    e.DataSet.Post();
    ASSERT_EQ(e.DataSet.Rows.size(), 11u);
    EXPECT_EQ(e.DataSet.Rows.back().Name, "NEW");
    EXPECT_EQ(e.Name().AsString(), "NEW");
    // With four buffers, the link shows the last three stored rows and the appended record, whose
    // ID is 99.
    EXPECT_EQ(e.Link.RowIds(), (std::vector<int32_t>{8, 9, 10, 99}));
}

TEST(DataSetStates, EditOnAnEmptyDataSetInserts) {
    // No rows: Edit on the empty dataset switches to insert state.
    TEditing e(0);
    e.DataSet.Open();
    EXPECT_TRUE(e.DataSet.IsEmpty());
    e.DataSet.Edit();
    EXPECT_EQ(e.DataSet.State(), TDataSetState::dsInsert);
    e.Id().SetAsInteger(5);
    e.DataSet.Post();
    EXPECT_FALSE(e.DataSet.IsEmpty());
    EXPECT_EQ(e.Id().AsInteger(), 5);
}

TEST(DataSetStates, DeletingTheLastRecordLeavesThePreviousOneCurrent) {
    // Five rows, three buffers. Deleting ID 5 leaves ID 4 current, with the link showing 2, 3 and
    // 4. Four more deletes remove 4, 3, 2 and 1, and a sixth delete throws.
    TEditing e(5, 3);
    e.DataSet.Open();
    e.DataSet.Last();
    e.DataSet.Delete();
    EXPECT_EQ(e.Id().AsInteger(), 4);
    EXPECT_EQ(e.Link.RowIds(), (std::vector<int32_t>{2, 3, 4}));
    for (int i = 0; i < 4; ++i)
        e.DataSet.Delete();
    EXPECT_TRUE(e.DataSet.IsEmpty());
    try {
        e.DataSet.Delete();
        FAIL();
    } catch (const EDatabaseError& error) {
        EXPECT_STREQ(error.what(), "Cannot perform this operation on an empty dataset");
    }
}

TEST(DataSetStates, ClosedDataSetRefusesNavigationAndOpenOnesRefuseNewFields) {
    TEditing e;
    try {
        // Navigation on a closed dataset throws, and adding a field to an open one throws.
        e.DataSet.First();
        FAIL();
    } catch (const EDatabaseError& error) {
        EXPECT_STREQ(error.what(), "Cannot perform this operation on a closed dataset");
    }
    e.DataSet.Open();
    try {
        e.DataSet.AddField(std::make_unique<TIntegerField>());
        FAIL();
    } catch (const EDatabaseError& error) {
        EXPECT_STREQ(error.what(), "Cannot perform this operation on an open dataset");
    }
}

TEST(DataSetFields, FieldByNameIgnoresCaseAndNamesAMissingField) {
    TEditing e;
    e.DataSet.Open();
    // The lookup ignores case. FindField returns null for an unknown name, while FieldByName
    // throws.
    EXPECT_EQ(&e.DataSet.FieldByName("name"), &e.Name());
    EXPECT_EQ(e.DataSet.FindField("NOPE"), nullptr);
    try {
        e.DataSet.FieldByName("NOPE");
        FAIL();
    } catch (const EDatabaseError& error) {
        EXPECT_STREQ(error.what(), "Field 'NOPE' not found");
    }
    EXPECT_EQ(e.DataSet.FieldCount(), 2);
    e.DataSet.Close();
    // The two fields made at opening are destroyed at closing.
    EXPECT_EQ(e.DataSet.FieldCount(), 0) << "fields made at opening go at closing";
}

TEST(DataSetFields, OnValidateSeesTheNewValueAndCanRefuseIt) {
    TEditing e;
    e.DataSet.Open();
    std::string seen;
    // OnValidate runs with the new value already readable. When it throws, the field keeps its
    // previous value, GOOD.
    e.Name().OnValidate = [&](TField& field) {
        seen = field.AsString();
        if (seen == "BAD") throw EDatabaseError("not allowed");
    };
    e.DataSet.Edit();
    e.Name().SetAsString("GOOD");
    EXPECT_EQ(seen, "GOOD");
    EXPECT_THROW(e.Name().SetAsString("BAD"), EDatabaseError);
    EXPECT_EQ(e.Name().AsString(), "GOOD");
}

TEST(DataSetFields, PersistentAndCalculatedFieldsAreKeptAndComputedPerRecord) {
    TEditing e(6, 3);
    // Declaring fields before opening stops NAME from being made. TWICE is calculated in
    // OnCalcFields for each buffer, in the dsCalcFields state.
    e.DataSet.AddField(std::make_unique<TIntegerField>()).FieldName = "ID";
    TField& twice = e.DataSet.AddField(std::make_unique<TIntegerField>());
    twice.FieldName = "TWICE";
    twice.FieldKind = TFieldKind::fkCalculated;
    std::vector<TDataSetState> states;
    e.DataSet.OnCalcFields = [&](TDataSet& d) {
        states.push_back(d.State());
        d.FieldByName("TWICE").SetAsInteger(d.FieldByName("ID").AsInteger() * 2);
    };
    e.DataSet.Open();
    EXPECT_EQ(e.DataSet.FindField("NAME"), nullptr) << "only the declared fields";
    std::vector<int32_t> values;
    for (int32_t row = 0; row < e.Link.RecordCount(); ++row) {
        e.Link.SetActiveRecord(row);
        values.push_back(twice.AsInteger());
    }
    // Three buffers hold IDs 1, 2 and 3, which doubled give 2, 4 and 6.
    EXPECT_EQ(values, (std::vector<int32_t>{2, 4, 6}));
    ASSERT_FALSE(states.empty());
    for (TDataSetState state : states)
        EXPECT_EQ(state, TDataSetState::dsCalcFields);
    e.DataSet.Close();
    EXPECT_EQ(e.DataSet.FieldCount(), 2) << "declared fields stay";

    TEditing missing;
    // A declared field with no matching column makes Open throw and leaves the dataset inactive.
    missing.DataSet.AddField(std::make_unique<TIntegerField>()).FieldName = "GONE";
    try {
        missing.DataSet.Open();
        FAIL();
    } catch (const EDatabaseError& error) {
        EXPECT_STREQ(error.what(), "Field 'GONE' not found");
    }
    EXPECT_FALSE(missing.DataSet.Active());
}

TEST(DataSources, DisabledSourceShowsItsLinksAClosedDataSetAndAutoEditEdits) {
    TEditing e;
    e.DataSet.Open();
    EXPECT_TRUE(e.Link.Active());
    int stateChanges = 0;
    // Across the disable, the enable and the edit, OnStateChange fires exactly once.
    e.Source.OnStateChange = [&](TDataSource&) { ++stateChanges; };
    e.Source.SetEnabled(false);
    EXPECT_FALSE(e.Link.Active());
    EXPECT_EQ(e.Source.State(), TDataSetState::dsInactive);
    e.Source.SetEnabled(true);
    EXPECT_TRUE(e.Link.Active());
    // With AutoEdit on, the link's Edit puts the dataset into edit state; once AutoEdit is off,
    // the link's Edit returns false.
    EXPECT_TRUE(e.Link.Edit());
    EXPECT_EQ(e.DataSet.State(), TDataSetState::dsEdit);
    EXPECT_EQ(stateChanges, 1);
    e.DataSet.Cancel();
    e.Source.AutoEdit = false;
    EXPECT_FALSE(e.Link.Edit());
    e.DataSet.Close();
    EXPECT_FALSE(e.Link.Active());
}

TEST(DataSources, LinksOutliveTheirDataSetAsInactive) {
    TDataSource source;
    TRecordingLink link;
    {
        // The dataset is destroyed at the end of this block. The source then reports no dataset,
        // and the link is inactive with no records.
        TMemoryDataSet dataSet;
        dataSet.MakeRows(3);
        source.SetDataSet(&dataSet);
        link.SetDataSource(&source);
        dataSet.Open();
        EXPECT_TRUE(link.Active());
    }
    EXPECT_EQ(source.DataSet(), nullptr);
    EXPECT_FALSE(link.Active());
    EXPECT_EQ(link.RecordCount(), 0);
}

TEST(MasterDataLink, FollowsTheMasterRecordAndRefusesACircle) {
    TEditing master;
    TMemoryDataSet detail;
    detail.MakeRows(3);
    TMasterDataLink link(&detail);
    int changes = 0, disables = 0;
    link.OnMasterChange = [&] { ++changes; };
    link.OnMasterDisable = [&] { ++disables; };
    // The link follows the master's ID field. Opening fires OnMasterChange at least once, each
    // scroll fires it again, and closing the master fires OnMasterDisable.
    link.SetFieldNames("ID");
    link.SetMasterSource(&master.Source);
    master.DataSet.Open();
    EXPECT_EQ(link.Fields().size(), 1u);
    const int afterOpen = changes;
    EXPECT_GE(afterOpen, 1);
    master.DataSet.Next();
    EXPECT_GT(changes, afterOpen);
    master.DataSet.Close();
    EXPECT_GE(disables, 1);

    TDataSource own;
    own.SetDataSet(&detail);
    try {
        // A source over the detail dataset itself would make the detail its own master, so this
        // throws.
        link.SetMasterSource(&own);
        FAIL();
    } catch (const EDatabaseError& error) {
        EXPECT_STREQ(error.what(), "Circular datalinks are not allowed");
    }
}

} // namespace
} // namespace tarnis::test
