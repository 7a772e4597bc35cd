// Shared pieces of the multiple-index tests: an independent decoder of the MDX bytes
// (it uses nothing of the engine) that checks the layout the dBase IV writers expect
// and gives every tag's entries in tree order, and the fixture's expected walks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarnis::test {

struct RawMdxEntry {
    uint32_t Record = 0;
    std::string Key; // the stored bytes, key length long
};

struct RawMdxTag {
    std::string Name;
    uint32_t HeaderPage = 0;
    uint8_t Left = 0, Right = 0, Parent = 0; // tag table tree links
    char EntryType = 0;                      // tag table entry offset 20
    uint32_t RootPage = 0;
    uint8_t Options = 0;
    char KeyType = 0;
    uint16_t KeyLength = 0;
    uint16_t KeysPerNode = 0;
    uint16_t EntrySize = 0;
    uint8_t UniqueFlag = 0; // header offset 23
    bool HasFor = false;
    std::string KeyExpression;
    std::string ForExpression;
    uint32_t FirstPage = 0, LastPage = 0;
    int32_t Levels = 0;
    std::vector<RawMdxEntry> Entries; // the leaves' entries, left to right
};

struct RawMdx {
    uint8_t Version = 0;
    std::string BaseName;
    uint16_t PagesPerBlock = 0, BlockBytes = 0;
    uint8_t MaxTags = 0;
    uint16_t EntryLength = 0;
    uint32_t PagesInUse = 0;
    uint8_t RootEntry = 0; // offset 17 of the 32 bytes at 512
    std::vector<RawMdxTag> Tags;
    std::vector<std::string> Problems;
};

// Decodes the file and checks: the header area fields, each tag table entry's tree
// links (a binary search tree by name rooted at the head's offset 17, parents
// consistent), each tag header (options against offset 23, entry size and keys per
// node from the key length), each tree (every node inside the file and on a block of
// its own, key counts within the node, all leaves on one level, keys in the tag's
// order within and across nodes, every branch key the highest key of its child).
RawMdx DecodeMdx(const std::string& path);

} // namespace tarnis::test
