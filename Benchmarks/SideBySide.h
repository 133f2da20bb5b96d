#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <fstream>
#include <string>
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

namespace detail {

// The per-call times of each of `rounds` (each runs one round of the plan's calls), round by round, the rounds
// alternated.
template <class... Rounds>
std::array<std::vector<double>, sizeof...(Rounds)> alternatedTimes(benchmark::State& state, const SideBySide& plan,
                                                                   Rounds&... rounds) {
    using Clock = std::chrono::steady_clock;
    const auto perCall = [&](auto& round) {
        const auto start = Clock::now();
        round(plan.callsPerRound);
        return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / plan.callsPerRound;
    };
    std::array<std::vector<double>, sizeof...(Rounds)> times;
    (rounds(plan.callsPerRound), ...);  // warm every one up outside the measured rounds
    for (auto _ : state) {
        for (int round = 0; round < plan.rounds; ++round) {
            std::size_t column = 0;
            ((times[column++].push_back(perCall(rounds))), ...);
        }
    }
    return times;
}

// The median of each round's time against the floor's time in the same round.
inline double medianRoundRatio(const std::vector<double>& times, const std::vector<double>& floorTimes) {
    std::vector<double> ratios;
    for (std::size_t round = 0; round < times.size() && round < floorTimes.size(); ++round) {
        if (floorTimes[round] > 0) ratios.push_back(times[round] / floorTimes[round]);
    }
    return medianOf(std::move(ratios));
}

}  // namespace detail

// How this machine's idle processors wait, for the run's context: a path that hands work between threads wakes
// threads on idle processors, and on a virtual machine whose idle processors halt without polling first (cpuidle
// "haltpoll" with guest_halt_poll_ns 0) each such wake-up leaves the guest, which can outweigh the work itself.
inline std::string idleSetup() {
    const auto read = [](const char* path) {
        std::string text;
        std::ifstream(path) >> text;
        return text;
    };
    const auto driver = read("/sys/devices/system/cpu/cpuidle/current_driver");
    const auto polling = read("/sys/module/haltpoll/parameters/guest_halt_poll_ns");
    return "driver " + (driver.empty() ? std::string("unknown") : driver) +
           (polling.empty() ? std::string() : ", guest halt polling " + polling + " ns");
}

namespace detail {
inline const bool idleSetupInContext = [] {
    benchmark::AddCustomContext("idle processors", idleSetup());
    return true;
}();
}  // namespace detail

// `path` and `floor` each run one round: they are called with the number of calls to make.
template <class Path, class Floor>
void runSideBySide(benchmark::State& state, const SideBySide& plan, Path&& path, Floor&& floor) {
    const auto [pathTimes, floorTimes] = detail::alternatedTimes(state, plan, path, floor);
    const double pathNs = medianOf(pathTimes);
    const double floorNs = medianOf(floorTimes);
    state.counters["path_ns"] = pathNs;
    state.counters["floor_ns"] = floorNs;
    state.counters["ratio"] = floorNs > 0 ? pathNs / floorNs : 0;
    state.counters["pair_ratio"] = detail::medianRoundRatio(pathTimes, floorTimes);
    state.counters["goal"] = plan.goal;
}

// The same with a third column timed in the same rounds: `between`, the path's work done some other way (without
// a layer it goes through, say), reported as "<name>_ns" and "<name>_ratio" against the floor, so the note can
// tell what the layer costs from what the work itself costs.
template <class Path, class Between, class Floor>
void runSideBySide(benchmark::State& state, const SideBySide& plan, Path&& path, const std::string& name,
                   Between&& between, Floor&& floor) {
    const auto [pathTimes, betweenTimes, floorTimes] = detail::alternatedTimes(state, plan, path, between, floor);
    const double pathNs = medianOf(pathTimes);
    const double betweenNs = medianOf(betweenTimes);
    const double floorNs = medianOf(floorTimes);
    state.counters["path_ns"] = pathNs;
    state.counters[name + "_ns"] = betweenNs;
    state.counters["floor_ns"] = floorNs;
    state.counters["ratio"] = floorNs > 0 ? pathNs / floorNs : 0;
    state.counters[name + "_ratio"] = floorNs > 0 ? betweenNs / floorNs : 0;
    state.counters["pair_ratio"] = detail::medianRoundRatio(pathTimes, floorTimes);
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
