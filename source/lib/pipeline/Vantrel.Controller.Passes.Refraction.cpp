/*
 * Draws the scene into the pass's picture with clip plane 0 optionally cutting it at a surface,
 * for materials that show what lies beyond that surface. The set-up before a run fixes the depth,
 * colour, scissor and face states, then the clip plane, then the matrices; the step after the run
 * takes the plane away again. Errors during set-up are caught there, so they do not reach the
 * caller.
 */
#include "lib/pipeline/Vantrel.Controller.Passes.Refraction.h"

#include <exception>

#include "lib/context/Vantrel.Context.h"
#include "lib/pipeline/Vantrel.Controller.Passes.h"
#include "platform/objects/Platform.Streaming.h"
#include "platform/runtime/Platform.Log.h"

namespace Vantrel {

using namespace Platform;

PLATFORM_IMPLEMENT_CLASS(TVantrelRenderPassRefraction, "Vantrel.Controller.Passes.Refraction") {
    using C = TVantrelRenderPassRefraction;
    c.Property("SurfacePosition", &C::SurfacePosition, &C::SetSurfacePosition);
    c.Property("SurfaceNormal", &C::SurfaceNormal, &C::SetSurfaceNormal);
    c.Property("SurfaceCutOff", &C::SurfaceCutOff, &C::SetSurfaceCutOff);
    // The last argument is the default for streaming and has to agree with the value
    // AfterConstruction sets; otherwise a file that leaves the property out would load with the
    // wrong setting.
    c.Property("ClippingEnabled", &C::ClippingEnabled, &C::SetClippingEnabled, true);
}

TVantrelRenderPassRefraction::TVantrelRenderPassRefraction(TComponent* AOwner, const std::string& AId)
    : TVantrelRenderPassController(AOwner, AId),
      FSurfacePosition(std::make_unique<TPosition3D>(TPoint3D{0, 0, 0})),
      FSurfaceNormal(std::make_unique<TPosition3D>(TPoint3D{0, 1, 0})) {}

TVantrelRenderPassRefraction::~TVantrelRenderPassRefraction() = default;

void TVantrelRenderPassRefraction::AfterConstruction() {
    // The base goes first, so the values below replace its preset.
    TVantrelRenderPassController::AfterConstruction();
    FType = TRenderPassType::Pre;
    FMethod = TRenderPassMethod::RenderListToFBO;
    FClippingEnabled = true;
    FSurfacePosition->SetPoint({0, 0, 0});
    FSurfaceNormal->SetPoint({0, 1, 0});
    FSurfaceCutOff = 0;
}

void TVantrelRenderPassRefraction::SetSurfacePosition(TPosition3D* AValue) {
    if (AValue)
        FSurfacePosition->SetPoint(AValue->Point());
}

// Stores a copy scaled to length 1, so (0, 2, 0) is kept as (0, 1, 0); null changes nothing.
void TVantrelRenderPassRefraction::SetSurfaceNormal(TPosition3D* AValue) {
    if (AValue)
        FSurfaceNormal->SetPoint(AValue->Point().Normalize());
}

void TVantrelRenderPassRefraction::DefineProperties(TFiler* AFiler) {
    TVantrelRenderPassController::DefineProperties(AFiler);
    // Read from files written before the surface was published; the published values are written.
    DefineLegacyPoint(AFiler, "SurfacePositionPoint", FSurfacePosition.get());
    DefineLegacyPoint(AFiler, "SurfaceNormalVector", FSurfaceNormal.get());
}

// Both arguments are ignored. No view or projection is multiplied in, so this matrix suits
// coordinates that are already projected.
TMatrix3D TVantrelRenderPassRefraction::GetTextureMatrix(TContext3D*, bool) {
    return FBiasMatrix;
}

// The forward renderer's position texture serves as the depth output. The cast gives null for a
// missing renderer or one of another kind, so callers must be ready for null.
TTexture* TVantrelRenderPassRefraction::GetOutputDepthTexture() {
    auto* renderer = dynamic_cast<TForwardRenderer*>(FRenderer);
    return renderer ? renderer->PositionTexture() : nullptr;
}

void TVantrelRenderPassRefraction::DoOnBeginRenderPassSetup(int AIteration, TRenderPass* APass) {
    // A failing set-up is logged and the run goes on: a dialog from inside a frame would stop the
    // frame loop with the viewport locked, every frame.
    try {
        TVantrelRenderPassController::DoOnBeginRenderPassSetup(AIteration, APass);
        TVantrelContext* context = RendererContext();
        if (!context)
            return;
        context->SetContextStates({TContextState::csZTestOn, TContextState::csZWriteOn,
                                   TContextState::csColorWriteOn, TContextState::csScissorOff,
                                   TContextState::csFrontFace});
        if (FClippingEnabled) {
            ActivateSurfaceClipPlane(context, FSurfacePosition->Point(), FSurfaceNormal->Point(),
                                     FSurfaceCutOff);
        } else {
            // Turned off explicitly, so a plane left active by earlier drawing does not cut this
            // picture.
            context->DeactivateClipPlane(0);
        }
        SetupMatrices(context);
    } catch (const std::exception& E) {
        // Steps after the one that threw are skipped for this run. Exceptions not derived from
        // std::exception still pass through.
        const std::string message = std::string("TVantrelRenderPassRefraction.DoOnRenderPass: ") + E.what();
        // insert reports true for a new text and false for a repeat, so the same error in every
        // frame is logged once per pass object.
        if (FReportedErrors.insert(message).second)
            Log::d(message);
    }
}

void TVantrelRenderPassRefraction::DoOnEndRenderPassSetup(int AIteration, TRenderPass* APass) {
    TVantrelRenderPassController::DoOnEndRenderPassSetup(AIteration, APass);
    if (TVantrelContext* context = RendererContext()) {
        // With clipping disabled the set-up has already turned plane 0 off.
        if (FClippingEnabled)
            context->DeactivateClipPlane(0);
        context->SetContextState(TContextState::csFrontFace);
    }
}

} // namespace Vantrel
