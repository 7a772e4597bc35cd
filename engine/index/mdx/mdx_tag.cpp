// The tags of a multiple index file (TVobjMDXTag, declared in mdx_file.h): the tag
// header, the key forms and the nodes.
#include "engine/index/mdx/mdx_file.h"

#include "engine/base/byte_order.h"
#include "engine/base/disk_files.h"
#include "engine/index/mdx/mdx_keys.h"
#include "platform/code_page.h"
#include "platform/format_settings.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <utility>

namespace tarnis {

namespace {

// Page numbers that still give a byte offset an int32_t holds.
constexpr uint32_t MaxPage = 0x7FFFFFFF / MdxPageSize;

// Trailing blanks are removed before upper-casing, so "name  " and "NAME" give the same tag name;
// leading blanks stay.
std::string UpperName(std::string Name) {
    while (!Name.empty() && Name.back() == ' ')
        Name.pop_back();
    return AnsiUpperCase(Name);
}

// Integer division: an offset inside a page gives that page's number, and only page-aligned
// offsets convert back exactly.
int32_t PageOf(int32_t Position) {
    return Position / MdxPageSize;
}

} // namespace

// A Header of -1 makes a new tag: a node is allocated for its header and HeaderChanged is set so
// WriteHeader writes it later. Otherwise the header is read from that position. A header that
// fails the checks in ReadHeader marks the whole file's header damaged instead of throwing, and
// the tag keeps the fields it had before the read.
TVobjMDXTag::TVobjMDXTag(TVobjMDXFile* File, std::string Name, int32_t Header)
    : TVobjIndexTag(File, UpperName(std::move(Name)), Header), BlockBytes(File->BlockBytes) {
    IndexKind = "MDX";
    LanguageDriver = File->LanguageDriver();
    if (Header == -1) {
        HeaderPosition = File->AllocateNode();
        HeaderChanged = true;
    } else if (!ReadHeader()) {
        File->HeaderDamaged = true;
    }
}

TVobjMDXTag::~TVobjMDXTag() {
    try {
        ReleaseNodes();
    } catch (...) {
        // A destructor cannot report; callers that need to see write errors release
        // the path themselves first.
    }
}

// ---------------------------------------------------------------------------
// Keys
// ---------------------------------------------------------------------------

void TVobjMDXTag::ConvertKey(TVobjIndexKeyData& Key) {
    MDXConvertKey(Key, KeyType, KeyLength);
}

// Writes the KeyLength bytes a node stores for a key held in memory form. A 'C' key is
// blank-padded and cut to KeyLength. Every other type is converted back from its comparable form:
// 'N' through MDXStoredFromComparable, and anything else as a date.
void TVobjMDXTag::StoreKey(const TtvVariant& Key, uint8_t* Out) const {
    if (KeyType == 'C') {
        std::memset(Out, ' ', static_cast<size_t>(KeyLength));
        if (!Key.IsEmpty())
            std::memcpy(Out, Key.Data.get(),
                        static_cast<size_t>(std::min<int32_t>(Key.Size, KeyLength)));
        return;
    }
    // Clears the whole key area first; the converters below fill only their 12 or 8 bytes.
    std::memset(Out, 0, static_cast<size_t>(KeyLength));
    // A key of the wrong size (none reaches a node from ConvertKey) is stored as zero.
    if (KeyType == 'N') {
        // The default {2, 52, 0...} is the comparable form of zero, so a missing number is stored
        // as 34 01 00 ... .
        uint8_t comparable[MdxNumberKeyLength] = {2, 52};
        if (Key.Size == MdxNumberKeyLength)
            std::memcpy(comparable, Key.Data.get(), MdxNumberKeyLength);
        MDXStoredFromComparable(comparable, Out);
    } else {
        // Any key that is not 8 bytes falls back to the comparable form of day 0, the blank date.
        uint8_t comparable[MdxDateKeyLength];
        if (Key.Size == MdxDateKeyLength)
            std::memcpy(comparable, Key.Data.get(), MdxDateKeyLength);
        else
            MDXComparableDate(0, comparable);
        MDXStoredDate(comparable, Out);
    }
}

// Decodes one node entry: a little-endian 4-byte reference, then the stored key. A zero reference
// fails, and so does one out of range (a record number above 0x7FFFFFFF in a leaf, or a page above
// MaxPage in a branch), so ReadNode can report damage. Branch references become byte offsets.
// RecordNumber is always 0 because entries hold only the reference.
bool TVobjMDXTag::DecodeEntry(const uint8_t* Entry, bool Leaf, TVobjIndexKeyData& Out) const {
    const uint32_t value = GetLE32(Entry);
    if (value == 0 || value > (Leaf ? 0x7FFFFFFFu : MaxPage)) return false;
    Out.Reference = static_cast<int32_t>(Leaf ? value : value * MdxPageSize);
    Out.RecordNumber = 0;
    const uint8_t* key = Entry + 4;
    if (KeyType == 'C') {
        // A first byte of zero marks an empty text key; otherwise trailing blanks are trimmed, so
        // "AB   " gives "AB".
        int32_t length = key[0] == 0 ? 0 : KeyLength;
        while (length > 0 && key[length - 1] == ' ')
            --length;
        Out.SetString(
            std::string_view(reinterpret_cast<const char*>(key), static_cast<size_t>(length)));
    } else if (KeyType == 'N') {
        uint8_t comparable[MdxNumberKeyLength];
        MDXComparableNumber(key, comparable);
        Out.SetBytes(comparable, MdxNumberKeyLength);
    } else {
        double day = 0;
        std::memcpy(&day, key, sizeof day); // the file's doubles are little-endian
        uint8_t comparable[MdxDateKeyLength];
        MDXComparableDate(day, comparable);
        Out.SetBytes(comparable, MdxDateKeyLength);
    }
    return true;
}

// ---------------------------------------------------------------------------
// Header
// ---------------------------------------------------------------------------

void TVobjMDXTag::SetSizes() {
    // An entry is the 4-byte reference plus the key, rounded up to a multiple of 4: key length 5
    // gives 12, and 12 gives 16. The 12 bytes left out are the count and back link at the start of
    // a node and the branch's last child after its keys. A 512-byte block with 16-byte entries
    // holds 31 keys.
    EntrySize = static_cast<uint16_t>((KeyLength + 4 + 3) / 4 * 4);
    MaxBranchKeys = static_cast<uint16_t>((BlockBytes - 12) / EntrySize);
}

// Reads only the root field of the header. A failed read answers 0, and a page above MaxPage is
// clamped so the offset stays in an int32_t.
int32_t TVobjMDXTag::ReadRootPosition() {
    uint8_t root[4];
    if (!IndexFile->ReadBlock(HeaderPosition, root, 4)) return 0;
    return static_cast<int32_t>(std::min(GetLE32(root), MaxPage) * MdxPageSize);
}

// Every field is checked before any member is set, so a refused header leaves the tag unchanged.
bool TVobjMDXTag::ReadHeader() {
    auto& file = static_cast<TVobjMDXFile&>(*IndexFile);
    const int32_t size = file.DiskFile ? file.DiskFile->FileSize() : 0;
    // The header must sit on a page boundary past the file's header area and lie wholly inside the
    // file.
    if (HeaderPosition < file.HeaderAreaSize || HeaderPosition % MdxPageSize != 0 ||
        int64_t{HeaderPosition} + BlockBytes > size)
        return false;
    auto image = std::make_unique<uint8_t[]>(static_cast<size_t>(BlockBytes));
    if (!file.ReadBlock(HeaderPosition, image.get(), BlockBytes)) return false;
    const uint8_t* h = image.get();
    const char type = static_cast<char>(h[9]);
    const uint16_t keyLength = GetLE16(h + 12);
    const uint16_t entrySize = GetLE16(h + 18);
    const uint32_t root = GetLE32(h);
    // Type and key length must agree ('N' 12 bytes, 'D' 8). An entry must hold the reference and
    // the key, yet fit in a block after the 12 node bytes. The root page must lie past the header
    // area and within the file.
    if ((type != 'C' && type != 'N' && type != 'D') || keyLength == 0 ||
        keyLength > MdxMaxKeyLength || (type == 'N' && keyLength != MdxNumberKeyLength) ||
        (type == 'D' && keyLength != MdxDateKeyLength) || entrySize < keyLength + 4 ||
        entrySize > BlockBytes - 12 || root > MaxPage ||
        static_cast<int32_t>(root) * MdxPageSize < file.HeaderAreaSize ||
        int64_t{root} * MdxPageSize + BlockBytes > size)
        return false;
    // The key expression is bounded by its fixed area and may not be empty.
    const size_t keyText = strnlen(reinterpret_cast<const char*>(h + MdxKeyExpressionOffset),
                                   MdxKeyExpressionEnd - MdxKeyExpressionOffset);
    if (keyText == 0) return false;

    KeyType = type;
    KeyLength = static_cast<int16_t>(keyLength);
    EntrySize = entrySize;
    // Derived from the entry size read, not from SetSizes, so a file whose entries are padded
    // wider keeps its own layout.
    MaxBranchKeys = static_cast<uint16_t>((BlockBytes - 12) / EntrySize);
    RootPosition = static_cast<int32_t>(root) * MdxPageSize;
    // Clamped to MaxPage like the root.
    FirstPage = static_cast<int32_t>(std::min(GetLE32(h + 248), MaxPage));
    LastPage = static_cast<int32_t>(std::min(GetLE32(h + 252), MaxPage));
    // Either the unique byte or the option bit makes the tag unique.
    Unique = h[23] != 0 || (h[8] & MdxOptionUnique) != 0;
    Ascending = (h[8] & MdxOptionDescending) == 0;
    // A descending tag is kept by reversing comparisons; Descending itself stays false.
    ReverseCompare = !Ascending;
    Descending = false;
    LanguageDriver = h[11];
    KeyExpression = std::string(reinterpret_cast<const char*>(h + MdxKeyExpressionOffset), keyText);
    HasFor = h[245] != 0;
    ForExpression.reset();
    // The FOR text is read only when byte 245 is set, and it is bounded by the end of the block.
    if (HasFor)
        ForExpression =
            std::string(reinterpret_cast<const char*>(h + MdxForExpressionOffset),
                        strnlen(reinterpret_cast<const char*>(h + MdxForExpressionOffset),
                                static_cast<size_t>(BlockBytes - MdxForExpressionOffset)));
    // The image is kept so WriteHeader rewrites its own fields over it and leaves every other byte
    // as read.
    HeaderImage = std::move(image);
    // The key type is the header's: the key the current record gives is not needed.
    TVobjIndexKeyData probe(256);
    CompileReadExpressions(probe);
    HeaderChanged = false;
    return true;
}

// Does nothing unless the header changed. A tag read from disk rewrites its kept image. A new tag
// starts from a zeroed block stamped with today's date, with the year given as years since 1900,
// clamped to 0..255.
bool TVobjMDXTag::WriteHeader() {
    if (!HeaderChanged) return true;
    if (!HeaderImage) {
        HeaderImage = std::make_unique<uint8_t[]>(static_cast<size_t>(BlockBytes));
        std::memset(HeaderImage.get(), 0, static_cast<size_t>(BlockBytes));
        uint8_t* h = HeaderImage.get();
        const TLocalTime now = LocalNow();
        h[20] = 1;
        h[257] = static_cast<uint8_t>(std::clamp(now.Year - 1900, 0, 255));
        h[258] = static_cast<uint8_t>(now.Month);
        h[259] = static_cast<uint8_t>(now.Day);
    }
    uint8_t* h = HeaderImage.get();
    // The root is stored as a page number, and the block size as a count of pages.
    PutLE32(h, static_cast<uint32_t>(PageOf(RootPosition)));
    h[4] = static_cast<uint8_t>(BlockBytes / MdxPageSize);
    h[8] = static_cast<uint8_t>(MdxOptionBase | (Ascending ? 0 : MdxOptionDescending) |
                                (Unique ? MdxOptionUnique : 0));
    h[9] = static_cast<uint8_t>(KeyType);
    h[11] = LanguageDriver;
    PutLE16(h + 12, static_cast<uint32_t>(KeyLength));
    PutLE16(h + 14, MaxBranchKeys);
    h[16] = KeyType == 'D' ? 1 : 0;
    PutLE16(h + 18, EntrySize);
    h[23] = Unique ? MdxUniqueFlag : 0;
    // The expression is cut one byte short of its area, so at least one zero byte ends it for the
    // strnlen in ReadHeader; the FOR text below is cut the same way.
    const std::string key =
        KeyExpression.value_or("").substr(0, MdxKeyExpressionEnd - MdxKeyExpressionOffset - 1);
    std::memset(h + MdxKeyExpressionOffset, 0, MdxKeyExpressionEnd - MdxKeyExpressionOffset);
    std::memcpy(h + MdxKeyExpressionOffset, key.data(), key.size());
    h[245] = HasFor ? 1 : 0;
    h[246] = 1;
    PutLE32(h + 248, static_cast<uint32_t>(FirstPage));
    PutLE32(h + 252, static_cast<uint32_t>(LastPage));
    const size_t forRoom = static_cast<size_t>(BlockBytes - MdxForExpressionOffset);
    std::memset(h + MdxForExpressionOffset, 0, forRoom);
    if (HasFor) {
        const std::string condition = ForExpression.value_or("").substr(0, forRoom - 1);
        std::memcpy(h + MdxForExpressionOffset, condition.data(), condition.size());
    }
    IndexFile->WriteBlock(HeaderPosition, h, BlockBytes);
    HeaderChanged = false;
    return true;
}

// After the base class defines the tag, the key is evaluated once to choose the key type and
// length. Text and logical values give 'C' keys of the value's length (1 for logical), numbers
// give 'N' of 12 bytes, and dates give 'D' of 8. A failed evaluation, an empty or too long text,
// or any other kind returns the base result without building. Otherwise the sizes are set, the tag
// is built and the answer is true.
bool TVobjMDXTag::DefineTag(const std::string& Name, const std::string& KeyExpr,
                            const std::string& ForExpr, bool IsAscending, bool IsUnique) {
    const bool result = TVobjIndexTag::DefineTag(Name, KeyExpr, ForExpr, IsAscending, IsUnique);
    ReverseCompare = !Ascending;
    Descending = false;
    TVobjIndexKeyData value(256);
    bool flag = false;
    if (!EvaluateKey(value, flag)) return result;
    switch (value.Kind) {
    case vkText:
    case vkLogical: {
        // For the text "SMITH" the key length is 5, and SetSizes then gives an entry size of 12.
        const int32_t length = value.Kind == vkLogical ? 1 : value.Size;
        // No key length holds an empty value; a longer one than a node entry takes is
        // refused like it.
        if (length == 0 || length > MdxMaxKeyLength) return result;
        KeyType = 'C';
        KeyLength = static_cast<int16_t>(length);
        break;
    }
    case vkNumber:
        KeyType = 'N';
        KeyLength = MdxNumberKeyLength;
        break;
    case vkDate:
        KeyType = 'D';
        KeyLength = MdxDateKeyLength;
        break;
    default:
        return result;
    }
    SetSizes();
    BuildTag();
    return true;
}

// The copy's RecordNumber is cleared to match the entries DecodeEntry reads back, which always
// carry 0.
bool TVobjMDXTag::AddKey(const TVobjIndexKeyData& Key) {
    TVobjIndexKeyData key(Key);
    key.RecordNumber = 0;
    return TVobjIndexTag::AddKey(key);
}

// The nodes on the loaded path are marked unchanged before they are dropped, so their pending
// changes are discarded.
void TVobjMDXTag::DiscardPath() {
    for (TVobjIndexKey* node = RootNode.get(); node != nullptr; node = node->Child.get())
        node->Changed = false;
    RootNode.reset();
}

// Records Position's page as the last node allocated (and as the first, while FirstPage is 0). It
// answers the previous last page, which is the back link a new block stores: with LastPage 7 and a
// node at page 9, it answers 7 and LastPage becomes 9.
int32_t TVobjMDXTag::NoteNodePage(int32_t Position) {
    const int32_t before = LastPage;
    const int32_t page = PageOf(Position);
    if (FirstPage == 0) FirstPage = page;
    LastPage = page;
    HeaderChanged = true;
    return before;
}

// A zeroed block is an empty leaf: count 0, and a zero word where a branch would keep its last
// child. Its back link is the page allocated before it.
void TVobjMDXTag::WriteEmptyRoot() {
    RootPosition = IndexFile->AllocateNode();
    const int32_t back = NoteNodePage(RootPosition);
    auto image = std::make_unique<uint8_t[]>(static_cast<size_t>(BlockBytes));
    std::memset(image.get(), 0, static_cast<size_t>(BlockBytes));
    PutLE32(image.get() + 4, static_cast<uint32_t>(back));
    IndexFile->WriteBlock(RootPosition, image.get(), BlockBytes);
}

// ---------------------------------------------------------------------------
// Nodes
// ---------------------------------------------------------------------------

bool TVobjMDXTag::ReadNode(int32_t Position, TVobjIndexKey& Node) {
    // Fills Node from the block at Position. The block must be page-aligned past the header area,
    // and its count may be no more than MaxBranchKeys. Any bad entry clears the node, reports
    // damage and answers false.
    const auto& file = static_cast<const TVobjMDXFile&>(*IndexFile);
    Node.Entries.clear();
    Node.NodeKind = TNodeKind::Unloaded;
    auto image = std::make_unique<uint8_t[]>(static_cast<size_t>(BlockBytes));
    const uint8_t* b = image.get();
    bool sound = Position >= file.HeaderAreaSize && Position % MdxPageSize == 0 &&
                 IndexFile->ReadBlock(Position, image.get(), BlockBytes);
    const uint32_t count = sound ? GetLE32(b) : 0;
    sound = sound && count <= static_cast<uint32_t>(MaxBranchKeys);
    if (sound) {
        const auto n = static_cast<int32_t>(count);
        // The word after the last entry decides the kind: zero makes a leaf of count entries, and
        // anything else a branch with count keys plus that last child. With count 3, the word is
        // read at offset 8 + 3 x EntrySize.
        const bool leaf = GetLE32(b + 8 + n * EntrySize) == 0;
        const int32_t entries = leaf ? n : n + 1;
        for (int32_t i = 0; i < entries && sound; ++i) {
            auto entry = std::make_unique<TVobjIndexKeyData>();
            if (leaf || i < n) {
                sound = DecodeEntry(b + 8 + i * EntrySize, leaf, *entry);
            } else {
                // The extra child: its key is not stored.
                const uint32_t child = GetLE32(b + 8 + i * EntrySize);
                sound = child != 0 && child <= MaxPage;
                if (sound) entry->Reference = static_cast<int32_t>(child) * MdxPageSize;
                // The keyless child gets an empty key of the tag's kind.
                if (KeyType == 'C')
                    entry->SetString("");
                else
                    entry->SetBytes(nullptr, 0);
            }
            Node.Entries.push_back(std::move(entry));
        }
        Node.NodeKind = leaf ? TNodeKind::Leaf : TNodeKind::Branch;
        // The back link is clamped to MaxPage.
        Node.LeftSibling = static_cast<int32_t>(std::min(GetLE32(b + 4), MaxPage));
    }
    if (!sound) {
        Node.Entries.clear();
        Node.NodeKind = TNodeKind::Unloaded;
        IndexFile->ReportDamage();
        return false;
    }
    return true;
}

// Encodes entries From..To-1 of Node into one block. A branch stores one key fewer than it has
// entries, the last entry giving only its child. Leaf references stay record numbers, and branch
// references are written as pages. A negative back link is written as 0.
void TVobjMDXTag::EncodeNode(uint8_t* Image, const TVobjIndexKey& Node, int32_t From, int32_t To,
                             int32_t BackLink) const {
    std::memset(Image, 0, static_cast<size_t>(BlockBytes));
    const bool leaf = Node.IsLeaf();
    const int32_t stored = To - From;
    const int32_t keys = leaf ? stored : std::max(stored - 1, 0);
    assert(keys <= MaxBranchKeys);
    PutLE32(Image, static_cast<uint32_t>(keys));
    PutLE32(Image + 4, static_cast<uint32_t>(std::max(BackLink, 0)));
    for (int32_t j = 0; j < stored; ++j) {
        const TVobjIndexKeyData& entry = *Node.At(From + j);
        uint8_t* out = Image + 8 + j * EntrySize;
        const int32_t value = leaf ? entry.Reference : PageOf(entry.Reference);
        PutLE32(out, static_cast<uint32_t>(value));
        if (j < keys) StoreKey(entry, out + 4);
    }
}

// Writes Node at Position, first splitting off blocks while it holds more entries than a block
// takes. Each split writes the leading entries to a newly allocated block and sends their last
// key, with that block's position, to the parent. With capacity 31 and 70 entries, the splits take
// 31 and then 20 (39 - 19), and the last 19 entries stay at Position.
bool TVobjMDXTag::WriteNode(int32_t Position, TVobjIndexKey& Node) {
    assert(Node.IsLoaded());
    Node.NodePosition = Position;
    // A node new to the file links back to the node allocated before it.
    if (Node.LeftSibling < 0) Node.LeftSibling = NoteNodePage(Position);
    const int32_t capacity = Node.IsLeaf() ? LeafCapacity() : BranchCapacity();
    auto image = std::make_unique<uint8_t[]>(static_cast<size_t>(BlockBytes));
    int32_t from = 0;
    while (Node.Count() - from > capacity) {
        // The first c - c div 2 entries go to a new block; its last key goes into the
        // parent (for a branch it becomes the new block's keyless last child).
        const int32_t remaining = Node.Count() - from;
        const int32_t left = std::min(remaining - remaining / 2, capacity);
        const int32_t page = IndexFile->AllocateNode();
        EncodeNode(image.get(), Node, from, from + left, NoteNodePage(page));
        TVobjIndexKeyData entry(*Node.At(from + left - 1));
        entry.Reference = page;
        Node.InsertIntoParent(entry);
        // Once a grown root has passed a key up, it is an ordinary branch.
        if (Node.NodeKind == TNodeKind::GrownRoot) Node.NodeKind = TNodeKind::Branch;
        IndexFile->WriteBlock(page, image.get(), BlockBytes);
        from += left;
    }
    // The remaining last entries keep Position and the node's own back link.
    EncodeNode(image.get(), Node, from, Node.Count(), Node.LeftSibling);
    IndexFile->WriteBlock(Position, image.get(), BlockBytes);
    return true;
}

} // namespace tarnis
