// A mesh that turns a height-map picture into a grid of triangles: each grid vertex is lifted by
// the red channel of the pixel under it. The terrain owns its mesh definition, builds the grid
// into its mesh data and hands it to the definition, which by default keeps it in a static GPU
// buffer (the CPU copy is then dropped). Drawing, materials and ray casts are the mesh's; the
// terrain adds dots and grid lines for inspection, decimation and pictures from the random
// generators.
//
// Every property change rebuilds the grid, except while the form is loading (Loaded builds it
// once, always static and undecimated) or inside BeginUpdate/EndUpdate (the last EndUpdate
// builds it once).
#pragma once

#include "lib/scene/Vantrel.Mesh.h"
#include "lib/scene/Vantrel.Terrain.Algorithm.h"
#include "platform/runtime/Platform.Types3D.h"

namespace Platform {
class TBitmap;
class TColorMaterial;
} // namespace Platform

namespace Vantrel {

class TVantrelTerrain : public TVantrelMesh {
    PLATFORM_CLASS(TVantrelTerrain, TVantrelMesh)
    // The height map and the dot material are the copy's own objects, filled by DoDuplicate: a
    // field copy would rebuild the terrain into the definition it still shares with the source.
    PLATFORM_FIELDS(PLATFORM_FIELD(FTwoFace), PLATFORM_FIELD(FHeightScale), PLATFORM_FIELD(FSmoothing),
                    PLATFORM_FIELD(FShowVertices), PLATFORM_FIELD(FShowGrid),
                    PLATFORM_FIELD(FSubdivisionsWidth), PLATFORM_FIELD(FSubdivisionsHeight),
                    PLATFORM_FIELD(FStaticBuffering), PLATFORM_FIELD(FAutoDecimate))
public:
    const std::type_info& MeshDrawClass() const override { return typeid(TVantrelTerrain); }
    static constexpr int DefaultResolution = 128;
    static constexpr int MaxSmoothing = 20;

    explicit TVantrelTerrain(Platform::TComponent* AOwner);
    // Drops a static-buffer switch still queued for this terrain, then frees the picture, the dot
    // material and the definition.
    ~TVantrelTerrain() override;
    void AfterConstruction() override;

    bool TwoFace() const { return FTwoFace; }
    virtual void SetTwoFace(bool AValue);
    virtual int GetResolutionX() const { return FSubdivisionsWidth; }
    virtual void SetResolutionX(int AValue);
    virtual int GetResolutionY() const { return FSubdivisionsHeight; }
    virtual void SetResolutionY(int AValue);
    virtual Platform::TPoint GetResolution() const { return {FSubdivisionsWidth, FSubdivisionsHeight}; }
    virtual void SetResolution(const Platform::TPoint& AValue);
    void SetXYResolution(int AX, int AY) { SetResolution({AX, AY}); }
    Platform::TBitmap* HeightMap() const { return FHeightMap.get(); }
    // Copies the picture into the terrain's own.
    virtual void SetHeightMap(const Platform::TBitmap* AValue);
    float HeightScale() const { return FHeightScale; }
    virtual void SetHeightScale(float AValue);
    int Smoothing() const { return FSmoothing; }
    // Held to 0..MaxSmoothing.
    virtual void SetSmoothing(int AValue);
    bool ShowVertices() const { return FShowVertices; }
    void SetShowVertices(bool AValue) { FShowVertices = AValue; }
    bool ShowGrid() const { return FShowGrid; }
    void SetShowGrid(bool AValue) { FShowGrid = AValue; }
    virtual Platform::TAlphaColor GetVerticeColor() const;
    virtual void SetVerticeColor(Platform::TAlphaColor AValue);
    bool StaticBuffering() const { return FStaticBuffering; }
    virtual void SetStaticBuffering(bool AValue);
    bool AutoDecimate() const { return FAutoDecimate; }
    virtual void SetAutoDecimate(bool AValue);

    // The control's update bracket; the last EndUpdate rebuilds once.
    void BeginUpdate() override;
    void EndUpdate() override;

    // Rebuilds unless loading or inside an update bracket.
    virtual void UpdateTerrain();
    // Builds the grid from the picture, decimates it when asked, hands it to the definition and
    // queues the definition's static switch (made on the main thread at the next drain).
    void RebuildTerrain(bool AStaticBuffering, bool ADecimate);
    // A picture from a generator of that kind with its defaults.
    void RandomTerrain(TRandomTerrainAlgorithmType AAlgorithm, bool AStaticBuffering, bool ADecimate);
    // A picture from AAlgorithm (nothing for null); the generator stays the caller's.
    void RandomTerrain(TRandomTerrainAlgorithm* AAlgorithm, bool AStaticBuffering, bool ADecimate);
    // Decimates the mesh data only (not the definition or its GPU buffer).
    virtual void Decimate(float ARatio, float AAgression, float ATolerance);

    Platform::TMatrix3D GetMeshMatrix() override { return TVantrelMesh::GetMeshMatrix(); }
    // The mesh's answer, found by walking the grid cells under the ray (only those) while the
    // definition still holds the grid as built; the mesh's own search otherwise (decimated).
    bool RayCastIntersect(const Platform::TVector3D& ARayPos, const Platform::TVector3D& ARayDir,
                          Platform::TVector3D& AIntersection, Platform::TVector3D& ANormal) override;
    void Render() override { TVantrelMesh::Render(); }
    // The dots and the grid lines in place of the mesh's wireframe and normals.
    void DoOnRenderControls(Platform::TObject* ASender, Platform::TContext3D* AContext) override;
    // The copy takes the source's height map and dot colour without a rebuild: its definition is
    // already a clone of the source's built one.
    void DoDuplicate(Platform::TComponent* ASource, TVantrelDuplicator* ADuplicator) override;

protected:
    void Loaded() override;
    void DefineProperties(Platform::TFiler* AFiler) override;
    virtual void DoOnHeightMapChanged(Platform::TBitmap* ASender);

private:
    bool FTwoFace = false;
    Platform::TObjectPtr<Platform::TBitmap> FHeightMap;
    float FHeightScale = 1.0f;
    int FSmoothing = 0;
    bool FShowVertices = false;
    bool FShowGrid = false;
    Platform::TObjectPtr<Platform::TColorMaterial> FDotMaterial;
    int FSubdivisionsWidth = DefaultResolution;
    int FSubdivisionsHeight = DefaultResolution;
    bool FStaticBuffering = true;
    bool FAutoDecimate = false;
};

} // namespace Vantrel
