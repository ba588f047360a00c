/*
 * Checks a view frustum built from camera angles, from a projection matrix, or from projection and
 * view matrices together. Hand-worked cases use a camera on the axes, while seeded random cameras
 * go both to the frustum and to an independent double-precision calculation of its planes, which
 * then judges the point, sphere and cube tests. The box test is compared with a count of corners
 * in front of each plane. The checks share one convention: planes run top, bottom, left, right,
 * near, far, their normals point inward, and a point is inside only where its plane value is above
 * zero.
 */
#include "lib/context/Vantrel.Context.Frustum.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <random>

using namespace Vantrel;
using Platform::TBoundingBox;
using Platform::TMatrix3D;
using Platform::TPoint3D;
using Platform::TVector3D;

namespace {

constexpr double PI = std::numbers::pi;

// A camera at the origin looking along -Z, Y up, right = dir x up = +X.
TVantrelFrustum AxisFrustum(float AFov = 60, float AAspect = 1, float ANear = 1, float AFar = 100) {
    return TVantrelFrustum::Create(AFov, AAspect, ANear, AFar, {0, 0, 0}, {0, 0, -1}, {0, 1, 0}, {1, 0, 0});
}

// Dir, Up and Right must be unit length and mutually perpendicular, since OraclePlanes relies on
// that for unit normals. Fov is the full vertical angle in degrees.
struct TCameraSetup {
    TPoint3D Pos, Dir, Up, Right;
    float Fov, Aspect, Near, Far;
};

TCameraSetup RandomCamera(std::mt19937& ARandom) {
    std::uniform_real_distribution<float> unit(-1, 1);
    // Draws from a cube and keeps only points inside the unit ball, so directions are not biased
    // towards the cube's corners. Very short vectors are dropped because normalising them would
    // magnify rounding.
    auto randomUnit = [&] {
        for (;;) {
            TPoint3D v{unit(ARandom), unit(ARandom), unit(ARandom)};
            if (v.Length() > 0.2f && v.Length() < 1)
                return v.Normalize();
        }
    };
    TCameraSetup c;
    c.Pos = TPoint3D{unit(ARandom), unit(ARandom), unit(ARandom)} * 20.0f;
    c.Dir = randomUnit();
    TPoint3D up = randomUnit();
    // Redraws an up vector within about 26 degrees of Dir or its opposite. Past this check, at
    // least 0.43 of its length is left once the part along Dir is removed, so normalising stays
    // accurate.
    while (std::fabs(up.DotProduct(c.Dir)) > 0.9f)
        up = randomUnit();
    c.Up = (up - c.Dir * up.DotProduct(c.Dir)).Normalize();
    c.Right = c.Dir.CrossProduct(c.Up);
    c.Fov = std::uniform_real_distribution<float>(20, 120)(ARandom);
    c.Aspect = std::uniform_real_distribution<float>(0.5f, 2.0f)(ARandom);
    c.Near = std::uniform_real_distribution<float>(0.1f, 5.0f)(ARandom);
    // Adding at least 1 to Near keeps the far plane beyond the near one with real depth between
    // them.
    c.Far = c.Near + std::uniform_real_distribution<float>(1.0f, 60.0f)(ARandom);
    return c;
}

// The six planes worked out from the camera's angles rather than its corners, in the frustum's
// plane order; side planes pass through the camera.
std::array<std::array<double, 4>, 6> OraclePlanes(const TCameraSetup& C) {
    const double half = C.Fov / 2.0 * PI / 180.0;
    // The aspect ratio scales the tangent, not the angle: with Fov 90 and Aspect 2 the half angle
    // is 45 degrees vertically and atan(2), about 63.4 degrees, horizontally.
    const double halfH = std::atan(std::tan(half) * C.Aspect);
    // The plane through `through` whose normal is ka * a + kb * b.
    auto combine = [](const TPoint3D& a, double ka, const TPoint3D& b, double kb, const TPoint3D& through) {
        const double nx = a.X * ka + b.X * kb, ny = a.Y * ka + b.Y * kb, nz = a.Z * ka + b.Z * kb;
        // The last term makes the plane value zero at `through`. With perpendicular unit vectors
        // and a sine and cosine as weights the normal has unit length, so plane values are true
        // distances.
        return std::array<double, 4>{nx, ny, nz, -(nx * through.X + ny * through.Y + nz * through.Z)};
    };
    const TPoint3D nearPoint = C.Pos + C.Dir * C.Near, farPoint = C.Pos + C.Dir * C.Far;
    // On the upper edge at depth d a point is d * tan(half) above the axis, and -cos(half) * d *
    // tan(half) + sin(half) * d is zero, so this is the top plane. The bottom plane only flips the
    // sign of Up, and the left and right planes do the same with Right and halfH.
    return {combine(C.Up, -std::cos(half), C.Dir, std::sin(half), C.Pos),
            combine(C.Up, std::cos(half), C.Dir, std::sin(half), C.Pos),
            combine(C.Right, std::cos(halfH), C.Dir, std::sin(halfH), C.Pos),
            combine(C.Right, -std::cos(halfH), C.Dir, std::sin(halfH), C.Pos),
            combine(C.Dir, 1, C.Dir, 0, nearPoint),
            combine(C.Dir, -1, C.Dir, 0, farPoint)};
}

// Signed distance from the plane, positive on the inner side.
double Side(const std::array<double, 4>& P, const TPoint3D& A) {
    return P[0] * A.X + P[1] * A.Y + P[2] * A.Z + P[3];
}

} // namespace

TEST(Frustum, ReadsItsShapeBackFromAProjectionMatrix) {
    const double n = 1, f = 1000, aspect = 16.0 / 9.0, m22 = 1 / std::tan(PI / 6);
    TMatrix3D symmetric{};
    symmetric.m11 = float(m22 / aspect);
    symmetric.m22 = float(m22);
    // These depth terms map near to -1 and far to 1. The second matrix below, from the platform,
    // maps near to 0 instead.
    symmetric.m33 = float((f + n) / (n - f));
    symmetric.m34 = -1;
    symmetric.m43 = float(2 * f * n / (n - f));
    const auto a = TVantrelFrustum::Create(symmetric, {0, 0, 0}, {0, 0, -1}, {0, 1, 0}, {1, 0, 0});
    EXPECT_NEAR(a.FOV(), 60, 1e-4);
    EXPECT_NEAR(a.AspectRatio(), 16.0 / 9.0, 1e-6);
    EXPECT_NEAR(a.NearDistance(), 1, 1e-4);
    // The far distance rests on m33 + 1, and m33 is about -1.002, so the sum cancels most of the
    // float's digits. That is why the tolerance is so much wider than for the near plane.
    EXPECT_NEAR(a.FarDistance(), 1000, 0.5);
    EXPECT_NEAR(a.FNearH, 2 * std::tan(PI / 6), 1e-5);
    EXPECT_NEAR(a.FFarH, 2000 * std::tan(PI / 6), 0.5);

    const auto platform = TMatrix3D::CreatePerspectiveFovRH(float(PI / 3), float(aspect), 1, 1000);
    const auto b = TVantrelFrustum::Create(platform, {0, 0, 0}, {0, 0, -1}, {0, 1, 0}, {1, 0, 0});
    EXPECT_NEAR(b.FOV(), 60, 1e-4);
    EXPECT_NEAR(b.AspectRatio(), 16.0 / 9.0, 1e-6);
    // Reading the zero-to-one matrix as if depth began at -1 gives near = m43 / (m33 - 1) = f * n
    // / (2 * f - n) = 1000 / 1999. The far distance, m43 / (m33 + 1), is 1000 under either
    // convention.
    EXPECT_NEAR(b.NearDistance(), 1000.0 / 1999.0, 1e-5) << "the near plane lands at half the camera's";
    EXPECT_NEAR(b.FarDistance(), 1000, 0.5);
}

TEST(Frustum, ViewMatrixConstructorAgreesWithTheCameraVectors) {
    const TPoint3D eye{3, -2, 5};
    // The camera is upside down, with up along -Y, and sits about 6.16 from the origin it looks
    // at. That puts the origin between the planes at 0.5 and 50, and eye * 2 behind the camera.
    const auto view = TMatrix3D::CreateLookAtRH(eye, {0, 0, 0}, {0, -1, 0});
    const auto projection = TMatrix3D::CreatePerspectiveFovRH(float(PI / 4), 1.5f, 0.5f, 50);
    const auto frustum = TVantrelFrustum::Create(projection, view, eye);
    EXPECT_EQ(frustum.CameraPos(), eye);
    EXPECT_NEAR(frustum.CameraDirection().DotProduct((TPoint3D{0, 0, 0} - eye).Normalize()), 1.0, 1e-5);
    EXPECT_TRUE(frustum.IsPointInFrustum({0, 0, 0}));
    EXPECT_FALSE(frustum.IsPointInFrustum(eye * 2.0f));
    TVantrelFrustum again;
    // No eye is passed here, so the position has to be recovered from the view matrix. Hence a
    // tolerance instead of the exact match above.
    again.Calculate(projection, view);
    EXPECT_NEAR(again.CameraPos().Distance(eye), 0, 1e-4);
}

TEST(Frustum, PlanesFaceInwardAndPointsOnThemAreOutside) {
    const auto f = AxisFrustum();
    EXPECT_FALSE(f.IsPointInFrustum({0, 0, 0})) << "the camera itself lies behind the near plane";
    EXPECT_FALSE(f.IsPointInFrustum({0, 0, -1})) << "on the near plane";
    EXPECT_TRUE(f.IsPointInFrustum({0, 0, -1.001f}));
    EXPECT_TRUE(f.IsPointInFrustum({0, 0, -50}));
    EXPECT_FALSE(f.IsPointInFrustum({0, 0, -100.5f}));
    // Filled with nines so that a call that leaves the output untouched cannot pass: a rejection
    // must write the rejecting plane, and acceptance must write zeros.
    TVector3D plane{9, 9, 9, 9};
    // The top plane is about (0, -0.866, -0.5, 0), which gives -2.5 at z = 5. The near plane would
    // reject this point too, so the result depends on the order of the planes.
    EXPECT_FALSE(f.IsPointInFrustum({0, 0, 5}, plane));
    EXPECT_EQ(plane, f.Planes()[0]) << "straight behind: the top plane rejects first";
    EXPECT_TRUE(f.IsPointInFrustum({0, 0, -10}, plane));
    EXPECT_EQ(plane, (TVector3D{0, 0, 0, 0}));
    EXPECT_GT(f.Planes()[0].Y, -1.0f);
    EXPECT_LT(f.Planes()[0].Y, 0.0f) << "the top plane's normal points down into the frustum";
}

TEST(Frustum, SphereCubeAndBoxFollowTheirPlaneRules) {
    const auto f = AxisFrustum();
    // The near plane is z = -1 facing -Z: a centre at z = 1 is exactly 2 behind it.
    EXPECT_FALSE(f.IsSphereInFrustum({0, 0, 1}, 2.0f));
    // Touching counts as outside: a distance of -2 with radius 2 is culled, while 2.01 reaches
    // just past the plane.
    EXPECT_TRUE(f.IsSphereInFrustum({0, 0, 1}, 2.01f));
    // The second argument is half the cube's side. Corners at z = -1.5 lie 0.5 in front of the
    // near plane, which is enough even though the centre is behind it; in the next case the
    // closest corners, at z = 2, are still 3 behind.
    EXPECT_TRUE(f.IsCubeInFrustum({0, 0, 0}, 1.5f));
    EXPECT_FALSE(f.IsCubeInFrustum({0, 0, 3}, 1.0f));
    // At depth 10 the frustum reaches |x| < 5.77: a box straddling the top plane but far to the
    // right of the right plane is still reported inside, since the test stops at the first
    // straddled plane.
    const auto straddling = TBoundingBox::Create({20, 4, -11}, {21, 8, -9});
    EXPECT_TRUE(f.IsAABBInFrustum(straddling));
    // With y between -1 and 1 the box lies wholly inside the top, bottom and left planes, so the
    // test gets as far as the right plane, which has all its corners outside.
    EXPECT_FALSE(f.IsAABBInFrustum(TBoundingBox::Create({20, -1, -11}, {21, 1, -9})));
    EXPECT_TRUE(f.IsAABBInFrustum(TBoundingBox::Create({-1, -1, -11}, {1, 1, -9})));
}

TEST(Frustum, RandomCamerasAgreeWithBruteForcePlaneChecks) {
    std::mt19937 random(1234);
    // Samples this close to a plane are skipped, because the frustum's float result and the double
    // one here may fall on different sides of zero.
    constexpr double MARGIN = 1e-3;
    int insidePoints = 0, checkedBoxes = 0;
    for (int camera = 0; camera < 200; ++camera) {
        const TCameraSetup c = RandomCamera(random);
        const auto f = TVantrelFrustum::Create(c.Fov, c.Aspect, c.Near, c.Far, c.Pos, c.Dir, c.Up, c.Right);
        const auto planes = OraclePlanes(c);
        for (int i = 0; i < 6; ++i) {
            const auto& p = f.Planes()[std::size_t(i)];
            // W grows with the camera's distance from the origin, and so does its float error, so
            // the tolerance scales with it. The normals are unit length and need no scaling.
            const double scale = std::max(1.0, std::fabs(planes[std::size_t(i)][3]));
            ASSERT_NEAR(p.X, planes[std::size_t(i)][0], 1e-4) << "camera " << camera << " plane " << i;
            ASSERT_NEAR(p.Y, planes[std::size_t(i)][1], 1e-4) << "camera " << camera << " plane " << i;
            ASSERT_NEAR(p.Z, planes[std::size_t(i)][2], 1e-4) << "camera " << camera << " plane " << i;
            ASSERT_NEAR(p.W, planes[std::size_t(i)][3], 1e-4 * scale)
                << "camera " << camera << " plane " << i;
        }
        std::uniform_real_distribution<float> around(-1, 1);
        for (int k = 0; k < 50; ++k) {
            // Samples spread through and around the frustum.
            const float depth = std::uniform_real_distribution<float>(-2, c.Far * 1.2f)(random);
            // Reaches 1.5 times the half height at this depth, plus 1, so samples fall on both
            // sides of the side planes. Dividing by 360 turns the full angle into half of it in
            // radians: 60 degrees gives 0.5236. A negative spread behind the camera does no harm,
            // since its random factor is symmetric.
            const float spread = depth * std::tan(float(c.Fov * PI / 360.0)) * 1.5f + 1;
            const TPoint3D p = c.Pos + c.Dir * depth + c.Up * (around(random) * spread) +
                               c.Right * (around(random) * spread * c.Aspect);
            const float radius = std::uniform_real_distribution<float>(0.05f, 3)(random);
            double minSide = 1e30;
            bool sphereOut = false, cubeOut = false;
            const TPoint3D offsets[8] = {{-1, -1, -1}, {1, -1, -1}, {-1, 1, -1}, {1, 1, -1},
                                         {-1, -1, 1},  {1, -1, 1},  {-1, 1, 1},  {1, 1, 1}};
            bool nearBoundary = false;
            for (const auto& plane : planes) {
                const double s = Side(plane, p);
                minSide = std::min(minSide, s);
                sphereOut |= s <= -radius;
                nearBoundary |= std::fabs(s + radius) < MARGIN || std::fabs(s) < MARGIN;
                bool anyCornerIn = false;
                for (const auto& o : offsets) {
                    const double cs = Side(plane, p + o * radius);
                    nearBoundary |= std::fabs(cs) < MARGIN;
                    anyCornerIn |= cs > 0;
                }
                // One plane with none of the corners in front is enough to cull the cube.
                cubeOut |= !anyCornerIn;
            }
            if (nearBoundary)
                continue;
            EXPECT_EQ(f.IsPointInFrustum(p), minSide > 0) << "camera " << camera;
            EXPECT_EQ(f.IsSphereInFrustum(p, radius), !sphereOut) << "camera " << camera;
            EXPECT_EQ(f.IsCubeInFrustum(p, radius), !cubeOut) << "camera " << camera;
            insidePoints += minSide > 0;
            // A box around an inside point is never culled.
            if (minSide > 0) {
                const TPoint3D half{radius, radius * 0.5f, radius * 2};
                EXPECT_TRUE(f.IsAABBInFrustum(TBoundingBox::Create(p - half, p + half)))
                    << "camera " << camera;
                ++checkedBoxes;
            }
        }
    }
    EXPECT_GT(insidePoints, 500) << "the samples must exercise the inside too";
    EXPECT_GT(checkedBoxes, 500);
}

// The box test answers as its eight corners do, each tested in float as a point is: a plane with
// corners on both sides lets the box through, one with none inside culls it. Random cameras and
// boxes, boxes given with their sides swapped, boxes whose faces lie exactly on an axis camera's
// planes, and boxes with infinite or undefined sides.
TEST(Frustum, BoxTestAnswersAsItsEightCornersDo) {
    // Plane order matters here: the first plane with corners on both sides returns true, even if a
    // later plane would have culled the box.
    const auto corners = [](const TVantrelFrustum& AFrustum, const TBoundingBox& ABox) {
        const float xs[2] = {ABox.Left, ABox.Right}, ys[2] = {ABox.Top, ABox.Bottom},
                    zs[2] = {ABox.Near, ABox.Far};
        for (const TVector3D& plane : AFrustum.Planes()) {
            int inside = 0;
            // The bits of k choose the corner: k = 5 takes Right, Top and Far. The comparison
            // binds last, so each pass adds 0 or 1, and a NaN sum adds 0 and counts as outside.
            for (int k = 0; k < 8; ++k)
                inside +=
                    plane.X * xs[k >> 2] + plane.Y * ys[(k >> 1) & 1] + plane.Z * zs[k & 1] + plane.W > 0;
            if (inside > 0 && inside < 8)
                return true;
            if (inside == 0)
                return false;
        }
        return true;
    };
    std::mt19937 random(99);
    std::uniform_real_distribution<float> at(-60, 60), size(0, 8);
    int checked = 0, drawn = 0;
    for (int camera = 0; camera < 50; ++camera) {
        const TCameraSetup c = RandomCamera(random);
        const auto f = TVantrelFrustum::Create(c.Fov, c.Aspect, c.Near, c.Far, c.Pos, c.Dir, c.Up, c.Right);
        for (int i = 0; i < 400; ++i) {
            const TPoint3D a{at(random), at(random), at(random)};
            const TPoint3D b = a + TPoint3D{size(random), size(random), size(random)};
            // Even rounds store the larger corner first, so Left exceeds Right and the box test
            // cannot rely on ordered sides.
            const TBoundingBox box =
                i % 2 ? TBoundingBox::Create(a, b) : TBoundingBox{b.X, b.Y, b.Z, a.X, a.Y, a.Z};
            ASSERT_EQ(f.IsAABBInFrustum(box), corners(f, box)) << "camera " << camera << " box " << i;
            drawn += corners(f, box);
            ++checked;
        }
    }
    // 50 cameras with 400 boxes make 20000 checks, so more than 1000 must be let through;
    // otherwise the agreement could come from culling alone.
    EXPECT_GT(drawn, checked / 20) << "the boxes must reach inside too";
    // On an axis camera's near plane (z = -1) and with sides that are not finite.
    const auto axis = AxisFrustum(90, 1, 1, 10);
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    // Where a plane component is zero, multiplying it by an infinite side gives NaN, so that
    // corner counts as outside. The box test must reproduce this, and any shortcut that picks
    // corners by sign has to keep it.
    const TBoundingBox special[] = {{-1, -1, -2, 1, 1, -1},     {-1, -1, -1, 1, 1, 0},
                                    {0, 0, -1, 0, 0, -1},       {-1, -1, -11, 1, 1, -10},
                                    {-inf, -1, -5, inf, 1, -4}, {-1, -1, -inf, 1, 1, inf},
                                    {0, 0, -5, inf, 0, -5},     {nan, -1, -5, 1, 1, -4},
                                    {-1, nan, -5, 1, nan, -4},  {-inf, -inf, -inf, inf, inf, inf}};
    for (const TBoundingBox& box : special)
        EXPECT_EQ(axis.IsAABBInFrustum(box), corners(axis, box))
            << box.Left << " " << box.Top << " " << box.Near << " " << box.Right << " " << box.Bottom << " "
            << box.Far;
}

TEST(Frustum, BoundingBoxGeometryAndNormalisation) {
    auto f = AxisFrustum(90, 2, 1, 10);
    const auto box = f.ToBoundingBox();
    EXPECT_NEAR(box.Left, -20, 1e-4);
    EXPECT_NEAR(box.Right, 20, 1e-4);
    // Top is the smallest y and Near the smallest z. As the camera looks along -Z, Near holds the
    // far plane's -10 and Far the near plane's -1. At depth 10 the half height is 10 * tan(45) =
    // 10 and the half width twice that.
    EXPECT_NEAR(box.Top, -10, 1e-4);
    EXPECT_NEAR(box.Near, -10, 1e-4);
    EXPECT_NEAR(box.Far, -1, 1e-4);

    std::unique_ptr<Platform::TVertexBuffer> vertices;
    std::unique_ptr<Platform::TIndexBuffer> indices;
    f.ToGeometry(vertices, indices);
    ASSERT_EQ(vertices->Length(), 8);
    ASSERT_EQ(indices->Length(), 48);
    EXPECT_EQ(indices->Format(), Platform::TIndexFormat::UInt16);
    // Vertices are not in the order of Corners(): vertex 0 is corner 4, vertex 2 is corner 7 and
    // vertex 7 is corner 2. The indices refer to the vertex order.
    EXPECT_EQ(vertices->GetVertex(0), f.Corners()[4]);
    EXPECT_EQ(vertices->GetVertex(2), f.Corners()[7]);
    EXPECT_EQ(vertices->GetVertex(7), f.Corners()[2]);
    EXPECT_EQ(indices->GetIndex(9), 5u);
    EXPECT_EQ(indices->GetIndex(47), 2u);
    // Every segment joins two corners that differ in one of near/far, top/bottom or left/right.
    for (int i = 0; i < 48; i += 2)
        EXPECT_NE(indices->GetIndex(i), indices->GetIndex(i + 1));

    f.FPlanes[2] = TVector3D{0, 3, 4, 10};
    // The normal (0, 3, 4) has length 5, so Y becomes 0.6 and W becomes 10 / 5 = 2. W is divided
    // as well but must not count towards the length, or the plane would move.
    f.Normalize(2);
    EXPECT_FLOAT_EQ(f.Planes()[2].Y, 0.6f);
    EXPECT_FLOAT_EQ(f.Planes()[2].W, 2.0f);
}
