// The sky box's material: a cube-map sky sampling six face pictures, a procedural sky computed
// per pixel (scattering in the air, a sun disk or crescent moon, stars, noise clouds and a filmic
// tone curve), or a blank sky of one colour. Every parameter reaches the GPU in one std140 block,
// "SkyBoxShaderData", whose CPU image is TSkyBoxShaderData; the shaders write the engine's five
// material outputs and apply the context's fog.
#pragma once

#include "platform/objects/Platform.Json.h"
#include "platform/objects/Platform.Rtti.h"
#include "platform/runtime/Platform.Types3D.h"
#include "platform/scene3d/Platform.Context3D.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace Vantrel {

class TShaderProgram;
class TVantrelContext;
class TVantrelTextureBitmap;
class TVantrelSkyBoxMaterialSource;

enum class TVantrelSkyBoxMode : std::uint8_t { CubeMapSkyBox = 0, ProceduralSkyBox = 1, Blank = 2 };
PLATFORM_ENUM_NAMES(TVantrelSkyBoxMode, "CubeMapSkyBox", "ProceduralSkyBox", "Blank")

// The std140 image of the "SkyBoxShaderData" block; the offsets are part of the shaders' format.
// Matrices are 16 floats in m11 .. m44 order, which a GLSL mat4 reads as columns (so M * v in
// the shader is the row-vector product v * M here).
struct TSkyBoxShaderData {
    Platform::TMatrix3D ModelViewProjMatrix;
    Platform::TMatrix3D ModelMatrix;
    Platform::TMatrix3D ViewMatrix;
    Platform::TMatrix3D ProjMatrix;
    Platform::TVector3D TimeInfo;
    Platform::TVector3D EyePos;
    Platform::TAlphaColorF Diffuse;
    Platform::TAlphaColorF Emissive;
    Platform::TVector3D Resolution;
    Platform::TPointF CrescentOfs;
    float CrescentMoon;
    float MoonSurface;
    float DepolarizationFactor;
    float Luminance;
    float MieCoefficient;
    float MieDirectionalG;
    float MieV;
    float MieZenithLength;
    float Reserve1[2];
    Platform::TVector3D MieKCoefficient;
    Platform::TPoint3D Primaries;
    float NumMolecules;
    float Rayleigh;
    float RayleighZenithLength;
    float RefractiveIndex;
    float SunAngularDiameterDegrees;
    float SunIntensityFactor;
    float SunIntensityFalloffSteepness;
    float TonemapWeighting;
    float Turbidity;
    float Inclination;
    float Azimuth;
    float StarDensity;
    float StarProbe;
    float StarSize;
    float StarSpark;
    float StarBrightness;
    float Reserve2;
    Platform::TAlphaColorF StarColor;
    Platform::TAlphaColorF CloudColor;
    std::int32_t CloudIterations;
    float CloudFrequency;
    float CloudAmplitude;
    std::int32_t FogMode;
    float FogDensity;
    float FogStart;
    float FogEnd;
    float Reserve3;
    Platform::TAlphaColorF FogColor;

    // A record after Reset(AStyle).
    static TSkyBoxShaderData Create(int AStyle);
    // Zeroes everything, then the settings' starting values; styles other than 0 only have a
    // smaller sun (SunAngularDiameterDegrees 0.05 instead of 0.1).
    void Reset(int AStyle);
    // The settings as one JSON object, every key always written, in a fixed order.
    std::unique_ptr<Platform::TJSONObject> ToJSON() const;
    // Reset(0), then every key of the object that holds a value of the right kind: numbers for
    // scalars, arrays for vectors and colours (elements by position; a non-number element or a
    // missing one leaves its component). Values are stored unclamped; other keys are ignored.
    void FromJSON(const Platform::TJSONObject& AJson);
};

static_assert(sizeof(TSkyBoxShaderData) == 560);
static_assert(offsetof(TSkyBoxShaderData, ModelViewProjMatrix) == 0);
static_assert(offsetof(TSkyBoxShaderData, ModelMatrix) == 64);
static_assert(offsetof(TSkyBoxShaderData, ViewMatrix) == 128);
static_assert(offsetof(TSkyBoxShaderData, ProjMatrix) == 192);
static_assert(offsetof(TSkyBoxShaderData, TimeInfo) == 256);
static_assert(offsetof(TSkyBoxShaderData, EyePos) == 272);
static_assert(offsetof(TSkyBoxShaderData, Diffuse) == 288);
static_assert(offsetof(TSkyBoxShaderData, Emissive) == 304);
static_assert(offsetof(TSkyBoxShaderData, Resolution) == 320);
static_assert(offsetof(TSkyBoxShaderData, CrescentOfs) == 336);
static_assert(offsetof(TSkyBoxShaderData, CrescentMoon) == 344);
static_assert(offsetof(TSkyBoxShaderData, MoonSurface) == 348);
static_assert(offsetof(TSkyBoxShaderData, DepolarizationFactor) == 352);
static_assert(offsetof(TSkyBoxShaderData, Luminance) == 356);
static_assert(offsetof(TSkyBoxShaderData, MieCoefficient) == 360);
static_assert(offsetof(TSkyBoxShaderData, MieDirectionalG) == 364);
static_assert(offsetof(TSkyBoxShaderData, MieV) == 368);
static_assert(offsetof(TSkyBoxShaderData, MieZenithLength) == 372);
static_assert(offsetof(TSkyBoxShaderData, Reserve1) == 376);
static_assert(offsetof(TSkyBoxShaderData, MieKCoefficient) == 384);
static_assert(offsetof(TSkyBoxShaderData, Primaries) == 400);
static_assert(offsetof(TSkyBoxShaderData, NumMolecules) == 412);
static_assert(offsetof(TSkyBoxShaderData, Rayleigh) == 416);
static_assert(offsetof(TSkyBoxShaderData, RayleighZenithLength) == 420);
static_assert(offsetof(TSkyBoxShaderData, RefractiveIndex) == 424);
static_assert(offsetof(TSkyBoxShaderData, SunAngularDiameterDegrees) == 428);
static_assert(offsetof(TSkyBoxShaderData, SunIntensityFactor) == 432);
static_assert(offsetof(TSkyBoxShaderData, SunIntensityFalloffSteepness) == 436);
static_assert(offsetof(TSkyBoxShaderData, TonemapWeighting) == 440);
static_assert(offsetof(TSkyBoxShaderData, Turbidity) == 444);
static_assert(offsetof(TSkyBoxShaderData, Inclination) == 448);
static_assert(offsetof(TSkyBoxShaderData, Azimuth) == 452);
static_assert(offsetof(TSkyBoxShaderData, StarDensity) == 456);
static_assert(offsetof(TSkyBoxShaderData, StarProbe) == 460);
static_assert(offsetof(TSkyBoxShaderData, StarSize) == 464);
static_assert(offsetof(TSkyBoxShaderData, StarSpark) == 468);
static_assert(offsetof(TSkyBoxShaderData, StarBrightness) == 472);
static_assert(offsetof(TSkyBoxShaderData, Reserve2) == 476);
static_assert(offsetof(TSkyBoxShaderData, StarColor) == 480);
static_assert(offsetof(TSkyBoxShaderData, CloudColor) == 496);
static_assert(offsetof(TSkyBoxShaderData, CloudIterations) == 512);
static_assert(offsetof(TSkyBoxShaderData, CloudFrequency) == 516);
static_assert(offsetof(TSkyBoxShaderData, CloudAmplitude) == 520);
static_assert(offsetof(TSkyBoxShaderData, FogMode) == 524);
static_assert(offsetof(TSkyBoxShaderData, FogDensity) == 528);
static_assert(offsetof(TSkyBoxShaderData, FogStart) == 532);
static_assert(offsetof(TSkyBoxShaderData, FogEnd) == 536);
static_assert(offsetof(TSkyBoxShaderData, Reserve3) == 540);
static_assert(offsetof(TSkyBoxShaderData, FogColor) == 544);

class TVantrelSkyBoxMaterial : public Platform::TCustomMaterial {
    PLATFORM_CLASS(TVantrelSkyBoxMaterial, Platform::TCustomMaterial)
public:
    explicit TVantrelSkyBoxMaterial(TVantrelSkyBoxMaterialSource* ASource);
    // Frees the programs linked with this material's shaders (and with them the block
    // registrations that point into this material) and gives the shaders back.
    ~TVantrelSkyBoxMaterial() override;

    // The uniform names of the five programs ("SkyBox-<n>.fvs" and so on) carry this number.
    std::uint64_t Identity() const { return FIdentity; }
    TVantrelSkyBoxMaterialSource* Source() const { return FSource; }
    TVantrelSkyBoxMode Mode() const { return FMode; }
    void SetMode(TVantrelSkyBoxMode AValue) { FMode = AValue; }
    bool AllowFog() const { return FAllowFog; }
    void SetAllowFog(bool AValue) { FAllowFog = AValue; }
    Platform::TTexture* CubeMap() const { return FCubeMap; }
    // Signals a change whether or not the texture is new.
    void SetCubeMap(Platform::TTexture* AValue);
    const TSkyBoxShaderData& ShaderData() const { return FShaderData; }
    // The whole record, unclamped (the per-draw fields are overwritten at the next draw).
    void SetShaderData(const TSkyBoxShaderData& AValue) { FShaderData = AValue; }
    // The shaders of the five programs: the cube-map pair (the base material's), the vertex
    // shader of the procedural and blank skies, and their pixel shaders.
    Platform::TContextShader* CubeMapVertexShader() const { return FVertexShader; }
    Platform::TContextShader* CubeMapPixelShader() const { return FPixelShader; }
    Platform::TContextShader* VertexShader2() const { return FVertexShader2; }
    Platform::TContextShader* PixelShader2() const { return FPixelShader2; }
    Platform::TContextShader* PixelShader3() const { return FPixelShader3; }

    // Colours and the crescent's offset are stored as given; every other writer clamps.
    Platform::TAlphaColorF GetDiffuse() const { return FShaderData.Diffuse; }
    void SetDiffuse(const Platform::TAlphaColorF& AValue) { FShaderData.Diffuse = AValue; }
    Platform::TAlphaColorF GetEmissive() const { return FShaderData.Emissive; }
    void SetEmissive(const Platform::TAlphaColorF& AValue) { FShaderData.Emissive = AValue; }
    Platform::TAlphaColorF GetStarColor() const { return FShaderData.StarColor; }
    void SetStarColor(const Platform::TAlphaColorF& AValue) { FShaderData.StarColor = AValue; }
    Platform::TAlphaColorF GetCloudColor() const { return FShaderData.CloudColor; }
    void SetCloudColor(const Platform::TAlphaColorF& AValue) { FShaderData.CloudColor = AValue; }
    Platform::TPointF GetCrescentOfs() const { return FShaderData.CrescentOfs; }
    void SetCrescentOfs(const Platform::TPointF& AValue) { FShaderData.CrescentOfs = AValue; }
    float GetCrescentMoon() const { return FShaderData.CrescentMoon; }
    void SetCrescentMoon(float AValue);
    // A positive CrescentMoon cuts a dark crescent out of the disk; a negative one keeps only
    // the crescent.
    bool GetCrescent() const { return FShaderData.CrescentMoon > 0; }
    void SetCrescent(bool AValue);
    float GetMoonSurface() const { return FShaderData.MoonSurface; }
    void SetMoonSurface(float AValue);
    float GetDepolarizationFactor() const { return FShaderData.DepolarizationFactor; }
    void SetDepolarizationFactor(float AValue);
    float GetLuminance() const { return FShaderData.Luminance; }
    void SetLuminance(float AValue);
    float GetMieCoefficient() const { return FShaderData.MieCoefficient; }
    void SetMieCoefficient(float AValue);
    float GetMieDirectionalG() const { return FShaderData.MieDirectionalG; }
    void SetMieDirectionalG(float AValue);
    float GetMieV() const { return FShaderData.MieV; }
    void SetMieV(float AValue);
    float GetMieZenithLength() const { return FShaderData.MieZenithLength; }
    void SetMieZenithLength(float AValue);
    Platform::TVector3D GetMieKCoefficient() const { return FShaderData.MieKCoefficient; }
    void SetMieKCoefficient(const Platform::TVector3D& AValue);
    Platform::TPoint3D GetPrimaries() const { return FShaderData.Primaries; }
    void SetPrimaries(const Platform::TPoint3D& AValue);
    float GetNumMolecules() const { return FShaderData.NumMolecules; }
    void SetNumMolecules(float AValue);
    float GetRayleigh() const { return FShaderData.Rayleigh; }
    void SetRayleigh(float AValue);
    float GetRayleighZenithLength() const { return FShaderData.RayleighZenithLength; }
    void SetRayleighZenithLength(float AValue);
    float GetRefractiveIndex() const { return FShaderData.RefractiveIndex; }
    void SetRefractiveIndex(float AValue);
    float GetSunAngularDiameterDegrees() const { return FShaderData.SunAngularDiameterDegrees; }
    void SetSunAngularDiameterDegrees(float AValue);
    float GetSunIntensityFactor() const { return FShaderData.SunIntensityFactor; }
    void SetSunIntensityFactor(float AValue);
    float GetSunIntensityFalloffSteepness() const { return FShaderData.SunIntensityFalloffSteepness; }
    void SetSunIntensityFalloffSteepness(float AValue);
    float GetTonemapWeighting() const { return FShaderData.TonemapWeighting; }
    void SetTonemapWeighting(float AValue);
    float GetTurbidity() const { return FShaderData.Turbidity; }
    void SetTurbidity(float AValue);
    float GetInclination() const { return FShaderData.Inclination; }
    void SetInclination(float AValue);
    float GetAzimuth() const { return FShaderData.Azimuth; }
    void SetAzimuth(float AValue);
    float GetStarDensity() const { return FShaderData.StarDensity; }
    void SetStarDensity(float AValue);
    float GetStarProbe() const { return FShaderData.StarProbe; }
    void SetStarProbe(float AValue);
    float GetStarSize() const { return FShaderData.StarSize; }
    void SetStarSize(float AValue);
    float GetStarSpark() const { return FShaderData.StarSpark; }
    void SetStarSpark(float AValue);
    float GetStarBrightness() const { return FShaderData.StarBrightness; }
    void SetStarBrightness(float AValue);
    int GetCloudIterations() const { return FShaderData.CloudIterations; }
    void SetCloudIterations(int AValue);
    float GetCloudFrequency() const { return FShaderData.CloudFrequency; }
    void SetCloudFrequency(float AValue);
    float GetCloudAmplitude() const { return FShaderData.CloudAmplitude; }
    void SetCloudAmplitude(float AValue);

    // The sky's shaders take no matrix through the platform's variables: the block carries them.
    std::string GetMaterialProperty(Platform::TMaterialProperty) const override { return {}; }

protected:
    // Registers the five shaders under this material's identity.
    void DoInitialize() override;
    // Binds the mode's pair, then (on an engine context) fills the block and pushes it.
    void DoApply(Platform::TContext3D* AContext) override;
    // Registers the block with AProgram once per pair.
    void DoUpdateShaderUniformBuffers(TVantrelContext* AContext, TShaderProgram* AProgram);

private:
    void DoApplyMatrices(TVantrelContext* AContext);
    void DoApplyFog(TVantrelContext* AContext);

    TVantrelSkyBoxMaterialSource* FSource;
    TVantrelSkyBoxMode FMode = TVantrelSkyBoxMode::ProceduralSkyBox;
    Platform::TTexture* FCubeMap = nullptr;
    bool FAllowFog = true;
    TSkyBoxShaderData FShaderData;
    bool FShaderDataRegistered = false;
    Platform::TContextShader* FPrevVS = nullptr;
    Platform::TContextShader* FPrevFS = nullptr;
    Platform::TContextShader* FVertexShader2 = nullptr;
    Platform::TContextShader* FPixelShader2 = nullptr;
    Platform::TContextShader* FPixelShader3 = nullptr;
    std::uint64_t FIdentity = 0;
};

// Owns the sky material and the cube-map picture the material samples.
class TVantrelSkyBoxMaterialSource : public Platform::TMaterialSource {
    PLATFORM_CLASS(TVantrelSkyBoxMaterialSource, Platform::TMaterialSource)
public:
    explicit TVantrelSkyBoxMaterialSource(Platform::TComponent* AOwner);
    ~TVantrelSkyBoxMaterialSource() override;
    void AfterConstruction() override;

    TVantrelSkyBoxMaterial* SkyMaterial() const { return static_cast<TVantrelSkyBoxMaterial*>(Material()); }
    TVantrelSkyBoxMode GetMode() const;
    void SetMode(TVantrelSkyBoxMode AValue);
    bool GetAllowFog() const;
    void SetAllowFog(bool AValue);
    Platform::TAlphaColorF GetDiffuse() const;
    void SetDiffuse(const Platform::TAlphaColorF& AValue);
    Platform::TAlphaColorF GetEmissive() const;
    void SetEmissive(const Platform::TAlphaColorF& AValue);
    TVantrelTextureBitmap* GetCubeMap() const { return FCubeMap; }
    // Copies the bitmap into the owned cube-map picture.
    void SetCubeMap(TVantrelTextureBitmap* AValue);

    // The material samples the cube map's texture, or none while the picture is empty.
    void DoCubeMapChanged(Platform::TObject* ASender);

protected:
    Platform::TObjectPtr<Platform::TMaterial> CreateMaterial() override;

private:
    void ContextResetHandlerOverride(const Platform::TObject* ASender,
                                     const Platform::TMessageBase& AMessage);

    TVantrelTextureBitmap* FCubeMap = nullptr;
    int FContextResetOvrId = -1;
};

void InitializeSkyBoxMaterial();
void FinalizeSkyBoxMaterial();

} // namespace Vantrel
