// The plotter's map from chart files the server opens itself: every chart
// kept open (the library's handles are shared by threads), quilted here
// from each chart's own Web Mercator tile, least detailed first.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>

#include "bsbchart_c.h"
#include "serve_source.h"
#include "text.h"

namespace serve {

namespace {

using command::Json;

constexpr double kEarthRadius = 6378137.0;  // the Mercator sphere
constexpr double kPi = 3.14159265358979323846;
// A chart of more chart pixels than this to an output pixel is drawn only
// where no less detailed chart covers.
constexpr double kMostDetail = 8.0;

const char* const kFieldNames[BSBCHART_FIELD_COUNT] = {
    "name",  "number",        "scale",         "datum",   "projection",  "projectionParameter",
    "depthUnits", "soundingDatum", "drawingUnits", "edition", "editionDate", "rasterEdition"};

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string ErrorText(const bsbchart_error& error, const char* path) {
    char text[1024];
    bsbchart_error_text(&error, path, text, sizeof text);
    return text;
}

// The name a chart goes by in requests: its file name without the
// extension, in letters, digits, '.', '_' and '-'; never a number and never
// twice.
std::string ChartId(const std::string& file, std::set<std::string>& taken) {
    std::string stem = file;
    const size_t dot = stem.find_last_of('.');
    if (dot != std::string::npos && dot > 0) stem.resize(dot);
    std::string id;
    for (unsigned char c : stem)
        id += std::isalnum(c) || c == '.' || c == '_' || c == '-' ? static_cast<char>(c) : '-';
    if (id.empty() || id.find_first_not_of("0123456789") == std::string::npos) id = "chart-" + id;
    if (id == "." || id == "..") id = "chart";
    std::string unique = id;
    for (int n = 2; taken.count(unique); ++n) unique = id + "-" + std::to_string(n);
    taken.insert(unique);
    return unique;
}

// Every ".kap" file under a folder, in path order; a file as it is.
std::vector<std::string> ChartPaths(const std::vector<std::string>& given) {
    std::vector<std::string> paths;
    for (const std::string& path : given) {
        std::error_code error;
        if (!std::filesystem::is_directory(path, error)) {
            paths.push_back(path);
            continue;
        }
        std::vector<std::string> found;
        for (auto it = std::filesystem::recursive_directory_iterator(path, error);
             !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
            if (it->is_regular_file(error) && Lower(it->path().extension().string()) == ".kap")
                found.push_back(it->path().string());
        std::sort(found.begin(), found.end());
        paths.insert(paths.end(), found.begin(), found.end());
    }
    return paths;
}

double Field(const bsbchart* handle, int field, std::string* text) {
    const char* value = bsbchart_get_field(handle, field);
    *text = value ? command::TextFromHeader(value) : "";
    return value ? std::strtod(value, nullptr) : 0.0;
}

// Ground metres between two WGS84 positions close together.
double GroundMetres(double lon0, double lat0, double lon1, double lat1) {
    const double k = kPi / 180.0 * kEarthRadius;
    return std::hypot((lon1 - lon0) * std::cos(lat0 * kPi / 180.0) * k, (lat1 - lat0) * k);
}

// Web Mercator metres of a tile pixel on the ground at `latitude`, zoom z.
double TilePixelMetres(double latitude, double z) {
    return std::cos(latitude * kPi / 180.0) * 2.0 * kPi * kEarthRadius / (kTileSize * std::exp2(z));
}

// Longitude within 180 degrees of `near`.
double Near(double longitude, double near) {
    while (longitude - near > 180.0) longitude -= 360.0;
    while (longitude - near < -180.0) longitude += 360.0;
    return longitude;
}

bool InPolygon(const std::vector<std::array<double, 2>>& polygon, double x, double y) {
    bool inside = false;
    for (size_t i = 0, j = polygon.size() - 1; i < polygon.size(); j = i++) {
        const double xi = polygon[i][0], yi = polygon[i][1], xj = polygon[j][0], yj = polygon[j][1];
        if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi) inside = !inside;
    }
    return inside;
}

struct OpenChart {
    bsbchart* handle = nullptr;
    ChartSummary summary;
};

// The coverage: the PLY/ polygon on WGS84, else the raster's outline.
bool Outline(OpenChart& chart, const bsbchart_georef& georef) {
    std::vector<std::array<double, 2>>& outline = chart.summary.outline;
    if (georef.polygon_status == BSBCHART_OK && georef.polygon_count >= 3) {
        for (uint32_t i = 0; i < georef.polygon_count; ++i) {
            bsbchart_polygon_vertex v;
            if (bsbchart_get_polygon_vertex(chart.handle, i, &v, nullptr) != BSBCHART_OK) break;
            const double lat = v.latitude + georef.datum_shift_latitude / 3600.0;
            const double lon = v.longitude + georef.datum_shift_longitude / 3600.0;
            outline.push_back({outline.empty() ? Near(lon, 0.0) : Near(lon, outline[0][0]), lat});
        }
        if (outline.size() == georef.polygon_count) return true;
        outline.clear();
    }
    const double w = chart.summary.width, h = chart.summary.height;
    const double corners[5][2] = {{0, 0}, {w, 0}, {w, h}, {0, h}, {0, 0}};
    constexpr int kSteps = 16;
    for (int edge = 0; edge < 4; ++edge)
        for (int s = 0; s < kSteps; ++s) {
            const double t = static_cast<double>(s) / kSteps;
            const double column = corners[edge][0] + t * (corners[edge + 1][0] - corners[edge][0]);
            const double row = corners[edge][1] + t * (corners[edge + 1][1] - corners[edge][1]);
            double lon, lat;
            if (bsbchart_pixel_to_wgs84(chart.handle, column, row, &lon, &lat, nullptr) != BSBCHART_OK) return false;
            outline.push_back({outline.empty() ? lon : Near(lon, outline[0][0]), lat});
        }
    return true;
}

std::string Describe(OpenChart& chart) {
    bsbchart_info info;
    if (bsbchart_get_info(chart.handle, &info) != BSBCHART_OK) return "cannot read the chart's description";
    ChartSummary& s = chart.summary;
    s.width = static_cast<uint32_t>(info.width);
    s.height = static_cast<uint32_t>(info.height);
    s.palettes = info.palettes;
    std::string scale;
    s.scale = Field(chart.handle, BSBCHART_FIELD_SCALE, &scale);
    Field(chart.handle, BSBCHART_FIELD_NAME, &s.name);
    Field(chart.handle, BSBCHART_FIELD_NUMBER, &s.number);
    Field(chart.handle, BSBCHART_FIELD_EDITION, &s.edition);
    Field(chart.handle, BSBCHART_FIELD_EDITION_DATE, &s.editionDate);
    if (!std::isfinite(s.scale) || s.scale < 0.0) s.scale = 0.0;
    bsbchart_error error{};
    if (bsbchart_wgs84_extent(chart.handle, &s.west, &s.north, &s.east, &s.south, &error) != BSBCHART_OK)
        return "cannot place the chart on the map: " + ErrorText(error, nullptr);
    bsbchart_georef georef;
    if (bsbchart_get_georef(chart.handle, &georef) != BSBCHART_OK || !Outline(chart, georef))
        return "cannot place the chart's outline on the map";
    double lon0, lat0, lon1, lat1, lon2, lat2;
    const double cx = s.width / 2.0, cy = s.height / 2.0;
    if (bsbchart_pixel_to_wgs84(chart.handle, cx, cy, &lon0, &lat0, nullptr) == BSBCHART_OK &&
        bsbchart_pixel_to_wgs84(chart.handle, cx + 1, cy, &lon1, &lat1, nullptr) == BSBCHART_OK &&
        bsbchart_pixel_to_wgs84(chart.handle, cx, cy + 1, &lon2, &lat2, nullptr) == BSBCHART_OK) {
        const double metres = (GroundMetres(lon0, lat0, Near(lon1, lon0), lat1) +
                               GroundMetres(lon0, lat0, Near(lon2, lon0), lat2)) / 2.0;
        if (std::isfinite(metres) && metres > 0.0) s.metresPerPixel = metres;
    }
    const double middle = (s.north + s.south) / 2.0;
    s.maxZoom = 18;
    if (s.metresPerPixel > 0.0) {
        const double z = std::log2(TilePixelMetres(middle, 0) / (s.metresPerPixel / 4.0));
        s.maxZoom = static_cast<int>(std::clamp(std::ceil(z), 0.0, static_cast<double>(kMaxZoom)));
    }
    const double span = std::max(s.west > s.east ? s.east + 360.0 - s.west : s.east - s.west, 1e-9);
    s.minZoom = static_cast<int>(std::clamp(std::floor(std::log2(360.0 / span)), 0.0, static_cast<double>(s.maxZoom)));
    return "";
}

// WGS84 bounds of tile z/x/y.
void TileBounds(uint32_t z, uint32_t x, uint32_t y, double* west, double* south, double* east, double* north) {
    const double n = std::exp2(z);
    *west = x / n * 360.0 - 180.0;
    *east = (x + 1) / n * 360.0 - 180.0;
    *north = std::atan(std::sinh(kPi * (1.0 - 2.0 * y / n))) * 180.0 / kPi;
    *south = std::atan(std::sinh(kPi * (1.0 - 2.0 * (y + 1) / n))) * 180.0 / kPi;
}

bool Meets(const ChartSummary& s, double west, double south, double east, double north) {
    if (s.south > north || s.north < south) return false;
    if (s.west <= s.east) return s.west <= east && s.east >= west;
    return s.west <= east || s.east >= west;  // across 180
}

class ChartFiles : public TileSource {
public:
    ChartFiles(const std::vector<std::string>& paths, uint32_t colourFlags) : flags_(colourFlags) {
        std::set<std::string> taken;
        for (const std::string& path : ChartPaths(paths)) {
            OpenChart chart;
            bsbchart_error error{};
            if (bsbchart_open(path.c_str(), nullptr, &chart.handle, &error) != BSBCHART_OK) {
                failures_.emplace_back(path, ErrorText(error, path.c_str()));
                continue;
            }
            const std::string problem = Describe(chart);
            if (!problem.empty()) {
                bsbchart_close(chart.handle);
                failures_.emplace_back(path, path + ": " + problem);
                continue;
            }
            chart.summary.file = std::filesystem::path(path).filename().string();
            chart.summary.id = ChartId(chart.summary.file, taken);
            charts_.push_back(std::move(chart));
        }
        // Least detailed first: the larger scale number, then the coarser
        // pixels.
        for (size_t i = 0; i < charts_.size(); ++i) order_.push_back(i);
        std::stable_sort(order_.begin(), order_.end(), [this](size_t a, size_t b) {
            const ChartSummary &x = charts_[a].summary, &y = charts_[b].summary;
            if (x.scale != y.scale) return x.scale > y.scale;
            return x.metresPerPixel > y.metresPerPixel;
        });
    }
    ~ChartFiles() override {
        for (OpenChart& chart : charts_) bsbchart_close(chart.handle);
    }

    size_t Count() const override { return charts_.size(); }
    const ChartSummary& Chart(size_t index) const override { return charts_[index].summary; }
    std::vector<std::pair<std::string, std::string>> Failures() const override { return failures_; }

    std::vector<size_t> ChartsAt(double longitude, double latitude) const override {
        std::vector<size_t> found;
        for (auto it = order_.rbegin(); it != order_.rend(); ++it) {
            const std::vector<std::array<double, 2>>& outline = charts_[*it].summary.outline;
            if (!outline.empty() && InPolygon(outline, Near(longitude, outline[0][0]), latitude))
                found.push_back(*it);
        }
        return found;
    }

    Json Metadata(size_t index) const override {
        const OpenChart& chart = charts_[index];
        const ChartSummary& s = chart.summary;
        Json fields = Json::object();
        for (int field = 0; field < BSBCHART_FIELD_COUNT; ++field) {
            const char* text = bsbchart_get_field(chart.handle, field);
            fields[kFieldNames[field]] = text ? Json(command::TextFromHeader(text)) : Json(nullptr);
        }
        bsbchart_georef georef;
        Json geo = nullptr;
        if (bsbchart_get_georef(chart.handle, &georef) == BSBCHART_OK)
            geo = Json{{"referencePoints", georef.ref_count},
                       {"polygonVertices", georef.polygon_count},
                       {"datumShiftSeconds", {georef.datum_shift_latitude, georef.datum_shift_longitude}},
                       {"fittedPolynomials", georef.pixel_to_world_fit != 0 || georef.world_to_pixel_fit != 0}};
        Json palettes = Json::array();
        for (int p = 0; p < BSBCHART_PALETTE_COUNT; ++p)
            if (s.palettes & (1u << p)) palettes.push_back(PaletteName(p));
        return Json{{"id", s.id}, {"file", s.file}, {"width", s.width}, {"height", s.height},
                    {"bounds", {s.west, s.south, s.east, s.north}}, {"metresPerPixel", s.metresPerPixel},
                    {"palettes", palettes}, {"fields", fields}, {"georeference", geo}};
    }

    std::string Tile(int64_t chart, uint32_t z, uint32_t x, uint32_t y, int palette, TilePixels& pixels,
                     bool* clientFault) const override {
        *clientFault = true;
        if (z > kMaxZoom || x >= (1u << z) || y >= (1u << z)) return "no such tile";
        if (palette < 0 || palette >= BSBCHART_PALETTE_COUNT) return "no such palette";
        if (chart >= static_cast<int64_t>(charts_.size())) return "no such chart";
        *clientFault = false;
        pixels.assign(static_cast<size_t>(kTileSize) * kTileSize * 4, 0);
        if (chart >= 0) return Draw(charts_[static_cast<size_t>(chart)], z, x, y, palette, false, pixels);
        double west, south, east, north;
        TileBounds(z, x, y, &west, &south, &east, &north);
        const double tileMetres = TilePixelMetres((north + south) / 2.0, z);
        for (size_t index : order_) {
            const OpenChart& c = charts_[index];
            if (!Meets(c.summary, west, south, east, north)) continue;
            const bool tooDetailed = c.summary.metresPerPixel * kMostDetail < tileMetres;
            const std::string problem = Draw(c, z, x, y, palette, tooDetailed, pixels);
            if (!problem.empty()) return problem;
        }
        return "";
    }

private:
    // Lays the chart's own tile over `pixels`; `under`: only where nothing
    // is drawn yet.
    std::string Draw(const OpenChart& chart, uint32_t z, uint32_t x, uint32_t y, int palette, bool under,
                     TilePixels& pixels) const {
        if (!(chart.summary.palettes & (1u << palette))) palette = BSBCHART_PALETTE_RGB;
        void* block = nullptr;
        bsbchart_error error{};
        if (bsbchart_tile(chart.handle, z, x, y, kTileSize, palette, flags_, nullptr, &block, &error) != BSBCHART_OK)
            return chart.summary.file + ": " + ErrorText(error, nullptr);
        const uint8_t* bytes = static_cast<const uint8_t*>(block);
        int32_t width, height;
        uint32_t header;
        std::memcpy(&header, bytes, 4);
        std::memcpy(&width, bytes + 4, 4);
        std::memcpy(&height, bytes + 8, 4);
        if (header != 40 || width != static_cast<int32_t>(kTileSize) || height != -static_cast<int32_t>(kTileSize)) {
            bsbchart_free(block);
            return "the library returned a tile of an unexpected shape";
        }
        const uint8_t* in = bytes + header;
        uint8_t* out = pixels.data();
        for (size_t i = 0; i < static_cast<size_t>(kTileSize) * kTileSize; ++i, in += 4, out += 4)
            if (in[3] != 0 && !(under && out[3] != 0)) std::memcpy(out, in, 4);
        bsbchart_free(block);
        return "";
    }

    uint32_t flags_;
    std::vector<OpenChart> charts_;
    std::vector<size_t> order_;  // drawing order: least detailed first
    std::vector<std::pair<std::string, std::string>> failures_;
};

}  // namespace

std::unique_ptr<TileSource> OpenChartFiles(const std::vector<std::string>& paths, uint32_t colourFlags) {
    return std::make_unique<ChartFiles>(paths, colourFlags);
}

int PaletteFromName(const std::string& name) {
    for (int p = 0; p < BSBCHART_PALETTE_COUNT; ++p)
        if (PaletteName(p) == name) return p;
    return -1;
}

std::string PaletteName(int palette) {
    const char* key = bsbchart_palette_key(palette);
    if (!key) return "";
    std::string name;
    for (const char* c = key; *c && *c != '/'; ++c)
        name += static_cast<char>(*c >= 'A' && *c <= 'Z' ? *c - 'A' + 'a' : *c);
    return name;
}

}  // namespace serve
