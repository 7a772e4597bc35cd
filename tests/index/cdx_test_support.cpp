/*
 * Test support for CDX index files. It reads expected tag walks from text fixtures, copies a table
 * with its memo and index into a work folder, and keeps attached indexes current after each record
 * write. It can also add an empty tag to an open index file without building it. It also decodes a
 * CDX file straight from its bytes and checks it. That decoder reads the directory header and tree
 * first, then one header and tree per tag named in the directory's leaves, collecting every rule
 * broken as text in RawCdx::Problems.
 */
#include "cdx_test_support.h"

#include "engine/base/byte_order.h"
#include "support/test_data.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <set>
#include <stdexcept>

namespace tarnis::test {

// ---------------------------------------------------------------------------
// Expected walks
// ---------------------------------------------------------------------------

std::string Unescape(const std::string& quoted) {
    // Turns each "\xHH" escape into the single byte with that hex value and copies everything else
    // unchanged; for example a\x41b becomes aAb.
    std::string text;
    for (size_t i = 0; i < quoted.size(); ++i) {
        // The escape needs the two hex digits after "\x" to exist, so i + 3 must still be inside
        // the string; a shorter tail is copied as plain text.
        if (quoted[i] == '\\' && i + 3 < quoted.size() && quoted[i + 1] == 'x') {
            text += static_cast<char>(std::stoi(quoted.substr(i + 2, 2), nullptr, 16));
            // Skips the 'x' and both hex digits; the loop's ++i skips the backslash.
            i += 3;
        } else {
            text += quoted[i];
        }
    }
    return text;
}

std::vector<WalkLine> ReadWalk(const std::string& folder, const std::string& tag) {
    std::ifstream in(DataFile(folder + "/expected-walk-" + tag + ".txt"));
    if (!in) throw std::runtime_error("no walk for " + folder + " " + tag);
    std::vector<WalkLine> lines;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        WalkLine walk;
        size_t pos = line.find(' ');
        walk.Record = std::stoi(line.substr(0, pos));
        std::string rest = line.substr(pos + 1);
        // A leading "* " marks a deleted record and is removed so the type letter is again at
        // rest[0].
        if (rest.compare(0, 2, "* ") == 0) {
            walk.Deleted = true;
            rest = rest.substr(2);
        }
        walk.Type = rest[0];
        const size_t open = rest.find('"');
        // Taking the last quote rather than the next one lets the quoted text itself contain
        // quotes.
        const size_t close = rest.rfind('"');
        const std::string quoted = rest.substr(open + 1, close - open - 1);
        if (walk.Type == 'N')
            walk.Number = std::stod(rest.substr(2, open - 3));
        else
            walk.Text = Unescape(quoted);
        lines.push_back(walk);
    }
    return lines;
}

// Copies the memo, index and table files into dir, and returns what CopyDataFile gives for the
// .dbf, which is copied last.
std::string CopyCdxFixture(const std::string& folder, const std::string& dir) {
    CopyDataFile(folder + "/test_cdx.fpt", dir);
    CopyDataFile(folder + "/test_cdx.cdx", dir);
    return CopyDataFile(folder + "/test_cdx.dbf", dir);
}

// ---------------------------------------------------------------------------
// Tables that keep their indexes current
// ---------------------------------------------------------------------------

bool IndexedTable::Notify(TNotifyEvent Event, int32_t Value) {
    // The base class handles the event first. After a write, every attached index then updates the
    // keys of the current record, with Value == 0 passed as the flag. The result is true whatever
    // the base returned.
    TVO_dBaseFld::Notify(Event, Value);
    if (Event == TNotifyEvent::AfterWrite)
        for (TVobjIndexFile* file : Indexes)
            file->UpdateRecordKeys(RecNo, Value == 0);
    return true;
}

// Gives the records of a tag in key order, or in reverse order when forward is false. Move returns
// 0 once it passes the last entry.
std::vector<int32_t> WalkRecords(TVobjIndexTag& tag, bool forward) {
    std::vector<int32_t> records;
    // Drops any cached position so the first Move starts from the top or bottom of the tree.
    tag.ResetNodes(TResetMode::NoPositioning);
    for (int32_t r = tag.Move(forward ? MoveTop : MoveBottom); r != 0;
         r = tag.Move(forward ? MoveNext : MovePrior)) {
        records.push_back(r);
        // A loop in a damaged tree must not hang the test.
        if (records.size() > 10'000'000) break;
    }
    return records;
}

TVobjCDXTag* AddEmptyTag(TVobjCDXFile& file, const std::string& name, const std::string& key,
                         const std::string& forCondition, bool ascending, bool unique,
                         uint8_t collation) {
    // The tag is built up and registered by hand below and only handed to file.Tags at the end, so
    // until then the unique_ptr owns it.
    auto tag = std::make_unique<TVobjCDXTag>(&file, name, -1);
    tag->Collation = collation;
    // The definition without the build (DefineTag builds, and cannot build a tag of
    // key length 240): the framework's part, then the key type and length from the
    // table's current record.
    tag->TVobjIndexTag::DefineTag(name, key, forCondition, ascending, unique);
    tag->Descending = !ascending;
    // The key is evaluated once, into a 256-byte buffer, only to learn its type and width. If
    // evaluation fails, KeyType and KeyLength keep the values the constructor gave them.
    TVobjIndexKeyData value(256);
    bool flag = false;
    if (tag->EvaluateKey(value, flag)) {
        if (value.Kind == vkNumber || value.Kind == vkDate) {
            tag->KeyType = value.Kind == vkNumber ? 'N' : 'D';
            tag->KeyLength = 8;
        } else {
            tag->KeyType = 'C';
            // Collation 2 stores two bytes per character, so a 10-character key becomes 20 bytes.
            tag->KeyLength = static_cast<int16_t>(value.Size * (collation == 2 ? 2 : 1));
        }
    }
    // A branch entry is the key followed by two 4-byte numbers, the record and the child node.
    // This is the same layout the decoder reads.
    tag->EntrySize = static_cast<uint16_t>(tag->KeyLength + 8);
    // Caps the keys that fit in the 500-byte entry area of a node. With key length 10 the entry
    // size is 18, so 500 / 18 gives 27 keys.
    tag->MaxBranchKeys = static_cast<uint16_t>(500 / tag->EntrySize);
    // An empty leaf that is also the root. Marking it changed before Release makes it be written,
    // which gives it the NodePosition the header needs.
    TVobjIndexKey root(tag.get(), 0, nullptr);
    root.NodeKind = TNodeKind::Leaf;
    root.Changed = true;
    root.Release();
    tag->RootPosition = root.NodePosition;
    // The header is written only after RootPosition is set, so it points at the new empty leaf.
    tag->HeaderChanged = true;
    tag->WriteHeader();

    // The directory (structural) tag maps each tag name to the file position of its header. The
    // decoder later follows this reference.
    TVobjIndexKeyData entry;
    entry.SetString(tag->TagName);
    entry.Reference = tag->HeaderPosition;
    // The directory's nodes are reset before the insert and released after it, so the new entry is
    // written to the file.
    file.StructuralTag->ResetNodes(TResetMode::NoPositioning);
    file.StructuralTag->AddKey(entry);
    file.StructuralTag->ReleaseNodes();
    file.Tags.push_back(std::move(tag));
    // The returned pointer is owned by file.Tags and lives as long as the file object.
    return static_cast<TVobjCDXTag*>(file.Tags.back().get());
}

// ---------------------------------------------------------------------------
// The independent decoder
// ---------------------------------------------------------------------------

namespace {

// Number of bits needed to write v. For example, 10 needs 4, 240 needs 8 and 0 needs 0.
int BitLength(uint32_t v) {
    int n = 0;
    while (v) {
        ++n;
        v >>= 1;
    }
    return n;
}

class Decoder {
public:
    Decoder(const std::string& path, uint32_t records, const std::set<std::string>& binary,
            RawCdx& out)
        : bytes_(ReadFileBytes(path)), records_(records), binary_(binary), out_(out) {}

    void Run() {
        // At least three blocks are needed: two for the directory header and one for its root
        // node. The size check only records a problem; the header is still read.
        if (bytes_.size() < 1536 || bytes_.size() % 512 != 0)
            Problem("file size " + std::to_string(bytes_.size()) + " is not whole blocks of 512");
        out_.Directory = Header(0, "");
        // Without a usable directory header there is no way to find the tags, so decoding stops
        // here.
        if (!out_.Problems.empty()) return;
        Tree(out_.Directory, true);
        if (out_.Directory.Levels.empty()) return;
        for (const RawNode& leaf : out_.Directory.Levels.back())
            for (const RawEntry& e : leaf.Entries) {
                // Directory keys are tag names padded with blanks to the key length of 10; the
                // entry's Record holds the tag's header position.
                std::string name = e.Key;
                while (!name.empty() && name.back() == ' ')
                    name.pop_back();
                RawTag tag = Header(static_cast<int32_t>(e.Record), name);
                Tree(tag, false);
                out_.Tags.push_back(std::move(tag));
            }
    }

private:
    std::string bytes_;
    uint32_t records_;
    // Names of tags whose keys are padded with zero bytes instead of blanks.
    const std::set<std::string>& binary_;
    RawCdx& out_;
    // Node positions already decoded, shared by the directory and all tags, so a node reached
    // twice anywhere in the file is reported.
    std::set<int32_t> seen_;

    // Does no bounds check; callers first check that the position and the block it starts are
    // inside bytes_.
    const uint8_t* At(int64_t position) const {
        return reinterpret_cast<const uint8_t*>(bytes_.data()) + position;
    }
    void Problem(const std::string& text) { out_.Problems.push_back(text); }

    RawTag Header(int32_t position, const std::string& name) {
        RawTag tag;
        tag.Name = name;
        tag.HeaderPosition = position;
        const std::string where = "header of " + (name.empty() ? "directory" : name);
        // A header takes two 512-byte blocks: fixed fields in the first, then the key and FOR
        // expressions from offset 512.
        if (position < 0 || position % 512 != 0 ||
            position + 1024 > static_cast<int64_t>(bytes_.size())) {
            Problem(where + " at " + std::to_string(position) + " is outside the file");
            return tag;
        }
        const uint8_t* h = At(position);
        tag.Root = GetLE32(h);
        tag.KeyLength = GetLE16(h + 12);
        tag.Options = h[14];
        tag.Signature = h[15];
        tag.Order = GetLE16(h + 502);
        tag.KeyExpression = reinterpret_cast<const char*>(h + 512);
        // The FOR expression starts right after the key expression's terminating zero, but only if
        // that still lies inside the 512-byte expression area.
        if (tag.KeyExpression.size() < 511)
            tag.ForExpression =
                reinterpret_cast<const char*>(h + 512 + tag.KeyExpression.size() + 1);
        const bool directory = name.empty();
        if (tag.Root == 0 || tag.Root % 512 != 0 || tag.Root + 512 > bytes_.size())
            Problem(where + ": root " + std::to_string(tag.Root) + " is not a node of the file");
        if (tag.KeyLength == 0 || tag.KeyLength > 240 || (directory && tag.KeyLength != 10))
            Problem(where + ": key length " + std::to_string(tag.KeyLength));
        const uint8_t base = directory ? 0xE0 : 0x60;
        // Bits 0x01 and 0x08 are masked out so that any mix of them is accepted; the rest must
        // equal 0xE0 for the directory and 0x60 for a tag.
        if ((tag.Options & ~0x09) != base)
            Problem(where + ": options " + std::to_string(tag.Options));
        if (!(tag.Signature == 1 || tag.Signature == 2)) Problem(where + ": signature");
        if (tag.Order > 1) Problem(where + ": order word");
        // Both words store the key expression length including its terminating zero; for example,
        // an 11-character expression must store 12.
        if (GetLE16(h + 504) != tag.KeyExpression.size() + 1 ||
            GetLE16(h + 510) != GetLE16(h + 504))
            Problem(where + ": key expression length");
        const size_t forLength = (tag.Options & 0x08) ? tag.ForExpression.size() : 0;
        // The stored FOR length counts the terminator, so it is 1 when the 0x08 bit is clear.
        if (GetLE16(h + 506) != forLength + 1) Problem(where + ": FOR expression length");
        if (GetLE16(h + 508) != 0) Problem(where + ": bytes 508-509");
        if (!directory && tag.KeyExpression.empty()) Problem(where + ": no key expression");
        if (((tag.Options & 0x08) != 0) != !tag.ForExpression.empty())
            Problem(where + ": FOR bit and FOR text disagree");
        return tag;
    }

    // Keys in the order other programs expect: 'C' keys padded with blanks, others
    // with zeros, compared byte by byte; equal keys by record number.
    static int Compare(const std::string& a, const std::string& b, size_t length, char pad) {
        // Both keys are padded to at least the key length before comparing, so keys whose trailing
        // pad bytes were stripped still compare equal. For example, with length 4 and pad ' ',
        // "AB" and "AB " both become "AB  ".
        std::string x = a, y = b;
        x.resize(std::max(length, x.size()), pad);
        y.resize(std::max(length, y.size()), pad);
        return std::memcmp(x.data(), y.data(), std::min(x.size(), y.size()));
    }

    // Walks the tree one level at a time from the root. level holds the node positions of one
    // depth from left to right, and parents holds the matching parent entries, with nullptr for
    // the root.
    void Tree(RawTag& tag, bool directory) {
        // Once anything is wrong, the following trees are not walked, so the first problem is not
        // buried under follow-on reports.
        if (!out_.Problems.empty()) return;
        const std::string name = directory ? "directory" : tag.Name;
        const char pad = directory ? ' ' : PadOf(tag);
        std::vector<int32_t> level{static_cast<int32_t>(tag.Root)};
        std::vector<const RawEntry*> parents{nullptr};
        for (int depth = 0; !level.empty(); ++depth) {
            if (depth > 64) {
                Problem(name + ": deeper than 64 levels");
                return;
            }
            std::vector<RawNode> nodes;
            std::vector<int32_t> next;
            for (size_t i = 0; i < level.size(); ++i) {
                const int32_t position = level[i];
                if (position <= 0 || position % 512 != 0 ||
                    position + 512 > static_cast<int64_t>(bytes_.size()) ||
                    !seen_.insert(position).second) {
                    Problem(name + ": bad or repeated node position " + std::to_string(position));
                    return;
                }
                RawNode node = Node(tag, position, depth == 0, name, pad);
                // Sibling links must name the neighbours on the same level, with -1 at both ends.
                const int32_t left = i == 0 ? -1 : level[i - 1];
                const int32_t right = i + 1 < level.size() ? level[i + 1] : -1;
                if (node.Left != left || node.Right != right)
                    Problem(name + ": siblings of node " + std::to_string(position));
                nodes.push_back(std::move(node));
            }
            tag.Levels.push_back(std::move(nodes));
            std::vector<RawNode>& placed = tag.Levels.back();
            // Parent keys: the highest key and its record of each child.
            for (size_t i = 0; i < placed.size(); ++i) {
                const RawEntry* parent = parents[i];
                if (parent == nullptr) continue;
                // An empty child cannot match its parent's key, so it is reported and the parent
                // check is skipped.
                if (placed[i].Entries.empty()) {
                    Problem(name + ": empty node " + std::to_string(placed[i].Position));
                    continue;
                }
                const RawEntry& last = placed[i].Entries.back();
                if (Compare(parent->Key, last.Key, tag.KeyLength, pad) != 0 ||
                    parent->Record != last.Record)
                    Problem(name + ": parent key of node " + std::to_string(placed[i].Position));
            }
            // Key order along the whole level.
            const RawEntry* previous = nullptr;
            for (const RawNode& node : placed)
                for (const RawEntry& e : node.Entries) {
                    if (previous) {
                        const int c = Compare(previous->Key, e.Key, tag.KeyLength, pad);
                        if (c > 0 || (c == 0 && previous->Record >= e.Record))
                            Problem(name + ": keys out of order in node " +
                                    std::to_string(node.Position));
                    }
                    previous = &e;
                }
            parents.clear();
            // Attribute bit 2 marks a leaf, and all nodes of one level must agree. Only branch
            // levels produce a next level, so a leaf level ends the loop.
            const bool leaves = (placed.front().Attributes & 2) != 0;
            for (const RawNode& node : placed) {
                if (((node.Attributes & 2) != 0) != leaves)
                    Problem(name + ": leaves and branches mixed on one level");
                if (leaves) continue;
                for (const RawEntry& e : node.Entries) {
                    // The child positions are collected in level order, which gives the
                    // left-to-right order the next pass checks the sibling links against.
                    next.push_back(static_cast<int32_t>(e.Child));
                    parents.push_back(&e);
                }
            }
            level = std::move(next);
        }
    }

    // Directory trees always pad with blanks; tags listed in binary_ pad with zeros.
    char PadOf(const RawTag& tag) const { return binary_.count(tag.Name) ? '\0' : ' '; }

    RawNode Node(const RawTag& tag, int32_t position, bool root, const std::string& name,
                 char pad) {
        RawNode node;
        node.Position = position;
        const uint8_t* p = At(position);
        // The raw block is kept so tests can compare node bytes directly.
        node.Bytes.assign(reinterpret_cast<const char*>(p), 512);
        node.Attributes = GetLE16(p);
        const uint16_t count = GetLE16(p + 2);
        node.Left = static_cast<int32_t>(GetLE32(p + 4));
        node.Right = static_cast<int32_t>(GetLE32(p + 8));
        const std::string where = name + " node " + std::to_string(position);
        if (node.Attributes > 3) Problem(where + ": attributes");
        // Bit 1 marks the root and must be set exactly on the node at depth 0.
        if (((node.Attributes & 1) != 0) != root) Problem(where + ": root bit");
        const int keyLength = tag.KeyLength;
        if (!(node.Attributes & 2)) {
            const int entrySize = keyLength + 8;
            // Branch entries fill at most 500 bytes starting at offset 12.
            if (count > 500 / entrySize) {
                Problem(where + ": too many branch keys");
                return node;
            }
            for (int i = 0; i < count; ++i) {
                const uint8_t* e = p + 12 + i * entrySize;
                RawEntry entry;
                entry.Key.assign(reinterpret_cast<const char*>(e), keyLength);
                // Stripping pad bytes makes branch keys match leaf keys, which never store
                // trailing padding.
                while (!entry.Key.empty() && entry.Key.back() == pad)
                    entry.Key.pop_back();
                // Branch numbers are big-endian, while the leaf and header fields are
                // little-endian.
                entry.Record = GetBE32(e + keyLength);
                entry.Child = GetBE32(e + keyLength + 4);
                node.Entries.push_back(entry);
            }
            return node;
        }
        node.FreeSpace = GetLE16(p + 12);
        node.RecordMask = GetLE32(p + 14);
        node.DuplicateMask = p[18];
        node.TrailMask = p[19];
        node.RecordBits = p[20];
        node.DuplicateBits = p[21];
        node.TrailBits = p[22];
        node.EntryBytes = p[23];
        // The layout rule: b bits for each count, the rest of the entry for records.
        const int b = BitLength(static_cast<uint32_t>(keyLength));
        const int eb = node.EntryBytes;
        // For key length 10, b is 4, so 3-byte entries leave 24 - 8 = 16 record bits. Each extra
        // byte adds 8 bits, up to 31.
        const int recordBits = std::min(24 - 2 * b + 8 * (eb - 3), 31);
        if (node.DuplicateBits != b || node.TrailBits != b || node.DuplicateMask != (1 << b) - 1 ||
            node.TrailMask != (1 << b) - 1 || eb < 3 || eb > 6 || node.RecordBits != recordBits ||
            node.RecordMask != static_cast<uint32_t>((uint64_t{1} << recordBits) - 1)) {
            Problem(where + ": leaf layout");
            return node;
        }
        // The smallest entry that holds the highest value to store.
        const uint32_t highest = tag.Name.empty() ? static_cast<uint32_t>(bytes_.size()) : records_;
        // The entries are too wide if one byte fewer would still hold the highest value. For
        // example, 4-byte entries have 24 record bits, and 16 bits would already cover up to 65535
        // records.
        if (eb > 3 && recordBits - 8 < 31 && ((uint64_t{1} << (recordBits - 8)) - 1) >= highest)
            Problem(where + ": entries wider than the table needs");
        // Entry bytes and key bytes share the 488 bytes that follow the 24-byte node header.
        if (count * eb > 488) {
            Problem(where + ": entries beyond the area");
            return node;
        }
        // The previous key starts as pure padding, so the first entry must share no bytes with it.
        std::string previous(static_cast<size_t>(keyLength), pad);
        // Key bytes are packed downward from the end of the area, in entry order, while the
        // entries grow upward from its start.
        int keyPosition = 488;
        for (int i = 0; i < count; ++i) {
            const uint8_t* e = p + 24 + i * eb;
            uint64_t bits = 0;
            for (int k = 0; k < eb; ++k)
                bits |= static_cast<uint64_t>(e[k]) << (8 * k);
            RawEntry entry;
            entry.Record = static_cast<uint32_t>(bits) & node.RecordMask;
            // The last two bytes of an entry hold the counts: trailing in the top b bits,
            // duplicate in the next b. With b = 4 and w = 0x2300, trailing is 2 and duplicate is
            // 3.
            const uint32_t w = GetLE16(e + eb - 2);
            entry.Trailing = static_cast<int>((w >> (16 - b)) & node.TrailMask);
            entry.Duplicate = static_cast<int>((w >> (16 - 2 * b)) & node.DuplicateMask);
            const int stored = keyLength - entry.Duplicate - entry.Trailing;
            // The key bytes must not run down into the entry area.
            if (stored < 0 || keyPosition - stored < count * eb) {
                Problem(where + ": entry " + std::to_string(i) + " counts");
                return node;
            }
            keyPosition -= stored;
            // The key is the first Duplicate bytes of the previous full key, followed by this
            // entry's own stored bytes.
            entry.Key = previous.substr(0, entry.Duplicate) +
                        std::string(reinterpret_cast<const char*>(p + 24 + keyPosition), stored);
            if (i == 0 && entry.Duplicate != 0) Problem(where + ": first key shares bytes");
            // Trailing bytes are padding: blanks of a 'C' key, zeros of a number.
            if (!entry.Key.empty() && entry.Trailing > 0 && entry.Key.back() == pad)
                Problem(where + ": entry " + std::to_string(i) + " stores a trailing pad byte");
            // The padded full key becomes the source of shared bytes for the next entry.
            previous = entry.Key + std::string(static_cast<size_t>(entry.Trailing), pad);
            node.Entries.push_back(entry);
        }
        // Used space is the entry bytes plus the key bytes taken from the end, and the stored free
        // space must equal the rest of the 488 bytes.
        const int used = count * eb + (488 - keyPosition);
        if (node.FreeSpace != 488 - used)
            Problem(where + ": free space " + std::to_string(node.FreeSpace) + ", used " +
                    std::to_string(used));
        for (int i = count * eb; i < keyPosition; ++i)
            if (p[24 + i] != 0) {
                Problem(where + ": bytes between entries and keys are not zero");
                break;
            }
        return node;
    }
};

} // namespace

// The decoder writes straight into out and is discarded afterwards. An empty Problems list means
// every check passed.
RawCdx DecodeCdx(const std::string& path, uint32_t recordCount,
                 const std::set<std::string>& binaryTags) {
    RawCdx out;
    Decoder(path, recordCount, binaryTags, out).Run();
    return out;
}

} // namespace tarnis::test
