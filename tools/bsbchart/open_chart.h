// What the command asks of the library's handle interface (bsbchart_c.h):
// why a chart cannot be opened, the header's metadata and where a world
// window falls on the chart.
#ifndef BSBCHART_COMMAND_OPEN_CHART_H
#define BSBCHART_COMMAND_OPEN_CHART_H

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bsbchart_c.h"

namespace command {

// A chart opened through a shared handle with its name's bytes as they are
// (UTF-8 on Windows); closed when it goes. Any number of these, in any
// number of processes, read one chart at once.
class OpenChart {
public:
    explicit OpenChart(const std::string& path);
    ~OpenChart();
    OpenChart(const OpenChart&) = delete;
    OpenChart& operator=(const OpenChart&) = delete;

    const bsbchart* handle() const { return handle_; }
    // Why the open failed, e.g. "no such file"; empty when it did not.
    const std::string& reason() const { return reason_; }
    // The open's failure with the path, e.g. "no such file: charts/a.kap".
    std::string FailureText(const std::string& path) const;

private:
    bsbchart* handle_ = nullptr;
    bsbchart_error error_{};
    std::string reason_;
};

// The catalogue of the command's inputs: one folder through the library's
// own walk, else the chart files named, each folder among them walked for
// its ".kap" files (any case); every path once, in byte order. Folders that
// cannot be read are added to `unread` (path, reason). On failure
// `*catalog` is NULL and the result says why.
std::string OpenCatalog(const std::vector<std::string>& inputs, bsbchart_catalog** catalog,
                        std::vector<std::pair<std::string, std::string>>& unread);

// bsbchart_error_text without or with a path.
std::string ErrorText(const bsbchart_error& error, const char* path = nullptr);

// The header's fields as UTF-8 (see TextFromHeader).
struct ChartMetadata {
    int bitsPerPixel = 0;
    std::vector<std::string> palettes;  // record keys without the slash: "RGB", "NGT", ...
    std::optional<std::string> name, scale, datum, projection, units;
};

ChartMetadata MetadataOf(const bsbchart* chart);

// Whether the world window's rectangle, taken to chart pixels through the
// chart's polynomials, meets the raster; nullopt when the chart cannot say.
std::optional<bool> WorldWindowMeetsRaster(const bsbchart* chart, const std::array<double, 4>& window);

}  // namespace command

#endif
