// The index framework through a compound file: seeks with and without exact
// matching, ranges, moves on empty and descending tags, unique tags, the maintenance
// of keys for changed records, lookups that leave the tag alone, locking and file
// names.
#include "cdx_test_support.h"

#include "engine/base/disk_files.h"
#include "engine/base/errors.h"
#include "engine/index/tree_checker.h"
#include "engine/table/table_create.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

#include <gtest/gtest.h>

#include <fstream>

namespace tarnis {
namespace {

using test::AddEmptyTag;

// The CDX is made as "people" beside PEOPLE.DBF and listed as the table's only index, so appends
// and replaces maintain its tags.
class IndexTest : public ::testing::Test {
protected:
    test::TempDir dir;
    std::string tablePath = dir.File("PEOPLE.DBF");
    std::unique_ptr<test::IndexedTable> table;
    std::unique_ptr<TVobjCDXFile> cdx;

    void SetUp() override {
        CreateTableFile(tablePath, 0x03, {{"NAME", 'C', 12}, {"OK", 'L', 1}});
        table = std::make_unique<test::IndexedTable>(tablePath, true, false);
        cdx = std::make_unique<TVobjCDXFile>(table.get(), dir.File("people"), true, false, true,
                                             false);
        ASSERT_TRUE(cdx->Valid);
        table->Indexes = {cdx.get()};
    }

    // ok defaults to true, so a tag with the FOR condition OK takes every record appended without
    // it.
    void Append(const std::string& name, bool ok = true) {
        table->BlankRecord();
        table->PutText("NAME", name);
        table->PutLogical("OK", ok);
        table->AppendRecord();
    }

    // Records 1..n with the names given, and the tags asked for.
    TVobjIndexTag& Tag(const std::vector<std::string>& names, bool ascending = true,
                       bool unique = false, const std::string& condition = "") {
        // The tag is made empty before the records exist, so each key is entered by the append
        // that follows rather than by a build.
        AddEmptyTag(*cdx, "NAME", "NAME", condition, ascending, unique);
        for (const std::string& name : names)
            Append(name);
        return *cdx->TagByName("NAME");
    }

    static TVobjIndexKeyData Key(const std::string& text) {
        TVobjIndexKeyData key;
        key.SetString(text);
        key.Reference = -1;
        return key;
    }

    static TtvVariant Text(const std::string& text) {
        TtvVariant value;
        value.SetString(text);
        return value;
    }

    // A tag whose root is not loaded is first reset without positioning. The walk stops when Move
    // returns 0, or after 100 records so that a looping tag cannot hang the test.
    std::vector<int32_t> Walk(TVobjIndexTag& tag, int32_t first, int32_t step) {
        if (!tag.RootNode) tag.ResetNodes(TResetMode::NoPositioning);
        std::vector<int32_t> records;
        for (int32_t r = tag.Move(first); r != 0 && records.size() < 100; r = tag.Move(step))
            records.push_back(r);
        return records;
    }
};

TEST_F(IndexTest, APrefixMatchesOnlyWhenSeeksAreNotExact) {
    // The order is ADAMS 4, BROWN 3, JONES 1, MILLER 5, SMITH 6, SMYTHE 2.
    TVobjIndexTag& tag = Tag({"JONES", "SMYTHE", "BROWN", "ADAMS", "MILLER", "SMITH"});
    table->ExactMatch = false;
    EXPECT_EQ(tag.Seek(Key("SMI")), 6);
    table->ExactMatch = true;
    // An exact seek for a prefix fails, but it leaves the tag on the next key, SMITH, and not at
    // end of file.
    EXPECT_EQ(tag.Seek(Key("SMI")), 0);
    EXPECT_EQ(tag.CurrentKey.Reference, 6) << "stays on SMITH";
    EXPECT_FALSE(tag.AtEof);
    EXPECT_EQ(tag.Seek(Key("SMITH     ")), 6) << "trailing blanks do not count";
    // ZZ lies past every key, so this failed seek does set AtEof.
    EXPECT_EQ(tag.Seek(Key("ZZ")), 0);
    EXPECT_TRUE(tag.AtEof);
    // The bottom of the tag is SMYTHE, record 2.
    EXPECT_EQ(tag.Move(MoveBottom), 2);
    EXPECT_EQ(Walk(tag, MoveTop, MoveNext), (std::vector<int32_t>{4, 3, 1, 5, 6, 2}));
    EXPECT_EQ(Walk(tag, MoveBottom, MovePrior), (std::vector<int32_t>{2, 6, 5, 1, 3, 4}));
}

TEST_F(IndexTest, MovesOnATagWithoutKeysSetBothFlags) {
    TVobjIndexTag& tag = Tag({});
    // Before ResetNodes no path is loaded, so Move answers 0 without setting either flag.
    EXPECT_EQ(tag.Move(MoveTop), 0) << "no path yet";
    tag.ResetNodes(TResetMode::FirstKey);
    // On a tag with no keys, both top and bottom set AtBof and AtEof together.
    for (const int32_t code : {MoveTop, MoveBottom}) {
        EXPECT_EQ(tag.Move(code), 0);
        EXPECT_TRUE(tag.AtBof);
        EXPECT_TRUE(tag.AtEof);
    }
    EXPECT_EQ(tag.Seek(Key("A")), 0);
    EXPECT_TRUE(tag.AtEof);
}

TEST_F(IndexTest, ADescendingTagWalksFromThePhysicallyLastKey) {
    // The names B 1, D 2, A 3, C 4 in descending order give D 2, C 4, B 1, A 3.
    TVobjIndexTag& tag = Tag({"B", "D", "A", "C"}, false);
    EXPECT_TRUE(tag.Descending);
    // FirstKey on a descending tag lands on the largest key, D of record 2, which comes first in
    // the tag's order.
    tag.ResetNodes(TResetMode::FirstKey);
    EXPECT_EQ(tag.CurrentKey.Reference, 2);
    EXPECT_EQ(Walk(tag, MoveTop, MoveNext), (std::vector<int32_t>{2, 4, 1, 3}));
    // Stepping past the end sets only AtEof, not AtBof.
    EXPECT_EQ(tag.Move(MoveNext), 0);
    EXPECT_TRUE(tag.AtEof);
    EXPECT_FALSE(tag.AtBof);
    EXPECT_EQ(Walk(tag, MoveBottom, MovePrior), (std::vector<int32_t>{3, 1, 4, 2}));
    EXPECT_TRUE(tag.AtBof);
}

TEST_F(IndexTest, ARangeKeepsKeysThatBeginWithItsBounds) {
    // The order is ADAMS 5, SMIT 3, SMITH 2, SMITH 6, SMITHSON 4, SMIU 1. The range SMITH to SMITH
    // keeps 2, 6 and 4.
    TVobjIndexTag& tag = Tag({"SMIU", "SMITH", "SMIT", "SMITHSON", "ADAMS", "SMITH"});
    const TtvVariant smith = Text("SMITH");
    // SetRange answers the record of the first key in the range.
    EXPECT_EQ(tag.SetRange(&smith, true, &smith, true), 2);
    EXPECT_EQ(tag.RangeCheck(), 0);
    EXPECT_EQ(tag.Move(MoveNext), 6);
    EXPECT_EQ(tag.Move(MoveNext), 4);
    EXPECT_EQ(tag.RangeCheck(), 0) << "SMITHSON begins with the bound";
    EXPECT_EQ(tag.Move(MoveNext), 0) << "SMIU lies above";
    EXPECT_TRUE(tag.AtEof);
    // Moving past the top of the range leaves the current key on SMIU, the first key outside it.
    EXPECT_EQ(tag.CurrentKey.TextView(), "SMIU");
    EXPECT_EQ(tag.Move(MoveBottom), 4);
    EXPECT_EQ(tag.Move(MovePrior), 6);
    EXPECT_EQ(tag.Move(MovePrior), 2);
    EXPECT_EQ(tag.Move(MovePrior), 0) << "SMIT lies below";
    EXPECT_TRUE(tag.AtBof);
    // A seek outside the range does not match, even for a key the tag holds.
    EXPECT_EQ(tag.Seek(Key("ADAMS")), 0);
    EXPECT_EQ(tag.Seek(Key("SMITHSON")), 4);
    // Cleared, the whole tag is back.
    EXPECT_EQ(tag.SetRange(nullptr, false, nullptr, false), 5);
    // Clearing the range answers 5, ADAMS, the first key of the whole tag.
    EXPECT_EQ(Walk(tag, MoveTop, MoveNext).size(), 6u);
}

TEST_F(IndexTest, ExclusiveAndInclusiveBoundsInRangeCheck) {
    TVobjIndexTag& tag = Tag({"A", "B", "C", "D", "E"});
    const TtvVariant b = Text("B"), d = Text("D");
    // Moves treat B as inside: their check ignores both switches.
    EXPECT_EQ(tag.SetRange(&b, false, &d, true), 2);
    // SetRange positions on B even though the low bound excludes it; only RangeCheck applies the
    // switch.
    EXPECT_EQ(tag.RangeCheck(), 1) << "B lies below a range without its low bound";
    EXPECT_EQ(tag.Move(MoveNext), 3);
    EXPECT_EQ(tag.RangeCheck(), 0);
    EXPECT_EQ(tag.Move(MoveNext), 4);
    EXPECT_EQ(tag.RangeCheck(), 0) << "the high bound is inclusive";
    // Past D the move answers 0.
    EXPECT_EQ(tag.Move(MoveNext), 0);
    EXPECT_EQ(tag.RangeCheck(), 1) << "AtEof";
}

TEST_F(IndexTest, AUniqueTagKeepsTheFirstRecordOfAValue) {
    // From B 1, A 2, B 3, C 4, A 5 the unique tag keeps A 2, B 1 and C 4, the first record of each
    // value.
    TVobjIndexTag& tag = Tag({"B", "A", "B", "C", "A"}, true, true);
    tag.ResetNodes(TResetMode::FirstKey);
    EXPECT_EQ(Walk(tag, MoveTop, MoveNext), (std::vector<int32_t>{2, 1, 4}));
    TVobjIndexKeyData again = Key("B");
    again.Reference = 9;
    // AddKey refuses a second B, here with record 9, and the tag is left unchanged.
    EXPECT_FALSE(tag.AddKey(again));
    EXPECT_EQ(Walk(tag, MoveTop, MoveNext), (std::vector<int32_t>{2, 1, 4}));
}

TEST_F(IndexTest, AChangedRecordKeepsOrMovesItsKey) {
    // OKNAME holds the names of records whose OK is true. Every record appended by Tag has OK
    // true, so it starts with all four.
    AddEmptyTag(*cdx, "OKNAME", "NAME", "OK");
    TVobjIndexTag& tag = Tag({"A", "B", "C", "D"});
    TVobjIndexTag& filtered = *cdx->TagByName("OKNAME");
    // An unchanged key that is present: nothing is written.
    cdx->StructuralTag->ReleaseNodes();
    const std::string before = test::ReadFileBytes(dir.File("people.CDX"));
    table->GoToRecord(3);
    table->PutLogical("OK", true);
    // Record 3 already had OK true, so its keys in both tags are unchanged.
    table->ReplaceRecord(3);
    // KeyUpdated is set even though the comparison below shows nothing was written.
    EXPECT_TRUE(tag.KeyUpdated);
    cdx->StructuralTag->HeaderChanged = false; // the change counter is not a key
    EXPECT_EQ(test::ReadFileBytes(dir.File("people.CDX")), before);
    // The FOR condition turns false: the key goes, none comes.
    table->GoToRecord(2);
    table->PutLogical("OK", false);
    table->ReplaceRecord(2);
    filtered.ResetNodes(TResetMode::FirstKey);
    // Record 2 now fails OK and leaves OKNAME, while it stays in the NAME tag.
    EXPECT_EQ(Walk(filtered, MoveTop, MoveNext), (std::vector<int32_t>{1, 3, 4}));
    // A record marked deleted keeps its key.
    table->GoToRecord(4);
    table->DeleteRecord();
    // Record 4 is deleted, but its key remains and the walk still includes it.
    EXPECT_EQ(Walk(tag, MoveTop, MoveNext), (std::vector<int32_t>{1, 2, 3, 4}));
    // A changed key moves.
    table->GoToRecord(1);
    table->PutText("NAME", "E");
    table->ReplaceRecord(1);
    // Renaming A to E moves record 1 from first to last.
    EXPECT_EQ(Walk(tag, MoveTop, MoveNext), (std::vector<int32_t>{2, 3, 4, 1}));
    EXPECT_TRUE(TVobjIndexCheck(tag, true).Ok());
    EXPECT_TRUE(TVobjIndexCheck(filtered, true).Ok());
}

TEST_F(IndexTest, KeyLookupLeavesTheTagAndTheTableWhereTheyWere) {
    // The order is A 4, B 2, C 3, D 1.
    TVobjIndexTag& tag = Tag({"D", "B", "C", "A"});
    table->GoToRecord(2);
    // CurrentRecord positions the tag on the key of the table's current record, B of record 2.
    tag.ResetNodes(TResetMode::CurrentRecord);
    EXPECT_EQ(tag.CurrentKey.Reference, 2);
    // KeyLookup answers the record of a key, or 0 when absent, without moving the tag or the
    // table.
    EXPECT_EQ(tag.KeyLookup(Key("C")), 3);
    EXPECT_EQ(tag.KeyLookup(Key("X")), 0);
    EXPECT_EQ(tag.CurrentKey.Reference, 2);
    EXPECT_EQ(table->RecNo, 2);
    // The tag continues from B: C 3, then D 1.
    EXPECT_EQ(tag.Move(MoveNext), 3);
    EXPECT_EQ(tag.Move(MoveNext), 1);

    // With unwritten changes on the path (an update kept it), the lookup sees them
    // and the tag still continues from where it stood.
    tag.ResetNodes(TResetMode::FirstKey);
    // From A 4 the tag steps to B 2.
    EXPECT_EQ(tag.Move(MoveNext), 2);
    Append("BB");
    // The append leaves the tag on the new key, BB of record 5.
    EXPECT_EQ(tag.CurrentKey.Reference, 5);
    EXPECT_EQ(tag.KeyLookup(Key("BB")), 5);
    // After the lookup the tag still continues from BB to C 3.
    EXPECT_EQ(tag.Move(MoveNext), 3);
}

TEST_F(IndexTest, SyncToRecordPositionsOnTheTablesRecord) {
    TVobjIndexTag& tag = Tag({"D", "B", "C", "A"});
    table->GoToRecord(3);
    // SyncToRecord answers the record it found and leaves the tag on its key, C, so the next key
    // is D 1 and the prior key is C 3 again.
    EXPECT_EQ(tag.SyncToRecord(3), 3);
    EXPECT_EQ(tag.Move(MoveNext), 1);
    EXPECT_EQ(tag.Move(MovePrior), 3);
}

TEST_F(IndexTest, LockPointsFollowTheProtocol) {
    struct Case {
        uint8_t Kind;
        uint32_t A, B, C;
    };
    // Kinds 0 and 3 give the same three lock points.
    const Case cases[] = {{0, 0x7FFFFFFE, 0x40000000, 0x3FFFFFFF},
                          {3, 0x7FFFFFFE, 0x40000000, 0x3FFFFFFF},
                          {1, 0xEFFFFFFF, 0x40000000, 0xB0000000},
                          {2, 1000000000, 1000000000, 1000000000}};
    for (const Case& c : cases) {
        cdx->SetLockProtocol(c.Kind);
        EXPECT_EQ(cdx->LockPointA, c.A);
        EXPECT_EQ(cdx->LockPointB, c.B);
        EXPECT_EQ(cdx->LockPointC, c.C);
    }
    // An unknown kind 5 is kept as given, and its LockPointA is the one kind 2 has.
    cdx->SetLockProtocol(5);
    EXPECT_EQ(cdx->LockProtocol, 5);
    EXPECT_EQ(cdx->LockPointA, 1000000000u);
    EXPECT_TRUE(cdx->LockIndex()) << "an unshared file needs no lock";
}

TEST_F(IndexTest, LockIndexOnASharedFileTakesTheProtocolsLockOrRaises) {
    // The fixture's exclusive objects are closed first so that the files can be reopened shared.
    cdx.reset();
    table.reset();
    TVO_dBaseFld shared(tablePath, true, true);
    TVobjCDXFile file(&shared, dir.File("PEOPLE.CDX"), true, true, false, false);
    ASSERT_TRUE(file.Valid);
    // Each known protocol's lock is taken and released again before the next protocol is tried.
    for (const uint8_t kind : {0, 1, 2, 3}) {
        file.SetLockProtocol(kind);
        EXPECT_TRUE(file.LockIndex());
        file.DiskFile->Unlock();
    }
    // The global wait and retry delay are shortened so that the failing lock gives up quickly, and
    // they are restored afterwards.
    const uint16_t wait = LockWaitTotal, delay = LockRetryDelay;
    LockWaitTotal = 20;
    LockRetryDelay = 5;
    file.SetLockProtocol(5);
    try {
        file.LockIndex();
        ADD_FAILURE() << "no error";
    } catch (const ETarnisError& e) {
        // With kind 5 the lock is not taken and LockIndex raises ETarnisError naming the index
        // file instead of returning.
        EXPECT_EQ(std::string(e.what()), "Error 0 in Lock of " + file.DiskFile->FileName);
    }
    LockWaitTotal = wait;
    LockRetryDelay = delay;
}

TEST_F(IndexTest, IndexFileNamesAndRenaming) {
    EXPECT_EQ(cdx->ShortName, "PEOPLE.CDX");
    // Made as "people": the file keeps that name, found again as PEOPLE.CDX.
    EXPECT_EQ(cdx->DiskFile->FileName, dir.File("people.CDX"));
    // Matching ignores letter case and the directory, even a backslash path.
    EXPECT_TRUE(cdx->MatchesFileName("people.cdx"));
    EXPECT_TRUE(cdx->MatchesFileName("C:\\x\\People.Cdx"));
    EXPECT_TRUE(table->HasProductionIndex) << "same base name as the table";

    // A bare name is looked for beside the table; a missing one is not made.
    TVobjCDXFile missing(table.get(), "OTHER", false, false, false, false);
    // Opened without creating, a missing file is not valid and has no DiskFile, yet ShortName is
    // still formed from the bare name.
    EXPECT_FALSE(missing.Valid);
    EXPECT_EQ(missing.DiskFile, nullptr);
    EXPECT_EQ(missing.ShortName, "OTHER.CDX");

    // The base name is taken in the case given, while the ".idx" extension is replaced by the
    // file's own, CDX.
    EXPECT_TRUE(cdx->RenameFile(dir.File("folks.idx")));
    EXPECT_EQ(cdx->ShortName, "folks.CDX");
    EXPECT_TRUE(std::ifstream(dir.File("folks.CDX")).good());
}

TEST_F(IndexTest, AnIndexOfAnotherNameIsNotTheProductionIndex) {
    cdx.reset();
    table.reset();
    // The table is made again after the fixture's objects are closed, so nothing holds the old
    // files.
    CreateTableFile(tablePath, 0x03, {{"NAME", 'C', 12}});
    TVO_dBaseFld plain(tablePath, true, false);
    TVobjCDXFile other(&plain, dir.File("PEOPLEX.CDX"), true, false, true, false);
    // The index's base name, PEOPLEX, differs from the table's, so the table reports no production
    // index.
    EXPECT_FALSE(plain.HasProductionIndex);
}

} // namespace
} // namespace tarnis
