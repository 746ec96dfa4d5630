// Own ship for the plotter: NMEA 0183 read from a TCP source (a marine
// gateway, gpsd's `gpspipe -r` behind a socket), UDP datagrams or a file
// replayed at the pace of its time stamps, in a thread of its own; the page
// is told of each change. The feed is untrusted: lines are split under a
// length cap, sentences checked by the reader, and beyond a steady rate the
// excess is dropped.
#ifndef BSBCHART_COMMAND_SERVE_SHIP_H
#define BSBCHART_COMMAND_SERVE_SHIP_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "nmea.h"

namespace serve {

struct ShipSource {
    enum class Kind { None, Tcp, Udp, File } kind = Kind::None;
    std::string host;  // TCP: the source's name; UDP: the address to listen on ("" any)
    int port = 0;
    std::string path;  // File
};

// "tcp://HOST:PORT", "udp://:PORT", "udp://ADDRESS:PORT" or a file's path;
// false with the reason in `problem` otherwise.
bool ParseShipSource(const std::string& text, ShipSource& source, std::string& problem);

class ShipFeed {
public:
    // Sentences taken per second, on average and at once.
    static constexpr double kRate = 20.0;
    static constexpr double kBurst = 40.0;

    explicit ShipFeed(const ShipSource& source) : source_(source) {}
    ~ShipFeed() { Stop(); }
    void Start();
    void Stop();

    struct State {
        uint64_t sequence = 0;  // grows with every change
        nmea::Ship ship;
        bool heard = false;         // a sentence has been used
        double age = 0.0;           // seconds since the last used sentence
        uint64_t used = 0, dropped = 0;
    };
    // The state once its sequence passes `after`, or when `timeout` runs
    // out or the feed stops, whichever comes first.
    State Wait(uint64_t after, std::chrono::milliseconds timeout);
    State Now();
    bool stopping() const { return stopping_; }

    // Takes one line as the reader threads do (for the file replay and the
    // tests): rate, sentence reading and the change signal.
    void Take(const char* line, size_t length);

private:
    State Snapshot();  // under mutex_
    void Run();
    void RunFile();
    void RunTcp();
    void RunUdp();
    bool Pause(std::chrono::milliseconds time);  // false once stopping

    const ShipSource source_;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
    State state_;
    std::chrono::steady_clock::time_point last_, refill_;
    double tokens_ = kBurst;
    bool started_ = false;
};

// The state as the page reads it (JSON).
std::string ShipJson(const ShipFeed::State& state);

}  // namespace serve

#endif
