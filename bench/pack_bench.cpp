// Exporting the sample portfolio as a tile pack, piece by piece: drawing
// (the catalogue's quilted tiles), PNG encoding under several zlib
// settings, WebP, writing MBTiles and PMTiles, and one thread beside two.
//   pack_bench CHART_FOLDER WORK_FOLDER
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bsbchart_c.h"
#include "pack_mbtiles.h"
#include "pack_pmtiles.h"
#include "tiles_encode.h"
#include "tiles_plan.h"

namespace {

using Clock = std::chrono::steady_clock;
// Seconds elapsed since start on the steady clock.
double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

constexpr size_t kTilePixels = 256 * 256;
// Number of cold export passes, and of one-thread and two-thread pairs.
constexpr int kColdPasses = 5;

struct Tile {
    uint32_t z, x, y;
    // bgra stays empty until Draw copies in 256 · 256 · 4 bytes.
    std::vector<uint8_t> bgra;
};

// Copies each catalogue chart's bounds, scale and metres per pixel into the planner's input; a
// chart whose info cannot be read is left out, so positions here need not match catalogue indices.
std::vector<command::SourceChart> Charts(const bsbchart_catalog* catalog) {
    std::vector<command::SourceChart> charts;
    for (uint32_t i = 0; i < bsbchart_catalog_count(catalog); ++i) {
        bsbchart_catalog_chart info{};
        if (bsbchart_catalog_chart_info(catalog, i, &info) != BSBCHART_OK) continue;
        command::SourceChart chart;
        chart.west = info.west, chart.north = info.north, chart.east = info.east, chart.south = info.south;
        chart.scale = info.scale;
        chart.metresPerPixel = info.metres_per_pixel;
        charts.push_back(chart);
    }
    return charts;
}

// Draws one 256 x 256 catalogue tile and copies the BGRA pixels that follow the 40-byte header; on
// failure false is returned and bgra keeps what it held.
bool Draw(const bsbchart_catalog* catalog, Tile& tile) {
    void* bitmap = nullptr;
    if (bsbchart_catalog_tile(catalog, tile.z, tile.x, tile.y, 256, 0, 0, nullptr, &bitmap, nullptr) != BSBCHART_OK)
        return false;
    const uint8_t* rows = static_cast<const uint8_t*>(bitmap) + 40;
    tile.bgra.assign(rows, rows + kTilePixels * 4);
    bsbchart_free(bitmap);
    return true;
}

// One cold pass of an export, timed apart: the catalogue opened afresh (an
// export draws each tile once, building what the handles keep as it goes),
// every tile drawn, then the drawn ones encoded as the packs encode them.
bool ColdPass(const char* folder, std::vector<Tile> tiles, double* drawing, double* encoding) {
    // tiles is taken by value, so each pass draws into its own copy of the caller's undrawn tiles.
    bsbchart_catalog* catalog = nullptr;
    if (bsbchart_catalog_open(folder, nullptr, &catalog, nullptr) != BSBCHART_OK) return false;
    Clock::time_point start = Clock::now();
    for (Tile& tile : tiles) Draw(catalog, tile);
    *drawing = Since(start);
    // Closed before encoding starts, so the encoding time holds no catalogue work.
    bsbchart_catalog_close(catalog);
    std::vector<uint8_t> png;
    start = Clock::now();
    // Empty tiles are skipped as in an export; png is reused across tiles.
    for (const Tile& tile : tiles)
        if (!command::TileIsEmpty(tile.bgra.data(), 256, 256))
            command::EncodeTile(tile.bgra.data(), 256, 256, command::TileFormat::Png, png);
    *encoding = Since(start);
    return true;
}

// values is a copy; of five values this is the third smallest.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Draws and encodes `tiles` on `threads` threads: tiles a second.
double DrawAndEncode(const bsbchart_catalog* catalog, std::vector<Tile> tiles, unsigned threads) {
    // Thread t takes tiles t, t + threads and so on: with two threads one takes the even indices,
    // the other the odd, so no tile is written by two threads, while the catalogue is shared by
    // all.
    const Clock::time_point start = Clock::now();
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            std::vector<uint8_t> png;
            for (size_t i = t; i < tiles.size(); i += threads) {
                Draw(catalog, tiles[i]);
                if (!command::TileIsEmpty(tiles[i].bgra.data(), 256, 256))
                    command::EncodeTile(tiles[i].bgra.data(), 256, 256, command::TileFormat::Png, png);
            }
        });
    for (std::thread& worker : workers) worker.join();
    // The rate counts every tile passed in, over the whole span from before the threads start
    // until all have joined.
    return tiles.size() / Since(start);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: pack_bench CHART_FOLDER WORK_FOLDER\n");
        return 2;
    }
    const std::string work = argv[2];
    bsbchart_catalog* catalog = nullptr;
    if (bsbchart_catalog_open(argv[1], nullptr, &catalog, nullptr) != BSBCHART_OK) return 1;
    const std::vector<command::SourceChart> charts = Charts(catalog);
    const command::ZoomRange zooms = command::DefaultZooms(charts);
    std::vector<command::PlannedTile> plan;
    // plan receives the ids of the tiles to draw.
    command::PlanTiles(charts, zooms, true, command::kMaxPlannedTiles, plan);

    // Drawing, one thread.
    std::vector<Tile> tiles;
    for (const command::PlannedTile& planned : plan) {
        Tile tile{};
        command::TileOfId(planned.id, tile.z, tile.x, tile.y);
        tiles.push_back(tile);
    }
    Clock::time_point start = Clock::now();
    // Every planned tile is drawn, so the drawing line divides by plan.size(), empty tiles
    // included.
    for (Tile& tile : tiles) Draw(catalog, tile);
    const double drawing = Since(start);
    // Only tiles with chart pixels remain for encoding and writing.
    tiles.erase(std::remove_if(tiles.begin(), tiles.end(),
                               [](const Tile& t) { return command::TileIsEmpty(t.bgra.data(), 256, 256); }),
                tiles.end());
    std::printf("portfolio: %zu charts, zooms %u-%u, %zu tiles planned, %zu drawn with charts on them\n",
                charts.size(), zooms.min, zooms.max, plan.size(), tiles.size());
    std::printf("| Step | Time per tile | Tiles/s (1 core) | Pack bytes |\n|---|---:|---:|---:|\n");
    std::printf("| drawing (catalogue tile) | %.3f ms | %.1f | |\n", drawing * 1e3 / plan.size(), plan.size() / drawing);

    // PNG encoding under zlib's settings.
    struct Setting {
        const char* name;
        command::PngSettings png;
    } settings[] = {{"PNG level 1", {1, 0}},          {"PNG level 2", {2, 0}}, {"PNG level 3", {3, 0}},
                    {"PNG level 6 (chosen)", {6, 0}}, {"PNG level 9", {9, 0}},   {"PNG level 2, Z_RLE", {2, 3}},
                    {"PNG level 6, Z_RLE", {6, 3}},   {"PNG level 2, Z_FILTERED", {2, 1}}};
    // The settings pair a zlib level with a strategy, 0 the default and, by their names, 3 Z_RLE
    // and 1 Z_FILTERED; chosen keeps each tile's level 6, default-strategy PNG for the pack
    // writers.
    std::vector<std::vector<uint8_t>> chosen(tiles.size());
    double chosenEncoding = 0;
    for (const Setting& setting : settings) {
        size_t bytes = 0;
        std::vector<uint8_t> png;
        start = Clock::now();
        for (size_t i = 0; i < tiles.size(); ++i) {
            command::EncodeTile(tiles[i].bgra.data(), 256, 256, command::TileFormat::Png, png, setting.png);
            bytes += png.size();
            if (setting.png.level == 6 && setting.png.strategy == 0) chosen[i] = png;
        }
        const double seconds = Since(start);
        if (setting.png.level == 6 && setting.png.strategy == 0) chosenEncoding = seconds;
        std::printf("| encoding: %s | %.3f ms | %.1f | %zu |\n", setting.name, seconds * 1e3 / tiles.size(),
                    tiles.size() / seconds, bytes);
    }
    {
        size_t bytes = 0;
        std::vector<uint8_t> webp;
        start = Clock::now();
        for (const Tile& tile : tiles) {
            command::EncodeTile(tile.bgra.data(), 256, 256, command::TileFormat::Webp, webp);
            bytes += webp.size();
        }
        const double seconds = Since(start);
        std::printf("| encoding: WebP lossless | %.3f ms | %.1f | %zu |\n", seconds * 1e3 / tiles.size(),
                    tiles.size() / seconds, bytes);
    }

    // Writing the chosen PNGs.
    double writing[2] = {};
    for (int kind = 0; kind < 2; ++kind) {
        // Both packs go to the work folder, any earlier file removed first.
        const std::string path = work + (kind ? "/bench.pmtiles" : "/bench.mbtiles");
        unlink(path.c_str());
        command::PackInfo info;
        start = Clock::now();
        if (kind == 0) {
            command::MbtilesWriter writer;
            writer.Open(path);
            for (size_t i = 0; i < tiles.size(); ++i) {
                writer.Add(tiles[i].z, tiles[i].x, tiles[i].y, chosen[i]);
                // Ends a batch after every 256 tiles, after tiles 256, 512 and so on; Finish takes
                // what remains.
                if (i % 256 == 255) writer.EndBatch();
            }
            writer.Finish(info);
        } else {
            command::PmtilesWriter writer;
            writer.Open(path);
            for (size_t i = 0; i < tiles.size(); ++i) writer.Add(tiles[i].z, tiles[i].x, tiles[i].y, chosen[i]);
            writer.Finish(info);
        }
        writing[kind] = Since(start);
        std::printf("| writing %s | %.3f ms | %.1f | |\n", kind ? "PMTiles" : "MBTiles",
                    writing[kind] * 1e3 / tiles.size(), tiles.size() / writing[kind]);
    }
    // The target, drawing and writing against encoding, from cold passes
    // each timing both in turn, so that the machine's swings reach both.
    const double write = std::max(writing[0], writing[1]) / tiles.size();
    // write is the slower pack's seconds per tile, taken from the single writing runs above.
    std::vector<double> ratios, drawn, encoded;
    // planned holds positions only, with empty pixels, so every cold pass draws from nothing.
    std::vector<Tile> planned(plan.size());
    for (size_t i = 0; i < plan.size(); ++i) command::TileOfId(plan[i].id, planned[i].z, planned[i].x, planned[i].y);
    for (int pass = 0; pass < kColdPasses; ++pass) {
        double draw = 0, encode = 0;
        if (!ColdPass(argv[1], planned, &draw, &encode)) return 1;
        drawn.push_back(draw * 1e3 / plan.size());
        encoded.push_back(encode * 1e3 / tiles.size());
        // Each pass's ratio is drawing ms per planned tile plus writing ms per tile, over encoding
        // ms per drawn tile: 0.4 + 0.1 over 0.6 gives 0.83, meeting the target of at most 1.
        ratios.push_back((drawn.back() + write * 1e3) / encoded.back());
    }
    std::printf("\n%d cold passes, drawing + writing against PNG encoding:", kColdPasses);
    for (double ratio : ratios) std::printf(" %.2f", ratio);
    const double perTile = Median(ratios);
    std::printf("\ndrawing %.3f ms + writing %.3f ms per tile / PNG encoding %.3f ms per tile (medians): %.2f "
                "(target <= 1: %s)\n",
                Median(drawn), write * 1e3, Median(encoded), perTile, perTile <= 1 ? "met" : "not met");

    // Two threads beside one, drawing and encoding.
    // A pass lasts a few tenths of a second: five of each in turn, medians.
    std::vector<double> ones, twos;
    // One and two threads alternate so both see the same swings; each call redraws a copy of the
    // non-empty tiles through the already open catalogue.
    for (int pass = 0; pass < kColdPasses; ++pass) {
        ones.push_back(DrawAndEncode(catalog, tiles, 1));
        twos.push_back(DrawAndEncode(catalog, tiles, 2));
    }
    const double one = Median(ones), two = Median(twos);
    std::printf("draw + encode, medians of %d: 1 thread %.1f tiles/s, 2 threads %.1f tiles/s: %.2fx "
                "(target >= 1.8x: %s)\n",
                kColdPasses, one, two, two / one, two / one >= 1.8 ? "met" : "not met");
    bsbchart_catalog_close(catalog);
    return 0;
}
