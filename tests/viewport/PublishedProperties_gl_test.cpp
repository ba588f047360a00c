// Form files with every published property and event of the scene nodes, the cube, the sky box,
// the terrain, the layer and the viewport: once with values other than the defaults and every
// event bound to a handler of the form, once with each default written out. Each loads, each
// value reads back as stored, and writing the form again and reading that gives the same text.
#include <gtest/gtest.h>

#include "GlFixture.h"
#include "NoEmbeddedPasses.h"
#include "OffscreenForms.h"
#include "StoredValues.h"
#include "lib/Vantrel.Engine.h"
#include "lib/rendering/Vantrel.Viewport.h"
#include "lib/scene/Vantrel.Layers.h"
#include "platform/objects/Platform.FormEvents.h"
#include "platform/objects/Platform.Json.h"
#include "platform/objects/Platform.Streaming.h"
#include "platform/ui/Platform.StdCtrls.h"

#include <map>
#include <string>

namespace {

using namespace Platform;
using namespace Vantrel;

// One handler for each kind of event the components store.
class TPublishedForm : public TForm {
    // The macro names the class for the form files, whose root says "TPublishedForm". The handlers
    // have empty bodies because no event is fired here: the tests check that a binding is read and
    // written again, not what it calls. What counts is each signature, which has to fit the events
    // bound to it in the texts.
    PLATFORM_CLASS(TPublishedForm, TForm)
public:
    using TForm::TForm;
    // Takes the events that carry only their sender, such as OnClick, OnDragLeave and OnResize.
    // One handler may be bound to many events at once, since a binding is stored as the handler's
    // name.
    void Notified(TObject*) {}
    void Mouse(TObject*, TMouseButton, TShiftState, float, float) {}
    void MouseMoved(TObject*, TShiftState, float, float) {}
    // The reference parameters here and in Key, DraggedOver and FocusAsked let a handler answer
    // its caller; these leave them as they came.
    void Wheel(TObject*, TShiftState, int, bool&) {}
    void Key(TObject*, uint16_t&, char32_t&, TShiftState) {}
    void Rendered(TObject*, TContext3D*) {}
    void Dragged(TObject*, const TDragObject&, const TPointF&) {}
    void DraggedOver(TObject*, const TDragObject&, const TPointF&, TDragOperation&) {}
    void Painted(TObject*, TCanvas*, const TRectF&) {}
    void FocusAsked(TObject*, bool&) {}
    void DragEnded(TObject*, bool) {}
};
PLATFORM_IMPLEMENT_CLASS(TPublishedForm, "Tests.PublishedProperties") {}

// The events of every 3D control in the lists, bound to the handler of their kind.
const std::string CEvents3D =
    R"JSON("OnDragEnter": "Dragged", "OnDragLeave": "Notified", "OnDragOver": "DraggedOver",
    "OnDragDrop": "Dragged", "OnDragEnd": "DragEnded", "OnClick": "Notified", "OnDblClick": "Notified",
    "OnMouseDown": "Mouse", "OnMouseMove": "MouseMoved", "OnMouseUp": "Mouse", "OnMouseWheel": "Wheel",
    "OnMouseEnter": "Notified", "OnMouseLeave": "Notified", "OnKeyDown": "Key", "OnKeyUp": "Key",
    "OnRender": "Rendered", "DragMode": "dmAutomatic", "VisibleContextMenu": false)JSON";

// A 2 x 2 grey PNG (ImageMagick: convert -size 2x2 xc:'#808080' -strip png:- | base64).
#define GREY_PNG                                                                                             \
    "iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAAAAABX3VL4AAAADklEQVQI12NsYGBiYAAAApIAhEdXPhUAAAAASUVORK5CYII="

// Joined from raw strings at start-up. CEvents3D must stay defined above it, as both are built in
// the order of this file. Each piece before CEvents3D ends in a comma and CEvents3D has none at
// its end, so whatever follows supplies the comma or closing brace. GREY_PNG is a macro because
// neighbouring literals merge without a plus. Colours are decimal, as JSON has no hex: 4278255360
// is 0xFF00FF00. Some references come before their target: the viewport names "Cam" and the layer
// "LayerEdit", both children read later, so they must be resolved once those exist.
const std::string CChanged =
    std::string(R"JSON({"Class": "TPublishedForm", "Name": "PublishedForm", "Children": [
 {"Class": "TStyleBook", "Name": "Book"},
 {"Class": "TPopupMenu", "Name": "Menu"},
 {"Class": "TVantrelDefaultMaterialSource", "Name": "CubeSource"},
 {"Class": "TVantrelViewport", "Name": "Viewport",
  "DesignPosition": {"Point": "(1,2,3)"
}, "DesignRotationAngle": {"Point": "(10,20,30)"},
  "RendererType": "LegacyRenderer", "ManualRendering": true, "UseFixedFrameRate": false, "FixedFrameRate": 30,
  "FrustumCulling": false, "HighRes": true, "Fog": true, "FogDensity": 0.5, "FogStart": 10, "FogEnd": 50,
  "FogColor": 4278255360, "OpaqueSaturation": 1.25, "TranslucentSaturation": 1.5, "CompositeSaturation": 0.75,
  "EmissiveBlur": 2, "GlobalIllumDetail": 3, "GlobalIllumSoftness": 2, "ShadowStrength": 0.5,
  "ReflectionStrength": 1, "FXAA": 2, "Camera": "Cam", "Color": 4294901760, "Multisample": "TwoSamples",
  "UsingDesignCamera": false,
  "Align": "None", "Anchors": ["akRight", "akBottom"], "ClipChildren": true, "ClipParent": true, "Cursor": 3,
  "Enabled": false, "Width": 96, "Height": 48, "HitTest": false, "Locked": true, "Padding": {"Left": 2},
  "Margins": {"Top": 3}, "Opacity": 0.5, "Position": {"X": 4, "Y": 6}, "RotationAngle": 30,
  "RotationCenter": {"X": 0.25, "Y": 0.75}, "Scale": {"X": 2, "Y": 1.5}, "Size": {"PlatformDefault": true},
  "Visible": false, "StyleLookup": "panelstyle",
  "DragMode": "dmAutomatic", "EnableDragHighlight": false, "PopupMenu": "Menu", "OnDblClick": "Notified",
  "OnDragDrop": "Dragged", "OnDragEnd": "DragEnded", "OnDragEnter": "Dragged", "OnDragLeave": "Notified",
  "OnDragOver": "DraggedOver", "OnKeyDown": "Key", "OnKeyUp": "Key", "OnClick": "Notified",
  "OnCanFocus": "FocusAsked", "OnEnter": "Notified", "OnExit": "Notified", "OnMouseDown": "Mouse",
  "OnMouseMove": "MouseMoved", "OnMouseUp": "Mouse", "OnMouseWheel": "Wheel", "OnMouseEnter": "Notified",
  "OnMouseLeave": "Notified", "OnPainting": "Painted", "OnPaint": "Painted", "OnResize": "Notified",
  "OnResized": "Notified",
  "Children": [
   {"Class": "TVantrelCamera", "Name": "Cam"},
   {"Class": "TVantrelGroup", "Name": "Group", "QualifiedName": "group-node", "HitTest": true, "Cursor": 2,
    "Position": {"Point": "(1,2,3)"}, "Scale": {"Point": "(2,2,2)"}, "RotationAngle": {"Point": "(10,20,30)"},
    "Locked": true, "Width": 2, "Height": 3, "Depth": 4, "Opaque": false, "Opacity": 0.5,
    "Projection": "Screen", "TwoSide": true, "Visible": false, "ZWrite": false, )JSON") +
    CEvents3D + R"JSON(},
   {"Class": "TVantrelCube", "Name": "Cube", "SubdivisionsWidth": 2, "SubdivisionsHeight": 3,
    "SubdivisionsDepth": 4, "MaterialSource": "CubeSource", "Cursor": 4, "Position": {"Point": "(0,1,0)"},
    "Scale": {"Point": "(3,3,3)"}, "RotationAngle": {"Point": "(0,45,0)"}, "Locked": true, "Opacity": 0.25,
    "Projection": "Screen", "HitTest": false, "TwoSide": true, "Visible": false, "ZWrite": false, )JSON" +
    CEvents3D +
    R"JSON(},
   {"Class": "TVantrelSkyBox", "Name": "Sky", "HitTest": true, "Cursor": 1, "Locked": true, "Opacity": 0.5,
    "Projection": "Screen", "TwoSide": false, "Visible": false, "ZWrite": false, "Mode": "Blank",
    "AllowFog": false, "FrontSide": {"PNG": ")JSON" GREY_PNG
    R"JSON("}, "CrescentMoon": 0.25, "Crescent": true,
    "CrescentOfsX": -0.5, "CrescentOfsY": 0.25, "MoonSurface": 0.5, "DepolarizationFactor": 0.25,
    "Diffuse": 4294901760, "Emissive": 4278255360, "Luminance": 1.5, "MieCoefficient": 0.125,
    "MieDirectionalG": 0.5, "MieV": 4, "MieZenithLength": 1600, "MieKCoefficientX": 0.5,
    "MieKCoefficientY": 0.5, "MieKCoefficientZ": 0.5, "MieKCoefficientW": 1, "PrimariesA": 0.5,
    "PrimariesB": 0.25, "PrimariesC": 0.125, "NumMolecules": 2.542e25, "Rayleigh": 6, "RayleighZenithLength": 1425,
    "RefractiveIndex": 1.5, "SunAngularDiameterDegrees": 0.5, "SunIntensityFactor": 2048,
    "SunIntensityFalloffSteepness": 2, "TonemapWeighting": 10, "Turbidity": 4.5, "Inclination": 0.25,
    "Azimuth": 0.5, "StarDensity": 100, "StarProbe": 0.75, "StarSize": 3, "StarSpark": 0.25,
    "StarBrightness": 3, "StarColor": 4294967040, "CloudColor": 4278190335, "CloudIterations": 3,
    "CloudFrequency": 0.25, "CloudAmplitude": 4, )JSON" +
    CEvents3D + R"JSON(},
   {"Class": "TVantrelTerrain", "Name": "Terrain", "TwoFace": true, "ResolutionX": 4, "ResolutionY": 4,
    "HeightMap": {"PNG": ")JSON" GREY_PNG R"JSON("}, "HeightScale": 2, "Smoothing": 1, "ShowVertices": true,
    "ShowGrid": true, "VerticeColor": 4278255360, "StaticBuffering": false, "AutoDecimate": true,
    "MaterialSource": "TerrainSource", "Children": [
     {"Class": "TVantrelTerrainMaterialSource", "Name": "TerrainSource"}]},
   {"Class": "TVantrelLayer3D", "Name": "Layer", "ActiveControl": "LayerEdit", "Align": "Top",
    "Anchors": ["akRight"], "AnimatedCaret": false, "Cursor": 5, "Fill": 4279312947, "Width": 5, "Height": 3,
    "HitTest": false, "Locked": true, "Padding": {"Left": 1}, "Opacity": 0.75, "Margins": {"Top": 2},
    "Position": {"Point": "(0,0,5)"
}, "Resolution": 20, "RotationAngle": {"Point": "(0,0,15)"},
    "Scale": {"Point": "(2,2,1)"}, "StyleBook": "Book", "StyleLookup": "panelstyle", "Transparency": true,
    "TwoSide": false, "Visible": false, "ZWrite": false, "Shading": "lsPhong",
    "OnLayerMouseMove": "MouseMoved", "OnLayerMouseDown": "Mouse", "OnLayerMouseUp": "Mouse",
    "OnPaint": "Painted", )JSON" +
    CEvents3D + R"JSON(,
    "Children": [{"Class": "TEdit", "Name": "LayerEdit", "Width": 60, "Height": 20}]
}
  ]
  }
]
})JSON";

// Each listed property written with its default (the Part's stream default).
const std::string CDefaults = R"JSON({"Class": "TPublishedForm", "Name": "PublishedForm", "Children": [
 {"Class": "TVantrelViewport", "Name": "Viewport", "DesignPosition": {"Point": "(0,0,0)"
}
, "RendererType" : "LegacyRenderer",
                   "ManualRendering" : false,
                                       "UseFixedFrameRate" : false,
                                                             "FixedFrameRate" : 60,
                                                             "FrustumCulling" : true,
                                                                                "HighRes" : false,
                                                                                            "Fog"
    : false,
      "FogDensity" : 0.001,
      "FogStart" : 100,
      "FogEnd" : 500,
      "FogColor" : 4278190080,
      "EmissiveBlur" : 0,
      "GlobalIllumDetail" : 0,
      "GlobalIllumSoftness" : 1,
      "ShadowStrength" : 0.4,
      "ReflectionStrength" : 0,
      "FXAA" : 1,
      "Color" : 4278190080,
      "UsingDesignCamera" : true,
                            "Align" : "None",
                                      "Anchors" : [ "akLeft", "akTop" ],
                                                  "ClipChildren" : false,
                                                                   "ClipParent" : false,
                                                                                  "Cursor" : 0,
                                                                                  "Enabled" : true,
                                                                                              "Width" : 64,
                                                                                              "Height" : 32,
                                                                                              "HitTest"
    : true,
      "Locked" : false,
                 "Opacity" : 1,
                 "RotationAngle" : 0,
                 "RotationCenter" : {"X" : 0.5, "Y" : 0.5},
                                    "Scale" : {"X" : 1, "Y" : 1},
                                              "Size" : {"PlatformDefault" : false},
                                                       "Visible" : true,
                                                                   "StyleLookup" : "",
                                                                                   "DragMode"
    : "dmManual",
      "EnableDragHighlight" : true,
                              "Children" : [
                                  {
                                      "Class" : "TVantrelGroup",
                                      "Name" : "Group",
                                      "QualifiedName" : "",
                                      "HitTest" : false,
                                      "Cursor" : 0,
                                      "Locked" : false,
                                      "Opaque" : true,
                                      "Opacity" : 1,
                                      "Projection" : "Camera",
                                      "TwoSide" : false,
                                      "Visible" : true,
                                      "ZWrite" : true,
                                      "DragMode" : "dmManual",
                                      "VisibleContextMenu" : true
                                  },
                                  {
                                      "Class" : "TVantrelCube",
                                      "Name" : "Cube",
                                      "SubdivisionsWidth" : 1,
                                      "SubdivisionsHeight" : 1,
                                      "SubdivisionsDepth" : 1,
                                      "Cursor" : 0,
                                      "Locked" : false,
                                      "Opacity" : 1,
                                      "Projection" : "Camera",
                                      "HitTest" : true,
                                      "TwoSide" : false,
                                      "Visible" : true,
                                      "ZWrite" : true,
                                      "DragMode" : "dmManual",
                                      "VisibleContextMenu" : true
                                  },
                                  {
                                      "Class" : "TVantrelLayer3D",
                                      "Name" : "Layer",
                                      "Align" : "None",
                                      "Anchors" : [ "akLeft", "akTop" ],
                                      "AnimatedCaret" : true,
                                      "Cursor" : 0,
                                      "Height" : 0,
                                      "HitTest" : true,
                                      "Locked" : false,
                                      "Projection" : "Camera",
                                      "Resolution" : 50,
                                      "StyleLookup" : "",
                                      "Transparency" : false,
                                      "TwoSide" : true,
                                      "Visible" : true,
                                      "Width" : 0,
                                      "ZWrite" : true,
                                      "Shading" : "lsFlat",
                                      "DragMode" : "dmManual",
                                      "VisibleContextMenu" : true
                                  }
                              ]
}
]
})JSON";

// Fixture for the two tests, which differ only in the text they pass to CheckRoundTrip. That reads
// the text into a form, compares each stored value with the live component through ExpectStored,
// then writes, reads and writes again to see that the text has settled. Nothing here shows the
// form or draws a frame; the components are judged by their properties alone.
class PublishedPropertiesGl : public VantrelTest::TOffscreenFormsTest {
public:
    // The order matters: the context before the engine starts, and the classes and handlers before
    // any text is read, because a form file refers to both by name. Done once for the suite, as
    // the registrations serve both tests.
    static void SetUpTestSuite() {
        VantrelTest::RequireGlContext();
        Vantrel::Initialize();
        // The engine's start-up leaves the layer to the program.
        RegisterClasses({TPublishedForm::StaticClass(), TVantrelLayer3D::StaticClass()});
        // The strings are the names the form files use as event values, so "OnClick": "Notified"
        // finds this entry. Renaming one here means changing the texts above too, and a new kind
        // of event needs a method on the form as well as its line here.
        RegisterFormHandler("Notified", &TPublishedForm::Notified);
        RegisterFormHandler("Mouse", &TPublishedForm::Mouse);
        RegisterFormHandler("MouseMoved", &TPublishedForm::MouseMoved);
        RegisterFormHandler("Wheel", &TPublishedForm::Wheel);
        RegisterFormHandler("Key", &TPublishedForm::Key);
        RegisterFormHandler("Rendered", &TPublishedForm::Rendered);
        RegisterFormHandler("Dragged", &TPublishedForm::Dragged);
        RegisterFormHandler("DraggedOver", &TPublishedForm::DraggedOver);
        RegisterFormHandler("Painted", &TPublishedForm::Painted);
        RegisterFormHandler("FocusAsked", &TPublishedForm::FocusAsked);
        RegisterFormHandler("DragEnded", &TPublishedForm::DragEnded);
    }

protected:
    // The base goes first and the GL state is reset afterwards. Forms still alive at this point,
    // such as the second one of CheckRoundTrip, belong to FApp and are not freed by the test.
    void TearDown() override {
        TOffscreenFormsTest::TearDown();
        VantrelTest::GlState().Reset();
    }

    // Fills a form made beforehand instead of having the reader create one; the root object of
    // AText describes this form. FApp owns the result, so a caller that returns early on a failed
    // assertion need not free it.
    TPublishedForm* Read(const std::string& AText) {
        auto* form = Create<TPublishedForm>(FApp.get());
        ReadComponentText(AText, form);
        return form;
    }

    // Every value of the component's stored object AJson, read back from the component (events:
    // from the form written again, AWritten).
    static void ExpectStored(TComponent& AComponent, const TJSONObject& AJson, const TJSONObject* AWritten) {
        // Walks the pairs of the file, not the properties of the component, so a property missing
        // from the text is not checked. AWritten may be null when the component is missing from
        // the written text; that fails only where an event or a picture needs it. A failed ASSERT
        // leaves this function alone: the component's remaining values are skipped, while the
        // caller goes on to the next component.
        for (const auto& pair : AJson) {
            const std::string& name = pair.Name();
            const TJSONValue& value = *pair.JsonValue();
            // Puts the place, such as "Cube.SubdivisionsWidth", into each failure message, since
            // the checks below are shared by every component and would otherwise not say which
            // value was wrong.
            SCOPED_TRACE(AComponent.Name() + "." + name);
            if (name == "Class" || name == "Name" || name == "Children")
                continue;
            // Events are sorted out first: their value is a handler's name, a plain string that
            // would otherwise end in the last branch and be looked up as a property. The binding
            // is judged by what the writer makes of it, so "OnKeyDown": "Key" has to come out
            // again as "Key".
            if (FindFormEvent(AComponent.ClassType(), name)) {
                ASSERT_NE(AWritten, nullptr);
                const TJSONValue* written = AWritten->GetValue(name);
                ASSERT_NE(written, nullptr) << "the binding is written again";
                EXPECT_EQ(written->ToJSON(), value.ToJSON());
            } else if (name.ends_with(".PNG") || (value.Kind() == TJSONKind::Object &&
                                                  value.ToJSON().find("\"PNG\"") != std::string::npos)) {
                // Pictures come back as the PNG the writer makes of the pixels.
                ASSERT_NE(AWritten, nullptr);
                // Only the key is looked for. The base64 text may differ from the file's for the
                // same pixels, as the encoder is free to pack them in another way. For
                // "FrontSide": {"PNG": ...} the key is "FrontSide", so the writer must keep the
                // nested form.
                EXPECT_NE(AWritten->GetValue(name), nullptr);
            } else if (const auto* nested = dynamic_cast<const TJSONObject*>(&value)) {
                // Goes one level down and joins the names with a dot: "Padding": {"Left": 2} reads
                // "Padding.Left" and compares it with 2. The other sides of the padding are not in
                // the text and so are not looked at.
                for (const auto& inner : *nested)
                    EXPECT_TRUE(
                        VantrelTest::SameValue(*VantrelTest::ValueAt(&AComponent, name + "." + inner.Name()),
                                               inner.JsonValue()->ToJSON()));
            } else {
                // Everything else: numbers, booleans, the names of enumeration values such as
                // "Screen", lists such as the anchors, and references such as "Camera": "Cam",
                // which are compared by what the component gives back for them. The stored value
                // is printed on a mismatch, as SameValue only says yes or no.
                const auto stored = VantrelTest::ValueAt(&AComponent, name);
                EXPECT_TRUE(VantrelTest::SameValue(*stored, value.ToJSON())) << stored->ToJSON();
            }
        }
    }

    // The component objects of a form file by name.
    static void CollectByName(const TJSONObject& AJson, std::map<std::string, const TJSONObject*>& AOut) {
        // The map holds pointers into the parsed text, so AJson's document must outlive AOut.
        // Names have to be unique within a file: a second object of the same name replaces the
        // first. An object without a name is left out, but its children are still collected.
        if (const auto* name = AJson.GetValue("Name"))
            AOut[name->Value()] = &AJson;
        // GetValue gives null for a missing key and a dynamic_cast of null is null again, so an
        // object without children ends the recursion here. Nesting may be of any depth:
        // "LayerEdit" is reached through the form, the viewport and the layer.
        if (const auto* children = dynamic_cast<const TJSONArray*>(AJson.GetValue("Children")))
            for (const auto& child : *children)
                if (const auto* object = dynamic_cast<const TJSONObject*>(child.get()))
                    CollectByName(*object, AOut);
    }

    // Two separate checks. The first compares AText with the live components, which shows that the
    // reader took each value. The second compares two texts of the writer, which shows that
    // nothing is lost or altered on the way through a file. The first alone would miss a value the
    // writer drops.
    void CheckRoundTrip(const std::string& AText) {
        TPublishedForm* form = Read(AText);
        // Written before the comparisons because ExpectStored needs the result for events and
        // pictures.
        const std::string written = WriteComponentText(form);
        // Both documents stay in local variables to the end of the function, as the maps filled
        // below point into them.
        const auto input = TJSONValue::ParseJSONValue(AText);
        const auto output = TJSONValue::ParseJSONValue(written);
        std::map<std::string, const TJSONObject*> in, out;
        // The cast is to a reference, so a root that is not a JSON object throws std::bad_cast and
        // fails the test instead of leaving the map empty and the loop with nothing to check.
        CollectByName(dynamic_cast<const TJSONObject&>(*input), in);
        CollectByName(dynamic_cast<const TJSONObject&>(*output), out);
        // Driven by the names in the input, so a component that the reader skipped is noticed by
        // the assertion below rather than passed over.
        for (const auto& [name, json] : in) {
            // The form is the one searched, not one of the components found in it. Nothing is lost
            // by skipping it: in both texts its object holds just "Class", "Name" and "Children".
            // The name has to match the root's in the texts.
            if (name == "PublishedForm")
                continue;
            // The form finds a component by name however deep its parent lies, so "LayerEdit"
            // inside the layer is asked for in the same way as the viewport.
            TComponent* component = form->FindComponent(name);
            ASSERT_NE(component, nullptr) << name;
            // The contains test keeps out[name] from adding an empty entry for a component that
            // the writer left out; such a component is passed as null and its plain values can
            // still be compared.
            ExpectStored(*component, *json, out.contains(name) ? out[name] : nullptr);
        }
        // The component pointers of the loop end here. The second reading needs nothing from the
        // first form, since the written text is a string of its own.
        Free(form);
        TPublishedForm* again = Read(written);
        // Compared with the first written text, not with AText: the writer has its own spacing,
        // and pictures are encoded anew, so even a perfect reading would not give AText back. Two
        // equal texts in a row mean that reading and writing have reached a fixed point.
        EXPECT_EQ(WriteComponentText(again), written);
    }

    // A member, so the slots are empty from before SetUp until after TearDown, for as long as a
    // viewport of the test can live. SetUpTestSuite has already run by then, so it is the engine's
    // filled slots that are saved and put back.
    VantrelTest::TNoEmbeddedPasses NoEmbedded;
};

// Values away from the defaults show that the reader really sets them: a property that it ignored
// would keep its default and fail the comparison. This text also has the events and the pictures,
// so it alone reaches those two branches of ExpectStored.
TEST_F(PublishedPropertiesGl, EveryListedPropertyAndEventStoredWithOtherValuesReadsBack) {
    CheckRoundTrip(CChanged);
}

// A default written out by hand is legal in a file and must load like any other value, whether or
// not the writer would store it. The text has no events or pictures, so the comparison goes
// through the component's values alone and does not need them in the written form. If a default
// changes in the engine, the loaded values still have to match the ones written here.
TEST_F(PublishedPropertiesGl, AFormFileWithEachDefaultWrittenOutLoads) {
    CheckRoundTrip(CDefaults);
}

} // namespace
