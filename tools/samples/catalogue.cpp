// charts.json: what each portfolio chart was drawn with, for tests and
// tools to hold the library's reading against.
#include <cstdio>
#include <string>

#include "coast.h"
#include "portfolio.h"

namespace samples {
namespace portfolio {

namespace {

// %.17g gives enough significant digits for the double to read back unchanged. 40 characters holds
// the longest such text.
std::string Real(double value) {
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// Writes a two-element array in the order given; callers choose lon-lat or lat-lon per field.
std::string Pair(double a, double b) { return "[" + Real(a) + ", " + Real(b) + "]"; }

const char* InkName(uint8_t index) {
    static const char* const names[kInkCount] = {
        "", "paper", "black", "land", "built-up", "drying", "water 0-5 m", "water 5-10 m",
        "contour", "graticule", "magenta", "red", "green", "yellow", "water 10-20 m"};
    // An index at or beyond kInkCount gets an empty name, as does index 0.
    return index < kInkCount ? names[index] : "";
}

// Builds one chart object, indented to sit inside the "charts" array. Every line inside ends with
// a comma except the last one of each object.
std::string ChartJson(const Sheet& s, const Georeference& g) {
    const Projection& p = s.projection;
    std::string j = "    {\n";
    j += "      \"file\": " + Quoted(s.fileName) + ",\n";
    j += "      \"name\": " + Quoted(s.name) + ",\n";
    j += "      \"number\": " + Quoted(s.number) + ",\n";
    j += "      \"scale\": " + Real(p.scale) + ",\n";
    j += "      \"width\": " + std::to_string(s.width) + ",\n";
    j += "      \"height\": " + std::to_string(s.height) + ",\n";
    j += "      \"compression_type\": " + std::to_string(s.compressionType) + ",\n";
    j += "      \"skew_degrees\": " + Real(p.skewDegrees) + ",\n";
    j += "      \"datum\": " + Quoted(s.datum) + ",\n";
    j += "      \"datum_shift_arcsec\": {\"lat\": " + Real(s.shiftLatSeconds) + ", \"lon\": " +
         Real(s.shiftLonSeconds) + "},\n";
    j += "      \"edition\": " + std::to_string(s.edition) + ",\n";
    j += "      \"georeference\": " + Quoted(s.polynomials ? "polynomials" : "reference points") + ",\n";
    // The fit error is written only for polynomial georeferencing. Charts using reference points
    // get a JSON null.
    j += "      \"polynomial_fit_error_px\": " + (s.polynomials ? Real(g.worstErrorPixels) : std::string("null")) + ",\n";
    j += "      \"palettes\": [\"RGB\"";
    // Exactly three characters of each key are copied, so the key needs no terminator.
    for (const AlternatePalette& a : AlternatePalettes()) j += ", " + Quoted(std::string(a.key, 3));
    j += "],\n";
    j += "      \"projection\": {\n";
    j += "        \"kind\": \"mercator\",\n";
    j += "        \"sphere_radius_m\": " + Real(kEarthRadius) + ",\n";
    j += "        \"true_scale_latitude\": " + Real(p.trueScaleLat) + ",\n";
    j += "        \"drawing_units\": " + std::to_string(p.drawingUnits) + ",\n";
    j += "        \"metres_per_pixel\": " + Real(p.MetresPerPixel()) + ",\n";
    j += "        \"skew_degrees\": " + Real(p.skewDegrees) + ",\n";
    j += "        \"skew_radians_per_degree\": " + Real(kSkewRadiansPerDegree) + ",\n";
    j += "        \"pivot_pixel\": " + Pair(p.pivot.column, p.pivot.row) + ",\n";
    j += "        \"pivot_lonlat\": " + Pair(p.pivotWorld.lon, p.pivotWorld.lat) + "\n";
    j += "      },\n";
    j += "      \"cutline_latlon\": [";
    for (size_t i = 0; i < s.cutline.size(); ++i) {
        // Cutline pixel positions are turned into world positions and written latitude first.
        // pivot_lonlat, by contrast, is longitude first.
        const LonLat w = ToWorld(p, s.cutline[i]);
        j += (i ? ", " : "") + Pair(w.lat, w.lon);
    }
    j += "],\n";
    j += "      \"cutline_pixels\": [";
    for (size_t i = 0; i < s.cutline.size(); ++i) j += (i ? ", " : "") + Pair(s.cutline[i].column, s.cutline[i].row);
    j += "]\n";
    j += "    }";
    return j;
}

}  // namespace

// `fits` is read at the same index as `sheets`, so it needs at least as many entries.
std::string CatalogueJson(const std::vector<Sheet>& sheets, const std::vector<Georeference>& fits) {
    std::string j = "{\n";
    j += "  \"about\": \"Synthetic sample charts of one coast; not for navigation.\",\n";
    j += "  \"projection_formula\": \"k = sphere_radius_m * cos(true_scale_latitude) / metres_per_pixel; "
         "u = k * (lon - pivot_lon) in radians, v = -k * (ln tan(pi/4 + lat/2) - ln tan(pi/4 + pivot_lat/2)); "
         "t = skew_degrees * skew_radians_per_degree; column = pivot_column + cos t * u - sin t * v, "
         "row = pivot_row + sin t * u + cos t * v. Pixel (i, j) covers [i, i + 1) x [j, j + 1). "
         "Positions are in the chart's datum; WGS84 = chart datum + datum_shift_arcsec / 3600.\",\n";
    j += "  \"coast_origin_lonlat\": " + Pair(coast::kCoastOrigin.lon, coast::kCoastOrigin.lat) + ",\n";
    j += "  \"colours\": [\n";
    // Colours follow palette order. Each gets a trailing comma except the last, keeping the array
    // valid JSON.
    for (size_t i = 0; i < Palette().size(); ++i) {
        const PaletteEntry& e = Palette()[i];
        j += "    {\"index\": " + std::to_string(e.index) + ", \"name\": " + Quoted(InkName(e.index)) +
             ", \"rgb\": [" + std::to_string(e.rgb[0]) + ", " + std::to_string(e.rgb[1]) + ", " +
             std::to_string(e.rgb[2]) + "]}" + (i + 1 < Palette().size() ? ",\n" : "\n");
    }
    j += "  ],\n";
    j += "  \"charts\": [\n";
    // The same separator rule applies to charts: a comma after each object but the last.
    for (size_t i = 0; i < sheets.size(); ++i) j += ChartJson(sheets[i], fits[i]) + (i + 1 < sheets.size() ? ",\n" : "\n");
    j += "  ]\n}\n";
    return j;
}

}  // namespace portfolio
}  // namespace samples
