// Filters, Locate, Lookup and the tag queries of the dataset on a copy of the
// catalogue, compared with what the tool selects.
#include "dataset_fixture.h"
#include "tool_runner.h"

#include "engine/base/errors.h"
#include "platform/db/database_error.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace tarnis::test {
namespace {

// The TLocateOption values as the unsigned mask Locate takes; combine them with |.
constexpr unsigned CaseInsensitive = unsigned(TLocateOption::loCaseInsensitive);
constexpr unsigned PartialKey = unsigned(TLocateOption::loPartialKey);

// Reduces listed records to their record numbers, keeping their order.
std::vector<int32_t> RecNos(const std::vector<TListedRecord>& Records) {
    std::vector<int32_t> numbers;
    for (const TListedRecord& record : Records)
        numbers.push_back(record.RecNo);
    return numbers;
}

// The records the tool's filter selects, in file order.
std::vector<int32_t> ToolFiltered(const TRaderaCopy& Copy, const std::string& Utf8Filter) {
    // The tool runs with a filter and no index, so its numbers come in file order.
    return RecNos(ToolListArgs({Copy.Table(), "--filter", Utf8Filter}));
}

std::vector<int32_t> Walk(TRaderaDataSet& D) {
    return RecNos(D.WalkForward());
}

// Filter texts in UTF-8 (the tool's) and the same in the program's code page.
TEST(DataSetFilter, SelectsWhatTheToolSelects) {
    TRaderaCopy copy;
    const std::vector<std::string> filters = {"CATEGORY = 'Action'",
                                              "ANALOG",
                                              "PLAYERS = '1-2' .AND. DUALSHOCK",
                                              "CATEGORY = 'Stratégie'",
                                              "DEVELOPER = 'Square' .OR. TITLE = 'Worms'",
                                              "CATEGORY = 'Jeu de rôle' .AND. .NOT. DUALSHOCK"};
    // The expected selections come from the tool before the dataset opens the copy.
    std::vector<std::vector<int32_t>> expected;
    for (const std::string& filter : filters)
        expected.push_back(ToolFiltered(copy, filter));
    const std::vector<int32_t> all = RecNos(ToolListArgs({copy.Table()}));
    // The copy holds 38 records, a count the other tests rely on too.
    ASSERT_EQ(all.size(), 38u);
    // An empty index name gives file order, which matches the tool's order.
    TRaderaDataSet d(copy, "");
    // Filtered is on before any text is set, so each SetFilter below takes effect at once.
    d.DataSet.SetFiltered(true);
    for (size_t i = 0; i < filters.size(); ++i) {
        SCOPED_TRACE(filters[i]);
        // An empty expectation would let a filter that selects nothing pass.
        ASSERT_FALSE(expected[i].empty());
        d.DataSet.SetFilter(Ansi(filters[i]));
        EXPECT_EQ(Walk(d), expected[i]);
        d.DataSet.SetFiltered(false);
        EXPECT_EQ(Walk(d), all) << "switched off";
        d.DataSet.SetFiltered(true);
        EXPECT_EQ(Walk(d), expected[i]) << "switched on again";
    }
}

// A filter set while closed or not filtered takes effect when switched on.
TEST(DataSetFilter, StoredTextAppliesWhenSwitchedOn) {
    TRaderaCopy copy;
    const std::vector<int32_t> action = ToolFiltered(copy, "CATEGORY = 'Action'");
    TRaderaDataSet d(copy, "");
    d.DataSet.SetFilter("CATEGORY = 'Action'");
    // Text set while the dataset is not filtered is only stored, so all 38 records still show.
    EXPECT_EQ(Walk(d).size(), 38u);
    d.DataSet.SetFiltered(true);
    EXPECT_EQ(Walk(d), action);
    // The text reads back exactly as it was set.
    EXPECT_EQ(d.DataSet.Filter(), "CATEGORY = 'Action'");
}

// A pending edit is posted before the filter changes what is shown.
TEST(DataSetFilter, ChangingTheFilterPostsAPendingEdit) {
    TRaderaCopy copy;
    TRaderaDataSet d(copy, "");
    d.DataSet.SetRecNo(3);
    d.DataSet.Edit();
    d.DataSet.FieldByName("PLAYERS").SetAsString("9-9");
    // The filter looks for the value just typed into record 3, so record 3 can pass only if the
    // edit was posted first.
    d.DataSet.SetFilter("PLAYERS = '9-9'");
    d.DataSet.SetFiltered(true);
    // The post leaves the dataset browsing.
    EXPECT_EQ(d.DataSet.State(), TDataSetState::dsBrowse);
    EXPECT_EQ(Walk(d), std::vector<int32_t>{3});
}

// Filtered set on a closed dataset: at opening OnFilterRecord decides, the stored
// text waits for the next change of the filter.
TEST(DataSetFilter, FilteredBeforeOpening) {
    TRaderaCopy copy;
    const std::vector<int32_t> action = ToolFiltered(copy, "CATEGORY = 'Action'");
    const std::vector<int32_t> analog = ToolFiltered(copy, "ANALOG");
    TRaderaDataSet d(copy, "");
    d.DataSet.Close();
    d.DataSet.SetFilter("CATEGORY = 'Action'");
    // The text and the event are both in place before opening.
    d.DataSet.SetFiltered(true);
    d.DataSet.OnFilterRecord = [](TDataSet& dataSet, bool& accept) {
        accept = dataSet.FieldByName("ANALOG").AsBoolean();
    };
    // At opening only the event decides, so the walk gives the ANALOG records and not the Action
    // ones.
    d.DataSet.Open();
    EXPECT_TRUE(d.DataSet.Filtered());
    EXPECT_EQ(Walk(d), analog);
    d.DataSet.OnFilterRecord = nullptr;
    // Changing the options counts as a change of the filter. The stored text now applies, and with
    // the event gone the walk gives the Action set.
    d.DataSet.SetFilterOptions(0);
    EXPECT_EQ(Walk(d), action);
}

// Letter case and partial compare (a text ending in "*" compares as a prefix) follow
// FilterOptions.
TEST(DataSetFilter, OptionsDecideCaseAndPartialCompare) {
    TRaderaCopy copy;
    const std::vector<int32_t> action = ToolFiltered(copy, "CATEGORY = 'Action'");
    struct Case {
        const char* Filter;
        unsigned Options;
        bool Matches;
    };
    // 'action' fails a case-sensitive compare and passes with foCaseInsensitive. 'Act' alone is an
    // exact compare and fails. 'Act*' compares as a prefix and matches Action, unless
    // foNoPartialCompare turns prefix compare off.
    const Case cases[] = {
        {"CATEGORY = 'action'", 0, false},
        {"CATEGORY = 'action'", foCaseInsensitive, true},
        {"CATEGORY = 'Act'", 0, false},
        {"CATEGORY = 'Act*'", 0, true},
        {"CATEGORY = 'Act*'", foNoPartialCompare, false},
        {"CATEGORY = 'act*'", foCaseInsensitive, true},
        {"CATEGORY = 'act*'", foCaseInsensitive | foNoPartialCompare, false},
    };
    TRaderaDataSet d(copy, "");
    d.DataSet.SetFiltered(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Filter) + " options " + std::to_string(c.Options));
        d.DataSet.SetFilter(c.Filter);
        // The options are set after the text and read back unchanged.
        d.DataSet.SetFilterOptions(c.Options);
        EXPECT_EQ(d.DataSet.FilterOptions(), c.Options);
        EXPECT_EQ(Walk(d), c.Matches ? action : std::vector<int32_t>{});
    }
}

TEST(DataSetFilter, NonLogicalFilterFailsAndShowsEveryRecord) {
    TRaderaCopy copy;
    TRaderaDataSet d(copy, "");
    d.DataSet.SetFilter("CATEGORY = 'Action'");
    d.DataSet.SetFiltered(true);
    // A working filter is in place before the refused one.
    ASSERT_LT(Walk(d).size(), 38u);
    try {
        // TITLE gives a character result and not a logical one, so SetFilter throws.
        d.DataSet.SetFilter("TITLE");
        ADD_FAILURE() << "a text filter was taken";
    } catch (const ETarnisError& error) {
        EXPECT_STREQ(error.what(), "Filter expression must return boolean result");
    }
    // After the refusal, Filtered and the old text remain, yet every record shows because no
    // filter is applied.
    EXPECT_TRUE(d.DataSet.Filtered());
    EXPECT_EQ(d.DataSet.Filter(), "CATEGORY = 'Action'");
    EXPECT_EQ(Walk(d).size(), 38u);
}

// The text filter and OnFilterRecord together: a record must pass both.
TEST(DataSetFilter, OnFilterRecordCombinesWithTheText) {
    TRaderaCopy copy;
    const std::vector<int32_t> both = ToolFiltered(copy, "CATEGORY = 'Action' .AND. ANALOG");
    const std::vector<int32_t> action = ToolFiltered(copy, "CATEGORY = 'Action'");
    // The two selections must differ and neither may be empty, or the combination would go unseen.
    ASSERT_LT(both.size(), action.size());
    ASSERT_FALSE(both.empty());
    TRaderaDataSet d(copy, "");
    // The event accepts ANALOG records and the text accepts Action ones.
    d.DataSet.OnFilterRecord = [](TDataSet& dataSet, bool& accept) {
        accept = dataSet.FieldByName("ANALOG").AsBoolean();
    };
    d.DataSet.SetFilter("CATEGORY = 'Action'");
    d.DataSet.SetFiltered(true);
    EXPECT_EQ(Walk(d), both);
    // With the event cleared, only the text is in effect.
    d.DataSet.OnFilterRecord = nullptr;
    d.DataSet.First();
    EXPECT_EQ(Walk(d), action);
}

// OnFormula supplies a function to the filter; it reads the record under test
// through the fields, in the filter state.
TEST(DataSetHooks, OnFormulaSuppliesAFilterFunction) {
    TRaderaCopy copy;
    const std::vector<int32_t> action = ToolFiltered(copy, "CATEGORY = 'Action'");
    TRaderaDataSet d(copy, "");
    d.DataSet.SetFiltered(true);
    // Until OnFormula answers for it, ISACTION is unknown and the filter text is refused.
    EXPECT_ANY_THROW(d.DataSet.SetFilter("ISACTION()")) << "no one knows the function";
    std::vector<std::string> calls;
    std::set<TDataSetState> states;
    // Every call is logged as 'Who Name'. For ISACTION the handler sets Handled on every call, but
    // it fills the result only when Who is PARSE. It then sets type letter L and puts 'T' or 'F'
    // in the first byte of Area, taken from CATEGORY of the record under test.
    d.DataSet.OnFormula = [&](std::string_view Who, std::string_view Name, uint8_t* Area, char& Typ,
                              bool&, bool& Handled) {
        calls.push_back(std::string(Who) + " " + std::string(Name));
        // Other names are left unhandled.
        if (Name != "ISACTION") return;
        Handled = true;
        if (Who != "PARSE") return;
        states.insert(d.DataSet.State());
        Typ = 'L';
        Area[0] = d.DataSet.FieldByName("CATEGORY").AsString() == "Action" ? 'T' : 'F';
    };
    d.DataSet.SetFilter("ISACTION()");
    EXPECT_EQ(Walk(d), action);
    ASSERT_FALSE(calls.empty());
    // The first call for the function carries FIND, before any value is asked for.
    EXPECT_EQ(calls.front(), "FIND ISACTION");
    // Values are computed only in dsFilter, and the dataset is back in dsBrowse after the walk.
    EXPECT_EQ(states, (std::set<TDataSetState>{TDataSetState::dsFilter}));
    EXPECT_EQ(d.DataSet.State(), TDataSetState::dsBrowse);
}

// One Locate call and the result it should give.
struct LocateCase {
    const char* Name;
    const char* Fields;
    const char* Utf8Key;
    unsigned Options;
    const char* Utf8Title; // expected current title; nullptr: not found
    // Whether the search goes through the TITLE tag, as seen through AfterScroll.
    bool UsesTag;
};

// Each case starts on the last record of the CATEGORY order.
TEST(DataSetLocate, Cases) {
    // A case-sensitive search on TITLE uses the TITLE tag, whatever case the field name has.
    // Case-insensitive searches, and searches on DEVELOPER, which has no tag, compare the field
    // record by record. A partial key matches a prefix, so 'Bust' finds 'Bust-A-Move 2' only with
    // PartialKey.
    const LocateCase cases[] = {
        {"tag exact", "TITLE", "Alundra", 0, "Alundra", true},
        {"tag key in another case", "title", "Worms", 0, "Worms", true},
        {"tag partial", "TITLE", "Bust", PartialKey, "Bust-A-Move 2", true},
        {"tag prefix without partial", "TITLE", "Bust", 0, nullptr, true},
        {"tag accented", "TITLE", "L'Odyssée d'Abe", 0, "L'Odyssée d'Abe", true},
        {"tag no match", "TITLE", "Zelda", 0, nullptr, true},
        {"field, any case", "TITLE", "alundra", CaseInsensitive, "Alundra", false},
        {"field, any case, partial", "TITLE", "ape", CaseInsensitive | PartialKey, "Ape Escape",
         false},
        {"field accented", "TITLE", "l'odyssée d'abe", CaseInsensitive, "L'Odyssée d'Abe", false},
        {"field without tag", "DEVELOPER", "Taito", 0, "Bust-A-Move 2", false},
        {"field partial", "DEVELOPER", "Mat", PartialKey, "Alundra", false},
        {"field no match", "DEVELOPER", "Nobody", CaseInsensitive, nullptr, false},
    };
    TRaderaCopy copy;
    // The dataset stays on the CATEGORY tag throughout, and Locate must restore it.
    TRaderaDataSet d(copy, "CATEGORY");
    std::set<std::string> tagsSeen;
    // Collects the tag in use at each scroll, so a Locate that moves through the TITLE tag leaves
    // TITLE in the set.
    d.DataSet.AfterScroll = [&](TDataSet&) { tagsSeen.insert(d.DataSet.CurrentTagName()); };
    for (const LocateCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Each case starts on the last record, so a failed search can be checked for leaving the
        // position unchanged.
        d.DataSet.Last();
        const TListedRecord before = d.Current();
        tagsSeen.clear();
        // Keys go through Ansi to reach the program's code page.
        const bool found = d.DataSet.Locate(c.Fields, Ansi(c.Utf8Key), c.Options);
        EXPECT_EQ(found, c.Utf8Title != nullptr);
        if (c.Utf8Title != nullptr)
            EXPECT_EQ(d.Current().Title, c.Utf8Title);
        else
            EXPECT_EQ(d.Current(), before);
        EXPECT_EQ(tagsSeen.count("TITLE") == 1, c.UsesTag);
        // Both the chosen index and the tag in use are back to CATEGORY.
        EXPECT_EQ(d.DataSet.IndexName(), "CATEGORY");
        EXPECT_EQ(d.DataSet.CurrentTagName(), "CATEGORY");
    }
    // The order is still the CATEGORY order around the found record.
    d.DataSet.Close();
    const std::vector<TListedRecord> order = ToolList(copy.Table(), copy.Index(), "CATEGORY");
    d.DataSet.Open();
    const auto alundra = std::find_if(order.begin(), order.end(),
                                      [](const TListedRecord& r) { return r.Title == "Alundra"; });
    // Alundra must exist and have a successor for the check below.
    ASSERT_TRUE(alundra != order.end() && alundra + 1 != order.end());
    EXPECT_TRUE(d.DataSet.Locate("TITLE", "Alundra", 0));
    d.DataSet.Next();
    // Next after a Locate through the tag follows CATEGORY order from Alundra, not TITLE order.
    EXPECT_EQ(d.Current(), *(alundra + 1));
}

TEST(DataSetLocate, UnknownFieldFails) {
    TRaderaCopy copy;
    TRaderaDataSet d(copy, "TITLE");
    // An unknown field name raises EDatabaseError.
    EXPECT_THROW(d.DataSet.Locate("NOSUCH", "x", CaseInsensitive), EDatabaseError);
    d.DataSet.Close();
    try {
        d.DataSet.Locate("TITLE", "x", 0);
        ADD_FAILURE() << "Locate on a closed dataset";
    } catch (const EDatabaseError& error) {
        EXPECT_STREQ(error.what(), "Cannot perform this operation on a closed dataset");
    }
}

TEST(DataSetLookup, ResultFieldWithoutMoving) {
    TRaderaCopy copy;
    TRaderaDataSet d(copy, "CATEGORY");
    d.DataSet.Last();
    const TListedRecord before = d.Current();
    struct Case {
        const char* Fields;
        const char* Utf8Key;
        const char* Result;
        const char* Utf8Expected; // nullptr: no value
    };
    // A match returns the Result field as a string, and no match returns monostate.
    const Case cases[] = {
        {"TITLE", "Alundra", "DEVELOPER", "Matrix Software"},
        {"TITLE", "L'Odyssée d'Abe", "CATEGORY", "Plates-formes"},
        {"CATEGORY", "Stratégie", "TITLE", "Worms"},
        {"DEVELOPER", "Taito", "TITLE", "Bust-A-Move 2"},
        {"DEVELOPER", "Coktel Vision", "CATEGORY", "Éducatif"},
        {"TITLE", "Zelda", "DEVELOPER", nullptr},
        {"DEVELOPER", "Nobody", "TITLE", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Utf8Key);
        const TLookupResult result = d.DataSet.Lookup(c.Fields, Ansi(c.Utf8Key), c.Result);
        if (c.Utf8Expected == nullptr) {
            EXPECT_TRUE(std::holds_alternative<std::monostate>(result));
        } else {
            ASSERT_TRUE(std::holds_alternative<std::string>(result));
            EXPECT_EQ(std::get<std::string>(result), Ansi(c.Utf8Expected));
        }
        // After every lookup the cursor and the tag are as they were.
        EXPECT_EQ(d.Current(), before);
        EXPECT_EQ(d.DataSet.CurrentTagName(), "CATEGORY");
    }
    // The window still walks from where it was.
    d.DataSet.Prior();
    // Prior from the last record moves off it, so the cursor still works from where it was.
    EXPECT_NE(d.Current(), before);
}

TEST(DataSetLookup, EmptyTableAnswersFalse) {
    TempDir dir;
    const ToolRun made =
        Tarnis({"create", dir.File("EMPTY.DBF"), "--field", "TITLE:C:40", "--codepage", "850"});
    ASSERT_EQ(made.Status, 0) << made.Err;
    TTarnisDataSet d;
    d.SetDatabaseName(dir.Path());
    d.SetTableName("EMPTY.DBF");
    d.Open();
    const TLookupResult result = d.Lookup("TITLE", "x", "TITLE");
    // On an empty table Lookup answers bool false rather than monostate.
    ASSERT_TRUE(std::holds_alternative<bool>(result));
    EXPECT_FALSE(std::get<bool>(result));
    EXPECT_FALSE(d.Locate("TITLE", "x", 0));
}

TEST(DataSetTags, Queries) {
    TRaderaCopy copy;
    TRaderaDataSet d(copy, "TITLE");
    ASSERT_EQ(d.DataSet.TagCount(), 2);
    std::set<std::string> names;
    for (int32_t n = 1; n <= 2; ++n) {
        names.insert(d.DataSet.TagName(n));
        // Each tag keys on the field of the same name and has no FOR expression.
        EXPECT_EQ(d.DataSet.TagKeyExpression(n), d.DataSet.TagName(n));
        EXPECT_EQ(d.DataSet.TagForExpression(n), "");
    }
    EXPECT_EQ(names, (std::set<std::string>{"CATEGORY", "TITLE"}));
    // Tags are numbered from 1, and 0 or numbers past TagCount give empty strings.
    EXPECT_EQ(d.DataSet.TagName(3), "");
    EXPECT_EQ(d.DataSet.TagKeyExpression(0), "");
    EXPECT_EQ(d.DataSet.CurrentTagName(), "TITLE");
    // With a tag selected the dataset is not sequenced. Natural order without a filter is
    // sequenced, and switching the filter on ends that.
    EXPECT_FALSE(d.DataSet.IsSequenced());
    d.DataSet.SetIndexName("");
    EXPECT_EQ(d.DataSet.CurrentTagName(), "");
    EXPECT_TRUE(d.DataSet.IsSequenced());
    d.DataSet.SetFiltered(true);
    EXPECT_FALSE(d.DataSet.IsSequenced());
    d.DataSet.Close();
    // Tag queries need an open dataset.
    EXPECT_THROW(d.DataSet.TagCount(), EDatabaseError);
    EXPECT_THROW(d.DataSet.TagName(1), EDatabaseError);
    EXPECT_THROW(d.DataSet.CurrentTagName(), EDatabaseError);
}

// Ranges on the selected tag; accented bounds reach the OEM keys.
TEST(DataSetRange, SetRangeLimitsTheTag) {
    TRaderaCopy copy;
    const std::vector<TListedRecord> strategy =
        ToolListArgs({copy.Table(), "--index", copy.Index(), "--tag", "CATEGORY", "--filter",
                      "CATEGORY = 'Stratégie'"});
    ASSERT_EQ(strategy.size(), 2u);
    TRaderaDataSet d(copy, "CATEGORY");
    // Equal bounds give exactly the records whose key is that category, in tag order.
    d.DataSet.SetRange(Ansi("Stratégie"), Ansi("Stratégie"));
    EXPECT_EQ(d.WalkForward(), strategy);
    // Empty bounds remove the range.
    d.DataSet.SetRange("", "");
    EXPECT_EQ(d.WalkForward().size(), 38u);
}

} // namespace
} // namespace tarnis::test
