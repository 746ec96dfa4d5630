// Map views through the C interface: tiles and plotter views held pixel by
// pixel against a slow renderer written here (the chart's picture as the test
// wrote it, each output pixel mapped exactly through Mercator formulas of the
// test's own), feature positions against the projection a chart was made
// with, the datum shift, the border polygon, the antimeridian, each palette,
// and every failure leaving the allocator empty.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "c_interface_support.h"
#include "chart_writer.h"
#include "mercator_chart.h"

namespace {

using cinterface::CountingAllocator;
using cinterface::Decimal;
using cinterface::Handle;
using testsupport::TempDir;
using mercatorchart::Mercator;

const double kPi = 3.14159265358979323846;
const double kRadius = 6378137.0;

// ---- The chart: a linear longitude/latitude grid, or REF/ points only ------

// Colour index of chart pixel (x, y): stripes and blocks of 12 colours, so
// that a shift of one pixel either way shows (runs of two pixels or more
// keep each row within the bytes of its width).
uint8_t Pattern(int x, int y) {
    int u = (x + y % 2) / 2;
    return (uint8_t)(1 + (u * 7 + (y / 3) * 5 + (x / 6) * (y % 4)) % 12);
}

// Stored palette values: RGB/ entry n is (20n, 255 - 20n, 7n + 3); DAY/
// and NGT/ differ from it.
std::vector<std::string> PaletteRecords() {
    std::vector<std::string> lines;
    for (int n = 1; n <= 12; ++n) {
        lines.push_back("RGB/" + std::to_string(n) + "," + std::to_string(20 * n) + "," +
                        std::to_string(255 - 20 * n) + "," + std::to_string(7 * n + 3));
        lines.push_back("DAY/" + std::to_string(n) + "," + std::to_string(10 * n) + ",200," +
                        std::to_string(21 * n));
        lines.push_back("NGT/" + std::to_string(n) + "," + std::to_string(n) + "," +
                        std::to_string(2 * n) + "," + std::to_string(100 + n));
    }
    return lines;
}

struct RGB {
    int r, g, b;
};

RGB StoredColour(const char* key, int n) {
    if (std::strcmp(key, "DAY/") == 0) return {10 * n, 200, 21 * n};
    if (std::strcmp(key, "NGT/") == 0) return {n, 2 * n, 100 + n};
    return {20 * n, 255 - 20 * n, 7 * n + 3};
}

// A chart drawn on a grid: column (lon - west)·perDegree, row
// (north - lat)·perDegree, on the chart's datum, WPX/ and PWX/ linear.
struct Grid {
    double west, north, perDegree;
    int width, height;

    void ToPixel(double lon, double lat, double* column, double* row) const {
        *column = (lon - west) * perDegree;
        *row = (north - lat) * perDegree;
    }
    std::vector<std::string> Records() const {
        double p = perDegree;
        return {"WPX/1," + Decimal(-west * p) + "," + Decimal(p) + ",0",
                "WPY/1," + Decimal(north * p) + ",0," + Decimal(-p),
                "PWX/1," + Decimal(west) + "," + Decimal(1 / p) + ",0",
                "PWY/1," + Decimal(north) + ",0," + Decimal(-1 / p)};
    }
};

std::string Header(int width, int height, const std::vector<std::string>& records, double skew = 0) {
    std::vector<std::string> lines = {
        "VER/3.0",
        "BSB/NA=MAP TEST,NU=1,RA=" + std::to_string(width) + "," + std::to_string(height) + ",DU=254",
        "KNP/SC=80000,GD=WGS84,PR=MERCATOR,PP=0.0,PI=UNKNOWN,SP=UNKNOWN,SK=" + Decimal(skew),
        "    TA=90.0,UN=METRES,SD=MLLW,DX=1.0,DY=1.0",
        "CPH/0.0"};
    for (const std::string& line : PaletteRecords()) lines.push_back(line);
    lines.insert(lines.end(), records.begin(), records.end());
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    return text;
}

// ---- The slow exact renderer -------------------------------------------------

// Where output pixel position (px, py) of a tile lies in WGS84.
struct TileAddress {
    uint32_t z, x, y, size;
    void ToWgs84(double px, double py, double* lon, double* lat) const {
        double world = size * std::ldexp(1.0, (int)z);
        *lon = (x * size + px) / world * 360.0 - 180.0;
        double v = (y * size + py) / world;
        *lat = std::atan(std::sinh(kPi * (1 - 2 * v))) * 180 / kPi;
    }
};

// A plotter view's output position to WGS84, by metres east and north of
// the centre on the Mercator plane.
struct PlotterView {
    bsbchart_view_spec v;
    void ToWgs84(double px, double py, double* lon, double* lat) const {
        double dx = px - v.width / 2.0, dy = py - v.height / 2.0;
        double t = v.rotation * kPi / 180;
        double east = dx * std::cos(t) - dy * std::sin(t), north = -dx * std::sin(t) - dy * std::cos(t);
        double scale = v.metres_per_pixel / std::cos(v.latitude * kPi / 180);
        double mx = v.longitude * kPi / 180 * kRadius + east * scale;
        double my = std::log(std::tan(kPi / 4 + v.latitude * kPi / 360)) * kRadius + north * scale;
        *lon = mx / kRadius * 180 / kPi;
        *lat = (2 * std::atan(std::exp(my / kRadius)) - kPi / 2) * 180 / kPi;
    }
};

using ToWgs84 = std::function<void(double px, double py, double* lon, double* lat)>;
using ToPixel = std::function<void(double lon, double lat, double* column, double* row)>;

struct Expected {
    std::vector<uint8_t> bgra;
    std::vector<bool> unsure;  // a decision within the interpolation's bound of its threshold
    std::vector<int> span;     // an average's footprint, chart pixels across its shorter side; else 0
};

bool InsidePolygon(const std::vector<std::pair<double, double>>& lonLat, double lon, double lat) {
    if (lonLat.size() < 3) return true;
    bool inside = false;
    for (size_t k = 0, j = lonLat.size() - 1; k < lonLat.size(); j = k++) {
        double xk = lonLat[k].first, yk = lonLat[k].second, xj = lonLat[j].first, yj = lonLat[j].second;
        if ((yk > lat) != (yj > lat) && lon < xj + (lat - yj) / (yk - yj) * (xk - xj)) inside = !inside;
    }
    return inside;
}

struct Scene {
    const chartwriter::Picture* picture;
    const char* palette;
    bool doubled;
    double shiftLat = 0, shiftLon = 0;  // seconds
    std::vector<std::pair<double, double>> polygon;  // chart datum lon, lat
};

// Where a footprint's box is kOverviewSpan chart pixels across or more, the
// renderer may average blocks of a reduced overview instead of the chart's
// pixels, and its interpolated positions may move the box's edges by a
// sixty-fourth of the box: each colour within kOverviewTolerance of the
// exact average (a column of 16 chart pixels in a box of 16 changes it by
// up to 255 / 16), and all of them within kOverviewMean on average.
const int kOverviewSpan = 8;
const int kOverviewTolerance = 16;
const double kOverviewMean = 1.5;

// Each output pixel: the chart pixel under its centre, or (footprint over
// 1.5 chart pixels either way) the rounded mean of the chart pixels whose
// centres lie in the footprint's box.
Expected Render(const Scene& s, uint32_t width, uint32_t height, const ToWgs84& toWgs84,
                const ToPixel& toPixel) {
    Expected e;
    e.bgra.assign(4 * (size_t)width * height, 0);
    e.unsure.assign((size_t)width * height, false);
    e.span.assign((size_t)width * height, 0);
    const int W = s.picture->width, H = s.picture->height;
    auto chart = [&](double px, double py, double* c, double* r, double* lon, double* lat) {
        toWgs84(px, py, lon, lat);
        *lon -= s.shiftLon / 3600, *lat -= s.shiftLat / 3600;
        toPixel(*lon, *lat, c, r);
    };
    auto colour = [&](int x, int y) {
        RGB c = StoredColour(s.palette, s.picture->at(x, y));
        if (s.doubled) c = {c.r * 2 % 256, c.g * 2 % 256, c.b * 2 % 256};
        return c;
    };
    for (uint32_t j = 0; j < height; ++j)
        for (uint32_t i = 0; i < width; ++i) {
            size_t p = (size_t)j * width + i;
            double c, r, lon, lat;
            chart(i + 0.5, j + 0.5, &c, &r, &lon, &lat);
            double corner[4][2];
            for (int k = 0; k < 4; ++k) {
                double a, b;
                chart(i + (k & 1), j + (k >> 1), &corner[k][0], &corner[k][1], &a, &b);
            }
            // The renderer may take positions interpolated within an eighth
            // of a chart pixel, or a sixty-fourth of the output pixel where
            // that is larger: a decision within that of its threshold may go
            // either way.
            double scale = std::min(std::hypot(corner[1][0] - corner[0][0], corner[1][1] - corner[0][1]),
                                    std::hypot(corner[2][0] - corner[0][0], corner[2][1] - corner[0][1]));
            const double bound = std::max(1.0 / 8, scale / 64) + 1e-6;
            auto nearInteger = [&](double a) { return std::fabs(a - std::round(a)) <= bound; };
            bool unsure = std::fabs(c) <= bound || std::fabs(c - W) <= bound || std::fabs(r) <= bound ||
                          std::fabs(r - H) <= bound;
            if (!(c >= 0 && c < W && r >= 0 && r < H) || !InsidePolygon(s.polygon, lon, lat)) {
                e.unsure[p] = unsure;
                continue;
            }
            double lowC = c, highC = c, lowR = r, highR = r;
            for (int k = 0; k < 4; ++k) {
                lowC = std::min(lowC, corner[k][0]), highC = std::max(highC, corner[k][0]);
                lowR = std::min(lowR, corner[k][1]), highR = std::max(highR, corner[k][1]);
            }
            uint64_t sum[3] = {0, 0, 0}, n = 0;
            bool nearest = highC - lowC <= 1.5 && highR - lowR <= 1.5;
            if (nearest) unsure = unsure || nearInteger(c) || nearInteger(r);
            unsure = unsure || std::fabs(highC - lowC - 1.5) <= 2 * bound || std::fabs(highR - lowR - 1.5) <= 2 * bound;
            if (!nearest) {
                int c0 = std::clamp((int)std::ceil(lowC - 0.5), 0, W), c1 = std::clamp((int)std::ceil(highC - 0.5), 0, W);
                int r0 = std::clamp((int)std::ceil(lowR - 0.5), 0, H), r1 = std::clamp((int)std::ceil(highR - 0.5), 0, H);
                // A box edge clamped to the raster whichever way it rounds is
                // sure; so is any where the colours may differ a little.
                auto edge = [&](double x, int limit) { return x >= -bound && x <= limit - 1 + bound && nearInteger(x); };
                e.span[p] = (int)std::min(highC - lowC, highR - lowR);
                unsure = unsure || (e.span[p] < kOverviewSpan && (edge(lowC - 0.5, W) || edge(highC - 0.5, W) ||
                                                                   edge(lowR - 0.5, H) || edge(highR - 0.5, H)));
                for (int y = r0; y < r1; ++y)
                    for (int x = c0; x < c1; ++x) {
                        RGB k = colour(x, y);
                        sum[0] += k.b, sum[1] += k.g, sum[2] += k.r, ++n;
                    }
            }
            if (n == 0) {
                RGB k = colour((int)c, (int)r);
                sum[0] = k.b, sum[1] = k.g, sum[2] = k.r, n = 1;
            }
            for (int k = 0; k < 3; ++k) e.bgra[4 * p + k] = (uint8_t)((sum[k] + n / 2) / n);
            e.bgra[4 * p + 3] = 255;
            e.unsure[p] = unsure;
        }
    return e;
}

// The bitmap's header and pixels; `mismatches` counts the pixels that
// differ where the reference is sure.
struct Rendered {
    bsbchart_status status = BSBCHART_E_ARGUMENT;
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> bgra;
};

Rendered Take(bsbchart_status status, void* bitmap) {
    Rendered r;
    r.status = status;
    if (!bitmap) return r;
    const uint8_t* b = static_cast<const uint8_t*>(bitmap);
    EXPECT_EQ(testsupport::Le32((const char*)b), 40u);
    EXPECT_EQ(testsupport::Le16((const char*)b + 14), 32u);
    r.width = testsupport::Le32((const char*)b + 4);
    r.height = 0u - testsupport::Le32((const char*)b + 8);
    EXPECT_EQ(testsupport::Le32((const char*)b + 20), 4 * r.width * r.height);
    r.bgra.assign(b + 40, b + 40 + 4 * (size_t)r.width * r.height);
    bsbchart_free(bitmap);
    return r;
}

Rendered Tile(const bsbchart* chart, TileAddress t, int32_t palette = BSBCHART_PALETTE_RGB, uint32_t flags = 0) {
    void* bitmap = nullptr;
    bsbchart_status status = bsbchart_tile(chart, t.z, t.x, t.y, t.size, palette, flags, nullptr, &bitmap, nullptr);
    return Take(status, bitmap);
}

Rendered View(const bsbchart* chart, const bsbchart_view_spec& v, int32_t palette = BSBCHART_PALETTE_RGB) {
    void* bitmap = nullptr;
    bsbchart_status status = bsbchart_view(chart, &v, palette, 0, nullptr, &bitmap, nullptr);
    return Take(status, bitmap);
}

struct OverviewErrors {
    size_t pixels = 0;
    uint64_t total = 0;  // channel differences
    int worst = 0;
};

// Whether pixel p is one the overview may give, opaque in both; its errors
// counted.
bool Averaged(const Rendered& got, const Expected& want, size_t p, OverviewErrors* errors) {
    if (want.span[p] < kOverviewSpan || got.bgra[4 * p + 3] != 255 || want.bgra[4 * p + 3] != 255) return false;
    ++errors->pixels;
    for (int k = 0; k < 3; ++k) {
        int d = std::abs(got.bgra[4 * p + k] - want.bgra[4 * p + k]);
        errors->total += d;
        errors->worst = std::max(errors->worst, d);
    }
    return true;
}

// Pixels that differ where the reference is sure, and opaque pixels seen.
void ExpectSame(const Rendered& got, const Expected& want, size_t* opaque = nullptr) {
    ASSERT_EQ(got.bgra.size(), want.bgra.size());
    size_t differ = 0, shown = 0, first = SIZE_MAX;
    OverviewErrors overview;
    for (size_t p = 0; p < want.unsure.size(); ++p) {
        if (want.bgra[4 * p + 3]) ++shown;
        if (!want.unsure[p] && Averaged(got, want, p, &overview)) continue;
        if (want.unsure[p] || std::memcmp(&got.bgra[4 * p], &want.bgra[4 * p], 4) == 0) continue;
        if (differ++ == 0) first = p;
    }
    EXPECT_EQ(differ, 0u) << "first at pixel " << first % got.width << "," << first / got.width << ": got "
                          << (int)got.bgra[4 * first] << "/" << (int)got.bgra[4 * first + 1] << "/"
                          << (int)got.bgra[4 * first + 2] << "/" << (int)got.bgra[4 * first + 3]
                          << ", want " << (int)want.bgra[4 * first] << "/" << (int)want.bgra[4 * first + 1]
                          << "/" << (int)want.bgra[4 * first + 2] << "/" << (int)want.bgra[4 * first + 3];
    if (opaque) *opaque = shown;
    EXPECT_LE(overview.worst, kOverviewTolerance);
    if (overview.pixels) EXPECT_LE(overview.total / (3.0 * overview.pixels), kOverviewMean);
}

// The tile that holds WGS84 (lon, lat) at zoom z.
TileAddress TileAt(double lon, double lat, uint32_t z, uint32_t size) {
    double n = std::ldexp(1.0, (int)z);
    double v = (1 - std::log(std::tan(kPi / 4 + lat * kPi / 360)) / kPi) / 2;
    return {z, (uint32_t)((lon + 180) / 360 * n), (uint32_t)(v * n), size};
}

// A tile and a view against the slow renderer; the opaque pixels seen.
size_t CheckTile(const bsbchart* chart, const Scene& scene, const TileAddress& t, const ToPixel& toPixel,
                 int32_t palette = BSBCHART_PALETTE_RGB, uint32_t flags = 0) {
    Rendered got = Tile(chart, t, palette, flags);
    EXPECT_EQ(got.status, BSBCHART_OK);
    if (got.status != BSBCHART_OK) return 0;
    size_t opaque = 0;
    ExpectSame(got, Render(scene, t.size, t.size, [&](double px, double py, double* lon, double* lat) {
        t.ToWgs84(px, py, lon, lat);
    }, toPixel), &opaque);
    return opaque;
}

size_t CheckView(const bsbchart* chart, const Scene& scene, const PlotterView& v, const ToPixel& toPixel) {
    Rendered got = View(chart, v.v);
    EXPECT_EQ(got.status, BSBCHART_OK);
    if (got.status != BSBCHART_OK) return 0;
    size_t opaque = 0;
    ExpectSame(got, Render(scene, v.v.width, v.v.height, [&](double px, double py, double* lon, double* lat) {
        v.ToWgs84(px, py, lon, lat);
    }, toPixel), &opaque);
    return opaque;
}

// Rows of runs from 4 to 131 pixels, every fifth row ending 11 pixels
// short (RunKindChart encodes it so, its last colour taken to the end), in
// colours 0 and 1 for type 1, 1 to 12 for the rest.
bool ShortRunKindRow(int y) { return y % 5 == 2; }

chartwriter::Picture RunKindPicture(int width, int height, int type) {
    static const int widths[] = {4, 5, 9, 17, 40, 6, 131};
    return chartwriter::MakePicture(width, height, [=](int x, int y) {
        if (ShortRunKindRow(y)) x = std::min(x, width - 12);
        int run = x / widths[y % 7] + y / 7;
        // Colours 1 … 12, as many as the type holds.
        const int colours = std::min(12, (1 << type) - 1);
        return (uint8_t)(type == 1 ? run % 2 : 1 + run * 5 % colours);
    });
}

class MapView : public ::testing::Test {
protected:
    Handle OpenChart(const std::string& header, const chartwriter::Picture& picture) {
        cinterface::Bytes bytes = chartwriter::BuildChart(header, picture, 4);
        EXPECT_FALSE(bytes.empty());
        bsbchart_status status = BSBCHART_E_ARGUMENT;
        Handle handle = cinterface::Open(dir_.Write("chart" + std::to_string(++written_) + ".kap", bytes), &status);
        EXPECT_EQ(status, BSBCHART_OK);
        return handle;
    }
    void CheckSkewedBorder(const Mercator& m, const chartwriter::Picture& picture,
                           const std::vector<std::pair<double, double>>& border);
    // A RunKindPicture's chart, each run in minGroups bytes at least.
    Handle RunKindChart(const chartwriter::Picture& picture, const std::vector<std::string>& records, int type,
                        int minGroups) {
        const int W = picture.width, H = picture.height;
        std::vector<std::vector<uint8_t>> rows;
        for (int y = 0; y < H; ++y)
            rows.push_back(chartwriter::EncodeRow(picture.row(y), ShortRunKindRow(y) ? W - 11 : W, y + 1, type,
                                                  {0, minGroups}));
        cinterface::Bytes bytes =
            chartwriter::AssembleChart(chartwriter::MakeHeaderBlock(Header(W, H, records), type), rows);
        EXPECT_FALSE(bytes.empty());
        return cinterface::Open(dir_.Write("runs" + std::to_string(++written_) + ".kap", bytes));
    }
    TempDir dir_;
    int written_ = 0;
};

const Grid kGrid = {-5.0, 50.2, 3000.0, 300, 240};  // 0.1 by 0.08 degrees

// ---- Tiles and views against the slow renderer ------------------------------

// A grid chart's tiles from well zoomed out (averages) through native
// resolution (nearest, about one chart pixel an output pixel) to zoomed in,
// both sizes, the tile holding the chart's centre.
TEST_F(MapView, TilesMatchTheSlowRenderer) {
    auto picture = chartwriter::MakePicture(kGrid.width, kGrid.height, Pattern);
    Handle chart = OpenChart(Header(kGrid.width, kGrid.height, kGrid.Records()), picture);
    Scene scene = {&picture, "RGB/", false};
    ToPixel toPixel = [](double lon, double lat, double* c, double* r) { kGrid.ToPixel(lon, lat, c, r); };
    for (uint32_t z : {8u, 10u, 11u, 12u, 13u, 14u, 16u}) {
        for (uint32_t size : {256u, 512u}) {
            SCOPED_TRACE("z " + std::to_string(z) + " size " + std::to_string(size));
            TileAddress t = TileAt(-4.95, 50.16, z, size);
            EXPECT_GT(CheckTile(chart.get(), scene, t, toPixel), 0u);
        }
    }
}

// Plotter views: north up, course up at several bearings, at, above and below
// native resolution, wider than high.
TEST_F(MapView, ViewsMatchTheSlowRenderer) {
    auto picture = chartwriter::MakePicture(kGrid.width, kGrid.height, Pattern);
    Handle chart = OpenChart(Header(kGrid.width, kGrid.height, kGrid.Records()), picture);
    Scene scene = {&picture, "RGB/", false};
    ToPixel toPixel = [](double lon, double lat, double* c, double* r) { kGrid.ToPixel(lon, lat, c, r); };
    const double pixelMetres = 111320.0 / 3000 * std::cos(50.16 * kPi / 180);
    for (double rotation : {0.0, 30.0, 90.0, -135.0, 200.0}) {
        for (double scale : {0.4, 1.0, 3.7}) {
            SCOPED_TRACE("rotation " + Decimal(rotation) + " scale " + Decimal(scale));
            PlotterView v = {{-4.951, 50.161, pixelMetres * scale, rotation, 200, 150}};
            EXPECT_GT(CheckView(chart.get(), scene, v, toPixel), 0u);
        }
    }
}

// Every palette the chart carries, stored and doubled; a palette the chart
// lacks is E_PALETTE with no bitmap.
TEST_F(MapView, EachPalette) {
    auto picture = chartwriter::MakePicture(kGrid.width, kGrid.height, Pattern);
    Handle chart = OpenChart(Header(kGrid.width, kGrid.height, kGrid.Records()), picture);
    ToPixel toPixel = [](double lon, double lat, double* c, double* r) { kGrid.ToPixel(lon, lat, c, r); };
    struct Case {
        int32_t palette;
        const char* key;
        bool doubled;
    };
    for (Case c : {Case{BSBCHART_PALETTE_RGB, "RGB/", false}, Case{BSBCHART_PALETTE_RGB, "RGB/", true},
                   Case{BSBCHART_PALETTE_DAY, "DAY/", false}, Case{BSBCHART_PALETTE_NIGHT, "NGT/", true}}) {
        SCOPED_TRACE(std::string(c.key) + (c.doubled ? " doubled" : ""));
        TileAddress t = TileAt(-4.95, 50.16, 13, 256);
        Scene scene = {&picture, c.key, c.doubled};
        EXPECT_GT(CheckTile(chart.get(), scene, t, toPixel, c.palette, c.doubled ? BSBCHART_DOUBLED_COLOURS : 0), 0u);
    }
    void* bitmap = nullptr;
    bsbchart_error error{};
    EXPECT_EQ(bsbchart_tile(chart.get(), 13, 4000, 2700, 256, BSBCHART_PALETTE_GREY, 0, nullptr, &bitmap, &error),
              BSBCHART_E_PALETTE);
    EXPECT_EQ(bitmap, nullptr);
}

// ---- Zoomed-out tiles from the handle's overviews --------------------------

// Zoomed-out tiles, footprints 8 to 70 chart pixels across, against the slow
// renderer's exact averages within the overview's tolerance, for each
// palette (an overview of its own) and the doubled colours, drawn first by
// four threads at once and then again from what the handle keeps: fine
// stripes on the west half, broad areas crossed by thin lines on the east.
TEST_F(MapView, ZoomedOutTilesAverageClosely) {
    const Grid big = {-5.0, 50.2, 3000.0, 2400, 1800};
    auto picture = chartwriter::MakePicture(big.width, big.height, [](int x, int y) {
        if (x < 1200) return Pattern(x, y);
        if (x % 50 == 0 || y % 70 == 0) return (uint8_t)12;
        return (uint8_t)(1 + (x / 97 + y / 61) % 11);
    });
    Handle chart = OpenChart(Header(big.width, big.height, big.Records()), picture);
    ToPixel toPixel = [&](double lon, double lat, double* c, double* r) { big.ToPixel(lon, lat, c, r); };
    struct Case {
        int32_t palette;
        const char* key;
        bool doubled;
    };
    for (Case c : {Case{BSBCHART_PALETTE_RGB, "RGB/", false}, Case{BSBCHART_PALETTE_DAY, "DAY/", false},
                   Case{BSBCHART_PALETTE_NIGHT, "NGT/", true}}) {
        SCOPED_TRACE(std::string(c.key) + (c.doubled ? " doubled" : ""));
        Scene scene = {&picture, c.key, c.doubled};
        uint32_t flags = c.doubled ? BSBCHART_DOUBLED_COLOURS : 0;
        std::vector<TileAddress> tiles;
        for (uint32_t z : {6u, 7u, 8u, 9u}) tiles.push_back(TileAt(-4.6, 49.9, z, 256));
        std::vector<Rendered> drawn(tiles.size());
        std::vector<std::thread> threads;
        for (size_t k = 0; k < tiles.size(); ++k)
            threads.emplace_back([&, k] { drawn[k] = Tile(chart.get(), tiles[k], c.palette, flags); });
        for (std::thread& thread : threads) thread.join();
        for (size_t k = 0; k < tiles.size(); ++k) {
            SCOPED_TRACE("zoom " + std::to_string(tiles[k].z));
            EXPECT_EQ(drawn[k].status, BSBCHART_OK);
            Expected want = Render(scene, 256, 256, [&](double px, double py, double* a, double* b) {
                tiles[k].ToWgs84(px, py, a, b);
            }, toPixel);
            size_t opaque = 0;
            ExpectSame(drawn[k], want, &opaque);
            EXPECT_GT(opaque, 0u);
            EXPECT_TRUE(Tile(chart.get(), tiles[k], c.palette, flags).bgra == drawn[k].bgra);
        }
    }
}

// A handle keeps overviews for three palette choices at most: zoomed-out
// tiles in a fourth read their rows, still match the slow renderer, and
// the handle's memory grows by no overview more.
TEST_F(MapView, OverviewsForThreePalettesAtMost) {
    const Grid big = {-5.0, 50.2, 3000.0, 2400, 1800};
    auto picture = chartwriter::MakePicture(big.width, big.height, Pattern);
    std::string path = dir_.Write("palettes.kap", chartwriter::BuildChart(Header(big.width, big.height, big.Records()),
                                                                         picture, 4));
    CountingAllocator counting;
    bsbchart_allocator allocator = counting.get();
    Handle chart = cinterface::Open(path, nullptr, &allocator);
    ASSERT_TRUE(chart);
    ToPixel toPixel = [&](double lon, double lat, double* c, double* r) { big.ToPixel(lon, lat, c, r); };
    TileAddress tile = TileAt(-4.6, 49.9, 6, 256);
    struct Case {
        int32_t palette;
        const char* key;
        bool doubled;
    };
    std::vector<size_t> held;
    for (Case c : {Case{BSBCHART_PALETTE_RGB, "RGB/", false}, Case{BSBCHART_PALETTE_RGB, "RGB/", true},
                   Case{BSBCHART_PALETTE_DAY, "DAY/", false}, Case{BSBCHART_PALETTE_NIGHT, "NGT/", true}}) {
        SCOPED_TRACE(std::string(c.key) + (c.doubled ? " doubled" : ""));
        Scene scene = {&picture, c.key, c.doubled};
        EXPECT_GT(CheckTile(chart.get(), scene, tile, toPixel, c.palette, c.doubled ? BSBCHART_DOUBLED_COLOURS : 0),
                  0u);
        held.push_back(counting.liveBytes());
    }
    // An overview of this chart takes some 4 MB; the fourth palette's rows
    // take only the row marks (151 KB).
    EXPECT_GT(held[1], held[0] + 4000000);
    EXPECT_GT(held[2], held[1] + 4000000);
    EXPECT_LT(held[3], held[2] + 200000);
}

// A chart whose width and height are no multiple of the overview's blocks
// (4 pixels here, the last column and row of blocks 3 pixels): zoomed-out
// tiles over its south-east corner, where boxes take those cut blocks,
// against the slow renderer; and where the chart is of one colour, every
// pixel shown exactly that colour.
TEST_F(MapView, OverviewBlocksCutByTheRasterAverageClosely) {
    const Grid odd = {-5.0, 50.2, 3000.0, 3003, 2403};
    for (bool plain : {false, true}) {
        SCOPED_TRACE(plain ? "one colour" : "patterned");
        auto picture = chartwriter::MakePicture(odd.width, odd.height, [&](int x, int y) {
            if (plain) return (uint8_t)5;
            return x >= 2995 || y >= 2395 ? (uint8_t)(1 + (x / 2 + 3 * y) % 12) : Pattern(x, y);
        });
        Handle chart = OpenChart(Header(odd.width, odd.height, odd.Records()), picture);
        ToPixel toPixel = [&](double lon, double lat, double* c, double* r) { odd.ToPixel(lon, lat, c, r); };
        Scene scene = {&picture, "RGB/", false};
        for (uint32_t z : {6u, 7u}) {
            SCOPED_TRACE("zoom " + std::to_string(z));
            TileAddress t = TileAt(-4.0, 49.4, z, 256);
            EXPECT_GT(CheckTile(chart.get(), scene, t, toPixel), 0u);
            Rendered got = Tile(chart.get(), t);
            size_t wrong = 0;
            for (size_t p = 0; plain && p < got.bgra.size() / 4; ++p)
                if (got.bgra[4 * p + 3] && (got.bgra[4 * p] != 38 || got.bgra[4 * p + 1] != 155 || got.bgra[4 * p + 2] != 100))
                    ++wrong;
            EXPECT_EQ(wrong, 0u);
        }
    }
}

// While one thread builds a palette's overview, views that do not need it
// go on: a zoomed-out tile in another palette and a zoomed-in one. The
// build's scratch (40 bytes a block of the chart's width: 1200 blocks of 2
// pixels) is held back until they are done, or a minute has passed.
TEST_F(MapView, OtherViewsGoOnWhileAnOverviewBuilds) {
    struct Holding {
        std::mutex mutex;
        std::condition_variable changed;
        bool entered = false, released = false;
        static void* Allocate(void* context, size_t size) {
            auto* self = static_cast<Holding*>(context);
            if (size == 40 * 1200) {
                std::unique_lock<std::mutex> lock(self->mutex);
                self->entered = true;
                self->changed.notify_all();
                self->changed.wait(lock, [&] { return self->released; });
            }
            return std::calloc(1, size ? size : 1);
        }
        static void Release(void*, void* block) { std::free(block); }
        void Release() {
            std::lock_guard<std::mutex> lock(mutex);
            released = true;
            changed.notify_all();
        }
    } holding;
    const Grid big = {-5.0, 50.2, 3000.0, 2400, 1800};
    auto picture = chartwriter::MakePicture(big.width, big.height, Pattern);
    Handle chart = OpenChart(Header(big.width, big.height, big.Records()), picture);
    TileAddress out = TileAt(-4.6, 49.9, 6, 256);
    bsbchart_status built = BSBCHART_E_ARGUMENT;
    std::thread builder([&] {
        bsbchart_allocator allocator = {&Holding::Allocate, &Holding::Release, &holding};
        void* bitmap = nullptr;
        built = bsbchart_tile(chart.get(), out.z, out.x, out.y, 256, BSBCHART_PALETTE_RGB, 0, &allocator, &bitmap,
                              nullptr);
        std::free(bitmap);
    });
    bool entered = false;
    {
        std::unique_lock<std::mutex> lock(holding.mutex);
        entered = holding.changed.wait_for(lock, std::chrono::minutes(1), [&] { return holding.entered; });
    }
    EXPECT_TRUE(entered);
    std::mutex mutex;
    std::condition_variable finished;
    int done = 0;
    std::vector<std::thread> others;
    std::vector<bsbchart_status> status(2, BSBCHART_E_ARGUMENT);
    for (int k = 0; k < 2; ++k)
        others.emplace_back([&, k] {
            status[k] = k == 0 ? Tile(chart.get(), out, BSBCHART_PALETTE_DAY).status
                               : Tile(chart.get(), TileAt(-4.6, 49.9, 12, 256)).status;
            std::lock_guard<std::mutex> lock(mutex);
            ++done;
            finished.notify_all();
        });
    {
        std::unique_lock<std::mutex> lock(mutex);
        EXPECT_TRUE(finished.wait_for(lock, std::chrono::minutes(1), [&] { return done == 2; }));
    }
    holding.Release();
    for (std::thread& thread : others) thread.join();
    builder.join();
    EXPECT_EQ(built, BSBCHART_OK);
    for (bsbchart_status s : status) EXPECT_EQ(s, BSBCHART_OK);
}

// A handle's allocator need not be safe to call from two threads at once
// (the README says a host heap serves one thread at a time): the blocks
// map views take for the handle's row marks and overviews, from several
// threads, come one call at a time. The allocator lingers in each call so
// that calls from two threads would overlap.
TEST_F(MapView, HandleMemoryIsTakenOneCallAtATime) {
    struct Lingering {
        std::atomic<int> inside{0};
        std::atomic<bool> overlapped{false};
        static void* Enter(Lingering* self) {
            if (self->inside.fetch_add(1) != 0) self->overlapped = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            return self;
        }
        static void* Allocate(void* context, size_t size) {
            auto* self = static_cast<Lingering*>(Enter(static_cast<Lingering*>(context)));
            void* block = std::calloc(1, size ? size : 1);
            --self->inside;
            return block;
        }
        static void Release(void* context, void* block) {
            auto* self = static_cast<Lingering*>(Enter(static_cast<Lingering*>(context)));
            std::free(block);
            --self->inside;
        }
    } lingering;
    bsbchart_allocator allocator = {&Lingering::Allocate, &Lingering::Release, &lingering};
    const Grid big = {-5.0, 50.2, 3000.0, 2400, 1800};
    auto picture = chartwriter::MakePicture(big.width, big.height, Pattern);
    std::string path = dir_.Write("lingering.kap", chartwriter::BuildChart(Header(big.width, big.height, big.Records()),
                                                                          picture, 4));
    Handle chart = cinterface::Open(path, nullptr, &allocator);
    ASSERT_TRUE(chart);
    std::vector<std::thread> threads;
    std::vector<TileAddress> tiles = {TileAt(-4.6, 49.9, 12, 256), TileAt(-4.6, 49.9, 6, 256),
                                      TileAt(-4.6, 49.9, 6, 256), TileAt(-4.2, 49.7, 12, 256)};
    std::vector<bsbchart_status> status(tiles.size(), BSBCHART_E_ARGUMENT);
    for (size_t k = 0; k < tiles.size(); ++k)
        threads.emplace_back([&, k] {
            status[k] = Tile(chart.get(), tiles[k], k == 2 ? BSBCHART_PALETTE_DAY : BSBCHART_PALETTE_RGB).status;
        });
    for (std::thread& thread : threads) thread.join();
    for (bsbchart_status s : status) EXPECT_EQ(s, BSBCHART_OK);
    chart.reset();
    EXPECT_FALSE(lingering.overlapped);
}

// ---- Positions against the projection the chart was made with ---------------

// The opaque pixels of colour `colour` (as RGB/ stores it) and their mean
// position in output pixels.
bool FeatureCentre(const Rendered& r, int colour, double* px, double* py) {
    RGB c = StoredColour("RGB/", colour);
    double sx = 0, sy = 0;
    size_t n = 0;
    for (uint32_t j = 0; j < r.height; ++j)
        for (uint32_t i = 0; i < r.width; ++i) {
            const uint8_t* p = &r.bgra[4 * ((size_t)j * r.width + i)];
            if (p[3] == 255 && p[0] == c.b && p[1] == c.g && p[2] == c.r) sx += i + 0.5, sy += j + 0.5, ++n;
        }
    if (n == 0) return false;
    *px = sx / n, *py = sy / n;
    return true;
}

// Global Mercator pixel of WGS84 (lon, lat) at zoom z.
void GlobalPixel(double lon, double lat, uint32_t z, uint32_t size, double* gx, double* gy) {
    double world = size * std::ldexp(1.0, (int)z);
    *gx = (lon + 180) / 360 * world;
    *gy = (1 - std::log(std::tan(kPi / 4 + lat * kPi / 360)) / kPi) / 2 * world;
}

// A 4 x 4 block of colour 12 in a chart of colour 1: its centre in a tile
// zoomed in on it, eight output pixels a chart pixel, lies where the chart's
// own projection puts the block's centre, within half a chart pixel on a
// polynomial chart and one on a chart known by REF/ points only (upright,
// skewed, high latitude); `dtm` seconds of DTM/ move it by as much.
TEST_F(MapView, FeatureLiesWhereTheProjectionPutsIt) {
    struct Case {
        const char* name;
        bool grid;
        Mercator m;
        double dtmLat, dtmLon;
    };
    const std::vector<Case> cases = {
        {"grid", true, {}, 0, 0},
        {"grid, DTM/ 3.6, -7.2 seconds", true, {}, 3.6, -7.2},
        {"REF/ only", false, {-5.0, 50.2, 3000, 0, 300, 240}, 0, 0},
        {"REF/ only, skewed 20 degrees", false, {-5.0, 50.2, 3000, 20, 300, 240}, 0, 0},
        {"REF/ only, 70 degrees north, DTM/", false, {20.0, 70.3, 3000, 0, 300, 240}, -2.0, 5.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int W = 300, H = 240, bx = 140, by = 100;
        auto picture = chartwriter::MakePicture(W, H, [&](int x, int y) {
            return (uint8_t)(x >= bx && x < bx + 4 && y >= by && y < by + 4 ? 12 : 1);
        });
        std::vector<std::string> records = c.grid ? kGrid.Records() : c.m.RefLines(5);
        if (c.dtmLat != 0 || c.dtmLon != 0) records.push_back("DTM/" + Decimal(c.dtmLat) + "," + Decimal(c.dtmLon));
        Handle chart = OpenChart(Header(W, H, records, c.grid ? 0.0 : c.m.skew), picture);
        double lon, lat;  // the block's centre, chart datum, then WGS84
        if (c.grid) lon = kGrid.west + (bx + 2) / kGrid.perDegree, lat = kGrid.north - (by + 2) / kGrid.perDegree;
        else c.m.ToWorld(bx + 2, by + 2, &lon, &lat);
        lon += c.dtmLon / 3600, lat += c.dtmLat / 3600;
        // Output pixels per chart pixel near 8: zoom where a chart pixel spans 8.
        double chartPixelDegrees = 1.0 / 3000;
        uint32_t z = (uint32_t)std::lround(std::log2(8 * 360.0 / (256 * chartPixelDegrees)));
        TileAddress t = TileAt(lon, lat, z, 256);
        double gx, gy;
        GlobalPixel(lon, lat, z, 256, &gx, &gy);
        // The tile holding the centre may leave the block across its edge:
        // the view centred on it does not.
        double perChart = 256 * std::ldexp(1.0, (int)z) / 360 * chartPixelDegrees;
        Rendered tile = Tile(chart.get(), t);
        ASSERT_EQ(tile.status, BSBCHART_OK);
        double px, py;
        ASSERT_TRUE(FeatureCentre(tile, 12, &px, &py));
        double tolerance = (c.grid ? 0.5 : 1.0) * perChart;
        if (std::fabs(gx - t.x * 256.0 - 128) < 100 && std::fabs(gy - t.y * 256.0 - 128) < 100) {
            EXPECT_NEAR(px, gx - t.x * 256.0, tolerance);
            EXPECT_NEAR(py, gy - t.y * 256.0, tolerance);
        }
        double metres = 2 * kPi * kRadius * std::cos(lat * kPi / 180) / (256 * std::ldexp(1.0, (int)z));
        PlotterView v = {{lon, lat, metres, 0.0, 96, 96}};
        Rendered view = View(chart.get(), v.v);
        ASSERT_EQ(view.status, BSBCHART_OK);
        ASSERT_TRUE(FeatureCentre(view, 12, &px, &py));
        EXPECT_NEAR(px, 48.0, tolerance);
        EXPECT_NEAR(py, 48.0, tolerance);
    }
}

// A chart known by REF/ points only, upright, skewed (slightly: a tile row
// crossing a chart row or two) and far north, against the slow renderer
// mapping through the chart's own WGS84 conversion.
TEST_F(MapView, FittedChartsMatchTheSlowRenderer) {
    for (Mercator m : {Mercator{-5.0, 50.2, 3000, 0, 300, 240}, Mercator{-5.0, 50.2, 3000, 25, 300, 240},
                       Mercator{-5.0, 50.2, 3000, 0.4, 300, 240}, Mercator{20.0, 70.3, 3000, -10, 300, 240}}) {
        SCOPED_TRACE("skew " + Decimal(m.skew) + " north " + Decimal(m.north));
        auto picture = chartwriter::MakePicture(m.width, m.height, Pattern);
        Handle chart = OpenChart(Header(m.width, m.height, m.RefLines(5), m.skew), picture);
        const bsbchart* handle = chart.get();
        ToPixel toPixel = [handle](double lon, double lat, double* c, double* r) {
            ASSERT_EQ(bsbchart_wgs84_to_pixel(handle, lon, lat, c, r, nullptr), BSBCHART_OK);
        };
        double lon, lat;
        m.ToWorld(150, 120, &lon, &lat);
        Scene scene = {&picture, "RGB/", false};
        for (uint32_t z : {11u, 13u, 15u}) {
            SCOPED_TRACE("z " + std::to_string(z));
            TileAddress t = TileAt(lon, lat, z, 256);
            EXPECT_GT(CheckTile(handle, scene, t, toPixel), 0u);
        }
    }
}

// Zoom-9 tiles well inside upright charts, each pixel over 2-4 chart
// columns and 2-3 chart rows (boxes too narrow for the colour steps, their
// edges never clamped to the raster), against the slow renderer.
TEST_F(MapView, NarrowBoxesInsideTheChartMatchTheSlowRenderer) {
    struct Case {
        Grid grid;
        double lat;  // of the tile, whose columns are 625 … 1328 of the first chart
    };
    for (const Case& c : {Case{{5.0, 31.0, 1000.0, 1500, 1200}, 30.3}, Case{{5.2, 55.6, 1270.0, 1500, 1000}, 55.3}}) {
        SCOPED_TRACE("latitude " + Decimal(c.lat));
        auto picture = chartwriter::MakePicture(c.grid.width, c.grid.height, Pattern);
        Handle chart = OpenChart(Header(c.grid.width, c.grid.height, c.grid.Records()), picture);
        ToPixel toPixel = [&](double lon, double lat, double* col, double* row) { c.grid.ToPixel(lon, lat, col, row); };
        Scene scene = {&picture, "RGB/", false};
        EXPECT_GT(CheckTile(chart.get(), scene, TileAt(5.75, c.lat, 9, 256), toPixel), 65000u);
    }
}

// The skewed chart `m` cut at `border`, tiles at its vertices zoomed in.
void MapView::CheckSkewedBorder(const Mercator& m, const chartwriter::Picture& picture,
                                const std::vector<std::pair<double, double>>& border) {
    std::vector<std::string> records = m.RefLines(5);
    for (size_t k = 0; k < border.size(); ++k)
        records.push_back("PLY/" + std::to_string(k + 1) + "," + Decimal(border[k].second) + "," +
                          Decimal(border[k].first));
    Handle chart = OpenChart(Header(m.width, m.height, records, m.skew), picture);
    const bsbchart* handle = chart.get();
    ToPixel toPixel = [handle](double lon, double lat, double* c, double* r) {
        ASSERT_EQ(bsbchart_wgs84_to_pixel(handle, lon, lat, c, r, nullptr), BSBCHART_OK);
    };
    Scene scene = {&picture, "RGB/", false, 0, 0, border};
    for (uint32_t z : {14u, 15u})
        for (const auto& vertex : border) {
            SCOPED_TRACE("z " + std::to_string(z) + " at " + Decimal(vertex.first) + "," + Decimal(vertex.second));
            size_t opaque = CheckTile(handle, scene, TileAt(vertex.first, vertex.second, z, 256), toPixel);
            EXPECT_GT(opaque, 100u);
            EXPECT_LT(opaque, 256u * 256u - 100u);
        }
}

// A skewed chart zoomed in, a tile row crossing many chart rows, cut at a
// diamond border and at one notched from the north (rows through the notch
// go in and out twice) whose vertices lie in the tiles: each pixel the slow
// renderer's, transparent outside the border.
TEST_F(MapView, SkewedChartZoomedInCutAtTheBorder) {
    const Mercator m = {-5.0, 50.2, 3000, 25, 300, 240};
    auto picture = chartwriter::MakePicture(m.width, m.height, Pattern);
    double lon, lat;
    m.ToWorld(150, 120, &lon, &lat);
    const std::vector<std::pair<double, double>> diamond = {
        {lon, lat + 0.015}, {lon + 0.02, lat}, {lon, lat - 0.015}, {lon - 0.02, lat}};
    const std::vector<std::pair<double, double>> notched = {
        {lon - 0.02, lat + 0.015}, {lon - 0.005, lat + 0.015}, {lon - 0.005, lat}, {lon + 0.005, lat},
        {lon + 0.005, lat + 0.015}, {lon + 0.02, lat + 0.015}, {lon + 0.02, lat - 0.015}, {lon - 0.02, lat - 0.015}};
    for (const auto& border : {diamond, notched}) {
        SCOPED_TRACE("border of " + std::to_string(border.size()) + " vertices");
        CheckSkewedBorder(m, picture, border);
    }
}

// A grid chart whose columns lean with latitude (a sheared grid: column
// (lon - west + shear·(north - lat))·perDegree), its rows level: along a
// zoomed-out tile row its boxes keep the same chart rows, but a box's left
// and right edges lie further east at its bottom corners than at its top.
TEST_F(MapView, ShearedChartZoomedOut) {
    const Grid g = kGrid;
    for (double shear : {0.6, -0.35}) {
        SCOPED_TRACE("shear " + Decimal(shear));
        double p = g.perDegree;
        std::vector<std::string> records = {
            "WPX/1," + Decimal((-g.west + shear * g.north) * p) + "," + Decimal(p) + "," + Decimal(-shear * p),
            "WPY/1," + Decimal(g.north * p) + ",0," + Decimal(-p),
            "PWX/1," + Decimal(g.west) + "," + Decimal(1 / p) + "," + Decimal(-shear / p),
            "PWY/1," + Decimal(g.north) + ",0," + Decimal(-1 / p)};
        auto picture = chartwriter::MakePicture(g.width, g.height, Pattern);
        Handle chart = OpenChart(Header(g.width, g.height, records), picture);
        ToPixel toPixel = [&](double lon, double lat, double* c, double* r) {
            *c = (lon - g.west + shear * (g.north - lat)) * p;
            *r = (g.north - lat) * p;
        };
        Scene scene = {&picture, "RGB/", false};
        for (uint32_t z : {9u, 10u, 11u}) {
            SCOPED_TRACE("z " + std::to_string(z));
            EXPECT_GT(CheckTile(chart.get(), scene, TileAt(-4.95, 50.16, z, 256), toPixel), 0u);
        }
    }
}

// A north-up view 8192 pixels wide, three chart pixels an output pixel
// across, over a long chart whose columns bend with longitude (WPX/ cubic
// in it, some 11 chart pixels over the view): a row's box edges, stepped
// along it, keep to the curve from one end of the row to the other.
TEST_F(MapView, WideViewOfABentChart) {
    const Grid g = {-5.0, 50.2, 3000.0, 24000, 60};
    const double middle = g.west + g.width / (2 * g.perDegree), bend = 0.02;  // chart pixels a degree cubed
    const double p = g.perDegree;
    // column = (lon - west)·p + bend·(lon - middle)³, expanded in lon.
    std::vector<std::string> records = {
        "WPX/3," + Decimal(-g.west * p - bend * middle * middle * middle) + "," +
            Decimal(p + 3 * bend * middle * middle) + ",0," + Decimal(-3 * bend * middle) + ",0,0," + Decimal(bend) +
            ",0,0,0",
        "WPY/1," + Decimal(g.north * p) + ",0," + Decimal(-p),
        "PWX/1," + Decimal(g.west) + "," + Decimal(1 / p) + ",0",
        "PWY/1," + Decimal(g.north) + ",0," + Decimal(-1 / p)};
    auto picture = chartwriter::MakePicture(g.width, g.height, Pattern);
    Handle chart = OpenChart(Header(g.width, g.height, records), picture);
    ToPixel toPixel = [&](double lon, double lat, double* c, double* r) {
        double d = lon - middle;
        *c = (lon - g.west) * p + bend * d * d * d;
        *r = (g.north - lat) * p;
    };
    Scene scene = {&picture, "RGB/", false};
    const double chartPixelMetres = 111320.0 / p * std::cos(50.19 * kPi / 180);
    PlotterView v = {{middle, 50.19, chartPixelMetres * 3.0, 0.0, 8192, 8}};
    EXPECT_GT(CheckView(chart.get(), scene, v, toPixel), 8192u);
}

// A north-up view 8192 pixels wide, three chart pixels an output pixel
// across, over a long chart turned by a hair (its rows climb four over its
// 24 000 columns) whose columns bend with longitude (WPX/ cubic in it, some
// 11 chart pixels over the view): a row's box edges, stepped along it over
// the chart's rows, keep to the curve from one end of the row to the
// other, and a chart row lies under the boxes of one output row for some
// 12 800 columns, more than a row's sums take at once.
TEST_F(MapView, WideViewOfABentSkewedChart) {
    const Grid g = {-5.0, 50.2, 3000.0, 24000, 60};
    const double middle = g.west + g.width / (2 * g.perDegree), bend = 0.02;  // chart pixels a degree cubed
    const double p = g.perDegree, s = 0.00015, c = std::sqrt(1 - s * s);
    // u = (lon - west)·p and v = (north - lat)·p turned about the raster's
    // corner: column = c·u - s·v + bend·(lon - middle)³, row = s·u + c·v,
    // expanded in lon and lat.
    std::vector<std::string> records = {
        "WPX/3," + Decimal(-c * g.west * p - s * g.north * p - bend * middle * middle * middle) + "," +
            Decimal(c * p + 3 * bend * middle * middle) + "," + Decimal(s * p) + "," + Decimal(-3 * bend * middle) +
            ",0,0," + Decimal(bend) + ",0,0,0",
        "WPY/1," + Decimal(-s * g.west * p + c * g.north * p) + "," + Decimal(s * p) + "," + Decimal(-c * p),
        "PWX/1," + Decimal(g.west) + "," + Decimal(c / p) + "," + Decimal(s / p),
        "PWY/1," + Decimal(g.north) + "," + Decimal(s / p) + "," + Decimal(-c / p)};
    auto picture = chartwriter::MakePicture(g.width, g.height, Pattern);
    Handle chart = OpenChart(Header(g.width, g.height, records), picture);
    ToPixel toPixel = [&](double lon, double lat, double* column, double* row) {
        double u = (lon - g.west) * p, v = (g.north - lat) * p, d = lon - middle;
        *column = c * u - s * v + bend * d * d * d;
        *row = s * u + c * v;
    };
    Scene scene = {&picture, "RGB/", false};
    const double chartPixelMetres = 111320.0 / p * std::cos(50.19 * kPi / 180);
    PlotterView v = {{middle, 50.191, chartPixelMetres * 3.0, 0.0, 8192, 8}};
    EXPECT_GT(CheckView(chart.get(), scene, v, toPixel), 8192u);
}

// ---- The border polygon, the antimeridian, views that miss -----------------

// The grid chart's records with PLY/ records of `border` (lon, lat).
std::vector<std::string> BorderRecords(const std::vector<std::pair<double, double>>& border) {
    std::vector<std::string> records = kGrid.Records();
    for (size_t k = 0; k < border.size(); ++k)
        records.push_back("PLY/" + std::to_string(k + 1) + "," + Decimal(border[k].second) + "," +
                          Decimal(border[k].first));
    return records;
}

// Pixels outside PLY/ are transparent and those inside opaque, but for the
// pixels the polygon's edge crosses: a tilted quadrilateral inside the grid
// chart, in the chart's datum, the chart shifted by DTM/.
TEST_F(MapView, CollarIsCutAwayAtTheBorder) {
    auto picture = chartwriter::MakePicture(kGrid.width, kGrid.height, Pattern);
    std::vector<std::pair<double, double>> border = {
        {-4.99, 50.19}, {-4.91, 50.195}, {-4.905, 50.13}, {-4.985, 50.125}};
    std::vector<std::string> records = BorderRecords(border);
    records.push_back("DTM/1.5,-3.0");
    Handle chart = OpenChart(Header(kGrid.width, kGrid.height, records), picture);
    struct Place {
        uint32_t z;
        double lon, lat;
    };
    for (Place place : {Place{12, -4.95, 50.16}, Place{14, -4.988, 50.16}, Place{15, -4.908, 50.132}}) {
        uint32_t z = place.z;
        SCOPED_TRACE("z " + std::to_string(z));
        TileAddress t = TileAt(place.lon, place.lat, z, 256);
        Rendered got = Tile(chart.get(), t);
        ASSERT_EQ(got.status, BSBCHART_OK);
        // The border in output pixels of this tile (WGS84 = chart + shift).
        std::vector<std::pair<double, double>> edge;
        for (auto& p : border) {
            double gx, gy;
            GlobalPixel(p.first - 3.0 / 3600, p.second + 1.5 / 3600, z, 256, &gx, &gy);
            edge.push_back({gx - t.x * 256.0, gy - t.y * 256.0});
        }
        size_t inside = 0, outside = 0;
        for (uint32_t j = 0; j < 256; ++j)
            for (uint32_t i = 0; i < 256; ++i) {
                double x = i + 0.5, y = j + 0.5, nearest = 1e9;
                for (size_t k = 0; k < edge.size(); ++k) {
                    auto a = edge[k], b = edge[(k + 1) % edge.size()];
                    double dx = b.first - a.first, dy = b.second - a.second;
                    double f = std::clamp(((x - a.first) * dx + (y - a.second) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
                    nearest = std::min(nearest, std::hypot(x - a.first - f * dx, y - a.second - f * dy));
                }
                if (nearest < 1.0) continue;  // the edge crosses this pixel
                bool in = InsidePolygon(edge, x, y);
                uint8_t alpha = got.bgra[4 * ((size_t)j * 256 + i) + 3];
                EXPECT_EQ(alpha, in ? 255 : 0) << i << "," << j;
                (in ? inside : outside)++;
                if (alpha != (in ? 255 : 0)) return;
            }
        EXPECT_GT(inside, 100u);
        EXPECT_GT(outside, 100u);
    }
    // Turned views, whose rows cross latitudes, against the slow renderer.
    Scene scene = {&picture, "RGB/", false, 1.5, -3.0, border};
    ToPixel toPixel = [](double lon, double lat, double* c, double* r) { kGrid.ToPixel(lon, lat, c, r); };
    for (double rotation : {0.0, 35.0, 160.0}) {
        SCOPED_TRACE("rotation " + Decimal(rotation));
        PlotterView v = {{-4.95, 50.16, 50.0, rotation, 160, 120}};
        size_t opaque = CheckView(chart.get(), scene, v, toPixel);
        EXPECT_GT(opaque, 100u);
        EXPECT_LT(opaque, 160u * 120u - 100u);
    }
}

// A border with a notch from the north, zoomed out: output rows through the
// notch average two stretches of boxes with a gap between them, each pixel
// as the slow renderer averages it.
TEST_F(MapView, NotchedBorderZoomedOut) {
    auto picture = chartwriter::MakePicture(kGrid.width, kGrid.height, Pattern);
    std::vector<std::pair<double, double>> border = {{-4.99, 50.19},  {-4.96, 50.19},  {-4.96, 50.15},
                                                     {-4.94, 50.15},  {-4.94, 50.19},  {-4.91, 50.19},
                                                     {-4.91, 50.125}, {-4.99, 50.125}};
    Handle chart = OpenChart(Header(kGrid.width, kGrid.height, BorderRecords(border)), picture);
    Scene scene = {&picture, "RGB/", false, 0, 0, border};
    ToPixel toPixel = [](double lon, double lat, double* c, double* r) { kGrid.ToPixel(lon, lat, c, r); };
    // Zoom 7 boxes are some 16 by 10 chart pixels: the overview serves them.
    struct Case {
        uint32_t z;
        size_t opaque;
    };
    for (Case c : {Case{10, 100}, Case{11, 100}, Case{7, 60}}) {
        SCOPED_TRACE("z " + std::to_string(c.z));
        size_t opaque = CheckTile(chart.get(), scene, TileAt(-4.95, 50.16, c.z, 512), toPixel);
        EXPECT_GT(opaque, c.opaque);
    }
    const double pixelMetres = 111320.0 / 3000 * std::cos(50.16 * kPi / 180);
    for (double scale : {2.1, 3.7}) {
        SCOPED_TRACE("scale " + Decimal(scale));
        PlotterView v = {{-4.95, 50.16, pixelMetres * scale, 0.0, 160, 120}};
        size_t opaque = CheckView(chart.get(), scene, v, toPixel);
        EXPECT_GT(opaque, 100u);
        EXPECT_LT(opaque, 160u * 120u - 100u);
    }
}

// A chart across 180 degrees: the tiles on either side show its two halves,
// matching the slow renderer, the chart's longitudes written past 180.
// A diamond border, its edges at 45 degrees to the chart's rows: zoomed
// in, the output rows on one chart row start or end a column further along
// one after another, each row's pixels still the chart's.
TEST_F(MapView, SlantedBorderZoomedIn) {
    auto picture = chartwriter::MakePicture(kGrid.width, kGrid.height, Pattern);
    std::vector<std::pair<double, double>> border = {
        {-4.95, 50.19}, {-4.91, 50.16}, {-4.95, 50.13}, {-4.99, 50.16}};
    std::vector<std::string> records = BorderRecords(border);
    Handle chart = OpenChart(Header(kGrid.width, kGrid.height, records), picture);
    Scene scene = {&picture, "RGB/", false, 0, 0, border};
    ToPixel toPixel = [](double lon, double lat, double* c, double* r) { kGrid.ToPixel(lon, lat, c, r); };
    for (uint32_t z : {13u, 14u, 15u})
        for (auto place : {std::make_pair(-4.97, 50.175), std::make_pair(-4.93, 50.175),
                           std::make_pair(-4.97, 50.145), std::make_pair(-4.93, 50.145)}) {
            SCOPED_TRACE("z " + std::to_string(z) + " at " + Decimal(place.first) + "," + Decimal(place.second));
            size_t opaque = CheckTile(chart.get(), scene, TileAt(place.first, place.second, z, 256), toPixel);
            EXPECT_GT(opaque, 1000u);
            EXPECT_LT(opaque, 256u * 256u - 1000u);
        }
}

TEST_F(MapView, ChartAcrossTheAntimeridian) {
    const Grid across = {179.95, -16.7, 3000.0, 300, 240};  // 179.95 ... 180.05
    auto picture = chartwriter::MakePicture(across.width, across.height, Pattern);
    Handle chart = OpenChart(Header(across.width, across.height, across.Records()), picture);
    ToPixel toPixel = [&](double lon, double lat, double* c, double* r) {
        across.ToPixel(lon < 0 ? lon + 360 : lon, lat, c, r);
    };
    Scene scene = {&picture, "RGB/", false};
    for (double lon : {179.99, -179.99}) {
        SCOPED_TRACE(lon);
        for (uint32_t z : {6u, 12u}) {
            TileAddress t = TileAt(lon, -16.74, z, 256);
            EXPECT_GT(CheckTile(chart.get(), scene, t, toPixel), 0u);
        }
    }
    PlotterView v = {{180.0, -16.74, 20.0, 45.0, 120, 100}};
    EXPECT_GT(CheckView(chart.get(), scene, v, toPixel), 0u);
}

// Tiles and views far from the chart, at every zoom, come back transparent.
TEST_F(MapView, ViewsThatMissAreTransparent) {
    auto picture = chartwriter::MakePicture(kGrid.width, kGrid.height, Pattern);
    Handle chart = OpenChart(Header(kGrid.width, kGrid.height, kGrid.Records()), picture);
    for (uint32_t z : {0u, 1u, 5u, 12u, 20u, 24u}) {
        SCOPED_TRACE(z);
        TileAddress t = TileAt(30.0, -40.0, z, 512);
        if (z < 3) t = TileAt(-100.0, 40.0, z, 512);  // far side of the world
        Rendered got = Tile(chart.get(), t);
        ASSERT_EQ(got.status, BSBCHART_OK);
        ASSERT_EQ(got.width, 512u);
        EXPECT_EQ(std::count(got.bgra.begin(), got.bgra.end(), 0), (long)got.bgra.size());
    }
    PlotterView v = {{100.0, 10.0, 50.0, 10.0, 64, 48}};
    Rendered got = View(chart.get(), v.v);
    ASSERT_EQ(got.status, BSBCHART_OK);
    EXPECT_EQ(std::count(got.bgra.begin(), got.bgra.end(), 0), (long)got.bgra.size());
    // Far or near, a palette the chart lacks is refused alike.
    for (double lon : {30.0, -4.95}) {
        TileAddress away = TileAt(lon, 50.16, 12, 256);
        void* bitmap = nullptr;
        EXPECT_EQ(bsbchart_tile(chart.get(), 12, away.x, away.y, 256, BSBCHART_PALETTE_GREY, 0, nullptr, &bitmap,
                                nullptr),
                  BSBCHART_E_PALETTE);
        EXPECT_EQ(bitmap, nullptr);
    }
    // Zoom 0 shows the chart as the average of what it covers.
    got = Tile(chart.get(), {0, 0, 0, 256});
    ASSERT_EQ(got.status, BSBCHART_OK);
}

// ---- Failures --------------------------------------------------------------

// Bad arguments, a chart that cannot be placed, and every allocation that
// fails: a status, no bitmap, the allocator empty.
TEST_F(MapView, FailuresLeaveNothing) {
    auto picture = chartwriter::MakePicture(kGrid.width, kGrid.height, Pattern);
    Handle chart = OpenChart(Header(kGrid.width, kGrid.height, kGrid.Records()), picture);
    Handle unplaced = OpenChart(Header(kGrid.width, kGrid.height, {}), picture);
    struct Case {
        const char* name;
        const bsbchart* chart;
        uint32_t z, x, y, size;
        int32_t palette;
        uint32_t flags;
        bsbchart_status status;
    };
    const bsbchart* c = chart.get();
    TileAddress t = TileAt(-4.95, 50.16, 12, 256);
    const std::vector<Case> cases = {
        {"no chart", nullptr, 12, t.x, t.y, 256, 0, 0, BSBCHART_E_ARGUMENT},
        {"zoom 25", c, 25, 0, 0, 256, 0, 0, BSBCHART_E_ARGUMENT},
        {"column past the world", c, 3, 8, 0, 256, 0, 0, BSBCHART_E_ARGUMENT},
        {"row past the world", c, 0, 0, 1, 256, 0, 0, BSBCHART_E_ARGUMENT},
        {"size 300", c, 12, t.x, t.y, 300, 0, 0, BSBCHART_E_ARGUMENT},
        {"unknown palette", c, 12, t.x, t.y, 256, 8, 0, BSBCHART_E_ARGUMENT},
        {"unknown flag", c, 12, t.x, t.y, 256, 0, BSBCHART_AREA_AVERAGE, BSBCHART_E_ARGUMENT},
        {"no WPX/", unplaced.get(), 12, t.x, t.y, 256, 0, 0, BSBCHART_E_RECORD},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        CountingAllocator counting;
        bsbchart_allocator allocator = counting.get();
        void* bitmap = &counting;
        EXPECT_EQ(bsbchart_tile(k.chart, k.z, k.x, k.y, k.size, k.palette, k.flags, &allocator, &bitmap, nullptr),
                  k.status);
        EXPECT_EQ(bitmap, nullptr);
        EXPECT_EQ(counting.live(), 0u);
    }
    const std::vector<bsbchart_view_spec> views = {
        {NAN, 50.0, 10, 0, 10, 10}, {0, 86.0, 10, 0, 10, 10}, {0, 50.0, 0, 0, 10, 10},
        {0, 50.0, 10, INFINITY, 10, 10}, {0, 50.0, 10, 0, 0, 10}, {0, 50.0, 10, 0, 10, 8193}};
    for (const bsbchart_view_spec& v : views) {
        void* bitmap = nullptr;
        EXPECT_EQ(bsbchart_view(c, &v, 0, 0, nullptr, &bitmap, nullptr), BSBCHART_E_ARGUMENT);
        EXPECT_EQ(bitmap, nullptr);
    }
    EXPECT_EQ(bsbchart_view(c, nullptr, 0, 0, nullptr, nullptr, nullptr), BSBCHART_E_ARGUMENT);
    size_t allocations = 0;
    {
        CountingAllocator counting;
        bsbchart_allocator allocator = counting.get();
        void* bitmap = nullptr;
        ASSERT_EQ(bsbchart_tile(c, 12, t.x, t.y, 256, 0, 0, &allocator, &bitmap, nullptr), BSBCHART_OK);
        allocations = counting.allocations();
        EXPECT_LT(counting.liveBytes(), 40u + 4 * 256 * 256 + 1);
    }
    for (size_t failAt = 1; failAt <= allocations; ++failAt) {
        SCOPED_TRACE(failAt);
        CountingAllocator counting;
        counting.failAt = failAt;
        bsbchart_allocator allocator = counting.get();
        void* bitmap = nullptr;
        EXPECT_EQ(bsbchart_tile(c, 12, t.x, t.y, 256, 0, 0, &allocator, &bitmap, nullptr), BSBCHART_E_NO_MEMORY);
        EXPECT_EQ(bitmap, nullptr);
        EXPECT_EQ(counting.live(), 0u);
    }
}

// Any tile, zoomed out (every output pixel an average) or in, of either size,

// ---- Rows started at the handle's marks ---------------------------------------

// Rows of 4000 pixels, so that tiles far along them start at marks the
// handle keeps once it has read a row whole: each tile drawn again from the
// marks matches the slow renderer as the first time did, and so does every
// tile drawn by several threads at once on a fresh handle. Runs of one byte
// and runs padded to two.
TEST_F(MapView, TilesFromRowMarksMatchTheSlowRenderer) {
    const Grid wide = {-5.0, 50.2, 3000.0, 4000, 120};
    // Runs of six pixels or more, so that rows of two-byte runs fit the width.
    auto picture = chartwriter::MakePicture(wide.width, wide.height, [](int x, int y) { return Pattern(x / 3, y); });
    ToPixel toPixel = [&](double lon, double lat, double* c, double* r) { wide.ToPixel(lon, lat, c, r); };
    Scene scene = {&picture, "RGB/", false};
    std::vector<TileAddress> tiles;
    for (uint32_t z : {11u, 12u, 13u})
        for (double lon : {-4.99, -4.4, -3.7}) tiles.push_back(TileAt(lon, 50.18, z, 256));
    for (int minGroups : {1, 2}) {
        SCOPED_TRACE("runs of at least " + std::to_string(minGroups) + " bytes");
        cinterface::Bytes bytes = chartwriter::BuildChart(Header(wide.width, wide.height, wide.Records()), picture, 4,
                                                          {}, {0, minGroups});
        std::string path = dir_.Write("marks" + std::to_string(minGroups) + ".kap", bytes);
        std::vector<Rendered> first;
        {
            Handle chart = cinterface::Open(path);
            ASSERT_TRUE(chart);
            for (int pass = 0; pass < 2; ++pass)
                for (const TileAddress& t : tiles) {
                    SCOPED_TRACE("pass " + std::to_string(pass) + ", zoom " + std::to_string(t.z) + " column " +
                                 std::to_string(t.x));
                    EXPECT_GT(CheckTile(chart.get(), scene, t, toPixel), 0u);
                    if (pass == 0) first.push_back(Tile(chart.get(), t));
                }
        }
        Handle chart = cinterface::Open(path);
        ASSERT_TRUE(chart);
        std::vector<std::vector<Rendered>> drawn(4);
        std::vector<std::thread> threads;
        for (size_t k = 0; k < drawn.size(); ++k)
            threads.emplace_back([&, k] {
                for (size_t n = 0; n < tiles.size(); ++n)
                    drawn[k].push_back(Tile(chart.get(), tiles[(n + 3 * k) % tiles.size()]));
            });
        for (std::thread& thread : threads) thread.join();
        for (size_t k = 0; k < drawn.size(); ++k)
            for (size_t n = 0; n < tiles.size(); ++n) {
                const Rendered& got = drawn[k][n];
                EXPECT_EQ(got.status, BSBCHART_OK);
                EXPECT_TRUE(got.bgra == first[(n + 3 * k) % tiles.size()].bgra) << "thread " << k << " tile " << n;
            }
    }
}

// A row whose runs come out 40 pixels short is never marked: every tile
// that needs it fails, the first and each later one, while tiles beside it
// on the same columns draw.
TEST_F(MapView, RowThatFailsIsNeverMarked) {
    const Grid wide = {-5.0, 50.2, 3000.0, 4000, 120};
    auto picture = chartwriter::MakePicture(wide.width, wide.height, Pattern);
    std::vector<std::vector<uint8_t>> rows;
    for (int y = 0; y < wide.height; ++y)
        rows.push_back(chartwriter::EncodeRow(picture.row(y), y == 100 ? wide.width - 40 : wide.width, y + 1, 4));
    cinterface::Bytes bytes = chartwriter::AssembleChart(
        chartwriter::MakeHeaderBlock(Header(wide.width, wide.height, wide.Records()), 4), rows);
    Handle chart = cinterface::Open(dir_.Write("short.kap", bytes));
    ASSERT_TRUE(chart);
    double north = 50.2 - 100.5 / 3000;  // chart row 100
    TileAddress bad = TileAt(-3.7, north, 13, 256), good = TileAt(-3.7, 50.199, 13, 256);
    ASSERT_NE(bad.y, good.y);
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE("pass " + std::to_string(pass));
        EXPECT_EQ(Tile(chart.get(), bad).status, BSBCHART_E_ROW_DECODE);
        EXPECT_EQ(Tile(chart.get(), good).status, BSBCHART_OK);
    }
}

// renders with less than 1 MB beside its bitmap.
TEST_F(MapView, TileScratchStaysBelowAMegabyte) {
    auto picture = chartwriter::MakePicture(kGrid.width, kGrid.height, Pattern);
    Handle chart = OpenChart(Header(kGrid.width, kGrid.height, kGrid.Records()), picture);
    for (uint32_t size : {256u, 512u})
        for (uint32_t z : {6u, 11u, 13u, 18u}) {
            SCOPED_TRACE("z " + std::to_string(z) + " size " + std::to_string(size));
            CountingAllocator counting;
            counting.limit = 40 + 4 * size * size + (1u << 20);
            bsbchart_allocator allocator = counting.get();
            void* bitmap = nullptr;
            TileAddress t = TileAt(-4.95, 50.16, z, size);
            EXPECT_EQ(bsbchart_tile(chart.get(), z, t.x, t.y, size, 0, 0, &allocator, &bitmap, nullptr),
                      BSBCHART_OK);
            EXPECT_EQ(counting.live(), 1u);
        }
}

// Zoomed-out tiles, boxes of two to eight chart pixels, summed from runs of
// every kind: rows of runs from 4 to 131 pixels, short and long ones between
// two box edges and across several, in one byte where the type allows it
// and in two or three, for every compression type 1 … 7 (each splits a
// run's first byte its own way), and every fifth row 11 pixels short (its
// last colour taken to the end), against the slow renderer.
TEST_F(MapView, ZoomedOutTilesOfEveryRunKind) {
    // Type 1 has colours 0 and 1, entry 0 as the stored colours have it.
    std::vector<std::string> records = kGrid.Records();
    records.push_back("RGB/0,0,255,3");
    for (int type = 1; type <= 7; ++type) {
        auto picture = RunKindPicture(kGrid.width, kGrid.height, type);
        ToPixel toPixel = [](double lon, double lat, double* c, double* r) { kGrid.ToPixel(lon, lat, c, r); };
        Scene scene = {&picture, "RGB/", false};
        for (int minGroups : {1, 2, 3}) {
            SCOPED_TRACE("type " + std::to_string(type) + ", runs of at least " + std::to_string(minGroups) +
                         " bytes");
            Handle chart = RunKindChart(picture, records, type, minGroups);
            ASSERT_TRUE(chart);
            // The tiles holding the chart's middle and its east edge.
            for (uint32_t z : {9u, 10u, 11u})
                for (double lon : {-4.95, -4.905}) {
                    SCOPED_TRACE("z " + std::to_string(z) + " longitude " + Decimal(lon));
                    EXPECT_GT(CheckTile(chart.get(), scene, TileAt(lon, 50.16, z, 256), toPixel), 0u);
                }
        }
    }
}

// A chart turned 20° (its rows cross a tile's rows, so each chart row lies
// under boxes of several output rows at once, overlapping), zoomed out to
// two and four chart pixels an output pixel, for every compression type
// (runs of one byte and of two, every fifth row short) and the palettes in
// turn, stored and doubled, against the slow renderer.
TEST_F(MapView, SkewedChartZoomedOutOfEveryRunKind) {
    const double p = 3000.0, west = -5.0, north = 50.2, t = 20 * kPi / 180, c = std::cos(t), s = std::sin(t);
    const int W = 300, H = 240;
    const double cx = W / 2.0, cy = H / 2.0, c0 = cx - c * cx + s * cy, r0 = cy - s * cx - c * cy;
    // (lon - west)·p and (north - lat)·p turned about the raster's centre.
    std::vector<std::string> records = {
        "WPX/1," + Decimal(c0 - c * west * p - s * north * p) + "," + Decimal(c * p) + "," + Decimal(s * p),
        "WPY/1," + Decimal(r0 - s * west * p + c * north * p) + "," + Decimal(s * p) + "," + Decimal(-c * p),
        "PWX/1," + Decimal(west + (cx - c * cx - s * cy) / p) + "," + Decimal(c / p) + "," + Decimal(s / p),
        "PWY/1," + Decimal(north - (cy + s * cx - c * cy) / p) + "," + Decimal(s / p) + "," + Decimal(-c / p),
        "RGB/0,0,255,3", "DAY/0,0,200,0", "NGT/0,0,0,100"};
    ToPixel toPixel = [&](double lon, double lat, double* column, double* row) {
        double u = (lon - west) * p, v = (north - lat) * p;
        *column = cx + c * (u - cx) - s * (v - cy);
        *row = cy + s * (u - cx) + c * (v - cy);
    };
    struct Palette {
        int32_t palette;
        const char* key;
        bool doubled;
    };
    const Palette palettes[] = {{BSBCHART_PALETTE_RGB, "RGB/", false}, {BSBCHART_PALETTE_DAY, "DAY/", true},
                                {BSBCHART_PALETTE_NIGHT, "NGT/", false}};
    for (int type = 1; type <= 7; ++type) {
        auto picture = RunKindPicture(W, H, type);
        for (int minGroups : {1, 2}) {
            Handle chart = RunKindChart(picture, records, type, minGroups);
            ASSERT_TRUE(chart);
            // The palettes in turn over the types and run lengths.
            const Palette& k = palettes[(2 * type + minGroups) % 3];
            for (uint32_t z : {10u, 11u}) {
                SCOPED_TRACE("type " + std::to_string(type) + ", runs of " + std::to_string(minGroups) +
                             " bytes or more, " + k.key + (k.doubled ? " doubled" : "") + ", z " + std::to_string(z));
                Scene scene = {&picture, k.key, k.doubled};
                EXPECT_GT(CheckTile(chart.get(), scene, TileAt(west + cx / p, north - cy / p, z, 256), toPixel,
                                    k.palette, k.doubled ? BSBCHART_DOUBLED_COLOURS : 0),
                          1000u);
            }
        }
    }
}

// Zoomed-out tiles of wide, short boxes (charts of more columns than rows a
// degree, boxes too short for the overview), which sum their colours from
// the steps at the runs' ends: boxes of some 33 columns over 7 rows, and of
// some 2100 columns over 6 rows, whose sums the row takes twice; rows of runs
// from 4 to 131 pixels in one byte and in two, compression types 1, 4 and
// 7, every fifth row 11 pixels short; the tiles of the chart's west edge,
// its middle and its east edge, against the slow renderer.
TEST_F(MapView, WideShortBoxesMatchTheSlowRenderer) {
    struct Case {
        double perRow;  // chart rows a degree of latitude; 3000 columns a degree of longitude
        std::vector<uint32_t> zooms;
    };
    for (const Case& c : {Case{1000.0, {7}}, Case{12.0, {1}}}) {
        const double west = -5.0, north = 50.2, perColumn = 3000.0;
        std::vector<std::string> records = {
            "WPX/1," + Decimal(-west * perColumn) + "," + Decimal(perColumn) + ",0",
            "WPY/1," + Decimal(north * c.perRow) + ",0," + Decimal(-c.perRow),
            "PWX/1," + Decimal(west) + "," + Decimal(1 / perColumn) + ",0",
            "PWY/1," + Decimal(north) + ",0," + Decimal(-1 / c.perRow), "RGB/0,0,255,3"};
        ToPixel toPixel = [&](double lon, double lat, double* col, double* row) {
            *col = (lon - west) * perColumn;
            *row = (north - lat) * c.perRow;
        };
        for (int type : {1, 4, 7}) {
            auto picture = RunKindPicture(6000, 200, type);
            Scene scene = {&picture, "RGB/", false};
            for (int minGroups : {1, 2}) {
                SCOPED_TRACE(Decimal(c.perRow) + " rows a degree, type " + std::to_string(type) + ", runs of " +
                             std::to_string(minGroups) + " bytes or more");
                Handle chart = RunKindChart(picture, records, type, minGroups);
                ASSERT_TRUE(chart);
                for (uint32_t z : c.zooms)
                    for (double lon : {-4.99, -4.0, -3.01}) {
                        SCOPED_TRACE("z " + std::to_string(z) + " longitude " + Decimal(lon));
                        EXPECT_GT(CheckTile(chart.get(), scene, TileAt(lon, north - 0.05, z, 256), toPixel), 0u);
                    }
            }
        }
    }
}

// A row of many runs across a band's columns (20 000 columns of two-pixel
// runs): the averages stay within two levels of the exact ones.
TEST_F(MapView, RowsOfManyRunsAverageClosely) {
    const Grid wide = {-10.0, 50.2, 3000.0, 20000, 40};
    auto picture = chartwriter::MakePicture(wide.width, wide.height, [](int x, int y) {
        return (uint8_t)(1 + ((x / 2) * 5 + y) % 12);
    });
    Handle chart = OpenChart(Header(wide.width, wide.height, wide.Records()), picture);
    ToPixel toPixel = [&](double lon, double lat, double* c, double* r) { wide.ToPixel(lon, lat, c, r); };
    Scene scene = {&picture, "RGB/", false};
    TileAddress t = TileAt(-6.0, 50.195, 5, 256);
    Rendered got = Tile(chart.get(), t);
    ASSERT_EQ(got.status, BSBCHART_OK);
    Expected want = Render(scene, 256, 256, [&](double px, double py, double* a, double* b) {
        t.ToWgs84(px, py, a, b);
    }, toPixel);
    size_t opaque = 0;
    for (size_t k = 0; k < want.bgra.size(); ++k) {
        if (want.unsure[k / 4]) continue;
        EXPECT_NEAR(got.bgra[k], want.bgra[k], 2) << "pixel " << k / 4;
        if (k % 4 == 3 && want.bgra[k]) ++opaque;
    }
    EXPECT_GT(opaque, 100u);
}

}  // namespace
