// Writes the seed corpora of the fuzz targets: valid charts of every
// compression type, upright and skewed, broken charts, their rows and their
// header texts. Usage: fuzz_seeds OUTPUT_DIRECTORY
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "chart_writer.h"
#include "fuzz_entries.h"

namespace {

using chartwriter::ChartFaults;
using chartwriter::HeaderOptions;
using chartwriter::Picture;

// The raster size of every seed chart except MixedRunChart's, which widens it to 230; Request's
// default window and RefGrid's points lie inside 24 x 16.
const int kWidth = 24;
const int kHeight = 16;

// Names files seed-0, seed-1 and so on in call order; ok turns false on the first failed write and
// stays false, while count still advances, so main's printed number includes failed writes.
struct SeedWriter {
    std::filesystem::path directory;
    int count = 0;
    bool ok = true;

    void Write(const std::vector<uint8_t>& bytes) {
        std::filesystem::path file = directory / ("seed-" + std::to_string(count++));
        if (!chartwriter::WriteFileBytes(file.string(), bytes)) ok = false;
    }
};

// Values stay below 1 << compressionType, so type 1 has two colours and type 7 up to 128; e.g. x =
// 7, y = 3 gives 2 + 5 = 7, which is 3 with four colours.
Picture PictureFor(int compressionType) {
    int colours = 1 << compressionType;
    return chartwriter::MakePicture(kWidth, kHeight, [colours](int x, int y) {
        return (uint8_t)(((x / 3) + (y / 2) * 5) % colours);
    });
}

// GeorefChart replaces these polynomial lines with its own, and MixedRunChart widens the raster
// after this call.
HeaderOptions ChartHeader(const std::string& skew) {
    HeaderOptions options;
    options.width = kWidth;
    options.height = kHeight;
    options.skew = skew;
    options.extraLines = {"PWX/1,0.0,0.125,0.0", "PWY/1,2.0,0.0,-0.125", "WPX/1,0.0,8.0,0.0",
                          "WPY/1,16.0,0.0,-8.0"};
    return options;
}

std::vector<uint8_t> Chart(int compressionType, const std::string& skew, const ChartFaults& faults = {},
                           const chartwriter::RowOptions& rows = {}) {
    return chartwriter::BuildChart(chartwriter::MakeHeaderText(ChartHeader(skew)),
                                   PictureFor(compressionType), compressionType, faults, rows);
}

// A wider chart whose rows mix runs of one pixel with runs of many, for
// windows reduced across many runs.
std::vector<uint8_t> MixedRunChart(int compressionType) {
    const int width = 230;
    const int lengths[] = {1, 1, 2, 1, 5, 1, 1, 13, 1, 3, 40, 1, 2, 9, 1, 1, 27};
    int colours = 1 << compressionType;
    Picture picture = chartwriter::MakePicture(width, kHeight, [&](int x, int y) {
        int run = 0;
        // Counts the run ends at or before x, cycling through the lengths: x = 0 is run 0, x = 1
        // run 1, x = 2 and 3 run 2, x = 4 run 3; one cycle covers 110 pixels, so 230 spans two
        // cycles and part of a third.
        for (int end = lengths[0]; end <= x; end += lengths[run % std::size(lengths)]) ++run;
        // Seven is odd, so it is never a multiple of any colour count here, and neighbouring runs
        // always differ in colour; each run therefore stays a separate run in the encoded row.
        return (uint8_t)((run * 7 + y) % colours);
    });
    HeaderOptions options = ChartHeader("0.0");
    options.width = width;
    return chartwriter::BuildChart(chartwriter::MakeHeaderText(options), picture, compressionType, {}, {});
}

// A chart georeferenced by REF/ points instead of polynomials, with a border
// polygon and a datum shift, as `lines` give them.
std::vector<uint8_t> GeorefChart(const std::vector<std::string>& lines) {
    HeaderOptions options = ChartHeader("0.0");
    options.extraLines = lines;
    return chartwriter::BuildChart(chartwriter::MakeHeaderText(options), PictureFor(4), 4, {}, {});
}

// REF/ lines on an n x n grid over the raster: longitude from `west`, one
// degree across, with CR LF line ends written as the header's.
std::vector<std::string> RefGrid(int n, double west) {
    std::vector<std::string> lines;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            // Points reach the far edges, column 24 and row 16; n below 2 would divide by zero.
            double column = kWidth * i / (n - 1.0), row = kHeight * j / (n - 1.0);
            double lon = west + column / kWidth;
            // With west 179.5 the right-hand column comes to 180.5 and wraps to -179.5.
            if (lon > 180) lon -= 360;
            char line[120];
            snprintf(line, sizeof line, "REF/%d,%.3f,%.3f,%.6f,%.6f", j * n + i + 1, column, row,
                     50.0 - row / kHeight - 0.01 * i * i, lon);
            lines.push_back(line);
        }
    return lines;
}

std::vector<uint8_t> Request(const std::vector<uint8_t>& chart, uint32_t heapLimit = 0,
                             RECT window = {2, 1, 20, 13}) {
    return fuzzentry::JoinWholeFileInput(window, 0.5, 1.75, 2.25, 0.5, heapLimit, chart);
}

void WholeFileSeeds(SeedWriter* out) {
    for (int type = 1; type <= 7; ++type) {
        out->Write(Request(Chart(type, "0.0")));
        out->Write(Request(Chart(type, "30.0")));
    }
    for (int type = 1; type <= 7; ++type) out->Write(Request(MixedRunChart(type), 0, {3, 1, 211, 14}));
    out->Write(Request(Chart(4, "-12.5")));
    out->Write(Request(Chart(3, "0.0", {}, {2, 2})));
    out->Write(Request(Chart(4, "0.0"), 700));
    out->Write(Request(Chart(4, "30.0"), 900));
    // Built only for its size; Chart is deterministic, so each cut truncates the same bytes: one
    // from the end, five from the end, halfway, and at offsets 40 and 3.
    std::vector<uint8_t> valid = Chart(4, "0.0");
    for (size_t cut : {valid.size() - 1, valid.size() - 5, valid.size() / 2, (size_t)40, (size_t)3}) {
        ChartFaults faults;
        faults.truncateTo = cut;
        out->Write(Request(Chart(4, "0.0", faults)));
    }
    ChartFaults trailer;
    trailer.trailer = 0x7FFFFFF0u;
    out->Write(Request(Chart(4, "0.0", trailer)));
    trailer.trailer = 12;
    out->Write(Request(Chart(5, "30.0", trailer)));
    ChartFaults noNul;
    noNul.omitHeaderNul = true;
    out->Write(Request(Chart(4, "0.0", noNul)));
    ChartFaults swapped;
    swapped.swapIndexEntries = std::make_pair(3, 4);
    out->Write(Request(Chart(4, "0.0", swapped)));
    out->Write(Request(Chart(6, "30.0", swapped)));
    ChartFaults gap;
    gap.gapAfterRows = 9;
    out->Write(Request(Chart(2, "0.0", gap)));
    // Georeference from REF/ points: linear, quadratic and cubic fits, one
    // across the antimeridian, with polygon, datum shift and continuations.
    for (int n : {2, 3, 4}) out->Write(Request(GeorefChart(RefGrid(n, -5.0)), 0, {2, 1, 20, 13}));
    // Polygon points sit on both sides of 180, PLY/3's longitude comes on an indented continuation
    // line, and the values passed in place of Request's defaults straddle 180 as well.
    std::vector<std::string> lines = RefGrid(4, 179.5);
    lines.insert(lines.end(), {"PLY/1,50.0,179.6", "PLY/2,50.0,-179.6", "PLY/3,49.1,", "    -179.6",
                               "PLY/4,49.1,179.6", "DTM/1.25,-2.5"});
    out->Write(fuzzentry::JoinWholeFileInput({2, 1, 20, 13}, 179.7, 49.9, -179.8, 49.2, 0, GeorefChart(lines)));
    // Malformed records: an empty longitude, a trailing empty field and a non-numeric DTM value.
    out->Write(Request(GeorefChart({"REF/1,0,0,50,-5", "REF/2,24,0,50,,", "REF/3,0,16,49,-5", "DTM/x,1"})));
}

void RowSeeds(SeedWriter* out) {
    for (int type = 1; type <= 7; ++type) {
        Picture picture = PictureFor(type);
        for (auto options : {chartwriter::RowOptions{}, chartwriter::RowOptions{3, 1},
                             chartwriter::RowOptions{0, 3}}) {
            std::vector<uint8_t> row =
                chartwriter::EncodeRow(picture.row(5), kWidth, 200, type, options);
            // Three bytes from the type and width, then encoded row 5; three option sets per type
            // give 21 seeds.
            std::vector<uint8_t> input = {(uint8_t)(type + 1), kWidth - 1, 0};
            input.insert(input.end(), row.begin(), row.end());
            out->Write(input);
        }
    }
}

void HeaderSeeds(SeedWriter* out) {
    HeaderOptions plain = ChartHeader("0.0");
    std::string text = chartwriter::MakeHeaderText(plain);
    out->Write(std::vector<uint8_t>(text.begin(), text.end()));
    // Odd number spellings: exponents in both letter cases, a fraction without a leading digit, an
    // RGB value above 255, a coefficient on a continuation line, an empty field and twelve WPY
    // coefficients.
    HeaderOptions odd = ChartHeader("1.5e+03");
    odd.cph = "-.5";
    odd.rgb.push_back({300, 100, 200, 7});
    odd.extraLines = {"PWX/2,150.5,10.25,-3.5,0.125,-0.5", "    0.0625", "WPY/5,1,2,3,4,5,6,7,8,9,10,11,12",
                      "WPX/9,1.0", "PWY/3,1.5E+3,-2e-02,,7"};
    text = chartwriter::MakeHeaderText(odd);
    out->Write(std::vector<uint8_t>(text.begin(), text.end()));
    // Many digits of skew, and no CPH or RGB records at all.
    HeaderOptions longSkew = ChartHeader("0.000000000000000000001");
    longSkew.cph.reset();
    longSkew.rgb.clear();
    text = chartwriter::MakeHeaderText(longSkew);
    out->Write(std::vector<uint8_t>(text.begin(), text.end()));
    // Bare records, one ending in a carriage return and one whose second RGB record is cut short.
    for (std::string record : {std::string("RA=980,760"), std::string("SK=-12.25\r"),
                               std::string("RGB/3,120,64,0\rRGB/3,1"), std::string("CPH/180.0")})
        out->Write(std::vector<uint8_t>(record.begin(), record.end()));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s OUTPUT_DIRECTORY\n", argv[0]);
        return 2;
    }
    std::filesystem::path root(argv[1]);
    bool ok = true;
    struct Corpus {
        const char* name;
        void (*make)(SeedWriter*);
    } corpora[] = {{"row_decoder", RowSeeds}, {"header_readers", HeaderSeeds},
                   {"whole_file", WholeFileSeeds}};
    for (const Corpus& corpus : corpora) {
        SeedWriter writer;
        writer.directory = root / corpus.name;
        std::error_code error;
        // A failed creation does not stop the corpus from being attempted; error and ok are
        // checked together afterwards, and the remaining corpora run either way.
        std::filesystem::create_directories(writer.directory, error);
        corpus.make(&writer);
        if (!writer.ok || error) {
            fprintf(stderr, "fuzz_seeds: cannot write the %s seeds\n", corpus.name);
            ok = false;
        }
        printf("%s: %d seeds\n", corpus.name, writer.count);
    }
    return ok ? 0 : 1;
}
