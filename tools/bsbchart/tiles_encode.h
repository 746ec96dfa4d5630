// Map tiles as image files for packs: PNG, palette-indexed where the tile
// has at most 256 colours (transparency through tRNS), else RGBA; or
// lossless WebP on request.
#ifndef BSBCHART_COMMAND_TILES_ENCODE_H
#define BSBCHART_COMMAND_TILES_ENCODE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace command {

enum class TileFormat { Png, Webp };

// What a pack's "format" names: "png" or "webp".
const char* TileFormatName(TileFormat format);

// zlib settings of the PNG encoder: level 6 with the default strategy
// (bench/README.md: on chart tiles a fifth smaller than levels 1-3 for
// about a tenth more time; level 9 takes three times as long for 6 %).
struct PngSettings {
    int level = 6;
    int strategy = 0;  // Z_DEFAULT_STRATEGY; 3 is Z_RLE, 1 Z_FILTERED
};

// True when every pixel of the `width` x `height` rows of blue, green, red,
// alpha has alpha 0.
bool TileIsEmpty(const uint8_t* bgra, uint32_t width, uint32_t height);

// Encodes rows of blue, green, red, alpha (straight alpha, rows top first,
// `width` * 4 bytes each) into `out`. Empty on success, else the reason.
// Pixels of alpha 0 all become one transparent colour.
std::string EncodeTile(const uint8_t* bgra, uint32_t width, uint32_t height, TileFormat format,
                       std::vector<uint8_t>& out, const PngSettings& settings = PngSettings());

}  // namespace command

#endif
