// The handle's georeference: reference points, border polygon, datum shift,
// fitted polynomials, and positions on WGS84.
#include "handle/handle_georef.h"

#include <math.h>
#include <string.h>

namespace bsb {

// The record limits must equal the C interface's, number for number, or the build fails.
static_assert(kMaxRefPoints == BSBCHART_MAX_REF_POINTS, "REF/ limit");
static_assert(kMaxPolygonVertices == BSBCHART_MAX_POLYGON_VERTICES, "PLY/ limit");

const double kSecondsPerDegree = 3600.0;

// Steps along each edge of the raster when its outline is followed.
const int kOutlineSteps = 64;

// The records are read first, and a failure there stops open. Polynomials the header lacks are
// then fitted from REF/ into facts and fit, and nothing from the fitting is reported back.
bool ReadHandleGeoref(bsbchart* chart, Reporter* reporter) {
    HeaderText text = {chart->header.bytes, chart->header.textLength};
    if (!ReadGeorefRecords(text, chart->memory, &chart->georef, reporter)) return false;
    FitMissingPolynomials(text, chart->georef, &chart->facts, &chart->fit);
    return true;
}

// Releases with the same `memory` allocator that ReadHandleGeoref read the records with.
void ReleaseHandleGeoref(bsbchart* chart) {
    ReleaseGeorefRecords(chart->memory, &chart->georef);
}

// Returns "REF/" when neither key is in the header and REF/ points were either found or failed to
// read. Returns NULL when a key is present or there are no REF/ points at all.
const char* UnfittedRecord(const bsbchart* chart, const char* const keys[2]) {
    HeaderText text = {chart->header.bytes, chart->header.textLength};
    bool hasPoints = chart->georef.refCount > 0 || chart->georef.refStatus != kStatusOk;
    if (!hasPoints || FindKey(text, keys[0], 0) != kNotFound || FindKey(text, keys[1], 0) != kNotFound)
        return 0;
    return "REF/";
}

// The DTM/ shift in degrees; none without the record, a failure when it is
// unreadable.
static bsbchart_status DatumShift(const bsbchart* chart, double* latitude, double* longitude,
                                  bsbchart_error* error) {
    const GeorefRecords& g = chart->georef;
    // An unreadable DTM/ fails every WGS84 call with a record failure naming DTM/, rather than
    // using a zero shift.
    if (g.datumShiftStatus != kStatusOk) {
        Reporter reporter = QuietReporter();
        FailQuietly(&reporter, kStatusRecord, "DTM/");
        return Finish(reporter, error);
    }
    *latitude = g.hasDatumShift ? g.shiftLatitude / kSecondsPerDegree : 0.0;
    *longitude = g.hasDatumShift ? g.shiftLongitude / kSecondsPerDegree : 0.0;
    return BSBCHART_OK;
}

// A longitude in (-180, 180].
static double NormalLongitude(double longitude) {
    // fmod keeps its argument's sign: -190 stays -190 and then becomes 170, while 540 becomes 180
    // and stays, since 180 is in range.
    double turned = fmod(longitude, 360.0);
    if (turned > 180.0) turned -= 360.0;
    if (turned <= -180.0) turned += 360.0;
    return turned;
}

// A west edge's longitude in [-180, 180), so that a chart whose west edge
// lies on the antimeridian does not seem to cross it.
static double WestLongitude(double longitude) {
    // NormalLongitude gives 180 for the antimeridian, so a west edge at 180 or -180 comes out as
    // -180.
    double normal = NormalLongitude(longitude);
    return normal == 180.0 ? -180.0 : normal;
}

// The chart-datum longitude of the raster's centre, when PWX/ and PWY/
// give one.
static bool CentreLongitude(const bsbchart* chart, double* longitude) {
    const ChartFacts& f = chart->facts;
    // Without PWX/, PWY/ and CPH there is no centre, and the caller leaves the longitude
    // unwrapped.
    if (!f.hasPwx || !f.hasPwy || !f.hasCph) return false;
    // PWX/ is evaluated at the raster's middle and CPH is subtracted. A NaN or infinite result
    // counts as no centre.
    double x = EvaluatePolynomial(f.pwx.order, f.pwx.coefficients, f.width * 0.5, f.height * 0.5) - f.cph;
    if (!isfinite(x)) return false;
    *longitude = x;
    return true;
}

// The position of step `k` along the raster's outline, clockwise from the
// top-left corner.
static void OutlinePoint(int32_t width, int32_t height, int k, double* column, double* row) {
    // k runs from 0 to 4 * kOutlineSteps - 1, and edges 0 to 3 are top, right, bottom and left.
    // For k = 70, the point is on edge 1 with t = 6/64, so it lies at (width, height * 0.09375).
    int edge = k / kOutlineSteps;
    double t = (double)(k % kOutlineSteps) / kOutlineSteps;
    double w = width, h = height;
    switch (edge) {
    // t never reaches 1, so each corner is visited once, as the first step of the edge it starts.
    case 0: *column = w * t, *row = 0.0; break;
    case 1: *column = w, *row = h * t; break;
    case 2: *column = w * (1.0 - t), *row = h; break;
    default: *column = 0.0, *row = h * (1.0 - t); break;
    }
}

}  // namespace bsb

bsbchart_status bsbchart_get_georef(const bsbchart* chart, bsbchart_georef* georef) {
    // With no error out-parameter, only the status is returned here.
    if (!chart || !georef) return BSBCHART_E_ARGUMENT;
    // Zeroing first leaves has_projection_parameter and the parameter 0 when the field is absent
    // or does not parse.
    memset(georef, 0, sizeof(*georef));
    const bsb::GeorefRecords& g = chart->georef;
    georef->ref_count = g.refCount;
    georef->ref_status = g.refStatus;
    georef->polygon_count = g.polygonCount;
    georef->polygon_status = g.polygonStatus;
    georef->has_datum_shift = g.hasDatumShift ? 1 : 0;
    georef->datum_shift_status = g.datumShiftStatus;
    georef->datum_shift_latitude = g.hasDatumShift ? g.shiftLatitude : 0.0;
    georef->datum_shift_longitude = g.hasDatumShift ? g.shiftLongitude : 0.0;
    georef->pixel_to_world_fit = chart->fit.pixelToWorldOrder;
    georef->world_to_pixel_fit = chart->fit.worldToPixelOrder;
    georef->fit_residual = chart->fit.residual;
    // These point into the handle's fieldText; each is NULL where the header lacks the field.
    georef->projection = chart->fields[BSBCHART_FIELD_PROJECTION];
    georef->datum = chart->fields[BSBCHART_FIELD_DATUM];
    const char* parameter = chart->fields[BSBCHART_FIELD_PROJECTION_PARAMETER];
    double value = 0.0;
    if (parameter && bsb::ParseDecimalField(parameter, &value)) {
        georef->has_projection_parameter = 1;
        georef->projection_parameter = value;
    }
    return BSBCHART_OK;
}

// Item `index` of a record list, or why there is none.
static bsbchart_status ListItem(uint32_t index, uint32_t count, bsb::Status status, const char* key,
                                bsbchart_error* error) {
    // An index past the list is an argument error when the record read cleanly. When the record
    // did not read cleanly, it is a record failure naming the key, so a caller can tell an
    // unreadable record from an index that is too high.
    if (index < count) return bsb::FinishWith(BSBCHART_OK, error);
    if (status == bsb::kStatusOk) return bsb::FinishWith(BSBCHART_E_ARGUMENT, error);
    bsb::Reporter reporter = bsb::QuietReporter();
    bsb::FailQuietly(&reporter, bsb::kStatusRecord, key);
    return bsb::Finish(reporter, error);
}

bsbchart_status bsbchart_get_ref_point(const bsbchart* chart, uint32_t index, bsbchart_ref_point* point,
                                       bsbchart_error* error) {
    if (!chart || !point) return bsb::FinishWith(BSBCHART_E_ARGUMENT, error);
    const bsb::GeorefRecords& g = chart->georef;
    bsbchart_status status = ListItem(index, g.refCount, g.refStatus, "REF/", error);
    if (status != BSBCHART_OK) return status;
    // ListItem has checked index < refCount, so refs[index] is in range.
    const bsb::RefPoint& p = g.refs[index];
    point->index = p.index;
    point->column = p.column;
    point->row = p.row;
    point->latitude = p.latitude;
    point->longitude = p.longitude;
    return BSBCHART_OK;
}

bsbchart_status bsbchart_get_polygon_vertex(const bsbchart* chart, uint32_t index,
                                            bsbchart_polygon_vertex* vertex, bsbchart_error* error) {
    if (!chart || !vertex) return bsb::FinishWith(BSBCHART_E_ARGUMENT, error);
    const bsb::GeorefRecords& g = chart->georef;
    bsbchart_status status = ListItem(index, g.polygonCount, g.polygonStatus, "PLY/", error);
    if (status != BSBCHART_OK) return status;
    const bsb::PolygonVertex& v = g.polygon[index];
    vertex->index = v.index;
    vertex->latitude = v.latitude;
    vertex->longitude = v.longitude;
    return BSBCHART_OK;
}

bsbchart_status bsbchart_pixel_to_wgs84(const bsbchart* chart, double column, double row,
                                        double* longitude, double* latitude, bsbchart_error* error) {
    if (!chart || !longitude || !latitude) return bsb::FinishWith(BSBCHART_E_ARGUMENT, error);
    double shiftY = 0.0, shiftX = 0.0, x = 0.0, y = 0.0;
    // The shift is fetched first, so an unreadable DTM/ fails before any conversion. It is then
    // added to the pixel's chart-datum position.
    bsbchart_status status = bsb::DatumShift(chart, &shiftY, &shiftX, error);
    if (status == BSBCHART_OK) status = bsbchart_pixel_to_world(chart, column, row, &x, &y, error);
    if (status != BSBCHART_OK) return status;
    // Only the longitude is normalised. A non-finite result in either coordinate is reported as
    // outside.
    double lon = bsb::NormalLongitude(x + shiftX);
    double lat = y + shiftY;
    if (!isfinite(lon) || !isfinite(lat)) return bsb::FinishWith(BSBCHART_E_OUTSIDE, error);
    *longitude = lon;
    *latitude = lat;
    return BSBCHART_OK;
}

bsbchart_status bsbchart_wgs84_to_pixel(const bsbchart* chart, double longitude, double latitude,
                                        double* column, double* row, bsbchart_error* error) {
    // Non-finite coordinates are refused as arguments in this direction, whereas pixel_to_wgs84
    // reports a non-finite result as outside.
    if (!chart || !column || !row || !isfinite(longitude) || !isfinite(latitude))
        return bsb::FinishWith(BSBCHART_E_ARGUMENT, error);
    double shiftY = 0.0, shiftX = 0.0;
    bsbchart_status status = bsb::DatumShift(chart, &shiftY, &shiftX, error);
    if (status != BSBCHART_OK) return status;
    // Subtracting the shift takes WGS84 back to the chart datum.
    double x = longitude - shiftX;
    double centre = 0.0;
    // remainder brings x within 180 degrees of the chart's centre longitude: with the centre at
    // 179, an input of -179 gives -358, then 2, then 181.
    if (bsb::CentreLongitude(chart, &centre)) x = centre + remainder(x - centre, 360.0);
    return bsbchart_world_to_pixel(chart, x, latitude - shiftY, column, row, error);
}

bsbchart_status bsbchart_wgs84_extent(const bsbchart* chart, double* west, double* north, double* east,
                                      double* south, bsbchart_error* error) {
    if (!chart || !west || !north || !east || !south) return bsb::FinishWith(BSBCHART_E_ARGUMENT, error);
    double shiftY = 0.0, shiftX = 0.0;
    bsbchart_status status = bsb::DatumShift(chart, &shiftY, &shiftX, error);
    if (status != BSBCHART_OK) return status;
    double left = 0.0, right = 0.0, top = 0.0, bottom = 0.0;
    // The box bounds 256 points along the raster's outline, not only the four corners, so an edge
    // that curves between corners still counts.
    for (int k = 0; k < 4 * bsb::kOutlineSteps; ++k) {
        double column, row, x, y;
        bsb::OutlinePoint(chart->facts.width, chart->facts.height, k, &column, &row);
        status = bsbchart_pixel_to_world(chart, column, row, &x, &y, error);
        if (status != BSBCHART_OK) return status;
        // The first point seeds all four bounds, so no sentinel values are needed.
        if (k == 0 || x < left) left = x;
        if (k == 0 || x > right) right = x;
        if (k == 0 || y > top) top = y;
        if (k == 0 || y < bottom) bottom = y;
    }
    // The shift is the same for every point, so adding it after the search moves the box without
    // reshaping it.
    left += shiftX, right += shiftX, top += shiftY, bottom += shiftY;
    if (!isfinite(left) || !isfinite(right) || !isfinite(top) || !isfinite(bottom))
        return bsb::FinishWith(BSBCHART_E_OUTSIDE, error);
    // A box 360 degrees wide or more covers every longitude and is given as -180 to 180. Otherwise
    // a box crossing the antimeridian gives east below west: left 170 and right 190 give west 170
    // and east -170.
    bool allRound = right - left >= 360.0;
    *west = allRound ? -180.0 : bsb::WestLongitude(left);
    *east = allRound ? 180.0 : bsb::NormalLongitude(right);
    *north = top;
    *south = bottom;
    return BSBCHART_OK;
}
