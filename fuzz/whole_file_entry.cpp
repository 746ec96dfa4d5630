/*
 * Runs one fuzz input against the chart library and checks what the library promises.
 * SplitWholeFileInput cuts the input into a request and the chart's bytes: four 32-bit window
 * coordinates, four doubles and a heap limit at offsets 0 to 51. JoinWholeFileInput builds inputs
 * in that same layout. RunWholeFileOperations calls the two GetBsbBorder forms and the two
 * GetWindowBmp forms on the path, then RunCInterfaceOperations opens a handle on the same chart
 * and drives every query and drawing call. Every call must report a status in range, leave exactly
 * its result in the heap and release the chart; any breach goes to Violation.
 */
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "bsbchart_c.h"
#include "bsbchart_host.h"
#include "fuzz_entries.h"
#include "fuzz_messages.h"
#include "header/records.h"
#include "internal_support.h"

namespace fuzzentry {

// Reads four bytes as a little-endian value whatever the host's byte order, so the input decodes
// the same on every machine; the caller must have four bytes readable at p.
static uint32_t GetLe32(const uint8_t* p) {
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

// The inverse of GetLe32, lowest byte first: 0x01020304 appends 04 03 02 01.
static void PutLe32(std::vector<uint8_t>* out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out->push_back((uint8_t)(value >> (8 * i)));
}

// With BSBCHART_FUZZ_WIDE_ROWS set in the environment, the heaps are sized
// for the chart instead of 1 MB: its two row buffers of the raster's width
// and kWideRoom more. So rasters of any width are reached while a window's
// bitmap stays below kWideRoom, and libFuzzer's -timeout and -rss_limit_mb
// catch a window that costs more than its own columns and the rows' bytes.
// The input's limit is then taken as given, 0 meaning that size.
static bool WideRows() {
    // Read once, on the first call, into a function-local static, so later changes to the
    // environment have no effect on this process.
    static const bool wide = getenv("BSBCHART_FUZZ_WIDE_ROWS") != nullptr;
    return wide;
}

// 64 << 20 is 67108864 bytes.
const uint64_t kWideRoom = (uint64_t)64 << 20;

// The heap limit for the chart: the raster's width is read from its text
// before the first NUL, as the library reads it from its header block.
static uint64_t HeapLimitFor(const WholeFileInput& input) {
    // Outside the wide mode, the limit SplitWholeFileInput settled is used unchanged.
    if (!WideRows()) return input.heapLimit;
    // With no NUL in the chart, the whole chart is taken as header text.
    const void* nul = memchr(input.chart, 0, input.chartSize);
    size_t length = nul ? (size_t)((const uint8_t*)nul - input.chart) : input.chartSize;
    bsb::HeaderText text = {(const char*)input.chart, (uint32_t)length};
    bsb::Reporter quiet = bsb::QuietReporter();
    int32_t width = 0, height = 0;
    // A width of 10000 gives 20000 + 67108864 bytes; when no raster size parses, kLargestHeap is
    // used instead.
    uint64_t room = bsb::ParseRasterSize(text, &width, &height, &quiet)
                        ? 2 * (uint64_t)width + kWideRoom
                        : kLargestHeap;
    // A zero limit, or one above the room, becomes the room, so the input can lower the heap but
    // never raise it past the chart's need.
    return input.heapLimit == 0 || input.heapLimit > room ? room : input.heapLimit;
}

WholeFileInput SplitWholeFileInput(const uint8_t* data, size_t size) {
    // Zero-filled, so an input shorter than the request reads zeros for every field it lacks.
    uint8_t request[kRequestBytes] = {};
    // The chart starts right after the request; an input no longer than the request leaves the
    // chart empty.
    size_t requestSize = size < kRequestBytes ? size : kRequestBytes;
    memcpy(request, data, requestSize);
    WholeFileInput input;
    // The casts keep the bit pattern, so bytes FF FF FF FF give a coordinate of -1.
    input.window.left = (int32_t)GetLe32(request + 0);
    input.window.top = (int32_t)GetLe32(request + 4);
    input.window.right = (int32_t)GetLe32(request + 8);
    input.window.bottom = (int32_t)GetLe32(request + 12);
    // The doubles are copied in host byte order, as JoinWholeFileInput writes them.
    memcpy(&input.left, request + 16, 8);
    memcpy(&input.top, request + 24, 8);
    memcpy(&input.right, request + 32, 8);
    memcpy(&input.bottom, request + 40, 8);
    uint32_t limit = GetLe32(request + 48);
    // Outside the wide mode, a limit of 0 or above kLargestHeap becomes kLargestHeap; in the wide
    // mode the raw value is kept and HeapLimitFor resolves 0.
    input.heapLimit = WideRows() || (limit != 0 && limit <= kLargestHeap) ? limit : kLargestHeap;
    // The chart points into the caller's data, so it is valid only while that buffer lives.
    input.chart = data + requestSize;
    input.chartSize = size - requestSize;
    return input;
}

// Writes the layout SplitWholeFileInput reads, so a joined input splits back into the same window,
// doubles and chart; the limit comes back unchanged only when Split accepts it as given.
std::vector<uint8_t> JoinWholeFileInput(const RECT& window, double left, double top, double right,
                                        double bottom, uint32_t heapLimit,
                                        const std::vector<uint8_t>& chart) {
    std::vector<uint8_t> out;
    PutLe32(&out, (uint32_t)window.left);
    PutLe32(&out, (uint32_t)window.top);
    PutLe32(&out, (uint32_t)window.right);
    PutLe32(&out, (uint32_t)window.bottom);
    // Each double goes in as its eight bytes in host order.
    for (double value : {left, top, right, bottom}) {
        uint8_t bytes[8];
        memcpy(bytes, &value, 8);
        out.insert(out.end(), bytes, bytes + 8);
    }
    PutLe32(&out, heapLimit);
    out.insert(out.end(), chart.begin(), chart.end());
    return out;
}

// A plain byte search over the whole chart, NULs included; a key longer than the chart never
// matches.
static bool ChartHasKey(const WholeFileInput& input, const char* key) {
    size_t length = strlen(key);
    for (size_t at = 0; at + length <= input.chartSize; ++at)
        if (memcmp(input.chart + at, key, length) == 0) return true;
    return false;
}

// The chart must have been closed: it opens again at once.
static void ExpectClosed(const unsigned short* path, const char* call) {
    // A successful open here shows the call released its exclusive hold; the file is closed again
    // at once so that later calls can open it.
    bsb::ChartFile file;
    if (!testsupport::OpenQuietly(&file, path)) Violation(std::string(call) + " left the chart open");
    bsb::CloseChartFile(&file);
}

// Reads every byte the header says the bitmap holds, so that a block smaller
// than its header claims is caught.
static uint64_t RowStride(uint32_t bpp, uint32_t width) {
    // Bits per row rounded up to whole 32-bit words: 4 bits by 13 columns is 52 bits, two words, 8
    // bytes.
    return (((uint64_t)bpp * width + 31) / 32) * 4;
}

// Where an indexed bitmap's rows start: after its header and colour table.
static uint64_t PixelsOffset(uint32_t bpp) {
    // A 40-byte header and four bytes for each of 2^bpp colours: 48 for 1 bit, 1064 for 8.
    return 40 + 4 * ((uint64_t)1 << bpp);
}

static void CheckBitmap(const char* bitmap, const char* call) {
    const uint8_t* b = (const uint8_t*)bitmap;
    // Rows are stored top first, so the header's height is negative; a stored -20 gives 20.
    uint32_t width = GetLe32(b + 4);
    int32_t height = -(int32_t)GetLe32(b + 8);
    uint32_t bpp = b[14] | (b[15] << 8);
    uint64_t stride = RowStride(bpp, width);
    std::string name(call);
    // The header must be 40 bytes, with one plane, a depth of 1, 4 or 8, no compression, and an
    // image size equal to stride times height.
    if (GetLe32(b) != 40 || (b[12] | (b[13] << 8)) != 1 || (bpp != 1 && bpp != 4 && bpp != 8) ||
        width == 0 || height <= 0 || GetLe32(b + 16) != 0 || GetLe32(b + 20) != stride * height)
        Violation(name + ": malformed bitmap header");
    uint64_t size = PixelsOffset(bpp) + stride * (uint64_t)height;
    // Volatile keeps the loop from being optimised away, so every byte up to the computed end is
    // really read and a block shorter than that is caught by the memory checker.
    volatile uint32_t sum = 0;
    for (uint64_t i = 0; i < size; ++i) sum = sum + b[i];
}

static void FinishWindow(char* bitmap, void* heap, const char* call) {
    // On success the heap holds exactly one block, the bitmap; on failure it holds none.
    size_t expected = bitmap ? 1 : 0;
    if (CountChartBlocks(heap) != expected) Violation(std::string(call) + " left blocks in the heap");
    if (!bitmap) return;
    CheckBitmap(bitmap, call);
    // Freed after the check so the next call starts from an empty heap.
    FreeChartBlock(heap, bitmap);
}

// The colour index of pixel (x, y) of an indexed bitmap.
static uint32_t IndexAt(const uint8_t* bitmap, uint32_t x, uint32_t y) {
    // The depth is read from byte 14 alone, which is enough for depths of 1, 4 and 8.
    uint32_t bpp = bitmap[14];
    const uint8_t* row = bitmap + PixelsOffset(bpp) + RowStride(bpp, GetLe32(bitmap + 4)) * y;
    // Pixels are packed from the high bits down: at 4 bits, x = 3 is byte 1 with shift 0, the low
    // nibble; at 1 bit, x = 10 is byte 1 with shift 5.
    uint32_t byte = row[(uint64_t)x * bpp / 8];
    uint32_t shift = 8 - bpp - (uint32_t)((uint64_t)x * bpp % 8);
    return (byte >> shift) & ((1u << bpp) - 1);
}

// Nearest sample of every row of `window`, to each of `widths` across,
// against the same rows cut across the whole chart: each sample is the full
// row's pixel at its stated column. The full rows start where the chart
// does, so no window edge falls inside a byte, and the reduction samples
// every row, so a row that decodes short keeps the same row's tail in both.
// Columns past the chart's last whole byte are not copied by a pixel window.
static void CheckNearestAgainstFullRows(bsbchart* chart, const bsbchart_info& info, bsbchart_rect window,
                                        std::initializer_list<uint32_t> widths,
                                        const bsbchart_allocator* memory, void* heap) {
    // Reversed windows, or windows reaching outside the chart, are not compared.
    if (window.left < 0 || window.top < 0 || window.left > window.right || window.top > window.bottom ||
        window.right >= info.width || window.bottom >= info.height)
        return;
    uint32_t sourceWidth = (uint32_t)(window.right - window.left) + 1;
    uint32_t rows = (uint32_t)(window.bottom - window.top) + 1;
    // Keeps the full-width strip at no more than 262144 pixels.
    if ((uint64_t)info.width * rows > (1u << 18)) return;
    // The strip spans the chart's full width over the same rows, so row j of both bitmaps is the
    // same chart row.
    bsbchart_rect strip = {0, window.top, info.width - 1, window.bottom};
    void* full = nullptr;
    if (bsbchart_pixel_window(chart, strip, BSBCHART_PALETTE_RGB, 0, memory, &full, nullptr) != BSBCHART_OK)
        return;
    const uint8_t* f = (const uint8_t*)full;
    uint32_t bpp = info.bits_per_pixel;
    // Only columns in whole bytes of a row: 13 columns at 4 bits give 6 bytes, so 12 columns, and
    // column 12 is skipped.
    uint64_t copied = (uint64_t)info.width * bpp / 8 * (8 / bpp);
    for (uint32_t width : widths) {
        void* reduced = nullptr;
        // Each reduction keeps every row (rows in, rows out), so only columns are sampled; a width
        // the call refuses is skipped.
        if (bsbchart_reduced_window(chart, window, width, rows, BSBCHART_PALETTE_RGB, 0, memory, &reduced,
                                    nullptr) != BSBCHART_OK)
            continue;
        const uint8_t* r = (const uint8_t*)reduced;
        for (uint32_t j = 0; j < rows; ++j)
            for (uint32_t i = 0; i < width; ++i) {
                // The centre of the i-th of `width` equal parts: with left 5, sourceWidth 10 and
                // width 4, samples fall at columns 6, 8, 11 and 13.
                uint64_t x = window.left + (2 * (uint64_t)i + 1) * sourceWidth / (2 * (uint64_t)width);
                if (x >= copied) continue;
                uint32_t sample = IndexAt(r, i, j), pixel = IndexAt(f, (uint32_t)x, j);
                if (sample != pixel)
                    Violation("bsbchart_reduced_window: nearest sample (" + std::to_string(i) + ", " +
                              std::to_string(j) + ") is " + std::to_string(sample) + ", the full row has " +
                              std::to_string(pixel));
            }
        FreeChartBlock(heap, reduced);
    }
    FreeChartBlock(heap, full);
}

// The georeference queries: lists within their limits and ranges, WGS84
// longitudes in (-180, 180], a status in range for every call.
template <typename ExpectStatus>
static void CheckGeoreference(bsbchart* chart, const WholeFileInput& input, ExpectStatus expectStatus) {
    // Every index up to one past each count is queried, so the status must be OK exactly below the
    // count and a failure at the count itself.
    bsbchart_georef georef;
    if (bsbchart_get_georef(chart, &georef) != BSBCHART_OK || georef.ref_count > BSBCHART_MAX_REF_POINTS ||
        georef.polygon_count > BSBCHART_MAX_POLYGON_VERTICES || georef.pixel_to_world_fit < 0 ||
        georef.pixel_to_world_fit > 3 || georef.world_to_pixel_fit < 0 || georef.world_to_pixel_fit > 3)
        Violation("bsbchart_get_georef: out of range");
    bsbchart_error error;
    for (uint32_t i = 0; i <= georef.ref_count; ++i) {
        bsbchart_ref_point point;
        bsbchart_status status = bsbchart_get_ref_point(chart, i, &point, &error);
        expectStatus(status, &error, "bsbchart_get_ref_point");
        if ((status == BSBCHART_OK) != (i < georef.ref_count)) Violation("bsbchart_get_ref_point: count differs");
        // The negated comparisons also reject NaN; reference longitudes may reach 360, while
        // converted longitudes must lie in (-180, 180].
        if (status == BSBCHART_OK && (!(std::fabs(point.latitude) <= 90) || !(std::fabs(point.longitude) <= 360) ||
                                      !std::isfinite(point.column) || !std::isfinite(point.row)))
            Violation("bsbchart_get_ref_point: out of range");
    }
    for (uint32_t i = 0; i <= georef.polygon_count; ++i) {
        bsbchart_polygon_vertex vertex;
        bsbchart_status status = bsbchart_get_polygon_vertex(chart, i, &vertex, &error);
        expectStatus(status, &error, "bsbchart_get_polygon_vertex");
        if ((status == BSBCHART_OK) != (i < georef.polygon_count))
            Violation("bsbchart_get_polygon_vertex: count differs");
    }
    auto inLongitudes = [](double lon) { return lon > -180.0 && lon <= 180.0; };
    double lon = 0, lat = 0, column = 0, row = 0, west = 0, north = 0, east = 0, south = 0;
    // The pixel query uses the window's top-left corner, and the world query the input's left and
    // top doubles.
    bsbchart_status status = bsbchart_pixel_to_wgs84(chart, input.window.left, input.window.top, &lon, &lat, &error);
    expectStatus(status, &error, "bsbchart_pixel_to_wgs84");
    if (status == BSBCHART_OK && (!inLongitudes(lon) || !std::isfinite(lat)))
        Violation("bsbchart_pixel_to_wgs84: out of range");
    status = bsbchart_wgs84_to_pixel(chart, input.left, input.top, &column, &row, &error);
    expectStatus(status, &error, "bsbchart_wgs84_to_pixel");
    if (status == BSBCHART_OK && (!std::isfinite(column) || !std::isfinite(row)))
        Violation("bsbchart_wgs84_to_pixel: not finite");
    status = bsbchart_wgs84_extent(chart, &west, &north, &east, &south, &error);
    expectStatus(status, &error, "bsbchart_wgs84_extent");
    // West lies in [-180, 180) and east in (-180, 180]; west is not compared with east, only south
    // with north.
    if (status == BSBCHART_OK && (!(west >= -180.0 && west < 180.0) || !(east > -180.0 && east <= 180.0) ||
                                  !(south <= north) || !std::isfinite(north) || !std::isfinite(south)))
        Violation("bsbchart_wgs84_extent: out of range");
}

// The C interface on the same chart, its memory from heaps of the input's
// limit: every status in range, a bitmap exactly on success, nothing shown,
// every block back in its heap, the chart in use while the handle holds it
// and free after close.
static void RunCInterfaceOperations(const WholeFileInput& input, const unsigned short* path,
                                    uint64_t heapLimit) {
    // A single counter covers the whole C run and is checked once at the end.
    MessageCounter messages;
    // Handle and windows use separate heaps, so the handle's own blocks never hide or count as a
    // window's.
    void* handleHeap = CreateChartHeap((size_t)heapLimit);
    void* windowHeap = CreateChartHeap((size_t)heapLimit);
    if (!handleHeap || !windowHeap) Violation("CreateChartHeap failed");
    bsbchart_allocator handleMemory, windowMemory;
    if (bsbchart_heap_allocator(handleHeap, &handleMemory) != BSBCHART_OK ||
        bsbchart_heap_allocator(windowHeap, &windowMemory) != BSBCHART_OK)
        Violation("bsbchart_heap_allocator refused a heap");
    // A status must fall between BSBCHART_OK and BSBCHART_E_PALETTE, the error record must carry
    // the same status, and its text must fit the 300-byte buffer: a returned length other than
    // strlen means it was cut.
    auto expectStatus = [](int32_t status, const bsbchart_error* error, const char* call) {
        if (status < BSBCHART_OK || status > BSBCHART_E_PALETTE)
            Violation(std::string(call) + ": status " + std::to_string(status) + " out of range");
        if (error && error->status != status) Violation(std::string(call) + ": error record differs");
        char text[300];
        if (error && bsbchart_error_text(error, "chart.kap", text, sizeof text) != strlen(text))
            Violation(std::string(call) + ": error text cut");
    };
    // Any path names the in-memory chart; a plain one goes as UTF-8.
    std::string narrow;
    bool ascii = true;
    // Each unit is narrowed to a char, but the narrow form is used only when every unit is below
    // 0x80; any other path goes to the UTF-16 open.
    for (const unsigned short* p = path; *p; ++p) {
        ascii = ascii && *p < 0x80;
        narrow += (char)*p;
    }
    bsbchart* chart = nullptr;
    bsbchart_error error;
    bsbchart_status status = ascii ? bsbchart_open(narrow.c_str(), &handleMemory, &chart, &error)
                                   : bsbchart_open_utf16((const uint16_t*)path, &handleMemory, &chart,
                                                         &error);
    expectStatus(status, &error, "bsbchart_open");
    // A handle exists exactly when the open reports OK.
    if ((status == BSBCHART_OK) != (chart != nullptr)) Violation("bsbchart_open: handle and status disagree");
    if (!chart && CountChartBlocks(handleHeap) != 0) Violation("bsbchart_open left blocks on failure");
    if (chart) {
        bsb::ChartFile exclusive;
        // While the handle holds the chart, an exclusive open must fail; if it succeeds, the file
        // is closed before reporting.
        if (testsupport::OpenQuietly(&exclusive, path)) {
            bsb::CloseChartFile(&exclusive);
            Violation("the chart opened exclusively while a handle held it");
        }
        bsbchart_info info;
        if (bsbchart_get_info(chart, &info) != BSBCHART_OK || info.width < 1 || info.height < 1 ||
            (info.bits_per_pixel != 1 && info.bits_per_pixel != 4 && info.bits_per_pixel != 8))
            Violation("bsbchart_get_info: out of range");
        for (int32_t field = 0; field < BSBCHART_FIELD_COUNT; ++field) {
            const char* value = bsbchart_get_field(chart, field);
            if (value && strlen(value) >= 500) Violation("bsbchart_get_field: longer than a field");
        }
        size_t length = 0;
        const char* text = bsbchart_header_text(chart, &length);
        if (!text || strlen(text) != length) Violation("bsbchart_header_text: length differs");
        double x = 0, y = 0, column = 0, row = 0, extent[4];
        expectStatus(bsbchart_pixel_to_world(chart, input.window.left, input.window.top, &x, &y, &error),
                     &error, "bsbchart_pixel_to_world");
        expectStatus(bsbchart_world_to_pixel(chart, input.left, input.top, &column, &row, &error), &error,
                     "bsbchart_world_to_pixel");
        expectStatus(bsbchart_world_extent(chart, &extent[0], &extent[1], &extent[2], &extent[3], &error),
                     &error, "bsbchart_world_extent");
        CheckGeoreference(chart, input, expectStatus);
        uint8_t table[1024];
        // The palette and the low bit passed to bsbchart_get_palette are both taken from the heap
        // limit, so one input varies several choices.
        int32_t palette = (int32_t)(input.heapLimit % BSBCHART_PALETTE_COUNT);
        expectStatus(bsbchart_get_palette(chart, palette, input.heapLimit & 1, table), nullptr,
                     "bsbchart_get_palette");
        bsbchart_rect window = {input.window.left, input.window.top, input.window.right,
                                input.window.bottom};
        // Output sizes run from 1 to 41 across and 1 to 29 down; a right edge of 100 gives 19
        // across.
        uint32_t width = 1 + (uint32_t)input.window.right % 41, height = 1 + (uint32_t)input.window.bottom % 29;
        // Doubled colours are always asked for; area averaging is asked for when the limit shifted
        // right by one has that flag's bits set.
        uint32_t flags = BSBCHART_DOUBLED_COLOURS | ((input.heapLimit >> 1) & BSBCHART_AREA_AVERAGE);
        // Zoom runs from 0 to 24, with 2^zoom tiles on each axis; the tile coordinates are masked
        // to that range, so at zoom 3 a top of 13 gives tile 5. Bit 2 of the limit picks tiles of
        // 256 or 512.
        uint32_t zoom = (uint32_t)input.window.left % 25;
        uint32_t tiles = (uint32_t)1 << zoom;
        bsbchart_view_spec view = {input.left, input.top, std::fabs(input.right), input.bottom, width, height};
        for (int call = 0; call < 6; ++call) {
            static const char* const kCalls[] = {"bsbchart_pixel_window", "bsbchart_world_window",
                                                 "bsbchart_reduced_window", "bsbchart_reduced_world_window",
                                                 "bsbchart_tile", "bsbchart_view"};
            void* bitmap = nullptr;
            if (call == 0)
                status = bsbchart_pixel_window(chart, window, palette, flags & BSBCHART_DOUBLED_COLOURS,
                                               &windowMemory, &bitmap, &error);
            else if (call == 1)
                status = bsbchart_world_window(chart, input.left, input.top, input.right, input.bottom,
                                               BSBCHART_PALETTE_RGB, BSBCHART_DOUBLED_COLOURS,
                                               &windowMemory, &bitmap, &error);
            else if (call == 2)
                status = bsbchart_reduced_window(chart, window, width, height, palette, flags,
                                                 &windowMemory, &bitmap, &error);
            else if (call == 3)
                status = bsbchart_reduced_world_window(chart, input.left, input.top, input.right,
                                                       input.bottom, width, height, BSBCHART_PALETTE_RGB,
                                                       flags, &windowMemory, &bitmap, &error);
            else if (call == 4)
                status = bsbchart_tile(chart, zoom, (uint32_t)input.window.top & (tiles - 1),
                                       (uint32_t)input.window.right & (tiles - 1), 256u << (input.heapLimit >> 2 & 1),
                                       palette, flags & BSBCHART_DOUBLED_COLOURS, &windowMemory, &bitmap, &error);
            else
                status = bsbchart_view(chart, &view, palette, flags & BSBCHART_DOUBLED_COLOURS, &windowMemory,
                                       &bitmap, &error);
            expectStatus(status, &error, kCalls[call]);
            if ((status == BSBCHART_OK) != (bitmap != nullptr))
                Violation(std::string(kCalls[call]) + ": bitmap and status disagree");
            // The window heap must hold exactly the returned bitmap and nothing else.
            if (CountChartBlocks(windowHeap) != (bitmap ? 1u : 0u))
                Violation(std::string(kCalls[call]) + " left blocks in the heap");
            if (!bitmap) continue;
            const uint8_t* b = (const uint8_t*)bitmap;
            // A 24-bit bitmap has no colour table, so only its header's image size is read
            // through.
            if ((b[14] | (b[15] << 8)) == 24) {
                // No colour table: read every byte the header says there is.
                uint64_t size = 40 + (uint64_t)GetLe32(b + 20);
                volatile uint32_t sum = 0;
                for (uint64_t i = 0; i < size; ++i) sum = sum + b[i];
            } else if (call >= 4) {
                // Blue, green, red, alpha: alpha 0 or 255, nothing under alpha 0.
                uint64_t size = (uint64_t)GetLe32(b + 20);
                // The tile and the view must otherwise be 32-bit, four bytes per pixel over the
                // whole width and height.
                if ((b[14] | (b[15] << 8)) != 32 || size != 4 * (uint64_t)GetLe32(b + 4) * -(int32_t)GetLe32(b + 8))
                    Violation(std::string(kCalls[call]) + ": malformed bitmap header");
                for (uint64_t i = 40; i < 40 + size; i += 4)
                    if ((b[i + 3] != 0 && b[i + 3] != 255) || (b[i + 3] == 0 && (b[i] | b[i + 1] | b[i + 2])))
                        Violation(std::string(kCalls[call]) + ": alpha other than 0 or 255, or colour under 0");
            } else {
                CheckBitmap((const char*)bitmap, kCalls[call]);
            }
            // The reduced calls and the view must return exactly the requested size; the tile is
            // exempt, its side being 256 or 512.
            if (call >= 2 && call != 4 && (GetLe32(b + 4) != width || -(int32_t)GetLe32(b + 8) != (int32_t)height))
                Violation(std::string(kCalls[call]) + ": bitmap size differs from the request");
            if (call != 4) {
                FreeChartBlock(windowHeap, bitmap);
                continue;
            }
            // Drawn again, after the first is released, from the row marks
            // and overviews the first drawing left in the handle.
            std::vector<uint8_t> first(b, b + 40 + (uint64_t)GetLe32(b + 20));
            FreeChartBlock(windowHeap, bitmap);
            void* again = nullptr;
            // The second drawing must match the first byte for byte, whatever the handle kept from
            // the first.
            if (bsbchart_tile(chart, zoom, (uint32_t)input.window.top & (tiles - 1),
                              (uint32_t)input.window.right & (tiles - 1), 256u << (input.heapLimit >> 2 & 1), palette,
                              flags & BSBCHART_DOUBLED_COLOURS, &windowMemory, &again, nullptr) != BSBCHART_OK ||
                memcmp(again, first.data(), first.size()) != 0)
                Violation("bsbchart_tile: drawn again, the tile differs");
            FreeChartBlock(windowHeap, again);
        }
        // As drawn above, reduced by 1 to 17 times and scaled by 1/4 to 8,
        // as the input chooses, so that runs hold from no sample to many.
        uint32_t across = (uint32_t)input.window.right - (uint32_t)input.window.left + 1;
        uint32_t reduced = across / (1 + (uint32_t)input.window.bottom % 17);
        uint64_t scaled = (uint64_t)across * (1 + (uint32_t)input.window.bottom % 32) / 4;
        // A scale that rounds to 0 or exceeds eight times the width falls back to 1 column.
        if (scaled == 0 || scaled > across * 8ull) scaled = 1;
        CheckNearestAgainstFullRows(chart, info, window, {width, reduced ? reduced : 1, (uint32_t)scaled},
                                    &windowMemory, windowHeap);
        if (CountChartBlocks(windowHeap) != 0) Violation("the nearest-sample check left blocks in the heap");
        // Closed before the handle heap is counted and the file reopened, both of which depend on
        // the close.
        bsbchart_close(chart);
    }
    // This also covers a failed open, where no close was made.
    if (CountChartBlocks(handleHeap) != 0) Violation("bsbchart_close left blocks in the heap");
    ExpectClosed(path, "bsbchart_close");
    DestroyChartHeap(windowHeap);
    DestroyChartHeap(handleHeap);
    // Heaps are destroyed before the messages are checked.
    messages.ExpectOutcome(true, false, "the C interface");
}

void RunWholeFileOperations(const WholeFileInput& input, const unsigned short* path) {
    // The over-long skew field fails silently; it needs an "SK=" in the file.
    bool silentAllowed = ChartHasKey(input, "SK=");
    MessageCounter messages;

    // The outputs start at -9 so that a write on failure shows.
    RECT extent = {-9, -9, -9, -9};
    int skewed = -9;
    int done = GetBsbBorder(path, &extent, skewed);
    messages.ExpectOutcome(done == 1, silentAllowed, "GetBsbBorder(RECT)");
    ExpectClosed(path, "GetBsbBorder(RECT)");
    // On success the extent starts at (0, 0), ends at non-negative edges, and the skew flag is 0
    // or 1.
    if (done == 1 && (extent.left != 0 || extent.top != 0 || extent.right < 0 || extent.bottom < 0 ||
                      (skewed != 0 && skewed != 1)))
        Violation("GetBsbBorder(RECT): extent out of range");
    // On failure left, right and skewed must still hold -9.
    if (done != 1 && (extent.left != -9 || extent.right != -9 || skewed != -9))
        Violation("GetBsbBorder(RECT): wrote its outputs on failure");

    double centerX = 0, centerY = 0, left = 0, top = 0, right = 0, bottom = 0;
    done = GetBsbBorder(path, &centerX, &centerY, &left, &top, &right, &bottom, skewed);
    messages.ExpectOutcome(done == 1, silentAllowed, "GetBsbBorder(world)");
    ExpectClosed(path, "GetBsbBorder(world)");

    // The same limit later sizes both heaps of the C interface.
    uint64_t heapLimit = HeapLimitFor(input);
    void* heap = CreateChartHeap((size_t)heapLimit);
    if (!heap) Violation("CreateChartHeap failed");
    char* bitmap = GetWindowBmp(path, heap, input.window);
    messages.ExpectOutcome(bitmap != nullptr, silentAllowed, "GetWindowBmp(RECT)");
    ExpectClosed(path, "GetWindowBmp(RECT)");
    // Computed in 64 bits so extreme coordinates cannot overflow: a window from 10 to 19 must give
    // a width of 10.
    if (bitmap && ((int64_t)GetLe32((const uint8_t*)bitmap + 4) !=
                       (int64_t)input.window.right - input.window.left + 1 ||
                   -(int64_t)(int32_t)GetLe32((const uint8_t*)bitmap + 8) !=
                       (int64_t)input.window.bottom - input.window.top + 1))
        Violation("GetWindowBmp(RECT): bitmap size differs from the window");
    FinishWindow(bitmap, heap, "GetWindowBmp(RECT)");

    bitmap = GetWindowBmp(path, heap, input.left, input.top, input.right, input.bottom);
    messages.ExpectOutcome(bitmap != nullptr, silentAllowed, "GetWindowBmp(world)");
    ExpectClosed(path, "GetWindowBmp(world)");
    FinishWindow(bitmap, heap, "GetWindowBmp(world)");
    // This heap is released before the C interface run, which makes its own two.
    DestroyChartHeap(heap);
    RunCInterfaceOperations(input, path, heapLimit);
}

}  // namespace fuzzentry
