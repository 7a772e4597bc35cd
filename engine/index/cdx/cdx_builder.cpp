// Building a compound tag: the table scan of TVobjCDXTag::BuildTag and the bottom-up
// node writer TVobjSortCDX (see cdx_builder.h for the level rules).
#include "engine/index/cdx/cdx_builder.h"

#include "engine/base/errors.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace tarnis {

namespace {

// The builder stores general-collation weights as they are and leaves 0x00 after the
// last branch entry (TCDXWriteStyle's defaults).
constexpr TCDXWriteStyle BuildStyle{};

} // namespace

// ---------------------------------------------------------------------------
// TVobjCDXTag::BuildTag
// ---------------------------------------------------------------------------

void TVobjCDXTag::BuildTag() {
    // Any cached node path of the tag is dropped first, since the build replaces the whole tree
    // and gives the tag a new RootPosition.
    DiscardPath();
    // The directory tag is not filled from the table: it only gets a fresh empty root leaf and a
    // rewritten header.
    if (IsDirectory()) {
        WriteEmptyRoot();
        HeaderChanged = true;
        WriteHeader();
        return;
    }
    auto& file = static_cast<TVobjCDXFile&>(*IndexFile);
    TIndexedTable* table = IndexFile->Table.get();
    TVobjSortCDX sorter(*this, file.SortLimits);
    TtvVariant number;
    // Called once for each record key the scan delivers; every key goes into the sorter, and the
    // tree is written only after the scan has ended.
    ScanTableForBuild([&](TVobjIndexKeyData& Key, int32_t Record) {
        // Number and date keys enter the sorter as numbers, a date as its day number;
        // NextStoredKey turns them into their eight stored bytes when they come back.
        if (KeyType != 'C') {
            // The number itself: its sort form orders as its stored bytes do.
            number.SetNumber(KeyType == 'D' ? static_cast<double>(Key.AsDate()) : Key.AsNumber());
            sorter.AddSortKey(number, Record);
            return;
        }
        // 'C' keys are trimmed of trailing blanks, or turned into general-collation weights,
        // before they are sorted, so the sorter orders the bytes the tag stores.
        StoredForm(Key);
        // One byte too many is cut like any over-long key; more is the sorter's error.
        if (Key.Size == KeyLength + 1) CutToKeyLength(Key);
        sorter.AddSortKey(Key, Record);
    });
    // RecordTotal, the record count taken when the sorter was made, is the step total that
    // ReportBuildStep counts KeysWritten against.
    ReportBuildBegin(table, TStatusPhase::IndexWriting, static_cast<int32_t>(sorter.RecordTotal));
    // With no key at all the tree is a single empty root leaf; Finish then finds no node image and
    // writes nothing.
    if (sorter.KeyCount > 0)
        sorter.WriteSorted();
    else
        WriteEmptyRoot();
    ReportBuildEnd(table);
    // Finish must come after WriteSorted: it writes the still open node of every level and sets
    // RootPosition, which WriteHeader below stores.
    sorter.Finish();
    LastBuildKeys = sorter.ReturnedCount;
    file.BuildStats = sorter.Stats();
    HeaderChanged = true;
    WriteHeader();
}

// ---------------------------------------------------------------------------
// TVobjSortCDX
// ---------------------------------------------------------------------------

TVobjSortCDX::TVobjSortCDX(TVobjCDXTag& ForTag, const TtvSortLimits& Limits)
    : TtvSort(ForTag.KeyLength + 1, ForTag.Unique, true, ForTag.CollationTable(), Limits),
      Table(ForTag.IndexFile->Table.get()), Tag(ForTag), ThisKey(256), PreviousKey(256),
      Format(ForTag.KeyFormat()), Nodes(*ForTag.IndexFile) {
    // A negative record count from the table is taken as 0, and a sorter without a table counts 0
    // records.
    RecordTotal = Table != nullptr ? static_cast<uint32_t>(std::max(Table->RecordCount(), 0)) : 0;
    Layout = CDXLeafLayout(Tag.KeyLength, RecordTotal);
    // Room for two maximal leaf entries: with EntryBytes 3 and KeyLength 10 (EntrySize 18) a leaf
    // is closed once its free space falls below 2 * (3 + 18) = 42.
    Threshold = 2 * (Layout.EntryBytes + Tag.EntrySize);
}

TVobjSortCDX::~TVobjSortCDX() = default;

bool TVobjSortCDX::NextStoredKey(TtvVariant& Key, int32_t& Record) {
    if (!NextSortKey(Key, Record)) return false;
    // Text tags get their keys back as sorted; number and date tags get CDXNumberKey's big-endian
    // eight bytes here.
    if (!Format.Text) {
        uint8_t bytes[8];
        CDXNumberKey(Key.AsNumber(), bytes);
        Key.SetBytes(bytes, 8);
    }
    return true;
}

void TVobjSortCDX::WriteSorted() {
    // One pair ahead: the builder must know whether a pair is the last one.
    TtvVariant next(256);
    int32_t record = 0;
    int32_t nextRecord = 0;
    bool have = NextStoredKey(ThisKey, record);
    while (have) {
        // Taking the following pair first is what tells AddToLevel whether this pair is the last
        // one of level 0.
        const bool more = NextStoredKey(next, nextRecord);
        ++KeysWritten;
        ReportBuildStep(Table, TStatusPhase::IndexWriting, static_cast<int32_t>(KeysWritten));
        // At level 0 the Child argument is not stored; the leaf takes only the key bytes and the
        // record number.
        AddToLevel(0, record, record, ThisKey, !more);
        LastRecord = record;
        // The two swaps rotate three buffers: the key just written becomes PreviousKey (which
        // Finish uses), the looked-ahead key becomes ThisKey, and the old PreviousKey buffer is
        // reused for the next look-ahead.
        std::swap(ThisKey, PreviousKey);
        std::swap(ThisKey, next);
        record = nextRecord;
        have = more;
    }
}

void TVobjSortCDX::Finish() {
    // Finishing makes any branch that fills during the walk up close as the last node of its
    // level.
    Finishing = true;
    const TtvVariant lastKey(PreviousKey);
    // Levels are taken bottom-up, so the entry a level hands to the level above is in place before
    // that level is visited.
    for (int32_t level = 0; level < MaxLevels - 1; ++level) {
        uint8_t* image = LevelNodes[static_cast<size_t>(level)].get();
        if (image == nullptr) continue;
        TCDXNodeHeader header = CDXGetNodeHeader(image);
        // A node's own position waits in its right-sibling field until it is written.
        const int32_t own = header.RightSibling;
        header.RightSibling = -1;
        // After a close with Last, the continuing image holds no keys and right sibling -1, so it
        // is dropped here without being written.
        if (CDXKeyCount(image) > 0) {
            const bool above = LevelNodes[static_cast<size_t>(level) + 1] != nullptr;
            // The level holding keys with nothing above it is the root; with a single leaf, that
            // is the leaf itself.
            if (!above) {
                Tag.RootPosition = own;
                header.Attributes |= CdxRootBit;
            }
            CDXPutNodeHeader(image, header);
            Nodes.Write(own, image, CdxBlockSize);
            if (above) AddToLevel(level + 1, own, LastRecord, lastKey, true);
        }
        LevelNodes[static_cast<size_t>(level)].reset();
    }
    Leaf.reset();
    // The write buffer still holds the last stretch of consecutive nodes until this flush.
    Nodes.Flush();
}

void TVobjSortCDX::StartNode(int32_t Level, uint8_t* Image) {
    if (Level == 0)
        Leaf->Start();
    else
        TCDXBranchBuilder(Image, Format, BuildStyle).Start();
}

uint8_t* TVobjSortCDX::NewImage(int32_t Level) {
    auto& slot = LevelNodes[static_cast<size_t>(Level)];
    slot = std::make_unique<uint8_t[]>(CdxBlockSize);
    uint8_t* image = slot.get();
    std::memset(image, 0, CdxBlockSize);
    TCDXNodeHeader header;
    header.Attributes = Level == 0 ? CdxLeafBit : 0;
    // The node's future position is taken now and parked in the right-sibling field until
    // CloseNode or Finish writes the node there.
    header.RightSibling = Tag.IndexFile->AllocateNode();
    CDXPutNodeHeader(image, header);
    // Only level 0 keeps a builder object; branch builders are made afresh over the image on each
    // use.
    if (Level == 0) Leaf.emplace(image, Format, Layout, BuildStyle);
    StartNode(Level, image);
    return image;
}

void TVobjSortCDX::AddToLevel(int32_t Level, int32_t Child, int32_t Record, const TtvVariant& Key,
                              bool Last) {
    // An entry for a level beyond the last slot is dropped, and the index file is reported
    // damaged.
    if (Level >= MaxLevels - 1) {
        Tag.IndexFile->ReportDamage();
        return;
    }
    uint8_t* image = LevelNodes[static_cast<size_t>(Level)].get();
    if (image == nullptr) image = NewImage(Level);
    if (Level == 0) {
        Leaf->Add(CDXLeafKeyBytes(Key, Format), static_cast<uint32_t>(Record));
        // The leaf stays open while at least Threshold bytes are free.
        if (Leaf->FreeSpace() >= Threshold) return;
    } else {
        TCDXBranchBuilder branch(image, Format, BuildStyle);
        branch.Add(Key, Record, Child);
        if (branch.Count() < Tag.MaxBranchKeys) return;
    }
    CloseNode(Level, Record, Key, Last || (Level > 0 && Finishing));
}

void TVobjSortCDX::CloseNode(int32_t Level, int32_t Record, const TtvVariant& Key, bool Last) {
    uint8_t* image = LevelNodes[static_cast<size_t>(Level)].get();
    TCDXNodeHeader header = CDXGetNodeHeader(image);
    // own is the position parked by NewImage or by the previous close on this level.
    const int32_t own = header.RightSibling;
    // A node that is not the last of its level names a fresh position as its right sibling; the
    // image continued below becomes the node written there.
    header.RightSibling = Last ? -1 : Tag.IndexFile->AllocateNode();
    CDXPutNodeHeader(image, header);
    Nodes.Write(own, image, CdxBlockSize);
    // The same image goes on as the next node of the level, whose position waits in
    // the right-sibling field.
    header.LeftSibling = own;
    // The left sibling is set only after the write, so the written node keeps the left sibling it
    // had.
    CDXPutNodeHeader(image, header);
    StartNode(Level, image);
    // The parent entry carries the written node's position and its last key with that key's record
    // number; a Last close stays Last on the way up.
    AddToLevel(Level + 1, own, Record, Key, Last);
}

} // namespace tarnis
