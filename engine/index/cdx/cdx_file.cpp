// The compound index file: keys, headers, opening. Nodes are read and written in
// cdx_tag.cpp through the node codec (node_codec.h).
#include "engine/index/cdx/cdx_file.h"

#include "engine/base/byte_order.h"
#include "engine/base/disk_files.h"
#include "engine/base/errors.h"
#include "engine/table/dbf_file.h" // the record navigation codes
#include "platform/code_page.h"
#include "platform/file_names.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <exception>
#include <utility>

namespace tarnis {

namespace {

// ---------------------------------------------------------------------------
// The general collation: primary weight P, secondary weight S, expansions E.
// ---------------------------------------------------------------------------
// clang-format off
constexpr uint8_t Primary[256] = {
    0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x11, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10,
    0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10,
    0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F, 0x20,
    0x56, 0x57, 0x58, 0x59, 0x5A, 0x5B, 0x5C, 0x5D, 0x5E, 0x5F, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26,
    0x27, 0x60, 0x61, 0x62, 0x64, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x6B, 0x6C, 0x6D, 0x6F, 0x70, 0x72,
    0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x7A, 0x7B, 0x7C, 0x7D, 0x7E, 0x28, 0x29, 0x2A, 0x2B, 0x2C,
    0x2D, 0x60, 0x61, 0x62, 0x64, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x6B, 0x6C, 0x6D, 0x6F, 0x70, 0x72,
    0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x7A, 0x7B, 0x7C, 0x7D, 0x7E, 0x2E, 0x2F, 0x30, 0x31, 0x10,
    0x10, 0x10, 0x18, 0x32, 0x13, 0x33, 0x34, 0x35, 0x36, 0x37, 0x76, 0x18, 0x00, 0x10, 0x10, 0x10,
    0x10, 0x18, 0x18, 0x13, 0x13, 0x38, 0x1E, 0x1E, 0x39, 0x3A, 0x76, 0x18, 0x00, 0x10, 0x10, 0x7D,
    0x20, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x40, 0x41, 0x42, 0x43, 0x44, 0x13, 0x45, 0x1E, 0x46, 0x47,
    0x48, 0x49, 0x58, 0x59, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x57, 0x4F, 0x13, 0x50, 0x51, 0x52, 0x53,
    0x60, 0x60, 0x60, 0x60, 0x60, 0x60, 0x06, 0x62, 0x66, 0x66, 0x66, 0x66, 0x6A, 0x6A, 0x6A, 0x6A,
    0x65, 0x70, 0x72, 0x72, 0x72, 0x72, 0x72, 0x54, 0x81, 0x78, 0x78, 0x78, 0x78, 0x7D, 0x12, 0x0C,
    0x60, 0x60, 0x60, 0x60, 0x60, 0x60, 0x06, 0x62, 0x66, 0x66, 0x66, 0x66, 0x6A, 0x6A, 0x6A, 0x6A,
    0x65, 0x70, 0x72, 0x72, 0x72, 0x72, 0x72, 0x55, 0x81, 0x78, 0x78, 0x78, 0x78, 0x7D, 0x12, 0x7D,
};

// Indexed by the character byte: 0 adds nothing to the secondary part, 0x80 takes secondary
// weights from the Expansion entry of the character's primary weight, and any other value is added
// as value | 0xF0.
constexpr uint8_t Secondary[256] = {
    // 0x00 - 0x3F
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0x00, 0x20, 0x00, 0x20, 0x00, 0x20, 0x00, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00, 0x00, 0x20, 0x20,
    0x00, 0x00, 0x00, 0x20, 0x00, 0x20, 0x00, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x20, 0x00, 0x20, 0x00, 0x20, 0x00, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00, 0x00, 0x20, 0x20,
    0x00, 0x00, 0x00, 0x20, 0x00, 0x20, 0x00, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x28, 0x00, 0x80, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x28, 0x00, 0x80, 0x00, 0x00, 0x24,
    0x21, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x22, 0x21, 0x23, 0x25, 0x24, 0x26, 0x80, 0x27, 0x22, 0x21, 0x23, 0x24, 0x22, 0x21, 0x23, 0x24,
    0x00, 0x25, 0x22, 0x21, 0x23, 0x25, 0x24, 0x00, 0x00, 0x22, 0x21, 0x23, 0x24, 0x21, 0x80, 0x80,
    0x22, 0x21, 0x23, 0x25, 0x24, 0x26, 0x80, 0x27, 0x22, 0x21, 0x23, 0x24, 0x22, 0x21, 0x23, 0x24,
    0x00, 0x25, 0x22, 0x21, 0x23, 0x25, 0x24, 0x00, 0x00, 0x22, 0x21, 0x23, 0x24, 0x21, 0x80, 0x24,
};

// Read at offsets from a primary weight p: a nonzero p + 1 marks an expanding entry (for p 0x00,
// 0x06, 0x12 or 0x18), p + 2 and p + 4 are its two primary weights, and p + 3 and p + 5 are its
// secondary weights.
constexpr uint8_t Expansion[32] = {0x00, 0x02, 0x72, 0x20, 0x66, 0x20, 0x00, 0x02, 0x60, 0x20, 0x66,
                                   0x20, 0x00, 0x02, 0x76, 0x20, 0x76, 0x20, 0x00, 0x02, 0x77, 0x00,
                                   0x69, 0x00, 0,    0,    0,    0,    0,    0,    0,    0};
// clang-format on

// The form a general-collation key has after it was written into a node and read
// back (see the header): trailing secondary weights in their 0xF0 form, trailing
// blanks gone.
void NormaliseWeights(std::string& w) {
    auto* b = reinterpret_cast<uint8_t*>(w.data());
    const auto n = static_cast<int32_t>(w.size());
    // Two passes from the end: the first brings a trailing run of bytes 0xF0..0xFF down to their
    // low nibble, and the second lifts the trailing run of bytes below 0x10 (position 0 excepted)
    // to 0xF0 | nibble. Example: 60 F2 becomes 60 02, then 60 F2 again; 60 0C ends as 60 FC.
    for (int32_t i = n - 1; i >= 0 && b[i] >= 0xF0; --i)
        b[i] &= 0x0F;
    for (int32_t i = n - 1; i > 0 && b[i] < 0x10; --i)
        b[i] |= 0xF0;
    // Blanks go only after the weights have been normalised, so a trailing 0x20 byte is dropped as
    // it would be from a trimmed text key.
    while (!w.empty() && w.back() == ' ')
        w.pop_back();
}

// Only trailing blanks go; leading blanks stay, and the name is upper-cased with AnsiUpperCase.
std::string TrimmedName(std::string name) {
    while (!name.empty() && name.back() == ' ')
        name.pop_back();
    return AnsiUpperCase(name);
}

} // namespace

void CDXNumberKey(double Value, uint8_t Out[8]) {
    if (Value == 0) Value = 0; // -0 is 0
    uint64_t bits = std::bit_cast<uint64_t>(Value);
    // Positive values get the sign bit set, and negative values have every bit inverted, so the
    // bytes compare as the numbers do. Example: 1.0 (3FF0000000000000) gives BF F0 00..., -1.0
    // (BFF0000000000000) gives 40 0F FF..., and 0 gives 80 00...; 40 < 80 < BF.
    bits = (bits >> 63) != 0 ? ~bits : bits | (uint64_t{1} << 63);
    // Most significant byte first, so a byte-by-byte comparison sees the high bits first.
    for (int32_t i = 0; i < 8; ++i)
        Out[i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
}

std::string CDXGeneralWeights(std::string_view Text) {
    // The result is every primary weight in character order followed by every secondary weight, so
    // texts compare by primary weights before any secondary weight counts.
    std::string primary;
    std::string secondary;
    for (const char ch : Text) {
        const auto c = static_cast<uint8_t>(ch);
        const uint8_t p = Primary[c];
        // An expanding character puts two primary weights in place of one.
        const bool expands = (p == 0x00 || p == 0x06 || p == 0x12 || p == 0x18) && Expansion[p + 1];
        if (expands) {
            primary += static_cast<char>(Expansion[p + 2]);
            primary += static_cast<char>(Expansion[p + 4]);
        } else {
            primary += static_cast<char>(p);
        }
        const uint8_t s = Secondary[c];
        // 0x80 draws up to two secondary weights from the expansion entry; the check p + 5 < 32
        // keeps both reads inside Expansion.
        if (s == 0x80) {
            if (p + 5 < 32) {
                if (Expansion[p + 3]) secondary += static_cast<char>(Expansion[p + 3] | 0xF0);
                if (Expansion[p + 5]) secondary += static_cast<char>(Expansion[p + 5] | 0xF0);
            }
        } else if (s != 0) {
            secondary += static_cast<char>(s | 0xF0);
        }
    }
    // Trailing 0xF0 secondaries add nothing and are dropped. Example: weights (0x60, 0x21) then
    // (0x61, 0x20) build 60 61 F1 F0, which is returned as 60 61 F1.
    while (!secondary.empty() && static_cast<uint8_t>(secondary.back()) == 0xF0)
        secondary.pop_back();
    return primary + secondary;
}

// ---------------------------------------------------------------------------
// TVobjCDXTag: construction, keys, headers
// ---------------------------------------------------------------------------

TVobjCDXTag::TVobjCDXTag(TVobjCDXFile* File, std::string Name, int32_t Header)
    : TVobjIndexTag(File, TrimmedName(std::move(Name)), Header) {
    IndexKind = "CDX";
    // Header -1 makes a new tag: its header takes two consecutive blocks at the next free
    // position, and HeaderChanged lets WriteHeader fill them.
    if (Header == -1) {
        HeaderPosition = File->AllocateNode();
        File->AllocateNode();
        HeaderChanged = true;
    } else if (!ReadHeader()) {
        File->HeaderDamaged = true;
        return;
    }
    Options = CdxOptionTag;
}

TVobjCDXTag::~TVobjCDXTag() {
    try {
        ReleaseNodes();
    } catch (...) {
        // A destructor cannot report; callers that need to see write errors release
        // the path themselves first.
    }
}

void TVobjCDXTag::ConvertKey(TVobjIndexKeyData& Key) {
    // The same stored form BuildTag gives, then cut to the key length, so a searched key compares
    // with stored keys byte for byte.
    StoredForm(Key);
    CutToKeyLength(Key);
}

void TVobjCDXTag::StoredForm(TVobjIndexKeyData& Key) {
    if (KeyType == 'C') {
        // A value of any other kind is turned into text first.
        if (Key.Kind != vkText) Key.SetString(Key.AsString());
        Key.TrimRight();
        // An empty text key stays empty, even under general collation.
        if (!Key.IsEmpty() && GeneralCollation()) {
            std::string weights = CDXGeneralWeights(Key.TextView());
            NormaliseWeights(weights);
            Key.SetBytes(weights.data(), static_cast<int32_t>(weights.size()));
        }
        return;
    }
    // A date enters as its day number; both kinds become CDXNumberKey's eight bytes.
    const double value = KeyType == 'D' ? static_cast<double>(Key.AsDate()) : Key.AsNumber();
    uint8_t bytes[8];
    CDXNumberKey(value, bytes);
    Key.SetBytes(bytes, 8);
}

void TVobjCDXTag::CutToKeyLength(TVobjIndexKeyData& Key) {
    // Nothing happens to a key that fits, to an empty key, or when no key length is set.
    if (KeyLength <= 0 || Key.IsEmpty() || Key.Size <= KeyLength) return;
    if (KeyType != 'C') {
        // Number and date bytes are simply cut.
        Key.Size = KeyLength;
    } else if (Key.Kind == vkText) {
        // Blanks the cut brings to the end go, as from every stored 'C' key.
        Key.Size = KeyLength;
        Key.TrimRight();
    } else {
        // Cut weights are normalised again, since the cut can leave a different trailing run.
        std::string weights(reinterpret_cast<const char*>(Key.Data.get()),
                            static_cast<size_t>(KeyLength));
        NormaliseWeights(weights);
        Key.SetBytes(weights.data(), static_cast<int32_t>(weights.size()));
    }
}

bool TVobjCDXTag::DefineTag(const std::string& Name, const std::string& KeyExpr,
                            const std::string& ForExpr, bool IsAscending, bool IsUnique) {
    const bool result = TVobjIndexTag::DefineTag(Name, KeyExpr, ForExpr, IsAscending, IsUnique);
    Descending = !Ascending;
    // An empty key expression defines a 'C' tag of key length 10, which is how the file
    // constructor defines the directory tag.
    if (KeyExpr.empty()) {
        KeyType = 'C';
        KeyLength = 10;
    } else {
        TVobjIndexKeyData value(256);
        bool flag = false;
        // When the expression cannot be evaluated, the base definition's result is returned and
        // nothing is built.
        if (!EvaluateKey(value, flag)) return result;
        switch (value.Kind) {
        case vkText:
        case vkLogical: {
            // No stored key holds a value this long; the sorter refuses the length.
            const int32_t length =
                std::min(value.Size * (Collation == 2 ? 2 : 1), CdxMaxKeyLength + 1);
            // An empty value gives no key length: a header of key length 0 is damaged.
            if (length == 0) return result;
            KeyType = 'C';
            KeyLength = static_cast<int16_t>(length);
            break;
        }
        case vkNumber:
            KeyType = 'N';
            KeyLength = 8;
            break;
        case vkDate:
            KeyType = 'D';
            KeyLength = 8;
            break;
        default:
            break;
        }
        if (KeyLength <= 0) return result;
    }
    // A branch entry is the key followed by 8 bytes: the record number and the child's position.
    EntrySize = static_cast<uint16_t>(KeyLength + 8);
    // Integer division: a branch holds as many whole entries as fit in CdxBranchArea.
    MaxBranchKeys = static_cast<uint16_t>(CdxBranchArea / EntrySize);
    // The header is zeroed first, so until BuildTag's WriteHeader stores the real one, a reader
    // sees root 0, which ReadHeader refuses.
    const uint8_t zero[CdxHeaderSize] = {};
    IndexFile->WriteBlock(HeaderPosition, zero, CdxHeaderSize);
    BuildTag();
    return true;
}

bool TVobjCDXTag::AddKey(const TVobjIndexKeyData& Key) {
    TVobjIndexKeyData key(Key);
    // The number a key carries in Reference is stored as its record number; for a directory entry,
    // that is the tag's header position.
    key.RecordNumber = key.Reference;
    return TVobjIndexTag::AddKey(key);
}

int32_t TVobjCDXTag::ReadRootPosition() {
    uint8_t header[CdxHeaderSize];
    // A failed read gives 0, a root value that ReadHeader refuses.
    if (!IndexFile->ReadBlock(HeaderPosition, header, CdxHeaderSize)) return 0;
    return static_cast<int32_t>(GetLE32(header));
}

bool TVobjCDXTag::ReadHeader() {
    uint8_t header[CdxHeaderSize];
    if (!IndexFile->ReadBlock(HeaderPosition, header, CdxHeaderSize)) return false;
    const uint32_t root = GetLE32(header);
    // The root must be nonzero, on a block boundary, and wholly inside the file when the file is
    // on disk.
    if (root == 0) return false;
    if (IndexFile->DiskFile) {
        const int64_t size = IndexFile->DiskFile->FileSize();
        if (root % CdxBlockSize != 0 || int64_t{root} + CdxBlockSize > size) return false;
    }
    const uint16_t keyLength = GetLE16(header + 12);
    if (keyLength == 0 || keyLength > CdxMaxKeyLength) return false;
    const uint8_t options = header[14];

    RootPosition = static_cast<int32_t>(root);
    KeyLength = static_cast<int16_t>(keyLength);
    EntrySize = static_cast<uint16_t>(KeyLength + 8);
    MaxBranchKeys = static_cast<uint16_t>(CdxBranchArea / EntrySize);
    Options = options;
    Version = GetLE32(header + 8);
    Unique = (options & CdxOptionUnique) != 0;
    HasFor = (options & CdxOptionFor) != 0;
    // Offset 502 holds 0 for ascending; WriteHeader writes 1 there for descending.
    Ascending = GetLE16(header + 502) == 0;
    Descending = !Ascending;
    char name[9] = {};
    std::memcpy(name, header + 494, 8);
    // The collation name at 494 is compared case-insensitively: GENERAL gives 2, MACHINE gives 1,
    // and anything else gives 0.
    if (AnsiCompareText(name, "GENERAL") == 0)
        Collation = 2;
    else if (AnsiCompareText(name, "MACHINE") == 0)
        Collation = 1;
    else
        Collation = 0;

    // Both texts end at their zero byte, or at the end of the header.
    const char* area = reinterpret_cast<const char*>(header + 512);
    // The key expression starts at 512 and ends at its zero byte or after 512 bytes.
    const size_t keyText = strnlen(area, 512);
    // A header whose options byte is below CdxOptionDirectory is refused when it has no key
    // expression.
    if (options < CdxOptionDirectory && keyText == 0) return false;
    KeyExpression = std::string(area, keyText);
    ForExpression.reset();
    // The FOR expression follows the key's zero byte and is bounded by the rest of the 512-byte
    // area.
    if (HasFor && keyText + 1 < 512)
        ForExpression = std::string(area + keyText + 1, strnlen(area + keyText + 1, 511 - keyText));
    CompileStoredExpressions();
    HeaderChanged = false;
    return true;
}

bool TVobjCDXTag::WriteHeader() {
    // An unchanged header is not rewritten.
    if (!HeaderChanged) return true;
    // Unique and FOR bits are only added here; a bit already in Options stays set.
    if (Unique) Options |= CdxOptionUnique;
    if (HasFor) Options |= CdxOptionFor;
    uint8_t header[CdxHeaderSize] = {};
    PutLE32(header, static_cast<uint32_t>(RootPosition));
    PutLE32(header + 8, Version);
    PutLE16(header + 12, static_cast<uint32_t>(KeyLength));
    header[14] = Options;
    // Byte 15 is 1, or 2 together with the name GENERAL when a non-directory tag uses collation 2.
    header[15] = 1;
    if (!Ascending) PutLE16(header + 502, 1);
    if (!IsDirectory() && Collation == 2) {
        std::memcpy(header + 494, "GENERAL", 7);
        header[15] = 2;
    }
    // The key expression, its zero, the FOR expression, its zero: 512 bytes at most.
    const std::string key = KeyExpression.value_or("").substr(0, 510);
    const std::string condition =
        HasFor ? ForExpression.value_or("").substr(0, 510 - key.size()) : std::string();
    // The lengths at 504 and 510 both count the key with its zero byte; the one at 506 counts the
    // condition with its zero.
    PutLE16(header + 504, static_cast<uint32_t>(key.size() + 1));
    PutLE16(header + 506, static_cast<uint32_t>(condition.size() + 1));
    PutLE16(header + 510, static_cast<uint32_t>(key.size() + 1));
    // The zero-filled header already holds both terminating zeros; the condition starts one byte
    // after the key.
    std::memcpy(header + 512, key.data(), key.size());
    std::memcpy(header + 512 + key.size() + 1, condition.data(), condition.size());
    IndexFile->WriteBlock(HeaderPosition, header, CdxHeaderSize);
    HeaderChanged = false;
    return true;
}

void TVobjCDXTag::DiscardPath() {
    // Each node of the cached path, from the root down the Child chain, is marked unchanged before
    // the path is released.
    for (TVobjIndexKey* node = RootNode.get(); node != nullptr; node = node->Child.get())
        node->Changed = false;
    RootNode.reset();
}

void TVobjCDXTag::WriteEmptyRoot() {
    // The empty root always takes a fresh position; the nodes of the previous tree are not reused.
    RootPosition = IndexFile->AllocateNode();
    uint8_t image[CdxBlockSize] = {};
    CDXPutNodeHeader(image, {.Attributes = CdxRootBit | CdxLeafBit});
    // Three-byte entries, whatever the record count.
    TCDXLeafBuilder(image, KeyFormat(), CDXLeafLayout(KeyLength, 0), {}).Start();
    IndexFile->WriteBlock(RootPosition, image, CdxBlockSize);
}

// ---------------------------------------------------------------------------
// TVobjCDXFile
// ---------------------------------------------------------------------------

TVobjCDXFile::TVobjCDXFile(TVO_dBaseFld* ForTable, const std::string& FileName, bool ReadWrite,
                           bool Shared, bool Create, bool Overwrite)
    : TVobjIndexFile(ForTable) {
    DiskFile = OpenIndexFile(Table.get(), FileName, ".CDX", ReadWrite, Shared, Create, Overwrite);
    // When the file cannot be opened, nothing else is set up.
    if (!DiskFile) return;
    RecordOrdered = true;
    const std::string name = BareFileName(ShortName);

    // An existing file larger than one block has a directory whose header is at 0; each directory
    // key is a tag name, with that tag's header position in Reference.
    if (DiskFile->Existed && DiskFile->FileSize() > CdxBlockSize) {
        StructuralTag = std::make_unique<TVobjCDXTag>(this, name, 0);
        if (!HeaderDamaged) {
            StructuralTag->Options = CdxOptionTag | CdxOptionDirectory;
            // NextFree is set to the rounded file end before any tag can allocate.
            FindFileEnd();
            StructuralTag->ResetNodes(TResetMode::FirstKey);
            // The walk stops at the directory's end, on damage, or at an entry whose reference is
            // 0.
            while (!StructuralTag->AtEof && !HeaderDamaged &&
                   StructuralTag->CurrentKey.Reference != 0) {
                TVobjIndexKeyData tagName(StructuralTag->CurrentKey);
                // Names are translated with the table's translation table before they become tag
                // names.
                tagName.Translate(Table != nullptr ? Table->TranslationTable() : nullptr);
                Tags.push_back(std::make_unique<TVobjCDXTag>(this, tagName.AsString(),
                                                             StructuralTag->CurrentKey.Reference));
                StructuralTag->Move(MoveNext);
            }
        }
    } else {
        // A new or one-block file starts over at position 0, so the directory header takes the
        // first two blocks, at 0, where the next open reads it.
        NextFree = 0;
        StructuralTag = std::make_unique<TVobjCDXTag>(this, name, -1);
        StructuralTag->Options = CdxOptionTag | CdxOptionDirectory;
        // With an empty key expression, DefineTag gives the directory 'C' keys of length 10 and
        // builds it.
        StructuralTag->DefineTag(name, "", "", true, false);
        StructuralTag->ResetNodes(TResetMode::FirstKey);
    }

    if (!HeaderDamaged && NamedAfterTable()) Table->MarkProductionIndex();
    Valid = !HeaderDamaged;
}

TVobjCDXFile::~TVobjCDXFile() {
    // The directory tag is released before the tags.
    StructuralTag.reset();
    Tags.clear();
}

int32_t TVobjCDXFile::AllocateNode() {
    // NextFree -1 means the file end is unknown, so it is measured again.
    if (NextFree == -1) FindFileEnd();
    const int32_t position = NextFree;
    // Positions are handed out as consecutive blocks; freed blocks are not reused here.
    NextFree += CdxBlockSize;
    return position;
}

int32_t TVobjCDXFile::FindFileEnd() {
    const int32_t size = DiskFile ? DiskFile->FileSize() : 0;
    // A truncated file still gets its new nodes on block boundaries.
    NextFree = size <= 0 ? 0 : (size + CdxBlockSize - 1) / CdxBlockSize * CdxBlockSize;
    return NextFree;
}

// ---------------------------------------------------------------------------
// Tags: create, delete, rebuild
// ---------------------------------------------------------------------------

TVobjIndexKeyData TVobjCDXFile::DirectoryKey(const std::string& Name) const {
    TVobjIndexKeyData key;
    // Leading and trailing blanks are cut; a name of only blanks leaves the key empty, which the
    // callers refuse.
    const size_t first = Name.find_first_not_of(' ');
    if (first != std::string::npos)
        key.SetString(Name.substr(first, Name.find_last_not_of(' ') + 1 - first));
    key.Translate(Table != nullptr ? Table->TranslationTable() : nullptr);
    // A name longer than the directory's key length is cut to it, and blanks the cut exposes are
    // then trimmed.
    if (StructuralTag && key.Size > StructuralTag->KeyLength) key.Size = StructuralTag->KeyLength;
    key.TrimRight();
    return key;
}

int32_t TVobjCDXFile::TagIndexFor(const TVobjIndexKeyData& Key) const {
    // Names are compared case-insensitively from the last tag back, so the last matching tag is
    // found; the result is -1 when none matches.
    for (int32_t i = TagCount() - 1; i >= 0; --i)
        if (AnsiCompareText(Tags[static_cast<size_t>(i)]->TagName, Key.TextView()) == 0) return i;
    return -1;
}

bool TVobjCDXFile::CreateTag(const std::string& Name, const std::string& KeyExpr,
                             const std::string& ForExpr, bool IsAscending, bool IsUnique) {
    if (!DiskFile || !StructuralTag) return false;
    TVobjIndexKeyData entry = DirectoryKey(Name);
    if (entry.IsEmpty()) return false;
    const std::string name = entry.AsString();
    StructuralTag->ResetNodes(TResetMode::FirstKey);
    const int32_t replaced = TagIndexFor(entry);

    // The new tag is built before the directory changes, so that a definition that
    // fails leaves every tag as it was.
    auto tag = std::make_unique<TVobjCDXTag>(this, name, -1);
    // A new tag starts with collation 1.
    tag->Collation = 1;
    bool result = false;
    try {
        result = tag->DefineTag(name, KeyExpr, ForExpr, IsAscending, IsUnique);
    } catch (...) {
        // On a throw, the half-built tag is dropped without writing its header, and NextFree -1
        // makes the next allocation start at the measured file end.
        tag->DiscardPath();
        tag->HeaderChanged = false;
        NextFree = -1;
        throw;
    }
    if (!result) {
        tag->HeaderChanged = false;
        NextFree = -1;
        return false;
    }

    // A tag of the same name is replaced: its directory entry is found by name and header position
    // and deleted, and the tag object is removed.
    if (replaced >= 0) {
        entry.Reference = Tags[static_cast<size_t>(replaced)]->HeaderPosition;
        if (StructuralTag->Seek(entry) != 0 && StructuralTag->RootNode)
            StructuralTag->RootNode->DeleteEntry();
        Tags.erase(Tags.begin() + replaced);
    }
    // The new directory entry carries the new tag's header position; ReleaseNodes writes the
    // changed directory nodes.
    entry.Reference = tag->HeaderPosition;
    Tags.push_back(std::move(tag));
    StructuralTag->AddKey(entry);
    if (StructuralTag->RootNode) StructuralTag->RootNode->Changed = true;
    StructuralTag->ReleaseNodes();
    return result;
}

bool TVobjCDXFile::DeleteTag(const std::string& Name) {
    if (Tags.empty() || !StructuralTag) return false;
    TVobjIndexKeyData entry = DirectoryKey(Name);
    const int32_t index = entry.IsEmpty() ? -1 : TagIndexFor(entry);
    if (index < 0) return false;
    StructuralTag->ResetNodes(TResetMode::FirstKey);
    entry.Reference = Tags[static_cast<size_t>(index)]->HeaderPosition;
    if (StructuralTag->Seek(entry) != 0 && StructuralTag->RootNode)
        StructuralTag->RootNode->DeleteEntry();
    Tags.erase(Tags.begin() + index);
    if (StructuralTag->RootNode) StructuralTag->RootNode->Changed = true;
    StructuralTag->ReleaseNodes();
    // Deleting the last tag rebuilds the file, which then holds only the directory.
    if (Tags.empty()) RebuildAll();
    return true;
}

void TVobjCDXFile::RebuildAll() {
    if (!DiskFile || !StructuralTag) return;
    // A key length the sorter refuses is refused before the file changes.
    for (const auto& tag : Tags)
        if (tag->KeyLength + 1 > TtvSort::MaxSortKeyLength)
            throw ETarnisError("Sort key length greater than 240 bytes");

    // Without a lock on the whole file nothing is changed, and the error is reported as a truncate
    // failure.
    if (!DiskFile->LockWholeFile()) {
        ReportError(DiskFile->ErrorCode, sc::Truncate, DiskFile->FileName);
        return;
    }
    // The lock goes however the rebuild ends (an unshared file counts no lock).
    struct Unlocker {
        TVO_DiskFile& file;
        ~Unlocker() {
            if (file.Shared) file.Unlock();
        }
    } unlocker{*DiskFile};

    // Every directory entry goes: the old tree is dropped and an empty root leaf is
    // written at 1024 once the file is cut back.
    StructuralTag->DiscardPath();
    for (const auto& tag : Tags)
        tag->ReleaseNodes();
    // The cut keeps the directory header and the block at CdxHeaderSize, which becomes the
    // directory's empty root.
    DiskFile->Truncate(CdxBlockSize + CdxHeaderSize);
    // The blocks beyond the cut are written anew, some of them as headers.
    NodeCache.Clear();
    // Allocation resumes right after the kept blocks.
    NextFree = CdxBlockSize + CdxHeaderSize;
    auto root = std::make_unique<TVobjIndexKey>(StructuralTag.get(), 0, nullptr);
    root->NodePosition = CdxHeaderSize;
    root->NodeKind = TNodeKind::Leaf;
    // Changed makes ReleaseNodes write the empty root leaf.
    root->Changed = true;
    StructuralTag->RootNode = std::move(root);
    StructuralTag->RootPosition = CdxHeaderSize;
    // The directory's version counter starts over at 0.
    StructuralTag->Version = 0;
    StructuralTag->HeaderChanged = true;
    StructuralTag->ReleaseNodes();

    std::string failures;
    for (const auto& item : Tags) {
        auto& tag = static_cast<TVobjCDXTag&>(*item);
        // Each tag, in Tags order, gets a new two-block header, which is written before its tree
        // is built.
        tag.HeaderPosition = AllocateNode();
        AllocateNode();
        tag.HeaderChanged = true;
        tag.Version = 0;
        tag.WriteHeader();
        try {
            tag.BuildTag();
        } catch (const std::exception& e) {
            // The tag keeps its definition and a usable empty tree, so that a rebuild
            // after the record is corrected restores it; the others are still rebuilt.
            NoteTagNotBuilt(failures, tag.TagName, tag.BuildRecord, e.what());
            tag.DiscardPath();
            tag.WriteEmptyRoot();
            tag.HeaderChanged = true;
            tag.WriteHeader();
        }
        // Every tag, built or not, gets its directory entry again under its name and new header
        // position.
        TVobjIndexKeyData entry;
        entry.SetText(tag.TagName.c_str());
        entry.Reference = tag.HeaderPosition;
        StructuralTag->AddKey(entry);
    }
    StructuralTag->ReleaseNodes();
    // The failures collected above are raised together, only after every tag has its entry.
    RaiseTagsNotBuilt(failures);
}

bool TVobjCDXFile::UpdateRecordKeys(int32_t Record, bool Appended) {
    // Caught up with other processes before the counter counts this update.
    const TSharedIndexAccess access(*this);
    if (StructuralTag) {
        // Each update raises the directory's version, which ChangedExternally compares with the
        // version at offset 8 of block 0.
        ++StructuralTag->Version;
        StructuralTag->HeaderChanged = true;
    }
    return TVobjIndexFile::UpdateRecordKeys(Record, Appended);
}

void TVobjCDXFile::WriteBackChanges() {
    TVobjIndexFile::WriteBackChanges();
    // The directory's nodes are written after the tags' nodes.
    if (StructuralTag) StructuralTag->ReleaseNodes();
}

void TVobjCDXFile::ReloadHeaders() {
    if (StructuralTag) StructuralTag->Refresh();
    TVobjIndexFile::ReloadHeaders();
}

bool TVobjCDXFile::HasUnwrittenChanges() const {
    return (StructuralTag && StructuralTag->HasUnwrittenChanges()) ||
           TVobjIndexFile::HasUnwrittenChanges();
}

bool TVobjCDXFile::ChangedExternally() {
    // Only a shared file is checked for changes made outside this object.
    if (!DiskFile || !DiskFile->Shared || !StructuralTag) return false;
    uint8_t block[CdxBlockSize];
    if (!ReadBlock(0, block, CdxBlockSize)) return false;
    // A failed read counts as unchanged; otherwise, a version on disk that differs from the
    // counter in memory means the file was changed elsewhere.
    return GetLE32(block + 8) != StructuralTag->Version;
}

} // namespace tarnis
