// Full-screen blurs: a radial blur in 32 directions with a filmic tone curve, a fixed 19-tap
// separable blur and a 35-tap separable Gaussian. The separable kernels run as two iterations,
// horizontal then vertical (ping-pong mode). The global-illumination, emissive and variance
// shadow-map blurs derive from this pass and change only where their input comes from.
#pragma once

#include <cstdint>

#include "lib/pipeline/Vantrel.Controller.Passes.h"
#include "lib/pipeline/Vantrel.Controller.h"

namespace Vantrel {

enum class TPassBlurType : std::uint8_t { RadialBlur, FastBlur, GaussianBlur };
enum class TPassBlurMode : std::uint8_t { Horizontal, Vertical };

class TVantrelRenderPassBlur;

class TBlurMaterial : public TVantrelRenderPassMaterial {
    PLATFORM_CLASS(TBlurMaterial, TVantrelRenderPassMaterial)
public:
    explicit TBlurMaterial(TVantrelRenderPassMaterialSource* ASource) : TVantrelRenderPassMaterial(ASource) {}
    ~TBlurMaterial() override;

    TPassBlurType BlurType() const { return FBlurType; }
    virtual void SetBlurType(TPassBlurType AValue) { FBlurType = AValue; }
    TPassBlurMode BlurMode() const { return FBlurMode; }
    void SetBlurMode(TPassBlurMode AValue) { FBlurMode = AValue; }
    float BlurAmount() const { return FBlurAmount; }
    // Clamped to 0..15.
    virtual void SetBlurAmount(float AValue);
    Platform::TTexture* InputTexture() const { return FInputTexture; }
    void SetInputTexture(Platform::TTexture* AValue);
    float Exposure() const { return FExposure; }
    void SetExposure(float AValue) { FExposure = AValue; }
    // The texture the next draw reads: the input pass's output when the source has one, else the
    // texture set, else the context's current texture.
    virtual Platform::TTexture* GetInputTexture(Platform::TContext3D* AContext);
    // The input is the context's current picture, read for want of an input pass or texture.
    bool InputIsCurrent() const { return FInputIsCurrent; }

    // The pixel shader the next draw binds, and what the last apply handed to the shader.
    Platform::TContextShader* ChosenPixelShader() const;
    Platform::TContextShader* RadialShader() const { return FPixelShader; }
    Platform::TContextShader* FastShader(bool AVertical) const { return AVertical ? FFastBlurV : FFastBlurH; }
    Platform::TContextShader* GaussShader(bool AVertical) const {
        return AVertical ? FGaussBlurV : FGaussBlurH;
    }
    float LastWidth() const { return FLastWidth; }
    Platform::TPointF LastRadius() const { return FLastRadius; }

protected:
    void DoInitialize() override;
    void DoApply(Platform::TContext3D* AContext) override;

    TPassBlurType FBlurType = TPassBlurType::RadialBlur;
    TPassBlurMode FBlurMode = TPassBlurMode::Horizontal;
    Platform::TContextShader* FFastBlurH = nullptr;
    Platform::TContextShader* FFastBlurV = nullptr;
    Platform::TContextShader* FGaussBlurH = nullptr;
    Platform::TContextShader* FGaussBlurV = nullptr;
    float FBlurAmount = 3.0f;
    Platform::TTexture* FInputTexture = nullptr;
    // FInputTexture is the context's current texture, read for want of an input.
    bool FInputIsCurrent = false;
    float FExposure = 1.0f;

private:
    // Whether the next draw is the vertical step of a separable kernel.
    bool DrawsVertically() const;

    std::uint64_t FIdentity = 0;
    float FLastWidth = 0;
    Platform::TPointF FLastRadius{0, 0};
};

class TBlurMaterialSource : public TVantrelRenderPassMaterialSource {
    PLATFORM_CLASS(TBlurMaterialSource, TVantrelRenderPassMaterialSource)
public:
    explicit TBlurMaterialSource(TVantrelRenderPassController* AOwnerPass);
    ~TBlurMaterialSource() override;

    TBlurMaterial* BlurMaterial() const;
    TPassBlurType BlurType() const;
    void SetBlurType(TPassBlurType AValue);
    std::int32_t Iteration() const { return FIteration; }
    void SetIteration(std::int32_t AValue) { FIteration = AValue; }
    float Exposure() const;
    void SetExposure(float AValue);

protected:
    Platform::TObjectPtr<Platform::TMaterial> CreateMaterial() override;
    void DoPassesChanged(Platform::TObject* ASender) override;

private:
    std::int32_t FContextResetOvrId = -1;
    std::int32_t FIteration = 0;
};

class TVantrelRenderPassBlur : public TVantrelRenderPassPingPong {
    PLATFORM_CLASS(TVantrelRenderPassBlur, TVantrelRenderPassPingPong)
public:
    TVantrelRenderPassBlur(Platform::TComponent* AOwner, const std::string& AId);
    // As form files make it.
    explicit TVantrelRenderPassBlur(Platform::TComponent* AOwner) : TVantrelRenderPassBlur(AOwner, "") {}
    ~TVantrelRenderPassBlur() override;
    void AfterConstruction() override;

    TBlurMaterialSource* BlurSource() const { return dynamic_cast<TBlurMaterialSource*>(FShader); }
    TBlurMaterial* BlurMaterial() const;
    TPassBlurType BlurType() const;
    // Separable kernels run as two iterations, the radial one as one.
    void SetBlurType(TPassBlurType AValue);
    TPassBlurMode BlurMode() const;
    void SetBlurMode(TPassBlurMode AValue);
    float BlurAmount() const;
    void SetBlurAmount(float AValue);
    float Exposure() const;
    void SetExposure(float AValue);
    bool PingPongMode() const { return FPingPongMode; }
    void SetPingPongMode(bool AValue) { FPingPongMode = AValue; }
    // A radial blur runs once whatever is asked.
    void SetIterations(std::int32_t AValue) override;
    // Without ping-pong the output texture.
    Platform::TTexture* GetFinalOutputTexture() override;

protected:
    void DoOnBeginRenderPassSetup(int AIteration, TRenderPass* APass) override;
    void CreateMaterialSource() override;
    // The source this pass class works with (made once, from AfterConstruction).
    virtual TBlurMaterialSource* NewMaterialSource();

    bool FPingPongMode = true;
};

} // namespace Vantrel
