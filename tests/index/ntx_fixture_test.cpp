// The NTX files of the interoperability fixtures, written by other xBase programs:
// their headers, the order of every file forwards and backwards (the descending one
// in its own order), with and without deleted records, seeks on character, number and
// date keys, and the small files of ndx-dbt3 and ndx-dbt4 with their permuted item
// offsets.
#include "cdx_test_support.h"

#include "engine/base/dates.h"
#include "engine/index/ntx/ntx_file.h"
#include "engine/index/tree_checker.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>

namespace tarnis {
namespace {

struct NtxFile {
    const char* Tag;  // the fixture's tag name (its expected walk)
    const char* File; // the NTX file
    const char* Key;
    const char* For;
    char Type;
    int16_t KeyLength;
    bool Descending;
};

constexpr NtxFile Files[] = {
    {"AMOUNT", "test_ntx_amount.ntx", "AMOUNT", "", 'N', 12, false},
    {"BORN", "test_ntx_born.ntx", "BORN", "", 'D', 8, false},
    {"CITYACT", "test_ntx_cityact.ntx", "CITY+DTOS(BORN)", "ACTIVE", 'C', 23, false},
    {"NAME", "test_ntx_name.ntx", "NAME", "", 'C', 20, false},
    {"QTYDESC", "test_ntx_qtydesc.ntx", "STR(QTY,5)+NAME", "!DELETED()", 'C', 25, true},
    {"UNAME", "test_ntx_uname.ntx", "UPPER(NAME)", "", 'C', 20, false},
};

class NtxFixtureTest : public ::testing::Test {
protected:
    test::TempDir dir;
    std::unique_ptr<TVO_dBaseFld> table;

    void SetUp() override {
        test::CopyDataFile("ntx-dbt/test_ntx.dbt", dir.Path());
        for (const NtxFile& f : Files)
            test::CopyDataFile(std::string("ntx-dbt/") + f.File, dir.Path());
        table = std::make_unique<TVO_dBaseFld>(
            test::CopyDataFile("ntx-dbt/test_ntx.dbf", dir.Path()), false, true);
    }

    std::unique_ptr<TVobjNTXFile> Open(const NtxFile& f) {
        auto file = std::make_unique<TVobjNTXFile>(table.get(), dir.File(f.File), false, true,
                                                   false, false);
        if (!file->Valid || file->TagCount() != 1)
            throw std::runtime_error(std::string("cannot open ") + f.File);
        return file;
    }

    std::vector<int32_t> Walk(TVobjIndexTag& tag, bool forward, bool withDeleted) {
        std::vector<int32_t> records;
        tag.ResetNodes(TResetMode::NoPositioning);
        for (int32_t r = tag.Move(forward ? MoveTop : MoveBottom); r != 0;
             r = tag.Move(forward ? MoveNext : MovePrior)) {
            table->GoToRecord(r);
            if (withDeleted || !table->IsDeleted()) records.push_back(r);
            if (records.size() > 1000) break;
        }
        return records;
    }
};

TEST_F(NtxFixtureTest, HeadersGiveTheTagsExpressionsAndOptions) {
    for (const NtxFile& f : Files) {
        auto file = Open(f);
        const auto& tag = static_cast<const TVobjNTXTag&>(*file->TagByIndex(0));
        EXPECT_EQ(tag.TagName, "TEST_NTX_" + std::string(f.Tag)) << f.File;
        EXPECT_EQ(tag.IndexKind, "NTX");
        EXPECT_EQ(tag.KeyExpression.value_or(""), f.Key);
        EXPECT_EQ(tag.ForExpression.value_or(""), f.For) << f.File;
        EXPECT_EQ(tag.HasFor, *f.For != '\0') << f.File;
        EXPECT_EQ(tag.KeyType, f.Type) << f.File;
        EXPECT_EQ(tag.KeyLength, f.KeyLength) << f.File;
        EXPECT_EQ(tag.Ascending, !f.Descending) << f.File;
        EXPECT_EQ(tag.ReverseCompare, f.Descending) << f.File;
        EXPECT_FALSE(tag.Descending);
        EXPECT_FALSE(tag.Unique);
        EXPECT_EQ(tag.KeyDecimals, f.Type == 'N' ? 2 : 0);
        EXPECT_EQ(tag.MaxBranchKeys, NTXCapacity(f.KeyLength).MaxKeys);
        EXPECT_EQ(file->UpdateCount, 1);
        EXPECT_FALSE(file->RecordOrdered);
        // The engine's own checker, with the table: every record there once under its
        // key (QTYDESC: those not deleted, as when the file was written).
        if (std::string(f.Tag) != "QTYDESC") {
            TVobjIndexCheck check(*file->TagByIndex(0), true);
            EXPECT_TRUE(check.Ok()) << f.File << "\n" << check.Report();
            EXPECT_GE(check.Levels, 2) << f.File;
        }
    }
}

TEST_F(NtxFixtureTest, EveryFileWalksInTheOtherProgramsOrder) {
    for (const NtxFile& f : Files) {
        auto file = Open(f);
        const auto walk = test::ReadWalk("ntx-dbt", f.Tag);
        TVobjIndexTag& tag = *file->TagByIndex(0);
        for (const bool withDeleted : {true, false}) {
            std::vector<int32_t> expected;
            for (const auto& line : walk)
                if (withDeleted || !line.Deleted) expected.push_back(line.Record);
            EXPECT_EQ(Walk(tag, true, withDeleted), expected) << f.Tag << " forward";
            std::reverse(expected.begin(), expected.end());
            EXPECT_EQ(Walk(tag, false, withDeleted), expected) << f.Tag << " backward";
        }
    }
}

std::string Trimmed(std::string text) {
    while (!text.empty() && static_cast<uint8_t>(text.back()) <= ' ')
        text.pop_back();
    return text;
}

// Seeks for every seventh key of a character file: the exact key finds the first
// record of its walk that has it; a key just above finds nothing and stands on the
// next greater key (in the file's own order, descending for QTYDESC).
TEST_F(NtxFixtureTest, CharacterSeeksFindWhatTheWalkHas) {
    for (const char* name : {"NAME", "CITYACT", "QTYDESC"}) {
        const NtxFile& f = *std::find_if(std::begin(Files), std::end(Files), [&](const NtxFile& x) {
            return x.Tag == std::string(name);
        });
        auto file = Open(f);
        TVobjIndexTag& tag = *file->TagByIndex(0);
        const auto walk = test::ReadWalk("ntx-dbt", name);
        int32_t checked = 0;
        for (size_t i = 0; i < walk.size(); i += 7) {
            const std::string key = Trimmed(walk[i].Text);
            if (key.empty()) continue;
            size_t first = 0;
            while (Trimmed(walk[first].Text) != key)
                ++first;
            TVobjIndexKeyData search;
            search.SetString(key);
            search.Reference = -1;
            table->ExactMatch = true;
            EXPECT_EQ(tag.Seek(search), walk[first].Record) << name << " " << key;
            // Just past the key: a key that no record has, after it in byte order;
            // the tag stands on the first key beyond it in the file's own order.
            // (A search key longer than the key length is cut to it.)
            if (key.size() >= static_cast<size_t>(tag.KeyLength)) continue;
            const std::string beyond = key + "!";
            size_t next = 0;
            while (next < walk.size() && (f.Descending ? Trimmed(walk[next].Text) >= beyond
                                                       : Trimmed(walk[next].Text) <= beyond))
                ++next;
            if (std::any_of(walk.begin(), walk.end(),
                            [&](const auto& l) { return Trimmed(l.Text) == beyond; }))
                continue;
            search.SetString(beyond);
            EXPECT_EQ(tag.Seek(search), 0) << name << " " << key;
            if (next < walk.size())
                EXPECT_EQ(tag.CurrentKey.Reference, walk[next].Record) << name << " " << key;
            else
                EXPECT_TRUE(tag.AtEof) << name << " " << key;
            ++checked;
        }
        EXPECT_GT(checked, 1) << name;
    }
}

// Number and date files are searched with the value itself: the engine turns it into
// the stored form (negative numbers with their mapped digits, blank dates as zeros).
TEST_F(NtxFixtureTest, NumberAndDateSeeksUseTheStoredForms) {
    auto amounts = Open(Files[0]);
    TVobjIndexTag& amount = *amounts->TagByIndex(0);
    const auto amountWalk = test::ReadWalk("ntx-dbt", "AMOUNT");
    int32_t negatives = 0;
    for (size_t i = 0; i < amountWalk.size(); i += 5) {
        TVobjIndexKeyData search;
        search.SetNumber(amountWalk[i].Number);
        search.Reference = -1;
        size_t first = 0;
        while (amountWalk[first].Number != amountWalk[i].Number)
            ++first;
        EXPECT_EQ(amount.Seek(search), amountWalk[first].Record) << amountWalk[i].Number;
        negatives += amountWalk[i].Number < 0 ? 1 : 0;
    }
    EXPECT_GT(negatives, 3);

    auto born = Open(Files[1]);
    TVobjIndexTag& date = *born->TagByIndex(0);
    const auto dateWalk = test::ReadWalk("ntx-dbt", "BORN");
    for (size_t i = 0; i < dateWalk.size(); i += 9) {
        TVobjIndexKeyData search;
        int32_t day = 0;
        EngineDates.TryParseStored(dateWalk[i].Text, day);
        search.SetDate(day);
        search.Reference = -1;
        size_t first = 0;
        while (dateWalk[first].Text != dateWalk[i].Text)
            ++first;
        EXPECT_EQ(date.Seek(search), dateWalk[first].Record) << dateWalk[i].Text;
    }
}

// The order files of implementation B: "# index FILE expr [KEY]", then one record per
// line, its number first.
std::vector<int32_t> ExpectedOrder(const std::string& folder, const std::string& file) {
    std::ifstream in(test::DataFile(folder + "/expected-order-" + file + ".txt"));
    if (!in) throw std::runtime_error("no order for " + folder + " " + file);
    std::vector<int32_t> records;
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != '#') records.push_back(std::stoi(line));
    return records;
}

TEST_F(NtxFixtureTest, TheSmallFilesOfTheOtherWriterReadThroughTheirPermutedOffsets) {
    for (const char* folder : {"ndx-dbt3", "ndx-dbt4"}) {
        test::TempDir local;
        const std::string dbf = test::CopyDataFile(std::string(folder) + "/XB.DBF", local.Path());
        test::CopyDataFile(std::string(folder) + "/XB.DBT", local.Path());
        TVO_dBaseFld xb(dbf, false, true);
        for (const char* name : {"XBAMT.NTX", "XBNAME.NTX"}) {
            const std::string path =
                test::CopyDataFile(std::string(folder) + "/" + name, local.Path());
            TVobjNTXFile file(&xb, path, false, true, false, false);
            ASSERT_TRUE(file.Valid) << folder << " " << name;
            TVobjIndexTag& tag = *file.TagByIndex(0);
            std::vector<int32_t> expected = ExpectedOrder(folder, name);
            std::vector<int32_t> walked;
            tag.ResetNodes(TResetMode::NoPositioning);
            for (int32_t r = tag.Move(MoveTop); r != 0 && walked.size() < 10;
                 r = tag.Move(MoveNext))
                walked.push_back(r);
            EXPECT_EQ(walked, expected) << folder << " " << name;
            std::vector<int32_t> back;
            for (int32_t r = tag.Move(MoveBottom); r != 0 && back.size() < 10;
                 r = tag.Move(MovePrior))
                back.push_back(r);
            std::reverse(expected.begin(), expected.end());
            EXPECT_EQ(back, expected) << folder << " " << name;
            // This writer stores numbers as STR() gives them (blanks, a minus sign):
            // their order is that of the text, which the check with the table, made
            // with this engine's key forms, would not find.
            TVobjIndexCheck check(tag, std::string(name) == "XBNAME.NTX");
            EXPECT_TRUE(check.Ok()) << check.Report();
            EXPECT_EQ(check.KeyCount, 5);
        }
    }
}

} // namespace
} // namespace tarnis
