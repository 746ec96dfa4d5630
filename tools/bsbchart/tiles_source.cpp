#include "tiles_source.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "bsbchart_c.h"
#include "open_chart.h"

namespace command {

namespace {

constexpr double kEarthRadius = 6378137.0;
constexpr double kPi = 3.14159265358979323846;
constexpr uint32_t kTileSize = 256;

bool IsChartName(const std::filesystem::path& path) {
    std::string extension = path.extension().string();
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension == ".kap";
}

// The chart files under the inputs, each once, in byte order of the path.
std::vector<std::string> ChartPaths(const std::vector<std::string>& inputs, std::vector<SourceFailure>& failures) {
    std::vector<std::string> paths;
    for (const std::string& input : inputs) {
        std::error_code error;
        if (!std::filesystem::is_directory(input, error)) {
            paths.push_back(input);
            continue;
        }
        std::filesystem::recursive_directory_iterator it(input, error), end;
        for (; !error && it != end; it.increment(error)) {
            std::error_code ignored;
            if (it->is_regular_file(ignored) && IsChartName(it->path())) paths.push_back(it->path().string());
        }
        if (error) failures.push_back({input, "cannot read the folder: " + error.message()});
    }
    std::sort(paths.begin(), paths.end());
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    return paths;
}

std::string Field(const bsbchart* chart, int32_t field) {
    const char* text = bsbchart_get_field(chart, field);
    return text ? text : "";
}

struct TileBounds {
    double west, north, east, south;
};

TileBounds BoundsOfTile(uint32_t z, uint32_t x, uint32_t y) {
    const double n = std::ldexp(1.0, static_cast<int>(z));
    auto latitude = [n](double row) { return std::atan(std::sinh(kPi * (1 - 2 * row / n))) * 180 / kPi; };
    return {x / n * 360 - 180, latitude(y), (x + 1) / n * 360 - 180, latitude(y + 1.0)};
}

// Whether the chart's bounds, widened by a tenth of their size, meet the tile.
bool Meets(const SourceChart& chart, const TileBounds& tile) {
    const double margin = (chart.north - chart.south) / 10;
    if (tile.south > chart.north + margin || tile.north < chart.south - margin) return false;
    if (chart.west > chart.east) return true;  // across 180: left to the library
    const double wide = (chart.east - chart.west) / 10;
    return tile.west <= chart.east + wide && tile.east >= chart.west - wide;
}

// Single charts composed here, least detailed first.
class ChartsSource : public TileSource {
public:
    std::string Add(const std::string& path) {
        auto chart = std::make_unique<OpenChart>(path);
        if (!chart->handle()) return chart->reason();
        SourceChart summary;
        summary.path = path;
        summary.name = Field(chart->handle(), BSBCHART_FIELD_NAME);
        summary.edition = Field(chart->handle(), BSBCHART_FIELD_EDITION);
        summary.scale = std::atof(Field(chart->handle(), BSBCHART_FIELD_SCALE).c_str());
        bsbchart_error error{};
        if (bsbchart_wgs84_extent(chart->handle(), &summary.west, &summary.north, &summary.east, &summary.south,
                                  &error) != BSBCHART_OK)
            return ErrorText(error);
        bsbchart_info info{};
        bsbchart_get_info(chart->handle(), &info);
        if (info.height <= 0 || info.width <= 0) return "the chart has no raster";
        summary.metresPerPixel = (summary.north - summary.south) * kPi / 180 * kEarthRadius / info.height;
        if (!(summary.metresPerPixel > 0)) return "the chart covers no ground";
        charts_.push_back(summary);
        handles_.push_back(std::move(chart));
        return "";
    }

    // Least detailed first: larger scale numbers, then coarser pixels.
    void SortForDrawing() {
        std::vector<size_t> order(charts_.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::stable_sort(order.begin(), order.end(), [this](size_t a, size_t b) {
            if (charts_[a].scale != charts_[b].scale) return charts_[a].scale > charts_[b].scale;
            return charts_[a].metresPerPixel > charts_[b].metresPerPixel;
        });
        std::vector<SourceChart> charts;
        std::vector<std::unique_ptr<OpenChart>> handles;
        for (size_t i : order) {
            charts.push_back(charts_[i]);
            handles.push_back(std::move(handles_[i]));
        }
        charts_.swap(charts);
        handles_.swap(handles);
    }

    const std::vector<SourceChart>& charts() const override { return charts_; }

    std::string Render(uint32_t z, uint32_t x, uint32_t y, int32_t palette,
                       std::vector<uint8_t>& bgra) const override {
        bgra.assign(size_t{kTileSize} * kTileSize * 4, 0);
        const TileBounds tile = BoundsOfTile(z, x, y);
        for (size_t c = 0; c < handles_.size(); ++c) {
            if (!Meets(charts_[c], tile)) continue;
            const std::unique_ptr<OpenChart>& chart = handles_[c];
            void* bitmap = nullptr;
            bsbchart_error error{};
            bsbchart_status status =
                bsbchart_tile(chart->handle(), z, x, y, kTileSize, palette, 0, nullptr, &bitmap, &error);
            if (status == BSBCHART_E_PALETTE && palette != BSBCHART_PALETTE_RGB)
                status = bsbchart_tile(chart->handle(), z, x, y, kTileSize, BSBCHART_PALETTE_RGB, 0, nullptr,
                                       &bitmap, &error);
            if (status != BSBCHART_OK) return ErrorText(error);
            const uint8_t* rows = static_cast<const uint8_t*>(bitmap) + 40;
            for (size_t i = 0; i < size_t{kTileSize} * kTileSize; ++i)
                if (rows[4 * i + 3]) std::memcpy(&bgra[4 * i], rows + 4 * i, 4);
            bsbchart_free(bitmap);
        }
        return "";
    }

private:
    std::vector<SourceChart> charts_;
    std::vector<std::unique_ptr<OpenChart>> handles_;
};

}  // namespace

std::unique_ptr<TileSource> TileSource::Open(const std::vector<std::string>& inputs,
                                             std::vector<SourceFailure>& failures, std::string& problem) {
    auto source = std::make_unique<ChartsSource>();
    for (const std::string& path : ChartPaths(inputs, failures)) {
        const std::string reason = source->Add(path);
        if (!reason.empty()) failures.push_back({path, reason});
    }
    if (source->charts().empty()) {
        problem = "no chart could be used";
        return nullptr;
    }
    source->SortForDrawing();
    return source;
}

uint32_t NativeZoom(const SourceChart& chart) {
    const double latitude = std::min(85.0, std::fabs((chart.north + chart.south) / 2)) * kPi / 180;
    const double zoom0 = std::cos(latitude) * 2 * kPi * kEarthRadius / kTileSize;
    const double zoom = std::ceil(std::log2(zoom0 / chart.metresPerPixel) - 0.05);
    return static_cast<uint32_t>(std::clamp(zoom, 0.0, 24.0));
}

}  // namespace command
