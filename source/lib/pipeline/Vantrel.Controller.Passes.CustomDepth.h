// Depth of the rendering list from the viewport's camera, one half float per pixel: the depth a
// fragment has in the window, or the z of its clip-space or eye-space position. The shadow-map
// and variance passes derive from it and look from a light instead. Materials read the output
// through their "DepthTexture" input.
#pragma once

#include <cstdint>
#include <string>

#include "lib/pipeline/Vantrel.Controller.h"

namespace Vantrel {

enum class TDepthMethod : std::uint8_t { dmDefault, dmMVPPosZ, dmModelViewPosZ };
PLATFORM_ENUM_NAMES(TDepthMethod, "dmDefault", "dmMVPPosZ", "dmModelViewPosZ")
PLATFORM_TYPE_NAME(TDepthMethod)

// The vertex shader handing on the clip-space position as v_Position (the variance pass's too).
// The depth vertex shaders place each vertex by its instance's matrix (a_ModelMatrix) and the
// ViewProjMatrix; the model-view variant hands on the view-space position by the ViewMatrix.
extern const char* const CUSTOM_DEPTH_CLIP_VERTEX;
// Registers a depth vertex shader as RegisterPassShader does, with the two matrices above.
Platform::TContextShader* RegisterDepthVertexShader(const char* AName, std::uint64_t AIdentity,
                                                    const std::string& AText);

class TCustomDepthMaterial : public TVantrelRenderPassMaterial {
    PLATFORM_CLASS(TCustomDepthMaterial, TVantrelRenderPassMaterial)
public:
    explicit TCustomDepthMaterial(TVantrelRenderPassMaterialSource* ASource)
        : TVantrelRenderPassMaterial(ASource) {}
    ~TCustomDepthMaterial() override;

    TDepthMethod DepthMethod() const { return FDepthMethod; }
    void SetDepthMethod(TDepthMethod AValue) { FDepthMethod = AValue; }

protected:
    void DoInitialize() override;
    void DoApply(Platform::TContext3D* AContext) override;
    // Depth test and write on, front faces culled, the context's view and view-projection, and
    // one instance at the model matrix when the draw brought none.
    void ApplyDepthStates(Platform::TContext3D* AContext);

    TDepthMethod FDepthMethod = TDepthMethod::dmDefault;
    Platform::TContextShader* FVertexShaderMVZ = nullptr;
    Platform::TContextShader* FVertexShaderMVPZ = nullptr;
    Platform::TContextShader* FPixelShaderZ = nullptr;
    std::uint64_t FIdentity = 0;
};

class TCustomDepthMaterialSource : public TVantrelRenderPassMaterialSource {
    PLATFORM_CLASS(TCustomDepthMaterialSource, TVantrelRenderPassMaterialSource)
public:
    using TVantrelRenderPassMaterialSource::TVantrelRenderPassMaterialSource;

    TCustomDepthMaterial* DepthMaterial() const { return dynamic_cast<TCustomDepthMaterial*>(Material()); }
    TDepthMethod DepthMethod() const;
    void SetDepthMethod(TDepthMethod AValue);

protected:
    Platform::TObjectPtr<Platform::TMaterial> CreateMaterial() override;
    void DoPassesChanged(Platform::TObject*) override {}
};

class TVantrelRenderPassCustomDepth : public TVantrelRenderPassController {
    PLATFORM_CLASS(TVantrelRenderPassCustomDepth, TVantrelRenderPassController)
public:
    TPassOutputKinds OutputKinds() const override {
        return TVantrelRenderPassController::OutputKinds() + TPassOutputKinds{TPassOutputKind::Depth};
    }
    TVantrelRenderPassCustomDepth(Platform::TComponent* AOwner, const std::string& AId)
        : TVantrelRenderPassController(AOwner, AId) {}
    // As form files make it.
    explicit TVantrelRenderPassCustomDepth(Platform::TComponent* AOwner)
        : TVantrelRenderPassCustomDepth(AOwner, "") {}
    ~TVantrelRenderPassCustomDepth() override;
    void AfterConstruction() override;

    TCustomDepthMaterialSource* DepthSource() const {
        return dynamic_cast<TCustomDepthMaterialSource*>(FShader);
    }
    // Each draw takes the depth material's program and states, which read no object's material.
    bool ObjectMaterialsUnread() const override { return DepthSource() != nullptr; }
    // dmDefault without a source.
    TDepthMethod DepthMethod() const;
    void SetDepthMethod(TDepthMethod AValue);
    const Platform::TPoint& MapSize() const { return FViewportSize; }
    void SetMapSize(const Platform::TPoint& AValue);
    Platform::TAlphaColor DefaultColor() const { return FDefaultColor; }
    float DefaultDepth() const { return FDefaultDepth; }
    void SetDefaultDepth(float AValue) { FDefaultDepth = AValue; }

    using TVantrelRenderPassController::GetProjectionMatrix;
    using TVantrelRenderPassController::GetViewMatrix;

protected:
    // The projection goes onto the context too, so that what is drawn is what the texture matrix
    // describes.
    bool SetsProjectionMatrix() const override { return true; }
    void DoCreateRenderer() override;
    void DoOnCreateCompositeTexture(Platform::TObject* ASender, const Platform::TPoint& ASize, float AScale,
                                    TVantrelTextureBitmap*& ATexture) override;
    void DoOnBeginRenderPassSetup(int AIteration, TRenderPass* APass) override;
    void DoOnEndRenderPassSetup(int AIteration, TRenderPass* APass) override;
    void CreateMaterialSource() override;
    virtual TCustomDepthMaterialSource* NewMaterialSource();
    // The output's components and transfer format.
    virtual TPixelFormatEx OutputComponents() const;

    Platform::TAlphaColor FDefaultColor = 0xFF000000;
    float FDefaultDepth = 1.0f;
    // The context's blend settings while the pass draws with its own (none).
    TBlendSettings FSavedBlendings{};
};

} // namespace Vantrel
