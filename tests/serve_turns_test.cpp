// The viewer's turns at drawing tiles: never more holders than turns, and
// the waiting served in the order they came.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "serve_turns.h"

namespace {

// Eight threads each take a turn 200 times, and the test records the largest number of holders
// seen at once. That figure must never exceed the turn count, checked for one, two and three
// turns.
TEST(Turns, NeverMoreHoldersThanTurns) {
    for (unsigned turns : {1u, 2u, 3u}) {
        serve::Turns drawing(turns);
        std::atomic<unsigned> holding{0}, most{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t)
            threads.emplace_back([&] {
                for (int k = 0; k < 200; ++k) {
                    serve::Turns::Held turn(drawing);
                    const unsigned now = ++holding;
                    unsigned seen = most;
                    // The compare-exchange raises `most` to `now` only while `now` is larger. A
                    // failed exchange reloads `seen`, so a higher value stored meanwhile by
                    // another thread ends the loop.
                    while (now > seen && !most.compare_exchange_weak(seen, now)) {
                    }
                    // Yielding while holding a turn gives the other threads a chance to try for
                    // one during that span, so an extra holder would show up in `most`.
                    std::this_thread::yield();
                    --holding;
                }
            });
        for (std::thread& t : threads) t.join();
        EXPECT_LE(most.load(), turns);
        EXPECT_GE(most.load(), 1u);
        EXPECT_EQ(drawing.Waiting(), 0u);
    }
}

TEST(Turns, TheWaitingGoInTheOrderTheyCame) {
    serve::Turns drawing(1);
    // The only turn is taken here so that every thread started below has to wait.
    drawing.Take();
    std::mutex lock;
    std::vector<int> order;
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        // Each thread records its index under `lock` once it holds the turn, so `order` is the
        // order in which the turn was passed on.
        threads.emplace_back([&, t] {
            serve::Turns::Held turn(drawing);
            std::lock_guard<std::mutex> hold(lock);
            order.push_back(t);
        });
        // The next comes only once this one waits.
        while (drawing.Waiting() < static_cast<uint64_t>(t + 1)) std::this_thread::yield();
    }
    // Giving back the turn held since the start lets the first waiter in; each later thread gets
    // the turn when the previous Held ends.
    drawing.Give();
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(drawing.Waiting(), 0u);
}

TEST(Turns, AtLeastOne) {
    // A count of zero still lets one Take through without blocking and leaves nobody waiting.
    serve::Turns drawing(0);
    drawing.Take();
    EXPECT_EQ(drawing.Waiting(), 0u);
    drawing.Give();
    EXPECT_GE(serve::TurnsForCores(), 1u);
}

}  // namespace
