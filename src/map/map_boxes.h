// Averaging an output row's boxes in one pass over their chart rows, where
// the boxes span the same chart rows and follow each other along them (a
// view not turned on an upright chart): each chart row's runs are walked
// once, summing its colours up to each box edge, or for wide boxes adding
// each run's colour step to the box it starts in, so the work grows with
// runs + boxes, not with their product.
#ifndef BSBCHART_MAP_BOXES_H
#define BSBCHART_MAP_BOXES_H

#include <stdint.h>

#include "map/map_rows.h"

namespace bsb {

// ceil(value) within 0 … limit, without a call to ceil.
static inline int32_t CeilingWithin(double value, int32_t limit) {
    if (!(value > 0.0)) return 0;
    if (!(value < limit)) return limit;
    int32_t whole = (int32_t)value;
    return whole + (whole < value);
}

// The chart pixels whose centres lie in [low, high), within the raster.
static inline void CentresIn(double low, double high, int32_t limit, int32_t* first, int32_t* end) {
    *first = CeilingWithin(low - 0.5, limit);
    *end = CeilingWithin(high - 0.5, limit);
}

// The last box's edges along an output row: the next box, whose footprint
// on an upright chart starts where this one's ends, on the same rows,
// takes them instead of rounding them again. NAN where there is none.
struct LastEdges {
    double highC, lowR, highR;
    int32_t c1, r0, r1;
};

// The chart pixels whose centres lie in [low, high), as the last box's.
static inline void ColumnsIn(double low, double high, int32_t limit, LastEdges* last, int32_t* first, int32_t* end) {
    *first = low == last->highC ? last->c1 : CeilingWithin(low - 0.5, limit);
    *end = CeilingWithin(high - 0.5, limit);
    last->highC = high, last->c1 = *end;
}

static inline void RowsIn(double low, double high, int32_t limit, LastEdges* last, int32_t* first, int32_t* end) {
    if (low == last->lowR && high == last->highR) {
        *first = last->r0, *end = last->r1;
        return;
    }
    CentresIn(low, high, limit, first, end);
    last->lowR = low, last->highR = high, last->r0 = *first, last->r1 = *end;
}

// Chart columns c0 … c1 - 1 of output column x.
struct RowBox {
    uint32_t c0, c1, x;
};

// An output row's boxes, left to right, over chart rows r0 … r1 - 1.
struct RowBoxes {
    RowBox* boxes;  // averaging turns c0 and c1 into the numbers of their edges
    uint32_t count;
    int32_t r0, r1;
    unsigned char* scratch;  // the edges and their sums: 16 bytes an edge
    uint64_t scratchBytes;
    const unsigned char* colours;
};

// The most pixels a box may hold for 255 a pixel to fit its 32-bit sums.
const uint64_t kMostBoxPixels = 0xFFFFFFFFu / 255u;

// The widest raster whose rows' sums, 255 a pixel, fit 32 bits: edge sums
// carry blue and red in one 64-bit word, which a larger sum would spill.
const int32_t kWidestSummedRow = 1 << 24;

// Whether the boxes can be averaged in one pass: their left edges and their
// right edges never step back, no box holds so many pixels that 255 times
// their count overflows 32 bits, and the scratch holds their edges.
bool BoxesFollow(const RowBoxes& row);

// Sums the boxes over their chart rows and writes their rounded averages,
// opaque, into output row `out`; rows up to `lastRow` are read ahead.
bool AverageRowBoxes(WindowFrame* frame, const RasterShape& shape, const RowBoxes& row, int32_t lastRow,
                     unsigned char* out);

// Sums chart rows r0 … r1 - 1 up to each of `edgeCount` rising edges into
// `sums` (blue, green, red an edge, 32 bits wrapping); rows up to `lastRow`
// are read ahead. Wide boxes between the edges are summed from the colour
// steps where `work` (workBytes) holds their words.
bool SumRowEdges(WindowFrame* frame, const RasterShape& shape, const uint32_t* edges, uint32_t edgeCount,
                 int32_t r0, int32_t r1, int32_t lastRow, const unsigned char* colours, uint32_t* sums,
                 unsigned char* work, uint64_t workBytes);

// Rows of boxes at least this wide take the colour steps instead of the
// edge walk: the steps cost every run the same, two additions and a table
// lookup, where the edge walk's runs that pass an edge, about one a box,
// each cost a mispredicted branch. Narrower boxes' rows have too few runs a
// box for the steps to gain, and a table of blocks of a column or two.
const uint32_t kLeastStepWidth = 4;

// The most pixels a box may hold for its sums, 255 a pixel, to fit the
// 21-bit fields of packed edge sums.
const uint64_t kMostPackedBoxPixels = kFieldMask / 255u;

// Sums chart rows r0 … r1 - 1 up to each of `edgeCount` rising edges into
// `sums`, blue, green and red packed in one word an edge (window/
// step_sums.h), for boxes between the edges of kMostPackedBoxPixels at
// most; rows up to `lastRow` are read ahead.
bool SumPackedRowEdges(WindowFrame* frame, const RasterShape& shape, const uint32_t* edges, uint32_t edgeCount,
                       int32_t r0, int32_t r1, int32_t lastRow, const unsigned char* colours, uint64_t* sums);

// Writes the rounded averages, opaque, of the boxes between edges k and
// k + 1 over `rows` chart rows into pixels k of `out`, for k from … to - 1.
void WriteEdgeAverages(const uint32_t* edges, const uint32_t* sums, uint32_t from, uint32_t to, uint64_t rows,
                       unsigned char* out);

// Writes the rounded averages of a band's 64-bit sums (blue, green, red,
// count per pixel) into output rows j0 … j0 + rows - 1, leaving the pixels
// of no count as they are.
void WriteBoxSums(const uint64_t* sums, const WindowBitmap& bitmap, uint32_t j0, uint32_t rows);

// A box's pixel count as averages divide by it: a count below 4096 by
// multiplying by ceil(2^32 / count) and shifting, which is exact for any
// total below 256 × count (the excess it adds to total / count stays below
// 256 × count / 2^32 <= 1 / count, too little to reach the next whole
// number); else by its reciprocal, put right by one step at most.
struct Divisor {
    uint64_t count, multiplier;
    double reciprocal;
};

const uint64_t kMultipliedCounts = 4096;

static inline Divisor DivisorOf(uint64_t count) {
    Divisor d = {count, 0, 1.0 / (double)count};
    if (count < kMultipliedCounts) d.multiplier = (((uint64_t)1 << 32) + count - 1) / count;
    return d;
}

// sum / count rounded, halves up. (Signed conversions, the quick ones,
// wherever the total allows them.)
static inline uint64_t RoundedAverage(uint64_t sum, const Divisor& d) {
    uint64_t total = sum + d.count / 2;
    if (d.multiplier && total < 256 * d.count) return (total * d.multiplier) >> 32;
    double exact = total < ((uint64_t)1 << 62) ? (double)(int64_t)total : (double)total;
    uint64_t average = (uint64_t)(int64_t)(exact * d.reciprocal);
    if (average * d.count > total) --average;
    else if ((average + 1) * d.count <= total) ++average;
    return average;
}

// Box widths whose divisors are kept at hand while a row is written.
const uint32_t kKeptWidths = 32;

// Whether rows of boxes no wider than `widest` over `rows` chart rows take
// packed sums: every box's count has its multiplier (Divisor) and its
// width is kept.
static inline bool PackedBoxesServe(uint32_t widest, uint64_t rows) {
    return widest < kKeptWidths && widest * rows < kMultipliedCounts;
}

// WriteEdgeAverages from packed edge sums, where the boxes between the
// edges, none wider than `widest`, are served (PackedBoxesServe).
void WritePackedEdgeAverages(const uint32_t* edges, const uint64_t* sums, uint32_t from, uint32_t to, uint64_t rows,
                             uint32_t widest, unsigned char* out);

}  // namespace bsb

#endif
