// One frame of the viewport on the legacy renderer: what it draws where, in which order the passes
// and brackets run, what a failing frame leaves behind; picking on real frames, screenshots and
// design mode.
#include "FormFrame.h"
#include "GlFixture.h"
#include "InputEventsOf.h"
#include "NoEmbeddedPasses.h"
#include "TestText.h"

#include "lib/context/Vantrel.Context.h"
#include "lib/pipeline/Vantrel.Controller.h"
#include "lib/rendering/Vantrel.Camera.h"
#include "lib/rendering/Vantrel.Viewport.h"
#include "lib/scene/Vantrel.Cube.h"
#include "lib/scene/Vantrel.Group.h"
#include "lib/scene/Vantrel.Mesh.h"
#include "platform/objects/Platform.Threading.h"
#include "platform/runtime/Platform.Log.h"
#include "platform/ui/Platform.Forms.h"
#include "platform/ui/Platform.Layers3D.h"
#include "platform/ui/Platform.StdCtrls.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace Platform;
using VantrelTest::ShaderBytes;
using namespace Vantrel;
using VantrelTest::TRGBA;

// One colour in the engine context's conventions (the matrix as four rows).
class TSolidMaterial : public TCustomMaterial {
public:
    explicit TSolidMaterial(TAlphaColor AColor) : FColor(AColor) {}

protected:
    void DoInitialize() override {
        char colour[64];
        std::snprintf(colour, sizeof colour, "vec4(%.6f, %.6f, %.6f, 1.0)", ((FColor >> 16) & 0xFF) / 255.0,
                      ((FColor >> 8) & 0xFF) / 255.0, (FColor & 0xFF) / 255.0);
        const std::string vs = R"(#version 430
uniform vec4 _MVPMatrix[4];
in vec3 a_Position;
void main() {
  vec4 p = vec4(a_Position, 1.0);
  gl_Position = vec4(dot(_MVPMatrix[0], p), dot(_MVPMatrix[1], p), dot(_MVPMatrix[2], p), dot(_MVPMatrix[3], p));
}
)";
        const std::string ps =
            std::string("#version 430\nout vec4 o_Color;\nvoid main() { o_Color = ") + colour + "; }\n";
        const std::string name = "viewportframe.solid." + std::to_string(FColor);
        FVertexShader = TShaderManager::RegisterShaderFromData(
            name + ".vs", TContextShaderKind::VertexShader, vs,
            {TContextShaderSource::Create(
                TContextShaderArch::GLSL, ShaderBytes(vs),
                {TContextShaderVariable::Create("MVPMatrix", TContextShaderVariableKind::Matrix, 0, 4)})});
        FPixelShader = TShaderManager::RegisterShaderFromData(
            name + ".ps", TContextShaderKind::PixelShader, ps,
            {TContextShaderSource::Create(TContextShaderArch::GLSL, ShaderBytes(ps), {})});
    }

private:
    TAlphaColor FColor;
};

// A Width x Height rectangle in its own XY plane around its origin, drawn in one colour from both
// sides. OnDraw hears every draw before it happens (and may throw).
class TSolidQuad : public TControl3D {
    PLATFORM_CLASS(TSolidQuad, TControl3D)
public:
    using TControl3D::TControl3D;
    TAlphaColor Color = 0xFFFF0000;
    std::function<void(TSolidQuad*)> OnDraw;

    void Render() override {
        if (OnDraw)
            OnDraw(this);
        if (!FMaterial)
            FMaterial = CreateOwned<TSolidMaterial>(Color);
        TContext3D* context = Context();
        context->SetContextState(TContextState::csAllFace);
        TVertexBuffer vertices({TVertexFormat::Vertex}, 4);
        const float w = Width() / 2, h = Height() / 2;
        const TPoint3D corners[4] = {{-w, -h, 0}, {w, -h, 0}, {w, h, 0}, {-w, h, 0}};
        for (int i = 0; i < 4; ++i)
            vertices.SetVertex(i, corners[i]);
        TIndexBuffer indices(6, TIndexFormat::UInt16);
        const std::uint32_t order[6] = {0, 1, 3, 3, 1, 2};
        for (int i = 0; i < 6; ++i)
            indices.SetIndex(i, order[i]);
        context->DrawTriangles(vertices, indices, FMaterial.get(), 1);
    }

private:
    TObjectPtr<TSolidMaterial> FMaterial;
};
PLATFORM_IMPLEMENT_CLASS(TSolidQuad, "Tests.ViewportFrame") {}

// A pass that draws the scene with its own legacy renderer and tells who ran.
class TRecordingPass : public TVantrelRenderPassController {
    PLATFORM_CLASS(TRecordingPass, TVantrelRenderPassController)
public:
    using TVantrelRenderPassController::TVantrelRenderPassController;

protected:
    void CreateMaterialSource() override {}
};
PLATFORM_IMPLEMENT_CLASS(TRecordingPass, "Tests.ViewportFrame") {}

// Frames are run directly, with the form's canvas in a scene as painting has it.
class TSceneViewport : public TVantrelViewport {
    PLATFORM_CLASS(TSceneViewport, TVantrelViewport)
public:
    using TVantrelViewport::DoRenderProc;
    using TVantrelViewport::TVantrelViewport;
};
PLATFORM_IMPLEMENT_CLASS(TSceneViewport, "Tests.ViewportFrame") {}

constexpr int WIDTH = 64, HEIGHT = 48;
constexpr TAlphaColor CLEAR = 0xFF203040;

// The engine stays up for the whole executable (the shared context cannot be made again).
class ViewportFrame : public VantrelTest::TGlTest {
public:
    static void TearDownTestSuite() {}

protected:
    void SetUp() override {
        TGlTest::SetUp();
        Root = CreateOwned<TComponent>(nullptr);
        Form = Create<TForm>(Root.get());
        Form->SetBounds(0, 0, WIDTH, HEIGHT);
        Viewport = Create<TSceneViewport>(Form);
        Viewport->SetRendererType(TRendererType::LegacyRenderer);
        Viewport->SetColor(CLEAR);
        Viewport->SetBounds(0, 0, WIDTH, HEIGHT);
        Camera = Create<TCamera>(Root.get());
        Camera->SetParent(Viewport);
        Camera->Position()->SetPoint({0, 0, -10});
        Viewport->SetCamera(Camera);
        Viewport->SetUsingDesignCamera(false);
    }
    void TearDown() override {
        Root.reset();
        while (CheckSynchronize()) {
        }
        TGlTest::TearDown();
    }
    // One frame, with the form's canvas inside a scene as painting has it.
    void Frame() { VantrelTest::DrawFormFrame(*Form, *Viewport, WIDTH, HEIGHT); }
    TSolidQuad* Quad(TAlphaColor AColor, const TPoint3D& APosition, float AWidth, float AHeight) {
        auto* quad = Create<TSolidQuad>(Root.get());
        quad->Color = AColor;
        quad->SetOpaque(true);
        quad->SetWidth(AWidth);
        quad->SetHeight(AHeight);
        quad->Position()->SetPoint(APosition);
        quad->SetParent(Viewport);
        return quad;
    }
    // The frame bitmap's pixel as 0xAARRGGBB.
    TAlphaColor FramePixel(int AX, int AY) {
        TBitmap* bitmap = Viewport->FrameBitmap();
        TBitmapData data;
        EXPECT_TRUE(bitmap->Map(TMapAccess::Read, data));
        std::uint32_t pixel = 0;
        std::memcpy(&pixel, static_cast<const std::uint8_t*>(data.Data) + AY * data.Pitch + AX * 4, 4);
        bitmap->Unmap(data);
        return pixel;
    }
    // Every pixel of the frame bitmap, row by row.
    std::vector<TAlphaColor> Picture() {
        std::vector<TAlphaColor> pixels;
        for (int y = 0; y < HEIGHT; ++y)
            for (int x = 0; x < WIDTH; ++x)
                pixels.push_back(FramePixel(x, y));
        return pixels;
    }
    TRecordingPass* Pass(TRenderPassType AType, const std::string& AId) {
        auto* pass = Create<TRecordingPass>(Root.get(), AId);
        pass->SetType(AType);
        pass->SetRendererType(TRendererType::LegacyRenderer);
        pass->SetViewport(Viewport);
        return pass;
    }

    TObjectPtr<TComponent> Root;
    TForm* Form = nullptr;
    VantrelTest::TNoEmbeddedPasses NoEmbedded;
    TSceneViewport* Viewport = nullptr;
    TCamera* Camera = nullptr;
};

bool Near(TAlphaColor A, TAlphaColor B) {
    for (int shift = 0; shift < 32; shift += 8)
        if (std::abs(int((A >> shift) & 0xFF) - int((B >> shift) & 0xFF)) > 2)
            return false;
    return true;
}

TEST_F(ViewportFrame, EmptySceneReadsBackTheClearColour) {
    Frame();
    for (auto [x, y] :
         {std::pair{0, 0}, {WIDTH - 1, 0}, {0, HEIGHT - 1}, {WIDTH - 1, HEIGHT - 1}, {WIDTH / 2, HEIGHT / 2}})
        EXPECT_PRED2(Near, FramePixel(x, y), CLEAR) << x << "," << y;
}

TEST_F(ViewportFrame, QuadLandsWhereWorldToScreenPutsItsCorners) {
    Quad(0xFFFF0000, {0, 0, 0}, 4, 2);
    Frame();
    const TPointF topLeft = Viewport->WorldToScreen({-2, -1, 0});
    const TPointF bottomRight = Viewport->WorldToScreen({2, 1, 0});
    const float left = std::min(topLeft.X, bottomRight.X), right = std::max(topLeft.X, bottomRight.X);
    const float top = std::min(topLeft.Y, bottomRight.Y), bottom = std::max(topLeft.Y, bottomRight.Y);
    ASSERT_GT(right - left, 8);
    ASSERT_GT(bottom - top, 4);
    // Two pixels in from each corner is the quad; two pixels out is the clear colour.
    for (auto [x, y] : {std::pair{left + 2, top + 2},
                        {right - 2, top + 2},
                        {left + 2, bottom - 2},
                        {right - 2, bottom - 2}})
        EXPECT_PRED2(Near, FramePixel(int(x), int(y)), 0xFFFF0000u) << x << "," << y;
    for (auto [x, y] : {std::pair{left - 2, top + 2},
                        {right + 2, bottom - 2},
                        {left + 2, top - 2},
                        {right - 2, bottom + 2}})
        EXPECT_PRED2(Near, FramePixel(int(x), int(y)), CLEAR) << x << "," << y;
}

TEST_F(ViewportFrame, WithoutACameraConversionsUseTheCameraFramesAreDrawnWith) {
    Viewport->SetCamera(nullptr);
    Frame();
    // The design camera looks at its rig at the origin.
    const TPointF centre = Viewport->WorldToScreen({0, 0, 0});
    EXPECT_NEAR(centre.X, WIDTH / 2.0f, 0.5f);
    EXPECT_NEAR(centre.Y, HEIGHT / 2.0f, 0.5f);
    const TPoint3D there = Viewport->ScreenToWorld(centre);
    const TPoint3D eye = Viewport->DesignCamera()->AbsolutePosition();
    // On the line from the design camera through the origin.
    const TPoint3D a = there - eye, b = TPoint3D{0, 0, 0} - eye;
    const float cross = std::hypot(a.Y * b.Z - a.Z * b.Y, a.Z * b.X - a.X * b.Z, a.X * b.Y - a.Y * b.X);
    EXPECT_LT(cross / (std::hypot(a.X, a.Y, a.Z) * std::hypot(b.X, b.Y, b.Z)), 1e-3f);
}

TEST_F(ViewportFrame, PassesAndBracketsRunInOrderOnTheirContexts) {
    std::vector<std::string> log;
    TRecordingPass* pre = Pass(TRenderPassType::Pre, "pre");
    TRecordingPass* post = Pass(TRenderPassType::Post, "post");
    auto where = [&](TContext3D* AContext) -> std::string {
        if (AContext == pre->Renderer()->SharedContext())
            return "pre";
        if (AContext == post->Renderer()->SharedContext())
            return "post";
        if (AContext == Viewport->MainPassRenderer()->SharedContext())
            return "main";
        return "?";
    };
    for (TRecordingPass* pass : {pre, post})
        pass->OnBeginRender = TRenderPassEvent(
            [&, pass](TObject*, TContext3D*, int, TRenderPass*) { log.push_back(pass->Id()); });
    // Where the passes' own views (from the origin along -Z) and the camera's both hold them.
    TSolidQuad* opaque = Quad(0xFFFF0000, {0, 0, -5}, 1, 1);
    TSolidQuad* translucent = Quad(0xFF00FF00, {1, 0, -5}, 1, 1);
    translucent->SetOpaque(false);
    for (TSolidQuad* quad : {opaque, translucent})
        quad->OnDraw = [&](TSolidQuad* AQuad) {
            log.push_back((AQuad->Opaque() ? "opaque@" : "translucent@") + where(AQuad->Context()));
        };
    const std::vector<std::string> once{"pre",         "opaque@pre",       "translucent@pre",
                                        "opaque@main", "translucent@main", "post",
                                        "opaque@post", "translucent@post"};
    Frame();
    EXPECT_EQ(log, once);
    EXPECT_EQ(where(Viewport->Context()), "post") << "the frame ends on the renderer that ran last";

    log.clear();
    Frame();
    EXPECT_EQ(log, once) << "the second frame starts on the post pass's context";
}

TEST_F(ViewportFrame, AFailingFrameReleasesWhatItHeldAndTheNextOneRenders) {
    TSolidQuad* quad = Quad(0xFFFF0000, {0, 0, 0}, 4, 2);
    bool fail = true;
    quad->OnDraw = [&](TSolidQuad*) {
        if (fail)
            throw Exception("draw failed");
    };
    auto* context = dynamic_cast<TVantrelContext*>(Viewport->Context());
    ASSERT_NE(context, nullptr);
    EXPECT_THROW(Frame(), Exception);
    EXPECT_EQ(context->BeginSceneCount(), 0) << "the main pass ended";
    EXPECT_EQ(TContext3D::GlobalBeginSceneCount(), 0);
    // Another thread gets the viewport lock within a bounded wait.
    auto locked = std::async(std::launch::async, [this] {
        Viewport->Lock();
        Viewport->Unlock();
    });
    EXPECT_EQ(locked.wait_for(std::chrono::seconds(10)), std::future_status::ready);

    fail = false;
    Frame();
    EXPECT_PRED2(Near, FramePixel(WIDTH / 2, HEIGHT / 2), 0xFFFF0000u);
}

TEST_F(ViewportFrame, FramesNeedAContextAndACanvasScene) {
    {
        auto* unsized = Create<TSceneViewport>(Root.get());
        TLogCapture log;
        unsized->DoRenderProc();
        EXPECT_TRUE(log.Contains("rendering aborted - context not assigned"));
    }
    Quad(0xFFFF0000, {0, 0, 0}, 4, 2);
    // Outside a canvas scene nothing is drawn.
    Viewport->DoRenderProc();
    EXPECT_PRED2(Near, FramePixel(WIDTH / 2, HEIGHT / 2), 0u);
    Viewport->SetLockRendering(true);
    Frame();
    EXPECT_PRED2(Near, FramePixel(WIDTH / 2, HEIGHT / 2), 0u);
}

// HighRes at a scene scale of 2 draws a frame of twice the size showing the same scene, with every
// renderer: the forward renderer's last pass (its FXAA, on by default) is made at the frame's size
// too, so the frame is read back from it without a word.
struct THighResCase {
    const char* Name;
    TRendererType Renderer;
    int FXAA;
};

class HighResFrame : public ViewportFrame, public ::testing::WithParamInterface<THighResCase> {};

TEST_P(HighResFrame, AtSceneScaleTwoDoublesTheFrame) {
    const THighResCase& c = GetParam();
    NoEmbedded.Allow(TEmbeddedPassKind::DeferredComposite);
    NoEmbedded.Allow(TEmbeddedPassKind::FXAA);
    Viewport->SetRendererType(c.Renderer);
    Viewport->SetFXAA(c.FXAA);
    Viewport->SetColor(CLEAR);
    Quad(0xFFFF0000, {0, 0, 0}, 4, 2);
    // The red pixels of the frame, and whether the corner shows the clear colour.
    const auto red = [this] {
        int count = 0;
        for (int y = 0; y < Viewport->FrameBitmap()->Height(); ++y)
            for (int x = 0; x < Viewport->FrameBitmap()->Width(); ++x)
                count += Near(FramePixel(x, y), 0xFFFF0000u) ? 1 : 0;
        return count;
    };
    Frame();
    const int atOne = red();
    ASSERT_GT(atOne, 100) << "the quad shows at scale 1";
    Form->SetSceneScale(2);
    Viewport->SetHighRes(true);
    Form->BackBuffer().SetSize(WIDTH * 2, HEIGHT * 2);
    const TLogCapture log;
    Frame();
    Frame();
    for (const std::string& line : log.Lines())
        EXPECT_EQ(line.find("DoCopyToBits"), std::string::npos) << line;
    ASSERT_EQ(Viewport->FrameBitmap()->Width(), WIDTH * 2);
    ASSERT_EQ(Viewport->FrameBitmap()->Height(), HEIGHT * 2);
    EXPECT_EQ(Viewport->Context()->Width(), WIDTH * 2) << "the frame is read from a context of its size";
    EXPECT_PRED2(Near, FramePixel(WIDTH, HEIGHT), 0xFFFF0000u);
    EXPECT_PRED2(Near, FramePixel(1, 1), CLEAR);
    // The same quad on four times the pixels.
    EXPECT_NEAR(red() / 4.0, atOne, atOne * 0.05);
}

INSTANTIATE_TEST_SUITE_P(Renderers, HighResFrame,
                         ::testing::Values(THighResCase{"Legacy", TRendererType::LegacyRenderer, 1},
                                           THighResCase{"ForwardWithFXAA", TRendererType::ForwardRenderer, 1},
                                           THighResCase{"ForwardWithoutFXAA", TRendererType::ForwardRenderer,
                                                        0}),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

TEST_F(ViewportFrame, PickingGivesTheNearerByPointAndTheFirstListedByRay) {
    // The far one is listed first; the near one covers its middle.
    TSolidQuad* far = Quad(0xFFFF0000, {0, 0, 0}, 4, 4);
    TSolidQuad* near = Quad(0xFF00FF00, {0, 0, -3}, 2, 2);
    std::vector<TObject*> moved;
    for (TSolidQuad* quad : {far, near}) {
        quad->OnMouseDown() = TMouseEvent([](TObject*, TMouseButton, TShiftState, float, float) {});
        quad->OnMouseMove() =
            TMouseMoveEvent([&](TObject* ASender, TShiftState, float, float) { moved.push_back(ASender); });
    }
    Frame();
    const TPointF centre{WIDTH / 2.0f, HEIGHT / 2.0f};
    IControl* hit = Viewport->ObjectAtPoint(centre);
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(hit->GetObject(), near);
    EXPECT_EQ(Viewport->RayCastIntersect(Viewport->LocalToScreen(centre)), far);
    EXPECT_EQ(moved, std::vector<TObject*>{far});
    // Off both quads the viewport itself answers.
    hit = Viewport->ObjectAtPoint({1, 1});
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(hit->GetObject(), Viewport);
    EXPECT_EQ(Viewport->RayCastIntersect(Viewport->LocalToScreen({1, 1})), nullptr);
}

// A quad that says which state its draw sets: quads of one key may be drawn one after another.
class TKeyedQuad : public TSolidQuad {
    PLATFORM_CLASS(TKeyedQuad, TSolidQuad)
public:
    using TSolidQuad::TSolidQuad;
    const void* Key = nullptr;
    const void* DrawStateKey() const override { return Key; }
};
PLATFORM_IMPLEMENT_CLASS(TKeyedQuad, "Tests.ViewportFrame") {}

const int KeyRed = 0, KeyGreen = 0;

class ViewportStateOrder : public ViewportFrame {
protected:
    TKeyedQuad* Keyed(const std::string& AName, const void* AKey, const TPoint3D& APosition, float ASize) {
        auto* quad = Create<TKeyedQuad>(Root.get());
        quad->SetName(AName);
        quad->Key = AKey;
        quad->Color = AKey == &KeyGreen ? 0xFF00FF00 : AKey == &KeyRed ? 0xFFFF0000 : 0xFF0000FF;
        quad->SetOpaque(true);
        quad->SetWidth(ASize);
        quad->SetHeight(ASize);
        // Flat: quads at different depths share no point, and may be drawn in any order.
        quad->SetDepth(0.01f);
        quad->Position()->SetPoint(APosition);
        quad->OnDraw = [this](TSolidQuad* AQuad) { Drawn.push_back(AQuad->Name()); };
        quad->SetParent(Viewport);
        return quad;
    }
    std::vector<std::string> Drawn;
};

// Opaque draws come grouped by the state they set, in list order within a group; a draw that keeps
// its place (no key) parts the runs it stands between. The picture is the one the list's order
// draws.
TEST_F(ViewportStateOrder, OpaqueDrawsComeGroupedByStateAndDrawTheSamePicture) {
    // Overlapping quads at different depths, the nearer ones first in the list.
    const char* names[] = {"r0", "g0", "r1", "g1", "x", "g2", "r2", "g3", "r3"};
    std::vector<TKeyedQuad*> quads;
    for (int i = 0; i < 9; ++i) {
        const char kind = names[i][0];
        quads.push_back(Keyed(names[i],
                              kind == 'r'   ? &KeyRed
                              : kind == 'g' ? &KeyGreen
                                            : nullptr,
                              {float(i % 3) - 1.0f, float(i / 3) - 1.0f, float(i) * 0.5f}, 2.5f));
    }
    Frame();
    ASSERT_EQ(Drawn.size(), 9u);
    EXPECT_EQ(Drawn[4], "x");
    const auto place = [&](const std::string& AName) {
        return std::find(Drawn.begin(), Drawn.end(), AName) - Drawn.begin();
    };
    for (const auto& [a, b] : {std::pair{"r0", "r1"}, {"g0", "g1"}, {"g2", "g3"}, {"r2", "r3"}})
        EXPECT_EQ(place(b), place(a) + 1) << a << " then " << b;
    EXPECT_LT(place("r1"), 4);
    EXPECT_GT(place("g2"), 4);
    const std::vector<TAlphaColor> grouped = Picture();

    for (TKeyedQuad* quad : quads)
        quad->Key = nullptr;
    Drawn.clear();
    Frame();
    EXPECT_EQ(Drawn, std::vector<std::string>(std::begin(names), std::end(names)));
    EXPECT_EQ(Picture(), grouped);
    const auto count = [&](TAlphaColor AColor) {
        return std::count_if(grouped.begin(), grouped.end(),
                             [&](TAlphaColor APixel) { return Near(APixel, AColor); });
    };
    EXPECT_GT(count(0xFFFF0000), 20);
    EXPECT_GT(count(0xFF00FF00), 20);
    EXPECT_GT(count(0xFF0000FF), 20);
}

// The draws are decided before they are made: a draw that frees a control still to be drawn, or
// takes it out of the scene, leaves it undrawn (under the sanitizer a stale one is a read of freed
// memory).
TEST_F(ViewportStateOrder, ADrawThatFreesALaterControlLeavesItUndrawn) {
    TKeyedQuad* first = Keyed("r0", &KeyRed, {-1, 0, 0}, 0.5f);
    Keyed("g0", &KeyGreen, {0, 0, 0}, 0.5f);
    TKeyedQuad* doomed = Keyed("r1", &KeyRed, {1, 0, 0}, 0.5f);
    TKeyedQuad* barrier = Keyed("x", nullptr, {0, 1, 0}, 0.5f);
    TKeyedQuad* taken = Keyed("g1", &KeyGreen, {1, 1, 0}, 0.5f);
    first->OnDraw = [&](TSolidQuad* AQuad) {
        Drawn.push_back(AQuad->Name());
        if (doomed) {
            Free(doomed);
            doomed = nullptr;
        }
    };
    barrier->OnDraw = [&](TSolidQuad* AQuad) {
        Drawn.push_back(AQuad->Name());
        taken->SetParent(nullptr);
    };
    Frame();
    // The groups in the order of their first draws; the barrier stays third.
    std::vector<std::string> before(Drawn.begin(), Drawn.begin() + std::min<std::ptrdiff_t>(2, Drawn.size()));
    EXPECT_EQ(before, (std::vector<std::string>{"r0", "g0"}));
    ASSERT_EQ(Drawn.size(), 3u);
    EXPECT_EQ(Drawn[2], "x");
    Free(taken);
}

TEST_F(ViewportFrame, ANestedSubtreeFreedBetweenFramesLeavesTheListAtOnce) {
    // group (listed first level) > middle (nested, off the centre) > leaf (under the centre).
    TSolidQuad* group = Quad(0xFF0000FF, {6, 0, 0}, 1, 1);
    auto* middle = Create<TSolidQuad>(Root.get());
    middle->SetParent(group);
    auto* leaf = Create<TSolidQuad>(Root.get());
    leaf->SetWidth(4);
    leaf->SetHeight(4);
    leaf->Position()->SetPoint({-6, 0, 0});
    leaf->SetParent(middle);
    leaf->OnMouseDown() = TMouseEvent([](TObject*, TMouseButton, TShiftState, float, float) {});
    Frame();
    const TPointF centre = Viewport->LocalToScreen({WIDTH / 2.0f, HEIGHT / 2.0f});
    ASSERT_EQ(Viewport->RayCastIntersect(centre), leaf);

    Free(middle);
    const std::vector<TControl3D*>& list = Viewport->RenderingList();
    EXPECT_NE(std::find(list.begin(), list.end(), group), list.end());
    EXPECT_EQ(std::find(list.begin(), list.end(), static_cast<TControl3D*>(middle)), list.end());
    EXPECT_EQ(std::find(list.begin(), list.end(), static_cast<TControl3D*>(leaf)), list.end());
    // Under the sanitizer a stale entry is a read of freed memory here.
    EXPECT_EQ(Viewport->RayCastIntersect(centre), nullptr);
}

// The viewport keeps its list and boxes from frame to frame. After each change made between two
// frames, the frame drawn from the kept list draws the controls, and the picture, that a list
// collected anew draws; box changes leave the list kept (only the moved entries are taken again).
class ViewportKeptList : public ViewportFrame {
protected:
    template <class T> T* Named(const std::string& AName, TFmxObject* AParent, const TPoint3D& APosition) {
        auto* control = Create<T>(Root.get());
        control->SetName(AName);
        control->SetOpaque(true);
        control->Position()->SetPoint(APosition);
        control->OnRender = TRenderEvent([this](TObject* ASender, TContext3D*) {
            Drawn.push_back(static_cast<TComponent*>(ASender)->Name());
        });
        control->SetParent(AParent);
        return control;
    }
    std::vector<std::string> DrawFrame() {
        Drawn.clear();
        Frame();
        std::sort(Drawn.begin(), Drawn.end());
        return Drawn;
    }
    std::vector<std::string> Drawn;
};

void PlaceTriangle(TVantrelMesh* AMesh, const TPoint3D& ACorner) {
    TMeshData& data = *AMesh->MeshData();
    data.VertexBuffer().SetLength(3);
    data.IndexBuffer().SetLength(3);
    for (int i = 0; i < 3; ++i) {
        data.VertexBuffer().SetVertex(i, ACorner + TPoint3D{float(i == 1), float(i == 2), 0});
        data.IndexBuffer().SetIndex(i, std::uint32_t(i));
    }
    // Written into the data, past the mesh: only the data hears of it.
    data.BoundingBoxNeedsUpdate();
}

TEST_F(ViewportKeptList, EveryChangeBetweenFramesDrawsWhatAFreshListDraws) {
    auto* a = Named<TSolidQuad>("a", Viewport, {-2, 0, 0});
    auto* b = Named<TSolidQuad>("b", Viewport, {2, 0, 0});
    b->Color = 0xFF00FF00;
    auto* group = Named<TSolidQuad>("g", Viewport, {0, 2, 0});
    auto* c = Named<TSolidQuad>("c", group, {0, -4, 0});
    auto* d = Named<TSolidQuad>("d", group, {1, -4, 0});
    d->Color = 0xFF0000FF;
    auto* far = Named<TSolidQuad>("far", Viewport, {20, 0, 0});
    auto* mesh = Named<TVantrelMesh>("m", Viewport, {0, 0, 1});
    PlaceTriangle(mesh, {30, 0, 0});
    TSolidQuad* added = nullptr;
    DrawFrame();

    struct TChange {
        const char* What;
        std::function<void()> Make;
        // The list is still kept when the frame starts.
        bool Kept;
        const char* Control;
        bool ControlDrawn;
    };
    const TChange changes[] = {
        {"nothing", [] {}, true, "a", true},
        {"a moved out of view", [&] { a->Position()->SetX(20); }, true, "a", false},
        {"far moved into view",
         [&] {
             far->Position()->SetPoint({-3, 1, 0});
         },
         true, "far", true},
        {"the parent moved its children out", [&] { group->Position()->SetX(30); }, true, "c", false},
        {"the parent moved them back", [&] { group->Position()->SetX(0); }, true, "c", true},
        {"b beyond the edge", [&] { b->Position()->SetX(7); }, true, "b", false},
        {"b widened into view", [&] { b->SetWidth(6); }, true, "b", true},
        {"c hidden", [&] { c->SetVisible(false); }, false, "c", false},
        {"the parent hidden", [&] { group->SetVisible(false); }, false, "d", false},
        {"the parent and c shown",
         [&] {
             group->SetVisible(true);
             c->SetVisible(true);
         },
         false, "c", true},
        {"d moved to the viewport", [&] { d->SetParent(Viewport); }, false, "d", true},
        {"d moved out with the parent it left",
         [&] {
             group->Position()->SetX(30);
             d->Position()->SetY(0);
         },
         true, "d", true},
        {"a control added",
         [&] {
             added = Named<TSolidQuad>("e", Viewport, {0, 0, 2});
         },
         false, "e", true},
        {"b freed", [&] { Free(b); }, false, "b", false},
        {"the mesh's vertices moved into view",
         [&] {
             PlaceTriangle(mesh, {0, 0, 0});
         },
         false, "m", true},
        {"a control freed and another made (mostly at its address) out of view",
         [&] {
             Free(added);
             added = Named<TSolidQuad>("e2", Viewport, {0, 30, 0});
         },
         false, "e2", false},
        {"the new one moved into view", [&] { added->Position()->SetY(0); }, true, "e2", true},
    };
    for (const TChange& change : changes) {
        SCOPED_TRACE(change.What);
        change.Make();
        EXPECT_EQ(Viewport->RenderingListKept(), change.Kept);
        const std::vector<std::string> kept = DrawFrame();
        const std::vector<TAlphaColor> keptPicture = Picture();
        EXPECT_EQ(std::binary_search(kept.begin(), kept.end(), change.Control), change.ControlDrawn);
        Viewport->SceneTreeChanged();
        EXPECT_EQ(DrawFrame(), kept);
        EXPECT_EQ(Picture(), keptPicture);
    }
}

// A group moved by a matrix write (as an animation moves it) leaves its children to the viewport's
// list: each is drawn once a frame, not again by the group.
TEST_F(ViewportKeptList, AGroupMovedByItsMatrixDrawsNoChildASecondTime) {
    auto* group = Named<TVantrelGroup>("g", Viewport, {0, 0, 0});
    Named<TSolidQuad>("q", group, {0, 0, 0});
    EXPECT_EQ(DrawFrame(), (std::vector<std::string>{"g", "q"}));
    group->SetLocalTransformMatrix(TMatrix3D::CreateTranslation({1, 0, 0}));
    EXPECT_TRUE(Viewport->RenderingListKept());
    EXPECT_EQ(DrawFrame(), (std::vector<std::string>{"g", "q"}));
}

// A quad that notes each step of bringing in its data ahead of its draw.
class TPrefetchNotingQuad : public TSolidQuad {
    PLATFORM_CLASS(TPrefetchNotingQuad, TSolidQuad)
public:
    using TSolidQuad::TSolidQuad;
    std::vector<std::string>* Notes = nullptr;
    void PrefetchReferencesForDraw(int AStep) const noexcept override {
        Notes->push_back(Name() + " step " + std::to_string(AStep));
    }
};
PLATFORM_IMPLEMENT_CLASS(TPrefetchNotingQuad, "Tests.ViewportFrame") {}

// The frame's list walk asks the controls it will draw for their data ahead of their draws, and
// never asks a control the view leaves out: the walk itself reads nothing of those.
TEST_F(ViewportFrame, TheListWalkAsksOnlyTheControlsItDrawsForTheirDataAhead) {
    std::vector<std::string> notes;
    std::vector<TPrefetchNotingQuad*> shown, culled;
    for (int i = 0; i < 16; ++i) {
        auto* quad = Create<TPrefetchNotingQuad>(Root.get());
        quad->SetName((i % 3 == 0 ? "Shown" : "Culled") + std::to_string(i));
        quad->Notes = &notes;
        quad->SetOpaque(true);
        quad->SetWidth(0.5f);
        quad->SetHeight(0.5f);
        quad->Position()->SetPoint({i % 3 == 0 ? float(i) / 4 - 2 : 500.0f, 0, 0});
        quad->OnDraw = [&](TSolidQuad* AQuad) { notes.push_back("draw " + AQuad->Name()); };
        quad->SetParent(Viewport);
        (i % 3 == 0 ? shown : culled).push_back(quad);
    }
    Frame();
    const auto at = [&](const std::string& ANote) { return std::find(notes.begin(), notes.end(), ANote); };
    for (TPrefetchNotingQuad* quad : culled)
        for (const std::string& note : notes)
            EXPECT_NE(note.rfind(quad->Name() + " ", 0), 0u) << note;
    const std::vector<TControl3D*>& list = Viewport->RenderingList();
    int checked = 0;
    for (TPrefetchNotingQuad* quad : shown) {
        const auto draw = at("draw " + quad->Name());
        ASSERT_NE(draw, notes.end()) << quad->Name() << " is drawn";
        // Controls near the list's start are drawn before the walk is far enough ahead of them.
        const auto place = std::find(list.begin(), list.end(), quad) - list.begin();
        if (place <= std::ptrdiff_t(TControl3D::PrefetchSteps))
            continue;
        ++checked;
        for (int step = 0; step < int(TControl3D::PrefetchSteps); ++step)
            EXPECT_LT(at(quad->Name() + " step " + std::to_string(step)), draw)
                << quad->Name() << " step " << step;
    }
    EXPECT_GE(checked, 4);
}

TEST_F(ViewportFrame, ADropLandsOnTheNearestControlThatTakesIt) {
    TSolidQuad* far = Quad(0xFFFF0000, {0, 0, 0}, 4, 4);
    TSolidQuad* near = Quad(0xFF00FF00, {0, 0, -3}, 2, 2);
    std::vector<std::string> seen;
    const auto answer = [&](auto* AControl, TDragOperation AOperation) {
        VantrelTest::InputEventsOf(AControl).OnDragOver = TDragOverEvent(
            [&seen, AOperation](TObject*, const TDragObject& AData, const TPointF&, TDragOperation& AResult) {
                seen.push_back(AData.Files.empty() ? std::string() : AData.Files.front());
                AResult = AOperation;
            });
    };
    answer(far, TDragOperation::Copy);
    answer(near, TDragOperation::None);
    TDragObject data;
    data.Source = near;
    data.Files = {"picture.png"};
    Frame();
    const TPointF centre{WIDTH / 2.0f, HEIGHT / 2.0f};
    const auto target = [&](const TPointF& APoint) -> TObject* {
        IControl* control = Viewport->FindTarget(APoint, data);
        return control ? control->GetObject() : nullptr;
    };
    EXPECT_EQ(target(centre), far) << "the nearer one refuses";
    EXPECT_EQ(seen, (std::vector<std::string>{"picture.png", "picture.png"})) << "each asked with the data";
    answer(near, TDragOperation::Move);
    EXPECT_EQ(target(centre), near);
    near->SetVisible(false);
    EXPECT_EQ(target(centre), far) << "hidden controls take no drops";
    // Off both: the viewport itself when it takes the drop, else nothing.
    EXPECT_EQ(target({1, 1}), nullptr);
    answer(Viewport, TDragOperation::Link);
    EXPECT_EQ(target({1, 1}), Viewport);

    // A layer hands the drop to its 2D child under the point, or takes it itself.
    auto* layer = Create<TCustomLayer3D>(Root.get());
    layer->SetWidth(4);
    layer->SetHeight(4);
    layer->SetResolution(10);
    layer->Position()->SetPoint({0, 0, -1});
    layer->SetParent(Viewport);
    auto* button = Create<TButton>(Root.get());
    button->SetParent(layer);
    button->SetBounds(10, 10, 20, 20);
    answer(button, TDragOperation::Copy);
    Frame();
    EXPECT_EQ(target(centre), button);
    const TPointF besideTheButton{centre.X + 9, centre.Y};
    EXPECT_EQ(target(besideTheButton), far) << "the layer refuses: the quad behind it takes it";
    answer(layer, TDragOperation::Copy);
    EXPECT_EQ(target(besideTheButton), layer);
    EXPECT_EQ(target(centre), button);
}

TEST_F(ViewportFrame, ClicksReachThe3DControlUnderThePointer) {
    TSolidQuad* quad = Quad(0xFFFF0000, {0, 0, 0}, 4, 4);
    std::vector<TVector3D> rays;
    quad->OnMouseDown3D() =
        TMouseEvent3D([&](TObject*, TMouseButton, TShiftState, float, float, const TVector3D&,
                          const TVector3D& ADir) { rays.push_back(ADir); });
    Frame();
    Form->MouseDown(TMouseButton::mbLeft, {}, WIDTH / 2.0f, HEIGHT / 2.0f);
    Form->MouseUp(TMouseButton::mbLeft, {}, WIDTH / 2.0f, HEIGHT / 2.0f);
    ASSERT_EQ(rays.size(), 1u);
    EXPECT_GT(rays[0].Z, 0.99f) << "the ray under the centre runs along the camera's view";
}

TEST_F(ViewportFrame, EditModeSwitchesToTheDesignCameraAndBack) {
    Viewport->SetFrustumCulling(true);
    ASSERT_TRUE(Viewport->CheckHitTest(true));
    Viewport->SetEditMode(true);
    EXPECT_TRUE(Viewport->EditMode());
    EXPECT_FALSE(Viewport->CheckHitTest(true));
    EXPECT_EQ(Viewport->ObjectAtPoint({1, 1}), nullptr) << "the viewport takes no hits in edit mode";
    EXPECT_TRUE(Viewport->UsingDesignCamera());
    EXPECT_FALSE(Viewport->FrustumCulling());
    EXPECT_EQ(Viewport->GetCurrentCamera(), Viewport->DesignCamera());
    // Writing the mode in force changes nothing.
    Viewport->SetEditMode(true);
    EXPECT_TRUE(Viewport->UsingDesignCamera());
    EXPECT_FALSE(Viewport->FrustumCulling());

    Viewport->ToggleEditMode();
    EXPECT_FALSE(Viewport->EditMode());
    EXPECT_FALSE(Viewport->UsingDesignCamera());
    EXPECT_TRUE(Viewport->FrustumCulling());
    EXPECT_EQ(Viewport->GetCurrentCamera(), Camera);
}

TEST_F(ViewportFrame, EditOverlayShowsTheDesignCameraAndFramesTheView) {
    // Outside edit mode a reset does nothing.
    Viewport->DesignPosition()->SetPoint({1234.5f, 0, 0});
    Viewport->ResetEditMode();
    const std::string before = Viewport->EditOverlayText();
    EXPECT_EQ(before.substr(0, 14), "Pos=(1,234.50,") << before;

    Viewport->SetEditMode(true);
    Viewport->ResetEditMode();
    EXPECT_EQ(Viewport->EditOverlayText(), "Pos=(0.00, -5.00, -20.00), Rotation=(0.00, 0.00, 0.00)");

    // Wide enough for the text to stay on a line or two in the middle.
    Form->SetBounds(0, 0, 400, 300);
    ASSERT_EQ(Viewport->Width(), 400);
    TBitmap overlay(400, 300);
    overlay.Clear(0);
    ASSERT_TRUE(overlay.Canvas()->BeginScene());
    Viewport->PaintEditOverlay(*overlay.Canvas());
    overlay.Canvas()->EndScene();
    TBitmapData data;
    ASSERT_TRUE(overlay.Map(TMapAccess::Read, data));
    auto pixel = [&](int AX, int AY) {
        std::uint32_t value;
        std::memcpy(&value, static_cast<const std::uint8_t*>(data.Data) + AY * data.Pitch + AX * 4, 4);
        return value;
    };
    // The 3-pixel stroke runs along the rectangle inset by 1.5.
    for (auto [x, y] : {std::pair{1, 20}, {398, 20}, {20, 1}, {20, 298}, {0, 20}, {2, 20}})
        EXPECT_PRED2(Near, pixel(x, y), 0xFFFFFF00u) << x << "," << y;
    EXPECT_EQ(pixel(3, 20), 0u);
    EXPECT_EQ(pixel(20, 20), 0u);
    overlay.Unmap(data);
}

TEST_F(ViewportFrame, ScreenshotFitsTheLargestBitmapAndShowsTheLastFrame) {
    Quad(0xFFFF0000, {0, 0, 0}, 40, 40);
    Frame();
    const int previous = TCanvas::MaxBitmapSize();
    TCanvas::SetMaxBitmapSize(32);
    std::unique_ptr<TBitmap> shot(Viewport->MakeScreenshot());
    TCanvas::SetMaxBitmapSize(previous);
    ASSERT_EQ(shot->Width(), 32);
    ASSERT_EQ(shot->Height(), 24);
    TBitmapData data;
    ASSERT_TRUE(shot->Map(TMapAccess::Read, data));
    std::uint32_t centre;
    std::memcpy(&centre, static_cast<const std::uint8_t*>(data.Data) + 12 * data.Pitch + 16 * 4, 4);
    shot->Unmap(data);
    EXPECT_PRED2(Near, centre, 0xFFFF0000u);
}

TEST_F(ViewportFrame, AFittedScreenshotCopiesItsRegionOfTheFrame) {
    Quad(0xFF00FF00, {0, 0, 0}, 4, 2); // green in the middle of the frame only
    Frame();
    const auto pixelOf = [](TBitmap& ABitmap, int AX, int AY) {
        TBitmapData data;
        EXPECT_TRUE(ABitmap.Map(TMapAccess::Read, data));
        std::uint32_t value;
        std::memcpy(&value, static_cast<const std::uint8_t*>(data.Data) + AY * data.Pitch + AX * 4, 4);
        ABitmap.Unmap(data);
        return value;
    };
    const int previous = TCanvas::MaxBitmapSize();
    TCanvas::SetMaxBitmapSize(32);
    std::unique_ptr<TBitmap> shot(Viewport->MakeScreenshot());
    TCanvas::SetMaxBitmapSize(previous);
    ASSERT_EQ(shot->Width(), 32);
    ASSERT_PRED2(Near, pixelOf(*Viewport->FrameBitmap(), WIDTH / 2, HEIGHT / 2), 0xFF00FF00u);
    ASSERT_FALSE(Near(pixelOf(*Viewport->FrameBitmap(), 16, 12), 0xFF00FF00u));
    // The shot's middle is the frame's pixel (16, 12), not the frame's middle shrunk into it.
    EXPECT_PRED2(Near, pixelOf(*shot, 16, 12), pixelOf(*Viewport->FrameBitmap(), 16, 12));
    EXPECT_FALSE(Near(pixelOf(*shot, 16, 12), 0xFF00FF00u));
}

} // namespace

// A renderer made on a viewport that has its size already is sized at once: after the type is
// set again (the same type too) the next frame draws the scene, with either renderer.
TEST_F(ViewportFrame, ARendererTypeSetOnASizedViewportDrawsTheNextFrame) {
    NoEmbedded.Allow(TEmbeddedPassKind::DeferredComposite);
    Viewport->SetGlobalIllumDetail(0);
    Viewport->SetEmissiveBlur(0);
    Viewport->SetFXAA(0);
    Quad(0xFFFF0000, {0, 0, 0}, 4, 2);
    Frame();
    const TRendererType types[] = {TRendererType::LegacyRenderer, TRendererType::ForwardRenderer,
                                   TRendererType::ForwardRenderer, TRendererType::LegacyRenderer};
    int step = 0;
    for (const TRendererType type : types) {
        SCOPED_TRACE(step);
        Viewport->SetRendererType(type);
        ASSERT_NO_THROW(Frame());
        ASSERT_NE(Viewport->FrameBitmap(), nullptr);
        ASSERT_EQ(Viewport->FrameBitmap()->Width(), WIDTH);
        ASSERT_EQ(Viewport->FrameBitmap()->Height(), HEIGHT);
        Viewport->FrameBitmap()->SaveToFile("renderer-type-set-" + std::to_string(step++) + ".png");
        EXPECT_PRED2(Near, FramePixel(WIDTH / 2, HEIGHT / 2), 0xFFFF0000u);
        EXPECT_PRED2(Near, FramePixel(1, 1), CLEAR);
    }
}

namespace {

// A game's own GL in the engine's handlers: an overlay drawn with its own program and buffer, as a
// debug overlay, immediate-mode lines or a UI library would. Each mode draws a green rectangle in
// the frame's top-left corner (clip space x < -0.5, y > 0.5) and leaves GL its own way.
enum class TOverlayMode {
    // On whatever vertex array is bound, attribute 0 pointed at its buffer; then Reset().
    BoundArrayThenReset,
    // glBegin/glEnd with whatever program is in use; then Reset().
    ImmediateThenReset,
    // A vertex array of its own; array 0 and program 0 bound again, no Reset().
    OwnArrayNoReset,
};

struct TOverlayCase {
    const char* Name;
    TRendererType Renderer;
    TOverlayMode Mode;
    bool InPass; // in a pre-pass's OnEndRender, not a control's OnRender
};

class TGameOverlay {
public:
    TGameOverlay() {
        const char* vs = "#version 430\nlayout(location = 0) in vec2 p;\n"
                         "void main() { gl_Position = vec4(p, 0.0, 1.0); }\n";
        const char* fs = "#version 430\nout vec4 c;\nvoid main() { c = vec4(0.0, 1.0, 0.0, 1.0); }\n";
        FProgram = VantrelTest::BuildProgram(vs, fs);
        const float corners[] = {-1, 0.5f, -0.5f, 0.5f, -0.5f, 1, -1, 0.5f, -0.5f, 1, -1, 1};
        glGenBuffers(1, &FBuffer);
        glBindBuffer(GL_ARRAY_BUFFER, FBuffer);
        glBufferData(GL_ARRAY_BUFFER, sizeof corners, corners, GL_STATIC_DRAW);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glGenVertexArrays(1, &FArray);
        Platform::Gl::CurrentState().Reset();
    }
    ~TGameOverlay() {
        glDeleteVertexArrays(1, &FArray);
        glDeleteBuffers(1, &FBuffer);
        glDeleteProgram(FProgram);
        Platform::Gl::CurrentState().Reset();
    }
    void Draw(TOverlayMode AMode) {
        ++Draws;
        // What it finds: no program of the engine's in use, the default array bound.
        GLint program = -1, array = -1;
        glGetIntegerv(GL_CURRENT_PROGRAM, &program);
        glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &array);
        FoundProgram = program;
        FoundArray = array;
        // It draws over everything and leaves these switches as it set them.
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_CULL_FACE);
        glDisable(GL_BLEND);
        switch (AMode) {
        case TOverlayMode::BoundArrayThenReset:
            glUseProgram(FProgram);
            glBindBuffer(GL_ARRAY_BUFFER, FBuffer);
            glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
            glEnableVertexAttribArray(0);
            glDrawArrays(GL_TRIANGLES, 0, 6);
            glDisableVertexAttribArray(0);
            glBindBuffer(GL_ARRAY_BUFFER, 0);
            glUseProgram(0);
            Platform::Gl::CurrentState().Reset();
            break;
        case TOverlayMode::ImmediateThenReset:
            glMatrixMode(GL_PROJECTION);
            glPushMatrix();
            glLoadIdentity();
            glMatrixMode(GL_MODELVIEW);
            glPushMatrix();
            glLoadIdentity();
            glColor4f(0, 1, 0, 1);
            glBegin(GL_QUADS);
            glVertex2f(-1, 0.5f);
            glVertex2f(-0.5f, 0.5f);
            glVertex2f(-0.5f, 1);
            glVertex2f(-1, 1);
            glEnd();
            glPopMatrix();
            glMatrixMode(GL_PROJECTION);
            glPopMatrix();
            glMatrixMode(GL_MODELVIEW);
            Platform::Gl::CurrentState().Reset();
            break;
        case TOverlayMode::OwnArrayNoReset:
            glUseProgram(FProgram);
            glBindVertexArray(FArray);
            glBindBuffer(GL_ARRAY_BUFFER, FBuffer);
            glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
            glEnableVertexAttribArray(0);
            glVertexAttrib4f(2, 1, 0, 1, 1); // a constant colour the engine's draws must not keep
            glDrawArrays(GL_TRIANGLES, 0, 6);
            glBindVertexArray(0);
            glUseProgram(0);
            break;
        }
    }
    int Draws = 0;
    GLint FoundProgram = -1;
    GLint FoundArray = -1;

private:
    GLuint FProgram = 0, FBuffer = 0, FArray = 0;
};

class OutsideGl : public ViewportFrame, public ::testing::WithParamInterface<TOverlayCase> {
protected:
    // The pixels of the cubes (neither the clear colour nor the overlay's green) and the overlay's.
    std::pair<int, int> Count() {
        int engine = 0, game = 0;
        for (int y = 0; y < HEIGHT; ++y)
            for (int x = 0; x < WIDTH; ++x) {
                const TAlphaColor pixel = FramePixel(x, y);
                if (Near(pixel, 0xFF00FF00u))
                    ++game;
                else if (!Near(pixel, CLEAR))
                    ++engine;
            }
        return {engine, game};
    }
};

// The cubes draw the same pixels with a handler that draws the overlay as without it, in every
// frame and after the handler is gone; the overlay shows where it was drawn into the frame; the
// handler finds no program in use and the default vertex array bound; and a frame returns with
// neither bound.
TEST_P(OutsideGl, AGamesOwnGlInAHandlerLeavesTheEnginesDrawingWhole) {
    const TOverlayCase& c = GetParam();
    NoEmbedded.Allow(TEmbeddedPassKind::DeferredComposite);
    Viewport->SetRendererType(c.Renderer);
    Viewport->SetGlobalIllumDetail(0);
    Viewport->SetEmissiveBlur(0);
    Viewport->SetFXAA(0);
    std::vector<TVantrelCube*> cubes;
    for (const float x : {-3.0f, 0.0f, 3.0f}) {
        auto* cube = Create<TVantrelCube>(Root.get());
        cube->SetParent(Viewport);
        cube->Position()->SetPoint({x, 0, 0});
        cube->RotationAngle()->SetPoint({30, 40, 0});
        cubes.push_back(cube);
    }
    TRecordingPass* pass = c.InPass ? Pass(TRenderPassType::Pre, "Overlay") : nullptr;
    Frame();
    const auto [alone, none] = Count();
    ASSERT_GT(alone, 120) << "the cubes show";
    EXPECT_EQ(none, 0);

    TGameOverlay overlay;
    if (pass)
        pass->OnEndRender = [&](TObject*, TContext3D*, int, TRenderPass*) { overlay.Draw(c.Mode); };
    else
        cubes[1]->OnRender = [&](TObject*, TContext3D*) { overlay.Draw(c.Mode); };
    for (int frame = 0; frame < 3; ++frame) {
        SCOPED_TRACE(frame);
        Frame();
        const auto [engine, game] = Count();
        EXPECT_EQ(engine, alone) << "the cubes draw as without the handler";
        if (!pass) {
            EXPECT_GT(game, 60) << "the overlay shows";
        }
        EXPECT_EQ(overlay.FoundProgram, 0);
        EXPECT_EQ(overlay.FoundArray, 0);
        GLint program = -1, array = -1;
        glGetIntegerv(GL_CURRENT_PROGRAM, &program);
        glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &array);
        EXPECT_EQ(program, 0) << "a frame returns with no program in use";
        EXPECT_EQ(array, 0);
        if (frame == 0)
            Viewport->FrameBitmap()->SaveToFile(std::string("outside-gl-") + c.Name + ".png");
    }
    EXPECT_EQ(overlay.Draws, 3);
    if (pass)
        pass->OnEndRender = nullptr;
    else
        cubes[1]->OnRender = nullptr;
    Frame();
    EXPECT_EQ(Count(), std::make_pair(alone, 0)) << "after the handler went";
}

INSTANTIATE_TEST_SUITE_P(Modes, OutsideGl,
                         ::testing::Values(TOverlayCase{"BoundArrayLegacy", TRendererType::LegacyRenderer,
                                                        TOverlayMode::BoundArrayThenReset, false},
                                           TOverlayCase{"BoundArrayForward", TRendererType::ForwardRenderer,
                                                        TOverlayMode::BoundArrayThenReset, false},
                                           TOverlayCase{"ImmediateLegacy", TRendererType::LegacyRenderer,
                                                        TOverlayMode::ImmediateThenReset, false},
                                           TOverlayCase{"ImmediateForward", TRendererType::ForwardRenderer,
                                                        TOverlayMode::ImmediateThenReset, false},
                                           TOverlayCase{"OwnArrayLegacy", TRendererType::LegacyRenderer,
                                                        TOverlayMode::OwnArrayNoReset, false},
                                           TOverlayCase{"OwnArrayForward", TRendererType::ForwardRenderer,
                                                        TOverlayMode::OwnArrayNoReset, false},
                                           TOverlayCase{"PassEndLegacy", TRendererType::LegacyRenderer,
                                                        TOverlayMode::OwnArrayNoReset, true},
                                           TOverlayCase{"PassEndForward", TRendererType::ForwardRenderer,
                                                        TOverlayMode::BoundArrayThenReset, true}),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

} // namespace

// A draw call made outside a frame returns with no program in use and the default vertex array
// bound, as the draw path promises its callers; inside a frame the draws keep them for the next.
TEST_F(ViewportFrame, APublicDrawCallReturnsWithNoProgramInUse) {
    TSolidQuad* quad = Quad(0xFFFF0000, {0, 0, 0}, 4, 2);
    Frame();
    auto* cube = Create<TVantrelCube>(Root.get());
    cube->SetParent(Viewport);
    for (const auto& [name, draw] : std::initializer_list<std::pair<const char*, std::function<void()>>>{
             {"a control's draw", [&] { quad->RenderInternal(); }},
             {"a static mesh's draw", [&] { cube->RenderInternal(); }}}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(Viewport->Context()->BeginScene());
        draw();
        Viewport->Context()->EndScene();
        GLint program = -1, array = -1;
        glGetIntegerv(GL_CURRENT_PROGRAM, &program);
        glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &array);
        EXPECT_EQ(program, 0);
        EXPECT_EQ(array, 0);
    }
}
