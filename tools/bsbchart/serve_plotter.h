// The plotter's requests. Each one passes a chain of named stages:
//   method       only GET and HEAD (405 with Allow otherwise)
//   route        which answer the path names; sets its validators (ETag,
//                Last-Modified) and Cache-Control before any work is done
//   conditional  304 when the client's copy is current
//   produce      the answer's body: a tile rendered (or taken from the
//                cache), a document, a page file, a stream of own-ship events
// Answers:
//   /tiles/{z}/{x}/{y}.png[?palette=P]               every chart quilted
//   /charts/{id}/tiles/{z}/{x}/{y}.png[?palette=P]    one chart
//   /tiles.json, /charts/{id}/tiles.json             TileJSON 3.0.0
//   /api/charts                                      the chart list and the files left out
//   /api/charts/{id}                                 one chart's header, in full
//   /api/at?lon=X&lat=Y                              the charts there, most detailed first
//   /api/outlines                                    the coverages as GeoJSON
//   /api/ship, /api/ship/events                      own ship, now and as server-sent events
//   /api/status                                      the tile cache's counts
//   anything else                                    the page's files
#ifndef BSBCHART_COMMAND_SERVE_PLOTTER_H
#define BSBCHART_COMMAND_SERVE_PLOTTER_H

#include <httplib.h>

#include <atomic>
#include <ctime>
#include <functional>
#include <string>

#include "serve_cache.h"
#include "serve_files.h"
#include "serve_ship.h"
#include "serve_source.h"
#include "serve_turns.h"

namespace serve {

class Plotter {
public:
    Plotter(const TileSource& source, size_t cacheBytes, const StaticFiles& files, ShipFeed& ship);
    void Route(httplib::Server& server);

    // Own-ship event streams open at once; beyond, 503.
    static constexpr int kEventStreams = 4;
    // One stream's life: the browser's EventSource reconnects after it, so
    // a stream never outlasts the server's exchange deadline.
    static constexpr int kEventStreamSeconds = 8;

    struct Exchange {
        const httplib::Request& request;
        httplib::Response& response;
        std::string etag;           // quoted; empty: none
        time_t modified = 0;        // 0: none
        std::string cacheControl;
        std::function<void(Exchange&)> produce;  // empty: answered already
    };

private:
    void Handle(const httplib::Request& request, httplib::Response& response);
    void CheckMethod(Exchange& exchange);
    void RouteRequest(Exchange& exchange);
    void Conditional(Exchange& exchange);
    void Produce(Exchange& exchange);

    void RouteApi(Exchange& exchange, const std::vector<std::string>& parts);
    void RouteTile(Exchange& exchange, int64_t chart, const std::vector<std::string>& numbers);
    void RouteDocument(Exchange& exchange, const std::string& body, const char* type, const char* cacheControl);
    void Events(Exchange& exchange);
    int64_t FindChart(const std::string& id) const;  // -1: none
    // TileJSON of every chart (`chart` < 0) or one, its URLs under `base`.
    std::string TileJson(int64_t chart, const std::string& base) const;

    const TileSource& source_;
    TileCache cache_;
    Turns drawing_{TurnsForCores()};  // tiles missing from the cache are drawn in turns
    size_t cacheBytes_;
    const StaticFiles& files_;
    ShipFeed& ship_;
    time_t started_;
    std::string revision_;
    std::string charts_json_, outlines_json_;
    std::atomic<int> streams_{0};
};

}  // namespace serve

#endif
