/*
 * Builds row sources and starts and ends a window frame. The frame is zeroed first, so every block
 * pointer starts NULL, and ending it releases each block the frame took, handing back the bitmap's
 * block when it is kept.
 */
#include "window/window_frame.h"

#include <string.h>

namespace bsb {

RowSource RowsByIndexEntries(ChartFile* file) {
    RowSource rows = {kRowsByIndexEntries, file, 0, {0, 0}};
    return rows;
}

RowSource RowsByKeptIndex(const PortFile* port, const RowIndex& index) {
    RowSource rows = {kRowsByKeptIndex, 0, port, index};
    return rows;
}

void BeginWindowFrame(WindowFrame* window, const Allocator& memory, Reporter* reporter,
                      HeaderText text, int compressionType, RowSource rows) {
    // Zeroing leaves positions, overviews, batch and readAheadTo empty until the caller sets them.
    memset(window, 0, sizeof(*window));
    window->memory = memory;
    window->reporter = reporter;
    window->text = text;
    window->compressionType = compressionType;
    window->rows = rows;
}

char* EndWindowFrame(WindowFrame* window, bool keepBitmap) {
    // The kept block is taken before anything is released, and the caller then owns it.
    char* result = keepBitmap ? (char*)window->bitmap.block : 0;
    Release(window->memory, window->region);
    Release(window->memory, window->runs);
    if (!keepBitmap) Release(window->memory, window->bitmap.block);
    Release(window->memory, window->encodedRow);
    Release(window->memory, window->decodedRow);
    return result;
}

}  // namespace bsb
