// The voxel global-illumination pass on synthetic voxels: the shadow and reflection cones against
// CPU ports of them (trilinear reads with the texture's border), the light shafts' threshold and
// the uniform block against the driver's layout.
#include <gtest/gtest.h>

#include <epoxy/gl.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "GlFixture.h"
#include "PipelineFixture.h"
#include "UniformBlockLayout.h"
#include "lib/context/Vantrel.Context.Texturing.h"
#include "lib/context/Vantrel.Context.h"
#include "lib/pipeline/Vantrel.Controller.Passes.GlobalIllumination.h"
#include "lib/pipeline/Vantrel.Controller.Passes.Voxelize.h"
#include "lib/pipeline/Vantrel.Renderer.h"

namespace {

using namespace Platform;
using namespace Vantrel;
using VantrelTest::TFakeRenderViewport;

// Edge length of one cascade in voxels. The CPU image, the voxelizer's size and the upload must
// all agree on it; the image is 32 x 32 x 256.
constexpr int S = 32;
using TTexel = std::array<std::uint8_t, 4>;

// The voxel image as the GPU holds it: x fastest, 8 cascades of S slices.
struct TVoxels {
    std::vector<TTexel> Texels = std::vector<TTexel>(std::size_t(S) * S * 8 * S, TTexel{0, 0, 0, 0});
    // Cascade n starts at slice n * S, so At(0, 0, 32) is the first texel of cascade 1, element 32
    // * 32 * 32 = 32768. The indices are not checked.
    TTexel& At(int AX, int AY, int AZ) { return Texels[(std::size_t(AZ) * S + AY) * S + AX]; }

    // GL_LINEAR with a clamp-to-border of zero, as the pass reads it.
    std::array<float, 4> Sample(float AU, float AV, float AW) const {
        // Texel centres lie at half steps, hence the 0.5. A coordinate of 0.5 becomes 15.5 and
        // blends texels 15 and 16 equally; 0 becomes -0.5 and puts half the weight on the border.
        const float coords[3] = {AU * S - 0.5f, AV * S - 0.5f, AW * 8 * S - 0.5f};
        const int sizes[3] = {S, S, 8 * S};
        int base[3];
        float frac[3];
        for (int i = 0; i < 3; ++i) {
            // A plain cast would round -0.5 up to 0 and lose the border's share, so the value is
            // floored first.
            base[i] = int(std::floor(coords[i]));
            frac[i] = coords[i] - float(base[i]);
        }
        std::array<float, 4> result{};
        for (int corner = 0; corner < 8; ++corner) {
            float weight = 1;
            int index[3];
            bool inside = true;
            for (int i = 0; i < 3; ++i) {
                // The three bits of the corner number choose the lower or upper neighbour on x, y
                // and z.
                const int bit = (corner >> i) & 1;
                index[i] = base[i] + bit;
                weight *= bit ? frac[i] : 1 - frac[i];
                inside = inside && index[i] >= 0 && index[i] < sizes[i];
            }
            // Skipping a texel outside the image equals adding the zero border, while its weight
            // stays lost, so results darken towards the edge. The range is that of the whole
            // image: between two cascades the filter blends their adjoining slices.
            if (!inside || weight == 0)
                continue;
            const TTexel& t = Texels[(std::size_t(index[2]) * S + index[1]) * S + index[0]];
            for (int c = 0; c < 4; ++c)
                result[c] += weight * float(t[c]) / 255.0f;
        }
        return result;
    }
};

// CPU ports of the pass's voxel addressing and cones.
constexpr float SCALINGS[8] = {2, 4, 8, 16, 32, 48, 64, 128};

float SmoothStep(float AEdge0, float AEdge1, float AX) {
    const float t = std::clamp((AX - AEdge0) / (AEdge1 - AEdge0), 0.0f, 1.0f);
    return t * t * (3 - 2 * t);
}

// Picks the finest cascade whose half extent in SCALINGS reaches the point's distance from the
// centre. The limits are tried from the far end: at distance 3 the first one exceeded is 2, at
// index 6, which gives level 1 with half extent 4. A distance of exactly 2 stays in level 0, and
// beyond 64 it is level 7.
int Level(const TPoint3D& AP) {
    const float d = AP.Length();
    const float bounds[7] = {64, 48, 32, 16, 8, 4, 2};
    for (int i = 0; i < 7; ++i)
        if (d > bounds[i])
            return 7 - i;
    return 0;
}

TPoint3D Scaled(const TPoint3D& AP, int ALevel) {
    // Takes -extent..extent to 0..1. The point (3, 0, 0) in level 1 becomes x = (3 / 4 + 1) / 2 =
    // 0.875, with y and z at 0.5.
    return (AP * (1.0f / SCALINGS[ALevel]) + TPoint3D{1, 1, 1}) * 0.5f;
}

std::array<float, 4> Read(const TVoxels& AVoxels, const TPoint3D& AP, int ALevel) {
    const TPoint3D s = Scaled(AP, ALevel);
    // Squeezes z into the cascade's eighth of the image. A z of 0.5 in level 1 gives 0.0625 +
    // 0.125 = 0.1875, the middle of slices 32 to 63.
    return AVoxels.Sample(s.X, s.Y, s.Z / 8 + float(ALevel) / 8);
}

// Marches from the origin towards the light and gathers voxel alpha front to back. The march ends
// at AMax, at 128 units or once occlusion reaches 0.95. The result is scaled by the strength but
// not clamped, so it can exceed 1 and the caller has to limit it.
float ShadowCone(const TVoxels& AVoxels, TPoint3D AOrigin, TPoint3D ADirection, float AMax, float AStrength) {
    ADirection = ADirection.Normalize();
    float occlusion = 0, t = 0.1f;
    const float m = std::min(128.0f, AMax), coneFactor = std::tan(0.75f / 2);
    while (t < m && occlusion < 0.95f) {
        const TPoint3D p = AOrigin + ADirection * t;
        const int level = Level(p);
        // Each sample darkens only what is still unoccluded, so the sum cannot pass 1. The smooth
        // step grows with the distance travelled, so voxels right at the surface count for little.
        occlusion += (1 - occlusion) * Read(AVoxels, p, level)[3] * SmoothStep(0, m, std::sqrt(t) * 8);
        const float f = std::max(0.015f, SCALINGS[level] / S);
        // A step is at least one voxel of the current cascade, 2 / 32 = 0.0625 in level 0. The
        // widening cone takes over once t * coneFactor exceeds 1, at about t = 2.5.
        t += std::max(f, f * t * coneFactor);
    }
    return occlusion * AStrength;
}

// Marches along the normal and adds up voxel colour. Unlike the shadow cone it does not dim later
// samples by the alpha already met; alpha only ends the march when its sum reaches 1, and the
// colour is clamped at the end.
TPoint3D ReflectionCone(const TVoxels& AVoxels, TPoint3D AOrigin, TPoint3D ANormal) {
    ANormal = ANormal.Normalize();
    TPoint3D colour{0, 0, 0};
    float t = 0.1f, alphaSum = 0;
    const float coneFactor = std::tan(0.65f / 2);
    while (t < 128 && alphaSum < 1) {
        const TPoint3D p = AOrigin + ANormal * t;
        const int level = Level(p);
        const TPoint3D s = Scaled(p, level);
        if (!(std::fabs(s.X) < 1 && std::fabs(s.Y) < 1 && std::fabs(s.Z) < 1))
            break;
        // The weight stays small over the whole range: at t = 3 it is about 0.008, and at the far
        // end, t = 128, about 0.29.
        const float w = SmoothStep(0, 128, std::sqrt(t) * 4);
        const auto voxel = Read(AVoxels, p, level);
        colour = colour + TPoint3D{voxel[0], voxel[1], voxel[2]} * w;
        alphaSum += voxel[3] * w;
        const float f = std::max(0.025f, SCALINGS[level] / S);
        // The widening is halved here, so steps remain one voxel long until t is about 6.
        t += std::max(f, f * 0.5f * t * coneFactor);
    }
    return {std::clamp(colour.X, 0.0f, 1.0f), std::clamp(colour.Y, 0.0f, 1.0f),
            std::clamp(colour.Z, 0.0f, 1.0f)};
}

// AFrom is where the light stands, so the direction it shines in is the reverse, normalised. The
// default scattering of 0 keeps light shafts out of tests that do not ask for them.
TVantrelShaderLight DirectionalLight(const TPoint3D& AFrom, float AScattering = 0, float AIntensity = 1) {
    TVantrelShaderLight light{};
    light.LightType = 0;
    light.Position = TVector3D::Create(AFrom.X, AFrom.Y, AFrom.Z, 1);
    const TPoint3D direction = (AFrom * -1.0f).Normalize();
    light.Direction = TVector3D::Create(direction.X, direction.Y, direction.Z, 0);
    light.Diffuse = {1, 1, 1, 1};
    light.ConstantAttenuation = 1;
    light.Intensity = AIntensity;
    light.Scattering = TVector3D::Create(AScattering, 0.01f, 0.9f, 1);
    light.Enabled = 1;
    return light;
}

// Makes a square half-float texture with one value in all its pixels. The caller must free it.
TTexture* FloatPicture(int ASize, const std::array<float, 4>& AValue) {
    TVantrelTexture* texture = TVantrelTexture::Create();
    texture->SetStyle({TTextureStyle::RenderTarget});
    texture->SetComponents(TPixelFormatEx::RGBA16F);
    texture->SetFormat(TPixelFormatEx::RGBA);
    texture->SetDataType(dtHalfFloat);
    // Format and size have to be set before Initialize, as the upload below needs storage that
    // matches them.
    texture->SetSize(ASize, ASize);
    texture->Initialize();
    const std::vector<std::array<float, 4>> pixels(std::size_t(ASize) * ASize, AValue);
    glBindTexture(GL_TEXTURE_2D, GLuint(texture->Handle()));
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, ASize, ASize, GL_RGBA, GL_FLOAT, pixels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    // The binds above went straight to GL instead of through the context, so this helper, like the
    // others using raw calls, ends with a reset.
    VantrelTest::GlState().Reset();
    return texture;
}

class GlobalIllumGl : public VantrelTest::TPipelineTest {
protected:
    static constexpr int SIZE = 8;

    void SetUp() override {
        TPipelineTest::SetUp();
        Viewport.reset(Create<TFakeRenderViewport>(nullptr));
        Viewport->Width = SIZE;
        Viewport->Height = SIZE;
        Voxelizer = Create<TVantrelRenderPassVoxelize>(Viewport.get(), "Voxels");
        Voxelizer->SetVoxelSize(S);
        Pass = Create<TVantrelRenderPassGlobalIllum>(Viewport.get(), "GI");
        Pass->SetVoxelGeometry(Voxelizer);
        // A surface at the origin facing +X on every pixel.
        Position = FloatPicture(SIZE, {0, 0, 0, 1});
        Normals = FloatPicture(SIZE, {1, 0, 0, 0});
        Pass->SetPosition(Position);
        Pass->SetNormals(Normals);
        Context = Pass->Renderer()->EngineContext();
        // One record serves all runs of a test; changes to lights, strengths and voxels between
        // runs go through the pass, its context and the voxel texture.
        Record = Pass->CreateRenderPassInstance(Context);
    }
    void TearDown() override {
        // The record was made by the pass, so it goes before the viewport the pass was created
        // with. The two pictures go last because the pass holds raw pointers to them.
        Free(Record);
        Viewport.reset();
        Free(Position);
        Free(Normals);
        TPipelineTest::TearDown();
    }
    // Replaces the whole voxel image, so nothing from an earlier upload in the same test remains.
    // It stands in for a voxelization run, which these tests never make.
    void Upload(const TVoxels& AVoxels) {
        TTexture* texture = Voxelizer->GetTexture3D();
        texture->Initialize();
        glBindTexture(GL_TEXTURE_3D, GLuint(texture->Handle()));
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexSubImage3D(GL_TEXTURE_3D, 0, 0, 0, 0, S, S, 8 * S, GL_RGBA, GL_UNSIGNED_BYTE,
                        AVoxels.Texels.data());
        glBindTexture(GL_TEXTURE_3D, 0);
        VantrelTest::GlState().Reset();
        // Readable, as after a voxelization run.
        dynamic_cast<TVantrelTexture*>(texture)->SetImageAccessable(true);
    }
    // Runs the pass and reads the centre pixel of its output (0..1).
    std::array<float, 4> Run() {
        // The rectangle is drawn in pixels: the projection takes them onto the whole target.
        TMatrix3D screen = TMatrix3D::Identity;
        // With SIZE 8, x becomes x / 4 - 1 and y becomes 1 - y / 4, so pixel (0, 0) lands on (-1,
        // 1) and (8, 8) on (1, -1). The zero in m33 drops depth.
        screen.m11 = 2.0f / SIZE;
        screen.m22 = -2.0f / SIZE;
        screen.m33 = 0;
        screen.m41 = -1;
        screen.m42 = 1;
        Context->SetProjectionMatrix(screen);
        TRenderContext frame;
        Context->ExecuteRenderPass(Record, &frame);
        TTexture* output = Pass->GetOutputTexture();
        // The buffer is sized from the output texture and not from SIZE, so the read cannot
        // overrun if the pass uses another resolution.
        std::vector<std::array<float, 4>> pixels(std::size_t(output->Width()) * output->Height());
        glBindTexture(GL_TEXTURE_2D, GLuint(output->Handle()));
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, pixels.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        VantrelTest::GlState().Reset();
        // Half the pixels plus half a row: for an 8 x 8 output that is 32 + 4 = 36, column 4 of
        // row 4.
        return pixels[pixels.size() / 2 + std::size_t(output->Width()) / 2];
    }

    TObjectPtr<TFakeRenderViewport> Viewport;
    TVantrelRenderPassVoxelize* Voxelizer = nullptr;
    TVantrelRenderPassGlobalIllum* Pass = nullptr;
    TTexture* Position = nullptr;
    TTexture* Normals = nullptr;
    TVantrelContext* Context = nullptr;
    TRenderPass* Record = nullptr;
};

TEST_F(GlobalIllumGl, ShadowConesGatherOcclusionAsTheCpuPortDoes) {
    TVoxels full;
    // Opaque but black voxels give occlusion without adding reflected colour, which lets the test
    // expect a red channel of 0.
    for (TTexel& t : full.Texels)
        t = {0, 0, 0, 255};
    const TVoxels empty;
    const TPoint3D lightAt{60, 60, 60};
    Context->AddLight(DirectionalLight(lightAt));
    struct TCase {
        const TVoxels* Voxels;
        float Strength;
        const char* Name;
    };
    // Strength 10 drives the result into the clamp. At 0.4 it cannot exceed 0.4 * 0.4 = 0.16, so
    // that case compares the gathered occlusion itself, and the empty image checks that nothing is
    // shaded without voxels.
    for (const TCase& c : {TCase{&full, 10, "full, strength 10"}, TCase{&full, 0.4f, "full, strength 0.4"},
                           TCase{&empty, 10, "empty"}}) {
        Upload(*c.Voxels);
        Pass->SetShadowStrength(c.Strength);
        // The surface pictures put each pixel at the origin, so the cone starts there, and its
        // length is the distance to the light, about 103.9.
        const float shadow = ShadowCone(*c.Voxels, {0, 0, 0}, lightAt, lightAt.Length(), c.Strength);
        // After the factor 0.4 a shadow of 2.5 or more reaches the upper limit of 1.
        const float expected = std::clamp(shadow * 0.4f, 0.0f, 1.0f);
        const auto pixel = Run();
        EXPECT_NEAR(pixel[3], expected, 2.0f / 255) << c.Name;
        EXPECT_NEAR(pixel[0], 0, 1.0f / 255) << c.Name << ": no reflection, no shafts";
    }
    // Makes sure on the CPU side that the first case really tests the limit.
    EXPECT_GE(ShadowCone(full, {0, 0, 0}, lightAt, lightAt.Length(), 10) * 0.4f, 1.0f)
        << "full occupation at strength 10 shades to the composite's limit";
}

TEST_F(GlobalIllumGl, AReflectionConeGathersLitVoxelsAheadOfTheSurfaceThroughTheirCascade) {
    // Only cascade 1 (2 .. 4 units from the centre) holds light.
    TVoxels lit;
    // Slices 32 to 63 are cascade 1. A pass that read a wrong cascade would find black, and the
    // unequal colour channels would reveal swapped ones.
    for (int z = S; z < 2 * S; ++z)
        for (int y = 0; y < S; ++y)
            for (int x = 0; x < S; ++x)
                lit.At(x, y, z) = {200, 100, 50, 40};
    Upload(lit);
    Pass->SetReflectionStrength(0);
    auto pixel = Run();
    EXPECT_NEAR(pixel[0] + pixel[1] + pixel[2], 0, 1.0f / 255) << "strength 0 traces no cone";

    Pass->SetReflectionStrength(0.5f);
    // The cone starts at the origin along +X, the values in the position and normal pictures, and
    // the factor is the reflection strength set above.
    const TPoint3D expected = ReflectionCone(lit, {0, 0, 0}, {1, 0, 0}) * 0.5f;
    // Without this guard an expected colour near zero would let a black output pass the tolerance
    // of 3 / 255.
    ASSERT_GT(expected.X, 0.05f);
    pixel = Run();
    EXPECT_NEAR(pixel[0], expected.X, 3.0f / 255);
    EXPECT_NEAR(pixel[1], expected.Y, 3.0f / 255);
    EXPECT_NEAR(pixel[2], expected.Z, 3.0f / 255);
    EXPECT_NEAR(pixel[3], 0, 1.0f / 255) << "no lights, no shadow";
}

TEST_F(GlobalIllumGl, LightShaftsNeedAScatteringIntensityOfAtLeastOneTenThousandth) {
    // Empty voxels leave no reflection or occlusion, so colour in the output can only come from
    // the shafts.
    Upload(TVoxels{});
    for (auto [intensity, shows] : {std::pair{0.00009f, false}, std::pair{0.5f, true}}) {
        // Lights accumulate in the context; without clearing, the second round would run with
        // both.
        Context->ClearLights();
        // A light so strong that even the refused intensity would show.
        Context->AddLight(DirectionalLight({0, 50, 0}, intensity, 10000));
        const auto pixel = Run();
        if (shows)
            EXPECT_GT(pixel[0], 0.01f) << intensity;
        else
            EXPECT_EQ(pixel[0], 0.0f) << intensity;
    }
}

TEST_F(GlobalIllumGl, ACompositeRendererRunsItsVoxelAndIlluminationPassesOnlyAboveDetailZero) {
    auto renderer = CreateOwned<TForwardRenderer>("R", Viewport.get(), TRendererFlags{},
                                                  TOnRendererCreateCompositeTexture{});
    renderer->Apply();
    auto* voxels =
        dynamic_cast<TVantrelRenderPassVoxelize*>(renderer->EmbeddedController(TEmbeddedPassKind::Voxelize));
    auto* gi = dynamic_cast<TVantrelRenderPassGlobalIllum*>(
        renderer->EmbeddedController(TEmbeddedPassKind::GlobalIllum));
    ASSERT_NE(voxels, nullptr);
    ASSERT_NE(gi, nullptr);
    EXPECT_TRUE(voxels->IsInternalRenderPass());
    EXPECT_FALSE(voxels->GetEnabled());
    EXPECT_FALSE(gi->GetEnabled());
    EXPECT_EQ(renderer->GlobalIllumInput(), nullptr) << "the composite gets no input";
    // The illumination pass has to read the voxels of its own renderer, not those of the fixture's
    // voxelizer on the same viewport.
    EXPECT_EQ(gi->VoxelGeometry(), voxels);

    // Set while the detail is still 0, to show that the value reaches the pass once it is enabled.
    renderer->SetShadowStrength(0.7f);
    renderer->SetGlobalIllumDetail(1);
    EXPECT_TRUE(voxels->GetEnabled());
    EXPECT_TRUE(gi->GetEnabled());
    EXPECT_EQ(voxels->VoxelSize(), 32);
    EXPECT_FLOAT_EQ(gi->ShadowStrength(), 0.7f);
}

TEST_F(GlobalIllumGl, TheBlockRecordHasTheDriversLayout) {
    TGlobalIllumMaterial* material = Pass->GlobalIllumMaterial();
    ASSERT_NE(material, nullptr);
    material->Initialize();
    // Binding the shaders makes their linked program current, which is how the test gets its GL
    // name from the query below.
    Context->SetShaders(material->VertexShader(), material->PixelShader());
    GLint program = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    ASSERT_NE(program, 0);
    std::vector<VantrelTest::TBlockMember> members = {
        {"_ViewMatrix", offsetof(TGlobalIllumShaderData, ViewMatrix)},
        {"_ProjMatrix", offsetof(TGlobalIllumShaderData, ProjMatrix)},
        {"_CanvasSize", offsetof(TGlobalIllumShaderData, CanvasSize)},
        {"_VoxelCenter", offsetof(TGlobalIllumShaderData, VoxelCenter)},
        {"_GlobalIllum", offsetof(TGlobalIllumShaderData, GlobalIllum)},
        {"_VoxelSize", offsetof(TGlobalIllumShaderData, VoxelSize)},
        {"_ShadowStrength", offsetof(TGlobalIllumShaderData, ShadowStrength)},
        {"_Reflection", offsetof(TGlobalIllumShaderData, Reflection)},
        {"_NumberOfLights", offsetof(TGlobalIllumShaderData, NumberOfLights)},
    };
    // Adds the members of all 8 light entries, so the spacing between array elements is checked as
    // well as the offsets inside one.
    for (const auto& light :
         VantrelTest::ShaderLightMembers("_Lights", offsetof(TGlobalIllumShaderData, Lights), 8))
        members.push_back(light);
    // The C++ record must match the block byte for byte; a field moved, added or padded
    // differently on one side shows up here as a wrong offset or size.
    VantrelTest::ExpectBlockLayout(GLuint(program), "GlobalIllumShaderData", sizeof(TGlobalIllumShaderData),
                                   members);
    VantrelTest::GlState().Reset();
}

} // namespace
