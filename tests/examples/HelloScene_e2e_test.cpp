// The example program in an SDL window on a private Xvfb: it shows its scene, and Escape, typed
// through the X server, ends it with exit status 0.
#include "PrivateXServer.h"
#include "ToolRunner.h"

#include "platform/io/Platform.Graphics.h"

#include <gtest/gtest.h>

// Xlib last: its macros (None, Bool, ...) would clash with the engine's names.
#include "XWindows.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

namespace {

using VantrelTest::RunTool;
using VantrelTest::ShellQuote;
using VantrelTest::TTempFolder;

TEST(HelloScene, InAWindowShowsItsSceneAndEndsOnEscape) {
    ASSERT_TRUE(std::filesystem::exists("/usr/bin/Xvfb"))
        << "Xvfb is a test dependency (scripts/install-deps)";
    const TTempFolder folder;
    VantrelTest::TPrivateXServer server(folder);
    ASSERT_FALSE(server.Display().empty()) << server.Failure();
    ASSERT_TRUE(server.StartProgram(ShellQuote(HELLO_SCENE_PROGRAM)));

    Display* x = XOpenDisplay(server.Display().c_str());
    ASSERT_NE(x, nullptr);
    Window window = 0;
    bool cube = false;
    for (int attempt = 0; attempt < 60 && !cube; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        window = window ? window : VantrelTest::FindWindowOfSize(x, 640, 480);
        if (!window ||
            RunTool(server.In() + "import -window " + std::to_string(window) + " screen.png").ExitCode != 0)
            continue;
        Platform::TBitmap screen;
        screen.LoadFromFile(folder / "screen.png");
        // The cube's lit face in the middle: its material's orange, red well above green and blue.
        const std::uint8_t* p =
            screen.Bits().data() +
            (std::size_t(screen.Height() / 2) * screen.Width() + std::size_t(screen.Width() / 2)) * 4;
        cube = p[2] > 80 && p[2] > 2 * p[1] && p[1] >= p[0];
    }
    EXPECT_TRUE(cube) << "the window never showed the cube";

    // Escape, typed into the program's window.
    if (window)
        VantrelTest::TypeKey(x, window, XK_Escape);
    XCloseDisplay(x);
    const std::string ended = server.WaitForExit();
    EXPECT_EQ(ended.substr(0, 2), "0\n") << ended << server.ProgramLog();
}

} // namespace
