// The production MDX of a dBase IV table written by another dBase IV program: its nine
// tags, the order of each forwards and backwards, the soft seeks that program's
// readers agree on, and a rebuild that writes the same entries as that program.
#include "cdx_test_support.h"
#include "mdx_test_support.h"

#include "engine/base/dates.h"
#include "engine/index/mdx/mdx_file.h"
#include "engine/index/mdx/mdx_keys.h"
#include "engine/index/tree_checker.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

namespace tarnis {
namespace {

// Fixture folder, also the prefix of the expected-walk and expected-seek files read below.
constexpr const char* Folder = "mdx-dbt4";
// Listed in tag table order, since the first test checks TagByIndex(i) against TagNames[i].
const char* const TagNames[] = {"NAME",    "UNAME", "AMOUNT",  "BORN", "CITYACT",
                                "QTYDESC", "QTYU",  "AMTDESC", "NAMEU"};

// The "# order" line of an expected walk.
struct OrderLine {
    // An empty Key or For means the order line gave no expression. KeyCount is the number of
    // entries the walk file should list.
    std::string Key, For;
    char Type = 'C';
    bool Unique = false, Descending = false;
    int32_t KeyCount = 0;
};

// Reads only the first line of the tag's expected-walk file. field returns the text between "
// name=" and the next " until=", so the fields must appear in the order key, for, type, unique,
// descend, keycount. For "key", the start is the match position plus 5, the length of " key=".
// Unique and Descending are true only when their field reads ".T.".
OrderLine ReadOrder(const std::string& tag) {
    std::ifstream in(test::DataFile(std::string(Folder) + "/expected-walk-" + tag + ".txt"));
    std::string line;
    std::getline(in, line);
    auto field = [&](const std::string& name, const std::string& until) {
        const size_t from = line.find(" " + name + "=") + name.size() + 2;
        return line.substr(from, line.find(" " + until + "=", from) - from);
    };
    OrderLine order;
    order.Key = field("key", "for");
    order.For = field("for", "type");
    order.Type = field("type", "unique")[0];
    order.Unique = field("unique", "descend") == ".T.";
    order.Descending = field("descend", "keycount") == ".T.";
    order.KeyCount = std::stoi(line.substr(line.find("keycount=") + 9));
    return order;
}

// The memo and index files are copied first; the table path is returned for opening the table.
std::string CopyFixture(const test::TempDir& dir) {
    test::CopyDataFile(std::string(Folder) + "/TEST_MDX.DBT", dir.Path());
    test::CopyDataFile(std::string(Folder) + "/TEST_MDX.MDX", dir.Path());
    return test::CopyDataFile(std::string(Folder) + "/TEST_MDX.DBF", dir.Path());
}

class MdxFixtureTest : public ::testing::Test {
protected:
    test::TempDir dir;
    // table is declared before mdx, so mdx, which is given a pointer to the table, is destroyed
    // first.
    std::unique_ptr<TVO_dBaseFld> table;
    std::unique_ptr<TVobjMDXFile> mdx;

    void SetUp() override {
        table = std::make_unique<TVO_dBaseFld>(CopyFixture(dir), false, true);
        // Uses the same constructor arguments as the damage test's Use. Every test on this fixture
        // needs a valid file.
        mdx = std::make_unique<TVobjMDXFile>(table.get(), dir.File("TEST_MDX.MDX"), false, true,
                                             false, false);
        ASSERT_TRUE(mdx->Valid);
    }

    // Throws instead of returning null, so a missing tag fails only the test that asked for it.
    TVobjIndexTag& Tag(const std::string& name) {
        TVobjIndexTag* tag = mdx->TagByName(name);
        if (tag == nullptr) throw std::runtime_error("no tag " + name);
        return *tag;
    }

    // Positions the table on each walked record to read its deleted flag. With withDeleted false,
    // deleted records are left out while the rest keep their order.
    std::vector<int32_t> Walk(TVobjIndexTag& tag, bool forward, bool withDeleted) {
        std::vector<int32_t> records;
        for (const int32_t r : test::WalkRecords(tag, forward)) {
            table->GoToRecord(r);
            if (withDeleted || !table->IsDeleted()) records.push_back(r);
        }
        return records;
    }
};

TEST_F(MdxFixtureTest, EveryTagIsReadWithItsExpressionsAndOptions) {
    ASSERT_EQ(mdx->TagCount(), 9);
    for (int32_t i = 0; i < 9; ++i) {
        SCOPED_TRACE(TagNames[i]);
        const OrderLine order = ReadOrder(TagNames[i]);
        const TVobjIndexTag& tag = *mdx->TagByIndex(i);
        EXPECT_EQ(tag.TagName, TagNames[i]);
        // A tag without a key or FOR expression compares as the empty string, matching an empty
        // field in the order line.
        EXPECT_EQ(tag.KeyExpression.value_or(""), order.Key);
        EXPECT_EQ(tag.HasFor, !order.For.empty());
        EXPECT_EQ(tag.ForExpression.value_or(""), order.For);
        EXPECT_EQ(tag.KeyType, order.Type);
        EXPECT_EQ(tag.Unique, order.Unique);
        EXPECT_EQ(tag.Ascending, !order.Descending);
        EXPECT_TRUE(tag.ExpressionError.empty()) << tag.ExpressionError;
    }
}

class MdxFixtureWalk : public MdxFixtureTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(MdxFixtureWalk, WalksForwardAndBackwardAsTheWriterDoes) {
    const auto walk = test::ReadWalk(Folder, GetParam());
    // The walk file must list as many lines as its own keycount, so a truncated file fails here
    // rather than in the order comparisons.
    ASSERT_EQ(static_cast<int32_t>(walk.size()), ReadOrder(GetParam()).KeyCount);
    TVobjIndexTag& tag = Tag(GetParam());
    for (const bool withDeleted : {true, false}) {
        std::vector<int32_t> expected;
        for (const auto& line : walk)
            if (withDeleted || !line.Deleted) expected.push_back(line.Record);
        EXPECT_EQ(Walk(tag, true, withDeleted), expected) << "forwards";
        // The backward walk must give exactly the forward list reversed, with deleted records
        // filtered the same way.
        std::reverse(expected.begin(), expected.end());
        EXPECT_EQ(Walk(tag, false, withDeleted), expected) << "backwards";
    }
    const TVobjIndexCheck check(tag, true);
    EXPECT_TRUE(check.Ok()) << check.Report();
    EXPECT_EQ(check.KeyCount, static_cast<int32_t>(walk.size()));
    // At least two levels means the tag has a branch above its leaves, so the walks crossed node
    // boundaries.
    EXPECT_GE(check.Levels, 2);
}

TEST_P(MdxFixtureWalk, TheKeysOfTheWalkAreTheTagsKeys) {
    // Each record's key as the engine computes it lies in the walk's order: the
    // engine's UPPER, STR, DTOS and FOR agree with the writer's.
    const auto walk = test::ReadWalk(Folder, GetParam());
    TVobjIndexTag& tag = Tag(GetParam());
    TVobjIndexKeyData previous;
    bool first = true;
    for (const auto& line : walk) {
        TVobjIndexKeyData key(256);
        table->GoToRecord(line.Record);
        // The table is positioned on the record before BuildKey; a false return means no key was
        // built for it.
        ASSERT_TRUE(tag.BuildKey(key, line.Record));
        if (line.Type == 'C') {
            // Character keys are compared against the walk text with its trailing blanks removed.
            EXPECT_EQ(key.AsString(), std::string(TrimRight(line.Text))) << line.Record;
        } else if (line.Type == 'N') {
            uint8_t stored[MdxNumberKeyLength];
            // The engine's comparable form is turned back into the stored form so that
            // MDXNumberValue can read the number. Date keys are checked only by the order test
            // below.
            MDXStoredFromComparable(key.Data.get(), stored);
            EXPECT_DOUBLE_EQ(MDXNumberValue(stored), line.Number) << line.Record;
        }
        if (!first) {
            // CompareKeys is the tag's own comparison, so for descending tags too, each key must
            // not sort after the one that follows it in the walk.
            EXPECT_LE(tag.CompareKeys(previous, key, -1), 0) << "record " << line.Record;
        }
        first = false;
        // AssignKey copies the key, so previous keeps it after key is rebuilt for the next line.
        previous.AssignKey(key);
    }
}

// The parameter's tag name becomes the test name suffix, so a failure names its tag.
INSTANTIATE_TEST_SUITE_P(Tags, MdxFixtureWalk, ::testing::ValuesIn(TagNames),
                         [](const auto& info) { return std::string(info.param); });

// ---- seeks ----

struct SeekCase {
    std::string Search; // the seek line's key part
    bool Found = false;
    int32_t Record = 0;
    bool Eof = false;
    std::vector<int32_t> Next; // the records that follow; 0 = the end ("next eof")
};

// Each "seek " line starts a case, and each following "next " line adds to the last case; a "next"
// line before any seek is ignored. The key part runs from index 5 up to " found=", and found + 7
// skips the seven characters of " found=".
std::vector<SeekCase> ReadSeeks(const std::string& tag) {
    std::ifstream in(test::DataFile(std::string(Folder) + "/expected-seek-" + tag + ".txt"));
    std::vector<SeekCase> seeks;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("seek ", 0) == 0) {
            SeekCase seek;
            const size_t found = line.find(" found=");
            seek.Search = line.substr(5, found - 5);
            seek.Found = line.compare(found + 7, 3, ".T.") == 0;
            seek.Record = std::stoi(line.substr(line.find("recno=") + 6));
            seek.Eof = line.compare(line.find("eof=") + 4, 3, ".T.") == 0;
            seeks.push_back(seek);
        } else if (line.rfind("next ", 0) == 0 && !seeks.empty()) {
            seeks.back().Next.push_back(line == "next eof" ? 0 : std::stoi(line.substr(5)));
        }
    }
    return seeks;
}

// The search value of a seek line's key part: C"text", N number or D "yyyymmdd".
TVobjIndexKeyData SearchKey(const std::string& text) {
    TVobjIndexKeyData key(256);
    if (text[0] == 'C') {
        key.SetString(test::Unescape(text.substr(2, text.size() - 3)));
    } else if (text[0] == 'N') {
        key.SetNumber(std::stod(text.substr(2)));
    } else {
        int32_t day = 0;
        EXPECT_TRUE(EngineDates.TryParseStored(text.substr(3, 8), day)) << text;
        key.SetDate(day);
    }
    key.Reference = -1;
    return key;
}

class MdxFixtureSeek : public MdxFixtureTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(MdxFixtureSeek, SoftSeeksGiveTheWritersAnswers) {
    const std::string name = GetParam();
    const auto seeks = ReadSeeks(name);
    ASSERT_GE(seeks.size(), 5u);
    TVobjIndexTag& tag = Tag(name);
    // ExactMatch false asks for soft seeks, the kind the expected answers record.
    table->ExactMatch = false;
    for (const SeekCase& seek : seeks) {
        SCOPED_TRACE(seek.Search);
        const int32_t found = tag.Seek(SearchKey(seek.Search));
        EXPECT_EQ(found != 0, seek.Found);
        EXPECT_EQ(tag.AtEof, seek.Eof);
        // At end of file the expected line gives no record to compare, so the record check and the
        // following moves are skipped.
        if (seek.Eof) continue;
        EXPECT_EQ(tag.CurrentKey.Reference, seek.Record);
        // Each Move must return the listed record; a listed 0 expects Move to report the end.
        for (const int32_t next : seek.Next)
            EXPECT_EQ(tag.Move(MoveNext), next);
    }
}

INSTANTIATE_TEST_SUITE_P(Tags, MdxFixtureSeek,
                         ::testing::Values("NAME", "AMOUNT", "BORN", "QTYDESC"),
                         [](const auto& info) { return std::string(info.param); });

TEST_F(MdxFixtureTest, ABlankDateSeeksToTheBlankDatesAfterEveryRealDate) {
    TVobjIndexTag& tag = Tag("BORN");
    const auto walk = test::ReadWalk(Folder, "BORN");
    TVobjIndexKeyData blank(256);
    // Day 0 builds the blank date key.
    blank.SetDate(0);
    blank.Reference = -1;
    // The first blank date of the walk (the ten blank dates end it).
    const auto first =
        std::find_if(walk.begin(), walk.end(), [](const auto& l) { return l.Text == "        "; });
    // The blank dates, written as eight spaces in the walk, must be exactly the last ten lines.
    ASSERT_EQ(walk.end() - first, 10);
    // Seek must land on the first blank-date entry, which follows every real date.
    EXPECT_EQ(tag.Seek(blank), first->Record);
}

// ---- writing what the writer wrote ----

TEST(MdxFixtureRebuild, ARebuildWritesTheWritersEntriesByteForByte) {
    // Opens the table and index with different flags from the fixture, rebuilds every tag, and
    // compares the decoded tags with those decoded before the rebuild.
    test::TempDir dir;
    const std::string path = CopyFixture(dir);
    const test::RawMdx before = test::DecodeMdx(dir.File("TEST_MDX.MDX"));
    // Problems.front() is streamed only when the assertion fails, that is, when Problems is
    // non-empty.
    ASSERT_TRUE(before.Problems.empty()) << before.Problems.front();
    ASSERT_EQ(before.Tags.size(), 9u);
    {
        TVO_dBaseFld table(path, true, false);
        TVobjMDXFile mdx(&table, dir.File("TEST_MDX.MDX"), true, false, false, false);
        ASSERT_TRUE(mdx.Valid);
        mdx.RebuildAll();
    }
    const test::RawMdx after = test::DecodeMdx(dir.File("TEST_MDX.MDX"));
    EXPECT_TRUE(after.Problems.empty()) << after.Problems.front();
    ASSERT_EQ(after.Tags.size(), before.Tags.size());
    for (size_t i = 0; i < before.Tags.size(); ++i) {
        const auto& was = before.Tags[i];
        const auto& now = after.Tags[i];
        SCOPED_TRACE(was.Name);
        EXPECT_EQ(now.Name, was.Name);
        EXPECT_EQ(now.Options, was.Options);
        EXPECT_EQ(now.UniqueFlag, was.UniqueFlag);
        EXPECT_EQ(now.KeyType, was.KeyType);
        EXPECT_EQ(now.KeyLength, was.KeyLength);
        EXPECT_EQ(now.KeysPerNode, was.KeysPerNode);
        EXPECT_EQ(now.EntrySize, was.EntrySize);
        EXPECT_EQ(now.KeyExpression, was.KeyExpression);
        EXPECT_EQ(now.ForExpression, was.ForExpression);
        // The tag table tree links must also match, so each tag keeps its place in the name tree.
        EXPECT_EQ(std::tie(now.Left, now.Right, now.Parent),
                  std::tie(was.Left, was.Right, was.Parent));
        // Entry counts must match before the entries are compared one by one; each entry's record
        // and key bytes must both match.
        ASSERT_EQ(now.Entries.size(), was.Entries.size());
        for (size_t k = 0; k < was.Entries.size(); ++k) {
            EXPECT_EQ(now.Entries[k].Record, was.Entries[k].Record) << "entry " << k;
            EXPECT_EQ(now.Entries[k].Key, was.Entries[k].Key) << "entry " << k;
        }
    }
}

} // namespace
} // namespace tarnis
