// Where the plotter's map comes from: a set of charts on Web Mercator, as
// quilted tiles of them all and tiles of each one, the charts at a point
// and what each chart is. The server asks only this, so a chart folder, a
// catalogue or a tile pack can each stand behind it.
#ifndef BSBCHART_COMMAND_SERVE_SOURCE_H
#define BSBCHART_COMMAND_SERVE_SOURCE_H

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "json_text.h"

namespace serve {

constexpr uint32_t kTileSize = 256;
constexpr uint32_t kMaxZoom = 24;

struct ChartSummary {
    uint32_t index = 0;  // the source's own number for it
    std::string id;    // the name requests use: letters, digits, '.', '_', '-'
    std::string file;  // the file's name, without its directory
    std::string name, number, edition, editionDate;
    double scale = 0.0;                      // 1:scale; 0 unknown
    uint32_t width = 0, height = 0;          // raster pixels
    double west = 0, south = 0, east = 0, north = 0;  // WGS84; west > east across 180
    double metresPerPixel = 0.0;             // ground size of a chart pixel; 0 unknown
    std::vector<std::array<double, 2>> outline;  // coverage polygon, longitude and latitude
    uint32_t palettes = 0;                   // bit (1 << palette) for each palette it has
    int minZoom = 0, maxZoom = 0;            // the whole chart in a tile .. 4 x past its pixels
};

// A tile: 256 x 256 pixels, blue, green, red, alpha (straight), rows top
// first.
using TilePixels = std::vector<uint8_t>;

class TileSource {
public:
    virtual ~TileSource() = default;
    virtual size_t Count() const = 0;
    virtual const ChartSummary& Chart(size_t index) const = 0;
    // Files that could not be used, and why.
    virtual std::vector<std::pair<std::string, std::string>> Failures() const = 0;
    // The charts whose coverage holds the point, most detailed first.
    virtual std::vector<size_t> ChartsAt(double longitude, double latitude) const = 0;
    // Every chart's coverage polygon as a GeoJSON FeatureCollection, each
    // feature's "properties" with the chart's "index" in the source.
    virtual std::string OutlinesGeoJson() const = 0;
    // Everything the chart's header says, for the page's metadata panel.
    virtual command::Json Metadata(size_t index) const = 0;
    // Tile z/x/y of every chart quilted (`chart` < 0) or of one chart, in
    // `palette` (a chart without it falls back to its RGB/ colours). Empty
    // on success, else why (`*clientFault`: the request, not the charts).
    virtual std::string Tile(int64_t chart, uint32_t z, uint32_t x, uint32_t y, int palette, TilePixels& pixels,
                             bool* clientFault) const = 0;
};

// The library's catalogue of one folder (searched for ".kap" files in any
// case) or of chart files; tiles drawn with `colourFlags`. Files that
// cannot be used are listed as failures. Null, with the reason, when the
// catalogue cannot be made.
std::unique_ptr<TileSource> OpenChartCatalog(const std::vector<std::string>& paths, uint32_t colourFlags,
                                             std::string& problem);

// "rgb", "day", "dsk", "ngt", ... (the palette's record key in lower case),
// or -1.
int PaletteFromName(const std::string& name);
std::string PaletteName(int palette);

}  // namespace serve

#endif
