// The catalogue's open handles: opened on demand, at most the open limit
// kept (the least recently used idle one closed first), shared by every
// thread. A handle a caller holds is never closed under it: when every open
// handle is held, one more is opened past the limit and closed on release.
#include "catalog/catalog.h"
#include "handle/chart_handle.h"
#include "platform/platform.h"

namespace bsb {

// Closes the least recently used handle no caller holds; false when none.
static bool CloseIdleHandle(bsbchart_catalog* catalog) {
    CatalogChart* oldest = 0;
    for (uint32_t i = 0; i < catalog->count; ++i) {
        CatalogChart* chart = &catalog->charts[i];
        if (chart->handle && chart->users == 0 && (!oldest || chart->lastUse < oldest->lastUse)) oldest = chart;
    }
    if (!oldest) return false;
    bsbchart_close(oldest->handle);
    oldest->handle = 0;
    catalog->openCount--;
    return true;
}

// Opens the chart, closing idle handles while the system has no room for
// another open file.
static bsbchart_status OpenHandle(bsbchart_catalog* catalog, CatalogChart* chart, bsbchart_error* error) {
    while (catalog->openCount >= catalog->openLimit && CloseIdleHandle(catalog)) {
    }
    for (;;) {
        bsbchart* handle = 0;
        bsbchart_status status = bsbchart_open(chart->summary.path, &catalog->host, &handle, error);
        if (status == BSBCHART_OK) {
            chart->handle = handle;
            catalog->openCount++;
            return status;
        }
        if (status != BSBCHART_E_OPEN || !CloseIdleHandle(catalog)) return status;
    }
}

bsbchart_status AcquireHandle(const bsbchart_catalog* shared, uint32_t index, bsbchart** handle,
                              bsbchart_error* error) {
    bsbchart_catalog* catalog = (bsbchart_catalog*)shared;  // what it shares changes under its lock
    CatalogChart* chart = &catalog->charts[index];
    LockPort(catalog->lock);
    bsbchart_status status = chart->handle ? BSBCHART_OK : OpenHandle(catalog, chart, error);
    if (status == BSBCHART_OK) {
        chart->users++;
        chart->lastUse = ++catalog->clock;
        *handle = chart->handle;
    }
    UnlockPort(catalog->lock);
    return status;
}

// Under the lock: one caller fewer holds the chart's handle.
static void DropUser(bsbchart_catalog* catalog, CatalogChart* chart) {
    if (chart->users > 0 && --chart->users == 0 && catalog->openCount > catalog->openLimit) {
        bsbchart_close(chart->handle);
        chart->handle = 0;
        catalog->openCount--;
    }
}

void ReleaseHandle(const bsbchart_catalog* shared, uint32_t index) {
    bsbchart_catalog* catalog = (bsbchart_catalog*)shared;
    LockPort(catalog->lock);
    DropUser(catalog, &catalog->charts[index]);
    UnlockPort(catalog->lock);
}

void ReleaseHandleOf(const bsbchart_catalog* shared, const bsbchart* handle) {
    bsbchart_catalog* catalog = (bsbchart_catalog*)shared;
    LockPort(catalog->lock);
    for (uint32_t i = 0; i < catalog->count; ++i) {
        if (catalog->charts[i].handle != handle) continue;
        DropUser(catalog, &catalog->charts[i]);
        break;
    }
    UnlockPort(catalog->lock);
}

}  // namespace bsb

bsbchart_status bsbchart_catalog_acquire_chart(const bsbchart_catalog* catalog, uint32_t index,
                                               const bsbchart** chart, bsbchart_error* error) {
    if (chart) *chart = 0;
    if (!catalog || !chart) return bsb::RefuseArgument(error, !catalog ? "catalog" : "chart");
    if (index >= catalog->count) return bsb::RefuseArgument(error, "index", index, catalog->count);
    bsbchart* handle = 0;
    bsbchart_status status = bsb::AcquireHandle(catalog, index, &handle, error);
    if (status == BSBCHART_OK) *chart = handle;
    return status;
}

void bsbchart_catalog_release_chart(const bsbchart_catalog* catalog, const bsbchart* chart) {
    if (catalog && chart) bsb::ReleaseHandleOf(catalog, chart);
}
