// A viewport's frames in an SDL window on a Wayland compositor of the test's own (weston, drawing
// with its software renderer into a window of a private Xvfb, which also gives it the input seat
// SDL's Wayland driver needs), in this process: the window back end starts on SDL's Wayland driver
// before the GL context, so the process's EGL display stands on the Wayland connection and the
// form composes its frames in an EGL window on the window's wl_surface. Counted: frames presented
// without a read-back. Seen through the X server (the compositor's output): the window shows the
// frame and the form's buffer, also after a resize, and a form opened after another was closed
// takes the same path.
//
// It needs a process of its own (the EGL display is the process's, and the other window tests
// open it on X11): ctest runs it as viewport_wayland_e2e_tests, which sets VANTREL_TEST_WAYLAND;
// in the executable's other runs it is skipped.
#include "lib/Vantrel.Engine.h"
#include "lib/rendering/Vantrel.Viewport.h"
#include "platform/gl/Platform.Gl.h"
#include "platform/objects/Platform.Streaming.h"
#include "platform/ui/Platform.Forms.h"
#include "platform/ui/Platform.GpuPresenter.h"
#include "platform/ui/Platform.SdlWindows.h"

#include "PrivateXServer.h"
#include "ToolRunner.h"
#include "WindowFormTest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>

// Named: the test files of the executable compile in one unit.
namespace WaylandPresentTest {

using namespace Platform;
using VantrelTest::RunTool;
using VantrelTest::ShellQuote;
using VantrelTest::TTempFolder;

// A cube under a light, seen by a camera, beside the form's own fill.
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
       "Diffuse": 4292894752}]}]}]})J";

class WaylandPresent : public VantrelTest::TWindowFormTest {
protected:
    static void SetUpTestSuite() {
        if (!std::getenv("VANTREL_TEST_WAYLAND"))
            GTEST_SKIP() << "runs in a process of its own (ctest's viewport_wayland_e2e_tests)";
        ASSERT_TRUE(RunTool("test -x /usr/bin/Xvfb && test -x /usr/bin/weston").ExitCode == 0)
            << "Xvfb and weston are test dependencies (scripts/install-deps)";
        Folder = new TTempFolder;
        Server = new VantrelTest::TPrivateXServer(*Folder);
        ASSERT_FALSE(Server->Display().empty()) << Server->Failure();
        // The compositor's socket in a runtime folder of the test's own.
        const std::string runtime = *Folder / "run";
        ASSERT_EQ(RunTool("mkdir -m 700 " + ShellQuote(runtime)).ExitCode, 0);
        ASSERT_TRUE(Server->StartProgram("env XDG_RUNTIME_DIR=" + ShellQuote(runtime) +
                                         " weston --backend=x11-backend.so --use-pixman --width=480 "
                                         "--height=360 --idle-time=0 --socket=vantrel-test"));
        const auto socket =
            RunTool("for i in $(seq 100); do [ -S " + ShellQuote(runtime + "/vantrel-test") +
                    " ] && break; sleep 0.1; done; test -S " + ShellQuote(runtime + "/vantrel-test"));
        ASSERT_EQ(socket.ExitCode, 0) << "weston did not start: " << Server->ProgramLog();
        // SDL on the compositor only: without DISPLAY it cannot take the X server instead.
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        setenv("WAYLAND_DISPLAY", "vantrel-test", 1);
        unsetenv("DISPLAY");
        // The window back end before anything of GL: the context is then made on its display.
        auto backEnd = TSdlWindowBackEnd::TryCreate();
        ASSERT_TRUE(backEnd) << TSdlWindowBackEnd::LastError();
        SetWindowBackEnd(std::move(backEnd));
        Vantrel::Initialize();
    }
    static void TearDownTestSuite() {
        if (Folder)
            SetWindowBackEnd(nullptr);
        delete Server;
        delete Folder;
        Server = nullptr;
        Folder = nullptr;
    }
    void SetUp() override {
        if (!Server)
            GTEST_SKIP() << "runs in a process of its own (ctest's viewport_wayland_e2e_tests)";
        TWindowFormTest::SetUp();
    }

    TForm* MakeForm() { return ShowForm(CFormText); }

    // What the compositor's output (its window on the X server) shows otherwise than the viewport's
    // frame and, beside it, the form's buffer, pixel for pixel; empty when nothing. The compositor
    // places the window where it likes: the frame is looked for.
    std::string Mismatch(TForm& AForm, Vantrel::TVantrelViewport& AView) {
        const auto shot = RunTool(Server->In() + "import -window root shot.png");
        if (shot.ExitCode != 0)
            return "no screenshot: " + shot.Output;
        TBitmap screen;
        screen.LoadFromFile(*Folder / "shot.png");
        const TBitmap& frame = *AView.FrameBitmap();
        const auto same = [](const std::uint8_t* A, const std::uint8_t* B) {
            return A[0] == B[0] && A[1] == B[1] && A[2] == B[2];
        };
        const auto at = [](const TBitmap& ABitmap, int AX, int AY) {
            return ABitmap.Bits().data() + (std::size_t(AY) * ABitmap.Width() + AX) * 4;
        };
        // Where the frame's middle row is (it crosses the cube; the frame's first rows are as
        // black as the X screen around the compositor's output): the place that differs least.
        // The compositor's pointer may lie over the window: a row and the frame may differ by its
        // sprite (at most 32 x 32 pixels).
        constexpr int CPointer = 32;
        const int row = frame.Height() / 2;
        std::optional<std::pair<int, int>> place;
        int fewest = CPointer + 1;
        for (int y = row; fewest > 0 && y + frame.Height() - row <= screen.Height(); ++y)
            for (int x = 0; fewest > 0 && x + frame.Width() <= screen.Width(); ++x) {
                int differ = 0;
                for (int i = 0; i < frame.Width() && differ < fewest; ++i)
                    differ += !same(at(screen, x + i, y), at(frame, i, row));
                if (differ < fewest) {
                    fewest = differ;
                    place = {x, y - row};
                }
            }
        if (!place)
            return "the compositor shows no row of the frame";
        const auto [left, top] = *place;
        int wrong = 0;
        for (int y = 0; y < frame.Height(); ++y)
            for (int x = 0; x < frame.Width(); ++x)
                wrong += !same(at(screen, left + x, top + y), at(frame, x, y));
        if (wrong > CPointer * CPointer)
            return std::to_string(wrong) + " pixels of the frame the compositor shows otherwise";
        // The window's corner opposite the viewport: what the form painted there.
        const int windowLeft = left - int(AView.Position()->X()),
                  windowTop = top - int(AView.Position()->Y());
        const int cx = AForm.ClientWidth() - 2, cy = AForm.ClientHeight() - 2;
        if (windowLeft + cx >= screen.Width() || windowTop + cy >= screen.Height() ||
            !same(at(screen, windowLeft + cx, windowTop + cy), at(AForm.BackBuffer(), cx, cy)))
            return "the form's buffer is not shown beside the frame";
        return "";
    }
    // The compositor draws what it was given at a repaint of its own: looked at until it shows it,
    // for two seconds at most.
    void ExpectShows(TForm& AForm, Vantrel::TVantrelViewport& AView) {
        std::string mismatch;
        for (int attempt = 0; attempt < 10; ++attempt) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            FApp->ProcessMessages();
            mismatch = Mismatch(AForm, AView);
            if (mismatch.empty())
                return;
        }
        ADD_FAILURE() << mismatch;
    }

    static inline TTempFolder* Folder = nullptr;
    static inline VantrelTest::TPrivateXServer* Server = nullptr;
};

TEST_F(WaylandPresent, FramesReachTheWindowThroughTheGpuAlsoAfterAResizeAndInAFormOpenedAfterAnother) {
    TForm* form = MakeForm();
    auto* view = dynamic_cast<Vantrel::TVantrelViewport*>(form->FindComponent("View"));
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(RunFrames(3)) << "no frame presented through the GPU";
    EXPECT_EQ(Gl::DisplayPlatformName(), "wayland");
    EXPECT_TRUE(form->ShowsThroughGpu());

    const std::uint64_t readBacks = Gl::ReadBackCount();
    ASSERT_TRUE(RunFrames(10));
    EXPECT_EQ(Gl::ReadBackCount(), readBacks) << "frames were read back";
    ExpectShows(*form, *view);

    // A resized window: its surface is given the new size before the next frame.
    form->SetBounds(form->Left(), form->Top(), 360, 260);
    ASSERT_TRUE(Run([&] { return form->ClientWidth() == 360; }));
    ASSERT_TRUE(RunFrames(5));
    EXPECT_TRUE(form->ShowsThroughGpu());
    ExpectShows(*form, *view);

    form->Close();
    FApp->ProcessMessages();
    Free(form);
    TForm* second = MakeForm();
    ASSERT_TRUE(RunFrames(5));
    EXPECT_TRUE(second->ShowsThroughGpu());
    ExpectShows(*second, *dynamic_cast<Vantrel::TVantrelViewport*>(second->FindComponent("View")));
}

} // namespace WaylandPresentTest
