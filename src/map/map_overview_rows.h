// Zoomed-out output rows written from a palette's overview: neighbouring
// pixels of a row share their box edges, so each edge's blocks are looked
// up and weighted once, for the pixels on both sides of it.
#ifndef BSBCHART_MAP_OVERVIEW_ROWS_H
#define BSBCHART_MAP_OVERVIEW_ROWS_H

#include <stdint.h>

#include "map/map_overview.h"
#include "map/map_row_boxes.h"
#include "window/window_bitmap.h"

namespace bsb {

// Writes, opaque, the rounded average colour of every pixel of output rows
// j0 … j0 + rows - 1 whose box (`boxes`, the bitmap's width a row) the
// overview serves, as OverviewAverage gives it; leaves the others as they
// are.
void WriteOverviewPixels(const MapOverviews& overviews, const PaletteOverview& overview, const Box* boxes,
                         const WindowBitmap& bitmap, uint32_t j0, uint32_t rows);

// Writes, opaque, pixels k = from … to - 1 of an output row from `out` on,
// pixel k the average of chart columns edges[k] … edges[k + 1] - 1 (rising,
// within the raster) over chart rows r0 … r1 - 1 (within it too), as
// OverviewAverage gives it.
void WriteOverviewEdges(const MapOverviews& overviews, const PaletteOverview& overview, const uint32_t* edges,
                        uint32_t from, uint32_t to, int32_t r0, int32_t r1, unsigned char* out);

}  // namespace bsb

#endif
