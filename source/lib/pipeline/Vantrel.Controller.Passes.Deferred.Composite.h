// The deferred composite: turns a composite renderer's G-buffer into the finished picture. The
// opaque colour is merged with the weighted blended translucency, up to three saturation
// adjustments apply, the (blurred) emissive target is added and a global-illumination result
// adds its reflected light and multiplies its shadow in. It draws with the renderer that embeds
// it, into that renderer's composite texture; it never registers with a context.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "lib/context/Vantrel.Context.Types.h"
#include "lib/pipeline/Vantrel.Controller.h"
#include "platform/runtime/Platform.Types3D.h"

namespace Vantrel {

// Must equal MAX_LIGHTS in the pixel shader header. Changing it also changes the size asserted for
// TCompositeShaderData.
inline constexpr int COMPOSITE_MAX_LIGHTS = 8;

// The std140 image of the "CompositeShaderData" block; the offsets are those of the shader's block.
struct TCompositeShaderData {
    // Twelve bytes, so that the integer after it fills the fourth slot of the 16-byte row. DoApply
    // resets it to zero when no illumination pass is set.
    Platform::TPoint3D VoxelCenter;
    // Written by DoApply as 1 or 0. It selects the shader variant and is tested again inside the
    // shader.
    std::int32_t GlobalIllum;
    // x applies to the opaque colour, y to the averaged translucency and z to the merged result.
    // Values up to 0.001 switch the step off, 1 leaves the colour as it is.
    Platform::TPoint3D Saturation;
    // The composite tests only whether this is above zero; the strength of the blur does not
    // matter here.
    std::int32_t EmissiveBlur;
    std::int32_t VoxelSize;
    // Lower bound of the shadow factor: 0.1 keeps at least a tenth of the light in full shadow.
    float ShadowLimit;
    // Scales the light that global illumination adds and has no effect on its shadow.
    float Reflection;
    // Number of leading entries of Lights that the last DoApply filled, at most
    // COMPOSITE_MAX_LIGHTS.
    std::int32_t NumberOfLights;
    TVantrelShaderLight Lights[COMPOSITE_MAX_LIGHTS];
};
// The header row takes 48 bytes and the eight lights 144 each: 48 + 8 * 144 = 1200. If one of
// these checks fails, the shader would read its values from the wrong offsets, so the GLSL block
// and this struct have to be changed together.
static_assert(sizeof(TCompositeShaderData) == 1200);
static_assert(offsetof(TCompositeShaderData, GlobalIllum) == 12);
static_assert(offsetof(TCompositeShaderData, Saturation) == 16);
static_assert(offsetof(TCompositeShaderData, EmissiveBlur) == 28);
static_assert(offsetof(TCompositeShaderData, VoxelSize) == 32);
static_assert(offsetof(TCompositeShaderData, ShadowLimit) == 36);
static_assert(offsetof(TCompositeShaderData, Reflection) == 40);
static_assert(offsetof(TCompositeShaderData, NumberOfLights) == 44);
static_assert(offsetof(TCompositeShaderData, Lights) == 48);

class TDeferredCompositeMaterialSource;
class TVantrelRenderPassDeferredComposite;

// Holds the inputs of the composite shader and binds them on drawing. Numbers live directly in the
// uniform block, textures in separate pointers that DoApply hands to the context by name.
class TDeferredCompositeMaterial : public TVantrelRenderPassMaterial {
    PLATFORM_CLASS(TDeferredCompositeMaterial, TVantrelRenderPassMaterial)
public:
    explicit TDeferredCompositeMaterial(TVantrelRenderPassMaterialSource* ASource);
    ~TDeferredCompositeMaterial() override;

    Platform::TTexture* AlbedoTexture() const { return FAlbedoTexture; }
    virtual void SetAlbedoTexture(Platform::TTexture* AValue);
    Platform::TTexture* TranslucentAlbedoTexture() const { return FTranslucentAlbedoTexture; }
    virtual void SetTranslucentAlbedoTexture(Platform::TTexture* AValue);
    Platform::TTexture* AlphaTexture() const { return FAlphaTexture; }
    virtual void SetAlphaTexture(Platform::TTexture* AValue);
    Platform::TTexture* PositionTexture() const { return FPositionTexture; }
    virtual void SetPositionTexture(Platform::TTexture* AValue);
    Platform::TTexture* NormalsTexture() const { return FNormalsTexture; }
    virtual void SetNormalsTexture(Platform::TTexture* AValue);
    Platform::TTexture* EmissiveTexture() const { return FEmissiveTexture; }
    virtual void SetEmissiveTexture(Platform::TTexture* AValue);
    const Platform::TPoint3D& Saturation() const { return FShaderData.Saturation; }
    // Writes into the block without calling DoChange, unlike the texture setters. The new value is
    // used at the next DoApply.
    void SetSaturation(const Platform::TPoint3D& AValue) { FShaderData.Saturation = AValue; }
    std::int32_t EmissiveBlur() const { return FShaderData.EmissiveBlur; }
    // Takes the value unclamped; the pass's setter of the same name does the limiting. Crossing
    // zero also changes which pixel shader PixelShader() returns.
    void SetEmissiveBlur(std::int32_t AValue) { FShaderData.EmissiveBlur = AValue; }

    const TCompositeShaderData& ShaderData() const { return FShaderData; }
    Platform::TContextShader* VertexShader() const { return FVertexShader; }
    // The pixel shader drawn with the current settings (emissive blur, global illumination).
    Platform::TContextShader* PixelShader() const;

protected:
    void DoInitialize() override;
    void DoApply(Platform::TContext3D* AContext) override;

private:
    // Needs the program that belongs to the shaders just set, so it is called after SetShaders.
    void DoUpdateShaderUniformBuffers(TShaderProgram* AProgram);
    void SetTexture(Platform::TTexture*& AField, Platform::TTexture* AValue);

    // This and the five pointers below are borrowed: the material neither frees them nor learns
    // here when a texture goes away, so whoever sets them must keep them valid or set them anew.
    Platform::TTexture* FAlbedoTexture = nullptr;
    Platform::TTexture* FTranslucentAlbedoTexture = nullptr;
    Platform::TTexture* FAlphaTexture = nullptr;
    Platform::TTexture* FPositionTexture = nullptr;
    Platform::TTexture* FNormalsTexture = nullptr;
    Platform::TTexture* FEmissiveTexture = nullptr;
    // Starts out zeroed, so both optional terms are off until they are set. The constructor then
    // fills in the shadow limit and the reflection.
    TCompositeShaderData FShaderData{};
    bool FShaderDataRegistered = false;
    // Number put into the shader names, taken once in DoInitialize.
    std::uint64_t FIdentity = 0;
    // Indexed by emissive (1) plus global illumination (2); the entries are null until
    // DoInitialize has run.
    std::array<Platform::TContextShader*, 4> FPixelShaders{};
};

// Makes the composite material and ties it to the owning pass, through which DoApply later finds
// the illumination pass.
class TDeferredCompositeMaterialSource : public TVantrelRenderPassMaterialSource {
    PLATFORM_CLASS(TDeferredCompositeMaterialSource, TVantrelRenderPassMaterialSource)
public:
    explicit TDeferredCompositeMaterialSource(TVantrelRenderPassController* AOwnerPass)
        : TVantrelRenderPassMaterialSource(AOwnerPass) {}

protected:
    Platform::TObjectPtr<Platform::TMaterial> CreateMaterial() override;
    // Left empty on purpose: the material looks up its pass on each DoApply, so a change of passes
    // needs no action here.
    void DoPassesChanged(Platform::TObject*) override {}
};

// The face of the composite towards the renderer that embeds it. Nearly all of its properties are
// stored in the material; only the illumination pass is kept here, because it is a pass and not a
// texture.
class TVantrelRenderPassDeferredComposite : public TVantrelRenderPassController {
    PLATFORM_CLASS(TVantrelRenderPassDeferredComposite, TVantrelRenderPassController)
public:
    TVantrelRenderPassDeferredComposite(Platform::TComponent* AOwner, const std::string& AId)
        : TVantrelRenderPassController(AOwner, AId) {}
    ~TVantrelRenderPassDeferredComposite() override;
    void AfterConstruction() override;

    bool IsInternalRenderPass() const override { return true; }
    void Notification(Platform::TComponent* AComponent, Platform::TOperation AOperation) override;

    // The source's material; nullptr before the source exists.
    TDeferredCompositeMaterial* Material() const;
    Platform::TTexture* Albedo() const;
    void SetAlbedo(Platform::TTexture* AValue);
    Platform::TTexture* TranslucentAlbedo() const;
    void SetTranslucentAlbedo(Platform::TTexture* AValue);
    Platform::TTexture* Alpha() const;
    void SetAlpha(Platform::TTexture* AValue);
    Platform::TTexture* Position() const;
    void SetPosition(Platform::TTexture* AValue);
    Platform::TTexture* Normals() const;
    void SetNormals(Platform::TTexture* AValue);
    Platform::TTexture* Emissive() const;
    void SetEmissive(Platform::TTexture* AValue);
    Platform::TPoint3D Saturation() const;
    void SetSaturation(const Platform::TPoint3D& AValue);
    std::int32_t EmissiveBlur() const;
    // Clamped to 0..15.
    void SetEmissiveBlur(std::int32_t AValue);
    // Read by the material on each draw, so a pass set or cleared here takes effect at the next
    // DoApply.
    TVantrelRenderPassController* GlobalIllumPass() const { return FGlobalIllumPass; }
    void SetGlobalIllumPass(TVantrelRenderPassController* AValue) { FGlobalIllumPass = AValue; }

protected:
    // The pass draws with the renderer that embeds it and makes none.
    void DoCreateRenderer() override;
    void DoOnBeginRenderPassSetup(int AIteration, TRenderPass* APass) override;
    void CreateMaterialSource() override;

private:
    // Not owned; Notification clears it when the component is removed.
    TVantrelRenderPassController* FGlobalIllumPass = nullptr;
};

} // namespace Vantrel
