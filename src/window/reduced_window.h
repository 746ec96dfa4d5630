// Reduced (and enlarged) windows: a source rectangle of chart pixels, or the
// window covering a world rectangle, sampled to width × height pixels.
#ifndef BSBCHART_REDUCED_WINDOW_H
#define BSBCHART_REDUCED_WINDOW_H

#include <stdint.h>

#include "window/pixel_window.h"
#include "window/world_window.h"

namespace bsb {

// Nearest sample in the chart's own pixel format, or (`average`) the area
// average of every source pixel as 24-bit colour.
bool ReduceWindow(WindowFrame* frame, const PixelRect& source, uint32_t width, uint32_t height,
                  bool average, PaletteChoice palette);

// The same over a world rectangle; a skewed chart's window is resampled
// upright, `average` then asking for 24-bit colour.
bool ReduceWorldWindow(WindowFrame* frame, const WorldRequest& request, uint32_t width,
                       uint32_t height, bool average, PaletteChoice palette);

}  // namespace bsb

#endif
