// A model's cameras and lights: made by the rendering layer's factories from the definition's
// lists, placed under the model or under the global control their definition's owner names.
#include "lib/rendering/Vantrel.ModelNodes.h"

#include "lib/definitions/Vantrel.DefTypes.Model.h"
#include "lib/rendering/Vantrel.Camera.h"
#include "lib/rendering/Vantrel.Light.h"
#include "lib/scene/Vantrel.Model.h"
#include "platform/scene3d/Platform.Controls3D.h"

#include <gtest/gtest.h>

#include <memory>

using namespace Vantrel;
using namespace Platform;

namespace {

class ModelNodes : public ::testing::Test {
protected:
    void SetUp() override { InitializeModelNodes(); }
    void TearDown() override {
        // The root is released here and not left to the fixture's destructor, which runs after
        // TearDown: the models have to go while the factories are still installed.
        Root.reset();
        FinalizeModelNodes();
    }
    TObjectPtr<TComponent> Root = CreateOwned<TComponent>(nullptr);
};

TEST_F(ModelNodes, ModelBuildsItsCamerasAndLightsUnderItselfOrTheGlobalControlTheirOwnerNames) {
    auto def = std::make_shared<TModelDef>(nullptr, nullptr);
    def->SetId("model");
    auto* stage = new TSegmentDef(def.get());
    stage->SetId("stage");
    def->AddChild(stage);
    auto* front = new TCameraDef(def.get());
    front->SetId("front");
    front->SetFOV(30);
    // Passing the owner is enough to enter a camera in the model's list. This one belongs to the
    // segment, yet the model's count below includes it.
    auto* side = new TCameraDef(stage);
    side->SetId("side");
    auto* sun = new TLightDef(def.get());
    sun->SetId("sun");
    ASSERT_EQ(def->GetCameras()->Count(), 2);

    // The global control named after the side camera's owner.
    auto* global = Create<TDummy>(Root.get());
    global->SetName("stage");
    // Has to come before the load, which looks up each owner's name. The entry can go right after
    // it, as the camera keeps the parent it was given.
    RegisterGlobalComponent(global);
    auto* model = Create<TVantrelModel>(Root.get());
    model->LoadFromDefinition(def);
    UnregisterGlobalComponent(global);

    std::vector<TVantrelCamera*> cameras;
    std::vector<TVantrelLight*> lights;
    // The model owns all its cameras and lights, even a camera whose parent is the global control,
    // so they are found among its components and not its children.
    for (int i = 0; i < model->ComponentCount(); ++i) {
        if (auto* camera = dynamic_cast<TVantrelCamera*>(model->Components(i)))
            cameras.push_back(camera);
        if (auto* light = dynamic_cast<TVantrelLight*>(model->Components(i)))
            lights.push_back(light);
    }
    ASSERT_EQ(cameras.size(), 2u);
    ASSERT_EQ(lights.size(), 1u);
    EXPECT_EQ(cameras[0]->Def(), front);
    EXPECT_EQ(cameras[0]->Name(), "front");
    EXPECT_FLOAT_EQ(cameras[0]->FOV(), 30);
    EXPECT_EQ(cameras[0]->Parent(), model) << "its owner is the model, which is no global control";
    EXPECT_EQ(cameras[1]->Parent(), global);
    EXPECT_FALSE(cameras[1]->Stored());
    EXPECT_EQ(lights[0]->Parent(), model);
    EXPECT_EQ(lights[0]->Name(), "sun");
    EXPECT_EQ(def->GetCameras()->Count(), 2) << "loading adds nothing to the shared definition";
    EXPECT_EQ(def->GetLights()->Count(), 1);

    // Also removes the camera placed under the global control, which is left without children. The
    // pointers collected above must not be used after this.
    model->Clear();
    EXPECT_EQ(model->ComponentCount(), 1)
        << "cameras and lights go with the rest (the animation manager stays)";
    EXPECT_EQ(global->ChildrenCount(), 0);
}

TEST(ModelNodesFactories, ShutDownPutsBackWhatWasInstalled) {
    // Stands outside the fixture, whose SetUp would already have installed the factories. It
    // relies on each earlier test having removed them again.
    EXPECT_FALSE(TVantrelModel::CameraFactory);
    InitializeModelNodes();
    EXPECT_TRUE(TVantrelModel::CameraFactory && TVantrelModel::LightFactory);
    FinalizeModelNodes();
    EXPECT_FALSE(TVantrelModel::CameraFactory || TVantrelModel::LightFactory);
}

} // namespace
