/*
 * Reads the raster size, skew angle and CPH records, each by finding its key from the start of the
 * text, copying what follows and parsing it. Outputs are written only after the checks pass.
 * IsSkewed then decides from a parsed angle whether the raster counts as rotated.
 */
#include "header/records.h"

#include <math.h>

#include "header/numbers.h"

namespace bsb {

// Longest SK= field that is parsed at all, counted from just after the key to where CopyField
// stops.
const uint32_t kLongestSkewField = 19;

bool ParseRasterSize(HeaderText text, int32_t* width, int32_t* height, Reporter* reporter) {
    uint32_t key = FindKey(text, "RA=", 0);
    char field[kFieldCapacity];
    int32_t parsedWidth = 0;
    int32_t parsedHeight = 0;
    if (key != kNotFound) {
        uint32_t comma = CopyField(text, key + 3, ",", field);
        parsedWidth = ParseLikeAtoi(field);
        // The height starts one past the position the width's copy returns. A missing record
        // leaves both sizes 0, which fails below.
        CopyField(text, comma + 1, ",", field);
        parsedHeight = ParseLikeAtoi(field);
    }
    if (parsedWidth < 1 || parsedHeight < 1) return Fail(reporter, kErrorReadingSize);
    *width = parsedWidth;
    *height = parsedHeight;
    return true;
}

bool ParseSkewAngle(HeaderText text, double* angle, Reporter* reporter) {
    uint32_t key = FindKey(text, "SK=", 0);
    if (key == kNotFound) return Fail(reporter, kErrorReadingSkew, "SK=");
    char field[kFieldCapacity];
    uint32_t start = key + 3;
    uint32_t end = CopyField(text, start, kFieldEnds, field);
    if (end - start > kLongestSkewField) return FailQuietly(reporter, kStatusRecord, "SK=");
    double value = ParseDecimal(field);
    if (!isfinite(value)) return Fail(reporter, kErrorReadingSkew, "SK=");
    *angle = value;
    return true;
}

bool ParseCph(HeaderText text, double* value, Reporter* reporter) {
    uint32_t key = FindKey(text, "CPH/", 0);
    if (key == kNotFound) return Fail(reporter, kErrorReadingCph, "CPH/");
    char field[kFieldCapacity];
    // CPH/ takes the rest of the line, not a single field.
    CopyField(text, key + 4, kLineEnds, field);
    double parsed = ParseDecimal(field);
    if (!isfinite(parsed)) return Fail(reporter, kErrorReadingCph, "CPH/");
    *value = parsed;
    return true;
}

bool IsSkewed(double angle) {
    // Only angles above 0.01 count, so 0.01 itself and every negative angle do not.
    return angle > 0.01;
}

}  // namespace bsb
