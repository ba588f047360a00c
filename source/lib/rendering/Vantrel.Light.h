// The engine's light: a platform light with what the engine's shaders add to it (ambient and
// specular colours, an intensity, three attenuation factors and four light-scattering values). It
// carries a light definition so a model can build it from its own; GetLightDescriptionEx is the
// shader-light record the materials read.
#pragma once

#include "lib/context/Vantrel.Context.Types.h"
#include "platform/scene3d/Platform.Controls3D.h"

namespace Vantrel {

class TLightDef;

class TVantrelLight : public Platform::TLight {
    PLATFORM_CLASS(TVantrelLight, Platform::TLight)
public:
    explicit TVantrelLight(Platform::TComponent* AOwner);
    ~TVantrelLight() override;
    // Makes the light's own definition when none was set: part of the owning mesh's definition
    // tree when the owner is a mesh whose definition belongs to a model, else standalone.
    void AfterConstruction() override;

    TLightDef* Def() const { return FDef; }
    // The description's record (type, position, direction, colour, spot values, enabled) with this
    // light's ambient, specular, attenuations, intensity and scattering written over it.
    virtual TVantrelShaderLight GetLightDescriptionEx() const;
    TVantrelShaderLight LightDescriptionEx() const { return GetLightDescriptionEx(); }

    virtual Platform::TAlphaColorF GetAmbient() const { return FAmbient; }
    virtual void SetAmbient(const Platform::TAlphaColorF& AValue) { FAmbient = AValue; }
    virtual Platform::TAlphaColorF GetSpecular() const { return FSpecular; }
    virtual void SetSpecular(const Platform::TAlphaColorF& AValue) { FSpecular = AValue; }
    float GetIntensity() const { return FIntensity; }
    // Clamped to 0..10.
    void SetIntensity(float AValue);
    float GetConstantAttenuation() const { return FConstantAttenuation; }
    virtual void SetConstantAttenuation(float AValue) { FConstantAttenuation = AValue; }
    float GetLinearAttenuation() const { return FLinearAttenuation; }
    virtual void SetLinearAttenuation(float AValue) { FLinearAttenuation = AValue; }
    float GetQuadraticAttenuation() const { return FQuadraticAttenuation; }
    virtual void SetQuadraticAttenuation(float AValue) { FQuadraticAttenuation = AValue; }

    // Scattering by index: 0 intensity (0..10), 1 exposure (0..1), 2 decay (0..2), 3 density
    // (0..10); each write is clamped to its range. Another index reads 0 and writes nothing.
    virtual float GetScatteringValue(int AIndex) const;
    virtual void SetScatteringValue(int AIndex, float AValue);
    float GetScatteringIntensity() const { return GetScatteringValue(0); }
    void SetScatteringIntensity(float AValue) { SetScatteringValue(0, AValue); }
    float GetScatteringExposure() const { return GetScatteringValue(1); }
    void SetScatteringExposure(float AValue) { SetScatteringValue(1, AValue); }
    float GetScatteringDecay() const { return GetScatteringValue(2); }
    void SetScatteringDecay(float AValue) { SetScatteringValue(2, AValue); }
    float GetScatteringDensity() const { return GetScatteringValue(3); }
    void SetScatteringDensity(float AValue) { SetScatteringValue(3, AValue); }

    // ADef becomes the current definition (not owned). A light without a name takes the
    // definition's component name. The definition's spot values are not read.
    virtual void LoadFromDefinition(TLightDef* ADef);

private:
    TLightDef* FDef = nullptr;
    TLightDef* FSelfDef = nullptr;
    bool FDefIsStandalone = false;
    Platform::TAlphaColorF FAmbient{};
    Platform::TAlphaColorF FSpecular{};
    float FIntensity = 0;
    float FConstantAttenuation = 0;
    float FLinearAttenuation = 0;
    float FQuadraticAttenuation = 0;
    Platform::TVector3D FScattering{};
};

// The unit's start-up: the class known to form files; its shut-down takes it back.
void InitializeLight();
void FinalizeLight();

} // namespace Vantrel
