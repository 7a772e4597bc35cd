/*
 * Walks one index tag's tree breadth-first from the root, one level at a time, reading each node
 * from the file and recording every fault it finds as a line in Problems. CheckTree queues a
 * Pending entry for each child still to be read. That entry carries the branch entry that must
 * equal the child's highest key. CheckTree also collects every leaf entry into leafKeys_ in tree
 * order. CheckAgainstTable runs only after a clean tree check and compares leafKeys_ with the
 * table's records. The constructor drives both steps and turns any std::exception into one more
 * problem, so callers read the result only through Ok, Report and the counters.
 */
#include "engine/index/tree_checker.h"

#include <algorithm>
#include <exception>
#include <map>
#include <set>
#include <unordered_map>

namespace tarnis {

namespace {

// A node still to be read on the next level. It holds the node's file position and, when HasParent
// is set, the branch entry whose key and record number must match the node's last entry. The root
// has no parent entry.
struct Pending {
    int32_t Position;
    bool HasParent;
    TVobjIndexKeyData ParentEntry;
};

std::string At(int32_t position) {
    return "node at " + std::to_string(position);
}

// The key's raw bytes as a string, used to find equal values in a Unique tag; an empty key gives
// an empty string whatever Data holds.
std::string Bytes(const TtvVariant& key) {
    return std::string(reinterpret_cast<const char*>(key.Data.get()),
                       static_cast<size_t>(key.IsEmpty() ? 0 : key.Size));
}

} // namespace

// Cached nodes are released first so the walk reads what the file holds. The table comparison
// needs a sound tree, so it runs only when no problem was found. An exception from either step
// ends the check and becomes one more problem.
TVobjIndexCheck::TVobjIndexCheck(TVobjIndexTag& Tag, bool WithTable) : tag_(Tag) {
    try {
        tag_.ReleaseNodes();
        CheckTree();
        if (WithTable && Ok()) CheckAgainstTable();
    } catch (const std::exception& e) {
        Problem(e.what());
    }
}

// Each problem is followed by a newline; an empty string means Ok.
std::string TVobjIndexCheck::Report() const {
    std::string text;
    for (const std::string& problem : Problems)
        text += problem + "\n";
    return text;
}

void TVobjIndexCheck::Problem(const std::string& text) {
    Problems.push_back("tag " + tag_.TagName + ": " + text);
}

// Each pass of the depth loop reads one level's nodes in the order their parents listed them,
// which is left to right, and builds next for the level below. Faults that make the walk unsafe
// (too deep, a node seen twice, an unreadable node) stop it at once, which also skips the
// duplicate-record check at the end. Other faults are recorded and the walk goes on.
void TVobjIndexCheck::CheckTree() {
    const bool ordered = tag_.IndexFile->RecordOrdered;
    const bool linked = tag_.IndexFile->LinksSiblings();
    const bool storesLastKey = tag_.IndexFile->BranchesStoreLastKey();
    std::vector<Pending> level;
    level.push_back({tag_.RootPosition, false, TVobjIndexKeyData()});
    // Positions of every node read at any level, so a loop back to an ancestor or a child shared
    // by two branches is caught before it is read again.
    std::set<int32_t> seen;
    for (int32_t depth = 0; !level.empty(); ++depth) {
        if (depth >= MaxTreeDepth) {
            Problem("deeper than " + std::to_string(MaxTreeDepth) + " levels");
            return;
        }
        // Counts every level reached, including one where the walk stopped.
        Levels = depth + 1;
        std::vector<Pending> next;
        // Stays -1 until the level's first node sets whether this level holds leaves (1) or
        // branches (0).
        int32_t levelKind = -1;
        // The last entry compared on this level. It is not reset between nodes, so order is also
        // checked across the boundary between neighbouring nodes.
        std::unique_ptr<TVobjIndexKeyData> previous;
        for (size_t i = 0; i < level.size(); ++i) {
            const Pending& pending = level[i];
            if (!seen.insert(pending.Position).second) {
                Problem(At(pending.Position) + " is reached twice");
                return;
            }
            std::unique_ptr<TVobjIndexKey> node;
            try {
                node = std::make_unique<TVobjIndexKey>(&tag_, pending.Position, nullptr);
            } catch (const std::exception& e) {
                Problem(At(pending.Position) + ": " + e.what());
                return;
            }
            if (!node->IsLoaded()) {
                Problem(At(pending.Position) + " cannot be read");
                return;
            }
            ++NodeCount;
            const int32_t kind = node->IsLeaf() ? 1 : 0;
            if (levelKind == -1)
                levelKind = kind;
            else if (kind != levelKind)
                Problem(At(pending.Position) + " is a " + (kind ? "leaf" : "branch") + " among " +
                        (levelKind ? "leaves" : "branches"));
            // Only the root may be an empty leaf, which is the state of an empty tag.
            if (node->Count() == 0 && (depth > 0 || !node->IsLeaf()))
                Problem(At(pending.Position) + " has no keys");

            if (linked) {
                // Expected links come from the level list itself: the neighbouring positions, or
                // -1 at the first and last node. For a level with positions 40, 72, 8, the middle
                // node must link left to 40 and right to 8.
                const int32_t left = i == 0 ? -1 : level[i - 1].Position;
                const int32_t right = i + 1 < level.size() ? level[i + 1].Position : -1;
                if (node->LeftSibling != left)
                    Problem(At(pending.Position) + " has left sibling " +
                            std::to_string(node->LeftSibling) + ", expected " +
                            std::to_string(left));
                if (node->RightSibling != right)
                    Problem(At(pending.Position) + " has right sibling " +
                            std::to_string(node->RightSibling) + ", expected " +
                            std::to_string(right));
            }

            for (int32_t j = 0; j < node->Count(); ++j) {
                const TVobjIndexKeyData& entry = *node->At(j);
                // This entry is neither order-checked nor kept as previous, and its child inherits
                // the branch's own parent entry. Example: a branch with parent entry P and entries
                // e0, e1, e2 sends P to its third child, so that child's last key must equal P.
                if (!node->IsLeaf() && j == node->Count() - 1 && !storesLastKey) {
                    // The last child's highest key is the branch's own: its parent's.
                    next.push_back({entry.Reference, pending.HasParent, pending.ParentEntry});
                    continue;
                }
                if (previous) {
                    // Equal keys are accepted unless the file is RecordOrdered, in which case
                    // record numbers must strictly rise. There, a repeated key with records 7 then
                    // 7, or 9 then 4, is reported.
                    const int32_t c = tag_.CompareKeys(*previous, entry, -1);
                    if (c > 0 ||
                        (c == 0 && ordered && previous->RecordNumber >= entry.RecordNumber)) {
                        Problem(At(pending.Position) + ": entry " + std::to_string(j) +
                                " (record " + std::to_string(entry.RecordNumber) +
                                ") is out of order");
                    }
                }
                previous = std::make_unique<TVobjIndexKeyData>(entry);
                if (node->IsLeaf()) {
                    ++KeyCount;
                    // A leaf entry's Reference is kept as its record number, paired with the
                    // entry, in tree order.
                    leafKeys_.emplace_back(entry.Reference, entry);
                } else {
                    // A branch entry becomes its child's parent entry.
                    next.push_back({entry.Reference, true, entry});
                }
            }
            // A branch whose last key is not stored passes the check on to its last
            // child.
            if (pending.HasParent && node->Count() > 0 && (node->IsLeaf() || storesLastKey)) {
                const TVobjIndexKeyData& last = *node->At(node->Count() - 1);
                // Both key and record number must match, so an equal key under another record
                // still counts as a mismatch.
                if (tag_.CompareKeys(pending.ParentEntry, last, -1) != 0 ||
                    pending.ParentEntry.RecordNumber != last.RecordNumber)
                    Problem("the parent key of " + At(pending.Position) +
                            " is not its highest key");
            }
        }
        level = std::move(next);
    }

    std::vector<int32_t> records;
    records.reserve(leafKeys_.size());
    for (const auto& [record, key] : leafKeys_)
        records.push_back(record);
    // Sorting makes duplicates adjacent; a record listed three times is reported twice.
    std::sort(records.begin(), records.end());
    for (size_t i = 1; i < records.size(); ++i)
        if (records[i] == records[i - 1])
            Problem("record " + std::to_string(records[i]) + " is listed more than once");
}

void TVobjIndexCheck::CheckAgainstTable() {
    TIndexedTable* table = tag_.IndexFile->Table.get();
    // A tag with no table returns without a problem.
    if (table == nullptr) return;
    const int32_t count = table->RecordCount();
    // A key of a record the table does not have (a table cut short, an index of
    // another table) points nowhere, whatever the key expression says.
    std::vector<int32_t> outside;
    for (const auto& [record, key] : leafKeys_)
        if (record < 1 || record > count) outside.push_back(record);
    // Sorted so the problems come out in ascending record order.
    std::sort(outside.begin(), outside.end());
    for (const int32_t record : outside)
        Problem("record " + std::to_string(record) + " is held but the table has " +
                std::to_string(count) + (count == 1 ? " record" : " records"));
    // The range check needs only record numbers. The key comparisons below also need KeyHandler
    // and stop silently without it.
    if (!tag_.KeyHandler) return;
    std::unordered_map<int32_t, const TVobjIndexKeyData*> held;
    for (const auto& [record, key] : leafKeys_)
        held.emplace(record, &key);

    const bool withFor = tag_.HasFor && tag_.ForExpression && !tag_.ForExpression->empty();
    // The records straight from the file: the table keeps its position.
    TRecordScan scan(*table);
    while (const uint8_t* image = scan.Next()) {
        const int32_t record = scan.Record();
        // Without a FOR expression every record passes.
        const bool passes = !withFor || tag_.EvaluateForOn(image, record);
        TVobjIndexKeyData key(256);
        // The key is built for every record, including one that fails the FOR condition.
        tag_.BuildKey(key, record, image);
        const auto found = held.find(record);
        if (!passes) {
            if (found != held.end())
                Problem("record " + std::to_string(record) +
                        " is held but fails the FOR condition");
            continue;
        }
        if (found == held.end()) {
            // A Unique tag may lack a record because another record with the same value can hold
            // it, so missing records are reported only for other tags.
            if (!tag_.Unique) Problem("record " + std::to_string(record) + " is missing");
        } else if (tag_.CompareKeys(key, *found->second, -1) != 0) {
            Problem("record " + std::to_string(record) + " is held under another key");
        }
    }
    if (tag_.Unique) {
        // Equal values are found by raw bytes, not through CompareKeys. Each repeat is reported
        // with the record of its later occurrence in tree order.
        std::set<std::string> heldKeys;
        for (const auto& [record, key] : leafKeys_)
            if (!heldKeys.insert(Bytes(key)).second)
                Problem("a key of the unique tag is held twice (record " + std::to_string(record) +
                        ")");
    }
}

} // namespace tarnis
