// The sky box on llvmpipe: one frame of the procedural, the cube-map and the blank sky at 512 x 512
// and 1280 x 720, each beside the same cube drawn with a pass-through fragment shader (the
// anchor: what the cube costs before the sky's own shading), all through the engine's draw and
// ended with glFinish. And a 64 x 64 x 64 cube rebuilt into its mesh data beside a plain loop
// filling arrays of the same layout.
#include "../tests/materials/SkyReference.h"
#include "GlesContext.h"
#include "TestViewport.h"

#include "lib/context/Vantrel.Context.Startup.h"
#include "lib/scene/Vantrel.SkyBox.h"
#include "platform/gl/Platform.Gl.h"
#include "platform/gl/Platform.GlState.h"
#include "platform/io/Platform.Graphics.h"
#include "platform/objects/Platform.Threading.h"

#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <cstring>
#include <vector>

using namespace Vantrel;
using namespace Platform;

namespace {

constexpr const char* PASS_VERTEX = R"(#version 430
uniform vec4 _MVPMatrix[4];
in vec3 a_Position;
void main() {
  vec4 p = vec4(a_Position, 1.0);
  gl_Position = vec4(dot(_MVPMatrix[0], p), dot(_MVPMatrix[1], p), dot(_MVPMatrix[2], p), dot(_MVPMatrix[3], p));
}
)";

constexpr const char* PASS_FRAGMENT = R"(#version 430
out vec4 o_Color;
void main() { o_Color = vec4(0.2, 0.4, 0.6, 1.0); }
)";

std::vector<std::uint8_t> Code(const char* AText) {
    return {AText, AText + std::strlen(AText)};
}

class TPassThroughMaterial : public TCustomMaterial {
protected:
    void DoInitialize() override {
        FVertexShader = TShaderManager::RegisterShaderFromData(
            "bench.sky.pass.vs", TContextShaderKind::VertexShader, PASS_VERTEX,
            {TContextShaderSource::Create(
                TContextShaderArch::GLSL, Code(PASS_VERTEX),
                {TContextShaderVariable::Create("MVPMatrix", TContextShaderVariableKind::Matrix, 0, 4)})});
        FPixelShader = TShaderManager::RegisterShaderFromData(
            "bench.sky.pass.ps", TContextShaderKind::PixelShader, PASS_FRAGMENT,
            {TContextShaderSource::Create(TContextShaderArch::GLSL, Code(PASS_FRAGMENT), {})});
    }
};

class TPassThroughSource : public TMaterialSource {
    PLATFORM_CLASS(TPassThroughSource, TMaterialSource)
public:
    explicit TPassThroughSource(TComponent* AOwner) : TMaterialSource(AOwner) {}

protected:
    TObjectPtr<TMaterial> CreateMaterial() override { return CreateOwned<TPassThroughMaterial>(); }
};

PLATFORM_IMPLEMENT_CLASS(TPassThroughSource, "SkyBoxBench") {}

void StartEngine() {
    Gl::EnsureCurrentContext();
    Vantrel::InitializeUnits();
    VantrelTest::RegisterTestGlesContext();
    Gl::CurrentState().Reset();
}

// A sky box filling a target of the given size, seen from inside a little above the horizon.
struct TSkyScene {
    VantrelTest::TTestGlesTarget Target;
    TObjectPtr<TComponent> Root = CreateOwned<TComponent>(nullptr);
    VantrelTest::TTestViewport* Viewport = Create<VantrelTest::TTestViewport>(Root.get());
    TVantrelSkyBox* Sky = Create<TVantrelSkyBox>(Root.get());
    TPassThroughSource* PassThrough = Create<TPassThroughSource>(Root.get());

    TSkyScene(int AWidth, int AHeight) : Target(AWidth, AHeight, false) {
        Viewport->Context = Target.Context.get();
        Sky->SetParent(Viewport);
        Target.Context->BindDefaultBuffer();
        Target.Context->SetContextSize(0, 0, AWidth, AHeight);
        Target.Context->SetContextState(TContextState::csZTestOff);
        Target.Context->SetProjectionMatrix(VantrelTest::Sky::TCamera::Projection());
        Target.Context->SetCameraMatrix(VantrelTest::Sky::TCamera::Looking({0.3, -0.4, -1}).View());
        const TAlphaColor colors[] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFF00, 0xFFFF00FF, 0xFF00FFFF};
        for (int face = 0; face < 6; ++face) {
            TBitmap picture(512, 512);
            picture.Clear(colors[face]);
            Sky->SetTexture(TVantrelCubeMapFace(face), &picture);
        }
    }
    ~TSkyScene() {
        Root.reset();
        Target.Context->UnbindDefaultBuffer();
        TShaderManager::UnInitialize();
    }
};

// Arguments: width, height, mode (0 cube map, 1 procedural, 2 blank, 3 the pass-through anchor).
void BM_SkyBoxFrame(benchmark::State& AState) {
    StartEngine();
    {
        TSkyScene scene(int(AState.range(0)), int(AState.range(1)));
        if (AState.range(2) == 3)
            scene.Sky->SetMaterialSource(scene.PassThrough);
        else
            scene.Sky->SetMode(TVantrelSkyBoxMode(AState.range(2)));
        scene.Sky->RenderInternal(); // the programs are linked and the cube map filled once
        glFinish();
        for (auto _ : AState) {
            scene.Sky->RenderInternal();
            glFinish();
        }
    }
    const char* const names[] = {"cube map", "procedural", "blank", "pass-through anchor"};
    AState.SetLabel(names[AState.range(2)]);
    AState.SetItemsProcessed(AState.iterations() * AState.range(0) * AState.range(1));
}
BENCHMARK(BM_SkyBoxFrame)
    ->ArgsProduct({{512}, {512}, {3, 0, 1, 2}})
    ->Args({1280, 720, 3})
    ->Args({1280, 720, 0})
    ->Args({1280, 720, 1})
    ->Args({1280, 720, 2})
    ->Unit(benchmark::kMillisecond);

constexpr int SUBDIVISIONS = 64;

void BM_CubeRebuild(benchmark::State& AState) {
    StartEngine();
    TObjectPtr<TComponent> root = CreateOwned<TComponent>(nullptr);
    auto* cube = Create<TVantrelCube>(root.get());
    cube->SetSubdivisionsWidth(SUBDIVISIONS);
    cube->SetSubdivisionsHeight(SUBDIVISIONS);
    cube->SetSubdivisionsDepth(SUBDIVISIONS);
    for (auto _ : AState) {
        cube->RebuildMesh(false);
        benchmark::DoNotOptimize(cube->MeshData()->VertexBuffer().Buffer());
    }
    AState.SetItemsProcessed(AState.iterations() * cube->MeshData()->VertexBuffer().Length());
    root.reset();
    while (CheckSynchronize()) {
    }
}
BENCHMARK(BM_CubeRebuild)->Unit(benchmark::kMillisecond);

// The anchor: the same vertices (position, normal, float colour, texture coordinates, binormal,
// tangent: 18 floats) and indices written by plain loops into arrays sized once per rebuild.
void BM_PlainCubeLoop(benchmark::State& AState) {
    const int n = SUBDIVISIONS;
    const int quads = 2 * 3 * n * n;
    constexpr int stride = 18;
    const float step = 1.0f / n;
    for (auto _ : AState) {
        std::vector<float> vertices(std::size_t(quads) * 4 * stride);
        std::vector<std::uint32_t> indices(std::size_t(quads) * 6);
        int q = 0;
        for (int face = 0; face < 6; ++face)
            for (int i = 0; i < n; ++i)
                for (int j = 0; j < n; ++j, ++q) {
                    const float u = -0.5f + step * float(i), v = -0.5f + step * float(j);
                    for (int k = 0; k < 4; ++k) {
                        float* p = &vertices[(std::size_t(q) * 4 + std::size_t(k)) * stride];
                        const float du = (k == 1 || k == 2) ? step : 0, dv = k >= 2 ? step : 0;
                        p[0] = u + du, p[1] = -0.5f, p[2] = v + dv;                        // position
                        p[3] = 0, p[4] = -1, p[5] = 0;                                     // normal
                        p[6] = 1, p[7] = 0, p[8] = 0, p[9] = 1;                            // colour
                        p[10] = p[0] + 0.5f, p[11] = p[2] + 0.5f;                          // texture
                        p[12] = 0, p[13] = 0, p[14] = -1, p[15] = 1, p[16] = 0, p[17] = 0; // frame
                    }
                    const std::uint32_t b = std::uint32_t(q) * 4;
                    const std::uint32_t order[6] = {b, b + 2, b + 1, b, b + 3, b + 2};
                    std::memcpy(&indices[std::size_t(q) * 6], order, sizeof order);
                }
        benchmark::DoNotOptimize(vertices.data());
        benchmark::DoNotOptimize(indices.data());
    }
    AState.SetItemsProcessed(AState.iterations() * quads * 4);
}
BENCHMARK(BM_PlainCubeLoop)->Unit(benchmark::kMillisecond);

} // namespace
