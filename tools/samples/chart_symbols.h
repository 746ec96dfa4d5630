// Symbols and lettering stamped onto a chart's raster, sized in pixels as
// printed symbols are: text, the compass rose, buoys, lights and rocks.
#ifndef SAMPLES_CHART_SYMBOLS_H
#define SAMPLES_CHART_SYMBOLS_H

#include <cstdint>
#include <string>

#include "chart_writer.h"
#include "projection.h"

namespace samples {
namespace portfolio {

// Sets one pixel if it lies on the picture.
void Plot(chartwriter::Picture& picture, int x, int y, uint8_t colour);

// Capitals with the 5 x 7 font, `scale` pixels a cell, top-left at (x, y).
void DrawText(chartwriter::Picture& picture, const std::string& text, int x, int y, int scale, uint8_t colour);
int TextWidth(const std::string& text, int scale);

// A sounding: whole metres in the small digit font, tenths below right.
void DrawSounding(chartwriter::Picture& picture, PixelPoint at, double depth, uint8_t colour);

// The rose's north points along `north`, a unit step in pixels.
void DrawCompassRose(chartwriter::Picture& picture, PixelPoint centre, double radius, PixelPoint north);

void DrawBuoy(chartwriter::Picture& picture, PixelPoint at, bool portHand);
void DrawLight(chartwriter::Picture& picture, PixelPoint at);
void DrawRock(chartwriter::Picture& picture, PixelPoint at);

}  // namespace portfolio
}  // namespace samples

#endif
