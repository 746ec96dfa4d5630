/*
 * Wraps the two pack formats behind PackSink and PackSource. Writing goes through the Sink
 * template over MbtilesWriter or PmtilesWriter. EndBatch reaches only the MBTiles writer and is a
 * no-op for PMTiles. Reading looks at the file's first 16 bytes: the PMTiles signature picks
 * PmtilesSource, which keeps its own descriptor and gives the reader a positional-read callback,
 * and the SQLite signature picks MbtilesSource. PackKindOfName decides by suffix alone, so an
 * output name chooses its format before any file exists.
 */
#include "pack_sink.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "pack_mbtiles.h"
#include "pack_pmtiles.h"

namespace command {

namespace {

// Tiles a pack from elsewhere may name before iterating it stops.
constexpr uint64_t kTileLimit = uint64_t{1} << 32;

// One adapter serves both writers. Every call forwards unchanged except EndBatch, whose overload
// is picked at compile time from the writer type.
template <typename Writer>
class Sink : public PackSink {
public:
    std::string Open(const std::string& path) override { return writer_.Open(path); }
    std::string Add(uint32_t z, uint32_t x, uint32_t y, const std::vector<uint8_t>& data) override {
        return writer_.Add(z, x, y, data);
    }
    std::string EndBatch() override { return EndBatchOf(writer_); }
    std::string Finish(const PackInfo& info) override { return writer_.Finish(info); }

private:
    // These overloads let the template compile for PmtilesWriter, which has no EndBatch. For
    // PMTiles, ending a batch reports success and does nothing.
    static std::string EndBatchOf(MbtilesWriter& writer) { return writer.EndBatch(); }
    static std::string EndBatchOf(PmtilesWriter&) { return ""; }
    Writer writer_;
};

class MbtilesSource : public PackSource {
public:
    std::string Open(const std::string& path) { return reader_.Open(path); }
    const PackInfo& info() const override { return reader_.info(); }
    std::string Tile(uint32_t z, uint32_t x, uint32_t y, std::vector<uint8_t>& data, bool& found) const override {
        return reader_.Tile(z, x, y, data, found);
    }
    std::string ForEach(const std::function<bool(uint32_t, uint32_t, uint32_t, const std::vector<uint8_t>&)>&
                            visit) const override {
        return reader_.ForEach(visit);
    }

private:
    MbtilesReader reader_;
};

class PmtilesSource : public PackSource {
public:
    ~PmtilesSource() override {
        if (fd_ >= 0) close(fd_);
    }
    // fd_ stays open as long as this source lives, because the reader's callback captures the
    // descriptor number by value. The destructor closes it, including when fstat fails after a
    // successful open.
    std::string Open(const std::string& path) {
        fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat status;
        if (fd_ < 0 || fstat(fd_, &status) != 0) return std::strerror(errno);
        const int fd = fd_;
        return reader_.Open(
            [fd](uint64_t offset, size_t length, std::vector<uint8_t>& out) {
                // The buffer is sized before reading, so ReadAt's result alone decides whether the
                // reader gets the requested bytes.
                out.resize(length);
                return ReadAt(fd, out.data(), length, offset);
            },
            static_cast<uint64_t>(status.st_size));
    }
    const PackInfo& info() const override { return reader_.info(); }
    std::string Tile(uint32_t z, uint32_t x, uint32_t y, std::vector<uint8_t>& data, bool& found) const override {
        return reader_.Tile(z, x, y, data, found);
    }
    std::string ForEach(const std::function<bool(uint32_t, uint32_t, uint32_t, const std::vector<uint8_t>&)>&
                            visit) const override {
        // kTileLimit caps the walk at 2^32 tiles, because run-length entries let a small untrusted
        // file name enormous counts.
        return reader_.ForEach(visit, kTileLimit);
    }

private:
    int fd_ = -1;
    PmtilesReader reader_;
};

}  // namespace

// The name is lowercased on a copy. The suffix must be strictly shorter than the name, so
// "Chart.PMTiles" gives Pmtiles while a bare ".mbtiles" gives false.
bool PackKindOfName(const std::string& path, PackKind& kind) {
    std::string lower = path;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto endsWith = [&lower](const char* suffix) {
        const size_t n = std::strlen(suffix);
        return lower.size() > n && lower.compare(lower.size() - n, n, suffix) == 0;
    };
    if (endsWith(".mbtiles")) kind = PackKind::Mbtiles;
    else if (endsWith(".pmtiles")) kind = PackKind::Pmtiles;
    else return false;
    return true;
}

// Any kind other than Mbtiles gets the PMTiles writer.
std::unique_ptr<PackSink> PackSink::Create(PackKind kind) {
    if (kind == PackKind::Mbtiles) return std::make_unique<Sink<MbtilesWriter>>();
    return std::make_unique<Sink<PmtilesWriter>>();
}

// The file is opened here only to read its signature, then closed. The chosen source reopens it by
// path. A file shorter than 16 bytes fails the read and gets the "neither" message. PMTiles is
// tested before SQLite.
std::unique_ptr<PackSource> PackSource::Open(const std::string& path, std::string& problem) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        problem = std::strerror(errno);
        return nullptr;
    }
    uint8_t start[16] = {};
    const bool read = ReadAt(fd, start, sizeof start, 0);
    close(fd);
    if (read && LooksLikePmtiles(start, sizeof start)) {
        auto source = std::make_unique<PmtilesSource>();
        problem = source->Open(path);
        return problem.empty() ? std::move(source) : nullptr;
    }
    if (read && LooksLikeSqlite(start, sizeof start)) {
        auto source = std::make_unique<MbtilesSource>();
        problem = source->Open(path);
        return problem.empty() ? std::move(source) : nullptr;
    }
    problem = "neither an MBTiles nor a PMTiles pack";
    return nullptr;
}

}  // namespace command
