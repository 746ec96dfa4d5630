/*
 * Turns the bsbchart command line into an Invocation, or into a UsageError holding a message and a
 * one-line usage hint. ParseArguments picks the command from the first word and answers --help or
 * -h given before "--" with that command's help. Otherwise it hands the remaining words to
 * ParseCommandOptions. That loop separates each option from its value, checks the name against the
 * command's entries in kOptions, and passes valued options to TakeOption, which validates and
 * stores them. The first error stops parsing. A window request finally gets its image format from
 * --format and the output name, while CommandHelp looks up per-command help in kCommands.
 */
#include "arguments.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "bsbchart_c.h"
#if defined(BSBCHART_TILES)
#include "tiles_command.h"
#endif

namespace command {

// Defined in namespace command rather than the anonymous namespace, so it can be reached from
// other files; each command's own help is kept private below.
const char kHelpText[] =
    "usage: bsbchart info CHART... [--json]\n"
    "       bsbchart window CHART --pixels LEFT,TOP,RIGHT,BOTTOM [-o OUT.bmp|-]\n"
    "       bsbchart window CHART --world WEST,NORTH,EAST,SOUTH [-o OUT.bmp|-]\n"
    "       bsbchart help [COMMAND] | --help | --version\n"
    "\n"
    "Shows what a BSB raster chart (.kap) covers, writes any part of it as a BMP or\n"
    "PNG file and serves charts to the browser.\n"
    "\n"
    "  info      the raster size, whether the chart is skewed and by what angle,\n"
    "            the world rectangle (west,north,east,south) and its centre, the\n"
    "            bits per pixel, the palettes and the header's name, scale, datum,\n"
    "            projection and units; --json for scripts\n"
    "  window    a window of the chart as a BMP or PNG file, given in chart pixels\n"
    "            (inclusive; at least 2 x 2) or in world coordinates (longitude and\n"
    "            latitude in the chart's units; a skewed chart comes back upright)\n"
    "  serve     the charts as a map in the browser until interrupted:\n"
    "            bsbchart serve FOLDER|CHART... [--port N] [--bind ADDRESS] [--host NAME]...\n"
    "            [--cache MB] [--nmea SOURCE] [--log]\n"
    "            ('bsbchart serve --help' tells more)\n"
    "  tiles     the charts as an offline tile pack (MBTiles or PMTiles):\n"
    "            bsbchart tiles FOLDER|CHART... -o PACK.mbtiles|PACK.pmtiles\n"
    "            ('bsbchart tiles --help' tells more)\n"
    "\n"
    "  -o, --output OUT.bmp   where to write the window (.bmp or .png; - for standard\n"
    "                         output); by default next to the chart, e.g.\n"
    "                         CHART.px-50-100-249-199.bmp or\n"
    "                         CHART.world-4.17W-50.365N-4.15W-50.35N.bmp\n"
    "  --colours stored|doubled\n"
    "                         window, serve: the colour records as stored (default)\n"
    "                         or doubled as the GetWindowBmp call gives them\n"
    "\n"
    "'bsbchart help COMMAND' or 'bsbchart COMMAND --help' shows one command's options.\n"
    "\n"
    "Exit status: 0 success, 1 the chart or the output could not be used (the reason\n"
    "is on stderr), 2 a usage error.\n";

namespace {

const char kInfoHelp[] =
    "usage: bsbchart info CHART... [--json]\n"
    "\n"
    "Shows for each chart the raster size, whether it is skewed and by what angle,\n"
    "the world rectangle (west,north,east,south) it covers and its centre (none for\n"
    "a chart without position polynomials), the bits per pixel of its windows, the\n"
    "palettes it carries, and its name, scale, geodetic datum, projection and depth\n"
    "units as its header gives them (UTF-8, or else read as Latin-1).\n"
    "\n"
    "  --json   one JSON object per chart, one per line, for scripts (the scale a\n"
    "           number, skew_angle in degrees)\n"
    "\n"
    "Exit status: 0 success, 1 a chart could not be read (the reason is on stderr;\n"
    "the other charts are still shown), 2 a usage error.\n";

const char kWindowHelp[] =
    "usage: bsbchart window CHART --pixels LEFT,TOP,RIGHT,BOTTOM [-o OUT.bmp|-]\n"
    "       bsbchart window CHART --world WEST,NORTH,EAST,SOUTH [-o OUT.bmp|-]\n"
    "\n"
    "Writes a window of the chart as a BMP or PNG file and prints its path, size\n"
    "and bits per pixel.\n"
    "\n"
    "  --pixels LEFT,TOP,RIGHT,BOTTOM\n"
    "            chart pixels, inclusive: at least 2 x 2 pixels (0,0,1,1 is the\n"
    "            smallest window), wholly inside the chart\n"
    "  --world WEST,NORTH,EAST,SOUTH\n"
    "            longitude and latitude in the chart's units: cut to fit an upright\n"
    "            chart, resampled upright from a skewed one; as small as one pixel;\n"
    "            a window that does not touch the chart is refused\n"
    "  -o, --output OUT.bmp, -oOUT.bmp\n"
    "            where to write the window; - writes it to standard output. By\n"
    "            default it goes next to the chart, named after the window:\n"
    "            CHART.px-L-T-R-B.bmp or CHART.world-4.17W-50.365N-4.15W-50.35N.bmp.\n"
    "            A name ending in .png gives a PNG image, one in .bmp a BMP file;\n"
    "            any other name needs --format. The file is written under a\n"
    "            temporary name and renamed into place, never over the chart itself.\n"
    "  --format bmp|png\n"
    "            the image format, for standard output (BMP by default) or a name\n"
    "            without .bmp or .png\n"
    "\n"
    "Exit status: 0 success, 1 the chart or the output could not be used (the reason\n"
    "is on stderr), 2 a usage error.\n";

const char kServeHelp[] =
    "usage: bsbchart serve FOLDER|CHART... [--port N] [--bind ADDRESS] [--host NAME]...\n"
    "                      [--cache MB] [--nmea SOURCE] [--log]\n"
    "\n"
    "Serves the charts (each FOLDER searched for .kap files) quilted on one map in\n"
    "the browser until interrupted (Ctrl-C) and prints the address to open. A chart\n"
    "that cannot be used is reported and left out. One tile pack instead\n"
    "(PACK.mbtiles or PACK.pmtiles, as 'bsbchart tiles' writes) shows the pack's\n"
    "tiles, to check it before it goes onto a device.\n"
    "\n"
    "  --port N          the port to listen on; by default a free one\n"
    "  --bind ADDRESS    the address to listen on (default 127.0.0.1: this machine only)\n"
    "  --host NAME       a further name the page may be opened by (repeat for more);\n"
    "                    localhost, 127.0.0.1, [::1] and the --bind address always are\n"
    "  --cache MB        megabytes of finished tiles kept for panning back (default 64; 0 none)\n"
    "  --colours stored|doubled\n"
    "                    the colours of the chart's records as they are (default), or\n"
    "                    doubled modulo 256 as the GetWindowBmp call gives them\n"
    "  --nmea SOURCE     own ship from NMEA 0183 (RMC, GGA, VTG, HDT): tcp://HOST:PORT\n"
    "                    (a gateway, gpsd), udp://:PORT, or a file replayed at its pace\n"
    "  --log             one line on stdout for every request\n";

const char kHelpHelp[] =
    "usage: bsbchart help [COMMAND]\n"
    "\n"
    "Shows what the bsbchart command does, or one command's options.\n";

struct CommandEntry {
    const char* name;
    const char* help;
};

// Each command's name with its help text. It is searched both by CommandHelp and when checking
// "help COMMAND", so tiles is a known command only when built with BSBCHART_TILES.
const CommandEntry kCommands[] = {
    {"info", kInfoHelp},
    {"window", kWindowHelp},
    {"serve", kServeHelp},
#if defined(BSBCHART_TILES)
    {"tiles", kTilesHelp},
#endif
    {"help", kHelpHelp},
};

// The short usage lines stored in UsageError.hint next to the message; each command's parse errors
// carry its own hint.
const char kGeneralHint[] = "usage: bsbchart info|window|serve CHART ...; see 'bsbchart --help'";
const char kInfoHint[] = "usage: bsbchart info CHART... [--json]";
const char kWindowHint[] =
    "usage: bsbchart window CHART (--pixels LEFT,TOP,RIGHT,BOTTOM | --world WEST,NORTH,EAST,SOUTH) "
    "[-o OUT.bmp|-]";
const char kServeHint[] = "usage: bsbchart serve FOLDER|CHART... [--port N] [--bind ADDRESS] [--host NAME]... [--cache MB] [--nmea SOURCE] [--log]";
const char kHelpHint[] = "usage: bsbchart help [COMMAND]";

// Splits at every comma and keeps empty parts, so "1,,2" gives "1", "", "2", and an empty text
// gives one empty part. On the last part find returns npos, and substr then takes the rest of the
// text.
std::vector<std::string> SplitCommas(const std::string& text) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t comma = text.find(',', start);
        parts.push_back(text.substr(start, comma - start));
        if (comma == std::string::npos) return parts;
        start = comma + 1;
    }
}

// "1,2,x" -> the message naming what is wrong, or empty.
std::string ReadIntegers(const std::string& option, const std::string& text, std::array<int, 4>& out) {
    // Exactly four parts are required, so "1,2,3" and "1,2,3,4," (five parts) both fail.
    std::vector<std::string> parts = SplitCommas(text);
    if (parts.size() != 4)
        return option + " takes four integers LEFT,TOP,RIGHT,BOTTOM, not \"" + text + "\"";
    for (size_t i = 0; i < 4; ++i) {
        const std::string& part = parts[i];
        char* end = nullptr;
        errno = 0;
        // An empty part, or one starting with white space, skips strtoll and leaves `end` null, so
        // the next check rejects it. strtoll on its own would skip leading spaces and accept " 5".
        long long value = part.empty() || std::isspace(static_cast<unsigned char>(part[0]))
                              ? 0
                              : std::strtoll(part.c_str(), &end, 10);
        // `end` short of the terminator means trailing characters, as in "5x" or "5.0".
        if (!end || *end != '\0') return option + ": \"" + part + "\" is not an integer";
        // errno was cleared before the call, so ERANGE here comes from this conversion. A value
        // that fits in long long but not in int, such as 3000000000, is caught by the bounds.
        if (errno == ERANGE || value < std::numeric_limits<int>::min() ||
            value > std::numeric_limits<int>::max())
            return option + ": " + part + " is out of range";
        out[i] = static_cast<int>(value);
    }
    // Equal edges pass, since the rectangle is inclusive; LEFT 5 with RIGHT 5 is one column.
    if (out[0] > out[2]) return option + ": LEFT " + parts[0] + " lies right of RIGHT " + parts[2];
    if (out[1] > out[3]) return option + ": TOP " + parts[1] + " lies below BOTTOM " + parts[3];
    return "";
}

std::string ReadNumbers(const std::string& option, const std::string& text, std::array<double, 4>& out) {
    std::vector<std::string> parts = SplitCommas(text);
    if (parts.size() != 4)
        return option + " takes four numbers WEST,NORTH,EAST,SOUTH, not \"" + text + "\"";
    for (size_t i = 0; i < 4; ++i) {
        const std::string& part = parts[i];
        char* end = nullptr;
        double value = part.empty() || std::isspace(static_cast<unsigned char>(part[0]))
                           ? 0.0
                           : std::strtod(part.c_str(), &end);
        // isfinite rejects "inf" and "nan", which strtod reads, as well as an overflow like
        // "1e999", for which strtod returns infinity.
        if (!end || *end != '\0' || !std::isfinite(value))
            return option + ": \"" + part + "\" is not a number";
        out[i] = value;
    }
    if (out[0] > out[2]) return option + ": WEST " + parts[0] + " lies east of EAST " + parts[2];
    // out[1] is north and out[3] south, so a rectangle must not have its south edge above its
    // north one.
    if (out[3] > out[1]) return option + ": SOUTH " + parts[3] + " lies north of NORTH " + parts[1];
    return "";
}

// A whole number from `low` to `high`, digits only.
bool ReadCount(const std::string& text, long low, long high, long* value) {
    // At most nine digits keeps the value below 10^9, within long even where long is 32 bits, so
    // strtol cannot overflow. Signs, spaces and any other characters are refused.
    if (text.empty() || text.size() > 9) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    *value = std::strtol(text.c_str(), nullptr, 10);
    return *value >= low && *value <= high;
}

// Always returns false, so callers can `return Fail(...)`; ParseArguments calls it for its side
// effect and then returns nullopt.
bool Fail(UsageError& error, const std::string& message, const char* hint) {
    error.message = message;
    error.hint = hint;
    return false;
}

// "--help" or "-h" among a command's options (before "--").
bool AsksForHelp(const std::vector<std::string>& args) {
    // Starts at 1 to skip the command word. After "--" even "--help" is a chart name.
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--") return false;
        if (args[i] == "--help" || args[i] == "-h") return true;
    }
    return false;
}

// The format an output's name asks for: .bmp or .png in any case.
std::optional<Format> FormatOfName(const std::string& output) {
    // A dot before the last slash or backslash belongs to a folder, so "out.d/image" has no
    // extension. "x." gives an empty extension, and so no format.
    const size_t dot = output.find_last_of('.');
    const size_t slash = output.find_last_of("/\\");
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::nullopt;
    std::string extension = output.substr(dot + 1);
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (extension == "bmp") return Format::Bmp;
    if (extension == "png") return Format::Png;
    return std::nullopt;
}

// The window's format from --format and the output's name, which must not
// ask for a format the command cannot write (or another than --format).
bool ChooseFormat(Invocation& inv, UsageError& error) {
    // Standard output ("-") and an absent -o have no name to go by.
    const std::optional<Format> named =
        inv.output.empty() || inv.output == "-" ? std::nullopt : FormatOfName(inv.output);
    // For example, "-o a.png --format bmp" is refused, but "-o a.PNG --format png" is accepted.
    if (inv.format && named && *named != *inv.format)
        return Fail(error, "-o " + inv.output + " names a " + (*named == Format::Png ? "PNG" : "BMP") +
                               " file, but --format asks for " + (*inv.format == Format::Png ? "PNG" : "BMP"),
                    kWindowHint);
    // A real file name that names neither format is accepted only together with --format.
    if (!inv.format && !named && !inv.output.empty() && inv.output != "-")
        return Fail(error, "-o " + inv.output + ": the command writes .bmp and .png files; give one of those "
                           "names, or --format bmp|png",
                    kWindowHint);
    // With neither --format nor a named format, as for "-o -" or no -o, BMP is chosen.
    if (!inv.format) inv.format = named.value_or(Format::Bmp);
    return true;
}

// An option whose value is one of two words, given once.
template <typename T>
bool TakeWord(const std::string& name, const std::string& value, const std::array<const char*, 2>& words,
              const std::array<T, 2>& meanings, std::optional<T>& out, UsageError& error, const char* hint) {
    // A value already set means the option was given before, whichever word it had.
    if (out) return Fail(error, name + " given twice", hint);
    for (size_t i = 0; i < 2; ++i)
        if (value == words[i]) {
            out = meanings[i];
            return true;
        }
    return Fail(error, name + " takes " + words[0] + " or " + words[1] + ", not \"" + value + "\"", hint);
}

const char* HintOf(Action action) {
    // Only Info, Window and Serve reach these two helpers; any other action gets Serve's hint and
    // name.
    return action == Action::Info ? kInfoHint : action == Action::Window ? kWindowHint : kServeHint;
}

const char* NameOf(Action action) {
    return action == Action::Info ? "info" : action == Action::Window ? "window" : "serve";
}

// One option of a command and its value; false with `error` filled when
// either is wrong.
bool TakeOption(const std::string& name, const std::string& value, Invocation& inv, UsageError& error) {
    const char* hint = HintOf(inv.action);
    if (name == "--pixels" || name == "--world") {
        // A second --pixels, a second --world or both together are refused before the value is
        // read.
        if (inv.pixels || inv.world) return Fail(error, "give one of --pixels and --world, once", hint);
        std::string problem;
        if (name == "--pixels") {
            std::array<int, 4> rect{};
            problem = ReadIntegers(name, value, rect);
            inv.pixels = rect;
        } else {
            std::array<double, 4> rect{};
            problem = ReadNumbers(name, value, rect);
            inv.world = rect;
        }
        // True when the reader found no problem; otherwise Fail records the problem and returns
        // false.
        return problem.empty() || Fail(error, problem, hint);
    }
    if (name == "-o" || name == "--output") {
        if (!inv.output.empty()) return Fail(error, name + " given twice", hint);
        if (value.empty()) return Fail(error, name + " needs a file name", hint);
        inv.output = value;
        return true;
    }
    if (name == "--format")
        return TakeWord(name, value, {"bmp", "png"}, {Format::Bmp, Format::Png}, inv.format, error, hint);
    if (name == "--colours")
        return TakeWord(name, value, {"stored", "doubled"}, {Colours::Stored, Colours::Doubled}, inv.colours, error,
                        hint);
    long number = 0;
    if (name == "--port") {
        if (!ReadCount(value, 0, 65535, &number))
            return Fail(error, "--port takes a port number 0 ... 65535, not \"" + value + "\"", hint);
        inv.port = static_cast<int>(number);
        return true;
    }
    if (name == "--cache") {
        // 1 << 20 megabytes is the upper bound, and shifting by 20 converts megabytes to bytes, so
        // 64 becomes 67108864. Zero is accepted.
        if (!ReadCount(value, 0, 1 << 20, &number))
            return Fail(error, "--cache takes megabytes 0 ... 1048576, not \"" + value + "\"", hint);
        inv.cacheBytes = static_cast<size_t>(number) << 20;
        return true;
    }
    if (name == "--nmea") {
        if (!inv.nmea.empty()) return Fail(error, "--nmea given twice", hint);
        if (value.empty()) return Fail(error, "--nmea needs a source", hint);
        inv.nmea = value;
        return true;
    }
    if (name == "--host") {
        // --host may be repeated, and each name is appended in the order given.
        if (value.empty()) return Fail(error, "--host needs a name", hint);
        inv.hosts.push_back(value);
        return true;
    }
    // --bind
    if (value.empty()) return Fail(error, "--bind needs an address", hint);
    // Only --bind is left here: FindOption admitted the name, and every other valued option of
    // window and serve returned above.
    inv.bind = value;
    return true;
}

struct OptionEntry {
    Action action;
    const char* name;
    bool takesValue;
};

// The options each command accepts and whether each takes a value. --colours appears for both
// window and serve, and an option of another command is unknown.
const OptionEntry kOptions[] = {
    {Action::Info, "--json", false},
    {Action::Window, "--pixels", true},
    {Action::Window, "--world", true},
    {Action::Window, "-o", true},
    {Action::Window, "--output", true},
    {Action::Window, "--format", true},
    {Action::Window, "--colours", true},
    {Action::Serve, "--port", true},
    {Action::Serve, "--bind", true},
    {Action::Serve, "--host", true},
    {Action::Serve, "--cache", true},
    {Action::Serve, "--colours", true},
    {Action::Serve, "--nmea", true},
    {Action::Serve, "--log", false},
};

const OptionEntry* FindOption(Action action, const std::string& name) {
    for (const OptionEntry& entry : kOptions)
        if (entry.action == action && name == entry.name) return &entry;
    return nullptr;
}

bool ParseCommandOptions(const std::vector<std::string>& args, Invocation& inv, UsageError& error) {
    const char* hint = HintOf(inv.action);
    const std::string commandName = NameOf(inv.action);
    bool optionsEnded = false;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // An argument not starting with '-', a lone "-" or anything after "--" is a chart. window
        // accepts one chart, while info and serve accept any number.
        if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
            if (inv.action == Action::Window && !inv.charts.empty())
                return Fail(error, "unexpected argument \"" + arg + "\"", hint);
            inv.charts.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        // "--name=value", "--name value", "-oVALUE" and "-o VALUE".
        std::string name = arg, value;
        bool hasInline = false;
        // "--name=value" splits at the first '='. A single-dash argument longer than two
        // characters splits after two, so "-ofile.bmp" gives "-o" and "file.bmp", while "-json"
        // gives "-j", which no command knows.
        if (arg.rfind("--", 0) == 0 && arg.find('=') != std::string::npos) {
            name = arg.substr(0, arg.find('='));
            value = arg.substr(arg.find('=') + 1);
            hasInline = true;
        } else if (arg.rfind("--", 0) != 0 && arg.size() > 2) {
            name = arg.substr(0, 2);
            value = arg.substr(2);
            hasInline = true;
        }
        const OptionEntry* option = FindOption(inv.action, name);
        // A flag given an inline value, as in "--json=1", is reported as an unknown option.
        if (!option || (hasInline && !option->takesValue))
            return Fail(error, "unknown option \"" + arg + "\" for " + commandName, hint);
        if (!option->takesValue) {
            (name == "--log" ? inv.log : inv.json) = true;
            continue;
        }
        if (!hasInline) {
            if (i + 1 >= args.size()) return Fail(error, name + " needs a value", hint);
            // The next argument is taken as the value even when it starts with '-', so "-o -"
            // selects standard output.
            value = args[++i];
        }
        if (!TakeOption(name, value, inv, error)) return false;
    }
    if (inv.charts.empty())
        return Fail(error, inv.action == Action::Serve ? "serve needs a FOLDER or at least one CHART file"
                                                       : commandName + " needs a CHART file",
                    hint);
    if (inv.action == Action::Window && !inv.pixels && !inv.world)
        return Fail(error, "window needs --pixels or --world", hint);
    // The format is chosen only for window, after every option has been read, so --format and -o
    // may come in either order.
    return inv.action != Action::Window || ChooseFormat(inv, error);
}

}  // namespace

// The doubled flag is set only for --colours doubled; stored or no --colours gives 0.
uint32_t ColourFlags(const Invocation& invocation) {
    return invocation.colours == Colours::Doubled ? BSBCHART_DOUBLED_COLOURS : 0u;
}

const char* CommandHelp(const std::string& command) {
    for (const CommandEntry& entry : kCommands)
        if (command == entry.name) return entry.help;
    return nullptr;
}

std::optional<Invocation> ParseArguments(const std::vector<std::string>& args, UsageError& error) {
    Invocation inv;
    if (args.empty()) {
        Fail(error, "no command given", kGeneralHint);
        return std::nullopt;
    }
    const std::string& first = args[0];
    // These must stand alone: "--help info" is refused rather than read as help on info.
    if (first == "--help" || first == "-h" || first == "--version") {
        if (args.size() > 1) {
            Fail(error, "unexpected argument \"" + args[1] + "\"", kGeneralHint);
            return std::nullopt;
        }
        inv.action = first == "--version" ? Action::Version : Action::Help;
        return inv;
    }
    if (first == "help") {
        inv.action = Action::Help;
        if (args.size() > 2) {
            Fail(error, "unexpected argument \"" + args[2] + "\"", kHelpHint);
            return std::nullopt;
        }
        if (args.size() == 2) {
            // The topic must be a name in kCommands, so "help tiles" fails when tiles is not built
            // in.
            if (!CommandHelp(args[1])) {
                Fail(error, "unknown command \"" + args[1] + "\"", kHelpHint);
                return std::nullopt;
            }
            inv.helpTopic = args[1];
        }
        return inv;
    }
    if (first == "info") inv.action = Action::Info;
    else if (first == "window") inv.action = Action::Window;
    else if (first == "serve") inv.action = Action::Serve;
    else {
        // A first word starting with '-' is reported as an unknown option, and any other word as
        // an unknown command.
        Fail(error, (!first.empty() && first[0] == '-' ? "unknown option \"" : "unknown command \"") + first + "\"",
             kGeneralHint);
        return std::nullopt;
    }
    // Help is checked before any option is parsed, so "window --help --pixels x" shows help
    // instead of reporting the bad value.
    if (AsksForHelp(args)) {
        inv.action = Action::Help;
        inv.helpTopic = first;
        return inv;
    }
    if (!ParseCommandOptions(args, inv, error)) return std::nullopt;
    return inv;
}

}  // namespace command
