// The table dataset against the engine it sits on, on generated tables:
//   WalkHandler / WalkDataSet   1 000 000 records walked in the order of the NAME tag,
//                               three fields read per record, through the table
//                               handler and through TTarnisDataSet (a one-row window)
//   InsertDataSet / ImportTool  100 000 records appended with the tags NAME and QTY
//                               open, through the dataset (Append, three fields,
//                               Post) and by `tarnis import` of the same records
// The million-record table is made once, in the set-up of the first walk: records
// appended without index, then both tags built.
#include "dataset/tarnis_data_set.h"
#include "engine/handler/table_handler.h"
#include "engine/index/cdx/cdx_file.h"
#include "engine/table/table_create.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <sys/resource.h>

namespace {

using namespace tarnis;
namespace fs = std::filesystem;

constexpr int64_t WalkRecords = 1000000;
constexpr int64_t InsertRecords = 100000;

std::string Dir() {
    static const std::string dir = [] {
        const fs::path d = fs::temp_directory_path() / "tarnis-dataset-bench";
        fs::create_directories(d);
        return d.string();
    }();
    return dir;
}

struct TRecord {
    std::string Name;
    int32_t Qty;
    std::string City;
};

TRecord RecordOf(std::mt19937& random, int64_t i) {
    char name[32];
    std::snprintf(name, sizeof name, "%08x%010lld", static_cast<unsigned>(random()),
                  static_cast<long long>(i));
    static const char* cities[] = {"Paris", "Lyon", "Marseille", "Lille", "Nantes", "Rennes"};
    return {name, static_cast<int32_t>(random() % 1000000), cities[random() % 6]};
}

// An empty table with the fields NAME C20, QTY N8, CITY C15 and a CDX with the tags
// NAME and QTY.
void CreateEmpty(const std::string& Stem) {
    const std::string table = Dir() + "/" + Stem + ".DBF";
    CreateTableFile(table, 0xF5, {{"NAME", 'C', 20}, {"QTY", 'N', 8}, {"CITY", 'C', 15}});
    TVO_dBHandler plain(table, true, false);
    plain.BlankRecord();
    TVobjCDXFile file(&plain, Dir() + "/" + Stem + ".CDX", true, false, true, true);
    file.CreateTag("NAME", "NAME", "", true, false);
    file.CreateTag("QTY", "QTY", "", true, false);
}

const std::string& WalkTable() {
    static const std::string table = [] {
        const std::string name = Dir() + "/WALK.DBF";
        CreateTableFile(name, 0xF5, {{"NAME", 'C', 20}, {"QTY", 'N', 8}, {"CITY", 'C', 15}});
        {
            TVO_dBHandler t(name, true, false);
            std::mt19937 random(5);
            for (int64_t i = 0; i < WalkRecords; ++i) {
                const TRecord r = RecordOf(random, i);
                t.BlankRecord();
                t.PutTextN(1, r.Name);
                t.PutNumberN(2, r.Qty);
                t.PutTextN(3, r.City);
                t.AppendRecord();
            }
        }
        TVO_dBHandler t(name, true, false);
        TVobjCDXFile file(&t, Dir() + "/WALK.CDX", true, false, true, true);
        file.CreateTag("NAME", "NAME", "", true, false);
        file.CreateTag("QTY", "QTY", "", true, false);
        return name;
    }();
    return table;
}

void Report(benchmark::State& State, int64_t Records) {
    State.counters["records/s"] =
        benchmark::Counter(static_cast<double>(Records) * static_cast<double>(State.iterations()),
                           benchmark::Counter::kIsRate);
}

void WalkHandler(benchmark::State& state) {
    TVO_dBHandler t(WalkTable(), false, false);
    t.OpenIndex(Dir() + "/WALK.CDX");
    t.SelectTag("NAME", false);
    int64_t seen = 0;
    for (auto _ : state) {
        for (t.GoToRecord(MoveTop); !t.AtEof; t.GoToRecord(MoveNext)) {
            benchmark::DoNotOptimize(t.GetTextN(1));
            benchmark::DoNotOptimize(t.GetNumberN(2));
            benchmark::DoNotOptimize(t.GetTextN(3));
            ++seen;
        }
    }
    if (seen != WalkRecords * static_cast<int64_t>(state.iterations()))
        state.SkipWithError("records missed");
    Report(state, WalkRecords);
}

void WalkDataSet(benchmark::State& state) {
    const std::string table = WalkTable();
    TTarnisDataSet d;
    d.SetDatabaseName(Dir());
    d.SetTableName("WALK");
    d.Exclusive = true;
    d.SetIndexFiles({"WALK.CDX"});
    d.SetIndexName("NAME");
    d.Open();
    TField& name = d.FieldByName("NAME");
    TField& qty = d.FieldByName("QTY");
    TField& city = d.FieldByName("CITY");
    int64_t seen = 0;
    for (auto _ : state) {
        for (d.First(); !d.Eof(); d.Next()) {
            benchmark::DoNotOptimize(name.AsString());
            benchmark::DoNotOptimize(qty.AsInteger());
            benchmark::DoNotOptimize(city.AsString());
            ++seen;
        }
    }
    if (seen != WalkRecords * static_cast<int64_t>(state.iterations()))
        state.SkipWithError("records missed");
    Report(state, WalkRecords);
}

void InsertDataSet(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        CreateEmpty("INSERT");
        TTarnisDataSet d;
        d.SetDatabaseName(Dir());
        d.SetTableName("INSERT");
        d.Exclusive = true;
        d.SetIndexFiles({"INSERT.CDX"});
        d.SetIndexName("NAME");
        d.Open();
        TField& name = d.FieldByName("NAME");
        TField& qty = d.FieldByName("QTY");
        TField& city = d.FieldByName("CITY");
        std::mt19937 random(9);
        state.ResumeTiming();
        for (int64_t i = 0; i < InsertRecords; ++i) {
            const TRecord r = RecordOf(random, i);
            d.Append();
            name.SetAsString(r.Name);
            qty.SetAsInteger(r.Qty);
            city.SetAsString(r.City);
            d.Post();
        }
        d.Close();
    }
    Report(state, InsertRecords);
}

// The same records as InsertDataSet, as the JSON lines `tarnis import` reads.
const std::string& ImportFile() {
    static const std::string file = [] {
        const std::string name = Dir() + "/insert.jsonl";
        std::ofstream out(name);
        std::mt19937 random(9);
        for (int64_t i = 0; i < InsertRecords; ++i) {
            const TRecord r = RecordOf(random, i);
            out << "{\"NAME\":\"" << r.Name << "\",\"QTY\":" << r.Qty << ",\"CITY\":\"" << r.City
                << "\"}\n";
        }
        return name;
    }();
    return file;
}

// CPU seconds (user + system) of the finished child processes so far.
double ChildCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The tool runs as a child process: its CPU time is reported as child_cpu_ms per
// iteration, to compare with the dataset's CPU time on a loaded machine.
void ImportTool(benchmark::State& state) {
    const std::string command = std::string(TARNIS_TOOL) + " import " + Dir() +
                                "/INSERT.DBF --index " + Dir() + "/INSERT.CDX " + ImportFile() +
                                " >/dev/null";
    double childCpu = 0;
    for (auto _ : state) {
        state.PauseTiming();
        CreateEmpty("INSERT");
        const double before = ChildCpuSeconds();
        state.ResumeTiming();
        if (std::system(command.c_str()) != 0) state.SkipWithError("tarnis import failed");
        childCpu += ChildCpuSeconds() - before;
    }
    Report(state, InsertRecords);
    state.counters["child_cpu_ms"] = childCpu * 1000.0 / static_cast<double>(state.iterations());
}

BENCHMARK(WalkHandler)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(WalkDataSet)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(InsertDataSet)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(ImportTool)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

} // namespace
