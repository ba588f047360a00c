#include "demos/Unit2.h"

#include "lib/materials/Vantrel.Material.Terrain.h"
#include "lib/rendering/Vantrel.Camera.h"
#include "lib/rendering/Vantrel.Light.h"
#include "lib/rendering/Vantrel.Viewport.h"
#include "lib/scene/Vantrel.Layers.h"
#include "lib/scene/Vantrel.SkyBox.h"
#include "lib/scene/Vantrel.Terrain.h"
#include "platform/objects/Platform.FormEvents.h"

#include <algorithm>
#include <cstddef>

// The form file goes into the program itself, so the demo takes no arguments and runs from any
// folder. The assembler copies the file's bytes; CMake names the file and rebuilds on a change.
asm(".section .rodata\n"
    ".balign 16\n"
    ".globl halvenscape_form_begin\n"
    "halvenscape_form_begin:\n"
    ".incbin \"" HALVENSCAPE_FORM_FILE "\"\n"
    ".globl halvenscape_form_end\n"
    "halvenscape_form_end:\n"
    ".byte 0\n"
    ".previous\n");
extern "C" const char halvenscape_form_begin[];
extern "C" const char halvenscape_form_end[];

Halvenscape::TForm2* Form2 = nullptr;

namespace Halvenscape {

using namespace Platform;
using namespace Vantrel;

namespace {

// The form file names the layer, which the engine's start-up leaves to the program (the viewport,
// the scene classes and the platform's controls are known once Vantrel::Initialize() has run and
// the form is made).
const bool GFormRegistered = [] {
    RegisterFmxClasses({TVantrelLayer3D::StaticClass()});
    TForm::RegisterFormText(TForm2::StaticClass(), std::string(FormText()));
    RegisterFormHandler("FormCreate", &TForm2::FormCreate);
    RegisterFormHandler("SpeedButton1Click", &TForm2::SpeedButton1Click);
    RegisterFormHandler("SpeedButton2Click", &TForm2::SpeedButton2Click);
    RegisterFormHandler("SpeedButton3Click", &TForm2::SpeedButton3Click);
    RegisterFormHandler("VantrelViewport1FrameStep", &TForm2::VantrelViewport1FrameStep);
    return true;
}();

template <class T> T* Field(const TComponent* AForm, const char* AName) {
    auto* component = dynamic_cast<T*>(AForm->FindComponent(AName));
    if (!component)
        throw EReadError(std::string("The form has no ") + AName + " of the expected class");
    return component;
}

} // namespace

std::string_view FormText() {
    return {halvenscape_form_begin, static_cast<size_t>(halvenscape_form_end - halvenscape_form_begin)};
}

PLATFORM_IMPLEMENT_CLASS(TForm2, "Unit2") {}

TForm2::TForm2(TComponent* AOwner) : TForm(AOwner) {}

void TForm2::Loaded() {
    TForm::Loaded();
    VantrelViewport1 = Field<TVantrelViewport>(this, "VantrelViewport1");
    Dummy1 = Field<TDummy>(this, "Dummy1");
    VantrelCamera1 = Field<TVantrelCamera>(this, "VantrelCamera1");
    VantrelLight1 = Field<TVantrelLight>(this, "VantrelLight1");
    VantrelTerrain1 = Field<TVantrelTerrain>(this, "VantrelTerrain1");
    VantrelSkyBox1 = Field<TVantrelSkyBox>(this, "VantrelSkyBox1");
    Image1 = Field<TImage>(this, "Image1");
    SpeedButton1 = Field<TSpeedButton>(this, "SpeedButton1");
    SpeedButton2 = Field<TSpeedButton>(this, "SpeedButton2");
    SpeedButton3 = Field<TSpeedButton>(this, "SpeedButton3");
    Image2 = Field<TImage>(this, "Image2");
    VantrelLayer3D1 = Field<TVantrelLayer3D>(this, "VantrelLayer3D1");
    VantrelTerrainMaterialSource1 =
        Field<TVantrelTerrainMaterialSource>(this, "VantrelTerrainMaterialSource1");
}

void TForm2::FormCreate(TObject*) {
    // The stored HitTest stays True for the designer; at run time the terrain never takes a pick,
    // so clicks reach the menu in front of it.
    VantrelTerrain1->SetHitTestValue(false);
}

void TForm2::SpeedButton1Click(TObject*) {
    ShowMessage("That\u00B4s your job to do ;)");
}

void TForm2::SpeedButton2Click(TObject*) {
    ShowMessage("Powered by Vantrel3D");
}

void TForm2::SpeedButton3Click(TObject*) {
    Application->Terminate();
}

void TForm2::VantrelViewport1FrameStep(TObject*, double ADeltaSeconds) {
    // Once before each frame, by the time since the last one: an orbit takes 12 seconds at any
    // frame rate of four a second or more. Added in double and kept as single; never wrapped.
    const double seconds = std::min(ADeltaSeconds, MaxStepSeconds);
    Dummy1->RotationAngle()->SetY(
        static_cast<float>(static_cast<double>(Dummy1->RotationAngle()->Y()) + DegreesPerSecond * seconds));
}

} // namespace Halvenscape
