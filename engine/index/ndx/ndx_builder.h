// TVobjSortNdx: builds the tag of an NDX file bottom-up from the sorted (key, record)
// pairs of the whole table.
//
// A build (TVobjNDXTag::BuildTag) feeds the key of every record into this sorter
// (TtvSort with max key length = key length + 1, unique as the tag, always
// ascending, the table's collation table); WriteSorted takes the pairs back in order
// and appends each to the leaf level:
//
//   LevelNodes[L]  the 512-byte block image being filled on level L (0 = leaves).
//   AddToLevel     appends one entry (level 0: a record number, above: a child block
//                  number) to the image of its level. An image that already holds
//                  MaxBranchKeys entries is written first: on a branch level its last
//                  entry stays only as the last child (count - 1), the block gets the
//                  next block number (AllocateNode), and its highest key goes to the
//                  level above with that block number; then the image starts empty.
//   Finish         for each level from the leaves up: the image is written at the next
//                  block number (count - 1 on a branch level); when no level above
//                  has an image it is the root, else its highest key goes up as the
//                  last entry the level above receives (so it ends as that level's
//                  last child).
//
// So a leaf receives MaxBranchKeys keys and a branch block MaxBranchKeys - 1 keys and
// MaxBranchKeys children, every block holds at least one entry, every block is
// written once, the root last. A build of 60 keys with 25 per block writes leaves at
// blocks 1, 2 and 3 and the root at 4.
//
// Decisions of this implementation:
// - Finishing is the separate Finish call, made by BuildTag once every pair is
//   written; the destructor only frees. When a build stops with an error, the blocks
//   written stay in the file unreferenced and the tag's root is left as it was.
// - A tree deeper than the 32 levels of LevelNodes cannot arise in a file of 2 GiB;
//   it would be reported as a damaged index file (2112).
#pragma once

#include "engine/index/ndx/ndx_file.h"
#include "engine/index/sorter.h"

#include <array>
#include <cstdint>
#include <memory>

namespace tarnis {

class TIndexedTable;

class TVobjSortNdx : public TtvSort {
public:
    static constexpr int32_t MaxLevels = 32;

    TIndexedTable* Table; // the tag's table, or none
    TVobjNDXTag& Tag;     // the tag being built
    uint32_t KeysWritten = 0;
    uint32_t RecordTotal = 0; // the table's record count when the build started
    std::array<std::unique_ptr<uint8_t[]>, MaxLevels> LevelNodes;

    explicit TVobjSortNdx(TVobjNDXTag& Tag, const TtvSortLimits& Limits = TtvSortLimits());
    ~TVobjSortNdx() override;

    // Takes every pair from the sorter and adds it to the leaf level.
    void WriteSorted();
    // Writes the last block of every level and sets the tag's RootPosition; nothing
    // when no key was written.
    void Finish();

private:
    // Number: a record number on level 0, a child block number above.
    void AddToLevel(int32_t Level, int32_t Number, const TtvVariant& Key);
    // Writes the image of Level at a new block (a branch keeps its last entry as its
    // last child only) and answers the block number.
    int32_t WriteLevel(int32_t Level);

    TNDXKeyFormat Format;
    std::array<std::unique_ptr<TNDXBlockBuilder>, MaxLevels> Builders; // one per image
    std::array<TtvVariant, MaxLevels> LastKeys; // the key appended last on each level
};

} // namespace tarnis
