#include "header/georef_records.h"

#include <math.h>
#include <string.h>

#include "header/numbers.h"

namespace bsb {

static bool IsBlank(char c) { return c == ' ' || c == '\t'; }

static bool IsDigit(char c) { return c >= '0' && c <= '9'; }

uint32_t FindRecordStart(HeaderText text, const char* key, uint32_t from) {
    for (uint32_t at = FindKey(text, key, from); at != kNotFound; at = FindKey(text, key, at + 1)) {
        uint32_t before = at;
        while (before > 0 && IsBlank(text.chars[before - 1])) --before;
        if (before == 0 || IsLineEnd(text.chars[before - 1])) return at;
    }
    return kNotFound;
}

static uint32_t SkipDigits(const char* text, uint32_t at) {
    while (IsDigit(text[at])) ++at;
    return at;
}

// A decimal number as the header writes it: sign, digits, a point and
// digits, at least one digit in all, and an exponent only with its sign
// (the header's conversion ignores an exponent without one).
static bool IsDecimal(const char* text) {
    uint32_t at = 0;
    if (text[at] == '+' || text[at] == '-') ++at;
    uint32_t digits = at;
    at = SkipDigits(text, at);
    uint32_t whole = at - digits;
    uint32_t fraction = 0;
    if (text[at] == '.') {
        uint32_t first = ++at;
        at = SkipDigits(text, at);
        fraction = at - first;
    }
    if (whole + fraction == 0) return false;
    if (text[at] == 'e' || text[at] == 'E') {
        ++at;
        if (text[at] != '+' && text[at] != '-') return false;
        uint32_t first = ++at;
        at = SkipDigits(text, at);
        if (at == first) return false;
    }
    return text[at] == 0;
}

// The field without the blanks around it, converted when it is a decimal
// number with a finite value.
static bool ConvertField(char* field, double* value) {
    char* start = field;
    while (IsBlank(*start)) ++start;
    size_t length = strlen(start);
    while (length > 0 && IsBlank(start[length - 1])) start[--length] = 0;
    if (!IsDecimal(start)) return false;
    double parsed = ParseDecimal(start);
    if (!isfinite(parsed)) return false;
    *value = parsed;
    return true;
}

bool ParseDecimalField(const char* text, double* value) {
    char field[kFieldCapacity];
    size_t length = strlen(text);
    if (length >= kFieldCapacity) return false;
    memcpy(field, text, length + 1);
    return ConvertField(field, value);
}

// Where the field after one that ended at `end` starts, or the text's end
// when the record ends there: past a comma, and past a line end only into a
// continuation line (one that starts with a blank).
static uint32_t NextRecordField(HeaderText text, uint32_t end) {
    if (end >= text.length) return text.length;
    if (text.chars[end] == ',') {
        ++end;
        if (end >= text.length || !IsLineEnd(text.chars[end])) return end;
    }
    uint32_t next = NextFieldStart(text, end);
    if (next >= text.length || !IsBlank(text.chars[next])) return text.length;
    return next;
}

bool ReadRecordNumbers(HeaderText text, uint32_t at, double* values, int count) {
    char field[kFieldCapacity];
    for (int i = 0; i < count; ++i) {
        if (at >= text.length) return false;
        uint32_t end = CopyField(text, at, kFieldEnds, field);
        if (end - at >= kFieldCapacity || !ConvertField(field, &values[i])) return false;
        at = NextRecordField(text, end);
    }
    return true;
}

// A record's index: a whole number that fits 32 bits.
static bool TakeIndex(double value, int32_t* index) {
    if (value != floor(value) || fabs(value) > 2147483647.0) return false;
    *index = (int32_t)value;
    return true;
}

static bool IsLatitude(double value) { return value >= -90.0 && value <= 90.0; }

// Longitudes past the antimeridian (up to a full turn either way) are taken
// as charts write them.
static bool IsLongitude(double value) { return value >= -360.0 && value <= 360.0; }

// Pixel positions of reference points may lie off the raster, within reason.
static bool IsPixelPosition(double value) { return fabs(value) <= 4294967296.0; }

static bool ReadRefPoint(HeaderText text, uint32_t at, RefPoint* point) {
    double v[5];
    if (!ReadRecordNumbers(text, at, v, 5) || !TakeIndex(v[0], &point->index) ||
        !IsPixelPosition(v[1]) || !IsPixelPosition(v[2]) || !IsLatitude(v[3]) || !IsLongitude(v[4]))
        return false;
    point->column = v[1];
    point->row = v[2];
    point->latitude = v[3];
    point->longitude = v[4];
    return true;
}

static bool ReadPolygonVertex(HeaderText text, uint32_t at, PolygonVertex* vertex) {
    double v[3];
    if (!ReadRecordNumbers(text, at, v, 3) || !TakeIndex(v[0], &vertex->index) || !IsLatitude(v[1]) ||
        !IsLongitude(v[2]))
        return false;
    vertex->latitude = v[1];
    vertex->longitude = v[2];
    return true;
}

bool ReadDatumShift(HeaderText text, GeorefRecords* records) {
    uint32_t at = FindRecordStart(text, "DTM/", 0);
    if (at == kNotFound) return true;
    double v[2];
    if (!ReadRecordNumbers(text, at + 4, v, 2) || fabs(v[0]) > kLargestDatumShift ||
        fabs(v[1]) > kLargestDatumShift) {
        records->datumShiftStatus = kStatusRecord;
        return false;
    }
    records->hasDatumShift = true;
    records->shiftLatitude = v[0];
    records->shiftLongitude = v[1];
    return true;
}

// Records under `key`, counted up to one past `limit`.
static uint32_t CountRecords(HeaderText text, const char* key, uint32_t limit) {
    uint32_t count = 0;
    for (uint32_t at = FindRecordStart(text, key, 0); at != kNotFound && count <= limit;
         at = FindRecordStart(text, key, at + 1))
        ++count;
    return count;
}

typedef bool (*ReadOne)(HeaderText text, uint32_t at, void* item);

static bool ReadRefItem(HeaderText text, uint32_t at, void* item) {
    return ReadRefPoint(text, at, (RefPoint*)item);
}

static bool ReadVertexItem(HeaderText text, uint32_t at, void* item) {
    return ReadPolygonVertex(text, at, (PolygonVertex*)item);
}

// Reads every record under `key` into a block of `count` items of `size`
// bytes. The list is kept whole or not at all: over `limit` records, or one
// unreadable, leave it empty with kStatusRecord.
static bool ReadRecordList(HeaderText text, const char* key, uint32_t limit, uint32_t size,
                           ReadOne read, const Allocator& memory, void** items, uint32_t* count,
                           Status* status, Reporter* reporter) {
    *items = 0;
    *count = 0;
    *status = kStatusOk;
    uint32_t found = CountRecords(text, key, limit);
    if (found == 0) return true;
    if (found > limit) {
        *status = kStatusRecord;
        return true;
    }
    unsigned char* block = (unsigned char*)Allocate(memory, (uint64_t)found * size);
    if (!block) return Fail(reporter, kCannotAllocateHeader);
    uint32_t keyLength = (uint32_t)strlen(key);
    uint32_t n = 0;
    for (uint32_t at = FindRecordStart(text, key, 0); at != kNotFound && n < found;
         at = FindRecordStart(text, key, at + 1), ++n) {
        if (!read(text, at + keyLength, block + (uint64_t)n * size)) {
            Release(memory, block);
            *status = kStatusRecord;
            return true;
        }
    }
    *items = block;
    *count = n;
    return true;
}

bool ReadGeorefRecords(HeaderText text, const Allocator& memory, GeorefRecords* records,
                       Reporter* reporter) {
    memset(records, 0, sizeof(*records));
    void* refs = 0;
    void* polygon = 0;
    if (!ReadRecordList(text, "REF/", kMaxRefPoints, sizeof(RefPoint), ReadRefItem, memory, &refs,
                        &records->refCount, &records->refStatus, reporter))
        return false;
    records->refs = (RefPoint*)refs;
    if (!ReadRecordList(text, "PLY/", kMaxPolygonVertices, sizeof(PolygonVertex), ReadVertexItem,
                        memory, &polygon, &records->polygonCount, &records->polygonStatus, reporter)) {
        ReleaseGeorefRecords(memory, records);
        return false;
    }
    records->polygon = (PolygonVertex*)polygon;
    ReadDatumShift(text, records);
    return true;
}

void ReleaseGeorefRecords(const Allocator& memory, GeorefRecords* records) {
    Release(memory, records->refs);
    Release(memory, records->polygon);
    records->refs = 0;
    records->polygon = 0;
    records->refCount = 0;
    records->polygonCount = 0;
}

}  // namespace bsb
