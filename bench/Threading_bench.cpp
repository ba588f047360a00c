// The tick clock is read every frame by the stopwatch, the timers and the animation clock, from the
// main thread and from workers. Reading it is set beside the steady clock read directly, and beside a
// clock slot guarded by one global mutex (the copy-under-lock way of reading a replaceable clock),
// from one thread and from four at once.
#include "platform/objects/Platform.Threading.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <mutex>

namespace {

using Platform::TTimerService;

int64_t SteadyTicks() {
    return std::chrono::duration_cast<std::chrono::duration<int64_t, std::ratio<1, 10'000'000>>>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void BM_SteadyClockDirect(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(SteadyTicks());
}

void BM_GetTicks(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(TTimerService::GetTicks());
}

std::mutex GLockedLock;
std::function<int64_t()> GLockedClock;

void BM_LockedSlot(benchmark::State& state) {
    for (auto _ : state) {
        std::function<int64_t()> clock;
        {
            std::scoped_lock lock(GLockedLock);
            clock = GLockedClock;
        }
        benchmark::DoNotOptimize(clock ? clock() : SteadyTicks());
    }
}

// An injected clock (as tests install) costs the reader bookkeeping; set beside a locked slot holding
// the same clock.
int64_t GFixedTicks = 42;

void BM_GetTicksInjected(benchmark::State& state) {
    if (state.thread_index() == 0)
        TTimerService::SetClock([] { return GFixedTicks; });
    for (auto _ : state)
        benchmark::DoNotOptimize(TTimerService::GetTicks());
    if (state.thread_index() == 0)
        TTimerService::SetClock({});
}

void BM_LockedSlotInjected(benchmark::State& state) {
    if (state.thread_index() == 0) {
        std::scoped_lock lock(GLockedLock);
        GLockedClock = [] { return GFixedTicks; };
    }
    BM_LockedSlot(state);
    if (state.thread_index() == 0) {
        std::scoped_lock lock(GLockedLock);
        GLockedClock = nullptr;
    }
}

} // namespace

BENCHMARK(BM_SteadyClockDirect)->Threads(1)->Threads(4);
BENCHMARK(BM_GetTicks)->Threads(1)->Threads(4);
BENCHMARK(BM_LockedSlot)->Threads(1)->Threads(4);
BENCHMARK(BM_GetTicksInjected)->Threads(1)->Threads(4);
BENCHMARK(BM_LockedSlotInjected)->Threads(1)->Threads(4);
