// TVO_DiskFile: one engine file — positioned reads and writes, size, flush,
// truncation, rename, creation and one byte-range lock — and TVobjFileColl, the
// process-wide registry of open files.
//
// Objects that open the same (normalised) file name share one OS handle and one
// re-entrant Guard: the first opener's share mode and access rights win, and the
// handle closes with the last of them. Offsets and lengths are 32-bit: files are
// limited to 2 147 483 647 bytes and the whole-file lock is (0, 0x7FFFFFFF).
//
// Errors: each operation leaves its result in ErrorCode (0, an OS error number or an
// engine code) and reports through CheckError with its sub-code:
//   1101 ReadAt  1102 WriteAt  1105 FileSize  1106 Rename  1107 Open
//   1108 CreateEmpty  1109 Truncate  1111 Flush
// Lock failures and short reads are not reported: LockRange/Unlock return false
// with ErrorCode set (33 = held by another), and ReadAt returns the smaller count
// with ErrorCode 221.
//
// An unshared file takes no OS byte-range locks: its lock calls only count nesting,
// because the exclusive open already keeps every other process out. For the same
// reason its size only changes through this process: FileSize asks the OS once and
// then follows the writes and truncations made through the handle (the objects that
// share a handle share that knowledge). A shared file's size is asked for each time.
//
// Replacing a file whole (pack, reindex). A file rewritten in place is half old,
// half new when the process dies during the rewrite. Instead the new content is
// written into a replacement file beside it (CreateReplacement: the name with the
// last letter of its extension replaced by '$', "T.DBF" -> "T.DB$", emptied when a
// killed run left one), flushed to the disk, and renamed over the file in one step
// (AdoptReplacement). Whenever the process dies, the file under its name is either
// the old one or the new one; a leftover replacement is garbage, emptied by the next
// CreateReplacement. Only for files this process has for exclusive use: another
// process's handle would go on reading the old file. After the rename the directory
// is flushed too, so that the new name survives a power loss.
//
// Replacing several files as one (TReplacementSet: pack replaces the table and its
// index files, reindex several index files). One rename after another is not enough:
// killed between them, the packed table would stand beside an old index file whose
// keys point at the old record numbers. So the renames roll forward from an intent
// file. Once every replacement is written and flushed, the intent file is written
// beside the anchor — the file every user of the set opens first, the table — and
// flushed with its directory; then each replacement is renamed over its file (the
// directory flushed after each), and the intent file is removed. Whoever next opens
// the anchor finishes what a killed process left (FinishReplacements), so the set
// reads either all old or all new:
//   - no intent file: the renames never started; the files are the old ones, and
//     stray replacements are garbage that the next CreateReplacement empties;
//   - an intent file that does not end in its end line with the right count and
//     checksum (torn while being written): the renames never started either; it is
//     removed, and so are the replacements it names in whole lines;
//   - a whole intent file: every replacement that still exists is renamed over its
//     file in the order listed (one that no longer exists was renamed already), the
//     directories are flushed, then the intent file is removed.
// The intent file is the anchor's name with the extension "$PK" ("T.DBF" ->
// "T.$PK"): no xBase program reads it, and as its name does not end in '$' it is
// never a replacement. Text, each line ending in '\n':
//   tarnis replacements 1
//   rename <replacement>         one pair per file, in the order of the renames; a
//   over <file>                  name in the intent's directory without it, any
//   ...                          other as a full name; <replacement> is always the
//                                replacement name of <file> (else not an intent)
//   end <pairs> <checksum>       pairs in decimal; checksum: FNV-1a (32 bits) of
//                                every byte before this line, 8 hex digits
// Two processes that open the table at once must not both rename, and no process may
// open the files half renamed. Everyone who writes a set holds the anchor with the
// exclusive share lock from before the intent exists until after it is removed (pack
// and the replacement path of reindex work on unshared files only), and holds each
// replacement the same way, so at every moment the anchor's name leads to a file it
// holds. Recovery does the same: it takes the exclusive share lock of the file the
// anchor's name leads to (checking that the name still leads there once locked), then
// of every replacement still to rename, and only then reads the intent file; while
// another process holds the anchor it waits with the engine's lock wait for the
// intent file to go. It lets go of its locks before it removes the intent file, so
// that a process that finds no intent file never meets them; one that takes the lock
// in between finds every replacement renamed and only removes the intent file. A
// process that cannot get the lock in time leaves the work to the holder and goes on
// to its own open, which then finds the table in use. A set of
// one file needs no intent file: its one rename is atomic.
//
// Test hook: when the environment variable TARNIS_KILL_AFTER_WRITES holds a number
// N > 0, the process kills itself with SIGKILL when it is about to make its write
// number N + 1 (WriteAt, Truncate, the rename of AdoptReplacement and the removal of
// an intent file count as writes). The tests use it to stop a pack or a reindex at
// every point of its work. The variable is read once; without it each write costs
// one comparison.
#pragma once

#include "engine/base/status_report.h"
#include "engine/base/values.h"
#include "platform/os_file.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tarnis {

// Sub-codes of the disk-file operations.
namespace sc {
constexpr int32_t ReadAt = 1101;
constexpr int32_t WriteAt = 1102;
constexpr int32_t FileSize = 1105;
constexpr int32_t Rename = 1106;
constexpr int32_t Open = 1107;
constexpr int32_t CreateEmpty = 1108;
constexpr int32_t Truncate = 1109;
constexpr int32_t Flush = 1111;
} // namespace sc

// How long callers that wait for a lock keep trying (milliseconds): up to
// LockWaitTotal / LockRetryDelay attempts, sleeping LockRetryDelay after each failure.
extern uint16_t LockWaitTotal;
extern uint16_t LockRetryDelay;

// Whole-file lock range: 0 .. 0x7FFFFFFE.
constexpr uint32_t WholeFileLockLength = 0x7FFFFFFF;

class TVO_DiskFile : public TtvObject {
public:
    std::shared_ptr<std::recursive_mutex> Guard; // one per OS handle
    // Size of an unshared file as this process knows it, -1 when not known; one per
    // OS handle, like Guard. Unused on a shared file.
    std::shared_ptr<int64_t> KnownSize;
    int Handle = -1; // -1 while closed
    int32_t ErrorCode = 0;
    bool Existed = false; // the file existed when the object was made
    std::string FileName; // the normalised full name
    int32_t Position = 0; // offset just after the last successful transfer
    bool Shared = false;  // other processes may read and write; locks are real OS locks
    bool ReadWrite = false;
    int32_t LastCount = 0; // bytes moved by the last transfer; -1 after an OS failure
    int32_t LockCount = 0; // nesting of the one lock held; 0 = none
    // The byte-range lock the OS handle can take (a handle open for reading only takes
    // read locks), fixed when the handle is opened or joined.
    OsLockKind HandleLockKind = OsLockKind::Write;
    uint32_t LockOffset = 0;
    uint32_t LockLength = 0;
    bool Dirty = false; // written since the last Flush
    bool Closed = true;

    // Normalises and stores the name and the flags; does not open the file.
    TVO_DiskFile(const std::string& FileName, bool ReadWrite, bool Shared);
    TVO_DiskFile(const TVO_DiskFile&) = delete;
    TVO_DiskFile& operator=(const TVO_DiskFile&) = delete;
    ~TVO_DiskFile() override;

    // Drops the lock, leaves the registry and closes the handle unless another
    // object still uses it (then only flushes when this object wrote). Always true.
    virtual bool Close();
    // Default: EngineError (Code, SubCode, Info).
    virtual void ReportError(int32_t Code, int32_t SubCode, std::string_view Info);
    // Size in bytes, or -1 after a failure. Unshared, only the first call asks the OS.
    virtual int32_t FileSize();
    // After a change of the file's size made past WriteAt and Truncate: the next
    // FileSize asks the OS again.
    void ForgetSize();
    virtual void Flush();
    // LockRange (0, 0x7FFFFFFF) on a shared file; plain success otherwise.
    virtual bool LockWholeFile();
    // Takes the one byte-range lock, or nests it when the same range is held.
    virtual bool LockRange(uint32_t Offset, uint32_t Length);
    virtual int32_t ReadAt(uint32_t Offset, void* Buffer, int32_t Count);
    // Closes, renames and opens again (under the new name when the rename worked).
    virtual bool Rename(const std::string& NewName);
    // Opens the existing file, or joins the handle of an object that has it open.
    virtual void Open();
    // Creates the file or empties it, then opens it. Fails with 12 when an engine
    // object has the file open.
    virtual void CreateEmpty();
    // Progress of long operations (pack, index build); does nothing here. The
    // reports follow the protocol of status_report.h, sent by the three below.
    virtual void StatusReport(int32_t Stat1, int32_t Stat2, int32_t Stat3);
    void ReportBegin(TStatusPhase Phase, int32_t Total) {
        StatusReport(StatusBegin, static_cast<int32_t>(Phase), Total);
    }
    void ReportStep(TStatusPhase Phase, int32_t Step) {
        StatusReport(static_cast<int32_t>(Phase), Step, 0);
    }
    void ReportEnd(int32_t Count) { StatusReport(StatusEnd, Count, 0); }
    // Needs write access and, on a shared file, the whole-file lock (else 5).
    virtual void Truncate(uint32_t Offset);
    // Releases one nesting level; the OS lock goes with the last.
    virtual bool Unlock();
    virtual void WriteAt(uint32_t Offset, const void* Buffer, int32_t Count);

    // An empty, unshared file beside this one to write the replacement into (see
    // the top of this file); reports as CreateEmpty does.
    std::unique_ptr<TVO_DiskFile> CreateReplacement() const;
    // Flushes Replacement and renames it over this file; this object, and every
    // object that joined its handle, go on with the new file's handle (and its
    // exclusive share mode); the old handle closes and Replacement is left closed.
    // Reports a failed rename (sub-code 1106): then nothing changed.
    void AdoptReplacement(TVO_DiskFile& Replacement);
    // Closes Replacement and removes its file; for an abandoned rewrite.
    static void DiscardReplacement(TVO_DiskFile& Replacement);

    bool HasExclusiveAccess() const;
    // LockRange with the engine's lock wait: up to LockWaitTotal / LockRetryDelay
    // attempts (at least one), sleeping LockRetryDelay after each failed one but the
    // last. ErrorCode is that of the last attempt; nothing is reported.
    bool LockRangeWaiting(uint32_t Offset, uint32_t Length);
    // Code 0: nothing. Otherwise sets the thread's last error and ReportError (Code,
    // SubCode, FileName).
    void CheckError(int32_t Code, int32_t SubCode);

private:
    void CloseFile();
};

// The registry of open files. It lists file objects but never owns or frees them.
class TVobjFileColl : public TtvCollection {
public:
    ~TVobjFileColl() override { ForgetAll(); }
    void FreeItem(TtvObject*) override {}

    // Each under the registry's lock (they hide the unlocked list operations).
    void Add(TVO_DiskFile* File);
    int32_t IndexOf(const TVO_DiskFile* File);
    void Remove(TVO_DiskFile* File);
    // The first registered object whose FileName equals Name exactly, or nullptr.
    TVO_DiskFile* FindOpenFile(std::string_view Name);
    // Engine shutdown: releases the OS lock of every object that holds one.
    void ReleaseAllLocks();
    // After a replacement: every object of that name on OldHandle goes on with
    // NewHandle, unshared (AdoptReplacement).
    void MoveToHandle(std::string_view Name, int OldHandle, int NewHandle);

private:
    std::mutex Lock;
};

extern TVobjFileColl OpenFiles;

// Files replaced by their replacements as one step (see the top of this file).
class TReplacementSet {
public:
    // The intent file goes beside the anchor, the file every user of the set opens
    // first (the table), whose opening calls FinishReplacements.
    explicit TReplacementSet(std::string AnchorFileName);

    // Original is to be replaced by Replacement (made by Original.CreateReplacement);
    // the renames follow the order of the calls.
    void Add(TVO_DiskFile& Original, TVO_DiskFile& Replacement);
    // Flushes every replacement, writes the intent file, adopts each replacement
    // (AdoptReplacement) and removes the intent file. A failure before the first
    // rename removes the intent file and changes nothing; after it, the intent file
    // stays and the next open of the anchor finishes the renames. Whether a pair was
    // adopted shows in its replacement: closed.
    void Commit();

private:
    struct Pair {
        TVO_DiskFile* Original;
        TVO_DiskFile* Replacement;
    };
    std::string Anchor;
    std::vector<Pair> Pairs;

    void WriteIntent(const std::string& IntentName) const;
};

// "T.DBF" -> "T.$PK": the intent file of sets anchored at AnchorFileName.
std::string ReplacementIntentName(const std::string& AnchorFileName);

// Finishes or forgets the replacement set that a killed process left beside
// AnchorFileName, before the anchor is opened. Does nothing when there is no intent
// file, when this process has the anchor open already (it recovered at its first
// open), or when another process holds the anchor for longer than the lock wait. A
// rename that fails is reported (sub-code 1106, the file's name): the files are then
// left as they are for a later open to finish.
void FinishReplacements(const std::string& AnchorFileName);

} // namespace tarnis
