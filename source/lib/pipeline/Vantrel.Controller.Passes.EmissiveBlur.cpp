/*
 * Supplies the emissive variant of the general blur: its own material class, and an input texture
 * that is set from outside and stored in the blur material.
 */
#include "lib/pipeline/Vantrel.Controller.Passes.EmissiveBlur.h"

namespace Vantrel {

using namespace Platform;

PLATFORM_IMPLEMENT_CLASS(TEmissiveBlurMaterial, "Vantrel.Controller.Passes.EmissiveBlur") {}
PLATFORM_IMPLEMENT_CLASS(TEmissiveBlurMaterialSource, "Vantrel.Controller.Passes.EmissiveBlur") {}
PLATFORM_IMPLEMENT_CLASS(TVantrelRenderPassEmissiveBlur, "Vantrel.Controller.Passes.EmissiveBlur") {}

TObjectPtr<TMaterial> TEmissiveBlurMaterialSource::CreateMaterial() {
    FHasMaterial = true;
    return CreateOwned<TEmissiveBlurMaterial>(this);
}

TBlurMaterialSource* TVantrelRenderPassEmissiveBlur::NewMaterialSource() {
    return Create<TEmissiveBlurMaterialSource>(this);
}

TTexture* TVantrelRenderPassEmissiveBlur::EmissiveTexture() const {
    TBlurMaterial* material = BlurMaterial();
    return material ? material->InputTexture() : nullptr;
}

// The base texture is reset even when there is no material yet; in that case the new input itself
// is dropped and has to be set again later.
void TVantrelRenderPassEmissiveBlur::SetEmissiveTexture(TTexture* AValue) {
    FBaseTexture = nullptr;
    if (TBlurMaterial* material = BlurMaterial())
        material->SetInputTexture(AValue);
}

} // namespace Vantrel
