// Third-order georeferencing polynomials fitted by least squares, in the
// term order of the PWX/ PWY/ WPX/ WPY/ records:
//   c0 + c1 x + c2 y + c3 x^2 + c4 x y + c5 y^2 + c6 x^3 + c7 x^2 y + c8 x y^2 + c9 x^3
// (c9 repeats the x^3 term and is written as 0; there is no y^3 term).
#ifndef SAMPLES_POLYNOMIAL_FIT_H
#define SAMPLES_POLYNOMIAL_FIT_H

#include <array>
#include <string>
#include <vector>

namespace samples {

struct FitSample {
    double x = 0.0;
    double y = 0.0;
    double value = 0.0;
};

using Coefficients = std::array<double, 10>;

// Least squares over the samples, carried out on centred and scaled
// variables and then expanded, each coefficient read back from the text it
// is written as.
Coefficients FitPolynomial(const std::vector<FitSample>& samples);

// The sum in the order and with the powers a reader of the records uses.
double EvaluatePolynomial(const Coefficients& c, double x, double y);

// "PWX/3,c0,c1,c2,c3" and continuation lines of four more, CR LF between.
std::string PolynomialRecord(const char* key, const Coefficients& c);

}  // namespace samples

#endif
