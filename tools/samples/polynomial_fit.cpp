/*
 * Fits one value over (x, y) by least squares with the nine monomials in kPowers, then writes the
 * result as record text. FitPolynomial centres and scales the samples, sums the normal equations,
 * solves them with Solve, and expands the scaled terms back into plain powers of x and y using
 * Binomial and TermOf. EvaluatePolynomial sums the same ten coefficients, and PolynomialRecord
 * lays them out as text.
 */
#include "polynomial_fit.h"

#include <algorithm>
#include <cmath>

#include "chart_geometry.h"

namespace samples {

namespace {

// The fitted monomials x^i y^j as (i, j), in coefficient order c0 ... c8.
constexpr int kTerms = 9;
constexpr int kPowers[kTerms][2] = {{0, 0}, {1, 0}, {0, 1}, {2, 0}, {1, 1},
                                    {0, 2}, {3, 0}, {2, 1}, {1, 2}};

// Returns the index of x^i y^j in kPowers, or -1 for a pair that is not fitted; for example, (1,
// 1) gives 4.
int TermOf(int i, int j) {
    for (int t = 0; t < kTerms; ++t)
        if (kPowers[t][0] == i && kPowers[t][1] == j) return t;
    return -1;
}

// Builds C(n, k) as a running product; for example, (3, 1) gives 3 / 1 = 3, and k = 0 gives 1
// because the loop does not run.
double Binomial(int n, int k) {
    double r = 1.0;
    for (int i = 1; i <= k; ++i) r = r * (n - k + i) / i;
    return r;
}

// Solves a x = b in place by Gaussian elimination with partial pivoting.
std::array<double, kTerms> Solve(std::array<std::array<double, kTerms>, kTerms> a,
                                 std::array<double, kTerms> b) {
    // a and b are copies, so the caller's normal equations stay untouched. Pivoting on the largest
    // entry in each column keeps every multiplier f at most 1 in size.
    for (int col = 0; col < kTerms; ++col) {
        int pivot = col;
        for (int r = col + 1; r < kTerms; ++r)
            if (std::fabs(a[r][col]) > std::fabs(a[pivot][col])) pivot = r;
        std::swap(a[col], a[pivot]);
        std::swap(b[col], b[pivot]);
        for (int r = col + 1; r < kTerms; ++r) {
            const double f = a[r][col] / a[col][col];
            for (int k = col; k < kTerms; ++k) a[r][k] -= f * a[col][k];
            b[r] -= f * b[col];
        }
    }
    std::array<double, kTerms> x{};
    // After elimination, row r holds only unknowns r and later, so solving from the last row
    // upwards needs only values already found.
    for (int r = kTerms - 1; r >= 0; --r) {
        double sum = b[r];
        for (int k = r + 1; k < kTerms; ++k) sum -= a[r][k] * x[k];
        x[r] = sum / a[r][r];
    }
    return x;
}

}  // namespace

Coefficients FitPolynomial(const std::vector<FitSample>& samples) {
    // Subtracting the centre and dividing by the largest deviation puts t and u in [-1, 1], which
    // keeps cubes and constants of similar size in the normal equations.
    double xc = 0.0, yc = 0.0;
    for (const FitSample& s : samples) {
        xc += s.x;
        yc += s.y;
    }
    xc /= samples.size();
    yc /= samples.size();
    double sx = 0.0, sy = 0.0;
    for (const FitSample& s : samples) {
        sx = std::max(sx, std::fabs(s.x - xc));
        sy = std::max(sy, std::fabs(s.y - yc));
    }
    // normal[r][k] sums basis_r times basis_k, and right[r] sums basis_r times value, over all
    // samples.
    std::array<std::array<double, kTerms>, kTerms> normal{};
    std::array<double, kTerms> right{};
    for (const FitSample& s : samples) {
        const double t = (s.x - xc) / sx, u = (s.y - yc) / sy;
        double basis[kTerms];
        for (int k = 0; k < kTerms; ++k) basis[k] = std::pow(t, kPowers[k][0]) * std::pow(u, kPowers[k][1]);
        for (int r = 0; r < kTerms; ++r) {
            for (int k = 0; k < kTerms; ++k) normal[r][k] += basis[r] * basis[k];
            right[r] += basis[r] * s.value;
        }
    }
    const std::array<double, kTerms> scaled = Solve(normal, right);
    // a ((x - xc) / sx)^i ((y - yc) / sy)^j expanded into powers of x and y;
    // the set of terms is closed under this, y^3 never arising.
    Coefficients c{};
    // For example, term (1, 1) adds a to xy, -a yc to x, -a xc to y and a xc yc to the constant.
    // c[9] receives nothing and stays 0.
    for (int k = 0; k < kTerms; ++k) {
        const int i = kPowers[k][0], j = kPowers[k][1];
        const double a = scaled[k] / (std::pow(sx, i) * std::pow(sy, j));
        for (int p = 0; p <= i; ++p) {
            for (int q = 0; q <= j; ++q) {
                const double factor =
                    Binomial(i, p) * std::pow(-xc, i - p) * Binomial(j, q) * std::pow(-yc, j - q);
                c[TermOf(p, q)] += a * factor;
            }
        }
    }
    // This runs after the expansion, so only the finished coefficients pass through ThroughText.
    for (double& value : c) value = ThroughText(value);
    return c;
}

double EvaluatePolynomial(const Coefficients& c, double x, double y) {
    return (c[8] * std::pow(y, 2.0)) * x + (c[7] * std::pow(x, 2.0)) * y + (c[4] * x) * y +
           c[9] * std::pow(x, 3.0) + c[6] * std::pow(x, 3.0) + c[5] * std::pow(y, 2.0) +
           c[3] * std::pow(x, 2.0) + c[1] * x + c[2] * y + c[0];
}

// The key runs straight into "3,". A break with a four-space indent comes before c4 and c8, so ten
// values make lines of four, four and two.
std::string PolynomialRecord(const char* key, const Coefficients& c) {
    std::string text = std::string(key) + "3,";
    for (size_t k = 0; k < c.size(); ++k) {
        if (k > 0) text += k % 4 == 0 ? "\r\n    " : ",";
        text += FormatDecimal(c[k]);
    }
    return text;
}

}  // namespace samples
