/*
 * Runs a two-draw blur at 1024 x 1024 before the main picture, reading another pass's output. That
 * input is held in the material source alone, so getter, setter and removal notice all work
 * through it.
 */
#include "lib/pipeline/Vantrel.Controller.Passes.VSMBlur.h"

namespace Vantrel {

using namespace Platform;

namespace {

// The draws the pass starts with.
constexpr std::int32_t VSM_BLUR_ITERATIONS = 2;

} // namespace

PLATFORM_IMPLEMENT_CLASS(TVSMBlurMaterial, "Vantrel.Controller.Passes.VSMBlur") {}
PLATFORM_IMPLEMENT_CLASS(TVSMBlurMaterialSource, "Vantrel.Controller.Passes.VSMBlur") {}
PLATFORM_IMPLEMENT_CLASS(TVantrelRenderPassVSMBlur, "Vantrel.Controller.Passes.VSMBlur") {
    using C = TVantrelRenderPassVSMBlur;
    c.Property("VSMStoreDepth", &C::VSMStoreDepth, &C::SetVSMStoreDepth);
}

TObjectPtr<TMaterial> TVSMBlurMaterialSource::CreateMaterial() {
    return CreateOwned<TVSMBlurMaterial>(this);
}

TBlurMaterialSource* TVantrelRenderPassVSMBlur::NewMaterialSource() {
    return Create<TVSMBlurMaterialSource>(this);
}

void TVantrelRenderPassVSMBlur::AfterConstruction() {
    // The base goes first, so that nothing it sets replaces the values below.
    TVantrelRenderPassBlur::AfterConstruction();
    FType = TRenderPassType::Pre;
    FMethod = TRenderPassMethod::RectToFBO;
    FOverwriteViewportSize = true;
    SetViewportSize({1024, 1024});
    // Written directly: it holds although the type stays radial.
    FIterations = VSM_BLUR_ITERATIONS;
    FPingPongMode = true;
}

// With a radial type, 2 is stored directly, while 3 goes to the base setter; under another type 2
// goes there as well.
void TVantrelRenderPassVSMBlur::SetIterations(std::int32_t AValue) {
    if (AValue == VSM_BLUR_ITERATIONS && BlurType() == TPassBlurType::RadialBlur)
        FIterations = AValue;
    else
        TVantrelRenderPassBlur::SetIterations(AValue);
}

TVantrelRenderPassController* TVantrelRenderPassVSMBlur::VSMStoreDepth() const {
    return FShader ? FShader->InputPass() : nullptr;
}

void TVantrelRenderPassVSMBlur::SetVSMStoreDepth(TVantrelRenderPassController* AValue) {
    // Read before SetInputPass, after which the getter would return the new pass. Setting the same
    // pass again keeps its notification.
    TVantrelRenderPassController* old = VSMStoreDepth();
    if (old && old != AValue)
        old->RemoveFreeNotification(this);
    if (AValue)
        AValue->FreeNotification(this);
    SetInputPass(AValue);
}

void TVantrelRenderPassVSMBlur::Notification(TComponent* AComponent, TOperation AOperation) {
    // The input is dropped when its pass goes, so the getter cannot return a freed pass.
    if (AOperation == opRemove && static_cast<TComponent*>(VSMStoreDepth()) == AComponent)
        SetInputPass(nullptr);
    TVantrelRenderPassBlur::Notification(AComponent, AOperation);
}

} // namespace Vantrel
