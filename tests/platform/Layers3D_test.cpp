// The 2D layer in 3D: its 2D children painted into a buffer at the layer's pixel size, and pointer
// rays that hit the layer reaching the child under the hit.
#include "platform/objects/Platform.Streaming.h"
#include "platform/ui/Platform.Layers3D.h"
#include "platform/ui/Platform.StdCtrls.h"

#include "OffscreenForms.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <utility>
#include <vector>

using namespace Platform;
using VantrelTest::PixelAt;

namespace {

// 8 x 12 units at 50 pixels a unit (400 x 600 pixels), centred on (0, 0, 10): a ray straight down
// +Z from (x, y, 0) crosses the layer at its pixel ((x + 4) * 50, (y + 6) * 50).
class TTestLayer : public TCustomLayer3D {
    PLATFORM_CLASS(TTestLayer, TCustomLayer3D)
public:
    explicit TTestLayer(TComponent* AOwner) : TCustomLayer3D(AOwner) {}
    // Counts the calls of LayerResized, so a test can tell that a setter led to a resize, or that
    // setting an unchanged value led to none.
    int Resized = 0;

protected:
    // The inherited work runs first, so the layer has finished its own handling of the new size
    // before the count goes up. Leaving that call out would make these tests run on a layer that
    // behaves differently from TCustomLayer3D.
    void LayerResized() override {
        TCustomLayer3D::LayerResized();
        ++Resized;
    }
};

PLATFORM_IMPLEMENT_CLASS(TTestLayer, "Tests.Layers3D") {}

// Gives each test a fresh layer with one button on it and counters for the button's click, enter
// and leave events. The helpers take layer pixels and turn them into rays, so tests can speak in
// the same coordinates as the button's bounds.
class Layer3D : public ::testing::Test {
protected:
    void SetUp() override {
        // The layer is created without an owner, so FLayer is what frees it. The button below is
        // created with the layer as its owner and is therefore held by a plain pointer.
        FLayer.reset(Create<TTestLayer>(nullptr));
        // No resolution is set here: the pixel numbers throughout the fixture's tests rely on the
        // default of 50 pixels a unit, which gives 8 * 50 = 400 by 12 * 50 = 600.
        FLayer->SetWidth(8);
        FLayer->SetHeight(12);
        FLayer->Position()->SetPoint({0, 0, 10});
        FButton = Create<TButton>(FLayer.get());
        FButton->SetParent(FLayer.get());
        // In layer pixels the button covers x 100 to 180 and y 100 to 140. The points used in the
        // tests are chosen against these edges, so moving the button means checking them again.
        FButton->SetBounds(100, 100, 80, 40);
        FButton->OnClick = TNotifyEvent([this](TObject*) { ++FClicks; });
        FButton->OnMouseEnter = TNotifyEvent([this](TObject*) { ++FEnters; });
        FButton->OnMouseLeave = TNotifyEvent([this](TObject*) { ++FLeaves; });
    }

    // A ray down +Z through the layer's pixel (APx, APy).
    static TVector3D RayAt(float APx, float APy) {
        // Undoes the layer's mapping from units to pixels. Pixel (120, 110) becomes x = 120 / 50 -
        // 4 = -1.6 and y = 110 / 50 - 6 = -3.8. It holds only while the layer is 8 x 12 at
        // resolution 50, unrotated and centred on the Z axis. The last component is 1 for a point,
        // where Down has 0 for a direction.
        return TVector3D::Create(APx / 50.0f - 4.0f, APy / 50.0f - 6.0f, 0.0f, 1.0f);
    }
    static inline const TVector3D Down = TVector3D::Create(0, 0, 1, 0);
    // The plain X and Y arguments stay 0 on purpose: the pixel a child sees has to come from the
    // ray alone, here and in Press and Release.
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
    // The first and third rays land exactly on two opposite corners, so the edges are covered too.
    // The last two cannot meet the plane: one runs parallel to it, and the other starts at z 20
    // and moves away from the layer at z 10.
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
        // Starts at a value that no case expects, so a hit that fails to write the pixel cannot
        // pass by luck, not even in the case that expects (0, 0).
        TPointF pixel{-1, -1};
        // A wrong answer ends the test here, since comparing the pixel would then mean nothing.
        ASSERT_EQ(FLayer->LayerPointFromRay(c.Pos, c.Dir, pixel), c.Hits);
        if (c.Hits) {
            EXPECT_NEAR(pixel.X, c.Pixel.X, 1e-3f);
            EXPECT_NEAR(pixel.Y, c.Pixel.Y, 1e-3f);
        }
    }
    // Picking answers only on the rectangle (local coordinates, about its centre), from either side.
    TVector3D hit;
    // The ray starts at z -1 and meets the layer at z 0 although the layer stands at world z 10,
    // because this call works in the layer's own space. The mapping tested above takes world rays
    // instead.
    EXPECT_TRUE(FLayer->RayCastIntersect(TVector3D::Create(2, 3, -1, 1), Down, hit));
    EXPECT_EQ(hit.X, 2.0f);
    EXPECT_EQ(hit.Y, 3.0f);
    EXPECT_EQ(hit.Z, 0.0f);
    // Comes from behind, from z 1 towards -Z, and lands exactly on the corner (-4, -6), so a point
    // on the edge still counts as a hit.
    EXPECT_TRUE(
        FLayer->RayCastIntersect(TVector3D::Create(-4, -6, 1, 1), TVector3D::Create(0, 0, -1, 0), hit));
    // Half the width is 4 and half the height is 6, so x -4.5 misses at the side and, on the next
    // line, y 6.5 misses below. The plane mapping would still give a pixel for such points.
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
    // The top left corner is (-4, -6) about the centre. Half a turn around Y flips x to 4 and
    // leaves y alone, and the centre's z of 10 stays. The tolerance absorbs the rounding of the
    // rotation.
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
    // This point is on the layer but outside the button, so it shows that hovering the layer alone
    // does not count as entering the child.
    Move(20, 20);
    EXPECT_EQ(FEnters, 0);
    Move(120, 110);
    EXPECT_EQ(FEnters, 1);
    EXPECT_TRUE(FButton->IsMouseOver());
    EXPECT_EQ(FLayer->Hovered(), FButton);
    Press(120, 110);
    // The layer's own event fires even though the button takes the press, and it reports the
    // position in layer pixels.
    EXPECT_EQ(layerDowns, 1);
    EXPECT_NEAR(layerDown.X, 120, 1e-3f);
    EXPECT_NEAR(layerDown.Y, 110, 1e-3f);
    // From the press until the release the button is captured, which is why a release anywhere
    // else on the plane still reaches it.
    EXPECT_EQ(FLayer->Captured(), FButton);
    // Just inside the far corner: the button ends at x 180 and y 140, so (179, 139) still counts
    // as a release on it.
    Release(179, 139);
    EXPECT_EQ(FClicks, 1) << "pressed and released inside";
    EXPECT_EQ(FLayer->Captured(), nullptr);

    // The pointer is still over the button from before, so this press adds no enter. The release
    // at y 300 goes to the captured button, which sees it lie outside its bounds: no click, but
    // one leave.
    Press(150, 120);
    Release(150, 300);
    EXPECT_EQ(FClicks, 1) << "released beside the button";
    EXPECT_EQ(FLeaves, 1);
    // No child lies under (10, 10), so none is captured. The release then happens over the button,
    // which counts as the second enter but not as a click, because a click needs both halves on
    // the same button.
    Press(10, 10);
    Release(150, 120);
    EXPECT_EQ(FClicks, 1) << "pressed beside the button";
    EXPECT_EQ(FEnters, 2);

    // Released where the ray runs along the plane: the button is let go without a click.
    Press(150, 120);
    // The direction (1, 0, 0) never meets the plane, so there is no pixel to pass on. The capture
    // must end all the same, or the button would stay held and take later events.
    FLayer->MouseUp3D(TMouseButton::mbLeft, {}, 0, 0, RayAt(150, 120), TVector3D::Create(1, 0, 0, 0));
    EXPECT_EQ(FClicks, 1);
    EXPECT_EQ(FLayer->Captured(), nullptr);

    // Puts the pointer back on the button first, so that the checks after MouseLeave prove a
    // change and not a state that was already there.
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
    // PaintBuffer answers true when it painted and false when the buffer was still up to date. The
    // tests use this to see whether a change was noticed.
    ASSERT_TRUE(FLayer->PaintBuffer());
    // Kept as a reference over the whole test: later paints must go into this same bitmap, and the
    // last check compares its address.
    const TBitmap& own = *FLayer->Buffer();
    ASSERT_EQ(own.Width(), 400);
    ASSERT_EQ(own.Height(), 600);
    EXPECT_EQ(PixelAt(own, 5, 5), 0xFFFFFFFFu) << "opaque Fill by default";
    EXPECT_EQ(PixelAt(own, 140, 120), 0xFFE1E1E1u) << "the button's face";
    EXPECT_FALSE(FLayer->PaintBuffer()) << "nothing changed";

    // The switch alone must ask for a repaint. Where no child covers the layer the pixel becomes
    // fully clear, while the button keeps its opaque face.
    FLayer->SetTransparency(true);
    ASSERT_TRUE(FLayer->PaintBuffer());
    EXPECT_EQ(PixelAt(own, 5, 5), 0u);
    EXPECT_EQ(PixelAt(own, 140, 120), 0xFFE1E1E1u);
    FLayer->SetFill(0xFF204060);
    FLayer->SetTransparency(false);
    FButton->SetVisible(false);
    ASSERT_TRUE(FLayer->PaintBuffer()) << "a child's change asks for painting";
    // With the button hidden, the pixel where its face was shows the new Fill, so the old picture
    // does not linger in the buffer.
    EXPECT_EQ(PixelAt(own, 140, 120), 0xFF204060u);

    // The engine puts a texture of its own in the buffer's place: it gets the layer's size and
    // the painting, when it is painted; the layer's own comes back afterwards.
    TBitmap texture;
    // The layer only borrows this local bitmap, and the fixture's layer outlives it. The layer
    // must therefore be given its own buffer back before the test ends, as the SetBuffer(nullptr)
    // below does.
    FLayer->SetBuffer(&texture);
    EXPECT_TRUE(texture.IsEmpty()) << "sized when painted";
    FButton->SetVisible(true);
    ASSERT_TRUE(FLayer->PaintBuffer());
    EXPECT_EQ(texture.Width(), 400);
    EXPECT_EQ(PixelAt(texture, 140, 120), 0xFFE1E1E1u);
    // At 25 pixels a unit the layer is 8 * 25 = 200 by 12 * 25 = 300. The bitmap keeps its old 400
    // until the next PaintBuffer, so code that reads the buffer between the two sees the old size.
    FLayer->SetResolution(25);
    EXPECT_EQ(texture.Width(), 400) << "sized when painted";
    ASSERT_TRUE(FLayer->PaintBuffer());
    EXPECT_EQ(texture.Width(), 200) << "a resolution change resizes the texture in place";
    EXPECT_EQ(texture.Height(), 300);
    FLayer->SetBuffer(nullptr);
    EXPECT_EQ(FLayer->Buffer(), &own);
}

TEST_F(Layer3D, PixelSizeFollowsSizeAndResolution) {
    TSpeedButton* client = Create<TSpeedButton>(FLayer.get());
    client->SetParent(FLayer.get());
    // Ten pixels on each side of a 400 x 600 layer leave the rectangle from (10, 10) to (390,
    // 590). The loop below relies on the same margins when it takes 20 off the width.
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
    // The same layer goes through all the cases, each starting from the last one's size. For the
    // rounding, 0.5 * 5 = 2.5 gives 2, 1.5 * 5 = 7.5 gives 8 and 0.7 gives 1. A width that is not
    // a number gives 0 pixels, and a resolution of 0 is raised to 1, so 8 x 12 units become 8 x 12
    // pixels.
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Width << " x " << c.Height << " at " << c.Resolution);
        const int resized = FLayer->Resized;
        FLayer->SetWidth(c.Width);
        FLayer->SetHeight(c.Height);
        FLayer->SetResolution(c.Resolution);
        EXPECT_EQ(FLayer->LayerWidth(), c.Pixels[0]);
        EXPECT_EQ(FLayer->LayerHeight(), c.Pixels[1]);
        // Asks only for more than before, since up to three setters in a row may each cause a
        // resize.
        EXPECT_GT(FLayer->Resized, resized);
        FLayer->PaintBuffer(); // the buffer takes the layer's size when it is painted
        EXPECT_EQ(FLayer->Buffer()->Width(), c.Pixels[0]);
        // 200 pixels leave 180 for the child. With only 2 pixels the margins take more than there
        // is, and the width stops at 0 instead of becoming -18.
        EXPECT_EQ(client->Width(), std::max(0.0f, c.Pixels[0] - 20.0f)) << "children are laid out again";
    }
    EXPECT_EQ(FLayer->Resolution(), 1.0f) << "at least one pixel a unit";
    const int resized = FLayer->Resized;
    // The last case asked for 0 and was stored as 1, so setting 1 now is no change and must not
    // count as a resize.
    FLayer->SetResolution(1);
    EXPECT_EQ(FLayer->Resized, resized) << "no change, no resize";
}

} // namespace

TEST(Layer3DClass, IsAFormClassOfItsOwn) {
    RegisterControlClasses();
    // Reading creates components from the class names in the text, so each class that appears
    // there has to be registered before ReadComponentText runs.
    RegisterClasses({TDummy::StaticClass()});
    TObjectPtr<TDummy> root(Create<TDummy>(nullptr));
    // Uses the layer class itself and not the test's subclass, to show that it can be created,
    // written and read without a derived class.
    TCustomLayer3D* layer = Create<TCustomLayer3D>(root.get());
    layer->SetName("Hud");
    layer->SetParent(root.get());
    layer->SetResolution(10);
    const std::string text = WriteComponentText(root.get());

    TObjectPtr<TDummy> copy(Create<TDummy>(nullptr));
    ReadComponentText(text, copy.get());
    auto* read = dynamic_cast<TCustomLayer3D*>(copy->FindComponent("Hud"));
    ASSERT_NE(read, nullptr) << text;
    // The cast above would also accept a derived class, so the exact class is compared as well.
    EXPECT_EQ(read->ClassType(), TCustomLayer3D::StaticClass());
    EXPECT_EQ(read->Resolution(), 10.0f);
}

TEST_F(Layer3D, ThePointerLeavingTheLayerLeavesItsHoveredChild) {
    Move(150, 120);
    ASSERT_TRUE(FButton->IsMouseOver());
    // What a form's pointer does: the layer is under the pointer, then nothing is.
    IControl* under = FLayer.get();
    // The router asks this function what lies under the pointer. It captures the variable by
    // reference, so changing it between two moves changes the answer, and the points passed in do
    // not matter.
    TPointerRouter pointer(nullptr, [&](const TPointF&) { return under; });
    pointer.MouseMove({}, {1, 1});
    under = nullptr;
    pointer.MouseMove({}, {2, 2});
    EXPECT_FALSE(FButton->IsMouseOver());
    // Exactly one leave over both moves: the router tells the layer that the pointer has gone, and
    // the layer passes that on to the child it had hovered.
    EXPECT_EQ(FLeaves, 1);
    EXPECT_EQ(FLayer->Hovered(), nullptr);
}

TEST_F(Layer3D, PaddingKeepsAlignedChildrenOffTheEdges) {
    // Client alignment replaces the bounds set by the fixture, so the button fills the whole 400 x
    // 600 layer until the padding takes some of it.
    FButton->SetAlign(TAlignLayout::Client);
    EXPECT_EQ(FButton->BoundsRect(), TRectF::Create(0, 0, 400, 600));
    // The order is left, top, right, bottom: the right edge is 400 - 30 = 370 and the bottom edge
    // 600 - 40 = 560. The child moves at once, without a paint.
    FLayer->Padding()->SetAll(10, 20, 30, 40);
    EXPECT_EQ(FButton->BoundsRect(), TRectF::Create(10, 20, 370, 560));
    // Stored with the layer and laid out the same when read back.
    RegisterControlClasses();
    RegisterClasses({TTestLayer::StaticClass()});
    FLayer->SetName("Padded");
    FButton->SetName("Inner");
    // No existing component is passed to the read below, so it builds a new layer under this
    // owner, which frees it at the end of the test.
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
    // Owned by the root but shown on the layer. The copy's root can therefore find it by name, and
    // its parent has to be restored separately from its owner.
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
    // The layer is 8 * 20 = 160 pixels wide, and a child aligned to the top takes that full width
    // while keeping its own height of 40.
    EXPECT_EQ(play2->BoundsRect(), TRectF::Create(0, 0, 160, 40)) << "laid out at the layer's pixel size";
    // Writing the copy again must give the same text, which catches properties lost or altered on
    // the way without naming each one.
    EXPECT_EQ(WriteComponentText(copy.get()), text);
}

namespace {

using enum TAnchorKind;

TEST_F(Layer3D, ItsChildrenKeepTheirAnchoredDistancesAsTheLayerGrows) {
    // The distances to keep are 400 - 180 = 220 on the right and 600 - 140 = 460 at the bottom. At
    // 500 x 650 the button ends at 280 and 190 and keeps its size of 80 x 40.
    FButton->SetAnchors({akRight, akBottom});
    TEdit* wide = Create<TEdit>(FLayer.get());
    wide->SetParent(FLayer.get());
    wide->SetBounds(10, 10, 100, 30);
    // Held on both sides, the edit stretches: it keeps 10 on the left and 400 - 110 = 290 on the
    // right, so at 500 pixels it reaches x 210. It has no bottom anchor, so its height stays 30.
    wide->SetAnchors({akLeft, akTop, akRight});
    FLayer->SetWidth(10);  // 500 pixels
    FLayer->SetHeight(13); // 650 pixels
    EXPECT_EQ(FButton->BoundsRect(), TRectF::Create(200, 150, 280, 190));
    EXPECT_EQ(wide->BoundsRect(), TRectF::Create(10, 10, 210, 40));
    // A change of resolution moves anchored children just as a change of size does. The right edge
    // is 250 - 220 = 30 and the bottom 325 - 460 = -135, so the button may end up outside the
    // layer and is not pushed back in.
    FLayer->SetResolution(25); // 250 x 325 pixels
    EXPECT_EQ(FButton->BoundsRect(), TRectF::Create(-50, -175, 30, -135))
        << "still 220 and 460 from the edges";
}

// A layer's own Align, Anchors and Margins place it among the layers in a parent layer (in that
// layer's units) and, in screen projection, in a 2D parent's pixels.
TEST(LayerLayout, LayersTakeTheirPlaceInAParentLayerAndInAScreen) {
    TObjectPtr<TCustomLayer3D> outer(Create<TCustomLayer3D>(nullptr));
    outer->SetWidth(10);
    outer->SetHeight(6);
    const auto add = [&](TAlignLayout AAlign, float AWidth, float AHeight) {
        TCustomLayer3D* layer = Create<TCustomLayer3D>(outer.get());
        layer->SetWidth(AWidth);
        layer->SetHeight(AHeight);
        layer->SetParent(outer.get());
        layer->SetAlign(AAlign);
        return layer;
    };
    TCustomLayer3D* top = add(TAlignLayout::Top, 1, 1);
    // Set after the alignment, so a change of margins has to start a new layout by itself.
    top->Margins()->SetAll(0.5f, 0.5f, 0.5f, 0.5f);
    TCustomLayer3D* client = add(TAlignLayout::Client, 1, 1);
    TCustomLayer3D* corner = add(TAlignLayout::None, 1, 1);
    corner->Position()->SetPoint({4, 2, -1});
    corner->SetAnchors({akRight, akBottom});
    TButton* button = Create<TButton>(outer.get());
    button->SetParent(outer.get());
    button->SetAlign(TAlignLayout::Client);
    // Rectangles are in the outer layer's units, measured from its centre. At 10 x 6 the area runs
    // from (-5, -3) to (5, 3). The top layer, 1 high with margins of 0.5, lies from y -2.5 to -1.5
    // and uses up 2 units in all, so the client layer starts at y -1.
    struct TCase {
        float W, H;
        TRectF Top, Client, Corner;
    };
    const TCase cases[] = {
        {10, 6, TRectF::Create(-4.5f, -2.5f, 4.5f, -1.5f), TRectF::Create(-5, -1, 5, 3),
         TRectF::Create(3.5f, 1.5f, 4.5f, 2.5f)},
        {12, 8, TRectF::Create(-5.5f, -3.5f, 5.5f, -2.5f), TRectF::Create(-6, -2, 6, 4),
         TRectF::Create(5.5f, 3.5f, 6.5f, 4.5f)},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.W);
        outer->SetWidth(c.W);
        outer->SetHeight(c.H);
        EXPECT_EQ(top->LayoutRect(), c.Top);
        EXPECT_EQ(client->LayoutRect(), c.Client);
        EXPECT_EQ(corner->LayoutRect(), c.Corner);
        EXPECT_EQ(corner->Position()->Z(), -1.0f) << "depth is not the layout's";
        EXPECT_EQ(button->BoundsRect(), TRectF::Create(0, 0, c.W * 50, c.H * 50))
            << "the 2D child fills the pixels, not the units";
    }
    // The last case made the client layer 12 units wide, and 12 * 50 gives 600 pixels.
    EXPECT_EQ(client->LayerWidth(), 600) << "a laid-out layer paints at its new size";

    // In screen projection under a 2D parent the area is the parent's pixels.
    TObjectPtr<TLayout> screen(Create<TLayout>(nullptr));
    screen->SetSize(300, 200);
    TCustomLayer3D* hud = Create<TCustomLayer3D>(screen.get());
    hud->SetParent(screen.get());
    hud->Margins()->SetAll(10, 10, 10, 10);
    hud->SetAlign(TAlignLayout::Client);
    EXPECT_EQ(hud->Width(), 1.0f) << "camera projection: not laid out in pixels";
    // Changing the projection is enough to bring the layer into the parent's layout, with the
    // alignment and margins set earlier. Width and height then count in the parent's pixels.
    hud->SetProjection(TProjection::Screen);
    EXPECT_EQ(hud->LayoutRect(), TRectF::Create(10, 10, 290, 190));
    // The layer's position is its centre, halfway between 10 and 290, and not its top left corner.
    EXPECT_EQ(hud->Position()->Point().X, 150.0f);
    screen->SetSize(400, 300);
    EXPECT_EQ(hud->LayoutRect(), TRectF::Create(10, 10, 390, 290));
}

TEST_F(Layer3D, KeysGoToItsFocusedChildAndTabStepsThroughItsChildren) {
    TEdit* name = Create<TEdit>(FLayer.get());
    name->SetParent(FLayer.get());
    name->SetBounds(10, 10, 100, 30);
    TLabel* label = Create<TLabel>(FLayer.get());
    label->SetParent(FLayer.get());
    label->SetBounds(10, 300, 100, 30);
    std::vector<std::uint16_t> layerKeys;
    FLayer->OnKeyDown() =
        TKeyEvent([&](TObject*, std::uint16_t& AKey, char32_t&, TShiftState) { layerKeys.push_back(AKey); });
    // The key is the lambda's own copy, so a receiver that changes it does not affect the caller
    // or the next call.
    const auto key = [&](std::uint16_t AKey, char32_t AChar, TShiftState AShift = {}) {
        FLayer->KeyDown(AKey, AChar, AShift);
    };

    Press(20, 20);
    Release(20, 20);
    EXPECT_EQ(FLayer->ActiveControl(), name) << "a click focuses what takes the focus";
    key('o', U'o');
    key('k', U'k');
    // A character with no key code is typed as well. Backspace then removes it as one character,
    // although it takes more than one byte in UTF-8, and "ok" is left.
    key(0, U'\u00e9');
    key(vk::Back, 0);
    EXPECT_EQ(name->Text(), "ok");
    EXPECT_TRUE(layerKeys.empty());

    // The button was added before the edit, so Tab from the edit wraps round to the button. None
    // of these Tab presses shows up in layerKeys, because the layer uses them itself.
    key(vk::Tab, 0);
    EXPECT_EQ(FLayer->ActiveControl(), FButton);
    key(vk::Tab, 0);
    EXPECT_EQ(FLayer->ActiveControl(), name) << "round again; the label takes no focus";
    key(vk::Tab, 0, {ssShift});
    EXPECT_EQ(FLayer->ActiveControl(), FButton);
    key(vk::Escape, 0);
    EXPECT_EQ(layerKeys, std::vector<std::uint16_t>{vk::Escape}) << "what the child leaves is the layer's";

    // A click on what takes no focus keeps it where it is; a hidden child cannot have it.
    Press(20, 310);
    EXPECT_EQ(FLayer->ActiveControl(), FButton);
    FLayer->SetActiveControl(name);
    EXPECT_TRUE(name->IsFocused());
    name->SetVisible(false);
    EXPECT_FALSE(name->SetFocus());
    TObjectPtr<TButton> stranger(Create<TButton>(nullptr));
    FLayer->SetActiveControl(stranger.get());
    // Hiding the edit did not clear ActiveControl, and the refused control does not clear it
    // either, so the answer is still the edit.
    EXPECT_EQ(FLayer->ActiveControl(), name) << "a control outside the layer is not taken";
}

TEST(LayerStyle, ANonTransparentLayerPaintsTheLookItsStyleLookupNames) {
    TObjectPtr<TDummy> root(Create<TDummy>(nullptr));
    TCustomLayer3D* layer = Create<TCustomLayer3D>(root.get());
    layer->SetParent(root.get());
    layer->SetWidth(4);
    layer->SetHeight(2);
    layer->SetResolution(10); // 40 x 20 pixels
    layer->SetFill(0xFF00FF00);
    TStyleBook* book = Create<TStyleBook>(root.get());
    TStyleItem* panel = book->AddStyle("panelstyle", 0xFFFF0000);
    panel->SetStroke(0xFF0000FF);
    panel->SetStrokeThickness(2);
    // Paints if needed and reads two pixels of the 40 x 20 buffer: one in the middle, which shows
    // the fill, and one on the left edge, which lies in the 2 pixel stroke when a look is used.
    const auto paint = [&] {
        layer->PaintBuffer();
        const TBitmap& b = *layer->Buffer();
        return std::pair{PixelAt(b, 20, 10), PixelAt(b, 0, 10)};
    };
    struct TCase {
        const char* Name;
        std::function<void()> Change;
        std::uint32_t Centre, Edge;
    };
    const TCase cases[] = {
        {"no style book: Fill", [] {}, 0xFF00FF00u, 0xFF00FF00u},
        {"a name the book lacks", [&] { layer->SetStyleBook(book), layer->SetStyleLookup("other"); },
         0xFF00FF00u, 0xFF00FF00u},
        {"the look, found whatever the case", [&] { layer->SetStyleLookup("PanelStyle"); }, 0xFFFF0000u,
         0xFF0000FFu},
        {"the look changed", [&] { panel->SetFill(0xFFFFFF00); }, 0xFFFFFF00u, 0xFF0000FFu},
        {"transparent: no background", [&] { layer->SetTransparency(true); }, 0u, 0u},
        {"the book gone: the platform's default look of that name",
         [&] { layer->SetTransparency(false), Free(book); }, 0xFFF0F0F0u, 0xFFADADADu},
        {"a name no book has", [&] { layer->SetStyleLookup("other"); }, 0xFF00FF00u, 0xFF00FF00u},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // The changes add up: each case starts from the state the one before it left, so the order
        // of the table matters. The book is freed in the last but one and must not be used after
        // that.
        c.Change();
        const auto [centre, edge] = paint();
        EXPECT_EQ(centre, c.Centre);
        EXPECT_EQ(edge, c.Edge);
    }
    // Freeing the book also cleared the layer's reference to it, so no dangling pointer is left
    // behind.
    EXPECT_EQ(layer->StyleBook(), nullptr);
}

TEST(LayerForms, AlignAnchorsMarginsStyleAndTheFocusedChildTravelInFormFiles) {
    RegisterControlClasses();
    RegisterClasses({TDummy::StaticClass()});
    TObjectPtr<TDummy> root(Create<TDummy>(nullptr));
    TStyleBook* book = Create<TStyleBook>(root.get());
    // The name is what lets the stored layer point to its book again. The copy must find its own
    // book by it, not the one under the first root.
    book->SetName("Looks");
    book->AddStyle("menustyle", 0xFF203040)->SetCornerRadius(4);
    TCustomLayer3D* outer = Create<TCustomLayer3D>(root.get());
    outer->SetName("Outer");
    outer->SetParent(root.get());
    outer->SetWidth(10);
    outer->SetHeight(6);
    TCustomLayer3D* menu = Create<TCustomLayer3D>(root.get());
    menu->SetName("Menu");
    menu->SetParent(outer);
    menu->SetAlign(TAlignLayout::Left);
    menu->SetAnchors({akLeft, akBottom});
    menu->Margins()->SetAll(1, 0.5f, 0, 0.5f);
    menu->SetStyleBook(book);
    menu->SetStyleLookup("menustyle");
    menu->SetCanFocus(false);
    TEdit* edit = Create<TEdit>(root.get());
    edit->SetName("Entry");
    edit->SetParent(menu);
    edit->SetAnchors({akLeft, akRight});
    edit->SetTabOrder(3);
    // Also a reference to another component, and the edit lies inside the layer, so the reader has
    // to connect the two once both exist.
    menu->SetActiveControl(edit);
    const std::string text = WriteComponentText(root.get());

    TObjectPtr<TDummy> copy(Create<TDummy>(nullptr));
    ReadComponentText(text, copy.get());
    auto* menu2 = dynamic_cast<TCustomLayer3D*>(copy->FindComponent("Menu"));
    ASSERT_NE(menu2, nullptr) << text;
    EXPECT_EQ(menu2->Align(), TAlignLayout::Left);
    EXPECT_EQ(menu2->Anchors(), (TAnchors{akLeft, akBottom}));
    EXPECT_EQ(menu2->Margins()->Left(), 1.0f);
    // The area starts at x -5, and the left margin of 1 moves the layer to -4. With its width of 1
    // it ends at -3, and margins of 0.5 leave y from -2.5 to 2.5.
    EXPECT_EQ(menu2->LayoutRect(), TRectF::Create(-4, -2.5f, -3, 2.5f)) << "laid out again when read";
    EXPECT_EQ(menu2->StyleBook(), copy->FindComponent("Looks"));
    ASSERT_NE(menu2->ActiveStyle(), nullptr);
    EXPECT_EQ(menu2->ActiveStyle()->Fill(), 0xFF203040u);
    EXPECT_EQ(menu2->ActiveStyle()->CornerRadius(), 4.0f);
    EXPECT_FALSE(menu2->CanFocus());
    EXPECT_EQ(menu2->ActiveControl(), copy->FindComponent("Entry"));
    auto* edit2 = dynamic_cast<TEdit*>(copy->FindComponent("Entry"));
    ASSERT_NE(edit2, nullptr);
    EXPECT_EQ(edit2->Anchors(), (TAnchors{akLeft, akRight}));
    EXPECT_EQ(edit2->TabOrder(), 3);
    EXPECT_EQ(WriteComponentText(copy.get()), text);
}

class LayerInForm : public VantrelTest::TOffscreenFormsTest {};

TEST_F(LayerInForm, TheFormsKeysReachTheFocusedChildThroughTheLayer) {
    TForm* form = Create<TForm>(FApp.get());
    TEdit* outside = Create<TEdit>(form);
    outside->SetParent(form);
    TCustomLayer3D* layer = Create<TCustomLayer3D>(form);
    layer->SetParent(form);
    layer->SetWidth(8);
    layer->SetHeight(12);
    TEdit* inside = Create<TEdit>(layer);
    inside->SetParent(layer);
    inside->SetBounds(0, 0, 400, 30);
    std::vector<std::uint16_t> formKeys;
    form->OnKeyDown =
        TKeyEvent([&](TObject*, std::uint16_t& AKey, char32_t&, TShiftState) { formKeys.push_back(AKey); });
    form->Show();
    ASSERT_TRUE(outside->SetFocus());
    // A click on the edit inside the layer: the layer takes the form's focus, the edit the layer's.
    const TVector3D down = TVector3D::Create(0, 0, 1, 0);
    // The layer was not moved, so its plane is at z 0 and the ray starts just in front of it at z
    // -1. It meets pixel ((-3 + 4) * 50, (-5.9 + 6) * 50) = (50, 5), inside the edit, which is 30
    // high.
    layer->MouseDown3D(TMouseButton::mbLeft, {}, 0, 0, TVector3D::Create(-3, -5.9f, -1, 1), down);
    layer->MouseUp3D(TMouseButton::mbLeft, {}, 0, 0, TVector3D::Create(-3, -5.9f, -1, 1), down);
    EXPECT_EQ(form->Focused(), static_cast<IControl*>(layer));
    EXPECT_FALSE(outside->IsFocused());
    // Key presses and typed text arrive separately. These carry no character and must not type
    // anything, or the text checked below would hold more than "go".
    for (char c : {'G', 'O'}) {
        std::uint16_t key = static_cast<std::uint16_t>(c);
        form->KeyDown(key, {});
    }
    form->TextInput("go");
    EXPECT_EQ(inside->Text(), "go");
    EXPECT_TRUE(outside->Text().empty());
    std::uint16_t escape = vk::Escape;
    form->KeyDown(escape, {});
    // Only Escape gets back to the form: the two letter keys were taken on the way, while Escape
    // was left unused by both the edit and the layer.
    EXPECT_EQ(formKeys, std::vector<std::uint16_t>{vk::Escape});
    // The form's Tab leaves the layer for the edit outside it.
    std::uint16_t tab = vk::Tab;
    form->KeyDown(tab, {});
    EXPECT_EQ(form->Focused(), static_cast<IControl*>(outside));
}

} // namespace
