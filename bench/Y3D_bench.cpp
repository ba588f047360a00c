// Y3D model files of a 1M-vertex, 2M-triangle terrain mesh: save and load per body form (compact
// JSON, indented JSON, BSON, zipped at level 1 and 9), the load's stages (inflate, parse,
// definition read) alone, beside a raw-binary floor (the same vertex and index bytes copied into
// buffers) and assimp reading the mesh as binary glTF and as OBJ, both exported by assimp.
// Peak memory: the counter "peakMB" is the highest sum of live C++ allocations during one
// iteration above what was live before it (operator new is counted here; zlib's and libbson's own
// malloc calls, a few hundred kilobytes of state, are not); "dataMB" is the size of the mesh's
// vertex and index data in memory, which the loaded model holds.
#include "MeshFixtures.h"
#include "lib/definitions/Vantrel.DefTypes.Model.h"
#include "lib/y3d/Vantrel.Y3D.Exporter.h"
#include "lib/y3d/Vantrel.Y3D.Loader.h"
#include "platform/objects/Platform.Bson.h"
#include "platform/runtime/Platform.Streams.h"

#include <assimp/Exporter.hpp>
#include <assimp/Importer.hpp>
#include <assimp/scene.h>
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

using namespace Platform;
using namespace Vantrel;
using O = TVantrelY3DOption;

namespace {

std::atomic<size_t> LiveBytes{0};
std::atomic<size_t> PeakBytes{0};

void* CountedAlloc(size_t ASize, size_t AAlign) {
    void* p = AAlign <= alignof(std::max_align_t)
                  ? std::malloc(ASize ? ASize : 1)
                  : std::aligned_alloc(AAlign, (ASize + AAlign - 1) / AAlign * AAlign);
    if (!p)
        return nullptr;
    const size_t live = LiveBytes.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
    size_t peak = PeakBytes.load();
    while (live > peak && !PeakBytes.compare_exchange_weak(peak, live)) {
    }
    return p;
}

void CountedFree(void* AP) {
    if (!AP)
        return;
    LiveBytes.fetch_sub(malloc_usable_size(AP));
    std::free(AP);
}

// Peak live bytes of the iterations run between its construction and Report.
class TPeakMemory {
public:
    TPeakMemory() : FBase(LiveBytes.load()) { PeakBytes.store(FBase); }
    void Report(benchmark::State& AState) const {
        AState.counters["peakMB"] = double(PeakBytes.load() - FBase) / 1e6;
    }

private:
    size_t FBase;
};

} // namespace

void* operator new(size_t ASize) {
    if (void* p = CountedAlloc(ASize, 0))
        return p;
    throw std::bad_alloc();
}
void* operator new[](size_t ASize) {
    return operator new(ASize);
}
void* operator new(size_t ASize, std::align_val_t AAlign) {
    if (void* p = CountedAlloc(ASize, size_t(AAlign)))
        return p;
    throw std::bad_alloc();
}
void* operator new[](size_t ASize, std::align_val_t AAlign) {
    return operator new(ASize, AAlign);
}
void* operator new(size_t ASize, const std::nothrow_t&) noexcept {
    return CountedAlloc(ASize, 0);
}
void* operator new[](size_t ASize, const std::nothrow_t&) noexcept {
    return CountedAlloc(ASize, 0);
}
void operator delete(void* AP) noexcept {
    CountedFree(AP);
}
void operator delete[](void* AP) noexcept {
    CountedFree(AP);
}
void operator delete(void* AP, size_t) noexcept {
    CountedFree(AP);
}
void operator delete[](void* AP, size_t) noexcept {
    CountedFree(AP);
}
void operator delete(void* AP, std::align_val_t) noexcept {
    CountedFree(AP);
}
void operator delete[](void* AP, std::align_val_t) noexcept {
    CountedFree(AP);
}
void operator delete(void* AP, size_t, std::align_val_t) noexcept {
    CountedFree(AP);
}
void operator delete[](void* AP, size_t, std::align_val_t) noexcept {
    CountedFree(AP);
}

namespace {

constexpr int CELLS = 999; // 1M vertices, 2M triangles
// Each row runs until it has spent this much CPU time (a load takes a few hundred milliseconds,
// so several iterations): thread CPU time, the default measure, not wall time on a shared machine.
constexpr double MIN_SECONDS = 3;

TModelDef& Model() {
    static std::unique_ptr<TModelDef> model;
    if (!model) {
        const auto grid = MeshFixtures::TerrainGrid(CELLS);
        model = std::make_unique<TModelDef>(nullptr, nullptr);
        model->SetId("terrain");
        auto* mesh = new TMeshDef(model.get());
        mesh->SetId("grid");
        const TVertexFormats format{TVertexFormat::Vertex, TVertexFormat::TexCoord0};
        TVertexBuffer vertices(format, grid->VertexBuffer().Length());
        for (int i = 0; i < vertices.Length(); ++i) {
            vertices.SetVertex(i, grid->VertexBuffer().GetVertex(i));
            vertices.SetTexCoord(0, i, grid->VertexBuffer().GetTexCoord(0, i));
        }
        mesh->SetVertexFormat(format);
        mesh->SetVertices(&vertices);
        mesh->SetIndices(&grid->IndexBuffer());
        model->AddMesh(mesh);
    }
    return *model;
}

struct TForm {
    const char* Name;
    TVantrelY3DFormat Format;
    TVantrelY3DOptions Options;
};
const TForm FORMS[] = {
    {"compact", TVantrelY3DFormat::JSONFormat, {}},
    {"indented", TVantrelY3DFormat::JSONFormat, {O::Beautified}},
    {"bson", TVantrelY3DFormat::BSONFormat, {}},
    {"zip1", TVantrelY3DFormat::JSONFormat, {O::Zipped, O::FastestCompression}},
    {"zip9", TVantrelY3DFormat::JSONFormat, {O::Zipped, O::MaxCompression}},
};

const std::vector<uint8_t>& File(int AForm) {
    static std::map<int, std::vector<uint8_t>> files;
    auto& file = files[AForm];
    if (file.empty()) {
        TVantrelY3DExporter exporter;
        exporter.SetFormat(FORMS[AForm].Format);
        exporter.SetOptions(FORMS[AForm].Options);
        file = exporter.SaveToBytes(&Model());
    }
    return file;
}

void BM_Save(benchmark::State& AState) {
    const TForm& form = FORMS[AState.range(0)];
    TVantrelY3DExporter exporter;
    exporter.SetFormat(form.Format);
    exporter.SetOptions(form.Options);
    size_t size = 0;
    Model();
    const TPeakMemory peak;
    for (auto _ : AState)
        size = exporter.SaveToBytes(&Model()).size();
    peak.Report(AState);
    AState.SetLabel(form.Name);
    AState.counters["MB"] = double(size) / 1e6;
}
BENCHMARK(BM_Save)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->MinTime(MIN_SECONDS);

void BM_Load(benchmark::State& AState) {
    const auto& file = File(int(AState.range(0)));
    TVantrelLoaderY3D loader;
    TPeakMemory peak;
    for (auto _ : AState) {
        AState.PauseTiming();
        // The file's bytes in a stream are the input, not the load's own memory.
        TBytesStream stream(file);
        peak = TPeakMemory();
        AState.ResumeTiming();
        std::shared_ptr<TModelDef> model =
            loader.LoadModelDefFromStream(&stream, TVantrelLoadOptions::Create("", nullptr, nullptr));
        benchmark::DoNotOptimize(model.get());
    }
    peak.Report(AState);
    AState.SetLabel(FORMS[AState.range(0)].Name);
    AState.counters["MB"] = double(file.size()) / 1e6;
    const TMeshDef& mesh = *Model().FindMeshById("grid", true);
    AState.counters["dataMB"] = double(mesh.GetVertexSource()->Size() + mesh.GetIndexSource()->Size()) / 1e6;
}
BENCHMARK(BM_Load)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->MinTime(MIN_SECONDS);

// Stages of a load of the compact body, each alone, read as the loader reads them: the large number
// arrays stay where they stand in the body and the definition reads them from there.
void BM_StageInflate(benchmark::State& AState) {
    const auto& file = File(3);
    std::vector<uint8_t> out(File(0).size());
    for (auto _ : AState) {
        uLongf length = uLongf(out.size());
        if (uncompress(out.data(), &length, file.data() + 32, uLong(file.size() - 32)) != Z_OK)
            AState.SkipWithError("inflate failed");
    }
}
BENCHMARK(BM_StageInflate)->Unit(benchmark::kMillisecond)->MinTime(MIN_SECONDS);

void BM_StageParseJson(benchmark::State& AState) {
    const auto& file = File(0);
    const std::string_view text(reinterpret_cast<const char*>(file.data()) + 32, file.size() - 32);
    for (auto _ : AState)
        benchmark::DoNotOptimize(TJSONValue::ParseJSONValueWithViews(text));
}
BENCHMARK(BM_StageParseJson)->Unit(benchmark::kMillisecond)->MinTime(MIN_SECONDS);

void BM_StageParseBson(benchmark::State& AState) {
    const auto& file = File(2);
    for (auto _ : AState)
        benchmark::DoNotOptimize(ReadBsonDocument(file.data() + 32, file.size() - 32, true));
}
BENCHMARK(BM_StageParseBson)->Unit(benchmark::kMillisecond)->MinTime(MIN_SECONDS);

void BM_StageDefinitionRead(benchmark::State& AState) {
    const auto& file = File(0);
    auto document = TJSONValue::ParseJSONValueWithViews(
        std::string_view(reinterpret_cast<const char*>(file.data()) + 32, file.size() - 32));
    for (auto _ : AState) {
        TModelDef model(nullptr, nullptr);
        model.FromJSON(static_cast<const TJSONObject&>(*document));
    }
}
BENCHMARK(BM_StageDefinitionRead)->Unit(benchmark::kMillisecond)->MinTime(MIN_SECONDS);

void BM_StageDefinitionReadBson(benchmark::State& AState) {
    const auto& file = File(2);
    const auto document = ReadBsonDocument(file.data() + 32, file.size() - 32, true);
    for (auto _ : AState) {
        TModelDef model(nullptr, nullptr);
        model.FromJSON(*document);
    }
}
BENCHMARK(BM_StageDefinitionReadBson)->Unit(benchmark::kMillisecond)->MinTime(MIN_SECONDS);

// The floor: the same vertex and index bytes copied from a file image into their buffers.
void BM_RawBinaryFloor(benchmark::State& AState) {
    const auto grid = MeshFixtures::TerrainGrid(CELLS);
    const size_t vertexBytes = size_t(grid->VertexBuffer().Length()) * 5 * sizeof(float);
    const size_t indexBytes = size_t(grid->IndexBuffer().Length()) * 4;
    std::vector<uint8_t> image(vertexBytes + indexBytes, 1);
    const TPeakMemory peak;
    for (auto _ : AState) {
        std::vector<float> vertices(vertexBytes / 4);
        std::vector<uint32_t> indices(indexBytes / 4);
        std::memcpy(vertices.data(), image.data(), vertexBytes);
        std::memcpy(indices.data(), image.data() + vertexBytes, indexBytes);
        benchmark::DoNotOptimize(vertices.data());
        benchmark::DoNotOptimize(indices.data());
    }
    peak.Report(AState);
}
BENCHMARK(BM_RawBinaryFloor)->Unit(benchmark::kMillisecond)->MinTime(MIN_SECONDS);

// The grid as assimp exports it, once per format.
const std::string& AssimpFile(const char* AFormat) {
    static std::map<std::string, std::string> files;
    auto& file = files[AFormat];
    if (file.empty()) {
        const auto grid = MeshFixtures::TerrainGrid(CELLS);
        aiScene scene;
        scene.mRootNode = new aiNode();
        scene.mMaterials = new aiMaterial* [1] { new aiMaterial() };
        scene.mNumMaterials = 1;
        auto* mesh = new aiMesh();
        scene.mMeshes = new aiMesh* [1] { mesh };
        scene.mNumMeshes = 1;
        scene.mRootNode->mMeshes = new unsigned[1]{0};
        scene.mRootNode->mNumMeshes = 1;
        const int count = grid->VertexBuffer().Length();
        mesh->mNumVertices = unsigned(count);
        mesh->mVertices = new aiVector3D[count];
        mesh->mTextureCoords[0] = new aiVector3D[count];
        mesh->mNumUVComponents[0] = 2;
        for (int i = 0; i < count; ++i) {
            const TPoint3D p = grid->VertexBuffer().GetVertex(i);
            const TPointF t = grid->VertexBuffer().GetTexCoord(0, i);
            mesh->mVertices[i] = aiVector3D(p.X, p.Y, p.Z);
            mesh->mTextureCoords[0][i] = aiVector3D(t.X, t.Y, 0);
        }
        const TIndexBuffer& indices = grid->IndexBuffer();
        mesh->mNumFaces = unsigned(indices.Length() / 3);
        mesh->mFaces = new aiFace[mesh->mNumFaces];
        mesh->mPrimitiveTypes = aiPrimitiveType_TRIANGLE;
        for (unsigned f = 0; f < mesh->mNumFaces; ++f) {
            mesh->mFaces[f].mNumIndices = 3;
            mesh->mFaces[f].mIndices =
                new unsigned[3]{indices.GetIndex(int(f * 3)), indices.GetIndex(int(f * 3 + 1)),
                                indices.GetIndex(int(f * 3 + 2))};
        }
        Assimp::Exporter exporter;
        const aiExportDataBlob* blob = exporter.ExportToBlob(&scene, AFormat);
        if (!blob)
            std::abort();
        file.assign(static_cast<const char*>(blob->data), blob->size);
    }
    return file;
}

void BM_AssimpLoad(benchmark::State& AState, const char* AFormat, const char* AHint) {
    const std::string& file = AssimpFile(AFormat);
    const TPeakMemory peak;
    for (auto _ : AState) {
        Assimp::Importer importer;
        if (!importer.ReadFileFromMemory(file.data(), file.size(), 0, AHint))
            AState.SkipWithError(importer.GetErrorString());
    }
    peak.Report(AState);
    AState.counters["MB"] = double(file.size()) / 1e6;
}
BENCHMARK_CAPTURE(BM_AssimpLoad, glb, "glb2", "glb")->Unit(benchmark::kMillisecond)->MinTime(MIN_SECONDS);
BENCHMARK_CAPTURE(BM_AssimpLoad, obj, "obj", "obj")->Unit(benchmark::kMillisecond)->MinTime(MIN_SECONDS);

} // namespace
