// TtvSort: the sorter behind every index build. A builder adds one (key, record
// number) pair per record with AddSortKey, then takes the pairs back in order with
// NextSortKey and writes its tree bottom-up.
//
// Order
//   Pairs come out by key value, then by record number (unsigned 32-bit); a
//   descending sort reverses both, so equal key values always come out in record
//   order of the sort's direction. Key values order as TtvVariant::Compare orders
//   them with the sort's collation table and prefix result -1:
//     vkText    trailing blanks removed, bytes through the collation table (when one
//               is given), a proper prefix before the longer text;
//     vkRaw     plain bytes, a proper prefix before the longer key;
//     vkNumber  numeric order; -0 is sorted and returned as 0; NaNs (which compare
//               with nothing) go before -inf or after +inf by their sign bit;
//     vkDate    the signed day number.
//   Keys of different kinds in one sort are grouped: raw, text, numbers, dates.
//   A unique sort returns only the first pair of each key value (the lowest record
//   number of an ascending sort). A pair added twice (same key bytes, same record
//   number) comes out once.
//
// Sort form (what the block and the runs hold; at most MaxSortFormLength bytes)
//   byte 0   the kind tag: 16 raw, 32 text, 48 number, 64 date
//   raw/text the bytes (text: trimmed, then mapped through the collation table),
//            each 0x00 written as 01 01 and each 0x01 as 01 02, then a 0x00 end
//            mark. Without the end mark a record number byte would be compared with
//            the next byte of a longer key; with it no form is a prefix of another
//            and the shorter key still sorts first.
//   number   the IEEE bits big-endian: sign bit flipped when clear, every bit
//            flipped when set, so the bytes order as the numbers do. All 8 bytes are
//            kept: a form shortened by its trailing bytes would be compared with the
//            record number that follows it.
//   date     the day number big-endian with its sign bit flipped
//   then     the record number, 4 bytes big-endian
//   then     only for text under a collation table that gives two bytes the same
//            weight: the original text, which the weights cannot give back (a table
//            that is a permutation is simply inverted).
// Forms order as their bytes do (memcmp, a proper prefix first), so that one byte
// comparison gives the order of key value and record number together.
//
// Phase 1: blocks. Pairs are gathered as fixed-width entries in a block of memory
// (TtvSortBlock, sort_block.h, which also tells how a block is sorted), allocated at
// the first pair. When the next pair does not fit, the block is sorted and written as
// a run in the sort's direction (a pair added twice once), and then reused. With one
// thread the block is the whole BlockCount * BlockSize bytes (rounded down to 8). With
// two it is two blocks of half that: while the helper thread sorts a full block and
// writes its run, the caller goes on filling the other.
//
// Phase 2: runs (TtvPageCollection). A run is the block's forms in order, in pages of
// PageSize bytes. Record: L (1 or 2 bytes: low 7 bits, 0x80 when a second byte holds
// L >> 7), S (same coding), then the last S bytes of the key; the first L - S bytes
// are those of the run's previous key. A 0 byte ends the records of a page (L is never
// 0, so the first byte of a record never is). A run holds at most 4 count bytes and
// the form per pair, plus the page ends.
//
// Phase 3: merging. A run written from a block (level 0) stays in memory while the
// pages of the runs in memory fit in ResidentBytes (by default none does: the blocks
// take the memory), otherwise it is written to the temporary file of level 0 as it
// is made. Whenever MergeWidth runs are at level k, they are merged into one run at
// level k + 1 written to the temporary file of that level (one file per level,
// emptied when its runs are merged). At the first NextSortKey the last block is
// sorted where it stands (with two threads, its two halves at once, one on each) and
// becomes the last input(s) of the final merge (it is not written as a run); the
// lowest levels are merged until at most MergeWidth inputs remain, and those are
// merged as the pairs are taken. Every merge picks the next key with a tree of losers
// over the inputs' heads: about log2(inputs) comparisons per key instead of a
// comparison with every input. A sort whose pairs fit in one block therefore never
// writes a run, and never starts the helper.
//
// Threads. With Threads 2 the sorter starts a helper thread at its first run. The
// helper sorts full blocks and writes their runs (and the merges between levels they
// cause) while the caller adds pairs, and runs the final merge while the caller takes
// them: it hands the merged forms over in chunks of PageSize bytes (TtvFormHandOff,
// sort_worker.h), so that the caller only turns each form back into a key and a
// record number. The helper touches only the sorter's own memory and temporary
// files; it is gone when the sorter is. Both threads give the same order.
//
// Memory bound. The sorter's own buffers (the blocks, run pages, page buffers of the
// runs on disk, the key buffer of each input being read and the hand-off chunks)
// never exceed
//   BlockCount * BlockSize                        blocks (12 MiB by default)
// + ResidentBytes                                 runs in memory (none by default)
// + (MergeWidth + 1) * PageSize                   merge buffers (1 064 960 bytes)
// + MergeWidth * MaxSortFormLength                key buffers of the inputs being read
// + HandOffChunks * PageSize, with two threads    hand-off chunks (65 536 bytes)
// = MemoryBound(Limits): 13 759 872 bytes (about 13.1 MiB) by default, whatever the
// number of keys. Beyond that the sorter keeps about 150 bytes per run, at most
// MergeWidth runs per level and one more level per factor MergeWidth of block flushes.
// Stats().PeakBytes reports the most it held at once.
//
// Temporary files are made with mkstemp in Limits.TempDirectory (empty: the system's
// temporary directory) and unlinked at once, so they vanish when the sorter goes, on
// every path including exceptions and crashes. A sort whose pairs fit in one block
// never touches the disk.
//
// Errors (ETarnisError):
//   "Sort key length greater than 240 bytes"            max key length above 240, or a
//                                                       key whose Size exceeds it
//   "Cannot add sort keys after beginning retrieval"    AddSortKey after NextSortKey
//   "Variant type cannot be sorted"                     a vkNone or vkLogical key
//   temporary files, through EngineError with Info = the directory: 3 "Path not found"
//   (or the mapped errno) with sub-code 1107 when the file cannot be made, 101 "Disk
//   write error" (1102), 100 "Disk read error" (1101), the mapped errno (1109) when it
//   cannot be emptied. After such a failure every later call repeats its message: the
//   runs may be incomplete and the sorter can only be destroyed. A failure on the
//   helper thread is reported (and the error handler called) on the caller's thread,
//   by the next AddSortKey that needs the helper or by NextSortKey.
#pragma once

#include "engine/base/values.h"
#include "engine/index/sort_block.h"
#include "platform/large_buffer.h"

#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tarnis {

class TtvSort;
class TtvSortFile;
class TtvMergeTree;
class TtvBlockInput;
class TtvSortWorker;
class TtvFormHandOff;

// Sizes the sorter works with. The defaults are those of a normal index build; tests
// use small ones to make a few thousand keys go through several runs and merges.
// Values out of range are brought into it: BlockSize 100 .. 16 MiB, BlockCount
// 1 .. 65 535 with blocks of 7 500 bytes .. 1 GiB in all (ten pairs of the longest
// form at least in each block), PageSize 2 048 .. 16 MiB, MergeWidth 2 .. 4 096,
// ResidentBytes 0 or more, Threads 1 .. 2 (1 on a machine of one processor).
struct TtvSortLimits {
    int32_t BlockSize = 1 << 20; // the blocks of pairs take BlockCount * BlockSize
    int32_t BlockCount = 12;     // bytes in all
    int32_t PageSize = 16384;    // bytes of one run page
    int64_t ResidentBytes = 0;   // run pages kept in memory before runs go to disk
    int32_t MergeWidth = 64;     // runs merged at once
    int32_t Threads = 2;         // 2: a helper thread sorts and merges beside the caller
    std::string TempDirectory;   // where runs go to disk; empty = system temp dir
};

struct TtvSortStats {
    int32_t BlockFlushes = 0; // runs written from the block
    int32_t LevelMerges = 0;  // merges of runs into one run on disk
    int64_t SpilledBytes = 0; // bytes written to temporary files
    int32_t WidestMerge = 0;  // most runs merged at once
    int64_t PeakBytes = 0;    // most bytes of the block, pages and key buffers held at once
};

// A sequence of sort forms in order, read one at a time by a merge: a run, or the
// sorted block itself at the end.
class TtvSortedInput {
public:
    virtual ~TtvSortedInput() = default;
    // Replaces the head key by the next form, or marks the input exhausted.
    virtual void ReadNext() = 0;
    bool Exhausted() const { return AtEnd; }
    const uint8_t* HeadKey() const { return Head; }
    int32_t HeadSize() const { return HeadLength; }
    // The head form's first 16 bytes as two big-endian words, zero past its end: most
    // comparisons of two heads are decided by them.
    const uint64_t* HeadWords() const { return Words; }

protected:
    // Sets the words from the head form, whose buffer holds at least 16 bytes.
    void LoadHeadWords();

    const uint8_t* Head = nullptr;
    int32_t HeadLength = 0;
    bool AtEnd = true;
    uint64_t Words[2] = {};
};

// One sorted run: its pages in memory (runs written from the block) or a region of a
// temporary file (runs written by a merge or that did not fit in memory), read back
// one record at a time.
class TtvPageCollection : public TtvSortedInput {
public:
    // File null: the pages stay in memory.
    TtvPageCollection(TtvSort& Sorter, int32_t Level, TtvSortFile* File);
    TtvPageCollection(const TtvPageCollection&) = delete;
    TtvPageCollection& operator=(const TtvPageCollection&) = delete;
    ~TtvPageCollection() override;

    // Appends a record for Key (Length bytes) of which the last Suffix differ from the
    // previous key appended.
    void AppendRecord(const uint8_t* Key, int32_t Length, int32_t Suffix);
    // Writes the last page of a run on disk and frees the write buffer.
    void FinishWriting();
    // Reads the first record into the head key (or marks the run exhausted).
    void StartReading();
    // Replaces the head key by the next record; frees each page once read past.
    void ReadNext() override;
    int32_t Level() const { return RunLevel; }

private:
    void StartPage();
    bool NextPage();
    void ReleaseAll();
    [[noreturn]] void Damaged() const;

    TtvSort& Sorter;
    const int32_t PageSize;                        // the sorter's, kept here: read for every record
    std::vector<std::unique_ptr<uint8_t[]>> Pages; // in memory: every page not yet read
    std::unique_ptr<uint8_t[]> Key;                // the head key while reading
    int32_t ReadPosition = -1;  // offset in CurrentPage; -1 = exhausted or not started
    int32_t WritePosition = -1; // -1 = no page yet
    uint8_t* CurrentPage = nullptr;
    uint32_t PageIndex = 0; // page being read
    uint32_t PageTotal = 0; // pages written
    int32_t RunLevel;
    TtvSortFile* File;                 // null for a run in memory
    uint64_t FileStart = 0;            // offset of the run's first page in File
    std::unique_ptr<uint8_t[]> Buffer; // run on disk: the page being written or read
};

class TtvSort {
public:
    static constexpr int32_t MaxSortKeyLength = 240;
    // Tag, 240 bytes escaped to 480 and the end mark, record number, 240 original bytes.
    static constexpr int32_t MaxSortFormLength =
        1 + 2 * MaxSortKeyLength + 1 + 4 + MaxSortKeyLength;
    // Chunks of PageSize bytes through which the helper hands forms over.
    static constexpr int32_t HandOffChunks = 4;

    // Raises "Sort key length greater than 240 bytes" when MaxKeyLength exceeds 240.
    // Collation (256 bytes, copied) or null orders text keys.
    TtvSort(int32_t MaxKeyLength, bool Unique, bool Ascending, const uint8_t* Collation,
            const TtvSortLimits& Limits = TtvSortLimits());
    TtvSort(const TtvSort&) = delete;
    TtvSort& operator=(const TtvSort&) = delete;
    virtual ~TtvSort();

    // Adds one pair; the key must be vkText, vkNumber, vkDate or vkRaw and is not
    // kept or changed.
    void AddSortKey(const TtvVariant& Key, int32_t RecordNumber);
    // The next pair in order, the key in the kind it was added with (text without its
    // trailing blanks); false when every pair was returned. The first call ends the
    // adding phase.
    bool NextSortKey(TtvVariant& Key, int32_t& RecordNumber);

    // The limits in force after bringing them into range, and the bound of the header
    // comment for them.
    const TtvSortLimits& Limits() const { return Limit; }
    static int64_t MemoryBound(const TtvSortLimits& Limits);
    // A copy: the helper may be counting while the caller asks.
    TtvSortStats Stats() const;

    const bool Unique;    // only the first pair of equal key values
    const bool Ascending; // false sorts descending
    // The caller's counters lie on a cache line of their own, written for every pair
    // while the helper reads the fields around them.
    alignas(64) int64_t KeyCount = 0; // pairs added so far
    int64_t ReturnedCount = 0;        // pairs NextSortKey has returned
    const int32_t MaxKeyLength;
    bool Inserting = true; // until the first NextSortKey

private:
    friend class TtvPageCollection;

    int32_t MakeSortForm(const TtvVariant& Key, uint32_t RecordNumber);
    int32_t KeyPartLength(const uint8_t* Form, int32_t Length) const;
    void DecodePair(const uint8_t* Form, int32_t Length, int32_t KeyPart, TtvVariant& Key,
                    int32_t& RecordNumber) const;

    void AddToBlock(const uint8_t* Form, int32_t Length);
    void AllocateBlock(int32_t Index);
    void FreeBlock(int32_t Index);
    void Flush(); // the block being filled is full
    void WriteBlockRun(TtvSortBlock& Block);
    void MergeLevel(int32_t Level);
    void Cascade(int32_t FromLevel);
    int32_t RunsAt(int32_t Level) const;
    int64_t RunBound(int64_t Bytes) const;
    TtvSortFile& LevelFile(int32_t Level);
    void StartRetrieval();
    void SortLastBlock(bool Split);
    const TtvSortedInput* NextDistinctHead(const uint8_t* Previous, int32_t PreviousLength);
    void MergeToHandOff();
    void ReleaseAll();
    void CheckUsable() const;
    [[noreturn]] void Fail(const std::exception_ptr& Error);
    void Account(int64_t Bytes);
    void WithStats(const std::function<void(TtvSortStats&)>& Change);

    alignas(64) TtvSortLimits Limit;         // a line apart from the caller's counters
    int64_t BlockBytes = 0;                  // of each block
    int32_t BlockTotal = 1;                  // blocks: 1, or 2 with two threads
    int32_t Filling = 0;                     // the block pairs go to
    std::array<TLargeBuffer, 2> BlockMemory; // empty until the first pair
    std::array<TtvSortBlock, 2> Blocks;      // over BlockMemory
    std::vector<std::unique_ptr<TtvPageCollection>> Runs;
    std::vector<std::unique_ptr<TtvBlockInput>> BlockInputs; // the last block, merged in place
    std::array<uint8_t, MaxSortFormLength> WorkKey{};        // the sort form being inserted
    // The last form taken from the final merge when no helper runs it.
    struct TLastForm {
        std::array<uint8_t, MaxSortFormLength> Bytes{};
        int32_t Length = -1; // -1 = none
    };
    TLastForm Last;
    bool HasCollation = false;
    bool CollationInjective = false;
    std::array<uint8_t, 256> Collation{};
    std::array<uint8_t, 256> InverseCollation{};
    std::vector<std::unique_ptr<TtvSortFile>> LevelFiles; // index = level
    std::unique_ptr<TtvMergeTree> Merge;                  // the final merge
    int64_t ResidentRunBytes = 0;                         // pages of runs held in memory
    std::string Failure;                                  // message of a failed flush or merge
    // The helper and the forms it hands over; both go first when the sorter goes.
    std::unique_ptr<TtvSortWorker> Worker;
    std::unique_ptr<TtvFormHandOff> HandOff;
    mutable std::mutex StatLock; // Stat and HeldBytes: both threads count
    int64_t HeldBytes = 0;
    TtvSortStats Stat;
};

} // namespace tarnis
