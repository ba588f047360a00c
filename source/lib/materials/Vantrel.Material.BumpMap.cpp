#include "lib/materials/Vantrel.Material.BumpMap.h"

namespace Vantrel {

namespace D = Defines;

PLATFORM_IMPLEMENT_CLASS(TVantrelBumpMapMaterial, "Vantrel.Material.BumpMap") {}

void TVantrelBumpMapMaterial::DoCreateVertexShader() {
    inherited::DoCreateVertexShader();
    FVSNode->AddDefine(D::SPECULARMAP);
}

void TVantrelBumpMapMaterial::DoCreateFragmentShader() {
    inherited::DoCreateFragmentShader();
    FFSNode->AddDefine(D::SPECULARMAP);
}

PLATFORM_IMPLEMENT_CLASS(TVantrelBumpMapMaterialSource, "Vantrel.Material.BumpMap") {
    using S = TVantrelBumpMapMaterialSource;
    c.Property("SpecularMap", &S::GetSpecularMap, &S::SetSpecularMap).Stored(false);
}

Platform::TObjectPtr<Platform::TMaterial> TVantrelBumpMapMaterialSource::CreateMaterial() {
    return Platform::CreateOwned<TVantrelBumpMapMaterial>(this);
}

void TVantrelBumpMapMaterialSource::DoCreateDefaultBitmaps() {
    if (!DefaultMaterial())
        return;
    InPoolUpdate([this] {
        AddExtraBitmapToPool("SpecularMapTexture", TPixelFormatEx::BGRA, true);
        inherited::DoCreateDefaultBitmaps();
    });
}

TVantrelTextureBitmap* TVantrelBumpMapMaterialSource::GetSpecularMap() const {
    return PoolBitmap("SpecularMapTexture", "TVantrelBumpMapMaterialSource.GetSpecularMap");
}

void TVantrelBumpMapMaterialSource::SetSpecularMap(TVantrelTextureBitmap* AValue) {
    AssignPoolBitmap("SpecularMapTexture", "TVantrelBumpMapMaterialSource.GetSpecularMap", AValue);
}

// Form files know the source by name from start-up on.
PLATFORM_REGISTER_CLASS(TVantrelBumpMapMaterialSource);

} // namespace Vantrel
