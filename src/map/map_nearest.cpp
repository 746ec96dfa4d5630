// Map views not turned (tiles, north-up views) where every pixel takes the
// nearest sample. Along an output row the longitude is linear in the
// output column and the latitude fixed, so each chart coordinate along it
// is a cubic in the column: the world-to-pixel polynomials are cubic at
// most in longitude. A band's rows take their cubics from three rows worked
// out exactly (its top, middle and bottom), interpolated quadratically down
// the band and checked against exact rows at its quarters. A row's pixels
// then step through chart positions in fixed point, exact every so many
// pixels, and the border's crossings of the row become stretches of pixels.
#include <math.h>
#include <string.h>

#include "map/map_nearest.h"

namespace bsb {

// Chart rows an output row may cross (each a pass over the output row).
const double kMaxRowsAcross = 2.0;
// Error allowed to the band's interpolation, and again to the straight
// steps between exact points, in chart pixels along either axis: together
// a sixteenth, within the eighth a position may stray.
const double kFitError = 1.0 / 32;
// The longest straight step, in output pixels, as a power of two.
const uint32_t kMaxStepShift = 8;
// Chart coordinates beyond kLargest take the general path.
const double kLargest = (double)((uint64_t)1 << 29);

// A cubic's largest size over t in [0, 1], bounded.
static double CubicBound(const Cubic& f) {
    return fabs(f.k[0]) + fabs(f.k[1]) + fabs(f.k[2]) + fabs(f.k[3]);
}

// The cubics of output position py, exact: through the points at t = 0,
// 1/3, 2/3 and 1, by their forward differences.
static bool ExactRow(const MapView& v, const MapGeoref& g, double py, RowCubics* r) {
    double latitude = MercatorLatitude(v.v0 + v.d * py);
    double f[2][4];
    for (int k = 0; k < 4; ++k) {
        double longitude = (v.u0 + v.a * (v.width * k / 3.0)) * 360.0 - 180.0, x, y;
        if (!MapToChart(g, longitude, latitude, &f[0][k], &f[1][k], &x, &y)) return false;
    }
    for (int q = 0; q < 2; ++q) {
        double d1 = f[q][1] - f[q][0], d2 = f[q][2] - 2 * f[q][1] + f[q][0];
        double d3 = f[q][3] - 3 * f[q][2] + 3 * f[q][1] - f[q][0];
        Cubic& c = r->c[q];
        c.k[0] = f[q][0];
        c.k[1] = 3 * (d1 - d2 / 2 + d3 / 3);
        c.k[2] = 9 * (d2 - d3) / 2;
        c.k[3] = 4.5 * d3;
    }
    return true;
}

// The quadratic through the band's top (s = 0), middle and bottom rows.
static void FitBand(const RowCubics& top, const RowCubics& middle, const RowCubics& bottom, BandFit* fit) {
    for (int q = 0; q < 2; ++q)
        for (int m = 0; m < 4; ++m) {
            double a = top.c[q].k[m], b = middle.c[q].k[m], c = bottom.c[q].k[m];
            fit->s[q][0].k[m] = a;
            fit->s[q][1].k[m] = -3 * a + 4 * b - c;
            fit->s[q][2].k[m] = 2 * a - 4 * b + 2 * c;
        }
}

RowCubics RowOf(const BandFit& fit, double s) {
    RowCubics r;
    for (int q = 0; q < 2; ++q)
        for (int m = 0; m < 4; ++m)
            r.c[q].k[m] = (fit.s[q][2].k[m] * s + fit.s[q][1].k[m]) * s + fit.s[q][0].k[m];
    return r;
}

// Whether the fitted cubics at output position py (s down the band) keep
// within kFitError of the exact ones.
static bool FitHolds(const MapView& v, const MapGeoref& g, const BandFit& fit, double py, double s) {
    RowCubics exact, fitted = RowOf(fit, s);
    if (!ExactRow(v, g, py, &exact)) return false;
    for (int q = 0; q < 2; ++q) {
        Cubic d;
        for (int m = 0; m < 4; ++m) d.k[m] = exact.c[q].k[m] - fitted.c[q].k[m];
        if (!(CubicBound(d) <= kFitError)) return false;
    }
    return true;
}

// Bounds, over the band, of coordinate q's change per output pixel across
// and down, of its second change across, and of its size.
struct Slopes {
    double across, down, bend, size;
};

static Slopes SlopesOf(const BandFit& fit, int q, uint32_t width, uint32_t rows) {
    Slopes s = {0.0, 0.0, 0.0, 0.0};
    for (int n = 0; n < 3; ++n)
        for (int m = 0; m < 4; ++m) {
            double k = fabs(fit.s[q][n].k[m]);
            s.across += m * k, s.down += n * k, s.bend += m * (m - 1) * k, s.size += k;
        }
    s.across /= width, s.down /= rows, s.bend /= (double)width * width;
    return s;
}

// Whether the view's longitudes keep on one side of the chart's antipode,
// where the chart-datum longitude is linear in the output column.
static bool KeepsOneSide(const MapView& v, const MapGeoref& g) {
    for (int k = 0; k < 2; ++k) {
        double d = (v.u0 + v.a * (k * (double)v.width)) * 360.0 - 180.0 - g.shiftLongitude - g.centreLongitude;
        if (!(d >= -180.0 && d <= 180.0)) return false;
    }
    return true;
}

// Fits the band through its top, middle and bottom rows where the view is
// not turned; false where it is, or where a row gives no number.
static bool FitThreeRows(const MapView& v, const MapGeoref& g, uint32_t j0, uint32_t rows, BandFit* fit) {
    if (v.b != 0.0 || v.c != 0.0 || !(v.a > 0.0) || !(v.d > 0.0) || rows > kMaxUprightRows || rows == 0 ||
        !KeepsOneSide(v, g))
        return false;
    RowCubics top, middle, bottom;
    if (!ExactRow(v, g, j0, &top) || !ExactRow(v, g, j0 + rows / 2.0, &middle) ||
        !ExactRow(v, g, (double)j0 + rows, &bottom))
        return false;
    FitBand(top, middle, bottom, fit);
    return true;
}

// Whether the fit holds at the band's quarters.
static bool FitHoldsDown(const MapView& v, const MapGeoref& g, const BandFit& fit, uint32_t j0, uint32_t rows) {
    return FitHolds(v, g, fit, j0 + rows / 4.0, 0.25) && FitHolds(v, g, fit, j0 + 3 * rows / 4.0, 0.75);
}

bool FitTakesNearest(const BandFit& fit, uint32_t width, uint32_t rows) {
    for (int q = 0; q < 2; ++q) {
        Slopes s = SlopesOf(fit, q, width, rows);
        if (!(s.across + s.down <= kNearestSpan)) return false;
    }
    return true;
}

uint32_t StepShift(const BandFit& fit, uint32_t width, uint32_t rows) {
    double bend = 0.0;
    for (int q = 0; q < 2; ++q) {
        Slopes s = SlopesOf(fit, q, width, rows);
        bend = s.bend > bend ? s.bend : bend;
    }
    // A straight step of L pixels strays by bend · L² / 8 at most.
    uint32_t shift = 0;
    while (shift < kMaxStepShift && ((uint32_t)1 << shift) < width) {
        double next = (double)((uint32_t)2 << shift);
        if (!(bend * next * next / 8 <= kFitError)) break;
        ++shift;
    }
    return shift;
}

bool FitUprightPositions(const MapView& v, const MapGeoref& g, uint32_t j0, uint32_t rows, BandFit* fit) {
    if (!FitThreeRows(v, g, j0, rows, fit) || !FitHoldsDown(v, g, *fit, j0, rows)) return false;
    for (int q = 0; q < 2; ++q)
        if (!(SlopesOf(*fit, q, v.width, rows).size < kLargest)) return false;
    return true;
}

void FittedRowPositions(const MapView& v, const BandFit& fit, uint32_t rows, uint32_t j, double* corners,
                        double* centres) {
    const double width = v.width;
    for (uint32_t half = 2 * j; half <= 2 * j + 2; ++half) {
        RowCubics r = RowOf(fit, half / (2.0 * rows));
        bool centre = (half & 1) != 0;
        double* at = centre ? centres + 2 * (uint64_t)(half / 2) * v.width
                            : corners + 2 * (uint64_t)(half / 2) * (v.width + 1);
        uint32_t count = centre ? v.width : v.width + 1;
        double offset = centre ? 0.5 : 0.0;
        for (uint32_t i = 0; i < count; ++i, at += 2) {
            double t = (i + offset) / width;
            at[0] = Horner(r.c[0], t);
            at[1] = Horner(r.c[1], t);
        }
    }
}

bool UprightPositions(const MapView& v, const MapGeoref& g, uint32_t j0, uint32_t rows, double* corners,
                      double* centres) {
    BandFit fit;
    if (!FitUprightPositions(v, g, j0, rows, &fit)) return false;
    for (uint32_t j = 0; j < rows; ++j) FittedRowPositions(v, fit, rows, j, corners, centres);
    return true;
}

void StepRow(const RowCubics& r, uint32_t width, const RowSteps& steps, uint64_t* low, uint64_t* high) {
    uint32_t length = (uint32_t)1 << steps.shift;
    for (int q = 0; q < 2; ++q) {
        double at = Horner(r.c[q], 0.5 / width);
        low[q] = high[q] = Fixed(at) >> 32;
        for (uint32_t n = 0, i = 0; i < width; ++n, i += length) {
            uint32_t end = width - i > length ? i + length : width - 1;
            double next = end > i ? Horner(r.c[q], (end + 0.5) / width) : at;
            steps.start[q][n] = Fixed(at);
            steps.step[q][n] = end > i ? (uint64_t)(int64_t)((next - at) / (end - i) * kFixedOne) : 0;
            uint64_t whole = Fixed(next) >> 32;
            low[q] = whole < low[q] ? whole : low[q];
            high[q] = whole > high[q] ? whole : high[q];
            at = next;
        }
    }
}

uint32_t PixelReaching(const MapView& v, const MapGeoref& g, double longitude) {
    double px = ((longitude + g.shiftLongitude + 180.0) / 360.0 - v.u0) / v.a - 0.5;
    if (!(px > 0.0)) return 0;
    if (!(px < v.width)) return v.width;
    uint32_t whole = (uint32_t)px;
    return whole + (whole < px);
}

// The chart row a pass takes and the columns its indices hold.
struct RowPass {
    uint64_t row, left, span;  // biased: columns left … left + span
    const unsigned char* indices;  // of column left - kBias
    const uint32_t* colours;       // opaque, as the bitmap stores them
};

// Writes output pixels from … to - 1 that lie on the pass's chart row and
// columns; with kOneRow every pixel of the output row lies on it, and a
// stretch whose ends lie on the columns (the steps are straight) is written
// without a test a pixel.
template <bool kOneRow>
static void WriteStretch(unsigned char* out, uint32_t from, uint32_t to, const RowSteps& s, const RowPass& p) {
    const unsigned char* indices = p.indices;
    const uint32_t* colours = p.colours;
    const uint64_t left = p.left, span = p.span;
    for (uint32_t i = from; i < to;) {
        uint32_t n = i >> s.shift, first = n << s.shift;
        uint32_t end = to - first > ((uint32_t)1 << s.shift) ? first + ((uint32_t)1 << s.shift) : to;
        uint64_t cs = s.step[0][n], c = s.start[0][n] + (uint64_t)(i - first) * cs;
        uint64_t rs = s.step[1][n], r = s.start[1][n] + (uint64_t)(i - first) * rs;
        uint64_t lastColumn = c + (uint64_t)(end - 1 - i) * cs;
        if (kOneRow && (c >> 32) - left <= span && (lastColumn >> 32) - left <= span) {
            for (; i + 4 <= end; i += 4, c += 4 * cs) {
                uint32_t four[4] = {colours[indices[(c >> 32) - left]], colours[indices[((c + cs) >> 32) - left]],
                                    colours[indices[((c + 2 * cs) >> 32) - left]],
                                    colours[indices[((c + 3 * cs) >> 32) - left]]};
                memcpy(out + 4 * (uint64_t)i, four, sizeof(four));
            }
            for (; i < end; ++i, c += cs) memcpy(out + 4 * (uint64_t)i, colours + indices[(c >> 32) - left], 4);
            continue;
        }
        for (; i < end; ++i, c += cs) {
            uint64_t k = (c >> 32) - left;
            bool take = k <= span;
            if (!kOneRow) take = take && (r >> 32) == p.row, r += rs;
            if (take) memcpy(out + 4 * (uint64_t)i, colours + indices[k], 4);
        }
    }
}

// Writes output row j of the band: from each chart row its pixels lie on,
// the pixels inside the border.
static bool WriteUprightRow(WindowFrame* frame, const RasterShape& shape, const MapView& v, const MapGeoref& g,
                            const BandFit& fit, uint32_t j0, uint32_t rows, uint32_t j, const RowSteps& steps,
                            double* crossings, const uint32_t* colours, IndexVisit* visit) {
    uint64_t low[2], high[2];
    StepRow(RowOf(fit, (j + 0.5) / rows), v.width, steps, low, high);
    uint64_t left = low[0] > kBias ? low[0] : kBias, last = high[0] < kBias + shape.width - 1 ? high[0] : kBias + shape.width - 1;
    uint64_t top = low[1] > kBias ? low[1] : kBias, bottom = high[1] < kBias + shape.height - 1 ? high[1] : kBias + shape.height - 1;
    if (left > last || top > bottom) return true;
    double py = j0 + j + 0.5;
    uint32_t count = g.polygonCount >= 3
                         ? BorderCrossings(g, MercatorLatitude(v.v0 + v.d * py) - g.shiftLatitude, crossings)
                         : 0;
    unsigned char* out = frame->bitmap.pixels + (uint64_t)(j0 + j) * frame->bitmap.stride;
    for (uint64_t row = top; row <= bottom; ++row) {
        if (!IndexRowSpan(frame, shape, (int32_t)(row - kBias), left - kBias, last - kBias, visit)) return false;
        RowPass pass = {row, left, last - left, visit->indices + (left - kBias - visit->left), colours};
        bool inside = g.polygonCount < 3 || (count & 1) != 0;
        for (uint32_t k = 0, from = 0; k <= count; ++k, inside = !inside) {
            uint32_t to = k < count ? PixelReaching(v, g, crossings[k]) : v.width;
            if (to <= from) continue;
            if (inside && low[1] == high[1]) WriteStretch<true>(out, from, to, steps, pass);
            else if (inside) WriteStretch<false>(out, from, to, steps, pass);
            from = to;
        }
    }
    return true;
}

// The last chart row the band's pixels may lie on, for reading rows ahead.
static int32_t LastChartRow(const BandFit& fit, const RasterShape& shape) {
    double last = 0.0;
    for (int k = 0; k < 4; ++k) {
        double row = Horner(RowOf(fit, k >> 1).c[1], k & 1);
        last = row > last ? row : last;
    }
    return last < shape.height - 1 ? (int32_t)last + 1 : shape.height - 1;
}

// Whether a fitted band takes the nearest sample row by row: every pixel's
// footprint, bounded through the fit's slopes, spans at most kNearestSpan
// either way, and an output row crosses kMaxRowsAcross chart rows at most.
static bool UprightTakesNearest(const BandFit& fit, uint32_t width, uint32_t rows) {
    return FitTakesNearest(fit, width, rows) && SlopesOf(fit, 1, width, rows).across * width <= kMaxRowsAcross;
}

bool WriteUprightNearestBand(WindowFrame* frame, const RasterShape& shape, const MapView& v,
                             const MapGeoref& g, uint32_t j0, uint32_t rows, double* crossings,
                             unsigned char* indices, void* scratch, IndexVisit* visit, bool* written) {
    BandFit fit;
    *written = false;
    if (!FitUprightPositions(v, g, j0, rows, &fit)) return true;
    return WriteUprightNearestFitted(frame, shape, v, g, fit, j0, rows, crossings, indices, scratch, visit, written);
}

bool WriteUprightNearestFitted(WindowFrame* frame, const RasterShape& shape, const MapView& v, const MapGeoref& g,
                               const BandFit& fit, uint32_t j0, uint32_t rows, double* crossings,
                               unsigned char* indices, void* scratch, IndexVisit* visit, bool* written) {
    RowSteps steps;
    *written = false;
    if (!UprightTakesNearest(fit, v.width, rows)) return true;
    steps.shift = StepShift(fit, v.width, rows);
    *written = true;
    uint64_t* block = (uint64_t*)scratch;
    uint32_t stretches = ((v.width - 1) >> steps.shift) + 1;
    for (int q = 0; q < 2; ++q) {
        steps.start[q] = block + (uint64_t)(2 * q) * stretches;
        steps.step[q] = block + (uint64_t)(2 * q + 1) * stretches;
    }
    visit->indices = indices;
    uint32_t colours[kPaletteEntries];
    memcpy(colours, visit->opaque, sizeof(colours));
    ReadAheadTo(frame, LastChartRow(fit, shape));
    for (uint32_t j = 0; j < rows; ++j)
        if (!WriteUprightRow(frame, shape, v, g, fit, j0, rows, j, steps, crossings, colours, visit)) return false;
    return true;
}

bool RenderUprightNearest(WindowFrame* frame, const RasterShape& shape, const MapView& v, const MapGeoref& g,
                          const unsigned char* colours, uint32_t bandRows, uint32_t* done) {
    *done = 0;
    uint64_t scratch = 32 * ((uint64_t)v.width + 1);
    frame->region = (unsigned char*)AllocateUncleared(frame->memory, scratch + 8 * (uint64_t)g.polygonCount);
    if (!frame->region) return Fail(frame->reporter, kCannotAllocateRow);
    unsigned char opaque[kPaletteBytes];
    memcpy(opaque, colours, sizeof(opaque));
    for (uint32_t k = 0; k < kPaletteEntries; ++k) opaque[4 * k + 3] = 255;
    IndexVisit visit;
    memset(&visit, 0, sizeof(visit));
    visit.colours = colours;
    visit.indexedRow = -1;
    visit.opaque = opaque;
    double* crossings = (double*)(frame->region + scratch);
    while (*done < v.height) {
        uint32_t rows = v.height - *done < bandRows ? v.height - *done : bandRows;
        bool written = false;
        if (!WriteUprightNearestBand(frame, shape, v, g, *done, rows, crossings, frame->decodedRow, frame->region,
                                     &visit, &written))
            return false;
        if (!written) break;
        *done += rows;
    }
    Release(frame->memory, frame->region);
    frame->region = 0;
    return true;
}

}  // namespace bsb
