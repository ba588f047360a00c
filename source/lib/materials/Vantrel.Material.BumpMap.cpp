/*
 * Adds a specular map to the normal-map material. The material defines SPECULARMAP for both of its
 * shaders, and the source keeps the picture as the pool bitmap "SpecularMapTexture"; the getter,
 * the setter and the default creation reach it by that same name, so the name must change in all
 * of them together.
 */
#include "lib/materials/Vantrel.Material.BumpMap.h"

#include "lib/context/Vantrel.Context.Startup.h"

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
    // Without a default material nothing is created, not even the inherited bitmaps.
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

namespace {
// Handed to both the start-up and the shut-down call, so the two work on the same count and need
// to be paired.
int GBumpMapMaterialUsers = 0;
}

void InitializeBumpMapMaterial() {
    StartUnitClasses(GBumpMapMaterialUsers, {TVantrelBumpMapMaterialSource::StaticClass()});
}

void FinalizeBumpMapMaterial() {
    // Form files keep knowing the source after a shut-down.
    StopUnitClasses(GBumpMapMaterialUsers, {});
}

} // namespace Vantrel
