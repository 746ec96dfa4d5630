// The boxes of an output row of a view not turned, built from the row's
// corners and centres at once, its border crossings taken as stretches of
// output columns.
#ifndef BSBCHART_MAP_ROW_BOXES_H
#define BSBCHART_MAP_ROW_BOXES_H

#include <stdint.h>

#include "map/map_nearest.h"
#include "map/map_rows.h"
#include "map/map_view.h"

namespace bsb {

// The chart pixels an output pixel averages.
struct Box {
    int32_t c0, c1, r0, r1;  // chart pixels c0 … c1 - 1, r0 … r1 - 1; none when c0 == c1
    float span;              // the footprint's shorter side in chart pixels, before the raster cuts it
};

// Fills the width boxes of output row j of a band of `rows` rows of a view
// not turned, fitted by `fit` (its positions well within 32 bits), its
// corners and centres stepped along the row from the fit (blocks of pixels
// whose centres the fit's bounds put off the raster passed over, unstepped,
// and the steps started afresh after them): none outside the raster or the
// border (`crossings`, the border's `count` crossings of the
// row's latitude, sorted chart-datum longitudes; none without a border),
// one chart pixel where the footprint (corners and centre) spans at most
// kNearestSpan either way, else the chart pixels whose centres it holds.
void UprightRowBoxes(const MapView& v, const MapGeoref& g, const RasterShape& shape, const BandFit& fit,
                     uint32_t rows, uint32_t j, const double* crossings, uint32_t count, Box* boxes);

// Calls write(a, b) for each stretch of output columns a … b - 1 within
// first … end - 1 of a row of a view not turned that lies inside the border,
// `crossings` the border's `count` crossings of the row's latitude.
template <typename Write>
static inline void ForStretchesInside(const MapView& v, const MapGeoref& g, const double* crossings, uint32_t count,
                                      uint32_t first, uint32_t end, Write write) {
    if (g.polygonCount < 3) count = 0;
    bool inside = g.polygonCount < 3 || (count & 1) != 0;
    for (uint32_t k = 0, from = 0; k <= count; ++k, inside = !inside) {
        uint32_t to = k < count ? PixelReaching(v, g, crossings[k]) : v.width;
        uint32_t a = from > first ? from : first, b = to < end ? to : end;
        if (inside && a < b) write(a, b);
        from = to > from ? to : from;
    }
}

// Fills the width boxes of an output row whose every pixel takes the
// nearest sample, `centre` its chart positions along it (t the output
// position over the width): the chart pixel under each pixel's centre,
// none outside the raster or the border, as UprightRowBoxes gives them.
void NearestRowBoxes(const MapView& v, const MapGeoref& g, const RasterShape& shape, const RowCubics& centre,
                     const double* crossings, uint32_t count, Box* boxes);

}  // namespace bsb

#endif
