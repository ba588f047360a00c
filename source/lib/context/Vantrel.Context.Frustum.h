// The view frustum of a camera: its shape, its eight corners and six inward planes, with the
// containment tests the culling and the shadow passes use.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "platform/runtime/Platform.Types3D.h"
#include "platform/scene3d/Platform.MeshData.h"

namespace Vantrel {

// Corner indices: 0 far top left, 1 far top right, 2 far bottom left, 3 far bottom right,
// 4 near top left, 5 near top right, 6 near bottom left, 7 near bottom right.
using TFrustumCorners = std::array<Platform::TPoint3D, 8>;
// Plane indices: 0 top, 1 bottom, 2 left, 3 right, 4 near, 5 far; (x, y, z) the inward normal,
// w = d; a point p is inside a plane when normal . p + d > 0.
using TVantrelFrustumType = std::array<Platform::TVector3D, 6>;

enum class TVantrelContainmentType : std::uint8_t { Contains, Disjoint, Intersects };

struct TVantrelFrustum {
    float FFOV = 0;
    float FRatio = 0;
    float FNearD = 0;
    float FFarD = 0;
    Platform::TPoint3D FPos;
    Platform::TPoint3D FDir;
    Platform::TPoint3D FUp;
    Platform::TPoint3D FRight;
    float FNearH = 0, FNearW = 0;
    float FFarH = 0, FFarW = 0;
    TFrustumCorners FCorners{};
    TVantrelFrustumType FPlanes{};

    // From the projection and view matrices (the camera basis from the view matrix) and the
    // camera position.
    static TVantrelFrustum Create(const Platform::TMatrix3D& AProjMatrix,
                                  const Platform::TMatrix3D& AViewMatrix, const Platform::TPoint3D& ACamPos);
    // AFOV: the full vertical field of view in degrees.
    static TVantrelFrustum Create(float AFOV, float AAspectRatio, float ANearDist, float AFarDist,
                                  const Platform::TPoint3D& ACameraPos, const Platform::TPoint3D& ACameraDir,
                                  const Platform::TPoint3D& AUp, const Platform::TPoint3D& ARight);
    static TVantrelFrustum Create(const Platform::TMatrix3D& AProjMatrix,
                                  const Platform::TPoint3D& ACameraPos, const Platform::TPoint3D& ACameraDir,
                                  const Platform::TPoint3D& AUp, const Platform::TPoint3D& ARight);

    void Calculate(float AFOV, float AAspectRatio, float ANearDist, float AFarDist,
                   const Platform::TPoint3D& ACameraPos, const Platform::TPoint3D& ACameraDir,
                   const Platform::TPoint3D& AUp, const Platform::TPoint3D& ARight);
    void Calculate(const Platform::TMatrix3D& AProjMatrix, const Platform::TMatrix3D& AViewMatrix);
    // FOV, aspect ratio, near and far read back from the projection matrix's m11, m22, m33, m43.
    void Calculate(const Platform::TMatrix3D& AProjMatrix, const Platform::TPoint3D& ACameraPos,
                   const Platform::TPoint3D& ACameraDir, const Platform::TPoint3D& AUp,
                   const Platform::TPoint3D& ARight);

    float FOV() const { return FFOV; }
    float AspectRatio() const { return FRatio; }
    float NearDistance() const { return FNearD; }
    float FarDistance() const { return FFarD; }
    const Platform::TPoint3D& CameraPos() const { return FPos; }
    const Platform::TPoint3D& CameraDirection() const { return FDir; }
    const Platform::TPoint3D& Up() const { return FUp; }
    const Platform::TPoint3D& Right() const { return FRight; }
    const TFrustumCorners& Corners() const { return FCorners; }
    const TVantrelFrustumType& Planes() const { return FPlanes; }

    // Strictly inside all six planes (a point on a plane is outside).
    bool IsPointInFrustum(const Platform::TPoint3D& APoint) const;
    // APlane: the zero vector when inside, else the first plane in index order that rejects it.
    bool IsPointInFrustum(const Platform::TPoint3D& APoint, Platform::TVector3D& APlane) const;
    // False once a plane has the centre at ARadius or more behind it.
    bool IsSphereInFrustum(const Platform::TPoint3D& ACenter, float ARadius) const;
    // ASize is half the side: the corners are ACenter +- ASize. False once a plane has no corner
    // strictly inside it.
    bool IsCubeInFrustum(const Platform::TPoint3D& ACenter, float ASize) const;
    // True at the first plane the box straddles, without testing the remaining planes; false at
    // a plane with every corner outside; true when every corner is inside every plane.
    bool IsAABBInFrustum(const Platform::TBoundingBox& ABox) const;
    // False when the box lies wholly outside any one of the six planes (no corner strictly inside
    // it): every plane is tested, so a box straddling one plane and outside another is rejected.
    // What it rejects cannot show in the picture; what it keeps may still lie outside near a corner
    // of the frustum, where no single plane has the whole box behind it.
    bool BoxMayBeVisible(const Platform::TBoundingBox& ABox) const;
    Platform::TBoundingBox ToBoundingBox() const;
    // The edges as a line list: 8 vertices (near rectangle, then far rectangle) and 48 indices.
    // Missing buffers are made (position only; 16-bit indices); given ones are grown to fit.
    void ToGeometry(std::unique_ptr<Platform::TVertexBuffer>& AVertexBuffer,
                    std::unique_ptr<Platform::TIndexBuffer>& AIndexBuffer) const;
    // Divides plane ASide's four values by the length of its normal.
    void Normalize(int ASide);
    static void NormalizePlane(TVantrelFrustumType& APlanes, int ASide);
};

} // namespace Vantrel
