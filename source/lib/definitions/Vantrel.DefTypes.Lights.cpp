/*
 * Gives lights and cameras their starting values, enters them into their model and turns them to
 * and from JSON. Both build on TTransformDef: the base writes or reads its part first, then the
 * code here handles its own keys. Loading takes two passes, because FromJSON fills the fields and
 * LateResolveFromJSON must follow it to look up the owner by id. A key missing from the JSON
 * mostly leaves its field as it was, so the constructor that ran decides what such a field holds.
 */
#include "lib/definitions/Vantrel.DefTypes.Lights.h"

#include "lib/definitions/Vantrel.DefTypes.Model.h"

#include <cstdint>

namespace Vantrel {

using namespace Platform;

PLATFORM_IMPLEMENT_CLASS(TLightDef, "Vantrel.DefTypes") {}
PLATFORM_IMPLEMENT_CLASS(TCameraDef, "Vantrel.DefTypes") {}

namespace {

// The address names the object for as long as it lives, which is all a fallback name needs.
std::string FallbackName(const char* APrefix, const void* AObject) {
    // The address is printed in decimal, so a light at 0x1000 becomes "Light_4096". A later object
    // may reuse the address, so the name is no lasting key.
    return APrefix + std::to_string(reinterpret_cast<uintptr_t>(AObject));
}

std::string OwnerIdText(const TCustomDef* AOwner) {
    // Without an owner the text is empty, so the "Owner" key is still written, just with no id in
    // it.
    return AOwner ? AOwner->GetId() : std::string();
}

} // namespace

// TLightDef

TLightDef::TLightDef(TTransformDef* AOwner) : TTransformDef(AOwner) {
    // When no model can be reached through the owner, the light enters no list.
    if (TModelDef* model = GetModel())
        model->AddLight(this);
    // From here on the values replace the member initialisers of the header, which would leave a
    // directional light of intensity 0.
    FLightType = TLightType::Point;
    FDirection = {0, 1, 0};
    FDiffuse = {1, 1, 1, 1};
    FAmbient = {0, 0, 0, 1};
    FSpecular = {1, 1, 1, 1};
    FIntensity = 100;
    // In the usual formula 1 / (c + l*d + q*d*d) the values 1, 0 and 0 give 1 at every distance,
    // so the light does not fade.
    FConstantAttenuation = 1;
    FLinearAttenuation = 0;
    FQuadraticAttenuation = 0;
    FScatteringIntensity = 0.1f;
    FScatteringExposure = 0.0034f;
    FScatteringDecay = 1;
    FScatteringDensity = 0.84f;
    FSpotCutOff = 180;
    FSpotExponent = 0;
}

// Enters no light list and sets no defaults: the type stays Directional and the numbers stay 0
// until a setter or FromJSON changes them.
TLightDef::TLightDef(TCreateAsTransform, TCustomDef* AOwner) : TTransformDef(AOwner) {}

std::string TLightDef::GetQualifiedComponentName() const {
    // The namespace is needed, since the member of the same name would otherwise hide the free
    // function.
    std::string name = Vantrel::GetQualifiedComponentName(FId);
    return name.empty() ? FallbackName("Light_", this) : name;
}

std::unique_ptr<TJSONObject> TLightDef::ToJSON() const {
    auto json = TTransformDef::ToJSON();
    json->AddPair("Owner", OwnerIdText(FOwner));
    // These words must match the ones FromJSON compares with, letter for letter.
    switch (FLightType) {
    case TLightType::Directional:
        json->AddPair("LightType", "Directional");
        break;
    case TLightType::Point:
        json->AddPair("LightType", "Point");
        break;
    case TLightType::Spot:
        json->AddPair("LightType", "Spot");
        break;
    }
    json->AddPair("Direction", Point3DToString(FDirection));
    json->AddPair("Diffuse", ColorFToString(FDiffuse, true));
    json->AddPair("Ambient", ColorFToString(FAmbient, true));
    json->AddPair("Specular", ColorFToString(FSpecular, true));
    json->AddPair("Intensity", double(FIntensity));
    json->AddPair("ConstantAttenuation", double(FConstantAttenuation));
    json->AddPair("LinearAttenuation", double(FLinearAttenuation));
    json->AddPair("QuadraticAttenuation", double(FQuadraticAttenuation));
    json->AddPair("ScatteringIntensity", double(FScatteringIntensity));
    json->AddPair("ScatteringExposure", double(FScatteringExposure));
    json->AddPair("ScatteringDecay", double(FScatteringDecay));
    json->AddPair("ScatteringDensity", double(FScatteringDensity));
    json->AddPair("SpotCutOff", double(FSpotCutOff));
    json->AddPair("SpotExponent", double(FSpotExponent));
    return json;
}

void TLightDef::FromJSON(TModelDef* AModel, const TJSONObject& AValue) {
    TTransformDef::FromJSON(AModel, AValue);
    const std::string type = ReadOptionalJsonString(AValue, "LightType", {});
    // The match is exact and Point is the fallback: a missing key, an unknown word or "spot" in
    // lower case makes a point light, whatever type was set before.
    FLightType = type == "Directional" ? TLightType::Directional
                 : type == "Spot"      ? TLightType::Spot
                                       : TLightType::Point;
    FDirection = ReadOptionalJsonPoint3D(AValue, "Direction", FDirection);
    FDiffuse = ReadOptionalJsonColorF(AValue, "Diffuse", FDiffuse);
    FAmbient = ReadOptionalJsonColorF(AValue, "Ambient", FAmbient);
    FSpecular = ReadOptionalJsonColorF(AValue, "Specular", FSpecular);
    // Each field is passed as its own default, so an absent key keeps the present number: a
    // default light read without "Intensity" stays at 100.
    const auto read = [&](std::string_view AKey, float& AField) {
        AField = ReadOptionalJsonSingle(AValue, AKey, AField);
    };
    read("Intensity", FIntensity);
    read("ConstantAttenuation", FConstantAttenuation);
    read("LinearAttenuation", FLinearAttenuation);
    read("QuadraticAttenuation", FQuadraticAttenuation);
    read("SpotCutOff", FSpotCutOff);
    read("SpotExponent", FSpotExponent);
    read("ScatteringIntensity", FScatteringIntensity);
    read("ScatteringExposure", FScatteringExposure);
    read("ScatteringDecay", FScatteringDecay);
    read("ScatteringDensity", FScatteringDensity);
}

bool TLightDef::LateResolveFromJSON(TModelDef* AModel, const TJSONObject&) {
    // The result is true whether or not an owner was found, and the JSON is not needed again
    // because the id was kept by the first pass.
    ResolveOwnerById(AModel);
    return true;
}

// TCameraDef

TCameraDef::TCameraDef(TTransformDef* AOwner) : TTransformDef(AOwner) {
    if (TModelDef* model = GetModel())
        model->AddCamera(this);
    FType = TCameraType::PerspectiveCamera;
    FFOV = 45;
    // 16 / 9, rounded to six decimals.
    FAspectRatio = 1.777778f;
    FNearPlane = 1;
    FFarPlane = 1000;
}

std::string TCameraDef::GetQualifiedComponentName() const {
    std::string name = Vantrel::GetQualifiedComponentName(FId);
    return name.empty() ? FallbackName("Camera_", this) : name;
}

std::unique_ptr<TJSONObject> TCameraDef::ToJSON() const {
    auto json = TTransformDef::ToJSON();
    json->AddPair("Owner", OwnerIdText(FOwner));
    // Must be added after the base has written its own "Type", because FromJSON takes the last
    // pair of that name as the camera kind.
    json->AddPair("Type", FType == TCameraType::OrthographicCamera ? "Orthographic" : "Perspective");
    json->AddPair("Target", FTarget);
    json->AddPair("FOV", double(FFOV));
    json->AddPair("AspectRatio", double(FAspectRatio));
    json->AddPair("NearPlane", double(FNearPlane));
    json->AddPair("FarPlane", double(FFarPlane));
    return json;
}

void TCameraDef::FromJSON(TModelDef* AModel, const TJSONObject& AValue) {
    TTransformDef::FromJSON(AModel, AValue);
    FOwnerId = ReadOptionalJsonString(AValue, "Owner", {});
    FOwner = nullptr;
    // The first "Type" is the class name; the camera kind is the last one.
    const TJSONValue* kind = nullptr;
    // The loop runs to the end on purpose, so a later pair replaces an earlier one. With "Type"
    // holding the class name and then "Orthographic", the second wins; with the class name alone,
    // the comparison below fails and the camera is a perspective one.
    for (const TJSONPair& pair : AValue)
        if (pair.Name() == "Type")
            kind = pair.JsonValue();
    FType = kind && kind->Value() == "Orthographic" ? TCameraType::OrthographicCamera
                                                    : TCameraType::PerspectiveCamera;
    FTarget = ReadOptionalJsonString(AValue, "Target", FTarget);
    const auto read = [&](std::string_view AKey, float& AField) {
        // An absent key hands the field its own value back, so it stays unchanged.
        AField = ReadOptionalJsonSingle(AValue, AKey, AField);
    };
    read("FOV", FFOV);
    read("AspectRatio", FAspectRatio);
    read("NearPlane", FNearPlane);
    read("FarPlane", FFarPlane);
}

bool TCameraDef::LateResolveFromJSON(TModelDef* AModel, const TJSONObject&) {
    ResolveOwnerById(AModel);
    return true;
}

} // namespace Vantrel
