// The world rectangle a chart covers and its centre.
#include "window/world_extent.h"

#include <math.h>

#include "header/polynomial.h"
#include "header/records.h"

namespace bsb {

// A world rectangle with y growing northward: top holds the largest y and bottom the smallest, as
// WidenTo keeps them.
struct WorldExtent {
    double left, top, right, bottom;
};

// Grows the rectangle to take in point (x, y); a point already inside changes nothing.
static void WidenTo(double x, double y, WorldExtent* extent) {
    if (x < extent->left) extent->left = x;
    if (x > extent->right) extent->right = x;
    if (y > extent->top) extent->top = y;
    if (y < extent->bottom) extent->bottom = y;
}

// The bounding rectangle of the four corners, taken top-left, top-right,
// bottom-right, bottom-left.
static WorldExtent BoundCorners(const ChartPolynomial& pwx, const ChartPolynomial& pwy, double cph,
                                double maxX, double maxY, const WorldExtent& diagonal) {
    // Starts as a single point at the top-left corner, pixel (0, 0). The top-right corner is pixel
    // (maxX, 0), the bottom-right is the diagonal's far end and the bottom-left is pixel (0,
    // maxY).
    WorldExtent bound = {diagonal.left, diagonal.top, diagonal.left, diagonal.top};
    WidenTo(EvaluatePolynomial(pwx.order, pwx.coefficients, maxX, 0.0) - cph,
            EvaluatePolynomial(pwy.order, pwy.coefficients, maxX, 0.0), &bound);
    WidenTo(diagonal.right, diagonal.bottom, &bound);
    WidenTo(EvaluatePolynomial(pwx.order, pwx.coefficients, 0.0, maxY) - cph,
            EvaluatePolynomial(pwy.order, pwy.coefficients, 0.0, maxY), &bound);
    return bound;
}

// A corner that is not finite, or a centre that overflows: the polynomials
// give no usable rectangle.
static bool IsFinite(const WorldExtent& e) {
    // Tests the midpoints, not the corners: a NaN or infinite corner makes its midpoint
    // non-finite, and so do two finite corners whose sum overflows, e.g. 1e308 + 1e308.
    return isfinite((e.left + e.right) * 0.5) && isfinite((e.top + e.bottom) * 0.5);
}

// The polynomial a rectangle that is not finite is blamed on.
static const char* FailingKey(const WorldExtent& e) {
    // A finite x midpoint leaves only y to blame.
    return isfinite((e.left + e.right) * 0.5) ? "PWY/" : "PWX/";
}

bool QueryWorldExtent(const ChartFacts* facts, HeaderText text, Reporter* reporter,
                      double* centerX, double* centerY, double* left, double* top, double* right,
                      double* bottom, int* skewed) {
    int32_t width = 0;
    int32_t height = 0;
    double angle = 0.0;
    double cph = 0.0;
    ChartPolynomial pwx = {};
    ChartPolynomial pwy = {};
    // PWX/ is read before PWY/ so that a chart whose PWY/ is unreadable still gives its west, east
    // and centre x.
    if (!RasterSizeOf(facts, text, &width, &height, reporter) ||
        !SkewAngleOf(facts, text, &angle, reporter) || !CphOf(facts, text, &cph, reporter) ||
        !PolynomialOf(facts, text, "PWX/", &pwx, reporter))
        return false;
    // The last pixel's index, not the width. In the C test program, width 16 gives maxX 15, so
    // PWX/1,0.0,0.125,0.0 puts east at 15 × 0.125 = 1.875.
    double maxX = (double)width - 1;
    double maxY = (double)height - 1;
    WorldExtent extent;
    extent.left = EvaluatePolynomial(pwx.order, pwx.coefficients, 0.0, 0.0) - cph;
    extent.right = EvaluatePolynomial(pwx.order, pwx.coefficients, maxX, maxY) - cph;
    double middleX = (extent.left + extent.right) * 0.5;
    // Fails before any output is written.
    if (!isfinite(middleX)) return Fail(reporter, kErrorReadingGeographic, "PWX/");
    *left = extent.left;
    *right = extent.right;
    *centerX = middleX;
    // From here on a failure leaves left, right and centerX written from the unskewed diagonal.
    if (!PolynomialOf(facts, text, "PWY/", &pwy, reporter)) return false;
    extent.top = EvaluatePolynomial(pwy.order, pwy.coefficients, 0.0, 0.0);
    extent.bottom = EvaluatePolynomial(pwy.order, pwy.coefficients, maxX, maxY);
    // On a skewed chart, pixels (0, 0) and (maxX, maxY) need not be the extreme corners, so the
    // other two corners widen the rectangle.
    int turned = IsSkewed(angle) ? 1 : 0;
    if (turned) extent = BoundCorners(pwx, pwy, cph, maxX, maxY, extent);
    // Checked after widening, because a corner added by BoundCorners can be non-finite too.
    if (!IsFinite(extent)) return Fail(reporter, kErrorReadingGeographic, FailingKey(extent));
    *skewed = turned;
    *left = extent.left;
    *top = extent.top;
    *right = extent.right;
    *bottom = extent.bottom;
    *centerX = (extent.left + extent.right) * 0.5;
    *centerY = (extent.top + extent.bottom) * 0.5;
    return true;
}

}  // namespace bsb
