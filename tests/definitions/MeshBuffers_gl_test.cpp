// Static meshes' GPU buffer sets on the GL context: what reaches the GPU, sharing between meshes
// of the same geometry and between linked meshes, and the release of the buffer names.
#include "GlFixture.h"

#include "lib/definitions/Vantrel.DefTypes.Mesh.h"
#include "platform/objects/Platform.Threading.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <thread>
#include <vector>

using namespace Vantrel;
using namespace Platform;
using C = TMeshBufferComponent;

namespace {

class MeshBuffersGl : public VantrelTest::TGlTest {
protected:
    void SetUp() override {
        TGlTest::SetUp();
        while (CheckSynchronize()) {
        }
    }

    // A quad: four vertices with position and texture coordinate, two triangles of 16-bit indices.
    static std::unique_ptr<TMeshDef> MakeQuad(float AZ) {
        auto mesh = std::make_unique<TMeshDef>(nullptr);
        const TVertexFormats format{TVertexFormat::Vertex, TVertexFormat::TexCoord0};
        TVertexBuffer vertices(format, 4);
        for (int i = 0; i < 4; ++i) {
            vertices.SetVertex(i, {float(i & 1), float(i >> 1), AZ});
            vertices.SetTexCoord(0, i, {float(i) * 0.25f, 1});
        }
        mesh->SetVertexFormat(format);
        mesh->SetVertices(&vertices);
        TIndexBuffer indices(6, TIndexFormat::UInt16);
        const uint32_t quad[] = {0, 1, 2, 2, 1, 3};
        for (int i = 0; i < 6; ++i)
            indices.SetIndex(i, quad[i]);
        mesh->SetIndices(&indices);
        return mesh;
    }

    static std::vector<uint8_t> ReadBack(TBufferObject* ABuffer) {
        std::vector<uint8_t> bytes(static_cast<size_t>(ABuffer->Size()));
        const GLenum target = ABuffer->Target() == TBufferBindingTarget::ElementArray
                                  ? GL_ELEMENT_ARRAY_BUFFER
                                  : GL_ARRAY_BUFFER;
        ABuffer->Bind();
        glGetBufferSubData(target, 0, GLsizeiptr(bytes.size()), bytes.data());
        ABuffer->Unbind();
        return bytes;
    }

    static std::vector<uint8_t> Bytes(const void* AData, size_t ASize) {
        const auto* bytes = static_cast<const uint8_t*>(AData);
        return {bytes, bytes + ASize};
    }

    static void ExpectHoldsMesh(TMeshBufferObject& ASet, const TCustomMeshDef& AMesh) {
        EXPECT_EQ(ReadBack(ASet.GetComponent(C::All)),
                  Bytes(AMesh.GetVertexSource()->Buffer(), AMesh.GetVertexSource()->Size()));
        EXPECT_EQ(ReadBack(ASet.GetComponent(C::Indices)),
                  Bytes(AMesh.GetIndexSource()->Buffer(), AMesh.GetIndexSource()->Size()));
    }
};

TEST_F(MeshBuffersGl, AStaticMeshHoldsItsVerticesAndIndicesOnTheGpu) {
    auto mesh = MakeQuad(0.5f);
    std::thread([&] { mesh->SetIsStatic(true); }).join();
    EXPECT_EQ(mesh->GetBufferObject(), nullptr); // queued for the main thread
    while (CheckSynchronize()) {
    }
    TMeshBufferObject* set = mesh->GetBufferObject();
    ASSERT_NE(set, nullptr);
    ExpectHoldsMesh(*set, *mesh);
    EXPECT_EQ(set->BindStaticIndices(), 12);
    set->UnbindStaticIndices();

    // Small geometry is shared by content: a mesh with the same vertices and indices draws from
    // the same GL buffers, while each mesh's set is its own static buffer.
    auto twin = MakeQuad(0.5f);
    twin->SetIsStatic(true);
    ASSERT_NE(twin->GetBufferObject(), nullptr);
    EXPECT_NE(twin->GetBufferObject(), set);
    EXPECT_EQ(set->StaticBuffer(), set);
    EXPECT_EQ(twin->GetBufferObject()->StaticBuffer(), twin->GetBufferObject());
    ASSERT_NE(set->SharedGeometry(), nullptr);
    EXPECT_EQ(twin->GetBufferObject()->SharedGeometry(), set->SharedGeometry());
    const GLuint name = set->GetComponent(C::All)->Handle();
    EXPECT_EQ(twin->GetBufferObject()->GetComponent(C::All)->Handle(), name);
    EXPECT_EQ(twin->GetBufferObject()->GetComponent(C::Indices)->Handle(),
              set->GetComponent(C::Indices)->Handle());
    auto other = MakeQuad(0.25f);
    other->SetIsStatic(true);
    EXPECT_NE(other->GetBufferObject()->GetComponent(C::All)->Handle(), name);

    // New vertices: a refresh gives the mesh buffers holding them and leaves the shared ones to
    // the twin; an update makes a new set.
    mesh->GetVertexSource()->SetVertex(3, {7, 8, 9});
    mesh->RefreshMeshBuffer(false);
    set = mesh->GetBufferObject();
    ASSERT_NE(set, nullptr);
    EXPECT_NE(set->GetComponent(C::All)->Handle(), name);
    ExpectHoldsMesh(*set, *mesh);
    ExpectHoldsMesh(*twin->GetBufferObject(), *twin);
    // Its own buffers now: a refresh writes into them.
    const GLuint own = set->GetComponent(C::All)->Handle();
    mesh->GetVertexSource()->SetVertex(2, {4, 5, 6});
    mesh->RefreshMeshBuffer(false);
    ASSERT_EQ(mesh->GetBufferObject(), set);
    EXPECT_EQ(set->GetComponent(C::All)->Handle(), own);
    ExpectHoldsMesh(*set, *mesh);
    set->SetKind(TVantrelPrimitivesKind::TriangleStrip);
    mesh->UpdateMeshBuffer();
    ASSERT_NE(mesh->GetBufferObject(), nullptr);
    EXPECT_EQ(mesh->GetBufferObject()->Kind(), TVantrelPrimitivesKind::TriangleStrip);
    ExpectHoldsMesh(*mesh->GetBufferObject(), *mesh);
    EXPECT_EQ(VantrelTest::DrainGlErrors(), GLenum(GL_NO_ERROR));
}

TEST_F(MeshBuffersGl, LinkedMeshesShareTheBuffersAndReleaseThemWithTheLastOne) {
    auto source = MakeQuad(1);
    source->SetIsStatic(true);
    ASSERT_NE(source->GetBufferObject(), nullptr);
    auto linked = std::make_unique<TMeshDef>(nullptr);
    linked->LinkMeshBuffer(*source);
    EXPECT_TRUE(linked->GetIsStatic());
    EXPECT_TRUE(linked->GetBuffersLinked());
    TMeshBufferObject* set = linked->GetBufferObject();
    ASSERT_NE(set, nullptr);
    EXPECT_NE(set, source->GetBufferObject());
    EXPECT_EQ(linked->GetVertexSource(), source->GetVertexSource());
    const GLuint vertices = set->GetComponent(C::All)->Handle();
    const GLuint indices = set->GetComponent(C::Indices)->Handle();
    EXPECT_EQ(vertices, source->GetBufferObject()->GetComponent(C::All)->Handle());
    EXPECT_EQ(indices, source->GetBufferObject()->GetComponent(C::Indices)->Handle());
    const auto expectedVertices =
        Bytes(source->GetVertexSource()->Buffer(), source->GetVertexSource()->Size());

    // The mesh that made the buffers goes first: the linked one still draws from them.
    source.reset();
    EXPECT_TRUE(glIsBuffer(vertices));
    EXPECT_EQ(ReadBack(set->GetComponent(C::All)), expectedVertices);
    EXPECT_EQ(set->BindStaticVertices(), std::int64_t(expectedVertices.size()));
    set->UnbindStaticVertices();
    EXPECT_EQ(set->BindStaticIndices(), 12);
    set->UnbindStaticIndices();
    EXPECT_EQ(linked->GetVertexSource()->Size(), expectedVertices.size());

    linked.reset();
    EXPECT_FALSE(glIsBuffer(vertices));
    EXPECT_FALSE(glIsBuffer(indices));
    EXPECT_EQ(VantrelTest::DrainGlErrors(), GLenum(GL_NO_ERROR));
}

// A linked mesh follows its source: after the source's vertices change and it refreshes (which
// takes small geometry out of the sharing, into buffers of its own) or updates (a new set), the
// linked mesh's set holds the source's bytes, with geometry shared by content and without.
TEST_F(MeshBuffersGl, ALinkedMeshFollowsItsSourceThroughRefreshAndUpdate) {
    for (const int rows : {1, 1000}) {
        SCOPED_TRACE(rows == 1 ? "shared geometry" : "geometry of its own");
        auto source = MakeQuad(0.75f);
        if (rows > 1) {
            // Enough vertices that the geometry is not shared.
            TVertexBuffer many(source->GetVertexSource()->Format(), 4 * rows);
            for (int i = 0; i < many.Length(); ++i)
                many.SetVertex(i, {float(i), 0, 0.75f});
            source->SetVertices(&many);
        }
        source->SetIsStatic(true);
        ASSERT_NE(source->GetBufferObject(), nullptr);
        EXPECT_EQ(source->GetBufferObject()->SharedGeometry() != nullptr, rows == 1);
        TMeshDef linked(nullptr);
        linked.LinkMeshBuffer(*source);
        ExpectHoldsMesh(*linked.GetBufferObject(), *source);

        source->GetVertexSource()->SetVertex(1, {5, 6, 7});
        source->RefreshMeshBuffer(false);
        ExpectHoldsMesh(*source->GetBufferObject(), *source);
        ExpectHoldsMesh(*linked.GetBufferObject(), *source);
        EXPECT_EQ(linked.GetBufferObject()->StaticBuffer(), linked.GetBufferObject());

        source->GetVertexSource()->SetVertex(2, {8, 9, 10});
        source->UpdateMeshBuffer();
        ExpectHoldsMesh(*linked.GetBufferObject(), *source);
        EXPECT_EQ(linked.GetBufferObject()->GetComponent(C::All)->Handle(),
                  source->GetBufferObject()->GetComponent(C::All)->Handle());
        EXPECT_EQ(linked.GetVertexSource(), source->GetVertexSource());

        // Once the source is gone the linked mesh keeps what it draws.
        const auto bytes = Bytes(source->GetVertexSource()->Buffer(), source->GetVertexSource()->Size());
        source.reset();
        EXPECT_EQ(ReadBack(linked.GetBufferObject()->GetComponent(C::All)), bytes);
    }
    EXPECT_EQ(VantrelTest::DrainGlErrors(), GLenum(GL_NO_ERROR));
}

TEST_F(MeshBuffersGl, UnlinkingLeavesTheSourceItsBuffers) {
    auto source = MakeQuad(2);
    source->SetIsStatic(true);
    TMeshDef linked(nullptr);
    linked.LinkMeshBuffer(*source);
    const GLuint vertices = source->GetBufferObject()->GetComponent(C::All)->Handle();
    linked.UnlinkMeshBuffer();
    EXPECT_FALSE(linked.GetBuffersLinked());
    EXPECT_EQ(linked.GetBufferObject(), nullptr);
    EXPECT_EQ(linked.GetVertexSource(), nullptr);
    EXPECT_TRUE(glIsBuffer(vertices));
    ExpectHoldsMesh(*source->GetBufferObject(), *source);

    TMeshDef empty(nullptr);
    EXPECT_THROW(linked.LinkMeshBuffer(empty), Exception);
    EXPECT_FALSE(linked.GetBuffersLinked());
}

TEST_F(MeshBuffersGl, BuffersReleasedOnAWorkerAreDeletedOnTheMainThread) {
    auto mesh = MakeQuad(3);
    mesh->SetIsStatic(true);
    const GLuint vertices = mesh->GetBufferObject()->GetComponent(C::All)->Handle();
    std::thread([&] { mesh.reset(); }).join();
    EXPECT_TRUE(glIsBuffer(vertices)); // still waiting for the main thread
    while (CheckSynchronize()) {
    }
    EXPECT_FALSE(glIsBuffer(vertices));
}

} // namespace
