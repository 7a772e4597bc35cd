#include "engine/index/tree_checker.h"

#include <algorithm>
#include <exception>
#include <map>
#include <set>
#include <unordered_map>

namespace tarnis {

namespace {

std::string At(int32_t position) {
    return "node at " + std::to_string(position);
}

std::string Bytes(const TtvVariant& key) {
    return std::string(reinterpret_cast<const char*>(key.Data.get()),
                       static_cast<size_t>(key.IsEmpty() ? 0 : key.Size));
}

} // namespace

TVobjIndexCheck::TVobjIndexCheck(TVobjIndexTag& Tag, bool WithTable) : tag_(Tag) {
    try {
        tag_.ReleaseNodes();
        CheckTree();
        if (WithTable && Ok()) CheckAgainstTable();
    } catch (const std::exception& e) {
        Problem(e.what());
    }
}

std::string TVobjIndexCheck::Report() const {
    std::string text;
    for (const std::string& problem : Problems)
        text += problem + "\n";
    return text;
}

void TVobjIndexCheck::Problem(const std::string& text) {
    Problems.push_back("tag " + tag_.TagName + ": " + text);
}

void TVobjIndexCheck::CheckTree() {
    seen_.clear();
    levels_.clear();
    CheckNode(tag_.RootPosition, nullptr, nullptr, 0);
    if (tag_.IndexFile->LinksSiblings()) CheckSiblings();

    std::vector<int32_t> records;
    records.reserve(leafKeys_.size());
    for (const auto& [record, key] : leafKeys_)
        records.push_back(record);
    std::sort(records.begin(), records.end());
    for (size_t i = 1; i < records.size(); ++i)
        if (records[i] == records[i - 1])
            Problem("record " + std::to_string(records[i]) + " is listed more than once");
}

bool TVobjIndexCheck::CheckNode(int32_t Position, TVobjIndexKey* Parent,
                                const TVobjIndexKeyData* Bound, int32_t Depth) {
    if (Depth >= MaxTreeDepth) {
        Problem("deeper than " + std::to_string(MaxTreeDepth) + " levels");
        return false;
    }
    Levels = std::max(Levels, Depth + 1);
    if (!seen_.insert(Position).second) {
        Problem(At(Position) + " is reached twice");
        return false;
    }
    // Read as the tag reads it, below its parent standing on the entry for it.
    std::unique_ptr<TVobjIndexKey> node;
    try {
        node = std::make_unique<TVobjIndexKey>(&tag_, Position, Parent);
    } catch (const std::exception& e) {
        Problem(At(Position) + ": " + e.what());
        return false;
    }
    if (!node->IsLoaded()) {
        Problem(At(Position) + " cannot be read");
        return false;
    }
    ++NodeCount;
    if (levels_.size() <= static_cast<size_t>(Depth))
        levels_.resize(static_cast<size_t>(Depth) + 1);
    TLevel& level = levels_[static_cast<size_t>(Depth)];
    const int32_t kind = node->IsLeaf() ? 1 : 0;
    if (level.Kind == -1)
        level.Kind = kind;
    else if (kind != level.Kind)
        Problem(At(Position) + " is a " + (kind ? "leaf" : "branch") + " among " +
                (level.Kind ? "leaves" : "branches"));
    // The right edge: every ancestor stands at its last entry.
    bool rightEdge = true;
    for (const TVobjIndexKey* p = Parent; p != nullptr; p = p->Parent)
        if (p->CurrentEntry != p->Count() - 1) rightEdge = false;
    const bool keysInBranches = tag_.IndexFile->KeysInBranches();
    if (node->Count() == 0 && (Depth > 0 || !node->IsLeaf()) &&
        !(keysInBranches && rightEdge && node->IsLeaf()))
        Problem(At(Position) + " has no keys");
    level.Nodes.push_back({Position, node->LeftSibling, node->RightSibling});

    const bool ordered = tag_.IndexFile->RecordOrdered;
    // A branch that ends with an entry holding only a child: that entry has no key.
    const bool openEnd = !node->IsLeaf() && tag_.IndexFile->BranchEndsWithChildOnly();
    for (int32_t j = 0; j < node->Count(); ++j) {
        const TVobjIndexKeyData& entry = *node->At(j);
        if (openEnd && j == node->Count() - 1) continue;
        if (level.Previous) {
            const int32_t c = tag_.CompareKeys(*level.Previous, entry, -1);
            if (c > 0 || (c == 0 && ordered && level.Previous->RecordNumber >= entry.RecordNumber))
                Problem(At(Position) + ": entry " + std::to_string(j) + " (record " +
                        std::to_string(entry.RecordNumber) + ") is out of order");
        }
        level.Previous = std::make_unique<TVobjIndexKeyData>(entry);
        if (node->IsLeaf()) {
            ++KeyCount;
            leafKeys_.emplace_back(entry.Reference, entry);
        }
    }
    // The bound from above is the node's highest key and record (not on the right
    // edge of a format whose last entries there are sentinels; a branch ending with a
    // child only has no highest key of its own, its last child carries its bound).
    if (Bound != nullptr && node->Count() > 0 && !(keysInBranches && rightEdge) && !openEnd) {
        const TVobjIndexKeyData& last = *node->At(node->Count() - 1);
        if (tag_.CompareKeys(*Bound, last, -1) != 0 || Bound->RecordNumber != last.RecordNumber)
            Problem("the parent key of " + At(Position) + " is not its highest key");
    }
    if (node->IsLeaf()) return true;
    for (int32_t j = 0; j < node->Count(); ++j) {
        node->CurrentEntry = j;
        const TVobjIndexKeyData* childBound =
            openEnd && j == node->Count() - 1 ? Bound : node->At(j);
        if (!CheckNode(node->At(j)->Reference, node.get(), childBound, Depth + 1)) return false;
    }
    return true;
}

void TVobjIndexCheck::CheckSiblings() {
    for (const TLevel& level : levels_) {
        for (size_t i = 0; i < level.Nodes.size(); ++i) {
            const TLevelNode& n = level.Nodes[i];
            const int32_t left = i == 0 ? -1 : level.Nodes[i - 1].Position;
            const int32_t right = i + 1 < level.Nodes.size() ? level.Nodes[i + 1].Position : -1;
            if (n.Left != left)
                Problem(At(n.Position) + " has left sibling " + std::to_string(n.Left) +
                        ", expected " + std::to_string(left));
            if (n.Right != right)
                Problem(At(n.Position) + " has right sibling " + std::to_string(n.Right) +
                        ", expected " + std::to_string(right));
        }
    }
}

void TVobjIndexCheck::CheckAgainstTable() {
    TIndexedTable* table = tag_.IndexFile->Table.get();
    if (table == nullptr) return;
    const int32_t count = table->RecordCount();
    // A key of a record the table does not have (a table cut short, an index of
    // another table) points nowhere, whatever the key expression says.
    std::vector<int32_t> outside;
    for (const auto& [record, key] : leafKeys_)
        if (record < 1 || record > count) outside.push_back(record);
    std::sort(outside.begin(), outside.end());
    for (const int32_t record : outside)
        Problem("record " + std::to_string(record) + " is held but the table has " +
                std::to_string(count) + (count == 1 ? " record" : " records"));
    if (!tag_.KeyHandler) return;
    std::unordered_map<int32_t, const TVobjIndexKeyData*> held;
    for (const auto& [record, key] : leafKeys_)
        held.emplace(record, &key);

    const bool withFor = tag_.HasFor && tag_.ForExpression && !tag_.ForExpression->empty();
    // The records straight from the file: the table keeps its position.
    TRecordScan scan(*table);
    while (const uint8_t* image = scan.Next()) {
        const int32_t record = scan.Record();
        const bool passes = !withFor || tag_.EvaluateForOn(image, record);
        TVobjIndexKeyData key(256);
        tag_.BuildKey(key, record, image);
        const auto found = held.find(record);
        if (!passes) {
            if (found != held.end())
                Problem("record " + std::to_string(record) +
                        " is held but fails the FOR condition");
            continue;
        }
        if (found == held.end()) {
            if (!tag_.Unique) Problem("record " + std::to_string(record) + " is missing");
        } else if (tag_.CompareKeys(key, *found->second, -1) != 0) {
            Problem("record " + std::to_string(record) + " is held under another key");
        }
    }
    if (tag_.Unique) {
        std::set<std::string> heldKeys;
        for (const auto& [record, key] : leafKeys_)
            if (!heldKeys.insert(Bytes(key)).second)
                Problem("a key of the unique tag is held twice (record " + std::to_string(record) +
                        ")");
    }
}

} // namespace tarnis
