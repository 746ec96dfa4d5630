/*
 * Converts between chart pixels and longitude and latitude using spherical Mercator, true to scale
 * at one latitude and rotated by the skew angle about the pivot pixel. ToPixel and ToWorld share
 * PixelsPerRadian; ToWorld applies the transposed rotation and the inverse Mercator, so each
 * function undoes the other.
 */
#include "projection.h"

#include <cmath>

namespace samples {

namespace {

double MercatorY(double latDegrees) { return std::log(std::tan(kPi / 4.0 + latDegrees * kDegree / 2.0)); }

double LatitudeOf(double mercatorY) { return (2.0 * std::atan(std::exp(mercatorY)) - kPi / 2.0) / kDegree; }

// Pixels per radian of longitude.
double PixelsPerRadian(const Projection& p) {
    // At 25 metres per pixel and 49.5 degrees, this is about 2,892 pixels per degree of longitude.
    return kEarthRadius * std::cos(p.trueScaleLat * kDegree) / p.MetresPerPixel();
}

}  // namespace

PixelPoint ToPixel(const Projection& p, LonLat world) {
    const double k = PixelsPerRadian(p);
    const double u = k * (world.lon - p.pivotWorld.lon) * kDegree;                 // pixels east
    const double v = -k * (MercatorY(world.lat) - MercatorY(p.pivotWorld.lat));  // pixels south
    const double theta = p.skewDegrees * kSkewRadiansPerDegree;
    const double c = std::cos(theta), s = std::sin(theta);
    return {p.pivot.column + c * u - s * v, p.pivot.row + s * u + c * v};
}

LonLat ToWorld(const Projection& p, PixelPoint pixel) {
    const double k = PixelsPerRadian(p);
    const double theta = p.skewDegrees * kSkewRadiansPerDegree;
    const double c = std::cos(theta), s = std::sin(theta);
    const double dc = pixel.column - p.pivot.column, dr = pixel.row - p.pivot.row;
    const double u = c * dc + s * dr, v = -s * dc + c * dr;
    // v counts southward, so it is subtracted from the pivot's Mercator y.
    return {p.pivotWorld.lon + u / k / kDegree, LatitudeOf(MercatorY(p.pivotWorld.lat) - v / k)};
}

PixelPoint NorthOnChart(const Projection& p) {
    const double theta = p.skewDegrees * kSkewRadiansPerDegree;
    // A skew of 0 gives (0, -1), which is straight up the image.
    return {std::sin(theta), -std::cos(theta)};
}

}  // namespace samples
