// libFuzzer target: a stream of bytes as an NMEA 0183 source sends it, split
// into lines and read sentence by sentence into one ship; whatever comes,
// what the ship holds stays in range.
#include <cstdint>
#include <cstdlib>

#include "nmea.h"

namespace {

void CheckShip(const nmea::Ship& ship) {
    if (ship.hasPosition && !(ship.latitude >= -90.0 && ship.latitude <= 90.0 && ship.longitude > -180.0 &&
                              ship.longitude <= 180.0))
        std::abort();
    if (ship.hasCourse && !(ship.course >= 0.0 && ship.course < 360.0)) std::abort();
    if (ship.hasHeading && !(ship.heading >= 0.0 && ship.heading < 360.0)) std::abort();
    if (ship.hasSpeed && !(ship.speed >= 0.0 && ship.speed < 1000.0)) std::abort();
    if (ship.fix && !ship.hasPosition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* bytes = reinterpret_cast<const char*>(data);
    nmea::Ship ship;
    nmea::ReadSentence(bytes, size, ship);
    CheckShip(ship);
    nmea::LineSplitter lines;
    lines.Feed(bytes, size, [&ship](const char* line, size_t length) {
        if (length > nmea::kMaxSentence + 1) std::abort();
        nmea::ReadSentence(line, length, ship);
        CheckShip(ship);
    });
    return 0;
}
