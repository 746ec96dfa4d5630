// A chart's summary, read once when the catalogue opens: its descriptive
// fields, its coverage polygon in WGS84 (PLY/ plus the DTM/ shift, else the
// raster's outline through the polynomials), bounding box and resolution.
#include <math.h>
#include <string.h>

#include "catalog/catalog.h"
#include "handle/chart_handle.h"
#include "header/numbers.h"

namespace bsb {

const uint32_t kOutlineSteps = 16;  // vertices along each raster edge
const uint32_t kFieldLimit = 1024;  // the header gives a field at most 499 characters

// A longitude within 180 degrees of `near`.
static double Near(double longitude, double near) {
    // Returns a value in [near − 180, near + 180). For example, Near(179, −179) is −181, so
    // consecutive vertices stay continuous across the antimeridian.
    return longitude - 360.0 * floor((longitude - near + 180.0) / 360.0);
}

static const char* FieldOrEmpty(const bsbchart* handle, int32_t field) {
    const char* text = bsbchart_get_field(handle, field);
    // A missing field reads as empty, so it is stored as an empty string.
    return text ? text : "";
}

static size_t BoundedLength(const char* text) {
    // Caps the length at kFieldLimit characters, so an unterminated field is never overrun.
    size_t n = 0;
    while (n < kFieldLimit && text[n]) ++n;
    return n;
}

// The coverage polygon, chart datum plus DTM/, longitudes continuous.
struct Outline {
    double* longitudes;
    double* latitudes;
    uint32_t count;
};

static bsbchart_status ReadBorder(const bsbchart* handle, const bsbchart_georef& g, Outline* o,
                                  bsbchart_error* error) {
    // The DTM/ shift is given in arc seconds; dividing by 3600 turns it into degrees.
    double shiftLat = g.has_datum_shift ? g.datum_shift_latitude / 3600.0 : 0.0;
    double shiftLon = g.has_datum_shift ? g.datum_shift_longitude / 3600.0 : 0.0;
    for (uint32_t i = 0; i < o->count; ++i) {
        bsbchart_polygon_vertex v;
        bsbchart_status status = bsbchart_get_polygon_vertex(handle, i, &v, error);
        if (status != BSBCHART_OK) return status;
        double lon = v.longitude + shiftLon;
        // The first vertex goes into (−180, 180]; for example, 190 becomes −170 and −180 becomes
        // 180. Later vertices follow the previous one, so a border crossing the antimeridian can
        // run past ±180.
        o->longitudes[i] = i == 0 ? lon - 360.0 * ceil((lon - 180.0) / 360.0) : Near(lon, o->longitudes[i - 1]);
        o->latitudes[i] = v.latitude + shiftLat;
    }
    return BSBCHART_OK;
}

// Walks the raster's four edges clockwise from the top-left corner, kOutlineSteps vertices per
// edge, 64 in all. Each corner appears once, as t runs from 0 to 15/16.
static bsbchart_status ReadRasterOutline(const bsbchart* handle, const bsbchart_info& info,
                                         Outline* o, bsbchart_error* error) {
    const double w = info.width, h = info.height;
    for (uint32_t i = 0; i < o->count; ++i) {
        uint32_t edge = i / kOutlineSteps;
        double t = (double)(i % kOutlineSteps) / kOutlineSteps;
        // For example, i = 17 is edge 1 with t = 1/16, which gives column w and row h/16.
        double column = edge == 0 ? t * w : edge == 1 ? w : edge == 2 ? (1.0 - t) * w : 0.0;
        double row = edge == 0 ? 0.0 : edge == 1 ? t * h : edge == 2 ? h : (1.0 - t) * h;
        double lon, lat;
        bsbchart_status status = bsbchart_pixel_to_wgs84(handle, column, row, &lon, &lat, error);
        if (status != BSBCHART_OK) return status;
        o->longitudes[i] = i == 0 ? lon : Near(lon, o->longitudes[i - 1]);
        o->latitudes[i] = lat;
    }
    return BSBCHART_OK;
}

// The bounding box of the polygon: west in [-180, 180), east in (-180, 180],
// west above east across the antimeridian; all round, -180 ... 180.
static void BoundingBox(const Outline& o, CatalogChart* chart) {
    bsbchart_catalog_chart* s = &chart->summary;
    double low = o.longitudes[0], high = low, south = o.latitudes[0], north = south;
    for (uint32_t i = 1; i < o.count; ++i) {
        low = fmin(low, o.longitudes[i]);
        high = fmax(high, o.longitudes[i]);
        south = fmin(south, o.latitudes[i]);
        north = fmax(north, o.latitudes[i]);
    }
    chart->low = low;
    chart->high = high;
    s->north = north;
    s->south = south;
    // The continuous longitudes let the span exceed 360; in that case the box is the whole world.
    if (high - low >= 360.0) {
        s->west = -180.0;
        s->east = 180.0;
        return;
    }
    // West is moved into [−180, 180) and east follows at the same span. For example, low 170 and
    // high 190 give west 170 and east −170.
    s->west = low - 360.0 * floor((low + 180.0) / 360.0);
    s->east = s->west + (high - low);
    if (s->east > 180.0) s->east -= 360.0;
}

static double GroundDistance(double lon0, double lat0, double lon1, double lat1) {
    double k = kPi / 180.0;
    // A flat-earth distance at the mean latitude. Near makes dx the short way round.
    double dx = Near(lon1, lon0) - lon0, dy = lat1 - lat0;
    double east = kEarthRadius * cos(0.5 * (lat0 + lat1) * k) * dx * k, north = kEarthRadius * dy * k;
    return sqrt(east * east + north * north);
}

// Metres per chart pixel at the middle of the bounding box (the raster's
// centre when the polynomials do not reach it); also proves that WGS84
// positions map to pixels, as rendering needs.
static bsbchart_status ReadResolution(const bsbchart* handle, const bsbchart_info& info,
                                      bsbchart_catalog_chart* s, bsbchart_error* error) {
    // Adds 360 when the box crosses the antimeridian; for example, west 170 and east −170 give
    // middle 180.
    double middle = s->west + 0.5 * (s->east >= s->west ? s->east - s->west : s->east - s->west + 360.0);
    double column = 0.5 * info.width, row = 0.5 * info.height;
    bsbchart_status status =
        bsbchart_wgs84_to_pixel(handle, middle, 0.5 * (s->north + s->south), &column, &row, error);
    if (status != BSBCHART_OK) return status;
    // A pixel more than four raster sizes away is treated as unusable, and the raster's centre is
    // used instead.
    if (!(fabs(column) < 4.0 * info.width + 1.0 && fabs(row) < 4.0 * info.height + 1.0)) {
        column = 0.5 * info.width;
        row = 0.5 * info.height;
    }
    double lon[3], lat[3];
    for (int k = 0; k < 3; ++k) {
        // Maps the pixel, its right neighbour and the one below it back to WGS84.
        status = bsbchart_pixel_to_wgs84(handle, column + (k == 1), row + (k == 2), &lon[k], &lat[k], error);
        if (status != BSBCHART_OK) return status;
    }
    double across = GroundDistance(lon[0], lat[0], lon[1], lat[1]);
    double down = GroundDistance(lon[0], lat[0], lon[2], lat[2]);
    // The geometric mean of the horizontal and vertical pixel sizes.
    s->metres_per_pixel = sqrt(across * down);
    // A zero, negative, NaN or infinite resolution fails the chart as a record error.
    if (!(s->metres_per_pixel > 0.0) || !isfinite(s->metres_per_pixel)) {
        if (error) {
            memset(error, 0, sizeof *error);
            error->status = BSBCHART_E_RECORD;
            error->row = -1;
            memcpy(error->record, "PWX/", 5);
        }
        return BSBCHART_E_RECORD;
    }
    return BSBCHART_OK;
}

// The strings and polygon in one block: doubles first, then the texts.
static bool AllocateSummary(bsbchart_catalog* catalog, const char* path, const bsbchart* handle,
                            uint32_t vertices, CatalogChart* chart) {
    const int32_t fields[4] = {BSBCHART_FIELD_NAME, BSBCHART_FIELD_NUMBER, BSBCHART_FIELD_EDITION,
                               BSBCHART_FIELD_EDITION_DATE};
    // The block holds 2·vertices doubles, then the path and four fields, each NUL-terminated. The
    // path is not capped, but each field is capped by BoundedLength.
    size_t pathLength = strlen(path), lengths[4], total = 2 * (size_t)vertices * sizeof(double);
    total += pathLength + 1;
    for (int k = 0; k < 4; ++k) total += (lengths[k] = BoundedLength(FieldOrEmpty(handle, fields[k]))) + 1;
    char* block = (char*)CatalogAllocate(catalog, total);
    if (!block) return false;
    // The doubles start the block, so `longitudes` is the block's address, which
    // ReleaseChartSummary frees.
    chart->longitudes = (double*)block;
    chart->latitudes = chart->longitudes + vertices;
    char* text = block + 2 * (size_t)vertices * sizeof(double);
    const char** out[5] = {&chart->summary.path, &chart->summary.name, &chart->summary.number,
                           &chart->summary.edition, &chart->summary.edition_date};
    for (int k = 0; k < 5; ++k) {
        const char* source = k == 0 ? path : FieldOrEmpty(handle, fields[k - 1]);
        size_t n = k == 0 ? pathLength : lengths[k - 1];
        memcpy(text, source, n);
        text[n] = 0;
        *out[k] = text;
        text += n + 1;
    }
    return true;
}

static bsbchart_status Summarise(bsbchart_catalog* catalog, const char* path, const bsbchart* handle,
                                 CatalogChart* chart, bsbchart_error* error) {
    bsbchart_info info;
    bsbchart_georef georef;
    bsbchart_status status = bsbchart_get_info(handle, &info);
    if (status == BSBCHART_OK) status = bsbchart_get_georef(handle, &georef);
    if (status != BSBCHART_OK) return FinishWith(status, error);
    // Fewer than three PLY/ vertices cannot enclose an area, so the raster's 64-vertex outline is
    // used instead.
    bool border = georef.polygon_status == BSBCHART_OK && georef.polygon_count >= 3;
    uint32_t vertices = border ? georef.polygon_count : 4 * kOutlineSteps;
    if (!AllocateSummary(catalog, path, handle, vertices, chart)) return FinishWith(BSBCHART_E_NO_MEMORY, error);
    Outline outline = {chart->longitudes, chart->latitudes, vertices};
    status = border ? ReadBorder(handle, georef, &outline, error)
                    : ReadRasterOutline(handle, info, &outline, error);
    bsbchart_catalog_chart* s = &chart->summary;
    if (status == BSBCHART_OK) {
        s->width = (uint32_t)info.width;
        s->height = (uint32_t)info.height;
        s->vertex_count = vertices;
        chart->border = border;
        double scale = ParseDecimal(FieldOrEmpty(handle, BSBCHART_FIELD_SCALE));
        // An unparsable, zero or negative scale is stored as 0, which means unknown.
        s->scale = isfinite(scale) && scale > 0.0 ? scale : 0.0;
        BoundingBox(outline, chart);
        status = ReadResolution(handle, info, s, error);
    }
    if (status != BSBCHART_OK) {
        // Frees the block on any failure after it was allocated, so a failed chart holds no
        // memory.
        ReleaseChartSummary(catalog, chart);
        return status;
    }
    // A chart without a scale is placed by its resolution: a pixel of 0.1 mm.
    chart->detail = s->scale > 0.0 ? s->scale : s->metres_per_pixel * 10000.0;
    return BSBCHART_OK;
}

bsbchart_status ReadChartSummary(bsbchart_catalog* catalog, const char* path, CatalogChart* chart,
                                 bsbchart_error* error) {
    // Zeroes the summary first, so every failure path returns with null pointers and zero counts.
    memset(chart, 0, sizeof *chart);
    bsbchart* handle = 0;
    bsbchart_status status = bsbchart_open(path, &catalog->host, &handle, error);
    if (status != BSBCHART_OK) return status;
    status = Summarise(catalog, path, handle, chart, error);
    // The handle is closed whether or not summarising worked; the summary keeps its own copies of
    // the strings and polygon.
    bsbchart_close(handle);
    return status;
}

void ReleaseChartSummary(bsbchart_catalog* catalog, CatalogChart* chart) {
    CatalogRelease(catalog, chart->longitudes);
    chart->longitudes = chart->latitudes = 0;
}

}  // namespace bsb
