// Reading a chart row for a map view: its colour indices for pixels that
// take the nearest sample, or its runs for pixels that average a box, each
// from the handle's mark before the first column wanted.
#ifndef BSBCHART_MAP_ROWS_H
#define BSBCHART_MAP_ROWS_H

#include <stdint.h>
#include <string.h>

#include "window/window_rows.h"

namespace bsb {

// A stretch of a chart row from column `start` to the next stretch's, of
// one colour.
struct RowRun {
    uint32_t start;
    uint32_t colour;
};

// A chart row's colour indices over columns left … end - 1, for pixels that
// take the nearest sample.
struct IndexVisit {
    const unsigned char* colours;
    uint64_t left, end, position;
    uint32_t last;
    bool stopAtEnd;  // no run after the one that reaches `end` is wanted
    unsigned char* indices;  // colour index of column left + k
    int32_t indexedRow;      // the row `indices` hold from left to end, or -1
    const unsigned char* opaque;  // `colours` with alpha 255

    inline bool operator()(uint32_t colour, uint64_t runEnd) {
        uint64_t from = position > left ? position : left;
        uint64_t to = runEnd < end ? runEnd : end;
        if (from < to) memset(indices + (from - left), (int)colour, (size_t)(to - from));
        position = runEnd;
        last = colour;
        return !stopAtEnd || runEnd < end;
    }
};

// The columns left … end - 1 a visit of a row's runs wants, and where it
// has come to.
struct RunWindow {
    uint64_t left, end, position;
    uint32_t last;
    bool stopAtEnd;  // no run after the one that reaches `end` is wanted

    // Moves past a run of `colour` ending at column runEnd: *from … *to - 1
    // the part of it within the window, none where *from >= *to. False once
    // no more runs are wanted.
    inline bool Pass(uint32_t colour, uint64_t runEnd, uint64_t* from, uint64_t* to) {
        *from = position > left ? position : left;
        *to = runEnd < end ? runEnd : end;
        position = runEnd;
        last = colour;
        return !stopAtEnd || runEnd < end;
    }
};

// A chart row's runs over columns left … end - 1, neighbours of one colour
// joined; `runs` holds end - left + 1 entries at most (the last closing the
// row at `end`).
struct RunVisit : RunWindow {
    RowRun* runs;
    uint32_t count;

    inline bool operator()(uint32_t colour, uint64_t runEnd) {
        uint64_t from, to;
        bool more = Pass(colour, runEnd, &from, &to);
        if (from < to && (count == 0 || runs[count - 1].colour != colour)) {
            runs[count].start = (uint32_t)from;
            runs[count++].colour = colour;
        }
        return more;
    }
};

// A chart row's colour sums up to each of `edges` (columns left … end,
// rising, the first at left and none past end), added to `sums` (blue,
// green, red per edge): what a row of boxes between those edges holds is
// the difference of its edges' sums (each edge's may hold the same amount
// more, from runs before `left`). The sums wrap at 2^32, which leaves
// every difference exact as long as a box's true sum fits 32 bits.
struct EdgeVisit : RunWindow {
    const uint64_t* blueRed;  // a colour's blue and red, red 32 bits up
    const uint32_t* green;
    const uint32_t* edges;
    uint32_t edgeCount, next;
    uint64_t nextEdge;  // edges[next], or past every column once none is left
    uint32_t* sums;
    // The row's sums up to `position`: blue and red in one word, which the
    // blue cannot carry into while a row's sum fits 32 bits (the raster
    // under 2^24 pixels wide).
    uint64_t prefixBlueRed;
    uint32_t prefixGreen;

    inline bool operator()(uint32_t colour, uint64_t runEnd) {
        // Most runs end short of the next edge. (Those before the window's
        // left add the same to every edge's sums, which their differences
        // drop.)
        if (runEnd < nextEdge) {
            uint32_t length = (uint32_t)(runEnd - position);
            prefixBlueRed += length * blueRed[colour], prefixGreen += length * green[colour];
            position = runEnd;
            last = colour;
            return true;
        }
        uint64_t from, to;
        bool more = Pass(colour, runEnd, &from, &to);
        if (from < to) {
            for (; nextEdge < to; nextEdge = ++next < edgeCount ? edges[next] : UINT64_MAX) {
                uint32_t length = (uint32_t)(nextEdge - from);
                uint64_t blueRedSum = prefixBlueRed + length * blueRed[colour];
                uint32_t* sum = sums + 3 * (uint64_t)next;
                sum[0] += (uint32_t)blueRedSum;
                sum[1] += prefixGreen + length * green[colour];
                sum[2] += (uint32_t)(blueRedSum >> 32);
            }
            uint32_t length = (uint32_t)(to - from);
            prefixBlueRed += length * blueRed[colour], prefixGreen += length * green[colour];
        }
        return more;
    }
};

// A row's colour indices over the visit's columns.
bool ReadIndices(WindowFrame* frame, const RasterShape& shape, int32_t row, IndexVisit* visit);

// Brings chart row `row`'s colour indices of columns left … last into
// visit->indices, unless the last row read left them there.
bool IndexRowSpan(WindowFrame* frame, const RasterShape& shape, int32_t row, uint64_t left, uint64_t last,
                  IndexVisit* visit);

// A row's runs over the visit's columns, closed at its end.
bool ReadRuns(WindowFrame* frame, const RasterShape& shape, int32_t row, RunVisit* visit);

// Adds a row's colour sums up to each of the visit's edges.
bool ReadEdgeSums(WindowFrame* frame, const RasterShape& shape, int32_t row, EdgeVisit* visit);

// The run holding column c, searched from run `from` on where it starts
// at or before c (as the next box of a row does), else from the row's start.
uint32_t RunHolding(const RunVisit& row, uint32_t from, uint32_t c);

}  // namespace bsb

#endif
