/*
 * Writes a grid of tiny 96 x 64 Mercator charts, each with a four-colour palette, a framed plain
 * fill, and georeference polynomials that are exact linear maps between pixels and degrees.
 * WriteManyCharts places sheet i by its index alone. Header and Paint take the sheet's name, scale
 * and fill from that same index, so a given count always gives the same charts in the same places.
 */
#include "many_charts.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "chart_writer.h"

namespace samples {

namespace {

constexpr int kWidth = 96;
constexpr int kHeight = 64;
constexpr double kCellLon = 0.09;   // degrees between neighbouring sheets
constexpr double kCellLat = 0.063;
constexpr double kSpanLon = 0.1;    // degrees a sheet covers: neighbours overlap
constexpr double kSpanLat = 0.07;
constexpr double kWestmost = -30.0;
constexpr double kNorthmost = 40.0;
constexpr double kScales[3] = {20000.0, 50000.0, 100000.0};

std::string Real(double value) {
    char text[40];
    std::snprintf(text, sizeof text, "%.12f", value);
    return text;
}

// A cubic record whose only terms are the linear ones.
std::string LinearRecord(const char* key, double c0, double cx, double cy) {
    return std::string(key) + "3," + Real(c0) + "," + Real(cx) + "," + Real(cy) + ",0,0,0,0,0,0,0\r\n";
}

std::string Header(int i, double west, double north) {
    const std::string eol = "\r\n";
    char name[64];
    std::snprintf(name, sizeof name, "MANY %05d", i);
    std::string t = "VER/3.0" + eol;
    t += "CED/SE=1,RE=01,ED=01/01/2026" + eol;
    t += std::string("BSB/NA=") + name + ",NU=M" + std::to_string(i) + ",RA=" + std::to_string(kWidth) + "," +
         std::to_string(kHeight) + ",DU=254" + eol;
    t += "KNP/SC=" + std::to_string((int)kScales[i % 3]) +
         ",GD=WGS84,PR=MERCATOR,PP=0.0,PI=UNKNOWN,SP=UNKNOWN,SK=0.0,TA=90.0,UN=METRES,SD=UNKNOWN" + eol;
    t += "OST/1" + eol + "IFM/4" + eol;
    const int rgb[4][3] = {{255, 255, 255}, {246, 224, 160}, {140, 196, 236}, {0, 0, 0}};
    for (int k = 0; k < 4; ++k)
        t += "RGB/" + std::to_string(k + 1) + "," + std::to_string(rgb[k][0]) + "," + std::to_string(rgb[k][1]) +
             "," + std::to_string(rgb[k][2]) + eol;
    t += "CPH/0.0" + eol;
    // PWX/PWY give lon = west + x * perColumn and lat = north - y * perRow, and WPX/WPY invert
    // them as x = (lon - west) / perColumn and y = (north - lat) / perRow. With perColumn = 0.1 /
    // 96, about 0.00104, column 96 lands exactly on west + 0.1.
    const double perColumn = kSpanLon / kWidth, perRow = kSpanLat / kHeight;
    t += LinearRecord("PWX/", west, perColumn, 0.0);
    t += LinearRecord("PWY/", north, 0.0, -perRow);
    t += LinearRecord("WPX/", -west / perColumn, 1.0 / perColumn, 0.0);
    t += LinearRecord("WPY/", north / perRow, 0.0, -1.0 / perRow);
    return t;
}

// Fills the picture with palette entry 1, 2 or 3 in turn by index, and frames it with a one-pixel
// border of entry 4.
chartwriter::Picture Paint(int i) {
    chartwriter::Picture picture;
    picture.width = kWidth;
    picture.height = kHeight;
    picture.pixels.assign((size_t)kWidth * kHeight, (uint8_t)(1 + i % 3));
    for (int x = 0; x < kWidth; ++x) picture.set(x, 0, 4), picture.set(x, kHeight - 1, 4);
    for (int y = 0; y < kHeight; ++y) picture.set(0, y, 4), picture.set(kWidth - 1, y, 4);
    return picture;
}

}  // namespace

bool WriteManyCharts(const std::string& dir, int count) {
    // Rows are ceil(sqrt(count)) sheets wide and start at the north-west corner. For example, a
    // count of 10 gives 4 columns, and sheet 5 then sits in column 1 of row 1, at west -29.91 and
    // north 39.937.
    const int columns = (int)std::ceil(std::sqrt((double)count));
    for (int i = 0; i < count; ++i) {
        const double west = kWestmost + (i % columns) * kCellLon;
        const double north = kNorthmost - (i / columns) * kCellLat;
        const std::vector<uint8_t> bytes = chartwriter::BuildChart(Header(i, west, north), Paint(i), 4);
        char file[32];
        // The leading slash is there because the name is appended directly to the dir string.
        std::snprintf(file, sizeof file, "/many-%05d.kap", i);
        if (bytes.empty() || !chartwriter::WriteFileBytes(dir + file, bytes)) {
            std::fprintf(stderr, "bsbchart-samples: cannot write %s%s\n", dir.c_str(), file);
            return false;
        }
    }
    return true;
}

}  // namespace samples
