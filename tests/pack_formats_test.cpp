// The tile packs' own pieces: tiles encoded as PNG and decoded back by
// libspng's decoder, and PMTiles directories and archives the reader must
// refuse without reading out of bounds.
#include <gtest/gtest.h>
#include <spng.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "pack_pmtiles.h"
#include "tiles_encode.h"

namespace {

using command::PmtilesEntry;

// Tiles are 256 by 256 pixels, four bytes per pixel.
constexpr uint32_t kSize = 256;

struct Decoded {
    // colourType stays -1 when the header cannot be read, so a type check fails instead of
    // matching a real PNG colour type.
    int colourType = -1, bitDepth = 0;
    std::vector<uint8_t> rgba;
};

Decoded DecodePng(const std::vector<uint8_t>& png) {
    Decoded out;
    spng_ctx* ctx = spng_ctx_new(0);
    spng_set_png_buffer(ctx, png.data(), png.size());
    spng_ihdr ihdr{};
    size_t size = 0;
    // The RGBA8 output size is four bytes per pixel whatever the PNG's own colour type and bit
    // depth, so indexed and truecolour tiles compare alike.
    if (spng_get_ihdr(ctx, &ihdr) == 0 && spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size) == 0) {
        out.colourType = ihdr.color_type;
        out.bitDepth = ihdr.bit_depth;
        out.rgba.resize(size);
        // SPNG_DECODE_TRNS turns the tRNS chunk into alpha, which indexed tiles need to carry
        // transparency. A failed decode empties rgba, so the size assertion in ExpectPixels fails.
        if (spng_decode_image(ctx, out.rgba.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS)) out.rgba.clear();
    }
    // The context is freed on every path, including when the header cannot be read.
    spng_ctx_free(ctx);
    return out;
}

// A tile of `colours` colours (blue, green, red, alpha), pixel i taking
// colour i % colours.
std::vector<uint8_t> Tile(const std::vector<uint32_t>& colours) {
    std::vector<uint8_t> bgra(kSize * kSize * 4);
    for (size_t i = 0; i < kSize * kSize; ++i) {
        // Each colour is held for seven consecutive pixels before the next one. The uint32 packs
        // blue in the top byte and alpha in the lowest: 0x010305FF gives blue 0x01, green 0x03,
        // red 0x05 and alpha 0xFF.
        const uint32_t c = colours[(i / 7) % colours.size()];
        bgra[4 * i] = static_cast<uint8_t>(c >> 24);
        bgra[4 * i + 1] = static_cast<uint8_t>(c >> 16);
        bgra[4 * i + 2] = static_cast<uint8_t>(c >> 8);
        bgra[4 * i + 3] = static_cast<uint8_t>(c);
    }
    return bgra;
}

std::vector<uint32_t> Opaque(uint32_t count, uint32_t start = 0) {
    std::vector<uint32_t> colours;
    // Colours are distinct for any count below 2^24, because 0x010305 is odd and so multiplying by
    // it is one-to-one modulo 2^24 before the shift. All are opaque; with start 1, the first
    // colour is 0x010305FF.
    for (uint32_t i = 0; i < count; ++i) colours.push_back(((start + i) * 0x010305u) << 8 | 0xFF);
    return colours;
}

// The decoded tile has the tile's pixels, every transparent one as
// transparent black.
void ExpectPixels(const Decoded& decoded, const std::vector<uint8_t>& bgra) {
    ASSERT_EQ(decoded.rgba.size(), bgra.size());
    for (size_t i = 0; i < kSize * kSize; ++i) {
        const uint8_t* in = &bgra[4 * i];
        // Reorders blue, green, red, alpha into the decoder's red, green, blue, alpha. Colour
        // bytes are zeroed only where alpha is 0, so a translucent pixel must come back with its
        // colour unchanged.
        const uint8_t expected[4] = {in[3] ? in[2] : uint8_t{0}, in[3] ? in[1] : uint8_t{0},
                                     in[3] ? in[0] : uint8_t{0}, in[3]};
        // ASSERT stops at the first wrong pixel instead of reporting up to 65536 failures.
        ASSERT_EQ(std::memcmp(&decoded.rgba[4 * i], expected, 4), 0) << "pixel " << i;
    }
}

TEST(TileEncoding, DecodesToTheSamePixelsIndexedWherePossible) {
    // clear keeps non-zero colour bytes under alpha 0, to show they are dropped on decoding; black
    // is opaque with zero colour.
    const uint32_t white = 0xFFFFFFFF, clear = 0x12345600, black = 0x000000FF;
    std::vector<uint32_t> many = Opaque(256);
    // 256 opaque colours plus clear make 257, one more than a palette can hold.
    many.push_back(clear);
    std::vector<uint32_t> translucent = Opaque(3);
    // Alpha 0x80 adds a partly transparent fourth colour; four colours still fit an indexed image
    // at 2 bits.
    translucent.push_back(0x40404080);
    // Expected depths follow the colour count: 1 or 2 colours give 1 bit, 3 give 2, 16 give 4, 17
    // up to 256 give 8, and 257 fall back to truecolour with alpha.
    struct Case {
        const char* name;
        std::vector<uint32_t> colours;
        int colourType, bitDepth;
    } cases[] = {
        {"white alone", {white}, SPNG_COLOR_TYPE_INDEXED, 1},
        {"white and transparent", {white, clear}, SPNG_COLOR_TYPE_INDEXED, 1},
        {"transparent, white, black", {clear, white, black}, SPNG_COLOR_TYPE_INDEXED, 2},
        {"16 colours", Opaque(16), SPNG_COLOR_TYPE_INDEXED, 4},
        {"17 colours", Opaque(17), SPNG_COLOR_TYPE_INDEXED, 8},
        {"255 and transparent", Opaque(255, 1), SPNG_COLOR_TYPE_INDEXED, 8},
        {"256 and white", [] { auto c = Opaque(255, 1); c.push_back(0xFFFFFFFF); return c; }(),
         SPNG_COLOR_TYPE_INDEXED, 8},
        {"256 and transparent", many, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 8},
        {"translucent", translucent, SPNG_COLOR_TYPE_INDEXED, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> bgra = Tile(c.colours);
        std::vector<uint8_t> png;
        // An empty string means success; any other value is an error message.
        ASSERT_EQ(command::EncodeTile(bgra.data(), kSize, kSize, command::TileFormat::Png, png), "");
        const Decoded decoded = DecodePng(png);
        EXPECT_EQ(decoded.colourType, c.colourType);
        EXPECT_EQ(decoded.bitDepth, c.bitDepth);
        ExpectPixels(decoded, bgra);
    }
}

// The filter byte in front of each row of the PNG's image data, inflated.
std::vector<int> RowFilters(const std::vector<uint8_t>& png, size_t rowBytes, uint32_t rows) {
    std::vector<uint8_t> data;
    // Starts past the 8-byte PNG signature. Each chunk is a 4-byte big-endian length, a 4-byte
    // type, its data and a 4-byte CRC, so it takes 12 bytes beyond its data.
    for (size_t at = 8; at + 12 <= png.size();) {
        // Widening the first byte to size_t keeps the shift by 24 from overflowing int.
        const size_t length = (size_t{png[at]} << 24) | (png[at + 1] << 16) | (png[at + 2] << 8) | png[at + 3];
        // A chunk that runs past the end stops the walk, keeping whatever IDAT data was gathered
        // so far.
        if (at + 12 + length > png.size()) break;
        if (std::memcmp(&png[at + 4], "IDAT", 4) == 0)
            data.insert(data.end(), png.begin() + at + 8, png.begin() + at + 8 + length);
        at += 12 + length;
    }
    // Each row inflates to one filter byte plus rowBytes, e.g. 1 + 1024 for a 256-pixel RGBA row.
    std::vector<uint8_t> raw((rowBytes + 1) * rows);
    uLongf size = raw.size();
    std::vector<int> filters;
    // Any inflate error, or a size other than the exact one expected, returns an empty list, which
    // cannot equal the 256 expected filters.
    if (uncompress(raw.data(), &size, data.data(), data.size()) != Z_OK || size != raw.size()) return filters;
    for (uint32_t y = 0; y < rows; ++y) filters.push_back(raw[y * (rowBytes + 1)]);
    return filters;
}

TEST(TileEncoding, AFixedFilterFiltersEveryRgbaRow) {
    // 300 distinct colours are more than a palette holds, which forces truecolour with alpha, 1024
    // bytes per row.
    std::vector<uint32_t> colours = Opaque(300);
    // Colour 5 gets alpha 0 so the tile also has transparent pixels.
    colours[5] = 0x20406000;  // and transparent
    const std::vector<uint8_t> bgra = Tile(colours);
    const struct {
        command::PngFilter filter;
        int type;  // the PNG's filter type
    } cases[] = {{command::PngFilter::None, 0}, {command::PngFilter::Sub, 1}, {command::PngFilter::Up, 2},
                 {command::PngFilter::Average, 3}, {command::PngFilter::Paeth, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        std::vector<uint8_t> png;
        // The filter under test goes last in the options; every row must then carry that filter's
        // type byte.
        ASSERT_EQ(command::PngFromTile(bgra.data(), kSize, kSize, png, {1, 0, c.filter}), "");
        const Decoded decoded = DecodePng(png);
        ASSERT_EQ(decoded.colourType, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA);
        ExpectPixels(decoded, bgra);
        EXPECT_EQ(RowFilters(png, kSize * 4, kSize), std::vector<int>(kSize, c.type));
    }
}

TEST(TileEncoding, EmptyTilesAreTold) {
    std::vector<uint8_t> bgra(kSize * kSize * 4, 0x55);
    // The colour bytes are 0x55, not zero, so only alpha can make the tile count as empty.
    for (size_t i = 0; i < kSize * kSize; ++i) bgra[4 * i + 3] = 0;
    EXPECT_TRUE(command::TileIsEmpty(bgra.data(), kSize, kSize));
    // A single alpha of 1 in the very last pixel makes the tile non-empty, so the check must reach
    // the final byte.
    bgra[4 * (kSize * kSize - 1) + 3] = 1;
    EXPECT_FALSE(command::TileIsEmpty(bgra.data(), kSize, kSize));
}

// ---- PMTiles directories

std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
    // Narrows int literals to bytes, so expected encodings can be written as plain numbers.
    std::vector<uint8_t> bytes;
    for (int v : values) bytes.push_back(static_cast<uint8_t>(v));
    return bytes;
}

TEST(PmtilesDirectory, RoundTripsEntriesWithRunsLeavesAndRepeatedOffsets) {
    // Fields are tile id, offset, length and run length, as the byte trace below bears out. Entry
    // 2 at offset 5 lies inside entry 1's bytes. Entry 3 has run length 0, which PMTiles uses for
    // a leaf directory.
    const std::vector<PmtilesEntry> entries = {
        {0, 0, 10, 1}, {1, 10, 20, 3}, {7, 5, 5, 1}, {9, 30, 4, 0}, {uint64_t{1} << 40, 34, 1, 1}};
    std::vector<uint8_t> bytes;
    command::EncodeDirectory(entries, bytes);
    std::vector<PmtilesEntry> back;
    ASSERT_TRUE(command::DecodeDirectory(bytes.data(), bytes.size(), back));
    ASSERT_EQ(back.size(), entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(back[i].tileId, entries[i].tileId);
        EXPECT_EQ(back[i].offset, entries[i].offset);
        EXPECT_EQ(back[i].length, entries[i].length);
        EXPECT_EQ(back[i].runLength, entries[i].runLength);
    }
    // Count; id deltas (2^40 - 9 in six bytes); runs; lengths; offsets + 1,
    // or 0 where an entry follows the one before (the second and the last).
    EXPECT_EQ(bytes, Bytes({5, 0, 1, 6, 2, 0xF7, 0xFF, 0xFF, 0xFF, 0xFF, 0x1F, 1, 3, 1, 0, 1, 10, 20, 5, 4, 1, 1, 0,
                            6, 31, 0}));
}

TEST(PmtilesDirectory, RefusesDamagedBytes) {
    // Worked cases: six 0x80 bytes then 0x01 give 1 << 42; "overlong varint" puts 2 in the tenth
    // group, past 64 bits; "length beyond 32 bits" decodes 0x10 << 28 = 2^32; "ids overflow" makes
    // the first id 2^64 - 1, so the next delta of 1 wraps.
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"empty", {}},
        {"truncated varint", Bytes({0x80})},
        {"count beyond the bytes", Bytes({50, 0, 1, 1, 1})},
        {"count of 2^42", Bytes({0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01, 0, 1, 1, 1})},
        {"overlong varint", Bytes({1, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x02, 1, 1, 1})},
        {"eleven-byte varint", Bytes({1, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00, 1, 1, 1})},
        {"length 0", Bytes({1, 0, 1, 0, 1})},
        {"first offset follows nothing", Bytes({1, 0, 1, 1, 0})},
        {"ids not increasing", Bytes({2, 3, 0, 1, 1, 1, 1, 1, 0})},
        {"ids overflow", Bytes({2, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 1, 1, 1, 1, 1, 1, 1,
                                0})},
        {"length beyond 32 bits", Bytes({1, 0, 1, 0x80, 0x80, 0x80, 0x80, 0x10, 1})},
        {"bytes left over", Bytes({1, 0, 1, 1, 1, 0})},
    };
    for (const Case& c : cases) {
        std::vector<PmtilesEntry> entries;
        // The case name is streamed into the message, since this loop has no SCOPED_TRACE.
        EXPECT_FALSE(command::DecodeDirectory(c.bytes.data(), c.bytes.size(), entries)) << c.name;
    }
}

// An archive in memory, its header fields patched.
struct Archive {
    std::vector<uint8_t> bytes;
    void Put64(size_t at, uint64_t value) {
        // Little-endian, the byte order of the header's 64-bit fields.
        for (int i = 0; i < 8; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
    }
    std::string Open(command::PmtilesReader& reader) const {
        return reader.Open(
            [this](uint64_t offset, size_t length, std::vector<uint8_t>& out) {
                // offset is checked first, so bytes.size() - offset cannot underflow and no sum
                // can overflow. A range past the end makes the read fail rather than copy.
                if (offset > bytes.size() || length > bytes.size() - offset) return false;
                out.assign(bytes.begin() + offset, bytes.begin() + offset + length);
                return true;
            },
            bytes.size());
    }
};

// Header, a root of one entry (tile 0: bytes "ab"), no metadata, the tile.
Archive SmallArchive() {
    Archive archive;
    // A zeroed 127-byte header. Fields left at zero, such as the metadata and leaf lengths, make
    // those sections empty.
    archive.bytes.assign(127, 0);
    std::memcpy(archive.bytes.data(), "PMTiles", 7);
    // Byte 7 is the version, 3; the last test shows that version 2 is refused.
    archive.bytes[7] = 3;
    std::vector<uint8_t> root;
    command::EncodeDirectory({{0, 0, 2, 1}}, root);
    // The root directory sits right after the header, at 127. The metadata, leaf and tile-data
    // sections all start where it ends, and only tile data has a non-zero length.
    archive.Put64(8, 127);
    archive.Put64(16, root.size());
    archive.Put64(24, 127 + root.size());
    archive.Put64(40, 127 + root.size());
    archive.Put64(56, 127 + root.size());
    archive.Put64(64, 2);
    archive.bytes[97] = 1;
    archive.bytes[98] = 1;
    archive.bytes[99] = 2;
    // The single entry {0, 0, 2, 1} covers the first two bytes of tile data, so tile 0 reads back
    // as "ab".
    archive.bytes.insert(archive.bytes.end(), root.begin(), root.end());
    archive.bytes.push_back('a');
    archive.bytes.push_back('b');
    return archive;
}

TEST(PmtilesReader, ReadsASmallArchive) {
    const Archive archive = SmallArchive();
    command::PmtilesReader reader;
    ASSERT_EQ(archive.Open(reader), "");
    std::vector<uint8_t> data;
    bool found = false;
    EXPECT_EQ(reader.Tile(0, 0, 0, data, found), "");
    EXPECT_TRUE(found);
    EXPECT_EQ(std::string(data.begin(), data.end()), "ab");
    // Zoom 1 has no entry, so the call succeeds with found false instead of returning an error.
    EXPECT_EQ(reader.Tile(1, 0, 0, data, found), "");
    EXPECT_FALSE(found);
    EXPECT_EQ(reader.Tile(1, 2, 0, data, found), "");  // beyond the zoom's columns
    EXPECT_FALSE(found);
}

TEST(PmtilesReader, RefusesSectionsAndEntriesOutsideTheFile) {
    // 2^63 added to any offset or length in this small file still lands far beyond its end without
    // wrapping, while ~0 plus the root length wraps past zero.
    const uint64_t huge = uint64_t{1} << 63;
    struct Case {
        const char* name;
        size_t field;
        uint64_t value;
        bool opens;  // the damage shows only when the tile is read
    } cases[] = {
        {"root beyond the file", 16, 1000, false},
        {"root offset overflowing", 8, ~uint64_t{0}, false},
        {"tile data beyond the file", 64, 1000, false},
        {"tile data offset overflowing", 56, huge, false},
        {"leaves beyond the file", 48, huge, false},
        {"tile beyond the tile data", 64, 1, true},
    };
    for (const Case& c : cases) {
        // Each case patches a fresh archive, so the damage does not add up across cases.
        Archive archive = SmallArchive();
        archive.Put64(c.field, c.value);
        command::PmtilesReader reader;
        const std::string opened = archive.Open(reader);
        if (!c.opens) {
            EXPECT_NE(opened, "") << c.name;
            continue;
        }
        ASSERT_EQ(opened, "") << c.name;
        std::vector<uint8_t> data;
        // found starts true, to show that a failed read clears it.
        bool found = true;
        // An entry length of 2 against tile data of length 1 only fails when the tile is read,
        // because the archive still opens with it.
        EXPECT_NE(reader.Tile(0, 0, 0, data, found), "") << c.name;
        EXPECT_FALSE(found) << c.name;
    }
    Archive wrongVersion = SmallArchive();
    // Only the version byte differs from the archive that opened above.
    wrongVersion.bytes[7] = 2;
    command::PmtilesReader reader;
    EXPECT_NE(wrongVersion.Open(reader), "");
}

}  // namespace
