#include "platform/Platform.Log.h"
#include "platform/Platform.Threading.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>

using namespace Platform;

namespace {

class TLambdaThread : public TThread {
public:
    explicit TLambdaThread(std::function<void(TLambdaThread&)> ABody)
        : TThread(true), FBody(std::move(ABody)) {}
    ~TLambdaThread() override {
        Terminate();
        WaitFor();
    }

protected:
    void Execute() override { FBody(*this); }

private:
    std::function<void(TLambdaThread&)> FBody;
};

// Steps time by hand for the timer service, the stopwatch and the timers.
class ManualClock {
public:
    ManualClock() {
        FPrevious = TTimerService::SetClock([this] { return FNow.load(); });
    }
    ~ManualClock() { TTimerService::SetClock(std::move(FPrevious)); }
    void AdvanceMs(int64_t AMs) { FNow += AMs * 10'000; }

private:
    std::atomic<int64_t> FNow{1'000'000'000};
    TTimerService::TClock FPrevious;
};

void DrainAll() {
    while (CheckSynchronize()) {
    }
}

} // namespace

TEST(Threading, SynchronizeFromWorkerCompletesWhileMainThreadWaits) {
    std::atomic<int> ran{0};
    bool ranOnMain = false;
    TLambdaThread worker([&](TLambdaThread& self) {
        for (int i = 0; i < 50 && !self.Terminated(); ++i)
            TThread::Synchronize(&self, [&] {
                ranOnMain = TThread::IsMainThread();
                ++ran;
            });
    });
    worker.Start();
    worker.WaitFor(); // would deadlock if the wait did not drain
    EXPECT_EQ(ran, 50);
    EXPECT_TRUE(ranOnMain);
    EXPECT_TRUE(worker.Finished());
}

TEST(Threading, SynchronizeRunsAtOnceOnMainAndRaisesInTheCaller) {
    int ran = 0;
    TThread::Synchronize(nullptr, [&] { ++ran; });
    EXPECT_EQ(ran, 1);

    bool caught = false;
    TLambdaThread worker([&](TLambdaThread&) {
        try {
            TThread::Synchronize(nullptr, [] { throw std::runtime_error("frame failed"); });
        } catch (const std::runtime_error& e) {
            caught = std::string(e.what()) == "frame failed";
        }
    });
    worker.Start();
    worker.WaitFor();
    EXPECT_TRUE(caught);
}

TEST(Threading, ExceptionEscapingExecuteIsLoggedAndKept) {
    TLogCapture capture;
    TLambdaThread worker([](TLambdaThread&) { throw Exception("boom"); });
    worker.Start();
    worker.WaitFor();
    EXPECT_TRUE(worker.FatalException() != nullptr);
    EXPECT_TRUE(capture.Contains("boom"));
}

TEST(Threading, CreatedRunningStartsOnlyAfterConstruction) {
    struct TCounting : TThread {
        std::atomic<int> FValue{0};
        TCounting() : TThread(false) {}
        ~TCounting() override { WaitFor(); }
        void Execute() override { FValue = 7; }
    };
    TObjectPtr<TCounting> thread(Create<TCounting>());
    EXPECT_TRUE(thread->Started());
    thread->WaitFor();
    EXPECT_EQ(thread->FValue, 7);
    EXPECT_EQ(thread->ClassName(), "TThread");
    TCounting plain; // made without Create: never started, nothing to wait for
    EXPECT_FALSE(plain.Started());
}

TEST(Threading, QueueFromMainRunsOnTheNextDrainOnly) {
    std::vector<int> order;
    TThread::Queue(nullptr, [&] {
        order.push_back(1);
        // Posted while draining: must wait for the following drain.
        TThread::Queue(nullptr, [&] { order.push_back(3); });
    });
    TThread::Queue(nullptr, [&] { order.push_back(2); });
    EXPECT_TRUE(order.empty());
    EXPECT_TRUE(CheckSynchronize());
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_TRUE(CheckSynchronize());
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_FALSE(CheckSynchronize());
}

TEST(Threading, QueuedExceptionIsLoggedAndTheDrainGoesOn) {
    TLogCapture capture;
    int after = 0;
    TThread::Queue(nullptr, [] { throw Exception("queued failure"); });
    TThread::Queue(nullptr, [&] { ++after; });
    EXPECT_NO_THROW(DrainAll());
    EXPECT_EQ(after, 1);
    EXPECT_TRUE(capture.Contains("queued failure"));
}

TEST(Threading, RemoveQueuedEventsDropsOnlyThatOwnersWork) {
    int a = 0, b = 0;
    int ownerA = 0, ownerB = 0;
    TThread::Queue(&ownerA, [&] { ++a; });
    TThread::Queue(&ownerB, [&] { ++b; });
    TThread::RemoveQueuedEvents(&ownerA);
    DrainAll();
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 1);
}

TEST(Threading, WorkDroppedByAnEarlierRequestOfTheSameDrainDoesNotRun) {
    // The first request frees the object the second one was queued for.
    auto target = std::make_unique<int>(0);
    const void* owner = target.get();
    int ran = 0;
    TThread::Queue(nullptr, [&] {
        TThread::RemoveQueuedEvents(owner);
        target.reset();
    });
    TThread::Queue(owner, [&] {
        ++*target;
        ++ran;
    });
    DrainAll();
    EXPECT_EQ(ran, 0);
}

TEST(Threading, FreeStopsARunningThreadBeforeItsDerivedPartGoes) {
    // Execute runs until told to stop; the derived destructor neither terminates nor waits.
    static std::atomic<bool> started{false}, derivedGone{false}, executeSawDerivedGone{false};
    struct TSpinning : TThread {
        TSpinning() : TThread(false) {}
        ~TSpinning() override { derivedGone = true; }
        void Execute() override {
            started = true;
            while (!Terminated())
                TThread::Yield();
            executeSawDerivedGone = derivedGone.load();
        }
    };
    started = derivedGone = executeSawDerivedGone = false;
    auto* thread = Create<TSpinning>();
    while (!started)
        TThread::Yield();
    Free(thread);
    EXPECT_FALSE(executeSawDerivedGone);
}

TEST(Threading, WorkAThreadQueuedForItselfIsDroppedWithIt) {
    struct TPosting : TThread {
        int FDelivered = 0;
        TPosting() : TThread(false) {}
        void Execute() override {
            Queue([this] { ++FDelivered; });
        }
    };
    auto* thread = Create<TPosting>();
    std::thread([thread] { thread->WaitFor(); }).join(); // a wait off the main thread drains nothing
    Free(thread);
    EXPECT_FALSE(CheckSynchronize()); // ASan: the call would reach the freed thread
}

TEST(Threading, QueueFromWorkerRunsOnMain) {
    std::atomic<bool> ranOnMain{false};
    TLambdaThread worker(
        [&](TLambdaThread&) { TThread::Queue(nullptr, [&] { ranOnMain = TThread::IsMainThread(); }); });
    worker.Start();
    worker.WaitFor();
    DrainAll();
    EXPECT_TRUE(ranOnMain);
}

TEST(Threading, MonitorIsRecursiveAndExcludesOtherThreads) {
    TMonitor monitor;
    int counter = 0;
    auto body = [&](TLambdaThread&) {
        for (int i = 0; i < 10000; ++i) {
            std::scoped_lock outer(monitor);
            std::scoped_lock inner(monitor);
            ++counter;
        }
    };
    {
        TLambdaThread t1(body), t2(body);
        t1.Start();
        t2.Start();
        t1.WaitFor();
        t2.WaitFor();
    }
    EXPECT_EQ(counter, 20000);
}

TEST(Timing, StopwatchAndTickFollowTheInjectedClock) {
    ManualClock clock;
    const double t0 = TTimerService::GetTick();
    auto watch = TStopwatch::StartNew();
    clock.AdvanceMs(250);
    EXPECT_EQ(watch.ElapsedMilliseconds(), 250);
    EXPECT_DOUBLE_EQ(TTimerService::GetTick() - t0, 0.25);
    watch.Stop();
    clock.AdvanceMs(100);
    EXPECT_EQ(watch.ElapsedMilliseconds(), 250);
    watch.Start();
    clock.AdvanceMs(50);
    EXPECT_EQ(watch.ElapsedTicks(), 300 * 10'000);
    watch.Reset();
    EXPECT_EQ(watch.ElapsedTicks(), 0);
}

TEST(Timing, AWithdrawnTimerServiceIsReportedByName) {
    EXPECT_NO_THROW(TTimerService::Require());
    TTimerService::SetAvailable(false);
    try {
        TTimerService::Require();
        ADD_FAILURE() << "no error";
    } catch (const EUnsupportedPlatformService& e) {
        EXPECT_EQ(e.Message(), "IFMXTimerService");
    }
    TTimerService::SetAvailable(true);
}

TEST(Timing, TimerFiresOncePerElapsedIntervalOnTheMainLoop) {
    ManualClock clock;
    TTimer timer;
    timer.SetInterval(33);
    int fired = 0;
    timer.OnTimer = [&](TObject*) { ++fired; };
    clock.AdvanceMs(32);
    TTimer::ProcessTimers();
    EXPECT_EQ(fired, 0);
    for (int i = 0; i < 10; ++i) {
        clock.AdvanceMs(33);
        TTimer::ProcessTimers();
        TTimer::ProcessTimers(); // nothing more is due in the same instant
    }
    EXPECT_EQ(fired, 10);
    timer.SetEnabled(false);
    clock.AdvanceMs(1000);
    TTimer::ProcessTimers();
    EXPECT_EQ(fired, 10);
}

TEST(Timing, TimerMayDisableReenableOrFreeItselfInItsCallback) {
    ManualClock clock;
    int fired = 0;
    TTimer restarting;
    restarting.SetInterval(100);
    restarting.OnTimer = [&](TObject* ASender) {
        ++fired;
        auto* timer = static_cast<TTimer*>(ASender);
        timer->SetEnabled(false);
        timer->SetEnabled(true); // the full interval restarts
    };
    clock.AdvanceMs(100);
    TTimer::ProcessTimers();
    clock.AdvanceMs(99);
    TTimer::ProcessTimers();
    EXPECT_EQ(fired, 1);
    clock.AdvanceMs(1);
    TTimer::ProcessTimers();
    EXPECT_EQ(fired, 2);
    restarting.SetEnabled(false);

    // Owned by a form, freed from its own callback: the owner must not free it again.
    TObjectPtr<TComponent> form(Create<TComponent>(nullptr));
    auto* selfFreeing = Create<TTimer>(form.get());
    selfFreeing->SetInterval(10);
    int freed = 0;
    selfFreeing->OnTimer = [&](TObject* ASender) {
        ++freed;
        Free(ASender);
    };
    clock.AdvanceMs(10);
    TTimer::ProcessTimers();
    clock.AdvanceMs(10);
    TTimer::ProcessTimers();
    EXPECT_EQ(freed, 1);
    EXPECT_EQ(form->ComponentCount(), 0);
    EXPECT_EQ(TTimer::MillisecondsToNextTimer(), -1);

    // Freeing the owner frees and disarms its timers.
    auto* owned = Create<TTimer>(form.get());
    owned->OnTimer = [&](TObject*) { ++freed; };
    form.reset();
    clock.AdvanceMs(5000);
    EXPECT_EQ(TTimer::ProcessTimers(), 0);
}

TEST(Timing, NestedProcessingInsideACallbackFiresEachTimerOnce) {
    ManualClock clock;
    TTimer outer, inner;
    int outerFired = 0, innerFired = 0;
    outer.SetInterval(10);
    inner.SetInterval(10);
    outer.OnTimer = [&](TObject*) {
        ++outerFired;
        TTimer::ProcessTimers(); // a modal loop pumping timers
    };
    inner.OnTimer = [&](TObject*) { ++innerFired; };
    clock.AdvanceMs(10);
    TTimer::ProcessTimers();
    EXPECT_EQ(outerFired, 1);
    EXPECT_EQ(innerFired, 1);
}

TEST(Messages, SubscribersOfTheTypeReceiveAndMayUnsubscribeWhileSending) {
    struct TContextReset : TMessageBase {};
    struct TScaleChanged : TMessage<float> {
        using TMessage::TMessage;
    };
    TMessageManager manager;
    std::vector<std::string> got;
    int second = 0;
    const int first = manager.SubscribeToMessage<TContextReset>([&](const TObject*, const TMessageBase&) {
        got.push_back("first");
        manager.Unsubscribe<TContextReset>(second);
    });
    second = manager.SubscribeToMessage<TContextReset>(
        [&](const TObject*, const TMessageBase&) { got.push_back("second"); });
    manager.SubscribeToMessage<TScaleChanged>([&](const TObject*, const TMessageBase& AMessage) {
        got.push_back("scale " + std::to_string(static_cast<const TScaleChanged&>(AMessage).Value()));
    });
    manager.SendMessage(nullptr, TContextReset{});
    EXPECT_EQ(got, (std::vector<std::string>{"first"}));
    manager.Unsubscribe(first);
    manager.SendMessage(nullptr, TContextReset{});
    manager.SendMessage(nullptr, TScaleChanged(2.0f));
    EXPECT_EQ(got, (std::vector<std::string>{"first", "scale 2.000000"}));
}
