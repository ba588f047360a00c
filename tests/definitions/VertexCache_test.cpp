/*
 * Checks how a cache turns polygon corners into shared vertices and triangle indices, and how the
 * loader copies these into mesh definitions. A test first fills the source lists, then describes
 * each corner by its indices into them; AddTriangle and AddPolygon look the corners up and append
 * to the vertex and index lists that the cache itself hands out. LoadDefFromData then moves the
 * result into one definition, or into numbered sub-meshes when splitting is switched on. That
 * switch and its limit are static members of the loader, so the tests that set them share a
 * fixture that resets them.
 */
#include "lib/definitions/Vantrel.DefTypes.Model.h"
#include "lib/definitions/Vantrel.DefTypes.VertexCache.h"
#include "lib/definitions/Vantrel.Loader.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using namespace Platform;
using namespace Vantrel;

// An index of -1 stands for an attribute the corner does not have. A negative ATexture leaves the
// texture count at its default, and the remaining fields of the id keep their defaults too.
TVertexID Corner(int32_t APosition, int32_t ANormal = -1, int32_t ATexture = -1) {
    TVertexID id;
    id.Position = APosition;
    id.Normal = ANormal;
    // Index 0 is a valid texture point, so the test has to let it through.
    if (ATexture >= 0) {
        id.Textures.Count = 1;
        id.Textures.Indices[0] = ATexture;
    }
    return id;
}

// Four positions on a unit square, two texture points, one normal.
void FillSquare(TVertexCache& ACache) {
    // Twelve floats make four points, in order round the square: 0 is (0,0,0), 1 is (1,0,0), 2 is
    // (1,1,0) and 3 is (0,1,0).
    ACache.SetPositionSource(std::vector<float>{0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0});
    ACache.AddNormalSource(TPoint3D{0, 0, 1});
    ACache.AddTextureSource(0, TPointF{0, 0}, false);
    ACache.AddTextureSource(0, TPointF{1, 1}, false);
}

// Follows the three indices to their positions, so that triangles can be compared between buffers
// that number their vertices differently.
std::vector<TPoint3D> Positions(const std::vector<TVertexData>& AVertices, const TTriangleIndex& ATriangle) {
    return {AVertices[ATriangle[0]].Position, AVertices[ATriangle[1]].Position,
            AVertices[ATriangle[2]].Position};
}

TEST(VertexCache, EqualCornersShareAVertexAndTheIndexMapListsEverySplit) {
    TVertexCache cache;
    FillSquare(cache);
    // References to the cache's own lists: the calls below append to them, so the sizes read later
    // include every triangle added.
    auto& vertices = cache.GetVertices();
    auto& indices = cache.GetIndices();
    // Position 0 with the same normal and texture point twice, then with the other texture point.
    EXPECT_EQ(cache.AddTriangle(10, {Corner(0, 0, 0), Corner(1, 0, 0), Corner(2, 0, 0)}, vertices, indices,
                                TVertexOrder::CCW),
              13u);
    // The start value is what the previous call returned: 10 plus three indices. Corners 0 and 2
    // are already known, so position 3 is the one new vertex.
    cache.AddTriangle(13, {Corner(0, 0, 0), Corner(2, 0, 0), Corner(3, 0, 0)}, vertices, indices,
                      TVertexOrder::CCW);
    EXPECT_EQ(vertices.size(), 4u) << "repeated corners give no new vertex";
    // Corner 0 alone changes, from texture point 0 to 1; corners 2 and 3 match existing vertices.
    cache.AddTriangle(16, {Corner(0, 0, 1), Corner(2, 0, 0), Corner(3, 0, 0)}, vertices, indices,
                      TVertexOrder::CCW);
    ASSERT_EQ(vertices.size(), 5u) << "the same position with another texture point is a new vertex";
    // Position 0 became vertex 0 in the first triangle and vertex 4 in the third, and the map has
    // to list both.
    EXPECT_EQ(*cache.GetIndexMap().Find(0), (std::vector<uint32_t>{0, 4}));
    EXPECT_EQ(*cache.GetIndexMap().Find(3), (std::vector<uint32_t>{3}));
    // The list holds one element per triangle, not one per index.
    EXPECT_EQ(indices.size(), 3u);
}

TEST(VertexCache, WindingsAndFans) {
    struct TCase {
        const char* Name;
        std::vector<TVertexID> Corners;
        TVertexOrder Order;
        uint32_t Returned;
        // The starting corner matters as well as the winding, because the loop below compares
        // corner by corner.
        std::vector<std::vector<int>> Triangles; // as position indices
    };
    // A polygon becomes a fan round corner 0. A quad gives two triangles and returns the start
    // value 0 plus 6. Fewer than three corners or an unknown order add nothing and return the
    // start value unchanged.
    const std::vector<TCase> cases{
        {"triangle CW", {Corner(0), Corner(1), Corner(2)}, TVertexOrder::CW, 3, {{1, 2, 0}}},
        {"triangle CCW", {Corner(0), Corner(1), Corner(2)}, TVertexOrder::CCW, 3, {{0, 2, 1}}},
        {"quad CW",
         {Corner(0), Corner(1), Corner(2), Corner(3)},
         TVertexOrder::CW,
         6,
         {{1, 2, 0}, {2, 3, 0}}},
        {"quad CCW",
         {Corner(0), Corner(1), Corner(2), Corner(3)},
         TVertexOrder::CCW,
         6,
         {{0, 2, 1}, {0, 3, 2}}},
        {"two corners", {Corner(0), Corner(1)}, TVertexOrder::CW, 0, {}},
        {"unknown order", {Corner(0), Corner(1), Corner(2)}, TVertexOrder(7), 0, {}},
    };
    for (const auto& c : cases) {
        // A new cache for each case, so its lists hold that case's triangles alone.
        TVertexCache cache;
        FillSquare(cache);
        auto& vertices = cache.GetVertices();
        auto& indices = cache.GetIndices();
        EXPECT_EQ(cache.AddPolygon(0, c.Corners, vertices, indices, c.Order), c.Returned) << c.Name;
        // Stops here on a mismatch, since the loop indexes the expected triangles by the same t.
        ASSERT_EQ(indices.size(), c.Triangles.size()) << c.Name;
        for (size_t t = 0; t < indices.size(); ++t)
            for (int k = 0; k < 3; ++k)
                EXPECT_EQ(vertices[indices[t][k]].Position, cache.GetPositionSource()[c.Triangles[t][k]])
                    << c.Name << " triangle " << t << " corner " << k;
    }
}

TEST(VertexCache, BuiltVertexFlagsAndMissingAttributes) {
    TVertexCache cache;
    FillSquare(cache);
    // Four floats are one colour. It goes into set 1, and set 0 stays empty for the missing-colour
    // check below.
    cache.AddColorSource(1, std::vector<float>{0.5f, 0.25f, 0.125f, 1});

    // With no texture points, normal or tangents, all three Calc flags must be set, and the normal
    // reads as zero.
    TVertexID bare = Corner(1);
    bare.Binormal = -1;
    bare.Tangent = -1;
    TVertexData v = cache.GetVertex(bare);
    EXPECT_TRUE(v.Flags.Contains(TVertexDataFlag::CalcTexCoords));
    EXPECT_TRUE(v.Flags.Contains(TVertexDataFlag::CalcNormals));
    EXPECT_TRUE(v.Flags.Contains(TVertexDataFlag::CalcTangents));
    EXPECT_EQ(v.Normal, (TPoint3D{0, 0, 0}));
    EXPECT_EQ(v.Position, (TPoint3D{1, 0, 0}));

    TVertexID full = Corner(2, 0, 1);
    full.Textures.Count = 2; // set 1 is empty: (0, 0)
    full.Textures.Indices[1] = 0;
    full.Colors.Count = 2;
    // Both colour slots ask for index 0: set 0 is empty and gives the fallback, set 1 gives the
    // colour added above.
    full.Colors.Indices = {0, 0, 0, 0};
    full.Tangent = 0; // empty tangent source: computed
    full.SmoothGroup = 7;
    v = cache.GetVertex(full);
    EXPECT_FALSE(v.Flags.Contains(TVertexDataFlag::CalcTexCoords));
    EXPECT_FALSE(v.Flags.Contains(TVertexDataFlag::CalcNormals));
    EXPECT_TRUE(v.Flags.Contains(TVertexDataFlag::CalcTangents));
    EXPECT_EQ(v.TexCoords, (std::vector<TPointF>{{1, 1}, {0, 0}}));
    ASSERT_EQ(v.Colors.size(), 2u);
    EXPECT_EQ(v.Colors[0].A, 1) << "a missing colour is opaque black";
    EXPECT_EQ(v.Colors[1].R, 0.5f);
    EXPECT_EQ(v.SmoothGroup, 7);

    // A count of 100 is cut to 32 and a count of -3 to 0, without an exception.
    TVertexID clamped = Corner(0);
    clamped.Textures.Count = 100;
    clamped.Colors.Count = -3;
    v = cache.GetVertex(clamped);
    EXPECT_EQ(v.TexCoords.size(), 32u) << "counts beyond the sets read as the bound";
    EXPECT_TRUE(v.Colors.empty());

    // Four positions allow indices 0 to 3, so 4 is the first one past the end; -1 must fail with
    // the same message form.
    for (int32_t position : {4, -1}) {
        try {
            cache.GetVertex(Corner(position));
            ADD_FAILURE() << position;
        } catch (const Exception& e) {
            EXPECT_EQ(std::string(e.what()),
                      "invalid index for vertex position coordinate: " + std::to_string(position) + " < 4");
        }
    }
    // An index into an empty source merely asks for a computed value, as the tangent did above.
    // Once the source has an entry, an index past its end throws.
    TVertexID badBinormal = Corner(0);
    cache.AddBinormalSource(TPoint3D{1, 0, 0});
    badBinormal.Binormal = 3;
    EXPECT_THROW(cache.GetVertex(badBinormal), EListError);

    // A failing corner adds nothing of its triangle.
    auto& vertices = cache.GetVertices();
    auto& indices = cache.GetIndices();
    // The bad corner is the second one. Code that appended corner by corner would leave the vertex
    // of corner 0 behind.
    EXPECT_THROW(cache.AddTriangle(0, {Corner(0), Corner(9), Corner(1)}, vertices, indices, TVertexOrder::CW),
                 Exception);
    EXPECT_TRUE(vertices.empty());
    EXPECT_TRUE(indices.empty());
}

TEST(VertexCache, SourcesHashesAndSetBounds) {
    TVertexID id;
    id.Position = 0;
    id.SmoothGroup = 0;
    // The exact number ties the hash to this text; a change in the order or form of the fields
    // would show here.
    EXPECT_EQ(id.GetHash(), 11980503991966453735ull) << "the text 0;-1;-1;-1;0;";
    TVertexID textured = id;
    textured.Textures.Count = 1;
    EXPECT_NE(textured.GetHash(), id.GetHash());

    TVertexCache cache;
    const std::vector<float> values{1, 2, 3, 4, 5, 6, 7};
    // With a stride of 3, the third float of each group is skipped, and the lone 7 at the end is
    // dropped.
    cache.SetTextureSource(0, values, false, 3);
    EXPECT_EQ(cache.GetTextureSource(0), (std::vector<TPointF>{{1, 2}, {4, 5}}));
    // Replaces the points of set 0. The flip turns V into 1 - V, so 2, 4 and 6 become -1, -3 and
    // -5.
    cache.SetTextureSource(0, values, true, 2);
    EXPECT_EQ(cache.GetTextureSource(0), (std::vector<TPointF>{{1, -1}, {3, -3}, {5, -5}}));
    // The result is the index of the new point within its own set, so the first point in set 3
    // gets 0.
    EXPECT_EQ(cache.AddTextureSource(3, TPointF{0.25f, 0.25f}, true), 0);
    EXPECT_EQ(cache.GetTextureSource(3)[0], (TPointF{0.25f, 0.75f}));
    // Seven floats hold one whole colour of four; the other three are dropped.
    cache.SetColorSource(3, values);
    EXPECT_EQ(cache.GetColorSource(3).size(), 1u);
    // A quarter turn about Z takes (2,0,0) to (0,2,0), which is scaled to (0,1,0). The translation
    // by 5 must not affect a direction.
    cache.SetNormalSource(std::vector<float>{2, 0, 0, 0, 0, 3},
                          TMatrix3D::CreateTranslation({5, 5, 5}) *
                              TMatrix3D::CreateRotationZ(float(M_PI / 2)));
    EXPECT_NEAR(cache.GetNormalSource()[0].Y, 1, 1e-6) << "turned, normalised, not moved";
    EXPECT_NEAR(cache.GetNormalSource()[1].Z, 1, 1e-6);
    // The result is the last index after the call, hence -1 while the list is still empty and 1
    // after two tangents.
    EXPECT_EQ(cache.AddTangentSource(std::vector<TVector3D>{}), -1);
    EXPECT_EQ(cache.AddTangentSource(std::vector<TVector3D>{{1, 0, 0, 1}, {0, 1, 0, 1}}), 1);

    // Reading a set out of bounds gives null, while the writing calls below throw. Texture sets
    // run from 0 to 31 and colour sets from 0 to 3.
    EXPECT_EQ(cache.GetTextureSourceArray(32), nullptr);
    EXPECT_EQ(cache.GetColorSourceArray(-1), nullptr);
    EXPECT_THROW(cache.AddTextureSource(32, TPointF{}, false), EArgumentOutOfRangeException);
    EXPECT_THROW(cache.SetColorSource(4, values), EArgumentOutOfRangeException);
    EXPECT_THROW(cache.AddColorSource(-1, TAlphaColorF{}), EArgumentOutOfRangeException);
    EXPECT_THROW(cache.SetTextureSource(0, values, false, 1), EArgumentOutOfRangeException);
    // An incomplete position is an error, unlike the leftover floats of texture points and colours
    // above.
    EXPECT_THROW(cache.AddPositionSource(std::vector<float>{1, 2}), ERangeError);

    cache.AddPositionSource(TPoint3D{});
    cache.ClearVirtualData();
    EXPECT_EQ(cache.GetPositionSource().size(), 1u) << "sources stay for the next mesh";
    cache.ClearAll();
    EXPECT_TRUE(cache.GetPositionSource().empty());
    EXPECT_TRUE(cache.GetTextureSource(3).empty());
}

// A grid of quads whose corners share positions: the cache de-duplicates them, so vertex and index
// ranges no longer line up.
void FillGrid(TVertexCache& ACache, int ASide) {
    // Each row has ASide + 1 positions, so the point (x, y) has index y * (ASide + 1) + x.
    for (int y = 0; y <= ASide; ++y)
        for (int x = 0; x <= ASide; ++x)
            ACache.AddPositionSource(TPoint3D{float(x), float(y), 0});
    auto& vertices = ACache.GetVertices();
    auto& indices = ACache.GetIndices();
    for (int y = 0; y < ASide; ++y)
        for (int x = 0; x < ASide; ++x) {
            const int p = y * (ASide + 1) + x;
            // Goes round the cell. With ASide 3 and p 5 the corners are 5, 6, 10 and 9.
            const std::vector<TVertexID> quad{Corner(p), Corner(p + 1), Corner(p + ASide + 2),
                                              Corner(p + ASide + 1)};
            ACache.AddPolygon(0, quad, vertices, indices, TVertexOrder::CCW);
        }
}

class LoadDefFromData : public ::testing::Test {
protected:
    // Runs after a failed assertion too, so the static settings do not leak into later tests.
    void TearDown() override {
        TVantrelLoader::ManageLimitedMeshSize = false;
        TVantrelLoader::MeshSizeLimit = 0;
    }
};

TEST_F(LoadDefFromData, WithoutSplittingTheDefinitionTakesEverything) {
    TVertexCache cache;
    FillGrid(cache, 3);
    TMeshDef mesh(nullptr);
    mesh.SetId("grid");
    TVantrelLoader::LoadDefFromData(&mesh, &cache);
    EXPECT_EQ(mesh.GetVertexSource()->Length(), 16);
    // Nine quads of two triangles give 18 triangles, or 54 indices, over 16 shared vertices.
    EXPECT_EQ(mesh.GetIndexSource()->Length(), 54);
    EXPECT_EQ(mesh.GetVertexIndexMap().Count(), 16) << "the source positions come along";

    TVertexCache empty;
    TMeshDef untouched(nullptr);
    TVantrelLoader::LoadDefFromData(&untouched, &empty);
    EXPECT_EQ(untouched.GetVertexSource(), nullptr);
}

TEST_F(LoadDefFromData, SplitsKeepEveryTriangleAndStayWithinTheLimit) {
    TVertexCache cache;
    FillGrid(cache, 13); // 196 vertices, 338 triangles: more triangles than each limit
    const auto& vertices = cache.GetVertices();
    const auto& indices = cache.GetIndices();
    ASSERT_EQ(vertices.size(), 196u);
    TVantrelLoader::ManageLimitedMeshSize = true;
    // Limits 3 and 4 both leave one triangle per sub-mesh, 338 in all; 300 gives sub-meshes of
    // 100, 100, 100 and 38 triangles.
    for (int limit : {3, 4, 300}) {
        TVantrelLoader::MeshSizeLimit = limit;
        TMeshDef mesh(nullptr);
        mesh.SetId("grid");
        TVantrelLoader::LoadDefFromData(&mesh, &cache);
        EXPECT_EQ(mesh.GetVertexSource(), nullptr) << limit;
        // The limit bounds indices as well as vertices, and a triangle takes three indices.
        // Integer division rounds down.
        const int perChunk = limit / 3;
        ASSERT_EQ(mesh.GetMeshes()->Count(), (338 + perChunk - 1) / perChunk) << limit;
        // Runs on across the chunks, because together they must hold the cache's triangles in
        // their original order.
        size_t triangle = 0;
        for (int chunk = 0; chunk < mesh.GetMeshes()->Count(); ++chunk) {
            auto* sub = dynamic_cast<TMeshDef*>(mesh.GetMeshes()->Items(chunk));
            ASSERT_NE(sub, nullptr);
            EXPECT_EQ(sub->GetId(), "grid_" + std::to_string(chunk));
            const TVertexBuffer& subVertices = *sub->GetVertexSource();
            const TIndexBuffer& subIndices = *sub->GetIndexSource();
            EXPECT_LE(subVertices.Length(), limit);
            EXPECT_LE(subIndices.Length(), limit);
            for (int i = 0; i < subIndices.Length(); i += 3, ++triangle) {
                ASSERT_LT(triangle, indices.size());
                const auto expected = Positions(vertices, indices[triangle]);
                for (int k = 0; k < 3; ++k) {
                    // Indices have to count from the sub-mesh's own first vertex; this also guards
                    // the lookup that follows.
                    ASSERT_LT(int(subIndices.GetIndex(i + k)), subVertices.Length());
                    EXPECT_EQ(subVertices.GetVertex(int(subIndices.GetIndex(i + k))), expected[k])
                        << "limit " << limit << " triangle " << triangle;
                }
            }
            // Each sub-mesh's map names only its own vertices, at their positions.
            for (const auto& [position, list] : sub->GetVertexIndexMap())
                for (uint32_t v : list)
                    EXPECT_EQ(subVertices.GetVertex(int(v)), cache.GetPositionSource()[position]);
        }
        // Catches triangles dropped at the end, which the loops above would not notice.
        EXPECT_EQ(triangle, indices.size()) << limit;
    }
}

TEST_F(LoadDefFromData, ALimitBelowOneTriangleIsRefused) {
    TVertexCache cache;
    FillGrid(cache, 2); // 8 triangles
    TVantrelLoader::ManageLimitedMeshSize = true;
    // Each of these divided by three gives zero triangles per sub-mesh. Zero does not mean
    // unlimited.
    for (int limit : {0, 1, 2}) {
        TVantrelLoader::MeshSizeLimit = limit;
        TMeshDef mesh(nullptr);
        try {
            TVantrelLoader::LoadDefFromData(&mesh, &cache);
            ADD_FAILURE() << limit;
        } catch (const Exception& e) {
            // A search anchored at position 0 tests the beginning of the message and leaves its
            // ending open.
            EXPECT_EQ(std::string(e.what()).rfind("failed to split up mesh into multiple meshes - ", 0), 0u)
                << e.what();
        }
    }
}

// Hooks see every mesh they are meant to.
class TRecordingCache : public TVertexCache {
public:
    // One list for all three hooks, so a test checks their order as well as their names.
    std::vector<std::string> Calls;
    void DoOnCreateSubMesh(TMeshDef* AParent, TMeshDef* ASubMesh) override {
        Calls.push_back("sub " + AParent->GetId() + ">" + ASubMesh->GetId());
    }
    TMaterialDef* DoOnCreateDefaultMaterial(TMeshDef* AMesh) override {
        Calls.push_back("material " + AMesh->GetId());
        // Even with no material, the loader goes on to ask for the material reference, as the
        // expected lists below show.
        return nullptr;
    }
    TMaterialRefDef* DoOnCreateMaterialRef(TMeshDef* AMesh, TMaterialDef*) override {
        Calls.push_back("ref " + AMesh->GetId());
        return nullptr;
    }
};

TEST_F(LoadDefFromData, HooksAreCalledForTheMeshAndEachChunk) {
    TRecordingCache cache;
    FillGrid(cache, 2); // 8 triangles
    TMeshDef mesh(nullptr);
    mesh.SetId("m");
    TVantrelLoader::LoadDefFromData(&mesh, &cache);
    EXPECT_EQ(cache.Calls, (std::vector<std::string>{"material m", "ref m"}));
    cache.Calls.clear();
    TVantrelLoader::ManageLimitedMeshSize = true;
    TVantrelLoader::MeshSizeLimit = 8;
    TMeshDef whole(nullptr);
    whole.SetId("w");
    TVantrelLoader::LoadDefFromData(&whole, &cache);
    EXPECT_EQ(cache.Calls, (std::vector<std::string>{"material w", "ref w"}))
        << "8 triangles fit a limit of 8";
    cache.Calls.clear();
    TVantrelLoader::MeshSizeLimit = 6; // two triangles per sub-mesh
    TMeshDef split(nullptr);
    split.SetId("s");
    TVantrelLoader::LoadDefFromData(&split, &cache);
    // The material is asked for once, for the parent. Eight triangles at two per sub-mesh make
    // four chunks, each reported as created before its reference is requested.
    std::vector<std::string> expected{"material s"};
    for (int i = 0; i < 4; ++i) {
        expected.push_back("sub s>s_" + std::to_string(i));
        expected.push_back("ref s_" + std::to_string(i));
    }
    EXPECT_EQ(cache.Calls, expected);
}

} // namespace
