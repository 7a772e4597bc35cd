// The NTX page codec: the bytes of the header page and of one tree page, and nothing
// else. The decoders only parse (and refuse what would make a reader leave the page);
// the builder only appends items. Which page goes where, splits and the in-memory
// entries are the tag's business (ntx_tag.cpp) and the bottom-up builder's
// (ntx_builder.cpp).
//
// The file is a sequence of 1024-byte pages: the header at 0, tree pages after it.
// Integers are little-endian.
//
// Header page (1024 bytes at offset 0; bytes not listed are 0):
//     0   2  signature: 6, or 7 with a FOR condition (read: bit 0 = FOR present)
//     2   2  change counter, 1 .. 32767
//     4   4  byte position of the root page
//     8   4  0
//    12   2  item size: key length + 8
//    14   2  key length
//    16   2  decimals of a numeric key (0 otherwise)
//    18   2  M, the most keys a page is given
//    20   2  M / 2
//    22 256  key expression, zero-terminated
//   278   1  1 = unique (bit 0 read)
//   279   1  1 = descending, as this engine has always written it
//   280   1  1 = descending, where the other programs that write NTX files mark it
//   281   1  0
//   282 742  FOR expression, zero-terminated, when the signature has bit 0 set
//
// Tree page (1024 bytes):
//     0             2                   n, the number of keys (signed)
//     2             2 * (M + 1)         item offsets: where item k lies in the page
//     2 * (M + 2)   (M + 1) * item size the item slots
// Item (item size bytes at its offset): child page position (4; 0 in a leaf), record
// number (4), the key padded with blanks to the key length.
// A page is a leaf when the child of item 0 is 0. In a leaf items 0 .. n - 1 are the
// keys in order. In a branch item k < n is a key with the child page of the keys
// before it (and after key k - 1); item n is only the child of the keys after key
// n - 1. A key in a branch is a key of its own, held in no leaf.
//
// The offsets are followed as stored (some writers permute them); they are always
// written in order, item k at 2 * (M + 2) + k * item size.
//
// Capacity (NTXCapacity) from the key length L: item size L + 8, o = 1020 div (L + 10)
// - 1, half = o div 2, M = 2 * half. L 10 gives M 50, L 20 gives 32, L 239 gives 2.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarnis {

constexpr int32_t NtxPageSize = 1024;
constexpr int32_t NtxKeyExpressionRoom = 256; // bytes 22 .. 277, terminator included
constexpr int32_t NtxForExpressionRoom = 742; // bytes 282 .. 1023
// The longest key a page of two keys holds (o = 1020 div (L + 10) - 1 must be 2).
constexpr int32_t NtxMaxKeyLength = 1020 / 3 - 10;

struct TNTXCapacity {
    uint16_t EntrySize = 0;
    uint16_t MaxKeys = 0;
    uint16_t HalfKeys = 0;
};
TNTXCapacity NTXCapacity(int32_t KeyLength);

struct TNTXHeader {
    uint16_t Signature = 6;
    uint16_t UpdateCount = 1;
    int32_t Root = 0;
    uint16_t EntrySize = 0;
    uint16_t KeyLength = 0;
    uint16_t KeyDecimals = 0;
    uint16_t MaxKeys = 0;
    uint16_t HalfKeys = 0;
    std::string KeyExpression;
    bool Unique = false;
    bool Descending = false;
    bool HasFor = false;
    std::string ForExpression;
};

// Parses the header page. The texts end at their zero byte or the end of their room.
TNTXHeader NTXDecodeHeader(const uint8_t* Page);
// Why a header cannot be used ("" when it can): a key length outside 1 ..
// NtxMaxKeyLength, an item size other than key length + 8, a page layout of M keys
// that does not fit 1024 bytes or holds fewer than 2 keys, a root position that is
// not a page after the header inside FileSize bytes.
std::string NTXHeaderProblem(const TNTXHeader& Header, int64_t FileSize);
// The 1024 bytes of Header (expressions cut to their room).
void NTXEncodeHeader(const TNTXHeader& Header, uint8_t* Page);

// One item of a decoded page; Key points into the page (key length bytes, padded).
struct TNTXItem {
    int32_t Child = 0;
    int32_t Record = 0;
    std::string_view Key;
};

struct TNTXPage {
    int32_t Count = 0;           // n
    std::vector<TNTXItem> Items; // n + 1 items (item n: the last child of a branch)
    bool IsLeaf() const { return Items.empty() || Items[0].Child == 0; }
};

// Parses a tree page of a tag with KeyLength and MaxKeys. False, with nothing read
// outside the page, when the count is negative or above MaxKeys, or an offset puts an
// item (of the n + 1 read) outside the page.
bool NTXDecodePage(const uint8_t* Page, int32_t KeyLength, int32_t MaxKeys, TNTXPage& Out);

// Appends items to a zeroed page image: the offsets of all M + 1 slots in order, then
// the items one after another. The count is set apart (SetCount), since a branch's
// last item and a split's separator slot are written but not counted.
class TNTXPageBuilder {
public:
    TNTXPageBuilder(uint8_t* Page, int32_t KeyLength, int32_t MaxKeys);
    // Zeroes the page and writes the item offsets; no items.
    void Start();
    // Slot Items() := (Child, Record, Key cut or blank-padded to the key length).
    void Add(int32_t Child, int32_t Record, std::string_view Key);
    void SetCount(int32_t Count);
    int32_t Items() const { return items_; }
    // The record number and key bytes of slot Index (< Items()).
    int32_t RecordAt(int32_t Index) const;
    std::string_view KeyAt(int32_t Index) const;
    void SetRecordAt(int32_t Index, int32_t Record);

private:
    uint8_t* page_;
    int32_t keyLength_;
    int32_t maxKeys_;
    int32_t items_ = 0;
    uint8_t* Slot(int32_t Index) const;
};

} // namespace tarnis
