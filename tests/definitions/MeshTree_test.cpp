/*
 * Checks mesh definitions as nodes of a tree: lookup by id, static state, bounding boxes, copying
 * to and from mesh data, baking of transforms, and vertex groups that draw with their owner's
 * vertices. A helper builds a node from plain positions with sequential indices and hangs it under
 * its owner; a test then changes the tree and compares what the nodes give back with values worked
 * out by hand. Vertex data is edited in a copy of a node's buffer and handed back with SetVertices
 * before the next query. The tests share no objects, since each builds its own model or
 * stand-alone mesh.
 */
#include "MeshDefHelpers.h"
#include "lib/definitions/Vantrel.DefTypes.Model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

using namespace Platform;
using namespace Vantrel;
using namespace MeshDefHelpers;

namespace {

// A mesh under AOwner with the positions given, one triangle per three of them.
TMeshDef* AddMesh(TMeshDef* AOwner, const std::string& AId, const std::vector<TPoint3D>& APositions,
                  TVertexFormats AFormat = FULL_FORMAT) {
    auto* mesh = new TMeshDef(AOwner);
    mesh->SetId(AId);
    TVertexBuffer vertices(AFormat, static_cast<int>(APositions.size()));
    for (size_t i = 0; i < APositions.size(); ++i)
        vertices.SetVertex(static_cast<int>(i), APositions[i]);
    mesh->SetVertexFormat(AFormat);
    mesh->SetVertices(&vertices);
    // Integer division drops an incomplete last triangle: four positions give 4 / 3 * 3 = 3
    // indices, so the fourth vertex is stored but not drawn. An empty list gives a mesh with no
    // elements.
    TIndexBuffer indices(static_cast<int>(APositions.size() / 3 * 3), TIndexFormat::UInt32);
    for (int i = 0; i < indices.Length(); ++i)
        indices.SetIndex(i, static_cast<uint32_t>(i));
    mesh->SetIndices(&indices);
    // With a null owner nothing takes the mesh over, so the caller must delete it; the tests that
    // pass nullptr wrap the result in a unique_ptr.
    if (AOwner)
        AOwner->AddMesh(mesh);
    return mesh;
}

// Nothing here sets the flag directly: it turns on when a group is added as a child mesh and must
// turn off again when the last one is removed.
TEST(MeshTree, VertexGroupsDecideRenderingByGroups) {
    TModelDef model(nullptr, nullptr);
    TMeshDef* body = AddMesh(&model, "body", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    EXPECT_FALSE(body->GetRenderByVertexGroups());
    auto* group = new TVertexGroupDef(body);
    body->AddMesh(group);
    EXPECT_TRUE(body->GetRenderByVertexGroups());
    EXPECT_TRUE(body->ContainsVertexGroups());
    EXPECT_EQ(body->GetMeshes()->Count(), 1);
    body->RemoveMesh(group);
    EXPECT_FALSE(body->GetRenderByVertexGroups());
    EXPECT_EQ(body->GetMeshes()->Count(), 0);
}

TEST(MeshTree, FindMeshById) {
    TModelDef model(nullptr, nullptr);
    TMeshDef* body = AddMesh(&model, "body", {});
    auto* joint = new TTransformDef(body);
    joint->SetId("joint");
    body->AddChild(joint);
    TMeshDef* deep = AddMesh(body, "Deep", {});

    // The stored id is "Deep" and the node lies two levels below the model, so this one call
    // covers the leading '#', the difference in case and the descent through body.
    EXPECT_EQ(model.FindMeshById("#deep", false), deep);
    EXPECT_EQ(model.FindMeshById("joint", false), nullptr);
    EXPECT_EQ(model.FindMeshById("nothing", false), nullptr);
    // A try block rather than EXPECT_THROW, because the message is checked too: it has to tell a
    // node of the wrong kind from an id that does not exist.
    try {
        model.FindMeshById("joint", true);
        ADD_FAILURE() << "a node that is no mesh raises when asked";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "transform with id \"joint\" found, but not a mesh node");
    }
    EXPECT_THROW(model.FindMeshById("nothing", true), Exception);
}

TEST(MeshTree, SetIsStaticReachesTheWholeMeshSubtree) {
    // Declared before the model, so it is destroyed after it and is still there while the meshes
    // are torn down.
    TRecordingGpu gpu;
    TModelDef model(nullptr, nullptr);
    TMeshDef* body = AddMesh(&model, "body", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    auto* joint = new TTransformDef(body);
    body->AddChild(joint);
    TMeshDef* leaf = AddMesh(body, "leaf", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    TMeshDef* empty = AddMesh(body, "empty", {});
    body->SetIsStatic(true);
    EXPECT_TRUE(body->GetIsStatic());
    EXPECT_TRUE(leaf->GetIsStatic());
    EXPECT_FALSE(empty->GetIsStatic()) << "a mesh without elements cannot be static";
    body->SetIsStatic(false);
    EXPECT_FALSE(leaf->GetIsStatic());
}

TEST(MeshTree, CombinedBoundingBox) {
    TModelDef model(nullptr, nullptr);
    TMeshDef* holder = AddMesh(&model, "holder", {});
    TMeshDef* child = AddMesh(holder, "child", {{1, 2, 3}, {4, 5, 6}, {1, 5, 3}});
    // The holder has no vertices. Were its empty box merged as a point at the origin, the minimum
    // would come out as (0, 0, 0) instead of (1, 2, 3).
    const TBoundingBox box = holder->GetCombinedBoundingBox();
    EXPECT_TRUE(box == TBoundingBox::Create({1, 2, 3}, {4, 5, 6}))
        << "an empty box is replaced by the child's";

    holder->SetVertices(nullptr);
    TMeshDef* other = AddMesh(holder, "other", {{-1, 0, 0}, {0, 0, 0}, {0, 1, 0}});
    // The combined box takes in a child's transform: the box of "other", (-1, 0, 0) to (0, 1, 0),
    // moves to z = 10, and joined with (1, 2, 3) to (4, 5, 6) gives (-1, 0, 3) to (4, 5, 10).
    other->SetTransform(TMatrix3D::CreateTranslation({0, 0, 10}));
    // A combined box has already been asked for above, so the change is announced before the
    // holder is asked again.
    other->BoundingBoxChanged();
    (void)child;
    EXPECT_TRUE(holder->GetCombinedBoundingBox() == TBoundingBox::Create({-1, 0, 3}, {4, 5, 10}));
}

TEST(MeshTree, ApplyToMeshDataFillsNormalsAndTangents) {
    TModelDef model(nullptr, nullptr);
    // A quad in the XY plane with texture coordinates and zero normals.
    TMeshDef* quad =
        AddMesh(&model, "quad", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 0, 0}, {1, 1, 0}, {0, 1, 0}});
    TVertexBuffer vertices = *quad->GetVertexSource();
    for (int i = 0; i < vertices.Length(); ++i) {
        const TPoint3D p = vertices.GetVertex(i);
        // Using x and y as texture coordinates gives every triangle a non-zero texture area, which
        // a tangent needs in order to be defined.
        vertices.SetTexCoord(0, i, {p.X, p.Y});
    }
    quad->SetVertices(&vertices);

    // Starts with positions only, so the format check below shows that the call takes over the
    // mesh's format and does not squeeze the data into the target's.
    TMeshData data(TVertexFormats{TVertexFormat::Vertex});
    quad->ApplyToMeshData(&data);
    ASSERT_EQ(data.VertexBuffer().Length(), 6);
    EXPECT_EQ(data.VertexBuffer().Format(), FULL_FORMAT);
    EXPECT_EQ(data.IndexBuffer().Length(), 6);
    for (int i = 0; i < 6; ++i) {
        const TPoint3D n = data.VertexBuffer().GetNormal(i);
        // The generated normal points against (P1 - P0) x (P2 - P0): for the first triangle that
        // product is (1, 0, 0) x (1, 1, 0) = (0, 0, 1), and the result is (0, 0, -1).
        ExpectPointNear(n, {0, 0, -1});
        EXPECT_NEAR(data.VertexBuffer().GetTangent(i).DotProduct(n), 0, 1e-6f);
        EXPECT_NEAR(data.VertexBuffer().GetTangent(i).Length(), 1, 1e-5f);
    }
    // The definition itself keeps its zero normals.
    ExpectPointNear(quad->GetVertexSource()->GetNormal(0), {0, 0, 0});

    // Normals that are there are kept.
    vertices.SetNormal(0, {0, 0, 1});
    quad->SetVertices(&vertices);
    quad->ApplyToMeshData(&data);
    ExpectPointNear(data.VertexBuffer().GetNormal(0), {0, 0, 1});
    // One non-zero normal is enough to switch generation off for the whole mesh: vertex 1 keeps
    // its zero normal, and the (0, 0, -1) left in the target by the earlier call is overwritten.
    ExpectPointNear(data.VertexBuffer().GetNormal(1), {0, 0, 0});

    // So is the tangent frame a file stores, though it is not the one the texture coordinates give.
    for (int i = 0; i < vertices.Length(); ++i) {
        vertices.SetNormal(i, {0, 0, 1});
        // A unit frame turned away from the axes. With u = x and v = y a computed tangent would
        // lie along the X axis, so a recalculation could not pass unnoticed.
        vertices.SetTangent(i, {0.6f, 0.8f, 0});
        vertices.SetBiNormal(i, {-0.8f, 0.6f, 0});
    }
    quad->SetVertices(&vertices);
    quad->ApplyToMeshData(&data);
    for (int i = 0; i < 6; ++i) {
        ExpectPointNear(data.VertexBuffer().GetTangent(i), {0.6f, 0.8f, 0});
        ExpectPointNear(data.VertexBuffer().GetBiNormal(i), {-0.8f, 0.6f, 0});
    }

    // A null target is accepted and ignored, and a mesh that was never given vertices leaves its
    // target empty.
    quad->ApplyToMeshData(nullptr);
    TMeshDef bare(nullptr);
    TMeshData untouched;
    bare.ApplyToMeshData(&untouched);
    EXPECT_EQ(untouched.VertexBuffer().Length(), 0);
}

TEST(MeshTree, ApplyFromMeshDataTakesCopies) {
    TMeshData data(FULL_FORMAT);
    data.VertexBuffer().SetLength(3);
    data.VertexBuffer().SetVertex(2, {7, 8, 9});
    data.IndexBuffer().SetLength(3);
    data.IndexBuffer().SetIndex(0, 2);
    TMeshDef mesh(nullptr);
    mesh.ApplyFromMeshData(data);
    // Changing the source after the call must not reach the mesh; with a shared buffer, vertex 2
    // would now read as zero.
    data.VertexBuffer().SetVertex(2, {0, 0, 0});
    ExpectPointNear(mesh.GetVertexSource()->GetVertex(2), {7, 8, 9});
    EXPECT_EQ(mesh.GetIndexSource()->GetIndex(0), 2u);
    // Vertices 0 and 1 were never set and count as the origin, hence the minimum of (0, 0, 0).
    EXPECT_TRUE(mesh.GetBoundingBox() == TBoundingBox::Create({0, 0, 0}, {7, 8, 9}));
}

TEST(MeshTree, ApplyToMeshDefSwapsAxesOfTheCopy) {
    struct TCase {
        TCopyVertexOptions Options;
        TPoint3D Expected;
    };
    // Combined swaps act one after another in the order YZ, YX, XZ, and the order matters. For all
    // three, (1, 2, 3) becomes (1, 3, 2), then (3, 1, 2), then (2, 1, 3).
    const TCase cases[] = {
        {{}, {1, 2, 3}},
        {{TCopyVertexOption::ExchangeYZ}, {1, 3, 2}},
        {{TCopyVertexOption::ExchangeYX}, {2, 1, 3}},
        {{TCopyVertexOption::ExchangeXZ}, {3, 2, 1}},
        {{TCopyVertexOption::ExchangeYZ, TCopyVertexOption::ExchangeXZ}, {2, 3, 1}},
        {{TCopyVertexOption::ExchangeYZ, TCopyVertexOption::ExchangeYX, TCopyVertexOption::ExchangeXZ},
         {2, 1, 3}},
    };
    for (const TCase& c : cases) {
        TMeshDef* source = AddMesh(nullptr, "source", {{1, 2, 3}, {0, 0, 0}, {0, 1, 0}});
        std::unique_ptr<TMeshDef> owned(source);
        TMeshDef target(nullptr);
        TVertexIndexMap map;
        // The target gets an index map and a hierarchy beforehand because both describe its old
        // geometry; the checks below expect the copy to drop them.
        map.AddIndex(1, 1);
        target.AddVertexIndexMap(map, 0);
        target.AcquireBVH();
        source->ApplyToMeshDef(&target, c.Options);
        ExpectPointNear(target.GetVertexSource()->GetVertex(0), c.Expected);
        ExpectPointNear(source->GetVertexSource()->GetVertex(0), {1, 2, 3});
        EXPECT_EQ(target.GetIndexSource()->Length(), 3);
        EXPECT_EQ(target.GetVertexIndexMap().Count(), 0);
        EXPECT_EQ(target.GetBVH(), nullptr);
    }
}

TEST(MeshTree, ApplyTransformationMatrixToVertices) {
    struct TCase {
        const char* Name;
        TMatrix3D Matrix;
        TPoint3D Position; // of the vertex at (1, 0, 0)
        TPoint3D Normal;   // of the normal (0, 1, 0)
    };
    // In the scaling case the position goes from (1, 0, 0) to (2, 0, 0) and then to (3, 1, 1). The
    // normal ignores the translation and is brought back to unit length, so the factor 3 along Y
    // does not show.
    const TCase cases[] = {
        {"translation", TMatrix3D::CreateTranslation({5, -1, 2}), {6, -1, 2}, {0, 1, 0}},
        {"rotation", TMatrix3D::CreateRotationZ(float(M_PI / 2)), {0, 1, 0}, {-1, 0, 0}},
        {"scaling",
         TMatrix3D::CreateScaling({2, 3, 4}) * TMatrix3D::CreateTranslation({1, 1, 1}),
         {3, 1, 1},
         {0, 1, 0}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TMeshDef* mesh = AddMesh(nullptr, "mesh", {{1, 0, 0}, {0, 0, 0}, {0, 0, 1}});
        std::unique_ptr<TMeshDef> owned(mesh);
        TVertexBuffer vertices = *mesh->GetVertexSource();
        for (int i = 0; i < 3; ++i) {
            vertices.SetNormal(i, {0, 1, 0});
            vertices.SetTangent(i, {0, 1, 0});
            vertices.SetBiNormal(i, {0, 1, 0});
        }
        mesh->SetVertices(&vertices);
        mesh->ApplyTransformationMatrixToVertices(c.Matrix, true);
        // Read from the mesh again after baking, since the local buffer is a separate copy that
        // still holds the old values.
        const TVertexBuffer& baked = *mesh->GetVertexSource();
        ExpectPointNear(baked.GetVertex(0), c.Position);
        ExpectPointNear(baked.GetNormal(0), c.Normal);
        ExpectPointNear(baked.GetTangent(1), c.Normal);
        ExpectPointNear(baked.GetBiNormal(2), c.Normal);
        EXPECT_TRUE(mesh->GetTransform() == TMatrix3D::Identity);
    }
}

TEST(MeshTree, TransformBakingWalksTheSubtree) {
    TModelDef model(nullptr, nullptr);
    TMeshDef* body = AddMesh(&model, "body", {{1, 0, 0}, {0, 0, 0}, {0, 1, 0}});
    body->SetTransform(TMatrix3D::CreateTranslation({10, 0, 0}));
    TMeshDef* child = AddMesh(body, "child", {{0, 0, 1}, {0, 0, 0}, {0, 1, 0}});
    child->SetTransform(TMatrix3D::CreateTranslation({0, 5, 0}));
    // The group draws the body's vertices, so the walk must not bake them a second time through
    // it: the x of 22 expected below would be scaled again.
    auto* group = new TVertexGroupDef(body);
    body->AddMesh(group);

    body->ApplyTransformationMatrixToVertices(TMatrix3D::CreateScaling({2, 2, 2}), true);
    // The body: its own transform, then the scaling; the child: its own, then the body's, then the scaling.
    ExpectPointNear(body->GetVertexSource()->GetVertex(0), {22, 0, 0});
    // Step by step: (0, 0, 1) moves to (0, 5, 1) by its own transform, to (10, 5, 1) by the
    // body's, and doubles to (20, 10, 2).
    ExpectPointNear(child->GetVertexSource()->GetVertex(0), {20, 10, 2});
    EXPECT_TRUE(child->GetTransform() == TMatrix3D::Identity);
    EXPECT_TRUE(group->GetTransform() == TMatrix3D::Identity);
    // This box covers the body's own vertices only; the child's vertex at z = 2 does not widen it.
    EXPECT_TRUE(body->GetBoundingBox() == TBoundingBox::Create({20, 0, 0}, {22, 2, 0}))
        << "the cached box follows the baked vertices";

    // Without modification only the node's matrix changes; a null matrix counts as the identity.
    TMeshDef* other = AddMesh(&model, "other", {{1, 0, 0}, {0, 0, 0}, {0, 1, 0}});
    TMatrix3D zero = TMatrix3D::Identity * 0.0f;
    other->SetTransform(zero);
    const TMatrix3D t = TMatrix3D::CreateTranslation({1, 2, 3});
    // A plain product with the zero matrix would stay zero, so reading t back proves the
    // substitution. With false as the second argument the vertices keep their local positions.
    other->ApplyTransformationMatrixToVertices(t, false);
    EXPECT_TRUE(other->GetTransform() == t);
    ExpectPointNear(other->GetVertexSource()->GetVertex(0), {1, 0, 0});
}

TEST(MeshTree, MoveVerticesToPivotCentresTheCombinedBox) {
    TModelDef model(nullptr, nullptr);
    TMeshDef* mesh = AddMesh(&model, "mesh", {{2, 0, 0}, {4, 2, 0}, {3, 1, 6}});
    // The box runs from (2, 0, 0) to (4, 2, 6), so its centre (3, 1, 3) is subtracted from each
    // vertex: (2, 0, 0) becomes (-1, -1, -3).
    mesh->MoveVerticesToPivot();
    ExpectPointNear(mesh->GetVertexSource()->GetVertex(0), {-1, -1, -3});
    ExpectPointNear(mesh->GetVertexSource()->GetVertex(1), {1, 1, -3});
    ExpectPointNear(mesh->GetVertexSource()->GetVertex(2), {0, 0, 3});
}

TEST(MeshTree, SizeCountsTheChildren) {
    TMeshDef mesh(nullptr);
    const int64_t alone = mesh.GetSize();
    TMeshDef* child = AddMesh(&mesh, "child", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    // The list of children is counted as well: a mesh without children has none, so the first
    // child adds the size of the list object on top of its own.
    EXPECT_EQ(mesh.GetSize(), alone + static_cast<int64_t>(sizeof(TTransformDefList)) + child->GetSize());
}

TEST(VertexGroup, DrawsItsOwnersVerticesWithItsOwnIndices) {
    TModelDef model(nullptr, nullptr);
    // Set before the group is made, which takes its index format from its owner; the orphan below
    // has no owner and falls back to 32 bits.
    model.SetIndexFormat(TIndexFormat::UInt16);
    auto* onModel = new TVertexGroupDef(&model);
    model.AddMesh(onModel);
    EXPECT_EQ(onModel->GetIndexSource()->Format(), TIndexFormat::UInt16);
    EXPECT_EQ(onModel->GetIndexSource()->Length(), 0);
    TVertexGroupDef orphan(nullptr);
    EXPECT_EQ(orphan.GetIndexSource()->Format(), TIndexFormat::UInt32);
    EXPECT_EQ(orphan.GetVertexSource(), nullptr);

    TMeshDef* body = AddMesh(&model, "body", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}});
    auto* group = new TVertexGroupDef(body);
    body->AddMesh(group);
    EXPECT_EQ(group->GetVertexSource(), body->GetVertexSource());
    TIndexBuffer indices(3, TIndexFormat::UInt32);
    // Vertex 3 is the one the body's own triangle leaves out, so finding it first in the output
    // shows that the group's indices were used.
    indices.SetIndex(0, 3);
    indices.SetIndex(1, 1);
    indices.SetIndex(2, 2);
    group->SetIndices(&indices);

    TMeshData data(FULL_FORMAT);
    // The order matters: the body fills in the vertices, then the group replaces the indices
    // alone. The body's first index is 0, the group's is 3.
    body->ApplyToMeshData(&data);
    group->ApplyToMeshData(&data);
    EXPECT_EQ(data.VertexBuffer().Length(), 4) << "the group leaves the vertices";
    ASSERT_EQ(data.IndexBuffer().Length(), 3);
    EXPECT_EQ(data.IndexBuffer().GetIndex(0), 3u);

    auto* joint = new TTransformDef(&model);
    model.AddChild(joint);
    // The owner here is a plain transform with no vertices to lend, so asking for them raises
    // instead of returning null as for the orphan.
    auto* misplaced = new TVertexGroupDef(joint);
    joint->AddChild(misplaced);
    EXPECT_THROW(misplaced->GetVertexSource(), EInvalidCast);
}

TEST(VertexGroup, ReadsItsOwnIndicesAndChecksThemAgainstItsOwner) {
    const std::string document = R"({"Type":"Vantrel.DefTypes.TModelDef","Id":"m",
        "Children":[{"Type":"Vantrel.DefTypes.TMeshDef","Id":"body","VertexFormat":"Vertex","VertexCount":3,
            "VerticesDataType":"Values","Vertices":{"Positions":[0,0,0,1,0,0,0,1,0]},
            "IndexFormat":1,"IndexCount":3,"IndicesDataType":"Values","Indices":[0,1,2],
            "Children":[{"Type":"Vantrel.DefTypes.TVertexGroupDef","Id":"group","VertexCount":0,
                "IndexFormat":1,"IndexCount":3,"IndicesDataType":"Values","Indices":[2,1,LAST]}]}]})";
    // Works on a copy of the text, so the placeholder is still there for the next call.
    const auto withLast = [&](const char* ALast) {
        std::string text = document;
        text.replace(text.find("LAST"), 4, ALast);
        return ParseObject(text);
    };
    TModelDef model(nullptr, nullptr);
    model.FromJSON(*withLast("0"));
    auto* group = dynamic_cast<TVertexGroupDef*>(model.FindChildById("group", false));
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->GetIndexFormat(), TIndexFormat::UInt32);
    ASSERT_EQ(group->GetIndexSource()->Length(), 3);
    EXPECT_EQ(group->GetIndexSource()->GetIndex(0), 2u);
    // The group declares a VertexCount of 0 yet reports three vertices, those of the body. Its
    // indices are therefore checked against the body's count, where 0 to 2 are valid.
    EXPECT_EQ(group->GetVertexSource()->Length(), 3);

    // Written back: no vertices of its own, its own indices.
    const auto json = group->ToJSON();
    EXPECT_EQ(json->GetValue("VertexCount")->Value(), "0");
    EXPECT_EQ(json->GetValue("Indices")->ToJSON(), "[2,1,0]");

    TModelDef bad(nullptr, nullptr);
    EXPECT_THROW(bad.FromJSON(*withLast("3")), EReadError) << "index 3 names a vertex the body lacks";
    // A failed read must leave no half-built children behind, although the body had been read
    // before the group's bad index came up.
    EXPECT_EQ(bad.GetChildren(), nullptr) << "the failed read freed what it made";
}

} // namespace
