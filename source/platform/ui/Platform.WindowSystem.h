// The window system behind the forms: one small interface with two back ends. The SDL back end
// (Platform.SdlWindows) opens real windows where a display is reachable; the off-screen back end
// has no display at all: windows are records, presented frames are kept as bitmaps and input is
// injected. Tests use the off-screen one; so does a program started without a display.
//
// The back end is chosen at first use: VANTREL_WINDOW=offscreen or VANTREL_WINDOW=sdl decides;
// without it, SDL when a display answers, off-screen otherwise (also when DISPLAY names a display
// nobody answers on). A program that runs off screen ends by itself after a number of frames
// (TOffscreenRun). A setting that cannot be used is an ESettingError, raised at that first use.
#pragma once

#include "platform/gl/Platform.Gl.h"
#include "platform/io/Platform.Graphics.h"
#include "platform/objects/Platform.Threading.h"
#include "platform/runtime/Platform.Types3D.h"
#include "platform/ui/Platform.UITypes.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Platform {

// A setting from the environment that cannot be used; the message names it and says why.
PLATFORM_DECLARE_EXCEPTION(ESettingError, EArgumentException);

// 0 is no window.
using TWindowId = std::uint32_t;

enum class TWindowEventKind : std::uint8_t {
    MouseDown,
    MouseUp,
    MouseMove,
    MouseWheel,
    MouseLeave,
    // A key went down or up: Key is its code, KeyChar 0. The characters it types, if any, come
    // after it as a Text event.
    KeyDown,
    KeyUp,
    // Characters the keyboard typed (Text, UTF-8): what the layout, Shift, dead keys and the input
    // method made of the keys, never a shortcut's key.
    Text,
    // The window's pixels were lost and must be presented again.
    Expose,
    // The client area has a new size (Width, Height).
    Resize,
    // The user asked to close the window.
    Close
};

// Positions are client pixels of the window.
struct TWindowEvent {
    TWindowEventKind Kind = TWindowEventKind::MouseMove;
    TWindowId Window = 0;
    float X = 0;
    float Y = 0;
    TMouseButton Button = TMouseButton::mbLeft;
    TShiftState Shift;
    // One notch is 120, positive away from the user.
    int WheelDelta = 0;
    // A key's code (vk in Platform.UITypes: every key of a PC keyboard has one, the side of
    // Shift, Ctrl and Alt included); 0 for a key without one. Its character comes as text.
    std::uint16_t Key = 0;
    // A character to deliver with the key, as KeyDown gets it; the window back ends leave it 0
    // and send typed characters as Text.
    char32_t KeyChar = 0;
    // The typed text of a Text event, UTF-8.
    std::string Text;
    int Width = 0;
    int Height = 0;
};

class TWindowBackEnd {
public:
    virtual ~TWindowBackEnd() = default;

    virtual std::string Name() const = 0;
    // A hidden window with a client area of AWidth x AHeight at (ALeft, ATop) on the screen.
    virtual TWindowId CreateWindow(const std::string& ATitle, int ALeft, int ATop, int AWidth, int AHeight,
                                   bool AResizable) = 0;
    virtual void DestroyWindow(TWindowId AWindow) = 0;
    virtual void SetTitle(TWindowId AWindow, const std::string& ATitle) = 0;
    virtual void SetBounds(TWindowId AWindow, int ALeft, int ATop, int AWidth, int AHeight) = 0;
    virtual void SetVisible(TWindowId AWindow, bool AVisible) = 0;
    virtual void BringToFront(TWindowId AWindow) = 0;
    // Shows APixels (straight BGRA; the window is opaque) in the window's client area.
    virtual void Present(TWindowId AWindow, const TBitmap& APixels) = 0;
    // The window's GL surface, made on first request, into which the process's one GL context
    // draws what the window shows (a form then composes its frames on the GPU); null where the
    // window system gives none, and GlSurfaceMissing says why.
    virtual Gl::TWindowSurface* GlSurface(TWindowId /*AWindow*/) { return nullptr; }
    virtual std::string GlSurfaceMissing() const {
        return "the " + Name() + " window back end has no GL surfaces";
    }
    // The pointer's shape while it is over the window (crDefault: the arrow).
    virtual void SetCursor(TWindowId /*AWindow*/, TCursor /*ACursor*/) {}

    // Takes the next pending event; false when there is none. Main thread.
    virtual bool PollEvent(TWindowEvent& AEvent) = 0;
    // Sleeps until an event is pending, Wake was called since the last wait, or ATimeoutMs passed
    // (-1: no limit). Main thread.
    virtual void WaitEvent(int ATimeoutMs) = 0;
    // Ends the current or next WaitEvent early. Any thread.
    virtual void Wake() = 0;

    virtual TSize ScreenSize() const = 0;
    // True while the back end runs the platform clock in a time of its own (an off-screen run):
    // what it is shown at one moment of that time is one frame, however often it is presented.
    virtual bool KeepsOwnTime() const { return false; }
    // The application's Run begins: a back end that counts a run's frames counts them anew.
    virtual void RunStarting() {}
    // A modal message box with an OK button; returns when it is dismissed.
    virtual void ShowMessageBox(const std::string& ATitle, const std::string& AText, TWindowId AParent) = 0;
};

// The process's back end, chosen at first use (see above). Main thread.
TWindowBackEnd& WindowBackEnd();
// Replaces the back end (null: choose again at the next use) and returns the previous one. The
// windows of the old one must be gone.
std::unique_ptr<TWindowBackEnd> SetWindowBackEnd(std::unique_ptr<TWindowBackEnd> ABackEnd);
// Wakes the current back end's wait, if a back end exists. Any thread.
void WakeWindowBackEnd();
// What WindowBackEnd() makes when none is set.
std::unique_ptr<TWindowBackEnd> CreateDefaultWindowBackEnd();

// Asks the application loop to end: TApplication::Run turns the request into Terminate at its next
// turn. Any thread. SIGINT and SIGTERM make the same request while Run runs (their handler only
// raises the flag; the loop looks at it at least every CTerminateCheckMs).
void RequestTerminate();
// Takes the pending request: true once per request.
bool TakeTerminateRequest();
// Whether a request is pending, without taking it.
bool TerminateRequested();
// Raises the flag without waking the loop: what a signal handler may do. A signal handler passes
// its signal's number, which TerminateSignal then reports.
void RaiseTerminateFlag(int ASignal = 0) noexcept;
// The signal that asked the loop to end (SIGINT, SIGTERM), 0 when none did: a program ends with
// 128 + that number, as a shell reports a process a signal ended.
int TerminateSignal() noexcept;
constexpr int CTerminateCheckMs = 50;

// How a program without a display runs: it renders Frames frames, writes every Every-th and the
// last one as "frame-NNNNN.png" into Folder (none without a folder) and then asks the application
// to end; every ProgressSeconds it logs how far it is. Taken from the environment, like
// VANTREL_WINDOW: VANTREL_FRAMES (default 300), VANTREL_FRAME_EVERY (default 60) and
// VANTREL_FRAME_DIR.
struct TOffscreenRun {
    int Frames = 300;
    int Every = 60;
    std::string Folder;
    // Seconds between two progress lines.
    int ProgressSeconds = 5;
    // The run keeps its own time: the platform clock moves FrameStepMs at a time, each time the
    // loop would wait once a frame has been shown at the current time, so frame k is drawn at
    // (k - 1) * FrameStepMs whatever the machine's speed (16 ms: the interval of a 60 fps frame
    // clock); after the last frame it follows the wall clock again. 0 leaves the clock alone.
    int FrameStepMs = 16;

    // A value that is no positive number is an ESettingError.
    static TOffscreenRun FromEnvironment();
};

// No display: windows are records, a presented frame is copied and kept, input comes from
// InjectEvent, and message boxes are logged and recorded. With a run (what a program started
// without a display gets) it counts each window's frames as TOffscreenRun says.
class TOffscreenWindowBackEnd final : public TWindowBackEnd {
public:
    TOffscreenWindowBackEnd() = default;
    // The run's folder is made when missing and emptied of the frames an earlier run left there
    // (files named like frames only); a folder that cannot be made or written is an ESettingError.
    // A run with a frame step installs its own clock as the platform's (TTimerService) until the
    // back end goes.
    explicit TOffscreenWindowBackEnd(TOffscreenRun ARun);
    ~TOffscreenWindowBackEnd() override;
    TOffscreenWindowBackEnd(const TOffscreenWindowBackEnd&) = delete;
    TOffscreenWindowBackEnd& operator=(const TOffscreenWindowBackEnd&) = delete;

    struct TWindowRecord {
        std::string Title;
        int Left = 0, Top = 0, Width = 0, Height = 0;
        bool Visible = false;
        bool Resizable = false;
        int PresentCount = 0;
        int RaiseCount = 0;
        // A run's frames: counted per present, or per step of a run in its own time.
        int RunFrames = 0;
        bool ShownThisStep = false;
        TBitmap Presented;
        // The pointer's shape the window was last given.
        TCursor Cursor = crDefault;
    };

    std::string Name() const override { return "offscreen"; }
    TWindowId CreateWindow(const std::string& ATitle, int ALeft, int ATop, int AWidth, int AHeight,
                           bool AResizable) override;
    void DestroyWindow(TWindowId AWindow) override;
    void SetTitle(TWindowId AWindow, const std::string& ATitle) override;
    void SetBounds(TWindowId AWindow, int ALeft, int ATop, int AWidth, int AHeight) override;
    void SetVisible(TWindowId AWindow, bool AVisible) override;
    void BringToFront(TWindowId AWindow) override;
    void Present(TWindowId AWindow, const TBitmap& APixels) override;
    void SetCursor(TWindowId AWindow, TCursor ACursor) override;
    bool PollEvent(TWindowEvent& AEvent) override;
    void WaitEvent(int ATimeoutMs) override;
    void Wake() override;
    TSize ScreenSize() const override { return FScreenSize; }
    bool KeepsOwnTime() const override { return FRunClock != nullptr; }
    // Each Run renders the run's frames: the windows' counts start again, and a clock that
    // followed the wall clock after the last run's end keeps the run's time again.
    void RunStarting() override;
    void ShowMessageBox(const std::string& ATitle, const std::string& AText, TWindowId AParent) override;

    // Queues an event as if the window system had delivered it. Any thread.
    void InjectEvent(const TWindowEvent& AEvent);
    // Queues a double click of AButton at a client point as a window system delivers one: press,
    // release, then the second press and release marked ssDouble. Any thread.
    void InjectDoubleClick(TWindowId AWindow, float AX, float AY,
                           TMouseButton AButton = TMouseButton::mbLeft);
    // Queues one keystroke as a window system delivers it: the key goes down (AKey, any vk code,
    // no character), the text it typed follows (none when empty: a shortcut, an editing key), the
    // key goes up. AKey 0 stands for a key without a code (a dead key, an input method's commit).
    // A key held across others (Shift during a chord) is a KeyDown and a KeyUp event of its own
    // through InjectEvent. Any thread.
    void InjectKeystroke(TWindowId AWindow, std::uint16_t AKey, const std::string& AText,
                         TShiftState AShift = {});
    void SetScreenSize(TSize ASize) { FScreenSize = ASize; }
    // Null for a window that does not exist (any more).
    const TWindowRecord* Window(TWindowId AWindow) const;
    std::vector<TWindowId> Windows() const;
    const std::vector<std::string>& MessageBoxes() const { return FMessageBoxes; }

private:
    TWindowRecord& Find(TWindowId AWindow);
    // Main thread, from WaitEvent: once a frame has been shown at the current step, counts the
    // step's frame of each window that showed one (the last picture it was shown), moves the run's
    // clock one step on and fires the timers due by then. True when it moved.
    bool AdvanceRunClock();
    // A run's frame AFrame of a window: written when the run asks for it, progress logged, the
    // application asked to end after the last one.
    void CountRunFrame(const TBitmap& APixels, int AFrame);

    mutable std::mutex FLock;
    std::condition_variable FChanged;
    std::deque<TWindowEvent> FEvents;
    bool FWoken = false;
    std::map<TWindowId, TWindowRecord> FWindows;
    TWindowId FNextId = 1;
    TSize FScreenSize{1920, 1080};
    std::vector<std::string> FMessageBoxes;
    std::optional<TOffscreenRun> FRun;
    int64_t FFirstFrameNs = 0;
    int64_t FLastProgressNs = 0;
    // The run's clock: its time in ticks, the length of a step and when, in real time, the
    // current step began. Once the run's last frame is counted its time follows the wall clock
    // again, from where it stood.
    struct TRunClock {
        std::atomic<int64_t> Now{0};
        int64_t Step = 0;
        int64_t StepBeganNs = 0;
        std::atomic<bool> Ended{false};
        std::atomic<int64_t> EndedAtNs{0};
        TTimerService::TClock Previous;

        int64_t Read() const;
        void End();
    };
    std::unique_ptr<TRunClock> FRunClock;
    bool FShownThisStep = false;   // guarded by FLock
    bool FExposedThisStep = false; // guarded by FLock: the windows were asked to present again
};

} // namespace Platform
