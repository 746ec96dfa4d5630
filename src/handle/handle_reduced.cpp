// Reduced windows from an open chart: the C interface's entry points.
#include "handle/chart_handle.h"
#include "window/reduced_window.h"

namespace bsb {

// Each entry point fills either the pixel source or the world request and leaves the other zero;
// the job it passes decides which is read.
struct ReducedRequest {
    PixelRect source;
    WorldRequest world;
    uint32_t width;
    uint32_t height;
    bool average;
    PaletteChoice palette;
};

static bool CutReducedWindow(WindowFrame* frame, const void* request) {
    const ReducedRequest* r = (const ReducedRequest*)request;
    return ReduceWindow(frame, r->source, r->width, r->height, r->average, r->palette);
}

static bool CutReducedWorldWindow(WindowFrame* frame, const void* request) {
    const ReducedRequest* r = (const ReducedRequest*)request;
    return ReduceWorldWindow(frame, r->world, r->width, r->height, r->average, r->palette);
}

// Reduced windows accept area averaging on top of the doubled colours the other windows allow.
const uint32_t kReducedFlags = BSBCHART_DOUBLED_COLOURS | BSBCHART_AREA_AVERAGE;

}  // namespace bsb

bsbchart_status bsbchart_reduced_window(const bsbchart* chart, bsbchart_rect source, uint32_t width,
                                        uint32_t height, int32_t palette, uint32_t flags,
                                        const bsbchart_allocator* allocator, void** bitmap,
                                        bsbchart_error* error) {
    // Cleared before any check so that a refusal leaves the caller's bitmap null.
    if (bitmap) *bitmap = 0;
    // The palette member is a placeholder that CheckWindowCall overwrites when the call passes.
    bsb::ReducedRequest request = {{source.left, source.top, source.right, source.bottom},
                                   {},
                                   width,
                                   height,
                                   (flags & BSBCHART_AREA_AVERAGE) != 0,
                                   {0, false, 0}};
    bsbchart_status status = bsb::CheckWindowCall(chart, bitmap, allocator, palette, flags,
                                                  bsb::kReducedFlags, &request.palette, error);
    // The rectangle is checked only after the call's arguments pass, so the first failing check is
    // the one reported.
    if (status == BSBCHART_OK) status = bsb::CheckRectangle(source, error);
    if (status != BSBCHART_OK) return status;
    return bsb::RunHandleWindow(chart, allocator, bsb::CutReducedWindow, &request, bitmap, error);
}

bsbchart_status bsbchart_reduced_world_window(const bsbchart* chart, double west, double north,
                                              double east, double south, uint32_t width,
                                              uint32_t height, int32_t palette, uint32_t flags,
                                              const bsbchart_allocator* allocator, void** bitmap,
                                              bsbchart_error* error) {
    if (bitmap) *bitmap = 0;
    // The world bounds go into the request before they are checked, but the request is used only
    // when CheckWorldRectangle passes.
    bsb::ReducedRequest request = {{0, 0, 0, 0},
                                   bsb::RequestOf(west, north, east, south),
                                   width,
                                   height,
                                   (flags & BSBCHART_AREA_AVERAGE) != 0,
                                   {0, false, 0}};
    bsbchart_status status = bsb::CheckWindowCall(chart, bitmap, allocator, palette, flags,
                                                  bsb::kReducedFlags, &request.palette, error);
    // Rejects reversed bounds and NaN before any pixel is read.
    if (status == BSBCHART_OK) status = bsb::CheckWorldRectangle(west, north, east, south, error);
    if (status != BSBCHART_OK) return status;
    return bsb::RunHandleWindow(chart, allocator, bsb::CutReducedWorldWindow, &request, bitmap,
                                error);
}
