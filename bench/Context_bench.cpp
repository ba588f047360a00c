// Hot paths of the context layer: frustum culling of every control each frame, building the
// frustum each frame, the frame read-back that every viewport does (raw glReadPixels as the
// floor any read-back path is measured against), and the platform's draw call with its check of
// the indices (a raw walk over every index as the anchor).
#include "lib/context/Vantrel.Context.Frustum.h"
#include "platform/gl/Platform.Gl.h"
#include "platform/scene3d/Platform.Context3D.h"

#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <utility>
#include <vector>

using namespace Vantrel;
using Platform::TBoundingBox;
using Platform::TMatrix3D;
using Platform::TPoint3D;

namespace {

std::vector<TBoundingBox> RandomBoxes(int ACount) {
    std::mt19937 random(7);
    std::uniform_real_distribution<float> position(-200, 200), size(0.1f, 10);
    std::vector<TBoundingBox> boxes;
    for (int i = 0; i < ACount; ++i) {
        const TPoint3D at{position(random), position(random), position(random)};
        boxes.push_back(TBoundingBox::Create(at, at + TPoint3D{size(random), size(random), size(random)}));
    }
    return boxes;
}

void BM_FrustumCullBoxes(benchmark::State& AState) {
    const auto frustum =
        TVantrelFrustum::Create(60, 16.0f / 9.0f, 1, 500, {0, 0, 0}, {0, 0, -1}, {0, 1, 0}, {1, 0, 0});
    const auto boxes = RandomBoxes(10000);
    for (auto _ : AState) {
        int visible = 0;
        for (const auto& box : boxes)
            visible += frustum.IsAABBInFrustum(box);
        benchmark::DoNotOptimize(visible);
    }
    AState.SetItemsProcessed(AState.iterations() * static_cast<int64_t>(boxes.size()));
}
BENCHMARK(BM_FrustumCullBoxes);

// The anchor: the same rule as a plain loop over the planes, each taking only the two corners
// that bound the box's side of it (the one farthest in front and the one farthest behind). A box
// crossing a plane counts as visible at once; one wholly behind a plane is culled.
void BM_FrustumCullBoxesPlainLoop(benchmark::State& AState) {
    const auto frustum =
        TVantrelFrustum::Create(60, 16.0f / 9.0f, 1, 500, {0, 0, 0}, {0, 0, -1}, {0, 1, 0}, {1, 0, 0});
    const auto boxes = RandomBoxes(10000);
    const auto& planes = frustum.Planes();
    auto side = [](const Platform::TVector3D& p, float x, float y, float z) {
        return p.X * x + p.Y * y + p.Z * z + p.W;
    };
    auto visible = [&](const TBoundingBox& box) {
        const TPoint3D lo = box.TopLeftNear(), hi = box.BottomRightFar();
        for (const auto& p : planes) {
            const float front = side(p, p.X > 0 ? hi.X : lo.X, p.Y > 0 ? hi.Y : lo.Y, p.Z > 0 ? hi.Z : lo.Z);
            const float back = side(p, p.X > 0 ? lo.X : hi.X, p.Y > 0 ? lo.Y : hi.Y, p.Z > 0 ? lo.Z : hi.Z);
            if (!(front > 0))
                return false;
            if (!(back > 0))
                return true;
        }
        return true;
    };
    int mismatches = 0;
    for (const auto& box : boxes)
        mismatches += visible(box) != frustum.IsAABBInFrustum(box);
    if (mismatches) {
        AState.SkipWithError("the plain loop and the frustum disagree");
        return;
    }
    for (auto _ : AState) {
        int count = 0;
        for (const auto& box : boxes)
            count += visible(box);
        benchmark::DoNotOptimize(count);
    }
    AState.SetItemsProcessed(AState.iterations() * static_cast<int64_t>(boxes.size()));
}
BENCHMARK(BM_FrustumCullBoxesPlainLoop);

void BM_FrustumFromMatrices(benchmark::State& AState) {
    const TPoint3D eye{3, -2, 5};
    const auto view = TMatrix3D::CreateLookAtRH(eye, {0, 0, 0}, {0, -1, 0});
    const auto projection =
        TMatrix3D::CreatePerspectiveFovRH(float(std::numbers::pi / 4), 16.0f / 9.0f, 1.0f, 1000.0f);
    for (auto _ : AState)
        benchmark::DoNotOptimize(TVantrelFrustum::Create(projection, view, eye));
}
BENCHMARK(BM_FrustumFromMatrices);

// One frame read back as BGRA bytes, the layout frame bitmaps keep.
void BM_RawFrameReadback(benchmark::State& AState) {
    Platform::Gl::EnsureCurrentContext();
    const int width = static_cast<int>(AState.range(0)), height = static_cast<int>(AState.range(1));
    GLuint texture = 0, framebuffer = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    glClearColor(0.2f, 0.4f, 0.6f, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    for (auto _ : AState) {
        glReadPixels(0, 0, width, height, GL_BGRA, GL_UNSIGNED_BYTE, pixels.data());
        benchmark::DoNotOptimize(pixels.data());
    }
    AState.SetBytesProcessed(AState.iterations() * static_cast<int64_t>(pixels.size()));
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &framebuffer);
    glDeleteTextures(1, &texture);
}
BENCHMARK(BM_RawFrameReadback)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond);

// A context whose back end draws nothing, so a draw costs only the platform's own work.
struct TDrawSetup {
    static constexpr int COUNT = 65536;
    Platform::TVertexBuffer Vertices{{Platform::TVertexFormat::Vertex}, COUNT};
    Platform::TIndexBuffer Indices{COUNT, Platform::TIndexFormat::UInt32};
    Platform::TObjectPtr<Platform::TContext3D> Context = Platform::CreateOwned<Platform::TContext3D>(
        static_cast<Platform::TTexture*>(nullptr), Platform::TMultisample::None, false);

    TDrawSetup() {
        for (int i = 0; i < COUNT; ++i)
            Indices.SetIndex(i, std::uint32_t(COUNT - 1 - i));
    }
};

// The draw call on buffers: the index buffer keeps its largest index, so a draw checks one value.
void BM_DrawIndexBufferCachedCheck(benchmark::State& AState) {
    TDrawSetup setup;
    for (auto _ : AState)
        setup.Context->DrawTriangles(setup.Vertices, setup.Indices, nullptr, 1);
    AState.SetItemsProcessed(AState.iterations());
}
BENCHMARK(BM_DrawIndexBufferCachedCheck);

// The draw call on raw index memory, which walks every index on every draw.
void BM_DrawRawIndicesWalk(benchmark::State& AState) {
    TDrawSetup setup;
    const auto& vertices = setup.Vertices;
    const auto& indices = setup.Indices;
    for (auto _ : AState)
        setup.Context->DrawPrimitives(Platform::TPrimitivesKind::Triangles, vertices.Buffer(),
                                      indices.Buffer(), vertices.GetVertexDeclarations(),
                                      int(vertices.VertexSize()), vertices.Length(), 4, indices.Length(),
                                      nullptr, 1);
    AState.SetItemsProcessed(AState.iterations());
}
BENCHMARK(BM_DrawRawIndicesWalk);

// Anchor: the walk the draw call used to make on every draw, as a plain loop.
void BM_RawIndexWalk(benchmark::State& AState) {
    TDrawSetup setup;
    const auto* first = reinterpret_cast<const std::uint32_t*>(std::as_const(setup.Indices).Buffer());
    const auto count = std::uint32_t(setup.Vertices.Length());
    for (auto _ : AState) {
        const bool within = std::all_of(first, first + TDrawSetup::COUNT,
                                        [count](std::uint32_t AIndex) { return AIndex < count; });
        benchmark::DoNotOptimize(within);
    }
    AState.SetItemsProcessed(AState.iterations());
}
BENCHMARK(BM_RawIndexWalk);

} // namespace
