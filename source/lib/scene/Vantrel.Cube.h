// A unit box centred on the origin, built in code: each of the six faces is a grid of quads
// (SubdivisionsWidth along X, SubdivisionsHeight along Y, SubdivisionsDepth along Z). By default
// the geometry moves into a static GPU buffer set held by the cube's own stand-alone mesh
// definition, so the mesh data stays empty. The sky box draws with it.
#pragma once

#include "lib/scene/Vantrel.Mesh.h"

namespace Vantrel {

class TVantrelCube : public TVantrelMesh {
    PLATFORM_CLASS(TVantrelCube, TVantrelMesh)
    PLATFORM_HEARS_LINKS_ONLY(TVantrelCube)
    PLATFORM_FIELDS(PLATFORM_FIELD(FSubdivisionsWidth), PLATFORM_FIELD(FSubdivisionsHeight),
                    PLATFORM_FIELD(FSubdivisionsDepth))
public:
    const std::type_info& MeshDrawClass() const override { return typeid(TVantrelCube); }
    explicit TVantrelCube(Platform::TComponent* AOwner);
    void AfterConstruction() override;

    int GetSubdivisionsWidth() const { return FSubdivisionsWidth; }
    int GetSubdivisionsHeight() const { return FSubdivisionsHeight; }
    int GetSubdivisionsDepth() const { return FSubdivisionsDepth; }
    // Nothing for the current count; otherwise the count (at least 1) and a static rebuild.
    void SetSubdivisionsWidth(int AValue);
    void SetSubdivisionsHeight(int AValue);
    void SetSubdivisionsDepth(int AValue);

    void Resize3D() override;
    // Fills the mesh data with the faces (bottom and top rows along Z, front and back rows along
    // Y, right and left rows along Y again); with AIsStatic the geometry then goes to the GPU.
    virtual void RebuildMesh(bool AIsStatic);
    // Hands the mesh data's geometry to the definition and makes the definition static; the mesh
    // data is left empty.
    void CreateStaticBuffer();

private:
    void SetSubdivisions(int& AField, int AValue);

    int FSubdivisionsWidth = 1;
    int FSubdivisionsHeight = 1;
    int FSubdivisionsDepth = 1;
};

void InitializeCube();
void FinalizeCube();

} // namespace Vantrel
