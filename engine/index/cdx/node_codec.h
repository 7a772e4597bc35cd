// The compound file's node codec: the bytes of one 512-byte node, and nothing else.
// The decoder only parses an image into its header fields and entries; the two
// builders only append entries to an image. Which node goes where, splits, and the
// sibling links of neighbours on disk are the tag's business (cdx_tag.cpp) and the
// bottom-up builder's (cdx_builder.cpp).
//
// Node (512 bytes):
//     0   2  attributes: bit 0 root, bit 1 leaf (0 branch, 1 root branch, 2 leaf,
//            3 root leaf)
//     2   2  number of keys
//     4   4  left sibling position, -1 = none
//     8   4  right sibling position, -1 = none
//
// Branch node, from offset 12: up to 500 div (key length + 8) entries of key length
// + 8 bytes: the key padded with blanks ('C' tags) or zeros, its record number
// (big-endian), the child's position (big-endian). The key of an entry is the
// highest key of its child.
//
// Leaf node (compressed), after the common header:
//    12   2  free space: bytes of the 488-byte area not used
//    14   4  record-number mask
//    18   1  duplicate-count mask
//    19   1  trailing-count mask
//    20   1  record-number bits
//    21   1  duplicate-count bits
//    22   1  trailing-count bits
//    23   1  bytes per entry
//    24 488  entries from the front, key bytes from the back
// Entry i is EntryBytes bytes at 24 + i * EntryBytes. Read as a little-endian number
// its low RecordBits bits are the record number; its last two bytes, a little-endian
// word w, hold the trailing count t = (w >> (16 - TrailBits)) & TrailMask and the
// duplicate count u = (w >> (16 - TrailBits - DuplicateBits)) & DuplicateMask. Key i
// shares its first u bytes with key i - 1, has its last t bytes dropped (blanks of a
// 'C' key, zero bytes of a number), and stores the key length - u - t bytes between,
// back to back from the end of the area, the first key at the end. The first key of
// a leaf shares nothing.
//
// Leaf layout (CDXLeafLayout, the one place it is computed): b = the bit length of
// the key length (8 -> 4, 10 -> 4, 40 -> 6, 240 -> 8); DuplicateBits = TrailBits =
// b, both masks 2^b - 1; three-byte entries with RecordBits = 24 - 2b, growing by a
// byte (8 more record bits) while the mask is below the highest value to store. A
// mask that would pass 0x7FFFFFFF becomes 0x7FFFFFFF with 31 bits.
//
// What a leaf stores of a key (CDXLeafKeyBytes): a 'C' key as it is (without
// trailing blanks, as stored keys are), a number or date key without its trailing
// zero bytes (at least one byte stays), both cut to the key length. Decoding puts the
// dropped bytes back: blanks for 'C' keys (then removed again, as a 'C' entry holds
// its text without trailing blanks), zeros otherwise; so a key that shares more than
// the previous key's stored bytes (as some writers do) reads correctly.
//
// General-collation weights: a writer may store the trailing weight bytes
// 0xF0..0xFF of a key as their low four bits (TCDXWriteStyle::LowNibbleWeights);
// decoding a general-collation key turns trailing bytes below 0x10 back into that
// 0xF0 form, so both forms read back alike.
//
// Damage: CDXDecodeNode answers false, having read nothing outside the image, for
// attributes above 3, a key length outside 1 .. 240, a branch with more entries than
// fit, a leaf whose layout bytes are inconsistent (entry bytes outside 3..8,
// duplicate and trailing bits above 8 or beyond the entry, masks that do not match
// their bit counts, a record mask wider than its bits), whose entries do not fit the
// area, or whose counts point outside the key or the area.
#pragma once

#include "engine/index/index_file.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarnis {

constexpr int32_t CdxBlockSize = 512;
constexpr int32_t CdxNodeHeaderSize = 12; // where branch entries begin
constexpr int32_t CdxLeafHeaderSize = 24; // where the leaf area begins
constexpr int32_t CdxLeafArea = 488;
constexpr int32_t CdxBranchArea = 500;
constexpr int32_t CdxMaxKeyLength = 240;
constexpr uint16_t CdxRootBit = 1;
constexpr uint16_t CdxLeafBit = 2;

// What the codec needs to know of a tag's keys.
struct TCDXKeyFormat {
    int32_t KeyLength = 0;
    bool Text = true;     // a 'C' tag: blank padding, entries without trailing blanks
    bool General = false; // a 'C' tag under the general collation (weight strings)
};

// The common header of a node.
struct TCDXNodeHeader {
    uint16_t Attributes = 0; // CdxRootBit, CdxLeafBit
    int32_t LeftSibling = -1;
    int32_t RightSibling = -1;

    bool IsLeaf() const { return (Attributes & CdxLeafBit) != 0; }
    bool IsRoot() const { return (Attributes & CdxRootBit) != 0; }
};
TCDXNodeHeader CDXGetNodeHeader(const uint8_t* Image);
// Attributes and both siblings; the key count is the builders' business.
void CDXPutNodeHeader(uint8_t* Image, const TCDXNodeHeader& Header);
int32_t CDXKeyCount(const uint8_t* Image);

// The compressed-leaf layout for a key length and the highest value to store.
struct TCDXLeafLayout {
    uint32_t RecordMask = 0;
    uint8_t DuplicateMask = 0;
    uint8_t TrailMask = 0;
    uint8_t RecordBits = 0;
    uint8_t DuplicateBits = 0;
    uint8_t TrailBits = 0;
    uint8_t EntryBytes = 0;

    bool operator==(const TCDXLeafLayout&) const = default;
};
TCDXLeafLayout CDXLeafLayout(int32_t KeyLength, uint32_t Highest);

// The bytes a leaf stores of Key before its trailing count (see above).
std::string_view CDXLeafKeyBytes(const TtvVariant& Key, const TCDXKeyFormat& Format);
// What appending Key after Previous (the leaf's bytes of both; Previous empty for the
// first key of a leaf) takes of a leaf's free space.
int32_t CDXLeafEntryCost(std::string_view Previous, std::string_view Key,
                         const TCDXLeafLayout& Layout);

// A decoded node. Layout and FreeSpace are a leaf's as the image holds them.
struct TCDXNode {
    TCDXNodeHeader Header;
    TCDXLeafLayout Layout;
    uint16_t FreeSpace = 0;
    std::vector<std::unique_ptr<TVobjIndexKeyData>> Entries;
};

// Parses a 512-byte image. Leaf entries carry their record number in RecordNumber and
// Reference; branch entries the record number and the child's position. The entry
// objects Node.Entries holds are decoded into (their buffers reused) before new ones
// are made, and Node.Entries ends with exactly the node's entries. False for a
// damaged image (see above); Node then holds what was read so far, and possibly
// stale entries after it.
bool CDXDecodeNode(const uint8_t* Image, const TCDXKeyFormat& Format, TCDXNode& Node);

// How a writer leaves the bytes that readers ignore or read back alike. Node updates
// and the bottom-up builder differ there, and each keeps the bytes it always wrote.
struct TCDXWriteStyle {
    bool PadBranchArea = false;    // a branch's unused area holds the key padding, not 0x00
    bool LowNibbleWeights = false; // trailing general-collation weights in their 4-bit form
};

// Appends entries to a leaf image, front to back. The image's attributes and siblings
// are left alone.
class TCDXLeafBuilder {
public:
    TCDXLeafBuilder(uint8_t* Image, const TCDXKeyFormat& Format, const TCDXLeafLayout& Layout,
                    TCDXWriteStyle Style);
    // No keys: count 0, free space 488, a zero area, the layout bytes.
    void Start();
    // Appends Key (CDXLeafKeyBytes) with its record number; the entry must fit.
    void Add(std::string_view Key, uint32_t Record);
    int32_t Count() const;
    int32_t FreeSpace() const;

private:
    uint8_t* Image_;
    TCDXKeyFormat Format_;
    TCDXLeafLayout Layout_;
    TCDXWriteStyle Style_;
    std::string Previous_; // the leaf's bytes of the key added last
};

// Appends entries to a branch image. The image's attributes and siblings are left
// alone.
class TCDXBranchBuilder {
public:
    TCDXBranchBuilder(uint8_t* Image, const TCDXKeyFormat& Format, TCDXWriteStyle Style);
    // No keys: count 0, the area filled (TCDXWriteStyle::PadBranchArea).
    void Start();
    // Appends Key (cut to the key length) with its record number and child; there must
    // be room (Count() < Capacity()).
    void Add(const TtvVariant& Key, int32_t Record, int32_t Child);
    int32_t Count() const;
    int32_t Capacity() const;

private:
    uint8_t* Image_;
    TCDXKeyFormat Format_;
    TCDXWriteStyle Style_;
};

// Encodes a whole node: Header, then Entries (a leaf's record numbers from Reference)
// with Layout for a leaf. False, with the image incomplete, when they do not fit.
bool CDXEncodeNode(uint8_t* Image, const TCDXNodeHeader& Header, const TCDXLeafLayout& Layout,
                   std::span<const std::unique_ptr<TVobjIndexKeyData>> Entries,
                   const TCDXKeyFormat& Format, TCDXWriteStyle Style);

} // namespace tarnis
