/*
 * Checks mesh definitions, vertex records and static mesh buffers through their public calls. Most
 * mesh tests build a model or a buffer in code, send it through JSON text or the buffer calls, and
 * compare bytes, texts or single values with what went in. The static buffer tests share one
 * fixture whose recording buffers keep static counters, and they rely on a fixed order: work
 * started on a worker thread stays queued until the main thread calls CheckSynchronize. The
 * remaining tests cover hashing, refused input and the copying of buffers into mesh data.
 */
#include "MeshDefHelpers.h"
#include "TestText.h"
#include "lib/definitions/Vantrel.DefTypes.Model.h"
#include "platform/objects/Platform.Threading.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace Platform;
using VantrelTest::ParseObject;
using namespace Vantrel;

namespace {

// Copies the raw memory into a vector so that two buffers compare by content and length, not by
// address. ASize must not exceed what AData points to.
std::vector<uint8_t> Bytes(const void* AData, size_t ASize) {
    const auto* bytes = static_cast<const uint8_t*>(AData);
    return {bytes, bytes + ASize};
}

// Three vertices with every written attribute, one triangle, a map and a material.
std::unique_ptr<TModelDef> BuildModelWithFullMesh() {
    // The model comes first because material and mesh both take it in their constructors. The
    // material's pointer is dropped here; the mesh gets it back further down by asking the model
    // for its id.
    auto model = std::make_unique<TModelDef>(nullptr, nullptr);
    new TMaterialDef(model.get(), "steel");
    auto* mesh = new TMeshDef(model.get());
    mesh->SetId("mesh");
    model->AddChild(mesh);
    const TVertexFormats format{TVertexFormat::Vertex,   TVertexFormat::Normal,    TVertexFormat::Color0,
                                TVertexFormat::Color2,   TVertexFormat::TexCoord0, TVertexFormat::TexCoord3,
                                TVertexFormat::BiNormal, TVertexFormat::Tangent};
    TVertexBuffer vertices(format, 3);
    // Each vertex gets different numbers (f is about 0.1, 1.1 and 2.1), so swapped vertices or
    // components change the bytes. The colours start at 0xFFFFFFFF and count down, which exceeds a
    // signed 32-bit integer and so tests that the text keeps them unsigned.
    for (int i = 0; i < 3; ++i) {
        const float f = static_cast<float>(i) + 0.1f;
        vertices.SetVertex(i, {f, -f, 2 * f});
        vertices.SetNormal(i, {0, 1, f});
        vertices.SetBiNormal(i, {f, 0, 1});
        vertices.SetTangent(i, {1, f, 0});
        vertices.SetTexCoord(0, i, {f, 1 - f});
        vertices.SetTexCoord(3, i, {0.5f * f, 0.25f});
        vertices.SetColor(0, i, 0xFFFFFFFF - static_cast<uint32_t>(i));
        vertices.SetColor(2, i, 0x80102030u + static_cast<uint32_t>(i));
    }
    mesh->SetVertexFormat(format);
    mesh->SetVertices(&vertices);
    // Three small indices would fit into 16 bits. The wide format is chosen so that a reader
    // picking the width by itself, instead of taking it from the text, fails the round trip.
    TIndexBuffer indices(3, TIndexFormat::UInt32);
    indices.SetIndex(0, 2);
    indices.SetIndex(1, 0);
    indices.SetIndex(2, 1);
    mesh->SetIndices(&indices);
    TVertexIndexMap map;
    map.AddIndex(7, 0);
    map.AddIndex(7, 2);
    map.AddIndex(9, 1);
    mesh->AddVertexIndexMap(map, 0);
    mesh->SetFaceOrientation(TFaceOrientation::TwoFace);
    mesh->SetMaterialReference(model->GetMaterial("steel"));
    return model;
}

// Takes the first child only. The model must have a child list with at least one entry, and the
// result is null if that child is no mesh.
TMeshDef* FirstMesh(const TModelDef& AModel) {
    return dynamic_cast<TMeshDef*>((*AModel.GetChildren())[0]);
}

// AModel is both the owner and the place where the material id is looked up. Without a model the
// mesh can still be read, but its material keeps just the id. A refused text throws out of here,
// and the unique_ptr frees the half-read mesh.
std::unique_ptr<TMeshDef> ReadMesh(const std::string& AText, TModelDef* AModel = nullptr) {
    auto mesh = std::make_unique<TMeshDef>(AModel);
    mesh->FromJSON(AModel, *ParseObject(AText));
    return mesh;
}

TEST(MeshDef, MeshKeysRoundTripWithEveryAttribute) {
    auto model = BuildModelWithFullMesh();
    const TMeshDef& mesh = *FirstMesh(*model);
    const std::string text = mesh.ToJSON()->ToJSON();

    // The second model has its own "steel", so a resolved reference must point there and not into
    // the first model. It is declared before the copy and therefore destroyed after it, which
    // keeps the material alive as long as the mesh that refers to it.
    auto target = std::make_unique<TModelDef>(nullptr, nullptr);
    new TMaterialDef(target.get(), "steel");
    auto copy = ReadMesh(text, target.get());
    ASSERT_NE(copy->GetVertexSource(), nullptr);
    EXPECT_EQ(copy->GetVertexFormat(), mesh.GetVertexFormat());
    EXPECT_EQ(Bytes(copy->GetVertexSource()->Buffer(), copy->GetVertexSource()->Size()),
              Bytes(mesh.GetVertexSource()->Buffer(), mesh.GetVertexSource()->Size()));
    EXPECT_EQ(copy->GetIndexFormat(), TIndexFormat::UInt32);
    EXPECT_EQ(copy->GetIndexSource()->GetIndex(0), 2u);
    EXPECT_EQ(copy->GetVertexIndexMap()[7], (std::vector<uint32_t>{0, 2}));
    EXPECT_EQ(copy->GetFaceOrientation(), TFaceOrientation::TwoFace);
    EXPECT_EQ(copy->GetMaterial()->GetReference(), target->GetMaterial("steel"));
    // Writing the copy again covers what the single checks above leave out, such as the entry for
    // key 9 in the index map.
    EXPECT_EQ(copy->ToJSON()->ToJSON(), text);
}

TEST(MeshDef, ValueEdgeCases) {
    // A vertex count of 0 skips the buffers and the map, not the orientation or the material.
    auto empty = ReadMesh(R"({"VertexCount":0,"IndexCount":3,"IndicesDataType":"Values","Indices":[0,1,2],
        "VertexIndexMap":{"1":[0]},"FaceOrientation":1,"Material":42})");
    EXPECT_EQ(empty->GetVertexSource(), nullptr);
    EXPECT_EQ(empty->GetIndexSource(), nullptr);
    EXPECT_EQ(empty->GetVertexIndexMap().Count(), 0);
    EXPECT_EQ(empty->GetFaceOrientation(), TFaceOrientation::BackFace);
    // The number 42 is taken as the id "42". No model was passed, so nothing could be resolved and
    // only the id can be checked.
    EXPECT_EQ(empty->GetMaterial()->GetId(), "42");

    auto small = ReadMesh(R"({"VertexFormat":"Vertex,Color1","VertexCount":3,"VerticesDataType":"Values",
        "Vertices":{"Positions":[0,0,0,1,0,0,0,1,0],"Color1":[4294967295,0,255]},
        "IndexCount":3,"IndicesDataType":"Values","Indices":[0,1,2]})");
    // The text names no index format, and for this small mesh the reader settles on 16 bits.
    EXPECT_EQ(small->GetIndexFormat(), TIndexFormat::UInt16);
    EXPECT_EQ(small->GetVertexSource()->GetColor(1, 0), 0xFFFFFFFFu);
    EXPECT_EQ(small->GetVertexSource()->GetColor(1, 2), 0x000000FFu);

    // The default format writes no byte colours and only the first texture set.
    TMeshDef plain(nullptr);
    plain.SetVertices(nullptr);
    auto json = plain.ToJSON();
    const auto* vertices = json->GetValue<TJSONObject>("Vertices");
    // Attributes outside the format still have their key, with an empty array as value, so a
    // reader can rely on the key being there.
    for (const char* key : {"Color0", "Color1", "Color2", "Color3", "TexCoord1", "TexCoord2", "TexCoord3"})
        EXPECT_EQ(vertices->GetValue<TJSONArray>(key)->Count(), 0) << key;
    EXPECT_EQ(json->GetValue("VertexFormat")->Value(), "Vertex,Normal,ColorF0,TexCoord0,BiNormal,Tangent");
}

TEST(MeshDef, ByteFormReads) {
    TVertexBuffer vertices(TVertexFormats{TVertexFormat::Vertex}, 2);
    vertices.SetVertex(0, {1, 2, 3});
    vertices.SetVertex(1, {-4, 5.5f, 6});
    TIndexBuffer indices(3, TIndexFormat::UInt16);
    indices.SetIndex(0, 1);
    // The byte form is the buffer's memory written as text: 2 vertices of 3 floats give 24 bytes,
    // 3 indices of 16 bits give 6. IndexFormat 0 stands for UInt16. The indices carry no data type
    // key, which makes the reader take them as bytes.
    const std::string text =
        R"({"VertexFormat":"Vertex","VertexCount":2,"VerticesDataType":"Binary","Vertices":")" +
        TBytesHelper::ToString(vertices.Buffer(), int64_t(vertices.Size())) +
        R"(","IndexFormat":0,"IndexCount":3,"Indices":")" +
        TBytesHelper::ToString(indices.Buffer(), int64_t(indices.Size())) + R"("})";
    auto mesh = ReadMesh(text);
    EXPECT_TRUE(mesh->GetVertexSource()->GetVertex(1) == (TPoint3D{-4, 5.5f, 6}));
    EXPECT_EQ(mesh->GetIndexSource()->GetIndex(0), 1u);
    EXPECT_EQ(mesh->GetIndexSource()->Length(), 3);
}

// One refused document; Name appears in the trace when its case fails.
struct TBadMesh {
    const char* Name;
    const char* Json;
};

TEST(MeshDef, BadInputIsRefusedBeforeAllocatingAndLeavesTheMesh) {
    // The declared counts have to be checked against the data at hand: a billion positions would
    // take 12 GB, while the text supplies four bytes or three numbers. Tuples must match the count
    // exactly, so 4 numbers for 2 vertices (6 needed) and 6 numbers for 1 vertex (3 needed) both
    // fail. The bytes "5 0" form the 16-bit index 5, which lies past the single vertex. The
    // remaining cases give a value of the wrong kind or an index outside its range.
    const TBadMesh cases[] = {
        {"index equal to the vertex count",
         R"({"VertexFormat":"Vertex","VertexCount":3,"VerticesDataType":"Values",
             "Vertices":{"Positions":[0,0,0,1,0,0,0,1,0]},"IndexCount":3,"IndicesDataType":"Values","Indices":[0,1,3]})"},
        {"negative index",
         R"({"VertexFormat":"Vertex","VertexCount":1,"VerticesDataType":"Values",
             "Vertices":{"Positions":[0,0,0]},"IndexCount":1,"IndicesDataType":"Values","Indices":[-1]})"},
        {"a billion vertices from a few bytes",
         R"({"VertexFormat":"Vertex","VertexCount":1000000000,"Vertices":"0 0 0 0"})"},
        {"a billion vertices from short arrays",
         R"({"VertexFormat":"Vertex","VertexCount":1000000000,"VerticesDataType":"Values",
             "Vertices":{"Positions":[0,0,0]}})"},
        {"a billion indices",
         R"({"VertexFormat":"Vertex","VertexCount":1,"VerticesDataType":"Values","Vertices":{"Positions":[0,0,0]},
             "IndexCount":1000000000,"IndicesDataType":"Values","Indices":[0]})"},
        {"byte indices past the vertices",
         R"({"VertexFormat":"Vertex","VertexCount":1,"VerticesDataType":"Values","Vertices":{"Positions":[0,0,0]},
             "IndexCount":1,"Indices":"5 0"})"},
        {"partial tuples",
         R"({"VertexFormat":"Vertex","VertexCount":2,"VerticesDataType":"Values","Vertices":{"Positions":[0,0,0,1]}})"},
        {"more tuples than vertices",
         R"({"VertexFormat":"Vertex","VertexCount":1,"VerticesDataType":"Values","Vertices":{"Positions":[0,0,0,1,1,1]}})"},
        {"vertices not an object",
         R"({"VertexFormat":"Vertex","VertexCount":1,"VerticesDataType":"Values","Vertices":[0,0,0]})"},
        {"positions not an array",
         R"({"VertexFormat":"Vertex","VertexCount":1,"VerticesDataType":"Values","Vertices":{"Positions":"0 0 0"}})"},
        {"indices not an array",
         R"({"VertexFormat":"Vertex","VertexCount":1,"VerticesDataType":"Values","Vertices":{"Positions":[0,0,0]},
             "IndexCount":1,"IndicesDataType":"Values","Indices":"0"})"},
        {"a number that is not one",
         R"({"VertexFormat":"Vertex","VertexCount":1,"VerticesDataType":"Values","Vertices":{"Positions":[0,"x",0]}})"},
        {"an unknown index format",
         R"({"VertexFormat":"Vertex","VertexCount":1,"VerticesDataType":"Values","Vertices":{"Positions":[0,0,0]},
             "IndexFormat":7})"},
        {"a 16-bit index beyond 65535", R"({"VertexFormat":"Vertex","VertexCount":1,"Vertices":")"
                                        "0 0 0 0 0 0 0 0 0 0 0 0"
                                        R"(",
             "IndexFormat":0,"IndexCount":1,"IndicesDataType":"Values","Indices":[70000]})"},
    };
    auto model = BuildModelWithFullMesh();
    TMeshDef& mesh = *FirstMesh(*model);
    // All cases run against this one mesh, so its text must stay the same after each of them; a
    // partly applied read would show up at once.
    const std::string before = mesh.ToJSON()->ToJSON();
    for (const TBadMesh& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_THROW(mesh.FromJSON(model.get(), *ParseObject(c.Json)), Exception);
        EXPECT_EQ(mesh.ToJSON()->ToJSON(), before);
    }
    // The loop above has already proved that this document throws, so the catch block is reached.
    // Here the message itself matters: it has to name the offending key in quotes.
    try {
        mesh.FromJSON(model.get(), *ParseObject(cases[0].Json));
    } catch (const Exception& e) {
        EXPECT_NE(std::string(e.what()).find("\"Indices\""), std::string::npos) << e.what();
    }
}

TEST(MeshDef, BuffersFromLoaderVertices) {
    std::vector<TVertexData> vertices(4);
    for (int i = 0; i < 4; ++i) {
        vertices[i].Position = {float(i), 0, 0};
        vertices[i].TexCoords = {{0.5f, float(i)}};
        vertices[i].Colors = {{1, 0, 0, 1}};
    }
    TMeshDef mesh(nullptr);
    // Start 1 and count 2 take the source vertices 1 and 2, so the buffer's vertex 0 has X = 1.
    // The format follows from the data: one texture pair and one colour per vertex give TexCoord0
    // and ColorF0.
    mesh.AddVertices(vertices, 1, 2);
    EXPECT_EQ(mesh.GetVertexFormat(),
              (TVertexFormats{TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::BiNormal,
                              TVertexFormat::Tangent, TVertexFormat::TexCoord0, TVertexFormat::ColorF0}));
    EXPECT_EQ(mesh.GetVertexSource()->Length(), 2);
    EXPECT_FLOAT_EQ(mesh.GetVertexSource()->GetVertex(0).X, 1);
    // The float colour {1, 0, 0, 1} is returned packed, with alpha in the top byte and red below
    // it.
    EXPECT_EQ(mesh.GetVertexSource()->GetColor(0, 1), 0xFFFF0000u);
    // Source vertex 3 lands behind the two already there, at index 2. Asking for two vertices from
    // 3 on would need a fifth one, and that is refused.
    mesh.AppendVertices(vertices, 3, 1);
    EXPECT_FLOAT_EQ(mesh.GetVertexSource()->GetTexCoord(0, 2).Y, 3);
    EXPECT_THROW(mesh.AppendVertices(vertices, 3, 2), EArgumentOutOfRangeException);

    const std::vector<TTriangleIndices> triangles{{10, 11, 12}, {12, 11, 13}};
    // The last argument is the base taken off each index: with 10, {12, 11, 13} becomes {2, 1, 3}.
    // Here the count is in triangles.
    mesh.AddIndices(std::span<const TTriangleIndices>(triangles), 0, 2, 10);
    std::vector<uint32_t> got;
    for (int i = 0; i < mesh.GetIndexSource()->Length(); ++i)
        got.push_back(mesh.GetIndexSource()->GetIndex(i));
    EXPECT_EQ(got, (std::vector<uint32_t>{0, 1, 2, 2, 1, 3}));
    const std::vector<uint32_t> flat{5, 6, 7};
    // In the flat form start and count are in single indices: 6 and 7 minus the base 5 append 1
    // and 2, so the length grows from 6 to 8.
    mesh.AppendIndices(std::span<const uint32_t>(flat), 1, 2, 5);
    EXPECT_EQ(mesh.GetIndexSource()->Length(), 8);
    EXPECT_EQ(mesh.GetIndexSource()->GetIndex(7), 2u);

    TVertexIndexMap source;
    source.AddIndex(1, 0);
    // The same pair added twice is kept once, which the check for key 1 below confirms.
    source.AddIndex(1, 0);
    source.AddIndex(2, 3);
    mesh.AddVertexIndexMap(source, 0);
    TVertexIndexMap more;
    more.AddIndex(5, 1);
    // The offset is added to the vertex indices and not to the key: 5 -> {1} arrives as 5 ->
    // {101}, while the source map stays as it was. A key that the mesh already holds is an error,
    // hence the exception on the second append.
    mesh.AppendVertexIndexMap(more, 100);
    EXPECT_EQ(mesh.GetVertexIndexMap()[5], (std::vector<uint32_t>{101}));
    EXPECT_EQ(more[5], (std::vector<uint32_t>{1}));
    EXPECT_EQ(mesh.GetVertexIndexMap()[1], (std::vector<uint32_t>{0}));
    EXPECT_THROW(mesh.AppendVertexIndexMap(more, 0), EDuplicateKey);
}

TEST(MeshDef, BoundingBoxIsInTheOwnersFrame) {
    TMeshDef mesh(nullptr);
    TVertexBuffer vertices(TVertexFormats{TVertexFormat::Vertex}, 1);
    vertices.SetVertex(0, {1, 2, 3});
    mesh.SetVertices(&vertices);
    mesh.SetTransform(TMatrix3D::CreateTranslation({10, 0, 0}));
    EXPECT_TRUE(mesh.GetBoundingBox() == TBoundingBox::Create(TPoint3D{11, 2, 3}, TPoint3D{11, 2, 3}));
    // The box is cached. Moving the mesh alone leaves the old result in place, and only
    // BoundingBoxChanged makes the next call compute it anew, with Y going from 2 to 3.
    mesh.ApplyTransformation(TMatrix3D::CreateTranslation({0, 1, 0}));
    EXPECT_TRUE(mesh.GetBoundingBox() == TBoundingBox::Create(TPoint3D{11, 2, 3}, TPoint3D{11, 2, 3}));
    mesh.BoundingBoxChanged();
    EXPECT_TRUE(mesh.GetBoundingBox() == TBoundingBox::Create(TPoint3D{11, 3, 3}, TPoint3D{11, 3, 3}));
}

TEST(VertexData, HashAndEquality) {
    TVertexData a;
    a.Position = {1, 2, 3};
    a.TexCoords = {{0, 0}, {1, 1}, {0.5f, 0.5f}};
    a.Colors = {{1, 0, 0, 1}};
    a.SmoothGroup = 4;
    TVertexData b = a;
    // The third texture pair takes no part in the hash but does count for equality. Equal hashes
    // therefore don't prove equal vertices, and a lookup by hash still needs Equals.
    b.TexCoords[2] = {0.25f, 0.75f};
    EXPECT_EQ(a.GetHash(), b.GetHash());
    EXPECT_FALSE(a.Equals(b));

    TVertexData near = a;
    // Equals allows a small tolerance, and 0.00005 is within it.
    near.Position.X += 5e-5f;
    EXPECT_TRUE(a.Equals(near));
    TVertexData flagged = a;
    flagged.Flags.Include(TVertexDataFlag::CalcNormals);
    EXPECT_NE(a.GetHash(), flagged.GetHash());
    EXPECT_FALSE(a.Equals(flagged));
    TVertexData fewer = a;
    fewer.Colors.clear();
    EXPECT_NE(a.GetHash(), fewer.GetHash());
    EXPECT_FALSE(a.Equals(fewer));
    // Against Python's zlib.crc32 over the image built with struct.pack: 104 zero bytes, and the
    // points, one texture pair, one colour, the smoothing group and the flags packed back to back.
    EXPECT_EQ(TVertexData().GetHash(), 0xD71F022Fu);
    TVertexData packed;
    packed.Position = {1, 2, 3};
    packed.Normal = {0, 0, 1};
    packed.TexCoords = {{0.5f, 0.25f}};
    packed.Colors = {{1, 0, 0, 1}};
    packed.SmoothGroup = 7;
    packed.Flags.Include(TVertexDataFlag::CalcNormals);
    EXPECT_EQ(packed.GetHash(), 0xA6B50452u);
}

TEST(VertexData, JsonRoundTripAndMissingKeys) {
    TVertexData vertex;
    vertex.Position = {1, 2, 3};
    vertex.Tangent = {0, 0, 1};
    vertex.TexCoords = {{0.5f, 0.25f}};
    // The second colour is all zeros and must still be written, because the number of colours is
    // part of equality.
    vertex.Colors = {{0.5f, 0.25f, 1, 1}, {0, 0, 0, 0}};
    vertex.SmoothGroup = -3;
    TVertexData copy;
    copy.FromJSON(*ParseObject(vertex.ToJSON()->ToJSON()));
    EXPECT_TRUE(copy.Equals(vertex));

    // The first five documents each lack one required key and the last gives the smoothing group
    // as a string. Texture pairs and colours are absent throughout without being reported.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"Normal":"","Binormal":"","Tangent":"","SmoothGroup":0})", "position not found"},
        {R"({"Position":"","Binormal":"","Tangent":"","SmoothGroup":0})", "normal not found"},
        {R"({"Position":"","Normal":"","Tangent":"","SmoothGroup":0})", "binormal not found"},
        {R"({"Position":"","Normal":"","Binormal":"","SmoothGroup":0})", "tangent not found"},
        {R"({"Position":"","Normal":"","Binormal":"","Tangent":""})", "smoothgroup not found"},
        {R"({"Position":"","Normal":"","Binormal":"","Tangent":"","SmoothGroup":"1"})",
         "smoothgroup contains invalid value"},
    };
    for (const auto& [json, message] : cases) {
        try {
            TVertexData().FromJSON(*ParseObject(json));
            // Reached only if the read didn't throw; without it such a case would pass unnoticed.
            ADD_FAILURE() << json;
        } catch (const Exception& e) {
            EXPECT_EQ(std::string(e.what()), std::string("failed to load vertexdata from json - ") + message);
        }
    }
}

using MeshDefHelpers::TRecordingBufferObject;

class StaticMeshTest : public ::testing::Test {
protected:
    // The counters are static and outlive each test, and so may queued work. Both are cleared here
    // so that a test sees only its own pushes.
    void SetUp() override {
        TRecordingBufferObject::Pushed.clear();
        TRecordingBufferObject::FreedOnMainThread = true;
        while (CheckSynchronize()) {
        }
    }
    // Runs after the test's own objects are gone. Frees they queued are carried out first, and
    // only then must the number of live buffers be zero.
    void TearDown() override {
        while (CheckSynchronize()) {
        }
        EXPECT_EQ(TRecordingBufferObject::Live, 0);
    }
    // Runs AProc off the main thread and waits for it to end. As the main thread is blocked in
    // join meanwhile, AProc must only queue work for it; waiting for that work would hang the
    // test.
    static void OnWorker(const std::function<void()>& AProc) { std::thread(AProc).join(); }

    MeshDefHelpers::TRecordingGpu FGpu;
};

TEST_F(StaticMeshTest, SetsAreMadeOnTheMainThread) {
    auto model = BuildModelWithFullMesh();
    TMeshDef& mesh = *FirstMesh(*model);
    // The flag changes at once on the worker, but the buffer object doesn't exist until the main
    // thread drains the queue.
    OnWorker([&] { mesh.SetIsStatic(true); });
    EXPECT_TRUE(mesh.GetIsStatic());
    EXPECT_EQ(mesh.GetBufferObject(), nullptr);
    EXPECT_TRUE(CheckSynchronize());
    ASSERT_NE(mesh.GetBufferObject(), nullptr);
    EXPECT_EQ(mesh.GetBufferObject()->Kind(), TVantrelPrimitivesKind::Triangles);
    // The set is its own static buffer; beneath it, its buffers are those of the set of its
    // geometry (shared with meshes holding the same).
    EXPECT_EQ(mesh.GetBufferObject()->StaticBuffer(), mesh.GetBufferObject());
    TMeshBufferObject* geometry = mesh.GetBufferObject()->SharedGeometry().get();
    ASSERT_NE(geometry, nullptr);
    EXPECT_EQ(geometry->GetComponent(TMeshBufferComponent::All),
              mesh.GetBufferObject()->GetComponent(TMeshBufferComponent::All));
    ASSERT_EQ(TRecordingBufferObject::Pushed.size(), 2u);
    EXPECT_EQ(TRecordingBufferObject::Pushed[0],
              Bytes(mesh.GetVertexSource()->Buffer(), mesh.GetVertexSource()->Size()));
    EXPECT_EQ(TRecordingBufferObject::Pushed[1],
              Bytes(mesh.GetIndexSource()->Buffer(), mesh.GetIndexSource()->Size()));

    // Freed from a worker: the set waits for the main thread.
    OnWorker([&] { mesh.SetIsStatic(false); });
    EXPECT_EQ(TRecordingBufferObject::Live, 2); // vertex data and indices
    CheckSynchronize();
    EXPECT_EQ(TRecordingBufferObject::Live, 0);
    EXPECT_TRUE(TRecordingBufferObject::FreedOnMainThread);

    mesh.SetIsStatic(true); // on the main thread: at once
    EXPECT_NE(mesh.GetBufferObject(), nullptr);
    mesh.RefreshMeshBuffer(false);
    // Two pushes, vertices and indices, for each of the three times the set was built: by the
    // worker's request, by the direct call and by the refresh.
    EXPECT_EQ(TRecordingBufferObject::Pushed.size(), 6u);
}

TEST_F(StaticMeshTest, ADefinitionFreedBeforeTheDrainDropsItsWork) {
    auto model = BuildModelWithFullMesh();
    // The model dies while the request is still queued. Draining must then skip the request
    // instead of touching the freed mesh, so nothing is pushed.
    OnWorker([&] {
        FirstMesh(*model)->SetIsStatic(true);
        model.reset();
    });
    CheckSynchronize();
    EXPECT_TRUE(TRecordingBufferObject::Pushed.empty());
    EXPECT_EQ(TRecordingBufferObject::Live, 0);
}

TEST_F(StaticMeshTest, NothingStaticWithoutBothBuffers) {
    TMeshDef mesh(nullptr);
    TVertexBuffer vertices(TVertexFormats{TVertexFormat::Vertex}, 3);
    mesh.SetVertices(&vertices);
    // Vertices alone aren't enough: without indices the request is ignored and the flag stays
    // false.
    mesh.SetIsStatic(true);
    EXPECT_FALSE(mesh.GetIsStatic());
    EXPECT_EQ(mesh.GetBufferObject(), nullptr);
}

TEST(MeshDataCopy, ReplacesBuffersAndWrapsErrors) {
    TMeshData data;
    TVertexBuffer vertices(TVertexFormats{TVertexFormat::Vertex, TVertexFormat::ColorF1}, 2);
    vertices.SetVertex(1, {1, 2, 3});
    TIndexBuffer indices(3, TIndexFormat::UInt16);
    indices.SetIndex(2, 1);
    DirtyHackApplyMeshDataBuffers(&data, &vertices, &indices);
    EXPECT_EQ(data.VertexBuffer().Format(), vertices.Format());
    EXPECT_TRUE(data.VertexBuffer().GetVertex(1) == (TPoint3D{1, 2, 3}));
    EXPECT_EQ(data.IndexBuffer().GetIndex(2), 1u);
    TIndexBuffer none;
    // A null or empty buffer means "leave as is", so the three indices copied before remain.
    DirtyHackApplyMeshDataBuffers(&data, nullptr, &none);
    EXPECT_EQ(data.IndexBuffer().Length(), 3);
    // A null target is accepted; the check is that the call returns without throwing.
    DirtyHackApplyMeshDataBuffers(nullptr, &vertices, &indices);
}

} // namespace
