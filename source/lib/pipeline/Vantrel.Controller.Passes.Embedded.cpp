/*
 * Connects four screen passes to the composite renderer by filling its slots with small functions.
 * In a slot, Create makes the pass, Apply copies renderer settings to it, Prepare hands over its
 * inputs and Output, where set, names the texture to read from it. The functions capture nothing
 * and work on the renderer and pass they are given, so one slot can serve several renderers.
 * Start-up and shut-down are counted, and their calls have to be paired.
 */
#include "lib/pipeline/Vantrel.Controller.Passes.Embedded.h"

#include "lib/pipeline/Vantrel.Controller.Passes.Deferred.Composite.h"
#include "lib/pipeline/Vantrel.Controller.Passes.EmissiveBlur.h"
#include "lib/pipeline/Vantrel.Controller.Passes.FXAA.h"
#include "lib/pipeline/Vantrel.Controller.Passes.GlobalIllumBlur.h"
#include "lib/pipeline/Vantrel.Renderer.h"

namespace Vantrel {

using namespace Platform;

namespace {

// Number of InitializeEmbeddedPasses calls not yet matched by a finalize. It is a plain int
// without locking, so these calls should come from one thread.
int GEmbeddedPassesUsers = 0;

// The slot is a reference, so the assignments below fill the registry entry in place.
void InstallComposite() {
    TEmbeddedPassSlot& slot = EmbeddedPassSlot(TEmbeddedPassKind::DeferredComposite);
    slot.Create = [](TCompositeRenderer&, TComponent* AOwner,
                     const std::string& AId) -> TVantrelRenderPassController* {
        return Create<TVantrelRenderPassDeferredComposite>(AOwner, AId);
    };
    slot.Apply = [](TCompositeRenderer& ARenderer, TVantrelRenderPassController* APass) {
        auto* pass = static_cast<TVantrelRenderPassDeferredComposite*>(APass);
        pass->SetSaturation(ARenderer.Saturation());
        pass->SetEmissiveBlur(ARenderer.EmissiveBlur());
    };
    // The first-use flag is ignored: textures and the illumination pass are read again each time,
    // so replaced targets are picked up. The blur amount is repeated too, as it decides whether
    // the emissive term is drawn.
    slot.Prepare = [](TCompositeRenderer& ARenderer, TVantrelRenderPassController* APass, bool) {
        auto* pass = static_cast<TVantrelRenderPassDeferredComposite*>(APass);
        pass->SetAlbedo(ARenderer.AlbedoTexture());
        pass->SetTranslucentAlbedo(ARenderer.TranslucentAlbedoTexture());
        pass->SetAlpha(ARenderer.AlphaTexture());
        pass->SetPosition(ARenderer.PositionTexture());
        pass->SetNormals(ARenderer.NormalsTexture());
        pass->SetEmissive(ARenderer.CompositeEmissive());
        pass->SetEmissiveBlur(ARenderer.EmissiveBlur());
        pass->SetGlobalIllumPass(ARenderer.GlobalIllumInput());
    };
}

void InstallEmissiveBlur() {
    TEmbeddedPassSlot& slot = EmbeddedPassSlot(TEmbeddedPassKind::EmissiveBlur);
    slot.Create = [](TCompositeRenderer&, TComponent* AOwner,
                     const std::string& AId) -> TVantrelRenderPassController* {
        return Create<TVantrelRenderPassEmissiveBlur>(AOwner, AId);
    };
    slot.Apply = [](TCompositeRenderer& ARenderer, TVantrelRenderPassController* APass) {
        static_cast<TVantrelRenderPassEmissiveBlur*>(APass)->SetBlurAmount(float(ARenderer.EmissiveBlur()));
    };
    // The input is set on first use only. Setting it again would make the blur start over from the
    // unblurred emissive texture.
    slot.Prepare = [](TCompositeRenderer& ARenderer, TVantrelRenderPassController* APass, bool AFirstUse) {
        if (!AFirstUse)
            return;
        auto* pass = static_cast<TVantrelRenderPassEmissiveBlur*>(APass);
        pass->SetBlurAmount(float(ARenderer.EmissiveBlur()));
        pass->SetEmissiveTexture(ARenderer.EmissiveTexture());
    };
    // The blurred result is the final output of the blur and not the input it was given.
    slot.Output = [](TVantrelRenderPassController* APass) {
        return static_cast<TVantrelRenderPassEmissiveBlur*>(APass)->GetFinalOutputTexture();
    };
}

void InstallGlobalIllumBlur() {
    TEmbeddedPassSlot& slot = EmbeddedPassSlot(TEmbeddedPassKind::GlobalIllumBlur);
    // The illumination pass is made just before this one; it is this one's input.
    slot.Create = [](TCompositeRenderer& ARenderer, TComponent* AOwner,
                     const std::string& AId) -> TVantrelRenderPassController* {
        auto* pass = Create<TVantrelRenderPassGlobalIllumBlur>(AOwner, AId);
        // Relies on the illumination pass being in place already; Prepare asks for it again on
        // first use.
        pass->SetGlobalIllumPass(ARenderer.EmbeddedController(TEmbeddedPassKind::GlobalIllum));
        return pass;
    };
    // Another unit may have put a pass of its own in the slot.
    slot.Apply = [](TCompositeRenderer& ARenderer, TVantrelRenderPassController* APass) {
        if (auto* pass = dynamic_cast<TVantrelRenderPassGlobalIllumBlur*>(APass))
            pass->SetBlurAmount(ARenderer.GlobalIllumSoftness());
    };
    slot.Prepare = [](TCompositeRenderer& ARenderer, TVantrelRenderPassController* APass, bool AFirstUse) {
        auto* pass = dynamic_cast<TVantrelRenderPassGlobalIllumBlur*>(APass);
        // The cast fails for a pass of another class, which then keeps its own input.
        if (pass && AFirstUse)
            pass->SetGlobalIllumPass(ARenderer.EmbeddedController(TEmbeddedPassKind::GlobalIllum));
    };
}

void InstallFXAA() {
    TEmbeddedPassSlot& slot = EmbeddedPassSlot(TEmbeddedPassKind::FXAA);
    // A renderer without a composite step has no picture to smooth; the renderers of the
    // screen passes (FXAA's own among them) are such renderers, so the chain ends there.
    slot.Create = [](TCompositeRenderer& ARenderer, TComponent* AOwner,
                     const std::string& AId) -> TVantrelRenderPassController* {
        // Returning nullptr means that this renderer gets no FXAA pass.
        if (ARenderer.Flags().Contains(TRendererFlag::IgnoreCompositeCtrl))
            return nullptr;
        return Create<TVantrelRenderPassFXAA>(AOwner, AId);
    };
    // Takes the composite as input on first use. The input pass is set even when it is null, which
    // clears an earlier one, while the texture needs an existing composite.
    slot.Prepare = [](TCompositeRenderer& ARenderer, TVantrelRenderPassController* APass, bool AFirstUse) {
        if (!AFirstUse)
            return;
        auto* pass = static_cast<TVantrelRenderPassFXAA*>(APass);
        pass->SetIterations(ARenderer.FXAA());
        TVantrelRenderPassController* composite = ARenderer.DeferredCompositeCtrl();
        pass->SetInputPass(composite);
        if (composite)
            pass->SetCompositeInputTexture(composite->GetOutputTexture());
    };
}

} // namespace

// The first caller fills the slots and later callers just raise the count, so a pass that another
// unit put into a slot in the meantime is not overwritten.
void InitializeEmbeddedPasses() {
    if (GEmbeddedPassesUsers++ > 0)
        return;
    InstallComposite();
    InstallEmissiveBlur();
    InstallGlobalIllumBlur();
    InstallFXAA();
}

void FinalizeEmbeddedPasses() {
    // With no users left the call does nothing and the count stays at zero. After two
    // initializations the first finalize lowers the count to 1 and returns; the second empties the
    // slots.
    if (GEmbeddedPassesUsers == 0 || --GEmbeddedPassesUsers > 0)
        return;
    for (TEmbeddedPassKind kind : {TEmbeddedPassKind::DeferredComposite, TEmbeddedPassKind::EmissiveBlur,
                                   TEmbeddedPassKind::GlobalIllumBlur, TEmbeddedPassKind::FXAA})
        EmbeddedPassSlot(kind) = {};
}

} // namespace Vantrel
