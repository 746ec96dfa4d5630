/*
 * Fits georeferencing polynomial pairs to a chart's reference points by least squares where the
 * header lacks them. SampleAt turns each point into an input position and two outputs, and
 * NormalOf centres and scales the inputs. FitOrder builds the normal equations and Solve solves
 * them for both outputs at once, after which Keep rewrites the normalised coefficients in the
 * kFittedOrder form. FitPolynomialPair steps down from the order the point count allows until one
 * solves, and FitMissingPolynomials runs it for each absent pair.
 */
#include "header/ref_fit.h"

#include <math.h>
#include <string.h>

namespace bsb {

const int kCubicTerms = 10;

// Terms of each order, and the powers of x and y of each term.
static int TermCount(int32_t order) { return order == 1 ? 3 : order == 2 ? 6 : kCubicTerms; }
// Term k is x to the power kPowerX[k] times y to the power kPowerY[k]: 1, x, y, x², xy, y², x³,
// x²y, xy², y³. This is the order in which EvaluateFitted reads c0 … c9, and the first 3 and 6
// terms make the lower orders.
static const int kPowerX[kCubicTerms] = {0, 1, 0, 2, 1, 0, 3, 2, 1, 0};
static const int kPowerY[kCubicTerms] = {0, 0, 1, 0, 1, 2, 0, 1, 2, 3};

// Smallest pivot Solve accepts, as a fraction of the system's largest diagonal entry before
// elimination.
static const double kSingularPivot = 1e-9;

// One point as the fit sees it: the position it starts from and the two
// values it fits.
struct Sample {
    // The input: pixel column and row, or wrapped longitude plus CPH and latitude.
    double x, y;
    double first, second;
};

struct Samples {
    const RefPoint* points;
    uint32_t count;
    double cph;
    double referenceLongitude;
    bool toWorld;
};

static Sample SampleAt(const Samples& s, uint32_t i) {
    const RefPoint& p = s.points[i];
    // remainder keeps the difference within [-180, 180]: reference 179 and point -179 give -358,
    // wrapped to 2, so the point sits at 181.
    double longitude = s.referenceLongitude + remainder(p.longitude - s.referenceLongitude, 360.0);
    Sample sample;
    if (s.toWorld) {
        sample.x = p.column;
        sample.y = p.row;
        sample.first = longitude + s.cph;
        sample.second = p.latitude;
    } else {
        sample.x = longitude + s.cph;
        sample.y = p.latitude;
        sample.first = p.column;
        sample.second = p.row;
    }
    return sample;
}

// The centre and scale that take the positions into [-1, 1].
struct Normal {
    double centreX, centreY, scaleX, scaleY;
};

static bool NormalOf(const Samples& s, Normal* normal) {
    double sumX = 0.0, sumY = 0.0;
    for (uint32_t i = 0; i < s.count; ++i) {
        Sample sample = SampleAt(s, i);
        sumX += sample.x;
        sumY += sample.y;
    }
    // FitPolynomialPair rejects a count of 0 before this, so the mean is defined.
    normal->centreX = sumX / s.count;
    normal->centreY = sumY / s.count;
    normal->scaleX = 0.0;
    normal->scaleY = 0.0;
    for (uint32_t i = 0; i < s.count; ++i) {
        Sample sample = SampleAt(s, i);
        // Columns 100, 200 and 300 give centre 200 and scale 100, mapping them to -1, 0 and 1.
        double dx = fabs(sample.x - normal->centreX), dy = fabs(sample.y - normal->centreY);
        if (dx > normal->scaleX) normal->scaleX = dx;
        if (dy > normal->scaleY) normal->scaleY = dy;
    }
    // A zero scale, with all inputs sharing one x or one y, leaves nothing to divide by and fails
    // the fit.
    return normal->scaleX > 0.0 && normal->scaleY > 0.0 && isfinite(normal->scaleX) &&
           isfinite(normal->scaleY);
}

static void TermsAt(double x, double y, double* terms) {
    for (int k = 0; k < kCubicTerms; ++k) {
        double value = 1.0;
        for (int i = 0; i < kPowerX[k]; ++i) value *= x;
        for (int i = 0; i < kPowerY[k]; ++i) value *= y;
        terms[k] = value;
    }
}

// Solves the n x n system `a` for the two right-hand sides in `b` by
// elimination with partial pivoting; false when a pivot is too small.
static bool Solve(double a[kCubicTerms][kCubicTerms], double b[2][kCubicTerms], int n) {
    double largest = 0.0;
    for (int i = 0; i < n; ++i)
        if (fabs(a[i][i]) > largest) largest = fabs(a[i][i]);
    for (int col = 0; col < n; ++col) {
        int pivot = col;
        for (int row = col + 1; row < n; ++row)
            if (fabs(a[row][col]) > fabs(a[pivot][col])) pivot = row;
        // The negated comparison also fails a NaN pivot, and a largest entry of 0 rejects every
        // pivot.
        if (!(fabs(a[pivot][col]) > kSingularPivot * largest)) return false;
        for (int k = 0; k < n; ++k) {
            double t = a[col][k];
            a[col][k] = a[pivot][k];
            a[pivot][k] = t;
        }
        for (int r = 0; r < 2; ++r) {
            double t = b[r][col];
            b[r][col] = b[r][pivot];
            b[r][pivot] = t;
        }
        for (int row = col + 1; row < n; ++row) {
            double factor = a[row][col] / a[col][col];
            for (int k = col; k < n; ++k) a[row][k] -= factor * a[col][k];
            for (int r = 0; r < 2; ++r) b[r][row] -= factor * b[r][col];
        }
    }
    // Back substitution overwrites b from the last unknown up, leaving both coefficient sets in
    // it.
    for (int col = n - 1; col >= 0; --col)
        for (int r = 0; r < 2; ++r) {
            double sum = b[r][col];
            for (int k = col + 1; k < n; ++k) sum -= a[col][k] * b[r][k];
            b[r][col] = sum / a[col][col];
        }
    return true;
}

// The least-squares coefficients of `order` in normalised positions.
static bool FitOrder(const Samples& s, const Normal& normal, int32_t order,
                     double solution[2][kCubicTerms]) {
    int n = TermCount(order);
    // Only the n by n corner is filled and solved. Solution entries past n stay 0, so Keep writes
    // the unused higher terms as 0.
    double a[kCubicTerms][kCubicTerms] = {};
    memset(solution, 0, 2 * kCubicTerms * sizeof(double));
    for (uint32_t i = 0; i < s.count; ++i) {
        Sample sample = SampleAt(s, i);
        double terms[kCubicTerms];
        TermsAt((sample.x - normal.centreX) / normal.scaleX, (sample.y - normal.centreY) / normal.scaleY,
                terms);
        for (int j = 0; j < n; ++j) {
            for (int k = 0; k < n; ++k) a[j][k] += terms[j] * terms[k];
            // solution holds the right-hand sums of term times value until Solve replaces them
            // with coefficients.
            solution[0][j] += terms[j] * sample.first;
            solution[1][j] += terms[j] * sample.second;
        }
    }
    if (!Solve(a, solution, n)) return false;
    for (int j = 0; j < n; ++j)
        if (!isfinite(solution[0][j]) || !isfinite(solution[1][j])) return false;
    return true;
}

// The fitted form: coefficients of the centred but unscaled position.
static void Keep(const double* normalised, const Normal& normal, ChartPolynomial* polynomial) {
    memset(polynomial, 0, sizeof(*polynomial));
    polynomial->order = kFittedOrder;
    // Every order is kept as this cubic. A coefficient c of u = (x - cx)/sx, v = (y - cy)/sy
    // becomes c / (sx^p·sy^q); with sx 100, a linear 2 becomes 0.02.
    for (int k = 0; k < kCubicTerms; ++k)
        polynomial->coefficients[k] =
            normalised[k] / (pow(normal.scaleX, kPowerX[k]) * pow(normal.scaleY, kPowerY[k]));
    polynomial->coefficients[10] = normal.centreX;
    polynomial->coefficients[11] = normal.centreY;
}

static int32_t OrderFor(uint32_t count) { return count >= 10 ? 3 : count >= 6 ? 2 : count >= 3 ? 1 : 0; }

bool FitPolynomialPair(const RefPoint* points, uint32_t count, double cph, bool toWorld,
                       ChartPolynomial* first, ChartPolynomial* second, int32_t* order) {
    if (count == 0) return false;
    Samples s = {points, count, cph, points[0].longitude, toWorld};
    Normal normal;
    if (!NormalOf(s, &normal)) return false;
    double solution[2][kCubicTerms];
    // A singular system falls through to the next lower order, and only the order that solves
    // writes the outputs.
    for (int32_t tried = OrderFor(count); tried >= 1; --tried) {
        if (!FitOrder(s, normal, tried, solution)) continue;
        Keep(solution[0], normal, first);
        Keep(solution[1], normal, second);
        *order = tried;
        return true;
    }
    return false;
}

// The largest distance of a point from where the world -> pixel pair puts it.
static double Residual(const GeorefRecords& records, double cph, const ChartPolynomial& wpx,
                       const ChartPolynomial& wpy) {
    // Wraps longitudes around the first point as the fit did. Running world to pixel, first and
    // second are the column and row.
    Samples s = {records.refs, records.refCount, cph, records.refs[0].longitude, false};
    double largest = 0.0;
    for (uint32_t i = 0; i < s.count; ++i) {
        Sample sample = SampleAt(s, i);
        double dx = EvaluatePolynomial(wpx.order, wpx.coefficients, sample.x, sample.y) - sample.first;
        double dy = EvaluatePolynomial(wpy.order, wpy.coefficients, sample.x, sample.y) - sample.second;
        double distance = sqrt(dx * dx + dy * dy);
        if (distance > largest) largest = distance;
    }
    return largest;
}

static bool Absent(HeaderText text, const char* a, const char* b) {
    // One record of a pair being present is enough to leave both unfitted.
    return FindKey(text, a, 0) == kNotFound && FindKey(text, b, 0) == kNotFound;
}

void FitMissingPolynomials(HeaderText text, const GeorefRecords& records, ChartFacts* facts,
                           GeorefFit* fit) {
    // Clearing first leaves orders and residual at 0 for any pair not fitted, including when there
    // are no points.
    memset(fit, 0, sizeof(*fit));
    if (records.refCount == 0) return;
    double cph = facts->hasCph ? facts->cph : 0.0;
    if (Absent(text, "PWX/", "PWY/") &&
        FitPolynomialPair(records.refs, records.refCount, cph, true, &facts->pwx, &facts->pwy,
                          &fit->pixelToWorldOrder))
        facts->hasPwx = facts->hasPwy = true;
    if (Absent(text, "WPX/", "WPY/") &&
        FitPolynomialPair(records.refs, records.refCount, cph, false, &facts->wpx, &facts->wpy,
                          &fit->worldToPixelOrder)) {
        facts->hasWpx = facts->hasWpy = true;
        fit->residual = Residual(records, cph, facts->wpx, facts->wpy);
    }
    // Orders are set only when their fit succeeds, so both being above 0 means both pairs came
    // from the points.
    if (fit->pixelToWorldOrder > 0 && fit->worldToPixelOrder > 0 && !facts->hasCph) {
        facts->hasCph = true;
        facts->cph = 0.0;
        fit->cphAssumed = true;
    }
}

}  // namespace bsb
