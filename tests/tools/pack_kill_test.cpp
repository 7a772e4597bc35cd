// `tarnis pack` killed at every point of its work: the engine's write counter
// (TARNIS_KILL_AFTER_WRITES, disk_files.h) ends the process with SIGKILL after N
// writes, for N = 1, 2, ... until a pack runs to its end (in the long tail of freeing
// dBase IV memo blocks, a sample of the points). After each kill the next command on
// the table, `tarnis check`, passes at once and lists both tags, and the table then
// holds exactly the old records (live and deleted) or exactly the packed ones, in
// order and with their memo texts: opening the table finishes the renames a kill
// interrupted, so no kill point leaves the packed table beside the old index file.
// No intent file of the replacement is left behind. A pack run again after the kill
// finishes the work. The kill points are shared out between the cases (N = residue,
// residue + stride, ...) so that ctest can run them side by side.
// `tarnis reindex` killed at every point leaves index files that pass `check`.
#include "engine/handler/table_handler.h"
#include "engine/table/table_create.h"
#include "support/temp_dir.h"
#include "support/test_data.h"
#include "tool_runner.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>

namespace tarnis {
namespace {

using test::Tarnis;
using test::ToolRun;

constexpr int RecordTotal = 3000;
constexpr int KillStride = 3;
// Reindex is killed at every point, shared out between two cases.
constexpr int ReindexStride = 2;
// The step between kill points once the table was replaced and the index files
// renamed: what follows is the freeing of memo blocks, one write after another.
constexpr int TailStride = 25 * KillStride;
// More writes than any pack of this table makes: a loop that reaches it is broken.
constexpr int MaxKillPoint = 20000;
// The intent file of a replacement of the table's files (disk_files.h).
constexpr const char* IntentFile = "T.$PK";

struct Row {
    bool Deleted;
    std::string Name;
    int Number;
    std::string Memo;
    bool operator==(const Row&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Row& r) {
    return out << (r.Deleted ? "*" : " ") << r.Name << ' ' << r.Number << " [" << r.Memo << ']';
}

std::string MemoOf(TVO_dBaseFld& table) {
    int32_t length = table.MemoLengthN(3);
    std::string text(static_cast<size_t>(length), '\0');
    if (length > 0) table.ReadMemoN(3, reinterpret_cast<uint8_t*>(text.data()), length);
    text.resize(static_cast<size_t>(length));
    return text;
}

std::vector<Row> ReadRows(const std::string& path) {
    TVO_dBaseFld table(path, false, false);
    std::vector<Row> rows;
    for (int32_t n = 1; n <= table.RecordCount; ++n) {
        table.GoToRecord(n);
        rows.push_back({table.IsDeleted(), table.GetTextN(1), static_cast<int>(table.GetNumberN(2)),
                        MemoOf(table)});
    }
    return rows;
}

struct KillCase {
    uint8_t Version; // 0xF5 FoxPro memo, 0x8B dBase IV memo (packing frees its blocks)
    int Residue;
    int Stride = KillStride;
};

class PackKill : public ::testing::TestWithParam<KillCase> {
protected:
    test::TempDir dir;
    std::string pristine = dir.File("pristine");
    std::vector<Row> oldRows, packedRows;
    int intentsLeft = 0; // kills that left the intent file for the next open

    void SetUp() override {
        std::filesystem::create_directory(pristine);
        const std::string table = pristine + "/T.DBF";
        CreateTableFile(table, GetParam().Version,
                        {{"NAME", 'C', 10}, {"NUM", 'N', 6}, {"NOTES", 'M', 10}});
        {
            TVO_dBHandler t(table, true, false);
            for (int i = 1; i <= RecordTotal; ++i) {
                t.BlankRecord();
                t.PutTextN(1, "N" + std::to_string((i * 7919) % 10007));
                t.PutNumberN(2, i);
                if (i % 3 != 0) {
                    const std::string memo =
                        "memo of " + std::to_string(i) + std::string(i % 97, 'x');
                    int32_t length = static_cast<int32_t>(memo.size());
                    t.WriteMemoN(3, reinterpret_cast<const uint8_t*>(memo.data()), length);
                }
                t.AppendRecord();
                if (i % 5 == 0 || i % 11 == 0) t.DeleteRecord();
            }
        }
        for (const auto& args : std::vector<std::vector<std::string>>{
                 {"index", table, pristine + "/T.CDX", "NAME", "NAME"},
                 {"index", table, pristine + "/T.CDX", "NUM", "NUM", "--for", "NUM > 100"},
                 {"index", table, pristine + "/U.CDX", "NAMENUM", "NAME+STR(NUM,6)"}}) {
            const ToolRun r = Tarnis(args);
            ASSERT_EQ(r.Status, 0) << r.Err;
        }
        oldRows = ReadRows(table);
        for (const Row& r : oldRows)
            if (!r.Deleted) packedRows.push_back(r);
        ASSERT_EQ(oldRows.size(), static_cast<size_t>(RecordTotal));
        ASSERT_LT(packedRows.size(), oldRows.size());
    }

    // A fresh copy of the pristine files.
    std::string Copy(int point) {
        const std::string where = dir.File("kill" + std::to_string(point));
        std::filesystem::create_directory(where);
        for (const char* name :
             {"T.DBF", "T.CDX", "U.CDX", GetParam().Version == 0xF5 ? "T.FPT" : "T.DBT"})
            std::filesystem::copy_file(pristine + "/" + name, where + "/" + name);
        return where;
    }

    // `tarnis <command>` on the table of the copy in `where` and both its index files.
    static ToolRun OnTable(const char* command, const std::string& where) {
        return Tarnis(
            {command, where + "/T.DBF", "--index", where + "/T.CDX", "--index", where + "/U.CDX"});
    }

    static ToolRun KilledAfter(const char* command, const std::string& where, int writes) {
        setenv("TARNIS_KILL_AFTER_WRITES", std::to_string(writes).c_str(), 1);
        const ToolRun r = OnTable(command, where);
        unsetenv("TARNIS_KILL_AFTER_WRITES");
        return r;
    }

    // The next command after a kill: `tarnis check`, which opens the table. While the
    // renames are pending, two processes open it at once: one finishes the renames
    // while the other waits for it, and both see the whole result.
    void ExpectCheckedAfterKill(const std::string& where) {
        if (!std::filesystem::exists(where + "/" + IntentFile)) {
            ExpectChecked(OnTable("check", where));
            return;
        }
        ++intentsLeft;
        auto other = std::async(std::launch::async, [&] { return OnTable("check", where); });
        ExpectChecked(OnTable("check", where));
        ExpectChecked(other.get());
    }

    enum class Outcome { KilledOld, KilledPacked, Finished };

    // One pack killed after `point` writes (or finished before), and what it left.
    Outcome Trial(int point) {
        SCOPED_TRACE("killed after " + std::to_string(point) + " writes");
        const std::string where = Copy(point);
        const std::string table = where + "/T.DBF";
        const ToolRun pack = KilledAfter("pack", where, point);
        const bool finished = pack.Status == 0;
        // The shell that runs the tool reports the kill as 128 + the signal.
        EXPECT_TRUE(finished || pack.Status == 128 + SIGKILL || pack.Status == -1)
            << "not killed: " << pack.Status << ' ' << pack.Err;

        // The next command on the table: it sees one whole state or the other.
        ExpectCheckedAfterKill(where);
        EXPECT_FALSE(std::filesystem::exists(where + "/" + IntentFile)) << "intent left behind";
        const std::vector<Row> rows = ReadRows(table);
        const bool isOld = rows == oldRows;
        EXPECT_TRUE(isOld || rows == packedRows)
            << rows.size() << " records, neither the old " << oldRows.size() << " nor the packed "
            << packedRows.size();
        EXPECT_TRUE(!finished || !isOld) << "a finished pack left the deleted records";

        // Packing again after a kill finishes the work.
        if (!finished && point % (4 * KillStride) < KillStride) {
            const ToolRun again = OnTable("pack", where);
            EXPECT_EQ(again.Status, 0) << again.Err;
            EXPECT_EQ(ReadRows(table), packedRows);
            ExpectChecked(OnTable("check", where));
        }
        std::filesystem::remove_all(where);
        return finished ? Outcome::Finished : isOld ? Outcome::KilledOld : Outcome::KilledPacked;
    }

    // `tarnis check` passes and lists every tag of both index files.
    static void ExpectChecked(const ToolRun& check) {
        EXPECT_EQ(check.Status, 0) << check.Out << check.Err;
        for (const char* tag : {"NAME: ", "NUM: ", "NAMENUM: "})
            EXPECT_NE(check.Out.find(tag), std::string::npos) << check.Out;
    }
};

TEST_P(PackKill, LeavesTheOldRecordsOrThePackedOnes) {
    std::map<Outcome, int> seen;
    int point = GetParam().Residue, last = 0, packedAt = 0;
    Outcome outcome = Outcome::KilledOld;
    while (outcome != Outcome::Finished && point < MaxKillPoint && !HasFatalFailure()) {
        outcome = Trial(point);
        ++seen[outcome];
        if (outcome == Outcome::KilledPacked && packedAt == 0) packedAt = point;
        last = point;
        // Every point up to a little past the table's replacement (the index files'
        // renames follow it at once); in the long tail of freeing memo blocks, a sample.
        point += packedAt == 0 || point < packedAt + 4 * KillStride ? KillStride : TailStride;
    }
    ASSERT_EQ(outcome, Outcome::Finished) << "no pack ran to its end";
    // The last writes of the pack, whichever case they fall to.
    for (int p = std::max(last - KillStride + 1, 1); p < last; ++p)
        if ((p - GetParam().Residue) % KillStride != 0) ++seen[Trial(p)];
    EXPECT_GT(seen[Outcome::KilledOld], 0) << "no kill before the table was replaced";
    EXPECT_GT(seen[Outcome::KilledPacked], 0) << "no kill after the table was replaced";
    EXPECT_GT(intentsLeft, 0) << "no kill while the renames were pending";
}

// Reindex killed at every point: each index file is the old one or the rebuilt one,
// both consistent with the table, and keeps its tags; the renames of the two index
// files are finished by the next open as the pack's are.
class ReindexKill : public PackKill {};

TEST_P(ReindexKill, LeavesTheOldIndexFileOrTheRebuiltOne) {
    bool finished = false;
    for (int point = GetParam().Residue; point < MaxKillPoint && !finished && !HasFailure();
         point += GetParam().Stride) {
        SCOPED_TRACE("killed after " + std::to_string(point) + " writes");
        const std::string where = Copy(point);
        finished = KilledAfter("reindex", where, point).Status == 0;
        ExpectCheckedAfterKill(where);
        EXPECT_FALSE(std::filesystem::exists(where + "/" + IntentFile)) << "intent left behind";
        EXPECT_EQ(ReadRows(where + "/T.DBF"), oldRows);
        std::filesystem::remove_all(where);
    }
    EXPECT_TRUE(finished) << "no reindex ran to its end";
    EXPECT_GT(intentsLeft, 0) << "no kill while the renames were pending";
}

std::string CaseName(const ::testing::TestParamInfo<KillCase>& info) {
    return std::string(info.param.Version == 0xF5 ? "FoxPro" : "DBase4") + "_points_" +
           std::to_string(info.param.Residue) + "_mod_" + std::to_string(info.param.Stride);
}

INSTANTIATE_TEST_SUITE_P(Points, PackKill,
                         ::testing::Values(KillCase{0xF5, 1}, KillCase{0xF5, 2}, KillCase{0xF5, 3},
                                           KillCase{0x8B, 1}, KillCase{0x8B, 2}, KillCase{0x8B, 3}),
                         CaseName);

INSTANTIATE_TEST_SUITE_P(EveryPoint, ReindexKill,
                         ::testing::Values(KillCase{0xF5, 1, ReindexStride},
                                           KillCase{0xF5, 2, ReindexStride}),
                         CaseName);

} // namespace
} // namespace tarnis
