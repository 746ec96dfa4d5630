// The window bitmap's layout and its pixel size.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "window/window_bitmap.h"
#include "raster/row_decoder.h"
#include "bsbchart_host.h"
#include "internal_support.h"
#include "test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;
using testsupport::HostHeap;
using testsupport::Le16;
using testsupport::Le32;
using testsupport::LeI32;
using testsupport::MessageLog;

// The single message expected on every refusal, whether the heap is too small or the requested
// size is too large.
const std::string kBitmapError = "Cannot allocate memory to save your required bmp.";

// One expected layout. The stride is bytes per row padded to four, imageSize is stride × height
// and tableBytes is 4 × 2^bpp. blockSize is 40 + tableBytes + imageSize, and pixelOffset is 40 +
// tableBytes.
struct Layout {
    uint32_t width, height;
    int bpp;
    uint32_t stride, imageSize, tableBytes, blockSize, pixelOffset;
};

TEST(WindowBitmap, LayoutFollowsWidthHeightAndPixelSize) {
    // Worked first row, 100 × 50 at 4 bits: 400 bits is 50 bytes, padded to 52; 52 × 50 = 2600; 16
    // colours × 4 = 64; so the block is 40 + 64 + 2600 = 2704 and the pixels start at 104.
    const Layout layouts[] = {
        {100, 50, 4, 52, 2600, 64, 2704, 104},
        {3, 2, 1, 4, 8, 8, 56, 48},
        {640, 480, 8, 640, 307200, 1024, 308264, 1064},
        {33, 1, 1, 8, 8, 8, 56, 48},
        {9, 3, 4, 8, 24, 64, 128, 104},
        {5, 2, 8, 8, 16, 1024, 1080, 1064},
    };
    for (const Layout& l : layouts) {
        SCOPED_TRACE(std::to_string(l.width) + " x " + std::to_string(l.height) + " at " +
                     std::to_string(l.bpp));
        // A heap that holds exactly the block: one byte less must refuse it.
        {
            MessageLog log;
            // A heap one byte short of the block must make creation fail, log the message once and
            // leave no block behind.
            HostHeap tight(l.blockSize - 1);
            bsb::WindowBitmap bitmap = {};
            EXPECT_FALSE(bsb::CreateWindowBitmap(bsb::HeapAllocator(tight.get()), l.width, l.height, l.bpp, &bitmap, testsupport::Shown()));
            EXPECT_EQ(log.messages, std::vector<std::string>{kBitmapError});
            EXPECT_EQ(tight.blocks(), 0u);
        }
        MessageLog log;
        // A heap of exactly blockSize must succeed with a single block, which shows the whole
        // bitmap is one allocation of that size.
        HostHeap heap(l.blockSize);
        bsb::WindowBitmap bitmap = {};
        ASSERT_TRUE(bsb::CreateWindowBitmap(bsb::HeapAllocator(heap.get()), l.width, l.height, l.bpp, &bitmap, testsupport::Shown()));
        EXPECT_TRUE(log.messages.empty());
        EXPECT_EQ(heap.blocks(), 1u);
        const char* block = reinterpret_cast<const char*>(bitmap.block);
        EXPECT_EQ(bitmap.colourTable - bitmap.block, 40);
        EXPECT_EQ(bitmap.pixels - bitmap.block, static_cast<ptrdiff_t>(l.pixelOffset));
        EXPECT_EQ(l.pixelOffset, 40 + l.tableBytes);
        EXPECT_EQ(bitmap.stride, l.stride);
        // The header follows the 40-byte BMP info header: size, width, height (negative for
        // top-first rows), one plane, bits per pixel, compression 0 and image size. The 16 bytes
        // of resolution and colour counts are zero.
        EXPECT_EQ(Le32(block + 0), 40u);
        EXPECT_EQ(LeI32(block + 4), static_cast<int32_t>(l.width));
        EXPECT_EQ(LeI32(block + 8), -static_cast<int32_t>(l.height));
        EXPECT_EQ(Le16(block + 12), 1u);
        EXPECT_EQ(Le16(block + 14), static_cast<uint16_t>(l.bpp));
        EXPECT_EQ(Le32(block + 16), 0u);
        EXPECT_EQ(Le32(block + 20), l.imageSize);
        EXPECT_EQ(Bytes(block + 24, block + 40), Bytes(16, 0));
        EXPECT_EQ(Bytes(block + 40, block + l.blockSize), Bytes(l.blockSize - 40, 0))
            << "colour table and pixel rows start zero";
        // The block is handed back through the host heap so the next layout starts with none held.
        FreeChartBlock(heap.get(), bitmap.block);
    }
}

TEST(WindowBitmap, HeaderBytesAreLittleEndian) {
    HostHeap heap;
    bsb::WindowBitmap bitmap = {};
    ASSERT_TRUE(bsb::CreateWindowBitmap(bsb::HeapAllocator(heap.get()), 0x1234, 0x305, 8, &bitmap, testsupport::Shown()));
    // stride 0x1234, image size 0x1234 × 0x305 = 0x36F704, height -0x305.
    const Bytes expected = {0x28, 0x00, 0x00, 0x00, 0x34, 0x12, 0x00, 0x00, 0xFB, 0xFC,
                            0xFF, 0xFF, 0x01, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00,
                            0x04, 0xF7, 0x36, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                            0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    // Width 0x1234 at 8 bits is already a multiple of four, so stride equals width. The height
    // -0x305 is FB FC FF FF in two's complement, and 0x36F704 is stored as 04 F7 36 00.
    EXPECT_EQ(Bytes(bitmap.block, bitmap.block + 40), expected);
    FreeChartBlock(heap.get(), bitmap.block);
}

TEST(WindowBitmap, BitmapsOver2GiBAreRefused) {
    struct Size {
        uint32_t width, height;
        int bpp;
    };
    // 2^31 + 1064 bytes; one whose 32-bit row size would wrap to 0; the
    // largest sizes the arguments allow.
    const Size sizes[] = {{65536, 32768, 8}, {1u << 30, 4, 8}, {0xFFFFFFFF, 0xFFFFFFFF, 8},
                          {0xFFFFFFFF, 16, 1}};
    // Each size must be refused with no block allocated and the one message. For example, 65536 ×
    // 32768 at 8 bits is 2^31 bytes of pixels before the 1064 of header and table, and 2^30 × 4 is
    // 2^32, which is 0 in 32 bits.
    for (const Size& s : sizes) {
        SCOPED_TRACE(std::to_string(s.width) + " x " + std::to_string(s.height));
        MessageLog log;
        HostHeap heap;
        bsb::WindowBitmap bitmap = {};
        EXPECT_FALSE(bsb::CreateWindowBitmap(bsb::HeapAllocator(heap.get()), s.width, s.height, s.bpp, &bitmap, testsupport::Shown()));
        EXPECT_EQ(log.messages, std::vector<std::string>{kBitmapError});
        EXPECT_EQ(heap.blocks(), 0u);
    }
}

TEST(WindowBitmap, PixelSizeFollowsTheCompressionType) {
    const std::pair<int, int> cases[] = {{1, 1}, {0, 4},  {2, 4},    {3, 4},  {4, 4},
                                         {5, 8}, {6, 8},  {7, 8},    {-1, 8}, {8, 8},
                                         {127, 8}, {-128, 8}};
    // As listed: type 1 gives 1 bit, types 0 and 2 to 4 give 4 bits, and 5 upward, 127 and the
    // negatives -1 and -128 give 8 bits.
    for (const auto& [type, bpp] : cases) EXPECT_EQ(bsb::BitsPerPixel(type), bpp) << type;
}

}  // namespace
