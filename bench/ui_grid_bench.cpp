// The catalogue's grid on a generated catalogue of 1 000 000 records (the RADERA
// layout, with its CDX of the tags TITLE and CATEGORY), opened by the data module as
// the program opens it, on Qt's offscreen platform:
//   OpenWithGrid      opening the three tables with a grid of about 30 rows on the
//                     catalogue, and painting its first screen
//   JumpToLast        from the first record to the last one (End), painted
//   ThumbToPosition   the scroll bar's thumb dragged to a place in the order, painted
// beside their floor, the handler alone:
//   HandlerOpenScreen opening the table and its index, reading the first 30 records
//                     in TITLE order
//   HandlerLastScreen from the first key to the last, reading the last 30 records
// The catalogue is made once, in the set-up of the first benchmark: records appended
// without index, then both tags built.
#include "app/data_module.h"
#include "engine/handler/table_handler.h"
#include "engine/index/cdx/cdx_file.h"
#include "engine/table/table_create.h"
#include "platform/ui/db_grid.h"

#include <QApplication>
#include <QScrollBar>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

namespace {

using namespace tarnis;
namespace fs = std::filesystem;

constexpr int32_t Records = 1000000;
constexpr int ScreenRows = 30;

// The catalogue's directory, made on first use; also the working directory, where
// the data module opens its tables.
const fs::path& Catalogue() {
    static const fs::path dir = [] {
        const fs::path d = fs::temp_directory_path() / "tarnis-ui-bench";
        fs::create_directories(d);
        for (const char* name : {"CATEGORY.DBF", "CATEGORY.CDX", "DEVDIST.DBF", "DEVDIST.CDX"})
            fs::copy_file(fs::path(TARNIS_SOURCE_DIR) / "data" / name, d / name,
                          fs::copy_options::overwrite_existing);
        const std::string table = (d / "RADERA.DBF").string();
        if (!fs::exists(d / "RADERA.CDX")) {
            // 0xF5: FoxPro with memo, code page 850 (language driver 2), as data/.
            CreateTableFile(table, 0xF5,
                            {{"TITLE", 'C', 40},
                             {"CATEGORY", 'C', 30},
                             {"DEVELOPER", 'C', 30},
                             {"DISTRIBUTR", 'C', 30},
                             {"PLAYERS", 'C', 5},
                             {"MEMORYBLKS", 'C', 5},
                             {"ANALOG", 'L', 1},
                             {"DUALSHOCK", 'L', 1},
                             {"NOTES", 'M', 10}},
                            0, 2);
            static const char* categories[] = {"Action",        "Aventure", "Combat",    "Course",
                                               "Plates-formes", "Sport",    "Simulation"};
            {
                TVO_dBHandler t(table, true, false);
                std::mt19937 random(17);
                for (int32_t i = 0; i < Records; ++i) {
                    char title[41];
                    std::snprintf(title, sizeof title, "Jeu %08x %07d",
                                  static_cast<unsigned>(random()), i);
                    t.BlankRecord();
                    t.PutTextN(1, title);
                    t.PutTextN(2, categories[random() % 7]);
                    t.PutTextN(3, "Studio");
                    t.PutTextN(4, "Editeur");
                    t.PutTextN(5, "1-2");
                    t.PutTextN(6, "1");
                    t.PutTextN(7, random() % 2 ? "T" : "F");
                    t.PutTextN(8, "F");
                    t.AppendRecord();
                }
            }
            TVO_dBHandler t(table, true, false);
            TVobjCDXFile file(&t, (d / "RADERA.CDX").string(), true, false, true, true);
            file.CreateTag("TITLE", "TITLE", "", true, false);
            file.CreateTag("CATEGORY", "CATEGORY", "", true, false);
        }
        fs::current_path(d);
        return d;
    }();
    return dir;
}

QApplication& Application() {
    static int argc = 1;
    static char name[] = "ui_grid_bench";
    static char* argv[] = {name, nullptr};
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication application(argc, argv);
    return application;
}

// A grid showing ScreenRows rows on the catalogue.
std::unique_ptr<TDBGrid> MakeGrid(TMastData& Data) {
    auto grid = std::make_unique<TDBGrid>();
    grid->resize(900, 600);
    grid->show();
    const int extra = 600 - grid->VisibleRowCount() * grid->RowRect(0).height();
    grid->resize(900, extra + ScreenRows * grid->RowRect(0).height());
    grid->SetDataSource(&Data.RaderaSource);
    return grid;
}

// Paints the grid's screen as it would be shown.
void Paint(TDBGrid& Grid) {
    benchmark::DoNotOptimize(Grid.grab());
}

void OpenWithGrid(benchmark::State& state) {
    Catalogue();
    Application();
    for (auto _ : state) {
        TMastData data;
        auto grid = MakeGrid(data);
        data.Open();
        Paint(*grid);
        if (grid->RowCount() != ScreenRows) state.SkipWithError("screen not filled");
        state.PauseTiming();
        grid.reset();
        data.Close();
        state.ResumeTiming();
    }
}

void JumpToLast(benchmark::State& state) {
    Catalogue();
    Application();
    TMastData data;
    auto grid = MakeGrid(data);
    data.Open();
    for (auto _ : state) {
        data.RaderaTable.Last();
        Paint(*grid);
        state.PauseTiming();
        if (grid->verticalScrollBar()->value() != grid->verticalScrollBar()->maximum())
            state.SkipWithError("thumb not at the end");
        data.RaderaTable.First();
        state.ResumeTiming();
    }
}

void ThumbToPosition(benchmark::State& state) {
    Catalogue();
    Application();
    TMastData data;
    auto grid = MakeGrid(data);
    data.Open();
    QScrollBar* bar = grid->verticalScrollBar();
    int step = 0;
    for (auto _ : state) {
        // Places spread over the order, a different one each time.
        step = (step + 3761) % bar->maximum();
        bar->setSliderPosition(step);
        Paint(*grid);
    }
}

void HandlerOpenScreen(benchmark::State& state) {
    const std::string table = (Catalogue() / "RADERA.DBF").string();
    for (auto _ : state) {
        TVO_dBHandler t(table, true, false);
        t.OpenIndex((Catalogue() / "RADERA.CDX").string());
        t.SelectTag("TITLE", false);
        int rows = 0;
        for (t.GoToRecord(MoveTop); !t.AtEof && rows < ScreenRows; t.GoToRecord(MoveNext), ++rows)
            for (int32_t field = 1; field <= 8; ++field)
                benchmark::DoNotOptimize(t.GetTextN(field));
    }
}

void HandlerLastScreen(benchmark::State& state) {
    TVO_dBHandler t((Catalogue() / "RADERA.DBF").string(), true, false);
    t.OpenIndex((Catalogue() / "RADERA.CDX").string());
    t.SelectTag("TITLE", false);
    for (auto _ : state) {
        t.GoToRecord(MoveTop);
        int rows = 0;
        for (t.GoToRecord(MoveBottom); !t.AtBof && rows < ScreenRows;
             t.GoToRecord(MovePrior), ++rows)
            for (int32_t field = 1; field <= 8; ++field)
                benchmark::DoNotOptimize(t.GetTextN(field));
    }
}

} // namespace

BENCHMARK(OpenWithGrid)->Unit(benchmark::kMillisecond);
BENCHMARK(JumpToLast)->Unit(benchmark::kMillisecond);
BENCHMARK(ThumbToPosition)->Unit(benchmark::kMillisecond);
BENCHMARK(HandlerOpenScreen)->Unit(benchmark::kMillisecond);
BENCHMARK(HandlerLastScreen)->Unit(benchmark::kMillisecond);
