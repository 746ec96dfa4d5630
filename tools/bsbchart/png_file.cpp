/*
 * Encodes PNG images with libspng. Without that library, each entry point clears its output and
 * returns the same message. EncodePng is the single encoder: it checks the image, sets options,
 * header, palette and tRNS, feeds the rows one by one and copies out the finished buffer.
 * PngFromBitmap maps a PackedBitmap's blue-green-red or indexed rows onto a PngImage. PngFromTile
 * turns a BGRA tile into at most 256 palette entries, translucent ones first and packed at the
 * smallest bit depth. Failing that, it falls back to RGBA.
 */
#include "png_file.h"

#if !defined(BSBCHART_HAVE_SPNG)

namespace command {

static const char kNoPng[] = "this bsbchart was built without PNG output (it needs the Debian package libspng-dev)";

// Clearing the output leaves no stale bytes for a caller that ignores the message.
std::string EncodePng(const PngImage&, std::vector<uint8_t>& png, const PngSettings&) {
    png.clear();
    return kNoPng;
}

std::string PngFromBitmap(const PackedBitmap&, std::vector<uint8_t>& png, int) {
    png.clear();
    return kNoPng;
}

std::string PngFromTile(const uint8_t*, uint32_t, uint32_t, std::vector<uint8_t>& png, const PngSettings&) {
    png.clear();
    return kNoPng;
}

}  // namespace command

#else

#include <spng.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace command {

namespace {

// This deleter lets unique_ptr free the context on every early return in EncodePng.
struct ContextFree {
    void operator()(spng_ctx* context) const { spng_ctx_free(context); }
};

std::string SpngProblem(const char* step, int error) {
    return std::string("cannot encode the PNG image (") + step + ": " + spng_strerror(error) + ")";
}

size_t PngRowBytes(const PngImage& image) {
    const size_t channels = image.kind == PngKind::Rgba ? 4 : image.kind == PngKind::Rgb ? 3 : 1;
    // Bytes per row before any padding. RGB at width 10 gives 30 bytes, and indexed 1-bit at width
    // 10 gives (10+7)/8 = 2.
    return (static_cast<size_t>(image.width) * channels * image.bitDepth + 7) / 8;
}

// Never a key: every transparent pixel is keyed 0, so no key has alpha 0
// and other bits set.
constexpr uint32_t kNoColour = 0x100u;

// Colour key of a pixel: red, green, blue, alpha packed, 0 for every
// transparent one.
inline uint32_t ColourKey(const uint8_t* pixel) {
    // Every fully transparent pixel gets key 0 whatever its colour, so they all share one palette
    // entry.
    if (pixel[3] == 0) return 0;
    return (uint32_t{pixel[2]} << 24) | (uint32_t{pixel[1]} << 16) | (uint32_t{pixel[0]} << 8) | pixel[3];
}

// Up to 256 colours in an open-addressed table of 1024 slots.
struct ColourTable {
    uint32_t keys[1024];
    uint8_t index[1024];
    uint32_t colours[256];
    uint32_t count = 0;

    // Empty slots are marked with kNoColour and not 0, because 0 is the key of transparent pixels.
    ColourTable() {
        for (uint32_t& key : keys) key = kNoColour;
    }

    // The colour's index, or -1 once there are more than 256.
    int Find(uint32_t key) {
        // Multiplicative hashing: the top 10 bits of the 32-bit product give a slot in 0..1023.
        // With at most 256 keys in 1024 slots, probing always reaches an empty slot.
        uint32_t slot = (key * 2654435761u) >> 22;
        for (;;) {
            if (keys[slot] == key) return index[slot];
            if (keys[slot] == kNoColour) break;
            slot = (slot + 1) & 1023;
        }
        // Colours already stored are still found once the table is full. Only a 257th distinct
        // colour fails.
        if (count == 256) return -1;
        keys[slot] = key;
        // Indices follow first-seen order. OrderPalette later remaps them.
        index[slot] = static_cast<uint8_t>(count);
        colours[count] = key;
        return static_cast<int>(count++);
    }
};

// The tile's pixels as palette indices, in first-seen order; false when it
// has more than 256 colours.
bool IndexTile(const uint8_t* bgra, size_t pixels, ColourTable& table, std::vector<uint8_t>& indices) {
    indices.resize(pixels);
    // Consecutive pixels with the same key skip the hash lookup. Starting at kNoColour forces a
    // lookup for the first pixel.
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
    // Pass 0 places colours with alpha below 255, and pass 1 places the opaque ones, keeping
    // first-seen order within each group. Take first-seen A opaque, B alpha 0, C alpha 128: the
    // order is B, C, A, remap is A→2, B→0, C→1, and the count is 2.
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
    // The depth is the smallest that holds the colour count. 3 colours take 2 bits, and 17 take 8.
    const int depth = colours <= 2 ? 1 : colours <= 4 ? 2 : colours <= 16 ? 4 : 8;
    stride = (static_cast<size_t>(width) * depth + 7) / 8;
    // Rows start zeroed because pixels are ORed into their bytes.
    rows.assign(stride * height, 0);
    const int perByte = 8 / depth;
    for (uint32_t y = 0; y < height; ++y) {
        uint8_t* row = rows.data() + y * stride;
        const uint8_t* in = indices.data() + static_cast<size_t>(y) * width;
        for (uint32_t x = 0; x < width; ++x) {
            // The leftmost pixel takes the high bits. At depth 2, x%4 of 0 shifts by 6 and x%4 of
            // 3 shifts by 0.
            const int shift = 8 - depth * (static_cast<int>(x % perByte) + 1);
            row[x / perByte] |= static_cast<uint8_t>(remap[in[x]] << shift);
        }
    }
    return depth;
}

int FilterChoice(PngFilter filter) {
    switch (filter) {
        case PngFilter::None: return SPNG_FILTER_CHOICE_NONE;
        case PngFilter::Sub: return SPNG_FILTER_CHOICE_SUB;
        case PngFilter::Up: return SPNG_FILTER_CHOICE_UP;
        case PngFilter::Average: return SPNG_FILTER_CHOICE_AVG;
        case PngFilter::Paeth: return SPNG_FILTER_CHOICE_PAETH;
        // Chosen falls through to letting libspng try every filter.
        case PngFilter::Chosen: break;
    }
    return SPNG_FILTER_CHOICE_ALL;
}

}  // namespace

std::string EncodePng(const PngImage& image, std::vector<uint8_t>& png, const PngSettings& settings) {
    png.clear();
    if (image.width == 0 || image.height == 0 || !image.rows) return "the image is empty";
    const bool indexed = image.kind == PngKind::Indexed;
    if (indexed ? (image.bitDepth != 1 && image.bitDepth != 2 && image.bitDepth != 4 && image.bitDepth != 8)
                : image.bitDepth != 8)
        return "unsupported PNG bit depth";
    // tRNS may not be longer than the palette. Entries past its end count as opaque.
    if (indexed && (image.palette.empty() || image.palette.size() > 256 ||
                    image.alpha.size() > image.palette.size()))
        return "the PNG palette has the wrong size";
    const size_t rowBytes = PngRowBytes(image);
    // The stride may exceed rowBytes, as with padded bitmap rows. Only rowBytes of each row are
    // encoded.
    if (image.stride < rowBytes) return "the image rows are too short";

    std::unique_ptr<spng_ctx, ContextFree> context(spng_ctx_new(SPNG_CTX_ENCODER));
    if (!context) return "cannot encode the PNG image (out of memory)";
    spng_ctx* ctx = context.get();
    // The encoder writes into its own memory buffer and not to a stream.
    int error = spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
    if (!error) error = spng_set_option(ctx, SPNG_IMG_COMPRESSION_LEVEL, settings.level);
    if (!error) error = spng_set_option(ctx, SPNG_IMG_COMPRESSION_STRATEGY, settings.strategy);
    // Filters only pay on continuous-tone colour; indexed rows compress best
    // as they are.
    if (!error && (indexed || settings.filter != PngFilter::Chosen))
        error = spng_set_option(ctx, SPNG_FILTER_CHOICE, indexed ? SPNG_DISABLE_FILTERING : FilterChoice(settings.filter));
    if (error) return SpngProblem("options", error);

    spng_ihdr ihdr{};
    ihdr.width = image.width;
    ihdr.height = image.height;
    ihdr.bit_depth = static_cast<uint8_t>(image.bitDepth);
    ihdr.color_type = indexed ? SPNG_COLOR_TYPE_INDEXED
                              : image.kind == PngKind::Rgba ? SPNG_COLOR_TYPE_TRUECOLOR_ALPHA
                                                            : SPNG_COLOR_TYPE_TRUECOLOR;
    if ((error = spng_set_ihdr(ctx, &ihdr))) return SpngProblem("header", error);
    if (indexed) {
        spng_plte plte{};
        plte.n_entries = static_cast<uint32_t>(image.palette.size());
        for (size_t i = 0; i < image.palette.size(); ++i) {
            plte.entries[i].red = image.palette[i][0];
            plte.entries[i].green = image.palette[i][1];
            plte.entries[i].blue = image.palette[i][2];
        }
        if ((error = spng_set_plte(ctx, &plte))) return SpngProblem("palette", error);
        if (!image.alpha.empty()) {
            spng_trns trns{};
            trns.n_type3_entries = static_cast<uint32_t>(image.alpha.size());
            std::memcpy(trns.type3_alpha, image.alpha.data(), image.alpha.size());
            if ((error = spng_set_trns(ctx, &trns))) return SpngProblem("transparency", error);
        }
    }

    // Progressive mode takes the rows one call at a time. Finalize completes the stream after the
    // last row.
    error = spng_encode_image(ctx, nullptr, 0, SPNG_FMT_PNG, SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE);
    if (error) return SpngProblem("start", error);
    for (uint32_t y = 0; y < image.height; ++y) {
        error = spng_encode_row(ctx, image.rows + static_cast<size_t>(y) * image.stride, rowBytes);
        // The last row reports SPNG_EOI, which counts as success. EOI on any earlier row is an
        // error.
        if (error && !(error == SPNG_EOI && y + 1 == image.height)) return SpngProblem("rows", error);
    }
    size_t length = 0;
    // The buffer is allocated by libspng and freed with std::free once copied.
    void* buffer = spng_get_png_buffer(ctx, &length, &error);
    if (!buffer) return SpngProblem("finish", error);
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    png.assign(bytes, bytes + length);
    std::free(buffer);
    return "";
}

std::string PngFromBitmap(const PackedBitmap& bitmap, std::vector<uint8_t>& png, int compressionLevel) {
    png.clear();
    PngImage image;
    image.width = bitmap.width;
    image.height = bitmap.height;
    std::vector<uint8_t> rgb;
    if (bitmap.bitsPerPixel == 24) {
        // Rows of blue, green, red: turned into red, green, blue.
        rgb.resize(static_cast<size_t>(bitmap.width) * 3 * bitmap.height);
        for (uint32_t y = 0; y < bitmap.height; ++y) {
            const uint8_t* in = bitmap.rows + y * bitmap.stride;
            // The output rows are packed at width*3 with no padding, matching the stride set
            // below.
            uint8_t* out = rgb.data() + static_cast<size_t>(y) * bitmap.width * 3;
            for (uint32_t x = 0; x < bitmap.width; ++x, in += 3, out += 3) {
                out[0] = in[2];
                out[1] = in[1];
                out[2] = in[0];
            }
        }
        image.kind = PngKind::Rgb;
        image.rows = rgb.data();
        image.stride = static_cast<size_t>(bitmap.width) * 3;
        // Only the compression level is given. The other settings keep their defaults.
        return EncodePng(image, png, PngSettings{compressionLevel});
    }
    image.kind = PngKind::Indexed;
    image.bitDepth = bitmap.bitsPerPixel;
    // Bitmap table entries are blue, green, red and reserved. The reserved byte is dropped.
    image.palette.resize(bitmap.colours);
    for (uint32_t i = 0; i < bitmap.colours; ++i)
        image.palette[i] = {bitmap.table[4 * i + 2], bitmap.table[4 * i + 1], bitmap.table[4 * i]};
    // Indexed bitmap rows are used in place. They pack pixels high bit first like PNG, and the
    // stride skips their padding.
    image.rows = bitmap.rows;
    image.stride = bitmap.stride;
    return EncodePng(image, png, PngSettings{compressionLevel});
}

std::string PngFromTile(const uint8_t* bgra, uint32_t width, uint32_t height, std::vector<uint8_t>& out,
                        const PngSettings& settings) {
    const size_t pixels = static_cast<size_t>(width) * height;
    PngImage image;
    image.width = width;
    image.height = height;
    std::vector<uint8_t> rows;
    ColourTable table;
    std::vector<uint8_t> indices;
    // The palette path is tried first. It fails only when the tile has more than 256 distinct
    // keys.
    if (IndexTile(bgra, pixels, table, indices)) {
        uint8_t remap[256];
        uint32_t order[256];
        const uint32_t translucent = OrderPalette(table, remap, order);
        image.kind = PngKind::Indexed;
        image.bitDepth = PackIndices(indices, remap, table.count, width, height, rows, image.stride);
        for (uint32_t i = 0; i < table.count; ++i) {
            image.palette.push_back({static_cast<uint8_t>(order[i] >> 24), static_cast<uint8_t>(order[i] >> 16),
                                     static_cast<uint8_t>(order[i] >> 8)});
            // Only the leading translucent entries get a tRNS value, so the opaque entries after
            // them need none.
            if (i < translucent) image.alpha.push_back(static_cast<uint8_t>(order[i]));
        }
    } else {
        image.kind = PngKind::Rgba;
        image.stride = static_cast<size_t>(width) * 4;
        rows.resize(pixels * 4);
        for (size_t i = 0; i < pixels; ++i) {
            const uint8_t* in = bgra + 4 * i;
            uint8_t* to = rows.data() + 4 * i;
            // Fully transparent pixels are written as zero in every channel, as in the key-0 rule
            // of the palette path.
            const bool clear = in[3] == 0;
            to[0] = clear ? 0 : in[2];
            to[1] = clear ? 0 : in[1];
            to[2] = clear ? 0 : in[0];
            to[3] = in[3];
        }
    }
    // `rows` lives until EncodePng returns, so the pointer stays valid during encoding.
    image.rows = rows.data();
    return EncodePng(image, out, settings);
}

}  // namespace command

#endif
