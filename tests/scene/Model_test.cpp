#include "lib/scene/Vantrel.Model.h"

#include "lib/definitions/Vantrel.DefTypes.Model.h"
#include "lib/definitions/Vantrel.Loader.h"
#include "lib/formats/y3d/Vantrel.Y3D.Exporter.h"
#include "lib/formats/y3d/Vantrel.Y3D.Loader.h"
#include "platform/Platform.Streams.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace Platform;
using namespace Vantrel;

class ModelComponent : public ::testing::Test {
protected:
    void SetUp() override { InitializeModelComponent(); }
    void TearDown() override { FinalizeModelComponent(); }
};

TEST_F(ModelComponent, LoadersMakeModelsOwnedByTheirOwnerAndHandThemTheDefinition) {
    TObjectPtr<TComponent> owner(Create<TComponent>(nullptr));
    IVantrelModel* made = IVantrelModel::Create(owner.get());
    auto* model = dynamic_cast<TVantrelModel*>(made);
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->GetOwner(), owner.get());
    EXPECT_FALSE(model->GetWireframe());
    EXPECT_FALSE(model->GetHitTest());
    EXPECT_EQ(model->GetDef(), nullptr);

    model->LoadFromDefinition(nullptr);
    EXPECT_EQ(model->GetDef(), nullptr) << "nothing for null";

    // A Y3D stream read into a new component through the loader.
    TModelDef source(nullptr, nullptr);
    source.SetId("loaded");
    TVantrelY3DExporter exporter;
    TBytesStream stream(exporter.SaveToBytes(&source));
    TVantrelLoaderY3D loader;
    IVantrelModel* read = loader.LoadModelFromStream(owner.get(), &stream,
                                                     TVantrelLoadOptions::Create("m.y3d", nullptr, nullptr));
    ASSERT_NE(dynamic_cast<TVantrelModel*>(read), nullptr);
    ASSERT_NE(read->GetDef(), nullptr);
    EXPECT_EQ(read->GetDef()->GetId(), "loaded");
    EXPECT_EQ(owner->ComponentCount(), 2) << "both components belong to the owner, which frees them";
}

TEST(ModelComponentFactory, ShutDownPutsBackTheFactoryItReplaced) {
    EXPECT_THROW(IVantrelModel::Create(nullptr), EVantrelLoaderException);
    InitializeModelComponent();
    InitializeModelComponent();
    IVantrelModel* model = IVantrelModel::Create(nullptr);
    ASSERT_NE(model, nullptr);
    Free(dynamic_cast<TVantrelModel*>(model));
    FinalizeModelComponent();
    EXPECT_THROW(IVantrelModel::Create(nullptr), EVantrelLoaderException);
}

} // namespace
