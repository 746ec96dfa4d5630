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
// centres (t = (k + 1/2) / width), column and row.
struct RowStepper {
    const RowCubics* cubics;
    double offset, h;
    uint32_t k;
    Stepper s[2];

    void Next(double* column, double* row) {
        if (k % kStepsFromExact == 0)
            for (int q = 0; q < 2; ++q) s[q] = StepperOf(cubics->c[q], (k + offset) * h, h);
        ++k;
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

void UprightRowBoxes(const MapView& v, const MapGeoref& g, const RasterShape& shape, const BandFit& fit,
                     uint32_t rows, uint32_t j, const double* crossings, uint32_t crossingCount, Box* boxes) {
    const Box none = {0, 0, 0, 0, 0.0f};
    const double halves = 2.0 * rows, h = 1.0 / v.width;
    const RowCubics cubics[3] = {RowOf(fit, 2 * j / halves), RowOf(fit, (2 * j + 1) / halves),
                                 RowOf(fit, (2 * j + 2) / halves)};
    RowStepper top = {&cubics[0], 0.0, h, 0, {}}, centres = {&cubics[1], 0.5, h, 0, {}};
    RowStepper bottom = {&cubics[2], 0.0, h, 0, {}};
    const uint32_t count = g.polygonCount >= 3 ? crossingCount : 0;
    bool inside = g.polygonCount < 3 || (count & 1) != 0;
    uint32_t next = 0, turn = count > 0 ? PixelReaching(v, g, crossings[0]) : v.width;
    LastEdges last = {NAN, NAN, NAN, 0, 0, 0};
    Edge left = NextEdge(&top, &bottom);
    for (uint32_t i = 0; i < v.width; ++i) {
        while (turn <= i) {
            inside = !inside;
            turn = ++next < count ? PixelReaching(v, g, crossings[next]) : v.width;
        }
        Edge right = NextEdge(&top, &bottom);
        double column, r;
        centres.Next(&column, &r);
        double lowC = Least(Least(left.lowC, right.lowC), column), highC = Most(Most(left.highC, right.highC), column);
        double lowR = Least(Least(left.lowR, right.lowR), r), highR = Most(Most(left.highR, right.highR), r);
        left = right;
        bool nearest = highC - lowC <= kNearestSpan && highR - lowR <= kNearestSpan;
        boxes[i] = none;
        if (!inside || !(column >= 0.0 && column < shape.width && r >= 0.0 && r < shape.height)) continue;
        int32_t c = (int32_t)column, k = (int32_t)r;
        Box one = {c, c + 1, k, k + 1, 1.0f};
        boxes[i] = one;
        if (nearest) continue;
        Box box;
        box.span = (float)(highC - lowC < highR - lowR ? highC - lowC : highR - lowR);
        ColumnsIn(lowC, highC, shape.width, &last, &box.c0, &box.c1);
        RowsIn(lowR, highR, shape.height, &last, &box.r0, &box.r1);
        if (box.c0 < box.c1 && box.r0 < box.r1) boxes[i] = box;
    }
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
