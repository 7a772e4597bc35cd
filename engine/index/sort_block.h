// TtvSortBlock: an area of memory in which the sorter gathers sort forms (see
// sorter.h) and sorts them in place. The area belongs to the caller.
//
// Layout. Each form takes a fixed-width entry of 24 bytes, laid down from the area's
// end towards its start:
//   0 (8)   form bytes 0..7 as a big-endian word (0 past the form's end)
//   8 (8)   form bytes 8..15 likewise
//   16 (4)  offset in the area of form bytes 16.. (the tail)
//   20 (4)  the form's length
// and the tails of forms longer than 16 bytes are laid down from the area's start.
// A gap of 16 bytes is kept between the last tail and the entries: the sort reads
// whole words, and a word read past the last tail lands in it, never in an entry that
// another thread may be moving.
// Entries are numbered from the lowest address: entry 0 is the one added last until
// a sort puts the entries in order.
//
// Sorting looks at whole words only: a radix sort on the bytes of the two words, most
// significant first (a byte that all entries of a bucket share costs one counting
// pass and no moves; buckets of fewer than 64 entries are finished by a comparison
// sort on the words), then, for forms ending within the words, the length; each group
// of entries that tie on both words and go on past them is sorted again on the next
// 16 bytes of its forms, loaded into the words, and so on. Numbers, dates and short
// keys sort in one pass; keys sharing long prefixes (a fixed-width text column at the
// front of a compound key) in a few. Forms order as their bytes do (a proper prefix
// first); the record number is part of every form, so two different pairs never tie.
//
// Disjoint ranges of entries may be sorted at the same time on different threads:
// a sort moves only the entries of its range and reads the tails, which stay put.
#pragma once

#include "engine/base/byte_order.h"

#include <cstdint>
#include <cstring>

namespace tarnis {

// The fields of a block lie on a cache line of their own: the caller adds to one block
// while the helper sorts and reads another.
class alignas(64) TtvSortBlock {
public:
    static constexpr int32_t EntryBytes = 24;
    static constexpr int32_t HeadBytes = 16; // form bytes held in an entry's words
    static constexpr int32_t Gap = 16;       // between the tails and the entries
    // Tails lie in the area in the order the pairs came, entries are visited in key
    // order: a tail is fetched this many entries before it is needed (Prefetch).
    static constexpr int32_t PrefetchAhead = 8;

    TtvSortBlock() = default;
    // Area: Bytes bytes, a multiple of 8, 8-aligned.
    TtvSortBlock(uint8_t* Area, int64_t Bytes) : Area(Area), AreaBytes(Bytes) {}

    // Adds a form of Length bytes, unless it does not fit: the block is then unchanged.
    bool Add(const uint8_t* Form, int32_t Length);
    // Sorts entries First .. Last - 1 into the ascending order of their forms.
    void Sort(int64_t First, int64_t Last);
    void Empty();

    int64_t Count() const { return EntryCount; }
    // Bytes of all the forms added.
    int64_t FormBytes() const { return TotalFormBytes; }
    // Entry Index's form, put together in Out (room for 16 bytes or its length, whichever
    // is more); returns its length.
    int32_t Form(int64_t Index, uint8_t* Out) const;
    // Asks for the tail of entry Index to be brought into the cache.
    void Prefetch(int64_t Index) const;

private:
    struct TEntry {
        uint64_t Head[2]; // form bytes 0..15, big-endian words
        uint32_t Tail;    // offset of form bytes 16.. in the area
        uint32_t Length;  // bytes of the form
    };
    static_assert(sizeof(TEntry) == EntryBytes);

    TEntry* First() const { return reinterpret_cast<TEntry*>(Area + AreaBytes) - EntryCount; }
    bool EntryBefore(const TEntry& A, const TEntry& B) const;

    uint8_t* Area = nullptr;
    int64_t AreaBytes = 0;
    int64_t FormEnd = 0;    // tails end here
    int64_t EntryCount = 0; // entries below the area's end
    int64_t TotalFormBytes = 0;
    int32_t LongestForm = 0;
};

inline int32_t TtvSortBlock::Form(int64_t Index, uint8_t* Out) const {
    const TEntry& entry = First()[Index];
    PutBE64(Out, entry.Head[0]);
    PutBE64(Out + 8, entry.Head[1]);
    const auto length = static_cast<int32_t>(entry.Length);
    if (length > HeadBytes)
        std::memcpy(Out + HeadBytes, Area + entry.Tail, static_cast<size_t>(length - HeadBytes));
    return length;
}

inline void TtvSortBlock::Prefetch(int64_t Index) const {
    const TEntry& entry = First()[Index];
    if (entry.Length > static_cast<uint32_t>(HeadBytes)) __builtin_prefetch(Area + entry.Tail);
}

} // namespace tarnis
