// GetWindowBmp in its two forms: a rectangle of chart pixels, or the window
// covering a world rectangle, as a window bitmap in the host's heap.
#include "bsbchart.h"
#include "calls/call_frame.h"
#include "window/pixel_window.h"
#include "window/world_window.h"

char* GetWindowBmp(const unsigned short* path, void* heap, RECT window) {
    bsb::CallFrame frame;
    bsb::PixelRect rect = {window.left, window.top, window.right, window.bottom};
    bool done = bsb::BeginWindowCall(&frame, path, heap) &&
                bsb::ExtractPixelWindow(&frame.window, rect, 2, bsb::ExportedPalette());
    return bsb::EndCall(&frame, done);
}

char* GetWindowBmp(const unsigned short* path, void* heap, double left, double top, double right,
                   double bottom) {
    bsb::CallFrame frame;
    bool done = bsb::BeginWindowCall(&frame, path, heap) &&
                bsb::ExtractWorldWindow(&frame.window, bsb::RequestOf(left, top, right, bottom),
                                        bsb::ExportedPalette());
    return bsb::EndCall(&frame, done);
}
