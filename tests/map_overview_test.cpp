// A chart's overview as a handle builds it, held against each block's mean
// colour worked out here from the picture written; and output rows written
// from an overview, held against a slow sum worked out here: every chart
// pixel of a box taken at its block's mean colour, the total divided by the
// box's pixels, rounded halves up (the overview made here from random block
// means, its running sums wrapping at 2^16 as the handle keeps them).
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "c_interface_support.h"
#include "chart_writer.h"
#include "handle/chart_handle.h"
#include "map/map_overview.h"
#include "map/map_overview_rows.h"
#include "test_support.h"

namespace {

using bsb::Box;

const uint32_t kShift = 3;  // 8 × 8 blocks

struct Overview {
    bsb::MapOverviews o{};
    bsb::PaletteOverview p{};
    std::vector<uint8_t> means;  // blocksHigh × blocksWide × 3
    std::vector<uint16_t> sums;

    Overview(int32_t width, int32_t height, uint32_t seed) {
        o.width = width, o.height = height, o.shift = kShift;
        o.blocksWide = (uint32_t)(width + 7) / 8, o.blocksHigh = (uint32_t)(height + 7) / 8;
        std::mt19937 random(seed);
        means.resize(3 * (size_t)o.blocksWide * o.blocksHigh);
        for (uint8_t& m : means) m = (uint8_t)(random() % 256 < 64 ? 255 - random() % 4 : random() % 256);
        size_t stride = 3 * ((size_t)o.blocksWide + 1);
        sums.assign(stride * (o.blocksHigh + 1), 0);
        for (uint32_t y = 1; y <= o.blocksHigh; ++y)
            for (uint32_t x = 1; x <= o.blocksWide; ++x)
                for (int k = 0; k < 3; ++k)
                    sums[y * stride + 3 * x + k] = (uint16_t)(sums[(y - 1) * stride + 3 * x + k] +
                                                              sums[y * stride + 3 * (x - 1) + k] -
                                                              sums[(y - 1) * stride + 3 * (x - 1) + k] +
                                                              Mean(x - 1, y - 1, k));
        p.sums = sums.data();
    }
    uint8_t Mean(uint32_t x, uint32_t y, int k) const { return means[3 * ((size_t)y * o.blocksWide + x) + k]; }

    // The box's pixels each at its block's mean, averaged.
    void Expected(const Box& b, uint8_t out[4]) const {
        uint64_t total[3] = {0, 0, 0};
        for (int32_t r = b.r0; r < b.r1; ++r)
            for (int32_t c = b.c0; c < b.c1; ++c)
                for (int k = 0; k < 3; ++k) total[k] += Mean((uint32_t)c >> kShift, (uint32_t)r >> kShift, k);
        uint64_t n = (uint64_t)(b.c1 - b.c0) * (uint64_t)(b.r1 - b.r0);
        for (int k = 0; k < 3; ++k) out[k] = (uint8_t)((total[k] + n / 2) / n);
        out[3] = 255;
    }
};

// Boxes along a row that follow each other from column `start`, `widths`
// (repeated) wide, over rows r0 … r1 - 1: cut where they pass `end`.
std::vector<Box> Following(int32_t start, int32_t end, std::vector<int32_t> widths, int32_t r0, int32_t r1,
                           size_t count) {
    std::vector<Box> boxes;
    int32_t c = start;
    for (size_t k = 0; k < count; ++k) {
        int32_t next = c + widths[k % widths.size()];
        if (next > end) next = end;
        boxes.push_back({c, next, r0, r1, 100.0f});
        c = next;
    }
    return boxes;
}

struct RowCase {
    const char* what;
    int32_t width, height;
    std::vector<Box> boxes;  // one output row; the next row takes each box shifted down by `down`
    int32_t down;
};

// Every box the overview serves written as the slow sum gives it, over two
// output rows below a first one left alone; other pixels untouched.
void Check(const RowCase& test, uint32_t seed) {
    Overview overview(test.width, test.height, seed);
    uint32_t width = (uint32_t)test.boxes.size(), rows = 2, j0 = 1;
    std::vector<Box> boxes;
    for (uint32_t j = 0; j < rows; ++j)
        for (Box b : test.boxes) {
            b.r0 += (int32_t)j * test.down, b.r1 += (int32_t)j * test.down;
            if (b.r1 > test.height) b.r1 = test.height;
            boxes.push_back(b);
        }
    std::vector<uint8_t> pixels(4 * (size_t)width * (rows + 1), 7);
    bsb::WindowBitmap bitmap{};
    bitmap.pixels = pixels.data();
    bitmap.stride = 4 * width, bitmap.width = width, bitmap.height = rows + 1, bitmap.bpp = 32;
    bsb::WriteOverviewPixels(overview.o, overview.p, boxes.data(), bitmap, j0, rows);
    for (size_t k = 0; k < 4 * (size_t)width; ++k) ASSERT_EQ(pixels[k], 7) << test.what << ": row above, byte " << k;
    for (uint32_t p = 0; p < rows * width; ++p) {
        const Box& b = boxes[p];
        uint8_t want[4] = {7, 7, 7, 7};
        if (b.c0 < b.c1 && b.r0 < b.r1 && b.span >= 32.0f) overview.Expected(b, want);
        const uint8_t* got = &pixels[4 * ((size_t)j0 * width + p)];
        for (int k = 0; k < 4; ++k)
            ASSERT_EQ(got[k], want[k]) << test.what << ": pixel " << p << " [" << b.c0 << ", " << b.c1 << ") x ["
                                       << b.r0 << ", " << b.r1 << "), channel " << k;
    }
}

TEST(OverviewRows, PixelsAsTheirBlocksAverage) {
    std::vector<Box> mixed = Following(3, 1000, {40, 41}, 17, 60, 8);
    mixed[3].r0 += 8;                   // rows of its own, between boxes that share theirs
    mixed[5].c0 += 5;                   // its left edge not the last box's right
    mixed[6].span = 31.0f;              // too small for the overview: left alone
    mixed.push_back({900, 900, 17, 60, 100.0f});  // empty
    mixed.push_back({903, 907, 17, 60, 100.0f});  // within one block column, the raster cutting it
    mixed.push_back({1000, 1005, 64, 90, 100.0f});  // the raster's last blocks, cut by its edge
    std::vector<RowCase> cases = {
        {"edges inside blocks", 1005, 700, Following(5, 1005, {37, 45, 44}, 21, 110, 20), 89},
        {"edges on block corners", 1024, 700, Following(16, 1024, {40, 48, 32}, 16, 64, 25), 48},
        {"the last box to the raster's edge", 1024, 700, Following(1000 - 88 * 10, 1024, {88}, 612, 700, 11), 0},
        {"the last box to an edge within a block", 1021, 700, Following(1021 - 45 * 9, 1021, {45}, 600, 700, 9), 0},
        {"wide and tall boxes, whole rows in chunks", 2000, 1300, Following(7, 2000, {176, 177}, 11, 190, 10), 177},
        {"boxes of one block row", 1000, 700, Following(1, 1000, {33, 40}, 9, 15, 20), 6},
        {"rows in more spans than a box keeps", 3000, 3000, Following(0, 3000, {2100, 900}, 5, 2990, 2), 0},
        {"a narrow box, then wider ones on its rows", 2000, 700, Following(0, 2000, {40, 300, 300}, 5, 400, 5), 99},
        {"boxes wider than a piece", 3000, 500, Following(1, 3000, {2300, 600}, 5, 17, 2), 9},
        {"boxes that do not all follow", 1005, 700, mixed, 40},
    };
    for (const RowCase& test : cases)
        for (uint32_t seed : {1u, 2u}) Check(test, seed);
}

// ---- The build ---------------------------------------------------------------

// Builds the handle's overview of the stored RGB/ colours.
bool BuildRgbOverview(bsb::WindowFrame* frame, const void* request) {
    const bsb::PaletteOverview** built = (const bsb::PaletteOverview**)request;
    bsb::RasterShape shape;
    shape.compressionType = frame->compressionType;
    shape.width = (int32_t)frame->overviews->width, shape.height = (int32_t)frame->overviews->height;
    bsb::PaletteChoice rgb = bsb::ExportedPalette();
    rgb.doubled = false;
    unsigned char colours[bsb::kPaletteBytes] = {};
    frame->encodedRow = (unsigned char*)bsb::Allocate(frame->memory, (uint64_t)shape.width);
    frame->decodedRow = (unsigned char*)bsb::Allocate(frame->memory, (uint64_t)shape.width);
    return frame->decodedRow && bsb::FillFrameColours(*frame, rgb, colours, bsb::kPaletteEntries) &&
           bsb::PaletteOverviewOf(frame, shape, frame->overviews, rgb, colours, built) && *built;
}

// Each block's rounded mean, from the running sums, against the picture's
// pixels in it: widths and heights that cut the last blocks, colour indices
// in runs of every length, for blocks of 2 and of 4 pixels.
TEST(OverviewBuild, BlocksHoldTheirRoundedMeans) {
    const int colours[8][3] = {{0, 0, 0},     {255, 255, 255}, {200, 10, 30}, {3, 250, 7},
                               {17, 99, 201}, {254, 1, 128},   {90, 91, 92},  {255, 0, 255}};
    for (int size : {0, 1}) {
        int width = size ? 3001 : 1203, height = size ? 2203 : 605;
        SCOPED_TRACE("raster " + std::to_string(width) + " x " + std::to_string(height));
        std::string header = "VER/3.0\r\nBSB/NA=OVERVIEW TEST,NU=1,RA=" + std::to_string(width) + "," +
                             std::to_string(height) + ",DU=254\r\n";
        for (int k = 0; k < 8; ++k)
            header += "RGB/" + std::to_string(k) + "," + std::to_string(colours[k][0]) + "," +
                      std::to_string(colours[k][1]) + "," + std::to_string(colours[k][2]) + "\r\n";
        std::mt19937 random(5);
        std::vector<uint8_t> runs(2 * (size_t)width * height);
        for (uint8_t& r : runs) r = (uint8_t)random();
        auto picture = chartwriter::MakePicture(width, height, [&](int x, int y) {
            // Runs of 1 … 64 pixels, a row's pattern shifting from row to row.
            uint8_t at = runs[(size_t)y * width + (size_t)(x / (1 + runs[(size_t)y * width + x / 64 * 64 % width] % 64))];
            return (uint8_t)(at % 8);
        });
        testsupport::TempDir dir;
        bsbchart_status status = BSBCHART_E_ARGUMENT;
        cinterface::Handle chart =
            cinterface::Open(dir.Write("overview.kap", chartwriter::BuildChart(header, picture, 4)), &status);
        ASSERT_EQ(status, BSBCHART_OK);
        const bsb::MapOverviews& o = *chart->overviews;
        ASSERT_EQ(o.shift, size ? 2u : 1u);
        const bsb::PaletteOverview* built = nullptr;
        void* bitmap = nullptr;
        ASSERT_EQ(bsb::RunHandleWindow(chart.get(), nullptr, BuildRgbOverview, &built, &bitmap, nullptr), BSBCHART_OK);
        ASSERT_NE(built, nullptr);
        int side = 1 << o.shift;
        size_t wrong = 0;
        for (uint32_t by = 0; by < o.blocksHigh; ++by)
            for (uint32_t bx = 0; bx < o.blocksWide; ++bx) {
                uint64_t total[3] = {0, 0, 0}, n = 0;
                for (int y = (int)by * side; y < (int)(by + 1) * side && y < height; ++y)
                    for (int x = (int)bx * side; x < (int)(bx + 1) * side && x < width; ++x, ++n)
                        for (int k = 0; k < 3; ++k) total[k] += colours[picture.pixels[(size_t)y * width + x]][2 - k];
                const uint16_t* top = bsb::OverviewSumsAt(o, built->sums, bx, by);
                const uint16_t* bottom = bsb::OverviewSumsAt(o, built->sums, bx, by + 1);
                for (int k = 0; k < 3; ++k) {
                    uint16_t mean = (uint16_t)(bottom[3 + k] - bottom[k] - top[3 + k] + top[k]);
                    if (mean != (total[k] + n / 2) / n && wrong++ < 5)
                        ADD_FAILURE() << "block " << bx << ", " << by << " channel " << k << ": " << mean
                                      << " for " << (total[k] + n / 2) / n;
                }
            }
        EXPECT_EQ(wrong, 0u);
    }
}

}  // namespace
