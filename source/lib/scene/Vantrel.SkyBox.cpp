/*
 * Draws a sky on a large cube whose look comes from a material source the sky box makes for
 * itself. The setting accessors pass straight through to the sky material and keep no copy, so
 * they count on what AfterConstruction has set up. The six face bitmaps are held here instead: a
 * change only raises a flag, and the next Render uploads the faces into the material's cube map.
 * Duplicating and the JSON methods move the settings as one TSkyBoxShaderData record.
 */
#include "lib/scene/Vantrel.SkyBox.h"

#include "platform/io/Platform.Graphics.h"
#include "platform/runtime/Platform.Files.h"
#include "platform/runtime/Platform.Streams.h"
#include "platform/runtime/Platform.SysUtils.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace Vantrel {

using namespace Platform;

namespace {

using F = TVantrelCubeMapFace;
using M = TVantrelSkyBoxMaterial;

// A Single setting of the material as a published property. Its stream default is the value a
// new sky box has, so a setting of 0 is written like any other change.
template <class C>
void SingleProperty(C& c, const char* AName, float (M::*AGetter)() const, void (M::*ASetter)(float),
                    float ADefault) {
    // The lambdas capture the member pointers by value, since the registered property uses them
    // long after this call has returned.
    c.Property(
        AName, [AGetter](const TVantrelSkyBox* ASky) { return (ASky->SkyMaterial()->*AGetter)(); },
        [ASetter](TVantrelSkyBox* ASky, float AValue) { (ASky->SkyMaterial()->*ASetter)(AValue); }, ADefault);
}

// The published colors are TAlphaColor values while the material works with float channels; the
// color setters convert here.
TAlphaColorF Float(TAlphaColor AColor) {
    return TAlphaColorF::Create(AColor);
}

} // namespace

PLATFORM_IMPLEMENT_CLASS(TVantrelSkyBox, "Vantrel.SkyBox") {
    using S = TVantrelSkyBox;
    // The stream defaults come from the same Create(0) record that the JSON readers start from, so
    // the two cannot drift apart.
    static const TSkyBoxShaderData d = TSkyBoxShaderData::Create(0);
    // A sky box is made without hit tests: a stored True must be written to come back (the
    // cube's default of True would leave it out).
    c.Property("HitTest", &TControl3D::HitTest, &TControl3D::SetHitTest, false);
    // The sky's own material source is made with the sky box, so forms leave it out; another source
    // a program gave the sky box is written as the mesh writes it.
    c.Property("MaterialSource", &TVantrelMesh::GetMaterialSource, &TVantrelMesh::SetMaterialSource)
        .Stored(&S::MaterialSourceStored);
    c.Property("Mode", &S::GetMode, &S::SetMode);
    c.Property("AllowFog", &S::GetAllowFog, &S::SetAllowFog);
    c.Property("RightSide", &S::GetRightSide, &S::SetRightSide);
    c.Property("LeftSide", &S::GetLeftSide, &S::SetLeftSide);
    c.Property("TopSide", &S::GetTopSide, &S::SetTopSide);
    c.Property("BottomSide", &S::GetBottomSide, &S::SetBottomSide);
    c.Property("BackSide", &S::GetBackSide, &S::SetBackSide);
    c.Property("FrontSide", &S::GetFrontSide, &S::SetFrontSide);
    // The material's writer clamps to 0 .. 1, which would lose the sign that Crescent keeps (a
    // form stores the signed value): the property writes the size and keeps a negative sign.
    c.Property(
        "CrescentMoon", [](const S* ASky) { return ASky->SkyMaterial()->GetCrescentMoon(); },
        [](S* ASky, float AValue) {
            // For example -0.3 writes the size 0.3 and then turns Crescent off, while 0.3 writes
            // the size and leaves Crescent as it is.
            ASky->SkyMaterial()->SetCrescentMoon(std::abs(AValue));
            if (AValue < 0)
                ASky->SkyMaterial()->SetCrescent(false);
        },
        d.CrescentMoon);
    SingleProperty(c, "MoonSurface", &M::GetMoonSurface, &M::SetMoonSurface, d.MoonSurface);
    SingleProperty(c, "DepolarizationFactor", &M::GetDepolarizationFactor, &M::SetDepolarizationFactor,
                   d.DepolarizationFactor);
    SingleProperty(c, "Luminance", &M::GetLuminance, &M::SetLuminance, d.Luminance);
    SingleProperty(c, "MieCoefficient", &M::GetMieCoefficient, &M::SetMieCoefficient, d.MieCoefficient);
    SingleProperty(c, "MieDirectionalG", &M::GetMieDirectionalG, &M::SetMieDirectionalG, d.MieDirectionalG);
    SingleProperty(c, "MieV", &M::GetMieV, &M::SetMieV, d.MieV);
    SingleProperty(c, "MieZenithLength", &M::GetMieZenithLength, &M::SetMieZenithLength, d.MieZenithLength);
    SingleProperty(c, "NumMolecules", &M::GetNumMolecules, &M::SetNumMolecules, d.NumMolecules);
    SingleProperty(c, "Rayleigh", &M::GetRayleigh, &M::SetRayleigh, d.Rayleigh);
    SingleProperty(c, "RayleighZenithLength", &M::GetRayleighZenithLength, &M::SetRayleighZenithLength,
                   d.RayleighZenithLength);
    SingleProperty(c, "RefractiveIndex", &M::GetRefractiveIndex, &M::SetRefractiveIndex, d.RefractiveIndex);
    SingleProperty(c, "SunAngularDiameterDegrees", &M::GetSunAngularDiameterDegrees,
                   &M::SetSunAngularDiameterDegrees, d.SunAngularDiameterDegrees);
    SingleProperty(c, "SunIntensityFactor", &M::GetSunIntensityFactor, &M::SetSunIntensityFactor,
                   d.SunIntensityFactor);
    SingleProperty(c, "SunIntensityFalloffSteepness", &M::GetSunIntensityFalloffSteepness,
                   &M::SetSunIntensityFalloffSteepness, d.SunIntensityFalloffSteepness);
    SingleProperty(c, "TonemapWeighting", &M::GetTonemapWeighting, &M::SetTonemapWeighting,
                   d.TonemapWeighting);
    SingleProperty(c, "Turbidity", &M::GetTurbidity, &M::SetTurbidity, d.Turbidity);
    SingleProperty(c, "Inclination", &M::GetInclination, &M::SetInclination, d.Inclination);
    SingleProperty(c, "Azimuth", &M::GetAzimuth, &M::SetAzimuth, d.Azimuth);
    SingleProperty(c, "StarDensity", &M::GetStarDensity, &M::SetStarDensity, d.StarDensity);
    SingleProperty(c, "StarProbe", &M::GetStarProbe, &M::SetStarProbe, d.StarProbe);
    SingleProperty(c, "StarSize", &M::GetStarSize, &M::SetStarSize, d.StarSize);
    SingleProperty(c, "StarSpark", &M::GetStarSpark, &M::SetStarSpark, d.StarSpark);
    SingleProperty(c, "StarBrightness", &M::GetStarBrightness, &M::SetStarBrightness, d.StarBrightness);
    SingleProperty(c, "CloudFrequency", &M::GetCloudFrequency, &M::SetCloudFrequency, d.CloudFrequency);
    SingleProperty(c, "CloudAmplitude", &M::GetCloudAmplitude, &M::SetCloudAmplitude, d.CloudAmplitude);
    // An int setting cannot go through SingleProperty, which takes float accessors only.
    c.Property("CloudIterations", &S::GetCloudIterations, &S::SetCloudIterations);
    c.Property("Crescent", &S::GetCrescent, &S::SetCrescent);
    c.Property("CrescentOfsX", &S::GetCrescentOfsX, &S::SetCrescentOfsX, d.CrescentOfs.X);
    c.Property("CrescentOfsY", &S::GetCrescentOfsY, &S::SetCrescentOfsY, d.CrescentOfs.Y);
    const char* const mie[] = {"MieKCoefficientX", "MieKCoefficientY", "MieKCoefficientZ",
                               "MieKCoefficientW"};
    const float mieDefaults[] = {d.MieKCoefficient.X, d.MieKCoefficient.Y, d.MieKCoefficient.Z,
                                 d.MieKCoefficient.W};
    // One property per component, X to W as index 0 to 3. The lambdas take i by value because the
    // loop variable is gone by the time a property is read or written.
    for (int i = 0; i < 4; ++i)
        c.Property(
            mie[i], [i](const S* ASky) { return ASky->GetMieKCoefficientComponent(i); },
            [i](S* ASky, float AValue) { ASky->SetMieKCoefficientComponent(i, AValue); }, mieDefaults[i]);
    const char* const primaries[] = {"PrimariesA", "PrimariesB", "PrimariesC"};
    const float primaryDefaults[] = {d.Primaries.X, d.Primaries.Y, d.Primaries.Z};
    for (int i = 0; i < 3; ++i)
        c.Property(
            primaries[i], [i](const S* ASky) { return ASky->GetPrimariesComponent(i); },
            [i](S* ASky, float AValue) { ASky->SetPrimariesComponent(i, AValue); }, primaryDefaults[i]);
    c.Property("Diffuse", &S::GetDiffuse, &S::SetDiffuse);
    c.Property("Emissive", &S::GetEmissive, &S::SetEmissive);
    c.Property("StarColor", &S::GetStarColor, &S::SetStarColor);
    c.Property("CloudColor", &S::GetCloudColor, &S::SetCloudColor);
}

// Only the base is constructed here; the size, the face bitmaps and the material source follow in
// AfterConstruction.
TVantrelSkyBox::TVantrelSkyBox(TComponent* AOwner) : TVantrelCube(AOwner) {}

void TVantrelSkyBox::AfterConstruction() {
    TVantrelCube::AfterConstruction();
    SetHitTest(false);
    SetOpaque(true);
    SetTwoSide(false);
    SetWidth(500);
    SetHeight(500);
    SetDepth(500);
    // Mirrors the cube along Y: a corner at 250 of the 500 high cube lands at -250. One negative
    // axis also reverses the winding of the triangles, so look at this sign and the two-side
    // setting together before changing either.
    Scale()->SetPoint({1, -1, 1});
    // The sky surrounds the scene and is meant to be drawn whichever way the camera looks, so it
    // takes no part in the bounds test.
    SetFrustumCullingCheck(false);
    // The bitmaps come before the material source: once FMaterial is set, DoUpdateCubeMap no
    // longer returns early for lack of it and reads all six slots without a null check.
    CreateTextures();
    FMaterial = Create<TVantrelSkyBoxMaterialSource>(this);
    FMaterial->SetStored(false);
    // Forms write its settings inside the sky box's own object rather than a reference to a
    // component they do not hold.
    FMaterial->SetSubComponent(true);
    // From here on MaterialSourceStored answers false, until a program assigns another source.
    SetMaterialSource(FMaterial);
}

bool TVantrelSkyBox::MaterialSourceStored() const {
    return GetMaterialSource() != FMaterial;
}

TVantrelSkyBox::~TVantrelSkyBox() {
    DestroyTextures();
    // The mesh lets go of its source before FMaterial is freed, so it is not left pointing at a
    // dead object. A source that a program assigned is only detached here, not freed.
    SetMaterialSource(nullptr);
    Free(FMaterial);
}

void TVantrelSkyBox::Notification(TComponent* AComponent, TOperation AOperation) {
    TVantrelCube::Notification(AComponent, AOperation);
    // If the material source is destroyed from elsewhere, clearing the pointer makes
    // DoUpdateCubeMap skip its work and keeps the destructor from freeing the object a second
    // time.
    if (AOperation == opRemove && AComponent == FMaterial)
        FMaterial = nullptr;
}

TVantrelSkyBoxMode TVantrelSkyBox::GetMode() const {
    return SkyMaterial()->Mode();
}

void TVantrelSkyBox::SetMode(TVantrelSkyBoxMode AValue) {
    SkyMaterial()->SetMode(AValue);
    // The material has the new mode before the mesh is rebuilt. AllowFog, in contrast, changes
    // without a rebuild.
    RebuildMesh(true);
}

bool TVantrelSkyBox::GetAllowFog() const {
    return SkyMaterial()->AllowFog();
}

void TVantrelSkyBox::SetAllowFog(bool AValue) {
    SkyMaterial()->SetAllowFog(AValue);
}

TPoint3D TVantrelSkyBox::GetSize() const {
    return {Width(), Height(), Depth()};
}

void TVantrelSkyBox::SetSize(const TPoint3D& AValue) {
    SetWidth(AValue.X);
    SetHeight(AValue.Y);
    SetDepth(AValue.Z);
    // Runs after width, height and depth are all set, so the parent's list is updated with the
    // final size.
    DoUpdateParentRenderList(Parent());
}

// Faces

TBitmap* TVantrelSkyBox::GetTexture(TVantrelCubeMapFace AFace) const {
    // The enum value is the slot index, and DoUpdateCubeMap casts the index back to the enum, so
    // the order of TVantrelCubeMapFace is also the order of FTextures. The bitmap returned still
    // belongs to the sky box.
    return FTextures[static_cast<std::size_t>(AFace)];
}

// The power of two test clears the lowest set bit: 512 & 511 is 0 and passes, 768 & 767 is 512 and
// raises. Null and empty bitmaps raise as well. Whether the faces match each other in size is not
// checked here but at the upload, so they can be replaced one after another.
void TVantrelSkyBox::SetTexture(TVantrelCubeMapFace AFace, TBitmap* AValue) {
    // A side of 2^n (1 included) is the only kind a cube map's face takes.
    const bool valid = AValue && AValue->Width() == AValue->Height() && AValue->Width() > 0 &&
                       (AValue->Width() & (AValue->Width() - 1)) == 0;
    if (!valid)
        throw Exception(
            "Invalid skybox texture size! Skybox texture needs to be even and dimension must be a "
            "power of 2 (2^x).");
    // Assign takes over the content, not the object: the slot keeps its bitmap with the OnChange
    // handler, and AValue stays with the caller.
    FTextures[static_cast<std::size_t>(AFace)]->Assign(AValue);
}

// The file name is the three parts joined with nothing between them, so APath must end in its
// separator or name prefix and AFileExt must bring its dot: "sky/" and ".png" give "sky/negz.png".
void TVantrelSkyBox::LoadCubeMapFacesFromPath(const std::string& APath, const std::string& AFileExt) {
    const std::pair<const char*, F> order[] = {{"negz", F::NegativeZ}, {"posz", F::PositiveZ},
                                               {"posy", F::PositiveY}, {"negy", F::NegativeY},
                                               {"negx", F::NegativeX}, {"posx", F::PositiveX}};
    auto bitmap = std::make_unique<TBitmap>();
    // One bitmap is reused for all six files. A file that cannot be used raises and ends the loop,
    // and the faces set before it keep their new content.
    for (const auto& [tag, face] : order) {
        bitmap->LoadFromFile(APath + tag + AFileExt);
        SetTexture(face, bitmap.get());
    }
}

// The side names stand for fixed cube map faces: right and left are +X and -X, top and bottom +Y
// and -Y, back and front +Z and -Z. Each setter goes through SetTexture, so assigning null raises
// instead of emptying the side.
TBitmap* TVantrelSkyBox::GetRightSide() const {
    return GetTexture(F::PositiveX);
}
void TVantrelSkyBox::SetRightSide(TBitmap* AValue) {
    SetTexture(F::PositiveX, AValue);
}
TBitmap* TVantrelSkyBox::GetLeftSide() const {
    return GetTexture(F::NegativeX);
}
void TVantrelSkyBox::SetLeftSide(TBitmap* AValue) {
    SetTexture(F::NegativeX, AValue);
}
TBitmap* TVantrelSkyBox::GetTopSide() const {
    return GetTexture(F::PositiveY);
}
void TVantrelSkyBox::SetTopSide(TBitmap* AValue) {
    SetTexture(F::PositiveY, AValue);
}
TBitmap* TVantrelSkyBox::GetBottomSide() const {
    return GetTexture(F::NegativeY);
}
void TVantrelSkyBox::SetBottomSide(TBitmap* AValue) {
    SetTexture(F::NegativeY, AValue);
}
TBitmap* TVantrelSkyBox::GetBackSide() const {
    return GetTexture(F::PositiveZ);
}
void TVantrelSkyBox::SetBackSide(TBitmap* AValue) {
    SetTexture(F::PositiveZ, AValue);
}
// Front is the negative Z face, the one LoadCubeMapFacesFromPath fills from "negz".
TBitmap* TVantrelSkyBox::GetFrontSide() const {
    return GetTexture(F::NegativeZ);
}
void TVantrelSkyBox::SetFrontSide(TBitmap* AValue) {
    SetTexture(F::NegativeZ, AValue);
}

void TVantrelSkyBox::CreateTextures() {
    for (TVantrelTextureBitmap*& texture : FTextures) {
        // A filled slot is kept, so a repeated call neither leaks a bitmap nor loses its image.
        if (texture)
            continue;
        texture = TVantrelTextureBitmap::Create();
        // The handler holds a bare this, which is valid because the destructor frees the bitmaps
        // while the sky box still exists.
        texture->OnChange = [this](TObject* ASender) { DoCubeMapChanged(ASender); };
    }
}

void TVantrelSkyBox::DestroyTextures() {
    for (TVantrelTextureBitmap*& texture : FTextures) {
        Free(texture);
        // Null marks the slot as free, which is what CreateTextures looks for.
        texture = nullptr;
    }
}

void TVantrelSkyBox::DoCubeMapChanged(TObject*) {
    // Only the flag is raised, so six faces changed between two draws cost one upload pass, and
    // nothing is uploaded outside Render.
    FDoUpdateCubeMap = true;
}

void TVantrelSkyBox::DoUpdateCubeMap() {
    // Without a material source the flag stays up and the change remains pending.
    if (!FDoUpdateCubeMap || !FMaterial)
        return;
    // Lowered before the loop, so faces of unequal size raise in one draw and not in every
    // following one; the check runs again when a face changes.
    FDoUpdateCubeMap = false;
    TVantrelTextureBitmap* cubeMap = FMaterial->GetCubeMap();
    int w = 0, h = 0;
    for (int i = 0; i < 6; ++i) {
        TVantrelTextureBitmap* face = FTextures[std::size_t(i)];
        // Compares with the last filled face and passes over empty ones: widths 512, 0, 512 are
        // accepted, while 512, 0, 256 raise at the third face. Faces ahead of the mismatch have
        // been uploaded by then.
        if (w != 0 && face->Width() != 0 && (face->Width() != w || face->Height() != h))
            throw Exception(
                Format("All cubemap textures must have equal dimensions! (width %d <> %d or height %d <> %d)",
                       {w, face->Width(), h, face->Height()}));
        // An empty face has nothing to upload.
        if (!face->IsEmpty()) {
            cubeMap->UpdateCubeMapFace(static_cast<TVantrelCubeMapFace>(i), face);
            FMaterial->DoCubeMapChanged(cubeMap);
        }
        // An empty face leaves w and h alone, so the next filled one is still compared with a real
        // size.
        if (face->Width() > 0) {
            w = face->Width();
            h = face->Height();
        }
    }
}

void TVantrelSkyBox::RebuildMesh(bool AIsStatic) {
    TVantrelCube::RebuildMesh(AIsStatic);
}

// An empty face of the source is skipped, so the copy's face is left as it is. If either side has
// no sky material, only what the base class copies is taken over.
void TVantrelSkyBox::DoDuplicate(TComponent* ASource, TVantrelDuplicator* ADuplicator) {
    TVantrelCube::DoDuplicate(ASource, ADuplicator);
    auto* source = dynamic_cast<TVantrelSkyBox*>(ASource);
    if (!source || !source->SkyMaterial() || !SkyMaterial())
        return;
    // Goes to the material directly and so without the mesh rebuild that this class's SetMode
    // adds.
    SkyMaterial()->SetMode(source->GetMode());
    SkyMaterial()->SetAllowFog(source->GetAllowFog());
    SetConfiguration(source->GetConfiguration());
    // Faces change through Assign, which marks the cube map for upload at the next draw.
    for (std::size_t i = 0; i < FTextures.size(); ++i)
        if (FTextures[i] && source->FTextures[i] && !source->FTextures[i]->IsEmpty())
            FTextures[i]->Assign(source->FTextures[i]);
}

void TVantrelSkyBox::Render() {
    // The upload comes ahead of the drawing, so the frame being rendered already shows the changed
    // faces.
    DoUpdateCubeMap();
    TVantrelCube::Render();
}

// Settings

TSkyBoxShaderData TVantrelSkyBox::GetConfiguration() const {
    return SkyMaterial()->ShaderData();
}

void TVantrelSkyBox::SetConfiguration(const TSkyBoxShaderData& AProps) {
    SkyMaterial()->SetShaderData(AProps);
}

std::unique_ptr<TJSONObject> TVantrelSkyBox::ToJSON() const {
    return GetConfiguration().ToJSON();
}

void TVantrelSkyBox::FromJSON(const TJSONObject& AJson) {
    // The record starts from the defaults, not from the present settings: whatever the JSON reader
    // leaves untouched goes back to its default.
    TSkyBoxShaderData data = TSkyBoxShaderData::Create(0);
    data.FromJSON(AJson);
    // Applied last, so the sky keeps its old settings when reading raises.
    SetConfiguration(data);
}

void TVantrelSkyBox::SaveToStream(TStream& AStream) const {
    const std::string text = ToJSON()->ToJSON();
    // Writes the bare text with no length or terminator, which is why ReadSkyBoxSettings takes
    // everything up to the end of the stream.
    AStream.WriteBuffer(text.data(), int64_t(text.size()));
}

void TVantrelSkyBox::SaveToFile(const std::string& AFileName) const {
    // The text is complete before the file is touched, so a failure while building it leaves an
    // existing file alone.
    const std::string text = ToJSON()->ToJSON();
    WriteFileAtomically(AFileName, text.data(), text.size());
}

void TVantrelSkyBox::LoadFromStream(TStream& AStream) {
    // The stream is read and parsed in full before any setting changes.
    SetConfiguration(ReadSkyBoxSettings(AStream));
}

void TVantrelSkyBox::LoadFromFile(const std::string& AFileName) {
    // Opened for reading without locking out other users of the file.
    TFileStream stream(AFileName, fmOpenRead | fmShareDenyNone);
    LoadFromStream(stream);
}

// Needs a stream that knows its size and position. It returns a record without touching any sky
// box, so settings can be read where no component exists.
TSkyBoxShaderData ReadSkyBoxSettings(TStream& AStream) {
    // Takes what lies between the position and the end: size 900 at position 100 gives 800 bytes,
    // and a position past the end gives 0 rather than a negative length.
    const int64_t available = std::max<int64_t>(0, AStream.GetSize() - AStream.GetPosition());
    std::string text(static_cast<std::size_t>(available), '\0');
    // Cut to the number of bytes really read, so a short read leaves no trailing zero characters
    // for the parser.
    text.resize(static_cast<std::size_t>(AStream.Read(text.data(), available)));
    std::unique_ptr<TJSONValue> json;
    try {
        json = TJSONValue::Parse(text);
    } catch (const Exception& e) {
        throw Exception(std::string("TVantrelSkyBox.LoadFromStream(): ") + e.what());
    }
    const auto* object = dynamic_cast<const TJSONObject*>(json.get());
    // Text can be valid JSON and still not be an object, such as an array or a number; that raises
    // as well.
    if (!object)
        RaiseInvalidCast();
    TSkyBoxShaderData result = TSkyBoxShaderData::Create(0);
    result.FromJSON(*object);
    return result;
}

// Setting accessors

TAlphaColor TVantrelSkyBox::GetDiffuse() const {
    return SkyMaterial()->GetDiffuse().ToAlphaColor();
}
void TVantrelSkyBox::SetDiffuse(TAlphaColor AValue) {
    SkyMaterial()->SetDiffuse(Float(AValue));
}
TAlphaColor TVantrelSkyBox::GetEmissive() const {
    return SkyMaterial()->GetEmissive().ToAlphaColor();
}
void TVantrelSkyBox::SetEmissive(TAlphaColor AValue) {
    SkyMaterial()->SetEmissive(Float(AValue));
}
TAlphaColor TVantrelSkyBox::GetStarColor() const {
    return SkyMaterial()->GetStarColor().ToAlphaColor();
}
void TVantrelSkyBox::SetStarColor(TAlphaColor AValue) {
    SkyMaterial()->SetStarColor(Float(AValue));
}
TAlphaColor TVantrelSkyBox::GetCloudColor() const {
    return SkyMaterial()->GetCloudColor().ToAlphaColor();
}
void TVantrelSkyBox::SetCloudColor(TAlphaColor AValue) {
    SkyMaterial()->SetCloudColor(Float(AValue));
}
bool TVantrelSkyBox::GetCrescent() const {
    return SkyMaterial()->GetCrescent();
}
void TVantrelSkyBox::SetCrescent(bool AValue) {
    SkyMaterial()->SetCrescent(AValue);
}
TPointF TVantrelSkyBox::GetCrescentOfs() const {
    return SkyMaterial()->GetCrescentOfs();
}
void TVantrelSkyBox::SetCrescentOfs(const TPointF& AValue) {
    SkyMaterial()->SetCrescentOfs(AValue);
}
float TVantrelSkyBox::GetCrescentOfsX() const {
    return GetCrescentOfs().X;
}
void TVantrelSkyBox::SetCrescentOfsX(float AValue) {
    // The material takes the offset only as a pair, so the other half is read back first: with
    // (0.2, 0.5), setting X to 0.3 stores (0.3, 0.5).
    SetCrescentOfs({AValue, GetCrescentOfs().Y});
}
float TVantrelSkyBox::GetCrescentOfsY() const {
    return GetCrescentOfs().Y;
}
void TVantrelSkyBox::SetCrescentOfsY(float AValue) {
    SetCrescentOfs({GetCrescentOfs().X, AValue});
}
TVector3D TVantrelSkyBox::GetMieKCoefficient() const {
    return SkyMaterial()->GetMieKCoefficient();
}
void TVantrelSkyBox::SetMieKCoefficient(const TVector3D& AValue) {
    SkyMaterial()->SetMieKCoefficient(AValue);
}
float TVantrelSkyBox::GetMieKCoefficientComponent(int AIndex) const {
    const TVector3D value = GetMieKCoefficient();
    const float components[] = {value.X, value.Y, value.Z, value.W};
    // An index outside 0 to 3 reads as 0 instead of raising.
    return AIndex >= 0 && AIndex < 4 ? components[AIndex] : 0.0f;
}
void TVantrelSkyBox::SetMieKCoefficientComponent(int AIndex, float AValue) {
    // A bad index is ignored before anything is read or written.
    if (AIndex < 0 || AIndex >= 4)
        return;
    TVector3D value = GetMieKCoefficient();
    // The pointers lead into the local copy; nothing reaches the material until the whole vector
    // is set back. Index 3, for example, changes W and writes X, Y and Z back unchanged.
    float* components[] = {&value.X, &value.Y, &value.Z, &value.W};
    *components[AIndex] = AValue;
    SetMieKCoefficient(value);
}
TPoint3D TVantrelSkyBox::GetPrimaries() const {
    return SkyMaterial()->GetPrimaries();
}
void TVantrelSkyBox::SetPrimaries(const TPoint3D& AValue) {
    SkyMaterial()->SetPrimaries(AValue);
}
float TVantrelSkyBox::GetPrimariesComponent(int AIndex) const {
    const TPoint3D value = GetPrimaries();
    const float components[] = {value.X, value.Y, value.Z};
    // Index 0, 1 and 2 are the published PrimariesA, PrimariesB and PrimariesC; any other index
    // reads as 0.
    return AIndex >= 0 && AIndex < 3 ? components[AIndex] : 0.0f;
}
void TVantrelSkyBox::SetPrimariesComponent(int AIndex, float AValue) {
    if (AIndex < 0 || AIndex >= 3)
        return;
    TPoint3D value = GetPrimaries();
    // Same scheme as for the Mie coefficient: one component of a copy is changed, then all three
    // are written back.
    float* components[] = {&value.X, &value.Y, &value.Z};
    *components[AIndex] = AValue;
    SetPrimaries(value);
}
int TVantrelSkyBox::GetCloudIterations() const {
    return SkyMaterial()->GetCloudIterations();
}
void TVantrelSkyBox::SetCloudIterations(int AValue) {
    SkyMaterial()->SetCloudIterations(AValue);
}

namespace {
// Counts Initialize calls not yet matched by a Finalize. It is a plain int without a lock, so the
// two functions must not run at the same time on different threads.
int GSkyBoxUsers = 0;
}

void InitializeSkyBox() {
    // Only the step from 0 to 1 registers; after two calls it takes two Finalize calls to undo it.
    if (GSkyBoxUsers++ > 0)
        return;
    // The material side is set up before the class that depends on it becomes known to the
    // streaming system; FinalizeSkyBox goes in the reverse order.
    InitializeSkyBoxMaterial();
    RegisterFmxClasses({TVantrelSkyBox::StaticClass()});
}

void FinalizeSkyBox() {
    // A surplus call returns at the first test, so the count cannot fall below 0 and upset a later
    // Initialize.
    if (GSkyBoxUsers == 0 || --GSkyBoxUsers > 0)
        return;
    UnRegisterClass(TVantrelSkyBox::StaticClass());
    FinalizeSkyBoxMaterial();
}

} // namespace Vantrel
