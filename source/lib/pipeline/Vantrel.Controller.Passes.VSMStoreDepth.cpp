/*
 * Draws depth and squared depth as a light sees them, using a shader pair and context states of
 * its own. The material registers the pair when it initializes and binds it at each apply. Around
 * each iteration the pass adds its states after the base's setup and takes them back before the
 * base's end step.
 */
#include "lib/pipeline/Vantrel.Controller.Passes.VSMStoreDepth.h"

#include "lib/context/Vantrel.Context.h"
#include "lib/pipeline/Vantrel.Controller.Passes.h"
#include "platform/scene3d/Platform.Controls3D.h"

namespace Vantrel {

using namespace Platform;

PLATFORM_IMPLEMENT_CLASS(TVSMStoreDepthMaterial, "Vantrel.Controller.Passes.VSMStoreDepth") {}
PLATFORM_IMPLEMENT_CLASS(TVSMStoreDepthMaterialSource, "Vantrel.Controller.Passes.VSMStoreDepth") {}
PLATFORM_IMPLEMENT_CLASS(TVantrelRenderPassVSMStoreDepth, "Vantrel.Controller.Passes.VSMStoreDepth") {}

namespace {

// The clip ratio -1..1 becomes a depth of 0..1: a ratio of 0.5 gives 0.75, and on a flat surface a
// second moment of 0.5625. A depth change of 0.2 per pixel along x adds 0.25 * 0.04 = 0.01 to it.
constexpr const char* MOMENTS_PIXEL = R"(#version 430
in vec4 v_Position;
layout(location = 0) out vec2 o_FragColor;
void main() {
  float depth = (v_Position.z / v_Position.w) * 0.5 + 0.5;
  float moment1 = depth;
  float dx = dFdx(depth);
  float dy = dFdy(depth);
  float moment2 = depth * depth + 0.25 * (dx * dx + dy * dy);
  o_FragColor = vec2(moment1, moment2);
}
)";

} // namespace

TVSMStoreDepthMaterial::~TVSMStoreDepthMaterial() {
    ReleasePassShaders({FMomentsVertexShader, FMomentsPixelShader});
}

void TVSMStoreDepthMaterial::DoInitialize() {
    TCustomDepthMaterial::DoInitialize();
    FMomentsVertexShader =
        RegisterDepthVertexShader("VSMStoreDepth-%d.fvs", FIdentity, CUSTOM_DEPTH_CLIP_VERTEX);
    FMomentsPixelShader =
        RegisterPassShader("VSMStoreDepth-%d.fps", FIdentity, TContextShaderKind::PixelShader, MOMENTS_PIXEL);
}

void TVSMStoreDepthMaterial::DoApply(TContext3D* AContext) {
    AContext->SetShaders(FMomentsVertexShader, FMomentsPixelShader);
    ApplyDepthStates(AContext);
}

TObjectPtr<TMaterial> TVSMStoreDepthMaterialSource::CreateMaterial() {
    FHasMaterial = true;
    return CreateOwned<TVSMStoreDepthMaterial>(this);
}

TCustomDepthMaterialSource* TVantrelRenderPassVSMStoreDepth::NewMaterialSource() {
    return Create<TVSMStoreDepthMaterialSource>(this);
}

// The base's setup comes first, and without a context it is all that happens. The new view is
// requested before SetupMatrices, which needs it.
void TVantrelRenderPassVSMStoreDepth::DoOnBeginRenderPassSetup(int AIteration, TRenderPass* APass) {
    TVantrelRenderPassLightDepth::DoOnBeginRenderPassSetup(AIteration, APass);
    TVantrelContext* context = RendererContext();
    if (!context)
        return;
    RequestNewViewMatrix();
    context->SetContextStates({TContextState::csZTestOn, TContextState::csZWriteOn,
                               TContextState::csColorWriteOn, TContextState::csFrontFace});
    SetupMatrices(context);
}

// Undone in reverse order: depth test and writes go off before the base ends its own setup.
void TVantrelRenderPassVSMStoreDepth::DoOnEndRenderPassSetup(int AIteration, TRenderPass* APass) {
    if (TVantrelContext* context = RendererContext())
        context->SetContextStates(
            {TContextState::csZTestOff, TContextState::csZWriteOff, TContextState::csFrontFace});
    TVantrelRenderPassLightDepth::DoOnEndRenderPassSetup(AIteration, APass);
}

} // namespace Vantrel
