#include "lib/utils/Vantrel.Utils.Timer.h"

#include "platform/runtime/Platform.Log.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace Vantrel {

using Platform::TStopwatch;

PLATFORM_IMPLEMENT_CLASS(TVantrelTimer, "Vantrel.Utils.Timer") {}

namespace {

std::string CurrentExceptionText() {
    try {
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}

// A tick that arrives late is a visible stutter, so the clock asks for a higher priority than
// normal threads. Without the right to do so (the usual case) it runs at normal priority.
void RaiseOwnPriority() {
    const auto tid = static_cast<id_t>(syscall(SYS_gettid));
    errno = 0;
    const int current = getpriority(PRIO_PROCESS, tid);
    if (errno == 0)
        setpriority(PRIO_PROCESS, tid, current - 1);
}

} // namespace

TVantrelTimer::TVantrelTimer() : TThread(true) {
    SetPriority(Platform::TThreadPriority::tpHigher);
}

TVantrelTimer::~TVantrelTimer() {
    // Platform::Free has stopped the thread already; plain deletion must too, before the fields go.
    Terminate();
    FGate.notify_all();
    WaitFor();
    Platform::TFrameClocks::Remove(this);
}

void TVantrelTimer::BeforeDestruction() {
    Terminate();
    { std::scoped_lock lock(FGateLock); }
    FGate.notify_all();
    TThread::BeforeDestruction();
}

void TVantrelTimer::SetActive(bool AValue) {
    std::scoped_lock monitor(FMonitor);
    {
        std::scoped_lock lock(FGateLock);
        FActive = AValue;
    }
    FGate.notify_all();
    // An inactive clock brings no frame: a run in its own time does not wait for it.
    if (!AValue)
        Platform::TFrameClocks::Remove(this);
    if (AValue && !Started())
        Start();
}

void TVantrelTimer::SetMode(TVantrelTimerMode AValue) {
    std::scoped_lock monitor(FMonitor);
    FMode = AValue;
}

void TVantrelTimer::SetInterval(int32_t AValue) {
    std::scoped_lock monitor(FMonitor);
    FInterval = AValue;
}

TOnTimerEvent TVantrelTimer::OnTimer() const {
    std::scoped_lock monitor(const_cast<Platform::TMonitor&>(FMonitor));
    return FOnTimer;
}

void TVantrelTimer::SetOnTimer(TOnTimerEvent AValue) {
    std::scoped_lock monitor(FMonitor);
    FOnTimer = std::move(AValue);
}

void TVantrelTimer::StartCadence() {
    FFrameCount = 0;
    FCadencer = TStopwatch::StartNew();
    FRateMark = TStopwatch::GetTimeStamp();
    PublishNextDue(FRateMark);
}

void TVantrelTimer::PublishNextDue(int64_t ALastTick) {
    const int64_t interval = std::max<int64_t>(FInterval.load(), 0);
    Platform::TFrameClocks::SetNextDue(this, ALastTick + interval * (TStopwatch::Frequency / 1000));
}

bool TVantrelTimer::Poll() {
    if (!FCadencer.IsRunning())
        StartCadence();
    bool ticked = false;
    if (FCadencer.ElapsedMilliseconds() >= FInterval.load()) {
        ++FFrameCount;
        // Restarted before the handler runs: its time counts towards the next interval, and a late
        // tick is not caught up.
        const int64_t tick = TStopwatch::GetTimeStamp();
        FCadencer.Restart();
        Deliver(OnTimer(), FMode.load());
        // Handled (or queued): the next one is due an interval after this one began.
        PublishNextDue(tick);
        ticked = true;
    }
    // The rate window is measured in the stopwatch's own units, whatever its frequency.
    const int64_t now = TStopwatch::GetTimeStamp();
    const int64_t elapsedMs = (now - FRateMark) * 1000 / TStopwatch::Frequency;
    if (elapsedMs >= 1000) {
        if (FFrameCount > 0)
            FLastFPS = static_cast<float>(static_cast<double>(FFrameCount) / (elapsedMs / 1000.0));
        FFrameCount = 0;
        FRateMark = now;
    }
    return ticked;
}

void TVantrelTimer::Deliver(const TOnTimerEvent& AHandler, TVantrelTimerMode AMode) {
    if (!AHandler)
        return;
    // The handler is read again on the main thread: one cleared meanwhile (its owner is going)
    // is not called.
    auto call = [this] {
        if (const TOnTimerEvent handler = OnTimer())
            handler(this);
    };
    if (AMode == TVantrelTimerMode::Enqueued) {
        // Tagged with the clock: a tick that has not run when the clock is freed is dropped.
        Queue(std::move(call));
        return;
    }
    try {
        Synchronize(call);
    } catch (...) {
        Platform::Log::d("TVantrelTimer.OnTimer(): " + CurrentExceptionText());
    }
}

bool TVantrelTimer::AwaitActive() {
    if (FActive.load())
        return !Terminated();
    Platform::TFrameClocks::Remove(this);
    std::unique_lock lock(FGateLock);
    // The timeout covers a Terminate that nobody followed with a notification.
    while (!FActive.load() && !Terminated())
        FGate.wait_for(lock, std::chrono::milliseconds(50));
    return !Terminated();
}

void TVantrelTimer::Execute() {
    RaiseOwnPriority();
    StartCadence();
    while (AwaitActive()) {
        Poll();
        Yield();
    }
    Platform::TFrameClocks::Remove(this);
}

} // namespace Vantrel
