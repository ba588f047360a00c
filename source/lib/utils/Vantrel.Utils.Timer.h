// The frame clock: a thread that measures time on the process clock and hands a tick handler to the
// main thread every Interval milliseconds. It spins with a yield rather than sleeping, so a tick is
// late by no more than one pass of the loop; the price is one busy core while the clock is active.
//
// The platform has no thread suspension, so Active is a gate: an inactive clock's thread waits on it
// without spinning. The loop reads Interval, Mode and the handler as atomics or a copy taken under
// the monitor, so the setters may be called from any thread at any time. A handler that raises is
// logged and the clock keeps ticking: one failed frame must not stop every later one.
#pragma once

#include "platform/objects/Platform.Classes.h"
#include "platform/objects/Platform.Threading.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace Vantrel {

enum class TVantrelTimerMode : std::uint8_t {
    // The handler runs on the main thread while the clock thread waits for it: at most one tick is
    // ever pending.
    Synchronized = 0,
    // The handler is queued to the main thread and the clock runs on.
    Enqueued = 1,
};

using TOnTimerEvent = Platform::TNotifyEvent;

class TVantrelTimer : public Platform::TThread {
    PLATFORM_CLASS(TVantrelTimer, Platform::TThread)
public:
    // Created inactive: nothing runs until Active is set.
    TVantrelTimer();
    ~TVantrelTimer() override;
    // Opens the gate as well, so an inactive clock ends too.
    void BeforeDestruction() override;

    bool Active() const { return FActive.load(); }
    // True starts the thread the first time and opens the gate; False closes it, and the loop parks
    // at its next pass.
    void SetActive(bool AValue);
    TVantrelTimerMode Mode() const { return FMode.load(); }
    void SetMode(TVantrelTimerMode AValue);
    // Milliseconds between ticks; 0 or less ticks on every pass of the loop.
    int32_t Interval() const { return FInterval.load(); }
    void SetInterval(int32_t AValue);
    TOnTimerEvent OnTimer() const;
    void SetOnTimer(TOnTimerEvent AValue);
    // Ticks per second over the last full second measured.
    float FPS() const { return FLastFPS.load(); }

    // One pass of the loop without its yield: ticks when Interval has passed since the last tick,
    // then refreshes FPS once a second has passed since the last refresh. The clock thread calls it
    // over and over; a test may call it on a clock that was never activated, on a hand-stepped
    // process clock. Returns whether it ticked.
    bool Poll();

protected:
    void Execute() override;

private:
    void StartCadence();
    // Tells the platform's frame clocks when the tick after the one at ALastTick is due.
    void PublishNextDue(int64_t ALastTick);
    void Deliver(const TOnTimerEvent& AHandler, TVantrelTimerMode AMode);
    // Waits while inactive; false once the thread is terminated.
    bool AwaitActive();

    Platform::TMonitor FMonitor;
    std::atomic<TVantrelTimerMode> FMode{TVantrelTimerMode::Synchronized};
    std::atomic<int32_t> FInterval{1000};
    TOnTimerEvent FOnTimer; // guarded by FMonitor
    std::atomic<float> FLastFPS{0};
    std::atomic<bool> FActive{false};
    std::mutex FGateLock;
    std::condition_variable FGate;

    // The loop's own state: touched only by whoever runs Poll.
    Platform::TStopwatch FCadencer;
    int64_t FFrameCount = 0;
    int64_t FRateMark = 0;
};

} // namespace Vantrel
