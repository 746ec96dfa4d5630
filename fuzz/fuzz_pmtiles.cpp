// The PMTiles reader of `bsbchart tiles --merge` and of serving packs, on
// archives from elsewhere: every offset, length, count and varint of the
// input bounded. Reads go through a memory buffer that aborts on any range
// outside it the reader asks for.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "pack_pmtiles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<command::PmtilesEntry> entries;
    command::DecodeDirectory(data, size, entries);

    command::PmtilesReader reader;
    const std::string problem = reader.Open(
        [data, size](uint64_t offset, size_t length, std::vector<uint8_t>& out) {
            // The reader checks ranges against the size it was given.
            if (offset > size || length > size - offset) std::abort();
            out.assign(data + offset, data + offset + length);
            return true;
        },
        size);
    if (!problem.empty()) return 0;
    std::vector<uint8_t> tile;
    bool found = false;
    for (uint32_t z = 0; z < 4; ++z)
        for (uint32_t x = 0; x < (1u << z); ++x) reader.Tile(z, x, (x * 7) & ((1u << z) - 1), tile, found);
    // Every entry's own tile, leaves included, up to a bound.
    uint64_t visited = 0;
    reader.ForEach(
        [&](uint32_t z, uint32_t x, uint32_t y, const std::vector<uint8_t>&) {
            std::vector<uint8_t> again;
            bool there = false;
            if (++visited <= 64) reader.Tile(z, x, y, again, there);
            return true;
        },
        4096);
    return 0;
}
