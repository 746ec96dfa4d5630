// The plotter's map from a tile pack (MBTiles or PMTiles), so that a pack
// can be checked before it goes onto a device: the pack stands as one chart
// whose tiles are the pack's, decoded from PNG or WebP. A pack from
// elsewhere is untrusted: SQLite opens it read-only in its defensive mode,
// the PMTiles reader bounds every offset, length and varint, and a tile
// that does not decode to 256 x 256 pixels is refused.
#include <spng.h>
#include <webp/decode.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "pack_sink.h"
#include "serve_source.h"

namespace serve {

namespace {

// Used with the bounds' middle latitude to work out the chart's metres per pixel at its deepest
// zoom.
constexpr double kPi = 3.14159265358979323846;
constexpr double kEarthRadius = 6378137.0;
// Bytes of one decoded tile at four bytes a pixel: the size both decoders must fill exactly.
constexpr size_t kTileBytes = size_t{kTileSize} * kTileSize * 4;

struct ContextFree {
    void operator()(spng_ctx* context) const { spng_ctx_free(context); }
};

// Returns an empty string on success, otherwise the reason. The image and chunk limits are set
// before the header is read, so an oversized PNG is refused before any decoding. The decoded RGBA8
// size must equal kTileBytes before pixels is filled.
std::string DecodePng(const std::vector<uint8_t>& data, TilePixels& pixels) {
    std::unique_ptr<spng_ctx, ContextFree> context(spng_ctx_new(0));
    if (!context) return "out of memory";
    spng_ctx* ctx = context.get();
    spng_set_image_limits(ctx, kTileSize, kTileSize);
    spng_set_chunk_limits(ctx, 1 << 20, 1 << 22);
    spng_ihdr ihdr{};
    size_t size = 0;
    if (spng_set_png_buffer(ctx, data.data(), data.size()) || spng_get_ihdr(ctx, &ihdr) ||
        ihdr.width != kTileSize || ihdr.height != kTileSize ||
        spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size) || size != kTileBytes)
        return "the pack's tile is not a 256 x 256 PNG image";
    pixels.resize(kTileBytes);
    if (spng_decode_image(ctx, pixels.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS))
        return "the pack's tile does not decode";
    // libspng gives red, green, blue, alpha; swapping bytes 0 and 2 of each pixel gives the same
    // blue-first order that DecodeWebp gets from WebPDecodeBGRAInto.
    for (size_t i = 0; i < kTileBytes; i += 4) std::swap(pixels[i], pixels[i + 2]);  // to blue, green, red
    return "";
}

// WebPGetInfo reads only the header, so a tile of the wrong size is refused before any decoding.
// It is then decoded straight into pixels as BGRA, with a row stride of kTileSize * 4.
std::string DecodeWebp(const std::vector<uint8_t>& data, TilePixels& pixels) {
    int width = 0, height = 0;
    if (!WebPGetInfo(data.data(), data.size(), &width, &height) || width != static_cast<int>(kTileSize) ||
        height != static_cast<int>(kTileSize))
        return "the pack's tile is not a 256 x 256 WebP image";
    pixels.resize(kTileBytes);
    if (!WebPDecodeBGRAInto(data.data(), data.size(), pixels.data(), pixels.size(), kTileSize * 4))
        return "the pack's tile does not decode";
    return "";
}

// The whole pack stands as a single chart at index 0, so Count is 1 and every per-chart call
// ignores its index.
class PackTileSource : public TileSource {
public:
    bool Open(const std::string& path, std::string& problem) {
        pack_ = command::PackSource::Open(path, problem);
        if (!pack_) {
            problem = "cannot read " + path + ": " + problem;
            return false;
        }
        const command::PackInfo& info = pack_->info();
        summary_.file = std::filesystem::path(path).filename().string();
        summary_.id = "pack";
        summary_.name = info.name;
        summary_.edition = info.attribution;
        summary_.west = info.west;
        summary_.south = info.south;
        summary_.east = info.east;
        summary_.north = info.north;
        // The outline corners run from south-west to east and then north; OutlinesGeoJson closes
        // this ring.
        summary_.outline = {{info.west, info.south}, {info.east, info.south}, {info.east, info.north},
                            {info.west, info.north}};
        summary_.palettes = 1u;  // the colours the pack was made in
        summary_.minZoom = static_cast<int>(std::min<uint32_t>(info.minZoom, kMaxZoom));
        // Both zooms are clamped to kMaxZoom, and maxZoom is never below minZoom. For example, a
        // pack with minZoom 3 and maxZoom 2 gets 3 and 3.
        summary_.maxZoom = static_cast<int>(std::min<uint32_t>(std::max(info.maxZoom, info.minZoom), kMaxZoom));
        const double latitude = (info.north + info.south) / 2 * kPi / 180;
        // The Earth's circumference, shrunk by the cosine of the middle latitude and spread over
        // the tile pixels across the world at maxZoom. At latitude 0 and zoom 0, with 256-pixel
        // tiles, this is about 40075017 / 256 ≈ 156543 metres.
        summary_.metresPerPixel =
            std::cos(latitude) * 2 * kPi * kEarthRadius / (kTileSize * std::exp2(summary_.maxZoom));
        return true;
    }

    size_t Count() const override { return 1; }
    const ChartSummary& Chart(size_t) const override { return summary_; }
    std::vector<std::pair<std::string, std::string>> Failures() const override { return {}; }
    std::vector<size_t> ChartsAt(double longitude, double latitude) const override {
        // When west > east the bounds cross the antimeridian, so a longitude is inside if it lies
        // on either side. With west 170 and east -170, longitude 175 is inside and 0 is not.
        const bool inside = latitude >= summary_.south && latitude <= summary_.north &&
                            (summary_.west <= summary_.east
                                 ? longitude >= summary_.west && longitude <= summary_.east
                                 : longitude >= summary_.west || longitude <= summary_.east);
        if (inside) return {0};
        return {};
    }
    // The pack's bounds as its one outline.
    std::string OutlinesGeoJson() const override {
        command::Json ring = command::Json::array();
        for (const auto& corner : summary_.outline) ring.push_back({corner[0], corner[1]});
        // Repeating the first corner closes the polygon's ring, as GeoJSON requires.
        ring.push_back({summary_.outline[0][0], summary_.outline[0][1]});
        const command::Json feature{{"type", "Feature"},
                                    {"properties", {{"index", 0}}},
                                    {"geometry", {{"type", "Polygon"}, {"coordinates", {ring}}}}};
        return command::JsonText({{"type", "FeatureCollection"}, {"features", {feature}}});
    }
    command::Json Metadata(size_t) const override {
        const command::PackInfo& info = pack_->info();
        return command::Json{{"id", summary_.id},
                             {"file", summary_.file},
                             {"pack", true},
                             {"name", info.name},
                             {"description", info.description},
                             {"attribution", info.attribution},
                             {"format", info.format},
                             {"minzoom", info.minZoom},
                             {"maxzoom", info.maxZoom},
                             {"bounds", {info.west, info.south, info.east, info.north}}};
    }
    std::string Tile(int64_t chart, uint32_t z, uint32_t x, uint32_t y, int, TilePixels& pixels,
                     bool* clientFault) const override {
        if (clientFault) *clientFault = false;
        // A shift by z is nonzero exactly when the number is 2^z or more. At z 2, x 4 gives 4 >> 2
        // = 1, which is refused. Widening to 64 bits keeps the shift defined for any z up to
        // kMaxZoom. The palette argument is not used.
        if (chart > 0 || z > kMaxZoom || (uint64_t{x} >> z) || (uint64_t{y} >> z)) {
            if (clientFault) *clientFault = true;
            return "no such tile";
        }
        std::vector<uint8_t> data;
        bool found = false;
        const std::string problem = pack_->Tile(z, x, y, data, found);
        if (!problem.empty()) return problem;
        if (!found) {
            // A tile the pack lacks is not an error: it comes back as all-zero pixels.
            pixels.assign(kTileBytes, 0);
            return "";
        }
        // Only a format of exactly "webp" picks the WebP decoder; anything else is decoded as PNG.
        return pack_->info().format == "webp" ? DecodeWebp(data, pixels) : DecodePng(data, pixels);
    }

private:
    std::unique_ptr<command::PackSource> pack_;
    ChartSummary summary_;
};

}  // namespace

bool IsPackName(const std::string& path) {
    command::PackKind kind;
    return command::PackKindOfName(path, kind);
}

std::unique_ptr<TileSource> OpenPack(const std::string& path, std::string& problem) {
    auto source = std::make_unique<PackTileSource>();
    // On failure, problem already names the path and the reason.
    if (!source->Open(path, problem)) return nullptr;
    return source;
}

}  // namespace serve
