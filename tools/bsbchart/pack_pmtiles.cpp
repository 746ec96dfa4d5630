/*
 * Writes and reads PMTiles version 3 archives. Each tile is keyed by one id: the count of tiles on
 * all lower zooms plus the tile's position along a Hilbert curve on its own zoom. Directories list
 * entries of id, run length, offset and length, stored as varints column by column. PmtilesWriter
 * takes tiles in increasing id order, merges consecutive identical tiles into runs, writes each
 * distinct content once to an unnamed scratch file, and in Finish lays out header, root directory,
 * JSON metadata, leaf directories and tile data in a TemporaryFile that it commits. PmtilesReader
 * reads through a caller's range callback, checks each offset against the file size, and finds
 * tiles by descending from the root through leaf directories.
 */
#include "pack_pmtiles.h"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include <nlohmann/json.hpp>

namespace command {

namespace {

// The header fields written and read below end at byte 127.
constexpr size_t kHeaderSize = 127;
// Finish splits entries into leaves until header and root together fit this many bytes.
constexpr size_t kRootLimit = 16384;  // header and root directory together
// Caps each directory's stored and inflated size, so a damaged file cannot make the reader
// allocate without limit.
constexpr uint64_t kDirectoryLimit = uint64_t{64} << 20;  // inflated or stored
constexpr uint64_t kMetadataLimit = uint64_t{16} << 20;
// Tile and Walk stop with an error past this many directories, so leaves that point back at one
// another cannot loop forever.
constexpr int kMaxDepth = 4;  // root and three levels of leaves
constexpr uint8_t kCompressionNone = 1, kCompressionGzip = 2;
constexpr uint8_t kTypePng = 2, kTypeWebp = 4;

// Turns coordinates into a Hilbert quadrant's frame: only when ry is 0, first reflecting both
// within n when rx is 1, then swapping x and y.
void Rotate(uint64_t n, uint64_t& x, uint64_t& y, uint64_t rx, uint64_t ry) {
    if (ry == 0) {
        if (rx == 1) {
            x = n - 1 - x;
            y = n - 1 - y;
        }
        std::swap(x, y);
    }
}

// Tiles on the zooms before z: (4^z - 1) / 3.
uint64_t TilesBefore(uint32_t z) { return ((uint64_t{1} << (2 * z)) - 1) / 3; }

// Seven bits per byte, lowest first, with the high bit set on every byte but the last: 300 becomes
// 0xAC 0x02.
void PutVarint(uint64_t value, std::vector<uint8_t>& out) {
    while (value >= 0x80) {
        out.push_back(static_cast<uint8_t>(value | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<uint8_t>(value));
}

// Advances at past what it reads. It fails when the bytes run out or a value takes more than ten
// bytes, and the tenth byte may only be 0 or 1, the one bit left of 64.
bool GetVarint(const uint8_t*& at, const uint8_t* end, uint64_t& value) {
    value = 0;
    for (int shift = 0; shift < 64; shift += 7) {
        if (at == end) return false;
        const uint8_t byte = *at++;
        if (shift == 63 && byte > 1) return false;
        value |= uint64_t{byte & 0x7Fu} << shift;
        if (!(byte & 0x80)) return true;
    }
    return false;
}

// Little-endian, as the header stores its numbers; Put32 and Get32 carry signed values through
// their two's-complement bits.
void Put64(uint8_t* at, uint64_t value) {
    for (int i = 0; i < 8; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}
void Put32(uint8_t* at, int32_t value) {
    const uint32_t bits = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(bits >> (8 * i));
}
uint64_t Get64(const uint8_t* at) {
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = (value << 8) | at[i];
    return value;
}
int32_t Get32(const uint8_t* at) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | at[i];
    return static_cast<int32_t>(value);
}

// Degrees in units of 1e-7, rounded: -180 gives -1800000000, which fits an int32.
int32_t E7(double degrees) { return static_cast<int32_t>(std::lround(degrees * 1e7)); }

// `offset` + `length` lies within `size`.
bool Within(uint64_t offset, uint64_t length, uint64_t size) { return offset <= size && length <= size - offset; }

// gzip-compressed directory bytes, inflated to at most kDirectoryLimit.
bool Inflate(const std::vector<uint8_t>& in, std::vector<uint8_t>& out) {
    z_stream stream;
    std::memset(&stream, 0, sizeof stream);
    // 16 + MAX_WBITS asks zlib to expect a gzip wrapper.
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) return false;
    out.clear();
    stream.next_in = const_cast<Bytef*>(in.data());
    // The size fits uInt because Directory refuses directories over kDirectoryLimit.
    stream.avail_in = static_cast<uInt>(in.size());
    int result = Z_OK;
    uint8_t chunk[16384];
    while (result == Z_OK) {
        stream.next_out = chunk;
        stream.avail_out = sizeof chunk;
        result = inflate(&stream, Z_NO_FLUSH);
        if (result != Z_OK && result != Z_STREAM_END) break;
        out.insert(out.end(), chunk, chunk + (sizeof chunk - stream.avail_out));
        // Output past the limit ends the loop as a failure. If all input is used, the chunk is not
        // full and the stream has not ended, the input was cut short, so it is reported as a data
        // error instead of looping.
        if (out.size() > kDirectoryLimit) result = Z_MEM_ERROR;
        else if (result == Z_OK && stream.avail_in == 0 && stream.avail_out != 0) result = Z_DATA_ERROR;
    }
    inflateEnd(&stream);
    // Only a stream that reached its end counts; Z_BUF_ERROR and every other result fail.
    return result == Z_STREAM_END;
}

}  // namespace

// Zoom 1 tiles follow the single zoom 0 tile, so (1,0,0) is 1, (1,0,1) is 2, (1,1,1) is 3 and
// (1,1,0) is 4. Each pass adds s*s times the quadrant's Hilbert order, 0 to 3, then rotates the
// coordinates into that quadrant.
uint64_t TileId(uint32_t z, uint32_t x, uint32_t y) {
    const uint64_t n = uint64_t{1} << z;
    uint64_t tx = x, ty = y, d = 0;
    for (uint64_t s = n / 2; s > 0; s /= 2) {
        const uint64_t rx = (tx & s) ? 1 : 0;
        const uint64_t ry = (ty & s) ? 1 : 0;
        d += s * s * ((3 * rx) ^ ry);
        Rotate(s, tx, ty, rx, ry);
    }
    return TilesBefore(z) + d;
}

// Inverse of TileId: it first finds the zoom whose block of 4^z ids holds id, then rebuilds x and
// y two bits of the position at a time, smallest quadrant first. Id 4 lies at zoom 1, position 3,
// and gives (1,1,0); ids past zoom kMaxTileIdZoom give false.
bool TileOfId(uint64_t id, uint32_t& z, uint32_t& x, uint32_t& y) {
    for (uint32_t level = 0; level <= kMaxTileIdZoom; ++level) {
        const uint64_t count = uint64_t{1} << (2 * level);
        const uint64_t first = TilesBefore(level);
        if (id >= first + count) continue;
        uint64_t t = id - first, tx = 0, ty = 0;
        for (uint64_t s = 1; s < (uint64_t{1} << level); s *= 2) {
            const uint64_t rx = 1 & (t / 2);
            const uint64_t ry = 1 & (t ^ rx);
            Rotate(s, tx, ty, rx, ry);
            tx += s * rx;
            ty += s * ry;
            t /= 4;
        }
        z = level;
        x = static_cast<uint32_t>(tx);
        y = static_cast<uint32_t>(ty);
        return true;
    }
    return false;
}

// The count comes first, then one column at a time: id deltas (the first from 0), run lengths,
// lengths and offsets. An offset is written as 0 when its data follows straight after the previous
// entry's, else as offset + 1, so the first entry always gets offset + 1. Offsets 0 and 10 with a
// first length of 10 are written as 1 and 0.
void EncodeDirectory(const std::vector<PmtilesEntry>& entries, std::vector<uint8_t>& out) {
    out.clear();
    PutVarint(entries.size(), out);
    uint64_t last = 0;
    for (const PmtilesEntry& e : entries) {
        PutVarint(e.tileId - last, out);
        last = e.tileId;
    }
    for (const PmtilesEntry& e : entries) PutVarint(e.runLength, out);
    for (const PmtilesEntry& e : entries) PutVarint(e.length, out);
    for (size_t i = 0; i < entries.size(); ++i) {
        const bool follows = i > 0 && entries[i].offset == entries[i - 1].offset + entries[i - 1].length;
        PutVarint(follows ? 0 : entries[i].offset + 1, out);
    }
}

// Inverse of EncodeDirectory. It refuses ids that do not strictly increase or that overflow, run
// lengths or lengths beyond 32 bits, zero lengths, a 0 offset on the first entry, and bytes left
// over.
bool DecodeDirectory(const uint8_t* bytes, size_t size, std::vector<PmtilesEntry>& entries) {
    entries.clear();
    const uint8_t* at = bytes;
    const uint8_t* end = bytes + size;
    uint64_t count = 0;
    // Every entry takes at least four bytes.
    if (!GetVarint(at, end, count) || count > size / 4) return false;
    // The count check above bounds this resize by the input's size.
    entries.resize(static_cast<size_t>(count));
    uint64_t id = 0, value = 0;
    for (PmtilesEntry& e : entries) {
        if (!GetVarint(at, end, value) || value > UINT64_MAX - id) return false;
        if (&e != entries.data() && value == 0) return false;  // ids strictly increase
        id += value;
        e.tileId = id;
    }
    for (PmtilesEntry& e : entries) {
        if (!GetVarint(at, end, value) || value > UINT32_MAX) return false;
        e.runLength = static_cast<uint32_t>(value);
    }
    for (PmtilesEntry& e : entries) {
        if (!GetVarint(at, end, value) || value == 0 || value > UINT32_MAX) return false;
        e.length = static_cast<uint32_t>(value);
    }
    for (size_t i = 0; i < entries.size(); ++i) {
        if (!GetVarint(at, end, value)) return false;
        if (value == 0) {
            // A 0 continues from the previous entry, and the sum is checked so it cannot wrap.
            if (i == 0 || entries[i - 1].offset > UINT64_MAX - entries[i - 1].length) return false;
            entries[i].offset = entries[i - 1].offset + entries[i - 1].length;
        } else {
            entries[i].offset = value - 1;
        }
    }
    return at == end;
}

// ---- Writer

PmtilesWriter::~PmtilesWriter() {
    // The scratch file has no name, so closing it frees it.
    if (scratch_ >= 0) close(scratch_);
}

std::string PmtilesWriter::Open(const std::string& path) {
    path_ = path;
    // Only the scratch file is made here, in the pack's directory; the pack itself is created in
    // Finish.
    scratch_ = CreateScratchFile(path);
    if (scratch_ < 0) return std::string("cannot create a scratch file beside the pack: ") + std::strerror(errno);
    return "";
}

std::string PmtilesWriter::WriteData(const std::vector<uint8_t>& data, uint64_t& offset) {
    // Appends at the end of the scratch data and returns where the bytes went; contents_ counts
    // the distinct contents stored.
    offset = dataSize_;
    const int error = WriteAt(scratch_, data.data(), data.size(), dataSize_);
    if (error) return std::strerror(error);
    dataSize_ += data.size();
    ++contents_;
    return "";
}

bool PmtilesWriter::SameBytes(uint64_t offset, const std::vector<uint8_t>& data) {
    // A failed read counts as different bytes, so the tile is stored again.
    std::vector<uint8_t> stored(data.size());
    return ReadAt(scratch_, stored.data(), stored.size(), offset) && stored == data;
}

std::string PmtilesWriter::Add(uint32_t z, uint32_t x, uint32_t y, const std::vector<uint8_t>& data) {
    if (scratch_ < 0) return "the pack is not open";
    // The size limit keeps the length within the entry's 32-bit field.
    if (z > kMaxTileIdZoom || data.empty() || data.size() > UINT32_MAX) return "a tile out of range";
    const uint64_t id = TileId(z, x, y);
    if (!entries_.empty()) {
        PmtilesEntry& last = entries_.back();
        // Tiles must arrive in increasing id order, so an id before or inside the last run is
        // refused.
        if (id < last.tileId + last.runLength) return "tiles out of order";
        // A tile just past the last run, with the same bytes as the last tile, extends the run:
        // ids 5, 6 and 7 with identical bytes make one entry of run length 3. A run stops growing
        // at UINT32_MAX.
        if (id == last.tileId + last.runLength && last.runLength < UINT32_MAX && data == lastData_) {
            ++last.runLength;
            ++addressed_;
            return "";
        }
    }
    PmtilesEntry entry;
    entry.tileId = id;
    entry.runLength = 1;
    entry.length = static_cast<uint32_t>(data.size());
    const uint64_t hash = ContentHash(data);
    const auto seen = stored_.find(hash);
    // A hash match is reused only when both the length and the stored bytes agree.
    if (seen != stored_.end() && seen->second.second == data.size() && SameBytes(seen->second.first, data)) {
        entry.offset = seen->second.first;
    } else {
        const std::string problem = WriteData(data, entry.offset);
        if (!problem.empty()) return "cannot write the tiles' scratch file: " + problem;
        // Only the first content for a hash is recorded; a different content with the same hash is
        // written but not recorded.
        if (seen == stored_.end()) stored_.emplace(hash, std::make_pair(entry.offset, entry.length));
    }
    entries_.push_back(entry);
    lastData_ = data;
    // addressed_ counts every tile position, entries_ the entries and contents_ the stored
    // contents; the header carries all three counts.
    ++addressed_;
    return "";
}

std::string PmtilesWriter::Finish(const PackInfo& info) {
    // An empty pack is refused before any file is created.
    if (entries_.empty()) return "no tiles to write";
    // The root directory alone, or leaves of ever more entries until the
    // root that points at them fits the first 16 KiB.
    std::vector<uint8_t> root, leaves, bytes;
    EncodeDirectory(entries_, root);
    for (size_t leafSize = 4096; kHeaderSize + root.size() > kRootLimit; leafSize *= 2) {
        std::vector<PmtilesEntry> rootEntries;
        leaves.clear();
        // Each leaf takes leafSize consecutive entries. Its root entry holds the leaf's first tile
        // id, its offset in the leaf section and its length, and the final 0 is the run length
        // that tells the reader it is a leaf.
        for (size_t first = 0; first < entries_.size(); first += leafSize) {
            const size_t last = std::min(entries_.size(), first + leafSize);
            EncodeDirectory(std::vector<PmtilesEntry>(entries_.begin() + first, entries_.begin() + last), bytes);
            rootEntries.push_back({entries_[first].tileId, leaves.size(), static_cast<uint32_t>(bytes.size()), 0});
            leaves.insert(leaves.end(), bytes.begin(), bytes.end());
        }
        EncodeDirectory(rootEntries, root);
    }
    // Only text fields go into the JSON; bounds, zooms and centre live in the header.
    nlohmann::json json = {{"name", info.name},           {"description", info.description},
                           {"attribution", info.attribution}, {"type", "overlay"},
                           {"format", info.format},       {"version", "1"}};
    const std::string metadata = json.dump();

    // Magic and version 3 come first, then the offsets and lengths of root, metadata, leaves and
    // tile data, the three counts, the flags and types, the zooms, the bounds and the centre. The
    // sections follow one another from byte 127 in that order.
    uint8_t header[kHeaderSize] = {};
    std::memcpy(header, "PMTiles", 7);
    header[7] = 3;
    const uint64_t rootOffset = kHeaderSize, metadataOffset = rootOffset + root.size();
    const uint64_t leafOffset = metadataOffset + metadata.size(), dataOffset = leafOffset + leaves.size();
    Put64(header + 8, rootOffset);
    Put64(header + 16, root.size());
    Put64(header + 24, metadataOffset);
    Put64(header + 32, metadata.size());
    Put64(header + 40, leafOffset);
    Put64(header + 48, leaves.size());
    Put64(header + 56, dataOffset);
    Put64(header + 64, dataSize_);
    Put64(header + 72, addressed_);
    Put64(header + 80, entries_.size());
    Put64(header + 88, contents_);
    header[96] = 1;  // clustered: tile data in tile-id order
    header[97] = kCompressionNone;
    header[98] = kCompressionNone;  // PNG and WebP are compressed already
    header[99] = info.format == "webp" ? kTypeWebp : kTypePng;
    header[100] = static_cast<uint8_t>(info.minZoom);
    header[101] = static_cast<uint8_t>(info.maxZoom);
    Put32(header + 102, E7(info.west));
    Put32(header + 106, E7(info.south));
    Put32(header + 110, E7(info.east));
    Put32(header + 114, E7(info.north));
    header[118] = static_cast<uint8_t>(info.centreZoom);
    Put32(header + 119, E7(info.centreLongitude));
    Put32(header + 123, E7(info.centreLatitude));

    // The pack is created only now; after any error below, the TemporaryFile's destructor removes
    // it.
    TemporaryFile file;
    std::string problem = file.Create(path_);
    if (!problem.empty()) return problem;
    int error = WriteAt(file.fd(), header, sizeof header, 0);
    if (!error) error = WriteAt(file.fd(), root.data(), root.size(), rootOffset);
    if (!error) error = WriteAt(file.fd(), metadata.data(), metadata.size(), metadataOffset);
    if (!error) error = WriteAt(file.fd(), leaves.data(), leaves.size(), leafOffset);
    // Tile data is copied from the scratch file 1 MiB at a time, and a short read there ends the
    // copy as EIO.
    std::vector<uint8_t> chunk(1 << 20);
    for (uint64_t done = 0; !error && done < dataSize_;) {
        const size_t size = static_cast<size_t>(std::min<uint64_t>(chunk.size(), dataSize_ - done));
        if (!ReadAt(scratch_, chunk.data(), size, done)) error = EIO;
        else error = WriteAt(file.fd(), chunk.data(), size, dataOffset + done);
        done += size;
    }
    if (error) return std::strerror(error);
    return file.Commit();
}

// ---- Reader

bool LooksLikePmtiles(const uint8_t* bytes, size_t size) {
    // Seven magic bytes, then version 3 in the eighth.
    return size >= 8 && std::memcmp(bytes, "PMTiles", 7) == 0 && bytes[7] == 3;
}

std::string PmtilesReader::Directory(uint64_t offset, uint64_t length, std::vector<PmtilesEntry>& entries) const {
    // Reads one directory at an absolute offset and inflates it when the header says directories
    // are gzip-compressed; the length checks run before any read.
    if (length == 0 || length > kDirectoryLimit || !Within(offset, length, size_))
        return "a directory lies outside the file";
    std::vector<uint8_t> bytes, inflated;
    if (!read_(offset, static_cast<size_t>(length), bytes)) return "cannot read a directory";
    if (compression_ == kCompressionGzip) {
        if (!Inflate(bytes, inflated)) return "a directory does not inflate";
        bytes.swap(inflated);
    }
    if (!DecodeDirectory(bytes.data(), bytes.size(), entries)) return "a directory is damaged";
    return "";
}

std::string PmtilesReader::Open(ReadRange read, uint64_t size) {
    // Every read goes through read_, which takes an offset and a size and fills a vector; size is
    // the archive's length, and each section is checked against it. Unreadable or unparsable
    // metadata is passed over, so only a bad header or root directory fails Open.
    read_ = std::move(read);
    size_ = size;
    std::vector<uint8_t> header;
    if (size < kHeaderSize || !read_(0, kHeaderSize, header)) return "too short for a PMTiles archive";
    if (!LooksLikePmtiles(header.data(), header.size())) return "not a PMTiles version 3 archive";
    const uint64_t rootOffset = Get64(&header[8]), rootLength = Get64(&header[16]);
    const uint64_t metadataOffset = Get64(&header[24]), metadataLength = Get64(&header[32]);
    leafOffset_ = Get64(&header[40]);
    leafLength_ = Get64(&header[48]);
    dataOffset_ = Get64(&header[56]);
    dataLength_ = Get64(&header[64]);
    compression_ = header[97];
    tileType_ = header[99];
    if (compression_ != kCompressionNone && compression_ != kCompressionGzip)
        return "its directories are compressed in a way this reader does not know";
    // A tile compression of 0 is accepted along with none, and tiles are returned as stored.
    if (header[98] != kCompressionNone && header[98] != 0) return "its tiles are compressed";
    if (!Within(leafOffset_, leafLength_, size) || !Within(dataOffset_, dataLength_, size))
        return "its sections lie outside the file";
    const std::string problem = Directory(rootOffset, rootLength, root_);
    if (!problem.empty()) return problem;
    info_ = PackInfo();
    info_.minZoom = header[100];
    info_.maxZoom = header[101];
    info_.west = Get32(&header[102]) / 1e7;
    info_.south = Get32(&header[106]) / 1e7;
    info_.east = Get32(&header[110]) / 1e7;
    info_.north = Get32(&header[114]) / 1e7;
    info_.centreZoom = header[118];
    info_.centreLongitude = Get32(&header[119]) / 1e7;
    info_.centreLatitude = Get32(&header[123]) / 1e7;
    // Every tile type other than WebP is taken as PNG.
    info_.format = tileType_ == kTypeWebp ? "webp" : "png";
    std::vector<uint8_t> metadata;
    if (metadataLength > 0 && metadataLength <= kMetadataLimit && Within(metadataOffset, metadataLength, size) &&
        read_(metadataOffset, static_cast<size_t>(metadataLength), metadata)) {
        // With exceptions off, bad JSON parses to a discarded value, which is not an object.
        const nlohmann::json json = nlohmann::json::parse(metadata.begin(), metadata.end(), nullptr, false);
        if (json.is_object()) {
            auto text = [&json](const char* key, std::string& out) {
                const auto found = json.find(key);
                if (found != json.end() && found->is_string()) out = found->get<std::string>();
            };
            text("name", info_.name);
            text("description", info_.description);
            text("attribution", info_.attribution);
        }
    }
    return "";
}

std::string PmtilesReader::Tile(uint32_t z, uint32_t x, uint32_t y, std::vector<uint8_t>& data,
                                bool& found) const {
    data.clear();
    found = false;
    // Coordinates off the grid are not found, not an error.
    if (z > kMaxTileIdZoom || (uint64_t{x} >> z) || (uint64_t{y} >> z)) return "";
    const uint64_t id = TileId(z, x, y);
    std::vector<PmtilesEntry> leaf;
    const std::vector<PmtilesEntry>* entries = &root_;
    // Each pass takes the last entry whose id is at most id. A run covers id when id falls within
    // its run length, and a run length of 0 is a leaf to descend into. An entry of id 10 and run
    // length 3 covers 10, 11 and 12, so 13 is not found.
    for (int depth = 0; depth < kMaxDepth; ++depth) {
        const auto after = std::upper_bound(entries->begin(), entries->end(), id,
                                            [](uint64_t value, const PmtilesEntry& e) { return value < e.tileId; });
        // An id below the first entry lies in no run.
        if (after == entries->begin()) return "";
        const PmtilesEntry& e = *(after - 1);
        if (e.runLength > 0) {
            if (id - e.tileId >= e.runLength) return "";
            // Entry offsets are relative to the tile data and leaf sections and are checked
            // against those sections' lengths.
            if (!Within(e.offset, e.length, dataLength_)) return "a tile lies outside the tile data";
            if (!read_(dataOffset_ + e.offset, e.length, data)) return "cannot read a tile";
            found = true;
            return "";
        }
        if (!Within(e.offset, e.length, leafLength_)) return "a leaf directory lies outside its section";
        std::vector<PmtilesEntry> next;
        const std::string problem = Directory(leafOffset_ + e.offset, e.length, next);
        if (!problem.empty()) return problem;
        leaf.swap(next);
        entries = &leaf;
    }
    return "the directories nest too deep";
}

std::string PmtilesReader::Walk(
    const std::vector<PmtilesEntry>& entries, int depth, uint64_t& budget,
    const std::function<bool(uint32_t, uint32_t, uint32_t, const std::vector<uint8_t>&)>& visit,
    bool& stopped) const {
    // Depth first, in entry order. budget is shared by the whole walk and drops once per tile id.
    // A run's bytes are read once and handed to visit for each of its ids, and stopped, set when
    // visit returns false, ends every level.
    if (depth >= kMaxDepth) return "the directories nest too deep";
    std::vector<uint8_t> data;
    for (const PmtilesEntry& e : entries) {
        if (stopped) return "";
        if (e.runLength == 0) {
            if (!Within(e.offset, e.length, leafLength_)) return "a leaf directory lies outside its section";
            std::vector<PmtilesEntry> leaf;
            std::string problem = Directory(leafOffset_ + e.offset, e.length, leaf);
            if (problem.empty()) problem = Walk(leaf, depth + 1, budget, visit, stopped);
            if (!problem.empty()) return problem;
            continue;
        }
        if (!Within(e.offset, e.length, dataLength_)) return "a tile lies outside the tile data";
        if (!read_(dataOffset_ + e.offset, e.length, data)) return "cannot read a tile";
        for (uint32_t i = 0; i < e.runLength && !stopped; ++i) {
            if (budget == 0) return "more tiles than allowed";
            --budget;
            uint32_t z = 0, x = 0, y = 0;
            // Guards the addition and rejects ids past the supported zooms.
            if (e.tileId > UINT64_MAX - i || !TileOfId(e.tileId + i, z, x, y)) return "a tile id out of range";
            if (!visit(z, x, y, data)) stopped = true;
        }
    }
    return "";
}

std::string PmtilesReader::ForEach(
    const std::function<bool(uint32_t, uint32_t, uint32_t, const std::vector<uint8_t>&)>& visit,
    uint64_t limit) const {
    // limit caps the tile ids visited; a pack with more ends with an error after limit visits.
    bool stopped = false;
    uint64_t budget = limit;
    return Walk(root_, 0, budget, visit, stopped);
}

}  // namespace command
