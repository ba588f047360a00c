#include "platform/objects/Platform.Classes.h"
#include "platform/runtime/Platform.SysUtils.h"
#include "platform/scene3d/Platform.Context3D.h"
#include "platform/scene3d/Platform.MeshData.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>

using namespace Platform;

TEST(VertexBuffer, LayoutFollowsTheFixedAttributeOrder) {
    struct Case {
        TVertexFormats format;
        uint32_t size;
        std::vector<std::pair<TVertexFormat, int>> offsets;
    } cases[] = {
        {{TVertexFormat::Vertex}, 12, {{TVertexFormat::Vertex, 0}, {TVertexFormat::Normal, -1}}},
        // The engine's mesh format: float colours go last whatever the enumeration order.
        {{TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::ColorF0, TVertexFormat::TexCoord0,
          TVertexFormat::BiNormal, TVertexFormat::Tangent},
         72,
         {{TVertexFormat::Normal, 12},
          {TVertexFormat::TexCoord0, 24},
          {TVertexFormat::BiNormal, 32},
          {TVertexFormat::Tangent, 44},
          {TVertexFormat::ColorF0, 56}}},
        {{TVertexFormat::Vertex, TVertexFormat::Color1, TVertexFormat::Color0, TVertexFormat::TexCoord3},
         28,
         {{TVertexFormat::Color0, 12}, {TVertexFormat::Color1, 16}, {TVertexFormat::TexCoord3, 20}}},
    };
    for (const auto& c : cases) {
        TVertexBuffer vb(c.format, 3);
        EXPECT_EQ(vb.VertexSize(), c.size);
        EXPECT_EQ(vb.Size(), 3u * c.size);
        for (const auto& [format, offset] : c.offsets)
            EXPECT_EQ(vb.AttributeOffset(format), offset) << int(format);
        EXPECT_EQ(vb.GetVertexDeclarations().size(), size_t(std::popcount(c.format.Bits())));
    }
}

TEST(VertexBuffer, TypedAccessWritesTheInterleavedBytesAndResizeKeepsThePrefix) {
    TVertexBuffer vb(
        {TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::TexCoord0, TVertexFormat::ColorF0}, 2);
    vb.SetVertex(1, {1, 2, 3});
    vb.SetNormal(1, {0, 1, 0});
    vb.SetTexCoord(0, 1, {0.5f, 0.25f});
    float raw[8];
    std::memcpy(raw, vb.Buffer() + vb.VertexSize(), sizeof raw);
    EXPECT_EQ(std::vector<float>(raw, raw + 8), (std::vector<float>{1, 2, 3, 0, 1, 0, 0.5f, 0.25f}));

    // Without a byte colour slot, a 32-bit colour lands in the float colour of its number.
    vb.SetColor(0, 1, 0xFF336699);
    EXPECT_NEAR(vb.GetColorF(0, 1).R, 0x33 / 255.0f, 1e-6);
    EXPECT_NEAR(vb.GetColorF(0, 1).A, 1.0f, 1e-6);
    EXPECT_EQ(vb.GetColor(0, 1), 0xFF336699u);
    vb.SetColor(1, 1, 0xFFFFFFFF); // no slot of that number: ignored
    EXPECT_EQ(vb.GetColor(1, 1), 0u);

    vb.SetLength(5);
    EXPECT_EQ(vb.GetVertex(1), TPoint3D(1, 2, 3));
    EXPECT_EQ(vb.GetVertex(4), TPoint3D(0, 0, 0));
    vb.SetLength(1);
    EXPECT_EQ(vb.Length(), 1);
    EXPECT_THROW(vb.GetVertex(1), EArgumentOutOfRangeException);
    EXPECT_THROW(vb.SetVertex(-1, {}), EArgumentOutOfRangeException);
    EXPECT_THROW(vb.GetTexCoord(4, 0), EArgumentOutOfRangeException);
    EXPECT_THROW(vb.SetLength(-1), EArgumentOutOfRangeException);
}

TEST(IndexBuffer, SixteenAndThirtyTwoBitStorage) {
    TIndexBuffer small(3, TIndexFormat::UInt16), wide(3, TIndexFormat::UInt32);
    for (auto* ib : {&small, &wide}) {
        ib->SetIndex(0, 7);
        ib->SetIndex(2, 65535);
    }
    EXPECT_EQ(small.Size(), 6u);
    EXPECT_EQ(wide.Size(), 12u);
    EXPECT_EQ(small.Buffer()[4], 0xFF);
    EXPECT_EQ(small[2], 65535u);
    EXPECT_EQ(wide[0], 7u);
    // A value a 16-bit buffer cannot hold is refused rather than cut.
    EXPECT_THROW(small.SetIndex(1, 65536), EArgumentOutOfRangeException);
    wide.SetIndex(1, 70000);
    EXPECT_EQ(wide[1], 70000u);
    EXPECT_THROW(small.GetIndex(3), EArgumentOutOfRangeException);
    small.SetLength(4);
    EXPECT_EQ(small[0], 7u);
    EXPECT_EQ(small[3], 0u);
}

namespace {

// Two triangles forming the unit square in z = 0, plus a triangle naming a missing vertex.
TMeshData Square() {
    TMeshData mesh({TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::TexCoord0,
                    TVertexFormat::BiNormal, TVertexFormat::Tangent});
    auto& vb = mesh.VertexBuffer();
    vb.SetLength(4);
    const TPoint3D p[4] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
    for (int i = 0; i < 4; ++i) {
        vb.SetVertex(i, p[i]);
        vb.SetTexCoord(0, i, {p[i].X, p[i].Y});
    }
    auto& ib = mesh.IndexBuffer();
    ib.SetLength(9);
    const uint32_t idx[9] = {0, 1, 2, 2, 1, 3, 0, 1, 99};
    for (int i = 0; i < 9; ++i)
        ib.SetIndex(i, idx[i]);
    return mesh;
}

} // namespace

TEST(MeshData, NormalsTangentsAndBoxSkipBadTriangles) {
    TMeshData mesh = Square();
    EXPECT_EQ(mesh.ValidTriangleCount(), 2);
    mesh.CalcFaceNormals(true);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(mesh.VertexBuffer().GetNormal(i), TPoint3D(0, 0, -1));
    mesh.VertexBuffer().SetNormal(3, {});
    mesh.CalcSmoothNormals(TCalculateSmoothNormalsMethod::Fastest);
    EXPECT_EQ(mesh.VertexBuffer().GetNormal(3), TPoint3D(0, 0, -1));
    mesh.CalcTangentBinormals();
    EXPECT_EQ(mesh.VertexBuffer().GetTangent(0), TPoint3D(0, 1, 0));
    EXPECT_EQ(mesh.VertexBuffer().GetBiNormal(0), TPoint3D(-1, 0, 0));

    EXPECT_EQ(mesh.GetBoundingBox(), TBoundingBox::Create(TPoint3D{0, 0, 0}, TPoint3D{1, 1, 0}));
    mesh.VertexBuffer().SetVertex(3, {2, 2, 2});
    EXPECT_EQ(mesh.GetBoundingBox().Right, 1); // cached until told
    mesh.BoundingBoxNeedsUpdate();
    EXPECT_EQ(mesh.GetBoundingBox().Right, 2);
}

TEST(MeshData, NormalsAndTangentsFollowTheEnginesWinding) {
    // One cell of the terrain's grid plane (y = 0, u = x, v = z) wound as the terrain winds it; the
    // terrain gives these vertices the normal (0, -1, 0), up in the platform's Y-down space, and
    // computes the same through CalcFaceNormals when it has no height picture.
    TMeshData mesh({TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::TexCoord0,
                    TVertexFormat::BiNormal, TVertexFormat::Tangent});
    auto& vb = mesh.VertexBuffer();
    vb.SetLength(4);
    const TPoint3D p[4] = {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {1, 0, 1}};
    for (int i = 0; i < 4; ++i) {
        vb.SetVertex(i, p[i]);
        vb.SetTexCoord(0, i, {p[i].X, p[i].Z});
    }
    auto& ib = mesh.IndexBuffer();
    ib.SetLength(6);
    const uint32_t idx[6] = {3, 1, 2, 2, 1, 0};
    for (int i = 0; i < 6; ++i)
        ib.SetIndex(i, idx[i]);
    mesh.CalcFaceNormals(true);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(vb.GetNormal(i), TPoint3D(0, -1, 0));
    mesh.CalcSmoothNormals();
    EXPECT_EQ(vb.GetNormal(1), TPoint3D(0, -1, 0));
    // The engine's tangent frame: tangent = u direction x normal, binormal = tangent x normal.
    mesh.CalcTangentBinormals();
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(vb.GetTangent(i), TPoint3D(0, 0, -1));
        EXPECT_EQ(vb.GetBiNormal(i), TPoint3D(-1, 0, 0));
    }
    // Triangles whose texture coordinates coincide add nothing.
    for (int i = 0; i < 4; ++i)
        vb.SetTexCoord(0, i, {0.5f, 0.5f});
    mesh.CalcTangentBinormals();
    EXPECT_EQ(vb.GetTangent(0), TPoint3D(0, 0, 0));
}

TEST(MeshData, SmoothNormalsWeldSplitVertices) {
    // A roof: two faces meeting at a ridge, the ridge vertices duplicated per face. The two copies
    // of the ridge's first vertex lie 2e-5 apart on either side of a multiple of half the weld
    // tolerance, so that bucketing by rounding alone would keep them apart.
    TMeshData mesh;
    auto& vb = mesh.VertexBuffer();
    vb.SetLength(6);
    const TPoint3D p[6] = {{0, 0, 0}, {1.00049f, 1, 0}, {0, 0, 1}, {1.00051f, 1, 0}, {2, 0, 0}, {1, 1, 1}};
    for (int i = 0; i < 6; ++i)
        vb.SetVertex(i, p[i]);
    auto& ib = mesh.IndexBuffer();
    ib.SetLength(6);
    const uint32_t idx[6] = {0, 1, 2, 3, 4, 5};
    for (int i = 0; i < 6; ++i)
        ib.SetIndex(i, idx[i]);
    mesh.CalcSmoothNormals(TCalculateSmoothNormalsMethod::Slowest, 0.001f);
    const TPoint3D n = vb.GetNormal(1);
    EXPECT_NEAR(n.X, 0, 1e-4);
    EXPECT_NEAR(std::fabs(n.Y), 1, 1e-6);
    EXPECT_EQ(vb.GetNormal(3), n);
}

TEST(MeshData, RayCastFindsTheNearestHitOnEitherFace) {
    TMeshData mesh = Square();
    TPoint3D hit;
    EXPECT_TRUE(mesh.RayCastIntersect({0.25f, 0.25f, 5}, {0, 0, -1}, hit));
    EXPECT_EQ(hit, TPoint3D(0.25f, 0.25f, 0));
    EXPECT_TRUE(mesh.RayCastIntersect({0.75f, 0.75f, -5}, {0, 0, 1}, hit));
    EXPECT_FALSE(mesh.RayCastIntersect({1.5f, 0.25f, 5}, {0, 0, -1}, hit));
    EXPECT_FALSE(mesh.RayCastIntersect({0.25f, 0.25f, 5}, {0, 0, 1}, hit));

    TMeshData copy;
    copy.Assign(mesh);
    EXPECT_EQ(copy.VertexBuffer().Format(), mesh.VertexBuffer().Format());
    EXPECT_EQ(copy.IndexBuffer().Length(), 9);
    EXPECT_TRUE(copy.RayCastIntersect({0.25f, 0.25f, 5}, {0, 0, -1}, hit));
}

namespace {

// A mesh of positions and triangles only.
TMeshData Triangles(const std::vector<TPoint3D>& APoints, const std::vector<uint32_t>& AIndices) {
    TMeshData mesh({TVertexFormat::Vertex});
    mesh.VertexBuffer().SetLength(int(APoints.size()));
    for (int i = 0; i < int(APoints.size()); ++i)
        mesh.VertexBuffer().SetVertex(i, APoints[size_t(i)]);
    mesh.IndexBuffer().SetLength(int(AIndices.size()));
    for (int i = 0; i < int(AIndices.size()); ++i)
        mesh.IndexBuffer().SetIndex(i, AIndices[size_t(i)]);
    return mesh;
}

// An n by n grid of squares over a tenth-step square at z = 0.3, each square split along
// alternating diagonals, so that corners join four or eight triangles.
TMeshData PlaneGrid(int AN) {
    std::vector<TPoint3D> points;
    std::vector<uint32_t> indices;
    for (int y = 0; y <= AN; ++y)
        for (int x = 0; x <= AN; ++x)
            points.push_back({-0.3f + 0.1f * float(x), 0.7f - 0.1f * float(y), 0.3f});
    for (int y = 0; y < AN; ++y)
        for (int x = 0; x < AN; ++x) {
            const uint32_t a = uint32_t(y * (AN + 1) + x), b = a + 1, c = a + uint32_t(AN) + 1, d = c + 1;
            if ((x + y) % 2)
                indices.insert(indices.end(), {a, b, d, a, d, c});
            else
                indices.insert(indices.end(), {a, b, c, b, d, c});
        }
    return Triangles(points, indices);
}

// A closed box off the origin, two triangles a face, wound outwards.
TMeshData Cube() {
    std::vector<TPoint3D> points;
    for (int i = 0; i < 8; ++i)
        points.push_back({i & 1 ? 0.8f : 0.1f, i & 2 ? 0.9f : -0.3f, i & 4 ? 1.3f : 0.7f});
    return Triangles(points, {0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4,
                              2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5});
}

} // namespace

// Rays at a slant through the edges and corners that triangles share and through face centres:
// exactly one triangle takes each (counted by casting at every triangle alone), and the whole
// mesh answers with that hit. Into the box, a ray enters every face at its target's corner or
// edge from the front.
TEST(MeshData, RaysThroughSharedEdgesAndCornersHitExactlyOneTriangle) {
    struct Case {
        const char* name;
        TMeshData mesh;
        bool closed; // the box, else the grid (whose rim is no shared edge: left out)
        std::vector<TPoint3D> directions;
    } cases[] = {
        {"plane grid",
         PlaneGrid(6),
         false,
         {{0, 0, -1}, {0.3f, -0.2f, 1}, {-0.7f, 0.1f, -1}, {0.05f, 0.9f, 0.4f}}},
        {"cube", Cube(), true, {{1, 1, 1}, {0.3f, 0.9f, 0.5f}, {0.8f, 0.2f, 0.6f}}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TVertexBuffer& vb = c.mesh.VertexBuffer();
        const TIndexBuffer& ib = c.mesh.IndexBuffer();
        auto corner = [&](int AT, int AJ) { return vb.GetVertex(int(ib.GetIndex(3 * AT + AJ % 3))); };
        const int triangles = ib.Length() / 3;
        std::vector<TMeshData> single;
        for (int t = 0; t < triangles; ++t)
            single.push_back(Triangles({corner(t, 0), corner(t, 1), corner(t, 2)}, {0, 1, 2}));
        const TBoundingBox box = c.mesh.GetBoundingBox();
        const TPoint3D middle = (box.TopLeftNear() + box.BottomRightFar()) * 0.5f;
        int rays = 0;
        for (int t = 0; t < triangles; ++t)
            for (int j = 0; j < 3; ++j) {
                const TPoint3D p = corner(t, j), q = corner(t, j + 1), r = corner(t, j + 2);
                for (const TPoint3D& target :
                     {p, p + (q - p) * 0.5f, p + (q - p) * 0.3f, (p + q + r) * (1.0f / 3)}) {
                    if (!c.closed && (std::fabs(target.X - middle.X) > box.Width() * 0.5f - 1e-4f ||
                                      std::fabs(target.Y - middle.Y) > box.Height() * 0.5f - 1e-4f))
                        continue;
                    for (TPoint3D dir : c.directions) {
                        if (c.closed) {
                            dir.X = target.X > middle.X ? -dir.X : dir.X;
                            dir.Y = target.Y > middle.Y ? -dir.Y : dir.Y;
                            dir.Z = target.Z > middle.Z ? -dir.Z : dir.Z;
                        }
                        dir = dir.Normalize();
                        const TPoint3D start = target - dir * 3.0f;
                        int taken = 0;
                        TPoint3D hit;
                        for (const TMeshData& one : single)
                            if (one.RayCastIntersect(start, dir, hit) && hit.Distance(target) < 1e-4f)
                                ++taken;
                        EXPECT_EQ(taken, 1) << "target " << target.X << ", " << target.Y << ", " << target.Z
                                            << " direction " << dir.X << ", " << dir.Y << ", " << dir.Z;
                        ASSERT_TRUE(c.mesh.RayCastIntersect(start, dir, hit));
                        EXPECT_LT(hit.Distance(target), 1e-4f);
                        ++rays;
                    }
                }
            }
        EXPECT_GT(rays, 100);
    }
}

namespace {

// A context that records the batches it is asked to draw.
class TDrawRecorder : public TContext3D {
    PLATFORM_CLASS(TDrawRecorder, TContext3D)
public:
    using TContext3D::TContext3D;
    std::vector<std::string> Batches;

protected:
    void DoDrawPrimitivesBatch(TPrimitivesKind AKind, const void* AVertices, const void*,
                               const TVertexDeclaration& ADeclaration, int AVertexSize, int AVertexCount,
                               int AIndexSize, int AIndexCount) override {
        float x;
        std::memcpy(&x, static_cast<const uint8_t*>(AVertices) + AVertexSize, sizeof x);
        Batches.push_back(std::to_string(int(AKind)) + " " + std::to_string(ADeclaration.size()) + " " +
                          std::to_string(AVertexSize) + " " + std::to_string(AVertexCount) + " " +
                          std::to_string(AIndexSize) + " " + std::to_string(AIndexCount) +
                          " x1=" + std::to_string(int(x)));
    }
};

PLATFORM_IMPLEMENT_CLASS(TDrawRecorder, "MeshDataTest") {}

} // namespace

TEST(MeshData, RenderDrawsItsBuffersAndRefusesIndicesNamingNoVertex) {
    auto context = CreateOwned<TDrawRecorder>(static_cast<TTexture*>(nullptr), TMultisample::None, false);
    TMeshData mesh = Square(); // its third triangle names vertex 99
    mesh.Render(context.get(), nullptr, 1);
    EXPECT_TRUE(context->Batches.empty());
    mesh.IndexBuffer().SetLength(6);
    mesh.PrimitiveType = TPrimitivesKind::Lines;
    mesh.Render(context.get(), nullptr, 1);
    EXPECT_EQ(context->Batches, std::vector<std::string>{"1 5 56 4 4 6 x1=1"});
    mesh.Render(nullptr, nullptr, 1);
}

TEST(MeshData, ASubMeshSharesItsParentsVertexBuffer) {
    auto parent = std::make_unique<TMeshData>();
    parent->VertexBuffer().SetLength(3);
    TMeshData group;
    group.ShareVertexBuffer(*parent);
    EXPECT_TRUE(group.SharesVertexBuffer(*parent));
    parent->VertexBuffer().SetVertex(2, {4, 5, 6});
    EXPECT_EQ(group.VertexBuffer().GetVertex(2), TPoint3D(4, 5, 6));
    EXPECT_EQ(group.GetBoundingBox().Far, 6);
    // The buffer outlives the parent for the group that still draws it; a copy is a copy.
    parent.reset();
    EXPECT_EQ(group.VertexBuffer().Length(), 3);
    TMeshData copy;
    copy.Assign(group);
    EXPECT_FALSE(copy.SharesVertexBuffer(group));
    group.ReplaceVertexBuffer(nullptr);
    EXPECT_EQ(group.VertexBuffer().Length(), 0);
    EXPECT_EQ(copy.VertexBuffer().GetVertex(2), TPoint3D(4, 5, 6));
}
