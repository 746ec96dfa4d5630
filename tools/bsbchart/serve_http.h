// The viewer's HTTP server: cpp-httplib answers the requests, and this
// decides which connections reach it and when. Between requests every
// connection waits in one watching thread, which gathers each request's
// line and headers under a byte cap and a deadline; only a whole request
// head is handed to a worker, which answers it and gives the connection
// back. A client that connects and says nothing, sends its head a byte at a
// time or keeps its connection open therefore never holds a worker.
#ifndef BSBCHART_COMMAND_SERVE_HTTP_H
#define BSBCHART_COMMAND_SERVE_HTTP_H

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace serve {

struct HttpLimits {
    size_t workers = 16;                // threads answering requests
    size_t connections = 512;           // open at once; beyond, the longest waiting is closed
    size_t headBytes = 16 << 10;        // a request's line and headers: 431 beyond
    int idleSeconds = 5;                // for the first byte of a request
    int headSeconds = 10;               // for the whole head from its first byte: 408 beyond
    int exchangeSeconds = 10;           // for reading a request's body and writing its answer
    size_t bodyBytes = 64 << 10;        // read of a request's body at most
    size_t outputBytes = 64 << 20;      // answers kept for clients not reading yet, all together
    size_t requestsPerConnection = 1000;
};

// The headers every answer carries, errors included: no guessing of types,
// and nothing loaded from elsewhere.
httplib::Headers SecurityHeaders();

// The Host values a request may name: each name (lower case, an IPv6
// address in brackets) with ":port", and alone when the port is 80.
std::set<std::string> HostValues(const std::vector<std::string>& names, int port);

// Bytes of answers kept for clients that do not read them yet, shared by
// every connection under one bound.
class OutputBudget {
public:
    explicit OutputBudget(size_t limit) : limit_(limit) {}
    bool Take(size_t bytes) {
        size_t held = held_.load();
        do {
            if (bytes > limit_ - held) return false;
        } while (!held_.compare_exchange_weak(held, held + bytes));
        return true;
    }
    void Give(size_t bytes) { held_ -= bytes; }

private:
    const size_t limit_;
    std::atomic<size_t> held_{0};
};

class HttpServer : public httplib::Server {
public:
    explicit HttpServer(const HttpLimits& limits = HttpLimits());
    ~HttpServer() override;

    // Listens on `address` (port 0: a free one); the port, or -1. The
    // socket is never shared with another process on the same port.
    int Bind(const std::string& address, int port);

    // Requests without one Host header naming one of `names` (see
    // HostValues) get 403: a page of another site reached through its own
    // DNS name cannot read ours. Set after Bind, before Serve.
    void AllowHosts(const std::vector<std::string>& names, int port);

    // Serves until stop(); false when listening failed.
    bool Serve();

private:
    struct Connection {
        int fd = -1;
        std::string head;  // bytes received and not yet answered
        std::chrono::steady_clock::time_point since, deadline;
        bool started = false;  // a request's first byte has come
        bool closing = false;  // refused: its input is read and dropped until it closes
        size_t served = 0;
        std::string output;  // the end of an answer the client has not taken yet
        size_t sent = 0;     // of output
        size_t kept = 0;     // of the output budget
        bool closeAfterOutput = false;
    };
    enum class Wait { Ready, More, TooLarge, Closed };

    // Given a connection by cpp-httplib's accepting loop.
    bool process_and_close_socket(socket_t sock) override;

    void Park(Connection connection);
    void Watch();
    Wait Receive(Connection& connection);
    Wait HeadState(const Connection& connection) const;
    Wait SendOutput(Connection& connection);
    void Refuse(Connection& connection, int status, const char* reason);
    void Dispatch(Connection connection);
    void Work();
    void Answer(Connection connection);
    Wait FollowingRequest(Connection& connection);
    void Close(Connection& connection);
    void Wake();

    const HttpLimits limits_;
    OutputBudget budget_;
    std::set<std::string> hosts_;

    std::mutex mutex_;
    std::condition_variable ready_signal_;
    std::vector<Connection> incoming_;  // for the watcher
    std::deque<Connection> ready_;      // for the workers
    bool stopping_ = false;
    std::atomic<size_t> open_{0};
    int wake_[2] = {-1, -1};
};

}  // namespace serve

#endif
