// Fitted bands whose every pixel takes the nearest sample but whose output
// rows cross many chart rows (a skewed chart zoomed in). Along an output
// row of a view not turned the chart row rises or falls steadily, so the
// row's pixels split into stretches that lie on one chart row each: each
// row's pixels are stepped once in fixed point to find its stretches and
// the columns each holds, then each chart row is read once, over the
// columns of all the band's stretches on it, and those stretches written
// from it. The border's crossings bound each output row, and the gaps
// between its inside stretches are cleared at the end.
#include <string.h>

#include "map/map_nearest.h"
#include "map/map_row_boxes.h"

namespace bsb {

// An output row's stretches: stretch k lies on (biased) chart row
// firstRow + k · direction, from output pixel starts[k] to starts[k + 1],
// over chart columns low[k] … high[k] (biased; high < low when empty).
struct RowStretches {
    uint64_t firstRow;
    int64_t direction;  // +1, -1, or 0 with one stretch
    uint32_t count;
    uint32_t* starts;  // count + 1
    uint32_t* low;
    uint32_t* high;
};

// The room a row's stretches take: one a chart row crossed, at most the
// row's pixels and one more (a step crosses a chart row or two).
static uint32_t StretchRoom(uint32_t width) { return 2 * width + 2; }

// The band's scratch carved up: each row's steps, then each row's
// stretches. False where it does not fit.
struct BandScratch {
    uint64_t* steps;  // 4 × stretches of steps a row
    uint32_t* stretches;  // 3 × StretchRoom a row
    uint32_t stepStretches;
};

static bool CarveScratch(void* scratch, uint64_t bytes, uint32_t width, uint32_t rows, uint32_t shift,
                         BandScratch* b) {
    b->stepStretches = ((width - 1) >> shift) + 1;
    uint64_t steps = 32 * (uint64_t)b->stepStretches * rows;
    uint64_t stretches = 12 * (uint64_t)StretchRoom(width) * rows;
    if (steps + stretches > bytes) return false;
    b->steps = (uint64_t*)scratch;
    b->stretches = (uint32_t*)((unsigned char*)scratch + steps);
    return true;
}

static RowSteps StepsOfRow(const BandScratch& b, uint32_t j, uint32_t shift) {
    uint64_t* at = b.steps + 4 * (uint64_t)b.stepStretches * j;
    RowSteps s = {{at, at + 2 * (uint64_t)b.stepStretches}, {at + b.stepStretches, at + 3 * (uint64_t)b.stepStretches},
                  shift};
    return s;
}

// Splits pixels from … end - 1 of a row into its stretches; false where
// the chart row turns back along it or the stretches overflow their room.
static bool SplitRow(const RowSteps& steps, uint32_t from, uint32_t end, uint32_t room, RowStretches* row) {
    row->count = 0;
    row->direction = 0;
    if (from >= end) return true;
    uint64_t current = 0;
    bool ok = true;
    uint32_t k = 0;
    ForPixelsStepped(steps, from, from + 1, [&](uint32_t, uint64_t, uint64_t r) { current = r >> 32; });
    row->firstRow = current;
    row->starts[0] = from;
    row->low[0] = UINT32_MAX, row->high[0] = 0;
    ForPixelsStepped(steps, from, end, [&](uint32_t i, uint64_t c, uint64_t r) {
        uint64_t whole = r >> 32;
        if (whole != current) {
            int64_t way = whole > current ? 1 : -1;
            if (row->direction == 0) row->direction = way;
            ok = ok && way == row->direction;
            // One stretch a chart row crossed, empty for a row stepped over.
            while (ok && whole != current) {
                if (++k + 1 >= room) {
                    ok = false;
                    break;
                }
                row->starts[k] = i, row->low[k] = UINT32_MAX, row->high[k] = 0;
                current += (uint64_t)way;
            }
            if (!ok) current = whole;
        }
        uint32_t column = (uint32_t)(c >> 32);
        row->low[k] = column < row->low[k] ? column : row->low[k];
        row->high[k] = column > row->high[k] ? column : row->high[k];
    });
    if (!ok) return false;
    row->count = k + 1;
    row->starts[k + 1] = end;
    return true;
}

// The stretch of `row` on biased chart row `chartRow`: false where none.
static bool StretchOn(const RowStretches& row, uint64_t chartRow, uint32_t* k) {
    if (row.count == 0) return false;
    int64_t d = (int64_t)(chartRow - row.firstRow);
    int64_t index = row.direction < 0 ? -d : d;
    if (row.direction == 0 && d != 0) return false;
    if (index < 0 || index >= (int64_t)row.count) return false;
    *k = (uint32_t)index;
    return row.starts[*k] < row.starts[*k + 1];
}

// Clears the pixels between the border's inside stretches within first …
// end - 1 of output row `out`.
static void ClearOutside(const MapView& v, const MapGeoref& g, const double* crossings, uint32_t count,
                         uint32_t first, uint32_t end, unsigned char* out) {
    uint32_t from = first;
    ForStretchesInside(v, g, crossings, count, first, end, [&](uint32_t a, uint32_t b) {
        if (a > from) memset(out + 4 * (uint64_t)from, 0, 4 * (uint64_t)(a - from));
        from = b;
    });
}

bool WriteFittedNearestBand(WindowFrame* frame, const RasterShape& shape, const MapView& v, const MapGeoref& g,
                            const BandFit& fit, uint32_t j0, uint32_t rows, double* crossings, void* scratch,
                            uint64_t scratchBytes, IndexVisit* visit, bool* written) {
    *written = false;
    uint32_t shift = StepShift(fit, v.width, rows);
    BandScratch b;
    if (rows == 0 || !CarveScratch(scratch, scratchBytes, v.width, rows, shift, &b)) return true;
    const uint32_t room = StretchRoom(v.width);
    // Each row's stretches within the hull of its inside stretches.
    RowStretches split[kMaxUprightRows];
    uint32_t firsts[kMaxUprightRows], ends[kMaxUprightRows];
    if (rows > kMaxUprightRows) return true;
    uint64_t top = UINT64_MAX, bottom = 0;
    for (uint32_t j = 0; j < rows; ++j) {
        RowSteps steps = StepsOfRow(b, j, shift);
        uint64_t low[2], high[2];
        StepRow(RowOf(fit, (j + 0.5) / rows), v.width, steps, low, high);
        double latitude = MercatorLatitude(v.v0 + v.d * (j0 + j + 0.5));
        uint32_t count = g.polygonCount >= 3 ? BorderCrossings(g, latitude - g.shiftLatitude, crossings) : 0;
        firsts[j] = v.width, ends[j] = 0;
        ForStretchesInside(v, g, crossings, count, 0, v.width, [&](uint32_t a, uint32_t e) {
            firsts[j] = a < firsts[j] ? a : firsts[j];
            ends[j] = e;
        });
        uint32_t* at = b.stretches + 3 * (uint64_t)room * j;
        RowStretches& row = split[j];
        row.starts = at, row.low = at + room, row.high = at + 2 * (uint64_t)room;
        if (!SplitRow(steps, firsts[j], ends[j], room, &row)) return true;
        if (row.count == 0) continue;
        uint64_t lastRow = row.firstRow + (uint64_t)(row.direction * (int64_t)(row.count - 1));
        uint64_t a = row.firstRow < lastRow ? row.firstRow : lastRow, z = row.firstRow < lastRow ? lastRow : row.firstRow;
        top = a < top ? a : top, bottom = z > bottom ? z : bottom;
    }
    *written = true;
    const WindowBitmap& bitmap = frame->bitmap;
    if (top < kBias) top = kBias;
    if (bottom > kBias + shape.height - 1) bottom = kBias + shape.height - 1;
    uint32_t colours[kPaletteEntries];
    memcpy(colours, visit->opaque, sizeof(colours));
    if (top <= bottom) ReadAheadTo(frame, (int32_t)(bottom - kBias));
    for (uint64_t chartRow = top; chartRow <= bottom; ++chartRow) {
        uint64_t left = UINT64_MAX, last = 0;
        uint32_t k;
        for (uint32_t j = 0; j < rows; ++j)
            if (StretchOn(split[j], chartRow, &k)) {
                left = split[j].low[k] < left ? split[j].low[k] : left;
                last = split[j].high[k] > last ? split[j].high[k] : last;
            }
        if (left < kBias) left = kBias;
        if (last > kBias + shape.width - 1) last = kBias + shape.width - 1;
        if (left > last) continue;
        if (!IndexRowSpan(frame, shape, (int32_t)(chartRow - kBias), left - kBias, last - kBias, visit)) return false;
        const unsigned char* indices = visit->indices + (left - kBias - visit->left);
        const uint64_t span = last - left;
        for (uint32_t j = 0; j < rows; ++j) {
            if (!StretchOn(split[j], chartRow, &k)) continue;
            unsigned char* out = bitmap.pixels + (uint64_t)(j0 + j) * bitmap.stride;
            ForPixelsStepped(StepsOfRow(b, j, shift), split[j].starts[k], split[j].starts[k + 1],
                             [&](uint32_t i, uint64_t c, uint64_t) {
                                 uint64_t at = (c >> 32) - left;
                                 if (at <= span) memcpy(out + 4 * (uint64_t)i, colours + indices[at], 4);
                             });
        }
    }
    for (uint32_t j = 0; j < rows && g.polygonCount >= 3; ++j) {
        double latitude = MercatorLatitude(v.v0 + v.d * (j0 + j + 0.5));
        uint32_t count = BorderCrossings(g, latitude - g.shiftLatitude, crossings);
        ClearOutside(v, g, crossings, count, firsts[j], ends[j], bitmap.pixels + (uint64_t)(j0 + j) * bitmap.stride);
    }
    return true;
}

}  // namespace bsb
