// Lights and cameras of a model: transform nodes with the settings of a light or a camera. Made
// with an owner inside a model, they enter the model's light or camera list, which owns them.
#pragma once

#include "lib/definitions/Vantrel.DefTypes.h"
#include "platform/scene3d/Platform.Context3D.h"

namespace Vantrel {

class TLightDef : public TTransformDef {
    PLATFORM_CLASS(TLightDef, TTransformDef)
public:
    explicit TLightDef(TTransformDef* AOwner);
    TLightDef(TCreateAsTransform, TCustomDef* AOwner);

    Platform::TLightType GetLightType() const { return FLightType; }
    void SetLightType(Platform::TLightType AValue) { FLightType = AValue; }
    const Platform::TPoint3D& GetDirection() const { return FDirection; }
    void SetDirection(const Platform::TPoint3D& AValue) { FDirection = AValue; }
    const Platform::TAlphaColorF& GetDiffuse() const { return FDiffuse; }
    void SetDiffuse(const Platform::TAlphaColorF& AValue) { FDiffuse = AValue; }
    const Platform::TAlphaColorF& GetAmbient() const { return FAmbient; }
    void SetAmbient(const Platform::TAlphaColorF& AValue) { FAmbient = AValue; }
    const Platform::TAlphaColorF& GetSpecular() const { return FSpecular; }
    void SetSpecular(const Platform::TAlphaColorF& AValue) { FSpecular = AValue; }
    float GetIntensity() const { return FIntensity; }
    void SetIntensity(float AValue) { FIntensity = AValue; }
    float GetConstantAttenuation() const { return FConstantAttenuation; }
    void SetConstantAttenuation(float AValue) { FConstantAttenuation = AValue; }
    float GetLinearAttenuation() const { return FLinearAttenuation; }
    void SetLinearAttenuation(float AValue) { FLinearAttenuation = AValue; }
    float GetQuadraticAttenuation() const { return FQuadraticAttenuation; }
    void SetQuadraticAttenuation(float AValue) { FQuadraticAttenuation = AValue; }
    float GetScatteringIntensity() const { return FScatteringIntensity; }
    void SetScatteringIntensity(float AValue) { FScatteringIntensity = AValue; }
    float GetScatteringExposure() const { return FScatteringExposure; }
    void SetScatteringExposure(float AValue) { FScatteringExposure = AValue; }
    float GetScatteringDecay() const { return FScatteringDecay; }
    void SetScatteringDecay(float AValue) { FScatteringDecay = AValue; }
    float GetScatteringDensity() const { return FScatteringDensity; }
    void SetScatteringDensity(float AValue) { FScatteringDensity = AValue; }
    float GetSpotCutOff() const { return FSpotCutOff; }
    void SetSpotCutOff(float AValue) { FSpotCutOff = AValue; }
    float GetSpotExponent() const { return FSpotExponent; }
    void SetSpotExponent(float AValue) { FSpotExponent = AValue; }

    // The id made a component name, or "Light_" and a number unique among living definitions.
    std::string GetQualifiedComponentName() const override;
    std::unique_ptr<Platform::TJSONObject> ToJSON() const override;
    void FromJSON(TModelDef* AModel, const Platform::TJSONObject& AValue) override;
    // Finds the owner named by the owner id when the light has none.
    bool LateResolveFromJSON(TModelDef* AModel, const Platform::TJSONObject& AValue) override;

private:
    Platform::TLightType FLightType = Platform::TLightType::Directional;
    Platform::TPoint3D FDirection;
    Platform::TAlphaColorF FDiffuse;
    Platform::TAlphaColorF FAmbient;
    Platform::TAlphaColorF FSpecular;
    float FIntensity = 0;
    float FConstantAttenuation = 0;
    float FLinearAttenuation = 0;
    float FQuadraticAttenuation = 0;
    float FScatteringIntensity = 0;
    float FScatteringExposure = 0;
    float FScatteringDecay = 0;
    float FScatteringDensity = 0;
    float FSpotCutOff = 0;
    float FSpotExponent = 0;
};

enum class TCameraType : uint8_t { PerspectiveCamera = 0, OrthographicCamera = 1 };

class TCameraDef : public TTransformDef {
    PLATFORM_CLASS(TCameraDef, TTransformDef)
public:
    explicit TCameraDef(TTransformDef* AOwner);
    TCameraDef(TCreateAsTransform, TCustomDef* AOwner) : TTransformDef(AOwner) {}

    TCameraType Get_Type() const { return FType; }
    void Set_Type(TCameraType AValue) { FType = AValue; }
    // The id of the node the camera looks at.
    const std::string& GetTarget() const { return FTarget; }
    void SetTarget(std::string AValue) { FTarget = std::move(AValue); }
    // Degrees.
    float GetFOV() const { return FFOV; }
    void SetFOV(float AValue) { FFOV = AValue; }
    float GetAspectRatio() const { return FAspectRatio; }
    void SetAspectRatio(float AValue) { FAspectRatio = AValue; }
    float GetNearPlane() const { return FNearPlane; }
    void SetNearPlane(float AValue) { FNearPlane = AValue; }
    float GetFarPlane() const { return FFarPlane; }
    void SetFarPlane(float AValue) { FFarPlane = AValue; }

    // The id made a component name, or "Camera_" and a number unique among living definitions.
    std::string GetQualifiedComponentName() const override;
    std::unique_ptr<Platform::TJSONObject> ToJSON() const override;
    // Keeps the owner id of the file and drops the owner: the late pass finds it again, so a
    // camera ends up under the node its file names.
    void FromJSON(TModelDef* AModel, const Platform::TJSONObject& AValue) override;
    bool LateResolveFromJSON(TModelDef* AModel, const Platform::TJSONObject& AValue) override;

private:
    TCameraType FType = TCameraType::PerspectiveCamera;
    std::string FTarget;
    float FFOV = 0;
    float FAspectRatio = 0;
    float FNearPlane = 0;
    float FFarPlane = 0;
};

} // namespace Vantrel
