// Paints a portfolio chart: the ground of the coast at each pixel's centre,
// coastline, contours, graticule and the channel's limits; then soundings,
// marks, names and the compass rose; then the collar outside the cutline
// with its graduated border, title, scale bar and notes.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "chart_symbols.h"
#include "coast.h"
#include "portfolio.h"

namespace samples {
namespace portfolio {

namespace {

using chartwriter::Picture;

// Both bands down to 5 m share the shallow tint. Depths from 20 m to 50 m, beyond 50 m and any
// other value fall to paper.
uint8_t Tint(uint8_t ground) {
    switch (ground) {
        case coast::kLand: return kLand;
        case coast::kBuiltUp: return kBuiltUp;
        case coast::kDrying: return kDrying;
        case coast::kDepthTo2:
        case coast::kDepthTo5: return kShallow;
        case coast::kDepthTo10: return kMedium;
        case coast::kDepthTo20: return kDeep;
        default: return kPaper;
    }
}

// Ground metres per pixel at a latitude (Mercator's scale grows with it).
double LocalMetresPerPixel(const Sheet& s, double lat) {
    // With true scale at 49.6 degrees, a pixel at 50 degrees covers cos 50 / cos 49.6 of the
    // nominal metres, which is about 0.992.
    return s.projection.MetresPerPixel() * std::cos(lat * kDegree) / std::cos(s.projection.trueScaleLat * kDegree);
}

// Takes a position on the sheet's own datum, passes it through WGS84, and returns it in the
// coast's plane metres; PixelOf runs the same path backwards.
coast::Metres GroundOf(const Sheet& s, LonLat chartDatum) { return coast::ToMetres(ToWgs84(s, chartDatum)); }

// What the base layer needs of one row.
struct RowSample {
    // meridian and parallel hold the index of the graticule cell containing each pixel's centre,
    // so a change between neighbouring pixels marks a graticule line.
    std::vector<uint8_t> ground;
    std::vector<int64_t> meridian, parallel;
    std::vector<uint8_t> channelEdge;
};

class GroundSampler {
public:
    // Without skew, longitude depends only on the column and latitude only on the row. Column
    // longitudes are therefore computed once here, and Sample needs one projection per row. Skewed
    // sheets project every pixel.
    explicit GroundSampler(const Sheet& s)
        : s_(s), upright_(s.projection.skewDegrees == 0.0), streets_(s.projection.MetresPerPixel() < 4.0) {
        if (upright_) {
            columnLon_.resize(s.width);
            for (int x = 0; x < s.width; ++x) columnLon_[x] = ToWorld(s.projection, {x + 0.5, 0.5}).lon;
        }
    }

    void Sample(int y, RowSample& out) const {
        const int w = s_.width;
        out.ground.resize(w);
        out.meridian.resize(w);
        out.parallel.resize(w);
        out.channelEdge.resize(w);
        // With a 5-minute graticule, perMinute is 12, so floor(lon * 12) steps once every 5
        // minutes of arc.
        const double perMinute = 60.0 / s_.graticuleMinutes;
        const coast::Channel& channel = coast::DredgedChannel();
        const double channelLength = std::hypot(channel.outer.east - channel.inner.east, channel.outer.north - channel.inner.north);
        const double rowLat = upright_ ? ToWorld(s_.projection, {0.5, y + 0.5}).lat : 0.0;
        for (int x = 0; x < w; ++x) {
            const LonLat p = upright_ ? LonLat{columnLon_[x], rowLat} : ToWorld(s_.projection, {x + 0.5, y + 0.5});
            const coast::Metres m = GroundOf(s_, p);
            out.ground[x] = coast::GroundAt(m);
            // Streets appear by turning built-up pixels that lie on a street back into land, and
            // only on sheets finer than 4 m a pixel.
            if (out.ground[x] == coast::kBuiltUp && streets_ && coast::OnStreet(m)) out.ground[x] = coast::kLand;
            out.meridian[x] = static_cast<int64_t>(std::floor(p.lon * perMinute));
            out.parallel[x] = static_cast<int64_t>(std::floor(p.lat * perMinute));
            double along = 0.0;
            const double d = coast::ChannelDistance(m, &along);
            const double mpp = LocalMetresPerPixel(s_, p.lat);
            // A limit pixel lies within 0.6 pixel of the channel's half-width and between the
            // channel's two ends.
            const bool edge = std::fabs(d - channel.halfWidth) < 0.6 * mpp && along >= 0.0 && along <= 1.0;
            // The distance along the axis in pixels, modulo 14, keeps 8 pixels and skips 6, which
            // dashes the limit.
            out.channelEdge[x] = edge && std::fmod(along * channelLength / mpp, 14.0) < 8.0;
        }
    }

private:
    const Sheet& s_;
    bool upright_;
    bool streets_;  // the street pattern shows at this resolution
    std::vector<double> columnLon_;
};

// Rows first to last - 1, each from its own ground and its neighbours'.
void PaintBaseRows(const Sheet& s, const GroundSampler& sampler, int first, int last, Picture& picture) {
    // A window of three rows slides down the block. At the picture's first and last rows the
    // missing neighbour is taken to be the row itself.
    const int w = s.width, h = s.height;
    RowSample above, here, below;
    sampler.Sample(first, here);
    if (first > 0) sampler.Sample(first - 1, above);
    else above = here;
    for (int y = first; y < last; ++y) {
        if (y + 1 < h) sampler.Sample(y + 1, below);
        else below = here;
        for (int x = 0; x < w; ++x) {
            const int left = std::max(x - 1, 0), right = std::min(x + 1, w - 1);
            const uint8_t g = here.ground[x];
            uint8_t colour = Tint(g);
            const bool land = coast::IsLand(g);
            const uint8_t around[4] = {here.ground[left], here.ground[right], above.ground[x], below.ground[x]};
            bool shore = false, contour = false;
            for (uint8_t n : around) {
                // A land pixel with any water neighbour is shore. A water pixel with a deeper
                // neighbour is on a contour, so contours fall on the shallower side of each depth
                // boundary.
                shore = shore || (land && !coast::IsLand(n));
                contour = contour || (!land && !coast::IsLand(n) && n > g);
            }
            // A meridian is drawn where the cell index changes to the right, and a parallel where
            // it changes below. Each later test overrides this one in turn, and shore comes last
            // so the coastline is never broken.
            if (here.meridian[x] != here.meridian[right] || here.parallel[x] != below.parallel[x]) colour = kGrey;
            if (contour) colour = kContour;
            if (here.channelEdge[x]) colour = kBlack;
            if (shore) colour = kBlack;
            picture.set(x, y, colour);
        }
        // Rotating the buffers makes the old below the new here and reuses the old above's storage
        // for the next Sample.
        std::swap(above, here);
        std::swap(here, below);
    }
}

// The ground is the costly part: its rows are shared out among threads.
void PaintBase(const Sheet& s, Picture& picture) {
    const GroundSampler sampler(s);
    // hardware_concurrency may return 0, which the clamp turns into one thread; at most four
    // threads are used.
    const int threads = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
    std::vector<std::thread> workers;
    // For example, a height of 1000 on four threads gives the calling thread rows 0 to 250 and the
    // workers rows 250 to 500, 500 to 750 and 750 to 1000. The blocks write disjoint rows of the
    // picture.
    for (int t = 1; t < threads; ++t) {
        const int first = static_cast<int>(static_cast<int64_t>(s.height) * t / threads);
        const int last = static_cast<int>(static_cast<int64_t>(s.height) * (t + 1) / threads);
        workers.emplace_back([&, first, last] { PaintBaseRows(s, sampler, first, last, picture); });
    }
    PaintBaseRows(s, sampler, 0, static_cast<int>(s.height / threads), picture);
    // Joining before returning keeps the sampler and the picture alive while the workers still
    // hold them by reference.
    for (std::thread& worker : workers) worker.join();
}

PixelPoint PixelOf(const Sheet& s, coast::Metres at) {
    return ToPixel(s.projection, FromWgs84(s, coast::ToLonLat(at)));
}

bool OnPicture(const Sheet& s, PixelPoint p, double margin) {
    return p.column > -margin && p.row > -margin && p.column < s.width + margin && p.row < s.height + margin;
}

void PaintFeatures(const Sheet& s, Picture& picture) {
    const double mpp = s.projection.MetresPerPixel();
    // The chart's box in the coast's metres, from its corners.
    coast::Metres sw = {1e18, 1e18}, ne = {-1e18, -1e18};
    // With skew the corners are not aligned with the coast's axes, so the box is taken as the
    // extent of all four corners.
    for (PixelPoint corner : {PixelPoint{0, 0}, PixelPoint{double(s.width), 0}, PixelPoint{0, double(s.height)},
                              PixelPoint{double(s.width), double(s.height)}}) {
        const coast::Metres m = GroundOf(s, ToWorld(s.projection, corner));
        sw = {std::min(sw.east, m.east), std::min(sw.north, m.north)};
        ne = {std::max(ne.east, m.east), std::max(ne.north, m.north)};
    }
    const coast::Channel& channel = coast::DredgedChannel();
    // Soundings are thinned to about one per 70 pixels. None is drawn where it dries, where it
    // lies within 12 pixels outside the channel's limit, where it falls off the picture, or where
    // it lies within 30 pixels of the rose's circle.
    coast::ForEachSounding(70.0 * mpp, sw, ne, [&](const coast::Sounding& sounding) {
        if (sounding.depth < 0.0 || coast::ChannelDistance(sounding.at, nullptr) < channel.halfWidth + 12.0 * mpp) return;
        const PixelPoint p = PixelOf(s, sounding.at);
        if (!OnPicture(s, p, 0.0)) return;
        if (std::hypot(p.column - s.rose.column, p.row - s.rose.row) < s.roseRadius + 30.0) return;
        DrawSounding(picture, p, sounding.depth, kBlack);
    });
    // The channel's depth, written on its axis.
    const PixelPoint middle = PixelOf(s, {(channel.inner.east + channel.outer.east) / 2.0,
                                          (channel.inner.north + channel.outer.north) / 2.0});
    // The channel depth appears only on sheets finer than 12 m a pixel, the same limit as for
    // buoys.
    if (OnPicture(s, middle, 0.0) && mpp < 12.0) DrawSounding(picture, middle, channel.depth, kBlack);

    for (const coast::Mark& mark : coast::Marks()) {
        const PixelPoint p = PixelOf(s, mark.at);
        // The 30-pixel margin lets symbols whose centre lies just off the edge still show in part.
        // Lights and rocks are drawn at every scale.
        if (!OnPicture(s, p, 30.0)) continue;
        switch (mark.kind) {
            case coast::MarkKind::kPortBuoy:
            case coast::MarkKind::kStarboardBuoy:
                if (mpp < 12.0) DrawBuoy(picture, p, mark.kind == coast::MarkKind::kPortBuoy);
                break;
            case coast::MarkKind::kLight: DrawLight(picture, p); break;
            case coast::MarkKind::kRock: DrawRock(picture, p); break;
        }
    }
    for (const coast::PlaceName& name : coast::PlaceNames()) {
        // A name shows only where the sheet is at least as fine as its widestMetresPerPixel. It is
        // drawn at size 2 when coarser than 20 m a pixel and size 3 otherwise, centred across and
        // raised so its middle sits on the point.
        if (mpp > name.widestMetresPerPixel) continue;
        const PixelPoint p = PixelOf(s, name.at);
        const int scale = mpp > 20.0 ? 2 : 3;
        DrawText(picture, name.text, static_cast<int>(p.column) - TextWidth(name.text, scale) / 2,
                 static_cast<int>(p.row) - 3 * scale, scale, name.onWater ? kContour : kBlack);
    }
    DrawCompassRose(picture, s.rose, s.roseRadius, NorthOnChart(s.projection));
}

// Where the cutline's edges cross the line through the centres of row y.
std::vector<double> Crossings(const std::vector<PixelPoint>& polygon, double y) {
    std::vector<double> xs;
    for (size_t i = 0; i < polygon.size(); ++i) {
        const PixelPoint a = polygon[i], b = polygon[(i + 1) % polygon.size()];
        // The half-open test counts a vertex lying on the line only once and ignores horizontal
        // edges, since both ends of such an edge lie on the same side.
        if ((a.row <= y) != (b.row <= y)) xs.push_back(a.column + (y - a.row) / (b.row - a.row) * (b.column - a.column));
    }
    // The crossings are sorted so that Inside can count those to the left of x. For a cutline
    // spanning columns 20 to 300, x = 10 counts 0 and is outside, while x = 100 counts 1 and is
    // inside.
    std::sort(xs.begin(), xs.end());
    return xs;
}

bool Inside(const std::vector<double>& crossings, double x) {
    size_t n = 0;
    while (n < crossings.size() && crossings[n] <= x) ++n;
    return n % 2 == 1;
}

// The border's graduation: arc minutes a bar, chosen so that a bar is at
// least about 14 pixels long.
double GraduationMinutes(const Sheet& s) {
    // At 25 m a pixel and 49.6 degrees, a minute spans 1852 * 0.648 / 25, about 48 pixels. A bar
    // of 0.2 minutes gives 9.6 pixels and one of 0.5 gives 24, so 0.5 is chosen. If even 5 minutes
    // falls short of 14 pixels, the bar is 10 minutes.
    const double pixelsPerMinute = 1852.0 * std::cos(s.projection.pivotWorld.lat * kDegree) / s.projection.MetresPerPixel();
    for (double minutes : {0.05, 0.1, 0.2, 0.5, 1.0, 2.0, 5.0})
        if (minutes * pixelsPerMinute >= 14.0) return minutes;
    return 10.0;
}

void PaintCollar(const Sheet& s, Picture& picture) {
    const int w = s.width, h = s.height;
    std::vector<std::vector<double>> crossings(h);
    // The first pass papers every pixel outside the cutline and keeps each row's crossings for the
    // border pass below.
    for (int y = 0; y < h; ++y) {
        crossings[y] = Crossings(s.cutline, y + 0.5);
        for (int x = 0; x < w; ++x)
            if (!Inside(crossings[y], x + 0.5)) picture.set(x, y, kPaper);
    }
    // The neat line and, outside it, a band graduated in minutes of
    // latitude along the sides and of longitude along the top and bottom.
    const double minutes = GraduationMinutes(s);
    const double theta = s.projection.skewDegrees * kSkewRadiansPerDegree;
    const double c = std::cos(theta), sn = std::sin(theta);
    for (size_t i = 0; i < s.cutline.size(); ++i) {
        const PixelPoint a = s.cutline[i], b = s.cutline[(i + 1) % s.cutline.size()];
        const double dx = b.column - a.column, dy = b.row - a.row, length = std::hypot(dx, dy);
        // The edge direction is turned by the skew into the chart's east and north components. An
        // edge running mostly east-west is graduated in longitude, and any other edge in latitude.
        const bool eastWest = std::fabs(c * dx + sn * dy) >= std::fabs(-sn * dx + c * dy);
        const int x0 = static_cast<int>(std::min(a.column, b.column)) - 12, x1 = static_cast<int>(std::max(a.column, b.column)) + 12;
        const int y0 = static_cast<int>(std::min(a.row, b.row)) - 12, y1 = static_cast<int>(std::max(a.row, b.row)) + 12;
        for (int y = std::max(y0, 0); y <= std::min(y1, h - 1); ++y) {
            for (int x = std::max(x0, 0); x <= std::min(x1, w - 1); ++x) {
                if (Inside(crossings[y], x + 0.5)) continue;
                const double px = x + 0.5 - a.column, py = y + 0.5 - a.row;
                const double t = (px * dx + py * dy) / (length * length);
                const double d = std::hypot(px - std::clamp(t, 0.0, 1.0) * dx, py - std::clamp(t, 0.0, 1.0) * dy);
                // Only pixels outside the cutline and within 10 pixels of the edge are painted.
                // Under 1.5 pixels is the neat line, 1.5 to 8.5 the graduated band, and 8.5 to 10
                // the band's outer line.
                if (d >= 10.0) continue;
                uint8_t colour = kBlack;
                if (d >= 1.5 && d < 8.5) {
                    // Beyond the segment's ends the band is solid black, which fills the corners.
                    if (t < 0.0 || t > 1.0) {
                        colour = kBlack;
                    } else {
                        const LonLat p = ToWorld(s.projection, {x + 0.5, y + 0.5});
                        const double value = (eastWest ? p.lon : p.lat) * 60.0 / minutes;
                        // Bars alternate by the parity of their index: at 49.6 degrees with
                        // half-minute bars the index is 5952, which is even, so the pixel is
                        // paper. A negative index leaves remainder -1 and is still black, so the
                        // parity alternates across zero.
                        colour = static_cast<int64_t>(std::floor(value)) % 2 ? kBlack : kPaper;
                    }
                }
                picture.set(x, y, colour);
            }
        }
    }
}

std::string Thousands(double value) {
    // Groups the digits in threes from the right with spaces, so 25000 becomes "25 000".
    std::string digits = std::to_string(static_cast<long long>(std::llround(value)));
    for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3) digits.insert(static_cast<size_t>(i), " ");
    return digits;
}

std::string Latitude(double lat) {
    // Rounding to whole minutes first keeps 60 out of the minutes field: 49.9999 gives 3000
    // minutes and prints 50^00'N.
    const int minutes = static_cast<int>(std::lround(std::fabs(lat) * 60.0));
    return std::to_string(minutes / 60) + "^" + (minutes % 60 < 10 ? "0" : "") + std::to_string(minutes % 60) + "'" +
           (lat < 0 ? "S" : "N");
}

void PaintScaleBar(const Sheet& s, Picture& picture) {
    const double pixelsPerMetre = 1.0 / s.projection.MetresPerPixel();
    // One segment a nautical mile, half one, or a cable.
    double unit = 1852.0;
    std::string units = "NAUTICAL MILES";
    // A segment is kept to at most 260 pixels where possible. At 5 m a pixel a mile is 370 pixels,
    // so half miles of 185 pixels are used, and 520 / 185 gives 2 segments, which lies within the
    // range 2 to 6.
    if (unit * pixelsPerMetre > 260.0) unit = 926.0, units = "HALF MILES";
    if (unit * pixelsPerMetre > 260.0) unit = 185.2, units = "CABLES";
    const int segments = std::max(2, std::min(6, static_cast<int>(520.0 / (unit * pixelsPerMetre))));
    const int x0 = static_cast<int>(s.scaleBarAt.column), y0 = static_cast<int>(s.scaleBarAt.row);
    // The ticks run up to segments inclusive so the far end is labelled. The boxes stop one short;
    // even boxes are filled black and odd ones only outlined.
    for (int n = 0; n <= segments; ++n) {
        const int xa = x0 + static_cast<int>(std::lround(n * unit * pixelsPerMetre));
        const int xb = x0 + static_cast<int>(std::lround((n + 1) * unit * pixelsPerMetre));
        if (n < segments)
            for (int y = y0; y < y0 + 9; ++y)
                for (int x = xa; x <= xb; ++x)
                    Plot(picture, x, y, (y == y0 || y == y0 + 8 || x == xa || x == xb || n % 2 == 0) ? kBlack : kPaper);
        const std::string label = std::to_string(n);
        DrawText(picture, label, xa - TextWidth(label, 2) / 2, y0 + 14, 2, kBlack);
    }
    DrawText(picture, units, x0, y0 + 34, 2, kBlack);
    DrawText(picture, "SCALE 1:" + Thousands(s.projection.scale) + " AT LAT " + Latitude(s.projection.trueScaleLat), x0,
             y0 - 24, 2, kBlack);
}

// "49^35'N", with as many decimals of the minute as the graticule needs.
std::string Angle(double degrees, double stepMinutes, char positive, char negative) {
    // Rounding the whole angle to the last shown decimal keeps the minutes below 60. For example,
    // -7.525 with a 0.5-minute step gives 4515 tenths, which is 7 degrees and 31.5 minutes,
    // printed as 7^31.5'W.
    const int decimals = stepMinutes >= 1.0 ? 0 : (stepMinutes >= 0.5 ? 1 : 2);
    const double scale = std::pow(10.0, decimals);
    const long long hundredths = std::llround(std::fabs(degrees) * 60.0 * scale);
    const long long whole = hundredths / static_cast<long long>(60 * scale);
    const double minutes = (hundredths - whole * 60 * scale) / scale;
    char text[40];
    std::snprintf(text, sizeof text, "%lld^%0*.*f'%c", whole, decimals ? decimals + 3 : 2, decimals, minutes,
                  degrees < 0 ? negative : positive);
    return text;
}

// The graticule's values in the collar: longitudes under the bottom edge,
// latitudes beside the left one, where those edges run along the neat line.
void PaintGraticuleLabels(const Sheet& s, Picture& picture) {
    // Only unskewed sheets are labelled. The lower-left corner of the cutline's bounds and the
    // picture's top-right corner set the ranges of longitude and latitude that are tried.
    if (s.projection.skewDegrees != 0.0) return;
    double left = 1e9, bottom = -1e9;
    for (PixelPoint p : s.cutline) {
        left = std::min(left, p.column);
        bottom = std::max(bottom, p.row);
    }
    const double step = s.graticuleMinutes / 60.0;
    const LonLat sw = ToWorld(s.projection, {left, bottom});
    const LonLat ne = ToWorld(s.projection, {static_cast<double>(s.width), 0.0});
    const std::vector<double> bottomEdge = Crossings(s.cutline, bottom - 1.0);
    for (double lon = std::ceil(sw.lon / step) * step; lon < ne.lon; lon += step) {
        const double x = ToPixel(s.projection, {lon, sw.lat}).column;
        // A longitude is labelled only where the cutline spans it one pixel above the cutline's
        // lowest row.
        if (!Inside(bottomEdge, x)) continue;
        const std::string label = Angle(lon, s.graticuleMinutes, 'E', 'W');
        DrawText(picture, label, static_cast<int>(x) - TextWidth(label, 2) / 2, static_cast<int>(bottom) + 13, 2, kBlack);
    }
    for (double lat = std::ceil(sw.lat / step) * step; lat < ne.lat; lat += step) {
        const double y = ToPixel(s.projection, {sw.lon, lat}).row;
        // A latitude needs the cutline to cover the point one pixel right of its leftmost column
        // on that row. Its label is drawn at size 1, starting at column 3.
        if (y < 0.0 || !Inside(Crossings(s.cutline, y), left + 1.0)) continue;
        DrawText(picture, Angle(lat, s.graticuleMinutes, 'N', 'S'), 3, static_cast<int>(y) - 3, 1, kBlack);
    }
}

void PaintLettering(const Sheet& s, Picture& picture) {
    double top = 1e9;
    for (PixelPoint p : s.cutline) top = std::min(top, p.row);
    const int middle = s.width / 2;
    // The title and subtitle are centred on the picture, 76 and 36 pixels above the cutline's top.
    // The sheet number goes in the top-left and bottom-right corners.
    DrawText(picture, s.title, middle - TextWidth(s.title, 4) / 2, static_cast<int>(top) - 76, 4, kBlack);
    const std::string subtitle = "MERCATOR PROJECTION - " + s.datumTitle + " - DEPTHS IN METRES";
    DrawText(picture, subtitle, middle - TextWidth(subtitle, 2) / 2, static_cast<int>(top) - 36, 2, kBlack);
    DrawText(picture, s.number, 14, 14, 3, kBlack);
    DrawText(picture, s.number, s.width - 14 - TextWidth(s.number, 3), s.height - 36, 3, kBlack);

    std::vector<std::string> notes = {
        "NOTES",
        "DEPTHS IN METRES, REDUCED TO LOWEST ASTRONOMICAL TIDE.",
        "POSITIONS ARE REFERRED TO " + s.datumTitle + ".",
    };
    if (s.shiftLatSeconds != 0.0 || s.shiftLonSeconds != 0.0) {
        char shift[96];
        // Shifts are held in seconds and printed in minutes, so -3.6 seconds of latitude reads
        // 0.06' SOUTH.
        std::snprintf(shift, sizeof shift, "FOR WGS 84 MOVE POSITIONS %.2f' %s AND %.2f' %s.",
                      std::fabs(s.shiftLatSeconds) / 60.0, s.shiftLatSeconds < 0 ? "SOUTH" : "NORTH",
                      std::fabs(s.shiftLonSeconds) / 60.0, s.shiftLonSeconds < 0 ? "WEST" : "EAST");
        notes.push_back(shift);
    }
    notes.push_back("EDITION " + std::to_string(s.edition) + " - " + s.editionDate + ".");
    notes.push_back("SYNTHETIC SAMPLE - NOT TO BE USED FOR NAVIGATION.");
    int y = static_cast<int>(s.notesAt.row);
    for (const std::string& line : notes) {
        DrawText(picture, line, static_cast<int>(s.notesAt.column), y, 2, line == "NOTES" ? kMagenta : kBlack);
        y += 18;
    }
}

}  // namespace

Picture PaintSheet(const Sheet& s) {
    Picture picture;
    picture.width = s.width;
    picture.height = s.height;
    picture.pixels.assign(static_cast<size_t>(s.width) * s.height, kPaper);
    // The order matters: the base sets every pixel, features go over it, and the collar then
    // papers whatever fell outside the cutline. The scale bar, labels and lettering come last so
    // the collar does not erase them.
    PaintBase(s, picture);
    PaintFeatures(s, picture);
    PaintCollar(s, picture);
    PaintScaleBar(s, picture);
    PaintGraticuleLabels(s, picture);
    PaintLettering(s, picture);
    return picture;
}

}  // namespace portfolio
}  // namespace samples
