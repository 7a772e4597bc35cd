// The table handler at 10 000, 100 000 and 1 000 000 generated records: append with
// two compound-index tags open, replace with a key change, random seeks, a full walk
// in tag order, a filtered walk, reindex and pack. Each reports records per second
// and the process's peak memory (VmHWM). Two bounds are measured in the same run:
// reading the table file sequentially, and std::sort of the same keys in memory.
#include "engine/index/cdx/cdx_file.h"
#include "engine/handler/table_handler.h"
#include "engine/table/table_create.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace tarnis;
namespace fs = std::filesystem;

// Finds the VmHWM line in /proc/self/status, which is in kB, and divides by 1024, so "VmHWM:
// 204800 kB" gives 200. It returns 0 when the file cannot be read or has no such line.
double PeakMegabytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

// With kIsRate the counter is divided by the elapsed time, so 1 000 000 records in one iteration
// of 2 s reports 500 000 records/s. The peak is read after the run and covers the whole process so
// far, including earlier benchmarks.
void Report(benchmark::State& state, int64_t records) {
    state.counters["records/s"] =
        benchmark::Counter(static_cast<double>(records) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
    state.counters["peak_MB"] = PeakMegabytes();
}

std::string Dir() {
    // The directory is made once, on the first call; later calls return the same path.
    static const std::string dir = [] {
        const fs::path d = fs::temp_directory_path() / "tarnis-table-bench";
        fs::create_directories(d);
        return d.string();
    }();
    return dir;
}

std::string NameOf(uint32_t seed, int64_t i) {
    char name[40];
    // Gives 8 hex digits of the seed, then the index padded to 12 digits, for 20 characters that
    // exactly fill NAME C20. For example, seed 0x1a2b and index 5 give "00001a2b000000000005". The
    // modulo keeps the index within 12 digits.
    std::snprintf(name, sizeof name, "%08x%012lld", seed, static_cast<long long>(i % 1000000000000LL));
    return name;
}

// A fresh table of `count` records with NAME C20 and QTY N8, and a CDX with the tags
// NAME and QTY, written through the handler (the append benchmark measures that).
std::string MakeTable(int64_t count, const std::string& stem) {
    const std::string table = Dir() + "/" + stem + ".DBF";
    const std::string index = Dir() + "/" + stem + ".CDX";
    CreateTableFile(table, 0xF5, {{"NAME", 'C', 20}, {"QTY", 'N', 8}});
    {
        // The tags are created while the table has no records. The scope closes this handler
        // before the appending handler reopens the table with the index, so every append below
        // updates both tags.
        TVO_dBHandler plain(table, true, false);
        plain.BlankRecord();
        TVobjCDXFile file(&plain, index, true, false, true, true);
        file.CreateTag("NAME", "NAME", "", true, false);
        file.CreateTag("QTY", "QTY", "", true, false);
    }
    TVO_dBHandler t(table, true, false);
    t.OpenIndex(index);
    std::mt19937 random(7);
    // Each record draws twice from the generator, first for the name and then for QTY, so the
    // sequence depends on that order.
    for (int64_t i = 0; i < count; ++i) {
        t.BlankRecord();
        t.PutRawN(1, NameOf(random(), i));
        t.PutNumberN(2, static_cast<double>(random() % 1000000));
        t.AppendRecord();
    }
    return table;
}

// The shared table of a size, made once.
std::string SharedTable(int64_t count) {
    const std::string stem = "S" + std::to_string(count);
    const std::string table = Dir() + "/" + stem + ".DBF";
    // Holds the sizes built in this process, so a size is built on its first request even if its
    // files remain from an earlier run.
    static std::vector<int64_t> made;
    if (std::find(made.begin(), made.end(), count) == made.end()) {
        MakeTable(count, stem);
        made.push_back(count);
    }
    return table;
}

std::unique_ptr<TVO_dBHandler> Open(const std::string& table) {
    auto t = std::make_unique<TVO_dBHandler>(table, true, false);
    // The index path is the table path with its extension swapped, so ".../S10000.DBF" opens
    // ".../S10000.CDX".
    t->OpenIndex(fs::path(table).replace_extension(".CDX").string());
    return t;
}

void Append(benchmark::State& state) {
    const int64_t count = state.range(0);
    // Every iteration rebuilds table "A" from nothing, so the timing includes creating the file
    // and both tags.
    for (auto _ : state)
        MakeTable(count, "A");
    Report(state, count);
}

void ReplaceWithKeyChange(benchmark::State& state) {
    const int64_t count = state.range(0);
    auto t = Open(SharedTable(count));
    std::mt19937 random(11);
    // A tenth of the records change per iteration, and at least one. Both fields change, so both
    // tags are updated. The changes are written to the shared table, so later benchmarks of the
    // same size see them.
    const int64_t changes = std::max<int64_t>(count / 10, 1);
    for (auto _ : state) {
        for (int64_t i = 0; i < changes; ++i) {
            const auto n = static_cast<int32_t>(random() % count) + 1;
            t->GoToRecord(n);
            t->PutRawN(1, NameOf(random(), n));
            t->PutNumberN(2, static_cast<double>(random() % 1000000));
            t->ReplaceRecord(n);
        }
    }
    Report(state, changes);
}

void RandomSeeks(benchmark::State& state) {
    const int64_t count = state.range(0);
    auto t = Open(SharedTable(count));
    t->SelectTag("NAME", false);
    std::vector<std::string> keys;
    // Samples about 10 000 keys at a step of count/10000, or 1 for small tables: 10 000 records
    // give step 1, and 1 000 000 give step 100. The shuffle makes the seeks hit the index out of
    // order.
    for (int32_t n = 1; n <= count;
         n += std::max<int32_t>(static_cast<int32_t>(count / 10000), 1)) {
        t->GoToRecord(n);
        keys.push_back(t->GetTextN(1));
    }
    std::shuffle(keys.begin(), keys.end(), std::mt19937(3));
    int64_t found = 0;
    for (auto _ : state)
        for (const auto& k : keys)
            found += t->SeekKey(k);
    benchmark::DoNotOptimize(found);
    Report(state, static_cast<int64_t>(keys.size()));
}

void WalkInTagOrder(benchmark::State& state) {
    const int64_t count = state.range(0);
    auto t = Open(SharedTable(count));
    t->SelectTag("NAME", false);
    for (auto _ : state)
        for (t->GoToRecord(MoveTop); !t->AtEof; t->GoToRecord(MoveNext))
            benchmark::DoNotOptimize(t->RecNo);
    Report(state, count);
}

void FilteredWalk(benchmark::State& state) {
    const int64_t count = state.range(0);
    auto t = Open(SharedTable(count));
    t->SelectTag("", false);
    for (auto _ : state) {
        // QTY was drawn from 0 to 999 999, so about half the records pass this filter.
        t->SetFilter("QTY < 500000", false, true);
        t->SetFilterActive(true);
        for (t->GoToRecord(MoveTop); !t->AtEof; t->GoToRecord(MoveNext))
            benchmark::DoNotOptimize(t->RecNo);
        t->SetFilter("QTY >= 0", false,
                     true); // a different text: the next pass builds the set again
    }
    Report(state, count);
}

void Reindex(benchmark::State& state) {
    const int64_t count = state.range(0);
    auto t = Open(SharedTable(count));
    for (auto _ : state)
        t->Reindex();
    Report(state, count);
}

void Pack(benchmark::State& state) {
    const int64_t count = state.range(0);
    const std::string source = SharedTable(count);
    for (auto _ : state) {
        // The copy and the deletions are untimed, and only Pack is measured. Packing a copy leaves
        // the shared table intact for the next iteration.
        state.PauseTiming();
        for (const char* ext : {".DBF", ".FPT", ".CDX"})
            fs::copy_file(fs::path(source).replace_extension(ext), Dir() + "/P" + ext,
                          fs::copy_options::overwrite_existing);
        auto t = Open(Dir() + "/P.DBF");
        // Deletes every tenth record, numbers 1, 11, 21 and so on, which is 1 000 deletions for 10
        // 000 records.
        for (int32_t n = 1; n <= count; n += 10) {
            t->GoToRecord(n);
            t->DeleteRecord();
        }
        state.ResumeTiming();
        t->Pack();
    }
    Report(state, count);
}

// Bounds: the table file read sequentially, and the keys sorted in memory.
void ReadSequentially(benchmark::State& state) {
    const int64_t count = state.range(0);
    TVO_dBaseFld t(SharedTable(count), false, false);
    for (auto _ : state)
        for (t.GoToRecord(MoveTop); !t.AtEof; t.GoToRecord(MoveNext))
            benchmark::DoNotOptimize(t.CurrentRecord[1]);
    Report(state, count);
}

void StdSortOfKeys(benchmark::State& state) {
    const int64_t count = state.range(0);
    std::mt19937 random(7);
    std::vector<std::pair<std::string, int32_t>> keys;
    for (int64_t i = 0; i < count; ++i)
        keys.emplace_back(NameOf(random(), i), static_cast<int32_t>(i + 1));
    for (auto _ : state) {
        // Copying outside the timing means each sort starts again from the unsorted vector.
        state.PauseTiming();
        auto copy = keys;
        state.ResumeTiming();
        std::sort(copy.begin(), copy.end());
        benchmark::DoNotOptimize(copy.data());
    }
    Report(state, count);
}

constexpr int64_t Sizes[] = {10000, 100000, 1000000};

void Sized(benchmark::internal::Benchmark* b) {
    for (const int64_t n : Sizes)
        b->Arg(n);
    // One iteration per size makes records/s come from a single pass. It also limits Append and
    // Pack to one rebuild each.
    b->Unit(benchmark::kMillisecond)->Iterations(1);
}

// The order matters. ReadSequentially is the first to request each shared table, outside its timed
// loop. ReplaceWithKeyChange changes the tables before the seeks, walks, reindex and pack run, and
// each peak includes everything that ran before it.
BENCHMARK(ReadSequentially)->Apply(Sized);
BENCHMARK(StdSortOfKeys)->Apply(Sized);
BENCHMARK(Append)->Apply(Sized);
BENCHMARK(ReplaceWithKeyChange)->Apply(Sized);
BENCHMARK(RandomSeeks)->Apply(Sized);
BENCHMARK(WalkInTagOrder)->Apply(Sized);
BENCHMARK(FilteredWalk)->Apply(Sized);
BENCHMARK(Reindex)->Apply(Sized);
BENCHMARK(Pack)->Apply(Sized);

} // namespace
