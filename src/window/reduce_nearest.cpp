// Nearest sample: the output keeps the chart's own pixel format, and each
// output pixel takes the source pixel under its centre, found in the runs of
// the rows the output samples, each read once.
#include <string.h>

#include "raster/row_decoder.h"
#include "window/packed_pixels.h"
#include "window/reduce_sampling.h"

namespace bsb {

// Packs one index a byte into the row's pixel format; `samples` has room
// for 7 more, which are cleared here.
template <int kBpp>
static void PackSamples(unsigned char* samples, uint32_t count, unsigned char* out) {
    if (kBpp == 8) {
        memcpy(out, samples, count);
        return;
    }
    memset(samples + count, 0, 7);
    if (kBpp == 4) {
        uint32_t i = 0;
        const uint64_t kEven = 0x00FF00FF00FF00FFull;
        for (; kLittleEndian && i + 8 <= count; i += 8) {  // eight samples to four bytes at once
            uint64_t word;
            memcpy(&word, samples + i, 8);
            uint64_t pairs = ((word & kEven) << 4) | ((word >> 8) & kEven);
            pairs = (pairs | (pairs >> 8)) & 0x0000FFFF0000FFFFull;
            uint32_t bytes = (uint32_t)(pairs | (pairs >> 16));
            memcpy(out + (i >> 1), &bytes, 4);
        }
        for (; i < count; i += 2) out[i >> 1] = (unsigned char)(samples[i] << 4 | samples[i + 1]);
        return;
    }
    for (uint32_t i = 0; i < count; i += 8) {
        uint32_t byte = 0;
        for (uint32_t k = 0; k < 8; ++k) byte = (byte << 1) | samples[i + k];
        out[i >> 3] = (unsigned char)byte;
    }
}

// A row's runs into `samples`, one index a byte, with room for 31 more.
// Each run stores its colour at the next samples whether or not they lie in
// it, as many as it may hold and at least eight; the run that holds a
// sample comes last to it.
struct RowSampler {
    ColumnTable columns;            // a copy, which stores to the samples cannot touch
    const unsigned char* colourOf;  // the colour of each first byte of a run
    uint64_t eightFit;              // a run this long at most holds at most 8 samples
    uint64_t manyFit;               // and at most kManySamples
    unsigned char* samples;
    uint32_t taken;   // samples before the end of the last run
    uint32_t colour;  // the last run's
};

const uint64_t kEveryByte = 0x0101010101010101ull;
const uint32_t kManySamples = 32;
const uint32_t kSampleRoom = kManySamples - 1;

static inline void StoreSamples(unsigned char* samples, uint32_t taken, uint32_t next, uint32_t colour) {
    uint64_t eight = colour * kEveryByte;
    memcpy(samples + taken, &eight, 8);
    for (uint32_t k = 8; k < next - taken; k += 8) memcpy(samples + taken + k, &eight, 8);
}

// The fewest columns minus one that hold samples i … i + n for some i: a run
// no longer holds at most n samples. Unbounded where there are n or fewer.
static uint64_t NarrowestSpan(const uint32_t* column, uint32_t count, uint32_t n) {
    uint64_t narrowest = UINT64_MAX;
    for (uint32_t i = 0; i + n < count; ++i) {
        uint64_t span = (uint64_t)column[i + n] - column[i];
        narrowest = span < narrowest ? span : narrowest;
    }
    return narrowest;
}

// Runs looked up with their end clamped to the source, up to the first that
// ends past `until`, or until every sample is taken.
static void SampleRunsClamped(RunReader* runs, RowSampler* sampler, uint64_t until) {
    if (sampler->taken >= sampler->columns.count) return;
    auto visit = [sampler, until](uint32_t colour, uint64_t end) {
        uint32_t next = ColumnsBefore(sampler->columns, end);
        StoreSamples(sampler->samples, sampler->taken, next, colour);
        sampler->taken = next;
        sampler->colour = colour;
        return end <= until && next < sampler->columns.count;
    };
    VisitRuns(runs, visit);
}

// Whether one-byte runs, of lengthMask + 1 pixels at most, hold at most the
// eight samples one word stores.
static bool ShortRunsFit(const RowSampler& sampler, uint32_t lengthMask) {
    return lengthMask < sampler.eightFit;
}

// The runs from past the source's left on, until the last sample is taken
// and while a one-byte run cannot end past the table: a longer run's end is
// clamped. Most runs take one byte and hold few samples, so the runs' own
// lengths, known early, choose the stores, not the samples they hold. The
// pixel total stays far below the ceiling: each run starts inside the
// source, whose width is below 2^32, and adds less than 2^43.
template <bool kExact>
static void SampleRunsInside(RunReader* runs, RowSampler* sampler) {
    const ColumnTable t = sampler->columns;
    const uint32_t lengthMask = runs->lengthMask;
    uint64_t lastSample = (uint64_t)t.column[t.count - 1] + 1;
    uint64_t safe = t.limit > lengthMask + 1 ? t.limit - lengthMask - 1 : 0;
    const uint64_t stop = lastSample < safe ? lastSample : safe;
    const uint64_t manyFit = sampler->manyFit;
    const unsigned char* colourOf = sampler->colourOf;
    unsigned char* samples = sampler->samples;
    const unsigned char* at = runs->at;
    const unsigned char* end = runs->end;
    uint64_t offset = runs->total - t.left;
    uint32_t taken = sampler->taken;
    uint32_t last = 256;  // the last complete run's first byte
    int state = 1;
    while (offset < stop) {
        if (at >= end) {
            state = 0;
            break;
        }
        uint32_t first = *at++;
        uint64_t run = first & lengthMask;
        uint64_t colours = colourOf[first] * kEveryByte;
        uint32_t next;
        if (first & 0x80) {
            int read = ReadLengthGroups(&at, end, &run);
            if (read != 1) {
                state = read;
                break;
            }
            offset += run + 1;
            next = CountBefore<kExact>(t, offset < t.limit ? offset : t.limit);
            for (uint32_t k = 0; k < kManySamples; k += 8) memcpy(samples + taken + k, &colours, 8);
            if (run >= manyFit)
                for (uint32_t k = taken + kManySamples; k < next; k += 8) memcpy(samples + k, &colours, 8);
        } else {
            offset += run + 1;
            next = CountBefore<kExact>(t, offset);
            memcpy(samples + taken, &colours, 8);
        }
        taken = next;
        last = first;
    }
    if (last < 256) sampler->colour = colourOf[last];
    runs->at = at;
    runs->total = offset + t.left;
    runs->state = state;
    sampler->taken = taken;
}

// Samples one chart row's runs; the runs after the last sample are only
// counted. Where the row ends short, a sample in the byte of its last pixel
// shows the last run's colour and one past it what the row buffer would
// hold there: the row above, when the output row above sampled it, else
// index 0.
template <int kBpp>
static bool SampleChartRow(WindowFrame* frame, const RasterShape& shape, int64_t row, bool rowAbove,
                           RowSampler sampler, const unsigned char* above) {
    const ColumnTable& columns = sampler.columns;
    RunReader runs;
    if (!ReadRowRuns(frame, shape, (int32_t)row, &runs)) return false;
    // Runs whose last pixel shares a byte with a sample are seen, so that
    // the last run's colour is known for the rule below.
    runs = SkipRuns(runs, columns.left & ~(uint64_t)7);
    SampleRunsClamped(&runs, &sampler, columns.left);
    bool inside = runs.state == 1 && runs.total > columns.left && sampler.taken < columns.count;
    if (inside && ShortRunsFit(sampler, runs.lengthMask)) {
        if (columns.exact) SampleRunsInside<true>(&runs, &sampler);
        else SampleRunsInside<false>(&runs, &sampler);
    }
    SampleRunsClamped(&runs, &sampler, kTotalCeiling);
    runs = SkipRuns(runs, kTotalCeiling);
    auto count = [](uint32_t, uint64_t) { return true; };
    VisitRuns(&runs, count);
    if (!EndRowRuns(frame, shape, (int32_t)row, runs)) return false;
    const int kShift = PixelsPerByteShift(kBpp);
    uint64_t lastByte = (runs.total - 1) >> kShift;
    for (uint32_t i = sampler.taken; i < columns.count; ++i) {
        uint64_t x = columns.left + columns.column[i];
        bool inLastByte = runs.total > 0 && x >> kShift == lastByte;
        uint32_t shown = inLastByte ? sampler.colour : rowAbove ? PixelAt<kBpp>(above, i) : 0;
        sampler.samples[i] = (unsigned char)shown;
    }
    return true;
}

// Nearest sample: each sampled row is read once and sampled from its runs;
// an output row that samples the same chart row as the one above is a copy
// of it.
template <int kBpp>
static bool SampleRows(WindowFrame* frame, const RasterShape& shape, const Reduction& r,
                       const RowSampler& sampler) {
    const WindowBitmap& bitmap = frame->bitmap;
    int64_t sampled = -2;
    for (uint32_t j = 0; j < r.height; ++j) {
        unsigned char* out = bitmap.pixels + (uint64_t)j * bitmap.stride;
        int64_t row = r.source.top + (int64_t)NearestOffset(j, r.sourceHeight, r.height);
        if (row == sampled) {
            memcpy(out, out - bitmap.stride, bitmap.stride);
            continue;
        }
        if (!SampleChartRow<kBpp>(frame, shape, row, row == sampled + 1, sampler, out - bitmap.stride))
            return false;
        PackSamples<kBpp>(sampler.samples, r.width, out);
        sampled = row;
    }
    return true;
}

bool ReduceNearest(WindowFrame* frame, const RasterShape& shape, const Reduction& r,
                   PaletteChoice palette) {
    int bpp = BitsPerPixel(shape.compressionType);
    uint64_t layout = ColumnTableBytes(r, r.width);
    uint64_t workspace = layout + r.width + kSampleRoom;
    if (!WorkspaceFits(frame, workspace) ||
        !PrepareWindow(frame, shape, r.width, r.height, bpp, palette))
        return false;
    unsigned char* block = AllocateWorkspace(frame, workspace);
    if (!block) return false;
    uint32_t* x = (uint32_t*)block;
    for (uint32_t i = 0; i < r.width; ++i) x[i] = (uint32_t)NearestOffset(i, r.sourceWidth, r.width);
    unsigned char colourOf[256];
    FillRunColours(shape.compressionType, colourOf);
    RowSampler sampler = {LayColumnTable(r, x, r.width), colourOf, NarrowestSpan(x, r.width, 8),
                          NarrowestSpan(x, r.width, kManySamples), block + layout, 0, 0};
    if (bpp == 8) return SampleRows<8>(frame, shape, r, sampler);
    if (bpp == 4) return SampleRows<4>(frame, shape, r, sampler);
    return SampleRows<1>(frame, shape, r, sampler);
}

}  // namespace bsb
