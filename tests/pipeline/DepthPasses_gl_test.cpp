#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "../materials/QuadTarget.h"
#include "PassFixture.h"
#include "lib/materials/Vantrel.Material.Default.Source.h"
#include "lib/materials/Vantrel.Material.Default.h"
#include "lib/pipeline/Vantrel.RenderPasses.h"
#include "platform/scene3d/Platform.Controls3D.h"

namespace {

using namespace Platform;
using namespace Vantrel;
using VantrelTest::TFakeRenderViewport;

bool Finite(const TMatrix3D& AMatrix) {
    for (float v : AMatrix.ToArray())
        if (!std::isfinite(v))
            return false;
    return true;
}

bool Near(const TMatrix3D& A, const TMatrix3D& B) {
    const auto a = A.ToArray(), b = B.ToArray();
    for (size_t i = 0; i < a.size(); ++i)
        if (std::abs(a[i] - b[i]) > 1e-4f)
            return false;
    return true;
}

TEST(LightView, LooksWhereTheLightTravelsAndFallsBackWhereTheViewWouldDegenerate) {
    const TPoint3D up{0, -1, 0};
    const auto directional = [](const TPoint3D& APosition, const TPoint3D& ADirection) {
        TLightDescription light;
        light.LightType = TLightType::Directional;
        light.Position = APosition;
        light.Direction = ADirection;
        return light;
    };
    struct TCase {
        const char* Name;
        TLightDescription Light;
        bool HasView;
        TMatrix3D Expected;
    };
    TLightDescription point;
    point.LightType = TLightType::Point;
    point.Position = {1, 0, 4};
    TLightDescription spot = directional({0, 0, 20}, {0, 0, -1});
    spot.LightType = TLightType::Spot;
    TLightDescription atOrigin;
    atOrigin.LightType = TLightType::Point;
    const TCase cases[] = {
        {"a directional light looks along its direction", directional({0, 0, 0}, {0, 0, 1}), true,
         TMatrix3D::CreateLookAtDirRH({0, 0, 0}, {0, 0, 1}, up)},
        {"from where it stands, whatever the camera", directional({0, 0, 20}, {0, 0, -1}), true,
         TMatrix3D::CreateLookAtDirRH({0, 0, 20}, {0, 0, -1}, up)},
        {"a spot light likewise", spot, true, TMatrix3D::CreateLookAtDirRH({0, 0, 20}, {0, 0, -1}, up)},
        {"a sight along the up vector takes another one", directional({0, 60, 0}, {0, 1, 0}), true,
         TMatrix3D::CreateLookAtDirRH({0, 60, 0}, {0, 1, 0}, {0, 0, 1})},
        {"a point light looks at the origin", point, true,
         TMatrix3D::CreateLookAtRH({1, 0, 4}, {0, 0, 0}, up)},
        {"a point light at the origin gives no view", atOrigin, false, TMatrix3D::Identity},
        {"a light without direction gives none", directional({0, 0, 5}, {0, 0, 0}), false,
         TMatrix3D::Identity},
    };
    for (const TCase& c : cases) {
        TMatrix3D view = TMatrix3D::Identity;
        EXPECT_EQ(ComputeLightView(c.Light, view), c.HasView) << c.Name;
        if (c.HasView) {
            EXPECT_TRUE(Finite(view)) << c.Name;
            EXPECT_TRUE(Near(view, c.Expected)) << c.Name;
        }
    }
    // Straight down the y axis (a common sun): the up vector runs along the sight, another one is
    // taken, and a point further along the light's way is straight ahead.
    for (const TLightDescription& light : {directional({0, 10, 0}, {0, -1, 0}), [] {
                                               TLightDescription above;
                                               above.LightType = TLightType::Point;
                                               above.Position = {0, 10, 0};
                                               return above;
                                           }()}) {
        TMatrix3D view;
        ASSERT_TRUE(ComputeLightView(light, view));
        ASSERT_TRUE(Finite(view));
        const TPoint3D below = TPoint3D{0, 4, 0} * view;
        EXPECT_NEAR(below.X, 0, 1e-5);
        EXPECT_NEAR(below.Y, 0, 1e-5);
        EXPECT_NEAR(below.Z, -6, 1e-5) << "a point on the light's way is straight ahead of it";
    }
}

// The projection takes in the whole box of what is drawn: every corner lands inside the map and
// inside its depth range, for each kind of light; a spot light's is no wider than its cone.
TEST(LightView, TheProjectionHoldsWhatIsDrawn) {
    const TBoundingBox box = TBoundingBox::Create(TPoint3D{-3, -1, -2}, TPoint3D{4, 0.5f, 5});
    TLightDescription sun;
    sun.LightType = TLightType::Directional;
    sun.Position = {0, -20, 0};
    sun.Direction = TPoint3D{0.3f, 1, 0.2f}.Normalize();
    TLightDescription spot = sun;
    spot.LightType = TLightType::Spot;
    spot.SpotCutOff = 60;
    TLightDescription narrow = spot;
    narrow.SpotCutOff = 5;
    TLightDescription point;
    point.LightType = TLightType::Point;
    point.Position = {6, -8, 3};
    for (const TLightDescription& light : {sun, spot, point}) {
        TMatrix3D view;
        ASSERT_TRUE(ComputeLightView(light, view));
        const TMatrix3D toMap = view * ComputeLightProjection(light, view, &box);
        for (int i = 0; i < 8; ++i) {
            const TVector3D corner =
                TVector3D::Create((i & 1) ? box.Right : box.Left, (i & 2) ? box.Bottom : box.Top,
                                  (i & 4) ? box.Far : box.Near, 1) *
                toMap;
            ASSERT_GT(corner.W, 0) << int(light.LightType) << " corner " << i;
            for (float value : {corner.X / corner.W, corner.Y / corner.W})
                EXPECT_LE(std::abs(value), 1.0f) << int(light.LightType) << " corner " << i;
            EXPECT_GE(corner.Z / corner.W, 0.0f) << int(light.LightType) << " corner " << i;
            EXPECT_LE(corner.Z / corner.W, 1.0f) << int(light.LightType) << " corner " << i;
        }
    }
    TMatrix3D view;
    ASSERT_TRUE(ComputeLightView(narrow, view));
    const TMatrix3D projection = ComputeLightProjection(narrow, view, &box);
    EXPECT_NEAR(std::atan(1 / projection.m22), 5 * 3.14159265f / 180, 0.01f) << "the cone's half angle";
}

// Depth passes draw a rendering list the test supplies into their own renderer.
class DepthPassesGl : public VantrelTest::TPipelineTest {
protected:
    void SetUp() override {
        TPipelineTest::SetUp();
        Viewport.reset(Create<TFakeRenderViewport>(nullptr));
        Viewport->Width = 16;
        Viewport->Height = 16;
        Main = CreateOwned<TLegacyRenderer>("Main", Viewport.get(), TRendererFlags{},
                                            TOnRendererCreateCompositeTexture{});
        Viewport->Main = Viewport->Current = Main.get();
        Material.reset(Create<TColorMaterial>());
    }
    void TearDown() override {
        Material.reset();
        Main.reset();
        Viewport.reset();
        TPipelineTest::TearDown();
    }

    // A square of half-size AHalf placed by AAt (in the plane at height y or at depth z), with
    // both windings so no culling hides it; drawn with AMaterial, the flat one by default.
    void DrawSquare(TContext3D* AContext, float AHalf, const std::function<TPoint3D(float, float)>& AAt,
                    const TPoint3D& ANormal = {0, 0, 1}, TMaterial* AMaterial = nullptr) {
        TVertexBuffer vertices({TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::TexCoord0}, 4);
        const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
        for (int i = 0; i < 4; ++i) {
            vertices.SetVertex(i, AAt(corners[i][0] * AHalf, corners[i][1] * AHalf));
            vertices.SetNormal(i, ANormal);
        }
        TIndexBuffer indices(12, TIndexFormat::UInt16);
        const std::uint32_t order[] = {0, 1, 2, 0, 2, 3, 0, 2, 1, 0, 3, 2};
        for (int i = 0; i < 12; ++i)
            indices.SetIndex(i, order[i]);
        AContext->SetMatrix(TMatrix3D::Identity);
        AContext->DrawPrimitives(TPrimitivesKind::Triangles, vertices, indices,
                                 AMaterial ? AMaterial : Material.get(), 1);
    }
    void Run(TVantrelRenderPassController* APass, std::function<void(TContext3D*)> AList) {
        Frame.ListRenderingProc = [APass, AList](TRenderContext*) {
            AList(APass->Renderer()->SharedContext());
        };
        TRenderPass* record = APass->CreateRenderPassInstance(nullptr);
        ASSERT_NE(record, nullptr);
        Main->EngineContext()->ExecuteRenderPass(record, &Frame);
        Free(record);
    }
    GLint Parameter(TTexture* ATexture, GLenum AName) {
        GLint value = 0;
        glBindTexture(GL_TEXTURE_2D, GLuint(ATexture->Handle()));
        if (AName == GL_TEXTURE_INTERNAL_FORMAT)
            glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, AName, &value);
        else
            glGetTexParameteriv(GL_TEXTURE_2D, AName, &value);
        glBindTexture(GL_TEXTURE_2D, 0);
        VantrelTest::GlState().Reset();
        return value;
    }

    TObjectPtr<TFakeRenderViewport> Viewport;
    TObjectPtr<TLegacyRenderer> Main;
    TObjectPtr<TColorMaterial> Material;
    TRenderContext Frame;
};

TEST_F(DepthPassesGl, AQuadAtKnownDepthGivesEachMethodsValue) {
    auto* pass = Create<TVantrelRenderPassCustomDepth>(Viewport.get(), "Depth");
    EXPECT_EQ(pass->Type(), TRenderPassType::Pre);
    EXPECT_EQ(pass->RenderProc(), TRenderPassRenderingProc::ListRendering);
    TTexture* output = pass->GetOutputTexture();
    ASSERT_NE(output, nullptr);
    EXPECT_EQ(Parameter(output, GL_TEXTURE_INTERNAL_FORMAT), GL_R16F);
    // The camera at the origin looks down -z with the context's projection (45 degrees, 1 .. 1000).
    const float z = -5, near = 1, far = 1000;
    const float clipZ = z * far / (near - far) + near * far / (near - far), clipW = -z;
    struct TCase {
        TDepthMethod Method;
        float Expected;
    };
    for (const TCase& c : {TCase{TDepthMethod::dmDefault, (clipZ / clipW) * 0.5f + 0.5f},
                           TCase{TDepthMethod::dmMVPPosZ, clipZ}, TCase{TDepthMethod::dmModelViewPosZ, z}}) {
        pass->SetDepthMethod(c.Method);
        Run(pass, [&](TContext3D* AContext) {
            DrawSquare(AContext, 20, [&](float x, float y) { return TPoint3D{x, y, z}; });
        });
        const VantrelTest::TPixels pixels = VantrelTest::Read(output);
        for (const auto& pixel : {pixels[0], pixels[8 * 16 + 8], pixels.back()})
            EXPECT_NEAR(pixel[0], c.Expected, std::abs(c.Expected) * 2e-3f) << "method " << int(c.Method);
    }
    Free(pass);
}

TEST_F(DepthPassesGl, VarianceMomentsOfAFlatQuadAndTheBorderOfTheMaps) {
    auto* variance = Create<TVantrelRenderPassVSMStoreDepth>(Viewport.get(), "Moments");
    auto* shadow = Create<TVantrelRenderPassSMStoreDepth>(Viewport.get(), "Shadow");
    for (TVantrelRenderPassCustomDepth* pass : {static_cast<TVantrelRenderPassCustomDepth*>(variance),
                                                static_cast<TVantrelRenderPassCustomDepth*>(shadow)}) {
        EXPECT_EQ(pass->MapSize(), (TPoint{1024, 1024}));
        EXPECT_TRUE(pass->OverwriteViewportSize());
        pass->SetMapSize({32, 32});
        TTexture* output = pass->GetOutputTexture();
        ASSERT_NE(output, nullptr);
        EXPECT_EQ(output->Width(), 32);
        // Lookups outside the map read the border: the greatest depth.
        EXPECT_EQ(Parameter(output, GL_TEXTURE_WRAP_S), GL_CLAMP_TO_BORDER);
        EXPECT_EQ(Parameter(output, GL_TEXTURE_WRAP_T), GL_CLAMP_TO_BORDER);
        GLfloat border[4] = {};
        glBindTexture(GL_TEXTURE_2D, GLuint(output->Handle()));
        glGetTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_BORDER_COLOR, border);
        glBindTexture(GL_TEXTURE_2D, 0);
        VantrelTest::GlState().Reset();
        for (float channel : border)
            EXPECT_EQ(channel, 1.0f);
    }
    EXPECT_EQ(Parameter(variance->GetOutputTexture(), GL_TEXTURE_INTERNAL_FORMAT), GL_RG16F);
    // Full floats: seen from a light among what is drawn, depths crowd just below 1.
    EXPECT_EQ(Parameter(shadow->GetOutputTexture(), GL_TEXTURE_INTERNAL_FORMAT), GL_R32F);

    const float z = -5, near = 1, far = 1000;
    const float depth = ((z * far / (near - far) + near * far / (near - far)) / -z) * 0.5f + 0.5f;
    Run(variance, [&](TContext3D* AContext) {
        DrawSquare(AContext, 20, [&](float x, float y) { return TPoint3D{x, y, z}; });
    });
    const VantrelTest::TPixels pixels = VantrelTest::Read(variance->GetOutputTexture());
    for (const auto& pixel : {pixels[0], pixels[16 * 32 + 16], pixels.back()}) {
        EXPECT_NEAR(pixel[0], depth, 1e-3f);
        EXPECT_NEAR(pixel[1], depth * depth, 1e-3f);
    }
    variance->SetInputPass(shadow);
    EXPECT_EQ(variance->GetInputPass(), nullptr) << "depth passes take no input";
    Free(shadow);
    Free(variance);
}

TEST_F(DepthPassesGl, TheLightPassesLetGoOfAFreedLightOnly) {
    auto* shadow = Create<TVantrelRenderPassSMStoreDepth>(Viewport.get(), "Shadow");
    auto* variance = Create<TVantrelRenderPassVSMStoreDepth>(Viewport.get(), "Moments");
    auto* first = Create<TLight>(Viewport.get());
    auto* second = Create<TLight>(Viewport.get());
    for (auto* light : {first, second}) {
        shadow->SetLight(light);
        variance->SetLight(light);
    }
    Free(first);
    EXPECT_EQ(shadow->Light(), second) << "a light the pass no longer has changes nothing";
    EXPECT_EQ(variance->Light(), second);
    Free(second);
    EXPECT_EQ(shadow->Light(), nullptr);
    EXPECT_EQ(variance->Light(), nullptr);
    Free(variance);
    Free(shadow);
}

// A plane (y = 0, |x|, |z| <= 1) under a box whose top (y = 2) covers |x|, |z| <= 0.25, lit by
// a directional light 10 above the origin pointing straight down: the light's line of sight runs
// along the up vector a light view starts from. The top stands high enough that the map tells it
// from the plane beyond the default material's depth bias.
constexpr float PLANE = 1.0f, BOX = 0.25f, BOX_TOP = 2.0f;
constexpr int MAP = 256;

class ShadowSceneGl : public DepthPassesGl {
protected:
    void SetUp() override {
        DepthPassesGl::SetUp();
        Sun = Create<TLight>(Viewport.get());
        Sun->SetLightType(TLightType::Directional);
        Sun->Position()->SetPoint({0, 10, 0});
        // The light's direction is its z axis; turned until it points along -y, towards the plane.
        Sun->RotationAngle()->SetX(-90);
        if (Sun->AbsoluteDirection().Y > 0)
            Sun->RotationAngle()->SetX(90);
        // What the scene draws: the plane and the box over it.
        Viewport->DrawnBounds =
            TBoundingBox::Create(TPoint3D{-PLANE, 0, -PLANE}, TPoint3D{PLANE, BOX_TOP, PLANE});
        Shadow = Create<TVantrelRenderPassSMStoreDepth>(Viewport.get(), "Sun");
        Shadow->SetMapSize({MAP, MAP});
        Shadow->SetLight(Sun);
    }
    void TearDown() override {
        Free(Shadow);
        Free(Sun);
        DepthPassesGl::TearDown();
    }

    // A horizontal square at height AY, normal +y.
    void DrawLevel(TContext3D* AContext, float AHalf, float AY, TMaterial* AMaterial = nullptr) {
        DrawSquare(
            AContext, AHalf,
            [AY](float x, float z) {
                return TPoint3D{x, AY, z};
            },
            {0, 1, 0}, AMaterial);
    }
    void RenderShadowMap() {
        // The scene before left blending on, as the context's default 2D blending does.
        Main->EngineContext()->SetBlendingByIndex(0, TBlendSetting::Create(true));
        Run(Shadow, [this](TContext3D* AContext) {
            DrawLevel(AContext, PLANE, 0);
            DrawLevel(AContext, BOX, BOX_TOP);
        });
    }

    // Where the map's line of sight through the texel position (AU, AV) in [-1, 1] meets the
    // height AY.
    TPoint3D SightAt(float AU, float AV, float AY) const {
        const TMatrix3D fromMap = Shadow->GetTextureMatrix(nullptr, false).Inverse();
        const TPoint3D nearPoint = (TVector3D::Create(AU, AV, 0, 1) * fromMap).ToPoint3D();
        const TPoint3D farPoint = (TVector3D::Create(AU, AV, 1, 1) * fromMap).ToPoint3D();
        const float t = (AY - nearPoint.Y) / (farPoint.Y - nearPoint.Y);
        return nearPoint + (farPoint - nearPoint) * t;
    }
    static bool Inside(const TPoint3D& P, float AHalf, float AMargin) {
        return std::abs(P.X) < AHalf - AMargin && std::abs(P.Z) < AHalf - AMargin;
    }
    static bool Outside(const TPoint3D& P, float AHalf, float AMargin) {
        return std::abs(P.X) > AHalf + AMargin || std::abs(P.Z) > AHalf + AMargin;
    }

    // A white Lambert default source, nothing but the light's diffuse part, whose first shadow map
    // is APass's.
    static TObjectPtr<TVantrelDefaultMaterialSource> ShadowedSource(TVantrelRenderPassController* APass,
                                                                    TVantrelShadowMethod AMethod) {
        auto source = CreateOwned<TVantrelDefaultMaterialSource>(nullptr);
        source->SetEmissiveF({0, 0, 0, 0});
        source->SetAmbientF({0, 0, 0, 0});
        source->SetSpecularF({0, 0, 0, 0});
        source->SetDiffuseF({1, 1, 1, 1});
        source->SetShadingModel(smLambert);
        source->SetUseLighting(true);
        source->SetShadows(true);
        source->SetShadowMethod(AMethod);
        source->SetShadowMapPass(0, APass);
        return source;
    }
    // The plane seen from above through ASource's material, lit by the sun alone: the red level of
    // each pixel, row by row. Pixel (px, py) shows world x = -1 + (2 px + 1) / SEEN,
    // z = 1 - (2 py + 1) / SEEN.
    std::vector<double> PlaneFromAbove(TVantrelDefaultMaterialSource& ASource) {
        // The target registers its context class as the default; the renderers of the suites after
        // this one make theirs through the engine's again.
        struct TDefaultContextClass {
            const TContextClass* Engine = TContextManager::DefaultContextClass();
            ~TDefaultContextClass() { TContextManager::RegisterContext(Engine); }
        } keep;
        VantrelTest::TQuadTarget target(SEEN);
        TVantrelContext* context = target.Context();
        context->SetCameraMatrix(TMatrix3D::CreateLookAtRH({0, 1, 0}, {0, 0, 0}, {0, 0, -1}));
        context->ClearLights();
        // The map's own light, shining down on the plane.
        context->AddLight(TVantrelShaderLight::Create(Sun->LightDescription()));
        DrawLevel(context, PLANE, 0, ASource.DefaultMaterial());
        std::vector<double> levels;
        for (int py = 0; py < SEEN; ++py)
            for (int px = 0; px < SEEN; ++px)
                levels.push_back(target.Pixel(px, py)[0]);
        context->ClearLights();
        return levels;
    }

    static constexpr int SEEN = 32;
    TLight* Sun = nullptr;
    TVantrelRenderPassSMStoreDepth* Shadow = nullptr;
};

TEST_F(ShadowSceneGl, TheMapHoldsTheBoxOverItsFootprintAndThePlaneElsewhere) {
    ASSERT_NEAR(Sun->AbsoluteDirection().Y, -1, 1e-5);
    RenderShadowMap();
    const TMatrix3D toMap = Shadow->GetTextureMatrix(nullptr, false);
    ASSERT_TRUE(std::isfinite(toMap.m11) && std::isfinite(toMap.m44));
    const VantrelTest::TPixels texels = VantrelTest::Read(Shadow->GetOutputTexture());
    int box = 0, plane = 0;
    for (int y = 0; y < MAP; ++y)
        for (int x = 0; x < MAP; ++x) {
            // The line of sight through the texel centre, and where it meets the box top or the plane.
            const float u = (2.0f * x + 1) / MAP - 1, v = (2.0f * y + 1) / MAP - 1;
            const TPoint3D top = SightAt(u, v, BOX_TOP), ground = SightAt(u, v, 0);
            const float texel = 0.06f; // two texels of the map at these distances
            TPoint3D hit;
            if (Inside(top, BOX, texel)) {
                hit = top;
                ++box;
            } else if (Outside(top, BOX, texel) && Inside(ground, PLANE, texel)) {
                hit = ground;
                ++plane;
            } else {
                continue; // an edge texel, or nothing drawn
            }
            const TVector3D clip = TVector3D::Create(hit.X, hit.Y, hit.Z, 1) * toMap;
            const float depth = (clip.Z / clip.W) * 0.5f + 0.5f;
            EXPECT_NEAR(texels[size_t(y * MAP + x)][0], depth, 1e-3f) << "texel " << x << ", " << y;
        }
    EXPECT_GT(box, 20);
    EXPECT_GT(plane, 200);
}

// The map is the light's alone: the camera's frustum, wherever it stands, changes nothing of it.
TEST_F(ShadowSceneGl, TheLightsMapDoesNotFollowTheCamera) {
    TMatrix3D fromLight;
    ASSERT_TRUE(ComputeLightView(Sun->LightDescription(), fromLight));
    std::vector<TMatrix3D> seen;
    for (const TPoint3D& eye : {TPoint3D{0, 0, 5}, TPoint3D{7, -3, 20}}) {
        Main->EngineContext()->SetFrustum(
            TVantrelFrustum::Create(45, 1, 1, 20, eye, {0, 0, -1}, {0, 1, 0}, {1, 0, 0}));
        RenderShadowMap();
        seen.push_back(Shadow->GetTextureMatrix(nullptr, false));
    }
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_EQ(seen[0], fromLight * Shadow->GetProjectionMatrix());
}

TEST_F(ShadowSceneGl, TheDefaultMaterialDarkensThePlaneOverTheFootprint) {
    RenderShadowMap();
    auto source = ShadowedSource(Shadow, TVantrelShadowMethod::ShadowMapping);
    const std::vector<double> grey = PlaneFromAbove(*source);
    // It lies in the box's shadow when the light's line of sight through it meets the box top.
    const TMatrix3D toMap = Shadow->GetTextureMatrix(nullptr, false);
    double lit = 1e9, shadowed = -1;
    int litCount = 0, shadowedCount = 0;
    for (int py = 0; py < SEEN; ++py)
        for (int px = 0; px < SEEN; ++px) {
            const float x = -1 + (2.0f * px + 1) / SEEN, z = 1 - (2.0f * py + 1) / SEEN;
            if (!Inside({x, 0, z}, PLANE, 0.1f))
                continue;
            const TVector3D clip = TVector3D::Create(x, 0, z, 1) * toMap;
            const TPoint3D top = SightAt(clip.X / clip.W, clip.Y / clip.W, BOX_TOP);
            const double level = grey[size_t(py * SEEN + px)];
            if (Inside(top, BOX, 0.05f)) {
                shadowed = std::max(shadowed, level);
                ++shadowedCount;
            } else if (Outside(top, BOX, 0.05f)) {
                lit = std::min(lit, level);
                ++litCount;
            }
        }
    ASSERT_GT(shadowedCount, 4);
    ASSERT_GT(litCount, 100);
    EXPECT_GT(lit, 0.1) << "the plane is lit outside the footprint";
    EXPECT_LT(shadowed, lit - 0.1) << "and darker everywhere over it";
}

// A linked pass has its target before its first run, but nothing is drawn in it yet: the default
// material reads that map as nothing in the way, a standard and a variance map alike, and the
// plane shows as it does without shadows. Once the pass has run, the box darkens it.
TEST_F(ShadowSceneGl, AMapBeforeItsFirstRunCastsNoShadow) {
    auto* variance = Create<TVantrelRenderPassVSMStoreDepth>(Viewport.get(), "SunMoments");
    variance->SetMapSize({MAP, MAP});
    variance->SetLight(Sun);
    struct TCase {
        const char* Name;
        TVantrelRenderPassLightDepth* Pass;
        TVantrelShadowMethod Method;
    };
    for (const TCase& c : {TCase{"standard", Shadow, TVantrelShadowMethod::ShadowMapping},
                           TCase{"variance", variance, TVantrelShadowMethod::VarianceShadowMapping}}) {
        ASSERT_NE(c.Pass->GetOutputTexture(), nullptr) << c.Name << ": the pass has its target";
        ASSERT_EQ(c.Pass->FrameCount(), 0u) << c.Name;
        auto source = ShadowedSource(c.Pass, c.Method);
        source->SetShadows(false);
        const std::vector<double> unshadowed = PlaneFromAbove(*source);
        source->SetShadows(true);
        const std::vector<double> undrawn = PlaneFromAbove(*source);
        ASSERT_EQ(undrawn.size(), unshadowed.size());
        double largest = 0;
        for (size_t i = 0; i < undrawn.size(); ++i)
            largest = std::max(largest, std::abs(undrawn[i] - unshadowed[i]));
        EXPECT_LT(largest, 0.01) << c.Name << ": as without shadows";
        EXPECT_GT(*std::min_element(unshadowed.begin(), unshadowed.end()), 0.1) << c.Name << ": lit";

        Run(c.Pass, [this](TContext3D* AContext) {
            DrawLevel(AContext, PLANE, 0);
            DrawLevel(AContext, BOX, BOX_TOP);
        });
        const std::vector<double> drawn = PlaneFromAbove(*source);
        const auto [darkest, brightest] = std::minmax_element(drawn.begin(), drawn.end());
        EXPECT_LT(*darkest, *brightest - 0.1) << c.Name << ": the box's shadow once the map is drawn";
    }
    Free(variance);
}

} // namespace
