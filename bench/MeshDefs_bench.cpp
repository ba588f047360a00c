// Mesh definition geometry: the three smooth-normal methods and tangents beside assimp's
// smooth-normal and tangent-space post-processing on the same terrain grids (10k, 100k and 1M
// vertices); rays per second on a 100k-triangle mesh with and without the hierarchy, and the
// hierarchy's build; reading a model document of 10k nodes and 1k segments beside parsing its text.
#include "MeshFixtures.h"
#include "lib/definitions/Vantrel.DefTypes.Model.h"

#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace Platform;
using namespace Vantrel;

namespace {

// Normals, binormals and tangents are part of the format from the start, so that the timed
// calculations have somewhere to write.
const TVertexFormats MESH_FORMAT{TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::TexCoord0,
                                 TVertexFormat::BiNormal, TVertexFormat::Tangent};

// Cells per side for about 10k, 100k and 1M vertices.
int CellsFor(int64_t AVertices) {
    // A side of n cells has n + 1 vertices: 99 gives 100 x 100 = 10,000, 315 gives 316 x 316 =
    // 99,856, and 999 gives 1,000,000. Anything above 100,000 gets the largest grid.
    return AVertices <= 10000 ? 99 : AVertices <= 100000 ? 315 : 999;
}

// One terrain grid per size as a mesh definition, made once.
TMeshDef& GridDef(int ACells) {
    // Inserting into a std::map leaves references to other entries valid, so a mesh handed out
    // earlier survives the making of another size. What a benchmark writes into a mesh stays there
    // for the next one.
    static std::map<int, std::unique_ptr<TMeshDef>> meshes;
    auto& mesh = meshes[ACells];
    if (!mesh) {
        const auto grid = MeshFixtures::TerrainGrid(ACells);
        TVertexBuffer vertices(MESH_FORMAT, grid->VertexBuffer().Length());
        for (int i = 0; i < vertices.Length(); ++i) {
            // Only positions and texture points are copied from the fixture; normals and tangents
            // are left to the benchmarks.
            vertices.SetVertex(i, grid->VertexBuffer().GetVertex(i));
            vertices.SetTexCoord(0, i, grid->VertexBuffer().GetTexCoord(0, i));
        }
        mesh = std::make_unique<TMeshDef>(nullptr);
        mesh->SetVertexFormat(MESH_FORMAT);
        mesh->SetVertices(&vertices);
        mesh->SetIndices(&grid->IndexBuffer());
    }
    return *mesh;
}

// The same grid imported by assimp from OBJ text, made once. Its normal step wants the corners of
// every triangle as vertices of their own (it finds the corners at one place itself), so the
// vertices are not joined; counters give the grid's vertex count, as ours do.
Assimp::Importer& GridScene(int ACells) {
    // Each importer owns the scene it has read, so it is kept for as long as the scene is used.
    static std::map<int, std::unique_ptr<Assimp::Importer>> importers;
    auto& importer = importers[ACells];
    if (!importer) {
        const auto grid = MeshFixtures::TerrainGrid(ACells);
        std::string obj;
        // 64 bytes per vertex is a starting size only; the string grows if the text needs more.
        obj.reserve(size_t(grid->VertexBuffer().Length()) * 64);
        char line[128];
        for (int i = 0; i < grid->VertexBuffer().Length(); ++i) {
            const TPoint3D p = grid->VertexBuffer().GetVertex(i);
            const TPointF t = grid->VertexBuffer().GetTexCoord(0, i);
            // Nine significant digits are enough to read a float back unchanged, so assimp gets
            // the same coordinates. snprintf's return value gives the length of the two lines.
            obj +=
                std::string(line, size_t(std::snprintf(line, sizeof line, "v %.9g %.9g %.9g\nvt %.9g %.9g\n",
                                                       p.X, p.Y, p.Z, t.X, t.Y)));
        }
        const TIndexBuffer& indices = grid->IndexBuffer();
        for (int i = 0; i + 2 < indices.Length(); i += 3) {
            // OBJ counts from 1, hence the + 1. Position and texture lines are written in pairs,
            // so one number serves for both parts of a corner: vertex 0 becomes 1/1.
            const uint32_t a = indices.GetIndex(i) + 1, b = indices.GetIndex(i + 1) + 1,
                           c = indices.GetIndex(i + 2) + 1;
            obj += std::string(
                line, size_t(std::snprintf(line, sizeof line, "f %u/%u %u/%u %u/%u\n", a, a, b, b, c, c)));
        }
        importer = std::make_unique<Assimp::Importer>();
        // No post-processing is asked for here, so the steps can be timed on their own later. The
        // hint "obj" is needed because memory has no file extension. A failed import ends the
        // program, as there would be nothing to measure.
        if (!importer->ReadFileFromMemory(obj.data(), obj.size(), 0, "obj"))
            std::abort();
    }
    return *importer;
}

// The vertex count is handed in and not read from the run, which lets assimp's benchmarks report
// the grid's count although their scene holds more vertices.
void SetVertexCount(benchmark::State& AState, int64_t AVertices) {
    AState.SetItemsProcessed(AState.iterations() * AVertices);
    AState.counters["vertices"] = double(AVertices);
}

// The method is a template argument, so each registration below gets its own name in the results.
template <TMeshDefCalculateNormalMethod Method> void BM_SmoothNormals(benchmark::State& AState) {
    TMeshDef& mesh = GridDef(CellsFor(AState.range(0)));
    for (auto _ : AState) {
        mesh.CalcSmoothNormals(Method, 0.0001f, false);
        // Makes the compiler assume that the mesh's memory is read, so the writes of one iteration
        // cannot be dropped.
        benchmark::ClobberMemory();
    }
    SetVertexCount(AState, mesh.GetVertexSource()->Length());
}
BENCHMARK(BM_SmoothNormals<cnmDefault>)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SmoothNormals<cnmFastest>)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SmoothNormals<cnmSlowest>)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_AssimpSmoothNormals(benchmark::State& AState) {
    Assimp::Importer& importer = GridScene(CellsFor(AState.range(0)));
    for (auto _ : AState) {
        // The force flag matters from the second iteration on: the mesh then has normals, and
        // without the flag the step would skip it. A null result means the step failed, and the
        // loop has to be left after SkipWithError.
        if (!importer.ApplyPostProcessing(aiProcess_GenSmoothNormals | aiProcess_ForceGenNormals)) {
            AState.SkipWithError(importer.GetErrorString());
            break;
        }
        benchmark::ClobberMemory();
    }
    SetVertexCount(AState, GridDef(CellsFor(AState.range(0))).GetVertexSource()->Length());
}
BENCHMARK(BM_AssimpSmoothNormals)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_Tangents(benchmark::State& AState) {
    TMeshDef& mesh = GridDef(CellsFor(AState.range(0)));
    // Tangents are built on normals, so these are made first and off the clock. Doing it here
    // keeps the benchmark independent of whether the normal benchmarks ran before it.
    mesh.CalcSmoothNormals(cnmFastest, 0, false);
    for (auto _ : AState) {
        mesh.CalcTangentBinormals(false);
        benchmark::ClobberMemory();
    }
    SetVertexCount(AState, mesh.GetVertexSource()->Length());
}
BENCHMARK(BM_Tangents)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_AssimpTangents(benchmark::State& AState) {
    Assimp::Importer& importer = GridScene(CellsFor(AState.range(0)));
    // assimp's tangent step needs normals as well, so they are generated before the timing starts.
    importer.ApplyPostProcessing(aiProcess_GenSmoothNormals | aiProcess_ForceGenNormals);
    // The importer owns this mesh; the pointer is used to change it in place between runs.
    aiMesh* mesh = importer.GetScene()->mMeshes[0];
    for (auto _ : AState) {
        // The step leaves a mesh that has tangents alone, so they are dropped before each run.
        AState.PauseTiming();
        // In the first iteration these may be null, which delete[] accepts. The pointers must be
        // cleared afterwards, since the step tests them to see whether the mesh has tangents.
        delete[] mesh->mTangents;
        delete[] mesh->mBitangents;
        mesh->mTangents = nullptr;
        mesh->mBitangents = nullptr;
        AState.ResumeTiming();
        importer.ApplyPostProcessing(aiProcess_CalcTangentSpace);
        benchmark::ClobberMemory();
    }
    SetVertexCount(AState, GridDef(CellsFor(AState.range(0))).GetVertexSource()->Length());
}
BENCHMARK(BM_AssimpTangents)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// Ray casts on a 100k-triangle grid (224 x 224 cells), rays from below, where its faces look.
struct TRays {
    std::vector<TPoint3D> From, Dir;
    TRays() {
        std::mt19937 random(5);
        std::uniform_real_distribution<float> unit(0, 1);
        for (int i = 0; i < 1024; ++i) {
            // Rays start one unit below zero over the unit square. Directions point up with a
            // sideways part between -0.1 and 0.1 (a draw of 0.75 gives 0.05), and they are not
            // normalised.
            From.push_back({unit(random), -1, unit(random)});
            Dir.push_back(TPoint3D{unit(random) * 0.2f - 0.1f, 1, unit(random) * 0.2f - 0.1f});
        }
    }
};

TMeshDef& RayMesh() {
    // 224 x 224 cells with two triangles each make 100,352. No other benchmark asks for this size,
    // so the normal and tangent runs never touch this mesh.
    return GridDef(224);
}

// The part shared by both ray benchmarks. The caller decides beforehand whether the mesh has its
// hierarchy, so the loop is the same code in both.
void CastRays(benchmark::State& AState, TMeshDef& AMesh) {
    static const TRays rays;
    const TMatrix3D transform = TMatrix3D::CreateTranslation({0, 0.5f, 0});
    size_t i = 0;
    int64_t hits = 0;
    for (auto _ : AState) {
        TPoint3D point, normal;
        // The rays are used in turn, starting over after 1024. The result is added up as 0 or 1 to
        // give the hit ratio, which should agree between the two benchmarks over the same rays.
        hits += AMesh.RayCastIntersect(rays.From[i % rays.From.size()], rays.Dir[i % rays.Dir.size()],
                                       transform, point, normal);
        benchmark::DoNotOptimize(point);
        ++i;
    }
    AState.SetItemsProcessed(AState.iterations());
    // The maximum with 1 avoids dividing by zero if no iteration was run.
    AState.counters["hit ratio"] = double(hits) / double(std::max<int64_t>(1, AState.iterations()));
}

void BM_RayCastTriangleLoop(benchmark::State& AState) {
    TMeshDef& mesh = RayMesh();
    // The mesh is shared with the hierarchy benchmarks, so the hierarchy is let go before the
    // plain loop is timed.
    mesh.ReleaseBVH();
    CastRays(AState, mesh);
}
BENCHMARK(BM_RayCastTriangleLoop);

void BM_RayCastHierarchy(benchmark::State& AState) {
    TMeshDef& mesh = RayMesh();
    // Acquired outside the timed loop, so its building is not charged to the rays, and released
    // afterwards because the mesh is shared.
    mesh.AcquireBVH();
    CastRays(AState, mesh);
    mesh.ReleaseBVH();
}
BENCHMARK(BM_RayCastHierarchy);

void BM_HierarchyBuild(benchmark::State& AState) {
    TMeshDef& mesh = RayMesh();
    for (auto _ : AState)
        mesh.UpdateBVH();
    mesh.ReleaseBVH();
    // Three indices per triangle.
    AState.counters["triangles"] = double(mesh.GetIndexSource()->Length() / 3);
}
BENCHMARK(BM_HierarchyBuild)->Unit(benchmark::kMillisecond);

// A document of 10k tree nodes (a hundred branches of a hundred) and 1k segments, each naming a
// node read before it.
const std::string& DocumentText() {
    // The text is made once by the engine's own writer: the first ToJSON gives the JSON value, the
    // second its text. Both document benchmarks parse this same string.
    static const std::string text = [] {
        TModelDef model(nullptr, nullptr);
        model.SetId("model");
        std::vector<TTransformDef*> nodes;
        for (int b = 0; b < 100; ++b) {
            auto* branch = new TTransformDef(&model);
            branch->SetId("branch" + std::to_string(b));
            branch->SetTransform(TMatrix3D::CreateTranslation({float(b), 0, 0}));
            model.AddChild(branch);
            // 99 nodes plus the branch itself make a hundred, so a hundred branches give 10,000.
            // The nodes list takes the 9,900 inner ones only.
            for (int n = 0; n < 99; ++n) {
                auto* node = new TTransformDef(branch);
                node->SetId("node" + std::to_string(b) + "_" + std::to_string(n));
                branch->AddChild(node);
                nodes.push_back(node);
            }
        }
        for (int s = 0; s < 1000; ++s) {
            auto* segment = new TSegmentDef(&model);
            segment->SetId("segment" + std::to_string(s));
            // Every ninth node is referenced; the last index is 999 * 9 = 8991, below 9,900. The
            // segments are added after all the branches, so a reader going in order has met the
            // node by then.
            segment->SetReference(nodes[size_t(s) * 9]);
            model.AddChild(segment);
        }
        return model.ToJSON()->ToJSON();
    }();
    return text;
}

void BM_ReadDocument(benchmark::State& AState) {
    const std::string& text = DocumentText();
    for (auto _ : AState) {
        // Parsing is repeated here on purpose: subtracting BM_ParseDocumentOnly's time leaves the
        // cost of building the model, including its destruction at the end of each iteration.
        const auto value = TJSONValue::Parse(text);
        TModelDef model(nullptr, nullptr);
        // The cast is unchecked and relies on the text's root being an object.
        model.FromJSON(*static_cast<const TJSONObject*>(value.get()));
        benchmark::DoNotOptimize(model.GetChildren());
    }
    AState.SetBytesProcessed(AState.iterations() * int64_t(text.size()));
}
BENCHMARK(BM_ReadDocument)->Unit(benchmark::kMillisecond);

void BM_ParseDocumentOnly(benchmark::State& AState) {
    const std::string& text = DocumentText();
    for (auto _ : AState) {
        const auto value = TJSONValue::Parse(text);
        benchmark::DoNotOptimize(value.get());
    }
    AState.SetBytesProcessed(AState.iterations() * int64_t(text.size()));
}
BENCHMARK(BM_ParseDocumentOnly)->Unit(benchmark::kMillisecond);

} // namespace
