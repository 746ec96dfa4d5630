// Where a chart's coverage lies: a WGS84 position inside its polygon, a
// rectangle meeting it, and the order of detail charts are drawn in.
#include <math.h>

#include "catalog/catalog.h"

namespace bsb {

// `longitude` moved by whole turns to within 180 degrees of the polygon's middle.
static double ToPolygon(const CatalogChart& chart, double longitude) {
    double middle = 0.5 * (chart.low + chart.high);
    return longitude - 360.0 * floor((longitude - middle + 180.0) / 360.0);
}

static bool InsidePolygon(const CatalogChart& chart, double x, double y) {
    const double* xs = chart.longitudes;
    const double* ys = chart.latitudes;
    uint32_t n = chart.summary.vertex_count;
    bool inside = false;
    for (uint32_t i = 0, j = n - 1; i < n; j = i++) {
        if ((ys[i] > y) != (ys[j] > y) && x < xs[j] + (y - ys[j]) * (xs[i] - xs[j]) / (ys[i] - ys[j]))
            inside = !inside;
    }
    return inside;
}

bool CoverageHolds(const CatalogChart& chart, double longitude, double latitude) {
    const bsbchart_catalog_chart& s = chart.summary;
    if (!(latitude >= s.south && latitude <= s.north) || !isfinite(longitude)) return false;
    double x = ToPolygon(chart, longitude);
    if (x < chart.low || x > chart.high) return false;
    return InsidePolygon(chart, x, latitude);
}

// Whether segment (x0, y0) - (x1, y1) has a part inside the rectangle
// (Liang-Barsky clipping).
static bool SegmentMeets(double x0, double y0, double x1, double y1, double west, double north,
                         double east, double south) {
    double t0 = 0.0, t1 = 1.0, dx = x1 - x0, dy = y1 - y0;
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {x0 - west, east - x0, y0 - south, north - y0};
    for (int k = 0; k < 4; ++k) {
        if (p[k] == 0.0) {
            if (q[k] < 0.0) return false;
            continue;
        }
        double t = q[k] / p[k];
        if (p[k] < 0.0) t0 = fmax(t0, t);
        else t1 = fmin(t1, t);
        if (t0 > t1) return false;
    }
    return true;
}

bool CoverageMeets(const CatalogChart& chart, double west, double north, double east, double south) {
    const bsbchart_catalog_chart& s = chart.summary;
    if (south > s.north || north < s.south) return false;
    if (east - west < 360.0) {
        double shift = ToPolygon(chart, 0.5 * (west + east)) - 0.5 * (west + east);
        west += shift;
        east += shift;
        if (east < chart.low || west > chart.high) return false;
    } else {
        west = chart.low;
        east = chart.high;
    }
    uint32_t n = s.vertex_count;
    for (uint32_t i = 0, j = n - 1; i < n; j = i++)
        if (SegmentMeets(chart.longitudes[j], chart.latitudes[j], chart.longitudes[i], chart.latitudes[i],
                         west, north, east, south))
            return true;
    // No edge enters the rectangle: it lies wholly inside the polygon or apart.
    return InsidePolygon(chart, 0.5 * (west + east), 0.5 * (north + south));
}

bool LessDetailedFirst(const CatalogChart& a, uint32_t ia, const CatalogChart& b, uint32_t ib) {
    if (a.detail != b.detail) return a.detail > b.detail;
    if (a.summary.metres_per_pixel != b.summary.metres_per_pixel)
        return a.summary.metres_per_pixel > b.summary.metres_per_pixel;
    return ia < ib;
}

}  // namespace bsb
