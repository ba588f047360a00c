/*
 * Tests the geometry types in two ways: small cases with answers worked out by hand, and random
 * shapes compared with a slower, independent computation. Triangle and box overlap is compared
 * with polygon clipping, triangle pairs with edge crossings, closest points with dense sampling,
 * and oriented boxes with an axis-aligned box in their own frame. The generators have fixed seeds,
 * so a failing case number leads back to the same shapes on the same build. Several random tests
 * also count their hits, so that they cannot pass by comparing nothing but misses.
 */
#include "TestGeometry.h"

#include "lib/utils/Vantrel.Utils.Geometry.h"
#include "lib/utils/Vantrel.Utils.Vectors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <random>

using namespace Vantrel;
using Platform::TPoint3D;

namespace {

// Serves as the starting value of minimum searches and as the expected distance of a ray that
// never moves.
constexpr float Inf = std::numeric_limits<float>::infinity();
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

using VantrelTest::ExpectPointNear;
using VantrelTest::Ray;

// All draws come from one generator, so a draw added or removed in a loop changes every shape
// drawn after it. The counts the tests demand at their ends depend on that sequence.
struct Random {
    std::mt19937 rng;
    explicit Random(unsigned ASeed) : rng(ASeed) {}
    float Uniform(float a, float b) { return std::uniform_real_distribution<float>(a, b)(rng); }
    // Braces fix the order of evaluation: X is drawn first, then Y, then Z.
    TPoint3D Point(float a, float b) { return {Uniform(a, b), Uniform(a, b), Uniform(a, b)}; }
};

// Sutherland–Hodgman: the part of a convex polygon on the inside of x[axis] * sign <= limit.
std::vector<TPoint3D> ClipPolygon(const std::vector<TPoint3D>& APoly, int AAxis, float ASign, float ALimit) {
    // Signed excess over the limit: negative inside, zero on the plane, positive outside. A lower
    // bound is passed with both signs turned: with ASign -1 and ALimit -lo the test becomes c >=
    // lo.
    auto value = [&](const TPoint3D& p) {
        const float c = AAxis == 0 ? p.X : AAxis == 1 ? p.Y : p.Z;
        return ASign * c - ALimit;
    };
    std::vector<TPoint3D> out;
    for (size_t i = 0; i < APoly.size(); ++i) {
        const TPoint3D& a = APoly[i];
        // The remainder closes the polygon, joining the last corner to the first. An empty polygon
        // skips the loop and stays empty.
        const TPoint3D& b = APoly[(i + 1) % APoly.size()];
        const float va = value(a), vb = value(b);
        // A corner exactly on the plane is kept here, and the strict comparisons below add no
        // crossing point for it, so it does not appear twice.
        if (va <= 0)
            out.push_back(a);
        // The crossing divides the edge in proportion to the two excesses: with va = -1 and vb = 3
        // it lies at -1 / (-1 - 3) = 0.25 of the way from a to b.
        if ((va < 0 && vb > 0) || (va > 0 && vb < 0))
            out.push_back(a + (b - a) * (va / (va - vb)));
    }
    return out;
}

// Exact oracle for triangle against box: whether anything of the triangle survives clipping by the
// six faces of the box.
bool ClipOverlap(const TTriangle& ATriangle, const TAABB& ABox) {
    std::vector<TPoint3D> poly{ATriangle.A, ATriangle.B, ATriangle.C};
    for (int axis = 0; axis < 3 && !poly.empty(); ++axis) {
        const float lo = axis == 0 ? ABox.Min.X : axis == 1 ? ABox.Min.Y : ABox.Min.Z;
        const float hi = axis == 0 ? ABox.Max.X : axis == 1 ? ABox.Max.Y : ABox.Max.Z;
        // Cuts by the upper face first, then by the lower one. Since points on a face survive, a
        // triangle that merely touches the box leaves a point or an edge and counts as
        // overlapping.
        poly = ClipPolygon(poly, axis, 1, hi);
        if (!poly.empty())
            poly = ClipPolygon(poly, axis, -1, -lo);
    }
    return !poly.empty();
}

// Whether the segment crosses the triangle (either face), in double precision.
bool SegmentHitsTriangle(const TPoint3D& P, const TPoint3D& Q, const TTriangle& T) {
    // The difference is taken after widening to double, so the subtraction does not round to float
    // first.
    auto sub = [](const TPoint3D& a, const TPoint3D& b) {
        return std::array<double, 3>{double(a.X) - b.X, double(a.Y) - b.Y, double(a.Z) - b.Z};
    };
    auto cross = [](const std::array<double, 3>& a, const std::array<double, 3>& b) {
        return std::array<double, 3>{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2],
                                     a[0] * b[1] - a[1] * b[0]};
    };
    auto dot = [](const std::array<double, 3>& a, const std::array<double, 3>& b) {
        return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
    };
    // Solves P + t * d = A + u * e1 + v * e2 by determinants. For the corners (0,0,0), (1,0,0),
    // (0,1,0) and the segment from (0.25,0.25,1) to (0.25,0.25,-1), det is 2, u and v are 0.25 and
    // t is 0.5.
    const auto d = sub(Q, P), e1 = sub(T.B, T.A), e2 = sub(T.C, T.A);
    const auto p = cross(d, e2);
    const double det = dot(e1, p);
    // A segment parallel to the triangle's plane, or a triangle without area, has a determinant
    // near zero and counts as no hit. This also keeps the divisions below finite.
    if (std::fabs(det) < 1e-12)
        return false;
    const auto s = sub(P, T.A);
    const double u = dot(s, p) / det;
    const auto q = cross(s, e1);
    const double v = dot(d, q) / det;
    const double t = dot(e2, q) / det;
    // The bounds are inclusive, so edges, corners and both ends of the segment count. Because d is
    // not normalised, t is the fraction of the segment and 1 is the point Q.
    return u >= 0 && v >= 0 && u + v <= 1 && t >= 0 && t <= 1;
}

} // namespace

// Pins the tolerance of CMP near zero between 1e-9 and 1e-7. At 1 a single float step, about
// 1.2e-7, already counts as a difference.
TEST(GeometryScalars, CmpClampAndBoxOverlap) {
    EXPECT_TRUE(CMP(1e-9f, 0));
    EXPECT_FALSE(CMP(1e-7f, 0));
    EXPECT_TRUE(CMP(1.0f, 1.0f));
    EXPECT_FALSE(CMP(1.0f, std::nextafter(1.0f, 2.0f)));
    EXPECT_FALSE(CMP(NaN, NaN));
    EXPECT_EQ(ClampVLH(5, 0, 1), 1);
    EXPECT_EQ(ClampVLH(-5, 0, 1), 0);
    EXPECT_EQ(ClampVLH(4, 5, 3), 5); // low wins when the bounds cross

    const TAABB unit = TAABB::FromMinMax({0, 0, 0}, {1, 1, 1});
    struct Case {
        TPoint3D min, max;
        bool overlap;
    } cases[] = {
        {{1, 0, 0}, {2, 1, 1}, true},       // shared face
        {{1, 1, 0}, {2, 2, 1}, true},       // shared edge
        {{1, 1, 1}, {2, 2, 2}, true},       // shared corner
        {{1.001f, 0, 0}, {2, 1, 1}, false}, // a gap
        {{0.2f, 0.2f, 0.2f}, {0.3f, 0.3f, 0.3f}, true},
        {{-1, -1, 2}, {2, 2, 3}, false},
    };
    // Each pair is tested in both orders, since overlap must not depend on which box comes first.
    for (const auto& c : cases) {
        const TAABB other = TAABB::FromMinMax(c.min, c.max);
        EXPECT_EQ(AABBToAABB(unit, other), c.overlap);
        EXPECT_EQ(AABBToAABB(other, unit), c.overlap);
    }
}

TEST(AABB, ConstructionCornersAndPlanes) {
    // Create takes full side lengths and centres the box on the origin, so a side of 2 runs from
    // -1 to 1.
    const TAABB box = TAABB::Create(2, 4, 6);
    EXPECT_EQ(box.Min, TPoint3D(-1, -2, -3));
    EXPECT_EQ(box.Max, TPoint3D(1, 2, 3));
    EXPECT_EQ(box.GetPosition(), TPoint3D(0, 0, 0));
    EXPECT_EQ(TAABB::FromMinMax({1, 1, 1}, {3, 5, 9}).GetPosition(), TPoint3D(2, 3, 5));
    // The three face areas are 2 * 4 = 8, 2 * 6 = 12 and 4 * 6 = 24, each present twice.
    EXPECT_EQ(box.SurfaceArea(), 2 * (8 + 12 + 24));
    // The corners checked follow a binary index: bit 0 picks the maximum of X, bit 1 of Y and bit
    // 2 of Z. Index 6 is binary 110, so X is at its minimum and Y and Z are at their maxima.
    const auto c = box.GetCorners();
    EXPECT_EQ(c[0], box.Min);
    EXPECT_EQ(c[1], TPoint3D(1, -2, -3));
    EXPECT_EQ(c[2], TPoint3D(-1, 2, -3));
    EXPECT_EQ(c[6], TPoint3D(-1, 2, 3));
    EXPECT_EQ(c[7], box.Max);

    const auto planes = box.GetPlanes();
    ASSERT_EQ(planes.size(), 6u);
    // Three corners that lie in each plane, by index in c. In order the planes are Z minimum, Z
    // maximum, Y minimum, Y maximum, X maximum and X minimum. The check fixes the order of the
    // planes and not the way their normals point.
    const int triples[6][3] = {{3, 1, 0}, {7, 5, 4}, {1, 0, 4}, {3, 2, 6}, {3, 1, 5}, {2, 0, 4}};
    for (int i = 0; i < 6; ++i) {
        // W goes in unchanged as the plane's Distance, so it must have the sign of the form
        // Normal·X + Distance = 0, which SignedDistance evaluates.
        const TPlane p({planes[size_t(i)].X, planes[size_t(i)].Y, planes[size_t(i)].Z}, planes[size_t(i)].W);
        EXPECT_NEAR(p.Normal.Length(), 1, 1e-6);
        for (int k : triples[i])
            EXPECT_NEAR(p.SignedDistance(c[size_t(k)]), 0, 1e-5) << "plane " << i;
    }

    TPoint3D point;
    float distance;
    box.GetClosestPointAndDistance({5, 5, 5}, point, distance);
    EXPECT_EQ(point, c[7]);
    box.GetFarestPointAndDistance({5, 5, 5}, point, distance);
    EXPECT_EQ(point, c[0]);
    // A point near the middle is answered with the centre of the box, not with the point itself,
    // although the box contains it.
    box.GetClosestPointAndDistance({0, 0, 0.1f}, point, distance);
    EXPECT_EQ(point, box.GetPosition());
    // GetVertexP takes the maximum where the direction is positive and the minimum where it is
    // negative; GetVertexN takes the opposite corner. The zero Z component counts as positive
    // here: P gets 3 and N gets -3.
    EXPECT_EQ(box.GetVertexP({1, -1, 0}), TPoint3D(1, -2, 3));
    EXPECT_EQ(box.GetVertexN({1, -1, 0}), TPoint3D(-1, 2, -3));
    EXPECT_TRUE(box.Contains(box.Inflate(-0.5f)));
    EXPECT_FALSE(box.Contains(box.Inflate(0.5f)));
}

TEST(AABB, RaycastTable) {
    const TAABB box = TAABB::FromMinMax({0, 0, 0}, {1, 1, 1});
    // A negative t marks a row that must miss. The normal is the one of the face the ray enters
    // by, or of the face it leaves by when it starts inside: from z = 0.25 the way out to z = 1 is
    // 0.75 long. In the corner row all three faces are reached at t = 1, and the expected normal
    // is that of X.
    struct Case {
        const char* name;
        TPoint3D start, dir;
        float t;
        TPoint3D normal;
    } cases[] = {
        {"from the front", {0.5f, 0.5f, -2}, {0, 0, 1}, 2, {0, 0, -1}},
        {"from inside: exit", {0.5f, 0.5f, 0.25f}, {0, 0, 1}, 0.75f, {0, 0, 1}},
        {"pointing away", {0.5f, 0.5f, -2}, {0, 0, -1}, -1, {}},
        {"parallel outside the slab", {2, 0.5f, -2}, {0, 0, 1}, -1, {}},
        {"grazing along a face", {0.5f, 1, -2}, {0, 0, 1}, 2, {0, 0, -1}},
        {"grazing along an edge", {1, 1, -2}, {0, 0, 1}, 2, {0, 0, -1}},
        {"diagonal into a corner", {-1, -1, -1}, {1, 1, 1}, 1, {-1, 0, 0}},
        {"negative zero direction", {0.5f, 0.5f, 3}, {-0.0f, 0, -1}, 2, {0, 0, 1}},
        {"zero direction inside", {0.5f, 0.5f, 0.5f}, {0, 0, 0}, Inf, {}},
        {"NaN direction", {0.5f, 0.5f, -2}, {NaN, 0, 1}, -1, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TRaycastData ray = Ray(c.start, c.dir);
        const float t = box.Raycast(ray);
        TRaycastResult r;
        const bool hit = box.Raycast(ray, r);
        // A miss must be reported the same way by both overloads: -1 as the distance, and a result
        // with Hit cleared and T at -1.
        if (c.t < 0) {
            EXPECT_EQ(t, -1);
            EXPECT_FALSE(hit);
            EXPECT_EQ(r.T, -1);
            EXPECT_FALSE(r.Hit);
            continue;
        }
        EXPECT_FALSE(std::isnan(t));
        EXPECT_EQ(t, c.t);
        EXPECT_TRUE(hit);
        EXPECT_TRUE(r.Hit);
        // A ray with zero direction reports an infinite distance, and infinity times zero is NaN,
        // so there is no point to compare in that row.
        if (std::isfinite(c.t)) {
            ExpectPointNear(r.Point, c.start + c.dir * c.t);
            if (c.normal.Length() > 0) {
                EXPECT_EQ(r.Normal, c.normal);
            }
        }
    }
}

TEST(Triangle, BarycentricCenterAndLines) {
    const TTriangle t({0, 0, 0}, {3, 0, 0}, {0, 3, 0});
    // The weights come in the order A, B, C, so a corner has weight 1 in its own place and the
    // centre has a third in each.
    ExpectPointNear(t.Barycentric(t.A), {1, 0, 0});
    ExpectPointNear(t.Barycentric(t.B), {0, 1, 0});
    ExpectPointNear(t.Barycentric(t.C), {0, 0, 1});
    ExpectPointNear(t.Barycentric(t.Center()), {1.0f / 3, 1.0f / 3, 1.0f / 3});
    EXPECT_EQ(t.Center(), TPoint3D(1, 1, 0));
    // Values counts through the coordinates of A, B and C in turn: index 3 is B.X, which is 3, and
    // index 4 is B.Y, which is 0.
    EXPECT_EQ(t.Values(4), 0);
    EXPECT_EQ(t.Values(3), 3);
    // Edge 1 starts at B. Edge 2 runs from C to A, so its reversed form starts at A, and an index
    // past the last edge gives a line of zero length.
    EXPECT_EQ(t.GetLine(1).Start, t.B);
    EXPECT_EQ(t.GetLine(2, true).Start, t.A);
    EXPECT_EQ(t.GetLine(3).Length(), 0);
    const TPlane p = t.ToPlane();
    EXPECT_EQ(p.Normal, TPoint3D(0, 0, 1));
    EXPECT_EQ(p.Distance, 0);
    EXPECT_EQ(t.ToAABB().Max, TPoint3D(3, 3, 0));
}

TEST(Triangle, RaycastTable) {
    const TTriangle t({0, 0, 0}, {1, 0, 0}, {0, 1, 0}); // normal +Z: hit only from above going down
    const TTriangle flat({0, 0, 0}, {1, 0, 0}, {2, 0, 0});
    // Each row names its triangle, so that the one without area can share the table. Distances
    // count in lengths of the direction: the oblique ray drops 1 in Z per unit and reaches z = 0
    // at t = 1, at (0.2, 0.2, 0).
    struct Case {
        const char* name;
        const TTriangle* tri;
        TPoint3D start, dir;
        float t;
    } cases[] = {
        {"front face", &t, {0.25f, 0.25f, 2}, {0, 0, -1}, 2},
        {"back face", &t, {0.25f, 0.25f, -2}, {0, 0, 1}, -1},
        {"outside the edges", &t, {0.75f, 0.75f, 2}, {0, 0, -1}, -1},
        {"through a corner", &t, {0, 0, 2}, {0, 0, -1}, 2},
        {"along the plane", &t, {-1, 0.25f, 0}, {1, 0, 0}, -1},
        {"plane behind the start", &t, {0.25f, 0.25f, -1}, {0, 0, -1}, -1},
        {"degenerate triangle", &flat, {0.5f, 0, 1}, {0, 0, -1}, -1},
        {"NaN direction", &t, {0.25f, 0.25f, 2}, {NaN, NaN, -1}, -1},
        {"oblique", &t, {0.1f, 0.1f, 1}, {0.1f, 0.1f, -1}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TRaycastData ray = Ray(c.start, c.dir);
        TRaycastResult r;
        const bool hit = c.tri->Raycast(ray, &r);
        EXPECT_EQ(hit, c.t >= 0);
        EXPECT_EQ(r.Hit, hit);
        if (c.t >= 0) {
            EXPECT_NEAR(c.tri->Raycast(ray), c.t, 1e-6);
            ExpectPointNear(r.Point, c.start + c.dir * c.t);
            EXPECT_EQ(r.Normal, TPoint3D(0, 0, 1));
        } else {
            EXPECT_EQ(c.tri->Raycast(ray), -1);
        }
    }
}

TEST(Triangle, ClosestPointsAgreeWithSampledMinima) {
    Random rnd(11);
    // The points reach twice as far out as the triangles, so that corners, edges and the inside
    // can all be the nearest part.
    for (int i = 0; i < 300; ++i) {
        const TTriangle t(rnd.Point(-1, 1), rnd.Point(-1, 1), rnd.Point(-1, 1));
        const TPoint3D p = rnd.Point(-2, 2);
        const TPoint3D c1 = t.ClosestPoint(p), c2 = t.ClosestPoint2(p);
        // The true minimum over a dense sampling of the triangle is never beaten by much, and the
        // answer is no farther than the nearest sample.
        float best = Inf;
        // A grid of 60 steps gives 61 * 62 / 2 = 1891 samples for each triangle, corners and edges
        // included.
        const int n = 60;
        for (int a = 0; a <= n; ++a)
            for (int b = 0; a + b <= n; ++b) {
                const float u = float(a) / n, v = float(b) / n;
                best = std::min(best, p.Distance(t.A + (t.B - t.A) * u + (t.C - t.A) * v));
            }
        // The comparison is one-sided, because the exact closest point may well be nearer than the
        // best sample. That a point is not too near is checked only by the fixed cases below.
        EXPECT_LE(p.Distance(c2), best + 1e-4f) << i;
        EXPECT_LE(p.Distance(c1), best + 1e-4f) << i;
        // The two methods are compared by distance and not by position, with a wider tolerance
        // than the one against the samples.
        EXPECT_NEAR(p.Distance(c1), p.Distance(c2), 1e-3f) << i;
    }
    const TTriangle t({0, 0, 0}, {1, 0, 0}, {0, 1, 0});
    // Dropped onto the plane the point is (2, -0.5, 0), which lies beyond B along both edges that
    // meet there, so both searches must end at B.
    EXPECT_EQ(t.ClosestPoint({2, -0.5f, 0.5f}), t.B);
    EXPECT_EQ(t.ClosestPoint2({2, -0.5f, 0.5f}), t.B);
    // On the line through B and C but beyond B: not inside, so the answer is B, not the point.
    EXPECT_FALSE(t.Contains({2, -1, 0}));
    EXPECT_TRUE(t.Contains({0.5f, 0.5f, 0}));
    EXPECT_EQ(t.ClosestPoint({2, -1, 0.5f}), t.B);
    EXPECT_EQ(t.ClosestPoint({0.25f, 0.25f, 4}), TPoint3D(0.25f, 0.25f, 0));
}

TEST(Triangle, BoxOverlapMatchesClipping) {
    const TAABB box = TAABB::FromMinMax({0, 0, 0}, {1, 1, 1});
    // In a face of the box, and in a parallel plane just outside it.
    EXPECT_TRUE(TTriangle({0.2f, 0.2f, 1}, {0.8f, 0.2f, 1}, {0.5f, 0.8f, 1}).IntersectsWith(box));
    EXPECT_FALSE(
        TTriangle({0.2f, 0.2f, 1.001f}, {0.8f, 0.2f, 1.001f}, {0.5f, 0.8f, 1.001f}).IntersectsWith(box));
    // Large triangle slicing through with all corners outside.
    EXPECT_TRUE(TTriangle({-5, -5, 0.5f}, {5, -5, 0.5f}, {0, 5, 0.5f}).IntersectsWith(box));

    Random rnd(3);
    int agree = 0, overlapping = 0;
    for (int i = 0; i < 4000; ++i) {
        // The centres range half a unit beyond the unit box on each side, which mixes overlapping
        // triangles with separate ones.
        const TPoint3D c = rnd.Point(-0.5f, 1.5f);
        const TTriangle t(c + rnd.Point(-0.6f, 0.6f), c + rnd.Point(-0.6f, 0.6f), c + rnd.Point(-0.6f, 0.6f));
        // Skip configurations that touch within rounding: the clip oracle and SAT may differ there.
        const bool inner = ClipOverlap(t, box.Inflate(-1e-4f)), outer = ClipOverlap(t, box.Inflate(1e-4f));
        // The box is tested slightly shrunk and slightly grown. When the two answers differ, the
        // triangle touches the surface within 1e-4 and the case is left out.
        if (inner != outer)
            continue;
        ++agree;
        overlapping += inner;
        EXPECT_EQ(t.IntersectsWith(box), inner) << i;
        // An oriented box with the identity axes is the same box.
        const TOBB obb(box.GetExtent(), box.GetPosition(), TMat3({1, 0, 0}, {0, 1, 0}, {0, 0, 1}));
        EXPECT_EQ(t.IntersectsWith(obb), inner) << i;
    }
    // Fewer than 100 of the 4000 cases may be skipped, and more than 500 must overlap; otherwise
    // the comparison would say little about either answer.
    EXPECT_GT(agree, 3900);
    EXPECT_GT(overlapping, 500);
}

// The box's projection interval is exactly the minimum and maximum over its eight corners, bit
// for bit, including zero and huge axis components.
TEST(AABB, IntervalIsTheCornersExtremes) {
    Random rnd(23);
    auto corners = [](const TAABB& ABox, const TPoint3D& AAxis) {
        // Starts as an inverted interval, so the first corner replaces both ends.
        TInterval r{Inf, -Inf};
        for (const TPoint3D& c : ABox.GetCorners()) {
            r.Min = std::min(r.Min, AAxis.DotProduct(c));
            r.Max = std::max(r.Max, AAxis.DotProduct(c));
        }
        return r;
    };
    for (int i = 0; i < 20000; ++i) {
        const TPoint3D a = rnd.Point(-3, 3), b = rnd.Point(-3, 3);
        // The two random points are sorted coordinate by coordinate, which makes a box with Min no
        // greater than Max.
        const TAABB box = TAABB::FromMinMax(Vectors::Min(a, b), Vectors::Max(a, b));
        TPoint3D axis = rnd.Point(-2, 2);
        // Out of four cases one has an axis without a Y part and one has a cross product, whose
        // components can run into the thousands. The other two keep the plain random axis.
        if (i % 4 == 1)
            axis.Y = 0;
        if (i % 4 == 2)
            axis = axis.CrossProduct(rnd.Point(-1e3f, 1e3f));
        const TInterval got = GetInterval(box, axis), want = corners(box, axis);
        ASSERT_EQ(got.Min, want.Min) << i;
        ASSERT_EQ(got.Max, want.Max) << i;
    }
    // The infinite side is paired with an axis component of 1, and the component 0 with a finite
    // side, because infinity times zero would be NaN. The lower end is 0 * 1 + -1 * 1 = -1.
    const TInterval inf = GetInterval(TAABB::FromMinMax({0, -1, 0}, {Inf, 1, 1}), {1, 1, 0});
    EXPECT_EQ(inf.Min, -1);
    EXPECT_EQ(inf.Max, Inf);
}

TEST(AABB, BuildersAndMoves) {
    // The arguments are origin, size and offset: the minimum is origin plus offset, (0, 2, 4), and
    // the maximum is that plus the size, (4, 7, 10).
    const TAABB a = TAABB::CreateFromOrigin({1, 2, 3}, {4, 5, 6}, {-1, 0, 1});
    EXPECT_EQ(a.Min, TPoint3D(0, 2, 4));
    EXPECT_EQ(a.Max, TPoint3D(4, 7, 10));
    const TAABB b = TAABB::FromBoundingBox(TBoundingBox{-1, -2, -3, 1, 2, 3});
    EXPECT_EQ(b.Min, TPoint3D(-1, -2, -3));
    EXPECT_EQ(b.Max, TPoint3D(1, 2, 3));
    const TAABB both = a.Combine(b);
    EXPECT_EQ(both.Min, TPoint3D(-1, -2, -3));
    EXPECT_EQ(both.Max, TPoint3D(4, 7, 10));
    TAABB moved = b;
    TMat3 quarter;
    quarter.Set({0, 0, 1}, 1.5707964f);
    moved.Transform({10, 0, 0}, quarter); // a box has no orientation: only the position applies
    EXPECT_EQ(moved.Min, TPoint3D(9, -2, -3));
    EXPECT_EQ(moved.Max, TPoint3D(11, 2, 3));

    TRaycastData ray;
    ray.Toi = 2;
    ray.Normal = {0, 1, 0};
    // Toi and Normal are set before this call to show that it keeps them. The impact point is
    // start plus direction times Toi, in Z 1 + 3 * 2 = 7, so the direction is not normalised.
    ray.Set({1, 1, 1}, {0, 0, 3}, 5);
    EXPECT_EQ(ray.Toi, 2) << "Set leaves the time of impact";
    EXPECT_EQ(ray.Normal, TPoint3D(0, 1, 0));
    EXPECT_EQ(ray.GetImpactPoint(), TPoint3D(1, 1, 7));
}

TEST(Triangle, TransformsRotateThenMove) {
    TMat3 quarter;
    quarter.Set({0, 0, 1}, 1.5707964f); // +90 degrees about Z: X goes to Y in the row-vector form
    TTriangle t({1, 0, 0}, {0, 1, 0}, {0, 0, 1});
    // The order shows in A: (1,0,0) turns to (0,1,0) and then moves to (5,1,0). Moving first would
    // carry the offset round as well.
    t.Transform({5, 0, 0}, quarter);
    ExpectPointNear(t.A, {5, 1, 0});
    ExpectPointNear(t.B, {4, 0, 0});
    ExpectPointNear(t.C, {5, 0, 1});
    TTriangle u({1, 0, 0}, {0, 1, 0}, {0, 0, 1});
    // With row vectors the left factor applies first, so rotation times translation is the same
    // motion as above.
    u.Transform(quarter.ToMatrix3D() * TMatrix3D::CreateTranslation({5, 0, 0}));
    ExpectPointNear(u.A, t.A);
    ExpectPointNear(u.B, t.B);
}

// A rotated box: the overlap equals the axis-aligned test in the box's own frame.
TEST(Triangle, OrientedBoxOverlapMatchesTheBoxFrame) {
    TMat3 rotation;
    rotation.Set(TPoint3D{1, 2, -1}.Normalize(), 0.7f);
    const TOBB box({0.5f, 0.8f, 0.3f}, {0.2f, -0.1f, 0.4f}, rotation);
    // Size holds half sides, so the box in its own frame runs from -Size to Size.
    const TAABB local = TAABB::FromMinMax(-box.Size, box.Size);
    // The dot products with the box's axes are the coordinates along them. The axes are
    // perpendicular and of unit length, so the move into the frame keeps distances and the overlap
    // answer.
    auto toLocal = [&](const TPoint3D& p) {
        const TPoint3D d = p - box.Position;
        return TPoint3D{d.DotProduct(box.GetAxis(0)), d.DotProduct(box.GetAxis(1)),
                        d.DotProduct(box.GetAxis(2))};
    };
    Random rnd(13);
    int compared = 0, overlapping = 0;
    for (int i = 0; i < 3000; ++i) {
        const TPoint3D c = box.Position + rnd.Point(-1.2f, 1.2f);
        const TTriangle t(c + rnd.Point(-0.5f, 0.5f), c + rnd.Point(-0.5f, 0.5f), c + rnd.Point(-0.5f, 0.5f));
        const TTriangle l(toLocal(t.A), toLocal(t.B), toLocal(t.C));
        const bool inner = ClipOverlap(l, local.Inflate(-1e-4f)),
                   outer = ClipOverlap(l, local.Inflate(1e-4f));
        // As for the axis-aligned box, cases that touch within the margin are left out.
        if (inner != outer)
            continue;
        ++compared;
        overlapping += inner;
        EXPECT_EQ(t.IntersectsWith(box), inner) << i;
    }
    EXPECT_GT(compared, 2900);
    EXPECT_GT(overlapping, 300);
}

TEST(Triangle, TriangleOverlapMatchesEdgeCrossings) {
    Random rnd(5);
    int hits = 0;
    for (int i = 0; i < 3000; ++i) {
        const TTriangle a(rnd.Point(-1, 1), rnd.Point(-1, 1), rnd.Point(-1, 1));
        const TTriangle b(rnd.Point(-1, 1), rnd.Point(-1, 1), rnd.Point(-1, 1));
        // Two triangles in general position overlap exactly when an edge of one crosses the other,
        // so three edges each way decide it. Triangles in one plane would escape this check, but
        // random corners practically never give them.
        bool expected = false;
        for (int k = 0; k < 3; ++k) {
            expected |= SegmentHitsTriangle(a.GetLine(k).Start, a.GetLine(k).Stop, b);
            expected |= SegmentHitsTriangle(b.GetLine(k).Start, b.GetLine(k).Stop, a);
        }
        hits += expected;
        EXPECT_EQ(a.IntersectsWith(b), expected) << i;
        EXPECT_EQ(a.IntersectsWithRobust(b), expected) << i;
        std::vector<TRaycastResult> results;
        // The bools compare as 0 and 1: the cast may miss a real overlap but must not report one
        // where there is none. It casts the edges of a alone, hence no more than three results.
        EXPECT_LE(a.Raycast(b, results), expected) << i;
        EXPECT_LE(results.size(), 3u);
    }
    EXPECT_GT(hits, 300);
    // Coplanar touching at a shared edge: the plain test degenerates, the robust one still answers.
    const TTriangle a({0, 0, 0}, {1, 0, 0}, {0, 1, 0}), b({1, 0, 0}, {0, 1, 0}, {1, 1, 0});
    EXPECT_TRUE(a.IntersectsWithRobust(b));
    const TTriangle far({5, 5, 5}, {6, 5, 5}, {5, 6, 5});
    std::vector<TRaycastResult> results;
    EXPECT_FALSE(a.Raycast(far, results));
    EXPECT_TRUE(results.empty());
    EXPECT_FALSE(a.IntersectsWithRobust(far));
    // Both edges lie on the X axis, and the answer is the zero vector.
    EXPECT_EQ(TTriangle::SatCrossEdge({0, 0, 0}, {1, 0, 0}, {0, 0, 0}, {2, 0, 0}), TPoint3D(0, 0, 0));
}

TEST(OBB, CornersEdgesAndRaycastAgainstTheBoxFrame) {
    TMat3 rotation;
    rotation.Set({0, 1, 0}, 0.5f);
    const TOBB box({1, 2, 3}, {5, 0, 0}, rotation);
    const auto corners = box.GetCorners();
    // Half sides as vectors, of lengths 1, 2 and 3. The corners are sums of them with signs: index
    // 0 has all plus, index 4 all minus, and index 7 plus on the last alone.
    const TPoint3D u0 = box.GetAxis(0), u1 = box.GetAxis(1) * 2, u2 = box.GetAxis(2) * 3;
    ExpectPointNear(corners[0], box.Position + u0 + u1 + u2);
    ExpectPointNear(corners[4], box.Position - u0 - u1 - u2);
    ExpectPointNear(corners[7], box.Position - u0 - u1 + u2);
    const auto edges = box.GetEdges();
    EXPECT_EQ(edges[0].Start, corners[4]);
    EXPECT_EQ(edges[11].Stop, corners[6]);
    for (const auto& e : edges) // every edge runs along one axis: its length is a full side
        EXPECT_TRUE(std::fabs(TLine(e).Length() - 2) < 1e-4f || std::fabs(TLine(e).Length() - 4) < 1e-4f ||
                    std::fabs(TLine(e).Length() - 6) < 1e-4f);
    const TAABB aabb = box.GetAABB();
    // The box is grown by 1e-5 because rounding may leave a corner just outside it.
    for (const auto& c : corners)
        EXPECT_TRUE(aabb.Inflate(1e-5f).Contains(c));
    const auto mesh = box.ToMeshData();
    EXPECT_EQ(mesh->VertexBuffer().Length(), 8);
    EXPECT_EQ(mesh->IndexBuffer().GetIndex(7), 7u);

    // Rays in world space against the box, and the same rays in the box's frame against an
    // axis-aligned box of the same size.
    const TAABB local = TAABB::FromMinMax(-box.Size, box.Size);
    // Turns a vector into the box's frame; a point needs the position subtracted first. u0 is the
    // unit axis itself because the first half side is 1, so another size there would scale X.
    auto toLocal = [&](const TPoint3D& v) {
        return TPoint3D{v.DotProduct(u0), v.DotProduct(box.GetAxis(1)), v.DotProduct(box.GetAxis(2))};
    };
    Random rnd(9);
    int hits = 0;
    for (int i = 0; i < 500; ++i) {
        const TPoint3D start = box.Position + rnd.Point(-6, 6);
        const TPoint3D dir = rnd.Point(-1, 1).Normalize();
        // Turning keeps the direction's length, so the distances in both frames are directly
        // comparable.
        const float expected = local.Raycast(Ray(toLocal(start - box.Position), toLocal(dir)));
        TRaycastResult r;
        const float t = box.Raycast(Ray(start, dir), &r);
        if (expected < 0) {
            EXPECT_EQ(t, -1) << i;
            EXPECT_FALSE(r.Hit);
            continue;
        }
        ++hits;
        EXPECT_NEAR(t, expected, 1e-3f) << i;
        EXPECT_TRUE(r.Hit);
        EXPECT_EQ(box.Contains(start), local.Contains(toLocal(start - box.Position)));
        // The hit point lies on the surface, so apart from rounding it is its own closest point.
        const TPoint3D closest = box.ClosestPoint(r.Point);
        EXPECT_LT(closest.Distance(r.Point), 1e-3f);
    }
    EXPECT_GT(hits, 30);
    // A ray parallel to a slab and outside it misses.
    const TOBB axisBox({1, 1, 1}, {0, 0, 0}, TMat3({1, 0, 0}, {0, 1, 0}, {0, 0, 1}));
    EXPECT_EQ(axisBox.Raycast(Ray({0, 2, -5}, {0, 0, 1})), -1);
    // From z = -5 to the face at z = -1 the ray travels 4.
    EXPECT_EQ(axisBox.Raycast(Ray({0, 0.5f, -5}, {0, 0, 1})), 4);
    EXPECT_TRUE(TLine({0, 0, -5}, {0, 0, 5}).OBBLinetest(axisBox));
    // The line points at the box but stops at z = -3, short of the face at -1: line tests cover
    // the segment, not the endless ray.
    EXPECT_FALSE(TLine({0, 0, -5}, {0, 0, -3}).OBBLinetest(axisBox));
}

TEST(Plane, ConventionsCastsAndIntersections) {
    // Normal·X + Distance = 0 for the three-point constructor.
    const TPlane p({0, 0, 2}, {1, 0, 2}, {0, 1, 2});
    EXPECT_EQ(p.Normal, TPoint3D(0, 0, 1));
    EXPECT_EQ(p.Distance, -2);
    EXPECT_EQ(p.SignedDistance({3, 3, 2}), 0);
    // The arguments are a normal, which gets normalised, and a point on the plane. The distance is
    // -(0,0,1)·(0,0,2) = -2.
    EXPECT_EQ(TPlane(TPoint3D{0, 0, 5}, TPoint3D{0, 0, 2}).Distance, -2);
    // Normal·X = Distance for casts.
    const TPlane q({0, 0, 1}, 2.0f);
    EXPECT_EQ(q.Raycast(Ray({0, 0, 5}, {0, 0, -1})), 3);
    EXPECT_EQ(q.Raycast(Ray({0, 0, 5}, {0, 0, 1})), -1);
    EXPECT_EQ(q.Raycast(Ray({0, 0, 5}, {1, 0, 0})), -1);
    EXPECT_EQ(q.ClosestPoint({1, 1, 7}), TPoint3D(1, 1, 2));
    // Contains asks about the half space: a point far behind the plane is in it, and one in front
    // is not.
    EXPECT_TRUE(q.Contains({0, 0, -100}));
    EXPECT_FALSE(q.Contains({0, 0, 3}));

    // Planes: non-parallel ones always meet; parallel ones only when they are the same plane.
    EXPECT_TRUE(q.IntersectsWith(TPlane({1, 0, 0}, 7.0f)));
    EXPECT_FALSE(q.IntersectsWith(TPlane({0, 0, 1}, 3.0f)));
    EXPECT_TRUE(q.IntersectsWith(TPlane({0, 0, 1}, 2.0f)));
    // Turning both the normal and the distance describes the same plane, so opposite normals alone
    // must not count as different.
    EXPECT_TRUE(q.IntersectsWith(TPlane({0, 0, -1}, -2.0f)));
    // Boxes: a box reaches the plane by its half extent.
    EXPECT_TRUE(q.IntersectsWith(TAABB::FromMinMax({0, 0, 1.5f}, {1, 1, 2.5f})));
    EXPECT_FALSE(q.IntersectsWith(TAABB::FromMinMax({0, 0, 2.5f}, {1, 1, 3.5f})));
    // The centre is 0.5 from the plane and the half side along Z is 0.6, so the box just reaches
    // it.
    const TOBB near({1, 1, 0.6f}, {0, 0, 2.5f}, TMat3({1, 0, 0}, {0, 1, 0}, {0, 0, 1}));
    EXPECT_TRUE(q.IntersectsWith(near));
    // The normal is normalised from length 2 to 1, but W is kept as given and not divided by that
    // length.
    EXPECT_EQ(TPlane(TVector3D{0, 0, 2, 2}).Normal, TPoint3D(0, 0, 1));
    EXPECT_EQ(TPlane(TVector3D{0, 0, 2, 2}).ToVector3D().W, 2);
}

TEST(Line, ClosestPointsAndSegmentTests) {
    const TLine l({0, 0, 0}, {2, 0, 0});
    EXPECT_EQ(l.ClosestPoint({1, 5, 0}), TPoint3D(1, 0, 0));
    // The nearest point on the endless line would be x = -3; the answer is held to the segment's
    // start.
    EXPECT_EQ(l.ClosestPoint({-3, 1, 0}), TPoint3D(0, 0, 0));
    EXPECT_TRUE(l.Contains({1.5f, 0, 0}));
    EXPECT_FALSE(l.Contains({2.5f, 0, 0}));
    EXPECT_TRUE(l.SphereLinetest({1, 1, 0}, 1));
    EXPECT_FALSE(l.SphereLinetest({1, 1.1f, 0}, 1));
    EXPECT_EQ(l.GetDirection(true), TPoint3D(-1, 0, 0));
    EXPECT_EQ(l.LengthSq(), 4);
    EXPECT_TRUE(
        TLine({0.5f, 0.5f, -1}, {0.5f, 0.5f, 2}).AABBLinetest(TAABB::FromMinMax({0, 0, 0}, {1, 1, 1})));
    // The segment ends at z = -1, before the box, although a ray in the same direction would go on
    // to hit it.
    EXPECT_FALSE(
        TLine({0.5f, 0.5f, -3}, {0.5f, 0.5f, -1}).AABBLinetest(TAABB::FromMinMax({0, 0, 0}, {1, 1, 1})));
    const TTriangle t({0, 0, 0}, {1, 0, 0}, {0, 1, 0});
    EXPECT_TRUE(TLine({0.2f, 0.2f, 1}, {0.2f, 0.2f, -1}).TriangleLinetest(t));
    EXPECT_FALSE(TLine({0.2f, 0.2f, 1}, {0.2f, 0.2f, 0.5f}).TriangleLinetest(t));
}

TEST(Triangle, EdgeCastsAgainstAnOrientedBox) {
    const TOBB box({1, 1, 1}, {0, 0, 0}, TMat3({1, 0, 0}, {0, 1, 0}, {0, 0, 1}));
    std::vector<TRaycastResult> results;
    // A triangle whose edge A–B pierces the box along X, and whose plane z = 0 cuts four box edges.
    const TTriangle t({-3, 0, 0}, {3, 0, 0}, {0, 5, 0});
    EXPECT_TRUE(t.Raycast(box, results));
    // The three edges of the triangle and the twelve of the box can each give one result, 15 at
    // most.
    EXPECT_LE(results.size(), 15u);
    // The first result belongs to edge A–B, from x = -3 to the face at x = -1. T is 2, so it
    // counts distance and not the fraction 2/6 of the edge.
    EXPECT_NEAR(results[0].T, 2, 1e-5);
    EXPECT_TRUE(results[0].Hit);
    const TTriangle away({10, 10, 10}, {11, 10, 10}, {10, 11, 10});
    // The list still holds the results of the hit above, so this shows that a miss empties it.
    EXPECT_FALSE(away.Raycast(box, results));
    EXPECT_TRUE(results.empty());
}

// The moved box is the box of the eight corners each moved as a point times the matrix, to the
// last bit: random boxes (some given with their sides swapped) under random matrices, mirroring
// and flattening ones among them, and matrices and boxes with infinite or undefined values.
TEST(BoundingBoxHelper, TransformIsTheBoxOfTheMovedCornersToTheBit) {
    const auto oracle = [](const TBoundingBox& ABox, const TMatrix3D& AMatrix) {
        const auto c = TBoundingBoxHelper::GetCorners(ABox);
        TBoundingBox r;
        for (size_t i = 0; i < c.size(); ++i) {
            const TPoint3D p = c[i] * AMatrix;
            // The first moved corner starts the box. The order of the arguments below matters for
            // NaN: std::min and std::max return their first argument when a comparison is false,
            // so a NaN from the first corner stays and a later one is passed over.
            if (i == 0) {
                r = TBoundingBox::Create(p, p);
                continue;
            }
            r = {std::min(r.Left, p.X),  std::min(r.Top, p.Y),    std::min(r.Near, p.Z),
                 std::max(r.Right, p.X), std::max(r.Bottom, p.Y), std::max(r.Far, p.Z)};
        }
        return r.Normalize();
    };
    // NaN differs from itself, so two undefined sides need a case of their own to count as the
    // same.
    const auto same = [](const TBoundingBox& A, const TBoundingBox& B) {
        const float a[6] = {A.Left, A.Top, A.Near, A.Right, A.Bottom, A.Far};
        const float b[6] = {B.Left, B.Top, B.Near, B.Right, B.Bottom, B.Far};
        for (int i = 0; i < 6; ++i)
            if (!(a[i] == b[i] || (std::isnan(a[i]) && std::isnan(b[i]))))
                return false;
        return true;
    };
    std::mt19937 random(7);
    std::uniform_real_distribution<float> value(-100, 100), entry(-3, 3);
    for (int i = 0; i < 3000; ++i) {
        std::array<float, 16> e{};
        // Fills the first three columns and leaves the fourth at 0, 0, 0, 1, which makes the
        // matrix affine. For k = 4 the index is 1 * 4 + 1 = 5, on the diagonal; k = 9 to 11 go to
        // 12 to 14, the translation, which gets the wider range.
        for (int k = 0; k < 12; ++k)
            e[size_t((k / 3) * 4 + k % 3)] = k >= 9 ? value(random) : entry(random);
        e[15] = 1;
        TMatrix3D m = TMatrix3D::FromArray(e);
        if (i % 5 == 0)
            m.m22 = 0; // flattens Y
        const TPoint3D a{value(random), value(random), value(random)};
        const TPoint3D b{value(random), value(random), value(random)};
        // The two points are not sorted, so Left may exceed Right, and likewise for the other
        // sides.
        const TBoundingBox box{a.X, a.Y, a.Z, b.X, b.Y, b.Z};
        ASSERT_TRUE(same(TBoundingBoxHelper::Transform(box, m), oracle(box, m))) << "case " << i;
    }
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    const TBoundingBox box{-1, -2, -3, 1, 2, 3};
    TMatrix3D withNan = TMatrix3D::CreateRotationY(0.5f), withInf = TMatrix3D::CreateTranslation({inf, 0, 0});
    withNan.m21 = nan;
    EXPECT_TRUE(same(TBoundingBoxHelper::Transform(box, withNan), oracle(box, withNan)));
    EXPECT_TRUE(same(TBoundingBoxHelper::Transform(box, withInf), oracle(box, withInf)));
    const TBoundingBox endless{-inf, -1, -1, inf, 1, 1};
    // This turn multiplies the infinite X by the zero entry that leads to Z, so undefined values
    // arise even from a matrix that is finite throughout.
    const TMatrix3D turn = TMatrix3D::CreateRotationZ(0.3f);
    EXPECT_TRUE(same(TBoundingBoxHelper::Transform(endless, turn), oracle(endless, turn)));
}

TEST(BoundingBoxHelper, CornersAndTransform) {
    const TBoundingBox box{-1, -3, -2, 1, 3, 2};
    const auto c = TBoundingBoxHelper::GetCorners(box);
    // This order differs from that of TAABB: index 0 is left, bottom and near, index 2 right, top
    // and near, and index 7 left, top and far, where Top is the smaller Y.
    EXPECT_EQ(c[0], TPoint3D(-1, 3, -2));
    EXPECT_EQ(c[2], TPoint3D(1, -3, -2));
    EXPECT_EQ(c[7], TPoint3D(-1, -3, 2));
    // A quarter turn about Y exchanges the width of 2 with the depth of 4 and leaves the height at
    // 6.
    const TBoundingBox turned =
        TBoundingBoxHelper::Transform(box, TMatrix3D::CreateRotationY(float(M_PI / 2)));
    EXPECT_NEAR(turned.Width(), 4, 1e-5);
    EXPECT_NEAR(turned.Depth(), 2, 1e-5);
    EXPECT_NEAR(turned.Height(), 6, 1e-5);
    const TBoundingBox moved = TBoundingBoxHelper::Transform(TBoundingBox{-1, -1, -1, 1, 1, 1},
                                                             TMatrix3D::CreateTranslation({10, 0, 0}));
    EXPECT_EQ(moved, (TBoundingBox{9, -1, -1, 11, 1, 1}));
    // A mirroring matrix still gives a normalised box.
    const TBoundingBox mirrored = TBoundingBoxHelper::Transform(box, TMatrix3D::CreateScaling({-1, 1, 1}));
    EXPECT_LE(mirrored.Left, mirrored.Right);
}
