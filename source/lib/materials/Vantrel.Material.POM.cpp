#include "lib/materials/Vantrel.Material.POM.h"

namespace Vantrel {

namespace D = Defines;

PLATFORM_IMPLEMENT_CLASS(TVantrelPOMMaterial, "Vantrel.Material.POM") {}

namespace {

void AddParallaxDefines(TVantrelGLSLNodeBuilder& ABuilder) {
    for (const std::string* name : {&D::LIGHTING, &D::USE_TEXTURE, &D::USE_TEXTURE0, &D::DISPLACEMENT,
                                    &D::NORMALMAP, &D::BUMP, &D::POM, &D::POM_DISCARD})
        ABuilder.AddDefine(*name);
}

} // namespace

void TVantrelPOMMaterial::AfterConstruction() {
    inherited::AfterConstruction();
    SetNormalIntensity(0.1f);
    SetUseLighting(true);
    SetUseSpecular(true);
    SetUseTexturing(true);
    SetUseTexture0(true);
}

void TVantrelPOMMaterial::DoCreateVertexShader() {
    inherited::DoCreateVertexShader();
    AddParallaxDefines(*FVSNode);
}

void TVantrelPOMMaterial::DoCreateFragmentShader() {
    inherited::DoCreateFragmentShader();
    AddParallaxDefines(*FFSNode);
}

bool TVantrelPOMMaterial::GetParallaxDiscardEdges() const {
    return FFSNode && FFSNode->Defined(D::POM_DISCARD);
}

void TVantrelPOMMaterial::SetParallaxDiscardEdges(bool AValue) {
    for (TVantrelGLSLNodeBuilder* builder : {static_cast<TVantrelGLSLNodeBuilder*>(FVSNode.get()),
                                             static_cast<TVantrelGLSLNodeBuilder*>(FFSNode.get())})
        if (AValue)
            builder->AddDefine(D::POM_DISCARD);
        else
            builder->RemoveDefine(D::POM_DISCARD);
    DoChange();
}

} // namespace Vantrel
