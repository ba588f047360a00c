#include "platform/ui/Platform.Styles.h"

#include "platform/runtime/Platform.SysUtils.h"

#include <algorithm>

namespace Platform {

PLATFORM_IMPLEMENT_CLASS(TStyleItem, "Platform.Styles") {
    c.Property("StyleName", &TStyleItem::StyleName, &TStyleItem::SetStyleName, std::string());
    c.Property("Fill", &TStyleItem::Fill, &TStyleItem::SetFill, TAlphaColor(TAlphaColors::White));
    c.Property("Stroke", &TStyleItem::Stroke, &TStyleItem::SetStroke, TAlphaColor(TAlphaColors::Null));
    c.Property("StrokeThickness", &TStyleItem::StrokeThickness, &TStyleItem::SetStrokeThickness, 1.0f);
    c.Property("CornerRadius", &TStyleItem::CornerRadius, &TStyleItem::SetCornerRadius, 0.0f);
}

PLATFORM_IMPLEMENT_CLASS(TStyleCollection, "Platform.Styles") {}

PLATFORM_IMPLEMENT_CLASS(TStyleBook, "Platform.Styles") {
    c.Property("Styles", &TStyleBook::Styles, &TStyleBook::SetStyles);
}

namespace {

// Tells the style book that owns the item's collection.
void NotifyBook(const TCollectionItem* AItem) {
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
    FCornerRadius = AValue >= 0 ? std::min(AValue, 100000.0f) : 0.0f;
    NotifyBook(this);
}

void TStyleItem::Assign(const TPersistent* ASource) {
    if (const auto* other = dynamic_cast<const TStyleItem*>(ASource)) {
        FStyleName = other->FStyleName;
        FFill = other->FFill;
        FStroke = other->FStroke;
        FStrokeThickness = other->FStrokeThickness;
        FCornerRadius = other->FCornerRadius;
        NotifyBook(this);
    } else {
        TCollectionItem::Assign(ASource);
    }
}

void TStyleItem::PaintBackground(TCanvas& ACanvas, const TRectF& ARect, float AOpacity) const {
    const float radius = std::min({FCornerRadius, ARect.Width() / 2, ARect.Height() / 2});
    ACanvas.Fill.Kind = TBrushKind::Solid;
    ACanvas.Fill.Color = FFill;
    ACanvas.FillRect(ARect, radius, radius, AllCorners, AOpacity);
    if (FStroke == TAlphaColors::Null || FStrokeThickness <= 0)
        return;
    // The canvas draws the border inside the rectangle: its outer edge on the rectangle's.
    ACanvas.Stroke.Kind = TBrushKind::Solid;
    ACanvas.Stroke.Color = FStroke;
    ACanvas.Stroke.Thickness = FStrokeThickness;
    ACanvas.Stroke.Dash = TStrokeDash::Solid;
    ACanvas.DrawRect(ARect, radius, radius, AllCorners, AOpacity);
}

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
    auto* item = FStyles->Add<TStyleItem>();
    item->SetStyleName(AName);
    item->SetFill(AFill);
    return item;
}

} // namespace Platform
