/*
 * Gives each engine file a shared OS handle per name, tracked in the process-wide OpenFiles
 * registry, and replaces files whole, alone or in sets rolled forward from an intent file.
 * TVO_DiskFile objects with the same normalised name share one handle, one recursive Guard and one
 * KnownSize. Open joins that state or opens the file, and CloseFile leaves the registry and closes
 * the handle only when no registered object still uses it. Replacement goes CreateReplacement,
 * then writing and flushing, then AdoptReplacement or TReplacementSet::Commit; FinishReplacements
 * runs before the anchor is opened. WriteAt, Truncate, each adopting rename and Commit's removal
 * of its intent file pass through CountWrite for the kill test hook.
 */
#include "engine/base/disk_files.h"

#include "engine/base/errors.h"
#include "platform/file_names.h"
#include "platform/os_file.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <system_error>
#include <thread>
#include <utility>

namespace tarnis {

// With these defaults a waiting lock makes 5000 / 50 = 100 attempts, with at most 99 sleeps of 50
// ms in between.
uint16_t LockWaitTotal = 5000;
uint16_t LockRetryDelay = 50;

TVobjFileColl OpenFiles;

namespace {

// The kill-after-N-writes test hook (disk_files.h): the writes still allowed, or -1
// when the hook is off.
int64_t& WritesBeforeKill() {
    // Initialised once, on the first write; an absent, non-numeric or non-positive value leaves
    // the hook off at -1.
    static int64_t remaining = [] {
        const char* text = std::getenv("TARNIS_KILL_AFTER_WRITES");
        const int64_t n = text != nullptr ? std::atoll(text) : 0;
        return n > 0 ? n : int64_t{-1};
    }();
    return remaining;
}

// Runs before the counted operation. With N = 2: the first write leaves 1, the second leaves 0,
// and the third raises SIGKILL before it touches the disk.
void CountWrite() {
    int64_t& remaining = WritesBeforeKill();
    if (remaining < 0) return;
    if (remaining == 0) std::raise(SIGKILL);
    --remaining;
}

// "T.DBF" -> "T.DB$"; a name without extension gets ".$".
std::string ReplacementName(const std::string& name) {
    // Examples: "T.DBF" -> "T.DB$"; "T" and "T." -> "T.$"; "a.b/T" has its dot before the last
    // slash, so it becomes "a.b/T.$".
    const size_t slash = name.find_last_of('/');
    const size_t dot = name.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) ||
        dot + 1 == name.size())
        return name + (dot + 1 == name.size() ? "$" : ".$");
    return name.substr(0, name.size() - 1) + "$";
}

// "a/b/T" -> "a/b", "/T" -> "/" (the slash is kept when it is the root), and "T" -> ".".
std::string DirectoryOf(const std::string& name) {
    const size_t slash = name.find_last_of('/');
    return slash == std::string::npos ? std::string(".") : name.substr(0, slash == 0 ? 1 : slash);
}

// Flushes the directory of `name`; a failure is reported as a flush of that file.
void FlushDirectoryOf(const std::string& name) {
    // The directory entry itself is flushed, so that a create, rename or remove inside it survives
    // a power loss.
    if (const int32_t code = OsFlushDirectory(DirectoryOf(name)); code != 0) {
        SetLastOsError(code);
        EngineError(code, sc::Flush, name);
    }
}

// ---------------------------------------------------------------------------
// The intent file of a replacement set (layout at the top of disk_files.h)
// ---------------------------------------------------------------------------

constexpr std::string_view IntentFirstLine = "tarnis replacements 1";
// Line prefixes of the pair lines and of the closing line; each carries a trailing space that
// separates it from what follows.
constexpr std::string_view IntentRename = "rename ";
constexpr std::string_view IntentOver = "over ";
constexpr std::string_view IntentEnd = "end ";
// No set comes near it; a longer file is no intent of ours.
constexpr std::uintmax_t MaxIntentSize = 64 * 1024;

// The 32-bit FNV-1a hash: the offset basis, then for each byte an XOR followed by a multiplication
// by the FNV prime, wrapping modulo 2^32.
uint32_t IntentChecksum(std::string_view bytes) {
    uint32_t hash = 2166136261u;
    for (const char c : bytes) {
        hash ^= static_cast<uint8_t>(c);
        hash *= 16777619u;
    }
    return hash;
}

std::string EndLine(size_t pairs, std::string_view before) {
    // The buffer holds eight hex digits plus the terminating NUL that snprintf always writes.
    char checksum[9];
    std::snprintf(checksum, sizeof checksum, "%08x", IntentChecksum(before));
    return std::string(IntentEnd) + std::to_string(pairs) + ' ' + checksum + '\n';
}

// A name as the intent file holds it: relative to the intent's directory when it
// lies there, and back.
std::string NameInIntent(const std::string& name, const std::string& directory) {
    // A name in the intent's own directory is kept bare, so a set moved together with its
    // directory still resolves; NameFromIntent puts the directory back on any name without a
    // slash.
    return DirectoryOf(name) == directory ? name.substr(directory.size() + 1) : name;
}
std::string NameFromIntent(const std::string& name, const std::string& directory) {
    return name.find('/') == std::string::npos ? directory + '/' + name : name;
}

// A pair as read back from the file: Replacement is renamed over Original.
struct IntentEntry {
    std::string Replacement;
    std::string Original;
};

struct IntentContents {
    bool Whole = false;               // ends in its end line with count and checksum
    std::vector<IntentEntry> Entries; // the pairs in whole lines, in order
};

// Reads the pairs of an intent file. A pair whose replacement is not the replacement
// name of its file makes the whole file foreign: no pairs, not whole.
IntentContents ParseIntent(std::string_view text, const std::string& directory) {
    // Only lines ending in '\n' are collected. A torn last line without its newline is dropped,
    // and start then stops short of the text's end.
    IntentContents intent;
    std::vector<std::string_view> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string_view::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    if (lines.empty() || lines[0] != IntentFirstLine) return intent;
    size_t line = 1;
    for (; line + 1 < lines.size() && lines[line].starts_with(IntentRename) &&
           lines[line + 1].starts_with(IntentOver);
         line += 2) {
        IntentEntry entry{
            NameFromIntent(std::string(lines[line].substr(IntentRename.size())), directory),
            NameFromIntent(std::string(lines[line + 1].substr(IntentOver.size())), directory)};
        // Any mismatch returns an empty result, so a foreign file never makes recovery remove or
        // rename an unrelated file.
        if (entry.Replacement != ReplacementName(entry.Original)) return {};
        intent.Entries.push_back(std::move(entry));
    }
    // Whole only when exactly one line follows the pairs and the text ends in '\n'. Example: no
    // pairs gives 22 bytes of first line and a 14-byte "end 0 " plus checksum line, 37 in all, so
    // endAt = 37 - 14 - 1 = 22 and the checksum covers only the first line.
    if (line + 1 == lines.size() && start == text.size()) {
        const size_t endAt = text.size() - lines[line].size() - 1;
        intent.Whole = std::string(lines[line]) + '\n' ==
                       EndLine(intent.Entries.size(), text.substr(0, endAt));
    }
    return intent;
}

// An OS handle that closes itself: the share locks that recovery holds.
class HeldFile {
public:
    // Move-only: the move takes the handle and leaves NoHandle behind, so std::vector<HeldFile>
    // can grow without closing any handle twice; assignment is deleted.
    HeldFile() = default;
    HeldFile(HeldFile&& other) noexcept : handle_(std::exchange(other.handle_, NoHandle)) {}
    HeldFile& operator=(HeldFile&&) = delete;
    ~HeldFile() { Release(); }

    // Opens `name` with the exclusive share lock: the answer of OsOpenFile.
    int32_t Take(const std::string& name) {
        // Any handle already held is closed first; OsOpenFile is asked for read-only, unshared
        // access.
        Release();
        return OsOpenFile(name, false, false, handle_);
    }
    void Release() {
        if (handle_ != NoHandle) OsCloseFile(std::exchange(handle_, NoHandle));
    }
    int Handle() const { return handle_; }

private:
    int handle_ = NoHandle;
};

// The exclusive share lock of the file the anchor's name leads to, taken with the
// engine's lock wait while the intent file is there. False when it did not come in
// time, when the intent file went meanwhile or the anchor cannot be opened.
bool HoldAnchor(const std::string& anchor, const std::string& intent, HeldFile& held) {
    // If LockWaitTotal is below LockRetryDelay the division gives 0, and the max keeps it at one
    // attempt.
    int32_t tries = LockRetryDelay == 0 ? 1 : std::max(LockWaitTotal / LockRetryDelay, 1);
    for (;;) {
        const int32_t code = held.Take(anchor);
        // A file renamed over the name since it was opened: its lock protects nothing.
        if (code == 0 && OsSameFile(held.Handle(), anchor)) return true;
        // The handle is dropped on every failure, including a successful open of a file other than
        // the anchor, so the next try reopens by name.
        held.Release();
        // Only a sharing violation, another process holding the file, is worth waiting out; any
        // other open error gives up at once.
        if (code != 0 && code != oserr::SharingViolation) return false;
        if (--tries <= 0 || !OsFileExists(intent)) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(LockRetryDelay));
    }
}

// A removal that fails is ignored; the directory is flushed anyway and may report.
void RemoveIntent(const std::string& intent) {
    std::error_code ignored;
    std::filesystem::remove(intent, ignored);
    FlushDirectoryOf(intent);
}

} // namespace

// ---------------------------------------------------------------------------
// TVobjFileColl
// ---------------------------------------------------------------------------

void TVobjFileColl::Add(TVO_DiskFile* File) {
    // Each method takes the registry's std::mutex, which is not recursive, so none calls another
    // locked member. Remove uses the base-class IndexOf for that reason.
    std::lock_guard lock(Lock);
    TtvCollection::Add(File);
}

int32_t TVobjFileColl::IndexOf(const TVO_DiskFile* File) {
    std::lock_guard lock(Lock);
    return TtvCollection::IndexOf(File);
}

void TVobjFileColl::Remove(TVO_DiskFile* File) {
    std::lock_guard lock(Lock);
    const int32_t index = TtvCollection::IndexOf(File);
    if (index >= 0) Delete(index);
}

TVO_DiskFile* TVobjFileColl::FindOpenFile(std::string_view Name) {
    std::lock_guard lock(Lock);
    for (int32_t i = 0; i < Count(); ++i) {
        auto* file = static_cast<TVO_DiskFile*>(At(i));
        if (file->FileName == Name) return file;
    }
    return nullptr;
}

// Setting LockCount to 1 leaves a single level standing, so one OS unlock of the recorded range
// covers any nesting depth.
void TVobjFileColl::ReleaseAllLocks() {
    std::lock_guard lock(Lock);
    for (int32_t i = 0; i < Count(); ++i) {
        auto* file = static_cast<TVO_DiskFile*>(At(i));
        if (file->LockCount > 0) {
            file->LockCount = 1;
            OsUnlockRange(file->Handle, file->LockOffset, file->LockLength);
        }
    }
}

// The new handle belongs to a freshly written, flushed, unshared file, so Shared and Dirty are
// cleared for every moved object.
void TVobjFileColl::MoveToHandle(std::string_view Name, int OldHandle, int NewHandle) {
    std::lock_guard lock(Lock);
    for (int32_t i = 0; i < Count(); ++i) {
        auto* file = static_cast<TVO_DiskFile*>(At(i));
        if (file->FileName == Name && file->Handle == OldHandle) {
            file->Handle = NewHandle;
            file->Shared = false;
            file->Dirty = false;
        }
    }
}

// ---------------------------------------------------------------------------
// TVO_DiskFile
// ---------------------------------------------------------------------------

TVO_DiskFile::TVO_DiskFile(const std::string& FileName, bool ReadWrite, bool Shared)
    : FileName(NormalizeFileName(FileName)), Shared(Shared), ReadWrite(ReadWrite) {
    // Recorded before any open or create, so CreateEmpty's later creation does not change what it
    // says.
    Existed = OsFileExists(this->FileName);
}

TVO_DiskFile::~TVO_DiskFile() {
    CloseFile();
}

bool TVO_DiskFile::Close() {
    CloseFile();
    return true;
}

void TVO_DiskFile::CloseFile() {
    if (Closed) return;
    // The local shared_ptr keeps the mutex alive for the whole locked block, while the member
    // Guard is reset only afterwards, once the handle is closed.
    std::shared_ptr<std::recursive_mutex> guard = Guard;
    {
        std::lock_guard lock(*guard);
        if (LockCount > 0) {
            LockCount = 1;
            Unlock();
        }
        ErrorCode = 0;
        // Leaving the registry before the search means FindOpenFile finds only other objects; one
        // found still uses the handle.
        if (OpenFiles.IndexOf(this) >= 0) OpenFiles.Remove(this);
        if (OpenFiles.FindOpenFile(FileName) != nullptr) {
            // Another object still uses the handle: it stays open.
            if (Dirty) Flush();
        } else {
            OsCloseFile(Handle);
            Closed = true;
            Position = 0;
            Handle = -1;
        }
    }
    if (Closed) {
        Guard.reset();
        KnownSize.reset();
    }
}

void TVO_DiskFile::ReportError(int32_t Code, int32_t SubCode, std::string_view Info) {
    EngineError(Code, SubCode, Info);
}

void TVO_DiskFile::CheckError(int32_t Code, int32_t SubCode) {
    if (Code == 0) return;
    SetLastOsError(Code);
    ReportError(Code, SubCode, FileName);
}

void TVO_DiskFile::Open() {
    ErrorCode = 0;
    // Joining copies every per-handle piece (share mode, handle, lock kind, Guard, KnownSize), so
    // the objects stay consistent; this object's ReadWrite is kept but HandleLockKind follows the
    // first opener.
    if (TVO_DiskFile* other = OpenFiles.FindOpenFile(FileName); other != nullptr && other != this) {
        Shared = other->Shared;
        Handle = other->Handle;
        HandleLockKind = other->HandleLockKind;
        Guard = other->Guard;
        KnownSize = other->KnownSize;
    } else if (other == nullptr || Closed) {
        int handle = -1;
        ErrorCode = OsOpenFile(FileName, ReadWrite, Shared, handle);
        if (ErrorCode == 0) {
            Handle = handle;
            HandleLockKind = LockKindFor(ReadWrite);
            Guard = std::make_shared<std::recursive_mutex>();
            KnownSize = std::make_shared<int64_t>(-1);
        }
    }
    // An object already open and registered opens nothing new: only its Position goes back to 0.
    if (ErrorCode == 0) {
        Position = 0;
        if (OpenFiles.IndexOf(this) < 0) OpenFiles.Add(this);
        Closed = false;
    }
    CheckError(ErrorCode, sc::Open);
}

void TVO_DiskFile::CreateEmpty() {
    if (OpenFiles.FindOpenFile(FileName) != nullptr) {
        ErrorCode = ec::InvalidFileAccess;
    } else {
        ErrorCode = OsCreateFile(FileName);
        if (ErrorCode == 0) {
            Existed = true;
            Open();
            // Open has already reported its own failure through CheckError; clearing ErrorCode
            // keeps the CheckError below from reporting it again.
            ErrorCode = 0;
        }
    }
    CheckError(ErrorCode, sc::CreateEmpty);
}

int32_t TVO_DiskFile::ReadAt(uint32_t Offset, void* Buffer, int32_t Count) {
    if (Closed) {
        ErrorCode = 103; // "File not open"
        LastCount = -1;
    } else {
        std::lock_guard lock(*Guard);
        int32_t done = 0;
        ErrorCode =
            OsReadAt(Handle, Offset, Buffer, static_cast<uint32_t>(Count < 0 ? 0 : Count), done);
        LastCount = ErrorCode == 0 ? done : -1;
        if (ErrorCode == 0) Position = static_cast<int32_t>(Offset + static_cast<uint32_t>(Count));
    }
    CheckError(ErrorCode, sc::ReadAt);
    // Set after CheckError, so a short read is never reported. Example: 512 asked with 100 bytes
    // left gives LastCount 100 and ErrorCode ShortRead.
    if (LastCount < Count) ErrorCode = ec::ShortRead;
    return LastCount;
}

void TVO_DiskFile::WriteAt(uint32_t Offset, const void* Buffer, int32_t Count) {
    if (Closed) {
        ErrorCode = 103;
        LastCount = -1;
    } else {
        std::lock_guard lock(*Guard);
        // Counted before the OS write, so the test kill leaves this write undone.
        CountWrite();
        int32_t done = 0;
        ErrorCode =
            OsWriteAt(Handle, Offset, Buffer, static_cast<uint32_t>(Count < 0 ? 0 : Count), done);
        LastCount = ErrorCode == 0 ? done : -1;
        if (ErrorCode == 0) {
            Position = static_cast<int32_t>(Offset + static_cast<uint32_t>(Count));
            Dirty = true;
            // Only a known size is kept up to date. Example: known 1000, writing 200 bytes at 900
            // gives 1100, while a write at offset 100 leaves 1000.
            if (*KnownSize >= 0)
                *KnownSize = std::max<int64_t>(*KnownSize, int64_t{Offset} + LastCount);
        } else {
            // A failed write (a full disk) may have extended the file by part of it.
            *KnownSize = -1;
        }
    }
    CheckError(ErrorCode, sc::WriteAt);
}

int32_t TVO_DiskFile::FileSize() {
    int32_t size = -1;
    if (Closed) {
        ErrorCode = 103;
    } else {
        std::lock_guard lock(*Guard);
        // A shared file is always asked, since other processes may change its size; an unshared
        // one asks only while KnownSize is -1.
        int64_t bytes = Shared ? -1 : *KnownSize;
        ErrorCode = 0;
        if (bytes < 0) ErrorCode = OsFileSize(Handle, bytes);
        if (ErrorCode == 0) {
            if (!Shared) *KnownSize = bytes;
            // Clamped to INT32_MAX, so a larger file reports 2147483647.
            size =
                static_cast<int32_t>(std::min<int64_t>(bytes, std::numeric_limits<int32_t>::max()));
        }
    }
    CheckError(ErrorCode, sc::FileSize);
    return size;
}

void TVO_DiskFile::ForgetSize() {
    if (Closed) return;
    std::lock_guard lock(*Guard);
    *KnownSize = -1;
}

void TVO_DiskFile::Flush() {
    if (Closed) return;
    {
        std::lock_guard lock(*Guard);
        ErrorCode = OsFlush(Handle);
        Dirty = false;
    }
    CheckError(ErrorCode, sc::Flush);
}

void TVO_DiskFile::Truncate(uint32_t Offset) {
    ErrorCode = 0;
    if (Closed) {
        ErrorCode = 103;
    } else {
        std::lock_guard lock(*Guard);
        // An unshared file always has exclusive access; a shared one needs the whole-file lock
        // taken through LockWholeFile.
        if (!ReadWrite || !HasExclusiveAccess()) {
            ErrorCode = oserr::AccessDenied;
        } else {
            CountWrite();
            ErrorCode = OsTruncate(Handle, Offset);
            *KnownSize = ErrorCode == 0 ? int64_t{Offset} : -1;
        }
    }
    CheckError(ErrorCode, sc::Truncate);
}

bool TVO_DiskFile::Rename(const std::string& NewName) {
    ErrorCode = 0;
    CloseFile();
    const std::string target = ExpandFileName(NewName);
    // The handle is closed first; the OS rename then runs on a file this object no longer holds.
    const int32_t renameError = OsRename(FileName, target);
    if (renameError == 0) FileName = target;
    // Reopens under the new name on success and under the old one otherwise; the rename's error
    // then replaces whatever Open left in ErrorCode.
    Open();
    if (renameError != 0) ErrorCode = renameError;
    CheckError(ErrorCode, sc::Rename);
    return renameError == 0;
}

std::unique_ptr<TVO_DiskFile> TVO_DiskFile::CreateReplacement() const {
    // Read-write and unshared; CreateEmpty empties a leftover replacement from a killed run.
    auto replacement = std::make_unique<TVO_DiskFile>(ReplacementName(FileName), true, false);
    replacement->CreateEmpty();
    return replacement;
}

void TVO_DiskFile::AdoptReplacement(TVO_DiskFile& Replacement) {
    // The new content reaches the disk before its name does: after a crash the name
    // never stands for a file whose blocks were not yet written.
    Replacement.Flush();
    std::error_code error;
    {
        std::lock_guard lock(*Guard);
        // The rename counts as a write, so the test hook can stop the process just before it, with
        // the old file still under its name.
        CountWrite();
        std::filesystem::rename(Replacement.FileName, FileName, error);
        if (!error) {
            // Every object on the old handle shares KnownSize: none of them knows
            // the new file's size yet.
            *KnownSize = -1;
            const int old = Handle;
            // Replacement leaves the registry before its handle is handed over, so no registered
            // object keeps a handle now owned by the originals.
            OpenFiles.Remove(&Replacement);
            OpenFiles.MoveToHandle(FileName, old, Replacement.Handle);
            OsCloseFile(old);
            Handle = Replacement.Handle;
            Shared = false;
            Position = 0;
            // With Handle -1 and Closed set, Replacement's CloseFile and destructor return at once
            // and never close the adopted handle.
            Replacement.Handle = -1;
            Replacement.Closed = true;
            Replacement.Dirty = false;
        }
    }
    if (error) {
        ErrorCode = MapErrno(error.value());
        CheckError(ErrorCode, sc::Rename);
    }
    // Runs after the rename has been checked, so the new name is durable once this returns.
    FlushDirectoryOf(FileName);
}

void TVO_DiskFile::DiscardReplacement(TVO_DiskFile& Replacement) {
    // Closed before its file is removed, so no engine handle stays on it.
    Replacement.Close();
    std::error_code ignored;
    std::filesystem::remove(Replacement.FileName, ignored);
}

// ---------------------------------------------------------------------------
// TReplacementSet
// ---------------------------------------------------------------------------

std::string ReplacementIntentName(const std::string& AnchorFileName) {
    // "T.DBF" -> "T.$PK"; "a.b/T" has no extension after its last slash, so it becomes
    // "a.b/T.$PK".
    const size_t slash = AnchorFileName.find_last_of('/');
    const size_t dot = AnchorFileName.find_last_of('.');
    const bool hasExtension =
        dot != std::string::npos && (slash == std::string::npos || dot > slash);
    return AnchorFileName.substr(0, hasExtension ? dot : AnchorFileName.size()) + ".$PK";
}

TReplacementSet::TReplacementSet(std::string AnchorFileName) : Anchor(std::move(AnchorFileName)) {
}

void TReplacementSet::Add(TVO_DiskFile& Original, TVO_DiskFile& Replacement) {
    // Only pointers are kept: both objects must outlive Commit.
    Pairs.push_back({&Original, &Replacement});
}

void TReplacementSet::WriteIntent(const std::string& IntentName) const {
    const std::string directory = DirectoryOf(IntentName);
    std::string text = std::string(IntentFirstLine) + '\n';
    for (const Pair& pair : Pairs) {
        text +=
            std::string(IntentRename) + NameInIntent(pair.Replacement->FileName, directory) + '\n';
        text += std::string(IntentOver) + NameInIntent(pair.Original->FileName, directory) + '\n';
    }
    // The checksum covers every byte written so far, and the count is that of the pairs;
    // ParseIntent recomputes both.
    text += EndLine(Pairs.size(), text);
    TVO_DiskFile intent(IntentName, true, false);
    try {
        intent.CreateEmpty();
        intent.WriteAt(0, text.data(), static_cast<int32_t>(text.size()));
        intent.Flush();
        intent.Close();
        // The file's bytes are flushed before its directory, so the name never survives without
        // its contents.
        FlushDirectoryOf(IntentName);
    } catch (...) {
        intent.Close();
        // The incomplete intent file is removed before the error is passed on, so no open finds
        // it.
        RemoveIntent(IntentName);
        throw;
    }
}

void TReplacementSet::Commit() {
    // A single pair needs no intent file; an empty set does nothing at all.
    if (Pairs.size() == 1) Pairs.front().Original->AdoptReplacement(*Pairs.front().Replacement);
    if (Pairs.size() <= 1) return;
    // All replacements reach the disk before the intent exists, so recovery never renames a file
    // whose blocks were not yet written.
    for (const Pair& pair : Pairs)
        pair.Replacement->Flush();
    const std::string intent = ReplacementIntentName(Anchor);
    WriteIntent(intent);
    try {
        for (const Pair& pair : Pairs)
            pair.Original->AdoptReplacement(*pair.Replacement);
    } catch (...) {
        // Nothing renamed yet: the old files stand, and the intent must not make a
        // later open rename what this process is about to discard.
        if (!Pairs.front().Replacement->Closed) RemoveIntent(intent);
        throw;
    }
    // Counts the removal of the intent file as a write for the test hook; RemoveIntent itself
    // counts nothing.
    CountWrite();
    RemoveIntent(intent);
}

void FinishReplacements(const std::string& AnchorFileName) {
    const std::string intent = ReplacementIntentName(AnchorFileName);
    // A process that already has the anchor open recovered at its first open, and any set it
    // writes finishes within Commit.
    if (!OsFileExists(intent) || OpenFiles.FindOpenFile(AnchorFileName) != nullptr) return;
    HeldFile anchor;
    if (!HoldAnchor(AnchorFileName, intent, anchor)) return;
    // Another process may have finished while this one waited.
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(intent, error);
    // The intent file vanished meanwhile: another process finished the set.
    if (error) return;
    std::string text;
    // A larger file is left unread; its empty text parses as neither whole nor holding pairs, so
    // it is removed as not ours.
    if (size <= MaxIntentSize) {
        std::ifstream in(intent, std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const IntentContents contents = ParseIntent(text, DirectoryOf(intent));
    if (!contents.Whole) {
        for (const IntentEntry& entry : contents.Entries)
            std::filesystem::remove(entry.Replacement, error);
        // The anchor lock is released before the removal, following the order explained before the
        // final release.
        anchor.Release();
        RemoveIntent(intent);
        return;
    }
    // Every replacement still to rename is held before the first rename, so that no
    // other process opens a file under its new name while the others are still old.
    std::vector<HeldFile> held;
    for (const IntentEntry& entry : contents.Entries) {
        if (!OsFileExists(entry.Replacement)) continue;
        held.emplace_back();
        // If a replacement cannot be held the intent is left as it is for a later open; the
        // destructors release every lock taken so far.
        if (held.back().Take(entry.Replacement) != 0) return;
    }
    for (const IntentEntry& entry : contents.Entries) {
        // A replacement that no longer exists was renamed by an earlier run, so rolling forward
        // starts at the first one still present.
        if (!OsFileExists(entry.Replacement)) continue;
        std::filesystem::rename(entry.Replacement, entry.Original, error);
        if (error) {
            const int32_t code = MapErrno(error.value());
            SetLastOsError(code);
            EngineError(code, sc::Rename, entry.Original);
            // Held files and the anchor are released by their destructors while the intent file
            // stays, so a later open retries the remaining renames.
            return;
        }
        FlushDirectoryOf(entry.Original);
    }
    // The locks go before the intent file: a process that finds no intent file goes
    // straight on to open the table and must not meet them. One that takes the lock
    // in between finds nothing left to rename and removes the intent file itself.
    held.clear();
    anchor.Release();
    RemoveIntent(intent);
}

bool TVO_DiskFile::LockRange(uint32_t Offset, uint32_t Length) {
    // An unshared file counts nesting only, and each call records the newest range.
    if (!Shared) {
        ErrorCode = 0;
        ++LockCount;
        LockOffset = Offset;
        LockLength = Length;
        return true;
    }
    if (LockCount > 0) {
        // A shared file holds one range; only the same range nests, and any other fails with
        // LockViolation without touching the OS.
        if (Offset == LockOffset && Length == LockLength) {
            ErrorCode = 0;
            ++LockCount;
        } else {
            ErrorCode = oserr::LockViolation;
        }
        return ErrorCode == 0;
    }
    // The range is recorded before the OS call and stays there even when the call fails, with
    // LockCount still 0.
    LockOffset = Offset;
    LockLength = Length;
    ErrorCode = OsLockRange(Handle, Offset, Length, HandleLockKind);
    if (ErrorCode == 0) ++LockCount;
    return ErrorCode == 0;
}

bool TVO_DiskFile::LockRangeWaiting(uint32_t Offset, uint32_t Length) {
    // Same attempt count as HoldAnchor: 100 with the defaults, and at least one.
    int32_t tries = LockRetryDelay == 0 ? 1 : std::max(LockWaitTotal / LockRetryDelay, 1);
    for (;;) {
        if (LockRange(Offset, Length)) return true;
        if (--tries <= 0) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(LockRetryDelay));
    }
}

bool TVO_DiskFile::LockWholeFile() {
    if (!Shared) return true;
    return LockRange(0, WholeFileLockLength);
}

bool TVO_DiskFile::Unlock() {
    ErrorCode = 0;
    if (LockCount > 0) {
        // Only the last level of a shared lock releases the OS range; if that release fails,
        // LockCount stays at 1 and the lock is still counted as held.
        if (Shared && LockCount == 1) ErrorCode = OsUnlockRange(Handle, LockOffset, LockLength);
        if (ErrorCode == 0) --LockCount;
    }
    return ErrorCode == 0;
}

bool TVO_DiskFile::HasExclusiveAccess() const {
    if (!Shared) return true;
    // The whole-file range is the only one that counts as exclusive; any smaller range does not.
    return LockCount > 0 && LockOffset == 0 && LockLength == WholeFileLockLength;
}

// The engine's default ignores progress reports.
void TVO_DiskFile::StatusReport(int32_t, int32_t, int32_t) {
}

} // namespace tarnis
