#include "MeshFixtures.h"
#include "lib/utils/Vantrel.Utils.Reduction.Simplify.h"
#include "lib/utils/Vantrel.Utils.Reduction.Unify.h"
#include "lib/utils/Vantrel.Utils.Reduction.h"
#include "platform/runtime/Platform.Log.h"
#include "platform/runtime/Platform.SysUtils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <random>
#include <regex>
#include <set>
#include <thread>

using namespace MeshFixtures;
using Platform::TIndexBuffer;
using Platform::TLogCapture;
using Vantrel::TVantrelReduction;

namespace {

std::vector<uint32_t> Indices(const TIndexBuffer& AIndices) {
    std::vector<uint32_t> v;
    for (int i = 0; i < AIndices.Length(); ++i)
        v.push_back(AIndices.GetIndex(i));
    return v;
}

TIndexBuffer MakeIndices(const std::vector<uint32_t>& AValues, TIndexFormat AFormat = TIndexFormat::UInt32) {
    TIndexBuffer ib(int(AValues.size()), AFormat);
    for (size_t i = 0; i < AValues.size(); ++i)
        ib.SetIndex(int(i), AValues[i]);
    return ib;
}

double Area(const TMeshData& AMesh) {
    double area = 0;
    const auto& vb = AMesh.VertexBuffer();
    const auto& ib = AMesh.IndexBuffer();
    for (int t = 0; t + 2 < ib.Length(); t += 3) {
        const TPoint3D a = vb.GetVertex(int(ib.GetIndex(t))), b = vb.GetVertex(int(ib.GetIndex(t + 1))),
                       c = vb.GetVertex(int(ib.GetIndex(t + 2)));
        area += 0.5 * (b - a).CrossProduct(c - a).Length();
    }
    return area;
}

// What every reduction must leave behind: valid, non-degenerate triangles inside the original box.
void ExpectSound(const TMeshData& AMesh, const Platform::TBoundingBox* ABox) {
    const auto& vb = AMesh.VertexBuffer();
    const auto& ib = AMesh.IndexBuffer();
    ASSERT_EQ(ib.Length() % 3, 0);
    for (int t = 0; t + 2 < ib.Length(); t += 3) {
        const uint32_t a = ib.GetIndex(t), b = ib.GetIndex(t + 1), c = ib.GetIndex(t + 2);
        ASSERT_LT(std::max({a, b, c}), uint32_t(vb.Length()));
        ASSERT_TRUE(a != b && b != c && a != c) << "degenerate triangle " << t / 3;
    }
    const float tol = 1e-3f;
    for (int i = 0; ABox && i < vb.Length(); ++i) {
        const TPoint3D p = vb.GetVertex(i);
        ASSERT_TRUE(p.X >= ABox->Left - tol && p.X <= ABox->Right + tol && p.Y >= ABox->Top - tol &&
                    p.Y <= ABox->Bottom + tol && p.Z >= ABox->Near - tol && p.Z <= ABox->Far + tol)
            << "vertex " << i << " left the box";
    }
}

} // namespace

TEST(ReductionCleanups, DegenerateAndReplicatedTriangles) {
    struct Case {
        std::vector<uint32_t> in;
        bool replicated;
        int removed;
        std::vector<uint32_t> out;
    } cases[] = {
        {{0, 1, 2, 3, 3, 4, 5, 6, 7}, false, 1, {0, 1, 2, 5, 6, 7}},
        {{0, 0, 1, 2, 2, 2}, false, 0, {0, 0, 1, 2, 2, 2}}, // all degenerate: left alone
        {{0, 1, 2, 3, 4, 5}, false, 0, {0, 1, 2, 3, 4, 5}},
        {{0, 1, 2, 2, 0, 1, 0, 2, 1}, true, 2, {0, 1, 2}},
        {{0, 1, 2}, true, 0, {0, 1, 2}},
        {{4, 5, 6, 0, 1, 2, 6, 4, 5, 1, 2, 3, 7}, true, 1, {4, 5, 6, 0, 1, 2, 1, 2, 3}},
    };
    for (const auto& c : cases) {
        for (auto format : {TIndexFormat::UInt16, TIndexFormat::UInt32}) {
            TIndexBuffer ib = MakeIndices(c.in, format);
            const int removed = c.replicated ? TVantrelReduction::RemoveReplicatedTriangles(ib)
                                             : TVantrelReduction::RemoveDegenerateTriangles(ib);
            EXPECT_EQ(removed, c.removed);
            if (c.removed > 0)
                EXPECT_EQ(Indices(ib), c.out);
            else
                EXPECT_EQ(Indices(ib), c.in);
        }
    }
}

TEST(ReductionCleanups, ReplicatedMatchesPairwiseComparison) {
    std::mt19937 rng(7);
    for (int round = 0; round < 50; ++round) {
        std::vector<uint32_t> in;
        for (int i = 0; i < 60; ++i)
            in.push_back(rng() % 6);
        // The pairwise rule: same sorted corners and winding flag as an earlier triangle.
        auto key = [&](int t) {
            uint32_t c[3] = {in[size_t(3 * t)], in[size_t(3 * t + 1)], in[size_t(3 * t + 2)]};
            const int low = int(std::min_element(c, c + 3) - c);
            std::array<int64_t, 4> k = {c[0], c[1], c[2], int64_t(c[(low + 1) % 3]) - int64_t(c[low]) > 0};
            std::sort(k.begin(), k.begin() + 3);
            return k;
        };
        std::vector<uint32_t> expected;
        for (int j = 0; j < 20; ++j) {
            bool replica = false;
            for (int i = 0; i < j && !replica; ++i)
                replica = key(i) == key(j);
            if (!replica)
                expected.insert(expected.end(), in.begin() + 3 * j, in.begin() + 3 * j + 3);
        }
        TIndexBuffer ib = MakeIndices(in);
        EXPECT_EQ(TVantrelReduction::RemoveReplicatedTriangles(ib), int(20 - expected.size() / 3));
        EXPECT_EQ(Indices(ib), expected);
    }
}

TEST(Unify, MergesDuplicatesAndKeepsTheHeadVerticesAttributes) {
    // Two quads side by side that do not share their middle edge: its two positions exist twice,
    // with different texture coordinates. The last vertices share one Z (an unbounded scan of the
    // exact-duplicate pass would run off the end here).
    for (auto format : {TIndexFormat::UInt16, TIndexFormat::UInt32}) {
        TMeshData mesh(TerrainFormat(), format);
        auto& vb = mesh.VertexBuffer();
        const TPoint3D pos[8] = {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {1, 0, 1},
                                 {1, 0, 0}, {2, 0, 0}, {1, 0, 1}, {2, 0, 1}};
        vb.SetLength(8);
        for (int i = 0; i < 8; ++i) {
            vb.SetVertex(i, pos[i]);
            vb.SetTexCoord(0, i, {float(i), float(10 * i)});
        }
        mesh.IndexBuffer().Assign(MakeIndices({0, 2, 1, 1, 2, 3, 4, 6, 5, 5, 6, 7, 1, 4, 3}, format));
        TLogCapture log;
        Vantrel::UnifyVertices(mesh, 0);
        ASSERT_EQ(vb.Length(), 6);
        EXPECT_EQ(log.Lines(),
                  std::vector<std::string>{" removed identical vertices, reducing number from 8 to 6"});
        // Every output vertex carries the attributes of an input vertex at its position.
        for (int i = 0; i < vb.Length(); ++i) {
            const int source = int(vb.GetTexCoord(0, i).X);
            EXPECT_EQ(vb.GetVertex(i), pos[source]) << "vertex " << i << " took foreign attributes";
            EXPECT_EQ(vb.GetTexCoord(0, i).Y, float(10 * source));
        }
        // The triangle (1, 4, 3) became degenerate and is gone; the others survive, remapped.
        EXPECT_EQ(mesh.IndexBuffer().Length(), 12);
        EXPECT_EQ(mesh.IndexBuffer().Format(), format);
        const Platform::TBoundingBox box{0, 0, 0, 2, 0, 1};
        ExpectSound(mesh, &box);
    }
}

TEST(Unify, RadiusMergesNearVerticesToTheirMeanAndNegativeRadiusDoesNothing) {
    auto mesh = FlatGrid(4);
    auto& vb = mesh->VertexBuffer();
    vb.SetVertex(1, vb.GetVertex(0) + TPoint3D{0.001f, 0, 0.0005f});
    {
        TLogCapture log;
        Vantrel::UnifyVertices(*mesh, -1);
        EXPECT_TRUE(log.Lines().empty());
        EXPECT_EQ(vb.Length(), 25);
    }
    TLogCapture log;
    Vantrel::UnifyVertices(*mesh, 0.01f);
    EXPECT_EQ(vb.Length(), 24);
    EXPECT_EQ(log.Lines(),
              std::vector<std::string>{" removed identical(ish) vertices, reducing number from 25 to 24"});
    EXPECT_EQ(mesh->IndexBuffer().Length(), 32 * 3 - 3);
    const Platform::TBoundingBox box{0, 0, 0, 1, 0, 1};
    ExpectSound(*mesh, &box);
}

TEST(Unify, RadiusMergingMatchesTheScanInZOrder) {
    // The merge as a plain scan over the vertices in Z order (distinct Z values, so the order is
    // unique): each unmerged vertex heads a cluster of every later vertex within the radius. The
    // deep rounds spread Z over 0.3, the thin ones squeeze all of it inside the radius, and the
    // last ones X too (a line along Y); the merge picks a different way to look its candidates up
    // for each (a scan in Z, slabs in Z searched by X, a grid of cubes).
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> coord(0, 1);
    const int n = 1200;
    for (int round = 0; round < 12; ++round) {
        const float radius = round % 2 ? 0.05f : 0.02f;
        const float depth = round < 4 ? 0.3f : 1e-3f * radius;
        const float width = round < 8 ? 1.0f : 1e-3f * radius;
        TMeshData mesh(TerrainFormat());
        auto& vb = mesh.VertexBuffer();
        vb.SetLength(n);
        std::set<float> zs;
        for (int i = 0; i < vb.Length(); ++i) {
            TPoint3D p{coord(rng) * width, coord(rng), coord(rng) * depth};
            while (!zs.insert(p.Z).second)
                p.Z = coord(rng) * depth;
            vb.SetVertex(i, p);
        }
        std::vector<uint32_t> idx;
        for (int t = 0; t < 900; ++t)
            for (int j = 0; j < 3; ++j)
                idx.push_back(uint32_t(rng() % n));
        mesh.IndexBuffer().Assign(MakeIndices(idx));

        std::vector<int> order(n);
        for (int i = 0; i < n; ++i)
            order[size_t(i)] = i;
        std::sort(order.begin(), order.end(),
                  [&](int a, int b) { return vb.GetVertex(a).Z < vb.GetVertex(b).Z; });
        std::vector<int> cluster(n, -1);
        std::vector<bool> merged(n, false);
        std::vector<TPoint3D> expected;
        for (int i = 0; i < n; ++i) {
            if (merged[size_t(i)])
                continue;
            const TPoint3D p = vb.GetVertex(order[size_t(i)]);
            double sum[3] = {p.X, p.Y, p.Z};
            int count = 1;
            for (int j = i + 1; j < n; ++j) {
                const TPoint3D q = vb.GetVertex(order[size_t(j)]);
                const double dx = double(q.X) - p.X, dy = double(q.Y) - p.Y, dz = double(q.Z) - p.Z;
                if (dx * dx + dy * dy + dz * dz <= double(radius) * radius) {
                    sum[0] += q.X, sum[1] += q.Y, sum[2] += q.Z, ++count;
                    merged[size_t(j)] = true;
                    cluster[size_t(order[size_t(j)])] = int(expected.size());
                }
            }
            cluster[size_t(order[size_t(i)])] = int(expected.size());
            const float inv = 1.0f / float(count);
            expected.push_back({float(sum[0]) * inv, float(sum[1]) * inv, float(sum[2]) * inv});
        }
        std::vector<uint32_t> expectedIdx;
        for (size_t t = 0; t < idx.size(); t += 3) {
            const int a = cluster[idx[t]], b = cluster[idx[t + 1]], c = cluster[idx[t + 2]];
            if (a != b && b != c && a != c)
                expectedIdx.insert(expectedIdx.end(), {uint32_t(a), uint32_t(b), uint32_t(c)});
        }

        Vantrel::ClusterVertex(mesh, radius);
        ASSERT_EQ(vb.Length(), int(expected.size())) << "round " << round;
        for (int i = 0; i < vb.Length(); ++i) {
            const TPoint3D q = vb.GetVertex(i);
            ASSERT_TRUE(q.X == expected[size_t(i)].X && q.Y == expected[size_t(i)].Y &&
                        q.Z == expected[size_t(i)].Z)
                << "round " << round << " vertex " << i;
        }
        EXPECT_EQ(Indices(mesh.IndexBuffer()), expectedIdx) << "round " << round;
    }
}

TEST(Unify, IndicesNamingNoVertexAreDropped) {
    auto mesh = FlatGrid(2);
    mesh->VertexBuffer().SetVertex(1, mesh->VertexBuffer().GetVertex(0));
    auto& ib = mesh->IndexBuffer();
    ib.SetIndex(4, 9999);
    Vantrel::ClusterVertex(*mesh, 0);
    EXPECT_EQ(mesh->VertexBuffer().Length(), 8);
    const Platform::TBoundingBox box{0, 0, 0, 1, 0, 1};
    ExpectSound(*mesh, &box);
}

TEST(Unify, ClustersA16BitBufferCannotNameLeaveTheMeshUnchanged) {
    // 70000 vertices, the four that the triangles use last in Z order: their clusters are numbered
    // beyond 65535, which a 16-bit index buffer cannot hold.
    TMeshData mesh(TerrainFormat(), TIndexFormat::UInt16);
    auto& vb = mesh.VertexBuffer();
    vb.SetLength(70000);
    for (int i = 4; i < 70000; ++i)
        vb.SetVertex(i, {float(i), 0, -float(i)});
    vb.SetVertex(1, {1, 0, 1});
    vb.SetVertex(2, {0, 1, 1});
    vb.SetVertex(3, vb.GetVertex(0) + TPoint3D{0, 0, 1}); // duplicates (0, 0, 1)
    vb.SetVertex(0, {0, 0, 1});
    mesh.IndexBuffer().Assign(MakeIndices({0, 1, 2, 3, 2, 1}, TIndexFormat::UInt16));
    EXPECT_NO_THROW(Vantrel::ClusterVertex(mesh, 0));
    EXPECT_EQ(vb.Length(), 70000);
    EXPECT_EQ(Indices(mesh.IndexBuffer()), (std::vector<uint32_t>{0, 1, 2, 3, 2, 1}));
    EXPECT_EQ(vb.GetVertex(3), TPoint3D(0, 0, 1));
}

TEST(Simplify, PreconditionsLeaveTheMeshUnchanged) {
    auto small = FlatGrid(1); // 2 triangles
    small->IndexBuffer().SetLength(12);
    for (int i = 6; i < 12; ++i)
        small->IndexBuffer().SetIndex(i, small->IndexBuffer().GetIndex(i - 6));
    const auto before = Indices(small->IndexBuffer());
    Vantrel::SimplifyMesh(*small, 4, 3, true); // 4 triangles
    EXPECT_EQ(Indices(small->IndexBuffer()), before);

    auto grid = TerrainGrid(4); // 32 triangles
    const auto gridBefore = Indices(grid->IndexBuffer());
    Vantrel::SimplifyMesh(*grid, 33, 3, true);
    Vantrel::SimplifyMesh(*grid, 3, 3, true);
    EXPECT_EQ(Indices(grid->IndexBuffer()), gridBefore);
    EXPECT_EQ(grid->VertexBuffer().GetVertex(24), TPoint3D(1, grid->VertexBuffer().GetVertex(24).Y, 1));
}

class SimplifyByIndexFormat : public ::testing::TestWithParam<TIndexFormat> {};

TEST_P(SimplifyByIndexFormat, TerrainReachesItsTargetAndStaysSound) {
    auto mesh = TerrainGrid(128, GetParam());
    const auto box = mesh->GetBoundingBox();
    const int target = int(std::nearbyint(128 * 128 * 2 * 0.2));
    Vantrel::SimplifyMesh(*mesh, target, 3.0, true);
    const int triangles = mesh->IndexBuffer().Length() / 3;
    EXPECT_LE(triangles, target);
    EXPECT_GT(triangles, target * 9 / 10);
    EXPECT_EQ(mesh->IndexBuffer().Format(), GetParam());
    ExpectSound(*mesh, &box);
    // Only positions move: every vertex still carries the normal and texture coordinate of one
    // input vertex.
    const auto& vb = mesh->VertexBuffer();
    for (int i = 0; i < vb.Length(); ++i) {
        ASSERT_EQ(vb.GetNormal(i), TPoint3D(0, -1, 0));
        const Platform::TPointF uv = vb.GetTexCoord(0, i);
        ASSERT_EQ(uv.X * 128, std::nearbyint(uv.X * 128)) << "vertex " << i;
        ASSERT_EQ(uv.Y * 128, std::nearbyint(uv.Y * 128)) << "vertex " << i;
    }
    // The grid was a manifold with a boundary: every edge still has one or two triangles.
    for (const auto& [edge, use] : EdgeUse(*mesh))
        ASSERT_LE(use, 2);
    // The outline survives: the simplified surface still covers the unit square.
    const auto after = mesh->GetBoundingBox();
    EXPECT_NEAR(after.Left, 0, 1e-4);
    EXPECT_NEAR(after.Right, 1, 1e-4);
    EXPECT_NEAR(after.Near, 0, 1e-4);
    EXPECT_NEAR(after.Far, 1, 1e-4);
}

INSTANTIATE_TEST_SUITE_P(IndexFormats, SimplifyByIndexFormat,
                         ::testing::Values(TIndexFormat::UInt16, TIndexFormat::UInt32));

TEST(Simplify, ClosedSphereStaysClosed) {
    auto mesh = Sphere(24, 48);
    const auto box = mesh->GetBoundingBox();
    const int before = mesh->IndexBuffer().Length() / 3;
    Vantrel::SimplifyMesh(*mesh, before / 4, 3.0, true);
    EXPECT_LE(mesh->IndexBuffer().Length() / 3, before / 4);
    ExpectSound(*mesh, &box);
    for (const auto& [edge, use] : EdgeUse(*mesh))
        ASSERT_EQ(use, 2) << "edge " << edge.first << "-" << edge.second;
}

TEST(Simplify, MalformedIndicesAreSkipped) {
    auto mesh = TerrainGrid(16);
    auto& ib = mesh->IndexBuffer();
    ib.SetIndex(0, 100000);
    ib.SetIndex(301, uint32_t(mesh->VertexBuffer().Length()));
    Vantrel::SimplifyMesh(*mesh, 300, 3.0, true);
    EXPECT_LE(mesh->IndexBuffer().Length() / 3, 300);
    ExpectSound(*mesh, nullptr);
}

TEST(Simplify, LosslessFlattensACoplanarGridKeepingItsOutline) {
    auto mesh = FlatGrid(16);
    Vantrel::SimplifyMeshLossless(*mesh);
    const int triangles = mesh->IndexBuffer().Length() / 3;
    EXPECT_LT(triangles, 16 * 16 * 2 / 4);
    EXPECT_NEAR(Area(*mesh), 1.0, 1e-5);
    const Platform::TBoundingBox square{0, 0, 0, 1, 0, 1};
    ExpectSound(*mesh, &square);
    EXPECT_EQ(mesh->GetBoundingBox(), square);
    // Lossless on curved terrain keeps its shape exactly: nothing of non-zero error collapses.
    auto hills = TerrainGrid(8);
    const double area = Area(*hills);
    Vantrel::SimplifyMeshLossless(*hills);
    EXPECT_NEAR(Area(*hills), area, 1e-6);
}

// A thread keeps its working arrays from run to run: a run after a larger or a smaller one, and a
// run on a thread that never simplified, give the same bytes.
TEST(Decimate, RunsInSeriesGiveTheResultsOfFreshRuns) {
    const auto run = [](std::unique_ptr<TMeshData> AMesh, float ARatio) {
        const auto previous = Platform::Log::SetSink([](std::string_view) {});
        TVantrelReduction::DecimateMesh(*AMesh, ARatio, 3.0f, 0.0001f);
        Platform::Log::SetSink(previous);
        const auto& vb = AMesh->VertexBuffer();
        return std::make_pair(std::vector<uint8_t>(vb.Buffer(), vb.Buffer() + vb.Size()),
                              Indices(AMesh->IndexBuffer()));
    };
    const auto fresh = [&](auto AMake, float ARatio) {
        decltype(run(AMake(), ARatio)) result;
        std::thread([&] { result = run(AMake(), ARatio); }).join();
        return result;
    };
    const auto large = [] { return TerrainGrid(64); };
    const auto small = [] { return Sphere(12, 24); };
    const auto largeFresh = fresh(large, 0.2f), smallFresh = fresh(small, 0.5f);
    EXPECT_EQ(run(large(), 0.2f), largeFresh);
    EXPECT_EQ(run(small(), 0.5f), smallFresh);
    EXPECT_EQ(run(large(), 0.2f), largeFresh);
    EXPECT_LT(largeFresh.second.size(), size_t(64 * 64 * 2 * 3) / 4);
}

TEST(Decimate, ResultsAreTheRecordedOnesToTheBit) {
    // The decimation's arithmetic is pinned: a faster path through it must leave every kept vertex
    // item and every index as they were. The hashes were recorded from the plain version (each edge
    // error worked out anew wherever it is asked for).
    const auto hash = [](const TMeshData& AMesh) {
        uint64_t h = 1469598103934665603ull;
        const auto add = [&h](const uint8_t* ABytes, size_t ACount) {
            for (size_t i = 0; i < ACount; ++i)
                h = (h ^ ABytes[i]) * 1099511628211ull;
        };
        const auto& vb = AMesh.VertexBuffer();
        add(vb.Buffer(), size_t(vb.Length()) * vb.VertexSize());
        for (const uint32_t index : Indices(AMesh.IndexBuffer())) {
            const uint8_t bytes[4] = {uint8_t(index), uint8_t(index >> 8), uint8_t(index >> 16),
                                      uint8_t(index >> 24)};
            add(bytes, 4);
        }
        return h;
    };
    struct TCase {
        const char* Name;
        std::unique_ptr<TMeshData> (*Make)();
        float Ratio;
        int Indices;
        uint64_t Hash;
    };
    const TCase cases[] = {
        {"terrain 0.2", [] { return TerrainGrid(50); }, 0.2f, 3000, 0xc9d4a04d6bf79c7dull},
        {"terrain 0.5", [] { return TerrainGrid(50); }, 0.5f, 7500, 0x7f5d36be03ac381full},
        {"sphere 0.2", [] { return Sphere(30, 40); }, 0.2f, 1392, 0xc3c062d934c9435eull},
        {"sphere 0.5", [] { return Sphere(30, 40); }, 0.5f, 3480, 0x2cc6d988c6d0f961ull},
        {"small sphere 0.2", [] { return Sphere(8, 12, 3); }, 0.2f, 432, 0xea49fa7422f6ace0ull},
    };
    const auto previous = Platform::Log::SetSink([](std::string_view) {});
    for (const TCase& c : cases) {
        const auto mesh = c.Make();
        TVantrelReduction::DecimateMesh(*mesh, c.Ratio, 3.0f, 0.0001f);
        EXPECT_EQ(mesh->IndexBuffer().Length(), c.Indices) << c.Name;
        EXPECT_EQ(hash(*mesh), c.Hash) << c.Name;
    }
    Platform::Log::SetSink(previous);
}

TEST(Decimate, TooSmallMeshRaisesTheWrappedError) {
    TMeshData mesh;
    mesh.VertexBuffer().SetLength(2);
    mesh.IndexBuffer().Assign(MakeIndices({0, 1, 0}));
    TLogCapture log;
    try {
        TVantrelReduction::DecimateMesh(mesh, 0.5f, 3, 0.0001f);
        FAIL() << "no error";
    } catch (const Platform::Exception& e) {
        EXPECT_EQ(e.Message(), "failed to decimate mesh: DecimateMesh() : unable to decimate mesh");
    }
    EXPECT_EQ(log.Lines(),
              std::vector<std::string>{"DecimateMesh() : before decimating > vertices=2, indices=3"});
    // A ratio that gives no target at all fails the same way instead of converting NaN.
    auto grid = FlatGrid(2);
    EXPECT_THROW(TVantrelReduction::DecimateMesh(*grid, std::numeric_limits<float>::quiet_NaN(), 3, 0),
                 Platform::Exception);
    EXPECT_EQ(grid->IndexBuffer().Length(), 24);
}

TEST(Decimate, TerrainChainLogsItsStepsAndReachesTheTarget) {
    auto mesh = TerrainGrid(128);
    const auto box = mesh->GetBoundingBox();
    TLogCapture log;
    TVantrelReduction::DecimateMesh(*mesh, 0.2f, 3.0f, 0.0001f);
    const int vertices = mesh->VertexBuffer().Length(), indices = mesh->IndexBuffer().Length();
    EXPECT_LE(indices / 3, 6554);
    ExpectSound(*mesh, &box);
    const auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "DecimateMesh() : before decimating > vertices=16641, indices=98304");
    char expected[200];
    std::snprintf(expected, sizeof expected,
                  "DecimateMesh() : after decimating > vertices=%d (-%.15g%%), indices=%d (-%.15g%%)",
                  vertices, 100 - double(vertices) / 16641 * 100, indices,
                  100 - double(indices) / 98304 * 100);
    EXPECT_EQ(lines[1], expected);
}

TEST(Decimate, RatioOneIsLosslessAndTinyRatiosTargetZero) {
    // Duplicate the first vertex so that unification has something to log.
    auto mesh = FlatGrid(8);
    auto& vb = mesh->VertexBuffer();
    vb.SetLength(vb.Length() + 1);
    vb.SetVertex(vb.Length() - 1, vb.GetVertex(0));
    {
        TLogCapture log;
        TVantrelReduction::DecimateMesh(*mesh, 1.0f, 3, 0);
        const auto lines = log.Lines();
        ASSERT_EQ(lines.size(), 4u);
        EXPECT_EQ(lines[1], " removed identical vertices, reducing number from 82 to 81");
        EXPECT_EQ(lines[2], "Lossless compression only");
        EXPECT_LT(mesh->IndexBuffer().Length(), 8 * 8 * 6);
        EXPECT_NEAR(Area(*mesh), 1.0, 1e-5);
    }
    // 1000 triangles × 0.5 targets 500.
    auto half = TerrainGrid(23);
    half->IndexBuffer().SetLength(3000);
    {
        TLogCapture quiet;
        TVantrelReduction::DecimateMesh(*half, 0.5f, 3, 0.0001f);
    }
    EXPECT_LE(half->IndexBuffer().Length() / 3, 500);
    EXPECT_GE(half->IndexBuffer().Length() / 3, 450);
    // 1000 triangles × 0.0005 = 0.5, which rounds to the even 0: the lossy pass does nothing, the
    // lossless one finds no zero-error edge on curved ground.
    auto hills = TerrainGrid(23);
    hills->IndexBuffer().SetLength(3000);
    TLogCapture log;
    TVantrelReduction::DecimateMesh(*hills, 0.0005f, 3, -1);
    EXPECT_EQ(hills->IndexBuffer().Length(), 3000);
    EXPECT_EQ(log.Lines().size(), 2u);
}

TEST(Decimate, ReplicatedTrianglesAreRemovedOnlyForLargeRatios) {
    auto mesh = FlatGrid(2);
    auto& ib = mesh->IndexBuffer();
    const int n = ib.Length();
    ib.SetLength(n + 3);
    ib.SetIndex(n, ib.GetIndex(1));
    ib.SetIndex(n + 1, ib.GetIndex(2));
    ib.SetIndex(n + 2, ib.GetIndex(0));
    TLogCapture log;
    TVantrelReduction::DecimateMesh(*mesh, 3.0f, 3, 0);
    EXPECT_TRUE(log.Contains(" Removed 1 replicated triangles"));
    EXPECT_EQ(ib.Length(), n);
}

// The collapse loop answers the flip check from the differences first and falls back to the unit
// vectors only near a bound: wherever the quick answer is given, it must be the stated one, also
// for triangles a hair's breadth from either bound and at any scale.
TEST(Decimate, QuickFlipAnswerIsTheUnitVectorAnswer) {
    using Platform::TPoint3D;
    using Vantrel::TFlipAnswer;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct TCase {
        const char* Name;
        TPoint3D U1, U2, Normal;
        TFlipAnswer Quick;
    };
    const TCase cases[] = {
        {"upright", {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, TFlipAnswer::Keeps},
        {"turned over", {1, 0, 0}, {0, 1, 0}, {0, 0, -1}, TFlipAnswer::Flips},
        {"edge on", {1, 0, 0}, {0, 1, 0}, {1, 0, 0}, TFlipAnswer::Flips},
        {"lined up", {1, 0, 0}, {-2, 0.001f, 0}, {0, 0, 1}, TFlipAnswer::Flips},
        {"tiny and upright", {1e-30f, 0, 0}, {0, 1e-30f, 0}, {0, 0, 1}, TFlipAnswer::Keeps},
        {"no length", {0, 0, 0}, {0, 1, 0}, {0, 0, 1}, TFlipAnswer::Unsure},
        {"no normal", {1, 0, 0}, {0, 1, 0}, {nan, nan, nan}, TFlipAnswer::Unsure},
        {"infinite",
         {std::numeric_limits<float>::infinity(), 0, 0},
         {0, 1, 0},
         {0, 0, 1},
         TFlipAnswer::Unsure},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(Vantrel::QuickFlipAnswer(c.U1, c.U2, c.Normal), c.Quick) << c.Name;
        if (c.Quick != TFlipAnswer::Unsure) {
            EXPECT_EQ(Vantrel::FlipsTriangle(c.U1, c.U2, c.Normal), c.Quick == TFlipAnswer::Flips) << c.Name;
        }
    }

    // Triangles around both bounds: the corners at an angle whose cosine is about 0.999, and
    // normals at about 0.2 from the triangle's own, each within 1e-3 and within 1e-5 of the bound.
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> unit(-1, 1);
    const auto point = [&](double AScale) {
        return TPoint3D(float(unit(random) * AScale), float(unit(random) * AScale),
                        float(unit(random) * AScale));
    };
    const auto normalized = [](double x, double y, double z) {
        const double length = std::sqrt(x * x + y * y + z * z);
        return TPoint3D(float(x / length), float(y / length), float(z / length));
    };
    const auto cross = [](const TPoint3D& a, const TPoint3D& b) {
        return std::array<double, 3>{double(a.Y) * b.Z - double(a.Z) * b.Y,
                                     double(a.Z) * b.X - double(a.X) * b.Z,
                                     double(a.X) * b.Y - double(a.Y) * b.X};
    };
    int answered = 0, wrong = 0;
    const int count = 200000;
    for (int i = 0; i < count; ++i) {
        const double scale = std::pow(10.0, unit(random) * 20);
        const TPoint3D u1 = point(scale);
        TPoint3D u2 = point(scale);
        if (i % 2 == 1) {
            // sin of the angle whose cosine is 0.999, give or take 1%
            const double tilt = 0.0447 * (1 + 0.01 * unit(random));
            const auto side = cross(u1, point(1));
            const double l1 = std::sqrt(double(u1.X) * u1.X + double(u1.Y) * u1.Y + double(u1.Z) * u1.Z);
            const double ls = std::sqrt(side[0] * side[0] + side[1] * side[1] + side[2] * side[2]);
            const double along = (i % 4 == 1 ? 1 : -1) * std::pow(10.0, unit(random) * 3);
            u2 = TPoint3D(float(along * (u1.X / l1 + tilt * side[0] / ls)),
                          float(along * (u1.Y / l1 + tilt * side[1] / ls)),
                          float(along * (u1.Z / l1 + tilt * side[2] / ls)));
        }
        const auto c = cross(u1, u2);
        const TPoint3D face = normalized(c[0], c[1], c[2]);
        const auto across = cross(face, point(1));
        const TPoint3D q = normalized(across[0], across[1], across[2]);
        const double w = 0.2 + (i % 3 == 0 ? 1e-3 : 1e-5) * unit(random);
        const double v = std::sqrt(1 - w * w);
        const TPoint3D normal = normalized(w * face.X + v * q.X, w * face.Y + v * q.Y, w * face.Z + v * q.Z);
        const TFlipAnswer quick = Vantrel::QuickFlipAnswer(u1, u2, normal);
        if (quick == TFlipAnswer::Unsure)
            continue;
        ++answered;
        if ((quick == TFlipAnswer::Flips) != Vantrel::FlipsTriangle(u1, u2, normal))
            ++wrong;
    }
    EXPECT_EQ(wrong, 0);
    // Those clear of both bounds by more than the margin (about a sixth: a normal a thousandth
    // from its bound, corners not at the edge of lining up) are answered without the unit vectors.
    EXPECT_GT(answered, count / 8);
}
