// Building an NDX tag: the table scan of TVobjNDXTag::BuildTag and the bottom-up
// block writer TVobjSortNdx (see ndx_builder.h for the level rules).
#include "engine/index/ndx/ndx_builder.h"

#include "engine/base/errors.h"

#include <algorithm>

namespace tarnis {

// ---------------------------------------------------------------------------
// TVobjNDXTag::BuildTag
// ---------------------------------------------------------------------------

void TVobjNDXTag::BuildTag() {
    // The loaded path is discarded before the tree is rebuilt from the table.
    DiscardPath();
    auto& file = static_cast<TVobjNDXFile&>(*IndexFile);
    TIndexedTable* table = IndexFile->Table.get();
    TVobjSortNdx sorter(*this, file.SortLimits);
    // The format has no FOR condition (HasFor stays false).
    ScanTableForBuild([&](TVobjIndexKeyData& Key, int32_t Record) {
        ConvertKey(Key);
        sorter.AddSortKey(Key, Record);
    });
    // Progress for the writing phase counts up to the table's record total.
    ReportBuildBegin(table, TStatusPhase::IndexWriting, static_cast<int32_t>(sorter.RecordTotal));
    // Finish runs even when no key was sorted; it then finds no level image and writes nothing.
    if (sorter.KeyCount > 0) sorter.WriteSorted();
    ReportBuildEnd(table);
    sorter.Finish();
    LastBuildKeys = sorter.ReturnedCount;
    // No key: the tree is one empty leaf, the one EmptyFile left or a new one.
    if (sorter.KeysWritten == 0 && RootPosition <= 0) WriteEmptyRoot();
    // The header is always rewritten so the new root reaches the file.
    HeaderChanged = true;
    WriteHeader();
}

// ---------------------------------------------------------------------------
// TVobjSortNdx
// ---------------------------------------------------------------------------

TVobjSortNdx::TVobjSortNdx(TVobjNDXTag& ForTag, const TtvSortLimits& Limits)
    : TtvSort(ForTag.KeyLength + 1, ForTag.Unique, true, ForTag.CollationTable(), Limits),
      Table(ForTag.IndexFile->Table.get()), Tag(ForTag), Format(ForTag.KeyFormat()) {
    // A negative record count is taken as 0.
    RecordTotal = Table != nullptr ? static_cast<uint32_t>(std::max(Table->RecordCount(), 0)) : 0;
}

TVobjSortNdx::~TVobjSortNdx() = default;

void TVobjSortNdx::WriteSorted() {
    TtvVariant key(256);
    int32_t record = 0;
    while (NextSortKey(key, record)) {
        ++KeysWritten;
        ReportBuildStep(Table, TStatusPhase::IndexWriting, static_cast<int32_t>(KeysWritten));
        AddToLevel(0, record, key);
    }
}

// Sets the image's count (one less on a branch level), takes a new block number and writes the
// image at that block's byte offset.
int32_t TVobjSortNdx::WriteLevel(int32_t Level) {
    const auto slot = static_cast<size_t>(Level);
    Builders[slot]->Close(Level > 0);
    const int32_t block = Tag.IndexFile->AllocateNode();
    Tag.IndexFile->WriteBlock(block * NdxBlockSize, LevelNodes[slot].get(), NdxBlockSize);
    return block;
}

// Entries beyond MaxLevels levels are dropped after damage is reported. A level's image is made on
// first use. A full image is written and its highest key added to the level above before this
// entry starts the emptied image, so a parent learns of a block only once that block is complete.
void TVobjSortNdx::AddToLevel(int32_t Level, int32_t Number, const TtvVariant& Key) {
    if (Level >= MaxLevels) {
        Tag.IndexFile->ReportDamage();
        return;
    }
    const auto slot = static_cast<size_t>(Level);
    if (!LevelNodes[slot]) {
        LevelNodes[slot] = std::make_unique<uint8_t[]>(NdxBlockSize);
        Builders[slot] = std::make_unique<TNDXBlockBuilder>(LevelNodes[slot].get(), Format);
        Builders[slot]->Start();
    }
    TNDXBlockBuilder& builder = *Builders[slot];
    if (builder.Count() >= Tag.MaxBranchKeys) {
        const int32_t block = WriteLevel(Level);
        // The highest key of the block written leads to it from the level above.
        const TtvVariant highest(LastKeys[slot]);
        AddToLevel(Level + 1, block, highest);
        builder.Start();
    }
    // Leaf entries carry the record number with child 0; branch entries carry the child block with
    // record 0.
    if (Level == 0)
        builder.Add(0, Number, Key);
    else
        builder.Add(Number, 0, Key);
    LastKeys[slot] = Key;
}

// Levels are closed from the leaves up, and the first level with no image above it becomes the
// root. Adding a key to the level above may write that level's block and start a higher level,
// which the loop then reaches in turn.
void TVobjSortNdx::Finish() {
    for (int32_t level = 0; level < MaxLevels; ++level) {
        const auto slot = static_cast<size_t>(level);
        if (!LevelNodes[slot]) break;
        const bool above = level + 1 < MaxLevels && LevelNodes[slot + 1] != nullptr;
        const int32_t block = WriteLevel(level);
        if (!above)
            Tag.RootPosition = block;
        else
            AddToLevel(level + 1, block, TtvVariant(LastKeys[slot]));
        LevelNodes[slot].reset();
        Builders[slot].reset();
    }
}

} // namespace tarnis
