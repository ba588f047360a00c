/*
 * Feeds the output of a linked global-illumination pass into the inherited blur. The input is read
 * when the link is set, and again during the setup of a run after UpdateTexture has raised the
 * flag.
 */
#include "lib/pipeline/Vantrel.Controller.Passes.GlobalIllumBlur.h"

namespace Vantrel {

using namespace Platform;

PLATFORM_IMPLEMENT_CLASS(TGlobalIllumBlurMaterial, "Vantrel.Controller.Passes.GlobalIllumBlur") {}
PLATFORM_IMPLEMENT_CLASS(TGlobalIllumBlurMaterialSource, "Vantrel.Controller.Passes.GlobalIllumBlur") {}
PLATFORM_IMPLEMENT_CLASS(TVantrelRenderPassGlobalIllumBlur, "Vantrel.Controller.Passes.GlobalIllumBlur") {}

TObjectPtr<TMaterial> TGlobalIllumBlurMaterialSource::CreateMaterial() {
    FHasMaterial = true;
    return CreateOwned<TGlobalIllumBlurMaterial>(this);
}

TBlurMaterialSource* TVantrelRenderPassGlobalIllumBlur::NewMaterialSource() {
    return Create<TGlobalIllumBlurMaterialSource>(this);
}

void TVantrelRenderPassGlobalIllumBlur::SetGlobalIllumPass(TVantrelRenderPassController* AValue) {
    ReplaceLinkedComponent(FGlobalIllumPass, AValue);
    DoUpdateTexture();
}

void TVantrelRenderPassGlobalIllumBlur::DoUpdateTexture() {
    // The request is used up even if there is no material or pass yet; linking a pass later reads
    // its output anyway.
    FDoUpdateTexture = false;
    TBlurMaterial* material = BlurMaterial();
    if (!material || !FGlobalIllumPass)
        return;
    // The base texture stems from the old input, so it is dropped before the new one is set.
    FBaseTexture = nullptr;
    material->SetInputTexture(FGlobalIllumPass->GetOutputTexture());
}

void TVantrelRenderPassGlobalIllumBlur::Notification(TComponent* AComponent, TOperation AOperation) {
    TVantrelRenderPassBlur::Notification(AComponent, AOperation);
    // The upcast makes this a comparison of addresses only, so nothing is called on the component
    // being removed.
    if (AOperation == opRemove && static_cast<TComponent*>(FGlobalIllumPass) == AComponent) {
        FGlobalIllumPass = nullptr;
        DoUpdateTexture();
    }
}

void TVantrelRenderPassGlobalIllumBlur::DoOnBeginRenderPassSetup(int AIteration, TRenderPass* APass) {
    TVantrelRenderPassBlur::DoOnBeginRenderPassSetup(AIteration, APass);
    if (FDoUpdateTexture)
        DoUpdateTexture();
}

} // namespace Vantrel
