// MBTiles 1.3 packs through SQLite. Identical tiles are stored once: a
// `map` table of tile positions and an `images` table of blobs, joined by
// the `tiles` view; rows in the TMS order (row 0 at the south).
#ifndef BSBCHART_COMMAND_PACK_MBTILES_H
#define BSBCHART_COMMAND_PACK_MBTILES_H

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "pack_file.h"

struct sqlite3;
struct sqlite3_stmt;

namespace command {

class MbtilesWriter {
public:
    MbtilesWriter() = default;
    ~MbtilesWriter();
    MbtilesWriter(const MbtilesWriter&) = delete;
    MbtilesWriter& operator=(const MbtilesWriter&) = delete;

    // A database under a temporary name beside `path`. Empty on success.
    std::string Open(const std::string& path);
    // A tile in the XYZ scheme (row 0 at the north), any order. Tiles are
    // written in transactions of a batch each: EndBatch commits one.
    std::string Add(uint32_t z, uint32_t x, uint32_t y, const std::vector<uint8_t>& data);
    std::string EndBatch();
    // The metadata and the `tiles` view, then the rename to `path`: until
    // then the file holds no `tiles` and opens as no pack.
    std::string Finish(const PackInfo& info);

private:
    std::string Problem(const char* step) const;
    std::string Execute(const char* sql);
    std::string FindImage(const std::vector<uint8_t>& data, uint64_t hash, int64_t& image);

    TemporaryFile file_;
    sqlite3* db_ = nullptr;
    sqlite3_stmt* insertImage_ = nullptr;
    sqlite3_stmt* insertMap_ = nullptr;
    sqlite3_stmt* selectImage_ = nullptr;
    bool inTransaction_ = false;
    std::unordered_map<uint64_t, int64_t> images_;  // content hash to image id
};

// An MBTiles pack opened read-only, SQLite in its defensive mode.
class MbtilesReader {
public:
    MbtilesReader() = default;
    ~MbtilesReader();
    MbtilesReader(const MbtilesReader&) = delete;
    MbtilesReader& operator=(const MbtilesReader&) = delete;

    std::string Open(const std::string& path);
    const PackInfo& info() const { return info_; }
    // XYZ scheme; `found` false when the pack has no such tile.
    std::string Tile(uint32_t z, uint32_t x, uint32_t y, std::vector<uint8_t>& data, bool& found) const;
    // Every tile (XYZ scheme); the callback returns false to stop.
    std::string ForEach(const std::function<bool(uint32_t z, uint32_t x, uint32_t y,
                                                 const std::vector<uint8_t>& data)>& visit) const;

private:
    sqlite3* db_ = nullptr;
    PackInfo info_;
};

// The file's first bytes name an SQLite database.
bool LooksLikeSqlite(const uint8_t* bytes, size_t size);

}  // namespace command

#endif
