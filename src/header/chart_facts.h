// What a chart's header says, parsed once: the raster size and compression
// type, the skew, CPH, the georeferencing polynomials and which palettes the
// chart carries. A chart held open keeps its facts; a query that opens the
// chart for itself reads each record as it needs it, so that its records
// are read, and their failures shown, in its own order.
#ifndef BSBCHART_CHART_FACTS_H
#define BSBCHART_CHART_FACTS_H

#include <stdint.h>

#include "chartfile/chart_file.h"
#include "header/header_text.h"
#include "header/polynomial.h"
#include "report/reporter.h"

namespace bsb {

// The palettes a chart may carry, numbered as the C interface numbers them.
const int kPaletteCount = 8;

// A colour table: 256 entries of blue, green, red and a reserved byte.
const uint32_t kPaletteEntries = 256;
const uint32_t kPaletteBytes = 4 * kPaletteEntries;

// The record key of palette `palette` ("RGB/", "DAY/", ...), or NULL.
const char* PaletteKey(int32_t palette);

struct ChartFacts {
    int32_t width;
    int32_t height;
    int compressionType;
    bool hasSkew;
    double skewAngle;  // 0 without SK=
    bool hasCph;
    double cph;
    bool hasPwx, hasPwy, hasWpx, hasWpy;
    ChartPolynomial pwx, pwy, wpx, wpy;
    uint32_t palettes;  // bit n: the chart carries palette n
};

// Parses the facts of the header in `block`. Fails only without a raster
// size; any other record may be missing.
bool ReadChartFacts(const HeaderBlock& block, ChartFacts* facts, Reporter* reporter);

// A fact from `facts` when it holds it; else (no facts, or a record the
// chart lacks) parsed from the header text, failing as its parser does.
bool RasterSizeOf(const ChartFacts* facts, HeaderText text, int32_t* width, int32_t* height,
                  Reporter* reporter);
bool SkewAngleOf(const ChartFacts* facts, HeaderText text, double* angle, Reporter* reporter);
bool CphOf(const ChartFacts* facts, HeaderText text, double* cph, Reporter* reporter);

// `key` is one of "PWX/", "PWY/", "WPX/" and "WPY/".
bool PolynomialOf(const ChartFacts* facts, HeaderText text, const char* key,
                  ChartPolynomial* polynomial, Reporter* reporter);

}  // namespace bsb

#endif
