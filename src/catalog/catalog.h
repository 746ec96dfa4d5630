// The chart catalogue: what each chart's header said, read once at open, and
// the handles opened on demand, a bounded number kept open (least recently
// used first closed) and shared by every thread under one lock.
#ifndef BSBCHART_CATALOG_H
#define BSBCHART_CATALOG_H

#include <stdint.h>

#include "bsbchart_c.h"

// One chart: its summary and, while open, its handle. `longitudes` run on
// without a jump (each within 180 degrees of the one before), so that a
// polygon across the antimeridian stays one piece.
struct CatalogChart {
    bsbchart_catalog_chart summary;
    double* longitudes;
    double* latitudes;
    double low, high;       // the polygon's least and greatest longitude, as it runs
    double detail;          // the scale, or one the resolution implies: smaller is more detailed
    bool border;            // the polygon is the chart's PLY/ border, not the raster's outline
    bsbchart* handle;       // NULL while closed
    uint32_t users;         // callers holding the handle
    uint64_t lastUse;       // the catalogue's clock at the last acquire
};

struct CatalogFailure {
    char* path;
    bsbchart_error why;
};

struct bsbchart_catalog {
    bsbchart_allocator host;  // the catalogue's memory, and its handles'
    CatalogChart* charts;
    uint32_t count;
    CatalogFailure* failures;
    uint32_t failureCount;
    void* lock;               // guards what follows and every chart's handle, users, lastUse
    uint32_t openLimit;
    uint32_t openCount;
    uint64_t clock;
};

namespace bsb {

const uint32_t kDefaultOpenLimit = 64;

// The sphere of spherical Web Mercator, on which ground distances are had.
const double kPi = 3.14159265358979323846;
const double kEarthRadius = 6378137.0;

// The catalogue's blocks.
void* CatalogAllocate(const bsbchart_catalog* catalog, uint64_t size);
void CatalogRelease(const bsbchart_catalog* catalog, void* block);

// Reads one chart's summary into `chart` (its strings and polygon from the
// catalogue's allocator); on failure nothing is kept and `error` says why.
bsbchart_status ReadChartSummary(bsbchart_catalog* catalog, const char* path, CatalogChart* chart,
                                 bsbchart_error* error);
void ReleaseChartSummary(bsbchart_catalog* catalog, CatalogChart* chart);

// Whether WGS84 `longitude`, `latitude` lies inside the chart's coverage;
// whether the coverage meets the WGS84 rectangle (east - west below 360
// unless it goes all round; west may be below -180 or east above 180).
bool CoverageHolds(const CatalogChart& chart, double longitude, double latitude);
bool CoverageMeets(const CatalogChart& chart, double west, double north, double east, double south);

// The chart's handle, opened when it is not, held for the caller until
// released (by index or by the handle itself).
bsbchart_status AcquireHandle(const bsbchart_catalog* catalog, uint32_t index, bsbchart** handle,
                              bsbchart_error* error);
void ReleaseHandle(const bsbchart_catalog* catalog, uint32_t index);
void ReleaseHandleOf(const bsbchart_catalog* catalog, const bsbchart* handle);

// Charts in drawing order: least detailed first.
bool LessDetailedFirst(const CatalogChart& a, uint32_t ia, const CatalogChart& b, uint32_t ib);

}  // namespace bsb

#endif
