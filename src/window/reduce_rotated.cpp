// Reduced windows of skewed charts: the full-size rotated window sampled at
// the output's nearest positions, each chart row it needs read once, its
// bytes under the window decoded or, where that would cost more than the
// rows' own bytes, its pixels looked up in its runs.
#include <string.h>

#include "window/packed_pixels.h"
#include "window/reduce_sampling.h"

namespace bsb {

// A sampled chart row as its runs: each pixel is looked up among them, so
// that a row costs its bytes and its samples, however wide the chart. The
// raster's last columns, which a row that decodes short may not reach, are
// kept as a decoded-row buffer would hold them: past the row's end, the free
// slots of its last byte take the last run's colour and the rest keep the
// previous row's, which is cleared where the rows sampled are not
// consecutive (a tail of index 0, as before a window's first row).
const uint32_t kTailColumns = 40;  // at least the tolerance and a byte more, from a byte start

struct RowRuns {
    uint64_t* end;  // each run's pixel total after it, increasing
    unsigned char* colour;
    uint64_t count;
    uint64_t capacity;
    uint64_t tailStart;  // a multiple of 8: no row ends before it
    uint64_t width;
    unsigned char tail[kTailColumns];
};

static void BeginRowRuns(RowRuns* runs, int32_t width) {
    memset(runs, 0, sizeof(*runs));
    runs->width = (uint64_t)width;
    runs->tailStart = runs->width > kTailColumns ? (runs->width - kTailColumns + 7) & ~(uint64_t)7 : 0;
}

// Room for `count` runs; the old ones are not kept.
static bool RoomForRuns(WindowFrame* frame, RowRuns* runs, uint64_t count) {
    if (count <= runs->capacity) return true;
    const uint64_t perRun = sizeof(uint64_t) + 1;
    uint64_t capacity = count > 2 * runs->capacity ? count : 2 * runs->capacity;
    if (capacity * perRun > kLargestSigned32) capacity = count;  // no doubling past the limit
    uint64_t bytes = capacity * perRun;
    Release(frame->memory, frame->runs);
    frame->runs = WorkspaceFits(frame, bytes) ? (unsigned char*)Allocate(frame->memory, bytes) : 0;
    if (!frame->runs) return Fail(frame->reporter, kCannotAllocateRow);
    runs->end = (uint64_t*)frame->runs;
    runs->colour = frame->runs + capacity * sizeof(uint64_t);
    runs->capacity = capacity;
    return true;
}

// The colour of the run that holds column x, which lies before the row's end.
static uint32_t RunColourAt(const RowRuns& runs, uint64_t x) {
    uint64_t low = 0, high = runs.count - 1;
    while (low < high) {
        uint64_t middle = low + (high - low) / 2;
        if (runs.end[middle] > x) high = middle;
        else low = middle + 1;
    }
    return runs.colour[low];
}

static void KeepRowTail(RowRuns* runs, int bpp) {
    uint64_t total = runs->count ? runs->end[runs->count - 1] : 0;
    int shift = PixelsPerByteShift(bpp);
    for (uint64_t x = runs->tailStart; x < runs->width; ++x) {
        unsigned char* kept = &runs->tail[x - runs->tailStart];
        if (x < total) *kept = (unsigned char)RunColourAt(*runs, x);
        else if (total > 0 && x >> shift == (total - 1) >> shift) *kept = runs->colour[runs->count - 1];
    }
}

// Reads chart row `row`'s runs; `previous` is the row read before.
static bool ReadSampledRuns(WindowFrame* frame, const RasterShape& shape, int64_t row,
                            int64_t previous, RowRuns* runs) {
    RunReader reader;
    if (!ReadRowRuns(frame, shape, (int32_t)row, &reader)) return false;
    // Every run takes a byte at least.
    if (!RoomForRuns(frame, runs, (uint64_t)(reader.end - reader.at) + 1)) return false;
    RowRuns* table = runs;
    auto keep = [table](uint32_t colour, uint64_t end) {
        table->end[table->count] = end;
        table->colour[table->count] = (unsigned char)colour;
        ++table->count;
        return true;
    };
    runs->count = 0;
    VisitRuns(&reader, keep);
    if (!EndRowRuns(frame, shape, (int32_t)row, reader)) return false;
    if (row != previous + 1) memset(runs->tail, 0, sizeof(runs->tail));
    KeepRowTail(runs, BitsPerPixel(shape.compressionType));
    return true;
}

static uint32_t SampledPixel(const RowRuns& runs, uint64_t x) {
    return x >= runs.tailStart ? runs.tail[x - runs.tailStart] : RunColourAt(runs, x);
}

// Where the rows are dense beside the window's columns, decoding each
// sampled row's bytes under the window is cheaper than a table of its runs:
// the bytes of the decoded-row buffer that hold the region's chart columns.
struct SampledBytes {
    uint32_t first;
    uint32_t count;
};

static SampledBytes BytesOfColumns(int64_t first, int64_t last, int bpp) {
    SampledBytes bytes = {0, 0};
    if (first > last) return bytes;
    uint64_t from = (uint64_t)first * (uint64_t)bpp / 8;
    uint64_t to = ((uint64_t)last * (uint64_t)bpp + (uint64_t)bpp + 7) / 8;
    bytes.first = (uint32_t)from;
    bytes.count = (uint32_t)(to - from);
    return bytes;
}

// Decodes the sampled row's bytes. A window that skips rows clears them
// first, so that where a row decodes short its tail is index 0, as before a
// window's first row, rather than whatever row was sampled last.
static bool ReadSampledRow(WindowFrame* frame, const RasterShape& shape, int64_t row,
                           int64_t previous, SampledBytes bytes) {
    if (row != previous + 1) memset(frame->decodedRow + bytes.first, 0, bytes.count);
    return ReadDecodedColumns(frame, shape, (int32_t)row, bytes.first, bytes.count);
}

// Whether decoding the window's bytes of every chart row in rows y0 … y1
// costs at most 8 times the rows' own bytes, as the handle's index tells
// them; else each row's runs are taken instead, so that the cost stays with
// the rows' bytes however wide the window.
static bool DecodesColumns(const WindowFrame& frame, const RasterShape& shape, int64_t y0,
                           int64_t y1, SampledBytes bytes) {
    const RowIndex& index = frame.rows.index;
    if (frame.rows.kind != kRowsByKeptIndex) return false;
    uint64_t rowBytes = 0, rows = 0;
    for (int64_t y = y0 > 0 ? y0 : 0; y <= y1 && y < shape.height; ++y, ++rows) {
        if ((uint64_t)y + 1 >= index.count) break;
        uint32_t start = index.offsets[y], end = index.offsets[y + 1];
        if (end > start) rowBytes += end - start;
    }
    return (uint64_t)bytes.count * rows <= 8 * rowBytes;
}

// The full-size rotated window's sampling, taken at the output's nearest
// positions of it: output pixel (i, j) is the full window's pixel
// (i', j') = (nearest of i over W0, nearest of j over H0).
struct RotatedSampling {
    Region region;  // bounds only: the region is never filled
    Rotation rotation;
    uint64_t fullWidth, fullHeight;
    uint32_t width, height;
    int64_t firstColumn, lastColumn;  // chart columns the full window's region holds
};

// The walk over the output's columns: the full window's positions of the
// output's columns and rows, and per column the output rows taken so far
// and the chart row of the next.
struct ColumnWalk {
    const double* fullColumn;
    const double* fullRow;
    double* columnTerms;  // sin θ · the full window's column
    uint32_t* nextRow;
    int64_t* nextChartRow;
    uint32_t* queue;  // the columns as a heap, the one whose next chart row comes first on top
};

const int64_t kWalkDone = INT64_MAX;

static uint32_t OutputRow(const RotatedSampling& s, uint32_t taken) {
    return s.rotation.cosine < 0 ? s.height - 1 - taken : taken;
}

static int64_t ChartRowAt(const RotatedSampling& s, const ColumnWalk& walk, uint32_t i, uint32_t j) {
    double jj = walk.fullRow[j];
    return ClampedSample(walk.columnTerms[i] + (s.rotation.cosine * jj + s.rotation.originY),
                         (double)s.region.y0, (double)s.region.y1);
}

static int64_t ChartColumnAt(const RotatedSampling& s, const ColumnWalk& walk, uint32_t i, uint32_t j) {
    double ii = walk.fullColumn[i];
    double jj = walk.fullRow[j];
    return ClampedSample(s.rotation.cosine * ii + (s.rotation.originX - s.rotation.sine * jj),
                         (double)s.region.x0, (double)s.region.x1);
}

// The chart row of column i's next sample, or kWalkDone past its last.
static int64_t NextChartRow(const RotatedSampling& s, const ColumnWalk& walk, uint32_t i) {
    if (walk.nextRow[i] >= s.height) return kWalkDone;
    return ChartRowAt(s, walk, i, OutputRow(s, walk.nextRow[i]));
}

// The columns by the chart row each samples next: a binary heap on it, so
// that where the walk visits many more rows than the output has, the next
// row and the columns that sample it are found in a time set by the
// samples, not by the output's width for every row.
static void SiftDown(const ColumnWalk& walk, uint32_t count, uint32_t at) {
    uint32_t column = walk.queue[at];
    int64_t key = walk.nextChartRow[column];
    for (;;) {
        uint64_t child = 2 * (uint64_t)at + 1;
        if (child >= count) break;
        if (child + 1 < count && walk.nextChartRow[walk.queue[child + 1]] < walk.nextChartRow[walk.queue[child]])
            ++child;
        if (walk.nextChartRow[walk.queue[child]] >= key) break;
        walk.queue[at] = walk.queue[child];
        at = (uint32_t)child;
    }
    walk.queue[at] = column;
}

static void QueueColumns(const ColumnWalk& walk, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) walk.queue[i] = i;
    for (uint32_t at = count / 2; at-- > 0;) SiftDown(walk, count, at);
}

// Where output column i's samples land and where their pixels come from.
struct SampleTarget {
    const WindowBitmap* bitmap;
    const unsigned char* decodedRow;
    const RowRuns* runs;
    bool decode;  // the row decoded under the window, else looked up in its runs
    bool colour;  // 24-bit colour from `table`, else indices
    const unsigned char* table;
    int bpp;
};

// Takes column i's samples that lie on chart row `row`. The target comes by
// value: the bitmap's stores cannot change it.
static inline void TakeSamples(const RotatedSampling& s, const ColumnWalk& walk, SampleTarget t,
                        uint32_t i, int64_t row, bool onChart) {
    while (walk.nextChartRow[i] == row) {
        uint32_t j = OutputRow(s, walk.nextRow[i]);
        walk.nextRow[i] += 1;
        walk.nextChartRow[i] = NextChartRow(s, walk, i);
        int64_t x = ChartColumnAt(s, walk, i, j);
        uint32_t index = onChart && x >= s.firstColumn && x <= s.lastColumn
                             ? (t.decode ? PixelOf(t.decodedRow, (uint64_t)x, t.bpp)
                                         : SampledPixel(*t.runs, (uint64_t)x))
                             : 0;
        unsigned char* out = t.bitmap->pixels + (uint64_t)j * t.bitmap->stride;
        if (t.colour) PutColour(out, i, t.table + 4 * index);
        else PutPixel(out, i, t.bpp, index);
    }
}

// The next chart row any column samples, kWalkDone when none: the heap's
// top, or a look at every column, which is quicker where the walk visits no
// more rows than 64 times the output's height; either way the walk costs
// what the output does.
template <bool kQueued>
static inline int64_t NextRow(const RotatedSampling& s, const ColumnWalk& walk) {
    if (kQueued) return walk.nextChartRow[walk.queue[0]];
    int64_t row = kWalkDone;
    for (uint32_t i = 0; i < s.width; ++i) row = walk.nextChartRow[i] < row ? walk.nextChartRow[i] : row;
    return row;
}

// Along each output column the sampled chart row only ever grows (or, for
// a turn past 90 degrees, only shrinks, and the column is walked bottom up),
// so chart rows are visited in order, each read once.
template <bool kQueued>
static bool WalkRows(WindowFrame* frame, const RasterShape& shape, const RotatedSampling& s,
                     const ColumnWalk& walk, SampleTarget target, SampledBytes bytes, RowRuns* runs) {
    int64_t decoded = -2;
    for (int64_t row = NextRow<kQueued>(s, walk); row != kWalkDone; row = NextRow<kQueued>(s, walk)) {
        bool onChart = row >= 0 && row <= shape.height - 1;
        if (onChart && !(target.decode ? ReadSampledRow(frame, shape, row, decoded, bytes)
                                       : ReadSampledRuns(frame, shape, row, decoded, runs)))
            return false;
        if (onChart) decoded = row;
        if (!kQueued) {
            for (uint32_t i = 0; i < s.width; ++i) TakeSamples(s, walk, target, i, row, onChart);
            continue;
        }
        while (walk.nextChartRow[walk.queue[0]] == row) {
            TakeSamples(s, walk, target, walk.queue[0], row, onChart);
            SiftDown(walk, s.width, 0);
        }
    }
    return true;
}

static bool ResampleRotated(WindowFrame* frame, const RasterShape& shape, const RotatedSampling& s,
                            const ColumnWalk& walk, bool colour, const unsigned char* table) {
    int bpp = BitsPerPixel(shape.compressionType);
    RowRuns runs;
    BeginRowRuns(&runs, shape.width);
    SampledBytes bytes = BytesOfColumns(s.firstColumn, s.lastColumn, bpp);
    bool decode = DecodesColumns(*frame, shape, s.region.y0, s.region.y1, bytes);
    SampleTarget target = {&frame->bitmap, frame->decodedRow, &runs, decode, colour, table, bpp};
    if ((uint64_t)(s.region.y1 - s.region.y0 + 1) <= 64 * (uint64_t)s.height)
        return WalkRows<false>(frame, shape, s, walk, target, bytes, &runs);
    QueueColumns(walk, s.width);
    return WalkRows<true>(frame, shape, s, walk, target, bytes, &runs);
}

bool ReduceRotated(WindowFrame* frame, const RasterShape& shape, const PixelCorners& corners,
                   double angle, uint32_t width, uint32_t height, bool colour,
                   PaletteChoice palette) {
    int bpp = BitsPerPixel(shape.compressionType);
    RotatedSampling s;
    int64_t fullWidth = 0, fullHeight = 0;
    RotatedWindowSize(corners, &fullWidth, &fullHeight);
    // A full window of 2^31 pixels or more a side, or of corners at infinity,
    // which no bitmap holds, fails as the full-size window does, rather than
    // sampling a saturated size.
    if (!RotatedSizeExact(corners)) return Fail(frame->reporter, kCannotAllocateBitmap);
    if (!SizeFits(width, (uint64_t)fullWidth, "width", frame->reporter) ||
        !SizeFits(height, (uint64_t)fullHeight, "height", frame->reporter))
        return false;
    s.fullWidth = (uint64_t)fullWidth;
    s.fullHeight = (uint64_t)fullHeight;
    s.width = width;
    s.height = height;
    BoundRegion(corners, bpp, &s.region);
    s.rotation = RotationOf(corners, angle);
    RegionChartColumns(s.region, shape.width, true, &s.firstColumn, &s.lastColumn);
    uint64_t perColumn = 2 * sizeof(double) + sizeof(int64_t) + 2 * sizeof(uint32_t);
    uint64_t workspace = (uint64_t)width * perColumn + (uint64_t)height * sizeof(double);
    unsigned char table[kPaletteBytes];
    if (!WorkspaceFits(frame, workspace) ||
        !PrepareWindow(frame, shape, width, height, colour ? 24 : bpp, palette) ||
        (colour && !ColoursOf(*frame, palette, table)))
        return false;
    unsigned char* block = AllocateWorkspace(frame, workspace);
    if (!block) return false;
    ColumnWalk walk;
    walk.columnTerms = (double*)block;
    walk.nextChartRow = (int64_t*)(walk.columnTerms + width);
    double* fullColumn = (double*)(walk.nextChartRow + width);
    double* fullRow = fullColumn + width;
    walk.nextRow = (uint32_t*)(fullRow + height);
    walk.queue = walk.nextRow + width;
    for (uint32_t i = 0; i < width; ++i) fullColumn[i] = (double)NearestOffset(i, s.fullWidth, width);
    for (uint32_t j = 0; j < height; ++j) fullRow[j] = (double)NearestOffset(j, s.fullHeight, height);
    walk.fullColumn = fullColumn;
    walk.fullRow = fullRow;
    for (uint32_t i = 0; i < width; ++i) {
        walk.columnTerms[i] = s.rotation.sine * fullColumn[i];
        walk.nextChartRow[i] = NextChartRow(s, walk, i);
    }
    return ResampleRotated(frame, shape, s, walk, colour, table);
}

}  // namespace bsb
