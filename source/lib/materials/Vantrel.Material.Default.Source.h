// The component that forms store for a default material: it makes the material, publishes its
// settings, owns the bitmap pool its textures come from, and keeps the named render-pass inputs
// (shadow maps, depth, reflection, refraction, environment) whose outputs the material binds.
#pragma once

#include "lib/materials/Vantrel.Material.Default.h"
#include "lib/materials/Vantrel.Material.Types.h"
#include "lib/pipeline/Vantrel.Controller.h"
#include "platform/objects/Platform.Collections.h"
#include "platform/objects/Platform.StringList.h"
#include "platform/scene3d/Platform.Context3D.h"

#include <string>
#include <vector>

namespace Vantrel {

PLATFORM_ENUM_NAMES(TVantrelShadowMethod, "ShadowMapping", "VarianceShadowMapping")

inline constexpr int VANTREL_SHADOW_MAP_INPUTS = 8;

class TVantrelDefaultMaterialSource : public Platform::TMaterialSource {
    PLATFORM_CLASS(TVantrelDefaultMaterialSource, Platform::TMaterialSource)
public:
    using TInputs = Platform::TDictionary<std::string, TVantrelRenderPassController*>;

    explicit TVantrelDefaultMaterialSource(Platform::TComponent* AOwner);
    ~TVantrelDefaultMaterialSource() override;
    void AfterConstruction() override;

    // The material as a default material (nullptr for another kind).
    TVantrelDefaultMaterial* DefaultMaterial() const;

    TVantrelShadingModel GetShadingModel() const;
    virtual void SetShadingModel(TVantrelShadingModel AValue);
    float GetShadingIntensity() const;
    virtual void SetShadingIntensity(float AValue);
    float GetBrightness() const;
    virtual void SetBrightness(float AValue);
    bool GetMeasureTime() const;
    virtual void SetMeasureTime(bool AValue);

    // The colours as 32-bit values convert through TAlphaColorF both ways (channel × 255,
    // rounded to nearest).
    Platform::TAlphaColorF GetDiffuseF() const;
    virtual void SetDiffuseF(const Platform::TAlphaColorF& AValue);
    Platform::TAlphaColorF GetEmissiveF() const;
    virtual void SetEmissiveF(const Platform::TAlphaColorF& AValue);
    Platform::TAlphaColorF GetAmbientF() const;
    virtual void SetAmbientF(const Platform::TAlphaColorF& AValue);
    Platform::TAlphaColorF GetSpecularF() const;
    virtual void SetSpecularF(const Platform::TAlphaColorF& AValue);
    Platform::TAlphaColorF GetClippingColorF() const;
    virtual void SetClippingColorF(const Platform::TAlphaColorF& AValue);
    Platform::TAlphaColor GetDiffuse() const { return GetDiffuseF().ToAlphaColor(); }
    void SetDiffuse(Platform::TAlphaColor AValue) { SetDiffuseF(Platform::TAlphaColorF::Create(AValue)); }
    Platform::TAlphaColor GetEmissive() const { return GetEmissiveF().ToAlphaColor(); }
    void SetEmissive(Platform::TAlphaColor AValue) { SetEmissiveF(Platform::TAlphaColorF::Create(AValue)); }
    Platform::TAlphaColor GetAmbient() const { return GetAmbientF().ToAlphaColor(); }
    void SetAmbient(Platform::TAlphaColor AValue) { SetAmbientF(Platform::TAlphaColorF::Create(AValue)); }
    Platform::TAlphaColor GetSpecular() const { return GetSpecularF().ToAlphaColor(); }
    void SetSpecular(Platform::TAlphaColor AValue) { SetSpecularF(Platform::TAlphaColorF::Create(AValue)); }
    Platform::TAlphaColor GetClippingColor() const { return GetClippingColorF().ToAlphaColor(); }
    void SetClippingColor(Platform::TAlphaColor AValue) {
        SetClippingColorF(Platform::TAlphaColorF::Create(AValue));
    }
    float GetShininess() const;
    virtual void SetShininess(float AValue);
    float GetNormalIntensity() const;
    virtual void SetNormalIntensity(float AValue);
    bool GetInverseNormalMapping() const;
    virtual void SetInverseNormalMapping(bool AValue);
    int GetParallaxLevels() const;
    virtual void SetParallaxLevels(int AValue);
    float GetMetallicBias() const;
    virtual void SetMetallicBias(float AValue);
    float GetRoughnessBias() const;
    virtual void SetRoughnessBias(float AValue);
    float GetAOBias() const;
    virtual void SetAOBias(float AValue);
    float GetNearLimit() const;
    virtual void SetNearLimit(float AValue);
    float GetFarLimit() const;
    virtual void SetFarLimit(float AValue);
    float GetAlphaCutoff() const;
    virtual void SetAlphaCutoff(float AValue);
    float GetReflectionPower() const;
    virtual void SetReflectionPower(float AValue);
    float GetRefractionPower() const;
    virtual void SetRefractionPower(float AValue);
    Platform::TVector3D GetDisplacement() const;
    virtual void SetDisplacement(const Platform::TVector3D& AValue);
    // One component of the displacement: 0 x, 1 y, 2 z, 3 w (the direction).
    float GetDisplacementPart(int AIndex) const;
    void SetDisplacementPart(int AIndex, float AValue);

    bool GetUseLighting() const;
    virtual void SetUseLighting(bool AValue);
    bool GetUseSpecular() const;
    virtual void SetUseSpecular(bool AValue);
    bool GetUseTexturing() const;
    virtual void SetUseTexturing(bool AValue);
    bool GetUseTexture0() const;
    // Also brings the default bitmaps up to date.
    virtual void SetUseTexture0(bool AValue);
    bool GetUsePBRAlbedoTexture() const;
    virtual void SetUsePBRAlbedoTexture(bool AValue);
    bool GetUsePBRMetallicTexture() const;
    virtual void SetUsePBRMetallicTexture(bool AValue);
    bool GetUsePBRRoughnessTexture() const;
    virtual void SetUsePBRRoughnessTexture(bool AValue);
    bool GetUsePBRAOTexture() const;
    virtual void SetUsePBRAOTexture(bool AValue);
    bool GetUsePBREmissiveTexture() const;
    virtual void SetUsePBREmissiveTexture(bool AValue);
    bool GetUsePBRSpecularTexture() const;
    virtual void SetUsePBRSpecularTexture(bool AValue);
    bool GetUseVertexColor() const;
    virtual void SetUseVertexColor(bool AValue);
    bool GetUseColorClipping() const;
    virtual void SetUseColorClipping(bool AValue);
    bool GetUseAlphaCutoff() const;
    virtual void SetUseAlphaCutoff(bool AValue);

    // These four switch the material, then bring the default bitmaps up to date.
    bool GetShadows() const;
    virtual void SetShadows(bool AValue);
    TVantrelShadowMethod GetShadowMethod() const;
    virtual void SetShadowMethod(TVantrelShadowMethod AValue);
    bool GetReflections() const;
    virtual void SetReflections(bool AValue);
    bool GetRefractions() const;
    virtual void SetRefractions(bool AValue);
    bool GetEnvironment() const;
    virtual void SetEnvironment(bool AValue);

    // The inputs: the controller under the key, nullptr when the key is absent. Setting stores
    // under the key (nullptr clears it, the key stays) and asks to hear when the controller goes.
    const TInputs& Inputs() const { return FInputs; }
    TVantrelRenderPassController* GetInput(const std::string& AKey) const;
    void SetInput(const std::string& AKey, TVantrelRenderPassController* AValue);
    TVantrelRenderPassController* GetDepthPass() const { return GetInput(DepthTextureKey); }
    // Also switches the material's depth mapping on (a pass) or off (none).
    virtual void SetDepthPass(TVantrelRenderPassController* AValue);
    TVantrelRenderPassController* GetReflectionPass() const { return GetInput(ReflectionTextureKey); }
    virtual void SetReflectionPass(TVantrelRenderPassController* AValue);
    TVantrelRenderPassController* GetRefractionPass() const { return GetInput(RefractionTextureKey); }
    virtual void SetRefractionPass(TVantrelRenderPassController* AValue);
    TVantrelRenderPassController* GetEnvironmentPass() const { return GetInput(EnvironmentTextureKey); }
    virtual void SetEnvironmentPass(TVantrelRenderPassController* AValue);
    // "ShadowMapTexture<index>".
    TVantrelRenderPassController* GetShadowMapPass(int AIndex) const;
    virtual void SetShadowMapPass(int AIndex, TVantrelRenderPassController* AValue);
    TVantrelRenderPassController* GetMainShadowMapPass() const { return GetShadowMapPass(0); }
    void SetMainShadowMapPass(TVantrelRenderPassController* AValue) { SetShadowMapPass(0, AValue); }

    // The user's snippets: the snippet node's lines, or nullptr when the builder has none.
    Platform::TStringList* VertexShader() const;
    Platform::TStringList* SurfaceShader() const;
    // Assigning regenerates both programs; nothing when the builder has no snippet node.
    virtual void SetVertexShader(const Platform::TStringList& AValue);
    virtual void SetSurfaceShader(const Platform::TStringList& AValue);
    // Copies for form files (empty without the node).
    Platform::TStringList GetVertexShaderText() const;
    Platform::TStringList GetSurfaceShaderText() const;

    TVantrelBitmapPool* Bitmaps() const { return FBitmaps.get(); }
    // Copies the given pool into the own one (which is made when missing).
    virtual void SetBitmaps(TVantrelBitmapPool* AValue);
    // The first entry of that name (case matters), or nullptr.
    TVantrelBitmapPoolEntry* FindBitmapEntryByName(const std::string& AName) const;
    TVantrelTextureBitmap* FindBitmapByName(const std::string& AName) const;

    // The bitmaps "Texture0", "NormalMapTexture" and "DisplacementMapTexture". At run time a
    // missing entry raises "<name> not activated in material"; at design time it gives nullptr
    // and writing does nothing.
    TVantrelTextureBitmap* GetTexture0() const;
    virtual void SetTexture0(TVantrelTextureBitmap* AValue);
    TVantrelTextureBitmap* GetNormalMap() const;
    virtual void SetNormalMap(TVantrelTextureBitmap* AValue);
    TVantrelTextureBitmap* GetDisplacementMap() const;
    virtual void SetDisplacementMap(TVantrelTextureBitmap* AValue);
    // The tiling of pool entry AIndex; (0, 0) without a pool; an index outside raises EListError.
    Platform::TPointF GetTextureTiling(int AIndex) const;
    virtual void SetTextureTiling(int AIndex, const Platform::TPointF& AValue);

    // The material's default texture flags, then the default bitmaps from them.
    void UpdateDefaultBitmaps();

    // The keys of the inputs.
    static constexpr const char* DepthTextureKey = "DepthTexture";
    static constexpr const char* ReflectionTextureKey = "ReflectionTexture";
    static constexpr const char* RefractionTextureKey = "RefractionTexture";
    static constexpr const char* EnvironmentTextureKey = "EnvironmentTexture";
    static constexpr const char* ShadowMapTextureKey = "ShadowMapTexture";

protected:
    Platform::TObjectPtr<Platform::TMaterial> CreateMaterial() override;
    void Notification(Platform::TComponent* AComponent, Platform::TOperation AOperation) override;
    void Loaded() override;

    // A context reset: the textures are made anew from the bitmaps on first use.
    virtual void ContextResetHandlerOverride(const Platform::TObject* ASender,
                                             const Platform::TMessageBase& AMessage);
    virtual void DoCreateBitmapPool();
    // Adds, updates or removes each default bitmap as the material's flags say, in a fixed order,
    // then rebuilds the textures.
    virtual void DoCreateDefaultBitmaps();
    // Checks first that the default bitmaps fit (CheckDefaultBitmapsFit), then makes them.
    virtual void DoUpdateDefaultBitmaps();
    // Raises, changing nothing, when the default bitmaps would take the pool past its limit
    // (an add or update at VANTREL_BITMAP_POOL_MAX entries): the message names the material, the
    // entries it needs and which of them the user can drop. A dry run of DoCreateDefaultBitmaps
    // gives the adds and deletes.
    void CheckDefaultBitmapsFit();
    // At VANTREL_BITMAP_POOL_MAX entries this raises even for a name the pool holds. In a dry
    // run it only notes the name and returns nullptr.
    virtual TVantrelBitmapPoolEntry*
    DoAddOrUpdateBitmapToPool(const std::string& AName, TPixelFormatEx AInternalFormat,
                              TPixelFormatEx AFormat, TVantrelTextureDataType ADataType, bool ADynamic,
                              bool AIgnoreInArray, bool AProtect, Platform::TContextShaderKind AShaderKind,
                              TVantrelTextureKind ATextureKind);
    virtual void DoDeleteBitmapInPool(const std::string& AName);
    // An extra default bitmap of a variant: a 2D texture of the fragment program with 8-bit
    // channels, declared on its own, whatever the material's switches say.
    void AddExtraBitmapToPool(const std::string& AName, TPixelFormatEx AFormat, bool AProtect);
    // Runs AStep between BeginUpdate and EndUpdate of the pool, so the textures and programs are
    // rebuilt once, also when AStep raises.
    template <class F> void InPoolUpdate(F&& AStep);
    // The bitmap of the entry; when missing, nullptr at design time, otherwise raises
    // "<AWhat> not activated in material".
    TVantrelTextureBitmap* PoolBitmap(const std::string& AEntry, const std::string& AWhat) const;
    // Copies AValue into the entry's bitmap when PoolBitmap gives one.
    void AssignPoolBitmap(const std::string& AEntry, const std::string& AWhat, TVantrelTextureBitmap* AValue);
    // Rebuilds the material's texture pool from the bitmaps and regenerates its programs.
    virtual void DoOnBitmapPoolChanged(Platform::TObject* ASender);

    int FContextResetOvrId = 0;
    Platform::TObjectPtr<TVantrelBitmapPool> FBitmaps;
    TInputs FInputs;

private:
    void PoolUpdated(Platform::TCollectionItem* AItem) { DoOnBitmapPoolChanged(AItem); }
    std::string PoolLimitMessage(const std::vector<std::string>& ANeeded,
                                 const std::vector<std::string>& ADefaults) const;

    // The steps of a dry run of the default bitmaps (CheckDefaultBitmapsFit), while one runs.
    struct TPlannedStep {
        std::string Name;
        bool Add;
    };
    std::vector<TPlannedStep>* FPlannedSteps = nullptr;
};

template <class F> void TVantrelDefaultMaterialSource::InPoolUpdate(F&& AStep) {
    if (FPlannedSteps) {
        AStep();
        return;
    }
    if (!FBitmaps)
        DoCreateBitmapPool();
    FBitmaps->BeginUpdate();
    try {
        AStep();
    } catch (...) {
        FBitmaps->EndUpdate();
        throw;
    }
    FBitmaps->EndUpdate();
}

// The switches the variant sources publish beside the default source's, each with the value a
// new source of the publishing class holds (so a new source writes only its class and name).
struct TVantrelPublishedSwitch {
    const char* Name;
    bool (TVantrelDefaultMaterialSource::*Get)() const;
    void (TVantrelDefaultMaterialSource::*Set)(bool);
    bool Default;
};

template <class T>
void PublishSwitches(Platform::TClassBuilder<T>& c,
                     std::initializer_list<TVantrelPublishedSwitch> ASwitches) {
    for (const TVantrelPublishedSwitch& s : ASwitches)
        c.Property(s.Name, s.Get, s.Set, s.Default);
}

// UseLighting, UseSpecular, UseTexturing, UseTexture0, UseVertexColor, UseColorClipping as a lit
// textured source has them, and the bitmap Texture, published but not stored: a form keeps its
// pixels in Bitmaps.
template <class T> void PublishTexturedSet(Platform::TClassBuilder<T>& c, bool ASpecular) {
    using S = TVantrelDefaultMaterialSource;
    PublishSwitches(c, {{"UseLighting", &S::GetUseLighting, &S::SetUseLighting, true},
                        {"UseSpecular", &S::GetUseSpecular, &S::SetUseSpecular, ASpecular},
                        {"UseTexturing", &S::GetUseTexturing, &S::SetUseTexturing, true},
                        {"UseTexture0", &S::GetUseTexture0, &S::SetUseTexture0, true},
                        {"UseVertexColor", &S::GetUseVertexColor, &S::SetUseVertexColor, false},
                        {"UseColorClipping", &S::GetUseColorClipping, &S::SetUseColorClipping, false}});
    c.Property("Texture", &S::GetTexture0, &S::SetTexture0).Stored(false);
}

// "DisplacementX", "DisplacementY", "DisplacementZ" and "DisplacementDir", defaults as given.
template <class T>
void PublishDisplacementParts(Platform::TClassBuilder<T>& c, const Platform::TVector3D& ADefault) {
    const char* names[] = {"DisplacementX", "DisplacementY", "DisplacementZ", "DisplacementDir"};
    const float defaults[] = {ADefault.X, ADefault.Y, ADefault.Z, ADefault.W};
    for (int i = 0; i < 4; ++i)
        c.Property(
            names[i], [i](const T* ASource) { return ASource->GetDisplacementPart(i); },
            [i](T* ASource, float AValue) { ASource->SetDisplacementPart(i, AValue); }, defaults[i]);
}

// The unit's start-up: form files know the source by name; its shut-down takes the name back.
void InitializeDefaultMaterialSource();
void FinalizeDefaultMaterialSource();

} // namespace Vantrel
