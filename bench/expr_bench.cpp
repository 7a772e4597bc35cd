// Compiling a key expression once and evaluating it for every record of a table,
// as an index build does.
#include "engine/expr/expression.h"
#include "engine/table/dbf_fields.h"
#include "engine/table/table_expression_link.h"
#include "engine/table/table_create.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

namespace {

using namespace tarnis;

// A table of `count` generated records (NAME C20, QTY N5, BORN D), made once per size.
std::string GeneratedTable(int32_t count) {
    // The map holds one path per record count, so every benchmark of the same size after the first
    // reuses the file written by the first instead of writing it again.
    static std::map<int32_t, std::string> made;
    if (auto it = made.find(count); it != made.end()) return it->second;
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("tarnis-expr-bench-" + std::to_string(count) + ".dbf"))
                                 .string();
    CreateTableFile(path, 0x03, {{"NAME", 'C', 20}, {"QTY", 'N', 5}, {"BORN", 'D', 8}});
    TVO_dBaseFld table(path, true, false);
    uint32_t seed = 12345;
    for (int32_t i = 0; i < count; ++i) {
        // The seed starts at 12345 each time a table is made, so the records come out the same on
        // every run.
        seed = seed * 1103515245u + 12345u;
        char name[21];
        // The name is at most 4 + 9 + 6 = 19 characters, because seed >> 4 stays below 268435456
        // (nine digits), so the 21-byte buffer never cuts it short.
        std::snprintf(name, sizeof name, "name%08u%06d", seed >> 4, i % 1000000);
        table.BlankRecord();
        table.PutRawN(1, name);
        // seed % 99999 gives 0 to 99998, which always fits QTY's five digits.
        table.PutNumberN(2, static_cast<double>(seed % 99999));
        table.PutDateN(3, 2440000 + static_cast<int32_t>(seed % 20000));
        table.AppendRecord();
    }
    made[count] = path;
    return path;
}

void EvaluateKey(benchmark::State& state, const char* expression) {
    const auto count = static_cast<int32_t>(state.range(0));
    TVO_dBaseFld table(GeneratedTable(count), false, false);
    // The expression is compiled once, before the timed loop, so only Evaluate is measured.
    TtvExpHandler key(table.Link.get(), false, expression);
    TtvExpBuffer value;
    for (auto _ : state) {
        for (table.GoToRecord(MoveTop); !table.AtEof; table.GoToRecord(MoveNext)) {
            key.Evaluate(value);
            benchmark::DoNotOptimize(value.Data());
        }
    }
    // The rate divides count × iterations by the total time: for example 1000000 records × 3
    // iterations in 1.5 s gives 2000000 records/s.
    state.counters["records/s"] =
        benchmark::Counter(static_cast<double>(count) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
}

// The same walk without evaluating: the cost of reading the records alone.
void ReadRecords(benchmark::State& state) {
    const auto count = static_cast<int32_t>(state.range(0));
    TVO_dBaseFld table(GeneratedTable(count), false, false);
    for (auto _ : state) {
        for (table.GoToRecord(MoveTop); !table.AtEof; table.GoToRecord(MoveNext))
            benchmark::DoNotOptimize(table.CurrentRecord[1]);
    }
    state.counters["records/s"] =
        benchmark::Counter(static_cast<double>(count) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
}

// The table is made before each benchmark's timed loop, so the first benchmark to run does not pay
// for writing it.
BENCHMARK(ReadRecords)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(EvaluateKey, StrQtyName, "STR(QTY,5)+NAME")
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(EvaluateKey, UpperNameDtos, "UPPER(NAME)+DTOS(BORN)")
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(EvaluateKey, Field, "NAME")->Arg(1000000)->Unit(benchmark::kMillisecond);

} // namespace
