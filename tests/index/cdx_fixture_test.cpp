// The compound index files of the interoperability fixtures, written by another
// xBase program: their tags, the order of every tag forwards and backwards, and
// seeks on character, number and date tags.
#include "cdx_test_support.h"

#include "engine/base/dates.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tarnis {
namespace {

// One fixture folder and the number of records its table holds.
struct Fixture {
    const char* Folder;
    int32_t Records;
};

constexpr Fixture Fixtures[] = {{"cdx-fpt", 300}, {"vfp-cdx", 100}};

// Parameterized over both fixtures. SetUp copies the fixture into a fresh temporary directory,
// opens its table and test_cdx.cdx, and fails the test at once if the index is not valid.
class CdxFixtureTest : public ::testing::TestWithParam<Fixture> {
protected:
    test::TempDir dir;
    std::unique_ptr<TVO_dBaseFld> table;
    std::unique_ptr<TVobjCDXFile> cdx;

    void SetUp() override {
        const std::string path = test::CopyCdxFixture(GetParam().Folder, dir.Path());
        table = std::make_unique<TVO_dBaseFld>(path, false, true);
        cdx = std::make_unique<TVobjCDXFile>(table.get(), dir.File("test_cdx.cdx"), false, true,
                                             false, false);
        ASSERT_TRUE(cdx->Valid);
    }

    // Any tag name that TagByName does not find throws, so a missing tag fails the test instead of
    // being dereferenced as null.
    TVobjIndexTag& Tag(const std::string& name) {
        TVobjIndexTag* tag = cdx->TagByName(name);
        if (tag == nullptr) throw std::runtime_error("no tag " + name);
        return *tag;
    }

    // The records of the tag in its order; deleted records only with withDeleted.
    std::vector<int32_t> Walk(TVobjIndexTag& tag, bool forward, bool withDeleted) {
        std::vector<int32_t> records;
        tag.ResetNodes(TResetMode::NoPositioning);
        for (int32_t r = tag.Move(forward ? MoveTop : MoveBottom); r != 0;
             r = tag.Move(forward ? MoveNext : MovePrior)) {
            // The deleted flag is read from the table, so each record is visited with GoToRecord
            // before the filter is applied.
            table->GoToRecord(r);
            if (withDeleted || !table->IsDeleted()) records.push_back(r);
            // Stops after 1001 records so that a walk which never returns 0 still ends; both
            // fixtures hold at most 300 records, so such a walk fails the comparison.
            if (records.size() > 1000) break;
        }
        return records;
    }

    // Builds the records of a walk file in its line order, keeping deleted ones only when
    // withDeleted is set.
    static std::vector<int32_t> Expected(const std::vector<test::WalkLine>& walk,
                                         bool withDeleted) {
        std::vector<int32_t> records;
        for (const auto& line : walk)
            if (withDeleted || !line.Deleted) records.push_back(line.Record);
        return records;
    }
};

TEST_P(CdxFixtureTest, TagsAreReadWithTheirExpressionsAndOptions) {
    struct Expect {
        const char* Name;
        const char* Key;
        const char* For;
        char Type;
        bool Descending;
    };
    const Expect expected[] = {{"AMOUNT", "AMOUNT", "", 'N', false},
                               {"BORN", "BORN", "", 'D', false},
                               {"CITYACT", "CITY+DTOS(BORN)", "ACTIVE", 'C', false},
                               {"NAME", "NAME", "", 'C', false},
                               {"QTYDESC", "STR(QTY,5)+NAME", "!DELETED()", 'C', true},
                               {"UNAME", "UPPER(NAME)", "", 'C', false}};
    // Six tags are read, in the order of expected. The directory tag has key length 10.
    ASSERT_EQ(cdx->TagCount(), 6);
    EXPECT_EQ(cdx->StructuralTag->KeyLength, 10);
    EXPECT_TRUE(cdx->StructuralTag->IsDirectory());
    for (int32_t i = 0; i < 6; ++i) {
        const auto& tag = static_cast<const TVobjCDXTag&>(*cdx->TagByIndex(i));
        const Expect& e = expected[i];
        EXPECT_EQ(tag.TagName, e.Name);
        EXPECT_EQ(tag.KeyExpression.value_or(""), e.Key);
        EXPECT_EQ(tag.ForExpression.value_or(""), e.For);
        EXPECT_EQ(tag.HasFor, *e.For != '\0') << e.Name;
        EXPECT_EQ(tag.KeyType, e.Type) << e.Name;
        EXPECT_EQ(tag.Descending, e.Descending) << e.Name;
        EXPECT_FALSE(tag.Unique);
        EXPECT_EQ(tag.IndexKind, "CDX");
        // Branch capacity is 500 bytes divided by the key length plus 8. For NAME, with key length
        // 20, that is 500 / 28 = 17 entries.
        EXPECT_EQ(tag.MaxBranchKeys, 500 / (tag.KeyLength + 8));
    }
    // Lookups by name ignore case: "name" and "Amount" both find their tags.
    EXPECT_EQ(Tag("name").KeyLength, 20);
    EXPECT_EQ(Tag("Amount").KeyLength, 8);
    EXPECT_EQ(Tag("CITYACT").KeyLength, 23);
    EXPECT_EQ(cdx->TagByName("NAMEX"), nullptr);
    // Indexes outside 0 to 5 give null rather than throwing.
    EXPECT_EQ(cdx->TagByIndex(6), nullptr);
    EXPECT_EQ(cdx->TagByIndex(-1), nullptr);
    // A name with another directory and an upper-case extension matches; a different base name
    // does not.
    EXPECT_TRUE(cdx->MatchesFileName("C:\\DATA\\test_cdx.CDX"));
    EXPECT_FALSE(cdx->MatchesFileName("test.cdx"));
}

TEST_P(CdxFixtureTest, EveryTagWalksInTheOtherProgramsOrder) {
    // Each tag is walked with and without deleted records: forward against the walk file, then
    // backward against the reversed list.
    for (const char* name : {"NAME", "UNAME", "AMOUNT", "BORN", "CITYACT", "QTYDESC"}) {
        const auto walk = test::ReadWalk(GetParam().Folder, name);
        TVobjIndexTag& tag = Tag(name);
        for (const bool withDeleted : {true, false}) {
            std::vector<int32_t> expected = Expected(walk, withDeleted);
            EXPECT_EQ(Walk(tag, true, withDeleted), expected) << name << " forward";
            std::reverse(expected.begin(), expected.end());
            EXPECT_EQ(Walk(tag, false, withDeleted), expected) << name << " backward";
        }
    }
}

TEST_P(CdxFixtureTest, MovesStopAtBothEnds) {
    const auto walk = test::ReadWalk(GetParam().Folder, "QTYDESC");
    TVobjIndexTag& tag = Tag("QTYDESC");
    // FirstKey positions the tag on its first key, so CurrentKey can be read without a Move.
    tag.ResetNodes(TResetMode::FirstKey);
    // Descending: the top is the physically last key, and running off the far end
    // sets AtEof.
    EXPECT_EQ(tag.CurrentKey.Reference, walk.front().Record);
    EXPECT_EQ(tag.Move(MoveBottom), walk.back().Record);
    EXPECT_EQ(tag.Move(MoveNext), 0);
    EXPECT_TRUE(tag.AtEof);
    EXPECT_FALSE(tag.AtBof);
    EXPECT_EQ(tag.Move(MoveTop), walk.front().Record);
    EXPECT_EQ(tag.Move(MovePrior), 0);
    EXPECT_TRUE(tag.AtBof);
    EXPECT_FALSE(tag.AtEof);
    // MoveSame reads the current key again; an unknown code only clears the record.
    EXPECT_EQ(tag.Move(MoveTop), walk.front().Record);
    EXPECT_EQ(tag.Move(MoveSame), walk.front().Record);
    EXPECT_EQ(tag.Move(-9), 0);
    EXPECT_EQ(tag.CurrentKey.Reference, 0);
}

// The first walk line at or after a search key in the tag's (ascending) order, or
// the walk's size; `less` tells whether a line lies before the search key.
template <typename Less> size_t FirstNotBefore(const std::vector<test::WalkLine>& walk, Less less) {
    // Linear scan. It relies on walk being sorted, so that less holds for a leading run of lines
    // and fails for all lines after it.
    size_t i = 0;
    while (i < walk.size() && less(walk[i]))
        ++i;
    return i;
}

// Drops trailing blanks only; leading blanks stay.
std::string Trimmed(std::string text) {
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

TEST_P(CdxFixtureTest, CharacterSeeksFindExactKeysPrefixesAndTheNextKey) {
    const auto walk = test::ReadWalk(GetParam().Folder, "NAME");
    TVobjIndexTag& tag = Tag("NAME");
    size_t checked = 0;
    // Every seventh NAME key is used as a search. Keys shorter than four characters are skipped so
    // that the three-character prefix below is always shorter than the key.
    for (size_t i = 0; i < walk.size(); i += 7) {
        const std::string key = Trimmed(walk[i].Text);
        if (key.size() < 4) continue;
        // The first line whose key is not before the search key. The search key is itself a stored
        // key, so this is the first record with that key, found whether or not seeks are exact.
        const size_t first =
            FirstNotBefore(walk, [&](const auto& l) { return Trimmed(l.Text) < key; });
        TVobjIndexKeyData search;
        search.SetString(key);
        search.Reference = -1;
        for (const bool exact : {false, true}) {
            // ExactMatch belongs to the table, and each seek uses the value set just before it.
            table->ExactMatch = exact;
            EXPECT_EQ(tag.Seek(search), walk[first].Record) << key;
            EXPECT_FALSE(tag.AtEof);
        }
        // A prefix matches the first key that begins with it unless seeks are exact.
        // (A search key loses its trailing blanks, as stored keys do.)
        const std::string prefix = Trimmed(key.substr(0, 3));
        if (prefix.empty()) continue;
        const size_t begins =
            FirstNotBefore(walk, [&](const auto& l) { return Trimmed(l.Text) < prefix; });
        search.SetString(prefix);
        table->ExactMatch = false;
        // A non-exact seek matches when the key at begins starts with the prefix; an exact seek
        // matches only when it equals the prefix. For example, with prefix "ABC" and next key
        // "ABCD", the first seek finds it and the second returns 0.
        const bool hasPrefix = Trimmed(walk[begins].Text).compare(0, prefix.size(), prefix) == 0;
        EXPECT_EQ(tag.Seek(search), hasPrefix ? walk[begins].Record : 0) << prefix;
        table->ExactMatch = true;
        const bool equal = Trimmed(walk[begins].Text) == prefix;
        EXPECT_EQ(tag.Seek(search), equal ? walk[begins].Record : 0) << prefix;
        EXPECT_EQ(tag.CurrentKey.Reference, walk[begins].Record) << "stays on the next key";
        EXPECT_FALSE(tag.AtEof);
        ++checked;
        // A soft miss: just after the key, the tag stands on the next greater one. (A
        // search key longer than the key length is cut to it.)
        if (key.size() >= static_cast<size_t>(tag.KeyLength)) continue;
        // Appending a 0x01 byte gives a search key greater than key but below any longer stored
        // key that continues key with a printable character, so no stored key equals it.
        search.SetString(key + "\x01");
        const size_t after =
            FirstNotBefore(walk, [&](const auto& l) { return Trimmed(l.Text) <= key + "\x01"; });
        EXPECT_EQ(tag.Seek(search), 0);
        // After a miss, the tag stands on the next greater key, or at the end with AtEof set when
        // no key is left.
        if (after < walk.size()) {
            EXPECT_EQ(tag.CurrentKey.Reference, walk[after].Record);
            EXPECT_FALSE(tag.AtEof);
        } else {
            EXPECT_TRUE(tag.AtEof);
        }
    }
    // Guards against the loop skipping every key, which would let the test pass without checking
    // anything.
    EXPECT_GT(checked, 5u);

    TVobjIndexKeyData beyond;
    // Three 0xFF bytes sort after every stored key, so this seek lands past the end.
    beyond.SetString("\xFF\xFF\xFF");
    beyond.Reference = -1;
    EXPECT_EQ(tag.Seek(beyond), 0);
    EXPECT_TRUE(tag.AtEof);
    EXPECT_EQ(tag.Move(MoveBottom), walk.back().Record);
    // From the end of a seek past every key, the previous key is the last one.
    EXPECT_EQ(tag.Seek(beyond), 0);
    EXPECT_EQ(tag.Move(MovePrior), walk.back().Record);
}

TEST_P(CdxFixtureTest, NumberSeeksFindValuesAndSoftMisses) {
    const auto walk = test::ReadWalk(GetParam().Folder, "AMOUNT");
    TVobjIndexTag& tag = Tag("AMOUNT");
    table->ExactMatch = false;
    // Every fifth AMOUNT value is used; seeks stay non-exact for the whole test.
    for (size_t i = 0; i < walk.size(); i += 5) {
        const double value = walk[i].Number;
        const size_t first = FirstNotBefore(walk, [&](const auto& l) { return l.Number < value; });
        TVobjIndexKeyData search;
        search.SetNumber(value);
        search.Reference = -1;
        EXPECT_EQ(tag.Seek(search), walk[first].Record) << value;
        // Slightly above: no match, the tag stands on the next greater value.
        const double above = value + 0.001;
        const size_t next = FirstNotBefore(walk, [&](const auto& l) { return l.Number < above; });
        search.SetNumber(above);
        EXPECT_EQ(tag.Seek(search), 0) << above;
        if (next < walk.size())
            EXPECT_EQ(tag.CurrentKey.Reference, walk[next].Record) << above;
        else
            EXPECT_TRUE(tag.AtEof);
    }
}

TEST_P(CdxFixtureTest, DateSeeksFindDaysAndTheBlankDate) {
    const auto walk = test::ReadWalk(GetParam().Folder, "BORN");
    TVobjIndexTag& tag = Tag("BORN");
    // A blank stored date counts as day 0; any other date goes through ParseDate to its day
    // number.
    const auto day = [](const std::string& stored) {
        return Trimmed(stored).empty() ? 0 : EngineDates.ParseDate(stored);
    };
    // Every ninth BORN date is searched, both on its own day and on the next day.
    for (size_t i = 0; i < walk.size(); i += 9) {
        const int32_t jdn = day(walk[i].Text);
        const size_t first = FirstNotBefore(walk, [&](const auto& l) { return day(l.Text) < jdn; });
        TVobjIndexKeyData search;
        search.SetDate(jdn);
        search.Reference = -1;
        EXPECT_EQ(tag.Seek(search), walk[first].Record) << walk[i].Text;
        search.SetDate(jdn + 1);
        // next is the first line with a day after jdn. The seek for jdn + 1 finds that line's
        // record only when its day is exactly jdn + 1, and returns 0 when the next stored day is
        // later or no line is left.
        const size_t next = FirstNotBefore(walk, [&](const auto& l) { return day(l.Text) <= jdn; });
        const int32_t found = tag.Seek(search);
        if (next < walk.size() && day(walk[next].Text) == jdn + 1)
            EXPECT_EQ(found, walk[next].Record);
        else
            EXPECT_EQ(found, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, CdxFixtureTest, ::testing::ValuesIn(Fixtures),
                         [](const auto& info) {
                             // Test parameter names may hold only letters, digits and underscores,
                             // so "cdx-fpt" becomes "cdx_fpt".
                             std::string name = info.param.Folder;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

TEST(CdxFixtureLayout, TheFixturesDecodeAsTheFormatDescribes) {
    for (const Fixture& f : Fixtures) {
        // The fixture files are decoded where they lie in the test data, not from a copy, each
        // with its own record count. Each must decode without problems and hold six tags.
        const test::RawCdx raw =
            test::DecodeCdx(test::DataFile(std::string(f.Folder) + "/test_cdx.cdx"),
                            static_cast<uint32_t>(f.Records), {"AMOUNT", "BORN"});
        EXPECT_TRUE(raw.Problems.empty())
            << f.Folder << ": " << ::testing::PrintToString(raw.Problems);
        EXPECT_EQ(raw.Tags.size(), 6u);
    }
}

} // namespace
} // namespace tarnis
