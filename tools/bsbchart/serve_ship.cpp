/*
 * Reads own-ship NMEA 0183 from a TCP connection, a UDP port or a file on a thread that Start
 * launches and Stop ends by setting stopping_ and waking any wait. Each reader splits its bytes
 * into lines and hands each one to Take. Take applies a token-bucket rate, reads the sentence into
 * the shared state under mutex_, and on a used sentence bumps the sequence and wakes callers of
 * Wait. Every reader sleeps through Pause, so Stop cuts short both file pacing and reconnect
 * delays. ShipJson turns a State copy into the page's JSON.
 */
#include "serve_ship.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "json_text.h"

namespace serve {

namespace {

using Clock = std::chrono::steady_clock;

bool ReadPort(const std::string& text, int* port) {
    // At most five digits, so atoi cannot overflow; a sign, a space or empty text fails here.
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    *port = std::atoi(text.c_str());
    // Zero and values such as 99999 pass the digit test but fail this range.
    return *port > 0 && *port < 65536;
}

// HOST:PORT with an IPv6 host in brackets; the host may be empty.
bool SplitHostPort(const std::string& text, std::string& host, int* port) {
    // The last colon splits, so an IPv6 host's own colons stay in the host: "[::1]:10110" gives
    // host "::1" once the brackets are stripped, and port 10110.
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos || !ReadPort(text.substr(colon + 1), port)) return false;
    host = text.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    return true;
}

// Seconds of the day of a RMC or GGA sentence's time field, or -1.
double SentenceTime(const char* line, size_t length) {
    // The shortest accepted line is "$GPRMC,hhmmss", 14 bytes; bytes 1 and 2 are the talker, which
    // any value passes.
    if (length < 14 || line[0] != '$' || line[6] != ',') return -1.0;
    if (std::memcmp(line + 3, "RMC", 3) != 0 && std::memcmp(line + 3, "GGA", 3) != 0) return -1.0;
    for (int i = 7; i < 13; ++i)
        if (line[i] < '0' || line[i] > '9') return -1.0;
    auto two = [&](int at) { return (line[at] - '0') * 10 + (line[at + 1] - '0'); };
    // Example: "$GPRMC,123519.5" gives 12*3600 + 35*60 + 19 = 45319, plus 0.5 from the single
    // decimal digit read below; further digits are ignored.
    double seconds = two(7) * 3600.0 + two(9) * 60.0 + two(11);
    if (line[13] == '.' && length > 14 && line[14] >= '0' && line[14] <= '9') seconds += (line[14] - '0') / 10.0;
    return seconds;
}

// A socket on the first address of `host` (empty: any) and `port` that
// `use` (a connect or a bind) succeeds on, else -1.
template <typename Use>
int FirstSocket(const std::string& host, int port, const addrinfo& hints, Use use) {
    addrinfo* found = nullptr;
    if (getaddrinfo(host.empty() ? nullptr : host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0)
        return -1;
    int fd = -1;
    // Tries each address in turn until a socket passes `use`; a failed socket or use leaves fd at
    // -1 and moves on.
    for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd >= 0 && !use(fd, *a)) {
            close(fd);
            fd = -1;
        }
    }
    // The list is freed on both outcomes; the returned descriptor does not depend on it.
    freeaddrinfo(found);
    return fd;
}

int Connect(const std::string& host, int port) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    return FirstSocket(host, port, hints, [](int fd, const addrinfo& a) {
        // A source that does not answer is given up after two seconds (Linux
        // bounds connect by the send timeout), so that stopping never waits long.
        const timeval limit = {2, 0};
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        return connect(fd, a.ai_addr, a.ai_addrlen) == 0;
    });
}

int ListenUdp(const std::string& host, int port) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_PASSIVE;
    // With no host and AF_INET, AI_PASSIVE yields the IPv4 wildcard address; a named host may
    // resolve to IPv4 or IPv6.
    hints.ai_family = host.empty() ? AF_INET : AF_UNSPEC;
    return FirstSocket(host, port, hints, [](int fd, const addrinfo& a) {
        int yes = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        return bind(fd, a.ai_addr, a.ai_addrlen) == 0;
    });
}

}  // namespace

bool ParseShipSource(const std::string& text, ShipSource& source, std::string& problem) {
    // Reset first, so fields of an earlier parse never survive a failure or a different kind.
    source = ShipSource();
    // rfind at position 0 is a prefix test.
    if (text.rfind("tcp://", 0) == 0) {
        source.kind = ShipSource::Kind::Tcp;
        // TCP needs a host to connect to; UDP below accepts an empty one, meaning listen on any
        // address.
        if (!SplitHostPort(text.substr(6), source.host, &source.port) || source.host.empty()) {
            problem = "--nmea tcp://HOST:PORT needs a host and a port from 1 to 65535";
            return false;
        }
        return true;
    }
    if (text.rfind("udp://", 0) == 0) {
        source.kind = ShipSource::Kind::Udp;
        if (!SplitHostPort(text.substr(6), source.host, &source.port)) {
            problem = "--nmea udp://:PORT needs a port from 1 to 65535";
            return false;
        }
        return true;
    }
    // Any other scheme is refused rather than opened as a file named like a URL.
    if (text.empty() || text.find("://") != std::string::npos) {
        problem = "--nmea takes tcp://HOST:PORT, udp://:PORT or a file";
        return false;
    }
    source.kind = ShipSource::Kind::File;
    source.path = text;
    return true;
}

void ShipFeed::Start() {
    // A second Start, or a feed with no source, starts no thread.
    if (started_ || source_.kind == ShipSource::Kind::None) return;
    started_ = true;
    // The token bucket's refill clock starts with the thread, and tokens_ starts at the full
    // burst.
    refill_ = Clock::now();
    thread_ = std::thread([this] { Run(); });
}

void ShipFeed::Stop() {
    {
        // Set under the mutex so that a thread in Pause or Wait, between checking its predicate
        // and blocking, cannot miss the notify below.
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    // When Stop runs again from the destructor, the join is skipped because the thread is no
    // longer joinable.
    if (thread_.joinable()) thread_.join();
}

bool ShipFeed::Pause(std::chrono::milliseconds time) {
    std::unique_lock<std::mutex> lock(mutex_);
    // wait_for with a predicate returns the predicate's value, so true means stopping; it is
    // inverted to mean keep going.
    return !changed_.wait_for(lock, time, [this] { return stopping_.load(); });
}

ShipFeed::State ShipFeed::Snapshot() {
    State state = state_;
    // Age is measured at read time, so two reads of an unchanged state differ; it is 0 until the
    // first used sentence.
    state.age = state.heard ? std::chrono::duration<double>(Clock::now() - last_).count() : 0.0;
    return state;
}

ShipFeed::State ShipFeed::Now() {
    std::lock_guard<std::mutex> lock(mutex_);
    return Snapshot();
}

ShipFeed::State ShipFeed::Wait(uint64_t after, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Also returns on timeout or stop with the current state; callers compare its sequence with
    // `after` to tell which happened.
    changed_.wait_for(lock, timeout, [&] { return stopping_ || state_.sequence > after; });
    return Snapshot();
}

void ShipFeed::Take(const char* line, size_t length) {
    std::lock_guard<std::mutex> lock(mutex_);
    const Clock::time_point now = Clock::now();
    // Token bucket: kRate tokens a second, capped at kBurst. After a second idle, 20 tokens
    // return; 50 lines at once from a full bucket take about 40 and drop the rest.
    tokens_ = std::min(kBurst, tokens_ + std::chrono::duration<double>(now - refill_).count() * kRate);
    refill_ = now;
    if (tokens_ < 1.0) {
        ++state_.dropped;
        return;
    }
    tokens_ -= 1.0;
    // The reader updates the shared ship in place, so this stays under the lock.
    const nmea::Result result = nmea::ReadSentence(line, length, state_.ship);
    // Only Position, NoFix and Motion advance the sequence and wake Wait; Ignored counts nowhere;
    // any other result counts as dropped, like the rate overflow above.
    switch (result) {
        case nmea::Result::Position:
        case nmea::Result::NoFix:
        case nmea::Result::Motion:
            ++state_.used;
            ++state_.sequence;
            state_.heard = true;
            last_ = now;
            changed_.notify_all();
            break;
        case nmea::Result::Ignored:
            break;
        default:
            ++state_.dropped;
    }
}

void ShipFeed::Run() {
    switch (source_.kind) {
        case ShipSource::Kind::File: return RunFile();
        case ShipSource::Kind::Tcp: return RunTcp();
        case ShipSource::Kind::Udp: return RunUdp();
        // Kind None never reaches here through Start, which launches no thread for it.
        default: return;
    }
}

// The file's sentences at the pace their times give (a gap of at most five
// seconds), once through.
void ShipFeed::RunFile() {
    std::FILE* file = std::fopen(source_.path.c_str(), "rb");
    if (!file) {
        std::fprintf(stderr, "bsbchart: cannot read the NMEA file %s\n", source_.path.c_str());
        return;
    }
    nmea::LineSplitter lines;
    // Stays -1 until an RMC or GGA time is seen.
    double previous = -1.0;
    char buffer[4096];
    size_t n;
    bool go = true;
    while (go && (n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        lines.Feed(buffer, n, [&](const char* line, size_t length) {
            // Once Pause reports stopping, the buffer's remaining lines are skipped, and `go` ends
            // the read loop as well.
            if (!go) return;
            const double time = SentenceTime(line, length);
            if (time >= 0.0) {
                // Only a later time pauses: 12:00:00 then 12:00:01.5 waits 1500 ms; a repeated
                // time, or one going back as across midnight, takes the line at once.
                if (previous >= 0.0 && time > previous)
                    go = Pause(std::chrono::milliseconds(static_cast<int>(std::min(time - previous, 5.0) * 1000)));
                previous = time;
            }
            // Lines with no time field are taken without a pause.
            if (go) Take(line, length);
        });
    }
    std::fclose(file);
}

// Reads until the source closes, then connects again every two seconds.
void ShipFeed::RunTcp() {
    while (!stopping_) {
        const int fd = Connect(source_.host, source_.port);
        if (fd >= 0) {
            // A fresh splitter for each connection, so a partial line left by the last connection
            // is not joined to the next.
            nmea::LineSplitter lines;
            char buffer[4096];
            while (!stopping_) {
                pollfd p = {fd, POLLIN, 0};
                // The 200 ms poll bounds how long this loop takes to notice stopping_.
                const int ready = poll(&p, 1, 200);
                // An interrupted poll is retried; any other poll error ends the connection.
                if (ready < 0 && errno != EINTR) break;
                if (ready <= 0) continue;
                const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
                // Zero means the source closed and negative a read error; both end the connection.
                if (n <= 0) break;
                lines.Feed(buffer, static_cast<size_t>(n), [this](const char* line, size_t length) { Take(line, length); });
            }
            close(fd);
        }
        // A failed connect or a closed source waits two seconds before the next try; false means
        // Stop was called.
        if (!Pause(std::chrono::seconds(2))) return;
    }
}

// Each datagram holds whole lines; its end ends a line.
void ShipFeed::RunUdp() {
    const int fd = ListenUdp(source_.host, source_.port);
    if (fd < 0) {
        std::fprintf(stderr, "bsbchart: cannot listen for NMEA on UDP port %d\n", source_.port);
        return;
    }
    nmea::LineSplitter lines;
    // Large enough for any UDP datagram, so one recv reads it whole.
    char buffer[65536];
    while (!stopping_) {
        pollfd p = {fd, POLLIN, 0};
        // Poll errors and timeouts alike loop back to the stopping_ check.
        if (poll(&p, 1, 200) <= 0) continue;
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) continue;
        auto take = [this](const char* line, size_t length) { Take(line, length); };
        lines.Feed(buffer, static_cast<size_t>(n), take);
        // When a datagram does not end in a newline, its last line is ended here, so it never
        // joins the first line of the next datagram.
        if (buffer[n - 1] != '\n') lines.Feed("\n", 1, take);
    }
    close(fd);
}

std::string ShipJson(const ShipFeed::State& state) {
    using command::Json;
    const nmea::Ship& s = state.ship;
    Json out{{"sequence", state.sequence}, {"heard", state.heard}, {"age", state.age}, {"fix", s.fix}};
    // Missing values become null, so the page can tell an unknown value from a zero.
    out["latitude"] = s.hasPosition ? Json(s.latitude) : Json(nullptr);
    out["longitude"] = s.hasPosition ? Json(s.longitude) : Json(nullptr);
    out["course"] = s.hasCourse ? Json(s.course) : Json(nullptr);
    out["speed"] = s.hasSpeed ? Json(s.speed) : Json(nullptr);
    out["heading"] = s.hasHeading ? Json(s.heading) : Json(nullptr);
    out["used"] = state.used;
    out["dropped"] = state.dropped;
    return command::JsonText(out);
}

}  // namespace serve
