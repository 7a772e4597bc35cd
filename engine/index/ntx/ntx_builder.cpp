// Building an NTX tag: the table scan of TVobjNTXTag::BuildTag and the bottom-up page
// writer TVobjSortNTX (see ntx_builder.h for the level rules).
#include "engine/index/ntx/ntx_builder.h"

#include "engine/table/indexed_table.h"

#include <algorithm>
#include <string>
#include <utility>

namespace tarnis {

void TVobjNTXTag::BuildTag() {
    DiscardPath();
    auto& file = static_cast<TVobjNTXFile&>(*IndexFile);
    TIndexedTable* table = IndexFile->Table.get();
    TVobjSortNTX sorter(*this, file.SortLimits);
    ScanTableForBuild([&](TVobjIndexKeyData& Key, int32_t Record) {
        ConvertKey(Key);
        sorter.AddSortKey(Key, Record);
    });
    ReportBuildBegin(table, TStatusPhase::IndexWriting, static_cast<int32_t>(sorter.RecordTotal));
    if (sorter.KeyCount > 0) {
        sorter.WriteSorted();
        sorter.Finish();
    } else if (RootPosition == 0) {
        // A new tag without keys; after EmptyFile the empty leaf at 1024 stays the root.
        WriteEmptyRoot();
    }
    ReportBuildEnd(table);
    LastBuildKeys = sorter.ReturnedCount;
    HeaderChanged = true;
    WriteHeader();
}

TVobjSortNTX::TLevelPage::TLevelPage(const TVobjNTXTag& Tag)
    : Image{}, Builder(Image, Tag.KeyLength, Tag.MaxBranchKeys) {
    Builder.Start();
}

TVobjSortNTX::TVobjSortNTX(TVobjNTXTag& ForTag, const TtvSortLimits& Limits)
    : TtvSort(ForTag.KeyLength + 1, ForTag.Unique, ForTag.Ascending, ForTag.CollationTable(),
              Limits),
      Table(ForTag.IndexFile->Table.get()), Tag(ForTag), ThisKey(256) {
    RecordTotal = Table != nullptr ? static_cast<uint32_t>(std::max(Table->RecordCount(), 0)) : 0;
}

TVobjSortNTX::~TVobjSortNTX() = default;

void TVobjSortNTX::WriteSorted() {
    // One pair ahead: the leaves must know the build's last key.
    TtvVariant next(256);
    int32_t record = 0;
    int32_t nextRecord = 0;
    bool have = NextSortKey(ThisKey, record);
    while (have) {
        const bool more = NextSortKey(next, nextRecord);
        ++KeysWritten;
        ReportBuildStep(Table, TStatusPhase::IndexWriting, static_cast<int32_t>(KeysWritten));
        AddToLevel(0, record, 0, ThisKey.TextView(), !more);
        std::swap(ThisKey, next);
        record = nextRecord;
        have = more;
    }
}

int32_t TVobjSortNTX::WritePage(TLevelPage& Page) {
    const int32_t position = Tag.IndexFile->AllocateNode();
    Tag.IndexFile->WriteBlock(position, Page.Image, NtxPageSize);
    return position;
}

void TVobjSortNTX::AddToLevel(int32_t Level, int32_t Record, int32_t Child, std::string_view Key,
                              bool Last) {
    if (Level >= MaxLevels - 1) {
        Tag.IndexFile->ReportDamage();
        return;
    }
    auto& slot = LevelNodes[static_cast<size_t>(Level)];
    if (!slot) slot = std::make_unique<TLevelPage>(Tag);
    TNTXPageBuilder& page = slot->Builder;
    const int32_t n = page.Items();
    if (n >= Tag.MaxBranchKeys) {
        if (Level == 0 && !Last) {
            // The incoming key goes up as the separator that follows the full leaf.
            const int32_t position = WritePage(*slot);
            AddToLevel(1, Record, position, Key, false);
            page.Start();
            return;
        }
        // A branch page (or the full leaf before the build's last key) gives its own
        // last item up: a branch keeps it as its last child only.
        const std::string separator(page.KeyAt(n - 1));
        const int32_t record = page.RecordAt(n - 1);
        if (Level > 0) page.SetRecordAt(n - 1, 0);
        page.SetCount(n - 1);
        const int32_t position = WritePage(*slot);
        AddToLevel(Level + 1, record, position, separator, false);
        page.Start();
    }
    page.Add(Child, Record, Key);
    page.SetCount(page.Items());
}

void TVobjSortNTX::Finish() {
    for (int32_t level = 0; level < MaxLevels - 1; ++level) {
        auto& slot = LevelNodes[static_cast<size_t>(level)];
        if (!slot) continue;
        TNTXPageBuilder& page = slot->Builder;
        const int32_t n = page.Items();
        const std::string key(page.KeyAt(n - 1));
        const int32_t record = page.RecordAt(n - 1);
        if (level > 0) {
            // The last item is the page's last child only.
            page.SetRecordAt(n - 1, 0);
            page.SetCount(n - 1);
        }
        const bool above = LevelNodes[static_cast<size_t>(level) + 1] != nullptr;
        const int32_t position = WritePage(*slot);
        if (above)
            AddToLevel(level + 1, record, position, key, false);
        else
            Tag.RootPosition = position;
        slot.reset();
    }
}

} // namespace tarnis
