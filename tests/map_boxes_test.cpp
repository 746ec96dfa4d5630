// A row of boxes' edge sums as the map views take them (SumRowEdges, and
// SumPackedRowEdges where its boxes fit), held against sums worked out here
// from the picture written: boxes over one chart row, two and more, narrow
// and wide, from the raster's first column and from further in, each row
// read whole and then from the handle's marks.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "c_interface_support.h"
#include "chart_writer.h"
#include "handle/chart_handle.h"
#include "map/map_boxes.h"
#include "test_support.h"
#include "window/window_rows.h"

namespace {

const int kWidth = 3001, kHeight = 60;

struct EdgeCase {
    const char* name;
    std::vector<uint32_t> edges;
    int32_t r0, r1;
};

struct SumsRequest {
    const EdgeCase* test;
    int type;
    const unsigned char* colours;
    std::vector<uint32_t>* sums;  // a pass's sums after another's
    std::vector<uint64_t>* packed;  // the same by SumPackedRowEdges, where its boxes fit
};

// Whether every box between the case's edges fits packed sums.
bool PackedSumsFit(const EdgeCase& test) {
    for (size_t k = 1; k < test.edges.size(); ++k)
        if ((uint64_t)(test.edges[k] - test.edges[k - 1]) * (uint64_t)(test.r1 - test.r0) > bsb::kMostPackedBoxPixels)
            return false;
    return true;
}

bool SumEdgesTwice(bsb::WindowFrame* frame, const void* request) {
    const SumsRequest& r = *(const SumsRequest*)request;
    bsb::RasterShape shape = {kWidth, kHeight, r.type};
    frame->encodedRow = (unsigned char*)bsb::Allocate(frame->memory, kWidth);
    frame->decodedRow = (unsigned char*)bsb::Allocate(frame->memory, kWidth);
    if (!frame->decodedRow) return false;
    const std::vector<uint32_t>& edges = r.test->edges;
    uint32_t count = (uint32_t)edges.size();
    std::vector<uint64_t> work(8192);
    r.sums->assign(6 * (size_t)count, 0);
    r.packed->assign(2 * (size_t)count, 0);
    // The first pass marks the rows, the second starts from the marks.
    for (int pass = 0; pass < 2; ++pass)
        if (!bsb::SumRowEdges(frame, shape, edges.data(), count, r.test->r0, r.test->r1, r.test->r1 - 1, r.colours,
                              r.sums->data() + 3 * (size_t)count * pass, (unsigned char*)work.data(),
                              8 * work.size()))
            return false;
    if (!PackedSumsFit(*r.test)) return true;
    // Packed: each row read whole (its fields carrying into each other
    // over the columns before the boxes), then from the marks.
    bsb::RowPositions* positions = frame->positions;
    for (int pass = 0; pass < 2; ++pass) {
        frame->positions = pass == 0 ? nullptr : positions;
        if (!bsb::SumPackedRowEdges(frame, shape, edges.data(), count, r.test->r0, r.test->r1, r.test->r1 - 1,
                                    r.colours, r.packed->data() + (size_t)count * pass))
            return false;
    }
    return true;
}

// Edges `from` on, each gap taken in turn from `gaps`, up to `end` at most.
std::vector<uint32_t> Edges(uint32_t from, uint32_t end, const std::vector<uint32_t>& gaps) {
    std::vector<uint32_t> edges = {from};
    for (size_t k = 0; edges.back() + gaps[k % gaps.size()] <= end; ++k) edges.push_back(edges.back() + gaps[k % gaps.size()]);
    return edges;
}

// Each edge's sums less the first edge's, wrapping at 2^32, against the
// picture's colours from the first edge up to it over the rows; each box's
// packed sums against its colours.
TEST(MapBoxes, EdgeSumsHoldTheirColumnsColours) {
    std::mt19937 random(11);
    unsigned char colours[bsb::kPaletteBytes] = {};
    std::string header = "VER/3.0\r\nBSB/NA=BOXES TEST,NU=1,RA=" + std::to_string(kWidth) + "," +
                         std::to_string(kHeight) + ",DU=254\r\n";
    for (int k = 1; k < 16; ++k) {
        for (int i = 0; i < 3; ++i) colours[4 * k + i] = (unsigned char)random();
        header += "RGB/" + std::to_string(k) + "," + std::to_string(colours[4 * k + 2]) + "," +
                  std::to_string(colours[4 * k + 1]) + "," + std::to_string(colours[4 * k]) + "\r\n";
    }
    // Runs of 1 … 300 pixels, of one byte and of two or three.
    std::vector<uint8_t> pixels((size_t)kWidth * kHeight);
    for (size_t at = 0; at < pixels.size();) {
        uint32_t run = 1 + random() % (random() % 4 ? 40 : 300);
        uint8_t colour = (uint8_t)(1 + random() % 15);
        for (uint32_t k = 0; k < run && at < pixels.size(); ++k) pixels[at++] = colour;
    }
    const std::vector<EdgeCase> cases = {
        {"wide boxes over many rows, from column 0", Edges(0, kWidth, {41, 42}), 3, 40},
        {"wide boxes over many rows, from further in", Edges(1234, 2900, {37, 45, 16}), 10, 31},
        {"boxes of 4 to 7 columns over many rows", Edges(517, 1700, {4, 5, 6, 7}), 20, 60},
        {"wide boxes over three rows", Edges(1001, kWidth, {41, 42}), 0, 3},
        {"wide boxes over two rows", Edges(1001, kWidth, {41, 42}), 0, 2},
        {"narrow boxes over two rows", Edges(3, 800, {4, 7, 5}), 50, 52},
        {"boxes of 1 to 3 columns over one row, from column 0", Edges(0, 900, {2, 3, 1, 3}), 7, 8},
        {"boxes of 2 and 3 columns over two rows, from further in", Edges(1501, 2600, {3, 2, 3}), 30, 32},
        {"boxes of 2 and 3 columns up to the last column", Edges(2001, kWidth, {3, 2}), 44, 46},
        {"boxes of the most pixels packed sums hold", Edges(5, kWidth, {2056}), 0, 4},
        {"one box over every row", {700, 2999}, 0, kHeight},
    };
    for (int type : {1, 4, 7}) {
        // Type 1 holds colours 0 and 1 alone.
        auto colourAt = [&](int x, int y) {
            uint8_t colour = pixels[(size_t)y * kWidth + x];
            return type == 1 ? colour & 1 : colour;
        };
        auto picture = chartwriter::MakePicture(kWidth, kHeight, [&](int x, int y) { return (uint8_t)colourAt(x, y); });
        testsupport::TempDir dir;
        bsbchart_status status = BSBCHART_E_ARGUMENT;
        std::vector<uint8_t> chartBytes = chartwriter::BuildChart(header, picture, type);
        ASSERT_FALSE(chartBytes.empty());
        cinterface::Handle chart = cinterface::Open(dir.Write("boxes.kap", chartBytes), &status);
        ASSERT_EQ(status, BSBCHART_OK);
        for (const EdgeCase& test : cases) {
            SCOPED_TRACE(std::string(test.name) + ", type " + std::to_string(type));
            std::vector<uint32_t> sums;
            std::vector<uint64_t> packed;
            SumsRequest request = {&test, type, colours, &sums, &packed};
            void* bitmap = nullptr;
            ASSERT_EQ(bsb::RunHandleWindow(chart.get(), nullptr, SumEdgesTwice, &request, &bitmap, nullptr), BSBCHART_OK);
            size_t count = test.edges.size();
            // Each box's sums, from the picture.
            std::vector<uint32_t> boxes(3 * count, 0);
            for (size_t k = 1; k < count; ++k)
                for (int y = test.r0; y < test.r1; ++y)
                    for (uint32_t x = test.edges[k - 1]; x < test.edges[k]; ++x)
                        for (int i = 0; i < 3; ++i) boxes[3 * k + i] += colours[4 * colourAt((int)x, y) + i];
            for (int pass = 0; pass < 2; ++pass) {
                const uint32_t* got = sums.data() + 3 * count * pass;
                uint32_t want[3] = {0, 0, 0};
                size_t wrong = 0;
                for (size_t k = 1; k < count; ++k)
                    for (int i = 0; i < 3; ++i) wrong += got[3 * k + i] - got[i] != (want[i] += boxes[3 * k + i]);
                EXPECT_EQ(wrong, 0u) << "pass " << pass;
            }
            if (!PackedSumsFit(test)) continue;
            for (int pass = 0; pass < 2; ++pass) {
                const uint64_t* got = packed.data() + count * pass;
                size_t wrong = 0;
                for (size_t k = 1; k < count; ++k)
                    for (int i = 0; i < 3; ++i) wrong += bsb::PackedField(got[k] - got[k - 1], i) != boxes[3 * k + i];
                EXPECT_EQ(wrong, 0u) << "packed, pass " << pass;
            }
        }
    }
}

}  // namespace
