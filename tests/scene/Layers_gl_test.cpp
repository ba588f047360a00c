// The engine's 2D layer drawn through the engine's context: what its 2D children painted shows
// where they stand, lighting applies with a lit shading only, a translucent layer leaves the depth
// buffer alone and an empty layer draws nothing.
#include "GlFixture.h"
#include "GlesContext.h"
#include "SceneGlTest.h"
#include "TestViewport.h"

#include "lib/context/Vantrel.Context.h"
#include "lib/materials/Vantrel.Material.Default.Source.h"
#include "lib/scene/Vantrel.Layers.h"
#include "platform/objects/Platform.Threading.h"
#include "platform/ui/Platform.StdCtrls.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

namespace {

using namespace Platform;
using namespace Vantrel;

// A plain 2D control that fills itself with one colour.
class TSwatch : public TControl {
    PLATFORM_CLASS(TSwatch, TControl)
public:
    explicit TSwatch(TComponent* AOwner) : TControl(AOwner) {}
    TAlphaColor Colour = 0xFFFF0000;

protected:
    void Paint() override {
        Canvas()->Fill.Color = Colour;
        Canvas()->FillRect(LocalRect(), 1.0f);
    }
};

PLATFORM_IMPLEMENT_CLASS(TSwatch, "LayersGlTest") {}

// The camera at (0, 0, 1) looks down -z with a projection that keeps x and y; a layer of 2 x 2
// units centred on the origin fills the target, turned half around Y so that its face (normal -Z
// in its own space) looks at the camera.
class LayerGl : public VantrelTest::TSceneGlTest {
protected:
    static constexpr int SIZE = 32; // pixels on each side of the target

    void SetUp() override {
        TGlTest::SetUp();
        SetUpScene(SIZE, true);
        auto* context = Context();
        context->SetCameraMatrix(TMatrix3D::CreateTranslation({0, 0, -1}));
        TMatrix3D projection = TMatrix3D::Identity;
        projection.m33 = 0.5f;
        context->SetProjectionMatrix(projection);
        context->SetContextState(TContextState::csAllFace);
        context->Clear({TClearTarget::Color, TClearTarget::Depth}, 0xFF000000, 1, 0);
    }

    // A 2 x 2 layer at 16 pixels a unit, a red swatch on its left half.
    TVantrelLayer3D* Layer() {
        auto* layer = Create<TVantrelLayer3D>(Root.get());
        layer->SetParent(Viewport);
        layer->SetResolution(16);
        layer->SetWidth(2);
        layer->SetHeight(2);
        layer->Position()->SetPoint({0, 0, 0});
        layer->RotationAngle()->SetPoint({0, 180, 0});
        layer->SetTransparency(false);
        layer->SetFill(0xFF0000FF);
        auto* swatch = Create<TSwatch>(layer);
        swatch->SetParent(layer);
        swatch->SetBounds(0, 0, 16, 32);
        return layer;
    }
    static std::array<uint8_t, 4> Colour(int AX, int AY) {
        std::array<uint8_t, 4> pixel{};
        glReadPixels(AX, AY, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel.data());
        return pixel;
    }
    static float Depth(int AX, int AY) {
        float depth = 0;
        glReadPixels(AX, AY, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
        return depth;
    }
};

TEST_F(LayerGl, TheSwatchShowsOnTheLayersLeftHalf) {
    TVantrelLayer3D* layer = Layer();
    layer->SetOpaque(true);
    layer->RenderInternal();
    // Turned half around Y the layer's +X runs along world -X: its left half (x -1..0) covers
    // world x 0..1, the right half of the target.
    const TPoint3D left = TPoint3D{-0.5f, 0, 0} * layer->AbsoluteMatrix();
    ASSERT_GT(left.X, 0.0f);
    int red = 0, blue = 0;
    for (int y = 2; y < SIZE - 2; ++y) {
        for (int x = 2; x < SIZE / 2 - 2; ++x) {
            const auto pixel = Colour(x, y);
            blue += pixel[2] > 200 && pixel[0] < 50;
        }
        for (int x = SIZE / 2 + 2; x < SIZE - 2; ++x) {
            const auto pixel = Colour(x, y);
            red += pixel[0] > 200 && pixel[2] < 50;
        }
    }
    EXPECT_EQ(red, (SIZE - 4) * (SIZE / 2 - 4));
    EXPECT_EQ(blue, (SIZE - 4) * (SIZE / 2 - 4));
}

// Flat shading shows the painted picture as it is: mid tones keep their value, they are not
// brightened by the material's colours.
// A menu stands in the scene as the camera goes round it: it shows from behind as well, unless
// TwoSide is cleared. The draw before it (culling back faces here) does not decide.
TEST_F(LayerGl, ShowsFromBothSidesUnlessTwoSideIsCleared) {
    TVantrelLayer3D* layer = Layer();
    layer->SetOpaque(true);
    EXPECT_TRUE(layer->TwoSide());
    const struct {
        float Turn;
        bool TwoSide, Shown;
    } cases[] = {{180, true, true}, {0, true, true}, {180, false, true}, {0, false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "turned " << c.Turn << ", two sides " << c.TwoSide);
        layer->RotationAngle()->SetY(c.Turn);
        layer->SetTwoSide(c.TwoSide);
        Context()->SetContextState(TContextState::csFrontFace);
        Context()->Clear({TClearTarget::Color, TClearTarget::Depth}, 0xFF000000, 1, 0);
        layer->RenderInternal();
        int drawn = 0;
        for (int y = 2; y < SIZE - 2; ++y)
            for (int x = 2; x < SIZE - 2; ++x) {
                const auto pixel = Colour(x, y);
                drawn += pixel[0] > 200 || pixel[2] > 200;
            }
        EXPECT_EQ(drawn, c.Shown ? (SIZE - 4) * (SIZE - 4) : 0);
    }
}

TEST_F(LayerGl, AFlatLayerShowsItsPicturesOwnColours) {
    TVantrelLayer3D* layer = Layer();
    layer->SetOpaque(true);
    auto* swatch = static_cast<TSwatch*>(layer->Children(0));
    for (TAlphaColor colour : {0xFF404040u, 0xFF808080u, 0xFF203060u}) {
        SCOPED_TRACE(colour);
        swatch->Colour = colour;
        layer->SetFill(colour);
        swatch->Repaint();
        Context()->Clear({TClearTarget::Color, TClearTarget::Depth}, 0xFF000000, 1, 0);
        layer->RenderInternal();
        const auto pixel = Colour(SIZE / 2, SIZE / 2);
        EXPECT_NEAR(pixel[0], (colour >> 16) & 0xFF, 3);
        EXPECT_NEAR(pixel[1], (colour >> 8) & 0xFF, 3);
        EXPECT_NEAR(pixel[2], colour & 0xFF, 3);
    }
}

TEST_F(LayerGl, LightingAppliesWithALitShadingOnly) {
    // The light comes in at 60 degrees to the layer's face.
    TVantrelShaderLight light{};
    light.LightType = 0;
    const float s = std::sqrt(3.0f);
    light.Direction = {-s / 2, 0, -0.5f, 0};
    light.Diffuse = {1, 1, 1, 1};
    light.Specular = {1, 1, 1, 1};
    light.Intensity = 1;
    light.Enabled = 1;
    Context()->AddLight(light);
    TVantrelLayer3D* layer = Layer();
    layer->SetOpaque(true);
    layer->RenderInternal();
    const auto flat = Colour(24, 16);
    EXPECT_GT(flat[0], 200) << "unlit: the texture as painted";

    layer->SetShading(lsPhong);
    ASSERT_TRUE(layer->MaterialSource()->GetUseLighting());
    Context()->Clear({TClearTarget::Color, TClearTarget::Depth}, 0xFF000000, 1, 0);
    layer->RenderInternal();
    const auto lit = Colour(24, 16);
    EXPECT_GT(lit[0], 0) << "the new texture was painted and drawn";
    EXPECT_LT(lit[0] + 20, flat[0]) << "lit at a slant, darker than the texture";
}

TEST_F(LayerGl, TranslucentLayersLeaveTheDepthBuffer) {
    Context()->SetContextState(TContextState::csZTestOn);
    Context()->SetContextState(TContextState::csZWriteOn);
    TVantrelLayer3D* layer = Layer();
    ASSERT_FALSE(layer->Opaque());
    layer->RenderInternal();
    EXPECT_GT(Colour(24, 16)[0], 200) << "drawn";
    EXPECT_EQ(Depth(24, 16), 1.0f) << "without writing depth";

    Context()->Clear({TClearTarget::Color, TClearTarget::Depth}, 0xFF000000, 1, 0);
    Context()->SetContextState(TContextState::csZWriteOn);
    layer->SetOpaque(true);
    layer->RenderInternal();
    EXPECT_LT(Depth(24, 16), 1.0f) << "an opaque layer writes depth";
}

TEST_F(LayerGl, ALayerWithoutPixelsDrawsNothing) {
    TVantrelLayer3D* layer = Layer();
    layer->SetOpaque(true);
    layer->SetWidth(0);
    EXPECT_TRUE(layer->Buffer()->IsEmpty());
    layer->RenderInternal();
    for (int y = 0; y < SIZE; y += 5)
        for (int x = 0; x < SIZE; x += 5)
            EXPECT_EQ(Colour(x, y), (std::array<uint8_t, 4>{0, 0, 0, 255}));
}

} // namespace
