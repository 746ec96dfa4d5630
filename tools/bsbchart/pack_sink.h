// Tile packs by their file name: .mbtiles or .pmtiles, written or read.
#ifndef BSBCHART_COMMAND_PACK_SINK_H
#define BSBCHART_COMMAND_PACK_SINK_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pack_file.h"

namespace command {

enum class PackKind { Mbtiles, Pmtiles };

// The kind a pack's name asks for (.mbtiles or .pmtiles, any case); false
// for any other name.
bool PackKindOfName(const std::string& path, PackKind& kind);

// A pack being written: tiles in tile-id order (PMTiles needs it), a batch
// at a time, then Finish.
class PackSink {
public:
    static std::unique_ptr<PackSink> Create(PackKind kind);
    virtual ~PackSink() = default;
    virtual std::string Open(const std::string& path) = 0;
    virtual std::string Add(uint32_t z, uint32_t x, uint32_t y, const std::vector<uint8_t>& data) = 0;
    virtual std::string EndBatch() = 0;
    virtual std::string Finish(const PackInfo& info) = 0;
};

// A pack opened for reading, of either kind (told by its first bytes).
class PackSource {
public:
    static std::unique_ptr<PackSource> Open(const std::string& path, std::string& problem);
    virtual ~PackSource() = default;
    virtual const PackInfo& info() const = 0;
    virtual std::string Tile(uint32_t z, uint32_t x, uint32_t y, std::vector<uint8_t>& data, bool& found) const = 0;
    virtual std::string ForEach(
        const std::function<bool(uint32_t, uint32_t, uint32_t, const std::vector<uint8_t>&)>& visit) const = 0;
};

}  // namespace command

#endif
