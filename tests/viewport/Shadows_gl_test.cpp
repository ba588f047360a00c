// Shadows in whole frames of a viewport: a box on a plane lit from the side, seen from two
// cameras; a spot light behind a pillar; two lights, each with its own map. A ground point is
// probed where the light's own geometry puts the shadow, and beside it where nothing is in the way.
#include "FormFrame.h"
#include "GlFixture.h"
#include "NoEmbeddedPasses.h"
#include "TestPictures.h"

#include "lib/context/Vantrel.Context.Shader.h"
#include "lib/materials/Vantrel.Material.Lambert.h"
#include "lib/pipeline/Vantrel.Controller.Passes.SMStoreDepth.h"
#include "lib/pipeline/Vantrel.Controller.Passes.VSMStoreDepth.h"
#include "lib/rendering/Vantrel.Light.h"
#include "lib/rendering/Vantrel.Viewport.h"
#include "lib/scene/Vantrel.Cube.h"
#include "platform/gl/Platform.GlState.h"
#include "platform/objects/Platform.Threading.h"
#include "platform/ui/Platform.Forms.h"

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace Platform;
using namespace Vantrel;

class TShadowViewport : public TVantrelViewport {
    PLATFORM_CLASS(TShadowViewport, TVantrelViewport)
public:
    using TVantrelViewport::DoRenderProc;
    using TVantrelViewport::TVantrelViewport;
};
PLATFORM_IMPLEMENT_CLASS(TShadowViewport, "Tests.Shadows") {}

constexpr int SIZE = 96;
constexpr int MAP = 256;

// Y points down: the ground's top face is the plane y = 0 and "up" is -y.
class ShadowsGl : public VantrelTest::TGlTest {
public:
    static void TearDownTestSuite() {}

protected:
    void SetUp() override {
        TGlTest::SetUp();
        Root = CreateOwned<TComponent>(nullptr);
        Form = Create<TForm>(Root.get());
        Form->SetBounds(0, 0, SIZE, SIZE);
        Viewport = Create<TShadowViewport>(Form);
        Viewport->SetRendererType(TRendererType::LegacyRenderer);
        Viewport->SetColor(0xFF404040);
        Viewport->SetBounds(0, 0, SIZE, SIZE);
        Target = Create<TDummy>(Root.get());
        Target->SetParent(Viewport);
        Camera = Create<TCamera>(Root.get());
        Camera->SetParent(Viewport);
        Camera->SetTarget(Target);
        Viewport->SetCamera(Camera);
        Viewport->SetUsingDesignCamera(false);
        Material = Create<TVantrelLambertMaterialSource>(Root.get());
        Material->SetDiffuse(0xFFFFFFFF);
        Material->SetAmbient(0xFF000000);
        Material->SetEmissive(0x00000000);
        // White: a textured source without a picture draws black.
        White.reset(TVantrelTextureBitmap::Create(1, 1));
        TBitmapData data;
        White->Map(TMapAccess::Write, data);
        data.SetPixel(0, 0, 0xFFFFFFFF);
        White->Unmap(data);
        Material->SetTexture0(White.get());
        Material->SetShadows(true);
        Floor = Box(TPoint3D{0, 0, 0}, TPoint3D{12, 0.1f, 12}); // the ground, its top at y = 0
    }
    void TearDown() override {
        for (TVantrelRenderPassLightDepth* pass : Passes)
            Free(pass);
        Root.reset();
        White.reset();
        while (CheckSynchronize()) {
        }
        TGlTest::TearDown();
    }

    // A box of ASize standing on the ground at (AX, AZ): a cube's size stretches it upwards from
    // its position. TCube: the cube's class.
    template <class TCube = TVantrelCube> TCube* Box(const TPoint3D& AFoot, const TPoint3D& ASize) {
        auto* cube = Create<TCube>(Root.get());
        cube->SetWidth(ASize.X);
        cube->SetHeight(ASize.Y);
        cube->SetDepth(ASize.Z);
        cube->Position()->SetPoint(AFoot);
        cube->SetMaterialSource(Material);
        cube->SetParent(Viewport);
        return cube;
    }
    // A light shining along ADirection (turned about x, then y) from APosition.
    TVantrelLight* Light(TLightType AType, const TPoint3D& APosition, float AAngleX, float AAngleY) {
        auto* light = Create<TVantrelLight>(Root.get());
        light->SetLightType(AType);
        light->Position()->SetPoint(APosition);
        light->RotationAngle()->SetX(AAngleX);
        light->RotationAngle()->SetY(AAngleY);
        light->SetParent(Viewport);
        return light;
    }
    TVantrelRenderPassLightDepth* Map(TLight* ALight, int AIndex, bool AVariance = false) {
        static int serial = 0;
        const std::string id = "Map" + std::to_string(++serial);
        TVantrelRenderPassLightDepth* pass =
            AVariance ? static_cast<TVantrelRenderPassLightDepth*>(
                            Create<TVantrelRenderPassVSMStoreDepth>(Root.get(), id))
                      : Create<TVantrelRenderPassSMStoreDepth>(Root.get(), id);
        pass->SetLight(ALight);
        // Sized before it is linked: a scale of its own keeps the size when it is.
        pass->SetViewportScale(1);
        pass->SetMapSize({MAP, MAP});
        pass->SetViewport(Viewport);
        Material->SetShadowMethod(AVariance ? TVantrelShadowMethod::VarianceShadowMapping
                                            : TVantrelShadowMethod::ShadowMapping);
        Material->SetShadowMapPass(AIndex, pass);
        Passes.push_back(pass);
        return pass;
    }
    void Frame(const TPoint3D& AEye, const std::string& ATag) {
        Camera->Position()->SetPoint(AEye);
        VantrelTest::DrawFormFrame(*Form, *Viewport, Viewport->Width(), Viewport->Height());
        if (::testing::Test::HasFatalFailure())
            return;
        VantrelTest::WriteTestPicture(*Viewport->FrameBitmap(), ATag);
    }
    // Every pixel of the frame.
    std::vector<TAlphaColor> Pixels() {
        std::vector<TAlphaColor> all(SIZE * SIZE);
        TBitmapData data;
        EXPECT_TRUE(Viewport->FrameBitmap()->Map(TMapAccess::Read, data));
        for (int y = 0; y < SIZE; ++y)
            for (int x = 0; x < SIZE; ++x)
                all[size_t(y * SIZE + x)] = data.GetPixel(x, y);
        Viewport->FrameBitmap()->Unmap(data);
        return all;
    }
    // The green level of the frame where the ground point AAt shows (3 x 3 pixels averaged).
    double Ground(const TPoint3D& AAt) {
        return VantrelTest::GreenLevelAround(*Viewport->FrameBitmap(), Viewport->WorldToScreen(AAt));
    }
    // A box of 1 x 1.5 x 1 at the origin under a sun turned 45 degrees down: the ground where the
    // light's way over the box's top meets it, and ground as far off to the side in the open.
    struct TSunOverBox {
        TVantrelLight* Sun;
        TPoint3D Shadow, Lit;
    };
    TSunOverBox SunOverBox() {
        Box(TPoint3D{0, 0, 0}, TPoint3D{1, 1.5f, 1});
        TVantrelLight* sun = Light(TLightType::Directional, {0, -10, -10}, 45, 0);
        if (sun->AbsoluteDirection().Y < 0)
            sun->RotationAngle()->SetX(-45);
        const TPoint3D shadow = OnGround({0, -0.9f, 0}, sun->AbsoluteDirection().ToPoint3D().Normalize());
        return {sun, shadow, shadow + TPoint3D{-2.5f, 0, 0}};
    }
    // The sun over the box on a ground 400 units wide, and the two ways along the ground from the
    // sun: away from it and across.
    struct TWideGround {
        TSunOverBox Scene;
        TPoint3D Away, Across;
    };
    TWideGround WideGround() {
        const TSunOverBox scene = SunOverBox();
        Floor->SetWidth(400);
        Floor->SetDepth(400);
        const TPoint3D d = scene.Sun->AbsoluteDirection().ToPoint3D().Normalize();
        const float run = std::hypot(d.X, d.Z);
        const TPoint3D away{d.X / run, 0, d.Z / run};
        return {scene, away, {-away.Z, 0, away.X}};
    }
    // A standard map keeps about half the open ground's light where the box's shadow falls.
    void ExpectHalfTheLightInTheShadow(const TSunOverBox& AScene, const std::string& ACase) {
        const double lit = Ground(AScene.Lit), shadow = Ground(AScene.Shadow);
        EXPECT_GT(lit, 120) << ACase << ": the open ground is lit";
        EXPECT_GT(shadow / lit, 0.4) << ACase;
        EXPECT_LT(shadow / lit, 0.6) << ACase;
    }
    // Where the light's way through APoint meets the ground.
    static TPoint3D OnGround(const TPoint3D& APoint, const TPoint3D& ADirection) {
        const float t = -APoint.Y / ADirection.Y;
        return APoint + ADirection * t;
    }

    TObjectPtr<TComponent> Root;
    TForm* Form = nullptr;
    VantrelTest::TNoEmbeddedPasses NoEmbedded;
    TShadowViewport* Viewport = nullptr;
    TDummy* Target = nullptr;
    TCamera* Camera = nullptr;
    TVantrelLambertMaterialSource* Material = nullptr;
    TVantrelCube* Floor = nullptr;
    TObjectPtr<TVantrelTextureBitmap> White;
    std::vector<TVantrelRenderPassLightDepth*> Passes;
};

// A directional light from the side over a box on the ground: the shadow lies behind the box
// along the light, the same from either camera; a standard map keeps half the light there, a
// variance map nearly none.
struct TMapCase {
    const char* Name;
    bool Variance;
    double Least, Most; // the shadowed ground's share of the lit ground's level
};

class DirectionalShadowGl : public ShadowsGl, public ::testing::WithParamInterface<TMapCase> {};

TEST_P(DirectionalShadowGl, StaysWhereTheLightCastsItFromEitherCamera) {
    const TMapCase& c = GetParam();
    Box(TPoint3D{0, 0, 0}, TPoint3D{1, 1.5f, 1});
    TVantrelLight* sun = Light(TLightType::Directional, {0, -10, -10}, 45, 0);
    if (sun->AbsoluteDirection().Y < 0)
        sun->RotationAngle()->SetX(-45);
    const TPoint3D d = sun->AbsoluteDirection().ToPoint3D().Normalize();
    ASSERT_GT(d.Y, 0.5f) << "the light shines down";
    Map(sun, 0, c.Variance);
    const TPoint3D shadow = OnGround({0, -0.9f, 0}, d);
    const TPoint3D lit = shadow + TPoint3D{-2.5f, 0, 0};
    std::vector<double> ratios;
    for (const TPoint3D& eye : {TPoint3D{-7, -6, 4}, TPoint3D{6, -7, 2}}) {
        Frame(eye, std::string(c.Name) + "-camera" + std::to_string(ratios.size()));
        const double litLevel = Ground(lit), shadowLevel = Ground(shadow);
        EXPECT_GT(litLevel, 120) << "the open ground is lit";
        ratios.push_back(shadowLevel / litLevel);
        EXPECT_GE(ratios.back(), c.Least);
        EXPECT_LE(ratios.back(), c.Most);
    }
    EXPECT_NEAR(ratios[0], ratios[1], 0.08) << "both cameras see the same shadow";
}

INSTANTIATE_TEST_SUITE_P(Maps, DirectionalShadowGl,
                         ::testing::Values(TMapCase{"standard", false, 0.4, 0.6},
                                           TMapCase{"variance", true, 0.0, 0.25}),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// A map sized again after it is linked makes its renderer anew: the next frame runs the pass on
// the new target, whose size is the one asked for, and the shadow stays where the light casts it.
TEST_F(ShadowsGl, AMapSizedAfterItIsLinkedDrawsTheNextFrame) {
    const TSunOverBox scene = SunOverBox();
    TVantrelRenderPassLightDepth* pass = Map(scene.Sun, 0);
    // One split: the map's size alone sets how sharp the shadow is.
    pass->SetSplits(1);
    Frame({-7, -6, 4}, "linked");
    // Smaller, then larger than the size it was linked with.
    for (const int size : {MAP / 2, MAP * 2}) {
        pass->SetMapSize({size, size});
        const std::uint64_t frames = pass->FrameCount();
        Frame({-7, -6, 4}, "resized-" + std::to_string(size));
        EXPECT_EQ(pass->FrameCount(), frames + 1) << "the pass ran in the frame after its resize";
        ASSERT_NE(pass->GetOutputTexture(), nullptr);
        EXPECT_EQ(pass->GetOutputTexture()->Width(), size);
        EXPECT_EQ(pass->GetOutputTexture()->Height(), size);
        ExpectHalfTheLightInTheShadow(scene, std::to_string(size));
    }
}

// The viewport is resized after the map is linked (smaller, then back): the map keeps its own size
// and is drawn whole, so the shadow stays where the light casts it.
TEST_F(ShadowsGl, AMapKeepsItsSizeWhenTheViewportIsResized) {
    const TSunOverBox scene = SunOverBox();
    TVantrelRenderPassLightDepth* pass = Map(scene.Sun, 0);
    Frame({-7, -6, 4}, "before-resize");
    Viewport->SetBounds(0, 0, SIZE / 2, SIZE / 3);
    Frame({-7, -6, 4}, "resized-smaller");
    Viewport->SetBounds(0, 0, SIZE, SIZE);
    Frame({-7, -6, 4}, "resized-back");
    EXPECT_EQ(pass->MapSize(), (TPoint{MAP, MAP}));
    ASSERT_NE(pass->GetOutputTexture(), nullptr);
    EXPECT_EQ(pass->GetOutputTexture()->Width(), MAP);
    ExpectHalfTheLightInTheShadow(scene, "resized back");
}

// A map of 128 x 128 at a scale of its own of 1, of 2, and of 2 with ScaleViewportSize: its target
// is made at the size it draws at (128, 256, 512 a side), so the box's shadow falls where it falls
// at scale 1 and the open ground keeps its light, also after the window is resized. Drawn at its
// size times the scale into a target of its unscaled size, only a corner of the light's view
// landed in the map: the ground went dark and the box's shadow was lost.
TEST_F(ShadowsGl, AScaledMapCastsTheShadowItCastsAtScaleOne) {
    const TSunOverBox scene = SunOverBox();
    struct TCase {
        const char* Name;
        float Scale;
        bool ScaleSize;
        int Drawn;
    };
    const TCase cases[] = {
        {"scale-1", 1, false, 128}, {"scale-2", 2, false, 256}, {"scale-2-size", 2, true, 512}};
    // The ground pixels lit at least as much as four fifths of the open ground.
    const auto litPixels = [&] {
        const double open = Ground(scene.Lit);
        TBitmapData data;
        EXPECT_TRUE(Viewport->FrameBitmap()->Map(TMapAccess::Read, data));
        int lit = 0;
        for (int y = 0; y < SIZE; ++y)
            for (int x = 0; x < SIZE; ++x)
                lit += ((data.GetPixel(x, y) >> 8) & 0xFF) >= 0.8 * open ? 1 : 0;
        Viewport->FrameBitmap()->Unmap(data);
        return lit;
    };
    int atOne = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        auto* pass = Create<TVantrelRenderPassSMStoreDepth>(Root.get(), std::string("Map-") + c.Name);
        Passes.push_back(pass);
        pass->SetLight(scene.Sun);
        pass->SetSplits(1);
        pass->SetScaleViewportSize(c.ScaleSize);
        pass->SetViewportScale(c.Scale);
        pass->SetMapSize({128, 128});
        pass->SetViewport(Viewport);
        Material->SetShadowMapPass(0, pass);
        for (const std::string when : {"", "-after-resize"}) {
            if (!when.empty()) {
                Viewport->SetBounds(0, 0, SIZE / 2, SIZE / 3);
                Frame({-7, -6, 4}, std::string(c.Name) + "-small");
                Viewport->SetBounds(0, 0, SIZE, SIZE);
            }
            Frame({-7, -6, 4}, c.Name + when);
            ASSERT_NE(pass->GetOutputTexture(), nullptr);
            EXPECT_EQ(pass->GetOutputTexture()->Width(), c.Drawn) << when;
            EXPECT_EQ(pass->ComputeRenderingSize(nullptr, 0, 0), (TPoint{c.Drawn, c.Drawn})) << when;
            ExpectHalfTheLightInTheShadow(scene, c.Name + when);
            const int lit = litPixels();
            if (atOne == 0)
                atOne = lit;
            EXPECT_NEAR(lit, atOne, atOne * 0.03) << when << ": lit ground pixels";
        }
        Material->SetShadowMapPass(0, nullptr);
    }
}

// A spot light on a pillar: the ground behind the pillar gets half the light of the ground beside
// it, at the same distance from the light.
TEST_F(ShadowsGl, ASpotLightsPillarDarkensTheGroundBehindIt) {
    Box(TPoint3D{0, 0, -1.5f}, TPoint3D{0.5f, 2, 0.5f});
    // From (0, -3, -4) towards (0, 0, 1): along (0, 0.6, 0.8).
    TVantrelLight* spot = Light(TLightType::Spot, {0, -3, -4}, 36.87f, 0);
    if (spot->AbsoluteDirection().Y < 0)
        spot->RotationAngle()->SetX(-36.87f);
    spot->SetSpotCutOff(45);
    spot->SetSpotExponent(0);
    Map(spot, 0);
    Frame({4, -8, -3}, "spot");
    // The light's way to (0, 0, 0) crosses the pillar 1.1 above the ground; to (1.2, 0, 0) it
    // passes the pillar by half a unit.
    const double behind = Ground({0, 0, 0}), beside = Ground({1.2f, 0, 0});
    EXPECT_GT(beside, 60) << "the cone lights the ground";
    EXPECT_LT(behind, 0.7 * beside);
    EXPECT_GT(behind, 0.3 * beside) << "a standard map keeps half the light";
}

// A point light beside a pillar: its map looks from the light at the origin, and the ground on
// the far side of the pillar gets half the light of the ground beside that.
TEST_F(ShadowsGl, APointLightsPillarDarkensTheGroundAwayFromTheLight) {
    Box(TPoint3D{0, 0, 0}, TPoint3D{0.5f, 2, 0.5f});
    TVantrelLight* bulb = Light(TLightType::Point, {-3, -3, 0}, 0, 0);
    Map(bulb, 0);
    Frame({2, -7, -6}, "point");
    // The light's way to (1.5, 0, 0) crosses the pillar 1.5 above the ground; to (1.5, 0, 1.2)
    // it passes the pillar by a third of a unit.
    const double behind = Ground({1.5f, 0, 0}), beside = Ground({1.5f, 0, 1.2f});
    EXPECT_GT(beside, 60) << "the light reaches the ground";
    EXPECT_LT(behind, 0.7 * beside);
    EXPECT_GT(behind, 0.3 * beside) << "a standard map keeps half the light";
}

// A point light over the middle of a large ground, as a scene's lamp stands, with a box below it:
// the map sees the whole ground from close by, so its depths crowd towards the far plane, and a
// fixed depth offset there once spanned the gap between the box and the ground behind it: no
// shadow at all. The light stands above what is drawn, or among it (a post reaches above it).
// The shadow falls where the light's way through the box meets the ground, from either camera;
// the ground beside it, as far from the light, is lit.
struct TPointLampCase {
    const char* Name;
    bool PostAboveTheLight;
};

class PointLampShadowGl : public ShadowsGl, public ::testing::WithParamInterface<TPointLampCase> {};

TEST_P(PointLampShadowGl, FallsWhereTheLightsWayThroughTheBoxMeetsTheGround) {
    const TPointLampCase& c = GetParam();
    // The ground's top is at y = -0.05; the box (1.2 on a side, turned) stands on it.
    constexpr float TOP = -0.05f;
    TVantrelCube* box = Box(TPoint3D{0, TOP - 0.6f, 0}, TPoint3D{1.2f, 1.2f, 1.2f});
    box->RotationAngle()->SetY(30);
    if (c.PostAboveTheLight)
        Box(TPoint3D{-5, TOP - 3, 5}, TPoint3D{0.3f, 6, 0.3f});
    const TPoint3D lamp{-3, TOP - 2.4f, -3};
    TVantrelLight* bulb = Light(TLightType::Point, lamp, 0, 0);
    Map(bulb, 0);
    // From the light through the box, three quarters of its height up, to the ground.
    const TPoint3D through{0, TOP - 0.9f, 0};
    const TPoint3D way = through - lamp;
    const TPoint3D shadow = lamp + way * ((TOP - lamp.Y) / way.Y);
    // The same distance from the light, turned 35 degrees about it: the light passes the box by.
    const float turn = 35.0f * 3.14159265f / 180.0f;
    const float dx = shadow.X - lamp.X, dz = shadow.Z - lamp.Z;
    const TPoint3D beside{lamp.X + dx * std::cos(turn) - dz * std::sin(turn), TOP,
                          lamp.Z + dx * std::sin(turn) + dz * std::cos(turn)};
    int camera = 0;
    for (const TPoint3D& eye : {TPoint3D{0, -2.5f, -6}, TPoint3D{7, -7, 0}}) {
        Frame(eye, std::string("lamp-") + c.Name + "-camera" + std::to_string(camera++));
        const double shadowLevel = Ground(shadow), besideLevel = Ground(beside);
        EXPECT_GT(besideLevel, 60) << "the light reaches the ground";
        EXPECT_LT(shadowLevel, 0.7 * besideLevel) << "the box's shadow";
        EXPECT_GT(shadowLevel, 0.3 * besideLevel) << "a standard map keeps half the light";
    }
}

INSTANTIATE_TEST_SUITE_P(Lamps, PointLampShadowGl,
                         ::testing::Values(TPointLampCase{"above_what_is_drawn", false},
                                           TPointLampCase{"among_what_is_drawn", true}),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// Two lights from either side, each with a map of its own: where one light's shadow falls the
// ground keeps the other light's share; where neither falls it is fully lit. Without its map a
// light casts no shadow.
TEST_F(ShadowsGl, EachShadowedLightDarkensItsOwnShare) {
    Box(TPoint3D{0, 0, 0}, TPoint3D{1, 1.5f, 1});
    TVantrelLight* left = Light(TLightType::Directional, {-10, -10, 0}, 0, 0);
    TVantrelLight* right = Light(TLightType::Directional, {10, -10, 0}, 0, 0);
    // Turned about z: left shines along (0.707, 0.707, 0), right along (-0.707, 0.707, 0).
    left->RotationAngle()->SetZ(-45);
    left->RotationAngle()->SetY(90);
    right->RotationAngle()->SetZ(45);
    right->RotationAngle()->SetY(-90);
    for (TVantrelLight* light : {left, right})
        if (light->AbsoluteDirection().Y < 0)
            light->RotationAngle()->SetZ(-light->RotationAngle()->Z());
    // Each light brings half of what one would: the sum stays below white.
    left->SetColor(0xFF808080);
    right->SetColor(0xFF808080);
    const TPoint3D dl = left->AbsoluteDirection().ToPoint3D().Normalize();
    const TPoint3D dr = right->AbsoluteDirection().ToPoint3D().Normalize();
    ASSERT_GT(dl.Y, 0.3f);
    ASSERT_GT(dr.Y, 0.3f);
    ASSERT_GT(dl.X * dr.X, -1) << "from either side";
    ASSERT_LT(dl.X * dr.X, 0) << "from either side";
    Map(left, 0);
    Map(right, 1);
    const TPoint3D behindLeft = OnGround({0, -0.9f, 0}, dl), behindRight = OnGround({0, -0.9f, 0}, dr);
    const TPoint3D open{0, 0, 2.5f};
    Frame({0, -8, -7}, "both");
    const double full = Ground(open);
    EXPECT_GT(full, 120);
    for (const TPoint3D& p : {behindLeft, behindRight}) {
        // One of two equal lights held back to half: three quarters of the light.
        EXPECT_NEAR(Ground(p) / full, 0.75, 0.1) << p.X;
    }
    // The right light's map is no longer the material's.
    Material->SetShadowMapPass(1, nullptr);
    Frame({0, -8, -7}, "right-unmapped");
    EXPECT_NEAR(Ground(behindRight) / Ground(open), 1.0, 0.06) << "the light without a map is not shadowed";
    EXPECT_NEAR(Ground(behindLeft) / Ground(open), 0.75, 0.1);
}

// A map its pass has not drawn holds nothing in the way, whichever way the light points: the pass
// was never linked to a viewport (so it has no target) or is linked but disabled. The frame is the
// one drawn without shadows; once the pass draws, the box's shadow falls where the light casts it.
enum class TUndrawnMap { NeverLinked, Disabled };

struct TUndrawnCase {
    const char* Name;
    bool Variance;
    TUndrawnMap How;
    double Least, Most; // the shadowed ground's share of the lit ground's level once it has drawn
};

class UndrawnShadowMapGl : public ShadowsGl, public ::testing::WithParamInterface<TUndrawnCase> {
protected:
    // The frame's pixels, row by row.
    std::vector<std::uint32_t> FramePixels() {
        TBitmap* bitmap = Viewport->FrameBitmap();
        TBitmapData data;
        std::vector<std::uint32_t> pixels;
        if (!bitmap->Map(TMapAccess::Read, data)) {
            ADD_FAILURE() << "the frame reads";
            return pixels;
        }
        pixels.resize(SIZE * SIZE);
        for (int y = 0; y < SIZE; ++y)
            std::memcpy(&pixels[y * SIZE], static_cast<const std::uint8_t*>(data.Data) + y * data.Pitch,
                        SIZE * 4);
        bitmap->Unmap(data);
        return pixels;
    }
    // The largest difference of one colour channel between two frames.
    static int LargestChannelDifference(const std::vector<std::uint32_t>& A,
                                        const std::vector<std::uint32_t>& B) {
        int largest = 0;
        for (size_t i = 0; i < A.size() && i < B.size(); ++i)
            for (int shift : {0, 8, 16})
                largest =
                    std::max(largest, std::abs(int((A[i] >> shift) & 0xFF) - int((B[i] >> shift) & 0xFF)));
        return largest;
    }
};

TEST_P(UndrawnShadowMapGl, ReadsAsNothingInTheWayUntilThePassHasDrawn) {
    const TUndrawnCase& c = GetParam();
    Box(TPoint3D{0, 0, 0}, TPoint3D{1, 1.5f, 1});
    // Tilted both ways: an undrawn map darkened the ground whatever the light's direction.
    TVantrelLight* sun = Light(TLightType::Directional, {0, -10, -10}, 45, 30);
    if (sun->AbsoluteDirection().Y < 0)
        sun->RotationAngle()->SetX(-45);
    const TPoint3D d = sun->AbsoluteDirection().ToPoint3D().Normalize();
    ASSERT_GT(d.Y, 0.5f) << "the light shines down";
    ASSERT_GT(std::abs(d.X), 0.1f) << "not straight down";
    const TPoint3D shadow = OnGround({0, -0.9f, 0}, d);
    // Beside the box on the light's side: open to the light.
    const TPoint3D beside = TPoint3D{-d.X, 0, -d.Z}.Normalize() * 1.3f;
    const TPoint3D eye{-7, -6, 4};

    Material->SetShadows(false);
    Frame(eye, std::string(c.Name) + "-without-shadows");
    const std::vector<std::uint32_t> unshadowed = FramePixels();
    const double shadowLevel = Ground(shadow), besideLevel = Ground(beside);
    ASSERT_GT(shadowLevel, 120) << "the open ground is lit";

    Material->SetShadows(true);
    static int serial = 0;
    const std::string id = "Undrawn" + std::to_string(++serial);
    TVantrelRenderPassLightDepth* pass = c.Variance
                                             ? static_cast<TVantrelRenderPassLightDepth*>(
                                                   Create<TVantrelRenderPassVSMStoreDepth>(Root.get(), id))
                                             : Create<TVantrelRenderPassSMStoreDepth>(Root.get(), id);
    Passes.push_back(pass);
    pass->SetLight(sun);
    pass->SetViewportScale(1);
    pass->SetMapSize({MAP, MAP});
    if (c.How != TUndrawnMap::NeverLinked)
        pass->SetViewport(Viewport);
    if (c.How == TUndrawnMap::Disabled)
        pass->SetEnabled(false);
    Material->SetShadowMethod(c.Variance ? TVantrelShadowMethod::VarianceShadowMapping
                                         : TVantrelShadowMethod::ShadowMapping);
    Material->SetMainShadowMapPass(pass);

    Frame(eye, std::string(c.Name) + "-undrawn");
    EXPECT_LE(LargestChannelDifference(FramePixels(), unshadowed), 3) << "the frame without shadows";
    EXPECT_NEAR(Ground(shadow), shadowLevel, 3);
    EXPECT_NEAR(Ground(beside), besideLevel, 3);

    // The pass draws: linked, or enabled.
    if (c.How == TUndrawnMap::NeverLinked)
        pass->SetViewport(Viewport);
    if (c.How == TUndrawnMap::Disabled)
        pass->SetEnabled(true);
    Frame(eye, std::string(c.Name) + "-drawn");
    EXPECT_GT(pass->FrameCount(), 0u);
    const double ratio = Ground(shadow) / Ground(beside);
    EXPECT_GE(ratio, c.Least) << "the box's shadow";
    EXPECT_LE(ratio, c.Most) << "the box's shadow";
}

INSTANTIATE_TEST_SUITE_P(
    Maps, UndrawnShadowMapGl,
    ::testing::Values(TUndrawnCase{"standard_never_linked", false, TUndrawnMap::NeverLinked, 0.4, 0.6},
                      TUndrawnCase{"standard_disabled", false, TUndrawnMap::Disabled, 0.4, 0.6},
                      TUndrawnCase{"variance_never_linked", true, TUndrawnMap::NeverLinked, 0.0, 0.25},
                      TUndrawnCase{"variance_disabled", true, TUndrawnMap::Disabled, 0.0, 0.25}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

} // namespace

// ---------------------------------------------------------------------------------------
// A directional light's map fitted to the camera's view

namespace {

// The green level of every pixel of the viewport's frame.
std::vector<int> GreenLevels(TBitmap& ABitmap) {
    std::vector<int> levels;
    TBitmapData data;
    EXPECT_TRUE(ABitmap.Map(TMapAccess::Read, data));
    for (int y = 0; y < ABitmap.Height(); ++y)
        for (int x = 0; x < ABitmap.Width(); ++x)
            levels.push_back(int((data.GetPixel(x, y) >> 8) & 0xFF));
    ABitmap.Unmap(data);
    return levels;
}

} // namespace

// A 2 km ground with a box near the camera and two buildings far off (250 and 450 units), seen
// from three cameras above it with the pass's defaults: the near box and both buildings cast their
// shadows. Fitted to the whole ground, a texel of the map was 2 units and the depth offset more
// than the box: none showed.
TEST_F(ShadowsGl, AKilometreGroundShowsShadowsNearAndFar) {
    constexpr int WIDE = 320, HIGH = 240;
    Form->SetBounds(0, 0, WIDE, HIGH);
    Viewport->SetBounds(0, 0, WIDE, HIGH);
    Floor->SetWidth(2000);
    Floor->SetDepth(2000);
    struct TCaster {
        const char* Name;
        TPoint3D Foot, Size;
    };
    const TCaster casters[] = {{"near box", {0, 0, 80}, {4, 4, 4}},
                               {"building at 250", {30, 0, 250}, {16, 24, 40}},
                               {"building at 450", {-60, 0, 450}, {30, 50, 80}}};
    for (const TCaster& caster : casters)
        Box(caster.Foot, caster.Size);
    TVantrelLight* sun = Light(TLightType::Directional, {0, -10, -10}, 35, 90);
    if (sun->AbsoluteDirection().Y < 0)
        sun->RotationAngle()->SetX(-35);
    const TPoint3D d = sun->AbsoluteDirection().ToPoint3D().Normalize();
    ASSERT_GT(d.Y, 0.5f) << "the light shines down";
    TVantrelRenderPassLightDepth* pass = Map(sun, 0);
    pass->SetMapSize({1024, 1024});
    Target->Position()->SetPoint({0, 0, 150});
    // Across the light's way on the ground.
    const TPoint3D across = TPoint3D{-d.Z, 0, d.X}.Normalize();
    const TPoint3D eyes[] = {{0, -25, 30}, {30, -30, 20}, {-25, -30, 20}};
    for (std::size_t i = 0; i < std::size(eyes); ++i) {
        SCOPED_TRACE("camera " + std::to_string(i));
        Frame(eyes[i], "camera" + std::to_string(i));
        for (const TCaster& caster : casters) {
            SCOPED_TRACE(caster.Name);
            // Half way along the shadow, which runs from the box's side away from the light as far
            // as the light's way over its top reaches (half its height stands above the ground).
            const float run = std::hypot(d.X, d.Z);
            const TPoint3D away{d.X / run, 0, d.Z / run};
            const TPoint3D shadow =
                caster.Foot + away * (0.5f * caster.Size.X + 0.25f * caster.Size.Y * run / d.Y);
            const TPoint3D lit = shadow - across * (2.5f * caster.Size.X);
            for (const TPoint3D& at : {shadow, lit}) {
                const TPointF pixel = Viewport->WorldToScreen(at);
                ASSERT_TRUE(pixel.X > 2 && pixel.Y > 2 && pixel.X < WIDE - 3 && pixel.Y < HIGH - 3)
                    << "in view: " << pixel.X << ", " << pixel.Y;
            }
            const double litLevel = Ground(lit), shadowLevel = Ground(shadow);
            EXPECT_GT(litLevel, 100) << "the open ground is lit";
            EXPECT_LT(shadowLevel / litLevel, 0.65) << "the shadow shows";
        }
    }
    EXPECT_GE(pass->SplitCount(), 3) << "the view is cut into splits";
}

// A camera moved by less than a texel of the map, each way: the map's texels stay where they were
// in the world, so the map holds the same depths texel for texel (shifted by whole texels where
// the square moved by one), and no edge of a shadow drawn from it can crawl. A map following the
// camera without keeping to whole texels drew the box anew between its texels.
TEST_F(ShadowsGl, ACameraMovedLessThanATexelDrawsTheSameMap) {
    const TSunOverBox scene = SunOverBox();
    // A ground wider than the map reaches: one split covering 20 units of the view follows the camera.
    Floor->SetWidth(200);
    Floor->SetDepth(200);
    TVantrelRenderPassLightDepth* pass = Map(scene.Sun, 0);
    pass->SetSplits(1);
    pass->SetDistance(20);
    // The map's depths along the light's view (its range may change with the square) and where its
    // square begins, in texels of the light's view.
    struct TMapPicture {
        std::vector<float> Depths;
        int Left = 0, Bottom = 0;
    };
    const auto mapAt = [&](const TPoint3D& AEye, const std::string& ATag) {
        Frame(AEye, ATag);
        TMapPicture picture;
        EXPECT_EQ(pass->SplitCount(), 1);
        const TMatrix3D& p = pass->Split(0).Projection;
        const float side = 2.0f / p.m11, texel = side / float(MAP);
        picture.Left = int(std::lround(-(p.m41 + 1.0f) * side / 2.0f / texel));
        picture.Bottom = int(std::lround(-(p.m42 + 1.0f) * side / 2.0f / texel));
        picture.Depths.resize(std::size_t(MAP * MAP));
        TTexture* map = pass->GetOutputTexture();
        EXPECT_NE(map, nullptr);
        if (map)
            glGetTextureImage(GLuint(map->Handle()), 0, GL_RED, GL_FLOAT, GLsizei(picture.Depths.size() * 4),
                              picture.Depths.data());
        // A stored depth is (z' + 1) / 2 of the clip z' = z * m33 + m43 of the view's z.
        for (float& depth : picture.Depths)
            depth = depth >= 1.0f ? 1e30f : (2.0f * depth - 1.0f - p.m43) / p.m33;
        return picture;
    };
    const TPoint3D eye{-7, -6, 4};
    const TMapPicture before = mapAt(eye, "before");
    const float texel = 2.0f / pass->Split(0).Projection.m11 / float(MAP);
    for (const TPoint3D& move : {TPoint3D{0.3f * texel, 0, 0}, TPoint3D{0, 0, -0.3f * texel},
                                 TPoint3D{0.2f * texel, 0.2f * texel, 0.2f * texel}}) {
        SCOPED_TRACE(::testing::Message() << move.X << ", " << move.Y << ", " << move.Z);
        const TMapPicture after = mapAt(eye + move, "moved");
        const int dx = after.Left - before.Left, dy = after.Bottom - before.Bottom;
        EXPECT_LE(std::abs(dx) + std::abs(dy), 2) << "the square moved by a texel at most";
        int compared = 0, differing = 0, shadowing = 0;
        for (int y = 2; y + 2 < MAP; ++y)
            for (int x = 2; x + 2 < MAP; ++x) {
                const int bx = x + dx, by = y + dy;
                if (bx < 2 || by < 2 || bx + 2 >= MAP || by + 2 >= MAP)
                    continue;
                const float a = after.Depths[std::size_t(y * MAP + x)],
                            b = before.Depths[std::size_t(by * MAP + bx)];
                ++compared;
                shadowing += a < 1e29f;
                // The same surface, to a thousandth of a unit.
                differing += (a < 1e29f) != (b < 1e29f) || (a < 1e29f && std::abs(a - b) > 1e-3f);
            }
        EXPECT_GT(shadowing, MAP * MAP / 2) << "the map holds what is drawn";
        EXPECT_EQ(differing, 0) << "of " << compared << " texels";
    }
}

// A box that counts its draws.
class TCountedCube : public TVantrelCube {
    PLATFORM_CLASS(TCountedCube, TVantrelCube)
public:
    using TVantrelCube::TVantrelCube;
    int Draws = 0;

protected:
    void Render() override {
        ++Draws;
        TVantrelCube::Render();
    }
};
PLATFORM_IMPLEMENT_CLASS(TCountedCube, "Tests.Shadows") {}

// The map culls by each split's box: a box far off to the side, whose shadow falls nowhere the
// camera sees, is drawn in no split (nor in the camera's picture); a pillar outside the camera's
// view that stands between the light and what the camera sees is drawn into the map, and its
// shadow shows.
TEST_F(ShadowsGl, TheMapDrawsOnlyWhatCanShadowTheView) {
    const auto [scene, away, across] = WideGround();
    TCountedCube* farOff = Box<TCountedCube>(across * 150 - away * 100, {2, 2, 2});
    TCountedCube* pillar = Box<TCountedCube>(away * -12, {2, 40, 2});
    TVantrelRenderPassLightDepth* pass = Map(scene.Sun, 0);
    const TPoint3D eye{-7, -6, 4};
    Frame(eye, "first");
    farOff->Draws = pillar->Draws = 0;
    Frame(eye, "second");
    ASSERT_GE(pass->SplitCount(), 1);
    EXPECT_EQ(farOff->Draws, 0) << "drawn in no split";
    EXPECT_GE(pillar->Draws, 1) << "drawn into the map";
    // Once a split at most, and once for the camera, whose culling keeps what may be in view.
    EXPECT_LE(pillar->Draws, pass->SplitCount() + 1);
    const TPoint3D shadow = away * -2, lit = shadow + across * 3;
    const double litLevel = Ground(lit), shadowLevel = Ground(shadow);
    EXPECT_GT(litLevel, 100) << "the open ground is lit";
    EXPECT_LT(shadowLevel / litLevel, 0.65) << "the pillar's shadow shows";
}

// The same pillar drawn as the instance of a box far off, whose own shadow falls nowhere in view:
// the map culls the box by the box of all it draws, so it is drawn into the map with its instance.
TEST_F(ShadowsGl, TheMapCullsAMeshByTheBoxOfItsInstances) {
    const auto [scene, away, across] = WideGround();
    auto* mesh = Box<TCountedCube>(across * 150 - away * 100, {2, 40, 2});
    // An instance draws the geometry through its matrix alone: the cube's sizing, then the place.
    mesh->AddInstanceItem("pillar", mesh->GetMeshMatrix() * TMatrix3D::CreateTranslation(away * -12));
    TVantrelRenderPassLightDepth* pass = Map(scene.Sun, 0);
    const TPoint3D eye{-7, -6, 4};
    Frame(eye, "first");
    mesh->Draws = 0;
    Frame(eye, "second");
    ASSERT_GE(pass->SplitCount(), 1);
    EXPECT_GE(mesh->Draws, 1) << "drawn into the map";
    EXPECT_LE(mesh->Draws, pass->SplitCount() + 1);
}

// The map's draws take the depth material alone: the objects' own material sends nothing for
// them. In a frame its program is sent at most the three matrices of each of the camera's draws
// (ground and box); applied for the map's draws too, it was sent theirs besides (seen from the
// light) at every split.
TEST_F(ShadowsGl, TheMapsDrawsSendNothingThroughTheObjectsMaterial) {
    const TSunOverBox scene = SunOverBox();
    TVantrelRenderPassLightDepth* pass = Map(scene.Sun, 0);
    const TPoint3D eye{-4, -5, 6};
    Frame(eye, "first");
    auto* material = dynamic_cast<TVantrelDefaultMaterial*>(TMaterialSource::ValidMaterial(Material));
    ASSERT_NE(material, nullptr);
    const TShaderProgram* program = material->FindOwnProgram();
    ASSERT_NE(program, nullptr);
    const std::uint64_t writes = program->DrawMatrixWrites();
    Frame(eye, "second");
    ASSERT_GE(pass->SplitCount(), 1);
    EXPECT_EQ(material->FindOwnProgram(), program);
    EXPECT_LE(program->DrawMatrixWrites() - writes, 6u);
    ExpectHalfTheLightInTheShadow(scene, "the map still casts");
}

// The program keeps the split rows it holds: a frame's draws send them once. What changes them
// by another path is followed: a game's own GL between two draws of a frame setting the program's
// rows (the ground drawn after it still shows the box's shadow), and the sun turning between
// frames (the shadow moves with it); the colours the program holds are sent again after the game's GL
// as the rows are. The rows are compared by value, so another material of the
// same program with a map of its own sends its rows at its draw.
TEST_F(ShadowsGl, TheSplitRowsAProgramKeepsFollowEveryChange) {
    const TSunOverBox scene = SunOverBox();
    Map(scene.Sun, 0);
    auto* holder = Create<TDummy>(Root.get());
    holder->SetOpaque(true);
    holder->SetParent(Viewport);
    // The ground after the holder: the box, the holder's handler, then the ground.
    Floor->SetParent(nullptr);
    Floor->SetParent(Viewport);
    const TPoint3D eye{-7, -6, 4};
    Frame(eye, "rows-first");
    Frame(eye, "rows-reference");
    const std::vector<TAlphaColor> reference = Pixels();
    auto* material = dynamic_cast<TVantrelDefaultMaterial*>(TMaterialSource::ValidMaterial(Material));
    ASSERT_NE(material, nullptr);
    const TShaderProgram* program = material->FindOwnProgram();
    ASSERT_NE(program, nullptr);
    std::uint64_t writes = program->DrawRowsWrites();
    Frame(eye, "rows-kept");
    EXPECT_EQ(program->DrawRowsWrites() - writes, 1u) << "once for both draws";
    EXPECT_TRUE(Pixels() == reference);

    int handled = 0;
    holder->OnRender = [&](TObject*, TContext3D*) {
        if (!Viewport->DrawingPicture())
            return;
        // One split whose matrix takes every point far outside its square.
        std::vector<float> rows(4 * TVantrelRenderPassLightDepth::SPLIT_ROWS, 0.0f);
        std::copy_n(std::begin({5.0f, 5.0f, 5.0f, 1.0f}), 4, rows.begin() + 12);
        std::copy_n(std::begin({1.0f, 0.02f, 1.0f, 0.0f}), 4, rows.end() - 4);
        const auto name = static_cast<GLuint>(program->Prog());
        glUseProgram(name);
        glUniform4fv(glGetUniformLocation(name, "_ShadowSplits0"), TVantrelRenderPassLightDepth::SPLIT_ROWS,
                     rows.data());
        // And colours the ground's material does not have: the program holds them for its draws too.
        for (const char* colour : {"_MtlDiffuse", "_MtlAmbient", "_MtlEmissive"})
            glUniform4f(glGetUniformLocation(name, colour), 1, 0, 1, 1);
        ++handled;
    };
    Frame(eye, "rows-game-gl");
    holder->OnRender = nullptr;
    EXPECT_EQ(handled, 1);
    EXPECT_TRUE(Pixels() == reference) << "the ground's rows and colours are sent again after the game's GL";

    // The sun turned about the vertical: the rows change, and the shadow with them.
    scene.Sun->RotationAngle()->SetY(30);
    const TPoint3D d = scene.Sun->AbsoluteDirection().ToPoint3D().Normalize();
    const TPoint3D shadow = OnGround({0, -0.9f, 0}, d);
    writes = program->DrawRowsWrites();
    Frame(eye, "rows-turned");
    EXPECT_EQ(program->DrawRowsWrites() - writes, 1u);
    ExpectHalfTheLightInTheShadow({scene.Sun, shadow, shadow + TPoint3D{-2.5f, 0, 0}}, "turned");
}

// A box drawn at three places by instances (the mesh itself at the first, an instance at each
// other) casts a shadow under each, as dark as three boxes at those places cast: every map
// places each instance by its own matrix.
class InstancedShadowGl : public ShadowsGl, public ::testing::WithParamInterface<TMapCase> {};

TEST_P(InstancedShadowGl, EachInstanceCastsTheShadowOfABoxInItsPlace) {
    const TMapCase& c = GetParam();
    TVantrelLight* sun = Light(TLightType::Directional, {0, -10, -10}, 45, 0);
    if (sun->AbsoluteDirection().Y < 0)
        sun->RotationAngle()->SetX(-45);
    const TPoint3D d = sun->AbsoluteDirection().ToPoint3D().Normalize();
    Map(sun, 0, c.Variance);
    const TPoint3D size{1, 1.5f, 1};
    const std::vector<TPoint3D> feet{{-3, 0, 0}, {0, 0, 0}, {3, 0, 0}};
    TVantrelCube* mesh = Box(feet[0], size);
    for (std::size_t i = 1; i < feet.size(); ++i)
        mesh->AddInstanceItem("copy" + std::to_string(i),
                              mesh->GetMeshMatrix() * TMatrix3D::CreateTranslation(feet[i]));
    // Where the light's way over each box's top meets the ground, and open ground half way between.
    std::vector<TPoint3D> shadows;
    for (const TPoint3D& foot : feet)
        shadows.push_back(OnGround(foot + TPoint3D{0, -0.9f, 0}, d));
    const TPoint3D lit = shadows[0] + TPoint3D{1.5f, 0, 0};
    const TPoint3D eye{0, -7, 8};
    const auto levels = [&](const std::string& ATag) {
        Frame(eye, std::string(c.Name) + "-" + ATag);
        std::vector<double> result;
        for (const TPoint3D& at : shadows)
            result.push_back(Ground(at));
        result.push_back(Ground(lit));
        return result;
    };
    const std::vector<double> instanced = levels("instances");
    // The same places as a box of its own each.
    mesh->ClearInstances();
    for (std::size_t i = 1; i < feet.size(); ++i)
        Box(feet[i], size);
    const std::vector<double> separate = levels("boxes");
    ASSERT_GT(separate.back(), 120) << "the open ground is lit";
    for (std::size_t i = 0; i < feet.size(); ++i) {
        EXPECT_GE(instanced[i] / instanced.back(), c.Least) << "box " << i;
        EXPECT_LE(instanced[i] / instanced.back(), c.Most) << "box " << i;
        EXPECT_NEAR(instanced[i], separate[i], 4) << "box " << i;
    }
    EXPECT_NEAR(instanced.back(), separate.back(), 4) << "the open ground";
}

INSTANTIATE_TEST_SUITE_P(Maps, InstancedShadowGl,
                         ::testing::Values(TMapCase{"standard", false, 0.4, 0.6},
                                           TMapCase{"variance", true, 0.0, 0.25}),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// No acne: a lit ground with nothing on it under the sun straight above (the plane faces it), high,
// half way and low, on a 12-unit and a 1,000-unit ground: no pixel is darker with the map than
// without.
TEST_F(ShadowsGl, ALitPlaneHasNoDarkenedPixel) {
    struct TCase {
        const char* Name;
        float Ground, Elevation;
    };
    const TCase cases[] = {{"facing", 12, 90}, {"high", 12, 70},          {"half-way", 12, 45},
                           {"low", 12, 20},    {"wide-facing", 1000, 90}, {"wide-low", 1000, 20}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Floor->SetWidth(c.Ground);
        Floor->SetDepth(c.Ground);
        TVantrelLight* sun = Light(TLightType::Directional, {0, -10, -10}, c.Elevation, 30);
        if (sun->AbsoluteDirection().Y < 0)
            sun->RotationAngle()->SetX(-c.Elevation);
        ASSERT_GT(sun->AbsoluteDirection().Y, 0.3f) << "the light shines down";
        TVantrelRenderPassLightDepth* pass = Map(sun, 0);
        const TPoint3D eye{-7, -6, 4};
        Frame(eye, std::string(c.Name) + "-shadows");
        const std::vector<int> shadowed = GreenLevels(*Viewport->FrameBitmap());
        pass->SetEnabled(false);
        Frame(eye, std::string(c.Name) + "-lit");
        const std::vector<int> lit = GreenLevels(*Viewport->FrameBitmap());
        int litPixels = 0, darkened = 0;
        for (std::size_t i = 0; i < lit.size(); ++i) {
            litPixels += lit[i] > 60;
            darkened += shadowed[i] + 2 < lit[i];
        }
        EXPECT_GT(litPixels, SIZE * SIZE / 4) << "the plane is lit and in view";
        EXPECT_EQ(darkened, 0);
        Material->SetShadowMapPass(0, nullptr);
        Free(sun);
    }
}

namespace {

// The README's overlay, word for word (scripts/check-readme holds the two to each other): a grid
// of red lines two units above the ground, drawn from a holder's OnRender into the picture alone.
class TMyForm : public TObject {
    PLATFORM_CLASS(TMyForm, TObject)
public:
    void Overlay1Render(Platform::TObject* ASender, Platform::TContext3D* AContext);
    Vantrel::TVantrelViewport* Viewport1 = nullptr;
};
PLATFORM_IMPLEMENT_CLASS(TMyForm, "Tests.Shadows") {}

// README overlay begin
void TMyForm::Overlay1Render(Platform::TObject*, Platform::TContext3D* AContext) {
    // OnRender runs in every pass that draws the scene: a shadow map's would take the lines for
    // casters. Draw into the picture alone.
    if (!Viewport1->DrawingPicture())
        return;
    // World space: the camera's view times its projection. The engine's matrices are row-vector
    // matrices, which GL takes as they are laid out.
    const Platform::TMatrix3D world = AContext->CurrentCameraMatrix() * AContext->CurrentProjectionMatrix();
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadMatrixf(&world.m11);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    glColor3f(1, 0, 0);
    glBegin(GL_LINES);
    for (float at = -3; at <= 3; at += 1.5f) { // y points down: -2 is two units above the ground
        glVertex3f(at, -2, -3);
        glVertex3f(at, -2, 3);
        glVertex3f(-3, -2, at);
        glVertex3f(3, -2, at);
    }
    glEnd();
    // The fixed-function matrices are the game's to put back; the rest the engine sets again.
    glPopMatrix();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
}
// README overlay end

// The same lines through a program of the game's own, whose one output is the colour.
class TProgramLines {
public:
    TProgramLines() {
        const char* vs = "#version 430\nlayout(location = 0) in vec3 p;\nuniform mat4 world;\n"
                         "void main() { gl_Position = world * vec4(p, 1.0); }\n";
        const char* fs =
            "#version 430\nout vec4 colour;\nvoid main() { colour = vec4(1.0, 0.0, 0.0, 1.0); }\n";
        FProgram = VantrelTest::BuildProgram(vs, fs);
        std::vector<float> points;
        for (float at = -3; at <= 3; at += 1.5f)
            points.insert(points.end(), {at, -2, -3, at, -2, 3, -3, -2, at, 3, -2, at});
        FCount = GLsizei(points.size() / 3);
        glGenBuffers(1, &FBuffer);
        glBindBuffer(GL_ARRAY_BUFFER, FBuffer);
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(points.size() * sizeof(float)), points.data(),
                     GL_STATIC_DRAW);
        glGenVertexArrays(1, &FArray);
        glBindVertexArray(FArray);
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 0, nullptr);
        glEnableVertexAttribArray(0);
        glBindVertexArray(0);
        Platform::Gl::CurrentState().Reset();
    }
    ~TProgramLines() {
        glDeleteVertexArrays(1, &FArray);
        glDeleteBuffers(1, &FBuffer);
        glDeleteProgram(FProgram);
        Platform::Gl::CurrentState().Reset();
    }
    void Draw(TContext3D* AContext) {
        const TMatrix3D world = AContext->CurrentCameraMatrix() * AContext->CurrentProjectionMatrix();
        glUseProgram(FProgram);
        glUniformMatrix4fv(glGetUniformLocation(FProgram, "world"), 1, GL_FALSE, &world.m11);
        glBindVertexArray(FArray);
        glDrawArrays(GL_LINES, 0, FCount);
    }

private:
    GLuint FProgram = 0, FBuffer = 0, FArray = 0;
    GLsizei FCount = 0;
};

struct TOverlayHolderCase {
    const char* Name;
    TRendererType Renderer;
    bool Opaque;     // the holder's
    bool OwnProgram; // the lines through TProgramLines, else the README's immediate mode
};

class GameOverlayGl : public ShadowsGl, public ::testing::WithParamInterface<TOverlayHolderCase> {};

// A holder under a shadow-casting sun draws a grid of red lines above the ground from its
// OnRender, opaque or not, in immediate mode or with a program of its own. Its handler runs in the
// shadow map's pass too, where the viewport names that pass, and in the picture's bracket of the
// holder; drawn into the picture alone, the lines cast no shadow: every pixel but theirs is what
// the frame shows without them. And they are solid: along every line the picture holds the red
// asked for (a translucent holder's lines came out pink through the legacy renderer's blending,
// or not at all through the weighted targets of the forward one).
TEST_P(GameOverlayGl, LinesLandInThePictureAloneAndAsAsked) {
    const TOverlayHolderCase& c = GetParam();
    if (c.Renderer == TRendererType::ForwardRenderer)
        NoEmbedded.Allow(TEmbeddedPassKind::DeferredComposite);
    Viewport->SetRendererType(c.Renderer);
    Viewport->SetFXAA(0);
    const TSunOverBox scene = SunOverBox();
    TVantrelRenderPassLightDepth* map = Map(scene.Sun, 0);
    auto* holder = Create<TDummy>(Root.get());
    holder->SetOpaque(c.Opaque);
    holder->SetParent(Viewport);
    const TPoint3D eye{-7, -6, 4};
    Frame(eye, std::string(c.Name) + "-without");
    const std::vector<TAlphaColor> without = Pixels();

    auto* form = Create<TMyForm>();
    form->Viewport1 = Viewport;
    std::optional<TProgramLines> program;
    if (c.OwnProgram)
        program.emplace();
    std::vector<std::pair<TVantrelDrawStage, TVantrelRenderPassController*>> stages;
    holder->OnRender = [&](TObject* ASender, TContext3D* AContext) {
        stages.emplace_back(Viewport->DrawStage(), Viewport->DrawingPass());
        if (!program)
            form->Overlay1Render(ASender, AContext);
        else if (Viewport->DrawingPicture())
            program->Draw(AContext);
    };
    Frame(eye, std::string(c.Name) + "-with");
    holder->OnRender = nullptr;
    Free(form);
    const std::vector<TAlphaColor> with = Pixels();

    const TVantrelDrawStage picture = c.Opaque ? TVantrelDrawStage::Opaque : TVantrelDrawStage::Translucent;
    ASSERT_GE(stages.size(), 2u);
    EXPECT_EQ(stages.back(), std::make_pair(picture, static_cast<TVantrelRenderPassController*>(nullptr)))
        << "the picture's bracket comes last";
    for (size_t i = 0; i + 1 < stages.size(); ++i)
        EXPECT_EQ(stages[i],
                  std::make_pair(TVantrelDrawStage::Pass, static_cast<TVantrelRenderPassController*>(map)))
            << "call " << i;
    EXPECT_EQ(Viewport->DrawStage(), TVantrelDrawStage::None) << "between frames";

    constexpr TAlphaColor RED = 0xFFFF0000;
    int changed = 0;
    for (size_t i = 0; i < with.size(); ++i)
        changed += with[i] != RED && with[i] != without[i] ? 1 : 0;
    EXPECT_EQ(changed, 0) << "pixels other than the lines' changed: the lines cast shadows";
    // Along each line, at ten points within it, a red pixel within one pixel of where it projects.
    int probes = 0, missed = 0;
    for (float at = -3; at <= 3; at += 1.5f)
        for (const auto& [from, to] : {std::pair{TPoint3D{at, -2, -3}, TPoint3D{at, -2, 3}},
                                       std::pair{TPoint3D{-3, -2, at}, TPoint3D{3, -2, at}}})
            for (int k = 1; k <= 10; ++k) {
                const TPointF p = Viewport->WorldToScreen(from + (to - from) * (float(k) / 11));
                const int px = int(std::floor(p.X)), py = int(std::floor(p.Y));
                if (px < 1 || py < 1 || px >= SIZE - 1 || py >= SIZE - 1)
                    continue;
                ++probes;
                bool red = false;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx)
                        red = red || with[size_t((py + dy) * SIZE + px + dx)] == RED;
                missed += red ? 0 : 1;
            }
    EXPECT_GT(probes, 50) << "most of the grid is in view";
    EXPECT_EQ(missed, 0) << "of " << probes << " points along the lines";
}

INSTANTIATE_TEST_SUITE_P(
    Holders, GameOverlayGl,
    ::testing::Values(
        TOverlayHolderCase{"LegacyOpaque", TRendererType::LegacyRenderer, true, false},
        TOverlayHolderCase{"LegacyTranslucent", TRendererType::LegacyRenderer, false, false},
        TOverlayHolderCase{"LegacyTranslucentProgram", TRendererType::LegacyRenderer, false, true},
        TOverlayHolderCase{"ForwardOpaque", TRendererType::ForwardRenderer, true, false},
        TOverlayHolderCase{"ForwardOpaqueProgram", TRendererType::ForwardRenderer, true, true},
        TOverlayHolderCase{"ForwardTranslucent", TRendererType::ForwardRenderer, false, false},
        TOverlayHolderCase{"ForwardTranslucentProgram", TRendererType::ForwardRenderer, false, true}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

} // namespace
