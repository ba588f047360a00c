// The built program as a user starts it: no arguments, from a folder of its own; off screen, and in
// a window on a virtual X server the test starts itself.
#include "OffscreenForms.h"
#include "PrivateXServer.h"
#include "ToolRunner.h"

#include "platform/io/Platform.Graphics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <utility>

namespace {

using VantrelTest::PixelAt;
using VantrelTest::RunTool;
using VantrelTest::ShellQuote;
using VantrelTest::TTempFolder;

// Runs the program off screen in AFolder with the extra environment AEnv; AThen is shell text run
// once it has started (it may signal "$pid", which timeout passes on). The whole run is bounded: a
// program that does not end is killed, which fails the exit code check. In the foreground mode
// timeout passes a signal on to the program once: otherwise it sends it to its process group as
// well, and the second copy, arriving after the loop ended and gave the signal back to its
// default, ends the program before it says why it stopped.
VantrelTest::TToolResult RunProgram(const TTempFolder& AFolder, const std::string& AEnv,
                                    const std::string& AThen, const std::string& AArgument = "") {
    return RunTool("cd " + ShellQuote(AFolder.Path()) + "; env -u DISPLAY -u WAYLAND_DISPLAY " + AEnv +
                   " timeout --foreground -s KILL 45 " + ShellQuote(HALVENSCAPE_PROGRAM) +
                   (AArgument.empty() ? "" : " " + ShellQuote(AArgument)) + " 2>&1 & pid=$!; " + AThen +
                   "; wait $pid");
}

TEST(Program, EndsWith128PlusTheSignalOnSigtermOrSigintWithItsClosingLine) {
    for (const auto& [signal, status] : {std::pair{"TERM", 143}, std::pair{"INT", 130}}) {
        SCOPED_TRACE(signal);
        const TTempFolder folder;
        // The first frame is written once the loop runs, so the signal finds it running.
        const auto result = RunProgram(
            folder,
            "VANTREL_WINDOW=offscreen VANTREL_FRAMES=1000000 VANTREL_FRAME_EVERY=1 VANTREL_FRAME_DIR=frames",
            std::string(
                "for i in $(seq 300); do [ -e frames/frame-00001.png ] && break; sleep 0.1; done; kill -") +
                signal + " $pid");
        EXPECT_EQ(result.ExitCode, status) << result.Output;
        EXPECT_NE(result.Output.find("Run ended: "), std::string::npos) << result.Output;
        EXPECT_NE(result.Output.find(std::string("interrupted by SIG") + signal), std::string::npos)
            << result.Output;
    }
}

TEST(Program, WithoutADisplayRendersItsFramesWritesEveryKthAndTheLastAndEnds) {
    const TTempFolder folder;
    const auto result =
        RunProgram(folder, "VANTREL_FRAMES=5 VANTREL_FRAME_EVERY=2 VANTREL_FRAME_DIR=frames", "true");
    EXPECT_EQ(result.ExitCode, 0) << result.Output;
    EXPECT_NE(result.Output.find("Run ended: 5 frames"), std::string::npos) << result.Output;
    // The driver's extension list and the start-up steps only on request.
    EXPECT_EQ(result.Output.find("GL_ARB_"), std::string::npos) << result.Output;
    EXPECT_EQ(result.Output.find("context registered"), std::string::npos) << result.Output;
    std::vector<std::string> written;
    for (const auto& entry : std::filesystem::directory_iterator(folder / "frames"))
        written.push_back(entry.path().filename().string());
    std::sort(written.begin(), written.end());
    EXPECT_EQ(written, (std::vector<std::string>{"frame-00002.png", "frame-00004.png", "frame-00005.png"}));
    Platform::TBitmap last;
    last.LoadFromFile(folder / "frames/frame-00005.png");
    EXPECT_EQ(last.Width(), 749);
    EXPECT_EQ(last.Height(), 534);
}

// A DISPLAY on which nothing answers, or a WAYLAND_DISPLAY naming no socket: the program runs off
// screen with its frame count and ends, instead of a window nobody sees, and says why in one line
// (the Wayland client library's own complaints never come: the socket is looked for first).
TEST(Program, WithADisplayThatDoesNotAnswerRunsOffScreenAndEnds) {
    for (const char* display : {"DISPLAY=:471", "WAYLAND_DISPLAY=nothing XDG_RUNTIME_DIR="}) {
        SCOPED_TRACE(display);
        const TTempFolder folder;
        const auto result = RunProgram(folder,
                                       std::string(display) +
                                           " VANTREL_FRAMES=3 VANTREL_FRAME_EVERY=3 VANTREL_FRAME_DIR=frames "
                                           "VANTREL_VERBOSE=1",
                                       "true");
        EXPECT_EQ(result.ExitCode, 0) << result.Output;
        EXPECT_NE(result.Output.find("No display answers"), std::string::npos) << result.Output;
        EXPECT_EQ(result.Output.find("error:"), std::string::npos)
            << "no stray driver line: " << result.Output;
        EXPECT_NE(result.Output.find("Run ended: 3 frames"), std::string::npos) << result.Output;
        EXPECT_TRUE(std::filesystem::exists(folder / "frames/frame-00003.png"));
        EXPECT_NE(result.Output.find("context registered"), std::string::npos)
            << "asked for: " << result.Output;
    }
}

// What the program takes: --help, and settings; anything else it refuses with one line and a
// failure, before anything is drawn.
TEST(Program, HelpListsTheSettingsAndWhatItCannotUseIsOneLineAndAFailure) {
    const TTempFolder folder;
    const auto help = RunProgram(folder, "", "true", "--help");
    EXPECT_EQ(help.ExitCode, 0) << help.Output;
    for (const char* setting : {"VANTREL_FRAMES", "VANTREL_FRAME_EVERY", "VANTREL_FRAME_DIR",
                                "VANTREL_WINDOW", "VANTREL_VSYNC", "VANTREL_PRESENT", "VANTREL_SIZE"})
        EXPECT_NE(help.Output.find(setting), std::string::npos) << setting;

    RunTool("cd " + ShellQuote(folder.Path()) + " && touch plain-file");
    const struct {
        const char *Env, *Argument, *Says;
    } cases[] = {
        {"", "--frames=3", "unknown argument \"--frames=3\""},
        {"VANTREL_FRAME_DIR=plain-file/frames", "",
         "VANTREL_FRAME_DIR=plain-file/frames: frames cannot be written"},
        {"VANTREL_FRAMES=ten", "", "VANTREL_FRAMES=ten is no positive number"},
        {"VANTREL_FRAMES=99999999999", "", "VANTREL_FRAMES=99999999999 is too large"},
        {"VANTREL_WINDOW=wayland", "", "VANTREL_WINDOW=wayland is no window back end"},
        {"VANTREL_VSYNC=yes", "", "VANTREL_VSYNC=yes: 0 (no vertical sync) or 1 (vertical sync)"},
        {"VANTREL_PRESENT=both", "", "VANTREL_PRESENT=both: gpu (frames drawn into the window by GL) or cpu"},
        {"VANTREL_SIZE=1920", "", "VANTREL_SIZE=1920 is no size WIDTHxHEIGHT, each from 64 to 8192"},
        {"VANTREL_SIZE=63x100", "", "VANTREL_SIZE=63x100 is no size"},
        {"VANTREL_SIZE=100x9000", "", "VANTREL_SIZE=100x9000 is no size"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Says);
        const auto result = RunProgram(folder, c.Env, "true", c.Argument);
        EXPECT_NE(result.ExitCode, 0);
        EXPECT_EQ(result.Output.find('\n'), result.Output.size() - 1) << "one line: " << result.Output;
        EXPECT_NE(result.Output.find(c.Says), std::string::npos) << result.Output;
    }

    // A size it can use gives the frames that size.
    const auto sized =
        RunProgram(folder, "VANTREL_SIZE=320x200 VANTREL_FRAMES=1 VANTREL_FRAME_DIR=frames", "true");
    EXPECT_EQ(sized.ExitCode, 0) << sized.Output;
    Platform::TBitmap frame;
    frame.LoadFromFile(folder / "frames/frame-00001.png");
    EXPECT_EQ(frame.Width(), 320);
    EXPECT_EQ(frame.Height(), 200);
}

// The colours a look at the demo finds: terrain (green) and sky (grey to blue, no channel far above
// the others).
bool Terrain(std::uint32_t APixel) {
    const int r = (APixel >> 16) & 0xFF, g = (APixel >> 8) & 0xFF, b = APixel & 0xFF;
    return g > r + 12 && g > b + 12;
}
bool Sky(std::uint32_t APixel) {
    const int r = (APixel >> 16) & 0xFF, g = (APixel >> 8) & 0xFF, b = APixel & 0xFF;
    return std::min({r, g, b}) > 30 && std::max({r, g, b}) - std::min({r, g, b}) < 60;
}

// What the X server shows of the program's window: the bounds of everything not black on the
// black root, and how much of it is terrain and sky.
struct TScreenLook {
    int Left = 0, Top = 0, Right = -1, Bottom = -1;
    double TerrainShare = 0; // of the lower half of the window
    double SkyShare = 0;     // of its top rows
};

TScreenLook Look(const Platform::TBitmap& AScreen) {
    TScreenLook look{AScreen.Width(), AScreen.Height(), -1, -1};
    for (int y = 0; y < AScreen.Height(); ++y)
        for (int x = 0; x < AScreen.Width(); ++x)
            if ((PixelAt(AScreen, x, y) & 0xFFFFFFu) != 0) {
                look.Left = std::min(look.Left, x);
                look.Top = std::min(look.Top, y);
                look.Right = std::max(look.Right, x);
                look.Bottom = std::max(look.Bottom, y);
            }
    if (look.Right < look.Left)
        return look;
    const int middle = (look.Top + look.Bottom) / 2;
    int terrain = 0, sky = 0, lower = 0, upper = 0;
    for (int y = look.Top; y <= look.Bottom; ++y)
        for (int x = look.Left; x <= look.Right; ++x) {
            const std::uint32_t p = PixelAt(AScreen, x, y);
            if (y > middle) {
                ++lower;
                terrain += Terrain(p);
            } else if (y < look.Top + 12) {
                ++upper;
                sky += Sky(p);
            }
        }
    look.TerrainShare = double(terrain) / lower;
    look.SkyShare = double(sky) / upper;
    return look;
}

// The program in an SDL window on a private Xvfb: it keeps presenting frames the X server shows
// (captured with ImageMagick's import), and SIGTERM ends it with exit status 143 within a bound.
TEST(Program, InAWindowOnAnXServerShowsTheSceneAndEndsOnSigterm) {
    ASSERT_TRUE(std::filesystem::exists("/usr/bin/Xvfb"))
        << "Xvfb is a test dependency (scripts/install-deps)";
    ASSERT_TRUE(std::filesystem::exists("/usr/bin/import")) << "ImageMagick is a test dependency";
    const TTempFolder folder;
    const std::string cd = "cd " + ShellQuote(folder.Path()) + "; ";
    VantrelTest::TPrivateXServer server(folder);
    ASSERT_FALSE(server.Display().empty()) << server.Failure();
    const std::string env = "DISPLAY=" + server.Display() + " ";
    ASSERT_TRUE(server.StartProgram(ShellQuote(HALVENSCAPE_PROGRAM)));

    Platform::TBitmap screen;
    TScreenLook look;
    bool shown = false;
    for (int attempt = 0; attempt < 60 && !shown; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        if (RunTool(cd + env + "import -window root screen.png").ExitCode != 0)
            continue;
        screen.LoadFromFile(folder / "screen.png");
        look = Look(screen);
        shown = look.TerrainShare > 0.5;
    }
    EXPECT_TRUE(shown) << "the window never showed the terrain";
    EXPECT_EQ(look.Right - look.Left + 1, 749) << "the window's client area";
    EXPECT_EQ(look.Bottom - look.Top + 1, 534);
    EXPECT_GT(look.SkyShare, 0.5) << "sky above the terrain";

    // Still rendering: a later capture differs (the camera orbits).
    RunTool(cd + env + "import -window root later.png");
    Platform::TBitmap later;
    later.LoadFromFile(folder / "later.png");
    EXPECT_FALSE(later.Bits() == screen.Bits()) << "the picture stands still";

    const auto ended =
        RunTool(cd + "kill -TERM $(cat program.pid); for i in $(seq 100); do [ -s exit-code ] && "
                     "break; sleep 0.1; done; cat exit-code");
    EXPECT_EQ(ended.Output.substr(0, 4), "143\n") << ended.Output << server.ProgramLog();
}

} // namespace
