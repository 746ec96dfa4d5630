#include "coast.h"

#include <algorithm>
#include <cmath>

namespace samples {
namespace coast {

namespace {

// Sine to about 1e-7, several times quicker than the library's: the coast
// takes a dozen of them at every pixel of every chart.
[[gnu::always_inline]] inline double Wave(double x) {
    constexpr double kTwoPi = 2.0 * kPi;
    const double turns = x / kTwoPi;
    x -= kTwoPi * static_cast<double>(static_cast<int64_t>(turns + (turns < 0.0 ? -0.5 : 0.5)));
    if (x > kPi / 2.0) x = kPi - x;
    if (x < -kPi / 2.0) x = -kPi - x;
    const double x2 = x * x;
    return x * (1.0 + x2 * (-1.0 / 6.0 + x2 * (1.0 / 120.0 + x2 * (-1.0 / 5040.0 + x2 * (1.0 / 362880.0 +
                x2 * (-1.0 / 39916800.0))))));
}

double Cosine(double x) { return Wave(x + kPi / 2.0); }

struct Island {
    Metres centre;
    double radius;
    double phase;
};

const Island kIslands[] = {
    {{-11000.0, -3000.0}, 2200.0, 0.4},  // Ynys Fawr
    {{7600.0, 1300.0}, 650.0, 1.7},      // Ynys Fach
    {{-2100.0, 2300.0}, 230.0, 2.9},     // Carreg Island, beside the approach
    {{15000.0, -9000.0}, 900.0, 4.1},
    {{-4200.0, -8800.0}, 420.0, 5.3},
};

struct Rock {
    Metres at;
    double radius;
};

const Rock kRocks[] = {
    {{5350.0, 2850.0}, 18.0},   {{5050.0, 2950.0}, 14.0},  {{5750.0, 2900.0}, 12.0},
    {{-10100.0, 800.0}, 16.0},  {{-9750.0, 700.0}, 12.0},  {{-8700.0, -5600.0}, 20.0},
    {{-13400.0, -4900.0}, 15.0}, {{-1700.0, 1950.0}, 12.0}, {{-2500.0, 2650.0}, 10.0},
    {{8500.0, 500.0}, 14.0},    {{6900.0, 2100.0}, 12.0},  {{-4600.0, -8200.0}, 12.0},
};

constexpr double kTownEast = 400.0, kTownNorth = 7300.0, kTownRadiusEast = 1700.0, kTownRadiusNorth = 1000.0;
constexpr double kVillageEast = -9300.0, kVillageNorth = 3400.0, kVillageRadius = 550.0;

const Channel kChannel = {{300.0, 6250.0}, {-1000.0, 1500.0}, 75.0, 8.0};

struct Breakwater {
    Metres root, head;
    double halfWidth;
};
const Breakwater kBreakwater = {{1150.0, 5880.0}, {430.0, 5760.0}, 12.0};
// Two piers off the town's waterfront.
const Breakwater kPiers[] = {{{-420.0, 6000.0}, {-220.0, 5860.0}, 8.0}, {{-150.0, 6350.0}, {60.0, 6190.0}, 8.0}};

double SegmentDistance(Metres p, Metres a, Metres b, double* along) {
    const double dx = b.east - a.east, dy = b.north - a.north;
    double t = ((p.east - a.east) * dx + (p.north - a.north) * dy) / (dx * dx + dy * dy);
    if (along) *along = t;
    t = std::clamp(t, 0.0, 1.0);
    const double ex = p.east - (a.east + t * dx), ey = p.north - (a.north + t * dy);
    return std::sqrt(ex * ex + ey * ey);
}

// A bell of `height` metres at `centre`, `width` wide; nothing beyond six
// widths.
double Bump(double e, double centre, double width, double height) {
    const double t = (e - centre) / width;
    return std::fabs(t) < 6.0 ? height * std::exp(-t * t) : 0.0;
}

// The mainland's shore: north of it is land. Its wiggles run from
// headlands kilometres apart down to coves of tens of metres.
double ShoreNorth(double e) {
    return 4000.0 + 1500.0 * Wave(e / 7000.0 + 0.5) + 600.0 * Wave(e / 2500.0 + 1.9) +
           260.0 * Wave(e / 830.0 + 0.3) + 120.0 * Wave(e / 270.0 + 2.4) +
           45.0 * Wave(e / 95.0 + 1.1) + 14.0 * Wave(e / 31.0 + 0.2) -
           Bump(e, 5200.0, 900.0, 1900.0) -   // Carreg Head
           Bump(e, -9500.0, 1200.0, 1400.0) +  // Trwyn Du
           Bump(e, 300.0, 750.0, 1100.0);     // the harbour's bay
}

// A function of one variable sampled every `step` metres over [low, high]
// and read back by linear interpolation (the coast's shortest wiggles bend
// so little over a step that this is within a millimetre); outside that
// span it is evaluated.
class Sampled {
public:
    Sampled(double (*function)(double), double low, double high, double step)
        : function_(function), low_(low), step_(step) {
        const size_t count = static_cast<size_t>((high - low) / step) + 2;
        values_.resize(count);
        for (size_t i = 0; i < count; ++i) values_[i] = function(low + static_cast<double>(i) * step);
    }

    double operator()(double x) const {
        const double t = (x - low_) / step_;
        if (!(t >= 0.0 && t < static_cast<double>(values_.size() - 1))) return function_(x);
        const size_t i = static_cast<size_t>(t);
        const double w = t - static_cast<double>(i);
        return values_[i] + w * (values_[i + 1] - values_[i]);
    }

private:
    double (*function_)(double);
    double low_, step_;
    std::vector<double> values_;
};

// How far the shore is pushed east at a northing.
double ShoreWarp(double north) { return 380.0 * Wave(north / 900.0 + 0.7) + 90.0 * Wave(north / 210.0); }

// The river's axis at a northing.
double RiverAxis(double north) {
    return 250.0 + 140.0 * Wave((north - 6200.0) / 520.0) + 60.0 * Wave((north - 6200.0) / 170.0);
}

const Sampled& Shore() {
    static const Sampled shore(ShoreNorth, -80000.0, 80000.0, 0.5);
    return shore;
}

const Sampled& Warp() {
    static const Sampled warp(ShoreWarp, -60000.0, 60000.0, 1.0);
    return warp;
}

const Sampled& River() {
    static const Sampled river(RiverAxis, 5600.0, 60000.0, 1.0);
    return river;
}

// The shore is read at a position pushed east and west with the northing,
// so that headlands lean and bays undercut as real ones do.
double ShoreField(Metres p) {
    const double warp = std::min(1.0, std::fabs(p.east - 300.0) / 1500.0) * Warp()(p.north);
    return (p.north - Shore()(p.east + warp)) * 0.7;
}

// The river winds north from the head of the bay, narrowing inland.
double RiverField(Metres p) {
    if (p.north < 5600.0) return 1e9;
    const double halfWidth = std::max(16.0, 85.0 - (p.north - 6200.0) * 0.012);
    return std::fabs(p.east - River()(p.north)) - halfWidth;
}

double IslandField(const Island& island, Metres p) {
    const double dx = p.east - island.centre.east, dy = p.north - island.centre.north;
    const double d = std::sqrt(dx * dx + dy * dy);
    if (d > 1.6 * island.radius + 400.0) return 1.25 * island.radius - d;
    const double a = std::atan2(dy, dx);
    const double r = island.radius * (1.0 + 0.16 * Wave(2.0 * a + island.phase) +
                                      0.14 * Wave(3.0 * a + 2.0 * island.phase) +
                                      0.08 * Wave(7.0 * a + 3.0 * island.phase) +
                                      0.04 * Wave(17.0 * a + island.phase) +
                                      0.02 * Wave(41.0 * a + 2.0 * island.phase));
    return r - d;
}

// Positive on land, negative at sea, roughly the distance to the shore in
// metres: the shore, the river and the islands, which shape the depths.
double NaturalField(Metres p) {
    double land = std::min(ShoreField(p), RiverField(p));
    for (const Island& island : kIslands) land = std::max(land, IslandField(island, p));
    return land;
}

// The rocks and the breakwater stand out of the water without shaping the
// depths far around them.
double StructureField(Metres p, double* nearestRock) {
    double land = kBreakwater.halfWidth - SegmentDistance(p, kBreakwater.root, kBreakwater.head, nullptr);
    for (const Breakwater& pier : kPiers)
        land = std::max(land, pier.halfWidth - SegmentDistance(p, pier.root, pier.head, nullptr));
    *nearestRock = 1e9;
    for (const Rock& rock : kRocks) {
        const double dx = p.east - rock.at.east, dy = p.north - rock.at.north;
        if (std::fabs(dx) > 300.0 || std::fabs(dy) > 300.0) continue;
        const double d = std::sqrt(dx * dx + dy * dy) - rock.radius;
        *nearestRock = std::min(*nearestRock, d);
        land = std::max(land, -d);
    }
    return land;
}

bool InBuiltUp(Metres p) {
    const double de = p.east - kTownEast, dn = p.north - kTownNorth;
    const double a = std::atan2(dn, de);
    const double edge = 1.0 + 0.15 * Wave(3.0 * a + 1.0) + 0.08 * Wave(8.0 * a);
    const double town = std::pow(de / kTownRadiusEast, 2.0) + std::pow(dn / kTownRadiusNorth, 2.0);
    if (town < edge * edge) return true;
    const double ve = p.east - kVillageEast, vn = p.north - kVillageNorth;
    return std::hypot(ve, vn) < kVillageRadius * (1.0 + 0.2 * Wave(4.0 * std::atan2(vn, ve)));
}

double DepthFromField(Metres p, double land, double nearestRock) {
    const double offshore = -land;
    const double fade = std::exp(-offshore / 5000.0);
    const double relief = 2.5 * Wave(p.east / 1300.0) * Cosine(p.north / 1100.0) +
                          fade * (1.4 * Wave(p.east / 430.0 + p.north / 510.0) +
                                  0.6 * Wave(p.east / 170.0 - p.north / 150.0));
    double depth = 55.0 * (1.0 - std::exp(-offshore / 6000.0)) + 4.0 * (1.0 - std::exp(-offshore / 150.0)) - 0.8 +
                   std::min(1.0, offshore / 800.0) * relief;
    // Shoals rise around the rocks.
    if (nearestRock < 300.0) depth = std::min(depth, 0.5 + 0.04 * nearestRock);
    if (ChannelDistance(p, nullptr) < kChannel.halfWidth) depth = std::max(depth, kChannel.depth);
    return depth;
}

unsigned Hash(int64_t a, int64_t b) {
    uint64_t h = static_cast<uint64_t>(a) * 0x9E3779B97F4A7C15ull ^ static_cast<uint64_t>(b) * 0xC2B2AE3D27D4EB4Full;
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    return static_cast<unsigned>(h ^ (h >> 32));
}

}  // namespace

// Metres a degree of longitude and of latitude spans on the tangent plane.
static const double kMetresEast = kDegree * kEarthRadius * std::cos(kCoastOrigin.lat * kDegree);
static const double kMetresNorth = kDegree * kEarthRadius;

Metres ToMetres(LonLat p) {
    return {(p.lon - kCoastOrigin.lon) * kMetresEast, (p.lat - kCoastOrigin.lat) * kMetresNorth};
}

LonLat ToLonLat(Metres m) { return {kCoastOrigin.lon + m.east / kMetresEast, kCoastOrigin.lat + m.north / kMetresNorth}; }

const Channel& DredgedChannel() { return kChannel; }

bool OnStreet(Metres at) {
    const double across = std::fmod(at.east + 100000.0 + 25.0 * Wave(at.north / 260.0), 140.0);
    const double along = std::fmod(at.north + 100000.0 + 20.0 * Wave(at.east / 310.0), 105.0);
    return across < 9.0 || along < 8.0;
}

double ChannelDistance(Metres at, double* along) {
    return SegmentDistance(at, kChannel.inner, kChannel.outer, along);
}

double DepthAt(Metres at) {
    double nearestRock = 0.0;
    StructureField(at, &nearestRock);
    return DepthFromField(at, NaturalField(at), nearestRock);
}

Ground GroundAt(Metres at) {
    const double natural = NaturalField(at);
    double nearestRock = 0.0;
    if (std::max(natural, StructureField(at, &nearestRock)) > 0.0) return InBuiltUp(at) ? kBuiltUp : kLand;
    const double depth = DepthFromField(at, natural, nearestRock);
    if (depth < 0.0) return kDrying;
    if (depth < 2.0) return kDepthTo2;
    if (depth < 5.0) return kDepthTo5;
    if (depth < 10.0) return kDepthTo10;
    if (depth < 20.0) return kDepthTo20;
    if (depth < 50.0) return kDepthTo50;
    return kDepthBeyond50;
}

const std::vector<Mark>& Marks() {
    static const std::vector<Mark> marks = [] {
        std::vector<Mark> m;
        // Pairs of lateral buoys along the channel, a cable outside its edges.
        const Channel& c = kChannel;
        const double dx = c.outer.east - c.inner.east, dy = c.outer.north - c.inner.north;
        const double length = std::hypot(dx, dy);
        for (double t : {0.12, 0.3, 0.5, 0.7, 0.9, 1.0}) {
            const Metres axis = {c.inner.east + t * dx, c.inner.north + t * dy};
            const double off = c.halfWidth + 30.0;
            // Seaward the channel runs south-south-west; port hand, coming
            // in from sea, is its west side.
            m.push_back({MarkKind::kPortBuoy, {axis.east + dy / length * off, axis.north - dx / length * off}});
            m.push_back({MarkKind::kStarboardBuoy, {axis.east - dy / length * off, axis.north + dx / length * off}});
        }
        m.push_back({MarkKind::kLight, kBreakwater.head});
        m.push_back({MarkKind::kLight, {5440.0, 3190.0}});    // Carreg Head
        m.push_back({MarkKind::kLight, {-10040.0, 1090.0}});  // Trwyn Du
        m.push_back({MarkKind::kLight, {-11000.0, -5180.0}}); // Ynys Fawr, south point
        m.push_back({MarkKind::kLight, {-2100.0, 2300.0}});   // Carreg Island
        for (const Rock& rock : kRocks) m.push_back({MarkKind::kRock, rock.at});
        return m;
    }();
    return marks;
}

const std::vector<PlaceName>& PlaceNames() {
    static const std::vector<PlaceName> names = {
        {{400.0, 7600.0}, "PORT CARREG", 30.0, false},
        {{-11000.0, -2900.0}, "YNYS FAWR", 30.0, false},
        {{5400.0, 3700.0}, "CARREG HEAD", 30.0, false},
        {{350.0, 6150.0}, "INNER HARBOUR", 2.0, true},
        {{-9400.0, 4300.0}, "TRWYN DU", 30.0, false},
        {{-1000.0, -6000.0}, "CARREG BAY", 30.0, true},
        {{7600.0, 2100.0}, "YNYS FACH", 12.0, false},
        {{900.0, 9300.0}, "AFON CARREG", 12.0, false},
        {{-2100.0, 2600.0}, "CARREG ISLAND", 4.0, false},
        {{-700.0, 4500.0}, "THE NARROWS", 4.0, true},
    };
    return names;
}

void ForEachSounding(double spacing, Metres sw, Metres ne, const std::function<void(const Sounding&)>& visit) {
    constexpr double kFinest = 62.5;
    int64_t step = 1;
    while (kFinest * step < spacing && step < (int64_t{1} << 12)) step *= 2;
    const int64_t i0 = static_cast<int64_t>(std::floor(sw.east / kFinest / step)) * step;
    const int64_t j0 = static_cast<int64_t>(std::floor(sw.north / kFinest / step)) * step;
    for (int64_t j = j0; j * kFinest <= ne.north; j += step) {
        for (int64_t i = i0; i * kFinest <= ne.east; i += step) {
            const unsigned h = Hash(i, j);
            // Each point is moved by up to a third of the spacing of the
            // coarsest lattice it belongs to, wherever it is shown.
            int level = 0;
            while (level < 12 && ((i | j) & ((int64_t{2} << level) - 1)) == 0) ++level;
            const double jitter = kFinest * static_cast<double>(int64_t{1} << level) * 0.33;
            const Metres at = {i * kFinest + ((h & 0xFF) / 255.0 - 0.5) * jitter,
                               j * kFinest + (((h >> 8) & 0xFF) / 255.0 - 0.5) * jitter};
            double nearestRock = 0.0;
            const double land = std::max(NaturalField(at), StructureField(at, &nearestRock));
            if (land > -20.0) continue;
            visit({at, DepthFromField(at, NaturalField(at), nearestRock)});
        }
    }
}

}  // namespace coast
}  // namespace samples
