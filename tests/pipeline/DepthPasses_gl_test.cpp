#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "PassFixture.h"
#include "lib/pipeline/Vantrel.RenderPasses.h"
#include "platform/Platform.Controls3D.h"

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

TEST(LightView, FallsBackWhereTheViewWouldDegenerate) {
    // A camera at (0, 0, 10) looking down -z.
    const TVantrelFrustum frustum =
        TVantrelFrustum::Create(45, 1, 1, 100, {0, 0, 10}, {0, 0, -1}, {0, 1, 0}, {1, 0, 0});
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
    TLightDescription atOrigin;
    atOrigin.LightType = TLightType::Point;
    const TCase cases[] = {
        {"inside the frustum: the light's own view", directional({0, 0, 0}, {0, 0, 1}), true,
         TMatrix3D::CreateLookAtDirRH({0, 0, 0}, {0, 0, -1}, up)},
        {"behind the camera: from where its line of sight enters the frustum",
         directional({0, 0, 20}, {0, 0, 1}), true, TMatrix3D::CreateLookAtDirRH({0, 0, 10}, {0, 0, -1}, up)},
        {"line of sight parallel to the rejecting plane: kept", directional({0, 60, 0}, {-1, 0, 0}), true,
         TMatrix3D::CreateLookAtDirRH({0, 60, 0}, {1, 0, 0}, up)},
        {"plane met behind the light: kept", directional({0, 60, 0}, {0, -1, 0}), true,
         TMatrix3D::CreateLookAtDirRH({0, 60, 0}, {0, 1, 0}, {0, 0, 1})},
        {"a point light looks at the origin", point, true,
         TMatrix3D::CreateLookAtRH({1, 0, 4}, {0, 0, 0}, up)},
        {"a point light at the origin gives no view", atOrigin, false, TMatrix3D::Identity},
    };
    for (const TCase& c : cases) {
        TMatrix3D view = TMatrix3D::Identity;
        EXPECT_EQ(ComputeLightView(c.Light, &frustum, view), c.HasView) << c.Name;
        if (c.HasView) {
            EXPECT_TRUE(Finite(view)) << c.Name;
            EXPECT_TRUE(Near(view, c.Expected)) << c.Name;
        }
    }
    // Straight down (a common sun): the up vector runs along the sight, another one is taken.
    for (const TLightDescription& light : {directional({0, 10, 0}, {0, 1, 0}), [] {
                                               TLightDescription above;
                                               above.LightType = TLightType::Point;
                                               above.Position = {0, 10, 0};
                                               return above;
                                           }()}) {
        TMatrix3D view;
        ASSERT_TRUE(ComputeLightView(light, nullptr, view));
        ASSERT_TRUE(Finite(view));
        const TPoint3D below = TPoint3D{0, 4, 0} * view;
        EXPECT_NEAR(below.X, 0, 1e-5);
        EXPECT_NEAR(below.Y, 0, 1e-5);
        EXPECT_NEAR(below.Z, -6, 1e-5) << "a point below the light is straight ahead of it";
    }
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

    // A square of half-size AHalf in the plane at height AY (normal +y) or depth AZ (normal +z),
    // with both windings so no culling hides it.
    void DrawSquare(TContext3D* AContext, float AHalf, const std::function<TPoint3D(float, float)>& AAt) {
        TVertexBuffer vertices({TVertexFormat::Vertex, TVertexFormat::TexCoord0}, 4);
        const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
        for (int i = 0; i < 4; ++i)
            vertices.SetVertex(i, AAt(corners[i][0] * AHalf, corners[i][1] * AHalf));
        TIndexBuffer indices(12, TIndexFormat::UInt16);
        const std::uint32_t order[] = {0, 1, 2, 0, 2, 3, 0, 2, 1, 0, 3, 2};
        for (int i = 0; i < 12; ++i)
            indices.SetIndex(i, order[i]);
        AContext->SetMatrix(TMatrix3D::Identity);
        AContext->DrawPrimitives(TPrimitivesKind::Triangles, vertices, indices, Material.get(), 1);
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
    EXPECT_EQ(pass->_Type(), TRenderPassType::Pre);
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
    EXPECT_EQ(Parameter(shadow->GetOutputTexture(), GL_TEXTURE_INTERNAL_FORMAT), GL_R16F);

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

} // namespace
