// The sky material through the engine's context: its block against the offsets GL reports, the
// block's registration as the mode changes, and its pixels on a float target against the CPU
// (blank colour, the three fog modes, the fog's limits, the procedural sky in eight directions).
#include "GlFixture.h"
#include "QuadTarget.h"
#include "SkyReference.h"

#include "lib/context/Vantrel.Context.Shader.h"
#include "lib/materials/Vantrel.Material.SkyBox.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

using namespace Vantrel;
using namespace Platform;

namespace {

using VantrelTest::TColor;
using VantrelTest::TQuadTarget;
using VantrelTest::TVec;
using VantrelTest::Sky::TCamera;
using VantrelTest::Sky::TD3;

// Gives each test a material of its own on top of the GL context from the base fixture. Tests draw
// through a TQuadTarget with a raw pointer to the material and then look at the program, the block
// record or the pixels.
class SkyBoxMaterialGl : public VantrelTest::TGlTest {
protected:
    void SetUp() override {
        // The base fixture goes first here and last in TearDown, so the material and the shader
        // manager live and die inside its set-up. Between those two, the material is released
        // before the manager is shut down.
        TGlTest::SetUp();
        Material = CreateOwned<TVantrelSkyBoxMaterial>(nullptr);
    }
    void TearDown() override {
        Material.reset();
        TShaderManager::UnInitialize();
        TGlTest::TearDown();
    }
    // Looks up the program of a mode by its shader pair. Blank and procedural share VertexShader2
    // and differ only in the pixel shader, so a mix-up of those two modes shows only in the second
    // argument. Blank leaves the switch by break and is served by the last return, which gives
    // every path a result.
    TShaderProgram* Program(TVantrelSkyBoxMode AMode) const {
        switch (AMode) {
        case TVantrelSkyBoxMode::CubeMapSkyBox:
            return TVantrelContext::GetProgram(Material->CubeMapVertexShader(),
                                               Material->CubeMapPixelShader());
        case TVantrelSkyBoxMode::ProceduralSkyBox:
            return TVantrelContext::GetProgram(Material->VertexShader2(), Material->PixelShader2());
        case TVantrelSkyBoxMode::Blank:
            break;
        }
        return TVantrelContext::GetProgram(Material->VertexShader2(), Material->PixelShader3());
    }

    // Owned by the fixture. A test may release it early, as the freed-material test does, since
    // TearDown's reset on an empty pointer does nothing.
    TObjectPtr<TVantrelSkyBoxMaterial> Material;
};

// Compares the C++ record with the linked shader in all three modes, because each mode uses
// another program and each program carries its own declaration of the block. The record can only
// be uploaded as raw bytes if every field sits where GL expects it.
TEST_F(SkyBoxMaterialGl, BlockMatchesTheOffsetsGlReports) {
    struct TMember {
        const char* Name;
        std::size_t Offset;
    };
// Builds the shader name and the C++ offset from one field name, so the two cannot drift apart in
// the table. SKY_MEMBER(FogMode) becomes {"_FogMode", offsetof(TSkyBoxShaderData, FogMode)}. A new
// field therefore needs the same name in the shader with a leading underscore, and a line in this
// table to be checked.
#define SKY_MEMBER(AField)                                                                                   \
    TMember {                                                                                                \
        "_" #AField, offsetof(TSkyBoxShaderData, AField)                                                     \
    }
    const TMember members[] = {
        SKY_MEMBER(ModelViewProjMatrix),
        SKY_MEMBER(ModelMatrix),
        SKY_MEMBER(ViewMatrix),
        SKY_MEMBER(ProjMatrix),
        SKY_MEMBER(TimeInfo),
        SKY_MEMBER(EyePos),
        SKY_MEMBER(Diffuse),
        SKY_MEMBER(Emissive),
        SKY_MEMBER(Resolution),
        SKY_MEMBER(CrescentOfs),
        SKY_MEMBER(CrescentMoon),
        SKY_MEMBER(MoonSurface),
        SKY_MEMBER(DepolarizationFactor),
        SKY_MEMBER(Luminance),
        SKY_MEMBER(MieCoefficient),
        SKY_MEMBER(MieDirectionalG),
        SKY_MEMBER(MieV),
        SKY_MEMBER(MieZenithLength),
        SKY_MEMBER(MieKCoefficient),
        SKY_MEMBER(Primaries),
        SKY_MEMBER(NumMolecules),
        SKY_MEMBER(Rayleigh),
        SKY_MEMBER(RayleighZenithLength),
        SKY_MEMBER(RefractiveIndex),
        SKY_MEMBER(SunAngularDiameterDegrees),
        SKY_MEMBER(SunIntensityFactor),
        SKY_MEMBER(SunIntensityFalloffSteepness),
        SKY_MEMBER(TonemapWeighting),
        SKY_MEMBER(Turbidity),
        SKY_MEMBER(Inclination),
        SKY_MEMBER(Azimuth),
        SKY_MEMBER(StarDensity),
        SKY_MEMBER(StarProbe),
        SKY_MEMBER(StarSize),
        SKY_MEMBER(StarSpark),
        SKY_MEMBER(StarBrightness),
        SKY_MEMBER(StarColor),
        SKY_MEMBER(CloudColor),
        SKY_MEMBER(CloudIterations),
        SKY_MEMBER(CloudFrequency),
        SKY_MEMBER(CloudAmplitude),
        SKY_MEMBER(FogMode),
        SKY_MEMBER(FogDensity),
        SKY_MEMBER(FogStart),
        SKY_MEMBER(FogEnd),
        SKY_MEMBER(FogColor),
    };
#undef SKY_MEMBER
    TQuadTarget target(4);
    for (const TVantrelSkyBoxMode mode : {TVantrelSkyBoxMode::CubeMapSkyBox,
                                          TVantrelSkyBoxMode::ProceduralSkyBox, TVantrelSkyBoxMode::Blank}) {
        Material->SetMode(mode);
        // Drawn before the lookup so that the mode's program has been through a real draw. The
        // pixels do not matter here, which is why the target is tiny.
        target.Draw(Material.get());
        TShaderProgram* program = Program(mode);
        // ASSERT rather than EXPECT, as the next line dereferences the program.
        ASSERT_NE(program, nullptr) << int(mode);
        const GLuint name = GLuint(program->Prog());
        const GLuint block = glGetUniformBlockIndex(name, "SkyBoxShaderData");
        ASSERT_NE(block, GL_INVALID_INDEX) << int(mode);
        GLint size = 0;
        glGetActiveUniformBlockiv(name, block, GL_UNIFORM_BLOCK_DATA_SIZE, &size);
        // The offsets alone would not show a difference after the last field, so the total size is
        // compared as well.
        EXPECT_EQ(size, GLint(sizeof(TSkyBoxShaderData))) << int(mode);
        for (const TMember& member : members) {
            GLuint index = GL_INVALID_INDEX;
            // GL answers GL_INVALID_INDEX for a name it does not know. A renamed or dropped
            // uniform thus stops the test here with its name, before the offset query would be
            // given a bad index.
            glGetUniformIndices(name, 1, &member.Name, &index);
            ASSERT_NE(index, GL_INVALID_INDEX) << member.Name;
            // Starts at -1, which no field offset can equal, so a query that writes nothing cannot
            // pass.
            GLint offset = -1;
            glGetActiveUniformsiv(name, 1, &index, GL_UNIFORM_OFFSET, &offset);
            EXPECT_EQ(offset, GLint(member.Offset)) << member.Name << " mode " << int(mode);
        }
    }
}

// Follows the block's entry through procedural, blank and back to procedural. The rule under test
// is that only the program in use holds the entry, and holds it once, however many draws follow.
TEST_F(SkyBoxMaterialGl, ASwitchOfPairRegistersTheBlockOnceWithTheNewProgram) {
    TQuadTarget target(4);
    // Gives null both when the program is not there and when it holds no such block, so a null
    // result below means "not registered" in either case.
    const auto entry = [this](TVantrelSkyBoxMode AMode) {
        TShaderProgram* program = Program(AMode);
        return program ? program->GetUniformBufferByName("SkyBoxShaderData") : nullptr;
    };
    // No SetMode before this draw: the test also relies on a new material starting in procedural
    // mode.
    target.Draw(Material.get());
    TUniformBufferStruct* procedural = entry(TVantrelSkyBoxMode::ProceduralSkyBox);
    ASSERT_NE(procedural, nullptr);
    // Compares addresses, not contents. The entry points at the material's own record, so values
    // written by the setters need no second registration, but the entry must not outlive the
    // material.
    EXPECT_EQ(procedural->Data, &Material->ShaderData());
    // A literal on purpose: a comparison with sizeof would follow the record if it grew, while
    // this one fails and points to the change.
    EXPECT_EQ(procedural->Size, 560);
    target.Draw(Material.get());
    EXPECT_EQ(entry(TVantrelSkyBoxMode::ProceduralSkyBox), procedural) << "the same mode registers nothing";

    Material->SetMode(TVantrelSkyBoxMode::Blank);
    target.Draw(Material.get());
    EXPECT_EQ(entry(TVantrelSkyBoxMode::ProceduralSkyBox), nullptr) << "the pair left the block behind";
    ASSERT_NE(entry(TVantrelSkyBoxMode::Blank), nullptr);
    // The count shows that the block is the only entry, which a lookup by name could not tell from
    // a duplicate.
    EXPECT_EQ(Program(TVantrelSkyBoxMode::Blank)->UniformBufferCount(), 1);

    Material->SetMode(TVantrelSkyBoxMode::ProceduralSkyBox);
    // The first draw switches back and registers the block again. The second repeats the same mode
    // and must add nothing, so the count below is still 1.
    target.Draw(Material.get());
    target.Draw(Material.get());
    EXPECT_EQ(entry(TVantrelSkyBoxMode::Blank), nullptr);
    EXPECT_EQ(Program(TVantrelSkyBoxMode::ProceduralSkyBox)->UniformBufferCount(), 1)
        << "registered once again";
}

// Since the entries hold a pointer into the material, its programs have to go with it. Each mode
// is drawn once first so that all three programs exist.
TEST_F(SkyBoxMaterialGl, AFreedMaterialLeavesNoProgramBehind) {
    TQuadTarget target(4);
    for (const TVantrelSkyBoxMode mode : {TVantrelSkyBoxMode::CubeMapSkyBox,
                                          TVantrelSkyBoxMode::ProceduralSkyBox, TVantrelSkyBoxMode::Blank}) {
        Material->SetMode(mode);
        target.Draw(Material.get());
    }
    // Counted just before the release and compared as a difference, so programs that belong to
    // others do not disturb the result.
    const int programs = TVantrelContext::ProgramCount();
    Material.reset();
    EXPECT_EQ(TVantrelContext::ProgramCount(), programs - 3)
        << "no program keeps a block that points into the freed material";
}

// Blends all four channels in a straight line: AT 0 gives A, AT 1 gives B. AT is not limited here,
// so the caller has to pass 0 to 1.
TColor Mix(const TColor& A, const TColor& B, double AT) {
    return {A[0] + (B[0] - A[0]) * AT, A[1] + (B[1] - A[1]) * AT, A[2] + (B[2] - A[2]) * AT,
            A[3] + (B[3] - A[3]) * AT};
}

// Draws the blank sky under several fog settings and computes each pixel's colour again from its
// distance to the eye. The second half checks the limits on the values that reach the block
// record.
TEST_F(SkyBoxMaterialGl, BlankSkyIsTheDiffuseColourFoggedAsTheContextSays) {
    // The float target allows a tolerance of 2e-4. Steps of 1/255, about 0.004, would hide errors
    // of that size.
    TQuadTarget target(16, true);
    Material->SetMode(TVantrelSkyBoxMode::Blank);
    // These values are exact in float and in double, so the expected colour below starts from the
    // very same numbers.
    Material->SetDiffuse({0.25f, 0.5f, 0.75f, 1});
    const TColor diffuse{0.25, 0.5, 0.75, 1};
    const TColor fogColor{1, 0.5, 0, 1};
    // Fog gives the share of the sky's colour that remains before limiting: 1 means no fog, 0
    // means fog colour only.
    struct TCase {
        TVantrelFogMode Mode;
        bool Enabled, Allowed;
        float Density, Start, End;
        std::function<double(double)> Fog; // of the distance to the eye
    };
    // For linear fog from 1 to 2, a point at distance 1.25 keeps (2 - 1.25) / 1 = 0.75 of the sky.
    // The mix is then 0.25 toward the fog, and red becomes 0.25 + 0.75 * 0.25 = 0.4375. Fog that
    // is disabled in the context and fog the material does not allow must both leave the plain
    // diffuse colour. The case with start 0 has to stay last, because the check after the loop
    // reads what its draw left behind.
    const TCase cases[] = {
        {fmLinear, false, true, 0, 0, 0, [](double) { return 1.0; }},
        {fmLinear, true, true, 0, 1, 2, [](double d) { return (2 - d) / (2 - 1); }},
        {fmExp, true, true, 0.7f, 1, 2, [](double d) { return std::exp(-d * 0.7); }},
        {fmExp2, true, true, 0.7f, 1, 2, [](double d) { return std::exp(-(d * 0.7) * (d * 0.7)); }},
        {fmExp2, true, false, 0.7f, 1, 2, [](double) { return 1.0; }},
        // A start of 0 reaches the shader as 0.01.
        {fmLinear, true, true, 0, 0, 1.5f, [](double d) { return (1.5 - d) / (1.5 - 0.01); }},
    };
    for (const TCase& c : cases) {
        TVantrelFogSettings fog = TVantrelFogSettings::Create(c.Enabled, c.Mode, c.Density, c.Start, c.End);
        fog.Color = {float(fogColor[0]), float(fogColor[1]), float(fogColor[2]), float(fogColor[3])};
        // Fog belongs to the context, while the permission belongs to the material. The draw
        // brings the two together, so both are set before it.
        target.Context()->SetFog(fog);
        Material->SetAllowFog(c.Allowed);
        target.Draw(Material.get());
        EXPECT_TRUE(target.Matches(
            [&](const TVec& P) {
                // The linear formula leaves 0 to 1 outside its range: with start 1 and end 2, a
                // distance of 0.5 gives 1.5 and one of 2.5 gives -0.5. The clamp makes these full
                // sky and full fog.
                const double factor = std::clamp(c.Fog((P - VantrelTest::EYE).Length()), 0.0, 1.0);
                return Mix(diffuse, fogColor, 1 - factor);
            },
            2e-4))
            << "mode " << int(c.Mode) << " enabled " << c.Enabled << " allowed " << c.Allowed;
    }
    // Reads the record as the last case of the loop left it, where a start of 0 was asked for.
    EXPECT_EQ(Material->ShaderData().FogStart, 0.01f);

    // The limits show in the record only after a draw, since that is when the context's fog is
    // taken over. The same holds for the changes of SetAllowFog below.
    target.Context()->SetFog(TVantrelFogSettings::Create(true, fmLinear, 0, 5000, 200000));
    target.Draw(Material.get());
    EXPECT_EQ(Material->ShaderData().FogStart, 1000) << "start limited to 1000";
    EXPECT_EQ(Material->ShaderData().FogEnd, 100000) << "end limited to 100000";
    Material->SetAllowFog(false);
    target.Draw(Material.get());
    // The context's fog is still enabled, so the 0 comes from the material's refusal alone.
    EXPECT_EQ(Material->ShaderData().FogMode, 0);
    Material->SetAllowFog(true);
    target.Draw(Material.get());
    // Enabled linear fog gives 3, that is both bits. The linear mode itself must not look like the
    // 0 of fog switched off.
    EXPECT_EQ(Material->ShaderData().FogMode, 1 | 2);
}

// Renders the sky along six axes, one diagonal and toward the sun, and computes every compared
// pixel again on the CPU from the same settings. Stars, clouds and moon noise are off so that only
// the smooth terms are compared.
TEST_F(SkyBoxMaterialGl, ProceduralSkyFollowsTheCpuInEightDirections) {
    constexpr int size = 16;
    TQuadTarget target(size, true);
    Material->SetStarDensity(0);     // stars off
    Material->SetCloudIterations(0); // clouds off
    Material->SetMoonSurface(0);     // no surface noise on the moon
    // A reference to the live record, so the CPU side works with exactly the settings the shader
    // is given. The sun's position below is derived from it too and so has to come after the
    // setters.
    const TSkyBoxShaderData& data = Material->ShaderData();
    // Added to the fixed directions so that one view is sure to have the sun in the middle.
    const TD3 sun = VantrelTest::Sky::SunPosition(data, {}, size, size).Normalized();
    const TD3 directions[] = {{0, 0, -1}, {0, 0, 1}, {1, 0, 0},   {-1, 0, 0},
                              {0, -1, 0}, {0, 1, 0}, {1, -1, -1}, sun};
    // Float on the GPU beside double here: the scattering terms lose some digits in float.
    const double tolerance = 2e-3;
    for (const TD3& direction : directions) {
        const TCamera camera = TCamera::Looking(direction);
        // Clears alpha to 0 while the comparison expects 1. A pixel the quad failed to cover
        // therefore counts as wrong, even where the sky is nearly black.
        target.Context()->Clear({TClearTarget::Color}, 0x00000000, 1, 0);
        target.Context()->SetCameraMatrix(camera.View());
        target.Context()->SetProjectionMatrix(TCamera::Projection());
        // The quad 1 ahead of the eye, twice the view's width, facing it.
        const TMatrix3D model = TMatrix3D::CreateScaling({2, 2, 1}) *
                                TMatrix3D::CreateTranslation({0, 0, -1}) * camera.ViewToWorld();
        target.Draw(Material.get(), model);
        int compared = 0, wrong = 0;
        std::string report;
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x) {
                const TD3 ray = camera.Ray(x, y, size);
                // At the edge of a disk a tiny rounding difference decides whether a pixel lies
                // inside or outside, and the colour jumps. Such pixels say nothing about the
                // formulas and are left out.
                if (VantrelTest::Sky::NearDiskEdge(data, ray, {}, size, size))
                    continue;
                const TD3 expected = VantrelTest::Sky::ProceduralSky(data, ray, {}, size, size);
                const TColor actual = target.Pixel(x, y);
                ++compared;
                // The largest difference over the channels, with alpha expected to be 1, so one
                // bad channel is enough to fail the pixel.
                const double error =
                    std::max({std::abs(actual[0] - expected.X), std::abs(actual[1] - expected.Y),
                              std::abs(actual[2] - expected.Z), std::abs(actual[3] - 1)});
                // The counter only moves when the tolerance is exceeded, since && stops early. All
                // wrong pixels are counted, but only the first three are written out.
                if (error > tolerance && ++wrong <= 3)
                    report += " (" + std::to_string(x) + "," + std::to_string(y) + ") " +
                              std::to_string(actual[0]) + " " + std::to_string(actual[1]) + " " +
                              std::to_string(actual[2]) + " expected " + std::to_string(expected.X) + " " +
                              std::to_string(expected.Y) + " " + std::to_string(expected.Z) + ";";
            }
        // Keeps the edge filter honest: more than 192 of the 256 pixels must have been compared,
        // or zero wrong pixels would mean little.
        EXPECT_GT(compared, size * size * 3 / 4);
        EXPECT_EQ(wrong, 0) << "looking " << direction.X << "," << direction.Y << "," << direction.Z
                            << report;
    }
}

// Takes three images: stars and clouds on, both removed one way, both removed another way. The two
// removed images must be equal, differ from the first, and agree with the CPU sky.
TEST_F(SkyBoxMaterialGl, StarsAndCloudsAddToTheSkyUntilTheirSettingsRemoveThem) {
    constexpr int size = 16;
    TQuadTarget target(size, true);
    const TCamera camera = TCamera::Looking({0.3, -1, -0.2}); // toward the zenith, where stars shine
    target.Context()->SetCameraMatrix(camera.View());
    target.Context()->SetProjectionMatrix(TCamera::Projection());
    // The product scales the quad, moves it ahead of the eye and then turns it into the world, so
    // the order matters. A width of 200 at distance 100 covers the same angle as 2 at distance 1.
    const TMatrix3D model = TMatrix3D::CreateScaling({200, 200, 1}) *
                            TMatrix3D::CreateTranslation({0, 0, -100}) * camera.ViewToWorld();
    // Clears, draws and copies the target row by row, so pixel (x, y) is found at y * size + x.
    // The settings in force at the call decide the image.
    const auto image = [&] {
        target.Context()->Clear({TClearTarget::Color}, 0x00000000, 1, 0);
        target.Draw(Material.get(), model);
        std::vector<TColor> pixels;
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x)
                pixels.push_back(target.Pixel(x, y));
        return pixels;
    };
    Material->SetMoonSurface(0);
    Material->SetStarDensity(2);
    Material->SetStarProbe(0.5f);
    Material->SetCloudAmplitude(10);
    Material->SetCloudFrequency(0.5f);
    const std::vector<TColor> full = image();
    // First way of removal: a star size close to zero, and clouds whose colour has alpha 0.
    Material->SetStarSize(0.00005f);
    Material->SetCloudColor({1, 1, 1, 0});
    const std::vector<TColor> removed = image();
    // Second way, with the first one undone: the star size and the cloud alpha are large again, so
    // only the density and the iterations can be keeping the image clear.
    Material->SetStarDensity(0.5f);
    Material->SetStarSize(3);
    Material->SetCloudIterations(0);
    Material->SetCloudColor({1, 1, 1, 1});
    EXPECT_EQ(image(), removed) << "density below 1 and no iterations remove them as well";
    // Without this, settings that never showed a star or a cloud would pass the equality above.
    EXPECT_NE(full, removed);
    // The CPU sky reads the live record, so it is brought to the plain settings before the
    // comparison. The image under test was taken earlier and does not change.
    Material->SetStarDensity(0);
    Material->SetCloudIterations(0);
    Material->SetMoonSurface(0);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const TD3 expected = VantrelTest::Sky::ProceduralSky(Material->ShaderData(),
                                                                 camera.Ray(x, y, size), {}, size, size);
            const TColor actual = removed[std::size_t(y * size + x)];
            EXPECT_NEAR(actual[1], expected.Y, 2e-3) << x << "," << y;
        }
}

// The sky's emissive output (location 4), read from a float target beside the colour: the cube
// map's colour times the emissive colour scaled by its alpha, nothing for the blank sky or with
// the default emissive alpha 0, and the stars' term for the procedural sky.
TEST_F(SkyBoxMaterialGl, TheEmissiveOutputCarriesTheEmissiveColour) {
    constexpr int size = 8;
    TQuadTarget target(size, true);
    TObjectPtr<TVantrelTexture> glow(TVantrelTexture::Create());
    glow->SetComponents(TPixelFormatEx::RGBA32F);
    glow->SetFormat(TPixelFormatEx::RGBA);
    glow->SetDataType(dtFloat);
    glow->SetSize(size, size);
    glow->SetStyleEx({TTextureStyle::RenderTarget});
    glow->Initialize();
    // Attaches to whatever framebuffer is bound for drawing, which is why the target is
    // constructed before this.
    glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT4, GL_TEXTURE_2D, GLuint(glow->Handle()),
                           0);
    // The position in this list is the shader's output location: location 4 goes to attachment 4,
    // and outputs 1 to 3 are dropped.
    const GLenum buffers[] = {GL_COLOR_ATTACHMENT0, GL_NONE, GL_NONE, GL_NONE, GL_COLOR_ATTACHMENT4};
    glDrawBuffers(5, buffers);
    // Clears the emissive attachment, draws, and returns its pixels as four floats each. The clear
    // keeps one call's light out of the next. The read buffer is set back to the colour attachment
    // afterwards, where reads of the colour expect it.
    const auto emitted = [&](const TMatrix3D& AModel) {
        const float zero[4] = {0, 0, 0, 0};
        glClearBufferfv(GL_COLOR, 4, zero);
        target.Draw(Material.get(), AModel);
        std::vector<float> pixels(std::size_t(size * size * 4));
        glReadBuffer(GL_COLOR_ATTACHMENT4);
        glReadPixels(0, 0, size, size, GL_RGBA, GL_FLOAT, pixels.data());
        glReadBuffer(GL_COLOR_ATTACHMENT0);
        return pixels;
    };

    // A cube map of one colour on every face.
    TObjectPtr<TVantrelTexture> cube(TVantrelTexture::Create());
    cube->SetKind(TVantrelTextureKind::CubeMap);
    cube->SetSize(1, 1);
    cube->Initialize();
    const std::uint8_t bgra[4] = {64, 255, 128, 255}; // (0.5, 1, 0.25)
    cube->UpdateTexture(bgra, 4);
    Material->SetCubeMap(cube.get());
    Material->SetMode(TVantrelSkyBoxMode::CubeMapSkyBox);
    Material->SetDiffuse({1, 1, 1, 1});
    for (float value : emitted(TMatrix3D::Identity))
        ASSERT_EQ(value, 0.0f) << "the default emissive alpha is 0";
    // The colour is scaled by alpha 0.5, which gives the factors 0.5, 0.25 and 0.5.
    Material->SetEmissive({1, 0.5f, 1, 0.5f});
    const std::vector<float> cubeGlow = emitted(TMatrix3D::Identity);
    // The bytes are stored blue first, so red is 128 and blue is 64. Red comes to 128 / 255 * 0.5,
    // about 0.251, green to 0.25 and blue to about 0.125.
    const double expected[3] = {128 / 255.0 * 0.5, 1.0 * 0.25, 64 / 255.0 * 0.5};
    for (int i = 0; i < size * size; ++i)
        for (int c = 0; c < 3; ++c)
            ASSERT_NEAR(cubeGlow[std::size_t(i * 4 + c)], expected[c], 1e-3)
                << "pixel " << i << " channel " << c;

    // The emissive colour set above is still in force, so zeros here come from the mode and not
    // from the setting.
    Material->SetMode(TVantrelSkyBoxMode::Blank);
    for (float value : emitted(TMatrix3D::Identity))
        ASSERT_EQ(value, 0.0f) << "the blank sky emits nothing";

    // Stars toward the zenith: their term scaled by the emissive colour, and nothing without them.
    Material->SetMode(TVantrelSkyBoxMode::ProceduralSkyBox);
    const TCamera camera = TCamera::Looking({0.3, -1, -0.2});
    target.Context()->SetCameraMatrix(camera.View());
    target.Context()->SetProjectionMatrix(TCamera::Projection());
    const TMatrix3D model = TMatrix3D::CreateScaling({200, 200, 1}) *
                            TMatrix3D::CreateTranslation({0, 0, -100}) * camera.ViewToWorld();
    Material->SetMoonSurface(0);
    Material->SetCloudIterations(0);
    Material->SetStarDensity(2);
    Material->SetStarProbe(0.5f);
    // Factor 1 in every channel: this image is the stars' own term, the base for the scaled one.
    Material->SetEmissive({1, 1, 1, 1});
    const std::vector<float> full = emitted(model);
    // The factors are now 0.5, 0.25 and 0, all different, so swapped channels or a forgotten alpha
    // would show.
    Material->SetEmissive({1, 0.5f, 0, 0.5f});
    const std::vector<float> scaled = emitted(model);
    int shining = 0;
    for (std::size_t i = 0; i < full.size(); i += 4) {
        // Counts pixels with visible light. On a black image the ratios below would all hold, so
        // at least one star is required after the loop.
        shining += full[i] > 0.01f;
        EXPECT_NEAR(scaled[i], full[i] * 0.5, 1e-4);
        EXPECT_NEAR(scaled[i + 1], full[i + 1] * 0.25, 1e-4);
        EXPECT_EQ(scaled[i + 2], 0.0f);
    }
    EXPECT_GT(shining, 0) << "no star reached the emissive output";
    Material->SetStarDensity(0);
    for (float value : emitted(model))
        ASSERT_EQ(value, 0.0f) << "no stars, no emission";

    // Undone while the texture still exists: it is freed at the end of the scope, before the
    // target, which was declared first.
    glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT4, GL_TEXTURE_2D, 0, 0);
    glDrawBuffer(GL_COLOR_ATTACHMENT0);
}

} // namespace
