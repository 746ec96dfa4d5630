/*
 * Checks requested output sizes, builds the lookup table of source columns, and allocates a
 * reduction's workspace and colour table. A caller asks ColumnTableBytes for the table's size and
 * writes its sorted columns at the block's start. LayColumnTable then puts the counts right after
 * those columns, making the same ExactTable choice so both agree on the layout. The workspace
 * block is held as frame->region.
 */
#include "window/reduce_sampling.h"

#include <string.h>

namespace bsb {

const uint64_t kLargestEnlargement = 8;

bool SizeFits(uint64_t out, uint64_t source, const char* side, Reporter* reporter) {
    // A source already past the cap is not multiplied. For example, source 100 allows outputs
    // 1..800, while source 300000000 gives 2400000000, which is cut to the cap.
    uint64_t largest = source > kLargestSigned32 ? source : source * kLargestEnlargement;
    if (largest > kLargestSigned32) largest = kLargestSigned32;
    // The size is kept as its 32 bits, which the error's text shows unsigned.
    return (out >= 1 && out <= largest) ||
           FailArgument(reporter, side, (int32_t)(uint32_t)out, (int64_t)largest);
}

// The largest power of two at most `gap` (1 for 0), as a shift.
static int BlockShiftFor(uint64_t gap) {
    int shift = 0;
    while (shift < 62 && ((uint64_t)2 << shift) <= gap) ++shift;
    return shift;
}

// Offsets are looked up as far as one past the source.
static bool ExactTable(const Reduction& r, uint32_t count) {
    // Exact counts need count below 65536 to fit 16 bits and take 2·(sourceWidth+2) bytes; for
    // example, 100 columns allow a source up to 1614 wide.
    return count < 65536 && (uint64_t)r.sourceWidth + 2 <= 16 * ((uint64_t)count + 1);
}

// The columns of a reduction lie at least sourceWidth / width apart.
static uint64_t TableBlocks(const Reduction& r) {
    // The blocks cover offsets 0..sourceWidth+1. For example, source 1000 into width 100 gives gap
    // 10, shift 3, and (1001>>3)+1 = 126 blocks.
    return (((uint64_t)r.sourceWidth + 1) >> BlockShiftFor(r.sourceWidth / r.width)) + 1;
}

uint64_t ColumnTableBytes(const Reduction& r, uint32_t count) {
    uint64_t columns = ((uint64_t)count + 1) * sizeof(uint32_t);
    uint64_t counts = ExactTable(r, count) ? ((uint64_t)r.sourceWidth + 2) * sizeof(uint16_t)
                                           : TableBlocks(r) * sizeof(uint32_t);
    return (columns + counts + 7) / 8 * 8;
}

ColumnTable LayColumnTable(const Reduction& r, uint32_t* block, uint32_t count) {
    ColumnTable t;
    // With this sentinel, CountBefore's column[n] < at is false when n equals count.
    block[count] = UINT32_MAX;
    t.column = block;
    t.before = block + count + 1;
    t.exact = 0;
    t.blockShift = 0;
    t.count = count;
    t.left = (uint64_t)r.source.left;
    t.limit = (uint64_t)r.sourceWidth + 1;
    uint32_t n = 0;
    if (ExactTable(r, count)) {
        uint16_t* exact = (uint16_t*)(block + count + 1);
        for (uint64_t at = 0; at <= t.limit; ++at) {
            while (n < count && block[n] < at) ++n;
            exact[at] = (uint16_t)n;
        }
        t.exact = exact;
        return t;
    }
    uint32_t* before = block + count + 1;
    t.blockShift = BlockShiftFor(r.sourceWidth / r.width);
    uint64_t blocks = TableBlocks(r);
    for (uint64_t k = 0; k < blocks; ++k) {
        while (n < count && block[n] < (k << t.blockShift)) ++n;
        before[k] = n;
    }
    return t;
}

bool WorkspaceFits(WindowFrame* frame, uint64_t bytes) {
    return bytes <= kLargestSigned32 || Fail(frame->reporter, kCannotAllocateBitmap);
}

unsigned char* AllocateWorkspace(WindowFrame* frame, uint64_t bytes) {
    frame->region = WorkspaceFits(frame, bytes) ? (unsigned char*)Allocate(frame->memory, bytes) : 0;
    // A refused or failed allocation leaves region null.
    if (!frame->region) Fail(frame->reporter, kCannotAllocateBitmap);
    return frame->region;
}

bool ColoursOf(const WindowFrame& frame, PaletteChoice palette, unsigned char* table) {
    // Entries FillFrameColours leaves unset stay zero.
    memset(table, 0, kPaletteBytes);
    return FillFrameColours(frame, palette, table, kPaletteEntries);
}

}  // namespace bsb
