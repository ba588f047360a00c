// The default material on the GL context: the record's layout against the offsets the driver
// reports for a generated program, and the apply steps on the engine's context, read back from
// the record.
#include "GlFixture.h"
#include "GlesContext.h"
#include "ManualClock.h"
#include "TestText.h"

#include "lib/context/Vantrel.Context.Shader.h"
#include "lib/context/Vantrel.Context.h"
#include "lib/materials/Vantrel.Material.Default.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <set>
#include <string>
#include <vector>

using namespace Vantrel;
using namespace Platform;

namespace {

using VantrelTest::ShaderText;

// Each test starts with the GL setup of the base fixture and then registers the GLES context
// class. LinkOwnProgram later asks the context manager for its default class, so registration has
// to come before any test body runs.
class DefaultMaterialGl : public VantrelTest::TGlTest {
protected:
    void SetUp() override {
        TGlTest::SetUp();
        VantrelTest::RegisterTestGlesContext();
    }
};

// Looks up one uniform by its full reflected name, then queries one property of it. A name the
// program does not expose fails the expectation without ending the test, and the result stays -1.
// No member offset can equal -1, so the caller's own comparison fails too and the remaining names
// are still checked.
GLint UniformValue(GLuint AProgram, const char* AName, GLenum AWhat) {
    // Preset to the invalid value because GL leaves the output untouched when the call itself
    // raises an error, for example on a bad program name. An unknown uniform name yields the same
    // value, so one check covers both cases.
    GLuint index = GL_INVALID_INDEX;
    glGetUniformIndices(AProgram, 1, &AName, &index);
    EXPECT_NE(index, GL_INVALID_INDEX) << AName;
    GLint value = -1;
    if (index != GL_INVALID_INDEX)
        glGetActiveUniformsiv(AProgram, 1, &index, AWhat, &value);
    return value;
}

// Expands to a braced initialiser for TMember that pairs the GLSL name with the byte offset of the
// matching C++ field, counted from the start of the record. The path may go through array
// elements, as in Lights[31].Enabled.
#define MEMBER(AName, APath)                                                                                 \
    { AName, offsetof(TVantrelShaderData, APath) }

TEST_F(DefaultMaterialGl, RecordLayoutIsTheBlockLayoutTheDriverReports) {
    const auto material = CreateOwned<TVantrelDefaultMaterial>();
    material->SetUseLighting(true);
    // The program is built from the material's generated texts, so the offsets below come from the
    // block declaration that the material really emits, not from a copy kept in the test.
    const GLuint program = VantrelTest::BuildProgram(ShaderText(material->VertexShaderSource()),
                                                     ShaderText(material->FragmentShaderSource()));
    ASSERT_NE(program, 0u);
    GLint size = 0;
    // The driver's block size includes trailing padding. Comparing it with sizeof catches a member
    // added or dropped at the tail, or a different padding at the end, which the offsets of the
    // listed members could miss.
    glGetActiveUniformBlockiv(program, glGetUniformBlockIndex(program, "ShaderData"),
                              GL_UNIFORM_BLOCK_DATA_SIZE, &size);
    EXPECT_EQ(size, GLint(sizeof(TVantrelShaderData)));

    // Byte offset of the first texture element, from the start of the record: where the material
    // begins plus where its texture array begins. The texture rows of the table add the field's
    // offset inside one element to this.
    constexpr size_t TEXTURES =
        offsetof(TVantrelShaderData, Material) + offsetof(TVantrelShaderMaterial, Texture);
    struct TMember {
        const char* Name;
        size_t Offset;
    };
    // Besides the first elements, the table samples the last ones, Texture[15] and Lights[31],
    // where a wrong element size adds up. Texture 15 is expected 15 * 32 = 480 bytes past element
    // 0; the distance check near the end ties that 32 to the size of the C++ struct.
    const std::vector<TMember> members = {
        MEMBER("_ModelMatrix", ModelMatrix),
        MEMBER("_ModelViewProjectionMatrix", ModelViewProjectionMatrix),
        MEMBER("_ModelNormalMatrix", ModelNormalMatrix),
        MEMBER("_ViewMatrix", ViewMatrix),
        MEMBER("_ProjectionMatrix", ProjectionMatrix),
        MEMBER("_TimeInfo", TimeInfo),
        MEMBER("_EyePos", EyePos),
        MEMBER("_ViewDir", ViewDir),
        MEMBER("_ShadingModel", ShadingModel),
        MEMBER("_Material[0]._Emissive", Material[0].Emissive),
        MEMBER("_Material[0]._Ambient", Material[0].Ambient),
        MEMBER("_Material[0]._Diffuse", Material[0].Diffuse),
        MEMBER("_Material[0]._Specular", Material[0].Specular),
        MEMBER("_Material[0]._Clipping", Material[0].Clipping),
        MEMBER("_Material[0]._AlphaCutoff", Material[0].AlphaCutoff),
        MEMBER("_Material[0]._Displacement", Material[0].Displacement),
        MEMBER("_Material[0]._Features", Material[0].Features),
        MEMBER("_Material[0]._Shininess", Material[0].Shininess),
        MEMBER("_Material[0]._Textures", Material[0].Textures),
        MEMBER("_Material[0]._PoolTexturesOffset", Material[0].PoolTexturesOffset),
        MEMBER("_Material[0]._PoolTextures", Material[0].PoolTextures),
        {"_Material[0]._Texture[0]._Feature", TEXTURES + offsetof(TVantrelShaderTexture, Feature)},
        {"_Material[0]._Texture[0]._Tiling", TEXTURES + offsetof(TVantrelShaderTexture, Tiling)},
        {"_Material[0]._Texture[15]._Tiling", TEXTURES + 15 * 32 + offsetof(TVantrelShaderTexture, Tiling)},
        MEMBER("_Lights[0]._LightType", Lights[0].LightType),
        MEMBER("_Lights[0]._ShadowMap", Lights[0].ShadowMap),
        MEMBER("_Lights[0]._Position", Lights[0].Position),
        MEMBER("_Lights[0]._Direction", Lights[0].Direction),
        MEMBER("_Lights[0]._Ambient", Lights[0].Ambient),
        MEMBER("_Lights[0]._Diffuse", Lights[0].Diffuse),
        MEMBER("_Lights[0]._Specular", Lights[0].Specular),
        MEMBER("_Lights[0]._Scattering", Lights[0].Scattering),
        MEMBER("_Lights[0]._SpotCutOff", Lights[0].SpotCutoff),
        MEMBER("_Lights[0]._SpotCosCutoff", Lights[0].SpotCosCutoff),
        MEMBER("_Lights[0]._SpotExponent", Lights[0].SpotExponent),
        MEMBER("_Lights[0]._ConstantAttenuation", Lights[0].ConstantAttenuation),
        MEMBER("_Lights[0]._LinearAttenuation", Lights[0].LinearAttenuation),
        MEMBER("_Lights[0]._QuadraticAttenuation", Lights[0].QuadraticAttenuation),
        MEMBER("_Lights[0]._Intensity", Lights[0].Intensity),
        MEMBER("_Lights[0]._Enabled", Lights[0].Enabled),
        MEMBER("_Lights[31]._Enabled", Lights[31].Enabled),
        MEMBER("_LightsCount", LightsCount),
        MEMBER("_Options", Options),
        MEMBER("_ShadingIntensity", ShadingIntensity),
        MEMBER("_Brightness", Brightness),
        MEMBER("_FogMode", FogMode),
        MEMBER("_FogDensity", FogDensity),
        MEMBER("_FogStart", FogStart),
        MEMBER("_FogEnd", FogEnd),
        MEMBER("_FogColor", FogColor),
        MEMBER("_FrustumMin", FrustumMin),
        MEMBER("_FrustumMax", FrustumMax),
        MEMBER("_SceneMin", SceneMin),
        MEMBER("_SceneMax", SceneMax),
        MEMBER("_BoundaryMin", BoundaryMin),
        MEMBER("_BoundaryMax", BoundaryMax),
        MEMBER("_ViewSize", ViewSize),
        MEMBER("_ClippingPlane", ClippingPlane),
        MEMBER("_PassData[0]._ShadowMapMatrix", PassData[0].ShadowMapMatrix),
        MEMBER("_PassData[0]._ReflectTextureMatrix", PassData[0].ReflectTextureMatrix),
        MEMBER("_PassData[0]._RefractTextureMatrix", PassData[0].RefractTextureMatrix),
        MEMBER("_PassData[0]._ReflectionPower", PassData[0].ReflectionPower),
        MEMBER("_PassData[0]._RefractionPower", PassData[0].RefractionPower),
        MEMBER("_PassData[0]._TranslucentDistance", PassData[0].TranslucentDistance),
        MEMBER("_PassData[0]._NormalIntensity", PassData[0].NormalIntensity),
        MEMBER("_PassData[0]._ParallaxLevels", PassData[0].ParallaxLevels),
        MEMBER("_PassData[0]._PBRMetallic", PassData[0].PBRMetallic),
        MEMBER("_PassData[0]._PBRRoughness", PassData[0].PBRRoughness),
        MEMBER("_PassData[0]._PBRAO", PassData[0].PBRAO),
    };
    // A mismatch is reported with the member's name and the loop goes on. Since one wrong size
    // shifts what follows it, the first name reported usually points at the cause.
    for (const auto& member : members)
        EXPECT_EQ(UniformValue(program, member.Name, GL_UNIFORM_OFFSET), GLint(member.Offset)) << member.Name;
    // Matrices are four vec4 columns; the shadow matrices follow one another.
    EXPECT_EQ(UniformValue(program, "_ModelMatrix", GL_UNIFORM_MATRIX_STRIDE), 16);
    // Four columns with a stride of 16 make 64 bytes per matrix, so the C++ matrix must be exactly
    // that size for the array elements to line up.
    EXPECT_EQ(UniformValue(program, "_PassData[0]._ShadowMapMatrix", GL_UNIFORM_ARRAY_STRIDE),
              GLint(sizeof(TMatrix3D)));
    // GL reports an array stride for arrays of basic types, not for arrays of structs. The stride
    // is therefore measured as the distance between the same field in two neighbouring elements.
    // If both names were missing, the difference would be 0 and the check would still fail.
    EXPECT_EQ(UniformValue(program, "_Lights[1]._Position", GL_UNIFORM_OFFSET) -
                  UniformValue(program, "_Lights[0]._Position", GL_UNIFORM_OFFSET),
              GLint(sizeof(TVantrelShaderLight)));
    EXPECT_EQ(UniformValue(program, "_Material[0]._Texture[1]._Tiling", GL_UNIFORM_OFFSET) -
                  UniformValue(program, "_Material[0]._Texture[0]._Tiling", GL_UNIFORM_OFFSET),
              GLint(sizeof(TVantrelShaderTexture)));
    VantrelTest::GlState().DeleteProgram(program);
}

#undef MEMBER

// Builds a zeroed light whose intensity serves as a marker, so that a test can tell from the
// packed record which of the added lights landed in which slot.
TVantrelShaderLight Light(float AMarker, bool AEnabled) {
    TVantrelShaderLight light{};
    light.Intensity = AMarker;
    light.Enabled = AEnabled ? 1 : 0;
    return light;
}

TEST_F(DefaultMaterialGl, LightsArePackedUpToThirtyTwoEnabledOnes) {
    VantrelTest::TTestGlesTarget target(8, 4, false);
    auto* context = target.Context.get();
    const auto material = CreateOwned<TVantrelDefaultMaterial>();
    // Adds 41 lights with number 3 disabled, which leaves 40 enabled for 32 slots. Slots 0 to 2
    // hold lights 0 to 2, and from slot 3 on each slot holds the light numbered one higher, so
    // slot 31 holds light 32. Lights 33 to 40 find no room.
    for (int i = 0; i < 41; ++i)
        context->AddLight(Light(float(i), i != 3));
    material->Apply(context);
    // A reference into the material's own record, not a copy. The expectations after the second
    // Apply read the updated values through it without fetching the record again.
    const auto& data = material->ShaderData();
    EXPECT_EQ(data.LightsCount, 32);
    EXPECT_EQ(data.Lights[2].Intensity, 2.0f);
    EXPECT_EQ(data.Lights[3].Intensity, 4.0f); // the disabled light's slot goes to the next one
    EXPECT_EQ(data.Lights[31].Intensity, 32.0f);

    context->ClearLights();
    context->AddLight(Light(7, true));
    material->Apply(context);
    EXPECT_EQ(data.LightsCount, 1);
    EXPECT_EQ(data.Lights[0].Intensity, 7.0f);
    EXPECT_EQ(data.Lights[1].Intensity, 1.0f); // slots past the count keep what they held
}

TEST_F(DefaultMaterialGl, FogIsClampedAndItsModeWordCarriesTheSwitch) {
    VantrelTest::TTestGlesTarget target(4, 4, false);
    auto* context = target.Context.get();
    const auto material = CreateOwned<TVantrelDefaultMaterial>();
    // One fog setting together with what the record should hold after Apply: the combined mode
    // word and the limited start and end distances.
    struct TCase {
        bool Enabled;
        TVantrelFogMode Mode;
        float Start, End;
        std::int32_t Word;
        float ClampedStart, ClampedEnd;
    };
    // The lowest bit of the word is the switch and the bits above it give the mode: linear 2, exp
    // 4, exp2 8. Disabled exp thus gives 4, enabled exp2 gives 8 + 1 = 9 and enabled linear gives
    // 2 + 1 = 3. Distances are held between 0.1 and 1000, with fog off as well: 0 becomes 0.1 and
    // 5000 becomes 1000, while 10 and 20 pass unchanged.
    const TCase cases[] = {
        {false, fmExp, 0, 5000, 4, 0.1f, 1000},
        {true, fmExp2, 10, 20, 9, 10, 20},
        {true, fmLinear, -5, 0.05f, 3, 0.1f, 0.1f},
    };
    for (const auto& test : cases) {
        auto fog = TVantrelFogSettings::Create(test.Enabled, test.Mode, 0.25f, test.Start, test.End);
        // The channels all differ, so a swapped order would show up in the blue value read below.
        // These fractions are exact in binary, which allows comparison without a tolerance.
        fog.Color = {0.5f, 0.25f, 0.125f, 1};
        context->SetFog(fog);
        material->Apply(context);
        const auto& data = material->ShaderData();
        EXPECT_EQ(data.FogMode, test.Word);
        EXPECT_EQ(data.FogStart, test.ClampedStart);
        EXPECT_EQ(data.FogEnd, test.ClampedEnd);
        EXPECT_EQ(data.FogDensity, 0.25f);
        EXPECT_EQ(data.FogColor.B, 0.125f);
    }
}

TEST_F(DefaultMaterialGl, MatricesClippingPlaneOptionsAndNormalSign) {
    VantrelTest::TTestGlesTarget target(8, 4, false);
    auto* context = target.Context.get();
    const auto material = CreateOwned<TVantrelDefaultMaterial>();
    const TMatrix3D model = TMatrix3D::CreateScaling({2, 2, 2}) * TMatrix3D::CreateTranslation({1, 2, 3});
    context->SetMatrix(model);
    material->SetNormalIntensity(2);
    material->Apply(context);
    const auto& data = material->ShaderData();
    // Compares bytes, so the matrix must reach the record with its elements in the same order and
    // without any rounding. A transposed copy would fail because the translation makes the matrix
    // asymmetric.
    EXPECT_EQ(std::memcmp(&data.ModelMatrix, &model, sizeof model), 0);
    // The expected normal matrix is the inverse transpose of the model matrix. It is computed with
    // the same two operations in the same order, since the byte comparison leaves no room for a
    // result that differs in the last bit.
    const TMatrix3D normal = model.Inverse().Transpose();
    EXPECT_EQ(std::memcmp(&data.ModelNormalMatrix, &normal, sizeof normal), 0);
    // The view size comes from the target's 8 by 4 pixels; unequal sides reveal a swap of width
    // and height.
    EXPECT_EQ(data.ViewSize.X, 8.0f);
    EXPECT_EQ(data.ViewSize.Y, 4.0f);
    EXPECT_EQ(data.Options, 0);
    EXPECT_EQ(data.ClippingPlane.X, 0.0f);
    EXPECT_EQ(data.PassData[0].NormalIntensity, 2.0f);

    // The four plane coefficients should arrive as X, Y, Z and W of the record's clipping plane.
    // Options is compared for equality, so the clipping flag must be set and no other flag with
    // it.
    context->ActivateClipPlane(0, TPlaneF::Create(0.0, 0.0, 1.0, -0.5));
    // The inverse setting is carried by the sign of the normal intensity: the 2 set earlier
    // becomes -2 in the record and needs no flag of its own.
    material->SetInverseNormalMapping(true);
    material->Apply(context);
    EXPECT_EQ(data.Options, VANTREL_OPTION_CLIPPING_PLANE);
    EXPECT_EQ(data.ClippingPlane.Z, 1.0f);
    EXPECT_EQ(data.ClippingPlane.W, -0.5f);
    EXPECT_EQ(data.PassData[0].NormalIntensity, -2.0f);

    // The options are built anew on each Apply: the clipping flag has to go when the translucent
    // one comes. The plane must return to zero as well, unlike the light slots past the count,
    // which keep their old contents.
    context->DeactivateClipPlane(0);
    context->SetTranslucentRendering(true);
    context->SetTranslucentDistance(12);
    material->Apply(context);
    EXPECT_EQ(data.Options, VANTREL_OPTION_TRANSLUCENT);
    EXPECT_EQ(data.ClippingPlane.Z, 0.0f);
    EXPECT_EQ(data.PassData[0].TranslucentDistance, 12.0f);
    context->SetTranslucentRendering(false);
}

TEST_F(DefaultMaterialGl, TimeFollowsTheClockWhileMeasured) {
    // The clock is created before the material, so the material's start time is already taken from
    // the manual clock. Being declared first, it is also destroyed last and outlives the objects
    // that read it.
    VantrelTest::TManualClock clock;
    VantrelTest::TTestGlesTarget target(4, 4, false);
    const auto material = CreateOwned<TVantrelDefaultMaterial>();
    const float start = material->ShaderData().TimeInfo.X;
    clock.AdvanceMs(1500);
    material->Apply(target.Context.get());
    EXPECT_EQ(material->ShaderData().TimeInfo.W, 0.0f); // not measured yet

    // Switching measurement on refreshes the time at once, before any Apply. Hence X is already
    // later than the value it had at creation, by the 1500 ms that passed in between.
    material->SetMeasureTime(true);
    // Copied as a number because the next Apply rewrites the record.
    const float reset = material->ShaderData().TimeInfo.X;
    EXPECT_GT(reset, start);
    clock.AdvanceMs(500);
    material->Apply(target.Context.get());
    const auto& time = material->ShaderData().TimeInfo;
    // After a measured Apply, Z holds the previous time and Y the current one, here 500 ms apart.
    // W holds the total elapsed time and includes the stretch before measurement began: 1500 ms +
    // 500 ms = 2.0 s.
    EXPECT_EQ(time.Z, reset);
    EXPECT_FLOAT_EQ(time.Y, reset + 0.5f);
    EXPECT_DOUBLE_EQ(time.W, 2.0f); // since the material was made
}

TEST_F(DefaultMaterialGl, PoolsLargerThanTheRecordFillOnlyItsSixteenElements) {
    VantrelTest::TTestGlesTarget target(4, 4, false);
    const auto material = CreateOwned<TVantrelDefaultMaterial>();
    // Twenty entries exceed the sixteen elements of the record by four. Each stores its own index
    // in the tiling, so element 15 can be recognised by the value 15.
    for (int i = 0; i < 20; ++i) {
        auto& entry = material->Textures()->Add();
        entry.DisplayName = "Layer" + std::to_string(i);
        entry.Tiling = {float(i), 1};
    }
    // Taken by value before Apply. The light count and the pass data act as sentinels: if entries
    // 16 to 19 were written past the end of the array, they would land in other fields of the
    // record.
    const TVantrelShaderPassData before = material->ShaderData().PassData[0];
    const auto lightsCount = material->ShaderData().LightsCount;
    material->Apply(target.Context.get());
    const auto& data = material->ShaderData();
    // The count field reports the true number of entries, not the number of elements filled, so it
    // may exceed the array length.
    EXPECT_EQ(data.Material[0].Textures, 20);
    EXPECT_EQ(data.Material[0].Texture[15].Tiling.X, 15.0f);
    EXPECT_EQ(data.LightsCount, lightsCount);
    EXPECT_EQ(data.PassData[0].ParallaxLevels, before.ParallaxLevels);
}

// Gives the material's registered shaders their GL objects and links their program into the
// class-wide list, as the context's shader binding does, when that has not happened yet.
TShaderProgram* LinkOwnProgram(TVantrelDefaultMaterial& AMaterial) {
    for (TContextShader* shader : {AMaterial.VertexShader(), AMaterial.PixelShader()}) {
        // A shader that already has a GL object is left alone, so repeated calls for the same
        // material do not compile it again.
        if (!shader || shader->Handle() != 0)
            continue;
        const auto* source = shader->GetSourceByArch(TContextShaderArch::GLSL);
        shader->SetHandle(TShaderProgram::BuildShader(
            shader->Kind() == TContextShaderKind::VertexShader ? GL_VERTEX_SHADER : GL_FRAGMENT_SHADER,
            source->Code, false));
    }
    // Another material with the same texts may already have a linked program. Reusing it keeps the
    // list free of duplicates, and the tests on sharing and on program counts depend on that.
    if (TShaderProgram* program = AMaterial.FindOwnProgram())
        return program;
    auto program = TShaderProgram::Create(TContextManager::DefaultContextClass(), AMaterial.VertexShader(),
                                          AMaterial.PixelShader());
    // The class-wide list is created on first need, so it may still be null when no program has
    // been linked before.
    if (!TVantrelContext::FPrograms)
        TVantrelContext::FPrograms = new std::vector<TShaderProgram*>();
    // The pointer is stored before the smart pointer lets go of it. If growing the list throws,
    // the program is still freed; after the release, the list's entry keeps it reachable and the
    // caller gets a plain pointer it must not delete.
    TVantrelContext::FPrograms->push_back(program.get());
    return program.release();
}

// Applies once so the shaders are registered, links, and applies again.
TShaderProgram* ApplyLinked(TVantrelDefaultMaterial& AMaterial, TContext3D* AContext) {
    AMaterial.Apply(AContext);
    TShaderProgram* program = LinkOwnProgram(AMaterial);
    // By now the program can be found, so this Apply can connect the record to it. The tests
    // expect a non-null ShaderDataBlock after this call.
    AMaterial.Apply(AContext);
    return program;
}

// The record goes up into a buffer its program keeps, which the program reads its block from:
// nothing is registered on the program, and the next apply binds it again.
TEST_F(DefaultMaterialGl, TheBlockComesFromABufferTheProgramKeeps) {
    VantrelTest::TTestGlesTarget target(4, 4, false);
    const auto material = CreateOwned<TVantrelDefaultMaterial>();
    TShaderProgram* program = ApplyLinked(*material, target.Context.get());
    ASSERT_EQ(material->FindOwnProgram(), program);
    // Returns nothing because the ASSERT macros need a void function. A failed ASSERT leaves the
    // lambda, not the whole test.
    const auto check = [&] {
        const TUniformBufferStruct* block = material->ShaderDataBlock();
        ASSERT_NE(block, nullptr);
        ASSERT_NE(block->Buffer, nullptr);
        // The block belongs to the program, as its shared block 0, while its data pointer leads
        // straight to this material's record.
        EXPECT_EQ(block, program->SharedBlock(0));
        EXPECT_EQ(block->Data, &material->ShaderData());
        EXPECT_EQ(block->Size, VANTREL_SHADER_DATA_SIZE);
        EXPECT_EQ(program->UniformBufferCount(), 0);
        const auto prog = GLuint(program->Prog());
        // The block index is the program's own number for the block; the binding point is a slot
        // of the context. Both halves must agree: the program has to read its block from the
        // material's binding point, and the buffer bound at that point has to be the one the block
        // keeps.
        const GLuint index = glGetUniformBlockIndex(prog, "ShaderData");
        ASSERT_NE(index, GL_INVALID_INDEX);
        GLint binding = -1;
        glGetActiveUniformBlockiv(prog, index, GL_UNIFORM_BLOCK_BINDING, &binding);
        EXPECT_EQ(binding, GLint(TVantrelDefaultMaterial::SHADER_DATA_BINDING));
        GLint bound = 0;
        glGetIntegeri_v(GL_UNIFORM_BUFFER_BINDING, TVantrelDefaultMaterial::SHADER_DATA_BINDING, &bound);
        EXPECT_EQ(GLuint(bound), block->Buffer->Handle());
    };
    check();
    // A second Apply with nothing changed must leave the same state, so the same check runs again.
    material->Apply(target.Context.get());
    check();
}

TEST_F(DefaultMaterialGl, FreedOrRegeneratedMaterialsLeaveNoProgramsOrShadersBehind) {
    VantrelTest::TTestGlesTarget target(4, 4, false);
    // Counts from before the test are the baseline, because both lists are shared by the whole
    // process and may already hold entries.
    const int programs = TVantrelContext::ProgramCount();
    const int shaders = TShaderManager::ShaderCount();
    {
        const auto first = CreateOwned<TVantrelDefaultMaterial>();
        const auto second = CreateOwned<TVantrelDefaultMaterial>();
        TShaderProgram* firstProgram = ApplyLinked(*first, target.Context.get());
        TShaderProgram* secondProgram = ApplyLinked(*second, target.Context.get());
        EXPECT_EQ(firstProgram, secondProgram) << "the same texts share one program";
        EXPECT_EQ(TVantrelContext::ProgramCount(), programs + 1);
        // Programs are shared between equal texts but shaders are not: two materials with a vertex
        // and a fragment shader each give four.
        EXPECT_EQ(TShaderManager::ShaderCount(), shaders + 4);
        // Each pass switches the lighting of the first material and so regenerates its texts. When
        // its setting equals that of the second material it must return to the shared program,
        // otherwise it must get a different one. The comparison is written so that the default
        // setting does not matter.
        for (int cycle = 0; cycle < 20; ++cycle) {
            first->SetUseLighting(cycle % 2 == 0);
            TShaderProgram* program = ApplyLinked(*first, target.Context.get());
            ASSERT_NE(program, nullptr);
            EXPECT_EQ(program == secondProgram, first->GetUseLighting() == second->GetUseLighting());
            EXPECT_NE(first->ShaderDataBlock(), nullptr);
        }
        // After twenty changes just the variants in use may remain: one program if both materials
        // agree, two if they differ. The shader count stays at four, so replaced shaders must have
        // been released.
        EXPECT_EQ(TVantrelContext::ProgramCount(),
                  programs + (first->GetUseLighting() == second->GetUseLighting() ? 1 : 2));
        EXPECT_EQ(TShaderManager::ShaderCount(), shaders + 4);
        EXPECT_EQ(second->FindOwnProgram(), secondProgram);
    }
    // The inner scope has destroyed both materials, so the counts must be back at the baseline.
    EXPECT_EQ(TVantrelContext::ProgramCount(), programs);
    EXPECT_EQ(TShaderManager::ShaderCount(), shaders);
}

// A draw's fragment program has the values the record holds for it written in (light count, fog
// mode, options), so their branches leave the text; other values get a program of their own, and
// values met before find the program made for them.
TEST_F(DefaultMaterialGl, FragmentProgramsAreSpecialisedForADrawsConstantValues) {
    VantrelTest::TTestGlesTarget target(4, 4, false);
    auto& context = *target.Context;
    const auto material = CreateOwned<TVantrelDefaultMaterial>();
    material->SetUseLighting(true);
    // A fog and translucency setting with the two expressions expected in the generated text,
    // where the record's values stand in place of the field names.
    struct TCase {
        bool Fog;
        TVantrelFogMode Mode;
        bool Translucent;
        const char* FogTest; // as the fragment text reads it
        const char* Translucency;
    };
    // The numbers are the record's words: disabled linear fog is 2, enabled linear is 3 and
    // enabled exp is 5, while the options word is 2 with translucency on and 0 without. The first
    // two cases differ in the fog switch alone and must still get separate shaders.
    const TCase cases[] = {{false, fmLinear, false, "(2 & GLI_FOG_ENABLED)", "(0 & c_IsTranslucent)"},
                           {true, fmLinear, false, "(3 & GLI_FOG_ENABLED)", "(0 & c_IsTranslucent)"},
                           {true, fmExp, true, "(5 & GLI_FOG_ENABLED)", "(2 & c_IsTranslucent)"}};
    std::vector<TContextShader*> made;
    // The first round records the shader made for each case. The second goes through the same
    // cases again and expects the recorded pointers, which shows that earlier variants are kept
    // while others are in use.
    for (int round = 0; round < 2; ++round)
        for (const TCase& c : cases) {
            SCOPED_TRACE(c.FogTest);
            context.SetFog(TVantrelFogSettings::Create(c.Fog, c.Mode, 0.01f, 1, 100));
            context.SetTranslucentRendering(c.Translucent);
            material->Apply(&context);
            TContextShader* shader = material->PixelShader();
            ASSERT_NE(shader, nullptr);
            const std::string text = ShaderText(*shader->GetSourceByArch(TContextShaderArch::GLSL));
            EXPECT_NE(text.find(c.FogTest), std::string::npos);
            EXPECT_NE(text.find(c.Translucency), std::string::npos);
            EXPECT_NE(text.find("for(int i = 0; i < 0; i++){"), std::string::npos) << "no lights";
            // The test on the field must be gone from the code, yet its declaration has to stay:
            // removing it from the block would shift the members after it away from their offsets
            // in the record.
            EXPECT_EQ(text.find("_FogMode &"), std::string::npos);
            EXPECT_NE(text.find("  int _FogMode;"), std::string::npos) << "the block keeps its layout";
            if (round == 0)
                made.push_back(shader);
            else
                EXPECT_EQ(shader, made[std::size_t(&c - cases)]) << "made once per set of values";
        }
    // Counts distinct pointers. Without this, the second round would also pass if one shader
    // object were rewritten in place for all the cases.
    EXPECT_EQ(std::set<TContextShader*>(made.begin(), made.end()).size(), std::size(cases));
    // Lights of one type: their count and their type are written in; another type is not.
    TVantrelShaderLight point{};
    point.LightType = 1;
    point.Enabled = 1;
    // With two lights of type 1, both the loop limit 2 and the type are constants in the text.
    // Adding one light of type 2 raises the limit to 3 and makes the type vary, so the text must
    // read it from the block for each light.
    for (const int spots : {0, 1}) {
        context.ClearLights();
        context.AddLight(point);
        context.AddLight(point);
        if (spots) {
            TVantrelShaderLight spot = point;
            spot.LightType = 2;
            context.AddLight(spot);
        }
        material->Apply(&context);
        const std::string text =
            ShaderText(*material->PixelShader()->GetSourceByArch(TContextShaderArch::GLSL));
        EXPECT_NE(text.find(spots ? "i < 3;" : "i < 2;"), std::string::npos);
        // The two checks mirror each other: the type is either assigned as a constant or read from
        // the light's entry, and the text must not contain both forms or neither.
        EXPECT_EQ(text.find("LOCALS.LightType = 1;") != std::string::npos, spots == 0);
        EXPECT_EQ(text.find("_Lights[p_Index]._LightType") == std::string::npos, spots == 0);
    }
    context.ClearLights();
    context.SetFog({});
    context.SetTranslucentRendering(false);
}

} // namespace
