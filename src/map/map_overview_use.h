// A map view's use of the handle's overviews: the palette's overview,
// built when the first pixel wants it, and the output rows of a fitted
// band written from it at once.
#ifndef BSBCHART_MAP_OVERVIEW_USE_H
#define BSBCHART_MAP_OVERVIEW_USE_H

#include <stdint.h>

#include "map/map_fit_boxes.h"
#include "map/map_overview.h"
#include "map/map_row_boxes.h"

namespace bsb {

// The handle's overviews as a view takes them.
struct OverviewUse {
    MapOverviews* all;  // NULL: the handle keeps none
    const PaletteOverview* built;
    bool asked;
    PaletteChoice palette;
    const unsigned char* colours;
};

// Whether a pixel's box takes its colour from the overview.
static inline bool FromOverview(const OverviewUse& use, const Box& b) {
    return use.all && b.c0 < b.c1 && (!use.asked || use.built) && OverviewServes(*use.all, b.span);
}

// Builds the palette's overview, or waits for it, the first time a pixel
// wants it: false where the build fails.
bool AskOverview(WindowFrame* frame, const RasterShape& shape, OverviewUse* use, IndexVisit* visit);

// Writes a fitted band's output row into `out` from the overview where it
// serves every box of the row, building the overview first when it is not
// yet; else false in *written, writing nothing. `scratch` as
// OverviewFittedRow takes it. False where the build fails.
bool OverviewRow(WindowFrame* frame, const RasterShape& shape, const MapView& v, const MapGeoref& g,
                 const FittedRow& row, unsigned char* scratch, uint64_t scratchBytes, unsigned char* out,
                 IndexVisit* visit, OverviewUse* use, bool* written);

}  // namespace bsb

#endif
