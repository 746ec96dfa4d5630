// What the reductions share: the source rectangle and output size, the
// nearest source offset of an output position, and the table of source
// columns an output row samples or whose boxes it sums.
#ifndef BSBCHART_REDUCE_SAMPLING_H
#define BSBCHART_REDUCE_SAMPLING_H

#include <stdint.h>

#include "window/reduced_window.h"

namespace bsb {

// Source offset of output position i of `out` positions over `source`:
// the source pixel under the output pixel's centre, (2i + 1)·source / 2out
// in exact integers. Taken apart by source's quotient and remainder it stays
// inside 64 bits for any source while out is below 2^31.
inline uint64_t NearestOffset(uint64_t i, uint64_t source, uint64_t out) {
    uint64_t twice = 2 * out;
    return (2 * i + 1) * (source / twice) + ((2 * i + 1) * (source % twice)) / twice;
}

struct Reduction {
    PixelRect source;
    uint32_t sourceWidth;
    uint32_t sourceHeight;
    uint32_t width;
    uint32_t height;
    bool average;
};

// An output side of at least 1, at most 8 times the source's, and below
// 2^31: else a bad argument naming the side ("width" or "height"), its
// size and the largest it may be.
bool SizeFits(uint64_t out, uint64_t source, const char* side, Reporter* reporter);

// Source columns in nondecreasing order, counted from the source's left, and
// how many of them lie before a given column, found without a search. Where
// two bytes a source column take no more than about 32 per column of the
// table, a 16-bit count is kept for every source column. Otherwise a block of
// the table is no wider than the narrowest gap between two of the columns,
// so it holds at most one, and the count at the block's start tells all but
// that one.
struct ColumnTable {
    const uint32_t* column;  // `count` of them, then one past them all
    const uint32_t* before;  // columns before each block's first
    const uint16_t* exact;   // columns before each source column, or NULL
    int blockShift;
    uint32_t count;
    uint64_t left;
    uint64_t limit;  // offsets from the left are looked up as far as this
};

// The columns before offset `at` from the left, at most the limit.
template <bool kExact>
inline uint32_t CountBefore(const ColumnTable& t, uint64_t at) {
    if (kExact) return t.exact[at];
    uint32_t n = t.before[at >> t.blockShift];
    return n + (t.column[n] < at ? 1u : 0u);
}

inline uint32_t ColumnsBeforeOffset(const ColumnTable& t, uint64_t at) {
    return t.exact ? CountBefore<true>(t, at) : CountBefore<false>(t, at);
}

inline uint32_t ColumnsBefore(const ColumnTable& t, uint64_t column) {
    uint64_t at = column > t.left ? column - t.left : 0;
    return ColumnsBeforeOffset(t, at < t.limit ? at : t.limit);
}

// Bytes of a table of `count` columns for `r`, a multiple of 8.
uint64_t ColumnTableBytes(const Reduction& r, uint32_t count);

// Completes the table whose `count` columns the caller has put at `block`.
ColumnTable LayColumnTable(const Reduction& r, uint32_t* block, uint32_t count);

// A reduction's working memory beside its result, in one block no larger
// than a bitmap's (2^31 - 1 bytes): WorkspaceFits is asked before anything
// is allocated or read, so that an output too wide for it fails at once as
// out of memory; AllocateWorkspace then takes the block as the frame's region.
bool WorkspaceFits(WindowFrame* frame, uint64_t bytes);
unsigned char* AllocateWorkspace(WindowFrame* frame, uint64_t bytes);

// The colour table of a 24-bit window: 256 entries of the chosen palette.
bool ColoursOf(const WindowFrame& frame, PaletteChoice palette, unsigned char* table);

// The reductions of an upright source rectangle.
bool ReduceNearest(WindowFrame* frame, const RasterShape& shape, const Reduction& r,
                   PaletteChoice palette);
bool ReduceAverage(WindowFrame* frame, const RasterShape& shape, const Reduction& r,
                   PaletteChoice palette);

// A box's sums stay below 2^64: at most 255 · box area each.
bool SumsFit(const Reduction& r);

// The reduction of a skewed chart's window, nearest sample of the full-size
// rotated window, in the chart's pixel format or (`colour`) as 24-bit colour.
bool ReduceRotated(WindowFrame* frame, const RasterShape& shape, const PixelCorners& corners,
                   double angle, uint32_t width, uint32_t height, bool colour,
                   PaletteChoice palette);

}  // namespace bsb

#endif
