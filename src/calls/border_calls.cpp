// GetBsbBorder in its two forms: the chart's pixel rectangle and skew flag,
// or the world rectangle the chart covers and its centre.
#include "calls/call_frame.h"
#include "bsbchart.h"
#include "header/records.h"
#include "window/world_extent.h"

namespace bsb {

// Both the raster size and the skew angle must parse; otherwise false is returned with `extent`
// and `skewed` untouched. The rectangle is inclusive: a 100 by 50 raster gives right 99 and bottom
// 49.
static bool QueryPixelExtent(CallFrame* frame, RECT* extent, int& skewed) {
    HeaderText text = HeaderTextOf(*frame);
    int32_t width = 0;
    int32_t height = 0;
    double angle = 0.0;
    if (!ParseRasterSize(text, &width, &height, &frame->reporter) ||
        !ParseSkewAngle(text, &angle, &frame->reporter))
        return false;
    skewed = IsSkewed(angle) ? 1 : 0;
    extent->left = 0;
    extent->top = 0;
    extent->right = width - 1;
    extent->bottom = height - 1;
    return true;
}

}  // namespace bsb

// Returns 1 only when the header loads and the pixel query succeeds; EndCall runs on either
// outcome, destroying the private heap and closing the file.
int GetBsbBorder(const unsigned short* path, RECT* extent, int& skewed) {
    bsb::CallFrame frame;
    bool done = bsb::BeginExtentCall(&frame, path) && bsb::QueryPixelExtent(&frame, extent, skewed);
    bsb::EndCall(&frame, false);
    return done ? 1 : 0;
}

// The same begin and end bracket as the pixel form; the world rectangle, centre and skew flag are
// written through the pointers only by QueryWorldExtent.
int GetBsbBorder(const unsigned short* path, double* centerX, double* centerY, double* left,
                 double* top, double* right, double* bottom, int& skewed) {
    bsb::CallFrame frame;
    bool done = bsb::BeginExtentCall(&frame, path) &&
                bsb::QueryWorldExtent(0, bsb::HeaderTextOf(frame), &frame.reporter, centerX,
                                      centerY, left, top, right, bottom, &skewed);
    bsb::EndCall(&frame, false);
    return done ? 1 : 0;
}
