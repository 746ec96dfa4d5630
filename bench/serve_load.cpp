// The plotter under load: bsbchart serve on the sample portfolio with its
// large chart (bsbchart-samples --large), 16 clients on loopback each
// fetching random Web Mercator tiles (a random zoom level of the source, then
// a random tile of it within its bounds) for 20 s: the large chart's own
// tiles, then the quilted folder's, each once with the server's tile cache
// and once without. Prints requests, failures, tiles per second, p50 and p99
// latency, the cache's hit rate, the server's CPU time per tile (what a
// loaded machine changes least) and its resident memory over the run. Exits 1 when a request failed or the server's memory grew beyond its
// cache and a margin.
//
//   serve_load BSBCHART BSBCHART_SAMPLES WORKDIR [--seconds N] [--clients N] [--only RUNS]
//
// --only keeps the named runs, e.g. "large:none,quilted:none" (sources
// large and quilted; caches cache, none and warm), for a profile or a
// quick comparison.
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kCacheMegabytes = 64;
// Tiles of the warm-cache run: a map screen's worth a few times over.
constexpr size_t kHotTiles = 256;
// Memory the server may take beyond its cache's bound and what it had after
// the first second, before the run counts as growing.
constexpr double kMarginMegabytes = 64.0;

struct Server {
    pid_t pid = -1;
    int port = 0;
    int output = -1;  // the server's standard output, kept open (and unread) until it stops
};

// Starts `bsbchart serve CHART --cache MB` and reads the port from its first line.
bool StartServer(const std::string& command, const std::string& chart, int cacheMegabytes, Server* server) {
    int out[2];
    if (pipe(out) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string cache = std::to_string(cacheMegabytes);
    std::vector<char*> argv = {const_cast<char*>(command.c_str()), const_cast<char*>("serve"),
                               const_cast<char*>(chart.c_str()),   const_cast<char*>("--cache"),
                               const_cast<char*>(cache.c_str()),   nullptr};
    int spawned = posix_spawn(&server->pid, command.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        return false;
    }
    std::string line;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
    server->output = out[0];
    const size_t colon = line.rfind(':');
    if (line.rfind("Serving ", 0) != 0 || colon == std::string::npos) return false;
    server->port = std::atoi(line.c_str() + colon + 1);
    return server->port > 0;
}

int StopServer(const Server& server) {
    kill(server.pid, SIGINT);
    int status = 0;
    waitpid(server.pid, &status, 0);
    close(server.output);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

double ResidentMegabytes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            double kilobytes = 0;
            status >> kilobytes;
            return kilobytes / 1024.0;
        }
        status.ignore(1 << 16, '\n');
    }
    return 0.0;
}

// The CPU time the process has used, user and system, in seconds.
double CpuSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    // The fields after the command's name (in parentheses, which may hold
    // spaces): state is the 3rd field, utime the 14th, stime the 15th.
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return 0.0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int k = 3; k <= 15 && fields >> field; ++k)
        if (k >= 14) ticks += std::atof(field.c_str());
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// One zoom level of a source: the tiles its bounds meet.
struct Level {
    int zoom;
    int64_t x0, x1, y0, y1;
};

int64_t TileColumn(double lon, int z) {
    const double n = std::ldexp(1.0, z);
    return std::clamp<int64_t>(static_cast<int64_t>(std::floor((lon + 180.0) / 360.0 * n)), 0, (int64_t{1} << z) - 1);
}

int64_t TileRow(double lat, int z) {
    const double n = std::ldexp(1.0, z), phi = lat * M_PI / 180.0;
    const double y = (1.0 - std::log(std::tan(phi) + 1.0 / std::cos(phi)) / M_PI) / 2.0 * n;
    return std::clamp<int64_t>(static_cast<int64_t>(std::floor(y)), 0, (int64_t{1} << z) - 1);
}

// Every zoom of a TileJSON document, from its bounds.
std::vector<Level> Levels(const nlohmann::json& tileJson) {
    const auto& b = tileJson["bounds"];
    std::vector<Level> levels;
    for (int z = tileJson["minzoom"].get<int>(); z <= tileJson["maxzoom"].get<int>(); ++z)
        levels.push_back({z, TileColumn(b[0], z), TileColumn(b[2], z), TileRow(b[3], z), TileRow(b[1], z)});
    return levels;
}

struct Result {
    std::vector<double> milliseconds;
    uint64_t failed = 0;
    std::string firstFailure;
};

// A random tile path: a random zoom level, then a random tile of it.
std::string RandomTile(const std::string& prefix, const std::vector<Level>& levels, std::mt19937& random) {
    const Level& l = levels[std::uniform_int_distribution<size_t>(0, levels.size() - 1)(random)];
    const int64_t x = std::uniform_int_distribution<int64_t>(l.x0, l.x1)(random);
    const int64_t y = std::uniform_int_distribution<int64_t>(l.y0, l.y1)(random);
    return prefix + "/" + std::to_string(l.zoom) + "/" + std::to_string(x) + "/" + std::to_string(y) + ".png";
}

// Random tiles until the deadline; from `hot` alone when it is not empty.
void RunClient(int port, const std::string& prefix, const std::vector<Level>& levels,
               const std::vector<std::string>& hot, unsigned seed, Clock::time_point deadline, Result* result) {
    httplib::Client client("127.0.0.1", port);
    client.set_keep_alive(true);
    client.set_connection_timeout(5);
    client.set_read_timeout(60);
    std::mt19937 random(seed);
    // Bounded in count as well as in time.
    for (int n = 0; n < 1000000 && Clock::now() < deadline; ++n) {
        const std::string path = hot.empty() ? RandomTile(prefix, levels, random)
                                             : hot[std::uniform_int_distribution<size_t>(0, hot.size() - 1)(random)];
        const auto start = Clock::now();
        httplib::Result response = client.Get(path.c_str());
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        const bool ok = response && response->status == 200 && response->body.size() > 8 &&
                        response->body.compare(1, 3, "PNG") == 0;
        if (!ok) {
            if (!result->failed++)
                result->firstFailure = path + ": " + (response ? std::to_string(response->status) + " " + response->body
                                                               : httplib::to_string(response.error()));
            continue;
        }
        result->milliseconds.push_back(ms);
    }
}

double Percentile(std::vector<double>& values, double p) {
    if (values.empty()) return 0.0;
    const size_t k = std::min(values.size() - 1, static_cast<size_t>(p * (values.size() - 1) + 0.5));
    std::nth_element(values.begin(), values.begin() + k, values.end());
    return values[k];
}

struct Run {
    std::string label;
    uint64_t requests = 0, failed = 0;
    double seconds = 0, p50 = 0, p99 = 0, hitRate = -1;
    double firstMemory = 0, peakMemory = 0, lastMemory = 0;
    double cpuSeconds = 0;  // the server's, over the run
    bool memoryBounded = true;
    int exitStatus = 0;
    std::string firstFailure;
};

// With `hotTiles`, the clients ask for only that many tiles, each fetched
// once before the clock starts: the cache's own speed.
Run Measure(const std::string& command, const std::string& folder, const std::string& prefix,
            const std::vector<Level>& levels, int cacheMegabytes, size_t hotTiles, int clients, int seconds) {
    Run run;
    run.label = cacheMegabytes ? std::to_string(cacheMegabytes) + " MB" : "none";
    if (hotTiles) run.label += ", " + std::to_string(hotTiles) + " tiles fetched before";
    Server server;
    if (!StartServer(command, folder, cacheMegabytes, &server)) {
        std::fprintf(stderr, "serve_load: cannot start %s serve %s\n", command.c_str(), folder.c_str());
        std::exit(1);
    }
    std::vector<std::string> hot;
    std::mt19937 random(7);
    httplib::Client warm("127.0.0.1", server.port);
    warm.set_read_timeout(60);
    for (size_t i = 0; i < hotTiles; ++i) {
        hot.push_back(RandomTile(prefix, levels, random));
        warm.Get(hot.back().c_str());
    }
    const double cpuBefore = CpuSeconds(server.pid);
    const auto start = Clock::now();
    const auto deadline = start + std::chrono::seconds(seconds);
    std::vector<Result> results(clients);
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i)
        threads.emplace_back(RunClient, server.port, prefix, std::cref(levels), std::cref(hot), 1000u + i, deadline,
                             &results[i]);
    // The server's memory once a second.
    std::vector<double> memory;
    while (Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        memory.push_back(ResidentMegabytes(server.pid));
    }
    for (std::thread& t : threads) t.join();
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    run.cpuSeconds = CpuSeconds(server.pid) - cpuBefore;

    httplib::Client status("127.0.0.1", server.port);
    if (httplib::Result r = status.Get("/api/status")) {
        const std::string& body = r->body;
        auto field = [&](const char* name) {
            const size_t at = body.find(std::string("\"") + name + "\":");
            return at == std::string::npos ? 0.0 : std::atof(body.c_str() + at + std::strlen(name) + 3);
        };
        const double hits = field("hits"), misses = field("misses");
        if (cacheMegabytes && hits + misses > 0) run.hitRate = hits / (hits + misses);
    }
    run.exitStatus = StopServer(server);

    std::vector<double> all;
    for (Result& r : results) {
        all.insert(all.end(), r.milliseconds.begin(), r.milliseconds.end());
        run.failed += r.failed;
        if (run.firstFailure.empty()) run.firstFailure = r.firstFailure;
    }
    run.requests = all.size() + run.failed;
    run.p50 = Percentile(all, 0.50);
    run.p99 = Percentile(all, 0.99);
    if (!memory.empty()) {
        run.firstMemory = memory.front();
        run.peakMemory = *std::max_element(memory.begin(), memory.end());
        run.lastMemory = memory.back();
        run.memoryBounded = run.peakMemory <= run.firstMemory + cacheMegabytes + kMarginMegabytes;
    }
    return run;
}

nlohmann::json GetJson(int port, const std::string& path) {
    httplib::Client client("127.0.0.1", port);
    httplib::Result r = client.Get(path.c_str());
    if (!r || r->status != 200) return nullptr;
    return nlohmann::json::parse(r->body, nullptr, false);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: serve_load BSBCHART BSBCHART_SAMPLES WORKDIR [--seconds N] [--clients N] "
                             "[--only RUNS]\n");
        return 2;
    }
    const std::string command = argv[1], samples = argv[2], folder = std::string(argv[3]) + "/portfolio";
    int seconds = 20, clients = 16;
    std::string only;
    for (int i = 4; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--seconds" && i + 1 < argc) seconds = std::max(1, std::min(600, std::atoi(argv[++i])));
        else if (arg == "--clients" && i + 1 < argc) clients = std::max(1, std::min(64, std::atoi(argv[++i])));
        else if (arg == "--only" && i + 1 < argc) only = "," + std::string(argv[++i]) + ",";
        else {
            std::fprintf(stderr, "serve_load: unknown argument %s\n", arg.c_str());
            return 2;
        }
    }
    const std::string generate = "'" + samples + "' --large '" + folder + "' > /dev/null";
    if (std::system(generate.c_str()) != 0) {
        std::fprintf(stderr, "serve_load: %s failed\n", generate.c_str());
        return 1;
    }

    // The sources' zoom levels and bounds, from the server's own TileJSON.
    Server probe;
    if (!StartServer(command, folder, 0, &probe)) return 1;
    const nlohmann::json charts = GetJson(probe.port, "/api/charts");
    std::string large;
    uint64_t largestArea = 0;
    for (const auto& c : charts["charts"]) {
        const uint64_t area = c["width"].get<uint64_t>() * c["height"].get<uint64_t>();
        if (area > largestArea) largestArea = area, large = c["id"].get<std::string>();
    }
    struct Source {
        std::string name, label, prefix;
        nlohmann::json tileJson;
    };
    std::vector<Source> sources = {
        {"large", "large chart " + large, "/charts/" + large + "/tiles", GetJson(probe.port, "/charts/" + large + "/tiles.json")},
        {"quilted", "quilted folder (" + std::to_string(charts["charts"].size()) + " charts)", "/tiles",
         GetJson(probe.port, "/tiles.json")}};
    StopServer(probe);

    std::printf("bsbchart serve under load: %d clients on loopback, random 256 x 256 Web Mercator tiles "
                "(a random zoom level, then a random tile within the bounds), %d s each\n\n",
                clients, seconds);
    std::printf("| Tiles of | Zooms | Tile cache | Requests | Failed | Tiles/s | p50 | p99 | Cache hits | "
                "Server CPU per tile | Server memory: 1st s / peak / last |\n");
    std::printf("|---|---|---|---:|---:|---:|---:|---:|---:|---:|---|\n");
    bool ok = true;
    for (const Source& source : sources) {
        if (source.tileJson.is_null()) {
            std::fprintf(stderr, "serve_load: no TileJSON for %s\n", source.label.c_str());
            return 1;
        }
        const std::vector<Level> levels = Levels(source.tileJson);
        for (const auto& [cache, hotTiles] : {std::pair<int, size_t>{kCacheMegabytes, 0}, {0, 0},
                                              {kCacheMegabytes, kHotTiles}}) {
            const char* cacheName = !cache ? "none" : hotTiles ? "warm" : "cache";
            if (!only.empty() && only.find("," + source.name + ":" + cacheName + ",") == std::string::npos) continue;
            Run run = Measure(command, folder, source.prefix, levels, cache, hotTiles, clients, seconds);
            char hits[32] = "–";
            if (run.hitRate >= 0) std::snprintf(hits, sizeof hits, "%.0f %%", 100 * run.hitRate);
            std::printf("| %s | %d … %d | %s | %llu | %llu | %.0f | %.1f ms | %.1f ms | %s | %.2f ms | "
                        "%.0f / %.0f / %.0f MB%s |\n",
                        source.label.c_str(), levels.front().zoom, levels.back().zoom, run.label.c_str(),
                        static_cast<unsigned long long>(run.requests), static_cast<unsigned long long>(run.failed),
                        (run.requests - run.failed) / run.seconds, run.p50, run.p99, hits,
                        run.requests > run.failed ? 1e3 * run.cpuSeconds / (run.requests - run.failed) : 0.0,
                        run.firstMemory,
                        run.peakMemory, run.lastMemory, run.memoryBounded ? "" : " (grew)");
            std::fflush(stdout);
            if (run.failed) std::fprintf(stderr, "serve_load: first failure: %s\n", run.firstFailure.c_str());
            if (run.exitStatus != 0) std::fprintf(stderr, "serve_load: the server exited with %d\n", run.exitStatus);
            ok = ok && run.failed == 0 && run.memoryBounded && run.exitStatus == 0;
        }
    }
    return ok ? 0 : 1;
}
