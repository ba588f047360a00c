/*
 * Runs the hint window as a small state machine on one timer. PointerAt starts the rest period,
 * Elapsed shows the window when it ends and starts the timer again for the hiding, and the next
 * Elapsed dismisses it. FControl, FShown and FDismissed hold the state between calls; FChanged
 * tells the owner to repaint, and Paint then draws the text and bounds Elapsed stored.
 */
#include "platform/ui/Platform.Hints.h"

#include <algorithm>
#include <cmath>

namespace Platform {

// The search ends at the first control with a hint: if its ShowHint is off, the result is null and
// no hint further up takes its place.
TControl* HintControlOf(TFmxObject* AControl) {
    for (TFmxObject* object = AControl; object; object = object->Parent())
        if (auto* control = dynamic_cast<TControl*>(object); control && !control->Hint().empty())
            return control->ShowHint() ? control : nullptr;
    return nullptr;
}

THintPopup::THintPopup(TComponent* ANotified, std::function<void()> AChanged)
    : FNotified(ANotified), FChanged(std::move(AChanged)), FTimer(CreateOwned<TTimer>()) {
    FTimer->SetEnabled(false);
    FTimer->SetOnTimer(TNotifyEvent(this, &THintPopup::Elapsed));
}

void THintPopup::PointerAt(TControl* AHintControl, const TPointF& APoint) {
    FPointer = APoint;
    if (AHintControl != FControl) {
        Hide();
        FDismissed = false;
        FControl = AHintControl;
        if (AHintControl && FNotified)
            AHintControl->FreeNotification(FNotified);
    }
    if (!FControl || FShown || FDismissed) {
        if (!FControl)
            FTimer->SetEnabled(false);
        return;
    }
    // The rest starts again with every move.
    FTimer->SetEnabled(false);
    FTimer->SetInterval(PauseMs);
    FTimer->SetEnabled(true);
}

void THintPopup::Dismiss() {
    Hide();
    // With no control under the pointer there is nothing to keep hidden, so the flag stays off.
    FDismissed = FControl != nullptr;
}

void THintPopup::Forget(TComponent* AComponent) {
    if (AComponent == FControl) {
        // Cleared before Hide, as Hide may run FChanged, which must not find the leaving control.
        FControl = nullptr;
        Hide();
    }
}

void THintPopup::Hide() {
    FTimer->SetEnabled(false);
    if (!FShown)
        return;
    FShown = false;
    if (FChanged)
        FChanged();
}

void THintPopup::Elapsed(TObject*) {
    FTimer->SetEnabled(false);
    if (FShown) {
        Dismiss();
        return;
    }
    if (!FControl || FControl->Hint().empty() || !FControl->ShowHint())
        return;
    FText = FControl->Hint();
    // Measured with the font the window is drawn with.
    TBitmap measure(1, 1);
    TCanvas& canvas = *measure.Canvas();
    canvas.Font = TFont{};
    const float width = std::ceil(canvas.TextWidth(FText) + 2 * Padding);
    const float height = std::ceil(canvas.Font.Size * 1.5f + 2 * Padding);
    float x = FPointer.X, y = FPointer.Y + OffsetY;
    if (!FArea.IsEmpty()) {
        // For an area 0 to 300 wide, a hint 80 wide and the pointer at 250, x becomes 220; a hint
        // wider than the area starts at its left edge.
        x = std::max(FArea.Left, std::min(x, FArea.Right - width));
        // Above the pointer when there is no room below.
        if (y + height > FArea.Bottom)
            y = std::max(FArea.Top, FPointer.Y - height - 2);
    }
    FBounds = TRectF::Create(x, y, x + width, y + height);
    FShown = true;
    FTimer->SetInterval(HideMs);
    FTimer->SetEnabled(true);
    if (FChanged)
        FChanged();
}

void THintPopup::Paint(TCanvas& ACanvas) {
    if (!FShown)
        return;
    ACanvas.Fill.Kind = TBrushKind::Solid;
    ACanvas.Fill.Color = FaceColor;
    ACanvas.FillRect(FBounds, 1.0f);
    ACanvas.Stroke.Kind = TBrushKind::Solid;
    ACanvas.Stroke.Color = BorderColor;
    ACanvas.Stroke.Thickness = 1;
    ACanvas.Stroke.Dash = TStrokeDash::Solid;
    ACanvas.DrawRect(FBounds, 1.0f);
    ACanvas.Font = TFont{};
    ACanvas.Fill.Color = TextColor;
    ACanvas.FillText(
        TRectF::Create(FBounds.Left + Padding, FBounds.Top, FBounds.Right - Padding, FBounds.Bottom), FText,
        false, 1.0f, {}, TTextAlign::Leading);
}

} // namespace Platform
