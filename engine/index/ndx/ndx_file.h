// The single-key index file (".NDX"): one tag, a B+-tree of 512-byte blocks in which
// every key stands in a leaf and each branch entry repeats the highest key of its
// child. ndx_codec.h draws the bytes of the header and of a block.
//
//   TVobjNDXFile  the file, its one tag, block allocation, emptying and rebuilding
//   TVobjNDXTag   the header, the stored key forms, blocks to and from the
//                 framework's nodes
//   TVobjSortNdx  (ndx_builder.h) the bottom-up block writer of a build
//
// Stored key forms (ConvertKey, by KeyType):
//   'C'  the text (a logical as "T" or "F") without trailing characters of code 32
//        or below, cut to the key length
//   'N'  the number as a double
//   'D'  the Julian day number as a double; the blank date as BlankDateKey (1e100 in
//        files built here), so blank dates sort after every real date
//
// Defining a tag: a text key gets the length of the key of the table's current
// record, a number key 12 (entries of 20 bytes; the header records 8), a date key 8.
// EntrySize and MaxBranchKeys follow from the key length (ndx_codec.h).
//
// Splits. A node holding more than MaxBranchKeys entries is split when it is
// written: the first N - N div 2 entries go to a new block at the file's end (its
// highest key goes into the parent), the others stay in the node's own block. A
// branch block keeps its last entry as its last child only.
//
// Files written by other programs. Where they differ (see the notes in ndx_codec.h)
// this reader follows each writer's meaning:
// - The key form comes from the header (offset 16) as well as from the expression:
//   a date expression over a header that says characters is a date stored as its
//   8-character text yyyymmdd (blank: 8 blanks, sorting first); such a tag converts
//   dates to that text when it is updated. A number expression always means doubles.
// - A date tag whose highest key lies beyond every calendar day (one writer stores
//   the blank date as 21474835648.0) takes that value as its blank date, so that
//   updates put blank dates beside the ones already there.
// - Record numbers in branch entries and the type letter at header offset 9 are
//   ignored; a block is a branch when its first entry has a child.
//
// Decisions of this implementation:
// - A header or block read short (a truncated file), a header that fails the checks
//   of ndx_codec.h, or a root outside the file makes the file invalid
//   (HeaderDamaged); a damaged block is reported as error 2112.
// - The format has no FOR condition: a tag defined with one is refused with an
//   ETarnisError, so that no program sees a tag that another keeps differently. A
//   descending request is built ascending, as the format knows no order.
// - A key expression longer than 487 characters, which the header cannot hold, is
//   refused with an ETarnisError; so is a key of 240 bytes or more ("Sort key length
//   greater than 240 bytes", the sorter's message, also for a table without records).
// - A 'C' key longer than the key length is cut to it, in builds and updates alike.
// - CreateTag on a file that has a tag replaces it: the file is emptied first.
// - The new block of a file whose size is not a multiple of 512 starts at the next
//   block boundary.
// - ChangedExternally (shared files) reads the header's root: another process that
//   grew a new root would otherwise leave this one inserting below the old root.
// - RebuildAll keeps a tag whose build fails empty (its root the empty leaf of
//   EmptyFile) and then raises ETagsNotBuilt, as the framework's contract says.
// - After a rebuild of a table without records the header says next free block 2.
#pragma once

#include "engine/index/index_file.h"
#include "engine/index/ndx/ndx_codec.h"
#include "engine/index/sorter.h"

#include <cstdint>
#include <string>

namespace tarnis {

class TVobjNDXFile;

class TVobjNDXTag : public TVobjIndexTag {
public:
    // The stored form of the blank date of a 'D' tag.
    double BlankDateKey = 1e100;
    // A date tag whose keys are the 8-character text yyyymmdd (KeyType 'C').
    bool DateAsText = false;

    // Header -1: the header goes to a new block (block 0 of a new file); otherwise
    // it is read, and a failure marks the file's HeaderDamaged.
    TVobjNDXTag(TVobjNDXFile* File, std::string Name, int32_t Header);
    ~TVobjNDXTag() override;

    void ConvertKey(TVobjIndexKeyData& Key) override;
    bool DefineTag(const std::string& Name, const std::string& KeyExpr, const std::string& ForExpr,
                   bool Ascending, bool Unique) override;
    // The framework's insertion with the key's RecordNumber 0 (no entry carries one).
    bool AddKey(const TVobjIndexKeyData& Key) override;
    int32_t ReadRootPosition() override;
    bool ReadNode(int32_t Position, TVobjIndexKey& Node) override;
    bool WriteNode(int32_t Position, TVobjIndexKey& Node) override;
    bool ReadHeader() override;
    // Only when HeaderChanged.
    bool WriteHeader() override;

    // Builds the tree from every record of the table (no FOR condition) and writes
    // the header. The cached path is dropped unwritten first.
    void BuildTag();
    // RootPosition := a new block holding an empty leaf.
    void WriteEmptyRoot();
    // Drops the cached path without writing it.
    void DiscardPath();
    TNDXKeyFormat KeyFormat() const;

private:
    // The blank date's form from the tag's highest key (see the file's notes).
    void LearnBlankDate();
};

class TVobjNDXFile : public TVobjIndexFile {
public:
    // The sizes the sorter of a build works with (tests make them small).
    TtvSortLimits SortLimits;

    // Opens (or, with Create, makes empty) the file; without Create its tag is read
    // from block 0, named after the file. Valid tells whether that worked.
    TVobjNDXFile(TVO_dBaseFld* Table, const std::string& FileName, bool ReadWrite, bool Shared,
                 bool Create, bool Overwrite);
    ~TVobjNDXFile() override;

    // Makes the file's tag (replacing one it has) and builds it from the table. A
    // definition that fails or is refused leaves the file without a tag.
    bool CreateTag(const std::string& Name, const std::string& KeyExpr, const std::string& ForExpr,
                   bool Ascending, bool Unique) override;
    int32_t AllocateNode() override;
    int32_t FindFileEnd() override;
    void RebuildAll() override;
    bool ChangedExternally() override;
    // A branch block's last entry carries only its child.
    bool BranchEndsWithChildOnly() const override { return true; }
    // Cuts the file to its header and an empty root leaf at block 1.
    void EmptyFile();

    TVobjNDXTag* Tag() const;
};

} // namespace tarnis
