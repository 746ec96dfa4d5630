// Writes the PMTiles fuzz target's seeds: small archives as the writer makes
// them, one of a single tile, one of runs and repeats, one with leaf
// directories.
//   pmtiles_seeds DIR
#include <cstdio>
#include <string>
#include <vector>

#include "pack_pmtiles.h"

namespace {

bool Write(const std::string& path, uint32_t zooms, uint32_t distinctEvery) {
    command::PmtilesWriter writer;
    std::string problem = writer.Open(path);
    uint64_t count = 0;
    for (uint32_t z = 0; z <= zooms && problem.empty(); ++z)
        for (uint64_t id = 0; id < (uint64_t{1} << (2 * z)) && problem.empty(); ++id) {
            uint32_t tz, x, y;
            command::TileOfId(((uint64_t{1} << (2 * z)) - 1) / 3 + id, tz, x, y);
            const std::string text = (count++ % distinctEvery) ? "sea" : "tile " + std::to_string(count);
            problem = writer.Add(tz, x, y, std::vector<uint8_t>(text.begin(), text.end()));
        }
    command::PackInfo info;
    info.name = "seed";
    info.maxZoom = zooms;
    if (problem.empty()) problem = writer.Finish(info);
    if (!problem.empty()) std::fprintf(stderr, "pmtiles_seeds: %s: %s\n", path.c_str(), problem.c_str());
    return problem.empty();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: pmtiles_seeds DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    const bool written = Write(dir + "/one", 0, 1) && Write(dir + "/runs", 3, 5) && Write(dir + "/leaves", 6, 1);
    return written ? 0 : 1;
}
