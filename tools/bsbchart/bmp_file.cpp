/*
 * Puts a 14-byte BMP file header in front of a packed window bitmap and writes the two pieces
 * through WriteOutput.
 */
#include "bmp_file.h"

#include "output_file.h"

namespace command {

namespace {

void PutLe32(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

}  // namespace

std::string WriteBmpFile(const std::string& path, const PackedBitmap& bitmap) {
    unsigned char fileHeader[14] = {'B', 'M'};
    PutLe32(fileHeader + 2, static_cast<uint32_t>(sizeof fileHeader) + bitmap.size);
    // The pixel-data offset is the file header plus the bytes from the bitmap block's start to its
    // rows.
    PutLe32(fileHeader + 10, static_cast<uint32_t>(sizeof fileHeader + (bitmap.rows - bitmap.block)));
    return WriteOutput(path, {{fileHeader, sizeof fileHeader}, {bitmap.block, bitmap.size}});
}

}  // namespace command
