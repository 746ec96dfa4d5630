// What the tile packs share: the pack's description, and files written
// under a temporary name beside the pack and renamed into place when
// complete, so that an interrupted export leaves nothing that opens as a
// pack.
#ifndef BSBCHART_COMMAND_PACK_FILE_H
#define BSBCHART_COMMAND_PACK_FILE_H

#include <cstdint>
#include <string>
#include <vector>

namespace command {

// A pack's metadata (MBTiles' metadata table, PMTiles' header and JSON).
struct PackInfo {
    std::string name;
    std::string description;
    std::string attribution;
    std::string format = "png";  // "png" or "webp"
    double west = -180, south = -85.05112878, east = 180, north = 85.05112878;
    uint32_t minZoom = 0, maxZoom = 0;
    double centreLongitude = 0, centreLatitude = 0;
    uint32_t centreZoom = 0;
};

// A file created exclusively under a temporary name beside `path`
// (".NAME.part-XXXXXX"); removed when the object goes or on SIGINT, SIGTERM
// or SIGHUP (which end the command with status 1) unless Commit renamed it
// to `path`. One at a time.
class TemporaryFile {
public:
    TemporaryFile() = default;
    ~TemporaryFile();
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    std::string Create(const std::string& path);
    const std::string& name() const { return name_; }
    int fd() const { return fd_; }
    // Closes the file (fd), then renames it to the pack's name.
    std::string Commit();

private:
    std::string path_;
    std::string name_;
    int fd_ = -1;
    bool active_ = false;
};

// An unnamed scratch file in `path`'s directory: gone however the process
// ends. -1 with errno on failure.
int CreateScratchFile(const std::string& path);

// Writes all of `size` bytes at `offset`; 0 or errno.
int WriteAt(int fd, const void* bytes, size_t size, uint64_t offset);
// Reads all of `size` bytes at `offset`; false on error or end of file.
bool ReadAt(int fd, void* bytes, size_t size, uint64_t offset);

// 64-bit FNV-1a of the bytes: finds identical tiles (always compared byte
// for byte before they are taken as one).
uint64_t ContentHash(const std::vector<uint8_t>& bytes);

}  // namespace command

#endif
