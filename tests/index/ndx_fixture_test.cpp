// The NDX files of the interoperability fixtures, written by three other programs:
// every file opens through the table handler, walks in the writer's order (forwards,
// backwards, with and without deleted records) with the writer's keys, gives the
// fixtures' soft-seek answers, and has a tree the checker finds clean.
#include "cdx_test_support.h"
#include "ndx_test_support.h"

#include "engine/base/dates.h"
#include "engine/handler/table_handler.h"
#include "engine/index/ndx/ndx_file.h"
#include "engine/index/tree_checker.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

#include <gtest/gtest.h>

#include <fstream>

namespace tarnis {
namespace {

// One row per fixture file. Key is the expression text the header must report, and Unique is the
// flag it must carry. Folder and Table name where the NDX file and its table are found under the
// test data.
struct NdxFixture {
    const char* Folder;
    const char* Table;
    const char* Name; // file name without extension = tag name
    char Type;        // the key type the tag reads with
    const char* Key;
    bool Unique;
};

// The eleven files of ndx-big (writers B, C and E) and the small files of writer B
// over a dBase III and a dBase IV table.
constexpr NdxFixture Fixtures[] = {
    {"ndx-big", "TEST_NDX.DBF", "NAME", 'C', "NAME", false},
    {"ndx-big", "TEST_NDX.DBF", "AMOUNT", 'N', "AMOUNT", false},
    {"ndx-big", "TEST_NDX.DBF", "BORNCHR", 'C', "BORN", false},
    {"ndx-big", "TEST_NDX.DBF", "BORN", 'D', "BORN", false},
    {"ndx-big", "TEST_NDX.DBF", "CITYBORN", 'C', "CITY+DTOS(BORN)", false},
    {"ndx-big", "TEST_NDX.DBF", "UNAME", 'C', "UPPER(NAME)", false},
    {"ndx-big", "TEST_NDX.DBF", "QTYNAME", 'C', "STR(QTY,5)+NAME", false},
    {"ndx-big", "TEST_NDX.DBF", "QTYU", 'N', "QTY", true},
    {"ndx-big", "TEST_NDX.DBF", "NAMEU", 'C', "NAME", true},
    {"ndx-big", "TEST_NDX.DBF", "ENAME", 'C', "NAME", false},
    {"ndx-big", "TEST_NDX.DBF", "EAMOUNT", 'N', "AMOUNT", false},
    {"ndx-dbt3", "XB.DBF", "XBAMT", 'N', "AMOUNT", false},
    {"ndx-dbt3", "XB.DBF", "XBNAME", 'C', "NAME", false},
    {"ndx-dbt4", "XB.DBF", "XBAMT", 'N', "AMOUNT", false},
    {"ndx-dbt4", "XB.DBF", "XBNAME", 'C', "NAME", false},
};

// gtest calls this to print a parameter in failure messages, for example "ndx-big/NAME.NDX"
// instead of raw struct bytes.
void PrintTo(const NdxFixture& f, std::ostream* os) {
    *os << f.Folder << "/" << f.Name << ".NDX";
}

// One expected key in walk order. Number: the double of 'N' and 'D' keys (a blank
// date: any value beyond the calendar); Text: 'C' keys without trailing blanks.
struct Expected {
    // Record and Deleted come from every expected line; HasKey is false for the small folders,
    // whose lines carry no key, and then ExpectKey checks nothing.
    int32_t Record = 0;
    bool Deleted = false;
    bool HasKey = false;
    std::string Text;
    double Number = 0;
};

// Drops every trailing byte up to and including the space, so NUL and control bytes go as well as
// blanks; "Anna  " becomes "Anna", and an all-blank text becomes empty.
std::string TrimmedRight(std::string s) {
    while (!s.empty() && static_cast<uint8_t>(s.back()) <= ' ')
        s.pop_back();
    return s;
}

// ndx-big: expected-walk-TAG.txt; the small folders: expected-order-TAG.NDX.txt, whose
// lines are "recno <tab> [*] <tab> fields" (records only).
std::vector<Expected> ExpectedWalk(const NdxFixture& f) {
    std::vector<Expected> out;
    if (std::string(f.Folder) == "ndx-big") {
        for (const test::WalkLine& line : test::ReadWalk(f.Folder, f.Name)) {
            Expected e{line.Record, line.Deleted, true, TrimmedRight(line.Text), line.Number};
            // Date keys are compared as the engine's parsed date number; a blank date text becomes
            // -1, a marker ExpectKey turns into a "beyond the calendar" check, since no parsed
            // date is negative there.
            if (line.Type == 'D')
                e.Number = TrimmedRight(line.Text).empty()
                               ? -1
                               : static_cast<double>(EngineDates.ParseDate(line.Text));
            out.push_back(e);
        }
        return out;
    }
    // The small folders list records only, so each entry keeps HasKey false and only order and
    // deletion are checked.
    std::ifstream in(
        test::DataFile(std::string(f.Folder) + "/expected-order-" + f.Name + ".NDX.txt"));
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        // The record number is the text before the first tab; the byte right after that tab is '*'
        // for a deleted record and anything else for a live one.
        const size_t tab = line.find('\t');
        out.push_back({std::stoi(line.substr(0, tab)), line[tab + 1] == '*', false, "", 0});
    }
    return out;
}

class NdxFixtureTest : public ::testing::TestWithParam<NdxFixture> {
protected:
    test::TempDir dir;
    std::unique_ptr<TVO_dBHandler> table;
    TVobjNDXTag* tag = nullptr;

    void SetUp() override {
        // Each test works on a copy in its own temporary folder, so files opened for update never
        // change the checked-in fixtures.
        test::CopyFixtureFolder(GetParam().Folder, dir.Path());
        table = std::make_unique<TVO_dBHandler>(dir.File(GetParam().Table), false, false);
        // A name without extension is an NDX file (the handler's default extension);
        // the small folders also hold NTX files of the same names.
        const bool big = std::string(GetParam().Folder) == "ndx-big";
        ASSERT_EQ(table->OpenIndex(std::string(GetParam().Name) + (big ? ".ndx" : "")), 0);
        // SelectTag must answer 1 here; the tag takes the file's name, so the parameter's Name
        // selects it.
        ASSERT_EQ(table->SelectTag(GetParam().Name, false), 1);
        // The cast is null when the master tag belongs to another index format, which the next
        // assertion turns into a failure.
        tag = dynamic_cast<TVobjNDXTag*>(table->MasterTag);
        ASSERT_NE(tag, nullptr);
    }

    void ExpectKey(const Expected& e, const TVobjIndexKeyData& key) {
        if (!e.HasKey) return;
        // The expected text was trimmed, so the key's text view must also carry no trailing blanks
        // to compare equal.
        if (GetParam().Type == 'C') {
            EXPECT_EQ(key.Kind, vkText);
            EXPECT_EQ(std::string(key.TextView()), e.Text) << "record " << e.Record;
        } else if (GetParam().Type == 'D' && e.Number < 0) {
            // A blank date only has to lie past the bound, so writers that store different blank
            // values all pass.
            EXPECT_GT(key.AsNumber(), 5373484.0) << "blank date of record " << e.Record;
        } else {
            // Numbers and dates are compared as exact doubles, which holds because both sides come
            // from the same stored value or parse.
            EXPECT_EQ(key.AsNumber(), e.Number) << "record " << e.Record;
        }
    }
};

TEST_P(NdxFixtureTest, HeaderGivesTheTagItsKeyTypeAndOptions) {
    EXPECT_EQ(tag->TagName, GetParam().Name);
    EXPECT_EQ(tag->IndexKind, "NDX");
    EXPECT_EQ(tag->KeyExpressionText(), GetParam().Key);
    EXPECT_EQ(tag->KeyType, GetParam().Type);
    EXPECT_EQ(tag->Unique, GetParam().Unique);
    EXPECT_FALSE(tag->HasFor);
    // The independent decoder reads the same tree.
    const test::RawNdx raw =
        test::DecodeNdx(dir.File(std::string(GetParam().Name) + ".NDX"), test::NdxLayout::Reader);
    // gtest builds the streamed message only on failure, so front() is read only when Problems
    // holds at least one entry.
    EXPECT_TRUE(raw.Problems.empty()) << raw.Problems.front();
    EXPECT_EQ(tag->EntrySize, raw.EntrySize);
    EXPECT_EQ(tag->MaxBranchKeys, raw.MaxKeys);
    std::vector<int32_t> decoded, expected;
    for (const test::RawNdxKey& key : raw.Keys)
        decoded.push_back(static_cast<int32_t>(key.Record));
    // The expected list holds deleted records too, so the decoded leaves must list every record in
    // the writer's order.
    for (const Expected& e : ExpectedWalk(GetParam()))
        expected.push_back(e.Record);
    EXPECT_EQ(decoded, expected);
}

TEST_P(NdxFixtureTest, WalksInTheWritersOrderWithItsKeys) {
    const std::vector<Expected> expected = ExpectedWalk(GetParam());
    ASSERT_FALSE(expected.empty());
    // The same file is walked twice: once showing deleted records and once skipping them, with the
    // wanted list filtered to match.
    for (const bool withDeleted : {true, false}) {
        table->UseDeleted = withDeleted;
        std::vector<const Expected*> wanted;
        for (const Expected& e : expected)
            if (withDeleted || !e.Deleted) wanted.push_back(&e);
        // Forwards, with the keys.
        size_t i = 0;
        // The bound on i stops a walk that never reaches eof; the assertion inside reports the
        // first record beyond the expected count.
        for (table->GoToRecord(MoveTop); !table->AtEof && i <= wanted.size();
             table->GoToRecord(MoveNext), ++i) {
            ASSERT_LT(i, wanted.size()) << "more records than expected";
            ASSERT_EQ(table->RecNo, wanted[i]->Record) << "position " << i;
            ExpectKey(*wanted[i], tag->CurrentKey);
        }
        EXPECT_EQ(i, wanted.size()) << (withDeleted ? "with" : "without") << " deleted records";
        // Backwards.
        std::vector<int32_t> backwards;
        // The size bound plays the same part for the backward walk, which must give exactly the
        // forward list reversed.
        for (table->GoToRecord(MoveBottom); !table->AtBof && backwards.size() <= wanted.size();
             table->GoToRecord(MovePrior))
            backwards.push_back(table->RecNo);
        std::vector<int32_t> reversed;
        for (auto it = wanted.rbegin(); it != wanted.rend(); ++it)
            reversed.push_back((*it)->Record);
        EXPECT_EQ(backwards, reversed);
    }
}

TEST_P(NdxFixtureTest, TreeCheckerFindsTheFileClean) {
    const TVobjIndexCheck check(*tag, true);
    EXPECT_TRUE(check.Ok()) << check.Report();
    // The checker's key count must match every expected line, deleted records included, since the
    // index keeps their keys.
    EXPECT_EQ(check.KeyCount, static_cast<int32_t>(ExpectedWalk(GetParam()).size()));
}

INSTANTIATE_TEST_SUITE_P(Files, NdxFixtureTest, ::testing::ValuesIn(Fixtures),
                         [](const auto& info) {
                             // Names such as BigNAME or Dbt3XBNAME; the folder prefix keeps the
                             // dBase III and dBase IV files of the same name apart.
                             return std::string(info.param.Folder == std::string("ndx-big") ? "Big"
                                                : info.param.Folder == std::string("ndx-dbt3")
                                                    ? "Dbt3"
                                                    : "Dbt4") +
                                    info.param.Name;
                         });

// ---------------------------------------------------------------------------
// expected-seek-TAG.txt: soft seeks (ExactMatch off) and the two keys after each.
// ---------------------------------------------------------------------------

struct SeekCase {
    // The raw line of the seek file, shown by SCOPED_TRACE when a check of this case fails.
    std::string Line;
    TVobjIndexKeyData Key;
    bool Found = false;
    int32_t Record = 0;
    bool Eof = false;
    // Records expected after each further MoveNext, in order.
    std::vector<int32_t> Next; // 0 = eof
};

// Turns "\x" plus two hex digits into the one byte of that value and copies everything else; a
// backslash with fewer than three characters after it is copied unchanged.
std::string Unescape(const std::string& quoted) {
    std::string text;
    for (size_t i = 0; i < quoted.size(); ++i) {
        if (quoted[i] == '\\' && i + 3 < quoted.size() && quoted[i + 1] == 'x') {
            text += static_cast<char>(std::stoi(quoted.substr(i + 2, 2), nullptr, 16));
            // Together with the loop's increment this skips all four characters of the escape.
            i += 3;
        } else {
            text += quoted[i];
        }
    }
    return text;
}

// stoi stops at the first non-digit, so in "recno=17 eof=.F." the field recno reads 17.
int32_t Field(const std::string& line, const std::string& name) {
    const size_t at = line.find(name + "=");
    return std::stoi(line.substr(at + name.size() + 1));
}

std::vector<SeekCase> ReadSeeks(const std::string& tag) {
    std::ifstream in(test::DataFile("ndx-big/expected-seek-" + tag + ".txt"));
    std::vector<SeekCase> cases;
    for (std::string line; std::getline(in, line);) {
        // A "seek" line opens a case; the "next" lines after it fill that case's Next list, and
        // "next" lines before any seek are ignored.
        if (line.rfind("seek ", 0) == 0) {
            SeekCase c;
            c.Line = line;
            const std::string rest = line.substr(5);
            const size_t found = rest.find(" found=");
            const std::string key = rest.substr(0, found);
            // The key's first letter gives its type. C"text" loses the letter and both quotes
            // before unescaping; N is followed by one separator and the number; for a date the
            // eight characters after a three-character prefix are parsed.
            if (key[0] == 'C') {
                c.Key.SetString(Unescape(key.substr(2, key.size() - 3)));
            } else if (key[0] == 'N') {
                c.Key.SetNumber(std::stod(key.substr(2)));
            } else {
                c.Key.SetDate(EngineDates.ParseDate(key.substr(3, 8)));
            }
            c.Key.Reference = -1;
            c.Found = rest.find("found=.T.") != std::string::npos;
            c.Eof = rest.find("eof=.T.") != std::string::npos;
            c.Record = Field(rest, "recno");
            cases.push_back(std::move(c));
        } else if (line.rfind("next ", 0) == 0 && !cases.empty()) {
            cases.back().Next.push_back(line == "next eof" ? 0 : std::stoi(line.substr(5)));
        }
    }
    return cases;
}

class NdxSeekTest : public ::testing::TestWithParam<const char*> {};

TEST_P(NdxSeekTest, SoftSeeksLandWhereTheWritersSeeksLand) {
    test::TempDir dir;
    test::CopyFixtureFolder("ndx-big", dir.Path());
    // The table and the NDX file are opened directly, without the handler, so the seeks run on the
    // tag itself.
    TVO_dBaseFld table(dir.File("TEST_NDX.DBF"), false, false);
    // With ExactMatch off a seek for a missing key lands on the next greater key instead of
    // failing.
    table.ExactMatch = false;
    TVobjNDXFile file(&table, dir.File(std::string(GetParam()) + ".NDX"), false, false, false,
                      false);
    ASSERT_TRUE(file.Valid);
    TVobjIndexTag& tag = *file.Tags.front();
    const std::vector<SeekCase> cases = ReadSeeks(GetParam());
    // Requiring five cases makes a missing or empty seek file fail instead of passing with no
    // checks.
    ASSERT_GE(cases.size(), 5u);
    for (const SeekCase& c : cases) {
        SCOPED_TRACE(c.Line);
        // A nonzero result means the seek found an equal key, which the case's found flag must
        // match.
        const int32_t found = tag.Seek(c.Key);
        // The empty search text stands before every key: the seek lands on the first
        // one without calling it equal.
        if (!c.Key.IsEmpty()) {
            EXPECT_EQ(found != 0, c.Found);
        }
        // A seek past every key only checks eof; the case's record and next list are not checked
        // then.
        if (c.Eof) {
            EXPECT_TRUE(tag.AtEof);
            continue;
        }
        EXPECT_EQ(tag.CurrentKey.Reference, c.Record);
        for (const int32_t next : c.Next)
            EXPECT_EQ(tag.Move(MoveNext), next);
    }
}

INSTANTIATE_TEST_SUITE_P(Tags, NdxSeekTest,
                         ::testing::Values("NAME", "ENAME", "AMOUNT", "BORN", "CITYBORN"));

} // namespace
} // namespace tarnis
