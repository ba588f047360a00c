/*
 * Checks how a mesh definition builds and completes its geometry: polygons cut into triangles,
 * face normals, the three ways of smoothing normals, and tangents with binormals. Apart from the
 * polygon tests, meshes are filled with raw positions and indices, one calculation runs, and the
 * results are read back from the vertex buffer, which starts with zero normals. Order matters:
 * smoothing leaves the face normals behind for later reading, and tangents are computed after the
 * vertex normals they must be orthogonal to. The welded smoothing is compared with a plain scan
 * written here, the other results with values worked out by hand.
 */
#include "MeshDefHelpers.h"
#include "lib/definitions/Vantrel.DefTypes.Model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace Platform;
using namespace Vantrel;
using namespace MeshDefHelpers;

namespace {

// The mesh must already have vertices: GetVertexSource is null until something has been put into
// it.
TPoint3D Normal(const TMeshDef& AMesh, int AIndex) {
    return AMesh.GetVertexSource()->GetNormal(AIndex);
}

// Copies the bytes out, so the snapshot keeps the old content when the mesh's buffer is changed
// afterwards.
std::vector<uint8_t> VertexBytes(const TMeshDef& AMesh) {
    const TVertexBuffer& vertices = *AMesh.GetVertexSource();
    return {vertices.Buffer(), vertices.Buffer() + vertices.Size()};
}

// A polygon of n points becomes a fan of n - 2 triangles around its first point, and each triangle
// gets three vertices of its own. The square gives triangles (0, 1, 2) and (0, 2, 3), hence 6
// vertices and the plain indices 0 to 5.
TEST(MeshPolygons, SquareOnAnEmptyMesh) {
    TMeshDef mesh(nullptr);
    mesh.AddPolygon(std::vector<TPointF>{{0, 0}, {1, 0}, {1, 1}, {0, 1}});
    const TVertexBuffer& vertices = *mesh.GetVertexSource();
    const TIndexBuffer& indices = *mesh.GetIndexSource();
    ASSERT_EQ(vertices.Length(), 6);
    ASSERT_EQ(indices.Length(), 6);
    const TPoint3D expected[] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(indices.GetIndex(i), uint32_t(i));
        ExpectPointNear(vertices.GetVertex(i), expected[i]);
        ExpectPointNear(vertices.GetNormal(i), {0, 0, 1});
    }
    // Without given texture coordinates they are projected around the centre of the bounding box,
    // which maps to 0.5. Corner (0, 0) lies below the centre (0.5, 0.5) on both axes and gets
    // 0.25; corner (1, 1) gets 0.75.
    EXPECT_NEAR(vertices.GetTexCoord(0, 0).X, 0.25f, 1e-6f);
    EXPECT_NEAR(vertices.GetTexCoord(0, 0).Y, 0.25f, 1e-6f);
    EXPECT_NEAR(vertices.GetTexCoord(0, 2).X, 0.75f, 1e-6f);

    // A second polygon appends and projects from the box cached before it: the unit square's centre.
    mesh.AddPolygon(std::vector<TPoint3D>{{0.5f, 2.5f, 0}, {0.5f, 3.5f, 0}, {-1, 3, 0}});
    ASSERT_EQ(mesh.GetVertexSource()->Length(), 9);
    EXPECT_EQ(mesh.GetIndexSource()->GetIndex(8), 8u);
    // Point (0.5, 2.5) has the same x as the old centre, so its u is exactly 0.5. A box that
    // already included this triangle would reach from x = -1 to 1, and its centre at 0 would move
    // u away from 0.5.
    EXPECT_NEAR(mesh.GetVertexSource()->GetTexCoord(0, 6).X, 0.5f, 1e-6f);
    EXPECT_NEAR(mesh.GetVertexSource()->GetTexCoord(0, 6).Y, 1.0f, 1e-6f);
    ExpectPointNear(mesh.GetVertexSource()->GetNormal(6), {0, 0, 1});
}

TEST(MeshPolygons, GivenTexCoordsAndNormalsFollowTheFan) {
    TMeshDef mesh(nullptr);
    const std::vector<TPoint3D> poly{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    const std::vector<TPointF> uv{{0, 0}, {0.1f, 0}, {0.2f, 0}, {0.3f, 0}};
    const std::vector<TPoint3D> normals{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}};
    mesh.AddPolygon(poly, uv, normals);
    const TVertexBuffer& vertices = *mesh.GetVertexSource();
    // Maps each of the six unrolled vertices to the polygon point it came from. Attributes must be
    // repeated in the same pattern as positions, otherwise the second triangle would carry its
    // neighbours' values.
    const int corner[] = {0, 1, 2, 0, 2, 3};
    for (int i = 0; i < 6; ++i) {
        EXPECT_FLOAT_EQ(vertices.GetTexCoord(0, i).X, uv[corner[i]].X) << i;
        // Given normals are stored as they are: the fourth one, (1, 1, 0), is expected back
        // without being scaled to unit length.
        ExpectPointNear(vertices.GetNormal(i), normals[corner[i]]);
    }
}

TEST(MeshPolygons, BadLengthsRaiseBeforeAnythingIsAdded) {
    struct TCase {
        size_t Points, TexCoords, Normals;
        const char* Message;
    };
    // A count of zero texture coordinates or normals means that none were given and is no error;
    // only a non-zero count that differs from the number of points is refused. That is why the
    // third case gets past the texture coordinates and fails on the normals.
    const TCase cases[] = {
        {2, 0, 0, "invalid polygon length - at least 3 vertices needed"},
        {4, 3, 0,
         "invalid polygon texture coordinates length - number of texture coordinates not equal to number of "
         "vertices"},
        {4, 0, 2, "invalid polygon normals length - number of normals not equal to number of vertices"},
    };
    for (const TCase& c : cases) {
        TMeshDef mesh(nullptr);
        const std::vector<TPoint3D> poly(c.Points, TPoint3D{1, 2, 3});
        try {
            mesh.AddPolygon(poly, std::vector<TPointF>(c.TexCoords), std::vector<TPoint3D>(c.Normals));
            // Reached only when AddPolygon did not raise; the message names the case.
            ADD_FAILURE() << c.Message;
        } catch (const Exception& e) {
            EXPECT_STREQ(e.what(), c.Message);
        }
        // Both sources are still null, so the lengths are checked before the buffers are created.
        EXPECT_EQ(mesh.GetVertexSource(), nullptr);
        EXPECT_EQ(mesh.GetIndexSource(), nullptr);
    }
    TMeshDef mesh(nullptr);
    EXPECT_THROW(mesh.AddPolygon(std::vector<TPointF>{{0, 0}, {1, 1}}), Exception);

    // Vertices a 16-bit index buffer cannot name are refused before anything changes.
    TMeshDef small(nullptr);
    small.SetIndexFormat(TIndexFormat::UInt16);
    // The limit applies to the unrolled fan, not to the points. 30000 points would fit 16-bit
    // indices, but they become 29998 triangles with 89994 vertices, more than the 65536 that such
    // indices can name.
    std::vector<TPoint3D> big(30000, TPoint3D{1, 0, 0});
    big[1] = {0, 1, 0};
    EXPECT_THROW(small.AddPolygon(big), EArgumentOutOfRangeException);
    EXPECT_EQ(small.GetVertexSource(), nullptr);
}

TEST(MeshNormals, FaceNormalsUseTheirOwnWinding) {
    TMeshDef mesh(nullptr);
    Fill(mesh, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2});
    mesh.CalcFaceNormals(true, false);
    ASSERT_EQ(mesh.GetFaceNormals().size(), 1u);
    // CalcFaceNormals takes its cross product the opposite way round from
    // GetNormalVectorFromPoints: the same three points, counter-clockwise in the XY plane, give -Z
    // here and +Z below. Every expected normal in the tests after this one depends on that sign.
    ExpectPointNear(mesh.GetFaceNormals()[0], {0, 0, -1});
    for (int i = 0; i < 3; ++i)
        ExpectPointNear(Normal(mesh, i), {0, 0, -1});
    ExpectPointNear(TMeshDef::GetNormalVectorFromPoints({0, 0, 0}, {1, 0, 0}, {0, 1, 0}), {0, 0, 1});

    TMeshDef quiet(nullptr);
    Fill(quiet, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2});
    // With the first argument false the normals go only into the mesh's face normal list; the
    // vertex normals keep their initial zeros.
    quiet.CalcFaceNormals(false, false);
    ExpectPointNear(Normal(quiet, 0), {0, 0, 0});
}

TEST(MeshNormals, SubMeshesAreVisitedOnlyWhenAsked) {
    TModelDef model(nullptr, nullptr);
    Fill(model, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2});
    auto* child = new TMeshDef(&model);
    // Wound the other way round from the model's own triangle, so this face normal is +Z.
    Fill(*child, {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}}, {0, 1, 2});
    model.AddMesh(child);
    // A child that is no mesh, so the visit to the sub-meshes also runs on a tree that holds other
    // kinds of nodes.
    auto* joint = new TTransformDef(&model);
    model.AddChild(joint);

    // The qualified name runs the mesh's version, which works on the model's own buffers and takes
    // the sub-mesh flag. An unqualified call on a model reaches the model's own method, tested
    // further down.
    model.TMeshDef::CalcFaceNormals(true, false);
    ExpectPointNear(Normal(*child, 0), {0, 0, 0});
    model.TMeshDef::CalcFaceNormals(true, true);
    ExpectPointNear(Normal(*child, 0), {0, 0, 1});

    // The model's own forwards leave its own mesh data alone.
    TModelDef forwarded(nullptr, nullptr);
    Fill(forwarded, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2});
    auto* part = new TMeshDef(&forwarded);
    Fill(*part, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {0, 1, 2, 3, 4, 5},
         {{0, 0}, {1, 0}, {0, 1}, {0, 0}, {1, 0}, {0, 1}});
    forwarded.AddMesh(part);
    forwarded.CalcFaceNormals(true);
    ExpectPointNear(Normal(forwarded, 0), {0, 0, 0});
    ExpectPointNear(Normal(*part, 0), {0, 0, -1});
    forwarded.CalcSmoothNormals(cnmFastest, 0.001f);
    ExpectPointNear(Normal(forwarded, 0), {0, 0, 0});
    // Vertex 3 has the position of vertex 0 but an index of its own. The fastest method joins by
    // index only, so just the second triangle, lying in the plane x = 0, contributes and the
    // result is -X.
    ExpectPointNear(Normal(*part, 3), {-1, 0, 0});
    forwarded.CalcTangentBinormals();
    EXPECT_NEAR(part->GetVertexSource()->GetTangent(0).Length(), 1, 1e-5f);
    ExpectPointNear(forwarded.GetVertexSource()->GetTangent(0), {0, 0, 0});
}

TEST(MeshNormals, SmoothNormalMethods) {
    const float r = 1 / std::sqrt(2.0f);
    // Two triangles sharing the edge (1, 2) by index, folded 90 degrees along it.
    const std::vector<TPoint3D> folded{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {1, 0, 1}};
    // The same two triangles with separate vertices at the shared corners.
    const std::vector<TPoint3D> split{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {1, 0, 0}, {1, 0, 1}, {1, 1, 0}};
    struct TCase {
        const char* Name;
        const std::vector<TPoint3D>* Positions;
        std::vector<uint32_t> Indices;
        TMeshDefCalculateNormalMethod Method;
        float Epsilon;
        int Vertex;
        TPoint3D Expected;
    };
    // The first triangle's normal is (0, 0, -1) and the second's is (1, 0, 0). Where both count,
    // the sum (1, 0, -1) normalizes to (r, 0, -r); where vertices stay apart, each keeps its own
    // triangle's normal. With a distance of -1 no corner is near enough, not even the vertex's
    // own, so the sum is empty and the normal is zero rather than NaN.
    const TCase cases[] = {
        {"fastest joins by index", &folded, {0, 1, 2, 1, 3, 2}, cnmFastest, 0.001f, 1, {r, 0, -r}},
        {"fastest keeps split vertices apart", &split, {0, 1, 2, 3, 4, 5}, cnmFastest, 0.001f, 1, {0, 0, -1}},
        {"default welds split vertices", &split, {0, 1, 2, 3, 4, 5}, cnmDefault, 0.001f, 1, {r, 0, -r}},
        {"default welds the other copy alike", &split, {0, 1, 2, 3, 4, 5}, cnmDefault, 0.001f, 3, {r, 0, -r}},
        {"default with distance zero welds equal positions",
         &split,
         {0, 1, 2, 3, 4, 5},
         cnmDefault,
         0,
         5,
         {r, 0, -r}},
        {"default below the distance keeps them apart",
         &split,
         {0, 1, 2, 3, 4, 5},
         cnmDefault,
         -1,
         1,
         {0, 0, 0}},
        {"slowest joins by index", &folded, {0, 1, 2, 1, 3, 2}, cnmSlowest, 0.001f, 2, {r, 0, -r}},
        {"slowest keeps split vertices apart", &split, {0, 1, 2, 3, 4, 5}, cnmSlowest, 0.001f, 3, {1, 0, 0}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TMeshDef mesh(nullptr);
        Fill(mesh, *c.Positions, c.Indices);
        mesh.CalcSmoothNormals(c.Method, c.Epsilon, false);
        ExpectPointNear(Normal(mesh, c.Vertex), c.Expected);
    }
}

TEST(MeshNormals, SlowestCountsEachDirectionOnceAtACubeCorner) {
    // At the corner (1, 0, 0): two coplanar triangles of one face (normal 0, 0, 1 in this winding)
    // and one of the side face (-1, 0, 0).
    const std::vector<TPoint3D> positions{{1, 0, 0}, {0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 1}};
    const std::vector<uint32_t> indices{0, 1, 2, 0, 2, 3, 0, 3, 4};
    TMeshDef slowest(nullptr);
    Fill(slowest, positions, indices);
    slowest.CalcFaceNormals(false, false);
    ExpectPointNear(slowest.GetFaceNormals()[0], {0, 0, 1});
    ExpectPointNear(slowest.GetFaceNormals()[1], {0, 0, 1});
    ExpectPointNear(slowest.GetFaceNormals()[2], {-1, 0, 0});
    slowest.CalcSmoothNormals(cnmSlowest, 0.001f, false);
    const float r = 1 / std::sqrt(2.0f);
    // The two coplanar triangles count as one direction, so the sum is (0, 0, 1) + (-1, 0, 0),
    // normalized to (-r, 0, r).
    ExpectPointNear(Normal(slowest, 0), {-r, 0, r});

    TMeshDef fastest(nullptr);
    Fill(fastest, positions, indices);
    fastest.CalcSmoothNormals(cnmFastest, 0.001f, false);
    const float l = std::sqrt(5.0f);
    // Counted per face, the flat side weighs twice.
    ExpectPointNear(Normal(fastest, 0), {-1 / l, 0, 2 / l});
}

TEST(MeshNormals, SlowestScalesByTheInverseDistance) {
    // The cube corner with one of the two coplanar triangles tilted by about 3e-4: its normal is a
    // direction of its own at the default scale of 10000 (distance 0), the same at 1000.
    const std::vector<TPoint3D> positions{{1, 0, 0}, {0, 0, 0}, {0, 1, 0}, {1, 1, 0.0003f}, {1, 0, 1}};
    const std::vector<uint32_t> indices{0, 1, 2, 0, 2, 3, 0, 3, 4};
    const float r = 1 / std::sqrt(2.0f);
    const float l = std::sqrt(5.0f);
    struct TCase {
        float Epsilon;
        TPoint3D Expected;
    };
    // Normals are compared after scaling and rounding to integers. The tilted one is about
    // (-0.0003, -0.0003, 1): at scale 1000 its x of -0.3 rounds to 0 and it merges with the flat
    // one, while at 10000 it is -3 and counts separately, giving the flat side double weight.
    const TCase cases[] = {{0.001f, {-r, 0, r}}, {0, {-1 / l, 0, 2 / l}}, {0.00001f, {-1 / l, 0, 2 / l}}};
    for (const TCase& c : cases) {
        TMeshDef mesh(nullptr);
        Fill(mesh, positions, indices);
        mesh.CalcSmoothNormals(cnmSlowest, c.Epsilon, false);
        // The wider tolerance covers the tilt itself, which shifts the sum by about 3e-4 from the
        // ideal value expected here.
        ExpectPointNear(Normal(mesh, 0), c.Expected, 1e-3f);
    }

    // An epsilon so small that the scaled normals leave the 32-bit range: they saturate (the
    // sanitizer build reports an overflowing conversion) and the normals stay unit vectors.
    TMeshDef tiny(nullptr);
    Fill(tiny, positions, indices);
    tiny.CalcSmoothNormals(cnmSlowest, 1e-12f, false);
    // Each of the five vertices belongs to at least one triangle, so a zero normal would be an
    // error too.
    for (int i = 0; i < 5; ++i)
        EXPECT_NEAR(Normal(tiny, i).Length(), 1, 1e-5f) << i;
}

// Every vertex against every corner, in index order: the definition of the welded method.
std::vector<TPoint3D> WeldedByScan(const std::vector<TPoint3D>& APositions,
                                   const std::vector<uint32_t>& AIndices,
                                   const std::vector<TPoint3D>& AFaceNormals, float AEpsilon) {
    std::vector<TPoint3D> normals(APositions.size());
    for (size_t v = 0; v < APositions.size(); ++v) {
        TPoint3D sum{};
        for (size_t k = 0; k < AIndices.size() / 3; ++k) {
            // A triangle naming a missing vertex is left out entirely, even at its valid corners,
            // but k still advances so that it stays in step with the face normals.
            if (AIndices[3 * k] >= APositions.size() || AIndices[3 * k + 1] >= APositions.size() ||
                AIndices[3 * k + 2] >= APositions.size())
                continue;
            // There is no break after a hit: a triangle with two corners within the distance adds
            // its normal twice. Comparisons with NaN are false, so a vertex with a non-finite
            // position matches nothing, itself included.
            for (size_t j = 0; j < 3; ++j)
                if (APositions[AIndices[3 * k + j]].Distance(APositions[v]) <= AEpsilon)
                    sum += AFaceNormals[k];
        }
        normals[v] = sum.Normalize();
    }
    return normals;
}

TEST(MeshNormals, WeldedGridGivesTheScanResultBitForBit) {
    // The fixed seed makes a failure repeatable.
    std::mt19937 random(7);
    std::uniform_int_distribution<int> lattice(0, 6);
    std::uniform_real_distribution<float> jitter(-0.004f, 0.004f);
    // Copies of one lattice point lie at most about 0.011 apart and neighbouring points about 0.5.
    // So 0 joins only equal positions, 0.001 and 0.01 split the copies of a point, 0.3 joins them
    // without reaching a neighbour, and 5 spans nearly the whole lattice, whose diagonal is about
    // 5.2.
    for (const float epsilon : {0.0f, 0.001f, 0.01f, 0.3f, 5.0f}) {
        // Positions on a coarse lattice with small jitter, so welding distances matter, plus a few
        // far-away and non-finite ones.
        std::vector<TPoint3D> positions;
        for (int i = 0; i < 300; ++i)
            positions.push_back({lattice(random) * 0.5f + jitter(random),
                                 lattice(random) * 0.5f + jitter(random), lattice(random) * 0.5f});
        // Measured in steps of 0.001 this coordinate is 1e10, beyond the 32-bit integer range.
        positions.push_back({1e7f, 0, 0});
        positions.push_back({NAN, 0, 0});
        positions.push_back({INFINITY, 1, 0});
        // The upper bound is inclusive, so the vertex count itself, which names no vertex, can be
        // drawn. Over 900 draws from 304 values that happens about three times.
        std::uniform_int_distribution<uint32_t> pick(0, uint32_t(positions.size()));
        std::vector<uint32_t> indices;
        for (int i = 0; i < 900; ++i)
            indices.push_back(pick(random)); // now and then one past the last vertex
        TMeshDef mesh(nullptr);
        Fill(mesh, positions, indices);
        mesh.CalcSmoothNormals(cnmDefault, epsilon, false);
        // The scan uses the mesh's own face normals, so the comparison concerns only which corners
        // are joined and in which order they are summed.
        const std::vector<TPoint3D> expected =
            WeldedByScan(positions, indices, mesh.GetFaceNormals(), epsilon);
        for (size_t v = 0; v < positions.size(); ++v) {
            const TPoint3D n = Normal(mesh, int(v));
            // Comparing bytes lets a NaN match the same NaN, which == would not, and catches a
            // changed order of summation, since float addition depends on order.
            ASSERT_EQ(std::memcmp(&n, &expected[v], sizeof n), 0) << "epsilon " << epsilon << " vertex " << v;
        }
    }
}

TEST(MeshNormals, TrianglesNamingMissingVerticesAreSkipped) {
    // Three vertices; the second triangle names vertex 3, the vertex count.
    const std::vector<TPoint3D> positions{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    const std::vector<uint32_t> indices{0, 1, 2, 0, 3, 1};
    const std::vector<TPointF> uv{{0, 0}, {1, 0}, {0, 1}};
    for (const auto method : {cnmDefault, cnmFastest, cnmSlowest}) {
        TMeshDef mesh(nullptr);
        Fill(mesh, positions, indices, uv);
        mesh.CalcSmoothNormals(method, 0.001f, false);
        for (int i = 0; i < 3; ++i)
            ExpectPointNear(Normal(mesh, i), {0, 0, -1});
    }
    TMeshDef mesh(nullptr);
    Fill(mesh, positions, indices, uv);
    mesh.CalcFaceNormals(true, false);
    // The skipped triangle keeps its place in the list with a zero normal, so face normals can
    // still be looked up by triangle number.
    ASSERT_EQ(mesh.GetFaceNormals().size(), 2u);
    ExpectPointNear(mesh.GetFaceNormals()[1], {0, 0, 0});
    mesh.CalcTangentBinormals(false);
    ExpectPointNear(mesh.GetVertexSource()->GetTangent(0), {1, 0, 0});

    // Texture coordinates: the range is clamped to the vertices there are.
    mesh.CalcTextureCoordinates(-5, 10);
    // Vertex 2 at (0, 1, 0) was filled with v = 1. The 0.75 shows that it was recomputed, by the
    // same projection around the box centre as in AddPolygon.
    EXPECT_NEAR(mesh.GetVertexSource()->GetTexCoord(0, 2).Y, 0.75f, 1e-6f);
    mesh.CalcTextureCoordinates(2, 1);
}

TEST(MeshTangents, QuadTangentsAreOrthogonalToItsNormals) {
    TMeshDef mesh(nullptr);
    // A tilted quad, texture u along the first edge.
    Fill(mesh, {{0, 0, 0}, {2, 0, 1}, {2, 1, 1}, {0, 1, 0}}, {0, 1, 2, 0, 2, 3},
         {{0, 0}, {1, 0}, {1, 1}, {0, 1}});
    mesh.CalcSmoothNormals(cnmFastest, 0.001f, false);
    mesh.CalcTangentBinormals(false);
    const TVertexBuffer& vertices = *mesh.GetVertexSource();
    for (int i = 0; i < 4; ++i) {
        const TPoint3D n = vertices.GetNormal(i), t = vertices.GetTangent(i), b = vertices.GetBiNormal(i);
        EXPECT_NEAR(t.DotProduct(n), 0, 1e-5f);
        EXPECT_NEAR(b.DotProduct(n), 0, 1e-5f);
        EXPECT_NEAR(b.DotProduct(t), 0, 1e-5f);
        EXPECT_NEAR(t.Length(), 1, 1e-5f);
        // The tangent follows +u (the first edge), the binormal +v (the second).
        ExpectPointNear(t, TPoint3D{2, 0, 1}.Normalize());
        ExpectPointNear(b, {0, 1, 0});
    }
    // Mirrored along u, the tangent turns with it and the binormal still follows +v.
    TMeshDef mirrored(nullptr);
    Fill(mirrored, {{0, 0, 0}, {2, 0, 1}, {2, 1, 1}, {0, 1, 0}}, {0, 1, 2, 0, 2, 3},
         {{1, 0}, {0, 0}, {0, 1}, {1, 1}});
    mirrored.CalcSmoothNormals(cnmFastest, 0.001f, false);
    mirrored.CalcTangentBinormals(false);
    ExpectPointNear(mirrored.GetVertexSource()->GetTangent(0), TPoint3D{-2, 0, -1}.Normalize());
    // The normal is the same as in the first quad and only the tangent is reversed, so the
    // handedness changes. A binormal taken simply as the cross product of normal and tangent would
    // point to -Y here.
    ExpectPointNear(mirrored.GetVertexSource()->GetBiNormal(0), {0, 1, 0});
}

TEST(MeshTangents, DegenerateCoordinatesAndMissingAttributes) {
    // All texture coordinates equal: r = 0, the accumulators stay zero.
    TMeshDef flat(nullptr);
    Fill(flat, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2}, {{0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, 0.5f}});
    flat.CalcFaceNormals(true, false);
    flat.CalcTangentBinormals(false);
    // Orthogonalizing and normalizing a zero tangent must leave it zero; a division by its length
    // would store NaN.
    ExpectPointNear(flat.GetVertexSource()->GetTangent(0), {0, 0, 0});

    const TVertexFormats noBinormal{TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::TexCoord0,
                                    TVertexFormat::Tangent};
    TMeshDef missing(nullptr);
    Fill(missing, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2}, {{0, 0}, {1, 0}, {0, 1}}, noBinormal);
    const std::vector<uint8_t> before = VertexBytes(missing);
    missing.CalcTangentBinormals(false);
    // The format has a tangent but no binormal. The whole buffer must stay as it was, so the
    // tangents are not written on their own either.
    EXPECT_EQ(VertexBytes(missing), before);

    // The mesh data overload works on the data's buffers.
    TMeshData data(FULL_FORMAT);
    data.VertexBuffer().SetLength(3);
    const TPoint3D p[] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    for (int i = 0; i < 3; ++i) {
        data.VertexBuffer().SetVertex(i, p[i]);
        data.VertexBuffer().SetNormal(i, {0, 0, 1});
        // Texture coordinates equal to x and y make u run along X and v along Y, which gives the
        // tangent and binormal expected below.
        data.VertexBuffer().SetTexCoord(0, i, {p[i].X, p[i].Y});
    }
    data.IndexBuffer().SetLength(3);
    for (int i = 0; i < 3; ++i)
        data.IndexBuffer().SetIndex(i, uint32_t(i));
    // The mesh it is called on has no binormal attribute, yet the data's binormals are filled: the
    // format that counts is that of the data passed in.
    missing.CalcTangentBinormals(&data);
    ExpectPointNear(data.VertexBuffer().GetTangent(0), {1, 0, 0});
    ExpectPointNear(data.VertexBuffer().GetBiNormal(0), {0, 1, 0});
    // A null pointer must be accepted; the check is that the call returns.
    missing.CalcTangentBinormals(static_cast<TMeshData*>(nullptr));
}

} // namespace
