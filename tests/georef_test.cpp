// The georeference of an open chart through the C interface: REF/, PLY/ and
// DTM/ records read from headers written here (each line end, continuation
// lines, limits, malformed records), polynomials fitted to reference points
// held against the Mercator projection the points were made with and against
// polynomials the points lie on, the datum shift, positions on WGS84 across
// the antimeridian, and every failure leaving the allocator empty.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "c_interface_support.h"
#include "mercator_chart.h"

namespace {

using cinterface::CountingAllocator;
using cinterface::Decimal;
using cinterface::Handle;
using testsupport::TempDir;
using mercatorchart::Mercator;
using mercatorchart::RefLine;

const double kPi = 3.14159265358979323846;

// Header text: VER/, BSB/ with RA=, KNP/ (SK= as given) continued on a
// second line, CPH/, two palette records, then `records`, every line ended
// by `eol`.
std::string Header(int width, int height, const std::vector<std::string>& records,
                   const std::string& eol = "\r\n", const std::string& skew = "0.0") {
    std::vector<std::string> lines = {
        "VER/3.0",
        "BSB/NA=GEOREF TEST,NU=1,RA=" + std::to_string(width) + "," + std::to_string(height) + ",DU=254",
        "KNP/SC=80000,GD=NAD83,PR=MERCATOR,PP=49.5,PI=UNKNOWN,SP=UNKNOWN,SK=" + skew,
        "    TA=90.0,UN=METRES,SD=MLLW,DX=1.0,DY=1.0",
        "CPH/0.0",
        "RGB/1,255,255,255",
        "RGB/2,0,0,0"};
    lines.insert(lines.end(), records.begin(), records.end());
    std::string text;
    for (const std::string& line : lines) text += line + eol;
    return text;
}

class Georef : public ::testing::Test {
protected:
    // A chart of `width` x `height` pixels of colour 1 under `header`.
    std::string Write(const std::string& header, int width, int height) {
        auto picture = chartwriter::MakePicture(width, height, [](int, int) { return 1; });
        cinterface::Bytes bytes = chartwriter::BuildChart(header, picture, 4);
        EXPECT_FALSE(bytes.empty());
        return dir_.Write("chart" + std::to_string(++written_) + ".kap", bytes);
    }

    Handle OpenHeader(const std::string& header, int width = 40, int height = 30) {
        bsbchart_status status = BSBCHART_E_ARGUMENT;
        Handle handle = cinterface::Open(Write(header, width, height), &status);
        EXPECT_EQ(status, BSBCHART_OK);
        return handle;
    }

    TempDir dir_;
    int written_ = 0;
};

bsbchart_georef GeorefOf(const bsbchart* chart) {
    bsbchart_georef georef;
    EXPECT_EQ(bsbchart_get_georef(chart, &georef), BSBCHART_OK);
    return georef;
}

std::vector<bsbchart_ref_point> RefPoints(const bsbchart* chart) {
    std::vector<bsbchart_ref_point> points(GeorefOf(chart).ref_count);
    for (uint32_t i = 0; i < points.size(); ++i)
        EXPECT_EQ(bsbchart_get_ref_point(chart, i, &points[i], nullptr), BSBCHART_OK);
    return points;
}

std::vector<bsbchart_polygon_vertex> Polygon(const bsbchart* chart) {
    std::vector<bsbchart_polygon_vertex> vertices(GeorefOf(chart).polygon_count);
    for (uint32_t i = 0; i < vertices.size(); ++i)
        EXPECT_EQ(bsbchart_get_polygon_vertex(chart, i, &vertices[i], nullptr), BSBCHART_OK);
    return vertices;
}

// ---- Records: REF/, PLY/, DTM/ and the KNP/ fields --------------------------

// One header, its lines ended each way: records at line starts (spaces before
// them allowed), fields with blanks around them, a record continued on a line
// that starts with blanks (after a comma, or the line end standing for one),
// and keys that do not start a line (a comment, another key's tail) skipped.
TEST_F(Georef, RecordsReadAlikeWhateverEndsTheLines) {
    for (const std::string eol : {"\r\n", "\n", "\r"}) {
        SCOPED_TRACE(testing::PrintToString(eol));
        std::vector<std::string> records = {
            "! REF/9,1,1,1,1 in a comment is no record",
            "REF/1,0,0,50.5,-5.25",
            "  REF/2, 399 ,0 , 50.5 ,-4.75",
            "REF/3,399,299,",
            "    49.75,-4.75",
            "REF/4,0.5,299",
            "\t48.125,-5.5e+00",
            "XREF/5,1,1,1,1",
            "PLY/1,50.5,-5.25",
            "PLY/2,+50.5,-4.75",
            "PLY/3,-.5,-4.75",
            "DTM/1.25,-2.5"};
        Handle chart = OpenHeader(Header(400, 300, records, eol), 400, 300);
        bsbchart_georef g = GeorefOf(chart.get());
        EXPECT_EQ(g.ref_status, BSBCHART_OK);
        EXPECT_EQ(g.polygon_status, BSBCHART_OK);
        EXPECT_EQ(g.datum_shift_status, BSBCHART_OK);
        auto points = RefPoints(chart.get());
        ASSERT_EQ(points.size(), 4u);
        const double expected[4][5] = {{1, 0, 0, 50.5, -5.25},
                                       {2, 399, 0, 50.5, -4.75},
                                       {3, 399, 299, 49.75, -4.75},
                                       {4, 0.5, 299, 48.125, -5.5}};
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(points[i].index, expected[i][0]);
            EXPECT_EQ(points[i].column, expected[i][1]);
            EXPECT_EQ(points[i].row, expected[i][2]);
            EXPECT_EQ(points[i].latitude, expected[i][3]);
            EXPECT_EQ(points[i].longitude, expected[i][4]);
        }
        auto polygon = Polygon(chart.get());
        ASSERT_EQ(polygon.size(), 3u);
        EXPECT_EQ(polygon[1].index, 2);
        EXPECT_EQ(polygon[1].latitude, 50.5);
        EXPECT_EQ(polygon[2].latitude, -0.5);
        EXPECT_EQ(polygon[2].longitude, -4.75);
        EXPECT_EQ(g.has_datum_shift, 1);
        EXPECT_EQ(g.datum_shift_latitude, 1.25);
        EXPECT_EQ(g.datum_shift_longitude, -2.5);
        ASSERT_NE(g.projection, nullptr);
        EXPECT_STREQ(g.projection, "MERCATOR");
        ASSERT_NE(g.datum, nullptr);
        EXPECT_STREQ(g.datum, "NAD83");
        EXPECT_EQ(g.has_projection_parameter, 1);
        EXPECT_EQ(g.projection_parameter, 49.5);
    }
}

// A chart without the records: none, no shift, no fit; past the end of a
// list is a bad argument, not a record fault.
TEST_F(Georef, ChartWithoutRecords) {
    Handle chart = OpenHeader(Header(40, 30, {}));
    bsbchart_georef g = GeorefOf(chart.get());
    EXPECT_EQ(g.ref_count, 0u);
    EXPECT_EQ(g.polygon_count, 0u);
    EXPECT_EQ(g.has_datum_shift, 0);
    EXPECT_EQ(g.ref_status + g.polygon_status + g.datum_shift_status, BSBCHART_OK);
    EXPECT_EQ(g.pixel_to_world_fit + g.world_to_pixel_fit, 0);
    bsbchart_ref_point point;
    bsbchart_polygon_vertex vertex;
    bsbchart_error error;
    EXPECT_EQ(bsbchart_get_ref_point(chart.get(), 0, &point, &error), BSBCHART_E_ARGUMENT);
    EXPECT_EQ(bsbchart_get_polygon_vertex(chart.get(), 0, &vertex, &error), BSBCHART_E_ARGUMENT);
    EXPECT_EQ(bsbchart_get_georef(nullptr, &g), BSBCHART_E_ARGUMENT);
    EXPECT_EQ(bsbchart_get_georef(chart.get(), nullptr), BSBCHART_E_ARGUMENT);
}

// A malformed record makes every record under its key unreadable (the
// chart still opens, and the other keys read): the list is empty and asking
// for an item names the key.
TEST_F(Georef, MalformedRecordMakesItsKeyUnreadable) {
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        const char* key;
    };
    const std::string tooLong = "REF/2,1,1,50," + std::string(520, '1');
    const std::vector<Case> cases = {
        {"empty field", {"REF/1,0,0,50,-5", "REF/2,,0,50,-5"}, "REF/"},
        {"letters", {"REF/1,0,0,50,-5", "REF/2,0,0,fifty,-5"}, "REF/"},
        {"digits and letters", {"REF/1,0,0,50x,-5"}, "REF/"},
        {"exponent without its sign", {"REF/1,0,0,5e1,-5"}, "REF/"},
        {"two points", {"REF/1,0,0,5.0.1,-5"}, "REF/"},
        {"infinite", {"REF/1,0,0,50,-5e+999"}, "REF/"},
        {"latitude beyond 90", {"REF/1,0,0,90.5,-5"}, "REF/"},
        {"longitude beyond 360", {"REF/1,0,0,50,360.5"}, "REF/"},
        {"index not whole", {"REF/1.5,0,0,50,-5"}, "REF/"},
        {"cut by the next record", {"REF/1,0,0,50", "VER/3.0"}, "REF/"},
        {"comma before a line that is no continuation", {"REF/1,0,0,", "50,-5"}, "REF/"},
        {"field over 499 characters", {tooLong}, "REF/"},
        {"vertex field missing", {"PLY/1,50"}, "PLY/"},
        {"vertex latitude", {"PLY/1,-91,4", "PLY/2,50,4"}, "PLY/"},
        {"shift not a number", {"DTM/N,0.0"}, "DTM/"},
        {"shift beyond a degree", {"DTM/0.0,3600.5"}, "DTM/"},
        {"shift missing its longitude", {"DTM/1.0"}, "DTM/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> lines = c.lines;
        // The other keys' records, read whatever happens to this one.
        if (std::string(c.key) != "REF/") lines.push_back("REF/7,0,0,50,-5");
        if (std::string(c.key) != "PLY/") lines.push_back("PLY/7,50,-5");
        if (std::string(c.key) != "DTM/") lines.push_back("DTM/0.5,0.5");
        Handle chart = OpenHeader(Header(40, 30, lines, "\n"));
        ASSERT_TRUE(chart);
        bsbchart_georef g = GeorefOf(chart.get());
        std::string key = c.key;
        EXPECT_EQ(g.ref_status, key == "REF/" ? BSBCHART_E_RECORD : BSBCHART_OK);
        EXPECT_EQ(g.ref_count, key == "REF/" ? 0u : 1u);
        EXPECT_EQ(g.polygon_status, key == "PLY/" ? BSBCHART_E_RECORD : BSBCHART_OK);
        EXPECT_EQ(g.polygon_count, key == "PLY/" ? 0u : 1u);
        EXPECT_EQ(g.datum_shift_status, key == "DTM/" ? BSBCHART_E_RECORD : BSBCHART_OK);
        EXPECT_EQ(g.has_datum_shift, key == "DTM/" ? 0 : 1);
        bsbchart_error error{};
        bsbchart_status status;
        if (key == "REF/") {
            bsbchart_ref_point point;
            status = bsbchart_get_ref_point(chart.get(), 0, &point, &error);
        } else if (key == "PLY/") {
            bsbchart_polygon_vertex vertex;
            status = bsbchart_get_polygon_vertex(chart.get(), 0, &vertex, &error);
        } else {
            double lon = 7, lat = 7;
            status = bsbchart_pixel_to_wgs84(chart.get(), 1, 1, &lon, &lat, &error);
            EXPECT_EQ(lon, 7);
            EXPECT_EQ(lat, 7);
        }
        EXPECT_EQ(status, BSBCHART_E_RECORD);
        EXPECT_EQ(error.status, BSBCHART_E_RECORD);
        EXPECT_STREQ(error.record, c.key);
    }
}

// At most BSBCHART_MAX_REF_POINTS points and BSBCHART_MAX_POLYGON_VERTICES
// vertices; one more makes the key unreadable.
TEST_F(Georef, RecordCountsAreBounded) {
    struct Case {
        const char* key;
        uint32_t limit;
    };
    for (const Case& c : {Case{"REF/", BSBCHART_MAX_REF_POINTS}, Case{"PLY/", BSBCHART_MAX_POLYGON_VERTICES}}) {
        for (uint32_t count : {c.limit, c.limit + 1}) {
            SCOPED_TRACE(std::string(c.key) + " x " + std::to_string(count));
            std::vector<std::string> lines;
            for (uint32_t i = 0; i < count; ++i)
                lines.push_back(std::string(c.key) + std::to_string(i + 1) +
                                (c.key[0] == 'R' ? "," + std::to_string(i % 40) + "," + std::to_string(i % 29) : "") +
                                "," + Decimal(50 + (i % 29) * 0.01) + "," + Decimal(-5 + (i % 40) * 0.01));
            Handle chart = OpenHeader(Header(40, 30, lines, "\n"));
            ASSERT_TRUE(chart);
            bsbchart_georef g = GeorefOf(chart.get());
            bool over = count > c.limit;
            uint32_t kept = c.key[0] == 'R' ? g.ref_count : g.polygon_count;
            int32_t status = c.key[0] == 'R' ? g.ref_status : g.polygon_status;
            EXPECT_EQ(kept, over ? 0u : count);
            EXPECT_EQ(status, over ? BSBCHART_E_RECORD : BSBCHART_OK);
        }
    }
}

// KNP/PP= that is not a number, and a chart without KNP/.
TEST_F(Georef, ProjectionParameterOnlyWhenANumber) {
    std::string header = Header(40, 30, {});
    std::string unknown = header;
    unknown.replace(unknown.find("PP=49.5"), 7, "PP=UNKNOWN");
    Handle chart = OpenHeader(unknown);
    bsbchart_georef g = GeorefOf(chart.get());
    EXPECT_EQ(g.has_projection_parameter, 0);
    EXPECT_EQ(g.projection_parameter, 0.0);
    EXPECT_STREQ(g.projection, "MERCATOR");
}

// ---- Polynomials fitted to reference points --------------------------------

// The fitted cubic against the projection the points were made with, both
// ways, within half a pixel everywhere on the raster: a harbour plan,
// small-scale sheets, and a skewed one.
TEST_F(Georef, FitFollowsTheMercatorThePointsCameFrom) {
    struct Case {
        const char* name;
        Mercator m;
        int grid;
    };
    const std::vector<Case> cases = {
        {"harbour", {-5.0, 50.0, 2000 / 0.3, 0.0, 2000, 1600}, 4},
        {"coast, 12 by 5 degrees", {-20.0, 62.0, 1500 / 12.0, 0.0, 1500, 1200}, 4},
        {"ocean, 34 by 17 degrees (a quadratic misses by 4 pixels)",
         {-40.0, 65.0, 1500 / 34.0, 0.0, 1500, 1200}, 5},
        {"skewed", {-5.0, 50.0, 1600 / 2.0, 12.0, 1600, 1200}, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string skew = c.m.skew == 0 ? "0.0" : Decimal(c.m.skew);
        Handle chart = OpenHeader(Header(c.m.width, c.m.height, c.m.RefLines(c.grid), "\r\n", skew),
                                  c.m.width, c.m.height);
        bsbchart_georef g = GeorefOf(chart.get());
        EXPECT_EQ(g.pixel_to_world_fit, 3);
        EXPECT_EQ(g.world_to_pixel_fit, 3);
        EXPECT_LT(g.fit_residual, 0.5);
        bsbchart_info info;
        ASSERT_EQ(bsbchart_get_info(chart.get(), &info), BSBCHART_OK);
        EXPECT_EQ(info.georeferenced, 1);
        double worst = 0.0;
        for (int j = 0; j <= 16; ++j)
            for (int i = 0; i <= 16; ++i) {
                double column = c.m.width * i / 16.0, row = c.m.height * j / 16.0, lon, lat, c2, r2;
                c.m.ToWorld(column, row, &lon, &lat);
                ASSERT_EQ(bsbchart_world_to_pixel(chart.get(), lon, lat, &c2, &r2, nullptr), BSBCHART_OK);
                worst = std::max(worst, std::hypot(c2 - column, r2 - row));
                double x, y;
                ASSERT_EQ(bsbchart_pixel_to_world(chart.get(), column, row, &x, &y, nullptr), BSBCHART_OK);
                c.m.ToPixel(x, y, &c2, &r2);
                worst = std::max(worst, std::hypot(c2 - column, r2 - row));
            }
        EXPECT_LT(worst, 0.5);
        // The handle's world calls use the fit: the extent's corners are the
        // Mercator's, and a world window cuts the pixels they bound.
        double west, north, east, south;
        ASSERT_EQ(bsbchart_world_extent(chart.get(), &west, &north, &east, &south, nullptr), BSBCHART_OK);
        if (c.m.skew == 0) {
            double column, row;
            c.m.ToPixel(west, north, &column, &row);
            EXPECT_LT(std::hypot(column, row), 0.5);
            c.m.ToPixel(east, south, &column, &row);
            EXPECT_LT(std::hypot(column - (c.m.width - 1), row - (c.m.height - 1)), 0.5);
            double lon0, lat0, lon1, lat1;
            c.m.ToWorld(100.5, 200.5, &lon0, &lat0);
            c.m.ToWorld(139.5, 229.5, &lon1, &lat1);
            cinterface::Window window = cinterface::WorldWindow(chart.get(), {lon0, lat0, lon1, lat1});
            ASSERT_EQ(window.status, BSBCHART_OK);
            EXPECT_EQ(testsupport::Le32(reinterpret_cast<const char*>(window.bytes.data()) + 4), 40u);
        }
    }
}

// A polynomial written in the test, terms 1, x, y, x², xy, y², x³, x²y, xy²,
// y³ of (x - ox, y - oy) up to its order.
struct Poly {
    int order;
    double ox, oy;
    double c[10];
    double operator()(double x, double y) const {
        x -= ox, y -= oy;
        double terms[10] = {1, x, y, x * x, x * y, y * y, x * x * x, x * x * y, x * y * y, y * y * y};
        int n = order == 1 ? 3 : order == 2 ? 6 : 10;
        double sum = 0;
        for (int k = 0; k < n; ++k) sum += c[k] * terms[k];
        return sum;
    }
};

// Points that lie on polynomials of the order their count gives come back
// exactly, between the points too, in whichever direction they were made:
// positions drawn at random, the other side computed from the polynomials.
TEST_F(Georef, FitIsExactForPointsOnAPolynomialOfItsOrder) {
    struct Case {
        int count;
        int order;
        bool toWorld;  // the points' world positions from their pixels
    };
    const std::vector<Case> cases = {{3, 1, true},  {5, 1, false}, {6, 2, true},  {9, 2, false},
                                     {10, 3, true}, {16, 3, false}, {40, 3, true}};
    std::mt19937 random(5);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.count) + " points, " + (c.toWorld ? "pixel -> world" : "world -> pixel"));
        std::uniform_real_distribution<double> column(0, 1000), row(0, 800), lon(10, 11), lat(54, 55);
        // Every term of the order, each worth a fraction of a degree or a
        // few hundred pixels over the positions' ranges.
        double ox = c.toWorld ? 500 : 10.5, oy = c.toWorld ? 400 : 54.5;
        Poly first = {c.order, ox, oy, {}}, second = {c.order, ox, oy, {}};
        double halfA = c.toWorld ? 500 : 0.5, halfB = c.toWorld ? 400 : 0.5;
        const int px[10] = {0, 1, 0, 2, 1, 0, 3, 2, 1, 0}, py[10] = {0, 0, 1, 0, 1, 2, 0, 1, 2, 3};
        for (int k = 0; k < 10; ++k) {
            double size = std::pow(halfA, -px[k]) * std::pow(halfB, -py[k]);
            first.c[k] = (c.toWorld ? 0.2 : 100.0) * size * (1 + k % 3);
            second.c[k] = (c.toWorld ? -0.3 : 80.0) * size * (2 - k % 2);
        }
        first.c[0] = c.toWorld ? 10.5 : 500;
        second.c[0] = c.toWorld ? 54.5 : 400;
        std::vector<std::string> lines;
        for (int i = 0; i < c.count; ++i) {
            if (c.toWorld) {
                double x = column(random), y = row(random);
                lines.push_back(RefLine(i + 1, x, y, second(x, y), first(x, y)));
            } else {
                double x = lon(random), y = lat(random);
                lines.push_back(RefLine(i + 1, first(x, y), second(x, y), y, x));
            }
        }
        Handle chart = OpenHeader(Header(1000, 800, lines, "\n"), 1000, 800);
        bsbchart_georef g = GeorefOf(chart.get());
        EXPECT_EQ(c.toWorld ? g.pixel_to_world_fit : g.world_to_pixel_fit, c.order);
        for (int i = 0; i < 50; ++i) {
            double a, b;
            if (c.toWorld) {
                double x = column(random), y = row(random);
                ASSERT_EQ(bsbchart_pixel_to_world(chart.get(), x, y, &a, &b, nullptr), BSBCHART_OK);
                EXPECT_NEAR(a, first(x, y), 1e-9);
                EXPECT_NEAR(b, second(x, y), 1e-9);
            } else {
                double x = lon(random), y = lat(random);
                ASSERT_EQ(bsbchart_world_to_pixel(chart.get(), x, y, &a, &b, nullptr), BSBCHART_OK);
                EXPECT_NEAR(a, first(x, y), 1e-7);
                EXPECT_NEAR(b, second(x, y), 1e-7);
            }
        }
    }
}

// Points that cannot give the order their count asks for get a lower one;
// points that give none, and a chart with neither points nor polynomials,
// fail the conversions naming what is missing.
TEST_F(Georef, FitFallsBackOrFailsNamingTheRecord) {
    Mercator m = {-5.0, 50.0, 2000 / 0.3, 0.0, 400, 300};
    auto at = [&](double column, double row, int index) {
        double lon, lat;
        m.ToWorld(column, row, &lon, &lat);
        return RefLine(index, column, row, lat, lon);
    };
    std::vector<std::string> threeRows, line, two;
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 4; ++i) threeRows.push_back(at(i * 133.0, j * 150.0, j * 4 + i + 1));
    for (int i = 0; i < 5; ++i)
        line.push_back(RefLine(i + 1, i * 90.0, i * 60.0, 50.0 - i * 0.06, -5.0 + i * 0.09));
    two = {at(0, 0, 1), at(400, 300, 2)};
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        int order;              // 0: no fit
        const char* toWorld;    // the record a failed pixel -> world names
        const char* toPixel;
    };
    const std::vector<Case> cases = {
        {"twelve points on three rows: no cubic in y", threeRows, 2, "", ""},
        {"points on a line", line, 0, "REF/", "REF/"},
        {"two points", two, 0, "REF/", "REF/"},
        {"no points", {}, 0, "PWX/", "WPX/"},
        {"unreadable points", {"REF/1,0,0,50,x"}, 0, "REF/", "REF/"},
        {"the header's pixel -> world, fitted world -> pixel",
         {"PWX/1,0.0,0.125,0.0", "PWY/1,10.0,0.0,-0.125", at(0, 0, 1), at(400, 0, 2), at(0, 300, 3),
          at(400, 300, 4)},
         1, "", ""},
        {"a polynomial record of the pair present but unreadable",
         {"WPX/1,0.0,1e+999,0.0", at(0, 0, 1), at(400, 0, 2), at(0, 300, 3), at(400, 300, 4)},
         1, "", "WPX/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Handle chart = OpenHeader(Header(400, 300, c.lines, "\n"), 400, 300);
        bsbchart_georef g = GeorefOf(chart.get());
        double x = 7, y = 7;
        bsbchart_error error{};
        bsbchart_status status = bsbchart_pixel_to_world(chart.get(), 10, 10, &x, &y, &error);
        EXPECT_EQ(status, *c.toWorld ? BSBCHART_E_RECORD : BSBCHART_OK);
        EXPECT_STREQ(error.record, c.toWorld);
        if (*c.toWorld) EXPECT_EQ(x, 7);
        status = bsbchart_world_to_pixel(chart.get(), -4.9, 49.9, &x, &y, &error);
        EXPECT_EQ(status, *c.toPixel ? BSBCHART_E_RECORD : BSBCHART_OK);
        EXPECT_STREQ(error.record, c.toPixel);
        if (std::string(c.name).find("header's") != std::string::npos) {
            EXPECT_EQ(g.pixel_to_world_fit, 0);
            EXPECT_EQ(g.world_to_pixel_fit, 1);
            ASSERT_EQ(bsbchart_pixel_to_world(chart.get(), 8, 16, &x, &y, nullptr), BSBCHART_OK);
            EXPECT_EQ(x, 1.0);  // the header's PWX/, not a fit
            EXPECT_EQ(y, 8.0);
        } else if (std::string(c.name).find("unreadable") != std::string::npos && c.order) {
            EXPECT_EQ(g.pixel_to_world_fit, 1);
            EXPECT_EQ(g.world_to_pixel_fit, 0);
        } else {
            EXPECT_EQ(g.pixel_to_world_fit, c.order);
            EXPECT_EQ(g.world_to_pixel_fit, c.order);
        }
    }
}

// A chart georeferenced wholly by its points needs no CPH/; one whose
// pixel -> world pair is the header's still does.
TEST_F(Georef, FittedChartNeedsNoCph) {
    Mercator m = {-5.0, 50.0, 2000 / 0.3, 0.0, 400, 300};
    std::string header = Header(400, 300, m.RefLines(4));
    header.erase(header.find("CPH/0.0\r\n"), 9);
    Handle chart = OpenHeader(header, 400, 300);
    bsbchart_info info;
    ASSERT_EQ(bsbchart_get_info(chart.get(), &info), BSBCHART_OK);
    EXPECT_EQ(info.has_cph, 0);
    double lon, lat, column, row, west, north, east, south;
    ASSERT_EQ(bsbchart_pixel_to_world(chart.get(), 100.5, 200.5, &lon, &lat, nullptr), BSBCHART_OK);
    m.ToPixel(lon, lat, &column, &row);
    EXPECT_NEAR(column, 100.5, 0.01);
    EXPECT_NEAR(row, 200.5, 0.01);
    ASSERT_EQ(bsbchart_world_to_pixel(chart.get(), lon, lat, &column, &row, nullptr), BSBCHART_OK);
    EXPECT_NEAR(column, 100.5, 0.01);
    EXPECT_EQ(bsbchart_world_extent(chart.get(), &west, &north, &east, &south, nullptr), BSBCHART_OK);
    EXPECT_EQ(bsbchart_wgs84_extent(chart.get(), &west, &north, &east, &south, nullptr), BSBCHART_OK);
    EXPECT_EQ(cinterface::WorldWindow(chart.get(), {west, north, east, south}).status, BSBCHART_OK);

    std::vector<std::string> lines = m.RefLines(2);
    lines.push_back("PWX/1,-5.0,0.00015,0.0");
    lines.push_back("PWY/1,50.0,0.0,-0.0001");
    header = Header(400, 300, lines);
    header.erase(header.find("CPH/0.0\r\n"), 9);
    Handle half = OpenHeader(header, 400, 300);
    bsbchart_error error{};
    EXPECT_EQ(bsbchart_pixel_to_world(half.get(), 1, 1, &lon, &lat, &error), BSBCHART_E_RECORD);
    EXPECT_STREQ(error.record, "CPH/");
    EXPECT_EQ(bsbchart_world_to_pixel(half.get(), -4.9, 49.9, &column, &row, &error), BSBCHART_E_RECORD);
    EXPECT_STREQ(error.record, "CPH/");
}

// ---- Positions on WGS84 -----------------------------------------------------

// An upright chart whose pixel (column, row) lies at longitude lon0 + column
// / 1000 and latitude lat0 - row / 1000 on the chart's datum, written as its
// four polynomials with CPH/ as given.
std::vector<std::string> LinearLines(double lon0, double lat0, double cph) {
    return {"PWX/1," + Decimal(lon0 + cph) + ",0.001,0.0", "PWY/1," + Decimal(lat0) + ",0.0,-0.001",
            "WPX/1," + Decimal(-1000 * (lon0 + cph)) + ",1000.0,0.0", "WPY/1," + Decimal(1000 * lat0) + ",0.0,-1000.0"};
}

std::string WithCph(std::string header, const std::string& cph) {
    header.replace(header.find("CPH/0.0"), 7, "CPH/" + cph);
    return header;
}

// The DTM/ shift moves every position by its seconds of arc, both ways and
// in the extent; the chart-datum conversions stay where they were.
TEST_F(Georef, DatumShiftMovesPositionsByItsSeconds) {
    struct Case {
        double latitude, longitude;  // seconds
    };
    for (const Case& c : {Case{0, 0}, Case{2.5, -3.6}, Case{-10.0, 7.25}, Case{3600, -3600}}) {
        SCOPED_TRACE(Decimal(c.latitude) + ", " + Decimal(c.longitude));
        auto lines = LinearLines(-5.0, 50.0, 0.0);
        lines.push_back("DTM/" + Decimal(c.latitude) + "," + Decimal(c.longitude));
        Handle chart = OpenHeader(Header(400, 300, lines));
        for (double column : {0.0, 123.5, 400.0})
            for (double row : {0.0, 77.25, 300.0}) {
                double lon, lat, x, y, c2, r2;
                ASSERT_EQ(bsbchart_pixel_to_wgs84(chart.get(), column, row, &lon, &lat, nullptr), BSBCHART_OK);
                EXPECT_NEAR(lon, -5.0 + column / 1000 + c.longitude / 3600, 1e-12);
                EXPECT_NEAR(lat, 50.0 - row / 1000 + c.latitude / 3600, 1e-12);
                ASSERT_EQ(bsbchart_pixel_to_world(chart.get(), column, row, &x, &y, nullptr), BSBCHART_OK);
                EXPECT_NEAR(x, -5.0 + column / 1000, 1e-12);
                ASSERT_EQ(bsbchart_wgs84_to_pixel(chart.get(), lon, lat, &c2, &r2, nullptr), BSBCHART_OK);
                EXPECT_NEAR(c2, column, 1e-8);
                EXPECT_NEAR(r2, row, 1e-8);
            }
        double west, north, east, south;
        ASSERT_EQ(bsbchart_wgs84_extent(chart.get(), &west, &north, &east, &south, nullptr), BSBCHART_OK);
        EXPECT_NEAR(west, -5.0 + c.longitude / 3600, 1e-12);
        EXPECT_NEAR(east, -4.6 + c.longitude / 3600, 1e-12);
        EXPECT_NEAR(north, 50.0 + c.latitude / 3600, 1e-12);
        EXPECT_NEAR(south, 49.7 + c.latitude / 3600, 1e-12);
    }
}

// A chart across the antimeridian, its polynomials giving longitudes past
// 180 (with CPH/ 0 or 180, or fitted to points written on both sides of the
// meridian): the WGS84 extent's west lies east of its east, positions come
// out in (-180, 180] and either name of a meridian finds the same pixel. A
// chart wholly west of Greenwich is the control.
TEST_F(Georef, ChartAcrossTheAntimeridian) {
    struct Case {
        const char* name;
        double lon0;
        double cph;
        bool fitted;
        double west, east;  // WGS84 extent: raster from column 0 to 1000
    };
    const std::vector<Case> cases = {
        {"polynomials past 180", 179.5, 0.0, false, 179.5, -179.5},
        {"polynomials with CPH/180", 179.5, 180.0, false, 179.5, -179.5},
        {"fitted to points on both sides", 179.5, 0.0, true, 179.5, -179.5},
        {"wholly west", -10.0, 0.0, false, -10.0, -9.0},
        {"west edge on the antimeridian", -180.0, 0.0, false, -180.0, -179.0},
        {"east edge on the antimeridian", 179.0, 0.0, false, 179.0, 180.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> lines;
        if (c.fitted) {
            for (int j = 0; j <= 2; ++j)
                for (int i = 0; i <= 4; ++i) {
                    double column = i * 250.0, row = j * 150.0, lon = c.lon0 + column / 1000;
                    lines.push_back(RefLine(j * 5 + i + 1, column, row, 20.0 - row / 1000,
                                            lon > 180 ? lon - 360 : lon));
                }
        } else {
            lines = LinearLines(c.lon0, 20.0, c.cph);
        }
        Handle chart = OpenHeader(WithCph(Header(1000, 300, lines), Decimal(c.cph)), 1000, 300);
        double west, north, east, south;
        ASSERT_EQ(bsbchart_wgs84_extent(chart.get(), &west, &north, &east, &south, nullptr), BSBCHART_OK);
        EXPECT_NEAR(west, c.west, 1e-9);
        EXPECT_NEAR(east, c.east, 1e-9);
        EXPECT_NEAR(north, 20.0, 1e-9);
        EXPECT_NEAR(south, 19.7, 1e-9);
        for (double column : {0.5, 499.5, 800.0, 999.5}) {
            double expected = c.lon0 + column / 1000;
            if (expected > 180) expected -= 360;
            double lon, lat, c2, r2;
            ASSERT_EQ(bsbchart_pixel_to_wgs84(chart.get(), column, 100.0, &lon, &lat, nullptr), BSBCHART_OK);
            EXPECT_GT(lon, -180.0);
            EXPECT_LE(lon, 180.0);
            EXPECT_NEAR(lon, expected, 1e-9);
            for (double name : {expected, expected + 360, expected - 360}) {
                ASSERT_EQ(bsbchart_wgs84_to_pixel(chart.get(), name, lat, &c2, &r2, nullptr), BSBCHART_OK);
                EXPECT_NEAR(c2, column, 1e-6);
                EXPECT_NEAR(r2, 100.0, 1e-6);
            }
        }
        if (!c.fitted && c.lon0 == 179.5) {
            // The chart-datum extent keeps the polynomials' own numbers.
            double left, top, right, bottom;
            ASSERT_EQ(bsbchart_world_extent(chart.get(), &left, &top, &right, &bottom, nullptr), BSBCHART_OK);
            EXPECT_NEAR(right, 180.499, 1e-9);
        }
    }
}

// The WGS84 extent bounds the raster's whole outline, not only its corners:
// a skewed chart, and one whose top edge arcs north between its corners
// (latitude 50 - row / 1000 - (column - 200)² / 10⁶, its north at the middle
// of the top edge, 40 pixels above the corners).
TEST_F(Georef, Wgs84ExtentBoundsTheWholeOutline) {
    Mercator m = {-5.0, 50.0, 1600 / 2.0, 25.0, 400, 300};
    Handle chart = OpenHeader(Header(400, 300, m.RefLines(4), "\n", "25.0"), 400, 300);
    double west, north, east, south;
    ASSERT_EQ(bsbchart_wgs84_extent(chart.get(), &west, &north, &east, &south, nullptr), BSBCHART_OK);
    double w = 1e9, e = -1e9, n = -1e9, s = 1e9;
    for (int k = 0; k <= 400; ++k) {
        double lon, lat;
        const double d = k;
        const double corners[][2] = {{d, 0}, {400, d * 0.75}, {400 - d, 300}, {0, 300 - d * 0.75}};
        for (const auto& p : corners) {
            m.ToWorld(p[0], p[1], &lon, &lat);
            w = std::min(w, lon), e = std::max(e, lon), n = std::max(n, lat), s = std::min(s, lat);
        }
    }
    const double pixel = 1.0 / 800;  // a pixel in degrees of longitude
    EXPECT_NEAR(west, w, pixel);
    EXPECT_NEAR(east, e, pixel);
    EXPECT_NEAR(north, n, pixel);
    EXPECT_NEAR(south, s, pixel);

    Handle arc = OpenHeader(Header(400, 300, {"PWX/1,-5.0,0.001,0.0", "PWY/2,49.96,0.0004,-0.001,-0.000001,0.0,0.0"}),
                            400, 300);
    ASSERT_EQ(bsbchart_wgs84_extent(arc.get(), &west, &north, &east, &south, nullptr), BSBCHART_OK);
    EXPECT_NEAR(west, -5.0, 1e-12);
    EXPECT_NEAR(east, -4.6, 1e-12);
    EXPECT_NEAR(north, 50.0, 1e-12);
    EXPECT_NEAR(south, 49.66, 1e-12);
}

// Bad arguments and a chart without georeference: statuses, nothing written.
TEST_F(Georef, Wgs84CallsRefuseWhatTheyCannotAnswer) {
    Handle plain = OpenHeader(Header(40, 30, {}));
    Handle linear = OpenHeader(Header(40, 30, LinearLines(-5.0, 50.0, 0.0)));
    double a = 7, b = 7, c = 7, d = 7;
    bsbchart_error error{};
    EXPECT_EQ(bsbchart_pixel_to_wgs84(plain.get(), 1, 1, &a, &b, &error), BSBCHART_E_RECORD);
    EXPECT_STREQ(error.record, "PWX/");
    EXPECT_EQ(bsbchart_wgs84_to_pixel(plain.get(), 1, 1, &a, &b, &error), BSBCHART_E_RECORD);
    EXPECT_STREQ(error.record, "WPX/");
    EXPECT_EQ(bsbchart_wgs84_extent(plain.get(), &a, &b, &c, &d, &error), BSBCHART_E_RECORD);
    EXPECT_STREQ(error.record, "PWX/");
    const double kNaN = std::nan("");
    EXPECT_EQ(bsbchart_pixel_to_wgs84(linear.get(), kNaN, 1, &a, &b, &error), BSBCHART_E_ARGUMENT);
    EXPECT_EQ(bsbchart_wgs84_to_pixel(linear.get(), 1, INFINITY, &a, &b, &error), BSBCHART_E_ARGUMENT);
    EXPECT_EQ(bsbchart_wgs84_to_pixel(nullptr, 1, 1, &a, &b, &error), BSBCHART_E_ARGUMENT);
    EXPECT_EQ(bsbchart_pixel_to_wgs84(linear.get(), 1, 1, nullptr, &b, &error), BSBCHART_E_ARGUMENT);
    EXPECT_EQ(bsbchart_wgs84_extent(linear.get(), &a, nullptr, &c, &d, &error), BSBCHART_E_ARGUMENT);
    EXPECT_EQ(a + b + c + d, 28);
}

// Every allocation of open refused in turn on charts with each record: open
// fails for memory and the allocator is left empty; open as a whole leaves
// nothing after close.
TEST_F(Georef, EveryFailureLeavesTheAllocatorEmpty) {
    Mercator m = {-5.0, 50.0, 2000 / 0.3, 0.0, 40, 30};
    std::vector<std::string> lines = m.RefLines(4);
    lines.push_back("PLY/1,50,-5");
    lines.push_back("PLY/2,49.99,-4.99");
    lines.push_back("DTM/1.0,2.0");
    for (const std::string& header :
         {Header(40, 30, lines), Header(40, 30, {"REF/1,0,0,50,x", "PLY/1,50"}), Header(40, 30, {"PLY/1,50,-5"})}) {
        std::string path = Write(header, 40, 30);
        CountingAllocator counting;
        bsbchart_allocator allocator = counting.get();
        {
            bsbchart_status status;
            Handle chart = cinterface::Open(path, &status, &allocator);
            ASSERT_EQ(status, BSBCHART_OK);
            double a, b, c, d;
            bsbchart_wgs84_extent(chart.get(), &a, &b, &c, &d, nullptr);
        }
        EXPECT_EQ(counting.live(), 0u);
        size_t total = counting.allocations();
        for (size_t failAt = 1; failAt <= total; ++failAt) {
            SCOPED_TRACE("allocation " + std::to_string(failAt) + " refused");
            CountingAllocator refusing;
            refusing.failAt = failAt;
            bsbchart_allocator refusingAllocator = refusing.get();
            bsbchart_status status;
            bsbchart_error error{};
            Handle chart = cinterface::Open(path, &status, &refusingAllocator, &error);
            EXPECT_EQ(status, BSBCHART_E_NO_MEMORY);
            EXPECT_FALSE(chart);
            EXPECT_EQ(refusing.live(), 0u);
        }
    }
}

}  // namespace
