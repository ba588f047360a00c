// Hints: a small window with a control's Hint text that the form shows near the pointer once the
// pointer has rested on the control for PauseMs, and takes away after HideMs, when the pointer
// moves to another control, or on a press or a key. The control whose hint shows is the first up
// from the control under the pointer that has a Hint; it shows only with its ShowHint on. The
// times run on the platform's timers, so a test's hand-stepped clock drives them.
#pragma once

#include "platform/io/Platform.Graphics.h"
#include "platform/objects/Platform.Threading.h"
#include "platform/ui/Platform.Controls.h"

#include <functional>
#include <string>

namespace Platform {

// The control whose hint shows for AControl (the control under the pointer), or null.
TControl* HintControlOf(TFmxObject* AControl);

class THintPopup {
public:
    static constexpr uint32_t PauseMs = 500;
    static constexpr uint32_t HideMs = 5000;
    // How far below the pointer the window stands.
    static constexpr float OffsetY = 20.0f;
    static constexpr float Padding = 4.0f;
    static constexpr TAlphaColor FaceColor = 0xFFFFFFE1;
    static constexpr TAlphaColor BorderColor = 0xFF767676;
    static constexpr TAlphaColor TextColor = 0xFF000000;

    // AChanged runs when the window appears or goes (the form repaints); ANotified holds the
    // control through free notification and passes removals to Forget.
    THintPopup(TComponent* ANotified, std::function<void()> AChanged);

    bool Shown() const { return FShown; }
    const std::string& Text() const { return FText; }
    // Client coordinates of the window while it is shown.
    const TRectF& Bounds() const { return FBounds; }
    TControl* Control() const { return FControl; }

    // The pointer moved to APoint over AHintControl (null: no hint there). A new control hides the
    // window and starts the rest anew; a move on the same control restarts the rest while the
    // window is not up yet.
    void PointerAt(TControl* AHintControl, const TPointF& APoint);
    // A press, a key or the pointer leaving: the window goes and stays away until the pointer
    // reaches another control.
    void Dismiss();
    void Forget(TComponent* AComponent);
    // The area the window is kept inside (the form's client area).
    void SetArea(const TRectF& AArea) { FArea = AArea; }

    void Paint(TCanvas& ACanvas);

private:
    void Elapsed(TObject* ASender);
    void Hide();

    TComponent* FNotified;
    std::function<void()> FChanged;
    TObjectPtr<TTimer> FTimer;
    TControl* FControl = nullptr;
    TPointF FPointer;
    TRectF FArea;
    bool FShown = false;
    bool FDismissed = false;
    std::string FText;
    TRectF FBounds;
};

} // namespace Platform
