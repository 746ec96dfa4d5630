// Chart positions of a band of output pixels, worked out exactly only on a
// grid and interpolated between. A cell of the grid is kept when its
// bilinear interpolation stays within half the allowed error at its centre
// and the midpoints of its sides, where a smooth mapping strays furthest
// from it; otherwise it is halved until it passes or is one pixel wide.
// The error allowed (GridTolerance) is tighter than an eighth of an output
// pixel, which zoomed out would move the edges of the footprints that are
// averaged by a good part of their size.
#include <math.h>

#include "map/map_view.h"

namespace bsb {

// Output pixels a side of the grid's coarsest cells.
const uint32_t kGridStep = 16;

struct Point {
    double column, row;
};

// A band of at most this many rows of a view not turned keeps the latitude
// of each of its half-pixel ordinates once worked out: every exact point
// lies on one of them, and the Mercator inverse is most of a point's cost.
const uint32_t kLatitudeRows = 64;

struct GridBand {
    const MapView* view;
    const MapGeoref* georef;
    uint32_t j0, width, rows;
    double* corners;
    double* centres;
    double* latitudes;  // 2 * rows + 1, NAN until worked out; NULL: none kept
};

static Point Exact(const GridBand& b, double px, double py) {
    Point p;
    double half = 2.0 * py;
    if (b.latitudes && half >= 0.0 && half <= 2.0 * b.rows && half == (double)(uint32_t)half) {
        double* latitude = b.latitudes + (uint32_t)half;
        if (isnan(*latitude)) *latitude = MercatorLatitude(b.view->v0 + b.view->d * (py + b.j0));
        LatitudeToChart(*b.view, *b.georef, px, *latitude, &p.column, &p.row);
        return p;
    }
    ViewToChart(*b.view, *b.georef, px, py + b.j0, &p.column, &p.row);
    return p;
}

// (Positions are raster pixels, far below where the squares would overflow;
// one that does gives infinity, failing the cell.)
static double Distance(Point a, Point b) {
    double dc = a.column - b.column, dr = a.row - b.row;
    return sqrt(dc * dc + dr * dr);
}

static Point Blend(Point a, Point b, double t) {
    Point p = {a.column + (b.column - a.column) * t, a.row + (b.row - a.row) * t};
    return p;
}

// The cell's corners: top left, top right, bottom left, bottom right.
struct Cell {
    uint32_t x0, y0, x1, y1;
    Point p[4];
};

static Point Bilinear(const Cell& c, double x, double y) {
    double s = (x - c.x0) / (c.x1 - c.x0), t = (y - c.y0) / (c.y1 - c.y0);
    return Blend(Blend(c.p[0], c.p[1], s), Blend(c.p[2], c.p[3], s), t);
}

static bool Finite(const Cell& c) {
    for (int k = 0; k < 4; ++k)
        if (!isfinite(c.p[k].column) || !isfinite(c.p[k].row)) return false;
    return true;
}

double GridTolerance(double scale) {
    return scale > 8.0 ? scale / 64.0 : 1.0 / 8.0;
}

// Whether the cell's interpolation holds, to half the error allowed, the
// output pixel's size taken along the cell's shorter-scaled side.
static bool Holds(const GridBand& b, const Cell& c) {
    if (!Finite(c)) return false;
    double scale = fmin(Distance(c.p[0], c.p[1]) / (c.x1 - c.x0), Distance(c.p[0], c.p[2]) / (c.y1 - c.y0));
    double limit = GridTolerance(scale) / 2;
    double xm = (c.x0 + c.x1) / 2.0, ym = (c.y0 + c.y1) / 2.0;
    const double probes[5][2] = {{xm, ym}, {xm, (double)c.y0}, {xm, (double)c.y1},
                                 {(double)c.x0, ym}, {(double)c.x1, ym}};
    for (int k = 0; k < 5; ++k) {
        double err = Distance(Exact(b, probes[k][0], probes[k][1]), Bilinear(c, probes[k][0], probes[k][1]));
        if (!(err <= limit)) return false;
    }
    return true;
}

static void Store(double* at, Point p) {
    at[0] = p.column;
    at[1] = p.row;
}

// Stores the cell's positions: along each row of the lattice, from the
// cell's left side to its right in equal steps (the bilinear interpolation
// is linear along a row).
static void FillCell(const GridBand& b, const Cell& c, bool exact) {
    double width = c.x1 - c.x0, step = 1.0 / width;
    for (uint32_t y = c.y0; y <= c.y1; ++y) {
        double t = (double)(y - c.y0) / (c.y1 - c.y0);
        Point left = Blend(c.p[0], c.p[2], t), right = Blend(c.p[1], c.p[3], t);
        double* at = b.corners + 2 * ((uint64_t)y * (b.width + 1) + c.x0);
        for (uint32_t x = 0; x <= c.x1 - c.x0; ++x, at += 2) Store(at, Blend(left, right, x * step));
    }
    for (uint32_t y = c.y0; y < c.y1; ++y) {
        double py = y + 0.5;
        if (exact) {
            for (uint32_t x = c.x0; x < c.x1; ++x) Store(b.centres + 2 * ((uint64_t)y * b.width + x), Exact(b, x + 0.5, py));
            continue;
        }
        double t = (py - c.y0) / (c.y1 - c.y0);
        Point left = Blend(c.p[0], c.p[2], t), right = Blend(c.p[1], c.p[3], t);
        double* at = b.centres + 2 * ((uint64_t)y * b.width + c.x0);
        for (uint32_t x = 0; x < c.x1 - c.x0; ++x, at += 2) Store(at, Blend(left, right, (x + 0.5) * step));
    }
}

static Cell MakeCell(const GridBand& b, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1) {
    Cell c = {x0, y0, x1, y1, {Exact(b, x0, y0), Exact(b, x1, y0), Exact(b, x0, y1), Exact(b, x1, y1)}};
    return c;
}

// Halves the cell along each side longer than a pixel. The recursion is at
// most about 2·log2(kGridStep) deep.
static void Resolve(const GridBand& b, const Cell& c) {
    bool single = c.x1 - c.x0 <= 1 && c.y1 - c.y0 <= 1;
    if (single || Holds(b, c)) {
        FillCell(b, c, single);
        return;
    }
    uint32_t xm = c.x1 - c.x0 > 1 ? (c.x0 + c.x1) / 2 : c.x1;
    uint32_t ym = c.y1 - c.y0 > 1 ? (c.y0 + c.y1) / 2 : c.y1;
    Resolve(b, MakeCell(b, c.x0, c.y0, xm, ym));
    if (xm < c.x1) Resolve(b, MakeCell(b, xm, c.y0, c.x1, ym));
    if (ym < c.y1) Resolve(b, MakeCell(b, c.x0, ym, xm, c.y1));
    if (xm < c.x1 && ym < c.y1) Resolve(b, MakeCell(b, xm, ym, c.x1, c.y1));
}

void GridPositions(const MapView& view, const MapGeoref& georef, uint32_t j0, uint32_t rows,
                   double* corners, double* centres) {
    double latitudes[2 * kLatitudeRows + 1];
    bool keep = view.b == 0.0 && view.c == 0.0 && rows <= kLatitudeRows;
    for (uint32_t k = 0; keep && k <= 2 * rows; ++k) latitudes[k] = NAN;
    GridBand b = {&view, &georef, j0, view.width, rows, corners, centres, keep ? latitudes : 0};
    for (uint32_t y = 0; y < rows; y += kGridStep) {
        uint32_t y1 = rows - y < kGridStep ? rows : y + kGridStep;
        Point top = Exact(b, 0, y), bottom = Exact(b, 0, y1);
        // Each cell takes its left corners from its neighbour's right ones.
        for (uint32_t x = 0; x < view.width; x += kGridStep) {
            uint32_t x1 = view.width - x < kGridStep ? view.width : x + kGridStep;
            Cell c = {x, y, x1, y1, {top, Exact(b, x1, y), bottom, Exact(b, x1, y1)}};
            Resolve(b, c);
            top = c.p[1], bottom = c.p[3];
        }
    }
}

}  // namespace bsb
