// The open chart behind the C interface's handle: the file, kept open with a
// shared lock, and what open read once — the header block, the row index
// table and the records every query needs. Nothing in it changes after open
// but what it keeps for map views, behind a lock of its own.
#ifndef BSBCHART_CHART_HANDLE_H
#define BSBCHART_CHART_HANDLE_H

#include "window/window_rows.h"
#include "bsbchart_c.h"
#include "header/chart_facts.h"
#include "header/georef_records.h"
#include "header/ref_fit.h"
#include "map/map_overview.h"
#include "map/map_view.h"
#include "window/row_positions.h"

struct bsbchart {
    bsbchart_allocator host;  // the handle's own memory, or the library's
    bsb::Allocator memory;    // the same, as the library's code takes it
    bsb::PortFile file;
    bsb::HeaderBlock header;  // one byte longer than the header: its text always ends
    bsb::RowIndex index;
    bsb::ChartFacts facts;
    const unsigned char* paletteTables[bsb::kPaletteCount];  // stored values, NULL where absent
    unsigned char* paletteBlock;
    const char* fields[BSBCHART_FIELD_COUNT];  // NULL where absent
    char* fieldText;                           // the fields' texts, one after another
    bsb::GeorefRecords georef;                 // REF/, PLY/, DTM/
    bsb::GeorefFit fit;                        // the polynomials fitted to REF/, kept in facts
    bsb::RowPositions* rowPositions;           // marks inside rows, filled as map views read them; or NULL
    bsb::MapOverviews* overviews;              // reduced overviews, built as map views want them; or NULL
    bsb::SharedMemory cacheMemory;             // `memory` under a lock, for what those two take
    // The WGS84 extent (west, north, east, south), worked out once at open
    // so that a map view tells at once whether it misses the chart; none
    // where the extent cannot be had.
    bool hasMapExtent;
    double mapExtent[4];
};

namespace bsb {

static_assert(kPaletteCount == BSBCHART_PALETTE_COUNT, "one colour table per palette");

// The library's failures are the C interface's statuses, number for number.
static_assert((int)kStatusOk == (int)BSBCHART_OK, "status OK");
static_assert((int)kStatusArgument == (int)BSBCHART_E_ARGUMENT, "status E_ARGUMENT");
static_assert((int)kStatusPath == (int)BSBCHART_E_PATH, "status E_PATH");
static_assert((int)kStatusNotFound == (int)BSBCHART_E_NOT_FOUND, "status E_NOT_FOUND");
static_assert((int)kStatusPermission == (int)BSBCHART_E_PERMISSION, "status E_PERMISSION");
static_assert((int)kStatusInUse == (int)BSBCHART_E_IN_USE, "status E_IN_USE");
static_assert((int)kStatusNotRegular == (int)BSBCHART_E_NOT_REGULAR, "status E_NOT_REGULAR");
static_assert((int)kStatusOpen == (int)BSBCHART_E_OPEN, "status E_OPEN");
static_assert((int)kStatusHeader == (int)BSBCHART_E_HEADER, "status E_HEADER");
static_assert((int)kStatusRasterSize == (int)BSBCHART_E_RASTER_SIZE, "status E_RASTER_SIZE");
static_assert((int)kStatusRecord == (int)BSBCHART_E_RECORD, "status E_RECORD");
static_assert((int)kStatusCompression == (int)BSBCHART_E_COMPRESSION, "status E_COMPRESSION");
static_assert((int)kStatusRowRead == (int)BSBCHART_E_ROW_READ, "status E_ROW_READ");
static_assert((int)kStatusRowDecode == (int)BSBCHART_E_ROW_DECODE, "status E_ROW_DECODE");
static_assert((int)kStatusNoMemory == (int)BSBCHART_E_NO_MEMORY, "status E_NO_MEMORY");
static_assert((int)kStatusOutside == (int)BSBCHART_E_OUTSIDE, "status E_OUTSIDE");
static_assert((int)kStatusPalette == (int)BSBCHART_E_PALETTE, "status E_PALETTE");

// The library's own allocator (bsbchart_free releases its blocks).
bsbchart_allocator SystemAllocator();

// `host` as the library's code takes it; `host` must outlive its use.
Allocator AllocatorOf(const bsbchart_allocator* host);

// Copies the reporter's status and specifics into `error` (may be NULL) and
// returns the status.
bsbchart_status Finish(const Reporter& reporter, bsbchart_error* error);

// A status with no specifics.
bsbchart_status FinishWith(bsbchart_status status, bsbchart_error* error);

// BSBCHART_E_ARGUMENT naming the argument and up to two numbers its reason
// takes, which bsbchart_error_text turns into a text.
bsbchart_status RefuseArgument(bsbchart_error* error, const char* name, int64_t first = -1,
                               int64_t second = 0);

// The arguments every window call takes: OK and `choice` filled, or the
// first that is wrong, refused.
bsbchart_status CheckWindowCall(const bsbchart* chart, void** bitmap,
                                const bsbchart_allocator* allocator, int32_t palette,
                                uint32_t flags, uint32_t allowedFlags, PaletteChoice* choice,
                                bsbchart_error* error);

// An inclusive pixel rectangle that is not inverted; a world rectangle with
// west <= east and south <= north (no NaN).
bsbchart_status CheckRectangle(const bsbchart_rect& rect, bsbchart_error* error);
bsbchart_status CheckWorldRectangle(double west, double north, double east, double south,
                                    bsbchart_error* error);

// NULL (the library's own) or one with both callbacks.
bool ValidAllocator(const bsbchart_allocator* allocator);

// Cuts one window of the handle: `job` fills the frame from `request`. The
// blocks come from `allocator` (NULL: the library's own); `*bitmap` receives
// the window on success, NULL otherwise.
typedef bool (*WindowJob)(WindowFrame* frame, const void* request);
bsbchart_status RunHandleWindow(const bsbchart* chart, const bsbchart_allocator* allocator,
                                WindowJob job, const void* request, void** bitmap,
                                bsbchart_error* error);

// What takes WGS84 to the chart's pixels in a map view; a chart without it
// fails as bsbchart_wgs84_to_pixel does.
bsbchart_status MapGeorefOf(const bsbchart* chart, MapGeoref* georef, bsbchart_error* error);
// A tile the map calls take: zoom at most 24, column and row inside it,
// 256 or 512 pixels a side; a view: its centre within 85 degrees of the
// equator, a finite rotation, a positive scale, 1 ... 8192 pixels a side.
bool ValidTile(uint32_t z, uint32_t x, uint32_t y, uint32_t size);
bool ValidViewSpec(const bsbchart_view_spec* view);

// The palette a window asks for, or false for an unknown palette or flag.
bool ChoosePalette(int32_t palette, uint32_t flags, uint32_t allowedFlags, PaletteChoice* choice);

}  // namespace bsb

#endif
