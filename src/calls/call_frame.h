// What one of the four exported calls holds while it runs: the file, the
// header block and its reporter around a window frame. Release order: header
// block, then the window frame's blocks; the file is closed last.
#ifndef BSBCHART_CALL_FRAME_H
#define BSBCHART_CALL_FRAME_H

#include <stdint.h>

#include "chartfile/chart_file.h"
#include "header/header_text.h"
#include "window/window_frame.h"

namespace bsb {

struct CallFrame {
    ChartFile file;
    bool fileOpen;
    void* privateHeap;  // the extent queries' heap, holding the header block
    HeaderBlock header;
    Reporter reporter;
    WindowFrame window;
};

// Opens the chart and loads its header block: an extent query into a
// private heap of its own, a window into the host's heap.
bool BeginExtentCall(CallFrame* frame, const unsigned short* path);
bool BeginWindowCall(CallFrame* frame, const unsigned short* path, void* heap);

HeaderText HeaderTextOf(const CallFrame& frame);

// Releases everything; the bitmap only when `keepBitmap` is false. Returns
// the bitmap's block when it is kept.
char* EndCall(CallFrame* frame, bool keepBitmap);

}  // namespace bsb

#endif
