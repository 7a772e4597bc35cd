// The handler's bulk operations: pack, reindex and the field search.
#include "engine/base/byte_order.h"
#include "engine/base/dates.h"
#include "engine/base/errors.h"
#include "engine/base/values.h"
#include "engine/expr/expression.h"
#include "engine/handler/table_handler.h"
#include "engine/index/index_file.h"
#include "engine/table/indexed_table.h"
#include "engine/table/memo_files.h"
#include "engine/table/record_image_scope.h"
#include "platform/code_page.h"
#include "platform/format_settings.h"
#include "platform/os_file.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace tarnis {

namespace {

constexpr size_t MaxSearchText = 255;

// The value as a 6-byte real holds it: 40 significant bits (39 stored and the
// implied one) and a binary exponent within -128..126; smaller values are 0. Numbers
// compare in that precision, as the search has always compared them.
double AsReal48(double v) {
    if (v == 0 || !std::isfinite(v)) return v;
    int exponent = 0;
    const double mantissa = std::frexp(v, &exponent); // 0.5 <= |mantissa| < 1
    if (exponent < -128) return 0;
    const double rounded = std::round(std::ldexp(mantissa, 40));
    return std::ldexp(rounded, exponent - 40);
}

// Restores the handler's state when a bulk operation ends, however it ends.
class StateGuard {
public:
    explicit StateGuard(TVO_dBHandler& table)
        : table_(table), master_(table.MasterTag), cache_(table.CacheOn) {}
    ~StateGuard() {
        table_.RecordState = TRecordState::Normal;
        table_.MasterTag = master_;
        try {
            table_.SetCache(cache_);
        } catch (...) {
        }
    }

private:
    TVO_dBHandler& table_;
    TVobjIndexTag* master_;
    bool cache_;
};

// One unshared index file rebuilt into its replacement file. Until its set renames
// the replacement over it, the file on disk is the old one; an object dropped before
// discards the replacement and reads the old file's headers again.
class IndexReplacement {
public:
    explicit IndexReplacement(TVobjIndexFile& file)
        : file_(file), replacement_(file.DiskFile->CreateReplacement()) {
        for (const auto& tag : file.Tags)
            positions_.push_back(tag->HeaderPosition);
    }
    IndexReplacement(const IndexReplacement&) = delete;
    IndexReplacement& operator=(const IndexReplacement&) = delete;
    ~IndexReplacement() {
        if (!Adopted()) LetGo(Leftover::Remove);
    }

    // RebuildAll writing into the replacement, which then holds the whole new file.
    // Tags that could not be built add their message to `failures`; any other error
    // propagates.
    void Rebuild(std::string& failures) {
        Swap();
        try {
            file_.RebuildAll();
        } catch (const ETagsNotBuilt& e) {
            failures += std::string(failures.empty() ? "" : "; ") + e.what();
        } catch (...) {
            Swap();
            throw;
        }
        try {
            file_.WriteBackChanges();
        } catch (...) {
            Swap();
            throw;
        }
        Swap();
    }
    void AddTo(TReplacementSet& set) { set.Add(*file_.DiskFile, *replacement_); }
    TVO_DiskFile& Replacement() { return *replacement_; }
    // A set that failed after its first rename: the replacement stays on disk for
    // the table's next open to rename; this process goes on with the old file.
    void LeaveForRecovery() {
        if (!Adopted()) LetGo(Leftover::Keep);
    }

private:
    enum class Leftover { Remove, Keep };
    TVobjIndexFile& file_;
    std::unique_ptr<TVO_DiskFile> replacement_; // the original while swapped in
    std::vector<int32_t> positions_;

    // Adoption closes the replacement's object; so does letting it go.
    bool Adopted() const { return replacement_->Closed; }
    void Swap() { std::swap(file_.DiskFile, replacement_); }
    void LetGo(Leftover leftover) noexcept {
        if (leftover == Leftover::Remove) {
            try {
                // Whatever the objects still hold of the new layout goes to the
                // replacement, never into the old file.
                Swap();
                file_.WriteBackChanges();
            } catch (...) {
            }
            Swap();
            TVO_DiskFile::DiscardReplacement(*replacement_);
        } else {
            replacement_->Close();
        }
        for (size_t i = 0; i < positions_.size() && i < file_.Tags.size(); ++i)
            file_.Tags[i]->HeaderPosition = positions_[i];
        try {
            file_.ReloadHeaders();
        } catch (...) {
        }
    }
};

using IndexReplacements = std::vector<std::unique_ptr<IndexReplacement>>;

// Rebuilds every open index file from the table as it reads now: unshared files into
// replacements (returned for the caller to commit), shared ones in place.
IndexReplacements RebuildIndexFiles(TVO_dBHandler& table, std::string& failures) {
    IndexReplacements rebuilt;
    for (auto& file : table.IndexSlots) {
        if (!file) continue;
        if (!file->DiskFile || file->DiskFile->Shared) {
            try {
                file->RebuildAll();
            } catch (const ETagsNotBuilt& e) {
                failures += std::string(failures.empty() ? "" : "; ") + e.what();
            }
            continue;
        }
        rebuilt.push_back(std::make_unique<IndexReplacement>(*file));
        rebuilt.back()->Rebuild(failures);
    }
    return rebuilt;
}

// The packed table, written record by record into the table's replacement file in
// chunks of the read-ahead size. Dropped before its set renames it, the replacement
// is removed.
class PackedTable {
public:
    PackedTable(const PackedTable&) = delete;
    PackedTable& operator=(const PackedTable&) = delete;
    ~PackedTable() {
        if (file_->Closed) return;
        try {
            TVO_DiskFile::DiscardReplacement(*file_);
        } catch (...) {
        }
    }

    // The replacement starts with the table's first `records` records as they are.
    PackedTable(TVO_dBHandler& table, int32_t records)
        : table_(table), file_(table.CreateReplacement()) {
        const uint32_t bytes =
            static_cast<uint32_t>(table.HeaderLength) +
            static_cast<uint32_t>(records) * static_cast<uint32_t>(table.RecordLength);
        std::vector<uint8_t> chunk(ReadAheadSize);
        for (uint32_t at = 0; at < bytes; at += ReadAheadSize) {
            const int32_t n = static_cast<int32_t>(std::min<uint32_t>(ReadAheadSize, bytes - at));
            if (table.TVO_dBaseFld::ReadAt(at, chunk.data(), n) != n)
                table.CheckError(table.ErrorCode != 0 ? table.ErrorCode : ec::ShortRead,
                                 sc::TableGoTo);
            file_->WriteAt(at, chunk.data(), n);
        }
        end_ = bytes;
    }

    void Add(const uint8_t* record) {
        pending_.insert(pending_.end(), record, record + table_.RecordLength);
        if (pending_.size() >= ReadAheadSize) WritePending();
    }

    // The end-of-file byte and the header with the new count.
    void Finish(int32_t count) {
        pending_.push_back(0x1A);
        WritePending();
        uint8_t header[DbfHeaderSize];
        std::memcpy(header, table_.Header, DbfHeaderSize);
        PutLE32(header + 4, static_cast<uint32_t>(count));
        file_->WriteAt(0, header, DbfHeaderSize);
    }

    // Once the set is committed, the table's object goes on with the replacement.
    void AddTo(TReplacementSet& set) { set.Add(table_, *file_); }
    TVO_DiskFile& File() { return *file_; }

private:
    TVO_dBHandler& table_;
    std::unique_ptr<TVO_DiskFile> file_;
    std::vector<uint8_t> pending_;
    uint32_t end_ = 0;

    void WritePending() {
        if (pending_.empty()) return;
        file_->WriteAt(end_, pending_.data(), static_cast<int32_t>(pending_.size()));
        end_ += static_cast<uint32_t>(pending_.size());
        pending_.clear();
    }
};

// Renames the replacements as one set anchored at the table (disk_files.h). Should
// the set fail after its first rename (`first` is the first replacement), the index
// replacements not yet renamed stay on disk for the table's next open to rename:
// removing them would leave the set half renamed for good.
void CommitReplacements(TReplacementSet& set, const TVO_DiskFile& first,
                        IndexReplacements& indexes) {
    try {
        set.Commit();
    } catch (...) {
        if (first.Closed)
            for (auto& index : indexes)
                index->LeaveForRecovery();
        throw;
    }
}

// Joined messages of tags that were not built: raised once the work is done.
void RaiseTagFailures(const std::string& failures) {
    if (!failures.empty()) throw ETagsNotBuilt(failures);
}

} // namespace

void TVO_dBHandler::Pack() {
    if (Shared) {
        ErrorCode = oserr::AccessDenied;
        ReportError(oserr::AccessDenied, sc::Pack, FileName);
        return;
    }
    const int32_t count = RecordCount;
    int32_t kept = 0;
    std::string failures;
    {
        StateGuard guard(*this);
        PackMemo = HasMemo ? OpenMemo() : nullptr;
        MasterTag = nullptr;
        SetCache(false);
        SetCache(true);
        ReportBegin(TStatusPhase::Pack, RecordCount);
        std::unique_ptr<PackedTable> packed; // made at the first deleted record
        std::vector<int32_t> freed;          // memo blocks of the removed records
        // The records straight from the file, a chunk per read, into the scan's own
        // buffer: the table's record image is not the pack's to overwrite.
        TIndexedTable records(*this);
        TRecordScan scan(records);
        while (const uint8_t* image = scan.Next()) {
            const int32_t j = scan.Record();
            const TRecordImageScope record(*this, image, j);
            if (!IsDeleted()) {
                ++kept;
                if (packed) packed->Add(image);
            } else {
                if (!packed) packed = std::make_unique<PackedTable>(*this, j - 1);
                for (int32_t no = 1; PackMemo && no <= FieldCount; ++no) {
                    const char type = FieldType(no);
                    if (type != 'B' && type != 'G' && type != 'M') continue;
                    const double block = std::trunc(GetNumberN(no));
                    if (block >= 1 && block <= 2147483647.0)
                        freed.push_back(static_cast<int32_t>(block));
                }
            }
            ReportStep(TStatusPhase::Pack, j);
        }
        if (packed) {
            packed->Finish(kept);
            // The index files are built from the packed table before anything is
            // renamed: meanwhile this object reads the replacement.
            IndexReplacements indexes;
            std::swap(Handle, packed->File().Handle);
            RecordCount = kept;
            CacheStart = -1;
            RecordState = TRecordState::Raw;
            try {
                indexes = RebuildIndexFiles(*this, failures);
            } catch (...) {
                std::swap(Handle, packed->File().Handle);
                RecordCount = count;
                CacheStart = -1;
                throw;
            }
            std::swap(Handle, packed->File().Handle);
            CacheStart = -1;
            TReplacementSet replacements(FileName);
            packed->AddTo(replacements);
            for (auto& index : indexes)
                index->AddTo(replacements);
            try {
                CommitReplacements(replacements, packed->File(), indexes);
            } catch (...) {
                // Not renamed: this object still reads the old table.
                if (!packed->File().Closed) RecordCount = count;
                throw;
            }
            HeaderDirty = true;
            for (const int32_t block : freed)
                PackMemo->FreeBlocks(block);
        }
        ReportEnd(0);
        PackMemo = nullptr;
    }
    // The filter bits follow the new record numbers.
    if (kept < count && FilterHandler && FilterSet && FilterHandler->Root) {
        FilterSet->ClearAll();
        BuildFilterSet();
    }
    if (MasterTag) MasterTag->ResetNodes(TResetMode::FirstKey);
    GoToRecord(MoveTop);
    RaiseTagFailures(failures);
}

void TVO_dBHandler::Reindex() {
    std::string failures;
    {
        StateGuard guard(*this);
        MasterTag = nullptr;
        RecordState = TRecordState::Raw;
        SetCache(true);
        IndexReplacements indexes = RebuildIndexFiles(*this, failures);
        if (!indexes.empty()) {
            TReplacementSet replacements(FileName);
            for (auto& index : indexes)
                index->AddTo(replacements);
            CommitReplacements(replacements, indexes.front()->Replacement(), indexes);
        }
    }
    if (MasterTag) MasterTag->ResetNodes(TResetMode::FirstKey);
    GoToRecord(MoveTop);
    RaiseTagFailures(failures);
}

uint16_t TVO_dBHandler::SearchField(const std::string& Text, uint16_t& FieldNo,
                                    int32_t& StartRecord, int32_t StopAt) {
    if (FieldNo > FieldCount || Text.empty()) return 0;
    const uint16_t options = SearchOptions;
    const int32_t first = FieldNo == 0 ? 1 : FieldNo;
    const int32_t last = FieldNo == 0 ? FieldCount : FieldNo;

    // The pattern and its wildcards; letter case is the table's code page's.
    const TCaseRules& cases = CaseRules();
    std::string pattern = Text.substr(0, MaxSearchText);
    if (options & so::CaseInsensitive) pattern = cases.UpperCase(pattern);
    bool anywhere = false, shortMatch = false, single = false, exact = false;
    if (options & so::Wildcards) {
        if (!pattern.empty() && pattern.front() == '*') {
            anywhere = true;
            pattern.erase(0, 1);
        }
        if (!pattern.empty() && pattern.back() == '*') {
            shortMatch = true;
            pattern.pop_back();
        }
        single = !anywhere && pattern.find('?') != std::string::npos;
        exact = false;
    } else {
        anywhere = !(options & so::Anchored);
        shortMatch = !(options & so::Exact);
        exact = (options & so::Exact) != 0;
    }

    // The other views of the text.
    double number = 0;
    const bool isNumber = TryParseDecimal(Text, number);
    const double number48 = AsReal48(number);
    const bool logical = TrueLetters.find(Text.front()) != std::string_view::npos;
    int32_t date = 0;
    bool dateKnown = false;

    uint16_t result = 0;
    int32_t counter = 0;
    const int32_t remembered = RecNo;
    bool found = false;
    ReportBegin(TStatusPhase::FieldSearch, RecordCount);
    {
        StateGuard guard(*this);
        if (!(options & so::KeepState)) RecordState = TRecordState::Raw;
        if (!(options & so::KeepOrder)) MasterTag = nullptr;
        if (!MasterTag) SetCache(true);
        if (StartRecord == 0) {
            GoToRecord(MoveTop);
        } else {
            GoToRecord(StartRecord);
            Skip(1);
        }
        while (!AtEof && (StopAt == 0 || RecNo <= StopAt) && !found) {
            for (int32_t no = first; no <= last && !found; ++no) {
                FieldNo = static_cast<uint16_t>(no);
                switch (FieldType(no)) {
                case 'C': {
                    std::string field(RawField(no).substr(0, MaxSearchText));
                    if (field.size() < pattern.size()) break;
                    if (options & so::CaseInsensitive) field = cases.UpperCase(field);
                    if (single)
                        for (size_t i = 0; i < pattern.size(); ++i)
                            if (pattern[i] == '?') field[i] = '?';
                    if (exact) {
                        size_t end = field.size();
                        while (end > pattern.size() && field[end - 1] == ' ')
                            --end;
                        if (field.compare(0, end, pattern) == 0 && end == pattern.size()) {
                            found = true;
                            result = 1;
                        }
                        break;
                    }
                    const size_t at = field.find(pattern);
                    size_t m = at == std::string::npos ? 0 : at + 1;
                    if (m != 1 && !anywhere) m = 0;
                    if (m != 0 && !shortMatch) {
                        size_t trimmed = field.size();
                        while (trimmed > 0 && field[trimmed - 1] == ' ')
                            --trimmed;
                        if (pattern.size() + m - 1 < trimmed) m = 0;
                    }
                    if (m != 0) {
                        found = true;
                        result = static_cast<uint16_t>(m);
                    }
                    break;
                }
                case 'N':
                case 'F':
                    if (isNumber && AsReal48(GetNumberN(no)) == number48) {
                        found = true;
                        result = 1;
                    }
                    break;
                case 'D':
                    if (!dateKnown) {
                        try {
                            date = EngineDates.ParseDate(Text);
                        } catch (const EConvertError&) {
                            date = -1;
                        }
                        dateKnown = true;
                    }
                    if (date != -1 && GetDateN(no) == date) {
                        found = true;
                        result = 1;
                    }
                    break;
                case 'L':
                    if (first == last && GetLogicalN(no) == logical) {
                        found = true;
                        result = 1;
                    }
                    break;
                default:
                    break;
                }
            }
            if (!found) {
                ++counter;
                ReportStep(TStatusPhase::FieldSearch, counter);
                GoToRecord(MoveNext);
            }
        }
        if (found) StartRecord = RecNo;
    }
    if (found)
        GoToRecord(StartRecord);
    else if (remembered > 0)
        GoToRecord(remembered);
    ReportEnd(counter);
    return found ? result : 0;
}

} // namespace tarnis
