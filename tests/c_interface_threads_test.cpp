// One handle used by several threads at once: pixel and world windows,
// conversions (chart datum and WGS84), the extents and the metadata give
// what they give on one thread. Run under ThreadSanitizer by tests/run_sanitizers.sh.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "c_interface_support.h"

namespace {

using cinterface::Bytes;
using cinterface::Handle;
using cinterface::TestChart;

// Four threads start together and each makes kRounds calls, so one chart sees 4 × 30 = 120 calls
// spread over the operations and variants.
const int kThreads = 4;
const int kRounds = 30;

// One call on the handle, flattened to bytes: its status and result.
struct Operation {
    const char* name;
    // run turns one call's status and results into bytes, and results from different threads are
    // compared with ==, so a run must give the same bytes for the same chart and variant.
    Bytes (*run)(const bsbchart* chart, int variant);
};

template <typename T>
void Append(Bytes* out, const T& value) {
    // Copies the raw bytes of value, sizeof value of them; for an array such as extent[4] that is
    // all four elements.
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&value);
    out->insert(out->end(), p, p + sizeof value);
}

Bytes WindowResult(const cinterface::Window& window) {
    // The status goes first and the window's bytes follow, so two results are equal only when both
    // the status and the pixels match.
    Bytes out;
    Append(&out, window.status);
    out.insert(out.end(), window.bytes.begin(), window.bytes.end());
    return out;
}

const Operation kOperations[] = {
    {"pixel window",
     [](const bsbchart* chart, int v) {
         // The variant moves and resizes the rectangle: v = 8 gives {1, 3, 38, 16}.
         return WindowResult(cinterface::PixelWindow(chart, {v % 7, v % 5, 30 + v % 11, 15 + v % 7}));
     }},
    {"pixel window, stored colours",
     [](const bsbchart* chart, int v) {
         return WindowResult(
             cinterface::PixelWindow(chart, {0, v % 9, 44, 22}, BSBCHART_PALETTE_RGB, 0));
     }},
    {"world window",
     [](const bsbchart* chart, int v) {
         // d steps by 0.25 from 0 to 1.75 as v runs 0 to 7, so v = 9 gives the same window as v =
         // 1.
         double d = 0.25 * (v % 8);
         return WindowResult(cinterface::WorldWindow(chart, {-10.0 + d, 5.0 - d, 20.0 + d, -10.0 + d}));
     }},
    {"world window over the edge",
     [](const bsbchart* chart, int v) {
         return WindowResult(cinterface::WorldWindow(chart, {-40.0 + v % 3, 40.0, 60.0, -60.0}));
     }},
    {"window into a host heap",
     [](const bsbchart* chart, int v) {
         // Each call has its own host heap, so the block count appended at the end counts only
         // this call's allocations.
         testsupport::HostHeap heap;
         bsbchart_allocator allocator;
         bsbchart_heap_allocator(heap.get(), &allocator);
         void* bitmap = nullptr;
         bsbchart_status status = bsbchart_pixel_window(chart, {v % 4, 1, 40, 20}, 0, 1, &allocator,
                                                        &bitmap, nullptr);
         Bytes out;
         Append(&out, status);
         if (bitmap) {
             Bytes bytes = cinterface::BitmapBytes(bitmap);
             out.insert(out.end(), bytes.begin(), bytes.end());
             FreeChartBlock(heap.get(), bitmap);
         }
         // The count is read after the bitmap has been freed, so what is compared is what this
         // call left in the heap.
         Append(&out, heap.blocks());
         return out;
     }},
    {"conversions",
     [](const bsbchart* chart, int v) {
         Bytes out;
         for (int i = 0; i < 50; ++i) {
             // The 50 steps each convert a pixel to world and back. For i = 10 and v = 2 the pixel
             // is (5.7, 0.1), because the variant is added to one coordinate and subtracted from
             // the other.
             double a = 0.37 * i + v, b = 0.21 * i - v, x, y, column, row;
             Append(&out, bsbchart_pixel_to_world(chart, a, b, &x, &y, nullptr));
             Append(&out, bsbchart_world_to_pixel(chart, x, y, &column, &row, nullptr));
             Append(&out, x), Append(&out, y), Append(&out, column), Append(&out, row);
         }
         double extent[4];
         Append(&out, bsbchart_world_extent(chart, &extent[0], &extent[1], &extent[2], &extent[3],
                                            nullptr));
         Append(&out, extent);
         return out;
     }},
    {"WGS84 conversions and georeference",
     [](const bsbchart* chart, int v) {
         Bytes out;
         for (int i = 0; i < 50; ++i) {
             // The outputs start at zero, so a conversion that fails still appends the same values
             // on every thread.
             double a = 0.37 * i + v, b = 0.21 * i - v, lon = 0, lat = 0, column = 0, row = 0;
             Append(&out, bsbchart_pixel_to_wgs84(chart, a, b, &lon, &lat, nullptr));
             Append(&out, bsbchart_wgs84_to_pixel(chart, lon, lat, &column, &row, nullptr));
             Append(&out, lon), Append(&out, lat), Append(&out, column), Append(&out, row);
         }
         double extent[4] = {};
         Append(&out, bsbchart_wgs84_extent(chart, &extent[0], &extent[1], &extent[2], &extent[3],
                                            nullptr));
         Append(&out, extent);
         bsbchart_georef georef = {};
         Append(&out, bsbchart_get_georef(chart, &georef));
         // Only the two counts of the georeference are appended, not the points or polygons
         // themselves.
         Append(&out, georef.ref_count), Append(&out, georef.polygon_count);
         return out;
     }},
    {"map tiles and views",
     [](const bsbchart* chart, int v) {
         double extent[4] = {};
         bsbchart_status status = bsbchart_wgs84_extent(chart, &extent[0], &extent[1], &extent[2], &extent[3],
                                                        nullptr);
         Bytes out;
         Append(&out, status);
         // Without a WGS84 extent there is no position to centre on, so only the status is
         // compared.
         if (status != BSBCHART_OK) return out;
         // The tile and the view are centred on the middle of the chart's WGS84 extent.
         double lon = (extent[0] + extent[2]) / 2, lat = (extent[1] + extent[3]) / 2;
         // The zoom runs from 2 to 6 and n is the number of tiles per side: v = 3 gives z = 5 and
         // n = 32.
         uint32_t z = 2 + v % 5, n = 1u << z;
         double mercator = std::log(std::tan(0.7853981633974483 + lat * 0.008726646259971648));
         // These are the column and row of the tile holding (lon, lat) in the Web Mercator tile
         // scheme; at z = 5, lon = 0 gives x = 180 / 360 × 32 = 16.
         uint32_t x = (uint32_t)((lon + 180) / 360 * n), y = (uint32_t)((1 - mercator / 3.141592653589793) / 2 * n);
         void* bitmap = nullptr;
         Append(&out, bsbchart_tile(chart, z, x, y, 256, 0, 0, nullptr, &bitmap, nullptr));
         // After the first 40 bytes of the returned block, 4 × 256 × 256 bytes are copied. Nothing
         // is copied when no bitmap came back.
         if (bitmap) out.insert(out.end(), (uint8_t*)bitmap + 40, (uint8_t*)bitmap + 40 + 4 * 256 * 256);
         bsbchart_free(bitmap);
         // Only the third and fourth fields vary with the variant: v = 4 gives 40000 and 120.
         bsbchart_view_spec view = {lon, lat, 20000.0 * (1 + v % 3), 30.0 * v, 96, 64};
         bitmap = nullptr;
         Append(&out, bsbchart_view(chart, &view, 0, 0, nullptr, &bitmap, nullptr));
         if (bitmap) out.insert(out.end(), (uint8_t*)bitmap + 40, (uint8_t*)bitmap + 40 + 4 * 96 * 64);
         bsbchart_free(bitmap);
         return out;
     }},
    {"metadata",
     [](const bsbchart* chart, int) {
         Bytes out;
         bsbchart_info info;
         Append(&out, bsbchart_get_info(chart, &info));
         Append(&out, info.width), Append(&out, info.height), Append(&out, info.palettes);
         // A 0 byte follows every field, whether or not it has text, so text cannot slide from one
         // field into the next and still compare equal.
         for (int field = 0; field < BSBCHART_FIELD_COUNT; ++field) {
             const char* value = bsbchart_get_field(chart, field);
             if (value) out.insert(out.end(), value, value + std::strlen(value));
             out.push_back(0);
         }
         uint8_t table[1024];
         Append(&out, bsbchart_get_palette(chart, 0, 1, table));
         // The whole 1024-byte table is appended, whatever status the call returned.
         out.insert(out.end(), table, table + sizeof table);
         return out;
     }},
    {"a window that fails",
     [](const bsbchart* chart, int v) {
         cinterface::Window window = cinterface::PixelWindow(chart, {40, 0, 50 + v % 3, 5});
         Bytes out = WindowResult(window);
         // The error's row is appended as well, so threads must agree on where the window stopped,
         // not only on its status.
         Append(&out, window.error.row);
         return out;
     }},
};

// Variants run from 0 to 11; the operations that take v % 8 or v % 3 repeat within that range.
const int kVariants = 12;

TEST(CInterfaceThreads, OneHandleServesManyThreads) {
    testsupport::TempDir dir;
    // The log is created before any thread starts, so messages from every thread land in it; it is
    // checked for emptiness at the end.
    testsupport::MessageLog log;  // before any thread starts
    // Three chart types, each upright and skewed, make six charts, each with its own handle.
    for (int type : {1, 4, 7}) {
        for (bool skewed : {false, true}) {
            TestChart chart = cinterface::WriteChart(
                dir, "threads.kap", type, skewed ? cinterface::Skewed() : cinterface::Upright());
            SCOPED_TRACE(chart.name + " type " + std::to_string(type) + (skewed ? " skewed" : ""));
            Handle handle = cinterface::Open(chart.path);
            ASSERT_TRUE(handle);
            const bsbchart* shared = handle.get();
            // What each operation gives on one thread.
            std::vector<std::vector<Bytes>> reference(std::size(kOperations));
            // References are made on this thread before any worker starts, 10 operations × 12
            // variants; the workers only read them.
            for (size_t op = 0; op < std::size(kOperations); ++op)
                for (int v = 0; v < kVariants; ++v) reference[op].push_back(kOperations[op].run(shared, v));
            // This checks that the first pixel window returned more than a bare status, so the
            // references hold real pixels.
            ASSERT_EQ(reference[0][0].size() > sizeof(bsbchart_status), true);

            // ready is a start barrier: each thread counts itself in, then yields until all four
            // have, so their calls overlap.
            std::atomic<int> ready{0};
            // Each thread has its own mismatch list, so recording a mismatch needs no lock.
            std::vector<std::string> mismatches[kThreads];
            std::vector<std::thread> threads;
            for (int t = 0; t < kThreads; ++t) {
                threads.emplace_back([&, t] {
                    ++ready;
                    while (ready.load() < kThreads) std::this_thread::yield();
                    for (int round = 0; round < kRounds; ++round) {
                        // Thread t in round r runs operation (t + r) % 10 with variant (5t + r) %
                        // 12; t = 2, r = 3 gives operation 5, variant 1.
                        size_t op = (t + round) % std::size(kOperations);
                        int v = (t * 5 + round) % kVariants;
                        if (kOperations[op].run(shared, v) != reference[op][v])
                            mismatches[t].push_back(std::string(kOperations[op].name) + ", variant " +
                                                    std::to_string(v) + ", round " +
                                                    std::to_string(round));
                    }
                });
            }
            for (auto& thread : threads) thread.join();
            // The streamed message, with its [0], is evaluated only when the expectation fails,
            // that is, when the list is not empty.
            for (int t = 0; t < kThreads; ++t)
                EXPECT_TRUE(mismatches[t].empty()) << "thread " << t << ": " << mismatches[t][0];
        }
    }
    EXPECT_TRUE(log.messages.empty());
}

// Map tiles and views on a handle just opened, from several threads at once,
// so that they mark the rows they read at the same time: each gives what a
// handle of its own gives on one thread.
TEST(CInterfaceThreads, ThreadsMarkingRowsAtOnceAgree) {
    testsupport::TempDir dir;
    testsupport::MessageLog log;
    // The tiles operation is picked by its position, third from the end, and the name check
    // catches a reordering of kOperations.
    const Operation& tiles = kOperations[std::size(kOperations) - 3];
    ASSERT_STREQ(tiles.name, "map tiles and views");
    for (int type : {4, 7}) {
        TestChart chart = cinterface::WriteChart(dir, "marks.kap", type, cinterface::Upright());
        SCOPED_TRACE(chart.name + " type " + std::to_string(type));
        std::vector<Bytes> reference;
        {
            Handle alone = cinterface::Open(chart.path);
            ASSERT_TRUE(alone);
            for (int v = 0; v < kVariants; ++v) reference.push_back(tiles.run(alone.get(), v));
        }
        for (int round = 0; round < 4; ++round) {
            // A fresh handle each round means the four threads are the first to read its rows, and
            // they read them at the same time.
            Handle handle = cinterface::Open(chart.path);
            ASSERT_TRUE(handle);
            // Both counters are atomic: ready is the start barrier and mismatches is incremented
            // from every thread.
            std::atomic<int> ready{0}, mismatches{0};
            std::vector<std::thread> threads;
            for (int t = 0; t < kThreads; ++t)
                threads.emplace_back([&, t] {
                    ++ready;
                    while (ready.load() < kThreads) std::this_thread::yield();
                    for (int k = 0; k < kVariants; ++k) {
                        // Each thread walks all 12 variants from a different start: in round 0
                        // thread 1 starts at v = 1, and in round 3 it starts at v = 4.
                        int v = (k + t * (round + 1)) % kVariants;
                        if (tiles.run(handle.get(), v) != reference[v]) ++mismatches;
                    }
                });
            for (auto& thread : threads) thread.join();
            EXPECT_EQ(mismatches.load(), 0) << "round " << round;
        }
    }
    EXPECT_TRUE(log.messages.empty());
}

// Handles opened and closed on several threads while others read from their
// own: every open succeeds and every window matches.
TEST(CInterfaceThreads, HandlesOpenAndCloseWhileOthersRead) {
    testsupport::TempDir dir;
    testsupport::MessageLog log;
    TestChart chart = cinterface::WriteChart(dir, "many.kap", 4, cinterface::Skewed());
    // The reference window comes from a handle opened before the threads start, which stays open
    // while they run.
    Handle first = cinterface::Open(chart.path);
    ASSERT_TRUE(first);
    Bytes reference = WindowResult(cinterface::WorldWindow(first.get(), {-10.0, 5.0, 20.0, -10.0}));
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int round = 0; round < kRounds; ++round) {
                bsbchart_status status;
                // Each round opens a new handle; a failed open counts as a failure and skips the
                // window.
                Handle own = cinterface::Open(chart.path, &status);
                if (status != BSBCHART_OK) {
                    ++failures;
                    continue;
                }
                // Every thread's window from its own handle must equal the first handle's window
                // byte for byte.
                if (WindowResult(cinterface::WorldWindow(own.get(), {-10.0, 5.0, 20.0, -10.0})) != reference)
                    ++failures;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_TRUE(log.messages.empty());
}

}  // namespace
