/*
 * Opens a catalogue of charts through the bsbchart C library and serves quilted tiles from it.
 * TileSource::Open builds a CatalogSource and calls its Open, which reports files that could not
 * be read and the catalogue's own failures in `failures`, copies each chart's details into
 * `charts_`, and sorts them. Render then asks the catalogue for one 256-pixel tile and copies its
 * pixels out. Open returns null with `problem` set if the catalogue could not be opened or no
 * chart was kept.
 */
#include "tiles_source.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "bsbchart_c.h"
#include "open_chart.h"

namespace command {

namespace {

constexpr uint32_t kTileSize = 256;

// The library's catalogue: quilted tiles, handles opened on demand and a
// bounded number kept open, shared by every thread.
class CatalogSource : public TileSource {
public:
    ~CatalogSource() override { bsbchart_catalog_close(catalog_); }

    // Unread files are added to `failures` before `problem` is checked, so they are reported even
    // when the catalogue fails to open.
    std::string Open(const std::vector<std::string>& inputs, std::vector<SourceFailure>& failures) {
        std::vector<std::pair<std::string, std::string>> unread;
        std::string problem = OpenCatalog(inputs, &catalog_, unread);
        for (const auto& [path, why] : unread) failures.push_back({path, why});
        if (!problem.empty()) return problem;
        // A failure entry that the library cannot return is skipped rather than reported.
        for (uint32_t i = 0; i < bsbchart_catalog_failure_count(catalog_); ++i) {
            const char* path = nullptr;
            bsbchart_error why{};
            if (bsbchart_catalog_failure(catalog_, i, &path, &why) == BSBCHART_OK)
                failures.push_back({path ? path : "", ErrorText(why)});
        }
        for (uint32_t i = 0; i < bsbchart_catalog_count(catalog_); ++i) {
            bsbchart_catalog_chart info{};
            if (bsbchart_catalog_chart_info(catalog_, i, &info) != BSBCHART_OK) continue;
            SourceChart chart;
            chart.path = info.path ? info.path : "";
            chart.name = info.name ? info.name : "";
            chart.edition = info.edition ? info.edition : "";
            chart.west = info.west;
            chart.north = info.north;
            chart.east = info.east;
            chart.south = info.south;
            chart.scale = info.scale;
            chart.metresPerPixel = info.metres_per_pixel;
            // Charts without a positive ground pixel size are dropped, so every chart in `charts_`
            // has metresPerPixel above zero.
            if (chart.metresPerPixel > 0) charts_.push_back(chart);
        }
        // Least detailed first, as the catalogue draws them.
        std::stable_sort(charts_.begin(), charts_.end(), [](const SourceChart& a, const SourceChart& b) {
            // A larger scale number sorts first, for example 1:50000 before 1:10000. On equal
            // scales, coarser pixels sort first. stable_sort keeps the catalogue's order for full
            // ties.
            if (a.scale != b.scale) return a.scale > b.scale;
            return a.metresPerPixel > b.metresPerPixel;
        });
        return "";
    }

    const std::vector<SourceChart>& charts() const override { return charts_; }

    std::string Render(uint32_t z, uint32_t x, uint32_t y, int32_t palette,
                       std::vector<uint8_t>& bgra) const override {
        void* bitmap = nullptr;
        bsbchart_error error{};
        if (bsbchart_catalog_tile(catalog_, z, x, y, kTileSize, palette, 0, nullptr, &bitmap, &error) != BSBCHART_OK)
            return ErrorText(error);
        // The returned bitmap starts with a 40-byte header before the rows. The copy takes 256 *
        // 256 * 4 = 262144 bytes after it.
        const uint8_t* rows = static_cast<const uint8_t*>(bitmap) + 40;
        bgra.assign(rows, rows + size_t{kTileSize} * kTileSize * 4);
        // The bitmap belongs to the library and is released with its own free call, only after the
        // copy.
        bsbchart_free(bitmap);
        return "";
    }

private:
    bsbchart_catalog* catalog_ = nullptr;
    std::vector<SourceChart> charts_;
};

}  // namespace

std::unique_ptr<TileSource> TileSource::Open(const std::vector<std::string>& inputs,
                                             std::vector<SourceFailure>& failures, std::string& problem) {
    auto source = std::make_unique<CatalogSource>();
    problem = source->Open(inputs, failures);
    // A catalogue that opens but yields no usable chart still counts as a failure.
    if (problem.empty() && source->charts().empty()) problem = "no chart could be used";
    if (!problem.empty()) return nullptr;
    return source;
}
}  // namespace command
