/*
 * Plans the Web Mercator tiles a set of charts covers. It converts chart bounds to tile columns
 * and rows, one rectangle or two for a chart across 180 degrees. DefaultZooms picks a range from
 * each chart's native zoom and the charts' overall bounds. PlanTiles lists every covered tile
 * once, with a weight that counts the rectangles covering it, and ShardOf splits that sorted list
 * by weight. DescribeCharts fills a pack's metadata from the same bounds.
 */
#include "tiles_plan.h"

#include <algorithm>
#include <cmath>

#include "pack_pmtiles.h"

namespace command {

namespace {

// The latitude where the Web Mercator map becomes square; latitudes are clamped to it.
constexpr double kMaxLatitude = 85.05112878;
constexpr double kPi = 3.14159265358979323846;
constexpr double kEarthRadius = 6378137.0;
constexpr uint32_t kTileSize = 256;

// At zoom 1, longitude 0 gives (180 / 360) * 2 = 1, so column 1; longitude 180 gives 2, which is
// clamped to 1.
uint32_t Column(double longitude, uint32_t z) {
    const double n = std::ldexp(1.0, static_cast<int>(z));
    const double x = std::floor((longitude + 180) / 360 * n);
    return static_cast<uint32_t>(std::clamp(x, 0.0, n - 1));
}

uint32_t Row(double latitude, uint32_t z) {
    const double n = std::ldexp(1.0, static_cast<int>(z));
    const double phi = std::clamp(latitude, -kMaxLatitude, kMaxLatitude) * kPi / 180;
    // Row 0 is the north edge, so rows grow southward; latitude 0 at zoom 1 gives row 1.
    const double y = std::floor((1 - std::log(std::tan(phi) + 1 / std::cos(phi)) / kPi) / 2 * n);
    return static_cast<uint32_t>(std::clamp(y, 0.0, n - 1));
}

struct TileRect {
    uint32_t x0, y0, x1, y1;  // inclusive
};

// The chart's bounds as one or two (across 180 degrees) tile rectangles.
std::vector<TileRect> RectsOf(const SourceChart& chart, uint32_t z) {
    // The north edge gives the top row, which is the smaller number.
    const uint32_t top = Row(chart.north, z), bottom = Row(chart.south, z);
    if (chart.west <= chart.east) return {{Column(chart.west, z), top, Column(chart.east, z), bottom}};
    // A chart with west greater than east crosses 180 degrees: west 170 and east -170 at zoom 2
    // give columns 3 to 3 and 0 to 0.
    return {{Column(chart.west, z), top, (1u << z) - 1, bottom}, {0, top, Column(chart.east, z), bottom}};
}

uint64_t TileCount(const TileRect& rect) {
    // The ends are inclusive, hence the + 1.
    return uint64_t{rect.x1 - rect.x0 + 1} * (rect.y1 - rect.y0 + 1);
}

void Bounds(const std::vector<SourceChart>& charts, double& west, double& south, double& east, double& north) {
    // Starting inverted lets the first chart set every edge; a chart across 180 widens the result
    // to the whole width, so west never exceeds east once any chart is seen.
    west = 180, east = -180, south = 90, north = -90;
    for (const SourceChart& chart : charts) {
        if (chart.west > chart.east) west = -180, east = 180;  // across 180: the whole width
        west = std::min(west, chart.west);
        east = std::max(east, chart.east);
        south = std::min(south, chart.south);
        north = std::max(north, chart.north);
    }
    south = std::max(south, -kMaxLatitude);
    north = std::min(north, kMaxLatitude);
}

}  // namespace

// The zoom at which a tile pixel at the chart's middle latitude is no larger than the chart's
// pixel. At the equator zoom 0 is 156543 m per pixel, so a 10 m chart gives log2 15654 = 13.93 and
// zoom 14. The 0.05 lets a result of 14.03 round to 14, not 15.
uint32_t NativeZoom(const SourceChart& chart) {
    const double latitude = std::min(85.0, std::fabs((chart.north + chart.south) / 2)) * kPi / 180;
    const double zoom0 = std::cos(latitude) * 2 * kPi * kEarthRadius / kTileSize;
    const double zoom = std::ceil(std::log2(zoom0 / chart.metresPerPixel) - 0.05);
    return static_cast<uint32_t>(std::clamp(zoom, 0.0, 24.0));
}

ZoomRange DefaultZooms(const std::vector<SourceChart>& charts) {
    ZoomRange zooms;
    for (const SourceChart& chart : charts) zooms.max = std::max(zooms.max, NativeZoom(chart));
    SourceChart all;
    Bounds(charts, all.west, all.south, all.east, all.north);
    zooms.min = zooms.max;
    // Steps down from the most detailed zoom until the charts' bounds fit within 4 tiles, or zoom
    // 0 is reached.
    while (zooms.min > 0) {
        const TileRect rect = RectsOf(all, zooms.min)[0];
        if (TileCount(rect) <= 4) break;
        --zooms.min;
    }
    return zooms;
}

std::string PlanTiles(const std::vector<SourceChart>& charts, ZoomRange zooms, bool capAtNative, uint64_t limit,
                      std::vector<PlannedTile>& tiles) {
    tiles.clear();
    uint64_t count = 0;
    // Pass 0 only counts tiles, duplicates included, to check the limit and reserve memory; pass 1
    // lists them.
    for (int pass = 0; pass < 2; ++pass) {
        std::vector<uint64_t> ids;
        for (const SourceChart& chart : charts) {
            // With the cap, a chart is drawn up to its own zoom but never below the minimum: with
            // zooms 5-12, native zoom 9 gives 5 to 9 and native zoom 3 gives 5 to 5.
            const uint32_t top = capAtNative ? std::max(zooms.min, std::min(zooms.max, NativeZoom(chart))) : zooms.max;
            for (uint32_t z = zooms.min; z <= top; ++z)
                for (const TileRect& rect : RectsOf(chart, z)) {
                    if (pass == 0) {
                        count += TileCount(rect);
                        continue;
                    }
                    for (uint32_t y = rect.y0; y <= rect.y1; ++y)
                        for (uint32_t x = rect.x0; x <= rect.x1; ++x) ids.push_back(TileId(z, x, y));
                }
        }
        if (pass == 0) {
            if (count > limit)
                return "the charts cover " + std::to_string(count) + " tiles at zooms " + std::to_string(zooms.min) +
                       "-" + std::to_string(zooms.max) + ", more than " + std::to_string(limit) +
                       "; ask for fewer zooms";
            ids.reserve(static_cast<size_t>(count));
            continue;
        }
        // After sorting, equal ids are adjacent, and each becomes one tile weighted by its count,
        // capped at 65535.
        std::sort(ids.begin(), ids.end());
        for (size_t i = 0; i < ids.size();) {
            size_t j = i;
            while (j < ids.size() && ids[j] == ids[i]) ++j;
            tiles.push_back({ids[i], static_cast<uint32_t>(std::min<size_t>(j - i, 65535))});
            i = j;
        }
    }
    return "";
}

std::vector<uint64_t> ShardOf(const std::vector<PlannedTile>& tiles, uint32_t index, uint32_t count) {
    uint64_t total = 0;
    for (const PlannedTile& tile : tiles) total += tile.weight;
    std::vector<uint64_t> ids;
    uint64_t before = 0;
    for (const PlannedTile& tile : tiles) {
        // The shard whose part of the work this tile starts in (the plan's
        // limit keeps the product within 64 bits).
        const uint64_t shard = before * count / total;
        if (shard == index) ids.push_back(tile.id);
        before += tile.weight;
    }
    return ids;
}

PackInfo DescribeCharts(const std::vector<SourceChart>& charts, ZoomRange zooms, const std::string& format) {
    PackInfo info;
    info.format = format;
    Bounds(charts, info.west, info.south, info.east, info.north);
    info.minZoom = zooms.min;
    info.maxZoom = zooms.max;
    info.centreLongitude = (info.west + info.east) / 2;
    info.centreLatitude = (info.south + info.north) / 2;
    // The centre zoom is two above the minimum, but never above the maximum.
    info.centreZoom = std::min(zooms.max, zooms.min + 2);
    // The most detailed chart names a pack of one; a folder is named for its count.
    info.name = charts.size() == 1 && !charts[0].name.empty() ? charts[0].name
                                                               : std::to_string(charts.size()) + " charts";
    info.description = "BSB raster charts quilted by bsbchart: " + std::to_string(charts.size()) + " chart" +
                        (charts.size() == 1 ? "" : "s");
    // At most 100 charts are named, and the rest are counted.
    const size_t listed = std::min<size_t>(charts.size(), 100);
    for (size_t i = 0; i < listed; ++i) {
        const SourceChart& chart = charts[charts.size() - 1 - i];  // the most detailed first
        if (i) info.attribution += "; ";
        info.attribution += chart.name.empty() ? chart.path : chart.name;
        if (!chart.edition.empty()) info.attribution += " (edition " + chart.edition + ")";
    }
    if (listed < charts.size()) info.attribution += "; and " + std::to_string(charts.size() - listed) + " more";
    return info;
}

}  // namespace command
