// A reader walking a tag of a shared compound file while another handle writes it:
// when the writer's changes reach the file (its change counter moved), the reader
// forgets its cached nodes, reads the tag headers again and stands on its current key
// again, so that its walk goes on in the new tree without skipping or repeating a key
// and without taking the changes for damage. The two handles live in one process here
// (they share the file's handle, so their locks do not exclude each other); the test
// of real processes is tests/tools/shared_walk_test.cpp.
#include "cdx_test_support.h"

#include "engine/handler/table_handler.h"
#include "engine/table/table_create.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace tarnis {
namespace {

struct ReaderCase {
    const char* Name;
    bool Ascending;
    bool MoveCurrentKey; // the writer changes the key of the record the reader stands on
};

const ReaderCase Cases[] = {
    {"AscendingKeyStays", true, false},
    {"AscendingKeyMoves", true, true},
    {"DescendingKeyStays", false, false},
    {"DescendingKeyMoves", false, true},
};

std::string SpreadName(int32_t n) {
    return "N" + std::to_string(100000 + (n * 7919) % 90000);
}

// A table of one NAME C8 field and a compound index of the one tag NAME, both empty.
void MakeNameTable(const std::string& tablePath, const std::string& indexPath, bool ascending) {
    CreateTableFile(tablePath, 0xF5, {{"NAME", 'C', 8}});
    TVO_dBaseFld plain(tablePath, true, false);
    plain.BlankRecord();
    TVobjCDXFile file(&plain, indexPath, true, false, true, true);
    test::AddEmptyTag(file, "NAME", "NAME", "", ascending);
}

void AppendName(TVO_dBHandler& writer, int32_t n) {
    writer.BlankRecord();
    writer.PutTextN(1, SpreadName(n));
    writer.AppendRecord();
}

class CdxSharedReader : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(CdxSharedReader, WalkGoesOnInTheChangedTreeFromItsCurrentKey) {
    const ReaderCase& c = GetParam();
    test::TempDir dir;
    const std::string tablePath = dir.File("T.DBF"), indexPath = dir.File("T.CDX");
    MakeNameTable(tablePath, indexPath, c.Ascending);
    TVO_dBHandler writer(tablePath, true, true);
    ASSERT_EQ(writer.OpenIndex(indexPath), 0);
    const auto append = [&](int32_t n) { AppendName(writer, n); };
    for (int32_t n = 1; n <= 400; ++n)
        append(n);
    // The (name, record) pairs of the table in the tag's order.
    const auto order = [&] {
        std::vector<std::pair<std::string, int32_t>> keys;
        for (int32_t r = 1; r <= writer.RecordCount; ++r) {
            writer.GoToRecord(r);
            keys.emplace_back(writer.GetTextN(1), r);
        }
        std::sort(keys.begin(), keys.end());
        if (!c.Ascending) std::reverse(keys.begin(), keys.end());
        return keys;
    };
    const auto before = order();

    TVO_dBHandler reader(tablePath, false, true);
    ASSERT_EQ(reader.OpenIndex(indexPath), 0);
    reader.SelectTag("NAME", false);
    std::vector<int32_t> walked;
    reader.GoToRecord(MoveTop);
    for (int i = 0; i < 150 && !reader.AtEof; ++i, reader.GoToRecord(MoveNext))
        walked.push_back(reader.RecNo);
    ASSERT_FALSE(reader.AtEof);
    // The reader stands on its 151st key; the writer splits leaves all over the tree
    // (and perhaps moves that key away).
    const int32_t current = reader.RecNo;
    const std::string currentName = reader.GetTextN(1);
    if (c.MoveCurrentKey) {
        writer.GoToRecord(current);
        writer.PutTextN(1, "A" + currentName.substr(1));
        writer.ReplaceRecord(current);
    }
    for (int32_t n = 401; n <= 1400; ++n)
        append(n);

    walked.push_back(reader.RecNo);
    for (reader.GoToRecord(MoveNext); !reader.AtEof; reader.GoToRecord(MoveNext))
        walked.push_back(reader.RecNo);

    // Expected: the first 151 keys of the tree as it was, then every key of the
    // changed tree that follows (name, record) of the one stood on, in the tag's order.
    const std::pair<std::string, int32_t> stood{currentName, current};
    std::vector<int32_t> expected;
    for (size_t i = 0; i < 151; ++i)
        expected.push_back(before[i].second);
    for (const auto& key : order())
        if (c.Ascending ? key > stood : key < stood) expected.push_back(key.second);
    EXPECT_EQ(walked, expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, CdxSharedReader, ::testing::ValuesIn(Cases),
                         [](const auto& info) { return std::string(info.param.Name); });

// A reader that seeks keeps the nodes it read (its cached path and the file's node
// images) while the file's change counter stands. Once another handle has renamed
// keys and split leaves everywhere, every seek answers from the changed tree: an old
// name is gone, a new one and every appended one found on its record.
TEST(CdxSharedReaderSeek, SeeksAfterAnotherWriterAnswerFromTheChangedTree) {
    test::TempDir dir;
    const std::string tablePath = dir.File("T.DBF"), indexPath = dir.File("T.CDX");
    MakeNameTable(tablePath, indexPath, true);
    TVO_dBHandler writer(tablePath, true, true);
    ASSERT_EQ(writer.OpenIndex(indexPath), 0);
    const auto append = [&](int32_t n) { AppendName(writer, n); };
    for (int32_t n = 1; n <= 400; ++n)
        append(n);
    TVO_dBHandler reader(tablePath, false, true);
    ASSERT_EQ(reader.OpenIndex(indexPath), 0);
    reader.SelectTag("NAME", false);
    const auto seeks = [&](const std::string& name, int32_t record) {
        SCOPED_TRACE(name);
        EXPECT_EQ(reader.SeekKey(name), record != 0);
        if (record != 0) {
            EXPECT_EQ(reader.RecNo, record);
        }
    };
    for (int32_t n = 1; n <= 400; ++n)
        seeks(SpreadName(n), n);

    const auto renamed = [](int32_t n) { return "R" + SpreadName(n).substr(1); };
    for (int32_t n = 3; n <= 400; n += 3) {
        writer.GoToRecord(n);
        writer.PutTextN(1, renamed(n));
        writer.ReplaceRecord(n);
    }
    for (int32_t n = 401; n <= 1400; ++n)
        append(n);

    for (int32_t n = 1; n <= 1400; ++n) {
        const bool moved = n <= 400 && n % 3 == 0;
        seeks(SpreadName(n), moved ? 0 : n);
        if (moved) seeks(renamed(n), n);
    }
}

} // namespace
} // namespace tarnis
