// The viewport as the 2D control it is, and the layer's events, in a form read from a form file:
// a turned or scaled viewport paints and takes hits where it stands now, OnPainting, OnCanFocus
// and the layer's OnLayerMouse* and OnPaint are bound by name and fire, in order, with their
// arguments, as the off-screen window delivers the pointer.
#include <gtest/gtest.h>

#include "GlFixture.h"
#include "NoEmbeddedPasses.h"
#include "OffscreenForms.h"
#include "lib/Vantrel.Engine.h"
#include "lib/rendering/Vantrel.Viewport.h"
#include "lib/scene/Vantrel.Layers.h"
#include "platform/objects/Platform.FormEvents.h"
#include "platform/objects/Platform.Streaming.h"
#include "platform/ui/Platform.StdCtrls.h"

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

using namespace Platform;
using namespace Vantrel;
using VantrelTest::PixelAt;

std::string Num(float AValue) {
    char text[32];
    std::snprintf(text, sizeof text, "%.0f", AValue);
    return text;
}

// The lines of ALog that start with one of APrefixes (painting goes on between input events).
std::vector<std::string> Only(const std::vector<std::string>& ALog,
                              std::initializer_list<std::string> APrefixes) {
    std::vector<std::string> lines;
    for (const std::string& line : ALog)
        for (const std::string& prefix : APrefixes)
            if (line.starts_with(prefix)) {
                lines.push_back(line);
                break;
            }
    return lines;
}

// The handlers the form file binds; each writes one line.
class TViewportForm : public TForm {
    PLATFORM_CLASS(TViewportForm, TForm)
public:
    using TForm::TForm;
    std::vector<std::string> Log;
    bool FocusAllowed = true;

    void ViewportMouseDown(TObject*, TMouseButton, TShiftState, float AX, float AY) {
        Log.push_back("down " + Num(AX) + "," + Num(AY));
    }
    void ViewportPainting(TObject*, TCanvas*, const TRectF& ARect) {
        Log.push_back("painting " + Num(ARect.Width()) + "x" + Num(ARect.Height()));
    }
    void ViewportPaint(TObject*, TCanvas*, const TRectF&) { Log.push_back("paint"); }
    void ViewportCanFocus(TObject*, bool& ACanFocus) {
        Log.push_back("can focus?");
        ACanFocus = FocusAllowed;
    }
    void LayerDown(TObject*, TMouseButton AButton, TShiftState, float AX, float AY) {
        Log.push_back(std::string("layer down ") + (AButton == TMouseButton::mbLeft ? "left " : "other ") +
                      Num(AX) + "," + Num(AY));
    }
    void LayerMove(TObject*, TShiftState, float AX, float AY) {
        Log.push_back("layer move " + Num(AX) + "," + Num(AY));
    }
    void LayerUp(TObject*, TMouseButton, TShiftState, float AX, float AY) {
        Log.push_back("layer up " + Num(AX) + "," + Num(AY));
    }
    void LayerPaint(TObject*, TCanvas* ACanvas, const TRectF& ARect) {
        Log.push_back("layer paint " + Num(ARect.Width()) + "x" + Num(ARect.Height()));
        // Drawn over the background, under the children: a green square in the top-left corner.
        ACanvas->Fill.Kind = TBrushKind::Solid;
        ACanvas->Fill.Color = 0xFF00FF00;
        ACanvas->FillRect(TRectF::Create(0, 0, 10, 10), 1.0f);
    }
};
PLATFORM_IMPLEMENT_CLASS(TViewportForm, "Tests.ViewportAs2D") {}

// A 128 x 96 white form; the red viewport (64 x 32 at (32, 32)) looks from (0, 0, -10) along +Z
// at a 4 x 4 layer of 40 x 40 pixels at the origin, which fills its middle 31 pixels.
const char* const CFormText = R"JSON({
 "Class": "TViewportForm", "Name": "ViewportForm", "ClientWidth": 128, "ClientHeight": 96, "Fill": 4294967295,
 "Children": [{
  "Class": "TVantrelViewport", "Name": "Viewport", "RendererType": "LegacyRenderer",
  "UseFixedFrameRate": false, "Camera": "Camera", "UsingDesignCamera": false, "Color": 4294901760,
  "Align": "None", "Position": {"X": 32, "Y": 32}, "Width": 64, "Height": 32, "CanFocus": true, %s
  "OnMouseDown": "ViewportMouseDown", "OnPainting": "ViewportPainting", "OnPaint": "ViewportPaint",
  "OnCanFocus": "ViewportCanFocus",
  "Children": [
   {"Class": "TVantrelCamera", "Name": "Camera", "Position": {"Point": "(0,0,-10)"}},
   {"Class": "TVantrelLayer3D", "Name": "Layer", "Width": 4, "Height": 4, "Resolution": 10,
    "Transparency": false, "Opaque": true, "Fill": 4278190335, "OnLayerMouseDown": "LayerDown", "OnLayerMouseMove": "LayerMove",
    "OnLayerMouseUp": "LayerUp", "OnPaint": "LayerPaint"}
  ]
 }]
})JSON";

class ViewportAs2DGl : public VantrelTest::TOffscreenFormsTest {
public:
    static void SetUpTestSuite() {
        VantrelTest::RequireGlContext();
        Vantrel::Initialize();
        // The engine's start-up leaves the layer to the program.
        RegisterClasses({TViewportForm::StaticClass(), TVantrelLayer3D::StaticClass()});
        RegisterFormHandler("ViewportMouseDown", &TViewportForm::ViewportMouseDown);
        RegisterFormHandler("ViewportPainting", &TViewportForm::ViewportPainting);
        RegisterFormHandler("ViewportPaint", &TViewportForm::ViewportPaint);
        RegisterFormHandler("ViewportCanFocus", &TViewportForm::ViewportCanFocus);
        RegisterFormHandler("LayerDown", &TViewportForm::LayerDown);
        RegisterFormHandler("LayerMove", &TViewportForm::LayerMove);
        RegisterFormHandler("LayerUp", &TViewportForm::LayerUp);
        RegisterFormHandler("LayerPaint", &TViewportForm::LayerPaint);
    }

protected:
    void TearDown() override {
        TOffscreenFormsTest::TearDown();
        VantrelTest::GlState().Reset();
    }
    // The form read from the text with AViewportExtra among the viewport's values, shown and
    // painted once.
    TViewportForm& Make(const std::string& AViewportExtra = "") {
        std::string text(CFormText);
        text.replace(text.find("%s"), 2, AViewportExtra);
        Form = Create<TViewportForm>(FApp.get());
        ReadComponentText(text, Form);
        Form->Show();
        Paint();
        return *Form;
    }
    void Paint() {
        Form->Invalidate();
        Form->ProcessPaint();
    }
    TVantrelViewport& Viewport() { return *dynamic_cast<TVantrelViewport*>(Form->FindComponent("Viewport")); }
    std::uint32_t Pixel(int AX, int AY) const { return PixelAt(Presented(*Form), AX, AY); }

    VantrelTest::TNoEmbeddedPasses NoEmbedded;
    TViewportForm* Form = nullptr;
};

constexpr std::uint32_t Red = 0xFFFF0000, White = 0xFFFFFFFF;

TEST_F(ViewportAs2DGl, LayerEventsBoundInTheFormFileFireInOrderWithLayerPixels) {
    TViewportForm& form = Make();
    EXPECT_EQ(Only(form.Log, {"layer paint"}), std::vector<std::string>{"layer paint 40x40"})
        << "the first frame painted the layer's buffer";
    EXPECT_EQ(Pixel(64, 48), 0xFF0000FFu) << "the layer's middle";
    // The layer's centre is the viewport's centre, (64, 48) on the form: pixel (20, 20) of 40 x 40.
    form.Log.clear();
    Send(form, TWindowEventKind::MouseMove, 64, 48);
    Send(form, TWindowEventKind::MouseDown, 64, 48);
    Send(form, TWindowEventKind::MouseUp, 64, 48);
    EXPECT_EQ(Only(form.Log, {"layer move", "layer down", "layer up", "down"}),
              (std::vector<std::string>{"layer move 20,20", "layer down left 20,20", "layer up 20,20"}));
    // OnPaint drew into the buffer, over the blue background: the layer's top-left corner (screen
    // pixel 49, 33) is green, its middle blue.
    const TBitmap* buffer = dynamic_cast<TVantrelLayer3D*>(form.FindComponent("Layer"))->Buffer();
    EXPECT_EQ(PixelAt(*buffer, 2, 2), 0xFF00FF00u);
    EXPECT_EQ(PixelAt(*buffer, 20, 20), 0xFF0000FFu);
}

struct TTransformCase {
    const char* Name;
    const char* Values;
    // Form pixels inside and outside the viewport as it stands now.
    int InX, InY, OutX, OutY;
    // A click in a corner the viewport reaches only transformed, and the local point it lands on.
    float ClickX, ClickY;
    const char* Down;
};

// Turned by 90 degrees about its middle (64, 48), the 64 x 32 viewport stands 32 wide and 64 high;
// at half scale from its top-left corner it is 32 x 16.
const TTransformCase CTransformCases[] = {
    {"turned", R"("RotationAngle": 90,)", 64, 20, 40, 48, 64, 20, "down 4,16"},
    {"scaled", R"("Scale": {"X": 0.5, "Y": 0.5},)", 60, 40, 70, 40, 36, 44, "down 8,24"},
    {"turned about a corner", R"("RotationAngle": 180, "RotationCenter": {"X": 0, "Y": 0},)", 20, 20, 64, 48,
     31, 31, "down 1,1"},
};

TEST_F(ViewportAs2DGl, PaintsAndTakesHitsWhereItsRotationAndScalePutIt) {
    for (const TTransformCase& c : CTransformCases) {
        SCOPED_TRACE(c.Name);
        TViewportForm& form = Make(c.Values);
        EXPECT_EQ(Pixel(c.InX, c.InY), Red);
        EXPECT_EQ(Pixel(c.OutX, c.OutY), White);
        form.Log.clear();
        Send(form, TWindowEventKind::MouseMove, c.ClickX, c.ClickY);
        Send(form, TWindowEventKind::MouseDown, c.ClickX, c.ClickY);
        Send(form, TWindowEventKind::MouseUp, c.ClickX, c.ClickY);
        EXPECT_EQ(Only(form.Log, {"down", "layer"}), std::vector<std::string>{c.Down});
        Send(form, TWindowEventKind::MouseDown, c.OutX, c.OutY);
        Send(form, TWindowEventKind::MouseUp, c.OutX, c.OutY);
        EXPECT_EQ(Only(form.Log, {"down", "layer"}), std::vector<std::string>{c.Down}) << "no hit outside";
        Free(Form);
    }
}

TEST_F(ViewportAs2DGl, PaintingComesBeforePaintAndCanFocusDecidesTheFocus) {
    TViewportForm& form = Make();
    form.Log.clear();
    Paint();
    ASSERT_GE(form.Log.size(), 2u);
    EXPECT_EQ(form.Log.front(), "painting 64x32");
    EXPECT_EQ(form.Log.back(), "paint");

    // A click beside the layer reaches the viewport, which asks before it takes the focus.
    form.FocusAllowed = false;
    form.Log.clear();
    Send(form, TWindowEventKind::MouseDown, 36, 36);
    Send(form, TWindowEventKind::MouseUp, 36, 36);
    EXPECT_EQ(Only(form.Log, {"down", "can focus"}), (std::vector<std::string>{"down 4,4", "can focus?"}));
    EXPECT_EQ(form.Focused(), nullptr);
    form.FocusAllowed = true;
    Send(form, TWindowEventKind::MouseDown, 36, 36);
    Send(form, TWindowEventKind::MouseUp, 36, 36);
    EXPECT_EQ(form.Focused(), static_cast<IControl*>(&Viewport()));
}

} // namespace
