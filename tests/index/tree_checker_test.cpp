// The tree checker on a format of its own: nodes held in memory, sibling links only
// when the format says it has them. A good two-level tree, then one fault at a time.
#include "engine/index/tree_checker.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace tarnis {
namespace {

// Entries' second value is the record number in a leaf but the child's position in a branch; for
// branches Records runs parallel to Entries and holds each entry's record number.
struct MemoryNode {
    TNodeKind Kind = TNodeKind::Leaf;
    // -1 means no sibling; GoodTree leaves both sides at -1 when the tree has no links.
    int32_t Left = -1;
    int32_t Right = -1;
    std::vector<std::pair<std::string, int32_t>> Entries; // key, record (leaves) or child
    std::vector<int32_t> Records;                         // branches: each entry's record
};

class MemoryFile : public TVobjIndexFile {
public:
    bool Linked = false;
    MemoryFile() : TVobjIndexFile(nullptr) { RecordOrdered = true; }
    // Per the cases below, a tree without sibling links passes when Linked is false and fails when
    // it is true, so the checker relies on this answer.
    bool LinksSiblings() const override { return Linked; }
};

class MemoryTag : public TVobjIndexTag {
public:
    std::map<int32_t, MemoryNode> Nodes;
    explicit MemoryTag(MemoryFile* File) : TVobjIndexTag(File, "MEMORY", 0) {}

    bool ReadNode(int32_t Position, TVobjIndexKey& Node) override {
        const auto found = Nodes.find(Position);
        // An absent position reads as a failed read, which is what a child reference to a missing
        // node produces.
        if (found == Nodes.end()) return false;
        const MemoryNode& node = found->second;
        Node.NodeKind = node.Kind;
        Node.LeftSibling = node.Left;
        Node.RightSibling = node.Right;
        for (size_t i = 0; i < node.Entries.size(); ++i) {
            auto entry = std::make_unique<TVobjIndexKeyData>();
            entry->SetString(node.Entries[i].first);
            const bool leaf = node.Kind == TNodeKind::Leaf;
            entry->Reference = node.Entries[i].second;
            // A branch must have at least as many Records as Entries, or this index runs past
            // Records.
            entry->RecordNumber = leaf ? node.Entries[i].second : node.Records[i];
            Node.Entries.push_back(std::move(entry));
        }
        return true;
    }
};

// Root 100 over the leaves 200 (A1 B2) and 300 (C3 D4); the leaves link each other
// only when Links.
void GoodTree(MemoryTag& tag, bool links) {
    tag.RootPosition = 100;
    // Keys B and D are the highest keys of leaves 200 and 300, and records 2 and 4 are the records
    // stored under those keys.
    tag.Nodes[100] = {TNodeKind::Branch, -1, -1, {{"B", 200}, {"D", 300}}, {2, 4}};
    tag.Nodes[200] = {TNodeKind::Leaf, -1, links ? 300 : -1, {{"A", 1}, {"B", 2}}, {}};
    tag.Nodes[300] = {TNodeKind::Leaf, links ? 200 : -1, -1, {{"C", 3}, {"D", 4}}, {}};
}

TEST(TreeChecker, ChecksWhatEveryFormatHasAndSiblingLinksOnlyWhereTheFormatHasThem) {
    struct Case {
        const char* What;
        bool Linked;   // the format links siblings
        bool HasLinks; // the tree's nodes carry the links
        std::function<void(MemoryTag&)> Damage;
        const char* Expected; // a part of the one problem expected; empty: none
    };
    const Case cases[] = {
        {"no links in a format without them", false, false, nullptr, ""},
        {"links in a format with them", true, true, nullptr, ""},
        {"no links in a format with them", true, false, nullptr,
         "has right sibling -1, expected 300"},
        {"keys out of order", false, false,
         [](MemoryTag& t) {
             // Leaf 300 now holds D before C, out of key order.
             t.Nodes[300].Entries = {{"D", 3}, {"C", 4}};
         },
         "is out of order"},
        {"a parent key that is not its child's highest", false, false,
         [](MemoryTag& t) { t.Nodes[100].Entries[0].first = "A"; },
         "the parent key of node at 200 is not its highest key"},
        {"a record listed twice", false, false,
         [](MemoryTag& t) {
             // Record 2 is already listed under B in leaf 200, so it now appears twice.
             t.Nodes[300].Entries = {{"C", 3}, {"D", 2}};
         },
         "record 2 is listed more than once"},
        {"a leaf among branches", false, false,
         [](MemoryTag& t) {
             // Leaf 300 becomes a branch over a new leaf 400, so the root's children are a leaf
             // and a branch, at different depths.
             t.Nodes[300] = {TNodeKind::Branch, -1, -1, {{"D", 400}}, {4}};
             t.Nodes[400] = {TNodeKind::Leaf, -1, -1, {{"C", 3}, {"D", 4}}, {}};
         },
         "node at 300 is a branch among leaves"},
        {"a node reached twice", false, false,
         [](MemoryTag& t) { t.Nodes[100].Entries[1].second = 200; },
         "node at 200 is reached twice"},
    };
    for (const Case& c : cases) {
        MemoryFile file;
        file.Linked = c.Linked;
        MemoryTag tag(&file);
        GoodTree(tag, c.HasLinks);
        // The three undamaged cases have no Damage function, so they test only the Linked and
        // HasLinks combination.
        if (c.Damage) c.Damage(tag);
        const TVobjIndexCheck check(tag, false);
        // An empty Expected means a clean check of all four keys in both leaves, over two levels.
        if (std::string(c.Expected).empty()) {
            EXPECT_TRUE(check.Ok()) << c.What << "\n" << check.Report();
            EXPECT_EQ(check.KeyCount, 4) << c.What;
            EXPECT_EQ(check.Levels, 2) << c.What;
        } else {
            // Only a substring of the report is required, so other wording around the problem may
            // change.
            EXPECT_NE(check.Report().find(c.Expected), std::string::npos) << c.What << "\n"
                                                                          << check.Report();
        }
    }
}

} // namespace
} // namespace tarnis
