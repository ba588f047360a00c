// Geometry generators over a mesh's vertex and index buffers: spherical texture coordinates, face
// normals, smooth normals, tangents and binormals. Mesh definitions run them on their own buffers
// and on the platform mesh data they fill.
//
// Indices come from files, so every generator skips a triangle that names a vertex the buffer lacks
// (it neither reads nor writes through it); its face normal is zero.
#pragma once

#include "platform/runtime/Platform.Types3D.h"
#include "platform/scene3d/Platform.MeshData.h"

#include <cstdint>
#include <span>
#include <vector>

namespace Vantrel {

// How CalcSmoothNormals joins the faces around a vertex.
enum TMeshDefCalculateNormalMethod : uint8_t { cnmDefault = 0, cnmFastest = 1, cnmSlowest = 2 };

// The key of the cnmSlowest grouping: a vertex and a face normal scaled and rounded, so faces around
// the vertex whose normals agree at that precision count as one direction.
struct TMeshDefVertexSmoothNormalInfo {
    int32_t VertexId = 0;
    int32_t ScaledRoundedX = 0;
    int32_t ScaledRoundedY = 0;
    int32_t ScaledRoundedZ = 0;
    friend bool operator==(const TMeshDefVertexSmoothNormalInfo&,
                           const TMeshDefVertexSmoothNormalInfo&) = default;
};

// The vertex positions and the triangles (three indices each, whole triangles only) of a mesh, read
// once so the generators do not go through the checked accessors per corner.
struct TMeshTriangles {
    std::vector<Platform::TPoint3D> Positions;
    std::vector<uint32_t> Indices;

    TMeshTriangles(const Platform::TVertexBuffer& AVertices, const Platform::TIndexBuffer& AIndices);
    int TriangleCount() const { return static_cast<int>(Indices.size() / 3); }
    bool Valid(int ATriangle) const {
        const size_t count = Positions.size();
        const uint32_t* t = &Indices[3 * size_t(ATriangle)];
        return t[0] < count && t[1] < count && t[2] < count;
    }
};

// Texture coordinate set 0 of vertices AStartIdx .. AStopIdx (clamped to the buffer): the direction
// from the box centre, u = asin(x) / pi + 0.5 and v = asin(y) / pi + 0.5.
void CalcSphericalTexCoords(Platform::TVertexBuffer& AVertices, const Platform::TBoundingBox& ABox,
                            int AStartIdx, int AStopIdx);

// One normal per triangle, normalize((B - A) x (B - C)); with APropagate also written into the
// corners, in the order A, C, B (a vertex shared by triangles keeps the last).
std::vector<Platform::TPoint3D> CalcFaceNormals(Platform::TVertexBuffer& AVertices,
                                                const Platform::TIndexBuffer& AIndices, bool APropagate);

// Smooth normals from the face normals (one per triangle, as CalcFaceNormals gives them).
// Welded: each vertex sums the face normal of every triangle corner within AWeldEpsilon of its
// position (a triangle once per such corner), so vertices at one place share a normal whatever their
// indices. A grid of cells at least AWeldEpsilon wide finds those corners, and they are summed in
// index order, which is the result of comparing every vertex with every corner.
void CalcSmoothNormalsWelded(Platform::TVertexBuffer& AVertices, const Platform::TIndexBuffer& AIndices,
                             std::span<const Platform::TPoint3D> AFaceNormals, float AWeldEpsilon);
// By index: each vertex sums the face normals of the triangles that use it.
void CalcSmoothNormalsByIndex(Platform::TVertexBuffer& AVertices, const Platform::TIndexBuffer& AIndices,
                              std::span<const Platform::TPoint3D> AFaceNormals);
// By direction: the faces around a vertex whose normals agree once scaled by 1 / AWeldEpsilon
// (10000 for a non-positive epsilon) and rounded count as one direction. Scaled values beyond the
// 32-bit range saturate.
void CalcSmoothNormalsByDirection(Platform::TVertexBuffer& AVertices, const Platform::TIndexBuffer& AIndices,
                                  std::span<const Platform::TPoint3D> AFaceNormals, float AWeldEpsilon);

// Tangents and binormals from texture coordinate set 0 in the engine's frame: the tangent is the
// normalised u direction crossed with the normal (its sign following the v direction), the binormal
// the tangent crossed with the normal. Needs Normal, Tangent and BiNormal in the format; does
// nothing otherwise.
void CalcTangentBinormals(Platform::TVertexBuffer& AVertices, const Platform::TIndexBuffer& AIndices);

} // namespace Vantrel
