// The engine's 2D layer without drawing (its material source needs the engine started): its 2D children paint
// into the material's texture, the shading switch hands the substrate its own buffer before the old texture
// goes, clicks reach the children, and forms keep the shading.
#include "GlFixture.h"
#include "MemoryBound.h"

#include "lib/materials/Vantrel.Material.Default.Source.h"
#include "lib/materials/Vantrel.Material.Types.h"
#include "lib/scene/Vantrel.Layers.h"
#include "platform/io/Platform.Graphics.h"
#include "platform/objects/Platform.Streaming.h"
#include "platform/ui/Platform.StdCtrls.h"

#include <gtest/gtest.h>

namespace {

using namespace Platform;
using namespace Vantrel;

// Looks the bitmap up again on each call, because a shading switch replaces the source and its
// texture. A pointer taken before SetShading is good only for comparing afterwards. Gives null
// when the source has no such entry; the layer must have a source.
TBitmap* Texture0(TVantrelCustomLayer3D* ALayer) {
    TVantrelBitmapPoolEntry* entry = ALayer->MaterialSource()->FindBitmapEntryByName("Texture0");
    return entry ? entry->Bitmap() : nullptr;
}

// Told when the material source it watches goes; records what the layer paints into then.
class TSourceWatch : public TComponent {
    PLATFORM_CLASS(TSourceWatch, TComponent)
public:
    explicit TSourceWatch(TComponent* AOwner) : TComponent(AOwner) {}
    // Must be set before the watched source goes, as Notification follows it without a null check.
    TVantrelCustomLayer3D* Layer = nullptr;
    TComponent* Watched = nullptr;
    // Kept for its address alone; nothing reads the bitmap through it.
    TBitmap* OldTexture = nullptr;
    // Stays null until the watched source is removed, so a value here also proves that the
    // notification came.
    TBitmap* BufferWhenFreed = nullptr;

protected:
    void Notification(TComponent* AComponent, TOperation AOperation) override {
        TComponent::Notification(AComponent, AOperation);
        // The same call serves insertions and other components, so both the operation and the
        // component are compared.
        if (AOperation == opRemove && AComponent == Watched) {
            // The interim buffer can be seen only here: once SetShading returns, the layer already
            // points at the new source's texture.
            BufferWhenFreed = Layer->Buffer();
            // Painting now must reach a live bitmap.
            Layer->PaintBuffer();
        }
    }
};

PLATFORM_IMPLEMENT_CLASS(TSourceWatch, "LayerTest") {}

class Layer : public VantrelTest::TGlTest {
protected:
    void SetUp() override {
        TGlTest::SetUp();
        FLayer.reset(Create<TVantrelLayer3D>(nullptr));
        FLayer->SetWidth(2);
        FLayer->SetHeight(1);
        // At 20 pixels a unit the 2 x 1 layer is 40 x 20 pixels, so the button's 20 x 20 covers
        // exactly its left half. The sizes and points in the tests below depend on these numbers.
        FLayer->SetResolution(20);
        FButton = Create<TButton>(FLayer.get());
        FButton->SetParent(FLayer.get());
        FButton->SetBounds(0, 0, 20, 20);
        FButton->OnClick = TNotifyEvent([this](TObject*) { ++FClicks; });
    }

    void TearDown() override {
        // The button is owned by the layer and its handler captures the fixture, so the layer is
        // released here, while the fixture is still whole, and before the base fixture takes down
        // what it set up first.
        FLayer.reset();
        TGlTest::TearDown();
    }

    TObjectPtr<TVantrelLayer3D> FLayer;
    TButton* FButton = nullptr;
    int FClicks = 0;
};

TEST_F(Layer, PaintsIntoTheMaterialsTexture) {
    EXPECT_EQ(FLayer->Shading(), lsFlat);
    EXPECT_TRUE(FLayer->Transparency());
    EXPECT_FALSE(FLayer->Opaque());
    ASSERT_NE(FLayer->MaterialSource(), nullptr);
    EXPECT_FALSE(FLayer->MaterialSource()->GetUseLighting());
    EXPECT_TRUE(FLayer->MaterialSource()->GetUseTexture0());
    // The layer has no separate copy of its picture: its buffer and the pool entry's bitmap must
    // be one object, so painting the children is enough to update the material.
    TBitmap* texture = Texture0(FLayer.get());
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(FLayer->Buffer(), texture);
    EXPECT_TRUE(texture->IsEmpty()) << "sized when first painted";
    EXPECT_TRUE(FLayer->PaintBuffer());
    EXPECT_EQ(texture->Width(), 40);
    EXPECT_EQ(texture->Height(), 20);
    TBitmapData data;
    ASSERT_TRUE(texture->Map(TMapAccess::Read, data));
    // Shifting right by 24 leaves the alpha byte. Pixel (10, 10) lies inside the button's 0 to 20
    // and is opaque; (30, 10) lies beyond it and keeps alpha 0.
    EXPECT_EQ(data.GetPixel(10, 10) >> 24, 0xFFu) << "the button covers the left half";
    EXPECT_EQ(data.GetPixel(30, 10) >> 24, 0u) << "the rest stays transparent";
    texture->Unmap(data);

    // 3 units at 20 pixels make 60. The width is read through the pool entry rather than the
    // layer, to show that the material sees the new size too.
    FLayer->SetWidth(3);
    EXPECT_TRUE(FLayer->PaintBuffer());
    EXPECT_EQ(Texture0(FLayer.get())->Width(), 60) << "a size change resizes the texture itself";
}

TEST_F(Layer, ShadingSwitchGivesTheSubstrateItsOwnBufferBeforeTheTextureGoes) {
    auto watch = CreateOwned<TSourceWatch>(nullptr);
    watch->Layer = FLayer.get();
    watch->Watched = FLayer->MaterialSource();
    watch->OldTexture = Texture0(FLayer.get());
    // Without this request the watch, which owns nothing and is owned by nobody, would have no tie
    // to the source. It has to be made on the old source, before the switch.
    FLayer->MaterialSource()->FreeNotification(watch.get());
    FLayer->PaintBuffer();

    // The old source goes during this call, so the watch's Notification has run, and painted once,
    // by the time it returns.
    FLayer->SetShading(lsPhong);
    ASSERT_NE(watch->BufferWhenFreed, nullptr);
    EXPECT_NE(watch->BufferWhenFreed, watch->OldTexture) << "never the texture that is going";
    // Only the address is kept for the comparison below; the layer has since moved to another
    // buffer, so this one is not to be read.
    TBitmap* own = watch->BufferWhenFreed;
    EXPECT_EQ(FLayer->Shading(), lsPhong);
    EXPECT_TRUE(FLayer->MaterialSource()->GetUseLighting());
    EXPECT_EQ(FLayer->MaterialSource()->GetShadingModel(), smPhong);
    EXPECT_EQ(FLayer->Buffer(), Texture0(FLayer.get())) << "re-pointed at the new texture";
    EXPECT_NE(FLayer->Buffer(), own);
    EXPECT_TRUE(FLayer->PaintBuffer()) << "the new texture is painted";
    EXPECT_EQ(Texture0(FLayer.get())->Width(), 40);

    // Every further switch must re-point the buffer as well, between two lit shadings as much as
    // back to flat. Flat comes last because the check after the loop expects lighting to be off
    // again.
    for (TVantrelLayerShading shading : {lsLambert, lsBlinnPhong, lsFlat}) {
        FLayer->SetShading(shading);
        EXPECT_EQ(FLayer->Buffer(), Texture0(FLayer.get()));
        FLayer->PaintBuffer();
    }
    EXPECT_FALSE(FLayer->MaterialSource()->GetUseLighting());
}

TEST_F(Layer, AClickOnTheLayerReachesTheButton) {
    // The 2 x 1 layer centred on the origin: a ray down +Z through (-0.5, 0) meets pixel (10, 10).
    const TVector3D from = TVector3D::Create(-0.5f, 0, -5, 1), down = TVector3D::Create(0, 0, 1, 0);
    // The layer spans x -1 to 1 and y -0.5 to 0.5, so the hit is at ((-0.5 + 1) * 20, 0.5 * 20) =
    // (10, 10). The plain coordinates are 0, 0 for both rays in this test, so only the ray can
    // decide what is hit.
    FLayer->MouseDown3D(TMouseButton::mbLeft, {}, 0, 0, from, down);
    FLayer->MouseUp3D(TMouseButton::mbLeft, {}, 0, 0, from, down);
    EXPECT_EQ(FClicks, 1);
    // x = 0.5 gives pixel (0.5 + 1) * 20 = 30, to the right of the button, so the count stays at
    // 1.
    const TVector3D beside = TVector3D::Create(0.5f, 0, -5, 1);
    FLayer->MouseDown3D(TMouseButton::mbLeft, {}, 0, 0, beside, down);
    FLayer->MouseUp3D(TMouseButton::mbLeft, {}, 0, 0, beside, down);
    EXPECT_EQ(FClicks, 1);
}

TEST_F(Layer, FormsKeepTheShadingAndMakeNoSourceOfTheirOwn) {
    FLayer->SetName("Menu");
    FLayer->SetShading(lsBlinnPhong);
    FLayer->SetStyleLookup("backgroundstyle");
    const std::string text = WriteComponentText(FLayer.get());
    EXPECT_EQ(text.find("TVantrelDefaultMaterialSource"), std::string::npos) << "the source is not stored";
    // The reader finds classes by the names in the text, so the layer's and its button's are
    // registered before reading.
    RegisterClass(TVantrelLayer3D::StaticClass());
    RegisterClass(TButton::StaticClass());
    auto owner = CreateOwned<TComponent>(nullptr);
    auto* loaded = dynamic_cast<TVantrelLayer3D*>(ReadComponentText(text, nullptr, owner.get()));
    ASSERT_NE(loaded, nullptr) << text;
    EXPECT_EQ(loaded->Shading(), lsBlinnPhong);
    EXPECT_EQ(loaded->StyleLookup(), "backgroundstyle");
    EXPECT_EQ(loaded->Buffer(), Texture0(loaded));
    EXPECT_TRUE(loaded->Buffer()->IsEmpty()) << "nothing is made before the layer is drawn";
    loaded->PaintBuffer();
    EXPECT_EQ(loaded->Buffer()->Width(), 40);
    // Written after painting, so neither the made texture nor the material source may leave a
    // trace in the form.
    EXPECT_EQ(WriteComponentText(loaded), text);
    UnRegisterClass(TVantrelLayer3D::StaticClass());
}

// A layer of the largest size a form can give (16384 x 16384 pixels, 1 GiB) holds nothing until
// it is drawn, nor does the substrate's own buffer it gets back; the form's read counts the
// buffer among its pictures, so a second such layer is refused.
TEST_F(Layer, ALayerReadFromAFormHoldsNoPixelsUntilDrawn) {
    RegisterClass(TVantrelLayer3D::StaticClass());
    const std::string large = R"({"Class":"TVantrelLayer3D","Width":400,"Height":400})";
    // The limit is 64 MiB, while one buffer of 16384 x 16384 pixels at 4 bytes takes 1 GiB: a
    // buffer made at any step inside could not fit. Each failed step returns its own text, which
    // the comparison after the call then shows.
    const std::string error = TestSupport::WithinMemory(64 << 20, [&]() -> std::string {
        auto owner = CreateOwned<TComponent>(nullptr);
        auto* layer = dynamic_cast<TVantrelLayer3D*>(ReadComponentText(large, nullptr, owner.get()));
        if (!layer)
            return "no layer";
        // Makes sure the layer really has the largest size; with a small one the empty buffer
        // would prove little about memory.
        if (layer->LayerWidth() != 16384 || layer->LayerHeight() != 16384)
            return "layer of " + std::to_string(layer->LayerWidth());
        if (!layer->Buffer()->IsEmpty())
            return "buffer made";
        layer->SetShading(lsPhong); // the substrate's own buffer comes back, and goes again
        if (!layer->Buffer()->IsEmpty())
            return "buffer made";
        return "read";
    });
    EXPECT_EQ(error, "read");
    const std::string two =
        R"({"Class":"TVantrelLayer3D","Name":"Outer","Width":400,"Height":400,"Children":[)"
        R"({"Class":"TVantrelLayer3D","Name":"Inner","Width":400,"Height":400}]})";
    // Reading has to raise: ADD_FAILURE is reached only if it returns. The message names the
    // enclosing layer, and its 0 bytes left show that one buffer of 1 GiB uses up the whole
    // budget.
    try {
        auto owner = CreateOwned<TComponent>(nullptr);
        ReadComponentText(two, nullptr, owner.get());
        ADD_FAILURE() << "read";
    } catch (const EReadError& e) {
        EXPECT_EQ(e.Message(), "Error reading Outer: buffer size 16384 x 16384 is beyond the 0 bytes left of "
                               "the picture budget");
    }
    UnRegisterClass(TVantrelLayer3D::StaticClass());
}

} // namespace
