// Averaging an output row's boxes in one pass over their chart rows.
#include "map/map_boxes.h"

#include <string.h>

#include "raster/row_decoder.h"

namespace bsb {

// Whether each box starts where the one before it ends (an upright row
// with no gap).
static bool BoxesAbut(const RowBox* boxes, uint32_t count) {
    bool abut = true;
    for (uint32_t k = 1; k < count; ++k) abut = abut & (boxes[k].c0 == boxes[k - 1].c1);
    return abut;
}

// The boxes' distinct edges, rising: their left and right edges merged.
// Where `edges` is given, they go there and each box's c0 and c1 become
// the numbers of its edges.
static uint32_t MergeEdges(RowBox* boxes, uint32_t count, uint32_t* edges) {
    if (BoxesAbut(boxes, count)) {
        for (uint32_t k = 0; edges && k < count; ++k) {
            edges[k] = boxes[k].c0, edges[k + 1] = boxes[k].c1;
            boxes[k].c0 = k, boxes[k].c1 = k + 1;
        }
        return count + 1;
    }
    uint32_t starts = 0, ends = 0, edgeCount = 0, lastEdge = 0;
    while (ends < count) {
        bool start = starts < count && boxes[starts].c0 <= boxes[ends].c1;
        uint32_t edge = start ? boxes[starts].c0 : boxes[ends].c1;
        if (edgeCount == 0 || edge != lastEdge) {
            if (edges) edges[edgeCount] = edge;
            ++edgeCount, lastEdge = edge;
        }
        if (!edges) start ? ++starts : ++ends;
        else if (start) boxes[starts++].c0 = edgeCount - 1;
        else boxes[ends++].c1 = edgeCount - 1;
    }
    return edgeCount;
}

bool BoxesFollow(const RowBoxes& row) {
    if (row.count == 0 || row.r0 < 0 || row.r1 <= row.r0) return false;
    for (uint32_t k = 0; k < row.count; ++k) {
        const RowBox& b = row.boxes[k];
        if (b.c0 >= b.c1 || (uint64_t)(b.c1 - b.c0) * (uint64_t)(row.r1 - row.r0) > kMostBoxPixels) return false;
        if (k > 0 && (b.c0 < row.boxes[k - 1].c0 || b.c1 < row.boxes[k - 1].c1)) return false;
    }
    // Edges take 16 bytes each, twice as many as the boxes at most.
    if (32 * (uint64_t)row.count <= row.scratchBytes) return true;
    return 16 * (uint64_t)MergeEdges(row.boxes, row.count, 0) <= row.scratchBytes;
}

static void WriteAverages(const RowBoxes& row, const uint32_t* edges, const uint32_t* sums, unsigned char* out) {
    Divisor divisor = DivisorOf(1);
    uint64_t rows = (uint64_t)(row.r1 - row.r0);
    for (uint32_t k = 0; k < row.count; ++k) {
        const RowBox& b = row.boxes[k];
        uint64_t count = (uint64_t)(edges[b.c1] - edges[b.c0]) * rows;
        if (count != divisor.count) divisor = DivisorOf(count);
        unsigned char* pixel = out + 4 * (uint64_t)b.x;
        const uint32_t* left = sums + 3 * (uint64_t)b.c0;
        const uint32_t* right = sums + 3 * (uint64_t)b.c1;
        for (int i = 0; i < 3; ++i) pixel[i] = (unsigned char)RoundedAverage(right[i] - left[i], divisor);
        pixel[3] = 255;
    }
}

void WriteBoxSums(const uint64_t* sums, const WindowBitmap& bitmap, uint32_t j0, uint32_t rows) {
    for (uint32_t j = 0; j < rows; ++j) {
        unsigned char* out = bitmap.pixels + (uint64_t)(j0 + j) * bitmap.stride;
        for (uint32_t i = 0; i < bitmap.width; ++i, out += 4) {
            const uint64_t* sum = sums + 4 * ((uint64_t)j * bitmap.width + i);
            if (sum[3] == 0) continue;
            out[3] = 255;
            if (sum[3] == 1) {
                for (int k = 0; k < 3; ++k) out[k] = (unsigned char)sum[k];
                continue;
            }
            Divisor divisor = DivisorOf(sum[3]);
            for (int k = 0; k < 3; ++k) out[k] = (unsigned char)RoundedAverage(sum[k], divisor);
        }
    }
}

// Values a run's first byte may have.
const uint32_t kRunBytes = 256;

// The least and most gaps between rising edges.
static void GapsOf(const uint32_t* edges, uint32_t edgeCount, uint32_t* least, uint32_t* most) {
    *least = UINT32_MAX, *most = 0;
    for (uint32_t k = 1; k < edgeCount; ++k) {
        uint32_t gap = edges[k] - edges[k - 1];
        *least = gap < *least ? gap : *least;
        *most = gap > *most ? gap : *most;
    }
}

// Rows of boxes at least this many chart rows tall take a table of every
// column's box instead of the blocks': laying it out costs a store per
// four columns for the output row, and it saves each run the compare with
// its block's edge (about a seventh of the zoomed-out tile's run loop),
// which over three chart rows already gains.
const int32_t kLeastColumnTableRows = 3;

// The most columns the table of columns spans: 32 KB, which stays in the
// first-level cache beside the row's bytes and the boxes' words.
const uint64_t kMostTableColumns = 16384;

// The table's entries past its last column, which laying it out four at a
// time may write.
const uint64_t kTableSlack = 4;

// The boxes between the edges as a visit of their steps lays them out, where
// they are wide enough and their words and table fit the work's bytes.
struct StepLayout {
    bool columns;  // a table of columns from the first edge, else of blocks from column 0
    int shift;     // of the blocks: 4, 8 or 16 columns, no wider than the narrowest box
    uint64_t tableWords;
    uint64_t rowsPerTake;  // rows whose sums the packed fields hold at once
};

static bool StepLayoutOf(const uint32_t* edges, uint32_t edgeCount, int32_t rows, uint64_t workBytes,
                         StepLayout* layout) {
    // Boxes narrower on average than the least width take the edges at once.
    if (edgeCount < 2 || edges[edgeCount - 1] - edges[0] < kLeastStepWidth * (uint64_t)(edgeCount - 1)) return false;
    uint32_t least, most;
    GapsOf(edges, edgeCount, &least, &most);
    if (least < kLeastStepWidth || 255 * (uint64_t)most > kFieldMask) return false;
    layout->shift = least < 8 ? 2 : least < 16 ? 3 : 4;
    layout->rowsPerTake = kFieldMask / (255 * (uint64_t)most);
    // A slope and an offset for each box, with one before and one after them.
    uint64_t words = 2 * ((uint64_t)edgeCount + 1);
    uint64_t columns = (uint64_t)(edges[edgeCount - 1] - edges[0]);
    // The table of columns holds the byte offset of each box's words in 16 bits.
    layout->columns = rows >= kLeastColumnTableRows && columns <= kMostTableColumns && 8 * words <= UINT16_MAX;
    layout->tableWords = layout->columns ? (columns + kTableSlack + 3) / 4
                                         : ((uint64_t)(edges[edgeCount - 1] - 1) >> layout->shift) + 1;
    return words + layout->tableWords <= workBytes / sizeof(uint64_t);
}

// blocks[b], for the columns from b << layout.shift: the edges before it,
// and 32 bits up the edge within it or UINT32_MAX. Edge n - 1 lies in a
// block before edge n's, the blocks being no wider than the gaps.
static void LayEdgeBlocks(const uint32_t* edges, uint32_t edgeCount, const StepLayout& layout, uint64_t* blocks) {
    const uint64_t none = (uint64_t)UINT32_MAX << 32;
    uint64_t b = 0;
    for (uint32_t n = 0; n < edgeCount; ++n) {
        const uint64_t at = edges[n] >> layout.shift;
        for (; b < at; ++b) blocks[b] = n | none;
        if (b < layout.tableWords) blocks[b++] = n | (uint64_t)edges[n] << 32;
    }
    for (; b < layout.tableWords; ++b) blocks[b] = edgeCount | none;
}

// byteOf[c - edges[0]], for the columns up to the last edge: the byte
// offset of the words of the box between the edges around c (box n + 1
// from edge n on), set four columns at a time (each box at least four
// wide, the next box's setting what one writes past its end).
static void LayColumnBoxes(const uint32_t* edges, uint32_t edgeCount, uint16_t* byteOf) {
    for (uint32_t n = 1; n < edgeCount; ++n) {
        const uint64_t four = 16 * (uint64_t)n * 0x0001000100010001u;
        for (uint64_t c = edges[n - 1] - edges[0]; c < edges[n] - edges[0]; c += 4) memcpy(byteOf + c, &four, 8);
    }
}

// Adds the packed sums of the boxes between the edges to the sums of each
// box's right edge, and clears the steps.
static void TakeBoxSteps(uint64_t* words, const uint32_t* edges, uint32_t edgeCount, uint32_t* sums) {
    const uint64_t* box = words + 2;
    TakeStepSums(box, box + 1, 2, edges, edgeCount - 1, [sums](uint32_t i, uint64_t packed) {
        uint32_t* sum = sums + 3 * ((uint64_t)i + 1);
        for (int k = 0; k < 3; ++k) sum[k] += (uint32_t)PackedField(packed, k);
    });
    memset(words, 0, sizeof(uint64_t) * 2 * ((uint64_t)edgeCount + 1));
}

// SumRowEdges by the colour steps, `visit` set up over the edges: each
// box's sums at its right edge, then added up along the row.
template <typename Visit>
static bool SumRowSteps(WindowFrame* frame, const RasterShape& shape, const uint32_t* edges, uint32_t edgeCount,
                        int32_t r0, int32_t r1, const StepLayout& layout, Visit* visit, uint32_t* sums) {
    uint64_t* words = visit->words;
    memset(words, 0, sizeof(uint64_t) * 2 * ((uint64_t)edgeCount + 1));
    uint64_t taken = 0;
    for (int32_t r = r0; r < r1; ++r) {
        if (!ReadStepSums(frame, shape, r, visit)) return false;
        if (++taken == layout.rowsPerTake || r + 1 == r1) TakeBoxSteps(words, edges, edgeCount, sums), taken = 0;
    }
    // Each edge's sums those of the boxes before it, the running sums in
    // registers.
    uint32_t blue = 0, green = 0, red = 0;
    for (uint32_t* sum = sums + 3; sum < sums + 3 * (uint64_t)edgeCount; sum += 3) {
        blue += sum[0], green += sum[1], red += sum[2];
        sum[0] = blue, sum[1] = green, sum[2] = red;
    }
    return true;
}

// A visit of the steps over the edges, its table after the boxes' words.
template <typename Visit>
static void StartStepVisit(const uint32_t* edges, uint32_t edgeCount, const uint64_t* packed, uint64_t* words,
                           Visit* visit) {
    memset(visit, 0, sizeof(*visit));
    visit->left = edges[0], visit->end = edges[edgeCount - 1];
    visit->packed = packed;
    visit->words = words, visit->boxes = edgeCount;
}

template <int kShift>
static bool SumRowBlockSteps(WindowFrame* frame, const RasterShape& shape, const uint32_t* edges,
                             uint32_t edgeCount, int32_t r0, int32_t r1, const StepLayout& layout,
                             const uint64_t* packed, uint64_t* words, uint32_t* sums) {
    StepVisit<kShift> visit;
    StartStepVisit(edges, edgeCount, packed, words, &visit);
    uint64_t* blocks = words + 2 * ((uint64_t)edgeCount + 1);
    LayEdgeBlocks(edges, edgeCount, layout, blocks);
    visit.blocks = blocks;
    return SumRowSteps(frame, shape, edges, edgeCount, r0, r1, layout, &visit, sums);
}

// SumRowEdges by the colour steps where the layout allows them.
static bool SumRowStepsBy(WindowFrame* frame, const RasterShape& shape, const uint32_t* edges, uint32_t edgeCount,
                          int32_t r0, int32_t r1, const unsigned char* colours, const StepLayout& layout,
                          uint64_t* words, uint32_t* sums) {
    uint64_t packed[kRunBytes];
    RunFormat format = RunFormatOf(shape.compressionType);
    for (uint32_t first = 0; first < kRunBytes; ++first)
        packed[first] = PackedColour(colours + 4 * ((first & format.colourMask) >> format.colourShift));
    if (layout.columns) {
        ColumnStepVisit visit;
        StartStepVisit(edges, edgeCount, packed, words, &visit);
        uint16_t* byteOf = (uint16_t*)(words + 2 * ((uint64_t)edgeCount + 1));
        LayColumnBoxes(edges, edgeCount, byteOf);
        visit.byteOf = byteOf;
        return SumRowSteps(frame, shape, edges, edgeCount, r0, r1, layout, &visit, sums);
    }
    if (layout.shift == 2)
        return SumRowBlockSteps<2>(frame, shape, edges, edgeCount, r0, r1, layout, packed, words, sums);
    if (layout.shift == 3)
        return SumRowBlockSteps<3>(frame, shape, edges, edgeCount, r0, r1, layout, packed, words, sums);
    return SumRowBlockSteps<4>(frame, shape, edges, edgeCount, r0, r1, layout, packed, words, sums);
}

bool SumRowEdges(WindowFrame* frame, const RasterShape& shape, const uint32_t* edges, uint32_t edgeCount,
                 int32_t r0, int32_t r1, int32_t lastRow, const unsigned char* colours, uint32_t* sums,
                 unsigned char* work, uint64_t workBytes) {
    memset(sums, 0, sizeof(uint32_t) * 3 * (uint64_t)edgeCount);
    // The steps' words on an 8-byte boundary.
    uint64_t skip = work ? (8 - ((uintptr_t)work & 7)) & 7 : 0;
    StepLayout layout;
    if (work && workBytes > skip && StepLayoutOf(edges, edgeCount, r1 - r0, workBytes - skip, &layout)) {
        ReadAheadTo(frame, lastRow);
        return SumRowStepsBy(frame, shape, edges, edgeCount, r0, r1, colours, layout, (uint64_t*)(work + skip), sums);
    }
    // The colours of runs as the sums take them, by first byte: a one-byte
    // run's whole, a pixel's from 0x80 on.
    uint64_t blueRed[kRunBytes];
    uint32_t green[kRunBytes];
    RunFormat format = RunFormatOf(shape.compressionType);
    const int shift = format.colourShift;
    for (uint32_t colour = 0; colour < (0x80u >> shift); ++colour) {
        const unsigned char* c = colours + 4 * colour;
        const uint64_t pixelBlueRed = c[0] | (uint64_t)c[2] << 32;
        const uint32_t pixelGreen = c[1];
        uint64_t runBlueRed = 0;
        uint32_t runGreen = 0;
        for (uint32_t first = colour << shift; first <= (colour << shift | format.lengthMask); ++first) {
            runBlueRed += pixelBlueRed, runGreen += pixelGreen;
            blueRed[first] = runBlueRed, green[first] = runGreen;
            blueRed[first | 0x80] = pixelBlueRed, green[first | 0x80] = pixelGreen;
        }
    }
    EdgeTargets targets = {0, edges, edges + edgeCount, sums};
    EdgeVisit visit;
    memset(&visit, 0, sizeof(visit));
    visit.blueRed = blueRed, visit.green = green, visit.targets = &targets;
    visit.left = edges[0], visit.end = edges[edgeCount - 1];
    ReadAheadTo(frame, lastRow);
    for (int32_t r = r0; r < r1; ++r)
        if (!ReadEdgeSums(frame, shape, r, &visit)) return false;
    return true;
}

bool SumPackedRowEdges(WindowFrame* frame, const RasterShape& shape, const uint32_t* edges, uint32_t edgeCount,
                       int32_t r0, int32_t r1, int32_t lastRow, const unsigned char* colours, uint64_t* sums) {
    memset(sums, 0, sizeof(uint64_t) * (uint64_t)edgeCount);
    // By first byte: a one-byte run's whole, a pixel's from 0x80 on.
    uint64_t packed[kRunBytes];
    RunFormat format = RunFormatOf(shape.compressionType);
    for (uint32_t colour = 0; colour < (0x80u >> format.colourShift); ++colour) {
        const uint64_t pixel = PackedColour(colours + 4 * colour);
        uint64_t run = 0;
        for (uint32_t first = colour << format.colourShift; first <= (colour << format.colourShift | format.lengthMask);
             ++first) {
            run += pixel;
            packed[first] = run, packed[first | 0x80] = pixel;
        }
    }
    PackedEdgeTargets targets = {0, edges, edges + edgeCount, sums};
    PackedEdgeVisit visit;
    memset(&visit, 0, sizeof(visit));
    visit.packed = packed, visit.targets = &targets;
    visit.left = edges[0], visit.end = edges[edgeCount - 1];
    ReadAheadTo(frame, lastRow);
    for (int32_t r = r0; r < r1; ++r)
        if (!ReadPackedEdgeSums(frame, shape, r, &visit)) return false;
    return true;
}

bool AverageRowBoxes(WindowFrame* frame, const RasterShape& shape, const RowBoxes& row, int32_t lastRow,
                     unsigned char* out) {
    uint32_t* edges = (uint32_t*)row.scratch;
    uint32_t edgeCount = MergeEdges(row.boxes, row.count, edges);
    uint32_t* sums = edges + edgeCount;
    uint64_t used = 16 * (uint64_t)edgeCount;
    if (!SumRowEdges(frame, shape, edges, edgeCount, row.r0, row.r1, lastRow, row.colours, sums, row.scratch + used,
                     row.scratchBytes - used))
        return false;
    WriteAverages(row, edges, sums, out);
    return true;
}

void WriteEdgeAverages(const uint32_t* edges, const uint32_t* sums, uint32_t from, uint32_t to, uint64_t rows,
                       unsigned char* out) {
    Divisor kept[kKeptWidths];
    memset(kept, 0, sizeof(kept));
    Divisor wide = DivisorOf(1);
    for (uint32_t k = from; k < to; ++k) {
        uint32_t width = edges[k + 1] - edges[k];
        Divisor* d = width < kKeptWidths ? &kept[width] : &wide;
        if (d->count != width * rows) *d = DivisorOf(width * rows);
        unsigned char* pixel = out + 4 * (uint64_t)k;
        const uint32_t* left = sums + 3 * (uint64_t)k;
        for (int i = 0; i < 3; ++i) pixel[i] = (unsigned char)RoundedAverage(left[i + 3] - left[i], *d);
        pixel[3] = 255;
    }
}

// One in each of a packed word's fields.
const uint64_t kFieldOnes = 1 | (uint64_t)1 << kFieldBits | (uint64_t)1 << (2 * kFieldBits);

void WritePackedEdgeAverages(const uint32_t* edges, const uint64_t* sums, uint32_t from, uint32_t to, uint64_t rows,
                             uint32_t widest, unsigned char* out) {
    // Each width's half count, in every field, and multiplier at hand, none
    // to check. A field's sum is at most 255 a pixel, so the multiplier
    // serves it, and the half leaves it within its field.
    uint64_t halves[kKeptWidths], multipliers[kKeptWidths];
    halves[0] = multipliers[0] = 0;
    for (uint32_t w = 1; w <= widest && w < kKeptWidths; ++w) {
        Divisor d = DivisorOf(w * rows);
        halves[w] = d.count / 2 * kFieldOnes, multipliers[w] = d.multiplier;
    }
    for (uint32_t k = from; k < to; ++k) {
        const uint32_t w = edges[k + 1] - edges[k];
        const uint64_t box = sums[k + 1] - sums[k] + halves[w], m = multipliers[w];
        uint32_t pixel = 0xFF000000u;
        for (int i = 0; i < 3; ++i) pixel |= (uint32_t)((PackedField(box, i) * m) >> 32) << (8 * i);
        memcpy(out + 4 * (uint64_t)k, &pixel, 4);
    }
}

}  // namespace bsb
