// Reading and writing the nodes of a compound tag (TVobjCDXTag, declared in
// cdx_file.h): the node codec (node_codec.h) turns the bytes into entries and back;
// here nodes are found, checked, split when they no longer fit, and kept in the
// sibling chain.
#include "engine/index/cdx/cdx_file.h"

#include "engine/base/disk_files.h"
#include "engine/table/dbf_fields.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <span>
#include <string_view>

namespace tarnis {

namespace {

// Node updates keep general-collation weights in their 4-bit form and pad the
// unused branch area.
constexpr TCDXWriteStyle UpdateStyle{.PadBranchArea = true, .LowNibbleWeights = true};

std::span<const std::unique_ptr<TVobjIndexKeyData>> EntryRange(const TVobjIndexKey& Node,
                                                               int32_t From, int32_t To) {
    return std::span(Node.Entries)
        .subspan(static_cast<size_t>(From), static_cast<size_t>(To - From));
}

} // namespace

TCDXKeyFormat TVobjCDXTag::KeyFormat() const {
    return {.KeyLength = KeyLength, .Text = KeyType == 'C', .General = GeneralCollation()};
}

// ---------------------------------------------------------------------------
// Reading
// ---------------------------------------------------------------------------

bool TVobjCDXTag::ReadNode(int32_t Position, TVobjIndexKey& Node) {
    uint8_t buffer[CdxBlockSize];
    TCDXNode decoded;
    const uint8_t* image = Position > 0 && Position % CdxBlockSize == 0
                               ? IndexFile->ReadNodeBlock(Position, buffer, CdxBlockSize)
                               : nullptr;
    const bool read = image != nullptr;
    // The entries of nodes read before are decoded into again.
    if (read) TakeSpareEntries(decoded.Entries, CDXKeyCount(image));
    if (!read || !CDXDecodeNode(image, KeyFormat(), decoded)) {
        RecycleEntries(decoded.Entries);
        RecycleEntries(Node.Entries);
        Node.NodeKind = TNodeKind::Unloaded;
        IndexFile->ReportDamage();
        return false;
    }
    // The leaf layout found is not kept: a leaf's layout is computed again when it is
    // written.
    Node.NodeKind = decoded.Header.IsLeaf() ? TNodeKind::Leaf : TNodeKind::Branch;
    Node.LeftSibling = decoded.Header.LeftSibling;
    Node.RightSibling = decoded.Header.RightSibling;
    RecycleEntries(Node.Entries);
    Node.Entries = std::move(decoded.Entries);
    return true;
}

// ---------------------------------------------------------------------------
// Writing
// ---------------------------------------------------------------------------

bool TVobjCDXTag::WriteNode(int32_t Position, TVobjIndexKey& Node) {
    assert(Node.IsLoaded());
    if (Node.Count() == 0 && Node.Parent != nullptr) {
        // A node emptied by deletions leaves the sibling chain.
        PatchSibling(Node.LeftSibling, TSibling::Right, Node.RightSibling);
        PatchSibling(Node.RightSibling, TSibling::Left, Node.LeftSibling);
        Node.LeftSibling = -1;
        Node.RightSibling = -1;
    }
    Node.NodePosition = Position;
    uint8_t image[CdxBlockSize] = {};
    TCDXNodeHeader header;
    header.Attributes = static_cast<uint16_t>((Node.IsLeaf() ? CdxLeafBit : 0) |
                                              (Node.Parent == nullptr ? CdxRootBit : 0));
    header.LeftSibling = Node.LeftSibling;
    header.RightSibling = Node.RightSibling;
    if (Node.IsLeaf())
        EncodeLeaf(image, header, Node);
    else
        EncodeBranch(image, header, Node);
    return true;
}

uint32_t TVobjCDXTag::HighestValue(const TVobjIndexKey& Node) const {
    uint32_t highest = 0;
    if (IsDirectory()) {
        if (IndexFile->DiskFile)
            highest = static_cast<uint32_t>(std::max(IndexFile->DiskFile->FileSize(), 0));
        highest = std::max(highest, static_cast<uint32_t>(std::max(IndexFile->NextFree, 0)));
    } else if (IndexFile->Table != nullptr) {
        highest = static_cast<uint32_t>(std::max(IndexFile->Table->RecordCount(), 0));
    }
    // A record number above the count (a table grown by another program) still fits.
    for (const auto& entry : Node.Entries)
        if (entry->Reference > 0)
            highest = std::max(highest, static_cast<uint32_t>(entry->Reference));
    return highest;
}

void TVobjCDXTag::EncodeLeaf(uint8_t* Image, TCDXNodeHeader& Header, TVobjIndexKey& Node) {
    const TCDXKeyFormat format = KeyFormat();
    const TCDXLeafLayout layout = CDXLeafLayout(KeyLength, HighestValue(Node));
    const int32_t count = Node.Count();
    int32_t from = 0;
    for (;;) {
        // Split while the remaining keys need the whole area: the left part takes
        // the keys whose running cost stays below 250 bytes (at least one).
        int32_t total = 0;
        int32_t fitting = 0;
        std::string_view previous;
        for (int32_t j = from; j < count; ++j) {
            const std::string_view key = CDXLeafKeyBytes(*Node.At(j), format);
            total += CDXLeafEntryCost(previous, key, layout);
            previous = key;
            if (total < 250) fitting = j - from + 1;
        }
        if (total < CdxLeafArea) break;
        fitting = std::clamp(fitting, 1, count - from - 1);
        [[maybe_unused]] const bool fits = CDXEncodeNode(
            Image, Header, layout, EntryRange(Node, from, from + fitting), format, UpdateStyle);
        assert(fits);
        SplitOff(Image, Header, Node, *Node.At(from + fitting - 1));
        from += fitting;
    }
    [[maybe_unused]] const bool fits =
        CDXEncodeNode(Image, Header, layout, EntryRange(Node, from, count), format, UpdateStyle);
    assert(fits);
    IndexFile->WriteBlock(Node.NodePosition, Image, CdxBlockSize);
}

void TVobjCDXTag::EncodeBranch(uint8_t* Image, TCDXNodeHeader& Header, TVobjIndexKey& Node) {
    const TCDXKeyFormat format = KeyFormat();
    const int32_t capacity = std::max(CdxBranchArea / (KeyLength + 8), 1);
    const int32_t count = Node.Count();
    int32_t from = 0;
    while (count - from > capacity) {
        const int32_t remaining = count - from;
        const int32_t left = remaining - remaining / 2;
        CDXEncodeNode(Image, Header, {}, EntryRange(Node, from, from + left), format, UpdateStyle);
        SplitOff(Image, Header, Node, *Node.At(from + left - 1));
        from += left;
    }
    [[maybe_unused]] const bool fits =
        CDXEncodeNode(Image, Header, {}, EntryRange(Node, from, count), format, UpdateStyle);
    assert(fits);
    IndexFile->WriteBlock(Node.NodePosition, Image, CdxBlockSize);
}

void TVobjCDXTag::SplitOff(uint8_t* Image, TCDXNodeHeader& Header, TVobjIndexKey& Node,
                           const TVobjIndexKeyData& Last) {
    // The part split off is no root, and goes into the chain just before the node.
    Header.Attributes = static_cast<uint16_t>(Header.Attributes & ~CdxRootBit);
    const int32_t keptRight = Node.RightSibling;
    const int32_t left = Node.LeftSibling;
    Header.LeftSibling = left;
    Header.RightSibling = Node.NodePosition;
    CDXPutNodeHeader(Image, Header);
    const int32_t position = IndexFile->AllocateNode();
    TVobjIndexKeyData entry(Last);
    entry.Reference = position;
    Node.InsertIntoParent(entry);
    if (Node.NodeKind == TNodeKind::GrownRoot) Node.NodeKind = TNodeKind::Branch;
    IndexFile->WriteBlock(position, Image, CdxBlockSize);
    PatchSibling(left, TSibling::Right, position);
    // The rest continues as the node itself.
    Header.LeftSibling = position;
    Header.RightSibling = keptRight;
    Node.LeftSibling = position;
}

void TVobjCDXTag::PatchSibling(int32_t Position, TSibling Side, int32_t Value) {
    if (Position <= 0 || Position % CdxBlockSize != 0) return;
    uint8_t image[CdxBlockSize];
    // A neighbour that cannot be read is left alone: the chain was broken before.
    if (!IndexFile->ReadBlock(Position, image, CdxBlockSize)) return;
    TCDXNodeHeader header = CDXGetNodeHeader(image);
    (Side == TSibling::Right ? header.RightSibling : header.LeftSibling) = Value;
    CDXPutNodeHeader(image, header);
    IndexFile->WriteBlock(Position, image, CdxBlockSize);
}

} // namespace tarnis
