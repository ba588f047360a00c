// Voxel global illumination: one screen rectangle that, for every pixel of the G-buffer, traces
// cones through the voxel cascades of the voxelization pass. A reflection cone along the surface
// normal gathers light from the voxels, one shadow cone per light gathers occlusion towards it,
// and each light adds screen-space light shafts. The output carries the added light in rgb and
// the shadow amount in alpha; the deferred composite adds the one and darkens by the other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "lib/context/Vantrel.Context.Types.h"
#include "lib/pipeline/Vantrel.Controller.h"
#include "platform/runtime/Platform.Types3D.h"

namespace Vantrel {

class TShaderProgram;
class TVantrelRenderPassVoxelize;

inline constexpr int GLOBAL_ILLUM_MAX_LIGHTS = 8;

// The CPU image of the std140 block "GlobalIllumShaderData".
struct TGlobalIllumShaderData {
    Platform::TMatrix3D ViewMatrix;
    Platform::TMatrix3D ProjMatrix;
    Platform::TVector3D CanvasSize;
    Platform::TPoint3D VoxelCenter;
    std::int32_t GlobalIllum;
    std::int32_t VoxelSize;
    float ShadowStrength;
    float Reflection;
    std::int32_t NumberOfLights;
    TVantrelShaderLight Lights[GLOBAL_ILLUM_MAX_LIGHTS];
};
static_assert(sizeof(TGlobalIllumShaderData) == 1328);
static_assert(offsetof(TGlobalIllumShaderData, CanvasSize) == 128);
static_assert(offsetof(TGlobalIllumShaderData, VoxelCenter) == 144);
static_assert(offsetof(TGlobalIllumShaderData, GlobalIllum) == 156);
static_assert(offsetof(TGlobalIllumShaderData, ShadowStrength) == 164);
static_assert(offsetof(TGlobalIllumShaderData, NumberOfLights) == 172);
static_assert(offsetof(TGlobalIllumShaderData, Lights) == 176);

class TGlobalIllumMaterial : public TVantrelRenderPassMaterial {
    PLATFORM_CLASS(TGlobalIllumMaterial, TVantrelRenderPassMaterial)
public:
    explicit TGlobalIllumMaterial(TVantrelRenderPassMaterialSource* ASource);
    ~TGlobalIllumMaterial() override;

    Platform::TTexture* PositionTexture() const { return FPositionTexture; }
    // A different texture is stored; a change is signalled either way.
    void SetPositionTexture(Platform::TTexture* AValue);
    Platform::TTexture* NormalsTexture() const { return FNormalsTexture; }
    void SetNormalsTexture(Platform::TTexture* AValue);
    TGlobalIllumShaderData& ShaderData() { return FShaderData; }

    Platform::TContextShader* VertexShader() const { return FVertexShader; }
    Platform::TContextShader* PixelShader() const { return FPixelShader; }

protected:
    void DoInitialize() override;
    void DoApply(Platform::TContext3D* AContext) override;

private:
    void DoUpdateShaderUniformBuffers(TShaderProgram* AProgram);

    std::uint64_t FIdentity = 0;
    Platform::TTexture* FPositionTexture = nullptr;
    Platform::TTexture* FNormalsTexture = nullptr;
    TGlobalIllumShaderData FShaderData{};
    bool FShaderDataRegistered = false;
};

class TGlobalIllumMaterialSource : public TVantrelRenderPassMaterialSource {
    PLATFORM_CLASS(TGlobalIllumMaterialSource, TVantrelRenderPassMaterialSource)
public:
    using TVantrelRenderPassMaterialSource::TVantrelRenderPassMaterialSource;

protected:
    Platform::TObjectPtr<Platform::TMaterial> CreateMaterial() override;
    void DoPassesChanged(Platform::TObject*) override {}
};

class TVantrelRenderPassGlobalIllum : public TVantrelRenderPassController {
    PLATFORM_CLASS(TVantrelRenderPassGlobalIllum, TVantrelRenderPassController)
public:
    explicit TVantrelRenderPassGlobalIllum(Platform::TComponent* AOwner, const std::string& AId = "");
    void AfterConstruction() override;
    void Notification(Platform::TComponent* AComponent, Platform::TOperation AOperation) override;
    bool IsInternalRenderPass() const override { return true; }

    TGlobalIllumMaterial* GlobalIllumMaterial() const;
    Platform::TTexture* Position() const;
    void SetPosition(Platform::TTexture* AValue);
    Platform::TTexture* Normals() const;
    void SetNormals(Platform::TTexture* AValue);
    TVantrelRenderPassVoxelize* VoxelGeometry() const { return FVoxelGeometryPass; }
    // Only a voxelization pass is kept; anything else leaves none.
    void SetVoxelGeometry(TVantrelRenderPassController* AValue);
    // Not clamped here.
    float ShadowStrength() const;
    void SetShadowStrength(float AValue);
    float ReflectionStrength() const;
    void SetReflectionStrength(float AValue);

protected:
    void DoCreateRenderer() override;
    void DoOnBeginRenderPassSetup(int AIteration, TRenderPass* APass) override;
    void CreateMaterialSource() override;

private:
    TVantrelRenderPassVoxelize* FVoxelGeometryPass = nullptr;
};

// The variant the composite renderer makes and runs itself.
class TVantrelRenderPassEmbeddedGlobalIllum : public TVantrelRenderPassGlobalIllum {
    PLATFORM_CLASS(TVantrelRenderPassEmbeddedGlobalIllum, TVantrelRenderPassGlobalIllum)
public:
    using TVantrelRenderPassGlobalIllum::TVantrelRenderPassGlobalIllum;
};

// Fills the composite renderer's global-illumination slot; FinalizeGlobalIllumPass empties it.
// Counted.
void InitializeGlobalIllumPass();
void FinalizeGlobalIllumPass();

} // namespace Vantrel
