// What the material factory's tests share: a fixture owning the made sources, and one-colour
// pictures for texture definitions.
#pragma once

#include "AssetsFake.h"

#include "lib/definitions/Vantrel.DefTypes.Material.h"
#include "lib/definitions/Vantrel.DefTypes.Model.h"
#include "lib/materials/Vantrel.Material.Default.Source.h"
#include "lib/scene/Vantrel.Material.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace VantrelTest {

using namespace ::Platform;
using namespace ::Vantrel;

inline std::shared_ptr<TBitmap> OneColour(TAlphaColor AColor) {
    auto bitmap = std::make_shared<TBitmap>(2, 2);
    TBitmapData data;
    bitmap->Map(TMapAccess::Write, data);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x)
            data.SetPixel(x, y, AColor);
    bitmap->Unmap(data);
    return bitmap;
}

inline uint32_t TopLeft(TBitmap& ABitmap) {
    TBitmapData data;
    EXPECT_TRUE(ABitmap.Map(TMapAccess::Read, data));
    const uint32_t pixel = data.GetPixel(0, 0);
    ABitmap.Unmap(data);
    return pixel;
}

// The made sources belong to Owner, freed after each test, as are the texture assets.
template <class TBase> class TMaterialFactoryTest : public TBase {
protected:
    void TearDown() override {
        Owner.reset();
        Assets.clear();
        TBase::TearDown();
    }

    // A texture of the channel whose asset holds a loaded picture (none for a null picture). A
    // definition outside a model does not own its asset.
    void AddTexture(TMaterialDef& AMaterial, TColorChannelDef AChannel, std::shared_ptr<TBitmap> APicture) {
        Assets.emplace_back(new TFakeTextureAsset(nullptr));
        if (APicture)
            Assets.back()->SetBitmap(std::move(APicture));
        AMaterial.AddTexture(AChannel, Assets.back().get(), false);
    }

    TVantrelDefaultMaterialSource* Make(TMaterialDef& AMaterial) {
        return dynamic_cast<TVantrelDefaultMaterialSource*>(
            TVantrelMaterial::CreateMaterial(Owner.get(), &AMaterial));
    }

    TModelDef Model{nullptr, nullptr};
    TObjectPtr<TComponent> Owner{CreateOwned<TComponent>(nullptr)};
    std::vector<TObjectPtr<TFakeTextureAsset>> Assets;
};

} // namespace VantrelTest
