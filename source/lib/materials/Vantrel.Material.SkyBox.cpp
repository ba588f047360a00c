/*
 * Draws a sky in one of three modes (cube map, procedural or blank) from a single shader record,
 * and publishes part of its settings through a material source. Setters clamp into the record by
 * byte offset, and ToJSON and FromJSON walk a table of offsets into the same record. On a draw,
 * DoApply picks the shader pair, fills in matrices and fog, registers the record with the current
 * program if the pair has changed, and pushes it. The source owns the cube-map picture and hands
 * its texture to the material when the picture changes or the context is reset. AfterConstruction
 * must run before the source's properties are used, because it creates the material they forward
 * to.
 */
#include "lib/materials/Vantrel.Material.SkyBox.h"

#include "lib/context/Vantrel.Context.Shader.h"
#include "lib/context/Vantrel.Context.Texturing.h"
#include "lib/context/Vantrel.Context.h"
#include "lib/materials/Vantrel.Material.SkyBox.Shaders.h"
#include "lib/pipeline/Vantrel.Controller.Passes.h"
#include "platform/objects/Platform.Threading.h"
#include "platform/runtime/Platform.SysUtils.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace Vantrel {

using namespace Platform;

// Publishes no properties of its own; the streamed settings belong to the source class below,
// which forwards them to this material.
PLATFORM_IMPLEMENT_CLASS(TVantrelSkyBoxMaterial, "Vantrel.Material.SkyBox") {}

PLATFORM_IMPLEMENT_CLASS(TVantrelSkyBoxMaterialSource, "Vantrel.Material.SkyBox") {
    using S = TVantrelSkyBoxMaterialSource;
    // No defaults: every setting is written. The cube map is the source's own picture, stored as
    // {"PNG": ...} while it has pixels; reading decodes into it within the form's picture budget,
    // and a null empties it.
    c.Property("Mode", &S::GetMode, &S::SetMode);
    // Reading this property goes through SetCubeMap, which assigns into the existing picture, so
    // the change handler set in AfterConstruction stays attached.
    c.Property("CubeMap", &S::GetCubeMap, &S::SetCubeMap);
    c.Property("AllowFog", &S::GetAllowFog, &S::SetAllowFog);
    c.Property("Diffuse", &S::GetDiffuse, &S::SetDiffuse);
    c.Property("Emissive", &S::GetEmissive, &S::SetEmissive);
}

namespace {

// The argument order decides what NaN becomes: std::max(ALow, NaN) returns ALow because the
// comparison is false, so NaN ends at the low bound instead of reaching the shader record.
float Clamp(float AValue, float ALow, float AHigh) {
    return std::min(AHigh, std::max(ALow, AValue));
}

// The JSON keys with where their value lives in the record, in the order the writer emits them.
struct TJsonField {
    const char* Key;
    // Byte offset inside TSkyBoxShaderData, turned into a float pointer by FloatsAt.
    std::size_t Offset;
    // 0 marks the one integer, CloudIterations, which ToJSON and FromJSON reach by member name,
    // since its bytes must not be read as a float.
    int Count; // 1: a number; more: an array of that many numbers
};

// Holds the lasting settings only. Matrices, resolution, eye position and fog are absent because
// DoApply rewrites them for the draw. A count above 1 relies on the member being that many
// consecutive floats, so Diffuse with 4 covers its four colour components.
constexpr TJsonField JSON_FIELDS[] = {
    {"Diffuse", offsetof(TSkyBoxShaderData, Diffuse), 4},
    {"Emissive", offsetof(TSkyBoxShaderData, Emissive), 4},
    {"CrescentMoon", offsetof(TSkyBoxShaderData, CrescentMoon), 1},
    {"MoonSurface", offsetof(TSkyBoxShaderData, MoonSurface), 1},
    {"CrescentOfs", offsetof(TSkyBoxShaderData, CrescentOfs), 2},
    {"DepolarizationFactor", offsetof(TSkyBoxShaderData, DepolarizationFactor), 1},
    {"Luminance", offsetof(TSkyBoxShaderData, Luminance), 1},
    {"MieCoefficient", offsetof(TSkyBoxShaderData, MieCoefficient), 1},
    {"MieDirectionalG", offsetof(TSkyBoxShaderData, MieDirectionalG), 1},
    {"MieV", offsetof(TSkyBoxShaderData, MieV), 1},
    {"MieZenithLength", offsetof(TSkyBoxShaderData, MieZenithLength), 1},
    {"MieKCoefficient", offsetof(TSkyBoxShaderData, MieKCoefficient), 4},
    {"Primaries", offsetof(TSkyBoxShaderData, Primaries), 3},
    {"NumMolecules", offsetof(TSkyBoxShaderData, NumMolecules), 1},
    {"Rayleigh", offsetof(TSkyBoxShaderData, Rayleigh), 1},
    {"RayleighZenithLength", offsetof(TSkyBoxShaderData, RayleighZenithLength), 1},
    {"RefractiveIndex", offsetof(TSkyBoxShaderData, RefractiveIndex), 1},
    {"SunAngularDiameterDegrees", offsetof(TSkyBoxShaderData, SunAngularDiameterDegrees), 1},
    {"SunIntensityFactor", offsetof(TSkyBoxShaderData, SunIntensityFactor), 1},
    {"SunIntensityFalloffSteepness", offsetof(TSkyBoxShaderData, SunIntensityFalloffSteepness), 1},
    {"TonemapWeighting", offsetof(TSkyBoxShaderData, TonemapWeighting), 1},
    {"Turbidity", offsetof(TSkyBoxShaderData, Turbidity), 1},
    {"Inclination", offsetof(TSkyBoxShaderData, Inclination), 1},
    {"Azimuth", offsetof(TSkyBoxShaderData, Azimuth), 1},
    {"StarDensity", offsetof(TSkyBoxShaderData, StarDensity), 1},
    {"StarProbe", offsetof(TSkyBoxShaderData, StarProbe), 1},
    {"StarSize", offsetof(TSkyBoxShaderData, StarSize), 1},
    {"StarSpark", offsetof(TSkyBoxShaderData, StarSpark), 1},
    {"StarBrightness", offsetof(TSkyBoxShaderData, StarBrightness), 1},
    {"StarColor", offsetof(TSkyBoxShaderData, StarColor), 4},
    {"CloudColor", offsetof(TSkyBoxShaderData, CloudColor), 4},
    {"CloudIterations", offsetof(TSkyBoxShaderData, CloudIterations), 0},
    {"CloudFrequency", offsetof(TSkyBoxShaderData, CloudFrequency), 1},
    {"CloudAmplitude", offsetof(TSkyBoxShaderData, CloudAmplitude), 1},
};

// Steps through a byte pointer so that AOffset counts bytes, as offsetof gives them, not floats.
// The offset has to be that of a float or of a member made of consecutive floats.
float* FloatsAt(TSkyBoxShaderData& AData, std::size_t AOffset) {
    return reinterpret_cast<float*>(reinterpret_cast<std::uint8_t*>(&AData) + AOffset);
}

// The const twin, which lets ToJSON read the record without changing it.
const float* FloatsAt(const TSkyBoxShaderData& AData, std::size_t AOffset) {
    return reinterpret_cast<const float*>(reinterpret_cast<const std::uint8_t*>(&AData) + AOffset);
}

// The range each clamped setting is kept within, with the number of floats it has.
struct TSettingRange {
    std::size_t Offset;
    // Also the number of floats SetInRange reads from its caller, so it must not exceed what the
    // setter's argument holds.
    int Count;
    float Lower, Upper;
};

// A setting whose setter goes through SetInRange needs a row here, or RangeAt throws. The defaults
// written by Reset lie inside these ranges, so passing a default back through its setter leaves it
// unchanged. CloudIterations has no row because it is an integer and is limited in its own setter.
constexpr TSettingRange SETTING_RANGES[] = {
    {offsetof(TSkyBoxShaderData, CrescentMoon), 1, 0, 1},
    {offsetof(TSkyBoxShaderData, MoonSurface), 1, 0, 1},
    {offsetof(TSkyBoxShaderData, DepolarizationFactor), 1, 0, 1},
    {offsetof(TSkyBoxShaderData, Luminance), 1, 0, 10},
    {offsetof(TSkyBoxShaderData, MieCoefficient), 1, 0, 1},
    {offsetof(TSkyBoxShaderData, MieDirectionalG), 1, 0, 2},
    {offsetof(TSkyBoxShaderData, MieV), 1, 0, 10},
    {offsetof(TSkyBoxShaderData, MieZenithLength), 1, 0, 10000},
    {offsetof(TSkyBoxShaderData, MieKCoefficient), 4, 0, 1},
    {offsetof(TSkyBoxShaderData, Primaries), 3, 1e-9f, 1},
    {offsetof(TSkyBoxShaderData, NumMolecules), 1, 100000, std::numeric_limits<float>::max()},
    {offsetof(TSkyBoxShaderData, Rayleigh), 1, 0, 100},
    {offsetof(TSkyBoxShaderData, RayleighZenithLength), 1, 0, 10000},
    {offsetof(TSkyBoxShaderData, RefractiveIndex), 1, 0, 2},
    {offsetof(TSkyBoxShaderData, SunAngularDiameterDegrees), 1, 0, 1},
    {offsetof(TSkyBoxShaderData, SunIntensityFactor), 1, 0, 10000},
    {offsetof(TSkyBoxShaderData, SunIntensityFalloffSteepness), 1, 0, 10},
    {offsetof(TSkyBoxShaderData, TonemapWeighting), 1, 0, 100},
    {offsetof(TSkyBoxShaderData, Turbidity), 1, 0, 100},
    {offsetof(TSkyBoxShaderData, Inclination), 1, -1, 1},
    {offsetof(TSkyBoxShaderData, Azimuth), 1, -1, 1},
    {offsetof(TSkyBoxShaderData, StarDensity), 1, 0, 10000},
    {offsetof(TSkyBoxShaderData, StarProbe), 1, 0, 1},
    {offsetof(TSkyBoxShaderData, StarSize), 1, 0, 100},
    {offsetof(TSkyBoxShaderData, StarSpark), 1, 0, 1},
    {offsetof(TSkyBoxShaderData, StarBrightness), 1, 0, 10},
    {offsetof(TSkyBoxShaderData, CloudFrequency), 1, 0, 1},
    {offsetof(TSkyBoxShaderData, CloudAmplitude), 1, -10, 10},
};

// Linear search by offset, which identifies a setting uniquely because no two members share one.
constexpr const TSettingRange& RangeAt(std::size_t AOffset) {
    for (const TSettingRange& range : SETTING_RANGES)
        if (range.Offset == AOffset)
            return range;
    // Reached only when a clamped setter was added without its row in SETTING_RANGES, a
    // programming error and not a matter of the value passed.
    throw std::logic_error("sky box setting without a range");
}

// Stores the setting at AOffset from AValues (as many floats as it has), each kept in its range.
void SetInRange(TSkyBoxShaderData& AData, std::size_t AOffset, const float* AValues) {
    const TSettingRange& range = RangeAt(AOffset);
    float* target = FloatsAt(AData, AOffset);
    // Components are clamped separately: MieKCoefficient given as 2, 0.5, -1, 1 is stored as 1,
    // 0.5, 0, 1.
    for (int i = 0; i < range.Count; ++i)
        target[i] = Clamp(AValues[i], range.Lower, range.Upper);
}

// A JSON number in the Single range, as every reader of outside numbers takes it: one that rounds
// to the largest Single reads as it (so the writer's text of that value reads back), a larger
// magnitude or any other value gives false and the setting keeps its value.
bool ReadJsonSingle(const TJSONValue* AValue, float& AResult) {
    // dynamic_cast gives null both for a null pointer and for another JSON type, so strings,
    // arrays and missing values all leave through the same test.
    const auto* number = dynamic_cast<const TJSONNumber*>(AValue);
    if (!number)
        return false;
    double value = 0;
    // A number's text may fail to convert; catching that here turns it into a plain false, so one
    // bad value does not abort the reading of the whole record.
    try {
        value = number->AsDouble();
    } catch (const EJSONException&) {
        return false;
    }
    return std::isfinite(value) && TryDoubleToSingle(value, AResult);
}

} // namespace

// TSkyBoxShaderData

TSkyBoxShaderData TSkyBoxShaderData::Create(int AStyle) {
    // The record is left uninitialised here; Reset then writes all of its bytes.
    TSkyBoxShaderData result;
    result.Reset(AStyle);
    return result;
}

// Clears first and then writes the defaults, so a member without a line below, such as a matrix or
// a fog value, starts at zero. The order matters: clearing later would wipe the defaults. AStyle
// affects nothing but the sun's angular diameter.
void TSkyBoxShaderData::Reset(int AStyle) {
    std::memset(static_cast<void*>(this), 0, sizeof *this);
    Diffuse = {1, 1, 1, 1};
    Emissive = {0.2f, 0.2f, 1, 0};
    CrescentMoon = 0.03f;
    CrescentOfs = {-0.5f, 0};
    MoonSurface = 0.5f;
    StarDensity = 100;
    StarProbe = 0.9f;
    StarSize = 3;
    StarSpark = 0.2f;
    StarBrightness = 3;
    StarColor = {1, 1, 1, 1};
    CloudColor = {1, 1, 1, 1};
    CloudIterations = 4;
    CloudFrequency = 0.02f;
    CloudAmplitude = 4;
    DepolarizationFactor = 0.01f;
    Luminance = 1.1735f;
    MieCoefficient = 0.0191f;
    MieDirectionalG = 0.793f;
    MieKCoefficient = TVector3D::Create(0.686f, 0.678f, 0.666f, 1);
    MieV = 4.042f;
    MieZenithLength = 1600;
    NumMolecules = 2.542e25f;
    Primaries = {4.5e-7f, 5.5e-7f, 6.8e-7f};
    Rayleigh = 6.77f;
    RayleighZenithLength = 1425;
    RefractiveIndex = 1.000633f;
    // Style 0 gives 0.1, any other style 0.05.
    SunAngularDiameterDegrees = AStyle == 0 ? 0.1f : 0.05f;
    SunIntensityFactor = 2069;
    SunIntensityFalloffSteepness = 2.26f;
    TonemapWeighting = 10;
    Turbidity = 4.75f;
    Inclination = 0.4f;
    Azimuth = 0.22f;
}

std::unique_ptr<TJSONObject> TSkyBoxShaderData::ToJSON() const {
    auto result = std::make_unique<TJSONObject>();
    // The table drives both writer and reader, so a new float setting needs just one row to be
    // saved and loaded.
    for (const TJsonField& field : JSON_FIELDS) {
        if (field.Count == 0) {
            result->AddPair(field.Key, int64_t(CloudIterations));
            continue;
        }
        const float* values = FloatsAt(*this, field.Offset);
        if (field.Count == 1) {
            // Widening float to double is exact, so no precision is lost before the number is
            // written.
            result->AddPair(field.Key, double(values[0]));
            continue;
        }
        auto array = std::make_unique<TJSONArray>();
        for (int i = 0; i < field.Count; ++i)
            array->Add(double(values[i]));
        result->AddPair(field.Key, std::move(array));
    }
    return result;
}

// Starts from the style 0 defaults, so a key that is missing or unusable ends at its default and
// not at the value held before the call. The matrices and fog values are zeroed too, until the
// next DoApply with a Vantrel context fills them again.
void TSkyBoxShaderData::FromJSON(const TJSONObject& AJson) {
    Reset(0);
    for (const TJsonField& field : JSON_FIELDS) {
        const TJSONValue* value = AJson.GetValue(field.Key);
        if (!value)
            continue;
        if (field.Count == 0) {
            const auto* number = dynamic_cast<const TJSONNumber*>(value);
            // A fractional number is not rounded: 2.5 leaves the 4 that Reset stored.
            if (number && number->IsInteger()) {
                try {
                    CloudIterations = number->AsInt();
                } catch (const EJSONException&) {
                    // Out of the integer's range: the setting keeps its value.
                }
            }
            continue;
        }
        float* target = FloatsAt(*this, field.Offset);
        if (field.Count == 1) {
            ReadJsonSingle(value, target[0]);
            continue;
        }
        // A single number where an array is expected is ignored, and the whole setting keeps its
        // default.
        const auto* array = dynamic_cast<const TJSONArray*>(value);
        if (!array)
            continue;
        // The shorter length wins: Diffuse given as [0.5, 0.25] becomes 0.5, 0.25, 1, 1, and
        // surplus items are ignored. An item that cannot be read leaves just its own component at
        // the default.
        for (int i = 0; i < std::min(array->Count(), field.Count); ++i)
            ReadJsonSingle(array->Items(i), target[i]);
    }
}

// TVantrelSkyBoxMaterial

TVantrelSkyBoxMaterial::TVantrelSkyBoxMaterial(TVantrelSkyBoxMaterialSource* ASource)
    : FSource(ASource), FShaderData(TSkyBoxShaderData::Create(0)) {}

// Hands back the same five shaders that DoInitialize registered.
TVantrelSkyBoxMaterial::~TVantrelSkyBoxMaterial() {
    ReleasePassShaders({FVertexShader, FPixelShader, FVertexShader2, FPixelShader2, FPixelShader3});
}

void TVantrelSkyBoxMaterial::DoInitialize() {
    // Has to come first, because the number is formatted into the shader names below and keeps
    // them apart from those of other sky materials.
    FIdentity = NextPassMaterialIdentity();
    FVertexShader = RegisterPassShader("SkyBox-%d.fvs", FIdentity, TContextShaderKind::VertexShader,
                                       SkyBoxShaders::CubeMapVertex());
    // Paired with FPixelShader2 in procedural mode and with FPixelShader3 in blank mode, so it is
    // registered once for both.
    FVertexShader2 = RegisterPassShader("SkyBoxProc-%d.fvs", FIdentity, TContextShaderKind::VertexShader,
                                        SkyBoxShaders::ProceduralVertex());
    // The one shader here that declares a variable; the name "CubeMap" has to match the one
    // DoApply sets.
    FPixelShader = RegisterPassShader(
        "SkyBox-%d.fps", FIdentity, TContextShaderKind::PixelShader, SkyBoxShaders::CubeMapPixel(),
        {TContextShaderVariable::Create("CubeMap", TContextShaderVariableKind::Texture, 0, 0)});
    FPixelShader2 = RegisterPassShader("SkyBoxProc-%d.fps", FIdentity, TContextShaderKind::PixelShader,
                                       SkyBoxShaders::ProceduralPixel());
    FPixelShader3 = RegisterPassShader("SkyBoxBlank-%d.fps", FIdentity, TContextShaderKind::PixelShader,
                                       SkyBoxShaders::BlankPixel());
}

// Keeps a plain pointer that this class never frees; the source clears it before freeing its
// picture.
void TVantrelSkyBoxMaterial::SetCubeMap(TTexture* AValue) {
    if (FCubeMap != AValue)
        FCubeMap = AValue;
    // Notifies even when the pointer is the same, since the picture behind an unchanged texture
    // object may have been replaced.
    DoChange();
}

// Name yields both the setter's name and the record offset, so the two cannot drift apart. First
// is the first float of the argument, and SetInRange reads on from its address; for the vector and
// point settings this needs X and the components after it to lie next to each other. The setters
// write the record only, and a later DoApply pushes it.
#define SKYBOX_CLAMPED_SETTER(Name, Type, First)                                                             \
    void TVantrelSkyBoxMaterial::Set##Name(Type AValue) {                                                    \
        SetInRange(FShaderData, offsetof(TSkyBoxShaderData, Name), &(First));                                \
    }
SKYBOX_CLAMPED_SETTER(CrescentMoon, float, AValue)
SKYBOX_CLAMPED_SETTER(MoonSurface, float, AValue)
SKYBOX_CLAMPED_SETTER(DepolarizationFactor, float, AValue)
SKYBOX_CLAMPED_SETTER(Luminance, float, AValue)
SKYBOX_CLAMPED_SETTER(MieCoefficient, float, AValue)
SKYBOX_CLAMPED_SETTER(MieDirectionalG, float, AValue)
SKYBOX_CLAMPED_SETTER(MieV, float, AValue)
SKYBOX_CLAMPED_SETTER(MieZenithLength, float, AValue)
SKYBOX_CLAMPED_SETTER(NumMolecules, float, AValue)
SKYBOX_CLAMPED_SETTER(Rayleigh, float, AValue)
SKYBOX_CLAMPED_SETTER(RayleighZenithLength, float, AValue)
SKYBOX_CLAMPED_SETTER(RefractiveIndex, float, AValue)
SKYBOX_CLAMPED_SETTER(SunAngularDiameterDegrees, float, AValue)
SKYBOX_CLAMPED_SETTER(SunIntensityFactor, float, AValue)
SKYBOX_CLAMPED_SETTER(SunIntensityFalloffSteepness, float, AValue)
SKYBOX_CLAMPED_SETTER(TonemapWeighting, float, AValue)
SKYBOX_CLAMPED_SETTER(Turbidity, float, AValue)
SKYBOX_CLAMPED_SETTER(Inclination, float, AValue)
SKYBOX_CLAMPED_SETTER(Azimuth, float, AValue)
SKYBOX_CLAMPED_SETTER(StarDensity, float, AValue)
SKYBOX_CLAMPED_SETTER(StarProbe, float, AValue)
SKYBOX_CLAMPED_SETTER(StarSize, float, AValue)
SKYBOX_CLAMPED_SETTER(StarSpark, float, AValue)
SKYBOX_CLAMPED_SETTER(StarBrightness, float, AValue)
SKYBOX_CLAMPED_SETTER(CloudFrequency, float, AValue)
SKYBOX_CLAMPED_SETTER(CloudAmplitude, float, AValue)
SKYBOX_CLAMPED_SETTER(MieKCoefficient, const TVector3D&, AValue.X)
SKYBOX_CLAMPED_SETTER(Primaries, const TPoint3D&, AValue.X)
#undef SKYBOX_CLAMPED_SETTER

void TVantrelSkyBoxMaterial::SetCrescent(bool AValue) {
    // The sign of CrescentMoon carries the on/off state and its magnitude the setting. Taking the
    // absolute value first makes repeated calls harmless: 0.03 switched off twice is still -0.03,
    // and switching on brings back 0.03.
    const float magnitude = std::abs(FShaderData.CrescentMoon);
    FShaderData.CrescentMoon = AValue ? magnitude : -magnitude;
}

void TVantrelSkyBoxMaterial::SetCloudIterations(int AValue) {
    // Limits to 0 through 16, so 20 is stored as 16 and -3 as 0.
    FShaderData.CloudIterations = std::min(16, std::max(0, AValue));
}

// The order of steps matters: the shaders are set before the current program is asked for, and the
// record is filled before it is pushed.
void TVantrelSkyBoxMaterial::DoApply(TContext3D* AContext) {
    // Starts from the vertex shader shared by the procedural and blank modes; cube-map mode
    // replaces both shaders below.
    TContextShader* vs = FVertexShader2;
    TContextShader* ps = FMode == TVantrelSkyBoxMode::Blank ? FPixelShader3 : FPixelShader2;
    if (FMode == TVantrelSkyBoxMode::CubeMapSkyBox) {
        vs = FVertexShader;
        ps = FPixelShader;
    }
    // Null for any other kind of context; the shaders are still set then, but the record is
    // neither filled nor pushed.
    auto* context = dynamic_cast<TVantrelContext*>(AContext);
    // Both shaders are compared, because going from procedural to blank changes the pixel shader
    // alone and still selects another program.
    if (vs != FPrevVS || ps != FPrevFS) {
        // The block leaves the program of the pair bound before (this material's own, whatever
        // another material made current since), so a pair bound again registers it once.
        if (context && FPrevVS && FPrevFS)
            if (TShaderProgram* previous = TVantrelContext::GetProgram(FPrevVS, FPrevFS))
                previous->UnregisterUniformBufferByName("SkyBoxShaderData");
        // The new pair's program has not been given the record yet, so the registration below must
        // run again.
        FShaderDataRegistered = false;
        FPrevVS = vs;
        FPrevFS = ps;
    }
    // Runs on each apply, even with an unchanged pair, since another material may have set its own
    // shaders in between.
    AContext->SetShaders(vs, ps);
    if (!context)
        return;
    DoApplyMatrices(context);
    if (FMode == TVantrelSkyBoxMode::CubeMapSkyBox)
        context->SetShaderVariable("CubeMap", FCubeMap);
    DoApplyFog(context);
    TShaderProgram* program = TVantrelContext::GetCurrentProgram();
    if (!program)
        return;
    // Registration happens once per bound pair, whereas the push below repeats because matrices
    // and fog can differ from one draw to the next.
    if (!FShaderDataRegistered)
        DoUpdateShaderUniformBuffers(context, program);
    program->PushUniformBuffers();
}

void TVantrelSkyBoxMaterial::DoApplyMatrices(TVantrelContext* AContext) {
    // Fetched once and used twice, for ViewMatrix and for the eye position, so the two agree.
    const TMatrix3D view = AContext->CurrentCameraMatrix();
    FShaderData.ModelViewProjMatrix = AContext->CurrentModelViewProjectionMatrix();
    FShaderData.ModelMatrix = AContext->CurrentMatrix();
    FShaderData.ViewMatrix = view;
    FShaderData.ProjMatrix = AContext->CurrentProjectionMatrix();
    FShaderData.Resolution = TVector3D::Create(float(AContext->Width()), float(AContext->Height()), 0, 0);
    FShaderData.TimeInfo = TVector3D::Create(0, 0, 0, 0);
    const TPoint3D eye = view.EyePosition();
    // W is 1 because this is a position, not a direction.
    FShaderData.EyePos = TVector3D::Create(eye.X, eye.Y, eye.Z, 1);
}

void TVantrelSkyBoxMaterial::DoApplyFog(TVantrelContext* AContext) {
    const TVantrelFogSettings& fog = AContext->Fog();
    // Bit 0 holds the enabled state and is combined with the mode's own value. With FAllowFog off
    // the whole field is 0, whatever the context's fog says; the remaining fog values are still
    // copied.
    FShaderData.FogMode = FAllowFog ? ((fog.Enabled ? 1 : 0) | static_cast<std::int32_t>(fog.Mode)) : 0;
    FShaderData.FogDensity = fog.Density;
    FShaderData.FogStart = Clamp(fog.FogStart, 0.01f, 1000);
    FShaderData.FogEnd = Clamp(fog.FogEnd, 1, 100000);
    FShaderData.FogColor = fog.Color;
}

// Gives the program the address and size of FShaderData as it stands in memory, so the record's
// member order and padding must match the "SkyBoxShaderData" block of the GLSL texts. A member
// added to one has to be added to the other.
void TVantrelSkyBoxMaterial::DoUpdateShaderUniformBuffers(TVantrelContext*, TShaderProgram* AProgram) {
    if (FShaderDataRegistered || !AProgram)
        return;
    // Drops an entry of the same name left from earlier, so the program does not end up with two.
    AProgram->UnregisterUniformBufferByName("SkyBoxShaderData");
    AProgram->RegisterUniformBuffer("SkyBoxShaderData", &FShaderData, sizeof FShaderData);
    FShaderDataRegistered = true;
}

// TVantrelSkyBoxMaterialSource

TVantrelSkyBoxMaterialSource::TVantrelSkyBoxMaterialSource(TComponent* AOwner) : TMaterialSource(AOwner) {}

void TVantrelSkyBoxMaterialSource::AfterConstruction() {
    TMaterialSource::AfterConstruction(); // the material, through CreateMaterial
    FCubeMap = TVantrelTextureBitmap::Create();
    FCubeMap->BeginSetup();
    FCubeMap->SetKind(TVantrelTextureKind::CubeMap);
    // Capturing this is sound because the source owns the picture and frees it in its own
    // destructor.
    FCubeMap->OnChange = [this](TObject* ASender) { DoCubeMapChanged(ASender); };
    FCubeMap->EndSetup();
    // Subscribed last, when FCubeMap already exists, because the handler reads it. The id is kept
    // so the destructor can end the subscription.
    FContextResetOvrId = TMessageManager::DefaultManager().SubscribeToMessage<TContextResetMessage>(
        [this](const TObject* ASender, const TMessageBase& AMessage) {
            ContextResetHandlerOverride(ASender, AMessage);
        });
}

// Takes things down in order: first the subscription, so no reset message reaches a half-destroyed
// source, then the material's pointer to the texture, and the picture itself last.
TVantrelSkyBoxMaterialSource::~TVantrelSkyBoxMaterialSource() {
    // A negative id stands for no subscription.
    if (FContextResetOvrId >= 0)
        TMessageManager::DefaultManager().Unsubscribe<TContextResetMessage>(FContextResetOvrId);
    if (auto* material = SkyMaterial())
        material->SetCubeMap(nullptr);
    Free(FCubeMap);
}

// Called by the base class during AfterConstruction.
TObjectPtr<TMaterial> TVantrelSkyBoxMaterialSource::CreateMaterial() {
    return CreateOwned<TVantrelSkyBoxMaterial>(this);
}

// The source keeps no copy of the mode, fog or colour settings; these accessors go straight to the
// material and do not test for null, so they need AfterConstruction to have run.
TVantrelSkyBoxMode TVantrelSkyBoxMaterialSource::GetMode() const {
    return SkyMaterial()->Mode();
}

void TVantrelSkyBoxMaterialSource::SetMode(TVantrelSkyBoxMode AValue) {
    SkyMaterial()->SetMode(AValue);
}

bool TVantrelSkyBoxMaterialSource::GetAllowFog() const {
    return SkyMaterial()->AllowFog();
}

void TVantrelSkyBoxMaterialSource::SetAllowFog(bool AValue) {
    SkyMaterial()->SetAllowFog(AValue);
}

TAlphaColorF TVantrelSkyBoxMaterialSource::GetDiffuse() const {
    return SkyMaterial()->GetDiffuse();
}

void TVantrelSkyBoxMaterialSource::SetDiffuse(const TAlphaColorF& AValue) {
    SkyMaterial()->SetDiffuse(AValue);
}

TAlphaColorF TVantrelSkyBoxMaterialSource::GetEmissive() const {
    return SkyMaterial()->GetEmissive();
}

void TVantrelSkyBoxMaterialSource::SetEmissive(const TAlphaColorF& AValue) {
    SkyMaterial()->SetEmissive(AValue);
}

// Passes the value to the own picture's Assign and does not take over the pointer, so the caller
// keeps its object and FCubeMap keeps its cube-map kind and handler.
void TVantrelSkyBoxMaterialSource::SetCubeMap(TVantrelTextureBitmap* AValue) {
    FCubeMap->Assign(AValue);
}

// Passes null for an empty picture, so Texture is not asked for when there are no pixels. The
// material is tested because the change may arrive while there is none.
void TVantrelSkyBoxMaterialSource::DoCubeMapChanged(TObject*) {
    if (auto* material = SkyMaterial())
        material->SetCubeMap(FCubeMap->IsEmpty() ? nullptr : FCubeMap->Texture());
}

// Fetches the texture again after a context reset and passes it on, which makes the material
// notify its users even if the pointer is the same.
void TVantrelSkyBoxMaterialSource::ContextResetHandlerOverride(const TObject*, const TMessageBase&) {
    DoCubeMapChanged(nullptr);
}

namespace {
// Counts the initialise calls not yet matched by a finalise call.
int GSkyBoxMaterialUsers = 0;
}

// Calls may nest: the first one registers the source class, and later ones just raise the count.
void InitializeSkyBoxMaterial() {
    if (GSkyBoxMaterialUsers++ > 0)
        return;
    RegisterClass(TVantrelSkyBoxMaterialSource::StaticClass());
}

void FinalizeSkyBoxMaterial() {
    // The zero test comes first, so a surplus call cannot push the count below zero. With two
    // users, the first call lowers it to 1 and returns, and the second reaches 0 and unregisters
    // the class.
    if (GSkyBoxMaterialUsers == 0 || --GSkyBoxMaterialUsers > 0)
        return;
    UnRegisterClass(TVantrelSkyBoxMaterialSource::StaticClass());
}

} // namespace Vantrel
