// The NTX index file (".NTX"): one tag per file, a header page and a B-tree of
// 1024-byte pages (ntx_page.h draws the bytes). A key that stands in a branch page is
// an entry of the index of its own and is held in no leaf.
//
// Pages are only ever added at the end of the file; a page that drops out of the
// tree is never used again. A file built for an empty table is 2048 bytes: the header
// and an empty root leaf at 1024.
//
// Stored keys (ConvertKey), all text, padded with blanks to the key length in a page
// and without trailing blanks in memory:
//   'C'  the text (a logical as "T" or "F") without trailing characters of code 32 or
//        below.
//   'N'  the absolute value as fixed-point digits right-aligned in the key length with
//        the key's decimals, blanks made "0"; a negative number has every digit d
//        replaced by the character 92 - d ("0" -> ",", "9" -> "#"), so that it sorts
//        before every positive number and among the negatives in numeric order.
//   'D'  "yyyymmdd"; "00000000" for the blank date (a key of blanks, as other
//        programs write the blank date, is read as "00000000").
//
// Pages in memory. The framework's nodes hold, in each branch entry, the highest key
// below it (index_file.h). ReadNode gives an NTX page that form:
//   - a branch gets one more entry for the child after its last key, keyed by the
//     key that follows the page in its parent (a copy of the parent's current entry),
//     or, on the tree's right edge (every ancestor at its last entry), by the
//     sentinel that sorts after every key;
//   - a leaf that is not the last of the tree gets a copy of the key that follows it
//     in its parent, so that a walk over the leaves meets every key once.
// WriteNode undoes this: a branch's last entry is written as the page's last child
// only, a leaf drops its last entry unless it is on the right edge. A node of more
// than M entries is split: the first N - N div 2 entries go to a new page at the end
// of the file, whose last one goes up into the parent as the key in front of the node.
//
// Equal keys keep no record order (RecordOrdered false); a new key goes after the
// keys equal to it.
//
// Decisions of this implementation:
// - A descending tag (header byte 280, where the other programs that write NTX files
//   mark it, or byte 279) is stored, searched, walked and maintained in descending
//   key order (ReverseCompare); a build with Ascending false writes it so and marks
//   both bytes.
// - The header is checked when it is read (NTXHeaderProblem): a damaged one makes the
//   file invalid (HeaderDamaged), and so does a header read short. A page read short
//   or with a count or offset outside the page is reported as error 2112.
// - A build keeps every leaf non-empty: when the last key would go up as a separator
//   and leave an empty last leaf, the full leaf's own last key goes up instead.
// - A right-edge leaf emptied by deletions stays in the tree as an empty last leaf
//   (the key before it then stays in the branch); every other emptied page leaves it.
// - A stored key longer than the key length is cut to it (in builds and in updates).
// - A key expression longer than 255 or a FOR expression longer than 741 characters
//   cannot be stored: CreateTag refuses it with an engine error.
// - CreateTag on a file that has a tag replaces it. The tag is named after the file
//   (its base name, upper case) whatever name CreateTag is given, as it is when the
//   file is opened again.
// - An empty leaf page is written with its item offsets (count 0), not as zeros: a
//   program that places new items by the stored offsets would otherwise write them
//   over the page's count. An all-zero page is read as an empty leaf.
#pragma once

#include "engine/index/index_file.h"
#include "engine/index/ntx/ntx_page.h"
#include "engine/index/sorter.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace tarnis {

class TVobjNTXFile;

// The stored key of the blank date; a page that holds blanks for it (as other
// programs write) is read as holding this.
constexpr std::string_view BlankDateKey = "00000000";

class TVobjNTXTag : public TVobjIndexTag {
public:
    uint16_t HalfBranchKeys = 0;
    int32_t KeyDecimals = 0;

    // Header -1 allocates the header page; otherwise the header is read, and a
    // failure marks the file's HeaderDamaged.
    TVobjNTXTag(TVobjNTXFile* File, std::string Name, int32_t Header);
    ~TVobjNTXTag() override;

    void ConvertKey(TVobjIndexKeyData& Key) override;
    bool DefineTag(const std::string& Name, const std::string& KeyExpr, const std::string& ForExpr,
                   bool Ascending, bool Unique) override;
    int32_t ReadRootPosition() override;
    bool ReadNode(int32_t Position, TVobjIndexKey& Node) override;
    bool WriteNode(int32_t Position, TVobjIndexKey& Node) override;
    bool ReadHeader() override;
    bool WriteHeader() override;
    // The framework's, then STR() without a width takes its field's width.
    void CompileKeyExpression() override;

    // The stored form of an evaluated key, not cut to the key length.
    void StoredForm(TVobjIndexKeyData& Key) const;
    // Builds the tree from the table (ntx_builder.cpp) and writes the header.
    void BuildTag();
    // RootPosition := a new page holding an empty leaf.
    void WriteEmptyRoot();
    // An empty leaf page (count 0, the item offsets in place) at Position.
    void WriteEmptyLeaf(int32_t Position);
    // Drops the cached path without writing it.
    void DiscardPath();

private:
    // Node's entries From .. To - 1 into Builder (started), as page items.
    void PutEntries(TNTXPageBuilder& Builder, const TVobjIndexKey& Node, int32_t From,
                    int32_t To) const;
};

class TVobjNTXFile : public TVobjIndexFile {
public:
    int16_t UpdateCount = 1; // header offset 2; 1 .. 32767
    // The sizes the sorter of a build works with (tests make them small).
    TtvSortLimits SortLimits;

    TVobjNTXFile(TVO_dBaseFld* Table, const std::string& FileName, bool ReadWrite, bool Shared,
                 bool Create, bool Overwrite);
    ~TVobjNTXFile() override;

    bool CreateTag(const std::string& Name, const std::string& KeyExpr, const std::string& ForExpr,
                   bool Ascending, bool Unique) override;
    int32_t AllocateNode() override;
    int32_t FindFileEnd() override;
    void RebuildAll() override;
    bool UpdateRecordKeys(int32_t Record, bool Appended) override;
    bool ChangedExternally() override;
    bool KeysInBranches() const override { return true; }

    // Cuts the file to the header and an empty root leaf at 1024 (change counter 1).
    void EmptyFile();

    TVobjNTXTag* Tag() const;
};

} // namespace tarnis
