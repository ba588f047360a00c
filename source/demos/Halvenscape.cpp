// The demo program: start the engine, make the main form, run the loop until Quit or the window
// closes. No arguments; the form and its pictures are inside the program.
#include "demos/Unit2.h"

#include "lib/Vantrel.Engine.h"
#include "platform/Platform.Gl.h"
#include "platform/Platform.Log.h"

#include <exception>
#include <string>

int main() {
    int exitCode = 0;
    try {
        Vantrel::Initialize();
        // The one GL context of the process, before any component: the sky box and the terrain
        // hand their geometry to the GPU as they are read.
        Platform::Gl::EnsureCurrentContext();
        {
            const auto application = Platform::CreateOwned<Platform::TApplication>();
            Platform::Application->Initialize();
            Platform::Application->CreateForm(Form2);
            Platform::Application->Run();
        }
    } catch (const std::exception& e) {
        // What escapes the program block is reported once, and the program ends with a failure.
        Platform::Log::d(std::string("Unhandled exception: ") + e.what());
        exitCode = 1;
    }
    Form2 = nullptr;
    Vantrel::Finalize();
    return exitCode;
}
