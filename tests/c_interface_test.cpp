// The C interface as a host calls it, through the shared library: windows
// byte for byte as GetWindowBmp's, statuses and texts for every bad input,
// metadata, positions, allocators, and sweeps over heap limits and truncated
// files. The library never speaks on its own: every test runs with a message
// sink installed, and nothing may reach it but what the four exported calls
// say.
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <io.h>
#else
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "bsbchart_version.h"
#include "c_interface_support.h"
#include "row_reads.h"

namespace {

using cinterface::Bytes;
using cinterface::CountingAllocator;
using cinterface::Geography;
using cinterface::Handle;
using cinterface::Open;
using cinterface::PixelWindow;
using cinterface::TestChart;
using cinterface::Window;
using cinterface::WorldRect;
using cinterface::WorldWindow;
using testsupport::HostHeap;
using testsupport::MessageLog;
using testsupport::TempDir;
using testsupport::Utf16Path;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
const std::string kScope = "Your requirement is beyond the scope of the image.";

// The error text of a failure, without and with a path.
std::string Text(const bsbchart_error& error, const char* path = nullptr) {
    // 600 bytes holds every text these tests expect, the long-path cases included. The length
    // check confirms that nothing was cut, because a cut text would be shorter than the length
    // returned.
    char text[600];
    // The returned length is the length of the full text, not of what was stored. Comparing it
    // with strlen therefore fails whenever the buffer was too small.
    size_t length = bsbchart_error_text(&error, path, text, sizeof text);
    EXPECT_EQ(length, std::strlen(text));
    return text;
}

// Compares the stored bit patterns instead of the values. 0.0 and -0.0 then differ, and two
// identical NaNs are equal. That is the "bit for bit" sameness the extent, corner and line-end
// tests ask for.
bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// What one of the four exported calls returned, and the messages it showed.
struct Exported {
    // True when GetWindowBmp returned a block, that is, when the exported call succeeded.
    bool ok = false;
    // The bitmap copied out of the host heap before it was freed. It stays empty when the call
    // failed.
    Bytes bytes;
    // The messages the sink received during this one call. They are moved out of the fixture's log
    // so that TearDown does not count them against the C interface.
    std::vector<std::string> messages;
};

// Each test gets a fresh message log and temporary directory. Messages from the exported calls
// must be drained through TakeMessages right after each call, or TearDown will report them as
// coming from the C interface.
class CInterface : public ::testing::Test {
protected:
    // Messages the exported calls showed are taken out by the helpers below;
    // anything left came from the C interface, which must show nothing.
    void TearDown() override {
        // The snapshot is printed with the failure so the stray messages can be seen.
        EXPECT_TRUE(log_.Snapshot().empty()) << ::testing::PrintToString(log_.Snapshot());
    }

    // Pairs the result of an exported call with the messages logged since the last drain, then
    // clears the log. Every exported call in these tests goes through here, so the log is empty
    // again before the next handle call.
    Exported TakeMessages(bool ok, Bytes bytes = {}) {
        Exported result;
        result.ok = ok;
        result.bytes = std::move(bytes);
        // Snapshot is taken before Clear. The reverse order would always hand back an empty
        // message list.
        result.messages = log_.Snapshot();
        log_.Clear();
        return result;
    }

    Exported ExportedPixelWindow(const std::string& path, const bsbchart_rect& r) {
        // The log must already be empty. Otherwise a message left by an earlier handle call would
        // be wrongly attributed to GetWindowBmp.
        EXPECT_TRUE(log_.Snapshot().empty());
        // A private host heap per call. After the free below, its block count shows whether
        // GetWindowBmp left anything behind.
        HostHeap heap;
        auto wide = Utf16Path(path);
        // The rectangle's fields are passed in left, top, right, bottom order, so the same
        // bsbchart_rect drives both GetWindowBmp and the handle's pixel window.
        char* bitmap = GetWindowBmp(wide.data(), heap.get(), RECT{r.left, r.top, r.right, r.bottom});
        Bytes bytes;
        // The comma operator copies the bitmap's bytes before the block is handed back. Freeing
        // first would leave BitmapBytes reading a released block.
        if (bitmap) bytes = cinterface::BitmapBytes(bitmap), FreeChartBlock(heap.get(), bitmap);
        // Zero blocks means the exported call kept nothing beyond the bitmap it returned, on
        // success and on failure alike.
        EXPECT_EQ(heap.blocks(), 0u);
        return TakeMessages(bitmap != nullptr, bytes);
    }

    Exported ExportedWorldWindow(const std::string& path, const WorldRect& r) {
        // The same guard as the pixel form: leftover messages would be blamed on this call.
        EXPECT_TRUE(log_.Snapshot().empty());
        HostHeap heap;
        auto wide = Utf16Path(path);
        // The world overload takes the corners as four doubles in west, north, east, south order,
        // as WorldRect stores them.
        char* bitmap = GetWindowBmp(wide.data(), heap.get(), r.west, r.north, r.east, r.south);
        Bytes bytes;
        if (bitmap) bytes = cinterface::BitmapBytes(bitmap), FreeChartBlock(heap.get(), bitmap);
        EXPECT_EQ(heap.blocks(), 0u);
        return TakeMessages(bitmap != nullptr, bytes);
    }

    std::string Write(const std::string& name, const Bytes& bytes) {
        // An empty file would never exercise a chart. For the deliberately empty file the tests
        // call dir_.Write directly.
        EXPECT_FALSE(bytes.empty()) << name;
        return dir_.Write(name, bytes);
    }

    MessageLog log_;
    TempDir dir_;
};

// ---- Windows: the bytes GetWindowBmp gives ----------------------------------

// Every compression type, upright and skewed.
std::vector<TestChart> AllCharts(const TempDir& dir) {
    // Fourteen charts, one per compression type 1 to 7, each upright and skewed. Every chart gets
    // its own file name, so all of them exist in the directory at once.
    std::vector<TestChart> charts;
    for (int type = 1; type <= 7; ++type) {
        charts.push_back(cinterface::WriteChart(dir, "upright" + std::to_string(type) + ".kap", type,
                                                cinterface::Upright()));
        charts.push_back(cinterface::WriteChart(dir, "skewed" + std::to_string(type) + ".kap", type,
                                                cinterface::Skewed()));
    }
    return charts;
}

// Used only in SCOPED_TRACE, so a failing rectangle can be identified in the output.
std::string Describe(const bsbchart_rect& r) {
    return "(" + std::to_string(r.left) + ", " + std::to_string(r.top) + ", " +
           std::to_string(r.right) + ", " + std::to_string(r.bottom) + ")";
}

std::string Describe(const WorldRect& r) {
    // Decimal formats the world corners, so traces show the exact doubles that were passed.
    return "(" + cinterface::Decimal(r.west) + ", " + cinterface::Decimal(r.north) + ", " +
           cinterface::Decimal(r.east) + ", " + cinterface::Decimal(r.south) + ")";
}

// Charts are 45 × 23. Edges, corners, odd and even left columns, 2 × 2, the
// whole chart, and rectangles that reach past an edge.
const bsbchart_rect kPixelRects[] = {
    {0, 0, 44, 22}, {0, 0, 1, 1},   {43, 21, 44, 22}, {0, 21, 44, 22}, {43, 0, 44, 22},
    {3, 2, 7, 5},   {13, 1, 22, 9}, {9, 4, 34, 6},    {1, 0, 44, 22},  {8, 8, 15, 9},
    {44, 0, 45, 3}, {0, 21, 3, 23}, {-1, 0, 3, 3},    {0, -1, 3, 3},   {2, 2, 2, 2 + 30},
};

// The references are taken through GetWindowBmp before the handle is opened. The sharing test
// shows the exported calls refuse a chart while a handle holds it, so this order is required.
TEST_F(CInterface, PixelWindowsHoldGetWindowBmpsBytes) {
    for (const TestChart& chart : AllCharts(dir_)) {
        SCOPED_TRACE(chart.name);
        std::vector<Exported> references;
        // Each reference call drains its own messages, which keeps the log empty for the handle
        // calls that follow.
        for (const bsbchart_rect& r : kPixelRects) references.push_back(ExportedPixelWindow(chart.path, r));
        bsbchart_status status;
        Handle handle = Open(chart.path, &status);
        ASSERT_EQ(status, BSBCHART_OK);
        int successes = 0;
        for (size_t i = 0; i < std::size(kPixelRects); ++i) {
            SCOPED_TRACE(Describe(kPixelRects[i]));
            Window window = PixelWindow(handle.get(), kPixelRects[i]);
            const Exported& reference = references[i];
            // Where GetWindowBmp succeeds, the handle's default window, with doubled colours, must
            // give the same bytes, header and colour table included.
            if (reference.ok) {
                ++successes;
                EXPECT_EQ(window.status, BSBCHART_OK) << Text(window.error);
                EXPECT_EQ(window.bytes, reference.bytes);
            } else {
                // A refusal by GetWindowBmp shows exactly the one scope message, and the handle
                // reports the same case as BSBCHART_E_OUTSIDE with no block.
                EXPECT_EQ(reference.messages, std::vector<std::string>{kScope});
                EXPECT_EQ(window.status, BSBCHART_E_OUTSIDE);
                EXPECT_TRUE(window.bytes.empty());
            }
        }
        // Of the fifteen rectangles, the five that reach past an edge ({44,0,45,3}, {0,21,3,23},
        // the two starting at -1, and {2,2,2,32}) are refused. The other ten succeed.
        EXPECT_EQ(successes, 10);
    }
}

// World rectangles inside the chart, over its edges (an upright chart's
// window is clamped to it), wholly outside, and of zero size.
std::vector<WorldRect> WorldRects(const Geography& g) {
    // In the upright case, {6,9,7,8} starts at column 52 and {1,14,2,13} at row -32, both wholly
    // outside the 45 × 23 chart. {1,9,1,9} has zero size, and the last rectangle sits a hair
    // inside the whole chart.
    if (!g.skewed) {
        // Column 8 (x + 0.5), row 8 (10 - y): x -0.5 … 5.125, y 10 … 7.25.
        return {{-0.5, 10.0, 5.0, 7.25},       {0.3, 9.3, 2.1, 8.1},   {-3.0, 12.0, 1.0, 9.0},
                {4.0, 8.0, 9.0, 5.0},          {-3.0, 12.0, 9.0, 5.0}, {1.0, 9.0, 1.0, 9.0},
                {0.0, 9.9, 0.24, 9.76},        {6.0, 9.0, 7.0, 8.0},   {1.0, 14.0, 2.0, 13.0},
                {-0.4999, 9.999, 5.1, 7.2501}};
    }
    // World in pixels from chart position (ox, oy) = (14, 3) at 30 degrees.
    return {{-10.0, 5.0, 20.0, -10.0}, {-5.0, 0.0, 5.0, -8.0},   {-30.0, 30.0, 40.0, -40.0},
            {2.0, -2.0, 3.0, -3.0},    {0.0, 0.0, 0.0, 0.0},     {200.0, 300.0, 210.0, 290.0},
            {-14.5, 3.25, 12.75, -21.0}};
}

TEST_F(CInterface, WorldWindowsHoldGetWindowBmpsBytes) {
    for (const TestChart& chart : AllCharts(dir_)) {
        SCOPED_TRACE(chart.name);
        // The rectangle list follows the chart's geography, since upright and skewed charts map
        // world to pixels differently.
        std::vector<WorldRect> rects = WorldRects(chart.geography);
        std::vector<Exported> references;
        // The references again come before Open, for the same reason as in the pixel test.
        for (const WorldRect& r : rects) references.push_back(ExportedWorldWindow(chart.path, r));
        bsbchart_status status;
        Handle handle = Open(chart.path, &status);
        ASSERT_EQ(status, BSBCHART_OK);
        int successes = 0;
        for (size_t i = 0; i < rects.size(); ++i) {
            SCOPED_TRACE(Describe(rects[i]));
            // WorldWindow uses the handle's defaults, so its bytes are comparable with
            // GetWindowBmp's.
            Window window = WorldWindow(handle.get(), rects[i]);
            if (references[i].ok) {
                ++successes;
                EXPECT_EQ(window.status, BSBCHART_OK) << Text(window.error);
                EXPECT_EQ(window.bytes, references[i].bytes);
            } else {
                EXPECT_EQ(references[i].messages, std::vector<std::string>{kScope});
                EXPECT_EQ(window.status, BSBCHART_E_OUTSIDE);
                EXPECT_TRUE(window.bytes.empty());
            }
        }
        // Up to three rectangles per list may be refused, the ones wholly outside or degenerate.
        // Everything else must succeed.
        EXPECT_GE(successes, static_cast<int>(rects.size()) - 3);
    }
}

// Without the flag the colour table holds the values as the records store
// them; where the window takes whole bytes the rows are the same.
TEST_F(CInterface, WithoutDoubledColoursTheTableHoldsTheStoredValues) {
    // Three compression types give three table sizes. At type 4 and type 7 the info tests show 4
    // and 8 bits per pixel.
    for (int type : {1, 4, 7}) {
        TestChart chart = cinterface::WriteChart(dir_, "stored.kap", type, cinterface::Upright());
        SCOPED_TRACE(type);
        Handle handle = Open(chart.path);
        ASSERT_TRUE(handle);
        // Column 8 begins a byte at any of 1, 2, 4 or 8 bits per pixel, and 32 columns fill whole
        // bytes. The two windows can therefore differ only in their tables.
        bsbchart_rect rect = {8, 3, 39, 20};  // whole bytes: the rows are the same
        // The default window is the doubled-colour one. The next call passes flags 0, so only the
        // flag differs between the two.
        Window doubled = PixelWindow(handle.get(), rect);
        Window stored = PixelWindow(handle.get(), rect, BSBCHART_PALETTE_RGB, 0);
        ASSERT_EQ(stored.status, BSBCHART_OK);
        ASSERT_EQ(doubled.status, BSBCHART_OK);
        int bpp = cinterface::BitsPerPixel(type);
        // The table has one 4-byte entry per possible index: at 4 bits, 16 entries and 64 bytes.
        size_t entries = size_t{1} << bpp;
        Bytes table(4 * entries, 0);
        // The expected stored table is built from the writer's RGB/ records. Each entry holds
        // blue, green, red, then a zero byte, and records whose index does not fit the table are
        // skipped.
        for (const auto& record : cinterface::kRgb) {
            size_t index = record[0] & 0xFF;
            if (index >= entries) continue;
            table[4 * index + 0] = static_cast<uint8_t>(record[3]);
            table[4 * index + 1] = static_cast<uint8_t>(record[2]);
            table[4 * index + 2] = static_cast<uint8_t>(record[1]);
        }
        ASSERT_EQ(stored.bytes.size(), doubled.bytes.size());
        // The table starts right after the 40-byte bitmap header, so this slice is the colour
        // table alone.
        EXPECT_EQ(Bytes(stored.bytes.begin() + 40, stored.bytes.begin() + 40 + table.size()), table);
        // The headers match, and so do the rows after the table, so the flag changes nothing but
        // the colours.
        EXPECT_TRUE(std::equal(stored.bytes.begin(), stored.bytes.begin() + 40, doubled.bytes.begin()));
        EXPECT_TRUE(std::equal(stored.bytes.begin() + 40 + table.size(), stored.bytes.end(),
                               doubled.bytes.begin() + 40 + table.size()));
        // The palette query gives the same tables.
        uint8_t queried[1024];
        // 1024 bytes is the largest table, 256 entries of four bytes. The query without the flag
        // must give the stored values, and with the flag the table the doubled bitmap carries.
        ASSERT_EQ(bsbchart_get_palette(handle.get(), BSBCHART_PALETTE_RGB, 0, queried), BSBCHART_OK);
        EXPECT_TRUE(std::equal(table.begin(), table.end(), queried));
        ASSERT_EQ(bsbchart_get_palette(handle.get(), BSBCHART_PALETTE_RGB, BSBCHART_DOUBLED_COLOURS,
                                       queried),
                  BSBCHART_OK);
        EXPECT_TRUE(std::equal(doubled.bytes.begin() + 40, doubled.bytes.begin() + 40 + table.size(),
                               queried));
    }
}

// GetWindowBmp refuses windows under 2 × 2; a handle takes 1 × 1 and single
// rows and columns, with the bytes GetWindowBmp's rule gives: rows copied
// in whole bytes from the byte holding the left column.
TEST_F(CInterface, HandleTakesOnePixelWindows) {
    for (int type : {1, 4, 7}) {
        TestChart chart = cinterface::WriteChart(dir_, "small.kap", type, cinterface::Upright());
        SCOPED_TRACE(type);
        const bsbchart_rect rects[] = {{0, 0, 0, 0}, {44, 22, 44, 22}, {17, 9, 17, 9},
                                       {5, 7, 30, 7}, {40, 0, 40, 22}};
        for (const bsbchart_rect& r : rects) {
            // Each rectangle is narrower or shorter than 2 pixels and is refused. The 2 × 2 call
            // beside it succeeds, showing the refusal comes from the size alone.
            EXPECT_FALSE(ExportedPixelWindow(chart.path, r).ok);
            // That call's success is asserted inside the loop, once per rectangle, and its
            // messages are drained like every other exported call.
            EXPECT_TRUE(ExportedPixelWindow(chart.path, {0, 0, 1, 1}).ok);
        }
        // A 2 × 2 window whose colour table the handle's one-pixel windows must reproduce.
        Exported tableSource = ExportedPixelWindow(chart.path, {0, 0, 1, 1});
        Handle handle = Open(chart.path);
        ASSERT_TRUE(handle);
        int bpp = cinterface::BitsPerPixel(type);
        size_t tableSize = 4 * (size_t{1} << bpp);
        for (const bsbchart_rect& r : rects) {
            SCOPED_TRACE(Describe(r));
            Window window = PixelWindow(handle.get(), r);
            ASSERT_EQ(window.status, BSBCHART_OK) << Text(window.error);
            // The bounds are inclusive: {5,7,30,7} is 26 columns by 1 row.
            uint32_t w = r.right - r.left + 1, h = r.bottom - r.top + 1;
            // The stride rounds each row's bits up to a multiple of 32. At 4 bits and w = 26: 104
            // bits → (104+31)/32 = 4 words → 16 bytes.
            uint32_t stride = (bpp * w + 31) / 32 * 4;
            const char* b = reinterpret_cast<const char*>(window.bytes.data());
            EXPECT_EQ(testsupport::LeI32(b + 4), static_cast<int32_t>(w));
            // A negative height marks rows stored top-down.
            EXPECT_EQ(testsupport::LeI32(b + 8), -static_cast<int32_t>(h));
            // The header's field at offset 20, checked against the stride times the height.
            EXPECT_EQ(testsupport::Le32(b + 20), stride * h);
            ASSERT_EQ(window.bytes.size(), 40 + tableSize + stride * h);
            EXPECT_TRUE(std::equal(tableSource.bytes.begin() + 40,
                                   tableSource.bytes.begin() + 40 + tableSize, window.bytes.begin() + 40));
            // Reproduces the exported rule. The row starts at the byte holding the left column,
            // and only whole bytes of w pixels are copied. At 4 bits, {5,7,30,7} gives first = 4
            // and copied = 4·26/8·2 = 26 pixels, columns 4 to 29.
            uint32_t perByte = 8 / bpp;
            uint32_t first = r.left / perByte * perByte;
            // The integer division cuts partial bytes. A 1 × 1 window at 1 or 4 bits copies 0
            // pixels, so its row is zero padding only, while at 8 bits it copies the one pixel.
            uint32_t copied = bpp * w / 8 * perByte;
            for (uint32_t j = 0; j < h; ++j) {
                Bytes row(stride, 0);
                for (uint32_t i = 0; i < copied; ++i)
                    row[i / perByte] |= static_cast<uint8_t>(chart.picture.at(first + i, r.top + j)
                                                             << (8 - bpp * (i % perByte + 1)));
                EXPECT_TRUE(std::equal(row.begin(), row.end(),
                                       window.bytes.begin() + 40 + tableSize + j * stride))
                    << "row " << j;
            }
        }
    }
}

// ---- Windows without doubled colours: exactly the pixels asked for ---------

// A window's size, bits per pixel and index of every pixel; `padded` is
// false when a bit past a row's last pixel is set.
struct Indices {
    // The width and height come back as positive values, even though the header stores the height
    // negated.
    int32_t width = 0, height = 0;
    int bpp = 0;
    // Starts true and is cleared on the first set bit past a row's last pixel.
    bool padded = true;
    std::vector<uint32_t> at;  // row by row
};

Indices IndicesOf(const Window& window) {
    Indices out;
    const char* b = reinterpret_cast<const char*>(window.bytes.data());
    out.width = testsupport::LeI32(b + 4);
    // Negated, because the header stores the height negative for top-down rows.
    out.height = -testsupport::LeI32(b + 8);
    out.bpp = testsupport::Le16(b + 14);
    uint32_t stride = (out.bpp * out.width + 31) / 32 * 4;
    // The rows start after the 40-byte header and a full table of 2^bpp four-byte entries: 64
    // bytes of table at 4 bits.
    const uint8_t* rows = window.bytes.data() + 40 + (size_t{4} << out.bpp);
    for (int32_t j = 0; j < out.height; ++j) {
        const uint8_t* row = rows + j * stride;
        for (int32_t i = 0; i < out.width; ++i) {
            uint32_t bit = i * out.bpp;
            // Reads pixel i from the high bits down. At 4 bits and i = 3: bit 12 is in byte 1,
            // shifted by 8 - 4 - 4 = 0, so it is the low nibble.
            out.at.push_back((row[bit / 8] >> (8 - out.bpp - bit % 8)) & ((1u << out.bpp) - 1));
        }
        // Every bit from the last pixel to the end of the stride must be zero.
        for (uint32_t bit = out.bpp * out.width; bit < 8 * stride; ++bit)
            if (row[bit / 8] & (0x80u >> (bit % 8))) out.padded = false;
    }
    return out;
}

// A 1- or 4-bit chart and its twin written at 8 bits from the same picture,
// whose windows copy whole pixels whatever the columns: without doubled
// colours every window of the two holds the same indices, and a pixel
// window holds the picture's pixels.
TEST_F(CInterface, WindowsWithoutDoubledColoursHoldExactlyTheirPixels) {
    // These rectangles start on odd and even columns, including single pixels, single rows and
    // columns, and the whole chart, so a window that copies whole bytes would show up as a wrong
    // size or wrong indices.
    const bsbchart_rect rects[] = {
        {11, 2, 16, 5}, {1, 0, 6, 3},   {3, 4, 3, 9},    {0, 0, 0, 0},  {44, 0, 44, 22},
        {43, 1, 44, 2},             {5, 7, 30, 7},  {7, 2, 15, 11},  {0, 0, 44, 22}, {9, 0, 17, 22},
        {2, 3, 40, 20},             {13, 5, 13, 5}, {6, 10, 40, 10}, {1, 1, 44, 1},
    };
    for (int type : {1, 2, 4}) {
        for (const Geography& g : {cinterface::Upright(), cinterface::Skewed()}) {
            TestChart chart = cinterface::WriteChart(dir_, "exact.kap", type, g);
            // The 8-bit twin shares the header and picture. Its world windows pick pixels the same
            // way, so the indices must match whatever the source's bit depth.
            Bytes twin = chartwriter::BuildChart(chart.header, chart.picture, 7);
            std::string twinPath = dir_.Write("exact8.kap", twin);
            SCOPED_TRACE("type " + std::to_string(type) + (g.skewed ? ", skewed" : ", upright"));
            Handle handle = Open(chart.path);
            Handle wide = Open(twinPath);
            ASSERT_TRUE(handle && wide);
            for (const bsbchart_rect& r : rects) {
                SCOPED_TRACE(Describe(r));
                // Flags 0 asks for exactly the requested pixels. The width is checked against the
                // rectangle itself, not rounded to whole bytes as in the doubled-colour test
                // above.
                Window window = PixelWindow(handle.get(), r, BSBCHART_PALETTE_RGB, 0);
                ASSERT_EQ(window.status, BSBCHART_OK) << Text(window.error);
                Indices got = IndicesOf(window);
                EXPECT_TRUE(got.padded);
                ASSERT_EQ(got.width, r.right - r.left + 1);
                ASSERT_EQ(got.height, r.bottom - r.top + 1);
                for (int32_t j = 0; j < got.height; ++j)
                    for (int32_t i = 0; i < got.width; ++i)
                        ASSERT_EQ(got.at[j * got.width + i], chart.picture.at(r.left + i, r.top + j))
                            << "pixel " << i << ", " << j;
            }
            // World windows are compared index by index with the twin, and a refusal by one must
            // be a refusal with the same status by the other.
            for (const WorldRect& r : WorldRects(g)) {
                SCOPED_TRACE(Describe(r));
                Window window = WorldWindow(handle.get(), r, BSBCHART_PALETTE_RGB, 0);
                Window reference = WorldWindow(wide.get(), r, BSBCHART_PALETTE_RGB, 0);
                ASSERT_EQ(window.status, reference.status);
                // Both were refused with the same status, so there are no bytes to compare.
                if (window.status != BSBCHART_OK) continue;
                Indices got = IndicesOf(window), expected = IndicesOf(reference);
                EXPECT_TRUE(got.padded);
                EXPECT_EQ(got.width, expected.width);
                EXPECT_EQ(got.height, expected.height);
                EXPECT_EQ(got.at, expected.at);
            }
        }
    }
}

// The block is the allocator's that the call names, and it alone stays.
TEST_F(CInterface, WindowsComeFromTheNamedAllocator) {
    TestChart chart = cinterface::WriteChart(dir_, "alloc.kap", 4, cinterface::Skewed());
    // The exported references are taken before the handle exists, since a held chart refuses
    // GetWindowBmp.
    Exported pixelReference = ExportedPixelWindow(chart.path, {3, 2, 30, 20});
    Exported worldReference = ExportedWorldWindow(chart.path, {-10.0, 5.0, 20.0, -10.0});
    ASSERT_TRUE(pixelReference.ok && worldReference.ok);

    CountingAllocator handleMemory;
    bsbchart_allocator handleAllocator = handleMemory.get();
    bsbchart_status status;
    Handle handle = Open(chart.path, &status, &handleAllocator);
    ASSERT_EQ(status, BSBCHART_OK);
    // How many blocks the open handle holds. The window calls below must leave this count
    // unchanged.
    size_t handleBlocks = handleMemory.live();
    EXPECT_GT(handleBlocks, 0u);

    CountingAllocator windowMemory;
    bsbchart_allocator windowAllocator = windowMemory.get();
    void* bitmap = nullptr;
    ASSERT_EQ(bsbchart_pixel_window(handle.get(), {3, 2, 30, 20}, BSBCHART_PALETTE_RGB,
                                    BSBCHART_DOUBLED_COLOURS, &windowAllocator, &bitmap, nullptr),
              BSBCHART_OK);
    // The window comes back as one block from the allocator named in the call. None of it comes
    // from the handle's allocator.
    EXPECT_EQ(windowMemory.live(), 1u);
    EXPECT_EQ(handleMemory.live(), handleBlocks);
    EXPECT_EQ(cinterface::BitmapBytes(bitmap), pixelReference.bytes);
    // The block's size is exactly the bitmap's, so the host may hand it on without knowing of any
    // extra bytes.
    EXPECT_EQ(windowMemory.liveBytes(), pixelReference.bytes.size());
    // The host releases the block itself, through the same allocator.
    windowAllocator.release(windowAllocator.context, bitmap);
    EXPECT_EQ(windowMemory.live(), 0u);

    // A host heap through bsbchart_heap_allocator: the bitmap is one of its
    // blocks, freed like GetWindowBmp's.
    HostHeap heap;
    bsbchart_allocator heapAllocator;
    // Wraps the host heap in an allocator. The world window's block then lives in that heap and is
    // freed with FreeChartBlock, like GetWindowBmp's blocks.
    ASSERT_EQ(bsbchart_heap_allocator(heap.get(), &heapAllocator), BSBCHART_OK);
    ASSERT_EQ(bsbchart_world_window(handle.get(), -10.0, 5.0, 20.0, -10.0, BSBCHART_PALETTE_RGB,
                                    BSBCHART_DOUBLED_COLOURS, &heapAllocator, &bitmap, nullptr),
              BSBCHART_OK);
    EXPECT_EQ(heap.blocks(), 1u);
    EXPECT_EQ(cinterface::BitmapBytes(bitmap), worldReference.bytes);
    FreeChartBlock(heap.get(), bitmap);
    EXPECT_EQ(heap.blocks(), 0u);
    // Closing the handle must return every block its allocator gave.
    handle.reset();
    EXPECT_EQ(handleMemory.live(), 0u);
    EXPECT_EQ(windowMemory.live(), 0u);
    // Neither allocator counted a release of a block it had not given.
    EXPECT_EQ(handleMemory.foreignReleases() + windowMemory.foreignReleases(), 0u);

    // The handle itself in a host heap.
    {
        // The open handle's own blocks live in the host heap, and closing it empties the heap.
        HostHeap handleHeap;
        bsbchart_allocator allocator;
        ASSERT_EQ(bsbchart_heap_allocator(handleHeap.get(), &allocator), BSBCHART_OK);
        Handle inHeap = Open(chart.path, &status, &allocator);
        ASSERT_EQ(status, BSBCHART_OK);
        EXPECT_GT(handleHeap.blocks(), 0u);
        inHeap.reset();
        EXPECT_EQ(handleHeap.blocks(), 0u);
    }
}

// ---- Statuses for bad arguments ---------------------------------------------

TEST_F(CInterface, NullPointersAndBadArgumentsAreStatuses) {
    TestChart chart = cinterface::WriteChart(dir_, "args.kap", 4, cinterface::Upright());
    Handle handle = Open(chart.path);
    ASSERT_TRUE(handle);
    const bsbchart* c = handle.get();
    bsbchart_error error;
    // Fills the error record with 0x55 bytes before each call, so the checks can only pass on
    // fields the call wrote itself.
    auto fresh = [&error] {
        std::memset(&error, 0x55, sizeof error);
        return &error;
    };
    // Each refusal names the argument and says why: the text, and the name
    // in `record` (the numbers the text shows are in `row` and
    // `system_error`).
    auto argument = [&error](bsbchart_status status, const std::string& what, const std::string& text) {
        // The returned status and the stored status must agree. The record names the argument, and
        // the text appears alone and with ": path" appended.
        EXPECT_EQ(status, BSBCHART_E_ARGUMENT) << what;
        EXPECT_EQ(error.status, BSBCHART_E_ARGUMENT) << what;
        EXPECT_NE(error.record[0], 0) << what;
        EXPECT_EQ(Text(error), text) << what;
        EXPECT_EQ(Text(error, "c.kap"), text + ": c.kap") << what;
    };
    const std::string kAllocator = "allocator without an allocate or a release function";

    // The out-pointer starts as a stray address. A failing open must set it to null rather than
    // leave it alone.
    bsbchart* opened = reinterpret_cast<bsbchart*>(&error);  // garbage the call must clear
    argument(bsbchart_open(nullptr, nullptr, &opened, fresh()), "open: path", "path is NULL");
    EXPECT_EQ(opened, nullptr);
    argument(bsbchart_open(chart.path.c_str(), nullptr, nullptr, fresh()), "open: out-pointer",
             "chart is NULL");
    auto wide = Utf16Path(chart.path);
    opened = reinterpret_cast<bsbchart*>(&error);
    argument(bsbchart_open_utf16(nullptr, nullptr, &opened, fresh()), "open_utf16: path", "path is NULL");
    EXPECT_EQ(opened, nullptr);
    argument(bsbchart_open_utf16(reinterpret_cast<const uint16_t*>(wide.data()), nullptr, nullptr,
                                 fresh()),
             "open_utf16: out-pointer", "chart is NULL");
    CountingAllocator memory;
    // Two copies of a counting allocator, the first without allocate and the second without
    // release. Open must reject either before allocating anything.
    bsbchart_allocator halves[2] = {memory.get(), memory.get()};
    halves[0].allocate = nullptr;
    halves[1].release = nullptr;
    for (const bsbchart_allocator& half : halves) {
        argument(bsbchart_open(chart.path.c_str(), &half, &opened, fresh()), "open: allocator", kAllocator);
        EXPECT_EQ(opened, nullptr);
    }
    // Neither half-allocator was called.
    EXPECT_EQ(memory.allocations(), 0u);
    // No error record at all is fine too.
    EXPECT_EQ(bsbchart_open(nullptr, nullptr, &opened, nullptr), BSBCHART_E_ARGUMENT);

    bsbchart_info info;
    // Calls that return a status but take no error record report bad arguments through the status
    // alone.
    EXPECT_EQ(bsbchart_get_info(nullptr, &info), BSBCHART_E_ARGUMENT);
    EXPECT_EQ(bsbchart_get_info(c, nullptr), BSBCHART_E_ARGUMENT);
    EXPECT_EQ(bsbchart_get_field(nullptr, BSBCHART_FIELD_NAME), nullptr);
    // Field indices outside 0 … BSBCHART_FIELD_COUNT - 1 give null, the same as an absent field.
    EXPECT_EQ(bsbchart_get_field(c, -1), nullptr);
    EXPECT_EQ(bsbchart_get_field(c, BSBCHART_FIELD_COUNT), nullptr);
    size_t length = 99;
    EXPECT_EQ(bsbchart_header_text(nullptr, &length), nullptr);
    // A null chart sets the length to 0 before returning null.
    EXPECT_EQ(length, 0u);
    // The length pointer is optional.
    EXPECT_NE(bsbchart_header_text(c, nullptr), nullptr);

    double x = 0, y = 0;
    argument(bsbchart_pixel_to_world(nullptr, 1, 1, &x, &y, fresh()), "pixel_to_world: chart", "chart is NULL");
    argument(bsbchart_pixel_to_world(c, 1, 1, nullptr, &y, fresh()), "pixel_to_world: x", "x is NULL");
    argument(bsbchart_pixel_to_world(c, 1, 1, &x, nullptr, fresh()), "pixel_to_world: y", "y is NULL");
    // Conversions refuse non-finite positions as arguments instead of passing NaN through the
    // polynomials.
    argument(bsbchart_pixel_to_world(c, kNaN, 1, &x, &y, fresh()), "pixel_to_world: NaN",
             "pixel position not a finite number");
    argument(bsbchart_world_to_pixel(nullptr, 1, 1, &x, &y, fresh()), "world_to_pixel: chart", "chart is NULL");
    argument(bsbchart_world_to_pixel(c, 1, 1, nullptr, &y, fresh()), "world_to_pixel: column", "column is NULL");
    argument(bsbchart_world_to_pixel(c, 1, 1, &x, nullptr, fresh()), "world_to_pixel: row", "row is NULL");
    argument(bsbchart_world_to_pixel(c, 1, kInf, &x, &y, fresh()), "world_to_pixel: infinite",
             "world position not a finite number");
    double w, n, e, s;
    argument(bsbchart_world_extent(nullptr, &w, &n, &e, &s, fresh()), "world_extent: chart", "chart is NULL");
    argument(bsbchart_world_extent(c, nullptr, &n, &e, &s, fresh()), "world_extent: west", "west is NULL");
    argument(bsbchart_world_extent(c, &w, nullptr, &e, &s, fresh()), "world_extent: north", "north is NULL");
    argument(bsbchart_world_extent(c, &w, &n, nullptr, &s, fresh()), "world_extent: east", "east is NULL");
    argument(bsbchart_world_extent(c, &w, &n, &e, nullptr, fresh()), "world_extent: south", "south is NULL");

    // One row per refusal of the two window calls. Each row names the argument, its flags and
    // allocator, and the expected text.
    struct PixelCase {
        const char* what;
        const bsbchart* chart;
        bsbchart_rect rect;
        int32_t palette;
        uint32_t flags;
        bool withBitmap;
        int allocator;  // 0 none, 1 without allocate, 2 without release
        std::string text;
    };
    // A valid pixel rectangle, so that only the field under test is wrong.
    const bsbchart_rect ok = {1, 1, 10, 10};
    const PixelCase pixelCases[] = {
        {"chart", nullptr, ok, 0, 1, true, 0, "chart is NULL"},
        {"bitmap", c, ok, 0, 1, false, 0, "bitmap is NULL"},
        {"right < left", c, {5, 1, 4, 10}, 0, 1, true, 0,
         "window columns 5 ... 4 are inverted (right before left)"},
        {"bottom < top", c, {1, 5, 10, 4}, 0, 1, true, 0,
         "window rows 5 ... 4 are inverted (bottom above top)"},
        {"both inverted", c, {10, 10, 1, 1}, 0, 1, true, 0,
         "window columns 10 ... 1 are inverted (right before left)"},
        {"palette -1", c, ok, -1, 1, true, 0, "palette -1 is unknown"},
        {"palette count", c, ok, BSBCHART_PALETTE_COUNT, 1, true, 0, "palette 8 is unknown"},
        {"palette 1000", c, ok, 1000, 1, true, 0, "palette 1000 is unknown"},
        {"area average", c, ok, 0, BSBCHART_DOUBLED_COLOURS | BSBCHART_AREA_AVERAGE, true, 0,
         "flags 3 hold one this call does not know"},
        {"unknown flag", c, ok, 0, 4, true, 0, "flags 4 hold one this call does not know"},
        {"high flag", c, ok, 0, 0x80000000u, true, 0, "flags 2147483648 hold one this call does not know"},
        {"allocate missing", c, ok, 0, 1, true, 1, kAllocator},
        {"release missing", c, ok, 0, 1, true, 2, kAllocator},
    };
    // Each case is run through the pixel window and, unless its rectangle is inverted, through the
    // world window.
    for (const PixelCase& pc : pixelCases) {
        // The bitmap pointer starts as a stray address and must come back null.
        void* bitmap = &error;
        // 1 selects the allocator without allocate, 2 the one without release.
        bsbchart_allocator* allocator = pc.allocator ? &halves[pc.allocator - 1] : nullptr;
        argument(bsbchart_pixel_window(pc.chart, pc.rect, pc.palette, pc.flags, allocator,
                                       pc.withBitmap ? &bitmap : nullptr, fresh()),
                 pc.what, pc.text);
        if (pc.withBitmap) EXPECT_EQ(bitmap, nullptr) << pc.what;
        bitmap = &error;
        WorldRect world = {0.5, 9.5, 1.5, 8.5};
        // The world window's rectangle is fixed and valid, so the inverted-rectangle cases have
        // nothing to test there.
        if (pc.rect.right < pc.rect.left || pc.rect.bottom < pc.rect.top) continue;
        argument(bsbchart_world_window(pc.chart, world.west, world.north, world.east, world.south,
                                       pc.palette, pc.flags, allocator,
                                       pc.withBitmap ? &bitmap : nullptr, fresh()),
                 pc.what, pc.text);
        if (pc.withBitmap) EXPECT_EQ(bitmap, nullptr) << pc.what;
    }
    // None of the refused calls allocated anything.
    EXPECT_EQ(memory.allocations(), 0u);

    // Each corner NaN in turn, west past east, south above north, and both longitudes infinite.
    const WorldRect badWorld[] = {{kNaN, 9.5, 1.5, 8.5}, {0.5, kNaN, 1.5, 8.5}, {0.5, 9.5, kNaN, 8.5},
                                  {0.5, 9.5, 1.5, kNaN}, {1.5, 9.5, 0.5, 8.5},  {0.5, 8.5, 1.5, 9.5},
                                  {kInf, 9.5, -kInf, 8.5}};
    for (const WorldRect& r : badWorld) {
        void* bitmap = &error;
        // Flags 1 is BSBCHART_DOUBLED_COLOURS, a valid flag, so only the rectangle is wrong.
        argument(bsbchart_world_window(c, r.west, r.north, r.east, r.south, 0, 1, nullptr, &bitmap,
                                       fresh()),
                 Describe(r), "world rectangle inverted or not a number (west <= east, south <= north)");
        EXPECT_EQ(bitmap, nullptr);
    }

    uint8_t table[1024];
    EXPECT_EQ(bsbchart_get_palette(nullptr, 0, 0, table), BSBCHART_E_ARGUMENT);
    EXPECT_EQ(bsbchart_get_palette(c, 0, 0, nullptr), BSBCHART_E_ARGUMENT);
    EXPECT_EQ(bsbchart_get_palette(c, -1, 0, table), BSBCHART_E_ARGUMENT);
    EXPECT_EQ(bsbchart_get_palette(c, BSBCHART_PALETTE_COUNT, 0, table), BSBCHART_E_ARGUMENT);
    // The area-average flag is refused by the palette query, as by the plain windows, but
    // reduced_window accepts it.
    EXPECT_EQ(bsbchart_get_palette(c, 0, BSBCHART_AREA_AVERAGE, table), BSBCHART_E_ARGUMENT);

    bsbchart_allocator allocator;
    HostHeap heap;
    EXPECT_EQ(bsbchart_heap_allocator(nullptr, &allocator), BSBCHART_E_ARGUMENT);
    EXPECT_EQ(bsbchart_heap_allocator(heap.get(), nullptr), BSBCHART_E_ARGUMENT);

    // Closing and freeing null do nothing.
    bsbchart_close(nullptr);
    bsbchart_free(nullptr);
    EXPECT_EQ(bsbchart_palette_key(-1), nullptr);
    EXPECT_EQ(bsbchart_palette_key(BSBCHART_PALETTE_COUNT), nullptr);
    char text[64];
    // With no error record, the text is the bad-argument text, and the length counts it without
    // the terminator.
    EXPECT_EQ(bsbchart_error_text(nullptr, nullptr, text, sizeof text), std::strlen("bad argument"));
    EXPECT_STREQ(text, "bad argument");
}

// A palette the chart does not carry is its own status, naming the record.
TEST_F(CInterface, MissingPaletteNamesItsRecord) {
    TestChart chart = cinterface::WriteChart(dir_, "palettes.kap", 4, cinterface::Upright());
    Handle handle = Open(chart.path);
    ASSERT_TRUE(handle);
    // Every palette other than RGB. The writer's chart carries only RGB/, as the info test for a
    // plain chart shows.
    for (int32_t palette = BSBCHART_PALETTE_DAY; palette < BSBCHART_PALETTE_COUNT; ++palette) {
        const char* key = bsbchart_palette_key(palette);
        SCOPED_TRACE(key);
        for (uint32_t flags : {0u, BSBCHART_DOUBLED_COLOURS}) {
            // With and without doubled colours, the missing palette fails before any pixels are
            // read. The record holds the palette's key, the same string bsbchart_palette_key
            // returns.
            Window window = PixelWindow(handle.get(), {0, 0, 5, 5}, palette, flags);
            EXPECT_EQ(window.status, BSBCHART_E_PALETTE);
            EXPECT_STREQ(window.error.record, key);
            EXPECT_EQ(Text(window.error), std::string("the chart has no ") + key + " palette");
            EXPECT_TRUE(window.bytes.empty());
            // The world window reports the same status and record.
            window = WorldWindow(handle.get(), {0.5, 9.5, 1.5, 8.5}, palette, flags);
            EXPECT_EQ(window.status, BSBCHART_E_PALETTE);
            EXPECT_STREQ(window.error.record, key);
            uint8_t table[1024];
            EXPECT_EQ(bsbchart_get_palette(handle.get(), palette, flags, table), BSBCHART_E_PALETTE);
        }
    }
}

// ---- Statuses for files -----------------------------------------------------

struct OpenResult {
    bsbchart_status status;
    bsbchart_error error;
    bool handle;
};

OpenResult OpenBytes(const char* path) {
    // The result is plain data, so it can cross the pipe in OpenAsUnprivileged as raw bytes.
    OpenResult result{};
    // The chart pointer starts as a stray address. The handle flag then shows whether open really
    // left a chart.
    bsbchart* chart = reinterpret_cast<bsbchart*>(&result);
    std::memset(&result.error, 0x55, sizeof result.error);
    result.status = bsbchart_open(path, nullptr, &chart, &result.error);
    result.handle = chart != nullptr;
    // Closed at once, even when null: the caller only needs the status and the error record.
    bsbchart_close(chart);
    return result;
}

TEST_F(CInterface, FilesThatAreNoChartsGetTheirStatus) {
    TestChart chart = cinterface::WriteChart(dir_, "whole.kap", 4, cinterface::Upright());
    // Starts with a VER/ and a BSB/ line, as a header would, but carries no image.
    std::string text = "VER/3.0\r\nBSB/NA=NOT A CHART\r\nThis is a text file.\r\n";
    struct Case {
        const char* name;
        Bytes bytes;
        bsbchart_status status;
        const char* text;
    };
    // The header has a BSB/ record with RB= but no RA=. The file is otherwise whole, so open
    // reaches the raster-size check.
    Bytes noSize = chartwriter::BuildChart("VER/3.0\r\nBSB/NA=X,RB=4,4\r\n",
                                           cinterface::RunPicture(4, 4, 4, 1), 4);
    // Any file not whole from header to trailer fails as a missing or truncated header, even one
    // cut inside its rows, so open checks the whole layout.
    const Case cases[] = {
        {"empty", {}, BSBCHART_E_HEADER, "header missing or truncated"},
        {"three bytes", {1, 2, 3}, BSBCHART_E_HEADER, "header missing or truncated"},
        {"text", Bytes(text.begin(), text.end()), BSBCHART_E_HEADER, "header missing or truncated"},
        {"cut in its rows", Bytes(chart.bytes.begin(), chart.bytes.begin() + chart.header.size() + 60),
         BSBCHART_E_HEADER, "header missing or truncated"},
        {"without its trailer", Bytes(chart.bytes.begin(), chart.bytes.end() - 4), BSBCHART_E_HEADER,
         "header missing or truncated"},
        {"without its last byte", Bytes(chart.bytes.begin(), chart.bytes.end() - 1),
         BSBCHART_E_HEADER, "header missing or truncated"},
        {"without RA=", noSize, BSBCHART_E_RASTER_SIZE, "raster size record missing or invalid"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir_.Write(std::string(c.name) + ".kap", c.bytes);
        OpenResult result = OpenBytes(path.c_str());
        EXPECT_EQ(result.status, c.status);
        EXPECT_FALSE(result.handle);
        EXPECT_EQ(result.error.status, c.status);
        // Open failures name no row and no record.
        EXPECT_EQ(result.error.row, -1);
        EXPECT_STREQ(result.error.record, "");
        EXPECT_EQ(Text(result.error), c.text);
        EXPECT_EQ(Text(result.error, path.c_str()), std::string(c.text) + ": " + path);
    }
}

TEST_F(CInterface, OpenFailuresGetTheSystemsCause) {
    OpenResult missing = OpenBytes(dir_.PathOf("missing.kap").c_str());
    EXPECT_EQ(missing.status, BSBCHART_E_NOT_FOUND);
    EXPECT_FALSE(missing.handle);
    // Both systems use 2 for a missing file.
    EXPECT_EQ(missing.error.system_error, 2);  // ENOENT, and ERROR_FILE_NOT_FOUND
    EXPECT_EQ(Text(missing.error, "charts/a.kap"), "no such file: charts/a.kap");

    // A missing directory in the path is also reported as not found.
    OpenResult inMissingDirectory = OpenBytes(dir_.PathOf("none/chart.kap").c_str());
    EXPECT_EQ(inMissingDirectory.status, BSBCHART_E_NOT_FOUND);
}

// On Windows too, where the system refuses a directory as "access denied".
TEST_F(CInterface, DirectoryIsNotARegularFile) {
    // With and without a trailing slash. The status must not depend on how the system reports a
    // directory.
    for (const std::string& path : {dir_.path(), dir_.path() + "/"}) {
        OpenResult directory = OpenBytes(path.c_str());
        EXPECT_EQ(directory.status, BSBCHART_E_NOT_REGULAR) << Text(directory.error);
        EXPECT_FALSE(directory.handle);
        EXPECT_EQ(Text(directory.error, "d"), "not a regular file: d");
    }
}

#if !defined(_WIN32)
// OpenBytes of each path, in a child process that runs as `nobody` when
// this one is root, since root may read any file. The results come back
// through a pipe; an empty vector when the child could not report.
std::vector<OpenResult> OpenAsUnprivileged(const std::vector<std::string>& paths) {
    // The pipe carries raw OpenResult records from the child to the parent.
    int ends[2];
    if (pipe(ends) != 0) return {};
    pid_t child = fork();
    if (child == 0) {
        close(ends[0]);
        // The user and group id that the helper's comment calls nobody.
        const uid_t nobody = 65534;
        // Group membership is dropped first, then the group id, then the user id. After setuid the
        // process could no longer change its groups. A caller that is not root skips all three.
        bool dropped = geteuid() != 0 || (setgroups(0, nullptr) == 0 && setgid(nobody) == 0 &&
                                          setuid(nobody) == 0 && geteuid() == nobody);
        for (const std::string& path : paths) {
            OpenResult result = OpenBytes(path.c_str());
            // A child that could not drop root writes nothing, so the parent sees too few results.
            if (dropped && write(ends[1], &result, sizeof result) != sizeof result) break;
        }
        // _exit leaves without running atexit handlers or flushing stdio buffers inherited from
        // the parent.
        _exit(dropped ? 0 : 1);
    }
    close(ends[1]);
    std::vector<OpenResult> results;
    OpenResult result;
    while (child > 0 && read(ends[0], &result, sizeof result) == sizeof result) results.push_back(result);
    close(ends[0]);
    int status = -1;
    if (child > 0) waitpid(child, &status, 0);
    // Any failed exit or short count yields an empty vector, which the test reports as a child
    // that could not run.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || results.size() != paths.size()) return {};
    return results;
}

// A file its opener may not read, beside one it may: only the first is
// refused, for want of permission. Root runs the opens as `nobody`.
TEST_F(CInterface, UnreadableFileIsPermissionDenied) {
    TestChart locked = cinterface::WriteChart(dir_, "locked.kap", 4, cinterface::Upright());
    TestChart readable = cinterface::WriteChart(dir_, "readable.kap", 4, cinterface::Upright());
    // Others may pass through the directory but not list it, so nobody can reach both files by
    // name.
    ASSERT_EQ(chmod(dir_.path().c_str(), 0711), 0);  // others may reach the files
    // Mode 0: no one but root may read the locked file.
    ASSERT_EQ(chmod(locked.path.c_str(), 0), 0);
    ASSERT_EQ(chmod(readable.path.c_str(), 0644), 0);
    std::vector<OpenResult> results = OpenAsUnprivileged({locked.path, readable.path});
    // The mode is restored before any assertion can end the test.
    chmod(locked.path.c_str(), 0600);
    ASSERT_EQ(results.size(), 2u) << "the unprivileged child could not run or report";
    EXPECT_EQ(results[0].status, BSBCHART_E_PERMISSION);
    EXPECT_FALSE(results[0].handle);
    EXPECT_EQ(results[0].error.system_error, EACCES);
    EXPECT_EQ(Text(results[0].error, "x.kap"), "permission denied: x.kap");
    EXPECT_EQ(results[1].status, BSBCHART_OK) << Text(results[1].error);
    EXPECT_TRUE(results[1].handle);
}

TEST_F(CInterface, SpecialFilesAreNotRegular) {
    // A character device is not a regular file.
    OpenResult device = OpenBytes("/dev/null");
    EXPECT_EQ(device.status, BSBCHART_E_NOT_REGULAR);
    std::string fifo = dir_.PathOf("pipe");
    // Opening a FIFO for reading would normally wait for a writer, so the library must decide
    // before it blocks.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    OpenResult pipe = OpenBytes(fifo.c_str());  // never blocks
    EXPECT_EQ(pipe.status, BSBCHART_E_NOT_REGULAR);
}

// POSIX names are bytes: one that is not UTF-8 opens as it is.
TEST_F(CInterface, PosixNameThatIsNotUtf8Opens) {
    TestChart chart = cinterface::WriteChart(dir_, "plain.kap", 4, cinterface::Upright());
    // The name holds bytes that are not valid UTF-8.
    std::string name = dir_.PathOf("chart-\xff\xfe-\xc3.kap");
    ASSERT_EQ(std::rename(chart.path.c_str(), name.c_str()), 0);
    bsbchart_status status;
    Handle handle = Open(name, &status);
    EXPECT_EQ(status, BSBCHART_OK);
    EXPECT_TRUE(handle);
    // Named as bytes, it opens; named by a UTF-16 path it cannot be.
    OpenResult notThere = OpenBytes(dir_.PathOf("chart-\xff\xff.kap").c_str());
    // A name differing only in those bytes is a different file, so the bytes are used as given.
    EXPECT_EQ(notThere.status, BSBCHART_E_NOT_FOUND);
    handle.reset();
    // The chart was renamed, so the temporary directory's own name for it no longer exists. The
    // renamed file is removed here.
    std::remove(name.c_str());
}
#else
TEST_F(CInterface, InvalidUtf8IsABadPathOnWindows) {
    // Each name breaks UTF-8 in a different way. On Windows the path must be converted to UTF-16
    // and cannot be.
    const char* paths[] = {"chart-\xff.kap", "chart-\xc3.kap", "chart-\xed\xa0\x80.kap",
                           "chart-\xc0\xaf.kap"};
    for (const char* path : paths) {
        OpenResult result = OpenBytes(path);
        EXPECT_EQ(result.status, BSBCHART_E_PATH) << path;
        EXPECT_EQ(Text(result.error), "path not valid or too long");
    }
}
#endif

#if defined(_WIN32)
// The system's code for a name too long on each platform.
const int32_t kNameTooLong = ERROR_FILENAME_EXCED_RANGE;
#else
const int32_t kNameTooLong = ENAMETOOLONG;
#endif

// Paths over the limit or not valid UTF-16 never reach the system.
TEST_F(CInterface, BadPathsArePathStatuses) {
    // Whole-path lengths at 4096 bytes, one over, and far over.
    for (size_t length : {size_t{4096}, size_t{4097}, size_t{100000}}) {
        // The padding makes the path exactly `length` characters: with a 20-character directory,
        // 4096 gives 4075 'a's.
        std::string path = dir_.path() + "/" + std::string(length - dir_.path().size() - 1, 'a');
        OpenResult result = OpenBytes(path.c_str());
        EXPECT_EQ(result.status, BSBCHART_E_PATH) << length;
        EXPECT_EQ(Text(result.error), "path not valid or too long");
        // The system's own code for a name too long, as if it had seen it.
        EXPECT_EQ(result.error.system_error, kNameTooLong) << length;
        // The path is ASCII, so widening each byte gives the same path in UTF-16.
        std::vector<uint16_t> wide(path.begin(), path.end());
        wide.push_back(0);
        bsbchart* chart = nullptr;
        EXPECT_EQ(bsbchart_open_utf16(wide.data(), nullptr, &chart, nullptr), BSBCHART_E_PATH);
        EXPECT_EQ(chart, nullptr);
    }
#if !defined(_WIN32)
    // A name longer than the file system takes.
    OpenResult longName = OpenBytes((dir_.path() + "/" + std::string(300, 'n') + ".kap").c_str());
    EXPECT_EQ(longName.status, BSBCHART_E_PATH);
    EXPECT_EQ(longName.error.system_error, ENAMETOOLONG);
#endif
    TestChart chart = cinterface::WriteChart(dir_, "u16.kap", 4, cinterface::Upright());
    std::vector<uint16_t> base(chart.path.begin(), chart.path.end());
    // Surrogates out of order: a lone high, a lone low, a high before 'a', a high before a full
    // pair, and a low after 'a'.
    const std::vector<uint16_t> bad[] = {{0xD800}, {0xDC00}, {0xDBFF, 'a'}, {0xD800, 0xD800, 0xDC00},
                                         {'a', 0xDFFF}};
    for (const auto& tail : bad) {
        std::vector<uint16_t> wide = base;
        wide.insert(wide.end(), tail.begin(), tail.end());
        wide.push_back(0);
        bsbchart_error error;
        bsbchart* handle = nullptr;
        EXPECT_EQ(bsbchart_open_utf16(wide.data(), nullptr, &handle, &error), BSBCHART_E_PATH);
        EXPECT_EQ(handle, nullptr);
    }
    // Valid UTF-16, a pair beyond the BMP among them, opens.
    std::string name = "chart-\xc3\xa4\xe2\x82\xac\xf0\x9d\x84\x9e.kap";
    // The file is written under the UTF-8 name, then opened through its UTF-16 form and again
    // through UTF-8.
    std::string path = dir_.Write(name, chart.bytes);
    auto wide = Utf16Path(path);
    bsbchart* handle = nullptr;
    EXPECT_EQ(bsbchart_open_utf16(reinterpret_cast<const uint16_t*>(wide.data()), nullptr, &handle,
                                  nullptr),
              BSBCHART_OK);
    EXPECT_NE(handle, nullptr);
    bsbchart_close(handle);
    Handle byUtf8 = Open(path);
    EXPECT_TRUE(byUtf8);
}

// ---- Rows and records -------------------------------------------------------

// The chart's rows, row `bad` replaced by `replacement`.
Bytes ChartWithRow(const TestChart& chart, int bad, const Bytes& replacement) {
    // Rows are encoded with numbers from 1, so row y carries y + 1.
    std::vector<Bytes> rows;
    for (int y = 0; y < chart.picture.height; ++y)
        rows.push_back(y == bad ? replacement
                                : chartwriter::EncodeRow(chart.picture.row(y), chart.picture.width,
                                                         y + 1, chart.compressionType));
    // The header block and rows are reassembled, so the file's layout is rebuilt around the
    // replaced row.
    return chartwriter::AssembleChart(chartwriter::MakeHeaderBlock(chart.header, chart.compressionType),
                                      rows);
}

TEST_F(CInterface, RowFailuresNameTheRow) {
    TestChart chart = cinterface::WriteChart(dir_, "rows.kap", 4, cinterface::Upright());
    const int width = chart.picture.width;
    // Row 17 decodes 25 pixels short.
    Bytes shortRow = chartwriter::EncodeRow(chart.picture.row(17), width - 25, 18, 4);
    std::string undecodable = Write("undecodable.kap", ChartWithRow(chart, 17, shortRow));
    // Row 12 runs longer than the raster is wide: every pixel a run of two
    // bytes.
    Bytes longRow = chartwriter::EncodeRow(chart.picture.row(12), width, 13, 4, {1, 2});
    std::string tooLong = Write("longrow.kap", ChartWithRow(chart, 12, longRow));
    // Row 9 starts and ends past the end of the file (row 8 then ends there
    // too, longer than the raster is wide).
    Bytes pastEnd = chart.bytes;
    // The last four bytes hold the offset of the row-offset table, big-endian.
    uint32_t table = chartwriter::GetBe32(pastEnd, pastEnd.size() - 4);
    // Entries 9 and 10 point past the end of the file, 1000 and 1010 bytes beyond it.
    chartwriter::PutBe32(pastEnd, table + 4 * 9, static_cast<uint32_t>(pastEnd.size() + 1000));
    chartwriter::PutBe32(pastEnd, table + 4 * 10, static_cast<uint32_t>(pastEnd.size() + 1010));
    std::string unreadable = Write("pastend.kap", pastEnd);

    struct Case {
        const char* name;
        std::string path;
        bsbchart_status status;
        // The window's top row, so each case's window includes its bad row.
        int top;  // of the window
        int row;
        const char* text;
        // For past the end this is 7, because row 8 then also runs to the moved offset.
        int above;     // the last row a window above it may reach
        int worldRow;  // the first bad row of the whole chart
    };
    const Case cases[] = {
        {"undecodable", undecodable, BSBCHART_E_ROW_DECODE, 5, 17, "row 17 does not decode", 16, 17},
        {"too long", tooLong, BSBCHART_E_ROW_READ, 5, 12, "row 12 cannot be read", 11, 12},
        {"past the end", unreadable, BSBCHART_E_ROW_READ, 9, 9, "row 9 cannot be read", 7, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The exported window fails with one message, whatever its text.
        Exported exported = ExportedPixelWindow(c.path, {0, c.top, width - 1, 22});
        EXPECT_FALSE(exported.ok);
        EXPECT_EQ(exported.messages.size(), 1u);
        bsbchart_status status;
        Handle handle = Open(c.path, &status);
        ASSERT_EQ(status, BSBCHART_OK);
        // The handle's window starts at column 3 but still reads every row from top to bottom. The
        // first bad row determines the status and row number.
        Window window = PixelWindow(handle.get(), {3, c.top, width - 1, 22});
        EXPECT_EQ(window.status, c.status);
        EXPECT_EQ(window.error.status, c.status);
        EXPECT_EQ(window.error.row, c.row);
        EXPECT_TRUE(window.bytes.empty());
        EXPECT_EQ(Text(window.error), c.text);
        EXPECT_EQ(Text(window.error, "a.kap"), std::string(c.text) + ": a.kap");
        // A window above the row does not see it.
        EXPECT_EQ(PixelWindow(handle.get(), {0, 0, width - 1, c.above}).status, BSBCHART_OK);
        // The whole upright chart in world terms, which reads from row 0. It fails at the first
        // bad row, 8 rather than 9 in the past-the-end case.
        Window world = WorldWindow(handle.get(), {-0.5, 10.0, 5.0, 7.25});
        EXPECT_EQ(world.status, c.status);
        EXPECT_EQ(world.error.row, c.worldRow);
    }
}

#if !defined(_WIN32)
// A chart cut short while a handle holds it: the rows still wholly in the
// file come out, and the first row cut fails with its number, however many
// rows a read asks for at once.
TEST_F(CInterface, RowsCutAfterOpenFailAtTheFirstRowCut) {
    TestChart chart = cinterface::WriteChart(dir_, "cut.kap", 4, cinterface::Upright());
    std::string path = Write("cut.kap", chart.bytes);
    Handle handle = Open(path);
    ASSERT_TRUE(handle);
    Window before = PixelWindow(handle.get(), {0, 0, 44, 22});
    ASSERT_EQ(before.status, BSBCHART_OK);
    // The 23 row offsets from the file's table.
    std::vector<uint32_t> offsets = testsupport::RowOffsets(chart.bytes, 23);
    // Cuts halfway between the starts of rows 15 and 16, so rows 0 to 14 stay whole and row 15 is
    // cut.
    ASSERT_EQ(truncate(path.c_str(), (offsets[15] + offsets[16]) / 2), 0);

    Window cut = PixelWindow(handle.get(), {0, 0, 44, 22});
    EXPECT_EQ(cut.status, BSBCHART_E_ROW_READ);
    // The cut is found only when rows are read, well after the open.
    EXPECT_EQ(cut.error.row, 15);
    Window intact = PixelWindow(handle.get(), {0, 0, 44, 14});
    ASSERT_EQ(intact.status, BSBCHART_OK);
    // Rows 0 to 14 match a fresh open of the whole file.
    Handle whole = Open(Write("whole.kap", chart.bytes));
    EXPECT_EQ(intact.bytes, PixelWindow(whole.get(), {0, 0, 44, 14}).bytes);
    void* bitmap = nullptr;
    bsbchart_error error;
    // A reduced window of 9 × 5 with area averaging reads the same rows and reports the same row.
    EXPECT_EQ(bsbchart_reduced_window(handle.get(), {0, 0, 44, 22}, 9, 5, BSBCHART_PALETTE_RGB,
                                      BSBCHART_AREA_AVERAGE, nullptr, &bitmap, &error),
              BSBCHART_E_ROW_READ);
    EXPECT_EQ(error.row, 15);
    EXPECT_EQ(bitmap, nullptr);
}
#endif

TEST_F(CInterface, CompressionTypeOutsideItsRange) {
    for (int type : {0, 8, 0x7F, -1}) {
        SCOPED_TRACE(type);
        TestChart chart = cinterface::WriteChart(dir_, "type.kap", 4, cinterface::Upright());
        Bytes bytes = chart.bytes;
        // The byte at header.size() + 1 is the one get_info reports as compression_type. -1 is
        // written as 0xFF.
        bytes[chart.header.size() + 1] = static_cast<uint8_t>(type);
        std::string path = Write("type.kap", bytes);
        bsbchart_status status;
        Handle handle = Open(path, &status);
        // Open does not check the type. get_info reports it unchanged, with 0xFF coming back as
        // -1.
        ASSERT_EQ(status, BSBCHART_OK);
        bsbchart_info info;
        ASSERT_EQ(bsbchart_get_info(handle.get(), &info), BSBCHART_OK);
        EXPECT_EQ(info.compression_type, type);
        Window window = PixelWindow(handle.get(), {0, 0, 5, 5});
        EXPECT_EQ(window.status, BSBCHART_E_COMPRESSION);
        EXPECT_EQ(Text(window.error), "compression type invalid");
        // Both reduced-window modes also refuse the type.
        for (uint32_t flags : {0u, uint32_t{BSBCHART_AREA_AVERAGE}}) {
            void* bitmap = nullptr;
            bsbchart_error error{};
            EXPECT_EQ(bsbchart_reduced_window(handle.get(), {0, 0, 20, 10}, 7, 3, BSBCHART_PALETTE_RGB, flags,
                                              nullptr, &bitmap, &error),
                      BSBCHART_E_COMPRESSION);
            EXPECT_EQ(bitmap, nullptr);
        }
        // The handle is closed so the exported call can open the chart.
        handle.reset();
        Exported exported = ExportedPixelWindow(path, {0, 0, 5, 5});
        EXPECT_EQ(exported.messages,
                  std::vector<std::string>{"Compression type should be between 1 and 7!"});
    }
}

// The chart's header without `record`: its lines, or the SK= field.
std::string WithoutRecord(std::string header, const std::string& record) {
    // Returns empty when the record is absent, which the callers assert against.
    size_t at = header.find(record);
    if (at == std::string::npos) return "";
    // SK= sits inside the KNP/ line. It is cut together with its value and the following comma,
    // and the rest of the line is kept.
    if (record == "SK=") return header.erase(at, header.find(',', at) + 1 - at);
    // Every occurrence goes, each cut from the record through its CR LF, so a record repeated on
    // several lines is fully gone.
    for (; at != std::string::npos; at = header.find(record))
        header.erase(at, header.find("\r\n", at) + 2 - at);
    return header;
}

// A chart without one of its records: the queries that need it name it,
// the others work.
TEST_F(CInterface, MissingRecordsAreNamed) {
    enum Need { kNo, kYes };
    struct Case {
        const char* record;
        Need pixelToWorld, worldToPixel, extent, worldWindow, pixelWindow;
    };
    // Only RGB/ matters to the pixel windows. CPH/ matters to every conversion. A missing SK=
    // affects only the extent and the world window.
    const Case cases[] = {
        {"WPX/", kNo, kYes, kNo, kYes, kNo},   {"WPY/", kNo, kYes, kNo, kYes, kNo},
        {"PWX/", kYes, kNo, kYes, kNo, kNo},   {"PWY/", kYes, kNo, kYes, kNo, kNo},
        {"CPH/", kYes, kYes, kYes, kYes, kNo},       {"RGB/", kNo, kNo, kNo, kYes, kYes},
        {"SK=", kNo, kNo, kYes, kYes, kNo},
    };
    TestChart full = cinterface::WriteChart(dir_, "full.kap", 4, cinterface::Upright());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.record);
        std::string header = WithoutRecord(full.header, c.record);
        ASSERT_EQ(header.find(c.record), std::string::npos);
        ASSERT_FALSE(header.empty());
        std::string path = Write("missing.kap", chartwriter::BuildChart(header, full.picture, 4));
        bsbchart_status status;
        Handle handle = Open(path, &status);
        ASSERT_EQ(status, BSBCHART_OK);
        bsbchart_info info;
        ASSERT_EQ(bsbchart_get_info(handle.get(), &info), BSBCHART_OK);
        std::string key = c.record;
        // Georeferencing needs all four polynomial records. A missing CPH/, RGB/ or SK= leaves it
        // set.
        EXPECT_EQ(info.georeferenced, key.back() == '/' && key != "CPH/" && key != "RGB/" ? 0 : 1);
        EXPECT_EQ(info.has_cph, key == "CPH/" ? 0 : 1);
        EXPECT_EQ(info.has_skew, key == "SK=" ? 0 : 1);
        // A call that does not need the record must succeed. One that does must name the record in
        // error.record, with the text that fits the record's kind.
        auto expectRecord = [&](Need needed, bsbchart_status got, const bsbchart_error& error,
                                const char* call) {
            if (needed == kNo) {
                EXPECT_EQ(got, BSBCHART_OK) << call << ": " << Text(error);
                return;
            }
            // A missing RGB/ is a palette the chart lacks, as any other.
            if (key == "RGB/") {
                EXPECT_EQ(got, BSBCHART_E_PALETTE) << call;
                EXPECT_EQ(Text(error), "the chart has no RGB/ palette") << call;
            } else {
                EXPECT_EQ(got, BSBCHART_E_RECORD) << call;
                EXPECT_EQ(Text(error), "record " + key + " missing or unreadable") << call;
            }
            EXPECT_STREQ(error.record, c.record) << call;
        };
        bsbchart_error error{};
        double a, b, d, e;
        expectRecord(c.pixelToWorld, bsbchart_pixel_to_world(handle.get(), 3, 4, &a, &b, &error), error,
                     "pixel_to_world");
        expectRecord(c.worldToPixel, bsbchart_world_to_pixel(handle.get(), 1, 9, &a, &b, &error), error,
                     "world_to_pixel");
        expectRecord(c.extent, bsbchart_world_extent(handle.get(), &a, &b, &d, &e, &error), error,
                     "world_extent");
        Window world = WorldWindow(handle.get(), {0.5, 9.5, 2.5, 8.5});
        expectRecord(c.worldWindow, world.status, world.error, "world_window");
        for (uint32_t flags : {0u, BSBCHART_DOUBLED_COLOURS}) {
            Window pixel = PixelWindow(handle.get(), {0, 0, 5, 5}, BSBCHART_PALETTE_RGB, flags);
            expectRecord(c.pixelWindow, pixel.status, pixel.error, "pixel_window");
            void* bitmap = nullptr;
            // Reset so the reduced window's record check cannot pass on a previous call's error.
            error = bsbchart_error{};
            bsbchart_status reduced = bsbchart_reduced_window(handle.get(), {0, 0, 9, 9}, 3, 3,
                                                              BSBCHART_PALETTE_RGB, flags, nullptr,
                                                              &bitmap, &error);
            // bitmap stays null when the call fails, and freeing null does nothing.
            bsbchart_free(bitmap);
            expectRecord(c.pixelWindow, reduced, error, "reduced_window");
            uint8_t table[1024];
            EXPECT_EQ(bsbchart_get_palette(handle.get(), BSBCHART_PALETTE_RGB, flags, table),
                      key == "RGB/" ? BSBCHART_E_PALETTE : BSBCHART_OK);
        }
        // Closed before the exported call, which refuses a held chart.
        handle.reset();
        // The exported world window fails in the same place.
        Exported exported = ExportedWorldWindow(path, {0.5, 9.5, 2.5, 8.5});
        EXPECT_EQ(exported.ok, c.worldWindow == kNo);
    }
}

// Pixel to world reads PWX/ and PWY/, world to pixel WPX/ and WPY/ (with
// CPH/ both): a chart that carries one direction converts in it. A chart
// with WPX/ and WPY/ alone has world windows, so world_to_pixel must give
// the corners they use.
TEST_F(CInterface, EachConversionNeedsOnlyItsOwnPolynomials) {
    TestChart full = cinterface::WriteChart(dir_, "full.kap", 4, cinterface::Upright());
    for (const char* record : {"PWX/", "PWY/"}) {
        SCOPED_TRACE(record);
        std::string path = Write("noPW.kap", chartwriter::BuildChart(WithoutRecord(full.header, record),
                                                                      full.picture, 4));
        Handle handle = Open(path);
        ASSERT_TRUE(handle);
        ASSERT_EQ(WorldWindow(handle.get(), {0.5, 9.5, 2.5, 8.5}).status, BSBCHART_OK);
        double column = 0, row = 0;
        bsbchart_error error{};
        EXPECT_EQ(bsbchart_world_to_pixel(handle.get(), 0.5, 9.5, &column, &row, &error), BSBCHART_OK)
            << Text(error);
        // Worked through WPX/ and WPY/: column 8(0.5 + 0.5) = 8 and row 8(10 - 9.5) = 4.
        EXPECT_EQ(column, 8.0);
        EXPECT_EQ(row, 4.0);
    }
    for (const char* record : {"WPX/", "WPY/"}) {
        SCOPED_TRACE(record);
        std::string path = Write("noWP.kap", chartwriter::BuildChart(WithoutRecord(full.header, record),
                                                                      full.picture, 4));
        Handle handle = Open(path);
        ASSERT_TRUE(handle);
        double west, north, east, south;
        ASSERT_EQ(bsbchart_world_extent(handle.get(), &west, &north, &east, &south, nullptr), BSBCHART_OK);
        double x = 0, y = 0;
        bsbchart_error error{};
        EXPECT_EQ(bsbchart_pixel_to_world(handle.get(), 0, 0, &x, &y, &error), BSBCHART_OK) << Text(error);
        // Pixel (0, 0) of an upright chart is the extent's north-west corner.
        EXPECT_EQ(x, west);
        EXPECT_EQ(y, north);
    }
}

// The header with the record line that starts with `prefix` replaced.
std::string WithRecordLine(std::string header, const std::string& prefix, const std::string& line) {
    // Replaces from the prefix up to, not including, the CR LF. The line ending stays.
    size_t at = header.find(prefix);
    if (at == std::string::npos) return "";
    return header.replace(at, header.find("\r\n", at) - at, line);
}

// No call returns success with a position, extent, skew angle or CPH value
// that is not finite: a value the header gives as infinite or NaN fails as
// an unreadable record, in the four calls as through a handle.
TEST_F(CInterface, ValuesThatAreNotFiniteAreUnreadableRecords) {
    const std::string zeros(400, '0');  // 0 times 10^400: NaN in the header's own conversion
    struct Case {
        const char* prefix;
        std::string line;
        const char* pixelToWorld;  // the record each call names, "" when it succeeds
        const char* worldToPixel;
        const char* extent;  // world_extent and GetBsbBorder's world form
        const char* message;
    };
    const char kGeographic[] = "Error reading geographic parameters.";
    // Each row gives the record each call must name, or "" when the call succeeds, together with
    // GetBsbBorder's message.
    const Case cases[] = {
        {"CPH/", "CPH/1e+999", "CPH/", "CPH/", "CPH/", "Error reading CPH record."},
        {"CPH/", "CPH/-1e+999", "CPH/", "CPH/", "CPH/", "Error reading CPH record."},
        {"CPH/", "CPH/" + zeros + "1", "CPH/", "CPH/", "CPH/", "Error reading CPH record."},
        {"PWX/", "PWX/1,0.0,0.125,1e+999", "PWX/", "", "PWX/", kGeographic},
        {"PWY/", "PWY/1,10.0," + zeros + "1,-0.125", "PWY/", "", "PWY/", kGeographic},
        {"WPX/", "WPX/1,-1e+999,8.0,0.0", "", "WPX/", "", ""},
        {"WPY/", "WPY/1,80.0,0.0,-8e+400", "", "WPY/", "", ""},
        // Finite coefficients whose extent is not: 1e307 x squared at the
        // last column, and a centre whose sum overflows.
        {"PWX/", "PWX/2,0.0,0.125,0.0,1e+307,0.0,0.0", "", "", "PWX/", kGeographic},
        {"PWY/", "PWY/1,1.5e+308,0.0,-1e+306", "", "", "PWY/", kGeographic},
    };
    TestChart full = cinterface::WriteChart(dir_, "finite.kap", 4, cinterface::Upright());
    int n = 0;
    for (const Case& c : cases) {
        // Traces of the 400-digit lines are shortened.
        SCOPED_TRACE(c.line.size() > 60 ? c.line.substr(0, 30) + "..." : c.line);
        std::string header = WithRecordLine(full.header, c.prefix, c.line);
        ASSERT_FALSE(header.empty());
        std::string path = Write("nonfinite" + std::to_string(n++) + ".kap",
                                 chartwriter::BuildChart(header, full.picture, 4));
        Handle handle = Open(path);
        ASSERT_TRUE(handle);
        bsbchart_info info;
        ASSERT_EQ(bsbchart_get_info(handle.get(), &info), BSBCHART_OK);
        // An infinite CPH/ is not accepted: has_cph is cleared, and info still holds finite
        // values.
        EXPECT_TRUE(std::isfinite(info.cph) && std::isfinite(info.skew_angle));
        EXPECT_EQ(info.has_cph, std::string(c.prefix) == "CPH/" ? 0 : 1);
        // A failure must name the record and leave the outputs at the -7 sentinel. A success must
        // give only finite values.
        auto expect = [&](const char* record, bsbchart_status got, const bsbchart_error& error,
                          const double* values, int count, const char* call) {
            if (!*record) {
                EXPECT_EQ(got, BSBCHART_OK) << call << ": " << Text(error);
                for (int i = 0; i < count; ++i) EXPECT_TRUE(std::isfinite(values[i])) << call << " " << i;
                return;
            }
            EXPECT_EQ(got, BSBCHART_E_RECORD) << call;
            EXPECT_STREQ(error.record, record) << call;
            for (int i = 0; i < count; ++i) EXPECT_EQ(values[i], -7.0) << call << " left untouched";
        };
        bsbchart_error error{};
        double v[4] = {-7.0, -7.0, -7.0, -7.0};
        expect(c.pixelToWorld, bsbchart_pixel_to_world(handle.get(), 3, 4, &v[0], &v[1], &error), error,
               v, 2, "pixel_to_world");
        std::fill(v, v + 4, -7.0);
        expect(c.worldToPixel, bsbchart_world_to_pixel(handle.get(), 1, 9, &v[0], &v[1], &error), error,
               v, 2, "world_to_pixel");
        std::fill(v, v + 4, -7.0);
        expect(c.extent, bsbchart_world_extent(handle.get(), &v[0], &v[1], &v[2], &v[3], &error), error,
               v, 4, "world_extent");
        // Closed before GetBsbBorder, which refuses a held chart.
        handle.reset();
        auto wide = Utf16Path(path);
        double border[6] = {-7.0, -7.0, -7.0, -7.0, -7.0, -7.0};
        int skewed = -1;
        // GetBsbBorder writes centre x, centre y, west, north, east, south, then sets skewed.
        int done = GetBsbBorder(wide.data(), &border[0], &border[1], &border[2], &border[3], &border[4],
                                &border[5], skewed);
        std::vector<std::string> messages = TakeMessages(done != 0).messages;
        if (*c.extent) {
            EXPECT_EQ(done, 0);
            EXPECT_EQ(messages, std::vector<std::string>{c.message});
            EXPECT_EQ(skewed, -1);
            // Centre y, north and south at least (west, east and the
            // centre's x are written once PWX/ is read).
            for (int i : {1, 3, 5}) EXPECT_EQ(border[i], -7.0) << i;
        } else {
            EXPECT_EQ(done, 1);
            for (double value : border) EXPECT_TRUE(std::isfinite(value));
        }
    }
}

// Positions that are not finite are bad arguments; a finite one that the
// polynomials take beyond the largest double lies outside the chart.
TEST_F(CInterface, ConversionsNeverGiveNaNOrInfinity) {
    TestChart chart = cinterface::WriteChart(dir_, "far.kap", 4, cinterface::Upright());
    Handle handle = Open(chart.path);
    ASSERT_TRUE(handle);
    const double bad[] = {kNaN, kInf, -kInf};
    for (double value : bad) {
        double a = -7.0, b = -7.0;
        bsbchart_error error{};
        EXPECT_EQ(bsbchart_pixel_to_world(handle.get(), value, 1, &a, &b, &error), BSBCHART_E_ARGUMENT);
        EXPECT_EQ(bsbchart_pixel_to_world(handle.get(), 1, value, &a, &b, &error), BSBCHART_E_ARGUMENT);
        EXPECT_EQ(bsbchart_world_to_pixel(handle.get(), value, 1, &a, &b, &error), BSBCHART_E_ARGUMENT);
        EXPECT_EQ(bsbchart_world_to_pixel(handle.get(), 1, value, &a, &b, &error), BSBCHART_E_ARGUMENT);
        EXPECT_EQ(error.status, BSBCHART_E_ARGUMENT);
        // The outputs keep their sentinels, and the status is copied into the error record.
        EXPECT_TRUE(a == -7.0 && b == -7.0);
    }
    // Column = 8 (x + 0.5), row = 8 (10 - y): finite up to 1/8 of the largest
    // double.
    const double largest = std::numeric_limits<double>::max();
    struct Case {
        double x, y;
        bsbchart_status status;
    };
    // Column = 8(x + 0.5). At largest/16 this is about largest/2, finite. At largest/4 it is about
    // 2·largest, which overflows and counts as outside.
    const Case cases[] = {{largest / 16, 1, BSBCHART_OK}, {largest / 4, 1, BSBCHART_E_OUTSIDE},
                          {1, -largest / 4, BSBCHART_E_OUTSIDE}, {-largest, largest, BSBCHART_E_OUTSIDE}};
    for (const Case& c : cases) {
        double column = -7.0, row = -7.0;
        bsbchart_error error{};
        EXPECT_EQ(bsbchart_world_to_pixel(handle.get(), c.x, c.y, &column, &row, &error), c.status)
            << c.x << " " << c.y;
        EXPECT_EQ(error.status, c.status);
        if (c.status == BSBCHART_OK) EXPECT_TRUE(std::isfinite(column) && std::isfinite(row));
        else EXPECT_TRUE(column == -7.0 && row == -7.0);
    }
    // The other way a chart whose x grows with the square of the column.
    chartwriter::HeaderOptions options = cinterface::Options(45, 23, cinterface::Upright());
    // x = 0.125c + c². At c = 1e150, c² = 1e300, finite. At 1e160, c² = 1e320 overflows, so the
    // call fails as outside.
    options.extraLines[0] = "PWX/2,0.0,0.125,0.0,1.0,0.0,0.0";
    std::string path = Write("square.kap", chartwriter::BuildChart(chartwriter::MakeHeaderText(options),
                                                                    chart.picture, 4));
    Handle square = Open(path);
    ASSERT_TRUE(square);
    double x = -7.0, y = -7.0;
    EXPECT_EQ(bsbchart_pixel_to_world(square.get(), 1e150, 1, &x, &y, nullptr), BSBCHART_OK);
    bsbchart_error error{};
    EXPECT_EQ(bsbchart_pixel_to_world(square.get(), 1e160, 1, &x, &y, &error), BSBCHART_E_OUTSIDE);
    // x and y still hold the first call's finite results, since a failing call writes nothing.
    EXPECT_TRUE(std::isfinite(x) && std::isfinite(y));
}

// ---- Sharing ----------------------------------------------------------------

TEST_F(CInterface, HandlesShareAChartWhileExportedCallsAreRefused) {
    TestChart chart = cinterface::WriteChart(dir_, "shared.kap", 7, cinterface::Skewed());
    // The reference is taken before any handle exists.
    Exported reference = ExportedWorldWindow(chart.path, {-10.0, 5.0, 20.0, -10.0});
    ASSERT_TRUE(reference.ok);
    std::vector<Handle> handles;
    // Six handles by UTF-8 and one by UTF-16 share the chart, and each reads the same bytes.
    for (int i = 0; i < 6; ++i) {
        bsbchart_status status;
        handles.push_back(Open(chart.path, &status));
        ASSERT_EQ(status, BSBCHART_OK) << i;
    }
    auto wide = Utf16Path(chart.path);
    bsbchart* byUtf16 = nullptr;
    ASSERT_EQ(bsbchart_open_utf16(reinterpret_cast<const uint16_t*>(wide.data()), nullptr, &byUtf16,
                                  nullptr),
              BSBCHART_OK);
    handles.emplace_back(byUtf16);
    for (const Handle& handle : handles)
        EXPECT_EQ(WorldWindow(handle.get(), {-10.0, 5.0, 20.0, -10.0}).bytes, reference.bytes);

    // With any handle open, all three exported calls show this one message and fail.
    const std::vector<std::string> refused = {"Cannot open file: " + chart.path + "."};
    EXPECT_EQ(ExportedWorldWindow(chart.path, {-10.0, 5.0, 20.0, -10.0}).messages, refused);
    EXPECT_EQ(ExportedPixelWindow(chart.path, {0, 0, 5, 5}).messages, refused);
    RECT extent;
    int skewed = 0;
    EXPECT_EQ(GetBsbBorder(wide.data(), &extent, skewed), 0);
    EXPECT_EQ(TakeMessages(false).messages, refused);

    // Closed in another order than opened, the last one still reads.
    handles.erase(handles.begin() + 2);
    handles.erase(handles.begin());
    handles.pop_back();
    EXPECT_EQ(WorldWindow(handles.back().get(), {-10.0, 5.0, 20.0, -10.0}).bytes, reference.bytes);
    EXPECT_FALSE(ExportedPixelWindow(chart.path, {0, 0, 5, 5}).ok);
    // Only once every handle is closed do the exported calls work again.
    handles.clear();
    EXPECT_EQ(ExportedWorldWindow(chart.path, {-10.0, 5.0, 20.0, -10.0}).bytes, reference.bytes);
}

// ---- Quiet ------------------------------------------------------------------

// Runs `calls` with the process's standard error going to a file; returns
// what reached it.
template <typename Calls>
std::string StandardErrorOf(const TempDir& dir, Calls calls) {
    // The capture file lives in the temporary directory.
    std::string file = dir.PathOf("stderr.txt");
    // Flushed first, so earlier buffered output does not land in the capture.
    std::fflush(stderr);
    // Descriptor 2 is saved before it is redirected to the file.
    int saved = dup(2);
    FILE* capture = std::fopen(file.c_str(), "wb");
    EXPECT_NE(capture, nullptr);
    dup2(fileno(capture), 2);
    calls();
    // Flushed again before restoring, so output buffered during the calls reaches the file and not
    // the terminal.
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::fclose(capture);
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every failure of the interface at once, with the sink installed (the
// fixture checks it heard nothing) and standard error captured.
TEST_F(CInterface, NothingReachesTheSinkOrStandardError) {
    TestChart chart = cinterface::WriteChart(dir_, "quiet.kap", 4, cinterface::Upright());
    // No polynomials, no CPH/ and no RGB/, so every conversion and every window fails on this
    // chart.
    std::string header = "VER/3.0\r\nBSB/NA=X,RA=45,23\r\n";
    std::string bare = Write("bare.kap", chartwriter::BuildChart(header, chart.picture, 4));
    // Row 3 decodes only 10 pixels.
    Bytes badRow = ChartWithRow(chart, 3, chartwriter::EncodeRow(chart.picture.row(3), 10, 4, 4));
    std::string rowPath = Write("badrow.kap", badRow);
    // dir_.Write is used directly, since the fixture's Write refuses empty bytes.
    std::string empty = dir_.Write("empty.kap", {});
    int failures = 0;
    std::string captured = StandardErrorOf(dir_, [&] {
        std::fputs("captured\n", stderr);  // the capture does see standard error
        // A missing file, a directory, an empty file, and a path too long.
        for (const std::string& path : {dir_.PathOf("missing.kap"), dir_.path(), empty,
                                        std::string(5000, 'x')})
            failures += OpenBytes(path.c_str()).status != BSBCHART_OK;
        // On the broken-row chart the three conversions succeed. The whole window fails at row 3,
        // the 46-column one is outside, the world window spans rows 0.8 to 16, and there is no
        // night palette: four failures.
        for (const std::string& path : {bare, rowPath}) {
            Handle handle = Open(path);
            if (!handle) continue;
            double a, b, c, d;
            failures += bsbchart_pixel_to_world(handle.get(), 1, 1, &a, &b, nullptr) != BSBCHART_OK;
            failures += bsbchart_world_to_pixel(handle.get(), 1, 1, &a, &b, nullptr) != BSBCHART_OK;
            failures += bsbchart_world_extent(handle.get(), &a, &b, &c, &d, nullptr) != BSBCHART_OK;
            failures += PixelWindow(handle.get(), {0, 0, 44, 22}).status != BSBCHART_OK;
            failures += PixelWindow(handle.get(), {0, 0, 45, 22}).status != BSBCHART_OK;
            failures += WorldWindow(handle.get(), {0, 9.9, 1, 8}).status != BSBCHART_OK;
            failures += PixelWindow(handle.get(), {0, 0, 4, 4}, BSBCHART_PALETTE_NIGHT).status !=
                        BSBCHART_OK;
        }
        Handle handle = Open(chart.path);
        CountingAllocator refusing;
        // The limit is passed to the counting allocator, and the full-chart window must fail with
        // it.
        refusing.limit = 1;
        bsbchart_allocator allocator = refusing.get();
        void* bitmap = nullptr;
        failures += bsbchart_pixel_window(handle.get(), {0, 0, 44, 22}, 0, 1, &allocator, &bitmap,
                                          nullptr) != BSBCHART_OK;
        // A null out-pointer makes this open an argument failure.
        failures += bsbchart_open(chart.path.c_str(), &allocator, nullptr, nullptr) != BSBCHART_OK;
    });
    // Four opens; seven calls on the bare chart, four on the broken row's
    // chart; two refused for memory or an argument.
    EXPECT_EQ(failures, 4 + 7 + 4 + 2);
    EXPECT_EQ(captured, "captured\n");
}

// ---- Metadata ---------------------------------------------------------------

// A header as chart producers write them: comment, continuation lines,
// records whose keys also appear in other records.
const char kSampleHeader[] =
    "! Synthetic sample chart; not for navigation.\r\n"
    "VER/3.0\r\n"
    "CED/SE=7,RE=02,ED=06/15/2024\r\n"
    "BSB/NA=PORT CARREG HARBOUR,NU=BSBC-1,RA=45,23,DU=254\r\n"
    "KNP/SC=50000,GD=WGS84,PR=MERCATOR,PP=51.500,PI=UNKNOWN,SP=UNKNOWN,SK=15.0,TA=75.0\r\n"
    "    UN=METERS,SD=LOWEST ASTRONOMICAL TIDE,DX=5.00,DY=5.00\r\n"
    "KNQ/P1=UNKNOWN,P2=51.500,P3=NOT_APPLICABLE,P4=NOT_APPLICABLE\r\n"
    "    P7=NOT_APPLICABLE,GD=OTHER DATUM,VD=MEAN HIGH WATER SPRINGS\r\n"
    "CPH/0.25\r\n"
    "OST/1\r\n"
    "RGB/1,255,255,255\r\n"
    "RGB/2,0,0,0\r\n"
    "DAY/1,250,250,250\r\n"
    "DSK/1,120,120,120\r\n"
    "NGT/1,40,40,40\r\n"
    "NGR/1,40,0,0\r\n"
    "GRY/1,90,90,90\r\n"
    "PRC/1,200,200,200\r\n"
    "PRG/1,100,100,100\r\n"
    "DTM/0.0,0.0\r\n"
    "PWX/1,0.0,0.125,0.0\r\nPWY/1,10.0,0.0,-0.125\r\n"
    "WPX/1,0.0,8.0,0.0\r\nWPY/1,80.0,0.0,-8.0\r\n";

TEST_F(CInterface, MetadataOfASampleHeader) {
    // Passes 45, 23, 4 and 3 to RunPicture.
    chartwriter::Picture picture = cinterface::RunPicture(45, 23, 4, 3);
    std::string path = Write("sample.kap", chartwriter::BuildChart(kSampleHeader, picture, 4));
    Handle handle = Open(path);
    ASSERT_TRUE(handle);
    bsbchart_info info;
    ASSERT_EQ(bsbchart_get_info(handle.get(), &info), BSBCHART_OK);
    EXPECT_EQ(info.width, 45);
    EXPECT_EQ(info.height, 23);
    EXPECT_EQ(info.compression_type, 4);
    EXPECT_EQ(info.bits_per_pixel, 4);
    EXPECT_EQ(info.has_skew, 1);
    EXPECT_EQ(info.skewed, 1);
    EXPECT_EQ(info.skew_angle, 15.0);
    EXPECT_EQ(info.has_cph, 1);
    EXPECT_EQ(info.cph, 0.25);
    EXPECT_EQ(info.georeferenced, 1);
    // All eight palette bits are set, one for each palette record the sample carries.
    EXPECT_EQ(info.palettes, 0xFFu);

    // Values in field-index order: NA, NU, SC, GD, PR, PP, UN, SD, DU, SE, ED, RE. GD= is also in
    // KNQ/, but the field takes KNP/'s. UN= and SD= come from a continuation line.
    const char* const expected[BSBCHART_FIELD_COUNT] = {
        "PORT CARREG HARBOUR", "BSBC-1", "50000",  "WGS84", "MERCATOR",   "51.500",
        "METERS", "LOWEST ASTRONOMICAL TIDE", "254", "7", "06/15/2024", "02"};
    for (int field = 0; field < BSBCHART_FIELD_COUNT; ++field)
        EXPECT_STREQ(bsbchart_get_field(handle.get(), field), expected[field]) << "field " << field;

    size_t length = 0;
    const char* text = bsbchart_header_text(handle.get(), &length);
    ASSERT_NE(text, nullptr);
    // The text is the whole header, comment line included, and is NUL-terminated past the length.
    EXPECT_EQ(length, std::strlen(kSampleHeader));
    EXPECT_EQ(std::string(text, length), kSampleHeader);
    EXPECT_EQ(text[length], '\0');
}

TEST_F(CInterface, AbsentFieldsAreNull) {
    // The writer's header: no CED/, no UN= or SD=, no alternate palettes.
    TestChart chart = cinterface::WriteChart(dir_, "plain.kap", 7, cinterface::Upright(0.0));
    Handle handle = Open(chart.path);
    ASSERT_TRUE(handle);
    const char* const expected[BSBCHART_FIELD_COUNT] = {
        "TEST CHART", "1", "50000", "WGS84", "MERCATOR", "0.0", nullptr, nullptr, "254",
        nullptr,      nullptr, nullptr};
    for (int field = 0; field < BSBCHART_FIELD_COUNT; ++field) {
        if (expected[field]) EXPECT_STREQ(bsbchart_get_field(handle.get(), field), expected[field]);
        else EXPECT_EQ(bsbchart_get_field(handle.get(), field), nullptr) << "field " << field;
    }
    bsbchart_info info;
    ASSERT_EQ(bsbchart_get_info(handle.get(), &info), BSBCHART_OK);
    EXPECT_EQ(info.palettes, 1u << BSBCHART_PALETTE_RGB);
    EXPECT_EQ(info.skewed, 0);
    // SK= is present with a zero angle, so the chart has a skew record but is not skewed.
    EXPECT_EQ(info.has_skew, 1);
    EXPECT_EQ(info.cph, 0.0);
    EXPECT_EQ(info.bits_per_pixel, 8);

    // No field at all, an old NOS/ record, a value cut at the header's end,
    // and one longer than the field's capacity.
    std::string longName(700, 'L');
    // The long-name row's value is null, but the size check below sends it to the truncation
    // branch.
    struct Case {
        std::string header;
        int field;
        const char* value;  // NULL: absent
    } cases[] = {
        {"VER/2.0\r\nBSB/RA=45,23\r\n", BSBCHART_FIELD_NAME, nullptr},
        {"VER/2.0\r\nBSB/RA=45,23\r\n", BSBCHART_FIELD_SCALE, nullptr},
        {"NOS/NA=OLD CHART ,NU=12,RA=45,23\r\n", BSBCHART_FIELD_NAME, "OLD CHART"},
        {"NOS/NA=OLD CHART ,NU=12,RA=45,23\r\n", BSBCHART_FIELD_NUMBER, "12"},
        {"BSB/RA=45,23\r\nKNP/SC=  1200  ", BSBCHART_FIELD_SCALE, "1200"},
        {"BSB/RA=45,23\r\nKNP/SC=", BSBCHART_FIELD_SCALE, ""},
        {"BSB/RA=45,23,NA=" + longName + "\r\n", BSBCHART_FIELD_NAME, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        std::string path = Write("fields.kap", chartwriter::BuildChart(c.header, chart.picture, 7));
        Handle fields = Open(path);
        ASSERT_TRUE(fields);
        const char* value = bsbchart_get_field(fields.get(), c.field);
        // A value longer than the field holds is cut to 499 characters instead of being dropped.
        if (c.field == BSBCHART_FIELD_NAME && c.header.size() > 600) {
            ASSERT_NE(value, nullptr);
            EXPECT_EQ(std::string(value), std::string(499, 'L'));
        } else if (c.value) {
            EXPECT_STREQ(value, c.value);
        } else {
            EXPECT_EQ(value, nullptr);
        }
    }
}

// ---- Positions --------------------------------------------------------------

// The chart's corners through pixel_to_world, and the extent, are
// GetBsbBorder's values bit for bit.
TEST_F(CInterface, ExtentAndCornersAreGetBsbBordersValues) {
    const Geography geographies[] = {cinterface::Upright(0.5), cinterface::Upright(-1.75),
                                     cinterface::Skewed(30.0, 0.25), cinterface::Skewed(200.0)};
    int n = 0;
    for (const Geography& g : geographies) {
        TestChart chart = cinterface::WriteChart(dir_, "extent" + std::to_string(n++) + ".kap", 4, g);
        SCOPED_TRACE(chart.header);
        auto wide = Utf16Path(chart.path);
        double centerX, centerY, left, top, right, bottom;
        int skewed = -1;
        // Returns 1 on success. The extent given by the handle must equal its values bit for bit.
        ASSERT_EQ(GetBsbBorder(wide.data(), &centerX, &centerY, &left, &top, &right, &bottom, skewed), 1);
        Handle handle = Open(chart.path);
        ASSERT_TRUE(handle);
        double west, north, east, south;
        ASSERT_EQ(bsbchart_world_extent(handle.get(), &west, &north, &east, &south, nullptr), BSBCHART_OK);
        EXPECT_TRUE(SameBits(west, left) && SameBits(north, top) && SameBits(east, right) &&
                    SameBits(south, bottom))
            << west << " " << north << " " << east << " " << south;
        double x[4], y[4];
        const double columns[4] = {0, 44, 44, 0}, rows[4] = {0, 0, 22, 22};
        for (int k = 0; k < 4; ++k)
            ASSERT_EQ(bsbchart_pixel_to_world(handle.get(), columns[k], rows[k], &x[k], &y[k], nullptr),
                      BSBCHART_OK);
        // For an upright chart, corner (0, 0) is west and north, and (44, 22) is east and south.
        if (!g.skewed) {
            EXPECT_TRUE(SameBits(x[0], left) && SameBits(y[0], top));
            EXPECT_TRUE(SameBits(x[2], right) && SameBits(y[2], bottom));
        } else {
            EXPECT_TRUE(SameBits(*std::min_element(x, x + 4), left));
            EXPECT_TRUE(SameBits(*std::max_element(x, x + 4), right));
            EXPECT_TRUE(SameBits(*std::max_element(y, y + 4), top));
            EXPECT_TRUE(SameBits(*std::min_element(y, y + 4), bottom));
        }
        // Back to pixels: the corners again, to rounding.
        for (int k = 0; k < 4; ++k) {
            double column, row;
            ASSERT_EQ(bsbchart_world_to_pixel(handle.get(), x[k], y[k], &column, &row, nullptr),
                      BSBCHART_OK);
            EXPECT_NEAR(column, columns[k], 1e-9);
            EXPECT_NEAR(row, rows[k], 1e-9);
        }
    }
}

// World rectangles whose corners land a rounding error away from a pixel
// boundary: the window cut is exactly where world_to_pixel puts the corners.
TEST_F(CInterface, WorldWindowCutsWhereWorldToPixelPutsTheCorners) {
    chartwriter::HeaderOptions options = cinterface::Options(45, 23, cinterface::Upright());
    // Column 7.7 (x + 0.3) + 0.1, row 3.3 - 2.9 y: coefficients no binary
    // fraction holds, so most corners fall a little off the integers.
    options.cph = "0.3";
    // The polynomials match the comment above, and PWX/ and PWY/ are their inverses.
    options.extraLines = {"PWX/1,0.0,0.1,0.0", "PWY/1,1.0,0.0,-0.3", "WPX/1,0.1,7.7,0.0",
                          "WPY/1,3.3,0.0,-2.9"};
    chartwriter::Picture picture = cinterface::RunPicture(45, 23, 7, 11);
    std::string path = Write("cut.kap", chartwriter::BuildChart(chartwriter::MakeHeaderText(options),
                                                                 picture, 7));
    Handle handle = Open(path);
    ASSERT_TRUE(handle);
    int belowInteger = 0;
    // 225 rectangles: k from 1 to 25, m from 1 to 7, and a nudge of -4 to +4 units in the last
    // place. For example, i = 10 gives k 2, m 4, nudge +1.
    for (int i = 0; i < 25 * 9; ++i) {
        // World x whose column is k, give or take a few units in the last
        // place: x = (k - 0.1) / 7.7 - 0.3; the same for the row m.
        int k = 1 + i / 9, m = 1 + i % 7, ulps = i % 9 - 4;
        // In exact arithmetic, column 7.7((k - 0.1)/7.7 - 0.3 + 0.3) + 0.1 = k and row 3.3 -
        // 2.9·(3.3 - m)/2.9 = m. The doubles land near these.
        double west = (k - 0.1) / 7.7 - 0.3, north = (3.3 - m) / 2.9;
        for (int u = 0; u < std::abs(ulps); ++u) {
            // A negative nudge moves west down and north up, lowering both column and row.
            west = std::nextafter(west, ulps < 0 ? -kInf : kInf);
            north = std::nextafter(north, ulps < 0 ? kInf : -kInf);
        }
        double east = west + 1.7, south = north - 2.1;
        double columns[2], rows[2], unused;
        ASSERT_EQ(bsbchart_world_to_pixel(handle.get(), west, north, &columns[0], &rows[0], nullptr),
                  BSBCHART_OK);
        ASSERT_EQ(bsbchart_world_to_pixel(handle.get(), east, north, &columns[1], &unused, nullptr),
                  BSBCHART_OK);
        ASSERT_EQ(bsbchart_world_to_pixel(handle.get(), west, south, &unused, &rows[1], nullptr),
                  BSBCHART_OK);
        // Corners within 1e-9 below an integer truncate to the column or row before it.
        belowInteger += columns[0] < k && columns[0] > k - 1e-9;
        belowInteger += rows[0] < m && rows[0] > m - 1e-9;
        // world_to_pixel's corners, truncated and clamped to the 45 × 23 chart.
        bsbchart_rect cut = {std::max(0, static_cast<int32_t>(columns[0])),
                             std::max(0, static_cast<int32_t>(rows[0])),
                             std::min(44, static_cast<int32_t>(columns[1])),
                             std::min(22, static_cast<int32_t>(rows[1]))};
        SCOPED_TRACE(Describe(cut));
        Window world = WorldWindow(handle.get(), {west, north, east, south});
        Window pixel = PixelWindow(handle.get(), cut);
        ASSERT_EQ(world.status, BSBCHART_OK) << Text(world.error);
        // The world window must equal the pixel window of exactly that cut.
        EXPECT_EQ(world.bytes, pixel.bytes);
    }
    EXPECT_GT(belowInteger, 40);  // the rectangles do test the rounding
}

// A skewed window's size comes from its corners in pixels: the corners
// world_to_pixel gives make exactly the window's width and height.
TEST_F(CInterface, SkewedWindowSizeComesFromWorldToPixelCorners) {
    TestChart chart = cinterface::WriteChart(dir_, "size.kap", 7, cinterface::Skewed(33.3, 0.7));
    Handle handle = Open(chart.path);
    ASSERT_TRUE(handle);
    for (int i = 0; i < 30; ++i) {
        // Thirty rectangles sliding and stretching across the skewed chart.
        WorldRect r = {-10.0 + 0.37 * i, 4.0 - 0.21 * i, 9.0 + 0.53 * i, -12.0 + 0.11 * i};
        SCOPED_TRACE(Describe(r));
        double px[4], py[4];
        // The corners in order north-west, north-east, south-east, south-west.
        const double xs[4] = {r.west, r.east, r.east, r.west}, ys[4] = {r.north, r.north, r.south, r.south};
        for (int k = 0; k < 4; ++k)
            ASSERT_EQ(bsbchart_world_to_pixel(handle.get(), xs[k], ys[k], &px[k], &py[k], nullptr),
                      BSBCHART_OK);
        auto side = [](double dx, double dy) {
            // The side length plus 1.5, truncated: a side of 10.3 gives 11.
            return static_cast<int64_t>(std::sqrt(dx * dx + dy * dy) + 1.5);
        };
        // The width comes from the top edge and the height from the left edge.
        int64_t w = side(px[1] - px[0], py[1] - py[0]);
        int64_t h = side(px[3] - px[0], py[3] - py[0]);
        Window window = WorldWindow(handle.get(), r);
        ASSERT_EQ(window.status, BSBCHART_OK) << Text(window.error);
        const char* b = reinterpret_cast<const char*>(window.bytes.data());
        EXPECT_EQ(testsupport::LeI32(b + 4), w);
        EXPECT_EQ(testsupport::LeI32(b + 8), -h);
    }
}

// ---- Line ends --------------------------------------------------------------

// A chart's header with its lines ended by `eol`: SK= ends its line, PWY/
// and WPY/ continue on a second line in place of their last comma, and the
// last RGB/ value of each record ends its line.
std::string HeaderWithLineEnds(const Geography& g, const std::string& eol) {
    chartwriter::HeaderOptions options = cinterface::Options(45, 23, g);
    for (std::string& line : options.extraLines)
        if (line.compare(0, 4, "PWY/") == 0 || line.compare(0, 4, "WPY/") == 0)
            line.replace(line.rfind(','), 1, "\r\n    ");
    std::string crlf = chartwriter::MakeHeaderText(options);
    const std::string tail = ",TA=90.0\r\n";
    // Removes TA= and its comma, so SK= is the last field of its line.
    crlf.replace(crlf.find(tail), tail.size(), "\r\n");
    std::string text;
    // Every CR LF becomes `eol`, the continuation breaks added above included.
    for (size_t at = 0; at < crlf.size(); ++at) {
        if (crlf.compare(at, 2, "\r\n") == 0) text += eol, ++at;
        else text += crlf[at];
    }
    return text;
}

// What a chart gives through the four calls and through a handle.
struct EveryReading {
    RECT pixels{};
    // Holds GetBsbBorder's six world values.
    double world[6] = {};  // centre x, centre y, west, north, east, south
    int skewed = -1;
    Bytes pixelWindow, worldWindow;  // GetWindowBmp's
    bsbchart_info info{};
    std::string name;
    // Room for a full 256-entry table.
    Bytes palette = Bytes(1024);
    double corners[8] = {};  // pixel_to_world of the four corners
    double extent[4] = {};
    double back[2] = {};     // world_to_pixel of the last corner
    Bytes handlePixelWindow, handleWorldWindow;
};

// A header whose lines end in LF alone, or CR alone, reads as one whose lines
// end in CR LF, in every interface: the same numbers, bit for bit, the same
// colours, the same windows.
TEST_F(CInterface, LinesEndedByLfOrCrReadAsByCrLf) {
    const WorldRect rects[] = {{0.5, 9.5, 3.5, 8.0}, {-4.0, 2.0, 12.0, -9.0}};
    const Geography geographies[] = {cinterface::Upright(0.5), cinterface::Skewed(30.0, 0.25)};
    for (int k = 0; k < 2; ++k) {
        const Geography& g = geographies[k];
        chartwriter::Picture picture = cinterface::RunPicture(45, 23, 4, 5);
        std::vector<EveryReading> readings;
        // CR LF comes first, so readings[0] is the reference the others are compared with.
        for (const std::string eol : {"\r\n", "\n", "\r"}) {
            std::string header = HeaderWithLineEnds(g, eol);
            SCOPED_TRACE(::testing::PrintToString(header));
            // The file names differ by geography and line end: "-2cr", "-1lf", "-1cr".
            std::string path = Write("ends" + std::to_string(k) + "-" + std::to_string(eol.size()) +
                                         (eol[0] == '\n' ? "lf" : "cr") + ".kap",
                                     chartwriter::BuildChart(header, picture, 4));
            EveryReading r;
            auto wide = Utf16Path(path);
            // The RECT form of GetBsbBorder sets the pixel bounds. The second call sets the world
            // ones.
            ASSERT_EQ(GetBsbBorder(wide.data(), &r.pixels, r.skewed), 1);
            double* w = r.world;
            ASSERT_EQ(GetBsbBorder(wide.data(), &w[0], &w[1], &w[2], &w[3], &w[4], &w[5], r.skewed), 1);
            Exported pixel = ExportedPixelWindow(path, {3, 2, 40, 20});
            Exported world = ExportedWorldWindow(path, rects[k]);
            ASSERT_TRUE(pixel.ok && world.ok) << ::testing::PrintToString(world.messages);
            r.pixelWindow = pixel.bytes;
            r.worldWindow = world.bytes;

            Handle handle = Open(path);
            ASSERT_TRUE(handle);
            ASSERT_EQ(bsbchart_get_info(handle.get(), &r.info), BSBCHART_OK);
            const char* name = bsbchart_get_field(handle.get(), BSBCHART_FIELD_NAME);
            r.name = name ? name : "(none)";
            ASSERT_EQ(bsbchart_get_palette(handle.get(), BSBCHART_PALETTE_RGB, 0, r.palette.data()),
                      BSBCHART_OK);
            const double columns[4] = {0, 44, 44, 0}, rows[4] = {0, 0, 22, 22};
            for (int c = 0; c < 4; ++c)
                ASSERT_EQ(bsbchart_pixel_to_world(handle.get(), columns[c], rows[c], &r.corners[2 * c],
                                                  &r.corners[2 * c + 1], nullptr),
                          BSBCHART_OK);
            ASSERT_EQ(bsbchart_world_extent(handle.get(), &r.extent[0], &r.extent[1], &r.extent[2],
                                            &r.extent[3], nullptr),
                      BSBCHART_OK);
            ASSERT_EQ(bsbchart_world_to_pixel(handle.get(), r.corners[6], r.corners[7], &r.back[0],
                                              &r.back[1], nullptr),
                      BSBCHART_OK);
            r.handlePixelWindow = PixelWindow(handle.get(), {3, 2, 40, 20}).bytes;
            r.handleWorldWindow = WorldWindow(handle.get(), rects[k]).bytes;
            readings.push_back(r);
        }
        // Before the comparisons, the CR LF reading itself is checked against the values the chart
        // was written with.
        const EveryReading& crlf = readings[0];
        // The CR LF chart itself, against how it was made.
        EXPECT_EQ(crlf.pixels.right, 44);
        EXPECT_EQ(crlf.pixels.bottom, 22);
        EXPECT_EQ(crlf.info.width, 45);
        EXPECT_EQ(crlf.info.has_skew, 1);
        EXPECT_EQ(crlf.info.skew_angle, g.skew);
        EXPECT_EQ(crlf.info.has_cph, 1);
        EXPECT_EQ(crlf.info.cph, g.cph);
        EXPECT_EQ(crlf.info.georeferenced, 1);
        EXPECT_EQ(crlf.name, "TEST CHART");
        // The stored table holds blue, green, red, zero for each RGB/ record.
        for (const auto& [index, red, green, blue] : cinterface::kRgb) {
            const uint8_t* entry = crlf.palette.data() + 4 * (index & 0xFF);
            EXPECT_EQ(Bytes(entry, entry + 4), (Bytes{uint8_t(blue), uint8_t(green), uint8_t(red), 0}))
                << "RGB/" << index;
        }
        if (!g.skewed) {
            // West -cph, north 10, east 44 / 8 - cph, south 10 - 22 / 8.
            const double world[6] = {2.25, 8.625, -0.5, 10.0, 5.0, 7.25};
            for (int i = 0; i < 6; ++i) EXPECT_EQ(crlf.world[i], world[i]) << i;
            EXPECT_EQ(crlf.extent[3], 7.25);
        }
        // The last corner, (0, 22), converted back.
        EXPECT_NEAR(crlf.back[0], 0.0, 1e-9);
        EXPECT_NEAR(crlf.back[1], 22.0, 1e-9);
        for (size_t i = 1; i < readings.size(); ++i) {
            SCOPED_TRACE(i == 1 ? "LF" : "CR");
            const EveryReading& r = readings[i];
            // The RECTs are compared byte for byte.
            EXPECT_EQ(std::memcmp(&r.pixels, &crlf.pixels, sizeof r.pixels), 0);
            EXPECT_EQ(r.skewed, crlf.skewed);
            for (int j = 0; j < 6; ++j) EXPECT_TRUE(SameBits(r.world[j], crlf.world[j])) << j;
            EXPECT_EQ(r.pixelWindow, crlf.pixelWindow);
            EXPECT_EQ(r.worldWindow, crlf.worldWindow);
            const bsbchart_info& a = r.info;
            const bsbchart_info& b = crlf.info;
            EXPECT_EQ(std::vector<int64_t>({a.width, a.height, a.compression_type, a.bits_per_pixel,
                                            a.has_skew, a.skewed, a.has_cph, a.georeferenced,
                                            a.palettes}),
                      std::vector<int64_t>({b.width, b.height, b.compression_type, b.bits_per_pixel,
                                            b.has_skew, b.skewed, b.has_cph, b.georeferenced,
                                            b.palettes}));
            EXPECT_TRUE(SameBits(a.skew_angle, b.skew_angle) && SameBits(a.cph, b.cph));
            EXPECT_EQ(r.name, crlf.name);
            EXPECT_EQ(r.palette, crlf.palette);
            for (int j = 0; j < 8; ++j) EXPECT_TRUE(SameBits(r.corners[j], crlf.corners[j])) << j;
            for (int j = 0; j < 4; ++j) EXPECT_TRUE(SameBits(r.extent[j], crlf.extent[j])) << j;
            for (int j = 0; j < 2; ++j) EXPECT_TRUE(SameBits(r.back[j], crlf.back[j])) << j;
            EXPECT_EQ(r.handlePixelWindow, crlf.handlePixelWindow);
            EXPECT_EQ(r.handleWorldWindow, crlf.handleWorldWindow);
            EXPECT_FALSE(r.handleWorldWindow.empty());
        }
    }
}

// ---- Texts ------------------------------------------------------------------

TEST_F(CInterface, StatusTexts) {
    // Indexed by status value from 0 to BSBCHART_E_PALETTE, which is 16. 17 is already unknown.
    const char* const texts[] = {"success",
                                 "bad argument",
                                 "path not valid or too long",
                                 "no such file",
                                 "permission denied",
                                 "chart in use",
                                 "not a regular file",
                                 "cannot open file",
                                 "header missing or truncated",
                                 "raster size record missing or invalid",
                                 "record missing or unreadable",
                                 "compression type invalid",
                                 "row cannot be read",
                                 "row does not decode",
                                 "out of memory",
                                 "window outside the chart",
                                 "the chart has no such palette"};
    for (int32_t status = 0; status <= BSBCHART_E_PALETTE; ++status)
        EXPECT_STREQ(bsbchart_strerror(status), texts[status]);
    for (int32_t status : {-1, 17, 1000, INT32_MIN})
        EXPECT_STREQ(bsbchart_strerror(status), "unknown status");

    struct Case {
        bsbchart_error error;
        const char* path;
        const char* text;
    };
    // Each record is status, row, record, system_error. A row of -1 or an empty record drops that
    // part of the text.
    const Case cases[] = {
        {{BSBCHART_OK, -1, "", 0}, "a.kap", "success"},
        {{BSBCHART_E_ROW_DECODE, 2147483647, "", 0}, nullptr, "row 2147483647 does not decode"},
        {{BSBCHART_E_ROW_READ, 0, "", 0}, "x", "row 0 cannot be read: x"},
        {{BSBCHART_E_ROW_READ, -1, "", 0}, nullptr, "row cannot be read"},
        {{BSBCHART_E_RECORD, -1, "PWY/", 0}, nullptr, "record PWY/ missing or unreadable"},
        {{BSBCHART_E_RECORD, -1, {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'}, 0}, nullptr,
         "record ABCDEFGH missing or unreadable"},
        {{BSBCHART_E_RECORD, -1, "", 0}, nullptr, "record missing or unreadable"},
        {{BSBCHART_E_PALETTE, -1, "NGR/", 0}, nullptr, "the chart has no NGR/ palette"},
        {{BSBCHART_E_IN_USE, -1, "", 11}, "c:\\charts\\b.kap", "chart in use: c:\\charts\\b.kap"},
        {{99, -1, "", 0}, "p", "unknown status: p"},
        // Bad arguments and windows outside the chart say which and why.
        {{BSBCHART_E_ARGUMENT, 0, "width", 80}, "h.kap", "output width 0 is below 1: h.kap"},
        {{BSBCHART_E_ARGUMENT, -1, "height", 2147483647}, nullptr,
         "output height 4294967295 is above 2147483647, 8 times the source's at most"},
        {{BSBCHART_E_ARGUMENT, 10, "columns", 5}, nullptr,
         "window columns 10 ... 5 are inverted (right before left)"},
        {{BSBCHART_E_ARGUMENT, -2147483647 - 1, "rows", -3}, nullptr,
         "window rows -2147483648 ... -3 are inverted (bottom above top)"},
        {{BSBCHART_E_ARGUMENT, -1, "bitmap", 0}, nullptr, "bitmap is NULL"},
        {{BSBCHART_E_OUTSIDE, 720, "window", 540}, "h.kap", "window outside the chart (720 x 540): h.kap"},
        {{BSBCHART_E_OUTSIDE, -1, "", 0}, nullptr, "window outside the chart"},
        {{BSBCHART_E_ARGUMENT, -1, "", 0}, nullptr, "bad argument"},
        {{BSBCHART_E_ARGUMENT, 3, "nonsuch", 4}, nullptr, "bad argument"},
        {{BSBCHART_E_ARGUMENT, 10, {'c', 'o', 'l', 'u', 'm', 'n', 's', 'X'}, 5}, nullptr, "bad argument"},
        {{BSBCHART_E_RECORD, 10, "columns", 5}, nullptr, "record columns missing or unreadable"},
    };
    for (const Case& c : cases) EXPECT_EQ(Text(c.error, c.path), c.text);

    // Cut to the capacity, the terminator included; the full length returned.
    bsbchart_error error = {BSBCHART_E_ROW_DECODE, 1234, "", 0};
    const std::string full = "row 1234 does not decode: chart.kap";
    for (size_t capacity : {size_t{0}, size_t{1}, size_t{2}, size_t{5}, full.size(), full.size() + 1,
                            full.size() + 10}) {
        char text[64];
        std::memset(text, '#', sizeof text);
        // A capacity of 0 goes with a null buffer. Each capacity returns the full length.
        EXPECT_EQ(bsbchart_error_text(&error, "chart.kap", capacity ? text : nullptr, capacity),
                  full.size());
        if (capacity == 0) continue;
        // At most capacity - 1 characters are kept, followed by the terminator.
        size_t kept = std::min(capacity - 1, full.size());
        EXPECT_EQ(std::string(text), full.substr(0, kept)) << capacity;
        // The terminator is at text[kept], and the byte after it is untouched.
        EXPECT_EQ(text[kept + 1], '#');
    }
    // No text at all: the length needed, whatever the capacity says, as
    // snprintf gives it.
    for (size_t capacity : {size_t{1}, size_t{10}, full.size() + 1, SIZE_MAX})
        EXPECT_EQ(bsbchart_error_text(&error, "chart.kap", nullptr, capacity), full.size()) << capacity;
    // The version string must equal the one the header states.
    EXPECT_STREQ(bsbchart_version(), "1.1.0");
}

// The version header and the loaded library name one version, the string
// made of the three numbers.
TEST(CInterfaceVersion, HeaderAndLibraryAgree) {
    EXPECT_STREQ(bsbchart_version(), BSBCHART_VERSION_STRING);
    // The three numbers are joined with dots.
    const std::string composed = std::to_string(BSBCHART_VERSION_MAJOR) + "." +
                                 std::to_string(BSBCHART_VERSION_MINOR) + "." +
                                 std::to_string(BSBCHART_VERSION_PATCH);
    EXPECT_EQ(composed, BSBCHART_VERSION_STRING);
}

// ---- Sweeps -----------------------------------------------------------------

// What a handle gives for one chart: statuses and window bytes.
struct Results {
    bsbchart_status open;
    // One status per query and per window, in call order.
    std::vector<bsbchart_status> statuses;
    // One entry per window. It is empty where the window failed.
    std::vector<Bytes> windows;
};

// Statuses 0 through BSBCHART_E_PALETTE. Anything else is an unknown status.
bool InRange(int32_t status) { return status >= BSBCHART_OK && status <= BSBCHART_E_PALETTE; }

// Opens the chart with `allocator` and runs every query and window on it,
// the windows' blocks from the same allocator.
Results RunAll(const std::string& path, const bsbchart_allocator* allocator) {
    Results results{};
    bsbchart* chart = nullptr;
    bsbchart_error error;
    results.open = bsbchart_open(path.c_str(), allocator, &chart, &error);
    // The error record agrees with the returned status, on success too.
    EXPECT_EQ(error.status, results.open);
    EXPECT_TRUE(InRange(results.open));
    EXPECT_EQ(chart != nullptr, results.open == BSBCHART_OK);
    if (!chart) return results;
    bsbchart_info info;
    results.statuses.push_back(bsbchart_get_info(chart, &info));
    for (int field = 0; field < BSBCHART_FIELD_COUNT; ++field) {
        const char* value = bsbchart_get_field(chart, field);
        // Every field fits the 499 characters the long-name test shows.
        if (value) EXPECT_LT(std::strlen(value), 500u);
    }
    size_t length = 0;
    const char* text = bsbchart_header_text(chart, &length);
    EXPECT_EQ(std::strlen(text), length);
    double a, b, c, d;
    results.statuses.push_back(bsbchart_pixel_to_world(chart, 3, 4, &a, &b, &error));
    results.statuses.push_back(bsbchart_world_to_pixel(chart, 0.5, 0.5, &a, &b, &error));
    results.statuses.push_back(bsbchart_world_extent(chart, &a, &b, &c, &d, &error));
    uint8_t table[1024];
    // Flags 1 asks for the doubled table.
    results.statuses.push_back(bsbchart_get_palette(chart, BSBCHART_PALETTE_RGB, 1, table));
    void* bitmap = nullptr;
    // Checks each window's status, records it and its bytes, then frees the block the way it was
    // allocated.
    auto window = [&](bsbchart_status status) {
        EXPECT_TRUE(InRange(status));
        EXPECT_EQ(bitmap != nullptr, status == BSBCHART_OK);
        results.statuses.push_back(status);
        results.windows.push_back(bitmap ? cinterface::BitmapBytes(bitmap) : Bytes());
        if (bitmap) {
            if (allocator) allocator->release(allocator->context, bitmap);
            else bsbchart_free(bitmap);
        }
    };
    // Windows with doubled colours, then with stored colours, then a world window.
    window(bsbchart_pixel_window(chart, {1, 1, 10, 6}, 0, 1, allocator, &bitmap, &error));
    window(bsbchart_pixel_window(chart, {0, 0, 11, 7}, 0, 0, allocator, &bitmap, &error));
    // Column 8x and row 8(1 - y) put this rectangle at columns 1 to 10 and rows 1 to 6, the first
    // window's rectangle again.
    window(bsbchart_world_window(chart, 0.125, 0.875, 1.25, 0.25, 0, 1, allocator, &bitmap, &error));
    for (int32_t status : results.statuses) EXPECT_TRUE(InRange(status));
    bsbchart_close(chart);
    return results;
}

// The robustness charts: 12 × 8, pixel (x, y) at world (x / 8, 1 - y / 8).
Bytes SmallChart(bool skewed) {
    chartwriter::HeaderOptions options;
    options.width = 12;
    options.height = 8;
    options.skew = skewed ? "30.0" : "0.0";
    options.extraLines = {"PWX/1,0.0,0.125,0.0", "PWY/1,1.0,0.0,-0.125", "WPX/1,0.0,8.0,0.0",
                          "WPY/1,8.0,0.0,-8.0"};
    chartwriter::Picture picture =
        chartwriter::MakePicture(12, 8, [](int x, int y) { return (uint8_t)((x / 3 + y) % 16); });
    return chartwriter::BuildChart(chartwriter::MakeHeaderText(options), picture, 4);
}

// The parameter selects a skewed chart.
class CInterfaceSweep : public CInterface, public ::testing::WithParamInterface<bool> {};

// Every maximum size of a host heap: open and each window either succeed
// with the unlimited results or fail for memory, and the heap is empty
// after close.
TEST_P(CInterfaceSweep, EveryHeapLimitSucceedsOrRunsOutCleanly) {
    std::string path = Write("heap.kap", SmallChart(GetParam()));
    // The reference run has no allocator, so nothing limits memory.
    Results reference = RunAll(path, nullptr);
    ASSERT_EQ(reference.open, BSBCHART_OK);
    for (bsbchart_status status : reference.statuses) ASSERT_EQ(status, BSBCHART_OK);
    size_t firstOpen = 0, firstComplete = 0;
    // The limit rises one byte at a time until every call succeeds, up to 65536.
    for (size_t limit = 1; limit <= (1u << 16) && firstComplete == 0; ++limit) {
        SCOPED_TRACE("heap of at most " + std::to_string(limit) + " bytes");
        HostHeap heap(limit);
        bsbchart_allocator allocator;
        ASSERT_EQ(bsbchart_heap_allocator(heap.get(), &allocator), BSBCHART_OK);
        Results results = RunAll(path, &allocator);
        // The heap must be empty whatever the limit, after every call has returned and the chart
        // is closed.
        ASSERT_EQ(heap.blocks(), 0u);
        if (results.open != BSBCHART_OK) {
            ASSERT_EQ(results.open, BSBCHART_E_NO_MEMORY);
            continue;
        }
        if (firstOpen == 0) firstOpen = limit;
        bool complete = true;
        for (size_t i = 0; i < results.statuses.size(); ++i) {
            if (results.statuses[i] == BSBCHART_OK) continue;
            ASSERT_EQ(results.statuses[i], BSBCHART_E_NO_MEMORY) << "query " << i;
            complete = false;
        }
        for (size_t i = 0; i < results.windows.size(); ++i)
            if (!results.windows[i].empty()) EXPECT_EQ(results.windows[i], reference.windows[i]);
        if (complete) firstComplete = limit;
    }
    // A 1-byte heap cannot open the chart, and full success needs more than open alone.
    EXPECT_GT(firstOpen, 1u);
    EXPECT_GT(firstComplete, firstOpen);
}

// Every allocation in turn refused: the call fails for memory, and nothing
// the allocator gave stays.
TEST_P(CInterfaceSweep, EachRefusedAllocationFailsCleanly) {
    std::string path = Write("refuse.kap", SmallChart(GetParam()));
    CountingAllocator counting;
    bsbchart_allocator allocator = counting.get();
    // The counting allocator records how many allocations a full run makes.
    Results reference = RunAll(path, &allocator);
    ASSERT_EQ(counting.live(), 0u);
    size_t total = counting.allocations();
    ASSERT_GT(total, 5u);
    // Each run refuses one allocation, the failAt-th.
    for (size_t failAt = 1; failAt <= total; ++failAt) {
        SCOPED_TRACE("allocation " + std::to_string(failAt) + " refused");
        CountingAllocator refusing;
        refusing.failAt = failAt;
        bsbchart_allocator a = refusing.get();
        Results results = RunAll(path, &a);
        EXPECT_EQ(refusing.live(), 0u);
        EXPECT_EQ(refusing.foreignReleases(), 0u);
        // Only one allocation was refused.
        EXPECT_EQ(refusing.refused(), 1u);
        int memoryFailures = results.open == BSBCHART_E_NO_MEMORY;
        for (bsbchart_status status : results.statuses) {
            EXPECT_TRUE(status == BSBCHART_OK || status == BSBCHART_E_NO_MEMORY) << status;
            memoryFailures += status == BSBCHART_E_NO_MEMORY;
        }
        // Exactly one call fails for memory, and every other call succeeds.
        EXPECT_EQ(memoryFailures, 1);
    }
}

// Every prefix of the chart: a status for each call, never a crash, nothing
// left allocated; only the whole file opens.
TEST_P(CInterfaceSweep, EveryTruncationGivesStatusesAndLeaksNothing) {
    Bytes chart = SmallChart(GetParam());
    Results whole;
    for (size_t length = 0; length <= chart.size(); ++length) {
        SCOPED_TRACE(std::to_string(length) + " of " + std::to_string(chart.size()) + " bytes");
        std::string path = dir_.Write("cut.kap", Bytes(chart.begin(), chart.begin() + length));
        CountingAllocator counting;
        bsbchart_allocator allocator = counting.get();
        Results results = RunAll(path, &allocator);
        EXPECT_EQ(counting.live(), 0u);
        EXPECT_EQ(counting.foreignReleases(), 0u);
        if (length < chart.size()) {
            // Every shorter prefix fails at open with the header status, as the truncation cases
            // above do.
            EXPECT_EQ(results.open, BSBCHART_E_HEADER);
        } else {
            ASSERT_EQ(results.open, BSBCHART_OK);
            for (bsbchart_status status : results.statuses) EXPECT_EQ(status, BSBCHART_OK);
        }
    }
}

// The test names end in "Skewed" or "Upright".
INSTANTIATE_TEST_SUITE_P(UprightAndSkewed, CInterfaceSweep, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Skewed" : "Upright";
                         });

}  // namespace
