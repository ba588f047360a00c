// The renderer's frame overhead beside raw GL doing the same work, on a viewport's 749 x 534 main
// renderer: the forward renderer's two brackets with their clears (nothing drawn) beside the same
// binds, draw-buffer and blend settings and clears; one screen-rectangle pass run through the
// context's pass protocol beside raw GL drawing that quad with that program into the same frame
// buffer; and the textures and frame buffers made over 100 steady frames (expected 0, reported as
// counters).
#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "lib/Vantrel.Engine.h"
#include "lib/context/Vantrel.Context.h"
#include "lib/pipeline/Vantrel.Controller.h"
#include "lib/rendering/Vantrel.Viewport.h"
#include "platform/gl/Platform.Gl.h"
#include "platform/gl/Platform.GlState.h"

using namespace Vantrel;
using namespace Platform;

namespace {

constexpr int WIDTH = 749, HEIGHT = 534;

constexpr std::string_view VertexShader = R"(#version 430
uniform mat4 _ModelViewProjMatrix;
in vec3 a_Position;
in vec2 a_TexCoord0;
out vec2 v_UV;
void main() {
    v_UV = a_TexCoord0;
    gl_Position = _ModelViewProjMatrix * vec4(a_Position, 1.0);
}
)";

constexpr std::string_view PixelShader = R"(#version 430
in vec2 v_UV;
layout(location = 0) out vec4 o_Color;
void main() { o_Color = vec4(v_UV, 0.5, 1.0); }
)";

std::vector<std::uint8_t> Bytes(std::string_view AText) {
    return {AText.begin(), AText.end()};
}

void StartEngine() {
    Gl::EnsureCurrentContext();
    Vantrel::Initialize();
    Gl::CurrentState().Reset();
}

class TBenchPassMaterial : public TVantrelRenderPassMaterial {
    PLATFORM_CLASS(TBenchPassMaterial, TVantrelRenderPassMaterial)
public:
    using TVantrelRenderPassMaterial::TVantrelRenderPassMaterial;

protected:
    void DoInitialize() override {
        FVertexShader = TShaderManager::RegisterShaderFromData(
            "PipelineBenchQuad.fvs", TContextShaderKind::VertexShader, "",
            {TContextShaderSource::Create(
                TContextShaderArch::GLSL, Bytes(VertexShader),
                {TContextShaderVariable::Create("ModelViewProjMatrix", TContextShaderVariableKind::Matrix, 0,
                                                4)})});
        FPixelShader = TShaderManager::RegisterShaderFromData(
            "PipelineBenchQuad.fps", TContextShaderKind::PixelShader, "",
            {TContextShaderSource::Create(TContextShaderArch::GLSL, Bytes(PixelShader), {})});
    }
    // As every pass material: the pass hands the matrix that takes its rectangle to the target.
    void DoApply(TContext3D* AContext) override {
        AContext->SetShaders(FVertexShader, FPixelShader);
        auto* context = dynamic_cast<TVantrelContext*>(AContext);
        if (TVantrelRenderPassController* pass = FSource ? FSource->OwnerPass() : nullptr; context && pass)
            context->SetShaderVariable("ModelViewProjMatrix", pass->GetCurrentModelViewProjectionMatrix(),
                                       true);
    }
};

class TBenchPassSource : public TVantrelRenderPassMaterialSource {
    PLATFORM_CLASS(TBenchPassSource, TVantrelRenderPassMaterialSource)
public:
    using TVantrelRenderPassMaterialSource::TVantrelRenderPassMaterialSource;

protected:
    TObjectPtr<TMaterial> CreateMaterial() override { return CreateOwned<TBenchPassMaterial>(this); }
    void DoPassesChanged(TObject*) override {}
};

// A post pass that draws the screen rectangle with the material above into its own renderer.
class TBenchRectPass : public TVantrelRenderPassController {
    PLATFORM_CLASS(TBenchRectPass, TVantrelRenderPassController)
public:
    using TVantrelRenderPassController::TVantrelRenderPassController;
    void AfterConstruction() override {
        TVantrelRenderPassController::AfterConstruction();
        SetType(TRenderPassType::Post);
        SetMethod(TRenderPassMethod::RectToFBO);
        CreateMaterialSource();
    }

protected:
    void CreateMaterialSource() override { SetShader(Create<TBenchPassSource>(this)); }
};

PLATFORM_IMPLEMENT_CLASS(TBenchPassMaterial, "Bench.Pipeline") {}
PLATFORM_IMPLEMENT_CLASS(TBenchPassSource, "Bench.Pipeline") {}
PLATFORM_IMPLEMENT_CLASS(TBenchRectPass, "Bench.Pipeline") {}

// The viewport that owns the renderer under test.
struct TScene {
    TObjectPtr<TComponent> Root = CreateOwned<TComponent>(nullptr);
    TVantrelViewport* Viewport = Create<TVantrelViewport>(Root.get());
    TScene() { Viewport->SetSize(WIDTH, HEIGHT); }
    TRenderer& Renderer() const { return *Viewport->MainPassRenderer(); }
};

void RunBrackets(TRenderer& ARenderer) {
    if (ARenderer.BeginOpaqueRendering())
        ARenderer.EndOpaqueRendering();
    if (ARenderer.BeginTranslucentRendering())
        ARenderer.EndTranslucentRendering();
}

void BM_RendererBrackets(benchmark::State& AState) {
    StartEngine();
    TScene scene;
    TRenderer& renderer = scene.Renderer();
    for (auto _ : AState) {
        RunBrackets(renderer);
        glFinish();
    }
    Gl::CurrentState().Reset();
}
BENCHMARK(BM_RendererBrackets)->Unit(benchmark::kMicrosecond);

// The anchor: the same frame buffers bound, draw buffers set, targets cleared and blending set
// per draw buffer with plain GL calls.
void BM_RawBrackets(benchmark::State& AState) {
    StartEngine();
    TScene scene;
    TRenderer& renderer = scene.Renderer();
    const auto opaque = static_cast<GLuint>(renderer.DefaultFrameBuf()->Handle());
    const auto translucent = static_cast<GLuint>(renderer.TranslucentBuf()->Handle());
    const GLenum buffers[5] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1, GL_COLOR_ATTACHMENT2,
                               GL_COLOR_ATTACHMENT3, GL_COLOR_ATTACHMENT4};
    const GLfloat colour[4] = {0, 0, 0, 0};
    const GLfloat depth = 1;
    for (auto _ : AState) {
        glBindFramebuffer(GL_FRAMEBUFFER, opaque);
        glViewport(0, 0, WIDTH, HEIGHT);
        glEnable(GL_DEPTH_TEST);
        glDepthMask(GL_TRUE);
        glEnable(GL_CULL_FACE);
        glCullFace(GL_BACK);
        glDisable(GL_BLEND);
        glDrawBuffers(5, buffers);
        for (int i = 0; i < 5; ++i)
            glClearBufferfv(GL_COLOR, i, colour);
        glClearBufferfv(GL_DEPTH, 0, &depth);
        for (int i = 2; i < 5; ++i)
            glClearBufferfv(GL_COLOR, i, colour);
        glBindFramebuffer(GL_FRAMEBUFFER, translucent);
        glDrawBuffers(5, buffers);
        glClearBufferfv(GL_COLOR, 0, colour);
        glClearBufferfv(GL_COLOR, 1, colour);
        for (GLuint i = 0; i < 5; ++i) {
            glEnablei(GL_BLEND, i);
            glBlendEquationi(i, GL_FUNC_ADD);
            if (i == 1)
                glBlendFuncSeparatei(i, GL_ONE, GL_ONE_MINUS_SRC_COLOR, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
            else
                glBlendFuncSeparatei(i, GL_ONE, GL_ONE, GL_ONE, GL_ONE);
        }
        glMemoryBarrier(GL_FRAMEBUFFER_BARRIER_BIT);
        for (GLuint i = 0; i < 5; ++i)
            glDisablei(GL_BLEND, i);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glFinish();
    }
    Gl::CurrentState().Reset();
}
BENCHMARK(BM_RawBrackets)->Unit(benchmark::kMicrosecond);

// One screen-rectangle pass through the context's pass protocol: begin (its renderer becomes
// current, its frame buffer bound and cleared), the quad with the pass material, end.
void BM_RectPass(benchmark::State& AState) {
    StartEngine();
    TScene scene;
    auto* pass = Create<TBenchRectPass>(scene.Viewport, "BenchRect");
    pass->SetRendererType(TRendererType::LegacyRenderer);
    pass->SetViewport(scene.Viewport);
    TVantrelContext* main = scene.Renderer().EngineContext();
    TRenderPass* const* record = main->RenderPasses()->Find("BenchRect");
    if (!record) {
        AState.SkipWithError("the pass did not register");
        return;
    }
    TRenderContext frame;
    frame.Viewport = scene.Viewport;
    const std::uint64_t before = pass->FrameCount();
    for (auto _ : AState) {
        main->ExecuteRenderPass(*record, &frame);
        glFinish();
    }
    // The quad's colour at the centre of the pass's target: the pass really drew.
    std::uint8_t pixel[4] = {};
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(pass->Renderer()->DefaultFrameBuf()->Handle()));
    glReadPixels(WIDTH / 2, HEIGHT / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    AState.counters["runs"] = static_cast<double>(pass->FrameCount() - before);
    AState.counters["centre_blue"] = pixel[2];
    Gl::CurrentState().Reset();
}
BENCHMARK(BM_RectPass)->Unit(benchmark::kMicrosecond);

GLuint Compile(GLenum AKind, std::string_view ASource) {
    const GLuint shader = glCreateShader(AKind);
    const char* text = ASource.data();
    const auto length = static_cast<GLint>(ASource.size());
    glShaderSource(shader, 1, &text, &length);
    glCompileShader(shader);
    return shader;
}

// The anchor: the same program drawing the same four vertices into the pass's frame buffer after
// the same clear.
void BM_RawRectPass(benchmark::State& AState) {
    StartEngine();
    TScene scene;
    auto* pass = Create<TBenchRectPass>(scene.Viewport, "BenchRawRect");
    pass->SetRendererType(TRendererType::LegacyRenderer);
    const auto target = static_cast<GLuint>(pass->Renderer()->DefaultFrameBuf()->Handle());
    const GLuint program = glCreateProgram();
    const GLuint vs = Compile(GL_VERTEX_SHADER, VertexShader), fs = Compile(GL_FRAGMENT_SHADER, PixelShader);
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    glBindAttribLocation(program, 0, "a_Position");
    glBindAttribLocation(program, 1, "a_TexCoord0");
    glLinkProgram(program);
    GLint linked = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (!linked) {
        AState.SkipWithError("the anchor program did not link");
        return;
    }
    // Pixel coordinates to clip space, rows as the engine hands them.
    const float w = WIDTH, h = HEIGHT;
    const GLfloat rows[16] = {2 / w, 0, 0, -1, 0, -2 / h, 0, 1, 0, 0, 1, 0, 0, 0, 0, 1};
    const GLfloat vertices[4][5] = {{0, 0, 0, 0, 1}, {w, 0, 0, 1, 1}, {0, h, 0, 0, 0}, {w, h, 0, 1, 0}};
    GLuint vao = 0, vbo = 0;
    glGenVertexArrays(1, &vao);
    glGenBuffers(1, &vbo);
    glBindVertexArray(vao);
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    glBufferData(GL_ARRAY_BUFFER, sizeof(vertices), vertices, GL_STATIC_DRAW);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 5 * sizeof(GLfloat), nullptr);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 5 * sizeof(GLfloat),
                          reinterpret_cast<const void*>(3 * sizeof(GLfloat)));
    glEnableVertexAttribArray(0);
    glEnableVertexAttribArray(1);
    const GLint matrix = glGetUniformLocation(program, "_ModelViewProjMatrix");
    for (auto _ : AState) {
        glBindFramebuffer(GL_FRAMEBUFFER, target);
        glViewport(0, 0, WIDTH, HEIGHT);
        glClearColor(0, 0, 0, 0);
        glClearDepth(1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glDisable(GL_DEPTH_TEST);
        glDepthMask(GL_FALSE);
        glDisable(GL_BLEND);
        glUseProgram(program);
        glUniformMatrix4fv(matrix, 1, GL_TRUE, rows);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glFinish();
    }
    std::uint8_t pixel[4] = {};
    glBindFramebuffer(GL_FRAMEBUFFER, target);
    glReadPixels(WIDTH / 2, HEIGHT / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    AState.counters["centre_blue"] = pixel[2];
    glUseProgram(0);
    glBindVertexArray(0);
    glDeleteBuffers(1, &vbo);
    glDeleteVertexArrays(1, &vao);
    glDeleteProgram(program);
    glDeleteShader(vs);
    glDeleteShader(fs);
    Gl::CurrentState().Reset();
}
BENCHMARK(BM_RawRectPass)->Unit(benchmark::kMicrosecond);

int LiveGlNames(GLboolean (*AIs)(GLuint)) {
    int count = 0;
    for (GLuint name = 1; name < 4096; ++name)
        count += AIs(name) ? 1 : 0;
    return count;
}

// Textures and frame buffers made while 100 frames of brackets run at a steady size (each frame
// also lays the viewport out at its own size again, as a form does).
void BM_SteadyFrameCreations(benchmark::State& AState) {
    StartEngine();
    TScene scene;
    int textures = 0, frameBuffers = 0, contexts = 0;
    for (auto _ : AState) {
        const int t0 = LiveGlNames(glIsTexture), f0 = LiveGlNames(glIsFramebuffer);
        const int c0 = scene.Renderer().ContextCreations();
        for (int i = 0; i < 100; ++i) {
            scene.Viewport->SetSize(WIDTH, HEIGHT);
            RunBrackets(scene.Renderer());
        }
        glFinish();
        textures = LiveGlNames(glIsTexture) - t0;
        frameBuffers = LiveGlNames(glIsFramebuffer) - f0;
        contexts = scene.Renderer().ContextCreations() - c0;
    }
    AState.counters["textures_made"] = textures;
    AState.counters["frame_buffers_made"] = frameBuffers;
    AState.counters["contexts_made"] = contexts;
    Gl::CurrentState().Reset();
}
BENCHMARK(BM_SteadyFrameCreations)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace
