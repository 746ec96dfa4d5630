// The plotter's map from the library's chart catalogue: quilted tiles, the
// charts at a point and each chart's handle on demand all come from it;
// this keeps only what the server's answers need (names, zoom levels).
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>

#include "bsbchart_c.h"
#include "catalog_outlines.h"
#include "open_chart.h"
#include "serve_source.h"
#include "text.h"

namespace serve {

namespace {

using command::ErrorText;
using command::Json;

// The radius of the sphere Web Mercator projects onto; TilePixelMetres turns its circumference,
// 2πR, into the ground length of one tile pixel.
constexpr double kEarthRadius = 6378137.0;  // the Mercator sphere
constexpr double kPi = 3.14159265358979323846;

// Indexed by the library's field number, so the order must follow the numbers bsbchart_get_field
// takes; these become the keys of the "fields" object in Metadata.
const char* const kFieldNames[BSBCHART_FIELD_COUNT] = {
    "name",  "number",        "scale",         "datum",   "projection",  "projectionParameter",
    "depthUnits", "soundingDatum", "drawingUnits", "edition", "editionDate", "rasterEdition"};

// The name a chart goes by in requests: its file name without the
// extension, in letters, digits, '.', '_' and '-'; never a number and never
// twice.
std::string ChartId(const std::string& file, std::set<std::string>& taken) {
    // Worked through: "Harbour Approach.kap" gives "Harbour-Approach"; "12345.kap" gives
    // "chart-12345"; a second "a.kap" gives "a-2", a third "a-3". A dot at position 0 is not taken
    // as an extension, so ".kap" keeps its whole name.
    std::string stem = file;
    const size_t dot = stem.find_last_of('.');
    if (dot != std::string::npos && dot > 0) stem.resize(dot);
    std::string id;
    for (unsigned char c : stem)
        id += std::isalnum(c) || c == '.' || c == '_' || c == '-' ? static_cast<char>(c) : '-';
    // An all-digit or empty stem gets a "chart-" prefix, so an empty stem becomes "chart-".
    if (id.empty() || id.find_first_not_of("0123456789") == std::string::npos) id = "chart-" + id;
    // A stem that cleans to "." or ".." (for example "..kap", whose stem is ".") is renamed, so no
    // id is a relative path segment.
    if (id == "." || id == "..") id = "chart";
    std::string unique = id;
    // Suffixes count up from 2 until the id is not in `taken`; the caller shares one `taken` set
    // across a whole catalogue.
    for (int n = 2; taken.count(unique); ++n) unique = id + "-" + std::to_string(n);
    taken.insert(unique);
    return unique;
}

// Web Mercator metres of a tile pixel on the ground at `latitude`, zoom z.
double TilePixelMetres(double latitude, double z) {
    // The circumference scaled by cos(latitude), divided by the pixels across the world at zoom z
    // (kTileSize·2^z). Each zoom step halves the result.
    return std::cos(latitude * kPi / 180.0) * 2.0 * kPi * kEarthRadius / (kTileSize * std::exp2(z));
}

// The zooms a chart is shown at: from the one where it fits a tile to 4 x
// past its own pixels.
void ZoomLevels(ChartSummary& s) {
    // A chart with no known metres per pixel keeps 18 as its deepest zoom.
    s.maxZoom = 18;
    if (s.metresPerPixel > 0.0) {
        // The ratio of a zoom-0 tile pixel at the chart's middle latitude to a quarter of a chart
        // pixel; ceil(log2) gives the first zoom whose tile pixel is at most that quarter. For
        // example, with 10 m chart pixels the target is 2.5 m.
        const double z = std::log2(TilePixelMetres((s.north + s.south) / 2.0, 0) / (s.metresPerPixel / 4.0));
        s.maxZoom = static_cast<int>(std::clamp(std::ceil(z), 0.0, static_cast<double>(kMaxZoom)));
    }
    // The longitude span wraps across the antimeridian: west 170, east -170 gives 20 degrees. The
    // 1e-9 floor keeps the log2 finite for a zero-width chart.
    const double span = std::max(s.west > s.east ? s.east + 360.0 - s.west : s.east - s.west, 1e-9);
    // floor(log2(360/span)): a 20-degree chart gives log2(18) ≈ 4.17, so zoom 4. The clamp keeps
    // minZoom between 0 and maxZoom.
    s.minZoom =
        static_cast<int>(std::clamp(std::floor(std::log2(360.0 / span)), 0.0, static_cast<double>(s.maxZoom)));
}

// A chart's handle, held from the catalogue while in scope.
class Held {
public:
    // On a failed acquire, chart_ stays null and error_ holds the reason, which callers read
    // through error(). The destructor releases only a chart that was acquired, and copying is
    // deleted, so each acquire is released exactly once.
    Held(const bsbchart_catalog* catalog, uint32_t index) : catalog_(catalog) {
        if (bsbchart_catalog_acquire_chart(catalog, index, &chart_, &error_) != BSBCHART_OK) chart_ = nullptr;
    }
    ~Held() {
        if (chart_) bsbchart_catalog_release_chart(catalog_, chart_);
    }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    const bsbchart* get() const { return chart_; }
    const bsbchart_error& error() const { return error_; }

private:
    const bsbchart_catalog* catalog_;
    const bsbchart* chart_ = nullptr;
    bsbchart_error error_{};
};

// Lets unique_ptr hand library-allocated bitmaps back to bsbchart_free.
struct BitmapFree {
    void operator()(void* block) const { bsbchart_free(block); }
};

// The library's 32-bit tile bitmap (a 40-byte header, then blue, green,
// red, alpha rows) into `pixels`.
std::string TakeTile(void* block, TilePixels& pixels) {
    // The block is owned from the first line, so every return frees it, including the shape error.
    std::unique_ptr<void, BitmapFree> owned(block);
    const uint8_t* bytes = static_cast<const uint8_t*>(block);
    uint32_t header;
    int32_t width, height;
    // memcpy reads the header fields without assuming the block is aligned; they are read in the
    // machine's byte order.
    std::memcpy(&header, bytes, 4);
    std::memcpy(&width, bytes + 4, 4);
    std::memcpy(&height, bytes + 8, 4);
    // Only a 40-byte header with width kTileSize and height -kTileSize is accepted; in this header
    // layout the negative height marks rows stored top first.
    if (header != 40 || width != static_cast<int32_t>(kTileSize) || height != -static_cast<int32_t>(kTileSize))
        return "the library returned a tile of an unexpected shape";
    // The pixels follow the header directly: kTileSize² pixels of 4 bytes each, with no colour
    // table in between.
    pixels.assign(bytes + header, bytes + header + static_cast<size_t>(kTileSize) * kTileSize * 4);
    return "";
}

// Serves the catalogue's charts. charts_ is a dense list of those whose info could be read;
// byIndex_ maps the catalogue's chart numbers into it. Tile and Metadata acquire a chart handle
// only for the length of one call.
class CatalogSource : public TileSource {
public:
    explicit CatalogSource(uint32_t colourFlags) : flags_(colourFlags) {}
    ~CatalogSource() override { bsbchart_catalog_close(catalog_); }

    // One folder, or chart files; false, with the reason, when the
    // catalogue cannot be made (an unreadable folder).
    bool Open(const std::vector<std::string>& paths, std::string& problem) {
        std::vector<std::pair<std::string, std::string>> unread;
        // Fills catalog_ and lists the files it could not read; a non-empty result means no
        // catalogue was made.
        problem = command::OpenCatalog(paths, &catalog_, unread);
        if (!problem.empty()) return false;
        for (auto& entry : unread) failures_.push_back(std::move(entry));
        std::set<std::string> taken;
        const uint32_t count = bsbchart_catalog_count(catalog_);
        for (uint32_t i = 0; i < count; ++i) {
            bsbchart_catalog_chart c;
            // A chart whose info cannot be read is skipped. It gets no ChartSummary, and its slot
            // in byIndex_ is kNone (or missing, if it is among the last).
            if (bsbchart_catalog_chart_info(catalog_, i, &c) != BSBCHART_OK) continue;
            ChartSummary s;
            s.index = i;
            s.file = std::filesystem::path(c.path).filename().string();
            s.id = ChartId(s.file, taken);
            s.name = command::TextFromHeader(c.name);
            s.number = command::TextFromHeader(c.number);
            s.edition = command::TextFromHeader(c.edition);
            s.editionDate = command::TextFromHeader(c.edition_date);
            s.scale = c.scale;
            s.width = c.width;
            s.height = c.height;
            s.west = c.west;
            s.south = c.south;
            s.east = c.east;
            s.north = c.north;
            s.metresPerPixel = c.metres_per_pixel;
            // Outline vertices the library fails to return are dropped, so an outline may have
            // fewer than vertex_count points.
            for (uint32_t v = 0; v < c.vertex_count; ++v) {
                double lon, lat;
                if (bsbchart_catalog_vertex(catalog_, i, v, &lon, &lat) == BSBCHART_OK) s.outline.push_back({lon, lat});
            }
            ZoomLevels(s);
            // The resize fills any slots of skipped charts before i with kNone.
            byIndex_.resize(i + 1, kNone);
            byIndex_[i] = charts_.size();
            charts_.push_back(std::move(s));
        }
        // The catalogue's own failures follow the unread files, each with its path and message.
        for (uint32_t i = 0; i < bsbchart_catalog_failure_count(catalog_); ++i) {
            const char* path = nullptr;
            bsbchart_error why{};
            if (bsbchart_catalog_failure(catalog_, i, &path, &why) == BSBCHART_OK && path)
                failures_.emplace_back(path, ErrorText(why, path));
        }
        return true;
    }

    size_t Count() const override { return charts_.size(); }
    const ChartSummary& Chart(size_t index) const override { return charts_[index]; }
    std::vector<std::pair<std::string, std::string>> Failures() const override { return failures_; }

    std::vector<size_t> ChartsAt(double longitude, double latitude) const override {
        // The buffer holds one more than the known chart count. Results outside byIndex_, or for
        // skipped charts, are dropped, and the library's order is kept. Any library failure gives
        // an empty list.
        std::vector<uint32_t> found(byIndex_.size() + 1);
        uint32_t count = 0;
        if (bsbchart_catalog_charts_at(catalog_, longitude, latitude, found.data(),
                                       static_cast<uint32_t>(found.size()), &count) != BSBCHART_OK)
            return {};
        std::vector<size_t> charts;
        for (uint32_t k = 0; k < count && k < found.size(); ++k)
            if (found[k] < byIndex_.size() && byIndex_[found[k]] != kNone) charts.push_back(byIndex_[found[k]]);
        return charts;
    }

    std::string OutlinesGeoJson() const override { return command::CatalogOutlinesGeoJson(catalog_); }

    // The summary fields are always present. When the chart cannot be acquired, "problem" replaces
    // palettes, fields and georeference.
    Json Metadata(size_t index) const override {
        const ChartSummary& s = charts_[index];
        Json out{{"id", s.id},         {"file", s.file},
                 {"width", s.width},   {"height", s.height},
                 {"bounds", {s.west, s.south, s.east, s.north}},
                 {"metresPerPixel", s.metresPerPixel}};
        Held held(catalog_, s.index);
        if (!held.get()) {
            out["problem"] = ErrorText(held.error(), nullptr);
            return out;
        }
        Json fields = Json::object();
        for (int field = 0; field < BSBCHART_FIELD_COUNT; ++field) {
            const char* text = bsbchart_get_field(held.get(), field);
            // A field the chart lacks becomes JSON null rather than an empty string.
            fields[kFieldNames[field]] = text ? Json(command::TextFromHeader(text)) : Json(nullptr);
        }
        bsbchart_info info{};
        bsbchart_get_info(held.get(), &info);
        Json palettes = Json::array();
        for (int p = 0; p < BSBCHART_PALETTE_COUNT; ++p)
            if (info.palettes & (1u << p)) palettes.push_back(PaletteName(p));
        bsbchart_georef georef;
        Json geo = nullptr;
        // "georeference" stays null when the chart has none to report.
        if (bsbchart_get_georef(held.get(), &georef) == BSBCHART_OK)
            geo = Json{{"referencePoints", georef.ref_count},
                       {"polygonVertices", georef.polygon_count},
                       {"datumShiftSeconds", {georef.datum_shift_latitude, georef.datum_shift_longitude}},
                       {"fittedPolynomials", georef.pixel_to_world_fit != 0 || georef.world_to_pixel_fit != 0}};
        out["palettes"] = palettes;
        out["fields"] = fields;
        out["georeference"] = geo;
        return out;
    }

    // clientFault stays true through the request checks: z above kMaxZoom, x or y outside the 2^z
    // grid (z=2 allows 0..3), an unknown palette, or a chart number past the end. A negative chart
    // asks for the quilt of the whole catalogue; anything that fails after the checks counts as
    // the server's fault.
    std::string Tile(int64_t chart, uint32_t z, uint32_t x, uint32_t y, int palette, TilePixels& pixels,
                     bool* clientFault) const override {
        *clientFault = true;
        if (z > kMaxZoom || x >= (1u << z) || y >= (1u << z)) return "no such tile";
        if (palette < 0 || palette >= BSBCHART_PALETTE_COUNT) return "no such palette";
        if (chart >= static_cast<int64_t>(charts_.size())) return "no such chart";
        *clientFault = false;
        void* block = nullptr;
        bsbchart_error error{};
        if (chart < 0) {
            if (bsbchart_catalog_tile(catalog_, z, x, y, kTileSize, palette, flags_, nullptr, &block, &error) !=
                BSBCHART_OK)
                return ErrorText(error, nullptr);
            return TakeTile(block, pixels);
        }
        const ChartSummary& s = charts_[static_cast<size_t>(chart)];
        Held held(catalog_, s.index);
        if (!held.get()) return s.file + ": " + ErrorText(held.error(), nullptr);
        // A chart without the palette gives its RGB/ colours, as in the quilt.
        bsbchart_info info{};
        // Unlike the viewer of one chart, a missing palette here falls back to RGB instead of
        // failing.
        if (bsbchart_get_info(held.get(), &info) != BSBCHART_OK || !(info.palettes & (1u << palette)))
            palette = BSBCHART_PALETTE_RGB;
        if (bsbchart_tile(held.get(), z, x, y, kTileSize, palette, flags_, nullptr, &block, &error) != BSBCHART_OK)
            return s.file + ": " + ErrorText(error, nullptr);
        return TakeTile(block, pixels);
    }

private:
    static constexpr size_t kNone = static_cast<size_t>(-1);

    uint32_t flags_;
    bsbchart_catalog* catalog_ = nullptr;
    std::vector<ChartSummary> charts_;
    // kNone marks catalogue numbers with no ChartSummary.
    std::vector<size_t> byIndex_;  // the catalogue's chart number to ours
    std::vector<std::pair<std::string, std::string>> failures_;
};

}  // namespace

// Null, with `problem` set, when the catalogue cannot be opened.
std::unique_ptr<TileSource> OpenChartCatalog(const std::vector<std::string>& paths, uint32_t colourFlags,
                                             std::string& problem) {
    auto source = std::make_unique<CatalogSource>(colourFlags);
    if (!source->Open(paths, problem)) return nullptr;
    return source;
}

// A linear search over palette numbers by their PaletteName; -1 when no name matches.
int PaletteFromName(const std::string& name) {
    for (int p = 0; p < BSBCHART_PALETTE_COUNT; ++p)
        if (PaletteName(p) == name) return p;
    return -1;
}

// The library's key up to its first '/', with ASCII capitals lowered: a key of the form "ABC/DEF"
// gives "abc". A palette with no key gives "".
std::string PaletteName(int palette) {
    const char* key = bsbchart_palette_key(palette);
    if (!key) return "";
    std::string name;
    for (const char* c = key; *c && *c != '/'; ++c)
        name += static_cast<char>(*c >= 'A' && *c <= 'Z' ? *c - 'A' + 'a' : *c);
    return name;
}

}  // namespace serve
