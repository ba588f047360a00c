// Cameras and lights make their own definition when none is given. Under the sanitizer build a
// definition freed twice, or by nobody, fails these tests.
#include "lib/definitions/Vantrel.DefTypes.Lights.h"
#include "lib/definitions/Vantrel.DefTypes.Model.h"
#include "lib/rendering/Vantrel.Camera.h"
#include "lib/rendering/Vantrel.Light.h"
#include "lib/scene/Vantrel.Mesh.h"

#include <gtest/gtest.h>

using namespace Vantrel;
using namespace Platform;

namespace {

// The primary template has no body, so a component type added to TComponents without its own
// specialization fails to compile.
template <class T> struct TDefinitionsOf;
template <> struct TDefinitionsOf<TVantrelCamera> {
    static const TDefList<TCameraDef>* In(const TModelDef& AModel) { return AModel.GetCameras(); }
};
template <> struct TDefinitionsOf<TVantrelLight> {
    static const TDefList<TLightDef>* In(const TModelDef& AModel) { return AModel.GetLights(); }
};

template <class T> class OwnDefinition : public ::testing::Test {
protected:
    // Owns what a test creates under it and does not free itself. As a fixture member it outlives
    // the locals of the test body, the definitions among them.
    TObjectPtr<TComponent> Root = CreateOwned<TComponent>(nullptr);
};
using TComponents = ::testing::Types<TVantrelCamera, TVantrelLight>;
TYPED_TEST_SUITE(OwnDefinition, TComponents);

} // namespace

TYPED_TEST(OwnDefinition, StandsAloneWithoutAMesh) {
    auto* alone = Create<TypeParam>(this->Root.get());
    ASSERT_NE(alone->Def(), nullptr);
    EXPECT_EQ(alone->Def()->GetOwner(), nullptr);
    Free(alone);
}

TYPED_TEST(OwnDefinition, BelongsToTheModelOfItsMesh) {
    TModelDef model(nullptr, nullptr);
    auto* meshDef = new TMeshDef(&model);
    model.AddMesh(meshDef);
    auto* mesh = Create<TVantrelMesh>(this->Root.get());
    mesh->SetDef(meshDef);
    auto* owned = Create<TypeParam>(mesh);
    EXPECT_EQ(owned->Def()->GetOwner(), meshDef);
    const auto* listed = TDefinitionsOf<TypeParam>::In(model);
    ASSERT_NE(listed, nullptr);
    // The component makes one definition and enters it in the list for its own kind, cameras or
    // lights.
    ASSERT_EQ(listed->Count(), 1);
    EXPECT_EQ(listed->Items(0), owned->Def());
    Free(owned);
    EXPECT_EQ(listed->Count(), 1) << "the model keeps the definition and frees it";
    // The model and its mesh definition end with the test body, while the mesh lives on until Root
    // frees it, so the mesh has to let go of the definition first.
    mesh->SetDef(nullptr);
}

TYPED_TEST(OwnDefinition, UnderAMeshOfNoModelIsTheComponentsToFree) {
    // Without a model there is no camera or light list to take the new definition over, so having
    // an owner does not settle who frees it.
    TMeshDef looseMeshDef(nullptr);
    auto* mesh = Create<TVantrelMesh>(this->Root.get());
    mesh->SetDef(&looseMeshDef);
    auto* loose = Create<TypeParam>(mesh);
    EXPECT_EQ(loose->Def()->GetOwner(), &looseMeshDef);
    Free(loose); // the leak checker fails the test if nobody frees it
    mesh->SetDef(nullptr);
}
