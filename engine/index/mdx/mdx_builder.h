// TVobjSortMDX: builds one tag of a multiple index file bottom-up from the sorted
// (key, record) pairs of the whole table.
//
// A build (TVobjMDXTag::BuildTag) feeds the key of every record that passes the FOR
// condition into this sorter (TtvSort with the tag's key length, unique as the tag, in
// the tag's direction, the table's collation table), then WriteSorted takes the pairs
// back in order and fills the tree one level at a time, left to right:
//
//   LevelNodes[L]  the block image being filled on level L (0 = leaves), with
//                  LevelCounts[L] entries: (record number, key) in a leaf, (child
//                  page, key) in a branch, keys in their stored form. The image has
//                  room for one entry more than the block: a full branch's keyless
//                  last child holds its key there until it climbs to the level above
//                  (in the block only the child's page number fits after the keys).
//   closing        a leaf is closed when a key arrives for it holding keys-per-node
//                  keys, a branch when it holds keys-per-node + 1 children. The image
//                  is written at a new block at the end of the file (its back link the
//                  tag's last page), and becomes an entry of the level above under its
//                  last key; a branch stores that last entry as its keyless last child.
//   Finish         after the last pair, each level from the leaves up writes its image
//                  the same way; the highest level's is the root.
//
// Equal keys come out in ascending record order in both directions (the dBase IV
// writers' order): a descending sort is fed the complement of each record number,
// which reverses their order once more. A unique sort keeps the lowest record of each
// key in both directions so.
//
// Decisions of this implementation:
// - Finishing the tree is the separate Finish call, made by BuildTag once every pair
//   is written; when a build stops with an error the blocks already written stay
//   unreferenced and the tag's root is left as it was.
// - A tree deeper than the 32 levels of LevelNodes cannot arise in a file limited to
//   2 GiB; it would be reported as a damaged index file (2112).
#pragma once

#include "engine/index/mdx/mdx_file.h"
#include "engine/index/sorter.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace tarnis {

class TIndexedTable;

class TVobjSortMDX : public TtvSort {
public:
    static constexpr int32_t MaxLevels = 32;

    TIndexedTable* Table; // the tag's table, or none
    TVobjMDXTag& Tag;     // the tag being written
    uint32_t KeysWritten = 0;
    uint32_t RecordTotal = 0; // the table's record count at construction
    std::array<std::unique_ptr<uint8_t[]>, MaxLevels> LevelNodes;
    std::array<int32_t, MaxLevels> LevelCounts{};

    explicit TVobjSortMDX(TVobjMDXTag& Tag, const TtvSortLimits& Limits = TtvSortLimits());
    ~TVobjSortMDX() override;

    // Adds the pair of one record (the key in the tag's memory form).
    void AddRecordKey(const TtvVariant& Key, int32_t Record);
    // Takes every pair from the sorter and writes the tag's nodes as they fill.
    void WriteSorted();
    // Writes the image of every level and sets the tag's RootPosition.
    void Finish();

private:
    bool Descending;
    std::vector<uint8_t> KeyBuffer; // the stored form of the key being written

    void AddToLevel(int32_t Level, uint32_t Value, const uint8_t* Key);
    // Writes the image of Level at a new block and answers the block's position.
    int32_t WriteLevel(int32_t Level);
    uint8_t* Entry(int32_t Level, int32_t Index) const;
    int32_t ImageBytes() const; // of a level's image: the block and one entry
};

} // namespace tarnis
