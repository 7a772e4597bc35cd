/*
 * Decodes an MDX file's bytes without the engine into a RawMdx: header fields, each tag's header
 * fields and its leaf entries in tree order, plus a Problems list for every layout rule that is
 * broken. The small readers return 0 or an empty string past the end, so damaged offsets read as
 * values rather than running out of the buffer. DecodeMdx checks the 2048-byte header area, then
 * follows each tag table entry to its header page and walks that tag's tree level by level,
 * checking leaf order with CompareStored. Finally it walks the tag table as a binary search tree
 * by name.
 */
#include "mdx_test_support.h"

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>

namespace tarnis::test {

namespace {

// Reads a little-endian 32-bit value, or 0 when the four bytes run past the end. The top byte is
// widened before its 24-bit shift. Bytes 01 02 00 00 give 513.
uint32_t Le32(const std::string& b, size_t at) {
    if (at + 4 > b.size()) return 0;
    return static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8 |
           static_cast<uint8_t>(b[at + 2]) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24;
}
// Reads a little-endian 16-bit value, or 0 when the two bytes run past the end.
uint16_t Le16(const std::string& b, size_t at) {
    if (at + 2 > b.size()) return 0;
    return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1])
                                                                   << 8);
}
// Takes up to max bytes from at and cuts them at the first zero byte; returns empty when at is
// past the end. "NAME" followed by zero bytes gives NAME.
std::string Text(const std::string& b, size_t at, size_t max) {
    if (at >= b.size()) return {};
    const std::string s = b.substr(at, max);
    return s.substr(0, s.find('\0'));
}

// The order of two stored keys of the type, as the dBase IV writers sort them.
int CompareStored(char type, const std::string& a, const std::string& b) {
    if (type == 'D') {
        double x = 0, y = 0;
        // Date keys are compared as 8-byte doubles copied in native byte order.
        std::memcpy(&x, a.data(), 8);
        std::memcpy(&y, b.data(), 8);
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    if (type == 'N') {
        // Sign first; then exponent byte and digit bytes, reversed for negatives.
        const bool na = (static_cast<uint8_t>(a[1]) & 0x80) != 0;
        const bool nb = (static_cast<uint8_t>(b[1]) & 0x80) != 0;
        if (na != nb) return na ? -1 : 1;
        // Byte 1, whose top bit is the sign, is dropped, and byte 0 followed by bytes 2 onward are
        // compared bytewise. For two negative numbers the result is flipped.
        std::string ka = a.substr(0, 1) + a.substr(2);
        std::string kb = b.substr(0, 1) + b.substr(2);
        const int c = ka.compare(kb);
        const int s = c < 0 ? -1 : (c > 0 ? 1 : 0);
        return na ? -s : s;
    }
    const int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

} // namespace

RawMdx DecodeMdx(const std::string& path) {
    RawMdx mdx;
    std::ifstream in(path, std::ios::binary);
    const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto problem = [&](const std::string& text) { mdx.Problems.push_back(text); };
    // The header area is the first four 512-byte pages. A shorter file gives only this problem and
    // no fields.
    if (file.size() < 2048) {
        problem("file shorter than its header area");
        return mdx;
    }
    mdx.Version = static_cast<uint8_t>(file[0]);
    mdx.BaseName = Text(file, 4, 16);
    mdx.PagesPerBlock = Le16(file, 20);
    mdx.BlockBytes = Le16(file, 22);
    mdx.MaxTags = static_cast<uint8_t>(file[25]);
    mdx.EntryLength = Le16(file, 26);
    mdx.PagesInUse = Le32(file, 32);
    // Byte 17 of the 32-byte table entry at 512 holds the root of the tag tree; tags themselves
    // are entries 1 onward.
    mdx.RootEntry = static_cast<uint8_t>(file[512 + 17]);
    const uint16_t count = Le16(file, 28);
    if (mdx.Version != 2) problem("version " + std::to_string(mdx.Version));
    if (mdx.PagesPerBlock != 2 || mdx.BlockBytes != 1024) problem("block size");
    if (mdx.EntryLength != 32 || mdx.MaxTags != 48) problem("tag table sizes");
    if (file[24] != 0 && file[24] != 1) problem("offset 24 is not 0 or 1");
    // Byte 30 must be one more than the tag count: 9 tags give 10.
    if (static_cast<uint8_t>(file[30]) != count + 1) problem("offset 30 is not the tag count + 1");
    // The file must be exactly PagesInUse pages of 512 bytes.
    if (mdx.PagesInUse * 512 != file.size()) problem("pages in use is not the file size");
    // Entry i lies at 512 + 32 × i, so entry 47 ends at 2048, the end of the header area; a higher
    // count would run past it.
    if (count > 47) {
        problem("more than 47 tags");
        return mdx;
    }
    const size_t block = 1024;

    for (uint16_t i = 1; i <= count; ++i) {
        const size_t e = 512 + 32 * i;
        RawMdxTag tag;
        tag.HeaderPage = Le32(file, e);
        tag.Name = Text(file, e + 4, 11);
        tag.Left = static_cast<uint8_t>(file[e + 16]);
        tag.Right = static_cast<uint8_t>(file[e + 17]);
        tag.Parent = static_cast<uint8_t>(file[e + 18]);
        tag.EntryType = file[e + 20];
        if (file[e + 15] != 0x10 || file[e + 19] != 2) problem(tag.Name + ": entry bytes 15/19");
        // A header page below 2048, or whose 1024-byte block passes the end of the file, keeps
        // only its table fields. It is still pushed, so that Tags[n - 1] stays tag table entry n
        // for the tree walk below.
        const size_t h = size_t{tag.HeaderPage} * 512;
        if (h < 2048 || h + block > file.size()) {
            problem(tag.Name + ": header page outside the file");
            mdx.Tags.push_back(tag);
            continue;
        }
        tag.RootPage = Le32(file, h);
        tag.Options = static_cast<uint8_t>(file[h + 8]);
        tag.KeyType = file[h + 9];
        tag.KeyLength = Le16(file, h + 12);
        tag.KeysPerNode = Le16(file, h + 14);
        tag.EntrySize = Le16(file, h + 18);
        tag.UniqueFlag = static_cast<uint8_t>(file[h + 23]);
        tag.KeyExpression = Text(file, h + 24, 221);
        tag.HasFor = file[h + 245] != 0;
        tag.ForExpression = Text(file, h + 762, block - 762);
        tag.FirstPage = Le32(file, h + 248);
        tag.LastPage = Le32(file, h + 252);
        if (tag.EntryType != tag.KeyType) problem(tag.Name + ": entry and header key types differ");
        // Besides 0x10, only 0x40 and 0x08 may be set. 0x40 must agree with the unique byte at 23,
        // and 0x08 makes the leaf order descending below.
        if ((tag.Options & ~0x48) != 0x10) problem(tag.Name + ": options");
        if (((tag.Options & 0x40) != 0) != (tag.UniqueFlag == 1) || (tag.UniqueFlag & ~1) != 0)
            problem(tag.Name + ": unique flag at 23 disagrees with the options");
        // The entry size is the key length plus the 4-byte record or page number, rounded up to a
        // multiple of 4: key length 10 gives 14, rounded up to 16.
        if (tag.EntrySize != (tag.KeyLength + 4 + 3) / 4 * 4) problem(tag.Name + ": entry size");
        // 1012 bytes of the block remain after 12, so a 16-byte entry gives 63 keys per node.
        if (tag.KeyLength == 0 || tag.KeysPerNode != (block - 12) / tag.EntrySize)
            problem(tag.Name + ": keys per node");
        if (file[h + 246] != 1) problem(tag.Name + ": offset 246");
        // Byte 16 must be 1 exactly when the key type is D.
        if ((tag.KeyType == 'D') != (file[h + 16] == 1)) problem(tag.Name + ": date flag");
        const int direction = (tag.Options & 0x08) != 0 ? -1 : 1;

        // The tree, level by level.
        std::vector<std::pair<uint32_t, std::string>> level{{tag.RootPage, std::string()}};
        // Shared by every level of this tag, so a page reached twice, including a loop back to an
        // ancestor, is reported and not read again. The depth cap of 64 also bounds the walk.
        std::set<uint32_t> seen;
        std::string previousLeaf;
        bool havePrevious = false;
        for (int depth = 0; !level.empty() && depth < 64; ++depth) {
            tag.Levels = depth + 1;
            std::vector<std::pair<uint32_t, std::string>> next;
            bool leaves = false;
            for (size_t n = 0; n < level.size(); ++n) {
                const auto& [page, parentKey] = level[n];
                const size_t at = size_t{page} * 512;
                if (at < 2048 || at + block > file.size() || !seen.insert(page).second) {
                    problem(tag.Name + ": node page " + std::to_string(page) + " bad or repeated");
                    continue;
                }
                const uint32_t keys = Le32(file, at);
                // A count above KeysPerNode would read entries past the node, so the node is
                // skipped.
                if (keys > tag.KeysPerNode) {
                    problem(tag.Name + ": node " + std::to_string(page) + " holds too many keys");
                    continue;
                }
                // The four bytes after the last key's entry hold a branch's last child page and
                // are 0 in a leaf. With 3 keys of 16 bytes they are read at at + 56.
                const bool leaf = Le32(file, at + 8 + keys * tag.EntrySize) == 0;
                // The node at index 0 decides whether the level holds leaves; any node of the
                // other kind on that level is reported.
                if (n == 0) leaves = leaf;
                if (leaf != leaves) problem(tag.Name + ": leaves and branches on one level");
                // Only a root that is a leaf may hold no keys, as an empty tag does.
                if (keys == 0 && (depth > 0 || !leaf))
                    problem(tag.Name + ": node " + std::to_string(page) + " without keys");
                std::string last;
                // A branch has one more child than it has keys; the extra child is handled at k ==
                // keys.
                for (uint32_t k = 0; k < keys + (leaf ? 0 : 1); ++k) {
                    const size_t en = at + 8 + k * tag.EntrySize;
                    const uint32_t value = Le32(file, en);
                    if (k == keys) { // a branch's keyless last child
                        next.emplace_back(value, parentKey);
                        continue;
                    }
                    const std::string key = file.substr(en + 4, tag.KeyLength);
                    if (leaf) {
                        // previousLeaf persists across nodes and levels, so leaf order is checked
                        // over the whole tag from left to right. direction flips the test for
                        // descending tags.
                        if (havePrevious &&
                            direction * CompareStored(tag.KeyType, previousLeaf, key) > 0)
                            problem(tag.Name + ": leaf keys out of order at node " +
                                    std::to_string(page));
                        previousLeaf = key;
                        havePrevious = true;
                        // In a leaf, the value stored with the key is the record number.
                        tag.Entries.push_back({value, key});
                    } else {
                        next.emplace_back(value, key);
                    }
                    last = key;
                }
                // A node's highest key is its parent's key for it (the last child of a
                // branch inherits the branch's own).
                if (depth > 0 && leaf && !parentKey.empty() && keys > 0 && last != parentKey)
                    problem(tag.Name + ": parent key of node " + std::to_string(page) +
                            " is not its highest key");
            }
            // Reaching the leaves ends the descent; otherwise the collected children form the next
            // level.
            if (leaves) break;
            level = std::move(next);
        }
        mdx.Tags.push_back(tag);
    }

    // The tag table tree: a binary search tree by name.
    if (count > 0 && mdx.RootEntry == 0) problem("no root entry");
    std::set<int> reached;
    // Walks the name tree from the root entry, carrying the names that each entry must lie
    // between. A link of 0 means no child. A link above count, or one reached twice, is reported
    // and not followed, which ends any loop.
    std::function<void(int, int, const std::string*, const std::string*)> walk =
        [&](int at, int parent, const std::string* low, const std::string* high) {
            if (at == 0) return;
            if (at > count || !reached.insert(at).second) {
                problem("tag tree link " + std::to_string(at) + " bad or repeated");
                return;
            }
            const RawMdxTag& t = mdx.Tags[static_cast<size_t>(at - 1)];
            if (t.Parent != parent) problem(t.Name + ": parent link");
            if ((low && t.Name < *low) || (high && t.Name > *high))
                problem(t.Name + ": out of name order in the tag tree");
            walk(t.Left, at, low, &t.Name);
            walk(t.Right, at, &t.Name, high);
        };
    walk(mdx.RootEntry, 0, nullptr, nullptr);
    // Every tag must be reached exactly once from the root.
    if (static_cast<int>(reached.size()) != count) problem("tag tree does not reach every tag");
    return mdx;
}

} // namespace tarnis::test
