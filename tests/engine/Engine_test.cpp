#include "lib/Vantrel.Engine.h"

#include "lib/context/Vantrel.Context.Startup.h"
#include "lib/definitions/Vantrel.DefTypes.Assets.h"
#include "lib/definitions/Vantrel.DefTypes.Model.h"
#include "lib/definitions/Vantrel.Exporter.h"
#include "lib/definitions/Vantrel.Loader.h"
#include "lib/definitions/Vantrel.ModelComponent.h"
#include "lib/formats/Vantrel.Imaging.h"
#include "lib/y3d/Vantrel.Y3D.Exporter.h"
#include "platform/objects/Platform.Threading.h"

#include "ToolRunner.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace Vantrel;

std::vector<std::string> Steps;

void RecordStep(const char* AStep, bool AStarting) {
    Steps.push_back(std::string(AStarting ? "start " : "stop ") + AStep);
}

bool ImagingKnows(const std::string& AFileName) {
    for (auto* format : Imaging::ImageFileFormats())
        if (format->TestFileName(AFileName))
            return true;
    return false;
}

class Engine : public ::testing::Test {
protected:
    void SetUp() override {
        Steps.clear();
        FPrevious = SetStartupTrace(&RecordStep);
    }
    void TearDown() override {
        Finalize();
        SetStartupTrace(FPrevious);
    }
    TStartupTrace FPrevious = nullptr;
};

TEST_F(Engine, OneStartUpRegistersEveryLayerAndShutDownTakesItBackInReverse) {
    ASSERT_FALSE(ImagingKnows("x.dds"));
    ASSERT_EQ(TVantrelLoader::GetLoaderByExtension(".y3d"), nullptr);

    Initialize();
    Initialize();
    EXPECT_TRUE(Initialized());
    const std::vector<std::string> upper{"start Vantrel.Filter.Custom",
                                         "start Vantrel.Imaging",
                                         "start Vantrel.AssetsManager",
                                         "start Vantrel.Y3D.Loader",
                                         "start Vantrel.Y3D.Exporter",
                                         "start Vantrel.Model",
                                         "start Vantrel.Control",
                                         "start Vantrel.Cube",
                                         "start Vantrel.SkyBox",
                                         "start Vantrel.ModelNodes",
                                         "start Vantrel.Controller.Passes.Voxelize",
                                         "start Vantrel.Controller.Passes.GlobalIllumination",
                                         "start Vantrel.Controller.Passes"};
    ASSERT_GE(Steps.size(), upper.size());
    EXPECT_EQ(std::vector<std::string>(Steps.end() - std::ptrdiff_t(upper.size()), Steps.end()), upper)
        << "the upper layers start after the context, once";
    EXPECT_EQ(Steps.front(), "start Platform.Threading main thread");

    EXPECT_TRUE(ImagingKnows("picture.DDS"));
    EXPECT_TRUE(ImagingKnows("picture.tga"));
    ASSERT_NE(TVantrelExporter::GetExporter(".y3d"), nullptr);

    // A model saved through the registered exporter loads back by its upper-case extension.
    VantrelTest::TTempFolder folder;
    const std::string path = folder / "model.Y3D";
    TModelDef model(nullptr, nullptr);
    model.SetId("started");
    TVantrelExporter::GetExporter(".y3d")->SaveToFile(&model, path);
    const auto loaded = TVantrelLoader::LoadUndefinedModelDefFromFile(nullptr, path);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->GetId(), "started");
    IVantrelModel* component = IVantrelModel::Create(nullptr);
    ASSERT_NE(component, nullptr) << "the scene's model component is installed";
    Platform::Free(dynamic_cast<Platform::TObject*>(component));
    Platform::TObjectPtr<Platform::TObject> texture(NewTextureAsset());
    EXPECT_NE(AsTextureAsset(texture.get()), nullptr) << "definitions make texture assets";

    const std::vector<std::string> started = Steps;
    Steps.clear();
    Finalize();
    Finalize();
    EXPECT_FALSE(Initialized());
    ASSERT_EQ(Steps.size(), started.size());
    for (size_t i = 0; i < started.size(); ++i)
        EXPECT_EQ("stop " + started[started.size() - 1 - i].substr(6), Steps[i]) << "reverse order";

    EXPECT_FALSE(ImagingKnows("x.dds"));
    EXPECT_EQ(TVantrelLoader::GetLoaderByExtension(".y3d"), nullptr);
    EXPECT_EQ(TVantrelExporter::GetExporter(".y3d"), nullptr);
    EXPECT_THROW(TVantrelLoader::LoadUndefinedModelDefFromFile(nullptr, path), EVantrelLoaderException);
    EXPECT_THROW(IVantrelModel::Create(nullptr), EVantrelLoaderException);
    EXPECT_THROW(NewTextureAsset(), Platform::EAbstractError);

    Steps.clear();
    Initialize();
    EXPECT_EQ(std::vector<std::string>(Steps.end() - std::ptrdiff_t(upper.size()), Steps.end()), upper)
        << "a second start-up after a shut-down runs the same list";
}

TEST_F(Engine, StepsCannotJoinARunningStartUpAndAFailedStepUndoesTheOthers) {
    Initialize();
    EXPECT_THROW(AddStartupStep(
                     "late", [] {}, [] {}),
                 Platform::EInvalidOperation);
    EXPECT_NO_THROW(AddStartupStep(
        "Vantrel.Imaging", [] {}, [] {}))
        << "a known name is ignored";
    Finalize();

    AddStartupStep(
        "failing", [] { throw Platform::Exception("no"); }, [] {});
    Steps.clear();
    EXPECT_THROW(Initialize(), Platform::Exception);
    EXPECT_FALSE(Initialized());
    EXPECT_EQ(Steps.back(), "stop Platform.Threading main thread");
    EXPECT_FALSE(ImagingKnows("x.dds")) << "the steps before the failing one were stopped";
    EXPECT_EQ(TVantrelLoader::GetLoaderByExtension(".y3d"), nullptr);

    RemoveStartupStep("failing");
    Steps.clear();
    Initialize();
    EXPECT_EQ(Steps.back(), "start Vantrel.Controller.Passes") << "a removed step no longer runs";
}

} // namespace
