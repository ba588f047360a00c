/*
 * Holds the looks that controls paint as their backgrounds and finds them by name. A change to a
 * look, or a look coming or going, reaches the owning style book through the collection and moves
 * the book's revision on, which tells its users to paint again. A lookup tries the given book
 * first and then a shared default book, so a scene's own book needs only the looks it wants to
 * differ. Painting picks the fill for the pointer state and then draws the border over it.
 */
#include "platform/ui/Platform.Styles.h"

#include "platform/runtime/Platform.SysUtils.h"

#include <algorithm>

namespace Platform {

// The last value on each line equals the field's initial value in the class, so change the two
// together.
PLATFORM_IMPLEMENT_CLASS(TStyleItem, "Platform.Styles") {
    c.Property("StyleName", &TStyleItem::StyleName, &TStyleItem::SetStyleName, std::string());
    c.Property("Fill", &TStyleItem::Fill, &TStyleItem::SetFill, TAlphaColor(TAlphaColors::White));
    c.Property("Stroke", &TStyleItem::Stroke, &TStyleItem::SetStroke, TAlphaColor(TAlphaColors::Null));
    c.Property("StrokeThickness", &TStyleItem::StrokeThickness, &TStyleItem::SetStrokeThickness, 1.0f);
    c.Property("CornerRadius", &TStyleItem::CornerRadius, &TStyleItem::SetCornerRadius, 0.0f);
    c.Property("HotFill", &TStyleItem::HotFill, &TStyleItem::SetHotFill, TAlphaColor(TAlphaColors::Null));
    c.Property("PressedFill", &TStyleItem::PressedFill, &TStyleItem::SetPressedFill,
               TAlphaColor(TAlphaColors::Null));
    c.Property("FontColor", &TStyleItem::FontColor, &TStyleItem::SetFontColor,
               TAlphaColor(TAlphaColors::Null));
    c.Property("Opacity", &TStyleItem::Opacity, &TStyleItem::SetOpacity, 1.0f);
}

PLATFORM_IMPLEMENT_CLASS(TStyleCollection, "Platform.Styles") {}

PLATFORM_IMPLEMENT_CLASS(TStyleBook, "Platform.Styles") {
    c.Property("Styles", &TStyleBook::Styles, &TStyleBook::SetStyles);
}

namespace {

// Tells the style book that owns the item's collection.
void NotifyBook(const TCollectionItem* AItem) {
    // An item without a collection, or in one whose owner is no style book, changes without
    // telling anyone.
    if (const TCollection* collection = AItem->Collection())
        if (auto* book = dynamic_cast<TStyleBook*>(collection->GetOwner()))
            book->Changed();
}

} // namespace

void TStyleCollection::Notify(TCollectionItem* AItem, TCollectionNotification AAction) {
    TOwnedCollection::Notify(AItem, AAction);
    if (auto* book = dynamic_cast<TStyleBook*>(GetOwner()))
        book->Changed();
}

void TStyleItem::SetStyleName(const std::string& AValue) {
    FStyleName = AValue;
    NotifyBook(this);
}

void TStyleItem::SetFill(TAlphaColor AValue) {
    FFill = AValue;
    NotifyBook(this);
}

void TStyleItem::SetStroke(TAlphaColor AValue) {
    FStroke = AValue;
    NotifyBook(this);
}

void TStyleItem::SetStrokeThickness(float AValue) {
    // A thickness read from a form file may be anything, not a number included.
    FStrokeThickness = AValue >= 0 ? std::min(AValue, 1000.0f) : 0.0f;
    NotifyBook(this);
}

void TStyleItem::SetCornerRadius(float AValue) {
    // A comparison with not-a-number is false, so such a radius becomes 0, as does a negative one;
    // 250000 becomes 100000.
    FCornerRadius = AValue >= 0 ? std::min(AValue, 100000.0f) : 0.0f;
    NotifyBook(this);
}

void TStyleItem::SetHotFill(TAlphaColor AValue) {
    FHotFill = AValue;
    NotifyBook(this);
}

void TStyleItem::SetPressedFill(TAlphaColor AValue) {
    FPressedFill = AValue;
    NotifyBook(this);
}

void TStyleItem::SetFontColor(TAlphaColor AValue) {
    FFontColor = AValue;
    NotifyBook(this);
}

void TStyleItem::SetOpacity(float AValue) {
    // Read from a form file it may be anything, not a number included.
    FOpacity = AValue >= 0 ? std::min(AValue, 1.0f) : 0.0f;
    NotifyBook(this);
}

TAlphaColor TStyleItem::FillFor(bool AHot, bool APressed) const {
    const TAlphaColor hot = FHotFill != TAlphaColors::Null ? FHotFill : FFill;
    // Pressed counts only while the pointer is over the control: pressed but not hot gives the
    // plain fill. "comboboxstyle" sets no pressed colour, so it keeps its hot face while pressed.
    if (AHot && APressed)
        return FPressedFill != TAlphaColors::Null ? FPressedFill : hot;
    return AHot ? hot : FFill;
}

void TStyleItem::Assign(const TPersistent* ASource) {
    // Copies the fields directly rather than through the setters, so the book's revision moves
    // once and not once per field.
    if (const auto* other = dynamic_cast<const TStyleItem*>(ASource)) {
        FStyleName = other->FStyleName;
        FFill = other->FFill;
        FStroke = other->FStroke;
        FStrokeThickness = other->FStrokeThickness;
        FCornerRadius = other->FCornerRadius;
        FHotFill = other->FHotFill;
        FPressedFill = other->FPressedFill;
        FFontColor = other->FFontColor;
        FOpacity = other->FOpacity;
        NotifyBook(this);
    } else {
        // A null source or one of another type is left to the base class.
        TCollectionItem::Assign(ASource);
    }
}

void TStyleItem::PaintBackground(TCanvas& ACanvas, const TRectF& ARect, float AOpacity, bool AHot,
                                 bool APressed) const {
    // Half the shorter side is the limit, so the corner curves cannot overlap: radius 20 on a 100
    // by 24 rectangle becomes 12.
    const float radius = std::min({FCornerRadius, ARect.Width() / 2, ARect.Height() / 2});
    AOpacity *= FOpacity;
    // The top byte is the alpha; a fill with none is skipped, yet the border below may still be
    // drawn.
    if (const TAlphaColor fill = FillFor(AHot, APressed); (fill >> 24) != 0) {
        ACanvas.Fill.Kind = TBrushKind::Solid;
        ACanvas.Fill.Color = fill;
        ACanvas.FillRect(ARect, radius, radius, AllCorners, AOpacity);
    }
    if (FStroke == TAlphaColors::Null || FStrokeThickness <= 0)
        return;
    // The canvas draws the border inside the rectangle: its outer edge on the rectangle's.
    ACanvas.Stroke.Kind = TBrushKind::Solid;
    ACanvas.Stroke.Color = FStroke;
    ACanvas.Stroke.Thickness = FStrokeThickness;
    ACanvas.Stroke.Dash = TStrokeDash::Solid;
    ACanvas.DrawRect(ARect, radius, radius, AllCorners, AOpacity);
}

// The book is passed as the collection's owner, which is what lets item changes find their way
// back to it.
TStyleBook::TStyleBook(TComponent* AOwner)
    : TComponent(AOwner), FStyles(CreateOwned<TStyleCollection>(this)) {}

TStyleBook::~TStyleBook() = default;

TStyleItem* TStyleBook::FindStyle(const std::string& AName) const {
    for (int i = 0; i < FStyles->Count(); ++i)
        if (SameText(FStyles->Items(i)->StyleName(), AName))
            return FStyles->Items(i);
    return nullptr;
}

TStyleItem* TStyleBook::AddStyle(const std::string& AName, TAlphaColor AFill) {
    // No check for a look of the same name is made; with duplicates, FindStyle returns the one
    // that comes first.
    auto* item = FStyles->Add<TStyleItem>();
    item->SetStyleName(AName);
    item->SetFill(AFill);
    return item;
}

namespace {

// The platform's plain looks: flat faces, one-pixel grey borders, black text.
constexpr TAlphaColor BorderGrey = 0xFFADADAD;
constexpr TAlphaColor FaceNormal = 0xFFE1E1E1;
constexpr TAlphaColor FaceHot = 0xFFE5F1FB;
constexpr TAlphaColor FacePressed = 0xFFCCE4F7;
constexpr TAlphaColor Field = 0xFFFFFFFF;
constexpr TAlphaColor Panel = 0xFFF0F0F0;
// A tool button's face shows only under the pointer, thin enough that light text on it still reads.
constexpr float SeeThroughOpacity = 0.35f;

TObjectPtr<TStyleBook> MakeDefaultBook() {
    // Made without an owner, so the returned pointer alone keeps the book alive.
    TObjectPtr<TStyleBook> book(Create<TStyleBook>(nullptr));
    const auto add = [&](const char* AName, TAlphaColor AFill, TAlphaColor AStroke, TAlphaColor AHot = 0,
                         TAlphaColor APressed = 0) {
        TStyleItem* item = book->AddStyle(AName, AFill);
        item->SetStroke(AStroke);
        item->SetHotFill(AHot);
        item->SetPressedFill(APressed);
        item->SetFontColor(TAlphaColors::Black);
        return item;
    };
    constexpr TAlphaColor none = TAlphaColors::Null;
    add("backgroundstyle", Panel, none);
    add("panelstyle", Panel, BorderGrey);
    add("buttonstyle", FaceNormal, BorderGrey, FaceHot, FacePressed);
    // With no fill or border of its own, this look paints nothing until the pointer is over the
    // control.
    add("speedbuttonstyle", none, none, FaceHot, FacePressed)->SetOpacity(SeeThroughOpacity);
    add("comboboxstyle", FaceNormal, BorderGrey, FaceHot);
    add("editstyle", Field, BorderGrey);
    add("memostyle", Field, BorderGrey);
    add("listboxstyle", Field, BorderGrey);
    add("labelstyle", none, none);
    return book;
}

} // namespace

TStyleBook& TStyleBook::Default() {
    // Built once, on the first call, and shared from then on: a change to this book shows in every
    // control that falls back to it.
    static const TObjectPtr<TStyleBook> book = MakeDefaultBook();
    return *book;
}

TStyleItem* TStyleBook::Lookup(const TStyleBook* ABook, const std::string& AName) {
    // A look may have been left unnamed, and an empty name would match it.
    if (AName.empty())
        return nullptr;
    if (ABook)
        if (TStyleItem* item = ABook->FindStyle(AName))
            return item;
    return Default().FindStyle(AName);
}

} // namespace Platform
