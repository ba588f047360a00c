// Smooths a variance shadow map: a blur placed before the main picture whose input is the output
// of its variance depth pass, at the depth map's 1024 x 1024.
#pragma once

#include "lib/pipeline/Vantrel.Controller.Passes.CustomBlur.h"

namespace Vantrel {

class TVSMBlurMaterial : public TBlurMaterial {
    PLATFORM_CLASS(TVSMBlurMaterial, TBlurMaterial)
public:
    explicit TVSMBlurMaterial(TVantrelRenderPassMaterialSource* ASource) : TBlurMaterial(ASource) {
        FBlurAmount = 5.0f;
    }
};

class TVSMBlurMaterialSource : public TBlurMaterialSource {
    PLATFORM_CLASS(TVSMBlurMaterialSource, TBlurMaterialSource)
public:
    using TBlurMaterialSource::TBlurMaterialSource;

protected:
    Platform::TObjectPtr<Platform::TMaterial> CreateMaterial() override;
};

class TVantrelRenderPassVSMBlur : public TVantrelRenderPassBlur {
    PLATFORM_CLASS(TVantrelRenderPassVSMBlur, TVantrelRenderPassBlur)
public:
    TPassOutputKinds OutputKinds() const override {
        return TVantrelRenderPassBlur::OutputKinds() + TPassOutputKinds{TPassOutputKind::VarianceBlur};
    }
    TVantrelRenderPassVSMBlur(Platform::TComponent* AOwner, const std::string& AId)
        : TVantrelRenderPassBlur(AOwner, AId) {}
    // As form files make it.
    explicit TVantrelRenderPassVSMBlur(Platform::TComponent* AOwner)
        : TVantrelRenderPassVSMBlur(AOwner, "") {}
    void AfterConstruction() override;
    void Notification(Platform::TComponent* AComponent, Platform::TOperation AOperation) override;
    // A radial blur runs once whatever is asked, but the two draws this pass starts with hold: a
    // form written from it names them and reads them back.
    void SetIterations(std::int32_t AValue) override;

    // The variance depth pass it blurs (the input pass).
    TVantrelRenderPassController* VSMStoreDepth() const;
    void SetVSMStoreDepth(TVantrelRenderPassController* AValue);

protected:
    TBlurMaterialSource* NewMaterialSource() override;
};

} // namespace Vantrel
