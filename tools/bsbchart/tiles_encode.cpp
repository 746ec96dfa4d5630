#include "tiles_encode.h"

#include <webp/encode.h>

#include <cstring>

#include "png_file.h"

namespace command {

namespace {

// Never a key: every transparent pixel is keyed 0, so no key has alpha 0
// and other bits set.
constexpr uint32_t kNoColour = 0x100u;

// Colour key of a pixel: red, green, blue, alpha packed, 0 for every
// transparent one.
inline uint32_t ColourKey(const uint8_t* pixel) {
    if (pixel[3] == 0) return 0;
    return (uint32_t{pixel[2]} << 24) | (uint32_t{pixel[1]} << 16) | (uint32_t{pixel[0]} << 8) | pixel[3];
}

// Up to 256 colours in an open-addressed table of 1024 slots.
struct ColourTable {
    uint32_t keys[1024];
    uint8_t index[1024];
    uint32_t colours[256];
    uint32_t count = 0;

    ColourTable() {
        for (uint32_t& key : keys) key = kNoColour;
    }

    // The colour's index, or -1 once there are more than 256.
    int Find(uint32_t key) {
        uint32_t slot = (key * 2654435761u) >> 22;
        for (;;) {
            if (keys[slot] == key) return index[slot];
            if (keys[slot] == kNoColour) break;
            slot = (slot + 1) & 1023;
        }
        if (count == 256) return -1;
        keys[slot] = key;
        index[slot] = static_cast<uint8_t>(count);
        colours[count] = key;
        return static_cast<int>(count++);
    }
};

// The tile's pixels as palette indices, in first-seen order; false when it
// has more than 256 colours.
bool IndexTile(const uint8_t* bgra, size_t pixels, ColourTable& table, std::vector<uint8_t>& indices) {
    indices.resize(pixels);
    uint32_t lastKey = kNoColour;
    uint8_t lastIndex = 0;
    for (size_t i = 0; i < pixels; ++i) {
        const uint32_t key = ColourKey(bgra + 4 * i);
        if (key != lastKey) {
            const int found = table.Find(key);
            if (found < 0) return false;
            lastKey = key;
            lastIndex = static_cast<uint8_t>(found);
        }
        indices[i] = lastIndex;
    }
    return true;
}

// Palette entries with alpha below 255 first, so that tRNS holds only them;
// `remap` takes first-seen indices to palette order.
uint32_t OrderPalette(const ColourTable& table, uint8_t remap[256], uint32_t order[256]) {
    uint32_t placed = 0;
    for (int pass = 0; pass < 2; ++pass)
        for (uint32_t i = 0; i < table.count; ++i) {
            const bool opaque = (table.colours[i] & 0xFF) == 0xFF;
            if (opaque != (pass == 1)) continue;
            remap[i] = static_cast<uint8_t>(placed);
            order[placed++] = table.colours[i];
        }
    uint32_t translucent = 0;
    while (translucent < table.count && (order[translucent] & 0xFF) != 0xFF) ++translucent;
    return translucent;
}

// Indices packed at 1, 2, 4 or 8 bits, rows from the top bit.
int PackIndices(const std::vector<uint8_t>& indices, const uint8_t remap[256], uint32_t colours, uint32_t width,
                uint32_t height, std::vector<uint8_t>& rows, size_t& stride) {
    const int depth = colours <= 2 ? 1 : colours <= 4 ? 2 : colours <= 16 ? 4 : 8;
    stride = (static_cast<size_t>(width) * depth + 7) / 8;
    rows.assign(stride * height, 0);
    const int perByte = 8 / depth;
    for (uint32_t y = 0; y < height; ++y) {
        uint8_t* row = rows.data() + y * stride;
        const uint8_t* in = indices.data() + static_cast<size_t>(y) * width;
        for (uint32_t x = 0; x < width; ++x) {
            const int shift = 8 - depth * (static_cast<int>(x % perByte) + 1);
            row[x / perByte] |= static_cast<uint8_t>(remap[in[x]] << shift);
        }
    }
    return depth;
}

std::string EncodePngTile(const uint8_t* bgra, uint32_t width, uint32_t height, const PngSettings& settings,
                          std::vector<uint8_t>& out) {
    const size_t pixels = static_cast<size_t>(width) * height;
    PngImage image;
    image.width = width;
    image.height = height;
    std::vector<uint8_t> rows;
    ColourTable table;
    std::vector<uint8_t> indices;
    if (IndexTile(bgra, pixels, table, indices)) {
        uint8_t remap[256];
        uint32_t order[256];
        const uint32_t translucent = OrderPalette(table, remap, order);
        image.kind = PngKind::Indexed;
        image.bitDepth = PackIndices(indices, remap, table.count, width, height, rows, image.stride);
        for (uint32_t i = 0; i < table.count; ++i) {
            image.palette.push_back({static_cast<uint8_t>(order[i] >> 24), static_cast<uint8_t>(order[i] >> 16),
                                     static_cast<uint8_t>(order[i] >> 8)});
            if (i < translucent) image.alpha.push_back(static_cast<uint8_t>(order[i]));
        }
    } else {
        image.kind = PngKind::Rgba;
        image.stride = static_cast<size_t>(width) * 4;
        rows.resize(pixels * 4);
        for (size_t i = 0; i < pixels; ++i) {
            const uint8_t* in = bgra + 4 * i;
            uint8_t* to = rows.data() + 4 * i;
            const bool clear = in[3] == 0;
            to[0] = clear ? 0 : in[2];
            to[1] = clear ? 0 : in[1];
            to[2] = clear ? 0 : in[0];
            to[3] = in[3];
        }
    }
    image.rows = rows.data();
    return EncodePng(image, out, settings.level, settings.strategy);
}

std::string EncodeWebpTile(const uint8_t* bgra, uint32_t width, uint32_t height, std::vector<uint8_t>& out) {
    uint8_t* encoded = nullptr;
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
    if (width == 0 || height == 0 || width > 4096 || height > 4096) return "the tile's size is out of range";
    if (format == TileFormat::Webp) return EncodeWebpTile(bgra, width, height, out);
    return EncodePngTile(bgra, width, height, settings, out);
}

}  // namespace command
