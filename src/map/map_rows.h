// Reading a chart row for a map view: its colour indices for pixels that
// take the nearest sample, or its runs for pixels that average a box, each
// from the handle's mark before the first column wanted.
#ifndef BSBCHART_MAP_ROWS_H
#define BSBCHART_MAP_ROWS_H

#include <stdint.h>
#include <string.h>

#include "window/step_sums.h"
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

// Where a row's runs that pass an edge go on: only they look here, so it
// may stay in memory.
struct EdgeTargets {
    uint64_t stop;         // no run after one that reaches it is wanted
    const uint32_t* edge;  // the next edge's entry
    const uint32_t* edgesEnd;
    uint32_t* sum;  // its sums
};

// Where a PackedEdgeVisit's runs that pass an edge go on.
struct PackedEdgeTargets {
    uint64_t stop;  // no run after one that reaches it is wanted
    const uint32_t* edge;
    const uint32_t* edgesEnd;
    uint64_t* sum;
};

// A chart row's colour sums up to each of `edges` (columns left … end,
// rising, the first at left and none past end), added to `sums` (blue,
// green, red per edge): what a row of boxes between those edges holds is
// the difference of its edges' sums (each edge's may hold the same amount
// more, from runs before `left`, which may also count a run that reaches
// the first edge from its start). The sums wrap at 2^32, which leaves
// every difference exact as long as a box's true sum fits 32 bits. It
// takes the runs by their first bytes (VisitRunBytes).
struct EdgeVisit : RunWindow {
    // By a run's first byte: below 0x80, a run of that byte alone, the
    // whole run's colour sums; from 0x80 on, a pixel's of the byte's
    // colour, which `first | 0x80` gives for any run. Blue and red in one
    // word, red 32 bits up.
    const uint64_t* blueRed;
    const uint32_t* green;
    uint64_t reach;  // the next edge, or past every column once none is left
    EdgeTargets* targets;
    // The row's sums up to the last run: blue and red in one word, which the
    // blue cannot carry into while a row's sum fits 32 bits (the raster
    // under 2^24 pixels wide).
    uint64_t blueRedSum;
    uint32_t greenSum;

    inline bool operator()(uint32_t first, uint64_t start, uint64_t runEnd) {
        last = first;
        // Most runs end short of the next edge.
        if (runEnd <= reach) {
            if (first < 0x80) {
                blueRedSum += blueRed[first], greenSum += green[first];
            } else {
                uint32_t length = (uint32_t)(runEnd - start);
                blueRedSum += length * blueRed[first], greenSum += length * green[first];
            }
            return true;
        }
        return Cross(first, start, runEnd);
    }

    // The last run's colour from `position` to runEnd, for a row that
    // decodes short.
    inline bool operator()(uint32_t first, uint64_t runEnd) { return Cross(first, position, runEnd); }

    // A run of the colour of `first` from `start` to runEnd, which passes
    // the next edge or closes the row.
    inline bool Cross(uint32_t first, uint64_t start, uint64_t runEnd) {
        const uint64_t pixelBlueRed = blueRed[first | 0x80];
        const uint32_t pixelGreen = green[first | 0x80];
        const uint32_t* edge = targets->edge;
        const uint32_t* edgesEnd = targets->edgesEnd;
        uint32_t* sum = targets->sum;
        for (; reach < runEnd; reach = ++edge < edgesEnd ? *edge : UINT64_MAX, sum += 3) {
            uint32_t length = (uint32_t)(reach - start);
            uint64_t blueRedAt = blueRedSum + length * pixelBlueRed;
            sum[0] += (uint32_t)blueRedAt;
            sum[1] += greenSum + length * pixelGreen;
            sum[2] += (uint32_t)(blueRedAt >> 32);
        }
        targets->edge = edge, targets->sum = sum;
        uint32_t length = (uint32_t)(runEnd - start);
        blueRedSum += length * pixelBlueRed, greenSum += length * pixelGreen;
        return runEnd < targets->stop;
    }
};

// EdgeVisit with blue, green and red packed in the 21-bit fields of one
// word (window/step_sums.h), for rows of boxes that hold at most
// kMostPackedBoxPixels each: an edge passed is one multiply and one
// addition to memory. The sums wrap at 2^64 and the fields carry into each
// other, which leaves the difference of two edges' words exact, field by
// field, while a box's sums fit their fields.
struct PackedEdgeVisit : RunWindow {
    // By a run's first byte: below 0x80 the whole one-byte run's sums, from
    // 0x80 on a pixel's of the byte's colour.
    const uint64_t* packed;
    uint64_t reach;  // the next edge, or past every column once none is left
    PackedEdgeTargets* targets;
    uint64_t rowSum;  // the row's sums up to the last run

    inline bool operator()(uint32_t first, uint64_t start, uint64_t runEnd) {
        last = first;
        // Most runs end short of the next edge.
        if (runEnd <= reach) {
            rowSum += first < 0x80 ? packed[first] : (runEnd - start) * packed[first];
            return true;
        }
        return Cross(first, start, runEnd);
    }

    // The last run's colour from `position` to runEnd, for a row that
    // decodes short.
    inline bool operator()(uint32_t first, uint64_t runEnd) { return Cross(first, position, runEnd); }

    // A run of the colour of `first` from `start` to runEnd, which passes
    // the next edge or closes the row.
    inline bool Cross(uint32_t first, uint64_t start, uint64_t runEnd) {
        const uint64_t pixel = packed[first | 0x80];
        const uint32_t* edge = targets->edge;
        const uint32_t* edgesEnd = targets->edgesEnd;
        uint64_t* sum = targets->sum;
        for (; reach < runEnd; reach = ++edge < edgesEnd ? *edge : UINT64_MAX) *sum++ += rowSum + (reach - start) * pixel;
        targets->edge = edge, targets->sum = sum;
        rowSum += (runEnd - start) * pixel;
        return runEnd < targets->stop;
    }
};

// A chart row's colour steps (window/step_sums.h) by the box their column
// falls in, for rows of wide boxes: the same work for every run, none of
// them tested against an edge. Box 0 takes the steps before the first
// edge (`left`, their sums dropped), box k + 1 those between edges k and
// k + 1, box `boxes` the steps from the last edge (`end`) on, of which
// only the last, to no colour, is taken. It takes the runs by their first
// bytes (VisitRunBytes) up to the one that reaches `end`, so every step
// it adds lies before `end`. What colour a row starts from is left to box
// 0 (a step at a box's own start adds nothing to it), so a row that
// decodes short, whose last colour goes on to `end`, adds nothing more.
// Blocks of 2^kShift columns, no wider than the narrowest box, hold one
// edge at most.
template <int kShift>
struct StepVisit : RunWindow {
    const uint64_t* packed;  // a run's colour by its first byte, packed
    // By column >> kShift, up to (end - 1) >> kShift: the
    // edges before the block's first column, and 32 bits up the edge within
    // the block, or UINT32_MAX.
    const uint64_t* blocks;
    uint64_t* words;  // slope and offset of each box in turn
    uint32_t boxes;
    uint64_t colour;  // the last run's, packed

    inline bool operator()(uint32_t first, uint64_t start, uint64_t runEnd) {
        const uint64_t next = packed[first];
        const uint64_t block = blocks[start >> kShift];
        const uint32_t box = (uint32_t)block + (start >= (block >> 32));
        AddStepTo(words, words + 1, 2 * box, colour - next, start);
        colour = next;
        return runEnd < end;
    }

    inline bool operator()(uint32_t, uint64_t) { return true; }
};

// StepVisit with the box of each column from `left` to end - 1 in a table
// of its own, as the byte offset of the box's words: one load a run and
// no compare. The runs before `left` only set the colour the row starts
// from (their steps would fall in box 0, whose sums are dropped), so
// every run it takes starts within the table.
struct ColumnStepVisit : RunWindow {
    const uint64_t* packed;  // a run's colour by its first byte, packed
    const uint16_t* byteOf;  // by column - left
    uint64_t* words;         // slope and offset of each box in turn
    uint32_t boxes;
    uint64_t colour;  // the last run's, packed

    inline bool operator()(uint32_t first, uint64_t start, uint64_t runEnd) {
        const uint64_t next = packed[first];
        uint64_t* box = (uint64_t*)((unsigned char*)words + byteOf[start - left]);
        AddStepTo(box, box + 1, 0, colour - next, start);
        colour = next;
        return runEnd < end;
    }

    inline bool operator()(uint32_t, uint64_t) { return true; }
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

// Adds a row's packed colour sums up to each of the visit's edges.
bool ReadPackedEdgeSums(WindowFrame* frame, const RasterShape& shape, int32_t row, PackedEdgeVisit* visit);

// Adds a row's colour steps to the visit's boxes, the last to no colour
// (a StepVisit or a ColumnStepVisit).
template <typename Visit>
bool ReadStepSums(WindowFrame* frame, const RasterShape& shape, int32_t row, Visit* visit);

// The run holding column c, searched from run `from` on where it starts
// at or before c (as the next box of a row does), else from the row's start.
uint32_t RunHolding(const RunVisit& row, uint32_t from, uint32_t c);

}  // namespace bsb

#endif
