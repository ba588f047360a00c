// What triggers a frame: the frame clock's tick, a paint without a running clock, RenderManual;
// and what does not (a paint while the clock runs, a request while a frame is under way). A
// viewport on an off-screen form with the legacy renderer; frames are counted by an override.
#include <gtest/gtest.h>

#include "GlFixture.h"
#include "ManualClock.h"
#include "NoEmbeddedPasses.h"
#include "OffscreenForms.h"
#include "lib/Vantrel.Engine.h"
#include "lib/rendering/Vantrel.Viewport.h"
#include "lib/scene/Vantrel.Cube.h"
#include "platform/objects/Platform.Threading.h"

#include <epoxy/gl.h>

#include <functional>
#include <map>
#include <vector>

namespace {

using namespace Platform;
using namespace Vantrel;

class TFrameCountingViewport : public TVantrelViewport {
    PLATFORM_CLASS(TFrameCountingViewport, TVantrelViewport)
public:
    using TVantrelViewport::CountRenderTime;
    using TVantrelViewport::DoOnFixedRendering;
    using TVantrelViewport::RenderTick;
    using TVantrelViewport::TVantrelViewport;
    int Frames = 0;
    // The repaints asked for by the scene's controls (each one resets the effects' context).
    int EffectsUpdates = 0;
    // Asks for a manual frame (through the paint path) and a clock tick from inside the frame.
    bool AskAgainInside = false;

protected:
    void DoRenderProc() override {
        ++Frames;
        if (AskAgainInside) {
            RenderManual();
            DoOnFixedRendering(FrameClock());
        }
        TVantrelViewport::DoRenderProc();
    }
    void DoUpdateEffects() override {
        ++EffectsUpdates;
        TVantrelViewport::DoUpdateEffects();
    }
};
PLATFORM_IMPLEMENT_CLASS(TFrameCountingViewport, "Tests.Viewport") {}

class ViewportFramesGl : public VantrelTest::TOffscreenFormsTest {
public:
    // The shared context cannot be made again once the engine shut down: it stays up.
    static void SetUpTestSuite() {
        VantrelTest::RequireGlContext();
        Vantrel::Initialize();
    }

protected:
    void SetUp() override {
        TOffscreenFormsTest::SetUp();
        Form = Create<TForm>(FApp.get());
        Form->SetBounds(0, 0, 0, 0);
        Viewport = Create<TFrameCountingViewport>(Form);
        Form->SetBounds(0, 0, 64, 48);
        Viewport->SetRendererType(TRendererType::LegacyRenderer);
        Form->Show();
    }
    void TearDown() override {
        Free(Viewport);
        TOffscreenFormsTest::TearDown();
        VantrelTest::GlState().Reset();
    }
    // The form paints itself and the viewport in it.
    void PaintForm() {
        Form->Invalidate();
        Form->ProcessPaint();
    }

    VantrelTest::TNoEmbeddedPasses NoEmbedded;
    TForm* Form = nullptr;
    TFrameCountingViewport* Viewport = nullptr;
};

TEST_F(ViewportFramesGl, WhileTheClockRunsAPaintOnlyShowsTheLastFrameAndATickRendersOne) {
    VantrelTest::TManualClock clock;
    ASSERT_NE(Viewport->Context(), nullptr);
    PaintForm();
    EXPECT_TRUE(Viewport->FrameClock()->Active()) << "the first paint starts the clock";
    EXPECT_EQ(Viewport->Frames, 1) << "with no frame to show yet, the first paint renders one";
    PaintForm();
    EXPECT_EQ(Viewport->Frames, 1) << "later paints show it";
    // The clock's thread takes its first time stamp when it gets going: time moves a step at a
    // time until a tick came through, and each step allows at most one.
    for (int i = 0; i < 500 && Viewport->Frames == 1; ++i) {
        clock.AdvanceMs(16);
        CheckSynchronize(10);
    }
    EXPECT_EQ(Viewport->Frames, 2) << "one tick, one frame";
    // A resize makes the frame bitmap again: empty until a frame is rendered into it.
    Viewport->SetSize(Viewport->Width() - 8, Viewport->Height());
    const int frames = Viewport->Frames;
    PaintForm();
    EXPECT_EQ(Viewport->Frames, frames + 1) << "the paint after a resize renders";
    Viewport->SetUseFixedFrameRate(false);
}

TEST_F(ViewportFramesGl, WithoutAClockEveryPaintRendersUnlessRenderingIsManual) {
    Viewport->SetUseFixedFrameRate(false);
    PaintForm();
    PaintForm();
    EXPECT_EQ(Viewport->Frames, 2);
    Viewport->SetManualRendering(true);
    PaintForm();
    EXPECT_EQ(Viewport->Frames, 2) << "a paint renders nothing";
    Viewport->RenderManual();
    EXPECT_EQ(Viewport->Frames, 3);
    PaintForm();
    EXPECT_EQ(Viewport->Frames, 3);
    Viewport->SetLockRendering(true);
    Viewport->RenderManual();
    EXPECT_EQ(Viewport->Frames, 3) << "LockRendering";
    EXPECT_FALSE(Viewport->FrameClock()->Active());
}

// Every control that moves asks the viewport for a frame; between two paints, the first ask makes
// the repaint and the others cost nothing, and after a paint (whatever asked for it) the next move
// asks again.
TEST_F(ViewportFramesGl, MovesBetweenTwoPaintsAskForOneRepaint) {
    Viewport->SetUseFixedFrameRate(false);
    std::vector<TDummy*> controls;
    for (int i = 0; i < 3; ++i) {
        controls.push_back(Create<TDummy>(Form));
        controls.back()->SetParent(Viewport);
    }
    PaintForm();
    ASSERT_FALSE(Form->NeedsPaint());
    const int frames = Viewport->Frames;
    const auto moveAll = [&](int ARound) {
        Viewport->EffectsUpdates = 0;
        for (int step = 0; step < 100; ++step)
            for (TDummy* control : controls)
                control->Position()->SetX(float(ARound * 1000 + step));
    };
    moveAll(1);
    EXPECT_EQ(Viewport->EffectsUpdates, 1);
    EXPECT_TRUE(Form->NeedsPaint());
    Form->ProcessPaint();
    EXPECT_EQ(Viewport->Frames, frames + 1);
    EXPECT_FALSE(Form->NeedsPaint());
    moveAll(2);
    EXPECT_EQ(Viewport->EffectsUpdates, 1) << "the paint answered the last ask";
    EXPECT_TRUE(Form->NeedsPaint());
    // A paint the form makes for its own reasons answers too.
    PaintForm();
    moveAll(3);
    EXPECT_EQ(Viewport->EffectsUpdates, 1);
    EXPECT_TRUE(Form->NeedsPaint());
    Form->ProcessPaint();
    EXPECT_EQ(Viewport->Frames, frames + 3);
}

TEST_F(ViewportFramesGl, ARequestWhileAFrameIsUnderWayRendersNothing) {
    Viewport->SetUseFixedFrameRate(false);
    Viewport->SetManualRendering(true);
    Viewport->AskAgainInside = true;
    PaintForm();
    TVantrelTextureBitmap* bitmap = Viewport->FrameBitmap();
    Viewport->RenderManual();
    EXPECT_EQ(Viewport->Frames, 1);
    EXPECT_EQ(Viewport->FrameBitmap(), bitmap);
    EXPECT_FALSE(Viewport->Drawing());
}

TEST_F(ViewportFramesGl, RenderTimeRateIsMeasuredOverWindowsOfAtLeastATwentiethOfASecond) {
    VantrelTest::TManualClock clock;
    Viewport->SetUseFixedFrameRate(false);
    const double now = TFrameCountingViewport::RenderTick();
    Viewport->CountRenderTime(now - 0.02);
    Viewport->CountRenderTime(now - 0.02);
    EXPECT_EQ(Viewport->FPS(), 0) << "0.04 s: the window is still open";
    Viewport->CountRenderTime(now - 0.02);
    EXPECT_NEAR(Viewport->FPS(), 50, 1e-3);
    Viewport->CountRenderTime(now - 0.01);
    EXPECT_NEAR(Viewport->FPS(), 50, 1e-3) << "kept until the next window closes";
    Viewport->SetUseFixedFrameRate(true);
    EXPECT_EQ(Viewport->FPS(), Viewport->FrameClock()->FPS()) << "a running clock reports its ticks";
    Viewport->SetUseFixedFrameRate(false);
}

// With either renderer: the forward renderer's FXAA pass, whose picture a frame ends with, is made
// at the frame's size too.
TEST_F(ViewportFramesGl, HighResRendersAtTheScenesScale) {
    NoEmbedded.Allow(TEmbeddedPassKind::DeferredComposite);
    NoEmbedded.Allow(TEmbeddedPassKind::FXAA);
    for (const TRendererType type : {TRendererType::LegacyRenderer, TRendererType::ForwardRenderer}) {
        SCOPED_TRACE(int(type));
        Viewport->SetRendererType(type);
        Viewport->SetHighRes(true);
        Form->SetSceneScale(2);
        ASSERT_NE(Viewport->FrameBitmap(), nullptr);
        EXPECT_EQ(Viewport->FrameBitmap()->Width(), 128);
        EXPECT_EQ(Viewport->FrameBitmap()->Height(), 96);
        EXPECT_EQ(Viewport->MainPassRenderer()->SharedContext()->Width(), 128);
        PaintForm();
        EXPECT_EQ(Viewport->Context()->Width(), 128) << "the renderer the frame ends on";
        EXPECT_EQ(Viewport->Context()->Height(), 96);
        Viewport->SetHighRes(false);
        EXPECT_EQ(Viewport->FrameBitmap()->Width(), 64);
        Form->SetSceneScale(1);
    }
}

// A platform control that groups others under the viewport is drawn from the viewport's list like
// its children are: it draws none of them a second time, nor a translucent one in the opaque
// stage. Counted over two frames and after a child was added between them.
TEST_F(ViewportFramesGl, AGroupsChildrenAreDrawnOnlyFromTheViewportsList) {
    auto* camera = Create<TCamera>(Form);
    camera->SetParent(Viewport);
    camera->Position()->SetPoint({0, 0, -20});
    Viewport->SetCamera(camera);
    Viewport->SetUsingDesignCamera(false);
    std::map<TControl3D*, int> drawn;
    auto* group = Create<TDummy>(Form);
    group->SetOpaque(true);
    const auto add = [&](TFmxObject* AParent, bool AOpaque) {
        auto* control = Create<TControl3D>(Form);
        control->SetOpaque(AOpaque);
        control->SetParent(AParent);
        control->OnRender = [&drawn, control](TObject*, TContext3D*) { ++drawn[control]; };
        return control;
    };
    group->SetParent(Viewport);
    group->OnRender = [&drawn, group](TObject*, TContext3D*) { ++drawn[group]; };
    TControl3D* solid = add(group, true);
    TControl3D* glass = add(group, false);
    TControl3D* inner = add(add(group, true), true);
    Viewport->SetUseFixedFrameRate(false);
    PaintForm();
    PaintForm();
    TControl3D* late = add(group, true);
    PaintForm();
    ASSERT_EQ(Viewport->Frames, 3);
    EXPECT_EQ(drawn[group], 3);
    EXPECT_EQ(drawn[solid], 3);
    EXPECT_EQ(drawn[glass], 3);
    EXPECT_EQ(drawn[inner], 3);
    EXPECT_EQ(drawn[late], 1);
    Free(group);
}

// A handler that leaves GL state the engine does not keep (a wireframe debug view's polygon mode,
// a front face, a depth range, a logic op, a clip distance) changes nothing the viewport draws
// after it, in that frame or the next: the picture is the one without the handler.
TEST_F(ViewportFramesGl, StateAHandlerLeavesDoesNotReachTheEnginesDraws) {
    auto* camera = Create<TCamera>(Form);
    camera->SetParent(Viewport);
    camera->Position()->SetPoint({0, -2, -8});
    Viewport->SetCamera(camera);
    Viewport->SetUsingDesignCamera(false);
    Viewport->SetUseFixedFrameRate(false);
    // The handler's control stands first in the list: the cube is drawn after it.
    auto* debug = Create<TDummy>(Form);
    debug->SetOpaque(true);
    debug->SetParent(Viewport);
    auto* cube = Create<TVantrelCube>(Form);
    cube->SetParent(Viewport);
    cube->SetWidth(3);
    cube->SetHeight(3);
    cube->SetDepth(3);
    cube->RotationAngle()->SetPoint({20, 30, 0});
    PaintForm();
    TBitmap reference;
    reference.Assign(Viewport->FrameBitmap());
    struct TCase {
        const char* Name;
        std::function<void()> Leave;
    };
    const TCase cases[] = {
        {"polygon mode", [] { glPolygonMode(GL_FRONT_AND_BACK, GL_LINE); }},
        {"front face", [] { glFrontFace(GL_CW); }},
        {"depth range", [] { glDepthRange(0.0, 0.0); }},
        {"logic op",
         [] {
             glEnable(GL_COLOR_LOGIC_OP);
             glLogicOp(GL_XOR);
         }},
        {"clip distance", [] { glEnable(GL_CLIP_DISTANCE0); }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        debug->OnRender = [&c](TObject*, TContext3D*) { c.Leave(); };
        for (int frame = 0; frame < 2; ++frame) {
            PaintForm();
            EXPECT_TRUE(Viewport->FrameBitmap()->Bits() == reference.Bits()) << "frame " << frame;
        }
        debug->OnRender = nullptr;
        VantrelTest::GlState().Reset();
    }
}

} // namespace
