// Replacing several files as one: TReplacementSet writes the intent file and renames,
// FinishReplacements completes or forgets what a killed process left. The intent
// files of the recovery cases are written here byte by byte after the layout in
// disk_files.h, as a process killed at each moment would have left them.
#include "engine/base/disk_files.h"

#include "platform/os_file.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <utility>
#include <vector>

namespace tarnis {
namespace {

namespace fs = std::filesystem;
using test::ReadFileBytes;
using test::WriteFileBytes;

// FNV-1a, 32 bits, as 8 hex digits: the checksum of the end line.
std::string Checksum(const std::string& bytes) {
    uint32_t hash = 2166136261u;
    for (const char c : bytes) {
        hash ^= static_cast<uint8_t>(c);
        hash *= 16777619u;
    }
    char text[9];
    std::snprintf(text, sizeof text, "%08x", hash);
    return text;
}

// A whole intent file for the pairs (replacement, file) as the intent names them.
std::string IntentText(const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::string text = "tarnis replacements 1\n";
    for (const auto& [replacement, file] : pairs)
        text += "rename " + replacement + "\nover " + file + "\n";
    return text + "end " + std::to_string(pairs.size()) + " " + Checksum(text) + "\n";
}

// A table, an index file beside it and one in a subdirectory (named in full in the
// intent), each with its replacement written.
class ReplacementSetTest : public ::testing::Test {
protected:
    test::TempDir dir;
    std::string table = dir.File("T.DBF");
    std::string index = dir.File("T.CDX");
    std::string other = dir.File("sub/U.CDX");
    std::string intent = dir.File("T.$PK");
    std::vector<std::string> files{table, index, other};

    static std::string Replacement(const std::string& file) {
        return file.substr(0, file.size() - 1) + "$";
    }
    static std::string Old(const std::string& file) {
        return "old " + fs::path(file).filename().string();
    }
    static std::string New(const std::string& file) {
        return "new " + fs::path(file).filename().string();
    }

    void SetUp() override {
        fs::create_directory(dir.File("sub"));
        for (const std::string& file : files) {
            WriteFileBytes(file, Old(file));
            WriteFileBytes(Replacement(file), New(file));
        }
    }

    std::string WholeIntent() const {
        return IntentText({{"T.DB$", "T.DBF"}, {"T.CD$", "T.CDX"}, {Replacement(other), other}});
    }

    // Every file new, no replacement and no intent left.
    void ExpectAllNew() const {
        for (const std::string& file : files) {
            EXPECT_EQ(ReadFileBytes(file), New(file)) << file;
            EXPECT_FALSE(fs::exists(Replacement(file))) << file;
        }
        EXPECT_FALSE(fs::exists(intent));
    }
    void ExpectAllOld() const {
        for (const std::string& file : files)
            EXPECT_EQ(ReadFileBytes(file), Old(file)) << file;
    }
};

TEST(ReplacementIntentName, IsTheAnchorsNameWithTheExtensionDollarPK) {
    EXPECT_EQ(ReplacementIntentName("/d/T.DBF"), "/d/T.$PK");
    EXPECT_EQ(ReplacementIntentName("/d/radera.dbf"), "/d/radera.$PK");
    EXPECT_EQ(ReplacementIntentName("/d.x/T"), "/d.x/T.$PK");
}

TEST_F(ReplacementSetTest, CommitReplacesEveryFileAndLeavesNoIntent) {
    std::vector<std::unique_ptr<TVO_DiskFile>> originals, replacements;
    TReplacementSet set(table);
    for (const std::string& file : files) {
        originals.push_back(std::make_unique<TVO_DiskFile>(file, true, false));
        originals.back()->Open();
        replacements.push_back(originals.back()->CreateReplacement());
        replacements.back()->WriteAt(0, New(file).data(), static_cast<int32_t>(New(file).size()));
        set.Add(*originals.back(), *replacements.back());
    }
    set.Commit();
    ExpectAllNew();
    for (size_t i = 0; i < files.size(); ++i) {
        EXPECT_TRUE(replacements[i]->Closed);
        // The object goes on with the new file.
        std::string bytes(New(files[i]).size(), '\0');
        EXPECT_EQ(originals[i]->ReadAt(0, bytes.data(), static_cast<int32_t>(bytes.size())),
                  static_cast<int32_t>(bytes.size()));
        EXPECT_EQ(bytes, New(files[i]));
    }
}

// A whole intent, killed after 0, 1, 2 or all 3 of its renames: the rest is renamed.
TEST_F(ReplacementSetTest, WholeIntentRollsForwardSkippingWhatWasRenamed) {
    for (size_t renamed = 0; renamed <= files.size(); ++renamed) {
        SCOPED_TRACE(std::to_string(renamed) + " renamed before the kill");
        SetUp();
        for (size_t i = 0; i < renamed; ++i)
            fs::rename(Replacement(files[i]), files[i]);
        WriteFileBytes(intent, WholeIntent());
        FinishReplacements(table);
        ExpectAllNew();
    }
}

// Killed while the intent file was written (every cut of it) or with a damaged end
// line: the renames never started. The intent goes, and so does each replacement it
// names in whole lines; the files stay old.
TEST_F(ReplacementSetTest, TornIntentIsRemovedAndChangesNothing) {
    const std::string whole = WholeIntent();
    std::string badChecksum = whole;
    badChecksum[badChecksum.size() - 2] = badChecksum[badChecksum.size() - 2] == '0' ? '1' : '0';
    std::vector<std::string> torn{badChecksum, whole + "x"};
    for (size_t cut = 0; cut < whole.size(); ++cut)
        torn.push_back(whole.substr(0, cut));
    for (const std::string& text : torn) {
        SCOPED_TRACE("intent: \"" + text + "\"");
        SetUp();
        WriteFileBytes(intent, text);
        FinishReplacements(table);
        ExpectAllOld();
        EXPECT_FALSE(fs::exists(intent));
        for (const std::string& file : files) {
            const std::string name = fs::path(file).parent_path() == dir.Path()
                                         ? fs::path(file).filename().string()
                                         : file;
            const bool named = text.find("over " + name + "\n") != std::string::npos;
            EXPECT_EQ(fs::exists(Replacement(file)), !named) << file;
        }
    }
}

// An intent whose pair is no file and its replacement is not one of ours: nothing is
// renamed or removed but the intent itself.
TEST_F(ReplacementSetTest, ForeignIntentTouchesNoOtherFile) {
    WriteFileBytes(dir.File("NOTES.TXT"), "notes");
    WriteFileBytes(intent, IntentText({{"T.DB$", "T.DBF"}, {"NOTES.TXT", "T.CDX"}}));
    FinishReplacements(table);
    ExpectAllOld();
    EXPECT_EQ(ReadFileBytes(dir.File("NOTES.TXT")), "notes");
    EXPECT_TRUE(fs::exists(Replacement(table)));
    EXPECT_FALSE(fs::exists(intent));
}

// While another holder has the table (the process still renaming, or one recovering),
// recovery waits for the lock; when it does not come, it leaves everything to the
// holder. Once the table is free, the next open finishes.
TEST_F(ReplacementSetTest, RecoveryLeavesATableHeldElsewhereToItsHolder) {
    struct ShortLockWait {
        uint16_t total = std::exchange(LockWaitTotal, uint16_t{100});
        uint16_t delay = std::exchange(LockRetryDelay, uint16_t{10});
        ~ShortLockWait() {
            LockWaitTotal = total;
            LockRetryDelay = delay;
        }
    } shortWait;
    WriteFileBytes(intent, WholeIntent());
    int holder = NoHandle;
    ASSERT_EQ(OsOpenFile(table, false, false, holder), 0);
    FinishReplacements(table);
    OsCloseFile(holder);
    EXPECT_TRUE(fs::exists(intent));
    ExpectAllOld();
    // A replacement held elsewhere stops recovery before the first rename too.
    ASSERT_EQ(OsOpenFile(Replacement(other), false, false, holder), 0);
    FinishReplacements(table);
    OsCloseFile(holder);
    EXPECT_TRUE(fs::exists(intent));
    ExpectAllOld();
    FinishReplacements(table);
    ExpectAllNew();
}

} // namespace
} // namespace tarnis
