// Refraction: the whole scene from the viewport's camera, cut by a clipping surface, into the
// pass's picture; its position target is the depth the materials read. Materials take the picture
// by screen position, so the texture matrix the pass answers with is its bias alone.
#pragma once

#include <memory>
#include <set>
#include <string>

#include "lib/pipeline/Vantrel.Controller.h"
#include "platform/scene3d/Platform.Controls3D.h"

namespace Vantrel {

class TVantrelRenderPassRefraction : public TVantrelRenderPassController {
    PLATFORM_CLASS(TVantrelRenderPassRefraction, TVantrelRenderPassController)
public:
    TPassOutputKinds OutputKinds() const override {
        return TVantrelRenderPassController::OutputKinds() + TPassOutputKinds{TPassOutputKind::Refraction};
    }
    TVantrelRenderPassRefraction(Platform::TComponent* AOwner, const std::string& AId);
    // As form files make it.
    explicit TVantrelRenderPassRefraction(Platform::TComponent* AOwner)
        : TVantrelRenderPassRefraction(AOwner, "") {}
    ~TVantrelRenderPassRefraction() override;
    // The preset, then a pre pass drawing the whole pipeline, clipped by the surface through the
    // origin facing (0, 1, 0).
    void AfterConstruction() override;

    Platform::TPosition3D* SurfacePosition() const { return FSurfacePosition.get(); }
    void SetSurfacePosition(Platform::TPosition3D* AValue);
    Platform::TPosition3D* SurfaceNormal() const { return FSurfaceNormal.get(); }
    // Keeps the normalized point.
    void SetSurfaceNormal(Platform::TPosition3D* AValue);
    // Moves the clipping surface along its normal.
    float SurfaceCutOff() const { return FSurfaceCutOff; }
    void SetSurfaceCutOff(float AValue) { FSurfaceCutOff = AValue; }
    // Without clipping the whole scene is drawn.
    bool ClippingEnabled() const { return FClippingEnabled; }
    void SetClippingEnabled(bool AValue) { FClippingEnabled = AValue; }

    // The bias, whatever is asked.
    Platform::TMatrix3D GetTextureMatrix(Platform::TContext3D* AContext, bool AUseBias) override;
    // The renderer's position target; nullptr without one.
    virtual Platform::TTexture* GetOutputDepthTexture();

protected:
    void DefineProperties(Platform::TFiler* AFiler) override;
    void DoOnBeginRenderPassSetup(int AIteration, TRenderPass* APass) override;
    void DoOnEndRenderPassSetup(int AIteration, TRenderPass* APass) override;
    void CreateMaterialSource() override {}

    bool FClippingEnabled = true;
    std::unique_ptr<Platform::TPosition3D> FSurfacePosition;
    std::unique_ptr<Platform::TPosition3D> FSurfaceNormal;
    float FSurfaceCutOff = 0;
    // A set-up that fails fails the same way every frame: each message is logged once.
    std::set<std::string> FReportedErrors;
};

} // namespace Vantrel
