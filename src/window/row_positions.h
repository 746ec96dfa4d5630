// What a handle keeps of positions inside its chart's rows, shared by every
// thread that cuts windows from it: for each row, once it has been read
// whole, marks where the runs holding every 2^shift pixels start. The marks
// take at most kMaxRowPositionBytes, in one block of the handle's allocator
// taken on first use; a row is marked only after its runs check whole.
#ifndef BSBCHART_ROW_POSITIONS_H
#define BSBCHART_ROW_POSITIONS_H

#include <stdint.h>

#include "raster/row_marks.h"
#include "window/shared_memory.h"
#include "window/window_rows.h"

namespace bsb {

const uint64_t kMaxRowPositionBytes = (uint64_t)2 << 20;
// Marks lie at least this many pixels apart.
const uint32_t kMinRowMarkShift = 8;

// A row's state: its marks are written by the one thread that claims it,
// outside any lock, and read by every thread once it is kept.
enum RowMarkState { kRowUnmarked = 0, kRowMarking = 1, kRowKept = 2 };
// The block's state: taken under the lock, published with the flag.
enum MarkBlockState { kBlockUntried = 0, kBlockTaken = 1, kBlockUnavailable = 2 };

struct RowPositions {
    void* lock;  // guards taking the block
    SharedMemory memory;
    uint32_t rows;
    uint32_t perRow;  // marks of a row
    uint32_t shift;
    int32_t block;    // a MarkBlockState flag
    RowMark* marks;   // rows × perRow, once the block is taken
    int32_t* states;  // per row, a RowMarkState flag
};

// The positions of a width × height raster, kept through `memory`: false
// when the system has no memory or lock for them; NULL where the marks could
// not lie kMinRowMarkShift apart within the bound (windows then read rows
// whole). Only the marks' block waits for first use.
bool CreateRowPositions(const SharedMemory& memory, int32_t width, int32_t height, RowPositions** result);
void DestroyRowPositions(RowPositions* positions);

// The block the marks of a width × height raster take, 0 where there are
// none.
uint64_t RowPositionBytes(int32_t width, int32_t height);

// Reads 0-based chart row `row` and starts `reader` on its runs, as
// ReadRowRuns, but at the run that holds column `column` or one before it,
// where the frame's handle keeps the row's marks (marking it first, when
// its runs check whole); `*marked` then tells that the row needs no
// EndRowRuns. Else from the row's start, `*marked` false.
bool ReadRowRunsFrom(WindowFrame* frame, const RasterShape& shape, int32_t row, uint64_t column,
                     RunReader* reader, bool* marked);

}  // namespace bsb

#endif
