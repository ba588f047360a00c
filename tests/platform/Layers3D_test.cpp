// The 2D layer in 3D: its 2D children painted into a buffer at the layer's pixel size, and pointer
// rays that hit the layer reaching the child under the hit.
#include "platform/objects/Platform.Streaming.h"
#include "platform/ui/Platform.Layers3D.h"
#include "platform/ui/Platform.StdCtrls.h"

#include "OffscreenForms.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Platform;
using VantrelTest::PixelAt;

namespace {

// 8 x 12 units at 50 pixels a unit (400 x 600 pixels), centred on (0, 0, 10): a ray straight down
// +Z from (x, y, 0) crosses the layer at its pixel ((x + 4) * 50, (y + 6) * 50).
class TTestLayer : public TCustomLayer3D {
    PLATFORM_CLASS(TTestLayer, TCustomLayer3D)
public:
    explicit TTestLayer(TComponent* AOwner) : TCustomLayer3D(AOwner) {}
    int Resized = 0;

protected:
    void LayerResized() override {
        TCustomLayer3D::LayerResized();
        ++Resized;
    }
};

PLATFORM_IMPLEMENT_CLASS(TTestLayer, "Tests.Layers3D") {}

class Layer3D : public ::testing::Test {
protected:
    void SetUp() override {
        FLayer.reset(Create<TTestLayer>(nullptr));
        FLayer->SetWidth(8);
        FLayer->SetHeight(12);
        FLayer->Position()->SetPoint({0, 0, 10});
        FButton = Create<TButton>(FLayer.get());
        FButton->SetParent(FLayer.get());
        FButton->SetBounds(100, 100, 80, 40);
        FButton->OnClick = TNotifyEvent([this](TObject*) { ++FClicks; });
        FButton->OnMouseEnter = TNotifyEvent([this](TObject*) { ++FEnters; });
        FButton->OnMouseLeave = TNotifyEvent([this](TObject*) { ++FLeaves; });
    }

    // A ray down +Z through the layer's pixel (APx, APy).
    static TVector3D RayAt(float APx, float APy) {
        return TVector3D::Create(APx / 50.0f - 4.0f, APy / 50.0f - 6.0f, 0.0f, 1.0f);
    }
    static inline const TVector3D Down = TVector3D::Create(0, 0, 1, 0);
    void Move(float APx, float APy) { FLayer->MouseMove3D({}, 0, 0, RayAt(APx, APy), Down); }
    void Press(float APx, float APy) {
        FLayer->MouseDown3D(TMouseButton::mbLeft, {}, 0, 0, RayAt(APx, APy), Down);
    }
    void Release(float APx, float APy) {
        FLayer->MouseUp3D(TMouseButton::mbLeft, {}, 0, 0, RayAt(APx, APy), Down);
    }

    TObjectPtr<TTestLayer> FLayer;
    TButton* FButton = nullptr;
    int FClicks = 0, FEnters = 0, FLeaves = 0;
};

TEST_F(Layer3D, RaysMapOntoTheLayersPixels) {
    EXPECT_EQ(FLayer->LayerWidth(), 400);
    EXPECT_EQ(FLayer->LayerHeight(), 600);
    struct TCase {
        TVector3D Pos, Dir;
        bool Hits;
        TPointF Pixel;
    };
    const TCase cases[] = {
        {TVector3D::Create(-4, -6, 0, 1), Down, true, {0, 0}},
        {TVector3D::Create(0, 0, 0, 1), Down, true, {200, 300}},
        {TVector3D::Create(4, 6, -5, 1), Down, true, {400, 600}},
        // Slanted: from (0, 0, 0) along (1, 2, 5) it meets z = 10 at (2, 4).
        {TVector3D::Create(0, 0, 0, 1), TVector3D::Create(1, 2, 5, 0), true, {300, 500}},
        // Beside the rectangle the plane is still crossed: a held button gets its release there.
        {TVector3D::Create(10, 0, 0, 1), Down, true, {700, 300}},
        {TVector3D::Create(0, 0, 0, 1), TVector3D::Create(1, 0, 0, 0), false, {}},
        {TVector3D::Create(0, 0, 20, 1), Down, false, {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Pos.X << "," << c.Pos.Y << "," << c.Pos.Z);
        TPointF pixel{-1, -1};
        ASSERT_EQ(FLayer->LayerPointFromRay(c.Pos, c.Dir, pixel), c.Hits);
        if (c.Hits) {
            EXPECT_NEAR(pixel.X, c.Pixel.X, 1e-3f);
            EXPECT_NEAR(pixel.Y, c.Pixel.Y, 1e-3f);
        }
    }
    // Picking answers only on the rectangle (local coordinates, about its centre), from either side.
    TVector3D hit;
    EXPECT_TRUE(FLayer->RayCastIntersect(TVector3D::Create(2, 3, -1, 1), Down, hit));
    EXPECT_EQ(hit.X, 2.0f);
    EXPECT_EQ(hit.Y, 3.0f);
    EXPECT_EQ(hit.Z, 0.0f);
    EXPECT_TRUE(
        FLayer->RayCastIntersect(TVector3D::Create(-4, -6, 1, 1), TVector3D::Create(0, 0, -1, 0), hit));
    EXPECT_FALSE(FLayer->RayCastIntersect(TVector3D::Create(-4.5f, 3, -1, 1), Down, hit));
    EXPECT_FALSE(FLayer->RayCastIntersect(TVector3D::Create(2, 6.5f, -1, 1), Down, hit));

    // Turned half around Y about its centre, the layer's +X points along world -X: world x -3 is
    // its x 3, 350 pixels from its left edge.
    FLayer->RotationAngle()->SetY(180);
    TPointF pixel;
    ASSERT_TRUE(FLayer->LayerPointFromRay(TVector3D::Create(-3, -6, 0, 1), Down, pixel));
    EXPECT_NEAR(pixel.X, 350, 1e-3f);
    EXPECT_NEAR(pixel.Y, 0, 1e-3f);
    // Its rectangle's space starts at that (now world) top-left corner.
    const TPoint3D corner = TPoint3D{0, 0, 0} * FLayer->LayerMatrix();
    EXPECT_NEAR(corner.X, 4, 1e-5f);
    EXPECT_NEAR(corner.Y, -6, 1e-5f);
    EXPECT_NEAR(corner.Z, 10, 1e-5f);
}

TEST_F(Layer3D, HitsReachTheChildUnderThePoint) {
    int layerDowns = 0;
    TPointF layerDown;
    FLayer->OnLayerMouseDown = TMouseEvent([&](TObject*, TMouseButton, TShiftState, float AX, float AY) {
        ++layerDowns;
        layerDown = {AX, AY};
    });
    Move(20, 20);
    EXPECT_EQ(FEnters, 0);
    Move(120, 110);
    EXPECT_EQ(FEnters, 1);
    EXPECT_TRUE(FButton->IsMouseOver());
    EXPECT_EQ(FLayer->Hovered(), FButton);
    Press(120, 110);
    EXPECT_EQ(layerDowns, 1);
    EXPECT_NEAR(layerDown.X, 120, 1e-3f);
    EXPECT_NEAR(layerDown.Y, 110, 1e-3f);
    EXPECT_EQ(FLayer->Captured(), FButton);
    Release(179, 139);
    EXPECT_EQ(FClicks, 1) << "pressed and released inside";
    EXPECT_EQ(FLayer->Captured(), nullptr);

    Press(150, 120);
    Release(150, 300);
    EXPECT_EQ(FClicks, 1) << "released beside the button";
    EXPECT_EQ(FLeaves, 1);
    Press(10, 10);
    Release(150, 120);
    EXPECT_EQ(FClicks, 1) << "pressed beside the button";
    EXPECT_EQ(FEnters, 2);

    // Released where the ray runs along the plane: the button is let go without a click.
    Press(150, 120);
    FLayer->MouseUp3D(TMouseButton::mbLeft, {}, 0, 0, RayAt(150, 120), TVector3D::Create(1, 0, 0, 0));
    EXPECT_EQ(FClicks, 1);
    EXPECT_EQ(FLayer->Captured(), nullptr);

    Move(150, 120);
    FLayer->MouseLeave();
    EXPECT_FALSE(FButton->IsMouseOver());
    EXPECT_EQ(FLayer->Hovered(), nullptr);
    FButton->SetEnabled(false);
    Press(150, 120);
    Release(150, 120);
    EXPECT_EQ(FClicks, 1) << "a disabled child is not hit";
}

TEST_F(Layer3D, PaintsItsChildrenIntoTheBufferWithOrWithoutTransparency) {
    ASSERT_TRUE(FLayer->PaintBuffer());
    const TBitmap& own = *FLayer->Buffer();
    ASSERT_EQ(own.Width(), 400);
    ASSERT_EQ(own.Height(), 600);
    EXPECT_EQ(PixelAt(own, 5, 5), 0xFFFFFFFFu) << "opaque Fill by default";
    EXPECT_EQ(PixelAt(own, 140, 120), 0xFFE1E1E1u) << "the button's face";
    EXPECT_FALSE(FLayer->PaintBuffer()) << "nothing changed";

    FLayer->SetTransparency(true);
    ASSERT_TRUE(FLayer->PaintBuffer());
    EXPECT_EQ(PixelAt(own, 5, 5), 0u);
    EXPECT_EQ(PixelAt(own, 140, 120), 0xFFE1E1E1u);
    FLayer->SetFill(0xFF204060);
    FLayer->SetTransparency(false);
    FButton->SetVisible(false);
    ASSERT_TRUE(FLayer->PaintBuffer()) << "a child's change asks for painting";
    EXPECT_EQ(PixelAt(own, 140, 120), 0xFF204060u);

    // The engine puts a texture of its own in the buffer's place: it gets the layer's size and
    // the painting; the layer's own comes back afterwards.
    TBitmap texture;
    FLayer->SetBuffer(&texture);
    EXPECT_EQ(texture.Width(), 400);
    FButton->SetVisible(true);
    ASSERT_TRUE(FLayer->PaintBuffer());
    EXPECT_EQ(PixelAt(texture, 140, 120), 0xFFE1E1E1u);
    FLayer->SetResolution(25);
    EXPECT_EQ(texture.Width(), 200) << "a resolution change resizes the texture in place";
    EXPECT_EQ(texture.Height(), 300);
    FLayer->SetBuffer(nullptr);
    EXPECT_EQ(FLayer->Buffer(), &own);
}

TEST_F(Layer3D, PixelSizeFollowsSizeAndResolution) {
    TSpeedButton* client = Create<TSpeedButton>(FLayer.get());
    client->SetParent(FLayer.get());
    client->Margins()->SetAll(10, 10, 10, 10);
    client->SetAlign(TAlignLayout::Client);
    EXPECT_EQ(client->BoundsRect(), TRectF::Create(10, 10, 390, 590));
    struct TCase {
        float Width, Height, Resolution;
        int Pixels[2];
    };
    // Half pixels round to even.
    const TCase cases[] = {{8, 12, 25, {200, 300}}, {std::nanf(""), 12, 25, {0, 300}},
                           {0.5f, 1.5f, 5, {2, 8}}, {2.5f, 0.7f, 1, {2, 1}},
                           {0, 3, 10, {0, 30}},     {8, 12, 0, {8, 12}}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Width << " x " << c.Height << " at " << c.Resolution);
        const int resized = FLayer->Resized;
        FLayer->SetWidth(c.Width);
        FLayer->SetHeight(c.Height);
        FLayer->SetResolution(c.Resolution);
        EXPECT_EQ(FLayer->LayerWidth(), c.Pixels[0]);
        EXPECT_EQ(FLayer->LayerHeight(), c.Pixels[1]);
        EXPECT_GT(FLayer->Resized, resized);
        EXPECT_EQ(FLayer->Buffer()->Width(), c.Pixels[0]);
        EXPECT_EQ(client->Width(), std::max(0.0f, c.Pixels[0] - 20.0f)) << "children are laid out again";
    }
    EXPECT_EQ(FLayer->Resolution(), 1.0f) << "at least one pixel a unit";
    const int resized = FLayer->Resized;
    FLayer->SetResolution(1);
    EXPECT_EQ(FLayer->Resized, resized) << "no change, no resize";
}

} // namespace

TEST(Layer3DClass, IsAFormClassOfItsOwn) {
    RegisterControlClasses();
    RegisterClasses({TDummy::StaticClass()});
    TObjectPtr<TDummy> root(Create<TDummy>(nullptr));
    TCustomLayer3D* layer = Create<TCustomLayer3D>(root.get());
    layer->SetName("Hud");
    layer->SetParent(root.get());
    layer->SetResolution(10);
    const std::string text = WriteComponentText(root.get());

    TObjectPtr<TDummy> copy(Create<TDummy>(nullptr));
    ReadComponentText(text, copy.get());
    auto* read = dynamic_cast<TCustomLayer3D*>(copy->FindComponent("Hud"));
    ASSERT_NE(read, nullptr) << text;
    EXPECT_EQ(read->ClassType(), TCustomLayer3D::StaticClass());
    EXPECT_EQ(read->Resolution(), 10.0f);
}

TEST_F(Layer3D, ThePointerLeavingTheLayerLeavesItsHoveredChild) {
    Move(150, 120);
    ASSERT_TRUE(FButton->IsMouseOver());
    // What a form's pointer does: the layer is under the pointer, then nothing is.
    IControl* under = FLayer.get();
    TPointerRouter pointer(nullptr, [&](const TPointF&) { return under; });
    pointer.MouseMove({}, {1, 1});
    under = nullptr;
    pointer.MouseMove({}, {2, 2});
    EXPECT_FALSE(FButton->IsMouseOver());
    EXPECT_EQ(FLeaves, 1);
    EXPECT_EQ(FLayer->Hovered(), nullptr);
}

TEST_F(Layer3D, PaddingKeepsAlignedChildrenOffTheEdges) {
    FButton->SetAlign(TAlignLayout::Client);
    EXPECT_EQ(FButton->BoundsRect(), TRectF::Create(0, 0, 400, 600));
    FLayer->Padding()->SetAll(10, 20, 30, 40);
    EXPECT_EQ(FButton->BoundsRect(), TRectF::Create(10, 20, 370, 560));
    // Stored with the layer and laid out the same when read back.
    RegisterControlClasses();
    RegisterClasses({TTestLayer::StaticClass()});
    FLayer->SetName("Padded");
    FButton->SetName("Inner");
    TObjectPtr<TComponent> owner = CreateOwned<TComponent>(nullptr);
    const std::string text = WriteComponentText(FLayer.get());
    auto* read = dynamic_cast<TTestLayer*>(ReadComponentText(text, nullptr, owner.get()));
    ASSERT_NE(read, nullptr) << text;
    EXPECT_EQ(read->Padding()->Top(), 20.0f);
    auto* inner = dynamic_cast<TButton*>(read->FindComponent("Inner"));
    ASSERT_NE(inner, nullptr) << text;
    EXPECT_EQ(inner->BoundsRect(), TRectF::Create(10, 20, 370, 560));
}

TEST_F(Layer3D, StreamsWithItsChildrenThroughFormFiles) {
    RegisterControlClasses();
    RegisterClasses({TTestLayer::StaticClass(), TDummy::StaticClass()});
    TObjectPtr<TDummy> root(Create<TDummy>(nullptr));
    TTestLayer* layer = Create<TTestLayer>(root.get());
    layer->SetName("Menu");
    layer->SetParent(root.get());
    layer->SetWidth(8);
    layer->SetHeight(12);
    layer->SetResolution(20);
    layer->SetTransparency(true);
    layer->SetFill(0xFF112233);
    TSpeedButton* play = Create<TSpeedButton>(root.get());
    play->SetName("Play");
    play->SetParent(layer);
    play->SetAlign(TAlignLayout::Top);
    play->SetHeight(40);
    const std::string text = WriteComponentText(root.get());

    TObjectPtr<TDummy> copy(Create<TDummy>(nullptr));
    ReadComponentText(text, copy.get());
    auto* layer2 = dynamic_cast<TTestLayer*>(copy->FindComponent("Menu"));
    ASSERT_NE(layer2, nullptr);
    EXPECT_EQ(layer2->LayerWidth(), 160);
    EXPECT_EQ(layer2->LayerHeight(), 240);
    EXPECT_TRUE(layer2->Transparency());
    EXPECT_EQ(layer2->Fill(), 0xFF112233u);
    auto* play2 = dynamic_cast<TSpeedButton*>(copy->FindComponent("Play"));
    ASSERT_NE(play2, nullptr);
    EXPECT_EQ(play2->Parent(), layer2);
    EXPECT_EQ(play2->BoundsRect(), TRectF::Create(0, 0, 160, 40)) << "laid out at the layer's pixel size";
    EXPECT_EQ(WriteComponentText(copy.get()), text);
}
