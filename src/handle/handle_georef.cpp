// The handle's georeference: reference points, border polygon, datum shift
// and fitted polynomials.
#include "handle/handle_georef.h"

#include <string.h>

namespace bsb {

static_assert(kMaxRefPoints == BSBCHART_MAX_REF_POINTS, "REF/ limit");
static_assert(kMaxPolygonVertices == BSBCHART_MAX_POLYGON_VERTICES, "PLY/ limit");

bool ReadHandleGeoref(bsbchart* chart, Reporter* reporter) {
    HeaderText text = {chart->header.bytes, chart->header.textLength};
    if (!ReadGeorefRecords(text, chart->memory, &chart->georef, reporter)) return false;
    FitMissingPolynomials(text, chart->georef, &chart->facts, &chart->fit);
    return true;
}

void ReleaseHandleGeoref(bsbchart* chart) {
    ReleaseGeorefRecords(chart->memory, &chart->georef);
}

const char* UnfittedRecord(const bsbchart* chart, const char* const keys[2]) {
    HeaderText text = {chart->header.bytes, chart->header.textLength};
    bool hasPoints = chart->georef.refCount > 0 || chart->georef.refStatus != kStatusOk;
    if (!hasPoints || FindKey(text, keys[0], 0) != kNotFound || FindKey(text, keys[1], 0) != kNotFound)
        return 0;
    return "REF/";
}

}  // namespace bsb

bsbchart_status bsbchart_get_georef(const bsbchart* chart, bsbchart_georef* georef) {
    if (!chart || !georef) return BSBCHART_E_ARGUMENT;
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
