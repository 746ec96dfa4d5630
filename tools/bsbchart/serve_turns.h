// Turns at drawing tiles: at most a fixed number of the server's workers
// draw at once (one a core), the others waiting in the order they came.
// Sixteen workers drawing together on two cores each take eight times as
// long over a costly tile; in turns a tile waits for those ahead of it and
// is then drawn at full speed, so the slowest answers come sooner.
#ifndef BSBCHART_COMMAND_SERVE_TURNS_H
#define BSBCHART_COMMAND_SERVE_TURNS_H

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace serve {

class Turns {
public:
    // `turns` at least 1.
    explicit Turns(unsigned turns) : limit_(turns ? turns : 1) {}

    // Waits until every earlier caller has had its turn and one is free.
    void Take();
    void Give();
    // Callers waiting for a turn.
    uint64_t Waiting();

    // A turn held for a scope.
    class Held {
    public:
        explicit Held(Turns& turns) : turns_(turns) { turns_.Take(); }
        ~Held() { turns_.Give(); }
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;

    private:
        Turns& turns_;
    };

private:
    std::mutex lock_;
    std::condition_variable given_;
    uint64_t next_ = 0;  // tickets handed out
    uint64_t limit_;     // tickets below it may go: the turns plus those given back
};

// One turn a core the system reports, at least one.
unsigned TurnsForCores();

}  // namespace serve

#endif
