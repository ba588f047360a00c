/*
 * Implements a context menu from the request to open it to the click on an item. A menu component
 * finds the form to open in and passes itself on with the point in that form's coordinates; the
 * popup object then measures the items, places its rectangle and turns pointer and key input into
 * a hot index, a click or a close. Rows are indices into a list of visible items that is rebuilt
 * on each use, so hit testing, keys and painting have to count the same way.
 */
#include "platform/ui/Platform.Menus.h"
#include "platform/objects/Platform.FormEvents.h"

#include "platform/ui/Platform.Forms.h"

#include <algorithm>
#include <cmath>

namespace Platform {

// The last argument of each property equals the initial value of its field in the class; the two
// belong together.
PLATFORM_IMPLEMENT_CLASS(TMenuItem, "Platform.Menus") {
    c.Property("Text", &TMenuItem::Text, &TMenuItem::SetText, std::string());
    c.Property("Enabled", &TMenuItem::Enabled, &TMenuItem::SetEnabled, true);
    c.Property("Visible", &TMenuItem::Visible, &TMenuItem::SetVisible, true);
}

void TMenuItem::Click() {
    if (FEnabled && OnClick)
        OnClick(this);
}

PLATFORM_IMPLEMENT_CLASS(TPopupMenu, "Platform.Menus") {}

// Hidden items count too; children of other types are skipped, as in Items, so both agree on the
// numbering.
int TPopupMenu::ItemsCount() const {
    int count = 0;
    for (int i = 0; i < ChildrenCount(); ++i)
        count += dynamic_cast<TMenuItem*>(Children(i)) != nullptr;
    return count;
}

TMenuItem* TPopupMenu::Items(int AIndex) const {
    // The index is decremented only on menu items, so other children use up no position. A
    // negative or too large index never meets zero and ends in the exception.
    for (int i = 0; i < ChildrenCount(); ++i)
        if (auto* item = dynamic_cast<TMenuItem*>(Children(i)); item && AIndex-- == 0)
            return item;
    throw EArgumentOutOfRangeException("menu item index out of range");
}

void TPopupMenu::Popup(float AX, float AY) {
    TForm* form = nullptr;
    // The nearest form up the owner chain wins; with neither that nor a main form, nothing opens.
    for (TComponent* owner = Owner(); owner && !form; owner = owner->Owner())
        form = dynamic_cast<TForm*>(owner);
    if (!form && Application)
        form = Application->MainForm();
    if (form)
        form->ShowPopupMenu(this, form->ScreenToLocal({AX, AY}));
}

void TMenuPopup::Show(TPopupMenu* AMenu, const TPointF& APoint, const TRectF& AArea, TCanvas& AMeasure) {
    // Showing null therefore just closes the open menu.
    Close();
    if (!AMenu)
        return;
    // Runs before the items are collected and measured, so what the handler adds, hides or renames
    // is in the size below.
    if (AMenu->OnPopup)
        AMenu->OnPopup(AMenu);
    FMenu = AMenu;
    FMenu->FreeNotification(FNotified);
    const std::vector<TMenuItem*> items = VisibleItems();
    float width = MinWidth;
    // The same default font that Paint sets, so the measured widths fit the drawn text.
    AMeasure.Font = TFont{};
    for (TMenuItem* item : items)
        width = std::max(width, std::ceil(AMeasure.TextWidth(item->Text()) + 2 * TextIndent));
    // The extra 2 is a one-pixel border above and below the rows: three items give 3 * 22 + 2 =
    // 68.
    const float height = ItemHeight * static_cast<float>(items.size()) + 2;
    // Kept inside the area: moved left and up as far as it reaches out, never past its start.
    const float x = std::max(AArea.Left, std::min(APoint.X, AArea.Right - width));
    const float y = std::max(AArea.Top, std::min(APoint.Y, AArea.Bottom - height));
    FBounds = TRectF::Create(x, y, x + width, y + height);
    FHot = -1;
}

void TMenuPopup::Close() {
    if (FMenu && FNotified)
        FMenu->RemoveFreeNotification(FNotified);
    FMenu = nullptr;
    FHot = -1;
}

void TMenuPopup::Forget(TComponent* AComponent) {
    if (AComponent == FMenu) {
        FMenu = nullptr;
        FHot = -1;
    }
}

std::vector<TMenuItem*> TMenuPopup::VisibleItems() const {
    std::vector<TMenuItem*> items;
    if (!FMenu)
        return items;
    for (int i = 0; i < FMenu->ItemsCount(); ++i)
        if (TMenuItem* item = FMenu->Items(i); item->Visible())
            items.push_back(item);
    return items;
}

int TMenuPopup::ItemAt(const TPointF& APoint) const {
    // The top border is excluded here because the cast below truncates toward zero and would turn
    // a point just above the first row into index 0.
    if (!FMenu || APoint.X < FBounds.Left || APoint.X >= FBounds.Right || APoint.Y < FBounds.Top + 1)
        return -1;
    // With Top at 100, a Y of 145 gives 44 / 22 = 2, the third row. The bottom border yields an
    // index equal to the item count, which is rejected.
    const auto index = static_cast<int>((APoint.Y - FBounds.Top - 1) / ItemHeight);
    return index < static_cast<int>(VisibleItems().size()) ? index : -1;
}

bool TMenuPopup::MouseMove(const TPointF& APoint) {
    const int hot = ItemAt(APoint);
    if (hot == FHot)
        return false;
    FHot = hot;
    return true;
}

bool TMenuPopup::MouseDown(const TPointF& APoint) {
    if (FBounds.Contains(APoint))
        return false;
    Close();
    return true;
}

// True also for a disabled item, although ClickItem then does nothing and the menu stays open.
bool TMenuPopup::MouseUp(const TPointF& APoint) {
    const int index = ItemAt(APoint);
    if (index < 0)
        return false;
    ClickItem(index);
    return true;
}

void TMenuPopup::ClickItem(int AIndex) {
    const std::vector<TMenuItem*> items = VisibleItems();
    if (AIndex < 0 || AIndex >= static_cast<int>(items.size()) ||
        !items[static_cast<std::size_t>(AIndex)]->Enabled())
        return;
    // Fetched before Close, after which the menu is no longer known and VisibleItems would be
    // empty.
    TMenuItem* item = items[static_cast<std::size_t>(AIndex)];
    // Closed first: the handler may open another menu.
    Close();
    item->Click();
}

bool TMenuPopup::KeyDown(std::uint16_t AKey) {
    const std::vector<TMenuItem*> items = VisibleItems();
    const auto count = static_cast<int>(items.size());
    switch (AKey) {
    case vk::Escape:
        Close();
        return true;
    case vk::Return:
        // With no hot item the index is -1, which ClickItem ignores; the key still counts as
        // handled.
        ClickItem(FHot);
        return true;
    case vk::Up:
    case vk::Down: {
        const int step = AKey == vk::Down ? 1 : -1;
        int index = FHot;
        // At most one round, so a menu with no enabled item ends the loop with the hot index
        // unchanged, and an empty one never reaches the modulo.
        for (int tried = 0; tried < count; ++tried) {
            // From no hot item, Down starts at the first and Up at the last. Adding count keeps
            // the sum from going negative: Up from 0 of 3 gives (0 - 1 + 3) % 3 = 2.
            index = index < 0 ? (step > 0 ? 0 : count - 1) : (index + step + count) % count;
            if (items[static_cast<std::size_t>(index)]->Enabled()) {
                FHot = index;
                return true;
            }
        }
        return false;
    }
    default:
        return false;
    }
}

void TMenuPopup::Paint(TCanvas& ACanvas) {
    if (!FMenu)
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
    const std::vector<TMenuItem*> items = VisibleItems();
    for (std::size_t i = 0; i < items.size(); ++i) {
        const float top = FBounds.Top + 1 + ItemHeight * static_cast<float>(i);
        const TRectF row = TRectF::Create(FBounds.Left + 1, top, FBounds.Right - 1, top + ItemHeight);
        // The pointer can make a disabled item hot, so the highlight checks Enabled as well.
        if (static_cast<int>(i) == FHot && items[i]->Enabled()) {
            ACanvas.Fill.Color = HotColor;
            ACanvas.FillRect(row, 1.0f);
        }
        // Text takes the fill colour, so it is set again after the highlight has used it.
        ACanvas.Fill.Color = items[i]->Enabled() ? TextColor : DisabledTextColor;
        ACanvas.FillText(TRectF::Create(row.Left + TextIndent, row.Top, row.Right - 4, row.Bottom),
                         items[i]->Text(), false, 1.0f, {}, TTextAlign::Leading);
    }
}

namespace {

// The constant exists for its initialiser, which registers both events during static
// initialisation.
const bool GMenuEvents = [] {
    RegisterFormEvent("OnClick", &TMenuItem::OnClick);
    RegisterFormEvent("OnPopup", &TPopupMenu::OnPopup);
    return true;
}();

} // namespace

} // namespace Platform
