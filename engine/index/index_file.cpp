// The index framework: entries and the index file. Nodes are in index_key.cpp,
// tags in index_tag.cpp.
#include "engine/index/index_file.h"

#include "engine/base/disk_files.h"
#include "engine/base/errors.h"
#include "platform/code_page.h"
#include "platform/file_names.h"
#include "platform/os_file.h"

#include <chrono>
#include <thread>

namespace tarnis {

// ---------------------------------------------------------------------------
// TVobjIndexKeyData
// ---------------------------------------------------------------------------

void TVobjIndexKeyData::AssignKey(const TVobjIndexKeyData& Other) {
    // Without this guard, a self-assignment would pass the object to its own Assign.
    if (this == &Other) return;
    // Assign takes the key value; the two numbers are copied after it.
    Assign(&Other);
    RecordNumber = Other.RecordNumber;
    Reference = Other.Reference;
}

// ---------------------------------------------------------------------------
// TVobjIndexFile
// ---------------------------------------------------------------------------

TVobjIndexFile::TVobjIndexFile(TVO_dBaseFld* ForTable)
    : Table(ForTable ? std::make_unique<TIndexedTable>(*ForTable) : nullptr),
      ExactMatch(ForTable ? Table->ExactMatch() : true) {
}

// Tags go before the disk file, whatever order the members are declared in.
TVobjIndexFile::~TVobjIndexFile() {
    Tags.clear();
    DiskFile.reset();
}

// The base class answers false: it defines no tags and deletes none.
bool TVobjIndexFile::CreateTag(const std::string&, const std::string&, const std::string&, bool,
                               bool) {
    return false;
}

bool TVobjIndexFile::DeleteTag(const std::string&) {
    return false;
}

// Errors go through the table when the file is linked to one, else straight to the engine.
void TVobjIndexFile::ReportError(int32_t Code, int32_t SubCode, std::string_view Info) {
    if (Table != nullptr)
        Table->ReportError(Code, SubCode, Info);
    else
        EngineError(Code, SubCode, Info);
}

int32_t TVobjIndexFile::AllocateNode() {
    return -1;
}

int32_t TVobjIndexFile::FindFileEnd() {
    return -1;
}

// Reads bypass the node cache; the call succeeds only when all Length bytes arrive.
bool TVobjIndexFile::ReadBlock(int32_t Position, void* Buffer, int32_t Length) {
    if (!DiskFile || Position < 0 || Length < 0) return false;
    return DiskFile->ReadAt(static_cast<uint32_t>(Position), Buffer, Length) == Length;
}

bool TVobjIndexFile::WriteBlock(int32_t Position, const void* Buffer, int32_t Length) {
    if (!DiskFile || Position < 0 || Length < 0) return false;
    // The cached copy is dropped before writing and kept again only when the write reported no
    // error.
    NodeCache.UseFile(DiskFile.get(), DiskFile->Handle);
    // Dropped first: a write that fails half-way leaves the file's bytes unknown.
    const bool held = NodeCache.BeforeWrite(Position, Length);
    DiskFile->WriteAt(static_cast<uint32_t>(Position), Buffer, Length);
    if (held && DiskFile->ErrorCode == 0) NodeCache.Keep(Position, Buffer, Length);
    return true;
}

// The result may point into the cache rather than into Buffer, so callers must read through the
// returned pointer.
const uint8_t* TVobjIndexFile::ReadNodeBlock(int32_t Position, uint8_t* Buffer, int32_t Length) {
    if (!DiskFile || Position < 0 || Length < 0) return nullptr;
    NodeCache.UseFile(DiskFile.get(), DiskFile->Handle);
    if (!DiskFile->Shared && DiskFile->Guard.use_count() > 1) {
        // Another object of this process has the unshared file open on the same
        // handle: its writes reach no change counter this object compares.
        NodeCache.Clear();
        return ReadBlock(Position, Buffer, Length) ? Buffer : nullptr;
    }
    if (const uint8_t* held = NodeCache.Find(Position, Length)) return held;
    if (!ReadBlock(Position, Buffer, Length)) return nullptr;
    NodeCache.Keep(Position, Buffer, Length);
    return Buffer;
}

void TVobjIndexFile::RebuildAll() {
}

bool TVobjIndexFile::RenameFile(const std::string& NewName) {
    if (!DiskFile) return false;
    const std::string target = ChangeFileExt(NewName, ExtractFileExt(DiskFile->FileName));
    if (!DiskFile->Rename(target)) return false;
    ShortName = ExtractFileName(target);
    return true;
}

// One access is held across the loop so that every tag updates under the same lock.
bool TVobjIndexFile::UpdateRecordKeys(int32_t Record, bool Appended) {
    const TSharedIndexAccess access(*this);
    NextFree = -1;
    for (const auto& tag : Tags)
        tag->UpdateKey(Record, Appended);
    return true;
}

bool TVobjIndexFile::ChangedExternally() {
    return false;
}

void TVobjIndexFile::WriteBackChanges() {
    for (auto& tag : Tags)
        tag->ReleaseNodes();
}

void TVobjIndexFile::ReloadHeaders() {
    // Nodes another process added lie beyond the end this process knew; the nodes
    // held in memory may be ones it changed.
    NodeCache.Clear();
    NextFree = -1;
    FindFileEnd();
    for (auto& tag : Tags)
        tag->Refresh();
}

bool TVobjIndexFile::HasUnwrittenChanges() const {
    for (const auto& tag : Tags)
        if (tag->HasUnwrittenChanges()) return true;
    return false;
}

// When this process already holds a lock, the holder has made the view current, so no new shared
// access is needed.
bool TVobjIndexFile::NeedsSharedAccess() const {
    return DiskFile && DiskFile->Shared && DiskFile->LockCount == 0;
}

// A true result means the lock is taken and EndSharedAccess must follow. Headers are reloaded only
// when no tag holds unwritten changes, so pending changes are not replaced by disk contents.
bool TVobjIndexFile::BeginSharedAccess() {
    // The holder of the lock (the table handler around a write, a rebuild) has made
    // the view current when it took it.
    if (!NeedsSharedAccess()) return false;
    LockIndex();
    try {
        if (ChangedExternally()) {
            NodeCache.Clear();
            if (!HasUnwrittenChanges()) ReloadHeaders();
        }
    } catch (...) {
        // On any exception the lock is released before rethrowing, so it is never left held.
        DiskFile->Unlock();
        throw;
    }
    return true;
}

void TVobjIndexFile::EndSharedAccess() {
    if (DiskFile) DiskFile->Unlock();
}

// Kinds outside 0..3 store the kind but keep the previous lock points.
void TVobjIndexFile::SetLockProtocol(uint8_t Kind) {
    LockProtocol = Kind;
    switch (Kind) {
    case 0:
    case 3:
        LockPointA = 0x7FFFFFFE;
        LockPointB = 0x40000000;
        LockPointC = 0x3FFFFFFF;
        break;
    case 1:
        LockPointA = 0xEFFFFFFF;
        LockPointB = 0x40000000;
        LockPointC = 0xB0000000;
        break;
    case 2:
        LockPointA = 1000000000;
        LockPointB = 1000000000;
        LockPointC = 1000000000;
        break;
    default:
        break;
    }
}

std::unique_ptr<TVO_DiskFile> TVobjIndexFile::OpenIndexFile(const TIndexedTable* ForTable,
                                                            const std::string& Name,
                                                            const std::string& DefaultExt,
                                                            bool ReadWrite, bool Shared,
                                                            bool Create, bool Overwrite) {
    // "  orders  " becomes "orders", gets DefaultExt, and lies beside the table when no directory
    // is given.
    const size_t first = Name.find_first_not_of(' ');
    const size_t last = Name.find_last_not_of(' ');
    const std::string trimmed =
        first == std::string::npos ? std::string() : Name.substr(first, last - first + 1);
    std::string directory = ExtractFilePath(trimmed);
    // The file keeps the name as written (a new file is made so); ShortName is the
    // upper-case form the engine compares with.
    std::string file = ExtractFileName(trimmed);
    if (ExtractFileExt(file).empty()) file += DefaultExt;
    ShortName = AnsiUpperCase(file);
    if (ForTable != nullptr && directory.empty()) directory = ExtractFilePath(ForTable->FileName());
    const std::string full = directory + file;

    auto probe = std::make_unique<TVO_DiskFile>(full, ReadWrite, Shared);
    // A new file is made read-write and unshared, even when Shared was asked; an existing file
    // without Overwrite is opened as it stands.
    if (Create && (Overwrite || !probe->Existed)) {
        auto created = std::make_unique<TVO_DiskFile>(full, true, false);
        created->CreateEmpty();
        return created;
    }
    // A missing file without Create gives nullptr.
    if (!probe->Existed) return nullptr;
    probe->Open();
    return probe;
}

bool TVobjIndexFile::LockIndex() {
    if (!DiskFile) return false;
    // An unshared file needs no byte lock.
    if (!DiskFile->Shared) return true;
    bool locked = false;
    const auto take = [&](uint32_t Offset, uint32_t Length) {
        if (DiskFile->LockRange(Offset, Length)) return true;
        // Held by another: waiting, said with the writer's mark (a handle open for
        // reading only never marks), which is let go however the wait ends.
        const bool marks =
            DiskFile->HandleLockKind == OsLockKind::Write &&
            OsLockRange(DiskFile->Handle, WriterWaitingPoint, 1, OsLockKind::Write) == 0;
        const bool taken = DiskFile->LockRangeWaiting(Offset, Length);
        if (marks) OsUnlockRange(DiskFile->Handle, WriterWaitingPoint, 1);
        return taken;
    };
    switch (LockProtocol) {
    case 0:
    case 3:
        locked = take(LockPointA - 1, 1);
        break;
    case 1:
        locked = take(LockPointA - 1, 2);
        break;
    case 2:
        locked = take(LockPointB, 1);
        break;
    default:
        // No lock point for the protocol: every attempt fails, for the whole wait.
        for (int32_t tries =
                 LockRetryDelay == 0 ? 1 : std::max<int32_t>(LockWaitTotal / LockRetryDelay, 1);
             tries > 1; --tries)
            std::this_thread::sleep_for(std::chrono::milliseconds(LockRetryDelay));
        break;
    }
    if (locked) return true;
    throw ETarnisError("Error " + std::to_string(DiskFile->ErrorCode) + " in Lock of " +
                       DiskFile->FileName);
}

// Polls every millisecond while another process holds the writer's mark, for at most LockWaitTotal
// milliseconds.
void TVobjIndexFile::GiveWayToWriters() {
    if (!NeedsSharedAccess()) return;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(LockWaitTotal);
    while (OsRangeLockedByOther(DiskFile->Handle, WriterWaitingPoint, 1) &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

bool TVobjIndexFile::MatchesFileName(const std::string& Name) const {
    // Drive and directory separators of both worlds end the directory part.
    const size_t cut = Name.find_last_of(":\\/");
    // "C:\DATA\orders.cdx" gives "orders.cdx", compared with ShortName ignoring case.
    const std::string bare = cut == std::string::npos ? Name : Name.substr(cut + 1);
    return AnsiCompareText(bare, ShortName) == 0;
}

// Compares the names up to the index file's last dot, which must also be a dot in the table's
// name: "D\ORDERS.DBF" and "D\ORDERS.CDX" match.
bool TVobjIndexFile::NamedAfterTable() const {
    if (!DiskFile || Table == nullptr) return false;
    const std::string& mine = DiskFile->FileName;
    const size_t dot = mine.rfind('.');
    const std::string& table = Table->FileName();
    return dot != std::string::npos && table.size() > dot && table[dot] == '.' &&
           AnsiCompareText(std::string_view(table).substr(0, dot),
                           std::string_view(mine).substr(0, dot)) == 0;
}

// The first tag whose name matches, ignoring case.
TVobjIndexTag* TVobjIndexFile::TagByName(std::string_view Name) const {
    for (const auto& tag : Tags)
        if (AnsiCompareText(tag->TagName, Name) == 0) return tag.get();
    return nullptr;
}

TVobjIndexTag* TVobjIndexFile::TagByIndex(int32_t Index) const {
    if (Index < 0 || Index >= TagCount()) return nullptr;
    return Tags[static_cast<size_t>(Index)].get();
}

void TVobjIndexFile::NoteTagNotBuilt(std::string& Failures, const std::string& TagName,
                                     int32_t Record, const std::string& Cause) const {
    // The file's own name, also while the build writes into a replacement.
    Failures += std::string(Failures.empty() ? "" : "; ") + "Index " +
                (DiskFile ? ExtractFilePath(DiskFile->FileName) : std::string()) + ShortName +
                " tag " + TagName + " not built at record " + std::to_string(Record) + ": " + Cause;
}

void TVobjIndexFile::RaiseTagsNotBuilt(const std::string& Failures) {
    // Throws only when at least one failure was noted.
    if (!Failures.empty())
        throw ETagsNotBuilt(Failures + " (the tag is kept empty; reindex once the record is "
                                       "corrected)");
}

void TVobjIndexFile::ReportDamage() {
    // Names the full path when the file is open, else ShortName.
    ReportError(ec::IndexDamaged, NoSubCode, DiskFile ? DiskFile->FileName : ShortName);
}

} // namespace tarnis
