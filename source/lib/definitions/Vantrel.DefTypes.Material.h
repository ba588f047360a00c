// Material definitions of a model: materials with their settings, texture slots and layered
// sub-materials, the shader placeholders, references to materials by id, and the bitmap cache a
// model component keeps so that a model loaded again reuses decoded pictures.
#pragma once

#include "lib/context/Vantrel.Context.Texturing.h"
#include "lib/definitions/Vantrel.DefTypes.h"
#include "platform/io/Platform.Graphics.h"
#include "platform/objects/Platform.Collections.h"

#include <cstdint>
#include <memory>
#include <string>

namespace Vantrel {

enum TMaterialDefKind : uint8_t {
    mkDefault = 0,
    mkColor = 1,
    mkLambert = 2,
    mkPhong = 3,
    mkBlinnPhong = 4,
    mkNormalMap = 5,
    mkBumpMap = 6,
    mkLayered = 7,
    mkVertexColor = 8,
    mkCustom = 9,
    mkPBR = 10
};

enum TVantrelShadingModel : uint8_t { smLambert = 0, smPhong = 1, smBlinnPhong = 2, smPBR = 3 };
PLATFORM_ENUM_NAMES(TVantrelShadingModel, "smLambert", "smPhong", "smBlinnPhong", "smPBR")

enum class TColorChannelDef : uint8_t {
    Diffuse = 0,
    Ambient = 1,
    Emissive = 2,
    Specular = 3,
    Normal = 4,
    Opacity = 5,
    Reflection = 6,
    Refraction = 7,
    Environment = 8,
    Lightmap = 9,
    Displacement = 10,
    Metalness = 11,
    Roughness = 12,
    AO = 13,
    HeightMap = 14
};

class TMaterialDef;
class TTextureDef;
class IVantrelTextureAsset;

// A shader slot of a material; it carries nothing but its id yet.
class TShaderDef : public TCustomDef {
    PLATFORM_CLASS(TShaderDef, TCustomDef)
public:
    TShaderDef() = default;
};

// A definition that stands for another one, found by its id.
template <class T> class TRefDef : public TCustomDef {
public:
    T* GetReference() const { return FReference; }
    void SetReference(T* AValue) { FReference = AValue; }

protected:
    T* FReference = nullptr;
};

// A mesh's reference to a material of its model; its id is the material's id.
class TMaterialRefDef : public TRefDef<TMaterialDef> {
    PLATFORM_CLASS(TMaterialRefDef, TCustomDef)
public:
    TMaterialRefDef() = default;

    // Adds "Reference", the target's id, when there is a target.
    std::unique_ptr<Platform::TJSONObject> ToJSON() const override;
    // Without a target yet, takes the model's material of this id.
    bool LateResolveFromJSON(TModelDef* AModel, const Platform::TJSONObject& AValue) override;
};

using TTextureDefList = Platform::TObjectList<TTextureDef>;
using TShaderDefList = Platform::TObjectList<TShaderDef>;
using TMaterialDefList = Platform::TObjectList<TMaterialDef>;

class TMaterialDef : public TCustomDef {
    PLATFORM_CLASS(TMaterialDef, TCustomDef)
public:
    // With a model and a non-empty id the material enters the model's map, which then owns it
    // (EDuplicateKey, and nothing entered, for an id that is present). FromJSON enters it likewise,
    // but only once the whole object is read: a read that raises leaves it with its caller.
    TMaterialDef(TModelDef* AModel, std::string AId);
    ~TMaterialDef() override;

    TModelDef* GetModel() const { return FModel; }

    TMaterialDefKind GetKind() const { return FKind; }
    void SetKind(TMaterialDefKind AValue) { FKind = AValue; }
    TVantrelShadingModel GetShadingModel() const { return FShadingModel; }
    void SetShadingModel(TVantrelShadingModel AValue) { FShadingModel = AValue; }
    bool GetUseTexturing() const { return FUseTexturing; }
    void SetUseTexturing(bool AValue) { FUseTexturing = AValue; }
    bool GetUseTexture0() const { return FUseTexture0; }
    void SetUseTexture0(bool AValue) { FUseTexture0 = AValue; }
    bool GetUseLighting() const { return FUseLighting; }
    void SetUseLighting(bool AValue) { FUseLighting = AValue; }
    bool GetUseVertexColor() const { return FUseVertexColor; }
    void SetUseVertexColor(bool AValue) { FUseVertexColor = AValue; }
    bool GetUseSpecular() const { return FUseSpecular; }
    void SetUseSpecular(bool AValue) { FUseSpecular = AValue; }
    const Platform::TAlphaColorF& GetDiffuse() const { return FDiffuse; }
    void SetDiffuse(const Platform::TAlphaColorF& AValue) { FDiffuse = AValue; }
    const Platform::TAlphaColorF& GetAmbient() const { return FAmbient; }
    void SetAmbient(const Platform::TAlphaColorF& AValue) { FAmbient = AValue; }
    const Platform::TAlphaColorF& GetEmissive() const { return FEmissive; }
    void SetEmissive(const Platform::TAlphaColorF& AValue) { FEmissive = AValue; }
    const Platform::TAlphaColorF& GetSpecular() const { return FSpecular; }
    void SetSpecular(const Platform::TAlphaColorF& AValue) { FSpecular = AValue; }
    float GetSpecPow() const { return FSpecPow; }
    void SetSpecPow(float AValue) { FSpecPow = AValue; }
    const Platform::TAlphaColorF& GetReflectionColor() const { return FReflectionColor; }
    void SetReflectionColor(const Platform::TAlphaColorF& AValue) { FReflectionColor = AValue; }
    float GetReflectionPower() const { return FReflectionPower; }
    void SetReflectionPower(float AValue) { FReflectionPower = AValue; }
    bool GetUseReflection() const { return FUseReflection; }
    void SetUseReflection(bool AValue) { FUseReflection = AValue; }
    const Platform::TAlphaColorF& GetRefractionColor() const { return FRefractionColor; }
    void SetRefractionColor(const Platform::TAlphaColorF& AValue) { FRefractionColor = AValue; }
    float GetRefractionPower() const { return FRefractionPower; }
    void SetRefractionPower(float AValue) { FRefractionPower = AValue; }
    bool GetUseRefraction() const { return FUseRefraction; }
    void SetUseRefraction(bool AValue) { FUseRefraction = AValue; }
    float GetMetallic() const { return FMetallic; }
    void SetMetallic(float AValue) { FMetallic = AValue; }
    float GetRoughness() const { return FRoughness; }
    void SetRoughness(float AValue) { FRoughness = AValue; }
    float GetAO() const { return FAO; }
    void SetAO(float AValue) { FAO = AValue; }
    bool GetUseClipping() const { return FUseClipping; }
    void SetUseClipping(bool AValue) { FUseClipping = AValue; }
    const Platform::TAlphaColorF& GetClipping() const { return FClipping; }
    void SetClipping(const Platform::TAlphaColorF& AValue) { FClipping = AValue; }
    bool GetUseAlphaCutoff() const { return FUseAlphaCutoff; }
    void SetUseAlphaCutoff(bool AValue) { FUseAlphaCutoff = AValue; }
    float GetAlphaCutoff() const { return FAlphaCutoff; }
    void SetAlphaCutoff(float AValue) { FAlphaCutoff = AValue; }
    bool GetUseOpacity() const { return FUseOpacity; }
    void SetUseOpacity(bool AValue) { FUseOpacity = AValue; }
    float GetOpacity() const { return FOpacity; }
    void SetOpacity(float AValue) { FOpacity = AValue; }
    bool GetDoubleSided() const { return FDoubleSided; }
    void SetDoubleSided(bool AValue) { FDoubleSided = AValue; }

    // The lists are null until their first entry.
    const TTextureDefList* GetTextures() const { return FTextures.get(); }
    const TShaderDefList* GetShaders() const { return FShaders.get(); }
    const TMaterialDefList* GetMaterials() const { return FMaterials.get(); }

    // Takes ownership and returns the texture.
    TTextureDef* AddTexture(TTextureDef* ATexDef);
    TTextureDef* AddTexture(TColorChannelDef AChannel, Platform::TObject* AAsset, bool AIsAssetOwner);
    // The first texture of the channel, or null.
    TTextureDef* GetTexture(TColorChannelDef AChannel) const;
    bool TextureChannelExists(TColorChannelDef AChannel) const { return GetTexture(AChannel) != nullptr; }

    // Takes ownership of a sub-material; raises unless the material is layered (the caller then
    // keeps AMaterial).
    virtual void AddLayeredMaterial(TMaterialDef* AMaterial);
    virtual void ClearLayeredMaterials();

    int64_t GetSize() const override;
    std::unique_ptr<Platform::TJSONObject> ToJSON() const override;
    void FromJSON(TModelDef* AModel, const Platform::TJSONObject& AValue) override;

private:
    // The keys of one material object; the caller decides whether the material enters the model.
    void ReadMaterial(TModelDef* AModel, const Platform::TJSONObject& AValue);

    TModelDef* FModel;
    // Entered in the model by id without ownership (a sub-material read from a file).
    bool FFoundAsSubMaterial = false;
    TMaterialDefKind FKind = mkDefault;
    TVantrelShadingModel FShadingModel = smLambert;
    bool FUseTexturing = true;
    bool FUseTexture0 = true;
    bool FUseLighting = true;
    bool FUseVertexColor = false;
    bool FUseSpecular = false;
    Platform::TAlphaColorF FDiffuse{0.75f, 0.75f, 0.75f, 1.0f};
    Platform::TAlphaColorF FAmbient{0.35f, 0.35f, 0.35f, 1.0f};
    Platform::TAlphaColorF FEmissive{0.0f, 0.0f, 0.0f, 1.0f};
    Platform::TAlphaColorF FSpecular{0.15f, 0.15f, 0.15f, 1.0f};
    float FSpecPow = 0.5f;
    Platform::TAlphaColorF FReflectionColor{1.0f, 1.0f, 1.0f, 1.0f};
    float FReflectionPower = 0.0f;
    bool FUseReflection = false;
    Platform::TAlphaColorF FRefractionColor{1.0f, 1.0f, 1.0f, 1.0f};
    float FRefractionPower = 0.0f;
    bool FUseRefraction = false;
    float FMetallic = 1.0f;
    float FRoughness = 1.0f;
    float FAO = 1.0f;
    bool FUseClipping = false;
    Platform::TAlphaColorF FClipping{0.0f, 0.0f, 0.0f, 0.0f};
    bool FUseAlphaCutoff = false;
    float FAlphaCutoff = 0.0f;
    std::unique_ptr<TTextureDefList> FTextures;
    std::unique_ptr<TShaderDefList> FShaders;
    std::unique_ptr<TMaterialDefList> FMaterials;
    bool FUseOpacity = false;
    float FOpacity = 1.0f;
    bool FDoubleSided = false;
};

// One texture slot of a material: the channel it feeds, the texture asset, flips and wrap modes.
class TTextureDef : public TCustomDef {
    PLATFORM_CLASS(TTextureDef, TCustomDef)
public:
    TTextureDef(TMaterialDef* AMaterial, TColorChannelDef AChannel, Platform::TObject* AAsset,
                bool AIsAssetOwner);
    // Frees nothing: package assets belong to their package, standalone ones to the model.
    ~TTextureDef() override;

    TMaterialDef* GetMaterial() const { return FMaterial; }
    void SetMaterial(TMaterialDef* AValue) { FMaterial = AValue; }
    TColorChannelDef GetChannel() const { return FChannel; }
    void SetChannel(TColorChannelDef AValue) { FChannel = AValue; }
    TTextureFlippings GetFlipping() const { return FFlipping; }
    void SetFlipping(TTextureFlippings AValue) { FFlipping = AValue; }
    // Only the wraps along S and T are kept in files.
    const TVantrelSamplerDesc& Sampler() const { return FSampler; }
    TVantrelTextureWrap GetWrapS() const { return FSampler.Wrap[0]; }
    void SetWrapS(TVantrelTextureWrap AValue) { FSampler.Wrap[0] = AValue; }
    TVantrelTextureWrap GetWrapT() const { return FSampler.Wrap[1]; }
    void SetWrapT(TVantrelTextureWrap AValue) { FSampler.Wrap[1] = AValue; }
    bool GetIsAssetOwner() const { return FIsAssetOwner; }
    void SetIsAssetOwner(bool AValue) { FIsAssetOwner = AValue; }

    Platform::TObject* GetAssetRefObj() const { return FAssetRef; }
    // Stores the asset; with a model, an owned asset is marked standalone and the asset is
    // registered with the model.
    void SetAssetRefObj(Platform::TObject* AValue);
    // Stores the asset only.
    void SetAssetRefObjDrectly(Platform::TObject* AValue) { FAssetRef = AValue; }
    // The asset the model already registered for AValue, or null.
    Platform::TObject* TryGetAssetsRef(Platform::TObject* AValue) const;

    // The package of the material's model.
    Platform::TObject* GetAssetsPackage() const override;

    // The asset's picture. A clone (always for a cached standalone asset) is a new bitmap the
    // caller holds alone, without wrap modes or flips. Otherwise the asset's own bitmap, flipped
    // as Flipping asks: the flips applied are kept with the asset, so a shared bitmap is flipped
    // once however many definitions ask for it. Null without an asset.
    std::shared_ptr<Platform::TBitmap> GetAssetBitmapInstance(bool ADoClone);

    std::unique_ptr<Platform::TJSONObject> ToJSON() const override;
    void FromJSON(TModelDef* AModel, const Platform::TJSONObject& AValue) override;

private:
    void ReadAsset(const Platform::TJSONObject& AAsset);
    void ReadPackageAsset(IVantrelTextureAsset& AAsset, const std::string& AFolder);
    void ReadStandaloneAsset(const Platform::TJSONObject& AAsset, const std::string& AFolder);

    TMaterialDef* FMaterial;
    TColorChannelDef FChannel;
    bool FIsAssetOwner;
    bool FFreesAsset = false;
    Platform::TObject* FAssetRef = nullptr;
    TTextureFlippings FFlipping{TTextureFlipping::Vertical};
    TVantrelSamplerDesc FSampler = TVantrelSamplerDesc::Wrapped(TVantrelTextureWrap::Repeated);
};

// Where a texture file named by a model file lies: AName resolved inside AFolder (the folder the
// model was loaded from; empty: the name stands as it is). Backslashes count as separators. An
// absolute name, or one whose ".." leaves the folder, gives an empty result.
std::string ResolveTextureFilename(const std::string& AFolder, const std::string& AName);

// A named picture of a model component's bitmap cache; the entry owns its bitmap unless it is
// only a reference to a bitmap held elsewhere.
class TVantrelBitmapCacheEntry : public Platform::TCollectionItem {
    PLATFORM_CLASS(TVantrelBitmapCacheEntry, Platform::TCollectionItem)
public:
    explicit TVantrelBitmapCacheEntry(Platform::TCollection* ACollection);

    const std::string& GetFilename() const { return FFilename; }
    void SetFilename(const std::string& AValue) { FFilename = AValue; }
    bool GetIsOnlyRef() const { return FIsOnlyRef; }
    void SetIsOnlyRef(bool AValue) { FIsOnlyRef = AValue; }
    Platform::TBitmap* GetBitmap() const { return FBitmap.get(); }
    const std::shared_ptr<Platform::TBitmap>& GetSharedBitmap() const { return FBitmap; }
    // Copies AValue's pixels into the owned bitmap; ignored for a reference.
    void SetBitmap(Platform::TBitmap* AValue);
    // Makes the entry a reference to AReference under AFilename. The bitmap is shared, so the
    // entry stays valid when its holder goes first.
    void SetBitmapReference(const std::string& AFilename, std::shared_ptr<Platform::TBitmap> AReference);

    void DefineProperties(Platform::TFiler* AFiler) override;

protected:
    void AssignTo(Platform::TPersistent* ADest) const override;

private:
    std::string FFilename;
    bool FIsOnlyRef = false;
    std::shared_ptr<Platform::TBitmap> FBitmap;
};

class TVantrelBitmapCache : public Platform::TOwnedCollection {
    PLATFORM_CLASS(TVantrelBitmapCache, Platform::TOwnedCollection)
public:
    explicit TVantrelBitmapCache(Platform::TPersistent* AOwner)
        : TOwnedCollection(AOwner, TVantrelBitmapCacheEntry::StaticClass()) {}

    TVantrelBitmapCacheEntry* Items(int AIndex) const {
        return static_cast<TVantrelBitmapCacheEntry*>(TOwnedCollection::Items(AIndex));
    }
    TVantrelBitmapCacheEntry* Add() { return TOwnedCollection::Add<TVantrelBitmapCacheEntry>(); }
    // The entry named AFilename exactly, else the first whose bare file name is AFilename's.
    TVantrelBitmapCacheEntry* FindBitmap(const std::string& AFilename) const;
};

} // namespace Vantrel
