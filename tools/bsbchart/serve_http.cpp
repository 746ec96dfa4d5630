#include "serve_http.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <thread>

namespace serve {

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds from now to `deadline`, 0 once it has passed.
int MillisecondsUntil(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::max<long long>(0, std::min<long long>(left, 60 * 1000)));
}

// Whether `fd` is ready for `events` before `deadline`.
bool WaitFor(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd p = {fd, events, 0};
        const int n = poll(&p, 1, MillisecondsUntil(deadline));
        if (n > 0) return true;
        if (n == 0 || errno != EINTR) return false;
    }
}

void Address(int fd, bool peer, std::string& ip, int& port) {
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    const int got = peer ? getpeername(fd, reinterpret_cast<sockaddr*>(&address), &size)
                         : getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    char host[NI_MAXHOST], service[NI_MAXSERV];
    if (got != 0 || getnameinfo(reinterpret_cast<sockaddr*>(&address), size, host, sizeof host, service,
                                sizeof service, NI_NUMERICHOST | NI_NUMERICSERV) != 0)
        return;
    ip = host;
    port = std::atoi(service);
}

// One request's exchange on a connection: the head already received is read
// first, then the socket, all of it before a deadline and the body under a
// byte cap. What is left of the received bytes is the next request's start.
// What the socket does not take of the answer at once is kept, within the
// budget, for the watcher to send: a client that does not read holds no
// worker. Beyond the budget the worker waits, until the deadline.
class ExchangeStream : public httplib::Stream {
public:
    ExchangeStream(int fd, std::string received, Clock::time_point deadline, size_t bodyBytes, OutputBudget& budget)
        : fd_(fd), received_(std::move(received)), deadline_(deadline), bodyLeft_(bodyBytes), budget_(budget) {}
    ~ExchangeStream() override { budget_.Give(kept_); }

    bool is_readable() const override { return used_ < received_.size() || WaitFor(fd_, POLLIN, deadline_); }
    bool is_writable() const override { return !pending_.empty() || WaitFor(fd_, POLLOUT, deadline_); }

    ssize_t read(char* ptr, size_t size) override {
        if (used_ < received_.size()) {
            const size_t n = std::min(size, received_.size() - used_);
            std::memcpy(ptr, received_.data() + used_, n);
            used_ += n;
            return static_cast<ssize_t>(n);
        }
        if (bodyLeft_ == 0 || !WaitFor(fd_, POLLIN, deadline_)) return -1;
        const ssize_t n = recv(fd_, ptr, std::min(size, bodyLeft_), MSG_DONTWAIT);
        if (n > 0) bodyLeft_ -= static_cast<size_t>(n);
        return n;
    }

    ssize_t write(const char* ptr, size_t size) override {
        size_t done = 0;
        if (pending_.empty() && !SendNow(ptr, size, &done)) return -1;
        if (done < size && budget_.Take(size - done)) {
            pending_.append(ptr + done, size - done);
            kept_ += size - done;
            done = size;
        }
        if (done < size && !Flush()) return -1;
        while (done < size)
            if (!WaitFor(fd_, POLLOUT, deadline_) || !SendNow(ptr + done, size - done, &done)) return -1;
        return static_cast<ssize_t>(size);
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override { Address(fd_, true, ip, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { Address(fd_, false, ip, port); }
    socket_t socket() const override { return fd_; }

    std::string Rest() const { return received_.substr(used_); }
    // The answer's bytes still to send, and the budget they take.
    std::string TakePending(size_t* kept) {
        *kept = kept_;
        kept_ = 0;
        return std::move(pending_);
    }

private:
    // Sends what the socket takes without waiting; false on a failure.
    bool SendNow(const char* ptr, size_t size, size_t* done) {
        const ssize_t n = send(fd_, ptr, size, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        *done += static_cast<size_t>(n);
        return true;
    }

    bool Flush() {
        size_t sent = 0;
        while (sent < pending_.size())
            if (!WaitFor(fd_, POLLOUT, deadline_) || !SendNow(pending_.data() + sent, pending_.size() - sent, &sent))
                return false;
        pending_.clear();
        budget_.Give(kept_);
        kept_ = 0;
        return true;
    }

    int fd_;
    std::string received_;
    size_t used_ = 0;
    Clock::time_point deadline_;
    size_t bodyLeft_;
    OutputBudget& budget_;
    std::string pending_;
    size_t kept_ = 0;
};

// cpp-httplib's accepting loop hands each connection over at once.
class HandOver : public httplib::TaskQueue {
public:
    void enqueue(std::function<void()> fn) override { fn(); }
    void shutdown() override {}
};

// The end of a request's head: a line that is only CR LF after a line's end,
// as cpp-httplib reads it.
constexpr char kHeadEnd[] = "\n\r\n";

// How long a refused client has to take its answer before the connection is
// closed under it.
constexpr int kLingerSeconds = 2;
// How long a worker awaits a client's next request before giving the
// connection to the watcher.
constexpr int kFollowMilliseconds = 2;

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

httplib::Headers SecurityHeaders() {
    return {{"X-Content-Type-Options", "nosniff"},
            {"Content-Security-Policy",
             "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; frame-ancestors 'none'"}};
}

std::set<std::string> HostValues(const std::vector<std::string>& names, int port) {
    std::set<std::string> values;
    for (const std::string& name : names) {
        if (name.empty()) continue;
        const std::string host =
            name.find(':') != std::string::npos && name[0] != '[' ? "[" + Lower(name) + "]" : Lower(name);
        values.insert(host + ":" + std::to_string(port));
        if (port == 80) values.insert(host);
    }
    return values;
}

HttpServer::HttpServer(const HttpLimits& limits) : limits_(limits), budget_(limits.outputBytes) {
    // SO_REUSEADDR alone: a restarted server takes its port back at once,
    // and a second one on a port in use fails instead of sharing it.
    set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    set_default_headers(SecurityHeaders());
    set_payload_max_length(limits_.bodyBytes);
    // What the answers' Keep-Alive header tells the client.
    set_keep_alive_timeout(limits_.idleSeconds);
    set_keep_alive_max_count(limits_.requestsPerConnection);
    new_task_queue = [] { return new HandOver; };
    set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
        if (request.get_header_value_count("Host") == 1 && hosts_.count(Lower(request.get_header_value("Host"))))
            return HandlerResponse::Unhandled;
        response.status = 403;
        response.set_content("unknown host name\n", "text/plain; charset=utf-8");
        return HandlerResponse::Handled;
    });
}

HttpServer::~HttpServer() {
    if (wake_[0] >= 0) close(wake_[0]);
    if (wake_[1] >= 0) close(wake_[1]);
}

int HttpServer::Bind(const std::string& address, int port) {
    const int bound = port == 0 ? bind_to_any_port(address) : bind_to_port(address, port) ? port : -1;
    // cpp-httplib listens with a queue of 5: a burst of connections beyond
    // it waits a second for the retried SYN. Listening again sets a longer
    // queue.
    if (bound > 0) ::listen(svr_sock_, SOMAXCONN);
    return bound;
}

void HttpServer::AllowHosts(const std::vector<std::string>& names, int port) { hosts_ = HostValues(names, port); }

bool HttpServer::Serve() {
    if (pipe(wake_) != 0) return false;
    fcntl(wake_[0], F_SETFL, O_NONBLOCK);
    fcntl(wake_[1], F_SETFL, O_NONBLOCK);
    std::vector<std::thread> threads;
    threads.emplace_back([this] { Watch(); });
    for (size_t i = 0; i < limits_.workers; ++i) threads.emplace_back([this] { Work(); });
    const bool listened = listen_after_bind();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    Wake();
    ready_signal_.notify_all();
    for (std::thread& thread : threads) thread.join();
    for (Connection& connection : incoming_) Close(connection);
    for (Connection& connection : ready_) Close(connection);
    incoming_.clear();
    ready_.clear();
    return listened;
}

bool HttpServer::process_and_close_socket(socket_t sock) {
    // A burst faster than the watcher closes the longest waiting: beyond
    // twice the bound, a new connection is closed at once.
    if (open_ >= 2 * limits_.connections) {
        close(sock);
        return false;
    }
    ++open_;
    Connection connection;
    connection.fd = sock;
    connection.since = Clock::now();
    connection.deadline = connection.since + std::chrono::seconds(limits_.idleSeconds);
    Park(std::move(connection));
    return true;
}

void HttpServer::Wake() {
    const char byte = 0;
    if (::write(wake_[1], &byte, 1) < 0) {
        // Full: the watcher has a wake-up waiting already.
    }
}

void HttpServer::Close(Connection& connection) {
    if (connection.fd < 0) return;
    close(connection.fd);
    connection.fd = -1;
    budget_.Give(connection.kept);
    connection.kept = 0;
    --open_;
}

void HttpServer::Park(Connection connection) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!stopping_) {
            incoming_.push_back(std::move(connection));
            connection.fd = -1;
        }
    }
    if (connection.fd >= 0) Close(connection);
    else Wake();
}

HttpServer::Wait HttpServer::HeadState(const Connection& connection) const {
    const size_t end = connection.head.find(kHeadEnd);
    if (end != std::string::npos && end + sizeof kHeadEnd - 1 <= limits_.headBytes) return Wait::Ready;
    if (connection.head.size() > limits_.headBytes || end != std::string::npos) return Wait::TooLarge;
    return Wait::More;
}

HttpServer::Wait HttpServer::Receive(Connection& connection) {
    char buffer[4096];
    // A refused connection's input is dropped; a head is read no further
    // than one byte past its cap.
    const size_t room = connection.closing ? sizeof buffer
                                           : std::min(sizeof buffer, limits_.headBytes + 1 - connection.head.size());
    const ssize_t n = recv(connection.fd, buffer, room, MSG_DONTWAIT);
    if (n == 0) return Wait::Closed;
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? Wait::More : Wait::Closed;
    if (connection.closing) return Wait::More;
    if (!connection.started) {
        connection.started = true;
        connection.deadline = Clock::now() + std::chrono::seconds(limits_.headSeconds);
    }
    connection.head.append(buffer, static_cast<size_t>(n));
    return HeadState(connection);
}

// Sends what the socket takes of an answer kept for the client. Once all
// is sent, the connection waits for its next request, or closes.
HttpServer::Wait HttpServer::SendOutput(Connection& connection) {
    const ssize_t n = send(connection.fd, connection.output.data() + connection.sent,
                           connection.output.size() - connection.sent, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? Wait::More : Wait::Closed;
    connection.sent += static_cast<size_t>(n);
    if (connection.sent < connection.output.size()) return Wait::More;
    std::string().swap(connection.output);
    connection.sent = 0;
    budget_.Give(connection.kept);
    connection.kept = 0;
    if (connection.closeAfterOutput) return Wait::Closed;
    connection.deadline = Clock::now() + std::chrono::seconds(connection.started ? limits_.headSeconds
                                                                                 : limits_.idleSeconds);
    return HeadState(connection);
}

// Answers with `status` and no more: written once without waiting, then
// the connection's input is read and dropped for a moment, so that closing
// it does not reset the answer away before the client has read it.
void HttpServer::Refuse(Connection& connection, int status, const char* reason) {
    const std::string text = std::string(reason) + "\n";
    std::string answer = "HTTP/1.1 " + std::to_string(status) + " " + reason +
                         "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
                         std::to_string(text.size()) + "\r\nConnection: close\r\n";
    for (const auto& header : SecurityHeaders()) answer += header.first + ": " + header.second + "\r\n";
    answer += "\r\n" + text;
    if (send(connection.fd, answer.data(), answer.size(), MSG_DONTWAIT | MSG_NOSIGNAL) < 0) {
        // The client is gone or not reading: it is closed below all the same.
    }
    shutdown(connection.fd, SHUT_WR);
    connection.closing = true;
    connection.head.clear();
    connection.head.shrink_to_fit();
    connection.deadline = Clock::now() + std::chrono::seconds(kLingerSeconds);
}

void HttpServer::Watch() {
    std::vector<Connection> waiting;
    std::vector<pollfd> polled;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_) break;
            for (Connection& connection : incoming_) waiting.push_back(std::move(connection));
            incoming_.clear();
        }
        // A connection given back may hold its next request whole already.
        for (size_t i = 0; i < waiting.size();) {
            if (!waiting[i].closing && waiting[i].output.empty() && HeadState(waiting[i]) == Wait::Ready) {
                Dispatch(std::move(waiting[i]));
                waiting[i] = std::move(waiting.back());
                waiting.pop_back();
            } else {
                ++i;
            }
        }
        // Too many open: the longest waiting go first.
        if (open_ > limits_.connections && !waiting.empty()) {
            std::sort(waiting.begin(), waiting.end(),
                      [](const Connection& a, const Connection& b) { return a.since < b.since; });
            size_t drop = 0;
            while (drop < waiting.size() && open_ > limits_.connections) Close(waiting[drop++]);
            waiting.erase(waiting.begin(), waiting.begin() + static_cast<std::ptrdiff_t>(drop));
        }

        Clock::time_point next = Clock::now() + std::chrono::seconds(60);
        polled.assign(1, pollfd{wake_[0], POLLIN, 0});
        for (const Connection& connection : waiting) {
            const short events = connection.output.empty() ? POLLIN : POLLOUT;
            polled.push_back(pollfd{connection.fd, events, 0});
            next = std::min(next, connection.deadline);
        }
        if (poll(polled.data(), polled.size(), MillisecondsUntil(next)) < 0 && errno != EINTR) break;
        char drain[64];
        while (::read(wake_[0], drain, sizeof drain) > 0) {
        }

        const Clock::time_point now = Clock::now();
        std::vector<Connection> still;
        still.reserve(waiting.size());
        for (size_t i = 0; i < waiting.size(); ++i) {
            Connection& connection = waiting[i];
            const bool sending = !connection.output.empty();
            Wait state = Wait::More;
            if (polled[i + 1].revents) state = sending ? SendOutput(connection) : Receive(connection);
            if (state == Wait::Ready) {
                Dispatch(std::move(connection));
                continue;
            }
            if (state == Wait::TooLarge) {
                Refuse(connection, 431, "Request Header Fields Too Large");
            } else if (state == Wait::Closed) {
                Close(connection);
            } else if (now >= connection.deadline) {
                // A head begun is answered; silence, a refused client and
                // an answer not taken are closed.
                if (connection.started && !connection.closing && connection.output.empty())
                    Refuse(connection, 408, "Request Timeout");
                else
                    Close(connection);
            }
            if (connection.fd >= 0) still.push_back(std::move(connection));
        }
        waiting.swap(still);
    }
    for (Connection& connection : waiting) Close(connection);
}

void HttpServer::Dispatch(Connection connection) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ready_.push_back(std::move(connection));
    }
    ready_signal_.notify_one();
}

void HttpServer::Work() {
    for (;;) {
        Connection connection;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            ready_signal_.wait(lock, [this] { return stopping_ || !ready_.empty(); });
            if (stopping_) return;
            connection = std::move(ready_.front());
            ready_.pop_front();
        }
        Answer(std::move(connection));
    }
}

void HttpServer::Answer(Connection connection) {
    Wait next = Wait::Ready;
    while (next == Wait::Ready) {
        ExchangeStream stream(connection.fd, std::move(connection.head),
                              Clock::now() + std::chrono::seconds(limits_.exchangeSeconds), limits_.bodyBytes, budget_);
        const bool last = ++connection.served >= limits_.requestsPerConnection;
        bool closed = false;
        // Byte ranges are not served: every answer is whole, and a request
        // for many overlapping ranges cannot multiply it.
        const bool answered = process_request(stream, last, closed, [](httplib::Request& request) {
            request.ranges.clear();
        });
        if (!answered) return Close(connection);
        connection.head = stream.Rest();
        connection.started = !connection.head.empty();
        connection.output = stream.TakePending(&connection.kept);
        connection.closeAfterOutput = closed || last;
        if (!connection.output.empty()) {
            // The rest of the answer goes out from the watcher.
            connection.since = Clock::now();
            connection.deadline = connection.since + std::chrono::seconds(limits_.exchangeSeconds);
            return Park(std::move(connection));
        }
        if (closed || last) return Close(connection);
        next = FollowingRequest(connection);
    }
    if (next == Wait::Closed) return Close(connection);
    if (next == Wait::TooLarge) Refuse(connection, 431, "Request Header Fields Too Large");
    connection.since = Clock::now();
    if (!connection.closing)
        connection.deadline = connection.since + std::chrono::seconds(connection.head.empty() ? limits_.idleSeconds
                                                                                              : limits_.headSeconds);
    Park(std::move(connection));
}

// A client busy with its connection asks again at once: while no other
// request waits, its next head is awaited here a moment, which spares it
// the way through the watcher.
HttpServer::Wait HttpServer::FollowingRequest(Connection& connection) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_ || !ready_.empty()) return HeadState(connection);
    }
    const Clock::time_point until = Clock::now() + std::chrono::milliseconds(kFollowMilliseconds);
    Wait state = HeadState(connection);
    while (state == Wait::More && WaitFor(connection.fd, POLLIN, until)) state = Receive(connection);
    return state;
}

}  // namespace serve
