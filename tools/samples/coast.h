// The synthetic coast every portfolio chart shows, described once in WGS84
// longitude and latitude: a mainland shore with headlands, bays and a river
// mouth, islands and rocks, depths that grow with the distance from the
// shore, a dredged channel with its buoys and lights, and built-up areas.
// Positions are worked in metres on a plane tangent at kCoastOrigin, a
// fixed function of longitude and latitude, so that a feature lies at the
// same place on every chart.
#ifndef SAMPLES_COAST_H
#define SAMPLES_COAST_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "projection.h"

namespace samples {
namespace coast {

constexpr LonLat kCoastOrigin = {-7.5, 49.6};

struct Metres {
    double east = 0.0;
    double north = 0.0;
};

Metres ToMetres(LonLat wgs84);
LonLat ToLonLat(Metres at);

// What lies at a point, from land to deep water. The bands of water are
// bounded by the 0, 2, 5, 10, 20 and 50 metre contours.
enum Ground : uint8_t {
    kLand,
    kBuiltUp,
    kDrying,
    kDepthTo2,
    kDepthTo5,
    kDepthTo10,
    kDepthTo20,
    kDepthTo50,
    kDepthBeyond50,
};

inline bool IsLand(uint8_t ground) { return ground <= kBuiltUp; }

Ground GroundAt(Metres at);

// The streets of the built-up areas, drawn on plans at large scale.
bool OnStreet(Metres at);

// Depth below chart datum in metres (negative: dries); meaningless on land.
double DepthAt(Metres at);

// The dredged channel from the harbour out to sea.
struct Channel {
    Metres inner, outer;
    double halfWidth = 0.0;
    double depth = 0.0;
};
const Channel& DredgedChannel();

// Distance in metres from the channel's axis, and how far along it (0 at
// the inner end, 1 at the outer) the point lies.
double ChannelDistance(Metres at, double* along);

enum class MarkKind { kPortBuoy, kStarboardBuoy, kLight, kRock };

struct Mark {
    MarkKind kind;
    Metres at;
};
const std::vector<Mark>& Marks();

struct PlaceName {
    Metres at;           // the middle of the text
    std::string text;
    double widestMetresPerPixel;  // shown on charts at this resolution or finer
    bool onWater;        // lettered in the water's colour rather than black
};
const std::vector<PlaceName>& PlaceNames();

struct Sounding {
    Metres at;
    double depth = 0.0;
};

// Soundings of a lattice laid once over the whole sea, thinned to a spacing
// of at least `spacing` metres, within the box south-west to north-east.
void ForEachSounding(double spacing, Metres southWest, Metres northEast,
                     const std::function<void(const Sounding&)>& visit);

}  // namespace coast
}  // namespace samples

#endif
