// The scene's sky: a large cube (500 on each side, mirrored on Y) drawn around the scene with the
// sky material, procedural, from six face pictures, or blank. Every sky setting is a published
// property so forms keep it, and the whole set saves and loads as one small JSON object. The
// viewport draws sky boxes first and never culls or picks them.
#pragma once

#include "lib/context/Vantrel.Context.Texturing.h"
#include "lib/materials/Vantrel.Material.SkyBox.h"
#include "lib/scene/Vantrel.Cube.h"

#include <array>
#include <string>

namespace Platform {
class TBitmap;
class TStream;
} // namespace Platform

namespace Vantrel {

class TVantrelSkyBox : public TVantrelCube {
    PLATFORM_CLASS(TVantrelSkyBox, TVantrelCube)
public:
    explicit TVantrelSkyBox(Platform::TComponent* AOwner);
    void AfterConstruction() override;
    ~TVantrelSkyBox() override;

    TVantrelSkyBoxMaterialSource* SkyMaterialSource() const { return FMaterial; }
    TVantrelSkyBoxMaterial* SkyMaterial() const { return FMaterial ? FMaterial->SkyMaterial() : nullptr; }
    // Whether a form writes MaterialSource: not while it is the sky's own.
    bool MaterialSourceStored() const;

    TVantrelSkyBoxMode GetMode() const;
    // Also rebuilds the cube (the geometry is the same in every mode).
    void SetMode(TVantrelSkyBoxMode AValue);
    bool GetAllowFog() const;
    void SetAllowFog(bool AValue);
    Platform::TPoint3D GetSize() const;
    void SetSize(const Platform::TPoint3D& AValue);

    // The face picture (owned by the sky box).
    Platform::TBitmap* GetTexture(TVantrelCubeMapFace AFace) const;
    // Copies AValue into the face; it must be square with a power-of-two side, else "Invalid
    // skybox texture size! ..." is raised and nothing changes.
    void SetTexture(TVantrelCubeMapFace AFace, Platform::TBitmap* AValue);
    // Six files APath + tag + AFileExt, in the order negz, posz, posy, negy, negx, posx.
    void LoadCubeMapFacesFromPath(const std::string& APath, const std::string& AFileExt);

    Platform::TBitmap* GetRightSide() const;
    void SetRightSide(Platform::TBitmap* AValue);
    Platform::TBitmap* GetLeftSide() const;
    void SetLeftSide(Platform::TBitmap* AValue);
    Platform::TBitmap* GetTopSide() const;
    void SetTopSide(Platform::TBitmap* AValue);
    Platform::TBitmap* GetBottomSide() const;
    void SetBottomSide(Platform::TBitmap* AValue);
    Platform::TBitmap* GetBackSide() const;
    void SetBackSide(Platform::TBitmap* AValue);
    Platform::TBitmap* GetFrontSide() const;
    void SetFrontSide(Platform::TBitmap* AValue);

    // The material's whole record; writing copies it unclamped.
    TSkyBoxShaderData GetConfiguration() const;
    void SetConfiguration(const TSkyBoxShaderData& AProps);
    std::unique_ptr<Platform::TJSONObject> ToJSON() const;
    void FromJSON(const Platform::TJSONObject& AJson);
    // Compact JSON, UTF-8 without a byte-order mark, at the stream's position.
    void SaveToStream(Platform::TStream& AStream) const;
    // Writes a temporary file beside AFileName and renames it over the name.
    void SaveToFile(const std::string& AFileName) const;
    // The bytes from the stream's position to its end as one JSON object. Text that is not JSON,
    // or JSON that is not an object, raises and leaves every setting as it was.
    void LoadFromStream(Platform::TStream& AStream);
    void LoadFromFile(const std::string& AFileName);

    // The sky settings, read from and written to the material (its writers clamp).
    Platform::TAlphaColor GetDiffuse() const;
    void SetDiffuse(Platform::TAlphaColor AValue);
    Platform::TAlphaColor GetEmissive() const;
    void SetEmissive(Platform::TAlphaColor AValue);
    Platform::TAlphaColor GetStarColor() const;
    void SetStarColor(Platform::TAlphaColor AValue);
    Platform::TAlphaColor GetCloudColor() const;
    void SetCloudColor(Platform::TAlphaColor AValue);
    bool GetCrescent() const;
    void SetCrescent(bool AValue);
    Platform::TPointF GetCrescentOfs() const;
    void SetCrescentOfs(const Platform::TPointF& AValue);
    float GetCrescentOfsX() const;
    void SetCrescentOfsX(float AValue);
    float GetCrescentOfsY() const;
    void SetCrescentOfsY(float AValue);
    Platform::TVector3D GetMieKCoefficient() const;
    void SetMieKCoefficient(const Platform::TVector3D& AValue);
    // One component (0 to 3); an index out of range reads 0 and writes nothing.
    float GetMieKCoefficientComponent(int AIndex) const;
    void SetMieKCoefficientComponent(int AIndex, float AValue);
    Platform::TPoint3D GetPrimaries() const;
    void SetPrimaries(const Platform::TPoint3D& AValue);
    float GetPrimariesComponent(int AIndex) const;
    void SetPrimariesComponent(int AIndex, float AValue);
    int GetCloudIterations() const;
    void SetCloudIterations(int AValue);

    void RebuildMesh(bool AIsStatic) override;
    void Render() override;
    // The copy draws with the sky material its constructor made: it takes the source's mode, fog
    // switch, settings and faces.
    void DoDuplicate(Platform::TComponent* ASource, TVantrelDuplicator* ADuplicator) override;

protected:
    // Its material source goes with it, freed as an owned component before the destructor runs.
    void Notification(Platform::TComponent* AComponent, Platform::TOperation AOperation) override;
    virtual void CreateTextures();
    virtual void DestroyTextures();
    // Copies the face pictures into the material's cube map once after they changed.
    virtual void DoUpdateCubeMap();

private:
    void DoCubeMapChanged(Platform::TObject* ASender);

    bool FDoUpdateCubeMap = false;
    std::array<TVantrelTextureBitmap*, 6> FTextures{};
    TVantrelSkyBoxMaterialSource* FMaterial = nullptr;
};

// The settings of a sky-box JSON document read from the stream's position to its end: text that
// is not JSON raises "TVantrelSkyBox.LoadFromStream(): " and the parser's message, JSON of another
// kind than an object the invalid-cast error.
TSkyBoxShaderData ReadSkyBoxSettings(Platform::TStream& AStream);

void InitializeSkyBox();
void FinalizeSkyBox();

} // namespace Vantrel
