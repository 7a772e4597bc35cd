// Damaged NTX files: a header that cannot be used makes the file invalid (2112 when
// opened through the handler), a damaged page gives error 2112 while it is read, and
// nothing crashes, hangs or reads outside a page.
#include "engine/base/byte_order.h"
#include "engine/base/errors.h"
#include "engine/handler/table_handler.h"
#include "engine/index/ntx/ntx_file.h"
#include "engine/index/tree_checker.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace tarnis {
namespace {

class NtxDamageTest : public ::testing::Test {
protected:
    test::TempDir dir;
    std::string tablePath;
    std::string indexPath;
    std::string pristine;
    uint32_t root = 0;

    void SetUp() override {
        test::CopyDataFile("ntx-dbt/test_ntx.dbt", dir.Path());
        tablePath = test::CopyDataFile("ntx-dbt/test_ntx.dbf", dir.Path());
        indexPath = test::CopyDataFile("ntx-dbt/test_ntx_name.ntx", dir.Path());
        pristine = test::ReadFileBytes(indexPath);
        // The root's page position is the little-endian 32-bit value at header offset 4. It is
        // read once from the untouched bytes, so the page cases below can find their targets
        // however the header is later edited.
        root = GetLE32(reinterpret_cast<const uint8_t*>(pristine.data()) + 4);
    }

    void Damage(const std::function<void(std::string&)>& edit) {
        // Each edit starts from the pristine copy, so damage never carries over from one case to
        // the next.
        std::string bytes = pristine;
        edit(bytes);
        test::WriteFileBytes(indexPath, bytes);
    }

    static uint8_t* At(std::string& bytes, size_t offset) {
        return reinterpret_cast<uint8_t*>(bytes.data()) + offset;
    }

    // The position of the first leaf (the root's first child).
    uint32_t FirstLeaf() const {
        const auto* b = reinterpret_cast<const uint8_t*>(pristine.data());
        // A page's 16-bit value at offset 2 gives where its item 0 lies, and that item begins with
        // its child's 32-bit position. For example, a root at 1024 whose item-0 offset reads 40
        // yields the position stored at byte 1064.
        return GetLE32(b + root + GetLE16(b + root + 2));
    }

    // Opens the file and walks it both ways and through the checker; answers the
    // messages raised (empty when everything read).
    std::string problems; // what the tree checker found

    // A file that opens invalid returns no errors and leaves valid false. Otherwise one walk runs
    // in each direction, and each direction that throws adds one message, so there are at most
    // two.
    std::vector<std::string> Use(bool& valid) {
        problems.clear();
        std::vector<std::string> errors;
        TVO_dBaseFld table(tablePath, false, true);
        TVobjNTXFile file(&table, indexPath, false, true, false, false);
        valid = file.Valid;
        if (!valid) return errors;
        TVobjIndexTag& tag = *file.TagByIndex(0);
        for (const bool forward : {true, false}) {
            try {
                tag.ResetNodes(TResetMode::NoPositioning);
                int32_t moves = 0;
                // The 5000-move cap ends a walk that cycles, as the looping-child case would,
                // instead of hanging the test.
                for (int32_t r = tag.Move(forward ? MoveTop : MoveBottom); r != 0 && moves < 5000;
                     r = tag.Move(forward ? MoveNext : MovePrior))
                    ++moves;
                EXPECT_LT(moves, 5000) << "a walk that does not end";
            } catch (const ETarnisError& e) {
                errors.push_back(e.what());
            }
        }
        // The checker runs with false, as in the fixture tests' checks made without the table, so
        // it judges the tree alone. Only a failed check fills problems.
        const TVobjIndexCheck check(tag, false);
        if (!check.Ok()) problems = check.Report();
        return errors;
    }
};

TEST_F(NtxDamageTest, DamagedHeadersMakeTheFileInvalid) {
    const struct {
        const char* What;
        std::function<void(std::string&)> Edit;
    } cases[] = {
        {"root outside the file", [](std::string& b) { PutLE32(At(b, 0) + 4, 0x00100000); }},
        {"root not on a page", [](std::string& b) { PutLE32(At(b, 0) + 4, 1500); }},
        {"root at the header", [](std::string& b) { PutLE32(At(b, 0) + 4, 0); }},
        {"key length 0", [](std::string& b) { PutLE16(At(b, 0) + 14, 0); }},
        {"item size", [](std::string& b) { PutLE16(At(b, 0) + 12, 99); }},
        {"pages of too many keys", [](std::string& b) { PutLE16(At(b, 0) + 18, 60); }},
        {"no key expression", [](std::string& b) { b[22] = 0; }},
        {"header cut short", [](std::string& b) { b.resize(700); }},
    };
    // Every header case must fail twice: the direct open reports Valid false, and the handler's
    // OpenIndex throws exactly the IndexDamaged message for this path.
    for (const auto& c : cases) {
        Damage(c.Edit);
        bool valid = true;
        Use(valid);
        EXPECT_FALSE(valid) << c.What;
        TVO_dBHandler handler(tablePath, false, true);
        try {
            handler.OpenIndex(indexPath);
            ADD_FAILURE() << c.What << ": opened";
        } catch (const ETarnisError& e) {
            EXPECT_EQ(std::string(e.what()),
                      EngineErrorMessage(ec::IndexDamaged, NoSubCode, indexPath))
                << c.What;
        }
    }
}

TEST_F(NtxDamageTest, DamagedPagesGiveTheEnginesError) {
    // Both positions are taken from the pristine bytes before any edit. The lambdas capture them
    // by reference, which holds because they outlive the loop.
    const uint32_t leaf = FirstLeaf();
    const uint32_t r = root;
    const struct {
        const char* What;
        std::function<void(std::string&)> Edit;
    } cases[] = {
        {"count beyond the page", [&](std::string& b) { PutLE16(At(b, leaf), 500); }},
        {"negative count", [&](std::string& b) { PutLE16(At(b, leaf), 0xFFF0); }},
        {"offset outside the page", [&](std::string& b) { PutLE16(At(b, leaf) + 4, 1020); }},
        {"child outside the file",
         [&](std::string& b) { PutLE32(At(b, r) + GetLE16(At(b, r) + 2), 0x00F00000); }},
        {"child not on a page",
         [&](std::string& b) { PutLE32(At(b, r) + GetLE16(At(b, r) + 2), 1030); }},
        {"child that loops to the root",
         [&](std::string& b) { PutLE32(At(b, r) + GetLE16(At(b, r) + 4), r); }},
        {"file cut inside a leaf", [&](std::string& b) { b.resize(leaf + 300); }},
    };
    for (const auto& c : cases) {
        Damage(c.Edit);
        bool valid = false;
        const std::vector<std::string> errors = Use(valid);
        if (!valid) continue; // a cut file may lose its root: refused as a whole
        // A file that still opens must be flagged by the checker and must throw during at least
        // one walk.
        EXPECT_FALSE(problems.empty()) << c.What;
        ASSERT_FALSE(errors.empty()) << c.What;
        for (const std::string& e : errors)
            EXPECT_NE(e.find("2112"), std::string::npos) << c.What << ": " << e;
    }
}

// A page whose item offsets are permuted (as some writers store them) reads the same.
TEST_F(NtxDamageTest, PermutedOffsetsAreFollowed) {
    const uint32_t leaf = FirstLeaf();
    Damage([&](std::string& b) {
        // Items are swapped 28 bytes at a time, the item size this copy assumes for this file. The
        // offsets at 2 and 4 are swapped too, so each slot still names its own item.
        uint8_t* page = At(b, leaf);
        const uint32_t n = GetLE16(page);
        // Swap the slots of items 0 and 1 and their offsets: the same items, moved.
        const uint32_t o0 = GetLE16(page + 2), o1 = GetLE16(page + 4);
        std::string a(reinterpret_cast<char*>(page + o0), 28),
            c(reinterpret_cast<char*>(page + o1), 28);
        std::memcpy(page + o0, c.data(), 28);
        std::memcpy(page + o1, a.data(), 28);
        PutLE16(page + 2, o1);
        PutLE16(page + 4, o0);
        // This check sits inside the edit, on the page as read, so the swap is known to move real
        // items.
        EXPECT_GT(n, 2u);
    });
    bool valid = false;
    // Both walks must finish without an error, and the file must open as valid.
    EXPECT_TRUE(Use(valid).empty());
    EXPECT_TRUE(valid);
}

} // namespace
} // namespace tarnis
