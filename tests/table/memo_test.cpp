// Memo files: reading the fixtures of other writers, writing and reading back in the
// three formats, the block layouts the formats prescribe, damaged files, renaming and
// the memo lock of shared files.
#include "engine/base/errors.h"
#include "engine/table/dbf_file.h"
#include "engine/table/memo_files.h"
#include "engine/table/table_create.h"
#include "platform/os_file.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <sstream>
#include <vector>

namespace tarnis {
namespace {

using test::CopyDataFile;
using test::ReadFileBytes;
using test::TempDir;
using test::WriteFileBytes;

// ---------------------------------------------------------------------------
// helpers
// ---------------------------------------------------------------------------

struct TFormat {
    // Name labels the test instances. Version is the table version byte passed to CreateTableFile.
    // BlockSize is the memo block size the table is created with, and the tests multiply block
    // numbers by it to get byte offsets.
    const char* Name;
    uint8_t Version;
    int32_t BlockSize;
};

// The two dBase formats use 512-byte memo blocks; the two FoxPro formats use 64-byte blocks.
constexpr TFormat Dbase3{"dBaseIII", 0x83, 512};
constexpr TFormat Dbase4{"dBaseIV", 0x8B, 512};
constexpr TFormat FoxPro{"FoxPro", 0xF5, 64};
constexpr TFormat VisualFoxPro{"VisualFoxPro", 0x30, 64};

// Gives each format instance its Name as the gtest test-name suffix.
std::string FormatName(const testing::TestParamInfo<TFormat>& info) {
    return info.param.Name;
}
void PrintTo(const TFormat& format, std::ostream* out) {
    *out << format.Name;
}

// Little-endian: the loop starts at the highest byte, so that byte ends up in the top bits. Bytes
// 02 00 00 00 give 2. Four bytes must exist from at.
uint32_t Le32(const std::string& bytes, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<uint8_t>(bytes[at + static_cast<size_t>(i)]);
    return v;
}
// Big-endian, used for the FoxPro header and block headers. Bytes 00 00 00 0A give 10.
uint32_t Be32(const std::string& bytes, size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i)
        v = (v << 8) | static_cast<uint8_t>(bytes[at + i]);
    return v;
}
// Mirrors the readers. Neither writer grows the string, so at + 4 must lie within its size.
void PutLe32(std::string& bytes, size_t at, uint32_t v) {
    for (size_t i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<char>(v >> (8 * i));
}
void PutBe32(std::string& bytes, size_t at, uint32_t v) {
    for (size_t i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<char>(v >> (8 * (3 - i)));
}

// Printable text of n bytes that differs with the seed (never the dBase III
// terminator 0x1A).
std::string Text(size_t n, int seed) {
    // The alphabet has 42 characters, CR and LF among them, so memos containing line breaks are
    // covered. Because 7 divides 42, the text repeats every 6 bytes. The same n and seed always
    // give the same text, which lets tests recompute what they wrote.
    static const std::string alphabet = "abcdefghijklmnopqrstuvwxyz0123456789 ,.;\r\n";
    std::string text(n, ' ');
    for (size_t i = 0; i < n; ++i)
        text[i] = alphabet[(i * 7 + static_cast<size_t>(seed) * 13) % alphabet.size()];
    return text;
}

std::string ReadAll(TVobjMemo& memo, int32_t block) {
    const int32_t length = memo.MemoLength(block);
    // One byte more than the reported length is passed as capacity. ReadMemo replaces capacity
    // with the count of bytes it wrote, and the string is cut to that count, so block 0 gives an
    // empty string.
    std::string text(static_cast<size_t>(length) + 1, '\0');
    int32_t capacity = length + 1;
    memo.ReadMemo(reinterpret_cast<uint8_t*>(text.data()), block, capacity);
    text.resize(static_cast<size_t>(capacity));
    return text;
}

int32_t Write(TVobjMemo& memo, int32_t block, const std::string& text) {
    int32_t length = static_cast<int32_t>(text.size());
    // Returns the block the memo now starts at. This can differ from block when the memo moves,
    // and it is 0 when nothing was written.
    return memo.WriteMemo(reinterpret_cast<const uint8_t*>(text.data()), block, length);
}

// The field layer reads a memo before it writes it back.
int32_t Rewrite(TVobjMemo& memo, int32_t block, const std::string& text) {
    // Reading first lets the memo layer count this memo's blocks, which an in-place rewrite relies
    // on (see WriteWithoutReadingFirstNeverOverwritesNeighbour). Block 0 has nothing to read.
    if (block != 0) ReadAll(memo, block);
    return Write(memo, block, text);
}

std::string ErrorOf(const std::function<void()>& action) {
    // Only ETarnisError is caught; any other exception ends the test. "<no error>" makes a missing
    // error show up as a mismatch in the caller's comparison.
    try {
        action();
    } catch (const ETarnisError& e) {
        return e.what();
    }
    return "<no error>";
}

std::string FormatErrorText(const TVobjMemo& memo) {
    // The message a format error carries under the default handler, ending with the memo file's
    // path.
    return "dBase memo record has format error - " + memo.FileName;
}

// Replaces the engine's error handler for one test with one that records and returns,
// as a caller that does not want exceptions would.
class TRecordingHandler {
public:
    // The handler lambda captures nothing, so it records into the function-local list behind Codes
    // rather than into this object. Clearing the list first keeps an earlier test's codes out.
    TRecordingHandler() {
        Codes().clear();
        EngineErrorProc = [](int32_t Code, int32_t SubCode, std::string_view) {
            Codes().emplace_back(Code, SubCode);
        };
    }
    // Restores the default handler when the test scope ends. Copying is deleted, so only one
    // object does the restoring.
    ~TRecordingHandler() { EngineErrorProc = DefaultEngineError; }
    TRecordingHandler(const TRecordingHandler&) = delete;
    TRecordingHandler& operator=(const TRecordingHandler&) = delete;

    // One list, shared by every handler object and every test.
    static std::vector<std::pair<int32_t, int32_t>>& Codes() {
        static std::vector<std::pair<int32_t, int32_t>> codes;
        return codes;
    }
};

// The code and subcode the engine reports for a memo format error; ErrorsGoThroughTheOwningTable
// sees the same pair as "1005/6199".
const std::pair<int32_t, int32_t> FormatErrorCode{1005, 6199};

std::pair<int32_t, int32_t> FirstReported() {
    const auto& codes = TRecordingHandler::Codes();
    // An empty list gives {0, 0}, so a missing report fails the comparison instead of reading past
    // the end. Only the first report is compared.
    return codes.empty() ? std::pair<int32_t, int32_t>{0, 0} : codes.front();
}

// A table with a character field and a memo field in a temporary directory.
class TMemoTable {
public:
    // Dir is declared before Path, so it already exists when this initializer list calls Dir.File.
    // That member order must be kept.
    explicit TMemoTable(const TFormat& format, const std::string& name = "t.dbf")
        : Format(format), Path(Dir.File(name)) {
        // A version 0x30 memo field is 4 bytes wide and holds its block as a binary integer; other
        // versions use a 10-character decimal field. MemoBlockOf reads both layouts.
        CreateTableFile(Path, format.Version,
                        {{"NAME", 'C', 10}, {"NOTES", 'M', format.Version == 0x30 ? 4 : 10}},
                        format.BlockSize);
        Open();
    }

    void Open(bool shared = false) {
        // The old table is destroyed before the new one opens, so this helper never has two table
        // objects on the files at once.
        Table.reset();
        Table = std::make_unique<TVO_dBaseDBF>(Path, true, shared);
        Memo = Table->OpenMemo();
        // A failed ASSERT returns from Open only, and MemoPath then keeps its previous value.
        ASSERT_NE(Memo, nullptr);
        // Kept apart from Memo so that MemoBytes and Damage can still reach the file after Close.
        MemoPath = Memo->FileName;
    }
    void Close() {
        // Memo is cleared before the table that returned it is destroyed.
        Memo = nullptr;
        Table.reset();
    }
    // Reads the file from disk, so it shows what the writes have put in the file, even while the
    // table is open.
    std::string MemoBytes() const { return ReadFileBytes(MemoPath); }
    // Changes the closed memo file's bytes.
    void Damage(const std::function<void(std::string&)>& change) {
        // The table is closed before the bytes change and stays closed; every caller opens it
        // again afterwards.
        Close();
        std::string bytes = ReadFileBytes(MemoPath);
        change(bytes);
        WriteFileBytes(MemoPath, bytes);
    }

    TFormat Format;
    TempDir Dir;
    std::string Path;
    std::string MemoPath;
    std::unique_ptr<TVO_dBaseDBF> Table;
    TVobjMemo* Memo = nullptr;
};

// ---------------------------------------------------------------------------
// fixtures written by other implementations
// ---------------------------------------------------------------------------

struct TFixture {
    // Name is the fixture's subdirectory under the test data, which also holds expected-dump.txt;
    // Table and Memo are file names inside it.
    const char* Name;
    const char* Table;
    const char* Memo;
};
void PrintTo(const TFixture& value, std::ostream* out) {
    *out << value.Name;
}

// Undoes the dumps' escapes: \xHH, \r, \n, \t, \\ and \".
std::string Unescape(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // A lone backslash at the very end of the text is copied as it is.
        if (text[i] != '\\' || i + 1 >= text.size()) {
            out += text[i];
            continue;
        }
        const char c = text[++i];
        // Needs two characters after the x. stoi with base 16 accepts either case, so "\x1A" and
        // "\x1a" both give byte 0x1A. A \x with fewer than two following characters falls to the
        // last branch and yields 'x'.
        if (c == 'x' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else if (c == 'r') {
            out += '\r';
        } else if (c == 'n') {
            out += '\n';
        } else if (c == 't') {
            out += '\t';
        } else {
            // Any other escaped character, such as a backslash or a quote, stands for itself.
            out += c;
        }
    }
    return out;
}

// Record number -> memo text of NOTES, from either dump form:
//   `recno [*] | ... | NOTES=M"text"`  or tab-separated `... NOTES=text`.
std::map<int32_t, std::string> ExpectedMemos(const std::string& dumpFile) {
    std::map<int32_t, std::string> memos;
    std::istringstream lines(ReadFileBytes(dumpFile));
    std::string line;
    while (std::getline(lines, line)) {
        // Blank lines and '#' comment lines describe no record.
        if (line.empty() || line[0] == '#') continue;
        // Both dump forms start with the record number, and stoi stops at the first character
        // after it.
        const int32_t recno = std::stoi(line);
        if (const size_t quoted = line.find("NOTES=M\""); quoted != std::string::npos) {
            const size_t start = quoted + 8;
            // The text runs up to the line's last quote, which assumes NOTES is the last field of
            // a form-A line.
            const size_t end = line.rfind('"');
            memos[recno] = Unescape(std::string_view(line).substr(start, end - start));
        } else {
            const size_t start = line.find("\tNOTES=") + 7;
            // In the tab-separated form the text runs to the next tab, or to the end of the line
            // when NOTES comes last; substr with npos takes the rest.
            const size_t end = line.find('\t', start);
            memos[recno] = Unescape(
                std::string_view(line).substr(start, end == std::string::npos ? end : end - start));
        }
    }
    return memos;
}

// The block number in the record image: a 4-byte integer in a version 0x30 field of
// width 4, right-aligned decimal text otherwise.
int32_t MemoBlockOf(const TVO_dBaseDBF& table, const char* field) {
    // Offset 1 skips the deletion flag byte at the start of each record.
    int32_t offset = 1;
    for (int32_t i = 0; i < table.FieldCount; ++i) {
        // Each field descriptor is 32 bytes: the name in bytes 0-10, the type at byte 11 and the
        // width at byte 16.
        const uint8_t* d = &table.Descriptors[static_cast<size_t>(i) * 32];
        // For character fields, byte 17 adds whole multiples of 256; bytes 44 and 1 give a width
        // of 300. Other types use byte 16 alone.
        const int32_t width = d[16] + (d[11] == 'C' ? 256 * d[17] : 0);
        if (std::string(reinterpret_cast<const char*>(d),
                        strnlen(reinterpret_cast<const char*>(d), 11)) == field) {
            const uint8_t* p = table.CurrentRecord + offset;
            // Version 0x30 fields of width 4 hold a little-endian integer: bytes 08 00 00 00 give
            // block 8.
            if (table.Version == 0x30 && width == 4)
                return static_cast<int32_t>(p[0] | p[1] << 8 | p[2] << 16 | p[3] << 24);
            std::string text(reinterpret_cast<const char*>(p), static_cast<size_t>(width));
            const size_t digits = text.find_first_not_of(' ');
            // The decimal text is right-aligned, so leading spaces are skipped: "        12" gives
            // 12, and an all-blank field gives 0, meaning no memo.
            return digits == std::string::npos ? 0 : std::stoi(text.substr(digits));
        }
        offset += width;
    }
    // Reached only when no descriptor name matches; the test is marked failed and 0 is returned.
    ADD_FAILURE() << "no field " << field;
    return 0;
}

class MemoFixture : public testing::TestWithParam<TFixture> {};

TEST_P(MemoFixture, EveryMemoReadsAsTheWriterWroteIt) {
    const TFixture& fixture = GetParam();
    TempDir dir;
    // The table and memo are copied into a temporary directory, so the test opens the copies
    // rather than the fixtures.
    const std::string table =
        CopyDataFile(std::string(fixture.Name) + "/" + fixture.Table, dir.Path());
    CopyDataFile(std::string(fixture.Name) + "/" + fixture.Memo, dir.Path());
    const auto expected =
        ExpectedMemos(test::DataFile(std::string(fixture.Name) + "/expected-dump.txt"));

    TVO_dBaseDBF dbf(table, false, false);
    TVobjMemo* memo = dbf.OpenMemo();
    ASSERT_NE(memo, nullptr);
    // The dump lists every record, so the number of map entries must equal the table's record
    // count.
    ASSERT_EQ(static_cast<size_t>(dbf.RecordCount), expected.size());
    int32_t withText = 0;
    for (const auto& [recno, text] : expected) {
        dbf.GoToRecord(recno);
        const int32_t block = MemoBlockOf(dbf, "NOTES");
        // Length and text are compared separately, so MemoLength and ReadMemo are each checked
        // against the writer's text.
        EXPECT_EQ(memo->MemoLength(block), static_cast<int32_t>(text.size())) << "record " << recno;
        EXPECT_EQ(ReadAll(*memo, block), text) << "record " << recno;
        if (!text.empty()) ++withText;
    }
    // Requires at least one memo with text, so the test cannot pass on a fixture whose memos are
    // all empty.
    EXPECT_GT(withText, 0);
}

INSTANTIATE_TEST_SUITE_P(MemoFixtures, MemoFixture,
                         testing::Values(TFixture{"cdx-fpt", "test_cdx.dbf", "test_cdx.fpt"},
                                         TFixture{"vfp-cdx", "test_cdx.dbf", "test_cdx.fpt"},
                                         TFixture{"ntx-dbt", "test_ntx.dbf", "test_ntx.dbt"},
                                         TFixture{"ndx-dbt3", "XB.DBF", "XB.DBT"},
                                         TFixture{"ndx-dbt4", "XB.DBF", "XB.DBT"}),
                         [](const testing::TestParamInfo<TFixture>& info) {
                             std::string name = info.param.Name;
                             // Hyphens are removed because gtest names accept only letters, digits
                             // and underscores; "ndx-dbt3" becomes "ndxdbt3".
                             name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
                             return name;
                         });

// ---------------------------------------------------------------------------
// writing and reading back, every format
// ---------------------------------------------------------------------------

class MemoFormat : public testing::TestWithParam<TFormat> {};

// Many rewrites of a few records' memos with lengths around the block boundaries:
// after each write every record's memo still reads back, also after reopening.
TEST_P(MemoFormat, RewrittenMemosAllReadBack) {
    TMemoTable t(GetParam());
    // The lengths straddle block boundaries. With an 8-byte block header, 56 and 504 bytes exactly
    // fill one block of 64 or 512, and 57 and 505 need one more. With dBase III's two terminator
    // bytes, 510 bytes fill one 512-byte block. 1016 bytes fill two dBase IV blocks, and 65519 is
    // the dBase III length limit.
    const std::vector<size_t> lengths = {0,   1,   7,    8,    55,   56,   57,    63,
                                         64,  100, 120,  200,  504,  505,  510,   511,
                                         512, 513, 1000, 1016, 1024, 4000, 40000, 65519};
    struct TRecord {
        int32_t Block = 0;
        std::string Text;
    };
    // Ten records start with block 0 and empty text, which is what ReadAll returns for block 0.
    std::vector<TRecord> records(10);
    // A fixed seed makes every run write the same sequence, so a failing step can be reproduced.
    std::mt19937 random(20240611);
    // An ASSERT inside a lambda returns only from the lambda, so the loop checks HasFatalFailure
    // after each call.
    auto checkAll = [&](int step) {
        for (size_t r = 0; r < records.size(); ++r)
            ASSERT_EQ(ReadAll(*t.Memo, records[r].Block), records[r].Text)
                << "step " << step << " record " << r;
    };
    for (int step = 0; step < 150; ++step) {
        TRecord& record = records[random() % records.size()];
        record.Text = Text(lengths[random() % lengths.size()], step);
        // The returned block is stored because a grown memo can move to another block.
        record.Block = Rewrite(*t.Memo, record.Block, record.Text);
        checkAll(step);
        if (HasFatalFailure()) return;
        // Halfway through, the memos are read back through a freshly opened table and memo object.
        if (step == 100) {
            t.Close();
            t.Open();
            checkAll(step);
        }
    }
}

TEST_P(MemoFormat, LongMemoCrossesTransferPieces) {
    TMemoTable t(GetParam());
    // dBase III memos end at their first terminator and are measured up to 65 519 bytes.
    const std::string text = Text(GetParam().Version == 0x83 ? 65519 : 100000, 3);
    // Written, then read through a fresh table after Close and Open.
    const int32_t block = Write(*t.Memo, 0, text);
    t.Close();
    t.Open();
    EXPECT_EQ(ReadAll(*t.Memo, block), text);
}

TEST_P(MemoFormat, NoMemoHasLengthZeroAndReadsEmpty) {
    TMemoTable t(GetParam());
    EXPECT_EQ(t.Memo->MemoLength(0), 0);
    // The buffer is prefilled with 'x', so the test can see that ReadMemo writes a zero into the
    // first byte while it sets length to 0.
    uint8_t buffer[4] = {'x', 'x', 'x', 'x'};
    int32_t length = 4;
    t.Memo->ReadMemo(buffer, 0, length);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(buffer[0], 0);
}

TEST_P(MemoFormat, EmptyTextForRecordWithoutMemoWritesNothing) {
    TMemoTable t(GetParam());
    const std::string before = t.MemoBytes();
    int32_t block = 0;
    // With block 0 and length 0, the call returns 0, leaves block at 0 and leaves the file
    // unchanged byte for byte.
    int32_t length = 0;
    EXPECT_EQ(t.Memo->WriteMemo(reinterpret_cast<const uint8_t*>(""), block, length), 0);
    EXPECT_EQ(block, 0);
    EXPECT_EQ(t.MemoBytes(), before);
}

TEST_P(MemoFormat, SmallBufferGetsOnlyItsCapacity) {
    TMemoTable t(GetParam());
    const std::string text = Text(1000, 5);
    const int32_t block = Write(*t.Memo, 0, text);
    std::string buffer(300, '#');
    // Capacity 100 against 1000 bytes of text: exactly 100 bytes are copied and byte 100 keeps its
    // '#', so no terminator is added when the buffer is full.
    int32_t length = 100;
    t.Memo->ReadMemo(reinterpret_cast<uint8_t*>(buffer.data()), block, length);
    EXPECT_EQ(length, 100);
    EXPECT_EQ(buffer.substr(0, 100), text.substr(0, 100));
    EXPECT_EQ(buffer[100], '#');
}

TEST_P(MemoFormat, BlockBeyondEndOfFileIsFormatError) {
    TMemoTable t(GetParam());
    Write(*t.Memo, 0, "hello");
    // One block far past the end, one negative block, and the largest int32, whose byte offset at
    // 64 or 512 bytes per block exceeds 32 bits.
    for (const int32_t block : {1000000, -3, std::numeric_limits<int32_t>::max()}) {
        // The length query and the read must both raise the error, naming the memo file.
        EXPECT_EQ(ErrorOf([&] { t.Memo->MemoLength(block); }), FormatErrorText(*t.Memo)) << block;
        EXPECT_EQ(ErrorOf([&] { ReadAll(*t.Memo, block); }), FormatErrorText(*t.Memo)) << block;
    }
}

TEST_P(MemoFormat, HandlerThatReturnsGetsEmptyMemoForBlockBeyondEnd) {
    TMemoTable t(GetParam());
    // With the recording handler in place, errors return instead of throwing, so each call's
    // result can be checked.
    TRecordingHandler handler;
    // The out-of-range block gives length 0, and ReadMemo copies nothing.
    EXPECT_EQ(t.Memo->MemoLength(1000000), 0);
    std::string buffer(16, '#');
    int32_t length = 16;
    t.Memo->ReadMemo(reinterpret_cast<uint8_t*>(buffer.data()), 1000000, length);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(FirstReported(), FormatErrorCode);
}

// A record whose block number lies outside the file gets a new memo, and an empty text
// clears the reference instead of writing anything.
TEST_P(MemoFormat, WritingOverBlockOutsideFileStartsNewMemo) {
    TMemoTable t(GetParam());
    const int32_t first = Write(*t.Memo, 0, "first");
    // The out-of-range block is replaced by a new block, and the first memo stays readable.
    const int32_t moved = Write(*t.Memo, 1000000, "second");
    EXPECT_NE(moved, 1000000);
    EXPECT_EQ(ReadAll(*t.Memo, first), "first");
    EXPECT_EQ(ReadAll(*t.Memo, moved), "second");
    const std::string before = t.MemoBytes();
    EXPECT_EQ(Write(*t.Memo, 1000000, ""), 0);
    EXPECT_EQ(t.MemoBytes(), before);
}

// Rewriting a memo in place is only safe for the memo whose blocks were counted by
// the last read or write; another record's memo is written anew.
TEST_P(MemoFormat, WriteWithoutReadingFirstNeverOverwritesNeighbour) {
    TMemoTable t(GetParam());
    const int32_t big = Write(*t.Memo, 0, Text(3000, 1));
    const int32_t small = Write(*t.Memo, 0, "x");
    const int32_t after = Write(*t.Memo, 0, "neighbour");
    // In dBase III, the 3000 bytes plus two terminators take blocks 1-6, "x" takes block 7 and the
    // neighbour block 8. After this read, the last counted memo is six blocks long. Writing 2000
    // bytes in place at block 7 would then run over block 8, so the write below must not use that
    // count.
    ReadAll(*t.Memo, big);
    const int32_t rewritten = Write(*t.Memo, small, Text(2000, 2));
    EXPECT_EQ(ReadAll(*t.Memo, after), "neighbour");
    EXPECT_EQ(ReadAll(*t.Memo, rewritten), Text(2000, 2));
    EXPECT_EQ(ReadAll(*t.Memo, big), Text(3000, 1));
}

TEST_P(MemoFormat, WriteBeyondTwoGigabytesIsRefused) {
    TMemoTable t(GetParam());
    t.Close();
    // No block of any of the formats starts below 2^31 after this size.
    std::filesystem::resize_file(t.MemoPath, 0x7FFFFFF0);
    t.Open();
    EXPECT_EQ(ErrorOf([&] { Write(*t.Memo, 0, "hello"); }), "Disk write error - " + t.MemoPath);
    // The size is exactly as set, so the refused write appended nothing, not even padding.
    EXPECT_EQ(std::filesystem::file_size(t.MemoPath), 0x7FFFFFF0u);
}

TEST_P(MemoFormat, WriteOnAFullDiskIsADiskWriteError) {
    TMemoTable t(GetParam());
    Write(*t.Memo, 0, "first");
    t.Close();
    const size_t size = std::filesystem::file_size(t.MemoPath);
    // Room for a few bytes of the text, not for all of it.
    const std::string answer = test::WithFileSizeLimit(size + 10, [&] {
        t.Open();
        return ErrorOf([&] { Write(*t.Memo, 0, Text(300, 1)); });
    });
    EXPECT_EQ(answer, "Disk write error - " + t.MemoPath);
}

INSTANTIATE_TEST_SUITE_P(MemoFormats, MemoFormat,
                         testing::Values(Dbase3, Dbase4, FoxPro, VisualFoxPro), FormatName);

// ---------------------------------------------------------------------------
// block layouts
// ---------------------------------------------------------------------------

TEST(MemoDbase3, TextOf510BytesFitsOneBlockAnd512BytesTakeTwo) {
    TMemoTable t(Dbase3);
    const int32_t first = Write(*t.Memo, 0, Text(510, 1));
    // Block 0 is the header, so the first memo starts at block 1. The next-free number at offset 0
    // becomes 2, because 510 bytes plus two 0x1A bytes end exactly at byte 1024.
    EXPECT_EQ(first, 1);
    EXPECT_EQ(Le32(t.MemoBytes(), 0), 2u);
    EXPECT_EQ(t.MemoBytes().substr(512 + 510, 2), "\x1A\x1A");

    // 512 bytes plus the two terminators make 514 bytes, which take two blocks (2 and 3). Next
    // free becomes 4 and the file grows to 2048 bytes.
    const int32_t second = Write(*t.Memo, 0, Text(512, 2));
    EXPECT_EQ(second, 2);
    const std::string bytes = t.MemoBytes();
    EXPECT_EQ(Le32(bytes, 0), 4u);
    EXPECT_EQ(bytes.size(), 4u * 512);
    // The terminators spill into block 3, and the rest of that block is zero-filled.
    EXPECT_EQ(bytes.substr(3 * 512, 3), std::string("\x1A\x1A\0", 3));

    EXPECT_EQ(ReadAll(*t.Memo, first), Text(510, 1));
    EXPECT_EQ(ReadAll(*t.Memo, second), Text(512, 2));
}

TEST(MemoDbase3, ShorterTextIsRewrittenInPlace) {
    TMemoTable t(Dbase3);
    // 1500 bytes plus terminators take three blocks. "short" fits in the first block, so the memo
    // keeps its block and next free stays unchanged.
    const int32_t block = Write(*t.Memo, 0, Text(1500, 1));
    const uint32_t nextFree = Le32(t.MemoBytes(), 0);
    EXPECT_EQ(Rewrite(*t.Memo, block, "short"), block);
    EXPECT_EQ(Le32(t.MemoBytes(), 0), nextFree);
    EXPECT_EQ(ReadAll(*t.Memo, block), "short");
}

TEST(MemoDbase3, MemoWithoutTerminatorEndsAtEndOfFile) {
    TMemoTable t(Dbase3);
    t.Damage([](std::string& bytes) {
        // The fresh file is just its 512-byte header, so the 700 'x' bytes start at block 1 and
        // end inside block 2, and next free 3 points past them. No 0x1A follows, so the memo's
        // length runs to the end of the file.
        PutLe32(bytes, 0, 3);
        bytes += std::string(700, 'x');
    });
    t.Open();
    EXPECT_EQ(t.Memo->MemoLength(1), 700);
    EXPECT_EQ(ReadAll(*t.Memo, 1), std::string(700, 'x'));
}

TEST(MemoDbase3, LengthScanStopsAfter65519Bytes) {
    TMemoTable t(Dbase3);
    t.Damage([](std::string& bytes) {
        // Next free 140 (offset 71680) lies past the file's 70514 bytes. The terminators after
        // 70000 text bytes are never reached, because the scan stops at 65519.
        PutLe32(bytes, 0, 140);
        bytes += std::string(70000, 'x') + "\x1A\x1A";
    });
    t.Open();
    EXPECT_EQ(t.Memo->MemoLength(1), 65519);
}

TEST(MemoFoxPro, MemoGrowsInItsBlocksUntilItNeedsMore) {
    TMemoTable t(FoxPro);
    // The 512-byte header fills blocks 0-7 of 64 bytes.
    const int32_t block = Write(*t.Memo, 0, Text(100, 1));
    // 100 bytes plus the 8-byte block header make 108 bytes, which take two 64-byte blocks (8 and
    // 9), so next free is 10.
    EXPECT_EQ(block, 8);
    EXPECT_EQ(Be32(t.MemoBytes(), 0), 10u);

    // 110 + 8 = 118 bytes still fit in the 128 bytes of blocks 8-9, so the memo stays put and next
    // free is unchanged.
    EXPECT_EQ(Rewrite(*t.Memo, block, Text(110, 2)), 8);
    EXPECT_EQ(Be32(t.MemoBytes(), 0), 10u);

    // 200 + 8 = 208 bytes need four blocks. The memo moves to block 10, the end of the file, and
    // next free becomes 14.
    const int32_t moved = Rewrite(*t.Memo, block, Text(200, 3));
    EXPECT_EQ(moved, 10);
    EXPECT_EQ(Be32(t.MemoBytes(), 0), 14u);
    EXPECT_EQ(ReadAll(*t.Memo, moved), Text(200, 3));
}

TEST(MemoFoxPro, BlockHeaderAndPaddingAsWritten) {
    TMemoTable t(FoxPro);
    Write(*t.Memo, 0, "hello");
    const std::string bytes = t.MemoBytes();
    // Eight header blocks plus one memo block make 576 bytes.
    ASSERT_EQ(bytes.size(), 9u * 64);
    // The block header holds a type of 1 and then the text length 5, both big-endian. The text
    // follows, padded with 64 - 8 - 5 = 51 zero bytes to the end of the block.
    EXPECT_EQ(Be32(bytes, 8 * 64), 1u);
    EXPECT_EQ(Be32(bytes, 8 * 64 + 4), 5u);
    EXPECT_EQ(bytes.substr(8 * 64 + 8), "hello" + std::string(64 - 13, '\0'));
}

TEST(MemoFoxPro, BlockOfTypeTwoIsFormatError) {
    TMemoTable t(FoxPro);
    const int32_t block = Write(*t.Memo, 0, "picture");
    // Only the type word of the memo's block header is changed.
    t.Damage([&](std::string& bytes) { PutBe32(bytes, static_cast<size_t>(block) * 64, 2); });
    t.Open();
    EXPECT_EQ(ErrorOf([&] { t.Memo->MemoLength(block); }), FormatErrorText(*t.Memo));
}

TEST(MemoDbase4, FreedRunsAreReusedFirstFit) {
    TMemoTable t(Dbase4);
    auto head = [&] { return Le32(t.MemoBytes(), 0); };
    const int32_t a = Write(*t.Memo, 0, Text(1000, 1)); // 2 blocks
    const int32_t b = Write(*t.Memo, 0, Text(100, 2));  // 1 block
    const int32_t c = Write(*t.Memo, 0, Text(1500, 3)); // 3 blocks
    // With an 8-byte block header, 1008 bytes take blocks 1-2, 108 bytes take block 3 and 1508
    // bytes take blocks 4-6. The chain head at offset 0 therefore names block 7, the end of the
    // file.
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 3);
    EXPECT_EQ(c, 4);
    EXPECT_EQ(head(), 7u);

    // Growing to 4 blocks frees blocks 1-2 and appends at the end of the file.
    const int32_t grown = Rewrite(*t.Memo, a, Text(2000, 4));
    // 2008 bytes need four blocks, 7-10. Blocks 1-2 become the free run that the head now names.
    EXPECT_EQ(grown, 7);
    EXPECT_EQ(head(), 1u);
    EXPECT_EQ(Le32(t.MemoBytes(), 512), 11u); // the freed run links to the end of the file
    EXPECT_EQ(Le32(t.MemoBytes(), 516), 2u);  // and is 2 blocks long

    // New memos take the freed run: the first splits it, the second uses the rest.
    const int32_t d = Write(*t.Memo, 0, Text(300, 5));
    // 308 bytes take one block, so the run is split: its first block is used and the head moves to
    // block 2.
    EXPECT_EQ(d, 1);
    EXPECT_EQ(head(), 2u);
    const int32_t e = Write(*t.Memo, 0, Text(200, 6));
    // The run's last block is used up, so the head follows the run's link to 11, the end of the
    // file.
    EXPECT_EQ(e, 2);
    EXPECT_EQ(head(), 11u);
    const int32_t f = Write(*t.Memo, 0, Text(50, 7));
    // Nothing free remains, so this memo goes at the end of the file.
    EXPECT_EQ(f, 11);

    // Every memo still reads back, so no reuse overwrote a live memo.
    EXPECT_EQ(ReadAll(*t.Memo, b), Text(100, 2));
    EXPECT_EQ(ReadAll(*t.Memo, c), Text(1500, 3));
    EXPECT_EQ(ReadAll(*t.Memo, grown), Text(2000, 4));
    EXPECT_EQ(ReadAll(*t.Memo, d), Text(300, 5));
    EXPECT_EQ(ReadAll(*t.Memo, e), Text(200, 6));
    EXPECT_EQ(ReadAll(*t.Memo, f), Text(50, 7));
}

TEST(MemoDbase4, BlockHeaderAsWritten) {
    TMemoTable t(Dbase4);
    Write(*t.Memo, 0, "hello");
    const std::string bytes = t.MemoBytes();
    ASSERT_EQ(bytes.size(), 2u * 512);
    // A dBase IV block opens with the bytes FF FF 08 00, then a length that counts the 8 header
    // bytes plus the text: 8 + 5 = 13 (0x0D).
    EXPECT_EQ(bytes.substr(512, 8), std::string("\xFF\xFF\x08\x00\x0D\x00\x00\x00", 8));
    // 512 - 13 = 499 zero bytes pad the block.
    EXPECT_EQ(bytes.substr(520), "hello" + std::string(512 - 13, '\0'));
}

// Text and header filling their blocks exactly are given one block more than they
// write, so the chain names the block just past the end of the file.
TEST(MemoDbase4, ChainEndingJustPastTheFileIsAccepted) {
    TMemoTable t(Dbase4);
    const int32_t full = Write(*t.Memo, 0, Text(504, 1));
    EXPECT_EQ(t.MemoBytes().size(), 2u * 512);
    // 504 + 8 = 512 bytes fill block 1 exactly, yet the head becomes 3 while the file has only
    // blocks 0 and 1.
    EXPECT_EQ(Le32(t.MemoBytes(), 0), 3u);
    const int32_t next = Write(*t.Memo, 0, "next");
    // The head pointing past the file is accepted without error, and the next memo goes at block
    // 2, the file's end.
    EXPECT_EQ(next, 2);
    EXPECT_EQ(ReadAll(*t.Memo, full), Text(504, 1));
    EXPECT_EQ(ReadAll(*t.Memo, next), "next");
}

TEST(MemoDbase4, ZeroChainHeadMeansNothingIsFree) {
    TMemoTable t(Dbase4);
    const int32_t first = Write(*t.Memo, 0, "first");
    // Head 0 is taken as an empty chain, so the second memo goes after the first, at block 2,
    // rather than over the header.
    t.Damage([](std::string& bytes) { PutLe32(bytes, 0, 0); });
    t.Open();
    const int32_t second = Write(*t.Memo, 0, "second");
    EXPECT_EQ(second, 2);
    EXPECT_EQ(ReadAll(*t.Memo, first), "first");
    EXPECT_EQ(ReadAll(*t.Memo, second), "second");
}

TEST(MemoDbase4, FreeingAFreedRunAgainIsFormatError) {
    TMemoTable t(Dbase4);
    const int32_t block = Write(*t.Memo, 0, Text(700, 1));
    t.Memo->FreeBlocks(block);
    EXPECT_EQ(ErrorOf([&] { t.Memo->FreeBlocks(block); }), FormatErrorText(*t.Memo));
}

// ---------------------------------------------------------------------------
// damaged files
// ---------------------------------------------------------------------------

struct TDamage {
    const char* Name;
    TFormat Format;
    // Changes the bytes of a memo file whose memo "hello" starts at the given block.
    std::function<void(std::string& bytes, size_t blockOffset)> Change;
};
void PrintTo(const TDamage& value, std::ostream* out) {
    *out << value.Name;
}

class MemoDamagedBlock : public testing::TestWithParam<TDamage> {};

TEST_P(MemoDamagedBlock, ReadingReportsFormatError) {
    TMemoTable t(GetParam().Format);
    const int32_t block = Write(*t.Memo, 0, "hello");
    t.Damage([&](std::string& bytes) {
        // Change receives the byte offset of the memo's block: the block number times the block
        // size.
        GetParam().Change(bytes, static_cast<size_t>(block) *
                                     static_cast<size_t>(GetParam().Format.BlockSize));
    });
    t.Open();
    // The length query and the read must both raise the error.
    EXPECT_EQ(ErrorOf([&] { t.Memo->MemoLength(block); }), FormatErrorText(*t.Memo));
    EXPECT_EQ(ErrorOf([&] { ReadAll(*t.Memo, block); }), FormatErrorText(*t.Memo));
}

// A handler that returns gets no more than the file holds from the block on.
TEST_P(MemoDamagedBlock, HandlerThatReturnsGetsAtMostTheFile) {
    TMemoTable t(GetParam().Format);
    const int32_t block = Write(*t.Memo, 0, "hello");
    t.Damage([&](std::string& bytes) {
        GetParam().Change(bytes, static_cast<size_t>(block) *
                                     static_cast<size_t>(GetParam().Format.BlockSize));
    });
    t.Open();
    TRecordingHandler handler;
    // The room is the bytes left after the block's 8-byte header. For FoxPro's "hello" at block 8
    // in a 576-byte file, that is 576 - 512 - 8 = 56.
    const int32_t room =
        static_cast<int32_t>(t.MemoBytes().size()) - block * GetParam().Format.BlockSize - 8;
    const int32_t length = t.Memo->MemoLength(block);
    // Whatever length the damaged header claims, the reported length must lie between 0 and that
    // room.
    EXPECT_GE(length, 0);
    EXPECT_LE(length, room);
    EXPECT_EQ(FirstReported(), FormatErrorCode);
}

// Two cases claim huge lengths and one a length one byte too long. FoxTypeTwo sets a wrong type.
// Dbase4LengthBelowHeader sets a length of 3, below the 8 the header itself counts. Dbase4NoMarker
// clears the block's first two bytes.
INSTANTIATE_TEST_SUITE_P(
    MemoDamage, MemoDamagedBlock,
    testing::Values(TDamage{"FoxLengthPastEnd", FoxPro,
                            [](std::string& b, size_t at) { PutBe32(b, at + 4, 0xFFFFFFF0u); }},
                    TDamage{"FoxLengthOneBytePastEnd", FoxPro,
                            [](std::string& b, size_t at) {
                                // size - at - 7 is one byte more than the room after the header:
                                // 576 - 512 - 7 = 57, against 56.
                                PutBe32(b, at + 4, static_cast<uint32_t>(b.size() - at - 7));
                            }},
                    TDamage{"FoxTypeTwo", FoxPro,
                            [](std::string& b, size_t at) { PutBe32(b, at, 2); }},
                    TDamage{"Dbase4LengthPastEnd", Dbase4,
                            [](std::string& b, size_t at) { PutLe32(b, at + 4, 0x7FFFFFFFu); }},
                    TDamage{"Dbase4LengthBelowHeader", Dbase4,
                            [](std::string& b, size_t at) { PutLe32(b, at + 4, 3); }},
                    TDamage{"Dbase4NoMarker", Dbase4,
                            [](std::string& b, size_t at) { b[at] = b[at + 1] = 0; }}),
    [](const testing::TestParamInfo<TDamage>& info) { return info.param.Name; });

TEST(MemoFoxPro, HandlerThatReturnsReadsTextUpToEndOfFile) {
    TMemoTable t(FoxPro);
    const int32_t block = Write(*t.Memo, 0, "hello");
    t.Damage([&](std::string& bytes) {
        // The length field sits at offset 4 of the block header.
        PutBe32(bytes, static_cast<size_t>(block) * 64 + 4, 0xFFFFFFF0u);
    });
    t.Open();
    TRecordingHandler handler;
    // The read stops at the end of the file: "hello" plus the block's 51 padding zeros, which are
    // the 56 bytes of room.
    EXPECT_EQ(ReadAll(*t.Memo, block), "hello" + std::string(64 - 13, '\0'));
}

struct THeaderDamage {
    const char* Name;
    TFormat Format;
    // Unlike TDamage, Change edits the file as a whole rather than one block.
    std::function<void(std::string& bytes)> Change;
};
void PrintTo(const THeaderDamage& value, std::ostream* out) {
    *out << value.Name;
}

class MemoDamagedHeader : public testing::TestWithParam<THeaderDamage> {};

TEST_P(MemoDamagedHeader, OpeningReportsFormatError) {
    TMemoTable t(GetParam().Format);
    t.Damage(GetParam().Change);
    // Opening the table opens its memo, and that is where the header damage is found.
    EXPECT_EQ(ErrorOf([&] { t.Open(); }), "dBase memo record has format error - " + t.MemoPath);
}

// The file is neither padded to the block size it names nor read with it.
TEST_P(MemoDamagedHeader, HandlerThatReturnsLeavesFileAlone) {
    TMemoTable t(GetParam().Format);
    t.Damage(GetParam().Change);
    const std::string before = ReadFileBytes(t.MemoPath);
    TRecordingHandler handler;
    t.Open();
    // With the handler, Open still succeeds, and its memo reports length 0 for block 1.
    EXPECT_EQ(FirstReported(), FormatErrorCode);
    EXPECT_EQ(t.Memo->MemoLength(1), 0);
    EXPECT_EQ(ReadFileBytes(t.MemoPath), before);
}

// FoxPro's block size is in bytes 6 and 7; dBase IV's is the 32-bit little-endian word at offset
// 20. The cases set these to zero, to a huge value or to 8, or cut the header to 16 bytes so the
// dBase IV word is missing.
INSTANTIATE_TEST_SUITE_P(
    MemoDamage, MemoDamagedHeader,
    testing::Values(
        THeaderDamage{"FoxBlockSizeZero", FoxPro, [](std::string& b) { b[6] = b[7] = 0; }},
        THeaderDamage{"Dbase4BlockSizeZero", Dbase4, [](std::string& b) { PutLe32(b, 20, 0); }},
        THeaderDamage{"Dbase4BlockSizeHuge", Dbase4,
                      [](std::string& b) { PutLe32(b, 20, 0x7FFFFFFF); }},
        THeaderDamage{"Dbase4BlockSizeTiny", Dbase4, [](std::string& b) { PutLe32(b, 20, 8); }},
        THeaderDamage{"Dbase4HeaderCutShort", Dbase4, [](std::string& b) { b.resize(16); }}),
    [](const testing::TestParamInfo<THeaderDamage>& info) { return info.param.Name; });

// dBase IV files of 6 blocks of 512 bytes whose free chain is damaged.
struct TChainDamage {
    const char* Name;
    // Head is written at offset 0, and Runs[i] at the start of block i + 1.
    uint32_t Head;
    std::vector<std::pair<uint32_t, uint32_t>> Runs; // [next, length] at blocks 1, 2, ...
};
void PrintTo(const TChainDamage& value, std::ostream* out) {
    *out << value.Name;
}

class MemoDamagedChain : public testing::TestWithParam<TChainDamage> {
protected:
    void Build(TMemoTable& t) {
        t.Damage([&](std::string& bytes) {
            // The whole file is replaced by six zero-filled 512-byte blocks, with the chain head
            // at offset 0 and block size 512 at offset 20.
            bytes.assign(6 * 512, '\0');
            PutLe32(bytes, 0, GetParam().Head);
            PutLe32(bytes, 20, 512);
            for (size_t i = 0; i < GetParam().Runs.size(); ++i) {
                PutLe32(bytes, (i + 1) * 512, GetParam().Runs[i].first);
                PutLe32(bytes, (i + 1) * 512 + 4, GetParam().Runs[i].second);
            }
        });
        t.Open();
    }
};

TEST_P(MemoDamagedChain, WritingReportsFormatError) {
    TMemoTable t(Dbase4);
    Build(t);
    // 2000 + 8 bytes need four blocks, more than any one-block run, so the search follows the
    // chain past its first run and into the damage.
    EXPECT_EQ(ErrorOf([&] { Write(*t.Memo, 0, Text(2000, 1)); }), FormatErrorText(*t.Memo));
}

// With a handler that returns, the memo goes at the end of the file and the damaged
// link is replaced.
TEST_P(MemoDamagedChain, HandlerThatReturnsAppendsAtEnd) {
    TMemoTable t(Dbase4);
    Build(t);
    TRecordingHandler handler;
    const int32_t block = Write(*t.Memo, 0, Text(2000, 1));
    // The file has blocks 0-5, so its end is block 6.
    EXPECT_EQ(block, 6);
    EXPECT_EQ(FirstReported(), FormatErrorCode);
    EXPECT_EQ(ReadAll(*t.Memo, block), Text(2000, 1));
}

// Loop links 1 to 2 and back to 1. SelfLoop links 1 to itself. LinkPastEnd sets head 50 in a
// 6-block file. LaterLinkPastEnd has block 1 link to 40. RunPastEnd starts a 10-block run at block
// 1 that would end past block 5.
INSTANTIATE_TEST_SUITE_P(MemoDamage, MemoDamagedChain,
                         testing::Values(TChainDamage{"Loop", 1, {{2, 1}, {1, 1}}},
                                         TChainDamage{"SelfLoop", 1, {{1, 1}}},
                                         TChainDamage{"LinkPastEnd", 50, {}},
                                         TChainDamage{"LaterLinkPastEnd", 1, {{40, 1}}},
                                         TChainDamage{"RunPastEnd", 1, {{6, 10}}}),
                         [](const testing::TestParamInfo<TChainDamage>& info) {
                             return info.param.Name;
                         });

TEST(MemoFile, NextFreeInsideTheDataIsReplacedByEndOfFile) {
    for (const TFormat& format : {Dbase3, FoxPro}) {
        TMemoTable t(format);
        const int32_t first = Write(*t.Memo, 0, Text(700, 1));
        // Zeroing all four bytes gives next free 0 in either byte order, a block inside the
        // header.
        t.Damage([](std::string& bytes) { bytes[0] = bytes[1] = bytes[2] = bytes[3] = 0; });
        t.Open();
        const int32_t second = Write(*t.Memo, 0, "second");
        // The new memo goes after the first rather than over the header or the data.
        EXPECT_GT(second, first) << format.Name;
        EXPECT_EQ(ReadAll(*t.Memo, first), Text(700, 1)) << format.Name;
        EXPECT_EQ(ReadAll(*t.Memo, second), "second") << format.Name;
    }
}

// ---------------------------------------------------------------------------
// opening, names and renaming
// ---------------------------------------------------------------------------

TEST(MemoFile, MissingMemoFileIsReported) {
    TMemoTable t(FoxPro);
    t.Close();
    // The memo file is deleted while the table is closed. The open must then fail, naming the .fpt
    // path derived from the table's name.
    std::filesystem::remove(t.MemoPath);
    EXPECT_EQ(ErrorOf([&] { t.Open(); }), "File not found - " + t.Dir.File("t.fpt"));
}

TEST(MemoFile, TableWithoutMemoHasNoMemoObject) {
    TempDir dir;
    // Tables of version 0x03 and 0x30 with only a character field have no memo.
    CreateTableFile(dir.File("plain.dbf"), 0x03, {{"NAME", 'C', 10}});
    CreateTableFile(dir.File("vfp.dbf"), 0x30, {{"NAME", 'C', 10}});
    EXPECT_EQ(TVO_dBaseDBF(dir.File("plain.dbf"), true, false).OpenMemo(), nullptr);
    EXPECT_EQ(TVO_dBaseDBF(dir.File("vfp.dbf"), true, false).OpenMemo(), nullptr);
}

// Two tables whose names differ only in case each find their own memo file, and a
// memo file named in another case than its table is still found.
TEST(MemoFile, MemoNameFollowsTableNameCase) {
    TMemoTable lower(FoxPro, "pair.dbf");
    const std::string dir = lower.Dir.Path();
    lower.Close();
    // Upper-case copies of the table and memo sit beside the lower-case pair.
    std::filesystem::copy_file(dir + "/pair.dbf", dir + "/PAIR.DBF");
    std::filesystem::copy_file(dir + "/pair.fpt", dir + "/PAIR.FPT");
    lower.Open();
    const int32_t lowerBlock = Write(*lower.Memo, 0, "lower");
    {
        TVO_dBaseDBF upper(dir + "/PAIR.DBF", true, false);
        TVobjMemo* memo = upper.OpenMemo();
        // The upper-case table opens the upper-case memo file, not the lower-case one.
        EXPECT_EQ(memo->FileName, dir + "/PAIR.FPT");
        const int32_t upperBlock = Write(*memo, 0, "UPPER");
        EXPECT_EQ(ReadAll(*memo, upperBlock), "UPPER");
    }
    // The lower-case memo keeps its own text after the upper-case table wrote to its file.
    EXPECT_EQ(ReadAll(*lower.Memo, lowerBlock), "lower");
    EXPECT_EQ(lower.MemoPath, dir + "/pair.fpt");

    lower.Close();
    // other.DBF's own memo is removed and PAIR.FPT is renamed Other.fpt, so the table can reach it
    // only through a case-insensitive match.
    CreateTableFile(dir + "/other.DBF", 0xF5, {{"NAME", 'C', 10}, {"NOTES", 'M', 10}}, 64);
    std::filesystem::remove(dir + "/other.FPT");
    std::filesystem::rename(dir + "/PAIR.FPT", dir + "/Other.fpt");
    TVO_dBaseDBF other(dir + "/other.DBF", false, false);
    // Block 8 is the first block after FoxPro's 512-byte header; "UPPER" went there in the copy of
    // the still-empty memo.
    EXPECT_EQ(ReadAll(*other.OpenMemo(), 8), "UPPER");
}

class MemoRename : public testing::TestWithParam<TFormat> {};

TEST_P(MemoRename, MemoFollowsTableAndDbtHeaderNamesIt) {
    TMemoTable t(GetParam());
    const int32_t block = Write(*t.Memo, 0, "hello");
    const std::string original = t.MemoBytes();
    // Only the dBase III and dBase IV formats use .dbt.
    const bool dbt = GetParam().Version == 0x83 || GetParam().Version == 0x8B;
    const std::string ext = dbt ? ".dbt" : ".fpt";

    ASSERT_TRUE(t.Table->Rename(t.Dir.File("longtablename.dbf")));
    EXPECT_EQ(t.Memo->FileName, t.Dir.File("longtablename" + ext));
    EXPECT_FALSE(std::filesystem::exists(t.Dir.File("t" + ext)));
    std::string bytes = ReadFileBytes(t.Memo->FileName);
    // In a .dbt header, bytes 8-16 hold the new table name upper-cased, cut to 8 characters and
    // followed by a zero. A .fpt keeps its original bytes there.
    EXPECT_EQ(bytes.substr(8, 9), dbt ? std::string("LONGTABL\0", 9) : original.substr(8, 9));

    ASSERT_TRUE(t.Table->Rename(t.Dir.File("ab.dbf")));
    bytes = ReadFileBytes(t.Memo->FileName);
    // The shorter name is zero-padded across all nine bytes, so no part of the longer name
    // remains.
    EXPECT_EQ(bytes.substr(8, 9), dbt ? std::string("AB\0\0\0\0\0\0\0", 9) : original.substr(8, 9));
    // Apart from those nine bytes, renaming leaves the file unchanged, memo data included.
    EXPECT_EQ(bytes.substr(0, 8), original.substr(0, 8));
    EXPECT_EQ(bytes.substr(17), original.substr(17));
    EXPECT_EQ(ReadAll(*t.Memo, block), "hello");
}

INSTANTIATE_TEST_SUITE_P(MemoFormats, MemoRename, testing::Values(Dbase3, Dbase4, FoxPro),
                         FormatName);

// ---------------------------------------------------------------------------
// the memo lock of shared files
// ---------------------------------------------------------------------------

// One lock attempt, with a short wait, for the tests that expect the lock to fail.
class TQuickLockWait {
public:
    // Saves the two global wait settings and sets both to 1; the destructor restores them, so
    // later tests get the values that were set before.
    TQuickLockWait() : total_(LockWaitTotal), delay_(LockRetryDelay) {
        LockWaitTotal = 1;
        LockRetryDelay = 1;
    }
    ~TQuickLockWait() {
        LockWaitTotal = total_;
        LockRetryDelay = delay_;
    }
    TQuickLockWait(const TQuickLockWait&) = delete;
    TQuickLockWait& operator=(const TQuickLockWait&) = delete;

private:
    uint16_t total_;
    uint16_t delay_;
};

// A second handle on the memo file, as another program would have.
class TForeignHandle {
public:
    explicit TForeignHandle(const std::string& path) {
        // A handle opened through the OS layer, apart from the table's own handle; 0 means
        // success.
        EXPECT_EQ(OsOpenFile(path, true, true, handle_), 0);
    }
    ~TForeignHandle() { OsCloseFile(handle_); }
    TForeignHandle(const TForeignHandle&) = delete;
    TForeignHandle& operator=(const TForeignHandle&) = delete;
    // Locks length bytes from offset, returning 0 on success as the tests check.
    int32_t Lock(uint32_t offset, uint32_t length) { return OsLockRange(handle_, offset, length); }
    int32_t Unlock(uint32_t offset, uint32_t length) {
        return OsUnlockRange(handle_, offset, length);
    }

private:
    int handle_ = NoHandle;
};

struct TLockCase {
    const char* Name;
    int32_t Protocol;
    uint32_t ForeignOffset; // a byte another program holds
    // Whether the memo lock the engine takes under Protocol covers ForeignOffset.
    bool Conflicts;
};
void PrintTo(const TLockCase& value, std::ostream* out) {
    *out << value.Name;
}

class MemoLock : public testing::TestWithParam<TLockCase> {};

TEST_P(MemoLock, WriteWaitsForLockOfProtocol) {
    TMemoTable t(FoxPro);
    // The table is opened shared so that writing must take the memo lock.
    t.Open(true);
    t.Table->SetLockProtocol(GetParam().Protocol);
    TQuickLockWait quick;
    TForeignHandle other(t.MemoPath);
    // The other handle holds its byte before the write is tried.
    ASSERT_EQ(other.Lock(GetParam().ForeignOffset, 1), 0);
    if (GetParam().Conflicts) {
        // With the short wait the write gives up, and the error names the memo file.
        EXPECT_EQ(ErrorOf([&] { Write(*t.Memo, 0, "hello"); }),
                  "Record locked by another user - " + t.MemoPath);
        ASSERT_EQ(other.Unlock(GetParam().ForeignOffset, 1), 0);
    }
    // After the byte is released, or when it lies outside the lock, the write goes through.
    const int32_t block = Write(*t.Memo, 0, "hello");
    EXPECT_EQ(ReadAll(*t.Memo, block), "hello");
    // No memo lock stays held after the write.
    EXPECT_EQ(t.Memo->LockCount, 0);
}

// Each protocol has a case on a byte it must lock and, except FoxLock, a case on a neighbouring
// byte it must leave free.
INSTANTIATE_TEST_SUITE_P(MemoProtocols, MemoLock,
                         testing::Values(TLockCase{"Default", Default, 0x7FFFFFFD, true},
                                         TLockCase{"DefaultNeighbour", Default, 0x7FFFFFFE, false},
                                         TLockCase{"DB4LockFirstByte", DB4Lock, 0xEFFFFFFE, true},
                                         TLockCase{"DB4LockSecondByte", DB4Lock, 0xEFFFFFFF, true},
                                         TLockCase{"DB4LockNeighbour", DB4Lock, 0xEFFFFFFD, false},
                                         TLockCase{"ClipLock", ClipLock, 1000000000, true},
                                         TLockCase{"ClipLockNeighbour", ClipLock, 999999999, false},
                                         TLockCase{"FoxLock", FoxLock, 0x7FFFFFFD, true}),
                         [](const testing::TestParamInfo<TLockCase>& info) {
                             return info.param.Name;
                         });

TEST(MemoFile, UnknownLockProtocolNeverWritesSharedFile) {
    TMemoTable t(FoxPro);
    t.Open(true);
    // 7 matches none of the named protocols. The write is refused as locked, and the file keeps
    // its bytes.
    t.Table->SetLockProtocol(7);
    TQuickLockWait quick;
    const std::string before = t.MemoBytes();
    EXPECT_EQ(ErrorOf([&] { Write(*t.Memo, 0, "hello"); }),
              "Record locked by another user - " + t.MemoPath);
    EXPECT_EQ(t.MemoBytes(), before);
}

TEST(MemoFile, FailedWriteReleasesMemoLock) {
    TMemoTable t(Dbase4);
    // Head 50 lies past the end of the file, so the write fails while walking the chain.
    t.Damage([](std::string& bytes) { PutLe32(bytes, 0, 50); });
    t.Open(true);
    EXPECT_EQ(ErrorOf([&] { Write(*t.Memo, 0, "hello"); }), FormatErrorText(*t.Memo));
    // The failure still drops the memo lock: the count is 0, and another handle can lock
    // 0x7FFFFFFD, the byte the Default case conflicts on.
    EXPECT_EQ(t.Memo->LockCount, 0);
    TForeignHandle other(t.MemoPath);
    EXPECT_EQ(other.Lock(0x7FFFFFFD, 1), 0);
}

TEST(MemoFile, ErrorsGoThroughTheOwningTable) {
    // A table whose own report adds its name, as the dataset's table object does.
    class TNamingTable : public TVO_dBaseDBF {
    public:
        using TVO_dBaseDBF::TVO_dBaseDBF;
        // Throws with the code, subcode and info text, so the test can see that memo errors reach
        // this override.
        void ReportError(int32_t Code, int32_t SubCode, std::string_view Info) override {
            throw ETarnisError("table " + std::to_string(Code) + "/" + std::to_string(SubCode) +
                               " " + std::string(Info));
        }
    };
    TMemoTable t(FoxPro);
    const std::string memoPath = t.MemoPath;
    // Closed so that only the new table object holds the files.
    t.Close();
    TNamingTable table(t.Path, true, false);
    TVobjMemo* memo = table.OpenMemo();
    // Block 1000 lies past the end of the memo file, giving format error 1005/6199 with the memo
    // path as info.
    EXPECT_EQ(ErrorOf([&] { memo->MemoLength(1000); }), "table 1005/6199 " + memoPath);
    std::filesystem::remove(memoPath);
    // A new table object is needed, since the first one has already opened its memo.
    TNamingTable again(t.Dir.File("t.dbf"), true, false);
    // The missing memo file is reported through the table as 2/6101.
    EXPECT_EQ(ErrorOf([&] { again.OpenMemo(); }), "table 2/6101 " + memoPath);
}

} // namespace
} // namespace tarnis
