// The demo's form as the program reads it: every component with its class, parent and stored
// values, the pictures against the files they were made from, the layout of the menu and the five
// handlers.
#include "DemoFormTest.h"
#include "StoredValues.h"

#include "lib/materials/Vantrel.Material.Terrain.h"
#include "lib/rendering/Vantrel.Camera.h"
#include "lib/rendering/Vantrel.Viewport.h"
#include "lib/scene/Vantrel.Layers.h"
#include "lib/scene/Vantrel.SkyBox.h"
#include "lib/scene/Vantrel.Terrain.h"
#include "platform/objects/Platform.Json.h"
#include "platform/objects/Platform.Streaming.h"

#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <vector>

using namespace Platform;
using Halvenscape::TForm2;
using VantrelTest::SameValue;
using VantrelTest::ValueAt;

namespace {

// The macro is a string literal joined to the rest at compile time. The path climbs two levels
// from the test data directory and ends in a slash, because file names are appended to it
// directly.
const std::string CTextures = VANTREL_TEST_DATA_DIR "/../../source/demos/assets/textures/";

// Gives the tests two ways to a form. The inherited Make builds it as the program does, with
// OnCreate run, and suits tests of behaviour. ReadOnly stops before OnCreate and suits tests of
// what the form text itself stores. Both leave the result in Form, which TearDown sets back to
// null.
class DemoForm : public VantrelTest::TDemoFormTest {
protected:
    // The tree as stored, before OnCreate: the form text read into a form made without it.
    TForm2& ReadOnly() {
        // The registered text belongs to the class, not to one form, so it is replaced just while
        // the object is constructed. Otherwise construction would read the components, and the
        // explicit read below would meet them a second time.
        TForm::RegisterFormText(TForm2::StaticClass(), "");
        // The application becomes the owner, as the owner check in the first test confirms. Form
        // is a plain pointer to the object and does not own it.
        Form = Create<TForm2>(FApp.get());
        // Puts the real text back before anything else happens, because later tests in the same
        // process call Make, which depends on it.
        TForm::RegisterFormText(TForm2::StaticClass(), std::string(Halvenscape::FormText()));
        // Reads into the existing form without running OnCreate. That matters for the terrain's
        // HitTest: the table expects the stored true, which FormCreate would already have switched
        // off.
        ReadComponentText(Halvenscape::FormText(), Form);
        return *Form;
    }
};

// One row is one stored value together with the place of its component. Class and parent are
// repeated in each row of a component, so a row can be checked without looking at its neighbours.
struct TStoredValue {
    // "Form2" is treated specially by the test: it means the form itself, which is not looked up
    // among its own components.
    const char* Component;
    const char* Class;
    const char* Parent; // "" for components with no place in the tree (owned by the form only)
    // Dots lead into sub-objects, as in "Position.Point", and brackets pick a collection item, as
    // in "Bitmaps[0].TilingX".
    const char* Path;
    // The expected value as JSON text, so strings, enumeration names and points carry their own
    // quotes inside the literal. Colours are decimal: 4278190080 is hexadecimal FF000000 and
    // 4294967295 is FFFFFFFF. Shader sources are arrays with one string per line.
    const char* Json;
};

// Every stored value of the form (the form's own at "Form2").
const TStoredValue CStored[] = {
    {"Form2", "TForm2", "", "Left", "0"},
    {"Form2", "TForm2", "", "Top", "0"},
    {"Form2", "TForm2", "", "Caption", "\"Form2\""},
    {"Form2", "TForm2", "", "ClientWidth", "749"},
    {"Form2", "TForm2", "", "ClientHeight", "534"},
    {"Form2", "TForm2", "", "FormFactor.Width", "320"},
    {"Form2", "TForm2", "", "FormFactor.Height", "480"},
    {"Form2", "TForm2", "", "FormFactor.Devices", "\"Desktop\""},
    {"VantrelViewport1", "TVantrelViewport", "Form2", "DesignPosition.Point", "\"(0,-5,-10)\""},
    {"VantrelViewport1", "TVantrelViewport", "Form2", "RendererType", "\"ForwardRenderer\""},
    {"VantrelViewport1", "TVantrelViewport", "Form2", "ManualRendering", "false"},
    {"VantrelViewport1", "TVantrelViewport", "Form2", "UseFixedFrameRate", "true"},
    {"VantrelViewport1", "TVantrelViewport", "Form2", "FixedFrameRate", "60"},
    {"VantrelViewport1", "TVantrelViewport", "Form2", "FrustumCulling", "true"},
    {"VantrelViewport1", "TVantrelViewport", "Form2", "HighRes", "false"},
    {"VantrelViewport1", "TVantrelViewport", "Form2", "Fog", "false"},
    {"VantrelViewport1", "TVantrelViewport", "Form2", "FogDensity", "0.001"},
    {"VantrelViewport1", "TVantrelViewport", "Form2", "FogStart", "100"},
    {"VantrelViewport1", "TVantrelViewport", "Form2", "FogEnd", "500"},
    {"VantrelViewport1", "TVantrelViewport", "Form2", "FogColor", "4278190080"},
    {"VantrelViewport1", "TVantrelViewport", "Form2", "TranslucentSaturation", "1.5"},
    {"VantrelViewport1", "TVantrelViewport", "Form2", "EmissiveBlur", "0"},
    {"VantrelViewport1", "TVantrelViewport", "Form2", "GlobalIllumDetail", "0"},
    {"VantrelViewport1", "TVantrelViewport", "Form2", "GlobalIllumSoftness", "1"},
    {"VantrelViewport1", "TVantrelViewport", "Form2", "ShadowStrength", "0.4"},
    {"VantrelViewport1", "TVantrelViewport", "Form2", "FXAA", "1"},
    {"VantrelViewport1", "TVantrelViewport", "Form2", "Align", "\"Client\""},
    {"VantrelViewport1", "TVantrelViewport", "Form2", "Camera", "\"VantrelCamera1\""},
    {"VantrelViewport1", "TVantrelViewport", "Form2", "Color", "4278190080"},
    {"VantrelViewport1", "TVantrelViewport", "Form2", "Multisample", "\"TwoSamples\""},
    {"VantrelViewport1", "TVantrelViewport", "Form2", "Width", "749"},
    {"VantrelViewport1", "TVantrelViewport", "Form2", "Height", "534"},
    {"VantrelViewport1", "TVantrelViewport", "Form2", "UsingDesignCamera", "false"},
    {"Dummy1", "TDummy", "VantrelViewport1", "Position.Point", "\"(0,-5,0)\""},
    {"Dummy1", "TDummy", "VantrelViewport1", "Width", "1"},
    {"Dummy1", "TDummy", "VantrelViewport1", "Height", "1"},
    {"Dummy1", "TDummy", "VantrelViewport1", "Depth", "1"},
    {"VantrelCamera1", "TVantrelCamera", "Dummy1", "AngleOfView", "45"},
    {"VantrelCamera1", "TVantrelCamera", "Dummy1", "Target", "\"Dummy1\""},
    {"VantrelCamera1", "TVantrelCamera", "Dummy1", "Position.Point", "\"(0,-15,-25)\""},
    {"VantrelCamera1", "TVantrelCamera", "Dummy1", "Width", "1"},
    {"VantrelCamera1", "TVantrelCamera", "Dummy1", "Height", "1"},
    {"VantrelCamera1", "TVantrelCamera", "Dummy1", "Depth", "1"},
    {"VantrelCamera1", "TVantrelCamera", "Dummy1", "FOV", "45"},
    {"VantrelCamera1", "TVantrelCamera", "Dummy1", "NearPlane", "1"},
    {"VantrelCamera1", "TVantrelCamera", "Dummy1", "FarPlane", "10000"},
    {"VantrelLight1", "TVantrelLight", "VantrelCamera1", "Color", "4294967295"},
    {"VantrelLight1", "TVantrelLight", "VantrelCamera1", "LightType", "\"Point\""},
    {"VantrelLight1", "TVantrelLight", "VantrelCamera1", "SpotCutOff", "180"},
    {"VantrelLight1", "TVantrelLight", "VantrelCamera1", "Width", "1"},
    {"VantrelLight1", "TVantrelLight", "VantrelCamera1", "Height", "1"},
    {"VantrelLight1", "TVantrelLight", "VantrelCamera1", "Depth", "1"},
    {"VantrelLight1", "TVantrelLight", "VantrelCamera1", "Intensity", "1"},
    {"VantrelLight1", "TVantrelLight", "VantrelCamera1", "ConstantAttenuation", "1"},
    {"VantrelLight1", "TVantrelLight", "VantrelCamera1", "ScatteringIntensity", "0.1"},
    {"VantrelLight1", "TVantrelLight", "VantrelCamera1", "ScatteringExposure", "0.0034"},
    {"VantrelLight1", "TVantrelLight", "VantrelCamera1", "ScatteringDecay", "1"},
    {"VantrelLight1", "TVantrelLight", "VantrelCamera1", "ScatteringDensity", "0.84"},
    {"VantrelTerrain1", "TVantrelTerrain", "VantrelViewport1", "HitTest", "true"},
    {"VantrelTerrain1", "TVantrelTerrain", "VantrelViewport1", "Width", "100"},
    {"VantrelTerrain1", "TVantrelTerrain", "VantrelViewport1", "Height", "5"},
    {"VantrelTerrain1", "TVantrelTerrain", "VantrelViewport1", "Depth", "100"},
    {"VantrelTerrain1", "TVantrelTerrain", "VantrelViewport1", "Opaque", "true"},
    {"VantrelTerrain1", "TVantrelTerrain", "VantrelViewport1", "FrustumCullingCheck", "true"},
    {"VantrelTerrain1", "TVantrelTerrain", "VantrelViewport1", "WrapMode", "\"Original\""},
    {"VantrelTerrain1", "TVantrelTerrain", "VantrelViewport1", "MaterialSource",
     "\"VantrelTerrainMaterialSource1\""},
    {"VantrelTerrain1", "TVantrelTerrain", "VantrelViewport1", "TwoFace", "false"},
    {"VantrelTerrain1", "TVantrelTerrain", "VantrelViewport1", "ResolutionX", "128"},
    {"VantrelTerrain1", "TVantrelTerrain", "VantrelViewport1", "ResolutionY", "128"},
    {"VantrelTerrain1", "TVantrelTerrain", "VantrelViewport1", "HeightScale", "1"},
    {"VantrelTerrain1", "TVantrelTerrain", "VantrelViewport1", "Smoothing", "0"},
    {"VantrelTerrain1", "TVantrelTerrain", "VantrelViewport1", "ShowVertices", "false"},
    {"VantrelTerrain1", "TVantrelTerrain", "VantrelViewport1", "ShowGrid", "false"},
    {"VantrelTerrain1", "TVantrelTerrain", "VantrelViewport1", "VerticeColor", "4294967040"},
    {"VantrelTerrain1", "TVantrelTerrain", "VantrelViewport1", "StaticBuffering", "true"},
    {"VantrelTerrain1", "TVantrelTerrain", "VantrelViewport1", "AutoDecimate", "false"},
    {"VantrelTerrainMaterialSource1", "TVantrelTerrainMaterialSource", "VantrelTerrain1", "ShadingModel",
     "\"smLambert\""},
    {"VantrelTerrainMaterialSource1", "TVantrelTerrainMaterialSource", "VantrelTerrain1", "ShadingIntensity",
     "1"},
    {"VantrelTerrainMaterialSource1", "TVantrelTerrainMaterialSource", "VantrelTerrain1", "Brightness", "1"},
    {"VantrelTerrainMaterialSource1", "TVantrelTerrainMaterialSource", "VantrelTerrain1", "MeasureTime",
     "false"},
    {"VantrelTerrainMaterialSource1", "TVantrelTerrainMaterialSource", "VantrelTerrain1", "Color",
     "4294967295"},
    {"VantrelTerrainMaterialSource1", "TVantrelTerrainMaterialSource", "VantrelTerrain1", "Diffuse",
     "4294967295"},
    {"VantrelTerrainMaterialSource1", "TVantrelTerrainMaterialSource", "VantrelTerrain1", "Emissive",
     "4278190080"},
    {"VantrelTerrainMaterialSource1", "TVantrelTerrainMaterialSource", "VantrelTerrain1", "Ambient",
     "4286611584"},
    {"VantrelTerrainMaterialSource1", "TVantrelTerrainMaterialSource", "VantrelTerrain1", "Specular",
     "4290756543"},
    {"VantrelTerrainMaterialSource1", "TVantrelTerrainMaterialSource", "VantrelTerrain1", "Shininess", "32"},
    {"VantrelTerrainMaterialSource1", "TVantrelTerrainMaterialSource", "VantrelTerrain1", "ClippingColor",
     "0"},
    {"VantrelTerrainMaterialSource1", "TVantrelTerrainMaterialSource", "VantrelTerrain1", "NormalIntensity",
     "1"},
    {"VantrelTerrainMaterialSource1", "TVantrelTerrainMaterialSource", "VantrelTerrain1",
     "InverseNormalMapping", "false"},
    {"VantrelTerrainMaterialSource1", "TVantrelTerrainMaterialSource", "VantrelTerrain1", "ParallaxLevels",
     "16"},
    {"VantrelTerrainMaterialSource1", "TVantrelTerrainMaterialSource", "VantrelTerrain1", "MetallicBias",
     "1"},
    {"VantrelTerrainMaterialSource1", "TVantrelTerrainMaterialSource", "VantrelTerrain1", "RoughnessBias",
     "1"},
    {"VantrelTerrainMaterialSource1", "TVantrelTerrainMaterialSource", "VantrelTerrain1", "AOBias", "0.5"},
    {"VantrelTerrainMaterialSource1", "TVantrelTerrainMaterialSource", "VantrelTerrain1", "NearLimit", "1"},
    {"VantrelTerrainMaterialSource1", "TVantrelTerrainMaterialSource", "VantrelTerrain1", "FarLimit", "1000"},
    {"VantrelTerrainMaterialSource1", "TVantrelTerrainMaterialSource", "VantrelTerrain1", "Shadows", "false"},
    {"VantrelTerrainMaterialSource1", "TVantrelTerrainMaterialSource", "VantrelTerrain1", "ShadowMethod",
     "\"ShadowMapping\""},
    {"VantrelTerrainMaterialSource1", "TVantrelTerrainMaterialSource", "VantrelTerrain1", "Reflections",
     "false"},
    {"VantrelTerrainMaterialSource1", "TVantrelTerrainMaterialSource", "VantrelTerrain1", "Refractions",
     "false"},
    {"VantrelTerrainMaterialSource1", "TVantrelTerrainMaterialSource", "VantrelTerrain1", "Environment",
     "false"},
    {"VantrelTerrainMaterialSource1", "TVantrelTerrainMaterialSource", "VantrelTerrain1", "VertexShader",
     "[\"void VertexShader(inout TLocals DATA){\",\"\",\"}\"]"},
    {"VantrelTerrainMaterialSource1", "TVantrelTerrainMaterialSource", "VantrelTerrain1", "SurfaceShader",
     "[\"void SurfaceShader(inout TLocals DATA){\",\"\",\"}\"]"},
    {"VantrelTerrainMaterialSource1", "TVantrelTerrainMaterialSource", "VantrelTerrain1", "UseLighting",
     "true"},
    {"VantrelTerrainMaterialSource1", "TVantrelTerrainMaterialSource", "VantrelTerrain1", "UseSpecular",
     "true"},
    {"VantrelTerrainMaterialSource1", "TVantrelTerrainMaterialSource", "VantrelTerrain1", "UseTexturing",
     "true"},
    {"VantrelTerrainMaterialSource1", "TVantrelTerrainMaterialSource", "VantrelTerrain1", "UseTexture0",
     "false"},
    {"VantrelTerrainMaterialSource1", "TVantrelTerrainMaterialSource", "VantrelTerrain1", "UseVertexColor",
     "false"},
    {"VantrelTerrainMaterialSource1", "TVantrelTerrainMaterialSource", "VantrelTerrain1", "UseColorClipping",
     "false"},
    {"VantrelTerrainMaterialSource1", "TVantrelTerrainMaterialSource", "VantrelTerrain1", "Bitmaps[0].Name",
     "\"Layer0\""},
    {"VantrelTerrainMaterialSource1", "TVantrelTerrainMaterialSource", "VantrelTerrain1",
     "Bitmaps[0].TilingX", "8"},
    {"VantrelTerrainMaterialSource1", "TVantrelTerrainMaterialSource", "VantrelTerrain1",
     "Bitmaps[0].TilingY", "8"},
    {"VantrelTerrainMaterialSource1", "TVantrelTerrainMaterialSource", "VantrelTerrain1",
     "Bitmaps[0].MinHeight", "0.1"},
    {"VantrelTerrainMaterialSource1", "TVantrelTerrainMaterialSource", "VantrelTerrain1",
     "Bitmaps[0].MaxHeight", "-0.5"},
    {"VantrelTerrainMaterialSource1", "TVantrelTerrainMaterialSource", "VantrelTerrain1",
     "Bitmaps[0].LowTransition", "0.2"},
    {"VantrelTerrainMaterialSource1", "TVantrelTerrainMaterialSource", "VantrelTerrain1",
     "Bitmaps[0].HighTransition", "0.2"},
    {"VantrelTerrainMaterialSource1", "TVantrelTerrainMaterialSource", "VantrelTerrain1", "Bitmaps[1].Name",
     "\"Layer1\""},
    {"VantrelTerrainMaterialSource1", "TVantrelTerrainMaterialSource", "VantrelTerrain1",
     "Bitmaps[1].TilingX", "4"},
    {"VantrelTerrainMaterialSource1", "TVantrelTerrainMaterialSource", "VantrelTerrain1",
     "Bitmaps[1].TilingY", "4"},
    {"VantrelTerrainMaterialSource1", "TVantrelTerrainMaterialSource", "VantrelTerrain1",
     "Bitmaps[1].MinHeight", "-0.5"},
    {"VantrelTerrainMaterialSource1", "TVantrelTerrainMaterialSource", "VantrelTerrain1",
     "Bitmaps[1].MaxHeight", "-1.1"},
    {"VantrelTerrainMaterialSource1", "TVantrelTerrainMaterialSource", "VantrelTerrain1",
     "Bitmaps[1].LowTransition", "0.2"},
    {"VantrelTerrainMaterialSource1", "TVantrelTerrainMaterialSource", "VantrelTerrain1",
     "Bitmaps[1].HighTransition", "0.2"},
    {"VantrelSkyBox1", "TVantrelSkyBox", "VantrelViewport1", "HitTest", "false"},
    {"VantrelSkyBox1", "TVantrelSkyBox", "VantrelViewport1", "Scale.Point", "\"(1,-1,1)\""},
    {"VantrelSkyBox1", "TVantrelSkyBox", "VantrelViewport1", "Width", "100"},
    {"VantrelSkyBox1", "TVantrelSkyBox", "VantrelViewport1", "Height", "100"},
    {"VantrelSkyBox1", "TVantrelSkyBox", "VantrelViewport1", "Depth", "100"},
    {"VantrelSkyBox1", "TVantrelSkyBox", "VantrelViewport1", "Opaque", "true"},
    {"VantrelSkyBox1", "TVantrelSkyBox", "VantrelViewport1", "TwoSide", "true"},
    {"VantrelSkyBox1", "TVantrelSkyBox", "VantrelViewport1", "FrustumCullingCheck", "false"},
    {"VantrelSkyBox1", "TVantrelSkyBox", "VantrelViewport1", "WrapMode", "\"Original\""},
    {"VantrelSkyBox1", "TVantrelSkyBox", "VantrelViewport1", "Mode", "\"ProceduralSkyBox\""},
    {"VantrelSkyBox1", "TVantrelSkyBox", "VantrelViewport1", "AllowFog", "true"},
    {"VantrelSkyBox1", "TVantrelSkyBox", "VantrelViewport1", "CrescentMoon", "0.03"},
    {"VantrelSkyBox1", "TVantrelSkyBox", "VantrelViewport1", "Crescent", "true"},
    {"VantrelSkyBox1", "TVantrelSkyBox", "VantrelViewport1", "CrescentOfsX", "-0.5"},
    {"VantrelSkyBox1", "TVantrelSkyBox", "VantrelViewport1", "MoonSurface", "0.5"},
    {"VantrelSkyBox1", "TVantrelSkyBox", "VantrelViewport1", "DepolarizationFactor", "0.01"},
    {"VantrelSkyBox1", "TVantrelSkyBox", "VantrelViewport1", "Diffuse", "4294967295"},
    {"VantrelSkyBox1", "TVantrelSkyBox", "VantrelViewport1", "Emissive", "3355647"},
    {"VantrelSkyBox1", "TVantrelSkyBox", "VantrelViewport1", "Luminance", "1.1735"},
    {"VantrelSkyBox1", "TVantrelSkyBox", "VantrelViewport1", "MieCoefficient", "0.0191"},
    {"VantrelSkyBox1", "TVantrelSkyBox", "VantrelViewport1", "MieDirectionalG", "0.793"},
    {"VantrelSkyBox1", "TVantrelSkyBox", "VantrelViewport1", "MieV", "4.042"},
    {"VantrelSkyBox1", "TVantrelSkyBox", "VantrelViewport1", "MieZenithLength", "1600"},
    {"VantrelSkyBox1", "TVantrelSkyBox", "VantrelViewport1", "MieKCoefficientX", "0.686"},
    {"VantrelSkyBox1", "TVantrelSkyBox", "VantrelViewport1", "MieKCoefficientY", "0.678"},
    {"VantrelSkyBox1", "TVantrelSkyBox", "VantrelViewport1", "MieKCoefficientZ", "0.666"},
    {"VantrelSkyBox1", "TVantrelSkyBox", "VantrelViewport1", "MieKCoefficientW", "1"},
    {"VantrelSkyBox1", "TVantrelSkyBox", "VantrelViewport1", "PrimariesA", "4e-7"},
    {"VantrelSkyBox1", "TVantrelSkyBox", "VantrelViewport1", "PrimariesB", "5e-7"},
    {"VantrelSkyBox1", "TVantrelSkyBox", "VantrelViewport1", "PrimariesC", "7e-7"},
    {"VantrelSkyBox1", "TVantrelSkyBox", "VantrelViewport1", "NumMolecules", "2.542e25"},
    {"VantrelSkyBox1", "TVantrelSkyBox", "VantrelViewport1", "Rayleigh", "6.77"},
    {"VantrelSkyBox1", "TVantrelSkyBox", "VantrelViewport1", "RayleighZenithLength", "1425"},
    {"VantrelSkyBox1", "TVantrelSkyBox", "VantrelViewport1", "RefractiveIndex", "1.000633"},
    {"VantrelSkyBox1", "TVantrelSkyBox", "VantrelViewport1", "SunAngularDiameterDegrees", "0.1"},
    {"VantrelSkyBox1", "TVantrelSkyBox", "VantrelViewport1", "SunIntensityFactor", "2069"},
    {"VantrelSkyBox1", "TVantrelSkyBox", "VantrelViewport1", "SunIntensityFalloffSteepness", "2.26"},
    {"VantrelSkyBox1", "TVantrelSkyBox", "VantrelViewport1", "TonemapWeighting", "10"},
    {"VantrelSkyBox1", "TVantrelSkyBox", "VantrelViewport1", "Turbidity", "4.75"},
    {"VantrelSkyBox1", "TVantrelSkyBox", "VantrelViewport1", "Inclination", "0.4"},
    {"VantrelSkyBox1", "TVantrelSkyBox", "VantrelViewport1", "Azimuth", "0.22"},
    {"VantrelSkyBox1", "TVantrelSkyBox", "VantrelViewport1", "StarDensity", "100"},
    {"VantrelSkyBox1", "TVantrelSkyBox", "VantrelViewport1", "StarProbe", "0.9"},
    {"VantrelSkyBox1", "TVantrelSkyBox", "VantrelViewport1", "StarSize", "3"},
    {"VantrelSkyBox1", "TVantrelSkyBox", "VantrelViewport1", "StarSpark", "0.2"},
    {"VantrelSkyBox1", "TVantrelSkyBox", "VantrelViewport1", "StarBrightness", "3"},
    {"VantrelSkyBox1", "TVantrelSkyBox", "VantrelViewport1", "StarColor", "4294967295"},
    {"VantrelSkyBox1", "TVantrelSkyBox", "VantrelViewport1", "CloudColor", "4294967295"},
    {"VantrelSkyBox1", "TVantrelSkyBox", "VantrelViewport1", "CloudIterations", "4"},
    {"VantrelSkyBox1", "TVantrelSkyBox", "VantrelViewport1", "CloudFrequency", "0.02"},
    {"VantrelSkyBox1", "TVantrelSkyBox", "VantrelViewport1", "CloudAmplitude", "4"},
    {"VantrelLayer3D1", "TVantrelLayer3D", "VantrelViewport1", "Shading", "\"lsFlat\""},
    {"VantrelLayer3D1", "TVantrelLayer3D", "VantrelViewport1", "Width", "8"},
    {"VantrelLayer3D1", "TVantrelLayer3D", "VantrelViewport1", "Height", "12"},
    {"VantrelLayer3D1", "TVantrelLayer3D", "VantrelViewport1", "Position.Point", "\"(0,-8,0)\""},
    {"VantrelLayer3D1", "TVantrelLayer3D", "VantrelViewport1", "Resolution", "50"},
    {"VantrelLayer3D1", "TVantrelLayer3D", "VantrelViewport1", "StyleLookup", "\"backgroundstyle\""},
    {"VantrelLayer3D1", "TVantrelLayer3D", "VantrelViewport1", "Transparency", "true"},
    {"Image1", "TImage", "VantrelLayer3D1", "Align", "\"Client\""},
    {"Image1", "TImage", "VantrelLayer3D1", "Width", "400"},
    {"Image1", "TImage", "VantrelLayer3D1", "Height", "600"},
    {"SpeedButton1", "TSpeedButton", "Image1", "Align", "\"Top\""},
    {"SpeedButton1", "TSpeedButton", "Image1", "Margins.Top", "16"},
    {"SpeedButton1", "TSpeedButton", "Image1", "Position.Y", "112"},
    {"SpeedButton1", "TSpeedButton", "Image1", "Width", "400"},
    {"SpeedButton1", "TSpeedButton", "Image1", "Height", "40"},
    {"SpeedButton1", "TSpeedButton", "Image1", "Text", "\"Play\""},
    {"SpeedButton1", "TSpeedButton", "Image1", "TextSettings.Size", "32"},
    {"SpeedButton1", "TSpeedButton", "Image1", "TextSettings.Bold", "true"},
    {"SpeedButton1", "TSpeedButton", "Image1", "TextSettings.FontColor", "4294967295"},
    {"SpeedButton2", "TSpeedButton", "Image1", "Align", "\"Top\""},
    {"SpeedButton2", "TSpeedButton", "Image1", "Margins.Top", "32"},
    {"SpeedButton2", "TSpeedButton", "Image1", "Position.Y", "184"},
    {"SpeedButton2", "TSpeedButton", "Image1", "Width", "400"},
    {"SpeedButton2", "TSpeedButton", "Image1", "Height", "40"},
    {"SpeedButton2", "TSpeedButton", "Image1", "Text", "\"Credits\""},
    {"SpeedButton2", "TSpeedButton", "Image1", "TextSettings.Size", "32"},
    {"SpeedButton2", "TSpeedButton", "Image1", "TextSettings.Bold", "true"},
    {"SpeedButton2", "TSpeedButton", "Image1", "TextSettings.FontColor", "4294967295"},
    {"SpeedButton3", "TSpeedButton", "Image1", "Align", "\"Top\""},
    {"SpeedButton3", "TSpeedButton", "Image1", "Margins.Top", "32"},
    {"SpeedButton3", "TSpeedButton", "Image1", "Position.Y", "256"},
    {"SpeedButton3", "TSpeedButton", "Image1", "Width", "400"},
    {"SpeedButton3", "TSpeedButton", "Image1", "Height", "40"},
    {"SpeedButton3", "TSpeedButton", "Image1", "Text", "\"Quit\""},
    {"SpeedButton3", "TSpeedButton", "Image1", "TextSettings.Size", "32"},
    {"SpeedButton3", "TSpeedButton", "Image1", "TextSettings.Bold", "true"},
    {"SpeedButton3", "TSpeedButton", "Image1", "TextSettings.FontColor", "4294967295"},
    {"Image2", "TImage", "Image1", "Align", "\"MostTop\""},
    {"Image2", "TImage", "Image1", "Width", "400"},
    {"Image2", "TImage", "Image1", "Height", "96"},
};

TEST_F(DemoForm, ReadsEveryComponentWithItsClassParentAndStoredValues) {
    // Has to be the form before OnCreate, since the rows describe stored values and not those the
    // program changes at start.
    TForm2& form = ReadOnly();
    for (const TStoredValue& row : CStored) {
        // A failure inside the loop is reported with the row it belongs to, such as
        // "Dummy1.Width"; without this, every row would fail at the same source line.
        SCOPED_TRACE(std::string(row.Component) + "." + row.Path);
        // The comparison goes through std::string because two const char pointers would be
        // compared by address, not by content.
        TComponent* component =
            row.Component == std::string("Form2") ? &form : form.FindComponent(row.Component);
        // Ends the test rather than the row, as the lines below dereference the component.
        ASSERT_NE(component, nullptr);
        EXPECT_EQ(component->ClassName(), row.Class);
        // Ownership is flat while the tree is nested: the light sits under the camera and the
        // camera under the dummy, yet the form owns all of them. The form in turn is owned by the
        // application.
        EXPECT_EQ(component->Owner(),
                  row.Component == std::string("Form2") ? static_cast<TComponent*>(FApp.get()) : &form);
        // A component that is not a TFmxObject has no parent to ask for. The cast then gives null,
        // the parent stays null and the name compares as empty, which is what a row with an empty
        // Parent expects.
        auto* node = dynamic_cast<TFmxObject*>(component);
        const TFmxObject* parent = node ? node->Parent() : nullptr;
        EXPECT_EQ(parent ? parent->Name() : std::string(), row.Parent);
        // Resolves the row's path on the live component, so the check covers what the reader
        // actually set and not the text it read from.
        const auto value = ValueAt(component, row.Path);
        // A path that cannot be resolved stops the test here, before the value is used for the
        // comparison and its message.
        ASSERT_NE(value, nullptr);
        EXPECT_TRUE(SameValue(*value, row.Json)) << value->ToJSON() << " stored " << row.Json;
    }
    // Checked outside the table. Family alone is left to the style, which fits the rows that store
    // size 32, bold and a font colour for the buttons: those three come from the form.
    EXPECT_EQ(form.SpeedButton1->StyledSettings(), TStyledSettings{TStyledSetting::Family});
    EXPECT_EQ(form.SpeedButton3->StyledSettings(), TStyledSettings{TStyledSetting::Family});
    // The rows cover items 0 and 1; the count shows that reading produced no additional item.
    EXPECT_EQ(form.VantrelTerrainMaterialSource1->Bitmaps()->Count(), 2);
}

// Each picture of the form against the file the asset script wrote it from.
TEST_F(DemoForm, PicturesAreTheAssetFiles) {
    // The pictures are compared as they were read, before FormCreate has run.
    TForm2& form = ReadOnly();
    auto* sky = form.VantrelSkyBox1;
    auto* pool = form.VantrelTerrainMaterialSource1->Bitmaps();
    // Pairs each file with the picture of the component that should hold it. Two sides of the sky
    // box swapped in the form would therefore fail, even though all six have the same size.
    const struct {
        const char* File;
        // Points into the component that owns the bitmap; nothing is copied, so the form has to
        // outlive the array.
        const TBitmap* Picture;
        // The sizes are written out instead of taken from the file, so a file and a form picture
        // that changed together would still be noticed. They are pixel sizes and independent of
        // the control: the menu picture is 480 by 800 while Image1 measures 400 by 600.
        int Width, Height;
    } pictures[] = {
        {"heightmap.png", form.VantrelTerrain1->HeightMap(), 512, 512},
        {"layer0.png", static_cast<Vantrel::TVantrelBitmapPoolEntry*>(pool->Items(0))->Bitmap(), 512, 512},
        {"layer1.png", static_cast<Vantrel::TVantrelBitmapPoolEntry*>(pool->Items(1))->Bitmap(), 512, 512},
        {"sky-front.png", sky->GetFrontSide(), 512, 512},
        {"sky-back.png", sky->GetBackSide(), 512, 512},
        {"sky-top.png", sky->GetTopSide(), 512, 512},
        {"sky-bottom.png", sky->GetBottomSide(), 512, 512},
        {"sky-left.png", sky->GetLeftSide(), 512, 512},
        {"sky-right.png", sky->GetRightSide(), 512, 512},
        {"menu.png", form.Image1->Bitmap(), 480, 800},
        {"title.png", form.Image2->Bitmap(), 480, 235},
    };
    for (const auto& p : pictures) {
        SCOPED_TRACE(p.File);
        // A picture the form lacks ends the test here, since the next lines dereference the
        // pointer.
        ASSERT_NE(p.Picture, nullptr);
        EXPECT_EQ(p.Picture->Width(), p.Width);
        EXPECT_EQ(p.Picture->Height(), p.Height);
        // A new bitmap for each file, so nothing of the previous picture can take part in the
        // comparison.
        TBitmap file;
        file.LoadFromFile(CTextures + p.File);
        // Compares the decoded pixels, so the way either side is compressed does not matter. The
        // comparison is made inside EXPECT_TRUE, which keeps a failure down to the message instead
        // of printing the pixel data of both pictures.
        EXPECT_TRUE(p.Picture->Bits() == file.Bits()) << "the form's picture differs from the file";
    }
}

TEST_F(DemoForm, TheFormFileBindsItsHandlersByName) {
    // Reading alone must bind the events. OnCreate is bound here as well but has not been called.
    TForm2& form = ReadOnly();
    // An event is equal to another when object and method agree. Building the expected one from
    // this form shows that the name was resolved to a method of this very instance.
    EXPECT_TRUE(form.OnCreate == TNotifyEvent(&form, &TForm2::FormCreate));
    EXPECT_TRUE(form.SpeedButton1->OnClick == TNotifyEvent(&form, &TForm2::SpeedButton1Click));
    EXPECT_TRUE(form.SpeedButton2->OnClick == TNotifyEvent(&form, &TForm2::SpeedButton2Click));
    EXPECT_TRUE(form.SpeedButton3->OnClick == TNotifyEvent(&form, &TForm2::SpeedButton3Click));
    // The frame step carries the elapsed seconds besides the sender, so it has an event type of
    // its own.
    EXPECT_TRUE(form.VantrelViewport1->OnFrameStep ==
                Vantrel::TVantrelViewport::TFrameStepEvent(&form, &TForm2::VantrelViewport1FrameStep));
}

TEST_F(DemoForm, FormCreateTakesTheTerrainAndItsSubMeshesOutOfHitTests) {
    // Make has already run FormCreate once, with no extra mesh under the terrain.
    TForm2& form = Make();
    EXPECT_FALSE(form.VantrelTerrain1->HitTest()) << "stored True, switched off by FormCreate";
    // Owned by the form like the other components. What makes it part of the terrain is the parent
    // set on the next line.
    auto* part = Create<Vantrel::TVantrelMesh>(&form);
    part->SetParent(form.VantrelTerrain1);
    // Set explicitly, so that the false found at the end must come from FormCreate and not from a
    // default.
    part->SetHitTest(true);
    // Called a second time by hand, because the first run took place before the part existed. The
    // terrain is already off by then and has to stay off.
    form.FormCreate(&form);
    EXPECT_FALSE(form.VantrelTerrain1->HitTest());
    EXPECT_FALSE(part->HitTest()) << "a sub-mesh of the terrain";
}

TEST_F(DemoForm, ViewportDrawsThroughTheFormsCameraNotTheDesignCamera) {
    TForm2& form = Make();
    // The stored switch must still be false after OnCreate; the two checks below depend on it.
    EXPECT_FALSE(form.VantrelViewport1->UsingDesignCamera());
    // The form text stores the camera as the name "VantrelCamera1". Pointer equality shows that
    // the name was resolved to the form's own camera object.
    EXPECT_EQ(form.VantrelViewport1->Camera(), form.VantrelCamera1);
    // The assigned camera and the one in effect are asked for separately, because the viewport
    // also knows a design camera that could take its place.
    EXPECT_EQ(form.VantrelViewport1->GetCurrentCamera(), form.VantrelCamera1);
}

TEST_F(DemoForm, MenuLayoutPutsTheTitleOnTopAndTheButtonsBelow) {
    TForm2& form = Make();
    // Lays the controls out at once, so the positions below can be read without drawing a frame.
    form.VantrelLayer3D1->SceneRealign();
    // The layer's size in its own units times its resolution: 8 * 50 is 400 across, and 12 * 50 is
    // 600 down in the next check.
    EXPECT_EQ(form.VantrelLayer3D1->LayerWidth(), 400);
    EXPECT_EQ(form.VantrelLayer3D1->LayerHeight(), 600);
    // Image1 is aligned to the client area and so fills the layer completely.
    EXPECT_EQ(form.Image1->Width(), 400);
    EXPECT_EQ(form.Image1->Height(), 600);
    // Image2 is aligned MostTop and therefore comes before the buttons, which are aligned Top in
    // the same parent.
    EXPECT_EQ(form.Image2->Position()->Y(), 0);
    EXPECT_EQ(form.Image2->Height(), 96);
    const struct {
        TSpeedButton* Button;
        // Each value follows from the one above it. The title ends at 96 and a margin of 16 gives
        // 112; that button is 40 high and the next margin is 32, which gives 184; the same step
        // again gives 256.
        float Y;
    } buttons[] = {{form.SpeedButton1, 112}, {form.SpeedButton2, 184}, {form.SpeedButton3, 256}};
    for (const auto& b : buttons) {
        // The caption names the button in a failure: Play, Credits or Quit.
        SCOPED_TRACE(b.Button->Text());
        EXPECT_EQ(b.Button->Position()->Y(), b.Y);
        // Top alignment stretches a button over the full width from the left edge, while the
        // stored height of 40 is kept.
        EXPECT_EQ(b.Button->Position()->X(), 0);
        EXPECT_EQ(b.Button->Width(), 400);
        EXPECT_EQ(b.Button->Height(), 40);
    }
}

// The frame step turns the dummy by 30 degrees a second of the time it is given, without
// wrapping; a pause (the main thread held by a message box) turns it by a quarter second's worth.
TEST_F(DemoForm, TheFrameStepTurnsTheDummyThirtyDegreesASecond) {
    TForm2& form = Make();
    // Traced at 30 degrees a second: 0.1 s adds 3, and a thirtieth of a second takes 359 to 360,
    // which is not folded back to 0. From -1, a quarter second adds 7.5 and gives 6.5. The last
    // case passes 12 s, but no more than a quarter second counts, so 10 becomes 17.5 and not 370.
    const struct {
        float From;
        double Seconds;
        float To;
    } cases[] = {{0, 0.1, 3},      {359, 1.0 / 30, 360},  {360, 0, 360},
                 {-1, 0.25, 6.5f}, {719.5f, 0.2, 725.5f}, {10, 12, 17.5f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.From);
        // Sets all three angles, so each case starts from its own From value whatever the previous
        // one left behind.
        form.Dummy1->RotationAngle()->SetPoint(TPoint3D(0, c.From, 0));
        // The event is called directly with a chosen time. No clock is involved, which lets a 12
        // second pause be tested without waiting.
        form.VantrelViewport1->OnFrameStep(form.VantrelViewport1, c.Seconds);
        // Compared with a tolerance for rounding, since a value such as 1.0 / 30 has no exact
        // binary form.
        EXPECT_FLOAT_EQ(form.Dummy1->RotationAngle()->Y(), c.To);
        // The step may turn the dummy about Y alone; the other two angles must keep their zeros
        // exactly.
        EXPECT_EQ(form.Dummy1->RotationAngle()->X(), 0);
        EXPECT_EQ(form.Dummy1->RotationAngle()->Z(), 0);
    }
}

// Off screen the program's run keeps its own time, 16 ms a frame, however long a frame takes to
// draw: frame k shows the scene at (k - 1) * 16 ms, the dummy turned by 30 degrees a second of
// that, by one step before each frame (an orbit in 750 frames). A timer's ticks, which came every
// 33 ms, turned it once every second or third frame.
TEST_F(DemoForm, AnOffScreenRunShowsEachFrameAtItsOwnTime) {
    // Serves both as the length of the run and as the number of frames, steps and paints expected
    // at the end.
    constexpr int CFrames = 40;
    // The run's back end in place of the fixture's until the end of the test.
    const std::unique_ptr<TWindowBackEnd> fixtureBackEnd =
        SetWindowBackEnd(std::make_unique<TOffscreenWindowBackEnd>(TOffscreenRun{CFrames, CFrames, ""}));
    // Taken with the run's back end in place and before the form is made. Frame 1 is expected at 0
    // ms, so reading the whole form must not advance this clock.
    const int64_t start = TTimerService::GetTicks();
    TForm2& form = Make();
    std::vector<std::pair<int64_t, float>> frames; // ms into the run, the dummy's angle as last painted
    form.OnPaint = [&](TObject*, TCanvas*, const TRectF&) {
        // Ten thousand ticks make a millisecond, so one tick is 100 nanoseconds.
        const int64_t ms = (TTimerService::GetTicks() - start) / 10'000;
        // A form may be painted more than once in a frame. Paints at the same millisecond belong
        // to one entry, and a new entry starts when the time has moved on. The test for an empty
        // list comes first, because back() needs an element.
        if (frames.empty() || frames.back().first != ms)
            frames.emplace_back(ms, 0.0f);
        // Overwrites the angle at each paint, so the entry ends up with what the frame showed
        // last.
        frames.back().second = form.Dummy1->RotationAngle()->Y();
    };
    int steps = 0;
    // A copy of the form's own handler, taken before the event is replaced. The wrapper below
    // calls this copy; going through the event again would make it call itself.
    const Vantrel::TVantrelViewport::TFrameStepEvent step = form.VantrelViewport1->OnFrameStep;
    // Counts the step and passes sender and seconds on unchanged, so the dummy still turns as in
    // the program.
    form.VantrelViewport1->OnFrameStep = [&](TObject* ASender, double ASeconds) {
        ++steps;
        step(ASender, ASeconds);
    };
    // Returns by itself when the back end has had its 40 frames, and nothing in the test has to
    // end the application.
    FApp->Run();
    EXPECT_EQ(FApp->RunFrames(), CFrames);
    // Exactly one step for each frame, the first included. That first step must add nothing,
    // because frame 1 is expected at angle 0.
    EXPECT_EQ(steps, CFrames);
    // The loop below indexes the list up to CFrames - 1, so a shorter list has to stop the test
    // here.
    ASSERT_EQ(frames.size(), std::size_t(CFrames));
    for (int k = 1; k <= CFrames; ++k) {
        SCOPED_TRACE(k);
        // Frame 1 is at 0 ms, frame 2 at 16 ms and frame 40 at 624 ms.
        const int64_t ms = (k - 1) * 16;
        EXPECT_EQ(frames[k - 1].first, ms);
        // Each 16 ms adds 0.48 degrees, so frame 2 shows 0.48 and frame 40 shows 18.72. The angle
        // is a float built up over many small steps, hence the tolerance.
        EXPECT_NEAR(frames[k - 1].second, TForm2::DegreesPerSecond * double(ms) / 1000, 1e-4);
    }
}

TEST_F(DemoForm, ButtonsShowTheirMessagesAndQuitEndsTheApplication) {
    TForm2& form = Make();
    // The click event is called directly with the button as its sender, so neither layout nor
    // mouse input takes part.
    form.SpeedButton1->OnClick(form.SpeedButton1);
    form.SpeedButton2->OnClick(form.SpeedButton2);
    // The texts arrive in the fixture's list, in the order of the clicks. The size is asserted
    // first because both entries are read by index.
    ASSERT_EQ(FMessages.size(), 2u);
    // The two escaped bytes are the UTF-8 form of U+00B4. The escape ends before the "s" because
    // that letter is not a hexadecimal digit.
    EXPECT_EQ(FMessages[0], "That\xC2\xB4s your job to do ;)") << "an acute accent, not an apostrophe";
    EXPECT_EQ(FMessages[1], "Powered by Vantrel3D");
    // Shows that the first two buttons leave the application running, so the change found below is
    // due to the third.
    EXPECT_FALSE(FApp->Terminated());
    form.SpeedButton3->OnClick(form.SpeedButton3);
    EXPECT_TRUE(FApp->Terminated());
    // Still two: Quit ends the application without a message of its own.
    EXPECT_EQ(FMessages.size(), 2u);
}

} // namespace
