/*
 * Lets a view take colours from the palette's overview: the first row that wants it asks once,
 * then is fitted again from the result. Once asked with no overview given, `asked` stays set and
 * `built` NULL, so later rows skip the overview.
 */
#include "map/map_overview_use.h"

namespace bsb {

bool AskOverview(WindowFrame* frame, const RasterShape& shape, OverviewUse* use, IndexVisit* visit) {
    // Asked at most once per use, whatever the result.
    if (use->asked) return true;
    use->asked = true;
    // The build reads rows through the frame's row buffers.
    visit->indexedRow = -1;
    return PaletteOverviewOf(frame, shape, use->all, use->palette, use->colours, &use->built);
}

bool OverviewRow(WindowFrame* frame, const RasterShape& shape, const MapView& v, const MapGeoref& g,
                 const FittedRow& row, unsigned char* scratch, uint64_t scratchBytes, unsigned char* out,
                 IndexVisit* visit, OverviewUse* use, bool* written) {
    *written = false;
    // Without overviews, or after a refused ask, nothing is written and the rows are read.
    if (!use->all || (use->asked && !use->built)) return true;
    FittedOverview done = OverviewFittedRow(shape, v, g, row, *use->all, use->built, scratch, scratchBytes, out);
    if (done == kFitWantsOverview) {
        if (!AskOverview(frame, shape, use, visit)) return false;
        if (use->built) done = OverviewFittedRow(shape, v, g, row, *use->all, use->built, scratch, scratchBytes, out);
    }
    *written = done == kFitWritten;
    return true;
}

}  // namespace bsb
