// TVobjIndexCheck: checks the whole tree of one tag, as it is on disk.
//
// It reads every node depth first from the root, through the tag's own ReadNode and
// below its parent standing on the entry for it (as a search reads it: a format may
// shape a node by the entry it was reached through), without touching the tag's
// cached path (which it writes and drops first, so that the
// file holds everything the tag knows), and collects what it finds wrong:
//   - a node that cannot be read, or that is reached twice (a loop or a shared child);
//   - a level that mixes leaves and branches, leaves above the lowest level, a tree
//     deeper than MaxTreeDepth;
//   - an empty node other than an empty root leaf (and, in a format that keeps keys
//     in its branches, the last leaf of the tree);
//   - keys out of order within a node or from one node to the next on the same level
//     (in a RecordOrdered file equal keys must rise by record number);
//   - in a format that links siblings (TVobjIndexFile::LinksSiblings), sibling links
//     that do not chain the nodes of a level left to right, with -1 at both ends;
//   - a branch entry whose key and record number are not those of its child's
//     highest key (except on the tree's right edge in a format that keeps keys in
//     its branches, whose last entries there are sentinels; in a format whose
//     branches end with an entry that has only a child,
//     TVobjIndexFile::BranchEndsWithChildOnly, that entry is not compared, and the
//     highest key below it must be the bound the branch has in its own parent);
//   - a record number listed twice in the leaves.
// With the table, every key must point at a record the table has (1 .. RecordCount),
// and every record is evaluated: each record whose key belongs in
// the tag (FOR condition) must be there once under its current key, and no other
// record may be. In a Unique tag every key value may be there only once, under a
// record that has it; a value may be missing (when the record that held it changed,
// the other records with that value do not take its place, as in other xBase
// programs, until the tag is rebuilt). The table's current record is restored
// afterwards.
#pragma once

#include "engine/index/index_file.h"

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace tarnis {

class TVobjIndexCheck {
public:
    std::vector<std::string> Problems;
    int32_t KeyCount = 0;  // entries in the leaves
    int32_t NodeCount = 0; // nodes read
    int32_t Levels = 0;    // levels of the tree (1 = the root is a leaf)

    // Checks Tag's tree; WithTable also compares it with the table's records.
    TVobjIndexCheck(TVobjIndexTag& Tag, bool WithTable);

    bool Ok() const { return Problems.empty(); }
    // The problems, one per line.
    std::string Report() const;

private:
    TVobjIndexTag& tag_;
    std::vector<std::pair<int32_t, TVobjIndexKeyData>> leafKeys_; // (record, key) in order

    struct TLevelNode {
        int32_t Position;
        int32_t Left;
        int32_t Right;
    };
    struct TLevel {
        int32_t Kind = -1;                           // 1 leaves, 0 branches, -1 not yet known
        std::unique_ptr<TVobjIndexKeyData> Previous; // the last entry met on the level
        std::vector<TLevelNode> Nodes;               // left to right
    };
    std::vector<TLevel> levels_;
    std::set<int32_t> seen_;

    void CheckTree();
    // Checks the node at Position and, below it, its subtree; Bound is the key the
    // node's highest key must equal (none at the root and below it on the right edge
    // of a format whose branches end with a child only). False when the walk stops.
    bool CheckNode(int32_t Position, TVobjIndexKey* Parent, const TVobjIndexKeyData* Bound,
                   int32_t Depth);
    void CheckSiblings();
    void CheckAgainstTable();
    void Problem(const std::string& text);
};

} // namespace tarnis
