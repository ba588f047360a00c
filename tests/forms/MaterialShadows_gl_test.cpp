// Shadows on every material source that takes them, in the example's scene (a box on a ground
// under the sun, its shadow-map pass linked to the ground's material by "MainShadowMapPass"): the
// ground's class is swapped, the scene drawn with the pass drawing and disabled from two cameras,
// and the pixels the shadow darkens compared with the Lambert ground's. A form written
// before a material held an entry only for the shadow maps linked to it reads and draws as the
// build that wrote it drew it.
#include "GlFixture.h"
#include "OffscreenForms.h"
#include "TestPictures.h"
#include "lib/Vantrel.Engine.h"
#include "lib/materials/Vantrel.Material.Layered.h"
#include "lib/materials/Vantrel.Material.PBR.h"
#include "lib/pipeline/Vantrel.Controller.Passes.SMStoreDepth.h"
#include "lib/pipeline/Vantrel.Controller.Passes.VSMStoreDepth.h"
#include "lib/rendering/Vantrel.Viewport.h"
#include "lib/scene/Vantrel.Cube.h"
#include "platform/objects/Platform.Streaming.h"
#include "platform/objects/Platform.Threading.h"
#include "platform/runtime/Platform.Files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace Platform;
using namespace Vantrel;

constexpr int W = 320, H = 240;

std::string FileText(const std::string& AFile) {
    const std::vector<std::uint8_t> bytes = ReadFileBytes(AFile);
    return {bytes.begin(), bytes.end()};
}

std::string ReplacedIn(std::string AText, const std::string& AFrom, const std::string& ATo) {
    const std::size_t at = AText.find(AFrom);
    EXPECT_NE(at, std::string::npos) << AFrom;
    if (at != std::string::npos)
        AText.replace(at, AFrom.size(), ATo);
    return AText;
}

// A picture of W x H as 0xAARRGGBB values.
using TPixels = std::vector<std::uint32_t>;

int Green(std::uint32_t APixel) {
    return int((APixel >> 8) & 0xFF);
}

// A one-pixel picture of AColour (0xAARRGGBB).
TObjectPtr<TVantrelTextureBitmap> Plain(std::uint32_t AColour) {
    TObjectPtr<TVantrelTextureBitmap> bitmap(TVantrelTextureBitmap::Create(1, 1));
    TBitmapData data;
    bitmap->Map(TMapAccess::Write, data);
    data.SetPixel(0, 0, AColour);
    bitmap->Unmap(data);
    return bitmap;
}

// The ground's source with every map it takes given: a white albedo, a flat normal map and
// height map, metalness 0, roughness 0.8 and full occlusion, a dark emissive map and a grey
// specular-glossiness map.
void GiveEveryPhysicallyBasedMap(TForm& AForm) {
    auto* source = dynamic_cast<TVantrelPBRMaterialSource*>(AForm.FindComponent("GroundMaterial"));
    ASSERT_NE(source, nullptr);
    source->SetUseTexture0(true);
    source->SetUsePBREmissiveTexture(true);
    source->SetUsePBRSpecularTexture(true);
    source->SetParallaxDiscardEdges(false);
    source->SetTexture0(Plain(0xFFFFFFFF).get());
    source->SetNormalMap(Plain(0xFF8080FF).get());
    source->SetParallaxOcclusionMap(Plain(0xFF000000).get());
    source->SetMetalnessTexture(Plain(0xFFFFCC00).get()); // the channels: AO, roughness, metalness
    source->SetRoughnessTexture(Plain(0xFFFFCC00).get());
    source->SetAmbientOcclusionTexture(Plain(0xFFFFCC00).get());
    source->SetEmissiveTexture(Plain(0xFF101010).get());
    source->SetSpecularMap(Plain(0xC0404040).get());
    const std::string fragment = [&] {
        const auto& code = source->DefaultMaterial()->FragmentShaderSource().Code;
        return std::string(code.begin(), code.end());
    }();
    for (const char* read : {"tex2D(_Texture0", "tex2D(_MetalnessTexture", "tex2D(_RoughnessTexture",
                             "tex2D(_AmbientOcclusionTexture", "tex2D(_EmissiveTexture",
                             "tex2D(_SpecularMapTexture", "_NormalMapTexture", "_POMTexture"})
        EXPECT_NE(fragment.find(read), std::string::npos) << "the program reads " << read;
    EXPECT_NE(fragment.find("ShadowCalculation(_ShadowMapTexture0"), std::string::npos);
}

// The ground's Lambert source as the one layer of a layered source.
void LayerTheGround(TForm& AForm) {
    auto* ground = dynamic_cast<TVantrelCube*>(AForm.FindComponent("Ground"));
    auto* lambert = dynamic_cast<TMaterialSource*>(AForm.FindComponent("GroundMaterial"));
    ASSERT_NE(ground, nullptr);
    auto* layered = Create<TVantrelLayeredMaterialSource>(&AForm);
    layered->AddLayer("Lambert", lambert);
    ground->SetMaterialSource(layered);
}

struct TGroundCase {
    const char* Name;
    const char* Class;
    std::function<void(TForm&)> Setup;
};

class MaterialShadowsGl : public VantrelTest::TOffscreenFormsTest {
public:
    static void SetUpTestSuite() {
        VantrelTest::RequireGlContext();
        Vantrel::Initialize();
        RegisterFmxClasses({TForm::StaticClass(), TVantrelRenderPassSMStoreDepth::StaticClass(),
                            TVantrelRenderPassVSMStoreDepth::StaticClass()});
    }

protected:
    void TearDown() override {
        TOffscreenFormsTest::TearDown();
        while (CheckSynchronize()) {
        }
        VantrelTest::GlState().Reset();
    }

    // The example's form as a plain form (its handlers left out), at W x H, with the ground's
    // source of AClass, and a variance pass in place of the plain one.
    static std::string ExampleForm(const std::string& AClass, bool AVariance, int AGround = 20) {
        std::string text =
            FileText(std::string(VANTREL_TEST_DATA_DIR) + "/../../examples/hello-scene/scene.form.json");
        if (AGround != 20) {
            // The ground's width and depth, the first of each after its name.
            const std::size_t ground = text.find("\"Name\": \"Ground\"");
            EXPECT_NE(ground, std::string::npos);
            for (const char* side : {"\"Width\": 20,", "\"Depth\": 20,"}) {
                const std::size_t at = text.find(side, ground);
                EXPECT_NE(at, std::string::npos) << side;
                if (at != std::string::npos)
                    text.replace(at, std::string(side).size(),
                                 std::string(side).substr(0, 9) + std::to_string(AGround) + ",");
            }
        }
        text = ReplacedIn(text, "\"Class\": \"THelloForm\"", "\"Class\": \"TForm\"");
        text = ReplacedIn(text, "\"OnKeyDown\": \"FormKeyDown\",", "");
        text = ReplacedIn(text, "\"OnFrameStep\": \"Viewport1FrameStep\",", "");
        text = ReplacedIn(text, "\"ClientWidth\": 640", "\"ClientWidth\": " + std::to_string(W));
        text = ReplacedIn(text, "\"ClientHeight\": 480", "\"ClientHeight\": " + std::to_string(H));
        text = ReplacedIn(text, "\"TVantrelLambertMaterialSource\"", "\"" + AClass + "\"");
        // The ground's shadow-map slots, which the saved form holds, are made again as it is read.
        const std::size_t slots = text.find(",\n       \"Bitmaps\": [");
        EXPECT_NE(slots, std::string::npos);
        if (slots != std::string::npos)
            text.erase(slots, text.find("\n       ]", slots) + 9 - slots);
        if (AVariance) {
            text =
                ReplacedIn(text, "\"TVantrelRenderPassSMStoreDepth\"", "\"TVantrelRenderPassVSMStoreDepth\"");
            text = ReplacedIn(text, "\"Shadows\": true",
                              "\"ShadowMethod\": \"VarianceShadowMapping\", \"Shadows\": true");
        }
        return text;
    }

    // The frame of AForm's viewport after APaints paints.
    TPixels Frame(TForm& AForm, const std::string& ATag, int APaints) {
        for (int i = 0; i < APaints; ++i) {
            AForm.Invalidate();
            AForm.ProcessPaint();
        }
        auto* viewport = dynamic_cast<TVantrelViewport*>(AForm.FindComponent("Viewport1"));
        TBitmap& picture = *viewport->FrameBitmap();
        EXPECT_EQ(picture.Width(), W);
        VantrelTest::WriteTestPicture(picture, ATag);
        TPixels pixels;
        TBitmapData data;
        EXPECT_TRUE(picture.Map(TMapAccess::Read, data));
        for (int y = 0; y < picture.Height(); ++y)
            for (int x = 0; x < picture.Width(); ++x)
                pixels.push_back(data.GetPixel(x, y));
        picture.Unmap(data);
        return pixels;
    }

    // The case's scene from the example's camera and from the far side, with its shadow pass
    // drawing, then with the pass disabled (a map not drawn is nothing in the way: the same
    // programs draw the scene unshadowed).
    struct TFrames {
        std::vector<TPixels> Shadowed, Lit;
    };
    TFrames Draw(const TGroundCase& ACase, bool AVariance = false, int AGround = 20,
                 std::size_t ACameras = 2) {
        auto* form = dynamic_cast<TForm*>(
            ReadComponentText(ExampleForm(ACase.Class, AVariance, AGround), nullptr, FApp.get()));
        EXPECT_NE(form, nullptr);
        if (!form)
            return {};
        if (ACase.Setup)
            ACase.Setup(*form);
        // Every paint draws a frame, not the frame clock: the shadow pass, then the scene.
        dynamic_cast<TVantrelViewport*>(form->FindComponent("Viewport1"))->SetUseFixedFrameRate(false);
        form->Show();
        auto* camera = dynamic_cast<TControl3D*>(form->FindComponent("Camera1"));
        const TPoint3D eyes[] = {camera->Position()->Point(), {7, -5, 1}};
        const std::string tag = std::string(ACase.Name) + (AVariance ? "-variance" : "") +
                                (AGround != 20 ? "-ground" + std::to_string(AGround) : "");
        TFrames frames;
        for (bool shadows : {true, false}) {
            dynamic_cast<TVantrelRenderPassController*>(form->FindComponent("SunShadow"))
                ->SetEnabled(shadows);
            for (std::size_t i = 0; i < std::min(std::size(eyes), ACameras); ++i) {
                camera->Position()->SetPoint(eyes[i]);
                (shadows ? frames.Shadowed : frames.Lit)
                    .push_back(Frame(
                        *form, tag + (shadows ? "-shadows" : "-no-shadows") + "-camera" + std::to_string(i),
                        1));
            }
        }
        Free(form);
        return frames;
    }
};

// The pixels a shadow darkens: below 90% of the unshadowed frame's green (the edge of the shadow
// at the box's foot included).
std::vector<bool> Darkened(const TPixels& ALit, const TPixels& AShadowed) {
    std::vector<bool> mask(ALit.size());
    for (std::size_t i = 0; i < ALit.size(); ++i)
        mask[i] = Green(ALit[i]) > 20 && Green(AShadowed[i]) < 0.9 * Green(ALit[i]);
    return mask;
}

// Of the pixels either mask holds, the share both hold.
double Overlap(const std::vector<bool>& A, const std::vector<bool>& B) {
    int both = 0, either = 0;
    for (std::size_t i = 0; i < A.size(); ++i) {
        both += A[i] && B[i];
        either += A[i] || B[i];
    }
    return either ? double(both) / either : 0;
}

struct TShadowFigures {
    int Pixels = 0;       // darkened pixels
    double Median = 0;    // the median of shadowed / lit green over them
    int StrayOutside = 0; // pixels off the shadow (two pixels round it) that changed at all
};

TShadowFigures Figures(const TPixels& ALit, const TPixels& AShadowed, const std::vector<bool>& AMask) {
    TShadowFigures figures;
    std::vector<double> ratios;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const std::size_t i = std::size_t(y * W + x);
            if (AMask[i]) {
                ratios.push_back(double(Green(AShadowed[i])) / Green(ALit[i]));
                continue;
            }
            bool near = false;
            for (int dy = -2; dy <= 2 && !near; ++dy)
                for (int dx = -2; dx <= 2 && !near; ++dx) {
                    const int nx = x + dx, ny = y + dy;
                    near = nx >= 0 && ny >= 0 && nx < W && ny < H && AMask[std::size_t(ny * W + nx)];
                }
            if (!near && ALit[i] != AShadowed[i])
                ++figures.StrayOutside;
        }
    figures.Pixels = int(ratios.size());
    if (!ratios.empty()) {
        std::nth_element(ratios.begin(), ratios.begin() + std::ptrdiff_t(ratios.size() / 2), ratios.end());
        figures.Median = ratios[ratios.size() / 2];
    }
    return figures;
}

} // namespace

// Every source that takes shadows, the physically based one without maps and with every map, and
// a layered ground: the box's shadow falls where it falls on the Lambert ground, keeps half the
// light (the plain map's floor) and leaves the rest of the frame as it is without shadows.
TEST_F(MaterialShadowsGl, EverySourceTakesTheBoxsShadowWhereItFallsOnTheLambertGround) {
    const std::vector<TGroundCase> cases = {
        {"lambert", "TVantrelLambertMaterialSource", nullptr},
        {"normal-map", "TVantrelNormalMapMaterialSource", nullptr},
        {"bump-map", "TVantrelBumpMapMaterialSource", nullptr},
        {"pom", "TVantrelPOMMaterialSource", nullptr},
        {"pbr", "TVantrelPBRMaterialSource", nullptr},
        {"pbr-every-map", "TVantrelPBRMaterialSource", GiveEveryPhysicallyBasedMap},
        {"layered", "TVantrelLambertMaterialSource", LayerTheGround},
    };
    std::vector<std::vector<bool>> lambertMasks;
    for (const TGroundCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const TFrames frames = Draw(c);
        const std::vector<TPixels>&lit = frames.Lit, &shadowed = frames.Shadowed;
        ASSERT_EQ(lit.size(), 2u);
        ASSERT_EQ(shadowed.size(), 2u);
        for (std::size_t camera = 0; camera < lit.size(); ++camera) {
            SCOPED_TRACE("camera " + std::to_string(camera));
            const std::vector<bool> mask = Darkened(lit[camera], shadowed[camera]);
            const TShadowFigures figures = Figures(lit[camera], shadowed[camera], mask);
            EXPECT_GT(figures.Pixels, 300) << "the shadow shows";
            EXPECT_GT(figures.Median, 0.45) << "a shadowed fragment keeps half its light";
            EXPECT_LT(figures.Median, 0.55);
            EXPECT_EQ(figures.StrayOutside, 0) << "the ground outside the shadow is unshadowed";
            if (lambertMasks.size() < lit.size())
                lambertMasks.push_back(mask);
            else
                EXPECT_GT(Overlap(mask, lambertMasks[camera]), 0.9) << "where the Lambert ground has it";
        }
    }
}

// The example's ground widened from 20 units to 60, 100, 200 and 1,000: the light's map covers what
// the camera sees of it and compares depths with an offset in world units, so the box's shadow
// keeps at least four fifths of the pixels it covers on the 20-unit ground, on every source that
// takes shadows, with the plain map and the variance map. Fitted to the whole ground with an offset
// in the map's depth, it was shorter at 60 and gone from 100 on.
TEST_F(MaterialShadowsGl, TheBoxsShadowHoldsAsTheGroundWidens) {
    const std::vector<TGroundCase> cases = {
        {"lambert", "TVantrelLambertMaterialSource", nullptr},
        {"phong", "TVantrelPhongMaterialSource", nullptr},
        {"normal-map", "TVantrelNormalMapMaterialSource", nullptr},
        {"bump-map", "TVantrelBumpMapMaterialSource", nullptr},
        {"pom", "TVantrelPOMMaterialSource", nullptr},
        {"pbr", "TVantrelPBRMaterialSource", nullptr},
        {"layered", "TVantrelLambertMaterialSource", LayerTheGround},
    };
    const int grounds[] = {20, 60, 100, 200, 1000};
    std::string table = "ground";
    for (const int ground : grounds)
        table += "\t" + std::to_string(ground);
    for (const bool variance : {false, true})
        for (const TGroundCase& c : cases) {
            // The variance map on the plain and the physically based ground.
            if (variance && std::string(c.Name) != "lambert" && std::string(c.Name) != "pbr")
                continue;
            SCOPED_TRACE(std::string(c.Name) + (variance ? " variance" : ""));
            table += std::string("\n") + c.Name + (variance ? "-variance" : "");
            int atTwenty = 0;
            for (const int ground : grounds) {
                SCOPED_TRACE("ground " + std::to_string(ground));
                const TFrames frames = Draw(c, variance, ground, 1);
                ASSERT_EQ(frames.Lit.size(), 1u);
                const std::vector<bool> mask = Darkened(frames.Lit[0], frames.Shadowed[0]);
                const int pixels = int(std::count(mask.begin(), mask.end(), true));
                if (ground == 20) {
                    atTwenty = pixels;
                    EXPECT_GT(pixels, 300) << "the shadow shows";
                }
                table += "\t" + std::to_string(pixels);
                EXPECT_GE(pixels, 0.8 * atTwenty) << "of " << atTwenty << " at 20 units";
            }
        }
    std::printf("darkened pixels by ground size\n%s\n", table.c_str());
}

// A variance map on the physically based ground: the shadow where the plain map casts it on the
// Lambert ground, nearly dark in its core.
TEST_F(MaterialShadowsGl, AVarianceMapShadowsThePhysicallyBasedGround) {
    const TGroundCase lambert{"lambert", "TVantrelLambertMaterialSource", nullptr};
    const TGroundCase pbr{"pbr", "TVantrelPBRMaterialSource", nullptr};
    const TFrames lambertFrames = Draw(lambert), frames = Draw(pbr, true);
    const std::vector<TPixels>&lambertLit = lambertFrames.Lit, &lambertShadowed = lambertFrames.Shadowed;
    const std::vector<TPixels>&lit = frames.Lit, &shadowed = frames.Shadowed;
    ASSERT_EQ(lit.size(), 2u);
    ASSERT_EQ(lambertLit.size(), 2u);
    for (std::size_t camera = 0; camera < lit.size(); ++camera) {
        SCOPED_TRACE("camera " + std::to_string(camera));
        const std::vector<bool> mask = Darkened(lit[camera], shadowed[camera]);
        const TShadowFigures figures = Figures(lit[camera], shadowed[camera], mask);
        EXPECT_GT(figures.Pixels, 300);
        EXPECT_LT(figures.Median, 0.3) << "the variance test keeps little light";
        EXPECT_GT(Overlap(mask, Darkened(lambertLit[camera], lambertShadowed[camera])), 0.75);
    }
}

// A form saved by the build before: the ground's Lambert source with its eight empty shadow-map
// entries, the box's physically based source with its eight. It reads and draws at least the shadow
// that build drew (the map now fitted to the camera's view, its edge may move by a texel) and the
// rest of the frame as it drew it, keeps only the shadow map a pass is linked to, and a save writes
// that one.
TEST_F(MaterialShadowsGl, AFormWrittenBeforeReadsAndDrawsItsShadow) {
    const std::string folder = std::string(VANTREL_TEST_DATA_DIR) + "/forms/";
    auto* form =
        dynamic_cast<TForm*>(LoadComponentFromFile(folder + "shadows-before.form.json", nullptr, FApp.get()));
    ASSERT_NE(form, nullptr);
    form->Show();
    for (int i = 0; i < 2; ++i) {
        form->Invalidate();
        form->ProcessPaint();
    }
    TBitmap& frame = *dynamic_cast<TVantrelViewport*>(form->FindComponent("Viewport1"))->FrameBitmap();
    VantrelTest::WriteTestPicture(frame, "read");
    TBitmap before;
    before.LoadFromFile(folder + "shadows-before.png");
    ASSERT_EQ(frame.Width(), before.Width());
    ASSERT_EQ(frame.Height(), before.Height());
    const int width = frame.Width(), height = frame.Height();
    // The ground's shadow: darker than four fifths of the open ground (a lit corner), neither red
    // (the box) nor sky.
    const int open = Green(VantrelTest::PixelAt(before, 2, height - 3));
    const auto shadowed = [&](TBitmap& APicture, int AX, int AY) {
        const std::uint32_t p = VantrelTest::PixelAt(APicture, AX, AY);
        const int red = int((p >> 16) & 0xFF), green = Green(p);
        return green < 0.8 * open && red < 2 * green + 8 && AY > height / 3;
    };
    std::vector<bool> either(std::size_t(width * height));
    int kept = 0, was = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const bool then = shadowed(before, x, y), now = shadowed(frame, x, y);
            was += then;
            kept += then && now;
            either[std::size_t(y * width + x)] = then || now;
        }
    EXPECT_GT(was, 50) << "the shadow the build before drew";
    EXPECT_GE(kept, 0.9 * was) << "of " << was << " shadowed pixels";
    // Away from either shadow (two pixels round it) the frame is the one drawn before.
    int differing = 0, most = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            bool near = false;
            for (int dy = -2; dy <= 2 && !near; ++dy)
                for (int dx = -2; dx <= 2 && !near; ++dx) {
                    const int nx = x + dx, ny = y + dy;
                    near = nx >= 0 && ny >= 0 && nx < width && ny < height &&
                           either[std::size_t(ny * width + nx)];
                }
            if (near)
                continue;
            const std::uint32_t a = VantrelTest::PixelAt(frame, x, y), b = VantrelTest::PixelAt(before, x, y);
            int change = 0;
            for (int shift : {0, 8, 16})
                change = std::max(change, std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)));
            most = std::max(most, change);
            differing += change > 2;
        }
    EXPECT_EQ(differing, 0) << "the largest change of a channel: " << most;

    auto* ground = dynamic_cast<TVantrelDefaultMaterialSource*>(form->FindComponent("GroundMaterial"));
    auto* cube = dynamic_cast<TVantrelDefaultMaterialSource*>(form->FindComponent("CubeMaterial"));
    ASSERT_NE(ground, nullptr);
    ASSERT_NE(cube, nullptr);
    EXPECT_EQ(ground->Bitmaps()->Count(), 1);
    EXPECT_NE(ground->FindBitmapEntryByName("ShadowMapTexture0"), nullptr);
    EXPECT_EQ(cube->Bitmaps()->Count(), 8) << "the physically based entries stay";
    const std::string saved = WriteComponentText(form);
    EXPECT_NE(saved.find("\"ShadowMapTexture0\""), std::string::npos);
    EXPECT_EQ(saved.find("\"ShadowMapTexture1\""), std::string::npos);
    Free(form);
}

// A physically based ground with eight maps of its own beside its own eight and the linked shadow
// map: the read fails naming the pool, the material, what it needs and what to drop.
TEST_F(MaterialShadowsGl, AMaterialThatCannotFitFailsTheReadSayingWhatToDrop) {
    std::string own;
    for (int i = 0; i < 8; ++i)
        own += std::string(i ? ", " : "") + "{\"Name\": \"Detail" + std::to_string(i) + "\"}";
    const std::string text =
        ReplacedIn(ExampleForm("TVantrelPBRMaterialSource", false), "\"MainShadowMapPass\": \"SunShadow\"",
                   "\"MainShadowMapPass\": \"SunShadow\", \"Bitmaps\": [" + own + "]");
    try {
        ReadComponentText(text, nullptr, FApp.get());
        ADD_FAILURE() << "the form read";
    } catch (const EReadError& e) {
        EXPECT_EQ(
            e.Message(),
            "Error reading GroundMaterial.Bitmaps: failed to add bitmap to pool - maximum number of "
            "textures in pool reached = 16: GroundMaterial (TVantrelPBRMaterialSource) needs 17 textures "
            "(Detail0, Detail1, Detail2, Detail3, Detail4, Detail5, Detail6, Detail7, NormalMapTexture, "
            "DisplacementMapTexture, POMTexture, MetalnessTexture, RoughnessTexture, "
            "AmbientOcclusionTexture, "
            "EmissiveTexture, SpecularMapTexture, ShadowMapTexture0), and a pool that holds 16 takes "
            "no change; drop 2 of them: the shadow maps ShadowMapTexture0 (unlink their passes) or its own "
            "entries Detail0, Detail1, Detail2, Detail3, Detail4, Detail5, Detail6, Detail7 (remove them "
            "from Bitmaps)");
    }
}
