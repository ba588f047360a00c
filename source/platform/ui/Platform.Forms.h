// The application and its forms. TApplication runs the one main loop: window events, the
// main-thread queue, timers and painting; modal windows and ProcessMessages run the same steps
// nested. A TForm is a window of the window back end (Platform.WindowSystem) showing a tree of 2D
// controls, painted into its back buffer with the canvas and presented whole.
#pragma once

#include "platform/io/Platform.Graphics.h"
#include "platform/objects/Platform.Threading.h"
#include "platform/runtime/Platform.FrameStats.h"
#include "platform/ui/Platform.Controls.h"
#include "platform/ui/Platform.DragDrop.h"
#include "platform/ui/Platform.GpuPresenter.h"
#include "platform/ui/Platform.Hints.h"
#include "platform/ui/Platform.Menus.h"
#include "platform/ui/Platform.UITypes.h"
#include "platform/ui/Platform.WindowSystem.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Platform {

class TForm;

enum class TCloseAction : std::uint8_t { caNone, caHide, caFree, caMinimize };
enum class TFormPosition : std::uint8_t {
    Designed,
    Default,
    DefaultPosOnly,
    DefaultSizeOnly,
    ScreenCenter,
    DesktopCenter,
    MainFormCenter,
    OwnerFormCenter
};
enum class TFmxFormBorderStyle : std::uint8_t { None, Single, Sizeable, ToolWindow, SizeToolWin };
enum class TBorderIcon : std::uint8_t { biSystemMenu, biMinimize, biMaximize, biHelp };
using TBorderIcons = TSet<TBorderIcon>;

PLATFORM_ENUM_NAMES(TFormPosition, "Designed", "Default", "DefaultPosOnly", "DefaultSizeOnly", "ScreenCenter",
                    "DesktopCenter", "MainFormCenter", "OwnerFormCenter")
PLATFORM_ENUM_NAMES(TFmxFormBorderStyle, "None", "Single", "Sizeable", "ToolWindow", "SizeToolWin")

using TCloseEvent = TEvent<void(TObject* ASender, TCloseAction& AAction)>;
using TCloseQueryEvent = TEvent<void(TObject* ASender, bool& ACanClose)>;
using TExceptionEvent = TEvent<void(TObject* ASender, const std::exception& AError)>;

class TApplication : public TComponent {
    PLATFORM_CLASS(TApplication, TComponent)
public:
    // The first application made becomes `Application`; its end clears it. Main thread.
    explicit TApplication(TComponent* AOwner = nullptr);
    ~TApplication() override;
    void BeforeDestruction() override;

    // Connects the loop to the window back end (other threads' work wakes it).
    void Initialize();
    // Makes a form owned by the application; the first becomes the main form.
    template <class T> void CreateForm(T*& AReference) {
        AReference = Create<T>(this);
        if (!FMainForm)
            FMainForm = AReference;
    }
    TForm* MainForm() const { return FMainForm; }
    // The application hears when the main form goes, whoever owns it.
    void SetMainForm(TForm* AForm);
    // The program's name until set otherwise; message boxes carry it.
    std::string Title() const { return FTitle; }
    void SetTitle(const std::string& AValue) { FTitle = AValue; }

    // Shows the main form and runs the loop until Terminate, or until the main form is freed (from
    // its own handler with Release, or directly), which ends the run as closing it does. Forms stay until the
    // application goes (its own and those nobody owns); forms released meanwhile are freed as the loop turns.
    // While it runs, SIGINT and SIGTERM (and RequestTerminate) end it at the loop's next turn. Its
    // last act is one log line: the frames the main form drew and the presents of its window
    // (apart: a present that shows only a 2D change is no frame drawn), with the mean and the
    // 95th percentile of the times between the frames and the main thread's CPU time a frame.
    void Run();
    // The frames the main form drew during the last (or current) Run, and the milliseconds
    // between each two of them, summed up in a table of fixed size (a run of hours keeps no list).
    // A frame is a present of the window that shows a new frame of a picture whose frames come by
    // a clock (a 3D view's); without such a picture, every present. RunPresents: all presents.
    int RunFrames() const { return FRunFrames; }
    int RunPresents() const { return FRunPresents; }
    const TFrameTimeStats& RunFrameTimes() const { return FRunFrameTimes; }
    // Takes ANanoseconds (a modal box that held the loop) out of the time to the next frame.
    void LeaveOutOfFrameTimes(int64_t ANanoseconds) { FLastFrameNs += ANanoseconds; }
    // Handles what is pending (window events, main-thread work, timers, painting) without
    // waiting. Re-entrant: handlers may call it. Returns whether anything was handled.
    bool ProcessMessages();
    // ProcessMessages; when nothing was pending, waits for the next event, piece of work or timer.
    void HandleMessage();
    // Ends Run (and every modal loop) once control returns to the loop.
    void Terminate();
    bool Terminated() const { return FTerminated; }

    // What the loop does with an exception a handler let through: OnException when set, else a
    // log line. The loop goes on either way.
    void HandleException(TObject* ASender, const std::exception_ptr& AError);
    TExceptionEvent OnException;
    TNotifyEvent OnIdle;

    // Frees AForm once no handler can be running on it (the outermost loop level).
    void ReleaseForm(TForm* AForm);

    // Whether windows drawn through the GPU wait for the screen's refresh at each buffer swap
    // (vertical sync). On unless VANTREL_VSYNC=0; the frame clocks pace frames either way.
    bool VSync() const { return FVSync; }
    void SetVSync(bool AValue) { FVSync = AValue; }
    int ModalLevel() const { return FModalLevel; }

protected:
    void Notification(TComponent* AComponent, TOperation AOperation) override;

private:
    friend class TForm;
    void DispatchEvent(const TWindowEvent& AEvent);
    void PaintForms();
    void FreeReleasedForms();
    template <class F> void Guarded(TObject* ASender, F&& AProc);

    TForm* FMainForm = nullptr;
    std::string FTitle;
    bool FVSync = true;
    bool FTerminated = false;
    bool FInitialized = false;
    int FProcessDepth = 0;
    int FModalLevel = 0;
    std::vector<TForm*> FReleased;
    bool FRunning = false;
    int FRunFrames = 0;
    int FRunPresents = 0;
    TFrameTimeStats FRunFrameTimes;
    int64_t FLastFrameNs = 0;
    int64_t FLastFrameTicks = 0; // the platform clock at the last frame counted
};

// The application the program runs (null when none exists).
extern TApplication* Application;

// Sent through the default message manager when a form's scene scale changes; whatever renders
// at that scale (a viewport) makes its pictures again.
class TScaleChangedMessage : public TMessageBase {};

// The screen size and the devices a form was laid out for. It travels with the form file; windows
// here take their size from the client size alone.
class TFormFactor : public TPersistent {
    PLATFORM_CLASS(TFormFactor, TPersistent)
public:
    int Width() const { return FWidth; }
    void SetWidth(int AValue) { FWidth = AValue; }
    int Height() const { return FHeight; }
    void SetHeight(int AValue) { FHeight = AValue; }
    // The device kinds' names, comma separated ("Desktop").
    std::string Devices() const { return FDevices; }
    void SetDevices(const std::string& AValue) { FDevices = AValue; }

private:
    int FWidth = 0;
    int FHeight = 0;
    std::string FDevices;
};

class TForm : public TFmxObject, public IScene {
    PLATFORM_CLASS(TForm, TFmxObject)
public:
    explicit TForm(TComponent* AOwner);
    ~TForm() override;
    // Reads the form text registered for the class, if any, then runs OnCreate.
    void AfterConstruction() override;
    void BeforeDestruction() override;

    // Every form that exists, in order of creation.
    static const std::vector<TForm*>& Forms();
    // Form text read into every new form of AClass before OnCreate (what a form file holds);
    // an empty text takes it back.
    static void RegisterFormText(const TClassInfo* AClass, std::string AText);

    std::string Caption() const { return FCaption; }
    void SetCaption(const std::string& AValue);
    int Left() const { return FLeft; }
    int Top() const { return FTop; }
    void SetLeft(int AValue) { SetBounds(AValue, FTop, FWidth, FHeight); }
    void SetTop(int AValue) { SetBounds(FLeft, AValue, FWidth, FHeight); }
    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    void SetWidth(int AValue) { SetBounds(FLeft, FTop, AValue, FHeight); }
    void SetHeight(int AValue) { SetBounds(FLeft, FTop, FWidth, AValue); }
    // Windows here have no frame of their own: the client area is the whole form.
    int ClientWidth() const { return FWidth; }
    int ClientHeight() const { return FHeight; }
    void SetClientWidth(int AValue) { SetWidth(AValue); }
    void SetClientHeight(int AValue) { SetHeight(AValue); }
    void SetBounds(int ALeft, int ATop, int AWidth, int AHeight);
    TFormPosition Position() const { return FPosition; }
    void SetPosition(TFormPosition AValue) { FPosition = AValue; }
    TFmxFormBorderStyle BorderStyle() const { return FBorderStyle; }
    void SetBorderStyle(TFmxFormBorderStyle AValue) { FBorderStyle = AValue; }
    TBorderIcons BorderIcons() const { return FBorderIcons; }
    void SetBorderIcons(TBorderIcons AValue) { FBorderIcons = AValue; }
    TAlphaColor Fill() const { return FFill; }
    void SetFill(TAlphaColor AValue);
    TBounds* Padding() const { return FPadding.get(); }
    TFormFactor* FormFactor() const { return FFormFactor.get(); }
    // The looks the form's controls find first (held through free notification; null: only the
    // platform's default looks).
    TStyleBook* StyleBook() const { return FStyleBook; }
    void SetStyleBook(TStyleBook* AValue);
    // Whether the carets of the form's edits blink.
    bool AnimatedCaret() const { return FAnimatedCaret; }
    void SetAnimatedCaret(bool AValue) { FAnimatedCaret = AValue; }

    bool Visible() const { return FVisible; }
    void SetVisible(bool AValue);
    void Show() { SetVisible(true); }
    void Hide() { SetVisible(false); }
    void BringToFront();
    // Asks to close: OnCloseQuery, then OnClose with the action (hide by default), then the
    // action. The main form's close ends the application. In a modal loop: ModalResult Cancel.
    void Close();
    // Shows the form and runs a loop until ModalResult is set (or the application ends); then
    // closes it as Close does and returns the result. Timers and main-thread work keep running.
    TModalResult ShowModal();
    TModalResult ModalResult() const { return FModalResult; }
    void SetModalResult(TModalResult AValue) { FModalResult = AValue; }
    bool IsModal() const { return FModal; }
    // Frees the form once the loop is back at its outermost level.
    void Release();

    TWindowId Handle() const { return FHandle; }
    // Makes the window now (it is made at the first Show otherwise).
    void HandleNeeded();

    // The back buffer the form paints into; it has the client size times the scene scale.
    TBitmap& BackBuffer() { return FBuffer; }
    // Paints what is invalid and presents it; false when nothing needed painting. Where the window
    // has a GL surface, the frame is composed on the GPU (Platform.GpuPresenter): a GPU picture
    // with a new frame is shown again without painting the rest, and when only the rectangles
    // controls invalidated (AddUpdateRect) changed, only their union is painted and uploaded
    // (and painted again with what a control's painting newly reached beyond it, PaintReached).
    // While a picture's frame clock runs (TGpuPicture::FrameClockMs), a change of the rest waits
    // for the picture's next frame and is presented with it, once; a frame that does not come
    // within four of the clock's intervals (250 ms at least: a frame may take that long to draw
    // on a loaded machine) leaves the change to be shown alone.
    bool ProcessPaint();
    // Whether the last present showed a new frame (RunFrames counts those).
    bool PresentedFrame() const { return FPresentedFrame; }
    // Milliseconds until ProcessPaint has something to show: 0 now, -1 nothing, else how long a
    // change waits for a picture's frame at most.
    int64_t PaintDueInMs() const;
    // Whether the window shows the form through the GPU (decided when it is first shown).
    bool ShowsThroughGpu() const override { return FGpu != nullptr; }
    void GpuPictureChanged(TGpuPicture& APicture) override;
    // Paints the whole form now and presents it.
    void Invalidate();
    // Whether the next ProcessPaint paints: something changed, or a look in the form's style
    // book or the default book did since the last paint.
    bool NeedsPaint() const {
        return FNeedsPaint || !FInvalidPart.IsEmpty() || StylesRevision() != FStylesRevision;
    }

    // Input in client coordinates, as the window delivers it.
    void MouseDown(TMouseButton AButton, TShiftState AShift, float AX, float AY);
    void MouseMove(TShiftState AShift, float AX, float AY);
    void MouseUp(TMouseButton AButton, TShiftState AShift, float AX, float AY);
    void MouseWheel(TShiftState AShift, int AWheelDelta, bool& AHandled);
    void MouseLeave();
    // Keys go to the focused control first (Tab it leaves unused moves the focus); what is left
    // reaches OnKeyDown and OnKeyUp. Every key has its code (vk: F1, Insert, LShift, the keypad,
    // ...). A key's own events carry no character: a shortcut reads AKey and AShift (Ctrl+S is
    // 'S' with ssCtrl). A typed character is a key-down of its own
    // with AKey 0 and AKeyChar the character, as TextInput delivers it.
    void KeyDown(std::uint16_t& AKey, TShiftState AShift, char32_t AKeyChar = 0);
    void KeyUp(std::uint16_t& AKey, TShiftState AShift);
    // Text the keyboard typed (UTF-8; a damaged sequence types U+FFFD): each character, in order,
    // is a KeyDown with AKey 0 and the character. Control characters are no text and are left
    // out. The characters come without ssCtrl and ssAlt: whatever modifiers composed them (AltGr
    // is Ctrl+Alt to some systems) they are text, not a shortcut.
    void TextInput(const std::string& AText, TShiftState AShift = {});
    // The control with the keyboard focus (a 2D control, or a 3D layer whose own focused child
    // gets the keys); a click gives it to the control clicked when that one takes it.
    IControl* Focused() const { return FFocus.Focused(); }
    // The control input goes to while the button is held.
    IControl* Captured() const { return FPointer.Captured(); }
    void SetCaptured(IControl* AControl) { FPointer.SetCaptured(AControl); }
    IControl* Hovered() const { return FPointer.Hovered(); }
    // The topmost control at APoint (client coordinates), the children in reverse order.
    virtual IControl* ObjectAtPoint(const TPointF& APoint);

    // Pointer feedback the form runs above its controls (Platform.DragDrop, .Menus, .Hints): the
    // drag in progress, the open context menu, the hint window, and the pointer's shape, which
    // follows the Cursor of the control under the pointer (or of the first one up its parents
    // that names one).
    const TDragSession& DragSession() const { return FDrag; }
    // Cancels the drag in progress, as Escape does.
    void CancelDrag();
    const TMenuPopup& MenuPopup() const { return FMenuPopup; }
    // Opens AMenu at a client point; ClosePopupMenu closes what is open.
    void ShowPopupMenu(TPopupMenu* AMenu, const TPointF& APoint);
    void ClosePopupMenu();
    const THintPopup& HintPopup() const { return FHint; }
    TCursor CursorShown() const { return FCursorShown; }

    // The scene's pixels a point, as on a screen of that many: the buffer is painted at that
    // scale and the window has as many pixels (its client size times the scale); the pointer's
    // positions it reports are divided by it.
    void SetSceneScale(float AValue);
    void Realign();

    // IScene
    TFmxObject* GetObject() override { return this; }
    TCanvas* GetCanvas() override { return FBuffer.Canvas(); }
    float GetSceneScale() const override { return FSceneScale; }
    void AddUpdateRect(const TRectF& ARect) override;
    void PaintReached(const TRectF& ARect) override;
    TPointF LocalToScreen(const TPointF& APoint) const override;
    TPointF ScreenToLocal(const TPointF& APoint) const override;
    bool IsSceneShown() const override { return FVisible && FShownOnce; }
    void SceneRealign() override { Realign(); }
    IControl* GetFocused() override { return FFocus.Focused(); }
    void SetFocused(IControl* AControl) override { FFocus.SetFocused(AControl); }
    // Runs the drag from here (see Platform.DragDrop); false while one runs already.
    bool StartDrag(IControl* ASource, const TDragObject& AData) override;

    TNotifyEvent OnCreate;
    TNotifyEvent OnDestroy;
    TNotifyEvent OnShow;
    TNotifyEvent OnHide;
    TCloseEvent OnClose;
    TCloseQueryEvent OnCloseQuery;
    TNotifyEvent OnResize;
    TOnPaintEvent OnPaint;
    TMouseEvent OnMouseDown;
    TMouseMoveEvent OnMouseMove;
    TMouseEvent OnMouseUp;
    TMouseWheelEvent OnMouseWheel;
    TKeyEvent OnKeyDown;
    TKeyEvent OnKeyUp;

protected:
    virtual void DoCreate();
    virtual void DoShow();
    virtual void DoHide();
    virtual bool CloseQuery();
    virtual void DoClose(TCloseAction& AAction);
    // Paints the form's own background; the controls come after.
    virtual void PaintBackground(TCanvas& ACanvas);
    void DoAddObject(TFmxObject* AObject) override;
    void DoRemoveObject(TFmxObject* AObject) override;
    void Notification(TComponent* AComponent, TOperation AOperation) override;
    void Loaded() override;

private:
    friend class TApplication;
    void PlaceOnScreen();
    // The window's new size in its pixels.
    void ResizeFromWindow(int AWidth, int AHeight);
    // A length of the client area in the window's pixels.
    int WindowPixels(int APoints) const;
    void DestroyHandle();
    // The innermost control under APoint (client coordinates).
    TPointerSpot SpotAt(const TPointF& APoint);
    // The pointer is at APoint now: hint and pointer shape follow the control under it.
    void PointerFeedback(const TPointF& APoint);
    void UpdateCursor(TCursor ACursor);
    // A right click's release at APoint: the context menu of the control under it.
    void ContextMenuAt(const TPointF& APoint);

    std::string FCaption;
    int FLeft = 0, FTop = 0, FWidth = 640, FHeight = 480;
    TFormPosition FPosition = TFormPosition::DefaultPosOnly;
    TFmxFormBorderStyle FBorderStyle = TFmxFormBorderStyle::Sizeable;
    TBorderIcons FBorderIcons{TBorderIcon::biSystemMenu, TBorderIcon::biMinimize, TBorderIcon::biMaximize};
    TAlphaColor FFill = 0xFFF0F0F0;
    TObjectPtr<TBounds> FPadding;
    TObjectPtr<TFormFactor> FFormFactor;
    bool FAnimatedCaret = true;
    TStyleBook* FStyleBook = nullptr;
    bool FVisible = false;
    bool FShownOnce = false;
    bool FModal = false;
    bool FReleased = false;
    bool FRealigning = false;
    TModalResult FModalResult = mrNone;
    TWindowId FHandle = 0;
    float FSceneScale = 1.0f;
    TBitmap FBuffer;
    // FNeedsPaint: the whole buffer is painted next; FInvalidPart: the union of the rectangles
    // the controls invalidated (buffer pixels), painted alone where the window shows its frames
    // through the GPU.
    bool FNeedsPaint = true;
    TRect FInvalidPart;
    // What the controls' painting newly reached during the paint under way (buffer pixels).
    TRect FReached;
    // Buffer pixels of ARect (scene coordinates) with a margin for what is painted on its edges;
    // false when it is out of any reasonable range.
    bool BufferRect(const TRectF& ARect, TRect& AResult) const;
    // Paints the buffer, whole or APart of it; false when the partial paint must be made whole.
    bool PaintBuffer(const TRect* APart);
    // Paints APart, and again with what the controls' painting reached out of it beyond their
    // last paint; false when the part must be made whole.
    bool PaintPart(TRect APart);
    // The GPU composition of the window's frames; FGpuRefused once the window gave no surface.
    std::unique_ptr<TGpuPresenter> FGpu;
    bool FGpuRefused = false;
    bool FNeedsPresent = false;
    // A picture had a new frame since the last present; the last present showed one.
    bool FFrameArrived = false;
    bool FPresentedFrame = false;
    // The platform clock when a change began to wait for a picture's frame (-1: none waits).
    int64_t FHeldSince = -1;
    // How long a change waits at most, for a clock of AClockMs.
    static int64_t HoldLimitMs(int AClockMs) { return std::max<int64_t>(4 * int64_t(AClockMs), 250); }
    // The window's GL surface: made (with FGpu) on first need; null on the CPU path.
    Gl::TWindowSurface* GpuSurface();
    void DropGpu(const std::string& AWhy);
    // The looks' revision the last paint showed (the style book's and the default book's).
    unsigned FStylesRevision = 0;
    unsigned StylesRevision() const;
    TAnchorArea FAnchorArea;
    TPointerRouter FPointer;
    TFocusKeeper FFocus;
    TDragSession FDrag;
    TMenuPopup FMenuPopup;
    THintPopup FHint;
    TPointF FPointerAt;
    TCursor FCursorShown = crDefault;
    // Buttons held now; a press the form used up itself (closing a menu, a drag cancelled while
    // held) keeps its release from the controls.
    int FButtonsDown = 0;
    bool FSwallowRelease = false;
};

// Shows AText in a modal message box with an OK button through the current handler: the window
// back end's box unless replaced (tests record the texts).
void ShowMessage(const std::string& AText);
using TShowMessageProc = std::function<void(const std::string& AText)>;
// Replaces the handler (empty: the back end's box again); returns the previous one.
TShowMessageProc SetShowMessageProc(TShowMessageProc AProc);

enum class TOpenOption : std::uint8_t { ofAllowMultiSelect, ofPathMustExist, ofFileMustExist };
using TOpenOptions = TSet<TOpenOption>;

// Asks the user for files to open: Execute shows the platform's file chooser (Platform.Dialogs),
// or calls the handler installed in its place.
class TOpenDialog : public TComponent {
    PLATFORM_CLASS(TOpenDialog, TComponent)
public:
    using THandler = std::function<bool(TOpenDialog& ADialog)>;
    explicit TOpenDialog(TComponent* AOwner) : TComponent(AOwner) {}

    std::string Title;
    std::string DefaultExt;
    std::string Filter;
    // The folder shown first (empty: the current one).
    std::string InitialDir;
    TOpenOptions Options;
    // The chosen files (the handler fills them); FileName is the first.
    std::vector<std::string> Files;
    std::string FileName() const { return Files.empty() ? std::string() : Files.front(); }

    bool Execute();
    static THandler SetHandler(THandler AHandler);
};

} // namespace Platform
