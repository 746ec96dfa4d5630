/*
 * Checks a bitmap header in memory and returns pointers to its colour table and rows, without
 * copying. The caller must supply at least the 40 header bytes. The rows pointer is only usable if
 * `size` bytes are really there.
 */
#include "packed_bitmap.h"

namespace command {

namespace {

uint32_t Le32(const uint8_t* p) {
    // p[3] is cast first, so the shift into bit 31 happens on an unsigned value and not on int.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

constexpr uint32_t kInfoHeaderSize = 40;
constexpr uint32_t kFileHeaderSize = 14;

}  // namespace

std::optional<PackedBitmap> ReadPackedBitmap(const void* block) {
    const auto* b = static_cast<const uint8_t*>(block);
    const int32_t width = static_cast<int32_t>(Le32(b + 4));
    const int32_t height = static_cast<int32_t>(Le32(b + 8));
    const int bpp = b[14] | (b[15] << 8);
    const uint32_t compression = Le32(b + 16);
    // A negative height means rows stored top first. INT32_MIN is refused outright.
    if (Le32(b) != kInfoHeaderSize || width <= 0 || height >= 0 || height == INT32_MIN || compression != 0)
        return std::nullopt;
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24) return std::nullopt;
    PackedBitmap bitmap;
    bitmap.width = static_cast<uint32_t>(width);
    bitmap.height = static_cast<uint32_t>(-static_cast<int64_t>(height));
    bitmap.bitsPerPixel = bpp;
    if (bpp != 24) {
        const uint32_t used = Le32(b + 32);
        // biClrUsed at offset 32 shortens the table only when it is nonzero and within range. At 4
        // bits, a value of 20 is out of range, so the table gets 16 entries.
        bitmap.colours = used != 0 && used <= (1u << bpp) ? used : 1u << bpp;
    }
    // Rows are padded to 32 bits. At 4 bits, width 5 gives (20+31)/32*4 = 4 bytes and width 9
    // gives 8.
    const uint64_t stride = (static_cast<uint64_t>(bpp) * bitmap.width + 31) / 32 * 4;
    const uint64_t size = kInfoHeaderSize + 4ull * bitmap.colours + stride * bitmap.height;
    // The size is computed in 64 bits, so it cannot wrap before this test. With the 14-byte file
    // header added, the size must still fit 32 bits.
    if (size > UINT32_MAX - kFileHeaderSize) return std::nullopt;
    bitmap.stride = static_cast<size_t>(stride);
    bitmap.block = b;
    bitmap.table = b + kInfoHeaderSize;
    bitmap.rows = bitmap.table + 4 * static_cast<size_t>(bitmap.colours);
    bitmap.size = static_cast<uint32_t>(size);
    return bitmap;
}

}  // namespace command
