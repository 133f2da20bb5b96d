#include <benchmark/benchmark.h>

#include <atomic>

#include "Platform/Dispatch.h"

// The cost of one hop onto a serial queue, to compare with BM_StdFunctionCall measured in the same run.

// Items queued back to back and run by the pool: async plus execution, per item, while the queue is busy.
static void BM_SerialQueueAsyncThroughput(benchmark::State& state) {
    auto queue = platform::DispatchQueue::create("benchmark.serial");
    const auto batch = state.range(0);
    int counter = 0;  // only touched on the queue; the sync below orders it with this thread
    for (auto _ : state) {
        for (std::int64_t i = 0; i < batch; ++i) queue->async([&counter] { ++counter; });
        queue->sync([] {});
    }
    benchmark::DoNotOptimize(counter);
    state.SetItemsProcessed(state.iterations() * batch);
    state.counters["per_hop"] = benchmark::Counter(static_cast<double>(state.iterations() * batch),
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SerialQueueAsyncThroughput)->Arg(1000)->UseRealTime();

// One item at a time: async, a pool thread wakes and runs it, the caller learns it ran.
static void BM_SerialQueueAsyncRoundTrip(benchmark::State& state) {
    auto queue = platform::DispatchQueue::create("benchmark.serial.roundtrip");
    std::atomic<bool> ran{false};
    for (auto _ : state) {
        ran.store(false, std::memory_order_relaxed);
        queue->async([&ran] {
            ran.store(true, std::memory_order_release);
            ran.notify_one();
        });
        ran.wait(false, std::memory_order_acquire);
    }
}
BENCHMARK(BM_SerialQueueAsyncRoundTrip)->UseRealTime();
