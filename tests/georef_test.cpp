// The georeference of an open chart through the C interface: REF/, PLY/ and
// DTM/ records read from headers written here (each line end, continuation
// lines, limits, malformed records), and every failure leaving the allocator
// empty.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "c_interface_support.h"

namespace {

using cinterface::CountingAllocator;
using cinterface::Decimal;
using cinterface::Handle;
using testsupport::TempDir;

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

std::string RefLine(int index, double column, double row, double latitude, double longitude) {
    return "REF/" + std::to_string(index) + "," + Decimal(column) + "," + Decimal(row) + "," +
           Decimal(latitude) + "," + Decimal(longitude);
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
            continue;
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

// Every allocation of open refused in turn on charts with each record: open
// fails for memory and the allocator is left empty; open as a whole leaves
// nothing after close.
TEST_F(Georef, EveryFailureLeavesTheAllocatorEmpty) {
    std::vector<std::string> lines = {"REF/1,0,0,50,-5", "REF/2,40,30,49.99,-4.99"};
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
