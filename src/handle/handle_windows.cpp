// Pixel and world windows from an open chart: the exported calls' windows,
// their blocks from the caller's allocator, the colours from any palette.
#include "handle/chart_handle.h"
#include "window/pixel_window.h"
#include "window/world_window.h"

namespace bsb {

// Sets up one window frame on the caller's allocator, or the system's when none is given, hands it
// the handle's facts, palettes, row positions and overviews, runs the job, then lets
// EndWindowFrame give back the bitmap on success.
bsbchart_status RunHandleWindow(const bsbchart* chart, const bsbchart_allocator* allocator,
                                WindowJob job, const void* request, void** bitmap,
                                bsbchart_error* error) {
    bsbchart_allocator host = allocator ? *allocator : SystemAllocator();
    Reporter reporter = QuietReporter();
    HeaderText text = {chart->header.bytes, chart->header.textLength};
    WindowFrame frame;
    BeginWindowFrame(&frame, AllocatorOf(&host), &reporter, text, chart->facts.compressionType,
                     RowsByKeptIndex(&chart->file, chart->index));
    frame.facts = &chart->facts;
    frame.palettes = chart->paletteTables;
    frame.positions = chart->rowPositions;
    frame.overviews = chart->overviews;
    bool done = job(&frame, request);
    *bitmap = EndWindowFrame(&frame, done);
    // Names the window with the chart's width and height in the report, as the trailing comment
    // says, for the outside case.
    NameFailure(&reporter, "window", chart->facts.width, chart->facts.height);  // when outside
    return Finish(reporter, error);
}

// A window holds exactly the pixels asked for, unless the host asks for
// GetWindowBmp's bytes (doubled colours), whole bytes included.
struct PixelRequest {
    PixelRect window;
    PaletteChoice palette;
};

// With doubled colours the window keeps whole bytes; otherwise it holds exactly the asked columns.
static bool CutPixelWindow(WindowFrame* frame, const void* request) {
    const PixelRequest* r = (const PixelRequest*)request;
    frame->exactColumns = !r->palette.doubled;
    return ExtractPixelWindow(frame, r->window, 1, r->palette);
}

struct WorldWindowRequest {
    WorldRequest world;
    PaletteChoice palette;
};

static bool CutWorldWindow(WindowFrame* frame, const void* request) {
    const WorldWindowRequest* r = (const WorldWindowRequest*)request;
    frame->exactColumns = !r->palette.doubled;
    return ExtractWorldWindow(frame, r->world, r->palette);
}

}  // namespace bsb

// The pixel window accepts only the doubled-colours flag; any other flag is refused as an
// argument.
bsbchart_status bsbchart_pixel_window(const bsbchart* chart, bsbchart_rect window, int32_t palette,
                                      uint32_t flags, const bsbchart_allocator* allocator,
                                      void** bitmap, bsbchart_error* error) {
    // Cleared before any check so that a refusal leaves the bitmap null.
    if (bitmap) *bitmap = 0;
    bsb::PixelRequest request = {{window.left, window.top, window.right, window.bottom}, {0, false, 0}};
    bsbchart_status status = bsb::CheckWindowCall(chart, bitmap, allocator, palette, flags,
                                                  BSBCHART_DOUBLED_COLOURS, &request.palette, error);
    if (status == BSBCHART_OK) status = bsb::CheckRectangle(window, error);
    if (status != BSBCHART_OK) return status;
    return bsb::RunHandleWindow(chart, allocator, bsb::CutPixelWindow, &request, bitmap, error);
}

bsbchart_status bsbchart_world_window(const bsbchart* chart, double west, double north, double east,
                                      double south, int32_t palette, uint32_t flags,
                                      const bsbchart_allocator* allocator, void** bitmap,
                                      bsbchart_error* error) {
    if (bitmap) *bitmap = 0;
    // The palette member starts as a placeholder that CheckWindowCall replaces once the palette
    // and flags pass.
    bsb::WorldWindowRequest request = {bsb::RequestOf(west, north, east, south), {0, false, 0}};
    bsbchart_status status = bsb::CheckWindowCall(chart, bitmap, allocator, palette, flags,
                                                  BSBCHART_DOUBLED_COLOURS, &request.palette, error);
    // The world rectangle is checked only after the call's other arguments pass, so those failures
    // are reported first.
    if (status == BSBCHART_OK) status = bsb::CheckWorldRectangle(west, north, east, south, error);
    if (status != BSBCHART_OK) return status;
    return bsb::RunHandleWindow(chart, allocator, bsb::CutWorldWindow, &request, bitmap, error);
}
