// Form files: a component tree with integer, named and nameless enumeration, set-like, collection,
// sub-object and reference properties is read from outside text; a tree that reads is written, in
// the compact and the indented layout, and each must read back to the same tree.
#include "platform/objects/Platform.Classes.h"
#include "platform/objects/Platform.Collections.h"
#include "platform/objects/Platform.Streaming.h"

#include <cstdlib>
#include <string_view>

namespace {

// Gives its value names to PLATFORM_ENUM_NAMES, while TFuzzQuality below gives only its type name,
// so the two go through form text as a named and a nameless enumeration.
enum TFuzzShading { fsFlat, fsLambert, fsPhong };
PLATFORM_ENUM_NAMES(TFuzzShading, "fsFlat", "fsLambert", "fsPhong");
PLATFORM_TYPE_NAME(TFuzzShading);

enum class TFuzzQuality : std::uint8_t { Low, High };
PLATFORM_TYPE_NAME(TFuzzQuality);

using namespace Platform;

class TFuzzPoint : public TPersistent {
    PLATFORM_CLASS(TFuzzPoint, TPersistent)
public:
    float FX = 0;
    float X() const { return FX; }
    void SetX(float AValue) { FX = AValue; }
};

class TFuzzItem : public TCollectionItem {
    PLATFORM_CLASS(TFuzzItem, TCollectionItem)
public:
    using TCollectionItem::TCollectionItem;
    std::string FName;
    const std::string& Name() const { return FName; }
    void SetName(const std::string& AValue) { FName = AValue; }
};

class TFuzzNode : public TComponent {
    PLATFORM_CLASS(TFuzzNode, TComponent)
public:
    using TComponent::TComponent;
    // FPoint is made by its field initializer and belongs to the node. FTarget is only a reference
    // to another node, so it is not deleted here.
    ~TFuzzNode() override { delete FPoint; }
    int FWidth = 0;
    TFuzzShading FShading = fsFlat;
    TFuzzQuality FQuality = TFuzzQuality::Low;
    bool FVisible = true;
    std::string FCaption;
    TFuzzNode* FTarget = nullptr;
    TFuzzPoint* FPoint = new TFuzzPoint;
    TOwnedCollection FItems{this, TFuzzItem::StaticClass()};

    int Width() const { return FWidth; }
    void SetWidth(int AValue) { FWidth = AValue; }
    TFuzzShading Shading() const { return FShading; }
    void SetShading(TFuzzShading AValue) { FShading = AValue; }
    TFuzzQuality Quality() const { return FQuality; }
    void SetQuality(TFuzzQuality AValue) { FQuality = AValue; }
    bool Visible() const { return FVisible; }
    void SetVisible(bool AValue) { FVisible = AValue; }
    const std::string& Caption() const { return FCaption; }
    void SetCaption(const std::string& AValue) { FCaption = AValue; }
    TFuzzNode* Target() const { return FTarget; }
    // Asks the target to report its removal, which Notification needs to clear the reference. Null
    // is accepted and just empties it.
    void SetTarget(TFuzzNode* AValue) {
        FTarget = AValue;
        if (AValue)
            AValue->FreeNotification(this);
    }
    TFuzzPoint* Point() const { return FPoint; }
    // The getter is const like the others, yet a reader has to fill the collection, hence the
    // cast.
    TOwnedCollection* Items() const { return const_cast<TOwnedCollection*>(&FItems); }

protected:
    // Clears the reference when the node it points to goes away; without this FTarget would dangle
    // and a later write would follow it.
    void Notification(TComponent* AComponent, TOperation AOperation) override {
        TComponent::Notification(AComponent, AOperation);
        if (AOperation == opRemove && AComponent == FTarget)
            FTarget = nullptr;
    }
};

} // namespace

PLATFORM_IMPLEMENT_CLASS(TFuzzPoint, "Fuzz.FormFiles") {
    c.Property("X", &TFuzzPoint::X, &TFuzzPoint::SetX);
}

PLATFORM_IMPLEMENT_CLASS(TFuzzItem, "Fuzz.FormFiles") {
    c.Property("Name", &TFuzzItem::Name, &TFuzzItem::SetName);
}

PLATFORM_IMPLEMENT_CLASS(TFuzzNode, "Fuzz.FormFiles") {
    // The last argument here and in the next three properties repeats the field's initializer (0,
    // fsFlat, Low, true); change both together.
    c.Property("Width", &TFuzzNode::Width, &TFuzzNode::SetWidth, 0);
    c.Property("Shading", &TFuzzNode::Shading, &TFuzzNode::SetShading, fsFlat);
    c.Property("Quality", &TFuzzNode::Quality, &TFuzzNode::SetQuality, TFuzzQuality::Low);
    c.Property("Visible", &TFuzzNode::Visible, &TFuzzNode::SetVisible, true);
    c.Property("Caption", &TFuzzNode::Caption, &TFuzzNode::SetCaption);
    c.Property("Target", &TFuzzNode::Target, &TFuzzNode::SetTarget);
    // Point and Items have no setter: the node creates both itself, and reading fills the existing
    // objects.
    c.Property("Point", &TFuzzNode::Point, nullptr);
    c.Property("Items", &TFuzzNode::Items, nullptr);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
    // The comma expression registers the classes once per process and yields true. With no root
    // given, the text names its class, so it must be registered before the first read.
    static const bool registered =
        (RegisterClasses({TFuzzNode::StaticClass(), TFuzzItem::StaticClass()}), true);
    (void)registered;
    const std::string_view text(reinterpret_cast<const char*>(AData), ASize);
    TComponent* root = nullptr;
    try {
        // Only this read may raise; the later ones stand outside the try, so an exception on text
        // the writer produced ends the run as a failure.
        root = ReadComponentText(text, nullptr);
    } catch (const Platform::Exception&) {
        return 0;
    }
    TObjectPtr<TComponent> owned(root);
    // The comparisons use this text rather than the input, which may hold the same tree in other
    // spacing.
    const std::string written = WriteComponentText(root);
    TObjectPtr<TComponent> back(ReadComponentText(written, nullptr));
    if (WriteComponentText(back.get()) != written)
        std::abort();
    // The saved layout holds the same tree.
    TObjectPtr<TComponent> indented(
        ReadComponentText(WriteComponentText(root, TFormTextLayout::Indented), nullptr));
    // The tree read from the indented text is written compactly again, as the two layouts differ
    // in whitespace and cannot be compared directly.
    if (WriteComponentText(indented.get()) != written)
        std::abort();
    return 0;
}
