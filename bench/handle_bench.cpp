// What the open-chart handle costs beside the exported calls, and what its
// windows cost beside the work they cannot go below: reading the rows they
// need and counting their runs' pixels without writing any. Every figure is
// measured in the same run as its floor.
#include <fcntl.h>
#include <unistd.h>

#include <spng.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "bench_charts.h"
#include "bench_timing.h"
#include "bsbchart.h"
#include "bsbchart_c.h"
#include "bsbchart_host.h"
#include "chart_writer.h"
#include "map/map_overview.h"
#include "raster/row_decoder.h"
#include "window/row_positions.h"
#include "report/reporter.h"

namespace {

using bench::kChartHeight;
using bench::kChartWidth;

// One generated chart file in the forms the two APIs take it: wide holds the path for the exported
// calls, bytes the whole file for reading its row index, type its compression type, and handle
// stays null until Open.
struct Chart {
    std::string path;
    std::vector<unsigned short> wide;
    std::vector<uint8_t> bytes;
    int type = 0;
    bsbchart* handle = nullptr;
};

Chart WriteChart(const std::string& dir, const std::string& name, const std::string& header,
                 const bench::EncodedChart& encoded) {
    Chart chart;
    chart.path = dir + "/" + name;
    // Each byte of the path becomes one 16-bit unit and a zero terminator follows, since the
    // exported calls take chart.wide.data() as a terminated wide string.
    chart.wide.assign(chart.path.begin(), chart.path.end());
    chart.wide.push_back(0);
    chart.type = encoded.compressionType;
    chart.bytes = chartwriter::AssembleChart(
        chartwriter::MakeHeaderBlock(header, encoded.compressionType), encoded.rows);
    // An empty assembly is treated like a failed write: without the file nothing can be measured,
    // so the program stops.
    if (chart.bytes.empty() || !chartwriter::WriteFileBytes(chart.path, chart.bytes)) {
        std::fprintf(stderr, "cannot write %s\n", chart.path.c_str());
        std::exit(1);
    }
    return chart;
}

// One call timed through TimeTogether, whose single figure is returned.
double Time(const std::function<void()>& call) { return TimeTogether({call})[0]; }

// A counting allocator: the largest live total, to tell the heap a call uses.
struct Counting {
    // live rises on each Allocate and falls on each Release; peak is never reset, so it holds the
    // highest total across every call made through this object, timing repeats included.
    size_t live = 0;
    size_t peak = 0;
    static void* Allocate(void* context, size_t size) {
        auto* self = static_cast<Counting*>(context);
        // Two size_t words go in front of the caller's block; only block[0] is used, holding the
        // size that Release subtracts again.
        auto* block = static_cast<size_t*>(std::malloc(size + sizeof(size_t) * 2));
        if (!block) return nullptr;
        block[0] = size;
        self->live += size;
        self->peak = std::max(self->peak, self->live);
        return block + 2;
    }
    static void Release(void* context, void* block) {
        auto* self = static_cast<Counting*>(context);
        // Steps back over the same two words Allocate put in front, so only blocks from Allocate
        // may be released here.
        size_t* header = static_cast<size_t*>(block) - 2;
        self->live -= header[0];
        std::free(header);
    }
    // The context is this object, so a Counting must stay alive and in place while any allocator
    // taken from it is in use.
    bsbchart_allocator allocator() { return {Allocate, Release, this}; }
};

// The floor: read the rows' bytes and count their runs' pixels.
struct Floor {
    const Chart* chart;
    int fd;
    std::vector<uint32_t> offsets;  // row starts, then the index table
};

Floor OpenFloor(const Chart& chart) {
    // The descriptor stays open until the caller closes floor.fd.
    Floor floor{&chart, open(chart.path.c_str(), O_RDONLY), {}};
    // The last four bytes hold the big-endian offset of the row index table, whose entries are
    // four bytes each; reading r = 0 … kChartHeight takes every row start and, at r =
    // kChartHeight, those same last four bytes, the table's own offset. offsets[r + 1] -
    // offsets[r] is then the length of row r, the last row included.
    uint32_t table = chartwriter::GetBe32(chart.bytes, chart.bytes.size() - 4);
    for (int r = 0; r <= kChartHeight; ++r)
        floor.offsets.push_back(chartwriter::GetBe32(chart.bytes, table + 4u * r));
    return floor;
}

// Counts a row's pixels from its runs alone. Leading bytes with the high bit set, and the one byte
// after them, form the row number and are skipped; end leaves out the last byte. Each run's first
// byte keeps its length in the low 7 - type bits, and a set high bit means further 7-bit length
// bytes follow.
uint64_t CountRunPixels(const uint8_t* row, size_t length, int type) {
    size_t at = 0;
    while (at < length && (row[at] & 0x80)) ++at;
    ++at;
    uint32_t lengthMask = 0x7Fu >> type;
    uint64_t pixels = 0;
    size_t end = length - 1;
    while (at < end) {
        uint32_t first = row[at++];
        uint64_t run = first & lengthMask;
        if (first & 0x80) {
            uint32_t next = 0x80;
            while (at < end && (next & 0x80)) {
                next = row[at++];
                run = (run << 7) | (next & 0x7F);
            }
        }
        // The stored length is one less than the run: with type 4 the mask is 0x07, and bytes 0x85
        // 0x03 give 5, then (5 << 7) | 3 = 643, ending as 0x03 has no high bit, so 644 pixels are
        // added.
        pixels += run + 1;
    }
    return pixels;
}

// Every counted or sampled figure is added here and main's exit status depends on it, so the
// measured work has a use.
uint64_t g_sink = 0;

// Reads each listed row's exact byte span with pread at its file offset, then counts it; buffer
// only ever grows, so once the longest row has been seen no more allocation happens. A short read
// ends the program.
void ReadAndCount(const Floor& floor, const std::vector<int>& rows, std::vector<uint8_t>& buffer) {
    for (int r : rows) {
        uint32_t start = floor.offsets[r];
        uint32_t length = floor.offsets[r + 1] - start;
        buffer.resize(std::max<size_t>(buffer.size(), length));
        if (pread(floor.fd, buffer.data(), length, start) != static_cast<ssize_t>(length)) std::exit(1);
        g_sink += CountRunPixels(buffer.data(), length, floor.chart->type);
    }
}

// Rows first … first + count - 1; a count of zero or less gives none.
std::vector<int> RowRange(int first, int count) {
    std::vector<int> rows;
    for (int r = first; r < first + count; ++r) rows.push_back(r);
    return rows;
}

// The middle row of each of out equal bands: (2j + 1) · height / (2 · out), computed in 64 bits.
// With height 8400 and out 600 the rows are 7, 21, 35 and so on, every 14.
std::vector<int> SampledRows(int height, int out) {
    std::vector<int> rows;
    for (int j = 0; j < out; ++j)
        rows.push_back(static_cast<int>((2ull * j + 1) * height / (2ull * out)));
    return rows;
}

// Today's road for a window: decode every row it touches in full, then copy.
void FullRowWindow(const Floor& floor, int left, int top, int width, int height,
                   std::vector<uint8_t>& encoded, std::vector<uint8_t>& decoded,
                   std::vector<uint8_t>& out) {
    // Bits per pixel turn column positions and widths into byte offsets within the decoded row.
    int bpp = bsb::BitsPerPixel(floor.chart->type);
    // decoded holds a whole row, since each row is decoded in full before the window's part of it
    // is copied.
    decoded.resize(kChartWidth);
    out.resize(static_cast<size_t>(width) * height);
    for (int j = 0; j < height; ++j) {
        uint32_t start = floor.offsets[top + j];
        uint32_t length = floor.offsets[top + j + 1] - start;
        encoded.resize(std::max<size_t>(encoded.size(), length));
        if (pread(floor.fd, encoded.data(), length, start) != static_cast<ssize_t>(length)) std::exit(1);
        // The width is handed to the decoder by address, so it is set afresh for every row.
        uint32_t w = kChartWidth;
        bsb::Reporter reporter = bsb::QuietReporter();
        bsb::DecodeRasterRow(encoded.data(), length, decoded.data(), &w, floor.chart->type, &reporter);
        std::copy_n(decoded.data() + left * bpp / 8, width * bpp / 8, out.data() + j * width * bpp / 8);
    }
}

// Prints one Markdown table row: a figure, what it is set against, that figure, their ratio and
// the target. Times under a millisecond show in microseconds, others in milliseconds, cut to six
// characters: 0.000123456 s prints as "123.45 us". The c_str() pointers come from temporaries that
// live until printf returns.
void Line(const char* label, double seconds, const char* versus, double baseline, const char* target) {
    std::printf("| %s | %s | %s | %s | %.2fx | %s |\n", label,
                seconds < 1e-3 ? (std::to_string(seconds * 1e6).substr(0, 6) + " us").c_str()
                               : (std::to_string(seconds * 1e3).substr(0, 6) + " ms").c_str(),
                versus,
                baseline < 1e-3 ? (std::to_string(baseline * 1e6).substr(0, 6) + " us").c_str()
                                : (std::to_string(baseline * 1e3).substr(0, 6) + " ms").c_str(),
                seconds / baseline, target);
}

// Ends the program with the status's message on any failure; otherwise hands back bitmap, so a
// call fits in one expression.
void* Must(bsbchart_status status, void* bitmap) {
    if (status != BSBCHART_OK) {
        std::fprintf(stderr, "call failed: %s\n", bsbchart_strerror(status));
        std::exit(1);
    }
    return bitmap;
}

void Open(Chart& chart);

// The exported calls are timed first: they cannot open the chart while a
// handle holds it.
void FixedCost(Chart& chart) {
    // The exported calls allocate from this heap, and each timed call frees its result into it.
    void* heap = CreateChartHeap(0);
    // Both corners are inclusive, so 5400 … 5401 by 4200 … 4201 is the 2 x 2 window the report
    // names.
    RECT tiny = {5400, 4200, 5401, 4201};
    double exported = Time([&] { FreeChartBlock(heap, GetWindowBmp(chart.wide.data(), heap, tiny)); });
    double cx, cy, l, t, r, b;
    int skewed;
    double border = Time([&] { GetBsbBorder(chart.wide.data(), &cx, &cy, &l, &t, &r, &b, skewed); });
    Open(chart);
    // The same pixels as tiny, so the handle and exported figures cover equal work.
    bsbchart_rect rect = {5400, 4200, 5401, 4201};
    double handle = Time([&] {
        void* bitmap = nullptr;
        // No allocator is given here, and the result is freed with bsbchart_free.
        bsbchart_pixel_window(chart.handle, rect, 0, 0, nullptr, &bitmap, nullptr);
        bsbchart_free(bitmap);
    });
    Line("2 x 2 window through a handle, type 4", handle, "GetWindowBmp", exported, "<= 0.33x");
    double x = 0, y = 0;
    double convert = Time([&] {
        // The middle of that same pixel; x goes into g_sink so the conversion's result is used.
        bsbchart_pixel_to_world(chart.handle, 5400.5, 4200.5, &x, &y, nullptr);
        g_sink += static_cast<uint64_t>(x);
    });
    Line("pixel -> world through a handle", convert, "GetBsbBorder (world)", border, "< 1 us");
    DestroyChartHeap(heap);
}

void ScreenWindow(const Chart& chart, const char* label) {
    Floor floor = OpenFloor(chart);
    std::vector<uint8_t> encoded, decoded, out, buffer;
    // Centres an 800 x 480 window: with the 10800 x 8400 charts the table heading names, left is
    // 5000 and top 3960, and the inclusive rect ends at left + 799 and top + 479.
    int left = (kChartWidth - 800) / 2, top = (kChartHeight - 480) / 2;
    bsbchart_rect rect = {left, top, left + 799, top + 479};
    std::vector<int> rows = RowRange(top, 480);
    // The three are timed together so the same machine load reaches the handle window, the
    // full-row road and the floor; both lines below set t[0] against one of the others.
    std::vector<double> t = TimeTogether({[&] {
                                              void* bitmap = nullptr;
                                              bsbchart_pixel_window(chart.handle, rect, 0, 0, nullptr, &bitmap,
                                                                    nullptr);
                                              bsbchart_free(bitmap);
                                          },
                                          [&] { FullRowWindow(floor, left, top, 800, 480, encoded, decoded, out); },
                                          [&] { ReadAndCount(floor, rows, buffer); }});
    std::string name = std::string("800 x 480 window in the middle, ") + label;
    Line(name.c_str(), t[0], "full-row decoding", t[1], "<= 0.33x (3x faster)");
    Line("", t[0], "floor: its 480 rows read and counted", t[2], "<= 2x");
    close(floor.fd);
}

// A whole-chart reduction to 800 x 600 and the heap it holds besides its
// result.
struct Reduction {
    const Chart* chart;
    uint32_t flags;
    Counting heap;
    size_t result = 0;

    // Every run allocates through heap, so its peak grows to the largest total any run held, the
    // result included.
    void operator()() {
        bsbchart_allocator allocator = heap.allocator();
        bsbchart_rect whole = {0, 0, kChartWidth - 1, kChartHeight - 1};
        void* bitmap = nullptr;
        Must(bsbchart_reduced_window(chart->handle, whole, 800, 600, 0, flags, &allocator, &bitmap, nullptr),
             bitmap);
        // Area averaging is taken as 24 bits; nearest sampling keeps the chart's own depth.
        int bpp = flags & BSBCHART_AREA_AVERAGE ? 24 : bsb::BitsPerPixel(chart->type);
        // The size of the returned bitmap: a 40-byte header, 4 bytes per palette colour below 24
        // bits, and 600 rows padded to whole 4-byte words. At 24 bits a row is (24 · 800 + 31) /
        // 32 · 4 = 2400 bytes, giving 40 + 600 · 2400 = 1 440 040.
        result = 40 + (bpp < 24 ? 4 << bpp : 0) + 600 * ((bpp * 800 + 31) / 32 * 4);
        // Released with &heap as context, the same pointer allocator() put in.
        allocator.release(&heap, bitmap);
    }
    // Heap held besides the result; meaningful only after operator() has run.
    size_t beyond() const { return heap.peak - result; }
};

void WholeChart(const Chart& chart, const char* label) {
    Floor floor = OpenFloor(chart);
    std::vector<uint8_t> buffer;
    // Each Reduction counts its own heap.
    Reduction nearest{&chart, 0, {}}, average{&chart, BSBCHART_AREA_AVERAGE, {}};
    std::vector<int> sampled = SampledRows(kChartHeight, 600);
    std::vector<int> all = RowRange(0, kChartHeight);
    // std::ref makes the timed calls run these objects themselves rather than copies, so their
    // heap peaks are still here to print afterwards.
    std::vector<double> n = TimeTogether({std::ref(nearest), [&] { ReadAndCount(floor, sampled, buffer); }});
    std::vector<double> a = TimeTogether({std::ref(average), [&] { ReadAndCount(floor, all, buffer); }}, 2.0);
    std::string name = std::string("whole chart to 800 x 600, nearest sample, ") + label;
    Line(name.c_str(), n[0], "floor: its 600 sampled rows", n[1], "<= 2x");
    name = std::string("whole chart to 800 x 600, area average, ") + label;
    Line(name.c_str(), a[0], "floor: all 8400 rows", a[1], "<= 3x");
    // The third figure is the chart's whole raster at its own depth, width · height · bits / 8
    // bytes.
    std::printf("| heap beyond the result, nearest / area average, %s | %zu B / %zu B | full window | %zu B | | < 1 MB |\n",
                label, nearest.beyond(), average.beyond(),
                static_cast<size_t>(kChartWidth) * kChartHeight * bsb::BitsPerPixel(chart.type) / 8);
    close(floor.fd);
}

void SkewedReduced(const Chart& chart, const char* label) {
    // A one-degree square about bench::kCentreX and bench::kCentreY in world coordinates, north
    // above south.
    double west = bench::kCentreX - 0.5, east = bench::kCentreX + 0.5;
    double north = bench::kCentreY + 0.5, south = bench::kCentreY - 0.5;
    Counting fullHeap, reducedHeap;
    bsbchart_allocator fullAllocator = fullHeap.allocator();
    bsbchart_allocator reducedAllocator = reducedHeap.allocator();
    uint32_t fullWidth = 0, fullHeight = 0;
    // The full-size window is timed first: it gives the reduced one its size.
    std::vector<double> t = TimeTogether(
        {[&] {
             void* bitmap = nullptr;
             Must(bsbchart_world_window(chart.handle, west, north, east, south, 0, 0, &fullAllocator, &bitmap,
                                        nullptr),
                  bitmap);
             const auto* b = static_cast<const uint8_t*>(bitmap);
             // Width is read little-endian from bytes 4 … 7 of the result's header; the height at
             // bytes 8 … 11 is taken as stored negated, so 0u minus it gives the row count: a
             // stored -600 yields 600.
             fullWidth = b[4] | b[5] << 8 | b[6] << 16 | static_cast<uint32_t>(b[7]) << 24;
             fullHeight = 0u - (b[8] | b[9] << 8 | b[10] << 16 | static_cast<uint32_t>(b[11]) << 24);
             fullAllocator.release(&fullHeap, bitmap);
         },
         [&] {
             void* bitmap = nullptr;
             // A quarter of each side, truncated: a 1001-pixel side asks for 250.
             Must(bsbchart_reduced_world_window(chart.handle, west, north, east, south, fullWidth / 4,
                                                fullHeight / 4, 0, 0, &reducedAllocator, &bitmap, nullptr),
                  bitmap);
             reducedAllocator.release(&reducedHeap, bitmap);
         }});
    double full = t[0], reduced = t[1];
    std::string name = std::string("skewed world window reduced 4x, ") + label;
    Line(name.c_str(), reduced, "the full-size window", full, "");
    // Both peaks include the result bitmap, unlike the "beyond" figures elsewhere.
    std::printf("| heap, reduced 4x / full-size, %s (with the result) | %zu B | | %zu B | %.3fx | |\n", label,
                reducedHeap.peak, fullHeap.peak,
                static_cast<double>(reducedHeap.peak) / static_cast<double>(fullHeap.peak));
}

void Open(Chart& chart) {
    bsbchart_error error;
    // Opens with null options; the handle stays in chart.handle until main closes it.
    if (bsbchart_open(chart.path.c_str(), nullptr, &chart.handle, &error) != BSBCHART_OK) {
        std::fprintf(stderr, "cannot open %s: %s\n", chart.path.c_str(), bsbchart_strerror(error.status));
        std::exit(1);
    }
}

}  // namespace

// ---- Map tiles beside a tile pack's palette PNG

std::vector<uint8_t> EncodePng(spng_ctx* ctx, const std::vector<uint8_t>& pixels) {
    // Finishes an encode the caller has set up: the PNG lands in a libspng buffer that is copied
    // out and freed, and the context is freed here as well, so the caller must not use ctx
    // afterwards.
    spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
    if (spng_encode_image(ctx, pixels.data(), pixels.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE)) std::exit(1);
    size_t size = 0;
    int error = 0;
    auto* png = static_cast<uint8_t*>(spng_get_png_buffer(ctx, &size, &error));
    std::vector<uint8_t> out(png, png + size);
    std::free(png);
    spng_ctx_free(ctx);
    return out;
}

// A tile of more than 256 colours (zoomed-out averages) as an RGBA PNG.
std::vector<uint8_t> RgbaPng(const uint8_t* bgra, uint32_t side) {
    std::vector<uint8_t> pixels(4 * static_cast<size_t>(side) * side);
    for (size_t p = 0; p < pixels.size(); p += 4) {
        // Swaps each pixel's first and third bytes, turning BGRA into the RGBA order the
        // truecolour-alpha header declares.
        pixels[p] = bgra[p + 2], pixels[p + 1] = bgra[p + 1], pixels[p + 2] = bgra[p], pixels[p + 3] = bgra[p + 3];
    }
    spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    spng_ihdr ihdr = {side, side, 8, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 0, 0, 0};
    spng_set_ihdr(ctx, &ihdr);
    return EncodePng(ctx, pixels);
}

// The tile as a pack would hold it: an indexed PNG of its colours (alpha in
// tRNS), the smallest and fastest form; RGBA where it has more than 256.
std::vector<uint8_t> PalettePng(const uint8_t* bgra, uint32_t side) {
    // Palette indices in order of first appearance; a pixel's four bytes are packed into one word
    // as its key.
    std::map<uint32_t, uint8_t> index;
    std::vector<uint8_t> pixels(static_cast<size_t>(side) * side);
    spng_plte plte{};
    spng_trns trns{};
    for (size_t p = 0; p < pixels.size(); ++p) {
        const uint8_t* c = bgra + 4 * p;
        uint32_t key = c[0] | c[1] << 8 | c[2] << 16 | static_cast<uint32_t>(c[3]) << 24;
        auto it = index.find(key);
        if (it == index.end()) {
            // A 257th distinct colour abandons the palette and encodes the whole tile as RGBA, so
            // n never exceeds 255.
            if (index.size() == 256) return RgbaPng(bgra, side);
            uint8_t n = static_cast<uint8_t>(index.size());
            // The palette entry takes the colour as RGB; its alpha goes to the matching tRNS
            // entry.
            plte.entries[n] = {c[2], c[1], c[0], 255};
            trns.type3_alpha[n] = c[3];
            it = index.emplace(key, n).first;
        }
        pixels[p] = it->second;
    }
    plte.n_entries = static_cast<uint32_t>(index.size());
    trns.n_type3_entries = static_cast<uint32_t>(index.size());
    spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    spng_ihdr ihdr = {side, side, 8, SPNG_COLOR_TYPE_INDEXED, 0, 0, 0};
    spng_set_ihdr(ctx, &ihdr);
    spng_set_plte(ctx, &plte);
    spng_set_trns(ctx, &trns);
    return EncodePng(ctx, pixels);
}

void DecodePng(const std::vector<uint8_t>& png, std::vector<uint8_t>* rgba) {
    spng_ctx* ctx = spng_ctx_new(0);
    spng_set_png_buffer(ctx, png.data(), png.size());
    size_t size = 0;
    // Sizes the output for RGBA8 whatever the PNG's own form, so indexed and RGBA tiles decode
    // alike.
    spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size);
    rgba->resize(size);
    if (spng_decode_image(ctx, rgba->data(), size, SPNG_FMT_RGBA8, 0)) std::exit(1);
    spng_ctx_free(ctx);
}

struct TileCall {
    const Chart* chart;
    uint32_t z, x, y;
    Counting heap;
    // Heap held besides the 256 x 256 result at 4 bytes a pixel plus its 40-byte header, 262 184
    // bytes in all.
    size_t beyond() const { return heap.peak - (40 + 4 * 256 * 256); }
    void operator()() {
        bsbchart_allocator allocator = heap.allocator();
        void* bitmap = nullptr;
        Must(bsbchart_tile(chart->handle, z, x, y, 256, 0, 0, &allocator, &bitmap, nullptr), bitmap);
        // Reads one byte, the third of row 128's first pixel, so the drawn pixels are used.
        g_sink += static_cast<const uint8_t*>(bitmap)[40 + 4 * 128 * 256 + 2];
        allocator.release(&heap, bitmap);
    }
};

// The upright chart spans longitudes 0 … 10.8 and latitudes 60 … 51.6, a
// thousandth of a degree a pixel: at zoom 10 a tile pixel covers about one
// chart pixel (nearest sample), at zoom 5 one tile holds the whole chart.
void TileOf(double lon, double lat, uint32_t z, uint32_t* x, uint32_t* y) {
    // Web Mercator tile numbering, each coordinate truncated: x = (lon + 180) / 360 · 2^z, y from
    // the Mercator projection of the latitude. At zoom 5, longitude 5.4 gives 185.4 / 360 · 32 =
    // 16.48, tile 16.
    double n = std::ldexp(1.0, static_cast<int>(z)), pi = 3.14159265358979323846;
    *x = static_cast<uint32_t>((lon + 180) / 360 * n);
    *y = static_cast<uint32_t>((1 - std::log(std::tan(pi / 4 + lat * pi / 360)) / pi) / 2 * n);
}

// The chart rows a tile covers: the floor reads them and counts their runs.
std::vector<int> RowsOfTile(uint32_t z, uint32_t y) {
    double pi = 3.14159265358979323846, n = std::ldexp(1.0, static_cast<int>(z));
    // Inverts the tile row formula: latitude(v) is the latitude of tile edge v, so edges y and y +
    // 1 bound tile y.
    auto latitude = [&](double v) { return std::atan(std::sinh(pi * (1 - 2 * v / n))) * 180 / pi; };
    // With the chart's top at latitude 60 and 1000 rows a degree, (60 - latitude) · 1000 is a row;
    // the top is truncated, the bottom rounded up, both clamped to the chart, and a tile off the
    // chart gives no rows.
    int first = std::max(0, static_cast<int>((60.0 - latitude(y)) * 1000));
    int end = std::min(kChartHeight, static_cast<int>(std::ceil((60.0 - latitude(y + 1)) * 1000)));
    return RowRange(first, std::max(0, end - first));
}

// The libspng floor of a tile: the same tile pre-rendered as a pack holds it.
std::vector<uint8_t> PackedTile(TileCall& call) {
    void* bitmap = nullptr;
    // Drawn with no allocator and freed with bsbchart_free; only the pixels after the 40-byte
    // header go into the PNG.
    Must(bsbchart_tile(call.chart->handle, call.z, call.x, call.y, 256, 0, 0, nullptr, &bitmap, nullptr), bitmap);
    std::vector<uint8_t> png = PalettePng(static_cast<const uint8_t*>(bitmap) + 40, 256);
    bsbchart_free(bitmap);
    return png;
}

// Seconds of the first zoom-z tile of a freshly opened chart, the median of
// five openings (the overview is built in it), into first[0], and of
// `against` run once before each opening, into first[1]: side by side, so
// that both see the same load.
void FirstTile(Chart& chart, uint32_t z, const std::function<void()>& against, double first[2]) {
    std::vector<double> times[2];
    // Five openings; once sorted, times[k][2] is the median.
    for (int k = 0; k < 5; ++k) {
        auto start = std::chrono::steady_clock::now();
        // against runs before the opening, outside the tile's own timing.
        against();
        times[1].push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        bsbchart* fresh = nullptr;
        if (bsbchart_open(chart.path.c_str(), nullptr, &fresh, nullptr) != BSBCHART_OK) std::exit(1);
        // A copy of the chart carrying the fresh handle, so the tile is drawn through a handle
        // that has built nothing yet.
        Chart view = chart;
        view.handle = fresh;
        TileCall call{&view, z, 0, 0, {}};
        TileOf(5.4, 55.8, z, &call.x, &call.y);
        start = std::chrono::steady_clock::now();
        call();
        times[0].push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        // Closing drops what the tile built, so the next opening starts afresh.
        bsbchart_close(fresh);
    }
    for (int k = 0; k < 2; ++k) {
        std::sort(times[k].begin(), times[k].end());
        first[k] = times[k][times[k].size() / 2];
    }
}

// `only` for the first zoom-4 tile of a newly opened chart alone.
const uint32_t kFirstTileOnly = 100;

// Zoom `only` alone where it is not 0.
void MapTiles(Chart& chart, const char* label, uint32_t only) {
    Floor floor = OpenFloor(chart);
    std::vector<uint8_t> buffer, rgba;
    std::string heaps;
    for (uint32_t z : {10u, 9u, 8u, 7u, 6u, 5u, 4u, 3u}) {
        if (only != 0 && z != only) continue;
        // A fresh Counting per zoom, so each heap figure belongs to a single zoom.
        TileCall tile{&chart, z, 0, 0, {}};
        TileOf(5.4, 55.8, z, &tile.x, &tile.y);
        // The PNG is made before timing; only its decoding is timed, as the libspng figure.
        std::vector<uint8_t> png = PackedTile(tile);
        std::vector<int> rows = RowsOfTile(z, tile.y);
        std::vector<double> t = TimeTogether({std::ref(tile), [&] { DecodePng(png, &rgba); },
                                              [&] { ReadAndCount(floor, rows, buffer); }});
        std::string name = "256 x 256 tile, zoom " + std::to_string(z) + (z == 10 ? " (native)" : "") +
                           (z == 5 ? " (whole chart)" : "") + ", " + label;
        std::string versus = "libspng: the tile as a " + std::to_string(png.size()) + " B PNG to RGBA";
        Line(name.c_str(), t[0], versus.c_str(), t[1], "<= 1x");
        // At zoom 10 only the libspng line is printed.
        if (z < 10) {
            std::string rowsRead = "floor: read its " + std::to_string(rows.size()) + " rows, count runs";
            Line(name.c_str(), t[0], rowsRead.c_str(), t[2], "<= 2x");
        }
        // Heap figures in zoom order, joined with " / ".
        heaps += (heaps.empty() ? "" : " / ") + std::to_string(tile.beyond());
    }
    // A single zoom asked for ends here; with only at 0 or kFirstTileOnly the first-tile measure
    // follows.
    if (only != 0 && only != kFirstTileOnly) {
        close(floor.fd);
        return;
    }
    Reduction average{&chart, BSBCHART_AREA_AVERAGE, {}};
    double first[2];
    // std::ref makes each opening's against run this Reduction object itself.
    FirstTile(chart, 4, std::ref(average), first);
    std::string name = std::string("first zoom-4 tile of a newly opened chart (builds the overview), ") + label;
    Line(name.c_str(), first[0], "whole chart to 800 x 600, area average", first[1], "<= 1x");
    // The heap line needs every zoom, so only a full run prints it.
    if (only == 0)
        std::printf("| heap beyond the result, zoom 10 … 3, %s | %s B | | | | < 1 MB |\n", label, heaps.c_str());
    close(floor.fd);
}

// With the argument "tiles" only the map tiles are timed; "tiles Z" times
// zoom Z's tiles alone, "tiles first" the first tile of a newly opened chart.
int main(int argc, char** argv) {
    bool tilesOnly = argc > 1 && std::string(argv[1]) == "tiles";
    // "tiles first" reads as 0 through atoi and is set right below; any other second argument is
    // taken as a zoom, and 0 or none runs every zoom.
    uint32_t only = tilesOnly && argc > 2 ? (uint32_t)std::atoi(argv[2]) : 0;
    if (tilesOnly && argc > 2 && std::string(argv[2]) == "first") only = kFirstTileOnly;
    // mkdtemp replaces the six X's with a unique name and creates the directory.
    char dir[] = "/tmp/bsbchart-handle-bench-XXXXXX";
    if (!mkdtemp(dir)) return 1;
    bench::EncodedChart type4, type7;
    bench::EncodeCharts(&type4, &type7);
    // Three charts: the upright one in both compression types and the skewed one in type 4 only,
    // built from the same type 4 rows.
    Chart up4 = WriteChart(dir, "upright4.kap", bench::UprightHeader(), type4);
    Chart up7 = WriteChart(dir, "upright7.kap", bench::UprightHeader(), type7);
    Chart sk4 = WriteChart(dir, "skewed4.kap", bench::SkewedHeader(), type4);
    std::printf("| Measure (10800 x 8400 charts) | Figure | Against | Its figure | Ratio | Target |\n");
    std::printf("|---|---:|---|---:|---:|---|\n");
    if (tilesOnly) {
        // The full run leaves up4 to FixedCost, which opens it after timing the exported calls;
        // the tiles-only run opens all three here.
        for (Chart* chart : {&up4, &up7, &sk4}) Open(*chart);
    } else {
        FixedCost(up4);
        for (Chart* chart : {&up7, &sk4}) Open(*chart);
        ScreenWindow(up4, "type 4");
        ScreenWindow(up7, "type 7");
        WholeChart(up4, "type 4");
        WholeChart(up7, "type 7");
        SkewedReduced(sk4, "type 4");
    }
    MapTiles(up4, "type 4", only);
    MapTiles(up7, "type 7", only);
    std::printf("| kept per chart: row marks / overview per palette used | %llu B / %llu B | | | | |\n",
                static_cast<unsigned long long>(bsb::RowPositionBytes(kChartWidth, kChartHeight)),
                static_cast<unsigned long long>(bsb::OverviewBytes(kChartWidth, kChartHeight)));
    // Every handle was opened on either path, so each is closed before its file is unlinked and
    // the directory removed.
    for (Chart* chart : {&up4, &up7, &sk4}) {
        bsbchart_close(chart->handle);
        unlink(chart->path.c_str());
    }
    rmdir(dir);
    // Exits with 1 only when g_sink equals 42, tying the exit status to every figure gathered.
    return g_sink == 42 ? 1 : 0;
}
