// The multiple index file: opening, the header area and its tag table, creating,
// deleting and rebuilding tags. Tags and nodes are in mdx_tag.cpp, building in
// mdx_builder.cpp.
#include "engine/index/mdx/mdx_file.h"

#include "engine/base/byte_order.h"
#include "engine/base/disk_files.h"
#include "engine/base/errors.h"
#include "engine/table/dbf_fields.h"
#include "engine/table/language_driver.h"
#include "platform/code_page.h"
#include "platform/file_names.h"
#include "platform/format_settings.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <vector>

namespace tarnis {

namespace {

constexpr int32_t NewBlockBytes = 1024;
constexpr int32_t NewPagesPerBlock = 2;
constexpr int32_t NewMaxTags = 48;

void PutDate(uint8_t* At) {
    const TLocalTime now = LocalNow();
    At[0] = static_cast<uint8_t>(std::clamp(now.Year - 1900, 0, 255));
    At[1] = static_cast<uint8_t>(now.Month);
    At[2] = static_cast<uint8_t>(now.Day);
}

// The base name as the header holds it: upper case, at most 8 characters.
void PutBaseName(uint8_t* Header, const std::string& FileName) {
    std::memset(Header + 4, 0, 16);
    const std::string base = AnsiUpperCase(BareFileName(ExtractFileName(FileName))).substr(0, 8);
    std::memcpy(Header + 4, base.data(), base.size());
}

} // namespace

TVobjMDXFile::TVobjMDXFile(TVO_dBaseFld* ForTable, const std::string& FileName, bool ReadWrite,
                           bool Shared, bool Create, bool Overwrite)
    : TVobjIndexFile(ForTable),
      Driver(ForTable != nullptr ? ForTable->Header[LanguageDriverOffset] : 0) {
    DiskFile = OpenIndexFile(Table.get(), FileName, ".MDX", ReadWrite, Shared, Create, Overwrite);
    if (!DiskFile) return;
    HeaderAreaChanged = false;
    if (DiskFile->Existed && DiskFile->FileSize() > 0 && !(Create && Overwrite)) {
        if (!ReadHeaderArea()) HeaderDamaged = true;
    } else {
        WriteNewHeaderArea();
    }
    if (!HeaderDamaged && NamedAfterTable()) Table->MarkProductionIndex();
    Valid = !HeaderDamaged;
}

TVobjMDXFile::~TVobjMDXFile() {
    try {
        // The paths first: writing them may add blocks the header must count.
        for (const auto& tag : Tags)
            tag->ReleaseNodes();
        if ((HeaderAreaChanged || Grown) && Valid && DiskFile && DiskFile->ReadWrite)
            StampHeaderArea();
    } catch (...) {
        // A destructor cannot report; callers that need to see write errors release
        // the paths themselves first.
    }
    Tags.clear();
}

bool TVobjMDXFile::ReadHeaderArea() {
    uint8_t header[MdxPageSize];
    if (!ReadBlock(0, header, MdxPageSize)) return false;
    PagesPerBlock = GetLE16(header + 20);
    BlockBytes = GetLE16(header + 22);
    MaxTags = header[25];
    if (PagesPerBlock < 1 || BlockBytes != PagesPerBlock * MdxPageSize ||
        GetLE16(header + 26) != MdxEntryLength)
        return false;
    HeaderAreaSize = PagesPerBlock * BlockBytes;
    const int32_t count = GetLE16(header + 28);
    const int32_t size = DiskFile->FileSize();
    if (count > MdxTagCapacity(HeaderAreaSize) || size < HeaderAreaSize) return false;
    std::vector<uint8_t>& area = HeaderArea;
    area.assign(static_cast<size_t>(HeaderAreaSize), 0);
    if (!ReadBlock(0, area.data(), HeaderAreaSize)) return false;
    FindFileEnd();
    for (int32_t i = 1; i <= count && !HeaderDamaged; ++i) {
        const uint8_t* entry = area.data() + MdxPageSize + MdxEntryLength * i;
        const uint32_t page = GetLE32(entry);
        if (page == 0 || page > static_cast<uint32_t>(size / MdxPageSize)) return false;
        const std::string name(reinterpret_cast<const char*>(entry + 4),
                               strnlen(reinterpret_cast<const char*>(entry + 4), 11));
        Tags.push_back(
            std::make_unique<TVobjMDXTag>(this, name, static_cast<int32_t>(page) * MdxPageSize));
    }
    return !HeaderDamaged;
}

void TVobjMDXFile::WriteNewHeaderArea() {
    BlockBytes = NewBlockBytes;
    PagesPerBlock = NewPagesPerBlock;
    HeaderAreaSize = PagesPerBlock * BlockBytes;
    MaxTags = NewMaxTags;
    HeaderArea.assign(static_cast<size_t>(HeaderAreaSize), 0);
    uint8_t* h = HeaderArea.data();
    h[0] = 2;
    PutDate(h + 1);
    PutBaseName(h, Table != nullptr ? Table->FileName() : DiskFile->FileName);
    PutLE16(h + 20, static_cast<uint32_t>(PagesPerBlock));
    PutLE16(h + 22, static_cast<uint32_t>(BlockBytes));
    h[24] = NamedAfterTable() ? 1 : 0;
    h[25] = static_cast<uint8_t>(MaxTags);
    PutLE16(h + 26, MdxEntryLength);
    h[30] = 1;
    h[31] = Driver;
    PutLE32(h + 32, static_cast<uint32_t>(HeaderAreaSize / MdxPageSize));
    PutDate(h + 44);
    WriteBlock(0, h, HeaderAreaSize);
    NextFree = HeaderAreaSize;
}

void TVobjMDXFile::WriteTagTable() {
    uint8_t* h = HeaderArea.data();
    const auto count = static_cast<int32_t>(Tags.size());
    PutLE16(h + 28, static_cast<uint32_t>(count));
    h[30] = static_cast<uint8_t>(count + 1);
    uint8_t* table = h + MdxPageSize;
    std::memset(table, 0, static_cast<size_t>(HeaderAreaSize - MdxPageSize));
    // The entries form a binary search tree by name, the entries inserted in table
    // order; the head's right link (offset 17) names the root.
    table[17] = count > 0 ? 1 : 0;
    for (int32_t i = 1; i <= count; ++i) {
        const TVobjIndexTag& tag = *Tags[static_cast<size_t>(i - 1)];
        uint8_t* entry = table + MdxEntryLength * i;
        PutLE32(entry, static_cast<uint32_t>(tag.HeaderPosition / MdxPageSize));
        std::memcpy(entry + 4, tag.TagName.data(), std::min<size_t>(tag.TagName.size(), 10));
        entry[15] = 0x10;
        entry[19] = 2;
        entry[20] = static_cast<uint8_t>(tag.KeyType);
        if (i == 1) continue;
        for (int32_t at = 1;;) {
            uint8_t* node = table + MdxEntryLength * at;
            const int32_t side = std::memcmp(entry + 4, node + 4, 11) < 0 ? 16 : 17; // left, right
            if (node[side] == 0) {
                node[side] = static_cast<uint8_t>(i);
                entry[18] = static_cast<uint8_t>(at);
                break;
            }
            at = node[side];
        }
    }
    WriteBlock(0, h, HeaderAreaSize);
    HeaderAreaChanged = true;
}

void TVobjMDXFile::StampHeaderArea() {
    uint8_t* header = HeaderArea.data();
    if (HeaderAreaChanged) PutDate(header + 1);
    // Other writers allocate from the pages in use: it must cover every block.
    PutLE32(header + 32, static_cast<uint32_t>(FindFileEnd() / MdxPageSize));
    WriteBlock(0, header, MdxPageSize);
    HeaderAreaChanged = false;
    Grown = false;
}

void TVobjMDXFile::WriteBackChanges() {
    TVobjIndexFile::WriteBackChanges();
    if (Grown) StampHeaderArea();
}

int32_t TVobjMDXFile::AllocateNode() {
    if (NextFree == -1) FindFileEnd();
    const int32_t position = NextFree;
    NextFree += BlockBytes;
    Grown = true;
    return position;
}

int32_t TVobjMDXFile::FindFileEnd() {
    const int32_t size = DiskFile ? DiskFile->FileSize() : 0;
    // A truncated file still gets its new blocks on page boundaries.
    NextFree = std::max((size + MdxPageSize - 1) / MdxPageSize * MdxPageSize, HeaderAreaSize);
    return NextFree;
}

// ---------------------------------------------------------------------------
// Tags: create, delete, rebuild
// ---------------------------------------------------------------------------

int32_t TVobjMDXFile::TagIndexFor(const std::string& Name) const {
    for (int32_t i = TagCount() - 1; i >= 0; --i)
        if (AnsiCompareText(Tags[static_cast<size_t>(i)]->TagName, Name) == 0) return i;
    return -1;
}

bool TVobjMDXFile::CreateTag(const std::string& Name, const std::string& KeyExpr,
                             const std::string& ForExpr, bool IsAscending, bool IsUnique) {
    if (!DiskFile || !Valid) return false;
    std::string name = AnsiUpperCase(std::string(Trim(Name)));
    // A tag table entry holds ten characters of the name.
    name = std::string(TrimRight(std::string_view(name).substr(0, 10)));
    if (name.empty()) return false;
    const int32_t replaced = TagIndexFor(name);
    if (replaced < 0 && TagCount() >= MdxTagCapacity(HeaderAreaSize))
        throw ETarnisError("Index " + DiskFile->FileName + " holds " + std::to_string(TagCount()) +
                           " tags, no more can be added");

    // The new tag is built before the tag table changes, so that a definition that
    // fails leaves every tag as it was.
    auto tag = std::make_unique<TVobjMDXTag>(this, name, -1);
    bool result = false;
    try {
        result = tag->DefineTag(name, KeyExpr, ForExpr, IsAscending, IsUnique);
    } catch (...) {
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
    if (replaced >= 0)
        Tags[static_cast<size_t>(replaced)] = std::move(tag);
    else
        Tags.push_back(std::move(tag));
    WriteTagTable();
    return true;
}

bool TVobjMDXFile::DeleteTag(const std::string& Name) {
    if (Tags.empty()) return false;
    const int32_t index = TagIndexFor(std::string(Trim(Name)));
    if (index < 0) return false;
    Tags.erase(Tags.begin() + index);
    WriteTagTable();
    if (Tags.empty()) RebuildAll();
    return true;
}

void TVobjMDXFile::RebuildAll() {
    if (!DiskFile || !Valid) return;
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

    for (const auto& item : Tags)
        static_cast<TVobjMDXTag&>(*item).DiscardPath();
    // The file may be a new one (a rebuild into a replacement): the header area is
    // written from memory.
    DiskFile->Truncate(0);
    WriteBlock(0, HeaderArea.data(), HeaderAreaSize);
    NextFree = HeaderAreaSize;
    std::string failures;
    for (const auto& item : Tags) {
        auto& tag = static_cast<TVobjMDXTag&>(*item);
        tag.HeaderPosition = AllocateNode();
        tag.FirstPage = 0;
        tag.LastPage = 0;
        tag.HeaderChanged = true;
        tag.WriteHeader();
        try {
            tag.BuildTag();
        } catch (const std::exception& e) {
            // The tag keeps its definition and an empty tree, so that a rebuild after
            // the record is corrected restores it; the others are still rebuilt.
            NoteTagNotBuilt(failures, tag.TagName, tag.BuildRecord, e.what());
            tag.DiscardPath();
            tag.WriteEmptyRoot();
            tag.HeaderChanged = true;
            tag.WriteHeader();
        }
    }
    WriteTagTable();
    StampHeaderArea();
    RaiseTagsNotBuilt(failures);
}

bool TVobjMDXFile::RenameFile(const std::string& NewName) {
    if (!TVobjIndexFile::RenameFile(NewName)) return false;
    PutBaseName(HeaderArea.data(), NewName);
    WriteBlock(0, HeaderArea.data(), 32);
    return true;
}

} // namespace tarnis
