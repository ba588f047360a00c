/*
 * Turns a camera into the eight corners and six planes of its view volume and tests points,
 * spheres and boxes against them. Every Create and Calculate ends in the Calculate that takes a
 * field of view and distances; matrices are first taken apart into those values. The tests read
 * only FPlanes, while ToBoundingBox and ToGeometry read only FCorners, so both have to come from
 * the same Calculate. A point is inside a plane when Side is above zero, which relies on normals
 * that point into the volume.
 */
#include "lib/context/Vantrel.Context.Frustum.h"

#include "lib/utils/Vantrel.Utils.Math.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace Vantrel {

using Platform::TBoundingBox;
using Platform::TMatrix3D;
using Platform::TPoint3D;
using Platform::TVector3D;

namespace {

// Positions in FCorners. Calculate and the corner tables below use these names rather than bare
// numbers.
enum : int {
    FarTopLeft,
    FarTopRight,
    FarBottomLeft,
    FarBottomRight,
    NearTopLeft,
    NearTopRight,
    NearBottomLeft,
    NearBottomRight
};

// The corners each plane is built from, V0, V1, V2.
constexpr int PLANE_CORNERS[6][3] = {
    {NearTopRight, NearTopLeft, FarTopLeft},           // top
    {NearBottomLeft, NearBottomRight, FarBottomRight}, // bottom
    {NearTopLeft, NearBottomLeft, FarBottomLeft},      // left
    {NearBottomRight, NearTopRight, FarBottomRight},   // right
    {NearTopLeft, NearTopRight, NearBottomRight},      // near
    {FarTopRight, FarTopLeft, FarBottomLeft},          // far
};

// Pairs of geometry vertices, one pair per line. The six faces follow one another as near, far,
// right, left, top and bottom with four edges each, so each of the 12 edges appears twice: 6 * 4 *
// 2 = 48 indices.
constexpr std::uint16_t EDGE_INDICES[48] = {0, 1, 1, 2, 2, 3, 3, 0, 4, 5, 5, 6, 6, 7, 7, 4,
                                            1, 2, 2, 6, 6, 5, 5, 1, 0, 3, 3, 7, 7, 4, 4, 0,
                                            0, 1, 1, 5, 5, 4, 4, 0, 2, 3, 3, 7, 7, 6, 6, 2};
// Geometry vertices 0..7: the near rectangle corner after corner, then the far one.
constexpr int GEOMETRY_CORNERS[8] = {NearTopLeft, NearTopRight, NearBottomRight, NearBottomLeft,
                                     FarTopLeft,  FarTopRight,  FarBottomRight,  FarBottomLeft};

// The signed distance from the plane if its normal has length 1: positive on the side the normal
// points to, 0 on the plane.
float Side(const TVector3D& APlane, const TPoint3D& APoint) {
    return APlane.X * APoint.X + APlane.Y * APoint.Y + APlane.Z * APoint.Z + APlane.W;
}

} // namespace

TVantrelFrustum TVantrelFrustum::Create(const TMatrix3D& AProjMatrix, const TMatrix3D& AViewMatrix,
                                        const TPoint3D& ACamPos) {
    TPoint3D position, direction, up, right;
    // The position read from the matrix is not used here; ACamPos takes its place.
    CameraVectorsFromViewMatrix(AViewMatrix, position, direction, up, right);
    TVantrelFrustum frustum;
    frustum.Calculate(AProjMatrix, ACamPos, direction, up, right);
    return frustum;
}

TVantrelFrustum TVantrelFrustum::Create(float AFOV, float AAspectRatio, float ANearDist, float AFarDist,
                                        const TPoint3D& ACameraPos, const TPoint3D& ACameraDir,
                                        const TPoint3D& AUp, const TPoint3D& ARight) {
    TVantrelFrustum frustum;
    frustum.Calculate(AFOV, AAspectRatio, ANearDist, AFarDist, ACameraPos, ACameraDir, AUp, ARight);
    return frustum;
}

TVantrelFrustum TVantrelFrustum::Create(const TMatrix3D& AProjMatrix, const TPoint3D& ACameraPos,
                                        const TPoint3D& ACameraDir, const TPoint3D& AUp,
                                        const TPoint3D& ARight) {
    TVantrelFrustum frustum;
    frustum.Calculate(AProjMatrix, ACameraPos, ACameraDir, AUp, ARight);
    return frustum;
}

// The field of view is the vertical one in degrees, and the width follows from the ratio. With 90
// degrees, ratio 2, near 1 and far 100, t is 1, the near rectangle is 4 wide and 2 high, and the
// far one 400 by 200. Direction, up and right must be perpendicular and of length 1, because they
// are scaled by these distances as they are.
void TVantrelFrustum::Calculate(float AFOV, float AAspectRatio, float ANearDist, float AFarDist,
                                const TPoint3D& ACameraPos, const TPoint3D& ACameraDir, const TPoint3D& AUp,
                                const TPoint3D& ARight) {
    FFOV = AFOV;
    FRatio = AAspectRatio;
    FNearD = ANearDist;
    FFarD = AFarDist;
    FPos = ACameraPos;
    FDir = ACameraDir;
    FUp = AUp;
    FRight = ARight;

    const float t = static_cast<float>(std::tan(double(FFOV) / 2.0 * std::numbers::pi / 180.0));
    FNearH = 2.0f * FNearD * t;
    FNearW = FNearH * FRatio;
    FFarH = 2.0f * FFarD * t;
    FFarW = FFarH * FRatio;

    // The centres of the near and far rectangles; each corner lies half a height and half a width
    // away from its centre.
    const TPoint3D nc = FPos + FDir * FNearD;
    const TPoint3D fc = FPos + FDir * FFarD;
    FCorners[NearTopLeft] = nc + FUp * (FNearH / 2) - FRight * (FNearW / 2);
    FCorners[NearTopRight] = nc + FUp * (FNearH / 2) + FRight * (FNearW / 2);
    FCorners[NearBottomLeft] = nc - FUp * (FNearH / 2) - FRight * (FNearW / 2);
    FCorners[NearBottomRight] = nc - FUp * (FNearH / 2) + FRight * (FNearW / 2);
    FCorners[FarTopLeft] = fc + FUp * (FFarH / 2) - FRight * (FFarW / 2);
    FCorners[FarTopRight] = fc + FUp * (FFarH / 2) + FRight * (FFarW / 2);
    FCorners[FarBottomLeft] = fc - FUp * (FFarH / 2) - FRight * (FFarW / 2);
    FCorners[FarBottomRight] = fc - FUp * (FFarH / 2) + FRight * (FFarW / 2);

    for (int i = 0; i < 6; ++i) {
        const TPoint3D& v0 = FCorners[PLANE_CORNERS[i][0]];
        const TPoint3D& v1 = FCorners[PLANE_CORNERS[i][1]];
        const TPoint3D& v2 = FCorners[PLANE_CORNERS[i][2]];
        // The corner order gives inward normals when the direction equals up cross right. Flipping
        // just one of the three vectors turns all six normals outward, and the tests then fail for
        // points in the volume. The three corners must not lie in one line, as they would with a
        // near distance of 0.
        const TPoint3D normal = (v1 - v0).CrossProduct(v2 - v0).Normalize();
        // W is chosen so that Side gives 0 at v0. A near plane at distance 1 from a camera at the
        // origin looking along +Z is (0, 0, 1, -1), and a point at Z = 5 gives 4.
        FPlanes[static_cast<std::size_t>(i)] = TVector3D::Create(normal, -normal.DotProduct(v0));
    }
}

void TVantrelFrustum::Calculate(const TMatrix3D& AProjMatrix, const TMatrix3D& AViewMatrix) {
    TPoint3D position, direction, up, right;
    CameraVectorsFromViewMatrix(AViewMatrix, position, direction, up, right);
    Calculate(AProjMatrix, position, direction, up, right);
}

// Undoes a symmetric perspective matrix with clip depth from -1 to 1. Only four elements are read,
// so an off-centre projection would be taken as centred. m11 and m22 must not be 0, nor m33 be 1
// or -1, since each would lead to a division by zero.
void TVantrelFrustum::Calculate(const TMatrix3D& AProjMatrix, const TPoint3D& ACameraPos,
                                const TPoint3D& ACameraDir, const TPoint3D& AUp, const TPoint3D& ARight) {
    const double m11 = AProjMatrix.m11, m22 = AProjMatrix.m22, m33 = AProjMatrix.m33, m43 = AProjMatrix.m43;
    // m22 is 1 / tan(fov / 2), so m22 = 1 gives 90 degrees; with m11 = 0.5 the ratio is 2.
    const double fov = std::atan(1.0 / m22) * 360.0 / std::numbers::pi;
    const double ratio = m22 / m11;
    // For near 1 and far 3 the matrix holds m33 = -2 and m43 = -3: near is -6 / -6 = 1 and far is
    // -3 * 1 / -1 = 3. The far distance needs the near one first.
    const double nearDist = 2.0 * m43 / (2.0 * m33 - 2.0);
    const double farDist = (m33 - 1.0) * nearDist / (m33 + 1.0);
    Calculate(static_cast<float>(fov), static_cast<float>(ratio), static_cast<float>(nearDist),
              static_cast<float>(farDist), ACameraPos, ACameraDir, AUp, ARight);
}

bool TVantrelFrustum::IsPointInFrustum(const TPoint3D& APoint) const {
    TVector3D plane;
    return IsPointInFrustum(APoint, plane);
}

// APlane receives the first plane that turns the point away, or zeros when the point is inside. A
// point exactly on a plane counts as outside, and so does a NaN, which is why the test is a
// negated comparison.
bool TVantrelFrustum::IsPointInFrustum(const TPoint3D& APoint, TVector3D& APlane) const {
    for (const auto& plane : FPlanes)
        if (!(Side(plane, APoint) > 0)) {
            APlane = plane;
            return false;
        }
    APlane = TVector3D{0, 0, 0, 0};
    return true;
}

// Rejects only a sphere that lies wholly behind one plane, which needs unit normals. With radius
// 2, a centre at side -1.5 is kept and one at -2 is culled. Near an edge of the volume a sphere
// just outside may still be kept.
bool TVantrelFrustum::IsSphereInFrustum(const TPoint3D& ACenter, float ARadius) const {
    for (const auto& plane : FPlanes)
        if (Side(plane, ACenter) <= -ARadius)
            return false;
    return true;
}

// ASize is half the edge length, as the corners lie that far from the centre on each axis. The
// cube is culled when one plane has all eight corners outside; a cube that encloses the whole
// volume is therefore kept.
bool TVantrelFrustum::IsCubeInFrustum(const TPoint3D& ACenter, float ASize) const {
    const float s = ASize;
    const TPoint3D corners[8] = {ACenter + TPoint3D{-s, -s, -s}, ACenter + TPoint3D{s, -s, -s},
                                 ACenter + TPoint3D{-s, s, -s},  ACenter + TPoint3D{s, s, -s},
                                 ACenter + TPoint3D{-s, -s, s},  ACenter + TPoint3D{s, -s, s},
                                 ACenter + TPoint3D{-s, s, s},   ACenter + TPoint3D{s, s, s}};
    for (const auto& plane : FPlanes) {
        bool anyInside = false;
        for (const auto& corner : corners)
            if (Side(plane, corner) > 0) {
                anyInside = true;
                break;
            }
        if (!anyInside)
            return false;
    }
    return true;
}

namespace {

// Per plane, in the corners' order: a plane with corners on both sides lets the box through at
// once, one with none inside culls it.
std::array<TPoint3D, 8> BoxCorners(const TBoundingBox& ABox) {
    const TPoint3D mn = ABox.TopLeftNear(), mx = ABox.BottomRightFar();
    return {TPoint3D{mn.X, mn.Y, mn.Z}, {mn.X, mn.Y, mx.Z}, {mn.X, mx.Y, mn.Z}, {mn.X, mx.Y, mx.Z},
            {mx.X, mn.Y, mn.Z},         {mx.X, mn.Y, mx.Z}, {mx.X, mx.Y, mn.Z}, {mx.X, mx.Y, mx.Z}};
}

bool AABBCornersInFrustum(const TVantrelFrustumType& APlanes, const TBoundingBox& ABox) {
    const std::array<TPoint3D, 8> corners = BoxCorners(ABox);
    for (const auto& plane : APlanes) {
        int inside = 0, outside = 0;
        for (const auto& corner : corners) {
            if (Side(plane, corner) > 0)
                ++inside;
            else
                ++outside;
            // Both counts are above 0 as soon as two corners disagree, so the remaining corners
            // need no test.
            if (inside > 0 && outside > 0)
                return true;
        }
        if (inside == 0)
            return false;
    }
    return true;
}

// Corner by corner, for sides the span cannot give (a NaN among them).
bool SomeCornerInside(const TVector3D& APlane, const TBoundingBox& ABox) {
    const std::array<TPoint3D, 8> corners = BoxCorners(ABox);
    return std::any_of(corners.begin(), corners.end(),
                       [&](const TPoint3D& ACorner) { return Side(APlane, ACorner) > 0; });
}

} // namespace

bool TVantrelFrustum::IsAABBInFrustum(const TBoundingBox& ABox) const {
    // Culling asks this of every control in every frame. A corner's side of a plane is
    // ((a * x + b * y) + c * z) + d: the most inside and the most outside corner's sides
    // (LinearSpanOverBox) answer what the eight corners would, some corner inside and some not.
    for (const auto& plane : FPlanes) {
        float least, most;
        const float probe = LinearSpanOverBox(plane.X, plane.Y, plane.Z, plane.W, ABox.Left, ABox.Right,
                                              ABox.Top, ABox.Bottom, ABox.Near, ABox.Far, least, most);
        // Only a NaN differs from itself. The corner test may start over at the first plane, since
        // the loop goes past a plane only when all corners are inside it, and such planes let the
        // corner test go on as well.
        if (probe != probe)
            return AABBCornersInFrustum(FPlanes, ABox);
        // A span from -5 to 0 is culled here, as 0 counts as outside. One from -3 to 2 is accepted
        // by the next check, and one from 1 to 6 moves on to the next plane.
        if (!(most > 0))
            return false;
        if (!(least > 0))
            return true;
    }
    return true;
}

// Unlike IsAABBInFrustum, this goes on after a plane that splits the box. A box cut by the top
// plane but wholly outside the left one is rejected here, though the other test has already let it
// through.
bool TVantrelFrustum::BoxMayBeVisible(const TBoundingBox& ABox) const {
    for (const auto& plane : FPlanes) {
        float least, most;
        const float probe = LinearSpanOverBox(plane.X, plane.Y, plane.Z, plane.W, ABox.Left, ABox.Right,
                                              ABox.Top, ABox.Bottom, ABox.Near, ABox.Far, least, most);
        // A usable span is judged by its most inside corner; a NaN sends just this plane to the
        // corner test.
        if (probe == probe ? !(most > 0) : !SomeCornerInside(plane, ABox))
            return false;
    }
    return true;
}

// The box is aligned to the axes, so around a turned frustum it also covers space outside the
// volume.
TBoundingBox TVantrelFrustum::ToBoundingBox() const {
    return TBoundingBox::Create(std::span<const TPoint3D>(FCorners.data(), FCorners.size()));
}

void TVantrelFrustum::ToGeometry(std::unique_ptr<Platform::TVertexBuffer>& AVertexBuffer,
                                 std::unique_ptr<Platform::TIndexBuffer>& AIndexBuffer) const {
    // Buffers passed in are reused and only grow. In longer ones, whatever follows the first 8
    // vertices and 48 indices stays, so a caller drawing a larger buffer must limit the count.
    if (!AVertexBuffer)
        AVertexBuffer = std::make_unique<Platform::TVertexBuffer>(
            Platform::TVertexFormats{Platform::TVertexFormat::Vertex}, 8);
    if (!AIndexBuffer)
        AIndexBuffer = std::make_unique<Platform::TIndexBuffer>(48, Platform::TIndexFormat::UInt16);
    if (AVertexBuffer->Length() < 8)
        AVertexBuffer->SetLength(8);
    if (AIndexBuffer->Length() < 48)
        AIndexBuffer->SetLength(48);
    for (int i = 0; i < 8; ++i)
        AVertexBuffer->SetVertex(i, FCorners[static_cast<std::size_t>(GEOMETRY_CORNERS[i])]);
    for (int i = 0; i < 48; ++i)
        AIndexBuffer->SetIndex(i, EDGE_INDICES[i]);
}

// Planes made by Calculate already have unit normals.
void TVantrelFrustum::Normalize(int ASide) {
    NormalizePlane(FPlanes, ASide);
}

// Scales one plane to a normal of length 1; a side out of range is ignored. The normal must not be
// zero, as its length is the divisor.
void TVantrelFrustum::NormalizePlane(TVantrelFrustumType& APlanes, int ASide) {
    if (ASide < 0 || ASide >= static_cast<int>(APlanes.size()))
        return;
    auto& p = APlanes[static_cast<std::size_t>(ASide)];
    // The squares are summed in double because they could overflow a float for large components.
    const float length =
        static_cast<float>(std::sqrt(double(p.X) * p.X + double(p.Y) * p.Y + double(p.Z) * p.Z));
    // W is divided too, so the plane stays where it is: (0, 3, 4, 10) has length 5 and becomes (0,
    // 0.6, 0.8, 2).
    p = TVector3D{p.X / length, p.Y / length, p.Z / length, p.W / length};
}

} // namespace Vantrel
