// Context menus: a popup menu component holding its items (TMenuItem children, each with its
// text, enabled state and OnClick), and the menu as a window shows it (TMenuPopup), which the form
// paints above its controls and feeds the pointer and keys while it is open. A right click on a
// control opens the menu of the first control up its parents that has one (a control with
// VisibleContextMenu off opens none); a click outside or Escape closes it.
#pragma once

#include "platform/io/Platform.Graphics.h"
#include "platform/objects/Platform.ObjectTree.h"
#include "platform/ui/Platform.Controls.h"

#include <string>
#include <vector>

namespace Platform {

class TMenuItem : public TFmxObject {
    PLATFORM_CLASS(TMenuItem, TFmxObject)
public:
    explicit TMenuItem(TComponent* AOwner) : TFmxObject(AOwner) {}

    // The item's caption.
    const std::string& Text() const { return FText; }
    void SetText(const std::string& AValue) { FText = AValue; }
    // A disabled item is drawn grey and takes no click.
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool AValue) { FEnabled = AValue; }
    bool Visible() const { return FVisible; }
    void SetVisible(bool AValue) { FVisible = AValue; }
    // OnClick, when the item is enabled.
    virtual void Click();

    TNotifyEvent OnClick;

private:
    std::string FText;
    bool FEnabled = true;
    bool FVisible = true;
};

class TForm;

class TPopupMenu : public TFmxObject {
    PLATFORM_CLASS(TPopupMenu, TFmxObject)
public:
    explicit TPopupMenu(TComponent* AOwner) : TFmxObject(AOwner) {}

    // The items: the menu's TMenuItem children, in order.
    int ItemsCount() const;
    TMenuItem* Items(int AIndex) const;
    // The control whose right click opened the menu last (null when opened otherwise).
    TFmxObject* PopupComponent() const { return FPopupComponent; }
    void SetPopupComponent(TFmxObject* AValue) { FPopupComponent = AValue; }
    // Opens the menu at a screen point in the form that owns the menu (else the main form).
    void Popup(float AX, float AY);
    // Runs before the menu opens.
    TNotifyEvent OnPopup;

private:
    TFmxObject* FPopupComponent = nullptr;
};

// The menu as the form shows it: where it stands (client coordinates), the item under the
// pointer, and its drawing. Held items are looked up by index each time, so a menu changed or
// freed while open is seen at once.
class TMenuPopup {
public:
    // Font and sizes of the drawn menu.
    static constexpr float ItemHeight = 22.0f;
    static constexpr float TextIndent = 24.0f;
    static constexpr float MinWidth = 120.0f;
    static constexpr TAlphaColor FaceColor = 0xFFF2F2F2;
    static constexpr TAlphaColor BorderColor = 0xFF999999;
    static constexpr TAlphaColor HotColor = 0xFF91C9F7;
    static constexpr TAlphaColor TextColor = 0xFF000000;
    static constexpr TAlphaColor DisabledTextColor = 0xFF8D8D8D;

    explicit TMenuPopup(TComponent* ANotified) : FNotified(ANotified) {}

    bool Shown() const { return FMenu != nullptr; }
    TPopupMenu* Menu() const { return FMenu; }
    // The menu's rectangle in client coordinates.
    const TRectF& Bounds() const { return FBounds; }
    // Index of the visible item under the pointer (-1: none).
    int HotItem() const { return FHot; }

    // Opens AMenu with its top-left corner at APoint, moved inside AArea when it would reach out.
    void Show(TPopupMenu* AMenu, const TPointF& APoint, const TRectF& AArea, TCanvas& AMeasure);
    void Close();
    void Forget(TComponent* AComponent);

    // Pointer and keys while the menu is open; each returns whether the form must repaint.
    bool MouseMove(const TPointF& APoint);
    // A press outside closes the menu (and is used up); inside it waits for the release.
    bool MouseDown(const TPointF& APoint);
    // A release on an enabled item closes the menu and clicks the item.
    bool MouseUp(const TPointF& APoint);
    // Escape closes; Up and Down move among the enabled items; Return clicks the hot one.
    bool KeyDown(std::uint16_t AKey);

    void Paint(TCanvas& ACanvas);

private:
    std::vector<TMenuItem*> VisibleItems() const;
    int ItemAt(const TPointF& APoint) const;
    void ClickItem(int AIndex);

    TComponent* FNotified;
    TPopupMenu* FMenu = nullptr;
    TRectF FBounds;
    int FHot = -1;
};

} // namespace Platform
