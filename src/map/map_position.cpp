// Positions of a map view: the Mercator plane, WGS84 and the chart's pixels.
#include <math.h>
#include <stdlib.h>

#include "map/map_view.h"

namespace bsb {

const double kPi = 3.14159265358979323846;
const double kDegree = kPi / 180.0;
// The sphere's radius of the Mercator plane, in metres.
const double kEarthRadius = 6378137.0;

// Zoom z splits u and v from 0 to 1 into 2^z tiles of `size` pixels, so each output pixel steps 1
// / (2^z · size) with no turn: z = 1, x = 1, y = 0, size = 256 starts at u = 0.5, v = 0 and steps
// 1/512.
MapView TileView(uint32_t z, uint32_t x, uint32_t y, uint32_t size) {
    double tiles = ldexp(1.0, (int)z);
    double step = 1.0 / (tiles * size);
    MapView view = {x / tiles, y / tiles, step, 0.0, 0.0, step, size, size};
    return view;
}

MapView CentredView(double longitude, double latitude, double metres, double bearing,
                    uint32_t width, uint32_t height) {
    double u = (longitude + 180.0) / 360.0;
    double v = MercatorOrdinate(latitude);
    // This is u per output pixel: a full turn of u spans the parallel, cos(latitude) · 2πR metres,
    // so 1000 metres a pixel at the equator gives about 2.5e-5.
    double s = metres / (cos(latitude * kDegree) * 2 * kPi * kEarthRadius);
    double co = cos(bearing * kDegree) * s, si = sin(bearing * kDegree) * s;
    // The halves set the origin back so that output position (width / 2, height / 2) lands on (u,
    // v), whatever the bearing.
    double halfW = width / 2.0, halfH = height / 2.0;
    // Screen right is the bearing plus 90 degrees, screen down its reverse.
    MapView view = {u - halfW * co + halfH * si, v - halfW * si - halfH * co, co, -si, si, co,
                    width, height};
    return view;
}

// Latitude 0 gives tan(π/4) = 1, so v = 0.5, and v grows southward toward 1.
double MercatorOrdinate(double latitude) {
    return 0.5 - log(tan(kPi / 4 + latitude * kDegree / 2)) / (2 * kPi);
}

// This inverts MercatorOrdinate: v = 0.5 gives sinh(0) = 0, so latitude 0.
double MercatorLatitude(double v) {
    return atan(sinh(kPi * (1.0 - 2.0 * v))) / kDegree;
}

void MercatorToWgs84(double u, double v, double* longitude, double* latitude) {
    *longitude = u * 360.0 - 180.0;
    *latitude = MercatorLatitude(v);
}

// u and v are affine in the output position, and latitude falls as v
// grows: the corners bound them.
void ViewBounds(const MapView& view, double* west, double* north, double* east, double* south) {
    double w = view.width, h = view.height;
    double us[4] = {view.u0, view.u0 + view.a * w, view.u0 + view.b * h, view.u0 + view.a * w + view.b * h};
    double vs[4] = {view.v0, view.v0 + view.c * w, view.v0 + view.d * h, view.v0 + view.c * w + view.d * h};
    double lowU = us[0], highU = us[0], lowV = vs[0], highV = vs[0];
    for (int k = 1; k < 4; ++k) {
        lowU = fmin(lowU, us[k]), highU = fmax(highU, us[k]);
        lowV = fmin(lowV, vs[k]), highV = fmax(highV, vs[k]);
    }
    *west = lowU * 360.0 - 180.0;
    *east = highU * 360.0 - 180.0;
    *north = MercatorLatitude(lowV);
    *south = MercatorLatitude(highV);
}

// Returns false when either polynomial gives a non-finite value, though every output is still
// written, including the chart-datum position.
bool MapToChart(const MapGeoref& g, double longitude, double latitude, double* column,
                double* row, double* chartLongitude, double* chartLatitude) {
    double x, y;
    ChartDatumPosition(g, longitude, latitude, &x, &y);
    *column = EvaluatePolynomial(g.wpx->order, g.wpx->coefficients, x + g.cph, y);
    *row = EvaluatePolynomial(g.wpy->order, g.wpy->coefficients, x + g.cph, y);
    *chartLongitude = x;
    *chartLatitude = y;
    return isfinite(*column) && isfinite(*row);
}

void ChartDatumPosition(const MapGeoref& g, double longitude, double latitude, double* chartLongitude,
                        double* chartLatitude) {
    // Example: centre 170 and shifted longitude -175 give d = -345, remainder 15 and chart
    // longitude 185, so positions across the antimeridian stay beside the centre.
    double x = longitude - g.shiftLongitude, d = x - g.centreLongitude;
    // remainder() leaves a difference within half a turn as it is.
    *chartLongitude = g.centreLongitude + (d >= -180.0 && d <= 180.0 ? d : remainder(d, 360.0));
    *chartLatitude = latitude - g.shiftLatitude;
}

// Callers see a failed conversion as NAN in both column and row.
void ViewToChart(const MapView& v, const MapGeoref& g, double px, double py, double* column, double* row) {
    double longitude, latitude, lon, lat;
    MercatorToWgs84(v.u0 + v.a * px + v.b * py, v.v0 + v.c * px + v.d * py, &longitude, &latitude);
    if (!MapToChart(g, longitude, latitude, column, row, &lon, &lat)) *column = *row = NAN;
}

void LatitudeToChart(const MapView& v, const MapGeoref& g, double px, double latitude, double* column,
                     double* row) {
    double lon, lat;
    // Longitude comes from px alone, and the caller supplies the latitude.
    if (!MapToChart(g, (v.u0 + v.a * px) * 360.0 - 180.0, latitude, column, row, &lon, &lat)) *column = *row = NAN;
}

// Hands visit(longitude) each longitude where an edge of the border crosses
// the latitude (a ray east from a point crosses the edges east of it).
template <typename Visit>
static void VisitCrossings(const MapGeoref& g, double chartLatitude, Visit& visit) {
    const PolygonVertex* p = g.polygon;
    uint32_t n = g.polygonCount;
    double c = g.centreLongitude;
    // Starting from the last vertex makes the closing edge count, and wrapping each longitude to
    // within half a turn of the centre keeps an edge across the antimeridian short.
    double prevX = c + remainder(p[n - 1].longitude - c, 360.0), prevY = p[n - 1].latitude;
    for (uint32_t k = 0; k < n; ++k) {
        double x = c + remainder(p[k].longitude - c, 360.0), y = p[k].latitude;
        // The half-open test counts a vertex on the latitude on one side only and skips level
        // edges, so the division below never meets y == prevY.
        if ((y > chartLatitude) != (prevY > chartLatitude))
            visit(prevX + (chartLatitude - prevY) / (y - prevY) * (x - prevX));
        prevX = x, prevY = y;
    }
}

struct ParityVisit {
    double longitude;
    bool inside;
    // Each crossing strictly east of the point flips the parity, so an odd count means inside.
    void operator()(double at) {
        if (longitude < at) inside = !inside;
    }
};

bool InsideBorder(const MapGeoref& g, double chartLongitude, double chartLatitude) {
    // Fewer than three vertices make no border, so every position counts as inside.
    if (g.polygonCount < 3) return true;
    ParityVisit parity = {chartLongitude, false};
    VisitCrossings(g, chartLatitude, parity);
    return parity.inside;
}

struct CollectVisit {
    double* at;
    uint32_t count;
    void operator()(double longitude) { at[count++] = longitude; }
};

static int CompareLongitudes(const void* a, const void* b) {
    double x = *(const double*)a, y = *(const double*)b;
    return x < y ? -1 : (x > y ? 1 : 0);
}

// `at` needs room for polygonCount values, since each edge crosses at most once, and it is sorted
// ascending for InsideCrossings.
uint32_t BorderCrossings(const MapGeoref& g, double chartLatitude, double* at) {
    if (g.polygonCount < 3) return 0;
    CollectVisit collect = {at, 0};
    VisitCrossings(g, chartLatitude, collect);
    qsort(at, collect.count, sizeof(double), CompareLongitudes);
    return collect.count;
}

bool InsideCrossings(const double* at, uint32_t count, double chartLongitude) {
    // Example: with at = {10, 20, 30, 40}, longitude 15 leaves low = 1 and three crossings east,
    // so it is inside; 25 leaves low = 2, outside. A crossing equal to the point counts as west,
    // as in ParityVisit.
    uint32_t low = 0, high = count;  // the crossings at or west of the point: at[0 … low)
    while (low < high) {
        uint32_t mid = low + (high - low) / 2;
        if (at[mid] <= chartLongitude) low = mid + 1;
        else high = mid;
    }
    return ((count - low) & 1) != 0;
}

}  // namespace bsb
