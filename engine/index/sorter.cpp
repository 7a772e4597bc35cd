#include "engine/index/sorter.h"

#include "engine/base/byte_order.h"
#include "engine/base/disk_files.h"
#include "engine/base/errors.h"
#include "engine/index/sort_worker.h"
#include "platform/os_file.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>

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
    if (!Table) {
        // Text seldom holds a byte below 2: then the bytes go as they are.
        bool plain = true;
        for (int32_t i = 0; i < Count; ++i)
            plain &= Bytes[i] > 1;
        if (plain) {
            if (Count > 0) std::memcpy(Out, Bytes, static_cast<size_t>(Count));
            Out[Count] = 0;
            return Count + 1;
        }
    }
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

// A failure of the sorter's runs or files. It is thrown where it happens, which may be
// on the helper thread, and reported on the caller's (TtvSort::Fail).
struct TSortFailure {
    int32_t Code;
    int32_t SubCode;
    std::string Info;
};

[[noreturn]] void Raise(int32_t Code, int32_t SubCode, const std::string& Info) {
    throw TSortFailure{Code, SubCode, Info};
}

// Words (a form's first 16 bytes as two big-endian words, zero past its end) of the
// form of Length bytes whose first Keep bytes are those of the form Words were of and
// whose next bytes begin at Next; 16 bytes must be readable there unless Keep >= 16.
void SpliceWords(uint64_t (&Words)[2], int32_t Keep, const uint8_t* Next, int32_t Length) {
    for (int32_t word = 0; word < 2; ++word) {
        const int32_t start = 8 * word;
        uint64_t v;
        if (Keep >= start + 8) {
            v = Words[word];
        } else if (Keep <= start) {
            v = GetBE64(Next + (start - Keep));
        } else {
            const int32_t kept = Keep - start; // 1 .. 7 leading bytes
            v = (Words[word] & (~uint64_t{0} << (64 - 8 * kept))) | (GetBE64(Next) >> (8 * kept));
        }
        const int32_t left = Length - start;
        if (left <= 0)
            v = 0;
        else if (left < 8)
            v &= ~uint64_t{0} << (64 - 8 * left);
        Words[word] = v;
    }
}

// Orders two forms as their bytes do, a proper prefix first (<0, 0, >0).
int CompareForms(const uint8_t* A, int32_t LengthA, const uint8_t* B, int32_t LengthB) {
    const int32_t shorter = std::min(LengthA, LengthB);
    const int32_t same = CommonPrefixLength(A, B, shorter);
    if (same < shorter) return A[same] < B[same] ? -1 : 1;
    return LengthA < LengthB ? -1 : (LengthA > LengthB ? 1 : 0);
}

// Whether two forms of Length bytes are the same. Two different pairs nearly always
// differ in their last bytes (the record number, or the text behind it), which are
// looked at first.
bool SameForm(const uint8_t* A, const uint8_t* B, int32_t Length) {
    if (Length >= 4 && std::memcmp(A + Length - 4, B + Length - 4, 4) != 0) return false;
    return CommonPrefixLength(A, B, Length) == Length;
}

constexpr int64_t PrefetchAhead = TtvSortBlock::PrefetchAhead;

// The last block is sorted in two halves at once from this many pairs.
constexpr int64_t SplitSortPairs = 16384;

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
        const uint64_t* wa = ra->HeadWords();
        const uint64_t* wb = rb->HeadWords();
        int c;
        if (wa[0] != wb[0])
            c = wa[0] < wb[0] ? -1 : 1;
        else if (wa[1] != wb[1])
            c = wa[1] < wb[1] ? -1 : 1;
        else
            c = CompareForms(ra->HeadKey(), ra->HeadSize(), rb->HeadKey(), rb->HeadSize());
        if (c == 0) return a < b;
        return Ascending ? c < 0 : c > 0;
    }

    std::vector<TtvSortedInput*> Inputs;
    std::vector<uint32_t> Tree;
    bool Ascending;
};

// ---------------------------------------------------------------------------
// TtvSortedInput, TtvPageCollection
// ---------------------------------------------------------------------------
void TtvSortedInput::LoadHeadWords() {
    for (int word = 0; word < 2; ++word) {
        const int32_t left = HeadLength - 8 * word;
        uint64_t v = GetBE64(Head + 8 * word);
        if (left <= 0)
            v = 0;
        else if (left < 8)
            v &= ~uint64_t{0} << (64 - 8 * left);
        Words[word] = v;
    }
}

TtvPageCollection::TtvPageCollection(TtvSort& Sorter, int32_t Level, TtvSortFile* File)
    : Sorter(Sorter), PageSize(Sorter.Limit.PageSize), RunLevel(Level), File(File) {
    if (File) FileStart = File->End;
}

TtvPageCollection::~TtvPageCollection() {
    ReleaseAll();
}

void TtvPageCollection::ReleaseAll() {
    const int64_t pageSize = PageSize;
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
    const int32_t pageSize = PageSize;
    if (File) {
        if (!Buffer) {
            Buffer = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(pageSize));
            Sorter.Account(pageSize);
        } else {
            File->Write(FileStart + uint64_t{PageTotal} * static_cast<uint64_t>(pageSize),
                        Buffer.get(), static_cast<size_t>(pageSize));
            Sorter.WithStats([pageSize](TtvSortStats& s) { s.SpilledBytes += pageSize; });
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
    if (WritePosition < 0 || WritePosition + need + 1 > PageSize) StartPage();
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
        const int32_t pageSize = PageSize;
        File->Write(FileStart + uint64_t{PageTotal - 1} * static_cast<uint64_t>(pageSize),
                    Buffer.get(), static_cast<size_t>(pageSize));
        Sorter.WithStats([pageSize](TtvSortStats& s) { s.SpilledBytes += pageSize; });
        File->End = FileStart + uint64_t{PageTotal} * static_cast<uint64_t>(pageSize);
        Buffer.reset();
        Sorter.Account(-pageSize);
    }
    CurrentPage = nullptr;
    WritePosition = -1;
}

bool TtvPageCollection::NextPage() {
    const int32_t pageSize = PageSize;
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
    const int32_t pageSize = PageSize;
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
    const int32_t keep = length - suffix;
    // The words come from the previous head's and the page where the page holds 16
    // bytes more: read back from the key, bytes stored a moment ago in pieces would
    // stall the load.
    const bool spliced = keep >= 16 || p + 16 <= CurrentPage + pageSize;
    if (spliced) SpliceWords(Words, keep, p, length);
    std::memcpy(Key.get() + keep, p, static_cast<size_t>(suffix));
    HeadLength = length;
#ifndef NDEBUG
    const uint64_t made[2] = {Words[0], Words[1]};
    LoadHeadWords();
    assert(!spliced || (made[0] == Words[0] && made[1] == Words[1]));
#endif
    if (!spliced) LoadHeadWords();
    ReadPosition = static_cast<int32_t>(p + suffix - CurrentPage);
}

// ---------------------------------------------------------------------------
// TtvSort
// ---------------------------------------------------------------------------
namespace {

TtvSortLimits InRange(TtvSortLimits l) {
    l.BlockSize = std::clamp(l.BlockSize, 100, 1 << 24);
    l.BlockCount = std::clamp(l.BlockCount, 1, 65535);
    l.Threads = std::clamp(l.Threads, 1, 2);
    // On a machine of one processor a helper could only take turns with the caller.
    if (std::thread::hardware_concurrency() == 1) l.Threads = 1;
    // Each block must hold several of the longest pairs, and no more than its entries
    // can address.
    const int64_t least = MinBlockBytes * l.Threads;
    l.BlockCount = std::max<int32_t>(l.BlockCount,
                                     static_cast<int32_t>((least + l.BlockSize - 1) / l.BlockSize));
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

// Usable bytes of each block: a whole number of 8-byte words, so that the entries at
// its end stay aligned.
int64_t BlockBytesFor(const TtvSortLimits& l) {
    return (int64_t{l.BlockSize} * l.BlockCount / l.Threads) & ~int64_t{7};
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
    const int64_t handOff = l.Threads > 1 ? int64_t{HandOffChunks} * l.PageSize : 0;
    return BlockBytesFor(l) * l.Threads + l.ResidentBytes + int64_t{l.MergeWidth + 1} * l.PageSize +
           int64_t{l.MergeWidth} * MaxSortFormLength + handOff;
}

TtvSort::TtvSort(int32_t MaxKeyLength, bool Unique, bool Ascending, const uint8_t* Collation,
                 const TtvSortLimits& Limits)
    : Unique(Unique), Ascending(Ascending), MaxKeyLength(MaxKeyLength), Limit(InRange(Limits)) {
    if (MaxKeyLength > MaxSortKeyLength)
        throw ETarnisError("Sort key length greater than 240 bytes");
    BlockBytes = BlockBytesFor(Limit);
    BlockTotal = Limit.Threads;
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
    // The helper may be writing a run or merging: it stops before what it uses goes.
    if (HandOff) HandOff->Cancel();
    Worker.reset();
    // The runs account their pages back to this object: drop them first.
    Merge.reset();
    Runs.clear();
    BlockInputs.clear();
}

void TtvSort::Account(int64_t Bytes) {
    std::lock_guard lock(StatLock);
    HeldBytes += Bytes;
    Stat.PeakBytes = std::max(Stat.PeakBytes, HeldBytes);
}

void TtvSort::WithStats(const std::function<void(TtvSortStats&)>& Change) {
    std::lock_guard lock(StatLock);
    Change(Stat);
}

TtvSortStats TtvSort::Stats() const {
    std::lock_guard lock(StatLock);
    return Stat;
}

void TtvSort::CheckUsable() const {
    if (!Failure.empty()) throw ETarnisError(Failure);
}

// A failure leaves the runs incomplete: it is kept, so that every later call repeats
// it, and reported here, on the caller's thread; a failure of the runs or their files
// goes through EngineError like any disk error.
void TtvSort::Fail(const std::exception_ptr& Error) {
    try {
        std::rethrow_exception(Error);
    } catch (const TSortFailure& failure) {
        ETarnisError error(failure.Code, failure.SubCode, failure.Info);
        Failure = error.what();
        EngineError(failure.Code, failure.SubCode, failure.Info);
        // A handler that returns cannot let the sort go on with a run missing.
        throw error;
    } catch (const std::exception& error) {
        Failure = error.what();
        throw;
    }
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
    if (std::memchr(p, 1, static_cast<size_t>(end - p)) == nullptr) {
        n = static_cast<int32_t>(end - p);
        if (n > 0) std::memcpy(out, p, static_cast<size_t>(n));
    } else {
        while (p < end) {
            const uint8_t c = *p++;
            out[n++] = c == 1 && p < end ? static_cast<uint8_t>(*p++ - 1) : c;
        }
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

// ---- the blocks ----

void TtvSort::AllocateBlock(int32_t Index) {
    BlockMemory[Index] = TLargeBuffer(static_cast<size_t>(BlockBytes));
    Blocks[Index] = TtvSortBlock(BlockMemory[Index].Data(), BlockBytes);
    Account(BlockBytes);
}

void TtvSort::FreeBlock(int32_t Index) {
    if (!BlockMemory[Index]) return;
    Blocks[Index] = TtvSortBlock();
    BlockMemory[Index] = TLargeBuffer();
    Account(-BlockBytes);
}

// A block's memory is taken when the first pair goes to it: a sort that fits in one
// block never takes the second.
void TtvSort::AddToBlock(const uint8_t* Form, int32_t Length) {
    if (!BlockMemory[Filling]) AllocateBlock(Filling);
    if (Blocks[Filling].Add(Form, Length)) return;
    Flush();
    if (!BlockMemory[Filling]) AllocateBlock(Filling);
    [[maybe_unused]] const bool added = Blocks[Filling].Add(Form, Length);
    assert(added); // an empty block holds ten of the longest forms
}

// The block being filled is full. With one thread it is written as a run here; with
// two the helper writes it while the caller fills the other block, once the helper
// has finished with that one.
void TtvSort::Flush() {
    TtvSortBlock& full = Blocks[Filling];
    if (BlockTotal == 1) {
        WriteBlockRun(full);
        return;
    }
    if (!Worker) Worker = std::make_unique<TtvSortWorker>();
    Worker->Wait();
    Worker->Start([this, &full] { WriteBlockRun(full); });
    Filling = 1 - Filling;
}

// Sorts a full block and writes its pairs as a run in the sort's direction, a pair
// added twice once; the block is then empty.
void TtvSort::WriteBlockRun(TtvSortBlock& Block) {
    const int64_t count = Block.Count();
    // Keep the pages of the runs in memory within the budget: a run that might not
    // fit goes to the file of level 0 as it is written, and is read from there by
    // the one merge that takes it (merging the runs in memory to disk first would
    // copy them once more).
    const int64_t recordBytes = Block.FormBytes() + 4 * count;
    const bool inMemory = ResidentRunBytes + RunBound(recordBytes) <= Limit.ResidentBytes;
    auto run = std::make_unique<TtvPageCollection>(*this, 0, inMemory ? nullptr : &LevelFile(0));
    Block.Sort(0, count);
    std::array<std::array<uint8_t, MaxSortFormLength>, 2> forms;
    int32_t previous = -1; // length of the form written last, in forms[1 - which]
    int which = 0;
    for (int64_t i = 0; i < count; ++i) {
        const int64_t index = Ascending ? i : count - 1 - i;
        const int64_t ahead = Ascending ? index + PrefetchAhead : index - PrefetchAhead;
        if (ahead >= 0 && ahead < count) Block.Prefetch(ahead);
        uint8_t* form = forms[static_cast<size_t>(which)].data();
        const int32_t length = Block.Form(index, form);
        const int32_t common =
            previous < 0 ? 0
                         : CommonPrefixLength(forms[static_cast<size_t>(1 - which)].data(), form,
                                              std::min(previous, length));
        if (common == length && previous == length) continue; // a pair added twice
        run->AppendRecord(form, length, length - common);
        previous = length;
        which = 1 - which;
    }
    run->FinishWriting();
    Runs.push_back(std::move(run));
    WithStats([](TtvSortStats& s) { ++s.BlockFlushes; });
    Block.Empty();
    Cascade(0);
}

// A sorted range of the last block as an input of the final merge, read in the sort's
// direction.
class TtvBlockInput : public TtvSortedInput {
public:
    TtvBlockInput(const TtvSortBlock& Block, int64_t First, int64_t Last, bool Ascending)
        : Block(Block), Next(Ascending ? First : Last - 1), Step(Ascending ? 1 : -1),
          Left(Last - First) {
        Head = Form.data();
        AtEnd = false;
        ReadNext();
    }

    void ReadNext() override {
        if (Left == 0) {
            AtEnd = true;
            return;
        }
        if (Left > PrefetchAhead) Block.Prefetch(Next + Step * PrefetchAhead);
        HeadLength = Block.Form(Next, Form.data());
        LoadHeadWords();
        Next += Step;
        --Left;
    }

private:
    const TtvSortBlock& Block;
    int64_t Next;
    int64_t Step;
    int64_t Left;
    std::array<uint8_t, TtvSort::MaxSortFormLength> Form;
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
    const auto width = static_cast<int32_t>(inputs.size());
    WithStats([width](TtvSortStats& s) { s.WidestMerge = std::max(s.WidestMerge, width); });
    auto output = std::make_unique<TtvPageCollection>(*this, Level + 1, &LevelFile(Level + 1));
    for (TtvPageCollection* run : inputs)
        run->StartReading();
    TtvMergeTree tree(std::vector<TtvSortedInput*>(inputs.begin(), inputs.end()), Ascending);
    int32_t previous = 0; // Last holds the key written last
    while (const TtvSortedInput* winner = tree.Winner()) {
        const uint8_t* key = winner->HeadKey();
        const int32_t length = winner->HeadSize();
        const int32_t common =
            CommonPrefixLength(Last.Bytes.data(), key, std::min(previous, length));
        output->AppendRecord(key, length, length - common);
        std::memcpy(Last.Bytes.data() + common, key + common, static_cast<size_t>(length - common));
        previous = length;
        tree.Advance();
    }
    output->FinishWriting();
    std::erase_if(Runs, [Level](const auto& run) { return run->Level() == Level; });
    if (static_cast<size_t>(Level) < LevelFiles.size() && LevelFiles[static_cast<size_t>(Level)])
        LevelFiles[static_cast<size_t>(Level)]->Empty();
    Runs.push_back(std::move(output));
    WithStats([](TtvSortStats& s) { ++s.LevelMerges; });
}

void TtvSort::StartRetrieval() {
    Inserting = false;
    Last.Length = -1;
    if (Worker) {
        // The other block's run is written; its memory is not needed any more.
        Worker->Wait();
        FreeBlock(1 - Filling);
    }
    // The last block's pairs make one input of the final merge, or two when its halves
    // are sorted at once (which needs room for three inputs).
    const int64_t last = BlockMemory[Filling] ? Blocks[Filling].Count() : 0;
    const bool split = Worker && last >= SplitSortPairs && Limit.MergeWidth > 2;
    const size_t blockInputs = last == 0 ? 0 : (split ? 2 : 1);
    for (int32_t level = 0; Runs.size() + blockInputs > static_cast<size_t>(Limit.MergeWidth);
         ++level)
        MergeLevel(level);
    if (last > 0)
        SortLastBlock(split);
    else
        FreeBlock(Filling);
    std::vector<TtvSortedInput*> inputs;
    for (const auto& run : Runs) {
        run->StartReading();
        inputs.push_back(run.get());
    }
    for (const auto& input : BlockInputs)
        inputs.push_back(input.get());
    if (inputs.empty()) return;
    const auto width = static_cast<int32_t>(inputs.size());
    WithStats([width](TtvSortStats& s) { s.WidestMerge = std::max(s.WidestMerge, width); });
    Merge = std::make_unique<TtvMergeTree>(std::move(inputs), Ascending);
    if (Worker) {
        HandOff = std::make_unique<TtvFormHandOff>(Limit.PageSize, HandOffChunks);
        Account(HandOff->Bytes());
        Worker->Start([this] { MergeToHandOff(); });
    }
}

// Sorts the block being filled where it stands, and makes it the last input of the
// final merge; Split: as two halves, one sorted on the helper.
void TtvSort::SortLastBlock(bool Split) {
    TtvSortBlock& block = Blocks[Filling];
    const int64_t count = block.Count();
    const int64_t half = Split ? count / 2 : count;
    if (Split) {
        Worker->Start([&block, half] { block.Sort(0, half); });
        block.Sort(half, count);
        Worker->Wait();
    } else {
        block.Sort(0, count);
    }
    BlockInputs.push_back(std::make_unique<TtvBlockInput>(block, 0, half, Ascending));
    if (half < count)
        BlockInputs.push_back(std::make_unique<TtvBlockInput>(block, half, count, Ascending));
    Account(int64_t{MaxSortFormLength} * static_cast<int64_t>(BlockInputs.size()));
}

// The final merge's next head that does not repeat the form Previous of PreviousLength
// bytes (-1: none) — unique: its key value; otherwise the very pair — skipping those
// that do; null when every form is out. The caller copies the head, then moves the
// merge on (Merge->Advance()).
const TtvSortedInput* TtvSort::NextDistinctHead(const uint8_t* Previous, int32_t PreviousLength) {
    while (const TtvSortedInput* winner = Merge->Winner()) {
        const uint8_t* form = winner->HeadKey();
        const int32_t length = winner->HeadSize();
        bool repeated = false;
        if (PreviousLength >= 0 && Unique) {
            const int32_t keyPart = KeyPartLength(form, length);
            repeated = KeyPartLength(Previous, PreviousLength) == keyPart &&
                       CommonPrefixLength(Previous, form, keyPart) == keyPart;
        } else if (PreviousLength >= 0) {
            repeated = PreviousLength == length && SameForm(Previous, form, length);
        }
        if (!repeated) return winner;
        Merge->Advance();
    }
    return nullptr;
}

// The helper's job while the caller takes the pairs: the final merge into the hand-off.
// The form put last, the one the next is compared with, stays where the hand-off put
// it until the hand-off has gone round its ring.
void TtvSort::MergeToHandOff() {
    try {
        const uint8_t* previous = nullptr;
        int32_t previousLength = -1;
        while (const TtvSortedInput* head = NextDistinctHead(previous, previousLength)) {
            previous = HandOff->Put(head->HeadKey(), head->HeadSize());
            if (!previous) break; // the caller has gone
            previousLength = head->HeadSize();
            Merge->Advance();
        }
    } catch (...) {
        HandOff->Close();
        throw;
    }
    HandOff->Close();
}

// Every pair is out: the memory and the helper go now rather than with the sorter.
void TtvSort::ReleaseAll() {
    Worker.reset();
    if (HandOff) {
        Account(-HandOff->Bytes());
        HandOff.reset();
    }
    Merge.reset();
    Runs.clear();
    if (!BlockInputs.empty()) {
        Account(-int64_t{MaxSortFormLength} * static_cast<int64_t>(BlockInputs.size()));
        BlockInputs.clear();
    }
    FreeBlock(0);
    FreeBlock(1);
    LevelFiles.clear();
}

// ---- the two operations ----

void TtvSort::AddSortKey(const TtvVariant& Key, int32_t RecordNumber) {
    CheckUsable();
    if (!Inserting) throw ETarnisError("Cannot add sort keys after beginning retrieval");
    if (Key.Size > MaxKeyLength) throw ETarnisError("Sort key length greater than 240 bytes");
    const int32_t length = MakeSortForm(Key, static_cast<uint32_t>(RecordNumber));
    try {
        AddToBlock(WorkKey.data(), length);
    } catch (...) {
        Fail(std::current_exception());
    }
    ++KeyCount;
}

bool TtvSort::NextSortKey(TtvVariant& Key, int32_t& RecordNumber) {
    CheckUsable();
    try {
        if (Inserting) StartRetrieval();
        const uint8_t* form = Last.Bytes.data();
        int32_t length = 0;
        bool found = false;
        if (HandOff) {
            found = HandOff->Take(form, length);
            if (!found) Worker->Wait(); // throws what stopped the merge
        } else if (Merge) {
            if (const TtvSortedInput* head = NextDistinctHead(Last.Bytes.data(), Last.Length)) {
                Last.Length = head->HeadSize();
                std::memcpy(Last.Bytes.data(), head->HeadKey(), static_cast<size_t>(Last.Length));
                Merge->Advance();
                found = true;
            }
            length = Last.Length;
        } else {
            return false;
        }
        if (!found) {
            ReleaseAll();
            return false;
        }
        DecodePair(form, length, KeyPartLength(form, length), Key, RecordNumber);
        ++ReturnedCount;
        return true;
    } catch (...) {
        Fail(std::current_exception());
    }
}

} // namespace tarnis
