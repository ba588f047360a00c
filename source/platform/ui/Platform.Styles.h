// Style books: named looks that controls take by name (their StyleLookup). A look here is what a
// control paints as its background: a fill (another under the pointer and while pressed), a border
// of some thickness, rounded corners, and the colour of its text. A control looks its StyleLookup
// up in the style book of its scene (a form's or a layer's StyleBook), then in the platform's
// default book (TStyleBook::Default), which holds the looks the platform's controls use by default
// ("buttonstyle", "editstyle", "labelstyle", "backgroundstyle", ...); without a StyleLookup, or
// when it names no look, the control's default name is looked up the same way.
#pragma once

#include "platform/io/Platform.Graphics.h"
#include "platform/objects/Platform.Classes.h"
#include "platform/objects/Platform.Collections.h"

#include <string>

namespace Platform {

class TStyleItem : public TCollectionItem {
    PLATFORM_CLASS(TStyleItem, TCollectionItem)
public:
    explicit TStyleItem(TCollection* ACollection) : TCollectionItem(ACollection) {}

    // The name controls look the style up by (letter case does not count).
    const std::string& StyleName() const { return FStyleName; }
    void SetStyleName(const std::string& AValue);
    std::string DisplayName() const override { return FStyleName; }
    TAlphaColor Fill() const { return FFill; }
    void SetFill(TAlphaColor AValue);
    // Null: no border.
    TAlphaColor Stroke() const { return FStroke; }
    void SetStroke(TAlphaColor AValue);
    float StrokeThickness() const { return FStrokeThickness; }
    void SetStrokeThickness(float AValue);
    float CornerRadius() const { return FCornerRadius; }
    void SetCornerRadius(float AValue);
    // Under the pointer and while pressed (Null: the plain Fill; pressed falls back to hot).
    TAlphaColor HotFill() const { return FHotFill; }
    void SetHotFill(TAlphaColor AValue);
    TAlphaColor PressedFill() const { return FPressedFill; }
    void SetPressedFill(TAlphaColor AValue);
    // The colour of the text of controls that take their font colour from the look (Null: theirs).
    TAlphaColor FontColor() const { return FFontColor; }
    void SetFontColor(TAlphaColor AValue);
    // How much of the look shows over what is behind it (0 to 1).
    float Opacity() const { return FOpacity; }
    void SetOpacity(float AValue);
    // The fill in that state.
    TAlphaColor FillFor(bool AHot, bool APressed) const;

    // Paints the look into ARect: the fill, then the border inside the rectangle's edge.
    void PaintBackground(TCanvas& ACanvas, const TRectF& ARect, float AOpacity, bool AHot = false,
                         bool APressed = false) const;
    void Assign(const TPersistent* ASource) override;

private:
    std::string FStyleName;
    TAlphaColor FFill = TAlphaColors::White;
    TAlphaColor FStroke = TAlphaColors::Null;
    float FStrokeThickness = 1.0f;
    float FCornerRadius = 0.0f;
    TAlphaColor FHotFill = TAlphaColors::Null;
    TAlphaColor FPressedFill = TAlphaColors::Null;
    TAlphaColor FFontColor = TAlphaColors::Null;
    float FOpacity = 1.0f;
};

class TStyleCollection : public TOwnedCollection {
    PLATFORM_CLASS(TStyleCollection, TOwnedCollection)
public:
    explicit TStyleCollection(TPersistent* AOwner) : TOwnedCollection(AOwner, TStyleItem::StaticClass()) {}
    TStyleItem* Items(int AIndex) const { return static_cast<TStyleItem*>(TOwnedCollection::Items(AIndex)); }

protected:
    // Tells the style book that a look came or went.
    void Notify(TCollectionItem* AItem, TCollectionNotification AAction) override;
};

// A set of looks kept in a form. Controls that use it hold it through free notification and
// paint again when its Revision moved on.
class TStyleBook : public TComponent {
    PLATFORM_CLASS(TStyleBook, TComponent)
public:
    explicit TStyleBook(TComponent* AOwner);
    ~TStyleBook() override;

    TStyleCollection* Styles() const { return FStyles.get(); }
    void SetStyles(TStyleCollection* AValue) { FStyles->Assign(AValue); }
    // The first look of that name, or null.
    TStyleItem* FindStyle(const std::string& AName) const;
    // Adds a look and returns it.
    TStyleItem* AddStyle(const std::string& AName, TAlphaColor AFill);

    // The platform's own looks, made at first use (main thread): what every control finds when
    // no style book of its scene has the look it names.
    static TStyleBook& Default();
    // In ABook when it has the look, else in the default book; null when neither has it.
    static TStyleItem* Lookup(const TStyleBook* ABook, const std::string& AName);

    // Counts the changes: a look changed, came or went.
    unsigned Revision() const { return FRevision; }
    void Changed() { ++FRevision; }

private:
    TObjectPtr<TStyleCollection> FStyles;
    unsigned FRevision = 0;
};

} // namespace Platform
