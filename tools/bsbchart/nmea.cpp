/*
 * Reads one NMEA line into a Ship. CheckLine checks the framing, the printable bytes and the XOR
 * checksum and yields the body between '$' and '*'. Split cuts that body at commas into field
 * views that point into the caller's line, and ReadSentence sends the fields to one reader per
 * sentence kind. The RMC, GGA and VTG readers fill a copy of the ship and assign it back only when
 * every field passes, so a sentence refused part way leaves the ship as it was. NoFix and HDT
 * write to the ship directly.
 */
#include "nmea.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace nmea {

namespace {

// A body with more fields than this is refused as garbled rather than cut short.
constexpr size_t kMaxFields = 24;

// A view into the line that is not NUL-terminated; is() matches only a field of exactly that one
// character, so "AA" or an empty field never does.
struct Field {
    const char* text = "";
    size_t length = 0;
    bool empty() const { return length == 0; }
    bool is(char c) const { return length == 1 && text[0] == c; }
};

struct Fields {
    Field items[kMaxFields];
    size_t count = 0;
};

// Either case is accepted; -1 lets the checksum test refuse anything that is not hex.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The body between '$' and '*', once the line is printable, short enough
// and its checksum matches.
Result CheckLine(const char* line, size_t length, const char** body, size_t* bodyLength) {
    // A trailing CR is dropped before the length checks, so it does not count against
    // kMaxSentence.
    if (length > 0 && line[length - 1] == '\r') --length;
    if (length < 7 || length > kMaxSentence || line[0] != '$') return Result::Garbled;
    for (size_t i = 0; i < length; ++i)
        if (line[i] < 0x20 || line[i] > 0x7E) return Result::Garbled;
    // The first '*' must be followed by exactly two characters, so text after the checksum or a
    // second '*' fails.
    const char* star = static_cast<const char*>(std::memchr(line, '*', length));
    if (!star) return Result::BadChecksum;
    const size_t at = static_cast<size_t>(star - line);
    if (length - at != 3) return Result::BadChecksum;
    const int high = HexDigit(star[1]), low = HexDigit(star[2]);
    if (high < 0 || low < 0) return Result::BadChecksum;
    unsigned sum = 0;
    // XOR of every byte strictly between '$' and '*'; for example a body "AB" gives 0x41 ^ 0x42 =
    // 0x03, which "*03" matches.
    for (size_t i = 1; i < at; ++i) sum ^= static_cast<unsigned char>(line[i]);
    if (sum != static_cast<unsigned>(high * 16 + low)) return Result::BadChecksum;
    *body = line + 1;
    *bodyLength = at - 1;
    // Ignored stands for success here; ReadSentence returns any other result at once.
    return Result::Ignored;
}

// Each comma ends a field and the loop runs to i == length to emit the last one, so n commas give
// n + 1 fields and an empty body gives one empty field.
bool Split(const char* body, size_t length, Fields& fields) {
    size_t start = 0;
    for (size_t i = 0; i <= length; ++i) {
        if (i < length && body[i] != ',') continue;
        if (fields.count == kMaxFields) return false;
        fields.items[fields.count].text = body + start;
        fields.items[fields.count].length = i - start;
        ++fields.count;
        start = i + 1;
    }
    return true;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// An unsigned decimal number: digits, with at most one point among or after
// them; no sign, no exponent.
bool ReadDecimal(const Field& field, double* value) {
    // The cap of 20 keeps the text and its terminator within the 24-byte buffer below; "12." and
    // ".5" pass, while ".", "-1" and "1e3" fail.
    if (field.empty() || field.length > 20) return false;
    bool point = false, digit = false;
    for (size_t i = 0; i < field.length; ++i) {
        if (IsDigit(field.text[i])) digit = true;
        else if (field.text[i] == '.' && !point) point = true;
        else return false;
    }
    if (!digit) return false;
    // strtod needs a terminated string, and the field is only a view.
    char text[24];
    std::memcpy(text, field.text, field.length);
    text[field.length] = '\0';
    *value = std::strtod(text, nullptr);
    return std::isfinite(*value);
}

// An angle in degrees within [0, 360); 360 itself is taken as 0.
bool ReadBearing(const Field& field, double* value) {
    // No sign can get through ReadDecimal, so only values above 360 are refused here.
    if (!ReadDecimal(field, value) || *value > 360.0) return false;
    if (*value == 360.0) *value = 0.0;
    return true;
}

// "ddmm.mmm" (latitude, `degreeDigits` 2) or "dddmm.mmm" (longitude, 3) with
// its hemisphere letter, into signed degrees within `limit`.
bool ReadCoordinate(const Field& value, const Field& hemisphere, int degreeDigits, double limit, char positive,
                    char negative, double* degrees) {
    // The degree digits plus two minute digits must all be digits, followed by the end or a '.'.
    const size_t whole = static_cast<size_t>(degreeDigits) + 2;
    if (value.length < whole) return false;
    for (size_t i = 0; i < whole; ++i)
        if (!IsDigit(value.text[i])) return false;
    if (value.length > whole && value.text[whole] != '.') return false;
    double number;
    if (!ReadDecimal(value, &number)) return false;
    // For example "4916.45" gives 49 degrees and 16.45 minutes, that is 49.274167; 60 minutes or
    // more is refused.
    const double wholeDegrees = std::floor(number / 100.0);
    const double minutes = number - wholeDegrees * 100.0;
    if (minutes >= 60.0) return false;
    const double result = wholeDegrees + minutes / 60.0;
    // The limit is checked before the sign is applied, so 90 and 180 themselves pass.
    if (result > limit) return false;
    if (hemisphere.is(positive)) *degrees = result;
    else if (hemisphere.is(negative)) *degrees = -result;
    else return false;
    return true;
}

// `f` points at four consecutive fields: latitude, N/S, longitude and E/W.
bool ReadPosition(const Field* f, Ship& ship) {
    double latitude, longitude;
    if (!ReadCoordinate(f[0], f[1], 2, 90.0, 'N', 'S', &latitude) ||
        !ReadCoordinate(f[2], f[3], 3, 180.0, 'E', 'W', &longitude))
        return false;
    ship.latitude = latitude;
    // -180 and 180 are one meridian; folding keeps longitude within (-180, 180].
    ship.longitude = longitude == -180.0 ? 180.0 : longitude;
    ship.hasPosition = true;
    ship.fix = true;
    return true;
}

// Course (degrees true) and speed (knots) fields: an empty one clears what
// it stands for, a bad one refuses the sentence before anything changes.
bool ReadMotion(const Field& course, const Field& speed, Ship& next) {
    // Course is read before speed; `next` is a copy the callers discard on failure, so a course
    // taken before a bad speed is lost with it.
    double value;
    if (course.empty()) next.hasCourse = false;
    else if (ReadBearing(course, &value)) next.hasCourse = true, next.course = value;
    else return false;
    if (speed.empty()) next.hasSpeed = false;
    else if (ReadDecimal(speed, &value) && value < 1000.0) next.hasSpeed = true, next.speed = value;
    else return false;
    return true;
}

// Only the fix flag is cleared; the last position, course and speed stay for display.
Result NoFix(Ship& ship) {
    ship.fix = false;
    return Result::NoFix;
}

// RMC: time, status, lat, N/S, lon, E/W, speed, course, date, variation,
// E/W[, mode].
Result ReadRmc(const Fields& fields, Ship& ship) {
    // f[0] is the address, f[1] the time, f[2] the status, f[3..6] the position, f[7] the speed,
    // f[8] the course and f[9] the date.
    if (fields.count < 10) return Result::Garbled;
    const Field* f = fields.items;
    // Status V, or mode N in the thirteenth field, is tested before anything else, so a void
    // sentence with empty fields still reports NoFix.
    if (f[2].is('V') || (fields.count >= 13 && f[12].is('N'))) return NoFix(ship);
    if (!f[2].is('A')) return Result::Garbled;
    Ship next = ship;
    // Course f[8] is passed before speed f[7], the reverse of their order in the sentence.
    if (!ReadPosition(f + 3, next) || !ReadMotion(f[8], f[7], next)) return Result::Garbled;
    ship = next;
    return Result::Position;
}

// GGA: time, lat, N/S, lon, E/W, quality (0 no fix), satellites, ...
Result ReadGga(const Fields& fields, Ship& ship) {
    // f[2..5] hold the position and f[6] the fix quality.
    if (fields.count < 7) return Result::Garbled;
    const Field* f = fields.items;
    if (f[6].is('0')) return NoFix(ship);
    // Any single digit other than '0' counts as a fix.
    if (f[6].length != 1 || !IsDigit(f[6].text[0])) return Result::Garbled;
    Ship next = ship;
    if (!ReadPosition(f + 2, next)) return Result::Garbled;
    ship = next;
    return Result::Position;
}

// VTG: course true, T, course magnetic, M, speed knots, N, speed km/h, K[,
// mode].
Result ReadVtg(const Fields& fields, Ship& ship) {
    if (fields.count < 9) return Result::Garbled;
    const Field* f = fields.items;
    // Mode N, no data, leaves the ship untouched.
    if (fields.count >= 10 && f[9].is('N')) return Result::Ignored;
    // A unit letter may be empty or the right one; magnetic course and km/h are never read.
    if ((!f[2].empty() && !f[2].is('T')) || (!f[6].empty() && !f[6].is('N'))) return Result::Garbled;
    Ship next = ship;
    if (!ReadMotion(f[1], f[5], next)) return Result::Garbled;
    ship = next;
    return Result::Motion;
}

// HDT: heading true, T.
Result ReadHdt(const Fields& fields, Ship& ship) {
    if (fields.count < 3) return Result::Garbled;
    const Field* f = fields.items;
    double heading;
    // An empty heading clears the heading and still counts as Motion.
    if (f[1].empty()) {
        ship.hasHeading = false;
        return Result::Motion;
    }
    if (!f[2].is('T') || !ReadBearing(f[1], &heading)) return Result::Garbled;
    ship.heading = heading;
    ship.hasHeading = true;
    return Result::Motion;
}

}  // namespace

Result ReadSentence(const char* line, size_t length, Ship& ship) {
    const char* body = nullptr;
    size_t bodyLength = 0;
    const Result checked = CheckLine(line, length, &body, &bodyLength);
    if (checked != Result::Ignored) return checked;
    Fields fields;
    // Split fails only when there are more than kMaxFields fields.
    if (!Split(body, bodyLength, fields)) return Result::Garbled;
    const Field& address = fields.items[0];
    // Two letters of talker and three of sentence; proprietary ones
    // ("$P...") and others are not read.
    if (address.length != 5 || address.text[0] == 'P') return Result::Ignored;
    // Split always yields at least one field, so items[0] exists; the two talker characters are
    // not checked.
    const char* kind = address.text + 2;
    if (std::memcmp(kind, "RMC", 3) == 0) return ReadRmc(fields, ship);
    if (std::memcmp(kind, "GGA", 3) == 0) return ReadGga(fields, ship);
    if (std::memcmp(kind, "VTG", 3) == 0) return ReadVtg(fields, ship);
    if (std::memcmp(kind, "HDT", 3) == 0) return ReadHdt(fields, ship);
    return Result::Ignored;
}

}  // namespace nmea
