// NMEA 0183 sentences as a plotter reads them for its own ship: RMC, GGA,
// VTG and HDT from any talker. The feed comes from the network and is not
// trusted: a sentence is used only when it is whole, within the length
// limit, carries a checksum that matches and has fields in range; anything
// else leaves the ship as it was.
#ifndef BSBCHART_COMMAND_NMEA_H
#define BSBCHART_COMMAND_NMEA_H

#include <cstddef>
#include <string>

namespace nmea {

// Longest line taken, without its line end: the standard's 82 characters
// with room for talkers that pad their fields a little.
constexpr size_t kMaxSentence = 100;

// What the sentences have said of the ship; each part with its own flag,
// as no one sentence gives all of them.
struct Ship {
    bool fix = false;            // the last position sentence gave a valid fix
    bool hasPosition = false;    // latitude, longitude of the last valid fix
    double latitude = 0.0;       // degrees, north positive
    double longitude = 0.0;      // degrees, east positive
    bool hasCourse = false;
    double course = 0.0;         // over ground, degrees true [0, 360)
    bool hasSpeed = false;
    double speed = 0.0;          // over ground, knots
    bool hasHeading = false;
    double heading = 0.0;        // degrees true [0, 360)
};

enum class Result {
    Position,     // a valid fix: position (and perhaps course and speed) taken
    NoFix,        // a position sentence saying there is no fix: ship.fix cleared
    Motion,       // course, speed or heading taken
    Ignored,      // well formed, of a kind or content not used
    BadChecksum,  // missing or wrong checksum
    Garbled,      // not a sentence, a field out of range, or too long
};

// Reads one line (without its line end; a trailing CR is allowed) into
// `ship`. Only Position, NoFix and Motion change it.
Result ReadSentence(const char* line, size_t length, Ship& ship);

// Splits a byte stream into lines at LF (a CR before it is dropped). A line
// longer than kMaxSentence is dropped whole, however long it runs; bytes
// that are not printable ASCII make the line garbled, which the sentence
// reader then refuses.
class LineSplitter {
public:
    // Calls `take(line, length)` for every line completed by `bytes`.
    template <typename Take>
    void Feed(const char* bytes, size_t count, Take&& take) {
        for (size_t i = 0; i < count; ++i) {
            const char c = bytes[i];
            if (c == '\n') {
                if (!overlong_) take(line_.data(), line_.size());
                line_.clear();
                overlong_ = false;
            } else if (!overlong_) {
                if (line_.size() >= kMaxSentence + 1) {  // room for a CR
                    overlong_ = true;
                    line_.clear();
                } else {
                    line_.push_back(c);
                }
            }
        }
    }
    // Forgets a partial line (a datagram's or a connection's end).
    void Reset() {
        line_.clear();
        overlong_ = false;
    }

private:
    std::string line_;
    bool overlong_ = false;
};

}  // namespace nmea

#endif
