#include "platform/ui/Platform.Forms.h"
#include "platform/objects/Platform.FormEvents.h"

#include "platform/objects/Platform.Streaming.h"
#include "platform/runtime/Platform.Encoding.h"
#include "platform/runtime/Platform.Log.h"
#include "platform/ui/Platform.Dialogs.h"
#include "platform/ui/Platform.StdCtrls.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <map>

namespace Platform {

TApplication* Application = nullptr;

namespace {

std::vector<TForm*>& FormList() {
    static std::vector<TForm*> forms;
    return forms;
}

std::map<const TClassInfo*, std::string>& FormTexts() {
    static std::map<const TClassInfo*, std::string> texts;
    return texts;
}

TShowMessageProc& ShowMessageHandler() {
    static TShowMessageProc handler;
    return handler;
}

TOpenDialog::THandler& OpenDialogHandler() {
    static TOpenDialog::THandler handler;
    return handler;
}

std::string DescribeError(const std::exception_ptr& AError) {
    try {
        std::rethrow_exception(AError);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}

extern "C" void OnTerminateSignal(int ASignal) {
    RaiseTerminateFlag(ASignal);
}

// SIGINT and SIGTERM raise the terminate flag while the loop runs; the previous handlers come back
// after it.
class TTerminateSignals {
public:
    TTerminateSignals() {
        struct sigaction action {};
        action.sa_handler = &OnTerminateSignal;
        sigemptyset(&action.sa_mask);
        for (std::size_t i = 0; i < std::size(CSignals); ++i)
            FInstalled[i] = sigaction(CSignals[i], &action, &FPrevious[i]) == 0;
    }
    ~TTerminateSignals() {
        for (std::size_t i = 0; i < std::size(CSignals); ++i)
            if (FInstalled[i])
                sigaction(CSignals[i], &FPrevious[i], nullptr);
    }
    TTerminateSignals(const TTerminateSignals&) = delete;
    TTerminateSignals& operator=(const TTerminateSignals&) = delete;

private:
    static constexpr int CSignals[] = {SIGINT, SIGTERM};
    struct sigaction FPrevious[2]{};
    bool FInstalled[2] = {};
};

// Undoes a counter step however the scope ends.
struct TDepth {
    explicit TDepth(int& ACounter) : Counter(ACounter) { ++Counter; }
    ~TDepth() { --Counter; }
    int& Counter;
};

} // namespace

PLATFORM_IMPLEMENT_CLASS(TApplication, "Platform.Forms") {}

PLATFORM_IMPLEMENT_CLASS(TFormFactor, "Platform.Forms") {
    c.Property("Width", &TFormFactor::Width, &TFormFactor::SetWidth, 0);
    c.Property("Height", &TFormFactor::Height, &TFormFactor::SetHeight, 0);
    c.Property("Devices", &TFormFactor::Devices, &TFormFactor::SetDevices, std::string());
}

TApplication::TApplication(TComponent* AOwner) : TComponent(AOwner), FTitle(program_invocation_short_name) {
    if (!TThread::IsMainThread())
        throw EInvalidOperation("the application belongs to the main thread");
    if (!Application)
        Application = this;
}

TApplication::~TApplication() {
    if (Application == this)
        Application = nullptr;
}

void TApplication::BeforeDestruction() {
    FreeReleasedForms();
    // Forms nobody owns (shared tool windows) last as long as the application.
    for (std::size_t i = FormList().size(); i-- > 0;)
        if (i < FormList().size() && !FormList()[i]->Owner())
            Free(FormList()[i]);
    if (FInitialized && Application == this)
        SetMainThreadWakeHook(nullptr);
    TComponent::BeforeDestruction();
}

void TApplication::Initialize() {
    // Before the window back end starts, so that a wrong value stops the program before anything
    // is shown.
    if (const char* vsync = std::getenv("VANTREL_VSYNC"); vsync && *vsync) {
        const std::string value = vsync;
        if (value != "0" && value != "1")
            throw ESettingError("VANTREL_VSYNC=" + value + ": 0 (no vertical sync) or 1 (vertical sync)");
        FVSync = value == "1";
    }
    if (const char* present = std::getenv("VANTREL_PRESENT"); present && *present) {
        const std::string value = present;
        if (value != "gpu" && value != "cpu")
            throw ESettingError("VANTREL_PRESENT=" + value +
                                ": gpu (frames drawn into the window by GL) or cpu");
    }
    WindowBackEnd();
    SetMainThreadWakeHook(&WakeWindowBackEnd);
    FInitialized = true;
}

void TApplication::Notification(TComponent* AComponent, TOperation AOperation) {
    TComponent::Notification(AComponent, AOperation);
    if (AOperation != opRemove)
        return;
    // A main form that goes (freed, or released and freed as the loop turns) ends the program as
    // closing it does: with nothing left to show, Run returns.
    if (AComponent == FMainForm) {
        FMainForm = nullptr;
        if (!ComponentState().Contains(csDestroying))
            Terminate();
    }
    std::erase(FReleased, AComponent);
}

void TApplication::SetMainForm(TForm* AForm) {
    if (FMainForm == AForm)
        return;
    // A released form keeps its link until it is freed.
    if (FMainForm && std::find(FReleased.begin(), FReleased.end(), FMainForm) == FReleased.end())
        FMainForm->RemoveFreeNotification(this);
    FMainForm = AForm;
    if (AForm)
        AForm->FreeNotification(this);
}

template <class F> void TApplication::Guarded(TObject* ASender, F&& AProc) {
    try {
        AProc();
    } catch (...) {
        HandleException(ASender, std::current_exception());
    }
}

void TApplication::HandleException(TObject* ASender, const std::exception_ptr& AError) {
    try {
        std::rethrow_exception(AError);
    } catch (const std::exception& e) {
        if (OnException) {
            try {
                OnException(ASender, e);
                return;
            } catch (...) {
                Log::d("Exception handler raised: " + DescribeError(std::current_exception()));
            }
        }
        Log::d(std::string("Unhandled exception: ") + e.what());
    } catch (...) {
        Log::d("Unhandled exception: unknown exception");
    }
}

namespace {
// The main thread's CPU time and the read-backs so far, at the run's first frame and after its
// warm-up (there is one run at a time): the first frames also compile the driver's shaders.
constexpr int WarmUpFrames = 30;
struct TRunMark {
    std::int64_t CpuNs = 0;
    std::uint64_t ReadBacks = 0;
};
TRunMark GFirstFrame, GWarmedUp;

// CPU time of the calling thread.
std::int64_t ThreadCpuNs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}
} // namespace

void TApplication::Run() {
    if (!FInitialized)
        Initialize();
    const TTerminateSignals signals;
    WindowBackEnd().RunStarting();
    FRunning = true;
    FRunFrames = 0;
    FRunPresents = 0;
    FRunFrameTimes.Clear();
    if (FMainForm)
        Guarded(FMainForm, [&] { FMainForm->Show(); });
    while (!FTerminated) {
        if (TakeTerminateRequest())
            Terminate();
        else
            HandleMessage();
    }
    FRunning = false;
    FreeReleasedForms();
    // What the main thread spent and the frames read back per frame after the warm-up (a run of
    // fewer than twice its frames: after the first frame; the start-up is left out either way).
    const bool warmedUp = FRunFrames >= 2 * WarmUpFrames;
    const TRunMark& from = warmedUp ? GWarmedUp : GFirstFrame;
    const int after = std::max(FRunFrames - (warmedUp ? WarmUpFrames : 1), 1);
    Log::d(Format(
        "Run ended: %d frames drawn, %d presents, frame time mean %.2f ms, p95 %.2f ms, main thread CPU "
        "%.2f ms a drawn frame, %.2f read-backs a drawn frame",
        {FRunFrames, FRunPresents, FRunFrameTimes.Mean(), FRunFrameTimes.Percentile(95),
         FRunFrames > 1 ? double(ThreadCpuNs() - from.CpuNs) / 1e6 / after : 0.0,
         FRunFrames > 1 ? double(Gl::ReadBackCount() - from.ReadBacks) / after : 0.0}));
}

void TApplication::Terminate() {
    FTerminated = true;
    WakeWindowBackEnd();
}

bool TApplication::ProcessMessages() {
    if (!TThread::IsMainThread())
        throw EInvalidOperation("ProcessMessages must be called on the main thread");
    TDepth depth(FProcessDepth);
    // Only the outermost level may free forms: a nested loop runs inside some form's handler.
    if (FProcessDepth == 1)
        FreeReleasedForms();
    bool handled = false;
    TWindowBackEnd& backEnd = WindowBackEnd();
    TWindowEvent event;
    while (backEnd.PollEvent(event)) {
        handled = true;
        Guarded(this, [&] { DispatchEvent(event); });
    }
    Guarded(this, [&] { handled = CheckSynchronize(0) || handled; });
    Guarded(this, [&] { handled = TTimer::ProcessTimers() > 0 || handled; });
    PaintForms();
    return handled;
}

void TApplication::HandleMessage() {
    // Whatever ran may have ended a modal loop or the application: the caller checks before
    // anything waits.
    if (ProcessMessages() || FTerminated)
        return;
    if (OnIdle)
        Guarded(this, [&] { OnIdle(this); });
    int64_t timeout = TTimer::MillisecondsToNextTimer();
    for (TForm* form : FormList())
        if (const int64_t due = form->FVisible ? form->PaintDueInMs() : -1; due >= 0)
            timeout = timeout < 0 ? due : std::min(timeout, due);
    // Bounded, so a clock a test replaced or a missed wake-up costs a second at most; inside Run
    // the terminate flag a signal raised is seen within CTerminateCheckMs.
    const int64_t limit = FRunning ? CTerminateCheckMs : 1000;
    timeout = timeout < 0 ? limit : std::min<int64_t>(timeout, limit);
    WindowBackEnd().WaitEvent(static_cast<int>(timeout));
}

void TApplication::DispatchEvent(const TWindowEvent& AEvent) {
    const auto& forms = FormList();
    const auto it =
        std::find_if(forms.begin(), forms.end(), [&](const TForm* f) { return f->FHandle == AEvent.Window; });
    if (it == forms.end())
        return;
    TForm* form = *it;
    switch (AEvent.Kind) {
    // The window's pixels, the form's points.
    case TWindowEventKind::MouseDown:
        form->MouseDown(AEvent.Button, AEvent.Shift, AEvent.X / form->FSceneScale,
                        AEvent.Y / form->FSceneScale);
        break;
    case TWindowEventKind::MouseUp:
        form->MouseUp(AEvent.Button, AEvent.Shift, AEvent.X / form->FSceneScale,
                      AEvent.Y / form->FSceneScale);
        break;
    case TWindowEventKind::MouseMove:
        form->MouseMove(AEvent.Shift, AEvent.X / form->FSceneScale, AEvent.Y / form->FSceneScale);
        break;
    case TWindowEventKind::MouseWheel: {
        bool handled = false;
        form->MouseWheel(AEvent.Shift, AEvent.WheelDelta, handled);
        break;
    }
    case TWindowEventKind::MouseLeave:
        form->MouseLeave();
        break;
    case TWindowEventKind::KeyDown: {
        std::uint16_t key = AEvent.Key;
        form->KeyDown(key, AEvent.Shift, AEvent.KeyChar);
        break;
    }
    case TWindowEventKind::KeyUp: {
        std::uint16_t key = AEvent.Key;
        form->KeyUp(key, AEvent.Shift);
        break;
    }
    case TWindowEventKind::Text:
        form->TextInput(AEvent.Text, AEvent.Shift);
        break;
    case TWindowEventKind::Expose:
        form->FNeedsPaint = true;
        break;
    case TWindowEventKind::Resize:
        form->ResizeFromWindow(AEvent.Width, AEvent.Height);
        break;
    case TWindowEventKind::Close:
        form->Close();
        break;
    }
}

void TApplication::PaintForms() {
    // While a request to end waits for the loop, nothing more is shown: a run presents the frames
    // it was asked for, not one more from a frame that was under way.
    if (TerminateRequested())
        return;
    // By index: a paint handler may make or free forms.
    for (std::size_t i = 0; i < FormList().size(); ++i) {
        TForm* form = FormList()[i];
        bool presented = false;
        Guarded(form, [&] { presented = form->ProcessPaint(); });
        if (presented && FRunning && form == FMainForm) {
            // A run in a time of its own counts one frame per moment of it: a repaint before the
            // moment's frame is drawn is not a frame of its own.
            if (WindowBackEnd().KeepsOwnTime()) {
                const int64_t at = TTimerService::GetTicks();
                if (FRunPresents > 0 && at == FLastFrameTicks)
                    continue;
                FLastFrameTicks = at;
            }
            ++FRunPresents;
            // A present that shows only a 2D change is no frame drawn.
            if (!form->PresentedFrame())
                continue;
            // Wall-clock time, whatever clock the timers run on.
            const int64_t now =
                std::chrono::steady_clock::now().time_since_epoch() / std::chrono::nanoseconds(1);
            if (FRunFrames > 0)
                FRunFrameTimes.Add(static_cast<double>(now - FLastFrameNs) / 1e6);
            if (FRunFrames == 0 || FRunFrames == WarmUpFrames)
                (FRunFrames == 0 ? GFirstFrame : GWarmedUp) = {ThreadCpuNs(), Gl::ReadBackCount()};
            ++FRunFrames;
            FLastFrameNs = now;
        }
    }
}

void TApplication::ReleaseForm(TForm* AForm) {
    if (!AForm || std::find(FReleased.begin(), FReleased.end(), AForm) != FReleased.end())
        return;
    FReleased.push_back(AForm);
    AForm->FreeNotification(this);
    AForm->Hide();
}

void TApplication::FreeReleasedForms() {
    // One at a time: freeing a form may free others (its owned forms), which leave the list.
    while (!FReleased.empty()) {
        TForm* form = FReleased.front();
        FReleased.erase(FReleased.begin());
        // Linked still when it is the main form, whose going ends the run.
        if (form != FMainForm)
            form->RemoveFreeNotification(this);
        Free(form);
    }
}

PLATFORM_IMPLEMENT_CLASS(TForm, "Platform.Forms") {
    c.Property("Caption", &TForm::Caption, &TForm::SetCaption);
    c.Property("Left", &TForm::Left, &TForm::SetLeft, 0);
    c.Property("Top", &TForm::Top, &TForm::SetTop, 0);
    // Always written: a form class of its own may start at another size, and a file that left
    // TForm's 640 x 480 out would then open at that one.
    c.Property("ClientWidth", &TForm::ClientWidth, &TForm::SetClientWidth);
    c.Property("ClientHeight", &TForm::ClientHeight, &TForm::SetClientHeight);
    c.Property("Position", &TForm::Position, &TForm::SetPosition, TFormPosition::DefaultPosOnly);
    c.Property("BorderStyle", &TForm::BorderStyle, &TForm::SetBorderStyle, TFmxFormBorderStyle::Sizeable);
    c.Property("Fill", &TForm::Fill, &TForm::SetFill, TAlphaColor(0xFFF0F0F0));
    c.Property("Padding", &TForm::Padding, nullptr);
    c.Property("FormFactor", &TForm::FormFactor, nullptr);
    c.Property("AnimatedCaret", &TForm::AnimatedCaret, &TForm::SetAnimatedCaret, true);
    c.Property("StyleBook", &TForm::StyleBook, &TForm::SetStyleBook);
}

void TForm::SetStyleBook(TStyleBook* AValue) {
    if (!ReplaceLinkedComponent(FStyleBook, AValue))
        return;
    Invalidate();
}

TForm::TForm(TComponent* AOwner)
    : TFmxObject(AOwner), FPadding(CreateOwned<TBounds>()), FFormFactor(CreateOwned<TFormFactor>()),
      FPointer(this, [this](const TPointF& APoint) { return ObjectAtPoint(APoint); }), FFocus(this),
      FDrag(this), FMenuPopup(this), FHint(this, [this] { FNeedsPaint = true; }) {
    FPadding->OnChange = TNotifyEvent([this](TObject*) { Realign(); });
    FormList().push_back(this);
}

TForm::~TForm() {
    DestroyHandle();
    std::erase(FormList(), this);
    TThread::RemoveQueuedEvents(this);
}

void TForm::AfterConstruction() {
    TFmxObject::AfterConstruction();
    RegisterControlClasses();
    const auto it = FormTexts().find(ClassType());
    if (it != FormTexts().end())
        ReadComponentText(it->second, this);
    DoCreate();
}

void TForm::BeforeDestruction() {
    if (OnDestroy) {
        try {
            OnDestroy(this);
        } catch (...) {
            Log::d("Form OnDestroy raised: " + DescribeError(std::current_exception()));
        }
    }
    FPointer = TPointerRouter(nullptr, [](const TPointF&) { return nullptr; });
    TFmxObject::BeforeDestruction();
    DestroyHandle();
}

const std::vector<TForm*>& TForm::Forms() {
    return FormList();
}

void TForm::RegisterFormText(const TClassInfo* AClass, std::string AText) {
    if (AText.empty())
        FormTexts().erase(AClass);
    else
        FormTexts()[AClass] = std::move(AText);
}

void TForm::DoCreate() {
    if (OnCreate)
        OnCreate(this);
}

void TForm::SetCaption(const std::string& AValue) {
    FCaption = AValue;
    if (FHandle)
        WindowBackEnd().SetTitle(FHandle, AValue);
}

void TForm::SetBounds(int ALeft, int ATop, int AWidth, int AHeight) {
    AWidth = std::max(AWidth, 0);
    AHeight = std::max(AHeight, 0);
    const bool resized = AWidth != FWidth || AHeight != FHeight;
    FLeft = ALeft;
    FTop = ATop;
    FWidth = AWidth;
    FHeight = AHeight;
    if (FHandle)
        WindowBackEnd().SetBounds(FHandle, FLeft, FTop, WindowPixels(FWidth), WindowPixels(FHeight));
    if (resized) {
        Realign();
        if (OnResize)
            OnResize(this);
        FNeedsPaint = true;
    }
}

int TForm::WindowPixels(int APoints) const {
    return static_cast<int>(std::lround(static_cast<float>(APoints) * FSceneScale));
}

void TForm::ResizeFromWindow(int AWidth, int AHeight) {
    // The size the form gave its window comes back as it was asked (at a fractional scale its
    // points would not round back to the same).
    if (AWidth == WindowPixels(FWidth) && AHeight == WindowPixels(FHeight))
        return;
    FWidth = std::max(static_cast<int>(std::lround(static_cast<float>(AWidth) / FSceneScale)), 0);
    FHeight = std::max(static_cast<int>(std::lround(static_cast<float>(AHeight) / FSceneScale)), 0);
    Realign();
    if (OnResize)
        OnResize(this);
    FNeedsPaint = true;
}

void TForm::SetFill(TAlphaColor AValue) {
    FFill = AValue;
    FNeedsPaint = true;
}

void TForm::SetSceneScale(float AValue) {
    const float scale = AValue > 0 ? AValue : 1.0f;
    if (scale == FSceneScale)
        return;
    FSceneScale = scale;
    FNeedsPaint = true;
    if (FHandle)
        WindowBackEnd().SetBounds(FHandle, FLeft, FTop, WindowPixels(FWidth), WindowPixels(FHeight));
    TMessageManager::DefaultManager().SendMessage(this, TScaleChangedMessage());
}

void TForm::HandleNeeded() {
    if (FHandle)
        return;
    const bool resizable =
        FBorderStyle == TFmxFormBorderStyle::Sizeable || FBorderStyle == TFmxFormBorderStyle::SizeToolWin;
    FHandle = WindowBackEnd().CreateWindow(FCaption, FLeft, FTop, WindowPixels(FWidth), WindowPixels(FHeight),
                                           resizable);
}

void TForm::DestroyHandle() {
    // The presenter's textures belong to the process's context, the surface to the window.
    if (FBuffer.HasCanvas())
        FBuffer.Canvas()->SetGpuHost(nullptr);
    FGpu.reset();
    FGpuRefused = false;
    FNeedsPresent = false;
    if (FHandle) {
        WindowBackEnd().DestroyWindow(FHandle);
        FHandle = 0;
    }
}

void TForm::PlaceOnScreen() {
    const TSize screen = WindowBackEnd().ScreenSize();
    switch (FPosition) {
    case TFormPosition::ScreenCenter:
    case TFormPosition::DesktopCenter:
        SetBounds((screen.Width - FWidth) / 2, (screen.Height - FHeight) / 2, FWidth, FHeight);
        break;
    case TFormPosition::MainFormCenter:
    case TFormPosition::OwnerFormCenter: {
        const TForm* around =
            FPosition == TFormPosition::OwnerFormCenter ? dynamic_cast<TForm*>(Owner()) : nullptr;
        if (!around && Application)
            around = Application->MainForm();
        if (around && around != this)
            SetBounds(around->FLeft + (around->FWidth - FWidth) / 2,
                      around->FTop + (around->FHeight - FHeight) / 2, FWidth, FHeight);
        else
            SetBounds((screen.Width - FWidth) / 2, (screen.Height - FHeight) / 2, FWidth, FHeight);
        break;
    }
    default:
        break;
    }
}

void TForm::SetVisible(bool AValue) {
    if (AValue == FVisible)
        return;
    if (AValue) {
        HandleNeeded();
        if (!FShownOnce) {
            FShownOnce = true;
            PlaceOnScreen();
        }
        FVisible = true;
        WindowBackEnd().SetVisible(FHandle, true);
        FNeedsPaint = true;
        DoShow();
    } else {
        FVisible = false;
        if (FHandle)
            WindowBackEnd().SetVisible(FHandle, false);
        CancelDrag();
        FMenuPopup.Close();
        FHint.Dismiss();
        FButtonsDown = 0;
        FSwallowRelease = false;
        FPointer.Reset();
        DoHide();
    }
}

void TForm::DoShow() {
    if (OnShow)
        OnShow(this);
}

void TForm::DoHide() {
    if (OnHide)
        OnHide(this);
}

void TForm::BringToFront() {
    HandleNeeded();
    WindowBackEnd().BringToFront(FHandle);
}

bool TForm::CloseQuery() {
    bool canClose = true;
    if (OnCloseQuery)
        OnCloseQuery(this, canClose);
    return canClose;
}

void TForm::DoClose(TCloseAction& AAction) {
    if (OnClose)
        OnClose(this, AAction);
}

void TForm::Close() {
    if (FModal) {
        FModalResult = mrCancel;
        return;
    }
    if (!CloseQuery())
        return;
    TCloseAction action = TCloseAction::caHide;
    DoClose(action);
    if (action == TCloseAction::caNone)
        return;
    if (Application && Application->MainForm() == this) {
        Application->Terminate();
        return;
    }
    if (action == TCloseAction::caFree)
        Release();
    else
        Hide();
}

TModalResult TForm::ShowModal() {
    if (!Application)
        throw EInvalidOperation("ShowModal needs an application");
    if (FModal)
        throw EInvalidOperation("the form is already modal");
    TApplication& app = *Application;
    FModal = true;
    FModalResult = mrNone;
    TCloseAction action = TCloseAction::caHide;
    TDepth level(app.FModalLevel);
    try {
        Show();
        for (;;) {
            while (FModalResult == mrNone && !app.Terminated())
                app.HandleMessage();
            if (FModalResult == mrNone)
                FModalResult = mrCancel;
            action = TCloseAction::caHide;
            if (CloseQuery()) {
                DoClose(action);
                if (action != TCloseAction::caNone || app.Terminated())
                    break;
            } else if (app.Terminated()) {
                break;
            }
            FModalResult = mrNone;
        }
    } catch (...) {
        FModal = false;
        Hide();
        throw;
    }
    FModal = false;
    const TModalResult result = FModalResult;
    Hide();
    if (action == TCloseAction::caFree)
        Release();
    return result;
}

void TForm::Release() {
    if (FReleased)
        return;
    FReleased = true;
    if (Application) {
        Application->ReleaseForm(this);
    } else {
        Hide();
        TThread::Queue(this, [this] { Free(this); });
    }
}

void TForm::Realign() {
    if (FRealigning || ComponentState().Contains(csLoading))
        return;
    FRealigning = true;
    try {
        AlignControls(this,
                      TRectF::Create(FPadding->Left(), FPadding->Top(),
                                     std::max(FPadding->Left(), FWidth - FPadding->Right()),
                                     std::max(FPadding->Top(), FHeight - FPadding->Bottom())),
                      &FAnchorArea);
    } catch (...) {
        FRealigning = false;
        throw;
    }
    FRealigning = false;
    FNeedsPaint = true;
}

void TForm::Loaded() {
    TFmxObject::Loaded();
    Realign();
}

void TForm::DoAddObject(TFmxObject* AObject) {
    TFmxObject::DoAddObject(AObject);
    FAnchorArea.RememberOnce(TRectF::Create(FPadding->Left(), FPadding->Top(),
                                            std::max(FPadding->Left(), FWidth - FPadding->Right()),
                                            std::max(FPadding->Top(), FHeight - FPadding->Bottom())));
    if (auto* control = dynamic_cast<TControl*>(AObject); control && control->Align() != TAlignLayout::None)
        Realign();
    FNeedsPaint = true;
}

void TForm::DoRemoveObject(TFmxObject* AObject) {
    TFmxObject::DoRemoveObject(AObject);
    if (!ComponentState().Contains(csDestroying))
        Realign();
    FNeedsPaint = true;
}

void TForm::Notification(TComponent* AComponent, TOperation AOperation) {
    TFmxObject::Notification(AComponent, AOperation);
    if (AOperation == opRemove) {
        FPointer.Forget(AComponent);
        FFocus.Forget(AComponent);
        FDrag.Forget(AComponent);
        FMenuPopup.Forget(AComponent);
        FHint.Forget(AComponent);
        if (AComponent == FStyleBook)
            FStyleBook = nullptr;
    }
}

bool TForm::BufferRect(const TRectF& ARect, TRect& AResult) const {
    // Buffer pixels, rounded outwards, with a margin for what a control paints on its edge
    // (strokes, smoothing).
    constexpr float margin = 4;
    const float left = (ARect.Left - margin) * FSceneScale, top = (ARect.Top - margin) * FSceneScale;
    const float right = (ARect.Right + margin) * FSceneScale, bottom = (ARect.Bottom + margin) * FSceneScale;
    constexpr float limit = 1 << 24;
    if (!(left >= -limit && top >= -limit && right <= limit && bottom <= limit))
        return false;
    AResult = TRect::Create(static_cast<int>(std::floor(left)), static_cast<int>(std::floor(top)),
                            static_cast<int>(std::ceil(right)), static_cast<int>(std::ceil(bottom)));
    return true;
}

void TForm::AddUpdateRect(const TRectF& ARect) {
    TRect pixels;
    if (!BufferRect(ARect, pixels)) {
        FNeedsPaint = true;
        return;
    }
    FInvalidPart = FInvalidPart.Union(pixels);
}

void TForm::PaintReached(const TRectF& ARect) {
    TRect pixels;
    // Out of range: a part cannot hold it.
    if (!BufferRect(ARect, pixels))
        pixels = TRect::Create(-1, -1, FBuffer.Width() + 1, FBuffer.Height() + 1);
    FReached = FReached.Union(pixels);
}

TPointF TForm::LocalToScreen(const TPointF& APoint) const {
    return {APoint.X + static_cast<float>(FLeft), APoint.Y + static_cast<float>(FTop)};
}

TPointF TForm::ScreenToLocal(const TPointF& APoint) const {
    return {APoint.X - static_cast<float>(FLeft), APoint.Y - static_cast<float>(FTop)};
}

void TForm::PaintBackground(TCanvas& ACanvas) {
    ACanvas.Clear(FFill);
}

unsigned TForm::StylesRevision() const {
    // Both only grow, so their sum moves whenever either does; a new book repaints anyway.
    return (FStyleBook ? FStyleBook->Revision() : 0u) + TStyleBook::Default().Revision();
}

void TForm::GpuPictureChanged(TGpuPicture& APicture) {
    FFrameArrived = true;
    if (FGpu && FGpu->Places(APicture))
        FNeedsPresent = true;
    else
        FNeedsPaint = true;
}

Gl::TWindowSurface* TForm::GpuSurface() {
    if (!FHandle || FGpuRefused)
        return nullptr;
    Gl::TWindowSurface* surface = WindowBackEnd().GlSurface(FHandle);
    if (!surface) {
        DropGpu(WindowBackEnd().GlSurfaceMissing());
        return nullptr;
    }
    if (!FGpu) {
        FGpu = std::make_unique<TGpuPresenter>();
        FBuffer.Canvas()->SetGpuHost(FGpu.get());
        // What the buffer holds was painted with the pictures in it.
        FNeedsPaint = true;
    }
    return surface;
}

void TForm::DropGpu(const std::string& AWhy) {
    // Said once per process: every later window takes the same path for the same reason.
    static bool said = false;
    if (!said && WindowBackEnd().Name() != "offscreen") {
        said = true;
        Log::d("Windows show their frames through memory (the CPU path): " + AWhy);
    }
    FGpuRefused = true;
    FNeedsPresent = false;
    if (FBuffer.HasCanvas())
        FBuffer.Canvas()->SetGpuHost(nullptr);
    FGpu.reset();
}

bool TForm::ProcessPaint() {
    if (!FVisible)
        return false;
    Gl::TWindowSurface* surface = GpuSurface();
    const int swapInterval = !Application || Application->VSync() ? 1 : 0;
    const int w = WindowPixels(FWidth);
    const int h = WindowPixels(FHeight);
    // Invalid rectangles outside the window need no paint.
    FInvalidPart = FInvalidPart.Intersect(TRect::Create(0, 0, w, h));
    // While a picture's frames come by a clock, a change of the rest waits for its next frame:
    // the window then presents the two at once, not a present of its own between two frames.
    if (NeedsPaint() && !FNeedsPresent && !FFrameArrived && surface && FGpu && FBuffer.Width() == w &&
        FBuffer.Height() == h) {
        if (const int clock = FGpu->FrameClockMs(); clock > 0) {
            const int64_t now = TTimerService::GetTicks();
            if (FHeldSince < 0)
                FHeldSince = now;
            // The clock's ticks are 100 ns.
            if (now - FHeldSince < HoldLimitMs(clock) * 10'000)
                return false;
        }
    }
    FHeldSince = -1;
    // What a present now shows: a new frame of a picture, or anything at all when no picture's
    // frames come by a clock (the CPU path, a form of 2D controls, a view drawn by its paints).
    FPresentedFrame = FFrameArrived || !FGpu || !surface || FGpu->FrameClockMs() == 0;
    FFrameArrived = false;
    if (!NeedsPaint()) {
        // Only a GPU picture has a new frame: the window draws again what it has.
        if (!surface || !FNeedsPresent)
            return false;
        FNeedsPresent = false;
        if (FGpu->Present(surface, FBuffer, swapInterval))
            return true;
        DropGpu("the window's GL surface cannot be drawn into: " + Gl::SysErrorMessage(Gl::GetLastError()));
        FNeedsPaint = true;
        return false;
    }
    // A part alone where only controls changed, the buffer kept its size and the window composes
    // on the GPU (the CPU path shows the whole buffer anyway); anything else paints it whole.
    const bool partial = !FNeedsPaint && StylesRevision() == FStylesRevision && FGpu &&
                         FBuffer.Width() == w && FBuffer.Height() == h &&
                         FBuffer.Canvas()->BeginSceneCount() == 0;
    const TRect part = FInvalidPart;
    FNeedsPaint = false;
    FInvalidPart = {};
    FNeedsPresent = false;
    FStylesRevision = StylesRevision();
    FBuffer.SetSize(w, h);
    if (partial ? !PaintPart(part) && !PaintBuffer(nullptr) : !PaintBuffer(nullptr))
        return false;
    // Painting itself asks for no second pass.
    FNeedsPaint = false;
    FInvalidPart = {};
    FNeedsPresent = false;
    if (surface && FGpu) {
        if (FGpu->Present(surface, FBuffer, swapInterval))
            return true;
        // The pictures were left out of the buffer: it is painted again, through memory.
        DropGpu("the window's GL surface cannot be drawn into: " + Gl::SysErrorMessage(Gl::GetLastError()));
        FNeedsPaint = true;
        return false;
    }
    if (FHandle)
        WindowBackEnd().Present(FHandle, FBuffer);
    return true;
}

int64_t TForm::PaintDueInMs() const {
    if (!NeedsPaint())
        return FNeedsPresent ? 0 : -1;
    if (FHeldSince < 0 || FNeedsPresent || FFrameArrived || !FGpu)
        return 0;
    const int clock = FGpu->FrameClockMs();
    if (clock <= 0)
        return 0;
    return std::max<int64_t>(
        (FHeldSince + HoldLimitMs(clock) * 10'000 - TTimerService::GetTicks() + 9'999) / 10'000, 0);
}

bool TForm::PaintPart(TRect APart) {
    const TRect whole = TRect::Create(0, 0, FBuffer.Width(), FBuffer.Height());
    // A control that starts drawing beyond its bounds (a glow turned on) was repainted only where
    // it stood: what it drew outside the part was clipped away. Its reach is known now, so a
    // second round covers it; a third is for what that round's paint reached in turn.
    for (int round = 0; round < 3; ++round) {
        FReached = {};
        if (!PaintBuffer(&APart))
            return false;
        const TRect reached = FReached.Intersect(whole);
        if (APart.Contains(reached))
            return true;
        APart = APart.Union(reached);
    }
    return false;
}

bool TForm::PaintBuffer(const TRect* APart) {
    TCanvas& canvas = *FBuffer.Canvas();
    if (FGpu)
        FGpu->BeginPaint(APart);
    // Out of the part nothing is drawn: the canvas clips to it.
    if (!canvas.BeginScene(APart)) {
        if (FGpu)
            FGpu->EndPaint();
        return !APart;
    }
    try {
        canvas.SetMatrix(FSceneScale, FSceneScale, 0, 0);
        canvas.SaveState();
        ExcludeClipParents(canvas, *this);
        PaintBackground(canvas);
        if (OnPaint)
            OnPaint(this, &canvas,
                    TRectF::Create(0, 0, static_cast<float>(FWidth), static_cast<float>(FHeight)));
        canvas.RestoreState();
        for (int i = 0; i < ChildrenCount(); ++i)
            if (auto* control = dynamic_cast<TControl*>(Children(i)))
                control->PaintTo(canvas, {0, 0}, FSceneScale);
        // What stands above the controls.
        canvas.SetMatrix(FSceneScale, FSceneScale, 0, 0);
        FMenuPopup.Paint(canvas);
        FHint.Paint(canvas);
    } catch (...) {
        canvas.EndScene();
        if (FGpu)
            FGpu->EndPaint();
        FNeedsPaint = false;
        FInvalidPart = {};
        throw;
    }
    canvas.EndScene();
    return !FGpu || FGpu->EndPaint();
}

void TForm::Invalidate() {
    FNeedsPaint = true;
}

IControl* TForm::ObjectAtPoint(const TPointF& APoint) {
    for (int i = ChildrenCount() - 1; i >= 0; --i)
        if (auto* control = dynamic_cast<TControl*>(Children(i)))
            if (IControl* hit = control->ObjectAtPoint(APoint))
                return hit;
    return nullptr;
}

void TForm::MouseDown(TMouseButton AButton, TShiftState AShift, float AX, float AY) {
    FPointerAt = {AX, AY};
    ++FButtonsDown;
    if (FMenuPopup.Shown()) {
        // A press outside closes the menu and goes no further, nor does its release.
        if (FMenuPopup.MouseDown(FPointerAt)) {
            FNeedsPaint = true;
            FSwallowRelease = true;
        }
        return;
    }
    if (FDrag.Active())
        return;
    FHint.Dismiss();
    if (OnMouseDown)
        OnMouseDown(this, AButton, AShift, AX, AY);
    FPointer.MouseDown(AButton, AShift, {AX, AY});
    if (IControl* pressed = FPointer.Captured(); pressed && pressed->AcceptsFocus())
        FFocus.SetFocused(pressed);
}

void TForm::MouseMove(TShiftState AShift, float AX, float AY) {
    FPointerAt = {AX, AY};
    if (OnMouseMove)
        OnMouseMove(this, AShift, AX, AY);
    if (FMenuPopup.Shown()) {
        if (FMenuPopup.MouseMove(FPointerAt))
            FNeedsPaint = true;
        UpdateCursor(crArrow);
        return;
    }
    // The move may start a drag (a dmAutomatic control pressed and moved), which visits the
    // control under the pointer as it starts.
    const bool dragging = FDrag.Active();
    if (!dragging)
        FPointer.MouseMove(AShift, {AX, AY});
    if (FDrag.Active()) {
        if (dragging)
            FDrag.MoveTo(SpotAt(FPointerAt));
        UpdateCursor(FDrag.Operation() != TDragOperation::None ? crDrag : crNoDrop);
        return;
    }
    PointerFeedback(FPointerAt);
}

void TForm::MouseUp(TMouseButton AButton, TShiftState AShift, float AX, float AY) {
    FPointerAt = {AX, AY};
    FButtonsDown = std::max(0, FButtonsDown - 1);
    if (FSwallowRelease) {
        FSwallowRelease = FButtonsDown > 0;
        PointerFeedback(FPointerAt);
        return;
    }
    if (FMenuPopup.Shown()) {
        if (FMenuPopup.MouseUp(FPointerAt))
            FNeedsPaint = true;
        PointerFeedback(FPointerAt);
        return;
    }
    if (FDrag.Active()) {
        FDrag.Drop();
        FPointer.UpdateHover(FPointerAt);
        PointerFeedback(FPointerAt);
        return;
    }
    if (OnMouseUp)
        OnMouseUp(this, AButton, AShift, AX, AY);
    FPointer.MouseUp(AButton, AShift, {AX, AY});
    if (AButton == TMouseButton::mbRight)
        ContextMenuAt(FPointerAt);
    if (!FMenuPopup.Shown())
        PointerFeedback(FPointerAt);
}

void TForm::MouseWheel(TShiftState AShift, int AWheelDelta, bool& AHandled) {
    if (FMenuPopup.Shown() || FDrag.Active())
        return;
    FPointer.MouseWheel(AShift, AWheelDelta, AHandled);
    if (!AHandled && OnMouseWheel)
        OnMouseWheel(this, AShift, AWheelDelta, AHandled);
}

void TForm::MouseLeave() {
    FHint.Dismiss();
    if (!FDrag.Active())
        FPointer.MouseLeave();
}

TPointerSpot TForm::SpotAt(const TPointF& APoint) {
    return InnermostSpot(ObjectAtPoint(APoint), APoint);
}

namespace {

// The shape the control (or the first one up its parents that names one) asks for.
TCursor CursorOf(TFmxObject* AObject) {
    for (TFmxObject* object = AObject; object; object = object->Parent()) {
        TCursor cursor = crDefault;
        if (const auto* control = dynamic_cast<const TControl*>(object))
            cursor = control->Cursor();
        else if (const auto* control3D = dynamic_cast<const TControl3D*>(object))
            cursor = control3D->Cursor();
        if (cursor != crDefault)
            return cursor;
    }
    return crArrow;
}

} // namespace

void TForm::PointerFeedback(const TPointF& APoint) {
    const TPointerSpot spot = SpotAt(APoint);
    TFmxObject* object = spot.Control ? spot.Control->GetObject() : nullptr;
    FHint.SetArea(TRectF::Create(0, 0, static_cast<float>(FWidth), static_cast<float>(FHeight)));
    FHint.PointerAt(HintControlOf(object), APoint);
    UpdateCursor(CursorOf(object));
}

void TForm::UpdateCursor(TCursor ACursor) {
    if (ACursor == FCursorShown)
        return;
    FCursorShown = ACursor;
    if (FHandle)
        WindowBackEnd().SetCursor(FHandle, ACursor);
}

bool TForm::StartDrag(IControl* ASource, const TDragObject& AData) {
    if (FDrag.Active() || !FVisible || !ASource)
        return false;
    FHint.Dismiss();
    FMenuPopup.Close();
    FPointer.CancelPress();
    FDrag.Begin(ASource, AData);
    FDrag.MoveTo(SpotAt(FPointerAt));
    if (FDrag.Active())
        UpdateCursor(FDrag.Operation() != TDragOperation::None ? crDrag : crNoDrop);
    FNeedsPaint = true;
    return true;
}

void TForm::CancelDrag() {
    if (!FDrag.Active())
        return;
    FDrag.Cancel();
    FSwallowRelease = FButtonsDown > 0;
    FNeedsPaint = true;
    // The drag kept the pointer from the controls: the one hovered is still where the drag began.
    if (FVisible) {
        FPointer.UpdateHover(FPointerAt);
        PointerFeedback(FPointerAt);
    }
}

void TForm::ContextMenuAt(const TPointF& APoint) {
    const TPointerSpot spot = SpotAt(APoint);
    if (!spot.Control)
        return;
    // The first menu up from the control; a control that shows none stops the search.
    for (TFmxObject* object = spot.Control->GetObject(); object && object != this;
         object = object->Parent()) {
        if (auto* control = dynamic_cast<TControl*>(object)) {
            if (!control->VisibleContextMenu())
                return;
            if (TPopupMenu* menu = control->PopupMenu()) {
                menu->SetPopupComponent(spot.Control->GetObject());
                ShowPopupMenu(menu, APoint);
                return;
            }
        } else if (auto* control3D = dynamic_cast<TControl3D*>(object);
                   control3D && !control3D->VisibleContextMenu()) {
            return;
        }
    }
}

void TForm::ShowPopupMenu(TPopupMenu* AMenu, const TPointF& APoint) {
    CancelDrag();
    FHint.Dismiss();
    FMenuPopup.Show(AMenu, APoint,
                    TRectF::Create(0, 0, static_cast<float>(FWidth), static_cast<float>(FHeight)),
                    *FBuffer.Canvas());
    if (FMenuPopup.Shown())
        UpdateCursor(crArrow);
    FNeedsPaint = true;
}

void TForm::ClosePopupMenu() {
    if (!FMenuPopup.Shown())
        return;
    FMenuPopup.Close();
    FNeedsPaint = true;
}

void TForm::KeyDown(std::uint16_t& AKey, TShiftState AShift, char32_t AKeyChar) {
    if (FMenuPopup.Shown()) {
        FMenuPopup.KeyDown(AKey);
        FNeedsPaint = true;
        AKey = 0;
        return;
    }
    if (FDrag.Active()) {
        if (AKey == vk::Escape)
            CancelDrag();
        AKey = 0;
        return;
    }
    FHint.Dismiss();
    char32_t keyChar = AKeyChar;
    FFocus.KeyDown(this, AKey, keyChar, AShift);
    if ((AKey != 0 || keyChar != 0) && OnKeyDown)
        OnKeyDown(this, AKey, keyChar, AShift);
}

void TForm::TextInput(const std::string& AText, TShiftState AShift) {
    AShift.Exclude(ssCtrl);
    AShift.Exclude(ssAlt);
    for (std::size_t i = 0; i < AText.size();) {
        const char32_t c = Utf8NextChar(AText, i);
        if (c < 0x20 || (c >= 0x7F && c < 0xA0))
            continue;
        std::uint16_t key = 0;
        KeyDown(key, AShift, c);
    }
}

void TForm::KeyUp(std::uint16_t& AKey, TShiftState AShift) {
    char32_t keyChar = 0;
    FFocus.KeyUp(AKey, keyChar, AShift);
    if ((AKey != 0 || keyChar != 0) && OnKeyUp)
        OnKeyUp(this, AKey, keyChar, AShift);
}

void ShowMessage(const std::string& AText) {
    if (const TShowMessageProc& handler = ShowMessageHandler()) {
        handler(AText);
        return;
    }
    TWindowId parent = 0;
    for (const TForm* form : FormList())
        if (form->Visible())
            parent = form->Handle();
    const auto shown = std::chrono::steady_clock::now();
    WindowBackEnd().ShowMessageBox(Application ? Application->Title() : std::string(), AText, parent);
    // The loop stood still while the box was up: that is no frame's time.
    if (Application)
        Application->LeaveOutOfFrameTimes((std::chrono::steady_clock::now() - shown) /
                                          std::chrono::nanoseconds(1));
}

TShowMessageProc SetShowMessageProc(TShowMessageProc AProc) {
    return std::exchange(ShowMessageHandler(), std::move(AProc));
}

PLATFORM_IMPLEMENT_CLASS(TOpenDialog, "Platform.Forms") {}

bool TOpenDialog::Execute() {
    Files.clear();
    if (const THandler& handler = OpenDialogHandler())
        return handler(*this);
    TFileChooserRequest request;
    request.Title = Title;
    request.Filter = Filter;
    request.DefaultExt = DefaultExt;
    request.InitialDir = InitialDir;
    request.MultiSelect = Options.Contains(TOpenOption::ofAllowMultiSelect);
    request.PathMustExist = Options.Contains(TOpenOption::ofPathMustExist);
    request.FileMustExist = Options.Contains(TOpenOption::ofFileMustExist);
    return TFileChooserForm::Execute(request, Files);
}

TOpenDialog::THandler TOpenDialog::SetHandler(THandler AHandler) {
    return std::exchange(OpenDialogHandler(), std::move(AHandler));
}

namespace {

const bool GFormEvents = [] {
    RegisterFormEvent("OnCreate", &TForm::OnCreate);
    RegisterFormEvent("OnDestroy", &TForm::OnDestroy);
    RegisterFormEvent("OnShow", &TForm::OnShow);
    RegisterFormEvent("OnHide", &TForm::OnHide);
    RegisterFormEvent("OnResize", &TForm::OnResize);
    RegisterFormEvent("OnKeyDown", &TForm::OnKeyDown);
    RegisterFormEvent("OnKeyUp", &TForm::OnKeyUp);
    return true;
}();

} // namespace

} // namespace Platform
