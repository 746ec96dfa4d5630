/*
 * Hands out drawing turns in arrival order: each caller takes a numbered ticket and goes once it
 * is below limit_, which starts at the turn count and rises with each Give.
 */
#include "serve_turns.h"

#include <thread>

namespace serve {

void Turns::Take() {
    std::unique_lock<std::mutex> hold(lock_);
    const uint64_t ticket = next_++;
    given_.wait(hold, [&] { return ticket < limit_; });
}

uint64_t Turns::Waiting() {
    std::lock_guard<std::mutex> hold(lock_);
    return next_ > limit_ ? next_ - limit_ : 0;
}

void Turns::Give() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        ++limit_;
    }
    given_.notify_all();
}

unsigned TurnsForCores() {
    const unsigned cores = std::thread::hardware_concurrency();
    return cores ? cores : 1;
}

}  // namespace serve
