// The records that tie a chart to the earth beside its polynomials: REF/
// reference points, the PLY/ border polygon and the DTM/ datum shift. Each
// is read once, at open, as untrusted text: a record stands at the start of
// a line (spaces before it allowed), its fields end at ',' or a line end,
// and it continues on the next line only when that line starts with a space
// or tab. A record with a field that is empty, holds anything but a number,
// or gives a value out of range makes all records under its key unreadable.
#ifndef BSBCHART_GEOREF_RECORDS_H
#define BSBCHART_GEOREF_RECORDS_H

#include <stdint.h>

#include "chartfile/allocator.h"
#include "header/header_text.h"
#include "report/reporter.h"

namespace bsb {

// The most records of each kind a chart may carry; more make the key
// unreadable. Charts carry tens of reference points and hundreds of border
// vertices.
const uint32_t kMaxRefPoints = 1024;
const uint32_t kMaxPolygonVertices = 16384;

// The largest datum shift taken, in seconds of arc (one degree).
const double kLargestDatumShift = 3600.0;

// "REF/index,column,row,latitude,longitude".
struct RefPoint {
    int32_t index;
    double column, row;
    double latitude, longitude;
};

// "PLY/index,latitude,longitude".
struct PolygonVertex {
    int32_t index;
    double latitude, longitude;
};

// The records under one key: `status` is kStatusOk (none or all readable)
// or kStatusRecord, in which case `count` is 0.
struct GeorefRecords {
    RefPoint* refs;
    uint32_t refCount;
    Status refStatus;
    PolygonVertex* polygon;
    uint32_t polygonCount;
    Status polygonStatus;
    bool hasDatumShift;
    Status datumShiftStatus;
    double shiftLatitude, shiftLongitude;  // seconds of arc, added to the chart's positions
};

// Where `key` next starts a line at or after `from`, or kNotFound.
uint32_t FindRecordStart(HeaderText text, const char* key, uint32_t from);

// Reads `count` numbers from the record whose fields start at `at`; false
// when a field is missing, empty, not a number or not finite.
bool ReadRecordNumbers(HeaderText text, uint32_t at, double* values, int count);

// A field's text as a decimal number, blanks around it allowed; false when
// it is anything else or not finite.
bool ParseDecimalField(const char* text, double* value);

// "DTM/latitude,longitude" in seconds of arc.
bool ReadDatumShift(HeaderText text, GeorefRecords* records);

// Reads REF/, PLY/ and DTM/ into `records`, the point and vertex lists in
// blocks of `memory`. False only when a block cannot be had.
bool ReadGeorefRecords(HeaderText text, const Allocator& memory, GeorefRecords* records,
                       Reporter* reporter);

// Releases the blocks of `records`.
void ReleaseGeorefRecords(const Allocator& memory, GeorefRecords* records);

}  // namespace bsb

#endif
