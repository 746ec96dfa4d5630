/*
 * Writes and reads MBTiles packs in SQLite. MbtilesWriter creates the database in a TemporaryFile,
 * stores each distinct tile image once in `images` and each position in `map`, and only in Finish
 * adds the metadata table and the `tiles` view, closes SQLite and renames the file into place. The
 * order is Open, then Add any number of times with EndBatch between batches, then Finish.
 * MbtilesReader opens an existing pack read-only, reads its metadata into a PackInfo and looks
 * tiles up through the `tiles` view, converting rows between TMS and XYZ.
 */
#include "pack_mbtiles.h"

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace command {

namespace {

// Journal and syncing are off because an export that fails is removed whole and never reopened.
// The unique index makes a second tile at the same zoom, column and row fail its insert.
const char kSchema[] =
    "PRAGMA journal_mode = OFF;"  // a failed export is thrown away whole
    "PRAGMA synchronous = OFF;"
    "PRAGMA page_size = 4096;"
    "CREATE TABLE images (tile_id INTEGER PRIMARY KEY, tile_data BLOB NOT NULL);"
    "CREATE TABLE map (zoom_level INTEGER, tile_column INTEGER, tile_row INTEGER, tile_id INTEGER);"
    "CREATE UNIQUE INDEX map_index ON map (zoom_level, tile_column, tile_row);";

// Run last, in Finish: until it has run, the file has no `tiles` view.
const char kFinish[] =
    "CREATE TABLE metadata (name TEXT, value TEXT);"
    "CREATE UNIQUE INDEX name ON metadata (name);"
    "CREATE VIEW tiles AS SELECT map.zoom_level AS zoom_level, map.tile_column AS tile_column,"
    " map.tile_row AS tile_row, images.tile_data AS tile_data"
    " FROM map JOIN images ON images.tile_id = map.tile_id;";

// Flips a row between the XYZ and TMS schemes, and flipping twice gives the row back: at z = 2,
// row 0 becomes 3 and row 3 becomes 0.
uint32_t TmsRow(uint32_t z, uint32_t y) { return static_cast<uint32_t>((uint64_t{1} << z) - 1 - y); }

// Seven decimals, then trailing zeros and a bare point dropped: -180 gives "-180" and 0 gives "0";
// zeros before the point stay because the loop stops at the point.
std::string Number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.7f", value);
    // Trailing zeros off: 1.5000000 -> 1.5
    std::string out = text;
    while (out.size() > 1 && out.back() == '0') out.pop_back();
    if (!out.empty() && out.back() == '.') out.pop_back();
    return out;
}

}  // namespace

bool LooksLikeSqlite(const uint8_t* bytes, size_t size) {
    // Compares 16 bytes: the 15 characters and the literal's terminating zero byte.
    return size >= 16 && std::memcmp(bytes, "SQLite format 3", 16) == 0;
}

// ---- Writer

MbtilesWriter::~MbtilesWriter() {
    // sqlite3_finalize ignores null statements, so those never prepared or already finalized by
    // Finish are harmless here. file_ is destroyed after this body, so SQLite is closed before the
    // temporary file is removed.
    sqlite3_finalize(insertImage_);
    sqlite3_finalize(insertMap_);
    sqlite3_finalize(selectImage_);
    if (db_) sqlite3_close(db_);
}

std::string MbtilesWriter::Problem(const char* step) const {
    // db_ is null only when sqlite3_open_v2 could not allocate a handle, leaving no SQLite message
    // to ask for.
    return std::string("cannot write the MBTiles pack (") + step + ": " + (db_ ? sqlite3_errmsg(db_) : "no memory") +
           ")";
}

std::string MbtilesWriter::Execute(const char* sql) {
    // sqlite3_exec runs each statement in the text in turn, as kSchema and kFinish need.
    return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK ? "" : Problem("statement");
}

std::string MbtilesWriter::Open(const std::string& path) {
    std::string problem = file_.Create(path);
    if (!problem.empty()) return problem;
    // Without SQLITE_OPEN_CREATE, SQLite opens the empty file Create just made under the temporary
    // name; NOFOLLOW refuses that name if it is a symbolic link.
    if (sqlite3_open_v2(file_.name().c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr) !=
        SQLITE_OK)
        return Problem("open");
    problem = Execute(kSchema);
    if (!problem.empty()) return problem;
    // Any nonzero result is a failure, SQLITE_OK being 0; the three statements are reused for
    // every tile.
    if (sqlite3_prepare_v2(db_, "INSERT INTO images (tile_data) VALUES (?)", -1, &insertImage_, nullptr) ||
        sqlite3_prepare_v2(db_, "INSERT INTO map VALUES (?, ?, ?, ?)", -1, &insertMap_, nullptr) ||
        sqlite3_prepare_v2(db_, "SELECT tile_data FROM images WHERE tile_id = ?", -1, &selectImage_, nullptr))
        return Problem("prepare");
    return "";
}

// The image holding `data` already, or 0.
std::string MbtilesWriter::FindImage(const std::vector<uint8_t>& data, uint64_t hash, int64_t& image) {
    // A hash match is only a candidate: the stored blob is read back and compared in full, and if
    // it differs image stays 0 so Add stores the tile as a new image.
    image = 0;
    const auto seen = images_.find(hash);
    if (seen == images_.end()) return "";
    sqlite3_reset(selectImage_);
    sqlite3_bind_int64(selectImage_, 1, seen->second);
    const int step = sqlite3_step(selectImage_);
    if (step != SQLITE_ROW) return Problem("read back");
    const void* blob = sqlite3_column_blob(selectImage_, 0);
    const size_t size = static_cast<size_t>(sqlite3_column_bytes(selectImage_, 0));
    if (size == data.size() && (size == 0 || std::memcmp(blob, data.data(), size) == 0)) image = seen->second;
    sqlite3_reset(selectImage_);
    return "";
}

std::string MbtilesWriter::Add(uint32_t z, uint32_t x, uint32_t y, const std::vector<uint8_t>& data) {
    if (!db_) return "the pack is not open";
    // x >> z is nonzero exactly when x is at least 2^z, so at z = 2 a column of 4 is refused. The
    // size limit keeps the length within the int that sqlite3_bind_blob takes.
    if (z > 30 || (uint64_t{x} >> z) || (uint64_t{y} >> z) || data.empty() || data.size() > 0x7FFFFFFF)
        return "a tile out of range";
    // The first tile of each batch begins a transaction, and EndBatch commits it.
    if (!inTransaction_) {
        const std::string problem = Execute("BEGIN");
        if (!problem.empty()) return problem;
        inTransaction_ = true;
    }
    const uint64_t hash = ContentHash(data);
    int64_t image = 0;
    std::string problem = FindImage(data, hash, image);
    if (!problem.empty()) return problem;
    if (!image) {
        sqlite3_reset(insertImage_);
        // SQLITE_STATIC holds because data outlives the step, which runs within this call.
        sqlite3_bind_blob(insertImage_, 1, data.data(), static_cast<int>(data.size()), SQLITE_STATIC);
        if (sqlite3_step(insertImage_) != SQLITE_DONE) return Problem("image");
        image = sqlite3_last_insert_rowid(db_);
        // emplace keeps an existing entry, so after a hash collision the map still names the first
        // image for that hash.
        images_.emplace(hash, image);
    }
    sqlite3_reset(insertMap_);
    sqlite3_bind_int64(insertMap_, 1, z);
    sqlite3_bind_int64(insertMap_, 2, x);
    // map holds TMS rows, while callers give XYZ rows.
    sqlite3_bind_int64(insertMap_, 3, TmsRow(z, y));
    sqlite3_bind_int64(insertMap_, 4, image);
    // A position added twice fails here through the unique index.
    if (sqlite3_step(insertMap_) != SQLITE_DONE) return Problem("tile");
    return "";
}

std::string MbtilesWriter::EndBatch() {
    if (!inTransaction_) return "";
    inTransaction_ = false;
    return Execute("COMMIT");
}

// The last batch is committed, then the view, metadata table and rows go in one transaction of
// their own. On any failure this returns before Commit, and the writer's TemporaryFile removes the
// file when the writer is destroyed.
std::string MbtilesWriter::Finish(const PackInfo& info) {
    std::string problem = EndBatch();
    if (problem.empty()) problem = Execute("BEGIN");
    if (problem.empty()) problem = Execute(kFinish);
    if (!problem.empty()) return problem;
    // A centre of 10.5, 53.25 at zoom 8 gives "10.5,53.25,8"; bounds run west, south, east, north.
    const std::string centre = Number(info.centreLongitude) + "," + Number(info.centreLatitude) + "," +
                               std::to_string(info.centreZoom);
    const std::string bounds =
        Number(info.west) + "," + Number(info.south) + "," + Number(info.east) + "," + Number(info.north);
    const std::pair<const char*, std::string> rows[] = {
        {"name", info.name},
        {"format", info.format},
        {"bounds", bounds},
        {"center", centre},
        {"minzoom", std::to_string(info.minZoom)},
        {"maxzoom", std::to_string(info.maxZoom)},
        {"type", "overlay"},
        {"version", "1"},
        {"description", info.description},
        {"attribution", info.attribution},
    };
    sqlite3_stmt* insert = nullptr;
    if (sqlite3_prepare_v2(db_, "INSERT INTO metadata VALUES (?, ?)", -1, &insert, nullptr)) return Problem("prepare");
    for (const auto& row : rows) {
        sqlite3_reset(insert);
        sqlite3_bind_text(insert, 1, row.first, -1, SQLITE_STATIC);
        // SQLITE_STATIC holds because rows lives until the statement is finalized.
        sqlite3_bind_text(insert, 2, row.second.c_str(), static_cast<int>(row.second.size()), SQLITE_STATIC);
        if (sqlite3_step(insert) != SQLITE_DONE) {
            sqlite3_finalize(insert);
            return Problem("metadata");
        }
    }
    sqlite3_finalize(insert);
    problem = Execute("COMMIT");
    if (!problem.empty()) return problem;
    // Statements are finalized first because sqlite3_close fails while any remain; the pointers
    // are nulled so the destructor does not finalize them again.
    sqlite3_finalize(insertImage_);
    sqlite3_finalize(insertMap_);
    sqlite3_finalize(selectImage_);
    insertImage_ = insertMap_ = selectImage_ = nullptr;
    if (sqlite3_close(db_) != SQLITE_OK) return Problem("close");
    db_ = nullptr;
    // Only after SQLite has closed, so every page is in the file before it is renamed to path.
    return file_.Commit();
}

// ---- Reader

MbtilesReader::~MbtilesReader() {
    if (db_) sqlite3_close(db_);
}

std::string MbtilesReader::Open(const std::string& path) {
    // On failure db_ may still hold a handle, which the destructor closes.
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
        return std::string("cannot open the MBTiles pack: ") + (db_ ? sqlite3_errmsg(db_) : "no memory");
    // A pack from elsewhere is untrusted: no writes through it, no
    // schema tricks, no extension loading.
    sqlite3_db_config(db_, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(db_, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
    sqlite3_stmt* select = nullptr;
    // A database without a metadata table is refused here.
    if (sqlite3_prepare_v2(db_, "SELECT name, value FROM metadata", -1, &select, nullptr) != SQLITE_OK)
        return std::string("not an MBTiles pack: ") + sqlite3_errmsg(db_);
    // Reset first so that keys the pack lacks keep PackInfo's defaults.
    info_ = PackInfo();
    while (sqlite3_step(select) == SQLITE_ROW) {
        const char* name = reinterpret_cast<const char*>(sqlite3_column_text(select, 0));
        const char* value = reinterpret_cast<const char*>(sqlite3_column_text(select, 1));
        // Rows with a NULL name or value are skipped.
        if (!name || !value) continue;
        const std::string key = name;
        if (key == "name") info_.name = value;
        else if (key == "description") info_.description = value;
        else if (key == "attribution") info_.attribution = value;
        else if (key == "format") info_.format = value;
        else if (key == "minzoom") info_.minZoom = static_cast<uint32_t>(std::strtoul(value, nullptr, 10) & 31);
        else if (key == "maxzoom") info_.maxZoom = static_cast<uint32_t>(std::strtoul(value, nullptr, 10) & 31);
        else if (key == "bounds")
            std::sscanf(value, "%lf,%lf,%lf,%lf", &info_.west, &info_.south, &info_.east, &info_.north);
        else if (key == "center")
            std::sscanf(value, "%lf,%lf,%u", &info_.centreLongitude, &info_.centreLatitude, &info_.centreZoom);
    }
    sqlite3_finalize(select);
    return "";
}

std::string MbtilesReader::Tile(uint32_t z, uint32_t x, uint32_t y, std::vector<uint8_t>& data,
                                bool& found) const {
    data.clear();
    found = false;
    // A position off the zoom's grid is reported as not found, not as an error.
    if (z > 30 || (uint64_t{x} >> z) || (uint64_t{y} >> z)) return "";
    sqlite3_stmt* select = nullptr;
    // Prepared on each call, so the const reader holds no statement between lookups.
    if (sqlite3_prepare_v2(db_,
                           "SELECT tile_data FROM tiles WHERE zoom_level = ? AND tile_column = ? AND tile_row = ?",
                           -1, &select, nullptr) != SQLITE_OK)
        return std::string("not an MBTiles pack: ") + sqlite3_errmsg(db_);
    sqlite3_bind_int64(select, 1, z);
    sqlite3_bind_int64(select, 2, x);
    sqlite3_bind_int64(select, 3, TmsRow(z, y));
    if (sqlite3_step(select) == SQLITE_ROW) {
        const auto* blob = static_cast<const uint8_t*>(sqlite3_column_blob(select, 0));
        const int size = sqlite3_column_bytes(select, 0);
        // An empty or NULL blob counts as no tile.
        if (blob && size > 0) {
            data.assign(blob, blob + size);
            found = true;
        }
    }
    sqlite3_finalize(select);
    return "";
}

std::string MbtilesReader::ForEach(const std::function<bool(uint32_t, uint32_t, uint32_t,
                                                             const std::vector<uint8_t>&)>& visit) const {
    sqlite3_stmt* select = nullptr;
    if (sqlite3_prepare_v2(db_, "SELECT zoom_level, tile_column, tile_row, tile_data FROM tiles", -1, &select,
                           nullptr) != SQLITE_OK)
        return std::string("not an MBTiles pack: ") + sqlite3_errmsg(db_);
    std::vector<uint8_t> data;
    std::string problem;
    int step;
    while ((step = sqlite3_step(select)) == SQLITE_ROW) {
        const sqlite3_int64 z = sqlite3_column_int64(select, 0), x = sqlite3_column_int64(select, 1),
                            row = sqlite3_column_int64(select, 2);
        // Values from the file are checked before conversion: a negative value, a zoom above 30,
        // or a column or row off the grid ends the walk with an error.
        if (z < 0 || z > 30 || x < 0 || row < 0 || (x >> z) || (row >> z)) {
            problem = "a tile out of range";
            break;
        }
        const auto* blob = static_cast<const uint8_t*>(sqlite3_column_blob(select, 3));
        const int size = sqlite3_column_bytes(select, 3);
        // Empty blobs are skipped, not reported.
        if (!blob || size <= 0) continue;
        data.assign(blob, blob + size);
        const uint32_t level = static_cast<uint32_t>(z);
        if (!visit(level, static_cast<uint32_t>(x), TmsRow(level, static_cast<uint32_t>(row)), data)) break;
    }
    // When visit stops the walk or a range check breaks out, step is still SQLITE_ROW, so only a
    // failing step reports SQLite's message.
    if (problem.empty() && step != SQLITE_ROW && step != SQLITE_DONE) problem = sqlite3_errmsg(db_);
    sqlite3_finalize(select);
    return problem;
}

}  // namespace command
