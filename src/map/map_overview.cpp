#include "map/map_overview.h"

#include <string.h>

#include "platform/platform.h"

namespace bsb {

// Blocks are at most 2^13 pixels a side, so that a row of one cannot
// overflow a packed field.
const uint32_t kMaxPackedShift = 13;

static uint32_t Blocks(int32_t pixels, uint32_t shift) {
    return (uint32_t)((((uint64_t)pixels - 1) >> shift) + 1);
}

static uint64_t SumsBytes(int32_t width, int32_t height, uint32_t shift) {
    return kOverviewChannels * sizeof(uint16_t) * ((uint64_t)Blocks(width, shift) + 1) *
           ((uint64_t)Blocks(height, shift) + 1);
}

// The finest shift within the bound.
static bool OverviewShift(int32_t width, int32_t height, uint32_t* shift) {
    if (width <= 0 || height <= 0) return false;
    uint32_t s = 1;
    while (s <= kMaxPackedShift && SumsBytes(width, height, s) > kMaxOverviewBytes) ++s;
    *shift = s;
    return s <= kMaxPackedShift;
}

uint64_t OverviewBytes(int32_t width, int32_t height) {
    uint32_t shift = 0;
    return OverviewShift(width, height, &shift) ? SumsBytes(width, height, shift) : 0;
}

static void DestroyLocks(MapOverviews* o) {
    for (int k = 0; k < kOverviewChoices; ++k)
        if (o->palettes[k].building) DestroyPortLock(o->palettes[k].building);
}

bool CreateMapOverviews(const SharedMemory& memory, int32_t width, int32_t height, MapOverviews** result) {
    *result = 0;
    uint32_t shift = 0;
    if (!OverviewShift(width, height, &shift)) return true;
    void* lock = 0;
    MapOverviews* o = (MapOverviews*)AllocateGuarded(memory, sizeof(MapOverviews), &lock);
    if (!o) return false;
    o->lock = lock;
    o->memory = memory;
    for (int k = 0; k < kOverviewChoices; ++k) {
        o->palettes[k].building = CreatePortLock();
        if (o->palettes[k].building) continue;
        DestroyLocks(o);
        ReleaseGuarded(memory, o, lock);
        return false;
    }
    o->width = width;
    o->height = height;
    o->shift = shift;
    o->blocksWide = Blocks(width, shift);
    o->blocksHigh = Blocks(height, shift);
    *result = o;
    return true;
}

void DestroyMapOverviews(MapOverviews* o) {
    if (!o) return;
    for (int k = 0; k < kOverviewChoices; ++k) ReleaseShared(o->memory, o->palettes[k].sums);
    DestroyLocks(o);
    SharedMemory memory = o->memory;
    ReleaseGuarded(memory, o, o->lock);
}

// ---- Building ---------------------------------------------------------------

// A row's colour, as a function of the column, steps at its run starts. A
// block's sum over a row is its width times the colour at its start plus
// the steps inside it, less each step times its distance into the block:
// `steps` keeps per block the sum of its steps and of step × distance.
// Blue, green and red go packed into 21-bit fields of one word, which a
// block's sum over the rows summed (2^13 pixels of 255 at most) cannot
// overflow; the words wrap around below zero but end up with the sums.
const int kFieldBits = 21;
const uint64_t kFieldMask = ((uint64_t)1 << kFieldBits) - 1;

struct BlockSteps {
    uint64_t* steps;         // two words per block
    const uint64_t* packed;  // each colour index's, packed
    uint32_t shift;
    uint64_t width;
    uint64_t position;  // where the next run starts
    uint64_t colour;    // packed, of the run before it

    inline bool operator()(uint32_t runColour, uint64_t runEnd) {
        if (position < width) {
            uint64_t step = packed[runColour] - colour;
            uint64_t* at = steps + 2 * (position >> shift);
            at[0] += step;
            at[1] += step * (position & (((uint64_t)1 << shift) - 1));
        }
        colour = packed[runColour];
        position = runEnd;
        return true;
    }
};

// Adds one row's steps. A row that decodes short keeps its last colour to
// the end, as the steps give it.
static bool StepRow(WindowFrame* frame, const RasterShape& shape, int32_t row, const BlockSteps& start) {
    RunReader runs;
    if (!ReadRowRuns(frame, shape, row, &runs)) return false;
    BlockSteps visit = start;
    VisitRuns(&runs, visit);
    return EndRowRuns(frame, shape, row, runs);
}

// The pixels of block `b` along a side of `pixels`.
static uint64_t BlockSide(uint64_t b, uint32_t shift, int32_t pixels) {
    uint64_t start = b << shift, left = (uint64_t)pixels - start;
    return left < ((uint64_t)1 << shift) ? left : ((uint64_t)1 << shift);
}

// The sums over the rows stepped since the last call of blocks from
// `from` on, unpacked, each given to `take` with its block; the steps are
// cleared. `before` holds the steps left of block `from`, summed over the
// rows.
template <typename Take>
static inline void TakeSteps(const MapOverviews& o, uint64_t* steps, uint32_t from, uint64_t before, Take& take) {
    uint64_t block = (uint64_t)1 << o.shift, last = o.blocksWide - 1;
    uint64_t lastSide = BlockSide(last, o.shift, o.width);
    for (uint32_t b = from; b < o.blocksWide; ++b) {
        before += steps[2 * b];
        uint64_t word = (b < last ? block : lastSide) * before - steps[2 * b + 1];
        steps[2 * b] = steps[2 * b + 1] = 0;
        take(b, word & kFieldMask, (word >> kFieldBits) & kFieldMask, (word >> (2 * kFieldBits)) & kFieldMask);
    }
}

// Keeps the sums for more rows of the same blocks.
struct KeepSums {
    uint64_t* sums;
    inline void operator()(uint32_t b, uint64_t blue, uint64_t green, uint64_t red) {
        uint64_t* at = sums + kOverviewChannels * (uint64_t)b;
        at[0] += blue, at[1] += green, at[2] += red;
    }
};

// Adds a block row's rounded means, from the sums kept (where blocks are
// too large for the packed words to take all their rows) and the last
// rows', to the running sums of the row above, and clears the sums kept.
// Whole blocks divide by a shift.
struct AddMeans {
    uint64_t* sums;  // NULL where none are kept
    const uint16_t* above;
    uint16_t* out;
    uint32_t whole;  // blocks left of this are whole
    uint32_t shift;
    uint64_t rows;
    const MapOverviews* o;
    uint16_t running[kOverviewChannels];

    inline void operator()(uint32_t b, uint64_t blue, uint64_t green, uint64_t red) {
        uint64_t at = kOverviewChannels * (uint64_t)b;
        uint64_t total[kOverviewChannels] = {blue, green, red};
        if (sums) {
            for (uint32_t k = 0; k < kOverviewChannels; ++k) total[k] += sums[at + k], sums[at + k] = 0;
        }
        if (b < whole) {
            uint64_t half = (uint64_t)1 << (shift - 1);
            for (uint32_t k = 0; k < kOverviewChannels; ++k) {
                running[k] = (uint16_t)(running[k] + ((total[k] + half) >> shift));
                out[at + k] = (uint16_t)(above[at + k] + running[k]);
            }
            return;
        }
        uint64_t n = rows * BlockSide(b, o->shift, o->width);
        for (uint32_t k = 0; k < kOverviewChannels; ++k) {
            running[k] = (uint16_t)(running[k] + (total[k] + n / 2) / n);
            out[at + k] = (uint16_t)(above[at + k] + running[k]);
        }
    }
};

// Packed fields of 21 bits holding `value` each.
static inline uint64_t EachField(uint64_t value) {
    return value | value << kFieldBits | value << (2 * kFieldBits);
}

// Adds blocks 0 … whole - 1 of a block row, whole ones whose sums the
// packed words hold alone, as AddMeans does but on the packed words: each
// field rounded by one shift of the word (a block's mean, 8 bits, stays
// clear of the field above), the running sums packed too, each field kept
// modulo 2^16. Returns the steps left of block `whole`.
static uint64_t AddWholeMeans(const MapOverviews& o, uint64_t* steps, uint32_t whole, AddMeans* add) {
    uint64_t block = (uint64_t)1 << o.shift, before = 0;
    uint64_t half = EachField((uint64_t)1 << (add->shift - 1)), means = EachField(0xff), sums = EachField(0xffff);
    uint64_t running = 0;
    const uint16_t* above = add->above;
    uint16_t* out = add->out;
    for (uint32_t b = 0; b < whole; ++b, above += kOverviewChannels, out += kOverviewChannels) {
        before += steps[2 * b];
        uint64_t word = block * before - steps[2 * b + 1];
        steps[2 * b] = steps[2 * b + 1] = 0;
        running = (running + (((word + half) >> add->shift) & means)) & sums;
        for (uint32_t k = 0; k < kOverviewChannels; ++k)
            out[k] = (uint16_t)(above[k] + (running >> (kFieldBits * k)));
    }
    for (uint32_t k = 0; k < kOverviewChannels; ++k) add->running[k] = (uint16_t)(running >> (kFieldBits * k));
    return before;
}

static void AddBlockRow(const MapOverviews& o, uint16_t* table, uint32_t by, uint64_t* steps, uint64_t* sums) {
    uint64_t stride = kOverviewChannels * ((uint64_t)o.blocksWide + 1);
    uint64_t block = (uint64_t)1 << o.shift, rows = BlockSide(by, o.shift, o.height);
    uint16_t* out = table + stride * (by + 1);
    memset(out, 0, kOverviewChannels * sizeof(uint16_t));
    AddMeans add = {sums, table + stride * by + kOverviewChannels, out + kOverviewChannels, 0, 2 * o.shift, rows, &o,
                    {0, 0, 0}};
    if (rows == block) add.whole = o.blocksWide - (BlockSide(o.blocksWide - 1, o.shift, o.width) == block ? 0 : 1);
    uint32_t from = sums ? 0 : add.whole;
    uint64_t before = from > 0 ? AddWholeMeans(o, steps, from, &add) : 0;
    TakeSteps(o, steps, from, before, add);
}

// One pass over the rows into the running sums.
static bool BuildOverview(WindowFrame* frame, const RasterShape& shape, const MapOverviews& o, uint16_t* table,
                          const unsigned char* colours) {
    uint64_t* steps = (uint64_t*)Allocate(frame->memory, (2 + kOverviewChannels) * 8 * (uint64_t)o.blocksWide);
    if (!steps) return Fail(frame->reporter, kCannotAllocateRow);
    uint64_t* sums = steps + 2 * (uint64_t)o.blocksWide;
    uint64_t packed[kPaletteEntries];
    for (uint32_t k = 0; k < kPaletteEntries; ++k)
        packed[k] = colours[4 * k] | (uint64_t)colours[4 * k + 1] << kFieldBits |
                    (uint64_t)colours[4 * k + 2] << (2 * kFieldBits);
    ReadAheadTo(frame, shape.height - 1);
    // The table is taken uncleared, its pages first touched here: its top
    // row now, each block row's left edge with the row.
    memset(table, 0, kOverviewChannels * sizeof(uint16_t) * ((uint64_t)o.blocksWide + 1));
    // Rows a packed word takes: 2^13 pixels of a block.
    uint32_t block = 1u << o.shift, rowsPacked = (1u << kMaxPackedShift) >> o.shift;
    if (rowsPacked > block) rowsPacked = block;
    bool done = true;
    for (int32_t row = 0; done && row < shape.height; ++row) {
        BlockSteps start = {steps, packed, o.shift, (uint64_t)shape.width, 0, 0};
        done = StepRow(frame, shape, row, start);
        bool lastOfBlock = ((uint32_t)row + 1) % block == 0 || row + 1 == shape.height;
        if (done && lastOfBlock) {
            AddBlockRow(o, table, (uint32_t)row >> o.shift, steps, rowsPacked < block ? sums : 0);
        } else if (done && ((uint32_t)row + 1) % rowsPacked == 0) {
            KeepSums keep = {sums};
            TakeSteps(o, steps, 0, 0, keep);
        }
    }
    Release(frame->memory, steps);
    return done;
}

// Builds the palette's overview, its lock held, and publishes it.
static bool BuildAndPublish(WindowFrame* frame, const RasterShape& shape, MapOverviews* o, PaletteOverview* p,
                            uint16_t* table, const unsigned char* colours) {
    bool done = BuildOverview(frame, shape, *o, table, colours);
    LockPort(o->lock);
    if (done) {
        p->sums = table;
    } else {
        ReleaseShared(o->memory, table);
        --o->built;
    }
    p->underway = false;
    UnlockPort(o->lock);
    UnlockPort(p->building);
    return done;
}

// The handle's lock is held only to look and to publish: a thread builds
// under the palette's own lock, which threads wanting the same palette
// wait on, while views in other palettes go on.
bool PaletteOverviewOf(WindowFrame* frame, const RasterShape& shape, MapOverviews* o, PaletteChoice palette,
                       const unsigned char* colours, const PaletteOverview** result) {
    PaletteOverview* p = &o->palettes[2 * palette.index + (palette.doubled ? 1 : 0)];
    LockPort(o->lock);
    if (p->underway) {
        UnlockPort(o->lock);
        LockPort(p->building);
        UnlockPort(p->building);
        LockPort(o->lock);
    }
    uint16_t* table = 0;
    if (!p->sums && !p->underway && o->built < kMaxOverviews)
        table = (uint16_t*)AllocateSharedUncleared(o->memory, OverviewBytes(o->width, o->height));
    if (table) {
        ++o->built;
        p->underway = true;
        LockPort(p->building);
    }
    *result = p->sums ? p : 0;
    UnlockPort(o->lock);
    if (!table) return true;
    if (!BuildAndPublish(frame, shape, o, p, table, colours)) return false;
    *result = p;
    return true;
}

// ---- Averaging --------------------------------------------------------------

// A box's blocks along one side, in pieces of one weight: the block its
// start cuts, the whole ones in pieces of kPieceBlocks at most, the block
// its end cuts. Pieces are blocks [from, to), each block weighing `weight`
// pixels.
struct Piece {
    uint64_t from, to, weight;
};

struct Pieces {
    uint64_t first, last;         // blocks
    uint64_t firstPart, lastPart;  // pixels of them the box covers
    uint64_t whole;               // pixels of a whole block
};

static Pieces PiecesOf(uint64_t start, uint64_t end, uint32_t shift) {
    Pieces p;
    p.first = start >> shift, p.last = (end - 1) >> shift;
    p.whole = (uint64_t)1 << shift;
    p.firstPart = p.first == p.last ? end - start : ((p.first + 1) << shift) - start;
    p.lastPart = end - (p.last << shift);
    return p;
}

// The piece after the one ending at block `at`; false past the last.
static bool NextPiece(const Pieces& p, uint64_t at, Piece* piece) {
    if (at > p.last) return false;
    if (at == p.first) {
        *piece = {at, at + 1, p.firstPart};
    } else if (at == p.last) {
        *piece = {at, at + 1, p.lastPart};
    } else {
        uint64_t to = p.last - at < kPieceBlocks ? p.last : at + kPieceBlocks;
        *piece = {at, to, p.whole};
    }
    return true;
}

// The weighted mean goes into `sum` as if of kMeanWeight pixels, so that
// the caller's rounded division gives it to the nearest level.
const uint64_t kMeanWeight = 1 << 16;

// A box's blocks along one side as at most three spans of one weight: the
// block its start cuts, the whole ones between, the block its end cuts.
// Span k is blocks [at[k], at[k + 1]), each weighing weight[k] pixels.
struct Spans {
    uint64_t at[4];
    uint64_t weight[3];
    uint32_t count;
};

// False where the whole blocks between are more than kPieceBlocks.
static bool SpansOf(uint64_t start, uint64_t end, uint32_t shift, Spans* s) {
    uint64_t first = start >> shift, last = (end - 1) >> shift;
    if (last - first > kPieceBlocks + 1) return false;
    s->count = 0;
    s->at[0] = first;
    if (first == last) {
        s->weight[s->count++] = end - start;
    } else {
        s->weight[s->count++] = ((first + 1) << shift) - start;
        s->at[s->count] = first + 1;
        if (last > first + 1) s->weight[s->count++] = (uint64_t)1 << shift, s->at[s->count] = last;
        s->weight[s->count++] = end - (last << shift);
    }
    s->at[s->count] = last + 1;
    return true;
}

// The box summed from at most 3 × 3 spans of blocks, four corners' running
// sums each (sixteen lookups in all), exact in integers: false, adding
// nothing, where its whole blocks are more than kPieceBlocks either way.
// A block weighs at most 2^26 pixels and a span at most 2^16 - 1, so nine
// fit a word many times over; the sums go in as the pixels' own.
static bool SmallBoxAverage(const MapOverviews& o, const uint16_t* table, int32_t c0, int32_t c1, int32_t r0,
                            int32_t r1, uint64_t sum[4]) {
    Spans across, down;
    if (!SpansOf((uint64_t)c0, (uint64_t)c1, o.shift, &across) ||
        !SpansOf((uint64_t)r0, (uint64_t)r1, o.shift, &down))
        return false;
    uint64_t total[kOverviewChannels] = {0, 0, 0};
    const uint16_t* top[4];
    for (uint32_t x = 0; x <= across.count; ++x) top[x] = OverviewSumsAt(o, table, across.at[x], down.at[0]);
    for (uint32_t y = 0; y < down.count; ++y) {
        const uint16_t* bottom[4];
        for (uint32_t x = 0; x <= across.count; ++x) bottom[x] = OverviewSumsAt(o, table, across.at[x], down.at[y + 1]);
        for (uint32_t x = 0; x < across.count; ++x) {
            uint64_t weight = across.weight[x] * down.weight[y];
            for (uint32_t k = 0; k < kOverviewChannels; ++k) {
                uint16_t blocks = (uint16_t)(bottom[x + 1][k] - bottom[x][k] - top[x + 1][k] + top[x][k]);
                total[k] += weight * blocks;
            }
        }
        for (uint32_t x = 0; x <= across.count; ++x) top[x] = bottom[x];
    }
    for (uint32_t k = 0; k < kOverviewChannels; ++k) sum[k] += total[k];
    sum[3] += (uint64_t)(c1 - c0) * (uint64_t)(r1 - r0);
    return true;
}

// A box of at most this many pixels sums exactly in a word: 255 each.
const uint64_t kExactPixels = (uint64_t)1 << 55;

// Each piece of blocks sums from four corners' running sums, exact modulo
// 2^16 as no piece holds more than 16 × 16 blocks; into `total`, integers
// where the box's pixels allow, else floating point.
template <typename Total>
static void SumPieces(const MapOverviews& o, const uint16_t* table, int32_t c0, int32_t c1, int32_t r0, int32_t r1,
                      Total total[kOverviewChannels]) {
    Pieces across = PiecesOf((uint64_t)c0, (uint64_t)c1, o.shift);
    Pieces down = PiecesOf((uint64_t)r0, (uint64_t)r1, o.shift);
    Piece y, x;
    for (uint64_t row = down.first; NextPiece(down, row, &y); row = y.to) {
        const uint16_t* top = OverviewSumsAt(o, table, across.first, y.from);
        const uint16_t* bottom = OverviewSumsAt(o, table, across.first, y.to);
        for (uint64_t column = across.first; NextPiece(across, column, &x); column = x.to) {
            const uint16_t* topRight = OverviewSumsAt(o, table, x.to, y.from);
            const uint16_t* bottomRight = OverviewSumsAt(o, table, x.to, y.to);
            Total weight = (Total)(x.weight * y.weight);
            for (uint32_t k = 0; k < kOverviewChannels; ++k) {
                uint16_t blocks = (uint16_t)(bottomRight[k] - bottom[k] - topRight[k] + top[k]);
                total[k] += weight * blocks;
            }
            top = topRight, bottom = bottomRight;
        }
    }
}

void OverviewAverage(const MapOverviews& o, const PaletteOverview& p, int32_t c0, int32_t c1, int32_t r0,
                     int32_t r1, uint64_t sum[4]) {
    if (SmallBoxAverage(o, p.sums, c0, c1, r0, r1, sum)) return;
    uint64_t pixels = (uint64_t)(c1 - c0) * (uint64_t)(r1 - r0);
    if (pixels <= kExactPixels) {
        uint64_t total[kOverviewChannels] = {0, 0, 0};
        SumPieces(o, p.sums, c0, c1, r0, r1, total);
        for (uint32_t k = 0; k < kOverviewChannels; ++k) sum[k] += total[k];
        sum[3] += pixels;
        return;
    }
    double total[kOverviewChannels] = {0, 0, 0};
    SumPieces(o, p.sums, c0, c1, r0, r1, total);
    for (uint32_t k = 0; k < kOverviewChannels; ++k) sum[k] += (uint64_t)(total[k] / (double)pixels * kMeanWeight);
    sum[3] += kMeanWeight;
}

}  // namespace bsb
