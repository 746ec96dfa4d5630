// The catalogue's queries: its charts' summaries and polygons, the files it
// could not use, and the charts at a position or in a tile.
#include <math.h>
#include <string.h>

#include "catalog/catalog.h"
#include "handle/chart_handle.h"
#include "map/map_view.h"

namespace bsb {

// Puts chart `index` among the first `capacity` found so far in `charts`,
// kept in order (`before` true when a goes before b).
typedef bool (*ChartOrder)(const bsbchart_catalog* catalog, uint32_t a, uint32_t b);

// Keeps the first `capacity` of the `held` charts found so far in order; when the array is full,
// the last one falls off the end or the new chart is dropped. For example, with capacity 2 holding
// {A, B} and held 2, a chart C that goes before B but not A gives {A, C}. Ties keep the earlier
// chart first because `before` must be strictly true.
static void InsertInOrder(const bsbchart_catalog* catalog, ChartOrder before, uint32_t index,
                          uint32_t* charts, uint32_t capacity, uint32_t held) {
    // Starts after the last stored chart. `held` can exceed `capacity`, so it is capped.
    uint32_t at = held < capacity ? held : capacity;
    while (at > 0 && before(catalog, index, charts[at - 1])) {
        // A chart shifted to slot `capacity` is dropped, not written past the array.
        if (at < capacity) charts[at] = charts[at - 1];
        --at;
    }
    if (at < capacity) charts[at] = index;
}

// True when a is more detailed than b: the arguments of LessDetailedFirst are swapped.
static bool MoreDetailed(const bsbchart_catalog* catalog, uint32_t a, uint32_t b) {
    return LessDetailedFirst(catalog->charts[b], b, catalog->charts[a], a);
}

static bool LessDetailed(const bsbchart_catalog* catalog, uint32_t a, uint32_t b) {
    return LessDetailedFirst(catalog->charts[a], a, catalog->charts[b], b);
}

}  // namespace bsb

// Charts still in use stay open, so `openCount` can stay above the new limit until they are
// released.
bsbchart_status bsbchart_catalog_set_open_limit(bsbchart_catalog* catalog, uint32_t limit) {
    if (!catalog || limit == 0) return BSBCHART_E_ARGUMENT;
    bsb::LockPort(catalog->lock);
    catalog->openLimit = limit;
    // Closes idle handles in index order and stops as soon as the count is within the limit.
    for (uint32_t i = 0; i < catalog->count && catalog->openCount > limit; ++i) {
        CatalogChart* chart = &catalog->charts[i];
        if (!chart->handle || chart->users) continue;
        bsbchart_close(chart->handle);
        chart->handle = 0;
        catalog->openCount--;
    }
    bsb::UnlockPort(catalog->lock);
    return BSBCHART_OK;
}

uint32_t bsbchart_catalog_count(const bsbchart_catalog* catalog) {
    return catalog ? catalog->count : 0;
}

bsbchart_status bsbchart_catalog_chart_info(const bsbchart_catalog* catalog, uint32_t index,
                                            bsbchart_catalog_chart* chart) {
    // Copies the summary by value; its string pointers still point into the catalogue's storage.
    if (!catalog || !chart || index >= catalog->count) return BSBCHART_E_ARGUMENT;
    *chart = catalog->charts[index].summary;
    return BSBCHART_OK;
}

bsbchart_status bsbchart_catalog_vertex(const bsbchart_catalog* catalog, uint32_t index,
                                        uint32_t vertex, double* longitude, double* latitude) {
    // The vertex must be below the chart's `vertex_count`, which is the length of both coordinate
    // arrays.
    if (!catalog || !longitude || !latitude || index >= catalog->count ||
        vertex >= catalog->charts[index].summary.vertex_count)
        return BSBCHART_E_ARGUMENT;
    *longitude = catalog->charts[index].longitudes[vertex];
    *latitude = catalog->charts[index].latitudes[vertex];
    return BSBCHART_OK;
}

uint32_t bsbchart_catalog_failure_count(const bsbchart_catalog* catalog) {
    return catalog ? catalog->failureCount : 0;
}

bsbchart_status bsbchart_catalog_failure(const bsbchart_catalog* catalog, uint32_t index,
                                         const char** path, bsbchart_error* why) {
    if (!catalog || index >= catalog->failureCount) return BSBCHART_E_ARGUMENT;
    // Either output may be null to skip it.
    if (path) *path = catalog->failures[index].path;
    if (why) *why = catalog->failures[index].why;
    return BSBCHART_OK;
}

bsbchart_status bsbchart_catalog_charts_at(const bsbchart_catalog* catalog, double longitude,
                                           double latitude, uint32_t* charts, uint32_t capacity,
                                           uint32_t* found) {
    // A null `charts` is allowed only with capacity 0, which lets a caller ask just for the number
    // of charts.
    if (!catalog || !found || (!charts && capacity > 0) || !isfinite(longitude) || !isfinite(latitude))
        return BSBCHART_E_ARGUMENT;
    uint32_t held = 0;
    for (uint32_t i = 0; i < catalog->count; ++i) {
        if (!bsb::CoverageHolds(catalog->charts[i], longitude, latitude)) continue;
        // Most detailed first. `held` counts every chart that matches, so `*found` can exceed
        // `capacity`.
        bsb::InsertInOrder(catalog, bsb::MoreDetailed, i, charts, capacity, held++);
    }
    *found = held;
    return BSBCHART_OK;
}

bsbchart_status bsbchart_catalog_charts_in_tile(const bsbchart_catalog* catalog, uint32_t z,
                                                uint32_t x, uint32_t y, uint32_t* charts,
                                                uint32_t capacity, uint32_t* found) {
    // The tile is always checked and measured at 256 pixels, so the chart choice does not depend
    // on the tile size used for drawing.
    if (!catalog || !found || (!charts && capacity > 0) || !bsb::ValidTile(z, x, y, 256))
        return BSBCHART_E_ARGUMENT;
    double west, north, east, south;
    bsb::ViewBounds(bsb::TileView(z, x, y, 256), &west, &north, &east, &south);
    uint32_t held = 0;
    for (uint32_t i = 0; i < catalog->count; ++i) {
        if (!bsb::CoverageMeets(catalog->charts[i], west, north, east, south)) continue;
        // Unlike charts_at, this keeps the least detailed chart first.
        bsb::InsertInOrder(catalog, bsb::LessDetailed, i, charts, capacity, held++);
    }
    *found = held;
    return BSBCHART_OK;
}
