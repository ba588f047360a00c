// Fast approximate anti-aliasing of the finished composite picture: a luminance-based edge filter
// repeated Iterations times, drawn into the composite texture of a renderer of the pass's own.
// The composite renderer runs it last, so the frame ends in this pass's texture.
#pragma once

#include "lib/pipeline/Vantrel.Controller.Passes.h"
#include "lib/pipeline/Vantrel.Controller.h"

namespace Vantrel {

class TFXAAMaterial : public TVantrelRenderPassMaterial {
    PLATFORM_CLASS(TFXAAMaterial, TVantrelRenderPassMaterial)
public:
    explicit TFXAAMaterial(TVantrelRenderPassMaterialSource* ASource) : TVantrelRenderPassMaterial(ASource) {}
    ~TFXAAMaterial() override;

    Platform::TTexture* InputTexture() const { return FInputTexture; }
    void SetInputTexture(Platform::TTexture* AValue);
    // The texture set; else the input pass's output; else the context's current texture (each
    // kept as the input).
    virtual Platform::TTexture* GetInputTexture(Platform::TContext3D* AContext);
    // An input once read is kept (the composite renderer hands the pass its input).
    bool InputIsCurrent() const { return false; }

protected:
    void DoInitialize() override;
    void DoApply(Platform::TContext3D* AContext) override;

private:
    Platform::TTexture* FInputTexture = nullptr;
    std::uint64_t FIdentity = 0;
};

class TFXAAMaterialSource : public TVantrelRenderPassMaterialSource {
    PLATFORM_CLASS(TFXAAMaterialSource, TVantrelRenderPassMaterialSource)
public:
    explicit TFXAAMaterialSource(TVantrelRenderPassController* AOwnerPass);
    ~TFXAAMaterialSource() override;

    TFXAAMaterial* FXAAMaterial() const { return dynamic_cast<TFXAAMaterial*>(Material()); }

protected:
    Platform::TObjectPtr<Platform::TMaterial> CreateMaterial() override;
    void DoPassesChanged(Platform::TObject* ASender) override;

private:
    std::int32_t FContextResetOvrId = -1;
};

class TVantrelRenderPassFXAA : public TVantrelRenderPassPingPong {
    PLATFORM_CLASS(TVantrelRenderPassFXAA, TVantrelRenderPassPingPong)
public:
    TVantrelRenderPassFXAA(Platform::TComponent* AOwner, const std::string& AId);
    ~TVantrelRenderPassFXAA() override;

    bool IsInternalRenderPass() const override { return true; }
    TFXAAMaterial* Material() const;
    // The composite picture every frame starts from.
    void SetCompositeInputTexture(Platform::TTexture* ATexture);

protected:
    void DoOnBeginRenderPassSetup(int AIteration, TRenderPass* APass) override;
    void CreateMaterialSource() override;
};

} // namespace Vantrel
