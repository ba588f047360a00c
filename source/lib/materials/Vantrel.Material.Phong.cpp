#include "lib/materials/Vantrel.Material.Phong.h"

#include "lib/context/Vantrel.Context.Startup.h"

namespace Vantrel {

PLATFORM_IMPLEMENT_CLASS(TVantrelPhongMaterial, "Vantrel.Material.Phong") {}

// The shading model is written straight into the record: the switches after it regenerate.
void TVantrelPhongMaterial::AfterConstruction() {
    inherited::AfterConstruction();
    FShaderData.ShadingModel = smPhong;
    SetShininess(50);
    SetUseLighting(true);
    SetUseSpecular(true);
    SetUseTexturing(true);
    SetUseTexture0(true);
}

PLATFORM_IMPLEMENT_CLASS(TVantrelPhongMaterialSource, "Vantrel.Material.Phong") {
    using S = TVantrelDefaultMaterialSource;
    c.Property("ShadingModel", &S::GetShadingModel, &S::SetShadingModel, smPhong);
    c.Property("Shininess", &S::GetShininess, &S::SetShininess, 50.0f);
    PublishTexturedSet(c, true);
}

Platform::TObjectPtr<Platform::TMaterial> TVantrelPhongMaterialSource::CreateMaterial() {
    return Platform::CreateOwned<TVantrelPhongMaterial>(this);
}

namespace {
int GPhongMaterialUsers = 0;
}

void InitializePhongMaterial() {
    StartUnitClasses(GPhongMaterialUsers, {TVantrelPhongMaterialSource::StaticClass()});
}

void FinalizePhongMaterial() {
    // Form files keep knowing the source after a shut-down.
    StopUnitClasses(GPhongMaterialUsers, {});
}

} // namespace Vantrel
