// The general path's pieces for output pixels taken one at a time: the
// border test at a position, each pixel's box from its corners and centre,
// and the band's boxes ordered by chart row.
#include "map/map_pixel_boxes.h"

#include <math.h>
#include <string.h>


namespace bsb {

// Sorts the band's first row << 32 | pixel entries by first row, keeping
// the pixels' order within a row: as many passes of a radix sort as the
// rows' span needs, through `scratch` (count entries).
const int kRadixBits = 11;

void SortByRow(uint64_t* order, uint32_t count, uint64_t* scratch) {
    if (count == 0) return;
    uint32_t low = (uint32_t)(order[0] >> 32), high = low;
    bool sorted = true;
    for (uint32_t k = 1; k < count; ++k) {
        uint32_t r = (uint32_t)(order[k] >> 32);
        sorted = sorted && r >= (uint32_t)(order[k - 1] >> 32);
        low = r < low ? r : low, high = r > high ? r : high;
    }
    if (sorted) return;
    uint64_t* from = order;
    uint64_t* to = scratch;
    for (uint32_t shift = 0; shift < 32 && ((uint64_t)(high - low) >> shift) != 0; shift += kRadixBits) {
        uint32_t starts[(1 << kRadixBits) + 1];
        memset(starts, 0, sizeof(starts));
        const uint32_t mask = (1u << kRadixBits) - 1;
        for (uint32_t k = 0; k < count; ++k) ++starts[((((uint32_t)(from[k] >> 32)) - low) >> shift & mask) + 1];
        for (uint32_t d = 0; d < (1u << kRadixBits); ++d) starts[d + 1] += starts[d];
        for (uint32_t k = 0; k < count; ++k) to[starts[(((uint32_t)(from[k] >> 32)) - low) >> shift & mask]++] = from[k];
        uint64_t* swap = from;
        from = to, to = swap;
    }
    if (from != order) memcpy(order, from, sizeof(uint64_t) * count);
}

// The latitude of output row position py where a row keeps one (a view
// not turned), worked out once for the row; else NAN.
double RowLatitude(const MapView& v, double py) {
    return v.c == 0.0 ? MercatorLatitude(v.v0 + v.d * py) : NAN;
}

// Whether output position (px, py) lies inside the border: along a row that
// keeps one latitude by its crossings, else on its own.
bool InsideAt(const MapView& v, const MapGeoref& g, const RowBorder& border, double px, double py) {
    if (g.polygonCount < 3) return true;
    double longitude, latitude, lon, lat;
    if (isnan(border.latitude)) {
        MercatorToWgs84(v.u0 + v.a * px + v.b * py, v.v0 + v.c * px + v.d * py, &longitude, &latitude);
        ChartDatumPosition(g, longitude, latitude, &lon, &lat);
        return InsideBorder(g, lon, lat);
    }
    longitude = (v.u0 + v.a * px + v.b * py) * 360.0 - 180.0;
    ChartDatumPosition(g, longitude, border.latitude, &lon, &lat);
    return InsideCrossings(border.at, border.count, lon);
}

// The box of output pixel (i, j) taking the nearest sample: none outside
// the raster or the border.
Box NearestBox(const MapView& v, const MapGeoref& g, const RasterShape& shape, const double* centre,
                      const RowBorder& border, uint32_t i, uint32_t j) {
    Box none = {0, 0, 0, 0, 0.0f};
    double column = centre[0], row = centre[1];
    if (!(column >= 0.0 && column < shape.width && row >= 0.0 && row < shape.height)) return none;
    if (!InsideAt(v, g, border, i + 0.5, j + 0.5)) return none;
    int32_t c = (int32_t)column, r = (int32_t)row;
    Box nearest = {c, c + 1, r, r + 1, 1.0f};
    return nearest;
}

// The box of output pixel (i, j): none outside the raster or the border.
Box PixelBox(const MapView& v, const MapGeoref& g, const RasterShape& shape,
                    const double* corners, const double* centre, const RowBorder& border, uint32_t i,
                    uint32_t j, LastEdges* last) {
    Box nearest = NearestBox(v, g, shape, centre, border, i, j);
    if (nearest.c0 >= nearest.c1) return nearest;
    double column = centre[0], row = centre[1];
    double lowC = column, highC = column, lowR = row, highR = row;
    for (int k = 0; k < 4; ++k) {
        const double* p = corners + 2 * ((uint64_t)(k >> 1) * (v.width + 1) + i + (k & 1));
        if (!isfinite(p[0]) || !isfinite(p[1])) return nearest;
        lowC = p[0] < lowC ? p[0] : lowC, highC = p[0] > highC ? p[0] : highC;
        lowR = p[1] < lowR ? p[1] : lowR, highR = p[1] > highR ? p[1] : highR;
    }
    if (highC - lowC <= kNearestSpan && highR - lowR <= kNearestSpan) return nearest;
    Box box;
    box.span = (float)(highC - lowC < highR - lowR ? highC - lowC : highR - lowR);
    ColumnsIn(lowC, highC, shape.width, last, &box.c0, &box.c1);
    RowsIn(lowR, highR, shape.height, last, &box.r0, &box.r1);
    if (box.c0 >= box.c1 || box.r0 >= box.r1) return nearest;
    return box;
}

static inline double Least(double a, double b) { return a < b ? a : b; }
static inline double Most(double a, double b) { return a > b ? a : b; }

// Whether every pixel of an output row takes the nearest sample: its
// footprint, corners and centre, no more than kNearestSpan across either
// way. `corners` holds the row's top and bottom corners, `centres` its
// centres. (A corner that is NAN may pass: PixelBox too gives such a pixel
// the nearest sample.)
bool RowTakesNearest(const double* corners, const double* centres, uint32_t width) {
    const double* below = corners + 2 * ((uint64_t)width + 1);
    bool near = true;
    for (uint32_t i = 0; i < width; ++i) {
        const double* a = corners + 2 * (uint64_t)i;
        const double* b = below + 2 * (uint64_t)i;
        const double* m = centres + 2 * (uint64_t)i;
        double lowC = Least(Least(Least(a[0], a[2]), Least(b[0], b[2])), m[0]);
        double highC = Most(Most(Most(a[0], a[2]), Most(b[0], b[2])), m[0]);
        double lowR = Least(Least(Least(a[1], a[3]), Least(b[1], b[3])), m[1]);
        double highR = Most(Most(Most(a[1], a[3]), Most(b[1], b[3])), m[1]);
        near = near & (highC - lowC <= kNearestSpan) & (highR - lowR <= kNearestSpan);
    }
    return near;
}

}  // namespace bsb
