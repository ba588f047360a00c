// Meshes without GL: the mesh matrix, tangents, editing the mesh data, opacity, the static switch,
// who frees definitions, materials made on the main thread, sub-mesh lists and ray casts.
#include "../definitions/MeshDefHelpers.h"
#include "../materials/FakePasses.h"

#include "lib/definitions/Vantrel.DefTypes.Material.h"
#include "lib/definitions/Vantrel.DefTypes.Mesh.h"
#include "lib/definitions/Vantrel.DefTypes.Model.h"
#include "lib/materials/Vantrel.Material.Default.Source.h"
#include "lib/materials/Vantrel.Material.Default.h"
#include "lib/scene/Vantrel.Mesh.h"
#include "lib/scene/Vantrel.Model.h"
#include "platform/objects/Platform.Streaming.h"
#include "platform/objects/Platform.Threading.h"
#include "platform/scene3d/Platform.Context3D.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <thread>

namespace VantrelTest {
VANTREL_IMPLEMENT_FAKE_PASSES
}

namespace {

using namespace Platform;
using namespace Vantrel;
using MeshDefHelpers::ExpectPointNear;
using MeshDefHelpers::TCountedMeshDef;
using MeshDefHelpers::TRecordingBufferObject;

// One triangle spanning (0, 0, 0) to (10, 10, 10).
TMeshDef* Triangle(TMeshDef* ADef,
                   const std::vector<TPoint3D>& APositions = {{0, 0, 0}, {10, 0, 10}, {10, 10, 0}}) {
    // No vertex lies at (10, 10, 10). The three together reach 10 on each axis, which gives a box
    // with an extent of 10 everywhere and easy numbers for the wrap modes.
    MeshDefHelpers::Fill(*ADef, APositions, {0, 1, 2});
    return ADef;
}

// Components are owned by Root and go with it. Calls queued for the main thread and the material
// factory outlive a single test, so the fixture empties the queue before and after each test and
// puts the factory back.
class Mesh : public ::testing::Test {
protected:
    void SetUp() override {
        Root = CreateOwned<TComponent>(nullptr);
        // Runs whatever an earlier test left queued, so that a later CheckSynchronize in this test
        // reports on this test's calls alone.
        while (CheckSynchronize()) {
        }
    }
    void TearDown() override {
        // Goes before the queue is emptied, so that calls touching the destroyed meshes, or queued
        // by their destruction, are dealt with here and not in the next test.
        Root.reset();
        // A test may have installed a lambda that refers to its own locals, which are gone by now.
        TVantrelMesh::MaterialFactory = FFactory;
        while (CheckSynchronize()) {
        }
    }
    // Initialised when the fixture is constructed, before a test body can replace the factory.
    TVantrelMeshMaterialFactory FFactory = TVantrelMesh::MaterialFactory;
    // Root owns the mesh whatever its parent is. The parent is set before loading, so the mesh
    // already has its place in the tree when its data arrives.
    TVantrelMesh* Loaded(TMeshDef* ADef, TFmxObject* AParent = nullptr) {
        auto* mesh = Create<TVantrelMesh>(Root.get());
        if (AParent)
            mesh->SetParent(AParent);
        mesh->LoadFromDefinition(ADef);
        return mesh;
    }
    // Applies the mesh matrix alone: position, rotation and parents do not enter.
    static TPoint3D Mapped(TVantrelMesh* AMesh, const TPoint3D& APoint) {
        return APoint * AMesh->GetMeshMatrix();
    }

    TObjectPtr<TComponent> Root;
};

TEST_F(Mesh, TheMeshMatrixMapsTheDataIntoTheSize) {
    struct TCase {
        const char* Name;
        TMeshWrapMode Mode;
        TPoint3D Size;
        TPoint3D Low, High; // where (0, 0, 0) and (10, 10, 10) land
    };
    // The data's extent is 10 on each axis. Fit takes the smallest ratio for all axes: size (2, 1,
    // 1) gives min(0.2, 0.1, 0.1) = 0.1, hence -0.5 to 0.5. Stretch takes each axis by itself: (2,
    // 4, 8) gives 0.2, 0.4 and 0.8, hence -1 to 1, -2 to 2 and -4 to 4. Both centre the data; with
    // no size the scale stays 1, which leaves -5 to 5.
    const TCase cases[] = {
        {"original scales by the size", TMeshWrapMode::Original, {2, 3, 4}, {0, 0, 0}, {20, 30, 40}},
        {"resize leaves the data", TMeshWrapMode::Resize, {2, 3, 4}, {0, 0, 0}, {10, 10, 10}},
        {"fit scales by 0.1", TMeshWrapMode::Fit, {1, 1, 1}, {-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f}},
        {"fit keeps the proportions",
         TMeshWrapMode::Fit,
         {2, 1, 1},
         {-0.5f, -0.5f, -0.5f},
         {0.5f, 0.5f, 0.5f}},
        {"stretch per axis", TMeshWrapMode::Stretch, {2, 4, 8}, {-1, -2, -4}, {1, 2, 4}},
        {"fit into no size keeps the scale, centred", TMeshWrapMode::Fit, {0, 0, 0}, {-5, -5, -5}, {5, 5, 5}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TVantrelMesh* mesh = Loaded(Triangle(new TMeshDef(nullptr)));
        mesh->SetWidth(c.Size.X);
        mesh->SetHeight(c.Size.Y);
        mesh->SetDepth(c.Size.Z);
        mesh->SetWrapMode(c.Mode);
        ExpectPointNear(Mapped(mesh, {0, 0, 0}), c.Low);
        ExpectPointNear(Mapped(mesh, {10, 10, 10}), c.High);
    }

    // A flat extent stretches by 1; data without a finite mapping gives the identity.
    TVantrelMesh* flat = Loaded(Triangle(new TMeshDef(nullptr), {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}}));
    flat->SetDepth(5);
    flat->SetWrapMode(TMeshWrapMode::Stretch);
    // The depth of 5 would have to be divided by an extent of 0; a factor of 1 takes its place.
    EXPECT_FLOAT_EQ(flat->GetMeshMatrix().m33, 1.0f);
    // An infinite extent leads to a scale of 0 and an infinite centre, whose product is not a
    // number. The matrix has to fall back to identity in both modes that centre the data.
    const float infinity = std::numeric_limits<float>::infinity();
    TVantrelMesh* broken =
        Loaded(Triangle(new TMeshDef(nullptr), {{0, 0, 0}, {-infinity, 0, 0}, {10, 10, 0}}));
    for (TMeshWrapMode mode : {TMeshWrapMode::Fit, TMeshWrapMode::Stretch}) {
        broken->SetWrapMode(mode);
        EXPECT_EQ(broken->GetMeshMatrix(), TMatrix3D::Identity);
    }
}

TEST_F(Mesh, TangentsOfAUVQuadMatchHandValues) {
    auto* mesh = Create<TVantrelMesh>(Root.get());
    TVertexBuffer& vertices = mesh->MeshData()->VertexBuffer();
    vertices.SetLength(4);
    const TPoint3D corners[] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    const TPointF uvs[] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (int i = 0; i < 4; ++i) {
        vertices.SetVertex(i, corners[i]);
        vertices.SetTexCoord(0, i, uvs[i]);
        // Deliberately not of unit length: the tangents expected below are unit vectors all the
        // same.
        vertices.SetNormal(i, {0, 0, 2});
    }
    TIndexBuffer& indices = mesh->MeshData()->IndexBuffer();
    indices.SetLength(6);
    const uint32_t order[] = {0, 1, 2, 0, 2, 3};
    for (int i = 0; i < 6; ++i)
        indices.SetIndex(i, order[i]);
    mesh->SolveTangents();
    // u runs along +X and v along +Y: the tangent is (1, 0, 0), the binormal (0, 1, 0).
    for (int i = 0; i < 4; ++i) {
        ExpectPointNear(vertices.GetTangent(i), {1, 0, 0});
        ExpectPointNear(vertices.GetBiNormal(i), {0, 1, 0});
    }
    // The second triangle becomes (0, 2, 99) and is dropped. Vertex 1 still has the first
    // triangle; vertex 3 was in the second alone, so its old tangent must be cleared and not left
    // standing.
    indices.SetIndex(5, 99); // a triangle naming a missing vertex is passed over
    mesh->SolveTangents();
    ExpectPointNear(vertices.GetTangent(1), {1, 0, 0});
    ExpectPointNear(vertices.GetTangent(3), {0, 0, 0}); // in no triangle any more
}

TEST_F(Mesh, EditingTheDataChecksIndicesAndFollowsTheIndexMap) {
    auto* def = Triangle(new TMeshDef(nullptr));
    // Source position 0 was split into vertices 0 and 2. Vertex 1 has no entry.
    TVertexIndexMap map;
    map.AddIndex(0, 0);
    map.AddIndex(0, 2);
    def->AddVertexIndexMap(map, 0);
    TVantrelMesh* mesh = Loaded(def);

    // Two source positions for three vertices: the first goes to vertices 0 and 2 through the map,
    // the second to vertex 1.
    mesh->SetCoordinates({{5, 5, 5}, {6, 6, 6}});
    const std::vector<TPoint3D> coordinates = mesh->GetCoordinates();
    ASSERT_EQ(coordinates.size(), 3u);
    ExpectPointNear(coordinates[0], {5, 5, 5});
    ExpectPointNear(coordinates[1], {6, 6, 6}); // no entry in the map: the vertex itself
    ExpectPointNear(coordinates[2], {5, 5, 5}); // every vertex made from source position 0

    // Three vertices allow 0 to 2; both neighbours of that range must raise.
    for (int index : {3, -1}) {
        TDictionary<int, TVertexData> vertices;
        vertices.Add(index, TVertexData::Create());
        try {
            mesh->SetVertices(vertices);
            FAIL() << index;
        } catch (const Exception& e) {
            EXPECT_STREQ(e.what(), "failed to set vertices in mesh - invalid index");
        }
    }
    TDictionary<int, TVertexData> vertices;
    TVertexData moved = TVertexData::Create();
    moved.Position = {1, 2, 3};
    // A dictionary with one entry edits one vertex, so callers need not pass the whole mesh.
    vertices.Add(2, moved);
    mesh->SetVertices(vertices);
    ExpectPointNear(mesh->GetCoordinates()[2], {1, 2, 3});
    // There is nothing to read back this way; GetCoordinates shows the result of an edit.
    EXPECT_EQ(mesh->GetVertices(), nullptr);
}

TEST_F(Mesh, PositionsGoThroughFormFilesAndVerticesAreWriteOnly) {
    TVantrelMesh* mesh = Loaded(Triangle(new TMeshDef(nullptr)));
    // Values unlike the triangle's own, so that finding them in the copy proves they came from the
    // text.
    mesh->SetCoordinates({{1, 2, 3}, {4, 5, 6}, {7, 8, 9}});
    const std::string text = WriteComponentText(mesh);
    EXPECT_EQ(text.find("\"Vertices\""), std::string::npos) << text;

    // The copy is loaded first and so has three vertices to take the stored positions.
    TVantrelMesh* copy = Loaded(Triangle(new TMeshDef(nullptr)));
    ReadComponentText(text, copy, Root.get());
    const std::vector<TPoint3D> read = copy->GetCoordinates();
    ASSERT_EQ(read.size(), 3u);
    ExpectPointNear(read[0], {1, 2, 3});
    ExpectPointNear(read[2], {7, 8, 9});
    // Without mesh data there is nothing to store.
    EXPECT_EQ(WriteComponentText(Create<TVantrelMesh>(Root.get())).find("Coordinates"), std::string::npos);

    TDictionary<int, TVertexData> vertices;
    TVertexData moved = TVertexData::Create();
    moved.Position = {0, 0, 1};
    vertices.Add(1, moved);
    const TPropertyInfo* property = mesh->ClassType()->FindProperty("Vertices");
    ASSERT_NE(property, nullptr);
    // Goes through the type information, the way streaming does, instead of calling SetVertices.
    property->SetAs(mesh, vertices);
    ExpectPointNear(mesh->GetCoordinates()[1], {0, 0, 1});
    using TVertices = TDictionary<int, TVertexData>;
    // Reading the property gives an empty dictionary instead of failing, although GetVertices
    // returns null.
    EXPECT_TRUE(property->GetAs<TVertices>(mesh).IsEmpty());
}

TEST_F(Mesh, OpacityAboveOneMeansOpaque) {
    auto* mesh = Create<TVantrelMesh>(Root.get());
    auto* sub = Create<TVantrelMesh>(mesh);
    sub->SetParent(mesh);
    struct TCase {
        float Value;
        bool Opaque;
        float Opacity;
    };
    // The limit is strict: 1.5 sets the opaque flag and is held at an opacity of 1, while exactly
    // 1.0 gives full opacity without the flag.
    for (const TCase& c : {TCase{1.5f, true, 1.0f}, TCase{0.5f, false, 0.5f}, TCase{1.0f, false, 1.0f}}) {
        mesh->SetOpacityValue(c.Value);
        EXPECT_EQ(mesh->Opaque(), c.Opaque) << c.Value;
        EXPECT_FLOAT_EQ(mesh->Opacity(), c.Opacity);
        EXPECT_EQ(sub->Opaque(), c.Opaque) << "passed on";
    }
    // These two values also travel down to the sub-mesh, as the opacity does.
    mesh->SetHitTestValue(true);
    mesh->SetFrustumCullingCheck(false);
    EXPECT_TRUE(sub->HitTest());
    EXPECT_FALSE(sub->FrustumCullingCheck());
}

class StaticMesh : public Mesh {
protected:
    void SetUp() override {
        Mesh::SetUp();
        TRecordingBufferObject::Pushed.clear();
    }
    void TearDown() override {
        // The base goes first: it frees the meshes and runs the queued calls, and only then can
        // the count of live buffer objects be expected to be 0.
        Mesh::TearDown();
        EXPECT_EQ(TRecordingBufferObject::Live, 0);
    }
    MeshDefHelpers::TRecordingGpu Gpu;
};

TEST_F(StaticMesh, SwitchingKeepsTheGeometryOnlyOnTheGpu) {
    auto* def = Triangle(new TMeshDef(nullptr));
    TVantrelMesh* mesh = Loaded(def);
    mesh->SetIsStatic(true);
    EXPECT_TRUE(mesh->IsStatic());
    EXPECT_EQ(mesh->MeshData()->VertexBuffer().Length(), 0);
    EXPECT_EQ(mesh->MeshData()->IndexBuffer().Length(), 0);
    // Checked before any CheckSynchronize, so the buffer object cannot have come from a queued
    // call.
    ASSERT_NE(def->GetBufferObject(), nullptr) << "made at once on the main thread";
    EXPECT_EQ(TRecordingBufferObject::Pushed.size(), 2u);

    mesh->SetIsStatic(false);
    // The CPU copy was emptied by the switch, so the three vertices have to come from the
    // definition, which must therefore outlive a static phase.
    EXPECT_EQ(mesh->MeshData()->VertexBuffer().Length(), 3) << "filled again from the definition";
    EXPECT_EQ(def->GetBufferObject(), nullptr);

    // The thread is joined at once while the main thread runs no queued calls, so the buffer
    // object cannot exist yet at the next check.
    std::thread([mesh] { mesh->SetIsStatic(true); }).join();
    EXPECT_EQ(def->GetBufferObject(), nullptr) << "queued to the main thread";
    EXPECT_TRUE(CheckSynchronize());
    EXPECT_NE(def->GetBufferObject(), nullptr);

    // A static definition loaded into a new mesh brings no CPU geometry with it.
    TVantrelMesh* second = Loaded(def);
    EXPECT_EQ(second->MeshData()->VertexBuffer().Length(), 0);
    // Two meshes now hold one definition without an owner, and such a definition goes with its
    // mesh. The second lets go so that it is freed once.
    second->SetDef(nullptr);
}

TEST_F(StaticMesh, AMeshFreedBeforeItsQueuedSwitchRunsIsSafe) {
    TVantrelMesh* mesh = Loaded(Triangle(new TMeshDef(nullptr)));
    // Leaves a call in the queue that was made for this mesh.
    std::thread([mesh] { mesh->SetIsStatic(true); }).join();
    // The mesh goes before that call has run; emptying the queue afterwards must neither touch it
    // nor make buffers.
    Free(mesh);
    while (CheckSynchronize()) {
    }
    EXPECT_TRUE(TRecordingBufferObject::Pushed.empty());
}

TEST_F(Mesh, StandAloneDefinitionsGoWithTheirMeshModelsKeepTheirs) {
    // The counter is static, so it has to start from 0 here.
    TCountedMeshDef::Freed = 0;
    auto* parentDef = Triangle(new TCountedMeshDef(nullptr));
    // Owned by the parent definition; AddMesh then lists it there, which gives the loaded mesh its
    // sub-mesh.
    auto* childDef = Triangle(new TCountedMeshDef(parentDef));
    parentDef->AddMesh(childDef);
    TVantrelMesh* parent = Loaded(parentDef);
    ASSERT_EQ(parent->Meshes().size(), 1u);
    Free(parent->Meshes()[0]);
    EXPECT_EQ(TCountedMeshDef::Freed, 0) << "a child definition belongs to its parent definition";
    Free(parent);
    // The parent definition and, through it, the child: two in all, although the child's mesh went
    // earlier.
    EXPECT_EQ(TCountedMeshDef::Freed, 2);

    TModelDef model(nullptr, nullptr);
    // Having the model as owner is what sets this definition apart from the stand-alone one above.
    auto* owned = Triangle(new TCountedMeshDef(&model));
    model.AddMesh(owned);
    Free(Loaded(owned));
    EXPECT_EQ(TCountedMeshDef::Freed, 2) << "the model's definition stays with the model";
    EXPECT_EQ(model.GetChildren()->Count(), 1);
}

TEST_F(Mesh, ALoadOnAWorkerMakesItsMaterialOnTheMainThread) {
    TMaterialDef material(nullptr, "skin");
    material.SetUseOpacity(true);
    material.SetOpacity(0.25f);
    material.SetDoubleSided(true);
    // Atomic because the factory and the worker run on different threads while the load is under
    // way.
    std::atomic<bool> onMain{false};
    // Replaces the factory for all meshes. It captures locals by reference, so it must not be
    // called after this test; it is cleared further down and TearDown restores the former one.
    TVantrelMesh::MaterialFactory = [&](TVantrelMesh* AOwner, TModelDef*,
                                        TMaterialRefDef* ARef) -> TMaterialSource* {
        onMain = TThread::IsMainThread();
        EXPECT_EQ(ARef->GetReference(), &material);
        return Create<TColorMaterialSource>(AOwner);
    };
    auto* def = Triangle(new TMeshDef(nullptr));
    auto* reference = new TMaterialRefDef();
    reference->SetReference(&material);
    def->SetMaterial(reference);

    auto* mesh = Create<TVantrelMesh>(Root.get());
    std::atomic<bool> done{false};
    std::thread worker([&] {
        mesh->LoadFromDefinition(def);
        done = true;
    });
    // The main thread has to keep running queued calls while the worker loads, since the material
    // is made there. Joining straight away would leave nobody to make it.
    while (!done)
        CheckSynchronize(10);
    worker.join();
    EXPECT_TRUE(onMain);
    ASSERT_NE(mesh->MaterialSource(), nullptr);
    EXPECT_EQ(mesh->MaterialSource()->ClassName(), "TColorMaterialSource");
    // The material's opacity of 0.25 arrives on the mesh along with the source, although the
    // factory did nothing about it.
    EXPECT_FALSE(mesh->Opaque());
    EXPECT_FLOAT_EQ(mesh->Opacity(), 0.25f);
    // The double-sided flag of the material ends up on the definition as well as on the mesh.
    EXPECT_EQ(def->GetFaceOrientation(), TFaceOrientation::TwoFace);
    EXPECT_TRUE(mesh->TwoSide());

    // The source is freed from outside while the mesh still refers to it; the mesh must notice and
    // not keep a dangling pointer.
    Free(mesh->MaterialSource());
    EXPECT_EQ(mesh->MaterialSource(), nullptr) << "a freed source is let go";

    // With no factory installed, loading a definition that has a material must still give the mesh
    // a source.
    TVantrelMesh::MaterialFactory = nullptr;
    auto* plainDef = Triangle(new TMeshDef(nullptr));
    auto* plainRef = new TMaterialRefDef();
    plainRef->SetReference(&material);
    plainDef->SetMaterial(plainRef);
    TVantrelMesh* plain = Loaded(plainDef);
    ASSERT_NE(plain->MaterialSource(), nullptr) << "the default material stands in";
    EXPECT_NE(dynamic_cast<TVantrelDefaultMaterial*>(plain->MaterialSource()->Material()), nullptr);
}

TEST_F(Mesh, ARemovedSubMeshLeavesItsParentsList) {
    auto* top = Create<TVantrelMesh>(Root.get());
    // All four meshes are owned by Root, so the lists can only come from SetParent, not from
    // ownership.
    auto* middle = Create<TVantrelMesh>(Root.get());
    middle->SetParent(top);
    auto* a = Create<TVantrelMesh>(Root.get());
    auto* b = Create<TVantrelMesh>(Root.get());
    a->SetParent(middle);
    b->SetParent(middle);
    // Sub-meshes are listed in the order in which they were attached.
    EXPECT_EQ(middle->Meshes(), (std::vector<TVantrelMesh*>{a, b}));
    Free(a);
    EXPECT_EQ(middle->Meshes(), std::vector<TVantrelMesh*>{b});
    EXPECT_EQ(top->Meshes(), std::vector<TVantrelMesh*>{middle}) << "the parent keeps its own place";
    // Detaching without freeing must also take the mesh off the list, and attaching it again must
    // list it once.
    b->SetParent(nullptr);
    EXPECT_TRUE(middle->Meshes().empty());
    b->SetParent(middle);
    EXPECT_EQ(middle->Meshes(), std::vector<TVantrelMesh*>{b});
    // Shows that the mesh attached again is a full sub-mesh: the wrap mode set on its parent
    // reaches it.
    middle->SetWrapMode(TMeshWrapMode::Resize);
    EXPECT_EQ(b->WrapMode(), TMeshWrapMode::Resize);
}

// A mesh that found no model above it (and answers so again without looking) finds the model it
// comes under, whether it moved itself or a mesh above it carried it along.
TEST_F(Mesh, AMeshThatFoundNoModelFindsTheOneItComesUnder) {
    // Level picks from {leaf, middle, top} the mesh that is put under the model, while the
    // question is asked of the leaf each time.
    const struct {
        const char* Moved;
        int Level; // 0 the mesh itself, 1 its parent, 2 the parent's parent
    } cases[] = {{"the mesh", 0}, {"its parent", 1}, {"its grandparent", 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Moved);
        auto* top = Create<TVantrelMesh>(Root.get());
        auto* middle = Create<TVantrelMesh>(Root.get());
        middle->SetParent(top);
        auto* leaf = Create<TVantrelMesh>(Root.get());
        leaf->SetParent(middle);
        // The first answer may be kept by the leaf; the second call reads it back. Attaching any
        // mesh above must make the leaf forget it.
        EXPECT_EQ(leaf->GetModel(), nullptr);
        EXPECT_EQ(leaf->GetModel(), nullptr) << "asked again";
        auto* model = Create<TVantrelModel>(Root.get());
        TVantrelMesh* const levels[] = {leaf, middle, top};
        levels[c.Level]->SetParent(model);
        EXPECT_EQ(leaf->GetModel(), model);
        if (c.Level > 0) {
            // Now the other way round: the leaf has found the model, and detaching a mesh above
            // must clear that answer too, or the leaf would return the freed model.
            levels[c.Level]->SetParent(nullptr);
            Free(model);
            EXPECT_EQ(leaf->GetModel(), nullptr) << "the model went";
        }
    }
}

TEST_F(Mesh, TheFrameCacheSeesTheDefinitionAndTheSubMeshes) {
    auto* def = Triangle(new TMeshDef(nullptr));
    auto* child = Triangle(new TMeshDef(def));
    child->SetId("child");
    def->AddMesh(child);
    TVantrelMesh* mesh = Loaded(def);
    // The checks use the interface alone, the view the frame cache has of a mesh, and must reach
    // the same definition and data as the mesh itself.
    IVantrelMesh& view = *mesh;
    EXPECT_EQ(view.GetMeshDef(), def);
    EXPECT_EQ(view.GetMeshData(), mesh->MeshData());
    ASSERT_EQ(view.GetMeshCount(), 1);
    EXPECT_EQ(view.GetMesh(0)->GetMeshDef(), child);
    // One sub-mesh means index 0 alone is valid; both neighbours must raise instead of returning
    // null.
    EXPECT_THROW(view.GetMesh(1), EListError);
    EXPECT_THROW(view.GetMesh(-1), EListError);
}

TEST_F(Mesh, RayCastsStayInTheMeshsOwnCoordinates) {
    TVantrelMesh* mesh = Loaded(Triangle(new TMeshDef(nullptr), {{-1, -1, 0}, {-1, 1, 0}, {1, -1, 0}}));
    mesh->SetWrapMode(TMeshWrapMode::Resize);
    // If the ray were taken in world coordinates, this move would make it miss, since it is cast
    // at x = -0.5.
    mesh->Position()->SetPoint({10, 0, 0});
    TVector3D hit, normal;
    // Both ways round: one of them faces the triangle's front.
    bool any = false;
    // The direction is (0, 0, -z), so from either side the ray runs towards the plane z = 0. The
    // point (-0.5, -0.5) lies inside the triangle.
    for (float z : {-5.0f, 5.0f}) {
        if (mesh->RayCastIntersect(TVector3D::Create(-0.5f, -0.5f, z, 1), TVector3D::Create(0, 0, -z, 0), hit,
                                   normal)) {
            any = true;
            EXPECT_NEAR(hit.X, -0.5f, 1e-4f);
            EXPECT_NEAR(hit.Z, 0.0f, 1e-4f);
        }
    }
    EXPECT_TRUE(any) << "a ray in local coordinates hits whatever the place";
    EXPECT_FALSE(
        mesh->RayCastIntersect(TVector3D::Create(5, 5, -5, 1), TVector3D::Create(0, 0, 1, 0), hit, normal));
    // The normal is written even when nothing is hit, so callers have to go by the return value.
    EXPECT_EQ(normal.Y, -1) << "no hit: the default normal";
}

TEST_F(Mesh, BoundingBoxesTakeInTheSubMeshes) {
    TVantrelMesh* mesh = Loaded(Triangle(new TMeshDef(nullptr)));
    mesh->SetWrapMode(TMeshWrapMode::Resize);
    auto* sub = Loaded(Triangle(new TMeshDef(nullptr), {{0, 0, 0}, {20, 0, 0}, {0, -5, 0}}), mesh);
    sub->SetWrapMode(TMeshWrapMode::Resize);
    const TBoundingBox box = mesh->GetBoundingBox();
    // The mesh covers 0 to 10 on each axis, the sub-mesh 0 to 20 in x and -5 to 0 in y. Joined,
    // that is (0, -5, 0) to (20, 10, 10).
    EXPECT_EQ(box, TBoundingBox::Create(TPoint3D{0, -5, 0}, TPoint3D{20, 10, 10}));
    EXPECT_EQ(mesh->GetUnwrappedBoundingBox(), box);
}

// A mesh with a default material source, a sub-mesh with another default source and a
// grandchild with a source of another kind.
struct TMaterialTree {
    TVantrelMesh* Top;
    TVantrelMesh* Sub;
    TVantrelMesh* Leaf;
    TVantrelDefaultMaterialSource* TopSource;
    TVantrelDefaultMaterialSource* SubSource;
    TColorMaterialSource* LeafSource;

    // ARoot owns all meshes and sources, so the tree itself can go out of scope without freeing
    // anything.
    explicit TMaterialTree(TComponent* ARoot) {
        Top = Create<TVantrelMesh>(ARoot);
        Sub = Create<TVantrelMesh>(ARoot);
        Sub->SetParent(Top);
        Leaf = Create<TVantrelMesh>(ARoot);
        Leaf->SetParent(Sub);
        TopSource = Create<TVantrelDefaultMaterialSource>(ARoot);
        SubSource = Create<TVantrelDefaultMaterialSource>(ARoot);
        LeafSource = Create<TColorMaterialSource>(ARoot);
        Top->SetMaterialSource(TopSource);
        Sub->SetMaterialSource(SubSource);
        Leaf->SetMaterialSource(LeafSource);
    }
};

TEST_F(Mesh, EnvironmentMappingReachesEveryDefaultSourceBelow) {
    TMaterialTree tree(Root.get());
    auto* environment = Create<VantrelTest::TFakeEnvironmentPass>(Root.get());
    // Switched on beforehand, so that the checks below show the call switching them off and not
    // just their initial state.
    tree.SubSource->SetReflections(true);
    tree.SubSource->SetRefractions(true);

    // Called on the top mesh alone: the sub-mesh's source has to be reached through the tree, and
    // the leaf's source of another kind must be passed over without harm.
    tree.Top->SetEnvironmentMapping(environment, 0.25f, 0.75f);
    for (TVantrelDefaultMaterialSource* source : {tree.TopSource, tree.SubSource}) {
        EXPECT_EQ(source->GetEnvironmentPass(), environment);
        EXPECT_TRUE(source->GetEnvironment());
        EXPECT_FLOAT_EQ(source->GetReflectionPower(), 0.25f);
        EXPECT_FLOAT_EQ(source->GetRefractionPower(), 0.75f);
        EXPECT_FALSE(source->GetReflections());
        EXPECT_FALSE(source->GetRefractions());
    }

    // Only a render-pass controller can be an environment.
    auto* plain = Create<TVantrelController>(Root.get());
    // A controller of the wrong kind is refused as a whole: the pass stays, and so do the powers,
    // at 0.25 and not 0.5.
    tree.Top->SetEnvironmentMapping(plain, 0.5f, 0.5f);
    EXPECT_EQ(tree.SubSource->GetEnvironmentPass(), environment);
    EXPECT_FLOAT_EQ(tree.SubSource->GetReflectionPower(), 0.25f);
    // Null is refused in the same way, so this call cannot be used to take an environment off
    // again.
    tree.Top->SetEnvironmentMapping(nullptr, 0.5f, 0.5f);
    EXPECT_EQ(tree.TopSource->GetEnvironmentPass(), environment);
}

TEST_F(Mesh, PhysicallyBasedValuesReachEveryDefaultSourceBelow) {
    TMaterialTree tree(Root.get());
    tree.TopSource->SetReflections(true);
    // Five different values, so that a mix-up in the order shows: reflection power, refraction
    // power, then the biases for AO, roughness and metallic.
    tree.Top->SetPBRProperties(0.1f, 0.2f, 0.3f, 0.4f, 0.5f);
    for (TVantrelDefaultMaterialSource* source : {tree.TopSource, tree.SubSource}) {
        EXPECT_FLOAT_EQ(source->GetReflectionPower(), 0.1f);
        EXPECT_FLOAT_EQ(source->GetRefractionPower(), 0.2f);
        EXPECT_FLOAT_EQ(source->GetAOBias(), 0.3f);
        EXPECT_FLOAT_EQ(source->GetRoughnessBias(), 0.4f);
        EXPECT_FLOAT_EQ(source->GetMetallicBias(), 0.5f);
        EXPECT_FALSE(source->GetReflections());
        EXPECT_FALSE(source->GetRefractions());
    }
    // Starts in the middle of the tree: the values spread downwards from the mesh called, so the
    // source above keeps its 0.3.
    tree.Sub->SetPBRProperties(0.9f, 0.9f, 0.9f, 0.9f, 0.9f);
    EXPECT_FLOAT_EQ(tree.TopSource->GetAOBias(), 0.3f) << "nothing above the mesh changes";
    EXPECT_FLOAT_EQ(tree.SubSource->GetAOBias(), 0.9f);
}

std::string Text(const TBoundingBox& ABox) {
    return "(" + std::to_string(ABox.Left) + "," + std::to_string(ABox.Top) + "," +
           std::to_string(ABox.Near) + ")-(" + std::to_string(ABox.Right) + "," +
           std::to_string(ABox.Bottom) + "," + std::to_string(ABox.Far) + ")";
}

// Top > Middle > Leaf (and Sibling beside Leaf), meshes of data only, unwrapped but for the leaf,
// which is fitted into the middle mesh's box.
struct TBoxTree {
    TVantrelMesh *Top, *Middle, *Leaf, *Sibling;

    // Writes vertices without indices, since the box needs only positions, and then tells the
    // mesh. Without BoundingBoxChanged the mesh and those above would have to notice the edit by
    // themselves, which the last case of the test below tries out.
    static void Points(TVantrelMesh* AMesh, std::initializer_list<TPoint3D> APoints) {
        TVertexBuffer& vertices = AMesh->MeshData()->VertexBuffer();
        vertices.SetLength(int(APoints.size()));
        int i = 0;
        for (const TPoint3D& point : APoints)
            vertices.SetVertex(i++, point);
        AMesh->BoundingBoxChanged();
    }
    static TVantrelMesh* Node(TComponent* ARoot, TFmxObject* AParent, std::initializer_list<TPoint3D> APoints,
                              TMeshWrapMode AMode = TMeshWrapMode::Resize) {
        auto* mesh = Create<TVantrelMesh>(ARoot);
        if (AParent)
            mesh->SetParent(AParent);
        mesh->SetWrapMode(AMode);
        Points(mesh, APoints);
        return mesh;
    }
    explicit TBoxTree(TComponent* ARoot) {
        Top = Node(ARoot, nullptr, {{0, 0, 0}, {10, 10, 10}});
        Middle = Node(ARoot, Top, {{0, 0, 0}, {1, 1, 1}});
        // Far from the top mesh, so that the top's box depends clearly on where its sub-meshes
        // are.
        Middle->Position()->SetPoint({100, 0, 0});
        Leaf = Node(ARoot, Middle, {{0, 0, 0}, {2, 2, 2}}, TMeshWrapMode::Fit);
        Leaf->SetWidth(4);
        Leaf->SetHeight(4);
        Leaf->SetDepth(4);
        Sibling = Node(ARoot, Middle, {{-1, -1, -1}, {0, 0, 0}});
    }
    // Asking also makes the meshes work out and keep their boxes. The four cover a joined box, an
    // unwrapped one, a fitted one and one in absolute coordinates.
    std::vector<TBoundingBox> Boxes() const {
        return {Top->GetBoundingBox(), Middle->GetUnwrappedBoundingBox(), Leaf->GetBoundingBox(),
                Leaf->GetAbsoluteBoundingBox()};
    }
};

TEST_F(Mesh, KeptBoxesFollowEveryChangeAboveAndBelow) {
    struct TCase {
        const char* Name;
        std::function<void(TBoxTree&)> Change;
    };
    const TCase cases[] = {
        {"the leaf's data grows",
         [](TBoxTree& T) {
             TBoxTree::Points(T.Leaf, {{0, 0, 0}, {20, -3, 2}});
         }},
        {"a sibling of the fitted leaf grows",
         [](TBoxTree& T) {
             TBoxTree::Points(T.Sibling, {{-9, 0, 0}, {0, 0, 0}});
         }},
        {"the mesh the leaf is fitted into grows",
         [](TBoxTree& T) {
             TBoxTree::Points(T.Middle, {{0, 0, 0}, {1, 7, 1}});
         }},
        {"the leaf's size", [](TBoxTree& T) { T.Leaf->SetWidth(1); }},
        {"the leaf's wrap mode", [](TBoxTree& T) { T.Leaf->SetWrapMode(TMeshWrapMode::Stretch); }},
        {"the leaf freed",
         [](TBoxTree& T) {
             Free(T.Leaf);
             // The freed leaf must not be asked again, so Boxes() goes on with the sibling; the
             // fresh tree gets the same swap, which keeps the lists comparable.
             T.Leaf = T.Sibling;
         }},
        {"a new mesh below",
         [](TBoxTree& T) {
             // The top's owner is the test's root component, so the new mesh is freed with the
             // others. It hangs below the sibling, three levels under the top.
             TBoxTree::Node(T.Top->Owner(), T.Sibling, {{0, 50, 0}, {1, 51, 1}});
         }},
        {"the leaf moved to the top", [](TBoxTree& T) { T.Leaf->SetParent(T.Top); }},
        {"the top moved",
         [](TBoxTree& T) {
             T.Top->Position()->SetPoint({0, 0, -30});
         }},
        {"the middle turned",
         [](TBoxTree& T) {
             T.Middle->RotationAngle()->SetPoint({0, 90, 0});
         }},
        {"the leaf's data box outdated without telling the mesh",
         [](TBoxTree& T) {
             T.Leaf->MeshData()->VertexBuffer().SetVertex(1, {6, 6, 6});
             // Marks the data alone as outdated, leaving out the call to the mesh that Points()
             // makes.
             T.Leaf->MeshData()->BoundingBoxNeedsUpdate();
             T.Leaf->GetBoundingBox(); // the mesh notices its own data when next asked
         }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // The heart of the test: this tree has its boxes asked before the change and so holds kept
        // values, while the fresh tree is changed before its first question and has none. Both
        // went through the same change, so any difference is a kept box that was not renewed.
        TBoxTree kept(Root.get());
        const std::vector<TBoundingBox> before = kept.Boxes();
        c.Change(kept);
        TBoxTree fresh(Root.get());
        c.Change(fresh);
        const std::vector<TBoundingBox> expected = fresh.Boxes(), actual = kept.Boxes();
        // Guards the case itself: a change that alters none of the four boxes would pass even if
        // kept boxes were never renewed.
        EXPECT_NE(expected, before) << "the change must show in some box";
        for (size_t i = 0; i < expected.size(); ++i)
            EXPECT_EQ(actual[i], expected[i])
                << "box " << i << ": " << Text(actual[i]) << " instead of " << Text(expected[i]);
    }
}

// A mesh made from a definition that is not static draws its own copy of it (MeshData()): its box
// is that copy's, whichever of the two is edited, and an edit reaches it when it is next asked.
TEST_F(Mesh, TheBoxFollowsTheDataTheMeshDrawsWhenItIsNextAsked) {
    auto* def = Triangle(new TMeshDef(nullptr));
    TVantrelMesh* mesh = Loaded(def);
    mesh->SetWrapMode(TMeshWrapMode::Resize);
    EXPECT_EQ(mesh->GetBoundingBox(), TBoundingBox::Create(TPoint3D{0, 0, 0}, TPoint3D{10, 10, 10}));
    // Edits the definition after loading. The mesh's copy stays as it was, so the box must still
    // reach 10.
    MeshDefHelpers::Fill(*def, {{0, 0, 0}, {-4, 0, 0}, {0, 0, 4}}, {0, 1, 2});
    EXPECT_EQ(mesh->GetBoundingBox(), TBoundingBox::Create(TPoint3D{0, 0, 0}, TPoint3D{10, 10, 10}))
        << "the definition is not what the mesh draws";
    TMeshData& data = *mesh->MeshData();
    // Carries the definition's new positions over into the mesh's own data, the step that an edit
    // of the definition does not do by itself.
    for (int i = 0; i < 3; ++i)
        data.VertexBuffer().SetVertex(i, def->GetVertexSource()->GetVertex(i));
    // Tells the data, not the mesh. The next GetBoundingBox has to pick it up and give -4 to 0 in
    // x and 0 to 4 in z.
    data.BoundingBoxNeedsUpdate();
    EXPECT_EQ(mesh->GetBoundingBox(), TBoundingBox::Create(TPoint3D{-4, 0, 0}, TPoint3D{0, 0, 4}));
}

} // namespace
