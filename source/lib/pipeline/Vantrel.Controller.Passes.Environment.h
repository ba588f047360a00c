// An environment cube map around a point: the whole scene drawn six times, once towards each face,
// into a mipmapped cube map the materials sample by direction. A static map (the default) draws
// once and then disables itself until it is invalidated (a new position, a new renderer or a
// resize); a dynamic one draws every frame. A point light at the centre, added after the scene's
// lights for the run, lights the faces.
#pragma once

#include <cstdint>
#include <string>

#include "lib/pipeline/Vantrel.Controller.h"
#include "platform/scene3d/Platform.Controls3D.h"

namespace Vantrel {

// The edge of an environment cube map for a wanted size: the power of two at or above the larger
// side (0 and below give 0).
int EnvironmentMapSize(int AWidth, int AHeight);

// The faces in the order a run draws them, with the camera turn that looks towards each.
enum class TEnvironmentFace : std::uint8_t { Front, Back, Left, Right, Top, Bottom };

class TVantrelRenderPassEnvironment : public TVantrelRenderPassController {
    PLATFORM_CLASS(TVantrelRenderPassEnvironment, TVantrelRenderPassController)
public:
    TPassOutputKinds OutputKinds() const override {
        return TVantrelRenderPassController::OutputKinds() + TPassOutputKinds{TPassOutputKind::Environment};
    }
    TVantrelRenderPassEnvironment(Platform::TComponent* AOwner, const std::string& AId);
    // As form files make it.
    explicit TVantrelRenderPassEnvironment(Platform::TComponent* AOwner)
        : TVantrelRenderPassEnvironment(AOwner, "") {}
    ~TVantrelRenderPassEnvironment() override;
    // The preset, then a pre pass of six iterations drawing the whole pipeline into a 128 cube
    // map, static, with its camera (90 degrees at the origin) and its light (a disabled point).
    void AfterConstruction() override;

    // The centre: the camera's absolute position. Setting it draws the map again.
    Platform::TPoint3D Position() const;
    void SetPosition(const Platform::TPoint3D& AValue);
    bool IsDynamic() const { return FIsDynamic; }
    void SetIsDynamic(bool AValue) { FIsDynamic = AValue; }
    // The centre moves with the target's absolute position; the target itself is not drawn.
    Platform::TControl3D* Target() const { return FTarget; }
    void SetTarget(Platform::TControl3D* AValue);
    bool UseEmbeddedLight() const { return FUseEmbeddedLight; }
    void SetUseEmbeddedLight(bool AValue) { FUseEmbeddedLight = AValue; }
    float CenterOffset(TEnvironmentFace AFace) const { return FCenterOffset[static_cast<int>(AFace)]; }
    void SetCenterOffset(TEnvironmentFace AFace, float AValue) {
        FCenterOffset[static_cast<int>(AFace)] = AValue;
    }
    template <TEnvironmentFace F> float CenterOffsetOf() const { return CenterOffset(F); }
    template <TEnvironmentFace F> void SetCenterOffsetOf(float AValue) { SetCenterOffset(F, AValue); }
    void SetCenterOffsets(float AFront, float ABack, float ALeft, float ARight, float ATop, float ABottom);
    void SetCenterOffsets(float AValue) { SetCenterOffsets(AValue, AValue, AValue, AValue, AValue, AValue); }

    Platform::TCamera* Camera() const { return FCamera; }
    Platform::TLight* EmbeddedLight() const { return FLight; }
    TVantrelTextureBitmap* CubeMap() const { return FCubeMap; }
    // The edge of the cube map: the pass's viewport width.
    int MapSize() const { return FViewportSize.X; }
    // A size that is not a power of two is rounded up to the next one.
    void SetMapSize(int AValue);
    // Draws the map again at the next frame (enables the pass).
    void InvalidateEnvironment() { SetEnabled(true); }

    // The viewport of a cube map is square: the larger side, rounded up to a power of two.
    void SetViewportSize(const Platform::TPoint& ASize) override;
    void SetViewportWidth(int AValue) override { SetViewportSize({AValue, AValue}); }
    void SetViewportHeight(int AValue) override { SetViewportSize({AValue, AValue}); }

    // The cube map's texture; nullptr without one.
    Platform::TTexture* GetOutputTexture() override;
    void BeginRenderPassRendering(Platform::TContext3D* AContext, Platform::TAlphaColor AColor, float ADepth,
                                  std::uint32_t AStencil) override;
    void EndRenderPassRendering(Platform::TContext3D* AContext) override;
    using TVantrelRenderPassController::GetProjectionMatrix;
    using TVantrelRenderPassController::GetViewMatrix;
    // The camera's view; identity without a camera.
    Platform::TMatrix3D GetViewMatrix(Platform::TContext3D* AContext) override;
    // A square 90-degree perspective (the camera's angle), 0.1 .. 1000.
    Platform::TMatrix3D GetProjectionMatrix(Platform::TContext3D* AContext) override;
    // The viewport's size changes nothing: the map keeps its own.
    void UpdateOnResize() override;

protected:
    // The projection goes onto the context too; the angle of view is the camera's, 90 without one.
    bool SetsProjectionMatrix() const override { return true; }
    bool PassAngleOfView(float& AAngle) const override;
    void DefineProperties(Platform::TFiler* AFiler) override;
    void Notification(Platform::TComponent* AComponent, Platform::TOperation AOperation) override;
    void DoCreateRenderer() override;
    void DoRendererResize(const Platform::TPoint& ASize, float AScale) override;
    void DoOnCreateCompositeTexture(Platform::TObject* ASender, const Platform::TPoint& ASize, float AScale,
                                    TVantrelTextureBitmap*& ATexture) override;
    void DoOnBeginRenderPassSetup(int AIteration, TRenderPass* APass) override;
    void DoOnEndRenderPassSetup(int AIteration, TRenderPass* APass) override;
    void CreateMaterialSource() override {}
    // Whether the kept index still holds the light this run added.
    bool HoldsEmbeddedLight() const;
    void KeepEmbeddedLight();

    Platform::TCamera* FCamera = nullptr;
    Platform::TLight* FLight = nullptr;
    int FLightIndex = -1;
    TVantrelShaderLight FAddedLight{};
    TVantrelContext* FLightContext = nullptr;
    bool FUseEmbeddedLight = true;
    int FMapSize = 128;
    TVantrelTextureBitmap* FCubeMap = nullptr;
    bool FIsDynamic = false;
    Platform::TPoint3D FStoredCameraPos{};
    Platform::TPoint3D FStoredTargetPos{};
    float FCenterOffset[6] = {};
    Platform::TControl3D* FTarget = nullptr;
};

} // namespace Vantrel
