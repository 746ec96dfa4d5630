// The chart positions a map view interpolates over its grid, held against
// the exact mapping worked out here for every pixel: the test's own Mercator
// formulas to WGS84, then the handle's own exact conversion to chart pixels.
// Charts where the mapping bends most: skewed, REF/ points only (a cubic
// fit), high latitudes, and WPX/ polynomials with strong cubic terms.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "c_interface_support.h"
#include "chart_writer.h"
#include "handle/chart_handle.h"
#include "map/map_nearest.h"
#include "map/map_view.h"
#include "mercator_chart.h"

namespace {

using cinterface::Decimal;
using cinterface::Handle;
using mercatorchart::Mercator;

const double kPi = 3.14159265358979323846;

std::string Header(int width, int height, const std::vector<std::string>& records, double skew) {
    std::vector<std::string> lines = {
        "VER/3.0",
        "BSB/NA=GRID TEST,NU=1,RA=" + std::to_string(width) + "," + std::to_string(height) + ",DU=254",
        "KNP/SC=80000,GD=WGS84,PR=MERCATOR,PP=0.0,PI=UNKNOWN,SP=UNKNOWN,SK=" + Decimal(skew),
        "    TA=90.0,UN=METRES,SD=MLLW,DX=1.0,DY=1.0", "CPH/0.0", "RGB/1,255,255,255"};
    lines.insert(lines.end(), records.begin(), records.end());
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    return text;
}

// A map view as the test places it: output position (px, py) to WGS84 on
// the spherical Mercator plane, u east from the antimeridian and v south from
// the top, both in units of the world's side.
struct Placement {
    double u0, v0, a, b, c, d;
    void ToWgs84(double px, double py, double* lon, double* lat) const {
        double u = u0 + a * px + b * py, v = v0 + c * px + d * py;
        *lon = u * 360 - 180;
        *lat = std::atan(std::sinh(kPi * (1 - 2 * v))) * 180 / kPi;
    }
};

// A tile at zoom z holding (lon, lat); or, turned by `bearing` degrees, a
// view of the same scale centred there.
Placement PlaceView(double lon, double lat, uint32_t z, double bearing) {
    double n = std::ldexp(1.0, (int)z), step = 1 / (n * 256);
    double u = (lon + 180) / 360, v = (1 - std::log(std::tan(kPi / 4 + lat * kPi / 360)) / kPi) / 2;
    if (bearing == 0) return {std::floor(u * n) / n, std::floor(v * n) / n, step, 0, 0, step};
    double co = std::cos(bearing * kPi / 180) * step, si = std::sin(bearing * kPi / 180) * step;
    return {u - 128 * co + 128 * si, v - 128 * si - 128 * co, co, -si, si, co};
}

struct Chart {
    const char* name;
    std::string header;
    int width, height;
    double lon, lat;  // a point the views centre on
};

class MapGrid : public ::testing::Test {
protected:
    Handle Open(const Chart& c) {
        auto picture = chartwriter::MakePicture(c.width, c.height, [](int, int) { return 1; });
        cinterface::Bytes bytes = chartwriter::BuildChart(c.header, picture, 4);
        bsbchart_status status = BSBCHART_E_ARGUMENT;
        Handle handle = cinterface::Open(dir_.Write(std::string(c.name) + ".kap", bytes), &status);
        EXPECT_EQ(status, BSBCHART_OK);
        return handle;
    }
    testsupport::TempDir dir_;
};

// Fills a band's corners and centres as GridPositions does; false where it
// fills nothing.
using Positions = std::function<bool(const bsb::MapView&, const bsb::MapGeoref&, uint32_t, uint32_t, double*,
                                     double*)>;

bool Grid(const bsb::MapView& view, const bsb::MapGeoref& georef, uint32_t j0, uint32_t rows, double* corners,
          double* centres) {
    bsb::GridPositions(view, georef, j0, rows, corners, centres);
    return true;
}

// The worst ratio of the distance between the grid's position of a pixel
// centre or corner and the exact one, in chart pixels, to the error allowed
// there: an eighth of a chart pixel, or a sixty-fourth of the output pixel
// (its shorter side, in chart pixels) where that is larger. `checked`
// counts the positions, `bands` the bands `positions` filled.
double WorstError(const bsbchart* chart, const Placement& p, size_t* checked, const Positions& positions = Grid,
                  size_t* bands = nullptr) {
    bsb::MapGeoref georef;
    EXPECT_EQ(bsb::MapGeorefOf(chart, &georef, nullptr), BSBCHART_OK);
    const uint32_t w = 256, rows = 16;
    bsb::MapView view = {p.u0, p.v0, p.a, p.b, p.c, p.d, w, 256};
    std::vector<double> corners(2 * (w + 1) * (rows + 1)), centres(2 * w * rows);
    auto exact = [&](double px, double py, double* column, double* row) {
        double lon, lat;
        p.ToWgs84(px, py, &lon, &lat);
        return bsbchart_wgs84_to_pixel(chart, lon, lat, column, row, nullptr) == BSBCHART_OK;
    };
    double worst = 0;
    for (uint32_t j0 = 0; j0 < 256; j0 += rows) {
        if (!positions(view, georef, j0, rows, corners.data(), centres.data())) continue;
        if (bands) ++*bands;
        for (uint32_t j = 0; j <= rows; ++j)
            for (uint32_t i = 0; i <= w; ++i) {
                double c[3][2];
                if (!exact(i, j0 + j, &c[0][0], &c[0][1]) || !exact(i + 1.0, j0 + j, &c[1][0], &c[1][1]) ||
                    !exact(i, j0 + j + 1.0, &c[2][0], &c[2][1]))
                    continue;
                double scale = std::min(std::hypot(c[1][0] - c[0][0], c[1][1] - c[0][1]),
                                        std::hypot(c[2][0] - c[0][0], c[2][1] - c[0][1]));
                double allowed = std::max(1.0 / 8, scale / 64);
                const double* got = &corners[2 * (j * (w + 1) + i)];
                worst = std::max(worst, std::hypot(got[0] - c[0][0], got[1] - c[0][1]) / allowed);
                ++*checked;
                double centre[2];
                if (i == w || j == rows || !exact(i + 0.5, j0 + j + 0.5, &centre[0], &centre[1])) continue;
                got = &centres[2 * (j * w + i)];
                worst = std::max(worst, std::hypot(got[0] - centre[0], got[1] - centre[1]) / allowed);
                ++*checked;
            }
    }
    return worst;
}

std::vector<Chart> BendingCharts() {
    Mercator skewed = {-5.0, 50.0, 1600 / 2.0, 12.0, 1600, 1200};
    Mercator arctic = {10.0, 80.0, 1500 / 12.0, 0.0, 1500, 1200};  // 80 to 74.6 degrees north
    Mercator ocean = {-40.0, 65.0, 1500 / 34.0, 0.0, 1500, 1200};
    // WPX/ and WPY/ of order 3 that bend strongly: a pixel's column moves
    // 40 pixels across the chart's height from the cubic terms alone.
    std::vector<std::string> bent = {
        "WPX/3,5000,1000,0,0,0,0,30,-20,10,0",
        "WPY/3,50200,0,-1000,0,0,0,0,15,-25,40",
        "PWX/1,-5,0.001,0", "PWY/1,50.2,0,-0.001"};
    std::vector<Chart> charts = {
        {"skewed, REF only", Header(1600, 1200, skewed.RefLines(5), 12.0), 1600, 1200, -4.0, 49.8},
        {"arctic, REF only", Header(1500, 1200, arctic.RefLines(5), 0.0), 1500, 1200, 15.0, 77.0},
        {"ocean, REF only", Header(1500, 1200, ocean.RefLines(5), 0.0), 1500, 1200, -20.0, 55.0},
        {"bent polynomials", Header(1000, 800, bent, 0.0), 1000, 800, -4.5, 49.8},
    };
    return charts;
}

TEST_F(MapGrid, InterpolatedPositionsStayWithinTheirBound) {
    std::vector<Chart> charts = BendingCharts();
    for (const Chart& c : charts) {
        Handle chart = Open(c);
        for (uint32_t z : {2u, 5u, 8u, 11u, 14u, 17u})
            for (double bearing : {0.0, 33.0}) {
                SCOPED_TRACE(std::string(c.name) + ", zoom " + std::to_string(z) + ", bearing " +
                             std::to_string(bearing));
                size_t checked = 0;
                double worst = WorstError(chart.get(), PlaceView(c.lon, c.lat, z, bearing), &checked);
                EXPECT_GT(checked, 60000u);
                EXPECT_LE(worst, 1.0);
            }
    }
}

// A view not turned takes a band's positions from cubics along its rows
// where they fit: the same bound, every zoom; a turned view never does.
TEST_F(MapGrid, FittedPositionsOfViewsNotTurnedStayWithinTheirBound) {
    for (const Chart& c : BendingCharts()) {
        Handle chart = Open(c);
        size_t fitted = 0;
        for (uint32_t z : {2u, 5u, 8u, 11u, 14u, 17u}) {
            SCOPED_TRACE(std::string(c.name) + ", zoom " + std::to_string(z));
            size_t checked = 0;
            double worst = WorstError(chart.get(), PlaceView(c.lon, c.lat, z, 0.0), &checked, bsb::UprightPositions,
                                      &fitted);
            EXPECT_LE(worst, 1.0);
            size_t turned = 0;
            WorstError(chart.get(), PlaceView(c.lon, c.lat, z, 33.0), &checked, bsb::UprightPositions, &turned);
            EXPECT_EQ(turned, 0u);
        }
        EXPECT_GT(fitted, 16u) << c.name;
    }
}

}  // namespace
