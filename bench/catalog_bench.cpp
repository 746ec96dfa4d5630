// What the chart catalogue costs beside what it cannot go below, each pair
// measured in the same run: opening a catalogue of a thousand small charts
// beside opening and closing each chart's handle once (reading its header
// and row index); a quilted tile where three charts meet beside the three
// charts' own tiles; a tile one chart covers beside that chart's own tile;
// and the catalogue's memory.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench_timing.h"
#include "bsbchart_c.h"
#include "many_charts.h"
#include "portfolio.h"
#include "chart_writer.h"

namespace {

// Allocator that counts live bytes: each block carries its size in a 16-byte prefix, keeping
// malloc's 16-byte alignment for the pointer it returns, so Release can subtract exactly what
// Allocate added.
struct Counting {
    size_t live = 0;
    static void* Allocate(void* context, size_t size) {
        auto* self = static_cast<Counting*>(context);
        auto* block = static_cast<size_t*>(std::malloc(size + 16));
        if (!block) return nullptr;
        block[0] = size;
        self->live += size;
        return block + 2;
    }
    static void Release(void* context, void* p) {
        // Releasing null changes nothing.
        if (!p) return;
        auto* block = static_cast<size_t*>(p) - 2;
        static_cast<Counting*>(context)->live -= block[0];
        std::free(block);
    }
    bsbchart_allocator get() { return {&Allocate, &Release, this}; }
};

void Fail(const char* what) {
    std::fprintf(stderr, "catalog bench: %s\n", what);
    std::exit(1);
}

// Writes every sheet that Sheets(false) yields, georeferenced and painted, into `dir`, stopping at
// the first sheet that cannot be built or written.
bool WritePortfolio(const std::string& dir) {
    namespace portfolio = samples::portfolio;
    for (const portfolio::Sheet& sheet : portfolio::Sheets(false)) {
        portfolio::Georeference fit = portfolio::FitGeoreference(sheet);
        std::vector<uint8_t> bytes = chartwriter::BuildChart(portfolio::HeaderText(sheet, fit),
                                                             portfolio::PaintSheet(sheet), sheet.compressionType);
        if (bytes.empty() || !chartwriter::WriteFileBytes(dir + "/" + sheet.fileName, bytes)) return false;
    }
    return true;
}

// The ratio is figure over baseline; an empty target prints neither a target nor a verdict.
void Row(const char* measure, double figure, const char* unit, const char* baseline, double base,
         const char* target, bool met) {
    std::printf("| %s | %.3g %s | %s | %.3g %s | %.2fx | %s%s |\n", measure, figure, unit, baseline, base, unit,
                figure / base, target, *target ? (met ? " — met" : " — NOT met") : "");
}

// A tile at zoom z where exactly `want` charts meet and each draws some of it.
bool FindTile(const bsbchart_catalog* catalog, uint32_t z, uint32_t want, uint32_t* tx, uint32_t* ty,
              std::vector<uint32_t>* charts) {
    // Walks points 0.004° apart across a fixed area, turning each into its Web Mercator tile at
    // zoom z (n = 2^z tiles a side), and returns the first tile where the catalogue reports
    // exactly `want` charts. At z = 13, longitude −7.88 gives x = 172.12 / 360 × 8192 ≈ 3916.
    const double pi = 3.14159265358979323846;
    for (double lat = 49.75; lat > 49.40; lat -= 0.004)
        for (double lon = -7.88; lon < -7.09; lon += 0.004) {
            double n = std::ldexp(1.0, (int)z), r = lat * pi / 180.0;
            uint32_t x = (uint32_t)((lon + 180.0) / 360.0 * n);
            uint32_t y = (uint32_t)((1.0 - std::log(std::tan(r) + 1.0 / std::cos(r)) / pi) / 2.0 * n);
            uint32_t found = 0, list[8];
            bsbchart_catalog_charts_in_tile(catalog, z, x, y, list, 8, &found);
            if (found != want) continue;
            *tx = x, *ty = y;
            charts->assign(list, list + found);
            return true;
        }
    return false;
}

}  // namespace

int main() {
    std::string root = (std::filesystem::temp_directory_path() / "bsbchart-catalog-bench").string();
    // Clears anything left from an earlier run so the catalogue sees exactly the charts written
    // now.
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root + "/many");
    std::filesystem::create_directories(root + "/portfolio");
    if (!samples::WriteManyCharts(root + "/many", 1000)) Fail("cannot write the small charts");
    if (!WritePortfolio(root + "/portfolio")) Fail("cannot write the portfolio");

    std::vector<std::string> paths;
    for (const auto& entry : std::filesystem::directory_iterator(root + "/many")) paths.push_back(entry.path().string());
    std::string many = root + "/many";
    // Both measured together, budget 2 s: opening and closing the catalogue, against opening and
    // closing each of the 1000 chart files through its own handle.
    std::vector<double> open = TimeTogether(
        {[&] {
             bsbchart_catalog* c = nullptr;
             if (bsbchart_catalog_open(many.c_str(), nullptr, &c, nullptr) != BSBCHART_OK) Fail("open");
             bsbchart_catalog_close(c);
         },
         [&] {
             for (const std::string& p : paths) {
                 bsbchart* h = nullptr;
                 if (bsbchart_open(p.c_str(), nullptr, &h, nullptr) != BSBCHART_OK) Fail("chart");
                 bsbchart_close(h);
             }
         }},
        2.0);
    Counting counting;
    bsbchart_allocator allocator = counting.get();
    bsbchart_catalog* catalog = nullptr;
    if (bsbchart_catalog_open(many.c_str(), &allocator, &catalog, nullptr) != BSBCHART_OK) Fail("open");
    // Read after the open and before the close, so it is what the open catalogue holds with no
    // chart handle open.
    size_t memory = counting.live;
    bsbchart_catalog_close(catalog);

    std::string folder = root + "/portfolio";
    if (bsbchart_catalog_open(folder.c_str(), nullptr, &catalog, nullptr) != BSBCHART_OK) Fail("portfolio");
    // One handle per catalogue entry, in catalogue order, because `own` indexes `handles` by the
    // chart numbers charts_in_tile returns.
    std::vector<bsbchart*> handles(bsbchart_catalog_count(catalog));
    for (uint32_t i = 0; i < handles.size(); ++i) {
        bsbchart_catalog_chart s;
        bsbchart_catalog_chart_info(catalog, i, &s);
        if (bsbchart_open(s.path, nullptr, &handles[i], nullptr) != BSBCHART_OK) Fail("portfolio chart");
    }
    // Each 256-pixel tile is freed as soon as it is made, so only its production is timed.
    auto quilt = [&](uint32_t z, uint32_t x, uint32_t y) {
        void* b = nullptr;
        if (bsbchart_catalog_tile(catalog, z, x, y, 256, 0, 0, nullptr, &b, nullptr) != BSBCHART_OK) Fail("quilt");
        bsbchart_free(b);
    };
    auto own = [&](const std::vector<uint32_t>& charts, uint32_t z, uint32_t x, uint32_t y) {
        for (uint32_t i : charts) {
            void* b = nullptr;
            if (bsbchart_tile(handles[i], z, x, y, 256, 0, 0, nullptr, &b, nullptr) != BSBCHART_OK) Fail("tile");
            bsbchart_free(b);
        }
    };
    uint32_t x3, y3, x1, y1;
    std::vector<uint32_t> three, one;
    if (!FindTile(catalog, 13, 3, &x3, &y3, &three) || !FindTile(catalog, 13, 1, &x1, &y1, &one))
        Fail("no tile of three charts or of one");
    // All four measured together within 4 s, so each quilted tile and its baseline share the
    // machine's state.
    std::vector<double> tiles = TimeTogether({[&] { quilt(13, x3, y3); }, [&] { own(three, 13, x3, y3); },
                                              [&] { quilt(13, x1, y1); }, [&] { own(one, 13, x1, y1); }},
                                             4.0);

    std::printf("| Measure | Figure | Baseline | Baseline figure | Ratio | Target |\n");
    std::printf("|---|---:|---|---:|---:|---|\n");
    // The figure is printed in milliseconds, but the 1-second target is tested on the seconds.
    Row("Open a catalogue of 1000 small charts", open[0] * 1e3, "ms",
        "open and close each chart's handle once", open[1] * 1e3, "< 1 s", open[0] < 1.0);
    std::printf("| Memory of the 1000-chart catalogue, no handle open | %.2f MB | | | | < 20 MB%s |\n",
                memory / 1e6, memory < 20e6 ? " — met" : " — NOT met");
    char what[96];
    std::snprintf(what, sizeof what, "Quilted tile 13/%u/%u, 3 charts meet", x3, y3);
    Row(what, tiles[0] * 1e3, "ms", "the 3 charts' own tiles", tiles[1] * 1e3, "<= 1.1x",
        tiles[0] <= 1.1 * tiles[1]);
    std::snprintf(what, sizeof what, "Quilted tile 13/%u/%u, 1 chart meets", x1, y1);
    Row(what, tiles[2] * 1e3, "ms", "that chart's own tile", tiles[3] * 1e3, "<= 1.1x", tiles[2] <= 1.1 * tiles[3]);
    // Handles are closed before the catalogue they were listed from, then the whole temporary tree
    // is removed.
    for (bsbchart* h : handles) bsbchart_close(h);
    bsbchart_catalog_close(catalog);
    std::filesystem::remove_all(root);
    return 0;
}
