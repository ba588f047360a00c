// A program without a display whose form does not draw by itself, for the off-screen run tests:
//   offscreen_run_program plain     a plain form, nothing on it invalidates
//   offscreen_run_program restart   a form with a viewport run, the engine shut down and started
//                                   again (the GL context is gone for good), the form read into a
//                                   new application and run again
// Each run goes until VANTREL_FRAMES frames are done; the program then exits with status 0.
#include "lib/Vantrel.Engine.h"
#include "platform/objects/Platform.Streaming.h"
#include "platform/runtime/Platform.Log.h"
#include "platform/ui/Platform.Forms.h"

#include <exception>
#include <string>
#include <string_view>

namespace {

using namespace Platform;

constexpr const char* VIEWPORT_FORM = R"JSON({"Class": "TForm", "Name": "RunForm", "ClientWidth": 64,
 "ClientHeight": 48, "Children": [
  {"Class": "TVantrelViewport", "Name": "Viewport1", "Align": "Client", "Camera": "Camera1",
   "UsingDesignCamera": false, "Children": [
    {"Class": "TVantrelCamera", "Name": "Camera1", "Position": {"Point": "(0,0,-8)"}},
    {"Class": "TVantrelCube", "Name": "Cube1"}]}]})JSON";

void RunPlainForm() {
    auto application = CreateOwned<TApplication>();
    Application->Initialize();
    TForm* form = nullptr;
    Application->CreateForm(form);
    form->SetBounds(0, 0, 64, 48);
    Application->Run();
}

// Reads the viewport form into a new main form and runs the application.
void RunViewportForm() {
    auto application = CreateOwned<TApplication>();
    Application->Initialize();
    TForm* form = nullptr;
    Application->CreateForm(form);
    ReadComponentText(VIEWPORT_FORM, form);
    Application->Run();
}

void RunAfterRestart() {
    // The first start-up draws: the GL context is made, and the shut-down takes it away.
    RunViewportForm();
    Vantrel::Finalize();
    Vantrel::Initialize();
    RunViewportForm();
}

} // namespace

int main(int argc, char** argv) {
    const std::string_view mode = argc > 1 ? argv[1] : "";
    if (mode != "plain" && mode != "restart") {
        Log::d("offscreen_run_program: plain or restart");
        return 2;
    }
    int status = 0;
    Vantrel::Initialize();
    try {
        if (mode == "plain")
            RunPlainForm();
        else
            RunAfterRestart();
    } catch (const std::exception& e) {
        Log::d(std::string("offscreen_run_program: ") + e.what());
        status = 1;
    }
    Vantrel::Finalize();
    return status;
}
