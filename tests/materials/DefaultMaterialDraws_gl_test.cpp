// The default material drawn through the engine's context: quads at known world positions, read
// back as floats and compared with what the shading, fog, discard and transparency formulas give
// on the CPU; switches, several live materials and a broken snippet on the same path.
#include "GlFixture.h"
#include "GlesContext.h"
#include "QuadTarget.h"

#include "lib/context/Vantrel.Context.Shader.h"
#include "lib/context/Vantrel.Context.h"
#include "lib/definitions/Vantrel.Utils.Dialogs.h"
#include "lib/materials/Vantrel.Material.Default.h"
#include "platform/ui/Platform.WindowSystem.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

using namespace Vantrel;
using namespace Platform;

namespace {

using VantrelTest::BYTE_TOLERANCE;
using VantrelTest::EYE;
using VantrelTest::TColor;
using VantrelTest::TQuadTarget;
using VantrelTest::TVec;
using VantrelTest::WhiteDirectionalLight;

// An 8-bit channel holds its value to half a step; the driver may round once more.
constexpr TColor CLEAR = {0, 0, 0, 0};

class DefaultMaterialDrawsGl : public VantrelTest::TGlTest {
protected:
    void TearDown() override {
        TShaderManager::UnInitialize();
        TGlTest::TearDown();
    }
};

TObjectPtr<TVantrelDefaultMaterial> NewMaterial() {
    return CreateOwned<TVantrelDefaultMaterial>();
}

// Lit by the Lambert model with a grey diffuse colour alone: a surface facing the light shows a
// quarter of it (diffuse times the base colour), one facing away is black.
TObjectPtr<TVantrelDefaultMaterial> NewGreyLambert() {
    auto material = NewMaterial();
    material->SetUseLighting(true);
    material->SetShadingModel(smLambert);
    material->SetEmissive({0, 0, 0, 0});
    material->SetAmbient({0, 0, 0, 0});
    material->SetDiffuse({0.5f, 0.5f, 0.5f, 1});
    return material;
}

// Only the diffuse colour: unlit, the surface shows diffuse times the base colour (diffuse too).
void SetUnlit(TVantrelDefaultMaterial& AMaterial, float AR, float AG, float AB, float AA = 1) {
    AMaterial.SetEmissive({0, 0, 0, 0});
    AMaterial.SetAmbient({0, 0, 0, 0});
    AMaterial.SetSpecular({0, 0, 0, 0});
    AMaterial.SetDiffuse({AR, AG, AB, AA});
}

TColor UnlitColour(double AR, double AG, double AB, double AA = 1) {
    return {AR * AR, AG * AG, AB * AB, AA};
}

TMatrix3D Moved(float AX, float AScaleX = 1) {
    return TMatrix3D::CreateScaling({AScaleX, 1, 1}) * TMatrix3D::CreateTranslation({AX, 0, 0});
}

TEST_F(DefaultMaterialDrawsGl, LambertAndPhongFollowTheLightAtEveryPixel) {
    // A grey surface (diffuse 0.5, also its base colour) with white specular under one
    // directional light; no ambient or emissive part.
    struct TCase {
        const char* Name;
        TVantrelShadingModel Model;
        bool Specular;
        TVec Direction;
        float Shininess;
        float Intensity;
    };
    const TCase cases[] = {
        {"Lambert, head on", smLambert, false, {0, 0, -1}, 0, 1},
        {"Lambert, at 60 degrees", smLambert, false, {-std::sqrt(3.0), 0, -1}, 0, 1},
        {"Lambert, from behind", smLambert, false, {0, 0, 1}, 0, 1},
        {"Lambert, half the shading intensity", smLambert, false, {0, -1, -1}, 0, 0.5f},
        {"Phong, head on", smPhong, true, {0, 0, -1}, 50, 1},
        {"Phong, slanted", smPhong, true, {0.4, 0.2, -1}, 20, 1},
        {"Phong, shininess 1 has no highlight", smPhong, true, {0, 0, -1}, 1, 1},
        {"Blinn-Phong, slanted", smBlinnPhong, true, {-0.3, 0, -1}, 30, 1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TQuadTarget target(8);
        target.Context()->AddLight(WhiteDirectionalLight(c.Direction));
        const auto material = NewMaterial();
        material->SetUseLighting(true);
        material->SetUseSpecular(c.Specular);
        material->SetShadingModel(c.Model);
        material->SetEmissive({0, 0, 0, 0});
        material->SetAmbient({0, 0, 0, 0});
        material->SetDiffuse({0.5f, 0.5f, 0.5f, 1});
        material->SetSpecular({1, 1, 1, 1});
        material->SetShininess(c.Shininess);
        material->SetShadingIntensity(c.Intensity);
        target.Draw(material.get());

        const auto expected = [&](const TVec& APosition) {
            const TVec normal{0, 0, 1};
            const TVec toLight = (c.Direction * -1).Normalized();
            const TVec toEye = (EYE - APosition).Normalized();
            const double diffuse = std::max(0.0, normal.Dot(toLight));
            double specular = 0;
            if (c.Specular && c.Shininess > 1) {
                if (c.Model == smPhong) {
                    const TVec reflected = normal * (2 * normal.Dot(toLight)) - toLight;
                    specular = std::pow(std::max(reflected.Dot(toEye), 0.0), c.Shininess);
                } else {
                    const TVec half = (toEye + toLight).Normalized();
                    specular = std::pow(std::max(half.Dot(normal), 0.0), c.Shininess);
                }
            }
            const double grey = (0.5 * diffuse + specular) * c.Intensity * 0.5;
            return TColor{grey, grey, grey, 1};
        };
        EXPECT_TRUE(target.Matches(expected, BYTE_TOLERANCE));
    }
}

TEST_F(DefaultMaterialDrawsGl, FogMixesTowardsItsColourWithTheDistanceFromTheEye) {
    struct TCase {
        const char* Name;
        bool Enabled;
        TVantrelFogMode Mode;
        std::function<double(double)> Kept; // the surface's share at a distance
    };
    const double density = 0.6, start = 0.5, end = 2.5;
    const TCase cases[] = {
        {"switched off", false, fmLinear, [](double) { return 1.0; }},
        {"linear", true, fmLinear, [&](double ADistance) { return (end - ADistance) / (end - start); }},
        {"exponential", true, fmExp, [&](double ADistance) { return std::exp(-ADistance * density); }},
        {"squared exponential", true, fmExp2,
         [&](double ADistance) { return std::exp(-std::pow(ADistance * density, 2)); }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TQuadTarget target(8);
        auto fog = TVantrelFogSettings::Create(c.Enabled, c.Mode, float(density), float(start), float(end));
        fog.Color = {0, 0, 1, 1};
        target.Context()->SetFog(fog);
        const auto material = NewMaterial();
        SetUnlit(*material, 0.5f, 0.25f, 0);
        target.Draw(material.get());
        const TColor surface = UnlitColour(0.5, 0.25, 0);
        const auto expected = [&](const TVec& APosition) {
            const double kept = std::clamp(c.Kept((APosition - EYE).Length()), 0.0, 1.0);
            return TColor{surface[0] * kept, surface[1] * kept, (1 - kept), 1};
        };
        EXPECT_TRUE(target.Matches(expected, BYTE_TOLERANCE));
    }
}

TEST_F(DefaultMaterialDrawsGl, AlphaCutOffAndClippingPlaneDiscard) {
    struct TCase {
        const char* Name;
        float Alpha;
        bool CutOff;
        bool Plane; // keeps x >= 0.25
        std::function<bool(const TVec&)> Drawn;
    };
    const auto everywhere = [](const TVec&) { return true; };
    const TCase cases[] = {
        {"alpha above the cut-off", 0.6f, true, false, everywhere},
        {"alpha below the cut-off", 0.4f, true, false, [](const TVec&) { return false; }},
        {"alpha below a cut-off switched off", 0.4f, false, false, everywhere},
        {"clipping plane active", 1, false, true, [](const TVec& APosition) { return APosition.X >= 0.25; }},
        {"clipping plane inactive", 1, false, false, everywhere},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TQuadTarget target(8);
        if (c.Plane)
            target.Context()->ActivateClipPlane(0, TPlaneF::Create(1.0, 0.0, 0.0, -0.25));
        const auto material = NewMaterial();
        SetUnlit(*material, 0.5f, 0.25f, 0, c.Alpha);
        material->SetUseAlphaCutoff(c.CutOff);
        material->SetAlphaCutoff(0.5f);
        target.Draw(material.get());
        const auto expected = [&](const TVec& APosition) {
            return c.Drawn(APosition) ? UnlitColour(0.5, 0.25, 0, c.Alpha) : CLEAR;
        };
        EXPECT_TRUE(target.Matches(expected, BYTE_TOLERANCE));
    }
}

TEST_F(DefaultMaterialDrawsGl, TranslucentQuadsAddTheirWeightedColours) {
    // Two overlapping quads drawn while the context renders translucent geometry, added by the
    // blending the test sets, on a float target: each contributes (rgb * a, a) * weight.
    TQuadTarget target(8, true);
    auto* context = target.Context();
    context->SetTranslucentRendering(true);
    context->SetContextState(TContextState::csAlphaBlendOn);
    context->SetBlendingByIndex(0, TBlendSetting::Create(true, TBlendEquationFunc::befAdd,
                                                         TBlendFactor::bfOne, TBlendFactor::bfOne,
                                                         TBlendFactor::bfOne, TBlendFactor::bfOne));
    struct TQuad {
        float R, G, B, A, Opacity, X;
    };
    const TQuad quads[] = {{0.8f, 0.2f, 0, 0.5f, 1, -0.5f}, {0.1f, 0.6f, 0.3f, 0.8f, 0.5f, 0.5f}};
    std::vector<TObjectPtr<TVantrelDefaultMaterial>> materials;
    for (const TQuad& quad : quads) {
        materials.push_back(NewMaterial());
        SetUnlit(*materials.back(), quad.R, quad.G, quad.B, quad.A);
        target.Draw(materials.back().get(), Moved(quad.X, 0.5f), quad.Opacity);
    }
    context->SetTranslucentRendering(false);
    context->SetContextState(TContextState::csAlphaBlendOff);

    // The depth term at the clip depth -0.5 with the eye at z = 1.
    const double depthWeight = std::clamp(0.03 / (1e-5 + std::pow(0.5 / EYE.Z, 4)), 1e-2, 3e3);
    const auto expected = [&](const TVec& APosition) {
        TColor sum = CLEAR;
        for (const TQuad& quad : quads) {
            if (std::abs(APosition.X - quad.X) > 0.5)
                continue;
            const TColor colour = UnlitColour(quad.R, quad.G, quad.B);
            const double alpha = quad.A * quad.Opacity;
            const double weight =
                std::max(std::min(1.0, std::max({colour[0], colour[1], colour[2]}) * alpha), alpha) *
                depthWeight;
            for (int c = 0; c < 3; ++c)
                sum[c] += colour[c] * alpha * weight;
            sum[3] += alpha * weight;
        }
        return sum;
    };
    EXPECT_TRUE(target.Matches(expected, 1e-4));
}

// With the eye and the fragment both at depth 0 the transparency weight takes its upper bound (the
// ratio of the two depths is 0 there), not a number divided by nothing.
TEST_F(DefaultMaterialDrawsGl, TheTransparencyWeightAtEyeDepthZeroIsItsUpperBound) {
    TQuadTarget target(4, true);
    auto* context = target.Context();
    context->SetCameraMatrix(TMatrix3D::Identity);
    TMatrix3D flat = TMatrix3D::Identity;
    flat.m33 = 0; // every fragment at clip depth 0
    context->SetProjectionMatrix(flat);
    context->SetTranslucentRendering(true);
    const auto material = NewMaterial();
    SetUnlit(*material, 0.5f, 0.5f, 0.5f, 0.5f);
    target.Draw(material.get());
    context->SetTranslucentRendering(false);
    const double alpha = 0.5, weight = alpha * 3e3;
    EXPECT_TRUE(target.Matches(
        [&](const TVec&) {
            return TColor{0.25 * alpha * weight, 0.25 * alpha * weight, 0.25 * alpha * weight,
                          alpha * weight};
        },
        1e-2));
}

// Materials whose switches are the same draw with one program (one GL name) and, differing only
// in colour, one block buffer, while each keeps its own shader names: their colours stay their own in one
// frame. A switch gives one a program of its own, and freeing one leaves the other drawing with the shared
// program.
TEST_F(DefaultMaterialDrawsGl, MaterialsWithTheSameSwitchesShareOneProgram) {
    TQuadTarget target(8);
    auto left = NewMaterial();
    const auto right = NewMaterial();
    SetUnlit(*left, 1, 0, 0);
    SetUnlit(*right, 0, 1, 0);
    const auto frame = [&](const TColor& ALeft) {
        target.Draw(left.get(), Moved(-0.5f, 0.5f));
        target.Draw(right.get(), Moved(0.5f, 0.5f));
        return target.Matches(
            [&](const TVec& APosition) {
                return APosition.X < 0 ? ALeft : TColor{0, 1, 0, 1};
            },
            BYTE_TOLERANCE);
    };
    const TColor red{1, 0, 0, 1};
    EXPECT_TRUE(frame(red));
    const TShaderProgram* shared = right->FindOwnProgram();
    ASSERT_NE(shared, nullptr);
    const auto programName = shared->Prog();
    EXPECT_EQ(left->FindOwnProgram(), shared);
    EXPECT_EQ(left->PixelShader()->Handle(), right->PixelShader()->Handle());
    EXPECT_NE(left->VertexShader()->Name(), right->VertexShader()->Name());
    ASSERT_NE(left->ShaderDataBlock(), nullptr);
    EXPECT_EQ(left->ShaderDataBlock(), right->ShaderDataBlock()) << "records alike but in colour: one buffer";

    // Lit without lights: black.
    left->SetUseLighting(true);
    EXPECT_TRUE(frame({0, 0, 0, 1}));
    ASSERT_NE(left->FindOwnProgram(), nullptr);
    EXPECT_NE(left->FindOwnProgram()->Prog(), programName) << "a switch change gets its own program";
    EXPECT_EQ(right->FindOwnProgram(), shared);
    left->SetUseLighting(false);
    EXPECT_TRUE(frame(red));
    EXPECT_EQ(left->FindOwnProgram(), shared) << "the same switches again share again";

    left.reset();
    SetUnlit(*right, 0, 0, 1);
    target.Draw(right.get());
    EXPECT_TRUE(target.Matches([](const TVec&) { return TColor{0, 0, 1, 1}; }, BYTE_TOLERANCE));
    ASSERT_NE(right->FindOwnProgram(), nullptr);
    EXPECT_EQ(right->FindOwnProgram()->Prog(), programName);
}

TEST_F(DefaultMaterialDrawsGl, EachLiveMaterialDrawsItsOwnColourInOneFrame) {
    TQuadTarget target(8);
    const auto left = NewMaterial();
    const auto right = NewMaterial();
    SetUnlit(*left, 1, 0, 0);
    SetUnlit(*right, 0, 1, 0);
    const auto halves = [&](const TColor& ALeft, const TColor& ARight) {
        return target.Matches([&](const TVec& APosition) { return APosition.X < 0 ? ALeft : ARight; },
                              BYTE_TOLERANCE);
    };
    target.Draw(left.get(), Moved(-0.5f, 0.5f));
    target.Draw(right.get(), Moved(0.5f, 0.5f));
    EXPECT_TRUE(halves({1, 0, 0, 1}, {0, 1, 0, 1}));

    // A switch flipped on one of them shows at its next draw and leaves the other alone.
    for (const bool lit : {true, false}) {
        left->SetUseLighting(lit); // lit without lights: black
        target.Draw(left.get(), Moved(-0.5f, 0.5f));
        target.Draw(right.get(), Moved(0.5f, 0.5f));
        EXPECT_TRUE(halves({lit ? 0.0 : 1.0, 0, 0, 1}, {0, 1, 0, 1})) << "lit " << lit;
    }
}

// Lit materials of one program differing in every colour and the shininess, drawn in strips of
// one frame taking turns (and a value set between frames), each draw shows what the material
// shows drawn alone: every value reaches the fragments of its own draw.
TEST_F(DefaultMaterialDrawsGl, MaterialsOfOneProgramShowTheirOwnColoursAndShininessInEveryDraw) {
    constexpr int SIZE = 12;
    TQuadTarget target(SIZE);
    TVantrelShaderLight light = WhiteDirectionalLight({0.3, -0.2, -1});
    light.Ambient = {0.3f, 0.3f, 0.3f, 1};
    target.Context()->AddLight(light);
    struct TValues {
        TAlphaColorF Emissive, Ambient, Diffuse, Specular;
        float Shininess;
    };
    const TValues values[] = {
        {{0.2f, 0, 0, 1}, {0.5f, 0.1f, 0.1f, 1}, {0.6f, 0.2f, 0.1f, 1}, {1, 1, 1, 1}, 40},
        {{0, 0.3f, 0, 0.5f}, {0.1f, 0.6f, 0.2f, 1}, {0.1f, 0.5f, 0.3f, 1}, {0.2f, 0.4f, 1, 1}, 8},
        {{0, 0, 0, 0}, {0.2f, 0.2f, 0.7f, 1}, {0.2f, 0.1f, 0.6f, 1}, {0.5f, 0.5f, 0, 1}, 90}};
    std::vector<TObjectPtr<TVantrelDefaultMaterial>> materials;
    const auto set = [](TVantrelDefaultMaterial& AMaterial, const TValues& AValues) {
        AMaterial.SetEmissive(AValues.Emissive);
        AMaterial.SetAmbient(AValues.Ambient);
        AMaterial.SetDiffuse(AValues.Diffuse);
        AMaterial.SetSpecular(AValues.Specular);
        AMaterial.SetShininess(AValues.Shininess);
    };
    for (const TValues& v : values) {
        materials.push_back(NewMaterial());
        materials.back()->SetUseLighting(true);
        materials.back()->SetUseSpecular(true);
        materials.back()->SetShadingModel(smPhong);
        set(*materials.back(), v);
    }
    const auto alone = [&](std::size_t AIndex) {
        target.Context()->Clear({TClearTarget::Color}, 0x00000000, 1, 0);
        target.Draw(materials[AIndex].get());
        std::vector<TColor> picture;
        for (int y = 0; y < SIZE; ++y)
            for (int x = 0; x < SIZE; ++x)
                picture.push_back(target.Pixel(x, y));
        return picture;
    };
    // Strip k (rows 4k to 4k + 3) drawn by material k; the first strip drawn again last.
    const auto strips = [&](const std::vector<std::vector<TColor>>& AAlone) {
        target.Context()->Clear({TClearTarget::Color}, 0x00000000, 1, 0);
        for (std::size_t k : {0u, 1u, 2u, 1u, 0u}) {
            const float bottom = -1 + 2.0f * float(k) / 3;
            target.DrawRect(materials[k].get(), bottom, bottom + 2.0f / 3);
        }
        return target.Matches(
            [&](const TVec& APosition) {
                const int x = int((APosition.X + 1) / 2 * SIZE), y = int((APosition.Y + 1) / 2 * SIZE);
                return AAlone[std::size_t(y / 4)][std::size_t(y * SIZE + x)];
            },
            BYTE_TOLERANCE);
    };
    std::vector<std::vector<TColor>> pictures;
    for (std::size_t k = 0; k < materials.size(); ++k)
        pictures.push_back(alone(k));
    EXPECT_NE(pictures[0], pictures[1]);
    EXPECT_NE(pictures[1], pictures[2]);
    EXPECT_TRUE(strips(pictures));
    for (const auto& material : materials)
        EXPECT_EQ(material->FindOwnProgram(), materials[0]->FindOwnProgram()) << "one program for all";
    // Each value of the middle one changed between frames: the next frame shows it.
    set(*materials[1], values[2]);
    materials[1]->SetEmissive({0.4f, 0.4f, 0, 1});
    pictures[1] = alone(1);
    EXPECT_TRUE(strips(pictures));
}

// The block goes up only when its bytes changed since the last upload into its buffer: a draw
// with the same values skips it, and one changed value uploads again and shows. The colours go
// to the program's own uniforms, each only when it changed.
TEST_F(DefaultMaterialDrawsGl, TheBlockIsUploadedOnlyWhenItsBytesChanged) {
    TQuadTarget target(4);
    const auto material = NewMaterial();
    SetUnlit(*material, 1, 0, 0);
    target.Draw(material.get());
    const TUniformBufferStruct* block = material->ShaderDataBlock();
    ASSERT_NE(block, nullptr);
    ASSERT_NE(block->Buffer, nullptr);
    const TShaderProgram* program = material->FindOwnProgram();
    ASSERT_NE(program, nullptr);
    const std::uint64_t uploads = block->Uploads, skipped = block->SkippedUploads;
    const std::uint64_t values = program->DrawValueWrites();
    target.Draw(material.get());
    target.Draw(material.get());
    EXPECT_EQ(block->Uploads, uploads) << "nothing changed";
    EXPECT_EQ(block->SkippedUploads, skipped + 2);
    EXPECT_EQ(program->DrawValueWrites(), values);
    EXPECT_TRUE(target.Matches([](const TVec&) { return TColor{1, 0, 0, 1}; }, BYTE_TOLERANCE));
    SetUnlit(*material, 0, 0, 1);
    target.Draw(material.get());
    EXPECT_EQ(block->Uploads, uploads) << "the diffuse colour is read from its own uniform";
    EXPECT_EQ(program->DrawValueWrites(), values + 1);
    EXPECT_TRUE(target.Matches([](const TVec&) { return TColor{0, 0, 1, 1}; }, BYTE_TOLERANCE));
    // A value of the block: its bytes go up, into the kept buffer or another the program keeps.
    material->SetAlphaCutoff(0.25f);
    target.Draw(material.get());
    const TUniformBufferStruct* now = material->ShaderDataBlock();
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(now->Uploads, now == block ? uploads + 1 : 1);
    constexpr std::size_t at =
        offsetof(TVantrelShaderData, Material) + offsetof(TVantrelShaderMaterial, AlphaCutoff);
    ASSERT_GT(now->Pushed.size(), at + sizeof(float) * 2);
    float held[2];
    std::memcpy(held, now->Pushed.data() + at, sizeof held);
    EXPECT_EQ(held[1], 0.25f);
}

// Draws that differ only in their matrices leave the block's bytes alone: the matrices go to the
// program's own uniforms (the normal matrix shows in the lighting of each draw), and a changed
// value sends only the span of the block that holds it.
TEST_F(DefaultMaterialDrawsGl, DrawsThatMoveOnlyLeaveTheBlockAlone) {
    TQuadTarget target(8);
    target.Context()->AddLight(WhiteDirectionalLight({0, 0, -1}));
    const auto material = NewGreyLambert();
    // The right half mirrored in z: its normal points away from the light, so it is black.
    const TMatrix3D left = Moved(-0.5f, 0.5f);
    const TMatrix3D right =
        TMatrix3D::CreateScaling({0.5f, 1, -1}) * TMatrix3D::CreateTranslation({0.5f, 0, 0});
    const auto pair = [&] {
        target.Draw(material.get(), left);
        target.Draw(material.get(), right);
    };
    const auto halves = [&](double ALeftGrey) {
        return target.Matches(
            [&](const TVec& APosition) {
                const double grey = APosition.X < 0 ? ALeftGrey : 0;
                return TColor{grey, grey, grey, 1};
            },
            BYTE_TOLERANCE);
    };
    pair();
    EXPECT_TRUE(halves(0.25));
    TShaderProgram* program = material->FindOwnProgram();
    ASSERT_NE(program, nullptr);
    const TUniformBufferStruct* block = material->ShaderDataBlock();
    ASSERT_NE(block, nullptr);
    const std::uint64_t uploads = block->Uploads;
    const std::uint64_t writes = program->DrawMatrixWrites(), values = program->DrawValueWrites();
    pair();
    pair();
    EXPECT_EQ(block->Uploads, uploads) << "only the matrices changed";
    EXPECT_EQ(program->DrawMatrixWrites(), writes)
        << "normals turn by the instance matrix: no uniform per draw";
    EXPECT_TRUE(halves(0.25));

    material->SetDiffuse({1, 1, 1, 1});
    pair();
    EXPECT_EQ(block->Uploads, uploads) << "the diffuse colour has a uniform of its own";
    EXPECT_EQ(program->DrawValueWrites(), values + 1) << "set once for both draws";
    EXPECT_TRUE(halves(1.0));
}

// The light slots past the count are read by no program: a change there alone uploads nothing,
// and a light that comes back into the count shows at once with its own values.
TEST_F(DefaultMaterialDrawsGl, LightSlotsPastTheCountAreNotComparedUntilTheCountReachesThem) {
    TQuadTarget target(4);
    auto* context = target.Context();
    const auto material = NewMaterial();
    material->SetUseLighting(true);
    material->SetShadingModel(smLambert);
    material->SetEmissive({0, 0, 0, 0});
    material->SetAmbient({0, 0, 0, 0});
    material->SetDiffuse({0.5f, 0.5f, 0.5f, 1}); // a quarter of each white light
    const auto grey = [&](double AR, double AG, double AB) {
        return target.Matches([&](const TVec&) { return TColor{AR, AG, AB, 1}; }, BYTE_TOLERANCE);
    };
    context->AddLight(WhiteDirectionalLight({0, 0, -1}));
    context->AddLight(WhiteDirectionalLight({0, 0, -1}));
    target.Draw(material.get());
    EXPECT_TRUE(grey(0.5, 0.5, 0.5)) << "two lights";
    context->RemoveLight(1);
    target.Draw(material.get());
    EXPECT_TRUE(grey(0.25, 0.25, 0.25)) << "one light";

    const TUniformBufferStruct* block = material->ShaderDataBlock();
    ASSERT_NE(block, nullptr);
    const std::uint64_t uploads = block->Uploads;
    material->ShaderData().Lights[3].Diffuse = {9, 9, 9, 1}; // past the count
    target.Draw(material.get());
    EXPECT_EQ(block->Uploads, uploads) << "a slot no program reads changed";
    EXPECT_TRUE(grey(0.25, 0.25, 0.25));

    // The second slot held the white light that went; a red one takes it, and is drawn red.
    TVantrelShaderLight red = WhiteDirectionalLight({0, 0, -1});
    red.Diffuse = {1, 0, 0, 1};
    context->AddLight(red);
    target.Draw(material.get());
    // The new count's bytes went up, into the kept buffer or into another the program keeps.
    const TUniformBufferStruct* now = material->ShaderDataBlock();
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(now->Uploads, now == block ? uploads + 1 : 1);
    EXPECT_TRUE(grey(0.5, 0.25, 0.25)) << "the white light and the red one";
}

// Materials of one program whose records are alike draw from one of the buffers the program
// keeps. The scene's values change behind them (the context's light, between their draws): each
// draw finds the buffer that holds its values or fills one, also when more sets of values take
// turns than the program keeps buffers for, and when a material's own block value sets it apart.
TEST_F(DefaultMaterialDrawsGl, MaterialsSharingABlockBufferSeeTheLightOfTheirOwnDraw) {
    TQuadTarget target(4);
    auto* context = target.Context();
    std::vector<TObjectPtr<TVantrelDefaultMaterial>> materials;
    for (int i = 0; i < 3; ++i) {
        auto material = NewMaterial();
        material->SetUseLighting(true);
        material->SetShadingModel(smLambert);
        material->SetEmissive({0, 0, 0, 0});
        material->SetAmbient({0, 0, 0, 0});
        material->SetDiffuse({0.5f, 0.5f, 0.5f, 1}); // a quarter of the light
        materials.push_back(std::move(material));
    }
    materials[2]->SetAlphaCutoff(0.125f); // a record of its own, with no visible effect
    const TColor lights[] = {{1, 1, 1, 1}, {1, 0, 0, 1}, {0, 1, 0, 1},
                             {0, 0, 1, 1}, {1, 1, 0, 1}, {0, 1, 1, 1}};
    context->AddLight(WhiteDirectionalLight({0, 0, -1}));
    for (int step = 0; step < 24; ++step) {
        const TColor& colour = lights[static_cast<std::size_t>(step * 5 % 6)];
        TVantrelShaderLight light = WhiteDirectionalLight({0, 0, -1});
        light.Diffuse = {static_cast<float>(colour[0]), static_cast<float>(colour[1]),
                         static_cast<float>(colour[2]), 1};
        context->RemoveLight(0);
        context->AddLight(light);
        target.Draw(materials[static_cast<std::size_t>(step % 3)].get());
        EXPECT_TRUE(target.Matches(
            [&](const TVec&) {
                return TColor{0.25 * colour[0], 0.25 * colour[1], 0.25 * colour[2], 1};
            },
            BYTE_TOLERANCE))
            << "step " << step;
    }
    const TShaderProgram* program = materials[0]->FindOwnProgram();
    ASSERT_NE(program, nullptr);
    for (const auto& material : materials)
        EXPECT_EQ(material->FindOwnProgram(), program);
    for (int i = 0; i < TShaderProgram::SHARED_BLOCKS; ++i)
        EXPECT_NE(program->SharedBlock(i), nullptr) << "more sets of values than buffers took turns";
}

TEST_F(DefaultMaterialDrawsGl, AMaterialMadeAfterAnotherWasFreedDrawsItsOwnColour) {
    TQuadTarget target(4);
    for (const TColor& colour : {TColor{1, 0, 0, 1}, TColor{0, 0, 1, 1}, TColor{0, 1, 0, 1}}) {
        const auto material = NewMaterial();
        SetUnlit(*material, float(colour[0]), float(colour[1]), float(colour[2]));
        target.Draw(material.get());
        EXPECT_TRUE(target.Matches([&](const TVec&) { return colour; }, BYTE_TOLERANCE));
    }
}

class TFailingLightsMaterial : public TVantrelDefaultMaterial {
public:
    void DoApplyLights(TVantrelContext*) override { throw Exception("no lights today"); }
};

TEST_F(DefaultMaterialDrawsGl, ApplyDrawsOneInstanceAtTheModelMatrixUnlessTheDrawHasInstances) {
    TQuadTarget target(4);
    auto* context = target.Context();
    const auto material = NewMaterial();
    const TMatrix3D model = Moved(0.25f, 0.5f);
    context->SetMatrix(model);
    material->Apply(context);
    EXPECT_EQ(context->InstanceCount(), 1);
    context->UnsetInstances();

    const TMatrix3D given[3] = {TMatrix3D::Identity, TMatrix3D::Identity, TMatrix3D::Identity};
    context->SetInstances(3, given);
    material->Apply(context);
    EXPECT_EQ(context->InstanceCount(), 3) << "the caller's instances stay";
    context->UnsetInstances();

    // An apply that fails after the matrices step leaves no instance for a later draw.
    const auto failing = CreateOwned<TFailingLightsMaterial>();
    EXPECT_THROW(failing->Apply(context), Exception);
    EXPECT_EQ(context->InstanceCount(), 0);
    context->SetInstances(3, given);
    EXPECT_THROW(failing->Apply(context), Exception);
    EXPECT_EQ(context->InstanceCount(), 3) << "the caller's instances are the caller's";
    context->UnsetInstances();

    // Drawn, the one instance places the quad: only the right half is covered.
    target.Draw(material.get(), Moved(0.5f, 0.5f));
    EXPECT_EQ(context->InstanceCount(), 0);
    EXPECT_TRUE(
        target.Matches([&](const TVec& APosition) { return APosition.X > 0 ? UnlitColour(1, 1, 1) : CLEAR; },
                       BYTE_TOLERANCE));
}

// Each instance's normals turn by the instance's own matrix, whatever the draw's matrix: of two
// instances the right one is mirrored in z, its normal points away from the light and it is black.
TEST_F(DefaultMaterialDrawsGl, EachInstanceIsLitByItsOwnMatrix) {
    TQuadTarget target(8);
    auto* context = target.Context();
    context->AddLight(WhiteDirectionalLight({0, 0, -1}));
    const auto material = NewGreyLambert();
    const TMatrix3D instances[2] = {Moved(-0.5f, 0.5f), TMatrix3D::CreateScaling({0.5f, 1, -1}) *
                                                            TMatrix3D::CreateTranslation({0.5f, 0, 0})};
    for (const TMatrix3D& draw : {TMatrix3D::Identity, TMatrix3D::CreateScaling({1, 1, -1})}) {
        context->Clear({TClearTarget::Color}, 0x00000000, 1, 0);
        context->SetInstances(2, instances);
        target.Draw(material.get(), draw);
        EXPECT_TRUE(target.Matches(
            [](const TVec& APosition) {
                const double grey = APosition.X < 0 ? 0.25 : 0;
                return TColor{grey, grey, grey, 1};
            },
            BYTE_TOLERANCE))
            << "draw matrix mirrored: " << (draw.m33 < 0);
    }
}

// Shader and program objects alive among the names 1 ... ABound (one name space in GL).
int LiveShaderObjects(GLuint ABound) {
    int live = 0;
    for (GLuint name = 1; name <= ABound; ++name)
        live += (glIsShader(name) ? 1 : 0) + (glIsProgram(name) ? 1 : 0);
    return live;
}

TEST_F(DefaultMaterialDrawsGl, AThousandLivesOfAMaterialLeaveNoShadersOrProgramsBehind) {
    TQuadTarget target(2);
    GLuint highest = 0;
    // Made, drawn, a switch changed, drawn again and freed; the last one (red) shows its colour.
    const auto live = [&](int ACycle) {
        const auto material = NewMaterial();
        const bool red = ACycle % 2 == 0;
        SetUnlit(*material, red ? 1.0f : 0.0f, red ? 0.0f : 1.0f, 0);
        target.Draw(material.get());
        material->SetUseSpecular(true); // new texts, the same colour when unlit
        target.Draw(material.get());
        for (TContextShader* shader : {material->VertexShader(), material->PixelShader()})
            highest = std::max(highest, GLuint(shader->Handle()));
        const TShaderProgram* program = material->FindOwnProgram();
        EXPECT_NE(program, nullptr);
        if (program)
            highest = std::max(highest, GLuint(program->Prog()));
    };
    live(0);
    const int programs = TVantrelContext::ProgramCount();
    const int shaders = TShaderManager::ShaderCount();
    constexpr GLuint BOUND = 1 << 16;
    const int objects = LiveShaderObjects(BOUND);
    for (int cycle = 1; cycle <= 1000; ++cycle)
        live(cycle);
    EXPECT_EQ(TVantrelContext::ProgramCount(), programs);
    EXPECT_EQ(TShaderManager::ShaderCount(), shaders);
    EXPECT_EQ(LiveShaderObjects(std::max(BOUND, highest)), objects);
    EXPECT_TRUE(target.Matches([](const TVec&) { return TColor{1, 0, 0, 1}; }, BYTE_TOLERANCE));
}

// A surface snippet that compiles but calls a function no stage defines, or does not compile.
const char* const UNRESOLVED_SNIPPET = "void MissingSurfaceStep(inout TLocals DATA);\n"
                                       "void SurfaceShader(inout TLocals DATA){\n"
                                       "  MissingSurfaceStep(DATA);\n"
                                       "}";
const char* const BROKEN_SNIPPET = "void SurfaceShader(inout TLocals DATA){\n"
                                   "  DATA.NoSuchMember = 1.0;\n"
                                   "}";

void SetSurfaceSnippet(TVantrelDefaultMaterial& AMaterial, const std::string& AText) {
    auto* node =
        AMaterial.FragmentShaderNode()->SourceCode()->FindNode<TVantrelSurfaceShaderFuncNode>("", true);
    ASSERT_NE(node, nullptr);
    node->SourceCode().SetText(AText);
    AMaterial.SetShadingModel(AMaterial.GetShadingModel()); // regenerates both texts
}

TEST_F(DefaultMaterialDrawsGl, AnInvalidSnippetRaisesTheLinkErrorWithTheDriversLog) {
    struct TCase {
        const char* Name;
        const char* Snippet;
        const char* InLog; // a word the driver's log holds
    };
    for (const TCase& c : {TCase{"unresolved function", UNRESOLVED_SNIPPET, "MissingSurfaceStep"},
                           TCase{"compile error", BROKEN_SNIPPET, ""}}) {
        SCOPED_TRACE(c.Name);
        TQuadTarget target(4);
        const auto material = NewMaterial();
        SetUnlit(*material, 0, 1, 0);
        SetSurfaceSnippet(*material, c.Snippet);
        const int programs = TVantrelContext::ProgramCount();
        try {
            target.Draw(material.get());
            ADD_FAILURE() << "the draw went through";
        } catch (const Exception& error) {
            EXPECT_EQ(error.Message().rfind("cannot create shader program: ", 0), 0u) << error.Message();
            EXPECT_NE(error.Message().find(c.InLog), std::string::npos) << error.Message();
            EXPECT_GT(error.Message().size(), std::string("cannot create shader program: ").size() + 40)
                << "the driver's log follows";
        }
        EXPECT_EQ(TVantrelContext::ProgramCount(), programs) << "no program is kept for the failed link";
        EXPECT_TRUE(target.Matches([](const TVec&) { return CLEAR; }, BYTE_TOLERANCE));
        VantrelTest::DrainGlErrors();

        // A valid snippet again: the next draw works.
        SetSurfaceSnippet(*material, "void SurfaceShader(inout TLocals DATA){\n}");
        target.Draw(material.get());
        EXPECT_TRUE(target.Matches([](const TVec&) { return TColor{0, 1, 0, 1}; }, BYTE_TOLERANCE));
    }
}

// The error goes to the log window once until the material changes: through a caller's hook, and
// without one to the engine's log window on the window system (the off-screen back end here),
// the shared window titled after the source and holding the error.
TEST_F(DefaultMaterialDrawsGl, AtDesignTimeTheErrorGoesToTheLogWindowOnce) {
    struct TOpened {
        std::string Title, Message;
        bool Reuse;
    };
    std::vector<TOpened> opened;
    const auto previous =
        TLogWindow::SetOpenHook([&](const std::string& ATitle, const std::string& AMessage, bool AReuse) {
            opened.push_back({ATitle, AMessage, AReuse});
        });
    TQuadTarget target(4);
    const auto source = CreateOwned<TComponent>(nullptr);
    source->SetName("Stone");
    source->SetDesigning(true);
    const auto material = CreateOwned<TVantrelDefaultMaterial>(source.get());
    SetUnlit(*material, 0, 1, 0);
    SetSurfaceSnippet(*material, UNRESOLVED_SNIPPET);
    target.Draw(material.get());
    target.Draw(material.get());
    ASSERT_EQ(opened.size(), 1u) << "one window until the material changes";
    EXPECT_EQ(opened[0].Title, "Stone (TComponent) - failed to compile shader ...");
    EXPECT_NE(opened[0].Message.find("MissingSurfaceStep"), std::string::npos) << opened[0].Message;
    EXPECT_TRUE(opened[0].Reuse);
    EXPECT_TRUE(material->ErrorOnBuildingShader());
    VantrelTest::DrainGlErrors();

    SetSurfaceSnippet(*material, "void SurfaceShader(inout TLocals DATA){\n}");
    target.Draw(material.get());
    EXPECT_FALSE(material->ErrorOnBuildingShader());
    EXPECT_TRUE(target.Matches([](const TVec&) { return TColor{0, 1, 0, 1}; }, BYTE_TOLERANCE));
    EXPECT_EQ(opened.size(), 1u);
    TLogWindow::SetOpenHook(previous);

    auto previousBackEnd = SetWindowBackEnd(std::make_unique<TOffscreenWindowBackEnd>());
    auto app = CreateOwned<TApplication>();
    app->Initialize();
    SetSurfaceSnippet(*material, UNRESOLVED_SNIPPET);
    target.Draw(material.get());
    VantrelTest::DrainGlErrors();
    TLoggingForm* window = TLoggingForm::GlobalLoggingForm;
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->Caption(), "Stone (TComponent) - failed to compile shader ...");
    EXPECT_NE(window->Memo()->Text().find("MissingSurfaceStep"), std::string::npos) << window->Memo()->Text();
    EXPECT_TRUE(window->Visible());
    app.reset();
    EXPECT_EQ(TLoggingForm::GlobalLoggingForm, nullptr);
    SetWindowBackEnd(std::move(previousBackEnd));
}

} // namespace
