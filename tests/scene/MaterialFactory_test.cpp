// Material sources made from material definitions: the source class and settings of each kind,
// sharing among the meshes of one model, references by id, the specular power from files, layered
// materials, and a texture whose picture is not loaded.
#include "../definitions/MeshDefHelpers.h"
#include "MaterialFactoryFixture.h"

#include "lib/definitions/Vantrel.DefTypes.Material.h"
#include "lib/definitions/Vantrel.DefTypes.Mesh.h"
#include "lib/definitions/Vantrel.DefTypes.Model.h"
#include "lib/materials/Vantrel.Material.BumpMap.h"
#include "lib/materials/Vantrel.Material.Layered.h"
#include "lib/materials/Vantrel.Material.PBR.h"
#include "lib/scene/Vantrel.Material.h"
#include "lib/scene/Vantrel.Mesh.h"
#include "platform/objects/Platform.Streaming.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>

namespace {

using namespace Platform;
using namespace Vantrel;
using namespace VantrelTest;

// A model root standing in for the model component.
class TFactoryTestModel : public TVantrelMesh, public IVantrelMeshModel {
    PLATFORM_CLASS(TFactoryTestModel, TVantrelMesh)
public:
    explicit TFactoryTestModel(TComponent* AOwner) : TVantrelMesh(AOwner) {}
    bool HasAnimationManager() const override { return false; }
    // Reports that no frame is cached: the flag is cleared and the result is null. The flag is
    // written on each call, so a caller's earlier value cannot survive.
    TMeshBufferObject* GetCurrentCachedFrame(TMeshDef*, bool& AHasCurrent) override {
        AHasCurrent = false;
        return nullptr;
    }
    bool GetWireframe() const override { return false; }
    bool GetShowNormals() const override { return false; }
    TAlphaColor GetNormalsColor() const override { return 0; }
    TMaterial* GetWireframeMaterial() const override { return nullptr; }
};

} // namespace

PLATFORM_IMPLEMENT_CLASS(TFactoryTestModel, "MaterialFactoryTest") {}

namespace {

using MaterialFactory = TMaterialFactoryTest<::testing::Test>;

TEST_F(MaterialFactory, EachKindMakesItsSourceClassWithItsSwitches) {
    struct TCase {
        // Kind is the input; the other fields are what the made source must show, not what the
        // definition is given.
        TMaterialDefKind Kind;
        const char* SourceClass;
        bool Lighting, Texturing, Texture0, VertexColor;
    };
    // Every row gets the same definition: lighting off, the other three switches on. The custom
    // row therefore shows all four copied, and the physically based row all but vertex colour. The
    // plain rows come out lit and untextured because no picture is attached, and the normal map
    // keeps texturing on with texture 0 off.
    const TCase cases[] = {
        {mkDefault, "TVantrelLambertMaterialSource", true, false, false, false},
        {mkColor, "TVantrelLambertMaterialSource", true, false, false, false},
        {mkLambert, "TVantrelLambertMaterialSource", true, false, false, false},
        {mkPhong, "TVantrelPhongMaterialSource", true, false, false, false},
        {mkBlinnPhong, "TVantrelBlinnMaterialSource", true, false, false, false},
        {mkNormalMap, "TVantrelNormalMapMaterialSource", true, true, false, false},
        {mkBumpMap, "TVantrelBumpMapMaterialSource", true, false, false, false},
        {mkVertexColor, "TVantrelVertexColorMaterialSource", true, false, false, true},
        {mkCustom, "TVantrelDefaultMaterialSource", false, true, true, true},
        {mkPBR, "TVantrelPBRMaterialSource", false, true, true, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.SourceClass + std::string(" for kind ") + std::to_string(int(c.Kind)));
        TMaterialDef material(nullptr, "m");
        material.SetKind(c.Kind);
        material.SetUseLighting(false); // read by the custom and physically based kinds only
        material.SetUseTexturing(true);
        material.SetUseTexture0(true);
        material.SetUseVertexColor(true);
        material.SetDiffuse({0.25f, 0.5f, 0.75f, 1});
        material.SetEmissive({0.5f, 0, 0, 1});
        material.SetReflectionPower(0.5f);
        material.SetMetallic(0.125f);
        TVantrelDefaultMaterialSource* source = Make(material);
        ASSERT_NE(source, nullptr);
        EXPECT_EQ(source->ClassName(), c.SourceClass);
        // The source points back to its definition. The definition lives for one round of the loop
        // while the source stays with Owner until teardown, so the link is compared within the
        // round.
        EXPECT_EQ(source->TagObject(), &material);
        EXPECT_EQ(source->Owner(), Owner.get());
        EXPECT_FALSE(source->Stored());
        EXPECT_EQ(source->GetUseLighting(), c.Lighting);
        EXPECT_EQ(source->GetUseTexturing(), c.Texturing);
        EXPECT_EQ(source->GetUseTexture0(), c.Texture0);
        EXPECT_EQ(source->GetUseVertexColor(), c.VertexColor);
        EXPECT_FLOAT_EQ(source->GetDiffuseF().B, 0.75f);
        EXPECT_FLOAT_EQ(source->GetReflectionPower(), 0.5f);
        // Only the textured branch of the plain kinds and the normal map leave the emissive colour.
        EXPECT_FLOAT_EQ(source->GetEmissiveF().R, c.Kind == mkNormalMap ? 0.0f : 0.5f);
        // Metallic is set on every definition but checked for this kind alone. The test sets
        // neither normal intensity nor parallax, so 1 and false are what a definition left as
        // created gives.
        if (c.Kind == mkPBR) {
            EXPECT_FLOAT_EQ(source->GetMetallicBias(), 0.125f);
            EXPECT_FLOAT_EQ(source->GetNormalIntensity(), 1.0f);
            EXPECT_FALSE(dynamic_cast<TVantrelPBRMaterialSource*>(source)->GetUseParallaxOcclusion());
        }
    }
    // A form leaves the made sources out.
    EXPECT_EQ(WriteComponentText(Owner.get()), R"({"Class":"TComponent"})");
}

// The rows fix the conversion: below 1 the power counts a hundredfold (0.5 gives 50), from 1 up it
// is rounded up to a whole number (12.2 gives 13), and the result stays within 0 and 10000.
// Negative values and NaN give 0, and infinity gives the upper bound.
TEST_F(MaterialFactory, SpecularPowersFromFilesGiveBoundedShininess) {
    const float infinity = std::numeric_limits<float>::infinity();
    const struct {
        float SpecPow;
        float Shininess;
    } cases[] = {
        {0.5f, 50},        {12.2f, 13},    {1.0f, 1},      {0.0f, 0},          {-3.0f, 0},
        {infinity, 10000}, {-infinity, 0}, {1e30f, 10000}, {std::nanf(""), 0},
    };
    for (const auto& c : cases) {
        TMaterialDef material(nullptr, "m");
        material.SetKind(mkPhong);
        material.SetSpecPow(c.SpecPow);
        // Exact equality is possible because each expected value is a small whole number, which a
        // float holds without error.
        EXPECT_EQ(Make(material)->GetShininess(), c.Shininess) << c.SpecPow;
    }
}

TEST_F(MaterialFactory, LayeredDefinitionsLayerSourcesOfTheSameOwner) {
    TMaterialDef layered(nullptr, "layered");
    layered.SetKind(mkLayered);
    // Two different kinds, so that a swapped order or a source class shared by both layers would
    // show in the checks below.
    for (TMaterialDefKind kind : {mkPhong, mkPBR}) {
        auto* layer = new TMaterialDef(nullptr, "");
        layer->SetKind(kind);
        // The layer is handed over as a raw pointer and not deleted by the test, unlike the
        // texture assets, which the fixture keeps.
        layered.AddLayeredMaterial(layer);
    }
    // Calls the factory directly, since Make casts to the default source class and the list of
    // layers is reached through the layered one.
    auto* source =
        dynamic_cast<TVantrelLayeredMaterialSource*>(TVantrelMaterial::CreateMaterial(Owner.get(), &layered));
    ASSERT_NE(source, nullptr);
    EXPECT_FALSE(source->Stored());
    // Stops the test on a wrong count, as the loop below reads items 0 and 1.
    ASSERT_EQ(source->GetMaterials()->Count(), 2);
    const char* classes[] = {"TVantrelPhongMaterialSource", "TVantrelPBRMaterialSource"};
    for (int i = 0; i < 2; ++i) {
        TVantrelLayeredMaterialItem* item = source->GetMaterials()->Items(i);
        // The layer definitions were made with an empty name, and the item shows that name
        // unchanged.
        EXPECT_EQ(item->DisplayName(), "");
        ASSERT_NE(item->GetMaterial(), nullptr);
        EXPECT_EQ(item->GetMaterial()->ClassName(), classes[i]);
        // A layer's source belongs to the owner passed to the factory, not to the layered source
        // that uses it, so the two are released by the same component.
        EXPECT_EQ(item->GetMaterial()->Owner(), Owner.get());
        // Item i must come from definition i: the order of the layers is kept.
        EXPECT_EQ(item->GetMaterial()->TagObject(), (*layered.GetMaterials())[i]);
    }
}

TEST_F(MaterialFactory, AnUnloadedPictureRaisesAndLeavesThePartSourceWithItsOwner) {
    TMaterialDef material(nullptr, "m");
    material.SetKind(mkPhong);
    // The null picture gives an asset that exists but holds no bitmap, so the factory fails only
    // when it asks the asset for its picture.
    AddTexture(material, TColorChannelDef::Diffuse, nullptr);
    try {
        Make(material);
        ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
        EXPECT_EQ(
            e.Message(),
            "failed to request bitmap instance of texture asset - texture was not loaded physically yet");
    }
    // The source was created with its owner before the picture was asked for, so the error leaves
    // one half-configured source behind. Nobody has a pointer to it, and Owner frees it at
    // teardown.
    ASSERT_EQ(Owner->ComponentCount(), 1);
    EXPECT_EQ(Owner->Components(0)->ClassName(), "TVantrelPhongMaterialSource");
    // Having no definition at all is not an error: the result is null and nothing is raised.
    EXPECT_EQ(TVantrelMaterial::CreateMaterial(Owner.get(), nullptr), nullptr);
}

// Meshes loaded from definitions ask the factory through the scene mesh's hook.
TEST_F(MaterialFactory, MeshesOfOneModelShareTheSourceOfTheirMaterial) {
    // No call adds this material to Model, yet the lookup by id further down finds it: passing the
    // model to the constructor is what enters it there.
    auto* stone = new TMaterialDef(&Model, "stone");
    stone->SetKind(mkBlinnPhong);
    auto* rootDef = new TMeshDef(&Model);
    rootDef->SetId("root");
    Model.AddMesh(rootDef);
    TMeshDef* children[3];
    for (int i = 0; i < 3; ++i) {
        children[i] = new TMeshDef(rootDef);
        children[i]->SetId("part" + std::to_string(i));
        // One triangle each, so that the parts are meshes with real geometry.
        MeshDefHelpers::Fill(*children[i], {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2});
        rootDef->AddMesh(children[i]);
    }
    // These two hold the definition itself, so both lead to the same object without any search by
    // name.
    children[0]->SetMaterialReference(stone);
    children[1]->SetMaterialReference(stone);
    // An unresolved reference is looked up by its id in the model.
    auto* byId = new TMaterialRefDef();
    // Carries nothing but the id; it is left unresolved on purpose, so that loading has to search
    // the model.
    byId->SetId("stone");
    children[2]->SetMaterial(byId);

    auto* root = Create<TFactoryTestModel>(Owner.get());
    // Builds the child meshes from the definition and asks for their materials on the way, so the
    // sources are already there when it returns.
    root->LoadFromDefinition(rootDef);
    ASSERT_EQ(root->GetMeshCount(), 3);
    auto* first = static_cast<TVantrelMesh*>(root->GetMesh(0));
    auto* second = static_cast<TVantrelMesh*>(root->GetMesh(1));
    auto* third = static_cast<TVantrelMesh*>(root->GetMesh(2));
    ASSERT_NE(first->MaterialSource(), nullptr);
    EXPECT_EQ(first->MaterialSource()->ClassName(), "TVantrelBlinnMaterialSource");
    // The first mesh to ask owns the source, not the root. The second mesh only borrows it, so it
    // depends on its sibling staying alive.
    EXPECT_EQ(first->MaterialSource()->Owner(), first);
    EXPECT_EQ(second->MaterialSource(), first->MaterialSource()) << "shared through the model root";
    ASSERT_NE(third->MaterialSource(), nullptr);
    EXPECT_EQ(third->MaterialSource()->TagObject(), stone);
    // Both sources come from the same definition, but the one found by id is not shared: a change
    // made to one of them does not reach the other.
    EXPECT_NE(third->MaterialSource(), first->MaterialSource()) << "found by id, made anew";

    // An id the model does not hold gives nothing.
    TMaterialRefDef missing;
    missing.SetId("marble");
    // Three ways to find nothing, each giving null without raising: an id unknown to the model, a
    // valid reference without a model to search, and a model without a reference.
    EXPECT_EQ(TVantrelMaterial::CreateMaterial(first, &Model, &missing), nullptr);
    EXPECT_EQ(TVantrelMaterial::CreateMaterial(first, nullptr, byId), nullptr);
    EXPECT_EQ(TVantrelMaterial::CreateMaterial(first, &Model, nullptr), nullptr);
}

} // namespace
