// The NDX file: opening, the header, the stored key forms, emptying and rebuilding.
// Blocks are read and written in ndx_tag.cpp, built in ndx_builder.cpp.
#include "engine/index/ndx/ndx_file.h"

#include "engine/base/byte_order.h"
#include "engine/base/dates.h"
#include "engine/base/disk_files.h"
#include "engine/base/errors.h"

#include <exception>

namespace tarnis {

namespace {

// The last day of the calendar (31 December 9999): a date key above it is no day.
constexpr double LastCalendarDay = 5373484.0;

// Characters of code 32 or below end no stored 'C' key.
void TrimKeyText(TVobjIndexKeyData& Key) {
    while (Key.Size > 0 && Key.Data[Key.Size - 1] <= ' ')
        --Key.Size;
}

// Holds the whole-file lock taken by its constructor until it goes (an unshared file
// counts no lock); Taken is false when the lock could not be had.
class TWholeFileLock {
public:
    explicit TWholeFileLock(TVO_DiskFile& File) : file_(File), taken_(File.LockWholeFile()) {}
    ~TWholeFileLock() {
        if (taken_ && file_.Shared) file_.Unlock();
    }
    TWholeFileLock(const TWholeFileLock&) = delete;
    TWholeFileLock& operator=(const TWholeFileLock&) = delete;
    bool Taken() const { return taken_; }

private:
    TVO_DiskFile& file_;
    bool taken_;
};

} // namespace

// ---------------------------------------------------------------------------
// TVobjNDXTag: construction, keys, header
// ---------------------------------------------------------------------------

TVobjNDXTag::TVobjNDXTag(TVobjNDXFile* File, std::string Name, int32_t Header)
    : TVobjIndexTag(File, std::move(Name), Header) {
    IndexKind = "NDX";
    if (Header == -1) {
        HeaderPosition = File->AllocateNode();
        HeaderChanged = true;
    } else if (!ReadHeader()) {
        File->HeaderDamaged = true;
    }
}

TVobjNDXTag::~TVobjNDXTag() {
    try {
        ReleaseNodes();
    } catch (...) {
        // A destructor cannot report; callers that need to see write errors release
        // the path themselves first.
    }
}

TNDXKeyFormat TVobjNDXTag::KeyFormat() const {
    return {.KeyLength = KeyLength, .EntrySize = EntrySize, .Text = KeyType == 'C'};
}

void TVobjNDXTag::ConvertKey(TVobjIndexKeyData& Key) {
    if (KeyType == 'C') {
        if (DateAsText && Key.Kind == vkDate) {
            const int32_t day = Key.AsDate();
            Key.SetString(day > 0 ? EngineDates.FormatStored(day) : std::string());
        } else if (Key.Kind != vkText) {
            Key.SetString(Key.AsString());
        }
        if (KeyLength > 0 && Key.Size > KeyLength) Key.Size = KeyLength;
        TrimKeyText(Key);
        return;
    }
    // A key already in its stored form (a number) stays as it is.
    if (KeyType == 'D' && Key.Kind != vkNumber) {
        const int32_t day = Key.AsDate();
        Key.SetNumber(day > 0 ? static_cast<double>(day) : BlankDateKey);
        return;
    }
    Key.SetNumber(Key.AsNumber());
}

bool TVobjNDXTag::DefineTag(const std::string& Name, const std::string& KeyExpr,
                            const std::string& ForExpr, bool IsAscending, bool IsUnique) {
    if (!ForExpr.empty())
        throw ETarnisError("An NDX index has no FOR condition: " + IndexFile->ShortName);
    if (KeyExpr.size() > NdxMaxExpressionLength)
        throw ETarnisError("Key expression longer than " + std::to_string(NdxMaxExpressionLength) +
                           " characters: " + IndexFile->ShortName);
    TVobjIndexTag::DefineTag(Name, KeyExpr, ForExpr, IsAscending, IsUnique);
    // The format keeps every tag ascending.
    Ascending = true;
    TVobjIndexKeyData value(256);
    bool flag = false;
    if (!EvaluateKey(value, flag)) return false;
    switch (value.Kind) {
    case vkText:
    case vkLogical:
        KeyType = 'C';
        KeyLength = static_cast<int16_t>(std::min(value.Size, TtvSort::MaxSortKeyLength + 1));
        break;
    case vkNumber:
        KeyType = 'N';
        KeyLength = 12;
        break;
    case vkDate:
        KeyType = 'D';
        KeyLength = 8;
        break;
    default:
        return false;
    }
    // An empty text gives no key length.
    if (KeyLength <= 0) return false;
    if (KeyLength + 1 > TtvSort::MaxSortKeyLength)
        throw ETarnisError("Sort key length greater than 240 bytes");
    DateAsText = false;
    BlankDateKey = 1e100;
    EntrySize = static_cast<uint16_t>(NDXEntrySize(KeyLength));
    MaxBranchKeys = static_cast<uint16_t>(NDXMaxBranchKeys(EntrySize));
    const uint8_t zero[NdxBlockSize] = {};
    IndexFile->WriteBlock(HeaderPosition * NdxBlockSize, zero, NdxBlockSize);
    RootPosition = 0;
    if (IndexFile->Table == nullptr || IndexFile->Table->RecordCount() < 1) {
        WriteEmptyRoot();
        HeaderChanged = true;
        WriteHeader();
    } else {
        BuildTag();
    }
    return true;
}

bool TVobjNDXTag::AddKey(const TVobjIndexKeyData& Key) {
    TVobjIndexKeyData key(Key);
    key.RecordNumber = 0;
    return TVobjIndexTag::AddKey(key);
}

int32_t TVobjNDXTag::ReadRootPosition() {
    uint8_t block[NdxBlockSize];
    if (!IndexFile->ReadBlock(HeaderPosition * NdxBlockSize, block, NdxBlockSize)) return 0;
    return static_cast<int32_t>(GetLE32(block));
}

bool TVobjNDXTag::ReadHeader() {
    uint8_t block[NdxBlockSize];
    TNDXHeader header;
    if (!IndexFile->ReadBlock(HeaderPosition * NdxBlockSize, block, NdxBlockSize) ||
        !NDXDecodeHeader(block, header))
        return false;
    if (header.Root == 0) return false;
    if (IndexFile->DiskFile &&
        int64_t{header.Root} * NdxBlockSize + NdxBlockSize > IndexFile->DiskFile->FileSize())
        return false;
    RootPosition = static_cast<int32_t>(header.Root);
    KeyLength = static_cast<int16_t>(header.KeyLength);
    MaxBranchKeys = header.MaxBranchKeys;
    EntrySize = header.EntrySize;
    Unique = header.Unique;
    Ascending = true;
    HasFor = false;
    ForExpression.reset();
    KeyExpression = header.KeyExpression;

    TVobjIndexKeyData value(256);
    const bool evaluated = CompileReadExpressions(value);
    // The key form is the header's; the expression tells numbers from dates. A number
    // expression always means doubles (no writer stores numbers as text).
    DateAsText = false;
    KeyType = header.NumberKeys ? 'N' : 'C';
    if (evaluated && value.Kind == vkNumber) KeyType = 'N';
    if (evaluated && value.Kind == vkDate) {
        if (header.NumberKeys)
            KeyType = 'D';
        else
            DateAsText = true;
    }
    if (KeyType != 'C' && KeyLength != 8) return false;
    BlankDateKey = 1e100;
    if (KeyType == 'D') LearnBlankDate();
    HeaderChanged = false;
    return true;
}

void TVobjNDXTag::LearnBlankDate() {
    // Down the last child of every level to the highest key.
    const TNDXKeyFormat format = KeyFormat();
    int32_t block = RootPosition;
    uint8_t image[NdxBlockSize];
    for (int32_t depth = 0; depth < MaxTreeDepth && block > 0 && block <= NdxMaxBlock; ++depth) {
        TNDXNode node;
        if (!IndexFile->ReadBlock(block * NdxBlockSize, image, NdxBlockSize) ||
            !NDXDecodeBlock(image, format, node) || node.Entries.empty())
            return;
        const TVobjIndexKeyData& last = *node.Entries.back();
        if (node.Leaf) {
            const double highest = last.AsNumber();
            if (highest > LastCalendarDay) BlankDateKey = highest;
            return;
        }
        block = last.Reference;
    }
}

bool TVobjNDXTag::WriteHeader() {
    if (!HeaderChanged) return true;
    HeaderChanged = false;
    if (IndexFile->NextFree < 0) IndexFile->FindFileEnd();
    TNDXHeader header;
    header.Root = static_cast<uint32_t>(RootPosition);
    header.NextFree = static_cast<uint32_t>(std::max(IndexFile->NextFree, RootPosition + 1));
    header.NumberKeys = KeyType != 'C';
    header.KeyLength = static_cast<uint16_t>(header.NumberKeys ? 8 : KeyLength);
    header.MaxBranchKeys = MaxBranchKeys;
    header.EntrySize = EntrySize;
    header.Unique = Unique;
    header.KeyExpression = KeyExpression.value_or("");
    uint8_t block[NdxBlockSize];
    NDXEncodeHeader(header, block);
    IndexFile->WriteBlock(HeaderPosition * NdxBlockSize, block, NdxBlockSize);
    return true;
}

void TVobjNDXTag::DiscardPath() {
    ForgetNodes();
}

void TVobjNDXTag::WriteEmptyRoot() {
    RootPosition = IndexFile->AllocateNode();
    const uint8_t zero[NdxBlockSize] = {};
    IndexFile->WriteBlock(RootPosition * NdxBlockSize, zero, NdxBlockSize);
}

// ---------------------------------------------------------------------------
// TVobjNDXFile
// ---------------------------------------------------------------------------

TVobjNDXFile::TVobjNDXFile(TVO_dBaseFld* ForTable, const std::string& FileName, bool ReadWrite,
                           bool Shared, bool Create, bool Overwrite)
    : TVobjIndexFile(ForTable) {
    DiskFile = OpenIndexFile(Table.get(), FileName, ".NDX", ReadWrite, Shared, Create, Overwrite);
    if (!DiskFile) return;
    if (Create) {
        NextFree = 0;
        Valid = true;
        return;
    }
    FindFileEnd();
    Tags.push_back(std::make_unique<TVobjNDXTag>(this, BareFileName(ShortName), 0));
    Valid = !HeaderDamaged;
}

TVobjNDXFile::~TVobjNDXFile() {
    Tags.clear();
}

TVobjNDXTag* TVobjNDXFile::Tag() const {
    return Tags.empty() ? nullptr : static_cast<TVobjNDXTag*>(Tags.front().get());
}

bool TVobjNDXFile::CreateTag(const std::string& Name, const std::string& KeyExpr,
                             const std::string& ForExpr, bool IsAscending, bool IsUnique) {
    if (!DiskFile) return false;
    // One tag per file: a new one replaces the file's content.
    if (!Tags.empty()) {
        Tag()->DiscardPath();
        Tag()->HeaderChanged = false;
        Tags.clear();
    }
    if (DiskFile->FileSize() > 0) DiskFile->Truncate(0);
    NextFree = 0;
    Tags.push_back(std::make_unique<TVobjNDXTag>(this, Name, -1));
    bool defined = false;
    try {
        defined = Tag()->DefineTag(Name, KeyExpr, ForExpr, IsAscending, IsUnique);
    } catch (...) {
        // A refused or failed definition leaves no header that claims a tree.
        Tag()->DiscardPath();
        Tag()->HeaderChanged = false;
        Tags.clear();
        throw;
    }
    if (!defined) {
        Tag()->HeaderChanged = false;
        Tags.clear();
    }
    return defined;
}

int32_t TVobjNDXFile::AllocateNode() {
    if (NextFree == -1) FindFileEnd();
    return NextFree++;
}

int32_t TVobjNDXFile::FindFileEnd() {
    const int32_t size = DiskFile ? DiskFile->FileSize() : 0;
    // A file cut inside a block still gets its new blocks on block boundaries.
    NextFree = size <= 0 ? 0 : (size + NdxBlockSize - 1) / NdxBlockSize;
    return NextFree;
}

void TVobjNDXFile::EmptyFile() {
    TVobjNDXTag* tag = Tag();
    if (tag == nullptr || !DiskFile) return;
    const TWholeFileLock lock(*DiskFile);
    if (!lock.Taken()) {
        ReportError(DiskFile->ErrorCode, sc::Truncate, DiskFile->FileName);
        return;
    }
    tag->DiscardPath();
    DiskFile->Truncate(2 * NdxBlockSize);
    tag->HeaderChanged = true;
    tag->RootPosition = 1;
    NextFree = 2;
    tag->WriteHeader();
    const uint8_t zero[NdxBlockSize] = {};
    WriteBlock(NdxBlockSize, zero, NdxBlockSize);
}

void TVobjNDXFile::RebuildAll() {
    TVobjNDXTag* tag = Tag();
    if (tag == nullptr || !DiskFile) return;
    if (tag->KeyLength + 1 > TtvSort::MaxSortKeyLength)
        throw ETarnisError("Sort key length greater than 240 bytes");
    EmptyFile();
    const TWholeFileLock lock(*DiskFile);
    if (!lock.Taken()) {
        ReportError(DiskFile->ErrorCode, sc::Truncate, DiskFile->FileName);
        return;
    }
    // The build starts again at block 1, over the empty leaf.
    NextFree = 1;
    try {
        tag->BuildTag();
    } catch (const std::exception& e) {
        // The tag keeps its definition and an empty tree, so that a rebuild after the
        // record is corrected restores it.
        const std::string message = "Index " + DiskFile->FileName + " tag " + tag->TagName +
                                    " not built at record " + std::to_string(tag->BuildRecord) +
                                    ": " + e.what() +
                                    " (the tag is kept empty; reindex once the record is "
                                    "corrected)";
        EmptyFile();
        throw ETagsNotBuilt(message);
    }
}

bool TVobjNDXFile::ChangedExternally() {
    // The format keeps no change counter; a new root is what must not be missed.
    TVobjNDXTag* tag = Tag();
    if (!DiskFile || !DiskFile->Shared || tag == nullptr) return false;
    return tag->ReadRootPosition() != tag->RootPosition;
}

} // namespace tarnis
