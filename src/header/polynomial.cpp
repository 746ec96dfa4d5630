/*
 * Reads one georeferencing polynomial from its header record and evaluates it at a position.
 * ParsePolynomial takes the order from the single character after the key, then reads as many
 * coefficients as that order needs, storing them only once all are finite. EvaluatePolynomial
 * picks its terms by that order, with kFittedOrder standing for the shifted cubic fitted from
 * reference points.
 */
#include "header/polynomial.h"

#include <math.h>
#include <string.h>

#include "header/numbers.h"

namespace bsb {

// Coefficients an order reads: 3, 6, 10, 11, 12 for orders 1 … 5, else 0.
static int CoefficientCount(int32_t order) {
    static const int kCounts[6] = {0, 3, 6, 10, 11, 12};
    return order >= 1 && order <= 5 ? kCounts[order] : 0;
}

bool ParsePolynomial(HeaderText text, const char* key, ChartPolynomial* polynomial,
                     Reporter* reporter) {
    uint32_t at = FindKey(text, key, 0);
    if (at == kNotFound) return Fail(reporter, kErrorReadingGeographic, key);
    at += (uint32_t)strlen(key);
    char field[kFieldCapacity] = {0};
    // A key at the very end of the text leaves the order field empty.
    if (at < text.length) field[0] = text.chars[at];
    int32_t order = ParseInteger(field);
    // Skips the order character and the one after it, landing on the first coefficient.
    at += 2;
    // An order outside 1 … 5 reads no coefficients, yet it is still stored, and the old
    // coefficients stay as they were.
    int count = CoefficientCount(order);
    double coefficients[kMaxCoefficients];
    for (int i = 0; i < count; ++i) {
        uint32_t end = CopyField(text, at, kFieldEnds, field);
        coefficients[i] = ParseDecimal(field);
        if (!isfinite(coefficients[i])) return Fail(reporter, kErrorReadingGeographic, key);
        at = NextFieldStart(text, end);
    }
    polynomial->order = order;
    for (int i = 0; i < count; ++i) polynomial->coefficients[i] = coefficients[i];
    return true;
}

static double EvaluateFitted(const double* c, double x, double y) {
    double xx = x * x, xy = x * y, yy = y * y;
    return c[0] + c[1] * x + c[2] * y + c[3] * xx + c[4] * xy + c[5] * yy + c[6] * xx * x +
           c[7] * xx * y + c[8] * x * yy + c[9] * yy * y;
}

// Each order accumulates its terms in its own fixed order, products formed
// left to right. The tenth coefficient multiplies x cubed, like the seventh.
double EvaluatePolynomial(int32_t order, const double* c, double x, double y) {
    switch (order) {
    case 1:
        return (c[1] * x + c[2] * y) + c[0];
    case 2:
        // (c4·y + c1)·x expands to c1·x + c4·xy, which completes the quadratic.
        return ((c[4] * y + c[1]) * x + c[5] * pow(y, 2) + c[3] * pow(x, 2)) + c[2] * y + c[0];
    case 3:
        return (c[8] * pow(y, 2)) * x + (c[7] * pow(x, 2)) * y + (c[4] * x) * y + c[9] * pow(x, 3) +
               c[6] * pow(x, 3) + c[5] * pow(y, 2) + c[3] * pow(x, 2) + c[1] * x + c[2] * y + c[0];
    case 4:
        return (c[8] * pow(y, 2)) * x + (c[7] * pow(x, 2)) * y + (c[4] * x) * y + c[10] * pow(y, 4) +
               c[9] * pow(x, 3) + c[6] * pow(x, 3) + c[5] * pow(y, 2) + c[3] * pow(x, 2) + c[1] * x +
               c[2] * y + c[0];
    case 5:
        return (c[8] * pow(y, 2)) * x + (c[7] * pow(x, 2)) * y + (c[4] * x) * y + c[11] * pow(y, 5) +
               c[10] * pow(y, 4) + c[9] * pow(x, 3) + c[6] * pow(x, 3) + c[5] * pow(y, 2) +
               c[3] * pow(x, 2) + c[1] * x + c[2] * y + c[0];
    // The centre is kept in c[10] and c[11]: with centre (500, 300), the point (510, 295) is
    // evaluated as (10, -5).
    case kFittedOrder:
        return EvaluateFitted(c, x - c[10], y - c[11]);
    default:
        return 0.0;
    }
}

}  // namespace bsb
