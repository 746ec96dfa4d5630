// An output row's boxes straight from its band's fit (a view not turned):
// the chart rows once for the row, the column edges stepped along its
// corners in fixed point, with no positions stored and no box per pixel.
#ifndef BSBCHART_MAP_FIT_BOXES_H
#define BSBCHART_MAP_FIT_BOXES_H

#include <stdint.h>

#include "map/map_nearest.h"
#include "map/map_overview.h"
#include "map/map_rows.h"
#include "map/map_view.h"

namespace bsb {

// Output row j of a band of `rows` rows, fitted by `fit`, and the
// border's `count` crossings of its latitude (sorted chart-datum
// longitudes; none without a border).
struct FittedRow {
    const BandFit* fit;
    uint32_t rows, j;
    const double* crossings;
    uint32_t count;
};

// Averages the row's boxes into output row `out` where every box of it
// spans the same chart rows, none takes the nearest sample or could take
// its colour from `overviews` (NULL: none kept), the chart columns rise
// along the row and each box holds a pixel; else sets *averaged false and
// writes nothing. `scratch` (scratchBytes) takes the boxes, 12 bytes an
// output column, and their edges, 16 bytes each. False where a chart row
// cannot be read.
bool AverageFittedRow(WindowFrame* frame, const RasterShape& shape, const MapView& v, const MapGeoref& g,
                      const FittedRow& row, const MapOverviews* overviews, const unsigned char* colours,
                      unsigned char* scratch, uint64_t scratchBytes, unsigned char* out, bool* averaged);

// What OverviewFittedRow did with a row.
enum FittedOverview {
    kFitGeneral,        // nothing: the row takes the general path
    kFitWritten,        // wrote the row (nothing where it shows nothing)
    kFitWantsOverview,  // nothing: the overview serves every box, but none was given
};

// Writes the row's boxes from the palette's `overview` into output row
// `out` where every box of it spans the same chart rows, the overview
// serves each, the chart columns rise along the row and each box holds a
// column: only the pixels over the raster and inside the border, their
// edges stepped along the row. `scratch` (scratchBytes) takes the edges, 4
// bytes an output column and one more.
FittedOverview OverviewFittedRow(const RasterShape& shape, const MapView& v, const MapGeoref& g,
                                 const FittedRow& row, const MapOverviews& overviews,
                                 const PaletteOverview* overview, unsigned char* scratch, uint64_t scratchBytes,
                                 unsigned char* out);

}  // namespace bsb

#endif
