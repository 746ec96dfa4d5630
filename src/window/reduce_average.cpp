// Area average: every source pixel counts, the output in 24-bit colour. The
// runs of each source row go into one output row of accumulators as the
// colour steps at their boundaries; no pixel is decoded.
#include <string.h>

#include "raster/row_decoder.h"
#include "window/reduce_sampling.h"
#include "window/step_sums.h"

namespace bsb {

// Box of output position i: source offsets i·source/out … (i + 1)·source/out − 1.
static uint64_t BoxStart(uint64_t i, uint64_t source, uint64_t out) {
    return i * source / out;
}

// A row's pixels past its last run show what earlier rows left in the row
// buffer: a row decodes at most the decoder's tolerance short, so only the
// raster's last columns as many can show them, and they are kept here as the
// buffer would hold them.
const uint32_t kTailPixels = kWidthTolerance;

struct RowTail {
    uint64_t start;  // the raster's width less the tail
    uint64_t width;
    unsigned char colour[kTailPixels];
};

static void KeepTail(RowTail* tail, uint32_t colour, uint64_t from, uint64_t to) {
    if (from < tail->start) from = tail->start;
    if (to > tail->width) to = tail->width;
    for (uint64_t x = from; x < to; ++x) tail->colour[x - tail->start] = (unsigned char)colour;
}

// One output row of accumulators: the colour steps of the source rows by
// the box their column falls in (window/step_sums.h). One more box takes
// the steps at the source's end.
//
// While a row cannot take a box's sum past 21 bits (boxes up to 8224
// columns), blue, green and red go packed into one word, and the fields
// are taken into `total` often enough to stay so. Wider boxes take a word
// per colour.
struct BoxSums {
    const unsigned char* colours;  // blue, green, red, reserved of each index, then of nothing
    const uint64_t* packed;        // the same packed
    ColumnTable boxes;             // the box starts from the second box on
    const uint32_t* start;         // each box's first column from the source's left, then its width
    uint64_t* slope;
    uint64_t* offset;
    uint64_t* total;  // blue, green, red per box, packed words only
    uint64_t left, end;  // source columns left … end - 1
};

const uint32_t kNoColour = kPaletteEntries;  // the index past the table

// The colour steps from `from` to `to` at column x, no further right than
// the source's end; a step left of the source counts as at its left.
template <int kWords>
static inline void AddStep(const BoxSums& sums, uint64_t x, uint32_t from, uint32_t to) {
    uint64_t column = x > sums.left ? x - sums.left : 0;
    uint32_t box = ColumnsBeforeOffset(sums.boxes, column + 1);
    if (kWords == 1) {
        AddStepTo(sums.slope, sums.offset, box, sums.packed[from] - sums.packed[to], column);
        return;
    }
    const unsigned char* before = sums.colours + 4 * from;
    const unsigned char* after = sums.colours + 4 * to;
    uint64_t* slope = sums.slope + 3 * (uint64_t)box;
    uint64_t* offset = sums.offset + 3 * (uint64_t)box;
    for (int k = 0; k < 3; ++k) AddStepTo(slope, offset, k, (uint64_t)before[k] - after[k], column);
}

// The runs up to the one that reaches the source's end, as steps; each run
// that reaches into the tail is kept there.
template <int kWords>
struct StepVisit {
    BoxSums sums;  // a copy, which stores to the sums cannot touch
    RowTail* tail;
    uint64_t position;  // where the next run starts
    uint32_t colour;    // of the run before it

    inline bool operator()(uint32_t runColour, uint64_t end) {
        AddStep<kWords>(sums, position, colour, runColour);
        if (end > tail->start) KeepTail(tail, runColour, position, end);
        position = end;
        colour = runColour;
        return end < sums.end;
    }
};

// The runs after the source's end: only the tail is kept.
struct TailVisit {
    RowTail* tail;
    uint64_t position;
    uint32_t colour;

    inline bool operator()(uint32_t runColour, uint64_t end) {
        if (end > tail->start) KeepTail(tail, runColour, position, end);
        position = end;
        colour = runColour;
        return true;
    }
};

// Skips the runs that end before column `column`, and one column more, so
// that the run ending there is still seen.
static RunReader SkipRunsBefore(RunReader runs, uint64_t column) {
    return column > 0 ? SkipRuns(runs, column - 1) : runs;
}

// One source row into the sums. Columns past the row's end show the tail,
// the free slots of its last byte having taken the last run's colour.
template <int kWords>
static bool AddRow(WindowFrame* frame, const RasterShape& shape, int32_t row, const BoxSums& sums,
                   RowTail* tail, int bpp) {
    RunReader runs;
    if (!ReadRowRuns(frame, shape, row, &runs)) return false;
    runs = SkipRunsBefore(runs, sums.left < tail->start ? sums.left : tail->start);
    StepVisit<kWords> steps = {sums, tail, runs.total, kNoColour};
    VisitRuns(&runs, steps);
    runs = SkipRunsBefore(runs, tail->start);
    TailVisit rest = {tail, runs.total, steps.colour};
    VisitRuns(&runs, rest);
    if (!EndRowRuns(frame, shape, row, runs)) return false;
    uint64_t total = runs.total;
    uint64_t slots = (uint64_t)8 / (uint64_t)bpp;
    if (total > 0 && total < tail->width)
        KeepTail(tail, rest.colour, total, (total + slots - 1) / slots * slots);
    uint32_t colour = steps.colour;
    for (uint64_t x = steps.position; x < sums.end; ++x) {
        uint32_t shown = tail->colour[x - tail->start];
        AddStep<kWords>(sums, x, colour, shown);
        colour = shown;
    }
    AddStep<kWords>(sums, sums.end, colour, kNoColour);
    return true;
}

// Box i's sum from its words: `after` holds the slopes of the boxes after it.
static inline uint64_t BoxSum(const BoxSums& sums, uint32_t i, uint64_t after, uint64_t slope,
                              uint64_t offset) {
    return StepBoxSum(sums.start[i + 1] - sums.start[i], sums.start[i], after, slope, offset);
}

static unsigned char RoundedAverage(uint64_t sum, uint64_t n) {
    return (unsigned char)((sum + n / 2) / n);
}

// Takes the packed fields into the totals and clears the words.
static void TakePackedSums(const BoxSums& sums, uint32_t width) {
    TakeStepSums(sums.slope, sums.offset, 1, sums.start, width, [&sums](uint32_t i, uint64_t packed) {
        for (int k = 0; k < 3; ++k) sums.total[3 * i + k] += PackedField(packed, k);
    });
    memset(sums.slope, 0, ((size_t)width + 1) * sizeof(uint64_t));
    memset(sums.offset, 0, ((size_t)width + 1) * sizeof(uint64_t));
}

// The averages of an output row: from the totals of packed words, or from
// the words of each colour, which are then cleared.
template <int kWords>
static void WriteAverages(const BoxSums& sums, uint32_t width, uint64_t rows, unsigned char* out) {
    uint64_t after[3] = {0, 0, 0};
    if (kWords == 3)
        for (int k = 0; k < 3; ++k) after[k] = sums.slope[3 * (uint64_t)width + k];
    for (uint32_t i = width; i-- > 0;) {
        uint64_t n = (uint64_t)(sums.start[i + 1] - sums.start[i]) * rows;
        for (int k = 0; k < 3; ++k) {
            uint64_t at = 3 * (uint64_t)i + k;
            uint64_t sum = kWords == 1 ? sums.total[at] : BoxSum(sums, i, after[k], sums.slope[at], sums.offset[at]);
            out[3 * i + k] = RoundedAverage(sum, n);
            if (kWords == 3) after[k] += sums.slope[at];
        }
    }
    uint64_t words = kWords == 1 ? 3 * (uint64_t)width : 3 * ((uint64_t)width + 1);
    memset(kWords == 1 ? sums.total : sums.slope, 0, (size_t)words * sizeof(uint64_t));
    if (kWords == 3) memset(sums.offset, 0, (size_t)words * sizeof(uint64_t));
}

// Rows of a reduction whose sums packed fields hold at once; 0 when one row
// is too many.
static uint64_t PackedRows(const Reduction& r) {
    uint64_t widest = (r.sourceWidth + r.width - 1) / r.width;
    return kFieldMask / (255 * widest);
}

// Where the output is larger than the source in a direction, each output
// pixel takes the source pixel under its centre, as nearest sample does: the
// averages are taken at the source's own size there (boxes of one pixel)
// and spread over the output.
struct Spread {
    uint32_t width, height;  // the output's
    unsigned char* line;     // one averaged row, when the output is wider
};

// Output row j's averaged row.
static uint64_t AveragedRow(const Reduction& r, const Spread& spread, uint32_t j) {
    return spread.height > r.height ? NearestOffset(j, r.height, spread.height) : j;
}

static void SpreadLine(const Reduction& r, const Spread& spread, unsigned char* out) {
    for (uint32_t i = 0; i < spread.width; ++i)
        memcpy(out + 3 * (uint64_t)i, spread.line + 3 * NearestOffset(i, r.width, spread.width), 3);
}

template <int kWords>
static bool AverageRows(WindowFrame* frame, const RasterShape& shape, const Reduction& r,
                        const BoxSums& sums, int bpp, const Spread& spread) {
    RowTail tail;
    memset(&tail, 0, sizeof(tail));
    tail.width = (uint64_t)shape.width;
    tail.start = tail.width > kTailPixels ? tail.width - kTailPixels : 0;
    uint64_t packedRows = PackedRows(r);
    const WindowBitmap& bitmap = frame->bitmap;
    ReadAheadTo(frame, r.source.bottom);
    uint32_t next = 0;  // the next output row
    for (uint32_t j = 0; j < r.height; ++j) {
        uint64_t first = BoxStart(j, r.sourceHeight, r.height);
        uint64_t end = BoxStart(j + 1, r.sourceHeight, r.height);
        for (uint64_t y = first; y < end; ++y) {
            if (!AddRow<kWords>(frame, shape, r.source.top + (int32_t)y, sums, &tail, bpp)) return false;
            if (kWords == 1 && ((y - first + 1) % packedRows == 0 || y + 1 == end))
                TakePackedSums(sums, r.width);
        }
        unsigned char* out = bitmap.pixels + (uint64_t)next * bitmap.stride;
        WriteAverages<kWords>(sums, r.width, end - first, spread.line ? spread.line : out);
        if (spread.line) SpreadLine(r, spread, out);
        for (++next; next < spread.height && AveragedRow(r, spread, next) == j; ++next)
            memcpy(bitmap.pixels + (uint64_t)next * bitmap.stride, out, bitmap.stride);
    }
    return true;
}

// Area average: the runs of every source row, read once, go into one output
// row of accumulators as the steps at their boundaries; no pixel is decoded.
bool ReduceAverage(WindowFrame* frame, const RasterShape& shape, const Reduction& output,
                   PaletteChoice palette) {
    int bpp = BitsPerPixel(shape.compressionType);
    Reduction r = output;
    r.width = output.width < r.sourceWidth ? output.width : r.sourceWidth;
    r.height = output.height < r.sourceHeight ? output.height : r.sourceHeight;
    int words = PackedRows(r) > 0 ? 1 : 3;
    uint64_t boxes = (uint64_t)r.width + 1;
    uint64_t wordBytes = 2 * boxes * (uint64_t)words * sizeof(uint64_t);
    uint64_t totalBytes = words == 1 ? 3 * (uint64_t)r.width * sizeof(uint64_t) : 0;
    uint64_t tableBytes = sizeof(uint32_t) + ColumnTableBytes(r, r.width);
    uint64_t lineBytes = output.width > r.width ? 3 * (uint64_t)r.width : 0;
    uint64_t workspace = wordBytes + totalBytes + tableBytes + lineBytes;
    unsigned char table[4 * (kNoColour + 1)];
    if (!WorkspaceFits(frame, workspace) ||
        !PrepareWindow(frame, shape, output.width, output.height, 24, palette) ||
        !ColoursOf(*frame, palette, table))
        return false;
    memset(table + 4 * kNoColour, 0, 4);
    uint64_t packed[kNoColour + 1];
    for (uint32_t k = 0; k <= kNoColour; ++k)
        packed[k] = PackedColour(table + 4 * k);
    unsigned char* block = AllocateWorkspace(frame, workspace);
    if (!block) return false;
    BoxSums sums;
    sums.colours = table;
    sums.packed = packed;
    sums.slope = (uint64_t*)block;
    sums.offset = sums.slope + boxes * (uint64_t)words;
    sums.total = sums.offset + boxes * (uint64_t)words;
    uint32_t* start = (uint32_t*)(block + wordBytes + totalBytes);
    for (uint32_t i = 0; i <= r.width; ++i) start[i] = (uint32_t)BoxStart(i, r.sourceWidth, r.width);
    sums.start = start;
    sums.boxes = LayColumnTable(r, start + 1, r.width);
    sums.left = (uint64_t)r.source.left;
    sums.end = (uint64_t)r.source.right + 1;
    Spread spread = {output.width, output.height, lineBytes ? block + wordBytes + totalBytes + tableBytes : 0};
    return words == 1 ? AverageRows<1>(frame, shape, r, sums, bpp, spread)
                      : AverageRows<3>(frame, shape, r, sums, bpp, spread);
}

bool SumsFit(const Reduction& r) {
    uint64_t boxWidth = r.width < r.sourceWidth ? r.sourceWidth / r.width + 1 : 1;
    uint64_t boxHeight = r.height < r.sourceHeight ? r.sourceHeight / r.height + 1 : 1;
    return boxWidth * boxHeight <= ((uint64_t)1 << 55);
}

}  // namespace bsb
