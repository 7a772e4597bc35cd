#include "engine/index/sorter.h"

#include "engine/base/disk_files.h"
#include "engine/base/errors.h"
#include "platform/os_file.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace tarnis {

namespace {

constexpr uint8_t TagRaw = 16;
constexpr uint8_t TagText = 32;
constexpr uint8_t TagNumber = 48;
constexpr uint8_t TagDate = 64;

// Two length bytes, two suffix-count bytes, the key.
constexpr int32_t MaxRecordBytes = 4 + TtvSort::MaxSortFormLength;

// The smallest block: ten pairs of the longest sort form.
constexpr int64_t MinBlockBytes = 10 * (TtvSort::MaxSortFormLength + 24);
// Entries address their tails with 32-bit offsets.
constexpr int64_t MaxBlockBytes = int64_t{1} << 30;

uint64_t LoadBigEndian64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return std::endian::native == std::endian::little ? __builtin_bswap64(v) : v;
}

void StoreBigEndian64(uint8_t* p, uint64_t v) {
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
    std::memcpy(p, &v, 8);
}

void PutBigEndian32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

uint32_t GetBigEndian32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

int32_t PutCount(uint8_t* p, int32_t v) {
    if (v < 0x80) {
        p[0] = static_cast<uint8_t>(v);
        return 1;
    }
    p[0] = static_cast<uint8_t>(0x80 | (v & 0x7F));
    p[1] = static_cast<uint8_t>(v >> 7);
    return 2;
}

int32_t CountBytes(int32_t v) {
    return v < 0x80 ? 1 : 2;
}

// Writes the escaped form of Count bytes (through Table when given) and the end
// mark; returns the bytes written.
int32_t Escape(const uint8_t* Bytes, int32_t Count, const uint8_t* Table, uint8_t* Out) {
    int32_t n = 0;
    for (int32_t i = 0; i < Count; ++i) {
        const uint8_t c = Table ? Table[Bytes[i]] : Bytes[i];
        if (c <= 1) {
            Out[n++] = 1;
            Out[n++] = static_cast<uint8_t>(c + 1);
        } else {
            Out[n++] = c;
        }
    }
    Out[n++] = 0;
    return n;
}

[[noreturn]] void Raise(int32_t Code, int32_t SubCode, const std::string& Info) {
    EngineError(Code, SubCode, Info);
    // A handler that returns cannot let the sort go on with a run missing.
    throw ETarnisError(Code, SubCode, Info);
}

} // namespace

// ---------------------------------------------------------------------------
// TtvSortFile: an unnamed temporary file of runs, one per merge level.
// ---------------------------------------------------------------------------
class TtvSortFile {
public:
    explicit TtvSortFile(const std::string& Directory) : Directory(Directory) {
        std::string pattern = (std::filesystem::path(Directory) / "tarnis-sort-XXXXXX").string();
        Handle = ::mkstemp(pattern.data());
        if (Handle < 0) {
            const int error = errno;
            Raise(error == ENOENT ? oserr::PathNotFound : MapErrno(error), sc::Open, Directory);
        }
        // Gone from the directory at once: nothing is left behind on any path.
        ::unlink(pattern.c_str());
        ::fcntl(Handle, F_SETFD, FD_CLOEXEC);
    }
    TtvSortFile(const TtvSortFile&) = delete;
    TtvSortFile& operator=(const TtvSortFile&) = delete;
    ~TtvSortFile() { ::close(Handle); }

    void Write(uint64_t Offset, const uint8_t* Bytes, size_t Count) {
        while (Count > 0) {
            const ssize_t done = ::pwrite(Handle, Bytes, Count, static_cast<off_t>(Offset));
            if (done < 0 && errno == EINTR) continue;
            if (done <= 0) Raise(101, sc::WriteAt, Directory);
            Bytes += done;
            Offset += static_cast<uint64_t>(done);
            Count -= static_cast<size_t>(done);
        }
    }

    void Read(uint64_t Offset, uint8_t* Bytes, size_t Count) {
        while (Count > 0) {
            const ssize_t done = ::pread(Handle, Bytes, Count, static_cast<off_t>(Offset));
            if (done < 0 && errno == EINTR) continue;
            if (done <= 0) Raise(100, sc::ReadAt, Directory);
            Bytes += done;
            Offset += static_cast<uint64_t>(done);
            Count -= static_cast<size_t>(done);
        }
    }

    // Called when every run of the file has been merged away.
    void Empty() {
        if (::ftruncate(Handle, 0) != 0) Raise(MapErrno(errno), sc::Truncate, Directory);
        End = 0;
    }

    const std::string Directory;
    int Handle = -1;
    uint64_t End = 0; // bytes in use
};

// ---------------------------------------------------------------------------
// TtvMergeTree: a tree of losers over run heads. Node 0 holds the winner, nodes
// 1 .. K-1 the loser of the match played there; the leaves K .. 2K-1 are the runs.
// After the winner's run moves on, only the matches on its path are replayed.
// ---------------------------------------------------------------------------
class TtvMergeTree {
public:
    TtvMergeTree(std::vector<TtvSortedInput*> Inputs, bool Ascending)
        : Inputs(std::move(Inputs)), Ascending(Ascending) {
        const uint32_t k = static_cast<uint32_t>(this->Inputs.size());
        Tree.assign(std::max<uint32_t>(k, 1), 0);
        std::vector<uint32_t> winners(2 * static_cast<size_t>(k));
        for (uint32_t i = 0; i < k; ++i)
            winners[k + i] = i;
        for (uint32_t n = k - 1; n >= 1; --n) {
            const uint32_t a = winners[2 * n], b = winners[2 * n + 1];
            const bool aWins = Beats(a, b);
            winners[n] = aWins ? a : b;
            Tree[n] = aWins ? b : a;
        }
        Tree[0] = k > 1 ? winners[1] : 0;
    }

    // The input holding the next key, or null when all are exhausted.
    TtvSortedInput* Winner() const {
        TtvSortedInput* run = Inputs[Tree[0]];
        return run->Exhausted() ? nullptr : run;
    }

    // Moves the winning run to its next key and finds the new winner.
    void Advance() {
        uint32_t current = Tree[0];
        Inputs[current]->ReadNext();
        const uint32_t k = static_cast<uint32_t>(Inputs.size());
        for (uint32_t n = (k + current) / 2; n >= 1; n /= 2) {
            if (Beats(Tree[n], current)) std::swap(Tree[n], current);
        }
        Tree[0] = current;
    }

private:
    // Whether run a's head comes before run b's. An exhausted run loses; equal heads
    // (only a pair added twice) go by run index.
    bool Beats(uint32_t a, uint32_t b) const {
        const TtvSortedInput* ra = Inputs[a];
        const TtvSortedInput* rb = Inputs[b];
        if (ra->Exhausted()) return false;
        if (rb->Exhausted()) return true;
        const int32_t la = ra->HeadSize(), lb = rb->HeadSize();
        int c = std::memcmp(ra->HeadKey(), rb->HeadKey(), static_cast<size_t>(std::min(la, lb)));
        if (c == 0) c = la < lb ? -1 : (la > lb ? 1 : 0);
        if (c == 0) return a < b;
        return Ascending ? c < 0 : c > 0;
    }

    std::vector<TtvSortedInput*> Inputs;
    std::vector<uint32_t> Tree;
    bool Ascending;
};

// ---------------------------------------------------------------------------
// TtvPageCollection
// ---------------------------------------------------------------------------
TtvPageCollection::TtvPageCollection(TtvSort& Sorter, int32_t Level, TtvSortFile* File)
    : Sorter(Sorter), RunLevel(Level), File(File) {
    if (File) FileStart = File->End;
}

TtvPageCollection::~TtvPageCollection() {
    ReleaseAll();
}

void TtvPageCollection::ReleaseAll() {
    const int64_t pageSize = Sorter.Limit.PageSize;
    int64_t resident = 0;
    for (const auto& page : Pages)
        if (page) resident += pageSize;
    Pages.clear();
    Sorter.ResidentRunBytes -= resident;
    Sorter.Account(-resident);
    if (Buffer) {
        Buffer.reset();
        Sorter.Account(-pageSize);
    }
    if (Key) {
        Key.reset();
        Sorter.Account(-TtvSort::MaxSortFormLength);
    }
    CurrentPage = nullptr;
}

void TtvPageCollection::StartPage() {
    const int32_t pageSize = Sorter.Limit.PageSize;
    if (File) {
        if (!Buffer) {
            Buffer = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(pageSize));
            Sorter.Account(pageSize);
        } else {
            File->Write(FileStart + uint64_t{PageTotal} * static_cast<uint64_t>(pageSize),
                        Buffer.get(), static_cast<size_t>(pageSize));
            Sorter.Stat.SpilledBytes += pageSize;
        }
        CurrentPage = Buffer.get();
    } else {
        Pages.push_back(std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(pageSize)));
        Sorter.ResidentRunBytes += pageSize;
        Sorter.Account(pageSize);
        CurrentPage = Pages.back().get();
    }
    if (WritePosition >= 0) ++PageTotal;
    WritePosition = 0;
}

void TtvPageCollection::AppendRecord(const uint8_t* Key, int32_t Length, int32_t Suffix) {
    const int32_t need = CountBytes(Length) + CountBytes(Suffix) + Suffix;
    if (WritePosition < 0 || WritePosition + need + 1 > Sorter.Limit.PageSize) StartPage();
    uint8_t* p = CurrentPage + WritePosition;
    p += PutCount(p, Length);
    p += PutCount(p, Suffix);
    std::memcpy(p, Key + (Length - Suffix), static_cast<size_t>(Suffix));
    p[Suffix] = 0;
    WritePosition += need;
}

void TtvPageCollection::FinishWriting() {
    if (WritePosition >= 0) ++PageTotal;
    if (File && Buffer) {
        const int32_t pageSize = Sorter.Limit.PageSize;
        File->Write(FileStart + uint64_t{PageTotal - 1} * static_cast<uint64_t>(pageSize),
                    Buffer.get(), static_cast<size_t>(pageSize));
        Sorter.Stat.SpilledBytes += pageSize;
        File->End = FileStart + uint64_t{PageTotal} * static_cast<uint64_t>(pageSize);
        Buffer.reset();
        Sorter.Account(-pageSize);
    }
    CurrentPage = nullptr;
    WritePosition = -1;
}

bool TtvPageCollection::NextPage() {
    const int32_t pageSize = Sorter.Limit.PageSize;
    if (CurrentPage) {
        if (!File) {
            Pages[PageIndex].reset();
            Sorter.ResidentRunBytes -= pageSize;
            Sorter.Account(-pageSize);
        }
        ++PageIndex;
    }
    if (PageIndex >= PageTotal) return false;
    if (File) {
        if (!Buffer) {
            Buffer = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(pageSize));
            Sorter.Account(pageSize);
        }
        File->Read(FileStart + uint64_t{PageIndex} * static_cast<uint64_t>(pageSize), Buffer.get(),
                   static_cast<size_t>(pageSize));
        CurrentPage = Buffer.get();
    } else {
        CurrentPage = Pages[PageIndex].get();
    }
    CurrentPage[pageSize - 1] = 0; // a damaged page still ends
    return true;
}

void TtvPageCollection::StartReading() {
    Key = std::make_unique_for_overwrite<uint8_t[]>(TtvSort::MaxSortFormLength);
    Sorter.Account(TtvSort::MaxSortFormLength);
    Head = Key.get();
    HeadLength = 0;
    AtEnd = false;
    PageIndex = 0;
    CurrentPage = nullptr;
    ReadPosition = -1;
    ReadNext();
}

void TtvPageCollection::Damaged() const {
    Raise(100, sc::ReadAt, File ? File->Directory : std::string());
}

void TtvPageCollection::ReadNext() {
    const int32_t pageSize = Sorter.Limit.PageSize;
    while (ReadPosition < 0 || CurrentPage[ReadPosition] == 0) {
        if (!NextPage()) {
            ReadPosition = -1;
            AtEnd = true;
            ReleaseAll();
            return;
        }
        ReadPosition = 0;
    }
    const uint8_t* p = CurrentPage + ReadPosition;
    const uint8_t* end = CurrentPage + pageSize - 1;
    int32_t counts[2];
    for (int32_t& count : counts) {
        if (p >= end) Damaged();
        count = *p & 0x7F;
        if (*p++ & 0x80) {
            if (p >= end) Damaged();
            count |= int32_t{*p++} << 7;
        }
    }
    const int32_t length = counts[0], suffix = counts[1];
    // The shortest form is a tag, an end mark and a record number.
    if (length < 6 || length > TtvSort::MaxSortFormLength || suffix > length ||
        length - suffix > HeadLength || suffix > end - p)
        Damaged();
    std::memcpy(Key.get() + (length - suffix), p, static_cast<size_t>(suffix));
    HeadLength = length;
    ReadPosition = static_cast<int32_t>(p + suffix - CurrentPage);
}

// ---------------------------------------------------------------------------
// TtvSort
// ---------------------------------------------------------------------------
namespace {

TtvSortLimits InRange(TtvSortLimits l) {
    l.BlockSize = std::clamp(l.BlockSize, 100, 1 << 24);
    l.BlockCount = std::clamp(l.BlockCount, 1, 65535);
    // The block must hold several of the longest pairs, and no more than its entries
    // can address.
    l.BlockCount = std::max<int32_t>(
        l.BlockCount, static_cast<int32_t>((MinBlockBytes + l.BlockSize - 1) / l.BlockSize));
    l.BlockCount =
        std::min<int32_t>(l.BlockCount, static_cast<int32_t>(MaxBlockBytes / l.BlockSize));
    l.PageSize = std::clamp(l.PageSize, 2048, 1 << 24);
    l.ResidentBytes = std::max<int64_t>(l.ResidentBytes, 0);
    l.MergeWidth = std::clamp(l.MergeWidth, 2, 4096);
    if (l.TempDirectory.empty()) {
        std::error_code error;
        const auto dir = std::filesystem::temp_directory_path(error);
        l.TempDirectory = error ? std::string("/tmp") : dir.string();
    }
    return l;
}

// Usable bytes of the block: a whole number of 8-byte words, so that the entries at
// its end stay aligned.
int64_t BlockBytesFor(const TtvSortLimits& l) {
    return (int64_t{l.BlockSize} * l.BlockCount) & ~int64_t{7};
}

// Bytes of the run a block holding RecordBytes bytes of records (each pair's form and
// its 4 count bytes) can give, spread over pages of which each is filled to within
// one record of its end. A full block gives at most its own size: a pair takes 24
// bytes of entry and its form less 16 there, and at most 4 + its form in the run.
int64_t RunBoundFor(const TtvSortLimits& l, int64_t RecordBytes) {
    const int64_t perPage = l.PageSize - (MaxRecordBytes + 1);
    return (RecordBytes / perPage + 1) * l.PageSize;
}

} // namespace

int64_t TtvSort::MemoryBound(const TtvSortLimits& Limits) {
    const TtvSortLimits l = InRange(Limits);
    return BlockBytesFor(l) + l.ResidentBytes + int64_t{l.MergeWidth + 1} * l.PageSize +
           int64_t{l.MergeWidth} * MaxSortFormLength;
}

TtvSort::TtvSort(int32_t MaxKeyLength, bool Unique, bool Ascending, const uint8_t* Collation,
                 const TtvSortLimits& Limits)
    : Unique(Unique), Ascending(Ascending), MaxKeyLength(MaxKeyLength), Limit(InRange(Limits)) {
    if (MaxKeyLength > MaxSortKeyLength)
        throw ETarnisError("Sort key length greater than 240 bytes");
    BlockBytes = BlockBytesFor(Limit);
    if (Collation) {
        HasCollation = true;
        std::memcpy(this->Collation.data(), Collation, 256);
        std::array<bool, 256> seen{};
        CollationInjective = true;
        for (int c = 0; c < 256; ++c) {
            const uint8_t w = Collation[c];
            if (seen[w]) CollationInjective = false;
            seen[w] = true;
            InverseCollation[w] = static_cast<uint8_t>(c);
        }
    }
}

TtvSort::~TtvSort() {
    // The runs account their pages back to this object: drop them first.
    Merge.reset();
    Runs.clear();
    BlockInput.reset();
}

void TtvSort::Account(int64_t Bytes) {
    HeldBytes += Bytes;
    Stat.PeakBytes = std::max(Stat.PeakBytes, HeldBytes);
}

void TtvSort::CheckUsable() const {
    if (!Failure.empty()) throw ETarnisError(Failure);
}

// ---- sort forms ----

int32_t TtvSort::MakeSortForm(const TtvVariant& Key, uint32_t RecordNumber) {
    uint8_t* w = WorkKey.data();
    const uint8_t* data = Key.IsEmpty() ? nullptr : Key.Data.get();
    const int32_t size = data && Key.Size > 0 ? Key.Size : 0;
    int32_t n = 1;
    int32_t textSize = -1; // text kept behind the record number
    switch (Key.Kind) {
    case vkRaw:
        w[0] = TagRaw;
        n += Escape(data, size, nullptr, w + 1);
        break;
    case vkText: {
        int32_t trimmed = size;
        while (trimmed > 0 && data[trimmed - 1] == ' ')
            --trimmed;
        w[0] = TagText;
        n += Escape(data, trimmed, HasCollation ? Collation.data() : nullptr, w + 1);
        if (HasCollation && !CollationInjective) textSize = trimmed;
        break;
    }
    case vkNumber: {
        double value = 0;
        if (data) std::memcpy(&value, data, std::min<size_t>(static_cast<size_t>(size), 8));
        uint64_t bits = std::bit_cast<uint64_t>(value);
        if (bits == 0x8000000000000000u) bits = 0; // -0 sorts as 0
        bits = (bits >> 63) ? ~bits : bits ^ 0x8000000000000000u;
        w[0] = TagNumber;
        PutBigEndian32(w + 1, static_cast<uint32_t>(bits >> 32));
        PutBigEndian32(w + 5, static_cast<uint32_t>(bits));
        n = 9;
        break;
    }
    case vkDate: {
        uint32_t day = 0;
        if (data) std::memcpy(&day, data, std::min<size_t>(static_cast<size_t>(size), 4));
        w[0] = TagDate;
        PutBigEndian32(w + 1, day ^ 0x80000000u);
        n = 5;
        break;
    }
    default:
        throw ETarnisError("Variant type cannot be sorted");
    }
    PutBigEndian32(w + n, RecordNumber);
    n += 4;
    if (textSize > 0) {
        std::memcpy(w + n, data, static_cast<size_t>(textSize));
        n += textSize;
    }
    return n;
}

int32_t TtvSort::KeyPartLength(const uint8_t* Form, int32_t Length) const {
    switch (Form[0]) {
    case TagNumber:
        return 9;
    case TagDate:
        return 5;
    default: {
        // Only text under a collation that gives two bytes one weight keeps its bytes
        // behind the record number; otherwise the record number ends the form.
        if (Form[0] == TagRaw || !HasCollation || CollationInjective) return Length - 4;
        const void* mark = std::memchr(Form + 1, 0, static_cast<size_t>(Length - 1));
        return mark ? static_cast<int32_t>(static_cast<const uint8_t*>(mark) - Form) + 1
                    : Length - 4;
    }
    }
}

void TtvSort::DecodePair(const uint8_t* Form, int32_t Length, int32_t KeyPart, TtvVariant& Key,
                         int32_t& RecordNumber) const {
    RecordNumber = static_cast<int32_t>(GetBigEndian32(Form + KeyPart));
    const uint8_t tag = Form[0];
    if (tag == TagNumber) {
        uint64_t bits = (uint64_t{GetBigEndian32(Form + 1)} << 32) | GetBigEndian32(Form + 5);
        bits = (bits >> 63) ? bits ^ 0x8000000000000000u : ~bits;
        Key.SetNumber(std::bit_cast<double>(bits));
        return;
    }
    if (tag == TagDate) {
        Key.SetDate(static_cast<int32_t>(GetBigEndian32(Form + 1) ^ 0x80000000u));
        return;
    }
    // Unescape the bytes between the tag and the end mark into the key.
    const uint8_t* p = Form + 1;
    const uint8_t* end = Form + KeyPart - 1;
    Key.SetSize(static_cast<int32_t>(end - p));
    uint8_t* out = Key.Data.get();
    int32_t n = 0;
    while (p < end) {
        const uint8_t c = *p++;
        out[n++] = c == 1 && p < end ? static_cast<uint8_t>(*p++ - 1) : c;
    }
    if (tag == TagText && HasCollation) {
        const int32_t tail = Length - KeyPart - 4;
        if (CollationInjective || tail != n) {
            for (int32_t i = 0; i < n; ++i)
                out[i] = InverseCollation[out[i]];
        } else {
            std::memcpy(out, Form + KeyPart + 4, static_cast<size_t>(n));
        }
    }
    Key.SetSize(n);
    Key.Kind = tag == TagText ? vkText : vkRaw;
}

// ---- the block ----

namespace {

// Bytes of a form held in an entry's two words. The two functions below are templates
// only so as to take the sorter's private entry type.
constexpr uint32_t WordBytes = 16;

// Puts form bytes From .. From + 15 of an entry longer than From bytes into its words,
// zero past the form's end. The two loads may reach up to 15 bytes past the tail, into
// the free middle of the block or the entries, never past the block's end; those bytes
// are masked off.
template <class Entry> void LoadWords(Entry& Item, uint32_t From, const uint8_t* Block) {
    const uint8_t* p = Block + Item.Tail + (From - WordBytes);
    const uint32_t left = Item.Length - From;
    assert(From >= WordBytes && left > 0);
    uint64_t first = LoadBigEndian64(p);
    uint64_t second = LoadBigEndian64(p + 8);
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

// Tails lie in the block in the order the pairs came, entries are visited in key
// order: a tail is fetched this many entries before it is needed.
constexpr ptrdiff_t PrefetchAhead = 8;

template <class Entry> void PrefetchTail(const Entry& Item, const uint8_t* Block) {
    if (Item.Length > WordBytes) __builtin_prefetch(Block + Item.Tail);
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
    constexpr ptrdiff_t SmallBucket = 64;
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
void SortEntries(Entry* First, Entry* Last, uint32_t Depth, uint32_t Longest,
                 const uint8_t* Block) {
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
                if (end - e > PrefetchAhead) PrefetchTail(e[PrefetchAhead], Block);
                LoadWords(*e, window, Block);
            }
            SortEntries(group, end, window, Longest, Block);
            for (Entry* e = group; e != end; ++e) {
                e->Head[0] = shared[0];
                e->Head[1] = shared[1];
            }
        }
        group = end;
    }
}

} // namespace

void TtvSort::AddToBlock(const uint8_t* Form, int32_t Length) {
    const int32_t tail = std::max(Length - HeadBytes, 0);
    if (FormEnd + tail + static_cast<int64_t>(sizeof(TSortEntry)) * (EntryCount + 1) > BlockBytes)
        Flush();
    if (!Block) {
        Block = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(BlockBytes));
        Account(BlockBytes);
    }
    uint8_t head[HeadBytes] = {};
    std::memcpy(head, Form, static_cast<size_t>(std::min(Length, HeadBytes)));
    TSortEntry& entry = Entries()[-(++EntryCount)];
    entry.Head[0] = LoadBigEndian64(head);
    entry.Head[1] = LoadBigEndian64(head + 8);
    entry.Tail = static_cast<uint32_t>(FormEnd);
    entry.Length = static_cast<uint32_t>(Length);
    LongestForm = std::max(LongestForm, Length);
    if (tail > 0) std::memcpy(Block.get() + FormEnd, Form + HeadBytes, static_cast<size_t>(tail));
    FormEnd += tail;
    RecordBytes += Length + 4;
}

TtvSort::TSortEntry* TtvSort::Entries() const {
    return reinterpret_cast<TSortEntry*>(Block.get() + BlockBytes);
}

// Sort forms order as their bytes do, a proper prefix first: the two words, then the
// tails (see SortEntries for the zeros past a form's end), then the lengths.
bool TtvSort::EntryBefore(const TSortEntry& A, const TSortEntry& B) const {
    if (A.Head[0] != B.Head[0]) return A.Head[0] < B.Head[0];
    if (A.Head[1] != B.Head[1]) return A.Head[1] < B.Head[1];
    if (A.Length > HeadBytes && B.Length > HeadBytes) {
        const int32_t same = CommonTail(A, B);
        const int32_t shorter = static_cast<int32_t>(std::min(A.Length, B.Length)) - HeadBytes;
        if (same < shorter) return Block[A.Tail + same] < Block[B.Tail + same];
    }
    return A.Length < B.Length;
}

// The bytes the tails of two forms longer than 16 bytes have in common, at most the
// shorter tail, compared a word at a time. A word may reach past a tail's end into
// the free middle of the block or the entries (never past the block: entries follow
// the tails), and those bytes are masked off.
int32_t TtvSort::CommonTail(const TSortEntry& A, const TSortEntry& B) const {
    const int32_t shorter = static_cast<int32_t>(std::min(A.Length, B.Length)) - HeadBytes;
    const uint8_t* a = Block.get() + A.Tail;
    const uint8_t* b = Block.get() + B.Tail;
    for (int32_t at = 0; at < shorter; at += 8) {
        uint64_t differ = LoadBigEndian64(a + at) ^ LoadBigEndian64(b + at);
        if (shorter - at < 8) differ &= ~uint64_t{0} << (64 - 8 * (shorter - at));
        if (differ) return at + std::countl_zero(differ) / 8;
    }
    return shorter;
}

// The bytes two entries' forms have in common from their start.
int32_t TtvSort::CommonPrefix(const TSortEntry& A, const TSortEntry& B) const {
    const int32_t shorter = static_cast<int32_t>(std::min(A.Length, B.Length));
    for (int word = 0; word < 2; ++word) {
        const uint64_t differ = A.Head[word] ^ B.Head[word];
        if (differ) return std::min(shorter, 8 * word + std::countl_zero(differ) / 8);
    }
    if (shorter <= HeadBytes) return shorter;
    return HeadBytes + CommonTail(A, B);
}

// Sorts the block's entries in place (ascending forms).
void TtvSort::SortBlock() {
    TSortEntry* first = Entries() - EntryCount;
    TSortEntry* last = Entries();
    static_assert(HeadBytes == WordBytes);
    SortEntries(first, last, 0, static_cast<uint32_t>(LongestForm), Block.get());
    assert(std::is_sorted(first, last, [this](const TSortEntry& a, const TSortEntry& b) {
        return EntryBefore(a, b);
    }));
}

void TtvSort::FreeBlock() {
    if (!Block) return;
    Block.reset();
    Account(-BlockBytes);
    EmptyBlock();
}

void TtvSort::EmptyBlock() {
    EntryCount = 0;
    FormEnd = 0;
    RecordBytes = 0;
    LongestForm = 0;
}

// Writes the sorted block's entries as a run in the sort's direction, a pair added
// twice once.
void TtvSort::WriteBlockRun(TtvPageCollection& Run) {
    TSortEntry* first = Entries() - EntryCount;
    TSortEntry* last = Entries();
    const TSortEntry* previous = nullptr;
    for (int64_t i = 0; i < EntryCount; ++i) {
        const TSortEntry& entry = Ascending ? first[i] : last[-1 - i];
        if (EntryCount - i > PrefetchAhead)
            PrefetchTail(Ascending ? first[i + PrefetchAhead] : last[-1 - i - PrefetchAhead],
                         Block.get());
        const auto length = static_cast<int32_t>(entry.Length);
        const int32_t common = previous ? CommonPrefix(*previous, entry) : 0;
        if (previous && common == length && previous->Length == entry.Length) continue;
        StoreBigEndian64(WalkKey.data(), entry.Head[0]);
        StoreBigEndian64(WalkKey.data() + 8, entry.Head[1]);
        if (length > HeadBytes)
            std::memcpy(WalkKey.data() + HeadBytes, Block.get() + entry.Tail,
                        static_cast<size_t>(length - HeadBytes));
        Run.AppendRecord(WalkKey.data(), length, length - common);
        previous = &entry;
    }
}

// The sorted last block as an input of the final merge: its entries in the sort's
// direction, each form put together in a buffer of the sorter's.
class TtvBlockInput : public TtvSortedInput {
public:
    explicit TtvBlockInput(TtvSort& Sorter) : Sorter(Sorter), Left(Sorter.EntryCount) {
        Step = Sorter.Ascending ? 1 : -1;
        Next = Sorter.Ascending ? Sorter.Entries() - Sorter.EntryCount : Sorter.Entries() - 1;
        Head = Sorter.WalkKey.data();
        AtEnd = false;
        ReadNext();
    }

    void ReadNext() override {
        if (Left == 0) {
            AtEnd = true;
            Sorter.FreeBlock();
            return;
        }
        const TtvSort::TSortEntry& entry = *Next;
        if (Left > PrefetchAhead) PrefetchTail(Next[Step * PrefetchAhead], Sorter.Block.get());
        Next += Step;
        --Left;
        uint8_t* form = Sorter.WalkKey.data();
        StoreBigEndian64(form, entry.Head[0]);
        StoreBigEndian64(form + 8, entry.Head[1]);
        HeadLength = static_cast<int32_t>(entry.Length);
        if (HeadLength > TtvSort::HeadBytes)
            std::memcpy(form + TtvSort::HeadBytes, Sorter.Block.get() + entry.Tail,
                        static_cast<size_t>(HeadLength - TtvSort::HeadBytes));
    }

private:
    TtvSort& Sorter;
    const TtvSort::TSortEntry* Next;
    ptrdiff_t Step;
    int64_t Left;
};

// ---- runs ----

int64_t TtvSort::RunBound(int64_t Bytes) const {
    return RunBoundFor(Limit, Bytes);
}

int32_t TtvSort::RunsAt(int32_t Level) const {
    return static_cast<int32_t>(std::count_if(
        Runs.begin(), Runs.end(), [Level](const auto& run) { return run->Level() == Level; }));
}

TtvSortFile& TtvSort::LevelFile(int32_t Level) {
    if (LevelFiles.size() <= static_cast<size_t>(Level)) LevelFiles.resize(Level + 1);
    auto& file = LevelFiles[static_cast<size_t>(Level)];
    if (!file) file = std::make_unique<TtvSortFile>(Limit.TempDirectory);
    return *file;
}

void TtvSort::Flush() {
    if (EntryCount == 0) return;
    try {
        // Keep the pages of the runs in memory within the budget: a run that might not
        // fit goes to the file of level 0 as it is written, and is read from there by
        // the one merge that takes it (merging the runs in memory to disk first would
        // copy them once more).
        const bool inMemory = ResidentRunBytes + RunBound(RecordBytes) <= Limit.ResidentBytes;
        auto run =
            std::make_unique<TtvPageCollection>(*this, 0, inMemory ? nullptr : &LevelFile(0));
        SortBlock();
        WriteBlockRun(*run);
        run->FinishWriting();
        Runs.push_back(std::move(run));
        ++Stat.BlockFlushes;
        EmptyBlock();
        Cascade(0);
    } catch (const std::exception& e) {
        Failure = e.what();
        throw;
    }
}

void TtvSort::Cascade(int32_t FromLevel) {
    for (int32_t level = FromLevel; RunsAt(level) >= Limit.MergeWidth; ++level)
        MergeLevel(level);
}

// Merges every run of a level into one run of the next level, on disk.
void TtvSort::MergeLevel(int32_t Level) {
    std::vector<TtvPageCollection*> inputs;
    for (const auto& run : Runs)
        if (run->Level() == Level) inputs.push_back(run.get());
    if (inputs.empty()) return;
    Stat.WidestMerge = std::max(Stat.WidestMerge, static_cast<int32_t>(inputs.size()));
    auto output = std::make_unique<TtvPageCollection>(*this, Level + 1, &LevelFile(Level + 1));
    for (TtvPageCollection* run : inputs)
        run->StartReading();
    TtvMergeTree tree(std::vector<TtvSortedInput*>(inputs.begin(), inputs.end()), Ascending);
    int32_t previous = 0; // LastKey holds the key written last
    while (const TtvSortedInput* winner = tree.Winner()) {
        const uint8_t* key = winner->HeadKey();
        const int32_t length = winner->HeadSize();
        const int32_t limit = std::min(previous, length);
        int32_t common = 0;
        while (common < limit && LastKey[static_cast<size_t>(common)] == key[common])
            ++common;
        output->AppendRecord(key, length, length - common);
        std::memcpy(LastKey.data() + common, key + common, static_cast<size_t>(length - common));
        previous = length;
        tree.Advance();
    }
    output->FinishWriting();
    std::erase_if(Runs, [Level](const auto& run) { return run->Level() == Level; });
    if (static_cast<size_t>(Level) < LevelFiles.size() && LevelFiles[static_cast<size_t>(Level)])
        LevelFiles[static_cast<size_t>(Level)]->Empty();
    Runs.push_back(std::move(output));
    ++Stat.LevelMerges;
}

void TtvSort::StartRetrieval() {
    Inserting = false;
    LastKeyLength = -1;
    try {
        if (EntryCount > 0) {
            SortBlock();
            BlockInput = std::make_unique<TtvBlockInput>(*this);
        } else {
            FreeBlock();
        }
        const size_t blockInputs = BlockInput ? 1 : 0;
        for (int32_t level = 0; Runs.size() + blockInputs > static_cast<size_t>(Limit.MergeWidth);
             ++level)
            MergeLevel(level);
        std::vector<TtvSortedInput*> inputs;
        for (const auto& run : Runs) {
            run->StartReading();
            inputs.push_back(run.get());
        }
        if (BlockInput) inputs.push_back(BlockInput.get());
        if (inputs.empty()) return;
        Stat.WidestMerge = std::max(Stat.WidestMerge, static_cast<int32_t>(inputs.size()));
        Merge = std::make_unique<TtvMergeTree>(std::move(inputs), Ascending);
    } catch (const std::exception& e) {
        Failure = e.what();
        throw;
    }
}

// ---- the two operations ----

void TtvSort::AddSortKey(const TtvVariant& Key, int32_t RecordNumber) {
    CheckUsable();
    if (!Inserting) throw ETarnisError("Cannot add sort keys after beginning retrieval");
    if (Key.Size > MaxKeyLength) throw ETarnisError("Sort key length greater than 240 bytes");
    const int32_t length = MakeSortForm(Key, static_cast<uint32_t>(RecordNumber));
    AddToBlock(WorkKey.data(), length);
    ++KeyCount;
}

bool TtvSort::NextSortKey(TtvVariant& Key, int32_t& RecordNumber) {
    CheckUsable();
    if (Inserting) StartRetrieval();
    if (!Merge) return false;
    try {
        while (const TtvSortedInput* winner = Merge->Winner()) {
            const uint8_t* form = winner->HeadKey();
            const int32_t length = winner->HeadSize();
            const int32_t keyPart = KeyPartLength(form, length);
            bool repeated = false;
            if (LastKeyLength >= 0) {
                // Unique: the same key value; otherwise the very same pair.
                const int32_t compared = Unique ? keyPart : length;
                repeated = (Unique ? KeyPartLength(LastKey.data(), LastKeyLength)
                                   : LastKeyLength) == compared &&
                           std::memcmp(LastKey.data(), form, static_cast<size_t>(compared)) == 0;
            }
            if (!repeated) {
                DecodePair(form, length, keyPart, Key, RecordNumber);
                std::memcpy(LastKey.data(), form, static_cast<size_t>(length));
                LastKeyLength = length;
                Merge->Advance();
                ++ReturnedCount;
                return true;
            }
            Merge->Advance();
        }
        // Every pair is out: give the memory back now.
        Merge.reset();
        Runs.clear();
        BlockInput.reset();
        FreeBlock();
        LevelFiles.clear();
        return false;
    } catch (const std::exception& e) {
        Failure = e.what();
        throw;
    }
}

} // namespace tarnis
