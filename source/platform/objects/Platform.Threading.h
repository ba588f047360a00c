// Threads and the main-thread dispatcher, object monitors, the stopwatch and the timer service on an
// injectable clock, main-loop timers and the message manager.
//
// The main thread owns the user interface, every GL call and all rendering. Other threads hand work to
// it through `TThread::Synchronize` (caller blocks) or `TThread::Queue` (caller continues); the main loop
// runs that work in `CheckSynchronize`. Every blocking wait on the main thread keeps draining it, so a
// worker blocked in `Synchronize` can never deadlock a main-thread `WaitFor`.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <typeindex>
#include <vector>

#include "platform/objects/Platform.Classes.h"
#include "platform/runtime/Platform.SysUtils.h"

namespace Platform {

PLATFORM_DECLARE_EXCEPTION(EThread, Exception);
// A platform service the caller needs is missing; the message names the service.
PLATFORM_DECLARE_EXCEPTION(EUnsupportedPlatformService, Exception);
// An object was used in a way its state or its thread does not allow.
PLATFORM_DECLARE_EXCEPTION(EInvalidOperation, Exception);

// Records the calling thread as the main thread: the one that owns the user interface, GL and the
// timers. Start-up calls it first (`Vantrel::Initialize`, the test executables' environment). Until it
// is called, the main thread is the one that ran static initialisation, which for a program linking
// the engine statically is the thread that runs `main`.
void SetMainThread();

using TThreadProcedure = std::function<void()>;

enum class TThreadPriority { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

// A thread whose work is the virtual `Execute`. The constructor never starts the thread (a virtual
// call from a base constructor would miss the override): a thread created running starts in
// `AfterConstruction`, which `Platform::Create` runs once the object is whole.
class TThread : public TObject {
    PLATFORM_CLASS(TThread, TObject)
public:
    explicit TThread(bool ACreateSuspended = true);
    // Terminates and waits for a started thread. A thread freed through Free has already stopped
    // (BeforeDestruction); one destroyed otherwise must be stopped by the derived destructor
    // (`Terminate(); WaitFor();`), as Execute may use the derived class's fields.
    ~TThread() override;
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    void AfterConstruction() override;
    // Terminates and waits while the whole object, Execute's override included, still exists.
    void BeforeDestruction() override;

    // Starts the thread once; a thread the system cannot create raises EThread and stays unstarted.
    void Start();
    void Terminate() { FTerminated = true; }
    bool Terminated() const { return FTerminated; }
    bool Started() const { return FStarted; }
    bool Finished() const;
    // Blocks until Execute has returned. On the main thread the wait keeps draining synchronize
    // and queue requests. Any number of threads may wait at once; the thread is joined once.
    void WaitFor();

    // Best effort: Linux refuses most priority changes without privileges; the value is kept.
    TThreadPriority Priority() const { return FPriority; }
    void SetPriority(TThreadPriority APriority) { FPriority = APriority; }

    // Runs on the main thread after Execute returns (through Synchronize).
    TNotifyEvent OnTerminate;
    // What escaped Execute, if anything (it is also logged).
    std::exception_ptr FatalException() const { return FFatalException; }

    // Runs AProc on the main thread and waits for it; runs it at once when called on the main thread.
    // An exception raised by AProc is raised again in the calling thread.
    static void Synchronize(TThread* AThread, const TThreadProcedure& AProc);
    void Synchronize(const TThreadProcedure& AProc) { Synchronize(this, AProc); }
    // Posts AProc to the main thread and returns; it runs on a later drain, even when posted from the
    // main thread. AOwner tags the work so `RemoveQueuedEvents` can drop it before its owner dies.
    static void Queue(const void* AOwner, TThreadProcedure AProc);
    // Work tagged with this thread: what has not run when the thread object goes is dropped.
    void Queue(TThreadProcedure AProc) { Queue(this, std::move(AProc)); }
    static void RemoveQueuedEvents(const void* AOwner);

    static bool IsMainThread();
    static std::thread::id MainThreadID();
    static void Sleep(int AMilliseconds);
    static void Yield();
    static uint64_t GetTickCount64();

protected:
    virtual void Execute() = 0;

private:
    void Run();

    std::mutex FHandleLock; // guards FHandle: Start, WaitFor and the destructor may meet
    std::thread FHandle;
    std::atomic<bool> FTerminated{false};
    std::atomic<bool> FStarted{false};
    bool FCreateSuspended;
    bool FFinished = false; // guarded by the dispatcher lock
    TThreadPriority FPriority = TThreadPriority::tpNormal;
    std::exception_ptr FFatalException;
};

// Runs the synchronize and queue requests posted so far (work posted while draining waits for the
// next drain). When nothing is pending it waits up to ATimeoutMs for a request first. Must be called
// on the main thread. Returns true when something ran. Exceptions from queued work are logged and
// the drain goes on.
bool CheckSynchronize(int ATimeoutMs = 0);

// Waits on the main thread until APredicate holds, draining requests meanwhile; other threads just
// poll. Building block of every blocking main-thread wait (WaitFor, modal loops).
void WaitWhileDraining(const std::function<bool()>& APredicate);

// Wakes a thread waiting in CheckSynchronize/WaitWhileDraining so it re-tests its condition.
void WakeMainThread();

// Called (on the posting thread) after work is posted to the main thread and by WakeMainThread, so
// a main loop that sleeps in its window system rather than in CheckSynchronize wakes up too. A
// plain function: it runs on any thread and must not block. Returns the previous hook.
using TMainThreadWakeHook = void (*)();
TMainThreadWakeHook SetMainThreadWakeHook(TMainThreadWakeHook AHook);

// Per-object recursive lock: a member of the object it guards. Satisfies Lockable, so it works with
// std::scoped_lock.
class TMonitor {
public:
    void Enter() { FMutex.lock(); }
    bool TryEnter() { return FMutex.try_lock(); }
    void Exit() { FMutex.unlock(); }
    void lock() { FMutex.lock(); }
    bool try_lock() { return FMutex.try_lock(); }
    void unlock() { FMutex.unlock(); }

private:
    std::recursive_mutex FMutex;
};

// The process clock behind the stopwatch, the timer service and the main-loop timers. Tests inject
// their own clock to step time by hand.
class TTimerService {
public:
    // Monotonic time in ticks of 100 ns.
    using TClock = std::function<int64_t()>;

    // Monotonic seconds. Reading the clock takes no lock: any thread may call these every frame.
    static double GetTick();
    static int64_t GetTicks();
    // Installs AClock (an empty one restores the steady clock); returns the previous clock once no
    // thread is still inside it, so the caller may destroy what it captured. Must not be called from
    // inside a clock.
    static TClock SetClock(TClock AClock);

    // The service is always there, unless a test withdraws it to see its users cope without.
    static bool Available();
    static void SetAvailable(bool AValue);
    // Raises EUnsupportedPlatformService "IFMXTimerService" when the service is not available.
    static void Require();
};

// Frame clocks: threads that hand frame ticks to the main thread, paced by the platform clock (the
// engine's viewport clock is one). Each active clock says when, on the platform clock, its next
// tick is due, and says it again once a tick has been handed over and handled. A run that keeps its
// own time (an off-screen run) asks at each step whether a clock is still due: only then is a
// frame still coming for the step; otherwise the step ends with what is on screen. Any thread.
class TFrameClocks {
public:
    // AClock (any address that names the clock) is active; its next tick is due at ANextDue ticks
    // of the platform clock. Called again after each tick.
    static void SetNextDue(const void* AClock, int64_t ANextDue);
    // AClock is inactive or gone.
    static void Remove(const void* AClock);
    // Whether an active clock's tick is due by ANow and not yet handled.
    static bool AnyDue(int64_t ANow);
};

class TStopwatch {
public:
    static constexpr int64_t Frequency = 10'000'000;

    static TStopwatch StartNew();
    static TStopwatch Create() { return {}; }
    static int64_t GetTimeStamp() { return TTimerService::GetTicks(); }

    void Start();
    void Stop();
    void Reset();
    void Restart();
    bool IsRunning() const { return FRunning; }
    int64_t ElapsedTicks() const;
    int64_t ElapsedMilliseconds() const { return ElapsedTicks() / (Frequency / 1000); }
    double ElapsedSeconds() const { return static_cast<double>(ElapsedTicks()) / Frequency; }

private:
    int64_t FElapsed = 0;
    int64_t FStartStamp = 0;
    bool FRunning = false;
};

// A main-thread timer: `OnTimer` runs from `TTimer::ProcessTimers` (called by the main loop) once the
// interval has passed, at most once per call. Ticks keep their cadence (due every interval from
// the moment the timer was armed, so a free loop sees 1000 / interval ticks a second); when the
// loop falls a whole interval or more behind, the missed ticks coalesce into one and the cadence
// restarts from that moment. The
// callback may disable, re-enable or free its own timer or another one. Making a timer, arming or
// disarming it, changing its interval or handler and processing timers are main-thread operations;
// another thread gets EInvalidOperation.
class TTimer : public TComponent {
    PLATFORM_CLASS(TTimer, TComponent)
public:
    // Raises EInvalidOperation off the main thread.
    explicit TTimer(TComponent* AOwner = nullptr);
    ~TTimer() override;

    uint32_t Interval() const { return FInterval; }
    void SetInterval(uint32_t AMilliseconds);
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool AValue);

    // The handler receives the timer as its sender.
    const TNotifyEvent& OnTimer() const { return FOnTimer; }
    void SetOnTimer(TNotifyEvent AHandler);

    // Fires every due timer; returns how many fired. Main thread only.
    static int ProcessTimers();
    // Milliseconds until the next timer is due (-1 when none is enabled).
    static int64_t MillisecondsToNextTimer();

private:
    void Arm();
    void Disarm();

    TNotifyEvent FOnTimer;
    uint32_t FInterval = 1000;
    bool FEnabled = true;
    uint64_t FSerial = 0; // registration id while armed; 0 when not armed
    friend struct TTimerRegistry;
};

// Base of messages sent through TMessageManager; subscriptions are by the message's dynamic type.
class TMessageBase {
public:
    virtual ~TMessageBase() = default;
};

template <class T> class TMessage : public TMessageBase {
public:
    explicit TMessage(T AValue) : FValue(std::move(AValue)) {}
    const T& Value() const { return FValue; }

private:
    T FValue;
};

class TMessageManager {
public:
    using TMessageListener = std::function<void(const TObject* ASender, const TMessageBase& AMessage)>;

    static TMessageManager& DefaultManager();

    int SubscribeToMessage(std::type_index AMessageClass, TMessageListener AListener);
    template <class M> int SubscribeToMessage(TMessageListener AListener) {
        return SubscribeToMessage(std::type_index(typeid(M)), std::move(AListener));
    }
    // Once Unsubscribe returns, the listener is not called again: a call already running on
    // another thread is waited for (a listener may unsubscribe itself, or others, from inside a call).
    void Unsubscribe(std::type_index AMessageClass, int AId);
    template <class M> void Unsubscribe(int AId) { Unsubscribe(std::type_index(typeid(M)), AId); }
    // By id alone (ids are unique across message types).
    void Unsubscribe(int AId);
    // Delivers AMessage to the current subscribers of its type, in subscription order. A listener
    // may unsubscribe itself or others while the message is being sent.
    void SendMessage(const TObject* ASender, const TMessageBase& AMessage);

private:
    struct TSubscription {
        std::type_index MessageClass;
        int Id;
        std::shared_ptr<TMessageListener> Listener;
    };
    struct TCall {
        int Id;
        std::thread::id Thread;
    };
    // Under FLock: waits until no other thread is inside a call of listener AId.
    void WaitForCalls(std::unique_lock<std::mutex>& ALock, int AId);

    std::mutex FLock;
    std::condition_variable FCallEnded;
    std::vector<TSubscription> FSubscriptions;
    std::vector<TCall> FCalls; // listener calls in progress
    int FNextId = 1;
};

} // namespace Platform
