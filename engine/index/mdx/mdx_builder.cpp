// Building a multiple-index tag: the table scan of TVobjMDXTag::BuildTag and the
// bottom-up node writer TVobjSortMDX (see mdx_builder.h for the level rules).
#include "engine/index/mdx/mdx_builder.h"

#include "engine/base/byte_order.h"
#include "engine/table/indexed_table.h"

#include <algorithm>
#include <cstring>

namespace tarnis {

// ---------------------------------------------------------------------------
// TVobjMDXTag::BuildTag
// ---------------------------------------------------------------------------

void TVobjMDXTag::BuildTag() {
    DiscardPath();
    auto& file = static_cast<TVobjMDXFile&>(*IndexFile);
    TIndexedTable* table = IndexFile->Table.get();
    TVobjSortMDX sorter(*this, file.SortLimits);
    // ScanTableForBuild hands over each record's key, and ConvertKey puts it into the tag's key
    // form before the sorter takes the pair.
    ScanTableForBuild([&](TVobjIndexKeyData& Key, int32_t Record) {
        ConvertKey(Key);
        sorter.AddRecordKey(Key, Record);
    });
    // The progress total is the record count taken when the sorter was built. WriteSorted reports
    // one step per key, so records left out of the index leave the steps short of it.
    ReportBuildBegin(table, TStatusPhase::IndexWriting, static_cast<int32_t>(sorter.RecordTotal));
    // With no keys, Finish would find no level image and would never set RootPosition, so an empty
    // root is written instead.
    if (sorter.KeyCount > 0) {
        sorter.WriteSorted();
        sorter.Finish();
    } else {
        WriteEmptyRoot();
    }
    ReportBuildEnd(table);
    LastBuildKeys = sorter.ReturnedCount;
    HeaderChanged = true;
    WriteHeader();
}

// ---------------------------------------------------------------------------
// TVobjSortMDX
// ---------------------------------------------------------------------------

TVobjSortMDX::TVobjSortMDX(TVobjMDXTag& ForTag, const TtvSortLimits& Limits)
    : TtvSort(ForTag.KeyLength, ForTag.Unique, ForTag.Ascending, ForTag.CollationTable(), Limits),
      Table(ForTag.IndexFile->Table.get()), Tag(ForTag), Descending(!ForTag.Ascending),
      KeyBuffer(static_cast<size_t>(std::max<int32_t>(ForTag.KeyLength, 1))) {
    // A missing table or a negative record count gives a total of zero.
    RecordTotal = Table != nullptr ? static_cast<uint32_t>(std::max(Table->RecordCount(), 0)) : 0;
}

TVobjSortMDX::~TVobjSortMDX() = default;

void TVobjSortMDX::AddRecordKey(const TtvVariant& Key, int32_t Record) {
    // Complementing makes equal keys leave a descending sort in ascending record order. Records 3
    // and 7 become -4 and -8, and descending puts -4, so record 3, first.
    AddSortKey(Key, Descending ? ~Record : Record);
}

void TVobjSortMDX::WriteSorted() {
    TtvVariant key(256);
    int32_t record = 0;
    while (NextSortKey(key, record)) {
        ++KeysWritten;
        ReportBuildStep(Table, TStatusPhase::IndexWriting, static_cast<int32_t>(KeysWritten));
        Tag.StoreKey(key, KeyBuffer.data());
        // A second complement restores the record number, since ~~3 is 3.
        AddToLevel(0, static_cast<uint32_t>(Descending ? ~record : record), KeyBuffer.data());
    }
}

int32_t TVobjSortMDX::ImageBytes() const {
    // The extra entry holds a closed branch's last key beyond the block until it climbs.
    return Tag.BlockBytes + Tag.EntrySize;
}

uint8_t* TVobjSortMDX::Entry(int32_t Level, int32_t Index) const {
    // Entries follow an 8-byte header: the count at 0 and the back link at 4. With EntrySize 16,
    // entry 2 starts at 40.
    return LevelNodes[static_cast<size_t>(Level)].get() + 8 + Index * Tag.EntrySize;
}

int32_t TVobjSortMDX::WriteLevel(int32_t Level) {
    uint8_t* image = LevelNodes[static_cast<size_t>(Level)].get();
    const int32_t count = LevelCounts[static_cast<size_t>(Level)];
    // A branch's last entry is its keyless last child.
    PutLE32(image, static_cast<uint32_t>(Level == 0 ? count : count - 1));
    if (Level > 0) {
        // What of the keyless child's key lies in the block is written as zeros.
        uint8_t* key = Entry(Level, count - 1) + 4;
        // The keyless child's key may reach past BlockBytes into the extra slot; only the part
        // inside the block is zeroed and written.
        const int64_t inBlock = std::min<int64_t>(Tag.KeyLength, image + Tag.BlockBytes - key);
        if (inBlock > 0) std::memset(key, 0, static_cast<size_t>(inBlock));
    }
    const int32_t position = Tag.IndexFile->AllocateNode();
    PutLE32(image + 4, static_cast<uint32_t>(Tag.NoteNodePage(position)));
    Tag.IndexFile->WriteBlock(position, image, Tag.BlockBytes);
    return position;
}

void TVobjSortMDX::AddToLevel(int32_t Level, uint32_t Value, const uint8_t* Key) {
    // This keeps Level + 1 inside LevelNodes for Finish. A deeper entry is dropped after damage is
    // reported.
    if (Level >= MaxLevels - 1) {
        Tag.IndexFile->ReportDamage();
        return;
    }
    auto& image = LevelNodes[static_cast<size_t>(Level)];
    int32_t& count = LevelCounts[static_cast<size_t>(Level)];
    if (!image) {
        image = std::make_unique<uint8_t[]>(static_cast<size_t>(ImageBytes()));
        count = 0;
    }
    const int32_t capacity = Level == 0 ? Tag.LeafCapacity() : Tag.BranchCapacity();
    // A node closes only when one more entry arrives, so the image left for Finish always holds at
    // least one entry.
    if (count == capacity) {
        // The full node goes to the file and into the level above under its last key.
        std::vector<uint8_t> last(Entry(Level, count - 1) + 4,
                                  Entry(Level, count - 1) + 4 + Tag.KeyLength);
        const int32_t position = WriteLevel(Level);
        // The parent stores the child's page number, its block position divided by the page size.
        AddToLevel(Level + 1, static_cast<uint32_t>(position / MdxPageSize), last.data());
        std::memset(image.get(), 0, static_cast<size_t>(ImageBytes()));
        count = 0;
    }
    uint8_t* entry = Entry(Level, count);
    PutLE32(entry, Value);
    std::memcpy(entry + 4, Key, static_cast<size_t>(Tag.KeyLength));
    ++count;
}

void TVobjSortMDX::Finish() {
    // Going from the leaves up lets each closed level push its last key into the level above
    // before that level is written.
    for (int32_t level = 0; level < MaxLevels - 1; ++level) {
        if (!LevelNodes[static_cast<size_t>(level)]) continue;
        const int32_t count = LevelCounts[static_cast<size_t>(level)];
        std::vector<uint8_t> last(Entry(level, count - 1) + 4,
                                  Entry(level, count - 1) + 4 + Tag.KeyLength);
        // This is checked before writing, so a level with nothing above it becomes the root and no
        // new level is started.
        const bool above = LevelNodes[static_cast<size_t>(level) + 1] != nullptr;
        const int32_t position = WriteLevel(level);
        if (above)
            AddToLevel(level + 1, static_cast<uint32_t>(position / MdxPageSize), last.data());
        else
            Tag.RootPosition = position;
        LevelNodes[static_cast<size_t>(level)].reset();
    }
}

} // namespace tarnis
