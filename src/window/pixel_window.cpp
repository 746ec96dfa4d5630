// Pixel windows: a rectangle of chart pixels as a window bitmap.
#include "window/pixel_window.h"

#include "header/records.h"
#include "raster/row_decoder.h"

namespace bsb {

// At least minimumSide × minimumSide pixels, wholly inside the chart.
static bool WindowFits(const PixelRect& window, int32_t width, int32_t height, int32_t minimumSide) {
    // Computed in 64 bits, so a window from INT32_MIN to INT32_MAX gives 2^32 rather than
    // overflowing.
    int64_t w = (int64_t)window.right - window.left + 1;
    int64_t h = (int64_t)window.bottom - window.top + 1;
    return w <= width && h <= height && window.right <= width - 1 && window.bottom <= height - 1 &&
           w >= minimumSide && h >= minimumSide && window.top >= 0 && window.left >= 0;
}

// Reads the chart's size and rejects a window that does not fit with kBeyondScope. It then sizes
// the bitmap to the window at the chart's own bits per pixel and copies the rows under it.
bool ExtractPixelWindow(WindowFrame* frame, const PixelRect& window, int32_t minimumSide,
                        PaletteChoice palette) {
    RasterShape shape = {0, 0, frame->compressionType};
    if (!RasterSizeOf(frame->facts, frame->text, &shape.width, &shape.height, frame->reporter))
        return false;
    if (!WindowFits(window, shape.width, shape.height, minimumSide))
        return Fail(frame->reporter, kBeyondScope);
    // Safe only after WindowFits: e.g. left 10, right 19 gives 10 pixels, bounded by the chart's
    // width.
    uint32_t w = (uint32_t)(window.right - window.left + 1);
    uint32_t h = (uint32_t)(window.bottom - window.top + 1);
    int bpp = BitsPerPixel(shape.compressionType);
    return PrepareWindow(frame, shape, w, h, bpp, palette) &&
           CopyWindowRows(frame, shape, window.left, window.top);
}

}  // namespace bsb
