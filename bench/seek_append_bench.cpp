// Seeks, a walk in key order and appends with open tags, on the tables the peer
// comparison used, each beside its floor:
//   BM_RandomSeeks        100 000 seeks through the handler (SeekKey) of NAME keys of
//                         random records, on a 1 000 000-record table with a compound
//                         index of the tag NAME (C20)
//   BM_LowerBoundOfKeys   floor: std::lower_bound of the same keys over the table's
//                         NAME keys sorted in memory
//   BM_WalkInNameOrder    every record of that table in NAME order (MoveTop, MoveNext)
//   BM_ReadSequentially   floor: every record read in file order through the handler
//                         without an index (its read-ahead buffer)
//   BM_AppendWithMemos    100 000 records appended through the handler into a new
//                         table with a memo text each and two tags open (NAME, AMOUNT)
//   BM_AppendNoIndex      floor: the same appends without an index
//
// The 1 000 000-record table (NAME C20, CITY C15, AMOUNT N12.2, BORN D; the names of
// cdx_build_bench: 64 surnames, an initial, a number) and its index are made once into
// $TMPDIR/tarnis-seek-bench and kept there between runs, so that the same files can
// be used from the command line too (SEEK.DBF, SEEK.CDX and KEYS.TXT, the 100 000 keys
// of BM_RandomSeeks one per line, for `tarnis seek SEEK.DBF --tag NAME --keys
// KEYS.TXT`). Delete the directory to make them again.
#include "engine/handler/table_handler.h"
#include "engine/index/cdx/cdx_file.h"
#include "engine/table/table_create.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace tarnis;
namespace fs = std::filesystem;

constexpr int32_t TableRecords = 1000000;
constexpr int32_t Seeks = 100000;
constexpr int32_t Appends = 100000;
constexpr int32_t NameLength = 20;
constexpr int32_t RecordLength = 1 + NameLength + 15 + 12 + 8;

const char* const Surnames[] = {
    "MARTIN",    "BERNARD",  "DUBOIS",  "THOMAS",   "ROBERT",   "RICHARD",  "PETIT",   "DURAND",
    "LEROY",     "MOREAU",   "SIMON",   "LAURENT",  "LEFEBVRE", "MICHEL",   "GARCIA",  "DAVID",
    "BERTRAND",  "ROUX",     "VINCENT", "FOURNIER", "MOREL",    "GIRARD",   "ANDRE",   "LEFEVRE",
    "MERCIER",   "DUPONT",   "LAMBERT", "BONNET",   "FRANCOIS", "MARTINEZ", "LEGRAND", "GARNIER",
    "FAURE",     "ROUSSEAU", "BLANC",   "GUERIN",   "MULLER",   "HENRY",    "ROUSSEL", "NICOLAS",
    "PERRIN",    "MORIN",    "MATHIEU", "CLEMENT",  "GAUTHIER", "DUMONT",   "LOPEZ",   "FONTAINE",
    "CHEVALIER", "ROBIN",    "MASSON",  "SANCHEZ",  "GERARD",   "NGUYEN",   "BOYER",   "DENIS",
    "LEMAIRE",   "DUVAL",    "JOLY",    "GAUTIER",  "ROGER",    "ROCHE",    "ROY",     "NOEL"};

// One generated record's fields (NAME blank-padded to 20 bytes).
struct Generated {
    char Name[NameLength];
    char City[15];
    char Amount[13];
    char Born[9];
};

Generated MakeFields(uint64_t& seed) {
    seed = seed * 6364136223846793005u + 1442695040888963407u;
    const uint64_t r = seed >> 16;
    Generated g;
    std::memset(g.Name, ' ', sizeof g.Name);
    const char* surname = Surnames[r & 63];
    const size_t length = std::strlen(surname);
    std::memcpy(g.Name, surname, length);
    g.Name[length + 1] = static_cast<char>('A' + (r >> 6) % 26);
    char number[16];
    const int n =
        std::snprintf(number, sizeof number, "%u", static_cast<unsigned>((r >> 11) % 100000));
    std::memcpy(g.Name + length + 3, number, static_cast<size_t>(n));
    std::memset(g.City, ' ', sizeof g.City);
    const char* city = Surnames[(r >> 30) & 63];
    std::memcpy(g.City, city, std::min<size_t>(std::strlen(city), sizeof g.City));
    std::snprintf(g.Amount, sizeof g.Amount, "%12.2f",
                  static_cast<double>(static_cast<int64_t>((r >> 20) % 100000000) - 50000000) /
                      100);
    std::snprintf(
        g.Born, sizeof g.Born, "%04u%02u%02u", 1930 + static_cast<unsigned>((r >> 36) % 80),
        1 + static_cast<unsigned>((r >> 43) % 12), 1 + static_cast<unsigned>((r >> 47) % 28));
    return g;
}

std::string Directory() {
    static const std::string dir = [] {
        const fs::path d = fs::temp_directory_path() / "tarnis-seek-bench";
        fs::create_directories(d);
        return d.string();
    }();
    return dir;
}

std::string SeekTable() {
    return Directory() + "/SEEK.DBF";
}

// The 1 000 000-record table written as bytes, its index built with CreateTag, and
// the keys of the seeks; made once, kept between runs.
void MakeSeekTable() {
    const std::string table = SeekTable();
    const std::string index = Directory() + "/SEEK.CDX";
    const std::string keys = Directory() + "/KEYS.TXT";
    if (fs::exists(table) && fs::exists(index) && fs::exists(keys)) return;
    CreateTableFile(
        table, 0x03,
        {{"NAME", 'C', NameLength}, {"CITY", 'C', 15}, {"AMOUNT", 'N', 12, 2}, {"BORN", 'D', 8}});
    const auto header = static_cast<std::streamoff>(fs::file_size(table) - 1);
    {
        std::fstream file(table, std::ios::binary | std::ios::in | std::ios::out);
        uint8_t count[4];
        for (int k = 0; k < 4; ++k)
            count[k] = static_cast<uint8_t>(TableRecords >> (8 * k));
        file.seekp(4);
        file.write(reinterpret_cast<const char*>(count), 4);
        file.seekp(header);
        uint64_t seed = 42;
        std::string block;
        for (int32_t i = 0; i < TableRecords; ++i) {
            const Generated g = MakeFields(seed);
            block += ' ';
            block.append(g.Name, NameLength);
            block.append(g.City, 15);
            block.append(g.Amount, 12);
            block.append(g.Born, 8);
            if (block.size() > (1 << 20)) {
                file.write(block.data(), static_cast<std::streamsize>(block.size()));
                block.clear();
            }
        }
        block += '\x1A';
        file.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    {
        TVO_dBHandler handler(table, true, false);
        TVobjCDXFile cdx(&handler, index, true, false, true, true);
        cdx.CreateTag("NAME", "NAME", "", true, false);
    }
    // The keys of random records, without their trailing blanks.
    std::ifstream in(table, std::ios::binary);
    std::ofstream out(keys, std::ios::binary);
    std::mt19937 random(3);
    char record[RecordLength];
    for (int32_t i = 0; i < Seeks; ++i) {
        const auto n = static_cast<std::streamoff>(random() % TableRecords);
        in.seekg(header + n * RecordLength);
        in.read(record, RecordLength);
        std::string name(record + 1, NameLength);
        name.erase(name.find_last_not_of(' ') + 1);
        out << name << '\n';
    }
}

std::vector<std::string> SeekKeys() {
    MakeSeekTable();
    std::vector<std::string> keys;
    std::ifstream in(Directory() + "/KEYS.TXT");
    for (std::string line; std::getline(in, line);)
        keys.push_back(line);
    return keys;
}

std::unique_ptr<TVO_dBHandler> OpenSeekTable() {
    MakeSeekTable();
    auto t = std::make_unique<TVO_dBHandler>(SeekTable(), false, false);
    t->OpenIndex(Directory() + "/SEEK.CDX");
    t->SelectTag("NAME", false);
    return t;
}

void BM_RandomSeeks(benchmark::State& state) {
    const std::vector<std::string> keys = SeekKeys();
    auto t = OpenSeekTable();
    int64_t found = 0;
    for (auto _ : state)
        for (const std::string& key : keys)
            found += t->SeekKey(key);
    if (found != static_cast<int64_t>(keys.size() * state.iterations()))
        state.SkipWithError("a key was not found");
    state.counters["seeks/s"] = benchmark::Counter(static_cast<double>(keys.size()),
                                                   benchmark::Counter::kIsIterationInvariantRate);
}

void BM_LowerBoundOfKeys(benchmark::State& state) {
    const std::vector<std::string> keys = SeekKeys();
    std::vector<std::string> sorted;
    sorted.reserve(TableRecords);
    {
        TVO_dBHandler t(SeekTable(), false, false);
        t.SetCache(true);
        for (t.GoToRecord(MoveTop); !t.AtEof; t.GoToRecord(MoveNext)) {
            std::string name(reinterpret_cast<const char*>(t.CurrentRecord) + 1, NameLength);
            name.erase(name.find_last_not_of(' ') + 1);
            sorted.push_back(std::move(name));
        }
    }
    std::sort(sorted.begin(), sorted.end());
    int64_t found = 0;
    for (auto _ : state)
        for (const std::string& key : keys)
            found +=
                std::lower_bound(sorted.begin(), sorted.end(), key)->compare(0, key.size(), key) ==
                0;
    benchmark::DoNotOptimize(found);
    state.counters["seeks/s"] = benchmark::Counter(static_cast<double>(keys.size()),
                                                   benchmark::Counter::kIsIterationInvariantRate);
}

void BM_WalkInNameOrder(benchmark::State& state) {
    auto t = OpenSeekTable();
    int64_t records = 0;
    for (auto _ : state)
        for (t->GoToRecord(MoveTop); !t->AtEof; t->GoToRecord(MoveNext))
            ++records;
    if (records != int64_t{TableRecords} * state.iterations()) state.SkipWithError("records lost");
    state.counters["records/s"] =
        benchmark::Counter(TableRecords, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_ReadSequentially(benchmark::State& state) {
    MakeSeekTable();
    TVO_dBHandler t(SeekTable(), false, false);
    t.SetCache(true);
    for (auto _ : state)
        for (t.GoToRecord(MoveTop); !t.AtEof; t.GoToRecord(MoveNext))
            benchmark::DoNotOptimize(t.CurrentRecord[1]);
    state.counters["records/s"] =
        benchmark::Counter(TableRecords, benchmark::Counter::kIsIterationInvariantRate);
}

// A new table with a memo field (FoxPro, .FPT) and, with Tags, a compound index of
// the tags NAME and AMOUNT; then the appends, each with a memo text.
void AppendWithMemos(benchmark::State& state, bool Tags) {
    const std::string table = Directory() + "/APPEND.DBF";
    const std::string index = Directory() + "/APPEND.CDX";
    for (auto _ : state) {
        state.PauseTiming();
        CreateTableFile(table, 0xF5,
                        {{"NAME", 'C', NameLength},
                         {"CITY", 'C', 15},
                         {"AMOUNT", 'N', 12, 2},
                         {"BORN", 'D', 8},
                         {"NOTES", 'M', 10}});
        fs::remove(index);
        if (Tags) {
            TVO_dBHandler plain(table, true, false);
            TVobjCDXFile cdx(&plain, index, true, false, true, true);
            cdx.CreateTag("NAME", "NAME", "", true, false);
            cdx.CreateTag("AMOUNT", "AMOUNT", "", true, false);
        }
        state.ResumeTiming();
        TVO_dBHandler t(table, true, false);
        if (Tags) t.OpenIndex(index);
        uint64_t seed = 7;
        for (int32_t i = 0; i < Appends; ++i) {
            const Generated g = MakeFields(seed);
            t.BlankRecord();
            t.PutRawN(1, std::string_view(g.Name, NameLength));
            t.PutRawN(2, std::string_view(g.City, 15));
            t.PutRawN(3, std::string_view(g.Amount, 12));
            t.PutRawN(4, std::string_view(g.Born, 8));
            char memo[64];
            int32_t length =
                std::snprintf(memo, sizeof memo, "Notes of %.20s, record %d", g.Name, i + 1);
            t.WriteMemoN(5, reinterpret_cast<const uint8_t*>(memo), length);
            t.AppendRecord();
        }
    }
    state.counters["records/s"] =
        benchmark::Counter(Appends, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_AppendWithMemos(benchmark::State& state) {
    AppendWithMemos(state, true);
}
void BM_AppendNoIndex(benchmark::State& state) {
    AppendWithMemos(state, false);
}

} // namespace

BENCHMARK(BM_RandomSeeks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LowerBoundOfKeys)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WalkInNameOrder)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadSequentially)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AppendWithMemos)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AppendNoIndex)->Unit(benchmark::kMillisecond);
