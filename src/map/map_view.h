// Rendering a chart into a map view: a Web Mercator tile or a plotter's
// screen, each output pixel standing for one point of the spherical Mercator
// plane, taken to the chart's pixels through its world-to-pixel polynomials.
#ifndef BSBCHART_MAP_VIEW_H
#define BSBCHART_MAP_VIEW_H

#include <stdint.h>

#include "header/georef_records.h"
#include "header/polynomial.h"
#include "window/window_rows.h"

namespace bsb {

// The Mercator plane in units of the world's side, u east from the
// antimeridian, v south from the top: output position (px, py), the pixel
// centre of pixel (i, j) being (i + 0.5, j + 0.5), stands for
// u = u0 + a·px + b·py, v = v0 + c·px + d·py.
struct MapView {
    double u0, v0, a, b, c, d;
    uint32_t width, height;
};

// The largest side of a view.
const uint32_t kMaxViewSide = 8192;

// What takes a WGS84 position to a chart pixel: less the datum shift
// (degrees), longitude brought within 180 degrees of the chart's centre,
// plus CPH, through WPX/ and WPY/. The border polygon, in the chart's
// datum, cuts the collar away when it has 3 vertices or more.
struct MapGeoref {
    const ChartPolynomial* wpx;
    const ChartPolynomial* wpy;
    double cph;
    double shiftLatitude, shiftLongitude;
    double centreLongitude;
    const PolygonVertex* polygon;
    uint32_t polygonCount;
};

// A footprint up to this many chart pixels across takes the nearest sample.
const double kNearestSpan = 1.5;

// The view of a tile: zoom z, column x, row y, `size` pixels a side.
MapView TileView(uint32_t z, uint32_t x, uint32_t y, uint32_t size);

// The view centred on WGS84 `longitude`, `latitude`, `metres` per pixel at
// the centre, `bearing` (degrees) shown up.
MapView CentredView(double longitude, double latitude, double metres, double bearing,
                    uint32_t width, uint32_t height);

// The WGS84 position of Mercator point (u, v), longitude in degrees east of
// the antimeridian less 180.
void MercatorToWgs84(double u, double v, double* longitude, double* latitude);

// The Mercator ordinate v of a latitude (degrees, within the poles).
double MercatorOrdinate(double latitude);

// The latitude alone, of Mercator ordinate v.
double MercatorLatitude(double v);

// The chart pixel position (column, row) and chart-datum position of a WGS84
// one; false when the polynomials give no number.
bool MapToChart(const MapGeoref& g, double longitude, double latitude, double* column,
                double* row, double* chartLongitude, double* chartLatitude);

// The chart-datum position of a WGS84 one.
void ChartDatumPosition(const MapGeoref& g, double longitude, double latitude, double* chartLongitude,
                        double* chartLatitude);

// The chart pixel position of output position (px, py), worked out exactly;
// NAN where the polynomials give no number.
void ViewToChart(const MapView& v, const MapGeoref& g, double px, double py, double* column, double* row);

// ViewToChart for a view not turned (b and c 0), whose output row at px
// lies on WGS84 `latitude`: the same position, the latitude given.
void LatitudeToChart(const MapView& v, const MapGeoref& g, double px, double latitude, double* column,
                     double* row);

// The error allowed to a chart position interpolated over the grid, in
// chart pixels, where an output pixel spans `scale` chart pixels (along its
// shorter side): an eighth of a chart pixel, or a sixty-fourth of the output
// pixel where that is larger (zoomed out, where a footprint's average
// barely moves with its edges).
double GridTolerance(double scale);

// The chart positions of output rows j0 … j0 + rows - 1, exact on a grid
// and interpolated between within GridTolerance: `corners` receives
// (width + 1) × (rows + 1) pairs (column, row) at whole output positions
// (i, j0 + j), `centres` width × rows pairs at pixel centres. NAN where the
// polynomials give no number.
void GridPositions(const MapView& view, const MapGeoref& georef, uint32_t j0, uint32_t rows,
                   double* corners, double* centres);

// Whether a chart-datum position lies inside the border polygon (even-odd
// rule); true without a polygon.
bool InsideBorder(const MapGeoref& g, double chartLongitude, double chartLatitude);

// The border's crossings of chart-datum latitude `chartLatitude`: the
// longitudes where its edges cross it, as InsideBorder finds them, into
// `at` (room for every vertex), sorted. Returns how many there are.
uint32_t BorderCrossings(const MapGeoref& g, double chartLatitude, double* at);

// InsideBorder along a latitude whose crossings are `at`.
bool InsideCrossings(const double* at, uint32_t count, double chartLongitude);

// The WGS84 rectangle the view covers: west and east (east - west below
// 360 unless it goes all round), north and south.
void ViewBounds(const MapView& view, double* west, double* north, double* east, double* south);

// The view's bitmap with nothing drawn: fully transparent, the palette
// still checked.
bool EmptyMapView(WindowFrame* frame, const MapView& view, PaletteChoice palette);

// Renders the view into a 32-bit bitmap (blue, green, red, alpha) of the
// frame: colours from `palette`, alpha 0 outside the raster or the border.
bool RenderMapView(WindowFrame* frame, const MapView& view, const MapGeoref& georef,
                   PaletteChoice palette);

}  // namespace bsb

#endif
