// Damaged multiple index files: a damaged header area or tag header makes the file
// invalid, a damaged node gives the engine's error 2112; never a crash, a hang or a
// read outside a block. Random byte damage over the whole file ends the same way.
#include "mdx_test_support.h"

#include "engine/base/byte_order.h"
#include "engine/base/errors.h"
#include "engine/index/mdx/mdx_file.h"
#include "engine/index/tree_checker.h"
#include "engine/table/dbf_fields.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

namespace tarnis {
namespace {

// Upper bound on Move calls for each walk direction. A damaged tree whose links loop would
// otherwise keep the walk going forever; stopping at MaxMoves + 1 makes the EXPECT_LE below fail
// instead of hanging.
constexpr int32_t MaxMoves = 5000;

// Each test gets its own temporary directory with the fixture table, memo and index copied in.
// pristine keeps the undamaged index bytes, so every case damages a fresh copy instead of adding
// to the previous case's damage. layout supplies the offsets that the cases write to.
class MdxDamageTest : public ::testing::Test {
protected:
    test::TempDir dir;
    std::string tablePath;
    // dir is declared above this member, so it is already constructed when dir.File runs here.
    std::string indexPath = dir.File("TEST_MDX.MDX");
    std::string pristine;
    test::RawMdx layout;

    void SetUp() override {
        test::CopyDataFile("mdx-dbt4/TEST_MDX.DBT", dir.Path());
        test::CopyDataFile("mdx-dbt4/TEST_MDX.MDX", dir.Path());
        tablePath = test::CopyDataFile("mdx-dbt4/TEST_MDX.DBF", dir.Path());
        pristine = test::ReadFileBytes(indexPath);
        layout = test::DecodeMdx(indexPath);
        // The offsets the tests write to come from layout, so a fixture that does not decode
        // cleanly stops the test before any damage is done.
        ASSERT_TRUE(layout.Problems.empty());
    }

    // Starts from pristine every time and overwrites the index file on disk, so the next Use call
    // sees only this one edit.
    void Damage(const std::function<void(std::string&)>& edit) {
        std::string bytes = pristine;
        edit(bytes);
        test::WriteFileBytes(indexPath, bytes);
    }

    struct Outcome {
        bool Valid = false;
        std::vector<std::string> Errors;
    };

    // Opens the file, walks every tag both ways, seeks and checks it.
    Outcome Use() {
        // Valid stays false when the constructor throws. A thrown open and an open that reports
        // itself invalid therefore both read as an invalid file.
        Outcome outcome;
        TVO_dBaseFld table(tablePath, false, true);
        std::unique_ptr<TVobjMDXFile> mdx;
        try {
            mdx = std::make_unique<TVobjMDXFile>(&table, indexPath, false, true, false, false);
        } catch (const std::exception& e) {
            outcome.Errors.push_back(e.what());
            return outcome;
        }
        outcome.Valid = mdx->Valid;
        if (!mdx->Valid) return outcome;
        // The try sits inside the loop, so one tag's exception is recorded and the remaining tags
        // are still used. Errors.front() is therefore the first failing tag's message.
        for (const auto& tag : mdx->Tags) {
            try {
                for (const bool forward : {true, false}) {
                    int32_t moves = 0;
                    tag->ResetNodes(TResetMode::NoPositioning);
                    // Move returns 0 at the end of the tag; the moves bound ends the loop when
                    // that never happens.
                    for (int32_t r = tag->Move(forward ? MoveTop : MoveBottom);
                         r != 0 && moves <= MaxMoves; r = tag->Move(forward ? MoveNext : MovePrior))
                        ++moves;
                    EXPECT_LE(moves, MaxMoves) << "a walk that does not end";
                }
                TVobjIndexKeyData key;
                if (tag->KeyType == 'N')
                    key.SetNumber(12.5);
                else if (tag->KeyType == 'D')
                    key.SetDate(2450000);
                else
                    key.SetString("M");
                key.Reference = -1;
                tag->Seek(key);
                // The check is built only so that it reads every node. Its result is not examined;
                // only whether it or the seek throws matters.
                const TVobjIndexCheck check(*tag, true);
            } catch (const std::exception& e) {
                outcome.Errors.push_back(e.what());
            }
        }
        return outcome;
    }

    // Byte offset of a tag's root node in the decoded layout, with 512-byte pages: root page 6
    // gives 3072. Throws when no tag has that name.
    uint32_t NodeOffset(const std::string& tag) const {
        for (const auto& t : layout.Tags)
            if (t.Name == tag) return t.RootPage * 512;
        throw std::runtime_error("no tag " + tag);
    }
};

TEST_F(MdxDamageTest, ADamagedHeaderAreaOrTagHeaderMakesTheFileInvalid) {
    // Byte offset of the first tag's header page. As the decoder reads it, +0 holds the root page,
    // +9 the key type, +12 the key length, +18 the entry size and +24 the key expression.
    const uint32_t nameHeader = layout.Tags[0].HeaderPage * 512;
    struct Case {
        const char* What;
        std::function<void(std::string&)> Edit;
    };
    // Offset 544 is 512 + 32 × 1, the header-page field of tag table entry 1, and a value of 1
    // points into the first 2048 bytes. As the decoder reads them, 20 is pages per block, 22 is
    // block bytes and 28 is the tag count. Resizing to 1000 bytes leaves less than the 2048-byte
    // header area.
    const std::vector<Case> cases = {
        {"cut inside the header area", [](std::string& b) { b.resize(1000); }},
        {"block size not pages x 512",
         [](std::string& b) { PutLE16(reinterpret_cast<uint8_t*>(&b[22]), 1000); }},
        {"no pages per block",
         [](std::string& b) { PutLE16(reinterpret_cast<uint8_t*>(&b[20]), 0); }},
        {"more tags than the area holds", [](std::string& b) { b[28] = 60; }},
        {"tag header beyond the file",
         [](std::string& b) { PutLE32(reinterpret_cast<uint8_t*>(&b[544]), 100000); }},
        {"tag header inside the header area",
         [](std::string& b) { PutLE32(reinterpret_cast<uint8_t*>(&b[544]), 1); }},
        {"key length 0",
         [&](std::string& b) { PutLE16(reinterpret_cast<uint8_t*>(&b[nameHeader + 12]), 0); }},
        {"entry size below the key",
         [&](std::string& b) { PutLE16(reinterpret_cast<uint8_t*>(&b[nameHeader + 18]), 8); }},
        {"unknown key type", [&](std::string& b) { b[nameHeader + 9] = 'X'; }},
        {"root beyond the file",
         [&](std::string& b) { PutLE32(reinterpret_cast<uint8_t*>(&b[nameHeader]), 0x7FFFFF); }},
        {"empty key expression", [&](std::string& b) { b[nameHeader + 24] = 0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        Damage(c.Edit);
        const Outcome outcome = Use();
        // Only validity is checked here; any message is not.
        EXPECT_FALSE(outcome.Valid);
    }
}

TEST_F(MdxDamageTest, DamagedNodesAreReportedAsADamagedIndexFile) {
    const uint32_t root = NodeOffset("NAME");
    // The exact message the engine gives for a damaged index with no sub-code and this path. Every
    // case must produce this text as its first error.
    const std::string damaged = EngineErrorMessage(ec::IndexDamaged, NoSubCode, indexPath);
    // NAME: a root branch of 24-byte entries over leaves.
    const auto child = [&](uint32_t i) { return root + 8 + i * 24; };
    struct Case {
        const char* What;
        std::function<void(std::string&)> Edit;
    };
    const std::vector<Case> cases = {
        {"key count beyond the block",
         [&](std::string& b) { PutLE32(reinterpret_cast<uint8_t*>(&b[root]), 500); }},
        {"child beyond the file",
         [&](std::string& b) { PutLE32(reinterpret_cast<uint8_t*>(&b[child(1)]), 90000); }},
        {"child in the header area",
         [&](std::string& b) { PutLE32(reinterpret_cast<uint8_t*>(&b[child(1)]), 1); }},
        {"child is its own parent",
         [&](std::string& b) { PutLE32(reinterpret_cast<uint8_t*>(&b[child(2)]), root / 512); }},
        {"record 0 in a leaf",
         [&](std::string& b) {
             // Follows child 0 to its leaf. leaf + 8 is that leaf's first entry, whose first four
             // bytes are its record number.
             const uint32_t leaf = GetLE32(reinterpret_cast<const uint8_t*>(&b[child(0)])) * 512;
             PutLE32(reinterpret_cast<uint8_t*>(&b[leaf + 8]), 0);
         }},
        {"file cut inside the last node", [](std::string& b) { b.resize(b.size() - 600); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        Damage(c.Edit);
        const Outcome outcome = Use();
        // The header area is untouched in every case, so the file must still open valid; the
        // damage shows only when nodes are read.
        ASSERT_TRUE(outcome.Valid);
        ASSERT_FALSE(outcome.Errors.empty());
        EXPECT_EQ(outcome.Errors.front(), damaged);
    }
}

TEST_F(MdxDamageTest, RandomDamageEndsInAnErrorOrAnAnswer) {
    // A fixed seed makes the 150 rounds of damage the same on every run, so a failing round can be
    // repeated.
    std::mt19937 random(19);
    for (int32_t round = 0; round < 150; ++round) {
        // Each round damages a fresh copy of pristine at six random positions. A position may
        // repeat, and a written byte may equal the old one.
        Damage([&](std::string& b) {
            for (int32_t n = 0; n < 6; ++n)
                b[random() % b.size()] = static_cast<char>(random());
        });
        // Validity is not checked. The round passes when Use returns and every error it collected
        // carries a message.
        const Outcome outcome = Use();
        for (const std::string& error : outcome.Errors)
            EXPECT_FALSE(error.empty());
    }
}

} // namespace
} // namespace tarnis
