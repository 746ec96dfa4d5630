#include "serve.h"

#include <cstdio>

#if !defined(BSBCHART_SERVE)

namespace command {

int RunServe(const Invocation&) {
    std::fprintf(stderr,
                 "bsbchart: this bsbchart was built without the viewer; it needs the Debian packages "
                 "libspng-dev libcpp-httplib-dev libjs-leaflet when the build is configured\n");
    return 1;
}

}  // namespace command

#else

#include <httplib.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "serve_files.h"
#include "serve_http.h"
#include "serve_plotter.h"
#include "serve_ship.h"
#include "serve_source.h"
#if defined(BSBCHART_TILES)
#include "serve_pack.h"
#endif

namespace command {

namespace {

std::string UrlHost(const std::string& address) {
    return address.find(':') != std::string::npos ? "[" + address + "]" : address;
}

void LogRequest(const httplib::Request& request, const httplib::Response& response) {
    char when[32];
    const time_t now = time(nullptr);
    tm utc;
    gmtime_r(&now, &utc);
    strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &utc);
    std::string target = request.path;
    if (!request.params.empty()) {
        char separator = '?';
        for (const auto& p : request.params) {
            target += separator + p.first + "=" + p.second;
            separator = '&';
        }
    }
    // Control characters of the request never reach the log as they are.
    for (char& c : target)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    std::printf("%s %s %s %s %d %zu\n", when, request.remote_addr.c_str(), request.method.c_str(), target.c_str(),
                response.status, response.body.size());
    std::fflush(stdout);
}

}  // namespace

int RunServe(const Invocation& options) {
    serve::ShipSource shipSource;
    std::string problem;
    if (!options.nmea.empty() && !serve::ParseShipSource(options.nmea, shipSource, problem)) {
        std::fprintf(stderr, "bsbchart: %s\n", problem.c_str());
        return 2;
    }
    serve::StaticFiles files;
    if (!serve::LoadStaticFiles(files)) return 1;
#if defined(__GLIBC__)
    // glibc gives every thread that allocates an arena of its own; tiles
    // made by one worker and dropped by another then leave a third more
    // memory held than the cache counts. Two arenas keep it near the count.
    mallopt(M_ARENA_MAX, 2);
#endif

    std::unique_ptr<serve::TileSource> source;
#if defined(BSBCHART_TILES)
    // A tile pack stands in for the charts, to be checked before it goes
    // onto a device.
    if (options.charts.size() == 1 && serve::IsPackName(options.charts[0]))
        source = serve::OpenPack(options.charts[0], problem);
    else
#endif
        source = serve::OpenChartCatalog(options.charts, ColourFlags(options), problem);
    if (!source) {
        std::fprintf(stderr, "bsbchart: %s\n", problem.c_str());
        return 1;
    }
    for (const auto& failure : source->Failures())
        std::fprintf(stderr, "bsbchart: left out: %s\n", failure.second.c_str());
    if (source->Count() == 0) {
        std::fprintf(stderr, "bsbchart: no chart to serve\n");
        return 1;
    }

    // SIGINT and SIGTERM are taken by one thread of their own, which stops
    // the server; every other thread has them blocked.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    serve::ShipFeed ship(shipSource);
    ship.Start();
    int status = 0;
    {
        serve::Plotter plotter(*source, options.cacheBytes, files, ship);
        serve::HttpServer server;
        server.set_tcp_nodelay(true);
        server.set_exception_handler([](const httplib::Request&, httplib::Response& response, std::exception_ptr) {
            response.status = 500;
            response.set_content("internal error\n", "text/plain; charset=utf-8");
        });
        if (options.log) server.set_logger(LogRequest);
        plotter.Route(server);

        const int port = server.Bind(options.bind, options.port);
        if (port <= 0) {
            std::fprintf(stderr, "bsbchart: cannot listen on %s port %d\n", options.bind.c_str(), options.port);
            return 1;
        }
        // A request must name this server by a loopback name, the address
        // it listens on or a name given with --host.
        std::vector<std::string> hosts = {"localhost", "127.0.0.1", "::1", options.bind};
        hosts.insert(hosts.end(), options.hosts.begin(), options.hosts.end());
        server.AllowHosts(hosts, port);
        std::printf("Serving %zu chart%s at http://%s:%d/\n", source->Count(), source->Count() == 1 ? "" : "s",
                    UrlHost(options.bind).c_str(), port);
        std::printf("Press Ctrl-C to stop.\n");
        std::fflush(stdout);

        std::atomic<bool> done{false};
        std::thread stopper([&] {
            const timespec pause = {0, 200 * 1000 * 1000};
            while (!done) {
                if (sigtimedwait(&stopSignals, nullptr, &pause) > 0) {
                    // A signal that comes before the server has started
                    // listening stops it once it has.
                    while (!done && !server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    ship.Stop();  // ends the event streams
                    server.stop();
                    return;
                }
            }
        });
        if (!server.Serve()) status = 1;
        done = true;
        stopper.join();
    }
    ship.Stop();
    if (status == 0) std::printf("Stopped.\n");
    return status;
}

}  // namespace command

#endif
