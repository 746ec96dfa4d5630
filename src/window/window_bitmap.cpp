/*
 * Sizes and allocates a window bitmap's single block and writes its 40-byte info header, with the
 * colour table and pixel rows following it in the same block.
 */
#include "window/window_bitmap.h"

namespace bsb {

const uint32_t kInfoHeaderSize = 40;

uint32_t ColourTableEntries(int bpp) {
    return bpp >= 24 ? 0 : 1u << bpp;
}

static void PutLe16(unsigned char* at, uint32_t value) {
    at[0] = (unsigned char)value;
    at[1] = (unsigned char)(value >> 8);
}

static void PutLe32(unsigned char* at, uint32_t value) {
    PutLe16(at, value & 0xFFFF);
    PutLe16(at + 2, value >> 16);
}

bool CreateWindowBitmap(const Allocator& memory, uint32_t width, uint32_t height, int bpp,
                        WindowBitmap* bitmap, Reporter* reporter) {
    // Rows are padded to whole 32-bit words: 10 pixels at 4 bpp are 40 bits, so 2 words and an
    // 8-byte stride.
    uint64_t words = ((uint64_t)bpp * width + 31) / 32;
    uint64_t entries = ColourTableEntries(bpp);
    // The ten words are the 40-byte header, and each colour-table entry takes one word.
    uint64_t size = 4 * (10 + entries + (uint64_t)height * words);
    unsigned char* block = size <= kLargestSigned32 ? (unsigned char*)Allocate(memory, size) : 0;
    if (!block) return Fail(reporter, kCannotAllocateBitmap);
    uint32_t stride = (uint32_t)(words * 4);
    PutLe32(block + 0, kInfoHeaderSize);
    PutLe32(block + 4, width);
    // A negative height marks the rows as stored top row first.
    PutLe32(block + 8, 0u - height);
    // Header fields not written here, such as the compression at offset 16, keep the zeros of the
    // zero-filled block.
    PutLe16(block + 12, 1);
    PutLe16(block + 14, (uint32_t)bpp);
    PutLe32(block + 20, stride * height);
    bitmap->block = block;
    bitmap->colourTable = block + kInfoHeaderSize;
    bitmap->pixels = block + kInfoHeaderSize + entries * 4;
    bitmap->stride = stride;
    bitmap->width = width;
    bitmap->height = height;
    bitmap->bpp = bpp;
    return true;
}

}  // namespace bsb
