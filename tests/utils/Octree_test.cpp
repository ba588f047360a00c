#include "MeshFixtures.h"
#include "TestGeometry.h"
#include "lib/utils/Vantrel.Utils.Geometry.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <random>

using namespace Vantrel;
using namespace MeshFixtures;

namespace {

using VantrelTest::Ray;

// The nearest front-face hit over every triangle, the way a caller without an octree would look.
bool BruteForce(const TBVHGeometry& AGeometry, const TRaycastData& ARay, TRaycastResult& AResult) {
    float best = std::numeric_limits<float>::infinity();
    bool any = false;
    for (const auto& t : AGeometry.Triangles) {
        TRaycastResult r;
        if (!t.Raycast(ARay, &r))
            continue;
        const float d = ARay.Start.Distance(r.Point);
        if (d < best) {
            best = d;
            AResult = r;
            any = true;
        }
    }
    return any;
}

// The geometry's answer for the ray against the scan's, bit for bit (parameter, point, normal);
// AHits counts the rays that hit.
testing::AssertionResult AnswersAsTheScan(const TBVHGeometry& AGeometry, const TRaycastData& ARay,
                                          int& AHits) {
    TRaycastResult expected, actual;
    const bool want = BruteForce(AGeometry, ARay, expected);
    if (AGeometry.Raycast(ARay, actual) != want)
        return testing::AssertionFailure()
               << (want ? "missed what the scan hits" : "hit what the scan misses");
    if (!want)
        return testing::AssertionSuccess();
    ++AHits;
    if (actual.T != expected.T || !(actual.Point == expected.Point) || !(actual.Normal == expected.Normal))
        return testing::AssertionFailure()
               << "parameter " << actual.T << " where the scan gives " << expected.T;
    return testing::AssertionSuccess();
}

TBVHGeometry FromMesh(const TMeshData& AMesh, const TMatrix3D& AMatrix = TMatrix3D::Identity) {
    return TBVHGeometry(&AMesh.VertexBuffer(), &AMesh.IndexBuffer(), AMatrix);
}

std::unique_ptr<TMeshData> Soup(int ATriangles, unsigned ASeed) {
    std::mt19937 rng(ASeed);
    std::uniform_real_distribution<float> pos(-1, 1), size(-0.15f, 0.15f);
    auto mesh = std::make_unique<TMeshData>(TVertexFormats{TVertexFormat::Vertex});
    mesh->VertexBuffer().SetLength(3 * ATriangles);
    mesh->IndexBuffer().SetLength(3 * ATriangles);
    for (int t = 0; t < ATriangles; ++t) {
        const TPoint3D c{pos(rng), pos(rng), pos(rng)};
        for (int j = 0; j < 3; ++j) {
            mesh->VertexBuffer().SetVertex(3 * t + j, c + TPoint3D{size(rng), size(rng), size(rng)});
            mesh->IndexBuffer().SetIndex(3 * t + j, uint32_t(3 * t + j));
        }
    }
    return mesh;
}

// Visits every node with its depth (root 0).
void Walk(const TBVHNode& ANode, int ADepth, const std::function<void(const TBVHNode&, int)>& AVisit) {
    AVisit(ANode, ADepth);
    for (const auto& c : ANode.Children)
        Walk(c, ADepth + 1, AVisit);
}

} // namespace

class OctreeOracle : public ::testing::TestWithParam<const char*> {};

TEST_P(OctreeOracle, RayQueriesMatchTheLinearScan) {
    const std::string name = GetParam();
    std::unique_ptr<TMeshData> mesh = name == "soup"      ? Soup(3000, 1)
                                      : name == "terrain" ? TerrainGrid(48)
                                                          : Sphere(24, 48);
    TBVHGeometry geometry = FromMesh(*mesh);
    AccelerateMeshGeometry(&geometry);
    ASSERT_NE(geometry.Accelerator, nullptr);

    std::mt19937 rng(42);
    std::uniform_real_distribution<float> u(-1.6f, 1.6f);
    int hits = 0;
    for (int i = 0; i < 1500; ++i) {
        // Rays from outside towards a random point, and rays from inside the volume.
        const TPoint3D start =
            i % 3 == 2 ? TPoint3D{u(rng), u(rng), u(rng)} * 0.3f : TPoint3D{u(rng), u(rng), u(rng)} * 2;
        const TPoint3D target{u(rng) * 0.6f, u(rng) * 0.2f, u(rng) * 0.6f};
        TPoint3D dir = (target - start).Normalize();
        if (i % 50 == 0)
            dir = {0, i % 100 == 0 ? 1.0f : -1.0f, 0}; // axis-parallel: zero components
        const TRaycastData ray = Ray(start, dir);
        TRaycastResult expected, actual;
        const bool want = BruteForce(geometry, ray, expected);
        const bool got = geometry.Raycast(ray, actual);
        ASSERT_EQ(got, want) << name << " ray " << i;
        EXPECT_EQ(actual.Hit, want);
        if (want) {
            ++hits;
            EXPECT_NEAR(actual.T, expected.T, 1e-5f) << i;
            EXPECT_NEAR(actual.Point.Distance(expected.Point), 0, 1e-5f) << i;
            EXPECT_EQ(actual.Normal, expected.Normal) << i;
        }
    }
    EXPECT_GT(hits, 100);

    // Box queries: the octree walk and the linear scan agree on whether anything overlaps.
    TBVHGeometry linear = FromMesh(*mesh);
    std::uniform_real_distribution<float> half(0.001f, 0.2f);
    int overlaps = 0;
    for (int i = 0; i < 400; ++i) {
        const TPoint3D c{u(rng) * 0.7f, u(rng) * 0.7f, u(rng) * 0.7f}, e{half(rng), half(rng), half(rng)};
        const TAABB box = TAABB::FromMinMax(c - e, c + e);
        const TBVHNode* node = nullptr;
        const bool want = MeshToAABB(linear, box, node);
        EXPECT_EQ(node, nullptr);
        EXPECT_EQ(geometry.IntersectsWith(box, node), want) << i;
        EXPECT_EQ(node != nullptr, want);
        if (node) {
            EXPECT_TRUE(AABBToAABB(node->Bounds, box));
        }
        overlaps += want;
    }
    EXPECT_GT(overlaps, 5);
}

INSTANTIATE_TEST_SUITE_P(Meshes, OctreeOracle, ::testing::Values("soup", "terrain", "sphere"));

namespace {

// A mesh of unshared corners, three per triangle, wound so that the front faces (in the
// geometry's reversed order) point outwards for the cube below.
std::unique_ptr<TMeshData> Triangles(const std::vector<TPoint3D>& ACorners) {
    auto mesh = std::make_unique<TMeshData>(TVertexFormats{TVertexFormat::Vertex});
    mesh->VertexBuffer().SetLength(int(ACorners.size()));
    mesh->IndexBuffer().SetLength(int(ACorners.size()));
    for (size_t i = 0; i < ACorners.size(); ++i) {
        mesh->VertexBuffer().SetVertex(int(i), ACorners[i]);
        mesh->IndexBuffer().SetIndex(int(i), uint32_t(i));
    }
    return mesh;
}

// The twelve triangles of the box [ALo, AHi]^3, both windings of every face, so any ray from
// outside towards the centre hits a front face.
std::vector<TPoint3D> CubeCorners(float ALo, float AHi) {
    std::vector<TPoint3D> out;
    for (int axis = 0; axis < 3; ++axis)
        for (float v : {ALo, AHi}) {
            auto at = [&](float a, float b) {
                return axis == 0 ? TPoint3D{v, a, b} : axis == 1 ? TPoint3D{a, v, b} : TPoint3D{a, b, v};
            };
            const TPoint3D p00 = at(ALo, ALo), p10 = at(AHi, ALo), p01 = at(ALo, AHi), p11 = at(AHi, AHi);
            out.insert(out.end(), {p00, p10, p11, p00, p11, p10, p00, p11, p01, p00, p01, p11});
        }
    return out;
}

// Rays from a sphere of ARadius around ACentre towards points within ATargetSpread of it.
int CountMismatches(const TBVHGeometry& AGeometry, const TPoint3D& ACentre, float ARadius,
                    float ATargetSpread, int ARays, int& AHits) {
    std::mt19937 rng(17);
    std::uniform_real_distribution<float> u(-1, 1);
    int mismatches = 0;
    AHits = 0;
    for (int i = 0; i < ARays; ++i) {
        const TPoint3D start = ACentre + TPoint3D{u(rng), u(rng), u(rng)}.Normalize() * ARadius;
        const TPoint3D target = ACentre + TPoint3D{u(rng), u(rng), u(rng)} * ATargetSpread;
        const TRaycastData ray = Ray(start, (target - start).Normalize());
        TRaycastResult expected, actual;
        const bool want = BruteForce(AGeometry, ray, expected);
        AHits += want;
        if (AGeometry.Raycast(ray, actual) != want || (want && actual.Point.Distance(expected.Point) > 1e-4f))
            ++mismatches;
    }
    return mismatches;
}

} // namespace

// The octants must tile their parent exactly. With the box [-0.1, 2] the centre plus the half size
// rounds to 1.99999988, so octants computed that way stop short of the faces at 2 and the
// triangles lying in them overlap no leaf.
TEST(Octree, TrianglesInTheFacesOfTheRootBoxStayPickable) {
    for (float lo : {-0.1f, 0.0f, -3.3f})
        for (float hi : {2.0f, 2.2f, 3.7f}) {
            SCOPED_TRACE(testing::Message() << lo << " .. " << hi);
            const auto mesh = Triangles(CubeCorners(lo, hi));
            TBVHGeometry geometry = FromMesh(*mesh);
            AccelerateMeshGeometry(&geometry);
            const float c = (lo + hi) / 2;
            int hits = 0;
            EXPECT_EQ(CountMismatches(geometry, {c, c, c}, 3 * (hi - lo), 0.3f * (hi - lo), 600, hits), 0);
            EXPECT_EQ(hits, 600);
            // Straight at the face x = hi, which the rounded octants missed.
            TRaycastResult r;
            ASSERT_TRUE(geometry.Raycast(Ray({hi + 5, c + 0.1f, c - 0.2f}, {-1, 0, 0}), r));
            EXPECT_NEAR(r.Point.X, hi, 1e-5f);
        }
}

// A corner that is NaN, infinite or huge (a broken file or matrix) leaves the rest of the mesh
// pickable exactly as the linear scan picks it.
TEST(Octree, NonFiniteAndHugeCornersDoNotHideTheRestOfTheMesh) {
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity(), 1e30f};
    for (float value : bad)
        for (int where : {0, 4, 1499}) {
            SCOPED_TRACE(testing::Message() << value << " at corner " << where);
            auto mesh = Soup(500, 3);
            mesh->VertexBuffer().SetVertex(where, {value, 0.5f, value});
            TBVHGeometry geometry = FromMesh(*mesh);
            AccelerateMeshGeometry(&geometry);
            ASSERT_NE(geometry.Accelerator, nullptr);
            int hits = 0;
            EXPECT_EQ(CountMismatches(geometry, {0, 0, 0}, 2.5f, 0.5f, 400, hits), 0);
            EXPECT_GT(hits, 100);
        }
}

TEST(Octree, BuildInvariants) {
    auto mesh = Soup(500, 2);
    TBVHGeometry geometry = FromMesh(*mesh);
    AccelerateMeshGeometry(&geometry);
    int leaves = 0, maxDepth = 0;
    std::vector<int> listed(size_t(geometry.NumTriangles), 0);
    Walk(*geometry.Accelerator, 0, [&](const TBVHNode& n, int depth) {
        EXPECT_EQ(n.Geometry, &geometry);
        EXPECT_TRUE(n.Children.empty() || n.Children.size() == 8);
        EXPECT_EQ(n.NumTriangles, int(n.Triangles.size()));
        maxDepth = std::max(maxDepth, depth);
        if (!n.Children.empty()) {
            EXPECT_EQ(n.NumTriangles, 0) << "inner nodes hold no triangles";
            return;
        }
        ++leaves;
        for (int32_t t : n.Triangles) {
            EXPECT_TRUE(geometry.Triangles[size_t(t)].IntersectsWith(n.Bounds));
            ++listed[size_t(t)];
        }
    });
    EXPECT_EQ(maxDepth, 3);
    EXPECT_LE(leaves, 512);
    for (int count : listed)
        EXPECT_GE(count, 1);

    // Accelerating again keeps the same tree; after freeing, it builds again.
    const TBVHNode* root = geometry.Accelerator.get();
    AccelerateMeshGeometry(&geometry);
    EXPECT_EQ(geometry.Accelerator.get(), root);
    FreeMeshGeometry(&geometry);
    EXPECT_EQ(geometry.Accelerator, nullptr);
    EXPECT_EQ(geometry.NumTriangles, 500);
    TRaycastResult r;
    r.Hit = true;
    EXPECT_FALSE(geometry.Raycast(Ray({0, 0, 5}, {0, 0, -1}), r));
    EXPECT_FALSE(r.Hit);
    AccelerateMeshGeometry(&geometry);
    EXPECT_NE(geometry.Accelerator, nullptr);

    // Moving the geometry keeps every node pointing at its owner.
    TBVHGeometry moved = std::move(geometry);
    Walk(*moved.Accelerator, 0, [&](const TBVHNode& n, int) { EXPECT_EQ(n.Geometry, &moved); });
}

TEST(Octree, SingleTriangleAndSplitPlanes) {
    // One triangle in the plane y = 0: the root box is flat, and the triangle lies on the split
    // planes x = 0.5 and z = 0.5 of the root, so it is listed on both sides.
    TMeshData mesh(TVertexFormats{TVertexFormat::Vertex});
    mesh.VertexBuffer().SetLength(3);
    mesh.VertexBuffer().SetVertex(0, {0, 0, 0});
    mesh.VertexBuffer().SetVertex(1, {1, 0, 0});
    mesh.VertexBuffer().SetVertex(2, {0, 0, 1});
    mesh.IndexBuffer().SetLength(3);
    for (int i = 0; i < 3; ++i)
        mesh.IndexBuffer().SetIndex(i, uint32_t(i));
    TBVHGeometry geometry = FromMesh(mesh);
    ASSERT_EQ(geometry.NumTriangles, 1);
    // Corners in reverse index order.
    EXPECT_EQ(geometry.Triangles[0].A, TPoint3D(0, 0, 1));
    EXPECT_EQ(geometry.Triangles[0].C, TPoint3D(0, 0, 0));
    EXPECT_EQ(geometry.Vertices(1), TPoint3D(1, 0, 0));
    AccelerateMeshGeometry(&geometry);
    const TBVHNode& root = *geometry.Accelerator;
    ASSERT_EQ(root.Children.size(), 8u);
    // The root box is flat, so children k and k + 4 are the same box. The triangle reaches into
    // every quarter: the far quarter x, z >= 0.5 only at the point (0.5, 0, 0.5) of its
    // hypotenuse, and touching counts.
    for (int k = 0; k < 8; ++k)
        EXPECT_EQ(root.Children[size_t(k)].Children.size(), 8u) << k;
    EXPECT_EQ(root.Children[0].Bounds.Max, TPoint3D(0.5f, 0, 0.5f));
    // Inside the far quarter only the sub-boxes at that point list it; the rest stay empty leaves.
    const TBVHNode& far = root.Children[3];
    for (int k = 0; k < 8; ++k) {
        const TBVHNode& c = far.Children[size_t(k)];
        const bool atPoint = c.Bounds.Min.X == 0.5f && c.Bounds.Min.Z == 0.5f;
        EXPECT_EQ(c.Children.size(), atPoint ? 8u : 0u) << k;
        if (!atPoint) {
            EXPECT_EQ(c.NumTriangles, 0) << k;
        }
    }

    // A ray from below hits the front face (the reversed winding faces -Y).
    TRaycastResult r;
    EXPECT_TRUE(geometry.Raycast(Ray({0.2f, 1, 0.2f}, {0, -1, 0}), r));
    EXPECT_EQ(r.Point, TPoint3D(0.2f, 0, 0.2f));
    // Into the root box but past the triangle: no hit, and Hit is false.
    EXPECT_FALSE(geometry.Raycast(Ray({0.9f, 1, 0.9f}, {0, -1, 0}), r));
    EXPECT_FALSE(r.Hit);
    const TBVHNode* node = nullptr;
    EXPECT_FALSE(MeshToAABB(geometry, TAABB::FromMinMax({0.8f, -0.1f, 0.8f}, {0.9f, 0.1f, 0.9f}), node));
    EXPECT_EQ(node, nullptr);
    EXPECT_TRUE(root.IntersectsWith(TAABB::FromMinMax({0.8f, -0.1f, 0.8f}, {0.9f, 0.1f, 0.9f}), node));
    ASSERT_NE(node, nullptr);
    EXPECT_TRUE(node->Children.empty());

    const auto copy = geometry.ToMeshData();
    EXPECT_EQ(copy->VertexBuffer().Length(), 3);
    EXPECT_EQ(copy->VertexBuffer().GetVertex(0), TPoint3D(0, 0, 1));
    EXPECT_EQ(copy->IndexBuffer().GetIndex(2), 2u);
}

TEST(Octree, NearestHitAcrossLeavesAndTheMatrix) {
    // Two parallel triangles in different octants; the ray meets the far one's leaf first in
    // child order but must return the nearer.
    TMeshData mesh(TVertexFormats{TVertexFormat::Vertex});
    auto& vb = mesh.VertexBuffer();
    vb.SetLength(6);
    const TPoint3D p[6] = {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, 0, 4}, {0, 1, 4}, {1, 0, 4}};
    for (int i = 0; i < 6; ++i)
        vb.SetVertex(i, p[i]);
    mesh.IndexBuffer().SetLength(6);
    for (int i = 0; i < 6; ++i)
        mesh.IndexBuffer().SetIndex(i, uint32_t(i));
    for (float from : {-5.0f, 9.0f}) {
        const TPoint3D dir{0, 0, from < 0 ? 1.0f : -1.0f};
        TBVHGeometry geometry = FromMesh(mesh);
        // Make both triangles face the ray.
        if (from < 0)
            for (auto& t : geometry.Triangles)
                std::swap(t.A, t.B);
        AccelerateMeshGeometry(&geometry);
        TRaycastResult r;
        ASSERT_TRUE(geometry.Raycast(Ray({0.2f, 0.2f, from}, dir), r));
        EXPECT_EQ(r.Point.Z, from < 0 ? 0 : 4);
    }
    // The matrix moves every corner.
    TBVHGeometry moved = FromMesh(mesh, TMatrix3D::CreateTranslation({10, 0, 0}));
    EXPECT_EQ(moved.Triangles[0].C, TPoint3D(10, 0, 0));
}

TEST(Octree, MissingOrMalformedInput) {
    TMeshData mesh(TVertexFormats{TVertexFormat::Vertex}, TIndexFormat::UInt16);
    mesh.VertexBuffer().SetLength(3);
    mesh.IndexBuffer().SetLength(2);
    TBVHGeometry two = FromMesh(mesh);
    EXPECT_EQ(two.NumTriangles, 0);
    AccelerateMeshGeometry(&two);
    EXPECT_EQ(two.Accelerator, nullptr);
    TBVHGeometry none(nullptr, &mesh.IndexBuffer(), TMatrix3D::Identity);
    EXPECT_EQ(none.NumTriangles, 0);
    AccelerateMeshGeometry(nullptr);
    FreeMeshGeometry(nullptr);
    EXPECT_FALSE(MeshToAABB(none, TAABB::Create(1, 1, 1)));

    // Indices past the vertex buffer leave their triangle out instead of reading beyond it; the
    // trailing index that makes no whole triangle is ignored.
    mesh.IndexBuffer().SetLength(10);
    const uint32_t idx[10] = {0, 1, 2, 0, 1, 3, 2, 1, 0, 1};
    for (int i = 0; i < 10; ++i)
        mesh.IndexBuffer().SetIndex(i, idx[i]);
    mesh.VertexBuffer().SetVertex(1, {1, 0, 0});
    mesh.VertexBuffer().SetVertex(2, {0, 1, 0});
    TBVHGeometry checked = FromMesh(mesh);
    EXPECT_EQ(checked.NumTriangles, 2);
    AccelerateMeshGeometry(&checked);
    TRaycastResult r;
    EXPECT_TRUE(checked.Raycast(Ray({0.2f, 0.2f, 1}, {0, 0, -1}), r) ||
                checked.Raycast(Ray({0.2f, 0.2f, -1}, {0, 0, 1}), r));
}

// Rays aimed exactly at shared edges and corners meet two or more triangles at one distance, up to
// rounding. The octree visits leaves nearest first and skips what lies beyond its best hit, yet it
// must pick the very triangle the scan picks (the nearest, then the lowest index), so the results
// agree bit for bit.
TEST(Octree, RaysGrazingSharedEdgesAndCornersPickWhatTheScanPicks) {
    const TMatrix3D turned = TMatrix3D::CreateRotation(TPoint3D{1, 2, 3}.Normalize(), 0.7f) *
                             TMatrix3D::CreateTranslation({3.5f, -1.25f, 0.5f});
    struct TCase {
        const char* Name;
        std::unique_ptr<TMeshData> Mesh;
        TMatrix3D Matrix;
    };
    TCase cases[] = {{"flat grid", FlatGrid(40), TMatrix3D::Identity},
                     {"terrain, turned", TerrainGrid(64), turned},
                     {"sphere", Sphere(20, 40), TMatrix3D::Identity},
                     {"sphere, turned", Sphere(16, 24, 3.0f), turned}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TBVHGeometry geometry = FromMesh(*c.Mesh, c.Matrix);
        AccelerateMeshGeometry(&geometry);
        const TAABB bounds = geometry.Accelerator->Bounds;
        const TPoint3D centre = bounds.GetPosition();
        const float reach = 2 * bounds.GetSize().Length() + 1;
        std::mt19937 rng(5);
        std::uniform_real_distribution<float> u(-1, 1), along(0, 1);
        std::uniform_int_distribution<int> pick(0, geometry.NumTriangles - 1), corner(0, 2);
        int hits = 0;
        for (int i = 0; i < 3000; ++i) {
            const TTriangle& t = geometry.Triangles[size_t(pick(rng))];
            const int j = corner(rng);
            // A corner, or a point of the edge from it to the next corner.
            const TPoint3D target =
                i % 3 == 0 ? t.Points(j) : t.Points(j) + (t.Points((j + 1) % 3) - t.Points(j)) * along(rng);
            const TPoint3D start = centre + TPoint3D{u(rng), u(rng), u(rng)}.Normalize() * reach;
            const TRaycastData ray = Ray(start, (target - start).Normalize());
            ASSERT_TRUE(AnswersAsTheScan(geometry, ray, hits)) << i;
        }
        EXPECT_GT(hits, 1000);
    }
}

namespace {

// A soup of ACount triangles around ACentre whose corners are reshaped by AShape (slivers,
// repeats, zero areas), so the hierarchy meets triangles it cannot box and ties it must break
// by index.
template <typename F>
std::unique_ptr<TMeshData> ShapedSoup(int ACount, const TPoint3D& ACentre, float ASpread, F&& AShape) {
    std::vector<TPoint3D> corners;
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(-1, 1);
    for (int t = 0; t < ACount; ++t) {
        const TPoint3D c = ACentre + TPoint3D{u(rng), u(rng), u(rng)} * ASpread;
        TPoint3D p[3];
        for (auto& q : p)
            q = c + TPoint3D{u(rng), u(rng), u(rng)} * (ASpread * 0.1f);
        AShape(t, p, corners);
        corners.insert(corners.end(), {p[0], p[1], p[2]});
    }
    return Triangles(corners);
}

} // namespace

// The hierarchy gives the scan's answer bit for bit on random rays (parameter, point, normal),
// also where triangles are too thin to box, far from the origin, without area, or repeated so
// that the lowest index must win a tie.
TEST(Octree, TheHierarchyAnswersExactlyAsTheScan) {
    struct TCase {
        const char* Name;
        std::unique_ptr<TMeshData> Mesh;
    };
    auto plain = [](int, TPoint3D(&)[3], std::vector<TPoint3D>&) {};
    TCase cases[] = {
        {"soup", ShapedSoup(4000, {0, 0, 0}, 1, plain)},
        {"far from the origin", ShapedSoup(3000, {2000, -1500, 800}, 3, plain)},
        {"slivers", ShapedSoup(2000, {0, 0, 0}, 1,
                               [](int t, TPoint3D(&p)[3], std::vector<TPoint3D>&) {
                                   if (t % 3 == 0) // a corner a hair off the opposite edge
                                       p[2] = p[0] + (p[1] - p[0]) * 0.37f + TPoint3D{1e-6f, -2e-6f, 1e-6f};
                               })},
        {"no area and repeats", ShapedSoup(2000, {0, 0, 0}, 1,
                                           [](int t, TPoint3D(&p)[3], std::vector<TPoint3D>& out) {
                                               if (t % 5 == 0)
                                                   p[2] = p[1];
                                               else if (t % 5 == 1 && out.size() >= 3) // the one before
                                                   std::copy(out.end() - 3, out.end(), p);
                                           })},
        {"sphere", Sphere(40, 80)},
        {"terrain", TerrainGrid(90)},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TBVHGeometry geometry = FromMesh(*c.Mesh);
        AccelerateMeshGeometry(&geometry);
        ASSERT_NE(geometry.Accelerator, nullptr);
        const TAABB bounds = geometry.Accelerator->Bounds;
        const TPoint3D centre = bounds.GetPosition(), size = bounds.GetSize();
        std::mt19937 rng(23);
        std::uniform_real_distribution<float> u(-1, 1);
        int hits = 0;
        for (int i = 0; i < 2000; ++i) {
            // From outside towards the middle, or from inside in any direction.
            const TPoint3D inner =
                centre + TPoint3D{u(rng) * size.X, u(rng) * size.Y, u(rng) * size.Z} * 0.4f;
            const TPoint3D start =
                i % 4 == 3 ? inner : centre + TPoint3D{u(rng), u(rng), u(rng)}.Normalize() * size.Length();
            const TPoint3D dir =
                i % 4 == 3 ? TPoint3D{u(rng), u(rng), u(rng)}.Normalize() : (inner - start).Normalize();
            const TRaycastData ray = Ray(start, dir);
            ASSERT_TRUE(AnswersAsTheScan(geometry, ray, hits)) << i;
        }
        EXPECT_GT(hits, 300);
    }
}

// Rays through the edges and corners that triangles share, from straight above and at a slant:
// exactly one triangle takes each ray where it meets the surface (none slips between two, none
// is hit twice), and the hierarchy answers as the scan.
TEST(Octree, RaysThroughSharedEdgesAndCornersHitExactlyOneTriangle) {
    struct TCase {
        const char* Name;
        std::unique_ptr<TMeshData> Mesh;
        bool Closed; // a sphere, else a grid seen from above
    };
    TCase cases[] = {
        {"flat grid", FlatGrid(8), false},
        {"roof", Grid(10, [](float x, float) { return std::fabs(x - 0.5f) - 0.5f; }), false},
        {"terrain", TerrainGrid(12), false},
        {"sphere", Sphere(10, 14), true},
    };
    const TPoint3D slants[] = {{0, 1, 0}, {0.3f, 1, -0.2f}, {-0.05f, 1, 0.4f}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TBVHGeometry geometry = FromMesh(*c.Mesh);
        AccelerateMeshGeometry(&geometry);
        std::mt19937 rng(3);
        std::uniform_real_distribution<float> along(0, 1);
        int rays = 0, hits = 0;
        for (const TTriangle& t : geometry.Triangles)
            for (int j = 0; j < 3; ++j) {
                // The corner, the middle of its edge and a random point of it.
                const TPoint3D p = t.Points(j), q = t.Points((j + 1) % 3);
                for (const TPoint3D& target : {p, p + (q - p) * 0.5f, p + (q - p) * along(rng)})
                    for (const TPoint3D& slant : slants) {
                        // The grid's rim is no shared edge: a ray exactly on it may miss.
                        if (!c.Closed && (target.X <= 0 || target.X >= 1 || target.Z <= 0 || target.Z >= 1))
                            continue;
                        // The sphere's triangles face inwards: its rays go out from near the middle.
                        const TPoint3D dir =
                            c.Closed ? (target - slant * 0.1f).Normalize() : slant.Normalize();
                        const TRaycastData ray = Ray(target - dir * (c.Closed ? 0.9f : 3.0f), dir);
                        int taken = 0;
                        for (const TTriangle& other : geometry.Triangles) {
                            TRaycastResult r;
                            if (other.Raycast(ray, &r) && r.Point.Distance(target) < 1e-4f)
                                ++taken;
                        }
                        ASSERT_EQ(taken, 1) << "target " << target.X << ", " << target.Y << ", " << target.Z
                                            << " slant " << slant.X << ", " << slant.Z;
                        ++rays;
                        ASSERT_TRUE(AnswersAsTheScan(geometry, ray, hits));
                    }
            }
        EXPECT_EQ(hits, rays);
    }
}
