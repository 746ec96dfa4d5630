// World windows: the window covering a world rectangle, cut from
// an upright chart and clamped to it, or resampled from a skewed one.
#include "window/world_window.h"

#include <math.h>

#include "header/polynomial.h"
#include "header/records.h"
#include "raster/row_decoder.h"

namespace bsb {

// NaN is the only value unequal to itself and becomes 0. Values beyond the int32_t range clamp to
// its ends. Others truncate toward zero, e.g. 8.9 → 8 and -0.7 → 0.
int32_t TruncateSaturated(double value) {
    if (value != value) return 0;
    if (value >= (double)kLargestSigned32) return (int32_t)kLargestSigned32;
    if (value <= -2147483648.0) return -2147483647 - 1;
    return (int32_t)value;
}

WorldRequest RequestOf(double left, double top, double right, double bottom) {
    // The x and y arrays pair index k into north-west, north-east, south-east and south-west
    // corners, the order LocateCornersOf and ClampUprightCorners index by.
    WorldRequest request = {{left, right, right, left}, {top, top, bottom, bottom}};
    return request;
}

bool LocateCornersOf(const ChartFacts* facts, HeaderText text, const WorldRequest& request,
                     double cph, PixelCorners* corners, Reporter* reporter) {
    ChartPolynomial wpx = {};
    ChartPolynomial wpy = {};
    // Each polynomial takes x + CPH, undoing the CPH that the pixel-to-world direction subtracts.
    // If WPY/ fails, px is already filled.
    if (!PolynomialOf(facts, text, "WPX/", &wpx, reporter)) return false;
    for (int k = 0; k < 4; ++k)
        corners->px[k] = EvaluatePolynomial(wpx.order, wpx.coefficients, request.x[k] + cph, request.y[k]);
    if (!PolynomialOf(facts, text, "WPY/", &wpy, reporter)) return false;
    for (int k = 0; k < 4; ++k)
        corners->py[k] = EvaluatePolynomial(wpy.order, wpy.coefficients, request.x[k] + cph, request.y[k]);
    for (int k = 0; k < 4; ++k) {
        // Only NaN means beyond the chart; an infinite corner passes and saturates in
        // TruncateSaturated.
        if (isnan(corners->px[k]) || isnan(corners->py[k])) return Fail(reporter, kBeyondScope);
        corners->ipx[k] = TruncateSaturated(corners->px[k]);
        corners->ipy[k] = TruncateSaturated(corners->py[k]);
    }
    return true;
}

// Only three corners are used, which is enough for an upright window. For example, ipx[0] = -3 and
// ipx[1] = 250 on a 200-wide chart give columns 0 … 199. Corners wholly past one side leave left >
// right and fail.
bool ClampUprightCorners(const PixelCorners& corners, const RasterShape& shape, PixelRect* rect,
                         Reporter* reporter) {
    rect->left = corners.ipx[0] > 0 ? corners.ipx[0] : 0;
    rect->top = corners.ipy[0] > 0 ? corners.ipy[0] : 0;
    rect->right = corners.ipx[1] < shape.width - 1 ? corners.ipx[1] : shape.width - 1;
    rect->bottom = corners.ipy[3] < shape.height - 1 ? corners.ipy[3] : shape.height - 1;
    if (rect->left > rect->right || rect->top > rect->bottom) return Fail(reporter, kBeyondScope);
    return true;
}

bool LocateCorners(HeaderText text, const WorldRequest& request, double cph,
                   PixelCorners* corners, Reporter* reporter) {
    // A null facts pointer makes LocateCornersOf read both polynomials from the header text.
    return LocateCornersOf(0, text, request, cph, corners, reporter);
}

static bool ExtractUprightWindow(WindowFrame* frame, const RasterShape& shape,
                                 const PixelCorners& corners, int bpp, PaletteChoice palette) {
    PixelRect rect;
    if (!ClampUprightCorners(corners, shape, &rect, frame->reporter)) return false;
    // Inclusive bounds: left 0 and right 8 give 9 columns, as in the C test program's 9 × 5 world
    // window.
    uint32_t w = (uint32_t)(rect.right - rect.left + 1);
    uint32_t h = (uint32_t)(rect.bottom - rect.top + 1);
    return PrepareWindow(frame, shape, w, h, bpp, palette) &&
           CopyWindowRows(frame, shape, rect.left, rect.top);
}

static bool ExtractSkewedWindow(WindowFrame* frame, const RasterShape& shape,
                                const PixelCorners& corners, int bpp, double angle,
                                PaletteChoice palette) {
    int64_t w = 0;
    int64_t h = 0;
    RotatedWindowSize(corners, &w, &h);
    // The 64-bit size is checked before it narrows to uint32_t, so an oversized window fails as
    // unallocatable instead of wrapping.
    if (w > (int64_t)kLargestSigned32 || h > (int64_t)kLargestSigned32) return Fail(frame->reporter, kCannotAllocateBitmap);
    return PrepareWindow(frame, shape, (uint32_t)w, (uint32_t)h, bpp, palette) &&
           ExtractRotatedWindow(frame, shape, corners, angle);
}

bool ExtractWorldWindow(WindowFrame* frame, const WorldRequest& request, PaletteChoice palette) {
    HeaderText text = frame->text;
    // Width and height are filled by RasterSizeOf below; the compression type fixes bpp.
    RasterShape shape = {0, 0, frame->compressionType};
    double angle = 0.0;
    double cph = 0.0;
    PixelCorners corners;
    if (!RasterSizeOf(frame->facts, text, &shape.width, &shape.height, frame->reporter))
        return false;
    int bpp = BitsPerPixel(shape.compressionType);
    if (!SkewAngleOf(frame->facts, text, &angle, frame->reporter) ||
        !CphOf(frame->facts, text, &cph, frame->reporter) ||
        !LocateCornersOf(frame->facts, text, request, cph, &corners, frame->reporter))
        return false;
    // The skew angle alone picks the path: a skewed chart is resampled, an upright one is cut and
    // clamped.
    if (IsSkewed(angle)) return ExtractSkewedWindow(frame, shape, corners, bpp, angle, palette);
    return ExtractUprightWindow(frame, shape, corners, bpp, palette);
}

}  // namespace bsb
