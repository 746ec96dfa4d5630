// The NMEA 0183 sentence reader of `bsbchart serve --nmea`: a table of
// sentences as sources send them and as a hostile or broken feed might,
// checked against positions worked out by hand; and the line splitter under
// overlong lines.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "nmea.h"

namespace {

// The sentence with its checksum: the XOR of the characters between '$'
// and '*', two upper-case hex digits.
std::string Sentence(const std::string& body) {
    // Worked example: for the body "AB" the sum is 0x41 ^ 0x42 = 0x03, giving "$AB*03". %02X
    // always writes upper-case digits, so cases that need a lower-case or wrong checksum write the
    // whole line by hand.
    unsigned sum = 0;
    for (char c : body) sum ^= static_cast<unsigned char>(c);
    char tail[8];
    std::snprintf(tail, sizeof tail, "*%02X", sum);
    return "$" + body + tail;
}

// Passes the bytes with an explicit size, so the reader takes the length from the caller rather
// than from a terminator.
nmea::Result Read(const std::string& line, nmea::Ship& ship) {
    return nmea::ReadSentence(line.data(), line.size(), ship);
}

// Far outside every latitude, longitude, course, speed and heading a case expects, so it cannot be
// confused with a real value.
constexpr double kUnset = 1e9;  // the field must stay absent

struct Case {
    const char* what;
    std::string line;
    nmea::Result result;
    // Latitude and longitude are set or unset together; only latitude is compared against kUnset.
    double latitude, longitude;  // kUnset: no position
    // Speed is the knots field: in "VTG" the expected 5.5 comes from the N field, not the 10.2 of
    // the K field.
    double course, speed, heading;
};

using R = nmea::Result;

// Built afresh on each call, so both tests below read the same table. The second test relies on
// every Garbled, BadChecksum or Ignored case leaving the ship untouched.
std::vector<Case> Cases() {
    const double u = kUnset;
    // More positions worked by hand: 3351.000 S = -(33 + 51 / 60) = -33.85, 15112.500 E = 151 +
    // 12.5 / 60, 4807.038 N = 48 + 7.038 / 60 = 48.1173. Status A with mode N still gives NoFix,
    // VTG with mode N is Ignored, and a single bad field ("fast") refuses the whole RMC, position
    // included.
    return {
        // 4916.45 N = 49 + 16.45 / 60; 12311.12 W = -(123 + 11.12 / 60).
        {"RMC, valid", Sentence("GPRMC,225446,A,4916.45,N,12311.12,W,000.5,054.7,191194,020.3,E"), R::Position,
         49.274166666666666, -123.18533333333333, 54.7, 0.5, u},
        {"RMC with mode and CR", Sentence("GNRMC,092750.000,A,5321.6802,N,00630.3372,W,0.02,31.66,280511,,,A") + "\r",
         R::Position, 53.36133666666667, -6.50562, 31.66, 0.02, u},
        {"RMC south east", Sentence("GPRMC,000000,A,3351.000,S,15112.500,E,12.0,360.0,010100,,"), R::Position,
         -33.85, 151.20833333333334, 0.0, 12.0, u},
        {"RMC empty course and speed", Sentence("GPRMC,000000,A,5000.000,N,00400.000,W,,,010100,,"), R::Position,
         50.0, -4.0, u, u, u},
        {"RMC void", Sentence("GPRMC,000000,V,,,,,,,010100,,"), R::NoFix, u, u, u, u, u},
        {"RMC mode N", Sentence("GPRMC,000000,A,5000.000,N,00400.000,W,1,2,010100,,,N"), R::NoFix, u, u, u, u, u},
        {"GGA", Sentence("GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,"), R::Position,
         48.1173, 11.516666666666667, u, u, u},
        {"GGA no fix", Sentence("GPGGA,123519,,,,,0,00,,,M,,M,,"), R::NoFix, u, u, u, u, u},
        {"VTG", Sentence("GPVTG,054.7,T,034.4,M,005.5,N,010.2,K,A"), R::Motion, u, u, 54.7, 5.5, u},
        {"VTG not valid", Sentence("GPVTG,054.7,T,034.4,M,005.5,N,010.2,K,N"), R::Ignored, u, u, u, u, u},
        {"HDT", Sentence("HEHDT,274.07,T"), R::Motion, u, u, u, u, 274.07},
        {"HDT 360 is north", Sentence("HEHDT,360.0,T"), R::Motion, u, u, u, u, 0.0},
        {"lower-case checksum", "$HEHDT,10.0,T*1e", R::Motion, u, u, u, u, 10.0},
        {"other sentence", Sentence("GPGSV,3,1,11,03,03,111,00"), R::Ignored, u, u, u, u, u},
        {"proprietary", Sentence("PGRME,15.0,M,45.0,M,25.0,M"), R::Ignored, u, u, u, u, u},
        {"wrong checksum", "$HEHDT,274.07,T*00", R::BadChecksum, u, u, u, u, u},
        {"no checksum", "$HEHDT,274.07,T", R::BadChecksum, u, u, u, u, u},
        {"checksum not hex", "$HEHDT,274.07,T*G1", R::BadChecksum, u, u, u, u, u},
        {"text after checksum", Sentence("HEHDT,274.07,T") + "x", R::BadChecksum, u, u, u, u, u},
        {"no dollar", Sentence("HEHDT,274.07,T").substr(1), R::Garbled, u, u, u, u, u},
        {"control byte", Sentence(std::string("HEHDT,27\x01") + "4.07,T"), R::Garbled, u, u, u, u, u},
        {"byte above ASCII", Sentence("HEHDT,274.07,T\xC3"), R::Garbled, u, u, u, u, u},
        {"overlong", Sentence("GPGGA," + std::string(100, '1')), R::Garbled, u, u, u, u, u},
        {"too many fields", Sentence("GPGGA" + std::string(30, ',')), R::Garbled, u, u, u, u, u},
        {"minutes 60", Sentence("GPRMC,0,A,4960.00,N,00400.000,W,,,010100,,"), R::Garbled, u, u, u, u, u},
        {"latitude 91", Sentence("GPRMC,0,A,9100.00,N,00400.000,W,,,010100,,"), R::Garbled, u, u, u, u, u},
        {"longitude 181", Sentence("GPRMC,0,A,5000.00,N,18100.000,W,,,010100,,"), R::Garbled, u, u, u, u, u},
        {"three latitude digits", Sentence("GPRMC,0,A,500.00,N,00400.000,W,,,010100,,"), R::Garbled, u, u, u, u, u},
        {"hemisphere X", Sentence("GPRMC,0,A,5000.00,X,00400.000,W,,,010100,,"), R::Garbled, u, u, u, u, u},
        {"sign", Sentence("GPRMC,0,A,-5000.00,N,00400.000,W,,,010100,,"), R::Garbled, u, u, u, u, u},
        {"exponent", Sentence("GPVTG,1e2,T,,M,5,N,,K"), R::Garbled, u, u, u, u, u},
        {"course 361", Sentence("GPVTG,361,T,,M,5,N,,K"), R::Garbled, u, u, u, u, u},
        {"two points", Sentence("HEHDT,27.4.07,T"), R::Garbled, u, u, u, u, u},
        {"HDT not true", Sentence("HEHDT,274.07,M"), R::Garbled, u, u, u, u, u},
        {"RMC short", Sentence("GPRMC,0,A,5000.00,N"), R::Garbled, u, u, u, u, u},
        {"RMC bad speed keeps the old fix", Sentence("GPRMC,0,A,5100.00,N,00400.000,W,fast,,010100,,"), R::Garbled,
         u, u, u, u, u},
        {"empty", "", R::Garbled, u, u, u, u, u},
    };
}

TEST(NmeaSentences, TableOfSentences) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.what);
        // A fresh ship for each case, so every has-flag reflects this one sentence alone.
        nmea::Ship ship;
        EXPECT_EQ(Read(c.line, ship), c.result);
        EXPECT_EQ(ship.hasPosition, c.latitude != kUnset);
        // fix is expected only for a Position result; NoFix and Motion both leave it false on a
        // fresh ship.
        EXPECT_EQ(ship.fix, c.result == R::Position);
        if (c.latitude != kUnset) {
            // A tolerance of 1e-12 degrees allows only for rounding in the minutes division, not
            // for a misread digit.
            EXPECT_NEAR(ship.latitude, c.latitude, 1e-12);
            EXPECT_NEAR(ship.longitude, c.longitude, 1e-12);
        }
        EXPECT_EQ(ship.hasCourse, c.course != kUnset);
        if (c.course != kUnset) EXPECT_NEAR(ship.course, c.course, 1e-12);
        EXPECT_EQ(ship.hasSpeed, c.speed != kUnset);
        if (c.speed != kUnset) EXPECT_NEAR(ship.speed, c.speed, 1e-12);
        EXPECT_EQ(ship.hasHeading, c.heading != kUnset);
        if (c.heading != kUnset) EXPECT_NEAR(ship.heading, c.heading, 1e-12);
    }
}

TEST(NmeaSentences, RefusedSentencesLeaveTheShipAsItWas) {
    nmea::Ship ship;
    // Sets position 50 N 4 W, course 90 and speed 5, and the next line adds heading 100, so every
    // field has a value that a refused sentence could disturb.
    ASSERT_EQ(Read(Sentence("GPRMC,0,A,5000.000,N,00400.000,W,5.0,090.0,010100,,"), ship), R::Position);
    ASSERT_EQ(Read(Sentence("HEHDT,100.0,T"), ship), R::Motion);
    // Exact comparison rather than NEAR, because a refused sentence must leave each field exactly
    // as it was.
    const nmea::Ship before = ship;
    for (const Case& c : Cases()) {
        // Only Garbled, BadChecksum and Ignored cases are fed here; NoFix is checked separately
        // after the loop.
        if (c.result != R::Garbled && c.result != R::BadChecksum && c.result != R::Ignored) continue;
        SCOPED_TRACE(c.what);
        Read(c.line, ship);
        EXPECT_EQ(ship.fix, before.fix);
        EXPECT_EQ(ship.latitude, before.latitude);
        EXPECT_EQ(ship.longitude, before.longitude);
        EXPECT_EQ(ship.course, before.course);
        EXPECT_EQ(ship.speed, before.speed);
        EXPECT_EQ(ship.heading, before.heading);
    }
    // No fix keeps the last position, shown as the last known one.
    ASSERT_EQ(Read(Sentence("GPGGA,0,,,,,0,00,,,M,,M,,"), ship), R::NoFix);
    EXPECT_FALSE(ship.fix);
    EXPECT_TRUE(ship.hasPosition);
    // 50.0 comes from the first RMC (5000.000 N) and survives the no-fix GGA.
    EXPECT_EQ(ship.latitude, 50.0);
}

TEST(NmeaLines, SplitsAtLineEndsAndDropsOverlongLines) {
    nmea::LineSplitter splitter;
    std::vector<std::string> lines;
    auto take = [&](const char* line, size_t length) { lines.emplace_back(line, length); };
    const std::string a = Sentence("HEHDT,1.0,T"), b = Sentence("HEHDT,2.0,T");
    // The 5000-byte run of 'x' is too long and must vanish. The trailing "$GP" never gets a line
    // end, so it is never emitted. Only a and b come out.
    const std::string stream = a + "\r\n" + std::string(5000, 'x') + "\n" + b + "\n" + "$GP";
    // Fed a byte at a time and all at once, the same lines.
    for (size_t piece : {size_t{1}, stream.size()}) {
        lines.clear();
        // Reset clears the unfinished "$GP" left by the previous pass; otherwise it would join the
        // first line of this pass.
        splitter.Reset();
        // A piece of 1 feeds one byte per call, so every line straddles many calls; stream.size()
        // feeds everything in one call.
        for (size_t at = 0; at < stream.size(); at += piece)
            splitter.Feed(stream.data() + at, std::min(piece, stream.size() - at), take);
        ASSERT_EQ(lines.size(), 2u);
        // Only LF splits lines; the CR before it stays in the line for the sentence reader to
        // handle.
        EXPECT_EQ(lines[0], a + "\r");
        EXPECT_EQ(lines[1], b);
    }
    // A line of exactly the longest length passes, one more byte does not.
    lines.clear();
    splitter.Reset();
    const std::string longest(nmea::kMaxSentence, 'y');
    // The temporary string lives until the end of the full expression, so its data stays valid
    // through Feed. Length: kMaxSentence + 2 for the first line with its CR LF, plus kMaxSentence
    // + 3 for the second with its LF.
    splitter.Feed((longest + "\r\n" + longest + "yy\n").data(), 2 * longest.size() + 5, take);
    ASSERT_EQ(lines.size(), 1u);
    // The first line, kMaxSentence bytes plus its CR, is emitted; the second, kMaxSentence + 2
    // bytes before its LF, is dropped.
    EXPECT_EQ(lines[0], longest + "\r");
}

}  // namespace
