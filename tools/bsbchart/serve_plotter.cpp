/*
 * Answers every HTTP request the viewer's server hands over. Each request passes through a fixed
 * chain of stages: method check, routing, conditional check and production. The stages share an
 * Exchange, and any stage that writes its own answer clears the Exchange's produce function to end
 * the chain. Routing records the validators and cache policy and leaves a closure that writes the
 * body. Conditional sends those headers and may answer 304 without running the closure. Tiles are
 * drawn by the TileSource, encoded to PNG and kept in a cache by key. The chart list and outlines
 * are built once at construction, other documents per request, and ship positions are streamed as
 * server-sent events.
 */
#include "serve_plotter.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "json_text.h"
#include "png_file.h"

namespace serve {

namespace {

using command::Json;

// Tiles are made for the screen now, not stored: zlib's fastest level,
// some 7 % larger than level 3 and the quickest of the settings measured
// (bench/README.md, "Tile packs"), and RGBA rows unfiltered. libspng's
// choice of filter for each row took three quarters of an RGBA tile's
// encoding, and on zoomed-out chart tiles (flat colours and their
// averages) no filter gave tiles a tenth smaller than its choice
// (bench/README.md, "The chart plotter under load").
const command::PngSettings kLiveTile{1, 0, command::PngFilter::None};
// Sent with every 405 answer.
constexpr const char* kAllow = "GET, HEAD";
// Tiles may be reused for an hour without asking. Everything given kRevalidate must be checked
// against its ETag or date before reuse.
constexpr const char* kTileCacheControl = "public, max-age=3600";
constexpr const char* kRevalidate = "no-cache";

// Appends a newline to the text, so every plain error body ends in one.
void SendText(httplib::Response& response, int status, const std::string& text) {
    response.status = status;
    response.set_content(text + "\n", "text/plain; charset=utf-8");
}

std::string HttpDate(time_t when) {
    tm utc;
    gmtime_r(&when, &utc);
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char text[40];
    // The modulo keeps both table lookups in range even if gmtime_r leaves fields unset.
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[utc.tm_wday % 7], utc.tm_mday,
                  kMonths[utc.tm_mon % 12], utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
    return text;
}

// An IMF-fixdate ("Sun, 06 Nov 1994 08:49:37 GMT"), or -1.
time_t ReadHttpDate(const std::string& text) {
    // Three letters per month. A match only counts at a multiple of 3, so an input like "anF"
    // found across two names is refused. "Nov" is found at 30, and 30 / 3 gives tm_mon 10.
    static const char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    char month[4] = {0};
    int day, year, hour, minute, second;
    char tail[4] = {0};
    // The text must be exactly 29 characters. The first five ("Sun, ") are skipped, so the weekday
    // is never checked. %3c writes no terminator, which is why month and tail start zeroed.
    if (text.size() != 29 ||
        std::sscanf(text.c_str() + 5, "%2d %3c %4d %2d:%2d:%2d %3c", &day, month, &year, &hour, &minute, &second,
                    tail) != 7 ||
        std::strcmp(tail, "GMT") != 0)
        return -1;
    const char* found = std::strstr(kMonths, month);
    if (!found || (found - kMonths) % 3 != 0) return -1;
    tm when{};
    when.tm_mday = day;
    when.tm_mon = static_cast<int>((found - kMonths) / 3);
    when.tm_year = year - 1900;
    when.tm_hour = hour;
    when.tm_min = minute;
    when.tm_sec = second;
    // timegm reads the fields as UTC, matching the GMT that was checked.
    return timegm(&when);
}

// A tile number: at most nine digits.
bool ReadNumber(const std::string& text, uint32_t* value) {
    // Nine digits keep the value below 10^9, so it fits in uint32_t. Signs, spaces and the empty
    // string are refused here, though strtoul would accept some of them.
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    *value = static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 10));
    return true;
}

// False for a missing, empty or over-32-character value, or one with other characters. False too
// if strtod leaves anything unread, or the result is infinite, NaN or beyond ±limit. For example,
// "1e400" reads as infinity and is refused.
bool ReadCoordinate(const httplib::Request& request, const char* name, double limit, double* value) {
    if (!request.has_param(name)) return false;
    const std::string text = request.get_param_value(name);
    if (text.empty() || text.size() > 32 || text.find_first_not_of("0123456789+-.eE") != std::string::npos)
        return false;
    char* end = nullptr;
    *value = std::strtod(text.c_str(), &end);
    return *end == '\0' && std::isfinite(*value) && std::fabs(*value) <= limit;
}

// Skips the leading slash and keeps empty parts. "/tiles/3/4/5.png" gives tiles, 3, 4, 5.png; "/"
// gives one empty part; "/a/" gives "a" and "".
std::vector<std::string> SplitPath(const std::string& path) {
    std::vector<std::string> parts;
    size_t start = 1;
    while (start <= path.size()) {
        const size_t slash = path.find('/', start);
        const size_t end = slash == std::string::npos ? path.size() : slash;
        parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// The address the client reached us by: its Host header, which the server
// has checked against its own names.
std::string Base(const httplib::Request& request) { return "http://" + request.get_header_value("Host"); }

// Tiles and their TileJSON are for any map client, pages of other origins
// included; nothing else is.
void Shared(Plotter::Exchange& exchange) { exchange.response.set_header("Access-Control-Allow-Origin", "*"); }

// "index": the source's own number of the chart, as its outlines carry it.
Json Summary(const ChartSummary& s) {
    return Json{{"index", s.index},
                {"id", s.id},
                {"file", s.file},
                {"name", s.name},
                {"number", s.number},
                {"scale", s.scale},
                {"edition", s.edition},
                {"editionDate", s.editionDate},
                {"width", s.width},
                {"height", s.height},
                {"bounds", {s.west, s.south, s.east, s.north}},
                {"metresPerPixel", s.metresPerPixel},
                {"minzoom", s.minZoom},
                {"maxzoom", s.maxZoom}};
}

}  // namespace

// The revision joins the process id and the start second, so ETags built from it differ after a
// restart. The chart list and outlines never change while serving, so both are made once here.
Plotter::Plotter(const TileSource& source, size_t cacheBytes, const StaticFiles& files, ShipFeed& ship)
    : source_(source), cache_(cacheBytes), cacheBytes_(cacheBytes), files_(files), ship_(ship) {
    started_ = time(nullptr);
    revision_ = std::to_string(static_cast<long>(getpid())) + "-" + std::to_string(static_cast<long>(started_));
    Json charts = Json::array();
    for (size_t i = 0; i < source.Count(); ++i) charts.push_back(Summary(source.Chart(i)));
    Json failures = Json::array();
    for (const auto& f : source.Failures()) failures.push_back({{"path", f.first}, {"reason", f.second}});
    charts_json_ = command::JsonText({{"revision", revision_}, {"charts", charts}, {"failures", failures}});
    outlines_json_ = source.OutlinesGeoJson();
}

// Every method reaches Handle, so CheckMethod answers anything but GET and HEAD with 405 and an
// Allow header.
void Plotter::Route(httplib::Server& server) {
    auto handle = [this](const httplib::Request& request, httplib::Response& response) { Handle(request, response); };
    server.Get(".*", handle);
    server.Post(".*", handle);
    server.Put(".*", handle);
    server.Patch(".*", handle);
    server.Delete(".*", handle);
    server.Options(".*", handle);
}

void Plotter::Handle(const httplib::Request& request, httplib::Response& response) {
    struct Stage {
        const char* name;
        void (Plotter::*run)(Exchange&);
    };
    static const Stage kChain[] = {{"method", &Plotter::CheckMethod},
                                   {"route", &Plotter::RouteRequest},
                                   {"conditional", &Plotter::Conditional},
                                   {"produce", &Plotter::Produce}};
    // produce starts as a harmless no-op so the chain runs. A stage sets it to null once the
    // answer is complete, and the loop then stops.
    Exchange exchange{request, response, {}, 0, {}, {}};
    exchange.produce = [](Exchange&) {};
    for (const Stage& stage : kChain) {
        if (!exchange.produce) break;
        (this->*stage.run)(exchange);
    }
}

void Plotter::CheckMethod(Exchange& exchange) {
    if (exchange.request.method == "GET" || exchange.request.method == "HEAD") return;
    exchange.response.set_header("Allow", kAllow);
    SendText(exchange.response, 405, "only GET and HEAD");
    exchange.produce = nullptr;
}

void Plotter::RouteRequest(Exchange& exchange) {
    const std::string& path = exchange.request.path;
    const std::vector<std::string> parts = SplitPath(path);
    // Tiles of all charts together use chart -1, which the tile key writes as "q".
    if (parts.size() == 4 && parts[0] == "tiles") return RouteTile(exchange, -1, {parts[1], parts[2], parts[3]});
    if (parts.size() == 6 && parts[0] == "charts" && parts[2] == "tiles") {
        const int64_t chart = FindChart(parts[1]);
        // The comma operator writes the 404 and then clears produce, so the remaining stages are
        // skipped.
        if (chart < 0) return SendText(exchange.response, 404, "unknown chart"), void(exchange.produce = nullptr);
        return RouteTile(exchange, chart, {parts[3], parts[4], parts[5]});
    }
    if (path == "/tiles.json") {
        Shared(exchange);
        return RouteDocument(exchange, TileJson(-1, Base(exchange.request)), "application/json", kRevalidate);
    }
    if (parts.size() == 3 && parts[0] == "charts" && parts[2] == "tiles.json") {
        const int64_t chart = FindChart(parts[1]);
        if (chart < 0) return SendText(exchange.response, 404, "unknown chart"), void(exchange.produce = nullptr);
        Shared(exchange);
        return RouteDocument(exchange, TileJson(chart, Base(exchange.request)), "application/json", kRevalidate);
    }
    if (!parts.empty() && parts[0] == "api") return RouteApi(exchange, parts);
    // Static files bring their own ETag and date rather than a content tag made here.
    auto found = files_.find(path == "/" ? "/index.html" : path);
    if (found == files_.end()) {
        SendText(exchange.response, 404, "not found");
        exchange.produce = nullptr;
        return;
    }
    const StaticFile& file = found->second;
    exchange.etag = file.etag;
    exchange.modified = file.modified;
    exchange.cacheControl = kRevalidate;
    exchange.produce = [&file](Exchange& e) { e.response.set_content(file.body, file.type.c_str()); };
}

void Plotter::RouteApi(Exchange& exchange, const std::vector<std::string>& parts) {
    httplib::Response& response = exchange.response;
    const std::string& path = exchange.request.path;
    if (path == "/api/charts") return RouteDocument(exchange, charts_json_, "application/json", kRevalidate);
    if (path == "/api/outlines")
        return RouteDocument(exchange, outlines_json_, "application/geo+json", kRevalidate);
    // Cleared here so each early SendText below ends the chain. RouteDocument and the events route
    // set produce again.
    exchange.produce = nullptr;
    if (parts.size() == 3 && parts[1] == "charts") {
        const int64_t chart = FindChart(parts[2]);
        if (chart < 0) return SendText(response, 404, "unknown chart");
        return RouteDocument(exchange, command::JsonText(source_.Metadata(static_cast<size_t>(chart))),
                             "application/json", kRevalidate);
    }
    if (path == "/api/at") {
        double lon, lat;
        if (!ReadCoordinate(exchange.request, "lon", 360.0, &lon) ||
            !ReadCoordinate(exchange.request, "lat", 90.0, &lat))
            return SendText(response, 400, "at needs the numbers lon (-360 ... 360) and lat (-90 ... 90)");
        Json list = Json::array();
        for (size_t index : source_.ChartsAt(lon, lat)) list.push_back(Summary(source_.Chart(index)));
        return RouteDocument(exchange, command::JsonText({{"charts", list}}), "application/json", "no-store");
    }
    if (path == "/api/ship") return RouteDocument(exchange, ShipJson(ship_.Now()), "application/json", "no-store");
    if (path == "/api/ship/events") {
        // No ETag or date is set, so Conditional can never answer this stream with 304.
        exchange.produce = [this](Exchange& e) { Events(e); };
        exchange.cacheControl = "no-store";
        return;
    }
    if (path == "/api/status") {
        const TileCache::Counts c = cache_.counts();
        const Json status{{"charts", source_.Count()},
                          {"cache", {{"capacity", cacheBytes_}, {"bytes", c.bytes}, {"entries", c.entries},
                                     {"hits", c.hits}, {"misses", c.misses}}}};
        return RouteDocument(exchange, command::JsonText(status), "application/json", "no-store");
    }
    SendText(response, 404, "not found");
}

// A document made now: its validator is its content, dated from the start.
void Plotter::RouteDocument(Exchange& exchange, const std::string& body, const char* type, const char* cacheControl) {
    // A no-store document gets neither tag nor date, so it is always sent in full.
    exchange.cacheControl = cacheControl;
    if (std::strcmp(cacheControl, "no-store") != 0) {
        exchange.etag = ContentTag(body);
        exchange.modified = started_;
    }
    // The body and type are captured by value, so the closure keeps its own copy of the document.
    exchange.produce = [body, type](Exchange& e) { e.response.set_content(body, type); };
}

void Plotter::RouteTile(Exchange& exchange, int64_t chart, const std::vector<std::string>& numbers) {
    httplib::Response& response = exchange.response;
    exchange.produce = nullptr;
    uint32_t z, x, y;
    const std::string& last = numbers[2];
    // The last part must end in ".png" with at least one character before it. Any other name is a
    // 404 rather than a 400.
    if (last.size() < 5 || last.compare(last.size() - 4, 4, ".png") != 0) return SendText(response, 404, "not found");
    if (!ReadNumber(numbers[0], &z) || !ReadNumber(numbers[1], &x) || !ReadNumber(last.substr(0, last.size() - 4), &y))
        return SendText(response, 400, "tile numbers must be whole numbers");
    // At z 3, x and y run from 0 to 7, so x 8 is a 404.
    if (z > kMaxZoom || x >= (1u << z) || y >= (1u << z)) return SendText(response, 404, "no such tile");
    Shared(exchange);
    const std::string paletteName =
        exchange.request.has_param("palette") ? exchange.request.get_param_value("palette") : "rgb";
    const int palette = PaletteFromName(paletteName);
    if (palette < 0) return SendText(response, 400, "unknown palette");
    // For chart 2, palette 0 and tile 5/10/12, the key is "2.0.5.10.12"; for all charts,
    // "q.0.5.10.12".
    const std::string key = (chart < 0 ? std::string("q") : std::to_string(chart)) + "." + std::to_string(palette) +
                            "." + std::to_string(z) + "." + std::to_string(x) + "." + std::to_string(y);
    // A tile never changes while the server runs.
    exchange.etag = "\"" + revision_ + "." + key + "\"";
    exchange.modified = started_;
    exchange.cacheControl = kTileCacheControl;
    exchange.produce = [this, chart, z, x, y, palette, key](Exchange& e) {
        // The cache is consulted before drawing. Only drawing and encoding happen while holding a
        // turn of drawing_.
        std::shared_ptr<const std::string> tile = cache_.Find(key);
        e.response.set_header("X-Tile-Cache", tile ? "hit" : "miss");
        if (!tile) {
            bool clientFault = false;
            std::string problem;
            std::vector<uint8_t> png;
            {
                Turns::Held turn(drawing_);
                TilePixels pixels;
                problem = source_.Tile(chart, z, x, y, palette, pixels, &clientFault);
                if (problem.empty())
                    problem = command::PngFromTile(pixels.data(), kTileSize, kTileSize, png, kLiveTile);
            }
            if (!problem.empty()) {
                // Faults of the client are answered but not logged.
                if (!clientFault) std::fprintf(stderr, "bsbchart: tile %s: %s\n", key.c_str(), problem.c_str());
                // Conditional already set the validators and an hour's caching. Removing them
                // keeps a client from storing or revalidating an error.
                e.response.headers.erase("ETag");
                e.response.headers.erase("Last-Modified");
                e.response.set_header("Cache-Control", "no-store");
                return SendText(e.response, clientFault ? 404 : 500, problem);
            }
            tile = std::make_shared<const std::string>(png.begin(), png.end());
            cache_.Insert(key, tile);
        }
        e.response.set_content(*tile, "image/png");
    };
}

// The headers are set before the check, so a 304 carries the same ETag, date and Cache-Control as
// a full answer. If-None-Match takes precedence: when present without an ETag here, the request is
// answered in full, and If-Modified-Since is ignored. The tag test is a substring search, and "*"
// matches anything.
void Plotter::Conditional(Exchange& exchange) {
    httplib::Response& response = exchange.response;
    const httplib::Request& request = exchange.request;
    if (!exchange.cacheControl.empty()) response.set_header("Cache-Control", exchange.cacheControl);
    if (!exchange.etag.empty()) response.set_header("ETag", exchange.etag);
    if (exchange.modified > 0) response.set_header("Last-Modified", HttpDate(exchange.modified));
    bool current = false;
    if (request.has_header("If-None-Match")) {
        if (exchange.etag.empty()) return;
        const std::string tags = request.get_header_value("If-None-Match");
        current = tags == "*" || tags.find(exchange.etag) != std::string::npos;
    } else if (request.has_header("If-Modified-Since") && exchange.modified > 0) {
        const time_t since = ReadHttpDate(request.get_header_value("If-Modified-Since"));
        // An unreadable date gives -1, which is never at or after a real start time, so the answer
        // is sent in full.
        current = since >= exchange.modified;
    }
    if (!current) return;
    response.status = 304;
    exchange.produce = nullptr;
}

void Plotter::Produce(Exchange& exchange) { exchange.produce(exchange); }

// A linear search by id, returning -1 when no chart has it.
int64_t Plotter::FindChart(const std::string& id) const {
    for (size_t i = 0; i < source_.Count(); ++i)
        if (source_.Chart(i).id == id) return static_cast<int64_t>(i);
    return -1;
}

std::string Plotter::TileJson(int64_t chart, const std::string& base) const {
    // The bounds start inverted so the first chart sets them. A chart crossing the antimeridian
    // widens the longitudes to the whole range -180 to 180.
    double west = 180, south = 90, east = -180, north = -90;
    int minZoom = static_cast<int>(kMaxZoom), maxZoom = 0;
    std::string name = "charts", prefix = "/tiles";
    for (size_t i = 0; i < source_.Count(); ++i) {
        if (chart >= 0 && static_cast<int64_t>(i) != chart) continue;
        const ChartSummary& s = source_.Chart(i);
        const bool across = s.west > s.east;
        west = std::min(west, across ? -180.0 : s.west);
        east = std::max(east, across ? 180.0 : s.east);
        south = std::min(south, s.south);
        north = std::max(north, s.north);
        minZoom = std::min(minZoom, s.minZoom);
        maxZoom = std::max(maxZoom, s.maxZoom);
        // Only for a single chart: the name falls back to the id, and tile URLs go under that
        // chart's path.
        if (chart >= 0) name = s.name.empty() ? s.id : s.name, prefix = "/charts/" + s.id + "/tiles";
    }
    return command::JsonText({{"tilejson", "3.0.0"},
                              {"name", name},
                              {"tiles", {base + prefix + "/{z}/{x}/{y}.png"}},
                              {"scheme", "xyz"},
                              {"minzoom", minZoom},
                              {"maxzoom", maxZoom},
                              {"bounds", {west, south, east, north}},
                              {"center", {(west + east) / 2.0, (south + north) / 2.0, minZoom + 1}},
                              {"attribution", "Charts served by bsbchart; not for navigation"}});
}

void Plotter::Events(Exchange& exchange) {
    // The count is raised first and put back when over kEventStreams; the release callback lowers
    // it when an accepted stream ends.
    if (++streams_ > kEventStreams) {
        --streams_;
        exchange.response.set_header("Retry-After", "2");
        return SendText(exchange.response, 503, "too many event streams");
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(kEventStreamSeconds);
    // Shared so that every call of the provider sees and advances the same sequence and first-call
    // flag.
    auto sequence = std::make_shared<uint64_t>(0);
    auto first = std::make_shared<bool>(true);
    exchange.response.set_chunked_content_provider(
        "text/event-stream",
        [this, end, sequence, first](size_t, httplib::DataSink& sink) {
            const auto now = std::chrono::steady_clock::now();
            // Each stream ends after kEventStreamSeconds or when the feed stops, so the browser
            // has to reconnect.
            if (now >= end || ship_.stopping()) {
                sink.done();
                return true;
            }
            // The state at once, then each change, and every second the
            // age of the last sentence even without one.
            const ShipFeed::State state =
                *first ? ship_.Now()
                       : ship_.Wait(*sequence, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                   std::min<std::chrono::steady_clock::duration>(
                                                       end - now, std::chrono::seconds(1))));
            // Server-sent events read "retry" as the reconnect delay in milliseconds; it goes only
            // in the first event.
            std::string event = *first ? "retry: 500\n" : "";
            *first = false;
            *sequence = state.sequence;
            event += "data: " + ShipJson(state) + "\n\n";
            // A failed write returns false, which ends the stream.
            return sink.write(event.data(), event.size());
        },
        [this](bool) { --streams_; });
}

}  // namespace serve
