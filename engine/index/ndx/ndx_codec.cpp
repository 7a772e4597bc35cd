/*
 * Reads and writes the blocks of an NDX file. The header block holds the root, the next free
 * block, the key and entry sizes, the unique flag and the key expression, and NDXDecodeHeader
 * refuses sizes that could not make a tree. A node block is a count followed by fixed-size entries
 * of child block, record number and key, which NDXDecodeBlock turns into a TNDXNode.
 * TNDXBlockBuilder fills one block image in order: Start, one Add per entry, then Close to set the
 * count.
 */
#include "engine/index/ndx/ndx_codec.h"

#include "engine/base/byte_order.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace tarnis {

namespace {

// Copies through a local buffer, so a key at any alignment can be read.
double GetDouble(const uint8_t* p) {
    uint8_t bytes[8];
    std::memcpy(bytes, p, 8);
    double value = 0;
    // Little-endian on disk, as on every machine this engine runs on.
    std::memcpy(&value, bytes, 8);
    return value;
}

} // namespace

// Child block, record number and key, rounded up to a multiple of 4: key length 10 gives 24, and 8
// gives 16.
int32_t NDXEntrySize(int32_t KeyLength) {
    return (KeyLength + 8 + 3) / 4 * 4;
}

// An entry size of 0 yields 0 rather than dividing by zero; an entry of 24 bytes gives 21.
int32_t NDXMaxBranchKeys(int32_t EntrySize) {
    return EntrySize > 0 ? 504 / EntrySize : 0;
}

// Fills every field from the block, then answers whether they are consistent. Header holds the
// values read even when the answer is false.
bool NDXDecodeHeader(const uint8_t* Block, TNDXHeader& Header) {
    Header.Root = GetLE32(Block);
    Header.NextFree = GetLE32(Block + 4);
    Header.KeyLength = GetLE16(Block + 12);
    Header.MaxBranchKeys = GetLE16(Block + 14);
    Header.NumberKeys = GetLE16(Block + 16) == 1;
    Header.EntrySize = GetLE16(Block + 18);
    Header.Unique = (Block[23] & 1) != 0;
    const char* text = reinterpret_cast<const char*>(Block + 24);
    Header.KeyExpression.assign(text, strnlen(text, NdxHeaderKeyArea));
    // The entry must hold the 8 bytes of child and record number as well as the key.
    if (Header.KeyLength == 0 || Header.KeyLength + 8 > Header.EntrySize) return false;
    // Two entries per block at least, or no tree can be built.
    if (4 + 2 * Header.EntrySize > NdxBlockSize) return false;
    // Number keys are 8-byte doubles.
    if (Header.NumberKeys && Header.KeyLength != 8) return false;
    // The stored key count must be at least 2, and that many entries must fit in the block after
    // the 4-byte count.
    if (Header.MaxBranchKeys < 2 || 4 + Header.MaxBranchKeys * Header.EntrySize > NdxBlockSize)
        return false;
    return !Header.KeyExpression.empty();
}

// The block is zeroed first, so unset bytes and the end of the expression are zero. An expression
// longer than NdxMaxExpressionLength is cut.
void NDXEncodeHeader(const TNDXHeader& Header, uint8_t* Block) {
    std::memset(Block, 0, NdxBlockSize);
    PutLE32(Block, Header.Root);
    PutLE32(Block + 4, Header.NextFree);
    PutLE16(Block + 12, Header.KeyLength);
    PutLE16(Block + 14, Header.MaxBranchKeys);
    PutLE16(Block + 16, Header.NumberKeys ? 1 : 0);
    PutLE16(Block + 18, Header.EntrySize);
    Block[23] = Header.Unique ? 1 : 0;
    const size_t length =
        std::min(Header.KeyExpression.size(), static_cast<size_t>(NdxMaxExpressionLength));
    std::memcpy(Block + 24, Header.KeyExpression.data(), length);
}

// The count is read as signed 16 bits, and a negative count is refused. The child field of the
// first entry decides the kind: zero makes a leaf. A branch has one entry past its count, whose
// key is never stored.
bool NDXDecodeBlock(const uint8_t* Block, const TNDXKeyFormat& Format, TNDXNode& Node) {
    assert(Format.EntrySize >= Format.KeyLength + 8);
    Node.Entries.clear();
    const auto count = static_cast<int16_t>(GetLE16(Block));
    if (count < 0) return false;
    Node.Leaf = GetLE32(Block + 4) == 0;
    // A branch's last child needs its child field (4 bytes) past the n entries.
    const int32_t used = 4 + count * Format.EntrySize + (Node.Leaf ? 0 : 4);
    if (used > NdxBlockSize) return false;
    const int32_t entries = Node.Leaf ? count : count + 1;
    Node.Entries.reserve(static_cast<size_t>(entries));
    for (int32_t k = 0; k < entries; ++k) {
        const uint8_t* entry = Block + 4 + k * Format.EntrySize;
        auto data = std::make_unique<TVobjIndexKeyData>();
        if (Node.Leaf) {
            data->Reference = static_cast<int32_t>(GetLE32(entry + 4));
            // A leaf's record number must be positive.
            if (data->Reference <= 0) return false;
        } else {
            data->Reference = static_cast<int32_t>(GetLE32(entry));
        }
        // The last child of a branch gets a key above every stored key, so a search that passes
        // every key ends there.
        if (!Node.Leaf && k == entries - 1) {
            if (Format.Text) {
                const char above[2] = {static_cast<char>(NdxTextAboveAll), 0};
                data->SetText(above);
            } else {
                data->SetNumber(NdxNumberAboveAll);
            }
        } else if (Format.Text) {
            int32_t length = Format.KeyLength;
            // Trailing blanks and any lower bytes, zeros among them, are trimmed.
            while (length > 0 && entry[8 + length - 1] <= ' ')
                --length;
            data->SetString(std::string_view(reinterpret_cast<const char*>(entry + 8),
                                             static_cast<size_t>(length)));
        } else {
            data->SetNumber(GetDouble(entry + 8));
        }
        Node.Entries.push_back(std::move(data));
    }
    return true;
}

// ---------------------------------------------------------------------------
// TNDXBlockBuilder
// ---------------------------------------------------------------------------

void TNDXBlockBuilder::Start() {
    // Clears the image and the count, ready for the first Add.
    std::memset(Image_, 0, NdxBlockSize);
    count_ = 0;
}

// Child and record go in the first 8 bytes. A text key is blank-padded and cut to the key length;
// a number is written as its 8 native bytes.
void TNDXBlockBuilder::Add(int32_t Child, int32_t Record, const TtvVariant& Key) {
    uint8_t* entry = Image_ + 4 + count_ * Format_.EntrySize;
    // The tag never gives a block more entries than fit (MaxBranchKeys is checked).
    assert(4 + (count_ + 1) * Format_.EntrySize <= NdxBlockSize);
    PutLE32(entry, static_cast<uint32_t>(Child));
    PutLE32(entry + 4, static_cast<uint32_t>(Record));
    uint8_t* key = entry + 8;
    if (Format_.Text) {
        std::memset(key, ' ', static_cast<size_t>(Format_.KeyLength));
        const std::string_view text = Key.TextView();
        const size_t length = std::min(text.size(), static_cast<size_t>(Format_.KeyLength));
        if (length > 0) std::memcpy(key, text.data(), length);
    } else {
        const double value = Key.AsNumber();
        std::memcpy(key, &value, 8);
    }
    ++count_;
}

// Writes the count word. On a branch the last entry is only the last child, so 3 added entries
// give 2; an empty image gives 0.
void TNDXBlockBuilder::Close(bool Branch) {
    PutLE32(Image_, static_cast<uint32_t>(Branch ? std::max(count_ - 1, 0) : count_));
}

} // namespace tarnis
