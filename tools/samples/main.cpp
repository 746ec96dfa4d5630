// bsbchart-samples [--large] OUTDIR: writes the chart portfolio of the
// synthetic coast and its charts.json into OUTDIR; --large adds a chart of
// 10 240 x 8 000 pixels for benchmarks.
// bsbchart-samples --harbour-sheets OUTDIR: writes the four small harbour
// sheets instead, whose colour records are stored at half value.
// bsbchart-samples --many N OUTDIR: writes N small charts on a grid instead,
// for catalogue tests and benchmarks.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "chart_writer.h"
#include "many_charts.h"
#include "portfolio.h"
#include "sample_charts.h"

namespace {

// This text goes to standard output for --help, which exits with 0. It goes to standard error,
// with exit status 2, for any argument that cannot be used.
constexpr const char* kUsage = "usage: bsbchart-samples [--large | --harbour-sheets | --many N] OUTDIR\n";

// An empty result from BuildChart counts as a failure, just like a failed write, and either one is
// reported on standard error together with the path.
bool WriteChart(const std::filesystem::path& path, const std::string& header, const chartwriter::Picture& picture,
                int compressionType) {
    const std::vector<uint8_t> bytes = chartwriter::BuildChart(header, picture, compressionType);
    if (bytes.empty() || !chartwriter::WriteFileBytes(path.string(), bytes)) {
        std::fprintf(stderr, "bsbchart-samples: cannot write %s\n", path.string().c_str());
        return false;
    }
    return true;
}

// The harbour scene is made once and painted into every sample chart. Each written path goes to
// standard output. The first failure returns 1 and leaves the files already written in place.
int WriteHarbourSheets(const std::filesystem::path& dir) {
    const samples::HarbourScene scene = samples::MakeHarbourScene();
    for (const samples::SampleChart& chart : samples::SampleCharts()) {
        const samples::ChartGeometry geometry = samples::MakeGeometry(chart.layout);
        const std::filesystem::path path = dir / chart.fileName;
        if (!WriteChart(path, samples::SampleHeaderText(chart, geometry), samples::PaintChart(chart, geometry, scene),
                        chart.compressionType))
            return 1;
        std::printf("%s\n", path.string().c_str());
    }
    return 0;
}

// Fits are pushed in the same order as sheets, so fits.back() is always the current sheet's fit
// and CatalogueJson can pair the two vectors by index. charts.json is written only after every
// sheet has been written.
int WritePortfolio(const std::filesystem::path& dir, bool large) {
    namespace portfolio = samples::portfolio;
    const std::vector<portfolio::Sheet> sheets = portfolio::Sheets(large);
    std::vector<portfolio::Georeference> fits;
    for (const portfolio::Sheet& sheet : sheets) {
        fits.push_back(portfolio::FitGeoreference(sheet));
        const std::filesystem::path path = dir / sheet.fileName;
        if (!WriteChart(path, portfolio::HeaderText(sheet, fits.back()), portfolio::PaintSheet(sheet),
                        sheet.compressionType))
            return 1;
        std::printf("%-22s %-28s 1:%-8.0f %5d x %-5d skew %g\n", sheet.fileName.c_str(), sheet.name.c_str(),
                    sheet.projection.scale, sheet.width, sheet.height, sheet.projection.skewDegrees);
    }
    const std::filesystem::path catalogue = dir / "charts.json";
    const std::string json = portfolio::CatalogueJson(sheets, fits);
    if (!chartwriter::WriteFileBytes(catalogue.string(), std::vector<uint8_t>(json.begin(), json.end()))) {
        std::fprintf(stderr, "bsbchart-samples: cannot write %s\n", catalogue.string().c_str());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    bool large = false, harbour = false;
    int many = 0;
    std::string dir;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        // An argument is known only if it matches a branch. --many consumes the next argument only
        // when that argument parses to a positive count, so --many 0, or --many as the last
        // argument, falls through as unknown. The first argument that does not start with '-'
        // becomes the directory, and any second such argument is unknown.
        bool known = true;
        if (arg == "--large") large = true;
        else if (arg == "--harbour-sheets") harbour = true;
        else if (arg == "--many" && i + 1 < argc && std::atoi(argv[i + 1]) > 0) many = std::atoi(argv[++i]);
        else if (dir.empty() && !arg.empty() && arg[0] != '-') dir = arg;
        else known = false;
        if (!known) {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    // The three modes exclude one another through this sum of the flags: --large --many 3 sums to
    // 2 and ends with the usage text. A missing directory ends the same way.
    if (dir.empty() || (large + harbour + (many > 0)) > 1) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    std::error_code error;
    // This error_code overload reports failure through error instead of throwing. A directory that
    // already exists is not an error.
    std::filesystem::create_directories(dir, error);
    if (error) {
        std::fprintf(stderr, "bsbchart-samples: cannot create %s: %s\n", dir.c_str(), error.message().c_str());
        return 1;
    }
    if (many > 0) return samples::WriteManyCharts(dir, many) ? 0 : 1;
    return harbour ? WriteHarbourSheets(dir) : WritePortfolio(dir, large);
}
