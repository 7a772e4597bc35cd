// Reading and writing the tree pages of an NTX tag (TVobjNTXTag, declared in
// ntx_file.h): the page codec (ntx_page.h) turns the bytes into items and back; here
// pages become the framework's nodes and back, and nodes that no longer fit are split.
//
// Right edge. A node is on the tree's right edge when it and every node above it on
// the path are their parents' last entries. Its last entry (a branch's) stands for the page's last
// child only. A right-edge leaf that deletions empty is taken out of its parent by the framework,
// whose new last entry then carries a real key; since the page's last item cannot carry one, such a
// branch keeps the emptied leaf as its last child and writes every entry as a key. To see this, a
// branch remembers in RightSibling (which this format does not link otherwise) the page its last
// item pointed to when it was read.
#include "engine/index/ntx/ntx_file.h"

#include <cassert>
#include <cstring>

namespace tarnis {

namespace {

// Whether the node at Position below Parent is on the right edge: each node of the
// path is its parent's last entry. Found by position rather than by the parents'
// CurrentEntry, which has already moved on when a node is written as the path
// descends elsewhere.
bool OnRightEdge(const TVobjIndexKey* Parent, int32_t Position) {
    for (const TVobjIndexKey* node = Parent; node != nullptr; node = node->Parent) {
        if (node->FindEntryFor(Position) != node->Count() - 1) return false;
        Position = node->NodePosition;
    }
    return true;
}

} // namespace

bool TVobjNTXTag::ReadNode(int32_t Position, TVobjIndexKey& Node) {
    uint8_t page[NtxPageSize];
    TNTXPage decoded;
    Node.Entries.clear();
    if (Position < NtxPageSize || Position % NtxPageSize != 0 ||
        !IndexFile->ReadBlock(Position, page, NtxPageSize) ||
        !NTXDecodePage(page, KeyLength, MaxBranchKeys, decoded)) {
        Node.NodeKind = TNodeKind::Unloaded;
        IndexFile->ReportDamage();
        return false;
    }
    const bool leaf = decoded.IsLeaf();
    Node.NodeKind = leaf ? TNodeKind::Leaf : TNodeKind::Branch;
    for (int32_t k = 0; k < decoded.Count; ++k) {
        const TNTXItem& item = decoded.Items[static_cast<size_t>(k)];
        auto entry = std::make_unique<TVobjIndexKeyData>();
        std::string_view key = TrimRight(item.Key);
        if (!key.empty() && key.front() == '\0') key = {};
        // Other programs store the blank date as blanks: it is the blank date's key.
        if (key.empty() && KeyType == 'D') key = BlankDateKey;
        entry->SetString(key);
        entry->RecordNumber = item.Record;
        entry->Reference = leaf ? item.Record : item.Child;
        Node.Entries.push_back(std::move(entry));
    }
    Node.RightSibling = -1;
    if (leaf) {
        // Every leaf but the tree's last ends with the key that follows it.
        if (Node.Parent == nullptr || OnRightEdge(Node.Parent, Position)) return true;
        const TVobjIndexKey& parent = *Node.Parent;
        auto entry = std::make_unique<TVobjIndexKeyData>(*parent.At(parent.CurrentEntry));
        entry->Reference = entry->RecordNumber;
        Node.Entries.push_back(std::move(entry));
        return true;
    }
    // A branch ends with its last child, under the key that follows the page (the
    // sentinel at the root).
    const int32_t lastChild = decoded.Items[static_cast<size_t>(decoded.Count)].Child;
    std::unique_ptr<TVobjIndexKeyData> entry;
    if (Node.Parent == nullptr) {
        entry = std::make_unique<TVobjIndexKeyData>();
        if (Ascending)
            entry->SetString(std::string(static_cast<size_t>(KeyLength) + 1, '\xFF'));
        else
            entry->SetString("");
        entry->RecordNumber = 0;
    } else {
        const TVobjIndexKey& parent = *Node.Parent;
        entry = std::make_unique<TVobjIndexKeyData>(*parent.At(parent.CurrentEntry));
    }
    entry->Reference = lastChild;
    Node.Entries.push_back(std::move(entry));
    Node.RightSibling = lastChild;
    return true;
}

void TVobjNTXTag::PutEntries(TNTXPageBuilder& Builder, const TVobjIndexKey& Node, int32_t From,
                             int32_t To) const {
    const bool leaf = Node.IsLeaf();
    for (int32_t i = From; i < To; ++i) {
        const TVobjIndexKeyData& entry = *Node.At(i);
        if (leaf)
            Builder.Add(0, entry.Reference, entry.TextView());
        else
            Builder.Add(entry.Reference, entry.RecordNumber, entry.TextView());
    }
}

bool TVobjNTXTag::WriteNode(int32_t Position, TVobjIndexKey& Node) {
    assert(Node.IsLoaded());
    Node.NodePosition = Position;
    const bool edge = OnRightEdge(Node.Parent, Position);
    const bool leaf = Node.IsLeaf();
    uint8_t page[NtxPageSize];
    TNTXPageBuilder builder(page, KeyLength, MaxBranchKeys);
    const int32_t count = Node.Count();
    int32_t from = 0;
    while (count - from > MaxBranchKeys) {
        // The first part goes to a new page; its last entry goes up into the parent
        // as the key in front of this node and stays in the page only as its last
        // child (a branch) or in a slot readers ignore (a leaf).
        const int32_t remaining = count - from;
        const int32_t part = remaining - remaining / 2;
        builder.Start();
        PutEntries(builder, Node, from, from + part);
        builder.SetCount(part - 1);
        const int32_t position = IndexFile->AllocateNode();
        TVobjIndexKeyData separator(*Node.At(from + part - 1));
        separator.Reference = position;
        Node.InsertIntoParent(separator);
        if (Node.NodeKind == TNodeKind::GrownRoot) Node.NodeKind = TNodeKind::Branch;
        IndexFile->WriteBlock(position, page, NtxPageSize);
        from += part;
    }
    builder.Start();
    PutEntries(builder, Node, from, count);
    int32_t keys = count - from;
    if (leaf) {
        // The last entry of a leaf that is not the tree's last is the key that follows
        // it, held by the parent.
        if (!edge && Node.Parent != nullptr && keys > 0) --keys;
    } else if (edge && Node.RightSibling > 0 && Node.FindEntryFor(Node.RightSibling) < 0) {
        // The right-edge leaf below emptied and was taken out: it stays the last child,
        // and every entry is a key.
        builder.Add(Node.RightSibling, 0, "");
    } else if (keys > 0) {
        --keys;
        Node.RightSibling = Node.At(count - 1)->Reference;
    }
    builder.SetCount(keys);
    IndexFile->WriteBlock(Position, page, NtxPageSize);
    return true;
}

} // namespace tarnis
