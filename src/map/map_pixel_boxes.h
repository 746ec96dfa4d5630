// The general path's pieces for output pixels taken one at a time (turned
// views, and rows the row fit does not serve).
#ifndef BSBCHART_MAP_PIXEL_BOXES_H
#define BSBCHART_MAP_PIXEL_BOXES_H

#include <stdint.h>

#include "map/map_boxes.h"
#include "map/map_row_boxes.h"
#include "map/map_view.h"

namespace bsb {

// An output row: where it keeps one latitude (a view not turned), that
// latitude and the border's crossings of it, sorted once for the row; else
// NAN, each pixel working out its latitude and testing the border itself.
struct RowBorder {
    const double* at;
    uint32_t count;
    double latitude;
};

// Sorts the band's first row << 32 | pixel entries by first row, keeping
// the pixels' order within a row, through `scratch` (count entries).
void SortByRow(uint64_t* order, uint32_t count, uint64_t* scratch);

// The latitude of output row position py where a row keeps one (a view
// not turned), worked out once for the row; else NAN.
double RowLatitude(const MapView& v, double py);

// Whether output position (px, py) lies inside the border.
bool InsideAt(const MapView& v, const MapGeoref& g, const RowBorder& border, double px, double py);

// The box of output pixel (i, j) taking the nearest sample: none outside
// the raster or the border.
Box NearestBox(const MapView& v, const MapGeoref& g, const RasterShape& shape, const double* centre,
               const RowBorder& border, uint32_t i, uint32_t j);

// The box of output pixel (i, j): none outside the raster or the border.
Box PixelBox(const MapView& v, const MapGeoref& g, const RasterShape& shape, const double* corners,
             const double* centre, const RowBorder& border, uint32_t i, uint32_t j, LastEdges* last);

// Whether every pixel of an output row takes the nearest sample.
bool RowTakesNearest(const double* corners, const double* centres, uint32_t width);

}  // namespace bsb

#endif
