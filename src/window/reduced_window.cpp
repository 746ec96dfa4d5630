// Reduced (and enlarged) windows: nearest sample in the chart's own pixel
// format, or the area average of every source pixel as 24-bit colour. Only
// the rows the output needs are read, each once, and no full-size window is
// ever held.
#include "window/reduced_window.h"

#include "header/records.h"
#include "window/reduce_sampling.h"

namespace bsb {

static bool ReducePixelRect(WindowFrame* frame, const RasterShape& shape, const Reduction& r,
                            PaletteChoice palette) {
    // Only averaging needs SumsFit; a box whose sums could overflow is reported as a bad "box"
    // argument.
    if (r.average && !SumsFit(r)) return FailArgument(frame->reporter, "box");
    return r.average ? ReduceAverage(frame, shape, r, palette)
                     : ReduceNearest(frame, shape, r, palette);
}

static bool ReadShape(WindowFrame* frame, RasterShape* shape) {
    shape->compressionType = frame->compressionType;
    // The compression type comes from the frame, while width and height are read through
    // frame->facts and frame->text.
    return RasterSizeOf(frame->facts, frame->text, &shape->width, &shape->height, frame->reporter);
}

bool ReduceWindow(WindowFrame* frame, const PixelRect& source, uint32_t width, uint32_t height,
                  bool average, PaletteChoice palette) {
    RasterShape shape;
    if (!ReadShape(frame, &shape)) return false;
    // Right and bottom are inclusive, so a chart 100 wide accepts right up to 99.
    bool inside = source.left >= 0 && source.top >= 0 && source.right <= shape.width - 1 &&
                  source.bottom <= shape.height - 1;
    if (!inside) return Fail(frame->reporter, kBeyondScope);
    // The inclusive bounds give the sizes; for example, left 10 and right 19 make 10 wide. The
    // check above keeps them positive.
    Reduction r = {source, (uint32_t)(source.right - source.left + 1),
                   (uint32_t)(source.bottom - source.top + 1), width, height, average};
    // Width is checked first; if it fails, height is never checked.
    if (!SizeFits(width, r.sourceWidth, "width", frame->reporter) ||
        !SizeFits(height, r.sourceHeight, "height", frame->reporter))
        return false;
    return ReducePixelRect(frame, shape, r, palette);
}

bool ReduceWorldWindow(WindowFrame* frame, const WorldRequest& request, uint32_t width,
                       uint32_t height, bool average, PaletteChoice palette) {
    RasterShape shape;
    double angle = 0.0;
    double cph = 0.0;
    PixelCorners corners;
    // The steps run in order and stop at the first that fails.
    if (!ReadShape(frame, &shape) ||
        !SkewAngleOf(frame->facts, frame->text, &angle, frame->reporter) ||
        !CphOf(frame->facts, frame->text, &cph, frame->reporter) ||
        !LocateCornersOf(frame->facts, frame->text, request, cph, &corners, frame->reporter))
        return false;
    // A skewed chart takes the rotated path, where average asks for 24-bit colour.
    if (IsSkewed(angle))
        return ReduceRotated(frame, shape, corners, angle, width, height, average, palette);
    PixelRect source;
    // Upright corners are clamped to a pixel rectangle, which then takes the same checks as a
    // direct pixel request.
    if (!ClampUprightCorners(corners, shape, &source, frame->reporter)) return false;
    return ReduceWindow(frame, source, width, height, average, palette);
}

}  // namespace bsb
