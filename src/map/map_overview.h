// Reduced overviews of a chart for zoomed-out map views: the chart's colours
// averaged over square blocks of 2^k pixels, for k from the finest level the
// memory bound allows up to a single block, kept by the handle per palette
// and built on first use in one pass over the rows.
#ifndef BSBCHART_MAP_OVERVIEW_H
#define BSBCHART_MAP_OVERVIEW_H

#include <stdint.h>

#include "window/shared_memory.h"
#include "window/window_rows.h"

namespace bsb {

// The finest level of one palette's overview takes at most this many bytes
// (3 a block); the coarser ones add a third of it at most.
const uint64_t kMaxOverviewBytes = (uint64_t)6 << 20;
// An output pixel takes its colour from the overview when its footprint is
// at least this many of the finest blocks across, both ways; the blocks the
// footprint holds whole come from the coarsest level that has them, the ones
// its edges cut from the finest, weighted by the part covered.
const uint32_t kBlocksAcross = 4;
const int kMaxOverviewLevels = 32;
// Palette choices: each palette, its colours as stored or doubled.
const int kOverviewChoices = 2 * kPaletteCount;
// A handle builds overviews for this many palette choices at most; views
// in any other read their rows.
const uint32_t kMaxOverviews = 3;

struct OverviewLevel {
    uint32_t width, height;  // blocks
    unsigned char* colours;  // blue, green, red per block, rows top first
};

struct PaletteOverview {
    unsigned char* block;  // every level's colours, NULL until built
    OverviewLevel levels[kMaxOverviewLevels];
};

struct MapOverviews {
    void* lock;  // guards the palettes' overviews
    SharedMemory memory;
    int32_t width, height;  // the chart's
    uint32_t firstShift;    // level k's blocks are 2^(firstShift + k) pixels a side
    uint32_t levelCount;
    uint32_t built;  // palette choices with an overview
    PaletteOverview palettes[kOverviewChoices];
};

// The overviews of a width × height raster, kept through `memory`: false
// when the system has no memory or lock for them. Nothing is built yet.
bool CreateMapOverviews(const SharedMemory& memory, int32_t width, int32_t height, MapOverviews** result);
void DestroyMapOverviews(MapOverviews* overviews);

// The bytes one palette's overview takes once built.
uint64_t OverviewBytes(int32_t width, int32_t height);

// The level a footprint `span` chart pixels across (its shorter side) is
// summed from, its blocks no larger than half of it; -1 when the finest
// blocks are more than a quarter of it.
int OverviewLevelFor(const MapOverviews& overviews, double span);

// The palette's overview into `*result`, built first (reading every row
// through the frame) when it is not yet: false with the failure reported
// when a row fails or the frame has no memory for the build; NULL when the
// handle has no memory for the overview or already keeps kMaxOverviews
// (the view then reads its rows).
// `colours` is the palette's table (blue, green, red, unused per index).
bool PaletteOverviewOf(WindowFrame* frame, const RasterShape& shape, MapOverviews* overviews,
                       PaletteChoice palette, const unsigned char* colours,
                       const PaletteOverview** result);

// Adds to `sum` (blue, green, red, pixels) the mean colour of chart box
// [c0, c1) × [r0, r1), non-empty and within the raster, as if of 2^16
// pixels: from `level` down, each block's colour weighted by the pixels of
// it the box covers. It differs from the exact mean only by the finest
// blocks the box's edges cut, whose pixels are taken at their block's
// average, and by the rounding of each level's averages.
void OverviewAverage(const MapOverviews& overviews, const PaletteOverview& overview, int level,
                     int32_t c0, int32_t c1, int32_t r0, int32_t r1, uint64_t sum[4]);

}  // namespace bsb

#endif
