#include <benchmark/benchmark.h>

#include <functional>

// The cost of a bare std::function call, the baseline other benchmarks compare against.
static void BM_StdFunctionCall(benchmark::State& state) {
    int counter = 0;
    std::function<void()> work = [&counter] { ++counter; };
    for (auto _ : state) {
        work();
        benchmark::DoNotOptimize(counter);
    }
}
BENCHMARK(BM_StdFunctionCall);
