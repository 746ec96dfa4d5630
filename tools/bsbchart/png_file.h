// PNG images written with libspng: map tiles (the viewer's and the packs'),
// and window bitmaps saved as .png files (the bytes go out through
// WriteOutput). Without libspng (cross builds) every call says so.
#ifndef BSBCHART_COMMAND_PNG_FILE_H
#define BSBCHART_COMMAND_PNG_FILE_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "packed_bitmap.h"

namespace command {

enum class PngKind { Indexed, Rgb, Rgba };

struct PngImage {
    uint32_t width = 0;
    uint32_t height = 0;
    PngKind kind = PngKind::Rgb;
    int bitDepth = 8;  // indexed: 1, 2, 4 or 8 bits per pixel; otherwise 8
    std::vector<std::array<uint8_t, 3>> palette;  // indexed: red, green, blue, at most 256
    std::vector<uint8_t> alpha;  // indexed: alpha of the first entries (tRNS); may be empty
    const uint8_t* rows = nullptr;  // row y starts at rows + y * stride, packed from the top bit
    size_t stride = 0;
};

// zlib's levels: 1 is fastest, 9 smallest.
constexpr int kDefaultPngCompression = 6;

// The row filter of a truecolour image: libspng's choice among the five
// for each row, or one for every row. Indexed rows go unfiltered.
enum class PngFilter { Chosen, None, Sub, Up, Average, Paeth };

// zlib settings of the PNG encoder: level 6 with the default strategy
// (bench/README.md: on chart tiles a fifth smaller than levels 1-3 for
// about a tenth more time; level 9 takes three times as long for 6 %).
struct PngSettings {
    int level = kDefaultPngCompression;
    int strategy = 0;  // Z_DEFAULT_STRATEGY; 3 is Z_RLE, 1 Z_FILTERED
    PngFilter filter = PngFilter::Chosen;
};

// Encodes `image` into `png`. Empty on success, else the reason.
std::string EncodePng(const PngImage& image, std::vector<uint8_t>& png, const PngSettings& settings = PngSettings());

// A bitmap the library returned: at 1, 4 or 8 bits per pixel an indexed PNG
// with the colour table as its palette, at 24 an RGB PNG.
std::string PngFromBitmap(const PackedBitmap& bitmap, std::vector<uint8_t>& png,
                          int compressionLevel = kDefaultPngCompression);

// A map tile of rows of blue, green, red, alpha (straight alpha, rows top
// first, `width` * 4 bytes each): palette-indexed at 1, 2, 4 or 8 bits where
// it has at most 256 colours (transparency through tRNS), else RGBA. Pixels
// of alpha 0 all become one transparent colour.
std::string PngFromTile(const uint8_t* bgra, uint32_t width, uint32_t height, std::vector<uint8_t>& png,
                        const PngSettings& settings = PngSettings());

}  // namespace command

#endif
