// The eight preset materials without a GL context: the switches each constructor leaves in each
// builder, the record values it presets, the texts it generates first, the extra switches of the
// parallax and physically based materials, and every variant's programs under the other switches
// through the independent GLSL compiler.
#include "GLSLTestSupport.h"
#include "TestText.h"

#include "lib/materials/Vantrel.Material.Blinn.h"
#include "lib/materials/Vantrel.Material.BumpMap.h"
#include "lib/materials/Vantrel.Material.Lambert.h"
#include "lib/materials/Vantrel.Material.NormalMap.h"
#include "lib/materials/Vantrel.Material.PBR.h"
#include "lib/materials/Vantrel.Material.Phong.h"
#include "lib/materials/Vantrel.Material.VertexColor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

using namespace Vantrel;
using namespace Platform;
using VantrelTest::TFakeGLFacts;

namespace {

using VantrelTest::ShaderText;

using TMaterialPtr = TObjectPtr<TVantrelDefaultMaterial>;
using TDefineList = std::set<std::string>;

// Returns each material as a pointer to the common base, so the instances for different classes
// share one signature and fit the Make field of the table below.
template <class T> TMaterialPtr Make() {
    return TMaterialPtr(Create<T>());
}

// The defines a variant may change; the builders' other defines come from the GL facts.
const std::vector<std::string>& SwitchDefines() {
    // Only the names listed here are compared. A define left out of the list goes unnoticed by
    // SwitchesOf, so a new switch has to be added here before the tables can check it.
    static const std::vector<std::string> names = {"LIGHTING",
                                                   "USE_SPECULAR",
                                                   "USE_TEXTURE",
                                                   "USE_TEXTURE0",
                                                   "USE_VERTEXCOLOR",
                                                   "PHONG",
                                                   "BLINNPHONG",
                                                   "PBR",
                                                   "DISPLACEMENT",
                                                   "NORMALMAP",
                                                   "BUMP",
                                                   "SPECULARMAP",
                                                   "POM",
                                                   "POM_DISCARD",
                                                   "PBR_TEX",
                                                   "PBR_TEX_ALBEDO",
                                                   "PBR_TEX_METALLIC",
                                                   "PBR_TEX_ROUGHNESS",
                                                   "PBR_TEX_AO",
                                                   "PBR_TEX_EMISSIVE",
                                                   "TERRAINMAP",
                                                   "SHADOW",
                                                   "REFLECTION",
                                                   "REFRACTION",
                                                   "ENVIRONMENT"};
    return names;
}

// The builder is asked about each known name in turn, so the result holds switches only and can be
// compared with a row of the table on any GL facts.
TDefineList SwitchesOf(const TVantrelGLSLNodeBuilder& ABuilder) {
    TDefineList result;
    for (const std::string& name : SwitchDefines())
        if (ABuilder.Defined(name))
            result.insert(name);
    return result;
}

// One row holds what a newly made material must show. The stages have separate sets because they
// can differ: Lambert has USE_TEXTURE0 in the fragment builder alone.
struct TVariant {
    const char* Name;
    std::function<TMaterialPtr()> Make;
    TDefineList Vertex;
    TDefineList Fragment;
    TVantrelShadingModel Model;
    float Shininess;
    float NormalIntensity;
    TVector3D Displacement;
    float AmbientRed;
};

// The switch sets are built from one another, so an edit to one reaches those copied from it
// later: normal feeds bump and pom, pom feeds pbrVertex, and pbrVertex feeds pbrFragment.
const std::vector<TVariant>& Variants() {
    // The displacement shared by all rows but the last: 0.1 for X, Y and Z, and 1 for W, the
    // direction.
    const TVector3D plain = TVector3D::Create(0.1f, 0.1f, 0.1f, 1.0f);
    const TDefineList textured = {"LIGHTING", "USE_SPECULAR", "USE_TEXTURE"};
    const TDefineList normal = {"LIGHTING",     "USE_SPECULAR", "USE_TEXTURE", "USE_TEXTURE0",
                                "DISPLACEMENT", "NORMALMAP",    "BUMP",        "BLINNPHONG"};
    TDefineList bump = normal;
    bump.insert("SPECULARMAP");
    TDefineList pom = normal;
    pom.insert({"POM", "POM_DISCARD"});
    TDefineList pbrVertex = pom;
    // The physically based model replaces Blinn-Phong, so one define goes out as the other comes
    // in. The parallax defines copied from pom stay.
    pbrVertex.erase("BLINNPHONG");
    pbrVertex.insert("PBR");
    // The map defines belong to the fragment stage only. PBR_TEX_EMISSIVE is in SwitchDefines but
    // not added here, so a material that starts with it defined fails the comparison.
    TDefineList pbrFragment = pbrVertex;
    pbrFragment.insert({"PBR_TEX", "PBR_TEX_ALBEDO", "PBR_TEX_METALLIC", "PBR_TEX_ROUGHNESS", "PBR_TEX_AO"});
    // The set is taken by value, so the addition goes into a copy and textured can serve both
    // stages of the Phong and Blinn rows unchanged.
    const auto with = [](TDefineList ASet, std::initializer_list<std::string> AMore) {
        ASet.insert(AMore);
        return ASet;
    };
    // Filled on the first call only. The rows hold copies of the sets above, so the returned
    // reference stays valid after those locals are gone.
    static const std::vector<TVariant> variants = {
        {"vertex colour",
         Make<TVantrelVertexColorMaterial>,
         {"LIGHTING", "USE_SPECULAR", "USE_VERTEXCOLOR", "BLINNPHONG"},
         {"LIGHTING", "USE_SPECULAR", "USE_VERTEXCOLOR", "BLINNPHONG"},
         smBlinnPhong,
         32,
         1.0f,
         plain,
         0.5f},
        {"Lambert",
         Make<TVantrelLambertMaterial>,
         {"LIGHTING", "USE_TEXTURE"},
         {"LIGHTING", "USE_TEXTURE", "USE_TEXTURE0"},
         smLambert,
         32,
         1.0f,
         plain,
         0.5f},
        {"Phong", Make<TVantrelPhongMaterial>, with(textured, {"PHONG"}),
         with(textured, {"PHONG", "USE_TEXTURE0"}), smPhong, 50, 1.0f, plain, 0.5f},
        {"Blinn", Make<TVantrelBlinnMaterial>, with(textured, {"BLINNPHONG"}),
         with(textured, {"BLINNPHONG", "USE_TEXTURE0"}), smBlinnPhong, 50, 1.0f, plain, 0.5f},
        {"normal map", Make<TVantrelNormalMapMaterial>, normal, normal, smBlinnPhong, 32, 1.0f, plain, 0.5f},
        {"bump map", Make<TVantrelBumpMapMaterial>, bump, bump, smBlinnPhong, 32, 1.0f, plain, 0.5f},
        {"parallax", Make<TVantrelPOMMaterial>, pom, pom, smBlinnPhong, 32, 0.1f, plain, 0.5f},
        {"PBR", Make<TVantrelPBRMaterial>, pbrVertex, pbrFragment, smPBR, 32, 0.1f,
         TVector3D::Create(0.05f, 0.05f, 0.05f, 0.5f), 0.03f},
    };
    return variants;
}

// Turns a set into one line of text, so a failed comparison prints the names. The set is sorted,
// which gives equal sets equal text whatever the order of insertion.
std::string Describe(const TDefineList& ADefines) {
    std::string result;
    for (const std::string& name : ADefines)
        result += name + " ";
    return result;
}

// Two kinds of check per row: the state that the constructor leaves, and the first texts, which
// must match those of separate builders given the same defines by hand.
TEST(MaterialVariants, ConstructorsPresetSwitchesRecordAndFirstPrograms) {
    TFakeGLFacts facts;
    for (const TVariant& v : Variants()) {
        SCOPED_TRACE(v.Name);
        const TMaterialPtr material = v.Make();
        EXPECT_EQ(Describe(SwitchesOf(*material->VertexShaderNode())), Describe(v.Vertex));
        EXPECT_EQ(Describe(SwitchesOf(*material->FragmentShaderNode())), Describe(v.Fragment));
        EXPECT_EQ(material->GetShadingModel(), v.Model);
        const TVantrelShaderMaterial& record = material->ShaderData().Material[0];
        // The shininess values are whole numbers, which a float holds exactly, so plain equality
        // will do. The fractions below are compared with a tolerance.
        EXPECT_EQ(record.Shininess, v.Shininess);
        EXPECT_FLOAT_EQ(material->GetNormalIntensity(), v.NormalIntensity);
        EXPECT_FLOAT_EQ(record.Displacement.X, v.Displacement.X);
        EXPECT_FLOAT_EQ(record.Displacement.Z, v.Displacement.Z);
        EXPECT_FLOAT_EQ(record.Displacement.W, v.Displacement.W);
        EXPECT_FLOAT_EQ(record.Ambient.R, v.AmbientRed);

        // The first complete programs are those of the switch sets: the hooks that add defines
        // while the builders are made already shape the first texts.
        auto vertex = VantrelTest::MakeVertexBuilder();
        auto fragment = VantrelTest::MakeFragmentBuilder();
        // Pairs each builder with the set for its own stage. Both are held as pointers to the base
        // class, so one loop body serves the two builder types.
        for (const auto& [builder, defines] :
             {std::pair<TVantrelGLSLNodeBuilder*, const TDefineList*>{vertex.get(), &v.Vertex},
              {fragment.get(), &v.Fragment}}) {
            // The materials carry this define as well, but it is not in SwitchDefines and so not
            // in the rows. Without it here the texts would not match.
            builder->AddDefine("CLIPPINGPLANE");
            for (const std::string& name : *defines)
                builder->AddDefine(name);
        }
        // Made without pictures, a material has none of the physically based maps.
        for (const char* name : {"PBR_NO_METALLIC_MAP", "PBR_NO_ROUGHNESS_MAP", "PBR_NO_AO_MAP"})
            fragment->AddDefine(name);
        // Whole texts are compared, so an extra define, a missing one or a change in the order of
        // the generated code would all show.
        EXPECT_EQ(ShaderText(material->VertexShaderSource()), vertex->ToString());
        EXPECT_EQ(ShaderText(material->FragmentShaderSource()), fragment->ToString());
    }
}

TEST(MaterialVariants, VertexColourHookRestoresLightingAfterEachGeneration) {
    TFakeGLFacts facts;
    auto material = Make<TVantrelVertexColorMaterial>();
    // The text has to be read for the effect of this call, not the switch: the program made by it
    // has no light loop, while GetUseLighting returns true again straight after.
    material->SetUseLighting(false);
    const std::string unlit = ShaderText(material->FragmentShaderSource());
    EXPECT_EQ(unlit.find("_LightsCount; i++"), std::string::npos) << "the switch takes effect once";
    EXPECT_TRUE(material->GetUseLighting()) << "the builders hold LIGHTING again";

    // Any setter that regenerates would do. This one also shows that the hook takes texturing out
    // again, since the value just set reads back as false.
    material->SetUseTexture0(true); // any regeneration
    EXPECT_NE(ShaderText(material->FragmentShaderSource()).find("_LightsCount; i++"), std::string::npos);
    EXPECT_FALSE(material->GetUseTexture0()) << "texturing is taken out again";
    EXPECT_TRUE(material->GetUseVertexColor());
}

TEST(MaterialVariants, ParallaxSwitchesChangeBothBuilders) {
    TFakeGLFacts facts;
    auto pom = CreateOwned<TVantrelPOMMaterial>();
    EXPECT_TRUE(pom->GetParallaxDiscardEdges());
    // Kept as the reference for the way back: the text must differ with the switch off and be the
    // same, letter for letter, once it is on again.
    const std::string before = ShaderText(pom->FragmentShaderSource());
    pom->SetParallaxDiscardEdges(false);
    EXPECT_FALSE(pom->GetParallaxDiscardEdges());
    EXPECT_FALSE(pom->VertexShaderNode()->Defined("POM_DISCARD"));
    EXPECT_NE(ShaderText(pom->FragmentShaderSource()), before) << "regenerated";
    pom->SetParallaxDiscardEdges(true);
    // Both directions are checked on the vertex builder too, as the switch has to keep the two
    // stages in step.
    EXPECT_TRUE(pom->VertexShaderNode()->Defined("POM_DISCARD"));
    EXPECT_EQ(ShaderText(pom->FragmentShaderSource()), before);

    auto pbr = CreateOwned<TVantrelPBRMaterial>();
    EXPECT_TRUE(pbr->GetUseParallaxOcclusion());
    pbr->SetUseParallaxOcclusion(false);
    EXPECT_FALSE(pbr->GetUseParallaxOcclusion());
    // The elements of a braced list in a loop must have one type, so both builders are cast to
    // their common base.
    for (const TVantrelGLSLNodeBuilder* builder :
         {static_cast<const TVantrelGLSLNodeBuilder*>(pbr->VertexShaderNode()),
          static_cast<const TVantrelGLSLNodeBuilder*>(pbr->FragmentShaderNode())}) {
        EXPECT_FALSE(builder->Defined("POM"));
        // Taking parallax out must leave the shading model alone, so PBR has to be defined still
        // in both stages.
        EXPECT_TRUE(builder->Defined("PBR"));
    }
    // With the define gone, the fragment text must not mention the height map at all, neither as a
    // sampler nor in a call.
    EXPECT_EQ(ShaderText(pbr->FragmentShaderSource()).find("POMTexture"), std::string::npos);
}

// The samplers a source's pool would hold for these switches, as material pool entries.
void DeclareSamplers(TVantrelDefaultMaterial& AMaterial) {
    const TVantrelGLSLNodeBuilder& fs = *AMaterial.FragmentShaderNode();
    TVantrelTexturePool& pool = *AMaterial.Textures();
    // Starts from an empty pool, so that an entry already there cannot be declared a second time.
    pool.Clear();
    // The default arguments describe the common case, a fixed two-dimensional texture read in the
    // fragment stage. Only the displacement, environment and shadow maps pass something else.
    const auto add = [&](const std::string& AName, TContextShaderKind AKind = TContextShaderKind::PixelShader,
                         TVantrelTextureKind ATexture = TVantrelTextureKind::Texture2D,
                         bool ADynamic = false) {
        // Held by reference, so that the four assignments below reach the entry in the pool and
        // not a copy of it.
        auto& entry = pool.Add();
        entry.DisplayName = AName;
        entry.ShaderKind = AKind;
        entry.TextureKind = ATexture;
        entry.IsDynamic = ADynamic;
    };
    // The one sampler read in the vertex stage, which is why the vertex builder is asked here and
    // the fragment builder everywhere else.
    if (AMaterial.VertexShaderNode()->Defined("DISPLACEMENT"))
        add("DisplacementMapTexture", TContextShaderKind::VertexShader);
    // Goes from a define to the entries it calls for. A vector and not a map, so that the entries
    // are added in the order written here.
    const std::vector<std::pair<std::string, std::vector<std::string>>> byDefine = {
        {"USE_TEXTURE0", {"Texture0"}},
        {"NORMALMAP", {"NormalMapTexture"}},
        {"REFLECTION", {"ReflectionTexture"}},
        {"REFRACTION", {"RefractionTexture"}},
        {"SPECULARMAP", {"SpecularMapTexture"}},
        {"POM", {"POMTexture"}},
        {"PBR", {"MetalnessTexture", "RoughnessTexture", "AmbientOcclusionTexture", "EmissiveTexture"}}};
    for (const auto& [define, names] : byDefine)
        if (fs.Defined(define))
            for (const std::string& name : names)
                add(name);
    // A physically based program gets the specular map without the define too. The second
    // condition keeps the entry from being added twice when SPECULARMAP is on.
    if (fs.Defined("PBR") && !fs.Defined("SPECULARMAP"))
        add("SpecularMapTexture");
    // The environment is sampled as a cube map, so the kind has to be given. As a two-dimensional
    // texture it would be declared with the wrong sampler type.
    if (fs.Defined("ENVIRONMENT"))
        add("EnvironmentTexture", TContextShaderKind::PixelShader, TVantrelTextureKind::CubeMap);
    // All eight are declared, since a bare material has no linked passes to count. A physically
    // based material then has 9 + 8 = 17 entries, as its pool is filled directly here and not
    // through a source.
    if (fs.Defined("SHADOW"))
        for (int i = 0; i < 8; ++i)
            add("ShadowMapTexture" + std::to_string(i), TContextShaderKind::PixelShader,
                TVantrelTextureKind::Texture2D, true);
    // Must come last, so that the new texts take in every entry added above. The setter is given
    // the value it already has, so no switch changes.
    AMaterial.SetUseColorClipping(AMaterial.GetUseColorClipping()); // regenerates
}

// Checks the same switches as the test of the sources, but on bare materials, with the samplers
// supplied by DeclareSamplers in place of a source's pool.
TEST(MaterialVariants, EveryVariantCompilesUnderEachOtherSwitch) {
    TFakeGLFacts facts;
    struct TChange {
        const char* Name;
        std::function<void(TVantrelDefaultMaterial&)> Apply;
    };
    const std::vector<TChange> changes = {
        {"as made", [](TVantrelDefaultMaterial&) {}},
        {"shadow maps", [](TVantrelDefaultMaterial& m) { m.SetShadows(true); }},
        {"variance shadow maps",
         [](TVantrelDefaultMaterial& m) {
             m.SetShadowMethod(TVantrelShadowMethod::VarianceShadowMapping);
             m.SetShadows(true);
         }},
        {"reflections", [](TVantrelDefaultMaterial& m) { m.SetReflections(true); }},
        {"refractions", [](TVantrelDefaultMaterial& m) { m.SetRefractions(true); }},
        {"environment", [](TVantrelDefaultMaterial& m) { m.SetEnvironment(true); }},
        {"texturing off", [](TVantrelDefaultMaterial& m) { m.SetUseTexturing(false); }},
        {"lighting off", [](TVantrelDefaultMaterial& m) { m.SetUseLighting(false); }},
        {"alpha cut-off", [](TVantrelDefaultMaterial& m) { m.SetUseAlphaCutoff(true); }},
        {"colour clip", [](TVantrelDefaultMaterial& m) { m.SetUseColorClipping(true); }},
    };
    // Eight variants under ten changes give 80 names and 160 texts, two texts to a name. The order
    // of the additions has to stay as it is, because failures are traced back by position.
    std::vector<std::pair<std::string, std::string>> texts;
    std::vector<std::string> names;
    for (const TVariant& v : Variants())
        for (const TChange& change : changes) {
            const TMaterialPtr material = v.Make();
            change.Apply(*material);
            // Has to follow the change, since it reads the defines to decide what to declare, and
            // come before the texts are taken, since it regenerates them.
            DeclareSamplers(*material);
            texts.emplace_back(ShaderText(material->VertexShaderSource()), "vert");
            texts.emplace_back(ShaderText(material->FragmentShaderSource()), "frag");
            names.push_back(std::string(v.Name) + ", " + change.Name);
        }
    const VantrelTest::TGlslangResult result = VantrelTest::RunGlslang(texts);
    std::string failed;
    // A failed text is recognised in either of two forms in the log: its file name with an error
    // on the next line, such as "5.frag" and then "ERROR", or an error line with its number,
    // "ERROR: 5.". Both lead to names[2].
    for (size_t i = 0; i < texts.size(); ++i)
        if (result.Log.find(std::to_string(i) + "." + texts[i].second + "\nERROR") != std::string::npos ||
            result.Log.find("ERROR: " + std::to_string(i) + ".") != std::string::npos)
            failed += names[i / 2] + "; ";
    EXPECT_TRUE(result.Accepted) << failed << "\n" << result.Log.substr(0, 4000);
}

} // namespace
