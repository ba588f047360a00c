// The voxelization pass: every frame it draws the rendering list eight times, once per cascade,
// into one RGBA8 3D image of S x S x 8S voxels. Cascade n is a cube of half-size SCALINGS[n]
// around the voxel centre (a point in front of the camera) and fills the z-slices n*S .. n*S+S-1.
// A voxel holds the diffuse light its surface receives from up to eight lights plus a constant
// emissive term, alpha 1 marking it occupied. The voxel global illumination traces cones through
// it. Only triangles are voxelized.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "lib/context/Vantrel.Context.Types.h"
#include "lib/pipeline/Vantrel.Controller.h"
#include "platform/runtime/Platform.Types3D.h"

namespace Vantrel {

class TVantrelContext;
class TShaderProgram;

// The CPU image of the GLSL struct TVoxelMaterial.
struct TVoxelMaterial {
    Platform::TVector3D DiffuseColor;
    Platform::TVector3D SpecularColor;
    float DiffuseReflectivity;
    float SpecularReflectivity;
    float Emissivity;
    float Transparency;
};
static_assert(sizeof(TVoxelMaterial) == 48);

inline constexpr int VOXELIZE_MAX_LIGHTS = 8;

// The CPU image of the std140 block "VoxelizeShaderData".
struct TVoxelizeShaderData {
    TVoxelMaterial Material;
    Platform::TPoint3D TextureOffset;
    std::int32_t NumberOfLights;
    TVantrelShaderLight Lights[VOXELIZE_MAX_LIGHTS];
};
static_assert(sizeof(TVoxelizeShaderData) == 1216);
static_assert(offsetof(TVoxelizeShaderData, TextureOffset) == 48);
static_assert(offsetof(TVoxelizeShaderData, NumberOfLights) == 60);
static_assert(offsetof(TVoxelizeShaderData, Lights) == 64);

// GLSL shared by the voxel passes (after the light record, ShaderLightStructGlsl): the light
// direction, attenuation and fall-off functions.
extern const char* const VOXEL_LIGHT_FUNCTIONS;

// The half-size of each cascade's cube, in scene units.
inline constexpr float VOXEL_CASCADE_SCALINGS[8] = {2, 4, 8, 16, 32, 48, 64, 128};

// Where the cascades are centred: in front of the camera by the focal length, but never farther
// than the camera is from the origin.
Platform::TPoint3D VoxelCenterOf(const Platform::TPoint3D& ACameraPosition,
                                 const Platform::TPoint3D& ACameraDirection, float AFocalLength);

class TVoxelizeMaterial : public TVantrelRenderPassMaterial {
    PLATFORM_CLASS(TVoxelizeMaterial, TVantrelRenderPassMaterial)
public:
    explicit TVoxelizeMaterial(TVantrelRenderPassMaterialSource* ASource);
    ~TVoxelizeMaterial() override;

    float SceneScale() const { return FSceneScale; }
    void SetSceneScale(float AValue) { FSceneScale = AValue; }
    const Platform::TPoint3D& TextureOffset() const { return FVoxelizeParams.TextureOffset; }
    void SetTextureOffset(const Platform::TPoint3D& AValue) { FVoxelizeParams.TextureOffset = AValue; }
    // Worked out at every apply.
    const Platform::TPoint3D& VoxelCenter() const { return FVoxelCenter; }
    float FocalLength() const { return FFocalLength; }
    void SetFocalLength(float AValue) { FFocalLength = AValue; }
    const TVoxelizeShaderData& Params() const { return FVoxelizeParams; }

    Platform::TContextShader* VertexShader() const { return FVertexShader; }
    Platform::TContextShader* GeometryShader() const { return FGeometryShader; }
    Platform::TContextShader* PixelShader() const { return FPixelShader; }

protected:
    void DoInitialize() override;
    void DoApply(Platform::TContext3D* AContext) override;

private:
    void DoUpdateShaderUniformBuffers(TShaderProgram* AProgram);

    std::uint64_t FIdentity = 0;
    Platform::TContextShader* FGeometryShader = nullptr;
    float FSceneScale = 64.0f;
    Platform::TPoint3D FVoxelCenter{0, 0, 0};
    float FFocalLength = 10.0f;
    bool FParamsInitialized = false;
    TVoxelizeShaderData FVoxelizeParams{};
};

class TVoxelizeMaterialSource : public TVantrelRenderPassMaterialSource {
    PLATFORM_CLASS(TVoxelizeMaterialSource, TVantrelRenderPassMaterialSource)
public:
    using TVantrelRenderPassMaterialSource::TVantrelRenderPassMaterialSource;

protected:
    Platform::TObjectPtr<Platform::TMaterial> CreateMaterial() override;
    void DoPassesChanged(Platform::TObject*) override {}
};

class TVantrelRenderPassVoxelize : public TVantrelRenderPassController {
    PLATFORM_CLASS(TVantrelRenderPassVoxelize, TVantrelRenderPassController)
public:
    // AVoxelSize is the size the renderer is first made with (rounded as SetVoxelSize rounds).
    explicit TVantrelRenderPassVoxelize(Platform::TComponent* AOwner, const std::string& AId = "",
                                        int AVoxelSize = 128);
    ~TVantrelRenderPassVoxelize() override;
    void AfterConstruction() override;

    // A pass without voxels (S = 0) does not run, whatever it was set to.
    bool GetEnabled() const override;

    // S, the edge of one cascade in voxels: a multiple of 32 up to 512. While it is 0 the pass
    // has no renderer and no voxel texture and does not run.
    int VoxelSize() const { return FVoxelSize; }
    void SetVoxelSize(int AValue);
    // Kept within 1 .. 50.
    float FocalLength() const;
    void SetFocalLength(float AValue);
    Platform::TPoint3D VoxelCenter() const;
    TVoxelizeMaterial* VoxelMaterial() const;

    // S for a detail level (1 .. 7; any other level asks for 64), lowering the detail while eight
    // cascades of that S do not fit the context's largest 3D texture. ADetail ends as the level
    // taken, or 0 when none fits.
    static int GetVoxelSizeFromDetail(Platform::TContext3D* AContext, int& ADetail);
    // The same against a given largest 3D texture edge.
    static int GetVoxelSizeFromDetail(int AMaxTexture3DSize, int& ADetail);

    // The voxel image; nullptr without one.
    Platform::TTexture* GetTexture3D() const;
    TVantrelTextureBitmap* Voxels() const { return FVoxels; }
    Platform::TTexture* GetOutputTexture() override;
    bool IsPrimitivesKindSupported(TVantrelPrimitivesKind AKind) override;
    void EndRenderPassRendering(Platform::TContext3D* AContext) override;
    // The orthographic S x S projection (near 0.1, far 1000) the cascades are drawn with, from
    // construction on; the controller keeps it.
    using TVantrelRenderPassController::GetProjectionMatrix;
    Platform::TMatrix3D GetProjectionMatrix(Platform::TContext3D* AContext) override;
    void SetupMatrices(Platform::TContext3D* AContext) override;
    // The camera view the cascades were last drawn with.
    const Platform::TMatrix3D& VoxelViewMatrix() const { return FVoxelViewMatrix; }

protected:
    void DoCreateRenderer() override;
    void DoOnCreateCompositeTexture(Platform::TObject* ASender, const Platform::TPoint& ASize, float AScale,
                                    TVantrelTextureBitmap*& ATexture) override;
    void DoOnBeginRenderPassSetup(int AIteration, TRenderPass* APass) override;
    void DoOnUpdateRenderPassInstance(TRenderPass* APass) override;
    void CreateMaterialSource() override;

private:
    void FreeVoxels();

    static int RoundedVoxelSize(int AValue);

    TVantrelTextureBitmap* FVoxels = nullptr;
    int FVoxelSize = 128;
    int FInitialVoxelSize = 128;
    Platform::TMatrix3D FVoxelViewMatrix = Platform::TMatrix3D::Identity;
};

// The variant the composite renderer makes and runs itself.
class TVantrelRenderPassEmbeddedVoxelize : public TVantrelRenderPassVoxelize {
    PLATFORM_CLASS(TVantrelRenderPassEmbeddedVoxelize, TVantrelRenderPassVoxelize)
public:
    using TVantrelRenderPassVoxelize::TVantrelRenderPassVoxelize;
    bool IsInternalRenderPass() const override { return true; }
};

// Fills the composite renderer's voxelization slot; FinalizeVoxelizePass empties it. Counted.
void InitializeVoxelizePass();
void FinalizeVoxelizePass();

} // namespace Vantrel
