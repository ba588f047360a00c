// The shadow map of a light: the depth of the rendering list seen from the light, 1024 x 1024.
// Materials read it, with the pass's texture matrix, through their "ShadowMapTexture<n>" inputs.
//
// A directional light's map covers what the camera sees, not the whole scene: the part of the
// camera's view that holds something drawn, up to a distance, cut into one to four splits along
// the view. Each split is a parallel projection of its own into a tile of the map (tiles of equal
// size, two columns from two splits on, two rows from three on), nearer splits covering less and
// so sharper. A split's square is as large whatever way the camera turns, grows in steps, and
// lies on whole texels of the light's view, so that the texels stay put while the camera moves.
// Its depth range reaches back to the light's side of everything drawn, so that what stands
// outside the camera's view still casts into it. Materials choose per pixel the first split whose
// square holds the point, and compare depths with an offset in world units: the material's bias,
// plus one that grows with the split's texel size and the surface's slope to the light, the point
// first moved out along its normal by NormalOffset texels.
#pragma once

#include <array>
#include <vector>

#include "lib/context/Vantrel.Context.Frustum.h"
#include "lib/pipeline/Vantrel.Controller.Passes.CustomDepth.h"

namespace Platform {
class TLight;
}

namespace Vantrel {

// The view a light sees the scene with (up (0, -1, 0) unless the view runs along it): a
// directional or spot light looks from its position along the direction of its description, the
// way its light travels in the shading; any other light from its position to the origin. The
// camera plays no part. False when the light gives no view (a point light at the origin, a light
// without direction): the caller keeps the camera's.
bool ComputeLightView(const Platform::TLightDescription& ALight, Platform::TMatrix3D& AView);

// The light's projection for the view above, fitted to ABounds (what the frame draws, in world
// space) so the whole box casts and receives: parallel for a directional light, from the light's
// position for the others (a spot light no wider than its cone). Without bounds it reaches a fixed
// distance around the light.
Platform::TMatrix3D ComputeLightProjection(const Platform::TLightDescription& ALight,
                                           const Platform::TMatrix3D& AView,
                                           const Platform::TBoundingBox* ABounds);

inline constexpr int VANTREL_SHADOW_SPLITS_MAX = 4;

// The columns and rows of tiles a map of ACount splits is cut into.
Platform::TPoint ShadowSplitGrid(int ACount);

// What a directional light's map covers: up to Distance along the camera's view (0: as far as the
// camera sees), in Splits splits, placed between even steps (SplitSpread 0) and steps that grow by
// the same factor each (1).
struct TShadowFitSettings {
    float Distance = 0;
    int Splits = 4;
    float SplitSpread = 0.9f;
};

// One split: its projection (after the light's view) and its tile of the map, in pixels from the
// map's first row.
struct TShadowSplit {
    Platform::TMatrix3D Projection = Platform::TMatrix3D::Identity;
    struct {
        int X = 0, Y = 0, Width = 0, Height = 0;
    } Tile;
};

// Fits the splits of a directional light's map whose view is ALightView to the camera (its view and
// perspective projection) and to AReceivers, the box around what the frame draws. The count
// fitted; 0 when the camera gives no view to fit to (a parallel camera, no part of the box in
// view), when the caller fits the whole box instead.
int FitShadowSplits(const Platform::TMatrix3D& ALightView, const Platform::TMatrix3D& ACameraView,
                    const Platform::TMatrix3D& ACameraProjection, const Platform::TBoundingBox& AReceivers,
                    const TShadowFitSettings& ASettings, const Platform::TPoint& AMapSize,
                    std::array<TShadowSplit, VANTREL_SHADOW_SPLITS_MAX>& ASplits);

// The material source of a depth pass seen from a light: it keeps the light.
class TLightDepthMaterialSource : public TCustomDepthMaterialSource {
    PLATFORM_CLASS(TLightDepthMaterialSource, TCustomDepthMaterialSource)
public:
    using TCustomDepthMaterialSource::TCustomDepthMaterialSource;
    Platform::TLight* Light() const { return FLight; }
    void SetLight(Platform::TLight* AValue) { FLight = AValue; }

private:
    Platform::TLight* FLight = nullptr;
};

// A depth pass seen from a light into a 1024 x 1024 map: the shadow-map and variance passes.
class TVantrelRenderPassLightDepth : public TVantrelRenderPassCustomDepth {
    PLATFORM_CLASS(TVantrelRenderPassLightDepth, TVantrelRenderPassCustomDepth)
public:
    TPassOutputKinds OutputKinds() const override {
        return TVantrelRenderPassCustomDepth::OutputKinds() + TPassOutputKinds{TPassOutputKind::ShadowMap};
    }
    TVantrelRenderPassLightDepth(Platform::TComponent* AOwner, const std::string& AId)
        : TVantrelRenderPassCustomDepth(AOwner, AId) {}
    void AfterConstruction() override;
    void Notification(Platform::TComponent* AComponent, Platform::TOperation AOperation) override;

    // Kept by the material source; nullptr without one.
    Platform::TLight* Light() const;
    // The pass hears when the light is freed, no more of the light before, and takes its view anew.
    void SetLight(Platform::TLight* AValue);
    // These passes take no input.
    void SetInputPass(TVantrelRenderPassController*) override {}

    using TVantrelRenderPassCustomDepth::GetViewMatrix;
    // The light's view; the camera's without a light or when the light gives none.
    Platform::TMatrix3D GetViewMatrix(Platform::TContext3D* AContext) override;
    using TVantrelRenderPassCustomDepth::GetProjectionMatrix;
    // Worked out anew at every call from the light and what the viewport draws.
    Platform::TMatrix3D GetProjectionMatrix(Platform::TContext3D* AContext) override;
    // A directional light's splits cull by their own boxes (CullingFrustum), which reach back to the
    // light's side of all that is drawn: shadows cast from outside the camera's view too. A spot or
    // point light's view holds all that is drawn and culls nothing.
    bool CullsByFrustum() const override { return Light() == nullptr || FSplitCount > 0; }
    // The box of the split being drawn, in world space.
    bool CullingFrustum(TVantrelFrustum& AFrustum) const override;
    // A directional light's map draws once per split.
    std::int32_t Iterations() const override { return FSplitCount > 0 ? FSplitCount : FIterations; }
    // Fits the splits for the frame, then binds the map.
    void BeginRenderPassRendering(Platform::TContext3D* AContext, Platform::TAlphaColor AColor, float ADepth,
                                  std::uint32_t AStencil) override;

    // Settings of a directional light's map (see the unit's head).
    float Distance() const { return FFit.Distance; }
    void SetDistance(float AValue);
    int Splits() const { return FFit.Splits; }
    void SetSplits(int AValue);
    float SplitSpread() const { return FFit.SplitSpread; }
    void SetSplitSpread(float AValue);
    // World units added to the depth offset every split has.
    float Bias() const { return FBias; }
    void SetBias(float AValue);
    // How many of its split's texels a point is moved along its normal before it is looked up.
    float NormalOffset() const { return FNormalOffset; }
    void SetNormalOffset(float AValue);

    // The splits the last frame drew (none for a spot or point light) and their matrices from world
    // space to each split's texture space (0..1 across its tile).
    int SplitCount() const { return FSplitCount; }
    const TShadowSplit& Split(int AIndex) const { return FSplits[static_cast<std::size_t>(AIndex)]; }
    Platform::TMatrix3D SplitTextureMatrix(int AIndex) const;
    // What the materials' shaders read of this map: four rows of each split's texture matrix, then
    // (split count, Bias, NormalOffset, 0). Zeros for a map without splits.
    static constexpr int SPLIT_ROWS = 4 * VANTREL_SHADOW_SPLITS_MAX + 1;
    const std::vector<Platform::TVector3D>& SplitRows() const { return FSplitRows; }
    Platform::TLight* CastingLight() const override { return Light(); }
    // Also a pass without a light: it draws the depth from the camera, which no light reads.
    void WarnIfCannotDraw() override;

protected:
    const char* KindText() const override { return "shadow-map pass"; }
    // A light missing by the pass's first run is told then, once. Each iteration draws its split
    // into its tile.
    void DoOnBeginRenderPassSetup(int AIteration, TRenderPass* APass) override;
    void DoOnEndRenderPassSetup(int AIteration, TRenderPass* APass) override;

private:
    TLightDepthMaterialSource* LightSource() const;
    // The splits of this frame from the light, the camera and what is drawn.
    void FitSplits();

    TShadowFitSettings FFit;
    float FBias = 0.02f;
    float FNormalOffset = 1.0f;
    int FSplitCount = 0;
    int FCurrentSplit = 0;
    std::array<TShadowSplit, VANTREL_SHADOW_SPLITS_MAX> FSplits{};
    Platform::TMatrix3D FLightView = Platform::TMatrix3D::Identity;
    std::vector<Platform::TVector3D> FSplitRows = std::vector<Platform::TVector3D>(SPLIT_ROWS);
};

class TSMStoreDepthMaterial : public TCustomDepthMaterial {
    PLATFORM_CLASS(TSMStoreDepthMaterial, TCustomDepthMaterial)
public:
    using TCustomDepthMaterial::TCustomDepthMaterial;
};

class TSMStoreDepthMaterialSource : public TLightDepthMaterialSource {
    PLATFORM_CLASS(TSMStoreDepthMaterialSource, TLightDepthMaterialSource)
public:
    using TLightDepthMaterialSource::TLightDepthMaterialSource;

protected:
    Platform::TObjectPtr<Platform::TMaterial> CreateMaterial() override;
};

class TVantrelRenderPassSMStoreDepth : public TVantrelRenderPassLightDepth {
    PLATFORM_CLASS(TVantrelRenderPassSMStoreDepth, TVantrelRenderPassLightDepth)
public:
    TVantrelRenderPassSMStoreDepth(Platform::TComponent* AOwner, const std::string& AId)
        : TVantrelRenderPassLightDepth(AOwner, AId) {}
    // As form files make it.
    explicit TVantrelRenderPassSMStoreDepth(Platform::TComponent* AOwner)
        : TVantrelRenderPassSMStoreDepth(AOwner, "") {}

protected:
    TCustomDepthMaterialSource* NewMaterialSource() override;
    // Full floats: seen from a light among what is drawn, the near plane comes close and the
    // depths of the whole scene crowd just below 1, where half floats tell only a few apart.
    TPixelFormatEx OutputComponents() const override { return TPixelFormatEx::R32F; }
};

} // namespace Vantrel
