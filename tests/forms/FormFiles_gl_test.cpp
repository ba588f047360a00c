// Form files as a game keeps them: a whole scene saved, read back and saved again gives the same
// file, from either layout; and every form docs/forms.md shows reads, with the classes and
// handlers a program registers.
#include "DocForms.h"
#include "GlFixture.h"
#include "OffscreenForms.h"
#include "TestPictures.h"
#include "ToolRunner.h"
#include "lib/Vantrel.Engine.h"
#include "lib/gameplay/Vantrel.Utils.Dialogue.System.h"
#include "lib/gameplay/Vantrel.Utils.Inventory.h"
#include "lib/materials/Vantrel.Material.Default.Source.h"
#include "lib/pipeline/Vantrel.Controller.Passes.CustomBlur.h"
#include "lib/pipeline/Vantrel.Controller.Passes.SMStoreDepth.h"
#include "lib/pipeline/Vantrel.Controller.Passes.VSMBlur.h"
#include "lib/pipeline/Vantrel.Controller.Passes.VSMStoreDepth.h"
#include "lib/rendering/Vantrel.Camera.h"
#include "lib/rendering/Vantrel.Viewport.h"
#include "lib/scene/Vantrel.Animation.h"
#include "lib/scene/Vantrel.Layers.h"
#include "platform/objects/Platform.FormEvents.h"
#include "platform/objects/Platform.Streaming.h"
#include "platform/objects/Platform.Threading.h"
#include "platform/runtime/Platform.Files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace Platform;
using namespace Vantrel;

// A game's form: the handlers its forms name.
class TGameForm : public TForm {
    PLATFORM_CLASS(TGameForm, TForm)
public:
    using TForm::TForm;
    void FormKeyDown(TObject*, std::uint16_t&, char32_t&, TShiftState) {}
    void Timer1Timer(TObject*) {}
    void Viewport1FrameStep(TObject*, double) {}
    void RigBeforeModify(TObject*, TVantrelSmoothCameraControlType, float&) {}
    void RigAfterModify(TObject*, TVantrelSmoothCameraControlType, float&) {}
    void BoxMoved(TObject*) {}
    void BoxStopped(TObject*) {}
    void CrateLanded(TObject*) {}
    void MillNotify(TVantrelInventoryManufacturer*, TVantrelInventoryManufacturingProcess*,
                    TManufacturingNotificationType) {}
    void PlankMade(TVantrelInventoryManufacturer*, TVantrelInventoryManufacturingProcess*,
                   TVantrelInventoryCollectable*) {}
    void TalkStarted(TVantrelDialogue*, const TVantrelDialogueItemArray&) {}
    void TalkStopped(TVantrelDialogue*) {}
    void LineShown(TVantrelDialogueItem*, const TVantrelDialogueItemArray&) {}
    void LineEnded(TVantrelDialogueItem*) {}
};
PLATFORM_IMPLEMENT_CLASS(TGameForm, "Tests.FormFiles") {}

// A game whose form class opens wider than a plain form.
class TWideForm : public TGameForm {
    PLATFORM_CLASS(TWideForm, TGameForm)
public:
    explicit TWideForm(TComponent* AOwner) : TGameForm(AOwner) { SetClientWidth(800); }
};
PLATFORM_IMPLEMENT_CLASS(TWideForm, "Tests.FormFiles") {}

// The example's form class, which the first form in docs/forms.md names.
class THelloForm : public TGameForm {
    PLATFORM_CLASS(THelloForm, TGameForm)
public:
    using TGameForm::TGameForm;
};
PLATFORM_IMPLEMENT_CLASS(THelloForm, "Tests.FormFiles") {}

// A 2 x 2 PNG (red, green; blue, white), also in docs/forms.md, made with python3's zlib and struct:
//   python3 -c "import zlib,struct,base64
//   def chunk(t,d): return struct.pack('>I',len(d))+t+d+struct.pack('>I',zlib.crc32(t+d))
//   rows=b'\0'+bytes([255,0,0,0,255,0])+b'\0'+bytes([0,0,255,255,255,255])
//   png=b'\x89PNG\r\n\x1a\n'+chunk(b'IHDR',struct.pack('>IIBBBBB',2,2,8,2,0,0,0))
//   png+=chunk(b'IDAT',zlib.compress(rows,9))+chunk(b'IEND',b'')
//   print(base64.b64encode(png).decode())"
constexpr const char* TINY_PNG =
    "iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAEklEQVR42mP4z8DAAMIM/4EAAB/uBfvxq7p3AAAAAElFTkSuQmCC";

// A viewport with a camera on a rig, a sun, a ground and three boxes with Phong, Blinn and textured
// Lambert materials, a key animation with both handlers bound by name, and a shadow pass.
std::string GameSceneForm() {
    return std::string(R"J({"Class": "TGameForm", "Name": "GameForm", "Caption": "Saved scene",
 "ClientWidth": 320, "ClientHeight": 240, "OnKeyDown": "FormKeyDown", "Children": [
 {"Class": "TVantrelViewport", "Name": "Viewport1", "Align": "Client", "Camera": "Camera1",
  "UsingDesignCamera": false, "Children": [
   {"Class": "TVantrelSmoothCameraController", "Name": "Rig1", "Camera": "Camera1", "Viewport": "Viewport1",
    "OnBeforeModify": "RigBeforeModify", "OnAfterModify": "RigAfterModify", "Children": [
     {"Class": "TVantrelCamera", "Name": "Camera1", "Position": {"Point": "(0,-4,-12)"}}]},
   {"Class": "TVantrelLight", "Name": "Sun", "LightType": "Directional", "Position": {"Point": "(-5,-5,-5)"},
    "RotationAngle": {"Point": "(-40,40,0)"}},
   {"Class": "TVantrelCube", "Name": "Ground", "Position": {"Point": "(0,1.1,0)"}, "Width": 20, "Height": 0.2,
    "Depth": 20, "MaterialSource": "GroundMaterial", "Children": [
     {"Class": "TVantrelLambertMaterialSource", "Name": "GroundMaterial", "UseTexture0": false,
      "Diffuse": 4291348660, "Shadows": true, "MainShadowMapPass": "SunShadow"}]},
   {"Class": "TVantrelCube", "Name": "PhongBox", "Position": {"Point": "(-3,0,0)"},
    "MaterialSource": "PhongMaterial", "Children": [
     {"Class": "TVantrelPhongMaterialSource", "Name": "PhongMaterial", "UseTexture0": false,
      "Diffuse": 4292894752}]},
   {"Class": "TVantrelCube", "Name": "BlinnBox", "MaterialSource": "BlinnMaterial", "Children": [
     {"Class": "TVantrelBlinnMaterialSource", "Name": "BlinnMaterial", "UseTexture0": false,
      "Diffuse": 4280287436},
     {"Class": "TPoint3DKeyAnimation", "Name": "Bob", "Duration": 2, "Loop": true,
      "Keys": [{"Key": 0}, {"Key": 0.5}, {"Key": 1}], "OnProcess": "BoxMoved", "OnFinish": "BoxStopped"}]},
   {"Class": "TVantrelCube", "Name": "Crate", "Position": {"Point": "(3,0,0)"},
    "MaterialSource": "CrateMaterial", "Children": [
     {"Class": "TVantrelLambertMaterialSource", "Name": "CrateMaterial",
      "Bitmaps": [{"Name": "Texture0", "Bitmap": {"PNG": ")J") +
           TINY_PNG + R"J("}}]}]}]},
 {"Class": "TVantrelRenderPassSMStoreDepth", "Name": "SunShadow", "Light": "Sun", "Viewport": "Viewport1"}
]})J";
}

class FormFilesGl : public VantrelTest::TOffscreenFormsTest {
public:
    static void SetUpTestSuite() {
        VantrelTest::RequireGlContext();
        Vantrel::Initialize();
        // What a program registers itself before it reads a form (docs/forms.md).
        RegisterFmxClasses({TGameForm::StaticClass(), THelloForm::StaticClass(), TWideForm::StaticClass(),
                            TVantrelLayer3D::StaticClass(), TVantrelRenderPassSMStoreDepth::StaticClass(),
                            TVantrelRenderPassVSMStoreDepth::StaticClass(),
                            TVantrelRenderPassVSMBlur::StaticClass(), TVantrelRenderPassBlur::StaticClass(),
                            TVantrelInventory::StaticClass(), TVantrelDialogueSystem::StaticClass()});
        RegisterFormHandler("FormKeyDown", &TGameForm::FormKeyDown);
        RegisterFormHandler("Timer1Timer", &TGameForm::Timer1Timer);
        RegisterFormHandler("Viewport1FrameStep", &TGameForm::Viewport1FrameStep);
        RegisterFormHandler("RigBeforeModify", &TGameForm::RigBeforeModify);
        RegisterFormHandler("RigAfterModify", &TGameForm::RigAfterModify);
        RegisterFormHandler("BoxMoved", &TGameForm::BoxMoved);
        RegisterFormHandler("BoxStopped", &TGameForm::BoxStopped);
        RegisterFormHandler("CrateLanded", &TGameForm::CrateLanded);
        RegisterFormHandler("MillNotify", &TGameForm::MillNotify);
        RegisterFormHandler("PlankMade", &TGameForm::PlankMade);
        RegisterFormHandler("TalkStarted", &TGameForm::TalkStarted);
        RegisterFormHandler("TalkStopped", &TGameForm::TalkStopped);
        RegisterFormHandler("LineShown", &TGameForm::LineShown);
        RegisterFormHandler("LineEnded", &TGameForm::LineEnded);
    }

protected:
    void TearDown() override {
        TOffscreenFormsTest::TearDown();
        while (CheckSynchronize()) {
        }
        VantrelTest::GlState().Reset();
    }

    // A new form of the class the text names, owned by the application.
    TComponent* Read(const std::string& AText) { return ReadComponentText(AText, nullptr, FApp.get()); }
    TComponent* Load(const std::string& AFile) { return LoadComponentFromFile(AFile, nullptr, FApp.get()); }
    static std::string FileText(const std::string& AFile) {
        const std::vector<std::uint8_t> bytes = ReadFileBytes(AFile);
        return {bytes.begin(), bytes.end()};
    }
};

} // namespace

// The scene saved, read back from the file and saved again: the same bytes; the compact text of
// the same scene reads to it too. The file is the indented text, and keeps the picture.
TEST_F(FormFilesGl, AWholeSceneSavedReadAndSavedAgainGivesTheSameFile) {
    const VantrelTest::TTempFolder folder;
    const std::string first = folder / "scene.form.json", second = folder / "again.form.json",
                      fromCompact = folder / "compact.form.json";
    TComponent* scene = Read(GameSceneForm());
    SaveComponentToFile(scene, first);
    const std::string saved = FileText(first);
    EXPECT_EQ(saved, WriteComponentText(scene, TFormTextLayout::Indented));
    ASSERT_FALSE(saved.empty());
    EXPECT_EQ(saved.back(), '\n');
    for (const char* line : {"\n \"Class\": \"TGameForm\",\n", "\n       \"Bitmaps\": [\n",
                             "\n       \"Keys\": [\n", "\n       \"OnProcess\": \"BoxMoved\",\n"})
        EXPECT_NE(saved.find(line), std::string::npos) << line << saved;
    const std::string compact = WriteComponentText(scene);
    Free(scene);

    TComponent* loaded = Load(first);
    SaveComponentToFile(loaded, second);
    EXPECT_EQ(FileText(second), saved);
    Free(loaded);
    TComponent* fromText = Read(compact);
    SaveComponentToFile(fromText, fromCompact);
    EXPECT_EQ(FileText(fromCompact), saved);
    Free(fromText);

    // The picture came through both saves.
    TComponent* again = Load(second);
    auto* crate = dynamic_cast<TVantrelDefaultMaterialSource*>(again->FindComponent("CrateMaterial"));
    ASSERT_NE(crate, nullptr);
    TVantrelTextureBitmap* picture = crate->GetTexture0();
    ASSERT_EQ(picture->Width(), 2);
    TBitmapData data;
    ASSERT_TRUE(picture->Map(TMapAccess::Read, data));
    EXPECT_EQ(data.GetPixel(0, 0), 0xFFFF0000u);
    EXPECT_EQ(data.GetPixel(1, 1), 0xFFFFFFFFu);
    picture->Unmap(data);
}

// Every form the docs show reads, and writes back to a text that reads to the same; the texture's
// form keeps its picture, and the mistakes the docs name give the docs' messages.
TEST_F(FormFilesGl, EveryFormInTheDocsReads) {
    using VantrelTest::TDocForm;
    const std::vector<TDocForm> forms = VantrelTest::DocForms();
    ASSERT_GE(forms.size(), 4u) << "docs/forms.md not found, or its forms are gone";
    const TDocForm* textured = nullptr;
    const TDocForm* hello = nullptr;
    for (const TDocForm& form : forms) {
        std::string error;
        try {
            TComponent* read = Read(form.Text);
            const std::string saved = WriteComponentText(read, TFormTextLayout::Indented);
            Free(read);
            TComponent* again = Read(saved);
            EXPECT_EQ(WriteComponentText(again, TFormTextLayout::Indented), saved)
                << "docs/forms.md, the form at line " << form.Line;
            Free(again);
        } catch (const Exception& e) {
            error = e.Message();
        }
        EXPECT_EQ(error, "") << "docs/forms.md, the form at line " << form.Line << " does not read";
        if (form.Text.find("\"CrateMaterial\"") != std::string::npos)
            textured = &form;
        if (form.Text.find("\"Class\": \"THelloForm\"") != std::string::npos)
            hello = &form;
    }
    ASSERT_NE(textured, nullptr) << "the textured crate's form";
    // The small complete form is the example's, as the docs say.
    ASSERT_NE(hello, nullptr) << "the small complete form";
    EXPECT_EQ(hello->Text,
              FileText(std::string(VANTREL_TEST_DATA_DIR) + "/../../examples/hello-scene/scene.form.json"));

    TComponent* crate = Read(textured->Text);
    auto* source = dynamic_cast<TVantrelDefaultMaterialSource*>(crate->FindComponent("CrateMaterial"));
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->GetTexture0()->Width(), 2);
    EXPECT_EQ(source->GetTextureTiling(0).X, 2);
    EXPECT_EQ(source->GetTextureTiling(0).Y, 2);
    Free(crate);

    struct TMistake {
        const char* From;
        const char* To;
        const char* Message;
    };
    // The picture's member as the docs' saved layout has it, "Bitmap": {...} over three lines.
    const std::size_t pictureAt = textured->Text.find("\"Bitmap\": {");
    ASSERT_NE(pictureAt, std::string::npos);
    const std::string picture =
        textured->Text.substr(pictureAt, textured->Text.find('}', pictureAt) + 1 - pictureAt);
    const TMistake mistakes[] = {
        {picture.c_str(), R"("Bitmap": "wood.png")",
         R"(Error reading CrateMaterial.Bitmaps[0].Bitmap: component "wood.png" not found)"},
        {picture.c_str(), R"("FileName": "wood.png")",
         "Error reading CrateMaterial.Bitmaps[0].FileName: Property FileName does not exist"},
        {picture.c_str(), R"("Bitmap": {"PNG": "d29vZC5wbmc="})",
         "Error reading CrateMaterial.Bitmaps[0].Bitmap.PNG: cannot decode picture from stream: unknown "
         "picture format (PNG, JPEG, GIF, BMP and TIFF are read)"},
        {R"("Bitmaps": [)", R"("Texture0": {"PNG": "d29vZC5wbmc="}, "Bitmaps": [)",
         "Error reading CrateMaterial.Texture0: Property Texture0 does not exist"},
    };
    for (const TMistake& mistake : mistakes) {
        std::string text = textured->Text;
        const size_t at = text.find(mistake.From);
        ASSERT_NE(at, std::string::npos) << mistake.From;
        text.replace(at, std::string(mistake.From).size(), mistake.To);
        std::string error;
        try {
            Free(Read(text));
        } catch (const Exception& e) {
            error = e.Message();
        }
        EXPECT_EQ(error, mistake.Message);
    }
}

// The game's scene at 640 x 480, drawn with its sun's shadow on and off: the shadow darkens the
// ground only where a box stands between it and the sun. The map once held "nearest" wherever
// nothing was drawn, and the far edge of the lit ground, read through the map's filtering beside
// that, showed a dotted dark line (35 pixels here).
TEST_F(FormFilesGl, TheShadowDarkensTheGroundOnlyBehindTheBoxes) {
    constexpr int W = 640, H = 480;
    struct TFrame {
        std::vector<std::uint32_t> Pixels;
        std::vector<TRectF> Shadows; // where each box's shadow may fall, on the screen
    };
    const auto draw = [&](bool AShadows) {
        std::string text = GameSceneForm();
        const std::string small = "\"ClientWidth\": 320, \"ClientHeight\": 240";
        text.replace(text.find(small), small.size(), "\"ClientWidth\": 640, \"ClientHeight\": 480");
        if (!AShadows)
            text.replace(text.find("\"Shadows\": true"), 15, "\"Shadows\": false");
        auto* form = dynamic_cast<TForm*>(Read(text));
        form->Show();
        for (int i = 0; i < 2; ++i) {
            form->Invalidate();
            form->ProcessPaint();
        }
        auto* viewport = dynamic_cast<TVantrelViewport*>(form->FindComponent("Viewport1"));
        TFrame frame;
        EXPECT_EQ(viewport->FrameBitmap()->Width(), W);
        VantrelTest::WriteTestPicture(*viewport->FrameBitmap(), AShadows ? "shadows" : "no-shadows");
        TBitmapData data;
        EXPECT_TRUE(viewport->FrameBitmap()->Map(TMapAccess::Read, data));
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                frame.Pixels.push_back(data.GetPixel(x, y));
        viewport->FrameBitmap()->Unmap(data);
        // Each box's corners and where the sun casts them on the ground's top (y = 1), on the
        // screen: the shadow lies within their bounds.
        const TPoint3D d = dynamic_cast<TLight*>(form->FindComponent("Sun"))->AbsoluteDirection().ToPoint3D();
        for (const char* name : {"PhongBox", "BlinnBox", "Crate"}) {
            const TPoint3D at = dynamic_cast<TControl3D*>(form->FindComponent(name))->Position()->Point();
            TRectF bounds{1e9f, 1e9f, -1e9f, -1e9f};
            for (int i = 0; i < 8; ++i) {
                const TPoint3D corner =
                    at + TPoint3D{(i & 1) ? 0.5f : -0.5f, (i & 2) ? 0.5f : -0.5f, (i & 4) ? 0.5f : -0.5f};
                for (const TPoint3D& p : {corner, corner + d * ((1.0f - corner.Y) / d.Y)}) {
                    const TPointF s = viewport->WorldToScreen(p);
                    bounds = {std::min(bounds.Left, s.X), std::min(bounds.Top, s.Y),
                              std::max(bounds.Right, s.X), std::max(bounds.Bottom, s.Y)};
                }
            }
            frame.Shadows.push_back(bounds);
        }
        Free(form);
        return frame;
    };
    const TFrame lit = draw(false), shadowed = draw(true);
    ASSERT_EQ(shadowed.Pixels.size(), size_t(W * H));
    const auto level = [](std::uint32_t APixel) {
        return int((APixel >> 16) & 0xFF) + int((APixel >> 8) & 0xFF) + int(APixel & 0xFF);
    };
    int inShadows = 0;
    std::vector<std::string> stray;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            if (level(lit.Pixels[y * W + x]) - level(shadowed.Pixels[y * W + x]) <= 30)
                continue;
            const bool cast =
                std::any_of(shadowed.Shadows.begin(), shadowed.Shadows.end(), [&](const TRectF& R) {
                    return x >= R.Left - 2 && x <= R.Right + 2 && y >= R.Top - 2 && y <= R.Bottom + 2;
                });
            if (cast)
                ++inShadows;
            else if (stray.size() < 10)
                stray.push_back(std::to_string(x) + "," + std::to_string(y));
        }
    EXPECT_GT(inShadows, 1000) << "the boxes cast their shadows";
    EXPECT_EQ(stray, std::vector<std::string>{}) << "dark pixels where no box shadows the ground";
}

// Two components of one name are refused as the form is read, the error naming where each stands,
// whatever the class (a scene node once took a made-up name that changed from run to run); nothing
// of the form stays.
TEST_F(FormFilesGl, ANameGivenTwiceIsRefusedNamingBothPlaces) {
    const std::string form = R"J({"Class": "TGameForm", "Name": "GameForm", "Children": [
 {"Class": "TVantrelViewport", "Name": "Viewport1", "Align": "Client", "Children": [
  {"Class": "TVantrelCube", "Name": "Box2", "Width": 2},
  {"Class": "TVantrelLight", "Name": "Sun"},
  {"Class": "TVantrelCube", "Name": "Box2", "Children": [
   {"Class": "TVantrelPhongMaterialSource", "Name": "Box2Material"}]}]},
 {"Class": "TTimer", "Name": "Sun"}]})J";
    std::string error;
    try {
        Free(Read(form));
    } catch (const EReadError& e) {
        error = e.Message();
    }
    EXPECT_EQ(error,
              "Error reading Box2 (child 3 of Viewport1): the name Box2 is given twice: to this component "
              "and to the TVantrelCube at child 1 of Viewport1; names are unique in a form");
    EXPECT_EQ(FApp->ComponentCount(), 0);

    std::string twice = form;
    twice.replace(twice.rfind("\"Box2\""), 6, "\"Box3\"");
    try {
        Free(Read(twice));
        error.clear();
    } catch (const EReadError& e) {
        error = e.Message();
    }
    EXPECT_EQ(error,
              "Error reading Sun (child 2 of GameForm): the name Sun is given twice: to this component "
              "and to the TVantrelLight at child 2 of Viewport1; names are unique in a form");
}

// The window's size is written whatever the class's own: a form class that opens at 800 reads a
// file saying 640 as 640, and its save says 640 again.
TEST_F(FormFilesGl, TheClientSizeIsAlwaysWritten) {
    auto* wide = static_cast<TForm*>(Read(R"({"Class": "TWideForm", "Name": "Wide", "ClientWidth": 640})"));
    EXPECT_EQ(wide->ClientWidth(), 640);
    const std::string saved = WriteComponentText(wide);
    EXPECT_NE(saved.find("\"ClientWidth\":640,\"ClientHeight\":480"), std::string::npos) << saved;
    Free(wide);
    auto* again = static_cast<TForm*>(Read(saved));
    EXPECT_EQ(again->ClientWidth(), 640);
    Free(again);
}
