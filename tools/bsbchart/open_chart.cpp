/*
 * Wraps the library's C handle interface for the command. OpenChart opens one chart, keeps the
 * error and closes the handle when it goes. ErrorText renders library errors by asking for the
 * length first and then filling a string of that size. MetadataOf reads the header, and
 * OpenCatalog builds a catalogue either from one folder through the library or from a path list it
 * gathers itself. WorldWindowMeetsRaster tests a world window against the raster with a
 * separating-axis test in pixel space.
 */
#include "open_chart.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "text.h"

namespace command {

OpenChart::OpenChart(const std::string& path) {
    // On failure the handle is forced to null, whatever the open left in it, before the destructor
    // passes it to bsbchart_close.
    if (bsbchart_open(path.c_str(), nullptr, &handle_, &error_) != BSBCHART_OK) {
        handle_ = nullptr;
        reason_ = ErrorText(error_);
    }
}

OpenChart::~OpenChart() { bsbchart_close(handle_); }

// error_ is kept from the constructor so the text can be built again, this time with a path.
std::string OpenChart::FailureText(const std::string& path) const { return ErrorText(error_, path.c_str()); }

std::string ErrorText(const bsbchart_error& error, const char* path) {
    // The first call, with no buffer, gives the length needed; one more byte holds the terminator,
    // and the second call's result trims the string to the written text.
    std::string text(bsbchart_error_text(&error, path, nullptr, 0) + 1, '\0');
    text.resize(bsbchart_error_text(&error, path, &text[0], text.size()));
    return text;
}

ChartMetadata MetadataOf(const bsbchart* chart) {
    ChartMetadata metadata;
    bsbchart_info info{};
    // On failure the defaults are returned: zero bits per pixel, no palettes and every field
    // nullopt.
    if (bsbchart_get_info(chart, &info) != BSBCHART_OK) return metadata;
    metadata.bitsPerPixel = info.bits_per_pixel;
    for (int32_t palette = 0; palette < BSBCHART_PALETTE_COUNT; ++palette) {
        // Bit n of the mask marks palette n as present.
        if (!(info.palettes & (1u << palette))) continue;
        std::string key = bsbchart_palette_key(palette);
        // A key such as "RGB/" becomes "RGB".
        if (!key.empty() && key.back() == '/') key.pop_back();
        metadata.palettes.push_back(key);
    }
    auto field = [&](int32_t which) -> std::optional<std::string> {
        const char* text = bsbchart_get_field(chart, which);
        // An absent field stays nullopt, distinct from a field with empty text.
        if (!text) return std::nullopt;
        return TextFromHeader(text);
    };
    metadata.name = field(BSBCHART_FIELD_NAME);
    metadata.scale = field(BSBCHART_FIELD_SCALE);
    metadata.datum = field(BSBCHART_FIELD_DATUM);
    metadata.projection = field(BSBCHART_FIELD_PROJECTION);
    metadata.units = field(BSBCHART_FIELD_DEPTH_UNITS);
    return metadata;
}

namespace {

// Only the last extension counts, in any case: "A.KAP" matches and "a.kap.bak" does not.
bool IsChartName(const std::filesystem::path& path) {
    std::string extension = path.extension().string();
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension == ".kap";
}

// The chart files the inputs name, each folder among them walked.
std::vector<std::string> ChartPaths(const std::vector<std::string>& inputs,
                                    std::vector<std::pair<std::string, std::string>>& unread) {
    std::vector<std::string> paths;
    for (const std::string& input : inputs) {
        std::error_code error;
        // Anything that is not a folder, including a missing path, is kept as a chart path so the
        // open reports it.
        if (!std::filesystem::is_directory(input, error)) {
            paths.push_back(input);
            continue;
        }
        std::filesystem::recursive_directory_iterator it(input, error), end;
        // increment(error) stops the walk at the first error; the paths found before it are kept.
        for (; !error && it != end; it.increment(error)) {
            std::error_code ignored;
            if (it->is_regular_file(ignored) && IsChartName(it->path())) paths.push_back(it->path().string());
        }
        if (error) unread.emplace_back(input, "cannot read the folder: " + error.message());
    }
    // Sorting and unique drop a path named twice or reached through overlapping folders, though
    // only identical spellings merge.
    std::sort(paths.begin(), paths.end());
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    return paths;
}

}  // namespace

std::string OpenCatalog(const std::vector<std::string>& inputs, bsbchart_catalog** catalog,
                        std::vector<std::pair<std::string, std::string>>& unread) {
    bsbchart_error error{};
    bsbchart_status status;
    std::error_code ignored;
    *catalog = nullptr;
    // A single folder goes to the library's own walk, and `unread` is left untouched.
    if (inputs.size() == 1 && std::filesystem::is_directory(inputs[0], ignored)) {
        status = bsbchart_catalog_open(inputs[0].c_str(), nullptr, catalog, &error);
    } else {
        const std::vector<std::string> paths = ChartPaths(inputs, unread);
        std::vector<const char*> names;
        for (const std::string& path : paths) names.push_back(path.c_str());
        status = bsbchart_catalog_open_paths(names.data(), static_cast<uint32_t>(names.size()), nullptr, catalog,
                                             &error);
    }
    if (status == BSBCHART_OK) return "";
    *catalog = nullptr;
    // The path appears in the message only when there is exactly one input.
    return ErrorText(error, inputs.size() == 1 ? inputs[0].c_str() : nullptr);
}

namespace {

struct Point {
    double x, y;
};

// The extent of the points along `axis`.
std::pair<double, double> Project(const std::array<Point, 4>& points, Point axis) {
    // Starting from the infinities lets the first point set both ends.
    double low = INFINITY, high = -INFINITY;
    for (const Point& p : points) {
        const double d = p.x * axis.x + p.y * axis.y;
        low = std::min(low, d);
        high = std::max(high, d);
    }
    return {low, high};
}

}  // namespace

std::optional<bool> WorldWindowMeetsRaster(const bsbchart* chart, const std::array<double, 4>& window) {
    bsbchart_info info{};
    if (bsbchart_get_info(chart, &info) != BSBCHART_OK) return std::nullopt;
    // The window's corners in chart pixels: a parallelogram, as the
    // resampling walks it (north-west, north-east, south-east, south-west).
    const double west = window[0], north = window[1], east = window[2], south = window[3];
    const double corners[4][2] = {{west, north}, {east, north}, {east, south}, {west, south}};
    std::array<Point, 4> window_pixels{};
    for (int k = 0; k < 4; ++k) {
        // A corner that fails to convert or lands on a non-finite pixel gives nullopt.
        if (bsbchart_world_to_pixel(chart, corners[k][0], corners[k][1], &window_pixels[k].x, &window_pixels[k].y,
                                    nullptr) != BSBCHART_OK ||
            !std::isfinite(window_pixels[k].x) || !std::isfinite(window_pixels[k].y))
            return std::nullopt;
    }
    const std::array<Point, 4> raster = {Point{0, 0}, Point{static_cast<double>(info.width), 0},
                                         Point{static_cast<double>(info.width), static_cast<double>(info.height)},
                                         Point{0, static_cast<double>(info.height)}};
    // Two convex shapes are apart when their extents along one of their
    // edges' normals are.
    std::vector<Point> axes = {{1, 0}, {0, 1}};
    // The raster's edge normals are the x and y axes. The window is taken as a parallelogram, so
    // its first two edges, NW to NE and NE to SE, give every edge direction. (a.y - b.y, b.x -
    // a.x) is perpendicular to a to b, and a zero-length edge is skipped.
    for (int k = 0; k < 2; ++k) {
        const Point& a = window_pixels[k];
        const Point& b = window_pixels[k + 1];
        if (a.x != b.x || a.y != b.y) axes.push_back({a.y - b.y, b.x - a.x});
    }
    for (const Point& axis : axes) {
        const auto w = Project(window_pixels, axis);
        const auto r = Project(raster, axis);
        // Any separating axis means no overlap; extents that only touch count as meeting. For
        // example, a window spanning x from -50 to -1 against a raster from 0 gives false.
        if (w.second < r.first || r.second < w.first) return false;
    }
    // No axis separates the two shapes, so they overlap.
    return true;
}

}  // namespace command
