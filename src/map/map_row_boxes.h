// The boxes of an output row of a view not turned, built from the row's
// corners and centres at once, its border crossings taken as stretches of
// output columns.
#ifndef BSBCHART_MAP_ROW_BOXES_H
#define BSBCHART_MAP_ROW_BOXES_H

#include <stdint.h>

#include "map/map_rows.h"
#include "map/map_view.h"

namespace bsb {

// The chart pixels an output pixel averages.
struct Box {
    int32_t c0, c1, r0, r1;  // chart pixels c0 … c1 - 1, r0 … r1 - 1; none when c0 == c1
    float span;              // the footprint's shorter side in chart pixels, before the raster cuts it
};

// An output row of a view not turned, its positions finite: `top` and
// `bottom` its width + 1 corners each side, `centres` its width centres
// (column, row pairs), `crossings` the border's `count` crossings of its
// latitude (sorted chart-datum longitudes), none without a border.
struct UprightRow {
    const double* top;
    const double* bottom;
    const double* centres;
    const double* crossings;
    uint32_t count;
};

// Fills the row's width boxes: none outside the raster or the border, one
// chart pixel where the footprint (corners and centre) spans at most
// kNearestSpan either way, else the chart pixels whose centres it holds.
// Returns whether every footprint of the row, inside or not, spans at most
// kNearestSpan.
bool UprightRowBoxes(const MapView& v, const MapGeoref& g, const RasterShape& shape, const UprightRow& row,
                     Box* boxes);

}  // namespace bsb

#endif
