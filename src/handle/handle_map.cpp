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

static bool CutEmptyMapView(WindowFrame* frame, const void* request) {
    const MapRequest* r = (const MapRequest*)request;
    return EmptyMapView(frame, r->view, r->palette);
}

// Whether intervals low … high and from … to (from west to east, across
// the antimeridian when `to` is below `from`) share no longitude.
static bool LongitudesApart(double low, double high, double from, double to) {
    double span = to >= from ? to - from : to - from + 360.0;
    double start = from + 360.0 * floor((low - from) / 360.0);  // the chart's interval at or west of low
    return high - low < 360.0 && low > start + span && high < start + 360.0;
}

// Whether the view lies clearly apart from the chart: beyond the chart's
// WGS84 extent widened by its own size each way, so that the world-to-pixel
// polynomials, which need not match the extent's to the pixel, cannot reach
// it. A chart whose extent cannot be had is always drawn.
static bool ViewMissesChart(const bsbchart* chart, const MapView& view) {
    if (!chart->hasMapExtent) return false;
    const double west = chart->mapExtent[0], north = chart->mapExtent[1];
    const double east = chart->mapExtent[2], south = chart->mapExtent[3];
    double low, top, high, bottom;
    ViewBounds(view, &low, &top, &high, &bottom);
    double width = east >= west ? east - west : east - west + 360.0;
    double marginX = width + 1e-3, marginY = (north - south) + 1e-3;
    if (width + 2 * marginX >= 360.0) return bottom > north + marginY || top < south - marginY;
    return bottom > north + marginY || top < south - marginY ||
           LongitudesApart(low, high, west - marginX, east + marginX);
}

bsbchart_status MapGeorefOf(const bsbchart* chart, MapGeoref* g, bsbchart_error* error) {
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
    WindowJob job = ViewMissesChart(chart, request->view) ? CutEmptyMapView : CutMapView;
    return RunHandleWindow(chart, allocator, job, request, bitmap, error);
}

bool ValidTile(uint32_t z, uint32_t x, uint32_t y, uint32_t size) {
    return z <= kMaxZoom && (x >> z) == 0 && (y >> z) == 0 && (size == 256 || size == 512);
}

bool ValidViewSpec(const bsbchart_view_spec* view) {
    return view && isfinite(view->longitude) && fabs(view->latitude) <= 85.0 && view->metres_per_pixel > 0.0 &&
           view->metres_per_pixel <= 1e8 && isfinite(view->rotation) && view->width >= 1 && view->height >= 1 &&
           view->width <= kMaxViewSide && view->height <= kMaxViewSide;
}

}  // namespace bsb

bsbchart_status bsbchart_tile(const bsbchart* chart, uint32_t z, uint32_t x, uint32_t y,
                              uint32_t size, int32_t palette, uint32_t flags,
                              const bsbchart_allocator* allocator, void** bitmap,
                              bsbchart_error* error) {
    if (bitmap) *bitmap = 0;
    bsb::MapRequest request;
    if (!chart || !bitmap || !bsb::ValidAllocator(allocator) || !bsb::ValidTile(z, x, y, size) ||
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
    if (!chart || !bitmap || !bsb::ValidAllocator(allocator) || !bsb::ValidViewSpec(view) ||
        !bsb::ChoosePalette(palette, flags, BSBCHART_DOUBLED_COLOURS, &request.palette))
        return bsb::FinishWith(BSBCHART_E_ARGUMENT, error);
    request.view = bsb::CentredView(view->longitude, view->latitude, view->metres_per_pixel,
                                    fmod(view->rotation, 360.0), view->width, view->height);
    return bsb::RenderRequest(chart, &request, allocator, bitmap, error);
}
