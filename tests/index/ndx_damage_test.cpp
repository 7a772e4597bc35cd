// Damaged NDX files: one harness over the eleven files of ndx-big, each damaged in
// every way a header or a block can be; the engine answers with an invalid file (a
// damaged header) or error 2112 (a damaged block), never a crash, a hang or a read
// outside a block. Random damage and files cut short too.
#include "ndx_test_support.h"

#include "engine/base/byte_order.h"
#include "engine/base/errors.h"
#include "engine/index/ndx/ndx_file.h"
#include "engine/index/tree_checker.h"
#include "engine/table/dbf_fields.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>

namespace tarnis {
namespace {

// Caps each walk so a tree that loops cannot hang the test. A walk ends with moves at most
// MaxMoves + 1, so reaching the cap makes LongestWalk exceed MaxMoves.
constexpr int32_t MaxMoves = 2000;

// Each name is a .NDX file in ndx-big. The suite runs once per name.
const char* const Files[] = {"NAME",    "AMOUNT", "BORNCHR", "BORN",  "CITYBORN", "UNAME",
                             "QTYNAME", "QTYU",   "NAMEU",   "ENAME", "EAMOUNT"};

struct Outcome {
    bool Valid = false;
    bool HeaderDamaged = false;
    std::vector<std::string> Errors; // one per direction or seek that raised
    // The longer of the two directions' move counts. A direction that throws still counts its
    // moves from before the throw only if it finished, so its value is lost and the other
    // direction's stands.
    int32_t LongestWalk = 0;
};

class NdxDamageTest : public ::testing::TestWithParam<const char*> {
protected:
    test::TempDir dir;
    std::string indexPath;
    std::string pristine;
    test::RawNdx layout;

    // pristine keeps the undamaged bytes so every case starts from a clean file. Two levels or
    // more are required so the root is a branch whose child pointers can be damaged.
    void SetUp() override {
        test::CopyFixtureFolder("ndx-big", dir.Path());
        indexPath = dir.File(std::string(GetParam()) + ".NDX");
        pristine = test::ReadFileBytes(indexPath);
        layout = test::DecodeNdx(indexPath, test::NdxLayout::Reader);
        ASSERT_TRUE(layout.Problems.empty());
        ASSERT_GE(layout.Levels.size(), 2u);
    }

    // Rewrites the whole file from a copy of pristine. An edit must therefore stay within the
    // original size.
    void Damage(const std::function<void(uint8_t*)>& edit) {
        std::string bytes = pristine;
        edit(reinterpret_cast<uint8_t*>(bytes.data()));
        test::WriteFileBytes(indexPath, bytes);
    }

    std::string DamagedMessage() const {
        return EngineErrorMessage(ec::IndexDamaged, NoSubCode, indexPath);
    }

    // Opens the file, walks it both ways, seeks in it and checks its tree.
    Outcome Use() {
        Outcome outcome;
        TVO_dBaseFld table(dir.File("TEST_NDX.DBF"), false, false);
        std::unique_ptr<TVobjNDXFile> file;
        try {
            file = std::make_unique<TVobjNDXFile>(&table, indexPath, false, false, false, false);
        } catch (const std::exception& e) {
            outcome.Errors.push_back(e.what());
            return outcome;
        }
        outcome.Valid = file->Valid;
        outcome.HeaderDamaged = file->HeaderDamaged;
        if (!file->Valid) return outcome;
        TVobjIndexTag& tag = *file->Tags.front();
        for (const bool forward : {true, false}) {
            try {
                int32_t moves = 0;
                // Clears the position left by the previous direction before the first move.
                tag.ResetNodes(TResetMode::NoPositioning);
                for (int32_t r = tag.Move(forward ? MoveTop : MoveBottom);
                     r != 0 && moves <= MaxMoves; r = tag.Move(forward ? MoveNext : MovePrior))
                    ++moves;
                outcome.LongestWalk = std::max(outcome.LongestWalk, moves);
            } catch (const std::exception& e) {
                outcome.Errors.push_back(e.what());
            }
        }
        try {
            // A character key seeks "M" and any other key type seeks 12.5, so the seek descends
            // through the tree whatever the file's type.
            TVobjIndexKeyData key;
            if (tag.KeyType == 'C')
                key.SetString("M");
            else
                key.SetNumber(12.5);
            key.Reference = -1;
            tag.Seek(key);
        } catch (const std::exception& e) {
            outcome.Errors.push_back(e.what());
        }
        // The checker reports damage as problems, never by raising or crashing.
        const TVobjIndexCheck check(tag, true);
        (void)check;
        return outcome;
    }
};

TEST_P(NdxDamageTest, DamagedHeadersMakeTheFileInvalid) {
    const uint32_t blocks = layout.FileBlocks;
    struct Case {
        const char* What;
        std::function<void(uint8_t*)> Edit;
    };
    // The header fields are edited at their offsets: root block at 0, key length at 12, entries
    // per block at 14, entry size at 18 and the key expression at 24. Blocks run from 0 to blocks
    // - 1, so blocks itself is the first number past the end.
    const std::vector<Case> cases = {
        {"root 0", [](uint8_t* b) { PutLE32(b, 0); }},
        {"root beyond the file", [&](uint8_t* b) { PutLE32(b, blocks); }},
        {"root far beyond the file", [](uint8_t* b) { PutLE32(b, 0x7FFFFFFF); }},
        {"key length 0", [](uint8_t* b) { PutLE16(b + 12, 0); }},
        {"key length beyond the entry", [&](uint8_t* b) { PutLE16(b + 12, layout.EntrySize); }},
        {"entry size 0", [](uint8_t* b) { PutLE16(b + 18, 0); }},
        {"entry size over a block", [](uint8_t* b) { PutLE16(b + 18, 400); }},
        {"entries per block 0", [](uint8_t* b) { PutLE16(b + 14, 0); }},
        {"entries per block beyond the block", [](uint8_t* b) { PutLE16(b + 14, 200); }},
        {"no key expression", [](uint8_t* b) { b[24] = 0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        Damage(c.Edit);
        const Outcome outcome = Use();
        EXPECT_FALSE(outcome.Valid);
        EXPECT_TRUE(outcome.HeaderDamaged);
    }
    // Cut inside the header.
    test::WriteFileBytes(indexPath, pristine.substr(0, 300));
    EXPECT_TRUE(Use().HeaderDamaged);
}

TEST_P(NdxDamageTest, DamagedBlocksAreReportedAsADamagedIndexFile) {
    const test::RawNdxBlock& root = layout.Levels[0][0];
    // The leaf is taken from the middle of the bottom level.
    const test::RawNdxBlock& leaf = layout.Levels.back()[layout.Levels.back().size() / 2];
    const uint32_t blocks = layout.FileBlocks;
    const size_t entry = layout.EntrySize;
    // Each block starts with a 2-byte count at offset 0 and has its entries from offset 4. Each
    // entry starts with a 4-byte child pointer, followed by a 4-byte record number and then the
    // key.
    const auto at = [](uint32_t block) { return size_t{block} * 512; };
    struct Case {
        const char* What;
        std::function<void(uint8_t*)> Edit;
    };
    const std::vector<Case> cases = {
        {"child beyond the file",
         [&](uint8_t* b) { PutLE32(b + at(root.Block) + 4 + entry, blocks + 5); }},
        {"last child beyond the file",
         [&](uint8_t* b) {
             // Entry root.Count is the keyless last child, one past the root's last key.
             PutLE32(b + at(root.Block) + 4 + static_cast<size_t>(root.Count) * entry, 0x7FFFFFF0);
         }},
        {"child is the header",
         [&](uint8_t* b) {
             // Entry 1: entry 0 keeps the block a branch.
             PutLE32(b + at(root.Block) + 4 + entry, 0);
         }},
        {"child is its own parent",
         [&](uint8_t* b) { PutLE32(b + at(root.Block) + 4 + entry, root.Block); }},
        {"branch count beyond the block", [&](uint8_t* b) { PutLE16(b + at(root.Block), 300); }},
        {"negative count", [&](uint8_t* b) { PutLE16(b + at(leaf.Block), 0x8001); }},
        {"leaf count beyond the block", [&](uint8_t* b) { PutLE16(b + at(leaf.Block), 40); }},
        {"leaf record 0", [&](uint8_t* b) { PutLE32(b + at(leaf.Block) + 4 + 4, 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        Damage(c.Edit);
        const Outcome outcome = Use();
        EXPECT_TRUE(outcome.Valid);
        ASSERT_FALSE(outcome.Errors.empty());
        for (const std::string& error : outcome.Errors)
            EXPECT_EQ(error, DamagedMessage());
        // A damaged block may cut a walk short, but it must never make the walk longer than the
        // real key count.
        EXPECT_LE(outcome.LongestWalk, static_cast<int32_t>(layout.Keys.size()));
    }
    // A file cut short: the blocks past the cut are gone. Cut just after the root,
    // the tree misses blocks (2112); cut before it, the header is damaged.
    bool blocksAfterRoot = false;
    for (const auto& level : layout.Levels)
        for (const test::RawNdxBlock& block : level)
            blocksAfterRoot = blocksAfterRoot || block.Block > root.Block;
    // The first cut keeps the root's whole block. The second cuts 100 bytes into the root, so the
    // root lies past the end and the header counts as damaged. Errors are required only when some
    // block lies after the root and is lost.
    for (const size_t cut : {at(root.Block + 1), at(root.Block) + 100}) {
        SCOPED_TRACE(cut);
        test::WriteFileBytes(indexPath, pristine.substr(0, cut));
        const Outcome outcome = Use();
        const bool rootKept = cut >= at(root.Block + 1);
        EXPECT_EQ(outcome.Valid, rootKept);
        EXPECT_EQ(outcome.HeaderDamaged, !rootKept);
        if (rootKept && blocksAfterRoot) {
            ASSERT_FALSE(outcome.Errors.empty());
            EXPECT_EQ(outcome.Errors.front(), DamagedMessage());
        }
    }
}

// A branch key that is no longer its child's highest key (the next entry's key
// copied over it: the keys stay in order) is what the tree checker reports.
TEST_P(NdxDamageTest, TreeCheckerFindsABranchKeyThatIsNotItsChildsHighest) {
    // The first branch block of two keys or more.
    const test::RawNdxBlock* branch = nullptr;
    // At least two keys are needed so that entry 1 still holds a key rather than the keyless last
    // child.
    for (const auto& level : layout.Levels)
        for (const test::RawNdxBlock& block : level)
            if (branch == nullptr && !block.Leaf && block.Count >= 2) branch = &block;
    ASSERT_NE(branch, nullptr);
    // The key of entry 0 starts after the 4-byte count and the entry's two 4-byte numbers.
    const size_t key0 = size_t{branch->Block} * 512 + 4 + 8;
    Damage(
        [&](uint8_t* b) { std::memcpy(b + key0, b + key0 + layout.EntrySize, layout.KeyLength); });
    TVO_dBaseFld table(dir.File("TEST_NDX.DBF"), false, false);
    TVobjNDXFile file(&table, indexPath, false, false, false, false);
    ASSERT_TRUE(file.Valid);
    const TVobjIndexCheck check(*file.Tags.front(), true);
    EXPECT_NE(check.Report().find("is not its highest key"), std::string::npos) << check.Report();
}

TEST_P(NdxDamageTest, RandomlyDamagedFilesNeverCrashOrHang) {
    // The fixed seed makes the 60 rounds the same on every run.
    std::mt19937 random(1812);
    std::uniform_int_distribution<size_t> where(0, pristine.size() - 1);
    std::uniform_int_distribution<int> what(0, 255);
    int32_t caught = 0;
    for (int round = 0; round < 60; ++round) {
        // a is any byte. b is one of the first 8 bytes of a random block, which covers the count
        // and the start of the first entry, or the header's first fields.
        const size_t a = where(random), b = where(random) / 512 * 512 + random() % 8;
        const int x = what(random), y = what(random);
        Damage([&](uint8_t* bytes) {
            bytes[a] = static_cast<uint8_t>(x);
            bytes[b] = static_cast<uint8_t>(y);
        });
        const Outcome outcome = Use();
        EXPECT_LE(outcome.LongestWalk, MaxMoves) << "round " << round;
        // Not every round is detectable, for example when a byte is rewritten with its own value.
        // So at least six of the 60 rounds must give an invalid file or an error.
        caught += outcome.Errors.empty() && outcome.Valid ? 0 : 1;
    }
    EXPECT_GT(caught, 5);
}

// Creates one test instance for each of the eleven names in Files.
INSTANTIATE_TEST_SUITE_P(Files, NdxDamageTest, ::testing::ValuesIn(Files));

} // namespace
} // namespace tarnis
