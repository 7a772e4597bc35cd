// The index framework: what every index format shares, independent of the bytes on
// disk.
//
//   TVobjIndexFile     one open index file holding one or more tags
//   TVobjIndexTag      one ordering of a table: key and FOR expressions, options, a
//                      range, a current position and one cached path of nodes
//   TVobjIndexKey      one node of a tag's tree, held in memory as its entries
//   TVobjIndexKeyData  one entry: a stored key and two 32-bit numbers
//
// A format (cdx_file.h for the compound file) derives from the file and tag classes
// and overrides the virtual operations that read and write headers and nodes, turn
// a key into its stored form, and create, delete and rebuild tags.
//
// Trees. Every node holds its entries in key order. In a leaf an entry is a key with
// its record number (in both RecordNumber and Reference). In a branch an entry is the
// highest key of one child, with that key's record number in RecordNumber and the
// child's byte position in Reference. All leaves are on the same level. A file that
// is RecordOrdered keeps equal keys in record-number order, so every (key, record)
// pair has exactly one place.
//
// The cached path. A tag keeps exactly one root-to-leaf path of node objects in
// memory: RootNode, its Child, that node's Child, and so on. Every other node is read
// again when needed. A changed node is written when it leaves the path (its parent
// descends elsewhere, the path is released, the tag is freed), never earlier; the
// format splits it at that moment when its entries no longer fit. Operations that
// change a tag start from a fresh path, so a node being written holds at most a few
// entries more than it can store.
//
// Key comparison. Keys compare as TtvVariant values (values.h) through the table's
// collation table, with a prefix result chosen by the caller:
//   -1  insertion, deletion, exact seeks, the old-key search of an update: a search
//       text that begins a longer stored key sorts before it
//    0  seeks with ExactMatch false, range checks, the low bound of MoveTop: such a
//       prefix matches
//    1  the high bound of MoveBottom: keys that begin with the bound stay inside
// ReverseCompare negates every comparison (a format storing descending tags in
// descending order); Descending mirrors navigation while the stored order stays
// ascending (the compound format).
//
// Damaged files. A node position outside the file, a key count beyond its node,
// leaf masks that make no sense, or a child link back to a node already on the path
// are reported as error 2112 (damaged index file, the file name as info) through the
// file's ReportError; no read ever leaves the node's bytes. When the error handler
// returns instead of raising, the operation stops and reports "no key".
//
// Decisions of this implementation:
// - After a search that ends past the last key every level of the path stands at its
//   entry count. MovePrior from there steps back onto the last key, in a one-level
//   and in a many-level tree alike.
// - A search that meets a child reference it cannot follow reports 2112 and then
//   behaves as though the key were not found.
// - A tree deeper than MaxTreeDepth levels is treated as damaged.
// - A root branch that loses its last entry becomes an empty root leaf (and is
//   written as one); a root branch without entries found in a file is treated as an
//   empty root leaf too, so the next insertion goes into a leaf.
// - A node emptied by a deletion is removed from its parent; the format also unlinks
//   it from its left and right neighbours when it writes it, so a walk along the
//   sibling links never meets it.
// - Seek (outside UpdateKey) and the search for the physically last key use the
//   cached path as it stands when none of its nodes is changed: it holds what the
//   file holds, so only the nodes where the new path leaves the old one are read.
//   After a seek past the last key CurrentKey holds no key.
// - Node entries are not freed with their node: the tag keeps them (SpareEntries)
//   for the next node read, which decodes into them.
// - AddKey does not insert a (key, record) pair that a RecordOrdered tag already
//   holds; it positions on it and answers true.
// - KeyLookup on a tag whose cached path holds unwritten changes writes the path
//   first and afterwards positions the tag on its current key again, so the lookup
//   reads what the tag holds; the tag's AtBof and AtEof are kept as well.
// - "The physically last key" (where AddKey appends a key beyond all others) is the
//   last stored key, found on a fresh path whatever the range or direction.
// - A move's range check with only a low bound compares the key with that bound.
// - SetRange on a tag without a cached path loads its root first, so the move to
//   the range's first key has a tree to move in.
// - GoFirst and GoLast pass over a child without keys (left by another program)
//   instead of stopping there.
// - When a child that leaves the path is split as it is written, the parent's entry
//   for the child being descended to is found again (the split inserted an entry
//   before it).
// - UpdateKey on a tag without a compiled key expression changes nothing and answers
//   false.
// - Index file names keep their letter case: a new file is made with the name as
//   written (file names on Linux are case-sensitive), and an existing one is found by
//   the file layer whatever the case of its entry. Only ShortName is upper case.
//
// Sharing a file with other processes. A writer changes nodes only while it holds the
// index lock (LockIndex, taken by the table handler around every record write), and
// before it gives the lock up it writes every node it changed and advances the file's
// change counter (ChangedExternally compares it). A reader of a shared file therefore
// reads nodes only under the index lock too (TSharedIndexAccess): every positioning
// operation of a tag (Seek, KeyLookup, SetRange, SyncToRecord, ResetNodes, AddKey,
// UpdateKey, and a Move that has to read a node) takes the lock unless this process
// already holds it. When the counter moved, the file's view is renewed first
// (ReloadHeaders): NextFree from the file size, every tag header read again, every
// cached path forgotten unwritten, and a tag that stood on a key stands on it again
// by searching its current key and record (Refresh). A key that another process
// removed meanwhile leaves the tag on the key that followed it, which the next
// MoveNext delivers instead of passing over. A MoveNext, MovePrior or MoveSame that
// stays inside the cached leaf, while the counter in the file is still the one this
// process knows, needs no node and takes no lock: the path in memory is the file as
// it was when the counter was written. Unshared files take no lock and read nothing
// again.
#pragma once

#include "engine/base/errors.h"
#include "engine/base/values.h"
#include "engine/expr/expression.h"
#include "engine/index/node_cache.h"
#include "engine/table/indexed_table.h"

#include <cassert>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnis {

class TVO_DiskFile;
class TVO_dBaseFld;
class TtvExpHandler;
class TVobjIndexFile;
class TVobjIndexTag;

// Engine code of a damaged index file, reported with NoSubCode and the file name.
namespace ec {
constexpr int32_t IndexDamaged = 2112;
} // namespace ec

// A key or FOR expression read from an index file that cannot be compiled or
// evaluated: the expression's own message, with the file and the tag it belongs to.
class ETarnisTagExpression : public ETarnisExpression {
public:
    std::string FileName; // the index file's full name
    std::string TagName;
    ETarnisTagExpression(const ETarnisExpression& Cause, std::string File, std::string Tag)
        : ETarnisExpression(Cause), FileName(std::move(File)), TagName(std::move(Tag)) {}
};

// The record number that makes a search pass over all equal keys (it finds the
// place after the last of them).
constexpr int32_t AfterEqualKeys = 0x7FFFFFFF;

// Deepest tree the framework follows; deeper paths are damage (a loop of child links
// through distinct nodes, for instance).
constexpr int32_t MaxTreeDepth = 64;

// The states of a node object (TVobjIndexKey::NodeKind).
enum class TNodeKind : uint8_t {
    Unloaded,  // before loading, or a node that could not be read: never used, never written
    GrownRoot, // a new root made by GrowRoot above a splitting root; a branch
    Branch,
    Leaf,
};

// Where ResetNodes leaves the tag after loading the root.
enum class TResetMode : uint8_t {
    FirstKey,      // on the first key (MoveTop)
    CurrentRecord, // on the key of the table's current record, else the first key
    NoPositioning, // the root loaded, the tag not moved
};

// Edge flags of GetCurrent.
constexpr uint8_t KeyAtFirst = 1;
constexpr uint8_t KeyAtLast = 2;

// ---------------------------------------------------------------------------
// TVobjIndexKeyData: a stored key (the inherited value: vkText for character keys,
// vkRaw for binary ones) with its record number and a reference. A new entry has both
// numbers 0; copying copies the value and both numbers.
// ---------------------------------------------------------------------------
// Raised by RebuildAll after it wrote the whole file when the build of one or more
// tags failed (a key or FOR expression that cannot be evaluated for a record, a key
// the sorter refuses). Each such tag stays defined, with its key and FOR
// expressions, and empty, so that a rebuild after the data is corrected restores it.
// The message names the file, each tag and the record, and gives the cause.
class ETagsNotBuilt : public ETarnisError {
public:
    using ETarnisError::ETarnisError;
};

class TVobjIndexKeyData : public TtvVariant {
public:
    int32_t RecordNumber = 0;
    // A leaf entry: the record number again. A branch entry: the child's position.
    int32_t Reference = 0;

    explicit TVobjIndexKeyData(uint16_t InitialCapacity = 0) : TtvVariant(InitialCapacity) {}
    TVobjIndexKeyData(const TVobjIndexKeyData&) = default;
    TVobjIndexKeyData& operator=(const TVobjIndexKeyData&) = default;

    // The value and both numbers of Other.
    void AssignKey(const TVobjIndexKeyData& Other);
};

// ---------------------------------------------------------------------------
// TVobjIndexKey: one node in memory. The entries are owned by the node (the list is
// a vector of owned entries, the language's form of an owning collection).
// ---------------------------------------------------------------------------
class TVobjIndexKey : public TtvObject {
public:
    std::vector<std::unique_ptr<TVobjIndexKeyData>> Entries;
    int32_t NodePosition = 0; // 0 = not yet allocated
    // Sibling links, in the formats that link the nodes of a level
    // (TVobjIndexFile::LinksSiblings); -1 = none.
    int32_t LeftSibling = -1;
    int32_t RightSibling = -1;
    TVobjIndexKey* Parent = nullptr;      // none at the root
    std::unique_ptr<TVobjIndexKey> Child; // the one child object loaded below
    TVobjIndexTag* Owner;
    TNodeKind NodeKind = TNodeKind::Unloaded;
    int32_t CurrentEntry = -1; // -1 = before the first entry
    bool Changed = false;      // write when released
    bool OwnsParent = false;   // this node made its parent (GrowRoot) and frees it
    bool WasSplit = false;     // split while written: a parent must reload it
    bool AtFirst = false;      // edge flags computed by GetCurrent
    bool AtLast = false;
    // The parent GrowRoot made for this node while it was written (OwnsParent).
    std::unique_ptr<TVobjIndexKey> OwnedParent;

    // Loads the node when Position is above 0.
    TVobjIndexKey(TVobjIndexTag* Tag, int32_t Position, TVobjIndexKey* Parent);
    TVobjIndexKey(const TVobjIndexKey&) = delete;
    TVobjIndexKey& operator=(const TVobjIndexKey&) = delete;
    // Releases the node when Release was not called; errors are swallowed there, so
    // callers that want to see them call Release first.
    ~TVobjIndexKey() override;

    int32_t Count() const { return static_cast<int32_t>(Entries.size()); }
    // Index within 0 .. Count() - 1 (asserted); callers check positions that come from
    // a file or a search before they ask.
    TVobjIndexKeyData* At(int32_t Index) const {
        assert(Index >= 0 && Index < Count());
        return Entries[static_cast<size_t>(Index)].get();
    }
    // A node is used only once its kind is known (asserted): a node that could not be
    // read stays Unloaded and is dropped by whoever loaded it.
    bool IsLeaf() const {
        assert(NodeKind != TNodeKind::Unloaded);
        return NodeKind == TNodeKind::Leaf;
    }
    bool IsLoaded() const { return NodeKind != TNodeKind::Unloaded; }
    // The last node of the path below: the first leaf or the node without Child.
    TVobjIndexKey* Deepest();

    // Frees the path below this node (deepest first), then writes this node when
    // Changed, then writes and drops the parent it made (OwnsParent).
    void Release();

    // Empties the node and reads it through the tag's ReadNode; Changed := false.
    void Load();
    // Allocates a position when it has none, then the tag's WriteNode.
    void Store();
    // Positions the path below this node on the key; -1 first greater entry, 0 the
    // match, 1 past the last entry. Record -1 ignores record numbers, AfterEqualKeys
    // passes over equal keys, any other number looks for that (key, record) pair.
    int32_t Search(int32_t Record, const TVobjIndexKeyData& Key, int32_t Prefix);
    // Makes Child the object of the node at Position; false for a reference the path
    // cannot follow (0, past NextFree, a node already on the path, deeper than
    // MaxTreeDepth, or a node that cannot be read), which is reported as 2112.
    bool DescendTo(int32_t Position);
    bool GoFirst();
    bool GoLast();
    bool GoNext();
    bool GoPrior();
    bool Reread();
    // Copies the current leaf entry into Key; KeyAtFirst / KeyAtLast.
    uint8_t GetCurrent(TVobjIndexKeyData& Key);
    // At the current position of the deepest node (after it when After).
    void InsertEntry(const TVobjIndexKeyData& Key, bool After);
    // Removes the current entry of the deepest node.
    void DeleteEntry();
    void RemoveFromParent();
    void ReplaceParentKey(const TVobjIndexKeyData& Key);
    // Puts Key into the parent just before the entry for this node (a split's new
    // left part); makes a new root when the node has no parent.
    void InsertIntoParent(const TVobjIndexKeyData& Key);
    // First entry whose Reference is Position; -1 when none.
    int32_t FindEntryFor(int32_t Position) const;

private:
    bool Released = false;
    // Depth of this node below the root of its path (0 at the root).
    int32_t Depth() const;
    bool OnPathAbove(int32_t Position) const;
    void CopyCurrentToTag();
};

// Progress reports of a tag build; a build without a table reports nothing.
void ReportBuildBegin(TIndexedTable* Table, TStatusPhase Phase, int32_t Total);
void ReportBuildStep(TIndexedTable* Table, TStatusPhase Phase, int32_t Step);
void ReportBuildEnd(TIndexedTable* Table);

// ---------------------------------------------------------------------------
// TVobjIndexTag
// ---------------------------------------------------------------------------
class TVobjIndexTag : public TtvObject {
public:
    std::string IndexKind = "UNK"; // each format sets its own ("CDX", ...)
    std::string TagName;
    std::optional<std::string> KeyExpression;
    int16_t KeyLength = 0;      // bytes of a stored key
    uint16_t EntrySize = 0;     // bytes of one branch entry: KeyLength + 8
    uint16_t MaxBranchKeys = 0; // entries one branch node holds
    std::optional<std::string> ForExpression;
    TVobjIndexKeyData RangeLow;  // empty = no bound
    TVobjIndexKeyData RangeHigh; // empty = no bound
    bool LowInclusive = false;
    bool HighInclusive = false;
    bool RangeEmpty = false; // every move ends at once
    TVobjIndexFile* IndexFile;
    int32_t HeaderPosition; // a format allocates one when given -1
    int32_t RootPosition = 0;
    // Entries of nodes that were emptied or left the path, given to the next node
    // read (TakeSpareEntries), so that walking and searching allocate no entry once
    // the pool holds a node's worth. Declared before RootNode: the path's nodes hand
    // their entries back as they are destroyed.
    std::vector<std::unique_ptr<TVobjIndexKeyData>> SpareEntries;
    std::unique_ptr<TVobjIndexKey> RootNode; // the cached path starts here
    bool HeaderChanged = false;
    bool Ascending = true;
    bool Unique = false;
    bool HasFor = false;
    char KeyType = 'C'; // 'C', 'N' or 'D'
    // The record the last build scan read last (named when a build fails); 0 = none.
    int32_t BuildRecord = 0;
    // The entry the tag stands on; Reference is the current record, 0 = none.
    TVobjIndexKeyData CurrentKey;
    bool AtBof = false;
    bool AtEof = false;
    bool KeyUpdated = false;
    bool ReverseCompare = false;
    // Keys the last build of this tag in this process wrote; -1 before one, or while
    // one runs. Later changes to the tag do not keep it current.
    int64_t LastBuildKeys = -1;
    bool Descending = false;
    bool Updating = false; // only inside UpdateKey
    // The cached path is there only because UpdateKey kept it, written, for the next
    // update: the tag stands on nothing, so each update writes its changes at its end.
    bool PathOnlyForUpdates = false;
    // The message of a key or FOR expression that could not be compiled when the tag
    // was read from a file opened read-only (empty when both compiled). Such a tag is
    // listed but cannot be used; the file's other tags can. A file opened for writing
    // refuses to open instead, since it could not keep that tag current.
    std::string ExpressionError;
    std::unique_ptr<TtvExpHandler> KeyHandler;
    std::unique_ptr<TtvExpHandler> ForHandler;

    TVobjIndexTag(TVobjIndexFile* File, std::string Name, int32_t HeaderPosition);
    TVobjIndexTag(const TVobjIndexTag&) = delete;
    TVobjIndexTag& operator=(const TVobjIndexTag&) = delete;
    // Releases the cached path and writes a changed header. A format's destructor
    // does this first itself, while its own node and header writers still exist.
    ~TVobjIndexTag() override;

    // ---- virtual operations, in slot order ----

    // Turns an evaluated key value into its stored, comparable form. Nothing here.
    virtual void ConvertKey(TVobjIndexKeyData& Key);
    // Stores both texts, Ascending and Unique; HasFor := a non-empty FOR text;
    // compiles both expressions. Answers false (nothing is built here).
    virtual bool DefineTag(const std::string& Name, const std::string& KeyExpr,
                           const std::string& ForExpr, bool Ascending, bool Unique);
    // Inserts a key (see the .cpp for the steps); false when a Unique tag already
    // holds the value or the tag has no tree.
    virtual bool AddKey(const TVobjIndexKeyData& Key);
    virtual int32_t ReadRootPosition();
    virtual bool ReadNode(int32_t Position, TVobjIndexKey& Node);
    virtual bool WriteNode(int32_t Position, TVobjIndexKey& Node);
    virtual bool ReadHeader();
    virtual bool WriteHeader();
    // Compiles KeyExpression through the table's expression link (none without a
    // table or text).
    virtual void CompileKeyExpression();
    virtual void CompileForExpression();
    // Evaluates the key for the table's current record into Key. Flag := true. False
    // without a compiled key expression.
    virtual bool EvaluateKey(TVobjIndexKeyData& Key, bool& Flag);
    // True when the FOR condition gives a logical true; false without one.
    virtual bool EvaluateFor();

    // ---- public operations ----

    // EvaluateKey and EvaluateFor on a record image (a record read by a build's scan,
    // the record as it was before a write) as record Record; the table's current
    // record stays as it is.
    bool EvaluateKeyOn(const uint8_t* Image, int32_t Record, TVobjIndexKeyData& Key);
    bool EvaluateForOn(const uint8_t* Image, int32_t Record);
    // A format's step for one scanned key: puts the evaluated key into the format's
    // stored form and hands it to the format's sorter with its record.
    using TBuildKeySink = std::function<void(TVobjIndexKeyData& Key, int32_t Record)>;
    // The table scan of a build: every record of the table's file, deleted ones too,
    // straight from the file a chunk of records per read (the table's current record
    // stays as it is), reported as the IndexReading phase. Each record that passes the
    // FOR condition (when the tag has one) and gives a key goes to Add. BuildRecord
    // follows the scan. Nothing without a table.
    void ScanTableForBuild(const TBuildKeySink& Add);
    // Positions on the first key not less than Key (its Reference a record number
    // or -1) and answers the record when that key matches and lies in the range.
    int32_t Seek(const TVobjIndexKeyData& Key);
    // Seek on a private path: the cached path and CurrentKey stay as they were.
    int32_t KeyLookup(const TVobjIndexKeyData& Key);
    // MoveNext, MovePrior, MoveTop, MoveBottom, MoveSame (dbf_file.h); any other code
    // only clears CurrentKey.Reference. Answers the record, 0 = no key.
    int32_t Move(int32_t Code);
    // Where CurrentKey lies against the range: 0 inside, -1 above (or AtBof), 1 or 2
    // below (1 also at AtEof and for an empty range).
    int32_t RangeCheck();
    // Low and High may be null (no bound); no bounds clear the range. Moves to the
    // range's first key and answers its record.
    int32_t SetRange(const TtvVariant* Low, bool LowIncl, const TtvVariant* High, bool HighIncl);
    int32_t SyncToRecord(int32_t Record);
    // The current key's approximate place in navigation order, 0 (the first key) to
    // 1 (the last): the cached path's entry indexes, each weighed by the keys one
    // entry of its level holds (index_position.cpp). Reads the tree's first and last
    // edge on a private path, the cached path stays; 0 without a path. A range is not
    // taken into account (the place is in the whole tag).
    double KeyPosition() const;
    // Stands on the key at about Fraction (0 .. 1) of navigation order: the
    // descent KeyPosition measures, run backwards from the root (one node per level).
    // A place outside the range moves to the range's nearer end. Answers the record,
    // 0 when there is no key.
    int32_t MoveToPosition(double Fraction);
    // Maintains the tag for one record the table has just written; the table's
    // previous image (TIndexedTable::PreviousImage) holds the record as it was before
    // the write.
    bool UpdateKey(int32_t Record, bool Appended);
    // Writes and drops the cached path, then a changed header.
    void ReleaseNodes();
    // Drops the cached path without writing it (its nodes are stale).
    void ForgetNodes();
    // Writes the changed nodes of the cached path (deepest first, as releasing them
    // would) and a changed header, and keeps the path, now holding what the file
    // holds. When a write split a node the path no longer shows the tree: it is
    // released instead, and the answer is false (also without a path).
    bool StorePath();
    // Another process changed the file: forgets the cached path, reads the header
    // again and, when the tag had a path, stands on CurrentKey (key and record) again.
    void Refresh();
    // ReleaseNodes, load the root, then position as Mode says.
    void ResetNodes(TResetMode Mode);
    std::string KeyExpressionText() const;
    // Raises ETarnisTagExpression (ExpressionError, the file, the tag) when the tag's
    // expressions could not be compiled.
    void CheckUsable() const;
    // For a tag read from a file: compiles the key expression (and the FOR expression
    // when there is one) and evaluates the key for the table's current record into
    // Value; false when no key came out. An expression that cannot be compiled makes,
    // in a file opened read-only, ExpressionError (the tag is listed but unusable, the
    // file's other tags stay usable), and in a file opened for writing, which could
    // not keep the tag current, ETarnisTagExpression naming the file and the tag.
    bool CompileReadExpressions(TVobjIndexKeyData& Value);
    // CompileReadExpressions, then KeyType from the kind of the key it gave ('C' for
    // text and logical values, 'N', 'D'; another kind, or no key, leaves it): for a
    // format whose header does not say what its keys are.
    void CompileStoredExpressions();
    // Puts a new root above Node, a root that is splitting (used by a format's
    // WriteNode). Node owns the new root until it has written it.
    void GrowRoot(TVobjIndexKey& Node);

    // Compare of two stored keys with the table's collation and ReverseCompare.
    int32_t CompareKeys(const TtvVariant& A, const TtvVariant& B, int32_t Prefix) const;
    // The table's collation table, or none.
    const uint8_t* CollationTable() const;
    // The key of the table's current record (of Image when given) in stored form, with
    // Record as its numbers; false when the tag has no key expression.
    bool BuildKey(TVobjIndexKeyData& Key, int32_t Record, const uint8_t* Image = nullptr);

    // The cached path or the header holds something not yet written.
    bool HasUnwrittenChanges() const;

    // Moves Entries into SpareEntries (up to MaxSpareEntries; the rest are freed) and
    // leaves Entries empty.
    void RecycleEntries(std::vector<std::unique_ptr<TVobjIndexKeyData>>& Entries);
    // Moves up to Count spare entries to the end of Into; a format's node reader
    // decodes into them (their values and numbers are stale until it does).
    void TakeSpareEntries(std::vector<std::unique_ptr<TVobjIndexKeyData>>& Into, int32_t Count);
    static constexpr size_t MaxSpareEntries = 4096;

private:
    // Set by Refresh when the key the tag stood on was gone: the path stands on the
    // key that followed it, which the next MoveNext delivers instead of passing over.
    bool StandsOnFollowingKey = false;

    // Handler on Image as record Record, or on the table's current record when Image
    // is null.
    TtvVariant* EvaluateWith(TtvExpHandler& Handler, const uint8_t* Image, int32_t Record,
                             TtvVariant& Result);
    bool KeyValue(const uint8_t* Image, int32_t Record, TVobjIndexKeyData& Key);
    bool ForValue(const uint8_t* Image, int32_t Record);
    bool GoPhysicalLast();
    void PostCheck();
    bool PathChanged() const;
    // A move in stored order (MoveNext, MovePrior, MoveSame) that the cached leaf can
    // answer without reading a node.
    bool MovesInsideLeaf(int32_t Code) const;
};

// ---------------------------------------------------------------------------
// TVobjIndexFile
// ---------------------------------------------------------------------------
class TVobjIndexFile : public TtvObject {
public:
    std::string ShortName; // name with extension, without directory
    std::vector<std::unique_ptr<TVobjIndexTag>> Tags;
    // The index's view of its table (indexed_table.h); none for a file opened alone.
    std::unique_ptr<TIndexedTable> Table;
    std::unique_ptr<TVO_DiskFile> DiskFile;
    bool RecordOrdered = false; // equal keys in record-number order
    int32_t NextFree = -1;      // next node position; -1 = fetch from the file size
    bool ExactMatch;            // the table's setting; true without a table
    bool Valid = false;
    bool HeaderDamaged = false;
    uint8_t LockProtocol = 0;
    uint32_t LockPointA = 0x7FFFFFFE; // protocols 0, 1 and 3
    uint32_t LockPointB = 0x40000000; // protocol 2
    uint32_t LockPointC = 0x3FFFFFFF; // set with the others, not used by the index
    // Node images read or written lately (node_cache.h), for a format that reads its
    // nodes through ReadNodeBlock.
    TNodeImageCache NodeCache{NodeCacheImages};
    static constexpr size_t NodeCacheImages = 8192;

    explicit TVobjIndexFile(TVO_dBaseFld* Table);
    TVobjIndexFile(const TVobjIndexFile&) = delete;
    TVobjIndexFile& operator=(const TVobjIndexFile&) = delete;
    // Frees the tags (each writes what it has pending), then the disk file. A format
    // frees its tags in its own destructor, while its node writers still exist.
    ~TVobjIndexFile() override;

    // ---- virtual operations, in slot order ----
    virtual bool CreateTag(const std::string& Name, const std::string& KeyExpr,
                           const std::string& ForExpr, bool Ascending, bool Unique);
    virtual bool DeleteTag(const std::string& Name);
    // The table's ReportError, or EngineError without a table.
    virtual void ReportError(int32_t Code, int32_t SubCode, std::string_view Info);
    virtual int32_t AllocateNode();
    virtual int32_t FindFileEnd();
    // False without a disk file or when fewer than Length bytes came back.
    virtual bool ReadBlock(int32_t Position, void* Buffer, int32_t Length);
    // Writes through to the file; a node image NodeCache holds there takes the new
    // bytes once they are written (and is dropped when the write fails).
    virtual bool WriteBlock(int32_t Position, const void* Buffer, int32_t Length);
    // Rebuilds every tag from the table. A tag whose build fails is left empty and
    // defined, the others are rebuilt, and then ETagsNotBuilt is raised.
    virtual void RebuildAll();
    // Renames the file, keeping its extension; ShortName follows.
    virtual bool RenameFile(const std::string& NewName);
    // NextFree := -1, then UpdateKey on every tag in list order.
    virtual bool UpdateRecordKeys(int32_t Record, bool Appended);
    virtual bool ChangedExternally();
    // Protocol 0 and 3, 1, 2 set the lock points; 4 and above change nothing.
    virtual void SetLockProtocol(uint8_t Kind);
    // Shared use, before the index lock is given up: every tag writes its cached path
    // and a changed header, so that the file holds everything this process changed.
    virtual void WriteBackChanges();
    // Shared use, after the index lock was taken and ChangedExternally: another
    // process changed the file, so NextFree is fetched again, and every tag header
    // (root position, counters) is read again and every tag Refreshed.
    virtual void ReloadHeaders();
    // Some tag's cached path or header holds something not yet written.
    virtual bool HasUnwrittenChanges() const;
    // The format keeps keys in its branch pages as entries of their own (NTX): in
    // memory the last entry of a node on the tree's right edge is a sentinel that
    // bounds nothing, and the right edge may end in an empty leaf; the tree checker
    // allows both. None here.
    virtual bool KeysInBranches() const { return false; }
    // The format links the nodes of each level left to right (LeftSibling,
    // RightSibling, -1 at both ends); the tree checker checks those links only then.
    // None here.
    virtual bool LinksSiblings() const { return false; }
    // The format's branch nodes end with an entry that has only a child: its key in
    // memory is none stored in the file, and its child's highest key is the bound the
    // branch itself has in its parent (the tree checker compares it with that). None
    // here.
    virtual bool BranchEndsWithChildOnly() const { return false; }

    // ---- public operations ----

    // Resolves the name (trimmed, DefaultExt when it has no extension, the table's
    // directory in front of a bare name), sets ShortName (upper case) and
    // opens the file; with Create (and Overwrite or a missing file) creates it empty,
    // unshared and read-write. None when the file is missing and may not be created.
    std::unique_ptr<TVO_DiskFile> OpenIndexFile(const TIndexedTable* ForTable,
                                                const std::string& Name,
                                                const std::string& DefaultExt, bool ReadWrite,
                                                bool Shared, bool Create, bool Overwrite);
    // Takes the index lock of the protocol, retrying for the engine's lock wait;
    // raises "Error <code> in Lock of <file>" when it cannot. True without locking on
    // an unshared file; false without a disk file. A handle open for writing that
    // finds the lock held says so while it waits, with a lock on WriterWaitingPoint,
    // so that a reader holding the index lock over batches lets it in
    // (GiveWayToWriters).
    bool LockIndex();
    // Shared use, between two holds of the index lock: while another process's writer
    // waits for the index lock (WriterWaitingPoint locked), waits for it to have taken
    // the lock, up to the engine's lock wait. A reader that holds the lock over
    // batches calls this between them; the writer's own retries are LockRetryDelay
    // apart, and this keeps the reader out that long.
    void GiveWayToWriters();
    // The byte a waiting writer locks: beyond the index lock points of every protocol
    // and beyond the whole-file lock.
    static constexpr uint32_t WriterWaitingPoint = 0xFFFFFFF0;
    // The name without directory equals ShortName, ignoring case.
    bool MatchesFileName(const std::string& Name) const;
    // The disk file has the table's directory and base name, compared ignoring case up
    // to this file's extension dot (the dot included): the table's production index.
    bool NamedAfterTable() const;
    TVobjIndexTag* TagByName(std::string_view Name) const;
    TVobjIndexTag* TagByIndex(int32_t Index) const;
    int32_t TagCount() const { return static_cast<int32_t>(Tags.size()); }

    // A node image of Length bytes at Position: NodeCache's when it holds it (valid
    // until the next read or write of the file), else read into Buffer with ReadBlock
    // and kept in NodeCache; none when it cannot be read.
    const uint8_t* ReadNodeBlock(int32_t Position, uint8_t* Buffer, int32_t Length);
    // Reports a damaged index file (2112 with the file name).
    void ReportDamage();
    // RebuildAll's record of a tag whose build failed at Record: appended to Failures,
    // which RaiseTagsNotBuilt turns into ETagsNotBuilt once every tag was rebuilt.
    void NoteTagNotBuilt(std::string& Failures, const std::string& TagName, int32_t Record,
                         const std::string& Cause) const;
    static void RaiseTagsNotBuilt(const std::string& Failures);

    // Shared use, before a tag reads nodes: unless this process holds the index lock
    // already (or the file is not shared), takes it (raising as LockIndex does) and,
    // when another process changed the file, ReloadHeaders. Answers whether the lock
    // was taken here; EndSharedAccess gives it back. Changes of this process not yet
    // written are never thrown away: a file holding some is not reloaded (its node
    // cache is dropped all the same). A view found current is kept whole: the cached
    // paths and NodeCache are used without reading anything again.
    bool BeginSharedAccess();
    void EndSharedAccess();
    // Shared, and the index lock is not held by this process.
    bool NeedsSharedAccess() const;
};

// While alive, a tag of File may read nodes: the index lock of a shared file is held
// and the cached view is current (TVobjIndexFile::BeginSharedAccess).
class TSharedIndexAccess {
public:
    explicit TSharedIndexAccess(TVobjIndexFile& File)
        : File_(File), Taken_(File.BeginSharedAccess()) {}
    ~TSharedIndexAccess() {
        if (Taken_) File_.EndSharedAccess();
    }
    TSharedIndexAccess(const TSharedIndexAccess&) = delete;
    TSharedIndexAccess& operator=(const TSharedIndexAccess&) = delete;

private:
    TVobjIndexFile& File_;
    bool Taken_;
};

} // namespace tarnis
