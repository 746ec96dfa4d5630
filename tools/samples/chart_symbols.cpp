/*
 * Draws lettering and chart symbols into a Picture of palette colour indices. Every pixel goes
 * through Plot, which drops points off the picture, so symbols near an edge are clipped rather
 * than rejected. Shapes are drawn with Fill, which scans a square around the symbol's position.
 * Fill asks a shape lambda for a colour at each pixel centre, given as an offset from that
 * position; 0 leaves the pixel unchanged. Text and digits blow each font cell up into a
 * scale-by-scale block.
 */
#include "chart_symbols.h"

#include <cmath>

#include "digit_font.h"
#include "letter_font.h"
#include "portfolio.h"

namespace samples {
namespace portfolio {

void Plot(chartwriter::Picture& picture, int x, int y, uint8_t colour) {
    if (x >= 0 && y >= 0 && x < picture.width && y < picture.height) picture.set(x, y, colour);
}

int TextWidth(const std::string& text, int scale) { return TextCells(text) * scale; }

void DrawText(chartwriter::Picture& picture, const std::string& text, int x, int y, int scale, uint8_t colour) {
    for (size_t n = 0; n < text.size(); ++n) {
        // Each letter starts kLetterAdvance cells after the previous one, times `scale`.
        const int left = x + static_cast<int>(n) * kLetterAdvance * scale;
        for (int cy = 0; cy < kLetterHeight; ++cy)
            for (int cx = 0; cx < kLetterWidth; ++cx)
                if (LetterInk(text[n], cx, cy))
                    for (int dy = 0; dy < scale; ++dy)
                        for (int dx = 0; dx < scale; ++dx) Plot(picture, left + cx * scale + dx, y + cy * scale + dy, colour);
    }
}

namespace {

// Digits sit one blank cell apart: glyph n starts n * (kGlyphWidth + 1) cells from x, times
// `scale`.
void DrawDigits(chartwriter::Picture& picture, const std::string& digits, int x, int y, int scale, uint8_t colour) {
    for (size_t n = 0; n < digits.size(); ++n)
        for (int cy = 0; cy < kGlyphHeight; ++cy)
            for (int cx = 0; cx < kGlyphWidth; ++cx)
                if (GlyphInk(digits[n], cx, cy))
                    for (int dy = 0; dy < scale; ++dy)
                        for (int dx = 0; dx < scale; ++dx)
                            Plot(picture, x + (static_cast<int>(n) * (kGlyphWidth + 1) + cx) * scale + dx,
                                 y + cy * scale + dy, colour);
}

// Fills the pixels whose centres `inside` accepts, within `radius` of `at`;
// `inside` is given the offset from `at` and returns a colour or 0.
template <typename Shape>
void Fill(chartwriter::Picture& picture, PixelPoint at, double radius, Shape inside) {
    // The box runs from the floor to the ceiling of at ± radius. At (10.3, 4.0) with radius 2, it
    // scans columns 8 to 13 and rows 2 to 6.
    const int x0 = static_cast<int>(std::floor(at.column - radius)), x1 = static_cast<int>(std::ceil(at.column + radius));
    const int y0 = static_cast<int>(std::floor(at.row - radius)), y1 = static_cast<int>(std::ceil(at.row + radius));
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
            // The offset is measured to the pixel's centre, hence the 0.5.
            const uint8_t colour = inside(x + 0.5 - at.column, y + 0.5 - at.row);
            if (colour) Plot(picture, x, y, colour);
        }
}

}  // namespace

void DrawSounding(chartwriter::Picture& picture, PixelPoint at, double depth, uint8_t colour) {
    // Depth is truncated to whole decimetres: 7.46 gives 74, drawn as "7" with tenth 4.
    const int decimetres = static_cast<int>(depth * 10.0);
    const std::string metres = std::to_string(decimetres / 10);
    // Tenths are shown only under 21 m and when non-zero. So 7.0 draws "7" alone, and 25.3 draws
    // "25".
    const bool tenths = depth < 21.0 && decimetres % 10 != 0;
    // Each metres digit counts 8 pixels, less 2 for the last gap, plus 4 for a tenths digit. For
    // 12.5: 2 * 8 - 2 + 4 = 18, so left is the column minus 9.
    const int width = static_cast<int>(metres.size()) * 8 - 2 + (tenths ? 4 : 0);
    const int left = static_cast<int>(std::lround(at.column - width / 2.0)), top = static_cast<int>(std::lround(at.row - 5.0));
    DrawDigits(picture, metres, left, top, 2, colour);
    // The tenths digit is drawn at scale 1, just after the metres digits and 6 pixels lower.
    if (tenths) DrawDigits(picture, std::string(1, static_cast<char>('0' + decimetres % 10)),
                           left + static_cast<int>(metres.size()) * 8, top + 6, 1, colour);
}

void DrawCompassRose(chartwriter::Picture& picture, PixelPoint centre, double radius, PixelPoint north) {
    // Offsets are turned into the ground's frame: e east, s south.
    Fill(picture, centre, radius + 2.0, [&](double dx, double dy) -> uint8_t {
        // Rotates the offset so `north` points to negative s. With north = (0, -1), e = dx and s =
        // dy.
        const double e = -north.row * dx + north.column * dy, s = -(north.column * dx + north.row * dy);
        const double r = std::hypot(e, s);
        // Two rings: the outer at `radius` and the inner 14 pixels in.
        if (std::fabs(r - radius) < 0.8 || std::fabs(r - (radius - 14.0)) < 0.6) return kMagenta;
        if (r > radius - 14.0 && r < radius) {
            // Bearing clockwise from north. Due east (e 1, s 0) gives 90 + 360. The +360 keeps it
            // positive before the modulo below.
            const double degrees = std::atan2(e, -s) / kDegree + 360.0;
            const double nearest = std::round(degrees / 5.0) * 5.0;
            const int step = static_cast<int>(std::lround(nearest)) % 360;
            // Ticks at multiples of 30° span the whole 14-pixel band, 10° ticks 9 pixels, and the
            // other 5° ticks 5 pixels.
            const double inner = step % 30 == 0 ? radius - 14.0 : (step % 10 == 0 ? radius - 9.0 : radius - 5.0);
            // The angular gap to the nearest tick is turned into pixels along the arc at r. A tick
            // is drawn within 0.6 pixels of it.
            return std::fabs(degrees - nearest) * kDegree * r < 0.6 && r > inner ? kMagenta : 0;
        }
        if (std::fabs(r - 0.25 * radius) < 0.6) return kMagenta;
        // Eight pointed arms; the cardinal ones long, half of each filled.
        for (int arm = 0; arm < 8; ++arm) {
            const double angle = arm * kPi / 4.0;
            // Arm 0 points north and is longest (0.86). Arms 2, 4 and 6 reach 0.72, and the
            // diagonal arms 0.4 of the radius.
            const double length = (arm == 0 ? 0.86 : (arm % 2 == 0 ? 0.72 : 0.4)) * radius;
            const double halfWidth = (arm % 2 == 0 ? 0.1 : 0.07) * radius;
            // With uy = -cos, arm 0 runs toward negative s, the rose's north.
            const double ux = std::sin(angle), uy = -std::cos(angle);
            const double t = e * ux + s * uy, side = e * -uy + s * ux;
            // The arm's half width narrows linearly from halfWidth at the centre to zero at the
            // tip.
            const double edge = halfWidth * (1.0 - t / length);
            if (t < 0.0 || t > length || std::fabs(side) > edge) continue;
            // The first arm containing the pixel decides it. A 1-pixel rim and the side > 0 half
            // are magenta; the other half is paper.
            return (std::fabs(side) > edge - 1.0 || side > 0.0) ? kMagenta : kPaper;
        }
        return 0;
    });
    // A star above north, where a rose marks it.
    const PixelPoint star = {centre.column + north.column * (radius + 12.0), centre.row + north.row * (radius + 12.0)};
    Fill(picture, star, 7.0, [&](double dx, double dy) -> uint8_t {
        const double a = std::atan2(dy, dx), r = std::hypot(dx, dy);
        // |cos(2.5a)| peaks five times a turn, giving a five-pointed star. Its radius runs from 3
        // at the notches to 6.5 at the points.
        return r < 3.0 + 3.5 * std::pow(std::fabs(std::cos(2.5 * a)), 4.0) ? kMagenta : 0;
    });
}

void DrawBuoy(chartwriter::Picture& picture, PixelPoint at, bool portHand) {
    // A can (port) or a cone (starboard) standing on its position circle.
    Fill(picture, at, 14.0, [&](double dx, double dy) -> uint8_t {
        // The position circle has radius 2, checked first so it draws over the body.
        if (std::fabs(std::hypot(dx, dy) - 2.0) < 0.7) return kBlack;
        if (dy > -2.0 || dy < -13.0) return 0;
        // The port can is a constant 4.5 wide each side. The starboard cone widens from 0 at dy =
        // -13 to 5.5 at dy = -2.
        const double half = portHand ? 4.5 : 5.5 * (dy + 13.0) / 11.0;
        if (std::fabs(dx) > half + 0.5) return 0;
        const bool outline = std::fabs(dx) > half - 0.8 || dy < -12.2 || dy > -2.8;
        return outline ? kBlack : (portHand ? kRed : kGreen);
    });
}

void DrawLight(chartwriter::Picture& picture, PixelPoint at) {
    // The magenta flare, pointing away to the south-east of a black dot.
    Fill(picture, at, 24.0, [&](double dx, double dy) -> uint8_t {
        const double r = std::hypot(dx, dy);
        if (r < 2.5) return kBlack;
        // t runs along the down-right diagonal, since rows grow downward; side is the distance
        // across it.
        const double t = (dx + dy) / std::sqrt(2.0), side = (dx - dy) / std::sqrt(2.0);
        if (t < 3.0 || t > 22.0) return 0;
        // The flare's half width follows half a sine wave: 0 at t = 3 and t = 22, widest (6) at t
        // = 12.5.
        const double half = 6.0 * std::sin((t - 3.0) / 19.0 * kPi);
        if (std::fabs(side) > half) return 0;
        return std::fabs(side) > half - 1.2 ? kMagenta : kYellow;
    });
}

void DrawRock(chartwriter::Picture& picture, PixelPoint at) {
    // A rock awash: a cross with a dot in each quarter.
    Fill(picture, at, 6.0, [&](double dx, double dy) -> uint8_t {
        // Each cross bar is about 1.4 pixels thick and 11 long.
        if ((std::fabs(dx) < 0.7 && std::fabs(dy) < 5.5) || (std::fabs(dy) < 0.7 && std::fabs(dx) < 5.5)) return kBlack;
        const double qx = std::fabs(dx) - 3.0, qy = std::fabs(dy) - 3.0;
        // Each quarter's dot centres 3 pixels out on both axes, with a radius of about 1.05.
        return qx * qx + qy * qy < 1.1 ? kBlack : 0;
    });
}

}  // namespace portfolio
}  // namespace samples
