/*
 * Adds index files, a record filter, index locking and a read-ahead buffer on top of the base
 * field layer (TVO_dBaseFld). Navigation runs through GoToRecord: it picks a target through the
 * master tag or the filter bit set, reads it with the base layer, and retries in the follow-up
 * direction until a record is accepted or an end is reached. Appends and replaces hold the index
 * locks around the base write, and the AfterWrite notification updates the filter bit, each index
 * file's keys and the master tag. ReadAt and WriteAt serve whole-record reads from one buffer that
 * is refilled in CacheSize blocks and patched on each write.
 */
#include "engine/handler/table_handler.h"

#include "engine/base/errors.h"
#include "engine/base/values.h"
#include "engine/expr/expression.h"
#include "engine/index/format_registry.h"
#include "engine/index/index_file.h"
#include "engine/table/memo_files.h"
#include "engine/table/table_expression_link.h"
#include "platform/code_page.h"
#include "platform/file_names.h"
#include "platform/format_settings.h"
#include "platform/os_file.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tarnis {

namespace {

// Follow-up code of a navigation: the direction in which to go on after a record is
// rejected.
int32_t FollowUp(int32_t n) {
    // Top, same and next go on forward; bottom and prior go on backward. A record number or any
    // other value comes back unchanged, so in GoToRecord a direct read keeps its positive target
    // and takes neither the tag branch nor the filter branch.
    switch (n) {
    case MoveTop:
    case MoveSame:
    case MoveNext:
        return MoveNext;
    case MoveBottom:
    case MovePrior:
        return MovePrior;
    default:
        return n;
    }
}

bool IsNavigationCode(int32_t n) {
    // Relies on the navigation codes lying in one contiguous range from MoveSame to MoveNext;
    // GoToRecord only tests navigation moves for deletion and RecordAccepted.
    return n >= MoveSame && n <= MoveNext;
}

} // namespace

TVO_dBHandler::TVO_dBHandler(const std::string& FileName, bool ReadWrite, bool Shared)
    : TVO_dBaseFld(FileName, ReadWrite, Shared) {
}

// The filter goes first, then MasterTag is cleared before the slots are reset, because it points
// at a tag obtained from one of the index files they own.
TVO_dBHandler::~TVO_dBHandler() {
    FilterHandler.reset();
    FilterSet.reset();
    MasterTag = nullptr;
    for (auto& slot : IndexSlots)
        slot.reset();
    CacheBuffer.reset();
}

// ---------------------------------------------------------------------------
// Index files
// ---------------------------------------------------------------------------

int32_t TVO_dBHandler::IndexSlotOf(const std::string& Name) {
    // Result is the 1-based slot of the matching file, or 0 when none matches; without a break,
    // the last matching slot wins when several match.
    int32_t found = 0;
    for (int32_t n = 1; n <= IndexSlotCount; ++n)
        if (Slot(n) && Slot(n)->MatchesFileName(Name)) found = n;
    return found;
}

// Returns -1 for an empty name or an index that is already open (with no error reported), 0 when
// opened, otherwise the error code it also stores and reports.
int32_t TVO_dBHandler::OpenIndex(const std::string& Name) {
    std::string name(Trim(Name));
    if (name.empty()) return -1;
    // The name keeps its letter case: the file layer finds an entry whose name differs
    // only in case, and prefers the one written exactly so.
    if (ExtractFilePath(name).empty()) name = ExtractFilePath(FileName) + name;
    if (ExtractFileExt(name).empty()) name += DefaultIndexExtension;
    // The check runs on the completed name, so "cust" and "cust" plus the default extension in the
    // table's directory count as the same file.
    if (IndexSlotOf(name) != 0) return -1;

    // The format by the extension's first four characters (the dot and three letters).
    const TIndexFormat* format = IndexFormatOfExtension(ExtractFileExt(name).substr(0, 4));
    // An extension with no registered format leaves file null and ends up reported as file not
    // found.
    std::unique_ptr<TVobjIndexFile> file =
        format != nullptr ? format->Open(this, name, ReadWrite, Shared) : nullptr;
    if (file && file->Valid) {
        const auto free = std::find(IndexSlots.begin(), IndexSlots.end(), nullptr);
        // The file takes the handler's current protocol here; SetLockProtocol only reaches files
        // that are already in a slot.
        file->SetLockProtocol(static_cast<uint8_t>(LockProtocol));
        if (free != IndexSlots.end()) *free = std::move(file);
        return 0;
    }
    // Only a file that was opened and flagged its header as damaged gives IndexDamaged; any other
    // failure gives FileNotFound.
    const int32_t code = file && file->HeaderDamaged ? ec::IndexDamaged : oserr::FileNotFound;
    file.reset();
    ErrorCode = code;
    ReportError(code, NoSubCode, name);
    return code;
}

// Closes every index first, so a failed open leaves only the files opened before it, and no tag is
// selected.
int32_t TVO_dBHandler::OpenIndexFiles(const std::string& List, const std::string& TagName) {
    CloseIndexes();
    // The list is cut to 259 characters, then trailing blanks, commas and semicolons are dropped;
    // an empty list returns 1 with no index open.
    std::string list = List.substr(0, 259);
    while (!list.empty() && (list.back() == ' ' || list.back() == ',' || list.back() == ';'))
        list.pop_back();
    if (list.empty()) return 1;
    // Names are separated by blanks, commas or semicolons outside double quotes.
    std::vector<std::string> names;
    std::string current;
    bool quoted = false;
    // Example: a.ndx, "my file.mdx";b yields a.ndx, my file.mdx and b; a quote also ends the name
    // being collected, and a tab separates like a blank.
    for (const char c : list) {
        if (c == '"') {
            quoted = !quoted;
            if (!current.empty()) names.push_back(current);
            current.clear();
        } else if (!quoted && (c == ' ' || c == ',' || c == ';' || c == '\t')) {
            if (!current.empty()) names.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty()) names.push_back(current);
    int32_t result = 0;
    for (const std::string& name : names) {
        result = OpenIndex(name);
        // The first failing open stops the loop and its code is returned before any tag is
        // selected.
        if (result != 0) return result;
    }
    // KeepPosition keeps the current record; an empty TagName leaves the table in natural order.
    SelectTag(TagName, true);
    return result;
}

void TVO_dBHandler::CloseIndexes() {
    MasterTag = nullptr;
    MasterTagName.clear();
    for (auto& slot : IndexSlots)
        slot.reset();
}

bool TVO_dBHandler::HasIndexFile() {
    // Only the first slot is checked.
    return IndexSlots[0] != nullptr;
}

// Tags are numbered from 1 across all open files in slot order. Example: slot 1 with 3 tags and
// slot 2 with 2 tags; N = 4 fails 0 + 3 >= 4, so before becomes 3, then 3 + 2 >= 4 gives
// TagByIndex(0), the first tag of slot 2.
TVobjIndexTag* TVO_dBHandler::TagByGlobalNumber(int32_t N) {
    if (N <= 0) return nullptr;
    int32_t before = 0;
    for (int32_t n = 1; n <= IndexSlotCount; ++n) {
        TVobjIndexFile* file = Slot(n);
        if (!file) continue;
        if (before + file->TagCount() >= N) return file->TagByIndex(N - before - 1);
        before += file->TagCount();
    }
    return nullptr;
}

int32_t TVO_dBHandler::SelectTag(const std::string& Name, bool KeepPosition) {
    // Names compare in upper case, so "name" and " Name " select the same tag.
    const std::string name = AnsiUpperCase(Trim(Name));
    // An empty name returns to natural order: the old tag's range and nodes are released,
    // read-ahead is turned back on and 0 is returned.
    if (name.empty()) {
        ClearRange();
        if (MasterTag) MasterTag->ReleaseNodes();
        MasterTag = nullptr;
        MasterTagName.clear();
        SetCache(true);
        if (!KeepPosition) GoToRecord(MoveTop);
        return 0;
    }
    TVobjIndexTag* tag = nullptr;
    int32_t slot = 0;
    // Slots are searched in order and the first file holding the tag wins.
    for (int32_t n = 1; n <= IndexSlotCount && !tag; ++n) {
        if (Slot(n) && (tag = Slot(n)->TagByName(name)) != nullptr) slot = n;
    }
    if (!tag) throw ETarnisError("Cannot find index tag " + Name);
    // Checked before anything changes, so a failing check leaves the previous tag and its range in
    // place.
    tag->CheckUsable();
    ClearRange();
    if (MasterTag) MasterTag->ReleaseNodes();
    // Read-ahead stays off while a tag sets the order of reads; only natural order turns it back
    // on.
    SetCache(false);
    MasterTagName = name;
    MasterTag = tag;
    MasterTag->ResetNodes(TResetMode::CurrentRecord);
    // Going to RecNo through GoToRecord puts the new tag on the current record's key.
    GoToRecord(KeepPosition ? RecNo : MoveTop);
    return slot;
}

// Locks each open file that has a disk file, in slot order; on failure the files already locked
// are unlocked, LockViolation is recorded, and the call returns false or rethrows.
bool TVO_dBHandler::LockIndexes() {
    std::vector<TVobjIndexFile*> locked;
    for (int32_t n = 1; n <= IndexSlotCount; ++n) {
        TVobjIndexFile* file = Slot(n);
        if (!file || !file->DiskFile) continue;
        bool ok = false;
        try {
            ok = file->LockIndex();
        } catch (...) {
            // The lock was not had within the wait: give back what was taken and let
            // the caller see the failure rather than skip its write in silence.
            for (TVobjIndexFile* taken : locked)
                taken->DiskFile->Unlock();
            SetLastOsError(oserr::LockViolation);
            throw;
        }
        if (!ok) {
            for (TVobjIndexFile* taken : locked)
                taken->DiskFile->Unlock();
            SetLastOsError(oserr::LockViolation);
            return false;
        }
        locked.push_back(file);
        // Another process may have changed the file since this one last held the
        // lock: its cached nodes and tag headers (a new root) would be stale.
        if (file->DiskFile->Shared && file->ChangedExternally()) {
            file->ReloadHeaders();
            // After a reload, the master tag rebuilds its nodes at the current record when it
            // belongs to that file.
            if (MasterTag && MasterTag->IndexFile == file)
                MasterTag->ResetNodes(TResetMode::CurrentRecord);
        }
    }
    return true;
}

void TVO_dBHandler::UnlockIndexes() {
    for (auto& file : IndexSlots) {
        if (!file || !file->DiskFile) continue;
        // What this process changed reaches the file before others may read it.
        if (file->DiskFile->Shared && file->DiskFile->LockCount == 1) {
            file->WriteBackChanges();
            // If the write-back left the master tag with no root node, its nodes are rebuilt at
            // the current record.
            if (MasterTag && MasterTag->IndexFile == file.get() && !MasterTag->RootNode)
                MasterTag->ResetNodes(TResetMode::CurrentRecord);
        }
        file->DiskFile->Unlock();
    }
}

void TVO_dBHandler::SetLockProtocol(int32_t Protocol) {
    TVO_dBaseFld::SetLockProtocol(Protocol);
    for (auto& file : IndexSlots)
        if (file) file->SetLockProtocol(static_cast<uint8_t>(Protocol));
}

// ---------------------------------------------------------------------------
// Writing records
// ---------------------------------------------------------------------------

void TVO_dBHandler::AppendRecord() {
    // When the locks cannot be had, no record is appended; once held, they are released on both
    // the normal and the exception path.
    if (!LockIndexes()) return;
    try {
        TVO_dBaseFld::AppendRecord();
    } catch (...) {
        UnlockIndexes();
        throw;
    }
    UnlockIndexes();
}

void TVO_dBHandler::ReplaceRecord(int32_t N) {
    // Same lock bracket as AppendRecord: a failed lock skips the replace, and a throw still
    // releases the locks.
    if (!LockIndexes()) return;
    try {
        TVO_dBaseFld::ReplaceRecord(N);
    } catch (...) {
        UnlockIndexes();
        throw;
    }
    UnlockIndexes();
}

void TVO_dBHandler::EvaluateFilterBit() {
    TtvExpBuffer result;
    // A failed evaluation or a result that is not logical clears the record's bit.
    const bool passes = FilterHandler->Evaluate(result) != nullptr &&
                        FilterHandler->ResultType == rtLogical && result.AsLogical();
    FilterSet->Change(RecNo, passes ? 1 : 0);
}

bool TVO_dBHandler::Notify(TNotifyEvent Event, int32_t Value) {
    TVO_dBaseFld::Notify(Event, Value);
    // After a write the current record's filter bit is re-evaluated, each open index file updates
    // RecNo's keys, and the master tag is put back on the record.
    if (Event == TNotifyEvent::AfterWrite) {
        if (FilterHandler && FilterSet && FilterHandler->Root) EvaluateFilterBit();
        for (auto& file : IndexSlots)
            if (file) file->UpdateRecordKeys(RecNo, Value == 0);
        if (MasterTag) {
            MasterTag->SyncToRecord(RecNo);
            AtBof = MasterTag->AtBof;
            AtEof = MasterTag->AtEof;
            // Without an active filter the flags come from Value instead: with RecordCount 10,
            // Value 10 or 0 sets AtEof, and Value 1 sets AtBof.
            if (!FilterActive) {
                AtEof = Value == 0 || Value == RecordCount;
                AtBof = Value == 1;
            }
        }
    } else if (Event == TNotifyEvent::Flushed) {
        // A flush of the table also flushes every open index disk file.
        for (auto& file : IndexSlots)
            if (file && file->DiskFile) file->DiskFile->Flush();
    }
    return true;
}

// ---------------------------------------------------------------------------
// Navigation
// ---------------------------------------------------------------------------

int32_t TVO_dBHandler::NextInFilter(int32_t From, int32_t Step) const {
    // Scans from From, lowered to HighIndex, in steps of Step and within 1..HighIndex. Example:
    // From 7, HighIndex 5, Step -1 starts at 5; returns 0 when no bit is found.
    const int32_t high = FilterSet->HighIndex;
    for (int32_t n = std::min(From, high); n >= 1 && n <= high; n += Step)
        if (FilterSet->Contains(n)) return n;
    return 0;
}

void TVO_dBHandler::GoToRecord(int32_t N) {
    if (RecordState != TRecordState::Normal) {
        TVO_dBaseFld::GoToRecord(N);
        return;
    }
    // Read-ahead is turned off while the tag moves; every exit restores the state saved here.
    const bool cacheWas = CacheOn;
    AtEof = false;
    AtBof = false;
    int32_t target = N;
    const int32_t followUp = FollowUp(N);
    const bool navigation = IsNavigationCode(N);
    bool accepted = false;
    // Each pass chooses a target, reads it and tests it; a rejected record turns the target into
    // the follow-up code and the loop goes on until a record is accepted or an end is hit.
    do {
        // Navigation codes are negative, so only they reach the tag; a direct record read skips
        // this branch and the tag is synced afterwards.
        if (MasterTag && followUp < 0) {
            int32_t r = 0;
            bool rejected = false;
            // Records outside the filter set are passed over on the tag alone, without reading
            // them, in the follow-up direction.
            do {
                CacheOn = false;
                r = MasterTag->Move(target);
                AtEof = MasterTag->AtEof;
                AtBof = MasterTag->AtBof;
                rejected = FilterActive && !AtEof && !AtBof && !FilterSet->Contains(r);
                if (rejected) target = followUp;
            } while (rejected && !AtEof && !AtBof);
            target = r;
        } else if (FilterActive && target < 0) {
            const int32_t high = FilterSet->HighIndex;
            const bool empty = high < 1;
            int32_t found = 0;
            switch (target) {
            case MoveTop:
            case MoveNext:
                if (empty) {
                    AtBof = AtEof = true;
                } else {
                    found = target == MoveTop ? NextInFilter(1, 1)
                                              : (RecNo + 1 > high ? 0 : NextInFilter(RecNo + 1, 1));
                    AtEof = found == 0;
                }
                break;
            case MoveBottom:
            case MovePrior:
                if (empty) {
                    AtBof = AtEof = true;
                } else {
                    found =
                        target == MoveBottom ? NextInFilter(high, -1) : NextInFilter(RecNo - 1, -1);
                    AtBof = found == 0;
                }
                break;
            default: // MoveSame: the current record again
                found = RecNo;
                break;
            }
            target = found;
        }
        if (!AtEof && !AtBof) {
            TVO_dBaseFld::GoToRecord(target);
            // Record 0 or one past the end leaves a blank record and returns at once, without the
            // acceptance test, tag sync or ClipLock unlock below.
            if (target == 0 || target > RecordCount) {
                BlankRecord();
                CacheOn = cacheWas;
                return;
            }
            // Direct reads are always accepted; navigation rejects deleted records unless
            // UseDeleted is set, and any record that RecordAccepted refuses.
            accepted = !navigation || ((!IsDeleted() || UseDeleted) && RecordAccepted());
            // The next pass continues from the record just read, e.g. a rejected MoveTop goes on
            // with MoveNext.
            target = followUp;
        }
    } while (!accepted && !AtEof && !AtBof);
    CacheOn = cacheWas;

    // A direct read may have moved off the tag's key, so the tag is put on RecNo.
    if (MasterTag && !AtEof && !AtBof && MasterTag->CurrentKey.Reference != RecNo)
        MasterTag->SyncToRecord(RecNo);
    // Under ClipLock each navigation ends by releasing the index locks.
    if (LockProtocol == ClipLock) UnlockIndexes();
}

void TVO_dBHandler::Skip(int32_t N) {
    if (N == 0) {
        GoToRecord(MoveSame);
        return;
    }
    const int32_t step = N > 0 ? MoveNext : MovePrior;
    const int32_t endCode = N > 0 ? MoveBottom : MoveTop;
    // The count is 64-bit so that negating the most negative N cannot overflow.
    const int64_t count = N > 0 ? static_cast<int64_t>(N) : -static_cast<int64_t>(N);
    // With no filter wanted and deleted records visible every record is accepted, so the move is
    // made in one jump instead of N single steps.
    if (!FilterWanted && UseDeleted) {
        bool pastEnd = false;
        if (MasterTag) {
            int32_t record = RecNo;
            for (int64_t i = 0; i < count; ++i) {
                const int32_t r = MasterTag->Move(step);
                // The tag returns 0 past its end; the handler then stands on the last record in
                // that direction and is flagged at the end.
                if (r == 0) {
                    record = MasterTag->Move(endCode);
                    pastEnd = true;
                    break;
                }
                record = r;
            }
            // Read the record without resynchronising the tag, which stands on it.
            TVobjIndexTag* tag = MasterTag;
            // With MasterTag cleared, GoToRecord does not resync the tag, which already stands on
            // the record; it is restored even on a throw.
            MasterTag = nullptr;
            try {
                GoToRecord(record);
            } catch (...) {
                MasterTag = tag;
                throw;
            }
            MasterTag = tag;
        } else {
            // Example: RecNo 8, RecordCount 10, N 5 gives 13, clamped to 10 with AtEof set.
            int64_t target = static_cast<int64_t>(RecNo) + N;
            if (target > RecordCount) {
                target = RecordCount;
                pastEnd = true;
            } else if (target < 1) {
                target = 1;
                pastEnd = true;
            }
            GoToRecord(static_cast<int32_t>(target));
        }
        if (pastEnd) {
            AtEof = N > 0;
            AtBof = N < 0;
        }
        return;
    }
    // Otherwise one GoToRecord step at a time, so filter and deletion rules apply, stopping early
    // at either end.
    for (int64_t i = 0; i < count && !AtEof && !AtBof; ++i)
        GoToRecord(step);
}

bool TVO_dBHandler::RecordAccepted() {
    // Acceptance test used by GoToRecord, Skip, SeekKey and GoToPosition alongside the
    // deleted-record rule; here every record passes.
    return true;
}

// ---------------------------------------------------------------------------
// Seeks and ranges
// ---------------------------------------------------------------------------

bool TVO_dBHandler::SeekKey(const std::string& KeyText) {
    Found = false;
    // An empty table returns false without moving; under ClipLock the indexes are locked for the
    // seek.
    if (RecordCount == 0) return false;
    if (LockProtocol == ClipLock && !LockIndexes()) return false;
    // Without a master tag there is nothing to seek in: the handler goes to the last record and is
    // flagged at end of file.
    if (!MasterTag) {
        GoToRecord(MoveBottom);
        AtEof = true;
        return false;
    }
    TVobjIndexKeyData key(256);
    key.SetString(KeyText);
    key.Reference = -1;
    const int32_t r = MasterTag->Seek(key);
    if (r >= 1) {
        // The base read avoids resyncing the tag, which the seek already placed on this record's
        // key.
        TVO_dBaseFld::GoToRecord(r);
        // Rejected and hidden deleted records are skipped forward until one is accepted or the end
        // is hit.
        while ((!RecordAccepted() || (IsDeleted() && !UseDeleted)) && !AtEof)
            Skip(1);
        if (!AtEof) {
            MasterTag->ConvertKey(key);
            int32_t diff = 0;
            Found = key.Compare(&MasterTag->CurrentKey, diff, CollationTable, -1) == 0;
            // When ExactMatch is off, a compare whose diff exceeds the sought key's size still
            // counts as found.
            if (!Found && !ExactMatch && diff > key.Size) Found = true;
            // Without NearMatch a miss ends at end of file instead of on the nearest following
            // key.
            if (!Found && !NearMatch) {
                GoToRecord(MoveBottom);
                AtEof = true;
            }
        }
    } else if (MasterTag->AtEof || !NearMatch) {
        GoToRecord(MoveBottom);
        AtEof = true;
    } else {
        // With NearMatch set, the handler moves to the record the tag stopped on.
        GoToRecord(MasterTag->Move(MoveSame));
    }
    if (LockProtocol == ClipLock) UnlockIndexes();
    return Found;
}

// Looks a key up in the first open file holding a tag of that name, without moving the handler;
// returns -1 when no such tag exists or the lock fails.
int32_t TVO_dBHandler::LookupInTag(const std::string& TagName, const std::string& KeyText) {
    if (LockProtocol == ClipLock && !LockIndexes()) return -1;
    int32_t result = -1;
    for (int32_t n = 1; n <= IndexSlotCount; ++n) {
        TVobjIndexTag* tag = Slot(n) ? Slot(n)->TagByName(TagName) : nullptr;
        if (!tag) continue;
        TVobjIndexKeyData key(256);
        key.SetString(KeyText);
        key.Reference = -1;
        const bool exact = ExactMatch;
        // ExactMatch is forced on for the lookup and restored afterwards, also when the lookup
        // throws.
        ExactMatch = true;
        try {
            result = tag->KeyLookup(key);
        } catch (...) {
            ExactMatch = exact;
            throw;
        }
        ExactMatch = exact;
        break;
    }
    if (LockProtocol == ClipLock) UnlockIndexes();
    return result;
}

void TVO_dBHandler::SetKeyRange(const std::string& Low, const std::string& High, bool LowInclusive,
                                bool HighInclusive) {
    // Without a master tag the call does nothing.
    if (!MasterTag) return;
    TtvVariant low, high;
    low.SetString(Low);
    high.SetString(High);
    MasterTag->SetRange(&low, LowInclusive, &high, HighInclusive);
    // Moves to the first record of the new range; when the tag reports AtBof there, the record
    // buffer is blanked.
    GoToRecord(MoveTop);
    if (AtBof) BlankRecord();
}

void TVO_dBHandler::ClearRange() {
    // Null bounds remove the range from the tag.
    if (MasterTag) MasterTag->SetRange(nullptr, false, nullptr, false);
}

// ---------------------------------------------------------------------------
// Filter
// ---------------------------------------------------------------------------

void TVO_dBHandler::BuildFilterSet() {
    // Every record of the file gets its bit, whatever the master tag holds: a set
    // built along the tag would lack the records outside its range, and a later
    // change of range would hide records that pass the filter. The walk is in file
    // order through the read-ahead buffer; the tag keeps its position.
    const int32_t recNo = RecNo;
    const bool cacheWas = CacheOn;
    TVobjIndexTag* master = MasterTag;
    MasterTag = nullptr;
    try {
        SetCache(true);
        TtvExpBuffer result;
        for (int32_t n = 1; n <= RecordCount; ++n) {
            TVO_dBaseFld::GoToRecord(n);
            // Bits are only set here; callers clear the set first, so a failed or false evaluation
            // leaves the record's bit at 0.
            if (FilterHandler->Evaluate(result) != nullptr && result.AsLogical())
                FilterSet->Change(n, 1);
        }
    } catch (...) {
        MasterTag = master;
        SetCache(cacheWas);
        throw;
    }
    MasterTag = master;
    SetCache(cacheWas);
    // The handler goes back to the record it was on; with no valid record before the build it
    // stays on the last record read.
    if (recNo > 0 && recNo <= RecordCount) GoToRecord(recNo);
}

void TVO_dBHandler::SetFilter(const std::string& Text, bool CaseInsensitive, bool Wildcards) {
    const bool wanted = FilterWanted;
    // The filter stays inactive while its set is rebuilt, so the moves made during the build are
    // not filtered by a half-built set.
    FilterActive = false;
    if (!FilterSet) FilterSet = std::make_unique<TtvHugeSet>();
    if (!FilterHandler) FilterHandler = std::make_unique<TtvExpHandler>(Link.get(), false, "");
    // The set is rebuilt only when the text or one of the two options changed; an identical call
    // just re-applies the wanted state.
    if (Text != FilterText || FilterHandler->CaseInsensitive != CaseInsensitive ||
        FilterHandler->Wildcards != Wildcards) {
        FilterText = Text;
        FilterSet->ClearAll();
        FilterHandler->CaseInsensitive = CaseInsensitive;
        FilterHandler->Wildcards = Wildcards;
        try {
            FilterHandler->SetExpression(Text);
            TtvExpBuffer result;
            // One evaluation reveals the expression's result type for the check below.
            FilterHandler->Evaluate(result);
        } catch (...) {
            // A filter that does not compile leaves no filter behind, and no stale text
            // that a later call with the same text would take as set.
            FilterText.clear();
            FilterHandler->SetExpression("");
            throw;
        }
        if (FilterHandler->ResultType != rtLogical) {
            FilterText.clear();
            FilterHandler->SetExpression("");
            throw ETarnisError("Filter expression must return boolean result");
        }
        BuildFilterSet();
    }
    // An empty expression has no operands, so the filter stays inactive even when wanted.
    SetFilterActive(wanted);
}

void TVO_dBHandler::SetFilterActive(bool Active) {
    FilterWanted = Active;
    // FilterWanted remembers the request; FilterActive also needs a compiled expression with at
    // least one operand.
    FilterActive = Active && FilterHandler && FilterHandler->OperandCount > 0;
}

void TVO_dBHandler::RebuildFilter() {
    // Recomputes every bit from scratch, for use after records have changed outside the filter's
    // view; nothing happens when no filter is active.
    if (!FilterActive) return;
    FilterActive = false;
    FilterSet->ClearAll();
    BuildFilterSet();
    SetFilterActive(true);
}

// ---------------------------------------------------------------------------
// Read-ahead buffer
// ---------------------------------------------------------------------------

void TVO_dBHandler::SetCache(bool On) {
    // A disallowed buffer is always off, and turning it on while already on keeps the buffered
    // data.
    if (!CacheAllowed) On = false;
    if (On && CacheOn) return;
    CacheOn = On;
    if (!On) {
        CacheBuffer.reset();
        CacheStart = -1;
        return;
    }
    // Holds whole records only, at least one. Example: ReadAheadSize 8192 and RecordLength 300
    // give 27 records and CacheSize 8100.
    CacheRecords = std::max(ReadAheadSize / RecordLength, 1);
    CacheSize = CacheRecords * RecordLength;
    CacheBuffer = std::make_unique<uint8_t[]>(static_cast<size_t>(CacheSize));
    CacheStart = -1;
    CacheEnd = 0;
}

void TVO_dBHandler::SetCacheAllowed(bool Allowed) {
    CacheAllowed = Allowed;
    if (!Allowed) SetCache(false);
}

int32_t TVO_dBHandler::ReadAt(uint32_t Offset, void* Buffer, int32_t Count) {
    // Only reads of one whole record past the header use the buffer; every other read goes
    // straight to the base layer.
    if (!CacheOn || !CacheBuffer || Count != RecordLength ||
        Offset < static_cast<uint32_t>(HeaderLength))
        return TVO_dBaseFld::ReadAt(Offset, Buffer, Count);
    const auto offset = static_cast<int64_t>(Offset);
    // The last record in the buffer also forces a refill. Example: CacheStart 1000, CacheEnd 1500,
    // RecordLength 100 serve 1000 to 1399, and a read at 1400 refills from 1400.
    if (CacheStart < 0 || offset < CacheStart ||
        offset >= static_cast<int64_t>(CacheEnd) - RecordLength) {
        const int32_t got = TVO_dBaseFld::ReadAt(Offset, CacheBuffer.get(), CacheSize);
        // A short read near the end of the file is expected here, so its error is cleared;
        // CacheEnd then marks how much was actually read.
        ErrorCode = 0;
        CacheStart = static_cast<int32_t>(Offset);
        CacheEnd = CacheStart + std::max(got, 0);
    }
    if (offset + RecordLength > CacheEnd) {
        // Nothing (or only part of a record) there: a short read, as from the file.
        ErrorCode = ec::ShortRead;
        LastCount = 0;
        return 0;
    }
    std::memcpy(Buffer, CacheBuffer.get() + (offset - CacheStart),
                static_cast<size_t>(RecordLength));
    LastCount = RecordLength;
    ErrorCode = 0;
    return RecordLength;
}

void TVO_dBHandler::WriteAt(uint32_t Offset, const void* Buffer, int32_t Count) {
    TVO_dBaseFld::WriteAt(Offset, Buffer, Count);
    // The file is written first; offset 0 and an empty or inactive buffer need no patching.
    if (Offset == 0 || !CacheOn || !CacheBuffer || CacheStart < 0) return;
    const auto offset = static_cast<int64_t>(Offset);
    // Uses the same window as ReadAt, so the buffer's last record, which ReadAt never serves, is
    // not patched, and the copy stops at CacheEnd.
    if (offset >= CacheStart && offset < static_cast<int64_t>(CacheEnd) - RecordLength) {
        const int64_t n = std::min<int64_t>(Count, CacheEnd - offset);
        std::memcpy(CacheBuffer.get() + (offset - CacheStart), Buffer, static_cast<size_t>(n));
    }
}

// ---------------------------------------------------------------------------
// Renaming
// ---------------------------------------------------------------------------

bool TVO_dBHandler::Rename(const std::string& NewName) {
    // The old bare name is taken before the rename; index files with the same bare name, ignoring
    // case, are renamed along with the table.
    const std::string bare = AnsiUpperCase(BareFileName(FileName));
    TVO_dBaseFld::Rename(NewName);
    for (auto& file : IndexSlots)
        if (file && file->DiskFile && AnsiUpperCase(BareFileName(file->DiskFile->FileName)) == bare)
            file->RenameFile(NewName);
    return true;
}

} // namespace tarnis
