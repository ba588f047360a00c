// A program without a display whose form does not draw by itself, for the off-screen run tests:
//   offscreen_run_program plain     a plain form, nothing on it invalidates
//   offscreen_run_program restart   a form with a viewport run, the engine shut down and started
//                                   again (the GL context is gone for good), the form read into a
//                                   new application and run again
//   offscreen_run_program release   a level form with a viewport whose timer releases the form
//   offscreen_run_program free      the same, the timer freeing the form itself
// Each run goes until VANTREL_FRAMES frames are done (the last two: until the form is gone); the
// program then exits with status 0.
#include "lib/Vantrel.Engine.h"
#include "platform/objects/Platform.Streaming.h"
#include "platform/objects/Platform.Threading.h"
#include "platform/runtime/Platform.Log.h"
#include "platform/runtime/Platform.SysUtils.h"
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

// A level that ends itself from its own timer once a few frames have shown: Run returns.
void RunLevelThatEnds(bool ARelease) {
    auto application = CreateOwned<TApplication>();
    Application->Initialize();
    TForm* form = nullptr;
    Application->CreateForm(form);
    ReadComponentText(VIEWPORT_FORM, form);
    TTimer* level = Create<TTimer>(form);
    level->SetInterval(20);
    int ticks = 0;
    level->SetOnTimer(TNotifyEvent([&](TObject*) {
        if (++ticks < 5)
            return;
        if (ARelease)
            form->Release();
        else
            Free(form);
    }));
    Application->Run();
    Log::d(Format("level ended after %d ticks", {ticks}));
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
    if (mode != "plain" && mode != "restart" && mode != "release" && mode != "free") {
        Log::d("offscreen_run_program: plain, restart, release or free");
        return 2;
    }
    int status = 0;
    Vantrel::Initialize();
    try {
        if (mode == "plain")
            RunPlainForm();
        else if (mode == "restart")
            RunAfterRestart();
        else
            RunLevelThatEnds(mode == "release");
    } catch (const std::exception& e) {
        Log::d(std::string("offscreen_run_program: ") + e.what());
        status = 1;
    }
    Vantrel::Finalize();
    return status;
}
