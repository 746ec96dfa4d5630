// Quilted tiles and views: every chart whose coverage meets the view, the
// most detailed drawn straight into the result and each less detailed one
// filling only what is still transparent, so that a view one chart covers
// costs that chart's own view and a scan of its alpha. A chart of more than
// kMostChartPixels chart pixels per output pixel goes below every other, so
// it shows only where no less detailed chart covers.
#include <math.h>
#include <string.h>

#include "catalog/catalog.h"
#include "handle/chart_handle.h"
#include "map/map_view.h"
#include "window/window_bitmap.h"

namespace bsb {

const double kMostChartPixels = 8.0;
const uint32_t kBitmapHeaderBytes = 40;

struct QuiltRequest {
    bool tile;
    uint32_t z, x, y, size;
    bsbchart_view_spec screen;  // the view as the caller gave it
    MapView view;
    int32_t palette;
    uint32_t flags;
};

// Ground metres per output pixel at the view's centre.
static double ViewMetresPerPixel(const MapView& v) {
    double units = sqrt(fabs(v.a * v.d - v.b * v.c));
    double centreV = v.v0 + 0.5 * (v.c * v.width + v.d * v.height);
    return units * 2.0 * kPi * kEarthRadius * cos(MercatorLatitude(centreV) * kPi / 180.0);
}

// Whether chart a is drawn over chart b in this view.
static bool DrawnOver(const bsbchart_catalog* catalog, double metres, uint32_t a, uint32_t b) {
    const CatalogChart& ca = catalog->charts[a];
    const CatalogChart& cb = catalog->charts[b];
    bool fineA = metres / ca.summary.metres_per_pixel > kMostChartPixels;
    bool fineB = metres / cb.summary.metres_per_pixel > kMostChartPixels;
    if (fineA != fineB) return fineB;
    // Too detailed charts: the least detailed of them nearest the top.
    return fineA ? LessDetailedFirst(ca, a, cb, b) : LessDetailedFirst(cb, b, ca, a);
}

// The charts meeting the view, topmost first, in a block of the call's
// allocator; `*count` 0 and NULL when none.
static uint32_t* ChartsOnTop(const bsbchart_catalog* catalog, const QuiltRequest& r,
                             const Allocator& memory, uint32_t* count) {
    double west, north, east, south;
    ViewBounds(r.view, &west, &north, &east, &south);
    double metres = ViewMetresPerPixel(r.view);
    *count = 0;
    uint32_t* order = 0;
    for (uint32_t i = 0; i < catalog->count; ++i) {
        if (!CoverageMeets(catalog->charts[i], west, north, east, south)) continue;
        if (!order) {
            order = (uint32_t*)AllocateUncleared(memory, (uint64_t)catalog->count * sizeof(uint32_t));
            if (!order) return 0;
        }
        uint32_t at = (*count)++;
        while (at > 0 && DrawnOver(catalog, metres, i, order[at - 1])) {
            order[at] = order[at - 1];
            --at;
        }
        order[at] = i;
    }
    return order;
}

static bsbchart_status RenderChart(const bsbchart* handle, const QuiltRequest& r,
                                   const bsbchart_allocator* allocator, void** bitmap,
                                   bsbchart_error* error) {
    bsbchart_info info;
    int32_t palette = r.palette;
    if (bsbchart_get_info(handle, &info) == BSBCHART_OK && !(info.palettes & (1u << palette)))
        palette = BSBCHART_PALETTE_RGB;
    if (r.tile) return bsbchart_tile(handle, r.z, r.x, r.y, r.size, palette, r.flags, allocator, bitmap, error);
    return bsbchart_view(handle, &r.screen, palette, r.flags, allocator, bitmap, error);
}

// The alpha byte of a pixel read as one 32-bit word, whatever the byte
// order: whole words let the scans below run several pixels at once.
static uint32_t AlphaMask() {
    const unsigned char bytes[4] = {0, 0, 0, 0xFF};
    uint32_t mask;
    memcpy(&mask, bytes, sizeof(mask));
    return mask;
}

// Pixels of the result still transparent.
static uint64_t CountTransparent(const unsigned char* bitmap, const MapView& view) {
    const unsigned char* pixel = bitmap + kBitmapHeaderBytes;
    const uint32_t alpha = AlphaMask();
    uint64_t n = (uint64_t)view.width * view.height, count = 0;
    for (uint64_t i = 0; i < n; ++i) {
        uint32_t word;
        memcpy(&word, pixel + 4 * i, sizeof(word));
        count += (word & alpha) == 0;
    }
    return count;
}

// Fills the result's transparent pixels from `below`; returns how many
// stay transparent.
static uint64_t FillTransparent(unsigned char* result, const unsigned char* below, const MapView& view) {
    unsigned char* to = result + kBitmapHeaderBytes;
    const unsigned char* from = below + kBitmapHeaderBytes;
    const uint32_t alpha = AlphaMask();
    uint64_t n = (uint64_t)view.width * view.height, left = 0;
    for (uint64_t i = 0; i < n; ++i) {
        uint32_t top, under;
        memcpy(&top, to + 4 * i, sizeof(top));
        memcpy(&under, from + 4 * i, sizeof(under));
        top = (top & alpha) != 0 ? top : under;
        left += (top & alpha) == 0;
        memcpy(to + 4 * i, &top, sizeof(top));
    }
    return left;
}

static bsbchart_status RenderIndexed(const bsbchart_catalog* catalog, uint32_t index, const QuiltRequest& r,
                                     const bsbchart_allocator* allocator, void** bitmap, bsbchart_error* error) {
    bsbchart* handle = 0;
    bsbchart_status status = AcquireHandle(catalog, index, &handle, error);
    if (status != BSBCHART_OK) return status;
    status = RenderChart(handle, r, allocator, bitmap, error);
    ReleaseHandle(catalog, index);
    return status;
}

// The Mercator ordinate of a latitude, poles held just short of infinity.
static double HeldOrdinate(double latitude) {
    return MercatorOrdinate(fmax(-89.9, fmin(89.9, latitude)));
}

// The box of output pixels one turn of the world's copy of the chart may
// draw on: the polygon's box on the Mercator plane, `u0` … `u1` by `v0` …
// `v1`, taken through the view's inverse, widened by two pixels and cut to
// the view. False where it misses the view.
static bool BoxOnView(const MapView& v, double det, double u0, double u1, double v0, double v1, uint32_t box[4]) {
    double pxLow = 1e300, pxHigh = -1e300, pyLow = 1e300, pyHigh = -1e300;
    const double us[2] = {u0, u1}, vs[2] = {v0, v1};
    for (int i = 0; i < 2; ++i) {
        for (int j = 0; j < 2; ++j) {
            double eu = us[i] - v.u0, ev = vs[j] - v.v0;
            double px = (v.d * eu - v.b * ev) / det, py = (v.a * ev - v.c * eu) / det;
            pxLow = fmin(pxLow, px), pxHigh = fmax(pxHigh, px);
            pyLow = fmin(pyLow, py), pyHigh = fmax(pyHigh, py);
        }
    }
    pxLow = fmax(floor(pxLow) - 2.0, 0.0), pyLow = fmax(floor(pyLow) - 2.0, 0.0);
    pxHigh = fmin(ceil(pxHigh) + 2.0, (double)v.width), pyHigh = fmin(ceil(pyHigh) + 2.0, (double)v.height);
    if (!(pxLow < pxHigh && pyLow < pyHigh)) return false;
    box[0] = (uint32_t)pxLow, box[1] = (uint32_t)pyLow, box[2] = (uint32_t)pxHigh, box[3] = (uint32_t)pyHigh;
    return true;
}

// The boxes of output pixels the chart may draw on, one for each turn of
// the world's copy of it that meets the view: its coverage polygon's box,
// widened by an eighth of its size on each side (a polygon without PLY/
// follows the raster's edges only at its vertices), cut to the view. False
// when that cannot be told: a view or a widened chart the world wide or
// more, or a view without an inverse.
static bool DrawableBoxes(const CatalogChart& chart, const MapView& v, uint32_t boxes[3][4], uint32_t* count) {
    *count = 0;
    double det = v.a * v.d - v.b * v.c;
    if (!(fabs(det) > 0.0) || chart.summary.vertex_count == 0) return false;
    double uLow = 1e300, uHigh = -1e300;
    for (int k = 0; k < 4; ++k) {
        double u = v.u0 + v.a * (k & 1 ? v.width : 0) + v.b * (k & 2 ? v.height : 0);
        uLow = fmin(uLow, u);
        uHigh = fmax(uHigh, u);
    }
    double u0 = (chart.low + 180.0) / 360.0, u1 = (chart.high + 180.0) / 360.0;
    double v0 = HeldOrdinate(chart.summary.north), v1 = HeldOrdinate(chart.summary.south);
    double du = (u1 - u0) / 8.0, dv = (v1 - v0) / 8.0;
    u0 -= du, u1 += du, v0 -= dv, v1 += dv;
    if (!(uHigh - uLow < 1.0 && u1 - u0 < 1.0 && fabs(u0) < 4.0 && fabs(u1) < 4.0)) return false;
    // The turn nearest the view's middle, and the one each side: no other
    // can reach a view and a chart each less than the world wide.
    double nearest = floor(0.5 * (uLow + uHigh) - 0.5 * (u0 + u1) + 0.5);
    for (int k = -1; k <= 1; ++k) {
        double turn = nearest + k;
        if (u1 + turn < uLow || u0 + turn > uHigh) continue;
        if (BoxOnView(v, det, u0 + turn, u1 + turn, v0, v1, boxes[*count])) ++*count;
    }
    return true;
}

// Whether a pixel of [x0, x1) x [y0, y1) is transparent in the result.
static bool AnyTransparent(const unsigned char* result, const MapView& view, uint32_t x0, uint32_t y0,
                           uint32_t x1, uint32_t y1) {
    const unsigned char* pixel = result + kBitmapHeaderBytes;
    for (uint32_t j = y0; j < y1; ++j)
        for (uint32_t i = x0; i < x1; ++i)
            if (pixel[4 * ((uint64_t)j * view.width + i) + 3] == 0) return true;
    return false;
}

// Whether the chart's border meets output pixels [x0, x1) x [y0, y1) of
// an upright view, widened by a pixel on each side.
static bool BorderMeets(const CatalogChart& chart, const MapView& v, uint32_t x0, uint32_t y0, uint32_t x1,
                        uint32_t y1) {
    double west = (v.u0 + v.a * (x0 - 1.0)) * 360.0 - 180.0, east = (v.u0 + v.a * (x1 + 1.0)) * 360.0 - 180.0;
    double north = MercatorLatitude(v.v0 + v.d * (y0 - 1.0)), south = MercatorLatitude(v.v0 + v.d * (y1 + 1.0));
    return CoverageMeets(chart, west, north, east, south);
}

// Whether the chart draws on none of the transparent pixels of [x0, x1) x
// [y0, y1) of an upright view: the chart draws only inside its border, so
// pixels its border (widened by a pixel) misses are out of its reach. Where
// that cannot be told of the whole, of each quarter, down to single pixels.
static bool BorderMissesTransparent(const unsigned char* result, const CatalogChart& chart, const MapView& view,
                                    uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1) {
    if (!AnyTransparent(result, view, x0, y0, x1, y1) || !BorderMeets(chart, view, x0, y0, x1, y1)) return true;
    if (x1 - x0 <= 1 && y1 - y0 <= 1) return false;
    uint32_t xm = x1 - x0 > 1 ? x0 + (x1 - x0) / 2 : x1, ym = y1 - y0 > 1 ? y0 + (y1 - y0) / 2 : y1;
    const uint32_t parts[4][4] = {{x0, y0, xm, ym}, {xm, y0, x1, ym}, {x0, ym, xm, y1}, {xm, ym, x1, y1}};
    for (int k = 0; k < 4; ++k) {
        const uint32_t* q = parts[k];
        if (q[0] < q[2] && q[1] < q[3] && !BorderMissesTransparent(result, chart, view, q[0], q[1], q[2], q[3]))
            return false;
    }
    return true;
}

// Whether drawing the chart would change nothing: every pixel it may draw
// on is opaque in the result already, or, for a chart with a border in a
// view not turned, lies outside its border.
static bool HiddenUnder(const unsigned char* result, const CatalogChart& chart, const MapView& view) {
    uint32_t boxes[3][4], count = 0;
    if (!DrawableBoxes(chart, view, boxes, &count)) return false;
    bool upright = chart.border && view.b == 0.0 && view.c == 0.0 && view.a > 0.0 && view.d > 0.0;
    for (uint32_t n = 0; n < count; ++n) {
        const uint32_t* b = boxes[n];
        if (upright ? !BorderMissesTransparent(result, chart, view, b[0], b[1], b[2], b[3])
                    : AnyTransparent(result, view, b[0], b[1], b[2], b[3]))
            return false;
    }
    return true;
}

// Draws the charts, topmost first, until no pixel is left transparent; a
// chart whose part of the view is all hidden is left unopened.
static bsbchart_status DrawQuilt(const bsbchart_catalog* catalog, const uint32_t* order, uint32_t count,
                                 const QuiltRequest& r, const bsbchart_allocator* allocator,
                                 const Allocator& memory, void** bitmap, bsbchart_error* error) {
    void* result = 0;
    bsbchart_status status = RenderIndexed(catalog, order[0], r, allocator, &result, error);
    uint64_t left = status == BSBCHART_OK ? CountTransparent((unsigned char*)result, r.view) : 0;
    for (uint32_t k = 1; status == BSBCHART_OK && left > 0 && k < count; ++k) {
        if (HiddenUnder((unsigned char*)result, catalog->charts[order[k]], r.view)) continue;
        void* below = 0;
        status = RenderIndexed(catalog, order[k], r, allocator, &below, error);
        if (status == BSBCHART_OK) left = FillTransparent((unsigned char*)result, (unsigned char*)below, r.view);
        Release(memory, below);
    }
    if (status != BSBCHART_OK) {
        Release(memory, result);
        return status;
    }
    *bitmap = result;
    return BSBCHART_OK;
}

static bsbchart_status EmptyQuilt(const QuiltRequest& r, const Allocator& memory, void** bitmap,
                                  bsbchart_error* error) {
    Reporter reporter = QuietReporter();
    WindowBitmap created;
    if (!CreateWindowBitmap(memory, r.view.width, r.view.height, 32, &created, &reporter))
        return Finish(reporter, error);
    memset(created.pixels, 0, (size_t)created.stride * created.height);
    *bitmap = created.block;
    return BSBCHART_OK;
}

static bsbchart_status Quilt(const bsbchart_catalog* catalog, const QuiltRequest& r,
                             const bsbchart_allocator* allocator, void** bitmap, bsbchart_error* error) {
    bsbchart_allocator host = allocator ? *allocator : SystemAllocator();
    Allocator memory = AllocatorOf(&host);
    uint32_t count = 0;
    uint32_t* order = ChartsOnTop(catalog, r, memory, &count);
    if (count > 0 && !order) return FinishWith(BSBCHART_E_NO_MEMORY, error);
    bsbchart_status status = count == 0 ? EmptyQuilt(r, memory, bitmap, error)
                                        : DrawQuilt(catalog, order, count, r, allocator, memory, bitmap, error);
    Release(memory, order);
    return status == BSBCHART_OK ? FinishWith(BSBCHART_OK, error) : status;
}

// The arguments every quilted call takes.
static bool ValidQuiltCall(const bsbchart_catalog* catalog, const bsbchart_allocator* allocator, int32_t palette,
                           uint32_t flags, void** bitmap) {
    PaletteChoice choice;
    return catalog && bitmap && ValidAllocator(allocator) &&
           ChoosePalette(palette, flags, BSBCHART_DOUBLED_COLOURS, &choice);
}

}  // namespace bsb

bsbchart_status bsbchart_catalog_tile(const bsbchart_catalog* catalog, uint32_t z, uint32_t x, uint32_t y,
                                      uint32_t size, int32_t palette, uint32_t flags,
                                      const bsbchart_allocator* allocator, void** bitmap,
                                      bsbchart_error* error) {
    if (bitmap) *bitmap = 0;
    if (!bsb::ValidQuiltCall(catalog, allocator, palette, flags, bitmap) || !bsb::ValidTile(z, x, y, size))
        return bsb::FinishWith(BSBCHART_E_ARGUMENT, error);
    bsb::QuiltRequest r;
    memset(&r, 0, sizeof r);
    r.tile = true;
    r.z = z, r.x = x, r.y = y, r.size = size;
    r.view = bsb::TileView(z, x, y, size);
    r.palette = palette;
    r.flags = flags;
    return bsb::Quilt(catalog, r, allocator, bitmap, error);
}

bsbchart_status bsbchart_catalog_view(const bsbchart_catalog* catalog, const bsbchart_view_spec* view,
                                      int32_t palette, uint32_t flags, const bsbchart_allocator* allocator,
                                      void** bitmap, bsbchart_error* error) {
    if (bitmap) *bitmap = 0;
    if (!bsb::ValidQuiltCall(catalog, allocator, palette, flags, bitmap) || !bsb::ValidViewSpec(view))
        return bsb::FinishWith(BSBCHART_E_ARGUMENT, error);
    bsb::QuiltRequest r;
    memset(&r, 0, sizeof r);
    r.screen = *view;
    r.view = bsb::CentredView(view->longitude, view->latitude, view->metres_per_pixel,
                              fmod(view->rotation, 360.0), view->width, view->height);
    r.palette = palette;
    r.flags = flags;
    return bsb::Quilt(catalog, r, allocator, bitmap, error);
}
