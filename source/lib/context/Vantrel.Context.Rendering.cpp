/*
 * Brackets the drawing of a render pass and keeps a context's registry of passes. BeginScene asks
 * the pass's controller whether this frame is drawn, has it bind its target, sets the viewport
 * size and makes the pass the context's current one; EndScene undoes this when FRunning says it
 * was completed. The controller is held as a plain object, so its settings are reached through
 * interfaces found by cast and cached. The registry frees the passes dropped from it and lists the
 * enabled ones of a type.
 */
#include "lib/context/Vantrel.Context.Rendering.h"

#include "lib/context/Vantrel.Context.h"

namespace Vantrel {

using namespace Platform;

PLATFORM_IMPLEMENT_CLASS(TRenderPass, "Vantrel.Context.Rendering") {}

TRenderContext TRenderContext::Create(TContext3D*, TObject* AViewport, TRenderListProc ADefaultRenderingProc,
                                      TRenderListProc AListRenderingProc) {
    return {AViewport, std::move(ADefaultRenderingProc), std::move(AListRenderingProc)};
}

// ---------------------------------------------------------------------------------------
// TRenderPass

IVantrelController* TRenderPass::ControllerBase() const {
    // A render-pass controller reaches the controller interface twice (as a controller and as a
    // render-pass controller), where a cast straight to it finds nothing: go through the pass side.
    if (FControllerBase)
        return FControllerBase;
    if (IVantrelRenderPassController* pass = PassController())
        return FControllerBase = pass;
    // Reached when the controller is no render-pass controller. A null result looks the same as no
    // lookup yet, so the next call casts again.
    return FControllerBase = dynamic_cast<IVantrelController*>(FController);
}

IVantrelRenderPassController* TRenderPass::PassController() const {
    if (!FPassController)
        FPassController = dynamic_cast<IVantrelRenderPassController*>(FController);
    return FPassController;
}

bool TRenderPass::Enabled() const {
    const IVantrelController* controller = ControllerBase();
    return controller && controller->GetEnabled();
}

void TRenderPass::SetEnabled(bool AValue) {
    if (IVantrelController* controller = ControllerBase())
        controller->SetEnabled(AValue);
}

TMaterialSource* TRenderPass::GetControllerShader() const {
    IVantrelRenderPassController* controller = PassController();
    return controller ? controller->GetShader() : nullptr;
}

bool TRenderPass::IsPrimitivesKindSupported(TVantrelPrimitivesKind AKind) const {
    IVantrelRenderPassController* controller = PassController();
    return !controller || controller->IsPrimitivesKindSupported(AKind);
}

bool TRenderPass::ObjectMaterialsUnread() const {
    const IVantrelRenderPassController* controller = PassController();
    return controller && controller->ObjectMaterialsUnread();
}

int TRenderPass::GetIterations() const {
    const IVantrelRenderPassController* controller = PassController();
    return controller ? controller->Iterations() : 0;
}

bool TRenderPass::BeginScene() {
    if (!FContext)
        RaiseContextExceptionFmt(nullptr, "Cannot begin with rendering scene: %s", {ClassName()});
    auto* context = dynamic_cast<TVantrelContext*>(FContext);
    IVantrelRenderPassController* controller = PassController();
    // A context of another kind, a missing controller or a disabled pass is an ordinary "not this
    // frame", while a null context raises above.
    if (!context || !controller || !Enabled())
        return false;
    // Counted before the skip test, so skipped frames count too, but frames in which the pass is
    // disabled do not.
    controller->IncFrameCount();
    if (controller->RenderingSkipped()) {
        controller->ResetSkippedRendering();
        return false;
    }
    // Saved before the controller binds its target, because EndScene and the failure path below
    // both put this size back.
    context->GetContextSize(FOldViewport);
    controller->BeginRenderPassRendering(context, MakeColor(0, 0, 255, 255), 1.0f, 0);
    const TPoint size = controller->ComputeRenderingSize(context, context->Width(), context->Height());
    context->SetContextSize(0, 0, size.X, size.Y);
    if (TVantrelContext::HasAnyErrors()) {
        // The controller's target is bound by now: release it before reporting.
        controller->EndRenderPassRendering(context);
        context->SetContextSize(FOldViewport);
        RaiseContextExceptionFmt(context, "Cannot begin with rendering scene: %s", {ClassName()});
    }
    // Done after the error check, so a failed start leaves no current pass behind and FRunning
    // stays false, which makes a following EndScene return at once.
    context->BeginRenderPass(this);
    FRunning = true;
    return true;
}

void TRenderPass::EndScene() {
    // Whatever Enabled says now, a pass that began must end: otherwise it stays the context's
    // current pass and its target stays bound.
    if (!FRunning)
        return;
    // Cleared first, so a second call does nothing even when this one ends by throwing.
    FRunning = false;
    auto* context = dynamic_cast<TVantrelContext*>(FContext);
    IVantrelRenderPassController* controller = PassController();
    // Read before the clean-up to cover the pass's own drawing, but raised last, once the target,
    // viewport and current pass are restored.
    const bool failed = TVantrelContext::HasAnyErrors();
    controller->EndRenderPassRendering(context);
    context->SetContextSize(FOldViewport);
    context->EndRenderPass();
    if (failed)
        RaiseContextExceptionFmt(context, "Failed to end rendering scene: %s", {ClassName()});
}

// ---------------------------------------------------------------------------------------
// TRenderPasses

TRenderPasses::TRenderPasses(TVantrelContext* AContext) : FContext(AContext) {
    // The handler captures this, which stays valid because the registry can be neither copied nor
    // moved.
    OnValueNotify = [this](const std::string& AKey, TRenderPass*& APass, TCollectionNotification AAction) {
        if (AAction != cnRemoved || !APass)
            return;
        // A pass set again under its own id is still held.
        if (TRenderPass* const* current = Find(AKey); current && *current == APass)
            return;
        Free(APass);
    };
}

std::vector<TRenderPass*> TRenderPasses::EnabledPasses(TRenderPassType AType) const {
    std::vector<TRenderPass*> passes;
    // A pass without a controller counts as disabled and is left out. The list holds plain
    // pointers to passes the registry still owns, so removing a pass while walking the list leaves
    // a dangling entry.
    for (const auto& [id, pass] : *this)
        if (pass && pass->Type() == AType && pass->Enabled())
            passes.push_back(pass);
    return passes;
}

std::vector<TRenderPass*> TRenderPasses::GetPreProcessingPasses() const {
    return EnabledPasses(TRenderPassType::Pre);
}

std::vector<TRenderPass*> TRenderPasses::GetPostProcessingPasses() const {
    return EnabledPasses(TRenderPassType::Post);
}

} // namespace Vantrel
