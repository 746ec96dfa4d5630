// Reading and evaluating the georeferencing polynomials.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "header/polynomial.h"
#include "internal_support.h"
#include "test_support.h"

namespace {

using bsb::ChartPolynomial;
using bsb::EvaluatePolynomial;
using bsb::HeaderText;
using bsb::ParsePolynomial;

// Built from the string's c_str() and size, so each caller keeps the string in a named local for
// as long as the result is used.
HeaderText TextOf(const std::string& text) {
    return HeaderText{text.c_str(), static_cast<uint32_t>(text.size())};
}

// Comparing raw bit patterns tells +0.0 from -0.0 and shows whether two results rounded
// identically, which a comparison of doubles with == cannot.
uint64_t Bits(double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// A polynomial whose every field is a value no parse would produce.
ChartPolynomial Sentinel() {
    // Order 77 and -12345.5 in every slot let a test see exactly which fields a parse wrote, and
    // that a failing parse wrote none.
    ChartPolynomial p;
    p.order = 77;
    for (double& c : p.coefficients) c = -12345.5;
    return p;
}

TEST(ParsePolynomial, OrderOneRecordMapsPixelToWorld) {
    std::string header = "VER/3.0\r\nPWX/1,10.0,0.5,0.0\r\nPWY/1,1.0,0.0,-0.125\r\n";
    ChartPolynomial pwx = Sentinel();
    ASSERT_TRUE(ParsePolynomial(TextOf(header), "PWX/", &pwx, testsupport::Shown()));
    EXPECT_EQ(pwx.order, 1);
    EXPECT_EQ(pwx.coefficients[0], 10.0);
    EXPECT_EQ(pwx.coefficients[1], 0.5);
    EXPECT_EQ(pwx.coefficients[2], 0.0);
    EXPECT_EQ(pwx.coefficients[3], -12345.5) << "an order-1 record reads three coefficients";
    // c0 + c1·x + c2·y with x = 4, y = 7 gives 10 + 0.5·4 + 0·7 = 12.
    double x = EvaluatePolynomial(pwx.order, pwx.coefficients, 4.0, 7.0);
    EXPECT_EQ(x, 12.0);
    // A constant subtracted after evaluation shifts the result: 12 − 2 = 10.
    const double cph = 2.0;
    EXPECT_EQ(x - cph, 10.0);
}

TEST(ParsePolynomial, TenthCoefficientMultipliesXCubed) {
    std::string header = "PWX/3,0,0,0,0,0,0,0,0,0,1\r\n";
    ChartPolynomial p = Sentinel();
    ASSERT_TRUE(ParsePolynomial(TextOf(header), "PWX/", &p, testsupport::Shown()));
    EXPECT_EQ(p.order, 3);
    EXPECT_EQ(p.coefficients[9], 1.0);
    EXPECT_EQ(p.coefficients[10], -12345.5);
    // Only c9 is nonzero, so the result is 1·2³ = 8 and y = 3 plays no part; order 3 reads ten
    // coefficients, leaving index 10 at the sentinel.
    EXPECT_EQ(EvaluatePolynomial(p.order, p.coefficients, 2.0, 3.0), 8.0);
}

TEST(ParsePolynomial, RecordContinuesOnTheNextLine) {
    std::string header =
        "KNP/SC=50000\r\n"
        "WPX/2,150.5,10.25,-3.5,0.125,-0.5\r\n"
        "    0.0625\r\n"
        "WPY/1,9.0,8.0,7.0\r\n";
    ChartPolynomial p = Sentinel();
    // Order 2 needs six values; the sixth, 0.0625, sits on the indented next line, and the WPY/
    // line after it is never taken into the record.
    ASSERT_TRUE(ParsePolynomial(TextOf(header), "WPX/", &p, testsupport::Shown()));
    EXPECT_EQ(p.order, 2);
    const double expected[6] = {150.5, 10.25, -3.5, 0.125, -0.5, 0.0625};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(p.coefficients[i], expected[i]) << "coefficient " << i;
    EXPECT_EQ(p.coefficients[6], -12345.5);
}

// Lines ended by LF alone or CR alone end fields and continue records as
// CR LF does; a CR alone skips nothing of the line after it.
TEST(ParsePolynomial, EveryLineEndEndsAFieldAndContinuesTheRecord) {
    const std::string lines[] = {"WPX/2,150.5,10.25,-3.5", "    0.125,-0.5", "1.0625",
                                 "WPY/1,9.0,8.0,7.0e-01", "CPH/0.0"};
    const double expected[6] = {150.5, 10.25, -3.5, 0.125, -0.5, 1.0625};
    // Each pass joins the same five lines with one kind of line end, so only the separator differs
    // between passes.
    for (const std::string eol : {"\r\n", "\n", "\r"}) {
        std::string header;
        for (const std::string& line : lines) header += line + eol;
        SCOPED_TRACE(::testing::PrintToString(header));
        ChartPolynomial p = Sentinel();
        ASSERT_TRUE(ParsePolynomial(TextOf(header), "WPX/", &p, testsupport::Shown()));
        EXPECT_EQ(p.order, 2);
        for (int i = 0; i < 6; ++i) EXPECT_EQ(p.coefficients[i], expected[i]) << "coefficient " << i;
        ChartPolynomial q = Sentinel();
        ASSERT_TRUE(ParsePolynomial(TextOf(header), "WPY/", &q, testsupport::Shown()));
        // 7.0e-01 converts to the same double as the literal 0.7, so exact equality holds if the
        // line end alone stops the field.
        EXPECT_EQ(q.coefficients[2], 0.7);  // the line end ends the field: nothing after it counts
    }
}

TEST(ParsePolynomial, EmptyOrMissingFieldsReadAsZero) {
    struct Case {
        const char* header;
        double expected[3];
    } cases[] = {
        // A line ending right after a comma leaves an empty last field.
        {"PWY/1,5.0,0.25,\r\nCPH/7.0\r\n", {5.0, 0.25, 0.0}},
        {"PWY/1,,0.25,3.0\r\n", {0.0, 0.25, 3.0}},
        // The header ends before the record does.
        {"PWY/1,5.0", {5.0, 0.0, 0.0}},
    };
    // Each header is copied into a local string so the text passed to the parse stays valid while
    // it runs.
    for (const Case& c : cases) {
        std::string header = c.header;
        ChartPolynomial p = Sentinel();
        ASSERT_TRUE(ParsePolynomial(TextOf(header), "PWY/", &p, testsupport::Shown())) << c.header;
        EXPECT_EQ(p.order, 1) << c.header;
        for (int i = 0; i < 3; ++i) EXPECT_EQ(p.coefficients[i], c.expected[i]) << c.header << " #" << i;
    }
}

TEST(ParsePolynomial, OrderOutsideOneToFiveReadsNoCoefficients) {
    struct Case {
        const char* header;
        int32_t order;
    } cases[] = {
        {"PWX/0,1.0,2.0,3.0\r\n", 0},
        {"PWX/6,1.0,2.0,3.0,4.0,5.0,6.0,7.0,8.0,9.0,10.0,11.0,12.0,13.0\r\n", 6},
        {"PWX/9,1.0,2.0,3.0,4.0,5.0,6.0,7.0,8.0,9.0,10.0,11.0,12.0,13.0\r\n", 9},
        {"PWX/x,1.0,2.0,3.0\r\n", 0},
    };
    for (const Case& c : cases) {
        std::string header = c.header;
        ChartPolynomial p = Sentinel();
        // An order outside one to five still parses successfully: the order is stored as read (a
        // non-numeric one as 0) and no coefficient is touched.
        ASSERT_TRUE(ParsePolynomial(TextOf(header), "PWX/", &p, testsupport::Shown())) << c.header;
        EXPECT_EQ(p.order, c.order) << c.header;
        for (int i = 0; i < bsb::kMaxCoefficients; ++i)
            EXPECT_EQ(p.coefficients[i], -12345.5) << c.header << " #" << i;
        double all[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
        // Evaluation at such an order gives exactly +0.0 even with nonzero coefficients, which the
        // bit comparison tells apart from -0.0.
        EXPECT_EQ(Bits(EvaluatePolynomial(p.order, all, 3.0, 4.0)), Bits(0.0)) << c.header;
    }
    double all[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    // A negative order, which no parse above produced, gives +0.0 as well.
    EXPECT_EQ(Bits(EvaluatePolynomial(-1, all, 3.0, 4.0)), Bits(0.0));
}

// A missing key, or a coefficient that converts to infinity or NaN (1e+999,
// 0 times 10^400), fails the record with its message and leaves the
// polynomial as it was, its order included.
TEST(ParsePolynomial, MissingOrUnreadableRecordReportsAndLeavesThePolynomial) {
    const std::string zeros(400, '0');
    // The first header holds WPX/ but not the PWX/ asked for; the -1e+400 sits in the last of six
    // fields, so a failure there must still undo the five before it.
    const std::string headers[] = {"VER/3.0\r\nWPX/1,1.0,2.0,3.0\r\nCPH/0.0\r\n",
                                   "PWX/1,1e+999,2.0,3.0\r\n", "PWX/2,1,2,3,4,5,-1e+400\r\n",
                                   "PWX/1,1.0," + zeros + "1,3.0\r\n"};
    for (const std::string& header : headers) {
        SCOPED_TRACE(header.substr(0, 30));
        // The log collects what the parse reports while it is in scope; each header must report
        // exactly this one message.
        testsupport::MessageLog log;
        ChartPolynomial p = Sentinel();
        EXPECT_FALSE(ParsePolynomial(TextOf(header), "PWX/", &p, testsupport::Shown()));
        EXPECT_EQ(log.messages, std::vector<std::string>{"Error reading geographic parameters."});
        // The order is read before the coefficients, yet a failing record must leave even it at
        // the sentinel.
        EXPECT_EQ(p.order, 77);
        for (double c : p.coefficients) EXPECT_EQ(c, -12345.5);
    }
}

// The accumulation of each order, written out term by term. This file is
// built without floating-point contraction, like the library.
double Reference(int order, const double* c, double x, double y) {
    double x2 = std::pow(x, 2.0), y2 = std::pow(y, 2.0), x3 = std::pow(x, 3.0);
    double y4 = std::pow(y, 4.0), y5 = std::pow(y, 5.0);
    double s;
    switch (order) {
    case 1:
        s = c[1] * x;
        s = s + c[2] * y;
        return s + c[0];
    // Order 2 groups c1 and c4·y into one factor of x, (c4·y + c1)·x, before adding the y², x², y
    // and c0 terms.
    case 2:
        s = c[4] * y;
        s = s + c[1];
        s = s * x;
        s = s + c[5] * y2;
        s = s + c[3] * x2;
        s = s + c[2] * y;
        return s + c[0];
    // Orders 3 to 5 share one sum; c10·y⁴ joins from order 4 and c11·y⁵ only at order 5, and c6
    // and c9 both multiply x³ but are added as separate terms.
    default:
        s = (c[8] * y2) * x;
        s = s + (c[7] * x2) * y;
        s = s + (c[4] * x) * y;
        if (order == 5) s = s + c[11] * y5;
        if (order >= 4) s = s + c[10] * y4;
        s = s + c[9] * x3;
        s = s + c[6] * x3;
        s = s + c[5] * y2;
        s = s + c[3] * x2;
        s = s + c[1] * x;
        s = s + c[2] * y;
        return s + c[0];
    }
}

// The same terms summed from c0 upwards: a different rounding order, used to
// show that the chosen values tell the orders apart.
double SummedInRecordOrder(int order, const double* c, double x, double y) {
    double terms[12] = {c[0],
                        c[1] * x,
                        c[2] * y,
                        c[3] * std::pow(x, 2.0),
                        c[4] * x * y,
                        c[5] * std::pow(y, 2.0),
                        c[6] * std::pow(x, 3.0),
                        c[7] * std::pow(x, 2.0) * y,
                        c[8] * std::pow(y, 2.0) * x,
                        c[9] * std::pow(x, 3.0),
                        c[10] * std::pow(y, 4.0),
                        c[11] * std::pow(y, 5.0)};
    // Terms per order: order 1 takes 3, order 2 takes 6, order 3 takes 10, order 4 takes 11, order
    // 5 takes 12; order must lie within 0 … 5.
    static const int kCounts[6] = {0, 3, 6, 10, 11, 12};
    double s = 0.0;
    for (int i = 0; i < kCounts[order]; ++i) s = s + terms[i];
    return s;
}

TEST(EvaluatePolynomial, EveryOrderAccumulatesInItsOwnOrder) {
    // Coefficients and positions of widely differing magnitudes and signs, so
    // that moving any term or regrouping any sum rounds differently somewhere.
    std::mt19937_64 random(20240611);
    // 10 raised to a uniform exponent in [low, high), with a random sign, so values spread evenly
    // over orders of magnitude.
    auto magnitude = [&](double low, double high) {
        double value = std::pow(10.0, std::uniform_real_distribution<double>(low, high)(random));
        return random() % 2 ? -value : value;
    };
    for (int order = 1; order <= 5; ++order) {
        int orderMatters = 0;
        int trial = 0;
        for (; trial < 300; ++trial) {
            double c[12];
            // Coefficients range from about 1e-8 to 1e17 and positions from 1e-2 to 1e4, wide
            // enough that sums lose low bits.
            for (double& value : c) value = magnitude(-8.0, 17.0);
            double x = magnitude(-2.0, 4.0);
            double y = magnitude(-2.0, 4.0);
            double expected = Reference(order, c, x, y);
            uint64_t actual = Bits(EvaluatePolynomial(order, c, x, y));
            EXPECT_EQ(actual, Bits(expected)) << "order " << order << " at (" << x << ", " << y << ")";
            // The first mismatch ends this order's trials, so a wrong accumulation order is
            // reported once rather than hundreds of times.
            if (actual != Bits(expected)) break;
            // Counts trials where summing from c0 upwards rounds differently from the reference,
            // which shows these values can tell the two orders apart.
            if (Bits(SummedInRecordOrder(order, c, x, y)) != Bits(expected)) ++orderMatters;
        }
        // Checked only when all 300 trials matched; more than 30 of them must have separated the
        // two orders.
        if (trial == 300)
            EXPECT_GT(orderMatters, 30) << "order " << order << ": the values do not test rounding order";
    }
}

}  // namespace
