// The sky material without GL: the block record's starting values, the writers' ranges, the
// crescent's sign, and the settings' JSON form.
#include "lib/materials/Vantrel.Material.SkyBox.h"
#include "platform/objects/Platform.Json.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>

namespace {

using namespace Platform;
using namespace Vantrel;

// Works on the material's settings and shader objects alone, so these tests need no GL context.
// TearDown releases the material before it shuts down the shader manager that its shaders are
// registered with.
class SkyBoxMaterial : public ::testing::Test {
protected:
    void SetUp() override { Material = CreateOwned<TVantrelSkyBoxMaterial>(nullptr); }
    void TearDown() override {
        Material.reset();
        TShaderManager::UnInitialize();
    }
    TObjectPtr<TVantrelSkyBoxMaterial> Material;
};

// Checks a sample of the starting values by name, the zeroed places by byte offset, and finally
// the whole record against one made by Create.
TEST(SkyBoxShaderData, ResetGivesTheStartingSettingsAndZeroesTheRest) {
    TSkyBoxShaderData data;
    // Fills the record with a non-zero pattern first, so a field that Reset forgot would keep it
    // and fail below. On fresh memory such a field could be zero by luck.
    std::memset(static_cast<void*>(&data), 0x5A, sizeof data);
    data.Reset(0);
    EXPECT_EQ(data.Diffuse.R, 1);
    EXPECT_EQ(data.Emissive.B, 1);
    EXPECT_EQ(data.Emissive.A, 0) << "no emissive light by default";
    EXPECT_EQ(data.CrescentMoon, 0.03f);
    EXPECT_EQ(data.CrescentOfs.X, -0.5f);
    EXPECT_EQ(data.CloudIterations, 4);
    EXPECT_EQ(data.NumMolecules, 2.542e25f);
    EXPECT_EQ(data.Primaries.Z, 6.8e-7f);
    EXPECT_EQ(data.MieKCoefficient.W, 1);
    EXPECT_EQ(data.SunAngularDiameterDegrees, 0.1f);
    EXPECT_EQ(data.Azimuth, 0.22f);
    // Matrices, per-draw vectors, fog and reserves are zero.
    for (const std::size_t offset :
         {0, 64, 128, 192, 256, 272, 320, 376, 476, 524, 528, 532, 536, 540, 544}) {
        // Reads by offset because the reserves cannot be named. The memcpy avoids reading the
        // bytes through a float pointer, and the -1 makes sure the zero really came from the
        // record.
        float value = -1;
        std::memcpy(&value, reinterpret_cast<const std::uint8_t*>(&data) + offset, sizeof value);
        EXPECT_EQ(value, 0) << "offset " << offset;
    }

    // Another style differs only in the sun's size.
    TSkyBoxShaderData other = TSkyBoxShaderData::Create(7);
    EXPECT_EQ(other.SunAngularDiameterDegrees, 0.05f);
    // With the one known difference evened out, the records must agree byte for byte. As the first
    // one began as 0x5A throughout, this also shows that Reset writes every byte, gaps included.
    other.SunAngularDiameterDegrees = data.SunAngularDiameterDegrees;
    EXPECT_EQ(std::memcmp(&other, &data, sizeof data), 0);
}

// Runs the float settings through one table of setter and getter pointers, then takes the integer
// and vector settings one by one because their types do not fit the table.
TEST_F(SkyBoxMaterial, WritersClampToTheirRanges) {
    using M = TVantrelSkyBoxMaterial;
    struct TCase {
        void (M::*Set)(float);
        float (M::*Get)() const;
        float Value, Expected;
    };
    // The largest float comes back unchanged from SetNumMolecules, so that setting has a lower
    // limit of 100000 but no smaller upper one.
    const float biggest = std::numeric_limits<float>::max();
    // Mostly values just past one end of a range, with the limit expected back: writing 11 to the
    // luminance reads as 10. MoonSurface and Turbidity get values inside their range, which must
    // pass unchanged.
    const TCase cases[] = {
        {&M::SetAzimuth, &M::GetAzimuth, -3, -1},
        {&M::SetInclination, &M::GetInclination, 2, 1},
        {&M::SetCloudAmplitude, &M::GetCloudAmplitude, -11, -10},
        {&M::SetCloudFrequency, &M::GetCloudFrequency, 1.5f, 1},
        {&M::SetCrescentMoon, &M::GetCrescentMoon, -0.5f, 0},
        {&M::SetDepolarizationFactor, &M::GetDepolarizationFactor, 2, 1},
        {&M::SetMieCoefficient, &M::GetMieCoefficient, -1, 0},
        {&M::SetMoonSurface, &M::GetMoonSurface, 0.25f, 0.25f},
        {&M::SetStarProbe, &M::GetStarProbe, 3, 1},
        {&M::SetStarSpark, &M::GetStarSpark, -2, 0},
        {&M::SetSunAngularDiameterDegrees, &M::GetSunAngularDiameterDegrees, 5, 1},
        {&M::SetLuminance, &M::GetLuminance, 11, 10},
        {&M::SetMieV, &M::GetMieV, -1, 0},
        {&M::SetStarBrightness, &M::GetStarBrightness, 20, 10},
        {&M::SetSunIntensityFalloffSteepness, &M::GetSunIntensityFalloffSteepness, 10.5f, 10},
        {&M::SetMieDirectionalG, &M::GetMieDirectionalG, 3, 2},
        {&M::SetRefractiveIndex, &M::GetRefractiveIndex, -1, 0},
        {&M::SetMieZenithLength, &M::GetMieZenithLength, 20000, 10000},
        {&M::SetRayleighZenithLength, &M::GetRayleighZenithLength, -5, 0},
        {&M::SetStarDensity, &M::GetStarDensity, 1e6f, 10000},
        {&M::SetSunIntensityFactor, &M::GetSunIntensityFactor, 10001, 10000},
        {&M::SetRayleigh, &M::GetRayleigh, 101, 100},
        {&M::SetStarSize, &M::GetStarSize, -1, 0},
        {&M::SetTonemapWeighting, &M::GetTonemapWeighting, 1000, 100},
        {&M::SetTurbidity, &M::GetTurbidity, 50, 50},
        {&M::SetNumMolecules, &M::GetNumMolecules, 1, 100000},
        {&M::SetNumMolecules, &M::GetNumMolecules, biggest, biggest},
    };
    for (const TCase& c : cases) {
        (Material.get()->*c.Set)(c.Value);
        EXPECT_EQ((Material.get()->*c.Get)(), c.Expected) << "writing " << c.Value;
    }

    // The iterations are held to 0 to 16 by the setter only. Reading JSON takes 99 as it is, as
    // the lenient test below expects.
    Material->SetCloudIterations(20);
    EXPECT_EQ(Material->GetCloudIterations(), 16);
    Material->SetCloudIterations(-1);
    EXPECT_EQ(Material->GetCloudIterations(), 0);
    // Each component is limited on its own to 0 to 1, so (-1, 0.5, 2, 1.5) becomes (0, 0.5, 1, 1).
    Material->SetMieKCoefficient(TVector3D::Create(-1, 0.5f, 2, 1.5f));
    EXPECT_EQ(Material->GetMieKCoefficient().X, 0);
    EXPECT_EQ(Material->GetMieKCoefficient().Y, 0.5f);
    EXPECT_EQ(Material->GetMieKCoefficient().Z, 1);
    EXPECT_EQ(Material->GetMieKCoefficient().W, 1);
    // The lower limit is 1e-9 and not 0, so a component written through the setter can never be
    // zero.
    Material->SetPrimaries({0, 2, 5e-7f});
    EXPECT_EQ(Material->GetPrimaries().X, 1e-9f);
    EXPECT_EQ(Material->GetPrimaries().Y, 1);
    EXPECT_EQ(Material->GetPrimaries().Z, 5e-7f);
    // Colours and the crescent's offset are taken as they are.
    Material->SetDiffuse({2, -1, 0.5f, 7});
    EXPECT_EQ(Material->GetDiffuse().R, 2);
    EXPECT_EQ(Material->GetDiffuse().A, 7);
    Material->SetCrescentOfs({-30, 40});
    EXPECT_EQ(Material->GetCrescentOfs().X, -30);
}

// The crescent switch has no field of its own: a positive CrescentMoon means on, and SetCrescent
// flips the sign while the size, 0.03, is kept. That is how the value can be negative although the
// plain setter does not let negative values through.
TEST_F(SkyBoxMaterial, CrescentIsTheSignOfTheMoon) {
    EXPECT_TRUE(Material->GetCrescent());
    Material->SetCrescent(false);
    EXPECT_EQ(Material->GetCrescentMoon(), -0.03f);
    EXPECT_FALSE(Material->GetCrescent());
    Material->SetCrescent(true);
    EXPECT_EQ(Material->GetCrescentMoon(), 0.03f);
    Material->SetCrescent(false);
    Material->SetCrescentMoon(-0.5f); // the writer clamps to 0 .. 1: the moon is off
    EXPECT_EQ(Material->GetCrescentMoon(), 0);
    // Zero counts as off, since only a positive value is a crescent.
    EXPECT_FALSE(Material->GetCrescent());
}

// The identity in the names keeps the shaders of several skies apart. The blank sky has a name
// only for its pixel shader, because it shares the procedural vertex shader.
TEST_F(SkyBoxMaterial, ShadersAreRegisteredUnderTheMaterialsIdentity) {
    const std::string id = std::to_string(Material->Identity());
    EXPECT_EQ(Material->CubeMapVertexShader()->Name(), "SkyBox-" + id + ".fvs");
    EXPECT_EQ(Material->CubeMapPixelShader()->Name(), "SkyBox-" + id + ".fps");
    EXPECT_EQ(Material->VertexShader2()->Name(), "SkyBoxProc-" + id + ".fvs");
    EXPECT_EQ(Material->PixelShader2()->Name(), "SkyBoxProc-" + id + ".fps");
    EXPECT_EQ(Material->PixelShader3()->Name(), "SkyBoxBlank-" + id + ".fps");
    // Lives beside the first material, so both identities are in use at the time they are
    // compared.
    auto second = CreateOwned<TVantrelSkyBoxMaterial>(nullptr);
    EXPECT_NE(second->Identity(), Material->Identity());
    EXPECT_NE(second->PixelShader2(), Material->PixelShader2()) << "every sky has programs of its own";
}

// Parses a text that must be a JSON object and returns it under its own type. The cast yields a
// second pointer to the same object, so release gives up the first ownership without freeing and
// the returned pointer becomes the sole owner.
std::unique_ptr<TJSONObject> Object(const std::string& AText) {
    std::unique_ptr<TJSONValue> value = TJSONValue::Parse(AText);
    auto* object = dynamic_cast<TJSONObject*>(value.get());
    EXPECT_NE(object, nullptr) << AText;
    value.release();
    return std::unique_ptr<TJSONObject>(object);
}

// Fixes the names, the number and the order of the keys. The matrices, time, eye position,
// resolution and fog are absent, as they are not settings of the material.
TEST(SkyBoxShaderDataJson, WritesEveryKeyInItsOrder) {
    const std::unique_ptr<TJSONObject> json = TSkyBoxShaderData::Create(0).ToJSON();
    const char* const keys[] = {"Diffuse",
                                "Emissive",
                                "CrescentMoon",
                                "MoonSurface",
                                "CrescentOfs",
                                "DepolarizationFactor",
                                "Luminance",
                                "MieCoefficient",
                                "MieDirectionalG",
                                "MieV",
                                "MieZenithLength",
                                "MieKCoefficient",
                                "Primaries",
                                "NumMolecules",
                                "Rayleigh",
                                "RayleighZenithLength",
                                "RefractiveIndex",
                                "SunAngularDiameterDegrees",
                                "SunIntensityFactor",
                                "SunIntensityFalloffSteepness",
                                "TonemapWeighting",
                                "Turbidity",
                                "Inclination",
                                "Azimuth",
                                "StarDensity",
                                "StarProbe",
                                "StarSize",
                                "StarSpark",
                                "StarBrightness",
                                "StarColor",
                                "CloudColor",
                                "CloudIterations",
                                "CloudFrequency",
                                "CloudAmplitude"};
    // Asserted first, so the loop stays inside the key table and an extra key is noticed.
    ASSERT_EQ(json->Count(), int(std::size(keys)));
    for (int i = 0; i < json->Count(); ++i)
        EXPECT_EQ(json->Pairs(i).Name(), keys[i]) << i;
    // The integer setting is written without a decimal point.
    EXPECT_EQ(json->GetValue("CloudIterations")->Value(), "4");
    EXPECT_EQ(json->GetValue<TJSONArray>("Primaries")->Count(), 3);
    EXPECT_EQ(json->GetValue<TJSONArray>("CrescentOfs")->Count(), 2);
    EXPECT_EQ(json->ToJSON().find(' '), std::string::npos) << "compact";
}

// Each text is read into a record that already holds other values, and the result is compared with
// the defaults plus the one change named in the case. What cannot be used is skipped without an
// error and leaves the default in place.
TEST(SkyBoxShaderDataJson, ReadsLeniently) {
    const TSkyBoxShaderData defaults = TSkyBoxShaderData::Create(0);
    struct TCase {
        const char* Text;
        std::function<void(TSkyBoxShaderData&)> Change; // from the defaults
    };
    // Array entries are judged one by one: in the Emissive case only the third is a usable number,
    // so B becomes 0.25, "x", null and true change nothing, and the last two have no component to
    // go to. Numbers are not limited as in the setters, so a density of -4 is kept. In Primaries
    // 1e-300 becomes 0 in float, while 1e300 is too large and leaves Z at its default. 2.5 is no
    // integer and 99999999999 does not fit 32 bits, so the iterations stay at 4.
    const TCase cases[] = {
        {"{}", [](TSkyBoxShaderData&) {}},
        {R"({"Diffuse":[0.5]})", [](TSkyBoxShaderData& D) { D.Diffuse.R = 0.5f; }},
        {R"({"Emissive":["x",null,0.25,true,9,9]})", [](TSkyBoxShaderData& D) { D.Emissive.B = 0.25f; }},
        {R"({"CloudIterations":99})", [](TSkyBoxShaderData& D) { D.CloudIterations = 99; }},
        {R"({"CloudIterations":2.5,"Luminance":"bright","Azimuth":[1],"Nothing":1})",
         [](TSkyBoxShaderData&) {}},
        {R"({"Azimuth":0,"StarDensity":-4,"NumMolecules":1})",
         [](TSkyBoxShaderData& D) {
             D.Azimuth = 0;
             D.StarDensity = -4;
             D.NumMolecules = 1;
         }},
        {R"({"Turbidity":1e39,"Primaries":[1e-300,2,1e300]})",
         [](TSkyBoxShaderData& D) {
             D.Primaries.X = 0;
             D.Primaries.Y = 2;
         }},
        {R"({"CloudIterations":99999999999})", [](TSkyBoxShaderData&) {}},
        // Rounding to the largest Single reads as it; past that the setting keeps its value.
        {R"({"NumMolecules":3.4028235e38,"CrescentOfs":[-3.4028235e38,3.40282346638529E38]})",
         [](TSkyBoxShaderData& D) {
             D.NumMolecules = std::numeric_limits<float>::max();
             D.CrescentOfs = {-std::numeric_limits<float>::max(), std::numeric_limits<float>::max()};
         }},
        {R"({"Luminance":3.4028236e38,"Azimuth":-1e39,"Inclination":-3.4028236e38})",
         [](TSkyBoxShaderData&) {}},
    };
    for (const TCase& c : cases) {
        TSkyBoxShaderData expected = defaults;
        c.Change(expected);
        // Starts from style 1 while the expected record is style 0: reading resets to style 0
        // first, whatever the record was created with.
        TSkyBoxShaderData read = TSkyBoxShaderData::Create(1);
        read.Luminance = 9; // anything set before is reset
        read.FromJSON(*Object(c.Text));
        // Compares all bytes, so a change to a field the text does not mention is caught too.
        EXPECT_EQ(std::memcmp(&read, &expected, sizeof read), 0) << c.Text;
    }
}

// Writes a record to text and reads it back without any loss. The values include some the setters
// would refuse, such as 99 iterations, because the JSON form carries the record as it is.
TEST(SkyBoxShaderDataJson, RoundTripsEverySetting) {
    TSkyBoxShaderData data = TSkyBoxShaderData::Create(0);
    data.Diffuse = {0.1f, 0.2f, 0.3f, 0.4f};
    data.Azimuth = 0;
    data.CloudIterations = 99;
    data.NumMolecules = 3.4e38f;
    // The largest floats, in both signs, test the edge: a text rounded up too far would be refused
    // on reading, and the default would remain.
    data.Turbidity = std::numeric_limits<float>::max();
    data.Inclination = -std::numeric_limits<float>::max();
    data.Primaries = {1e-9f, 0.5f, 1};
    // Needs about nine significant digits to return as the same float, so a shorter output would
    // fail the byte comparison.
    data.CrescentOfs = {-0.123456789f, 7};
    TSkyBoxShaderData read = TSkyBoxShaderData::Create(0);
    // The inner ToJSON builds the object and the outer one turns it into text. Both temporary
    // objects live until the statement ends, long enough for the read.
    read.FromJSON(*Object(data.ToJSON()->ToJSON()));
    EXPECT_EQ(std::memcmp(&read, &data, sizeof read), 0);
}

} // namespace
