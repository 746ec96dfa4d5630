// An output row's boxes straight from its band's fit. A box is the chart
// pixels whose centres lie in the bounding box of its footprint (corners
// and centre). Where the chart row hardly varies along the output row, the
// bounding boxes' tops and bottoms round to the same chart rows for every
// pixel, which bounds on the row's cubics show at once; where the chart
// column rises along the row and hardly varies down it, a box's left and
// right edges are those of its top corners, worked out once for the two
// boxes beside each corner, stepped along the row by forward differences
// in fixed point, and each chart row is summed up to each edge, or, where
// the overview serves every box, each box is summed from it between its
// edges, no chart row read.
#include "map/map_fit_boxes.h"

#include <math.h>

#include "map/map_boxes.h"
#include "map/map_overview_rows.h"
#include "map/map_row_boxes.h"

namespace bsb {

// A cubic's least and most values over t in [0, 1], bounded.
struct Range {
    double low, high;
};

static Range RangeOf(const Cubic& f) {
    double reach = fabs(f.k[1]) + fabs(f.k[2]) + fabs(f.k[3]);
    Range r = {f.k[0] - reach, f.k[0] + reach};
    return r;
}

// A lower bound of a cubic's slope over t in [0, 1].
static double LeastSlope(const Cubic& f) { return f.k[1] - 2 * fabs(f.k[2]) - 3 * fabs(f.k[3]); }

// The first chart pixel whose centre lies at or past fixed position `at`,
// within 0 … limit: ceil(at - 1/2).
static inline uint32_t EdgeAt(uint64_t at, uint32_t limit) {
    uint64_t edge = (at - ((uint64_t)1 << 31) + 0xFFFFFFFFu) >> 32;
    if (edge <= kBias) return 0;
    return edge - kBias < limit ? (uint32_t)(edge - kBias) : limit;
}

// The chart rows every box of the row spans, where they are the same for
// all; r0 == r1 where the row shows nothing; false where the row's boxes
// need the general path.
static bool RowsOfRow(const RasterShape& shape, const RowCubics& top, const RowCubics& centre,
                      const RowCubics& bottom, int32_t* r0, int32_t* r1) {
    Range a = RangeOf(top.c[1]), m = RangeOf(centre.c[1]), b = RangeOf(bottom.c[1]);
    *r0 = *r1 = 0;
    if (!(a.high < m.low && m.high < b.low)) return false;
    if (m.high < 0.0 || m.low >= shape.height) return true;
    if (!(m.low >= 0.0 && m.high < shape.height)) return false;
    *r0 = CeilingWithin(a.low - 0.5, shape.height), *r1 = CeilingWithin(b.low - 0.5, shape.height);
    return *r0 == CeilingWithin(a.high - 0.5, shape.height) && *r1 == CeilingWithin(b.high - 0.5, shape.height) &&
           *r0 < *r1;
}

// Whether the row's boxes take their chart pixels' sums: none takes the
// nearest sample nor could take its colour from `overviews` (NULL: none).
static bool BoxesTakeSums(const MapView& v, const RowCubics& top, const RowCubics& bottom,
                          const MapOverviews* overviews) {
    Range a = RangeOf(top.c[1]), b = RangeOf(bottom.c[1]);
    // Every footprint spans more than kNearestSpan down or across.
    double across = LeastSlope(top.c[0]) / v.width;
    if (!(b.low - a.high > kNearestSpan || across > kNearestSpan)) return false;
    // A box's shorter side is at most its height (the margin covers its rounding).
    return !overviews || !OverviewServes(*overviews, b.high - a.low + 1.0);
}

// Whether the overview serves every box of the row: a footprint spans at
// least the distance between its top corners across (the columns' least
// slope bounds it) and between a top and a bottom corner down.
static bool OverviewServesRow(const MapOverviews& o, const MapView& v, const RowCubics& top,
                              const RowCubics& bottom) {
    Range a = RangeOf(top.c[1]), b = RangeOf(bottom.c[1]);
    return OverviewServes(o, b.low - a.high) && OverviewServes(o, LeastSlope(top.c[0]) / v.width);
}

// Within this of each other, in chart pixels, the columns of the row's top
// corners stand for those of its bottom corners and centres: a box's left
// edge is its top left corner, its right edge its top right one (the
// columns rise along the row). It moves an edge by less than a tenth of
// what the fit may stray.
const double kCornerSlack = 1.0 / 256;

// Whether the row's bottom corners and centres keep within kCornerSlack
// of its top corners' columns.
static bool TopCornersServe(const RowCubics& top, const RowCubics& centre, const RowCubics& bottom) {
    const RowCubics* others[2] = {&centre, &bottom};
    for (int n = 0; n < 2; ++n) {
        Cubic d;
        for (int m = 0; m < 4; ++m) d.k[m] = others[n]->c[0].k[m] - top.c[0].k[m];
        Range r = RangeOf(d);
        if (!(r.low >= -kCornerSlack && r.high <= kCornerSlack)) return false;
    }
    return true;
}

// The first output pixel of the row whose centre's chart column reaches
// `column`, within 0 … width (the columns rise along the row).
static uint32_t PixelAtColumn(const Cubic& centre, uint32_t width, double column) {
    uint32_t low = 0, high = width;
    while (low < high) {
        uint32_t mid = low + (high - low) / 2;
        if (Horner(centre, (mid + 0.5) / width) >= column) high = mid;
        else low = mid + 1;
    }
    return low;
}

// EdgeAt for a position known to lie within the raster's columns, where
// it needs no clamping.
static inline uint32_t EdgeWithin(uint64_t at) {
    return (uint32_t)(((at - ((uint64_t)1 << 31) + 0xFFFFFFFFu) >> 32) - kBias);
}

// EdgesOfRow's steps, clamped to the raster or not (kWithin: every
// position lies within its columns): the steps from one exact start in an
// inner loop of their own, with no branch.
template <bool kWithin>
static bool StepEdges(const Cubic& top, uint32_t width, uint32_t first, uint32_t count, uint32_t limit,
                      uint32_t* edges, uint32_t* widest) {
    Stepper t = StepperOf(top, (double)first / width, 1.0 / width);
    uint32_t last = kWithin ? EdgeWithin(Step(&t)) : EdgeAt(Step(&t), limit);
    edges[0] = last;
    // The widest box in a register of its own: a store to the edges might
    // otherwise change it for all the compiler knows.
    uint32_t most = 0;
    bool rising = true;
    for (uint32_t k = 1; k <= count;) {
        if (k % kStepsFromExact == 0) t = StepperOf(top, (double)(first + k) / width, 1.0 / width);
        const uint32_t next = (k / kStepsFromExact + 1) * kStepsFromExact;
        const uint32_t stop = next <= count ? next : count + 1;
        for (; k < stop; ++k) {
            uint32_t edge = kWithin ? EdgeWithin(Step(&t)) : EdgeAt(Step(&t), limit);
            rising = rising & (edge > last);
            most = edge - last > most ? edge - last : most;
            edges[k] = last = edge;
        }
    }
    *widest = most;
    return rising;
}

// Fills edges[k] with the first chart column of pixel first + k, for k up
// to end - first, and *widest with the most columns a box takes: false
// where two meet (a box of no column).
static bool EdgesOfRow(const Cubic& top, uint32_t width, uint32_t first, uint32_t end, uint32_t limit,
                       uint32_t* edges, uint32_t* widest) {
    // Positions from 0 to the raster's width round to columns within it,
    // the steps straying by far less than the margin. Each term k[n] t^n
    // lies between 0 and k[n] over t in [0, 1].
    double low = top.k[0], high = top.k[0];
    for (int n = 1; n < 4; ++n) (top.k[n] < 0 ? low : high) += top.k[n];
    if (low >= 0.0 && high <= (double)limit)
        return StepEdges<true>(top, width, first, end - first, limit, edges, widest);
    return StepEdges<false>(top, width, first, end - first, limit, edges, widest);
}

// The row's top corners, centres and bottom corners as cubics, where the
// chart columns rise along the row, a sixteenth of a chart pixel an output
// pixel at least, and its top corners stand for the rest; else false.
static bool RiseAlongRow(const MapView& v, const FittedRow& row, RowCubics* top, RowCubics* centre,
                         RowCubics* bottom) {
    const double halves = 2.0 * row.rows;
    *top = RowOf(*row.fit, 2 * row.j / halves), *centre = RowOf(*row.fit, (2 * row.j + 1) / halves);
    *bottom = RowOf(*row.fit, (2 * row.j + 2) / halves);
    const double least = v.width / 16.0;
    return LeastSlope(top->c[0]) > least && LeastSlope(centre->c[0]) > least &&
           TopCornersServe(*top, *centre, *bottom);
}

bool AverageFittedRow(WindowFrame* frame, const RasterShape& shape, const MapView& v, const MapGeoref& g,
                      const FittedRow& row, const MapOverviews* overviews, const unsigned char* colours,
                      unsigned char* scratch, uint64_t scratchBytes, unsigned char* out, bool* averaged) {
    *averaged = false;
    if (16 * ((uint64_t)v.width + 1) > scratchBytes || shape.width >= kWidestSummedRow) return true;
    RowCubics top, centre, bottom;
    if (!RiseAlongRow(v, row, &top, &centre, &bottom)) return true;
    int32_t r0, r1;
    if (!RowsOfRow(shape, top, centre, bottom, &r0, &r1)) return true;
    if (r0 < r1 && !BoxesTakeSums(v, top, bottom, overviews)) return true;
    // The pixels whose centres lie on the raster's columns.
    uint32_t first = PixelAtColumn(centre.c[0], v.width, 0.0), end = PixelAtColumn(centre.c[0], v.width, shape.width);
    if (r0 >= r1 || first >= end) {
        *averaged = true;
        return true;
    }
    uint32_t* edges = (uint32_t*)scratch;
    uint32_t* sums = edges + (end - first + 1);
    uint64_t rows = (uint64_t)(r1 - r0);
    uint32_t widest = 0;
    if (!EdgesOfRow(top.c[0], v.width, first, end, (uint32_t)shape.width, edges, &widest) ||
        (uint64_t)widest * rows > kMostBoxPixels)
        return true;
    *averaged = true;
    // The band's next rows read about as many chart rows each, on from these.
    uint64_t ahead = (uint64_t)r1 - 1 + rows * (row.rows - 1 - row.j);
    int32_t lastRow = ahead < (uint64_t)shape.height ? (int32_t)ahead : shape.height - 1;
    unsigned char* at = out + 4 * (uint64_t)first;
    const uint32_t edgeCount = end - first + 1;
    // Boxes too narrow on average for the colour steps, of few pixels, take
    // packed sums: 8 bytes an edge on an 8-byte boundary after the edges
    // (within the 12 bytes an edge left for sums).
    if (edges[end - first] - edges[0] < kLeastStepWidth * (uint64_t)(end - first) && PackedBoxesServe(widest, rows)) {
        unsigned char* after = scratch + 4 * (uint64_t)edgeCount;
        uint64_t* packed = (uint64_t*)(after + ((8 - ((uintptr_t)after & 7)) & 7));
        if (!SumPackedRowEdges(frame, shape, edges, edgeCount, r0, r1, lastRow, colours, packed)) return false;
        ForStretchesInside(v, g, row.crossings, row.count, first, end, [&](uint32_t a, uint32_t b) {
            WritePackedEdgeAverages(edges, packed, a - first, b - first, rows, widest, at);
        });
        return true;
    }
    uint64_t used = 16 * (uint64_t)edgeCount;
    if (!SumRowEdges(frame, shape, edges, edgeCount, r0, r1, lastRow, colours, sums, scratch + used,
                     scratchBytes - used))
        return false;
    ForStretchesInside(v, g, row.crossings, row.count, first, end,
                       [&](uint32_t a, uint32_t b) { WriteEdgeAverages(edges, sums, a - first, b - first, rows, at); });
    return true;
}

FittedOverview OverviewFittedRow(const RasterShape& shape, const MapView& v, const MapGeoref& g,
                                 const FittedRow& row, const MapOverviews& overviews,
                                 const PaletteOverview* overview, unsigned char* scratch, uint64_t scratchBytes,
                                 unsigned char* out) {
    if (4 * ((uint64_t)v.width + 1) > scratchBytes) return kFitGeneral;
    RowCubics top, centre, bottom;
    if (!RiseAlongRow(v, row, &top, &centre, &bottom)) return kFitGeneral;
    int32_t r0, r1;
    if (!RowsOfRow(shape, top, centre, bottom, &r0, &r1)) return kFitGeneral;
    if (r0 >= r1) return kFitWritten;
    if (!OverviewServesRow(overviews, v, top, bottom)) return kFitGeneral;
    if (!overview) return kFitWantsOverview;
    // The pixels whose centres lie on the raster's columns.
    uint32_t first = PixelAtColumn(centre.c[0], v.width, 0.0), end = PixelAtColumn(centre.c[0], v.width, shape.width);
    if (first >= end) return kFitWritten;
    uint32_t* edges = (uint32_t*)scratch;
    uint32_t widest = 0;
    if (!EdgesOfRow(top.c[0], v.width, first, end, (uint32_t)shape.width, edges, &widest)) return kFitGeneral;
    unsigned char* at = out + 4 * (uint64_t)first;
    ForStretchesInside(v, g, row.crossings, row.count, first, end, [&](uint32_t a, uint32_t b) {
        WriteOverviewEdges(overviews, *overview, edges, a - first, b - first, r0, r1, at);
    });
    return kFitWritten;
}

}  // namespace bsb
