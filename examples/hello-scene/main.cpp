// Hello scene: a lit cube on the ground under a sky, read from a form file at run time; a shadow-map
// pass in the form casts the cube's shadow. The cube turns by itself (the viewport's frame step,
// bound in the form) and with the arrow keys; Escape ends the program. Without a display it
// renders its frames off screen and ends (VANTREL_FRAMES, VANTREL_FRAME_DIR).
#include "lib/Vantrel.Engine.h"
#include "lib/pipeline/Vantrel.Controller.Passes.SMStoreDepth.h"
#include "lib/scene/Vantrel.Cube.h"
#include "platform/objects/Platform.FormEvents.h"
#include "platform/objects/Platform.Streaming.h"
#include "platform/runtime/Platform.Log.h"
#include "platform/ui/Platform.Forms.h"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <string>

using namespace Platform;

// The form class the file names ("Class": "THelloForm"): the handlers its events name.
class THelloForm : public TForm {
    PLATFORM_CLASS(THelloForm, TForm)
public:
    explicit THelloForm(TComponent* AOwner) : TForm(AOwner) {}

    void FormKeyDown(TObject*, std::uint16_t& AKey, char32_t&, TShiftState) {
        if (AKey == vk::Escape)
            Application->Terminate();
        else if (AKey == vk::Left || AKey == vk::Right)
            Turn(0, AKey == vk::Left ? -10.0f : 10.0f);
        else if (AKey == vk::Up || AKey == vk::Down)
            Turn(AKey == vk::Up ? -10.0f : 10.0f, 0);
    }
    // The viewport's step, once before each frame it draws: the cube turns 60 degrees a second
    // however many frames that second has.
    void Viewport1FrameStep(TObject*, double ADeltaSeconds) {
        Turn(0, static_cast<float>(60.0 * ADeltaSeconds));
    }

private:
    // Turns the cube by the degrees given about X and Y (nothing when the form has no Cube1).
    void Turn(float AX, float AY) {
        if (auto* cube = dynamic_cast<Vantrel::TVantrelCube*>(FindComponent("Cube1"))) {
            TPosition3D* angle = cube->RotationAngle();
            angle->SetPoint(TPoint3D::Create(angle->X() + AX, angle->Y() + AY, angle->Z()));
        }
    }
};

PLATFORM_IMPLEMENT_CLASS(THelloForm, "HelloScene") {}

int main(int argc, char** argv) {
    // The scene: the first argument, else scene.form.json beside the program.
    const std::string scene =
        argc > 1 ? argv[1]
                 : (std::filesystem::canonical("/proc/self/exe").parent_path() / "scene.form.json").string();
    RegisterFormHandler("FormKeyDown", &THelloForm::FormKeyDown);
    RegisterFormHandler("Viewport1FrameStep", &THelloForm::Viewport1FrameStep);
    int status = 0;
    Vantrel::Initialize();
    // The engine leaves the render passes to the program: the form names the shadow-map pass.
    RegisterFmxClasses({Vantrel::TVantrelRenderPassSMStoreDepth::StaticClass()});
    try {
        auto application = CreateOwned<TApplication>();
        Application->Initialize();
        THelloForm* form = nullptr;
        Application->CreateForm(form);
        LoadComponentFromFile(scene, form);
        Application->Run();
    } catch (const std::exception& e) {
        Log::d(std::string("hello-scene: ") + e.what());
        status = 1;
    }
    Vantrel::Finalize();
    return status;
}
