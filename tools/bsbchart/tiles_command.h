// bsbchart tiles: a folder of charts as an offline tile pack (MBTiles or
// PMTiles), in shards for many machines, and the shards merged.
#ifndef BSBCHART_COMMAND_TILES_COMMAND_H
#define BSBCHART_COMMAND_TILES_COMMAND_H

#include <string>
#include <vector>

namespace command {

// What `bsbchart help tiles` prints.
extern const char kTilesHelp[];

// `args` as the command got them, "tiles" first. The exit status.
int RunTiles(const std::vector<std::string>& args);

}  // namespace command

#endif
