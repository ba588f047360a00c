// A window shows what the off-screen path draws: vantrel-scene view shows each form in an SDL window
// on a private Xvfb, where the frames are composed on the GPU in the window's own surface, and the
// window's pixels (read by the X server, through ImageMagick's import) are compared with the
// picture vantrel-scene render draws off screen for the same form (read back through memory).
// The forms: the example's and the demo's (their timers' handlers are the programs' own, so the
// tool shows them standing still), 2D controls over and beside a viewport, a viewport with a
// transparent background over 2D content, two overlapping viewports, a HighRes viewport at scene
// scale 2, and a window resized by the window system.
#include "PrivateXServer.h"
#include "ToolRunner.h"

#include "platform/io/Platform.Graphics.h"

#include <gtest/gtest.h>

// Xlib last: its macros (None, Bool, ...) would clash with the engine's names.
#include "XWindows.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

namespace {

using VantrelTest::RunTool;
using VantrelTest::ShellQuote;
using VantrelTest::TTempFolder;

std::string TextOf(const std::string& AFile) {
    std::ifstream in(AFile, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A lit cube seen by a camera, in a viewport at (ALeft, ATop) of AWidth x AHeight with AExtra
// properties.
std::string CubeViewport(const std::string& AName, int ALeft, int ATop, int AWidth, int AHeight,
                         const std::string& AExtra, const std::string& ACubeColour) {
    return R"J({"Class": "TVantrelViewport", "Name": ")J" + AName +
           R"J(", "Align": "None", "Position": {"X": )J" + std::to_string(ALeft) + R"J(, "Y": )J" +
           std::to_string(ATop) + R"J(}, "Width": )J" + std::to_string(AWidth) + R"J(, "Height": )J" +
           std::to_string(AHeight) + R"J(, "Camera": ")J" + AName +
           R"J(Camera", "UsingDesignCamera": false)J" + AExtra + R"J(, "Children": [
  {"Class": "TVantrelCamera", "Name": ")J" +
           AName + R"J(Camera", "Position": {"Point": "(0,-2,-8)"}, "Target": ")J" + AName + R"J(Cube"},
  {"Class": "TVantrelLight", "Name": ")J" +
           AName + R"J(Sun", "LightType": "Directional", "RotationAngle": {"Point": "(-40,40,0)"}},
  {"Class": "TVantrelCube", "Name": ")J" +
           AName + R"J(Cube", "Width": 3, "Height": 3, "Depth": 3, "RotationAngle": {"Point": "(20,30,0)"},
   "MaterialSource": ")J" +
           AName + R"J(Material", "Children": [
    {"Class": "TVantrelLambertMaterialSource", "Name": ")J" +
           AName + R"J(Material", "UseTexture0": false, "Diffuse": )J" + ACubeColour + R"J(}]}]})J";
}

std::string Form(int AWidth, int AHeight, const std::string& AFill, const std::string& AChildren) {
    return R"J({"Class": "TForm", "Name": "Scene", "ClientWidth": )J" + std::to_string(AWidth) +
           R"J(, "ClientHeight": )J" + std::to_string(AHeight) + R"J(, "Fill": )J" + AFill +
           R"J(, "Children": [)J" + AChildren + "]}";
}

// The largest difference of a colour channel between the window and the picture, and how many
// pixels differ by more than the tolerance.
struct TDifference {
    int Largest = 255;
    int Pixels = -1;
};

TDifference Compare(const Platform::TBitmap& AWindow, const Platform::TBitmap& APicture, int ATolerance) {
    TDifference result;
    if (AWindow.Width() != APicture.Width() || AWindow.Height() != APicture.Height())
        return result;
    result.Largest = 0;
    result.Pixels = 0;
    const std::uint8_t* a = AWindow.Bits().data();
    const std::uint8_t* b = APicture.Bits().data();
    for (std::size_t i = 0; i < std::size_t(AWindow.Width()) * AWindow.Height(); ++i) {
        int largest = 0;
        // The window is opaque: its alpha says nothing.
        for (int c = 0; c < 3; ++c)
            largest = std::max(largest, std::abs(int(a[i * 4 + c]) - int(b[i * 4 + c])));
        result.Largest = std::max(result.Largest, largest);
        result.Pixels += largest > ATolerance ? 1 : 0;
    }
    return result;
}

constexpr int Tolerance = 3;

class WindowFrames : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(std::ifstream("/usr/bin/Xvfb").good())
            << "Xvfb is a test dependency (scripts/install-deps)";
        FServer = std::make_unique<VantrelTest::TPrivateXServer>(FFolder);
        ASSERT_FALSE(FServer->Display().empty()) << FServer->Failure();
        FX = XOpenDisplay(FServer->Display().c_str());
        ASSERT_NE(FX, nullptr);
    }
    void TearDown() override {
        if (FX)
            XCloseDisplay(FX);
    }

    // The off-screen picture of AFile at AWidth x AHeight.
    std::unique_ptr<Platform::TBitmap> Rendered(const std::string& AFile, int AWidth, int AHeight) {
        const std::string size = std::to_string(AWidth) + "x" + std::to_string(AHeight);
        const auto made =
            RunTool("cd " + ShellQuote(FFolder.Path()) + " && " + ShellQuote(VANTREL_SCENE_PROGRAM) +
                    " render " + ShellQuote(AFile) + " -o offscreen.png --size " + size + FOptions);
        auto picture = std::make_unique<Platform::TBitmap>();
        EXPECT_EQ(made.ExitCode, 0) << made.Output;
        if (made.ExitCode == 0)
            picture->LoadFromFile(FFolder / "offscreen.png");
        return picture;
    }

    // Reads the window until it shows APicture within the tolerance (a few seconds at most: the
    // first frames may still be on their way); the last difference seen.
    TDifference WaitForPicture(Window AWindow, const Platform::TBitmap& APicture) {
        TDifference last;
        for (int attempt = 0; attempt < 40; ++attempt) {
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
            if (RunTool(FServer->In() + "import -window " + std::to_string(AWindow) + " window.png")
                    .ExitCode != 0)
                continue;
            Platform::TBitmap shown;
            shown.LoadFromFile(FFolder / "window.png");
            last = Compare(shown, APicture, Tolerance);
            if (last.Pixels == 0)
                break;
        }
        return last;
    }

    // Starts vantrel-scene view on AFile (with AEnvironment) and waits for its window of AWidth x
    // AHeight.
    Window StartView(const std::string& AFile, int AWidth, int AHeight,
                     const std::string& AEnvironment = "") {
        RunTool("rm -f " + ShellQuote(FFolder / "exit-code"));
        EXPECT_TRUE(FServer->StartProgram(AEnvironment + " " + ShellQuote(VANTREL_SCENE_PROGRAM) + " view " +
                                          ShellQuote(AFile) + FOptions));
        Window window = 0;
        for (int attempt = 0; attempt < 120 && !window; ++attempt) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            window = VantrelTest::FindWindowOfSize(FX, AWidth, AHeight);
        }
        EXPECT_NE(window, 0u) << "no window of " << AWidth << "x" << AHeight << "\n" << FServer->ProgramLog();
        return window;
    }

    void EndView(Window AWindow) {
        VantrelTest::TypeKey(FX, AWindow, XK_Escape);
        const std::string ended = FServer->WaitForExit();
        EXPECT_EQ(ended.substr(0, 2), "0\n") << ended << FServer->ProgramLog();
    }

    // What the window of vantrel-scene view shows through the CPU path (VANTREL_PRESENT=cpu) once
    // two readings agree.
    std::unique_ptr<Platform::TBitmap> ShownThroughMemory(const std::string& AFile, int AWidth, int AHeight) {
        const Window window = StartView(AFile, AWidth, AHeight, "env VANTREL_PRESENT=cpu");
        auto shown = std::make_unique<Platform::TBitmap>();
        for (int attempt = 0; window && attempt < 40; ++attempt) {
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
            if (RunTool(FServer->In() + "import -window " + std::to_string(window) + " memory.png")
                    .ExitCode != 0)
                continue;
            Platform::TBitmap reading;
            reading.LoadFromFile(FFolder / "memory.png");
            const bool settled = Compare(reading, *shown, 0).Pixels == 0;
            shown->Assign(&reading);
            if (settled)
                break;
        }
        EXPECT_NE(FServer->ProgramLog().find("through memory"), std::string::npos) << FServer->ProgramLog();
        if (window)
            EndView(window);
        return shown;
    }

    // Shows AFile with vantrel-scene view and compares its window (AWidth x AHeight) with
    // APicture; then, when AResized has a size, resizes the window and compares again with the
    // off-screen picture of that size.
    void ShowAndCompare(const std::string& AFile, int AWidth, int AHeight, const Platform::TBitmap& APicture,
                        int AResizedWidth = 0, int AResizedHeight = 0) {
        SCOPED_TRACE(AFile);
        const Window window = StartView(AFile, AWidth, AHeight);
        ASSERT_NE(window, 0u);
        TDifference difference = WaitForPicture(window, APicture);
        EXPECT_EQ(difference.Pixels, 0) << "largest channel difference " << difference.Largest << "\n"
                                        << FServer->ProgramLog();
        if (AResizedWidth > 0) {
            XResizeWindow(FX, window, unsigned(AResizedWidth), unsigned(AResizedHeight));
            XSync(FX, False);
            difference = WaitForPicture(window, *Rendered(AFile, AResizedWidth, AResizedHeight));
            EXPECT_EQ(difference.Pixels, 0)
                << "after the resize: largest channel difference " << difference.Largest;
        }
        EndView(window);
        // The frames went to the window by the GPU: the program says so when they cannot.
        EXPECT_EQ(FServer->ProgramLog().find("through memory"), std::string::npos) << FServer->ProgramLog();
    }
    void ShowAndCompare(const std::string& AFile, int AWidth, int AHeight, int AResizedWidth = 0,
                        int AResizedHeight = 0) {
        ShowAndCompare(AFile, AWidth, AHeight, *Rendered(AFile, AWidth, AHeight), AResizedWidth,
                       AResizedHeight);
    }

    std::string Write(const std::string& AName, const std::string& AText) {
        std::ofstream(FFolder / AName, std::ios::binary) << AText;
        return AName;
    }

    TTempFolder FFolder;
    // What render and view are both given after the file.
    std::string FOptions;
    std::unique_ptr<VantrelTest::TPrivateXServer> FServer;
    Display* FX = nullptr;
};

TEST_F(WindowFrames, TheExampleAndTheDemoShowTheOffscreenPictureAlsoAfterAResize) {
    const std::string source = std::string(VANTREL_TEST_DATA_DIR) + "/../..";
    ShowAndCompare(Write("hello.form.json", TextOf(source + "/examples/hello-scene/scene.form.json")), 640,
                   480, 500, 360);
    // The tool puts a camera rig of its own on the demo's camera, which moves it from where the
    // off-screen render has it: the demo's window is compared with the window of the CPU path.
    const std::string demo = Write("demo.form.json", TextOf(source + "/source/demos/Unit2.form.json"));
    ShowAndCompare(demo, 749, 534, *ShownThroughMemory(demo, 749, 534));
}

TEST_F(WindowFrames, ControlsOverAndBesideViewportsShowTheOffscreenPicture) {
    const std::string controls =
        CubeViewport("Left", 16, 16, 200, 150, "", "4292894752") +
        R"J(, {"Class": "TButton", "Name": "Over", "Position": {"X": 150, "Y": 130}, "Width": 120, "Height": 40,
            "Text": "Over"},
           {"Class": "TLabel", "Name": "Beside", "Position": {"X": 230, "Y": 20}, "Width": 120, "Height": 24,
            "Text": "Beside"},
           {"Class": "TCheckBox", "Name": "Check", "Position": {"X": 230, "Y": 60}, "Width": 120, "Height": 24,
            "Text": "Checked", "IsChecked": true})J";
    ShowAndCompare(Write("controls.form.json", Form(362, 242, "4287137928", controls)), 362, 242);

    // What stands under a viewport whose background is transparent shows through it.
    const std::string under =
        R"J({"Class": "TButton", "Name": "Under", "Position": {"X": 10, "Y": 10}, "Width": 180, "Height": 60,
            "Text": "Under the scene"}, )J" +
        CubeViewport("Clear", 0, 0, 300, 200, R"J(, "Color": 0)J", "4280287436");
    ShowAndCompare(Write("transparent.form.json", Form(300, 200, "4291611852", under)), 300, 200);

    // Two viewports, the second over a part of the first; a HighRes one at scene scale 2, in a
    // window of twice the form's pixels.
    const std::string two = CubeViewport("First", 10, 10, 220, 160, "", "4292894752") + ", " +
                            CubeViewport("Second", 150, 60, 220, 160, R"J(, "Opacity": 0.75)J", "4280287436");
    ShowAndCompare(Write("two.form.json", Form(384, 236, "4293848814", two)), 384, 236);
    const std::string highRes =
        Write("highres.form.json",
              Form(258, 194, "4293848814",
                   CubeViewport("Sharp", 8, 8, 240, 176, R"J(, "HighRes": true)J", "4292894752")));
    FOptions = " --scale 2";
    const auto picture = Rendered(highRes, 258, 194);
    EXPECT_EQ(picture->Width(), 516);
    ShowAndCompare(highRes, 516, 388, *picture);
}

} // namespace
