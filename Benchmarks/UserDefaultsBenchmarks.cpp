#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "Platform/UserDefaults.h"

namespace {

// A scratch folder for the benchmark's defaults, so it never touches the real configuration.
class ScratchDefaults {
public:
    ScratchDefaults() {
        std::string pattern = (std::filesystem::temp_directory_path() / "quarnel-bench-XXXXXX").string();
        folder_ = ::mkdtemp(pattern.data());
        ::setenv("XDG_CONFIG_HOME", (folder_ / "config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (folder_ / "data").c_str(), 1);
        ::setenv("QUARNEL_MANAGED_PREFERENCES_DIR", (folder_ / "managed").c_str(), 1);
    }
    ~ScratchDefaults() {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

private:
    std::filesystem::path folder_;
};

// A Boolean read once the domain is cached: the search list checks whether the managed and the
// application files changed (one stat each) and looks the key up in memory.
void BM_UserDefaultsCachedBoolRead(benchmark::State& state) {
    ScratchDefaults scratch;
    auto defaults = platform::UserDefaults::standard();
    for (int i = 0; i < 50; ++i) {
        (void)defaults->setObject(platform::Value(i), "filler." + std::to_string(i));
    }
    if (!defaults->setObject(platform::Value(true), "Quarnel.Settings.ReportingEnabled")) {
        state.SkipWithError("could not store the key");
        return;
    }
    bool value = defaults->boolForKey("Quarnel.Settings.ReportingEnabled");
    for (auto _ : state) {
        value = defaults->boolForKey("Quarnel.Settings.ReportingEnabled");
        benchmark::DoNotOptimize(value);
    }
    // The goal for a read while the file is unchanged, beside the time per read.
    state.counters["goal_ns"] = 500;
}
BENCHMARK(BM_UserDefaultsCachedBoolRead)->Repetitions(9)->ReportAggregatesOnly(true);

}  // namespace
