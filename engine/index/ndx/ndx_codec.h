// The NDX file's codec: the bytes of its header block and of one tree block, and
// nothing else. The decoders only parse an image (and check what a reader needs to
// stay inside it); the block builder only appends entries to an image. Which block
// goes where, splits and the tree are the tag's business (ndx_tag.cpp) and the
// bottom-up builder's (ndx_builder.cpp).
//
// The file is a sequence of 512-byte blocks addressed by block number (byte offset =
// block * 512); block 0 is the header, new blocks are appended at the end, there is
// no free list. Integers are little-endian.
//
// Header block (block 0):
//     0   4  root block number
//     4   4  next free block number when written; never read
//     8   4  0 (writers differ: one puts the key count + 1 here, another a type
//            letter 'C' / 'D' / 'F' at 9 and 0x1B at 11; neither is read)
//    12   2  key length: 8 for number and date keys stored as doubles
//    14   2  entries a block is given at most (MaxBranchKeys)
//    16   2  key form: 1 a number or date stored as an 8-byte double, 0 characters
//    18   2  entry size: key length + 8 rounded up to a multiple of 4
//    20   3  0 (one writer keeps a counter at 20; not read)
//    23   1  unique: bit 0
//    24 488  key expression, zero-terminated (at most 487 characters), zeros
//
// Tree block:
//     0   4  n: keys in the block (read and written as a 16-bit count; 2..3 are 0)
//     4   .  entries of EntrySize bytes:
//              0  4  child block number in a branch block, 0 in a leaf
//              4  4  record number in a leaf; 0 in a branch block written here
//                    (one writer puts the record number of the entry's key there)
//              8  KeyLength  the key: characters padded with blanks, or a double
//                    (little-endian) followed by zeros
// A block is a leaf when the child field of entry 0 is 0. A leaf holds n keys in
// ascending order. A branch block holds n keyed entries and one more that has only a
// child: entry k (k < n) leads to the child whose highest key is the entry's key, entry
// n to the child with the keys above entry n - 1. Every key stands in a leaf.
//
// In memory (TVobjIndexKeyData) a 'C' key is its text without trailing characters of
// code 32 or below, of kind vkText; an 'N' or 'D' key is its double, of kind vkNumber,
// so that two stored keys compare as numbers. Every entry read has RecordNumber 0 and
// Reference = the record number (leaf) or the child block number (branch). The last
// entry of a branch reads with a key above every key: the single character 0xFF ('C')
// or the number 1.7e308.
//
// Damage (the decoders answer false and read nothing outside the image): a header
// whose key length is 0 or does not fit its entry size, an entry size too large for
// two entries in a block, a number key length other than 8, a MaxBranchKeys below 2
// or above what fits a block, an empty key expression; a block whose count is
// negative or whose entries (a branch's extra child included) pass the block's end,
// or a leaf entry whose record number is not above 0.
#pragma once

#include "engine/index/index_file.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tarnis {

constexpr int32_t NdxBlockSize = 512;
// The last block a 32-bit file offset reaches; a block number above it is damage.
constexpr int32_t NdxMaxBlock = 0x7FFFFFFF / NdxBlockSize;
constexpr int32_t NdxHeaderKeyArea = 488; // offset 24 to the block's end
constexpr int32_t NdxMaxExpressionLength = 487;
// The key of a branch block's last entry, which has none in the file.
constexpr double NdxNumberAboveAll = 1.7e308;
constexpr uint8_t NdxTextAboveAll = 0xFF;

// What the codec needs of a tag's keys.
struct TNDXKeyFormat {
    int32_t KeyLength = 0; // bytes of the key area of an entry
    int32_t EntrySize = 0;
    bool Text = true; // 'C' keys; else 8-byte doubles
};

// EntrySize := key length + 8 rounded up to a multiple of 4.
int32_t NDXEntrySize(int32_t KeyLength);
// MaxBranchKeys := 504 div EntrySize.
int32_t NDXMaxBranchKeys(int32_t EntrySize);

struct TNDXHeader {
    uint32_t Root = 0;
    uint32_t NextFree = 0;
    uint16_t KeyLength = 0;
    uint16_t MaxBranchKeys = 0;
    bool NumberKeys = false; // offset 16 is 1
    uint16_t EntrySize = 0;
    bool Unique = false;
    std::string KeyExpression;
};

// Parses a header block; false for the damage listed above.
bool NDXDecodeHeader(const uint8_t* Block, TNDXHeader& Header);
// A zeroed block with the header's fields.
void NDXEncodeHeader(const TNDXHeader& Header, uint8_t* Block);

struct TNDXNode {
    bool Leaf = true;
    std::vector<std::unique_ptr<TVobjIndexKeyData>> Entries;
};

// Parses a tree block into its entries (a branch's last child included); false for
// the damage listed above.
bool NDXDecodeBlock(const uint8_t* Block, const TNDXKeyFormat& Format, TNDXNode& Node);

// Appends entries to a block image. Start zeroes the image. A key goes in padded
// with blanks ('C', cut to the key length) or as its double followed by zeros. Close
// sets the count: the entries appended, less one in a branch block (its last entry
// stays only as the last child).
class TNDXBlockBuilder {
public:
    TNDXBlockBuilder(uint8_t* Image, const TNDXKeyFormat& Format)
        : Image_(Image), Format_(Format) {}
    void Start();
    // Child 0 in a leaf, Record 0 in a branch block.
    void Add(int32_t Child, int32_t Record, const TtvVariant& Key);
    void Close(bool Branch);
    int32_t Count() const { return count_; }

private:
    uint8_t* Image_;
    TNDXKeyFormat Format_;
    int32_t count_ = 0;
};

} // namespace tarnis
