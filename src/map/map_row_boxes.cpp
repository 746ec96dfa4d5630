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

static Edge EdgeAt(const UprightRow& row, uint32_t k) {
    const double* a = row.top + 2 * (uint64_t)k;
    const double* b = row.bottom + 2 * (uint64_t)k;
    Edge e = {Least(a[0], b[0]), Most(a[0], b[0]), Least(a[1], b[1]), Most(a[1], b[1])};
    return e;
}

void UprightRowBoxes(const MapView& v, const MapGeoref& g, const RasterShape& shape, const UprightRow& row,
                     Box* boxes) {
    const Box none = {0, 0, 0, 0, 0.0f};
    const uint32_t count = g.polygonCount >= 3 ? row.count : 0;
    bool inside = g.polygonCount < 3 || (count & 1) != 0;
    uint32_t next = 0, turn = count > 0 ? PixelReaching(v, g, row.crossings[0]) : v.width;
    LastEdges last = {NAN, NAN, NAN, 0, 0, 0};
    Edge left = EdgeAt(row, 0);
    for (uint32_t i = 0; i < v.width; ++i) {
        while (turn <= i) {
            inside = !inside;
            turn = ++next < count ? PixelReaching(v, g, row.crossings[next]) : v.width;
        }
        Edge right = EdgeAt(row, i + 1);
        double column = row.centres[2 * (uint64_t)i], r = row.centres[2 * (uint64_t)i + 1];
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
