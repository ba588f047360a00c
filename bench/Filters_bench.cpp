// A 1024 x 1024 Gaussian blur through the engine's filter (the picture uploaded, two passes drawn
// through the default context into textures, the result read back into a bitmap) beside the same
// GLSL run by hand: one upload, the same two passes on frame buffers made once, one read-back.
#include "GlesContext.h"

#include "lib/context/Vantrel.Context.Startup.h"
#include "lib/context/Vantrel.Filter.Custom.h"
#include "platform/gl/Platform.Gl.h"
#include "platform/gl/Platform.GlState.h"

#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace Vantrel;
using namespace Platform;

namespace {

constexpr int SIDE = 1024;
constexpr float AMOUNT = 1.0f;

// Both filter benchmarks begin here, so they start from the same engine and GL state. The context
// is made current first because no GL call works without one, and the state object is reset last,
// after the units and the test context have been set up.
void StartEngine() {
    Gl::EnsureCurrentContext();
    Vantrel::InitializeUnits();
    VantrelTest::RegisterTestGlesContext();
    Gl::CurrentState().Reset();
}

// The casts keep the low eight bits of each coordinate, so the pattern repeats every 256 pixels.
// At x = 300, y = 5 the colour is (44, 5, 41): 300 - 256 = 44, and 300 ^ 5 = 297, which leaves 41.
std::unique_ptr<TBitmap> Picture() {
    auto bitmap = std::make_unique<TBitmap>(SIDE, SIDE);
    TBitmapData data;
    bitmap->Map(TMapAccess::Write, data);
    for (int y = 0; y < SIDE; ++y)
        for (int x = 0; x < SIDE; ++x)
            data.SetPixel(x, y, MakeColor(std::uint8_t(x), std::uint8_t(y), std::uint8_t(x ^ y)));
    bitmap->Unmap(data);
    return bitmap;
}

// The filter's shaders with what it writes, so the hand-run passes are the same GLSL.
class TShaderAccess : public TVantrelGaussianBlurFilter {
public:
    std::string Vertex() const { return PassVertexShader(); }
    // APass is 0 for the pass that runs across and 1 for the one that runs down, the same
    // numbering the hand-run loop uses for its programs and frame buffers.
    std::string Fragment(int APass) const { return PassShader(APass); }
};

void BM_GaussianBlurFilter(benchmark::State& AState) {
    StartEngine();
    // The picture is declared before the filter and so destroyed after it, which keeps the raw
    // pointer given to SetInput valid for the filter's whole life.
    const auto picture = Picture();
    auto filter = CreateOwned<TVantrelGaussianBlurFilter>();
    filter->SetInput(picture.get());
    filter->SetFloat("BlurAmount", AMOUNT);
    for (auto _ : AState) {
        auto output = filter->Output();
        benchmark::DoNotOptimize(output.get());
    }
    TShaderManager::UnInitialize();
    // An item is a pixel, 1,048,576 per iteration. The hand-run benchmark counts the same way, so
    // the two rates compare directly.
    AState.SetItemsProcessed(AState.iterations() * SIDE * SIDE);
}
BENCHMARK(BM_GaussianBlurFilter)->Unit(benchmark::kMillisecond);

GLuint Link(const std::string& AVertex, const std::string& AFragment) {
    auto compile = [](GLenum AType, const std::string& AText) {
        const GLuint shader = glCreateShader(AType);
        const char* text = AText.c_str();
        // A null length array tells GL that the text ends at its null character. GL copies the
        // source during this call, so AText need not live longer.
        glShaderSource(shader, 1, &text, nullptr);
        glCompileShader(shader);
        return shader;
    };
    const GLuint program = glCreateProgram();
    const GLuint vs = compile(GL_VERTEX_SHADER, AVertex), fs = compile(GL_FRAGMENT_SHADER, AFragment);
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    // Attribute locations take effect only at the next link, so both are bound before
    // glLinkProgram. The draw loop relies on these numbers, 0 for positions and 6 for texture
    // coordinates.
    glBindAttribLocation(program, 0, "a_Position");
    glBindAttribLocation(program, 6, "a_TexCoord0");
    glLinkProgram(program);
    // A shader still attached to a program is only marked for deletion here, and goes when the
    // program is deleted.
    glDeleteShader(vs);
    glDeleteShader(fs);
    return program;
}

GLuint Texture() {
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    // The default minifying filter expects mipmaps. Only level 0 is ever given, so without this
    // line the texture would be incomplete and could not be sampled properly.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    // The null pointer reserves storage without filling it. The input is filled by glTexSubImage2D
    // in each iteration, the other two textures by drawing.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, SIDE, SIDE, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
    return texture;
}

void BM_GaussianBlurByHand(benchmark::State& AState) {
    StartEngine();
    const auto picture = Picture();
    TShaderAccess shaders;
    const GLuint programs[2] = {Link(shaders.Vertex(), shaders.Fragment(0)),
                                Link(shaders.Vertex(), shaders.Fragment(1))};
    const std::vector<float> kernel = TGaussianBlurFilter::Kernel(AMOUNT);
    // The uniform takes 16 vectors of four floats, so the kernel may hold at most 64 weights and
    // the rest stay zero. Weight 5 lands in the y of vector 1. The radius sent later is the weight
    // count less one: 4 weights give 3.
    std::vector<float> packed(64, 0.0f);
    std::copy(kernel.begin(), kernel.end(), packed.begin());
    const GLuint input = Texture(), across = Texture(), down = Texture();
    GLuint framebuffers[2];
    glGenFramebuffers(2, framebuffers);
    for (int i = 0; i < 2; ++i) {
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffers[i]);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, i == 0 ? across : down,
                               0);
    }
    // Each corner is five floats, x, y, z and then u, v, hence the stride of 20 bytes and the
    // texture coordinates starting at quad + 3.
    const float quad[] = {-1, -1, 0, 0, 0, 1, -1, 0, 1, 0, 1, 1, 0, 1, 1, -1, 1, 0, 0, 1};
    const std::uint16_t indices[] = {0, 1, 2, 0, 2, 3};
    std::vector<std::uint8_t> result(std::size_t(SIDE) * SIDE * 4);
    TBitmapData data;
    // The bitmap stays mapped through the whole loop, so mapping is not timed and data.Data is
    // valid until Unmap. The upload reads rows of 4096 bytes laid end to end.
    picture->Map(TMapAccess::Read, data);
    glViewport(0, 0, SIDE, SIDE);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);
    for (auto _ : AState) {
        glBindTexture(GL_TEXTURE_2D, input);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, SIDE, SIDE, GL_BGRA, GL_UNSIGNED_BYTE, data.Data);
        for (int pass = 0; pass < 2; ++pass) {
            const GLuint program = programs[pass];
            glBindFramebuffer(GL_FRAMEBUFFER, framebuffers[pass]);
            glUseProgram(program);
            glActiveTexture(GL_TEXTURE1);
            // Pass 0 reads the input and writes across; pass 1 reads across and writes down. A
            // pass must not sample the texture it draws into, as the result would be undefined.
            glBindTexture(GL_TEXTURE_2D, pass == 0 ? input : across);
            glUniform1i(glGetUniformLocation(program, pass == 0 ? "_Input" : "_Previous"), 1);
            glUniform1f(glGetUniformLocation(program, "_FlipY"), pass == 0 ? 1.0f : -1.0f);
            glUniform2f(glGetUniformLocation(program, "_InputSize"), SIDE, SIDE);
            glUniform2f(glGetUniformLocation(program, "_PassSize"), SIDE, SIDE);
            glUniform4fv(glGetUniformLocation(program, "_Kernel"), 16, packed.data());
            glUniform1f(glGetUniformLocation(program, "_Radius"), float(kernel.size() - 1));
            glUniform2f(glGetUniformLocation(program, "_Direction"), pass == 0 ? 1.0f : 0.0f,
                        pass == 0 ? 0.0f : 1.0f);
            // With no buffer bound, GL reads quad and indices straight from client memory. If one
            // were bound, these pointers would be taken as offsets into it.
            glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 20, quad);
            glEnableVertexAttribArray(0);
            glVertexAttribPointer(6, 2, GL_FLOAT, GL_FALSE, 20, quad + 3);
            glEnableVertexAttribArray(6);
            glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_SHORT, indices);
            glDisableVertexAttribArray(0);
            glDisableVertexAttribArray(6);
            glActiveTexture(GL_TEXTURE0);
        }
        // The frame buffer of the second pass is still bound, so this reads the finished blur. It
        // also waits for the drawing to end, which brings the GPU's work into the measured time.
        glReadPixels(0, 0, SIDE, SIDE, GL_BGRA, GL_UNSIGNED_BYTE, result.data());
        benchmark::DoNotOptimize(result.data());
    }
    picture->Unmap(data);
    glUseProgram(0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(2, framebuffers);
    const GLuint textures[] = {input, across, down};
    glDeleteTextures(3, textures);
    glDeleteProgram(programs[0]);
    glDeleteProgram(programs[1]);
    // The raw GL calls above went past the engine's state object, so it is reset before engine
    // code relies on it again.
    Gl::CurrentState().Reset();
    AState.SetItemsProcessed(AState.iterations() * SIDE * SIDE);
}
BENCHMARK(BM_GaussianBlurByHand)->Unit(benchmark::kMillisecond);

} // namespace
