// The frame read-back every viewport does once a frame (DoCopyToBits: BGRA read, rows turned
// upright into the frame bitmap) beside a raw glReadPixels of the same frame into one buffer, and
// a large RGBA upload through the engine's texture bitmap beside a raw glTexSubImage2D.
#include "GlesContext.h"

#include "lib/Vantrel.Engine.h"
#include "platform/gl/Platform.Gl.h"
#include "platform/gl/Platform.GlState.h"

#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <cstdint>
#include <memory>
#include <vector>

using namespace Vantrel;
using namespace Platform;

namespace {

// Run first by each benchmark below, because a filter may pick any one of them to run alone. The
// library may also enter a benchmark function several times while settling its iteration count, so
// these calls must bear repeating within one process.
void StartEngine() {
    Gl::EnsureCurrentContext();
    Vantrel::Initialize();
    Gl::CurrentState().Reset();
}

void BM_CopyToBits(benchmark::State& AState) {
    StartEngine();
    const int width = static_cast<int>(AState.range(0));
    const int height = static_cast<int>(AState.range(1));
    VantrelTest::TTestGlesTarget target(width, height, false);
    target.Context->BindDefaultBuffer();
    target.Context->Clear({TClearTarget::Color}, 0xFF336699, 1, 0);
    target.Context->UnbindDefaultBuffer();
    TBitmap frame(width, height);
    for (auto _ : AState) {
        // Mapping and unmapping belong to the measured cost, as the bitmap is mapped afresh for
        // each frame. The copy is given the mapped pitch, so it need not assume that rows are
        // width * 4 bytes apart.
        TBitmapData data;
        frame.Map(TMapAccess::Write, data);
        target.Context->CopyToBits(data.Data, data.Pitch, TRect::Create(0, 0, width, height));
        frame.Unmap(data);
        benchmark::DoNotOptimize(data.Data);
    }
    AState.SetBytesProcessed(AState.iterations() * std::int64_t(width) * height * 4);
}
BENCHMARK(BM_CopyToBits)->Args({749, 534})->Args({1920, 1080})->Unit(benchmark::kMillisecond);

// The anchor: the same frame read by one glReadPixels into one buffer, nothing turned.
void BM_RawReadPixels(benchmark::State& AState) {
    StartEngine();
    const int width = static_cast<int>(AState.range(0));
    const int height = static_cast<int>(AState.range(1));
    VantrelTest::TTestGlesTarget target(width, height, false);
    auto& state = Gl::CurrentState();
    const GLuint framebuffer = target.Context->DefaultBuffer()->Name();
    state.BindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    // The colour BM_CopyToBits clears to: 0x33, 0x66 and 0x99 over 255 are 0.2, 0.4 and 0.6.
    glClearColor(0.2f, 0.4f, 0.6f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    // No room for row padding, which holds for a pack alignment of up to 4: 749 pixels make 2996
    // bytes, a multiple of 4. An alignment of 8 would pad each row to 3000 and overrun the buffer.
    std::vector<std::uint8_t> pixels(std::size_t(width) * height * 4);
    for (auto _ : AState) {
        // Reading into client memory returns once the pixels have arrived, so no glFinish is
        // needed here, unlike in the upload loops.
        glReadPixels(0, 0, width, height, GL_BGRA, GL_UNSIGNED_BYTE, pixels.data());
        benchmark::DoNotOptimize(pixels.data());
    }
    state.BindFramebuffer(GL_FRAMEBUFFER, 0);
    AState.SetBytesProcessed(AState.iterations() * std::int64_t(width) * height * 4);
}
BENCHMARK(BM_RawReadPixels)->Args({749, 534})->Args({1920, 1080})->Unit(benchmark::kMillisecond);

constexpr int UPLOAD_SIDE = 2048;

void BM_TextureBitmapUpload(benchmark::State& AState) {
    StartEngine();
    VantrelTest::RegisterTestGlesContext();
    TObjectPtr<TVantrelTextureBitmap> bitmap(TVantrelTextureBitmap::Create());
    bitmap->BeginSetup();
    bitmap->SetComponents(TPixelFormatEx::RGBA8);
    bitmap->SetFormat(TPixelFormatEx::RGBA);
    bitmap->SetSize(UPLOAD_SIDE, UPLOAD_SIDE);
    bitmap->EndSetup();
    // The result is dropped; calling it here keeps any work it does on first use out of the timed
    // loop.
    bitmap->VantrelTexture();
    // 2048 * 2048 * 4 is 16,777,216 bytes, one full RGBA8 image. BM_RawTexSubImage2D must keep the
    // same size for the two rates to compare.
    const std::vector<std::uint8_t> pixels(std::size_t(UPLOAD_SIDE) * UPLOAD_SIDE * 4, 0x5A);
    for (auto _ : AState) {
        bitmap->UpdateBuffer(pixels.data(), static_cast<std::int64_t>(pixels.size()));
        // Waits until the upload is complete. Without it the loop could time just the queueing of
        // the work.
        glFinish();
    }
    AState.SetBytesProcessed(AState.iterations() * std::int64_t(pixels.size()));
}
BENCHMARK(BM_TextureBitmapUpload)->Unit(benchmark::kMillisecond);

// The anchor: the same pixels into a texture of the same storage by one glTexSubImage2D.
void BM_RawTexSubImage2D(benchmark::State& AState) {
    StartEngine();
    auto& state = Gl::CurrentState();
    GLuint texture = 0;
    glGenTextures(1, &texture);
    state.BindTexture(0, GL_TEXTURE_2D, texture);
    // The null pointer allocates the storage without filling it, so the loop times the transfer
    // and not the allocation. No filter is set because the texture is never sampled.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, UPLOAD_SIDE, UPLOAD_SIDE, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    state.PixelStore(GL_UNPACK_ALIGNMENT, 1);
    const std::vector<std::uint8_t> pixels(std::size_t(UPLOAD_SIDE) * UPLOAD_SIDE * 4, 0x5A);
    for (auto _ : AState) {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, UPLOAD_SIDE, UPLOAD_SIDE, GL_RGBA, GL_UNSIGNED_BYTE,
                        pixels.data());
        glFinish();
    }
    // Back to 4, the initial value in GL, so that later benchmarks in the process do not inherit
    // the alignment of 1.
    state.PixelStore(GL_UNPACK_ALIGNMENT, 4);
    state.BindTexture(0, GL_TEXTURE_2D, 0);
    state.DeleteTextures(1, &texture);
    AState.SetBytesProcessed(AState.iterations() * std::int64_t(pixels.size()));
}
BENCHMARK(BM_RawTexSubImage2D)->Unit(benchmark::kMillisecond);

} // namespace
