// Style books: named looks that controls take by name (their StyleLookup). A look here is what a
// control paints as its background: a fill, a border of some thickness and rounded corners. A
// control whose StyleLookup names no look of its style book (or has no style book) keeps its own
// plain background.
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

    // Paints the look into ARect: the fill, then the border inside the rectangle's edge.
    void PaintBackground(TCanvas& ACanvas, const TRectF& ARect, float AOpacity) const;
    void Assign(const TPersistent* ASource) override;

private:
    std::string FStyleName;
    TAlphaColor FFill = TAlphaColors::White;
    TAlphaColor FStroke = TAlphaColors::Null;
    float FStrokeThickness = 1.0f;
    float FCornerRadius = 0.0f;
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

    // Counts the changes: a look changed, came or went.
    unsigned Revision() const { return FRevision; }
    void Changed() { ++FRevision; }

private:
    TObjectPtr<TStyleCollection> FStyles;
    unsigned FRevision = 0;
};

} // namespace Platform
