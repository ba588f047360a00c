// The demo's frame, and the demo with shadows, fog and translucent things in it, against pictures
// the engine rendered before its frame was made cheaper (tests/data/frames, see the README there):
// a change to the draw order, the shaders or the draw path must leave them as they were.
// VANTREL_RECORD_FRAMES=1 writes the pictures instead of comparing (also to /tmp when set to a
// folder), which is how the references were made.
#include "DemoFormTest.h"

#include "lib/materials/Vantrel.Material.Default.Source.h"
#include "lib/materials/Vantrel.Material.Terrain.h"
#include "lib/pipeline/Vantrel.Controller.Passes.SMStoreDepth.h"
#include "lib/rendering/Vantrel.Light.h"
#include "lib/rendering/Vantrel.Viewport.h"
#include "lib/scene/Vantrel.Cube.h"
#include "lib/scene/Vantrel.Layers.h"
#include "lib/scene/Vantrel.SkyBox.h"
#include "lib/scene/Vantrel.Terrain.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

using namespace Platform;
using Halvenscape::TForm2;

namespace {

const std::filesystem::path CFrames = std::filesystem::path(VANTREL_TEST_DATA_DIR) / "frames";

struct TDifference {
    double Mean = 0; // per channel, in 1/255
    int Largest = 0;
};

TDifference Compare(const TBitmap& A, const TBitmap& B) {
    TDifference result;
    double sum = 0;
    const auto& a = A.Bits();
    const auto& b = B.Bits();
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (i % 4 == 3)
            continue;
        const int d = std::abs(int(a[i]) - int(b[i]));
        sum += d;
        result.Largest = std::max(result.Largest, d);
    }
    result.Mean = sum / (double(a.size()) * 3 / 4);
    return result;
}

class DemoFramePictures : public VantrelTest::TDemoFormTest {
protected:
    // The form with the orbit stopped and frames only when asked, at a third of its size (the
    // stored pictures stay small).
    TForm2& MakeStill() {
        TForm2& form = Make();
        form.VantrelViewport1->OnFrameStep = nullptr;
        form.VantrelViewport1->SetUseFixedFrameRate(false);
        form.SetBounds(0, 0, 250, 178);
        form.Show();
        FApp->ProcessMessages();
        return form;
    }
    // A frame rendered after one that made the passes and programs.
    const TBitmap& Frame(TForm2& AForm) {
        AForm.VantrelViewport1->RenderManual();
        AForm.VantrelViewport1->RenderManual();
        return *AForm.VantrelViewport1->FrameBitmap();
    }
    // Shadows from a sun, linear fog, a translucent box standing in the terrain.
    void AddShadowsFogAndGlass(TForm2& AForm) {
        Vantrel::TVantrelViewport* viewport = AForm.VantrelViewport1;
        viewport->SetFog(true);
        viewport->SetFogMode(Vantrel::fmLinear);
        viewport->SetFogStart(20);
        viewport->SetFogEnd(90);
        viewport->SetFogColorF({0.6f, 0.6f, 0.65f, 1});
        auto* sun = Create<Vantrel::TVantrelLight>(viewport);
        sun->SetParent(viewport);
        sun->SetLightType(TLightType::Directional);
        sun->Position()->SetPoint({10, -30, 10});
        sun->RotationAngle()->SetX(90);
        if (sun->AbsoluteDirection().Y < 0)
            sun->RotationAngle()->SetX(-90);
        auto* shadow = Create<Vantrel::TVantrelRenderPassSMStoreDepth>(viewport, "Sun");
        shadow->SetMapSize({512, 512});
        shadow->SetLight(sun);
        AForm.VantrelTerrainMaterialSource1->SetShadows(true);
        AForm.VantrelTerrainMaterialSource1->SetShadowMapPass(0, shadow);

        auto* glass = Create<Vantrel::TVantrelCube>(viewport);
        glass->SetParent(viewport);
        glass->SetWidth(8);
        glass->SetHeight(8);
        glass->SetDepth(8);
        glass->Position()->SetPoint({-6, -6, 4});
        glass->SetOpaque(false);
        auto* source = Create<Vantrel::TVantrelDefaultMaterialSource>(viewport);
        source->SetUseLighting(true);
        source->SetDiffuseF({0.9f, 0.3f, 0.2f, 0.5f});
        glass->SetMaterialSource(source);
    }
    // Compares with the stored picture, or writes it.
    void Check(const TBitmap& AFrame, const std::string& AName) {
        const std::filesystem::path reference = CFrames / (AName + ".png");
        if (const char* record = std::getenv("VANTREL_RECORD_FRAMES")) {
            const std::string where =
                std::string(record) == "1" ? reference.string() : std::string(record) + "/" + AName + ".png";
            AFrame.SaveToFile(where);
            GTEST_SKIP() << "recorded " << where;
        }
        TBitmap expected;
        expected.LoadFromFile(reference.string());
        ASSERT_EQ(expected.Width(), AFrame.Width());
        ASSERT_EQ(expected.Height(), AFrame.Height());
        const TDifference d = Compare(expected, AFrame);
        EXPECT_LE(d.Mean, 0.5) << AName;
        EXPECT_LE(d.Largest, 3) << AName;
    }
};

TEST_F(DemoFramePictures, TheDemoFrameIsThePictureItWas) {
    TForm2& form = MakeStill();
    Check(Frame(form), "demo");
}

// The sky alone, the whole frame of it, with and without fog.
TEST_F(DemoFramePictures, TheSkyAloneIsThePictureItWas) {
    TForm2& form = MakeStill();
    form.VantrelTerrain1->SetVisible(false);
    form.VantrelLayer3D1->SetVisible(false);
    Check(Frame(form), "sky");
    form.VantrelViewport1->SetFog(true);
    form.VantrelViewport1->SetFogMode(Vantrel::fmExp);
    form.VantrelViewport1->SetFogDensity(0.004f);
    form.VantrelViewport1->SetFogColorF({0.6f, 0.6f, 0.65f, 1});
    Check(Frame(form), "sky-fog");
}

TEST_F(DemoFramePictures, ShadowsFogAndATranslucentBoxAreThePictureTheyWere) {
    TForm2& form = MakeStill();
    AddShadowsFogAndGlass(form);
    Check(Frame(form), "demo-shadow-fog-glass");
}

// A sky drawn as a translucent thing: what stands in front of it must come after it.
TEST_F(DemoFramePictures, ATranslucentSkyIsThePictureItWas) {
    TForm2& form = MakeStill();
    AddShadowsFogAndGlass(form);
    form.VantrelSkyBox1->SetOpaque(false);
    form.VantrelSkyBox1->SetDiffuse(0x80FFFFFF);
    Check(Frame(form), "demo-translucent-sky");
}

// The opaque stage draws the sky after the terrain, and the full-size frame is the one the sky
// drawn first gives; a fog the sky mixes with at less than full alpha keeps the sky first.
TEST_F(DemoFramePictures, TheSkyComesAfterTheTerrainWithTheSamePicture) {
    TForm2& form = Make();
    form.VantrelViewport1->OnFrameStep = nullptr;
    form.VantrelViewport1->SetUseFixedFrameRate(false);
    form.Show();
    FApp->ProcessMessages();
    std::vector<std::string> order;
    for (TControl3D* control : std::initializer_list<TControl3D*>{form.VantrelSkyBox1, form.VantrelTerrain1})
        control->OnRender = [&order](TObject* ASender, TContext3D*) {
            order.push_back(static_cast<TComponent*>(ASender)->Name());
        };
    Vantrel::TVantrelViewport* viewport = form.VantrelViewport1;
    ASSERT_TRUE(viewport->SkyBoxesLast());
    TBitmap last;
    last.Assign(&Frame(form));
    EXPECT_EQ(order.back(), "VantrelSkyBox1");
    viewport->SetSkyBoxesLast(false);
    order.clear();
    const TBitmap& first = Frame(form);
    EXPECT_EQ(order.back(), "VantrelTerrain1");
    ASSERT_EQ(first.Width(), 749);
    const TDifference d = Compare(first, last);
    EXPECT_LE(d.Mean, 0.5);
    EXPECT_LE(d.Largest, 3);

    viewport->SetSkyBoxesLast(true);
    viewport->SetFog(true);
    viewport->SetFogColorF({0.5f, 0.5f, 0.5f, 0.5f});
    order.clear();
    Frame(form);
    EXPECT_EQ(order.back(), "VantrelTerrain1");
}

// The GL state owner after a frame with shadows, fog and a translucent box: every value it
// believes known is what the driver holds, depth, culling and colour writes among them.
TEST_F(DemoFramePictures, TheGlStateOwnerHoldsWhatTheDriverHoldsAfterAFrame) {
    TForm2& form = MakeStill();
    AddShadowsFogAndGlass(form);
    Frame(form);
    const Gl::TGlState& state = VantrelTest::GlState();
    const auto& raster = state.Raster();
    EXPECT_TRUE(raster.DepthMask && raster.DepthFunc && raster.CullFace && raster.FrontFace &&
                raster.ColorMask)
        << "the frame set depth, culling and colour writes through the owner";
    EXPECT_GE(VantrelTest::ExpectGlStateMatchesDriver(state), 20);
}

// Counts the colour and depth clears while a test looks.
int ColourClears = 0, DepthClears = 0;
PFNGLCLEARBUFFERFVPROC DriverClearBufferfv = nullptr;
void APIENTRY CountClearBufferfv(GLenum ABuffer, GLint ADrawBuffer, const GLfloat* AValue) {
    ColourClears += ABuffer == GL_COLOR;
    DepthClears += ABuffer == GL_DEPTH;
    DriverClearBufferfv(ABuffer, ADrawBuffer, AValue);
}

// A frame clears the four G-buffer targets the opaque draws write (colour, position, normals,
// emissive) and the two translucent ones (accumulation, revealage), each once, and the depth the
// opaque draws test once; the composite and FXAA targets, which their screen rectangles cover
// without blending or a depth test, are not cleared, nor is the depth again for them.
TEST_F(DemoFramePictures, AFrameClearsOnlyTheTargetsItReads) {
    TForm2& form = MakeStill();
    Frame(form);
    DriverClearBufferfv = epoxy_glClearBufferfv;
    epoxy_glClearBufferfv = CountClearBufferfv;
    ColourClears = DepthClears = 0;
    form.VantrelViewport1->RenderManual();
    epoxy_glClearBufferfv = DriverClearBufferfv;
    EXPECT_EQ(ColourClears, 4 + 2);
    EXPECT_EQ(DepthClears, 1);
    Check(*form.VantrelViewport1->FrameBitmap(), "demo");
}

} // namespace
