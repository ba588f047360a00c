/*
 * Draws a renderer's deferred composite step on a real GL context and compares the pixels read
 * back with the same merge worked out on the CPU. The fixture builds an 8 x 4 viewport with one
 * forward renderer; a test then fills the G-buffer targets with flat colours, runs the composite
 * and reads a pixel near the middle, in that order, since the composite reads what the targets
 * hold when it runs. Other tests look at what a draw leaves behind: the uniform block, the shader
 * chosen and the samplers its program kept.
 */
#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "PassFixture.h"
#include "UniformBlockLayout.h"
#include "lib/context/Vantrel.Context.Shader.h"
#include "lib/pipeline/Vantrel.Controller.Passes.Deferred.Composite.h"

namespace VantrelTest {
PLATFORM_IMPLEMENT_CLASS(TOutputStandIn, "Tests.Pipeline") {}
} // namespace VantrelTest

namespace {

using namespace Platform;
using namespace Vantrel;
using VantrelTest::TFakeRenderViewport;
using VantrelTest::TPixels;
using TColor = std::array<float, 4>;

// What one G-buffer pixel holds.
struct TTexels {
    // Accum holds the weighted colour sum in its first three channels and the weight in the
    // fourth; of Alpha the merge reads just the first channel.
    TColor Albedo, Accum, Alpha, Emissive;
};

// The composite's merge on the CPU.
std::array<float, 3> Merge(const TTexels& AIn, const TPoint3D& ASaturation, int AEmissiveBlur) {
    // Moves each channel towards or away from the luminance: 1 keeps the colour, 0 gives grey. The
    // three weights add up to 1, so a grey input stays as it is at any strength.
    const auto saturate = [](std::array<float, 3> c, float s) {
        const float grey = 0.2125f * c[0] + 0.7154f * c[1] + 0.0721f * c[2];
        for (float& v : c)
            v = grey + (v - grey) * s;
        return c;
    };
    std::array<float, 3> colour = {AIn.Albedo[0], AIn.Albedo[1], AIn.Albedo[2]};
    // A strength of 0 means off, not grey, hence the strict test against 0.001 before each use.
    if (ASaturation.X > 0.001f)
        colour = saturate(colour, ASaturation.X);
    const float weight = AIn.Accum[3];
    // Without translucent weight there is nothing to divide by, and the combined saturation is
    // skipped along with the blend.
    if (weight > 1e-8f) {
        std::array<float, 3> accum = {AIn.Accum[0] / weight, AIn.Accum[1] / weight, AIn.Accum[2] / weight};
        if (ASaturation.Y > 0.001f)
            accum = saturate(accum, ASaturation.Y);
        const float alpha = AIn.Alpha[0];
        for (int i = 0; i < 3; ++i)
            colour[size_t(i)] = colour[size_t(i)] * (1 - alpha) + accum[size_t(i)] * alpha;
        if (ASaturation.Z > 0.001f)
            colour = saturate(colour, ASaturation.Z);
    }
    if (AEmissiveBlur > 0)
        for (int i = 0; i < 3; ++i)
            colour[size_t(i)] += AIn.Emissive[size_t(i)];
    return colour;
}

class CompositePassGl : public VantrelTest::TPipelineTest {
protected:
    void SetUp() override {
        TPipelineTest::SetUp();
        Viewport.reset(Create<TFakeRenderViewport>(nullptr));
        Viewport->Width = 8;
        Viewport->Height = 4;
        // No emissive blur: the composite reads the raw emissive target.
        Renderer = CreateOwned<TForwardRenderer>(
            "Main", Viewport.get(),
            TRendererFlags{TRendererFlag::IgnoreEmissiveBlur, TRendererFlag::IgnoreGlobalIllum},
            TOnRendererCreateCompositeTexture{});
        Viewport->Main = Viewport->Current = Renderer.get();
        Renderer->SetFXAA(0);
        Renderer->Apply();
    }
    // The renderer goes before the viewport it was built with, and both before the base fixture is
    // torn down.
    void TearDown() override {
        Renderer.reset();
        Viewport.reset();
        TPipelineTest::TearDown();
    }

    TVantrelRenderPassDeferredComposite* Pass() const {
        return dynamic_cast<TVantrelRenderPassDeferredComposite*>(Renderer->DeferredCompositeCtrl());
    }
    void FillGBuffer(const TTexels& ATexels) {
        VantrelTest::Fill(Renderer->AlbedoTexture(), ATexels.Albedo);
        VantrelTest::Fill(Renderer->TranslucentAlbedoTexture(), ATexels.Accum);
        VantrelTest::Fill(Renderer->AlphaTexture(), ATexels.Alpha);
        VantrelTest::Fill(Renderer->EmissiveTexture(), ATexels.Emissive);
    }
    TColor Centre() {
        const TPixels pixels = VantrelTest::Read(Renderer->CompositeTexture()->Texture());
        // Row 2, column 4 of the 8-pixel-wide picture, index 20; the numbers have to follow the
        // size set in SetUp.
        return pixels[size_t(2 * 8 + 4)];
    }

    TObjectPtr<TFakeRenderViewport> Viewport;
    TObjectPtr<TForwardRenderer> Renderer;
    TRenderContext Frame;
};

TEST_F(CompositePassGl, TheBlockMatchesTheShadersLayout) {
    FillGBuffer({{0, 0, 0, 1}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}});
    // One draw comes first, as the program is then looked up by the shader pair the material
    // holds. A member at another offset in the shader would read a neighbour's bytes without any
    // GL error.
    Renderer->Composite(&Frame);
    TDeferredCompositeMaterial* material = Pass()->Material();
    TShaderProgram* program = TVantrelContext::GetProgram(material->VertexShader(), material->PixelShader());
    ASSERT_NE(program, nullptr);
    std::vector<VantrelTest::TBlockMember> members = {
        {"_VoxelCenter", offsetof(TCompositeShaderData, VoxelCenter)},
        {"_GlobalIllum", offsetof(TCompositeShaderData, GlobalIllum)},
        {"_Saturation", offsetof(TCompositeShaderData, Saturation)},
        {"_EmissiveBlur", offsetof(TCompositeShaderData, EmissiveBlur)},
        {"_VoxelSize", offsetof(TCompositeShaderData, VoxelSize)},
        {"_ShadowLimit", offsetof(TCompositeShaderData, ShadowLimit)},
        {"_Reflection", offsetof(TCompositeShaderData, Reflection)},
        {"_NumberOfLights", offsetof(TCompositeShaderData, NumberOfLights)},
    };
    for (const auto& light :
         VantrelTest::ShaderLightMembers("_Lights", offsetof(TCompositeShaderData, Lights), 8))
        members.push_back(light);
    VantrelTest::ExpectBlockLayout(GLuint(program->Prog()), "CompositeShaderData",
                                   sizeof(TCompositeShaderData), members);
}

TEST_F(CompositePassGl, MergesTheGBufferAsTheCpuDoes) {
    // Traced for red with no saturation: the weight 1.5 turns 0.9 into 0.6, and alpha 0.6 gives
    // 0.8 * 0.4 + 0.6 * 0.6 = 0.68. Green comes to 0.36 and blue to 0.2; with emissive on, the
    // three are 0.78, 0.56 and 0.25.
    const TTexels translucent = {
        {0.8f, 0.4f, 0.2f, 1}, {0.9f, 0.5f, 0.3f, 1.5f}, {0.6f, 0, 0, 0}, {0.1f, 0.2f, 0.05f, 0}};
    struct TCase {
        const char* Name;
        TTexels Texels;
        TPoint3D Saturation;
        int EmissiveBlur;
    };
    const TCase cases[] = {
        {"no translucent weight: the opaque colour",
         {{0.8f, 0.4f, 0.2f, 1}, {0.9f, 0.5f, 0.3f, 0}, {0.6f, 0, 0, 0}, {0, 0, 0, 0}},
         {0, 0, 0},
         0},
        {"weighted translucency over the opaque colour", translucent, {0, 0, 0}, 0},
        {"saturation 0.001 is off", translucent, {0.001f, 0.001f, 0.001f}, 0},
        {"saturation 1 is the identity", translucent, {1, 1, 1}, 0},
        {"opaque saturation only", translucent, {0.3f, 0, 0}, 0},
        {"translucent and combined saturation", translucent, {0, 0.4f, 0.7f}, 0},
        {"emissive not added without emissive blur", translucent, {0, 0, 0}, 0},
        {"emissive added with emissive blur", translucent, {0, 0, 0}, 3},
    };
    for (const TCase& c : cases) {
        FillGBuffer(c.Texels);
        Renderer->SetSaturation(c.Saturation);
        Renderer->SetEmissiveBlur(c.EmissiveBlur);
        Renderer->Composite(&Frame);
        const TColor actual = Centre();
        const std::array<float, 3> expected = Merge(c.Texels, c.Saturation, c.EmissiveBlur);
        // The tolerance is two steps of an 8-bit channel, which leaves room for rounding in the
        // targets and the shader.
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(actual[size_t(i)], std::clamp(expected[size_t(i)], 0.0f, 1.0f), 2.0f / 255)
                << c.Name << " channel " << i;
        EXPECT_NEAR(actual[3], 1.0f, 1e-6) << c.Name;
    }
    EXPECT_EQ(Pass()->Id(), "Main_DeferredComposite_" + std::to_string(reinterpret_cast<std::uintptr_t>(
                                                            static_cast<TObject*>(Renderer.get()))));
}

// The emissive term's texture is sampled only by the shader drawn while emissive blur is on (a
// branch the uniforms switch off still costs its samples on the software rasteriser).
TEST_F(CompositePassGl, OnlyTheShaderOfAnEmissiveBlurSamplesTheEmissiveTarget) {
    FillGBuffer({{0, 0, 0, 1}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}});
    TDeferredCompositeMaterial* material = Pass()->Material();
    // GL gives -1 for a uniform the linked program does not use, so a sampler counts as sampled
    // when its location is 0 or more. The program is looked up again on each call, so the answer
    // is for the shader the last composite chose.
    const auto samples = [&](const char* AName) {
        TShaderProgram* program =
            TVantrelContext::GetProgram(material->VertexShader(), material->PixelShader());
        return program && glGetUniformLocation(GLuint(program->Prog()), AName) >= 0;
    };
    Renderer->SetEmissiveBlur(0);
    Renderer->Composite(&Frame);
    TContextShader* plain = material->PixelShader();
    EXPECT_FALSE(samples("_EmissiveTexture"));
    EXPECT_FALSE(samples("_GlobalIllumination"));
    EXPECT_TRUE(samples("_AlbedoTexture"));
    Renderer->SetEmissiveBlur(3);
    Renderer->Composite(&Frame);
    EXPECT_NE(material->PixelShader(), plain);
    EXPECT_TRUE(samples("_EmissiveTexture"));
    EXPECT_FALSE(samples("_GlobalIllumination"));
}

TEST_F(CompositePassGl, GlobalIlluminationAddsReflectionAndShadowsDownToTheLimit) {
    TObjectPtr<TTexture> gi(VantrelTest::MakePicture(8, 4));
    auto* standIn = Create<VantrelTest::TOutputStandIn>(Viewport.get(), "GI");
    standIn->Output = gi.get();
    TVantrelContext* context = Renderer->EngineContext();
    const TTexels texels = {{0.5f, 0.4f, 0.2f, 1}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}};
    FillGBuffer(texels);
    TVantrelRenderPassDeferredComposite* pass = Pass();
    // The pass is run directly below and not through the renderer's Composite, so its inputs and
    // its target are set by hand.
    pass->SetAlbedo(Renderer->AlbedoTexture());
    pass->SetTranslucentAlbedo(Renderer->TranslucentAlbedoTexture());
    pass->SetAlpha(Renderer->AlphaTexture());
    pass->SetEmissive(Renderer->EmissiveTexture());
    pass->SetGlobalIllumPass(standIn);
    TRenderPass* record = pass->CreateRenderPassInstance(context);
    ASSERT_NE(record, nullptr);
    context->AttachTextureToDefaultBuffer(Renderer->CompositeTexture()->Texture(), TRenderTarget::Color_0);
    struct TCase {
        TColor Gi;
        float Factor; // what clamp(1 - a, 0.1, 1) gives
    };
    // With red at 0.5 + 0.2 = 0.7, a gi alpha of 0.4 gives 0.7 * 0.6 = 0.42. An alpha of 1 would
    // darken to black, but the factor stops at 0.1 and leaves 0.07; an alpha of 0 leaves the sum
    // as it is.
    for (const TCase& c :
         {TCase{{0.2f, 0.1f, 0, 1}, 0.1f}, TCase{{0.2f, 0.1f, 0, 0.4f}, 0.6f}, TCase{{0, 0, 0, 0}, 1.0f}}) {
        VantrelTest::Fill(gi.get(), c.Gi);
        context->ExecuteRenderPass(record, &Frame);
        const TColor actual = Centre();
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(actual[size_t(i)], (texels.Albedo[size_t(i)] + c.Gi[size_t(i)]) * c.Factor,
                        2.0f / 255)
                << "gi alpha " << c.Gi[3] << " channel " << i;
    }
    EXPECT_EQ(pass->Material()->ShaderData().GlobalIllum, 1);
    TShaderProgram* program =
        TVantrelContext::GetProgram(pass->Material()->VertexShader(), pass->Material()->PixelShader());
    ASSERT_NE(program, nullptr);
    EXPECT_GE(glGetUniformLocation(GLuint(program->Prog()), "_GlobalIllumination"), 0);
    Free(standIn);
    EXPECT_EQ(pass->GlobalIllumPass(), nullptr) << "a freed pass is forgotten";
    // The same record draws again after its input pass is gone, and the block's switch goes back
    // to 0.
    context->ExecuteRenderPass(record, &Frame);
    EXPECT_EQ(pass->Material()->ShaderData().GlobalIllum, 0);
    Free(record);
}

TEST_F(CompositePassGl, TheBlockHoldsTheFirstEightEnabledLightsInOrder) {
    TVantrelContext* context = Renderer->EngineContext();
    context->ClearLights();
    std::vector<float> enabled;
    // Eleven lights less the disabled 2 and 5 leave nine, one more than the block has slots: slots
    // 0 to 7 get lights 0, 1, 3, 4, 6, 7, 8 and 9, and light 10 is dropped. Sixteenths are exact
    // in a float, so the values can be compared for equality.
    for (int i = 0; i < 11; ++i) {
        TVantrelShaderLight light{};
        light.Diffuse = TAlphaColorF{float(i) / 16, 0, 0, 1};
        light.Enabled = (i == 2 || i == 5) ? 0 : 1;
        context->AddLight(light);
        if (light.Enabled)
            enabled.push_back(light.Diffuse.R);
    }
    FillGBuffer({{0, 0, 0, 1}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}});
    Renderer->Composite(&Frame);
    const TCompositeShaderData& data = Pass()->Material()->ShaderData();
    ASSERT_EQ(data.NumberOfLights, 8);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(data.Lights[i].Diffuse.R, enabled[size_t(i)]) << "slot " << i;
    context->ClearLights();
}

TEST_F(CompositePassGl, SettingsOfThePass) {
    TVantrelRenderPassDeferredComposite* pass = Pass();
    ASSERT_NE(pass, nullptr);
    EXPECT_TRUE(pass->IsInternalRenderPass());
    EXPECT_EQ(pass->Renderer(), Renderer.get()) << "it draws with the renderer that embeds it";
    EXPECT_FALSE(pass->OwnsRenderer());
    EXPECT_EQ(pass->Type(), TRenderPassType::Post);
    EXPECT_EQ(pass->Method(), TRenderPassMethod::RectToFBO);
    // Values outside 0 to 15 are pulled to the nearer end and not refused.
    for (const auto& [asked, stored] : {std::pair{-3, 0}, {40, 15}, {7, 7}}) {
        pass->SetEmissiveBlur(asked);
        EXPECT_EQ(pass->EmissiveBlur(), stored) << asked;
    }
    const TCompositeShaderData& data = pass->Material()->ShaderData();
    // This default is the lower bound of the shadow factor, the 0.1 in clamp(1 - a, 0.1, 1).
    EXPECT_FLOAT_EQ(data.ShadowLimit, 0.1f);
    EXPECT_FLOAT_EQ(data.Reflection, 1.0f);
}

} // namespace
