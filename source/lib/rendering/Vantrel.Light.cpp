/*
 * Implements the engine's light: it registers the stored properties, clamps what is written to
 * intensity and scattering, and merges the engine's values with the platform light's description
 * into one shader record. Construction sets the starting values and, if needed, makes a
 * definition; LoadFromDefinition can then copy another definition's settings over them through the
 * setters. The four scattering values share one vector and are reached by index, so the range
 * table, the component mapping and the named accessors must keep the same order.
 */
#include "lib/rendering/Vantrel.Light.h"

#include "lib/context/Vantrel.Context.Startup.h"
#include "lib/definitions/Vantrel.DefTypes.Lights.h"
#include "lib/scene/Vantrel.Mesh.h"
#include "lib/utils/Vantrel.Utils.Math.h"

namespace Vantrel {

using namespace Platform;

// The numbers' defaults are the values a new light starts with: a setting equal to one is not
// written, and any other (0 included) is, so every setting reads back as it was.
PLATFORM_IMPLEMENT_CLASS(TVantrelLight, "Vantrel.Light") {
    c.Property("Intensity", &TVantrelLight::GetIntensity, &TVantrelLight::SetIntensity, 1.0f);
    c.Property("ConstantAttenuation", &TVantrelLight::GetConstantAttenuation,
               &TVantrelLight::SetConstantAttenuation, 1.0f);
    c.Property("LinearAttenuation", &TVantrelLight::GetLinearAttenuation,
               &TVantrelLight::SetLinearAttenuation);
    c.Property("QuadraticAttenuation", &TVantrelLight::GetQuadraticAttenuation,
               &TVantrelLight::SetQuadraticAttenuation);
    c.Property("ScatteringIntensity", &TVantrelLight::GetScatteringIntensity,
               &TVantrelLight::SetScatteringIntensity, 0.1f);
    c.Property("ScatteringExposure", &TVantrelLight::GetScatteringExposure,
               &TVantrelLight::SetScatteringExposure, 0.0034f);
    c.Property("ScatteringDecay", &TVantrelLight::GetScatteringDecay, &TVantrelLight::SetScatteringDecay,
               1.0f);
    c.Property("ScatteringDensity", &TVantrelLight::GetScatteringDensity,
               &TVantrelLight::SetScatteringDensity, 0.84f);
}

namespace {

int GLightUsers = 0;

struct TScatteringRange {
    float Lower, Upper;
};
// Indexed like ScatteringAt: intensity, exposure, decay, density. Reordering one without the other
// would clamp a value to its neighbour's range.
constexpr TScatteringRange ScatteringRanges[4] = {{0, 10}, {0, 1}, {0, 2}, {0, 10}};

// Any index outside 0..2 lands on W, the density, so callers reject indices outside 0..3 before
// they get here.
float& ScatteringAt(TVector3D& AValue, int AIndex) {
    switch (AIndex) {
    case 0:
        return AValue.X;
    case 1:
        return AValue.Y;
    case 2:
        return AValue.Z;
    default:
        return AValue.W;
    }
}

} // namespace

TVantrelLight::TVantrelLight(TComponent* AOwner) : TLight(AOwner) {}

TVantrelLight::~TVantrelLight() {
    // Only FSelfDef is ever freed here, and only when no model holds it; a definition set by
    // LoadFromDefinition belongs to someone else.
    FDef = nullptr;
    if (FDefIsStandalone)
        Free(FSelfDef);
}

void TVantrelLight::AfterConstruction() {
    TLight::AfterConstruction();
    if (!FDef) {
        TTransformDef* meshDef = nullptr;
        // With another owner, or none, meshDef stays null and the new definition gets no parent.
        if (auto* mesh = dynamic_cast<TVantrelMesh*>(Owner()))
            meshDef = dynamic_cast<TTransformDef*>(mesh->Def());
        FSelfDef = new TLightDef(meshDef);
        // Only a model frees the definitions in its tree; one whose owner belongs to no model would
        // be freed by nobody, so the light keeps it.
        FDefIsStandalone = FSelfDef->GetModel() == nullptr;
        FDef = FSelfDef;
    }
    // These assignments run even when a definition was already set, so load a definition only
    // after construction, as MakeNode does, or its values are lost. They must also match the
    // defaults given at registration: a differing start value equal to the registered default
    // would not be written and would read back wrong.
    FAmbient = TAlphaColorF::Create(0, 0, 0, 1);
    FSpecular = TAlphaColorF::Create(1, 1, 1, 1);
    FIntensity = 1.0f;
    FConstantAttenuation = 1.0f;
    FLinearAttenuation = 0.0f;
    FQuadraticAttenuation = 0.0f;
    FScattering = TVector3D::Create(0.1f, 0.0034f, 1.0f, 0.84f);
}

void TVantrelLight::SetIntensity(float AValue) {
    FIntensity = Clamp(AValue, 0.0f, 10.0f);
}

float TVantrelLight::GetScatteringValue(int AIndex) const {
    if (AIndex < 0 || AIndex > 3)
        return 0;
    return ScatteringAt(const_cast<TVector3D&>(FScattering), AIndex);
}

void TVantrelLight::SetScatteringValue(int AIndex, float AValue) {
    if (AIndex < 0 || AIndex > 3)
        return;
    const TScatteringRange& range = ScatteringRanges[AIndex];
    // For example, writing 1.5 to index 1 stores 1 in Y, the top of the exposure range.
    ScatteringAt(FScattering, AIndex) = Clamp(AValue, range.Lower, range.Upper);
}

TVantrelShaderLight TVantrelLight::GetLightDescriptionEx() const {
    // The platform's description comes first because the lines below overwrite fields of the
    // record made from it.
    TVantrelShaderLight light = TVantrelShaderLight::Create(LightDescription());
    light.Ambient = FAmbient;
    light.Specular = FSpecular;
    light.ConstantAttenuation = FConstantAttenuation;
    light.LinearAttenuation = FLinearAttenuation;
    light.QuadraticAttenuation = FQuadraticAttenuation;
    light.Intensity = FIntensity;
    light.Scattering = FScattering;
    return light;
}

// Copies the values once. Null only clears the current definition and leaves the light's settings
// as they are; FSelfDef stays untouched either way, so the destructor can still free it.
void TVantrelLight::LoadFromDefinition(TLightDef* ADef) {
    FDef = ADef;
    if (!ADef)
        return;
    if (Name().empty())
        SetName(ADef->GetQualifiedComponentName());
    SetLightType(ADef->GetLightType());
    SetColor(ADef->GetDiffuse().ToAlphaColor());
    SetAmbient(ADef->GetAmbient());
    SetSpecular(ADef->GetSpecular());
    // Going through the setter keeps the limits: a definition intensity of 25 arrives as 10.
    SetIntensity(ADef->GetIntensity());
    SetConstantAttenuation(ADef->GetConstantAttenuation());
    SetLinearAttenuation(ADef->GetLinearAttenuation());
    SetQuadraticAttenuation(ADef->GetQuadraticAttenuation());
    SetScatteringIntensity(ADef->GetScatteringIntensity());
    SetScatteringExposure(ADef->GetScatteringExposure());
    SetScatteringDecay(ADef->GetScatteringDecay());
    SetScatteringDensity(ADef->GetScatteringDensity());
    Position()->SetPoint(
        TTransformationMatrixUtils::GetTranslationFromTransformationMatrix(ADef->GetTransform()));
    RotationAngle()->SetPoint(ADef->GetDirection());
}

void InitializeLight() {
    StartUnitClasses(GLightUsers, {TVantrelLight::StaticClass()});
}

void FinalizeLight() {
    // Takes the same counter and class list as InitializeLight, so the two calls must stay paired.
    StopUnitClasses(GLightUsers, {TVantrelLight::StaticClass()});
}

} // namespace Vantrel
