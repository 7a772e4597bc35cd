#include "engine/index/sort_block.h"

#include "engine/base/byte_order.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstddef>
#include <utility>

namespace tarnis {

namespace {

// Bytes of a form held in an entry's two words. The two functions below are templates
// only so as to take the sorter's private entry type.
constexpr uint32_t WordBytes = 16;

// Puts form bytes From .. From + 15 of an entry longer than From bytes into its words,
// zero past the form's end. The two loads may reach up to 15 bytes past the tail, into
// the next tail or the gap before the entries, never past the area; those bytes are
// masked off.
template <class Entry> void LoadWords(Entry& Item, uint32_t From, const uint8_t* Area) {
    const uint8_t* p = Area + Item.Tail + (From - WordBytes);
    const uint32_t left = Item.Length - From;
    assert(From >= WordBytes && left > 0);
    uint64_t first = GetBE64(p);
    uint64_t second = GetBE64(p + 8);
    if (left < 8) {
        first &= ~uint64_t{0} << (64 - 8 * left);
        second = 0;
    } else if (left == 8) {
        second = 0;
    } else if (left < 16) {
        second &= ~uint64_t{0} << (64 - 8 * (left - 8));
    }
    Item.Head[0] = first;
    Item.Head[1] = second;
}

template <class Entry> void PrefetchTail(const Entry& Item, const uint8_t* Area) {
    if (Item.Length > WordBytes) __builtin_prefetch(Area + Item.Tail);
}

// Byte Index (0..15) of an entry's two words.
template <class Entry> uint32_t WordByte(const Entry& Item, uint32_t Index) {
    return static_cast<uint32_t>(Item.Head[Index >> 3] >> (56 - 8 * (Index & 7))) & 0xFF;
}

// Orders entries by their words, then (a proper prefix first) by where their forms end
// within the window: Ending gives the length of a form ending in it, UINT32_MAX for
// one going on past it.
template <class Entry, class EndingOf>
bool WordsBefore(const Entry& A, const Entry& B, const EndingOf& Ending) {
    if (A.Head[0] != B.Head[0]) return A.Head[0] < B.Head[0];
    if (A.Head[1] != B.Head[1]) return A.Head[1] < B.Head[1];
    return Ending(A) < Ending(B);
}

// Sorts entries that share word bytes 0 .. Byte - 1 by their words (then their
// endings) with a most-significant-byte radix sort in place: a counting pass, then
// entries are swapped into their buckets (American flag sort), and each bucket is sorted
// on the next byte. A byte all the entries share costs the counting pass only;
// buckets too small to pay for a pass go to a comparison sort.
template <class Entry, class EndingOf>
void RadixSortWords(Entry* First, Entry* Last, uint32_t Byte, const EndingOf& Ending) {
    constexpr std::ptrdiff_t SmallBucket = 64;
    const auto before = [&Ending](const Entry& a, const Entry& b) {
        return WordsBefore(a, b, Ending);
    };
    for (; Byte < WordBytes; ++Byte) {
        if (Last - First < SmallBucket) break;
        std::array<size_t, 256> count{};
        for (const Entry* e = First; e != Last; ++e)
            ++count[WordByte(*e, Byte)];
        if (count[WordByte(*First, Byte)] == static_cast<size_t>(Last - First)) continue;
        std::array<Entry*, 256> next;
        std::array<Entry*, 256> end;
        Entry* at = First;
        for (size_t b = 0; b < 256; ++b) {
            next[b] = at;
            at += count[b];
            end[b] = at;
        }
        for (size_t b = 0; b < 256; ++b) {
            while (next[b] != end[b]) {
                Entry item = *next[b];
                uint32_t digit = WordByte(item, Byte);
                while (digit != b) {
                    std::swap(item, *next[digit]++);
                    digit = WordByte(item, Byte);
                }
                *next[b]++ = item;
            }
        }
        Entry* bucket = First;
        for (size_t b = 0; b < 256; ++b) {
            if (count[b] > 1) RadixSortWords(bucket, bucket + count[b], Byte + 1, Ending);
            bucket += count[b];
        }
        return;
    }
    // Few entries, or every word byte the same: the endings (or the words) decide.
    std::sort(First, Last, before);
}

// Sorts entries whose forms share their first Depth bytes and whose words hold form
// bytes Depth .. Depth + 15 (zero past a form's end), comparing whole words only.
// Forms ending inside the window order by their length after equal words (a proper
// prefix first; a zero byte past the end ties only with a 0x00 end mark or a form
// ending there too). Entries that tie on both words and go on past the window are
// sorted again on their next 16 bytes, then given back the words they shared.
// Longest: the longest form among the entries.
template <class Entry>
void SortEntries(Entry* First, Entry* Last, uint32_t Depth, uint32_t Longest, const uint8_t* Area) {
    const uint32_t window = Depth + WordBytes;
    const auto ending = [window](const Entry& e) {
        return e.Length > window ? UINT32_MAX : e.Length;
    };
    RadixSortWords(First, Last, 0, ending);
    if (Longest <= window) return; // no form goes on past the window
    for (Entry* group = First; group != Last;) {
        Entry* end = group + 1;
        while (end != Last && end->Head[0] == group->Head[0] && end->Head[1] == group->Head[1] &&
               ending(*end) == ending(*group))
            ++end;
        if (end - group > 1 && ending(*group) == UINT32_MAX) {
            const uint64_t shared[2] = {group->Head[0], group->Head[1]};
            for (Entry* e = group; e != end; ++e) {
                if (end - e > TtvSortBlock::PrefetchAhead)
                    PrefetchTail(e[TtvSortBlock::PrefetchAhead], Area);
                LoadWords(*e, window, Area);
            }
            SortEntries(group, end, window, Longest, Area);
            for (Entry* e = group; e != end; ++e) {
                e->Head[0] = shared[0];
                e->Head[1] = shared[1];
            }
        }
        group = end;
    }
}

} // namespace

bool TtvSortBlock::Add(const uint8_t* Form, int32_t Length) {
    const int32_t tail = std::max(Length - HeadBytes, 0);
    if (FormEnd + tail + Gap + int64_t{EntryBytes} * (EntryCount + 1) > AreaBytes) return false;
    uint8_t head[HeadBytes] = {};
    std::memcpy(head, Form, static_cast<size_t>(std::min(Length, HeadBytes)));
    ++EntryCount;
    TEntry& entry = First()[0];
    entry.Head[0] = GetBE64(head);
    entry.Head[1] = GetBE64(head + 8);
    entry.Tail = static_cast<uint32_t>(FormEnd);
    entry.Length = static_cast<uint32_t>(Length);
    LongestForm = std::max(LongestForm, Length);
    if (tail > 0) std::memcpy(Area + FormEnd, Form + HeadBytes, static_cast<size_t>(tail));
    FormEnd += tail;
    TotalFormBytes += Length;
    return true;
}

void TtvSortBlock::Empty() {
    EntryCount = 0;
    FormEnd = 0;
    TotalFormBytes = 0;
    LongestForm = 0;
}

// Sort forms order as their bytes do, a proper prefix first: the two words, then the
// tails (see SortEntries for the zeros past a form's end), then the lengths.
bool TtvSortBlock::EntryBefore(const TEntry& A, const TEntry& B) const {
    if (A.Head[0] != B.Head[0]) return A.Head[0] < B.Head[0];
    if (A.Head[1] != B.Head[1]) return A.Head[1] < B.Head[1];
    if (A.Length > HeadBytes && B.Length > HeadBytes) {
        const int32_t shorter = static_cast<int32_t>(std::min(A.Length, B.Length)) - HeadBytes;
        const int32_t same = CommonPrefixLength(Area + A.Tail, Area + B.Tail, shorter);
        if (same < shorter) return Area[A.Tail + same] < Area[B.Tail + same];
    }
    return A.Length < B.Length;
}

void TtvSortBlock::Sort(int64_t From, int64_t To) {
    assert(0 <= From && From <= To && To <= EntryCount);
    TEntry* first = First() + From;
    TEntry* last = First() + To;
    static_assert(HeadBytes == WordBytes);
    SortEntries(first, last, 0, static_cast<uint32_t>(LongestForm), Area);
    assert(std::is_sorted(first, last,
                          [this](const TEntry& a, const TEntry& b) { return EntryBefore(a, b); }));
}

} // namespace tarnis
