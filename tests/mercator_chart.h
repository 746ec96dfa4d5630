// A Mercator chart as a test makes one: the projection its REF/ points come
// from, held against what the library makes of them.
#ifndef BSBCHART_TESTS_MERCATOR_CHART_H
#define BSBCHART_TESTS_MERCATOR_CHART_H

#include <cmath>
#include <string>
#include <vector>

#include "c_interface_support.h"

namespace mercatorchart {

const double kPi = 3.14159265358979323846;

inline double MercatorY(double latitude) {
    return std::log(std::tan(kPi / 4 + latitude * kPi / 360)) * 180 / kPi;
}
inline double InverseMercatorY(double y) {
    return (2 * std::atan(std::exp(y * kPi / 180)) - kPi / 2) * 180 / kPi;
}

inline std::string RefLine(int index, double column, double row, double latitude, double longitude) {
    using cinterface::Decimal;
    return "REF/" + std::to_string(index) + "," + Decimal(column) + "," + Decimal(row) + "," +
           Decimal(latitude) + "," + Decimal(longitude);
}

// A Mercator chart: its north-west corner at (west, north), `scale` pixels
// to a degree of longitude, the raster turned by `skew` degrees about its
// centre.
struct Mercator {
    double west, north, scale, skew;
    int width, height;

    void ToPixel(double lon, double lat, double* column, double* row) const {
        double u = (lon - west) * scale, v = (MercatorY(north) - MercatorY(lat)) * scale;
        double c = std::cos(skew * kPi / 180), s = std::sin(skew * kPi / 180);
        double cx = width / 2.0, cy = height / 2.0;
        *column = cx + c * (u - cx) - s * (v - cy);
        *row = cy + s * (u - cx) + c * (v - cy);
    }

    void ToWorld(double column, double row, double* lon, double* lat) const {
        double c = std::cos(skew * kPi / 180), s = std::sin(skew * kPi / 180);
        double cx = width / 2.0, cy = height / 2.0;
        double u = cx + c * (column - cx) + s * (row - cy);
        double v = cy - s * (column - cx) + c * (row - cy);
        *lon = west + u / scale;
        *lat = InverseMercatorY(MercatorY(north) - v / scale);
    }

    // REF/ lines at an n x n grid of pixel positions over the raster.
    std::vector<std::string> RefLines(int n) const {
        std::vector<std::string> lines;
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) {
                double column = width * i / (n - 1.0), row = height * j / (n - 1.0), lon, lat;
                ToWorld(column, row, &lon, &lat);
                lines.push_back(RefLine(j * n + i + 1, column, row, lat, lon));
            }
        return lines;
    }
};

}  // namespace mercatorchart

#endif
