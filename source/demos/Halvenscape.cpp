// The demo program: start the engine, make the main form, run the loop until Quit or the window
// closes (off screen: until its frames are done). Its only argument is --help; the settings come
// from the environment.
#include "demos/Unit2.h"

#include "lib/Vantrel.Engine.h"
#include "platform/runtime/Platform.Log.h"
#include "platform/runtime/Platform.SysUtils.h"
#include "platform/ui/Platform.WindowSystem.h"

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>

namespace {

constexpr const char* CHelp =
    "Usage: halvenscape [--help]\n"
    "\n"
    "A terrain under a sky, a camera orbiting it, and a menu (Play, Credits, Quit) on a layer in\n"
    "the scene. With a display it runs in a window until Quit or the window closes; without one it\n"
    "renders its frames off screen and ends. Ctrl-C or SIGTERM end it at any time, with exit\n"
    "status 130 or 143 (128 + the signal's number).\n"
    "\n"
    "Settings (environment variables):\n"
    "  VANTREL_WINDOW=offscreen|sdl  the window back end; unset: a window when a display answers,\n"
    "                                off screen otherwise\n"
    "  VANTREL_FRAMES=N              off screen: frames to render before the program ends (300)\n"
    "  VANTREL_FRAME_EVERY=K         off screen: write every K-th frame and the last (60)\n"
    "  VANTREL_FRAME_DIR=FOLDER      off screen: where frames are written, as frame-NNNNN.png; the\n"
    "                                frames of an earlier run there are removed first (unset: none\n"
    "                                are written)\n"
    "  VANTREL_VSYNC=0|1             in a window: whether a frame waits for the screen's refresh (1)\n"
    "  VANTREL_PRESENT=gpu|cpu       in a window: frames drawn by GL into it (gpu, where the display\n"
    "                                gives a GL surface) or read back through memory (cpu)\n"
    "  VANTREL_SIZE=WxH              the window's client size, or the frames' size off screen\n"
    "                                (the form's own: 749x534), each from 64 to 8192\n"
    "  VANTREL_VERBOSE=1             also log the GL driver's extensions and the start-up steps\n";

// VANTREL_SIZE, when set: the main form's client size, for measuring a frame at another size.
bool SizeSetting(int& AWidth, int& AHeight) {
    const char* text = std::getenv("VANTREL_SIZE");
    if (!text)
        return false;
    const std::string_view value(text);
    const std::size_t x = value.find('x');
    int32_t width = 0, height = 0;
    if (x == std::string_view::npos || !Platform::TryStrToInt(value.substr(0, x), width) ||
        !Platform::TryStrToInt(value.substr(x + 1), height) || width < 64 || width > 8192 || height < 64 ||
        height > 8192)
        throw Platform::ESettingError("VANTREL_SIZE=" + std::string(value) +
                                      " is no size WIDTHxHEIGHT, each from 64 to 8192");
    AWidth = width;
    AHeight = height;
    return true;
}

} // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--help" || std::string_view(argv[i]) == "-h") {
            std::fputs(CHelp, stdout);
            return 0;
        }
        std::fprintf(stderr, "halvenscape: unknown argument \"%s\" (--help lists what it takes)\n", argv[i]);
        return 2;
    }
    int exitCode = 0;
    try {
        // The window back end first: it checks the settings, so that one that cannot be used is
        // all the program says.
        Platform::WindowBackEnd();
        int width = 0, height = 0;
        const bool sized = SizeSetting(width, height);
        // The engine makes the process's one GL context when the first component needs it.
        Vantrel::Initialize();
        {
            const auto application = Platform::CreateOwned<Platform::TApplication>();
            Platform::Application->Initialize();
            // The engine's context says which GL driver draws (three lines: vendor, renderer,
            // version) as the form makes it.
            Platform::Log::d("halvenscape: the GL driver's vendor, renderer and version:");
            Platform::Application->CreateForm(Form2);
            if (sized) {
                Form2->SetClientWidth(width);
                Form2->SetClientHeight(height);
            }
            Platform::Application->Run();
        }
        // Ended by Ctrl-C or SIGTERM: the status a shell gives a process a signal ended, so a
        // script can tell an interrupted run from a finished one.
        if (const int signal = Platform::TerminateSignal()) {
            Platform::Log::d(std::string("halvenscape: interrupted by ") + (signal == SIGINT ? "SIGINT"
                                                                            : signal == SIGTERM
                                                                                ? "SIGTERM"
                                                                                : "a signal"));
            exitCode = 128 + signal;
        }
    } catch (const Platform::ESettingError& e) {
        Platform::Log::d(std::string("halvenscape: ") + e.what());
        exitCode = 1;
    } catch (const std::exception& e) {
        // What escapes the program block is reported once, and the program ends with a failure.
        Platform::Log::d(std::string("Unhandled exception: ") + e.what());
        exitCode = 1;
    }
    Form2 = nullptr;
    Vantrel::Finalize();
    return exitCode;
}
