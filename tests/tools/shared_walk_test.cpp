// One process writes a shared table with a compound index of two tags (appending
// records and changing the keys of some) while two other processes walk a tag each
// from top to bottom again and again, under each lock protocol. Every walk must
// complete without error, in key order, and hold every record that was committed
// before it started. The processes are shared_index_peer (peers/), which says what
// it prints.
#include "engine/table/table_create.h"
#include "support/temp_dir.h"
#include "support/test_data.h"
#include "tool_runner.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <sys/wait.h>
#include <tuple>

namespace tarnis {
namespace {

constexpr int32_t Seeded = 1000;   // records before the readers start
constexpr int32_t Appended = 2000; // records appended while they walk

bool Mobile(int32_t record) {
    return record % 5 == 0;
}

struct WalkSummary {
    int Walks = 0;
    int DuringWrites = 0; // walks that started before the last record was committed
    std::string Problem;  // the first fault found, empty when none
};

// Checks the walks one reader printed along the tag ordered by NAME (ByName) or by
// QTY. Records whose keys never change must come in (key, record) order, each once,
// and none committed before the walk started may be missing. Mobile records may be
// met twice or not at all (their keys move while the walk runs).
WalkSummary CheckWalks(const std::string& output, bool ByName, int32_t Total) {
    WalkSummary summary;
    std::istringstream in(output);
    std::string line;
    int32_t committed = 0;
    std::set<int32_t> seen;
    std::tuple<std::string, int64_t, int32_t> previous;
    bool havePrevious = false;
    const auto finish = [&] {
        if (summary.Walks == 0 || !summary.Problem.empty()) return;
        for (int32_t r = 1; r <= committed; ++r)
            if (!Mobile(r) && !seen.count(r)) {
                summary.Problem = "walk " + std::to_string(summary.Walks) + " (" +
                                  std::to_string(committed) + " committed) misses record " +
                                  std::to_string(r);
                return;
            }
    };
    while (summary.Problem.empty() && std::getline(in, line)) {
        std::istringstream fields(line);
        std::string first;
        fields >> first;
        if (first == "walk") {
            finish();
            fields >> committed;
            ++summary.Walks;
            if (committed < Total) ++summary.DuringWrites;
            seen.clear();
            havePrevious = false;
            continue;
        }
        const int32_t record = std::stoi(first);
        std::string name;
        int64_t quantity = -1;
        fields >> name >> quantity;
        const std::string where = "walk " + std::to_string(summary.Walks) + ": record " +
                                  std::to_string(record) + " " + name;
        if (name.empty() || (name[0] == 'M') != Mobile(record)) {
            summary.Problem = where + " does not hold what was written";
        } else if (!Mobile(record)) {
            const auto key = ByName ? std::make_tuple(name, int64_t{0}, record)
                                    : std::make_tuple(std::string(), quantity, record);
            if (summary.Walks == 0)
                summary.Problem = where + " comes before any walk";
            else if (!seen.insert(record).second)
                summary.Problem = where + " comes twice";
            else if (havePrevious && key <= previous)
                summary.Problem = where + " is out of order";
            previous = key;
            havePrevious = true;
        }
    }
    finish();
    return summary;
}

class SharedWalk : public ::testing::TestWithParam<int> {};

TEST_P(SharedWalk, ReadersSeeEveryCommittedRecordInOrder) {
    test::TempDir dir;
    const std::string table = dir.File("W.DBF"), index = dir.File("W.CDX");
    const std::string marker = dir.File("committed"), stop = dir.File("stop");
    CreateTableFile(table, 0xF5, {{"NAME", 'C', 12}, {"QTY", 'N', 6}});
    const std::string tool = test::Quote(TARNIS_TOOL), peer = test::Quote(SHARED_INDEX_PEER);
    ASSERT_EQ(test::Shell(tool + " index " + test::Quote(table) + " " + test::Quote(index) +
                          " NAME NAME >/dev/null"),
              0);
    ASSERT_EQ(test::Shell(tool + " index " + test::Quote(table) + " " + test::Quote(index) +
                          " QTY QTY >/dev/null"),
              0);

    const std::string protocol = std::to_string(GetParam());
    const auto writer = [&](int32_t first, int32_t count) {
        return peer + " write " + test::Quote(table) + " " + test::Quote(index) + " " + protocol +
               " " + std::to_string(first) + " " + std::to_string(count) + " " +
               test::Quote(marker) + " 2>" + test::Quote(dir.File("writer.err"));
    };
    ASSERT_EQ(test::Shell(writer(1, Seeded)), 0) << test::ReadFileBytes(dir.File("writer.err"));

    // Each process bounded in time; each one's exit status lands in a file. The
    // readers' last walk starts after the writer has finished.
    const auto reader = [&](const std::string& name, const std::string& tag) {
        return "(timeout 120 " + peer + " walk " + test::Quote(table) + " " + test::Quote(index) +
               " " + protocol + " " + tag + " " + test::Quote(marker) + " " + test::Quote(stop) +
               " >" + test::Quote(dir.File(name + ".out")) + " 2>" +
               test::Quote(dir.File(name + ".err")) + "; echo $? >" +
               test::Quote(dir.File(name + ".status")) + ")";
    };
    ASSERT_EQ(test::Shell("(timeout 120 " + writer(Seeded + 1, Appended) + "; echo $? >" +
                          test::Quote(dir.File("writer.status")) + "; touch " + test::Quote(stop) +
                          ") & " + reader("byname", "NAME") + " & " + reader("byqty", "QTY") +
                          " & wait"),
              0);

    EXPECT_EQ(test::ReadFileBytes(dir.File("writer.status")), "0\n")
        << test::ReadFileBytes(dir.File("writer.err"));
    const int32_t total = Seeded + Appended;
    for (const auto& [name, byName] : {std::pair{"byname", true}, std::pair{"byqty", false}}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(test::ReadFileBytes(dir.File(std::string(name) + ".status")), "0\n")
            << test::ReadFileBytes(dir.File(std::string(name) + ".err"));
        const WalkSummary summary =
            CheckWalks(test::ReadFileBytes(dir.File(std::string(name) + ".out")), byName, total);
        EXPECT_EQ(summary.Problem, "");
        EXPECT_GE(summary.Walks, 2);
        EXPECT_GE(summary.DuringWrites, 1) << "no walk overlapped the writer";
    }
    const test::ToolRun check = test::Tarnis({"check", table, "--index", index});
    EXPECT_EQ(check.Status, 0) << check.Out << check.Err;
}

std::string ProtocolName(const ::testing::TestParamInfo<int>& info) {
    static const char* const Names[] = {"Default", "DB4Lock", "ClipLock", "FoxLock"};
    return Names[info.param];
}

INSTANTIATE_TEST_SUITE_P(LockProtocols, SharedWalk, ::testing::Values(0, 1, 2, 3), ProtocolName);

} // namespace
} // namespace tarnis
