// Reduced overviews of a chart for zoomed-out map views: the chart's colours
// averaged over square blocks of 2^shift pixels, kept by the handle per
// palette as running sums over the blocks, so that any box of blocks sums
// in a few lookups, and built on first use in one pass over the rows.
#ifndef BSBCHART_MAP_OVERVIEW_H
#define BSBCHART_MAP_OVERVIEW_H

#include <stdint.h>

#include "window/shared_memory.h"
#include "window/window_rows.h"

namespace bsb {

// One palette's overview takes at most this many bytes: 6 a block corner.
const uint64_t kMaxOverviewBytes = (uint64_t)9 << 20;
// An output pixel takes its colour from the overview when its footprint is
// at least this many blocks across, both ways: the blocks it holds whole
// exactly, the ones its edges cut weighted by the part covered.
const uint32_t kBlocksAcross = 4;
// Palette choices: each palette, its colours as stored or doubled.
const int kOverviewChoices = 2 * kPaletteCount;
// A handle builds overviews for this many palette choices at most; views
// in any other read their rows.
const uint32_t kMaxOverviews = 3;

// The blocks' rounded mean colours summed from the top left: entry (x, y)
// holds blue, green, red of the blocks left of column x and above row y,
// modulo 2^16, which any box of up to 2^16 / 255 blocks differences exactly.
const uint32_t kOverviewChannels = 3;
// A box of blocks differenced in one piece holds at most this many along a
// side of its middle, and kPieceBlocks^2 in all: 256 blocks of 255 stay
// below 2^16.
const uint64_t kPieceBlocks = 16;
struct PaletteOverview {
    uint16_t* sums;  // (blocksWide + 1) × (blocksHigh + 1) × 3; NULL until built
    void* building;  // held by the thread that builds it
    bool underway;
};

struct MapOverviews {
    void* lock;  // guards the palettes' states and `built`
    SharedMemory memory;
    int32_t width, height;  // the chart's
    uint32_t shift;         // blocks are 2^shift pixels a side
    uint32_t blocksWide, blocksHigh;
    uint32_t built;  // palette choices with an overview, or one being built
    PaletteOverview palettes[kOverviewChoices];
};

// The overviews of a width × height raster, kept through `memory`: false
// when the system has no memory or lock for them. Nothing is built yet.
bool CreateMapOverviews(const SharedMemory& memory, int32_t width, int32_t height, MapOverviews** result);
void DestroyMapOverviews(MapOverviews* overviews);

// The bytes one palette's overview takes once built.
uint64_t OverviewBytes(int32_t width, int32_t height);

// Whether a footprint `span` chart pixels across (its shorter side) is
// summed from the overview: at least kBlocksAcross blocks.
static inline bool OverviewServes(const MapOverviews& overviews, double span) {
    return span >= (double)((uint64_t)kBlocksAcross << overviews.shift);
}

// The palette's overview into `*result`, built first (reading every row
// through the frame) when it is not yet, or waited for while another
// thread builds it: false with the failure reported when a row fails or
// the frame has no memory for the build; NULL when the handle has no
// memory for the overview, already keeps kMaxOverviews, or another
// thread's build failed (the view then reads its rows).
// `colours` is the palette's table (blue, green, red, unused per index).
bool PaletteOverviewOf(WindowFrame* frame, const RasterShape& shape, MapOverviews* overviews,
                       PaletteChoice palette, const unsigned char* colours,
                       const PaletteOverview** result);

// Adds to `sum` (blue, green, red, pixels) the mean colour of chart box
// [c0, c1) × [r0, r1), non-empty and within the raster, as the sums of
// its pixels (a box of more than 2^55 pixels: as if of 2^16 pixels): each
// block's mean weighted by the pixels of it the box covers.
// It differs from the exact mean only by the blocks the box's edges cut,
// whose pixels are taken at their block's mean, and by the rounding of
// the blocks' means.
void OverviewAverage(const MapOverviews& overviews, const PaletteOverview& overview, int32_t c0, int32_t c1,
                     int32_t r0, int32_t r1, uint64_t sum[4]);

// The running sums at block corner (x, y), x <= blocksWide, y <= blocksHigh.
static inline const uint16_t* OverviewSumsAt(const MapOverviews& o, const uint16_t* table, uint64_t x, uint64_t y) {
    return table + kOverviewChannels * (y * ((uint64_t)o.blocksWide + 1) + x);
}

}  // namespace bsb

#endif
