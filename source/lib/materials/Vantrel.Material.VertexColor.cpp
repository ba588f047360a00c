#include "lib/materials/Vantrel.Material.VertexColor.h"

namespace Vantrel {

namespace D = Defines;

PLATFORM_IMPLEMENT_CLASS(TVantrelVertexColorMaterial, "Vantrel.Material.VertexColor") {}

void TVantrelVertexColorMaterial::AfterConstruction() {
    inherited::AfterConstruction();
    SetUseLighting(true);
    SetUseSpecular(true);
    SetUseTexturing(false);
    SetUseTexture0(false);
    SetUseVertexColor(true);
}

void TVantrelVertexColorMaterial::RestoreDefines(TVantrelGLSLNodeBuilder& ABuilder) {
    ABuilder.AddDefine(D::USE_VERTEXCOLOR);
    ABuilder.AddDefine(D::LIGHTING);
    ABuilder.RemoveDefine(D::USE_TEXTURE);
    ABuilder.RemoveDefine(D::USE_TEXTURE0);
}

void TVantrelVertexColorMaterial::DoSetupVertexShader() {
    inherited::DoSetupVertexShader();
    RestoreDefines(*FVSNode);
}

void TVantrelVertexColorMaterial::DoSetupFragmentShader() {
    inherited::DoSetupFragmentShader();
    RestoreDefines(*FFSNode);
}

} // namespace Vantrel
