// The sky box's material source in form files: mode, cube-map picture, fog switch and the two
// floating-point colours, every one of them always written, read back as written.
#include "GlFixture.h"

#include "lib/context/Vantrel.Context.Texturing.h"
#include "lib/materials/Vantrel.Material.SkyBox.h"
#include "platform/objects/Platform.Json.h"
#include "platform/objects/Platform.Streaming.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>

using namespace Vantrel;
using namespace Platform;

namespace {

// Checks that a sky box material source survives being written as component text and read back,
// and that bad settings are refused with a message naming the place. The tests build a source in
// code or from literal text, pass it through WriteComponentText and ReadComponentText, and compare
// properties, picture bits and the written text itself. Where a cube map is involved they also
// look at the material behind the source, since the picture has to reach its texture as well.
// Components read from text are owned by a TSourcePtr, which frees them when the test leaves its
// scope.
class SkyBoxSourceFormsGl : public VantrelTest::TGlTest {
protected:
    using TSourcePtr = std::unique_ptr<TComponent, TFreeObject>;

    // AHolder owns the component and frees whatever it held before; the returned pointer is only
    // borrowed and must not outlive it. The result is null when the text yields a component of
    // another class, so callers assert on it before use.
    static TVantrelSkyBoxMaterialSource* Read(const std::string& AText, TSourcePtr& AHolder) {
        AHolder.reset(ReadComponentText(AText, nullptr));
        return dynamic_cast<TVantrelSkyBoxMaterialSource*>(AHolder.get());
    }
    // Text that reads without an exception gives "no error", which matches none of the expected
    // messages, so a setting wrongly accepted fails the comparison. The component read is freed on
    // leaving the try block.
    static std::string ReadError(const std::string& AText) {
        try {
            TSourcePtr read(ReadComponentText(AText, nullptr));
        } catch (const Exception& e) {
            return e.Message();
        }
        return "no error";
    }
};

TEST_F(SkyBoxSourceFormsGl, EverySettingIsPublishedAndAlwaysWritten) {
    const TClassInfo* source = TVantrelSkyBoxMaterialSource::StaticClass();
    for (const char* name : {"Mode", "CubeMap", "AllowFog", "Diffuse", "Emissive"}) {
        const TPropertyInfo* property = source->FindProperty(name);
        // Fatal, because the next line dereferences the property.
        ASSERT_NE(property, nullptr) << name;
        EXPECT_FALSE(property->ReadOnly()) << name;
    }

    // A new source's settings are written although they are its starting values; an empty cube
    // map has nothing to write.
    TObjectPtr<TVantrelSkyBoxMaterialSource> fresh(Create<TVantrelSkyBoxMaterialSource>(nullptr));
    fresh->SetName("Sky1");
    const auto json = TJSONValue::ParseJSONValue(WriteComponentText(fresh.get()));
    // Only a reference into json, which must stay alive as long as stored is used. The cast throws
    // if the text is not a JSON object.
    const auto& stored = dynamic_cast<const TJSONObject&>(*json);
    EXPECT_EQ(stored.GetValue("Mode")->Value(), "ProceduralSkyBox");
    EXPECT_EQ(stored.GetValue("AllowFog")->ToJSON(), "true");
    EXPECT_EQ(stored.GetValue("Diffuse")->ToJSON(), "[1,1,1,1]");
    ASSERT_NE(stored.GetValue("Emissive"), nullptr);
    const TAlphaColorF emissive = fresh->GetEmissive();
    // The expected text comes from the codec applied to the source's own value, so this holds
    // whatever the starting emissive colour is.
    EXPECT_EQ(stored.GetValue("Emissive")->ToJSON(), TJsonCodec<TAlphaColorF>::Write(emissive)->ToJSON());
    EXPECT_EQ(stored.GetValue("CubeMap"), nullptr);
}

TEST_F(SkyBoxSourceFormsGl, SettingsOtherThanTheStartingOnesMakeTheRoundTrip) {
    TObjectPtr<TVantrelSkyBoxMaterialSource> original(Create<TVantrelSkyBoxMaterialSource>(nullptr));
    original->SetName("Sky1");
    original->SetMode(TVantrelSkyBoxMode::Blank);
    original->SetAllowFog(false);
    original->SetDiffuse({0.25f, 0.5f, 2.0f, 1.0f}); // colours are not clamped
    original->SetEmissive({0.1f, 0, 0.5f, 0.75f});
    // Square, as a cube map's faces are.
    TObjectPtr<TVantrelTextureBitmap> picture(TVantrelTextureBitmap::Create(2, 2));
    picture->SetKind(TVantrelTextureKind::CubeMap);
    TBitmapData data;
    ASSERT_TRUE(picture->Map(TMapAccess::Write, data));
    // The four pixels differ, so swapped rows or columns would show in the bits: the first
    // component is 0 and 40 in row 0, 10 and 50 in row 1.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x)
            data.SetPixel(x, y, MakeColor(uint8_t(40 * x + 10 * y), 200, uint8_t(255 - 30 * y)));
    picture->Unmap(data);
    original->SetCubeMap(picture.get());
    EXPECT_NE(original->GetCubeMap(), picture.get()) << "the picture is copied into the source's own";
    EXPECT_EQ(original->GetCubeMap()->Bits(), picture->Bits());
    EXPECT_EQ(original->SkyMaterial()->CubeMap(), original->GetCubeMap()->CurrentTexture())
        << "the material samples the picture";

    const std::string written = WriteComponentText(original.get());
    const auto json = TJSONValue::ParseJSONValue(written);
    const auto* cubeMap = dynamic_cast<const TJSONObject&>(*json).GetValue<TJSONObject>("CubeMap");
    ASSERT_NE(cubeMap, nullptr) << written;
    EXPECT_NE(cubeMap->GetValue<TJSONString>("PNG"), nullptr) << written;

    TSourcePtr holder;
    TVantrelSkyBoxMaterialSource* copy = Read(written, holder);
    ASSERT_NE(copy, nullptr) << written;
    EXPECT_EQ(copy->GetMode(), TVantrelSkyBoxMode::Blank);
    EXPECT_FALSE(copy->GetAllowFog());
    const TAlphaColorF diffuse = copy->GetDiffuse(), emissive = copy->GetEmissive();
    EXPECT_EQ((std::array{diffuse.R, diffuse.G, diffuse.B, diffuse.A}),
              (std::array{0.25f, 0.5f, 2.0f, 1.0f}));
    // Compared exactly, without a tolerance: 0.1f has no exact binary form, so the written text
    // must carry enough digits to give back the same float.
    EXPECT_EQ((std::array{emissive.R, emissive.G, emissive.B, emissive.A}),
              (std::array{0.1f, 0.0f, 0.5f, 0.75f}));
    EXPECT_EQ(copy->GetCubeMap()->Width(), 2);
    EXPECT_EQ(copy->GetCubeMap()->Bits(), picture->Bits());
    EXPECT_EQ(copy->GetCubeMap()->Kind(), TVantrelTextureKind::CubeMap) << "a picture read keeps the kind";
    EXPECT_NE(copy->SkyMaterial()->CubeMap(), nullptr) << "the material samples the picture read";
    EXPECT_EQ(WriteComponentText(copy), written) << "a second round trip changes nothing";

    // A null empties the picture.
    TSourcePtr emptied;
    // Drops the last character, which must be the closing brace, and appends a second CubeMap
    // entry. The text then holds the picture first and the null after it, so the null has to clear
    // a picture already read.
    TVantrelSkyBoxMaterialSource* cleared =
        Read(written.substr(0, written.size() - 1) + R"(,"CubeMap":null})", emptied);
    ASSERT_NE(cleared, nullptr);
    // The source still hands out a bitmap object after the null; it is empty rather than missing,
    // while the material's texture pointer does become null.
    EXPECT_TRUE(cleared->GetCubeMap()->IsEmpty());
    EXPECT_EQ(cleared->SkyMaterial()->CubeMap(), nullptr);
}

TEST_F(SkyBoxSourceFormsGl, SettingsThatCannotBeReadNameThePlace) {
    struct TCase {
        const char* Settings;
        const char* Message; // the start of it
    };
    // Each entry breaks one setting: too few numbers, no array, an element of the wrong type, a
    // number beyond the Single range (about 3.4e38), a component name where a picture belongs,
    // picture data that cannot be read, and a collection. For the picture data only the place is
    // fixed, not the wording after it.
    const TCase cases[] = {
        {R"("Diffuse": [1, 0.5])", "Error reading Sky1.Diffuse: Invalid property value [1,0.5]: expected an "
                                   "array of four numbers (R, G, B, A)"},
        {R"("Emissive": 4294901760)",
         "Error reading Sky1.Emissive: Invalid property value 4294901760: expected an array of four numbers"},
        {R"("Diffuse": [1, 1, "red", 1])",
         R"(Error reading Sky1.Diffuse: Invalid property value "red": expected a number)"},
        {R"("Emissive": [1, 1, 1, 1e40])",
         "Error reading Sky1.Emissive: Invalid property value 1e40: expected a number in the Single range"},
        {R"("CubeMap": "Sky1")", "Error reading Sky1.CubeMap: Invalid property value: a "
                                 "TVantrelSkyBoxMaterialSource cannot be assigned to CubeMap"},
        {R"("CubeMap": {"PNG": "AAAA"})", "Error reading Sky1.CubeMap.PNG: "},
        {R"("CubeMap": [])", "Error reading Sky1.CubeMap: Property CubeMap is not a collection"},
    };
    for (const TCase& c : cases) {
        const std::string message = ReadError(
            std::string(R"({"Class": "TVantrelSkyBoxMaterialSource", "Name": "Sky1", )") + c.Settings + "}");
        // Only as many characters as the expected text has are compared, so a message may continue
        // after it; a shorter message is taken whole and fails.
        EXPECT_EQ(message.substr(0, std::string(c.Message).size()), c.Message) << message;
    }
}

} // namespace
