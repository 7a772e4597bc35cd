// The compound file's node codec (see node_codec.h for the bytes).
#include "engine/index/cdx/node_codec.h"

#include "engine/base/byte_order.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>

namespace tarnis {

namespace {

// Length of the leading bytes a and b share, counted over the shorter of the two: "ABCD" and "ABX"
// give 2, and an empty view gives 0.
int32_t CommonPrefix(std::string_view a, std::string_view b) {
    return CommonPrefixLength(reinterpret_cast<const uint8_t*>(a.data()),
                              reinterpret_cast<const uint8_t*>(b.data()),
                              static_cast<int32_t>(std::min(a.size(), b.size())));
}

// Bits needed to write v, with 0 giving 0: 8 gives 4, 10 gives 4, 40 gives 6 and 240 gives 8.
int32_t BitLength(uint32_t v) {
    return v == 0 ? 0 : 32 - std::countl_zero(v);
}

// The 4-bit form of trailing general-collation weights, written from the end of
// Bytes back to its start.
void LowNibbles(uint8_t* Bytes, int32_t Length) {
    // Stops at the first byte below 0xF0 seen from the end, so only the trailing run changes: 41
    // F3 F1 becomes 41 03 01, and 41 F3 20 stays as it is.
    for (int32_t i = Length - 1; i >= 0 && Bytes[i] >= 0xF0; --i)
        Bytes[i] &= 0x0F;
}

// The 0xF0 form back: trailing bytes below 0x10 of Bytes[0 .. End), the first byte
// excepted (a primary weight).
void HighNibbles(uint8_t* Bytes, int32_t End) {
    // j > 0 leaves Bytes[0] alone even when it is below 0x10: 05 03 01 becomes 05 F3 F1.
    for (int32_t j = End - 1; j > 0 && Bytes[j] < 0x10; --j)
        Bytes[j] |= 0xF0;
}

// Entry Index of the node being decoded: one of the entry objects the node came with
// (its buffer reused), or a new one past them.
TVobjIndexKeyData& EntryAt(TCDXNode& Node, int32_t Index) {
    // Decoders ask for indices 0, 1, 2, … in order, so Index is never more than one past the end;
    // at the end a fresh entry is appended, and below it the existing object is overwritten.
    const auto i = static_cast<size_t>(Index);
    assert(i <= Node.Entries.size());
    if (i == Node.Entries.size()) Node.Entries.push_back(std::make_unique<TVobjIndexKeyData>());
    return *Node.Entries[i];
}

// One entry from a key's bytes: a character key without its trailing blanks, any
// other key as its raw bytes.
void DecodeEntry(TVobjIndexKeyData& Entry, const uint8_t* Key, int32_t Length, bool Text,
                 int32_t Record, int32_t Reference) {
    // Text keys reach here padded with blanks, so the blanks are cut before storing; non-text keys
    // keep every byte, including zero padding.
    if (Text) {
        while (Length > 0 && Key[Length - 1] == ' ')
            --Length;
        Entry.SetString(
            std::string_view(reinterpret_cast<const char*>(Key), static_cast<size_t>(Length)));
    } else {
        Entry.SetBytes(Key, Length);
    }
    Entry.RecordNumber = Record;
    Entry.Reference = Reference;
}

// Keeps KeyLength within the decoders' fixed work buffer of CdxMaxKeyLength bytes, and rejects a
// zero or negative length.
bool ValidKeyLength(const TCDXKeyFormat& Format) {
    return Format.KeyLength > 0 && Format.KeyLength <= CdxMaxKeyLength;
}

// Reads header bytes 14..23; PutLayout writes the same offsets back, so the two are exact
// inverses.
TCDXLeafLayout GetLayout(const uint8_t* Image) {
    TCDXLeafLayout layout;
    layout.RecordMask = GetLE32(Image + 14);
    layout.DuplicateMask = Image[18];
    layout.TrailMask = Image[19];
    layout.RecordBits = Image[20];
    layout.DuplicateBits = Image[21];
    layout.TrailBits = Image[22];
    layout.EntryBytes = Image[23];
    return layout;
}

void PutLayout(uint8_t* Image, const TCDXLeafLayout& Layout) {
    PutLE32(Image + 14, Layout.RecordMask);
    Image[18] = Layout.DuplicateMask;
    Image[19] = Layout.TrailMask;
    Image[20] = Layout.RecordBits;
    Image[21] = Layout.DuplicateBits;
    Image[22] = Layout.TrailBits;
    Image[23] = Layout.EntryBytes;
}

// The layout describes entries that the two count fields and the record number can
// share.
bool ConsistentLayout(const TCDXLeafLayout& L) {
    // Each check guards the decoder. At most 8 entry bytes fit the 64-bit number the decoder
    // assembles, and at least 3 hold the two-byte count word. Masks must be 2^bits - 1, so a count
    // never exceeds what its bits hold. The RecordBits == 32 case is checked apart because
    // shifting a 32-bit value by 32 is undefined.
    const int32_t entryBytes = L.EntryBytes;
    return entryBytes >= 3 && entryBytes <= 8 && L.DuplicateBits <= 8 && L.TrailBits <= 8 &&
           L.RecordBits + L.DuplicateBits + L.TrailBits <= 8 * entryBytes &&
           L.DuplicateMask == (1u << L.DuplicateBits) - 1 &&
           L.TrailMask == (1u << L.TrailBits) - 1 && L.RecordBits <= 32 &&
           (L.RecordBits == 32 || (L.RecordMask >> L.RecordBits) == 0);
}

// Validates the layout and key length first, so the loop below only indexes inside the 488-byte
// area and the 240-byte work buffer.
bool DecodeLeaf(const uint8_t* Image, const TCDXKeyFormat& Format, TCDXNode& Node) {
    Node.FreeSpace = GetLE16(Image + 12);
    Node.Layout = GetLayout(Image);
    const TCDXLeafLayout& layout = Node.Layout;
    if (!ConsistentLayout(layout) || !ValidKeyLength(Format)) return false;
    const int32_t entryBytes = layout.EntryBytes;
    const int32_t keyLength = Format.KeyLength;
    const int32_t count = CDXKeyCount(Image);
    // Entries fill the area from the front, so key bytes may never reach below this offset.
    const int32_t entriesEnd = count * entryBytes;
    if (entriesEnd > CdxLeafArea) return false;

    const uint8_t pad = Format.Text ? ' ' : 0;
    uint8_t work[CdxMaxKeyLength];
    // The buffer starts filled with the padding byte so that a first key, or a key whose counts
    // leave gaps, reads pad bytes there rather than garbage.
    std::memset(work, pad, sizeof work);
    const uint8_t* area = Image + CdxLeafHeaderSize;
    // Key pieces are stored from the end of the area backwards, so the first key's piece ends at
    // 488.
    int32_t position = CdxLeafArea;
    Node.Entries.reserve(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        const uint8_t* e = area + i * entryBytes;
        uint64_t bits = 0;
        // Assembles the entry as a little-endian number; the record number is its low bits, and
        // the mask removes the count bits above it.
        for (int32_t k = 0; k < entryBytes; ++k)
            bits |= static_cast<uint64_t>(e[k]) << (8 * k);
        const uint32_t record = static_cast<uint32_t>(bits) & layout.RecordMask;
        // With TrailBits = DuplicateBits = 4 and w = 0x3500, t = 3 and u = 5; with key length 10
        // that leaves 2 stored bytes.
        const uint32_t w = GetLE16(e + entryBytes - 2);
        const int32_t t = static_cast<int32_t>((w >> (16 - layout.TrailBits)) & layout.TrailMask);
        const int32_t u = static_cast<int32_t>(
            (w >> (16 - layout.TrailBits - layout.DuplicateBits)) & layout.DuplicateMask);
        // Rejecting u + t above the key length keeps stored non-negative and the memset within
        // work.
        if (u + t > keyLength) return false;
        const int32_t stored = keyLength - u - t;
        // Also rejects a piece that would run into the entry array, so a damaged count never reads
        // outside the area.
        if (position - stored < entriesEnd) return false;
        position -= stored;
        // The first u bytes of work are left as the previous iteration wrote them; this is what
        // makes prefix sharing work, so work must persist across the loop.
        std::memcpy(work + u, area + position, static_cast<size_t>(stored));
        const int32_t end = keyLength - t;
        // The dropped bytes, so that a later key sharing them reads them right.
        std::memset(work + end, pad, static_cast<size_t>(t));
        // Only up to end: the t pad bytes just written are not weight bytes.
        if (Format.General) HighNibbles(work, end);
        // Both RecordNumber and Reference get the record number, as the header promises for leaf
        // entries.
        DecodeEntry(EntryAt(Node, i), work, Format.Text ? end : keyLength, Format.Text,
                    static_cast<int32_t>(record), static_cast<int32_t>(record));
    }
    // Drops entry objects left over from an earlier, larger decode of Node.
    Node.Entries.resize(static_cast<size_t>(count));
    return true;
}

bool DecodeBranch(const uint8_t* Image, const TCDXKeyFormat& Format, TCDXNode& Node) {
    if (!ValidKeyLength(Format)) return false;
    const int32_t keyLength = Format.KeyLength;
    // Each entry is the key plus a big-endian record number and a big-endian child position.
    const int32_t entrySize = keyLength + 8;
    const int32_t count = CDXKeyCount(Image);
    // For key length 10, entries are 18 bytes, so at most 27 fit in 500.
    if (count > CdxBranchArea / entrySize) return false;
    uint8_t work[CdxMaxKeyLength];
    Node.Entries.reserve(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        const uint8_t* p = Image + CdxNodeHeaderSize + i * entrySize;
        std::memcpy(work, p, static_cast<size_t>(keyLength));
        // Trailing blanks are skipped first so that HighNibbles starts at the last weight byte;
        // end > 1 keeps at least the primary weight.
        if (Format.General) {
            int32_t end = keyLength;
            while (end > 1 && work[end - 1] == ' ')
                --end;
            HighNibbles(work, end);
        }
        // The full padded key is passed; DecodeEntry cuts the blanks of a text key. The child
        // position goes into Reference.
        DecodeEntry(EntryAt(Node, i), work, keyLength, Format.Text,
                    static_cast<int32_t>(GetBE32(p + keyLength)),
                    static_cast<int32_t>(GetBE32(p + keyLength + 4)));
    }
    Node.Entries.resize(static_cast<size_t>(count));
    return true;
}

} // namespace

// ---------------------------------------------------------------------------
// Header and layout
// ---------------------------------------------------------------------------

TCDXNodeHeader CDXGetNodeHeader(const uint8_t* Image) {
    // Bytes 2..3 (the key count) are not part of the header struct; CDXKeyCount reads them.
    TCDXNodeHeader header;
    header.Attributes = GetLE16(Image);
    header.LeftSibling = static_cast<int32_t>(GetLE32(Image + 4));
    header.RightSibling = static_cast<int32_t>(GetLE32(Image + 8));
    return header;
}

void CDXPutNodeHeader(uint8_t* Image, const TCDXNodeHeader& Header) {
    PutLE16(Image, Header.Attributes);
    PutLE32(Image + 4, static_cast<uint32_t>(Header.LeftSibling));
    PutLE32(Image + 8, static_cast<uint32_t>(Header.RightSibling));
}

int32_t CDXKeyCount(const uint8_t* Image) {
    return GetLE16(Image + 2);
}

// For key length 10, b = 4 and RecordBits = 16 with mask 0xFFFF; Highest 100000 then grows the
// entry to 4 bytes, 24 bits and mask 0xFFFFFF. A negative key length counts as 0, so b = 0.
TCDXLeafLayout CDXLeafLayout(int32_t KeyLength, uint32_t Highest) {
    TCDXLeafLayout layout;
    const int32_t b = std::min(BitLength(static_cast<uint32_t>(std::max(KeyLength, 0))), 8);
    layout.DuplicateBits = layout.TrailBits = static_cast<uint8_t>(b);
    layout.DuplicateMask = layout.TrailMask = static_cast<uint8_t>((1u << b) - 1);
    layout.EntryBytes = 3;
    layout.RecordBits = static_cast<uint8_t>(24 - 2 * b);
    // Kept in 64 bits so that mask * 256 + 255 cannot wrap before the cap below is checked. With b
    // = 8 the mask runs 0xFF, 0xFFFF, 0xFFFFFF, then 0xFFFFFFFF, which is capped at six entry
    // bytes.
    uint64_t mask = (uint64_t{1} << layout.RecordBits) - 1;
    while (mask < Highest) {
        ++layout.EntryBytes;
        layout.RecordBits = static_cast<uint8_t>(layout.RecordBits + 8);
        mask = mask * 256 + 255;
        if (mask > 0x7FFFFFFF) {
            mask = 0x7FFFFFFF;
            layout.RecordBits = 31;
            break;
        }
    }
    layout.RecordMask = static_cast<uint32_t>(mask);
    return layout;
}

// The view points into Key's buffer and is valid only while Key is unchanged. Text keys are not
// trimmed here; a non-text key of 00 00 keeps one zero byte.
std::string_view CDXLeafKeyBytes(const TtvVariant& Key, const TCDXKeyFormat& Format) {
    if (Key.IsEmpty()) return {};
    int32_t length = std::min<int32_t>(Key.Size, Format.KeyLength);
    if (!Format.Text)
        while (length > 1 && Key.Data[static_cast<size_t>(length) - 1] == 0)
            --length;
    return {reinterpret_cast<const char*>(Key.Data.get()), static_cast<size_t>(length)};
}

// Bytes not shared with Previous, plus the fixed entry: after "ABCD", key "ABX" costs 1 +
// EntryBytes.
int32_t CDXLeafEntryCost(std::string_view Previous, std::string_view Key,
                         const TCDXLeafLayout& Layout) {
    return static_cast<int32_t>(Key.size()) - CommonPrefix(Previous, Key) + Layout.EntryBytes;
}

// Only the four combinations of the root and leaf bits are accepted.
bool CDXDecodeNode(const uint8_t* Image, const TCDXKeyFormat& Format, TCDXNode& Node) {
    Node.Header = CDXGetNodeHeader(Image);
    if (Node.Header.Attributes > (CdxRootBit | CdxLeafBit)) return false;
    return Node.Header.IsLeaf() ? DecodeLeaf(Image, Format, Node)
                                : DecodeBranch(Image, Format, Node);
}

// ---------------------------------------------------------------------------
// Builders
// ---------------------------------------------------------------------------

TCDXLeafBuilder::TCDXLeafBuilder(uint8_t* Image, const TCDXKeyFormat& Format,
                                 const TCDXLeafLayout& Layout, TCDXWriteStyle Style)
    : Image_(Image), Format_(Format), Layout_(Layout), Style_(Style) {
}

// Previous_ is cleared so the first key added shares nothing.
void TCDXLeafBuilder::Start() {
    PutLE16(Image_ + 2, 0);
    PutLE16(Image_ + 12, CdxLeafArea);
    PutLayout(Image_, Layout_);
    std::memset(Image_ + CdxLeafHeaderSize, 0, CdxLeafArea);
    Previous_.clear();
}

int32_t TCDXLeafBuilder::Count() const {
    return CDXKeyCount(Image_);
}

int32_t TCDXLeafBuilder::FreeSpace() const {
    return GetLE16(Image_ + 12);
}

// Because t is computed from the key length, a key shorter than KeyLength records the rest as
// dropped: a 10-byte text key "AB" has t = 8.
void TCDXLeafBuilder::Add(std::string_view Key, uint32_t Record) {
    const int32_t count = Count();
    const int32_t free = FreeSpace();
    const int32_t entryBytes = Layout_.EntryBytes;
    const auto length = static_cast<int32_t>(Key.size());
    const int32_t u = CommonPrefix(Previous_, Key);
    const int32_t t = Format_.KeyLength - length;
    const int32_t stored = length - u;
    assert(length <= Format_.KeyLength);
    assert(stored + entryBytes <= free);
    uint8_t* area = Image_ + CdxLeafHeaderSize;
    // The keys already stored begin where the entries and the free space end.
    uint8_t* piece = area + count * entryBytes + free - stored;
    if (stored > 0) std::memcpy(piece, Key.data() + u, static_cast<size_t>(stored));
    // Only the newly stored bytes are converted; the shared prefix was converted when its own key
    // was stored.
    if (Format_.General && Style_.LowNibbleWeights) LowNibbles(piece, stored);
    // The exact mirror of the decode in DecodeLeaf: t in the top TrailBits, u just below it.
    const uint32_t w =
        (static_cast<uint32_t>(t) << (16 - Layout_.TrailBits)) |
        (static_cast<uint32_t>(u) << (16 - Layout_.TrailBits - Layout_.DuplicateBits));
    // The count word becomes the last two bytes of the entry, above the masked record number.
    const uint64_t bits = (Record & Layout_.RecordMask) |
                          (static_cast<uint64_t>(w & 0xFFFF) << (8 * (entryBytes - 2)));
    uint8_t* slot = area + count * entryBytes;
    for (int32_t k = 0; k < entryBytes; ++k)
        slot[k] = static_cast<uint8_t>(bits >> (8 * k));
    PutLE16(Image_ + 12, static_cast<uint32_t>(free - entryBytes - stored));
    PutLE16(Image_ + 2, static_cast<uint32_t>(count + 1));
    // Copied into the string because the caller's Key view need not outlive this call.
    Previous_.assign(Key);
}

TCDXBranchBuilder::TCDXBranchBuilder(uint8_t* Image, const TCDXKeyFormat& Format,
                                     TCDXWriteStyle Style)
    : Image_(Image), Format_(Format), Style_(Style) {
}

void TCDXBranchBuilder::Start() {
    PutLE16(Image_ + 2, 0);
    // Blank padding of the unused area only for text tags that ask for it; otherwise zeros.
    const uint8_t fill = Style_.PadBranchArea && Format_.Text ? ' ' : 0;
    std::memset(Image_ + CdxNodeHeaderSize, fill, CdxBranchArea);
}

int32_t TCDXBranchBuilder::Count() const {
    return CDXKeyCount(Image_);
}

// Key length 240 gives 500 / 248 = 2 entries; never less than 1.
int32_t TCDXBranchBuilder::Capacity() const {
    return std::max(CdxBranchArea / (Format_.KeyLength + 8), 1);
}

void TCDXBranchBuilder::Add(const TtvVariant& Key, int32_t Record, int32_t Child) {
    const int32_t count = Count();
    assert(count < Capacity());
    const int32_t keyLength = Format_.KeyLength;
    uint8_t* p = Image_ + CdxNodeHeaderSize + count * (keyLength + 8);
    // The slot is filled with padding first, so a short or empty key ends in blanks or zeros.
    std::memset(p, Format_.Text ? ' ' : 0, static_cast<size_t>(keyLength));
    const int32_t length = Key.IsEmpty() ? 0 : std::min<int32_t>(Key.Size, keyLength);
    if (length > 0) std::memcpy(p, Key.Data.get(), static_cast<size_t>(length));
    // Only the copied key bytes are converted, not the padding after them.
    if (Format_.General && Style_.LowNibbleWeights) LowNibbles(p, length);
    // Big-endian here, unlike the leaf's little-endian fields.
    PutBE32(p + keyLength, static_cast<uint32_t>(Record));
    PutBE32(p + keyLength + 4, static_cast<uint32_t>(Child));
    PutLE16(Image_ + 2, static_cast<uint32_t>(count + 1));
}

// Each leaf entry is checked against the free space before Add, so Add's assertion holds. Any
// false return leaves earlier entries written and the count telling how many.
bool CDXEncodeNode(uint8_t* Image, const TCDXNodeHeader& Header, const TCDXLeafLayout& Layout,
                   std::span<const std::unique_ptr<TVobjIndexKeyData>> Entries,
                   const TCDXKeyFormat& Format, TCDXWriteStyle Style) {
    CDXPutNodeHeader(Image, Header);
    if (Header.IsLeaf()) {
        TCDXLeafBuilder leaf(Image, Format, Layout, Style);
        leaf.Start();
        std::string_view previous;
        for (const auto& entry : Entries) {
            const std::string_view key = CDXLeafKeyBytes(*entry, Format);
            if (CDXLeafEntryCost(previous, key, Layout) > leaf.FreeSpace()) return false;
            leaf.Add(key, static_cast<uint32_t>(entry->Reference));
            // Points into the previous entry's buffer, which Entries keeps alive for the whole
            // loop.
            previous = key;
        }
        return true;
    }
    TCDXBranchBuilder branch(Image, Format, Style);
    branch.Start();
    for (const auto& entry : Entries) {
        if (branch.Count() >= branch.Capacity()) return false;
        branch.Add(*entry, entry->RecordNumber, entry->Reference);
    }
    return true;
}

} // namespace tarnis
