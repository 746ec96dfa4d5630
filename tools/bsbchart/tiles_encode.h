// Map tiles as image files for packs: PNG, palette-indexed where the tile
// has at most 256 colours (transparency through tRNS), else RGBA; or
// lossless WebP on request.
#ifndef BSBCHART_COMMAND_TILES_ENCODE_H
#define BSBCHART_COMMAND_TILES_ENCODE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "png_file.h"

namespace command {

enum class TileFormat { Png, Webp };

// What a pack's "format" names: "png" or "webp".
const char* TileFormatName(TileFormat format);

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
