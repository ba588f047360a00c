#include "platform/objects/Platform.Threading.h"
#include "platform/objects/Platform.FormEvents.h"

#include "platform/runtime/Platform.Log.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

namespace Platform {

namespace {

// Start-up names the main thread (SetMainThread). Until then it is the thread that ran static
// initialisation: the thread of `main` for a statically linked program.
std::atomic<std::thread::id> GMainThreadId{std::this_thread::get_id()};

struct TSyncRequest {
    TThreadProcedure Proc;
    const void* Owner = nullptr;
    uint64_t Serial = 0; // order of posting
    // Set for Synchronize: the caller waits until Done and takes Error.
    bool Blocking = false;
    bool Done = false;
    std::exception_ptr Error;
};

struct TDispatcher {
    std::mutex Lock;
    std::condition_variable Changed;
    std::deque<std::shared_ptr<TSyncRequest>> Pending;
    uint64_t NextSerial = 1;
    uint64_t Wakes = 0;

    // Under Lock.
    void Post(std::shared_ptr<TSyncRequest> ARequest) {
        ARequest->Serial = NextSerial++;
        Pending.push_back(std::move(ARequest));
    }
};

TDispatcher& Dispatcher() {
    static TDispatcher dispatcher;
    return dispatcher;
}

std::atomic<TMainThreadWakeHook> GWakeHook{nullptr};

void CallWakeHook() {
    if (TMainThreadWakeHook hook = GWakeHook.load())
        hook();
}

std::string DescribeException(const std::exception_ptr& AError) {
    try {
        std::rethrow_exception(AError);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}

} // namespace

PLATFORM_IMPLEMENT_CLASS(TThread, "Platform.Threading") {}

TThread::TThread(bool ACreateSuspended) : FCreateSuspended(ACreateSuspended) {}

TThread::~TThread() {
    if (FStarted) {
        Terminate();
        WaitFor();
    }
    RemoveQueuedEvents(this);
}

void TThread::AfterConstruction() {
    if (!FCreateSuspended)
        Start();
}

void TThread::BeforeDestruction() {
    if (FStarted) {
        Terminate();
        WaitFor();
    }
}

// Started is set only once the handle exists, under the lock a waiter takes to read it; a thread
// the system refuses leaves the object as it was, so nobody waits for a thread that never ran.
void TThread::Start() {
    std::scoped_lock lock(FHandleLock);
    if (FStarted)
        return;
    try {
        FHandle = std::thread([this] { Run(); });
    } catch (const std::system_error& error) {
        throw EThread(std::string("Cannot create thread: ") + error.what());
    }
    FStarted = true;
}

void TThread::Run() {
    try {
        Execute();
    } catch (...) {
        FFatalException = std::current_exception();
        Log::d("Thread terminated by an exception: " + DescribeException(FFatalException));
    }
    if (OnTerminate) {
        try {
            Synchronize(this, [this] { OnTerminate(this); });
        } catch (...) {
            Log::d("Thread OnTerminate raised: " + DescribeException(std::current_exception()));
        }
    }
    auto& d = Dispatcher();
    {
        std::scoped_lock lock(d.Lock);
        FFinished = true;
    }
    d.Changed.notify_all();
}

bool TThread::Finished() const {
    std::scoped_lock lock(Dispatcher().Lock);
    return FFinished;
}

void TThread::WaitFor() {
    {
        std::scoped_lock lock(FHandleLock);
        if (!FStarted)
            return;
        if (FHandle.get_id() == std::this_thread::get_id())
            throw EThread("Thread cannot wait for itself");
    }
    WaitWhileDraining([this] { return FFinished; });
    // The first waiter joins; the others find the handle joined when the lock comes to them.
    std::scoped_lock lock(FHandleLock);
    if (FHandle.joinable())
        FHandle.join();
}

void TThread::Synchronize(TThread* /*AThread*/, const TThreadProcedure& AProc) {
    if (IsMainThread()) {
        AProc();
        return;
    }
    auto request = std::make_shared<TSyncRequest>();
    request->Proc = AProc;
    request->Blocking = true;
    auto& d = Dispatcher();
    {
        std::scoped_lock lock(d.Lock);
        d.Post(request);
    }
    d.Changed.notify_all();
    CallWakeHook();
    std::unique_lock lock(d.Lock);
    d.Changed.wait(lock, [&] { return request->Done; });
    if (request->Error)
        std::rethrow_exception(request->Error);
}

void TThread::Queue(const void* AOwner, TThreadProcedure AProc) {
    auto request = std::make_shared<TSyncRequest>();
    request->Proc = std::move(AProc);
    request->Owner = AOwner;
    auto& d = Dispatcher();
    {
        std::scoped_lock lock(d.Lock);
        d.Post(std::move(request));
    }
    d.Changed.notify_all();
    CallWakeHook();
}

void TThread::RemoveQueuedEvents(const void* AOwner) {
    auto& d = Dispatcher();
    std::scoped_lock lock(d.Lock);
    std::erase_if(d.Pending, [&](const auto& r) { return !r->Blocking && r->Owner == AOwner; });
}

void SetMainThread() {
    GMainThreadId = std::this_thread::get_id();
}

bool TThread::IsMainThread() {
    return std::this_thread::get_id() == GMainThreadId.load();
}

std::thread::id TThread::MainThreadID() {
    return GMainThreadId.load();
}

void TThread::Sleep(int AMilliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::max(AMilliseconds, 0)));
}

void TThread::Yield() {
    std::this_thread::yield();
}

uint64_t TThread::GetTickCount64() {
    return static_cast<uint64_t>(TTimerService::GetTicks() / (TStopwatch::Frequency / 1000));
}

bool CheckSynchronize(int ATimeoutMs) {
    if (!TThread::IsMainThread())
        throw EThread("CheckSynchronize must be called on the main thread");
    auto& d = Dispatcher();
    uint64_t last = 0;
    {
        std::unique_lock lock(d.Lock);
        if (d.Pending.empty() && ATimeoutMs > 0)
            d.Changed.wait_for(lock, std::chrono::milliseconds(ATimeoutMs),
                               [&] { return !d.Pending.empty(); });
        if (d.Pending.empty())
            return false;
        last = d.Pending.back()->Serial;
    }
    // One request at a time off the shared queue: work that RemoveQueuedEvents drops while this
    // drain runs (its owner freed by an earlier request) must not run after all.
    bool ran = false;
    for (;;) {
        std::shared_ptr<TSyncRequest> request;
        {
            std::scoped_lock lock(d.Lock);
            if (d.Pending.empty() || d.Pending.front()->Serial > last)
                break;
            request = std::move(d.Pending.front());
            d.Pending.pop_front();
        }
        ran = true;
        try {
            request->Proc();
        } catch (...) {
            if (request->Blocking)
                request->Error = std::current_exception();
            else
                Log::d("Queued procedure raised: " + DescribeException(std::current_exception()));
        }
        if (request->Blocking) {
            {
                std::scoped_lock lock(d.Lock);
                request->Done = true;
                // The waiting thread keeps the last reference, so an error it rethrows and reads
                // is freed on that thread, after the read, and never here.
                request.reset();
            }
            d.Changed.notify_all();
        }
    }
    return ran;
}

void WaitWhileDraining(const std::function<bool()>& APredicate) {
    auto& d = Dispatcher();
    const bool mainThread = TThread::IsMainThread();
    for (;;) {
        if (mainThread)
            CheckSynchronize();
        std::unique_lock lock(d.Lock);
        if (APredicate())
            return;
        const uint64_t wakes = d.Wakes;
        // The predicate is tested under the dispatcher lock; whoever changes what it reads notifies
        // `Changed` after taking that lock, so no wake-up is lost.
        d.Changed.wait(
            lock, [&] { return APredicate() || d.Wakes != wakes || (mainThread && !d.Pending.empty()); });
    }
}

void WakeMainThread() {
    auto& d = Dispatcher();
    {
        std::scoped_lock lock(d.Lock);
        ++d.Wakes;
    }
    d.Changed.notify_all();
    CallWakeHook();
}

TMainThreadWakeHook SetMainThreadWakeHook(TMainThreadWakeHook AHook) {
    return GWakeHook.exchange(AHook);
}

// Clock

namespace {

int64_t SteadyTicks() {
    using namespace std::chrono;
    return duration_cast<duration<int64_t, std::ratio<1, TStopwatch::Frequency>>>(
               steady_clock::now().time_since_epoch())
        .count();
}

// The installed clock, read without a lock. Readers announce themselves in the counter of the
// current epoch; a replacement swaps the pointer, opens the next epoch and waits until the readers
// of the previous one are gone before it hands the old clock back. A reader that announced itself in
// an epoch that closed meanwhile withdraws and tries again (it never read the pointer), so the wait
// ends once the readers that could hold the old clock have left it.
struct TClockSlot {
    std::atomic<TTimerService::TClock*> Current{nullptr}; // none: the steady clock
    std::atomic<uint64_t> Epoch{0};
    std::atomic<int64_t> Readers[2]{};
    std::mutex Replacing; // serialises replacements, never taken by readers
};

constinit TClockSlot GClock;

class TClockReader {
public:
    TClockReader() {
        for (;;) {
            const uint64_t epoch = GClock.Epoch.load();
            FReaders = &GClock.Readers[epoch & 1];
            FReaders->fetch_add(1);
            if (GClock.Epoch.load() == epoch)
                return;
            FReaders->fetch_sub(1);
        }
    }
    ~TClockReader() { FReaders->fetch_sub(1); }
    TClockReader(const TClockReader&) = delete;
    TClockReader& operator=(const TClockReader&) = delete;

private:
    std::atomic<int64_t>* FReaders;
};

} // namespace

int64_t TTimerService::GetTicks() {
    if (GClock.Current.load() == nullptr)
        return SteadyTicks();
    TClockReader reader;
    const TClock* clock = GClock.Current.load();
    return clock ? (*clock)() : SteadyTicks();
}

double TTimerService::GetTick() {
    return static_cast<double>(GetTicks()) / TStopwatch::Frequency;
}

TTimerService::TClock TTimerService::SetClock(TClock AClock) {
    std::scoped_lock lock(GClock.Replacing);
    std::unique_ptr<TClock> previous(
        GClock.Current.exchange(AClock ? new TClock(std::move(AClock)) : nullptr));
    const uint64_t closed = GClock.Epoch.fetch_add(1);
    while (GClock.Readers[closed & 1].load() != 0)
        std::this_thread::yield();
    return previous ? std::move(*previous) : TClock();
}

namespace {
std::atomic<bool> GTimerServiceAvailable{true};
} // namespace

bool TTimerService::Available() {
    return GTimerServiceAvailable;
}

void TTimerService::SetAvailable(bool AValue) {
    GTimerServiceAvailable = AValue;
}

void TTimerService::Require() {
    if (!Available())
        throw EUnsupportedPlatformService("IFMXTimerService");
}

namespace {
struct TFrameClockTable {
    std::mutex Lock;
    std::map<const void*, int64_t> NextDue;
};
TFrameClockTable& FrameClockTable() {
    static TFrameClockTable table;
    return table;
}
} // namespace

void TFrameClocks::SetNextDue(const void* AClock, int64_t ANextDue) {
    auto& table = FrameClockTable();
    std::scoped_lock lock(table.Lock);
    table.NextDue[AClock] = ANextDue;
}

void TFrameClocks::Remove(const void* AClock) {
    auto& table = FrameClockTable();
    std::scoped_lock lock(table.Lock);
    table.NextDue.erase(AClock);
}

bool TFrameClocks::AnyDue(int64_t ANow) {
    auto& table = FrameClockTable();
    std::scoped_lock lock(table.Lock);
    return std::any_of(table.NextDue.begin(), table.NextDue.end(),
                       [&](const auto& AEntry) { return AEntry.second <= ANow; });
}

TStopwatch TStopwatch::StartNew() {
    TStopwatch watch;
    watch.Start();
    return watch;
}

void TStopwatch::Start() {
    if (FRunning)
        return;
    FStartStamp = GetTimeStamp();
    FRunning = true;
}

void TStopwatch::Stop() {
    if (!FRunning)
        return;
    FElapsed += GetTimeStamp() - FStartStamp;
    FRunning = false;
}

void TStopwatch::Reset() {
    FElapsed = 0;
    FRunning = false;
}

void TStopwatch::Restart() {
    Reset();
    Start();
}

int64_t TStopwatch::ElapsedTicks() const {
    return FElapsed + (FRunning ? GetTimeStamp() - FStartStamp : 0);
}

// Timers

namespace {

void CheckTimerThread() {
    if (!TThread::IsMainThread())
        throw EInvalidOperation("TTimer can only be used from the main thread");
}

int64_t IntervalTicks(uint32_t AMilliseconds) {
    return int64_t(AMilliseconds) * (TStopwatch::Frequency / 1000);
}

} // namespace

// Armed timers by registration serial. The firing loop works from what it copied under the lock (the
// serial, the interval, the handler) and looks a timer up again by serial before each call, so a timer
// that a callback freed, re-armed or disabled is simply skipped and never touched.
struct TTimerRegistry {
    struct TEntry {
        TTimer* Timer;
        int64_t Due;
        int64_t Interval; // ticks
    };
    std::mutex Lock;
    std::map<uint64_t, TEntry> Armed;
    uint64_t NextSerial = 1;

    static TTimerRegistry& Get() {
        static TTimerRegistry registry;
        return registry;
    }
};

PLATFORM_IMPLEMENT_CLASS(TTimer, "Platform.Threading") {
    c.Property("Interval", &TTimer::Interval, &TTimer::SetInterval, uint32_t(1000));
    c.Property("Enabled", &TTimer::Enabled, &TTimer::SetEnabled, true);
}

TTimer::TTimer(TComponent* AOwner) : TComponent(AOwner) {
    CheckTimerThread();
    Arm();
}

TTimer::~TTimer() {
    Disarm();
}

void TTimer::SetInterval(uint32_t AMilliseconds) {
    CheckTimerThread();
    FInterval = AMilliseconds;
    Disarm();
    Arm();
}

void TTimer::SetEnabled(bool AValue) {
    CheckTimerThread();
    if (FEnabled == AValue)
        return;
    FEnabled = AValue;
    Disarm();
    Arm();
}

void TTimer::SetOnTimer(TNotifyEvent AHandler) {
    CheckTimerThread();
    FOnTimer = std::move(AHandler);
}

void TTimer::Arm() {
    if (!FEnabled || FInterval == 0)
        return;
    auto& r = TTimerRegistry::Get();
    const int64_t interval = IntervalTicks(FInterval);
    const int64_t due = TTimerService::GetTicks() + interval;
    std::scoped_lock lock(r.Lock);
    FSerial = r.NextSerial++;
    r.Armed.emplace(FSerial, TTimerRegistry::TEntry{this, due, interval});
}

void TTimer::Disarm() {
    if (FSerial == 0)
        return;
    auto& r = TTimerRegistry::Get();
    std::scoped_lock lock(r.Lock);
    r.Armed.erase(FSerial);
    FSerial = 0;
}

int TTimer::ProcessTimers() {
    CheckTimerThread();
    auto& r = TTimerRegistry::Get();
    const int64_t now = TTimerService::GetTicks();
    std::vector<uint64_t> due;
    {
        std::scoped_lock lock(r.Lock);
        for (const auto& [serial, entry] : r.Armed)
            if (entry.Due <= now)
                due.push_back(serial);
    }
    int fired = 0;
    for (uint64_t serial : due) {
        TTimer* sender = nullptr;
        TNotifyEvent handler; // a copy: the callback may free the timer and its handler with it
        {
            std::scoped_lock lock(r.Lock);
            auto it = r.Armed.find(serial);
            // Gone, or already fired by a nested call (a modal loop inside a callback).
            if (it == r.Armed.end() || it->second.Due > now)
                continue;
            // The next tick keeps the timer's cadence: a tick handled a little late does not
            // push every later one back. Ticks the loop was too busy to handle coalesce into
            // this one, and the cadence starts again from now.
            it->second.Due += it->second.Interval;
            if (it->second.Due <= now)
                it->second.Due = now + it->second.Interval;
            sender = it->second.Timer;
            handler = sender->FOnTimer;
        }
        if (!handler)
            continue;
        ++fired;
        try {
            handler(sender);
        } catch (...) {
            Log::d("Timer handler raised: " + DescribeException(std::current_exception()));
        }
    }
    return fired;
}

int64_t TTimer::MillisecondsToNextTimer() {
    auto& r = TTimerRegistry::Get();
    const int64_t now = TTimerService::GetTicks();
    std::scoped_lock lock(r.Lock);
    int64_t next = -1;
    for (const auto& [serial, entry] : r.Armed) {
        const int64_t ms = std::max<int64_t>(0, (entry.Due - now + 9'999) / 10'000);
        if (next < 0 || ms < next)
            next = ms;
    }
    return next;
}

// Messages

TMessageManager& TMessageManager::DefaultManager() {
    static TMessageManager manager;
    return manager;
}

int TMessageManager::SubscribeToMessage(std::type_index AMessageClass, TMessageListener AListener) {
    std::scoped_lock lock(FLock);
    const int id = FNextId++;
    FSubscriptions.push_back({AMessageClass, id, std::make_shared<TMessageListener>(std::move(AListener))});
    return id;
}

void TMessageManager::WaitForCalls(std::unique_lock<std::mutex>& ALock, int AId) {
    const std::thread::id self = std::this_thread::get_id();
    FCallEnded.wait(ALock, [&] {
        return std::none_of(FCalls.begin(), FCalls.end(),
                            [&](const TCall& c) { return c.Id == AId && c.Thread != self; });
    });
}

void TMessageManager::Unsubscribe(std::type_index AMessageClass, int AId) {
    std::unique_lock lock(FLock);
    std::erase_if(FSubscriptions,
                  [&](const auto& s) { return s.Id == AId && s.MessageClass == AMessageClass; });
    WaitForCalls(lock, AId);
}

void TMessageManager::Unsubscribe(int AId) {
    std::unique_lock lock(FLock);
    std::erase_if(FSubscriptions, [&](const auto& s) { return s.Id == AId; });
    WaitForCalls(lock, AId);
}

// A listener is looked up and marked as called in one step under the lock, so an Unsubscribe
// either comes first (and the call is skipped) or waits for the call to end.
void TMessageManager::SendMessage(const TObject* ASender, const TMessageBase& AMessage) {
    const std::type_index type(typeid(AMessage));
    std::vector<std::pair<int, std::shared_ptr<TMessageListener>>> targets;
    {
        std::scoped_lock lock(FLock);
        for (const auto& s : FSubscriptions)
            if (s.MessageClass == type)
                targets.emplace_back(s.Id, s.Listener);
    }
    const std::thread::id self = std::this_thread::get_id();
    for (const auto& [id, listener] : targets) {
        {
            std::scoped_lock lock(FLock);
            if (std::none_of(FSubscriptions.begin(), FSubscriptions.end(),
                             [&, id = id](const auto& s) { return s.Id == id; }))
                continue;
            FCalls.push_back({id, self});
        }
        struct TCallEnd {
            TMessageManager& Manager;
            int Id;
            std::thread::id Thread;
            ~TCallEnd() {
                {
                    std::scoped_lock lock(Manager.FLock);
                    const auto call =
                        std::find_if(Manager.FCalls.begin(), Manager.FCalls.end(),
                                     [&](const TCall& c) { return c.Id == Id && c.Thread == Thread; });
                    if (call != Manager.FCalls.end())
                        Manager.FCalls.erase(call);
                }
                Manager.FCallEnded.notify_all();
            }
        } end{*this, id, self};
        (*listener)(ASender, AMessage);
    }
}

namespace {

const bool GTimerEvents = [] {
    RegisterFormEvent("OnTimer", &TTimer::OnTimer, &TTimer::SetOnTimer);
    return true;
}();

} // namespace

} // namespace Platform
