#include "window/row_positions.h"

#include "platform/platform.h"

namespace bsb {

// The shift that keeps a width × height raster's marks within the bound;
// false when none does.
static bool MarkShift(int32_t width, int32_t height, uint32_t* shift, uint32_t* perRow) {
    if (width <= 0 || height <= 0) return false;
    for (uint32_t s = kMinRowMarkShift; s < 31; ++s) {
        uint64_t count = (((uint64_t)width - 1) >> s) + 1;
        if (count * sizeof(RowMark) * (uint64_t)height <= kMaxRowPositionBytes) {
            *shift = s;
            *perRow = (uint32_t)count;
            return true;
        }
    }
    return false;
}

uint64_t RowPositionBytes(int32_t width, int32_t height) {
    uint32_t shift = 0, perRow = 0;
    if (!MarkShift(width, height, &shift, &perRow)) return 0;
    return (uint64_t)perRow * sizeof(RowMark) * (uint64_t)height + (uint64_t)height;
}

bool CreateRowPositions(const SharedMemory& memory, int32_t width, int32_t height, RowPositions** result) {
    *result = 0;
    uint32_t shift = 0, perRow = 0;
    if (!MarkShift(width, height, &shift, &perRow)) return true;
    void* lock = 0;
    RowPositions* p = (RowPositions*)AllocateGuarded(memory, sizeof(RowPositions), &lock);
    if (!p) return false;
    p->lock = lock;
    p->memory = memory;
    p->rows = (uint32_t)height;
    p->perRow = perRow;
    p->shift = shift;
    *result = p;
    return true;
}

void DestroyRowPositions(RowPositions* p) {
    if (!p) return;
    ReleaseShared(p->memory, p->marks);
    SharedMemory memory = p->memory;
    ReleaseGuarded(memory, p, p->lock);
}

// The block of marks, taken on first use; NULL when it cannot be had.
// Called under the lock.
static RowMark* MarkBlock(RowPositions* p) {
    if (p->marks || p->unavailable) return p->marks;
    uint64_t marks = (uint64_t)p->perRow * sizeof(RowMark) * p->rows;
    unsigned char* block = (unsigned char*)AllocateShared(p->memory, marks + p->rows);
    p->unavailable = block == 0;
    p->marks = (RowMark*)block;
    p->kept = block ? block + marks : 0;
    return p->marks;
}

// The row's mark for `column`, marking the row first where it has none
// (`whole` then receives the reader after its last run); false without the
// block of marks.
static bool FindMark(RowPositions* p, uint32_t row, uint64_t column, const RunReader& reader,
                     RowMark* mark, RunReader* whole) {
    LockPort(p->lock);
    RowMark* marks = MarkBlock(p);
    if (marks) {
        marks += (uint64_t)row * p->perRow;
        if (!p->kept[row]) *whole = MarkRuns(reader, p->shift, marks, p->perRow);
        uint64_t k = column >> p->shift;
        *mark = marks[k < p->perRow ? k : p->perRow - 1];
    }
    UnlockPort(p->lock);
    return marks != 0;
}

bool ReadRowRunsFrom(WindowFrame* frame, const RasterShape& shape, int32_t row, uint64_t column,
                     RunReader* reader, bool* marked) {
    *marked = false;
    if (!ReadRowRuns(frame, shape, row, reader)) return false;
    RowPositions* p = frame->positions;
    if (!p || (uint32_t)row >= p->rows) return true;
    RowMark mark = {0, 0};
    RunReader whole = *reader;
    whole.state = 2;  // not read whole
    if (!FindMark(p, (uint32_t)row, column, *reader, &mark, &whole)) return true;
    if (whole.state != 2) {
        if (!EndRowRuns(frame, shape, row, whole)) return false;
        LockPort(p->lock);
        p->kept[row] = 1;
        UnlockPort(p->lock);
    }
    *marked = StartAtMark(reader, mark);
    return true;
}

}  // namespace bsb
