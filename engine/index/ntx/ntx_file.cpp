// The NTX file: keys, the header, opening, emptying and rebuilding. Pages are read
// and written in ntx_tag.cpp, built in ntx_builder.cpp.
#include "engine/index/ntx/ntx_file.h"

#include "engine/base/byte_order.h"
#include "engine/base/dates.h"
#include "engine/base/disk_files.h"
#include "engine/base/errors.h"
#include "platform/file_names.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>

namespace tarnis {

namespace {

// The fixed-point digits of a numeric key (see ntx_file.h).
std::string NumberKey(double Value, int32_t Length, int32_t Decimals) {
    const bool negative = Value < 0;
    char text[400];
    std::snprintf(text, sizeof text, "%*.*f", Length, Decimals, std::fabs(Value));
    std::string key(text);
    for (char& c : key) {
        if (c == ' ') c = '0';
        if (negative && c >= '0' && c <= '9') c = static_cast<char>(92 - c);
    }
    return key;
}

} // namespace

// ---------------------------------------------------------------------------
// TVobjNTXTag: construction, keys, header
// ---------------------------------------------------------------------------

TVobjNTXTag::TVobjNTXTag(TVobjNTXFile* File, std::string Name, int32_t Header)
    : TVobjIndexTag(File, std::move(Name), Header) {
    IndexKind = "NTX";
    if (Header == -1) {
        HeaderPosition = File->AllocateNode();
        HeaderChanged = true;
    } else if (!ReadHeader()) {
        File->HeaderDamaged = true;
    }
}

TVobjNTXTag::~TVobjNTXTag() {
    try {
        ReleaseNodes();
    } catch (...) {
        // A destructor cannot report; callers that need to see write errors release
        // the path themselves first.
    }
}

void TVobjNTXTag::StoredForm(TVobjIndexKeyData& Key) const {
    switch (KeyType) {
    case 'N':
        Key.SetString(NumberKey(Key.AsNumber(), KeyLength, KeyDecimals));
        return;
    case 'D': {
        const int32_t day = Key.AsDate();
        Key.SetString(day <= 0 ? std::string(BlankDateKey) : EngineDates.FormatStored(day));
        return;
    }
    default: {
        const std::string text = Key.AsString();
        size_t end = text.size();
        while (end > 0 && static_cast<uint8_t>(text[end - 1]) <= 32)
            --end;
        Key.SetString(std::string_view(text).substr(0, end));
        return;
    }
    }
}

void TVobjNTXTag::ConvertKey(TVobjIndexKeyData& Key) {
    StoredForm(Key);
    if (KeyLength > 0 && Key.Size > KeyLength) {
        Key.Size = KeyLength;
        Key.TrimRight();
    }
}

void TVobjNTXTag::CompileKeyExpression() {
    TVobjIndexTag::CompileKeyExpression();
    // STR() without a width takes the width of its numeric field, as the programs
    // that write NTX files do; the link is the table's, so this holds for the table.
    if (KeyHandler && KeyHandler->Link) KeyHandler->Link->DefaultNumberWidth = -1;
}

bool TVobjNTXTag::DefineTag(const std::string& Name, const std::string& KeyExpr,
                            const std::string& ForExpr, bool IsAscending, bool IsUnique) {
    if (KeyExpr.size() >= NtxKeyExpressionRoom)
        throw ETarnisError("Key expression longer than " +
                           std::to_string(NtxKeyExpressionRoom - 1) + " characters: " + KeyExpr);
    if (ForExpr.size() >= NtxForExpressionRoom)
        throw ETarnisError("FOR expression longer than " +
                           std::to_string(NtxForExpressionRoom - 1) + " characters: " + ForExpr);
    TVobjIndexTag::DefineTag(Name, KeyExpr, ForExpr, IsAscending, IsUnique);
    ReverseCompare = !Ascending;
    TVobjIndexKeyData value(256);
    bool flag = false;
    if (!EvaluateKey(value, flag)) return false;
    int32_t length = 0;
    KeyDecimals = 0;
    switch (value.Kind) {
    case vkText:
    case vkLogical:
        KeyType = 'C';
        length = value.Size;
        break;
    case vkNumber:
        KeyType = 'N';
        length = KeyHandler->MaxLength;
        KeyDecimals = KeyHandler->MaxDecimals;
        break;
    case vkDate:
        KeyType = 'D';
        length = 8;
        break;
    default:
        return false;
    }
    // No page holds an empty key; a key the sorter refuses is refused before anything
    // is written.
    if (length <= 0) return false;
    if (length + 1 > TtvSort::MaxSortKeyLength)
        throw ETarnisError("Sort key length greater than 240 bytes");
    KeyLength = static_cast<int16_t>(length);
    const TNTXCapacity capacity = NTXCapacity(KeyLength);
    EntrySize = capacity.EntrySize;
    MaxBranchKeys = capacity.MaxKeys;
    HalfBranchKeys = capacity.HalfKeys;
    const uint8_t zero[NtxPageSize] = {};
    IndexFile->WriteBlock(HeaderPosition, zero, NtxPageSize);
    BuildTag();
    return true;
}

int32_t TVobjNTXTag::ReadRootPosition() {
    uint8_t header[NtxPageSize];
    if (!IndexFile->ReadBlock(HeaderPosition, header, NtxPageSize)) return 0;
    return static_cast<int32_t>(GetLE32(header + 4));
}

bool TVobjNTXTag::ReadHeader() {
    uint8_t page[NtxPageSize];
    if (!IndexFile->ReadBlock(HeaderPosition, page, NtxPageSize)) return false;
    const TNTXHeader header = NTXDecodeHeader(page);
    const int64_t size = IndexFile->DiskFile ? IndexFile->DiskFile->FileSize() : 0;
    if (!NTXHeaderProblem(header, size).empty()) return false;
    auto& file = static_cast<TVobjNTXFile&>(*IndexFile);
    RootPosition = header.Root;
    file.UpdateCount = static_cast<int16_t>(header.UpdateCount);
    KeyLength = static_cast<int16_t>(header.KeyLength);
    EntrySize = header.EntrySize;
    MaxBranchKeys = header.MaxKeys;
    HalfBranchKeys = header.HalfKeys;
    KeyDecimals = header.KeyDecimals;
    Unique = header.Unique;
    Ascending = !header.Descending;
    ReverseCompare = header.Descending;
    HasFor = header.HasFor;
    KeyExpression = header.KeyExpression;
    ForExpression.reset();
    if (HasFor) ForExpression = header.ForExpression;
    CompileStoredExpressions();
    HeaderChanged = false;
    return true;
}

bool TVobjNTXTag::WriteHeader() {
    if (!HeaderChanged) return true;
    TNTXHeader header;
    header.UpdateCount = static_cast<uint16_t>(static_cast<TVobjNTXFile&>(*IndexFile).UpdateCount);
    header.Root = RootPosition;
    header.EntrySize = EntrySize;
    header.KeyLength = static_cast<uint16_t>(KeyLength);
    header.KeyDecimals = static_cast<uint16_t>(KeyDecimals);
    header.MaxKeys = MaxBranchKeys;
    header.HalfKeys = HalfBranchKeys;
    header.KeyExpression = KeyExpression.value_or("");
    header.Unique = Unique;
    header.Descending = !Ascending;
    header.HasFor = HasFor;
    if (HasFor) header.ForExpression = ForExpression.value_or("");
    uint8_t page[NtxPageSize];
    NTXEncodeHeader(header, page);
    IndexFile->WriteBlock(HeaderPosition, page, NtxPageSize);
    HeaderChanged = false;
    return true;
}

void TVobjNTXTag::DiscardPath() {
    for (TVobjIndexKey* node = RootNode.get(); node != nullptr; node = node->Child.get())
        node->Changed = false;
    RootNode.reset();
}

void TVobjNTXTag::WriteEmptyRoot() {
    RootPosition = IndexFile->AllocateNode();
    WriteEmptyLeaf(RootPosition);
}

void TVobjNTXTag::WriteEmptyLeaf(int32_t Position) {
    // With its item offsets: a writer that places new items by the offsets of an
    // all-zero page would write them over the count.
    uint8_t page[NtxPageSize];
    TNTXPageBuilder(page, KeyLength, MaxBranchKeys).Start();
    IndexFile->WriteBlock(Position, page, NtxPageSize);
}

// ---------------------------------------------------------------------------
// TVobjNTXFile
// ---------------------------------------------------------------------------

TVobjNTXFile::TVobjNTXFile(TVO_dBaseFld* ForTable, const std::string& FileName, bool ReadWrite,
                           bool Shared, bool Create, bool Overwrite)
    : TVobjIndexFile(ForTable) {
    DiskFile = OpenIndexFile(Table.get(), FileName, ".NTX", ReadWrite, Shared, Create, Overwrite);
    if (!DiskFile) return;
    if (Create && (Overwrite || !DiskFile->Existed)) {
        NextFree = 0;
        UpdateCount = 1;
        Valid = true;
        return;
    }
    auto tag = std::make_unique<TVobjNTXTag>(this, BareFileName(ShortName), 0);
    if (HeaderDamaged) return;
    Tags.push_back(std::move(tag));
    NextFree = DiskFile->FileSize();
    Valid = true;
}

TVobjNTXFile::~TVobjNTXFile() {
    Tags.clear();
}

TVobjNTXTag* TVobjNTXFile::Tag() const {
    return Tags.empty() ? nullptr : static_cast<TVobjNTXTag*>(Tags.front().get());
}

bool TVobjNTXFile::CreateTag(const std::string& /*Name*/, const std::string& KeyExpr,
                             const std::string& ForExpr, bool IsAscending, bool IsUnique) {
    if (!DiskFile) return false;
    // The file holds one tag: a new one replaces it, from the header on.
    if (TVobjNTXTag* old = Tag()) old->DiscardPath();
    Tags.clear();
    NextFree = 0;
    // The one tag is known by the file's name, as when the file is opened again.
    const std::string name = BareFileName(ShortName);
    Tags.push_back(std::make_unique<TVobjNTXTag>(this, name, -1));
    return Tag()->DefineTag(name, KeyExpr, ForExpr, IsAscending, IsUnique);
}

int32_t TVobjNTXFile::AllocateNode() {
    if (NextFree == -1) FindFileEnd();
    const int32_t position = NextFree;
    NextFree += NtxPageSize;
    return position;
}

int32_t TVobjNTXFile::FindFileEnd() {
    const int32_t size = DiskFile ? DiskFile->FileSize() : 0;
    // A file cut short still gets its new pages on page boundaries.
    NextFree = size <= 0 ? 0 : (size + NtxPageSize - 1) / NtxPageSize * NtxPageSize;
    return NextFree;
}

void TVobjNTXFile::EmptyFile() {
    TVobjNTXTag* tag = Tag();
    if (tag == nullptr || !DiskFile) return;
    if (!DiskFile->LockWholeFile()) {
        ReportError(DiskFile->ErrorCode, sc::Truncate, DiskFile->FileName);
        return;
    }
    // The old tree goes: its cached pages are not written back.
    tag->DiscardPath();
    DiskFile->Truncate(2 * NtxPageSize);
    tag->HeaderChanged = true;
    tag->RootPosition = NtxPageSize;
    NextFree = 2 * NtxPageSize;
    UpdateCount = 1;
    tag->WriteHeader();
    tag->WriteEmptyLeaf(NtxPageSize);
    if (DiskFile->Shared) DiskFile->Unlock();
}

void TVobjNTXFile::RebuildAll() {
    TVobjNTXTag* tag = Tag();
    if (tag == nullptr || !DiskFile) return;
    if (tag->KeyLength + 1 > TtvSort::MaxSortKeyLength)
        throw ETarnisError("Sort key length greater than 240 bytes");
    EmptyFile();
    try {
        tag->DefineTag(tag->TagName, tag->KeyExpression.value_or(""),
                       tag->ForExpression.value_or(""), tag->Ascending, tag->Unique);
    } catch (const std::exception& e) {
        // The tag keeps its definition and the empty root at 1024, so that a rebuild
        // after the record is corrected restores it.
        tag->DiscardPath();
        tag->RootPosition = NtxPageSize;
        tag->HeaderChanged = true;
        tag->WriteHeader();
        throw ETagsNotBuilt("Index " + DiskFile->FileName + " tag " + tag->TagName +
                            " not built at record " + std::to_string(tag->BuildRecord) + ": " +
                            e.what() +
                            " (the tag is kept empty; reindex once the record is "
                            "corrected)");
    }
}

bool TVobjNTXFile::UpdateRecordKeys(int32_t Record, bool Appended) {
    TVobjNTXTag* tag = Tag();
    if (tag == nullptr) return false;
    // Caught up with other processes before the counter counts this update.
    const TSharedIndexAccess access(*this);
    UpdateCount = UpdateCount >= 32767 ? 1 : static_cast<int16_t>(UpdateCount + 1);
    // The header with the new counter goes first, before any key changes.
    tag->HeaderChanged = true;
    tag->WriteHeader();
    return TVobjIndexFile::UpdateRecordKeys(Record, Appended);
}

bool TVobjNTXFile::ChangedExternally() {
    if (!DiskFile || !DiskFile->Shared) return false;
    uint8_t header[NtxPageSize];
    if (!ReadBlock(0, header, NtxPageSize)) return false;
    return static_cast<int16_t>(GetLE16(header + 2)) != UpdateCount;
}

} // namespace tarnis
