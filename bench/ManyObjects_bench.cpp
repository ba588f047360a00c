// Many objects per frame: 1k and 10k static meshes (a cube each, from its GPU buffer set) drawn
// with their materials (eight default material sources, lit by one light, each its own colour),
// beside a raw GL loop drawing the same cubes with the same programs: each material's block
// uploaded once, then per cube the program, the block's binding, the vertex array (one for all
// the cubes, which are alike), its matrix as the constant value of the instance attribute, its
// normal matrix into the program's uniform and the draw. Both
// end the frame with glFinish, so the driver's work is in both alike; the CPU column is the whole process's.
// Both count the heap allocations (operator new) made per draw while timed: allocs_per_draw, 0 on
// the engine's side. Both run with the same fixed C heap thresholds (SameHeapForBothSides).
// The interleaved rows' second argument: 0, no shadows; else the materials take shadows from one
// linked shadow-map pass (never run, as its log line says: it binds no map), their pools holding
// that pass's entry alone (1), or also the seven empty shadow-map entries a material held
// whatever was linked (8), as before a material kept entries only for what its program reads.
#include "AllocationCount.h"
#include "BenchScenes.h"
#include "CpuClock.h"
#include "GlesContext.h"
#include "TestViewport.h"

#include "lib/context/Vantrel.Context.Shader.h"
#include "lib/context/Vantrel.Context.Startup.h"
#include "lib/definitions/Vantrel.DefTypes.Mesh.h"
#include "lib/materials/Vantrel.Material.Default.Source.h"
#include "lib/materials/Vantrel.Material.Default.h"
#include "lib/pipeline/Vantrel.Controller.Passes.SMStoreDepth.h"
#include "lib/scene/Vantrel.Mesh.h"
#include "platform/gl/Platform.Gl.h"
#include "platform/gl/Platform.GlState.h"
#include "platform/objects/Platform.Threading.h"

#include <benchmark/benchmark.h>
#include <epoxy/gl.h>
#include <malloc.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace Vantrel;
using namespace Platform;

namespace {

constexpr int MATERIALS = 8;

// Both sides draw through the same driver, which takes its per-frame memory from the C heap and
// gives it back at the frame's end. The C library raises its thresholds for handing memory back
// to the kernel only after the first large block is freed, so whichever side ran first paid page
// faults on every frame (about 1,700 a frame at 1k cubes) and the other did not. Fixed thresholds
// give both sides the same heap from the start.
void SameHeapForBothSides() {
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
}

void StartEngine() {
    SameHeapForBothSides();
    Gl::EnsureCurrentContext();
    Vantrel::InitializeUnits();
    VantrelTest::RegisterTestGlesContext();
    Gl::CurrentState().Reset();
}

TMatrix3D Placement(int AIndex) {
    return TMatrix3D::CreateScaling({0.004f, 0.004f, 0.004f}) *
           TMatrix3D::CreateTranslation(
               {float(AIndex % 100) * 0.01f - 0.5f, float(AIndex / 100 % 100) * 0.01f - 0.5f, 0});
}

// The scene: N static cubes under a viewport on a 64 x 64 target, eight materials, one light.
struct TScene {
    VantrelTest::TTestGlesTarget Target{64, 64, true};
    TObjectPtr<TComponent> Root = CreateOwned<TComponent>(nullptr);
    VantrelTest::TTestViewport* Viewport = Create<VantrelTest::TTestViewport>(Root.get());
    std::vector<TVantrelDefaultMaterialSource*> Sources;
    std::vector<TVantrelMesh*> Meshes;

    // AShadowEntries: 0 no shadows; else shadows with one linked pass and that many shadow-map
    // entries in each pool.
    explicit TScene(int ACount, int AShadowEntries = 0) {
        Viewport->Context = Target.Context.get();
        auto* context = Target.Context.get();
        context->BindDefaultBuffer();
        context->SetContextSize(0, 0, 64, 64);
        context->SetProjectionMatrix(TMatrix3D::Identity);
        context->AddLight(VantrelBench::FrontLight());
        auto* shadow = AShadowEntries > 0 ? Create<TVantrelRenderPassSMStoreDepth>(Root.get()) : nullptr;
        for (int i = 0; i < MATERIALS; ++i) {
            auto* source = Create<TVantrelDefaultMaterialSource>(Root.get());
            source->SetUseLighting(true);
            source->SetDiffuseF({0.2f + 0.1f * float(i), 0.5f, 0.9f - 0.1f * float(i), 1});
            if (shadow) {
                source->SetShadows(true);
                source->SetMainShadowMapPass(shadow);
                for (int e = 1; e < AShadowEntries; ++e) {
                    TVantrelBitmapPoolEntry* entry = source->Bitmaps()->Add();
                    entry->SetDisplayName("ShadowMapTexture" + std::to_string(e));
                    entry->SetIsDynamic(true);
                }
            }
            Sources.push_back(source);
        }
        for (int i = 0; i < ACount; ++i) {
            auto* mesh = Create<TVantrelMesh>(Root.get());
            mesh->SetParent(Viewport);
            mesh->LoadFromDefinition(VantrelBench::UnitCube());
            mesh->SetWrapMode(TMeshWrapMode::Original);
            mesh->SetMaterialSource(Sources[std::size_t(i % MATERIALS)]);
            mesh->SetIsStatic(true);
            const TMatrix3D place = Placement(i);
            mesh->Position()->SetPoint({place.m41, place.m42, place.m43});
            mesh->Scale()->SetPoint({place.m11, place.m22, place.m33});
            Meshes.push_back(mesh);
        }
        while (CheckSynchronize()) {
        }
    }
    ~TScene() {
        Root.reset();
        Target.Context->UnbindDefaultBuffer();
        TShaderManager::UnInitialize();
    }
    // Kept out of line so that a profiler can tell the two sides' frames apart. The meshes are
    // drawn as the viewport's frame draws them: its list walk, under the frame's kept bindings.
    [[gnu::noinline]] void Frame() {
        const Gl::TKeptDrawBindings kept;
        const std::size_t count = Meshes.size();
        for (std::size_t i = 0; i < count; ++i) {
            TControl3D::PrefetchAhead([this](std::size_t AAt) { return Meshes[AAt]; }, i, count);
            Meshes[i]->RenderInternal();
        }
        glFinish();
    }
};

void BM_EngineStaticMeshes(benchmark::State& AState) {
    StartEngine();
    {
        TScene scene(int(AState.range(0)));
        scene.Frame();
        const VantrelBench::TAllocationCount allocations("allocs_per_draw");
        for (auto _ : AState)
            scene.Frame();
        allocations.Report(AState, double(AState.range(0)));
    }
    AState.SetItemsProcessed(AState.iterations() * AState.range(0));
}
BENCHMARK(BM_EngineStaticMeshes)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();

// The same cubes in raw GL with the programs the materials linked and the blocks they filled.
struct TRawCubes {
    TScene& Scene;
    std::vector<GLuint> Programs, Blocks = std::vector<GLuint>(MATERIALS);
    std::vector<GLint> NormalLocations;
    GLuint Vbo = 0, Ibo = 0, Array = 0;
    std::vector<TMatrix3D> Matrices, Normals;

    explicit TRawCubes(TScene& AScene) : Scene(AScene) {
        glGenBuffers(MATERIALS, Blocks.data());
        for (int m = 0; m < MATERIALS; ++m) {
            TVantrelDefaultMaterial* material = Scene.Sources[std::size_t(m)]->DefaultMaterial();
            Programs.push_back(GLuint(material->FindOwnProgram()->Prog()));
            NormalLocations.push_back(glGetUniformLocation(Programs.back(), "_DrawModelNormalMatrix"));
            glBindBuffer(GL_UNIFORM_BUFFER, Blocks[std::size_t(m)]);
            glBufferData(GL_UNIFORM_BUFFER, sizeof(TVantrelShaderData), &material->ShaderData(),
                         GL_DYNAMIC_DRAW);
        }
        glBindBuffer(GL_UNIFORM_BUFFER, 0);
        std::unique_ptr<TMeshDef> cube(VantrelBench::UnitCube());
        const GLsizei stride = GLsizei(cube->GetVertexSource()->VertexSize());
        glGenBuffers(1, &Vbo);
        glGenBuffers(1, &Ibo);
        glBindBuffer(GL_ARRAY_BUFFER, Vbo);
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(cube->GetVertexSource()->Size()),
                     cube->GetVertexSource()->Buffer(), GL_STATIC_DRAW);
        // The cubes are alike: one vertex array serves them all.
        glGenVertexArrays(1, &Array);
        glBindVertexArray(Array);
        glBindBuffer(GL_ARRAY_BUFFER, Vbo);
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, stride, nullptr);
        glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, stride, static_cast<const char*>(nullptr) + 12);
        glVertexAttribPointer(6, 2, GL_FLOAT, GL_FALSE, stride, static_cast<const char*>(nullptr) + 24);
        for (GLuint location : {0u, 1u, 6u})
            glEnableVertexAttribArray(location);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, Ibo);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(cube->GetIndexSource()->Size()),
                     cube->GetIndexSource()->Buffer(), GL_STATIC_DRAW);
        glBindVertexArray(0);
        for (TVantrelMesh* mesh : Scene.Meshes) {
            Matrices.push_back(mesh->AbsoluteMatrix());
            Normals.push_back(Matrices.back().Inverse().Transpose());
        }
        Gl::CurrentState().Reset();
    }
    ~TRawCubes() {
        glBindVertexArray(0);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glUseProgram(0);
        glDeleteVertexArrays(1, &Array);
        glDeleteBuffers(MATERIALS, Blocks.data());
        for (GLuint* buffer : {&Vbo, &Ibo})
            glDeleteBuffers(1, buffer);
        Gl::CurrentState().Reset();
    }
    [[gnu::noinline]] void Frame() {
        const std::size_t count = Matrices.size();
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t m = i % MATERIALS;
            glUseProgram(Programs[m]);
            glBindBufferBase(GL_UNIFORM_BUFFER, 0, Blocks[m]);
            glBindVertexArray(Array);
            const float* matrix = &Matrices[i].m11;
            for (GLuint row = 0; row < 4; ++row)
                glVertexAttrib4fv(12 + row, matrix + 4 * row);
            glUniformMatrix4fv(NormalLocations[m], 1, GL_FALSE, &Normals[i].m11);
            glDrawElements(GL_TRIANGLES, 36, GL_UNSIGNED_INT, nullptr);
        }
        glFinish();
    }
};

void BM_RawStaticMeshes(benchmark::State& AState) {
    StartEngine();
    const int count = int(AState.range(0));
    {
        TScene scene(count);
        scene.Frame(); // the programs are linked and the blocks filled by the engine once
        TRawCubes raw(scene);
        const VantrelBench::TAllocationCount allocations("allocs_per_draw");
        for (auto _ : AState)
            raw.Frame();
        allocations.Report(AState, double(count));
    }
    AState.SetItemsProcessed(AState.iterations() * count);
}
BENCHMARK(BM_RawStaticMeshes)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// Both sides in one iteration, a frame each, timed apart: a burst of load on a shared machine
// then falls on both alike. Reports the ratio of the two sides' median frame times
// (engine_over_raw) and of their tenth percentiles (engine_over_raw_p10).
void BM_InterleavedStaticMeshes(benchmark::State& AState) {
    StartEngine();
    const int count = int(AState.range(0));
    std::vector<double> engine, raw;
    {
        TScene scene(count, int(AState.range(1)));
        scene.Frame();
        TRawCubes cubes(scene);
        for (auto _ : AState) {
            const double start = VantrelBench::CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
            scene.Frame();
            const double middle = VantrelBench::CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
            // The raw side leaves GL as it likes: the engine's view of the bindings starts over.
            Gl::CurrentState().Reset();
            cubes.Frame();
            Gl::CurrentState().Reset();
            engine.push_back(middle - start);
            raw.push_back(VantrelBench::CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - middle);
        }
    }
    auto at = [](std::vector<double>& AValues, double AShare) {
        auto nth = AValues.begin() + std::ptrdiff_t(double(AValues.size() - 1) * AShare);
        std::nth_element(AValues.begin(), nth, AValues.end());
        return *nth;
    };
    if (!engine.empty()) {
        AState.counters["engine_over_raw"] = at(engine, 0.5) / at(raw, 0.5);
        AState.counters["engine_over_raw_p10"] = at(engine, 0.1) / at(raw, 0.1);
    }
    AState.SetItemsProcessed(AState.iterations() * count * 2);
}
BENCHMARK(BM_InterleavedStaticMeshes)
    ->Args({1000, 0})
    ->Args({10000, 0})
    ->Args({1000, 1})
    ->Args({1000, 8})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();

} // namespace
