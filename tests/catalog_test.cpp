// The chart catalogue through the C interface, on the sample portfolio the
// generator drew (charts.json says where each chart's cutline lies and what
// scale it has): summaries, the charts at a position, quilted tiles against
// the charts' own tiles painted least detailed first, seams, collars, broken
// folders, threads, and every failure leaving the allocator empty.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "c_interface_support.h"
#include "catalog_outlines.h"
#include "chart_writer.h"

namespace {

using cinterface::CountingAllocator;
using testsupport::TempDir;

const double kPi = 3.14159265358979323846;

std::string SamplesDir() {
    const char* dir = std::getenv("BSBCHART_CATALOG_SAMPLES");
    return dir ? dir : "";
}

// What the generator says about one chart.
struct Drawn {
    std::string file, name, number;
    double scale;
    int width, height, drawingUnits;
    std::vector<std::pair<double, double>> cutline;  // WGS84 (longitude, latitude)
    std::vector<std::string> palettes;
};

std::vector<Drawn> ReadChartsJson() {
    std::ifstream in(SamplesDir() + "/charts.json");
    nlohmann::json j = nlohmann::json::parse(in);
    std::vector<Drawn> charts;
    for (const auto& c : j["charts"]) {
        Drawn d;
        d.file = c["file"];
        d.name = c["name"];
        d.number = c["number"];
        d.scale = c["scale"];
        d.width = c["width"];
        d.height = c["height"];
        d.drawingUnits = c["projection"]["drawing_units"];
        double shiftLat = c["datum_shift_arcsec"]["lat"].get<double>() / 3600.0;
        double shiftLon = c["datum_shift_arcsec"]["lon"].get<double>() / 3600.0;
        for (const auto& v : c["cutline_latlon"])
            d.cutline.push_back({v[1].get<double>() + shiftLon, v[0].get<double>() + shiftLat});
        for (const auto& p : c["palettes"]) d.palettes.push_back(p);
        charts.push_back(d);
    }
    return charts;
}

// Ground metres per pixel at the middle of the cutline: the printed pixel
// (DU= pixels an inch) at the chart's scale, on Mercator of true scale 49.5.
double MetresPerPixel(const Drawn& d) {
    double north = -90, south = 90;
    for (const auto& v : d.cutline) north = std::max(north, v.second), south = std::min(south, v.second);
    double printed = d.scale * 0.0254 / d.drawingUnits;
    return printed * std::cos(0.5 * (north + south) * kPi / 180.0) / std::cos(49.5 * kPi / 180.0);
}

// Least detailed first: by scale, ties by resolution.
bool LessDetailed(const Drawn* a, const Drawn* b) {
    if (a->scale != b->scale) return a->scale > b->scale;
    return MetresPerPixel(*a) > MetresPerPixel(*b);
}

bool InsideCutline(const Drawn& d, double lon, double lat) {
    bool inside = false;
    const auto& p = d.cutline;
    for (size_t i = 0, j = p.size() - 1; i < p.size(); j = i++)
        if ((p[i].second > lat) != (p[j].second > lat) &&
            lon < p[j].first + (lat - p[j].second) * (p[i].first - p[j].first) / (p[i].second - p[j].second))
            inside = !inside;
    return inside;
}

// Distance in degrees of a position from the cutline's edges.
double DistanceToCutline(const Drawn& d, double lon, double lat) {
    double best = 1e9;
    const auto& p = d.cutline;
    for (size_t i = 0, j = p.size() - 1; i < p.size(); j = i++) {
        double ax = p[j].first, ay = p[j].second, bx = p[i].first, by = p[i].second;
        double t = ((lon - ax) * (bx - ax) + (lat - ay) * (by - ay)) / ((bx - ax) * (bx - ax) + (by - ay) * (by - ay));
        t = std::max(0.0, std::min(1.0, t));
        best = std::min(best, std::hypot(lon - (ax + t * (bx - ax)), lat - (ay + t * (by - ay))));
    }
    return best;
}

struct CatalogCloser {
    void operator()(bsbchart_catalog* c) const { bsbchart_catalog_close(c); }
};
using Catalog = std::unique_ptr<bsbchart_catalog, CatalogCloser>;

Catalog OpenFolder(const std::string& dir, const bsbchart_allocator* allocator = nullptr) {
    bsbchart_catalog* c = nullptr;
    EXPECT_EQ(bsbchart_catalog_open(dir.c_str(), allocator, &c, nullptr), BSBCHART_OK) << dir;
    return Catalog(c);
}

// A 32-bit map bitmap's pixels, 4 bytes each, rows top first.
struct Pixels {
    uint32_t size = 0;
    std::vector<uint8_t> bytes;
    const uint8_t* at(uint32_t i, uint32_t j) const { return &bytes[4 * ((size_t)j * size + i)]; }
};

Pixels Take(void* bitmap, uint32_t size) {
    Pixels p;
    p.size = size;
    const uint8_t* b = static_cast<const uint8_t*>(bitmap);
    p.bytes.assign(b + 40, b + 40 + 4 * (size_t)size * size);
    bsbchart_free(bitmap);
    return p;
}

Pixels QuiltTile(const bsbchart_catalog* c, uint32_t z, uint32_t x, uint32_t y, int32_t palette = 0) {
    void* bitmap = nullptr;
    EXPECT_EQ(bsbchart_catalog_tile(c, z, x, y, 256, palette, 0, nullptr, &bitmap, nullptr), BSBCHART_OK);
    return bitmap ? Take(bitmap, 256) : Pixels{};
}

// The chart's own tile, opened on its own (not through the catalogue).
Pixels OwnTile(const std::string& path, uint32_t z, uint32_t x, uint32_t y, int32_t palette = 0) {
    bsbchart* chart = nullptr;
    EXPECT_EQ(bsbchart_open(path.c_str(), nullptr, &chart, nullptr), BSBCHART_OK) << path;
    void* bitmap = nullptr;
    EXPECT_EQ(bsbchart_tile(chart, z, x, y, 256, palette, 0, nullptr, &bitmap, nullptr), BSBCHART_OK);
    bsbchart_close(chart);
    return bitmap ? Take(bitmap, 256) : Pixels{};
}

// Tile column and row holding a WGS84 position.
void TileAt(double lon, double lat, uint32_t z, uint32_t* x, uint32_t* y) {
    double n = std::ldexp(1.0, (int)z);
    double r = lat * kPi / 180.0;
    *x = (uint32_t)std::floor((lon + 180.0) / 360.0 * n);
    *y = (uint32_t)std::floor((1.0 - std::log(std::tan(r) + 1.0 / std::cos(r)) / kPi) / 2.0 * n);
}

// WGS84 position of output pixel (i, j)'s centre in tile z/x/y.
void PixelPosition(uint32_t z, uint32_t x, uint32_t y, uint32_t i, uint32_t j, double* lon, double* lat) {
    double n = std::ldexp(256.0, (int)z);
    double u = (x * 256.0 + i + 0.5) / n, v = (y * 256.0 + j + 0.5) / n;
    *lon = u * 360.0 - 180.0;
    *lat = std::atan(std::sinh(kPi * (1.0 - 2.0 * v))) * 180.0 / kPi;
}

class PortfolioCatalog : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(SamplesDir().empty()) << "BSBCHART_CATALOG_SAMPLES is not set";
        drawn = ReadChartsJson();
        catalog = OpenFolder(SamplesDir());
        ASSERT_TRUE(catalog);
    }
    const Drawn& ByFile(const std::string& path) const {
        std::string file = path.substr(path.find_last_of('/') + 1);
        for (const Drawn& d : drawn)
            if (d.file == file) return d;
        throw std::runtime_error("no chart " + file);
    }
    // The charts' own tiles painted least detailed first (by scale from
    // charts.json, ties by resolution), each over what is below where it is
    // opaque; a chart of more than 8 of its pixels to one of the tile's
    // painted first of all, the most detailed lowest.
    Pixels PaintedTile(uint32_t z, uint32_t x, uint32_t y, int32_t palette = 0) const {
        double lon, lat;
        PixelPosition(z, x, y, 128, 128, &lon, &lat);
        double tileMetres = 2 * kPi * 6378137.0 * std::cos(lat * kPi / 180.0) / std::ldexp(256.0, (int)z);
        auto fine = [&](const Drawn* d) { return tileMetres / MetresPerPixel(*d) > 8.0; };
        std::vector<const Drawn*> order;
        for (const Drawn& d : drawn) order.push_back(&d);
        std::sort(order.begin(), order.end(), [&](const Drawn* a, const Drawn* b) {
            if (fine(a) != fine(b)) return fine(a);
            return fine(a) ? LessDetailed(b, a) : LessDetailed(a, b);
        });
        Pixels out;
        out.size = 256;
        out.bytes.assign(4 * 256 * 256, 0);
        for (const Drawn* d : order) {
            bool has = palette == 0 || std::find(d->palettes.begin(), d->palettes.end(),
                                                 std::string(bsbchart_palette_key(palette)).substr(0, 3)) !=
                                           d->palettes.end();
            Pixels own = OwnTile(SamplesDir() + "/" + d->file, z, x, y, has ? palette : 0);
            for (size_t k = 0; k < 256 * 256; ++k)
                if (own.bytes[4 * k + 3] == 255) std::memcpy(&out.bytes[4 * k], &own.bytes[4 * k], 4);
        }
        return out;
    }
    std::vector<Drawn> drawn;
    Catalog catalog;
};

TEST_F(PortfolioCatalog, SummariesMatchWhatTheGeneratorDrew) {
    ASSERT_EQ(bsbchart_catalog_count(catalog.get()), drawn.size());
    EXPECT_EQ(bsbchart_catalog_failure_count(catalog.get()), 0u);
    std::string previous;
    for (uint32_t i = 0; i < drawn.size(); ++i) {
        bsbchart_catalog_chart s;
        ASSERT_EQ(bsbchart_catalog_chart_info(catalog.get(), i, &s), BSBCHART_OK);
        EXPECT_LT(previous, std::string(s.path)) << "charts in path order";
        previous = s.path;
        const Drawn& d = ByFile(s.path);
        EXPECT_EQ(std::string(s.name), d.name);
        EXPECT_EQ(std::string(s.number), d.number);
        EXPECT_EQ(s.scale, d.scale);
        EXPECT_EQ(s.width, (uint32_t)d.width);
        EXPECT_EQ(s.height, (uint32_t)d.height);
        ASSERT_EQ(s.vertex_count, d.cutline.size()) << d.file;
        double west = 1e9, east = -1e9, north = -1e9, south = 1e9;
        for (uint32_t v = 0; v < s.vertex_count; ++v) {
            double lon, lat;
            ASSERT_EQ(bsbchart_catalog_vertex(catalog.get(), i, v, &lon, &lat), BSBCHART_OK);
            EXPECT_NEAR(lon, d.cutline[v].first, 1e-6);
            EXPECT_NEAR(lat, d.cutline[v].second, 1e-6);
            west = std::min(west, lon), east = std::max(east, lon);
            south = std::min(south, lat), north = std::max(north, lat);
        }
        EXPECT_DOUBLE_EQ(s.west, west);
        EXPECT_DOUBLE_EQ(s.east, east);
        EXPECT_DOUBLE_EQ(s.north, north);
        EXPECT_DOUBLE_EQ(s.south, south);
        double expected = MetresPerPixel(d);
        EXPECT_NEAR(s.metres_per_pixel, expected, 0.01 * expected) << d.file;
    }
    uint32_t v = 0;
    double lon, lat;
    EXPECT_EQ(bsbchart_catalog_vertex(catalog.get(), 0, 1000, &lon, &lat), BSBCHART_E_ARGUMENT);
    EXPECT_EQ(bsbchart_catalog_vertex(catalog.get(), (uint32_t)drawn.size(), v, &lon, &lat), BSBCHART_E_ARGUMENT);
}

TEST_F(PortfolioCatalog, ChartsAtAPositionMostDetailedFirst) {
    std::mt19937 random(7);
    int several = 0;
    for (int k = 0; k < 800; ++k) {
        // Half over the whole coast, half about the harbour where four charts overlap.
        bool wide = k % 2 == 0;
        double lon = std::uniform_real_distribution<double>(wide ? -7.95 : -7.55, wide ? -7.0 : -7.45)(random);
        double lat = std::uniform_real_distribution<double>(wide ? 49.35 : 49.6, wide ? 49.8 : 49.67)(random);
        std::vector<const Drawn*> expected;
        bool nearEdge = false;
        for (const Drawn& d : drawn) {
            nearEdge = nearEdge || DistanceToCutline(d, lon, lat) < 1e-7;
            if (InsideCutline(d, lon, lat)) expected.push_back(&d);
        }
        if (nearEdge) continue;
        std::sort(expected.begin(), expected.end(), [](const Drawn* a, const Drawn* b) { return LessDetailed(b, a); });
        uint32_t found = 0, charts[8];
        ASSERT_EQ(bsbchart_catalog_charts_at(catalog.get(), lon, lat, charts, 8, &found), BSBCHART_OK);
        ASSERT_EQ(found, expected.size()) << lon << " " << lat;
        for (uint32_t n = 0; n < found; ++n) {
            bsbchart_catalog_chart s;
            ASSERT_EQ(bsbchart_catalog_chart_info(catalog.get(), charts[n], &s), BSBCHART_OK);
            EXPECT_EQ(ByFile(s.path).file, expected[n]->file);
        }
        several += found >= 3;
        // Fewer places than there are: the count still says how many.
        uint32_t one = 99, total = 0;
        ASSERT_EQ(bsbchart_catalog_charts_at(catalog.get(), lon, lat, &one, 1, &total), BSBCHART_OK);
        EXPECT_EQ(total, found);
        if (found) EXPECT_EQ(one, charts[0]);
    }
    EXPECT_GT(several, 10) << "the random positions must hit places three charts cover";
}

TEST_F(PortfolioCatalog, ChartsInATileLeastDetailedFirst) {
    uint32_t x, y;
    TileAt(-7.3, 49.65, 11, &x, &y);
    uint32_t charts[8], found = 0;
    ASSERT_EQ(bsbchart_catalog_charts_in_tile(catalog.get(), 11, x, y, charts, 8, &found), BSBCHART_OK);
    ASSERT_GE(found, 2u);
    double previous = 1e18;
    for (uint32_t n = 0; n < found; ++n) {
        bsbchart_catalog_chart s;
        bsbchart_catalog_chart_info(catalog.get(), charts[n], &s);
        EXPECT_LE(s.scale, previous);
        previous = s.scale;
    }
    // A tile far from the coast meets nothing and quilts fully transparent.
    TileAt(100.0, -30.0, 11, &x, &y);
    ASSERT_EQ(bsbchart_catalog_charts_in_tile(catalog.get(), 11, x, y, charts, 8, &found), BSBCHART_OK);
    EXPECT_EQ(found, 0u);
    Pixels empty = QuiltTile(catalog.get(), 11, x, y);
    EXPECT_EQ(std::count(empty.bytes.begin(), empty.bytes.end(), 0), (long)empty.bytes.size());
}

// The outline layer: one feature a chart, its ring closed and on the
// cutline the generator drew, read back by nlohmann-json.
TEST_F(PortfolioCatalog, OutlinesAsGeoJson) {
    nlohmann::json layer = nlohmann::json::parse(command::CatalogOutlinesGeoJson(catalog.get()));
    EXPECT_EQ(layer["type"], "FeatureCollection");
    ASSERT_EQ(layer["features"].size(), drawn.size());
    for (const auto& feature : layer["features"]) {
        EXPECT_EQ(feature["geometry"]["type"], "Polygon");
        const Drawn& d = ByFile(feature["properties"]["path"].get<std::string>());
        EXPECT_EQ(feature["properties"]["name"], d.name);
        EXPECT_EQ(feature["properties"]["scale"].get<double>(), d.scale);
        const auto& ring = feature["geometry"]["coordinates"][0];
        ASSERT_EQ(ring.size(), d.cutline.size() + 1);
        EXPECT_EQ(ring.front(), ring.back());
        for (size_t v = 0; v < d.cutline.size(); ++v) {
            EXPECT_NEAR(ring[v][0].get<double>(), d.cutline[v].first, 1e-6);
            EXPECT_NEAR(ring[v][1].get<double>(), d.cutline[v].second, 1e-6);
        }
    }
}

// Where several charts cover, the quilt shows the most detailed chart's own
// tile; elsewhere the next; nowhere a chart's collar over another chart.
TEST_F(PortfolioCatalog, QuiltEqualsOwnTilesPaintedLeastDetailedFirst) {
    struct Place { double lon, lat; uint32_t z; };
    // The harbour, the approach's skewed edge, the west/east seam, the open
    // coast; at zoom 13 the harbour plan and at 11 the approach are more
    // than 8 of their pixels to one.
    const Place places[] = {{-7.495, 49.654, 14}, {-7.495, 49.654, 13}, {-7.50, 49.634, 13},
                            {-7.46, 49.62, 14},   {-7.505, 49.61, 11},  {-7.6, 49.5, 11},
                            {-7.4, 49.6, 12}};
    for (const Place& p : places) {
        uint32_t x, y;
        TileAt(p.lon, p.lat, p.z, &x, &y);
        Pixels quilt = QuiltTile(catalog.get(), p.z, x, y);
        Pixels painted = PaintedTile(p.z, x, y);
        size_t differ = 0;
        for (size_t k = 0; k < quilt.bytes.size(); ++k) differ += quilt.bytes[k] != painted.bytes[k];
        EXPECT_EQ(differ, 0u) << p.z << "/" << x << "/" << y;
    }
}

// Every tile of the portfolio, and of the portfolio less each chart in
// turn, at the zooms where charts lie inside one tile, some too fine and
// drawn below: the quilt is still the charts' own tiles painted in order,
// none left out where it shows.
TEST_F(PortfolioCatalog, EveryTileOfTheFolderEqualsOwnTilesPainted) {
    double west = 180, east = -180, south = 90, north = -90;
    for (const Drawn& d : drawn)
        for (const auto& v : d.cutline) {
            west = std::min(west, v.first), east = std::max(east, v.first);
            south = std::min(south, v.second), north = std::max(north, v.second);
        }
    const std::vector<Drawn> all = drawn;
    for (size_t left = 0; left <= all.size(); ++left) {
        TempDir dir;
        drawn.clear();
        for (size_t k = 0; k < all.size(); ++k) {
            if (k == left) continue;
            std::filesystem::copy_file(SamplesDir() + "/" + all[k].file, dir.PathOf(all[k].file));
            drawn.push_back(all[k]);
        }
        Catalog part = OpenFolder(dir.path());
        for (uint32_t z = 9; z <= 12; ++z) {
            uint32_t x0, y0, x1, y1;
            TileAt(west, north, z, &x0, &y0);
            TileAt(east, south, z, &x1, &y1);
            for (uint32_t y = y0; y <= y1; ++y)
                for (uint32_t x = x0; x <= x1; ++x)
                    EXPECT_EQ(QuiltTile(part.get(), z, x, y).bytes, PaintedTile(z, x, y).bytes)
                        << z << "/" << x << "/" << y << " without chart " << left;
        }
    }
    drawn = all;
}

// Land on one side of a seam between charts is land on the other: along
// every pair of neighbouring pixels drawn from different charts, the
// land/water class agrees nearly everywhere.
TEST_F(PortfolioCatalog, LandAndWaterContinueAcrossSeams) {
    auto classOf = [](const uint8_t* bgra) {
        if (bgra[3] == 0) return 0;
        int r = bgra[2], g = bgra[1], b = bgra[0];
        if ((r == 246 && g == 224 && b == 160) || (r == 214 && g == 180 && b == 112)) return 1;  // land
        if (b > r + 40) return 2;                                                                // water
        return 0;
    };
    int pairs = 0, agree = 0;
    for (uint32_t z : {13u, 14u}) {
        uint32_t x0, y0, x1, y1;
        TileAt(-7.56, 49.67, z, &x0, &y0);
        TileAt(-7.45, 49.55, z, &x1, &y1);
        for (uint32_t x = x0; x <= x1; ++x)
            for (uint32_t y = y0; y <= y1; ++y) {
                uint32_t charts[8], found = 0;
                bsbchart_catalog_charts_in_tile(catalog.get(), z, x, y, charts, 8, &found);
                if (found < 2) continue;
                Pixels quilt = QuiltTile(catalog.get(), z, x, y);
                // Which chart each pixel came from: the first, most detailed,
                // whose own tile gives it.
                std::vector<int> source(256 * 256, -1);
                for (uint32_t n = found; n-- > 0;) {
                    bsbchart_catalog_chart s;
                    bsbchart_catalog_chart_info(catalog.get(), charts[n], &s);
                    Pixels own = OwnTile(s.path, z, x, y);
                    for (size_t k = 0; k < source.size(); ++k)
                        if (source[k] < 0 && own.bytes[4 * k + 3] == 255 &&
                            std::memcmp(&own.bytes[4 * k], &quilt.bytes[4 * k], 4) == 0)
                            source[k] = (int)n;
                }
                for (uint32_t j = 0; j < 256; ++j)
                    for (uint32_t i = 0; i + 1 < 256; ++i) {
                        int a = source[j * 256 + i], b = source[j * 256 + i + 1];
                        int ca = classOf(quilt.at(i, j)), cb = classOf(quilt.at(i + 1, j));
                        if (a < 0 || b < 0 || a == b || ca == 0 || cb == 0) continue;
                        ++pairs;
                        agree += ca == cb;
                    }
            }
    }
    ASSERT_GT(pairs, 200);
    EXPECT_GT(agree, pairs * 97 / 100) << agree << " of " << pairs;
}

// The harbour chart's collar (inside its raster, outside its cutline) lies
// over the approach and coastal charts: the quilt shows them there.
TEST_F(PortfolioCatalog, CollarNeverShowsWhereAnotherChartCovers) {
    const Drawn& harbour = ByFile("carreg-harbour.kap");
    std::string path = SamplesDir() + "/carreg-harbour.kap";
    bsbchart* chart = nullptr;
    ASSERT_EQ(bsbchart_open(path.c_str(), nullptr, &chart, nullptr), BSBCHART_OK);
    int collar = 0;
    for (uint32_t z : {14u, 15u}) {
        double west, north, east, south;
        ASSERT_EQ(bsbchart_wgs84_extent(chart, &west, &north, &east, &south, nullptr), BSBCHART_OK);
        uint32_t x0, y0, x1, y1;
        TileAt(west, north, z, &x0, &y0);
        TileAt(east, south, z, &x1, &y1);
        for (uint32_t x = x0; x <= x1; ++x)
            for (uint32_t y = y0; y <= y1; ++y) {
                Pixels quilt = QuiltTile(catalog.get(), z, x, y);
                Pixels painted = PaintedTile(z, x, y);
                for (uint32_t j = 0; j < 256; j += 3)
                    for (uint32_t i = 0; i < 256; i += 3) {
                        double lon, lat, column, row;
                        PixelPosition(z, x, y, i, j, &lon, &lat);
                        if (InsideCutline(harbour, lon, lat) || DistanceToCutline(harbour, lon, lat) < 1e-4) continue;
                        ASSERT_EQ(bsbchart_wgs84_to_pixel(chart, lon, lat, &column, &row, nullptr), BSBCHART_OK);
                        if (column < 0 || row < 0 || column >= harbour.width || row >= harbour.height) continue;
                        ++collar;
                        ASSERT_EQ(std::memcmp(quilt.at(i, j), painted.at(i, j), 4), 0) << z << " " << i << " " << j;
                        bool others = false;
                        for (const Drawn& d : drawn) others = others || (&d != &harbour && InsideCutline(d, lon, lat));
                        if (others) EXPECT_EQ(quilt.at(i, j)[3], 255);
                    }
            }
    }
    bsbchart_close(chart);
    EXPECT_GT(collar, 1000) << "the tiles must reach into the harbour chart's collar";
}

// A chart far more detailed than the tile needs is left out where a less
// detailed one covers: at zoom 9 the harbour plan (about 2.5 m a pixel
// against some 200 m) gives way to the overview.
TEST_F(PortfolioCatalog, TooDetailedChartGivesWayToALessDetailedOne) {
    uint32_t x, y;
    TileAt(-7.495, 49.654, 9, &x, &y);
    Pixels quilt = QuiltTile(catalog.get(), 9, x, y);
    Pixels overview = OwnTile(SamplesDir() + "/carreg-overview.kap", 9, x, y);
    size_t covered = 0;
    for (size_t k = 0; k < 256 * 256; ++k) {
        if (overview.bytes[4 * k + 3] != 255) continue;
        ++covered;
        ASSERT_EQ(std::memcmp(&quilt.bytes[4 * k], &overview.bytes[4 * k], 4), 0) << k;
    }
    EXPECT_GT(covered, 1000u);
}

// A chart whose part of the tile lies wholly under more detailed or less
// fine charts is never opened: with its file gone, the tile still quilts,
// as it did with the file there; where it shows, the tile cannot be made.
// The east coastal chart runs across the edges of its zoom 10 tile: only
// its part inside the tile counts. At zoom 13 the west coastal chart's
// box reaches pixels no chart covers, but its border does not.
TEST_F(PortfolioCatalog, ChartHiddenUnderOthersIsNotOpened) {
    const struct {
        const char* file;
        uint32_t z, x, y;  // a tile it is hidden in
        uint32_t shownZ;   // a zoom where it shows at its middle
    } cases[] = {{"carreg-harbour.kap", 9, 245, 174, 14},
                 {"carreg-east.kap", 10, 490, 348, 12},
                 {"carreg-west.kap", 13, 3925, 2790, 12}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        TempDir dir;
        for (const Drawn& d : drawn) std::filesystem::copy_file(SamplesDir() + "/" + d.file, dir.PathOf(d.file));
        Catalog copy = OpenFolder(dir.path());
        ASSERT_TRUE(copy);
        ASSERT_TRUE(std::filesystem::remove(dir.PathOf(c.file)));
        EXPECT_EQ(QuiltTile(copy.get(), c.z, c.x, c.y).bytes, QuiltTile(catalog.get(), c.z, c.x, c.y).bytes);
        double lon = 0, lat = 0;
        for (const auto& v : ByFile(c.file).cutline) lon += v.first, lat += v.second;
        uint32_t x, y;
        TileAt(lon / ByFile(c.file).cutline.size(), lat / ByFile(c.file).cutline.size(), c.shownZ, &x, &y);
        void* bitmap = nullptr;
        EXPECT_NE(bsbchart_catalog_tile(copy.get(), c.shownZ, x, y, 256, 0, 0, nullptr, &bitmap, nullptr),
                  BSBCHART_OK);
        EXPECT_EQ(bitmap, nullptr);
    }
}

// A chart without the palette asked for gives its RGB/ colours (no sample
// chart carries PRC/); one with it gives that palette's.
TEST_F(PortfolioCatalog, PaletteFallsBackToRgb) {
    uint32_t x, y;
    TileAt(-7.495, 49.654, 13, &x, &y);
    Pixels rgb = QuiltTile(catalog.get(), 13, x, y, BSBCHART_PALETTE_RGB);
    Pixels print = QuiltTile(catalog.get(), 13, x, y, BSBCHART_PALETTE_PRINT);
    EXPECT_EQ(print.bytes, rgb.bytes);
    Pixels night = QuiltTile(catalog.get(), 13, x, y, BSBCHART_PALETTE_NIGHT);
    EXPECT_NE(night.bytes, rgb.bytes);
    EXPECT_EQ(night.bytes, PaintedTile(13, x, y, BSBCHART_PALETTE_NIGHT).bytes);
}

// Views: a rotated plotter screen is the quilt of the charts' own views.
TEST_F(PortfolioCatalog, ViewEqualsOwnViewsPaintedLeastDetailedFirst) {
    bsbchart_view_spec view = {-7.497, 49.645, 6.0, 30.0, 300, 200};
    void* bitmap = nullptr;
    ASSERT_EQ(bsbchart_catalog_view(catalog.get(), &view, 0, 0, nullptr, &bitmap, nullptr), BSBCHART_OK);
    const uint8_t* quilt = static_cast<const uint8_t*>(bitmap) + 40;
    std::vector<uint8_t> painted(4 * 300 * 200, 0);
    std::vector<const Drawn*> order;
    for (const Drawn& d : drawn) order.push_back(&d);
    std::sort(order.begin(), order.end(), LessDetailed);
    for (const Drawn* d : order) {
        bsbchart* chart = nullptr;
        ASSERT_EQ(bsbchart_open((SamplesDir() + "/" + d->file).c_str(), nullptr, &chart, nullptr), BSBCHART_OK);
        void* own = nullptr;
        ASSERT_EQ(bsbchart_view(chart, &view, 0, 0, nullptr, &own, nullptr), BSBCHART_OK);
        const uint8_t* p = static_cast<const uint8_t*>(own) + 40;
        for (size_t k = 0; k < 300 * 200; ++k)
            if (p[4 * k + 3] == 255) std::memcpy(&painted[4 * k], p + 4 * k, 4);
        bsbchart_free(own);
        bsbchart_close(chart);
    }
    EXPECT_EQ(std::memcmp(quilt, painted.data(), painted.size()), 0);
    size_t opaque = 0;
    for (size_t k = 0; k < 300 * 200; ++k) opaque += quilt[4 * k + 3] == 255;
    EXPECT_EQ(opaque, 300u * 200u);
    bsbchart_free(bitmap);
}

// Eight threads rendering random tiles from one catalogue, whose open limit
// makes them close and reopen handles under one another, agree byte for
// byte with one thread.
TEST_F(PortfolioCatalog, ThreadsAgreeWithOneThread) {
    struct Tile { uint32_t z, x, y; };
    std::vector<Tile> tiles;
    std::mt19937 random(11);
    for (int k = 0; k < 24; ++k) {
        uint32_t z = 12 + random() % 3, x, y;
        TileAt(std::uniform_real_distribution<double>(-7.6, -7.4)(random),
               std::uniform_real_distribution<double>(49.55, 49.7)(random), z, &x, &y);
        tiles.push_back({z, x, y});
    }
    std::vector<std::vector<uint8_t>> alone;
    for (const Tile& t : tiles) alone.push_back(QuiltTile(catalog.get(), t.z, t.x, t.y).bytes);
    ASSERT_EQ(bsbchart_catalog_set_open_limit(catalog.get(), 3), BSBCHART_OK);
    std::vector<std::vector<std::vector<uint8_t>>> results(8, std::vector<std::vector<uint8_t>>(tiles.size()));
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (size_t n = 0; n < tiles.size(); ++n) {
                size_t k = (n * 7 + t * 5) % tiles.size();
                void* bitmap = nullptr;
                if (bsbchart_catalog_tile(catalog.get(), tiles[k].z, tiles[k].x, tiles[k].y, 256, 0, 0, nullptr,
                                          &bitmap, nullptr) != BSBCHART_OK)
                    continue;
                results[t][k] = Take(bitmap, 256).bytes;
            }
        });
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < 8; ++t)
        for (size_t k = 0; k < tiles.size(); ++k) ASSERT_EQ(results[t][k], alone[k]) << t << " " << k;
}

// A handle held by a caller stays open past the limit and is closed on
// release; the limit takes 1 at least.
TEST_F(PortfolioCatalog, AcquiredChartsStayOpenUntilReleased) {
    ASSERT_EQ(bsbchart_catalog_set_open_limit(catalog.get(), 1), BSBCHART_OK);
    EXPECT_EQ(bsbchart_catalog_set_open_limit(catalog.get(), 0), BSBCHART_E_ARGUMENT);
    const bsbchart* held[5] = {};
    for (uint32_t i = 0; i < 5; ++i) {
        ASSERT_EQ(bsbchart_catalog_acquire_chart(catalog.get(), i, &held[i], nullptr), BSBCHART_OK);
        // Rendering the others (which must open and close handles) leaves it usable.
        Pixels ignored = QuiltTile(catalog.get(), 12, 1961, 1413);
    }
    for (uint32_t i = 0; i < 5; ++i) {
        bsbchart_catalog_chart s;
        bsbchart_catalog_chart_info(catalog.get(), i, &s);
        bsbchart_info info;
        ASSERT_EQ(bsbchart_get_info(held[i], &info), BSBCHART_OK);
        EXPECT_EQ((uint32_t)info.width, s.width);
        EXPECT_STREQ(bsbchart_get_field(held[i], BSBCHART_FIELD_NAME), s.name);
        bsbchart_catalog_release_chart(catalog.get(), held[i]);
    }
    const bsbchart* chart = nullptr;
    bsbchart_error error;
    EXPECT_EQ(bsbchart_catalog_acquire_chart(catalog.get(), 5, &chart, &error), BSBCHART_E_ARGUMENT);
    EXPECT_EQ(chart, nullptr);
    char text[128];
    bsbchart_error_text(&error, nullptr, text, sizeof text);
    EXPECT_STREQ(text, "chart 5 is past the catalogue's 5 charts");
    EXPECT_EQ(bsbchart_catalog_acquire_chart(nullptr, 0, &chart, &error), BSBCHART_E_ARGUMENT);
    bsbchart_error_text(&error, nullptr, text, sizeof text);
    EXPECT_STREQ(text, "catalog is NULL");
}

// A folder of good charts (one in a subfolder, one named .KAP), a truncated
// chart, a text file named as a chart, an empty one, a chart without a
// georeference and a file of another kind: the good ones quilt, the bad are
// listed with their statuses, and nothing is left in the allocator.
TEST(CatalogFolder, BrokenFilesAreListedAndTheGoodOnesQuilt) {
    ASSERT_FALSE(SamplesDir().empty());
    TempDir dir;
    auto read = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    };
    std::vector<uint8_t> harbour = read(SamplesDir() + "/carreg-harbour.kap");
    std::vector<uint8_t> overview = read(SamplesDir() + "/carreg-overview.kap");
    ASSERT_GT(harbour.size(), 1000u);
    dir.Write("a-overview.KAP", overview);
    std::filesystem::create_directories(dir.PathOf("sub/deeper"));
    dir.Write("sub/deeper/harbour.kap", harbour);
    dir.Write("truncated.kap", std::vector<uint8_t>(harbour.begin(), harbour.begin() + harbour.size() / 3));
    dir.Write("header-only.kap", std::vector<uint8_t>(harbour.begin(), harbour.begin() + 2000));
    std::string text = "This is not a chart.\n";
    dir.Write("notes.kap", std::vector<uint8_t>(text.begin(), text.end()));
    dir.Write("empty.kap", {});
    // A sound chart that says nowhere where it lies: it cannot be quilted.
    chartwriter::Picture plain;
    plain.width = plain.height = 8;
    plain.pixels.assign(64, 1);
    dir.Write("nowhere.kap", chartwriter::BuildChart("VER/3.0\r\nBSB/NA=NOWHERE,RA=8,8\r\nRGB/1,255,255,255\r\n", plain, 4));
    dir.Write("readme.txt", std::vector<uint8_t>(text.begin(), text.end()));
    CountingAllocator counting;
    bsbchart_allocator allocator = counting.get();
    {
        Catalog catalog = OpenFolder(dir.path(), &allocator);
        ASSERT_TRUE(catalog);
        ASSERT_EQ(bsbchart_catalog_count(catalog.get()), 2u);
        bsbchart_catalog_chart s;
        bsbchart_catalog_chart_info(catalog.get(), 0, &s);
        EXPECT_EQ(std::string(s.path), dir.PathOf("a-overview.KAP"));
        bsbchart_catalog_chart_info(catalog.get(), 1, &s);
        EXPECT_EQ(std::string(s.path), dir.PathOf("sub/deeper/harbour.kap"));
        std::map<std::string, int32_t> failures;
        for (uint32_t i = 0; i < bsbchart_catalog_failure_count(catalog.get()); ++i) {
            const char* path = nullptr;
            bsbchart_error why;
            ASSERT_EQ(bsbchart_catalog_failure(catalog.get(), i, &path, &why), BSBCHART_OK);
            failures[path] = why.status;
            EXPECT_NE(why.status, BSBCHART_OK) << path;
        }
        EXPECT_EQ(failures.size(), 5u);
        for (const char* bad : {"truncated.kap", "header-only.kap", "notes.kap", "empty.kap", "nowhere.kap"})
            EXPECT_EQ(failures.count(dir.PathOf(bad)), 1u) << bad;
        EXPECT_EQ(failures[dir.PathOf("empty.kap")], BSBCHART_E_HEADER);
        EXPECT_EQ(failures[dir.PathOf("nowhere.kap")], BSBCHART_E_RECORD);
        uint32_t x, y;
        TileAt(-7.495, 49.654, 13, &x, &y);
        void* bitmap = nullptr;
        ASSERT_EQ(bsbchart_catalog_tile(catalog.get(), 13, x, y, 256, 0, 0, &allocator, &bitmap, nullptr),
                  BSBCHART_OK);
        const uint8_t* quilt = static_cast<const uint8_t*>(bitmap) + 40;
        Pixels own = OwnTile(dir.PathOf("sub/deeper/harbour.kap"), 13, x, y);
        size_t shown = 0;
        for (size_t k = 0; k < 256 * 256; ++k)
            if (own.bytes[4 * k + 3] == 255) shown += std::memcmp(quilt + 4 * k, &own.bytes[4 * k], 4) == 0;
        size_t opaque = 0;
        for (size_t k = 0; k < 256 * 256; ++k) opaque += quilt[4 * k + 3] == 255;
        EXPECT_GT(shown, 1000u) << opaque;
        allocator.release(allocator.context, bitmap);
    }
    EXPECT_EQ(counting.live(), 0u);
    EXPECT_EQ(counting.foreignReleases(), 0u);
}

TEST(CatalogFolder, EmptyMissingAndListedFolders) {
    TempDir dir;
    Catalog empty = OpenFolder(dir.path());
    ASSERT_TRUE(empty);
    EXPECT_EQ(bsbchart_catalog_count(empty.get()), 0u);
    EXPECT_EQ(bsbchart_catalog_failure_count(empty.get()), 0u);
    Pixels tile = QuiltTile(empty.get(), 0, 0, 0);
    EXPECT_EQ(std::count(tile.bytes.begin(), tile.bytes.end(), 0), (long)tile.bytes.size());
    bsbchart_catalog* c = reinterpret_cast<bsbchart_catalog*>(1);
    bsbchart_error error;
    EXPECT_EQ(bsbchart_catalog_open(dir.PathOf("missing").c_str(), nullptr, &c, &error), BSBCHART_E_NOT_FOUND);
    EXPECT_EQ(c, nullptr);
    EXPECT_NE(error.system_error, 0);
    dir.Write("file.kap", {1, 2, 3});
    EXPECT_EQ(bsbchart_catalog_open(dir.PathOf("file.kap").c_str(), nullptr, &c, &error), BSBCHART_E_NOT_REGULAR);
    // A list of paths: the listed ones only, sorted, a missing one a failure.
    std::vector<std::string> paths = {SamplesDir() + "/carreg-west.kap", dir.PathOf("missing.kap"),
                                      SamplesDir() + "/carreg-east.kap"};
    const char* list[3] = {paths[0].c_str(), paths[1].c_str(), paths[2].c_str()};
    ASSERT_EQ(bsbchart_catalog_open_paths(list, 3, nullptr, &c, nullptr), BSBCHART_OK);
    Catalog listed(c);
    ASSERT_EQ(bsbchart_catalog_count(c), 2u);
    bsbchart_catalog_chart s;
    bsbchart_catalog_chart_info(c, 0, &s);
    EXPECT_EQ(std::string(s.path), paths[2]);
    ASSERT_EQ(bsbchart_catalog_failure_count(c), 1u);
    const char* path = nullptr;
    ASSERT_EQ(bsbchart_catalog_failure(c, 0, &path, &error), BSBCHART_OK);
    EXPECT_EQ(std::string(path), paths[1]);
    EXPECT_EQ(error.status, BSBCHART_E_NOT_FOUND);
}

// A small chart on linear polynomials from `west` eastwards `span` degrees
// (longitudes as written, beyond 180 across the antimeridian).
std::vector<uint8_t> LinearChart(double west, double north, double span, int scale) {
    const int w = 64, h = 48;
    char text[1024];
    double perColumn = span / w, perRow = span / h;
    std::snprintf(text, sizeof text,
                  "VER/3.0\r\nBSB/NA=LINEAR,NU=L1,RA=%d,%d,DU=254\r\nKNP/SC=%d,GD=WGS84,PR=MERCATOR\r\n"
                  "RGB/1,10,20,30\r\nRGB/2,200,100,50\r\nCPH/0.0\r\n"
                  "PWX/1,%.12f,%.12f,0\r\nPWY/1,%.12f,0,%.12f\r\nWPX/1,%.12f,%.12f,0\r\nWPY/1,%.12f,0,%.12f\r\n",
                  w, h, scale, west, perColumn, north, -perRow, -west / perColumn, 1.0 / perColumn, north / perRow,
                  -1.0 / perRow);
    chartwriter::Picture picture;
    picture.width = w;
    picture.height = h;
    picture.pixels.assign((size_t)w * h, 1);
    for (int x = 0; x < w; ++x) picture.set(x, h / 2, 2);
    return chartwriter::BuildChart(text, picture, 4);
}

// A chart across the antimeridian is one coverage: found on both sides,
// its outline one ring, its bounding box west of 180 to east of -180, its
// tiles drawn on both sides.
TEST(CatalogFolder, ChartAcrossTheAntimeridian) {
    TempDir dir;
    dir.Write("across.kap", LinearChart(179.5, -16.0, 1.0, 50000));
    Catalog catalog = OpenFolder(dir.path());
    ASSERT_EQ(bsbchart_catalog_count(catalog.get()), 1u);
    bsbchart_catalog_chart s;
    ASSERT_EQ(bsbchart_catalog_chart_info(catalog.get(), 0, &s), BSBCHART_OK);
    EXPECT_NEAR(s.west, 179.5, 1e-9);
    EXPECT_NEAR(s.east, -179.5, 1e-9);
    EXPECT_NEAR(s.north, -16.0, 1e-9);
    EXPECT_NEAR(s.south, -17.0, 1e-9);
    double previous = 0;
    for (uint32_t v = 0; v < s.vertex_count; ++v) {
        double lon, lat;
        ASSERT_EQ(bsbchart_catalog_vertex(catalog.get(), 0, v, &lon, &lat), BSBCHART_OK);
        if (v > 0) EXPECT_LT(std::fabs(lon - previous), 180.0) << v;
        previous = lon;
    }
    for (double lon : {179.8, -179.8, 539.8}) {
        uint32_t found = 0, chart = 99;
        ASSERT_EQ(bsbchart_catalog_charts_at(catalog.get(), lon, -16.5, &chart, 1, &found), BSBCHART_OK);
        EXPECT_EQ(found, 1u) << lon;
    }
    uint32_t found = 0;
    ASSERT_EQ(bsbchart_catalog_charts_at(catalog.get(), 178.0, -16.5, nullptr, 0, &found), BSBCHART_OK);
    EXPECT_EQ(found, 0u);
    for (double lon : {179.8, -179.8}) {
        uint32_t x, y;
        TileAt(lon, -16.5, 8, &x, &y);
        ASSERT_EQ(bsbchart_catalog_charts_in_tile(catalog.get(), 8, x, y, nullptr, 0, &found), BSBCHART_OK);
        EXPECT_EQ(found, 1u) << lon;
        Pixels quilt = QuiltTile(catalog.get(), 8, x, y);
        Pixels own = OwnTile(dir.PathOf("across.kap"), 8, x, y);
        EXPECT_EQ(quilt.bytes, own.bytes);
        EXPECT_GT(std::count(quilt.bytes.begin(), quilt.bytes.end(), 255), 1000) << lon;
    }
}

#ifndef _WIN32
// A link back up the tree is not followed: the walk ends, each chart once.
// (Symbolic links are a POSIX matter; Windows' reparse points are left out
// alike by the port.)
TEST(CatalogFolder, LinksToFoldersAreNotFollowed) {
    TempDir dir;
    std::filesystem::create_directories(dir.PathOf("a/b"));
    dir.Write("a/b/one.kap", LinearChart(10.0, 50.0, 0.5, 20000));
    std::error_code error;
    std::filesystem::create_directory_symlink(dir.path(), dir.PathOf("a/b/loop"), error);
    std::filesystem::create_symlink(dir.PathOf("a/b/one.kap"), dir.PathOf("a/linked.kap"), error);
    if (error) GTEST_FAIL() << "cannot make links here: " << error.message();
    Catalog catalog = OpenFolder(dir.path());
    ASSERT_EQ(bsbchart_catalog_count(catalog.get()), 2u);
    bsbchart_catalog_chart s;
    bsbchart_catalog_chart_info(catalog.get(), 0, &s);
    EXPECT_EQ(std::string(s.path), dir.PathOf("a/b/one.kap"));
    bsbchart_catalog_chart_info(catalog.get(), 1, &s);
    EXPECT_EQ(std::string(s.path), dir.PathOf("a/linked.kap"));
}
#endif

TEST(CatalogFolder, RefusesBadArguments) {
    bsbchart_catalog* c = nullptr;
    void* bitmap = nullptr;
    EXPECT_EQ(bsbchart_catalog_open(nullptr, nullptr, &c, nullptr), BSBCHART_E_ARGUMENT);
    EXPECT_EQ(bsbchart_catalog_open("/tmp", nullptr, nullptr, nullptr), BSBCHART_E_ARGUMENT);
    bsbchart_allocator half = {nullptr, nullptr, nullptr};
    EXPECT_EQ(bsbchart_catalog_open("/tmp", &half, &c, nullptr), BSBCHART_E_ARGUMENT);
    EXPECT_EQ(bsbchart_catalog_open_paths(nullptr, 1, nullptr, &c, nullptr), BSBCHART_E_ARGUMENT);
    TempDir dir;
    Catalog empty = OpenFolder(dir.path());
    const bsbchart_catalog* e = empty.get();
    EXPECT_EQ(bsbchart_catalog_tile(e, 25, 0, 0, 256, 0, 0, nullptr, &bitmap, nullptr), BSBCHART_E_ARGUMENT);
    EXPECT_EQ(bsbchart_catalog_tile(e, 2, 4, 0, 256, 0, 0, nullptr, &bitmap, nullptr), BSBCHART_E_ARGUMENT);
    EXPECT_EQ(bsbchart_catalog_tile(e, 2, 0, 0, 300, 0, 0, nullptr, &bitmap, nullptr), BSBCHART_E_ARGUMENT);
    EXPECT_EQ(bsbchart_catalog_tile(e, 2, 0, 0, 256, 9, 0, nullptr, &bitmap, nullptr), BSBCHART_E_ARGUMENT);
    EXPECT_EQ(bsbchart_catalog_tile(e, 2, 0, 0, 256, 0, 8, nullptr, &bitmap, nullptr), BSBCHART_E_ARGUMENT);
    EXPECT_EQ(bsbchart_catalog_tile(nullptr, 2, 0, 0, 256, 0, 0, nullptr, &bitmap, nullptr), BSBCHART_E_ARGUMENT);
    EXPECT_EQ(bsbchart_catalog_tile(e, 2, 0, 0, 256, 0, 0, nullptr, nullptr, nullptr), BSBCHART_E_ARGUMENT);
    bsbchart_view_spec view = {0.0, 86.0, 10.0, 0.0, 100, 100};
    EXPECT_EQ(bsbchart_catalog_view(e, &view, 0, 0, nullptr, &bitmap, nullptr), BSBCHART_E_ARGUMENT);
    EXPECT_EQ(bitmap, nullptr);
    uint32_t found = 0, charts[1];
    EXPECT_EQ(bsbchart_catalog_charts_at(e, NAN, 0.0, charts, 1, &found), BSBCHART_E_ARGUMENT);
    EXPECT_EQ(bsbchart_catalog_charts_at(e, 0.0, 0.0, nullptr, 1, &found), BSBCHART_E_ARGUMENT);
    EXPECT_EQ(bsbchart_catalog_charts_in_tile(e, 3, 8, 0, charts, 1, &found), BSBCHART_E_ARGUMENT);
    bsbchart_catalog_chart s;
    EXPECT_EQ(bsbchart_catalog_chart_info(e, 0, &s), BSBCHART_E_ARGUMENT);
    EXPECT_EQ(bsbchart_catalog_failure(e, 0, nullptr, nullptr), BSBCHART_E_ARGUMENT);
    EXPECT_EQ(bsbchart_catalog_count(nullptr), 0u);
}

// A chart whose handle needs more than the allocator gives (its row index
// alone is 800 KB) is listed with BSBCHART_E_NO_MEMORY; the others open.
TEST(CatalogMemory, AChartTooLargeForTheAllocatorIsOneFailure) {
    TempDir dir;
    dir.Write("a-small.kap", LinearChart(10.0, 50.0, 0.5, 20000));
    chartwriter::Picture tall;
    tall.width = 1;
    tall.height = 200000;
    tall.pixels.assign(200000, 1);
    dir.Write("b-tall.kap", chartwriter::BuildChart("VER/3.0\r\nBSB/NA=TALL,RA=1,200000\r\nRGB/1,1,2,3\r\n", tall, 4));
    CountingAllocator counting;
    counting.limit = 400000;
    bsbchart_allocator allocator = counting.get();
    {
        Catalog catalog = OpenFolder(dir.path(), &allocator);
        ASSERT_TRUE(catalog);
        EXPECT_EQ(bsbchart_catalog_count(catalog.get()), 1u);
        ASSERT_EQ(bsbchart_catalog_failure_count(catalog.get()), 1u);
        const char* path = nullptr;
        bsbchart_error why;
        ASSERT_EQ(bsbchart_catalog_failure(catalog.get(), 0, &path, &why), BSBCHART_OK);
        EXPECT_EQ(std::string(path), dir.PathOf("b-tall.kap"));
        EXPECT_EQ(why.status, BSBCHART_E_NO_MEMORY);
    }
    EXPECT_EQ(counting.live(), 0u);
}

// Every allocation refused in turn: opening and quilting fail cleanly with
// BSBCHART_E_NO_MEMORY and leave the allocator empty.
TEST(CatalogMemory, EveryFailureLeavesTheAllocatorEmpty) {
    ASSERT_FALSE(SamplesDir().empty());
    size_t opened = 0;
    for (size_t failAt = 1;; ++failAt) {
        CountingAllocator counting;
        counting.failAt = failAt;
        bsbchart_allocator allocator = counting.get();
        bsbchart_catalog* c = nullptr;
        bsbchart_status status = bsbchart_catalog_open(SamplesDir().c_str(), &allocator, &c, nullptr);
        if (status == BSBCHART_OK) {
            EXPECT_EQ(bsbchart_catalog_count(c) + bsbchart_catalog_failure_count(c), 5u);
            if (counting.refused() == 0) opened = failAt;
            bsbchart_catalog_close(c);
        } else {
            EXPECT_EQ(status, BSBCHART_E_NO_MEMORY) << failAt;
            EXPECT_EQ(c, nullptr);
        }
        EXPECT_EQ(counting.live(), 0u) << failAt;
        if (counting.refused() == 0) break;
    }
    EXPECT_GT(opened, 5u);
    Catalog catalog = OpenFolder(SamplesDir());
    uint32_t x, y;
    TileAt(-7.495, 49.654, 13, &x, &y);
    for (size_t failAt = 1;; ++failAt) {
        CountingAllocator counting;
        counting.failAt = failAt;
        bsbchart_allocator allocator = counting.get();
        void* bitmap = nullptr;
        bsbchart_status status = bsbchart_catalog_tile(catalog.get(), 13, x, y, 256, 0, 0, &allocator, &bitmap, nullptr);
        if (status == BSBCHART_OK) allocator.release(allocator.context, bitmap);
        else EXPECT_EQ(status, BSBCHART_E_NO_MEMORY);
        EXPECT_EQ(counting.live(), 0u) << failAt;
        if (counting.refused() == 0) break;
    }
}

}  // namespace
