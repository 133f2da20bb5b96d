#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <vector>

namespace quarnel::benchmarks {

// A path timed against its floor in the same run: rounds alternate between the two (the path's batch of calls,
// then the floor's), so that a noisy machine slows both alike, and the medians of the rounds' per-call times give
// the ratio, reported beside the goal it should stay within, and the median of the rounds' own ratios (each round
// against the floor's round that follows it). Only the ratios are comparable between runs.
struct SideBySide {
    int rounds = 41;
    int callsPerRound = 200;
    double goal = 0;
};

inline double medianOf(std::vector<double> samples) {
    if (samples.empty()) return 0;
    auto middle = samples.begin() + static_cast<std::ptrdiff_t>(samples.size() / 2);
    std::nth_element(samples.begin(), middle, samples.end());
    return *middle;
}

// `path` and `floor` each run one round: they are called with the number of calls to make.
template <class Path, class Floor>
void runSideBySide(benchmark::State& state, const SideBySide& plan, Path&& path, Floor&& floor) {
    using Clock = std::chrono::steady_clock;
    const auto perCall = [&](auto& round) {
        const auto start = Clock::now();
        round(plan.callsPerRound);
        return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / plan.callsPerRound;
    };
    std::vector<double> pathTimes;
    std::vector<double> floorTimes;
    path(plan.callsPerRound);  // warm both up outside the measured rounds
    floor(plan.callsPerRound);
    for (auto _ : state) {
        for (int round = 0; round < plan.rounds; ++round) {
            pathTimes.push_back(perCall(path));
            floorTimes.push_back(perCall(floor));
        }
    }
    const double pathNs = medianOf(pathTimes);
    const double floorNs = medianOf(floorTimes);
    std::vector<double> roundRatios;  // each round's path against the floor's round right after it
    for (std::size_t round = 0; round < pathTimes.size(); ++round) {
        if (floorTimes[round] > 0) roundRatios.push_back(pathTimes[round] / floorTimes[round]);
    }
    state.counters["path_ns"] = pathNs;
    state.counters["floor_ns"] = floorNs;
    state.counters["ratio"] = floorNs > 0 ? pathNs / floorNs : 0;
    state.counters["pair_ratio"] = medianOf(std::move(roundRatios));
    state.counters["goal"] = plan.goal;
}

// A round of `calls` single calls of `call`.
template <class Call>
auto eachCall(Call call) {
    return [call](int calls) mutable {
        for (int i = 0; i < calls; ++i) call();
    };
}

}  // namespace quarnel::benchmarks

// Side-by-side benchmarks run once: the rounds are the repetitions.
#define QUARNEL_SIDE_BY_SIDE(name) BENCHMARK(name)->Iterations(1)->Unit(benchmark::kMillisecond)
