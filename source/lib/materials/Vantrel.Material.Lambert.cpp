#include "lib/materials/Vantrel.Material.Lambert.h"

#include "lib/context/Vantrel.Context.Startup.h"

namespace Vantrel {

PLATFORM_IMPLEMENT_CLASS(TVantrelLambertMaterial, "Vantrel.Material.Lambert") {}

// The shading model is written straight into the record: the switches after it regenerate.
void TVantrelLambertMaterial::AfterConstruction() {
    inherited::AfterConstruction();
    FShaderData.ShadingModel = smLambert;
    SetUseLighting(true);
    SetUseSpecular(false);
    SetUseTexturing(true);
    SetUseTexture0(true);
}

PLATFORM_IMPLEMENT_CLASS(TVantrelLambertMaterialSource, "Vantrel.Material.Lambert") {
    using S = TVantrelDefaultMaterialSource;
    c.Property("ShadingModel", &S::GetShadingModel, &S::SetShadingModel, smLambert);
    PublishTexturedSet(c, false);
}

Platform::TObjectPtr<Platform::TMaterial> TVantrelLambertMaterialSource::CreateMaterial() {
    return Platform::CreateOwned<TVantrelLambertMaterial>(this);
}

namespace {
int GLambertMaterialUsers = 0;
}

void InitializeLambertMaterial() {
    StartUnitClasses(GLambertMaterialUsers, {TVantrelLambertMaterialSource::StaticClass()});
}

void FinalizeLambertMaterial() {
    // Form files keep knowing the source after a shut-down.
    StopUnitClasses(GLambertMaterialUsers, {});
}

} // namespace Vantrel
