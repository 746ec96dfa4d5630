/*
 * Runs the info and window commands. Each opens a chart through OpenChart and reads its
 * bsbchart_info. Info then prints a summary as aligned text or as JSON, and window cuts a pixel or
 * world window and writes it as BMP or PNG. Messages go to stderr as single "bsbchart:" lines, and
 * results go to stdout. Windows are checked before the library is called, so a bad request names
 * its fault. The bitmap the library returns is freed with bsbchart_free after writing, and both
 * commands return kSuccess or kFailure.
 */
#include "commands.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "bmp_file.h"
#include "bsbchart_c.h"
#include "json_text.h"
#include "open_chart.h"
#include "output_file.h"
#include "png_file.h"
#include "text.h"

namespace command {

namespace {

// ------------------------------------------------------------ messages

// One "bsbchart: ..." line on stderr; `label` (the chart's name when info
// shows several) goes first unless the message names it already.
void PrintMessage(const std::string& message, const std::string& label = "") {
    std::string line = "bsbchart: ";
    // The label is left out when the message already contains it, so a text that quotes the
    // chart's name does not repeat it.
    if (!label.empty() && message.find(label) == std::string::npos) line += label + ": ";
    line += message;
    std::fprintf(stderr, "%s\n", line.c_str());
    // stderr is flushed on every message so that messages keep their order against standard
    // output, which RunInfo flushes after each chart.
    std::fflush(stderr);
}

// ------------------------------------------------------------ info

struct WorldExtent {
    double centreX, centreY, west, north, east, south;
};

struct ChartSummary {
    std::string chart;
    int32_t width = 0, height = 0;
    bool skewed = false;
    std::optional<double> skewAngle;  // degrees; none without SK=
    bool georeferenced = false;
    std::optional<WorldExtent> world;
    std::string noWorld;  // why there is no world rectangle
    ChartMetadata metadata;
};

// "label:" padded to the column the values start in.
void PrintLine(const char* label, const std::string& value) {
    std::string head = std::string(label) + ":";
    // The head always gets at least one space and is padded to 9 characters. For example, "chart:"
    // (6) becomes 9 characters, while "projection:" (11) gets a single space.
    head.resize(std::max<size_t>(head.size() + 1, 9), ' ');
    std::printf("%s%s\n", head.c_str(), value.c_str());
}

std::string FieldText(const std::optional<std::string>& field) { return field ? *field : "not given"; }

// The scale's number: "50000" or "1:50000"; nullopt for any other text.
std::optional<double> ScaleNumber(const std::optional<std::string>& scale) {
    if (!scale) return std::nullopt;
    // rfind at position 0 only tests for a leading "1:".
    std::string digits = scale->rfind("1:", 0) == 0 ? scale->substr(2) : *scale;
    // Only digits and dots pass, so signs, exponents and spaces are rejected before strtod sees
    // them.
    if (digits.empty() || digits.find_first_not_of("0123456789.") != std::string::npos) return std::nullopt;
    char* end = nullptr;
    const double value = std::strtod(digits.c_str(), &end);
    // strtod must use up every character. "5.0.1" passes the character test but stops at its
    // second dot and is rejected. Zero is rejected as well.
    if (*end != '\0' || !std::isfinite(value) || value <= 0.0) return std::nullopt;
    return value;
}

// A scale given as a plain number reads as 1:N.
std::string ScaleText(const std::optional<std::string>& scale) {
    if (!scale) return "not given";
    // Only a bare number gets the prefix: "50000" shows as "1:50000", while "1:50000" and
    // unparsable text such as "about 1:50000" show as given.
    return ScaleNumber(scale) && scale->rfind("1:", 0) != 0 ? "1:" + *scale : *scale;
}

std::string JoinedPalettes(const std::vector<std::string>& palettes, const char* separator) {
    std::string out;
    // The separator goes before every key except the first.
    for (const std::string& key : palettes) out += (out.empty() ? "" : separator) + key;
    return out;
}

void PrintText(const ChartSummary& s) {
    PrintLine("chart", s.chart);
    PrintLine("size", std::to_string(s.width) + " x " + std::to_string(s.height) + " pixels");
    PrintLine("pixels", "0,0," + std::to_string(s.width - 1) + "," + std::to_string(s.height - 1) +
                            " (left,top,right,bottom)");
    if (s.skewed)
        PrintLine("skewed", "yes, " + ShortestDouble(*s.skewAngle) +
                                " degrees (the world rectangle bounds the turned raster)");
    else
        PrintLine("skewed", s.skewAngle && *s.skewAngle != 0.0 ? "no (" + ShortestDouble(*s.skewAngle) + " degrees)"
                                                               : "no");
    if (s.world) {
        const WorldExtent& w = *s.world;
        PrintLine("world", ShortestDouble(w.west) + "," + ShortestDouble(w.north) + "," + ShortestDouble(w.east) +
                               "," + ShortestDouble(w.south) + " (west,north,east,south)");
        PrintLine("centre", ShortestDouble(w.centreX) + "," + ShortestDouble(w.centreY) + " (x,y)");
    } else {
        PrintLine("world", s.noWorld);
    }
    const ChartMetadata& m = s.metadata;
    PrintLine("bits", std::to_string(m.bitsPerPixel) + " per pixel");
    PrintLine("palettes", m.palettes.empty() ? "none" : JoinedPalettes(m.palettes, ", "));
    PrintLine("name", FieldText(m.name));
    PrintLine("scale", ScaleText(m.scale));
    PrintLine("datum", FieldText(m.datum));
    PrintLine("projection", FieldText(m.projection));
    PrintLine("units", FieldText(m.units));
}

void PrintJson(const ChartSummary& s) {
    Json out;
    out["chart"] = s.chart;
    out["width"] = s.width;
    out["height"] = s.height;
    out["skewed"] = s.skewed;
    out["skew_angle"] = s.skewAngle ? Json(*s.skewAngle) : Json(nullptr);
    out["pixels"] = {{"left", 0}, {"top", 0}, {"right", s.width - 1}, {"bottom", s.height - 1}};
    out["georeferenced"] = s.georeferenced;
    // "world" and "centre" are always present and stay null without a world rectangle, so every
    // summary has the same keys.
    out["world"] = nullptr;
    out["centre"] = nullptr;
    if (s.world) {
        const WorldExtent& w = *s.world;
        out["world"] = {{"west", w.west}, {"north", w.north}, {"east", w.east}, {"south", w.south}};
        out["centre"] = {{"x", w.centreX}, {"y", w.centreY}};
    }
    auto text = [](const std::optional<std::string>& field) { return field ? Json(*field) : Json(nullptr); };
    const ChartMetadata& m = s.metadata;
    out["bits_per_pixel"] = m.bitsPerPixel;
    out["palettes"] = m.palettes;
    out["name"] = text(m.name);
    const std::optional<double> scale = ScaleNumber(m.scale);
    // A whole number as an integer: 50000, not 50000.0.
    const bool whole = scale && *scale == std::floor(*scale) && *scale <= 9007199254740992.0;
    out["scale"] = whole ? Json(static_cast<int64_t>(*scale)) : scale ? Json(*scale) : Json(nullptr);
    out["datum"] = text(m.datum);
    out["projection"] = text(m.projection);
    out["units"] = text(m.units);
    std::printf("%s\n", JsonText(out).c_str());
}

// One chart of `info`: printed, and whether all of it was available.
int InfoOfChart(const std::string& chart, bool json, bool first, bool several) {
    // With several charts, every message about one of them carries its name.
    const std::string label = several ? chart : "";
    OpenChart opened(chart);
    if (!opened.handle()) {
        PrintMessage(opened.FailureText(chart), label);
        return kFailure;
    }
    ChartSummary summary;
    summary.chart = chart;
    bsbchart_info info{};
    bsbchart_get_info(opened.handle(), &info);
    summary.width = info.width;
    summary.height = info.height;
    summary.skewed = info.skewed != 0;
    if (info.has_skew) summary.skewAngle = info.skew_angle;
    summary.georeferenced = info.georeferenced != 0;
    summary.metadata = MetadataOf(opened.handle());
    WorldExtent world{};
    bsbchart_error error{};
    if (bsbchart_world_extent(opened.handle(), &world.west, &world.north, &world.east, &world.south, &error) ==
        BSBCHART_OK) {
        // The centre is the mean of the edges: west -10 and east 20 give an x of 5.
        world.centreX = (world.west + world.east) * 0.5;
        world.centreY = (world.north + world.south) * 0.5;
        summary.world = world;
    } else if (!info.georeferenced) {
        // Not a fault: a raster without position polynomials.
        summary.noWorld = "none: the chart has no georeference (" + ErrorText(error) + ")";
    } else {
        // A georeferenced chart without an extent is a real failure. It is reported and its
        // summary is still printed, but the chart counts as failed.
        PrintMessage(ErrorText(error), label);
        summary.noWorld = "not available";
    }
    if (json) {
        PrintJson(summary);
    } else {
        // Text summaries are separated by a blank line, while JSON gives one document per chart on
        // its own line.
        if (!first) std::printf("\n");
        PrintText(summary);
    }
    // A chart succeeds when it has a world rectangle, or when it has no georeference to give one.
    return summary.world || !info.georeferenced ? kSuccess : kFailure;
}

// ------------------------------------------------------------ window

// The chart's file name without its extension, with the directory it is in.
std::string ChartStem(const std::string& chart) {
#if defined(_WIN32)
    size_t slash = chart.find_last_of("/\\");
#else
    size_t slash = chart.find_last_of('/');
#endif
    size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    size_t dot = chart.find_last_of('.');
    // A dot at or before the name's start belongs to the directory or begins the name, so the path
    // is kept whole. "charts.v2/AB12" and ".kap" stay as they are, while "dir/a.b.kap" gives
    // "dir/a.b".
    if (dot == std::string::npos || dot <= nameStart) return chart;
    return chart.substr(0, dot);
}

std::string Hemisphere(double value, char positive, char negative) {
    // Zero takes the positive letter with no sign, so both 0.0 and -0.0 give "0E"; -3.5 with 'E'
    // and 'W' gives "3.5W".
    if (value == 0.0) return std::string("0") + positive;
    return ShortestDouble(std::fabs(value)) + (value < 0.0 ? negative : positive);
}

std::string PixelsText(int64_t left, int64_t top, int64_t right, int64_t bottom) {
    return std::to_string(left) + "," + std::to_string(top) + "," + std::to_string(right) + "," +
           std::to_string(bottom);
}

// Why a pixel window cannot be cut from a chart of `info`'s size, naming the
// first edge at fault; empty when it can. The least window is 2 x 2.
std::string PixelWindowProblem(const std::array<int, 4>& p, const bsbchart_info& info) {
    // The sizes are computed in int64_t so that right - left + 1 cannot overflow int. The window
    // 10,20,11,21 is 2 x 2.
    const int64_t width = int64_t{p[2]} - p[0] + 1, height = int64_t{p[3]} - p[1] + 1;
    std::string why;
    // The edges are tested left, top, right, bottom, and only the first fault is reported. The
    // size is tested only when all edges lie inside, and a reversed window such as right < left
    // gives a width of zero or less.
    if (p[0] < 0) why = "LEFT " + std::to_string(p[0]) + " lies left of its first column 0";
    else if (p[1] < 0) why = "TOP " + std::to_string(p[1]) + " lies above its first row 0";
    else if (p[2] >= info.width)
        why = "RIGHT " + std::to_string(p[2]) + " lies beyond its last column " + std::to_string(info.width - 1);
    else if (p[3] >= info.height)
        why = "BOTTOM " + std::to_string(p[3]) + " lies below its last row " + std::to_string(info.height - 1);
    const std::string window = "the window " + PixelsText(p[0], p[1], p[2], p[3]);
    const std::string size = " (the chart is " + std::to_string(info.width) + " x " + std::to_string(info.height) +
                             " pixels, " + PixelsText(0, 0, info.width - 1, info.height - 1) + ")";
    if (!why.empty()) return window + " lies outside the chart: " + why + size;
    if (width < 2 || height < 2)
        return window + " is " + std::to_string(width) + " x " + std::to_string(height) +
               " pixels; a pixel window is at least 2 x 2" + size;
    return "";
}

// Says that a world window misses the chart, and what the chart covers.
void PrintWorldOutside(const bsbchart* chart) {
    double west, north, east, south;
    std::string covers;
    // With no error record, a failed extent only drops the coverage part of the message.
    if (bsbchart_world_extent(chart, &west, &north, &east, &south, nullptr) == BSBCHART_OK)
        covers = ", which covers " + ShortestDouble(west) + "," + ShortestDouble(north) + "," + ShortestDouble(east) +
                 "," + ShortestDouble(south) + " (west,north,east,south)";
    PrintMessage("the window lies outside the chart" + covers);
}

// The window through the chart's handle in the colours asked for (doubled:
// the bytes GetWindowBmp gives).
void* CutWindow(const bsbchart* chart, const bsbchart_info& info, const Invocation& inv) {
    void* bitmap = nullptr;
    bsbchart_error error{};
    bsbchart_status status;
    if (inv.pixels) {
        const auto& p = *inv.pixels;
        const std::string problem = PixelWindowProblem(p, info);
        if (!problem.empty()) {
            PrintMessage(problem);
            return nullptr;
        }
        // The window is passed to the library only after PixelWindowProblem found it inside the
        // chart and at least 2 x 2.
        status = bsbchart_pixel_window(chart, bsbchart_rect{p[0], p[1], p[2], p[3]}, BSBCHART_PALETTE_RGB,
                                       ColourFlags(inv), nullptr, &bitmap, &error);
    } else {
        const auto& w = *inv.world;
        // The library resamples any world window of a skewed chart, so one
        // that misses the turned sheet would come back as a bitmap of one
        // colour.
        if (info.skewed && WorldWindowMeetsRaster(chart, w) == false) {
            PrintWorldOutside(chart);
            return nullptr;
        }
        status = bsbchart_world_window(chart, w[0], w[1], w[2], w[3], BSBCHART_PALETTE_RGB, ColourFlags(inv),
                                       nullptr, &bitmap, &error);
    }
    // Only a world window's BSBCHART_E_OUTSIDE gets the coverage message. Pixel windows were
    // already checked, and every other failure prints the library's error text.
    if (status == BSBCHART_E_OUTSIDE && inv.world) {
        PrintWorldOutside(chart);
        return nullptr;
    }
    if (status != BSBCHART_OK) {
        PrintMessage(ErrorText(error));
        return nullptr;
    }
    // The caller owns the returned bitmap and must release it with bsbchart_free.
    return bitmap;
}

std::string OutputName(const std::string& output) { return output == "-" ? "standard output" : output; }

}  // namespace

// Names the file after the window. AB12.kap with pixels 0,0,99,99 gives AB12.px-0-0-99-99.bmp, and
// a world window -5.5,50,-5,49.5 gives AB12.world-5.5W-50N-5W-49.5S.bmp. Any format other than
// PNG, including none, gives ".bmp". Either pixels or world must be set.
std::string DefaultOutputPath(const std::string& chart, const Invocation& inv) {
    std::string name = ChartStem(chart);
    if (inv.pixels) {
        const auto& p = *inv.pixels;
        name += ".px-" + std::to_string(p[0]) + "-" + std::to_string(p[1]) + "-" + std::to_string(p[2]) +
                "-" + std::to_string(p[3]);
    } else {
        const auto& w = *inv.world;
        name += ".world-" + Hemisphere(w[0], 'E', 'W') + "-" + Hemisphere(w[1], 'N', 'S') + "-" +
                Hemisphere(w[2], 'E', 'W') + "-" + Hemisphere(w[3], 'N', 'S');
    }
    return name + (inv.format == Format::Png ? ".png" : ".bmp");
}

int RunInfo(const Invocation& inv) {
    int status = kSuccess;
    bool first = true;
    for (const std::string& chart : inv.charts) {
        // A failing chart does not stop the rest; the command fails when any chart fails.
        if (InfoOfChart(chart, inv.json, first, inv.charts.size() > 1) != kSuccess) status = kFailure;
        first = false;
        // Standard output is flushed after each chart so that its summary stays in order with the
        // stderr messages.
        FlushStandardOutput();
    }
    return status;
}

namespace {

std::string WritePngFile(const std::string& output, const PackedBitmap& bitmap) {
    std::vector<uint8_t> png;
    const std::string problem = PngFromBitmap(bitmap, png);
    // A conversion failure is returned before anything is written to the output.
    if (!problem.empty()) return problem;
    return WriteOutput(output, {{png.data(), png.size()}});
}

}  // namespace

int RunWindow(const Invocation& inv) {
    const std::string& chartName = inv.charts.front();
    const std::string output = inv.output.empty() ? DefaultOutputPath(chartName, inv) : inv.output;
    // The output is refused when it names the chart itself, and this is checked before the chart
    // is opened.
    if (IsChartItself(chartName, output)) {
        std::fprintf(stderr, "bsbchart: cannot write %s: it is the chart being read\n", OutputName(output).c_str());
        return kFailure;
    }
    OpenChart opened(chartName);
    if (!opened.handle()) {
        PrintMessage(opened.FailureText(chartName));
        return kFailure;
    }
    bsbchart_info info{};
    bsbchart_get_info(opened.handle(), &info);
    void* bitmap = CutWindow(opened.handle(), info, inv);
    int status = kFailure;
    if (bitmap) {
        // ReadPackedBitmap gives nothing for a bitmap shape this command cannot handle.
        const std::optional<PackedBitmap> shape = ReadPackedBitmap(bitmap);
        if (!shape) {
            std::fprintf(stderr, "bsbchart: the library returned a bitmap this command cannot write\n");
        } else {
            const std::string problem = inv.format == Format::Png ? WritePngFile(output, *shape)
                                                                  : WriteBmpFile(output, *shape);
            if (!problem.empty()) {
                std::fprintf(stderr, "bsbchart: cannot write %s: %s\n", OutputName(output).c_str(), problem.c_str());
            } else {
                // When the image itself went to standard output, no summary line is printed, so
                // the image bytes stay alone there.
                if (output != "-")
                    std::printf("%s: %u x %u pixels, %d bits per pixel\n", output.c_str(), shape->width,
                                shape->height, shape->bitsPerPixel);
                status = kSuccess;
            }
        }
        // Once the library has returned a bitmap, it is freed on every path, whether writing
        // succeeded or not.
        bsbchart_free(bitmap);
    }
    return status;
}

}  // namespace command
