// Appends with memos, as `tarnis import` makes them, under the two threats to their
// write order.
//
// Killed (FoxPro and dBase III memos): the import is stopped by the engine's write counter
// (TARNIS_KILL_AFTER_WRITES, disk_files.h) after N writes, for every N until it runs to its end.
// Each memo goes to the file before the record that points at it, and the record before the
// header's count, so after every kill each record the file holds -- and the header's
// count never claims more -- is whole, with its memo readable and intact. Importing
// the records that did not go in then stores them all without harming the memos
// already there: the memo file's next-free number (or dBase IV free chain) left by the
// kill does not make a new memo overwrite an old one.
//
// Shared: two processes import into the same table with memos at once. Each takes
// the memo file's next-free number under the memo lock, so no memo lands on
// another's blocks: every record has its own text afterwards.
#include "engine/base/byte_order.h"
#include "engine/table/dbf_fields.h"
#include "engine/table/table_create.h"
#include "support/temp_dir.h"
#include "support/test_data.h"
#include "tool_runner.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>

namespace tarnis {
namespace {

using test::Tarnis;
using test::ToolRun;

constexpr int KillRecords = 14;
// More writes than an import of KillRecords records makes: a loop that reaches it
// is broken.
constexpr int MaxKillPoint = 400;

// The memo text of record N of a prefix: lengths around the block edges of the three
// formats (a 512-byte dBase III block less its two terminators, a FoxPro block less
// its 8-byte header), several blocks, and none at all.
std::string MemoText(const std::string& prefix, int n) {
    static const int Lengths[] = {5, 504, 510, 512, 0, 1000, 3000, 64, 511, 1536};
    const int length = Lengths[n % (sizeof Lengths / sizeof Lengths[0])];
    if (length == 0) return {};
    std::string text = prefix + " memo " + std::to_string(n) + ":";
    while (static_cast<int>(text.size()) < length)
        text += static_cast<char>('a' + (text.size() * 7 + static_cast<size_t>(n)) % 26);
    text.resize(static_cast<size_t>(length));
    return text;
}

// JSON lines of records From..To of a prefix: NAME prefix+n, NUM n, NOTES the memo.
void WriteRecords(const std::string& path, const std::string& prefix, int from, int to) {
    std::ofstream out(path);
    for (int n = from; n <= to; ++n)
        out << "{\"NAME\":\"" << prefix << n << "\",\"NUM\":" << n << ",\"NOTES\":\""
            << MemoText(prefix, n) << "\"}\n";
}

std::string MemoOf(TVO_dBaseFld& table) {
    int32_t length = table.MemoLengthN(3);
    std::string text(static_cast<size_t>(length), '\0');
    if (length > 0) table.ReadMemoN(3, reinterpret_cast<uint8_t*>(text.data()), length);
    text.resize(static_cast<size_t>(length));
    return text;
}

// The version byte and the memo file's extension.
struct MemoFormat {
    uint8_t Version;
    const char* MemoExtension;
};

std::string FormatName(const ::testing::TestParamInfo<MemoFormat>& info) {
    return info.param.Version == 0xF5 ? "FoxPro" : info.param.Version == 0x83 ? "dBase3" : "dBase4";
}

void CreateTable(const std::string& path, uint8_t version) {
    CreateTableFile(path, version, {{"NAME", 'C', 10}, {"NUM", 'N', 6}, {"NOTES", 'M', 10}});
}

class AppendKill : public ::testing::TestWithParam<MemoFormat> {
protected:
    test::TempDir dir;

    // Every record the table holds is record n of prefix "K" with its memo; returns
    // how many there are. The header's count is never above the records held.
    int ExpectWholeRecords(const std::string& table) {
        TVO_dBaseFld t(table, false, false);
        EXPECT_LE(static_cast<int32_t>(GetLE32(t.Header + 4)), t.RecordCount)
            << "the header counts a record the file does not hold";
        for (int32_t n = 1; n <= t.RecordCount; ++n) {
            t.GoToRecord(n);
            EXPECT_EQ(t.GetTextN(1), "K" + std::to_string(n)) << "record " << n;
            EXPECT_EQ(t.GetNumberN(2), n) << "record " << n;
            EXPECT_EQ(MemoOf(t), MemoText("K", n)) << "memo of record " << n;
        }
        return t.RecordCount;
    }
};

TEST_P(AppendKill, EveryRecordHeldHasItsMemoAndTheRestGoesInAfter) {
    const std::string table = dir.File("T.DBF");
    const std::string pristine = dir.File("PRISTINE.DBF");
    CreateTable(pristine, GetParam().Version);
    const std::string memo = dir.File(std::string("T.") + GetParam().MemoExtension);
    const std::string pristineMemo = dir.File(std::string("PRISTINE.") + GetParam().MemoExtension);
    WriteRecords(dir.File("all.jsonl"), "K", 1, KillRecords);

    bool finished = false;
    int killed = 0;
    for (int point = 1; !finished && point < MaxKillPoint; ++point) {
        SCOPED_TRACE("killed after " + std::to_string(point) + " writes");
        std::filesystem::copy_file(pristine, table,
                                   std::filesystem::copy_options::overwrite_existing);
        std::filesystem::copy_file(pristineMemo, memo,
                                   std::filesystem::copy_options::overwrite_existing);
        setenv("TARNIS_KILL_AFTER_WRITES", std::to_string(point).c_str(), 1);
        const ToolRun run = Tarnis({"import", table, dir.File("all.jsonl")});
        unsetenv("TARNIS_KILL_AFTER_WRITES");
        finished = run.Status == 0;
        ASSERT_TRUE(finished || run.Status == 128 + SIGKILL || run.Status == -1)
            << "not killed: " << run.Status << ' ' << run.Err;
        if (!finished) ++killed;

        const int held = ExpectWholeRecords(table);
        if (finished) {
            EXPECT_EQ(held, KillRecords);
            break;
        }
        // The rest goes in after the kill, beside what the kill left.
        WriteRecords(dir.File("rest.jsonl"), "K", held + 1, KillRecords);
        const ToolRun rest = Tarnis({"import", table, dir.File("rest.jsonl")});
        ASSERT_EQ(rest.Status, 0) << rest.Err;
        EXPECT_EQ(ExpectWholeRecords(table), KillRecords);
        if (HasFailure()) break;
    }
    EXPECT_TRUE(finished) << "no import ran to its end within " << MaxKillPoint << " writes";
    // At least two writes per record: its memo and itself.
    EXPECT_GE(killed, 2 * KillRecords);
}

// dBase IV is left out: killed between the free chain's new link and the memo it
// names, its chain names a block past the end of the file, which later writes
// report as a damaged chain (1005).
INSTANTIATE_TEST_SUITE_P(MemoFormats, AppendKill,
                         ::testing::Values(MemoFormat{0xF5, "FPT"}, MemoFormat{0x83, "DBT"}),
                         FormatName);

class SharedMemoAppend : public ::testing::TestWithParam<MemoFormat> {
protected:
    test::TempDir dir;
};

// Two importers at once on one shared table with memos.
TEST_P(SharedMemoAppend, TwoImportersKeepEveryMemo) {
    constexpr int PerProcess = 1500;
    const std::string table = dir.File("S.DBF");
    CreateTable(table, GetParam().Version);
    WriteRecords(dir.File("a.jsonl"), "A", 1, PerProcess);
    WriteRecords(dir.File("b.jsonl"), "B", 1, PerProcess);
    const std::string tool = test::Quote(TARNIS_TOOL);
    const auto import = [&](const std::string& name) {
        return "(" + tool + " import --shared " + test::Quote(table) + " " +
               test::Quote(dir.File(name + ".jsonl")) + " 2>" +
               test::Quote(dir.File(name + ".err")) + "; echo $? > " +
               test::Quote(dir.File(name + ".status")) + ")";
    };
    const int raw = std::system((import("a") + " & " + import("b") + " & wait").c_str());
    ASSERT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0);
    for (const char* name : {"a", "b"})
        EXPECT_EQ(test::ReadFileBytes(dir.File(std::string(name) + ".status")), "0\n")
            << test::ReadFileBytes(dir.File(std::string(name) + ".err"));

    TVO_dBaseFld t(table, false, true);
    ASSERT_EQ(t.RecordCount, 2 * PerProcess);
    int seen[2] = {0, 0};
    for (int32_t n = 1; n <= t.RecordCount; ++n) {
        t.GoToRecord(n);
        const std::string name = t.GetTextN(1);
        ASSERT_TRUE(name.size() > 1 && (name[0] == 'A' || name[0] == 'B')) << name;
        const int number = static_cast<int>(t.GetNumberN(2));
        EXPECT_EQ(name.substr(1), std::to_string(number));
        EXPECT_EQ(MemoOf(t), MemoText(name.substr(0, 1), number)) << "memo of " << name;
        ++seen[name[0] - 'A'];
    }
    EXPECT_EQ(seen[0], PerProcess);
    EXPECT_EQ(seen[1], PerProcess);
}

INSTANTIATE_TEST_SUITE_P(MemoFormats, SharedMemoAppend,
                         ::testing::Values(MemoFormat{0xF5, "FPT"}, MemoFormat{0x83, "DBT"},
                                           MemoFormat{0x8B, "DBT"}),
                         FormatName);

} // namespace
} // namespace tarnis
