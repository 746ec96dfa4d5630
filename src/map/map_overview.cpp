#include "map/map_overview.h"

#include <string.h>

#include "platform/platform.h"

namespace bsb {

// The finest blocks are at most 2^13 pixels a side, so that a row of one
// cannot overflow a packed field.
const uint32_t kMaxPackedShift = 13;

static uint32_t Blocks(int32_t pixels, uint32_t shift) {
    return (uint32_t)((((uint64_t)pixels - 1) >> shift) + 1);
}

static uint64_t LevelBytes(int32_t width, int32_t height, uint32_t shift) {
    return 3 * (uint64_t)Blocks(width, shift) * Blocks(height, shift);
}

// The finest shift within the bound and the levels from it to one block.
static bool OverviewShape(int32_t width, int32_t height, uint32_t* firstShift, uint32_t* levelCount) {
    if (width <= 0 || height <= 0) return false;
    uint32_t s = 1;
    while (s <= kMaxPackedShift && LevelBytes(width, height, s) > kMaxOverviewBytes) ++s;
    if (s > kMaxPackedShift) return false;
    uint32_t count = 1;
    while (count < (uint32_t)kMaxOverviewLevels && s + count < 32 &&
           (Blocks(width, s + count - 1) > 1 || Blocks(height, s + count - 1) > 1))
        ++count;
    *firstShift = s;
    *levelCount = count;
    return true;
}

uint64_t OverviewBytes(int32_t width, int32_t height) {
    uint32_t first = 0, count = 0;
    if (!OverviewShape(width, height, &first, &count)) return 0;
    uint64_t bytes = 0;
    for (uint32_t k = 0; k < count; ++k) bytes += LevelBytes(width, height, first + k);
    return bytes;
}

bool CreateMapOverviews(const SharedMemory& memory, int32_t width, int32_t height, MapOverviews** result) {
    *result = 0;
    uint32_t first = 0, count = 0;
    if (!OverviewShape(width, height, &first, &count)) return true;
    void* lock = 0;
    MapOverviews* o = (MapOverviews*)AllocateGuarded(memory, sizeof(MapOverviews), &lock);
    if (!o) return false;
    o->lock = lock;
    o->memory = memory;
    o->width = width;
    o->height = height;
    o->firstShift = first;
    o->levelCount = count;
    *result = o;
    return true;
}

void DestroyMapOverviews(MapOverviews* o) {
    if (!o) return;
    for (int k = 0; k < kOverviewChoices; ++k) ReleaseShared(o->memory, o->palettes[k].block);
    SharedMemory memory = o->memory;
    ReleaseGuarded(memory, o, o->lock);
}

int OverviewLevelFor(const MapOverviews& o, double span) {
    if (!(span >= (double)((uint64_t)kBlocksAcross << o.firstShift))) return -1;
    int level = 0;
    while ((uint32_t)level + 1 < o.levelCount && span >= (double)((uint64_t)4 << (o.firstShift + level))) ++level;
    return level;
}

// Sums a row's colours into the finest level's blocks. Blue, green and red
// go packed into 21-bit fields of one word, which 2^13 pixels of 255 at most
// cannot overflow; the block being summed is held apart, so that the short
// runs inside one block add up without a store between them. The words are
// unpacked into the blocks' sums after as many rows as they can take.
const int kFieldBits = 21;
const uint64_t kFieldMask = ((uint64_t)1 << kFieldBits) - 1;

struct BlockSums {
    uint64_t* row;           // packed, per block
    const uint64_t* packed;  // each colour index's, packed
    uint32_t shift;
    uint64_t width, position;
    uint32_t last;
    uint64_t block;  // the block `held` belongs to
    uint64_t held;

    void Flush() {
        row[block] += held;
        held = 0;
    }
    void Add(uint64_t from, uint64_t to, uint32_t colour) {
        uint64_t c = packed[colour];
        if ((from >> shift) == block && ((to - 1) >> shift) == block) {  // most runs
            held += (to - from) * c;
            return;
        }
        while (from < to) {
            uint64_t at = from >> shift;
            if (at != block) {
                Flush();
                block = at;
            }
            uint64_t end = (at + 1) << shift;
            uint64_t n = (end < to ? end : to) - from;
            held += n * c;
            from += n;
        }
    }
    bool operator()(uint32_t colour, uint64_t runEnd) {
        uint64_t to = runEnd < width ? runEnd : width;
        if (position < to) Add(position, to, colour);
        position = runEnd;
        last = colour;
        return true;
    }
};

// Sums one row into the packed words through a copy of `start`, local so
// that what it holds can stay in registers.
static bool SumRow(WindowFrame* frame, const RasterShape& shape, int32_t row, const BlockSums& start) {
    RunReader runs;
    if (!ReadRowRuns(frame, shape, row, &runs)) return false;
    BlockSums visit = start;
    VisitRuns(&runs, visit);
    if (!EndRowRuns(frame, shape, row, runs)) return false;
    // A row that decodes short keeps its last colour to the end.
    if (visit.position < visit.width) visit.Add(visit.position, visit.width, visit.last);
    visit.Flush();
    return true;
}

static void Unpack(uint64_t* words, uint32_t blocks, uint64_t* sums) {
    for (uint32_t b = 0; b < blocks; ++b) {
        for (int k = 0; k < 3; ++k) sums[3 * b + k] += (words[b] >> (kFieldBits * k)) & kFieldMask;
        words[b] = 0;
    }
}

// Writes the averages of the finest level's blocks row `by` from the sums.
static void WriteBlockRow(const MapOverviews& o, OverviewLevel* level, uint32_t by, const uint64_t* sums) {
    uint32_t shift = o.firstShift;
    uint64_t top = (uint64_t)by << shift, high = (uint64_t)o.height - top;
    uint64_t rows = high < ((uint64_t)1 << shift) ? high : ((uint64_t)1 << shift);
    unsigned char* out = level->colours + 3 * (uint64_t)by * level->width;
    for (uint32_t bx = 0; bx < level->width; ++bx) {
        uint64_t left = (uint64_t)bx << shift, wide = (uint64_t)o.width - left;
        uint64_t n = rows * (wide < ((uint64_t)1 << shift) ? wide : ((uint64_t)1 << shift));
        const uint64_t* s = sums + 3 * bx;
        if (n == (uint64_t)1 << (2 * shift)) {  // a whole block: no division
            for (int k = 0; k < 3; ++k) out[3 * bx + k] = (unsigned char)((s[k] + n / 2) >> (2 * shift));
            continue;
        }
        for (int k = 0; k < 3; ++k) out[3 * bx + k] = (unsigned char)((s[k] + n / 2) / n);
    }
}

// The pixels of block `b` of a level of 2^shift pixel blocks along a side
// of `pixels`.
static uint64_t BlockSide(uint32_t b, uint32_t shift, int32_t pixels) {
    uint64_t start = (uint64_t)b << shift, left = (uint64_t)pixels - start;
    return left < ((uint64_t)1 << shift) ? left : ((uint64_t)1 << shift);
}

// A coarser level from the one below it: each block the average of the four
// below it, each weighted by the pixels it holds (in floating point: a
// block of a raster 2^31 pixels a side holds 2^62).
static void Coarsen(const MapOverviews& o, const OverviewLevel& fine, uint32_t fineShift, OverviewLevel* coarse) {
    for (uint32_t y = 0; y < coarse->height; ++y)
        for (uint32_t x = 0; x < coarse->width; ++x) {
            double sum[3] = {0, 0, 0}, n = 0;
            for (uint32_t fy = 2 * y; fy < 2 * y + 2 && fy < fine.height; ++fy)
                for (uint32_t fx = 2 * x; fx < 2 * x + 2 && fx < fine.width; ++fx) {
                    double w = (double)BlockSide(fx, fineShift, o.width) * (double)BlockSide(fy, fineShift, o.height);
                    const unsigned char* c = fine.colours + 3 * ((uint64_t)fy * fine.width + fx);
                    for (int k = 0; k < 3; ++k) sum[k] += w * c[k];
                    n += w;
                }
            unsigned char* out = coarse->colours + 3 * ((uint64_t)y * coarse->width + x);
            for (int k = 0; k < 3; ++k) out[k] = (unsigned char)(sum[k] / n + 0.5);
        }
}

// Lays the levels out in one block of the handle's allocator.
static bool AllocateLevels(MapOverviews* o, PaletteOverview* p) {
    uint64_t total = OverviewBytes(o->width, o->height);
    p->block = (unsigned char*)AllocateShared(o->memory, total);
    if (!p->block) return false;
    unsigned char* at = p->block;
    for (uint32_t k = 0; k < o->levelCount; ++k) {
        OverviewLevel& level = p->levels[k];
        level.width = Blocks(o->width, o->firstShift + k);
        level.height = Blocks(o->height, o->firstShift + k);
        level.colours = at;
        at += 3 * (uint64_t)level.width * level.height;
    }
    return true;
}

// One pass over the rows into the finest level, then each coarser one.
static bool BuildOverview(WindowFrame* frame, const RasterShape& shape, MapOverviews* o, PaletteOverview* p,
                          const unsigned char* colours) {
    OverviewLevel& finest = p->levels[0];
    uint64_t* sums = (uint64_t*)Allocate(frame->memory, 32 * (uint64_t)finest.width);
    if (!sums) return Fail(frame->reporter, kCannotAllocateRow);
    uint64_t packed[kPaletteEntries];
    for (uint32_t k = 0; k < kPaletteEntries; ++k)
        packed[k] = colours[4 * k] | (uint64_t)colours[4 * k + 1] << kFieldBits |
                    (uint64_t)colours[4 * k + 2] << (2 * kFieldBits);
    BlockSums start = {sums + 3 * (uint64_t)finest.width, packed, o->firstShift, (uint64_t)shape.width, 0, 0, 0, 0};
    ReadAheadTo(frame, shape.height - 1);
    bool done = true;
    // Rows a packed word takes: 2^13 pixels of a block.
    uint32_t rowsPacked = (1u << kMaxPackedShift) >> o->firstShift;
    if (rowsPacked > (1u << o->firstShift)) rowsPacked = 1u << o->firstShift;
    for (int32_t row = 0; done && row < shape.height; ++row) {
        done = SumRow(frame, shape, row, start);
        bool lastOfBlock = ((uint32_t)row + 1) % (1u << o->firstShift) == 0 || row + 1 == shape.height;
        if (done && (lastOfBlock || ((uint32_t)row + 1) % rowsPacked == 0)) Unpack(start.row, finest.width, sums);
        if (done && lastOfBlock) {
            WriteBlockRow(*o, &finest, (uint32_t)row >> o->firstShift, sums);
            memset(sums, 0, 24 * (uint64_t)finest.width);
        }
    }
    Release(frame->memory, sums);
    for (uint32_t k = 1; done && k < o->levelCount; ++k)
        Coarsen(*o, p->levels[k - 1], o->firstShift + k - 1, &p->levels[k]);
    return done;
}

bool PaletteOverviewOf(WindowFrame* frame, const RasterShape& shape, MapOverviews* o, PaletteChoice palette,
                       const unsigned char* colours, const PaletteOverview** result) {
    PaletteOverview* p = &o->palettes[2 * palette.index + (palette.doubled ? 1 : 0)];
    bool done = true;
    LockPort(o->lock);
    if (!p->block && o->built < kMaxOverviews && AllocateLevels(o, p)) {
        done = BuildOverview(frame, shape, o, p, colours);
        if (done) {
            ++o->built;
        } else {
            ReleaseShared(o->memory, p->block);
            p->block = 0;
        }
    }
    *result = p->block ? p : 0;
    UnlockPort(o->lock);
    return done;
}

struct ChartBox {
    uint64_t c0, c1, r0, r1;
};

// The part of [start, start + size) within [low, high).
static uint64_t Overlap(uint64_t start, uint64_t size, uint64_t low, uint64_t high) {
    uint64_t from = start > low ? start : low, to = start + size < high ? start + size : high;
    return to > from ? to - from : 0;
}

// Adds the box's part of level `level`'s block (bx, by) to sum (blue,
// green, red, pixels): whole where the box holds all of it (within the
// raster), else from the four blocks below it, down to the finest level,
// whose blocks are weighted by the part covered. In floating point, as a
// box may hold up to 2^62 pixels.
static void AddBlock(const MapOverviews& o, const PaletteOverview& p, uint32_t level, uint64_t bx,
                     uint64_t by, const ChartBox& box, double sum[4]) {
    const OverviewLevel& l = p.levels[level];
    if (bx >= l.width || by >= l.height) return;
    uint32_t shift = o.firstShift + level;
    uint64_t size = (uint64_t)1 << shift, left = bx << shift, top = by << shift;
    uint64_t wide = Overlap(left, size, box.c0, box.c1), high = Overlap(top, size, box.r0, box.r1);
    if (wide == 0 || high == 0) return;
    bool whole = wide == Overlap(left, size, 0, (uint64_t)o.width) && high == Overlap(top, size, 0, (uint64_t)o.height);
    if (whole || level == 0) {
        const unsigned char* c = l.colours + 3 * (by * l.width + bx);
        double w = (double)wide * (double)high;
        for (int k = 0; k < 3; ++k) sum[k] += w * c[k];
        sum[3] += w;
        return;
    }
    for (uint64_t y = 2 * by; y < 2 * by + 2; ++y)
        for (uint64_t x = 2 * bx; x < 2 * bx + 2; ++x) AddBlock(o, p, level - 1, x, y, box, sum);
}

// The weighted mean goes into `sum` as if of kMeanWeight pixels, so that
// the caller's rounded division gives it to the nearest level.
const uint64_t kMeanWeight = 1 << 16;

void OverviewAverage(const MapOverviews& o, const PaletteOverview& p, int level, int32_t c0, int32_t c1,
                     int32_t r0, int32_t r1, uint64_t sum[4]) {
    ChartBox box = {(uint64_t)c0, (uint64_t)c1, (uint64_t)r0, (uint64_t)r1};
    uint32_t shift = o.firstShift + (uint32_t)level;
    double total[4] = {0, 0, 0, 0};
    for (uint64_t by = box.r0 >> shift; by <= (box.r1 - 1) >> shift; ++by)
        for (uint64_t bx = box.c0 >> shift; bx <= (box.c1 - 1) >> shift; ++bx)
            AddBlock(o, p, (uint32_t)level, bx, by, box, total);
    if (!(total[3] > 0)) return;
    for (int k = 0; k < 3; ++k) sum[k] += (uint64_t)(total[k] / total[3] * kMeanWeight);
    sum[3] += kMeanWeight;
}

}  // namespace bsb
