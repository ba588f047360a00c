/*
 * Sets up the default material as a preset for lit, textured surfaces with relief, and publishes
 * it through a source. The shader builders get their defines as they are made, while
 * AfterConstruction() sets the matching switches. The source adds only CreateMaterial() and takes
 * its property accessors from the default source.
 */
#include "lib/materials/Vantrel.Material.NormalMap.h"

#include "lib/context/Vantrel.Context.Startup.h"

namespace Vantrel {

namespace D = Defines;

PLATFORM_IMPLEMENT_CLASS(TVantrelNormalMapMaterial, "Vantrel.Material.NormalMap") {}

namespace {

// Both builders take this one list, so the two stages agree on the features they enable; a define
// meant for one stage only belongs outside it.
void AddNormalMapDefines(TVantrelGLSLNodeBuilder& ABuilder) {
    for (const std::string* name :
         {&D::LIGHTING, &D::USE_TEXTURE, &D::USE_TEXTURE0, &D::DISPLACEMENT, &D::NORMALMAP, &D::BUMP})
        ABuilder.AddDefine(*name);
}

} // namespace

void TVantrelNormalMapMaterial::AfterConstruction() {
    // The base runs first, so the presets below have the last word over whatever it set.
    inherited::AfterConstruction();
    SetShadingModel(smBlinnPhong);
    SetUseLighting(true);
    SetUseSpecular(true);
    SetUseTexturing(true);
    SetUseTexture0(true);
}

// The builders are made during initialisation, so the first programs already carry the defines.
void TVantrelNormalMapMaterial::DoCreateVertexShader() {
    inherited::DoCreateVertexShader();
    AddNormalMapDefines(*FVSNode);
}

void TVantrelNormalMapMaterial::DoCreateFragmentShader() {
    inherited::DoCreateFragmentShader();
    AddNormalMapDefines(*FFSNode);
}

PLATFORM_IMPLEMENT_CLASS(TVantrelNormalMapMaterialSource, "Vantrel.Material.NormalMap") {
    using S = TVantrelDefaultMaterialSource;
    PublishTexturedSet(c, true);
    c.Property("NormalMap", &S::GetNormalMap, &S::SetNormalMap).Stored(false);
    c.Property("DisplacementMap", &S::GetDisplacementMap, &S::SetDisplacementMap).Stored(false);
    PublishDisplacementParts(c, Platform::TVector3D::Create(0.1f, 0.1f, 0.1f, 1.0f));
}

Platform::TObjectPtr<Platform::TMaterial> TVantrelNormalMapMaterialSource::CreateMaterial() {
    return Platform::CreateOwned<TVantrelNormalMapMaterial>(this);
}

namespace {
int GNormalMapMaterialUsers = 0;
}

void InitializeNormalMapMaterial() {
    StartUnitClasses(GNormalMapMaterialUsers, {TVantrelNormalMapMaterialSource::StaticClass()});
}

void FinalizeNormalMapMaterial() {
    // Form files keep knowing the source after a shut-down.
    StopUnitClasses(GNormalMapMaterialUsers, {});
}

} // namespace Vantrel
