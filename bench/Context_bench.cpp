// Hot paths of the context layer: frustum culling of every control each frame, building the
// frustum each frame, and the frame read-back that every viewport does (raw glReadPixels as the
// floor any read-back path is measured against).
#include "lib/context/Vantrel.Context.Frustum.h"
#include "platform/Platform.Gl.h"

#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <cmath>
#include <numbers>
#include <random>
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

} // namespace
