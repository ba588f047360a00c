// The demo's frame as the program renders it: the form read from its file, the orbit stopped at one
// angle, 749 x 534, RenderManual back to back (render, read back into the frame bitmap, paint onto
// the form). Then its parts: the rendering list (CPU), the main pass's draws finished on the GPU,
// the read-back and the blit onto the form's canvas.
//
// The anchor is a raw-GL floor drawing the same meshes, taken from the built scene (sky box cube,
// terrain grid, menu quad with the layer's painted picture), with shaders of its own into a
// five-target G-buffer, then a composite quad reading all five targets and an FXAA-style quad,
// then glReadPixels; beside it the same draws into a single target and the read-back alone. The
// floor's shaders are plain (a gradient sky, a textured terrain without lighting), so the ratio
// carries the engine's per-pixel work on top of its CPU overhead.
#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include "demos/Unit2.h"
#include "lib/Vantrel.Engine.h"
#include "lib/materials/Vantrel.Material.Terrain.h"
#include "lib/pipeline/Vantrel.Renderer.h"
#include "lib/rendering/Vantrel.Camera.h"
#include "lib/rendering/Vantrel.Viewport.h"
#include "lib/scene/Vantrel.Layers.h"
#include "lib/scene/Vantrel.SkyBox.h"
#include "lib/scene/Vantrel.Terrain.h"
#include "platform/Platform.Forms.h"
#include "platform/Platform.Gl.h"
#include "platform/Platform.GlState.h"
#include "platform/Platform.WindowSystem.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

using namespace Platform;
using Halvenscape::TForm2;

namespace {

constexpr int WIDTH = 749, HEIGHT = 534;

// The demo's form on an off-screen back end, frames rendered only when asked.
class TDemoScene {
public:
    TDemoScene() {
        Gl::EnsureCurrentContext();
        Vantrel::Initialize();
        Gl::CurrentState().Reset();
        FPreviousBackEnd = SetWindowBackEnd(std::make_unique<TOffscreenWindowBackEnd>());
        FApp = CreateOwned<TApplication>();
        FApp->Initialize();
        FApp->CreateForm(Form);
        Form->Timer1->SetEnabled(false);
        Form->VantrelViewport1->SetUseFixedFrameRate(false);
        Form->Show();
        FApp->ProcessMessages();
        // The first frames make the passes and compile the programs.
        Frame();
        Frame();
    }
    ~TDemoScene() {
        FApp.reset();
        while (!TForm::Forms().empty())
            Free(TForm::Forms().back());
        SetWindowBackEnd(std::move(FPreviousBackEnd));
        Gl::CurrentState().Reset();
    }
    void Frame() { Form->VantrelViewport1->RenderManual(); }
    Vantrel::TVantrelViewport& Viewport() const { return *Form->VantrelViewport1; }
    // The matrix a control's mesh is drawn with, as four rows of its column-vector form.
    std::vector<float> Rows(const TMatrix3D& AModel) const {
        const TMatrix3D m = AModel * Form->VantrelCamera1->CameraMatrix() *
                            Viewport().MainPassRenderer()->SharedContext()->CurrentProjectionMatrix();
        return {m.m11, m.m21, m.m31, m.m41, m.m12, m.m22, m.m32, m.m42,
                m.m13, m.m23, m.m33, m.m43, m.m14, m.m24, m.m34, m.m44};
    }

    TForm2* Form = nullptr;

private:
    std::unique_ptr<TWindowBackEnd> FPreviousBackEnd;
    TObjectPtr<TApplication> FApp;
};

// Runs AFrame once per iteration and adds the median and the 95th percentile of the frame times
// (milliseconds) as counters.
template <class F> void TimeFrames(benchmark::State& AState, F&& AFrame) {
    std::vector<double> times;
    for (auto _ : AState) {
        const auto start = std::chrono::steady_clock::now();
        AFrame();
        times.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    if (times.empty())
        return;
    AState.counters["median_ms"] = times[times.size() / 2];
    AState.counters["p95_ms"] = times[std::min(times.size() - 1, times.size() * 95 / 100)];
}

void BM_DemoFrame(benchmark::State& AState) {
    TDemoScene scene;
    TimeFrames(AState, [&] { scene.Frame(); });
}
BENCHMARK(BM_DemoFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DemoFrameList(benchmark::State& AState) {
    TDemoScene scene;
    for (auto _ : AState)
        scene.Viewport().CollectRenderingList();
}
BENCHMARK(BM_DemoFrameList)->Unit(benchmark::kMicrosecond);

// The main renderer's pass over the list, finished on the GPU: no pre- or post-processing, no
// read-back. Argument 0 draws the whole list; 1, 2 and 3 only the sky, the terrain or the menu.
void BM_DemoFrameMainPass(benchmark::State& AState) {
    TDemoScene scene;
    const std::vector<TControl3D*> parts = {scene.Form->VantrelSkyBox1, scene.Form->VantrelTerrain1,
                                            scene.Form->VantrelLayer3D1};
    if (AState.range(0) > 0)
        for (std::size_t i = 0; i < parts.size(); ++i)
            parts[i]->SetVisible(int(i) + 1 == AState.range(0));
    scene.Viewport().CollectRenderingList();
    Vantrel::TRenderer* renderer = scene.Viewport().MainPassRenderer();
    TCamera* camera = scene.Form->VantrelCamera1;
    for (auto _ : AState) {
        scene.Viewport().SetCurrentRenderer(renderer);
        renderer->BeginMainRenderPass(camera->CameraMatrix(), camera->AngleOfView());
        scene.Viewport().DoRunRenderingPipeline(nullptr);
        renderer->EndMainRenderPass();
        glFinish();
    }
}
BENCHMARK(BM_DemoFrameMainPass)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DemoFrameReadBack(benchmark::State& AState) {
    TDemoScene scene;
    TBitmap* bitmap = scene.Viewport().FrameBitmap();
    for (auto _ : AState)
        scene.Viewport().Context()->CopyToBitmap(bitmap,
                                                 TRect::Create(0, 0, bitmap->Width(), bitmap->Height()));
}
BENCHMARK(BM_DemoFrameReadBack)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DemoFrameBlit(benchmark::State& AState) {
    TDemoScene scene;
    TBitmap* bitmap = scene.Viewport().FrameBitmap();
    TCanvas& canvas = *scene.Form->GetCanvas();
    const TRectF whole = TRectF::Create(0, 0, float(WIDTH), float(HEIGHT));
    for (auto _ : AState) {
        canvas.BeginScene();
        canvas.DrawBitmap(*bitmap, whole, whole, 1, true);
        canvas.EndScene();
    }
}
BENCHMARK(BM_DemoFrameBlit)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---------------------------------------------------------------------------------------------
// Where the frame's GPU time goes. The draw, read-back and list entry points are wrapped through
// the GL loader's function pointers for the benchmark's run only, so the engine's own calls are
// bracketed by timestamp queries in the order it makes them: the sky, the terrain and the menu
// into the G-buffer, the composite quad, the FXAA quad, then the read-back.

struct TPassClock {
    static inline TPassClock* Active = nullptr;
    static inline decltype(epoxy_glDrawElementsInstanced) Instanced = nullptr;
    static inline decltype(epoxy_glDrawElements) Elements = nullptr;
    static inline decltype(epoxy_glDrawArrays) Arrays = nullptr;
    static inline decltype(epoxy_glReadPixels) ReadPixels = nullptr;

    std::vector<GLuint> Queries;
    std::size_t Used = 0;
    std::vector<std::vector<double>> Spans; // per call index within a frame, milliseconds
    std::vector<std::size_t> Calls;          // the vertex or index count of each call, for labels

    TPassClock() {
        Queries.resize(64);
        glGenQueries(GLsizei(Queries.size()), Queries.data());
        Instanced = epoxy_glDrawElementsInstanced;
        Elements = epoxy_glDrawElements;
        Arrays = epoxy_glDrawArrays;
        ReadPixels = epoxy_glReadPixels;
        epoxy_glDrawElementsInstanced = [](GLenum AMode, GLsizei ACount, GLenum AType, const void* AIndices,
                                           GLsizei AInstances) {
            Active->Around(std::size_t(ACount), [&] { Instanced(AMode, ACount, AType, AIndices, AInstances); });
        };
        epoxy_glDrawElements = [](GLenum AMode, GLsizei ACount, GLenum AType, const void* AIndices) {
            Active->Around(std::size_t(ACount), [&] { Elements(AMode, ACount, AType, AIndices); });
        };
        epoxy_glDrawArrays = [](GLenum AMode, GLint AFirst, GLsizei ACount) {
            Active->Around(std::size_t(ACount), [&] { Arrays(AMode, AFirst, ACount); });
        };
        epoxy_glReadPixels = [](GLint AX, GLint AY, GLsizei AW, GLsizei AH, GLenum AFormat, GLenum AType,
                                void* APixels) {
            Active->Around(0, [&] { ReadPixels(AX, AY, AW, AH, AFormat, AType, APixels); });
        };
        Active = this;
    }
    ~TPassClock() {
        epoxy_glDrawElementsInstanced = Instanced;
        epoxy_glDrawElements = Elements;
        epoxy_glDrawArrays = Arrays;
        epoxy_glReadPixels = ReadPixels;
        Active = nullptr;
        glDeleteQueries(GLsizei(Queries.size()), Queries.data());
    }
    template <class F> void Around(std::size_t ACount, F&& ACall) {
        if (Used + 2 > Queries.size()) {
            ACall();
            return;
        }
        glQueryCounter(Queries[Used++], GL_TIMESTAMP);
        ACall();
        glQueryCounter(Queries[Used++], GL_TIMESTAMP);
        if (Calls.size() < Used / 2)
            Calls.push_back(ACount);
    }
    // Reads the frame's queries back (waiting for them) and starts the next frame.
    void EndFrame() {
        for (std::size_t i = 0; i + 1 < Used; i += 2) {
            GLuint64 start = 0, end = 0;
            glGetQueryObjectui64v(Queries[i], GL_QUERY_RESULT, &start);
            glGetQueryObjectui64v(Queries[i + 1], GL_QUERY_RESULT, &end);
            if (Spans.size() <= i / 2)
                Spans.resize(i / 2 + 1);
            Spans[i / 2].push_back(double(end - start) / 1e6);
        }
        Used = 0;
    }
};

double Median(std::vector<double> AValues) {
    if (AValues.empty())
        return 0;
    std::sort(AValues.begin(), AValues.end());
    return AValues[AValues.size() / 2];
}

// RenderManual frames with every GL call of the frame timed on the GPU. Counters: the median of
// each call's span, their sum, the frame's own time and the list collection on the CPU. The
// glFinish brackets of BM_DemoFrameMainPass/1..3 and BM_DemoFrameReadBack check the same spans.
void BM_DemoFramePasses(benchmark::State& AState) {
    TDemoScene scene;
    TPassClock clock;
    scene.Frame();
    clock.EndFrame();
    clock.Spans.clear();
    std::vector<double> frames, lists;
    for (auto _ : AState) {
        const auto start = std::chrono::steady_clock::now();
        scene.Frame();
        glFinish();
        frames.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        clock.EndFrame();
        const auto listStart = std::chrono::steady_clock::now();
        scene.Viewport().CollectRenderingList();
        lists.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - listStart).count());
    }
    // The engine's order: sky, terrain, menu (G-buffer), composite, FXAA, read-back.
    const char* names[] = {"sky", "terrain", "layer", "composite", "fxaa", "readback"};
    if (clock.Spans.size() != std::size(names)) {
        AState.SkipWithError(("the frame made " + std::to_string(clock.Spans.size()) +
                              " draw and read-back calls, not the six this table labels")
                                 .c_str());
        return;
    }
    double sum = 0;
    for (std::size_t i = 0; i < clock.Spans.size(); ++i) {
        const double ms = Median(clock.Spans[i]);
        AState.counters[std::string(names[i]) + "_ms"] = ms;
        sum += ms;
    }
    AState.counters["gpu_sum_ms"] = sum;
    AState.counters["frame_ms"] = Median(frames);
    AState.counters["list_cpu_ms"] = Median(lists);
    AState.counters["terrain_indices"] = double(clock.Calls[1]);
}
BENCHMARK(BM_DemoFramePasses)->Unit(benchmark::kMillisecond)->UseRealTime();

// CPU time (ms) per thread of this process, by name, from /proc.
std::map<int, std::pair<std::string, double>> ThreadTimes() {
    std::map<int, std::pair<std::string, double>> times;
    const double tick = double(sysconf(_SC_CLK_TCK));
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream stat(entry.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const auto open = text.find('('), close = text.rfind(')');
        if (open == std::string::npos || close == std::string::npos)
            continue;
        std::istringstream rest(text.substr(close + 2));
        std::string field;
        double utime = 0, stime = 0;
        // After the name: state is field 3; utime and stime are fields 14 and 15.
        for (int i = 3; i <= 15 && rest >> field; ++i) {
            if (i == 14)
                utime = std::stod(field);
            if (i == 15)
                stime = std::stod(field);
        }
        times[std::stoi(entry.path().filename().string())] = {text.substr(open + 1, close - open - 1),
                                                             (utime + stime) * 1000 / tick};
    }
    return times;
}

// The viewport's own 60-fps clock for two seconds: frames rendered (the read-backs counted), the
// rate reached, and the CPU time of the threads other than the main one and the rasteriser's.
void BM_DemoFrameClock(benchmark::State& AState) {
    TDemoScene scene;
    for (auto _ : AState) {
        TPassClock clock;
        const auto before = ThreadTimes();
        scene.Viewport().SetUseFixedFrameRate(true);
        scene.Viewport().FrameClock()->SetActive(true);
        const auto start = std::chrono::steady_clock::now();
        std::size_t frames = 0;
        while (std::chrono::steady_clock::now() - start < std::chrono::seconds(2)) {
            CheckSynchronize(5);
            frames += clock.Used / 2 >= 6 ? 1 : 0;
            if (clock.Used / 2 >= 6)
                clock.EndFrame();
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        scene.Viewport().FrameClock()->SetActive(false);
        scene.Viewport().SetUseFixedFrameRate(false);
        const auto after = ThreadTimes();
        double clockCpu = 0, mainCpu = 0;
        const int self = int(getpid());
        for (const auto& [tid, entry] : after) {
            const auto was = before.find(tid);
            const double spent = entry.second - (was == before.end() ? 0 : was->second.second);
            if (tid == self)
                mainCpu = spent;
            else if (entry.first.rfind("llvmpipe", 0) != 0)
                clockCpu = std::max(clockCpu, spent);
        }
        AState.counters["frames"] = double(frames);
        AState.counters["fps"] = double(frames) / seconds;
        AState.counters["viewport_fps"] = scene.Viewport().FPS();
        AState.counters["clock_thread_cpu_ms_per_s"] = clockCpu / seconds;
        AState.counters["main_cpu_ms_per_s"] = mainCpu / seconds;
    }
}
BENCHMARK(BM_DemoFrameClock)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---------------------------------------------------------------------------------------------
// The raw-GL floor.

constexpr const char* MESH_VS = R"(#version 430
layout(location = 0) in vec3 a_Position;
layout(location = 1) in vec3 a_Normal;
layout(location = 2) in vec2 a_TexCoord0;
uniform vec4 _MVP[4];
out vec3 v_Position;
out vec3 v_Normal;
out vec2 v_TexCoord;
void main() {
  vec4 p = vec4(a_Position, 1.0);
  gl_Position = vec4(dot(_MVP[0], p), dot(_MVP[1], p), dot(_MVP[2], p), dot(_MVP[3], p));
  v_Position = a_Position;
  v_Normal = a_Normal;
  v_TexCoord = a_TexCoord0;
}
)";

// Kind 0: sky gradient by direction; 1: opaque texture; 2: translucent texture (accumulated).
constexpr const char* GBUFFER_FS = R"(#version 430
in vec3 v_Position;
in vec3 v_Normal;
in vec2 v_TexCoord;
uniform sampler2D _Texture;
uniform int _Kind;
uniform float _Tiling;
layout(location = 0) out vec4 o_Albedo;
layout(location = 1) out vec4 o_Accum;
layout(location = 2) out vec4 o_Alpha;
layout(location = 3) out vec4 o_Position;
layout(location = 4) out vec4 o_Normal;
void main() {
  vec4 c;
  if (_Kind == 0) {
    float h = clamp(-normalize(v_Position).y * 0.5 + 0.5, 0.0, 1.0);
    c = vec4(mix(vec3(0.27, 0.27, 0.26), vec3(0.37, 0.39, 0.45), h), 1.0);
  } else {
    c = texture(_Texture, v_TexCoord * _Tiling);
  }
  if (_Kind == 2) {
    float w = c.a * 0.5 + 0.5;
    o_Accum = vec4(c.rgb * c.a * w, c.a * w);
    o_Alpha = vec4(c.a);
  } else {
    o_Albedo = c;
  }
  o_Position = vec4(v_Position, 1.0);
  o_Normal = vec4(normalize(v_Normal) * 0.5 + 0.5, 1.0);
}
)";

constexpr const char* SINGLE_FS = R"(#version 430
in vec3 v_Position;
in vec3 v_Normal;
in vec2 v_TexCoord;
uniform sampler2D _Texture;
uniform int _Kind;
uniform float _Tiling;
layout(location = 0) out vec4 o_Colour;
void main() {
  if (_Kind == 0) {
    float h = clamp(-normalize(v_Position).y * 0.5 + 0.5, 0.0, 1.0);
    o_Colour = vec4(mix(vec3(0.27, 0.27, 0.26), vec3(0.37, 0.39, 0.45), h), 1.0);
  } else {
    o_Colour = texture(_Texture, v_TexCoord * _Tiling);
  }
}
)";

constexpr const char* QUAD_VS = R"(#version 430
out vec2 v_TexCoord;
void main() {
  vec2 p = vec2(float((gl_VertexID & 1) << 2) - 1.0, float((gl_VertexID & 2) << 1) - 1.0);
  v_TexCoord = p * 0.5 + 0.5;
  gl_Position = vec4(p, 0.0, 1.0);
}
)";

constexpr const char* COMPOSITE_FS = R"(#version 430
in vec2 v_TexCoord;
uniform sampler2D _Albedo, _Accum, _Alpha, _Position, _Normal;
out vec4 o_Colour;
void main() {
  vec3 colour = texture(_Albedo, v_TexCoord).rgb;
  vec4 accum = texture(_Accum, v_TexCoord);
  if (accum.a > 1e-8) {
    float alpha = texture(_Alpha, v_TexCoord).r;
    colour = colour * (1.0 - alpha) + accum.rgb / accum.a * alpha;
  }
  // Position and normal are read as the engine's composite reads them for its lighting terms.
  colour += 1e-4 * (texture(_Position, v_TexCoord).rgb + texture(_Normal, v_TexCoord).rgb);
  o_Colour = vec4(colour, 1.0);
}
)";

// Luma edges from the four neighbours, blended along the edge.
constexpr const char* FXAA_FS = R"(#version 430
in vec2 v_TexCoord;
uniform sampler2D _Input;
uniform vec2 _Texel;
out vec4 o_Colour;
float luma(vec3 c) { return dot(c, vec3(0.299, 0.587, 0.114)); }
void main() {
  vec3 m = texture(_Input, v_TexCoord).rgb;
  vec3 n = texture(_Input, v_TexCoord + vec2(0.0, -_Texel.y)).rgb;
  vec3 s = texture(_Input, v_TexCoord + vec2(0.0, _Texel.y)).rgb;
  vec3 w = texture(_Input, v_TexCoord + vec2(-_Texel.x, 0.0)).rgb;
  vec3 e = texture(_Input, v_TexCoord + vec2(_Texel.x, 0.0)).rgb;
  float lm = luma(m), ln = luma(n), ls = luma(s), lw = luma(w), le = luma(e);
  float range = max(max(max(ln, ls), max(lw, le)), lm) - min(min(min(ln, ls), min(lw, le)), lm);
  if (range < max(0.0312, 0.125 * lm)) {
    o_Colour = vec4(m, 1.0);
    return;
  }
  vec2 dir = normalize(vec2(-((ln + ls) - (lw + le)), (lw + le) - (ln + ls)) + 1e-6) * _Texel;
  vec3 a = 0.5 * (texture(_Input, v_TexCoord - dir * 0.5).rgb + texture(_Input, v_TexCoord + dir * 0.5).rgb);
  o_Colour = vec4(mix(m, a, 0.5), 1.0);
}
)";

GLuint Program(const char* AVertex, const char* AFragment) {
    auto compile = [](GLenum AType, const char* AText) {
        const GLuint shader = glCreateShader(AType);
        glShaderSource(shader, 1, &AText, nullptr);
        glCompileShader(shader);
        GLint ok = 0;
        glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
        if (!ok) {
            char log[2048];
            glGetShaderInfoLog(shader, sizeof log, nullptr, log);
            throw Exception(std::string("floor shader: ") + log);
        }
        return shader;
    };
    const GLuint program = glCreateProgram();
    const GLuint vs = compile(GL_VERTEX_SHADER, AVertex), fs = compile(GL_FRAGMENT_SHADER, AFragment);
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    glLinkProgram(program);
    glDeleteShader(vs);
    glDeleteShader(fs);
    return program;
}

GLuint Texture(const TBitmap& ABitmap) {
    GLuint texture;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, ABitmap.Width(), ABitmap.Height(), 0, GL_BGRA, GL_UNSIGNED_BYTE,
                 ABitmap.Bits().data());
    glGenerateMipmap(GL_TEXTURE_2D);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    return texture;
}

GLuint Target(GLenum AFormat) {
    GLuint texture;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexStorage2D(GL_TEXTURE_2D, 1, AFormat, WIDTH, HEIGHT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    return texture;
}

// One mesh of the scene in GL buffers: positions, normals and texture coordinates interleaved.
struct TFloorMesh {
    GLuint Buffers[2] = {0, 0};
    GLsizei Count = 0;
    std::vector<float> Rows;
    GLuint Texture = 0;
    int Kind = 1;
    float Tiling = 1;

    void Load(const TMeshData& AData) {
        std::vector<float> vertices;
        for (int i = 0; i < AData.VertexBuffer().Length(); ++i) {
            const TPoint3D p = AData.VertexBuffer().GetVertex(i);
            const TPoint3D n = AData.VertexBuffer().GetNormal(i);
            const TPointF t = AData.VertexBuffer().GetTexCoord(0, i);
            vertices.insert(vertices.end(), {p.X, p.Y, p.Z, n.X, n.Y, n.Z, t.X, t.Y});
        }
        std::vector<std::uint32_t> indices;
        for (int i = 0; i < AData.IndexBuffer().Length(); ++i)
            indices.push_back(AData.IndexBuffer().GetIndex(i));
        Load(vertices, indices);
    }
    void Load(const std::vector<float>& AVertices, const std::vector<std::uint32_t>& AIndices) {
        glGenBuffers(2, Buffers);
        glBindBuffer(GL_ARRAY_BUFFER, Buffers[0]);
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(AVertices.size() * 4), AVertices.data(), GL_STATIC_DRAW);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, Buffers[1]);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(AIndices.size() * 4), AIndices.data(),
                     GL_STATIC_DRAW);
        Count = GLsizei(AIndices.size());
    }
    void Draw(GLuint AProgram) const {
        glUniform4fv(glGetUniformLocation(AProgram, "_MVP"), 4, Rows.data());
        glUniform1i(glGetUniformLocation(AProgram, "_Kind"), Kind);
        glUniform1f(glGetUniformLocation(AProgram, "_Tiling"), Tiling);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, Texture);
        glUniform1i(glGetUniformLocation(AProgram, "_Texture"), 0);
        glBindBuffer(GL_ARRAY_BUFFER, Buffers[0]);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, Buffers[1]);
        for (GLuint i = 0; i < 3; ++i)
            glEnableVertexAttribArray(i);
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 32, nullptr);
        glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, 32, static_cast<const char*>(nullptr) + 12);
        glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, 32, static_cast<const char*>(nullptr) + 24);
        glDrawElements(GL_TRIANGLES, Count, GL_UNSIGNED_INT, nullptr);
        for (GLuint i = 0; i < 3; ++i)
            glDisableVertexAttribArray(i);
    }
};

// The scene's meshes, programs and targets in raw GL.
class TFloor {
public:
    explicit TFloor(TDemoScene& AScene) {
        TForm2& form = *AScene.Form;
        auto* sky = form.VantrelSkyBox1;
        auto* terrain = form.VantrelTerrain1;
        auto* layer = form.VantrelLayer3D1;
        FMeshes[0].Load(*sky->MeshData());
        FMeshes[0].Rows = AScene.Rows(sky->GetMeshMatrix() * sky->AbsoluteMatrix());
        FMeshes[0].Kind = 0;
        FMeshes[1].Load(*terrain->MeshData());
        FMeshes[1].Rows = AScene.Rows(terrain->GetMeshMatrix() * terrain->AbsoluteMatrix());
        auto* pool = form.VantrelTerrainMaterialSource1->Bitmaps();
        FMeshes[1].Texture =
            Texture(*static_cast<Vantrel::TVantrelBitmapPoolEntry*>(pool->Items(0))->Bitmap());
        FMeshes[1].Tiling = 8;
        const float w = layer->Width(), h = layer->Height();
        FMeshes[2].Load({0, 0, 0, 0, 0, -1, 0, 0, w, 0, 0, 0, 0, -1, 1, 0,
                         w, h, 0, 0, 0, -1, 1, 1, 0, h, 0, 0, 0, -1, 0, 1},
                        {0, 1, 3, 3, 1, 2});
        FMeshes[2].Rows = AScene.Rows(layer->AbsoluteMatrix());
        FMeshes[2].Texture = Texture(*layer->Buffer());
        FMeshes[2].Kind = 2;

        FGBuffer = Program(MESH_VS, GBUFFER_FS);
        FSingle = Program(MESH_VS, SINGLE_FS);
        FComposite = Program(QUAD_VS, COMPOSITE_FS);
        FFxaa = Program(QUAD_VS, FXAA_FS);
        const GLenum formats[5] = {GL_RGBA8, GL_RGBA16F, GL_RGBA8, GL_RGBA16F, GL_RGBA16F};
        for (int i = 0; i < 5; ++i)
            FTargets[i] = Target(formats[i]);
        FDepth = Target(GL_DEPTH_COMPONENT24);
        FComposited = Target(GL_RGBA8);
        FFinal = Target(GL_RGBA8);
        glGenFramebuffers(4, FFrames);
        glBindFramebuffer(GL_FRAMEBUFFER, FFrames[0]);
        for (int i = 0; i < 5; ++i)
            glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + i, GL_TEXTURE_2D, FTargets[i], 0);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, FDepth, 0);
        glBindFramebuffer(GL_FRAMEBUFFER, FFrames[1]);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, FComposited, 0);
        glBindFramebuffer(GL_FRAMEBUFFER, FFrames[2]);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, FFinal, 0);
        glBindFramebuffer(GL_FRAMEBUFFER, FFrames[3]);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, FFinal, 0);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, FDepth, 0);
        glGenVertexArrays(1, &FQuadArray);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        FPixels.resize(std::size_t(WIDTH) * HEIGHT * 4);
    }
    ~TFloor() {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
        glBindVertexArray(0);
        glUseProgram(0);
        for (TFloorMesh& mesh : FMeshes) {
            glDeleteBuffers(2, mesh.Buffers);
            if (mesh.Texture)
                glDeleteTextures(1, &mesh.Texture);
        }
        glDeleteFramebuffers(4, FFrames);
        glDeleteTextures(5, FTargets);
        for (GLuint texture : {FDepth, FComposited, FFinal})
            glDeleteTextures(1, &texture);
        glDeleteVertexArrays(1, &FQuadArray);
        for (GLuint program : {FGBuffer, FSingle, FComposite, FFxaa})
            glDeleteProgram(program);
        Gl::CurrentState().Reset();
    }

    // Sky, terrain and the translucent menu into the G-buffer; composite; FXAA; read back.
    void FiveTargetFrame() {
        const GLenum all[5] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1, GL_COLOR_ATTACHMENT2,
                               GL_COLOR_ATTACHMENT3, GL_COLOR_ATTACHMENT4};
        glBindFramebuffer(GL_FRAMEBUFFER, FFrames[0]);
        glDrawBuffers(5, all);
        // The menu accumulates like the engine's translucent stage: added up, depth tested, not
        // written.
        DrawScene(FGBuffer, 0, GL_ONE, GL_ONE);

        glBindVertexArray(FQuadArray);
        glBindFramebuffer(GL_FRAMEBUFFER, FFrames[1]);
        glUseProgram(FComposite);
        const char* names[5] = {"_Albedo", "_Accum", "_Alpha", "_Position", "_Normal"};
        for (int i = 0; i < 5; ++i) {
            glActiveTexture(GL_TEXTURE0 + i);
            glBindTexture(GL_TEXTURE_2D, FTargets[i]);
            glUniform1i(glGetUniformLocation(FComposite, names[i]), i);
        }
        glDrawArrays(GL_TRIANGLES, 0, 3);

        glBindFramebuffer(GL_FRAMEBUFFER, FFrames[2]);
        glUseProgram(FFxaa);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, FComposited);
        glUniform1i(glGetUniformLocation(FFxaa, "_Input"), 0);
        glUniform2f(glGetUniformLocation(FFxaa, "_Texel"), 1.0f / WIDTH, 1.0f / HEIGHT);
        glDrawArrays(GL_TRIANGLES, 0, 3);
        glBindVertexArray(0);
        ReadBack();
    }
    // The same draws into one colour target (the menu blended over), read back.
    void SingleTargetFrame() {
        glBindFramebuffer(GL_FRAMEBUFFER, FFrames[3]);
        DrawScene(FSingle, 1, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        ReadBack();
    }
    void ReadBack() {
        glBindFramebuffer(GL_READ_FRAMEBUFFER, FFrames[2]);
        glReadPixels(0, 0, WIDTH, HEIGHT, GL_BGRA, GL_UNSIGNED_BYTE, FPixels.data());
        benchmark::DoNotOptimize(FPixels.data());
    }

private:
    // Clears the bound frame buffer, draws sky and terrain depth tested, then the menu blended
    // without writing depth.
    void DrawScene(GLuint AProgram, float AClearAlpha, GLenum ABlendSource, GLenum ABlendTarget) {
        glViewport(0, 0, WIDTH, HEIGHT);
        glDepthMask(GL_TRUE);
        glClearColor(0, 0, 0, AClearAlpha);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glEnable(GL_DEPTH_TEST);
        glDisable(GL_CULL_FACE);
        glUseProgram(AProgram);
        FMeshes[0].Draw(AProgram);
        FMeshes[1].Draw(AProgram);
        glDepthMask(GL_FALSE);
        glEnable(GL_BLEND);
        glBlendFunc(ABlendSource, ABlendTarget);
        FMeshes[2].Draw(AProgram);
        glDisable(GL_BLEND);
        glDepthMask(GL_TRUE);
        glDisable(GL_DEPTH_TEST);
    }

    TFloorMesh FMeshes[3];
    GLuint FGBuffer = 0, FSingle = 0, FComposite = 0, FFxaa = 0;
    GLuint FTargets[5] = {}, FDepth = 0, FComposited = 0, FFinal = 0;
    GLuint FFrames[4] = {};
    GLuint FQuadArray = 0;
    std::vector<std::uint8_t> FPixels;
};

void BM_FloorFiveTargets(benchmark::State& AState) {
    TDemoScene scene;
    TFloor floor(scene);
    floor.FiveTargetFrame();
    TimeFrames(AState, [&] { floor.FiveTargetFrame(); });
}
BENCHMARK(BM_FloorFiveTargets)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FloorSingleTarget(benchmark::State& AState) {
    TDemoScene scene;
    TFloor floor(scene);
    floor.SingleTargetFrame();
    TimeFrames(AState, [&] { floor.SingleTargetFrame(); });
}
BENCHMARK(BM_FloorSingleTarget)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FloorReadBack(benchmark::State& AState) {
    TDemoScene scene;
    TFloor floor(scene);
    floor.SingleTargetFrame();
    for (auto _ : AState)
        floor.ReadBack();
}
BENCHMARK(BM_FloorReadBack)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
