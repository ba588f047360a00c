// The default material without a GL context: the record's initial values, the feature switches
// as defines of both builders, clamped values, sampler declarations and program registration.
#include "TestText.h"
#include "lib/materials/Vantrel.Material.Default.GLSL.h"
#include "lib/materials/Vantrel.Material.Default.Nodes.h"
#include "lib/materials/Vantrel.Material.Default.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace Vantrel;
using namespace Platform;

namespace {

using VantrelTest::ShaderText;

using TMaterialPtr = TObjectPtr<TVantrelDefaultMaterial>;

// The returned pointer owns the material, so each call gives a separate object with its own
// switches and shader texts, and letting the pointer go ends that material.
TMaterialPtr NewMaterial() {
    return CreateOwned<TVantrelDefaultMaterial>();
}

// Two sources are read here. Most values come from a bare record made by Create(), while the pass
// values, the time and the back pointer are read from a complete material.
TEST(DefaultMaterial, RecordStartsWithTheDocumentedValues) {
    const TVantrelShaderData data = TVantrelShaderData::Create();
    EXPECT_EQ(data.ShadingModel, 2);
    EXPECT_EQ(data.ShadingIntensity, 1.0f);
    EXPECT_EQ(data.Brightness, 1.0f);
    EXPECT_EQ(data.ViewSize.Z, 1.0f);
    EXPECT_EQ(data.ViewSize.W, 1000.0f);
    EXPECT_EQ(data.FogMode, 3);
    EXPECT_EQ(data.FogDensity, 0.001f);
    EXPECT_EQ(data.FogStart, 100.0f);
    EXPECT_EQ(data.FogEnd, 500.0f);
    EXPECT_EQ(data.FogColor.A, 1.0f);
    EXPECT_EQ(data.LightsCount, 0);
    EXPECT_EQ(data.Material[0].Shininess, 32.0f);
    // Index 15 is the last of the sixteen entries in the shader's texture array, so this shows
    // that the default tiling is filled in up to the end and not just for the first texture.
    EXPECT_EQ(data.Material[0].Texture[15].Tiling.X, 1.0f);
    // An identity matrix would have 1 here. The record starts with a zero model matrix, which
    // would collapse every point, so a real matrix has to be written before the record is of use
    // for drawing.
    EXPECT_EQ(data.ModelMatrix.m11, 0.0f);
    // A point (x, y, z, 1) times the bias lands at (x, y, z) / 2 + 1/2.
    const TVector3D biased = TVector3D::Create(-1, 1, 0, 1) * VANTREL_TEXTURE_BIAS_MATRIX;
    // By component, x gives -1/2 + 1/2 = 0, y gives 1/2 + 1/2 = 1, z gives 0/2 + 1/2 = 0.5, and w
    // stays 1. Halves are exact in floating point, so an exact comparison is fine.
    EXPECT_EQ(biased, TVector3D::Create(0, 1, 0.5f, 1));

    const auto material = NewMaterial();
    const auto& pass = material->ShaderData().PassData[0];
    EXPECT_EQ(pass.NormalIntensity, 1.0f);
    EXPECT_EQ(pass.ParallaxLevels, 16);
    EXPECT_EQ(pass.PBRMetallic, 0.25f);
    EXPECT_EQ(pass.PBRRoughness, 0.75f);
    EXPECT_EQ(pass.PBRAO, 1.0f);
    const auto& time = material->ShaderData().TimeInfo;
    // The time itself is not fixed, so only the relation is checked: X and Y start equal.
    EXPECT_EQ(time.X, time.Y);
    EXPECT_EQ(time.W, 0.0f);
    // Addresses are compared, so the reference has to lead back to this very material and not to
    // an equal one.
    EXPECT_EQ(material->Ref()->Material, material.get());
}

// One row of the switch table. Act runs on a fresh material and the three lists are then checked
// against its builders. An empty list asserts nothing: a define that is named in no list is
// unchecked, not absent.
struct TSwitchCase {
    const char* Name;
    std::function<void(TVantrelDefaultMaterial&)> Act;
    std::vector<std::string> Vertex;     // defined in the vertex builder afterwards
    std::vector<std::string> Fragment;   // defined in the fragment builder afterwards
    std::vector<std::string> NotDefined; // in neither
};

TEST(DefaultMaterial, SwitchesSetTheirDefinesOnTheirBuilders) {
    using M = TVantrelDefaultMaterial;
    // The first row is the state the others start from: the clipping plane and Blinn-Phong are
    // already defined. That is why the Lambert and PBR rows have to show BLINNPHONG gone, and not
    // merely their own define present.
    const std::vector<TSwitchCase> cases = {
        {"fresh",
         [](M&) {},
         {"CLIPPINGPLANE", "BLINNPHONG"},
         {"CLIPPINGPLANE", "BLINNPHONG"},
         {"LIGHTING", "USE_TEXTURE", "USE_SPECULAR", "PHONG", "PBR"}},
        {"lighting", [](M& m) { m.SetUseLighting(true); }, {"LIGHTING"}, {"LIGHTING"}, {}},
        {"texture0 adds texturing to both",
         [](M& m) { m.SetUseTexture0(true); },
         {"USE_TEXTURE"},
         {"USE_TEXTURE", "USE_TEXTURE0"},
         {}},
        {"texture0 off keeps texturing",
         [](M& m) {
             // Switching the texture on brings USE_TEXTURE along, but switching it off takes away
             // only USE_TEXTURE0. The two calls therefore do not cancel out, and general texturing
             // stays defined in both builders.
             m.SetUseTexture0(true);
             m.SetUseTexture0(false);
         },
         {"USE_TEXTURE"},
         {"USE_TEXTURE"},
         {"USE_TEXTURE0"}},
        {"texturing off clears texture0 for good",
         [](M& m) {
             // The middle call clears texture0 together with texturing, and the last call restores
             // texturing alone. The earlier setting is not remembered, so a caller who wants the
             // texture back has to set it again.
             m.SetUseTexture0(true);
             m.SetUseTexturing(false);
             m.SetUseTexturing(true);
         },
         {"USE_TEXTURE"},
         {"USE_TEXTURE"},
         {"USE_TEXTURE0"}},
        {"colour clipping is the fragment's",
         [](M& m) { m.SetUseColorClipping(true); },
         {},
         {"USE_COLORCLIP"},
         {}},
        {"PBR specular texture",
         [](M& m) { m.SetUsePBRSpecularTexture(true); },
         {},
         {"SpecularMapTexture"},
         {}},
        {"Lambert removes every model define",
         [](M& m) { m.SetShadingModel(smLambert); },
         {},
         {},
         {"PHONG", "BLINNPHONG", "PBR"}},
        {"PBR", [](M& m) { m.SetShadingModel(smPBR); }, {"PBR"}, {"PBR"}, {"PHONG", "BLINNPHONG"}},
        {"standard shadows",
         [](M& m) { m.SetShadows(true); },
         {"SHADOW", "SHADOWMAPPING", "USE_TEXTURE"},
         {"SHADOW", "SHADOWMAPPING", "USE_TEXTURE"},
         {"VARIANCESHADOWMAPPING"}},
        {"variance shadows",
         [](M& m) {
             // Shadows come first because a method chosen without them writes no define. The
             // method then replaces SHADOWMAPPING, which SetShadows had put there, so the two
             // method defines do not stand side by side.
             m.SetShadows(true);
             m.SetShadowMethod(TVantrelShadowMethod::VarianceShadowMapping);
         },
         {"SHADOW", "VARIANCESHADOWMAPPING"},
         {"SHADOW", "VARIANCESHADOWMAPPING"},
         {"SHADOWMAPPING"}},
        {"method without shadows changes nothing",
         [](M& m) { m.SetShadowMethod(TVantrelShadowMethod::VarianceShadowMapping); },
         {},
         {},
         {"SHADOW", "SHADOWMAPPING", "VARIANCESHADOWMAPPING", "USE_TEXTURE"}},
        {"shadows off",
         [](M& m) {
             // Turning shadows off removes SHADOW and the method define, but the USE_TEXTURE that
             // turning them on had added remains.
             m.SetShadows(true);
             m.SetShadows(false);
         },
         {"USE_TEXTURE"},
         {"USE_TEXTURE"},
         {"SHADOW", "SHADOWMAPPING", "VARIANCESHADOWMAPPING"}},
        {"depth",
         [](M& m) { m.SetDepthMapping(true); },
         {"DEPTH", "USE_TEXTURE"},
         {"DEPTH", "USE_TEXTURE"},
         {}},
        {"environment clears reflections and refractions",
         [](M& m) {
             // The later call wins. Environment is set last, so it has to clear both switches set
             // before it.
             m.SetReflections(true);
             m.SetRefractions(true);
             m.SetEnvironment(true);
         },
         {"ENVIRONMENT"},
         {"ENVIRONMENT"},
         {"REFLECTION", "REFRACTION"}},
        {"reflections clear environment",
         [](M& m) {
             // The same exclusion the other way round: here reflections come last and environment
             // has to give way.
             m.SetEnvironment(true);
             m.SetReflections(true);
         },
         {"REFLECTION"},
         {"REFLECTION"},
         {"ENVIRONMENT"}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.Name);
        // Every row gets its own material, so a switch set by one row cannot leak into the next
        // and the order of the rows does not matter.
        const auto material = NewMaterial();
        test.Act(*material);
        // The builders are asked for only after Act has run, so what is read here are the defines
        // as the switches left them.
        for (const auto& name : test.Vertex)
            EXPECT_TRUE(material->VertexShaderNode()->Defined(name)) << name;
        for (const auto& name : test.Fragment)
            EXPECT_TRUE(material->FragmentShaderNode()->Defined(name)) << name;
        // A define in this list must be missing from both builders; finding it in one of them is
        // enough to fail the row.
        for (const auto& name : test.NotDefined) {
            EXPECT_FALSE(material->VertexShaderNode()->Defined(name)) << name;
            EXPECT_FALSE(material->FragmentShaderNode()->Defined(name)) << name;
        }
        // The texts follow the switches at once.
        EXPECT_EQ(ShaderText(material->VertexShaderSource()), material->VertexShaderNode()->ToString());
        EXPECT_EQ(ShaderText(material->FragmentShaderSource()), material->FragmentShaderNode()->ToString());
        // This holds for the fresh row too, where no switch was touched: a material that has not
        // been registered yet also counts as needing an update.
        EXPECT_TRUE(material->NeedsShaderUpdate());
    }
    // The defines showed that environment and reflections exclude each other. The getters must
    // tell the same story, so the switch that lost reads as false and not as last set.
    const auto material = NewMaterial();
    EXPECT_FALSE(material->GetUseLighting());
    material->SetEnvironment(true);
    material->SetReflections(true);
    EXPECT_FALSE(material->GetEnvironment());
    EXPECT_TRUE(material->GetReflections());
}

TEST(DefaultMaterial, ValuesAreClampedAndCutoffWritesItsFlag) {
    const auto material = NewMaterial();
    // Most of these values lie beyond one end of their range and are pulled back to the nearest
    // bound: 11 becomes 10 for the brightness, -2 becomes 0 for the roughness. The occlusion bias
    // of 0.5 is inside its range and passes unchanged.
    material->SetShadingIntensity(-1);
    material->SetBrightness(11);
    material->SetNormalIntensity(20);
    material->SetParallaxLevels(1);
    material->SetMetallicBias(2);
    material->SetRoughnessBias(-2);
    material->SetAOBias(0.5f);
    // This is a reference to the material's live record, not a copy, so the setters called further
    // down show through it without asking for the record again.
    const auto& data = material->ShaderData();
    EXPECT_EQ(data.ShadingIntensity, 0.0f);
    EXPECT_EQ(data.Brightness, 10.0f);
    EXPECT_EQ(material->GetNormalIntensity(), 10.0f);
    EXPECT_EQ(data.PassData[0].ParallaxLevels, 4);
    // The other end of the same range: 1 was raised to 4, and 1000 is lowered to 256.
    material->SetParallaxLevels(1000);
    EXPECT_EQ(data.PassData[0].ParallaxLevels, 256);
    EXPECT_EQ(data.PassData[0].PBRMetallic, 1.0f);
    EXPECT_EQ(data.PassData[0].PBRRoughness, 0.0f);
    EXPECT_EQ(data.PassData[0].PBRAO, 0.5f);

    // X holds the flag as 1 or 0 and Y holds the threshold. The threshold is set while the flag is
    // still off and must be kept until the flag is turned on.
    material->SetAlphaCutoff(0.3f);
    material->SetUseAlphaCutoff(true);
    EXPECT_EQ(data.Material[0].AlphaCutoff.X, 1.0f);
    EXPECT_EQ(data.Material[0].AlphaCutoff.Y, 0.3f);
    // Only the flag goes back to 0. The threshold of 0.3 survives, so the cutoff can be turned on
    // again without setting the value anew.
    material->SetUseAlphaCutoff(false);
    EXPECT_EQ(data.Material[0].AlphaCutoff.X, 0.0f);
    EXPECT_EQ(data.Material[0].AlphaCutoff.Y, 0.3f);

    material->SetShadingModel(smPhong);
    // The record keeps the model as a plain number. Phong is 1, where a new record holds 2, and
    // the getter has to turn that number back into the enum value.
    EXPECT_EQ(data.ShadingModel, 1);
    EXPECT_EQ(material->GetShadingModel(), smPhong);
}

TEST(DefaultMaterial, PoolEntriesBecomeSamplersSingleOrAsOneArray) {
    const auto material = NewMaterial();
    auto* pool = material->Textures();
    // Add() returns a reference to the entry in the pool, so the fields are written in place. A
    // dynamic entry keeps its own sampler even when the pool is declared as an array.
    const auto add = [&](const char* AName, TContextShaderKind AKind, bool ADynamic = false) {
        auto& entry = pool->Add();
        entry.DisplayName = AName;
        entry.ShaderKind = AKind;
        entry.IsDynamic = ADynamic;
    };
    // The vertex entry stands second on purpose of the count: NormalMapTexture is item 3 of the
    // pool but the third pixel sampler, with index 2. Numbering samplers by their place in the
    // pool would fail below.
    add("Texture0", TContextShaderKind::PixelShader);
    add("DisplacementMapTexture", TContextShaderKind::VertexShader);
    add("ShadowMapTexture0", TContextShaderKind::PixelShader, true);
    add("NormalMapTexture", TContextShaderKind::PixelShader);

    // The index goes in by reference and is moved on by one for each variable, so three pixel
    // samplers starting at 0 leave it at 3.
    std::int32_t index = 0;
    auto variables = material->DoGetTextureShaderVariables(TContextShaderKind::PixelShader, index);
    ASSERT_EQ(variables.size(), 3u);
    EXPECT_EQ(variables[0].Name, "Texture0");
    EXPECT_EQ(variables[2].Name, "NormalMapTexture");
    EXPECT_EQ(variables[2].Index, 2);
    EXPECT_EQ(index, 3);
    EXPECT_EQ(material->ShaderData().Material[0].PoolTextures, 0);
    // Besides returning the variables, the call declares the samplers in the fragment builder,
    // which is why the name can be found in the builder's text.
    EXPECT_NE(material->FragmentShaderNode()->ToString().find("_NormalMapTexture"), std::string::npos);

    pool->DeclareAsArray = true;
    // The index still holds 3 from the first call, so it is set back to let both calls start
    // alike.
    index = 0;
    variables = material->DoGetTextureShaderVariables(TContextShaderKind::PixelShader, index);
    ASSERT_EQ(variables.size(), 3u);
    // Only the entries that are not dynamic are numbered, and they are numbered among themselves.
    // The shadow map between them keeps its name and takes no slot, so the normal map becomes
    // element 1 and not 2.
    EXPECT_EQ(variables[0].Name, "PoolTexture[0]");
    EXPECT_EQ(variables[1].Name, "ShadowMapTexture0");
    EXPECT_EQ(variables[2].Name, "PoolTexture[1]");
    EXPECT_EQ(variables[2].ShaderKind, 1);
    // Three pixel samplers less the dynamic one leave two, and the same number must be the size of
    // the array declared in the shader.
    EXPECT_EQ(material->ShaderData().Material[0].PoolTextures, 2);
    const std::string fragment = material->FragmentShaderNode()->ToString();
    EXPECT_NE(fragment.find("_PoolTexture[2]"), std::string::npos);
    // Changing to an array must also take out the single sampler that the first call had declared,
    // or the texture would be declared twice.
    EXPECT_EQ(fragment.find("_NormalMapTexture"), std::string::npos);
    // The lookup returns the address of the pool's own entry, compares names with their case, and
    // answers null when nothing matches.
    EXPECT_EQ(material->FindTexturePoolEntryByName("NormalMapTexture"), &pool->Items(3));
    EXPECT_EQ(material->FindTexturePoolEntryByName("normalmaptexture"), nullptr);
}

TEST(DefaultMaterial, RegistrationNamesAreUniqueAndReplacedShadersLeaveTheManager) {
    // The shader count is shared by all materials, so the test checks the change against this
    // starting value and not an absolute number.
    const int before = TShaderManager::ShaderCount();
    {
        // Both materials live only inside this block, so the check after it sees what their
        // destruction leaves behind.
        const auto first = NewMaterial();
        const auto second = NewMaterial();
        first->DoUpdateShaderProgram();
        second->DoUpdateShaderProgram();
        ASSERT_NE(first->VertexShader(), nullptr);
        const std::string name = first->VertexShader()->Name();
        // The name is 8 characters of prefix, 16 digits and 4 characters of ending, 28 in all.
        ASSERT_EQ(name.size(), std::string("default-.fvs").size() + 16);
        EXPECT_EQ(name.substr(0, 8), "default-");
        // Searching from position 8, the first character that is not an upper-case hexadecimal
        // digit must be the dot at 28 - 4 = 24, so all sixteen places between are digits.
        EXPECT_EQ(name.find_first_not_of("0123456789ABCDEF", 8), name.size() - 4);
        // Both stages of one material share its program id and differ only in the ending.
        EXPECT_EQ(first->PixelShader()->Name(), "default-" + first->ProgramId() + ".fps");
        EXPECT_NE(first->ProgramId(), second->ProgramId());
        // Two materials with two stages each add four shaders.
        EXPECT_EQ(TShaderManager::ShaderCount(), before + 4);

        // A regenerated text registered again under the same name is the new text.
        first->SetUseLighting(true);
        first->DoUpdateShaderProgram();
        // The replaced shader has to leave as the new one arrives, so the count stays where it
        // was.
        EXPECT_EQ(TShaderManager::ShaderCount(), before + 4);
        const auto* source = first->VertexShader()->GetSourceByArch(TContextShaderArch::GLSL);
        ASSERT_NE(source, nullptr);
        // The registered code is not the builder's text as it stands but that text after
        // CompiledProgramText, so the expected value takes the same path.
        EXPECT_EQ(std::string(source->Code.begin(), source->Code.end()),
                  TVantrelDefaultMaterial::CompiledProgramText(first->VertexShaderNode()->ToString(),
                                                               TVantrelDefaultMaterial::TStage::Vertex));
        // Setting the lighting had made the program stale; registering it again clears the flag.
        EXPECT_FALSE(first->NeedsShaderUpdate());
    }
    EXPECT_EQ(TShaderManager::ShaderCount(), before);
}

// Switches set one after another (as a source is made or read) make the texts stale; the texts
// are written once, when they are next asked for, and show every switch.
class TTextCountingMaterial : public TVantrelDefaultMaterial {
public:
    // These count calls of the overrides below. C++ does not dispatch to a derived class while its
    // base is being constructed, so a call from the base constructor would not be counted.
    int VertexTexts = 0, FragmentTexts = 0;

protected:
    // The override counts and then leaves the work to the base class, so the text is the same as
    // that of an ordinary material.
    void DoSetupVertexShader() override {
        ++VertexTexts;
        TVantrelDefaultMaterial::DoSetupVertexShader();
    }
    void DoSetupFragmentShader() override {
        ++FragmentTexts;
        TVantrelDefaultMaterial::DoSetupFragmentShader();
    }
};

TEST(DefaultMaterial, SwitchesSetInARowWriteTheTextsOnceWhenAskedFor) {
    // The temporary material lives to the end of this statement; the string keeps its text as the
    // reference for a material with untouched switches.
    const std::string plain = ShaderText(NewMaterial()->FragmentShaderSource());
    const auto material = CreateOwned<TTextCountingMaterial>();
    // Making the material may already have written a fragment text, so the later counts are taken
    // relative to this one.
    const int made = material->FragmentTexts;
    material->SetUseLighting(true);
    material->SetUseSpecular(true);
    material->SetShadingModel(smPhong);
    EXPECT_EQ(material->FragmentTexts, made) << "nothing asked for a text yet";
    EXPECT_NE(ShaderText(material->FragmentShaderSource()), plain);
    EXPECT_EQ(material->FragmentTexts, made + 1);
    // The returned text is not used; the call is made only to cause the vertex text to be written.
    ShaderText(material->VertexShaderSource());
    EXPECT_EQ(material->VertexTexts, 1) << "made and switched, the vertex text was written once";
    EXPECT_EQ(material->FragmentTexts, made + 1);
    // The switches back as they were: one more text, the plain one.
    material->SetUseLighting(false);
    material->SetUseSpecular(false);
    // Blinn-Phong is the model a new material starts with, so this completes the return to the
    // first state.
    material->SetShadingModel(smBlinnPhong);
    EXPECT_EQ(ShaderText(material->FragmentShaderSource()), plain);
    EXPECT_EQ(material->FragmentTexts, made + 2);
}

// A material makes its builders' trees only to write its texts and frees them afterwards, until
// a caller asks for a builder: from then on the trees stay, edits and all. Switches and texts
// read the same whichever way; the trees made are counted.
TEST(DefaultMaterial, BuilderTreesAreMadeForTheTextsAndKeptOnceHandedOut) {
    // The counter covers all builders, so each step below compares it with a value read just
    // before.
    const auto trees = [] { return TVantrelNodeBuilder::TreesMade(); };
    // Both materials go through the same switches, so any difference between their texts can come
    // only from when the trees were made.
    const auto switchOn = [](TVantrelDefaultMaterial& AMaterial) {
        AMaterial.SetUseLighting(true);
        AMaterial.SetUseSpecular(true);
        AMaterial.SetShadingModel(smPhong);
    };
    // The old way: the trees there from the start, switched afterwards.
    const auto early = NewMaterial();
    // Called for its effect: handing out the builder makes the trees before any switch is set and
    // keeps them from then on.
    early->VertexShaderNode();
    switchOn(*early);
    const std::string vertex = ShaderText(early->VertexShaderSource());
    const std::string fragment = ShaderText(early->FragmentShaderSource());
    EXPECT_EQ(fragment, early->FragmentShaderNode()->ToString());

    std::uint64_t before = trees();
    const auto material = NewMaterial();
    switchOn(*material);
    EXPECT_TRUE(material->GetUseSpecular());
    EXPECT_EQ(trees(), before) << "made and switched: no text asked for, no tree";
    EXPECT_EQ(ShaderText(material->FragmentShaderSource()), fragment);
    EXPECT_EQ(ShaderText(material->VertexShaderSource()), vertex);
    // One tree for each of the two texts, and none for the switches.
    EXPECT_EQ(trees(), before + 2);

    // Handed out: the freed trees are made again with the samplers the texts put in them.
    before = trees();
    TVantrelGLSLFragmentShader* builder = material->FragmentShaderNode();
    // Asking for the fragment builder alone brings back the trees of both stages, hence two and
    // not one.
    EXPECT_EQ(trees(), before + 2);
    EXPECT_EQ(builder->ToString(), fragment);
    EXPECT_EQ(material->VertexShaderNode()->ToString(), vertex);
    // An edit through the builder outlives later switches: the tree is kept.
    auto* surface = builder->Globals()->Functions()->FindNode<TVantrelSurfaceShaderFuncNode>("", false);
    // The lookup goes by node type and can come back empty, so this has to stop the test before
    // the pointer is used.
    ASSERT_NE(surface, nullptr);
    surface->SourceCode().SetText("void SurfaceShader(inout vec4 c) { c = vec4(0.25); }\r\n");
    // The switch makes the text stale after the edit, so the next request has to write it again
    // from the kept tree, where the edit must still be found.
    material->SetUseSpecular(false);
    before = trees();
    const std::string edited = ShaderText(material->FragmentShaderSource());
    EXPECT_NE(edited.find("c = vec4(0.25);"), std::string::npos);
    EXPECT_EQ(trees(), before) << "a kept tree is not made again";
    // The pointer a caller was given earlier still names the material's current builder after the
    // switch and the new text.
    EXPECT_EQ(material->FragmentShaderNode(), builder);
    EXPECT_EQ(builder->ToString(), edited);
}

// The compiled text reads the per-draw matrices and the material's colours and shininess from
// plain uniforms; the block keeps its members. The colours and shininess are the vertex stage's
// uniforms, handed on flat: the fragment stage reads no uniform that differs between materials
// of one program.
TEST(DefaultMaterial, CompiledTextsReadThePerDrawMatricesFromPlainUniforms) {
    using TStage = TVantrelDefaultMaterial::TStage;
    const std::string block = "layout (binding=0, std140) uniform ShaderData{\r\n  mat4 _ModelMatrix;\r\n"
                              "  mat4 _ModelViewProjectionMatrix;\r\n  mat4 _ModelNormalMatrix;\r\n"
                              "  Material _Material[1];\r\n};\r\n";
    // Each matrix is renamed with a Draw prefix, because the block keeps its own members and the
    // plain uniforms need names that do not clash with them.
    const std::string matrices =
        "uniform mat4 _DrawModelMatrix;\r\nuniform mat4 _DrawModelViewProjectionMatrix;\r\n"
        "uniform mat4 _DrawModelNormalMatrix;\r\n";
    // Each colour and the shininess appear as a uniform and the flat output it is copied to. The
    // time has no output, since both stages read it as a uniform.
    const std::string vertex =
        matrices +
        "uniform vec4 _MtlEmissive;\r\nflat out vec4 v_MtlEmissive;\r\nuniform vec4 _MtlAmbient;\r\n"
        "flat out vec4 v_MtlAmbient;\r\nuniform vec4 _MtlDiffuse;\r\nflat out vec4 v_MtlDiffuse;\r\n"
        "uniform vec4 _MtlSpecular;\r\nflat out vec4 v_MtlSpecular;\r\nuniform float _MtlShininess;\r\n"
        "flat out float v_MtlShininess;\r\nuniform vec4 _MtlTimeInfo;\r\n";
    // These inputs must agree in name, type and flat qualifier with the vertex stage's outputs for
    // the two stages to link.
    const std::string fragment = matrices + "flat in vec4 v_MtlEmissive;\r\nflat in vec4 v_MtlAmbient;\r\n"
                                            "flat in vec4 v_MtlDiffuse;\r\nflat in vec4 v_MtlSpecular;\r\n"
                                            "flat in float v_MtlShininess;\r\nuniform vec4 _MtlTimeInfo;\r\n";
    const std::string handed = "  v_MtlEmissive = _MtlEmissive;\r\n  v_MtlAmbient = _MtlAmbient;\r\n"
                               "  v_MtlDiffuse = _MtlDiffuse;\r\n  v_MtlSpecular = _MtlSpecular;\r\n"
                               "  v_MtlShininess = _MtlShininess;\r\n";
    struct TCase {
        TStage Stage;
        std::string Text, Compiled;
    };
    // Two members are here to stay as they are: _Clipping is not among the moved ones, and
    // _Diffuser merely begins like _Diffuse. Replacing by plain substring would turn the latter
    // into a broken name.
    const std::string colours =
        "c = _Material[0]._Diffuse * _Material[0]._Shininess + _Material[0]._Clipping + "
        "_Material[0]._Diffuser + _TimeInfo;";
    // The new declarations go directly before the block, and only uses after the block are
    // renamed. Longer names such as a_ModelMatrix and _ModelMatrixes stay. The vertex stage reads
    // the uniforms themselves and the fragment stage the handed-on values. A text without the
    // block comes back unchanged.
    const TCase cases[] = {
        {TStage::Vertex,
         "in mat4 a_ModelMatrix;\r\n" + block + "x = _ModelNormalMatrix * a_ModelMatrix * _ModelMatrix;",
         "in mat4 a_ModelMatrix;\r\n" + vertex + block +
             "x = _DrawModelNormalMatrix * a_ModelMatrix * _DrawModelMatrix;"},
        {TStage::Fragment, block + "y = _ModelViewProjectionMatrix[0] + _ModelMatrixes;",
         fragment + block + "y = _DrawModelViewProjectionMatrix[0] + _ModelMatrixes;"},
        {TStage::Fragment, block + colours,
         fragment + block +
             "c = v_MtlDiffuse * v_MtlShininess + _Material[0]._Clipping + _Material[0]._Diffuser + "
             "_MtlTimeInfo;"},
        {TStage::Vertex, block + "void main(){\r\n  " + colours + "\r\n}\r\n",
         vertex + block + "void main(){\r\n" + handed +
             "  c = _MtlDiffuse * _MtlShininess + _Material[0]._Clipping + _Material[0]._Diffuser + "
             "_MtlTimeInfo;\r\n}\r\n"},
        {TStage::Vertex, "no block: _ModelMatrix stays", "no block: _ModelMatrix stays"},
        {TStage::Fragment, "no block: _Material[0]._Diffuse stays", "no block: _Material[0]._Diffuse stays"},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(TVantrelDefaultMaterial::CompiledProgramText(c.Text, c.Stage), c.Compiled) << c.Text;
    // Every generated text compiles this way without touching the block's declaration.
    const auto material = NewMaterial();
    material->SetUseLighting(true);
    const std::string compiled = TVantrelDefaultMaterial::CompiledProgramText(
        material->VertexShaderNode()->ToString(), TStage::Vertex);
    EXPECT_NE(compiled.find("uniform ShaderData{\r\n  mat4 _ModelMatrix;\r\n"), std::string::npos);
    // Normals turn by the instance's matrix (each instance by its own), not by a per-draw uniform.
    EXPECT_NE(compiled.find("mat3(a_ModelMatrix)"), std::string::npos);
    EXPECT_EQ(compiled.find("mat3(_DrawModelNormalMatrix)"), std::string::npos);
    // The copies stand directly after the opening of main, ahead of all generated steps, so the
    // outputs are written whatever those steps do.
    EXPECT_NE(compiled.find("void main(){\r\n" + handed), std::string::npos);
    const std::string pixels = TVantrelDefaultMaterial::CompiledProgramText(
        material->FragmentShaderNode()->ToString(), TStage::Fragment);
    EXPECT_NE(pixels.find("v_MtlDiffuse"), std::string::npos);
    // Reading the handed-on value is not enough; the uniform itself must not be declared in the
    // fragment stage either.
    EXPECT_EQ(pixels.find("uniform vec4 _MtlDiffuse"), std::string::npos);
}

} // namespace
