// An output row's boxes at once: each corner's lowest and highest chart
// column and row over the row's top and bottom is taken once for the two
// pixels beside it, and the border's crossings become the output columns
// where the row goes in or out, instead of a test a pixel.
#include "map/map_row_boxes.h"

#include <math.h>

#include "map/map_boxes.h"
#include "map/map_nearest.h"

namespace bsb {

static inline double Least(double a, double b) { return a < b ? a : b; }
static inline double Most(double a, double b) { return a > b ? a : b; }

// A corner's extent over the row's top and bottom.
struct Edge {
    double lowC, highC, lowR, highR;
};

// A chart coordinate's value from a stepper's fixed point.
static inline double Unfixed(uint64_t at) {
    return (double)(int64_t)(at - (kBias << 32)) * (1.0 / kFixedOne);
}

// The row's cubics stepped along its corners (t = k / width) or its
// centres (t = (k + 1/2) / width), column and row, from an exact start.
struct RowStepper {
    const RowCubics* cubics;
    double offset, h;
    Stepper s[2];

    void Restart(uint32_t k) {
        for (int q = 0; q < 2; ++q) s[q] = StepperOf(cubics->c[q], (k + offset) * h, h);
    }
    void Next(double* column, double* row) {
        *column = Unfixed(Step(&s[0]));
        *row = Unfixed(Step(&s[1]));
    }
};

static Edge NextEdge(RowStepper* top, RowStepper* bottom) {
    double a[2], b[2];
    top->Next(&a[0], &a[1]);
    bottom->Next(&b[0], &b[1]);
    Edge e = {Least(a[0], b[0]), Most(a[0], b[0]), Least(a[1], b[1]), Most(a[1], b[1])};
    return e;
}

// Output pixels whose centres are bounded together, to pass over those off
// the raster without stepping.
const uint32_t kSkipPixels = 32;

// Beyond the bound, what the stepped centres may stray from the cubics'.
const double kStepMargin = 1.0 / 64;

// Whether the centres at t from t0 to t0 + d all lie off the raster, by the
// cubics' expansions about t0.
static bool CentresOffRaster(const RowCubics& centre, const RasterShape& shape, double t0, double d) {
    for (int q = 0; q < 2; ++q) {
        const double* k = centre.c[q].k;
        double slope = k[1] + (2 * k[2] + 3 * k[3] * t0) * t0, bend = k[2] + 3 * k[3] * t0;
        double reach = (fabs(slope) + (fabs(bend) + fabs(k[3]) * d) * d) * d + kStepMargin;
        double at = Horner(centre.c[q], t0), limit = q == 0 ? shape.width : shape.height;
        if (!(at + reach >= 0.0 && at - reach < limit)) return true;
    }
    return false;
}

// The boxes of output pixels a … b - 1, inside the border: the corners and
// centres stepped from exact values at the first pixel on the raster after
// any passed over, and every kStepsFromExact pixels on.
static void StretchBoxes(const RasterShape& shape, const RowCubics* cubics, double h, uint32_t a, uint32_t b,
                         Box* boxes) {
    RowStepper top = {&cubics[0], 0.0, h, {}}, centres = {&cubics[1], 0.5, h, {}};
    RowStepper bottom = {&cubics[2], 0.0, h, {}};
    LastEdges last = {NAN, NAN, NAN, 0, 0, 0};
    Edge left = {0, 0, 0, 0};
    // The pixel the steppers are at (none before the first block on the
    // raster), and the one they last started exact at.
    uint32_t at = UINT32_MAX, exact = a;
    for (uint32_t first = a; first < b;) {
        uint32_t end = b - first > kSkipPixels ? first + kSkipPixels : b;
        if (CentresOffRaster(cubics[1], shape, (first + 0.5) * h, (end - 1 - first) * h)) {
            first = end;
            continue;
        }
        if (first != at || first - exact >= kStepsFromExact) {
            top.Restart(first), bottom.Restart(first), centres.Restart(first);
            left = NextEdge(&top, &bottom);
            exact = first;
        }
        for (uint32_t i = first; i < end; ++i) {
            Edge right = NextEdge(&top, &bottom);
            double column, r;
            centres.Next(&column, &r);
            double lowC = Least(Least(left.lowC, right.lowC), column);
            double highC = Most(Most(left.highC, right.highC), column);
            double lowR = Least(Least(left.lowR, right.lowR), r), highR = Most(Most(left.highR, right.highR), r);
            left = right;
            if (!(column >= 0.0 && column < shape.width && r >= 0.0 && r < shape.height)) continue;
            int32_t c = (int32_t)column, k = (int32_t)r;
            Box one = {c, c + 1, k, k + 1, 1.0f};
            boxes[i] = one;
            if (highC - lowC <= kNearestSpan && highR - lowR <= kNearestSpan) continue;
            Box box;
            box.span = (float)(highC - lowC < highR - lowR ? highC - lowC : highR - lowR);
            ColumnsIn(lowC, highC, shape.width, &last, &box.c0, &box.c1);
            RowsIn(lowR, highR, shape.height, &last, &box.r0, &box.r1);
            if (box.c0 < box.c1 && box.r0 < box.r1) boxes[i] = box;
        }
        first = at = end;
    }
}

void UprightRowBoxes(const MapView& v, const MapGeoref& g, const RasterShape& shape, const BandFit& fit,
                     uint32_t rows, uint32_t j, const double* crossings, uint32_t crossingCount, Box* boxes) {
    const Box none = {0, 0, 0, 0, 0.0f};
    for (uint32_t i = 0; i < v.width; ++i) boxes[i] = none;
    const double halves = 2.0 * rows, h = 1.0 / v.width;
    const RowCubics cubics[3] = {RowOf(fit, 2 * j / halves), RowOf(fit, (2 * j + 1) / halves),
                                 RowOf(fit, (2 * j + 2) / halves)};
    ForStretchesInside(v, g, crossings, crossingCount, 0, v.width,
                       [&](uint32_t a, uint32_t b) { StretchBoxes(shape, cubics, h, a, b, boxes); });
}

void NearestRowBoxes(const MapView& v, const MapGeoref& g, const RasterShape& shape, const RowCubics& centre,
                     const double* crossings, uint32_t count, Box* boxes) {
    const Box none = {0, 0, 0, 0, 0.0f};
    for (uint32_t i = 0; i < v.width; ++i) boxes[i] = none;
    const double width = v.width;
    ForStretchesInside(v, g, crossings, count, 0, v.width, [&](uint32_t a, uint32_t b) {
        for (uint32_t i = a; i < b; ++i) {
            double t = (i + 0.5) / width;
            double column = Horner(centre.c[0], t), r = Horner(centre.c[1], t);
            if (!(column >= 0.0 && column < shape.width && r >= 0.0 && r < shape.height)) continue;
            int32_t c = (int32_t)column, k = (int32_t)r;
            Box one = {c, c + 1, k, k + 1, 1.0f};
            boxes[i] = one;
        }
    });
}

}  // namespace bsb
