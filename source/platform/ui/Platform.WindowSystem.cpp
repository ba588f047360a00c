#include "platform/ui/Platform.WindowSystem.h"

#include "platform/objects/Platform.Threading.h"
#include "platform/runtime/Platform.Log.h"
#include "platform/ui/Platform.SdlWindows.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string_view>
#include <unistd.h>

namespace Platform {

namespace {

std::unique_ptr<TWindowBackEnd>& CurrentBackEnd() {
    static std::unique_ptr<TWindowBackEnd> backEnd;
    return backEnd;
}

// Other threads reach the back end only to wake it, through this copy of the pointer.
std::atomic<TWindowBackEnd*> GWakeTarget{nullptr};

// Lock-free, so a signal handler may set it.
std::atomic<bool> GTerminateRequested{false};
std::atomic<int> GTerminateSignal{0};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

int PositiveSetting(const char* AName, int ADefault) {
    const char* text = std::getenv(AName);
    if (!text)
        return ADefault;
    int32_t value = 0;
    if (TryStrToInt(text, value) && value > 0)
        return value;
    // A count written as plain digits that does not fit is too large, not "no number".
    const std::string_view digits(text);
    if (!digits.empty() &&
        std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
        digits.find_first_not_of('0') != std::string_view::npos)
        throw ESettingError(std::string(AName) + "=" + text + " is too large (at most " +
                            std::to_string(std::numeric_limits<int32_t>::max()) + ")");
    throw ESettingError(std::string(AName) + "=" + text + " is no positive number");
}

// How long, in real time, a run waits after a step for its frame to be asked for, while a frame
// clock owes its tick for the step.
constexpr int CRunStepWaitMs = 200;

int64_t NowNs() {
    return std::chrono::steady_clock::now().time_since_epoch() / std::chrono::nanoseconds(1);
}

// What a run writes: "frame-" and five or more digits, ".png".
bool IsFrameFileName(const std::string& AName) {
    constexpr std::string_view prefix = "frame-", suffix = ".png";
    if (AName.size() < prefix.size() + 5 + suffix.size() || !AName.starts_with(prefix) ||
        !AName.ends_with(suffix))
        return false;
    return std::all_of(AName.begin() + prefix.size(), AName.end() - suffix.size(),
                       [](char c) { return c >= '0' && c <= '9'; });
}

// Makes AFolder when missing, checks that frames can be written into it and takes away the frames
// an earlier run left there.
void PrepareFrameFolder(const std::string& AFolder) {
    const auto refuse = [&](const std::string& AReason) {
        throw ESettingError("VANTREL_FRAME_DIR=" + AFolder + ": frames cannot be written there (" + AReason +
                            ")");
    };
    std::error_code error;
    std::filesystem::create_directories(AFolder, error);
    if (error)
        refuse(error.message());
    if (!std::filesystem::is_directory(AFolder, error))
        refuse("not a folder");
    if (access(AFolder.c_str(), W_OK | X_OK) != 0)
        refuse(SystemErrorReason(errno));
    for (const auto& entry : std::filesystem::directory_iterator(AFolder, error)) {
        if (entry.is_regular_file(error) && IsFrameFileName(entry.path().filename().string()) &&
            !std::filesystem::remove(entry.path(), error))
            refuse("an earlier frame, " + entry.path().filename().string() +
                   ", cannot be removed: " + error.message());
    }
    if (error)
        refuse(error.message());
}

} // namespace

TOffscreenRun TOffscreenRun::FromEnvironment() {
    TOffscreenRun run;
    run.Frames = PositiveSetting("VANTREL_FRAMES", run.Frames);
    run.Every = PositiveSetting("VANTREL_FRAME_EVERY", run.Every);
    if (const char* folder = std::getenv("VANTREL_FRAME_DIR"))
        run.Folder = folder;
    return run;
}

std::unique_ptr<TWindowBackEnd> CreateDefaultWindowBackEnd() {
    const char* choice = std::getenv("VANTREL_WINDOW");
    const std::string wanted = choice ? choice : "";
    if (!wanted.empty() && wanted != "offscreen" && wanted != "sdl")
        throw ESettingError("VANTREL_WINDOW=" + wanted + " is no window back end (offscreen, sdl)");
    // The run's settings are checked whichever back end it gets.
    TOffscreenRun run = TOffscreenRun::FromEnvironment();
    if (wanted == "offscreen")
        return std::make_unique<TOffscreenWindowBackEnd>(std::move(run));
    if (auto sdl = TSdlWindowBackEnd::TryCreate())
        return sdl;
    if (wanted == "sdl")
        throw ESettingError("VANTREL_WINDOW=sdl, but no display answers: " + TSdlWindowBackEnd::LastError());
    if (TSdlWindowBackEnd::DisplayNamed())
        Log::d("No display answers (" + TSdlWindowBackEnd::LastError() + "); running off screen");
    return std::make_unique<TOffscreenWindowBackEnd>(std::move(run));
}

TWindowBackEnd& WindowBackEnd() {
    auto& backEnd = CurrentBackEnd();
    if (!backEnd) {
        backEnd = CreateDefaultWindowBackEnd();
        GWakeTarget = backEnd.get();
    }
    return *backEnd;
}

std::unique_ptr<TWindowBackEnd> SetWindowBackEnd(std::unique_ptr<TWindowBackEnd> ABackEnd) {
    std::swap(CurrentBackEnd(), ABackEnd);
    GWakeTarget = CurrentBackEnd().get();
    return ABackEnd;
}

void WakeWindowBackEnd() {
    if (TWindowBackEnd* backEnd = GWakeTarget.load())
        backEnd->Wake();
}

void RaiseTerminateFlag(int ASignal) noexcept {
    if (ASignal != 0)
        GTerminateSignal.store(ASignal);
    GTerminateRequested.store(true);
}

int TerminateSignal() noexcept {
    return GTerminateSignal.load();
}

void RequestTerminate() {
    RaiseTerminateFlag();
    WakeWindowBackEnd();
}

bool TakeTerminateRequest() {
    return GTerminateRequested.exchange(false);
}

bool TerminateRequested() {
    return GTerminateRequested.load();
}

TOffscreenWindowBackEnd::TOffscreenWindowBackEnd(TOffscreenRun ARun) : FRun(std::move(ARun)) {
    if (!FRun->Folder.empty())
        PrepareFrameFolder(FRun->Folder);
    if (FRun->FrameStepMs > 0) {
        FRunClock = std::make_unique<TRunClock>();
        FRunClock->Now = TTimerService::GetTicks();
        FRunClock->Step = int64_t(FRun->FrameStepMs) * (TStopwatch::Frequency / 1000);
        FRunClock->StepBeganNs = NowNs();
        TRunClock* clock = FRunClock.get();
        FRunClock->Previous = TTimerService::SetClock([clock] { return clock->Read(); });
    }
}

int64_t TOffscreenWindowBackEnd::TRunClock::Read() const {
    if (!Ended.load())
        return Now.load();
    return Now.load() + (NowNs() - EndedAtNs.load()) / 100;
}

void TOffscreenWindowBackEnd::TRunClock::End() {
    EndedAtNs = NowNs();
    Ended = true;
}

TOffscreenWindowBackEnd::~TOffscreenWindowBackEnd() {
    if (FRunClock)
        TTimerService::SetClock(std::move(FRunClock->Previous));
}

void TOffscreenWindowBackEnd::RunStarting() {
    if (!FRun)
        return;
    std::scoped_lock lock(FLock);
    for (auto& [id, w] : FWindows) {
        w.RunFrames = 0;
        w.ShownThisStep = false;
    }
    FShownThisStep = false;
    FExposedThisStep = false;
    if (FRunClock && FRunClock->Ended) {
        FRunClock->Now = FRunClock->Read();
        FRunClock->Ended = false;
        FRunClock->StepBeganNs = NowNs();
    }
}

bool TOffscreenWindowBackEnd::AdvanceRunClock() {
    // A step whose frame does not come still ends, so the run never stalls: every step is a frame
    // of each window on screen.
    constexpr int64_t CStallNs = 2'000'000'000;
    TRunClock& clock = *FRunClock;
    if (clock.Ended)
        return false;
    const int64_t now = NowNs();
    std::vector<std::pair<const TBitmap*, int>> frames;
    {
        std::scoped_lock lock(FLock);
        if (!FShownThisStep) {
            // The step waits for its frame while a frame clock still owes its tick for the step.
            if (TFrameClocks::AnyDue(clock.Now.load()) && now - clock.StepBeganNs < CStallNs)
                return false;
            // None is coming (nothing renders by a clock, its tick drew nothing, or it stalled):
            // the windows on screen present what they show once more, as the step's frame.
            if (!FExposedThisStep) {
                for (const auto& [id, w] : FWindows)
                    if (w.Visible && w.PresentCount > 0) {
                        TWindowEvent expose;
                        expose.Kind = TWindowEventKind::Expose;
                        expose.Window = id;
                        FEvents.push_back(expose);
                        FExposedThisStep = true;
                    }
                if (FExposedThisStep)
                    return false;
            }
        }
        FShownThisStep = false;
        FExposedThisStep = false;
        for (auto& [id, w] : FWindows)
            if (w.ShownThisStep) {
                w.ShownThisStep = false;
                frames.emplace_back(&w.Presented, ++w.RunFrames);
            }
    }
    // Windows come and go on the main thread only, so the pictures stay while they are counted.
    for (const auto& [picture, frame] : frames)
        CountRunFrame(*picture, frame);
    if (TerminateRequested())
        return false;
    clock.StepBeganNs = now;
    clock.Now += clock.Step;
    // Timers due by the new time fire before its frame is drawn, so the frame shows their work.
    TTimer::ProcessTimers();
    return true;
}

TOffscreenWindowBackEnd::TWindowRecord& TOffscreenWindowBackEnd::Find(TWindowId AWindow) {
    const auto it = FWindows.find(AWindow);
    if (it == FWindows.end())
        throw EArgumentException("no window " + std::to_string(AWindow));
    return it->second;
}

TWindowId TOffscreenWindowBackEnd::CreateWindow(const std::string& ATitle, int ALeft, int ATop, int AWidth,
                                                int AHeight, bool AResizable) {
    std::scoped_lock lock(FLock);
    const TWindowId id = FNextId++;
    TWindowRecord& w = FWindows[id];
    w.Title = ATitle;
    w.Left = ALeft;
    w.Top = ATop;
    w.Width = AWidth;
    w.Height = AHeight;
    w.Resizable = AResizable;
    return id;
}

void TOffscreenWindowBackEnd::DestroyWindow(TWindowId AWindow) {
    std::scoped_lock lock(FLock);
    FWindows.erase(AWindow);
    std::erase_if(FEvents, [&](const TWindowEvent& e) { return e.Window == AWindow; });
}

void TOffscreenWindowBackEnd::SetTitle(TWindowId AWindow, const std::string& ATitle) {
    std::scoped_lock lock(FLock);
    Find(AWindow).Title = ATitle;
}

void TOffscreenWindowBackEnd::SetBounds(TWindowId AWindow, int ALeft, int ATop, int AWidth, int AHeight) {
    std::scoped_lock lock(FLock);
    TWindowRecord& w = Find(AWindow);
    w.Left = ALeft;
    w.Top = ATop;
    w.Width = AWidth;
    w.Height = AHeight;
}

void TOffscreenWindowBackEnd::SetVisible(TWindowId AWindow, bool AVisible) {
    std::scoped_lock lock(FLock);
    Find(AWindow).Visible = AVisible;
}

void TOffscreenWindowBackEnd::BringToFront(TWindowId AWindow) {
    std::scoped_lock lock(FLock);
    ++Find(AWindow).RaiseCount;
}

void TOffscreenWindowBackEnd::SetCursor(TWindowId AWindow, TCursor ACursor) {
    std::scoped_lock lock(FLock);
    Find(AWindow).Cursor = ACursor;
}

void TOffscreenWindowBackEnd::Present(TWindowId AWindow, const TBitmap& APixels) {
    int frame = 0;
    {
        std::scoped_lock lock(FLock);
        TWindowRecord& w = Find(AWindow);
        w.Presented.Assign(&APixels);
        ++w.PresentCount;
        if (FRunClock) {
            // Counted when the step ends: a repaint and the step's frame are one frame.
            w.ShownThisStep = true;
            FShownThisStep = true;
            return;
        }
        frame = ++w.RunFrames;
    }
    CountRunFrame(APixels, frame);
}

void TOffscreenWindowBackEnd::CountRunFrame(const TBitmap& APixels, int AFrame) {
    const int frame = AFrame;
    if (!FRun || frame > FRun->Frames)
        return;
    if (!FRun->Folder.empty() && (frame % FRun->Every == 0 || frame == FRun->Frames)) {
        char name[32];
        std::snprintf(name, sizeof name, "/frame-%05d.png", frame);
        try {
            APixels.SaveToFile(FRun->Folder + name);
        } catch (const std::exception& e) {
            Log::d(std::string("Frame ") + std::to_string(frame) + " is not written: " + e.what());
        }
    }
    const int64_t now = NowNs();
    if (frame == 1) {
        FFirstFrameNs = now;
        FLastProgressNs = now;
    } else if (now - FLastProgressNs >= FRun->ProgressSeconds * int64_t(1'000'000'000) &&
               frame < FRun->Frames) {
        FLastProgressNs = now;
        Log::d(Format("Frame %d of %d, frame time mean %.1f ms",
                      {frame, FRun->Frames, static_cast<double>(now - FFirstFrameNs) / 1e6 / (frame - 1)}));
    }
    if (frame == FRun->Frames) {
        if (FRunClock)
            FRunClock->End();
        RequestTerminate();
    }
}

bool TOffscreenWindowBackEnd::PollEvent(TWindowEvent& AEvent) {
    std::scoped_lock lock(FLock);
    if (FEvents.empty())
        return false;
    AEvent = FEvents.front();
    FEvents.pop_front();
    return true;
}

void TOffscreenWindowBackEnd::WaitEvent(int ATimeoutMs) {
    // A run in its own time does not wait for the wall clock: what the loop would wait for comes
    // with the next step. After a step it waits for the step's frame to be asked for (a frame
    // clock thread hands its tick to the loop), so that the frame is drawn before the loop paints
    // what the step's timers changed, and the step shows one frame, not a repaint and then a frame.
    if (FRunClock && FRun && AdvanceRunClock())
        ATimeoutMs = TFrameClocks::AnyDue(FRunClock->Now.load()) ? CRunStepWaitMs : 0;
    std::unique_lock lock(FLock);
    const auto ready = [this] { return FWoken || !FEvents.empty(); };
    if (ATimeoutMs < 0)
        FChanged.wait(lock, ready);
    else
        FChanged.wait_for(lock, std::chrono::milliseconds(ATimeoutMs), ready);
    FWoken = false;
}

void TOffscreenWindowBackEnd::Wake() {
    {
        std::scoped_lock lock(FLock);
        FWoken = true;
    }
    FChanged.notify_all();
}

void TOffscreenWindowBackEnd::ShowMessageBox(const std::string& ATitle, const std::string& AText,
                                             TWindowId /*AParent*/) {
    Log::d("Message box \"" + ATitle + "\": " + AText);
    std::scoped_lock lock(FLock);
    FMessageBoxes.push_back(AText);
}

void TOffscreenWindowBackEnd::InjectDoubleClick(TWindowId AWindow, float AX, float AY, TMouseButton AButton) {
    TWindowEvent e;
    e.Window = AWindow;
    e.X = AX;
    e.Y = AY;
    e.Button = AButton;
    for (const bool second : {false, true}) {
        e.Shift = second ? TShiftState{ssDouble} : TShiftState{};
        e.Kind = TWindowEventKind::MouseDown;
        InjectEvent(e);
        e.Kind = TWindowEventKind::MouseUp;
        InjectEvent(e);
    }
}

void TOffscreenWindowBackEnd::InjectKeystroke(TWindowId AWindow, std::uint16_t AKey, const std::string& AText,
                                              TShiftState AShift) {
    TWindowEvent e;
    e.Window = AWindow;
    e.Shift = AShift;
    e.Kind = TWindowEventKind::KeyDown;
    e.Key = AKey;
    InjectEvent(e);
    if (!AText.empty()) {
        TWindowEvent text = e;
        text.Kind = TWindowEventKind::Text;
        text.Key = 0;
        text.Text = AText;
        InjectEvent(text);
    }
    e.Kind = TWindowEventKind::KeyUp;
    InjectEvent(e);
}

void TOffscreenWindowBackEnd::InjectEvent(const TWindowEvent& AEvent) {
    {
        std::scoped_lock lock(FLock);
        FEvents.push_back(AEvent);
    }
    FChanged.notify_all();
}

const TOffscreenWindowBackEnd::TWindowRecord* TOffscreenWindowBackEnd::Window(TWindowId AWindow) const {
    std::scoped_lock lock(FLock);
    const auto it = FWindows.find(AWindow);
    return it == FWindows.end() ? nullptr : &it->second;
}

std::vector<TWindowId> TOffscreenWindowBackEnd::Windows() const {
    std::scoped_lock lock(FLock);
    std::vector<TWindowId> ids;
    for (const auto& [id, record] : FWindows)
        ids.push_back(id);
    return ids;
}

} // namespace Platform
