// The frame codec on a 100k-vertex baked frame (positions and whole vertex data) beside plain
// zlib compress2/uncompress of the same bytes, and the per-draw push of a "ShaderData"-sized
// uniform block through a program's registry beside a raw glBufferSubData loop.
#include "GlesContext.h"

#include "lib/Vantrel.Engine.h"
#include "lib/context/Vantrel.Context.FrameCompression.h"
#include "lib/context/Vantrel.Context.Shader.h"
#include "platform/gl/Platform.Gl.h"
#include "platform/gl/Platform.GlState.h"

#include <benchmark/benchmark.h>
#include <epoxy/gl.h>
#include <zlib.h>

#include <cmath>
#include <memory>
#include <vector>

using namespace Vantrel;
using namespace Platform;

namespace {

constexpr int VERTICES = 100000;
// The size of the block in the fragment shader: 405 vectors of 16 bytes under std140. The two have
// to change together.
constexpr int BLOCK_BYTES = 6480;

// A skinned-looking frame: smooth positions and normals, so it compresses like real data.
const TVertexBuffer& Frame() {
    // Built once, on first use, and shared by the codec benchmarks. Vertex 1000 has a = 1, so its
    // position is about (8.41, 7.65, 1), its normal (0.54, 0, 0.84) and its texture coordinate (1,
    // 0). The normals have unit length because the squares of sine and cosine add up to one.
    static const TVertexBuffer frame = [] {
        TVertexBuffer buffer({TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::TexCoord0},
                             VERTICES);
        for (int i = 0; i < VERTICES; ++i) {
            const float a = float(i) * 0.001f;
            buffer.SetVertex(i, {std::sin(a) * 10, std::cos(a * 0.7f) * 10, a});
            buffer.SetNormal(i, {std::cos(a), 0, std::sin(a)});
            buffer.SetTexCoord(0, i, {a, 1 - a});
        }
        return buffer;
    }();
    return frame;
}

// A single copy of the frame's raw buffer, so that the codec and plain zlib work on identical
// input.
const std::vector<std::uint8_t>& Bytes() {
    static const std::vector<std::uint8_t> bytes(Frame().Buffer(), Frame().Buffer() + Frame().Size());
    return bytes;
}

void BM_FrameCompress(benchmark::State& AState) {
    for (auto _ : AState)
        benchmark::DoNotOptimize(
            TAnimationFrameCompression::Compress(Bytes().data(), std::int64_t(Bytes().size())));
    // The rate counts uncompressed bytes, here and in the three benchmarks below, so packing and
    // unpacking speeds share one scale.
    AState.SetBytesProcessed(AState.iterations() * std::int64_t(Bytes().size()));
}
BENCHMARK(BM_FrameCompress)->Unit(benchmark::kMillisecond);

void BM_ZlibCompress2(benchmark::State& AState) {
    // compressBound gives the largest size the output can reach, so compress2 cannot run out of
    // room. The buffer is made once and its allocation stays out of the timing.
    std::vector<std::uint8_t> out(compressBound(uLong(Bytes().size())));
    for (auto _ : AState) {
        // The length goes in as the room available and comes out as the bytes written, so it must
        // be set afresh each time. Otherwise the second call would be offered only the size of the
        // first result.
        uLongf length = uLongf(out.size());
        compress2(out.data(), &length, Bytes().data(), uLong(Bytes().size()), Z_BEST_COMPRESSION);
        benchmark::DoNotOptimize(out.data());
    }
    AState.SetBytesProcessed(AState.iterations() * std::int64_t(Bytes().size()));
}
BENCHMARK(BM_ZlibCompress2)->Unit(benchmark::kMillisecond);

void BM_FrameDecompress(benchmark::State& AState) {
    // Packing happens once before the loop, so only unpacking is timed. Decompress is told the
    // original size.
    const auto packed = TAnimationFrameCompression::Compress(Bytes().data(), std::int64_t(Bytes().size()));
    for (auto _ : AState)
        benchmark::DoNotOptimize(
            TAnimationFrameCompression::Decompress(*packed, std::int64_t(Bytes().size())));
    AState.SetBytesProcessed(AState.iterations() * std::int64_t(Bytes().size()));
}
BENCHMARK(BM_FrameDecompress)->Unit(benchmark::kMillisecond);

void BM_ZlibUncompress(benchmark::State& AState) {
    // The input is packed by the frame codec, not by compress2, so both unpacking benchmarks read
    // the same stream. This works only while the codec writes a format that zlib's uncompress
    // accepts.
    const auto packed = TAnimationFrameCompression::Compress(Bytes().data(), std::int64_t(Bytes().size()));
    std::vector<std::uint8_t> out(Bytes().size());
    for (auto _ : AState) {
        uLongf length = uLongf(out.size());
        uncompress(out.data(), &length, packed->Memory(), uLong(packed->GetSize()));
        benchmark::DoNotOptimize(out.data());
    }
    AState.SetBytesProcessed(AState.iterations() * std::int64_t(Bytes().size()));
}
BENCHMARK(BM_ZlibUncompress)->Unit(benchmark::kMillisecond);

void BM_FramePackPositions(benchmark::State& AState) {
    for (auto _ : AState)
        benchmark::DoNotOptimize(
            TAnimationFrameCompression::GetSourceStream(TVertexFormat::Vertex, &Frame()));
    // An item is a vertex, 100,000 per iteration, where the benchmarks above count bytes.
    AState.SetItemsProcessed(AState.iterations() * VERTICES);
}
BENCHMARK(BM_FramePackPositions)->Unit(benchmark::kMicrosecond);

constexpr const char* VS = "#version 430 compatibility\nin vec2 a_Position;\n"
                           "void main() { gl_Position = vec4(a_Position, 0.0, 1.0); }\n";
// Element 404 is the last of the block, bytes 6464 to 6479, so the shader's array reaches to the
// very end of the data pushed.
constexpr const char* FS = "#version 430 compatibility\n"
                           "layout(std140) uniform ShaderData { vec4 u_Values[405]; };\n"
                           "out vec4 o_Color; void main() { o_Color = u_Values[404]; }\n";

// AKind and AType name the same stage twice, once for the engine and once for GL, and must agree.
// The code bytes leave out the text's terminating null, as the length is counted without it.
std::unique_ptr<TContextShader> Shader(TContextShaderKind AKind, GLenum AType, const char* AText) {
    const std::vector<std::uint8_t> code(AText, AText + std::char_traits<char>::length(AText));
    auto shader = std::make_unique<TContextShader>();
    shader->LoadFromData("bench", AKind, AText,
                         {TContextShaderSource::Create(TContextShaderArch::GLSL, code, {})});
    shader->SetHandle(TShaderProgram::BuildShader(AType, code, false));
    return shader;
}

void BM_PushUniformBlock(benchmark::State& AState) {
    Gl::EnsureCurrentContext();
    Vantrel::Initialize();
    Gl::CurrentState().Reset();
    VantrelTest::RegisterTestGlesContext();
    // Both shaders are declared before the program that gets their raw pointers, so they are
    // destroyed after it.
    auto vs = Shader(TContextShaderKind::VertexShader, GL_VERTEX_SHADER, VS);
    auto ps = Shader(TContextShaderKind::PixelShader, GL_FRAGMENT_SHADER, FS);
    auto program = TShaderProgram::Create(TVantrelContext::PlatformClass(), vs.get(), ps.get());
    std::vector<std::uint8_t> data(BLOCK_BYTES, 1);
    program->RegisterUniformBuffer("ShaderData", data.data(), BLOCK_BYTES);
    program->Use();
    for (auto _ : AState) {
        // The first byte changes before each push, so no two pushes in a row carry the same
        // contents. It wraps from 255 to 0, which does no harm.
        data[0]++;
        program->PushUniformBuffers();
    }
    // This waits for the GPU after the timed loop has ended, so the figure is the cost of issuing
    // the pushes, not of the GPU finishing them.
    glFinish();
    AState.SetItemsProcessed(AState.iterations());
}
BENCHMARK(BM_PushUniformBlock);

// The anchor: one buffer bound at binding point 0, refilled by glBufferSubData each draw.
void BM_RawBufferSubData(benchmark::State& AState) {
    Gl::EnsureCurrentContext();
    auto& state = Gl::CurrentState();
    state.Reset();
    GLuint buffer = 0;
    glGenBuffers(1, &buffer);
    state.BindBuffer(GL_UNIFORM_BUFFER, buffer);
    std::vector<std::uint8_t> data(BLOCK_BYTES, 1);
    // Storage is allocated once at full size; the loop then refills it in place.
    glBufferData(GL_UNIFORM_BUFFER, BLOCK_BYTES, data.data(), GL_DYNAMIC_DRAW);
    for (auto _ : AState) {
        data[0]++;
        // Binding to an indexed point also binds the buffer to the general GL_UNIFORM_BUFFER
        // target, which is the one glBufferSubData writes through.
        glBindBufferBase(GL_UNIFORM_BUFFER, 0, buffer);
        glBufferSubData(GL_UNIFORM_BUFFER, 0, BLOCK_BYTES, data.data());
    }
    glFinish();
    // GL may hand out a deleted buffer name again, so the state object is reset before this one is
    // given up.
    state.Reset();
    glDeleteBuffers(1, &buffer);
    AState.SetItemsProcessed(AState.iterations());
}
BENCHMARK(BM_RawBufferSubData);

} // namespace
