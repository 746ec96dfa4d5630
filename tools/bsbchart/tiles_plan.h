// Which tiles a pack holds: wherever a chart covers, at the zooms asked
// for, in tile-id order; and a shard's share of them, balanced by work.
#ifndef BSBCHART_COMMAND_TILES_PLAN_H
#define BSBCHART_COMMAND_TILES_PLAN_H

#include <cstdint>
#include <string>
#include <vector>

#include "pack_file.h"
#include "tiles_source.h"

namespace command {

constexpr uint32_t kMaxShards = 65536;
// Planned tiles at most: with at most 2^16 charts on a tile, work times
// shards stays within 64 bits.
constexpr uint64_t kMaxPlannedTiles = uint64_t{1} << 31;

struct ZoomRange {
    uint32_t min = 0, max = 0;
};

// The charts' own range: the most detailed chart's native zoom, down to
// the highest zoom at which the charts' bounds fit 2 x 2 tiles.
ZoomRange DefaultZooms(const std::vector<SourceChart>& charts);

// The chart's own zoom: the least at which a tile pixel is no larger on
// the ground than a chart pixel (a twentieth of a zoom allowed).
uint32_t NativeZoom(const SourceChart& chart);

struct PlannedTile {
    uint64_t id;      // TileId
    uint32_t weight;  // charts that meet the tile: the work it takes
};

// Every tile a chart's bounds meet in `zooms`; with `capAtNative` a chart
// only up to its native zoom. Sorted by id. Fails beyond `limit` tiles.
std::string PlanTiles(const std::vector<SourceChart>& charts, ZoomRange zooms, bool capAtNative, uint64_t limit,
                      std::vector<PlannedTile>& tiles);

// Shard `index` of `count`: the tiles whose work, summed in id order
// before them, falls in the shard's equal part of the whole. Contiguous
// runs of ids, the same on every machine. `count` at most kMaxShards.
std::vector<uint64_t> ShardOf(const std::vector<PlannedTile>& tiles, uint32_t index, uint32_t count);

// The pack's metadata from the charts: bounds, centre, names and editions.
PackInfo DescribeCharts(const std::vector<SourceChart>& charts, ZoomRange zooms, const std::string& format);

}  // namespace command

#endif
