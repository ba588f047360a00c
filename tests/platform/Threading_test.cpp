/*
 * Exercises the platform layer's worker threads, recursive lock, replaceable clock, timers and
 * message manager. Work posted with Queue or Synchronize from a worker runs when the main thread
 * drains it, either in CheckSynchronize or while it waits in WaitFor, so tests of queued work
 * drain before checking results. Timer tests install a hand-stepped clock, advance it, then call
 * ProcessTimers to fire what has fallen due. The work queue, the main-thread identity and the
 * clock are shared by the whole process, so a test that replaces the identity or the clock puts it
 * back before it ends.
 */
#include "platform/objects/Platform.Threading.h"
#include "platform/runtime/Platform.Log.h"

#include <gtest/gtest.h>

#include "MemoryBound.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace Platform;

namespace {

// Runs a given function as the thread body. It passes true to TThread, so nothing runs until Start
// is called and a test can finish its set-up first.
class TLambdaThread : public TThread {
public:
    explicit TLambdaThread(std::function<void(TLambdaThread&)> ABody)
        : TThread(true), FBody(std::move(ABody)) {}
    // The wait has to happen in this destructor, because FBody is destroyed right after it and
    // Execute may still be running that function. Terminate comes first so that a body polling
    // Terminated can leave its loop; a body that does not poll must end by itself.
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
    // SetClock hands back the clock it replaces, which is kept for the destructor. The installed
    // lambda reads this object through its this pointer, so the object must live as long as its
    // clock is installed.
    ManualClock() {
        FPrevious = TTimerService::SetClock([this] { return FNow.load(); });
    }
    ~ManualClock() { TTimerService::SetClock(std::move(FPrevious)); }
    // One millisecond is 10'000 clock units, so AdvanceMs(250) adds 2'500'000, which GetTick
    // reports as 0.25 seconds.
    void AdvanceMs(int64_t AMs) { FNow += AMs * 10'000; }

private:
    std::atomic<int64_t> FNow{1'000'000'000};
    TTimerService::TClock FPrevious;
};

// CheckSynchronize runs what was queued when it began and returns false once it finds nothing, so
// work that posts more work needs another pass. Call this on the main thread; elsewhere
// CheckSynchronize throws EThread.
void DrainAll() {
    while (CheckSynchronize()) {
    }
}

// Runs AWork on a thread of its own and returns the message of the EInvalidOperation it raised
// (empty when it raised nothing).
std::string InvalidOperationOnAnotherThread(const std::function<void()>& AWork) {
    std::string message;
    // The exception is caught inside the thread because one that escaped a std::thread function
    // would end the process. The join makes the write to message complete before it is returned.
    std::thread([&] {
        try {
            AWork();
        } catch (const EInvalidOperation& e) {
            message = e.Message();
        }
    }).join();
    return message;
}

// Names another thread the main thread for a scope; the test thread takes the role back at the end.
class TOtherMainThread {
public:
    // SetMainThread names the thread that calls it, so it is called inside the new thread. That
    // thread has already ended when the constructor returns but still holds the role, which leaves
    // the test thread an ordinary one.
    TOtherMainThread() {
        std::thread([this] {
            SetMainThread();
            FId = std::this_thread::get_id();
            FSawItselfMain = TThread::IsMainThread();
        }).join();
    }
    // Must run on the test thread, since the calling thread is the one that becomes main.
    ~TOtherMainThread() { SetMainThread(); }
    std::thread::id Id() const { return FId; }
    bool SawItselfMain() const { return FSawItselfMain; }

private:
    std::thread::id FId;
    bool FSawItselfMain = false;
};

} // namespace

TEST(Threading, TheMainThreadIsTheOneStartUpNames) {
    // The test environment named the thread running the tests.
    EXPECT_EQ(TThread::MainThreadID(), std::this_thread::get_id());
    EXPECT_TRUE(TThread::IsMainThread());
    {
        TOtherMainThread other;
        EXPECT_TRUE(other.SawItselfMain());
        EXPECT_EQ(TThread::MainThreadID(), other.Id());
        EXPECT_FALSE(TThread::IsMainThread());
        // The two refusals differ in type: draining off the main thread raises EThread, while
        // timers raise EInvalidOperation.
        EXPECT_THROW(CheckSynchronize(), EThread);
        EXPECT_THROW(TTimer::ProcessTimers(), EInvalidOperation);
    }
    EXPECT_TRUE(TThread::IsMainThread());
    EXPECT_NO_THROW(TTimer::ProcessTimers());
}

// Synchronize holds the worker until the main thread has run the call, while the main thread is
// itself held in WaitFor. Both can go on only because WaitFor runs the pending calls.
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
            // The lambda throws on the main thread, inside its wait, yet the exception must
            // surface here in the worker with its original type. WaitFor below therefore returns
            // normally.
            TThread::Synchronize(nullptr, [] { throw std::runtime_error("frame failed"); });
        } catch (const std::runtime_error& e) {
            caught = std::string(e.what()) == "frame failed";
        }
    });
    worker.Start();
    worker.WaitFor();
    EXPECT_TRUE(caught);
}

// WaitFor does not rethrow what escaped Execute. The caller learns of the failure from
// FatalException, and the message goes to the log.
TEST(Threading, ExceptionEscapingExecuteIsLoggedAndKept) {
    TLogCapture capture;
    TLambdaThread worker([](TLambdaThread&) { throw Exception("boom"); });
    worker.Start();
    worker.WaitFor();
    EXPECT_TRUE(worker.FatalException() != nullptr);
    EXPECT_TRUE(capture.Contains("boom"));
}

// TThread(false) asks for a running thread, but Create starts it once the constructor has
// finished. Started any earlier, the thread could call Execute before the derived object and
// FValue exist.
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
    // The local type does not report a name of its own; ClassName gives that of the base.
    EXPECT_EQ(thread->ClassName(), "TThread");
    TCounting plain; // made without Create: never started, nothing to wait for
    EXPECT_FALSE(plain.Started());
}

TEST(Threading, QueueFromMainRunsOnTheNextDrainOnly) {
    std::vector<int> order;
    // Queue defers even on the main thread, where Synchronize would run at once. The first drain
    // takes the two requests already posted and gives 1, 2; the request posted during it gives 3
    // in the second drain; the third drain finds nothing and returns false.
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

// A queued call has no caller waiting to receive its exception, so the drain logs it and carries
// on with the next request.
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
    // Only the addresses of these two matter: they serve as the keys by which queued work is
    // matched to its owner.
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
    // Both requests belong to the same drain, so the removal must also reach work that this drain
    // has yet to run. Otherwise the second request would dereference target after it was emptied.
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
            // Recorded as the last act of Execute. It stays false only if Free stopped the thread
            // and waited for it before ~TSpinning began.
            executeSawDerivedGone = derivedGone.load();
        }
    };
    // Statics keep their values if the test is repeated in one process, so they are cleared before
    // the thread exists.
    started = derivedGone = executeSawDerivedGone = false;
    auto* thread = Create<TSpinning>();
    // Waits until Execute has been entered, so that Free meets a thread that is really running.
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
            // Queue without an owner argument ties the request to this thread object, which is why
            // freeing the object drops it.
            Queue([this] { ++FDelivered; });
        }
    };
    auto* thread = Create<TPosting>();
    // Waiting on the main thread would run the queued call and leave nothing to drop. The helper
    // thread lets Execute finish with the request still pending when Free is called.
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
    // Queue does not hold the worker, so the request may still be pending when WaitFor returns;
    // this drain covers that case.
    DrainAll();
    EXPECT_TRUE(ranOnMain);
}

TEST(Threading, MonitorIsRecursiveAndExcludesOtherThreads) {
    TMonitor monitor;
    int counter = 0;
    auto body = [&](TLambdaThread&) {
        for (int i = 0; i < 10000; ++i) {
            std::scoped_lock outer(monitor);
            // The second lock by the same thread would block forever on a lock that is not
            // recursive. The counter is a plain int, so without exclusion between the threads
            // increments could be lost and the total fall short of 2 * 10000.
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
    // Start after Stop resumes the count rather than clearing it: 250 ms from before plus the next
    // 50 ms makes 300 ms. The 100 ms that passed while stopped are left out.
    watch.Start();
    clock.AdvanceMs(50);
    EXPECT_EQ(watch.ElapsedTicks(), 300 * 10'000);
    watch.Reset();
    EXPECT_EQ(watch.ElapsedTicks(), 0);
}

// SetClock may return only when no thread is still running the old clock, because the caller is
// then free to destroy what that clock uses, as state.reset() does here.
TEST(Timing, ReplacingTheClockWaitsForTheThreadsStillInsideIt) {
    std::atomic<bool> stop{false};
    auto read = [&] {
        while (!stop)
            TTimerService::GetTicks();
    };
    std::thread reader1(read), reader2(read);
    std::atomic<int> inside{0}, entered{0};
    int leftInside = 0;
    for (int round = 0; round < 50; ++round) {
        auto state = std::make_unique<std::atomic<int64_t>>(round);
        // The clock captures the raw pointer while the unique_ptr outside keeps ownership, so the
        // reset below really frees memory the clock was using.
        TTimerService::SetClock([&, state = state.get()] {
            ++inside;
            ++entered;
            for (int i = 0; i < 200; ++i)
                state->fetch_add(1, std::memory_order_relaxed); // ASan: freed below if still inside
            --inside;
            return state->load();
        });
        // Waits for an entry made after this point, so the clock is known to be in use by the
        // readers when it is replaced.
        const int before = entered;
        while (entered == before)
            std::this_thread::yield();
        TTimerService::SetClock({});
        // Read straight after SetClock returned, so a reader still between ++inside and --inside
        // would be counted. The sum over 50 rounds must stay 0.
        leftInside += inside;
        state.reset();
    }
    stop = true;
    reader1.join();
    reader2.join();
    EXPECT_EQ(leftInside, 0);
}

TEST(Timing, AWithdrawnTimerServiceIsReportedByName) {
    EXPECT_NO_THROW(TTimerService::Require());
    // Availability is a process-wide switch, so it is turned back on at the end for the tests that
    // follow.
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
    timer.SetOnTimer([&](TObject*) { ++fired; });
    // One millisecond short of the interval. The first pass of the loop then reaches 65 ms, beyond
    // the deadline at 33 but before the one at 66, so it gives exactly one tick.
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

// A 33 ms timer on a loop that turns every 16 ms (a 60 fps frame clock) keeps its cadence: about
// 30 ticks a second, not one every third frame. A loop slower than the interval gets one tick per
// turn: the ticks it missed coalesce instead of arriving in a burst.
TEST(Timing, TimerKeepsItsCadenceOnAFreeLoopAndCoalescesOnASlowOne) {
    // The tolerances are tight enough to catch drift. With 16 ms turns, a timer that restarted
    // from the turn that fired it would tick at 48, 96, 144 ms, about 208 times in 10 s. One that
    // keeps to its 33 ms schedule ticks at 48, 80, 112 ms and comes near 303.
    const struct {
        int LoopMs;
        int WantTicks; // over 10 s
        int Tolerance;
    } cases[] = {
        {16, 303, 3}, // 1000 / 33 = 30.3 a second
        {1, 303, 3},
        {33, 303, 1},
        {90, 111, 1}, // one per turn: 10000 / 90
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.LoopMs);
        ManualClock clock;
        TTimer timer;
        timer.SetInterval(33);
        int fired = 0, mostInOneTurn = 0;
        timer.SetOnTimer([&](TObject*) { ++fired; });
        // Counts whole turns that fit in 10 s: 625 turns of 16 ms, or 111 turns of 90 ms, which
        // end at 9990 ms.
        for (int elapsed = 0; elapsed + c.LoopMs <= 10'000; elapsed += c.LoopMs) {
            clock.AdvanceMs(c.LoopMs);
            // ProcessTimers returns how many callbacks it fired, so with a single timer a value
            // above 1 would mean a burst.
            mostInOneTurn = std::max(mostInOneTurn, TTimer::ProcessTimers());
        }
        EXPECT_NEAR(fired, c.WantTicks, c.Tolerance);
        EXPECT_EQ(mostInOneTurn, 1) << "no burst of missed ticks";
    }
}

TEST(Timing, TimerMayDisableReenableOrFreeItselfInItsCallback) {
    ManualClock clock;
    int fired = 0;
    TTimer restarting;
    restarting.SetInterval(100);
    restarting.SetOnTimer([&](TObject* ASender) {
        ++fired;
        auto* timer = static_cast<TTimer*>(ASender);
        timer->SetEnabled(false);
        timer->SetEnabled(true); // the full interval restarts
    });
    // Fires at 100 ms and restarts there. At 199 ms only 99 ms of the new interval have passed, so
    // nothing happens; at 200 ms it fires again.
    clock.AdvanceMs(100);
    TTimer::ProcessTimers();
    clock.AdvanceMs(99);
    TTimer::ProcessTimers();
    EXPECT_EQ(fired, 1);
    clock.AdvanceMs(1);
    TTimer::ProcessTimers();
    EXPECT_EQ(fired, 2);
    // Disarmed so that it neither fires below nor counts as a pending timer when
    // MillisecondsToNextTimer is checked.
    restarting.SetEnabled(false);

    // Owned by a form, freed from its own callback: the owner must not free it again.
    TObjectPtr<TComponent> form(Create<TComponent>(nullptr));
    auto* selfFreeing = Create<TTimer>(form.get());
    selfFreeing->SetInterval(10);
    int freed = 0;
    selfFreeing->SetOnTimer([&](TObject* ASender) {
        ++freed;
        // Free is the last statement because the sender no longer exists after it. The count lives
        // in the test, not in the timer.
        Free(ASender);
    });
    clock.AdvanceMs(10);
    TTimer::ProcessTimers();
    clock.AdvanceMs(10);
    TTimer::ProcessTimers();
    EXPECT_EQ(freed, 1);
    EXPECT_EQ(form->ComponentCount(), 0);
    // With the restarting timer disabled and the other one freed, no timer is armed, which is
    // reported as -1.
    EXPECT_EQ(TTimer::MillisecondsToNextTimer(), -1);

    // Freeing the owner frees and disarms its timers.
    auto* owned = Create<TTimer>(form.get());
    owned->SetOnTimer([&](TObject*) { ++freed; });
    // The form owns the timer, so this destroys it too. A timer left armed would call its handler
    // on a freed object 5 seconds later.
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
    outer.SetOnTimer([&](TObject*) {
        ++outerFired;
        // The outer timer must not count as due again while its own callback runs, or this call
        // would recurse without end. The inner timer is due in both the nested and the enclosing
        // call, yet may fire in just one of them.
        TTimer::ProcessTimers(); // a modal loop pumping timers
    });
    inner.SetOnTimer([&](TObject*) { ++innerFired; });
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
        // second is captured by reference because its id is not known until the next subscription
        // is made. Removing it here must take effect within the same send, so that listener gets
        // nothing at all.
        manager.Unsubscribe<TContextReset>(second);
    });
    second = manager.SubscribeToMessage<TContextReset>(
        [&](const TObject*, const TMessageBase&) { got.push_back("second"); });
    manager.SubscribeToMessage<TScaleChanged>([&](const TObject*, const TMessageBase& AMessage) {
        // The listener receives a reference to the base type. The cast holds because the
        // subscription was made for TScaleChanged.
        got.push_back("scale " + std::to_string(static_cast<const TScaleChanged&>(AMessage).Value()));
    });
    manager.SendMessage(nullptr, TContextReset{});
    EXPECT_EQ(got, (std::vector<std::string>{"first"}));
    // Unsubscribe also works from the id alone, without naming the message type.
    manager.Unsubscribe(first);
    manager.SendMessage(nullptr, TContextReset{});
    manager.SendMessage(nullptr, TScaleChanged(2.0f));
    EXPECT_EQ(got, (std::vector<std::string>{"first", "scale 2.000000"}));
}

// Once Unsubscribe returns the listener is done: a call running on another thread is waited for,
// and none starts afterwards.
TEST(Messages, UnsubscribeWaitsForACallOnAnotherThread) {
    struct TPing : TMessageBase {};
    TMessageManager manager;
    std::atomic<bool> inside{false};
    std::atomic<int> calls{0};
    std::atomic<bool> finished{false};
    // The sleep keeps this call open while the test thread unsubscribes. Because finished is set
    // after it, an Unsubscribe that returned too early would find finished still false.
    const int id = manager.SubscribeToMessage<TPing>([&](const TObject*, const TMessageBase&) {
        ++calls;
        inside = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        finished = true;
    });
    std::thread sender([&] { manager.SendMessage(nullptr, TPing{}); });
    while (!inside)
        std::this_thread::yield();
    manager.Unsubscribe<TPing>(id);
    EXPECT_TRUE(finished);
    sender.join();
    std::thread late([&] { manager.SendMessage(nullptr, TPing{}); });
    late.join();
    EXPECT_EQ(calls, 1);
    // Many senders against one unsubscribing thread: no call starts after Unsubscribe returned.
    std::atomic<bool> gone{false};
    std::atomic<int> lateCalls{0};
    const int busy = manager.SubscribeToMessage<TPing>([&](const TObject*, const TMessageBase&) {
        if (gone)
            ++lateCalls;
    });
    std::vector<std::thread> senders;
    for (int t = 0; t < 4; ++t)
        senders.emplace_back([&] {
            for (int i = 0; i < 200; ++i)
                manager.SendMessage(nullptr, TPing{});
        });
    // Gives the four senders time to get going, so that Unsubscribe lands among their 800 sends.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    manager.Unsubscribe(busy);
    gone = true;
    for (std::thread& t : senders)
        t.join();
    EXPECT_EQ(lateCalls, 0);
}

// Start and WaitFor from several threads at once: one thread runs, each waiter returns once it
// has finished, and it is joined once.
TEST(Threading, StartAndWaitForFromSeveralThreadsAtOnce) {
    std::atomic<int> runs{0};
    std::atomic<bool> release{false};
    // The body holds until release is set, so a waiter that returns before then has not really
    // waited for the thread to finish.
    auto thread = std::make_unique<TLambdaThread>([&](TLambdaThread&) {
        ++runs;
        while (!release)
            std::this_thread::yield();
    });
    std::vector<std::thread> callers;
    std::atomic<int> returned{0};
    for (int t = 0; t < 4; ++t)
        callers.emplace_back([&] {
            thread->Start();
            thread->WaitFor();
            ++returned;
        });
    // Gives the callers time to reach WaitFor before the check that none has returned.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(returned, 0);
    release = true;
    for (std::thread& c : callers)
        c.join();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(returned, 4);
    EXPECT_TRUE(thread->Finished());
}

// A thread the system cannot create (here for want of address space for its stack) is an error
// from Start; the object stays unstarted, so waiting for it and freeing it return at once.
TEST(Threading, AThreadThatCannotBeCreatedIsAnErrorAndNothingWaitsForIt) {
#ifdef VANTREL_TEST_NO_MEMORY_BOUND
    GTEST_SKIP() << "the sanitizers reserve the address space this test takes away";
#else
    const std::string result = TestSupport::WithinMemory(1 << 20, []() -> std::string {
        // Bounds a wait that would never return: unless handled, SIGALRM ends the process after 10
        // seconds.
        alarm(10);
        // Stacks larger than any kept from earlier threads, so the new one needs fresh memory.
        pthread_attr_t attributes;
        pthread_attr_init(&attributes);
        pthread_attr_setstacksize(&attributes, size_t(64) << 20);
        // Changes the process-wide default, which applies to threads created without attributes of
        // their own. A 64 MiB stack cannot fit in the 1 << 20 bytes given to WithinMemory.
        pthread_setattr_default_np(&attributes);
        pthread_attr_destroy(&attributes);
        std::string text;
        {
            // The inner block destroys the thread object before " / done" is added, so that ending
            // shows that both WaitFor and the destructor returned.
            TLambdaThread thread([](TLambdaThread&) {});
            try {
                thread.Start();
                text = "started";
            } catch (const EThread& error) {
                text = error.what();
            }
            text += thread.Started() ? " / started" : " / not started";
            thread.WaitFor();
        }
        return text + " / done";
    });
    // rfind with position 0 matches only at the start of the text, which makes this a prefix
    // check.
    EXPECT_EQ(result.rfind("Cannot create thread: ", 0), 0u) << result;
    EXPECT_NE(result.find(" / not started / done"), std::string::npos) << result;
#endif
}

TEST(Timing, TimersRefuseUseFromAnotherThread) {
    ManualClock clock;
    TTimer timer;
    timer.SetInterval(10);
    // Starts disabled so that the refused "arm" call would show up as a change in Enabled.
    timer.SetEnabled(false);
    int fired = 0;
    timer.SetOnTimer([&](TObject*) { ++fired; });
    const std::string refused = "TTimer can only be used from the main thread";
    const std::vector<std::pair<const char*, std::function<void()>>> cases = {
        {"arm", [&] { timer.SetEnabled(true); }},
        {"interval", [&] { timer.SetInterval(20); }},
        {"handler", [&] { timer.SetOnTimer(nullptr); }},
        {"process", [] { TTimer::ProcessTimers(); }},
        {"create", [] { TTimer other; }},
    };
    for (const auto& [name, work] : cases)
        EXPECT_EQ(InvalidOperationOnAnotherThread(work), refused) << name;
    // Nothing the refused calls tried took effect.
    EXPECT_FALSE(timer.Enabled());
    EXPECT_EQ(timer.Interval(), 10u);
    // Firing once after 10 ms shows that the refused calls replaced neither the interval nor the
    // handler, which "handler" had tried to clear.
    timer.SetEnabled(true);
    clock.AdvanceMs(10);
    EXPECT_EQ(TTimer::ProcessTimers(), 1);
    EXPECT_EQ(fired, 1);
}

TEST(Timing, ACallbackMayFreeItsOwnAndAnotherDueTimer) {
    ManualClock clock;
    // Armed in this order, so they fire in this order when due together.
    auto* first = Create<TTimer>(nullptr);
    auto* second = Create<TTimer>(nullptr);
    TObjectPtr<TTimer> third(Create<TTimer>(nullptr));
    std::vector<std::string> fired;
    first->SetOnTimer([&](TObject* ASender) {
        fired.push_back("first");
        Free(second); // due in this same call: must be skipped, not touched (ASan)
        Free(ASender);
    });
    second->SetOnTimer([&](TObject*) { fired.push_back("second"); });
    third->SetOnTimer([&](TObject*) { fired.push_back("third"); });
    for (auto* timer : {first, second, third.get()})
        timer->SetInterval(10);
    clock.AdvanceMs(10);
    // Three timers are due, but the first frees the second, so the first and third fire and the
    // count is 2. Ten milliseconds later only the third is left, giving 1.
    EXPECT_EQ(TTimer::ProcessTimers(), 2);
    clock.AdvanceMs(10);
    EXPECT_EQ(TTimer::ProcessTimers(), 1);
    EXPECT_EQ(fired, (std::vector<std::string>{"first", "third", "third"}));
}
