// The bitmaps the library returns: a 40-byte device-independent bitmap
// header with a negative height (rows top first), the colour table, rows
// padded to 4 bytes. One reader of that header for every writer of images.
#ifndef BSBCHART_COMMAND_PACKED_BITMAP_H
#define BSBCHART_COMMAND_PACKED_BITMAP_H

#include <cstddef>
#include <cstdint>
#include <optional>

namespace command {

struct PackedBitmap {
    uint32_t width = 0;
    uint32_t height = 0;    // rows, counted positive
    int bitsPerPixel = 0;   // 1, 4, 8 or 24
    uint32_t colours = 0;   // entries of the colour table; none at 24 bits
    size_t stride = 0;      // bytes from one row to the next
    const uint8_t* block = nullptr;  // the header's first byte
    const uint8_t* table = nullptr;  // blue, green, red, reserved per entry
    const uint8_t* rows = nullptr;   // the top row first
    uint32_t size = 0;      // header, colour table and rows
};

// The shape of the bitmap in `block`; nullopt unless it is an uncompressed
// top-down bitmap of 1, 4, 8 or 24 bits per pixel whose bytes, with a file
// header in front, fit a BMP file's 32-bit sizes. The colour table holds
// biClrUsed entries when that is given and at most 2^bits, else 2^bits.
std::optional<PackedBitmap> ReadPackedBitmap(const void* block);

// The colour index of pixel `column` of an indexed row.
inline uint8_t IndexAt(const uint8_t* row, int bitsPerPixel, uint32_t column) {
    if (bitsPerPixel == 8) return row[column];
    if (bitsPerPixel == 4) return (row[column >> 1] >> ((~column & 1) << 2)) & 0x0F;
    return (row[column >> 3] >> (7 - (column & 7))) & 1;
}

}  // namespace command

#endif
