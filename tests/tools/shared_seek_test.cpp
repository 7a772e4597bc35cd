// One process writes a shared table with a compound index (appending records and
// changing the keys of some, shared_index_peer in peers/) while one long-running
// `tarnis seek --keys` looks the same keys up round after round, in batches that
// each hold the index lock once and keep the nodes read before as long as the file's
// change counter stands. Each answer must be the truth of some moment: a found key
// names the record that holds it; a key that never changes, once found, stays found;
// a key that a change took away does not come back. The round read after the writer
// finished must be exactly what a new process reads: nothing a cache kept from
// before another process's write is answered.
#include "engine/table/table_create.h"
#include "peers/shared_names.h"
#include "support/temp_dir.h"
#include "support/test_data.h"
#include "tool_runner.h"

#include <gtest/gtest.h>

#include <map>
#include <sys/wait.h>

namespace tarnis {
namespace {

constexpr int32_t Seeded = 1000;  // records before the reader starts
constexpr int32_t Appended = 300; // records appended while it seeks

// The answers of one key over the rounds, as the state changes it went through:
// 'n' not found, 'f' found.
std::string Transitions(const std::vector<std::string>& Answers) {
    std::string states;
    for (const std::string& answer : Answers) {
        const char state = answer.rfind("found=true", 0) == 0 ? 'f' : 'n';
        if (states.empty() || states.back() != state) states += state;
    }
    return states;
}

TEST(SharedSeek, BatchedSeeksSeeOnlyCommittedStatesAndNoStaleNode) {
    test::TempDir dir;
    const std::string table = dir.File("S.DBF"), index = dir.File("S.CDX");
    const std::string marker = dir.File("committed"), stop = dir.File("stop");
    CreateTableFile(table, 0xF5, {{"NAME", 'C', 12}, {"QTY", 'N', 6}});
    const std::string tool = test::Quote(TARNIS_TOOL), peer = test::Quote(SHARED_INDEX_PEER);
    ASSERT_EQ(test::Tarnis({"index", table, index, "NAME", "NAME"}).Status, 0);
    const auto writer = [&](int32_t first, int32_t count) {
        return peer + " write " + test::Quote(table) + " " + test::Quote(index) + " 0 " +
               std::to_string(first) + " " + std::to_string(count) + " " + test::Quote(marker) +
               " 2>" + test::Quote(dir.File("writer.err"));
    };
    ASSERT_EQ(test::Shell(writer(1, Seeded)), 0) << test::ReadFileBytes(dir.File("writer.err"));

    // The first NAME of every record, each a key only one record ever had first.
    std::map<std::string, int32_t> owner;
    std::vector<std::string> keys;
    for (int32_t r = 1; r <= Seeded + Appended; ++r) {
        const std::string name = peer::Name(r, 0);
        if (owner.emplace(name, r).second) keys.push_back(name);
    }
    std::string file;
    for (const std::string& key : keys)
        file += key + "\n";
    test::WriteFileBytes(dir.File("keys.txt"), file);

    // The keys go round and round through one reader process while the writer runs,
    // and once more after it finished.
    const std::string seek = tool + " seek " + test::Quote(table) + " --index " +
                             test::Quote(index) + " --tag NAME --keys /dev/stdin";
    const std::string feed = "(while [ ! -e " + test::Quote(stop) + " ]; do cat " +
                             test::Quote(dir.File("keys.txt")) + "; done; cat " +
                             test::Quote(dir.File("keys.txt")) + ")";
    ASSERT_EQ(test::Shell("(timeout 120 " + writer(Seeded + 1, Appended) + "; echo $? >" +
                          test::Quote(dir.File("writer.status")) + "; touch " + test::Quote(stop) +
                          ") & " + feed + " | timeout 150 " + seek + " >" +
                          test::Quote(dir.File("reader.out")) + " 2>" +
                          test::Quote(dir.File("reader.err")) + "; echo $? >" +
                          test::Quote(dir.File("reader.status")) + "; wait"),
              0);
    ASSERT_EQ(test::ReadFileBytes(dir.File("writer.status")), "0\n")
        << test::ReadFileBytes(dir.File("writer.err"));
    ASSERT_EQ(test::ReadFileBytes(dir.File("reader.status")), "0\n")
        << test::ReadFileBytes(dir.File("reader.err"));

    const std::vector<std::string> lines = test::Lines(test::ReadFileBytes(dir.File("reader.out")));
    ASSERT_EQ(lines.size() % keys.size(), 0u) << "every round answered whole";
    const size_t rounds = lines.size() / keys.size();
    ASSERT_GE(rounds, 2u);
    const test::ToolRun fresh = test::Tarnis(
        {"seek", table, "--index", index, "--tag", "NAME", "--keys", dir.File("keys.txt")});
    ASSERT_EQ(fresh.Status, 0) << fresh.Err;
    const std::vector<std::string> truth = test::Lines(fresh.Out);
    ASSERT_EQ(truth.size(), keys.size());

    bool overlapped = false;
    for (size_t k = 0; k < keys.size(); ++k) {
        SCOPED_TRACE("key " + keys[k]);
        const int32_t record = owner[keys[k]];
        std::vector<std::string> answers;
        for (size_t round = 0; round < rounds; ++round) {
            const std::string& answer = lines[round * keys.size() + k];
            const std::string expected = answer.rfind("found=true", 0) == 0
                                             ? "found=true recno=" + std::to_string(record)
                                             : "found=false recno=0";
            ASSERT_EQ(answer, expected) << "round " << round;
            answers.push_back(answer);
        }
        // A key that never changes appears once; a mobile one also goes once.
        const std::string states = Transitions(answers);
        if (peer::Mobile(record))
            EXPECT_TRUE(states == "n" || states == "f" || states == "nf" || states == "fn" ||
                        states == "nfn")
                << states;
        else
            EXPECT_TRUE(states == "f" || states == "nf") << states;
        overlapped = overlapped || states.size() > 1;
        EXPECT_EQ(answers.back(), truth[k]) << "the round after the writer finished";
    }
    EXPECT_TRUE(overlapped) << "no round overlapped the writer";
    const test::ToolRun check = test::Tarnis({"check", table, "--index", index});
    EXPECT_EQ(check.Status, 0) << check.Out << check.Err;
}

} // namespace
} // namespace tarnis
