// Timing shared by the benchmark tables: calls measured side by side, so
// that each figure and its baseline see the machine alike.
#ifndef BSBCHART_BENCH_TIMING_H
#define BSBCHART_BENCH_TIMING_H

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

// Seconds per call of each of `calls`: batches of each in turn, so that all
// of them see the machine as it is at the time, and the median of each
// one's batches, after a warm-up call.
inline std::vector<double> TimeTogether(const std::vector<std::function<void()>>& calls, double budget = 0.3) {
    for (const auto& call : calls) call();
    std::vector<std::vector<double>> samples(calls.size());
    auto start = std::chrono::steady_clock::now();
    do {
        for (size_t k = 0; k < calls.size(); ++k) {
            int repeats = 0;
            auto batch = std::chrono::steady_clock::now();
            double elapsed = 0;
            do {
                calls[k]();
                ++repeats;
                elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - batch).count();
            } while (elapsed < 0.01);
            samples[k].push_back(elapsed / repeats);
        }
    } while (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() < budget ||
             samples[0].size() < 5);
    std::vector<double> medians;
    for (auto& s : samples) {
        std::sort(s.begin(), s.end());
        medians.push_back(s[s.size() / 2]);
    }
    return medians;
}

#endif
