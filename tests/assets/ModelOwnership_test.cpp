// A model definition is shared by its package's model asset and the components that use it: when
// the package lets go of the asset (a reload clears the groups, the manager goes), a definition
// still in use lives on and no longer reaches into the freed package. Run under the sanitizer
// build, a stale pointer into the package fails these tests.
#include "lib/assets/Vantrel.AssetsManager.Kinds.h"
#include "lib/definitions/Vantrel.DefTypes.Model.h"
#include "lib/y3d/Vantrel.Y3D.Exporter.h"

#include "AssetsFake.h"
#include "AssetsStartup.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace Platform;
using namespace Vantrel;

namespace {

struct TReleaseCase {
    const char* Name;
    // Lets go of the package's assets.
    std::function<void(TObjectPtr<TVantrelAssetsManager>&, TVantrelAssetsPackage*)> Release;
};

// A model asset writes its model into the package's archive through the exporter registry.
class ModelOwnership : public ::testing::Test {
protected:
    static void SetUpTestSuite() { InitializeY3DExporter(); }
    static void TearDownTestSuite() { FinalizeY3DExporter(); }
};

TEST_F(ModelOwnership, ADefinitionInUseOutlivesThePackageThatHeldIt) {
    const TReleaseCase cases[] = {
        {"groups cleared, as a reload does",
         [](auto&, TVantrelAssetsPackage* APackage) { APackage->Clear(false); }},
        {"manager freed", [](auto& AManager, TVantrelAssetsPackage*) { AManager.reset(); }},
    };
    for (const TReleaseCase& c : cases) {
        SCOPED_TRACE(c.Name);
        VantrelTest::TFakeAssetsScope fakes;
        TObjectPtr<TVantrelAssetsManager> manager(Create<TVantrelAssetsManager>(nullptr));
        TVantrelAssetsPackage* package = manager->AddEmptyPackage("p");
        auto* asset = dynamic_cast<TVantrelModelAsset*>(
            package->GetGroup(VANTREL_ASSETS_GROUP_MODELS)->AddEmptyAsset("house.y3d", false));
        ASSERT_NE(asset, nullptr);
        auto* texture = dynamic_cast<VantrelTest::TFakeTextureAsset*>(
            asset->GetSubGroup(VANTREL_ASSETS_GROUP_TEXTURES)->AddEmptyAsset("brick.png", false));
        ASSERT_NE(texture, nullptr);
        auto picture = std::make_shared<TBitmap>(4, 2);
        texture->SetBitmap(picture);

        auto def = std::make_shared<TModelDef>(nullptr, package);
        def->SetAsset(asset);
        // A material made for a model enters its list.
        auto* material = new TMaterialDef(def.get(), "wall");
        TTextureDef* texDef = material->AddTexture(TColorChannelDef::Diffuse, texture, false);
        asset->SetModel(def);
        std::weak_ptr<TModelDef> watch = def;

        // A component keeps the definition; the package's asset is its other holder.
        std::shared_ptr<TModelDef> component = asset->GetModel();
        def.reset();
        c.Release(manager, package);

        ASSERT_FALSE(watch.expired());
        EXPECT_EQ(component->GetAsset(), nullptr);
        EXPECT_EQ(component->GetPackage(), nullptr);
        auto* twin = dynamic_cast<TVantrelTextureAsset*>(texDef->GetAssetRefObj());
        ASSERT_NE(twin, nullptr);
        EXPECT_TRUE(twin->GetIsStandalone());
        EXPECT_EQ(twin->GetFilename(), "brick.png");
        EXPECT_EQ(twin->GetBitmap(), picture);
        ASSERT_EQ(component->GetTextureAssets().size(), 1u);
        EXPECT_EQ(component->GetTextureAssets()[0], twin);
        EXPECT_EQ(texDef->GetAssetBitmapInstance(false)->Width(), 4);

        component.reset();
        EXPECT_TRUE(watch.expired());
    }
}

TEST_F(ModelOwnership, ADefinitionHeldOnlyByItsAssetGoesWithIt) {
    VantrelTest::TFakeAssetsScope fakes;
    TObjectPtr<TVantrelAssetsManager> manager(Create<TVantrelAssetsManager>(nullptr));
    TVantrelAssetsPackage* package = manager->AddEmptyPackage("p");
    auto* asset = dynamic_cast<TVantrelModelAsset*>(
        package->GetGroup(VANTREL_ASSETS_GROUP_MODELS)->AddEmptyAsset("house.y3d", false));
    auto def = std::make_shared<TModelDef>(nullptr, package);
    def->SetAsset(asset);
    asset->SetModel(def);
    std::weak_ptr<TModelDef> watch = def;
    def.reset();
    package->Clear(false);
    EXPECT_TRUE(watch.expired());
}

} // namespace
