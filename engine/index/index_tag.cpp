// Tags (TVobjIndexTag, declared in index_file.h): keys of records, navigation, seek,
// ranges, the cached path and the maintenance of a tag when a record is written.
#include "engine/index/index_file.h"

#include "engine/base/disk_files.h"
#include "engine/expr/expression.h"
#include "engine/table/dbf_file.h" // the record navigation codes

#include <algorithm>
#include <iterator>
#include <optional>
#include <utility>
#include <vector>

namespace tarnis {

namespace {

// The code of a move in stored order: a descending tag mirrors navigation.
int32_t StoredOrderCode(int32_t Code, bool Descending) {
    if (!Descending) return Code;
    switch (Code) {
    case MoveTop:
        return MoveBottom;
    case MoveBottom:
        return MoveTop;
    case MoveNext:
        return MovePrior;
    case MovePrior:
        return MoveNext;
    default:
        return Code;
    }
}

} // namespace

TVobjIndexTag::TVobjIndexTag(TVobjIndexFile* File, std::string Name, int32_t Header)
    : TagName(std::move(Name)), IndexFile(File), HeaderPosition(Header) {
}

TVobjIndexTag::~TVobjIndexTag() {
    try {
        ReleaseNodes();
    } catch (...) {
        // A destructor cannot report; the format's own destructor has normally
        // written everything already.
    }
}

// ---------------------------------------------------------------------------
// Virtual operations
// ---------------------------------------------------------------------------

void TVobjIndexTag::ConvertKey(TVobjIndexKeyData&) {
}

bool TVobjIndexTag::DefineTag(const std::string&, const std::string& KeyExpr,
                              const std::string& ForExpr, bool IsAscending, bool IsUnique) {
    KeyExpression = KeyExpr;
    ForExpression = ForExpr;
    Ascending = IsAscending;
    Unique = IsUnique;
    HasFor = !ForExpr.empty();
    CompileKeyExpression();
    CompileForExpression();
    return false;
}

int32_t TVobjIndexTag::ReadRootPosition() {
    return RootPosition;
}

bool TVobjIndexTag::ReadNode(int32_t, TVobjIndexKey&) {
    return false;
}

bool TVobjIndexTag::WriteNode(int32_t, TVobjIndexKey&) {
    return false;
}

bool TVobjIndexTag::ReadHeader() {
    HeaderChanged = false;
    return false;
}

bool TVobjIndexTag::WriteHeader() {
    HeaderChanged = false;
    return false;
}

void TVobjIndexTag::CompileKeyExpression() {
    KeyHandler.reset();
    const TIndexedTable* table = IndexFile->Table.get();
    if (table == nullptr || !KeyExpression || KeyExpression->empty()) return;
    KeyHandler = std::make_unique<TtvExpHandler>(table->ExpressionLink(), false, *KeyExpression);
}

void TVobjIndexTag::CompileForExpression() {
    ForHandler.reset();
    const TIndexedTable* table = IndexFile->Table.get();
    if (table == nullptr || !ForExpression || ForExpression->empty()) return;
    ForHandler = std::make_unique<TtvExpHandler>(table->ExpressionLink(), false, *ForExpression);
}

void TVobjIndexTag::CheckUsable() const {
    if (ExpressionError.empty()) return;
    throw ETarnisTagExpression(
        ETarnisExpression(ExpressionError),
        IndexFile->DiskFile ? IndexFile->DiskFile->FileName : IndexFile->ShortName, TagName);
}

bool TVobjIndexTag::CompileReadExpressions(TVobjIndexKeyData& Value) {
    bool flag = false;
    try {
        CompileKeyExpression();
        if (ForExpression) CompileForExpression();
        return EvaluateKey(Value, flag);
    } catch (const ETarnisExpression& e) {
        // A file opened read-only never maintains its tags: the others stay usable.
        if (IndexFile->DiskFile && !IndexFile->DiskFile->ReadWrite) {
            KeyHandler.reset();
            ForHandler.reset();
            ExpressionError = e.what();
            return false;
        }
        // The expression's message alone does not say where it came from.
        throw ETarnisTagExpression(
            e, IndexFile->DiskFile ? IndexFile->DiskFile->FileName : IndexFile->ShortName, TagName);
    }
}

void TVobjIndexTag::CompileStoredExpressions() {
    TVobjIndexKeyData value(256);
    if (!CompileReadExpressions(value)) return;
    switch (value.Kind) {
    case vkText:
    case vkLogical:
        KeyType = 'C';
        break;
    case vkNumber:
        KeyType = 'N';
        break;
    case vkDate:
        KeyType = 'D';
        break;
    default:
        break;
    }
}

bool TVobjIndexTag::EvaluateKey(TVobjIndexKeyData& Key, bool& Flag) {
    Flag = true;
    return KeyValue(nullptr, 0, Key);
}

bool TVobjIndexTag::EvaluateFor() {
    return ForValue(nullptr, 0);
}

bool TVobjIndexTag::EvaluateKeyOn(const uint8_t* Image, int32_t Record, TVobjIndexKeyData& Key) {
    return KeyValue(Image, Record, Key);
}

bool TVobjIndexTag::EvaluateForOn(const uint8_t* Image, int32_t Record) {
    return ForValue(Image, Record);
}

void TVobjIndexTag::ScanTableForBuild(const TBuildKeySink& Add) {
    BuildRecord = 0;
    LastBuildKeys = -1;
    TIndexedTable* table = IndexFile->Table.get();
    if (table == nullptr) return;
    const bool withFor = HasFor && ForExpression && !ForExpression->empty();
    TVobjIndexKeyData key(256);
    TRecordScan scan(*table);
    ReportBuildBegin(table, TStatusPhase::IndexReading, scan.Count());
    while (const uint8_t* image = scan.Next()) {
        const int32_t r = scan.Record();
        BuildRecord = r;
        if ((!withFor || EvaluateForOn(image, r)) && EvaluateKeyOn(image, r, key)) Add(key, r);
        ReportBuildStep(table, TStatusPhase::IndexReading, r);
    }
    ReportBuildEnd(table);
}

void ReportBuildBegin(TIndexedTable* Table, TStatusPhase Phase, int32_t Total) {
    if (Table != nullptr) Table->ReportBegin(Phase, Total);
}

void ReportBuildStep(TIndexedTable* Table, TStatusPhase Phase, int32_t Step) {
    if (Table != nullptr) Table->ReportStep(Phase, Step);
}

void ReportBuildEnd(TIndexedTable* Table) {
    if (Table != nullptr) Table->ReportEnd(0);
}

TtvVariant* TVobjIndexTag::EvaluateWith(TtvExpHandler& Handler, const uint8_t* Image,
                                        int32_t Record, TtvVariant& Result) {
    // A compiled expression means a table: expressions compile through its link.
    TIndexedTable& table = *IndexFile->Table;
    return Image != nullptr ? table.EvaluateOn(Handler, Image, Record, Result)
                            : table.Evaluate(Handler, Result);
}

bool TVobjIndexTag::KeyValue(const uint8_t* Image, int32_t Record, TVobjIndexKeyData& Key) {
    if (!KeyHandler) return false;
    // A result the key cannot hold (no tree, an unsupported type) is an empty text.
    if (EvaluateWith(*KeyHandler, Image, Record, Key) == nullptr) Key.SetString("");
    return true;
}

bool TVobjIndexTag::ForValue(const uint8_t* Image, int32_t Record) {
    if (!ForHandler) return false;
    TtvVariant result;
    return EvaluateWith(*ForHandler, Image, Record, result) != nullptr &&
           result.Kind == vkLogical && result.AsBoolean();
}

// ---------------------------------------------------------------------------
// Keys
// ---------------------------------------------------------------------------

const uint8_t* TVobjIndexTag::CollationTable() const {
    return IndexFile->Table != nullptr ? IndexFile->Table->CollationTable() : nullptr;
}

int32_t TVobjIndexTag::CompareKeys(const TtvVariant& A, const TtvVariant& B, int32_t Prefix) const {
    int32_t diff = 0;
    const int32_t result = A.Compare(&B, diff, CollationTable(), Prefix);
    return ReverseCompare ? -result : result;
}

bool TVobjIndexTag::BuildKey(TVobjIndexKeyData& Key, int32_t Record, const uint8_t* Image) {
    bool flag = false;
    if (!(Image != nullptr ? EvaluateKeyOn(Image, Record, Key) : EvaluateKey(Key, flag)))
        return false;
    ConvertKey(Key);
    Key.RecordNumber = Record;
    Key.Reference = Record;
    return true;
}

std::string TVobjIndexTag::KeyExpressionText() const {
    return KeyHandler ? KeyHandler->ExpressionText() : std::string();
}

// ---------------------------------------------------------------------------
// The cached path
// ---------------------------------------------------------------------------

void TVobjIndexTag::ReleaseNodes() {
    PathOnlyForUpdates = false;
    if (RootNode) {
        std::unique_ptr<TVobjIndexKey> root = std::move(RootNode);
        root->Release();
    }
    if (HeaderChanged) WriteHeader();
}

bool TVobjIndexTag::StorePath() {
    if (!RootNode) return false;
    std::vector<TVobjIndexKey*> path;
    for (TVobjIndexKey* node = RootNode.get(); node != nullptr; node = node->Child.get())
        path.push_back(node);
    try {
        for (auto node = path.rbegin(); node != path.rend(); ++node) {
            if ((*node)->Changed) (*node)->Store();
            // A split put a new entry into the parent (or made a new root): the rest of
            // the path is written as a release writes it.
            if ((*node)->WasSplit || (*node)->OwnsParent) {
                ReleaseNodes();
                return false;
            }
        }
    } catch (...) {
        // As a release that fails: what was not written is not kept.
        ForgetNodes();
        throw;
    }
    if (HeaderChanged) WriteHeader();
    return true;
}

void TVobjIndexTag::ForgetNodes() {
    PathOnlyForUpdates = false;
    for (TVobjIndexKey* node = RootNode.get(); node != nullptr; node = node->Child.get())
        node->Changed = false;
    RootNode.reset();
    StandsOnFollowingKey = false;
}

void TVobjIndexTag::Refresh() {
    const bool hadPath = RootNode != nullptr;
    ForgetNodes();
    if (!ReadHeader()) {
        IndexFile->ReportDamage();
        return;
    }
    // A tag that never stood on a key (record numbers start at 1) keeps no position.
    if (!hadPath) return;
    ResetNodes(TResetMode::NoPositioning);
    if (!RootNode || CurrentKey.RecordNumber <= 0) return;
    StandsOnFollowingKey = RootNode->Search(CurrentKey.RecordNumber, CurrentKey, -1) == -1;
}

bool TVobjIndexTag::HasUnwrittenChanges() const {
    return HeaderChanged || PathChanged();
}

void TVobjIndexTag::RecycleEntries(std::vector<std::unique_ptr<TVobjIndexKeyData>>& Entries) {
    const size_t room = MaxSpareEntries - std::min(MaxSpareEntries, SpareEntries.size());
    const size_t kept = std::min(Entries.size(), room);
    std::move(Entries.begin(), Entries.begin() + static_cast<std::ptrdiff_t>(kept),
              std::back_inserter(SpareEntries));
    Entries.clear();
}

void TVobjIndexTag::TakeSpareEntries(std::vector<std::unique_ptr<TVobjIndexKeyData>>& Into,
                                     int32_t Count) {
    const size_t n = std::min(SpareEntries.size(), static_cast<size_t>(std::max(Count, 0)));
    Into.reserve(Into.size() + n);
    std::move(SpareEntries.end() - static_cast<std::ptrdiff_t>(n), SpareEntries.end(),
              std::back_inserter(Into));
    SpareEntries.resize(SpareEntries.size() - n);
}

void TVobjIndexTag::ResetNodes(TResetMode Mode) {
    const TSharedIndexAccess access(*IndexFile);
    ReleaseNodes();
    StandsOnFollowingKey = false;
    if (RootPosition > 0) {
        RootNode = std::make_unique<TVobjIndexKey>(this, RootPosition, nullptr);
        if (!RootNode->IsLoaded()) {
            RootNode.reset();
        } else if (!RootNode->IsLeaf() && RootNode->Count() == 0) {
            // A root branch whose children were all removed holds no key: it is an
            // empty root leaf, and is written as one when a key goes into it.
            RootNode->NodeKind = TNodeKind::Leaf;
        }
    }
    if (Mode == TResetMode::NoPositioning || !RootNode) return;
    const TIndexedTable* table = IndexFile->Table.get();
    const int32_t current = table != nullptr ? table->CurrentRecord() : 0;
    if (Mode == TResetMode::CurrentRecord && KeyExpression && !KeyExpression->empty() &&
        current >= 1 && current <= table->RecordCount() && RootNode->Count() > 0) {
        TVobjIndexKeyData key(256);
        if (BuildKey(key, current)) {
            if (RootNode->Search(current, key, -1) == 0) {
                RootNode->GetCurrent(CurrentKey);
                Move(MoveSame);
                if (CurrentKey.Reference == 0) Move(MoveTop);
            } else {
                Move(MoveTop);
            }
            return;
        }
    }
    Move(MoveTop);
}

bool TVobjIndexTag::PathChanged() const {
    for (const TVobjIndexKey* node = RootNode.get(); node != nullptr; node = node->Child.get())
        if (node->Changed) return true;
    return false;
}

void TVobjIndexTag::GrowRoot(TVobjIndexKey& Node) {
    auto root = std::make_unique<TVobjIndexKey>(this, 0, nullptr);
    root->NodePosition = IndexFile->AllocateNode();
    root->NodeKind = TNodeKind::GrownRoot;
    auto entry = Node.Count() > 0 ? std::make_unique<TVobjIndexKeyData>(*Node.At(Node.Count() - 1))
                                  : std::make_unique<TVobjIndexKeyData>();
    entry->Reference = Node.NodePosition;
    root->Entries.push_back(std::move(entry));
    root->Changed = true;
    Node.Parent = root.get();
    Node.OwnedParent = std::move(root);
    Node.OwnsParent = true;
    // The new root stays with the node that split until that node has written it;
    // the tag's path is being released at that moment.
    RootPosition = Node.Parent->NodePosition;
    HeaderChanged = true;
}

// ---------------------------------------------------------------------------
// Navigation
// ---------------------------------------------------------------------------

void TVobjIndexTag::PostCheck() {
    if (RangeEmpty) {
        AtBof = true;
        AtEof = true;
        return;
    }
    if ((RangeLow.IsEmpty() && RangeHigh.IsEmpty()) || AtBof || AtEof) return;
    int32_t r = 0;
    if (!RangeHigh.IsEmpty()) {
        r = CompareKeys(RangeHigh, CurrentKey, 0);
        AtEof = r == -1;
    }
    if (r >= 0 && !RangeLow.IsEmpty()) AtBof = CompareKeys(RangeLow, CurrentKey, 0) == 1;
}

bool TVobjIndexTag::MovesInsideLeaf(int32_t Code) const {
    const TVobjIndexKey* node = RootNode.get();
    // Every level above the leaf must stand on the entry of the child it holds, or
    // the move would load another child.
    while (node != nullptr && !node->IsLeaf()) {
        const TVobjIndexKey* child = node->Child.get();
        if (child == nullptr || child->WasSplit || node->CurrentEntry < 0 ||
            node->CurrentEntry >= node->Count() ||
            node->At(node->CurrentEntry)->Reference != child->NodePosition)
            return false;
        node = child;
    }
    if (node == nullptr) return false;
    const int32_t entry = node->CurrentEntry;
    switch (Code) {
    case MoveNext:
        return StandsOnFollowingKey ? entry >= 0 && entry < node->Count()
                                    : std::max(entry, -1) + 1 < node->Count();
    case MovePrior:
        return std::min(entry, node->Count()) - 1 >= 0;
    case MoveSame:
        return entry >= 0 && entry < node->Count();
    default:
        return false;
    }
}

int32_t TVobjIndexTag::Move(int32_t Code) {
    CurrentKey.Reference = 0;
    if (!RootNode) return 0;
    if (RangeEmpty) {
        AtBof = true;
        AtEof = true;
        return 0;
    }
    Code = StoredOrderCode(Code, Descending);
    // On a shared file a move reads nodes under the index lock, and first catches up
    // with another process's changes; one that the cached leaf answers, while the file
    // is unchanged, reads nothing.
    std::optional<TSharedIndexAccess> access;
    if (IndexFile->NeedsSharedAccess() &&
        (!MovesInsideLeaf(Code) || IndexFile->ChangedExternally()))
        access.emplace(*IndexFile);
    if (!RootNode) return 0;
    const bool onFollowingKey = StandsOnFollowingKey;
    StandsOnFollowingKey = false;
    AtBof = false;
    AtEof = false;
    switch (Code) {
    case MoveSame:
        AtEof = AtBof = !RootNode->Reread();
        PostCheck();
        break;
    case MoveBottom:
        ResetNodes(TResetMode::NoPositioning);
        if (!RootNode) {
            AtEof = true;
        } else if (RangeHigh.IsEmpty() || Updating) {
            AtEof = !RootNode->GoLast();
        } else {
            switch (RootNode->Search(AfterEqualKeys, RangeHigh, 1)) {
            case -1:
                AtBof = !RootNode->GoPrior();
                break;
            case 0:
                RootNode->GetCurrent(CurrentKey);
                break;
            default:
                AtEof = !RootNode->GoLast();
                break;
            }
        }
        PostCheck();
        if (AtBof) AtEof = true;
        AtBof = AtEof;
        break;
    case MoveTop:
        ResetNodes(TResetMode::NoPositioning);
        if (!RootNode) {
            AtBof = true;
        } else if (RangeLow.IsEmpty() || Updating) {
            AtBof = !RootNode->GoFirst();
        } else {
            AtEof = RootNode->Search(-1, RangeLow, 0) == 1;
            if (!AtEof) RootNode->GetCurrent(CurrentKey);
        }
        PostCheck();
        if (AtEof) AtBof = true;
        AtEof = AtBof;
        break;
    case MovePrior:
        AtBof = !RootNode->GoPrior();
        PostCheck();
        break;
    case MoveNext:
        // After a refresh that lost the current key the path already stands on the
        // key that followed it.
        AtEof = onFollowingKey ? !RootNode->Reread() : !RootNode->GoNext();
        PostCheck();
        break;
    default:
        return 0;
    }
    if (AtEof || AtBof) {
        CurrentKey.Reference = 0;
        if (Descending) std::swap(AtBof, AtEof);
    }
    return CurrentKey.Reference;
}

int32_t TVobjIndexTag::RangeCheck() {
    if (RangeEmpty) return 1;
    if (RangeLow.IsEmpty() && RangeHigh.IsEmpty()) return 0;
    if (AtEof) return 1;
    if (AtBof) return -1;
    int32_t r = RangeHigh.IsEmpty() ? 0 : CompareKeys(RangeHigh, CurrentKey, 0);
    if (HighInclusive && r == 0) r = 1;
    if (r <= 0) return r;
    // An absent low bound lies below every key.
    int32_t s = RangeLow.IsEmpty() ? -1 : CompareKeys(RangeLow, CurrentKey, 0);
    if (LowInclusive && s == 0) s = -1;
    return s + 1;
}

int32_t TVobjIndexTag::SetRange(const TtvVariant* Low, bool LowIncl, const TtvVariant* High,
                                bool HighIncl) {
    const TSharedIndexAccess access(*IndexFile);
    RangeLow.Clear();
    RangeHigh.Clear();
    RangeEmpty = false;
    LowInclusive = LowIncl;
    HighInclusive = HighIncl;
    if (Low != nullptr && !Low->IsEmpty()) {
        RangeLow.Assign(Low);
        ConvertKey(RangeLow);
    }
    if (High != nullptr && !High->IsEmpty()) {
        RangeHigh.Assign(High);
        ConvertKey(RangeHigh);
    }
    // A tag without a path yet gets one, so the move below has a tree to move in.
    if (!RootNode) ResetNodes(TResetMode::NoPositioning);
    return Move(MoveTop);
}

int32_t TVobjIndexTag::Seek(const TVobjIndexKeyData& Key) {
    const TSharedIndexAccess access(*IndexFile);
    if (IndexFile->Table != nullptr) IndexFile->ExactMatch = IndexFile->Table->ExactMatch();
    CurrentKey.Reference = 0;
    // A cached path without changes is searched where it stands: it holds what the
    // file holds (another process's changes were caught up with above), so the levels
    // this seek shares with the last one are not read again. A seek that is part of a
    // change starts from a fresh path.
    if (Updating || !RootNode || RootNode->NodePosition != RootPosition || PathChanged())
        ResetNodes(TResetMode::NoPositioning);
    StandsOnFollowingKey = false;
    if (!RootNode) return 0;
    TVobjIndexKeyData key(Key);
    ConvertKey(key);
    AtBof = false;
    AtEof = false;
    const int32_t prefix = IndexFile->ExactMatch || Updating ? -1 : 0;
    const int32_t found = RootNode->Search(key.Reference, key, prefix);
    // Past the last key the current key is none (GetCurrent clears it).
    RootNode->GetCurrent(CurrentKey);
    switch (found) {
    case -1:
        if (RangeCheck() == -1) AtEof = true;
        return 0;
    case 0:
        if (Updating || RangeCheck() == 0) return CurrentKey.Reference;
        AtEof = true;
        return 0;
    default:
        AtEof = true;
        return 0;
    }
}

int32_t TVobjIndexTag::KeyLookup(const TVobjIndexKeyData& Key) {
    // The lock first: catching up with another process forgets the cached path,
    // which must not happen while it is set aside.
    const TSharedIndexAccess access(*IndexFile);
    IndexFile->ExactMatch = true;
    const TVobjIndexKeyData keptKey(CurrentKey);
    const bool keptBof = AtBof;
    const bool keptEof = AtEof;
    int32_t found = 0;
    if (PathChanged()) {
        // Unwritten changes: write them so that the lookup sees them, then stand on
        // the same key again.
        ReleaseNodes();
        found = Seek(Key);
        ResetNodes(TResetMode::NoPositioning);
        if (RootNode && keptKey.Reference != 0) RootNode->Search(keptKey.Reference, keptKey, -1);
    } else {
        std::unique_ptr<TVobjIndexKey> kept = std::move(RootNode);
        try {
            found = Seek(Key);
            ReleaseNodes();
        } catch (...) {
            RootNode.reset();
            RootNode = std::move(kept);
            CurrentKey.AssignKey(keptKey);
            throw;
        }
        RootNode = std::move(kept);
    }
    CurrentKey.AssignKey(keptKey);
    AtBof = keptBof;
    AtEof = keptEof;
    return found;
}

int32_t TVobjIndexTag::SyncToRecord(int32_t Record) {
    if (CurrentKey.Reference != Record) ResetNodes(TResetMode::CurrentRecord);
    return CurrentKey.Reference;
}

// ---------------------------------------------------------------------------
// Maintenance
// ---------------------------------------------------------------------------

bool TVobjIndexTag::GoPhysicalLast() {
    // A cached path without changes holds what the file holds: it is walked to its
    // right edge where it stands instead of being read again.
    if (!RootNode || RootNode->NodePosition != RootPosition || PathChanged())
        ResetNodes(TResetMode::NoPositioning);
    return RootNode && RootNode->GoLast();
}

bool TVobjIndexTag::AddKey(const TVobjIndexKeyData& Key) {
    const TSharedIndexAccess access(*IndexFile);
    if (!Updating) ResetNodes(TResetMode::FirstKey);
    if (!RootNode) return false;
    TVobjIndexKeyData key(Key);
    ConvertKey(key);
    AtBof = false;
    AtEof = false;
    const bool ordered = IndexFile->RecordOrdered;
    int32_t order = ordered ? key.Reference : (ReverseCompare ? 0 : AfterEqualKeys);
    if (Unique) {
        const int32_t equal = RootNode->Search(-1, key, -1);
        order = key.Reference;
        if (equal == 0) return false;
    }
    const int32_t found = RootNode->Search(order, key, -1);
    if (found == 0 && ordered && order != AfterEqualKeys) {
        // The (key, record) pair is already there: a second copy would list the
        // record twice.
        RootNode->GetCurrent(CurrentKey);
        return true;
    }
    if (found <= 0) {
        if (!RootNode->Deepest()->IsLeaf()) return false;
        RootNode->InsertEntry(key, false);
        if (!Updating) ResetNodes(TResetMode::FirstKey);
        if (!RootNode) return true;
        RootNode->Search(order, key, -1);
        if (order == AfterEqualKeys) RootNode->GoPrior();
        const uint8_t flags = RootNode->GetCurrent(CurrentKey);
        AtBof = (flags & KeyAtFirst) != 0;
        AtEof = (flags & KeyAtLast) != 0;
        if (Descending) std::swap(AtBof, AtEof);
    } else {
        GoPhysicalLast();
        if (!RootNode || !RootNode->Deepest()->IsLeaf()) return false;
        RootNode->InsertEntry(key, true);
        // Inside an update the path in memory ends with the new key; it is written
        // when the next change starts from a fresh path, not read back now.
        if (Updating)
            RootNode->GoLast();
        else
            GoPhysicalLast(); // writes the path and reads it again
        if (Descending)
            AtBof = true;
        else
            AtEof = true;
    }
    return true;
}

bool TVobjIndexTag::UpdateKey(int32_t Record, bool Appended) {
    const TSharedIndexAccess access(*IndexFile);
    struct UpdatingScope {
        TVobjIndexTag& tag;
        ~UpdatingScope() { tag.Updating = false; }
    } scope{*this};
    Updating = true;
    KeyUpdated = false;

    const bool withFor = HasFor && ForExpression && !ForExpression->empty();
    bool newPasses = withFor ? EvaluateFor() : true;
    TVobjIndexKeyData key(256);
    bool flag = false;
    // A tag without a key expression has no key to maintain.
    if (!EvaluateKey(key, flag)) return false;
    key.RecordNumber = Record;
    key.Reference = Record;
    // A tag nobody stands on has its changes written when the update ends; its path,
    // written, stays for the next update to search (PathOnlyForUpdates).
    const bool hadPath = RootNode != nullptr && !PathOnlyForUpdates;
    const auto finish = [&] {
        if (hadPath) return;
        StorePath();
        PathOnlyForUpdates = RootNode != nullptr;
    };

    if (Appended) {
        if (newPasses) {
            // The path of the last append, written, is where this key most likely
            // goes: kept instead of read again, unless a split changed the tree.
            if (!RootNode || RootNode->NodePosition != RootPosition || !StorePath())
                ResetNodes(TResetMode::NoPositioning);
            AddKey(key);
            KeyUpdated = true;
            finish();
        }
        return KeyUpdated;
    }

    TVobjIndexKeyData old(key);
    bool oldFound = false;
    {
        EvaluateKeyOn(IndexFile->Table->PreviousImage(), Record, old);
        old.RecordNumber = Record;
        old.Reference = Record;
        oldFound = Seek(old) != 0;
    }
    if (CompareKeys(key, old, -1) != 0 || (withFor && !newPasses)) {
        if (oldFound && RootNode) RootNode->DeleteEntry();
    } else {
        newPasses = !oldFound;
    }
    if (newPasses) AddKey(key);
    KeyUpdated = true;
    finish();
    return KeyUpdated;
}

} // namespace tarnis
