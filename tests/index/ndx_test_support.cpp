/*
 * Reads an NDX file byte by byte without the engine. DecodeNdx loads the whole file, takes the
 * header from block 0 and checks its sizes, and only when they hold does it let a Decoder walk the
 * tree from the root. Walk descends depth-first, adds each block to its level, appends leaf keys
 * in tree order and checks order, uniqueness and that each branch key is its child's highest key.
 * Each finding goes into Problems instead of stopping the walk. The layout decides how strict the
 * checks are, and for a just-built file the blocks reached are compared with the file size.
 */
#include "ndx_test_support.h"

#include "support/test_data.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>

namespace tarnis::test {

void CopyFixtureFolder(const std::string& folder, const std::string& dir) {
    namespace fs = std::filesystem;
    for (const auto& entry : fs::directory_iterator(DataFile(folder))) {
        const fs::path target = fs::path(dir) / entry.path().filename();
        fs::copy_file(entry.path(), target, fs::copy_options::overwrite_existing);
        // Owner read and write are added to whatever the source file carried, so copies of
        // read-only data files can be opened for update.
        fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write,
                        fs::perm_options::add);
    }
}

namespace {

// Assembles a little-endian value from the highest byte down: bytes 01 02 00 00 give 0x0201, that
// is 513.
uint32_t Le32(const std::string& s, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<uint8_t>(s[at + static_cast<size_t>(i)]);
    return v;
}

uint16_t Le16(const std::string& s, size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(s[at]) |
                                 (static_cast<uint8_t>(s[at + 1]) << 8));
}

// The first eight key bytes are copied in host byte order; memcpy avoids reading a double at an
// unaligned address.
double Double(const std::string& bytes) {
    double d = 0;
    std::memcpy(&d, bytes.data(), 8);
    return d;
}

// The decoder keeps references to the result and the file bytes, so both must outlive it; reached_
// is read by DecodeNdx afterwards for the block count.
class Decoder {
public:
    Decoder(RawNdx& raw, const std::string& bytes, bool strict)
        : raw_(raw), bytes_(bytes), strict_(strict) {}

    // The subtree's highest key; none for an empty leaf or a block that cannot be read.
    std::optional<std::string> Walk(uint32_t block, size_t depth) {
        // The depth limit bounds the recursion on a corrupt file whose child pointers go ever
        // deeper.
        if (depth > 64) return Problem("tree deeper than 64 levels");
        // Block 0 is the header, and a block at or past FileBlocks has no full 512 bytes to read.
        if (block == 0 || block >= raw_.FileBlocks)
            return Problem("block " + std::to_string(block) + " outside the file");
        // insert fails for a block already seen, which catches both cycles and two parents sharing
        // one child.
        if (!reached_.insert(block).second)
            return Problem("block " + std::to_string(block) + " reached twice");
        const size_t at = size_t{block} * 512;
        RawNdxBlock b;
        b.Block = block;
        b.Count = static_cast<int16_t>(Le16(bytes_, at));
        // A block is a leaf when its first entry's child pointer is zero.
        b.Leaf = Le32(bytes_, at + 4) == 0;
        const size_t entry = raw_.EntrySize;
        const size_t count = static_cast<size_t>(b.Count);
        // A branch needs four more bytes for its last child pointer: with 16-byte entries, 31 keys
        // fill 500 bytes as a leaf and 504 as a branch.
        if (b.Count < 0 || 4 + count * entry + (b.Leaf ? 0 : 4) > 512)
            return Problem("block " + std::to_string(block) + " count " + std::to_string(b.Count));
        if (Le16(bytes_, at + 2) != 0)
            Problem("block " + std::to_string(block) + " count > 16 bits");
        if (b.Leaf && b.Count > raw_.MaxKeys) Problem("leaf over MaxKeys");
        // A branch holds Count keys plus one child-only entry, so Count + 1 entries must fit
        // MaxKeys.
        if (strict_ && !b.Leaf && b.Count + 1 > raw_.MaxKeys) Problem("branch over MaxKeys");
        if (strict_ && depth > 0 && b.Leaf && b.Count == 0) Problem("empty leaf below the root");
        if (raw_.Levels.size() <= depth) raw_.Levels.resize(depth + 1);
        // The first leaf reached fixes the depth that every later leaf must share.
        if (b.Leaf && leafDepth_ && *leafDepth_ != depth) Problem("leaves on different levels");
        if (b.Leaf) leafDepth_ = depth;
        // Each entry is child pointer, record number and key, in that order; a branch reads one
        // entry more for its last child.
        for (size_t k = 0; k < count + (b.Leaf ? 0 : 1); ++k) {
            const size_t e = at + 4 + k * entry;
            const uint32_t child = Le32(bytes_, e);
            if (b.Leaf && child != 0) Problem("leaf entry with a child");
            if (!b.Leaf) b.Children.push_back(child);
            if (k < count) {
                b.Keys.push_back(bytes_.substr(e + 8, raw_.KeyLength));
                b.Records.push_back(Le32(bytes_, e + 4));
                if (strict_ && !b.Leaf && b.Records.back() != 0)
                    Problem("branch entry with a record number");
                if (raw_.KeyType == 1 && raw_.KeyLength > 8 &&
                    b.Keys.back().find_first_not_of('\0', 8) != std::string::npos)
                    Problem("number key not followed by zeros");
            }
        }
        raw_.Levels[depth].push_back(b);
        if (b.Leaf) {
            for (size_t k = 0; k < count; ++k) {
                RawNdxKey key{b.Records[k], b.Keys[k], 0};
                if (raw_.KeyType == 1) key.Number = Double(key.Bytes);
                // Keys are appended across leaves in walk order, so each new key is compared with
                // the last key of the whole tree, not only of this block.
                if (!raw_.Keys.empty() && Less(key.Bytes, raw_.Keys.back().Bytes))
                    Problem("key out of order in block " + std::to_string(block));
                // In a unique index the previous key must be strictly less; "not less" here means
                // the two are equal.
                if (raw_.Unique && !raw_.Keys.empty() && !Less(raw_.Keys.back().Bytes, key.Bytes))
                    Problem("a key of the unique index stands twice");
                if (key.Record == 0) Problem("leaf entry without a record number");
                raw_.Keys.push_back(key);
            }
            // An empty leaf has no highest key; its parent's key for it then fails the comparison
            // below.
            if (count == 0) return std::nullopt;
            return b.Keys.back();
        }
        std::optional<std::string> highest;
        for (size_t k = 0; k <= count; ++k) {
            highest = Walk(b.Children[k], depth + 1);
            // The last child has no key in this block; its highest key becomes this block's
            // highest key for the parent's check.
            if (k < count && highest != b.Keys[k])
                Problem("branch key " + std::to_string(k) + " of block " + std::to_string(block) +
                        " is not its child's highest key");
        }
        return highest;
    }

    bool Less(const std::string& a, const std::string& b) const {
        // Number keys order by their double value; all other keys order by bytes, over KeyLength
        // bytes on both sides.
        if (raw_.KeyType == 1) return Double(a) < Double(b);
        return std::memcmp(a.data(), b.data(), a.size()) < 0;
    }

    std::optional<std::string> Problem(const std::string& text) {
        raw_.Problems.push_back(text);
        return std::nullopt;
    }

    std::set<uint32_t> reached_;

private:
    RawNdx& raw_;
    const std::string& bytes_;
    bool strict_;
    std::optional<size_t> leafDepth_;
};

} // namespace

RawNdx DecodeNdx(const std::string& path, NdxLayout layout) {
    // Engine and Built layouts are strict; Reader accepts any writer's file.
    const bool strict = layout != NdxLayout::Reader;
    RawNdx raw;
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file needs the header block and at least one tree block; only strict layouts require whole
    // blocks, and a trailing partial block is not counted in FileBlocks.
    if (bytes.size() < 1024 || (strict && bytes.size() % 512 != 0)) {
        raw.Problems.push_back("file of " + std::to_string(bytes.size()) + " bytes");
        return raw;
    }
    raw.FileBlocks = static_cast<uint32_t>(bytes.size() / 512);
    raw.Root = Le32(bytes, 0);
    raw.NextFree = Le32(bytes, 4);
    raw.KeyLength = Le16(bytes, 12);
    raw.MaxKeys = Le16(bytes, 14);
    raw.KeyType = Le16(bytes, 16);
    raw.EntrySize = Le16(bytes, 18);
    raw.Unique = static_cast<uint8_t>(bytes[23]);
    // The expression is read up to its NUL, at most to the end of the header block.
    raw.Expression = std::string(bytes.c_str() + 24, strnlen(bytes.c_str() + 24, 488));
    // Numbers: this engine defines them with 12-byte key areas (entries of 20 bytes)
    // and records key length 8; dates and other writers' numbers have entries of 16.
    const bool numberEntry = raw.KeyType == 1 && (raw.EntrySize == 16 || raw.EntrySize == 20);
    // The entry is the key plus eight bytes, rounded up to a multiple of four: a 10-byte key gives
    // 18, rounded to 20.
    if (raw.EntrySize != (raw.KeyLength + 8 + 3) / 4 * 4 && !numberEntry)
        raw.Problems.push_back("entry size");
    if (raw.MaxKeys == 0 || raw.MaxKeys * raw.EntrySize + 4 > 512)
        raw.Problems.push_back("max keys");
    // For strict layouts MaxKeys is 504 divided by the entry size: 40-byte entries give 12 keys.
    if (strict && raw.MaxKeys != 504 / raw.EntrySize) raw.Problems.push_back("max keys rule");
    if (raw.KeyType > 1 || (raw.KeyType == 1 && raw.KeyLength != 8))
        raw.Problems.push_back("key type");
    // A bad header stops here, so the walk never reads blocks with wrong sizes.
    if (!raw.Problems.empty()) return raw;
    Decoder decoder(raw, bytes, strict);
    decoder.Walk(raw.Root, 0);
    if (layout == NdxLayout::Built) {
        if (raw.NextFree != raw.FileBlocks) raw.Problems.push_back("next free block");
        // The +1 accounts for the header block, which the walk never reaches.
        if (decoder.reached_.size() + 1 != raw.FileBlocks)
            raw.Problems.push_back("blocks not in the tree");
    }
    return raw;
}

} // namespace tarnis::test
