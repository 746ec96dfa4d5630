/*
 * Turns a tile's BGRA rows into PNG through PngFromTile or into lossless WebP through libwebp,
 * refusing sizes outside 1 to 4096, and tells fully transparent tiles apart so that they need not
 * be encoded.
 */
#include "tiles_encode.h"

#include <webp/encode.h>

#include <cstring>

#include "png_file.h"

namespace command {

namespace {

std::string EncodeWebpTile(const uint8_t* bgra, uint32_t width, uint32_t height, std::vector<uint8_t>& out) {
    uint8_t* encoded = nullptr;
    // The row stride is width * 4; libwebp allocates the output, which WebPFree releases on both
    // paths.
    const size_t size = WebPEncodeLosslessBGRA(bgra, static_cast<int>(width), static_cast<int>(height),
                                               static_cast<int>(width * 4), &encoded);
    if (size == 0 || !encoded) {
        WebPFree(encoded);
        return "cannot encode the tile as WebP";
    }
    out.assign(encoded, encoded + size);
    WebPFree(encoded);
    return "";
}

}  // namespace

const char* TileFormatName(TileFormat format) { return format == TileFormat::Webp ? "webp" : "png"; }

bool TileIsEmpty(const uint8_t* bgra, uint32_t width, uint32_t height) {
    const size_t pixels = static_cast<size_t>(width) * height;
    for (size_t i = 0; i < pixels; ++i)
        if (bgra[4 * i + 3]) return false;
    return true;
}

std::string EncodeTile(const uint8_t* bgra, uint32_t width, uint32_t height, TileFormat format,
                       std::vector<uint8_t>& out, const PngSettings& settings) {
    out.clear();
    // The bounds also keep width * 4 within the int casts of the WebP call.
    if (width == 0 || height == 0 || width > 4096 || height > 4096) return "the tile's size is out of range";
    if (format == TileFormat::Webp) return EncodeWebpTile(bgra, width, height, out);
    return PngFromTile(bgra, width, height, out, settings);
}

}  // namespace command
