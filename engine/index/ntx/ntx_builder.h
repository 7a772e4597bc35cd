// TVobjSortNTX: builds the tree of an NTX tag bottom-up from the sorted (key, record)
// pairs of the whole table.
//
// A build (TVobjNTXTag::BuildTag) feeds the key of every record that passes the FOR
// condition, in its stored form cut to the key length, into this sorter (TtvSort with
// max key length = key length + 1, unique as the tag, in the tag's order, the table's
// collation table); WriteSorted takes the pairs back in order and fills one page per
// level (LevelNodes, 0 = leaves), left to right:
//   leaves    a full leaf (M keys) is written at the next free page when the next key
//             arrives; that key does not go into a leaf but up, as the separator that
//             follows the full leaf, into the level above (child = the leaf's page).
//             When it is the build's last key, the full leaf's own last key goes up
//             instead and the last key starts the last leaf, so that no leaf of a
//             build is empty.
//   branches  a full page (M items) gives its last item up as the separator to the
//             level above: the page is written with M - 1 keys and that item's child
//             as its last child; the incoming item starts the next page.
//   Finish    from the leaves up, each level's page is written at the next free page;
//             a branch page's last item becomes its last child only. The page of a
//             level without one above is the root; every other becomes the last item
//             of the level above.
// Every page is written exactly once, in the order it is completed (leaves and
// branches interleaved), and the root is the last page written. 120 keys of length 10
// (M 50) give leaves of 50, 50 and 18 keys and a root holding the 51st and 102nd.
//
// Decisions of this implementation:
// - Finishing is the separate Finish call, made by BuildTag once every pair is
//   written. The destructor only frees: when a build stops with an error, the pages
//   already written stay in the file unreferenced and the tag's root is left as it was.
// - A tree deeper than the 32 levels of LevelNodes cannot arise in a file limited to
//   2 GiB; it would be reported as a damaged index file (2112).
#pragma once

#include "engine/index/ntx/ntx_file.h"
#include "engine/index/sorter.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

namespace tarnis {

class TIndexedTable;

class TVobjSortNTX : public TtvSort {
public:
    static constexpr int32_t MaxLevels = 32;

    TIndexedTable* Table; // the tag's table, or none
    TVobjNTXTag& Tag;     // the tag being built
    TtvVariant ThisKey;   // the key just taken from the sorter
    uint32_t KeysWritten = 0;
    uint32_t RecordTotal = 0; // the table's record count when the build started

    explicit TVobjSortNTX(TVobjNTXTag& Tag, const TtvSortLimits& Limits = TtvSortLimits());
    ~TVobjSortNTX() override;

    // Takes every pair from the sorter and writes the pages as they fill.
    void WriteSorted();
    // Writes the last page of every level and sets the tag's RootPosition. Nothing is
    // written when no key was written.
    void Finish();

private:
    struct TLevelPage {
        uint8_t Image[NtxPageSize];
        TNTXPageBuilder Builder;
        explicit TLevelPage(const TVobjNTXTag& Tag);
    };
    std::array<std::unique_ptr<TLevelPage>, MaxLevels> LevelNodes;

    // Appends (Child, Record, Key) to the page of Level. Last: the build's last key.
    void AddToLevel(int32_t Level, int32_t Record, int32_t Child, std::string_view Key, bool Last);
    // Writes Page at a new position and answers it.
    int32_t WritePage(TLevelPage& Page);
};

} // namespace tarnis
