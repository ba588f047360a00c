// vantrel-scene view in an SDL window on a private Xvfb: it shows the form, shows it again when the
// file changes on disk, keeps the last good scene (and says why) while a save does not read, and
// Escape, typed through the X server, ends it with exit status 0.
#include "PrivateXServer.h"
#include "ToolRunner.h"

#include "platform/io/Platform.Graphics.h"

#include <gtest/gtest.h>

// Xlib last: its macros (None, Bool, ...) would clash with the engine's names.
#include "XWindows.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>

namespace {

using VantrelTest::RunTool;
using VantrelTest::ShellQuote;
using VantrelTest::TTempFolder;

std::string Text(const std::string& AFile) {
    std::ifstream in(AFile, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(SceneToolView, ShowsTheFormAgainWhenItChangesKeepsTheLastGoodSceneAndEndsOnEscape) {
    ASSERT_TRUE(std::filesystem::exists("/usr/bin/Xvfb"))
        << "Xvfb is a test dependency (scripts/install-deps)";
    const TTempFolder folder;
    const std::string form = folder / "scene.form.json";
    const std::string example =
        Text(std::string(VANTREL_TEST_DATA_DIR) + "/../../examples/hello-scene/scene.form.json");
    // The cube's material: the example's orange, then a blue.
    const std::string orange = "\"Diffuse\": 4292894752", blue = "\"Diffuse\": 4280287436";
    ASSERT_NE(example.find(orange), std::string::npos);
    std::ofstream(form, std::ios::binary) << example;

    VantrelTest::TPrivateXServer server(folder);
    ASSERT_FALSE(server.Display().empty()) << server.Failure();
    ASSERT_TRUE(server.StartProgram(ShellQuote(VANTREL_SCENE_PROGRAM) + " view scene.form.json"));
    const auto log = [&] { return server.ProgramLog(); };

    Display* x = XOpenDisplay(server.Display().c_str());
    ASSERT_NE(x, nullptr);
    Window window = 0;
    // Waits until the window's middle pixel (red, green, blue) passes ATest; false after 30 s.
    const auto middleBecomes = [&](const std::function<bool(int, int, int)>& ATest) {
        for (int attempt = 0; attempt < 60; ++attempt) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            window = window ? window : VantrelTest::FindWindowOfSize(x, 640, 480);
            if (!window ||
                RunTool(server.In() + "import -window " + std::to_string(window) + " screen.png").ExitCode !=
                    0)
                continue;
            Platform::TBitmap screen;
            screen.LoadFromFile(folder / "screen.png");
            const std::uint8_t* p =
                screen.Bits().data() +
                (std::size_t(screen.Height() / 2) * screen.Width() + std::size_t(screen.Width() / 2)) * 4;
            if (ATest(p[2], p[1], p[0]))
                return true;
        }
        return false;
    };
    const auto isBlue = [](int r, int, int b) { return b > 80 && b > 2 * r; };
    EXPECT_TRUE(middleBecomes([](int r, int g, int b) { return r > 80 && r > 2 * g && g >= b; }))
        << "the window never showed the orange cube\n"
        << log();

    std::string changed = example;
    changed.replace(changed.find(orange), orange.size(), blue);
    std::ofstream(form, std::ios::binary | std::ios::trunc) << changed;
    EXPECT_TRUE(middleBecomes(isBlue)) << "the window did not show the changed file\n" << log();

    // (A save the program caught half written may have said so already: the error waited for is this
    // save's.)
    std::ofstream(form, std::ios::binary | std::ios::trunc) << "{\"Class\": ";
    const std::string error = "scene.form.json: Invalid form file: Invalid JSON at line 1, column 11";
    for (int i = 0; i < 100 && log().find(error) == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::string said = log();
    const std::size_t at = said.find(error);
    ASSERT_NE(at, std::string::npos) << said;
    EXPECT_NE(said.find("(the last good scene stays)", at), std::string::npos) << said;
    EXPECT_TRUE(middleBecomes(isBlue)) << "the broken save took the scene away\n" << log();

    // Escape, typed into the program's window.
    if (window)
        VantrelTest::TypeKey(x, window, XK_Escape);
    XCloseDisplay(x);
    const std::string ended = server.WaitForExit();
    EXPECT_EQ(ended.substr(0, 2), "0\n") << ended << log();
}

} // namespace

namespace {

// The window's top left corner on the screen.
std::pair<int, int> WindowOrigin(Display* AX, Window AWindow) {
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(AX, AWindow, DefaultRootWindow(AX), 0, 0, &x, &y, &child);
    return {x, y};
}

} // namespace

// A drag that starts on the model turns the scene (the rig sees every gesture over the viewport);
// a deleted file is said and the scene stays; SIGTERM ends the program with 143; a file that does
// not open ends it at once with 1.
TEST(SceneToolView, ADragOnTheModelTurnsTheSceneAndTheEdgesAreSaid) {
    ASSERT_TRUE(std::filesystem::exists("/usr/bin/Xvfb"));
    const TTempFolder folder;
    const std::string form = folder / "scene.form.json";
    std::ofstream(form, std::ios::binary)
        << Text(std::string(VANTREL_TEST_DATA_DIR) + "/../../examples/hello-scene/scene.form.json");

    VantrelTest::TPrivateXServer server(folder);
    ASSERT_FALSE(server.Display().empty()) << server.Failure();
    const VantrelTest::TToolResult missing =
        RunTool(server.In() + ShellQuote(VANTREL_SCENE_PROGRAM) + " view nowhere.form.json");
    EXPECT_EQ(missing.ExitCode, 1) << missing.Output;
    EXPECT_NE(missing.Output.find("nowhere.form.json: Cannot open file \"nowhere.form.json\""),
              std::string::npos)
        << missing.Output;

    ASSERT_TRUE(server.StartProgram(ShellQuote(VANTREL_SCENE_PROGRAM) + " view scene.form.json"));
    const auto log = [&] { return server.ProgramLog(); };
    Display* x = XOpenDisplay(server.Display().c_str());
    ASSERT_NE(x, nullptr);
    Window window = 0;
    // The window's picture once it passes ATest; empty after 30 s.
    using TPicture = std::unique_ptr<Platform::TBitmap>;
    const auto shot = [&](const std::function<bool(const Platform::TBitmap&)>& ATest) {
        for (int attempt = 0; attempt < 60; ++attempt) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            window = window ? window : VantrelTest::FindWindowOfSize(x, 640, 480);
            if (!window ||
                RunTool(server.In() + "import -window " + std::to_string(window) + " screen.png").ExitCode !=
                    0)
                continue;
            auto screen = std::make_unique<Platform::TBitmap>();
            screen->LoadFromFile(folder / "screen.png");
            if (ATest(*screen))
                return screen;
        }
        return TPicture();
    };
    // The pixels in which two pictures differ (red or blue).
    const auto differing = [](const Platform::TBitmap& A, const Platform::TBitmap& B) {
        std::size_t count = 0;
        for (std::size_t i = 0; i < A.Bits().size(); i += 4)
            count += A.Bits()[i] != B.Bits()[i] || A.Bits()[i + 2] != B.Bits()[i + 2];
        return count;
    };
    const TPicture before = shot([](const Platform::TBitmap& AScreen) {
        const std::uint8_t* p = AScreen.Bits().data() + (std::size_t(240) * 640 + 320) * 4;
        return p[2] > 80 && p[2] > 2 * p[1];
    });
    ASSERT_TRUE(before) << "the window never showed the orange cube\n" << log();

    // Pressed on the cube in the middle, dragged a third of the window to the right, let go.
    const auto [left, top] = WindowOrigin(x, window);
    XTestFakeMotionEvent(x, -1, left + 320, top + 240, CurrentTime);
    XTestFakeButtonEvent(x, 1, True, CurrentTime);
    XSync(x, False);
    for (int step = 1; step <= 20; ++step) {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        XTestFakeMotionEvent(x, -1, left + 320 + step * 10, top + 240, CurrentTime);
        XSync(x, False);
    }
    XTestFakeButtonEvent(x, 1, False, CurrentTime);
    XSync(x, False);
    // The rig eases the turn out on its timer, by steps as long as the time between its ticks: how
    // far the scene turns depends on the machine's load, and from many sides the middle of the
    // cube is a face the sun leaves black. So the turned scene is the first picture that differs
    // from the one before the drag in a twentieth of its pixels and is the same as the one half a
    // second before it, whichever side it shows.
    TPicture last;
    const TPicture after = shot([&](const Platform::TBitmap& AScreen) {
        const bool settled = last && differing(*last, AScreen) == 0;
        last = std::make_unique<Platform::TBitmap>();
        last->Assign(&AScreen);
        return settled && differing(*before, AScreen) > 640u * 480u / 20;
    });
    ASSERT_TRUE(after) << "the scene did not turn (or never stood still after the drag)\n" << log();

    std::filesystem::remove(form);
    bool gone = false;
    for (int i = 0; i < 50 && !gone; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        gone =
            log().find("scene.form.json: the file is gone (the last good scene stays)") != std::string::npos;
    }
    EXPECT_TRUE(gone) << log();
    EXPECT_TRUE(shot([&](const Platform::TBitmap& AScreen) { return differing(*after, AScreen) == 0; }))
        << "the scene stays";

    XCloseDisplay(x);
    RunTool("cd " + ShellQuote(folder.Path()) + "; kill -TERM $(cat program.pid)");
    const std::string ended = server.WaitForExit();
    EXPECT_EQ(ended.substr(0, 4), "143\n") << ended << log();
}
