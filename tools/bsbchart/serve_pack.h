// A tile pack (MBTiles or PMTiles) served as the plotter's map.
#ifndef BSBCHART_COMMAND_SERVE_PACK_H
#define BSBCHART_COMMAND_SERVE_PACK_H

#include <memory>
#include <string>

#include "serve_source.h"

namespace serve {

// The name ends in .mbtiles or .pmtiles (any case).
bool IsPackName(const std::string& path);

// The pack as one chart whose tiles are the pack's; null, with the reason,
// when it cannot be read.
std::unique_ptr<TileSource> OpenPack(const std::string& path, std::string& problem);

}  // namespace serve

#endif
