// The ring of record buffers: how many records the dataset reads, what a link's
// window shows, and the walk in both directions for every window size.
#include "memory_data_set.h"
#include "recording_link.h"

#include "platform/db/data_source.h"

#include <gtest/gtest.h>

#include <numeric>

namespace tarnis::test {
namespace {

// TRing does not open the dataset; each test calls Open itself. Members are destroyed in reverse
// order of declaration: Link first, then Source, then DataSet.
struct TRing {
    TMemoryDataSet DataSet;
    TDataSource Source;
    TRecordingLink Link;

    // MakeRows gives row i the ID i, so a record's ID is also its one-based position. The tests
    // read the cursor position through Id() on that basis.
    TRing(int32_t Rows, int32_t Buffers) {
        DataSet.MakeRows(Rows);
        Source.SetDataSet(&DataSet);
        Link.SetBufferCount(Buffers);
        Link.SetDataSource(&Source);
    }
    int32_t Id() { return DataSet.FieldByName("ID").AsInteger(); }
};

// Both ends are included: Range(2, 6) gives {2, 3, 4, 5, 6}, and Range(1, 0) gives an empty
// vector.
std::vector<int32_t> Range(int32_t From, int32_t To) {
    std::vector<int32_t> ids(static_cast<size_t>(To - From + 1));
    std::iota(ids.begin(), ids.end(), From);
    return ids;
}

// With a five-buffer link over 1000 rows, opening fetches exactly the five rows the window shows.
// The first row is active, so Bof holds.
TEST(DataSetRing, OpenReadsOnlyTheRowsTheLinkShows) {
    TRing ring(1000, 5);
    ring.DataSet.Open();
    EXPECT_EQ(ring.DataSet.Fetches, 5);
    EXPECT_EQ(ring.DataSet.BufferCount(), 5);
    EXPECT_EQ(ring.Link.RecordCount(), 5);
    EXPECT_EQ(ring.Link.ActiveRecord(), 0);
    EXPECT_EQ(ring.Link.RowIds(), Range(1, 5));
    EXPECT_TRUE(ring.DataSet.Bof());
    EXPECT_FALSE(ring.DataSet.Eof());
}

// Four Next calls walk the active record from slot 0 to slot 4 inside the window. The fifth
// fetches row 6, drops row 1 and keeps the active record in the last slot. Going back, four Prior
// calls reach slot 0 (row 2). The fifth needs row 1, which makes the seventh fetch and a scroll of
// -1.
TEST(DataSetRing, ScrollingPastTheWindowReadsOneRecordAndScrollsTheLinkByOne) {
    TRing ring(1000, 5);
    ring.DataSet.Open();
    for (int i = 0; i < 4; ++i)
        ring.DataSet.Next();
    EXPECT_EQ(ring.DataSet.Fetches, 5) << "moving inside the window reads nothing";
    EXPECT_EQ(ring.Link.ActiveRecord(), 4);
    // Notices is cleared so that back() can only be a notice the next Next caused.
    ring.Link.Notices.clear();
    ring.DataSet.Next();
    EXPECT_EQ(ring.DataSet.Fetches, 6);
    EXPECT_EQ(ring.Id(), 6);
    EXPECT_EQ(ring.Link.ActiveRecord(), 4);
    EXPECT_EQ(ring.Link.RowIds(), Range(2, 6));
    ASSERT_FALSE(ring.Link.Notices.empty());
    EXPECT_EQ(ring.Link.Notices.back(), "scrolled 1");

    for (int i = 0; i < 4; ++i)
        ring.DataSet.Prior();
    EXPECT_EQ(ring.Link.RowIds(), Range(2, 6)) << "the rows stay while the active one is visible";
    EXPECT_EQ(ring.Link.ActiveRecord(), 0);
    ring.DataSet.Prior();
    EXPECT_EQ(ring.Id(), 1);
    EXPECT_EQ(ring.Link.RowIds(), Range(1, 5));
    EXPECT_EQ(ring.Link.Notices.back(), "scrolled -1");
    EXPECT_EQ(ring.DataSet.Fetches, 7);
}

// Last reads only the final window, rows 996..1000, not every row. At Eof, MoveBy(1) moves nothing
// and returns 0.
TEST(DataSetRing, LastAndFirstReadOneWindowEach) {
    TRing ring(1000, 5);
    ring.DataSet.Open();
    const int32_t before = ring.DataSet.Fetches;
    ring.DataSet.Last();
    EXPECT_LE(ring.DataSet.Fetches - before, 5);
    EXPECT_TRUE(ring.DataSet.Eof());
    EXPECT_EQ(ring.Id(), 1000);
    EXPECT_EQ(ring.Link.RowIds(), Range(996, 1000));
    EXPECT_EQ(ring.Link.ActiveRecord(), 4);
    EXPECT_EQ(ring.DataSet.MoveBy(1), 0);
    EXPECT_EQ(ring.Id(), 1000);
    ring.DataSet.First();
    EXPECT_TRUE(ring.DataSet.Bof());
    EXPECT_EQ(ring.Id(), 1);
    EXPECT_EQ(ring.Link.RowIds(), Range(1, 5));
}

// MoveBy returns the signed distance it actually moved. From row 11, MoveBy(-100) stops after 10
// records at row 1; from row 1, MoveBy(2000) moves 49 records to row 50.
TEST(DataSetRing, MoveByAnswersTheRecordsMovedAndStopsAtTheEnds) {
    TRing ring(50, 4);
    ring.DataSet.Open();
    EXPECT_EQ(ring.DataSet.MoveBy(10), 10);
    EXPECT_EQ(ring.Id(), 11);
    EXPECT_EQ(ring.DataSet.MoveBy(-100), -10);
    EXPECT_TRUE(ring.DataSet.Bof());
    EXPECT_EQ(ring.Id(), 1);
    EXPECT_EQ(ring.DataSet.MoveBy(2000), 49);
    EXPECT_TRUE(ring.DataSet.Eof());
    EXPECT_EQ(ring.Id(), 50);
}

// Every window size walks every table size the same way: each record once, in
// order, forward and backward.
TEST(DataSetRing, WalksEveryRecordOnceForEveryWindowSize) {
    // The window sizes cover a single buffer and a window larger than every table size. The row
    // counts include an empty table.
    for (const int32_t buffers : {1, 2, 3, 7, 40}) {
        for (const int32_t rows : {0, 1, 2, 5, 20}) {
            SCOPED_TRACE("buffers " + std::to_string(buffers) + ", rows " + std::to_string(rows));
            TRing ring(rows, buffers);
            ring.DataSet.Open();
            EXPECT_EQ(ring.DataSet.IsEmpty(), rows == 0);
            std::vector<int32_t> forward;
            // For an empty table, First leaves Eof set, so the loop body never runs and forward
            // stays empty.
            for (ring.DataSet.First(); !ring.DataSet.Eof(); ring.DataSet.Next())
                forward.push_back(ring.Id());
            EXPECT_EQ(forward, rows == 0 ? std::vector<int32_t>() : Range(1, rows));
            std::vector<int32_t> backward;
            for (ring.DataSet.Last(); !ring.DataSet.Bof(); ring.DataSet.Prior())
                backward.push_back(ring.Id());
            std::vector<int32_t> expected = rows == 0 ? std::vector<int32_t>() : Range(1, rows);
            std::reverse(expected.begin(), expected.end());
            EXPECT_EQ(backward, expected);
            // The link never holds more records than its buffers, even when the table is smaller
            // than the window.
            EXPECT_LE(ring.Link.RecordCount(), buffers);
        }
    }
}

// Growing from 2 to 6 buffers while on row 10 may fetch at most the 4 new rows. The active record
// stays row 10 within six consecutive rows. Shrinking to 3 keeps row 10 active.
TEST(DataSetRing, AGrowingLinkKeepsTheActiveRecordAndReadsOnlyTheNewRows) {
    TRing ring(100, 2);
    ring.DataSet.Open();
    ring.DataSet.MoveBy(9);
    ASSERT_EQ(ring.Id(), 10);
    const int32_t before = ring.DataSet.Fetches;
    ring.Link.SetBufferCount(6);
    EXPECT_EQ(ring.DataSet.BufferCount(), 6);
    EXPECT_LE(ring.DataSet.Fetches - before, 4);
    EXPECT_EQ(ring.Id(), 10);
    const std::vector<int32_t> rows = ring.Link.RowIds();
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows[static_cast<size_t>(ring.Link.ActiveRecord())], 10);
    EXPECT_EQ(rows.back() - rows.front(), 5) << "consecutive records";

    ring.Link.SetBufferCount(3);
    EXPECT_EQ(ring.DataSet.BufferCount(), 3);
    EXPECT_EQ(ring.Id(), 10);
    EXPECT_EQ(ring.Link.RecordCount(), 3);
}

// The dataset's buffer count follows the larger link, so opening fetches 8 rows. After MoveBy(5),
// row 6 is active: the wide link shows it at slot 5 of 1..8, and the three-buffer link at slot 2
// of 4..6. Detaching the wide link drops the count back to 3 without moving the cursor.
TEST(DataSetRing, TheLargestLinkSetsTheWindowAndEachLinkSeesItsOwnRows) {
    TRing ring(100, 3);
    TRecordingLink wide;
    wide.SetBufferCount(8);
    wide.SetDataSource(&ring.Source);
    ring.DataSet.Open();
    EXPECT_EQ(ring.DataSet.BufferCount(), 8);
    EXPECT_EQ(ring.DataSet.Fetches, 8);
    ring.DataSet.MoveBy(5);
    EXPECT_EQ(wide.RowIds(), Range(1, 8));
    EXPECT_EQ(wide.ActiveRecord(), 5);
    EXPECT_EQ(ring.Link.RowIds(), Range(4, 6));
    EXPECT_EQ(ring.Link.ActiveRecord(), 2);
    wide.SetDataSource(nullptr);
    EXPECT_EQ(ring.DataSet.BufferCount(), 3);
    EXPECT_EQ(ring.Id(), 6);
}

// A bookmark taken on row 9 brings the cursor back there even after Last. A default TBookmark
// compares below a real one and equal to another default TBookmark.
TEST(DataSetRing, BookmarksFindTheirRecordAgainAndCompareInRecordOrder) {
    TRing ring(30, 4);
    ring.DataSet.Open();
    ring.DataSet.MoveBy(8);
    const TBookmark nine = ring.DataSet.GetBookmark();
    ring.DataSet.Next();
    const TBookmark ten = ring.DataSet.GetBookmark();
    ring.DataSet.Last();
    ring.DataSet.GotoBookmark(nine);
    EXPECT_EQ(ring.Id(), 9);
    EXPECT_LT(ring.DataSet.CompareBookmarks(nine, ten), 0);
    EXPECT_GT(ring.DataSet.CompareBookmarks(ten, nine), 0);
    EXPECT_EQ(ring.DataSet.CompareBookmarks(ten, ten), 0);
    EXPECT_LT(ring.DataSet.CompareBookmarks(TBookmark(), nine), 0);
    EXPECT_EQ(ring.DataSet.CompareBookmarks(TBookmark(), TBookmark()), 0);
}

// DisableControls nests, so the two calls need two EnableControls calls. Moves made while disabled
// send no notices. The final enable sends a single "changed", and the link then shows the last
// window, 27..30.
TEST(DataSetRing, DisabledControlsHearNothingUntilOneChangeAtTheEnd) {
    TRing ring(30, 4);
    ring.DataSet.Open();
    ring.Link.Notices.clear();
    ring.DataSet.DisableControls();
    ring.DataSet.DisableControls();
    ring.DataSet.MoveBy(10);
    ring.DataSet.Last();
    ring.DataSet.EnableControls();
    EXPECT_TRUE(ring.Link.Notices.empty()) << "still disabled once";
    ring.DataSet.EnableControls();
    EXPECT_EQ(ring.Link.Notices, std::vector<std::string>{"changed"});
    EXPECT_EQ(ring.Link.RowIds(), Range(27, 30));
}

} // namespace
} // namespace tarnis::test
