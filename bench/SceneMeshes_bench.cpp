// CPU cost of the scene's meshes per frame: 10,000 instances of a 12-triangle mesh in one draw,
// and 1k / 10k static meshes each drawn from its GPU buffer set, each beside a raw GL loop making
// the same calls for the same geometry (both end the frame with glFinish, so the driver's work is
// in both alike); and the absolute boxes of a 5,000-node mesh tree beside a flat loop over the
// same boxes and matrices.
#include "BenchScenes.h"
#include "GlesContext.h"
#include "TestViewport.h"

#include "lib/context/Vantrel.Context.Buffers.h"
#include "lib/context/Vantrel.Context.Startup.h"
#include "lib/definitions/Vantrel.DefTypes.Mesh.h"
#include "lib/scene/Vantrel.Mesh.h"
#include "lib/utils/Vantrel.Utils.Geometry.h"
#include "platform/gl/Platform.Gl.h"
#include "platform/gl/Platform.GlState.h"
#include "platform/objects/Platform.Threading.h"

#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <cstring>
#include <memory>
#include <vector>

using namespace Vantrel;
using namespace Platform;

namespace {

// Each engine benchmark here has a hand-written counterpart on the same geometry, so the gap
// between the two is what the engine adds. The drawing benchmarks call StartEngine first and then
// build a TEngineScene or a TRawScene in an inner block, which ends the scene before the item
// count is set. Both sides use the two shader texts below: TBenchMaterial registers them with the
// engine, TRawScene compiles them itself. InstanceMatrices gives both sides the same grid of
// translations. The two box benchmarks share TMeshTree and make no GL calls of their own.
constexpr const char* VERTEX = R"(#version 430 compatibility
in vec3 a_Position;
in mat4 a_ModelMatrix;
void main() { gl_Position = a_ModelMatrix * vec4(a_Position * 0.001, 1.0); }
)";

constexpr const char* FRAGMENT = R"(#version 430 compatibility
out vec4 o_Color;
void main() { o_Color = vec4(0.4, 0.2, 0.6, 1.0); }
)";

// Copies the text without its terminating zero, because strlen stops in front of it.
std::vector<std::uint8_t> Code(const char* AText) {
    return {AText, AText + std::strlen(AText)};
}

class TBenchMaterial : public TCustomMaterial {
protected:
    void DoInitialize() override {
        // The variable list at the end is empty because neither shader declares a uniform: the
        // matrix arrives as the vertex attribute a_ModelMatrix.
        FVertexShader = TShaderManager::RegisterShaderFromData(
            "bench.scene.vs", TContextShaderKind::VertexShader, VERTEX,
            {TContextShaderSource::Create(TContextShaderArch::GLSL, Code(VERTEX), {})});
        FPixelShader = TShaderManager::RegisterShaderFromData(
            "bench.scene.ps", TContextShaderKind::PixelShader, FRAGMENT,
            {TContextShaderSource::Create(TContextShaderArch::GLSL, Code(FRAGMENT), {})});
    }
};

class TBenchSource : public TMaterialSource {
    PLATFORM_CLASS(TBenchSource, TMaterialSource)
public:
    explicit TBenchSource(TComponent* AOwner) : TMaterialSource(AOwner) {}

protected:
    TObjectPtr<TMaterial> CreateMaterial() override { return CreateOwned<TBenchMaterial>(); }
};

PLATFORM_IMPLEMENT_CLASS(TBenchSource, "SceneMeshesBench") {}

// Each drawing benchmark calls this on entry, and the benchmark library may enter a function
// several times while it settles on an iteration count, so these steps must bear being repeated in
// one process.
void StartEngine() {
    Gl::EnsureCurrentContext();
    Vantrel::InitializeUnits();
    VantrelTest::RegisterTestGlesContext();
    Gl::CurrentState().Reset();
}

// Lays the translations out in rows of 100, a hundredth apart: index 250 gives x = 0.50 and y =
// 0.02. Up to 10,000 entries both coordinates stay below 1, inside clip space, since the vertex
// shader applies no further projection.
std::vector<TMatrix3D> InstanceMatrices(int ACount) {
    std::vector<TMatrix3D> matrices;
    for (int i = 0; i < ACount; ++i)
        matrices.push_back(TMatrix3D::CreateTranslation({float(i % 100) * 0.01f, float(i / 100) * 0.01f, 0}));
    return matrices;
}

// The engine's side: a scene of meshes under a viewport on a 1 x 1 target.
struct TEngineScene {
    VantrelTest::TTestGlesTarget Target{1, 1, false};
    TObjectPtr<TComponent> Root = CreateOwned<TComponent>(nullptr);
    VantrelTest::TTestViewport* Viewport = Create<VantrelTest::TTestViewport>(Root.get());
    TBenchSource* Source = Create<TBenchSource>(Root.get());
    std::vector<TVantrelMesh*> Meshes;

    TEngineScene() {
        Viewport->Context = Target.Context.get();
        Target.Context->BindDefaultBuffer();
        Target.Context->SetContextSize(0, 0, 1, 1);
        Target.Context->SetProjectionMatrix(TMatrix3D::Identity);
    }
    // The components go first, while the target's buffer is still bound and the shader manager
    // still up. The raw pointers in Viewport, Source and Meshes belong to Root and must not be
    // used after its reset.
    ~TEngineScene() {
        Root.reset();
        Target.Context->UnbindDefaultBuffer();
        TShaderManager::UnInitialize();
    }
    TVantrelMesh* Add(bool AStatic) {
        auto* mesh = Create<TVantrelMesh>(Root.get());
        mesh->SetParent(Viewport);
        mesh->LoadFromDefinition(VantrelBench::UnitCube());
        mesh->SetWrapMode(TMeshWrapMode::Resize);
        mesh->SetMaterialSource(Source);
        if (AStatic)
            mesh->SetIsStatic(true);
        Meshes.push_back(mesh);
        return mesh;
    }
};

// The raw side: the same program, the cube in GL buffers, and an instance buffer.
struct TRawScene {
    VantrelTest::TTestGlesTarget Target{1, 1, false};
    GLuint Program = 0, Vs = 0, Fs = 0, Vbo = 0, Ibo = 0, Instances = 0;

    TRawScene() {
        auto compile = [](GLenum AType, const char* AText) {
            const GLuint shader = glCreateShader(AType);
            glShaderSource(shader, 1, &AText, nullptr);
            glCompileShader(shader);
            return shader;
        };
        Program = glCreateProgram();
        Vs = compile(GL_VERTEX_SHADER, VERTEX);
        Fs = compile(GL_FRAGMENT_SHADER, FRAGMENT);
        glAttachShader(Program, Vs);
        glAttachShader(Program, Fs);
        // Locations set this way take effect only at the next link, so both calls must stand
        // before glLinkProgram. A mat4 attribute fills four locations in a row, here 12 to 15, and
        // Draw uses the same numbers.
        glBindAttribLocation(Program, 0, "a_Position");
        glBindAttribLocation(Program, 12, "a_ModelMatrix");
        glLinkProgram(Program);
        // The definition is needed only until glBufferData has copied its bytes; it is freed when
        // the constructor ends, which is why the vertex stride is saved in VertexSize.
        std::unique_ptr<TMeshDef> cube(VantrelBench::UnitCube());
        glGenBuffers(1, &Vbo);
        glGenBuffers(1, &Ibo);
        // This buffer gets only a name here; each Draw gives it storage sized for its matrices.
        glGenBuffers(1, &Instances);
        glBindBuffer(GL_ARRAY_BUFFER, Vbo);
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(cube->GetVertexSource()->Size()),
                     cube->GetVertexSource()->Buffer(), GL_STATIC_DRAW);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, Ibo);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(cube->GetIndexSource()->Size()),
                     cube->GetIndexSource()->Buffer(), GL_STATIC_DRAW);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
        // The plain GL calls above went past Gl::CurrentState, so it is reset before the
        // framebuffer is bound through it.
        Gl::CurrentState().Reset();
        Gl::CurrentState().BindFramebuffer(GL_FRAMEBUFFER, Target.Context->DefaultBuffer()->Name());
        glViewport(0, 0, 1, 1);
        VertexSize = int(cube->GetVertexSource()->VertexSize());
    }
    // Target is a member and so is destroyed after this body; its framebuffer is unbound before
    // that happens.
    ~TRawScene() {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        for (GLuint* buffer : {&Vbo, &Ibo, &Instances})
            glDeleteBuffers(1, buffer);
        glDeleteProgram(Program);
        glDeleteShader(Vs);
        glDeleteShader(Fs);
        Gl::CurrentState().Reset();
    }
    // One draw of the cube with the matrices given, set up and cleaned up as the engine does.
    void Draw(const TMatrix3D* AMatrices, int ACount) const {
        glUseProgram(Program);
        glBindBuffer(GL_ARRAY_BUFFER, Vbo);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, Ibo);
        // The attribute remembers the buffer bound at this call, so Vbo must still be bound here
        // and Instances may be bound only afterwards.
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, VertexSize, nullptr);
        glEnableVertexAttribArray(0);
        glBindBuffer(GL_ARRAY_BUFFER, Instances);
        // A matrix is 16 floats, 64 bytes, so 10,000 of them upload 640,000 bytes. The upload is
        // repeated in each draw and is part of the time measured.
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(64) * ACount, AMatrices, GL_STREAM_DRAW);
        for (GLuint i = 0; i < 4; ++i) {
            // Each location takes one 16-byte slice of the matrix, at offsets 0, 16, 32 and 48,
            // and GLSL reads each slice as one column.
            glVertexAttribPointer(12 + i, 4, GL_FLOAT, GL_FALSE, 64,
                                  static_cast<const char*>(nullptr) + 16 * i);
            glEnableVertexAttribArray(12 + i);
            // A divisor of 1 moves on to the next matrix once per instance; with 0 it would move
            // on with each vertex.
            glVertexAttribDivisor(12 + i, 1);
        }
        // 36 indices are the cube's 12 triangles of three. The count and the 32-bit index type
        // must match what UnitCube delivers.
        glDrawElementsInstanced(GL_TRIANGLES, 36, GL_UNSIGNED_INT, nullptr, ACount);
        // Divisors and enabled arrays outlast the draw, so they are put back; otherwise a later
        // draw using these locations would still read the instance buffer.
        for (GLuint i = 0; i < 4; ++i) {
            glVertexAttribDivisor(12 + i, 0);
            glDisableVertexAttribArray(12 + i);
        }
        glDisableVertexAttribArray(0);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
        glUseProgram(0);
    }
    int VertexSize = 0;
};

void BM_MeshTenThousandInstances(benchmark::State& AState) {
    StartEngine();
    {
        TEngineScene scene;
        TVantrelMesh* mesh = scene.Add(false);
        // The mesh itself is one of the 10,000, so only 9,999 are added; the item count below
        // relies on that sum.
        for (const TMatrix3D& matrix : InstanceMatrices(9999))
            mesh->AddInstance(matrix);
        for (auto _ : AState) {
            mesh->RenderInternal();
            glFinish();
        }
    }
    AState.SetItemsProcessed(AState.iterations() * 10000);
}
BENCHMARK(BM_MeshTenThousandInstances)->Unit(benchmark::kMicrosecond);

void BM_RawTenThousandInstances(benchmark::State& AState) {
    StartEngine();
    {
        TRawScene scene;
        // The matrices are built once, outside the timed loop, so only their upload and the draw
        // are repeated.
        const std::vector<TMatrix3D> matrices = InstanceMatrices(10000);
        for (auto _ : AState) {
            scene.Draw(matrices.data(), 10000);
            glFinish();
        }
    }
    AState.SetItemsProcessed(AState.iterations() * 10000);
}
BENCHMARK(BM_RawTenThousandInstances)->Unit(benchmark::kMicrosecond);

void BM_StaticMeshesRender(benchmark::State& AState) {
    StartEngine();
    const int count = static_cast<int>(AState.range(0));
    {
        TEngineScene scene;
        // Uses the same grid formula as InstanceMatrices, so mesh i stands where the raw loop
        // draws its matrix i.
        for (int i = 0; i < count; ++i)
            scene.Add(true)->Position()->SetPoint({float(i % 100) * 0.01f, float(i / 100) * 0.01f, 0});
        // Runs the queued synchronised calls until none is left, so that work queued while the
        // scene was built does not fall into the timed frames.
        while (CheckSynchronize()) {
        }
        // The kept object is made anew in each iteration and lives to its end, so its setup and
        // its destructor are timed with the frame.
        for (auto _ : AState) {
            // As a viewport's frame draws them.
            const Gl::TKeptDrawBindings kept;
            for (TVantrelMesh* mesh : scene.Meshes)
                mesh->RenderInternal();
            glFinish();
        }
    }
    AState.SetItemsProcessed(AState.iterations() * count);
}
BENCHMARK(BM_StaticMeshesRender)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_RawStaticDraws(benchmark::State& AState) {
    StartEngine();
    const int count = static_cast<int>(AState.range(0));
    {
        TRawScene scene;
        const std::vector<TMatrix3D> matrices = InstanceMatrices(count);
        for (auto _ : AState) {
            // Each cube gets a full Draw with its own binds and a one-matrix upload; nothing is
            // shared between neighbours.
            for (int i = 0; i < count; ++i)
                scene.Draw(&matrices[std::size_t(i)], 1);
            glFinish();
        }
    }
    AState.SetItemsProcessed(AState.iterations() * count);
}
BENCHMARK(BM_RawStaticDraws)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// A four-way mesh tree of 5,000 nodes, each with a cube of data, placed apart.
struct TMeshTree {
    TObjectPtr<TComponent> Root = CreateOwned<TComponent>(nullptr);
    std::vector<TVantrelMesh*> Nodes;

    TMeshTree() {
        // Node i hangs under node (i - 1) / 4: nodes 1 to 4 under 0, node 5 under 1, node 4999
        // under 1249. The parent's index is always lower, so it is already in Nodes when its child
        // looks it up.
        for (int i = 0; i < 5000; ++i) {
            auto* mesh = Create<TVantrelMesh>(Root.get());
            if (i > 0)
                mesh->SetParent(Nodes[std::size_t((i - 1) / 4)]);
            mesh->SetWrapMode(TMeshWrapMode::Resize);
            TMeshData& data = *mesh->MeshData();
            // Two opposite corners are enough to give a box from (0, 0, 0) to (1, 1, 1); no
            // triangles are needed, as nothing is drawn.
            data.VertexBuffer().SetLength(2);
            data.VertexBuffer().SetVertex(0, {0, 0, 0});
            data.VertexBuffer().SetVertex(1, {1, 1, 1});
            mesh->Position()->SetPoint({float(i % 7), float(i % 5), float(i % 3)});
            Nodes.push_back(mesh);
        }
    }
};

void BM_MeshTreeAbsoluteBoxes(benchmark::State& AState) {
    TMeshTree tree;
    // Nothing in the tree moves between iterations, so this measures repeated queries on a tree at
    // rest, not the cost after a change.
    for (auto _ : AState)
        for (TVantrelMesh* node : tree.Nodes)
            benchmark::DoNotOptimize(node->GetAbsoluteBoundingBox());
    AState.SetItemsProcessed(AState.iterations() * 5000);
}
BENCHMARK(BM_MeshTreeAbsoluteBoxes)->Unit(benchmark::kMicrosecond);

// The anchor: each node's own box through its absolute matrix, from flat arrays.
void BM_FlatAbsoluteBoxes(benchmark::State& AState) {
    TMeshTree tree;
    std::vector<TBoundingBox> boxes;
    std::vector<TMatrix3D> matrices;
    // Boxes and matrices are gathered before timing starts, so the loop below pays for the
    // transform alone and not for walking up the parents.
    for (TVantrelMesh* node : tree.Nodes) {
        boxes.push_back(node->MeshData()->GetBoundingBox());
        matrices.push_back(node->AbsoluteMatrix());
    }
    for (auto _ : AState)
        for (std::size_t i = 0; i < boxes.size(); ++i)
            benchmark::DoNotOptimize(TBoundingBoxHelper::Transform(boxes[i], matrices[i]));
    AState.SetItemsProcessed(AState.iterations() * 5000);
}
BENCHMARK(BM_FlatAbsoluteBoxes)->Unit(benchmark::kMicrosecond);

} // namespace
