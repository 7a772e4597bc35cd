// Reading and writing the blocks of an NDX tag (TVobjNDXTag, declared in
// ndx_file.h): the codec (ndx_codec.h) turns the bytes into entries and back; here
// blocks are found, checked and split when a node no longer fits.
#include "engine/index/ndx/ndx_file.h"

#include <cassert>

namespace tarnis {

bool TVobjNDXTag::ReadNode(int32_t Position, TVobjIndexKey& Node) {
    uint8_t image[NdxBlockSize];
    TNDXNode decoded;
    if (Position <= 0 || Position > NdxMaxBlock ||
        !IndexFile->ReadBlock(Position * NdxBlockSize, image, NdxBlockSize) ||
        !NDXDecodeBlock(image, KeyFormat(), decoded)) {
        Node.Entries.clear();
        Node.NodeKind = TNodeKind::Unloaded;
        IndexFile->ReportDamage();
        return false;
    }
    Node.NodeKind = decoded.Leaf ? TNodeKind::Leaf : TNodeKind::Branch;
    Node.Entries = std::move(decoded.Entries);
    return true;
}

bool TVobjNDXTag::WriteNode(int32_t Position, TVobjIndexKey& Node) {
    assert(Node.IsLoaded());
    assert(MaxBranchKeys >= 2);
    Node.NodePosition = Position;
    const bool branch = !Node.IsLeaf();
    uint8_t image[NdxBlockSize];
    TNDXBlockBuilder builder(image, KeyFormat());
    const auto append = [&](int32_t From, int32_t To) {
        builder.Start();
        for (int32_t k = From; k < To; ++k) {
            const TVobjIndexKeyData& entry = *Node.At(k);
            if (branch)
                builder.Add(entry.Reference, 0, entry);
            else
                builder.Add(0, entry.Reference, entry);
        }
        builder.Close(branch);
    };
    const int32_t count = Node.Count();
    int32_t from = 0;
    // Split while the rest does not fit: the larger half goes to a new block, whose
    // highest key goes into the parent.
    while (count - from > MaxBranchKeys) {
        const int32_t remaining = count - from;
        const int32_t left = remaining - remaining / 2;
        append(from, from + left);
        const int32_t block = IndexFile->AllocateNode();
        TVobjIndexKeyData highest(*Node.At(from + left - 1));
        highest.Reference = block;
        Node.InsertIntoParent(highest);
        if (Node.NodeKind == TNodeKind::GrownRoot) Node.NodeKind = TNodeKind::Branch;
        IndexFile->WriteBlock(block * NdxBlockSize, image, NdxBlockSize);
        from += left;
    }
    append(from, count);
    IndexFile->WriteBlock(Position * NdxBlockSize, image, NdxBlockSize);
    return true;
}

} // namespace tarnis
