// Georeference from reference points: the polynomials a chart without them
// would need, fitted to its REF/ points by least squares.
//
// The order is the one the point count supports: 3 to 5 points give a
// linear fit (1, x, y), 6 to 9 a quadratic (and x², xy, y²), 10 or more a
// full cubic (and x³, x²y, xy², y³). Positions are centred on their mean
// and scaled by their largest distance from it before the normal equations
// are formed, so that every term lies in [-1, 1]; a system whose pivot falls
// below 1e-9 of the largest (points on a line, or on too few distinct
// columns or rows for the order) is fitted one order lower.
#ifndef BSBCHART_REF_FIT_H
#define BSBCHART_REF_FIT_H

#include <stdint.h>

#include "header/chart_facts.h"
#include "header/georef_records.h"

namespace bsb {

struct GeorefFit {
    int32_t pixelToWorldOrder;  // 1 … 3 when PWX/ and PWY/ were fitted, else 0
    int32_t worldToPixelOrder;  // the same for WPX/ and WPY/
    double residual;            // largest distance, in pixels, of a point from its fitted pixel
    bool cphAssumed;            // both pairs fitted without CPH/: CPH taken as 0
};

// Fits a pair from `count` points: the world position (longitude + `cph`,
// latitude) from the pixel one when `toWorld`, the other way round when
// not. Longitudes are taken within 180 degrees of the first point's, so
// that points on both sides of the antimeridian lie together. False when the
// points support no fit.
bool FitPolynomialPair(const RefPoint* points, uint32_t count, double cph, bool toWorld,
                       ChartPolynomial* first, ChartPolynomial* second, int32_t* order);

// Fits from the chart's reference points each pair whose two records the
// header lacks, and keeps it in `facts`. A chart whose two pairs are both
// fitted needs no CPH/ (it adds to the fit's inputs and outputs alike):
// without one, `facts` takes it as 0.
void FitMissingPolynomials(HeaderText text, const GeorefRecords& records, ChartFacts* facts,
                           GeorefFit* fit);

}  // namespace bsb

#endif
