#pragma once
// Wall-clock timing shared by the benchmarks. The best of several runs is the one least
// disturbed by other load on the machine.

#include <algorithm>
#include <chrono>

namespace velkora::bench {

inline double secondsSince(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Best of `runs` calls of fn; setup runs before each call, untimed.
template <typename Fn, typename Setup>
double bestSeconds(int runs, Fn&& fn, Setup&& setup) {
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        setup();
        const auto t0 = std::chrono::steady_clock::now();
        fn();
        best = std::min(best, secondsSince(t0));
    }
    return best;
}

template <typename Fn>
double bestSeconds(int runs, Fn&& fn) {
    return bestSeconds(runs, fn, [] {});
}

template <typename Fn, typename Setup>
double bestMs(int runs, Fn&& fn, Setup&& setup) {
    return 1000 * bestSeconds(runs, fn, setup);
}

template <typename Fn>
double bestMs(int runs, Fn&& fn) {
    return 1000 * bestSeconds(runs, fn);
}

// One warm-up call (caches, pool, page mappings), then the best of up to maxRuns calls,
// stopping once minRuns have run and budgetSeconds have passed.
template <typename Fn>
double bestSecondsWithin(int maxRuns, int minRuns, double budgetSeconds, Fn&& fn) {
    fn();
    double best = 1e30;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < maxRuns; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        fn();
        best = std::min(best, secondsSince(t0));
        if (i + 1 >= minRuns && secondsSince(start) > budgetSeconds) break;
    }
    return best;
}

}  // namespace velkora::bench
