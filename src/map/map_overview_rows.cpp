// A box of chart pixels sums from the overview as its left edge's cut
// block column, its middle's whole block columns and its right edge's cut
// block column, each over the box's rows. Along an output row the boxes
// keep their rows and each one's right edge is the next one's left: the
// edge's lookups, down each span of block rows at the two block corners
// beside it, and its block column's weighted sum serve both pixels, and
// a pixel adds only the middle's differences. Everything stays in
// integers, exact: the pixel's colour is the one OverviewAverage gives.
#include "map/map_overview_rows.h"

#include <string.h>

#include "map/map_boxes.h"

namespace bsb {

// A box's rows as spans of block rows of one weight: the block row its top
// cuts, the whole ones between in chunks, the one its bottom cuts. Span k
// is block rows [at[k], at[k + 1]), each weighing weight[k] pixel rows.
const uint32_t kMaxRowSpans = 8;
// A piece differenced at once holds at most this many blocks.
const uint64_t kPieceArea = kPieceBlocks * kPieceBlocks;

struct RowSpans {
    int32_t r0, r1;  // the box rows they stand for
    bool made;       // false: the rows take more than kMaxRowSpans spans
    uint32_t count;
    uint64_t tallest;  // block rows of the tallest span
    uint64_t at[kMaxRowSpans + 1];
    uint64_t weight[kMaxRowSpans];
};

// The spans of rows [r0, r1), non-empty and within the raster, the whole
// block rows in chunks of `chunk` (1 … kPieceArea) at most.
static bool SpansOfRows(int32_t r0, int32_t r1, uint32_t shift, uint64_t chunk, RowSpans* s) {
    uint64_t block = (uint64_t)1 << shift, first = (uint64_t)r0 >> shift, last = (uint64_t)r1 >> shift;
    uint64_t cut = (uint64_t)r1 & (block - 1);
    s->count = 0, s->tallest = 1;
    s->at[0] = first;
    if (first == last) {
        s->weight[s->count++] = (uint64_t)(r1 - r0);
        s->at[s->count] = first + 1;
        return true;
    }
    s->weight[s->count++] = ((first + 1) << shift) - (uint64_t)r0;
    uint64_t y = first + 1;
    for (; y < last; s->count++) {
        if (s->count == kMaxRowSpans) return false;
        uint64_t to = last - y < chunk ? last : y + chunk;
        s->at[s->count] = y;
        s->weight[s->count] = block;
        s->tallest = to - y > s->tallest ? to - y : s->tallest;
        y = to;
    }
    if (cut) {
        if (s->count == kMaxRowSpans) return false;
        s->at[s->count] = last;
        s->weight[s->count++] = cut;
        y = last + 1;
    }
    s->at[s->count] = y;
    return true;
}

// A box edge at chart column c, in block e = c >> shift, f pixels into it.
// As a box's left edge it cuts block column e, 2^shift - f pixels of it
// inside, the middle starting at e + 1; as a right edge it cuts block
// column e, f pixels inside, the middle ending at e.
struct Edge {
    int32_t c;
    uint64_t e, f;
    uint16_t down[kMaxRowSpans][kOverviewChannels];   // each span's sums at block corner column e
    uint16_t after[kMaxRowSpans][kOverviewChannels];  // and at e + 1
    uint64_t column[kOverviewChannels];               // block column e over the spans, weighted
};

// The edge's sums down `count` spans (kSpans where it is not 0, so that
// the loops unroll) at block corner columns e and e + 1, and its block
// column's weighted sum.
template <uint32_t kSpans>
static inline void SpansAt(const MapOverviews& o, const uint16_t* table, const RowSpans& s, Edge* edge) {
    uint32_t count = kSpans ? kSpans : s.count;
    uint64_t stride = kOverviewChannels * ((uint64_t)o.blocksWide + 1);
    const uint16_t* corner = table + kOverviewChannels * edge->e;
    const uint16_t* top = corner + stride * s.at[0];
    uint64_t blue = 0, green = 0, red = 0;
    for (uint32_t k = 0; k < count; ++k) {
        const uint16_t* bottom = corner + stride * s.at[k + 1];
        uint16_t* down = edge->down[k];
        uint16_t* after = edge->after[k];
        for (uint32_t ch = 0; ch < kOverviewChannels; ++ch) {
            down[ch] = (uint16_t)(bottom[ch] - top[ch]);
            after[ch] = (uint16_t)(bottom[kOverviewChannels + ch] - top[kOverviewChannels + ch]);
        }
        uint64_t weight = s.weight[k];
        blue += weight * (uint16_t)(after[0] - down[0]);
        green += weight * (uint16_t)(after[1] - down[1]);
        red += weight * (uint16_t)(after[2] - down[2]);
        top = bottom;
    }
    edge->column[0] = blue, edge->column[1] = green, edge->column[2] = red;
}

// Past the raster's last block an edge is a right edge cutting nothing:
// its sums down the spans at block corner column e alone.
static void LastEdgeAt(const MapOverviews& o, const uint16_t* table, const RowSpans& s, Edge* edge) {
    memset(edge->after, 0, sizeof(edge->after));
    memset(edge->column, 0, sizeof(edge->column));
    for (uint32_t k = 0; k < s.count; ++k) {
        const uint16_t* top = OverviewSumsAt(o, table, edge->e, s.at[k]);
        const uint16_t* bottom = OverviewSumsAt(o, table, edge->e, s.at[k + 1]);
        for (uint32_t ch = 0; ch < kOverviewChannels; ++ch) edge->down[k][ch] = (uint16_t)(bottom[ch] - top[ch]);
    }
}

static void EdgeAt(const MapOverviews& o, const uint16_t* table, const RowSpans& s, int32_t c, Edge* edge) {
    edge->c = c;
    edge->e = (uint64_t)c >> o.shift;
    edge->f = (uint64_t)c & (((uint64_t)1 << o.shift) - 1);
    if (edge->e >= o.blocksWide) return LastEdgeAt(o, table, s, edge);
    switch (s.count) {
        case 1: return SpansAt<1>(o, table, s, edge);
        case 2: return SpansAt<2>(o, table, s, edge);
        case 3: return SpansAt<3>(o, table, s, edge);
        case 4: return SpansAt<4>(o, table, s, edge);
        default: return SpansAt<0>(o, table, s, edge);
    }
}

// The middle's block columns, between the edges, over the spans.
template <uint32_t kSpans>
static inline void MiddleSums(const RowSpans& s, const Edge& left, const Edge& right, uint64_t middle[3]) {
    uint32_t count = kSpans ? kSpans : s.count;
    uint64_t blue = 0, green = 0, red = 0;
    for (uint32_t k = 0; k < count; ++k) {
        uint64_t weight = s.weight[k];
        blue += weight * (uint16_t)(right.down[k][0] - left.after[k][0]);
        green += weight * (uint16_t)(right.down[k][1] - left.after[k][1]);
        red += weight * (uint16_t)(right.down[k][2] - left.after[k][2]);
    }
    middle[0] = blue, middle[1] = green, middle[2] = red;
}

// What an output row carries from box to box: the spans of its boxes' rows
// and the last box's right edge.
struct RowState {
    RowSpans spans;
    Edge edges[2];
    Edge* held;  // NULL: none
};

// The box's colour sums from its edges: false, adding nothing, where its
// rows take too many spans, it lies within one block column, or its middle
// is too wide for one piece a span.
static bool SumFromEdges(const MapOverviews& o, const uint16_t* table, const Box& b, RowState* st, uint64_t sum[3]) {
    RowSpans& s = st->spans;
    uint64_t across = (((uint64_t)(b.c1 - b.c0) - 1) >> o.shift) + 1;
    if (across > kPieceArea) return false;
    if (b.r0 != s.r0 || b.r1 != s.r1) {
        // Chunks as tall as a piece a little wider than this box allows.
        s.r0 = b.r0, s.r1 = b.r1;
        s.made = SpansOfRows(b.r0, b.r1, o.shift, kPieceArea / across, &s);
        st->held = 0;
    }
    if (!s.made) return false;
    Edge* left = st->held;
    if (!left || left->c != b.c0) {
        left = &st->edges[0];
        EdgeAt(o, table, s, b.c0, left);
    }
    Edge* right = left == &st->edges[0] ? &st->edges[1] : &st->edges[0];
    EdgeAt(o, table, s, b.c1, right);
    st->held = right;
    if (right->e <= left->e || (right->e - left->e - 1) * s.tallest > kPieceArea) return false;
    uint64_t middle[3];
    switch (s.count) {
        case 3: MiddleSums<3>(s, *left, *right, middle); break;
        case 4: MiddleSums<4>(s, *left, *right, middle); break;
        default: MiddleSums<0>(s, *left, *right, middle);
    }
    uint64_t whole = (uint64_t)1 << o.shift;
    for (uint32_t ch = 0; ch < kOverviewChannels; ++ch)
        sum[ch] = (whole - left->f) * left->column[ch] + (middle[ch] << o.shift) + right->f * right->column[ch];
    return true;
}

// Writes box b's colour from the overview, opaque, into `out`.
static inline void WriteOverviewPixel(const MapOverviews& o, const PaletteOverview& p, const Box& b, RowState* st,
                                      Divisor* divisor, unsigned char* out) {
    uint64_t sum[4] = {0, 0, 0, 0};
    if (SumFromEdges(o, p.sums, b, st, sum)) sum[3] = (uint64_t)(b.c1 - b.c0) * (uint64_t)(b.r1 - b.r0);
    else OverviewAverage(o, p, b.c0, b.c1, b.r0, b.r1, sum);
    if (sum[3] != divisor->count) *divisor = DivisorOf(sum[3]);
    for (uint32_t ch = 0; ch < kOverviewChannels; ++ch) out[ch] = (unsigned char)RoundedAverage(sum[ch], *divisor);
    out[3] = 255;
}

static RowState FreshRow() {
    RowState st;
    st.spans.r0 = st.spans.r1 = -1;
    st.held = 0;
    return st;
}

void WriteOverviewPixels(const MapOverviews& o, const PaletteOverview& p, const Box* boxes, const WindowBitmap& bitmap,
                         uint32_t j0, uint32_t rows) {
    RowState st = FreshRow();
    Divisor divisor = DivisorOf(1);
    for (uint32_t j = 0; j < rows; ++j) {
        const Box* row = boxes + (uint64_t)j * bitmap.width;
        unsigned char* out = bitmap.pixels + (uint64_t)(j0 + j) * bitmap.stride;
        st.held = 0;
        for (uint32_t i = 0; i < bitmap.width; ++i, out += 4) {
            const Box& b = row[i];
            if (b.c0 < b.c1 && OverviewServes(o, b.span)) WriteOverviewPixel(o, p, b, &st, &divisor, out);
        }
    }
}

void WriteOverviewEdges(const MapOverviews& o, const PaletteOverview& p, const uint32_t* edges, uint32_t from,
                        uint32_t to, int32_t r0, int32_t r1, unsigned char* out) {
    RowState st = FreshRow();
    Divisor divisor = DivisorOf(1);
    for (uint32_t k = from; k < to; ++k) {
        Box b = {(int32_t)edges[k], (int32_t)edges[k + 1], r0, r1, 0.0f};
        WriteOverviewPixel(o, p, b, &st, &divisor, out + 4 * (uint64_t)k);
    }
}

}  // namespace bsb
