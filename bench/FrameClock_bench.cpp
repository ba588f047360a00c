// Frame pacing: the frame clock (which spins with a yield) beside a loop that sleeps until the next
// tick is due, both with the same tick rule (a tick once the interval has passed since the last,
// no catch-up) and both handing each tick to the main thread through Synchronize. Reported per
// run: the median and 99th percentile of |tick-to-tick time - interval| and the CPU time the
// pacing thread spent per second of wall time.
#include "CpuClock.h"
#include "lib/utils/Vantrel.Utils.Timer.h"

#include "platform/objects/Platform.Threading.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace std::chrono;

namespace {

using VantrelBench::CpuSeconds;

struct TPacingResult {
    std::vector<double> JitterUs;
    double PacerCpuPerSecond = 0;
};

// Runs the main thread's side for ATicks ticks: drains, and stamps each tick as it arrives. What
// the process spent beyond the main thread is the pacing thread's.
template <class TStart, class TStop>
TPacingResult MeasurePacing(int ATicks, int AIntervalMs, std::vector<steady_clock::time_point>& AStamps,
                            TStart AStart, TStop AStop) {
    AStamps.clear();
    AStamps.reserve(size_t(ATicks) + 1);
    const double process0 = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    const double main0 = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    const auto wall0 = steady_clock::now();
    AStart();
    while (AStamps.size() <= size_t(ATicks))
        Platform::CheckSynchronize(50);
    AStop();
    const double wall = duration<double>(steady_clock::now() - wall0).count();
    const double pacer =
        (CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - process0) - (CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - main0);
    TPacingResult result;
    for (size_t i = 1; i < AStamps.size(); ++i) {
        const double us = duration<double, std::micro>(AStamps[i] - AStamps[i - 1]).count();
        result.JitterUs.push_back(std::abs(us - AIntervalMs * 1000.0));
    }
    result.PacerCpuPerSecond = pacer / wall;
    return result;
}

void Report(benchmark::State& AState, TPacingResult& AResult) {
    auto& j = AResult.JitterUs;
    std::sort(j.begin(), j.end());
    AState.counters["jitter_median_us"] = j[j.size() / 2];
    AState.counters["jitter_p99_us"] = j[std::min(j.size() - 1, size_t(double(j.size()) * 0.99))];
    AState.counters["pacer_cpu_ms_per_s"] = AResult.PacerCpuPerSecond * 1000.0;
}

int TicksFor(int ARate) {
    return ARate * 2; // two seconds of ticks
}

void BM_FrameClockSpin(benchmark::State& AState) {
    const int rate = int(AState.range(0));
    const int interval = 1000 / rate;
    std::vector<steady_clock::time_point> stamps;
    TPacingResult result;
    for (auto _ : AState) {
        Platform::TObjectPtr<Vantrel::TVantrelTimer> timer(Platform::Create<Vantrel::TVantrelTimer>());
        timer->SetInterval(interval);
        timer->SetOnTimer(
            Vantrel::TOnTimerEvent([&](Platform::TObject*) { stamps.push_back(steady_clock::now()); }));
        result = MeasurePacing(
            TicksFor(rate), interval, stamps, [&] { timer->SetActive(true); },
            [&] { timer->SetActive(false); });
        timer.reset();
        while (Platform::CheckSynchronize()) {
        }
    }
    Report(AState, result);
}

void BM_SleepUntilLoop(benchmark::State& AState) {
    const int rate = int(AState.range(0));
    const int interval = 1000 / rate;
    std::vector<steady_clock::time_point> stamps;
    TPacingResult result;
    for (auto _ : AState) {
        std::atomic<bool> stop{false}, finished{false};
        std::thread pacer;
        result = MeasurePacing(
            TicksFor(rate), interval, stamps,
            [&] {
                pacer = std::thread([&] {
                    auto last = steady_clock::now();
                    while (!stop) {
                        std::this_thread::sleep_until(last + milliseconds(interval));
                        const auto now = steady_clock::now();
                        if (now - last >= milliseconds(interval)) {
                            last = now;
                            Platform::TThread::Synchronize(nullptr,
                                                           [&] { stamps.push_back(steady_clock::now()); });
                        }
                    }
                    finished = true;
                    Platform::WakeMainThread();
                });
            },
            [&] {
                stop = true;
                // The pacer may be waiting on a last tick: keep draining until it is out.
                Platform::WaitWhileDraining([&] { return finished.load(); });
                pacer.join();
            });
    }
    Report(AState, result);
}

} // namespace

BENCHMARK(BM_FrameClockSpin)->Arg(60)->Arg(30)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SleepUntilLoop)->Arg(60)->Arg(30)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
