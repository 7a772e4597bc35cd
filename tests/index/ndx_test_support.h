// Shared pieces of the NDX tests: copying a fixture folder, and an independent decoder
// of the NDX bytes that checks the layout other programs read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarnis::test {

// Copies every file of tests/data/<folder> into dir (writable).
void CopyFixtureFolder(const std::string& folder, const std::string& dir);

// One key of a leaf, as stored.
struct RawNdxKey {
    uint32_t Record = 0;
    std::string Bytes; // KeyLength bytes
    double Number = 0; // the double of a number key
};

struct RawNdxBlock {
    uint32_t Block = 0;
    bool Leaf = true;
    int32_t Count = 0;              // keys (n)
    std::vector<uint32_t> Children; // branch: n + 1
    std::vector<std::string> Keys;  // n keys as stored
    std::vector<uint32_t> Records;  // the record fields of the n entries
};

// Decodes an NDX file without the engine, walking the tree from the root, and checks
// what every reader relies on and what this engine writes (see the .cpp); the
// problems found are in Problems.
struct RawNdx {
    uint32_t Root = 0, NextFree = 0;
    uint16_t KeyLength = 0, MaxKeys = 0, KeyType = 0, EntrySize = 0;
    uint8_t Unique = 0;
    std::string Expression;
    uint32_t FileBlocks = 0;
    std::vector<std::vector<RawNdxBlock>> Levels; // root level first
    std::vector<RawNdxKey> Keys;                  // the leaves' keys in tree order
    std::vector<std::string> Problems;
};
// What is checked besides the tree every reader needs (blocks inside the file, each
// reached once, counts that fit, leaves on one level, keys in order, each branch key
// its child's highest key, no key twice in a unique index):
enum class NdxLayout {
    Reader, // a file of any writer
    Engine, // what this engine writes: whole blocks, record field 0 in branch entries,
            // branch blocks of at most MaxKeys entries with the last child, MaxKeys
            // = 504 div entry size, no empty leaf below the root
    Built,  // a file just built: also every block in the tree, next free = file blocks
};
RawNdx DecodeNdx(const std::string& path, NdxLayout layout);

} // namespace tarnis::test
