// The command line: what the user asked for, or why it cannot be done.
#ifndef BSBCHART_COMMAND_ARGUMENTS_H
#define BSBCHART_COMMAND_ARGUMENTS_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace command {

enum class Action { Help, Version, Info, Window, Serve };

// The colours windows and tiles are drawn in: as the chart's colour records
// hold them, or doubled modulo 256 as GetWindowBmp gives them (for charts
// written at half value to suit it).
enum class Colours { Stored, Doubled };

enum class Format { Bmp, Png };

struct Invocation {
    Action action = Action::Help;
    std::string helpTopic;            // Help: a command's name, or empty for the whole command
    std::vector<std::string> charts;  // info, serve (files or folders): one or more; window: exactly one
    bool json = false;
    std::optional<std::array<int, 4>> pixels;    // left, top, right, bottom
    std::optional<std::array<double, 4>> world;  // west, north, east, south
    std::string output;                          // empty: next to the chart; "-": standard output
    std::optional<Colours> colours;              // window, serve; none given: stored
    std::optional<Format> format;                // window: --format, else the output's name; BMP
    // serve
    std::string bind = "127.0.0.1";
    std::vector<std::string> hosts;  // further names requests may give in Host
    int port = 0;  // 0: a free one
    size_t cacheBytes = size_t{64} << 20;
    std::string nmea;  // own ship's NMEA source; empty: none
    bool log = false;  // a line for every request
};

struct UsageError {
    std::string message;
    std::string hint;  // one line
};

// The window calls' flags for the colours asked for.
uint32_t ColourFlags(const Invocation& invocation);

// Arguments without the program name.
std::optional<Invocation> ParseArguments(const std::vector<std::string>& args, UsageError& error);

// What `bsbchart --help` and `bsbchart help` print.
extern const char kHelpText[];

// What `bsbchart help COMMAND` and `bsbchart COMMAND --help` print; null for
// a name that is not a command.
const char* CommandHelp(const std::string& command);

}  // namespace command

#endif
