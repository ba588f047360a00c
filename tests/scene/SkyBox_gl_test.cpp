// The sky box component: its starting state, the face pictures' size rule and the lazy cube-map
// refresh, face files, the settings' JSON (streams, files written by other tools, bad input),
// form files of cubes and sky boxes, and the cube-map sky drawn from inside along each axis.
#include "../materials/SkyReference.h"
#include "GlFixture.h"
#include "GlesContext.h"
#include "SceneGlTest.h"
#include "TestViewport.h"

#include "lib/definitions/Vantrel.DefTypes.Mesh.h"
#include "lib/scene/Vantrel.SkyBox.h"
#include "platform/io/Platform.Graphics.h"
#include "platform/objects/Platform.Streaming.h"
#include "platform/objects/Platform.Threading.h"
#include "platform/runtime/Platform.Files.h"
#include "platform/runtime/Platform.Streams.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

namespace {

using namespace Platform;
using namespace Vantrel;
using VantrelTest::TRGBA;
using VantrelTest::Sky::TCamera;
using VantrelTest::Sky::TD3;
using F = TVantrelCubeMapFace;

// Exercises sky boxes in a GL scene through their properties, their face pictures, their JSON text
// and the pixels they draw. The fixture sets up the context, the viewport and a scratch folder,
// and hands out sky boxes attached to that viewport. The settings tests share one pattern:
// Configure moves a sky box off its starting values, a stream, file or form carries them to
// another sky box, and SameSettings compares the two records. The cube map is a second step after
// setting faces, so the refresh test calls that step directly.
const std::string DATA = std::string(VANTREL_TEST_DATA_DIR) + "/skybox/";

// Makes DoUpdateCubeMap callable from the tests, so that a refresh and its exception can be
// checked without drawing anything.
class TTestSkyBox : public TVantrelSkyBox {
    PLATFORM_CLASS(TTestSkyBox, TVantrelSkyBox)
public:
    using TVantrelSkyBox::DoUpdateCubeMap;
    using TVantrelSkyBox::TVantrelSkyBox;
};

PLATFORM_IMPLEMENT_CLASS(TTestSkyBox, "SkyBoxGlTest") {}

bool SameSettings(const TSkyBoxShaderData& A, const TSkyBoxShaderData& B) {
    // The per-draw fields are left out: they belong to the last draw, not to the settings.
    constexpr std::size_t from = offsetof(TSkyBoxShaderData, Diffuse);
    // The range is half open: FogMode itself and whatever follows it are not compared.
    constexpr std::size_t to = offsetof(TSkyBoxShaderData, FogMode);
    // Bytes are compared, not values, so 0.0 and -0.0 count as different and a setting must
    // survive a round trip to the last bit.
    return std::memcmp(reinterpret_cast<const char*>(&A) + from, reinterpret_cast<const char*>(&B) + from,
                       to - from) == 0;
}

// Gives a picture of one colour, alpha in the top byte. Callers pass .get() of the temporary,
// which dies at the end of that statement, so reading the texture afterwards relies on the sky box
// holding the content itself.
std::unique_ptr<TBitmap> Picture(int AWidth, int AHeight, TAlphaColor AColor = 0xFF336699) {
    auto bitmap = std::make_unique<TBitmap>(AWidth, AHeight);
    bitmap->Clear(AColor);
    return bitmap;
}

class SkyBoxGl : public VantrelTest::TSceneGlTest {
protected:
    // Side of the square target in pixels; the sample points of the drawing test must stay within
    // 0..15.
    static constexpr int SIZE = 16;

    void SetUp() override {
        TGlTest::SetUp();
        SetUpScene(SIZE);
        // With the depth test off, what a sky box draws is not held back by depth values already
        // in the target.
        Context()->SetContextState(TContextState::csZTestOff);
        // The process id keeps test processes that run at the same time out of each other's files.
        Folder = std::filesystem::temp_directory_path() / ("skybox-" + std::to_string(::getpid()));
        std::filesystem::create_directories(Folder);
    }
    void TearDown() override {
        Context()->SetContextState(TContextState::csAllFace);
        TSceneGlTest::TearDown();
        // GoogleTest calls TearDown after a fatal assertion in the test body too, so the folder
        // goes away for failed tests as well.
        std::filesystem::remove_all(Folder);
    }
    // Every call makes another sky box on the same viewport, which lets a test compare a used one
    // with a fresh one.
    TTestSkyBox* Sky() {
        auto* sky = Create<TTestSkyBox>(Root.get());
        sky->SetParent(Viewport);
        return sky;
    }
    // Reads one pixel back from the framebuffer bound for reading; GL counts AY from the bottom
    // row.
    static TRGBA Pixel(int AX, int AY) {
        TRGBA pixel{};
        glReadPixels(AX, AY, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel.data());
        return pixel;
    }

    std::filesystem::path Folder;
};

TEST_F(SkyBoxGl, ANewSkyBoxIsAProceduralUnpickableCubeOf500) {
    TTestSkyBox* sky = Sky();
    EXPECT_EQ(sky->GetMode(), TVantrelSkyBoxMode::ProceduralSkyBox);
    EXPECT_TRUE(sky->GetAllowFog());
    EXPECT_EQ(sky->GetSize().X, 500);
    EXPECT_EQ(sky->GetSize().Y, 500);
    EXPECT_EQ(sky->GetSize().Z, 500);
    EXPECT_EQ(sky->Scale()->Point().Y, -1) << "the Y axis is mirrored";
    EXPECT_FALSE(sky->HitTest());
    EXPECT_TRUE(sky->Opaque());
    EXPECT_FALSE(sky->FrustumCullingCheck());
    EXPECT_TRUE(sky->IsStatic());
    ASSERT_NE(sky->SkyMaterialSource(), nullptr);
    EXPECT_EQ(sky->MaterialSource(), sky->SkyMaterialSource());
    // The source is marked as not stored, which is why the form test finds no MaterialSource in
    // the text.
    EXPECT_FALSE(sky->SkyMaterialSource()->Stored());
    EXPECT_TRUE(SameSettings(sky->GetConfiguration(), TSkyBoxShaderData::Create(0)));
    for (int face = 0; face < 6; ++face)
        EXPECT_TRUE(sky->GetTexture(F(face))->IsEmpty());

    // The component accessors of the vectors.
    sky->SetMieKCoefficientComponent(2, 0.25f);
    // Components are numbered from 0, so index 2 is Z.
    EXPECT_EQ(sky->GetMieKCoefficient().Z, 0.25f);
    sky->SetPrimariesComponent(0, 5); // written through the clamping writer
    EXPECT_EQ(sky->GetPrimaries().X, 1);
    // Configure writes component 3 of this vector, so 4 is the first index past the end. An index
    // outside the vector, above or below, reads as 0 and raises nothing.
    EXPECT_EQ(sky->GetMieKCoefficientComponent(4), 0);
    EXPECT_EQ(sky->GetPrimariesComponent(-1), 0);
    sky->SetCrescentOfsY(0.75f);
    // Writing Y alone must leave X at its starting -0.5.
    EXPECT_EQ(sky->GetCrescentOfs().X, -0.5f);
    EXPECT_EQ(sky->GetCrescentOfs().Y, 0.75f);

    sky->SetMode(TVantrelSkyBoxMode::Blank);
    EXPECT_EQ(sky->GetMode(), TVantrelSkyBoxMode::Blank);
    EXPECT_TRUE(sky->IsStatic()) << "rebuilt static";
}

TEST_F(SkyBoxGl, FacesMustBeSquareWithAPowerOfTwoSide) {
    TTestSkyBox* sky = Sky();
    struct TCase {
        int Width, Height;
        bool Accepted;
    };
    // The cases separate the two halves of the rule: 512 x 256 has good sides but is not square,
    // 500 x 500 is square but no power of two. 1 x 1 passes because 1 is 2^0, and 0 x 0 marks the
    // lower end.
    for (const TCase& c : {TCase{512, 512, true}, TCase{512, 256, false}, TCase{500, 500, false},
                           TCase{1, 1, true}, TCase{0, 0, false}}) {
        // Each round starts from a valid 8 x 8 picture, so a refused one can be recognised by the
        // width still being 8.
        sky->SetTexture(F::PositiveY, Picture(8, 8).get());
        try {
            sky->SetTexture(F::PositiveY, Picture(c.Width, c.Height).get());
            // Accepted is checked on both paths, so a wrongly taken picture fails here and a
            // wrongly refused one fails in the handler.
            EXPECT_TRUE(c.Accepted) << c.Width << "x" << c.Height;
            EXPECT_EQ(sky->GetTexture(F::PositiveY)->Width(), c.Width);
        } catch (const Exception& e) {
            EXPECT_FALSE(c.Accepted) << c.Width << "x" << c.Height;
            EXPECT_STREQ(e.what(),
                         "Invalid skybox texture size! Skybox texture needs to be even and dimension must be "
                         "a power of 2 (2^x).");
            EXPECT_EQ(sky->GetTexture(F::PositiveY)->Width(), 8) << "nothing changes";
        }
    }
}

TEST_F(SkyBoxGl, TheCubeMapIsRefreshedOnceFromFacesOfOneSize) {
    TTestSkyBox* sky = Sky();
    TVantrelSkyBoxMaterial* material = sky->SkyMaterial();
    EXPECT_EQ(material->CubeMap(), nullptr) << "no picture, no texture";
    for (const F face : {F::PositiveX, F::NegativeX, F::PositiveY, F::PositiveZ, F::NegativeZ})
        sky->SetTexture(face, Picture(512, 512).get());
    sky->DoUpdateCubeMap(); // NegativeY stays empty and takes no part
    EXPECT_EQ(sky->SkyMaterialSource()->GetCubeMap()->Width(), 512);
    EXPECT_NE(material->CubeMap(), nullptr);

    // 256 x 256 is a valid face by itself, and this call stands outside the try block. The
    // exception expected below can therefore only come from comparing the faces with each other
    // during the refresh.
    sky->SetTexture(F::NegativeY, Picture(256, 256).get());
    try {
        sky->DoUpdateCubeMap();
        FAIL() << "faces of two sizes";
    } catch (const Exception& e) {
        EXPECT_STREQ(
            e.what(),
            "All cubemap textures must have equal dimensions! (width 512 <> 256 or height 512 <> 256)");
    }
    // An exception here would leave the test body and fail the test, so the plain call is the
    // check.
    sky->DoUpdateCubeMap(); // the flag went with the failed refresh: nothing is tried again
}

TEST_F(SkyBoxGl, FaceFilesAreReadInTheirOrder) {
    const auto copyFaces = [&](std::initializer_list<const char*> ATags) {
        // Emptying the folder first keeps a face of the previous round from standing in for the
        // one left out now.
        std::filesystem::remove_all(Folder / "sky");
        std::filesystem::create_directories(Folder / "sky");
        for (const char* tag : ATags)
            std::filesystem::copy_file(DATA + "faces/" + tag + ".png",
                                       Folder / "sky" / (std::string(tag) + ".png"));
    };
    // The prefix ends with a slash because the loader puts prefix, face tag and extension together
    // as they are.
    const std::string prefix = (Folder / "sky").string() + "/";
    // Without posy the load stops there: negz and posz were read before it, nothing after it.
    copyFaces({"negz", "posz", "negy", "negx", "posx"});
    TTestSkyBox* sky = Sky();
    // The files are present in both rounds except for one, so the faces filled before the
    // exception reveal the reading order. Here negy lies in the folder, yet the bottom side stays
    // empty because posy comes before it.
    EXPECT_THROW(sky->LoadCubeMapFacesFromPath(prefix, ".png"), Exception);
    EXPECT_FALSE(sky->GetFrontSide()->IsEmpty());
    EXPECT_FALSE(sky->GetBackSide()->IsEmpty());
    EXPECT_TRUE(sky->GetTopSide()->IsEmpty());
    EXPECT_TRUE(sky->GetBottomSide()->IsEmpty());
    // Without posx every other face is read first.
    copyFaces({"negz", "posz", "posy", "negy", "negx"});
    // A new sky box is needed, since the first one already holds the faces read before its
    // failure.
    TTestSkyBox* other = Sky();
    EXPECT_THROW(other->LoadCubeMapFacesFromPath(prefix, ".png"), Exception);
    EXPECT_FALSE(other->GetLeftSide()->IsEmpty());
    EXPECT_TRUE(other->GetRightSide()->IsEmpty());

    TTestSkyBox* whole = Sky();
    whole->LoadCubeMapFacesFromPath(DATA + "faces/", ".png");
    TBitmapData data;
    // The pixels may only be read between Map and Unmap, and a failed Map must stop the test
    // before data is used.
    ASSERT_TRUE(whole->GetTopSide()->Map(TMapAccess::Read, data));
    EXPECT_EQ(data.GetPixel(1, 1), 0xFF0000FF) << "posy is blue";
    whole->GetTopSide()->Unmap(data);
}

TEST_F(SkyBoxGl, CubeMapFacesAreSeenAlongEachAxisFromInside) {
    TTestSkyBox* sky = Sky();
    sky->LoadCubeMapFacesFromPath(DATA + "faces/", ".png");
    sky->SetMode(TVantrelSkyBoxMode::CubeMapSkyBox);
    Context()->SetProjectionMatrix(TCamera::Projection());
    struct TView {
        TD3 Direction;
        TRGBA Color;
    };
    // The box is mirrored on Y: looking up the world's Y sees the face the cube map calls negative Y.
    const TView views[] = {
        {{1, 0, 0}, {255, 0, 0, 255}},  {{-1, 0, 0}, {0, 255, 0, 255}},  {{0, 1, 0}, {255, 255, 0, 255}},
        {{0, -1, 0}, {0, 0, 255, 255}}, {{0, 0, 1}, {255, 0, 255, 255}}, {{0, 0, -1}, {0, 255, 255, 255}},
    };
    // The projection stays the same for all views; only the camera turns, so each view differs
    // from the last by its direction alone.
    for (const TView& view : views) {
        // Clearing to black removes the previous face, whose colour could otherwise still be there
        // if a draw produced nothing.
        Context()->Clear({TClearTarget::Color}, 0xFF000000, 1, 0);
        Context()->SetCameraMatrix(TCamera::Looking(view.Direction).View());
        sky->RenderInternal();
        // The centre and two opposite off-centre pixels must show the same colour, so the face has
        // to fill the view and not just its middle.
        for (const auto& [x, y] : {std::pair{8, 8}, std::pair{2, 13}, std::pair{13, 2}})
            EXPECT_TRUE(VantrelTest::PixelNear(Pixel(x, y), view.Color, 1))
                << view.Direction.X << "," << view.Direction.Y << "," << view.Direction.Z << " at " << x
                << "," << y;
    }
}

// Settings that differ from a new sky box's, zeros among them.
void Configure(TVantrelSkyBox* ASky) {
    TVantrelSkyBoxMaterial* material = ASky->SkyMaterial();
    // Zero is a real setting here and not a missing one. A writer that skips zeros, or a reader
    // that puts the starting value in their place, would show up in SameSettings.
    material->SetAzimuth(0);
    material->SetStarDensity(0);
    material->SetInclination(0.45f);
    material->SetCloudAmplitude(-2.5f);
    // 9 lies below the property's upper limit of 16, so the value arrives unclamped.
    ASky->SetCloudIterations(9);
    ASky->SetCrescent(false);
    ASky->SetCrescentOfsX(0);
    ASky->SetMieKCoefficientComponent(3, 0.5f);
    // Such a small number checks the text form of floats: written with a fixed count of decimals
    // it would come back as 0.
    ASky->SetPrimariesComponent(1, 1e-8f);
    ASky->SetDiffuse(0xFF102030);
    // The alpha of 0x80 makes sure that a colour's alpha travels along with red, green and blue.
    ASky->SetEmissive(0x80FFFFFF);
}

// The stream gets its own copy of the bytes, without a terminating zero. Callers dereference the
// temporary in the call, which keeps the stream alive until that call has returned.
std::unique_ptr<TStream> Stream(const std::string& AText) {
    return std::make_unique<TBytesStream>(std::vector<uint8_t>(AText.begin(), AText.end()));
}

// Reads the raw bytes, so comparing two files also covers line ends and a byte-order mark.
std::string Text(const std::string& AFileName) {
    const std::vector<uint8_t> bytes = ReadFileBytes(AFileName);
    return {bytes.begin(), bytes.end()};
}

TEST_F(SkyBoxGl, SettingsRoundTripThroughStreamsAndFiles) {
    TTestSkyBox* sky = Sky();
    Configure(sky);
    TMemoryStream stream;
    stream.WriteBuffer("xy", 2); // written at the stream's position
    sky->SaveToStream(stream);
    // Skips the two bytes put in front, leaving exactly what SaveToStream added.
    const std::string written(reinterpret_cast<const char*>(stream.Memory()) + 2,
                              size_t(stream.GetSize() - 2));
    EXPECT_EQ(written.front(), '{');
    EXPECT_EQ(written.find('\xEF'), std::string::npos) << "no byte-order mark";
    // Loading starts at the stream's position too; from 0 the reader would meet \"xy\" before the
    // brace.
    stream.SetPosition(2);
    TTestSkyBox* fresh = Sky();
    fresh->LoadFromStream(stream);
    EXPECT_TRUE(SameSettings(fresh->GetConfiguration(), sky->GetConfiguration()));

    const std::string file = (Folder / "sky.json").string();
    sky->SaveToFile(file);
    // Both ways of saving must give identical bytes.
    EXPECT_EQ(Text(file), written);
    TTestSkyBox* fromFile = Sky();
    fromFile->LoadFromFile(file);
    EXPECT_TRUE(SameSettings(fromFile->GetConfiguration(), sky->GetConfiguration()));

    // An empty object gives every setting its starting value; one red component changes only it.
    fromFile->LoadFromStream(*Stream("{}"));
    // This sky box held the configured values a moment ago, so names absent from the text are
    // reset and not left as they were.
    EXPECT_TRUE(SameSettings(fromFile->GetConfiguration(), TSkyBoxShaderData::Create(0)));
    fromFile->LoadFromStream(*Stream(R"({"Diffuse":[0.5]})"));
    EXPECT_EQ(fromFile->SkyMaterial()->GetDiffuse().R, 0.5f);
    EXPECT_EQ(fromFile->SkyMaterial()->GetDiffuse().G, 1);
    fromFile->LoadFromStream(*Stream(R"({"CloudIterations":99})"));
    EXPECT_EQ(fromFile->GetCloudIterations(), 99) << "the file is not clamped";
    // The value is already 99, so this also shows that the writer does not pass over an equal
    // value before clamping it to 16.
    fromFile->SetCloudIterations(99);
    EXPECT_EQ(fromFile->GetCloudIterations(), 16) << "the property writer is";
}

TEST_F(SkyBoxGl, TextThatIsNoSettingsObjectIsRefusedAndChangesNothing) {
    TTestSkyBox* sky = Sky();
    Configure(sky);
    const TSkyBoxShaderData before = sky->GetConfiguration();
    // The texts cover nothing at all, no JSON, valid JSON that is not an object, an object cut
    // short, and a complete object with a brace too many. The last one holds a usable Azimuth of
    // 1, which must not replace the configured 0.
    for (const char* text : {"", "not json", "[1,2]", "42", "{\"Diffuse\":", "{\"Azimuth\":1}}"}) {
        EXPECT_THROW(sky->LoadFromStream(*Stream(text)), Exception) << text;
        EXPECT_TRUE(SameSettings(sky->GetConfiguration(), before)) << text;
    }
}

TEST_F(SkyBoxGl, FilesOtherToolsWroteReadTheSame) {
    TTestSkyBox* ours = Sky();
    ours->LoadFromFile(DATA + "sky.json");
    // The file is what this engine writes for those settings.
    const std::string again = (Folder / "again.json").string();
    ours->SaveToFile(again);
    // Loading and saving again must reproduce the file byte for byte, which fixes the order of
    // names and the spelling of numbers.
    EXPECT_EQ(Text(again), Text(DATA + "sky.json"));
    EXPECT_EQ(ours->SkyMaterial()->GetAzimuth(), 0);
    for (const char* name : {"sky-jq.json", "sky-python.json"}) {
        TTestSkyBox* other = Sky();
        other->LoadFromFile(DATA + name);
        // These files are judged by the settings they yield, not by their text.
        EXPECT_TRUE(SameSettings(other->GetConfiguration(), ours->GetConfiguration())) << name;
    }
}

TEST_F(SkyBoxGl, FormsKeepCubesAndSkyBoxesZerosIncluded) {
    TTestSkyBox* fresh = Sky();
    const std::string plain = WriteComponentText(fresh);
    EXPECT_EQ(plain.find("Luminance"), std::string::npos) << "a new sky box writes no setting of its own";
    EXPECT_EQ(plain.find("CrescentOfsX"), std::string::npos);

    auto* sky = Create<TVantrelSkyBox>(Root.get());
    Configure(sky);
    sky->SetMode(TVantrelSkyBoxMode::Blank);
    sky->SetAllowFog(false);
    sky->SetSubdivisionsHeight(2);
    sky->SetTopSide(Picture(4, 4, 0xFF00FF00).get());
    const std::string text = WriteComponentText(sky);
    EXPECT_NE(text.find("\"Azimuth\":0"), std::string::npos) << text;
    // The starting value is -0.5, so a 0 is a change and has to be written.
    EXPECT_NE(text.find("\"CrescentOfsX\":0"), std::string::npos) << text;
    auto* read = dynamic_cast<TVantrelSkyBox*>(ReadComponentText(text, nullptr, Root.get()));
    // The cast gives null if the reader created another class, and everything below dereferences
    // the result.
    ASSERT_NE(read, nullptr);
    EXPECT_TRUE(SameSettings(read->GetConfiguration(), sky->GetConfiguration()));
    EXPECT_EQ(read->GetMode(), TVantrelSkyBoxMode::Blank);
    EXPECT_FALSE(read->GetAllowFog());
    EXPECT_EQ(read->GetSubdivisionsHeight(), 2);
    EXPECT_EQ(read->GetTopSide()->Width(), 4);
    EXPECT_EQ(read->MaterialSource(), read->SkyMaterialSource()) << "the form brings no source of its own";
    // Writing the copy again catches a property that was read but would be stored differently the
    // next time.
    EXPECT_EQ(WriteComponentText(read), text);
    EXPECT_EQ(text.find("MaterialSource"), std::string::npos)
        << "the sky's own source is not stored: " << text;
    // Forms written before held the sky's source inside the sky box: they still load, into it.
    const std::string older = R"({"Class": "TVantrelSkyBox", "Name": "Older", "MaterialSource":
        {"Mode": "Blank", "AllowFog": false}})";
    auto* old = dynamic_cast<TVantrelSkyBox*>(ReadComponentText(older, nullptr, Root.get()));
    ASSERT_NE(old, nullptr);
    EXPECT_EQ(old->MaterialSource(), old->SkyMaterialSource());
    EXPECT_EQ(old->GetMode(), TVantrelSkyBoxMode::Blank);
    EXPECT_FALSE(old->GetAllowFog());
    // Once loaded, an older form is saved in the present shape, without the nested source.
    EXPECT_EQ(WriteComponentText(old).find("MaterialSource"), std::string::npos);

    auto* cube = Create<TVantrelCube>(Root.get());
    EXPECT_EQ(WriteComponentText(cube).find("Subdivisions"), std::string::npos);
    cube->SetSubdivisionsWidth(3);
    cube->SetSubdivisionsDepth(5);
    auto* cubeRead =
        dynamic_cast<TVantrelCube*>(ReadComponentText(WriteComponentText(cube), nullptr, Root.get()));
    ASSERT_NE(cubeRead, nullptr);
    EXPECT_EQ(cubeRead->GetSubdivisionsWidth(), 3);
    // The height was never set and so is missing from the text; it must come back as the starting
    // value 1.
    EXPECT_EQ(cubeRead->GetSubdivisionsHeight(), 1);
    EXPECT_EQ(cubeRead->GetSubdivisionsDepth(), 5);
    // With 3, 1 and 5 subdivisions the three pairs of opposite sides have 3 * 5 = 15, 1 * 5 = 5
    // and 3 * 1 = 3 cells per side. Two sides with four vertices per cell give the factor 8, so 8
    // * 23 = 184 vertices.
    EXPECT_EQ(static_cast<TMeshDef*>(cubeRead->Def())->GetVertexSource()->Length(), 8 * (15 + 5 + 3));
}

} // namespace
