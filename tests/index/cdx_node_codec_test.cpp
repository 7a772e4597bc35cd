// The compound file's node codec on its own: a leaf image computed by hand, round trips
// of leaves and branches, and damaged images that the decoder refuses.
#include "engine/index/cdx/cdx_file.h"
#include "engine/index/cdx/node_codec.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace tarnis {
namespace {

using Image = std::array<uint8_t, CdxBlockSize>;

// One entry to be encoded, with its key bytes given in full and its record and reference numbers
// set on the entry unchanged.
struct Key {
    std::string Bytes;
    int32_t Record;
    int32_t Reference; // leaves: the record again; branches: the child
};

// Turns test keys into codec entries. Plain text keys go through SetString, while number keys and
// collation weights are set as raw bytes with their exact length, so their zero bytes and high
// weights are passed whole.
std::vector<std::unique_ptr<TVobjIndexKeyData>> Entries(const std::vector<Key>& keys, bool text) {
    std::vector<std::unique_ptr<TVobjIndexKeyData>> entries;
    for (const Key& k : keys) {
        auto entry = std::make_unique<TVobjIndexKeyData>();
        if (text)
            entry->SetString(k.Bytes);
        else
            entry->SetBytes(k.Bytes.data(), static_cast<int32_t>(k.Bytes.size()));
        entry->RecordNumber = k.Record;
        entry->Reference = k.Reference;
        entries.push_back(std::move(entry));
    }
    return entries;
}

// The entry's value as a std::string, which is how decoded keys are compared with the expected
// bytes.
std::string Bytes(const TtvVariant& v) {
    return std::string(v.TextView());
}

// The eight bytes CDXNumberKey stores for a number, used as the keys of the number cases.
std::string NumberKey(double value) {
    uint8_t bytes[8];
    CDXNumberKey(value, bytes);
    return std::string(reinterpret_cast<const char*>(bytes), 8);
}

// Three keys of a root leaf of a 'C' tag of key length 8, records up to 65535:
// b = 4, 16 record bits, three-byte entries.
constexpr TCDXKeyFormat Text8{.KeyLength = 8, .Text = true, .General = false};
// ABD shares "AB" with ABC and so stores only "D". B shares nothing with ABD and stores one byte,
// its seven trailing blanks being counted rather than stored.
const std::vector<Key> HandKeys = {{"ABC", 1, 1}, {"ABD", 2, 2}, {"B", 3, 3}};

// Builds the expected block: a 24-byte header, three 3-byte entries right behind it, and the key
// bytes packed backwards from the block's end. The 474 free bytes between them are left as the
// zeros of Image{}.
Image HandComputedLeaf() {
    Image image{};
    const uint8_t header[24] = {
        0x03, 0x00,             // root leaf
        0x03, 0x00,             // three keys
        0xFF, 0xFF, 0xFF, 0xFF, // no left sibling
        0xFF, 0xFF, 0xFF, 0xFF, // no right sibling
        0xDA, 0x01,             // free space 488 - (3 + 3) - (1 + 3) - (1 + 3) = 474
        0xFF, 0xFF, 0x00, 0x00, // record mask
        0x0F, 0x0F,             // duplicate and trailing masks
        0x10, 0x04, 0x04,       // record, duplicate and trailing bits
        0x03,                   // bytes per entry
    };
    std::memcpy(image.data(), header, sizeof header);
    // Record, then the word w = t << 12 | u << 8 in the entry's last two bytes.
    const uint8_t entries[9] = {
        0x01, 0x00, 0x50, // ABC: u 0, t 5
        0x02, 0x00, 0x52, // ABD: u 2, t 5
        0x03, 0x00, 0x70, // B:   u 0, t 7
    };
    // Entries start at byte 24, right after the header; their own bytes end at 33, so the free
    // space runs from there to byte 507.
    std::memcpy(image.data() + 24, entries, sizeof entries);
    // Key bytes from the end: "ABC", then "D", then "B".
    std::memcpy(image.data() + 507, "BDABC", 5);
    return image;
}

TEST(CdxNodeCodec, ALeafImageAsComputedByHand) {
    const Image expected = HandComputedLeaf();
    // With a highest record of 0 the layout still has the 16 record bits, 4-bit counts and 3-byte
    // entries the header spells out. The decode below checks that it equals the layout read back.
    const TCDXLeafLayout layout = CDXLeafLayout(8, 0);
    const auto entries = Entries(HandKeys, true);
    const TCDXNodeHeader header{.Attributes = CdxRootBit | CdxLeafBit};
    // The default style and the style with both flags set must give byte for byte the same image
    // for this leaf.
    for (const TCDXWriteStyle style : {TCDXWriteStyle{}, TCDXWriteStyle{true, true}}) {
        Image image{};
        ASSERT_TRUE(CDXEncodeNode(image.data(), header, layout, entries, Text8, style));
        EXPECT_EQ(image, expected);
    }

    TCDXNode node;
    ASSERT_TRUE(CDXDecodeNode(expected.data(), Text8, node));
    EXPECT_TRUE(node.Header.IsRoot());
    EXPECT_TRUE(node.Header.IsLeaf());
    EXPECT_EQ(node.Header.LeftSibling, -1);
    EXPECT_EQ(node.Header.RightSibling, -1);
    // 474 is the header's 0xDA, 0x01 read as a little-endian word.
    EXPECT_EQ(node.FreeSpace, 474);
    EXPECT_EQ(node.Layout, layout);
    ASSERT_EQ(node.Entries.size(), HandKeys.size());
    for (size_t i = 0; i < HandKeys.size(); ++i) {
        EXPECT_EQ(Bytes(*node.Entries[i]), HandKeys[i].Bytes) << i;
        EXPECT_EQ(node.Entries[i]->RecordNumber, HandKeys[i].Record) << i;
        // Decoding a leaf sets Reference from the record, so it is compared with Record rather
        // than with the Key's Reference.
        EXPECT_EQ(node.Entries[i]->Reference, HandKeys[i].Record) << i;
    }
}

TEST(CdxNodeCodec, LeavesAndBranchesReadBackWhatWasWritten) {
    // General-collation weights: in memory trailing secondary weights are 0xF1..0xFF.
    const std::string weights1 = std::string("\x66\x72\xF1", 3);
    // Each weight string ends in a trailing secondary weight above 0xF0. weights2 extends weights1
    // by one byte, so it shares all three of the first key's bytes as its prefix.
    const std::string weights2 = std::string("\x66\x72\xF1\xF2", 4);
    struct Case {
        const char* What;
        TCDXKeyFormat Format;
        bool Leaf;
        uint32_t Highest; // sizes a leaf's layout
        std::vector<Key> Keys;
    };
    const Case cases[] = {
        {"text leaf, shared prefixes, equal keys, four-byte entries",
         {10, true, false},
         true,
         100000,
         {{"", 7, 7},
          {"ALPHA", 99999, 99999},
          {"ALPHA", 100000, 100000},
          {"ALPHABET", 3, 3},
          {"BETA  X", 12, 12},
          {"ZZZZZZZZZZ", 65536, 65536}}},
        {"number leaf, trailing zero bytes dropped and restored",
         {8, false, false},
         true,
         40,
         {{NumberKey(-1.0), 1, 1},
          {NumberKey(0), 2, 2},
          {NumberKey(1.0), 3, 3},
          {NumberKey(1.5), 40, 40},
          {NumberKey(123456.789), 4, 4}}},
        {"general-collation leaf", {8, true, true}, true, 10, {{weights1, 1, 1}, {weights2, 2, 2}}},
        {"full text leaf of the longest keys",
         {240, true, false},
         true,
         5,
         {{std::string(240, 'K'), 1, 1}}},
        {"text branch",
         {10, true, false},
         false,
         0,
         {{"ALPHA", 5, 1024}, {"ALPHABET", 9, 1536}, {"OMEGA", 70000, 0x7FFFFE00}}},
        {"number branch",
         {8, false, false},
         false,
         0,
         {{NumberKey(-2.5), 1, 512}, {NumberKey(3.0), 2, 2048}}},
        {"general-collation branch",
         {8, true, true},
         false,
         0,
         {{weights1, 1, 512}, {weights2, 2, 1024}}},
    };
    for (const Case& c : cases) {
        for (const TCDXWriteStyle style : {TCDXWriteStyle{}, TCDXWriteStyle{true, true}}) {
            // A set left sibling and a missing right one (-1) are both written, so each kind must
            // survive the round trip.
            const TCDXNodeHeader header{.Attributes =
                                            static_cast<uint16_t>(c.Leaf ? CdxLeafBit : 0),
                                        .LeftSibling = 4096,
                                        .RightSibling = -1};
            // Branches give Highest 0, and their layout is not compared after decoding, only a
            // leaf's.
            const TCDXLeafLayout layout = CDXLeafLayout(c.Format.KeyLength, c.Highest);
            // Only plain text keys are strings; general-collation keys are weight bytes and go in
            // raw.
            const auto entries = Entries(c.Keys, c.Format.Text && !c.Format.General);
            Image image{};
            ASSERT_TRUE(CDXEncodeNode(image.data(), header, layout, entries, c.Format, style))
                << c.What;
            TCDXNode node;
            ASSERT_TRUE(CDXDecodeNode(image.data(), c.Format, node)) << c.What;
            EXPECT_EQ(node.Header.Attributes, header.Attributes) << c.What;
            EXPECT_EQ(node.Header.LeftSibling, 4096) << c.What;
            EXPECT_EQ(node.Header.RightSibling, -1) << c.What;
            if (c.Leaf) {
                EXPECT_EQ(node.Layout, layout) << c.What;
            }
            ASSERT_EQ(node.Entries.size(), c.Keys.size()) << c.What;
            for (size_t i = 0; i < c.Keys.size(); ++i) {
                std::string expected = c.Keys[i].Bytes;
                // Plain text keys come back without trailing blanks. For the empty key,
                // find_last_not_of gives npos, which plus one wraps to 0, so erase leaves it
                // empty.
                if (c.Format.Text && !c.Format.General)
                    expected.erase(expected.find_last_not_of(' ') + 1);
                EXPECT_EQ(Bytes(*node.Entries[i]), expected) << c.What << " " << i;
                EXPECT_EQ(node.Entries[i]->RecordNumber, c.Keys[i].Record) << c.What << " " << i;
                EXPECT_EQ(node.Entries[i]->Reference, c.Keys[i].Reference) << c.What << " " << i;
            }
        }
    }
}

TEST(CdxNodeCodec, EntriesThatDoNotFitAreRefused) {
    const TCDXKeyFormat format{.KeyLength = 20, .Text = true, .General = false};
    std::vector<Key> keys;
    // Each key is 20 copies of one letter from 'A' on, so no two keys share a prefix and none has
    // trailing blanks.
    for (int32_t i = 0; i < 30; ++i)
        keys.push_back({std::string(20, static_cast<char>('A' + i)), i + 1, i + 1});
    const auto entries = Entries(keys, true);
    Image image{};
    // 30 keys that share nothing need 30 * 23 bytes of the 488; 21 of them fit.
    EXPECT_FALSE(CDXEncodeNode(image.data(), {.Attributes = CdxLeafBit}, CDXLeafLayout(20, 30),
                               entries, format, {}));
    // 21 entries take 21 * 23 = 483 bytes of the 488, while a 22nd would bring it to 506.
    EXPECT_TRUE(CDXEncodeNode(image.data(), {.Attributes = CdxLeafBit}, CDXLeafLayout(20, 30),
                              std::span(entries).first(21), format, {}));
    // A branch of key length 20 holds 500 / 28 = 17 entries.
    EXPECT_FALSE(CDXEncodeNode(image.data(), {}, {}, std::span(entries).first(18), format, {}));
    EXPECT_TRUE(CDXEncodeNode(image.data(), {}, {}, std::span(entries).first(17), format, {}));
}

TEST(CdxNodeCodec, DamagedImagesAreRefused) {
    struct Case {
        const char* What;
        std::function<void(Image&)> Damage;
        // Cases that damage nothing in the image keep this format, which matches the hand leaf.
        TCDXKeyFormat Format = Text8;
    };
    // Each damage breaks a rule the intact hand leaf keeps. 0x07 is a mask of 3 bits where the
    // header says 4. 17 record bits plus 4 plus 4 need 25 bits, more than a 3-byte entry's 24.
    // 0x01 in byte 16 sets a mask bit above the 16 record bits. 163 three-byte entries need 489
    // bytes of the 488. u 15 plus t 5 is 20, more than the key length 8.
    const Case cases[] = {
        {"attributes above 3", [](Image& i) { i[0] = 4; }},
        {"entries of 2 bytes", [](Image& i) { i[23] = 2; }},
        {"entries of 9 bytes", [](Image& i) { i[23] = 9; }},
        {"a duplicate mask that does not match its bits", [](Image& i) { i[18] = 0x07; }},
        {"a trailing count wider than 8 bits", [](Image& i) { i[22] = 9; }},
        {"counts and record wider than the entry", [](Image& i) { i[20] = 17; }},
        {"a record mask wider than its bits", [](Image& i) { i[16] = 0x01; }},
        {"more entries than the area holds", [](Image& i) { i[2] = 163; }},
        {"key bytes running into the entries", [](Image& i) { i[2] = 150; }},
        {"counts beyond the key length", [](Image& i) { i[26] = 0x5F; }}, // u 15, t 5
        {"a key length of 0", nullptr, {.KeyLength = 0, .Text = true, .General = false}},
        {"a key length above 240", nullptr, {.KeyLength = 241, .Text = true, .General = false}},
        {"a branch with more entries than fit",
         [](Image& i) {
             // Attributes 0 makes the hand image a branch, whose entry area then has to hold the
             // 32 entries the next byte claims.
             i[0] = 0;
             i[2] = 32;
         }},
    };
    for (const Case& c : cases) {
        // Each case damages a fresh copy of the valid hand leaf, so only that case's change
        // separates it from an image the decoder accepts.
        Image image = HandComputedLeaf();
        // Cases without a damage function leave the image intact, so the refusal comes from the
        // key format alone.
        if (c.Damage) c.Damage(image);
        TCDXNode node;
        EXPECT_FALSE(CDXDecodeNode(image.data(), c.Format, node)) << c.What;
    }
}

} // namespace
} // namespace tarnis
