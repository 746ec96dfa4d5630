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
    return ((uint64_t)perRow * sizeof(RowMark) + sizeof(int32_t)) * (uint64_t)height;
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
// The lock is taken only until the block's state is known.
static RowMark* MarkBlock(RowPositions* p) {
    int32_t state = LoadPortFlag(&p->block);
    if (state == kBlockUntried) {
        LockPort(p->lock);
        state = LoadPortFlag(&p->block);
        if (state == kBlockUntried) {
            uint64_t marks = (uint64_t)p->perRow * sizeof(RowMark) * p->rows;
            unsigned char* block =
                (unsigned char*)AllocateShared(p->memory, marks + sizeof(int32_t) * (uint64_t)p->rows);
            p->marks = (RowMark*)block;
            p->states = block ? (int32_t*)(block + marks) : 0;
            state = block ? kBlockTaken : kBlockUnavailable;
            StorePortFlag(&p->block, state);
        }
        UnlockPort(p->lock);
    }
    return state == kBlockTaken ? p->marks : 0;
}

// Marks the row from a reader just begun, the row claimed: its marks are
// published once its runs check whole, else the claim is given up.
static bool MarkRow(WindowFrame* frame, const RasterShape& shape, RowPositions* p, int32_t row,
                    const RunReader& reader, RowMark* marks) {
    RunReader whole = MarkRuns(reader, p->shift, marks, p->perRow);
    bool checked = EndRowRuns(frame, shape, row, whole);
    StorePortFlag(&p->states[row], checked ? kRowKept : kRowUnmarked);
    return checked;
}

bool ReadRowRunsFrom(WindowFrame* frame, const RasterShape& shape, int32_t row, uint64_t column,
                     RunReader* reader, bool* marked) {
    *marked = false;
    if (!ReadRowRuns(frame, shape, row, reader)) return false;
    RowPositions* p = frame->positions;
    if (!p || (uint32_t)row >= p->rows) return true;
    RowMark* marks = MarkBlock(p);
    if (!marks) return true;
    marks += (uint64_t)row * p->perRow;
    int32_t state = LoadPortFlag(&p->states[row]);
    if (state == kRowUnmarked && ClaimPortFlag(&p->states[row], kRowUnmarked, kRowMarking)) {
        if (!MarkRow(frame, shape, p, row, *reader, marks)) return false;
        state = kRowKept;
    }
    // A row another thread is marking is read from its start.
    if (state != kRowKept) return true;
    uint64_t k = column >> p->shift;
    *marked = StartAtMark(reader, marks[k < p->perRow ? k : p->perRow - 1]);
    return true;
}

}  // namespace bsb
