// PMTiles version 3 archives: one file of tiles read by HTTP range
// requests. The writer takes tiles in tile-id order and keeps identical
// neighbours as one run-length entry; the reader treats the file as
// untrusted and bounds every offset, length, count and varint.
#ifndef BSBCHART_COMMAND_PACK_PMTILES_H
#define BSBCHART_COMMAND_PACK_PMTILES_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "pack_file.h"

namespace command {

// The deepest zoom a tile id names here.
constexpr uint32_t kMaxTileIdZoom = 26;

// Position of (z, x, y) on the series of Hilbert curves, zoom 0 first.
uint64_t TileId(uint32_t z, uint32_t x, uint32_t y);
// The inverse; false for an id past zoom kMaxTileIdZoom.
bool TileOfId(uint64_t id, uint32_t& z, uint32_t& x, uint32_t& y);

struct PmtilesEntry {
    uint64_t tileId = 0;
    uint64_t offset = 0;
    uint32_t length = 0;
    uint32_t runLength = 0;  // 0: a leaf directory
};

// Directory bytes (uncompressed) of `entries`, and back. Decoding fails
// (false) on a truncated or overlong varint, a count the bytes cannot hold,
// ids that overflow or go backwards, or bytes left over.
void EncodeDirectory(const std::vector<PmtilesEntry>& entries, std::vector<uint8_t>& out);
bool DecodeDirectory(const uint8_t* bytes, size_t size, std::vector<PmtilesEntry>& entries);

class PmtilesWriter {
public:
    PmtilesWriter() = default;
    ~PmtilesWriter();
    PmtilesWriter(const PmtilesWriter&) = delete;
    PmtilesWriter& operator=(const PmtilesWriter&) = delete;

    // Tile data go to a scratch file beside `path`, removed by the system
    // however the process ends. Empty on success, else the reason.
    std::string Open(const std::string& path);
    // Tiles in increasing tile-id order.
    std::string Add(uint32_t z, uint32_t x, uint32_t y, const std::vector<uint8_t>& data);
    // Writes the archive under a temporary name and renames it to `path`.
    std::string Finish(const PackInfo& info);

private:
    std::string WriteData(const std::vector<uint8_t>& data, uint64_t& offset);
    bool SameBytes(uint64_t offset, const std::vector<uint8_t>& data);

    std::string path_;
    int scratch_ = -1;
    uint64_t dataSize_ = 0;
    uint64_t addressed_ = 0;
    uint64_t contents_ = 0;
    std::vector<PmtilesEntry> entries_;
    // Where each distinct content lies, by its hash.
    std::unordered_map<uint64_t, std::pair<uint64_t, uint32_t>> stored_;
    std::vector<uint8_t> lastData_;
};

// A PMTiles archive opened for reading.
class PmtilesReader {
public:
    PmtilesReader() = default;
    // `read(offset, length, out)` gives exactly those bytes or false;
    // `size` is the file's size. Empty on success, else what is wrong.
    using ReadRange = std::function<bool(uint64_t offset, size_t length, std::vector<uint8_t>& out)>;
    std::string Open(ReadRange read, uint64_t size);
    const PackInfo& info() const { return info_; }
    uint8_t tileType() const { return tileType_; }

    // The tile's bytes; `found` false (and empty) when the archive has none.
    std::string Tile(uint32_t z, uint32_t x, uint32_t y, std::vector<uint8_t>& data, bool& found) const;
    // Every tile in tile-id order, at most `limit` of them (runs counted
    // tile by tile); the callback returns false to stop.
    std::string ForEach(const std::function<bool(uint32_t z, uint32_t x, uint32_t y,
                                                 const std::vector<uint8_t>& data)>& visit,
                        uint64_t limit) const;

private:
    std::string Directory(uint64_t offset, uint64_t length, std::vector<PmtilesEntry>& entries) const;
    std::string Walk(const std::vector<PmtilesEntry>& entries, int depth, uint64_t& budget,
                     const std::function<bool(uint32_t, uint32_t, uint32_t, const std::vector<uint8_t>&)>& visit,
                     bool& stopped) const;

    ReadRange read_;
    uint64_t size_ = 0;
    uint64_t leafOffset_ = 0, leafLength_ = 0, dataOffset_ = 0, dataLength_ = 0;
    uint8_t compression_ = 1;
    uint8_t tileType_ = 0;
    std::vector<PmtilesEntry> root_;
    PackInfo info_;
};

// The archive's first bytes name PMTiles.
bool LooksLikePmtiles(const uint8_t* bytes, size_t size);

}  // namespace command

#endif
