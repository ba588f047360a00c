#include "lib/materials/Vantrel.Material.PBR.h"

namespace Vantrel {

namespace D = Defines;

PLATFORM_IMPLEMENT_CLASS(TVantrelPBRMaterial, "Vantrel.Material.PBR") {}

namespace {

void AddPBRDefines(TVantrelGLSLNodeBuilder& ABuilder) {
    for (const std::string* name : {&D::LIGHTING, &D::USE_TEXTURE, &D::USE_TEXTURE0, &D::DISPLACEMENT,
                                    &D::NORMALMAP, &D::BUMP, &D::PBR})
        ABuilder.AddDefine(*name);
}

} // namespace

// The parallax presets come first; the shading model goes straight into the record and the
// switches after it regenerate.
void TVantrelPBRMaterial::AfterConstruction() {
    inherited::AfterConstruction();
    SetAmbient({0.03f, 0.03f, 0.03f, 1.0f});
    auto& displacement = FShaderData.Material[0].Displacement;
    displacement = Platform::TVector3D::Create(displacement.X * 0.5f, displacement.Y * 0.5f,
                                               displacement.Z * 0.5f, displacement.W * 0.5f);
    SetNormalIntensity(0.1f);
    FShaderData.ShadingModel = smPBR;
    SetUseLighting(true);
    SetUseSpecular(true);
    SetUseTexturing(true);
    SetUseTexture0(true);
    SetUsePBRAlbedoTexture(true);
    SetUsePBRMetallicTexture(true);
    SetUsePBRRoughnessTexture(true);
    SetUsePBRAOTexture(true);
}

void TVantrelPBRMaterial::DoCreateVertexShader() {
    inherited::DoCreateVertexShader();
    AddPBRDefines(*FVSNode);
}

void TVantrelPBRMaterial::DoCreateFragmentShader() {
    inherited::DoCreateFragmentShader();
    AddPBRDefines(*FFSNode);
    for (const std::string* name :
         {&D::PBR_TEX, &D::PBR_TEX_ALBEDO, &D::PBR_TEX_METALLIC, &D::PBR_TEX_ROUGHNESS, &D::PBR_TEX_AO})
        FFSNode->AddDefine(*name);
}

bool TVantrelPBRMaterial::GetUseParallaxOcclusion() const {
    return FFSNode && FFSNode->Defined(D::POM);
}

void TVantrelPBRMaterial::SetUseParallaxOcclusion(bool AValue) {
    for (TVantrelGLSLNodeBuilder* builder : {static_cast<TVantrelGLSLNodeBuilder*>(FVSNode.get()),
                                             static_cast<TVantrelGLSLNodeBuilder*>(FFSNode.get())})
        if (AValue)
            builder->AddDefine(D::POM);
        else
            builder->RemoveDefine(D::POM);
    DoChange();
}

} // namespace Vantrel
