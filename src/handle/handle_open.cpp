// bsbchart_open, bsbchart_close and the allocators of the C interface.
#include <string.h>

#include "bsbchart_version.h"
#include "handle/chart_handle.h"
#include "handle/handle_fields.h"
#include "handle/handle_georef.h"
#include "header/records.h"
#include "platform/platform.h"

namespace bsb {

// The default pair ignores its context, which SystemAllocator sets to 0.
static void* AllocateSystem(void*, size_t size) {
    return AllocateSystemBlock(size);
}

static void ReleaseSystem(void*, void* block) {
    FreeSystemBlock(block);
}

// Stands in wherever a caller passes a null allocator, as OpenHandle and RunHandleWindow do.
bsbchart_allocator SystemAllocator() {
    bsbchart_allocator allocator = {AllocateSystem, ReleaseSystem, 0};
    return allocator;
}

// The heap arrives as context, set by bsbchart_heap_allocator.
static void* AllocateFromHostHeap(void* heap, size_t size) {
    return AllocateBlock(heap, size);
}

static void ReleaseToHostHeap(void* heap, void* block) {
    FreeBlock(heap, block);
}

static void* AllocateThroughHost(void* context, uint64_t size) {
    const bsbchart_allocator* host = (const bsbchart_allocator*)context;
    // A 64-bit size that size_t cannot hold is refused with null rather than cut short; on a
    // 32-bit build a request of 2^32 bytes would otherwise become 0.
    if (size > (uint64_t)(size_t)-1) return 0;
    return host->allocate(host->context, (size_t)size);
}

static void ReleaseThroughHost(void* context, void* block) {
    const bsbchart_allocator* host = (const bsbchart_allocator*)context;
    host->release(host->context, block);
}

// Keeps a pointer to host, not a copy, so host must outlive every use; OpenHandle therefore passes
// the copy stored in the handle.
Allocator AllocatorOf(const bsbchart_allocator* host) {
    Allocator allocator = {AllocateThroughHost, ReleaseThroughHost, (void*)host, false};
    return allocator;
}

bsbchart_status Finish(const Reporter& reporter, bsbchart_error* error) {
    if (error) {
        error->status = reporter.status;
        // Only these four statuses carry a row; the others report row -1.
        bool numbered = reporter.status == kStatusRowRead || reporter.status == kStatusRowDecode ||
                        reporter.status == kStatusArgument || reporter.status == kStatusOutside;
        error->row = numbered ? reporter.row : -1;
        memcpy(error->record, reporter.record, sizeof(error->record));
        error->system_error = reporter.systemError;
    }
    // The status is returned whether or not the caller gave an error block.
    return (bsbchart_status)reporter.status;
}

// A status with no row, record or system error behind it.
bsbchart_status FinishWith(bsbchart_status status, bsbchart_error* error) {
    Reporter reporter = QuietReporter();
    reporter.status = status;
    return Finish(reporter, error);
}

// FailArgument records the argument's name and up to two values for the error block.
bsbchart_status RefuseArgument(bsbchart_error* error, const char* name, int64_t first,
                               int64_t second) {
    Reporter reporter = QuietReporter();
    FailArgument(&reporter, name, first, second);
    return Finish(reporter, error);
}

// The colour tables of the palettes the chart carries, read once.
static bool ReadPalettes(bsbchart* chart, Reporter* reporter) {
    // A first pass counts the palettes the chart carries to size one block for all of them; with
    // none, nothing is allocated and every table stays null.
    uint32_t count = 0;
    for (int32_t palette = 0; palette < BSBCHART_PALETTE_COUNT; ++palette)
        if (chart->facts.palettes & (1u << palette)) ++count;
    if (count == 0) return true;
    chart->paletteBlock = (unsigned char*)Allocate(chart->memory, (uint64_t)count * kPaletteBytes);
    if (!chart->paletteBlock) return Fail(reporter, kCannotAllocateHeader);
    HeaderText text = {chart->header.bytes, chart->header.textLength};
    unsigned char* table = chart->paletteBlock;
    // A second pass hands out consecutive slices in palette order: with palettes 0 and 2 present,
    // palette 0 gets the block's start and palette 2 the next kPaletteBytes.
    for (int32_t palette = 0; palette < BSBCHART_PALETTE_COUNT; ++palette) {
        if (!(chart->facts.palettes & (1u << palette))) continue;
        ApplyPaletteRecords(text, bsbchart_palette_key(palette), false, table, kPaletteEntries);
        chart->paletteTables[palette] = table;
        table += kPaletteBytes;
    }
    return true;
}

// Reads the header, the raster size and the index table through a read
// cache on the stack, which goes when open returns.
static bool ReadChart(bsbchart* chart, Reporter* reporter) {
    // The read cache lives on the stack, so every read that needs it happens inside this call.
    ChartFile file;
    AttachChartFile(&file, chart->file);
    uint32_t length = 0;
    if (!ReadHeaderLength(&file, &length, reporter) ||
        !LoadHeaderBytes(&file, chart->memory, length, (uint64_t)length + 1, &chart->header,
                         reporter))
        return false;
    // The facts come first because the row index is sized by their height.
    if (!ReadChartFacts(chart->header, &chart->facts, reporter) ||
        !LoadRowIndex(&file, chart->memory, (uint32_t)chart->facts.height, &chart->index, reporter))
        return false;
    if (!ReadPalettes(chart, reporter) || !ReadHeaderFields(chart, reporter) ||
        !ReadHandleGeoref(chart, reporter))
        return false;
    int32_t width = chart->facts.width, height = chart->facts.height;
    // The row positions and overviews draw on the handle's allocator under a lock made here;
    // failure of the lock or of either structure is reported as kCannotAllocateHeader.
    chart->cacheMemory.memory = chart->memory;
    chart->cacheMemory.lock = CreatePortLock();
    if (chart->cacheMemory.lock && CreateRowPositions(chart->cacheMemory, width, height, &chart->rowPositions) &&
        CreateMapOverviews(chart->cacheMemory, width, height, &chart->overviews))
        return true;
    return Fail(reporter, kCannotAllocateHeader);
}

// Also runs on handles that failed midway, whose unset members are still zero from OpenHandle's
// memset.
static void ReleaseHandle(bsbchart* chart, bool fileOpen) {
    if (fileOpen) ClosePortFile(chart->file.handle);
    ReleaseHandleGeoref(chart);
    DestroyRowPositions(chart->rowPositions);
    DestroyMapOverviews(chart->overviews);
    DestroyPortLock(chart->cacheMemory.lock);
    Release(chart->memory, chart->fieldText);
    Release(chart->memory, chart->paletteBlock);
    Release(chart->memory, (void*)chart->index.offsets);
    Release(chart->memory, chart->header.bytes);
    // The allocator is copied out first because it lives inside the block it frees.
    bsbchart_allocator host = chart->host;
    host.release(host.context, chart);
}

static bsbchart_status OpenHandle(ChartPath path, const bsbchart_allocator* allocator,
                                  bsbchart** result, bsbchart_error* error) {
    // Cleared first so every failure leaves the caller's pointer null.
    if (result) *result = 0;
    if (!path.utf16 && !path.bytes) return RefuseArgument(error, "path");
    if (!result) return RefuseArgument(error, "chart");
    if (!ValidAllocator(allocator)) return RefuseArgument(error, "alloc");
    bsbchart_allocator host = allocator ? *allocator : SystemAllocator();
    bsbchart* chart = (bsbchart*)host.allocate(host.context, sizeof(bsbchart));
    if (!chart) return FinishWith(BSBCHART_E_NO_MEMORY, error);
    memset(chart, 0, sizeof(*chart));
    // chart->memory points at this copy, so the caller's allocator struct need not outlive the
    // open call.
    chart->host = host;
    chart->memory = AllocatorOf(&chart->host);
    Reporter reporter = QuietReporter();
    if (!OpenPortChart(path, kPortShared, &chart->file, &reporter)) {
        // No file is open yet, so none is closed.
        ReleaseHandle(chart, false);
        return Finish(reporter, error);
    }
    if (!ReadChart(chart, &reporter)) {
        ReleaseHandle(chart, true);
        return Finish(reporter, error);
    }
    // The WGS84 extent is worked out once here; when it fails the handle still opens with
    // hasMapExtent false, and map views then always draw the chart.
    bsbchart_error ignored;
    double* extent = chart->mapExtent;
    chart->hasMapExtent =
        bsbchart_wgs84_extent(chart, &extent[0], &extent[1], &extent[2], &extent[3], &ignored) == BSBCHART_OK;
    *result = chart;
    return Finish(reporter, error);
}

bool ValidAllocator(const bsbchart_allocator* allocator) {
    // Null means the system allocator; otherwise both functions are needed, while the context may
    // be anything.
    return !allocator || (allocator->allocate && allocator->release);
}

// The order of checks decides which argument a failure names; once they pass, ChoosePalette cannot
// fail, so its result is not checked.
bsbchart_status CheckWindowCall(const bsbchart* chart, void** bitmap,
                                const bsbchart_allocator* allocator, int32_t palette,
                                uint32_t flags, uint32_t allowedFlags, PaletteChoice* choice,
                                bsbchart_error* error) {
    if (!chart) return RefuseArgument(error, "chart");
    if (!bitmap) return RefuseArgument(error, "bitmap");
    if (!ValidAllocator(allocator)) return RefuseArgument(error, "alloc");
    if (!bsbchart_palette_key(palette)) return RefuseArgument(error, "palette", palette);
    if (flags & ~allowedFlags) return RefuseArgument(error, "flags", (int32_t)flags);
    ChoosePalette(palette, flags, allowedFlags, choice);
    return BSBCHART_OK;
}

bsbchart_status CheckRectangle(const bsbchart_rect& rect, bsbchart_error* error) {
    // Equal bounds pass; left 10 with right 5 is refused with both values.
    if (rect.right < rect.left) return RefuseArgument(error, "columns", rect.left, rect.right);
    if (rect.bottom < rect.top) return RefuseArgument(error, "rows", rect.top, rect.bottom);
    return BSBCHART_OK;
}

bsbchart_status CheckWorldRectangle(double west, double north, double east, double south,
                                    bsbchart_error* error) {
    bool ordered = west <= east && south <= north;  // false for NaN too
    return ordered ? BSBCHART_OK : RefuseArgument(error, "world");
}

// Refuses an unknown palette or any flag outside allowedFlags; otherwise fills the key, the
// doubled-colours choice and the number.
bool ChoosePalette(int32_t palette, uint32_t flags, uint32_t allowedFlags, PaletteChoice* choice) {
    const char* key = bsbchart_palette_key(palette);
    if (!key || (flags & ~allowedFlags) != 0) return false;
    choice->key = key;
    choice->doubled = (flags & BSBCHART_DOUBLED_COLOURS) != 0;
    choice->index = palette;
    return true;
}

}  // namespace bsb

bsbchart_status bsbchart_open(const char* path, const bsbchart_allocator* allocator,
                              bsbchart** chart, bsbchart_error* error) {
    bsb::ChartPath named = {0, path};
    return bsb::OpenHandle(named, allocator, chart, error);
}

bsbchart_status bsbchart_open_utf16(const uint16_t* path, const bsbchart_allocator* allocator,
                                    bsbchart** chart, bsbchart_error* error) {
    bsb::ChartPath named = {(const unsigned short*)path, 0};
    return bsb::OpenHandle(named, allocator, chart, error);
}

void bsbchart_close(bsbchart* chart) {
    // Every handle given out has passed OpenPortChart, so its file is always closed.
    if (chart) bsb::ReleaseHandle(chart, true);
}

bsbchart_status bsbchart_heap_allocator(void* heap, bsbchart_allocator* allocator) {
    if (!heap || !allocator) return BSBCHART_E_ARGUMENT;
    allocator->allocate = bsb::AllocateFromHostHeap;
    allocator->release = bsb::ReleaseToHostHeap;
    allocator->context = heap;
    return BSBCHART_OK;
}

void bsbchart_free(void* block) {
    // Pairs with the system allocator used when a window call is given none.
    bsb::FreeSystemBlock(block);
}

const char* bsbchart_version(void) {
    return BSBCHART_VERSION_STRING;
}
