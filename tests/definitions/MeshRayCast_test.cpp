#include "MeshDefHelpers.h"
#include "lib/definitions/Vantrel.DefTypes.Model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

using namespace Platform;
using namespace Vantrel;
using namespace MeshDefHelpers;

namespace {

struct TCast {
    bool Hit;
    TPoint3D Point;
    TPoint3D Normal;
};

TCast Cast(TMeshDef& AMesh, const TPoint3D& APos, const TPoint3D& ADir, const TMatrix3D& ATransform) {
    TCast result{};
    result.Hit = AMesh.RayCastIntersect(APos, ADir, ATransform, result.Point, result.Normal);
    return result;
}

TEST(MeshRayCast, TranslatedTriangleHitFromItsFrontOnly) {
    const TMatrix3D transform = TMatrix3D::CreateTranslation({10, 0, 0});
    const std::vector<TPoint3D> corners{{-1, -1, 0}, {-1, 1, 0}, {1, -1, 0}};
    for (const bool hierarchy : {false, true}) {
        SCOPED_TRACE(hierarchy ? "hierarchy" : "triangle loop");
        TMeshDef front(nullptr);
        Fill(front, corners, {0, 1, 2});
        if (hierarchy)
            front.AcquireBVH();
        const TCast hit = Cast(front, {9.5f, -0.5f, 5}, {0, 0, -1}, transform);
        EXPECT_TRUE(hit.Hit);
        ExpectPointNear(hit.Point, {9.5f, -0.5f, 0});
        ExpectPointNear(hit.Normal, {0, 0, 1});

        TMeshDef back(nullptr);
        Fill(back, corners, {0, 2, 1});
        if (hierarchy)
            back.AcquireBVH();
        EXPECT_FALSE(Cast(back, {9.5f, -0.5f, 5}, {0, 0, -1}, transform).Hit);
    }
}

TEST(MeshRayCast, NearestOfTwoAndMisses) {
    // Two parallel triangles facing +Z at z = 0 and z = 2; the ray comes from above.
    TMeshDef mesh(nullptr);
    Fill(mesh, {{-1, -1, 0}, {-1, 1, 0}, {1, -1, 0}, {-1, -1, 2}, {-1, 1, 2}, {1, -1, 2}},
         {0, 1, 2, 3, 4, 5});
    const TMatrix3D rotation = TMatrix3D::CreateRotationX(0.3f) * TMatrix3D::CreateTranslation({0, 4, 0});
    const TPoint3D start = TPoint3D{-0.5f, -0.5f, 5} * rotation;
    const TPoint3D dir = TPoint3D{0, 0, -3} * rotation - TPoint3D{0, 0, 0} * rotation;
    TCast hit = Cast(mesh, start, dir, rotation);
    EXPECT_TRUE(hit.Hit);
    ExpectPointNear(hit.Point, TPoint3D{-0.5f, -0.5f, 2} * rotation);
    ExpectPointNear(hit.Normal, (TPoint3D{0, 0, 1} * rotation - TPoint3D{0, 0, 0} * rotation).Normalize());

    // Misses: past the box, and a ray leaving the triangles behind; the outputs are zero.
    hit = Cast(mesh, TPoint3D{5, 5, 5} * rotation, dir, rotation);
    EXPECT_FALSE(hit.Hit);
    ExpectPointNear(hit.Point, {0, 0, 0});
    hit = Cast(mesh, start, -dir, rotation);
    EXPECT_FALSE(hit.Hit);

    TMeshDef empty(nullptr);
    hit = Cast(empty, {0, 0, 5}, {0, 0, -1}, TMatrix3D::Identity);
    EXPECT_FALSE(hit.Hit);
    ExpectPointNear(hit.Normal, {0, 0, 0});

    // A triangle naming a missing vertex is skipped, the valid one still hit.
    TMeshDef broken(nullptr);
    Fill(broken, {{-1, -1, 0}, {-1, 1, 0}, {1, -1, 0}}, {0, 3, 1, 0, 1, 2});
    EXPECT_TRUE(Cast(broken, {-0.5f, -0.5f, 5}, {0, 0, -1}, TMatrix3D::Identity).Hit);
}

// A bumpy random grid with some triangles out of order: the hierarchy answers what the loop does.
TEST(MeshRayCast, HierarchyAndTriangleLoopAgree) {
    for (const unsigned seed : {1u, 2u, 3u}) {
        std::mt19937 random(seed);
        std::uniform_real_distribution<float> height(-0.3f, 0.3f);
        std::uniform_real_distribution<float> unit(-1, 1);
        const int side = 12;
        std::vector<TPoint3D> positions;
        for (int y = 0; y <= side; ++y)
            for (int x = 0; x <= side; ++x)
                positions.push_back({float(x) / side * 4 - 2, float(y) / side * 4 - 2, height(random)});
        std::vector<uint32_t> indices;
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x) {
                const uint32_t a = uint32_t(y * (side + 1) + x), b = a + 1, c = a + side + 1, d = c + 1;
                indices.insert(indices.end(), {a, c, b, b, c, d});
            }
        // A second, folded layer so rays meet several triangles.
        const uint32_t base = uint32_t(positions.size());
        for (int i = 0; i < 40; ++i) {
            positions.push_back({unit(random) * 2, unit(random) * 2, unit(random)});
            indices.push_back(base + uint32_t(i));
        }
        indices.resize(indices.size() / 3 * 3);
        const TMatrix3D transform =
            TMatrix3D::CreateRotationY(float(seed)) * TMatrix3D::CreateTranslation({1, 2, 3});

        TMeshDef loop(nullptr), tree(nullptr);
        Fill(loop, positions, indices);
        Fill(tree, positions, indices);
        tree.AcquireBVH();
        int hits = 0;
        for (int r = 0; r < 400; ++r) {
            const TPoint3D from =
                TPoint3D{unit(random) * 3, unit(random) * 3, r % 2 ? 4.0f : -4.0f} * transform;
            const TPoint3D to = TPoint3D{unit(random) * 2, unit(random) * 2, unit(random) * 0.5f} * transform;
            const TCast expected = Cast(loop, from, to - from, transform);
            const TCast actual = Cast(tree, from, to - from, transform);
            ASSERT_EQ(actual.Hit, expected.Hit) << "seed " << seed << " ray " << r;
            if (!expected.Hit)
                continue;
            ++hits;
            ExpectPointNear(actual.Point, expected.Point, 1e-4f);
            ExpectPointNear(actual.Normal, expected.Normal, 1e-4f);
        }
        EXPECT_GT(hits, 100) << "the rays must mostly hit for the comparison to mean something";
    }
}

// A gable roof, ridge along Z at x = 0 (one unit up: Y points down), eaves at x = -1 and 1, in
// four segments along Z: every ridge vertex is shared by four triangles, every ridge edge by two.
// Each triangle faces up, towards rays coming down.
void FillRoof(TMeshDef& AMesh) {
    std::vector<TPoint3D> positions;
    for (int k = 0; k <= 4; ++k) {
        const float z = -1 + 0.5f * float(k);
        positions.insert(positions.end(), {{-1, 0, z}, {0, -1, z}, {1, 0, z}});
    }
    std::vector<uint32_t> indices;
    const auto add = [&](uint32_t a, uint32_t b, uint32_t c) {
        // The scan hits a triangle whose (P1 - P0) x (P2 - P0) points along the ray.
        const TPoint3D n = (positions[b] - positions[a]).CrossProduct(positions[c] - positions[a]);
        if (n.Y > 0)
            indices.insert(indices.end(), {a, b, c});
        else
            indices.insert(indices.end(), {a, c, b});
    };
    for (uint32_t k = 0; k < 4; ++k)
        for (uint32_t side = 0; side < 2; ++side) {
            const uint32_t a = 3 * k + side, b = a + 1, c = a + 3, d = b + 3;
            add(a, b, c);
            add(b, d, c);
        }
    Fill(AMesh, positions, indices);
}

// Rays straight down onto the ridge (its vertices among them) of a stretched and turned roof hit
// it, with and without the hierarchy, and the normals of a roof stretched unevenly stay across
// its slopes.
TEST(MeshRayCast, RaysOnTheRidgeHitAndNormalsFollowTheStretchedSlopes) {
    // Stretched: twice as wide, half as high, three times as deep, and raised.
    const TMatrix3D stretched =
        TMatrix3D::CreateScaling({2, 0.5f, 3}) * TMatrix3D::CreateTranslation({0, -1, 0});
    const TMatrix3D turned =
        stretched * TMatrix3D::CreateRotationY(0.5f) * TMatrix3D::CreateTranslation({0.3f, 0, 0.7f});
    for (const bool hierarchy : {false, true}) {
        SCOPED_TRACE(hierarchy ? "hierarchy" : "triangle loop");
        TMeshDef roof(nullptr);
        FillRoof(roof);
        if (hierarchy)
            roof.AcquireBVH();
        int hits = 0;
        for (int k = 0; k < 19; ++k) {
            const TPoint3D ridge = TPoint3D{0, -1, -0.9f + 0.1f * float(k)} * turned;
            const TCast hit = Cast(roof, {ridge.X, -5, ridge.Z}, {0, 1, 0}, turned);
            hits += hit.Hit;
            if (hit.Hit)
                ExpectPointNear(hit.Point, ridge, 1e-4f);
        }
        EXPECT_EQ(hits, 19);
        const TMatrix3D& transform = stretched;
        // The slope from (-2, -1) to (0, -1.5) in the world: across it is (-0.5, -2), not the
        // local normal (-1, -1) stretched like a point.
        const float length = std::sqrt(0.25f + 4.0f);
        struct TSlope {
            float X;
            TPoint3D Normal;
        } slopes[] = {{-1, {-0.5f / length, -2 / length, 0}}, {1.2f, {0.5f / length, -2 / length, 0}}};
        for (const TSlope& slope : slopes) {
            const TCast hit = Cast(roof, {slope.X, -5, 0.4f}, {0, 1, 0}, transform);
            ASSERT_TRUE(hit.Hit);
            ExpectPointNear(hit.Normal, slope.Normal, 1e-5f);
        }
    }
}

TEST(MeshRayCast, HierarchyLifecycle) {
    TModelDef model(nullptr, nullptr);
    auto* mesh = new TMeshDef(&model);
    Fill(*mesh, {{-1, -1, 0}, {-1, 1, 0}, {1, -1, 0}}, {0, 1, 2});
    model.AddMesh(mesh);
    auto* joint = new TTransformDef(&model);
    model.AddChild(joint);

    model.AcquireBVH();
    TBVHGeometry* built = mesh->GetBVH();
    ASSERT_NE(built, nullptr) << "children get theirs";
    EXPECT_NE(model.GetBVH(), nullptr);
    model.AcquireBVH();
    EXPECT_EQ(mesh->GetBVH(), built) << "a second acquire keeps the hierarchy";

    // Moved vertices are seen only after the update.
    TVertexBuffer moved = *mesh->GetVertexSource();
    for (int i = 0; i < 3; ++i)
        moved.SetVertex(i, moved.GetVertex(i) + TPoint3D{5, 0, 0});
    mesh->SetVertices(&moved);
    mesh->BoundingBoxChanged();
    EXPECT_FALSE(Cast(*mesh, {4.5f, -0.5f, 5}, {0, 0, -1}, TMatrix3D::Identity).Hit);
    mesh->UpdateBVH();
    const TCast hit = Cast(*mesh, {4.5f, -0.5f, 5}, {0, 0, -1}, TMatrix3D::Identity);
    EXPECT_TRUE(hit.Hit);
    ExpectPointNear(hit.Point, {4.5f, -0.5f, 0});

    model.ReleaseBVH();
    EXPECT_EQ(mesh->GetBVH(), nullptr);
    EXPECT_EQ(model.GetBVH(), nullptr);
    model.ReleaseBVH();
    EXPECT_TRUE(Cast(*mesh, {4.5f, -0.5f, 5}, {0, 0, -1}, TMatrix3D::Identity).Hit) << "the loop again";
}

} // namespace
