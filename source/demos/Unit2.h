// The demo's one form: a terrain under a procedural sky, a camera orbiting it with a light riding
// on the camera, and a menu on a 2D layer in 3D. Everything but the five handlers is data: the form
// file (Unit2.form.json, built into the program) holds the tree and its stored values.
#pragma once

#include "platform/scene3d/Platform.Controls3D.h"
#include "platform/ui/Platform.Forms.h"
#include "platform/ui/Platform.StdCtrls.h"

#include <string_view>

namespace Vantrel {
class TVantrelViewport;
class TVantrelCamera;
class TVantrelLight;
class TVantrelTerrain;
class TVantrelSkyBox;
class TVantrelLayer3D;
class TVantrelTerrainMaterialSource;
} // namespace Vantrel

namespace Halvenscape {

class TForm2 : public Platform::TForm {
    PLATFORM_CLASS(TForm2, Platform::TForm)
public:
    explicit TForm2(Platform::TComponent* AOwner);

    // How fast the camera orbits (the dummy it rides on turns about Y), and the longest time one
    // step turns it by: a pause (a message box holds the main thread, the machine stalls) is no
    // part of the orbit.
    static constexpr double DegreesPerSecond = 30.0;
    static constexpr double MaxStepSeconds = 0.25;

    Vantrel::TVantrelViewport* VantrelViewport1 = nullptr;
    Platform::TDummy* Dummy1 = nullptr;
    Vantrel::TVantrelCamera* VantrelCamera1 = nullptr;
    Vantrel::TVantrelLight* VantrelLight1 = nullptr;
    Vantrel::TVantrelTerrain* VantrelTerrain1 = nullptr;
    Vantrel::TVantrelSkyBox* VantrelSkyBox1 = nullptr;
    Platform::TImage* Image1 = nullptr;
    Platform::TSpeedButton* SpeedButton1 = nullptr;
    Platform::TSpeedButton* SpeedButton2 = nullptr;
    Platform::TSpeedButton* SpeedButton3 = nullptr;
    Platform::TImage* Image2 = nullptr;
    Vantrel::TVantrelLayer3D* VantrelLayer3D1 = nullptr;
    Vantrel::TVantrelTerrainMaterialSource* VantrelTerrainMaterialSource1 = nullptr;

    void FormCreate(Platform::TObject* ASender);
    void SpeedButton1Click(Platform::TObject* ASender);
    void SpeedButton2Click(Platform::TObject* ASender);
    void SpeedButton3Click(Platform::TObject* ASender);
    // The orbit: the dummy the camera rides on turns 30 degrees a second of the frame's time.
    void VantrelViewport1FrameStep(Platform::TObject* ASender, double ADeltaSeconds);

protected:
    // The fields and the handlers are taken up once the whole tree has been read (the form's text
    // is read before OnCreate runs).
    void Loaded() override;
};

// The form file as built into the program.
std::string_view FormText();

} // namespace Halvenscape

// The program's form variable.
extern Halvenscape::TForm2* Form2;
