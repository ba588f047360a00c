// A program of one's own, built and started as the README says: it links only the engine's public
// CMake target (none of the test fixtures, which make the GL context and register classes on their
// own), starts the engine with Vantrel::Initialize() and nothing else, and reads a form holding an
// object of every class the start-up registers and of the platform's 3D classes. It renders frames
// off screen, shuts the engine down, and starts it and reads the form again.
//
// One test, in the order a program runs: the first part needs a process in which no GL context was
// made yet.
#include "lib/Vantrel.Engine.h"
#include "lib/rendering/Vantrel.Viewport.h"
#include "lib/scene/Vantrel.Cube.h"
#include "lib/scene/Vantrel.SkyBox.h"
#include "platform/gl/Platform.Gl.h"
#include "platform/objects/Platform.Streaming.h"
#include "platform/ui/Platform.Forms.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

using namespace Platform;
using namespace Vantrel;

constexpr TAlphaColor BACKGROUND = 0xFF00FF00;
constexpr TAlphaColor RED = 0xFFFF0000;

// Everything but the red cube, which the program makes in code before the form exists, stands
// aside of the camera's view: the sky box around everything, the streamed cube and the terrain
// beside it, the other scene nodes draw nothing of their own.
const char* const FORM = R"JSON({"Class": "TForm", "Name": "UserForm", "ClientWidth": 64, "ClientHeight": 48,
 "Children": [
  {"Class": "TColorMaterialSource", "Name": "Red", "Color": 4294901760},
  {"Class": "TVantrelDefaultMaterialSource", "Name": "Default"},
  {"Class": "TVantrelVertexColorMaterialSource", "Name": "VertexColor"},
  {"Class": "TVantrelLambertMaterialSource", "Name": "Lambert"},
  {"Class": "TVantrelPhongMaterialSource", "Name": "Phong"},
  {"Class": "TVantrelBlinnMaterialSource", "Name": "Blinn"},
  {"Class": "TVantrelNormalMapMaterialSource", "Name": "NormalMap"},
  {"Class": "TVantrelBumpMapMaterialSource", "Name": "BumpMap"},
  {"Class": "TVantrelPOMMaterialSource", "Name": "POM"},
  {"Class": "TVantrelPBRMaterialSource", "Name": "PBR"},
  {"Class": "TVantrelViewport", "Name": "Viewport", "RendererType": "LegacyRenderer",
   "UseFixedFrameRate": false, "Camera": "Cam", "UsingDesignCamera": false, "Color": 4278255360,
   "Align": "Client",
   "Children": [
    {"Class": "TDummy", "Name": "Holder", "Children": [
     {"Class": "TVantrelCamera", "Name": "Cam", "Position": {"Point": "(0,0,-10)"}, "Children": [
      {"Class": "TVantrelLight", "Name": "Lamp", "LightType": "Point"}]}]},
    {"Class": "TCamera", "Name": "PlainCam"},
    {"Class": "TLight", "Name": "PlainLight"},
    {"Class": "TProxyObject", "Name": "Proxy"},
    {"Class": "TVantrelSmoothCameraController", "Name": "Rig"},
    {"Class": "TVantrelSkyBox", "Name": "Sky"},
    {"Class": "TVantrelCube", "Name": "Box", "Position": {"Point": "(-40,0,0)"}, "MaterialSource": "Default"},
    {"Class": "TVantrelTerrain", "Name": "Land", "Position": {"Point": "(40,0,0)"}, "ResolutionX": 4,
     "ResolutionY": 4, "MaterialSource": "LandSource", "Children": [
      {"Class": "TVantrelTerrainMaterialSource", "Name": "LandSource"}]},
    {"Class": "TVantrelMesh", "Name": "Mesh"},
    {"Class": "TVantrelModel", "Name": "Model"},
    {"Class": "TVantrelTransform", "Name": "Transform"},
    {"Class": "TVantrelSegment", "Name": "Segment"},
    {"Class": "TVantrelArmature", "Name": "Armature"},
    {"Class": "TVantrelJoint", "Name": "Joint"},
    {"Class": "TVantrelGroup", "Name": "Group", "Children": [
     {"Class": "TVantrelAnimation", "Name": "Animation"},
     {"Class": "TPropertyKeyAnimation", "Name": "PropertyKeys"},
     {"Class": "TPoint3DKeyAnimation", "Name": "PointKeys"},
     {"Class": "TVector3DKeyAnimation", "Name": "VectorKeys"},
     {"Class": "TQuaternion3DKeyAnimation", "Name": "QuaternionKeys"},
     {"Class": "TCoordinateKeyAnimation", "Name": "CoordinateKeys"},
     {"Class": "TSkeletonKeyAnimation", "Name": "SkeletonKeys"},
     {"Class": "TTransformationKeyAnimation", "Name": "TransformationKeys"}]}]}]})JSON";

// The classes the form names, and whether a shut-down takes each back.
struct TStreamedClass {
    const char* Name;
    bool TakenBack;
};
constexpr TStreamedClass STREAMED[] = {
    {"TVantrelViewport", false},
    {"TVantrelCamera", true},
    {"TVantrelSmoothCameraController", true},
    {"TVantrelLight", true},
    {"TVantrelSkyBox", true},
    {"TVantrelCube", true},
    {"TVantrelTerrain", true},
    {"TVantrelMesh", true},
    {"TVantrelModel", true},
    {"TVantrelTransform", true},
    {"TVantrelSegment", true},
    {"TVantrelArmature", true},
    {"TVantrelJoint", true},
    {"TVantrelGroup", true},
    {"TVantrelAnimation", true},
    {"TPropertyKeyAnimation", true},
    {"TPoint3DKeyAnimation", true},
    {"TVector3DKeyAnimation", true},
    {"TQuaternion3DKeyAnimation", true},
    {"TCoordinateKeyAnimation", true},
    {"TSkeletonKeyAnimation", true},
    {"TTransformationKeyAnimation", true},
    {"TVantrelDefaultMaterialSource", true},
    {"TVantrelVertexColorMaterialSource", false},
    {"TVantrelLambertMaterialSource", false},
    {"TVantrelPhongMaterialSource", false},
    {"TVantrelBlinnMaterialSource", false},
    {"TVantrelNormalMapMaterialSource", false},
    {"TVantrelBumpMapMaterialSource", false},
    {"TVantrelPOMMaterialSource", false},
    {"TVantrelPBRMaterialSource", false},
    {"TVantrelTerrainMaterialSource", false},
    {"TDummy", false},
    {"TCamera", false},
    {"TLight", false},
    {"TProxyObject", false},
    {"TColorMaterialSource", false},
};

// 0xAARRGGBB of a pixel of the viewport's last frame.
TAlphaColor FramePixel(const TVantrelViewport& AViewport, int AX, int AY) {
    const TBitmap& frame = *AViewport.FrameBitmap();
    const std::uint8_t* p = frame.Bits().data() + (static_cast<std::size_t>(AY) * frame.Width() + AX) * 4;
    return (TAlphaColor(p[3]) << 24) | (TAlphaColor(p[2]) << 16) | (TAlphaColor(p[1]) << 8) | p[0];
}

TForm* ReadForm(TComponent* AOwner) {
    TForm* form = Create<TForm>(AOwner);
    ReadComponentText(FORM, form);
    return form;
}

TEST(UserProgram, StartsReadsAFormRendersStopsAndStartsAgain) {
    ASSERT_EQ(Gl::wglGetCurrentContext(), nullptr) << "a process without a GL context";
    Initialize();
    {
        auto application = CreateOwned<TApplication>();
        Application->Initialize();
        // Made in code before any viewport: their GPU buffers need the GL context, which the
        // engine makes as they ask for it.
        auto* cube = Create<TVantrelCube>(application.get());
        auto* sky = Create<TVantrelSkyBox>(application.get());
        ASSERT_NE(Gl::wglGetCurrentContext(), nullptr) << "made on first use";

        TForm* form = ReadForm(application.get());
        for (const TStreamedClass& c : STREAMED)
            EXPECT_NE(GetClass(c.Name), nullptr) << c.Name;
        auto* viewport = dynamic_cast<TVantrelViewport*>(form->FindComponent("Viewport"));
        ASSERT_NE(viewport, nullptr);
        ASSERT_NE(form->FindComponent("TransformationKeys"), nullptr);
        // Both made before the viewport draw in it.
        cube->SetMaterialSource(dynamic_cast<TMaterialSource*>(form->FindComponent("Red")));
        cube->SetWidth(4);
        cube->SetHeight(4);
        cube->SetDepth(4);
        cube->SetParent(viewport);
        sky->SetParent(viewport);
        form->Show();
        for (int frame = 0; frame < 3; ++frame) {
            form->Invalidate();
            form->ProcessPaint();
        }
        ASSERT_NE(viewport->FrameBitmap(), nullptr);
        ASSERT_GT(viewport->FrameBitmap()->Width(), 8);
        const int width = viewport->FrameBitmap()->Width(), height = viewport->FrameBitmap()->Height();
        EXPECT_EQ(FramePixel(*viewport, width / 2, height / 2), RED) << "the cube in the middle";
        const TAlphaColor corner = FramePixel(*viewport, 1, 1);
        EXPECT_NE(corner, RED);
        EXPECT_NE(corner, BACKGROUND) << "the sky covers the background";
    }
    Finalize();
    for (const TStreamedClass& c : STREAMED) {
        if (c.TakenBack) {
            EXPECT_EQ(GetClass(c.Name), nullptr) << c.Name << " stays registered after the shut-down";
        }
    }

    // Started again, the form reads as before. The GL context is gone for good: nothing draws,
    // and nothing that would draw ends the program.
    Initialize();
    {
        auto application = CreateOwned<TApplication>();
        Application->Initialize();
        TForm* form = nullptr;
        ASSERT_NO_THROW(form = ReadForm(application.get()));
        EXPECT_NE(form->FindComponent("Sky"), nullptr);
        EXPECT_NE(form->FindComponent("TransformationKeys"), nullptr);
        form->Show();
        form->Invalidate();
        form->ProcessPaint();
    }
    Finalize();
}

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
