// The cube's geometry without GL: counts, emission order, the per-face frame, winding, the
// subdivision setters and the static buffer set it keeps from construction.
#include "../definitions/MeshDefHelpers.h"

#include "lib/definitions/Vantrel.DefTypes.Mesh.h"
#include "lib/scene/Vantrel.Cube.h"
#include "platform/objects/Platform.Threading.h"

#include <gtest/gtest.h>

namespace {

using namespace Platform;
using namespace Vantrel;
using MeshDefHelpers::TRecordingBufferObject;

// The order of the arguments matters: swapping them flips the sign, and with it the tangent and
// winding checks.
TPoint3D Cross(const TPoint3D& A, const TPoint3D& B) {
    return {A.Y * B.Z - A.Z * B.Y, A.Z * B.X - A.X * B.Z, A.X * B.Y - A.Y * B.X};
}

// Compares exactly, which suits normals and coordinates such as -0.25 that a float holds without
// rounding. Values built from thirds need EXPECT_FLOAT_EQ instead.
bool Same(const TPoint3D& A, const TPoint3D& B) {
    return A.X == B.X && A.Y == B.Y && A.Z == B.Z;
}

class Cube : public ::testing::Test {
protected:
    void SetUp() override {
        // The record is static and would otherwise carry over pushes from an earlier test.
        TRecordingBufferObject::Pushed.clear();
        Root = CreateOwned<TComponent>(nullptr);
    }
    void TearDown() override {
        // The cubes go first, then the queue is drained until nothing is left to run, and only
        // then must the count of live buffer objects be zero.
        Root.reset();
        while (CheckSynchronize()) {
        }
        EXPECT_EQ(TRecordingBufferObject::Live, 0);
    }
    // A cube of the given subdivisions whose geometry is left in the mesh data.
    TVantrelCube* Built(int AW, int AH, int AD) {
        auto* cube = Create<TVantrelCube>(Root.get());
        cube->SetSubdivisionsWidth(AW);
        cube->SetSubdivisionsHeight(AH);
        cube->SetSubdivisionsDepth(AD);
        // The setters alone leave the geometry in the definition. This explicit rebuild puts it in
        // the mesh data, where the tests read it.
        cube->RebuildMesh(false);
        return cube;
    }

    // Declared before Root, so it is destroyed after it and outlasts the components that use it.
    MeshDefHelpers::TRecordingGpu Gpu;
    TObjectPtr<TComponent> Root;
};

TEST_F(Cube, CountsFollowTheSubdivisions) {
    struct TCase {
        int W, H, D, Vertices, Indices;
    };
    // A cube has 2 * (W*D + H*D + W*H) quads with 4 vertices and 6 indices each. For 2, 3, 4 that
    // is 2 * (8 + 12 + 6) = 52 quads, hence 208 vertices and 312 indices.
    for (const TCase& c :
         {TCase{1, 1, 1, 24, 36}, TCase{2, 3, 4, 208, 312}, TCase{5, 1, 7, 8 * (35 + 7 + 5), 12 * 47}}) {
        TVantrelCube* cube = Built(c.W, c.H, c.D);
        EXPECT_EQ(cube->MeshData()->VertexBuffer().Length(), c.Vertices) << c.W << c.H << c.D;
        EXPECT_EQ(cube->MeshData()->IndexBuffer().Length(), c.Indices) << c.W << c.H << c.D;
    }
}

// Faces told apart by their normal, in the order the quads come.
std::vector<int> FaceOrder(const TVertexBuffer& AVertices) {
    // The position in this table is the face number used in the expected lists: bottom, top,
    // front, back, right, left.
    const TPoint3D normals[] = {{0, -1, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, -1}, {1, 0, 0}, {-1, 0, 0}};
    std::vector<int> faces;
    // The first vertex of each group of four stands for its quad. A normal missing from the table
    // adds no entry, so the list comes out short and the comparison fails.
    for (int q = 0; q * 4 < AVertices.Length(); ++q)
        for (int f = 0; f < 6; ++f)
            if (Same(AVertices.GetNormal(q * 4), normals[f]))
                faces.push_back(f);
    return faces;
}

TEST_F(Cube, QuadsComeInGroupsOfRows) {
    EXPECT_EQ(FaceOrder(Built(1, 1, 1)->MeshData()->VertexBuffer()), (std::vector<int>{0, 1, 2, 3, 4, 5}));

    // The reference stays usable because Root keeps the cube alive until TearDown.
    const TVertexBuffer& vertices = Built(2, 3, 4)->MeshData()->VertexBuffer();
    std::vector<int> expected;
    for (int z = 0; z < 4; ++z) // bottom and top rows along x
        expected.insert(expected.end(), {0, 0, 1, 1});
    for (int y = 0; y < 3; ++y) // front and back rows along x
        expected.insert(expected.end(), {2, 2, 3, 3});
    for (int y = 0; y < 3; ++y) // right and left rows along z
        expected.insert(expected.end(), {4, 4, 4, 4, 5, 5, 5, 5});
    EXPECT_EQ(FaceOrder(vertices), expected);
    // The second bottom quad is the next cell along x, the third row starts one step along z.
    EXPECT_TRUE(Same(vertices.GetVertex(4), TPoint3D{0, -0.5f, -0.5f}));
    // Vertex 16 opens quad 4, the first after the row 0, 0, 1, 1. With four cells in depth, z
    // moves from -0.5 to -0.25.
    EXPECT_TRUE(Same(vertices.GetVertex(16), TPoint3D{-0.5f, -0.5f, -0.25f}));
}

TEST_F(Cube, FirstVertexSitsAtTheLowCornerWithTextureOrigin) {
    const TVertexBuffer& vertices = Built(2, 3, 4)->MeshData()->VertexBuffer();
    EXPECT_TRUE(Same(vertices.GetVertex(0), TPoint3D{-0.5f, -0.5f, -0.5f}));
    EXPECT_EQ(vertices.GetTexCoord(0, 0).X, 0.0f);
    EXPECT_EQ(vertices.GetTexCoord(0, 0).Y, 0.0f);
}

TEST_F(Cube, EachFaceCarriesItsFrameColourAndTextureMapping) {
    struct TFace {
        // The tangent is normal x reference, and crossing that with the normal gives the reference
        // back as the binormal. For the bottom face the tangent is (1, 0, 0) and the binormal (0,
        // 0, -1).
        TPoint3D Normal, Reference;
        TAlphaColor Color;
        int U, V; // position axes behind the texture coordinates
    };
    const TFace faces[] = {
        {{0, -1, 0}, {0, 0, -1}, 0xFFFF0000, 0, 2}, {{0, 1, 0}, {-1, 0, 0}, 0xFF00FF00, 2, 0},
        {{0, 0, 1}, {0, -1, 0}, 0xFF0000FF, 0, 1},  {{0, 0, -1}, {-1, 0, 0}, 0xFF00FFFF, 1, 0},
        {{1, 0, 0}, {0, 0, -1}, 0xFFFF00FF, 1, 2},  {{-1, 0, 0}, {0, -1, 0}, 0xFFFFFF00, 2, 1},
    };
    const TVertexBuffer& vertices = Built(2, 3, 4)->MeshData()->VertexBuffer();
    const auto axis = [](const TPoint3D& P, int A) { return A == 0 ? P.X : A == 1 ? P.Y : P.Z; };
    int seen[6] = {};
    for (int i = 0; i < vertices.Length(); ++i) {
        const TPoint3D normal = vertices.GetNormal(i);
        int f = 0;
        while (f < 6 && !Same(normal, faces[f].Normal))
            ++f;
        // The search leaves 6 when no normal matches, so the test has to stop here, before
        // faces[f] and seen[f] are used.
        ASSERT_LT(f, 6) << "vertex " << i;
        ++seen[f];
        const TPoint3D tangent = Cross(normal, faces[f].Reference);
        EXPECT_TRUE(Same(vertices.GetTangent(i), tangent)) << "vertex " << i;
        EXPECT_TRUE(Same(vertices.GetBiNormal(i), Cross(tangent, normal))) << "vertex " << i;
        EXPECT_EQ(vertices.GetColor(0, i), faces[f].Color) << "vertex " << i;
        const TPoint3D p = vertices.GetVertex(i);
        // Picks the axis the face is perpendicular to: y for faces 0 and 1, z for 2 and 3, x for 4
        // and 5.
        const int across = f / 2 == 0 ? 1 : f / 2 == 1 ? 2 : 0;
        EXPECT_EQ(axis(p, across), axis(normal, across) * 0.5f) << "vertex " << i << " lies in its face";
        // Adding 0.5 maps a position from -0.5..0.5 to a texture coordinate from 0..1. Three rows
        // give thirds, hence the float tolerance.
        EXPECT_FLOAT_EQ(vertices.GetTexCoord(0, i).X, axis(p, faces[f].U) + 0.5f) << "vertex " << i;
        EXPECT_FLOAT_EQ(vertices.GetTexCoord(0, i).Y, axis(p, faces[f].V) + 0.5f) << "vertex " << i;
    }
    // 2 x 4 bottom and top, 2 x 3 front and back, 3 x 4 right and left quads.
    EXPECT_EQ(std::vector<int>(seen, seen + 6), (std::vector<int>{32, 32, 24, 24, 48, 48}));
}

TEST_F(Cube, EveryTriangleIsWoundInward) {
    const TMeshData& data = *Built(2, 3, 4)->MeshData();
    const TVertexBuffer& vertices = data.VertexBuffer();
    const TIndexBuffer& indices = data.IndexBuffer();
    for (int t = 0; t + 2 < indices.Length(); t += 3) {
        const TPoint3D a = vertices.GetVertex(int(indices[t])), b = vertices.GetVertex(int(indices[t + 1])),
                       c = vertices.GetVertex(int(indices[t + 2]));
        // The cross product of two edges points against the outward normal when the winding is
        // inward, so the dot product is negative. A degenerate triangle gives 0 and fails as well.
        const TPoint3D n = Cross(b - a, c - a);
        const TPoint3D normal = vertices.GetNormal(int(indices[t]));
        EXPECT_LT(n.X * normal.X + n.Y * normal.Y + n.Z * normal.Z, 0) << "triangle " << t / 3;
    }
}

TEST_F(Cube, SubdivisionsAreAtLeastOneAndTheSameValueDoesNotRebuild) {
    auto* cube = Create<TVantrelCube>(Root.get());
    // Taken after construction, which already builds static buffers, so that later pushes can be
    // told apart from those.
    const size_t pushes = TRecordingBufferObject::Pushed.size();
    cube->SetSubdivisionsWidth(1);
    EXPECT_EQ(TRecordingBufferObject::Pushed.size(), pushes) << "same value, no rebuild";
    // Going to 2 first makes the following 0 or -3 a real change, from 2 to the stored 1, and not
    // a repeat of the same value.
    for (int value : {0, -3}) {
        cube->SetSubdivisionsHeight(2);
        cube->SetSubdivisionsHeight(value);
        EXPECT_EQ(cube->GetSubdivisionsHeight(), 1);
    }
    EXPECT_GT(TRecordingBufferObject::Pushed.size(), pushes);
    auto* def = dynamic_cast<TMeshDef*>(cube->Def());
    ASSERT_NE(def, nullptr);
    EXPECT_EQ(def->GetVertexSource()->Length(), 24) << "rebuilt with the stored 1";
}

TEST_F(Cube, IsStaticFromConstruction) {
    auto* cube = Create<TVantrelCube>(Root.get());
    auto* def = dynamic_cast<TMeshDef*>(cube->Def());
    ASSERT_NE(def, nullptr);
    EXPECT_EQ(def->GetModel(), nullptr);
    EXPECT_EQ(def->GetOwner(), nullptr);
    EXPECT_TRUE(cube->IsStatic());
    EXPECT_NE(def->GetBufferObject(), nullptr);
    // The built geometry is held by the definition, and the mesh data is left empty.
    EXPECT_EQ(cube->MeshData()->VertexBuffer().Length(), 0);
    EXPECT_EQ(cube->MeshData()->IndexBuffer().Length(), 0);
    EXPECT_EQ(def->GetVertexSource()->Length(), 24);
    EXPECT_EQ(def->GetIndexSource()->Length(), 36);
    const TBoundingBox box = def->GetBoundingBox();
    EXPECT_FLOAT_EQ(box.Left, -0.5f);
    EXPECT_FLOAT_EQ(box.Far, 0.5f);

    cube->SetSubdivisionsDepth(3);
    EXPECT_TRUE(cube->IsStatic());
    EXPECT_EQ(cube->MeshData()->VertexBuffer().Length(), 0);
    // With 1, 1, 3 the quads are 2 * (3 + 3 + 1) = 14, so 56 vertices. The pointer was fetched
    // before the rebuild, so the rebuild has to keep the same definition object.
    EXPECT_EQ(def->GetVertexSource()->Length(), 8 * (3 + 3 + 1));
}

} // namespace
