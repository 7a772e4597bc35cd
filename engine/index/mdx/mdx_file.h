// The multiple index file (".MDX", dBase IV): up to 47 tags of one table in one file,
// each a B-tree of fixed-size blocks of uncompressed entries.
//
// Positions on disk are page numbers (a page is 512 bytes); a block is PagesPerBlock
// pages (2: 1024 bytes in every file the engine makes). Integers are little-endian.
// In memory (the framework's node and header positions, NextFree) positions are byte
// offsets, page x 512, so that the framework's checks against the end of the file
// hold; they are turned into pages where they are written.
//
// Header area (PagesPerBlock x BlockBytes bytes from page 0, 2048 in a new file):
//     0   1  version 2
//     1   3  date of the last change of the tag table: year - 1900, month, day
//     4  16  the table's base name, upper case, zero-padded
//    20   2  PagesPerBlock            22  2  BlockBytes
//    24   1  1: the table's production index (its base name), else 0
//    25   1  MaxTags 48
//    26   2  32, tag table entry length
//    28   2  number of tags           30  1  number of tags + 1 (next tag number)
//    31   1  the table's language-driver byte
//    32   4  pages in use (the end of the file in pages)
//    36   4  first free page: 0 (this engine never reuses space)
//    44   3  date of creation
//   512  32  the tag table's head: offset 17 the number of the root entry (1), 0
//            without tags
//   512 + 32 i  (i = 1 .. tags): the entry of tag i
//            0  4  page of the tag header
//            4 11  tag name, upper case, zero-padded
//           15  1  0x10
//           16  1  left, 17 right, 18 parent: entry numbers of a binary search tree
//                  of the entries by name (byte order), built by inserting the entries
//                  in table order; 0 = none
//           19  1  2
//           20  1  key type 'C', 'N' or 'D'
//   A 2048-byte area holds entries 1 .. 47.
//
// Tag header (one block at its page):
//     0   4  root node page                4  1  PagesPerBlock (2)
//     8   1  options: 0x10, + 0x08 descending, + 0x40 unique
//     9   1  key type                     11  1  the table's language-driver byte
//    12   2  key length                   14  2  keys per node: (BlockBytes - 12) div
//                                                 entry size
//    16   1  1 for a date key             18  2  entry size: key length + 4 rounded up
//                                                 to a multiple of 4
//    20   1  1                            23  1  0x01 when unique (what the dBase IV
//                                                 writers read; 0x40 is read too)
//    24 221  key expression, zero-terminated
//   245   1  1 when there is a FOR condition
//   246   1  1
//   248   4  first node page of the tag   252  4  last node page allocated for it
//   480   1  1 when the key is one field (kept as found, 0 in new tags)
//   762      FOR expression, zero-terminated, to the block's end
//   A header read from a file is rewritten over its own bytes, so bytes this engine
//   does not use stay as their writer put them.
//
// Node (one block):
//     0   4  number of keys n
//     4   4  page of the tag's node allocated before this one (0: none)
//     8      entries of entry-size bytes: a 4-byte number, then the key (key
//            length bytes, stored form of mdx_keys.h), then zeros
//   Leaf: the n numbers are record numbers; the 4 bytes after the n-th entry are 0.
//   Branch: n keys and n + 1 child pages; key i is the highest key of child i, the
//   entry after the n-th holds only the last child's page (not 0). So a node holds
//   at most keys-per-node keys, and in memory a branch has n + 1 entries, the last
//   with the highest key of its subtree when the framework knows it and no key when
//   it was read (it is never written; the tree checker skips it).
//   A descending tag stores its keys in descending order.
//
// Decisions of this implementation:
// - A header area, tag header or node that cannot be what its writer meant is
//   damage: block size not PagesPerBlock x 512, a tag count beyond the area, a tag
//   header page outside the file, a key length of 0 or beyond its block, an entry
//   size below key length + 4, a key type other than C, N and D, a node position
//   outside the file, a key count beyond the block, a child page 0 or beyond the
//   file, a record number 0 in a leaf. The file is then invalid (header) or error
//   2112 is reported (node).
// - New tags are appended to the tag table (the tree by name makes the order
//   searchable, as the dBase IV writers keep it), replacing a tag of that name in
//   place. The table's entries are rewritten whenever the table changes.
// - Keys per node follow the dBase IV writers ((BlockBytes - 12) div entry size),
//   not the stricter (BlockBytes - 8) div entry size - 1: their files fill nodes so.
// - Splits: a node holding more entries than fit is cut, the first c - c div 2
//   entries going to a new block at the end of the file, the rest staying.
// - Equal keys: a build writes them in ascending record order, in descending tags
//   too (as the dBase IV writers do); an update inserts a key after its equals.
// - RebuildAll restarts each tag's first and last page.
// - No change counter exists in the format: a shared file is not reread when
//   another process changes it (ChangedExternally is false).
#pragma once

#include "engine/index/index_file.h"
#include "engine/index/sorter.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tarnis {

class TVobjMDXFile;

constexpr int32_t MdxPageSize = 512;
constexpr int32_t MdxEntryLength = 32;
constexpr uint8_t MdxOptionBase = 0x10;
constexpr uint8_t MdxOptionDescending = 0x08;
constexpr uint8_t MdxOptionUnique = 0x40;
constexpr uint8_t MdxUniqueFlag = 0x01;
constexpr int32_t MdxKeyExpressionOffset = 24;
constexpr int32_t MdxKeyExpressionEnd = 245;
constexpr int32_t MdxForExpressionOffset = 762;
constexpr int32_t MdxMaxKeyLength = 100;
// The tag table of a header area of HeaderAreaSize bytes holds entries 1 .. this.
constexpr int32_t MdxTagCapacity(int32_t HeaderAreaSize) {
    return (HeaderAreaSize - MdxPageSize) / MdxEntryLength - 1;
}

class TVobjMDXTag : public TVobjIndexTag {
public:
    int32_t BlockBytes;
    int32_t FirstPage = 0; // first node page of the tag, 0 = none yet
    int32_t LastPage = 0;  // last node page allocated for the tag

    // Header -1 allocates a header block at the end of the file; otherwise the header
    // at that byte position is read, and a failure marks the file's HeaderDamaged.
    TVobjMDXTag(TVobjMDXFile* File, std::string Name, int32_t Header);
    ~TVobjMDXTag() override;

    void ConvertKey(TVobjIndexKeyData& Key) override;
    // Fixes the key type and length from the key of the table's current record and
    // builds the tag. False (nothing built) when the key gives no value, an empty text
    // or a text longer than 100 bytes.
    bool DefineTag(const std::string& Name, const std::string& KeyExpr, const std::string& ForExpr,
                   bool Ascending, bool Unique) override;
    // The framework's insertion with the key's RecordNumber 0: MDX entries carry none.
    bool AddKey(const TVobjIndexKeyData& Key) override;
    int32_t ReadRootPosition() override;
    bool ReadNode(int32_t Position, TVobjIndexKey& Node) override;
    bool WriteNode(int32_t Position, TVobjIndexKey& Node) override;
    bool ReadHeader() override;
    bool WriteHeader() override;

    // (Re)builds the tag's nodes from the table and writes its header.
    void BuildTag();
    // RootPosition := a new empty root leaf.
    void WriteEmptyRoot();
    // Drops the cached path without writing it.
    void DiscardPath();
    // Records a node allocated for the tag at byte position Position: FirstPage,
    // LastPage. Answers the page allocated before it (a node's back link).
    int32_t NoteNodePage(int32_t Position);
    // The language-driver byte written at header offset 11.
    uint8_t LanguageDriver = 0;

    // Entries one node holds: keys of a leaf, keys + 1 children of a branch.
    int32_t LeafCapacity() const { return MaxBranchKeys; }
    int32_t BranchCapacity() const { return MaxBranchKeys + 1; }
    // Entry's key in stored form into Out (KeyLength bytes).
    void StoreKey(const TtvVariant& Key, uint8_t* Out) const;

private:
    // The header block as read (bytes other writers use are written back as found).
    std::unique_ptr<uint8_t[]> HeaderImage;
    // Entries From .. To - 1 of Node into a zeroed image as one node.
    void EncodeNode(uint8_t* Image, const TVobjIndexKey& Node, int32_t From, int32_t To,
                    int32_t BackLink) const;
    bool DecodeEntry(const uint8_t* Entry, bool Leaf, TVobjIndexKeyData& Out) const;
    void SetSizes();
};

class TVobjMDXFile : public TVobjIndexFile {
public:
    int32_t BlockBytes = 1024;
    int32_t HeaderAreaSize = 2048;
    int32_t MaxTags = 48;
    int32_t PagesPerBlock = 2;
    bool HeaderAreaChanged = false;
    // The sizes the sorter of a build works with (tests make them small).
    TtvSortLimits SortLimits;

    // Opens (or, with Create, makes) the file and reads its tag table; Valid tells
    // whether that worked.
    TVobjMDXFile(TVO_dBaseFld* Table, const std::string& FileName, bool ReadWrite, bool Shared,
                 bool Create, bool Overwrite);
    // Writes a changed header area, then frees the tags.
    ~TVobjMDXFile() override;

    bool CreateTag(const std::string& Name, const std::string& KeyExpr, const std::string& ForExpr,
                   bool Ascending, bool Unique) override;
    bool DeleteTag(const std::string& Name) override;
    int32_t AllocateNode() override;
    int32_t FindFileEnd() override;
    void RebuildAll() override;
    bool RenameFile(const std::string& NewName) override;
    bool BranchEndsWithChildOnly() const override { return true; }
    // Shared use: the header's pages in use follow the blocks this process added.
    void WriteBackChanges() override;

    // The language-driver byte of the table (0 without a table), written into the
    // header area and new tag headers.
    uint8_t LanguageDriver() const { return Driver; }

private:
    uint8_t Driver;
    // The header area as this process last read or wrote it.
    std::vector<uint8_t> HeaderArea;
    bool Grown = false; // blocks were added: the header's pages in use are behind
    // Writes the tag table for Tags (count, entries, the name tree) and the header
    // fields that follow it; HeaderAreaChanged := true.
    void WriteTagTable();
    // Writes the pages in use (the file's end), and the date when the tag table
    // changed.
    void StampHeaderArea();
    bool ReadHeaderArea();
    void WriteNewHeaderArea();
    // The last tag whose name equals Name, ignoring case; -1 when none.
    int32_t TagIndexFor(const std::string& Name) const;
};

} // namespace tarnis
