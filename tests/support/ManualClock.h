#pragma once
// A hand-stepped process clock for tests of timers and timed processes: installed for the
// object's lifetime, it starts far from zero and moves only when the test advances it.
#include "platform/objects/Platform.Threading.h"

#include <atomic>
#include <cstdint>

namespace VantrelTest {

class TManualClock {
public:
    TManualClock() {
        FPrevious = Platform::TTimerService::SetClock([this] { return FNow.load(); });
    }
    ~TManualClock() { Platform::TTimerService::SetClock(std::move(FPrevious)); }
    TManualClock(const TManualClock&) = delete;
    TManualClock& operator=(const TManualClock&) = delete;

    void AdvanceMs(int64_t AMilliseconds) { FNow += AMilliseconds * 10'000; }
    int64_t NowMs() const { return FNow.load() / 10'000; }
    // Advances in steps of AStep milliseconds, firing the main-loop timers after each step.
    void RunTimers(int64_t AMilliseconds, int64_t AStep = 10) {
        for (int64_t done = 0; done < AMilliseconds; done += AStep) {
            AdvanceMs(done + AStep <= AMilliseconds ? AStep : AMilliseconds - done);
            Platform::TTimer::ProcessTimers();
        }
    }

private:
    std::atomic<int64_t> FNow{1'000'000'000};
    Platform::TTimerService::TClock FPrevious;
};

} // namespace VantrelTest
