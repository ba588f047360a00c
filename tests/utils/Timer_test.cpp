#include "lib/utils/Vantrel.Utils.Timer.h"

#include "ManualClock.h"
#include "platform/runtime/Platform.Log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <thread>

using namespace Vantrel;
using Platform::CheckSynchronize;
using Platform::TObject;
using Platform::TObjectPtr;

namespace {

struct TTickCounter {
    std::atomic<int> Calls{0};
    TObject* LastSender = nullptr;
    void Tick(TObject* ASender) {
        LastSender = ASender;
        ++Calls;
    }
};

TObjectPtr<TVantrelTimer> MakeTimer(TTickCounter& ACounter, int32_t AInterval, TVantrelTimerMode AMode) {
    TObjectPtr<TVantrelTimer> timer(Platform::Create<TVantrelTimer>());
    timer->SetInterval(AInterval);
    timer->SetMode(AMode);
    timer->SetOnTimer(TOnTimerEvent(&ACounter, &TTickCounter::Tick));
    return timer;
}

// Drains main-thread work until APredicate holds; false when it did not within five seconds.
bool DrainUntil(const std::function<bool()>& APredicate) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!APredicate()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        CheckSynchronize(5);
    }
    return true;
}

void DrainAll() {
    while (CheckSynchronize()) {
    }
}

} // namespace

TEST(VantrelTimer, StartsInactiveWithASecondIntervalOnTheMainThreadsTurn) {
    TObjectPtr<TVantrelTimer> timer(Platform::Create<TVantrelTimer>());
    EXPECT_FALSE(timer->Active());
    EXPECT_FALSE(timer->Started());
    EXPECT_EQ(timer->Interval(), 1000);
    EXPECT_EQ(timer->Mode(), TVantrelTimerMode::Synchronized);
    EXPECT_EQ(timer->Priority(), Platform::TThreadPriority::tpHigher);
    EXPECT_EQ(timer->FPS(), 0.0f);
}

TEST(VantrelTimer, TicksOnceTheIntervalHasPassedAndNeverCatchesUp) {
    VantrelTest::TManualClock clock;
    TTickCounter counter;
    auto timer = MakeTimer(counter, 16, TVantrelTimerMode::Synchronized);
    struct TStep {
        int64_t AdvanceMs;
        bool Ticks;
    };
    // The first pass starts the cadence; a late tick (50 ms) restarts the interval from itself.
    const TStep steps[] = {{0, false}, {15, false}, {1, true},   {15, false}, {1, true},
                           {50, true}, {0, false},  {15, false}, {1, true},   {0, false}};
    int expected = 0;
    for (size_t i = 0; i < std::size(steps); ++i) {
        clock.AdvanceMs(steps[i].AdvanceMs);
        EXPECT_EQ(timer->Poll(), steps[i].Ticks) << "step " << i;
        expected += steps[i].Ticks ? 1 : 0;
        EXPECT_EQ(counter.Calls.load(), expected) << "step " << i;
    }
    EXPECT_EQ(counter.LastSender, timer.get());
}

TEST(VantrelTimer, IntervalOfZeroTicksOnEveryPass) {
    VantrelTest::TManualClock clock;
    TTickCounter counter;
    auto timer = MakeTimer(counter, 0, TVantrelTimerMode::Synchronized);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(timer->Poll());
    EXPECT_EQ(counter.Calls.load(), 3);
}

TEST(VantrelTimer, RateIsMeasuredOverAtLeastOneSecond) {
    VantrelTest::TManualClock clock;
    TTickCounter counter;
    auto timer = MakeTimer(counter, 10, TVantrelTimerMode::Synchronized);
    timer->Poll();
    for (int i = 0; i < 99; ++i) {
        clock.AdvanceMs(10);
        timer->Poll();
    }
    EXPECT_EQ(timer->FPS(), 0.0f) << "the first second is not over";
    clock.AdvanceMs(10);
    timer->Poll();
    EXPECT_FLOAT_EQ(timer->FPS(), 100.0f);

    // Four ticks 300 ms apart: the window closes at 1.2 s, the time that really passed.
    timer->SetInterval(300);
    for (int i = 0; i < 4; ++i) {
        clock.AdvanceMs(300);
        timer->Poll();
    }
    EXPECT_FLOAT_EQ(timer->FPS(), 4 / 1.2f);
}

TEST(VantrelTimer, EnqueuedTickRunsAtTheNextDrainNotInsideThePass) {
    VantrelTest::TManualClock clock;
    TTickCounter counter;
    auto timer = MakeTimer(counter, 0, TVantrelTimerMode::Enqueued);
    EXPECT_TRUE(timer->Poll());
    EXPECT_EQ(counter.Calls.load(), 0);
    DrainAll();
    EXPECT_EQ(counter.Calls.load(), 1);

    // A tick the clock still owed when it went is dropped with it.
    EXPECT_TRUE(timer->Poll());
    timer.reset();
    DrainAll();
    EXPECT_EQ(counter.Calls.load(), 1);
}

TEST(VantrelTimer, HandlerChangedBetweenPassesIsTheOneCalled) {
    VantrelTest::TManualClock clock;
    TTickCounter first, second;
    auto timer = MakeTimer(first, 0, TVantrelTimerMode::Synchronized);
    timer->Poll();
    timer->SetOnTimer(TOnTimerEvent(&second, &TTickCounter::Tick));
    timer->Poll();
    timer->SetOnTimer(nullptr);
    EXPECT_TRUE(timer->Poll());
    EXPECT_EQ(first.Calls.load(), 1);
    EXPECT_EQ(second.Calls.load(), 1);
}

// With the clock thread running and the main thread not draining, a synchronized clock waits on its
// one tick while a queued one keeps posting.
TEST(VantrelTimerThread, SynchronizedKeepsAtMostOneTickPending) {
    struct TCase {
        TVantrelTimerMode Mode;
        bool OnlyOne;
    };
    for (const TCase c :
         {TCase{TVantrelTimerMode::Synchronized, true}, TCase{TVantrelTimerMode::Enqueued, false}}) {
        TTickCounter counter;
        auto timer = MakeTimer(counter, 1, c.Mode);
        timer->SetActive(true);
        // Long enough for a queuing clock to post several ticks even on a loaded machine.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        CheckSynchronize(1000);
        if (c.OnlyOne)
            EXPECT_EQ(counter.Calls.load(), 1);
        else
            EXPECT_GT(counter.Calls.load(), 1);
        timer.reset();
        DrainAll();
    }
}

TEST(VantrelTimerThread, InactiveClockPausesAndResumes) {
    TTickCounter counter;
    auto timer = MakeTimer(counter, 1, TVantrelTimerMode::Enqueued);
    timer->SetActive(true);
    ASSERT_TRUE(DrainUntil([&] { return counter.Calls > 0; }));

    timer->SetActive(false);
    EXPECT_FALSE(timer->Active());
    // A pass that was under way may still deliver one tick.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    DrainAll();
    const int paused = counter.Calls.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    DrainAll();
    EXPECT_EQ(counter.Calls.load(), paused);

    timer->SetActive(true);
    EXPECT_TRUE(DrainUntil([&] { return counter.Calls > paused; }));
}

TEST(VantrelTimerThread, ThrowingHandlerIsLoggedAndTheClockKeepsTicking) {
    Platform::TLogCapture log;
    std::atomic<int> calls{0};
    TObjectPtr<TVantrelTimer> timer(Platform::Create<TVantrelTimer>());
    timer->SetInterval(1);
    timer->SetOnTimer(TOnTimerEvent([&](TObject*) {
        if (++calls == 1)
            throw Platform::Exception("frame failed");
    }));
    timer->SetActive(true);
    EXPECT_TRUE(DrainUntil([&] { return calls >= 3; }));
    EXPECT_TRUE(log.Contains("TVantrelTimer.OnTimer(): frame failed"));
    EXPECT_FALSE(timer->Finished());
}

TEST(VantrelTimerThread, FreeingTheClockWhileItWaitsOnTheMainThreadCompletes) {
    TTickCounter counter;
    auto timer = MakeTimer(counter, 0, TVantrelTimerMode::Synchronized);
    timer->SetActive(true);
    // The clock posts its first tick at once and then waits for the main thread, which is busy here.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    timer.reset();
    EXPECT_LE(counter.Calls.load(), 1);
    DrainAll();
    EXPECT_LE(counter.Calls.load(), 1);
}

TEST(VantrelTimerThread, TerminatedWhilePausedTheClockThreadEnds) {
    TTickCounter counter;
    auto timer = MakeTimer(counter, 0, TVantrelTimerMode::Enqueued);
    timer->SetActive(true);
    timer->SetActive(false);
    // Terminate alone does not open the gate; the parked loop still notices.
    timer->Terminate();
    timer->WaitFor();
    EXPECT_TRUE(timer->Finished());
}
