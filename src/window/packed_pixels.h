// Packed pixels: reading and setting the pixel at a column of a row packed
// at 1, 4 or 8 bits per pixel, most significant bits first.
#ifndef BSBCHART_PACKED_PIXELS_H
#define BSBCHART_PACKED_PIXELS_H

#include <stdint.h>
#include <string.h>

namespace bsb {

template <int kBpp>
inline uint32_t PixelAt(const unsigned char* row, uint64_t x) {
    if (kBpp == 8) return row[x];
    if (kBpp == 4) return (row[x >> 1] >> ((~x & 1) << 2)) & 0x0F;
    return (row[x >> 3] >> (7 - (x & 7))) & 1;
}

inline uint32_t PixelOf(const unsigned char* row, uint64_t x, int bpp) {
    if (bpp == 8) return PixelAt<8>(row, x);
    if (bpp == 4) return PixelAt<4>(row, x);
    return PixelAt<1>(row, x);
}

// Sets pixel i of a zero-filled row.
inline void PutPixel(unsigned char* row, uint64_t i, int bpp, uint32_t value) {
    if (bpp == 8) row[i] = (unsigned char)value;
    else if (bpp == 4) row[i >> 1] |= (unsigned char)(value << ((~i & 1) << 2));
    else row[i >> 3] |= (unsigned char)(value << (7 - (i & 7)));
}

inline void PutColour(unsigned char* row, uint64_t i, const unsigned char* entry) {
    memcpy(row + 3 * i, entry, 3);
}

}  // namespace bsb

#endif
