// The viewport's per-frame CPU work on the scene: collecting the rendering list of 1k, 10k and 100k
// engine controls and deciding for each whether it is drawn (box through the absolute matrix,
// six-plane frustum test), beside a flat loop doing the same box transforms and plane tests over
// plain arrays (the anchor: what the culling costs without the tree and the list).
//
// And one 749 x 534 frame of the legacy renderer showing one textured cube: the whole frame, then
// its parts (list, draws, read-back into the frame bitmap, blit of that bitmap onto a form-sized
// canvas), beside raw GL drawing the same cube with the same shaders into one frame buffer and
// reading it back.
#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include "lib/Vantrel.Engine.h"
#include "lib/context/Vantrel.Context.Frustum.h"
#include "lib/rendering/Vantrel.Viewport.h"
#include "lib/scene/Vantrel.Control.h"
#include "lib/scene/Vantrel.Cube.h"
#include "platform/gl/Platform.Gl.h"
#include "platform/gl/Platform.GlState.h"
#include "platform/ui/Platform.Forms.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

using namespace Vantrel;
using namespace Platform;

namespace {

void StartEngine() {
    Gl::EnsureCurrentContext();
    Vantrel::Initialize();
    Gl::CurrentState().Reset();
}

// The camera at (0, 0, -60) looking at the origin: about half of the grid below is inside.
TVantrelFrustum SceneFrustum() {
    const TPoint3D eye{0, 0, -60};
    const TMatrix3D view = TMatrix3D::CreateLookAtRH(eye, {0, 0, 0}, {0, -1, 0});
    const TMatrix3D projection =
        TMatrix3D::CreatePerspectiveFovRH(45.0f * 3.14159265f / 180.0f, 1.4f, 1, 1000);
    return TVantrelFrustum::Create(projection, view, eye);
}

// Grid positions over a square of 160 units around the origin, in rows of 100.
TPoint3D GridPosition(int AIndex, int ACount) {
    const int side = std::max(1, int(std::sqrt(double(ACount))));
    const float step = 160.0f / float(side);
    return {-80.0f + step * float(AIndex % side), -80.0f + step * float(AIndex / side), float(AIndex % 7)};
}

// Groups of 100 controls under dummies: the list walks a tree, as a scene of models does.
struct TScene {
    TObjectPtr<TComponent> Root = CreateOwned<TComponent>(nullptr);
    TVantrelViewport* Viewport = Create<TVantrelViewport>(Root.get());
    std::vector<TControl3D*> Controls;

    explicit TScene(int ACount) {
        TDummy* group = nullptr;
        for (int i = 0; i < ACount; ++i) {
            if (i % 100 == 0) {
                group = Create<TDummy>(Root.get());
                group->SetParent(Viewport);
            }
            // Owned by their group: names are kept unique per owner, which under one owner of
            // 100k components would cost more than the benchmark itself.
            auto* control = Create<TVantrelControl>(group);
            control->Position()->SetPoint(GridPosition(i, ACount));
            control->SetParent(group);
            Controls.push_back(control);
        }
    }
};

// The scene's rendering list collected and each entry decided as a frame decides it, the drawn
// ones into ADrawn (its memory kept from call to call).
void EngineDrawn(TScene& AScene, const TVantrelFrustum& AFrustum, std::vector<TControl3D*>& ADrawn) {
    AScene.Viewport->CollectRenderingList();
    ADrawn.clear();
    TBoundingBox bounds;
    const std::vector<TControl3D*>& list = AScene.Viewport->RenderingList();
    for (std::size_t i = 0; i < list.size(); ++i)
        if (AScene.Viewport->ListedDrawn(i, AFrustum, bounds))
            ADrawn.push_back(list[i]);
}

// Seconds per control (shown as ns): the column that must stay flat from 1k to 100k.
benchmark::Counter PerControl(int ACount) {
    return benchmark::Counter(double(ACount),
                              benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_CollectRenderingList(benchmark::State& AState) {
    StartEngine();
    const int count = int(AState.range(0));
    TScene scene(count);
    const TVantrelFrustum frustum = SceneFrustum();
    std::vector<TControl3D*> drawn;
    drawn.reserve(size_t(count) * 2);
    for (auto _ : AState) {
        EngineDrawn(scene, frustum, drawn);
        benchmark::DoNotOptimize(drawn.data());
    }
    AState.counters["drawn"] = double(drawn.size());
    AState.counters["per_control"] = PerControl(count);
    AState.SetItemsProcessed(AState.iterations() * count);
}
BENCHMARK(BM_CollectRenderingList)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// The anchor: the unit box of each control through its matrix (eight corners, min and max) and
// every plane tested on the box's corner furthest inside it, as the viewport culls (a box with no
// corner inside some plane is culled, whichever other planes it straddles), over flat arrays, the
// drawn ones listed by number. Before timing, that list is checked to name exactly the controls the
// viewport's list draws with a box, in the same order (the viewport's list also holds its
// unbounded entries: the group nodes, its camera and light).
void BM_FlatCullingLoop(benchmark::State& AState) {
    const int count = int(AState.range(0));
    std::vector<int> engineDrawn;
    {
        StartEngine();
        TScene scene(count);
        std::vector<TControl3D*> drawn;
        EngineDrawn(scene, SceneFrustum(), drawn);
        std::unordered_map<TControl3D*, int> numbers;
        for (std::size_t i = 0; i < scene.Controls.size(); ++i)
            numbers.emplace(scene.Controls[i], int(i));
        for (TControl3D* control : drawn)
            if (const auto at = numbers.find(control); at != numbers.end())
                engineDrawn.push_back(at->second);
    }
    const TVantrelFrustum frustum = SceneFrustum();
    std::vector<TMatrix3D> matrices;
    for (int i = 0; i < count; ++i)
        matrices.push_back(TMatrix3D::CreateTranslation(GridPosition(i, count)));
    const std::array<TPoint3D, 8> corners{{{-0.5f, -0.5f, -0.5f},
                                           {0.5f, -0.5f, -0.5f},
                                           {0.5f, 0.5f, -0.5f},
                                           {-0.5f, 0.5f, -0.5f},
                                           {-0.5f, -0.5f, 0.5f},
                                           {0.5f, -0.5f, 0.5f},
                                           {0.5f, 0.5f, 0.5f},
                                           {-0.5f, 0.5f, 0.5f}}};
    const TVantrelFrustumType& planes = frustum.Planes();
    std::vector<int> drawn;
    drawn.reserve(size_t(count));
    for (auto _ : AState) {
        drawn.clear();
        for (int index = 0; index < count; ++index) {
            const TMatrix3D& m = matrices[size_t(index)];
            TPoint3D lo{1e30f, 1e30f, 1e30f}, hi{-1e30f, -1e30f, -1e30f};
            for (const TPoint3D& c : corners) {
                const TPoint3D p{c.X * m.m11 + c.Y * m.m21 + c.Z * m.m31 + m.m41,
                                 c.X * m.m12 + c.Y * m.m22 + c.Z * m.m32 + m.m42,
                                 c.X * m.m13 + c.Y * m.m23 + c.Z * m.m33 + m.m43};
                lo = {std::min(lo.X, p.X), std::min(lo.Y, p.Y), std::min(lo.Z, p.Z)};
                hi = {std::max(hi.X, p.X), std::max(hi.Y, p.Y), std::max(hi.Z, p.Z)};
            }
            bool inside = true;
            for (const TVector3D& plane : planes) {
                // The corner with the largest side of the plane: each term at its largest.
                const float x = plane.X > 0 ? hi.X : lo.X, y = plane.Y > 0 ? hi.Y : lo.Y,
                            z = plane.Z > 0 ? hi.Z : lo.Z;
                if (!(plane.X * x + plane.Y * y + plane.Z * z + plane.W > 0)) {
                    inside = false;
                    break;
                }
            }
            if (inside)
                drawn.push_back(index);
        }
        benchmark::DoNotOptimize(drawn.data());
    }
    if (drawn != engineDrawn) {
        static std::string message;
        message = "the flat loop draws " + std::to_string(drawn.size()) + " controls, the viewport " +
                  std::to_string(engineDrawn.size()) + " (or other ones)";
        AState.SkipWithError(message.c_str());
        return;
    }
    AState.counters["drawn"] = double(drawn.size());
    AState.counters["per_control"] = PerControl(count);
    AState.SetItemsProcessed(AState.iterations() * count);
}
BENCHMARK(BM_FlatCullingLoop)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

constexpr int FRAME_WIDTH = 749, FRAME_HEIGHT = 534;

constexpr const char* TEXTURED_VS = R"(#version 430
uniform vec4 _MVPMatrix[4];
in vec3 a_Position;
in vec2 a_TexCoord0;
out vec2 v_TexCoord;
void main() {
  vec4 p = vec4(a_Position, 1.0);
  v_TexCoord = a_TexCoord0;
  gl_Position = vec4(dot(_MVPMatrix[0], p), dot(_MVPMatrix[1], p), dot(_MVPMatrix[2], p), dot(_MVPMatrix[3], p));
}
)";

constexpr const char* TEXTURED_FS = R"(#version 430
uniform sampler2D _Texture;
in vec2 v_TexCoord;
out vec4 o_Color;
void main() { o_Color = texture(_Texture, v_TexCoord); }
)";

std::vector<std::uint8_t> Code(const char* AText) {
    return {AText, AText + std::strlen(AText)};
}

// A 256 x 256 checker picture, the texture both sides sample.
std::unique_ptr<TBitmap> Checker() {
    auto bitmap = std::make_unique<TBitmap>(256, 256);
    TBitmapData data;
    bitmap->Map(TMapAccess::Write, data);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) {
            const std::uint32_t colour = ((x / 32 + y / 32) % 2) ? 0xFFE0A040u : 0xFF2060C0u;
            std::memcpy(static_cast<std::uint8_t*>(data.Data) + y * data.Pitch + x * 4, &colour, 4);
        }
    bitmap->Unmap(data);
    return bitmap;
}

class TTexturedMaterial : public TCustomMaterial {
public:
    TTexture* Texture = nullptr;

protected:
    void DoInitialize() override {
        FVertexShader = TShaderManager::RegisterShaderFromData(
            "bench.viewport.textured.vs", TContextShaderKind::VertexShader, TEXTURED_VS,
            {TContextShaderSource::Create(
                TContextShaderArch::GLSL, Code(TEXTURED_VS),
                {TContextShaderVariable::Create("MVPMatrix", TContextShaderVariableKind::Matrix, 0, 4)})});
        FPixelShader = TShaderManager::RegisterShaderFromData(
            "bench.viewport.textured.ps", TContextShaderKind::PixelShader, TEXTURED_FS,
            {TContextShaderSource::Create(
                TContextShaderArch::GLSL, Code(TEXTURED_FS),
                {TContextShaderVariable::Create("Texture", TContextShaderVariableKind::Texture, 0, 0)})});
    }
    void DoApply(TContext3D* AContext) override {
        TCustomMaterial::DoApply(AContext);
        AContext->SetShaderVariable("Texture", Texture);
    }
};

class TTexturedSource : public TMaterialSource {
    PLATFORM_CLASS(TTexturedSource, TMaterialSource)
public:
    using TMaterialSource::TMaterialSource;
    TTexture* Texture = nullptr;

protected:
    TObjectPtr<TMaterial> CreateMaterial() override {
        auto material = CreateOwned<TTexturedMaterial>();
        material->Texture = Texture;
        return material;
    }
};
PLATFORM_IMPLEMENT_CLASS(TTexturedSource, "ViewportFrameBench") {}

// Frames are run directly, with the form's canvas in a scene as painting has it.
class TBenchViewport : public TVantrelViewport {
    PLATFORM_CLASS(TBenchViewport, TVantrelViewport)
public:
    using TVantrelViewport::DoRenderProc;
    using TVantrelViewport::TVantrelViewport;
};
PLATFORM_IMPLEMENT_CLASS(TBenchViewport, "ViewportFrameBench") {}

// A form-sized viewport on the legacy renderer looking at a turned, textured cube.
struct TFrameScene {
    TObjectPtr<TComponent> Root = CreateOwned<TComponent>(nullptr);
    TForm* Form = Create<TForm>(Root.get());
    TBenchViewport* Viewport = nullptr;
    TVantrelTextureBitmap* Picture = nullptr;
    TCamera* Camera = nullptr;
    TVantrelCube* Cube = nullptr;

    TFrameScene() {
        Form->SetBounds(0, 0, FRAME_WIDTH, FRAME_HEIGHT);
        Form->BackBuffer().SetSize(FRAME_WIDTH, FRAME_HEIGHT);
        Viewport = Create<TBenchViewport>(Form);
        Viewport->SetRendererType(TRendererType::LegacyRenderer);
        Viewport->SetBounds(0, 0, FRAME_WIDTH, FRAME_HEIGHT);
        Picture = TVantrelTextureBitmap::Create();
        Picture->Assign(Checker().get());
        auto* source = Create<TTexturedSource>(Root.get());
        source->Texture = Picture->VantrelTexture();
        auto* cube = Cube = Create<TVantrelCube>(Root.get());
        cube->SetMaterialSource(source);
        cube->SetWidth(4);
        cube->SetHeight(4);
        cube->SetDepth(4);
        cube->RotationAngle()->SetPoint({30, 40, 0});
        cube->SetOpaque(true);
        cube->SetParent(Viewport);
        Camera = Create<TCamera>(Root.get());
        Camera->Position()->SetPoint({0, 0, -10});
        Camera->SetParent(Viewport);
        Viewport->SetCamera(Camera);
        Viewport->SetUsingDesignCamera(false);
    }
    ~TFrameScene() {
        Root.reset();
        Free(Picture);
    }
    TCanvas& Canvas() { return *Form->GetCanvas(); }
    void Frame() {
        Canvas().BeginScene();
        Viewport->DoRenderProc();
        Canvas().EndScene();
    }
};

void BM_LegacyFrame(benchmark::State& AState) {
    StartEngine();
    TFrameScene scene;
    scene.Frame();
    for (auto _ : AState)
        scene.Frame();
}
BENCHMARK(BM_LegacyFrame)->Unit(benchmark::kMillisecond);

void BM_LegacyFrameList(benchmark::State& AState) {
    StartEngine();
    TFrameScene scene;
    scene.Frame();
    for (auto _ : AState)
        scene.Viewport->CollectRenderingList();
}
BENCHMARK(BM_LegacyFrameList)->Unit(benchmark::kMicrosecond);

// The main pass and both brackets around the list draws, finished on the GPU.
void BM_LegacyFrameDraws(benchmark::State& AState) {
    StartEngine();
    TFrameScene scene;
    scene.Frame();
    TRenderer* renderer = scene.Viewport->MainPassRenderer();
    for (auto _ : AState) {
        renderer->BeginMainRenderPass(scene.Camera->CameraMatrix(), scene.Camera->AngleOfView());
        scene.Viewport->DoRunRenderingPipeline(nullptr);
        renderer->EndMainRenderPass();
        glFinish();
    }
}
BENCHMARK(BM_LegacyFrameDraws)->Unit(benchmark::kMillisecond);

void BM_LegacyFrameReadBack(benchmark::State& AState) {
    StartEngine();
    TFrameScene scene;
    scene.Frame();
    TBitmap* bitmap = scene.Viewport->FrameBitmap();
    for (auto _ : AState)
        scene.Viewport->Context()->CopyToBitmap(bitmap,
                                                TRect::Create(0, 0, bitmap->Width(), bitmap->Height()));
}
BENCHMARK(BM_LegacyFrameReadBack)->Unit(benchmark::kMillisecond);

// What painting the viewport costs: the frame bitmap drawn nearest onto the form's canvas.
void BM_LegacyFrameBlit(benchmark::State& AState) {
    StartEngine();
    TFrameScene scene;
    scene.Frame();
    TBitmap* bitmap = scene.Viewport->FrameBitmap();
    const TRectF whole = TRectF::Create(0, 0, float(FRAME_WIDTH), float(FRAME_HEIGHT));
    for (auto _ : AState) {
        scene.Canvas().BeginScene();
        scene.Canvas().DrawBitmap(*bitmap, whole, whole, 1, true);
        scene.Canvas().EndScene();
    }
}
BENCHMARK(BM_LegacyFrameBlit)->Unit(benchmark::kMillisecond);

// The list walk of a frame whose controls all lie outside the view: 1k and 10k textured cubes to
// the camera's right, a 64 x 64 viewport, the main pass's brackets around the walk. Nothing is
// drawn, so the time is the walk's decision per control (the entry's box against the frustum) and
// whatever else it touches of a control it leaves out; per_control beside BM_FlatCullingLoop's
// per_control (the same box tests over flat arrays) is the overhead.
void BM_CulledListWalk(benchmark::State& AState) {
    StartEngine();
    const int count = int(AState.range(0));
    TObjectPtr<TComponent> root = CreateOwned<TComponent>(nullptr);
    auto* form = Create<TForm>(root.get());
    form->SetBounds(0, 0, 64, 64);
    form->BackBuffer().SetSize(64, 64);
    auto* viewport = Create<TBenchViewport>(form);
    viewport->SetRendererType(TRendererType::LegacyRenderer);
    viewport->SetBounds(0, 0, 64, 64);
    auto* picture = TVantrelTextureBitmap::Create();
    picture->Assign(Checker().get());
    auto* source = Create<TTexturedSource>(root.get());
    source->Texture = picture->VantrelTexture();
    for (int i = 0; i < count; ++i) {
        auto* cube = Create<TVantrelCube>(root.get());
        cube->SetMaterialSource(source);
        cube->Position()->SetPoint({200.0f + float(i % 100) * 2, float(i / 100) * 2, 0});
        cube->SetOpaque(true);
        cube->SetParent(viewport);
    }
    auto* camera = Create<TCamera>(root.get());
    camera->Position()->SetPoint({0, 0, -10});
    camera->SetParent(viewport);
    viewport->SetCamera(camera);
    viewport->SetUsingDesignCamera(false);
    form->GetCanvas()->BeginScene();
    viewport->DoRenderProc();
    form->GetCanvas()->EndScene();
    TRenderer* renderer = viewport->MainPassRenderer();
    for (auto _ : AState) {
        renderer->BeginMainRenderPass(camera->CameraMatrix(), camera->AngleOfView());
        viewport->DoRunRenderingPipeline(nullptr);
        renderer->EndMainRenderPass();
    }
    glFinish();
    root.reset();
    Free(picture);
    AState.counters["per_control"] = PerControl(count);
    AState.SetItemsProcessed(AState.iterations() * count);
}
BENCHMARK(BM_CulledListWalk)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// The anchor: the cube's triangles in GL buffers drawn with the same shaders and texture into one
// RGBA8 + depth frame buffer of the same size, then read back as BGRA.
void BM_RawFrame(benchmark::State& AState) {
    StartEngine();
    TFrameScene scene;
    scene.Frame();
    TVantrelCube* cube = scene.Cube;
    // The same cube's triangles, left in its mesh data.
    auto* builder = Create<TVantrelCube>(scene.Root.get());
    builder->RebuildMesh(false);
    const TMeshData& data = *builder->MeshData();
    auto compile = [](GLenum AType, const char* AText) {
        const GLuint shader = glCreateShader(AType);
        glShaderSource(shader, 1, &AText, nullptr);
        glCompileShader(shader);
        return shader;
    };
    const GLuint program = glCreateProgram();
    const GLuint vs = compile(GL_VERTEX_SHADER, TEXTURED_VS), fs = compile(GL_FRAGMENT_SHADER, TEXTURED_FS);
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    glBindAttribLocation(program, 0, "a_Position");
    glBindAttribLocation(program, 1, "a_TexCoord0");
    glLinkProgram(program);
    const int count = data.VertexBuffer().Length();
    std::vector<float> vertices;
    for (int i = 0; i < count; ++i) {
        const TPoint3D p = data.VertexBuffer().GetVertex(i);
        const TPointF t = data.VertexBuffer().GetTexCoord(0, i);
        vertices.insert(vertices.end(), {p.X, p.Y, p.Z, t.X, t.Y});
    }
    std::vector<std::uint32_t> indices;
    for (int i = 0; i < data.IndexBuffer().Length(); ++i)
        indices.push_back(data.IndexBuffer().GetIndex(i));
    GLuint buffers[2], texture, target[2], frame;
    glGenBuffers(2, buffers);
    glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(vertices.size() * 4), vertices.data(), GL_STATIC_DRAW);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[1]);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(indices.size() * 4), indices.data(), GL_STATIC_DRAW);
    std::unique_ptr<TBitmap> checker = Checker();
    TBitmapData pixels;
    checker->Map(TMapAccess::Read, pixels);
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 256, 256, 0, GL_BGRA, GL_UNSIGNED_BYTE, pixels.Data);
    checker->Unmap(pixels);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glGenTextures(2, target);
    glBindTexture(GL_TEXTURE_2D, target[0]);
    glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, FRAME_WIDTH, FRAME_HEIGHT);
    glBindTexture(GL_TEXTURE_2D, target[1]);
    glTexStorage2D(GL_TEXTURE_2D, 1, GL_DEPTH_COMPONENT24, FRAME_WIDTH, FRAME_HEIGHT);
    glGenFramebuffers(1, &frame);
    glBindFramebuffer(GL_FRAMEBUFFER, frame);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target[0], 0);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, target[1], 0);
    // The matrix the engine drew the cube with.
    const TMatrix3D mvp = cube->GetMeshMatrix() * cube->AbsoluteMatrix() * scene.Camera->CameraMatrix() *
                          scene.Viewport->Context()->CurrentProjectionMatrix();
    // The shader takes the matrix as four rows of its column-vector form: our columns.
    const float rows[16] = {mvp.m11, mvp.m21, mvp.m31, mvp.m41, mvp.m12, mvp.m22, mvp.m32, mvp.m42,
                            mvp.m13, mvp.m23, mvp.m33, mvp.m43, mvp.m14, mvp.m24, mvp.m34, mvp.m44};
    std::vector<std::uint8_t> readBack(std::size_t(FRAME_WIDTH) * FRAME_HEIGHT * 4);
    for (auto _ : AState) {
        glBindFramebuffer(GL_FRAMEBUFFER, frame);
        glViewport(0, 0, FRAME_WIDTH, FRAME_HEIGHT);
        glClearColor(0, 0, 0, 1);
        glClearDepth(1);
        glEnable(GL_DEPTH_TEST);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glUseProgram(program);
        glUniform4fv(glGetUniformLocation(program, "_MVPMatrix"), 4, rows);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, texture);
        glUniform1i(glGetUniformLocation(program, "_Texture"), 0);
        glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[1]);
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 20, nullptr);
        glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 20, static_cast<const char*>(nullptr) + 12);
        glEnableVertexAttribArray(0);
        glEnableVertexAttribArray(1);
        glDrawElements(GL_TRIANGLES, GLsizei(indices.size()), GL_UNSIGNED_INT, nullptr);
        glDisableVertexAttribArray(0);
        glDisableVertexAttribArray(1);
        glReadPixels(0, 0, FRAME_WIDTH, FRAME_HEIGHT, GL_BGRA, GL_UNSIGNED_BYTE, readBack.data());
        benchmark::DoNotOptimize(readBack.data());
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    glUseProgram(0);
    glDeleteFramebuffers(1, &frame);
    glDeleteTextures(2, target);
    glDeleteTextures(1, &texture);
    glDeleteBuffers(2, buffers);
    glDeleteProgram(program);
    glDeleteShader(vs);
    glDeleteShader(fs);
    Gl::CurrentState().Reset();
}
BENCHMARK(BM_RawFrame)->Unit(benchmark::kMillisecond);

} // namespace
