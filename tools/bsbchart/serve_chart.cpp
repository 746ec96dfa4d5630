/*
 * Renders and describes single charts for the viewer. OpenChart opens a file, reads its
 * description and lays out a map frame: either the raster's own pixels, or, for a skewed
 * georeferenced chart, a world-aligned rectangle around the turned sheet. It also picks the lowest
 * zoom. RenderTile turns a zoom and tile position in that frame into one library window call;
 * ComposeTile then pads the bitmap to a full tile, clears pixels off the sheet and encodes a PNG.
 * PositionAt and Locate convert between map units, chart pixels and world coordinates through the
 * same frame. A Chart is filled by OpenChart before the others use it and is ended by CloseChart.
 */
#include "serve_chart.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "json_text.h"
#include "packed_bitmap.h"
#include "png_file.h"
#include "text.h"

namespace serve {

namespace {

// Metres of one degree along the equator (WGS 84) and, near enough for a
// scale bar, along a meridian.
constexpr double kMetresPerDegree = 111319.49079327357;
// Index of the tiles' transparent palette entry: colour indices of a chart
// are below 128.
constexpr uint8_t kClear = 255;

// Bitmap owns a block the library allocated and returns it through bsbchart_free.
struct BitmapFree {
    void operator()(void* block) const { bsbchart_free(block); }
};
using Bitmap = std::unique_ptr<void, BitmapFree>;

// The library's message without a path, cut to fit 256 bytes.
std::string ErrorText(const bsbchart_error& error) {
    char text[256];
    bsbchart_error_text(&error, nullptr, text, sizeof text);
    return text;
}

// A plain-text reply with the given status and a trailing newline; the content type is left at
// Reply's default.
Reply Problem(int status, const std::string& message) {
    Reply reply;
    reply.status = status;
    reply.body = message + "\n";
    return reply;
}

using command::Json;

Reply JsonReply(const Json& body) {
    Reply reply;
    reply.body = command::JsonText(body);
    reply.type = "application/json";
    return reply;
}

// The status a failed window call gets: the chart's own faults are the
// server's (5xx), a request for what the chart lacks is the client's.
Reply WindowProblem(int32_t status, const bsbchart_error& error) {
    // Out of memory maps to 503, as a condition that may pass; any other failure maps to 500.
    switch (status) {
        case BSBCHART_E_OUTSIDE:
            return Problem(404, "tile outside the chart");
        case BSBCHART_E_PALETTE:
            return Problem(404, "the chart has no such palette");
        case BSBCHART_E_NO_MEMORY:
            return Problem(503, ErrorText(error));
        default:
            return Problem(500, ErrorText(error));
    }
}

// Whether a map point lies on the sheet: the raster's corners, in order,
// bound a convex quadrilateral.
struct Sheet {
    // The four corners as x0, y0 … x3, y3 in map units; orientation is +1 or -1 depending on which
    // way they wind.
    std::array<double, 8> corners;
    double orientation;

    explicit Sheet(const std::array<double, 8>& c) : corners(c) {
        // Shoelace sum: twice the signed area. For the raster rectangle (0,0),(w,0),(w,h),(0,h) it
        // is 2wh, so orientation is +1.
        double area = 0.0;
        for (int k = 0; k < 4; ++k) {
            int n = (k + 1) % 4;
            area += c[2 * k] * c[2 * n + 1] - c[2 * n] * c[2 * k + 1];
        }
        orientation = area >= 0.0 ? 1.0 : -1.0;
    }
    // A point is inside when it lies on the inner side of every edge, or on the edge itself, since
    // a cross product of 0 passes. For the rectangle above, the centre gives w·h/2 ≥ 0 on the
    // first edge. The test holds only for a convex quadrilateral.
    bool Contains(double x, double y) const {
        for (int k = 0; k < 4; ++k) {
            int n = (k + 1) % 4;
            double ex = corners[2 * n] - corners[2 * k], ey = corners[2 * n + 1] - corners[2 * k + 1];
            double cross = ex * (y - corners[2 * k + 1]) - ey * (x - corners[2 * k]);
            if (cross * orientation < 0.0) return false;
        }
        return true;
    }
};

// Lays the window bitmap (width x height at the tile's top left) into a
// 256 x 256 tile; pixels beyond it, or off the sheet where `sheet` is given,
// stay clear.
std::string ComposeTile(const void* block, const Sheet* sheet, double left, double top, double span,
                        int compression, std::vector<uint8_t>& png) {
    // A bitmap that cannot be read, or that is larger than a tile, is refused.
    const std::optional<command::PackedBitmap> read = command::ReadPackedBitmap(block);
    if (!read || read->width > static_cast<uint32_t>(kTileSize) || read->height > static_cast<uint32_t>(kTileSize))
        return "the library returned a bitmap of an unexpected shape";
    const command::PackedBitmap& shape = *read;
    // A full-size bitmap with no sheet to clip goes straight to the PNG encoder with its own depth
    // and palette.
    if (!sheet && shape.width == static_cast<uint32_t>(kTileSize) &&
        shape.height == static_cast<uint32_t>(kTileSize))
        return command::PngFromBitmap(shape, png, compression);

    // step is the map units per tile pixel; each pixel is tested at its centre (i + 0.5, j + 0.5).
    const double step = span / kTileSize;
    auto onSheet = [&](uint32_t i, uint32_t j) {
        return !sheet || sheet->Contains(left + (i + 0.5) * step, top + (j + 0.5) * step);
    };
    command::PngImage image;
    image.width = image.height = kTileSize;
    std::vector<uint8_t> pixels;
    // The 24-bit buffer starts at all zeros, so any pixel not written (past the bitmap or off the
    // sheet) has alpha 0. The input bytes are swapped into red, green, blue order, and alpha is
    // set to opaque.
    if (shape.bitsPerPixel == 24) {
        pixels.assign(static_cast<size_t>(kTileSize) * kTileSize * 4, 0);
        for (uint32_t j = 0; j < shape.height; ++j) {
            const uint8_t* in = shape.rows + j * shape.stride;
            uint8_t* out = pixels.data() + static_cast<size_t>(j) * kTileSize * 4;
            for (uint32_t i = 0; i < shape.width; ++i, in += 3, out += 4) {
                if (!onSheet(i, j)) continue;
                out[0] = in[2];
                out[1] = in[1];
                out[2] = in[0];
                out[3] = 255;
            }
        }
        image.kind = command::PngKind::Rgba;
        image.stride = kTileSize * 4;
    } else {
        // The indexed buffer starts at kClear; IndexAt unpacks each pixel's colour index at the
        // bitmap's own depth.
        pixels.assign(static_cast<size_t>(kTileSize) * kTileSize, kClear);
        for (uint32_t j = 0; j < shape.height; ++j) {
            const uint8_t* in = shape.rows + j * shape.stride;
            uint8_t* out = pixels.data() + static_cast<size_t>(j) * kTileSize;
            for (uint32_t i = 0; i < shape.width; ++i)
                if (onSheet(i, j)) out[i] = command::IndexAt(in, shape.bitsPerPixel, i);
        }
        image.kind = command::PngKind::Indexed;
        // The output is always 8 bits per pixel, whatever the source depth, so kClear can be index
        // 255.
        image.bitDepth = 8;
        image.palette.assign(256, {0, 0, 0});
        // Table entries are 4 bytes, blue, green, red first, and are reordered to red, green,
        // blue. Entries from the table's end up to kClear stay black, and only kClear is made
        // transparent.
        for (uint32_t k = 0; k < shape.colours && k < kClear; ++k)
            image.palette[k] = {shape.table[4 * k + 2], shape.table[4 * k + 1], shape.table[4 * k]};
        image.alpha.assign(256, 255);
        image.alpha[kClear] = 0;
        image.stride = kTileSize;
    }
    image.rows = pixels.data();
    return command::EncodePng(image, png, compression);
}

// Fails when the library does, or when it returns a non-finite coordinate.
bool PixelToWorld(const Chart& chart, double column, double row, double* x, double* y) {
    return bsbchart_pixel_to_world(chart.handle, column, row, x, y, nullptr) == BSBCHART_OK &&
           std::isfinite(*x) && std::isfinite(*y);
}

// The map frame of a skewed chart: the world rectangle around its turned
// sheet, in units of the world size of one chart pixel along its rows and
// columns (measured at the centre).
bool LayOutWorldFrame(Chart& chart) {
    // The world positions of the four raster corners; any failure leaves the chart in the pixel
    // frame.
    const double w = chart.info.width, h = chart.info.height;
    const double corners[4][2] = {{0, 0}, {w, 0}, {w, h}, {0, h}};
    double world[4][2];
    for (int k = 0; k < 4; ++k)
        if (!PixelToWorld(chart, corners[k][0], corners[k][1], &world[k][0], &world[k][1])) return false;
    double cx, cy, ax, ay, bx, by;
    if (!PixelToWorld(chart, w / 2, h / 2, &cx, &cy) || !PixelToWorld(chart, w / 2 + 1, h / 2, &ax, &ay) ||
        !PixelToWorld(chart, w / 2, h / 2 + 1, &bx, &by))
        return false;
    Frame& f = chart.frame;
    f.kind = FrameKind::World;
    // The world x step of one pixel along the row and along the column, combined. For a 30° turn
    // with 0.001° pixels the steps are 0.000866 and 0.0005, and the hypot gives back 0.001.
    f.unitX = std::hypot(ax - cx, bx - cx);
    f.unitY = std::hypot(ay - cy, by - cy);
    // The frame is the bounding box of the four world corners.
    f.west = std::min({world[0][0], world[1][0], world[2][0], world[3][0]});
    const double east = std::max({world[0][0], world[1][0], world[2][0], world[3][0]});
    f.north = std::max({world[0][1], world[1][1], world[2][1], world[3][1]});
    const double south = std::min({world[0][1], world[1][1], world[2][1], world[3][1]});
    // The negated tests also reject NaN as well as zero.
    if (!(f.unitX > 0.0) || !(f.unitY > 0.0)) return false;
    f.width = (east - f.west) / f.unitX;
    f.height = (f.north - south) / f.unitY;
    // Larger than any chart's raster by far: the polynomials are not a
    // turned grid of square pixels.
    const double limit = 4.0 * (w + h);
    if (!std::isfinite(f.width) || !std::isfinite(f.height) || f.width > limit || f.height > limit) return false;
    // The sheet corners in map units, with y measured down from north.
    for (int k = 0; k < 4; ++k) {
        chart.sheet[2 * k] = (world[k][0] - f.west) / f.unitX;
        chart.sheet[2 * k + 1] = (f.north - world[k][1]) / f.unitY;
    }
    return true;
}

// Map x runs east from west and map y runs south from north, both in frame units.
void MapToWorld(const Frame& f, double mapX, double mapY, double* x, double* y) {
    *x = f.west + mapX * f.unitX;
    *y = f.north - mapY * f.unitY;
}

const char* const kFieldNames[BSBCHART_FIELD_COUNT] = {
    "name",  "number",        "scale",         "datum",   "projection",  "projectionParameter",
    "depthUnits", "soundingDatum", "drawingUnits", "edition", "editionDate", "rasterEdition"};

// Display labels indexed by palette number, paired with PaletteName keys in DescribeChart.
const char* const kPaletteLabels[BSBCHART_PALETTE_COUNT] = {"Standard", "Day",  "Dusk",  "Night",
                                                            "Night red", "Grey", "Print", "Print grey"};

}  // namespace

// Matches a name against PaletteName of each palette; -1 when none matches.
int PaletteFromName(const std::string& name) {
    for (int p = 0; p < BSBCHART_PALETTE_COUNT; ++p)
        if (PaletteName(p) == name) return p;
    return -1;
}

// The same key-to-name rule the catalogue uses: lower-cased, up to the first '/'.
std::string PaletteName(int palette) {
    const char* key = bsbchart_palette_key(palette);
    if (!key) return "";
    std::string name;
    for (const char* c = key; *c && *c != '/'; ++c)
        name += static_cast<char>(*c >= 'A' && *c <= 'Z' ? *c - 'A' + 'a' : *c);
    return name;
}

std::string OpenChart(const std::string& path, uint32_t colourFlags, Chart& chart) {
    chart.colourFlags = colourFlags;
    bsbchart_error error{};
    // On failure the handle is nulled and the message names the path.
    if (bsbchart_open(path.c_str(), nullptr, &chart.handle, &error) != BSBCHART_OK) {
        char text[1024];
        bsbchart_error_text(&error, path.c_str(), text, sizeof text);
        chart.handle = nullptr;
        return text;
    }
    // The handle is closed before returning, so a failed open leaves nothing held.
    if (bsbchart_get_info(chart.handle, &chart.info) != BSBCHART_OK) {
        CloseChart(chart);
        return "cannot read the chart's description: " + path;
    }
    const size_t slash = path.find_last_of('/');
    chart.file = slash == std::string::npos ? path : path.substr(slash + 1);
    // World features are enabled only when the chart says it is georeferenced and its world extent
    // can also be read.
    chart.hasWorld = chart.info.georeferenced &&
                     bsbchart_world_extent(chart.handle, &chart.west, &chart.north, &chart.east, &chart.south,
                                           nullptr) == BSBCHART_OK;
    const double w = chart.info.width, h = chart.info.height;
    // Every chart not laid out in a world frame, including a skewed one whose layout fails, uses
    // one map unit per raster pixel, and its sheet is the raster rectangle.
    if (!(chart.info.skewed && chart.hasWorld && LayOutWorldFrame(chart))) {
        chart.frame = Frame();
        chart.frame.width = w;
        chart.frame.height = h;
        chart.sheet = {0, 0, w, 0, w, h, 0, h};
    }
    double largest = std::max(chart.frame.width, chart.frame.height);
    chart.minZoom = 0;
    // Each zoom step down halves what a tile covers, stopping once the frame fits one tile or
    // kLowestZoom is reached. A frame 40 times kTileSize needs six halvings, giving -6.
    while (largest > kTileSize && chart.minZoom > kLowestZoom) {
        largest /= 2.0;
        --chart.minZoom;
    }
    chart.metresPerUnit = 0.0;
    if (chart.hasWorld) {
        // The world step of one map unit east at the chart's centre.
        double x0, y0, x1, y1;
        bool known;
        // In a world frame one map unit east is unitX of world x; otherwise it is one raster pixel
        // to the right.
        if (chart.frame.kind == FrameKind::World) {
            known = PixelToWorld(chart, w / 2, h / 2, &x0, &y0);
            x1 = x0 + chart.frame.unitX;
            y1 = y0;
        } else {
            known = PixelToWorld(chart, w / 2, h / 2, &x0, &y0) && PixelToWorld(chart, w / 2 + 1, h / 2, &x1, &y1);
        }
        // y is used as latitude only within ±90. For example, a 0.0001° step east at 60° is
        // 0.00005 · 111319 ≈ 5.6 m.
        if (known && std::fabs(y0) <= 90.0) {
            double metres = std::hypot((x1 - x0) * std::cos(y0 * M_PI / 180.0), y1 - y0) * kMetresPerDegree;
            if (std::isfinite(metres) && metres > 0.0) chart.metresPerUnit = metres;
        }
    }
    return "";
}

// Clears the handle after closing, so a stale one is never used again.
void CloseChart(Chart& chart) {
    bsbchart_close(chart.handle);
    chart.handle = nullptr;
}

Reply RenderTile(const Chart& chart, int palette, int zoom, int64_t x, int64_t y, int compression) {
    if (zoom < chart.minZoom || zoom > kMaxZoom) return Problem(404, "no such zoom level");
    // Unlike the catalogue's tiles, a palette the chart lacks is refused here rather than swapped
    // for another.
    if (palette < 0 || palette >= BSBCHART_PALETTE_COUNT || !(chart.info.palettes & (1u << palette)))
        return Problem(404, "the chart has no such palette");
    // Zoom -2 gives 4·kTileSize map units per tile and zoom 1 gives half of kTileSize; ceil counts
    // the partial tiles at the right and bottom edges.
    const double span = std::ldexp(static_cast<double>(kTileSize), -zoom);  // map units across a tile
    const int64_t across = static_cast<int64_t>(std::ceil(chart.frame.width / span));
    const int64_t down = static_cast<int64_t>(std::ceil(chart.frame.height / span));
    if (x < 0 || y < 0 || x >= across || y >= down) return Problem(404, "tile outside the chart");

    // Zoomed out: each screen pixel the average colour of the chart pixels
    // under it; at 1:1 and closer the chart's own pixels, enlarged.
    const uint32_t flags = chart.colourFlags | (zoom < 0 ? BSBCHART_AREA_AVERAGE : 0u);
    const double left = static_cast<double>(x) * span, top = static_cast<double>(y) * span;
    bsbchart_error error{};
    void* block = nullptr;
    int32_t status;
    const Sheet* sheet = nullptr;
    std::unique_ptr<Sheet> turned;
    if (chart.frame.kind == FrameKind::Pixels) {
        const int64_t step = static_cast<int64_t>(span);
        bsbchart_rect source;
        // The source rectangle has inclusive right and bottom edges, clamped to the raster.
        source.left = static_cast<int32_t>(x * step);
        source.top = static_cast<int32_t>(y * step);
        source.right = static_cast<int32_t>(std::min<int64_t>(x * step + step, chart.info.width) - 1);
        source.bottom = static_cast<int32_t>(std::min<int64_t>(y * step + step, chart.info.height) - 1);
        const int64_t columns = source.right - source.left + 1, rows = source.bottom - source.top + 1;
        // A tile at the sheet's edge holds only the chart's part of it.
        const int64_t reduction = zoom < 0 ? int64_t{1} << -zoom : 1;
        const int64_t enlargement = zoom > 0 ? int64_t{1} << zoom : 1;
        const uint32_t width = static_cast<uint32_t>((columns * enlargement + reduction - 1) / reduction);
        const uint32_t height = static_cast<uint32_t>((rows * enlargement + reduction - 1) / reduction);
        status = bsbchart_reduced_window(chart.handle, source, width, height, palette, flags, nullptr, &block,
                                         &error);
    } else {
        const Frame& f = chart.frame;
        double west, north, east, south;
        MapToWorld(f, left, top, &west, &north);
        MapToWorld(f, left + span, top + span, &east, &south);
        status = bsbchart_reduced_world_window(chart.handle, west, north, east, south, kTileSize, kTileSize,
                                               palette, flags, nullptr, &block, &error);
        // A world-frame tile always asks for a full window and clips it to the turned sheet
        // afterwards.
        turned = std::make_unique<Sheet>(chart.sheet);
        sheet = turned.get();
    }
    // The block is owned before the status check, so it is freed on both the error and the success
    // path.
    Bitmap bitmap(block);
    if (status != BSBCHART_OK) return WindowProblem(status, error);
    std::vector<uint8_t> png;
    const std::string problem = ComposeTile(bitmap.get(), sheet, left, top, span, compression, png);
    if (!problem.empty()) return Problem(500, problem);
    Reply reply;
    reply.body.assign(png.begin(), png.end());
    reply.type = "image/png";
    return reply;
}

// A map point is taken to its pixel (through world coordinates in a world frame) and then to its
// world position. "inside" means the pixel falls within the raster.
Reply PositionAt(const Chart& chart, double mapX, double mapY) {
    if (!chart.hasWorld) return Problem(404, "the chart has no position polynomials");
    double column = mapX, row = mapY;
    bsbchart_error error{};
    if (chart.frame.kind == FrameKind::World) {
        double x, y;
        MapToWorld(chart.frame, mapX, mapY, &x, &y);
        if (bsbchart_world_to_pixel(chart.handle, x, y, &column, &row, &error) != BSBCHART_OK)
            return Problem(500, ErrorText(error));
    }
    double x, y;
    if (bsbchart_pixel_to_world(chart.handle, column, row, &x, &y, &error) != BSBCHART_OK)
        return Problem(500, ErrorText(error));
    const bool inside = column >= 0 && row >= 0 && column < chart.info.width && row < chart.info.height;
    return JsonReply({{"column", column}, {"row", row}, {"x", x}, {"y", y}, {"inside", inside}});
}

// The reverse of PositionAt: a world point goes to its pixel, then to map units.
Reply Locate(const Chart& chart, double x, double y) {
    if (!chart.hasWorld) return Problem(404, "the chart has no position polynomials");
    double column, row;
    bsbchart_error error{};
    if (bsbchart_world_to_pixel(chart.handle, x, y, &column, &row, &error) != BSBCHART_OK)
        return Problem(500, ErrorText(error));
    double mapX = column, mapY = row;
    if (chart.frame.kind == FrameKind::World) {
        mapX = (x - chart.frame.west) / chart.frame.unitX;
        mapY = (chart.frame.north - y) / chart.frame.unitY;
    }
    const bool inside = column >= 0 && row >= 0 && column < chart.info.width && row < chart.info.height;
    return JsonReply({{"column", column}, {"row", row}, {"mapX", mapX}, {"mapY", mapY}, {"inside", inside}});
}

namespace {

// Optional items (skewAngle, world, metresPerUnit) are JSON null when unknown; the frame's origin
// and units are reported only for a world frame.
Json DescribeChart(const Chart& chart, size_t index) {
    const bsbchart_info& i = chart.info;
    Json out;
    out["index"] = index;
    out["id"] = chart.id;
    out["file"] = chart.file;
    out["width"] = i.width;
    out["height"] = i.height;
    out["bitsPerPixel"] = i.bits_per_pixel;
    out["skewed"] = i.skewed != 0;
    out["skewAngle"] = i.has_skew ? Json(i.skew_angle) : Json(nullptr);
    out["georeferenced"] = chart.hasWorld;
    out["world"] = chart.hasWorld ? Json{{"west", chart.west}, {"north", chart.north}, {"east", chart.east},
                                         {"south", chart.south}}
                                  : Json(nullptr);
    const Frame& f = chart.frame;
    Json frame{{"kind", f.kind == FrameKind::World ? "world" : "pixels"}, {"width", f.width}, {"height", f.height}};
    if (f.kind == FrameKind::World) {
        frame["west"] = f.west;
        frame["north"] = f.north;
        frame["unitX"] = f.unitX;
        frame["unitY"] = f.unitY;
    }
    out["frame"] = frame;
    out["sheet"] = chart.sheet;
    out["zoom"] = {{"min", chart.minZoom}, {"max", kMaxZoom}};
    out["tileSize"] = kTileSize;
    out["metresPerUnit"] = chart.metresPerUnit > 0.0 ? Json(chart.metresPerUnit) : Json(nullptr);
    Json palettes = Json::array();
    for (int p = 0; p < BSBCHART_PALETTE_COUNT; ++p)
        if (i.palettes & (1u << p)) palettes.push_back({{"key", PaletteName(p)}, {"label", kPaletteLabels[p]}});
    out["palettes"] = palettes;
    Json fields = Json::object();
    for (int field = 0; field < BSBCHART_FIELD_COUNT; ++field) {
        const char* text = bsbchart_get_field(chart.handle, field);
        fields[kFieldNames[field]] = text ? Json(command::TextFromHeader(text)) : Json(nullptr);
    }
    out["fields"] = fields;
    return out;
}

}  // namespace

// Each chart's "index" is its position in `charts`; `revision` is passed through unchanged.
std::string DescribeCharts(const std::vector<Chart>& charts, const std::string& revision) {
    Json list = Json::array();
    for (size_t i = 0; i < charts.size(); ++i) list.push_back(DescribeChart(charts[i], i));
    return command::JsonText({{"revision", revision}, {"charts", list}});
}

}  // namespace serve
