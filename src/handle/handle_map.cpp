// Map views from an open chart: Web Mercator tiles and a plotter's screen,
// on WGS84, the collar cut away at the border polygon.
#include <math.h>

#include "handle/chart_handle.h"
#include "map/map_view.h"

namespace bsb {

const double kSecondsPerDegree = 3600.0;
const uint32_t kMaxZoom = 24;

struct MapRequest {
    MapView view;
    MapGeoref georef;
    PaletteChoice palette;
};

static bool CutMapView(WindowFrame* frame, const void* request) {
    const MapRequest* r = (const MapRequest*)request;
    return RenderMapView(frame, r->view, r->georef, r->palette);
}

// What takes WGS84 to the chart's pixels; a chart without it fails as
// bsbchart_wgs84_to_pixel does.
static bsbchart_status MapGeorefOf(const bsbchart* chart, MapGeoref* g, bsbchart_error* error) {
    const ChartFacts& f = chart->facts;
    const GeorefRecords& r = chart->georef;
    if (!f.hasWpx || !f.hasWpy || !f.hasCph || r.datumShiftStatus != kStatusOk) {
        double column = 0.0, row = 0.0;
        bsbchart_status status = bsbchart_wgs84_to_pixel(chart, 0.0, 0.0, &column, &row, error);
        return status != BSBCHART_OK ? status : FinishWith(BSBCHART_E_RECORD, error);
    }
    g->wpx = &f.wpx;
    g->wpy = &f.wpy;
    g->cph = f.cph;
    g->shiftLatitude = r.hasDatumShift ? r.shiftLatitude / kSecondsPerDegree : 0.0;
    g->shiftLongitude = r.hasDatumShift ? r.shiftLongitude / kSecondsPerDegree : 0.0;
    double x = 0.0, y = 0.0;
    bsbchart_error ignored;
    g->centreLongitude = 0.0;
    if (bsbchart_pixel_to_world(chart, f.width * 0.5, f.height * 0.5, &x, &y, &ignored) == BSBCHART_OK)
        g->centreLongitude = x;
    // An unreadable border cuts nothing away.
    g->polygon = r.polygonStatus == kStatusOk ? r.polygon : 0;
    g->polygonCount = r.polygonStatus == kStatusOk ? r.polygonCount : 0;
    return BSBCHART_OK;
}

static bsbchart_status RenderRequest(const bsbchart* chart, MapRequest* request,
                                     const bsbchart_allocator* allocator, void** bitmap,
                                     bsbchart_error* error) {
    bsbchart_status status = MapGeorefOf(chart, &request->georef, error);
    if (status != BSBCHART_OK) return status;
    return RunHandleWindow(chart, allocator, CutMapView, request, bitmap, error);
}

}  // namespace bsb

bsbchart_status bsbchart_tile(const bsbchart* chart, uint32_t z, uint32_t x, uint32_t y,
                              uint32_t size, int32_t palette, uint32_t flags,
                              const bsbchart_allocator* allocator, void** bitmap,
                              bsbchart_error* error) {
    if (bitmap) *bitmap = 0;
    bsb::MapRequest request;
    bool placed = z <= bsb::kMaxZoom && (x >> z) == 0 && (y >> z) == 0;
    if (!chart || !bitmap || !bsb::ValidAllocator(allocator) || !placed ||
        (size != 256 && size != 512) ||
        !bsb::ChoosePalette(palette, flags, BSBCHART_DOUBLED_COLOURS, &request.palette))
        return bsb::FinishWith(BSBCHART_E_ARGUMENT, error);
    request.view = bsb::TileView(z, x, y, size);
    return bsb::RenderRequest(chart, &request, allocator, bitmap, error);
}

bsbchart_status bsbchart_view(const bsbchart* chart, const bsbchart_view_spec* view, int32_t palette,
                              uint32_t flags, const bsbchart_allocator* allocator, void** bitmap,
                              bsbchart_error* error) {
    if (bitmap) *bitmap = 0;
    bsb::MapRequest request;
    bool valid = view && isfinite(view->longitude) && fabs(view->latitude) <= 85.0 &&
                 view->metres_per_pixel > 0.0 && view->metres_per_pixel <= 1e8 &&
                 isfinite(view->rotation) && view->width >= 1 && view->height >= 1 &&
                 view->width <= bsb::kMaxViewSide && view->height <= bsb::kMaxViewSide;
    if (!chart || !bitmap || !bsb::ValidAllocator(allocator) || !valid ||
        !bsb::ChoosePalette(palette, flags, BSBCHART_DOUBLED_COLOURS, &request.palette))
        return bsb::FinishWith(BSBCHART_E_ARGUMENT, error);
    request.view = bsb::CentredView(view->longitude, view->latitude, view->metres_per_pixel,
                                    fmod(view->rotation, 360.0), view->width, view->height);
    return bsb::RenderRequest(chart, &request, allocator, bitmap, error);
}
