// The default material source on the GL context: a form written and read back keeps pixels,
// settings, snippets and pass references; pass inputs reach the record and the pixels; pixels
// painted into a bitmap, or a picture file read into one, reach the sampler at the next draw.
#include "FakePasses.h"
#include "GlFixture.h"
#include "GlesContext.h"
#include "QuadTarget.h"
#include "TestText.h"
#include "ToolRunner.h"

#include "lib/context/Vantrel.Context.h"
#include "lib/materials/Vantrel.Material.Default.Source.h"
#include "lib/materials/Vantrel.Material.Default.h"
#include "lib/materials/Vantrel.Material.Lambert.h"
#include "lib/pipeline/Vantrel.Controller.h"
#include "platform/objects/Platform.Streaming.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace Vantrel;
using namespace Platform;
using VantrelTest::TFakeCustomDepthPass;
using VantrelTest::TFakeEnvironmentPass;
using VantrelTest::TFakeReflectionPass;
using VantrelTest::TFakeRefractionPass;
using VantrelTest::TFakeShadowMapPass;
using VantrelTest::TFakeVSMBlurPass;
using VantrelTest::TFakeVSMDepthPass;

namespace VantrelTest {
VANTREL_IMPLEMENT_FAKE_PASSES
}

namespace {

using VantrelTest::ShaderText;

using VantrelTest::BYTE_TOLERANCE;
using VantrelTest::TColor;
using VantrelTest::TQuadTarget;

class MaterialSourceGl : public VantrelTest::TGlesContextTest {};

::testing::AssertionResult Near(const TColor& AActual, const TColor& AExpected) {
    // All four channels are compared, alpha included, and the first one out of tolerance reports
    // both whole colours.
    for (int c = 0; c < 4; ++c)
        if (std::abs(AActual[c] - AExpected[c]) > BYTE_TOLERANCE)
            return ::testing::AssertionFailure()
                   << "(" << AActual[0] << ", " << AActual[1] << ", " << AActual[2] << ", " << AActual[3]
                   << ") expected (" << AExpected[0] << ", " << AExpected[1] << ", " << AExpected[2] << ", "
                   << AExpected[3] << ")";
    return ::testing::AssertionSuccess();
}

// Unlit: the surface shows diffuse times its base colour.
void SetUnlitWhite(TVantrelDefaultMaterialSource& ASource) {
    // With the other terms at zero and diffuse at 1, the base colour reaches the pixel unscaled,
    // so tests can compare with texture colours directly.
    ASource.SetEmissiveF({0, 0, 0, 0});
    ASource.SetAmbientF({0, 0, 0, 0});
    ASource.SetSpecularF({0, 0, 0, 0});
    ASource.SetDiffuseF({1, 1, 1, 1});
}

// A bitmap of one colour per column (0xAARRGGBB), drawn without filtering; the caller frees it.
TVantrelTextureBitmap* Columns(std::initializer_list<TAlphaColor> AColors) {
    // One pixel per colour and a single row, so a quad shows vertical bands of equal width, the
    // same at every height. Nearest filtering keeps the edges between them sharp.
    TVantrelTextureBitmap* bitmap = TVantrelTextureBitmap::Create(int(AColors.size()), 1);
    bitmap->SetMinFilter(TTextureFilter::Nearest);
    bitmap->SetMagFilter(TTextureFilter::Nearest);
    TBitmapData data;
    bitmap->Map(TMapAccess::Write, data);
    int x = 0;
    for (TAlphaColor color : AColors)
        data.SetPixel(x++, 0, color);
    bitmap->Unmap(data);
    return bitmap;
}

// Copies the raw bytes, so two bitmaps are compared by content and not by address.
std::vector<std::uint8_t> Pixels(TBitmap& ABitmap) {
    return {ABitmap.Bits().begin(), ABitmap.Bits().end()};
}

} // namespace

TEST_F(MaterialSourceGl, AFormWrittenAndReadBackRestoresTheSource) {
    // Non-default values of every published property but the pass references and the pool.
    struct TValueCase {
        const char* Name;
        const char* Json;
    };
    // Each value is spelled exactly as the writer puts it, because the same string is used to
    // build the form and then searched for in the written text. Colours are decimal: 4282400832 is
    // 0xFF404040, the ambient colour checked further down.
    const TValueCase values[] = {
        {"ShadingModel", R"("smLambert")"},
        {"ShadingIntensity", "2.5"},
        {"Brightness", "0.5"},
        {"MeasureTime", "true"},
        {"Diffuse", "4278255360"},
        {"Emissive", "4279504944"},
        {"Ambient", "4282400832"},
        {"Specular", "4286611584"},
        {"Shininess", "12"},
        {"ClippingColor", "2164195328"},
        {"NormalIntensity", "2"},
        {"InverseNormalMapping", "true"},
        {"ParallaxLevels", "32"},
        {"MetallicBias", "0.5"},
        {"RoughnessBias", "0.25"},
        {"AOBias", "0.5"},
        {"NearLimit", "2"},
        {"FarLimit", "500"},
        {"Shadows", "true"},
        {"ShadowMethod", R"("VarianceShadowMapping")"},
        {"Reflections", "true"},
        {"ReflectionPower", "0.5"},
        {"Refractions", "true"},
        {"RefractionPower", "0.25"},
        {"VertexShader", R"(["void VertexShader(inout TLocals DATA){","  DATA.Position.x += 0.0;","}"])"},
        {"SurfaceShader", R"(["void SurfaceShader(inout TLocals DATA){","  DATA.Alpha *= 1.0;","}"])"},
    };
    auto original = CreateOwned<TVantrelDefaultMaterialSource>(nullptr);
    original->SetName("Stone");
    // The passes are owned by the source, so they are saved inside its form and the references to
    // them can be found by name on reading.
    auto* shadow = Create<TFakeShadowMapPass>(original.get());
    shadow->SetName("Sun");
    auto* depth = Create<TFakeCustomDepthPass>(original.get());
    depth->SetName("Depth");
    auto* reflection = Create<TFakeReflectionPass>(original.get());
    reflection->SetName("Mirror");
    auto* refraction = Create<TFakeRefractionPass>(original.get());
    refraction->SetName("Water");
    // The text is left open here; the loop appends each property with a leading comma and the
    // closing brace is added at the read.
    std::string form = R"({"Class":"TVantrelDefaultMaterialSource","Name":"Stone")";
    for (const TValueCase& v : values)
        form += std::string(",\"") + v.Name + "\":" + v.Json;
    // Reads into the existing component instead of making a new one, so the passes it already owns
    // can be attached next.
    ReadComponentText(form + "}", original.get());
    original->SetMainShadowMapPass(shadow);
    original->SetDepthPass(depth);
    original->SetReflectionPass(reflection);
    original->SetRefractionPass(refraction);
    original->UpdateDefaultBitmaps(); // the depth pass switched the depth texture on
    // The two bitmaps differ in width and colours, so swapped entries would be noticed. The
    // half-transparent pixel checks that alpha comes back as well.
    TObjectPtr<TVantrelTextureBitmap> red(Columns({0xFFFF0000, 0x80FF0000}));
    TObjectPtr<TVantrelTextureBitmap> green(Columns({0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF}));
    original->Bitmaps()->SetDeclareAsArray(true); // taken up as the entries are added
    auto* first = original->Bitmaps()->Add();
    first->SetDisplayName("Detail");
    first->SetBitmap(red.get());
    first->SetTilingX(4);
    first->SetWrapS(TVantrelTextureWrap::Repeated);
    first->SetMagFilter(TTextureFilter::Nearest);
    auto* second = original->Bitmaps()->Add();
    second->SetDisplayName("Mask");
    second->SetBitmap(green.get());
    second->SetShaderKind(TContextShaderKind::VertexShader);
    second->SetBorderColor(0x80402010);

    const std::string text = WriteComponentText(original.get());
    // With the array flag set, "Bitmaps" is an object holding the flag and the items. The Lambert
    // test further down, which leaves the flag alone, finds a plain list instead.
    EXPECT_NE(text.find(R"("Bitmaps":{"DeclareAsArray":true,"Items":[)"), std::string::npos);
    for (const TValueCase& v : values)
        EXPECT_NE(text.find(std::string("\"") + v.Name + "\":" + v.Json), std::string::npos) << v.Name;
    EXPECT_EQ(text.find(R"("Color")"), std::string::npos) << "Diffuse's second name is not written";
    for (const char* reference : {R"("MainShadowMapPass":"Sun")", R"("DepthPass":"Depth")",
                                  R"("ReflectionPass":"Mirror")", R"("RefractionPass":"Water")"})
        EXPECT_NE(text.find(reference), std::string::npos) << reference;

    std::unique_ptr<TComponent, TFreeObject> copy(ReadComponentText(text, nullptr));
    auto* restored = dynamic_cast<TVantrelDefaultMaterialSource*>(copy.get());
    ASSERT_NE(restored, nullptr);
    // Writing the copy must give the same text, so whatever is lost or altered on reading shows up
    // here, even where no single check follows.
    EXPECT_EQ(WriteComponentText(restored), text);
    // SetMainShadowMapPass filled slot 0, so the reference is read back through the indexed
    // getter.
    EXPECT_EQ(restored->GetShadowMapPass(0)->Name(), "Sun");
    EXPECT_EQ(restored->GetDepthPass()->Name(), "Depth");
    // Depth mapping is not among the values above; it has to follow from the depth pass reference
    // being restored.
    EXPECT_TRUE(restored->DefaultMaterial()->GetDepthMapping());
    EXPECT_EQ(restored->GetShadingModel(), smLambert);
    EXPECT_EQ(restored->GetShadowMethod(), TVantrelShadowMethod::VarianceShadowMapping);
    EXPECT_EQ(restored->GetAmbient(), 0xFF404040u);
    // Asserted before the entry is dereferenced, so a missing entry ends the test instead of
    // crashing it.
    ASSERT_NE(restored->FindBitmapEntryByName("Detail"), nullptr);
    const TVantrelBitmapPoolEntry* detail = restored->FindBitmapEntryByName("Detail");
    const TVantrelBitmapPoolEntry* mask = restored->FindBitmapEntryByName("Mask");
    ASSERT_NE(mask, nullptr);
    EXPECT_EQ(Pixels(*detail->Bitmap()), Pixels(*red));
    EXPECT_EQ(Pixels(*mask->Bitmap()), Pixels(*green));
    EXPECT_EQ(detail->TilingX(), 4.0f);
    EXPECT_EQ(detail->GetWrapS(), TVantrelTextureWrap::Repeated);
    EXPECT_EQ(detail->Bitmap()->MagFilter(), TTextureFilter::Nearest);
    EXPECT_EQ(mask->ShaderKind(), TContextShaderKind::VertexShader);
    EXPECT_EQ(mask->GetBorderColor(), 0x80402010u);
    EXPECT_TRUE(restored->Bitmaps()->DeclareAsArray());
    // The sources are generated from the settings, snippets and bitmap entries, so equal text
    // means the copy would build the same program.
    EXPECT_EQ(ShaderText(restored->DefaultMaterial()->VertexShaderSource()),
              ShaderText(original->DefaultMaterial()->VertexShaderSource()));
    EXPECT_EQ(ShaderText(restored->DefaultMaterial()->FragmentShaderSource()),
              ShaderText(original->DefaultMaterial()->FragmentShaderSource()));
    // The two sources would also be equal if both had dropped the snippet, so its presence is
    // checked separately.
    EXPECT_NE(ShaderText(restored->DefaultMaterial()->FragmentShaderSource()).find("DATA.Alpha *= 1.0;"),
              std::string::npos);
}

TEST_F(MaterialSourceGl, BadFormsRaiseAClearErrorAndLeaveNothingBehind) {
    auto source = CreateOwned<TVantrelDefaultMaterialSource>(nullptr);
    source->SetName("Stone");
    source->Bitmaps()->Add()->SetDisplayName("Detail");
    TObjectPtr<TVantrelTextureBitmap> red(Columns({0xFFFF0000, 0xFF00FF00}));
    source->FindBitmapEntryByName("Detail")->SetBitmap(red.get());
    // A real form with a picture in it is the raw material for the truncated case.
    const std::string good = WriteComponentText(source.get());
    const auto png = good.find("\"PNG\":\"");
    ASSERT_NE(png, std::string::npos);
    // The search string "PNG":" is 7 characters long, so png + 7 is the first character of the
    // data. Keeping 40 characters leaves ten groups of four, which decode to 30 bytes, too few
    // even for a PNG's signature and header chunk (8 + 25).
    std::string truncated = good;
    // Cut the picture short (whole base64 quads, so the text still decodes).
    truncated.erase(png + 7 + 40, good.find('"', png + 7) - (png + 7 + 40));

    struct TCase {
        const char* Name;
        std::string Text;
        const char* Expected;
    };
    // The last member is the property name the error message has to contain, so that whoever reads
    // the error can find the bad spot in the form.
    const TCase cases[] = {
        {"an unknown enumeration name",
         R"({"Class":"TVantrelDefaultMaterialSource","Name":"Stone","ShadingModel":"smToon"})",
         "ShadingModel"},
        {"a snippet that is not a list of lines",
         R"({"Class":"TVantrelDefaultMaterialSource","Name":"Stone","VertexShader":"void"})", "VertexShader"},
        {"truncated pixels", truncated, "PNG"},
    };
    for (const TCase& c : cases) {
        // EReadError is the one type caught; any other exception leaves the loop and fails the
        // test.
        try {
            std::unique_ptr<TComponent, TFreeObject> read(ReadComponentText(c.Text, nullptr));
            // Adds a failure without returning, so the remaining cases still run. The unique_ptr
            // frees the component that should not have been read.
            ADD_FAILURE() << c.Name << " was read";
        } catch (const EReadError& e) {
            EXPECT_NE(e.Message().find(c.Expected), std::string::npos) << c.Name << ": " << e.Message();
        }
    }
}

TEST_F(MaterialSourceGl, PassInputsReachTheRecordAsTheirKindsSay) {
    TQuadTarget target(4);
    auto source = CreateOwned<TVantrelDefaultMaterialSource>(nullptr);
    auto* material = source->DefaultMaterial();
    source->SetShadows(true);
    // A reference into the material's own record, so what each later draw writes is seen through
    // it without fetching it again.
    auto& pass = material->ShaderData().PassData[0];
    // Differs from every matrix given to a pass. A field that still equals the marker after a draw
    // was not written by that draw.
    const TMatrix3D marker = TMatrix3D::CreateTranslation({7, 8, 9});
    auto* sun = Create<TFakeShadowMapPass>(source.get());
    sun->Matrix = TMatrix3D::CreateTranslation({1, 2, 3});
    auto* vsm = Create<TFakeVSMDepthPass>(source.get());
    vsm->Matrix = TMatrix3D::CreateTranslation({4, 5, 6});
    auto* blur = Create<TFakeVSMBlurPass>(source.get());
    // The blur pass is given no matrix of its own; slot 1 is expected to take the one of the depth
    // pass it reads from.
    blur->Input = vsm;
    auto* stray = Create<TFakeReflectionPass>(source.get());
    source->SetShadowMapPass(0, sun);
    source->SetShadowMapPass(1, blur);
    source->SetShadowMapPass(2, stray); // not a shadow kind: skipped
    for (int i = 0; i < 8; ++i)
        pass.ShadowMapMatrix[i] = marker;
    // Beyond the eight, or not a number: ignored by every step.
    source->SetInput("ShadowMapTexture9", sun);
    source->SetInput("ShadowMapTextureX", sun);
    // The record is filled during the draw, so the setters above have no effect on the matrices
    // until here.
    target.Draw(material);
    EXPECT_EQ(pass.ShadowMapMatrix[0], sun->Matrix * sun->Bias);
    // Both the matrix and the bias come from the blur's input.
    EXPECT_EQ(pass.ShadowMapMatrix[1], vsm->Matrix * vsm->Bias);
    // The stray pass left its slot as it was, and the empty slots 3 to 7 are checked the same way
    // below.
    EXPECT_EQ(pass.ShadowMapMatrix[2], marker);
    for (int i = 3; i < 8; ++i)
        EXPECT_EQ(pass.ShadowMapMatrix[i], marker) << i;

    // Reflection: the matrix only while the power is above 0 and the pass enabled.
    source->SetReflections(true);
    auto* mirror = Create<TFakeReflectionPass>(source.get());
    mirror->Matrix = TMatrix3D::CreateTranslation({0, 1, 0});
    source->SetReflectionPass(mirror);
    // Put back before the draws, so that each of the next two can show it was left alone. The
    // power has not been set yet at the first one.
    pass.ReflectTextureMatrix = marker;
    target.Draw(material);
    EXPECT_EQ(pass.ReflectTextureMatrix, marker) << "power 0";
    source->SetReflectionPower(0.5f);
    mirror->SetEnabled(false);
    target.Draw(material);
    EXPECT_EQ(pass.ReflectTextureMatrix, marker) << "disabled";
    mirror->SetEnabled(true);
    // With power above 0 and the pass enabled again, the matrix is written at last, multiplied by
    // the pass's bias.
    target.Draw(material);
    EXPECT_EQ(pass.ReflectTextureMatrix, mirror->Matrix * mirror->Bias);

    // Refraction: its matrix without the bias.
    source->SetRefractions(true);
    source->SetRefractionPower(0.5f);
    auto* water = Create<TFakeRefractionPass>(source.get());
    water->Matrix = TMatrix3D::CreateTranslation({0, 0, 2});
    // A bias that would be visible: had the draw multiplied it in, the record would not equal the
    // plain matrix expected below.
    water->Bias = marker;
    source->SetRefractionPass(water);
    target.Draw(material);
    EXPECT_EQ(pass.RefractTextureMatrix, water->Matrix);
}
TEST_F(MaterialSourceGl, AReflectionIsMixedInByItsPower) {
    TQuadTarget target(4);
    // One colour throughout, so the result does not depend on where the reflection is sampled.
    // Declared before the source, it is destroyed after the pass that refers to its texture.
    TObjectPtr<TVantrelTextureBitmap> blue(Columns({0xFF0000FF}));
    auto source = CreateOwned<TVantrelDefaultMaterialSource>(nullptr);
    SetUnlitWhite(*source);
    source->SetReflections(true);
    auto* mirror = Create<TFakeReflectionPass>(source.get());
    mirror->Output = blue->Texture();
    source->SetReflectionPass(mirror);
    for (double power : {0.0, 0.25, 1.0}) {
        source->SetReflectionPower(float(power));
        target.Draw(source->Material());
        // A mix of white and blue by the power: 0 leaves white, 0.25 gives (0.75, 0.75, 1) and 1
        // gives pure blue.
        const TColor expected{1 - power, 1 - power, 1, 1};
        EXPECT_TRUE(Near(target.Pixel(1, 1), expected)) << power;
        EXPECT_TRUE(Near(target.Pixel(3, 2), expected)) << power;
    }
}

// Under environment mapping the material's reflection matrix is the engine's one bias: a surface
// snippet that shows a fragment's position through it paints the quad [-1, 1]² from 0 to 1.
TEST_F(MaterialSourceGl, EnvironmentMappingCarriesTheBiasToItsPrograms) {
    // Compares addresses, not values: both names must refer to one object, so the two cannot drift
    // apart.
    EXPECT_EQ(&VANTREL_TEXTURE_BIAS_MATRIX, &C_BIAS_MATRIX) << "one bias for every pass";
    TQuadTarget target(8);
    auto source = CreateOwned<TVantrelDefaultMaterialSource>(nullptr);
    SetUnlitWhite(*source);
    source->SetEnvironment(true);
    auto* surroundings = Create<TFakeEnvironmentPass>(source.get());
    source->SetEnvironmentPass(surroundings);
    TStringList snippet;
    // The snippet replaces the base colour with the transformed position. Since the source is
    // unlit and white, the pixel then shows the result of the matrix directly.
    snippet.SetText("void SurfaceShader(inout TLocals DATA){\n"
                    "  vec4 l_Biased = _PassData[0]._ReflectTextureMatrix * vec4(DATA.TransfVertPos, 1.0);\n"
                    "  DATA.BaseColor = vec4(l_Biased.xyz / l_Biased.w, 1.0);\n"
                    "}");
    source->SetSurfaceShader(snippet);
    target.Draw(source->Material());
    for (const auto& [x, y] : {std::pair{1, 1}, {6, 1}, {2, 5}, {6, 6}}) {
        // Pixel centres of the 8 x 8 target at world x, y in [-1, 1], z = 0.
        const double wx = (x + 0.5) / 4 - 1, wy = (y + 0.5) / 4 - 1;
        // Pixel (1, 1) lies at 1.5 / 4 - 1 = -0.625, which the bias turns into 0.1875; pixel (6,
        // 1) has x = 0.625 and red 0.8125. Depth 0 becomes 0.5, hence the constant blue.
        EXPECT_TRUE(Near(target.Pixel(x, y), {wx / 2 + 0.5, wy / 2 + 0.5, 0.5, 1})) << x << "," << y;
    }
}

TEST_F(MaterialSourceGl, AShadowMapDarkensItsHalfToTheFloor) {
    TQuadTarget target(8);
    // Depth 0 on the left half (in shadow), 1 on the right.
    TObjectPtr<TVantrelTextureBitmap> map(Columns({0xFF000000, 0xFFFF0000}));
    auto source = CreateOwned<TVantrelDefaultMaterialSource>(nullptr);
    SetUnlitWhite(*source);
    source->SetShadingModel(smLambert);
    source->SetUseLighting(true);
    source->SetShadows(true);
    auto* sun = Create<TFakeShadowMapPass>(source.get());
    // The quad lies at z = 0, which the bias makes depth 0.5. That is behind the left column's 0
    // and so in shadow, and in front of the right column's 1 and so lit.
    sun->Output = map->Texture();
    // Light space is the quad's own; the engine's bias takes x, y and depth from [-1, 1] to [0, 1].
    sun->Bias = C_BIAS_MATRIX;
    source->SetMainShadowMapPass(sun);
    // The map is made from a white directional light shining along -z, the one the context has.
    auto* light = Create<TLight>(source.get());
    light->SetLightType(TLightType::Directional);
    light->RotationAngle()->SetY(180);
    // Ties the map to this light. The last part of the test depends on it, where a different light
    // must not be shadowed.
    sun->Caster = light;
    target.Context()->AddLight(TVantrelShaderLight::Create(light->LightDescription()));
    target.Draw(source->Material());
    for (int y : {1, 6}) {
        // x = 6 samples the lit half and x = 1 the shadowed one, both well away from the edge in
        // the middle. Two rows show that the split is by column only.
        const TColor lit = target.Pixel(6, y);
        const TColor shadowed = target.Pixel(1, y);
        // Guards the next check, which a black quad would pass as well, half of 0 being 0.
        EXPECT_GT(lit[0], 0.5);
        // Full shadow keeps half of the lit colour and leaves alpha as it is.
        EXPECT_TRUE(Near(shadowed, {lit[0] * 0.5, lit[1] * 0.5, lit[2] * 0.5, lit[3]})) << y;
    }
    // A map its pass does not hold drawn shadows nothing: the pass lost its target, is disabled,
    // or is a blur whose depth pass has no target.
    auto* moments = Create<TFakeVSMDepthPass>(source.get());
    auto* blur = Create<TFakeVSMBlurPass>(source.get());
    blur->Output = map->Texture();
    blur->Input = moments;
    moments->Caster = light;
    moments->Bias = C_BIAS_MATRIX;
    // Each function makes its case with true and undoes it with false. Undoing matters, because
    // the next case starts from a working sun pass.
    const std::pair<const char*, std::function<void(bool)>> undrawn[] = {
        {"without its target", [&](bool AOn) { sun->Output = AOn ? nullptr : map->Texture(); }},
        {"disabled", [&](bool AOn) { sun->SetEnabled(!AOn); }},
        {"a blur over a depth pass without its target",
         [&](bool AOn) {
             source->SetMainShadowMapPass(AOn ? static_cast<TVantrelRenderPassController*>(blur) : sun);
         }},
    };
    for (const auto& [name, make] : undrawn) {
        make(true);
        target.Draw(source->Material());
        // Left and right look the same, so no shadow is applied.
        EXPECT_TRUE(Near(target.Pixel(1, 1), target.Pixel(6, 1))) << name;
        make(false);
        target.Draw(source->Material());
        // Shows that the shadow comes back, so the pass is judged anew at each draw and a skipped
        // map is not dropped for good.
        EXPECT_FALSE(Near(target.Pixel(1, 1), target.Pixel(6, 1))) << name << ": drawn again";
    }
    // The one thing the blur was lacking. With its input drawn, the same pair of passes now casts
    // the shadow.
    moments->Output = map->Texture();
    source->SetMainShadowMapPass(blur);
    target.Draw(source->Material());
    EXPECT_FALSE(Near(target.Pixel(1, 1), target.Pixel(6, 1))) << "a blur over a drawn depth pass";
    // Back to the sun pass, so the next part changes nothing but the light.
    source->SetMainShadowMapPass(sun);

    // A light the map was not made from is not shadowed by it.
    target.Context()->ClearLights();
    TVantrelShaderLight other = TVantrelShaderLight::Create(light->LightDescription());
    // Built from the same description and then moved, so the position alone sets it apart from the
    // map's light.
    other.Position = {0, 0, 5, 1};
    target.Context()->AddLight(other);
    target.Draw(source->Material());
    EXPECT_TRUE(Near(target.Pixel(1, 1), target.Pixel(6, 1)));
    // The lights were added to the context and not to the source, so they are removed here by
    // hand.
    target.Context()->ClearLights();
}

// A texture from a picture file, given in code (a form holds pictures only inline): the file read
// into the source's Texture0 reaches the sampler, and a save keeps it in the form.
TEST_F(MaterialSourceGl, APictureFileReadIntoTexture0ReachesTheSamplerAndTheForm) {
    const VantrelTest::TTempFolder folder;
    const std::string file = folder / "green.png";
    TBitmap picture(2, 2);
    picture.Clear(0xFF00FF00);
    picture.SaveToFile(file);

    TQuadTarget target(4);
    auto source = CreateOwned<TVantrelLambertMaterialSource>(nullptr);
    SetUnlitWhite(*source);
    source->SetUseLighting(false);
    // Loads into the bitmap the source already holds. No texture switch is set here, unlike for
    // the plain source in the next test, so the Lambert source has to sample Texture0 by itself.
    source->GetTexture0()->LoadFromFile(file);
    target.Draw(source->Material());
    EXPECT_TRUE(Near(target.Pixel(2, 2), {0, 1, 0, 1}));

    const std::string text = WriteComponentText(source.get());
    // The form holds an entry for the picture itself, so the copy does not need the file.
    EXPECT_NE(text.find(R"("Bitmaps":[{"Name":"Texture0")"), std::string::npos) << text;
    TObjectPtr<TComponent> copy(ReadComponentText(text, nullptr));
    auto* read = dynamic_cast<TVantrelLambertMaterialSource*>(copy.get());
    ASSERT_NE(read, nullptr);
    TVantrelTextureBitmap* kept = read->GetTexture0();
    // Checked first, because the pixel read below is at (1, 1), the last one of the 2 x 2 picture.
    ASSERT_EQ(kept->Width(), 2);
    TBitmapData data;
    ASSERT_TRUE(kept->Map(TMapAccess::Read, data));
    EXPECT_EQ(data.GetPixel(1, 1), 0xFF00FF00u);
    kept->Unmap(data);
}

// The plain source stores no texture switches (they are public, not published), but it keeps a
// texture given in code: the entry "Texture0" its "Bitmaps" hold switches texturing on as the form
// is read, so the copy draws the picture (not white), hands it out, and writes the same text again.
TEST_F(MaterialSourceGl, ATextureGivenInCodeToThePlainSourceSurvivesASaveAndARead) {
    TQuadTarget target(4);
    auto source = CreateOwned<TVantrelDefaultMaterialSource>(nullptr);
    source->SetName("CrateMaterial");
    SetUnlitWhite(*source);
    source->SetUseLighting(false);
    // Both switches are set by hand here. As the form does not carry them, the copy can have them
    // on only because of the entry it reads.
    source->SetUseTexturing(true);
    source->SetUseTexture0(true);
    TObjectPtr<TVantrelTextureBitmap> green(Columns({0xFF00FF00, 0xFF00FF00}));
    source->SetTexture0(green.get());
    target.Draw(source->Material());
    // Asserted, since a round trip proves nothing if the original does not draw its picture.
    ASSERT_TRUE(Near(target.Pixel(2, 2), {0, 1, 0, 1}));

    const std::string text = WriteComponentText(source.get());
    TObjectPtr<TComponent> copy(ReadComponentText(text, nullptr));
    auto* read = dynamic_cast<TVantrelDefaultMaterialSource*>(copy.get());
    ASSERT_NE(read, nullptr);
    EXPECT_TRUE(read->GetUseTexturing());
    EXPECT_TRUE(read->GetUseTexture0());
    TVantrelTextureBitmap* kept = read->GetTexture0();
    ASSERT_NE(kept, nullptr);
    // The bytes are compared as well as the drawn pixel, so a copy with the right colour but
    // another size or format would fail.
    EXPECT_EQ(Pixels(*kept), Pixels(*green));
    target.Draw(read->Material());
    EXPECT_TRUE(Near(target.Pixel(2, 2), {0, 1, 0, 1})) << "the copy draws its picture";
    // Text equal to the first save shows that the picture survives a second round too, and not
    // just the first read.
    EXPECT_EQ(WriteComponentText(read), text) << "the next save keeps the picture";
}

TEST_F(MaterialSourceGl, PixelsPaintedIntoAnEntryReachTheSamplerAtTheNextDraw) {
    TQuadTarget target(4);
    auto source = CreateOwned<TVantrelDefaultMaterialSource>(nullptr);
    SetUnlitWhite(*source);
    source->SetUseTexture0(true);
    // No bitmap was given to the source: switching Texture0 on is enough for an entry of that
    // name, with a bitmap to paint into, to exist.
    TVantrelTextureBitmap* bitmap = source->FindBitmapByName("Texture0");
    ASSERT_NE(bitmap, nullptr);
    // The second colour is the real test. By then the bitmap has been drawn once as red, so green
    // appears only if the repainted pixels are taken up again.
    for (TAlphaColor color : {0xFFFF0000u, 0xFF00FF00u}) {
        // The 2D layer's way: size the bitmap, then paint into it.
        bitmap->SetSize(2, 2);
        bitmap->Clear(color);
        target.Draw(source->Material());
        const TAlphaColorF expected = TAlphaColorF::Create(color);
        EXPECT_TRUE(Near(target.Pixel(2, 2), {expected.R, expected.G, expected.B, 1})) << std::hex << color;
    }
}
