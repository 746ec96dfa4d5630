// Positions on an open chart: pixel to world, world to pixel, and the world
// rectangle the chart covers, with the arithmetic of the exported calls.
#include <math.h>

#include "handle/chart_handle.h"
#include "handle/handle_georef.h"
#include "header/records.h"
#include "window/world_extent.h"

namespace bsb {

// OK when CPH/ and the conversion's two polynomials (the first key's and
// the second's) were read or fitted at open; else the first of them that is
// missing or unreadable, read again for its reason, or REF/ when the
// reference points that were to stand for both gave no fit.
static bsbchart_status Georeference(const bsbchart* chart, bool present, const char* keys[2],
                                    bsbchart_error* error) {
    Reporter reporter = QuietReporter();
    HeaderText text = {chart->header.bytes, chart->header.textLength};
    double cph = 0.0;
    ChartPolynomial polynomial;
    const char* unfitted = present ? 0 : UnfittedRecord(chart, keys);
    if (!chart->facts.hasCph) ParseCph(text, &cph, &reporter);
    else if (unfitted) FailQuietly(&reporter, kStatusRecord, unfitted);
    else if (!present)
        ParsePolynomial(text, keys[0], &polynomial, &reporter) &&
            ParsePolynomial(text, keys[1], &polynomial, &reporter);
    return Finish(reporter, error);
}

// A position the polynomials take to infinity or NaN lies too far outside
// the chart for any answer.
static bsbchart_status Converted(double a, double b, bsbchart_error* error) {
    if (isfinite(a) && isfinite(b)) return FinishWith(BSBCHART_OK, error);
    return FinishWith(BSBCHART_E_OUTSIDE, error);
}

}  // namespace bsb

bsbchart_status bsbchart_pixel_to_world(const bsbchart* chart, double column, double row,
                                        double* x, double* y, bsbchart_error* error) {
    if (!chart) return bsb::RefuseArgument(error, "chart");
    if (!x || !y) return bsb::RefuseArgument(error, !x ? "x" : "y");
    if (!isfinite(column) || !isfinite(row)) return bsb::RefuseArgument(error, "pixel");
    const char* keys[2] = {"PWX/", "PWY/"};
    const bsb::ChartFacts& f = chart->facts;
    bsbchart_status status = bsb::Georeference(chart, f.hasPwx && f.hasPwy, keys, error);
    if (status != BSBCHART_OK) return status;
    double worldX = bsb::EvaluatePolynomial(f.pwx.order, f.pwx.coefficients, column, row) - f.cph;
    double worldY = bsb::EvaluatePolynomial(f.pwy.order, f.pwy.coefficients, column, row);
    status = bsb::Converted(worldX, worldY, error);
    if (status != BSBCHART_OK) return status;
    *x = worldX;
    *y = worldY;
    return BSBCHART_OK;
}

bsbchart_status bsbchart_world_to_pixel(const bsbchart* chart, double x, double y, double* column,
                                        double* row, bsbchart_error* error) {
    if (!chart) return bsb::RefuseArgument(error, "chart");
    if (!column || !row) return bsb::RefuseArgument(error, !column ? "column" : "row");
    if (!isfinite(x) || !isfinite(y)) return bsb::RefuseArgument(error, "xy");
    const char* keys[2] = {"WPX/", "WPY/"};
    const bsb::ChartFacts& f = chart->facts;
    bsbchart_status status = bsb::Georeference(chart, f.hasWpx && f.hasWpy, keys, error);
    if (status != BSBCHART_OK) return status;
    double shifted = x + f.cph;
    double pixelX = bsb::EvaluatePolynomial(f.wpx.order, f.wpx.coefficients, shifted, y);
    double pixelY = bsb::EvaluatePolynomial(f.wpy.order, f.wpy.coefficients, shifted, y);
    status = bsb::Converted(pixelX, pixelY, error);
    if (status != BSBCHART_OK) return status;
    *column = pixelX;
    *row = pixelY;
    return BSBCHART_OK;
}

bsbchart_status bsbchart_world_extent(const bsbchart* chart, double* west, double* north,
                                      double* east, double* south, bsbchart_error* error) {
    if (!chart) return bsb::RefuseArgument(error, "chart");
    const char* missing = !west ? "west" : !north ? "north" : !east ? "east" : !south ? "south" : 0;
    if (missing) return bsb::RefuseArgument(error, missing);
    bsb::HeaderText text = {chart->header.bytes, chart->header.textLength};
    bsb::Reporter reporter = bsb::QuietReporter();
    double centerX, centerY, left, top, right, bottom;
    int skewed = 0;
    if (!bsb::QueryWorldExtent(&chart->facts, text, &reporter, &centerX, &centerY, &left, &top, &right, &bottom,
                               &skewed))
        return bsb::Finish(reporter, error);
    *west = left;
    *north = top;
    *east = right;
    *south = bottom;
    return bsb::Finish(reporter, error);
}
