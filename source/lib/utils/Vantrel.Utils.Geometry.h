// Collision primitives (boxes, oriented boxes, segments, planes, triangles), their overlap tests
// by separating axes and their ray casts; the triangle octree that picks meshes with rays; and
// the bounding-box helper.
//
// Two plane conventions live side by side: the constructors from a normal and a point or from
// three points, and SignedDistance, describe Normal·X + Distance = 0; TTriangle::ToPlane,
// Contains, ClosestPoint, IntersectsWith and the ray casts use Normal·X = Distance. Triangles
// only meet planes made by ToPlane, so their casts agree.
//
// Floating-point exceptions are masked: a division by zero gives an infinity, never a trap.
#pragma once

#include "lib/utils/Vantrel.Utils.Matrices.h"
#include "platform/runtime/Platform.Types3D.h"
#include "platform/scene3d/Platform.MeshData.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace Vantrel {

using Platform::TBoundingBox;
using Platform::TMatrix3D;
using Platform::TPoint3D;
using Platform::TVector3D;

struct TAABB;
struct TOBB;
struct TTriangle;
struct TBVHGeometry;
class TBVHPicking;

struct TRaycastData {
    TPoint3D Start;
    TPoint3D Dir;
    float T = 0;   // end-point parameter
    float Toi = 0; // time of impact
    TPoint3D Normal;

    // Fills Start, Dir and T; Toi and Normal stay.
    void Set(const TPoint3D& AStart, const TPoint3D& ADir, float AT) {
        Start = AStart;
        Dir = ADir;
        T = AT;
    }
    TPoint3D GetImpactPoint() const { return Start + Dir * Toi; }
};

struct TRaycastResult {
    float T = 0;
    TPoint3D Normal;
    bool Hit = false;
    TPoint3D Point;
};

struct TInterval {
    float Min = 0;
    float Max = 0;
};

struct TEdge {
    TPoint3D Start;
    TPoint3D Stop;
};

struct THalfSpace {
    TPoint3D Normal;
    float Distance = 0;
};

struct TSphere {
    TPoint3D Position;
    float Radius = 0;
};

// low when low > v; else high when v > high; else v.
float ClampVLH(float AValue, float ALow, float AHigh);
// Relative equality: |x - y| <= max(1, |x|, |y|) * 1e-8.
bool CMP(float AX, float AY);
// Overlap of two boxes, touching included.
bool AABBToAABB(const TAABB& A, const TAABB& B);
TAABB Combine(const TAABB& A, const TAABB& B);
// AOnto * ((AV · AOnto) / |AOnto|²).
TPoint3D Project(const TPoint3D& AV, const TPoint3D& AOnto);
// A surface normal carried into the space a matrix maps to, given that matrix's inverse: the
// inverse's transpose applied (so the normal stays across the surface under any scale or shear),
// then normalised.
TPoint3D TransformNormal(const TPoint3D& ANormal, const TMatrix3D& AInverse);
TInterval GetInterval(const TTriangle& ATriangle, const TPoint3D& AAxis);
TInterval GetInterval(const TAABB& ABox, const TPoint3D& AAxis);
TInterval GetInterval(const TOBB& ABox, const TPoint3D& AAxis);
bool OverlapOnAxis(const TAABB& ABox, const TTriangle& ATriangle, const TPoint3D& AAxis);
bool OverlapOnAxis(const TOBB& ABox, const TTriangle& ATriangle, const TPoint3D& AAxis);
bool OverlapOnAxis(const TTriangle& A, const TTriangle& B, const TPoint3D& AAxis);

struct TAABB {
    TPoint3D Min;
    TPoint3D Max;

    // A box of that size centred on the origin.
    static TAABB Create(float AX, float AY, float AZ);
    static TAABB CreateFromOrigin(const TPoint3D& AOrigin, const TPoint3D& ASize, const TPoint3D& AOffset);
    static TAABB FromMinMax(const TPoint3D& AMin, const TPoint3D& AMax) { return {AMin, AMax}; }
    // Min = (Left, Top, Near), Max = (Right, Bottom, Far).
    static TAABB FromBoundingBox(const TBoundingBox& ABox);

    TAABB Combine(const TAABB& AOther) const { return Vantrel::Combine(*this, AOther); }
    TPoint3D GetSize() const;
    TPoint3D GetExtent() const { return GetSize() * 0.5f; }
    TPoint3D GetPosition() const { return Min + GetExtent(); }
    // 0 (minX, minY, minZ), 1 (maxX, minY, minZ), 2 (minX, maxY, minZ), 3 (maxX, maxY, minZ),
    // 4..7 the same at maxZ.
    std::array<TPoint3D, 8> GetCorners() const;
    // Six planes (normal in X, Y, Z, distance in W) through corners (3,1,0), (7,5,4), (1,0,4),
    // (3,2,6), (3,1,5), (2,0,4).
    std::vector<TVector3D> GetPlanes() const;
    // Moves the box by APosition; the box has no orientation, so ARotation is not used.
    void Transform(const TPoint3D& APosition, const TMat3& ARotation);
    TAABB Inflate(float AF) const;
    // Nearest (farthest) of the centre and the eight corners; the first one wins a tie.
    void GetClosestPointAndDistance(const TPoint3D& AP, TPoint3D& APoint, float& ADistance) const;
    void GetFarestPointAndDistance(const TPoint3D& AP, TPoint3D& APoint, float& ADistance) const;
    bool Contains(const TPoint3D& AP) const;
    bool Contains(const TAABB& ABox) const;
    float SurfaceArea() const;
    // Slab cast: the entry parameter, the exit parameter when the ray starts inside, or -1.
    float Raycast(const TRaycastData& ARay) const;
    // The same into a result; a hit's Normal is the outward normal of the face the ray crosses.
    bool Raycast(const TRaycastData& ARay, TRaycastResult& AResult) const;
    TPoint3D GetVertexP(const TPoint3D& ANormal) const;
    TPoint3D GetVertexN(const TPoint3D& ANormal) const;
};

struct TOBB {
    TPoint3D Position; // centre
    TPoint3D Size;     // half extents along the three axes
    TMat3 Orientation; // rows = the box's local X, Y, Z axes

    TOBB() : Orientation(0) {}
    TOBB(const TPoint3D& ASize, const TPoint3D& APosition, const TMat3& AOrientation)
        : Position(APosition), Size(ASize), Orientation(AOrientation) {}

    TPoint3D GetAxis(int AIndex) const { return Orientation.GetRow(AIndex); }
    bool Contains(const TPoint3D& AP) const;
    // Position ± u0 ± u1 ± u2 in the sign order (+,+,+), (−,+,+), (+,−,+), (+,+,−), (−,−,−),
    // (+,−,−), (−,+,−), (−,−,+).
    std::array<TPoint3D, 8> GetCorners() const;
    // Corner pairs (4,5), (5,3), (3,6), (6,4), (7,2), (2,0), (0,1), (1,7), (2,5), (7,4), (0,3), (1,6).
    std::array<TEdge, 12> GetEdges() const;
    TAABB GetAABB() const;
    // The eight corners as vertices with the indices 0..7.
    std::unique_ptr<Platform::TMeshData> ToMeshData() const;
    TPoint3D ClosestPoint(const TPoint3D& AP) const;
    // Slab cast in the box's frame: the hit parameter or -1; a given result is filled.
    float Raycast(const TRaycastData& ARay, TRaycastResult* AResult = nullptr) const;
};

struct TLine {
    TPoint3D Start;
    TPoint3D Stop;

    TLine() = default;
    TLine(const TPoint3D& AStart, const TPoint3D& AStop) : Start(AStart), Stop(AStop) {}
    explicit TLine(const TEdge& AEdge) : Start(AEdge.Start), Stop(AEdge.Stop) {}

    TPoint3D ClosestPoint(const TPoint3D& AP) const;
    bool SphereLinetest(const TPoint3D& ACentre, float ARadius) const;
    bool AABBLinetest(const TAABB& ABox) const;
    bool OBBLinetest(const TOBB& ABox) const;
    bool OBBLinetest(const TOBB& ABox, TRaycastResult& AResult) const;
    bool TriangleLinetest(const TTriangle& ATriangle) const;
    bool Contains(const TPoint3D& AP) const;
    float Length() const;
    float LengthSq() const;
    TPoint3D GetDirection(bool AInverse = false) const;
};

struct TPlane {
    TPoint3D Normal;
    float Distance = 0;

    TPlane() = default;
    TPlane(const TPoint3D& ANormal, float ADistance) : Normal(ANormal), Distance(ADistance) {}
    // Through APoint: Normal = normalised ANormal, Distance = -(APoint · Normal).
    TPlane(const TPoint3D& ANormal, const TPoint3D& APoint);
    // Through three points, normal (P2 − P1) × (P3 − P1) normalised, Distance = -(P1 · Normal).
    TPlane(const TPoint3D& AP1, const TPoint3D& AP2, const TPoint3D& AP3);
    // Normal = the vector as a point (divided by W unless W is within 1e-4 of 0), Distance = W.
    explicit TPlane(const TVector3D& AVector);

    TVector3D ToVector3D() const { return {Normal.X, Normal.Y, Normal.Z, Distance}; }
    float SignedDistance(const TPoint3D& AP) const;
    // One-sided: true for every point on or behind the plane.
    bool Contains(const TPoint3D& AP) const;
    TPoint3D ClosestPoint(const TPoint3D& AP) const;
    bool IntersectsWith(const TOBB& ABox) const;
    bool IntersectsWith(const TAABB& ABox) const;
    // Non-parallel planes always meet; parallel ones only when they coincide.
    bool IntersectsWith(const TPlane& AOther) const;
    // Front-side hits only: the parameter or -1.
    float Raycast(const TRaycastData& ARay) const;
    bool Raycast(const TRaycastData& ARay, TRaycastResult* AResult) const;
};

struct TTriangle {
    TPoint3D A;
    TPoint3D B;
    TPoint3D C;

    TTriangle() = default;
    TTriangle(const TPoint3D& AA, const TPoint3D& AB, const TPoint3D& AC) : A(AA), B(AB), C(AC) {}

    // The corners as three points and as nine singles.
    TPoint3D& Points(int AIndex) { return AIndex == 0 ? A : AIndex == 1 ? B : C; }
    const TPoint3D& Points(int AIndex) const { return AIndex == 0 ? A : AIndex == 1 ? B : C; }
    float Values(int AIndex) const;

    // Whether AP lies inside the prism over the triangle (its distance to the plane is not tested).
    bool Contains(const TPoint3D& AP) const;
    TPlane ToPlane() const;
    TAABB ToAABB() const;
    // 0: (A, B), 1: (B, C), 2: (C, A); AInverse swaps the ends; other indices give a zero segment.
    TLine GetLine(int AIndex, bool AInverse = false) const;
    TPoint3D ClosestPoint(const TPoint3D& AP) const;
    // Parametric closest point (the region method).
    TPoint3D ClosestPoint2(const TPoint3D& AP) const;
    void Transform(const TPoint3D& APosition, const TMat3& ARotation);
    void Transform(const TMatrix3D& AMatrix);
    bool IntersectsWith(const TAABB& ABox) const;
    bool IntersectsWith(const TOBB& ABox) const;
    bool IntersectsWith(const TTriangle& AOther) const;
    bool IntersectsWithRobust(const TTriangle& AOther) const;
    static TPoint3D SatCrossEdge(const TPoint3D& A, const TPoint3D& B, const TPoint3D& C, const TPoint3D& D);
    // Weights of A, B and C.
    TPoint3D Barycentric(const TPoint3D& AP) const;
    TPoint3D Center() const { return (A + B + C) / 3.0f; }
    // Front-face hits only (Dir · ((B − A) × (C − A)) < 0): the parameter or -1. Watertight: of the
    // triangles that share an edge or a corner the ray passes exactly through, one takes the ray
    // (TTriangleRayTest::Inside).
    float Raycast(const TRaycastData& ARay) const;
    bool Raycast(const TRaycastData& ARay, TRaycastResult* AResult) const;
    // The same, giving up before the edge test when the plane is met at ANearerThan from
    // the ray's start or farther: a caller after the nearest hit passes the nearest so far.
    bool Raycast(const TRaycastData& ARay, TRaycastResult* AResult, float ANearerThan) const;
    // Edge casts between this triangle and a box or another triangle; true when any counted.
    bool Raycast(const TOBB& ABox, std::vector<TRaycastResult>& AResults) const;
    bool Raycast(const TTriangle& AOther, std::vector<TRaycastResult>& AResults) const;
};
static_assert(sizeof(TTriangle) == 36);

// ---- Triangle octree

struct TBVHNode {
    TBVHGeometry* Geometry = nullptr;
    TAABB Bounds;
    std::vector<TBVHNode> Children; // empty (a leaf) or exactly 8
    int32_t NumTriangles = 0;
    std::vector<int32_t> Triangles; // indices into the geometry's triangles; empty on inner nodes

    TBVHNode() = default;
    explicit TBVHNode(TBVHGeometry* AGeometry) : Geometry(AGeometry) {}

    bool IntersectsWith(const TAABB& ABox) const;
    // The deepest node along the first overlapping path (children in order 0..7).
    bool IntersectsWith(const TAABB& ABox, const TBVHNode*& ANode) const;
    // Nearest triangle hit over the leaves whose boxes the ray enters; the ray's T is no limit.
    bool Raycast(const TRaycastData& ARay, TRaycastResult& AResult) const;
};

// A mesh's triangles, each corner transformed by a matrix, with an optional octree.
struct TBVHGeometry {
    std::unique_ptr<TBVHNode> Accelerator;
    int32_t NumTriangles = 0;
    std::vector<TTriangle> Triangles;

    TBVHGeometry();
    // Triangle i is (vertex[index[3i+2]], vertex[index[3i+1]], vertex[index[3i]]) × AMatrix.
    // Missing buffers or fewer than 3 indices give an empty geometry; triangles naming a vertex
    // the buffer lacks are left out.
    TBVHGeometry(const Platform::TVertexBuffer* AVertices, const Platform::TIndexBuffer* AIndices,
                 const TMatrix3D& AMatrix);
    TBVHGeometry(const TBVHGeometry&) = delete;
    TBVHGeometry& operator=(const TBVHGeometry&) = delete;
    TBVHGeometry(TBVHGeometry&& AOther) noexcept;
    TBVHGeometry& operator=(TBVHGeometry&& AOther) noexcept;
    ~TBVHGeometry();

    // Corner i % 3 of triangle i / 3.
    TPoint3D& Vertices(int AIndex) { return Triangles[size_t(AIndex / 3)].Points(AIndex % 3); }
    std::unique_ptr<Platform::TMeshData> ToMeshData() const;
    // Through the octree; without one the result is zero-filled and false.
    bool Raycast(const TRaycastData& ARay, TRaycastResult& AResult) const;
    bool IntersectsWith(const TAABB& ABox) const;
    bool IntersectsWith(const TAABB& ABox, const TBVHNode*& ANode) const;

private:
    friend struct TBVHNode;
    friend void AccelerateMeshGeometry(TBVHGeometry* AGeometry);
    friend void FreeMeshGeometry(TBVHGeometry* AGeometry);
    void AdoptTree();
    // The octree laid out for ray queries, made with it and dropped with it.
    std::unique_ptr<TBVHPicking> FPicking;
};

// Whether a triangle of the geometry overlaps the box: breadth first through the octree
// (children queued 7 down to 0), else by a linear scan.
bool MeshToAABB(const TBVHGeometry& AGeometry, const TAABB& ABox);
bool MeshToAABB(const TBVHGeometry& AGeometry, const TAABB& ABox, const TBVHNode*& ANode);
// Splits ANode into eight octants until ADepth - 1 reaches 0, listing each triangle in every
// child whose box it overlaps.
void SplitBVHNode(TBVHNode& ANode, TBVHGeometry& AGeometry, int ADepth);
void FreeBVHNode(TBVHNode& ANode);
// Builds the octree once (three splits below the root); nothing when one exists already.
void AccelerateMeshGeometry(TBVHGeometry* AGeometry);
// Drops the octree; the triangles stay.
void FreeMeshGeometry(TBVHGeometry* AGeometry);

// Operations on the platform's bounding boxes.
struct TBoundingBoxHelper {
    // (left, bottom, near), (right, bottom, near), (right, top, near), (left, top, near), then the
    // same four at far.
    static std::array<TPoint3D, 8> GetCorners(const TBoundingBox& ABox);
    // The normalised box around the eight corners multiplied by AMatrix.
    static TBoundingBox Transform(const TBoundingBox& ABox, const TMatrix3D& AMatrix);
};

// Declared for the model hierarchy; no operations.
struct TModelGeometry {
    TBVHGeometry* FContent = nullptr;
    TAABB FBounds;
    TPoint3D* Position = nullptr;
    TMat3* Rotation = nullptr;
    TModelGeometry* Parent = nullptr;
};

} // namespace Vantrel
