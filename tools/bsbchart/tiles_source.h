// Where a pack's tiles come from: a folder of charts (or a list of them)
// drawn as one map, each tile quilted from the charts that cover it. Any
// number of threads may render from one source at once.
#ifndef BSBCHART_COMMAND_TILES_SOURCE_H
#define BSBCHART_COMMAND_TILES_SOURCE_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace command {

struct SourceChart {
    std::string path, name, edition;
    double west = 0, north = 0, east = 0, south = 0;  // WGS84; west > east across 180
    double scale = 0;
    double metresPerPixel = 0;  // on the ground at the chart's centre
};

struct SourceFailure {
    std::string path;
    std::string reason;
};

class TileSource {
public:
    // Every chart file (".kap", any case) in the folders (recursively) and
    // the chart files named. Charts that cannot be used are listed in
    // `failures`; empty on success, else why nothing could be read.
    static std::unique_ptr<TileSource> Open(const std::vector<std::string>& inputs,
                                            std::vector<SourceFailure>& failures, std::string& problem);
    virtual ~TileSource() = default;

    virtual const std::vector<SourceChart>& charts() const = 0;
    // The 256 x 256 tile as rows of blue, green, red, alpha; all alpha 0
    // where no chart covers. Empty on success, else the reason.
    virtual std::string Render(uint32_t z, uint32_t x, uint32_t y, int32_t palette,
                               std::vector<uint8_t>& bgra) const = 0;
};

}  // namespace command

#endif
