// Output rows of a map view not turned whose every pixel takes the nearest
// sample, written straight from the chart rows they lie on.
#ifndef BSBCHART_MAP_NEAREST_H
#define BSBCHART_MAP_NEAREST_H

#include <stdint.h>

#include "map/map_rows.h"
#include "map/map_view.h"

namespace bsb {

// Writes output rows j0 … j0 + rows - 1 of the frame's bitmap where the view
// is not turned and every pixel of them takes the nearest sample; else sets
// *written false and writes nothing. `crossings` has room for every border
// vertex, `indices` for a chart row, `scratch` for 4 × (view width + 1)
// 64-bit numbers. False where a chart row cannot be read.
bool WriteUprightNearestBand(WindowFrame* frame, const RasterShape& shape, const MapView& v,
                             const MapGeoref& g, uint32_t j0, uint32_t rows, double* crossings,
                             unsigned char* indices, void* scratch, IndexVisit* visit, bool* written);

// Renders the view's bands from the top down as WriteUprightNearestBand
// takes them, with scratch of its own (released again) and the frame's
// row buffers; *done receives the rows written, up to the first band the
// path does not take. `colours` is the palette as chosen.
bool RenderUprightNearest(WindowFrame* frame, const RasterShape& shape, const MapView& v, const MapGeoref& g,
                          const unsigned char* colours, uint32_t bandRows, uint32_t* done);

// The first output pixel of a view not turned whose chart-datum longitude
// reaches `longitude`, within 0 … the view's width.
uint32_t PixelReaching(const MapView& v, const MapGeoref& g, double longitude);

// A chart coordinate along an output row: k[0] + k[1] t + k[2] t² + k[3] t³,
// t the output position over the view's width.
struct Cubic {
    double k[4];
};

static inline double Horner(const Cubic& f, double t) {
    return ((f.k[3] * t + f.k[2]) * t + f.k[1]) * t + f.k[0];
}

// Fixed point 32.32, biased by kBias chart pixels so that every value of a
// fit is positive.
const double kFixedOne = 4294967296.0;
const uint64_t kBias = (uint64_t)1 << 30;

static inline uint64_t Fixed(double value) { return (uint64_t)((value + (double)kBias) * kFixedOne); }

// A cubic at t = x, x + h, x + 2h, … in fixed point, by forward
// differences (the differences signed, wrapping): three additions a step,
// straying by n³/6 units of 2^-33 at most after n steps (under 4e-4 chart
// pixels over 256).
struct Stepper {
    uint64_t value, d1, d2, d3;
};

static inline uint64_t SignedFixed(double value) { return (uint64_t)(int64_t)(value * kFixedOne); }

static inline Stepper StepperOf(const Cubic& f, double x, double h) {
    double k2 = f.k[2], k3 = f.k[3];
    double d1 = f.k[1] * h + k2 * (2 * x * h + h * h) + k3 * (3 * x * x * h + 3 * x * h * h + h * h * h);
    double d2 = 2 * k2 * h * h + k3 * (6 * x * h * h + 6 * h * h * h);
    Stepper s = {Fixed(Horner(f, x)), SignedFixed(d1), SignedFixed(d2), SignedFixed(6 * k3 * h * h * h)};
    return s;
}

// A stepper takes at most this many steps from an exact start: the
// differences' rounding strays by up to the cubic's t³ term times (n h)³
// after n steps of h (a chart pixel or more across a wide view), and by
// under 4e-4 chart pixels within 256 steps.
const uint32_t kStepsFromExact = 256;

// The value at the stepper, which then moves on a step.
static inline uint64_t Step(Stepper* s) {
    uint64_t value = s->value;
    s->value += s->d1, s->d1 += s->d2, s->d2 += s->d3;
    return value;
}

// The chart column and row along an output row.
struct RowCubics {
    Cubic c[2];
};

// A band's chart coordinates, quadratic down it: s[q][n] multiplies s^n,
// s the output position from the band's top over its height.
struct BandFit {
    Cubic s[2][3];
};

// Output rows a fitted band may have.
const uint32_t kMaxUprightRows = 32;

// The cubics at s down the band.
RowCubics RowOf(const BandFit& fit, double s);

// Fits a band of a view not turned as UprightPositions does: false where
// the fit does not hold; its chart coordinates stay well within 32 bits.
bool FitUprightPositions(const MapView& v, const MapGeoref& g, uint32_t j0, uint32_t rows, BandFit* fit);

// WriteUprightNearestBand for a band already fitted (FitUprightPositions).
bool WriteUprightNearestFitted(WindowFrame* frame, const RasterShape& shape, const MapView& v, const MapGeoref& g,
                               const BandFit& fit, uint32_t j0, uint32_t rows, double* crossings,
                               unsigned char* indices, void* scratch, IndexVisit* visit, bool* written);

// Whether every footprint of a band fitted by `fit`, bounded through the
// fit's slopes, spans at most kNearestSpan either way.
bool FitTakesNearest(const BandFit& fit, uint32_t width, uint32_t rows);

// Each coordinate's fixed-point value at the first pixel of each stretch
// of 2^shift pixels, and its step from one pixel to the next.
struct RowSteps {
    uint64_t* start[2];
    uint64_t* step[2];
    uint32_t shift;
};

// The straight steps' length (a power of two) for a band fitted by `fit`:
// between exact points, a step strays by a thirty-second of a chart pixel
// at most.
uint32_t StepShift(const BandFit& fit, uint32_t width, uint32_t rows);

// The row's fixed-point steps along its centres, exact at each stretch's
// first pixel and at the row's last; low[q] … high[q] the whole (biased)
// values they cover.
void StepRow(const RowCubics& r, uint32_t width, const RowSteps& steps, uint64_t* low, uint64_t* high);

// Calls visit(i, c, r) for output pixels from … to - 1 of a row, c and r
// its centre's fixed-point chart column and row by the row's steps.
template <typename Visit>
static inline void ForPixelsStepped(const RowSteps& s, uint32_t from, uint32_t to, Visit visit) {
    for (uint32_t i = from; i < to;) {
        uint32_t n = i >> s.shift, first = n << s.shift;
        uint32_t end = to - first > ((uint32_t)1 << s.shift) ? first + ((uint32_t)1 << s.shift) : to;
        uint64_t cs = s.step[0][n], c = s.start[0][n] + (uint64_t)(i - first) * cs;
        uint64_t rs = s.step[1][n], r = s.start[1][n] + (uint64_t)(i - first) * rs;
        for (; i < end; ++i, c += cs, r += rs) visit(i, c, r);
    }
}

// Writes a fitted band whose every pixel takes the nearest sample (a
// skewed chart zoomed in, its output rows crossing many chart rows): each
// output row's pixels stepped along it, split into the stretches that lie
// on one chart row each, and each chart row read once for the band's
// stretches on it. Sets *written false, writing nothing, where a row's
// chart rows do not keep rising or falling along it or `scratch`
// (scratchBytes) cannot hold the rows' steps and stretches. `crossings`
// has room for every border vertex; false where a chart row cannot be
// read.
bool WriteFittedNearestBand(WindowFrame* frame, const RasterShape& shape, const MapView& v, const MapGeoref& g,
                            const BandFit& fit, uint32_t j0, uint32_t rows, double* crossings, void* scratch,
                            uint64_t scratchBytes, IndexVisit* visit, bool* written);

// Fills output row j's corners (rows j and j + 1 of them) and centres in
// the arrays of UprightPositions, from the band's fit.
void FittedRowPositions(const MapView& v, const BandFit& fit, uint32_t rows, uint32_t j, double* corners,
                        double* centres);

// GridPositions for a band of a view not turned, from the band's fit: the
// same arrays, filled where the fit holds (within a thirty-second of a chart
// pixel at the rows checked), every position finite and well within 32
// bits; false, filling nothing, where it does not.
bool UprightPositions(const MapView& v, const MapGeoref& g, uint32_t j0, uint32_t rows, double* corners,
                      double* centres);

}  // namespace bsb

#endif
