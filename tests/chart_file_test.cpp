// The chart file's layout: trailer, index table, header block and raster rows.
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#include <winioctl.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "calls/call_frame.h"
#include "chart_writer.h"
#include "chartfile/chart_file.h"
#include "platform/platform.h"
#include "internal_support.h"
#include "test_support.h"

namespace {

using chartwriter::AssembleChart;
using chartwriter::ChartFaults;
using chartwriter::GetBe32;
using chartwriter::MakeHeaderBlock;
using chartwriter::PutBe32;
using testsupport::HostHeap;
using testsupport::MessageLog;
using testsupport::TempDir;
using testsupport::OpenedChart;
using testsupport::Utf16Path;
using Bytes = std::vector<uint8_t>;
using Messages = std::vector<std::string>;

// These are the exact messages the library reports. Each failing case compares the whole message
// list, so a failure must report exactly one of these and nothing else.
const char kHeaderError[] = "Error reading header.";
const char kAllocationError[] = "Cannot allocate memory to save header section.";
const char kRowError[] = "Error reading one line image.";
const char kRowTooLong[] = "real line size is bigger than you expected.";

// Built with MakeHeaderBlock(kHeaderText, 4), the block's text runs exactly this many bytes
// (textLength), and CompressionType reads 4 from it.
const std::string kHeaderText = "VER/3.0\r\nBSB/RA=4,3,DU=254\r\nKNP/SK=0.0,TA=90\r\n";

// Rows are taken as given: their bytes need not decode, only be told apart.
const std::vector<Bytes> kRows = {
    {0x01, 0x11, 0x00},
    {0x02, 0x22, 0x33, 0x44, 0x00},
    {0x03, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0x00},
};

// The header block, the three rows, then the index table and the trailer, as AssembleChart lays
// them out. The default faults give the well-formed chart that the other tests bend one part at a
// time.
Bytes SampleChart(const ChartFaults& faults = {}) {
    return AssembleChart(MakeHeaderBlock(kHeaderText, 4), kRows, faults);
}

// In a sample chart the first index entry equals this size, so row 1 starts right after the header
// block.
uint32_t HeaderLength() { return static_cast<uint32_t>(MakeHeaderBlock(kHeaderText, 4).size()); }

// The last four bytes hold the index table's offset, big-endian. The file must hold at least four
// bytes, or size() - 4 wraps.
uint32_t TrailerOf(const Bytes& file) { return GetBe32(file, file.size() - 4); }

// A file of 2^31 + tail.size() bytes with holes, for offsets the library must
// refuse although the file holds them.
#if defined(_WIN32)
std::string WriteLargeSparseFile(const TempDir& dir, const Bytes& head, const Bytes& tail) {
    std::string path = dir.PathOf("large.kap");
    // With CREATE_ALWAYS, each call replaces any earlier large.kap, so only head and tail carry
    // data.
    HANDLE file = CreateFileW(std::filesystem::u8path(path).c_str(), GENERIC_WRITE, 0, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return "";
    DWORD ignored = 0;  // where the volume has no sparse files the holes are zeros
    DeviceIoControl(file, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &ignored, nullptr);
    LARGE_INTEGER at;
    // 0x80000000 is 2^31. The tail starts at the first offset the library is expected to refuse.
    at.QuadPart = 0x80000000LL;
    DWORD written = 0;
    // Both writes must be complete and the seek must succeed; otherwise the path comes back empty
    // and the caller's ASSERT_FALSE(path.empty()) stops the test.
    bool ok = WriteFile(file, head.data(), static_cast<DWORD>(head.size()), &written, nullptr) &&
              written == head.size() && SetFilePointerEx(file, at, nullptr, FILE_BEGIN) &&
              WriteFile(file, tail.data(), static_cast<DWORD>(tail.size()), &written, nullptr) &&
              written == tail.size();
    // The handle is closed on success and on failure before the path is returned.
    CloseHandle(file);
    return ok ? path : "";
}
#else
std::string WriteLargeSparseFile(const TempDir& dir, const Bytes& head, const Bytes& tail) {
    std::string path = dir.PathOf("large.kap");
    // O_TRUNC drops an earlier large.kap, so the gap between head and tail is a hole that reads as
    // zeros.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return "";
    // Each pwrite goes to an absolute offset, so writing the tail at 2^31 extends the file past
    // the head without writing the bytes between.
    bool ok = pwrite(fd, head.data(), head.size(), 0) == static_cast<ssize_t>(head.size()) &&
              pwrite(fd, tail.data(), tail.size(), 0x80000000LL) == static_cast<ssize_t>(tail.size());
    close(fd);
    return ok ? path : "";
}

#endif

// ---------------------------------------------------------------- trailer and index

TEST(ChartLayout, ReadsTheTrailerAndIndexEntries) {
    TempDir dir;
    Bytes bytes = SampleChart();
    OpenedChart chart(dir.Write("chart.kap", bytes));
    ASSERT_TRUE(chart.open);
    uint32_t trailer = 0;
    // The trailer is the file's last big-endian word.
    ASSERT_TRUE(bsb::ReadTrailer(chart.get(), &trailer));
    EXPECT_EQ(trailer, TrailerOf(bytes));
    // Reads words 0 through kRows.size() from the table start, each compared with the writer's own
    // bytes; word 0 is the header length.
    for (uint32_t row = 0; row <= kRows.size(); ++row) {
        uint32_t value = 0;
        ASSERT_TRUE(bsb::ReadBigEndian32(chart.get(), trailer + 4 * row, &value)) << row;
        EXPECT_EQ(value, GetBe32(bytes, trailer + 4 * row)) << row;
    }
    uint32_t value = 0x12345678;
    EXPECT_FALSE(bsb::ReadBigEndian32(chart.get(), bytes.size() - 3, &value));  // short
    // Reads at the end, at 2^31 and at 2^32 all fail. If 2^32 were cut to 32 bits it would become
    // offset 0 and succeed, so its failure shows the offset is kept whole.
    EXPECT_FALSE(bsb::ReadBigEndian32(chart.get(), bytes.size(), &value));
    EXPECT_FALSE(bsb::ReadBigEndian32(chart.get(), 0x80000000u, &value));
    EXPECT_FALSE(bsb::ReadBigEndian32(chart.get(), 0x100000000ull, &value));
    // The sentinel survives every failed read: a refused read writes nothing.
    EXPECT_EQ(value, 0x12345678u);
}

TEST(ChartLayout, FailsOnATrailerOfAFileShorterThanFourBytes) {
    TempDir dir;
    // An empty file and a three-byte file are both too short to hold the trailer word.
    for (const Bytes& bytes : {Bytes{}, Bytes{0, 0, 0}}) {
        OpenedChart chart(dir.Write("short.kap", bytes));
        ASSERT_TRUE(chart.open);
        // Starting from 77 shows that a failure leaves the output untouched.
        uint32_t trailer = 77;
        EXPECT_FALSE(bsb::ReadTrailer(chart.get(), &trailer)) << bytes.size();
        EXPECT_EQ(trailer, 77u);
    }
}

TEST(ChartLayout, RefusesOffsetsFromTwoToTheThirtyFirstOnEvenWhereTheFileHasThem) {
    TempDir dir;
    // Trailer and index at 2^31, pointing at a header of 64 bytes.
    Bytes tail(8);
    // Tail word 0 is the table's first entry (header length 64). Word 1 is the trailer, pointing
    // back at the table at 2^31.
    PutBe32(tail, 0, 64);
    PutBe32(tail, 4, 0x80000000u);
    std::string path = WriteLargeSparseFile(dir, Bytes(64, 'A'), tail);
    ASSERT_FALSE(path.empty());
    OpenedChart chart(path);
    ASSERT_TRUE(chart.open);
    MessageLog log;
    uint32_t trailer = 0;
    // The trailer itself lies past 2^31 and still reads. Only following it to the table at 2^31 is
    // refused.
    ASSERT_TRUE(bsb::ReadTrailer(chart.get(), &trailer));
    EXPECT_EQ(trailer, 0x80000000u);
    uint32_t length = 99;
    // The header length sits at 2^31, so the header message appears even though the file holds
    // that word.
    EXPECT_FALSE(bsb::ReadHeaderLength(chart.get(), &length, testsupport::Shown()));
    EXPECT_EQ(log.messages, Messages{kHeaderError});
    EXPECT_EQ(length, 99u);
}

// ---------------------------------------------------------------- header length

TEST(HeaderLength, IsTheFirstIndexEntry) {
    TempDir dir;
    Bytes bytes = SampleChart();
    MessageLog log;
    OpenedChart chart(dir.Write("chart.kap", bytes));
    uint32_t length = 0;
    ASSERT_TRUE(bsb::ReadHeaderLength(chart.get(), &length, testsupport::Shown()));
    EXPECT_EQ(length, HeaderLength());
    EXPECT_TRUE(log.messages.empty());

    // A header that is the whole file still has a length within it.
    Bytes whole = bytes;
    // Entry 0 is set to the file size. A length equal to the size is accepted, while size + 1 is
    // refused in the failure cases.
    PutBe32(whole, TrailerOf(whole), static_cast<uint32_t>(whole.size()));
    OpenedChart wholeChart(dir.Write("whole.kap", whole));
    ASSERT_TRUE(bsb::ReadHeaderLength(wholeChart.get(), &length, testsupport::Shown()));
    EXPECT_EQ(length, whole.size());
}

TEST(HeaderLength, FailsWithTheHeaderMessage) {
    struct Case {
        const char* name;
        Bytes bytes;
    };
    Bytes good = SampleChart();
    uint32_t table = TrailerOf(good);
    // Rewrites only entry 0, the header length, in a copy of the good chart.
    auto withIndex = [&](uint32_t value) {
        Bytes b = good;
        PutBe32(b, table, value);
        return b;
    };
    // Rebuilds the chart with the trailer word replaced by value.
    auto withTrailer = [&](uint32_t value) {
        return SampleChart(ChartFaults{false, value, {}, {}, {}});
    };
    // Every case must fail. The header length must lie between 1 and the file size and below 2^31,
    // and the trailer must point at a whole word inside the file below 2^31. Size - 3 leaves only
    // three bytes to read.
    const Case cases[] = {
        {"empty file", {}},
        {"three bytes", {0, 0, 0}},
        {"length 0", withIndex(0)},
        {"length past the end", withIndex(static_cast<uint32_t>(good.size() + 1))},
        {"length 2^31", withIndex(0x80000000u)},
        {"length 2^32 - 1", withIndex(0xFFFFFFFFu)},
        {"trailer at the end", withTrailer(static_cast<uint32_t>(good.size()))},
        {"trailer short of a word", withTrailer(static_cast<uint32_t>(good.size() - 3))},
        {"trailer 2^31", withTrailer(0x80000000u)},
        {"trailer 2^32 - 1", withTrailer(0xFFFFFFFFu)},
        {"truncated", SampleChart(ChartFaults{false, {}, {}, size_t{20}, {}})},
    };
    TempDir dir;
    for (const auto& c : cases) {
        OpenedChart chart(dir.Write("broken.kap", c.bytes));
        ASSERT_TRUE(chart.open) << c.name;
        MessageLog log;
        uint32_t length = 99;
        EXPECT_FALSE(bsb::ReadHeaderLength(chart.get(), &length, testsupport::Shown())) << c.name;
        EXPECT_EQ(log.messages, Messages{kHeaderError}) << c.name;
        EXPECT_EQ(length, 99u) << c.name;
    }
}

// Through the frame of a window call, whose header block comes from the host's
// heap: a bad length is refused before anything is allocated, so even a tiny
// heap gives the header message, and nothing is left in the heap.
TEST(HeaderLength, IsRefusedBeforeTheHeaderIsAllocated) {
    Bytes good = SampleChart();
    TempDir dir;
    // Three bad lengths: 0, one past the file, and 0x7FFFFFF0. The last is under 2^31 but far
    // larger than the file. If allocation came first, these tiny heaps would give the allocation
    // message instead.
    for (uint32_t length : {0u, static_cast<uint32_t>(good.size() + 1), 0x7FFFFFF0u}) {
        Bytes bytes = good;
        PutBe32(bytes, TrailerOf(bytes), length);
        std::string path = dir.Write("chart.kap", bytes);
        // Limits of 0 and 8 bytes are too small for any real header block.
        for (size_t limit : {size_t{0}, size_t{8}}) {
            HostHeap heap(limit);
            MessageLog log;
            auto frame = std::make_unique<bsb::CallFrame>();
            EXPECT_FALSE(bsb::BeginWindowCall(frame.get(), Utf16Path(path).data(), heap.get()));
            // Checked before EndCall: a refused length must not allocate at all, not merely be
            // freed by cleanup.
            EXPECT_EQ(heap.blocks(), 0u);
            // The frame is ended even after a failed begin. The heap is checked again after it.
            bsb::EndCall(frame.get(), false);
            EXPECT_EQ(log.messages, Messages{kHeaderError}) << length << " limit " << limit;
            EXPECT_EQ(heap.blocks(), 0u);
        }
    }
}

// ---------------------------------------------------------------- header block

TEST(HeaderBlock, HoldsTheFileBytesAndEndsTheTextAtTheNul) {
    TempDir dir;
    Bytes bytes = SampleChart();
    OpenedChart chart(dir.Write("chart.kap", bytes));
    HostHeap heap;
    MessageLog log;
    bsb::HeaderBlock block;
    // Loading takes one block from the host heap and fills it from the file.
    ASSERT_TRUE(bsb::LoadHeaderBlock(chart.get(), bsb::HeapAllocator(heap.get()), HeaderLength(), &block, testsupport::Shown()));
    EXPECT_EQ(heap.blocks(), 1u);
    EXPECT_EQ(block.size, HeaderLength());
    EXPECT_EQ(block.textLength, kHeaderText.size());
    // The block's bytes are the file's first size bytes: the header block starts at offset 0.
    EXPECT_EQ(Bytes(block.bytes, block.bytes + block.size), Bytes(bytes.begin(), bytes.begin() + block.size));
    EXPECT_EQ(bsb::CompressionType(block), 4);
    EXPECT_TRUE(log.messages.empty());
    // The caller owns the block and frees it. blocks() returning to 0 shows the load made a single
    // allocation.
    bsb::FreeBlock(heap.get(), block.bytes);
    EXPECT_EQ(heap.blocks(), 0u);
}

TEST(HeaderBlock, TextEndsAtTheBlockEndWithoutANul) {
    TempDir dir;
    // The first fault flag builds the header block without its NUL, one byte shorter than
    // HeaderLength().
    Bytes bytes = SampleChart(ChartFaults{true, {}, {}, {}, {}});
    OpenedChart chart(dir.Write("chart.kap", bytes));
    HostHeap heap;
    uint32_t length = 0;
    ASSERT_TRUE(bsb::ReadHeaderLength(chart.get(), &length, testsupport::Shown()));
    ASSERT_EQ(length, HeaderLength() - 1);
    bsb::HeaderBlock block;
    ASSERT_TRUE(bsb::LoadHeaderBlock(chart.get(), bsb::HeapAllocator(heap.get()), length, &block, testsupport::Shown()));
    // With no NUL, the text runs to the block's end, so textLength equals the whole length.
    EXPECT_EQ(block.textLength, length);
    bsb::FreeBlock(heap.get(), block.bytes);
}

TEST(HeaderBlock, TextEndsAtTheFirstNul) {
    TempDir dir;
    // The text stops at the first NUL, after four bytes. The later NUL and the final byte stay in
    // the block but outside the text.
    Bytes header = {'R', 'A', '=', '1', 0, 'S', 'K', '=', 0, 3};
    OpenedChart chart(dir.Write("chart.kap", AssembleChart(header, kRows)));
    HostHeap heap;
    bsb::HeaderBlock block;
    ASSERT_TRUE(bsb::LoadHeaderBlock(chart.get(), bsb::HeapAllocator(heap.get()), header.size(), &block, testsupport::Shown()));
    EXPECT_EQ(block.textLength, 4u);
    EXPECT_EQ(block.size, header.size());
    bsb::FreeBlock(heap.get(), block.bytes);
}

TEST(HeaderBlock, ReportsAnAllocationFailure) {
    TempDir dir;
    OpenedChart chart(dir.Write("chart.kap", SampleChart()));
    {
        // The heap is one byte short of the header. Allocation fails, the allocation message
        // replaces the header message, block.bytes stays null and nothing stays allocated.
        HostHeap heap(HeaderLength() - 1);
        MessageLog log;
        bsb::HeaderBlock block;
        EXPECT_FALSE(bsb::LoadHeaderBlock(chart.get(), bsb::HeapAllocator(heap.get()), HeaderLength(), &block, testsupport::Shown()));
        EXPECT_EQ(log.messages, Messages{kAllocationError});
        EXPECT_EQ(block.bytes, nullptr);
        EXPECT_EQ(heap.blocks(), 0u);
    }
    {
        // A limit equal to the length succeeds where one less fails, so the block takes exactly
        // the length's bytes from this heap.
        HostHeap heap(HeaderLength());
        MessageLog log;
        bsb::HeaderBlock block;
        EXPECT_TRUE(bsb::LoadHeaderBlock(chart.get(), bsb::HeapAllocator(heap.get()), HeaderLength(), &block, testsupport::Shown()));
        EXPECT_TRUE(log.messages.empty());
        bsb::FreeBlock(heap.get(), block.bytes);
    }
}

TEST(HeaderBlock, ReportsAShortReadAndLeavesTheBlockToTheCaller) {
    TempDir dir;
    Bytes bytes = SampleChart();
    OpenedChart chart(dir.Write("chart.kap", bytes));
    HostHeap heap;
    MessageLog log;
    bsb::HeaderBlock block;
    // One byte more than the file: allocation succeeds but the read comes up short. The block
    // stays allocated for the caller to free.
    EXPECT_FALSE(bsb::LoadHeaderBlock(chart.get(), bsb::HeapAllocator(heap.get()), bytes.size() + 1, &block, testsupport::Shown()));
    EXPECT_EQ(log.messages, Messages{kHeaderError});
    ASSERT_EQ(heap.blocks(), 1u);
    bsb::FreeBlock(heap.get(), block.bytes);
    EXPECT_EQ(heap.blocks(), 0u);
}

TEST(HeaderBlock, ReportsAnAllocationFailureThroughTheWindowFrame) {
    TempDir dir;
    std::string path = dir.Write("chart.kap", SampleChart());
    // The same short heap reached through BeginWindowCall gives the allocation message. After
    // EndCall nothing is left in the heap.
    HostHeap heap(HeaderLength() - 1);
    MessageLog log;
    auto frame = std::make_unique<bsb::CallFrame>();
    EXPECT_FALSE(bsb::BeginWindowCall(frame.get(), Utf16Path(path).data(), heap.get()));
    bsb::EndCall(frame.get(), false);
    EXPECT_EQ(log.messages, Messages{kAllocationError});
    EXPECT_EQ(heap.blocks(), 0u);
}

TEST(HeaderBlock, CompressionTypeIsTheSignedByteBeforeRowOne) {
    TempDir dir;
    struct Case {
        uint8_t byte;
        int type;
    };
    // The byte is read as a signed char, so 0x80 gives -128 and 0xFF gives -1. 'X' shows that any
    // value passes through unchanged.
    const Case cases[] = {{1, 1}, {4, 4}, {7, 7}, {0, 0}, {8, 8}, {0x7F, 127}, {0x80, -128}, {0xFF, -1},
                          {'X', 'X'}};
    for (const auto& c : cases) {
        Bytes header(kHeaderText.begin(), kHeaderText.end());
        header.push_back(c.byte);  // no NUL: whatever lies before row 1 counts
        OpenedChart chart(dir.Write("chart.kap", AssembleChart(header, kRows)));
        HostHeap heap;
        uint32_t length = 0;
        // The length comes from the file: the text plus the one pushed byte.
        ASSERT_TRUE(bsb::ReadHeaderLength(chart.get(), &length, testsupport::Shown()));
        bsb::HeaderBlock block;
        ASSERT_TRUE(bsb::LoadHeaderBlock(chart.get(), bsb::HeapAllocator(heap.get()), length, &block, testsupport::Shown()));
        EXPECT_EQ(bsb::CompressionType(block), c.type) << int(c.byte);
        bsb::FreeBlock(heap.get(), block.bytes);
    }
}

// ---------------------------------------------------------------- raster rows

TEST(RasterRow, ReadsEachRowBetweenConsecutiveIndexEntries) {
    TempDir dir;
    OpenedChart chart(dir.Write("chart.kap", SampleChart()));
    MessageLog log;
    // Out of order and repeated: nothing is kept between lookups.
    for (uint32_t row : {1u, 2u, 3u, 3u, 1u, 2u}) {
        // The 0xEE fill lets the test see that the byte just past the returned length is never
        // written.
        Bytes buffer(64, 0xEE);
        uint32_t capacity = 64;
        // Capacity goes in as the buffer's size and comes back as the row's length. Row numbers
        // start at 1, so row n is kRows[n - 1].
        ASSERT_TRUE(bsb::ReadRasterRow(chart.get(), buffer.data(), &capacity, row, testsupport::Shown())) << row;
        const Bytes& expected = kRows[row - 1];
        EXPECT_EQ(capacity, expected.size());
        EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + capacity), expected) << row;
        EXPECT_EQ(buffer[capacity], 0xEE);
    }
    EXPECT_TRUE(log.messages.empty());
}

TEST(RasterRow, LastRowEndsAtTheIndexTable) {
    TempDir dir;
    // The fifth fault field puts 5 gap bytes between row 3 and the table. Row 3 is read up to the
    // table, gap included.
    OpenedChart chart(dir.Write("chart.kap", SampleChart(ChartFaults{false, {}, {}, {}, size_t{5}})));
    Bytes buffer(64);
    uint32_t capacity = 64;
    ASSERT_TRUE(bsb::ReadRasterRow(chart.get(), buffer.data(), &capacity, 3, testsupport::Shown()));
    Bytes expected = kRows[2];
    expected.insert(expected.end(), 5, chartwriter::kGapByte);
    EXPECT_EQ(capacity, expected.size());
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + capacity), expected);
}

TEST(RasterRow, CapacityOfExactlyTheRowIsEnough) {
    TempDir dir;
    OpenedChart chart(dir.Write("chart.kap", SampleChart()));
    MessageLog log;
    // A capacity equal to the row's length is accepted; only a longer row is refused.
    Bytes buffer(kRows[1].size());
    uint32_t capacity = static_cast<uint32_t>(kRows[1].size());
    EXPECT_TRUE(bsb::ReadRasterRow(chart.get(), buffer.data(), &capacity, 2, testsupport::Shown()));
    EXPECT_EQ(buffer, kRows[1]);
    EXPECT_TRUE(log.messages.empty());
}

TEST(RasterRow, LongerThanTheBufferReportsTheNeededLength) {
    TempDir dir;
    OpenedChart chart(dir.Write("chart.kap", SampleChart()));
    MessageLog log;
    Bytes buffer(32, 0xEE);
    // One byte short of row 3's 8 bytes. Capacity returns 8, the length needed, and the buffer is
    // untouched.
    uint32_t capacity = static_cast<uint32_t>(kRows[2].size() - 1);
    EXPECT_FALSE(bsb::ReadRasterRow(chart.get(), buffer.data(), &capacity, 3, testsupport::Shown()));
    EXPECT_EQ(log.messages, Messages{kRowTooLong});
    EXPECT_EQ(capacity, kRows[2].size());
    EXPECT_EQ(buffer, Bytes(32, 0xEE));  // nothing written
}

TEST(RasterRow, EntriesOutOfOrderGiveAWrappedLength) {
    TempDir dir;
    // The third fault field reorders the entries so that entry 0 exceeds entry 1, as asserted
    // below.
    Bytes bytes = SampleChart(ChartFaults{false, {}, std::make_pair(1, 2), {}, {}});
    uint32_t start = GetBe32(bytes, TrailerOf(bytes));
    uint32_t end = GetBe32(bytes, TrailerOf(bytes) + 4);
    ASSERT_GT(start, end);
    OpenedChart chart(dir.Write("chart.kap", bytes));
    MessageLog log;
    Bytes buffer(64, 0xEE);
    uint32_t capacity = 64;
    // end - start wraps. For example, start 10 and end 6 give 4294967292, far above 64, so this is
    // reported as too long rather than as a read error.
    EXPECT_FALSE(bsb::ReadRasterRow(chart.get(), buffer.data(), &capacity, 1, testsupport::Shown()));
    EXPECT_EQ(log.messages, Messages{kRowTooLong});
    EXPECT_EQ(capacity, end - start);  // unsigned 32-bit difference
    EXPECT_EQ(buffer, Bytes(64, 0xEE));
}

TEST(RasterRow, ShortReadLeavesTheCapacityUnchanged) {
    TempDir dir;
    Bytes bytes = SampleChart();
    PutBe32(bytes, TrailerOf(bytes) + 4, static_cast<uint32_t>(bytes.size() + 100));  // row 2
    OpenedChart chart(dir.Write("chart.kap", bytes));
    MessageLog log;
    Bytes buffer(1 << 12, 0xEE);
    // Row 1 now ends 100 bytes past the file but is still shorter than 4096. The read comes up
    // short, and capacity keeps its input because only a too-long row rewrites it.
    uint32_t capacity = 1 << 12;
    EXPECT_FALSE(bsb::ReadRasterRow(chart.get(), buffer.data(), &capacity, 1, testsupport::Shown()));
    EXPECT_EQ(log.messages, Messages{kRowError});
    EXPECT_EQ(capacity, 1u << 12);
}

TEST(RasterRow, IndexLookupsPastTheFileFail) {
    struct Case {
        const char* name;
        Bytes bytes;
        uint32_t row;
    };
    Bytes good = SampleChart();
    // Cases with rows beyond the table, far row numbers whose entry offsets would wrap in 32-bit
    // arithmetic, bad trailers, and a file too short for a trailer. All must give the row message.
    const Case cases[] = {
        {"row after the last", good, 4},
        {"far row", good, 0x40000000u},
        {"last row number", good, 0xFFFFFFFFu},
        {"trailer past the end", SampleChart(ChartFaults{false, static_cast<uint32_t>(good.size()), {}, {}, {}}), 1},
        {"trailer 2^31", SampleChart(ChartFaults{false, 0x80000000u, {}, {}, {}}), 1},
        {"trailer 2^32 - 1", SampleChart(ChartFaults{false, 0xFFFFFFFFu, {}, {}, {}}), 1},
        {"three bytes", {0, 0, 0}, 1},
    };
    TempDir dir;
    for (const auto& c : cases) {
        OpenedChart chart(dir.Write("chart.kap", c.bytes));
        MessageLog log;
        Bytes buffer(64, 0xEE);
        uint32_t capacity = 64;
        EXPECT_FALSE(bsb::ReadRasterRow(chart.get(), buffer.data(), &capacity, c.row, testsupport::Shown())) << c.name;
        EXPECT_EQ(log.messages, Messages{kRowError}) << c.name;
        // A failed lookup leaves both capacity and buffer untouched.
        EXPECT_EQ(capacity, 64u) << c.name;
        EXPECT_EQ(buffer, Bytes(64, 0xEE)) << c.name;
    }
}

TEST(RasterRow, RefusesARowStartingFromTwoToTheThirtyFirst) {
    TempDir dir;
    // A small chart whose one row lies at 2^31 in a file large enough to hold it.
    Bytes head = MakeHeaderBlock(kHeaderText, 4);
    // The index table follows the header block directly in the head.
    uint32_t table = static_cast<uint32_t>(head.size());
    // Three entries: header length, the start of row 2, and the end of row 2.
    head.resize(table + 12);
    PutBe32(head, table, table);             // header length
    PutBe32(head, table + 4, 0x80000000u);   // row 2 starts at 2^31
    PutBe32(head, table + 8, 0x80000004u);   // and ends 4 bytes later
    // Row 2's four bytes at 2^31, then the trailer word.
    Bytes tail = {0x02, 0x11, 0x00, 0x00, 0, 0, 0, 0};
    PutBe32(tail, 4, table);                 // trailer
    std::string path = WriteLargeSparseFile(dir, head, tail);
    ASSERT_FALSE(path.empty());
    OpenedChart chart(path);
    MessageLog log;
    Bytes buffer(64, 0xEE);
    uint32_t capacity = 64;
    // Row 2 is only 4 bytes, well within capacity, and the file holds them. It is refused only
    // because its start offset is 2^31.
    EXPECT_FALSE(bsb::ReadRasterRow(chart.get(), buffer.data(), &capacity, 2, testsupport::Shown()));
    EXPECT_EQ(log.messages, Messages{kRowError});
    EXPECT_EQ(capacity, 64u);
    EXPECT_EQ(buffer, Bytes(64, 0xEE));
}

}  // namespace
