// How a portfolio chart's pixels lie on the world: a spherical Mercator
// projection, true to scale at one latitude, turned by the chart's skew
// angle about a pivot pixel.
#ifndef SAMPLES_PROJECTION_H
#define SAMPLES_PROJECTION_H

namespace samples {

constexpr double kEarthRadius = 6378137.0;
constexpr double kPi = 3.14159265358979323846;
constexpr double kDegree = kPi / 180.0;
// The library turns a skew angle into radians with pi rounded to ten digits;
// the charts are turned by the same factor, so that its upright windows
// match the picture exactly.
constexpr double kSkewRadiansPerDegree = 0.017453292522222223;

struct LonLat {
    double lon = 0.0;
    double lat = 0.0;
};

// Continuous pixel position: pixel (i, j) covers [i, i + 1) x [j, j + 1),
// its centre is (i + 0.5, j + 0.5).
struct PixelPoint {
    double column = 0.0;
    double row = 0.0;
};

struct Projection {
    double scale = 0.0;          // the chart's natural scale denominator
    int drawingUnits = 254;      // pixels per inch of the printed chart
    double trueScaleLat = 0.0;   // degrees
    double skewDegrees = 0.0;    // one step east on the ground moves (cos, sin) in pixels
    PixelPoint pivot;            // the pixel position that lies on pivotWorld
    LonLat pivotWorld;           // in the chart's own datum

    // Ground metres one pixel spans at the true-scale latitude.
    double MetresPerPixel() const { return scale * 0.0254 / drawingUnits; }
};

PixelPoint ToPixel(const Projection& projection, LonLat world);
LonLat ToWorld(const Projection& projection, PixelPoint pixel);

// The pixel offset of one ground step: north on the chart as (column, row).
PixelPoint NorthOnChart(const Projection& projection);

}  // namespace samples

#endif
