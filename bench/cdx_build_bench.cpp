// Building a compound index tag over a generated table, as CreateTag and a reindex
// do: every record read from the table file, its key evaluated and sorted, the tree
// written bottom-up; next to it the floors of that work and the same keys built into
// an NTX file.
//
// The tables (NAME C20, AMOUNT N12.2, BORN D, CITY C15, version 0x03; 56-byte records)
// are written once per size into a temporary directory, directly as bytes, and
// removed at the end. Each iteration opens the table, makes a new compound file and
// builds one tag:
//   BM_BuildText20   key NAME (20 characters: one of 64 surnames, an initial, a number
//                    of up to 5 digits; long shared prefixes and duplicates)
//   BM_BuildNumber   key AMOUNT (amounts with two decimals, 8-byte binary keys)
//   BM_BuildDate     key BORN (dates of 1920 to 2019, 8-byte binary keys)
//   BM_BuildCityBorn key CITY+DTOS(BORN) (one of 32 cities and the date as text)
//   BM_BuildUpperName key UPPER(NAME) (the names in mixed case)
//   BM_BuildNtxText20, BM_BuildNtxNumber
//                    NAME and AMOUNT into a new NTX file (AMOUNT as 12 fixed-point
//                    digits)
// and the floors, measured in the same run:
//   BM_ReadTable     the table file read front to back in 1 MiB blocks, each record's
//                    deletion flag looked at: the least a build's scan can cost
//   BM_StdSortNames  std::sort of the NAME keys with their record numbers, held in
//                    memory as 20-byte arrays (no memory bound)
//
// Counters: keys/s (records per second), peak = the most bytes the build's sorter held
// at once, hwm = the process's resident high-water mark (VmHWM, monotonic over the
// whole run, so read it in order), spilled = bytes of sorted runs written to temporary
// files, index = bytes of the compound file.
//
// With TARNIS_BENCH_KEEP set to a directory, every built file is copied there (named
// after its key) so that the files of two versions of the engine can be compared.
#include "engine/handler/table_handler.h"
#include "engine/index/cdx/cdx_file.h"
#include "engine/index/ntx/ntx_file.h"
#include "engine/table/table_create.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace tarnis;

constexpr int32_t RecordLength = 1 + 20 + 12 + 8 + 15;

// One generated record: the deletion flag, NAME (capitalised in about half the
// records), AMOUNT, BORN, CITY.
void MakeRecord(uint64_t& seed, char* record) {
    static const char* const names[] = {
        "MARTIN",   "BERNARD",  "DUBOIS",   "THOMAS",  "ROBERT",  "RICHARD",  "PETIT",
        "DURAND",   "LEROY",    "MOREAU",   "SIMON",   "LAURENT", "LEFEBVRE", "MICHEL",
        "GARCIA",   "DAVID",    "BERTRAND", "ROUX",    "VINCENT", "FOURNIER", "MOREL",
        "GIRARD",   "ANDRE",    "LEFEVRE",  "MERCIER", "DUPONT",  "LAMBERT",  "BONNET",
        "FRANCOIS", "MARTINEZ", "LEGRAND",  "GARNIER", "FAURE",   "ROUSSEAU", "BLANC",
        "GUERIN",   "MULLER",   "HENRY",    "ROUSSEL", "NICOLAS", "PERRIN",   "MORIN",
        "MATHIEU",  "CLEMENT",  "GAUTHIER", "DUMONT",  "LOPEZ",   "FONTAINE", "CHEVALIER",
        "ROBIN",    "MASSON",   "SANCHEZ",  "GERARD",  "NGUYEN",  "BOYER",    "DENIS",
        "LEMAIRE",  "DUVAL",    "JOLY",     "GAUTIER", "ROGER",   "ROCHE",    "ROY",
        "NOEL"};
    seed = seed * 6364136223846793005u + 1442695040888963407u;
    const uint64_t r = seed >> 16;
    seed = seed * 6364136223846793005u + 1442695040888963407u;
    const uint64_t r2 = seed >> 16;
    std::memset(record, ' ', RecordLength);
    const char* name = names[r & 63];
    const size_t length = std::strlen(name);
    std::memcpy(record + 1, name, length);
    if (r2 & 1)
        for (size_t i = 1; i < length; ++i)
            record[1 + i] = static_cast<char>(record[1 + i] - 'A' + 'a');
    record[1 + length + 1] = static_cast<char>('A' + (r >> 6) % 26);
    char text[16];
    int n = std::snprintf(text, sizeof text, "%u", static_cast<unsigned>((r >> 11) % 100000));
    std::memcpy(record + 1 + length + 3, text, static_cast<size_t>(n));
    const double amount =
        static_cast<double>(static_cast<int64_t>((r >> 20) % 100000000) - 50000000) / 100;
    n = std::snprintf(text, sizeof text, "%12.2f", amount);
    std::memcpy(record + 21, text, 12);
    const auto day = static_cast<unsigned>((r2 >> 1) % 36500);
    n = std::snprintf(text, sizeof text, "%04u%02u%02u", 1920 + day / 365, 1 + day % 365 / 31,
                      1 + day % 31 % 28);
    std::memcpy(record + 33, text, 8);
    static const char* const cities[] = {
        "PARIS",       "MARSEILLE",  "LYON",      "TOULOUSE", "NICE",    "NANTES",   "STRASBOURG",
        "MONTPELLIER", "BORDEAUX",   "LILLE",     "RENNES",   "REIMS",   "TOULON",   "GRENOBLE",
        "DIJON",       "ANGERS",     "NIMES",     "BREST",    "LIMOGES", "TOURS",    "AMIENS",
        "PERPIGNAN",   "METZ",       "BESANCON",  "ORLEANS",  "ROUEN",   "MULHOUSE", "CAEN",
        "NANCY",       "ARGENTEUIL", "MONTREUIL", "ROUBAIX"};
    const char* city = cities[(r2 >> 20) & 31];
    std::memcpy(record + 41, city, std::strlen(city));
}

// The generated tables, one per record count, in one temporary directory.
class Tables {
public:
    ~Tables() {
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }

    std::string Directory() {
        if (dir_.empty()) {
            std::string pattern = (std::filesystem::temp_directory_path() / "cdxbenchXXXXXX");
            if (mkdtemp(pattern.data()) == nullptr) std::abort();
            dir_ = pattern;
        }
        return dir_;
    }

    const std::string& Table(int32_t count) {
        auto found = tables_.find(count);
        if (found != tables_.end()) return found->second;
        const std::string path = Directory() + "/T" + std::to_string(count) + ".DBF";
        CreateTableFile(
            path, 0x03,
            {{"NAME", 'C', 20}, {"AMOUNT", 'N', 12, 2}, {"BORN", 'D', 8}, {"CITY", 'C', 15}});
        const auto header = static_cast<std::streamoff>(std::filesystem::file_size(path) - 1);
        std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
        const uint8_t countBytes[4] = {
            static_cast<uint8_t>(count), static_cast<uint8_t>(count >> 8),
            static_cast<uint8_t>(count >> 16), static_cast<uint8_t>(count >> 24)};
        file.seekp(4);
        file.write(reinterpret_cast<const char*>(countBytes), 4);
        file.seekp(header);
        uint64_t seed = 42;
        std::string block;
        char record[RecordLength];
        for (int32_t i = 0; i < count; ++i) {
            MakeRecord(seed, record);
            block.append(record, RecordLength);
            if (block.size() > (1 << 20)) {
                file.write(block.data(), static_cast<std::streamsize>(block.size()));
                block.clear();
            }
        }
        block += '\x1A';
        file.write(block.data(), static_cast<std::streamsize>(block.size()));
        return tables_.emplace(count, path).first->second;
    }

private:
    std::string dir_;
    std::map<int32_t, std::string> tables_;
};

Tables& Generated() {
    static Tables tables;
    return tables;
}

double HighWaterMark() {
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return 0;
    char line[256];
    double kb = 0;
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "VmHWM: %lf kB", &kb) == 1) break;
    std::fclose(f);
    return kb * 1024;
}

// Copies a built file to $TARNIS_BENCH_KEEP, named after its key and size.
void Keep(const std::string& built, const char* key, int32_t count) {
    const char* keep = std::getenv("TARNIS_BENCH_KEEP");
    if (keep == nullptr || *keep == 0) return;
    std::string name;
    for (const char* c = key; *c; ++c)
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    const std::filesystem::path target =
        std::filesystem::path(keep) /
        (name + "-" + std::to_string(count) + std::filesystem::path(built).extension().string());
    std::filesystem::copy_file(built, target, std::filesystem::copy_options::overwrite_existing);
}

void BuildTag(benchmark::State& state, const char* key) {
    const auto count = static_cast<int32_t>(state.range(0));
    const std::string table = Generated().Table(count);
    const std::string index = Generated().Directory() + "/BUILT.CDX";
    TtvSortStats stats;
    int64_t size = 0;
    for (auto _ : state) {
        TVO_dBHandler handler(table, true, false);
        handler.SetCache(true);
        TVobjCDXFile cdx(&handler, index, true, false, true, true);
        if (!cdx.CreateTag(key, key, "", true, false)) state.SkipWithError("no tag");
        stats = cdx.BuildStats;
        size = cdx.DiskFile->FileSize();
    }
    Keep(index, key, count);
    state.counters["keys/s"] =
        benchmark::Counter(count, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["peak"] = static_cast<double>(stats.PeakBytes);
    state.counters["hwm"] = HighWaterMark();
    state.counters["spilled"] = static_cast<double>(stats.SpilledBytes);
    state.counters["index"] = static_cast<double>(size);
}

void BuildNtx(benchmark::State& state, const char* key) {
    const auto count = static_cast<int32_t>(state.range(0));
    const std::string table = Generated().Table(count);
    const std::string index = Generated().Directory() + "/BUILT.NTX";
    int64_t size = 0;
    for (auto _ : state) {
        TVO_dBHandler handler(table, true, false);
        handler.SetCache(true);
        TVobjNTXFile ntx(&handler, index, true, false, true, true);
        if (!ntx.CreateTag(key, key, "", true, false)) state.SkipWithError("no tag");
        size = ntx.DiskFile->FileSize();
    }
    Keep(index, key, count);
    state.counters["keys/s"] =
        benchmark::Counter(count, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["hwm"] = HighWaterMark();
    state.counters["index"] = static_cast<double>(size);
}

void BM_BuildText20(benchmark::State& state) {
    BuildTag(state, "NAME");
}
void BM_BuildNumber(benchmark::State& state) {
    BuildTag(state, "AMOUNT");
}

void BM_BuildDate(benchmark::State& state) {
    BuildTag(state, "BORN");
}
void BM_BuildCityBorn(benchmark::State& state) {
    BuildTag(state, "CITY+DTOS(BORN)");
}
void BM_BuildUpperName(benchmark::State& state) {
    BuildTag(state, "UPPER(NAME)");
}

void BM_ReadTable(benchmark::State& state) {
    const auto count = static_cast<int32_t>(state.range(0));
    const std::string table = Generated().Table(count);
    std::vector<char> block(1 << 20);
    int64_t live = 0;
    for (auto _ : state) {
        std::ifstream file(table, std::ios::binary);
        live = 0;
        size_t carried = 0; // bytes of a record cut by the end of the last block
        file.seekg(static_cast<std::streamoff>(std::filesystem::file_size(table) - 1 -
                                               static_cast<uint64_t>(count) * RecordLength));
        while (file) {
            file.read(block.data() + carried, static_cast<std::streamsize>(block.size() - carried));
            const size_t got = carried + static_cast<size_t>(file.gcount());
            size_t at = 0;
            for (; at + RecordLength <= got; at += RecordLength)
                live += block[at] != '*';
            carried = got - at;
            std::memmove(block.data(), block.data() + at, carried);
        }
        benchmark::DoNotOptimize(live);
    }
    if (live != count) state.SkipWithError("short read");
    state.counters["keys/s"] =
        benchmark::Counter(count, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_StdSortNames(benchmark::State& state) {
    const auto count = static_cast<int32_t>(state.range(0));
    struct Pair {
        std::array<char, 20> Key;
        int32_t Record;
    };
    std::vector<Pair> pairs(static_cast<size_t>(count));
    uint64_t seed = 42;
    char record[RecordLength];
    for (int32_t i = 0; i < count; ++i) {
        MakeRecord(seed, record);
        std::memcpy(pairs[static_cast<size_t>(i)].Key.data(), record + 1, 20);
        pairs[static_cast<size_t>(i)].Record = i + 1;
    }
    std::vector<Pair> sorted;
    for (auto _ : state) {
        state.PauseTiming();
        sorted = pairs;
        state.ResumeTiming();
        std::sort(sorted.begin(), sorted.end(), [](const Pair& a, const Pair& b) {
            const int c = std::memcmp(a.Key.data(), b.Key.data(), 20);
            return c != 0 ? c < 0 : a.Record < b.Record;
        });
        benchmark::DoNotOptimize(sorted.data());
    }
    state.counters["keys/s"] =
        benchmark::Counter(count, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_BuildNtxText20(benchmark::State& state) {
    BuildNtx(state, "NAME");
}
void BM_BuildNtxNumber(benchmark::State& state) {
    BuildNtx(state, "AMOUNT");
}

} // namespace

// Wall time: the sorter's helper thread works beside the build's.
BENCHMARK(BM_BuildText20)->Arg(100000)->Arg(1000000)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildNumber)->Arg(100000)->Arg(1000000)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildDate)->Arg(100000)->Arg(1000000)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildCityBorn)
    ->Arg(100000)
    ->Arg(1000000)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildUpperName)
    ->Arg(100000)
    ->Arg(1000000)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadTable)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdSortNames)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildNtxText20)
    ->Arg(100000)
    ->Arg(1000000)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildNtxNumber)
    ->Arg(100000)
    ->Arg(1000000)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
