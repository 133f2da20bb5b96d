#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Date.h"
#include "ScratchFolder.h"
#include "SideBySide.h"
#include "VelkLogger/FileLoggers/Backend/LogDispatcher.h"
#include "VelkLogger/FileLoggers/VelkLoggerFileLogger.h"
#include "VelkLogger/VelkLogger.h"
#include "VelkLogger/VelkLoggerConsoleLogger.h"
#include "VelkLogger/VelkLoggerFileLogFormatter.h"

namespace {

using velk::logger::VelkLogger;
using velk::logger::VelkLoggerConsoleLogger;
using velk::logger::VelkLoggerFileLogger;
using velk::logger::VelkLoggerFileLoggerConfig;
using L = velk::logger::VelkLoggerLogLevel;
using Clock = std::chrono::steady_clock;

using quarnel::benchmarks::ScratchFolder;

// Times each call on its own, so the median of single events can be reported beside the mean.
class PerEventTimer {
public:
    explicit PerEventTimer(std::size_t expected) { samples_.reserve(expected); }
    template <class F>
    void time(F&& call) {
        const auto start = Clock::now();
        call();
        samples_.push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count());
    }
    double median() {
        if (samples_.empty()) return 0;
        auto middle = samples_.begin() + static_cast<std::ptrdiff_t>(samples_.size() / 2);
        std::nth_element(samples_.begin(), middle, samples_.end());
        return *middle;
    }
    const std::vector<double>& samples() const { return samples_; }

private:
    std::vector<double> samples_;
};

// An info event that no destination admits: console at warning, file at error.
void BM_InfoEventNoDestinationAdmits(benchmark::State& state) {
    ScratchFolder folder;
    VelkLoggerFileLoggerConfig config;
    config.logFolder = folder.path.string();
    config.logFileName = "Quarnel.log";
    auto logger =
        std::make_shared<VelkLogger>(std::vector<std::shared_ptr<velk::logger::VelkLoggerDestinationProtocol>>{
            std::make_shared<VelkLoggerConsoleLogger>("com.velk.consoleLogger", L::warning, std::nullopt),
            std::make_shared<VelkLoggerFileLogger>(config, "com.velk.mobile.fileLogger", L::error, std::nullopt)});
    const std::string message = "Loaded 3 enrollments from storage";
    PerEventTimer timer(1 << 20);
    for (auto _ : state) {
        timer.time([&] { VELK_LOG_INFO(logger, "Storage Management", message); });
    }
    state.counters["median_ns"] = timer.median();
}
BENCHMARK(BM_InfoEventNoDestinationAdmits)->Iterations(1 << 20);

// A log file in the folder that never rolls during a run.
VelkLoggerFileLoggerConfig neverRollingFileIn(const ScratchFolder& folder) {
    VelkLoggerFileLoggerConfig config;
    config.logFolder = folder.path.string();
    config.logFileName = "Quarnel.log";
    config.rollingFrequency = 0;
    config.reuseLogFiles = true;
    config.maximumFileSize = std::uint64_t{4} << 30;
    return config;
}

// A logger whose one destination is such a file, taking every level.
std::shared_ptr<VelkLogger> fileDestinationLogger(const ScratchFolder& folder) {
    return std::make_shared<VelkLogger>(std::vector<std::shared_ptr<velk::logger::VelkLoggerDestinationProtocol>>{
        std::make_shared<VelkLoggerFileLogger>(neverRollingFileIn(folder), "com.velk.mobile.fileLogger", L::all,
                                               std::nullopt)});
}

// An info event written to the file destination: the caller's cost (the line is made and handed to
// the writer queue), and the cost per event including the writer's work up to a final flush.
void BM_InfoEventToFileDestination(benchmark::State& state) {
    ScratchFolder folder;
    auto logger = fileDestinationLogger(folder);
    const std::string message = "Loaded 3 enrollments from storage";
    PerEventTimer timer(1 << 18);
    const auto start = Clock::now();
    for (auto _ : state) {
        timer.time([&] { VELK_LOG_INFO(logger, "Storage Management", message); });
    }
    velk::logger::LogDispatcher::shared().flush();
    const double total = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    state.counters["median_ns"] = timer.median();
    state.counters["with_write_ns"] = total / static_cast<double>(state.iterations());
}
BENCHMARK(BM_InfoEventToFileDestination)->Iterations(1 << 18);

// Standard error goes to /dev/null while it lives, so that the console destination's lines do not fill the terminal.
class StandardErrorSilenced {
public:
    StandardErrorSilenced() : saved_(::dup(STDERR_FILENO)) {
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        ::dup2(null, STDERR_FILENO);
        ::close(null);
    }
    ~StandardErrorSilenced() {
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
    }
    StandardErrorSilenced(const StandardErrorSilenced&) = delete;
    StandardErrorSilenced& operator=(const StandardErrorSilenced&) = delete;

private:
    const int saved_;
};

// The loopback road's lines as the application writes them: info events naming the connection, through the console
// and the file destination, one every 10 µs from one thread, as a socket loop logs while it answers requests. What
// each costs its thread (median, p99 and mean of single calls; a wake-up of the writer shows in the mean), and the
// cost per event with the writer's work up to a final flush, less the 10 µs waits.
void BM_LoopbackLinesToConsoleAndFile(benchmark::State& state) {
    ScratchFolder folder;
    auto logger = std::make_shared<VelkLogger>(std::vector<std::shared_ptr<velk::logger::VelkLoggerDestinationProtocol>>{
        std::make_shared<VelkLoggerConsoleLogger>("com.velk.consoleLogger", L::all, std::nullopt),
        std::make_shared<VelkLoggerFileLogger>(neverRollingFileIn(folder), "com.velk.mobile.fileLogger", L::all,
                                               std::nullopt)});
    const StandardErrorSilenced quiet;
    PerEventTimer timer(1 << 15);
    std::int64_t connection = 0;
    const auto start = Clock::now();
    for (auto _ : state) {
        const std::string message = "Connection" + std::to_string(++connection) + ": validateRequest";
        timer.time([&] { VELK_LOG_INFO(logger, "Loopback", message); });
        const auto next = Clock::now() + std::chrono::microseconds(10);
        while (Clock::now() < next) {
        }
    }
    velk::logger::LogDispatcher::shared().flush();
    const double total = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    auto samples = timer.samples();
    std::sort(samples.begin(), samples.end());
    double sum = 0;
    for (const double sample : samples) sum += sample;
    state.counters["median_ns"] = samples[samples.size() / 2];
    state.counters["p99_ns"] = samples[samples.size() * 99 / 100];
    state.counters["mean_ns"] = sum / static_cast<double>(samples.size());
    state.counters["with_write_ns"] = total / static_cast<double>(state.iterations()) - 10'000;
}
BENCHMARK(BM_LoopbackLinesToConsoleAndFile)->Iterations(1 << 15);

// Error events from several threads at once, each carrying a few hundred bytes of outside text, into a file at the
// default size limit, so that it rolls every few thousand events: what each call costs its thread (median and p99
// of single calls; an error event is in the file when the call returns), and the events per second of them all.
void BM_ErrorEventsFromThreadsWhileRolling(benchmark::State& state) {
    ScratchFolder folder;
    VelkLoggerFileLoggerConfig config;
    config.logFolder = folder.path.string();
    config.logFileName = "Quarnel.log";
    config.rollingFrequency = 0;
    auto logger = std::make_shared<VelkLogger>(std::vector<std::shared_ptr<velk::logger::VelkLoggerDestinationProtocol>>{
        std::make_shared<VelkLoggerFileLogger>(config, "com.velk.mobile.fileLogger", L::all, std::nullopt)});
    const std::string message = "Bad request body: " + std::string(300, 'b');
    constexpr int kThreads = 8;
    constexpr int kEach = 4000;
    std::vector<double> samples;
    double seconds = 0;
    for (auto _ : state) {
        std::vector<PerEventTimer> timers(kThreads, PerEventTimer(kEach));
        std::vector<std::thread> threads;
        const auto start = Clock::now();
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < kEach; ++i) timers[t].time([&] { VELK_LOG_ERROR(logger, "Loopback", message); });
            });
        }
        for (auto& thread : threads) thread.join();
        seconds += std::chrono::duration<double>(Clock::now() - start).count();
        for (auto& timer : timers) samples.insert(samples.end(), timer.samples().begin(), timer.samples().end());
    }
    std::sort(samples.begin(), samples.end());
    state.counters["median_ns"] = samples[samples.size() / 2];
    state.counters["p99_ns"] = samples[samples.size() * 99 / 100];
    state.counters["events_per_s"] = static_cast<double>(samples.size()) / seconds;
}
BENCHMARK(BM_ErrorEventsFromThreadsWhileRolling)->Iterations(3)->UseRealTime();

// The same line written with fwrite (buffered by stdio), for comparison.
void BM_SameLineWithFwrite(benchmark::State& state) {
    ScratchFolder folder;
    VelkLoggerConsoleLogger formatter("f", L::all, std::nullopt);
    const auto event = formatter.formatMessage(
        L::info, "Storage Management", std::string("Loaded 3 enrollments from storage"), __FILE__, __LINE__, __func__);
    const auto line = velk::logger::VelkLoggerFileLogFormatter().format(velk::logger::LogMessage{
                          event, velk::logger::LogSeverity::info, platform::Date::now(), false}) +
                      "\n";
    std::FILE* file = std::fopen((folder.path / "fwrite.log").c_str(), "a");
    PerEventTimer timer(1 << 18);
    const auto start = Clock::now();
    for (auto _ : state) {
        timer.time([&] { std::fwrite(line.data(), 1, line.size(), file); });
    }
    std::fclose(file);
    const double total = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    state.counters["median_ns"] = timer.median();
    state.counters["with_write_ns"] = total / static_cast<double>(state.iterations());
}
BENCHMARK(BM_SameLineWithFwrite)->Iterations(1 << 18);

// What timing one call costs by itself (two clock reads), to subtract from the medians above.
void BM_TimerOverhead(benchmark::State& state) {
    PerEventTimer timer(1 << 20);
    for (auto _ : state) timer.time([] {});
    state.counters["median_ns"] = timer.median();
}
BENCHMARK(BM_TimerOverhead)->Iterations(1 << 20);

// An info event to the file destination, writer's work included (each round ends with the writer done), side by
// side with a buffered fwrite of the same line (each round ends with fflush).
void BM_InfoEventToFileDestinationVsFwrite(benchmark::State& state) {
    ScratchFolder folder;
    auto logger = fileDestinationLogger(folder);
    const std::string message = "Loaded 3 enrollments from storage";
    VelkLoggerConsoleLogger formatter("f", L::all, std::nullopt);
    const auto event = formatter.formatMessage(L::info, "Storage Management", message, __FILE__, __LINE__, __func__);
    const auto line = velk::logger::VelkLoggerFileLogFormatter().format(velk::logger::LogMessage{
                          event, velk::logger::LogSeverity::info, platform::Date::now(), false}) +
                      "\n";
    std::FILE* file = std::fopen((folder.path / "fwrite.log").c_str(), "a");
    quarnel::benchmarks::runSideBySide(
        state, {.rounds = 41, .callsPerRound = 2000, .goal = 2},
        [&](int calls) {
            for (int i = 0; i < calls; ++i) VELK_LOG_INFO(logger, "Storage Management", message);
            velk::logger::LogDispatcher::shared().flush();
        },
        [&](int calls) {
            for (int i = 0; i < calls; ++i) std::fwrite(line.data(), 1, line.size(), file);
            std::fflush(file);
        });
    std::fclose(file);
}
QUARNEL_SIDE_BY_SIDE(BM_InfoEventToFileDestinationVsFwrite);

}  // namespace
