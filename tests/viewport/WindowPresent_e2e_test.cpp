// A viewport's frames in an SDL window on a private Xvfb, in this process: the window back end starts
// before the GL context, so the context stands on the X server's display and the form composes its
// frames in the window's GL surface. Counted: frames presented without a read-back and without
// uploading 2D content that did not change; the frame bitmap read back once when read. Seen
// through the X server: the window shows the frame and the controls, also after a resize and at
// scene scale 2 (a HighRes view), and a form opened after another was closed takes the same path.
// A changed control is painted and uploaded alone, and leaves the window as a whole paint does,
// also where it paints beyond its bounds.
#include "lib/Vantrel.Engine.h"
#include "lib/rendering/Vantrel.Viewport.h"
#include "platform/gl/Platform.Gl.h"
#include "platform/objects/Platform.Streaming.h"
#include "platform/scene3d/Platform.Controls3D.h"
#include "platform/ui/Platform.Forms.h"
#include "platform/ui/Platform.GpuPresenter.h"
#include "platform/ui/Platform.SdlWindows.h"
#include "platform/ui/Platform.StdCtrls.h"

#include "PrivateXServer.h"
#include "ToolRunner.h"
#include "WindowFormTest.h"

#include <epoxy/egl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

namespace {

using namespace Platform;
using VantrelTest::RunTool;
using VantrelTest::TTempFolder;

// A cube under a light, seen by a camera, nothing moving; a label over the viewport's corner.
constexpr const char* CFormText =
    R"J({"Class": "TForm", "Name": "Shown", "ClientWidth": 320, "ClientHeight": 240,
  "Fill": 4287137928, "Children": [
  {"Class": "TVantrelViewport", "Name": "View", "Align": "None", "Position": {"X": 20, "Y": 10}, "Width": 240, "Height": 180,
   "Camera": "Camera", "UsingDesignCamera": false, "Children": [
    {"Class": "TVantrelCamera", "Name": "Camera", "Position": {"Point": "(0,-2,-8)"}, "Target": "Cube"},
    {"Class": "TVantrelLight", "Name": "Sun", "LightType": "Directional", "RotationAngle": {"Point": "(-40,40,0)"}},
    {"Class": "TVantrelCube", "Name": "Cube", "Width": 3, "Height": 3, "Depth": 3,
     "RotationAngle": {"Point": "(20,30,0)"}, "MaterialSource": "Material", "Children": [
      {"Class": "TVantrelLambertMaterialSource", "Name": "Material", "UseTexture0": false,
       "Diffuse": 4292894752}]}]},
  {"Class": "TLabel", "Name": "Note", "Position": {"X": 200, "Y": 170}, "Width": 100, "Height": 40, "Text": "Over"}]})J";

class WindowPresent : public VantrelTest::TWindowFormTest {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(RunTool("test -x /usr/bin/Xvfb").ExitCode == 0) << "Xvfb is a test dependency";
        Folder = new TTempFolder;
        Server = new VantrelTest::TPrivateXServer(*Folder);
        ASSERT_FALSE(Server->Display().empty()) << Server->Failure();
        setenv("DISPLAY", Server->Display().c_str(), 1);
        // The window back end before anything of GL: the context is then made on its display.
        auto backEnd = TSdlWindowBackEnd::TryCreate();
        ASSERT_TRUE(backEnd) << TSdlWindowBackEnd::LastError();
        SetWindowBackEnd(std::move(backEnd));
        Vantrel::Initialize();
    }
    static void TearDownTestSuite() {
        SetWindowBackEnd(nullptr);
        delete Server;
        delete Folder;
    }
    TForm* MakeForm() { return ShowForm(CFormText); }

    // The window's pixels, read by the X server.
    std::unique_ptr<TBitmap> Screenshot(TForm& AForm) {
        auto& backEnd = static_cast<TSdlWindowBackEnd&>(WindowBackEnd());
        const auto shot = RunTool(Server->In() + "import -window " +
                                  std::to_string(backEnd.NativeWindow(AForm.Handle())) + " shot.png");
        auto picture = std::make_unique<TBitmap>();
        EXPECT_EQ(shot.ExitCode, 0) << shot.Output;
        if (shot.ExitCode == 0)
            picture->LoadFromFile(*Folder / "shot.png");
        return picture;
    }

    // Whether the window shows the viewport's frame at its place and the form's buffer around it,
    // pixel for pixel (the label over the frame's corner aside), at the form's scene scale.
    void ExpectShows(TForm& AForm, Vantrel::TVantrelViewport& AView) {
        const auto shot = Screenshot(AForm);
        const TBitmap& frame = *AView.FrameBitmap();
        const float scale = AForm.GetSceneScale();
        ASSERT_EQ(shot->Width(), int(AForm.ClientWidth() * scale));
        ASSERT_EQ(shot->Height(), int(AForm.ClientHeight() * scale));
        const int left = int(AView.Position()->X() * scale), top = int(AView.Position()->Y() * scale);
        int wrong = 0;
        for (int y = 0; y < frame.Height() - int(30 * scale); ++y)
            for (int x = 0; x < frame.Width() - int(60 * scale); ++x) {
                const std::uint8_t* s =
                    shot->Bits().data() + (std::size_t(y + top) * shot->Width() + x + left) * 4;
                const std::uint8_t* f = frame.Bits().data() + (std::size_t(y) * frame.Width() + x) * 4;
                wrong += s[0] != f[0] || s[1] != f[1] || s[2] != f[2];
            }
        EXPECT_EQ(wrong, 0) << "pixels of the frame the window shows otherwise";
        // Beside the viewport: what the form painted there.
        const std::size_t corner = (std::size_t(shot->Height() - 2) * shot->Width() + 2) * 4;
        const std::uint8_t* painted = AForm.BackBuffer().Bits().data() + corner;
        EXPECT_EQ(std::vector<std::uint8_t>(shot->Bits().data() + corner, shot->Bits().data() + corner + 3),
                  std::vector<std::uint8_t>(painted, painted + 3));
    }

    // The steps of the partial paint test at scene scale AScale.
    void CheckPartialPaints(float AScale) {
        SCOPED_TRACE("scene scale " + std::to_string(AScale));
        TForm* form = nullptr;
        FApp->CreateForm(form);
        ReadComponentText(
            R"J({"Class": "TForm", "Name": "Parts", "ClientWidth": 320, "ClientHeight": 240,
      "Fill": 4287137928, "Children": [
      {"Class": "TButton", "Name": "Under", "Position": {"X": 40, "Y": 40}, "Width": 90, "Height": 30, "Text": "Under"},
      {"Class": "TVantrelViewport", "Name": "View", "Align": "None", "Position": {"X": 20, "Y": 10}, "Width": 240,
       "Height": 180, "Color": 0, "Camera": "Camera", "UsingDesignCamera": false, "Children": [
        {"Class": "TVantrelCamera", "Name": "Camera", "Position": {"Point": "(0,-2,-8)"}, "Target": "Cube"},
        {"Class": "TVantrelLight", "Name": "Sun", "LightType": "Directional", "RotationAngle": {"Point": "(-40,40,0)"}},
        {"Class": "TVantrelCube", "Name": "Cube", "Width": 2, "Height": 2, "Depth": 2,
         "RotationAngle": {"Point": "(20,30,0)"}, "MaterialSource": "Material", "Children": [
          {"Class": "TVantrelLambertMaterialSource", "Name": "Material", "UseTexture0": false,
           "Diffuse": 4292894752}]}]},
      {"Class": "TLabel", "Name": "Note", "Position": {"X": 200, "Y": 170}, "Width": 100, "Height": 40, "Text": "Over"},
      {"Class": "TLabel", "Name": "Side", "Position": {"X": 266, "Y": 20}, "Width": 50, "Height": 20, "Text": "Side"},
      {"Class": "TButton", "Name": "Beside", "Position": {"X": 266, "Y": 60}, "Width": 50, "Height": 24, "Text": "Go"},
      {"Class": "TLayout", "Name": "Glowing", "Position": {"X": 140, "Y": 210}, "Width": 40, "Height": 20},
      {"Class": "TLayout", "Name": "Box", "Position": {"X": 20, "Y": 205}, "Width": 50, "Height": 20, "Children": [
        {"Class": "TLayout", "Name": "Poking", "Position": {"X": 30, "Y": 8}, "Width": 40, "Height": 20}]},
      {"Class": "TLayout", "Name": "Shelf", "Position": {"X": 200, "Y": 205}, "Width": 100, "Height": 30}]})J",
            form);
        auto* glowing = dynamic_cast<TLayout*>(form->FindComponent("Glowing"));
        auto* box = dynamic_cast<TLayout*>(form->FindComponent("Box"));
        auto* poking = dynamic_cast<TLayout*>(form->FindComponent("Poking"));
        auto* shelf = dynamic_cast<TLayout*>(form->FindComponent("Shelf"));
        ASSERT_TRUE(glowing && box && poking && shelf);
        // A control filled with AColor, and while AGlow holds a selection glow AWidth points wide
        // around it: what its OnPaint draws beyond its bounds.
        bool glow = true;
        const bool always = true, never = false;
        const auto paint = [](TControl* AControl, TAlphaColor AColor, float AWidth, const bool& AGlow) {
            AControl->OnPaint = [=, &AGlow](TObject*, TCanvas* ACanvas, const TRectF& ARect) {
                const float opacity = AControl->AbsoluteOpacity();
                ACanvas->Fill.Color = AColor;
                ACanvas->FillRect(ARect, opacity);
                if (AGlow) {
                    ACanvas->Stroke.Kind = TBrushKind::Solid;
                    ACanvas->Stroke.Color = 0xC0FFD000;
                    ACanvas->Stroke.Thickness = AWidth;
                    ACanvas->DrawRect(TRectF::Create(ARect.Left - AWidth, ARect.Top - AWidth,
                                                     ARect.Right + AWidth, ARect.Bottom + AWidth),
                                      opacity);
                }
            };
        };
        paint(glowing, 0xFF2040C0, 10, glow);
        paint(box, 0xFF30A040, 0, never);
        paint(poking, 0xFFC03030, 6, always);
        form->SetSceneScale(AScale);
        form->Show();
        auto* view = dynamic_cast<Vantrel::TVantrelViewport*>(form->FindComponent("View"));
        auto* side = dynamic_cast<TLabel*>(form->FindComponent("Side"));
        auto* beside = dynamic_cast<TButton*>(form->FindComponent("Beside"));
        ASSERT_TRUE(view && side && beside);
        ASSERT_TRUE(RunFrames(3));
        ASSERT_TRUE(form->ShowsThroughGpu());
        const std::uint64_t wholeBuffer =
            std::uint64_t(form->BackBuffer().Width()) * form->BackBuffer().Height() * 4u;
        ASSERT_EQ(form->BackBuffer().Width(), int(320 * AScale));

        struct TStep {
            const char* Name;
            std::function<void()> Change;
        };
        const TStep steps[] = {
            {"a label's text beside the view", [&] { side->SetText("Other"); }},
            {"a button's text under the transparent view",
             [&] { dynamic_cast<TButton*>(form->FindComponent("Under"))->SetText("Changed"); }},
            {"a label's text over the view",
             [&] { dynamic_cast<TLabel*>(form->FindComponent("Note"))->SetText("New"); }},
            {"a button hidden", [&] { beside->SetVisible(false); }},
            {"a label moved",
             [&] {
                 side->Position()->SetPoint({268, 120});
             }},
            {"a control's glow beyond its bounds turned off",
             [&] {
                 glow = false;
                 glowing->Repaint();
             }},
            {"the glow turned on",
             [&] {
                 glow = true;
                 glowing->Repaint();
             }},
            {"the glowing control moved",
             [&] {
                 glowing->Position()->SetPoint({150, 206});
             }},
            {"the glowing control resized", [&] { glowing->SetSize(30, 16); }},
            {"the glowing control turned", [&] { glowing->SetRotationAngle(30); }},
            {"the glowing control half transparent", [&] { glowing->SetOpacity(0.5f); }},
            {"the glowing control hidden", [&] { glowing->SetVisible(false); }},
            {"a parent clips its glowing child", [&] { box->SetClipChildren(true); }},
            {"the parent clips its child no more", [&] { box->SetClipChildren(false); }},
            {"the parent moved with its glowing child",
             [&] {
                 box->Position()->SetPoint({24, 203});
             }},
            {"the child placed under another parent", [&] { poking->SetParent(shelf); }},
            {"the view moved",
             [&] {
                 view->Position()->SetPoint({26, 16});
             }},
            {"the view hidden", [&] { view->SetVisible(false); }},
            {"the view shown", [&] { view->SetVisible(true); }},
        };
        for (const TStep& step : steps) {
            SCOPED_TRACE(step.Name);
            const std::uint64_t before = GpuPresentStats().UploadedBytes;
            step.Change();
            // A hidden view shows no more frames of its own: the paint's is the one to wait for.
            ASSERT_TRUE(RunFrames(1));
            const std::uint64_t partBytes = GpuPresentStats().UploadedBytes - before;
            const auto partShot = Screenshot(*form);
            TBitmap partBuffer;
            partBuffer.Assign(&form->BackBuffer());

            const std::uint64_t wholeBefore = GpuPresentStats().UploadedBytes;
            form->Invalidate();
            ASSERT_TRUE(RunFrames(1));
            const std::uint64_t wholeBytes = GpuPresentStats().UploadedBytes - wholeBefore;
            EXPECT_GE(wholeBytes, wholeBuffer);
            EXPECT_GT(partBytes, 0u);
            EXPECT_LT(partBytes, wholeBytes) << "the change was painted whole";
            if (&step == &steps[0]) {
                // The label's 50 x 20 points, and little more.
                EXPECT_GE(partBytes, std::uint64_t(50 * 20 * 4 * AScale * AScale));
                EXPECT_LE(partBytes, wholeBuffer / 10);
            }
            ASSERT_EQ(partBuffer.Bits().size(), form->BackBuffer().Bits().size());
            int stale = 0;
            for (std::size_t i = 0; i < partBuffer.Bits().size(); i += 4)
                stale += std::memcmp(&partBuffer.Bits()[i], &form->BackBuffer().Bits()[i], 4) != 0;
            EXPECT_EQ(stale, 0) << "pixels of the buffer differ from a whole paint's";
            const auto wholeShot = Screenshot(*form);
            ASSERT_EQ(partShot->Width(), wholeShot->Width());
            int wrong = 0;
            for (std::size_t i = 0; i < wholeShot->Bits().size(); i += 4)
                wrong += partShot->Bits()[i] != wholeShot->Bits()[i] ||
                         partShot->Bits()[i + 1] != wholeShot->Bits()[i + 1] ||
                         partShot->Bits()[i + 2] != wholeShot->Bits()[i + 2];
            EXPECT_EQ(wrong, 0) << "pixels of the window differ from a whole paint's";
        }
        form->Close();
        FApp->ProcessMessages();
        Free(form);
    }

public:
    // A game's HUD timer: the label shows the tick's number; the run ends after CTickFrames frames.
    static constexpr int CTickFrames = 30;
    void Tick(TObject*) {
        FLabel->SetText(std::to_string(++FTicks));
        if (FApp->RunFrames() >= CTickFrames)
            FApp->Terminate();
    }
    TLabel* FLabel = nullptr;
    int FTicks = 0;

protected:
    static inline TTempFolder* Folder = nullptr;
    static inline VantrelTest::TPrivateXServer* Server = nullptr;
};

TEST_F(WindowPresent, FramesReachTheWindowWithoutReadBacksAndTwoDContentIsUploadedOnlyWhenItChanged) {
    TForm* form = MakeForm();
    auto* view = dynamic_cast<Vantrel::TVantrelViewport*>(form->FindComponent("View"));
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(RunFrames(3)) << "no frame presented through the GPU";
    EXPECT_TRUE(form->ShowsThroughGpu());
    EXPECT_EQ(Gl::DisplayPlatformName(), "x11");

    const std::uint64_t readBacks = Gl::ReadBackCount();
    const std::uint64_t uploaded = GpuPresentStats().UploadedBytes;
    ASSERT_TRUE(RunFrames(10));
    EXPECT_EQ(Gl::ReadBackCount(), readBacks) << "frames were read back";
    EXPECT_EQ(GpuPresentStats().UploadedBytes, uploaded) << "the unchanged 2D content was uploaded again";

    // Reading the frame bitmap reads the frame back, once.
    view->FrameBitmap();
    EXPECT_EQ(Gl::ReadBackCount(), readBacks + 1);
    view->FrameBitmap();
    EXPECT_EQ(Gl::ReadBackCount(), readBacks + 1);
    ExpectShows(*form, *view);

    // 2D content that changes is uploaded again.
    dynamic_cast<TLabel*>(form->FindComponent("Note"))->SetText("Changed");
    ASSERT_TRUE(RunFrames(2));
    EXPECT_GT(GpuPresentStats().UploadedBytes, uploaded);
}

// A node turned and the camera moved inside an update of the viewport (as a camera controller's
// step does) while the frame clock runs: the clock's next frames show them, and the form's 2D
// content is neither painted nor uploaded again; a move of the viewport itself in its bracket is.
TEST_F(WindowPresent, ThreeDChangesWhileTheClockRunsReachTheWindowWithoutPaintingTheTwoDContent) {
    TForm* form = MakeForm();
    auto* view = dynamic_cast<Vantrel::TVantrelViewport*>(form->FindComponent("View"));
    auto* camera = dynamic_cast<TControl3D*>(form->FindComponent("Camera"));
    auto* cube = dynamic_cast<TControl3D*>(form->FindComponent("Cube"));
    ASSERT_TRUE(RunFrames(3));
    TBitmap before;
    before.Assign(view->FrameBitmap());
    const std::uint64_t uploaded = GpuPresentStats().UploadedBytes;

    cube->RotationAngle()->SetPoint({20, 75, 0});
    view->BeginUpdate();
    camera->Position()->SetPoint({1, -2, -7});
    view->EndUpdate();
    ASSERT_TRUE(RunFrames(3));
    EXPECT_EQ(GpuPresentStats().UploadedBytes, uploaded);
    EXPECT_NE(view->FrameBitmap()->Bits(), before.Bits()) << "the changes were not drawn";
    ExpectShows(*form, *view);

    // The viewport's own place changed inside the bracket: the form is painted again.
    view->BeginUpdate();
    view->Position()->SetPoint({30, 20});
    view->EndUpdate();
    ASSERT_TRUE(RunFrames(3));
    ExpectShows(*form, *view);
}

// 2D controls beside, over and under a viewport with a transparent background, and controls whose
// OnPaint draws a glow beyond their bounds. Each change of one paints and uploads only its part of
// the buffer (fewer bytes than a whole paint, and for a label beside the view about the label's
// rectangle), and leaves the window and the buffer as a whole paint of the same form makes them:
// no stale pixels where a control was or drew, none of a glow turned on clipped away, no stale
// picture.
TEST_F(WindowPresent, AChangedControlIsPaintedAndUploadedAloneAndTheWindowShowsWhatAWholePaintDoes) {
    CheckPartialPaints(1);
    // Rectangles rounded outwards from points that fall between pixels.
    CheckPartialPaints(1.5f);
}

// As on a screen of two pixels a point: the window has twice the form's pixels, the HighRes view
// renders at twice its size, and the window shows that frame one to one.
TEST_F(WindowPresent, AHighResViewAtSceneScaleTwoShowsItsFrameAtTheWindowsPixels) {
    TForm* form = nullptr;
    FApp->CreateForm(form);
    ReadComponentText(CFormText, form);
    form->SetSceneScale(2);
    auto* view = dynamic_cast<Vantrel::TVantrelViewport*>(form->FindComponent("View"));
    view->SetHighRes(true);
    form->Show();
    ASSERT_TRUE(RunFrames(3));
    EXPECT_TRUE(form->ShowsThroughGpu());
    EXPECT_EQ(view->FrameBitmap()->Width(), 480);
    ExpectShows(*form, *view);
}

TEST_F(WindowPresent, AResizedWindowAndAFormOpenedAfterAnotherShowTheirFrames) {
    TForm* form = MakeForm();
    auto* view = dynamic_cast<Vantrel::TVantrelViewport*>(form->FindComponent("View"));
    ASSERT_TRUE(RunFrames(2));
    form->SetBounds(form->Left(), form->Top(), 360, 260);
    ASSERT_TRUE(Run([&] { return form->ClientWidth() == 360; }));
    ASSERT_TRUE(RunFrames(5));
    ExpectShows(*form, *view);

    form->Close();
    FApp->ProcessMessages();
    Free(form);
    TForm* second = MakeForm();
    ASSERT_TRUE(RunFrames(5));
    EXPECT_TRUE(second->ShowsThroughGpu());
    ExpectShows(*second, *dynamic_cast<Vantrel::TVantrelViewport*>(second->FindComponent("View")));
}

// A window's frame leaves its surface bound for the next one; a game that draws with a context of
// its own between frames and makes the engine's current again without the surface does not keep
// frames from the window.
TEST_F(WindowPresent, FramesReachTheWindowAfterAGameBindsTheContextWithoutTheSurface) {
    TForm* form = MakeForm();
    auto* view = dynamic_cast<Vantrel::TVantrelViewport*>(form->FindComponent("View"));
    auto* cube = dynamic_cast<TControl3D*>(form->FindComponent("Cube"));
    ASSERT_TRUE(RunFrames(3));
    const EGLContext context = eglGetCurrentContext();
    ASSERT_NE(context, EGL_NO_CONTEXT);
    EXPECT_NE(eglGetCurrentSurface(EGL_DRAW), EGL_NO_SURFACE) << "the window's surface was unbound";
    ASSERT_TRUE(eglMakeCurrent(eglGetCurrentDisplay(), EGL_NO_SURFACE, EGL_NO_SURFACE, context));
    TBitmap before;
    before.Assign(view->FrameBitmap());
    cube->RotationAngle()->SetPoint({20, 70, 0});
    ASSERT_TRUE(RunFrames(3));
    EXPECT_NE(view->FrameBitmap()->Bits(), before.Bits()) << "the turn was not drawn";
    ExpectShows(*form, *view);
}

// A HUD label changed on every tick of a game's timer (faster than the frame clock) while the
// frame clock runs: each change is presented with the next frame, so the run's presents are its
// frames drawn, and the window shows the frame and the last text.
TEST_F(WindowPresent, ALabelChangedOnEveryTickIsPresentedWithTheNextFrame) {
    TForm* form = MakeForm();
    auto* view = dynamic_cast<Vantrel::TVantrelViewport*>(form->FindComponent("View"));
    FLabel = dynamic_cast<TLabel*>(form->FindComponent("Note"));
    ASSERT_TRUE(view && FLabel);
    ASSERT_TRUE(RunFrames(3));
    auto* timer = Create<TTimer>(form);
    timer->SetInterval(5);
    timer->SetOnTimer(TNotifyEvent(this, &WindowPresent::Tick));
    timer->SetEnabled(true);
    FApp->Run();
    timer->SetEnabled(false);
    EXPECT_GE(FApp->RunFrames(), CTickFrames);
    EXPECT_GE(FTicks, CTickFrames);
    EXPECT_EQ(FApp->RunPresents(), FApp->RunFrames()) << "a 2D change was presented between two frames";
    ASSERT_TRUE(RunFrames(2));
    ExpectShows(*form, *view);
}

} // namespace
