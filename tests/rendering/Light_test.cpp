/*
 * Checks how a light limits the values written to it, and how those values reach the record handed
 * to the shaders. That record starts as the platform light's description, converted by
 * TVantrelShaderLight::Create; the engine's ambient, specular, attenuation, intensity and
 * scattering values are then written over it. Loading from a definition is held to the same limits
 * as the setters. The fixture's root owns the lights, so a test frees one itself only where the
 * light points to a definition on the stack.
 */
#include "lib/rendering/Vantrel.Light.h"

#include "lib/definitions/Vantrel.DefTypes.Lights.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace Vantrel;
using namespace Platform;

namespace {

class Light : public ::testing::Test {
protected:
    TVantrelLight* NewLight() { return Create<TVantrelLight>(Root.get()); }
    TObjectPtr<TComponent> Root = CreateOwned<TComponent>(nullptr);
};

// Compares raw bytes, so a difference in a field no test names is found too. It is stricter than
// comparing floats: 0 and -0 count as different.
bool SameRecord(const TVantrelShaderLight& A, const TVantrelShaderLight& B) {
    return std::memcmp(&A, &B, sizeof A) == 0;
}

} // namespace

TEST_F(Light, WritesAreClampedToTheirRanges) {
    struct TCase {
        const char* Name;
        // Pointers to a setter and its getter let one loop cover all the properties; 12 written to
        // the intensity reads back as 10, and -1 as 0.
        void (TVantrelLight::*Set)(float);
        float (TVantrelLight::*Get)() const;
        float Written, Read;
    };
    const TCase cases[] = {
        {"intensity above", &TVantrelLight::SetIntensity, &TVantrelLight::GetIntensity, 12, 10},
        {"intensity below", &TVantrelLight::SetIntensity, &TVantrelLight::GetIntensity, -1, 0},
        {"intensity inside", &TVantrelLight::SetIntensity, &TVantrelLight::GetIntensity, 2.5f, 2.5f},
        {"scattering intensity", &TVantrelLight::SetScatteringIntensity,
         &TVantrelLight::GetScatteringIntensity, 11, 10},
        {"exposure", &TVantrelLight::SetScatteringExposure, &TVantrelLight::GetScatteringExposure, 2, 1},
        {"decay", &TVantrelLight::SetScatteringDecay, &TVantrelLight::GetScatteringDecay, 3, 2},
        {"density", &TVantrelLight::SetScatteringDensity, &TVantrelLight::GetScatteringDensity, -4, 0},
        {"attenuation is not clamped", &TVantrelLight::SetLinearAttenuation,
         &TVantrelLight::GetLinearAttenuation, 50, 50},
    };
    for (const TCase& c : cases) {
        // A new light for each case, so no value written by an earlier one is carried over.
        TVantrelLight* light = NewLight();
        (light->*c.Set)(c.Written);
        EXPECT_FLOAT_EQ((light->*c.Get)(), c.Read) << c.Name;
    }
}

TEST_F(Light, ScatteringOutsideItsFourIndicesReadsZeroAndWritesNothing) {
    TVantrelLight* light = NewLight();
    // A copy taken before the writes, to hold the whole record against afterwards.
    const TVantrelShaderLight before = light->GetLightDescriptionEx();
    for (int index : {-1, 4}) {
        // -1 and 4 are the nearest indices outside 0 to 3. A bounds check wrong by one would
        // change some value, and the comparison after the loop covers the whole record.
        light->SetScatteringValue(index, 0.5f);
        EXPECT_EQ(light->GetScatteringValue(index), 0.0f) << index;
    }
    EXPECT_TRUE(SameRecord(light->GetLightDescriptionEx(), before));
}

TEST_F(Light, ADefaultLightGivesTheShadersWhatAPlainPlatformLightGives) {
    TVantrelLight* engineLight = NewLight();
    auto* plainLight = Create<TLight>(Root.get());
    EXPECT_TRUE(SameRecord(engineLight->GetLightDescriptionEx(),
                           TVantrelShaderLight::Create(plainLight->LightDescription())));
    const TVantrelShaderLight plain = TVantrelShaderLight::Create(plainLight->LightDescription());
    EXPECT_EQ(plain.Ambient, TAlphaColorF::Create(0, 0, 0, 1));
    EXPECT_EQ(plain.Specular, TAlphaColorF::Create(1, 1, 1, 1));
    EXPECT_EQ(plain.ConstantAttenuation, 1.0f);
    EXPECT_EQ(plain.LinearAttenuation, 0.0f);
    EXPECT_EQ(plain.QuadraticAttenuation, 0.0f);
    EXPECT_EQ(plain.Intensity, 1.0f);
    // The four parts are scattering intensity, exposure, decay and density, in that order. As the
    // two records are equal, these are also the starting values of an engine light.
    EXPECT_EQ(plain.Scattering, TVector3D::Create(0.1f, 0.0034f, 1.0f, 0.84f));
}

TEST_F(Light, DescriptionIsThePlatformRecordWithTheEngineValuesWrittenOver) {
    TVantrelLight* light = NewLight();
    light->SetLightType(TLightType::Spot);
    light->SetColor(0xFF204080);
    light->SetSpotCutOff(30);
    light->SetSpotExponent(2);
    light->Position()->SetPoint({1, 2, 3});
    light->RotationAngle()->SetPoint({90, 0, 0});
    light->SetAmbient(TAlphaColorF::Create(0.1f, 0.2f, 0.3f, 0.4f));
    light->SetSpecular(TAlphaColorF::Create(0.5f, 0.6f, 0.7f, 0.8f));
    // From here on each number is used once (2, 3, 4, 5, 6, 0.5, 1.5, 7), so two values landing in
    // each other's fields would be noticed.
    light->SetConstantAttenuation(2);
    light->SetLinearAttenuation(3);
    light->SetQuadraticAttenuation(4);
    light->SetIntensity(5);
    light->SetScatteringIntensity(6);
    light->SetScatteringExposure(0.5f);
    light->SetScatteringDecay(1.5f);
    light->SetScatteringDensity(7);

    // Starting from the light's own platform record leaves place, direction and spot values as the
    // platform works them out; only the engine's fields are filled in by hand.
    TVantrelShaderLight expected = TVantrelShaderLight::Create(light->LightDescription());
    expected.Ambient = TAlphaColorF::Create(0.1f, 0.2f, 0.3f, 0.4f);
    expected.Specular = TAlphaColorF::Create(0.5f, 0.6f, 0.7f, 0.8f);
    expected.ConstantAttenuation = 2;
    expected.LinearAttenuation = 3;
    expected.QuadraticAttenuation = 4;
    expected.Intensity = 5;
    expected.Scattering = TVector3D::Create(6, 0.5f, 1.5f, 7);
    const TVantrelShaderLight actual = light->GetLightDescriptionEx();
    EXPECT_TRUE(SameRecord(actual, expected));
    // The expected record shares its platform part with the light, so a few of those fields are
    // also checked against the numbers set above.
    EXPECT_EQ(actual.LightType, static_cast<int32_t>(TLightType::Spot));
    EXPECT_EQ(actual.Diffuse, TAlphaColorF::Create(0xFF204080));
    EXPECT_EQ(actual.SpotCutoff, 30.0f);
    EXPECT_NEAR(actual.Position.Y, 2.0f, 1e-6f);
}

TEST_F(Light, LoadingTakesTheDefinitionsValuesClampedAndLeavesItsSpotValues) {
    TLightDef def(nullptr);
    def.SetId("sun");
    def.SetLightType(TLightType::Directional);
    def.SetDiffuse(TAlphaColorF::Create(1, 0, 0, 1));
    def.SetAmbient(TAlphaColorF::Create(0.25f, 0.25f, 0.25f, 1));
    def.SetIntensity(100); // the definition's default, beyond what a light takes
    def.SetScatteringExposure(3);
    def.SetQuadraticAttenuation(0.5f);
    def.SetSpotCutOff(12);
    def.SetSpotExponent(9);
    // The definition's direction is taken as rotation angles, not as a vector: (10, 20, 30) comes
    // back unchanged as the light's rotation angle.
    def.SetDirection({10, 20, 30});
    def.SetTransform(TMatrix3D::CreateTranslation({4, 5, 6}));

    TVantrelLight* light = NewLight();
    light->LoadFromDefinition(&def);
    EXPECT_EQ(light->Def(), &def);
    EXPECT_EQ(light->Name(), def.GetQualifiedComponentName());
    EXPECT_EQ(light->LightType(), TLightType::Directional);
    // Diffuse (1, 0, 0, 1) becomes a packed colour with alpha in the top byte, then red, green and
    // blue.
    EXPECT_EQ(light->Color(), 0xFFFF0000u);
    EXPECT_EQ(light->GetAmbient(), TAlphaColorF::Create(0.25f, 0.25f, 0.25f, 1));
    EXPECT_EQ(light->GetIntensity(), 10.0f);
    EXPECT_EQ(light->GetScatteringExposure(), 1.0f);
    EXPECT_EQ(light->GetQuadraticAttenuation(), 0.5f);
    // The definition's 12 and 9 are not taken over.
    EXPECT_EQ(light->SpotCutOff(), 180.0f);
    EXPECT_EQ(light->SpotExponent(), 0.0f);
    EXPECT_EQ(light->Position()->Point(), (TPoint3D{4, 5, 6}));
    EXPECT_EQ(light->RotationAngle()->Point(), (TPoint3D{10, 20, 30}));

    TVantrelLight* named = NewLight();
    named->SetName("KeyLight");
    named->LoadFromDefinition(&def);
    EXPECT_EQ(named->Name(), "KeyLight");
    // The light keeps a pointer to the definition, which ends with this test body, before the root
    // does.
    Free(light);
    Free(named);
}
