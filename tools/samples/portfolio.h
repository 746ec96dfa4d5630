// The chart portfolio: the synthetic coast charted at several scales as a
// real chart folder holds it (overview, coastal charts, an approach turned by
// its skew angle, a harbour plan), each with a collar of title, scale bar and
// notes outside its cutline.
#ifndef SAMPLES_PORTFOLIO_H
#define SAMPLES_PORTFOLIO_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "chart_writer.h"
#include "polynomial_fit.h"
#include "projection.h"

namespace samples {
namespace portfolio {

// Colour indices of every portfolio chart; 0 is left unused.
enum Ink : uint8_t {
    kPaper = 1,
    kBlack,
    kLand,
    kBuiltUp,
    kDrying,
    kShallow,  // 0 to 5 metres
    kMedium,   // 5 to 10 metres
    kContour,
    kGrey,
    kMagenta,
    kRed,
    kGreen,
    kYellow,
    kDeep,     // 10 to 20 metres
    kInkCount,
};

struct PaletteEntry {
    uint8_t index;
    std::array<int, 3> rgb;
};
const std::vector<PaletteEntry>& Palette();

struct AlternatePalette {
    const char* key;  // "DAY/", ...
    std::array<int, 3> (*colour)(const PaletteEntry&);
};
const std::vector<AlternatePalette>& AlternatePalettes();

struct Sheet {
    std::string fileName;
    std::string name;    // BSB/NA=
    std::string number;  // BSB/NU=
    std::string title;   // printed in the collar
    int width = 0;
    int height = 0;
    Projection projection;     // in the chart's own datum
    int compressionType = 4;
    std::string datum = "WGS84";
    std::string datumTitle = "WGS 84";
    double shiftLatSeconds = 0.0;  // DTM/: added to the chart's positions for WGS84
    double shiftLonSeconds = 0.0;
    bool polynomials = true;       // false: REF/ points only
    int edition = 1;
    std::string editionDate;       // MM/DD/YYYY
    std::vector<PixelPoint> cutline;
    double graticuleMinutes = 1.0;
    PixelPoint rose;
    double roseRadius = 100.0;
    PixelPoint notesAt;     // top-left of the notes block
    PixelPoint scaleBarAt;  // left end of the scale bar
};

// The portfolio; with `large`, one more chart of 10 240 x 8 000 pixels.
std::vector<Sheet> Sheets(bool large);

LonLat ToWgs84(const Sheet& sheet, LonLat chartDatum);
LonLat FromWgs84(const Sheet& sheet, LonLat wgs84);

// The polynomials of a sheet, fitted to its projection, and the worst
// distance in pixels between what they give and the projection.
struct Georeference {
    Coefficients pwx{}, pwy{}, wpx{}, wpy{};
    double worstErrorPixels = 0.0;
};
Georeference FitGeoreference(const Sheet& sheet);

// The reference points: pixel positions and their chart-datum positions.
std::vector<std::pair<PixelPoint, LonLat>> ReferencePoints(const Sheet& sheet);

std::string HeaderText(const Sheet& sheet, const Georeference& georeference);

chartwriter::Picture PaintSheet(const Sheet& sheet);

// charts.json: for every chart its file, scale, size, datum, the projection
// it was drawn with, its cutline and palettes.
std::string CatalogueJson(const std::vector<Sheet>& sheets, const std::vector<Georeference>& fits);

}  // namespace portfolio
}  // namespace samples

#endif
