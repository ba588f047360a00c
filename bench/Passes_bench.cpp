// The engine's passes on llvmpipe, each beside raw GL running the same registered GLSL on the same
// quad or mesh into a target of the same format (the anchor: what remains is the machinery around
// the draw: pass brackets, state, uniforms, ping-pong targets). Every frame ends with glFinish.
//   Composite: the deferred composite of a forward renderer's G-buffer.
//   FXAA: 1, 2 and 8 iterations from one picture.
//   Blur: radial, fast and Gaussian at amount 1, 3 and 15 (separable ones: two iterations).
//   Depth: the custom depth, shadow-map and variance passes over a 128 x 128 grid mesh.
// Sizes: 749 x 534 and 1024 x 1024 (the shadow and variance maps are always 1024 x 1024).
#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "lib/Vantrel.Engine.h"
#include "lib/context/Vantrel.Context.h"
#include "lib/pipeline/Vantrel.Controller.Passes.CustomBlur.h"
#include "lib/pipeline/Vantrel.Controller.Passes.Deferred.Composite.h"
#include "lib/pipeline/Vantrel.Controller.Passes.FXAA.h"
#include "lib/pipeline/Vantrel.RenderPasses.h"
#include "platform/gl/Platform.Gl.h"
#include "platform/gl/Platform.GlState.h"
#include "platform/scene3d/Platform.Controls3D.h"

using namespace Vantrel;
using namespace Platform;

namespace {

// The least a pass asks of a viewport.
class TBenchViewport : public TComponent, public IVantrelRenderViewport {
    PLATFORM_CLASS(TBenchViewport, TComponent)
public:
    TBenchViewport(float AWidth, float AHeight) : TComponent(nullptr), Width(AWidth), Height(AHeight) {}
    float Width, Height;
    TRenderer* Main = nullptr;
    // The renderer at work at the moment. SetCurrentRenderer writes it, and GetRenderContext
    // follows it.
    TRenderer* Current = nullptr;

    TComponent* ViewportComponent() override { return this; }
    float GetViewportWidth() override { return Width; }
    float GetViewportHeight() override { return Height; }
    // With a scale of 1 the viewport's width and height are also the size in pixels, which the raw
    // side uses for its targets.
    float GetRenderScale() override { return 1; }
    TAlphaColor GetViewportColor() override { return 0xFF000000; }
    // Null as long as no renderer is current, so TScene sets Current before it applies the
    // renderer.
    TContext3D* GetRenderContext() override { return Current ? Current->SharedContext() : nullptr; }
    TRenderer* GetMainRenderer() override { return Main; }
    TRenderer* GetCurrentRenderer() override { return Current; }
    void SetCurrentRenderer(TRenderer* ARenderer) override { Current = ARenderer; }
    void ApplyLightSettings(TContext3D*) override {}
    TCamera* GetRenderCamera() override { return nullptr; }
    // The viewport keeps no list of passes. The benchmarks run a pass themselves through
    // TScene::Run, so adding and removing have nothing to do.
    void AddRenderPass(TVantrelRenderPassController*) override {}
    void RemoveRenderPass(TVantrelRenderPassController*) override {}
    void UpdateRenderPasses() override {}
};
PLATFORM_IMPLEMENT_CLASS(TBenchViewport, "PassesBench") {}

// The context and the engine are set up once per process, in that order, since the engine's start
// comes after a context is current. The state reset below runs on every call, as the previous
// benchmark may have issued raw GL.
void StartEngine() {
    static const bool started = [] {
        Gl::EnsureCurrentContext();
        Vantrel::Initialize();
        return true;
    }();
    (void)started;
    Gl::CurrentState().Reset();
}

// The scene of one size: a main forward renderer (G-buffer filled with noise) and an RGBA8 picture.
struct TScene {
    TObjectPtr<TBenchViewport> Viewport;
    TObjectPtr<TForwardRenderer> Main;
    TObjectPtr<TVantrelTexture> Picture;
    // Handed to each pass that is run and to the composite. BM_Depth hangs its drawing callback on
    // it.
    TRenderContext Frame;
    int Width, Height;

    TScene(int AWidth, int AHeight) : Width(AWidth), Height(AHeight) {
        Viewport.reset(Create<TBenchViewport>(float(AWidth), float(AHeight)));
        // The viewport must exist first, as the renderer is built on it. The two flags leave
        // emissive blur and global illumination out, which the raw side has no counterpart for.
        Main = CreateOwned<TForwardRenderer>(
            "Main", Viewport.get(),
            TRendererFlags{TRendererFlag::IgnoreEmissiveBlur, TRendererFlag::IgnoreGlobalIllum},
            TOnRendererCreateCompositeTexture{});
        Viewport->Main = Viewport->Current = Main.get();
        // FXAA is off in the main renderer, so that the composite is timed without it; BM_FXAA
        // makes a pass of its own.
        Main->SetFXAA(0);
        Main->Apply();
        Picture.reset(TVantrelTexture::Create());
        // Style, format, wrapping and size are set before Initialize. RGBA8 is also the format of
        // the raw targets in RunRaw, and clamping matches theirs too.
        Picture->SetStyle({TTextureStyle::RenderTarget});
        Picture->SetComponents(TPixelFormatEx::RGBA8);
        Picture->SetFormat(TPixelFormatEx::BGRA);
        Picture->SetDataType(dtUnsignedByte);
        Picture->SetWrapS(TVantrelTextureWrap::ClampToEdge);
        Picture->SetWrapT(TVantrelTextureWrap::ClampToEdge);
        Picture->SetSize(AWidth, AHeight);
        Picture->Initialize();
        for (TTexture* texture :
             {static_cast<TTexture*>(Picture.get()), Main->AlbedoTexture(), Main->TranslucentAlbedoTexture(),
              Main->AlphaTexture(), Main->EmissiveTexture()})
            FillNoise(texture);
    }
    // Released in the reverse order of creation; the viewport goes last because the renderer was
    // built on it.
    ~TScene() {
        Picture.reset();
        Main.reset();
        Viewport.reset();
    }
    void FillNoise(TTexture* ATexture) {
        // Makes sure that there is a GL texture behind Handle() before it is bound below.
        ATexture->Initialize();
        std::vector<float> pixels(size_t(ATexture->Width() * ATexture->Height() * 4));
        // The same start for each texture, so textures of equal size get equal noise and engine
        // and raw runs see the same picture.
        std::uint32_t seed = 12345;
        for (float& p : pixels) {
            seed = seed * 1664525u + 1013904223u;
            // The top 24 bits divided by 2^24 give a value from 0 up to but not including 1, and
            // 24 bits fit a float exactly. A seed of 0x80000000 gives 8388608 / 16777216 = 0.5.
            p = float(seed >> 8) / float(1u << 24);
        }
        glBindTexture(GL_TEXTURE_2D, GLuint(ATexture->Handle()));
        // Floats are uploaded whatever the texture's own format is; GL converts them.
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, ATexture->Width(), ATexture->Height(), GL_RGBA, GL_FLOAT,
                        pixels.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        // The texture was bound with raw calls, so the engine's record of the GL state is reset.
        Gl::CurrentState().Reset();
    }
    // One frame of a pass: an instance is made, executed on the main renderer's context and freed.
    // Making and freeing it is thus part of the engine's measured time.
    void Run(TVantrelRenderPassController* APass) {
        TRenderPass* record = APass->CreateRenderPassInstance(nullptr);
        Main->EngineContext()->ExecuteRenderPass(record, &Frame);
        Free(record);
    }
};

// ---------------------------------------------------------------------------------------
// Raw GL: the same texts, linked by hand, drawn on a quad or mesh into a frame buffer.

// The two shaders every custom material keeps, read through the members it shares with its kind.
struct TShadersOf : TCustomMaterial {
    static TContextShader* Vertex(TCustomMaterial* AMaterial) {
        // Naming the protected member through the derived struct is what C++ allows here. The
        // resulting pointer has the base class's type, so it works on any TCustomMaterial, and no
        // TShadersOf object is ever made.
        return AMaterial->*(&TShadersOf::FVertexShader);
    }
    static TContextShader* Pixel(TCustomMaterial* AMaterial) {
        return AMaterial->*(&TShadersOf::FPixelShader);
    }
};

// Returns the shader's GLSL text, or an empty string if it has none in that language.
std::string Text(TContextShader* AShader) {
    const TContextShaderSource* source = AShader->GetSourceByArch(TContextShaderArch::GLSL);
    return source ? std::string(source->Code.begin(), source->Code.end()) : std::string();
}

GLuint Link(const std::string& AVertex, const std::string& APixel) {
    const auto compile = [](GLenum AType, const std::string& AText) {
        const GLuint shader = glCreateShader(AType);
        const char* text = AText.c_str();
        // A null length array tells GL that the text ends at its terminating zero, which c_str
        // provides.
        glShaderSource(shader, 1, &text, nullptr);
        glCompileShader(shader);
        return shader;
    };
    const GLuint vs = compile(GL_VERTEX_SHADER, AVertex), ps = compile(GL_FRAGMENT_SHADER, APixel);
    const GLuint program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, ps);
    // Attribute positions take effect only at the next link, so they are bound before
    // glLinkProgram. Numbers 0 and 1 are the ones that TRawQuad and the raw part of BM_Depth feed.
    glBindAttribLocation(program, 0, "a_Position");
    glBindAttribLocation(program, 1, "a_TexCoord0");
    glLinkProgram(program);
    // The shaders are still attached, so GL only marks them here and frees them together with the
    // program.
    glDeleteShader(vs);
    glDeleteShader(ps);
    return program;
}

// Owns its GL names and deletes them at the end, so objects have to be built in place, as the
// array in RunRaw is, and not copied.
struct TRawTarget {
    GLuint Framebuffer = 0, Colour = 0, Depth = 0;
    TRawTarget(int AWidth, int AHeight, GLenum AFormat, bool ADepth) {
        glGenTextures(1, &Colour);
        glBindTexture(GL_TEXTURE_2D, Colour);
        glTexStorage2D(GL_TEXTURE_2D, 1, AFormat, AWidth, AHeight);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        // Clamping makes samples beyond the border repeat the edge pixel, the same as on the
        // scene's picture.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glGenFramebuffers(1, &Framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, Framebuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, Colour, 0);
        // Depth stays 0 when no depth buffer is asked for, and the destructor tests for that. The
        // buffer has the colour texture's size.
        if (ADepth) {
            glGenRenderbuffers(1, &Depth);
            glBindRenderbuffer(GL_RENDERBUFFER, Depth);
            glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, AWidth, AHeight);
            glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, Depth);
        }
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    ~TRawTarget() {
        glDeleteFramebuffers(1, &Framebuffer);
        glDeleteTextures(1, &Colour);
        if (Depth)
            glDeleteRenderbuffers(1, &Depth);
    }
};

// A full-screen quad: positions in clip space, texture coordinates.
struct TRawQuad {
    GLuint Vao = 0, Buffer = 0;
    TRawQuad() {
        // Four vertices of five floats: x, y, z, u, v. The order is bottom left, bottom right, top
        // left, top right, as a triangle strip needs it.
        const float data[] = {-1, -1, 0, 0, 0, 1, -1, 0, 1, 0, -1, 1, 0, 0, 1, 1, 1, 0, 1, 1};
        glGenVertexArrays(1, &Vao);
        glGenBuffers(1, &Buffer);
        glBindVertexArray(Vao);
        glBindBuffer(GL_ARRAY_BUFFER, Buffer);
        glBufferData(GL_ARRAY_BUFFER, sizeof data, data, GL_STATIC_DRAW);
        // 20 bytes is one vertex of five floats, and the texture point starts after the three
        // position floats, at byte 12. Each call records the buffer bound at that moment, so
        // unbinding it afterwards does no harm.
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 20, nullptr);
        glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 20, reinterpret_cast<void*>(12));
        glEnableVertexAttribArray(0);
        glEnableVertexAttribArray(1);
        glBindVertexArray(0);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
    }
    ~TRawQuad() {
        glDeleteBuffers(1, &Buffer);
        glDeleteVertexArrays(1, &Vao);
    }
    void Draw() const {
        glBindVertexArray(Vao);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        glBindVertexArray(0);
    }
};

const float IDENTITY[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Sets up a raw screen pass. Depth test, culling and blending are off, so the quad writes every
// pixel. The program has to be current before uniforms are set, here and in the callers'
// BindTexture calls.
void BeginRaw(const TRawTarget& ATarget, int AWidth, int AHeight, GLuint AProgram) {
    glBindFramebuffer(GL_FRAMEBUFFER, ATarget.Framebuffer);
    glViewport(0, 0, AWidth, AHeight);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glDisable(GL_BLEND);
    glUseProgram(AProgram);
    // The quad is already in clip space, so the shader's matrix is the identity.
    glUniformMatrix4fv(glGetUniformLocation(AProgram, "_ModelViewProjMatrix"), 1, GL_FALSE, IDENTITY);
}

// Ends what BeginRaw began and resets the engine's state record, since the calls in between went
// straight to GL.
void EndRaw() {
    glUseProgram(0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    Gl::CurrentState().Reset();
}

void BindTexture(GLuint AProgram, const char* AName, int AUnit, GLuint ATexture) {
    glActiveTexture(GL_TEXTURE0 + GLenum(AUnit));
    glBindTexture(GL_TEXTURE_2D, ATexture);
    // The sampler receives the unit's number, not the texture's name. It is set on the current
    // program, so AProgram must be in use.
    glUniform1i(glGetUniformLocation(AProgram, AName), AUnit);
}

// ---------------------------------------------------------------------------------------
// Composite

// Arguments: width, height, engine (1) or raw anchor (0).
void BM_Composite(benchmark::State& AState) {
    StartEngine();
    TScene scene(int(AState.range(0)), int(AState.range(1)));
    scene.Main->Composite(&scene.Frame); // programs linked, instances made
    glFinish();
    // Both variants come after the same warm-up frame. The raw one depends on it, because it takes
    // its shader texts and constants from the material that frame used.
    if (AState.range(2) == 1) {
        for (auto _ : AState) {
            scene.Main->Composite(&scene.Frame);
            glFinish();
        }
    } else {
        auto* pass = dynamic_cast<TVantrelRenderPassDeferredComposite*>(scene.Main->DeferredCompositeCtrl());
        TDeferredCompositeMaterial* material = pass->Material();
        const GLuint program = Link(Text(material->VertexShader()), Text(material->PixelShader()));
        // The depth buffer is there because the loop clears one each frame.
        TRawTarget target(scene.Width, scene.Height, GL_RGBA8, true);
        TRawQuad quad;
        GLuint block = 0;
        glGenBuffers(1, &block);
        glBindBuffer(GL_UNIFORM_BUFFER, block);
        // Storage is allocated once, without contents; the loop refills it every frame.
        glBufferData(GL_UNIFORM_BUFFER, sizeof(TCompositeShaderData), nullptr, GL_DYNAMIC_DRAW);
        glBindBuffer(GL_UNIFORM_BUFFER, 0);
        // A copy of the constants as the warm-up frame left them, so the raw shader computes with
        // the engine's values.
        const TCompositeShaderData data = material->ShaderData();
        const std::pair<const char*, TTexture*> inputs[] = {
            {"_AlbedoTexture", scene.Main->AlbedoTexture()},
            {"_TranslucentAlbedoTexture", scene.Main->TranslucentAlbedoTexture()},
            {"_AlphaTexture", scene.Main->AlphaTexture()},
            {"_PositionTexture", scene.Main->PositionTexture()},
            {"_NormalsTexture", scene.Main->NormalsTexture()},
            {"_EmissiveTexture", scene.Main->EmissiveTexture()}};
        for (auto _ : AState) {
            BeginRaw(target, scene.Width, scene.Height, program);
            // The quad replaces every colour; the depth is cleared, as the engine's pass does.
            glClear(GL_DEPTH_BUFFER_BIT);
            glBindBuffer(GL_UNIFORM_BUFFER, block);
            glBufferSubData(GL_UNIFORM_BUFFER, 0, sizeof data, &data);
            // Binding point 0 is where a program's uniform block reads from when nothing else has
            // been set.
            glBindBufferBase(GL_UNIFORM_BUFFER, 0, block);
            // The position in the list doubles as the texture unit. The bound must match the
            // number of entries in inputs.
            for (int i = 0; i < 6; ++i)
                BindTexture(program, inputs[i].first, i, GLuint(inputs[i].second->Handle()));
            quad.Draw();
            EndRaw();
            // Waits for the drawing to end, so that an iteration measures the rendering and not
            // just the issuing of commands.
            glFinish();
        }
        glDeleteBuffers(1, &block);
        glDeleteProgram(program);
    }
    AState.SetLabel(AState.range(2) ? "engine" : "raw anchor");
    // Items are pixels, so rates of different sizes can be compared.
    AState.SetItemsProcessed(AState.iterations() * AState.range(0) * AState.range(1));
}
// Each ArgsProduct adds its combinations, which gives four runs here. Real time is used because
// llvmpipe draws on worker threads, whose work the main thread's CPU time would miss.
BENCHMARK(BM_Composite)
    ->ArgsProduct({{749}, {534}, {0, 1}})
    ->ArgsProduct({{1024}, {1024}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// ---------------------------------------------------------------------------------------
// FXAA and blurs: a screen pass of its own renderer; the anchor alternates two targets.

using TRawUniforms =
    std::function<void(GLuint AProgram, int AIteration, GLuint AInput, int AWidth, int AHeight)>;

// AClear: each target is cleared before its quad (the blurs); FXAA's quad replaces it whole.
void RunRaw(benchmark::State& AState, const TScene& AScene, const std::function<GLuint(int)>& AProgramOf,
            int AIterations, const TRawUniforms& AUniforms, bool AClear = true) {
    TRawTarget targets[2] = {{AScene.Width, AScene.Height, GL_RGBA8, true},
                             {AScene.Width, AScene.Height, GL_RGBA8, true}};
    TRawQuad quad;
    for (auto _ : AState) {
        // Each frame starts from the scene's picture again, not from the last frame's result.
        GLuint input = GLuint(AScene.Picture->Handle());
        for (int i = 0; i < AIterations; ++i) {
            // Neighbouring iterations get different targets, so a pass never reads the texture it
            // draws into. Counting from the end puts the last result in targets[0]: three
            // iterations use 0, 1, 0 and two use 1, 0.
            const TRawTarget& target = targets[(AIterations - 1 - i) % 2];
            const GLuint program = AProgramOf(i);
            BeginRaw(target, AScene.Width, AScene.Height, program);
            if (AClear) {
                glClearColor(0, 0, 0, 0);
                glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
            }
            // Called after BeginRaw, because uniforms go to the program in use.
            AUniforms(program, i, input, AScene.Width, AScene.Height);
            quad.Draw();
            EndRaw();
            // What was just drawn becomes the source of the next iteration.
            input = target.Colour;
        }
        // One wait per frame, not per iteration.
        glFinish();
    }
}

// Arguments: width, height, iterations, engine (1) or raw anchor (0).
void BM_FXAA(benchmark::State& AState) {
    StartEngine();
    TScene scene(int(AState.range(0)), int(AState.range(1)));
    auto* fxaa = Create<TVantrelRenderPassFXAA>(scene.Viewport.get(), "FXAA");
    const int iterations = int(AState.range(2));
    fxaa->SetIterations(iterations);
    fxaa->SetCompositeInputTexture(scene.Picture.get());
    // A first run off the clock, so that one-time work is done before timing and the material is
    // ready for the raw side to read.
    scene.Run(fxaa);
    glFinish();
    if (AState.range(3) == 1) {
        for (auto _ : AState) {
            scene.Run(fxaa);
            glFinish();
        }
    } else {
        TFXAAMaterial* material = fxaa->Material();
        const GLuint program = Link(Text(TShadersOf::Vertex(material)), Text(TShadersOf::Pixel(material)));
        // All iterations share one program, and the input texture is the only thing that changes.
        // Clearing is turned off, which skips both the colour and the depth clear.
        RunRaw(
            AState, scene, [&](int) { return program; }, iterations,
            [](GLuint AProgram, int, GLuint AInput, int, int) { BindTexture(AProgram, "_Input", 0, AInput); },
            false);
        glDeleteProgram(program);
    }
    // The pass was made on the scene's viewport, so it is freed while the scene still exists.
    Free(fxaa);
    AState.SetLabel(AState.range(3) ? "engine" : "raw anchor");
    // The iteration count is included, so this is pixels per FXAA iteration. BM_Blur counts each
    // pixel once per frame instead.
    AState.SetItemsProcessed(AState.iterations() * AState.range(0) * AState.range(1) * iterations);
}
BENCHMARK(BM_FXAA)
    ->ArgsProduct({{749}, {534}, {1, 2, 8}, {0, 1}})
    ->ArgsProduct({{1024}, {1024}, {1, 2, 8}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Arguments: width, height, blur type (0 radial, 1 fast, 2 Gaussian), amount, engine (1) or raw (0).
void BM_Blur(benchmark::State& AState) {
    StartEngine();
    TScene scene(int(AState.range(0)), int(AState.range(1)));
    auto* blur = Create<TVantrelRenderPassBlur>(scene.Viewport.get(), "Blur");
    // The argument is cast straight to the enum and later indexes the names, so the order 0, 1, 2
    // has to agree in all three places.
    const auto type = TPassBlurType(AState.range(2));
    const float amount = float(AState.range(3));
    blur->SetBlurType(type);
    blur->SetBlurAmount(amount);
    TBlurMaterial* material = blur->BlurMaterial();
    material->SetInputTexture(scene.Picture.get());
    scene.Run(blur);
    glFinish();
    // Asked from the pass after type and amount are set, so the raw side repeats as often as the
    // engine does.
    const int iterations = blur->Iterations();
    if (AState.range(4) == 1) {
        for (auto _ : AState) {
            scene.Run(blur);
            glFinish();
        }
    } else {
        const std::string vertex = Text(TShadersOf::Vertex(material));
        GLuint programs[2];
        if (type == TPassBlurType::RadialBlur) {
            // The radial blur has a single shader. Both slots hold it, so choosing by AIteration %
            // 2 works for every type.
            programs[0] = programs[1] = Link(vertex, Text(material->RadialShader()));
        } else {
            const bool fast = type == TPassBlurType::FastBlur;
            // Slot 0 takes the shader for the even iterations and slot 1 the one for the odd,
            // which together make up the separable blur.
            programs[0] =
                Link(vertex, Text(fast ? material->FastShader(false) : material->GaussShader(false)));
            programs[1] = Link(vertex, Text(fast ? material->FastShader(true) : material->GaussShader(true)));
        }
        RunRaw(
            AState, scene, [&](int AIteration) { return programs[AIteration % 2]; }, iterations,
            [&](GLuint AProgram, int AIteration, GLuint AInput, int AWidth, int AHeight) {
                BindTexture(AProgram, "_Input", 0, AInput);
                if (type == TPassBlurType::RadialBlur) {
                    // The radius is given as a share of the picture: amount 3 on a width of 749
                    // gives 12 / 749, about 0.016.
                    glUniform2f(glGetUniformLocation(AProgram, "_Radius"), amount * 4 / float(AWidth),
                                amount * 4 / float(AHeight));
                    glUniform1f(glGetUniformLocation(AProgram, "_Exposure"), 1.0f);
                } else {
                    // Even iterations use the width and odd ones the height, in step with the two
                    // programs. Amount 15 at 1024 gives about 68.3. The registered amounts start
                    // at 1, so the division is defined.
                    glUniform1f(glGetUniformLocation(AProgram, "_Width"),
                                float(AIteration % 2 ? AHeight : AWidth) / amount);
                }
            });
        glDeleteProgram(programs[0]);
        // For the radial blur both slots name one program, which must be deleted just once.
        if (programs[1] != programs[0])
            glDeleteProgram(programs[1]);
    }
    Free(blur);
    const char* const names[] = {"radial", "fast", "Gaussian"};
    AState.SetLabel(std::string(names[AState.range(2)]) + (AState.range(4) ? " engine" : " raw anchor"));
    AState.SetItemsProcessed(AState.iterations() * AState.range(0) * AState.range(1));
}
BENCHMARK(BM_Blur)
    ->ArgsProduct({{749}, {534}, {0, 1, 2}, {1, 3, 15}, {0, 1}})
    ->ArgsProduct({{1024}, {1024}, {0, 1, 2}, {1, 3, 15}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// ---------------------------------------------------------------------------------------
// Depth passes over a 128 x 128 grid mesh, drawn from client arrays as the engine draws a list.

struct TGrid {
    TVertexBuffer Vertices{{TVertexFormat::Vertex, TVertexFormat::TexCoord0}, 128 * 128};
    // 127 x 127 cells with six indices each, 96,774 in all. The 32-bit format is what lets the raw
    // draw pass GL_UNSIGNED_INT.
    TIndexBuffer Indices{127 * 127 * 6, TIndexFormat::UInt32};
    TGrid() {
        // Columns and rows run from -10 to 10 (x = 0 gives -10, x = 127 gives 10), with a sine
        // wave for the height.
        for (int z = 0; z < 128; ++z)
            for (int x = 0; x < 128; ++x)
                Vertices.SetVertex(z * 128 + x, {float(x) / 127 * 20 - 10, std::sin(float(x + z) * 0.2f),
                                                 float(z) / 127 * 20 - 10});
        int i = 0;
        for (int z = 0; z < 127; ++z)
            for (int x = 0; x < 127; ++x) {
                // The four corners of a cell: at z = 1, x = 2 they are 130, 131, 258 and 259. The
                // triangles a, c, b and b, c, d turn the same way, so culling treats both alike.
                const std::uint32_t a = std::uint32_t(z * 128 + x), b = a + 1, c = a + 128, d = c + 1;
                for (std::uint32_t index : {a, c, b, b, c, d})
                    Indices.SetIndex(i++, index);
            }
    }
};

// Arguments: width, height, pass (0 custom depth, 1 shadow map, 2 variance), engine (1) or raw (0).
void BM_Depth(benchmark::State& AState) {
    StartEngine();
    TScene scene(int(AState.range(0)), int(AState.range(1)));
    TGrid grid;
    TObjectPtr<TColorMaterial> flat(Create<TColorMaterial>());
    // The shadow-map and variance passes are held through the custom depth type, so everything
    // below is the same for all three.
    TVantrelRenderPassCustomDepth* pass = nullptr;
    switch (AState.range(2)) {
    case 0:
        pass = Create<TVantrelRenderPassCustomDepth>(scene.Viewport.get(), "Depth");
        break;
    case 1:
        pass = Create<TVantrelRenderPassSMStoreDepth>(scene.Viewport.get(), "Shadow");
        break;
    default:
        pass = Create<TVantrelRenderPassVSMStoreDepth>(scene.Viewport.get(), "Moments");
        break;
    }
    // Seen from above the grid.
    const TMatrix3D view = TMatrix3D::CreateLookAtRH({0, 15, 15}, {0, 0, 0}, {0, 1, 0});
    pass->Renderer()->SharedContext()->SetCameraMatrix(view);
    // The callback refers to pass, grid and flat by reference and is called while a pass runs, so
    // all three have to live until the last run.
    scene.Frame.ListRenderingProc = [&](TRenderContext*) {
        TContext3D* context = pass->Renderer()->SharedContext();
        // The grid's vertices are world positions already, so the model matrix is the identity.
        // The raw side therefore needs only the pass's own matrix.
        context->SetMatrix(TMatrix3D::Identity);
        context->DrawPrimitives(TPrimitivesKind::Triangles, grid.Vertices, grid.Indices, flat.get(), 1);
    };
    scene.Run(pass);
    glFinish();
    // Some passes bring their own map size and ignore the viewport's. The raw target takes the
    // same size, so both sides fill equally many pixels.
    const TPoint size =
        pass->OverwriteViewportSize() ? pass->ViewportSize() : TPoint{scene.Width, scene.Height};
    if (AState.range(3) == 1) {
        for (auto _ : AState) {
            scene.Run(pass);
            glFinish();
        }
    } else {
        auto* material = dynamic_cast<TCustomDepthMaterial*>(pass->Shader()->Material());
        // Null unless the pass is the variance one, and this decides which pair of shaders is
        // linked.
        auto* moments = dynamic_cast<TVSMStoreDepthMaterial*>(material);
        const GLuint program =
            moments ? Link(Text(moments->MomentsVertexShader()), Text(moments->MomentsPixelShader()))
                    : Link(Text(TShadersOf::Vertex(material)), Text(TShadersOf::Pixel(material)));
        // The variance pass stores two values per pixel, the others one.
        const GLenum format = AState.range(2) == 2 ? GL_RG16F : GL_R16F;
        TRawTarget target(size.X, size.Y, format, true);
        // Read once, after the warm-up run; the camera does not move between frames.
        const TMatrix3D mvp = pass->GetTextureMatrix(nullptr, false);
        for (auto _ : AState) {
            glBindFramebuffer(GL_FRAMEBUFFER, target.Framebuffer);
            glViewport(0, 0, size.X, size.Y);
            // Unlike the screen passes this one draws a mesh that can hide itself, so the depth
            // test is on. Depth writing must be on too, or glClear would leave the depth buffer as
            // it was.
            glEnable(GL_DEPTH_TEST);
            glDepthMask(GL_TRUE);
            // The faces the engine's front-face state culls.
            glFrontFace(GL_CW);
            glCullFace(GL_BACK);
            glEnable(GL_CULL_FACE);
            // Red starts at 0 and depth at 1, the far end, so the first surface at a pixel passes
            // the default test.
            glClearColor(0, 0, 0, 1);
            glClearDepth(1);
            glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
            glUseProgram(program);
            // The address of the first element stands for the sixteen floats in a row, passed on
            // without a transpose.
            glUniformMatrix4fv(glGetUniformLocation(program, "_ModelViewProjMatrix"), 1, GL_FALSE, &mvp.m11);
            // With no vertex array and no buffers bound, GL takes the pointers below as addresses
            // in client memory. With a buffer bound they would be read as offsets into it.
            glBindVertexArray(0);
            glBindBuffer(GL_ARRAY_BUFFER, 0);
            glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
            // Only the position is fed. The stride is the whole vertex, so the texture point that
            // follows is stepped over.
            glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, int(grid.Vertices.VertexSize()),
                                  grid.Vertices.Buffer());
            glEnableVertexAttribArray(0);
            glDrawElements(GL_TRIANGLES, grid.Indices.Length(), GL_UNSIGNED_INT, grid.Indices.Buffer());
            // Attribute 0 and culling are switched off again and the state record is reset, so
            // that nothing of this frame leaks into the next engine run.
            glDisableVertexAttribArray(0);
            glUseProgram(0);
            glBindFramebuffer(GL_FRAMEBUFFER, 0);
            glDisable(GL_CULL_FACE);
            Gl::CurrentState().Reset();
            glFinish();
        }
        glDeleteProgram(program);
    }
    Free(pass);
    const char* const names[] = {"custom depth", "shadow map", "variance"};
    AState.SetLabel(std::string(names[AState.range(2)]) + (AState.range(3) ? " engine" : " raw anchor"));
    // Items are triangles, 32,258 per frame, whatever the size of the target.
    AState.SetItemsProcessed(AState.iterations() * 127 * 127 * 2);
}
// The second size is registered for the custom depth pass only, because the other two draw into a
// 1024 x 1024 map at any viewport size. That makes eight runs.
BENCHMARK(BM_Depth)
    ->ArgsProduct({{749}, {534}, {0, 1, 2}, {0, 1}})
    ->ArgsProduct({{1024}, {1024}, {0}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
