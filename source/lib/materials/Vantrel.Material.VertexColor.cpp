/*
 * Supplies a default material preset for lit vertex colours, and the source component that creates
 * it. The switches are set once after construction, and each shader set-up then puts the matching
 * defines back on its node builder.
 */
#include "lib/materials/Vantrel.Material.VertexColor.h"

#include "lib/context/Vantrel.Context.Startup.h"

namespace Vantrel {

namespace D = Defines;

PLATFORM_IMPLEMENT_CLASS(TVantrelVertexColorMaterial, "Vantrel.Material.VertexColor") {}

void TVantrelVertexColorMaterial::AfterConstruction() {
    // Comes first so that the switches below have the last word over the inherited defaults.
    inherited::AfterConstruction();
    SetUseLighting(true);
    SetUseSpecular(true);
    SetUseTexturing(false);
    SetUseTexture0(false);
    SetUseVertexColor(true);
}

// Shared by both shader stages, so vertex and fragment code agree on these four defines.
void TVantrelVertexColorMaterial::RestoreDefines(TVantrelGLSLNodeBuilder& ABuilder) {
    ABuilder.AddDefine(D::USE_VERTEXCOLOR);
    ABuilder.AddDefine(D::LIGHTING);
    ABuilder.RemoveDefine(D::USE_TEXTURE);
    ABuilder.RemoveDefine(D::USE_TEXTURE0);
}

void TVantrelVertexColorMaterial::DoSetupVertexShader() {
    // Must precede RestoreDefines, which corrects what the inherited set-up leaves on the builder.
    inherited::DoSetupVertexShader();
    RestoreDefines(*FVSNode);
}

void TVantrelVertexColorMaterial::DoSetupFragmentShader() {
    inherited::DoSetupFragmentShader();
    RestoreDefines(*FFSNode);
}

PLATFORM_IMPLEMENT_CLASS(TVantrelVertexColorMaterialSource, "Vantrel.Material.VertexColor") {
    using S = TVantrelDefaultMaterialSource;
    // The last value in each row is the default; the first three match what AfterConstruction
    // sets.
    PublishSwitches(c, {{"UseLighting", &S::GetUseLighting, &S::SetUseLighting, true},
                        {"UseSpecular", &S::GetUseSpecular, &S::SetUseSpecular, true},
                        {"UseVertexColor", &S::GetUseVertexColor, &S::SetUseVertexColor, true},
                        {"UseColorClipping", &S::GetUseColorClipping, &S::SetUseColorClipping, false}});
}

Platform::TObjectPtr<Platform::TMaterial> TVantrelVertexColorMaterialSource::CreateMaterial() {
    return Platform::CreateOwned<TVantrelVertexColorMaterial>(this);
}

namespace {
int GVertexColorMaterialUsers = 0;
}

void InitializeVertexColorMaterial() {
    // The same counter goes to start and stop, which pairs the calls.
    StartUnitClasses(GVertexColorMaterialUsers, {TVantrelVertexColorMaterialSource::StaticClass()});
}

void FinalizeVertexColorMaterial() {
    // Form files keep knowing the source after a shut-down.
    StopUnitClasses(GVertexColorMaterialUsers, {});
}

} // namespace Vantrel
