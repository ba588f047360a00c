/*
 * Checks how material definitions survive JSON, how their textures find, share and flip bitmaps,
 * and which object frees what. Materials are read either on their own or into a model, which then
 * holds them and lists each texture asset once. The fixture keeps a scope of fake assets open
 * around each test, and the fakes record their imports and count live instances, so loading and
 * freeing can be observed. The last test moves pictures from one model to another through a bitmap
 * cache that is itself written as component text.
 */
#include "AssetsFake.h"
#include "TestText.h"

#include "lib/definitions/Vantrel.DefTypes.Model.h"
#include "platform/objects/Platform.Streaming.h"
#include "platform/runtime/Platform.Files.h"
#include "platform/runtime/Platform.Log.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <filesystem>
#include <memory>
#include <string>

using namespace Platform;
using VantrelTest::ParseObject;
using namespace Vantrel;
using namespace VantrelTest;

namespace {

// Reads a material that belongs to no model, so the returned pointer is its sole owner. If reading
// raises, the material is freed while the exception passes on, which the tests for refused input
// depend on.
std::unique_ptr<TMaterialDef> ReadMaterial(const std::string& AText) {
    auto material = std::make_unique<TMaterialDef>(nullptr, "");
    material->FromJSON(nullptr, *ParseObject(AText));
    return material;
}

// Copies by way of text, not the object tree, so a value that is written badly or not at all is
// missing from the copy.
std::unique_ptr<TMaterialDef> RoundTrip(const TMaterialDef& AMaterial) {
    auto json = AMaterial.ToJSON();
    auto copy = std::make_unique<TMaterialDef>(nullptr, "");
    copy->FromJSON(nullptr, *ParseObject(json->ToJSON()));
    return copy;
}

// A 2 x 2 bitmap whose four pixels differ.
std::shared_ptr<TBitmap> Quad() {
    auto bitmap = std::make_shared<TBitmap>(2, 2);
    TBitmapData data;
    // EXPECT rather than ASSERT, because an ASSERT returns without a value and does not compile in
    // a function that returns one.
    EXPECT_TRUE(bitmap->Map(TMapAccess::Write, data));
    // Red and green on the first row, blue and white on the second. One corner is therefore enough
    // to recognise a flip: the pixel at 0, 0 is red as drawn, blue after a vertical flip, green
    // after a horizontal one and white after both.
    data.SetPixel(0, 0, 0xFFFF0000);
    data.SetPixel(1, 0, 0xFF00FF00);
    data.SetPixel(0, 1, 0xFF0000FF);
    data.SetPixel(1, 1, 0xFFFFFFFF);
    bitmap->Unmap(data);
    return bitmap;
}

// Copies the pixel out before unmapping, since the mapped data must not be used afterwards.
uint32_t TopLeft(TBitmap& ABitmap) {
    TBitmapData data;
    EXPECT_TRUE(ABitmap.Map(TMapAccess::Read, data));
    const uint32_t pixel = data.GetPixel(0, 0);
    ABitmap.Unmap(data);
    return pixel;
}

// GoogleTest creates a new fixture for each test, so the scope opens before the body and closes
// after the body's local models and assets are gone.
class MaterialTest : public ::testing::Test {
protected:
    TFakeAssetsScope FAssets;
};

// For a phong material the shading model and the switches do not survive the round trip; the copy
// gets the defaults instead. Each value set below is the opposite of its default, so one that
// slipped through would be noticed.
TEST_F(MaterialTest, SwitchesAreWrittenOnlyForCustomMaterials) {
    TMaterialDef phong(nullptr, "phong");
    phong.SetKind(mkPhong);
    phong.SetShadingModel(smPBR);
    phong.SetUseTexturing(false);
    phong.SetUseSpecular(true);
    auto phongCopy = RoundTrip(phong);
    EXPECT_EQ(phongCopy->GetKind(), mkPhong);
    EXPECT_EQ(phongCopy->GetShadingModel(), smLambert);
    EXPECT_TRUE(phongCopy->GetUseTexturing());
    EXPECT_FALSE(phongCopy->GetUseSpecular());

    // The same kind of settings on a custom material do come back. UseVertexColor is left alone
    // and shows that an untouched switch stays off.
    TMaterialDef custom(nullptr, "custom");
    custom.SetKind(mkCustom);
    custom.SetShadingModel(smBlinnPhong);
    custom.SetUseTexturing(false);
    custom.SetUseTexture0(false);
    custom.SetUseLighting(false);
    auto customCopy = RoundTrip(custom);
    EXPECT_EQ(customCopy->GetShadingModel(), smBlinnPhong);
    EXPECT_FALSE(customCopy->GetUseTexturing());
    EXPECT_FALSE(customCopy->GetUseTexture0());
    EXPECT_FALSE(customCopy->GetUseLighting());
    EXPECT_FALSE(customCopy->GetUseVertexColor());
}

TEST_F(MaterialTest, EveryValueRoundTrips) {
    TMaterialDef material(nullptr, "m");
    material.SetDiffuse({0.1f, 0.2f, 0.3f, 0.4f});
    material.SetSpecPow(12.5f);
    material.SetOpacity(0.25f);
    material.SetUseOpacity(true);
    material.SetDoubleSided(true);
    material.SetMetallic(0.5f);
    material.SetUseAlphaCutoff(true);
    material.SetAlphaCutoff(0.75f);
    material.SetUseRefraction(true);
    auto copy = RoundTrip(material);
    EXPECT_EQ(copy->GetId(), "m");
    // Colour components get a wider tolerance than the single numbers, which must match to within
    // a few units in the last place.
    EXPECT_NEAR(copy->GetDiffuse().G, 0.2f, 1e-4f);
    EXPECT_NEAR(copy->GetDiffuse().A, 0.4f, 1e-4f);
    EXPECT_FLOAT_EQ(copy->GetSpecPow(), 12.5f);
    EXPECT_FLOAT_EQ(copy->GetOpacity(), 0.25f);
    EXPECT_TRUE(copy->GetUseOpacity());
    EXPECT_TRUE(copy->GetDoubleSided());
    EXPECT_FLOAT_EQ(copy->GetMetallic(), 0.5f);
    EXPECT_TRUE(copy->GetUseAlphaCutoff());
    EXPECT_FLOAT_EQ(copy->GetAlphaCutoff(), 0.75f);
    EXPECT_TRUE(copy->GetUseRefraction());
    // Comparing the full texts also covers written properties that have no check of their own
    // above.
    EXPECT_EQ(material.ToJSON()->ToJSON(), copy->ToJSON()->ToJSON());
}

// What a missing switch means depends on the kind: here texturing reads as off, while the phong
// copy in the first test had it on.
TEST_F(MaterialTest, ReadingFillsDefaultsAndInfersClipping) {
    auto custom = ReadMaterial(R"({"Kind":9})");
    EXPECT_FALSE(custom->GetUseTexturing());
    EXPECT_FALSE(custom->GetUseTexture0());
    EXPECT_FALSE(custom->GetUseLighting());

    // When UseClipping is missing, the fourth number of Clipping decides: 0.5 turns it on with the
    // first three at zero, and 0 leaves it off with the first three at one. A stated UseClipping
    // wins over that.
    EXPECT_TRUE(ReadMaterial(R"({"Clipping":"0 0 0 0.5"})")->GetUseClipping());
    EXPECT_FALSE(ReadMaterial(R"({"Clipping":"1 1 1 0"})")->GetUseClipping());
    EXPECT_FALSE(ReadMaterial(R"({"UseClipping":false,"Clipping":"0 0 0 0.5"})")->GetUseClipping());

    auto plain = ReadMaterial("{}");
    EXPECT_NEAR(plain->GetDiffuse().R, 0.75f, 1e-6f);
    EXPECT_FALSE(plain->TextureChannelExists(TColorChannelDef::Normal));
    EXPECT_THROW(ReadMaterial(R"({"Kind":11})"), EReadError);
}

// A number a Single cannot hold is refused naming its key; one that rounds to the largest Single
// reads as it and is written back.
TEST_F(MaterialTest, NumbersBeyondASingleAreRefusedNamingTheKey) {
    // Zero can mark refusal because none of the accepted numbers is zero. The row 3.4028235e38
    // lies slightly above FLT_MAX as a double, so comparing it with FLT_MAX before rounding to a
    // Single would wrongly turn it away.
    const struct {
        const char* Value;
        float Read; // 0: refused
    } values[] = {{"1e39", 0},
                  {"-1e39", 0},
                  {"3.4028236e38", 0},
                  {"3.4028235e38", FLT_MAX},
                  {"-3.4028235e38", -FLT_MAX}};
    // Pairs a JSON key with its getter through a member pointer, so a further property needs just
    // one more row, provided its getter is const and returns a float.
    const struct {
        const char* Key;
        float (TMaterialDef::*Get)() const;
    } keys[] = {{"Opacity", &TMaterialDef::GetOpacity},
                {"SpecPow", &TMaterialDef::GetSpecPow},
                {"ReflectionPower", &TMaterialDef::GetReflectionPower},
                {"RefractionPower", &TMaterialDef::GetRefractionPower},
                {"Metallic", &TMaterialDef::GetMetallic},
                {"Roughness", &TMaterialDef::GetRoughness},
                {"AO", &TMaterialDef::GetAO},
                {"AlphaCutoff", &TMaterialDef::GetAlphaCutoff}};
    for (const auto& key : keys)
        for (const auto& value : values) {
            // Builds texts such as {"Opacity":1e39}, with the number unquoted so that it reaches
            // the reader as a JSON number.
            const std::string text = std::string("{\"") + key.Key + "\":" + value.Value + "}";
            SCOPED_TRACE(text);
            if (value.Read == 0) {
                try {
                    ReadMaterial(text);
                    ADD_FAILURE() << "read";
                } catch (const EReadError& e) {
                    // The quotes are part of the search, so the message has to name the exact key
                    // and not merely a longer word containing it.
                    EXPECT_NE(e.Message().find(std::string("\"") + key.Key + "\""), std::string::npos)
                        << e.Message();
                    EXPECT_NE(e.Message().find("expected a number in the Single range"), std::string::npos)
                        << e.Message();
                }
                continue;
            }
            const auto material = ReadMaterial(text);
            // Exact equality, once after reading and once after writing and reading again, so the
            // largest Single must not drift or overflow on its way through text.
            EXPECT_EQ(((*material).*key.Get)(), value.Read);
            EXPECT_EQ(((*RoundTrip(*material)).*key.Get)(), value.Read);
        }
    // Colour texts: NaN, infinities and numbers beyond a Single are refused naming the key.
    for (const char* colour : {"1 nan 0 1", "inf 0 0 1", "0 0 -1e39 1", "0 0 0 3.4028236e38"})
        try {
            // The four texts put the bad component in a different position each, so all of red,
            // green, blue and alpha are checked.
            ReadMaterial(std::string(R"({"Emissive":")") + colour + "\"}");
            ADD_FAILURE() << colour << " read";
        } catch (const EReadError& e) {
            EXPECT_NE(e.Message().find("\"Emissive\""), std::string::npos) << e.Message();
            EXPECT_NE(e.Message().find("expected a number in the Single range"), std::string::npos)
                << e.Message();
        }
    EXPECT_EQ(ReadMaterial(R"({"Diffuse":"3.4028235e38 0 0 1"})")->GetDiffuse().R, FLT_MAX);
}

// Missing and unknown are treated differently: with no WrapS the texture repeats, while the
// unknown word foo gives ClampToEdge. Likewise a texture read without Flipping has no flips,
// whereas one constructed in code starts with the vertical flip.
TEST_F(MaterialTest, TextureKeys) {
    auto material = ReadMaterial(R"({"Textures":[
        {"Channel":4},
        {"Channel":1,"Flipping":"Vertical,Horizontal","WrapS":"foo","WrapT":"mirrored_repeat"}]})");
    ASSERT_EQ(material->GetTextures()->Count(), 2);
    const TTextureDef* normal = material->GetTexture(TColorChannelDef::Normal);
    ASSERT_NE(normal, nullptr);
    EXPECT_TRUE(normal->GetFlipping().Empty());
    EXPECT_EQ(normal->GetWrapS(), TVantrelTextureWrap::Repeated);
    const TTextureDef* ambient = material->GetTexture(TColorChannelDef::Ambient);
    EXPECT_TRUE(ambient->GetFlipping().Contains(TTextureFlipping::Horizontal));
    EXPECT_EQ(ambient->GetWrapS(), TVantrelTextureWrap::ClampToEdge);
    EXPECT_EQ(ambient->GetWrapT(), TVantrelTextureWrap::MirroredRepeat);
    EXPECT_TRUE(TTextureDef(nullptr, TColorChannelDef::Diffuse, nullptr, false)
                    .GetFlipping()
                    .Contains(TTextureFlipping::Vertical));

    // An asset must state its type; an id alone is refused. The next block gives a type that
    // exists but is no texture, and the message has to name it.
    EXPECT_THROW(ReadMaterial(R"({"Textures":[{"Asset":{"Id":"x"}}]})"), Exception);
    try {
        ReadMaterial(R"({"Textures":[{"Asset":{"Type":"TVantrelModelAsset"}}]})");
        FAIL();
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "TextureDef contains a not compatible asset: TVantrelModelAsset");
    }
}

// Covers the lookup of nested materials along with their ownership: the model's map holds the
// layered material, which in turn holds its sub-materials. One child deliberately repeats the
// parent's id and another has none.
TEST_F(MaterialTest, SubMaterialsBelongToTheirLayeredMaterialAndAreFoundById) {
    auto model = std::make_unique<TModelDef>(nullptr, nullptr);
    auto* layered = new TMaterialDef(model.get(), "");
    TObjectPtr<TMaterialDef> guard(layered);
    layered->FromJSON(model.get(), *ParseObject(R"({"Id":"layered","Kind":7,"Materials":[
        {"Id":"a","Kind":2},{"Id":"b","Kind":3,"Textures":[{"Channel":0}]},{"Kind":4},{"Id":"layered"}]})"));
    // The guard frees the material if reading raises. Once reading has succeeded the model's map
    // owns it, so the guard must let go or the material would be freed twice.
    guard.release();
    EXPECT_EQ(model->GetMaterial("layered"), layered) << "a sub-material never hides a material of the map";
    ASSERT_EQ(layered->GetMaterials()->Count(), 4);
    // Both lookups reach into the layered material and return the child itself, not a copy.
    EXPECT_EQ(model->GetMaterial("a"), (*layered->GetMaterials())[0]);
    EXPECT_EQ(model->FindMaterialById("b"), (*layered->GetMaterials())[1]);
    EXPECT_EQ(model->GetMaterials().Count(), 1) << "the map owns the layered material only";
    // An empty id finds nothing, although one of the children was read without an id.
    EXPECT_EQ(model->GetMaterial(""), nullptr);

    // Freed with their layered material (once: the sanitizer build checks), and then no longer found.
    layered->ClearLayeredMaterials();
    EXPECT_EQ(model->GetMaterial("a"), nullptr);
    EXPECT_EQ(model->GetMaterial("b"), nullptr);

    // A read that fails leaves the material to its caller, outside the map.
    TObjectPtr<TMaterialDef> plain(new TMaterialDef(model.get(), ""));
    // Here the Materials list appears without the Kind 7 used above, and reading raises. The
    // pointer keeps the material and is not released, because a failed read has not passed it to
    // the model.
    EXPECT_THROW(plain->FromJSON(model.get(), *ParseObject(R"({"Id":"plain","Materials":[{"Id":"c"}]})")),
                 Exception);
    EXPECT_EQ(model->GetMaterial("plain"), nullptr);
}

// Both definitions point at one asset and so at one bitmap, which is changed in place. It has to
// remember which flips it carries, or each request would flip it again. The checks build on one
// another: each starts from the state the previous request left, so their order matters.
TEST_F(MaterialTest, FlipsAreAppliedOncePerSharedBitmap) {
    auto* asset = new TFakeTextureAsset(nullptr);
    asset->SetBitmap(Quad());
    asset->SetOriginalFilename("quad.png");
    auto model = std::make_unique<TModelDef>(nullptr, nullptr);
    auto* first = new TMaterialDef(model.get(), "first");
    auto* second = new TMaterialDef(model.get(), "second");
    TTextureDef* a = first->AddTexture(TColorChannelDef::Diffuse, asset, true);
    TTextureDef* b = second->AddTexture(TColorChannelDef::Diffuse, asset, false);
    EXPECT_EQ(model->GetTextureAssets().size(), 1u);

    // Red moves down and blue comes up under the default vertical flip. The second request must
    // find the flip already done; doing it again would bring red back.
    EXPECT_EQ(TopLeft(*a->GetAssetBitmapInstance(false)), 0xFF0000FFu);
    EXPECT_EQ(TopLeft(*a->GetAssetBitmapInstance(false)), 0xFF0000FFu);
    // The second definition wants the same flip and must not undo it.
    EXPECT_EQ(TopLeft(*b->GetAssetBitmapInstance(false)), 0xFF0000FFu);

    // Now the shared bitmap must lose the vertical flip and gain the horizontal one, giving green.
    // Adding the horizontal flip on top of the vertical one would give white.
    b->SetFlipping({TTextureFlipping::Horizontal});
    EXPECT_EQ(TopLeft(*b->GetAssetBitmapInstance(false)), 0xFF00FF00u);
    a->SetFlipping({});
    EXPECT_EQ(TopLeft(*a->GetAssetBitmapInstance(false)), 0xFFFF0000u);

    // A clone is the picture as it stands, unflipped by the definition.
    a->SetFlipping({TTextureFlipping::Vertical});
    // The request before this left the shared bitmap without flips, and the clone copies that
    // state. It stays red although the definition now asks for a vertical flip.
    auto clone = a->GetAssetBitmapInstance(true);
    EXPECT_NE(clone.get(), asset->GetBitmap().get());
    EXPECT_EQ(TopLeft(*clone), 0xFFFF0000u);
}

// Two kinds of nothing: an asset that holds no picture raises, while a definition without an asset
// simply returns null. The asset is declared first so that it outlives the definition referring to
// it.
TEST_F(MaterialTest, EmptyAssetBitmapRaises) {
    TFakeTextureAsset asset(nullptr);
    TTextureDef texture(nullptr, TColorChannelDef::Diffuse, &asset, false);
    EXPECT_THROW(texture.GetAssetBitmapInstance(false), Exception);
    EXPECT_EQ(TTextureDef(nullptr, TColorChannelDef::Diffuse, nullptr, false).GetAssetBitmapInstance(false),
              nullptr);
}

struct TPathCase {
    const char* Name;
    const char* Expected; // relative to the model's folder; empty: refused
};

// Backslashes count as separators and dot segments are folded before the decision, so
// maps/../wood.png is accepted as wood.png, while maps/../../secret.png ends up above the folder
// and is refused. Rooted names, drive letters and server paths are refused as well.
TEST_F(MaterialTest, TextureFilesResolveInsideTheModelFolder) {
    const TPathCase cases[] = {
        {"wood.png", "wood.png"},
        {"maps/wood.png", "maps/wood.png"},
        {"maps\\wood.png", "maps/wood.png"},
        {"maps/../wood.png", "wood.png"},
        {"../secret.png", ""},
        {"maps/../../secret.png", ""},
        {"/etc/passwd", ""},
        {"C:\\textures\\wood.png", ""},
        {"\\\\server\\share\\wood.png", ""},
    };
    for (const TPathCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // The import list is static and shared by all fakes; without clearing it, a refused row
        // would still see the import of the row before.
        TFakeTextureAsset::Imports().clear();
        TLogCapture log;
        auto model = std::make_unique<TModelDef>(nullptr, nullptr);
        // Must be set before reading, because texture names are resolved against the folder of
        // this file while the material is being read.
        model->SetFilename("/models/house/house.y3d");
        auto* material = new TMaterialDef(model.get(), "m");
        // The name goes through TJSONString so that its backslashes are escaped; pasted in raw,
        // C:\textures would not arrive as written.
        auto json =
            ParseObject(std::string(R"({"Textures":[{"Asset":{"Type":"TVantrelTextureAsset","Filename":)") +
                        TJSONString(c.Name).ToJSON() + "}}]}");
        material->FromJSON(model.get(), *json);
        // The asset is listed even when its file is refused: only the import is skipped and
        // logged, so reading the material goes on.
        ASSERT_EQ(model->GetTextureAssets().size(), 1u);
        if (*c.Expected) {
            const std::vector<TFakeImport> expected{{"Stream", std::string("/models/house/") + c.Expected}};
            EXPECT_EQ(TFakeTextureAsset::Imports(), expected);
        } else {
            EXPECT_TRUE(TFakeTextureAsset::Imports().empty());
            EXPECT_TRUE(log.Contains("outside the model's folder"));
        }
    }
}

// With a package, textures are matched by id. The first entry adds an asset and imports its file,
// the second finds that asset by id alone, and the third adds another whose file lies outside the
// folder and is not imported.
TEST_F(MaterialTest, PackageTexturesAreFoundOrAddedToTheTextureGroup) {
    const auto folder = std::filesystem::temp_directory_path() / "vantrel-material-test";
    std::filesystem::create_directories(folder / "maps");
    // A real file is needed here, since the import by path is expected to yield a picture, as the
    // width of 2 near the end confirms.
    Quad()->SaveToFile((folder / "maps" / "wood.png").string());
    TFakeAssetsPackage package;
    // The package is declared before the model, so it is destroyed after it and stays valid for as
    // long as the model refers to it.
    auto model = std::make_unique<TModelDef>(nullptr, &package);
    model->SetFilename((folder / "house.y3d").string());
    auto* material = new TMaterialDef(model.get(), "m");
    const std::string id = "{00000000-0000-0000-0000-000000000001}";
    material->FromJSON(model.get(), *ParseObject(R"({"Textures":[
        {"Asset":{"Type":"TVantrelTextureAsset","Id":")" +
                                                 id + R"(","Filename":"maps/wood.png"}},
        {"Asset":{"Type":"TVantrelTextureAsset","Id":")" +
                                                 id + R"("}},
        {"Asset":{"Type":"TVantrelTextureAsset","Id":"{00000000-0000-0000-0000-000000000002}",
                  "Filename":"../../outside.png"}}]})"));
    // Three entries but two distinct ids, hence two assets added, and a single import recorded
    // below.
    EXPECT_EQ(package.Textures()->AddedCount(), 2);
    const TTextureDefList& textures = *material->GetTextures();
    EXPECT_EQ(textures[0]->GetAssetRefObj(), textures[1]->GetAssetRefObj());
    const std::vector<TFakeImport> expected{{"File", (folder / "maps/wood.png").string()}};
    EXPECT_EQ(TFakeTextureAsset::Imports(), expected);
    EXPECT_EQ(textures[0]->GetAssetBitmapInstance(false)->Width(), 2);
    std::filesystem::remove_all(folder);
}

// Sharing goes by the original filename, not by Filename, which differs here. After JSON decoding
// the second path still has doubled backslashes, and it must match C:/art/a.png all the same.
TEST_F(MaterialTest, StandaloneAssetsAreSharedByPathAndFreedByTheModel) {
    // Counted relative to the start, so fakes that are alive for other reasons do not disturb the
    // result.
    const int before = TFakeTextureAsset::LiveCount();
    {
        auto model = std::make_unique<TModelDef>(nullptr, nullptr);
        auto* material = new TMaterialDef(model.get(), "m");
        material->FromJSON(model.get(), *ParseObject(R"({"Textures":[
            {"Asset":{"Type":"TVantrelTextureAsset","Filename":"a.png","OriginalFilename":"C:/art/a.png"}},
            {"Asset":{"Type":"TVantrelTextureAsset","Filename":"b.png","OriginalFilename":"C:\\\\art\\\\a.png"}}]})"));
        const TTextureDefList& textures = *material->GetTextures();
        EXPECT_EQ(textures[0]->GetAssetRefObj(), textures[1]->GetAssetRefObj());
        // Only the first definition is marked as owner; the second borrows the asset. The count
        // after the block confirms that nothing is left once the model is gone.
        EXPECT_TRUE(textures[0]->GetIsAssetOwner());
        EXPECT_FALSE(textures[1]->GetIsAssetOwner());
        EXPECT_EQ(model->GetTextureAssets().size(), 1u);
        EXPECT_EQ(TFakeTextureAsset::LiveCount(), before + 1);
    }
    EXPECT_EQ(TFakeTextureAsset::LiveCount(), before);
}

TEST_F(MaterialTest, GrouplessTextureAssetsAreTheEnginesOwnWithoutAFactory) {
    // Keeps the old factory so it can be put back. The checks up to that point are EXPECTs, which
    // carry on after a failure, so a failed one does not skip the restore and leave later tests
    // without a factory.
    auto previous = TVantrelTextureAsset::SetFactory(nullptr);
    {
        TObjectPtr<TVantrelTextureAsset> own(TVantrelTextureAsset::Create(nullptr));
        EXPECT_EQ(own->ClassType(), TVantrelTextureAsset::StaticClass());
        EXPECT_EQ(own->GetGroup(), nullptr);
    }
    TVantrelTextureAsset::SetFactory(previous);
    TObjectPtr<TVantrelTextureAsset> asset(TVantrelTextureAsset::Create(nullptr));
    // A cached bitmap needs a name and an empty one is refused. With dir\tex.png only the last
    // part is kept, and the asset comes out marked as cached and standalone.
    EXPECT_THROW(asset->ImportFromCachedBitmap("", Quad()), EVantrelAssetsException);
    asset->ImportFromCachedBitmap("dir\\tex.png", Quad());
    EXPECT_EQ(asset->GetFilename(), "tex.png");
    EXPECT_TRUE(asset->GetCached());
    EXPECT_TRUE(asset->GetIsStandalone());
}

// Component text covers components and their properties, so the cache is placed in a small
// component that exposes it as one.
class TCacheHolder : public TComponent {
    PLATFORM_CLASS(TCacheHolder, TComponent)
public:
    using TComponent::TComponent;
    // The getter is const but hands out a pointer that can be changed, since reading the text has
    // to fill the cache in place.
    TVantrelBitmapCache* Cache() const { return const_cast<TVantrelBitmapCache*>(&FCache); }

private:
    TVantrelBitmapCache FCache{this};
};

} // namespace

// There is no setter: the holder creates its cache itself and keeps it for life, so loading
// changes the contents and never swaps the object.
PLATFORM_IMPLEMENT_CLASS(TCacheHolder, "Tests.Material") {
    c.Property("TextureCache", &TCacheHolder::Cache, nullptr);
}

namespace {

// Follows three pictures along the whole path: from the first model into a cache, through
// component text into a second cache, and from there into a new model. The names mix a full path,
// a bare name and a relative path to test the lookup.
TEST_F(MaterialTest, BitmapCacheCarriesPicturesFromOneModelToTheNext) {
    auto first = std::make_unique<TModelDef>(nullptr, nullptr);
    for (const char* name : {"C:/art/one.png", "two.png", "maps/three.png"}) {
        TObjectPtr<TVantrelTextureAsset> asset(TVantrelTextureAsset::Create(nullptr));
        asset->ImportFromCachedBitmap(name, Quad());
        // Importing has just marked the asset as standalone. The mark is taken off for the
        // registration and put back afterwards, which is why the pointer is kept after the guard
        // has released it.
        asset->SetIsStandalone(false);
        TVantrelTextureAsset* kept = asset.release();
        first->RegisterTextureAsset(kept);
        kept->SetIsStandalone(true);
    }
    TObjectPtr<TCacheHolder> holder(Create<TCacheHolder>(nullptr));
    first->RequestBitmapCache(holder->Cache());
    first.reset(); // the cache's references keep the pictures
    ASSERT_EQ(holder->Cache()->Count(), 3);
    // With the model gone, the cache item holds the last reference to the picture.
    EXPECT_TRUE(holder->Cache()->Items(0)->GetIsOnlyRef());

    const std::string text = WriteComponentText(holder.get());
    TObjectPtr<TCacheHolder> loaded(Create<TCacheHolder>(nullptr));
    ReadComponentText(text, loaded.get());
    TVantrelBitmapCache& cache = *loaded->Cache();
    ASSERT_EQ(cache.Count(), 3);
    // Only the file name counts, so a different folder or none finds the same item. Case does
    // matter: One.png does not find one.png.
    EXPECT_EQ(cache.FindBitmap("/elsewhere/three.png"), cache.Items(2));
    EXPECT_EQ(cache.FindBitmap("maps/three.png"), cache.Items(2));
    EXPECT_EQ(cache.FindBitmap("One.png"), nullptr);
    // Red in the corner shows that the pixels came through the text form in their original
    // orientation.
    EXPECT_EQ(TopLeft(*cache.Items(1)->GetBitmap()), 0xFFFF0000u);

    auto second = std::make_unique<TModelDef>(nullptr, nullptr);
    second->ApplyBitmapCache(&cache);
    ASSERT_EQ(second->GetTextureAssets().size(), 3u);
    // Applying the cache alone leaves each item as the sole holder of its picture, although the
    // model already lists three assets.
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(cache.Items(i)->GetIsOnlyRef());
    auto* reused = static_cast<TVantrelTextureAsset*>(second->GetTextureAssets()[1]);
    // The asset hands out the very bitmap held by the cache item, not a copy. Index 1 is two.png
    // on both sides, so the order of the cache carries over to the model.
    EXPECT_EQ(reused->GetBitmap(), cache.Items(1)->GetSharedBitmap());
    EXPECT_EQ(reused->GetOriginalFilename(), "two.png");
}

} // namespace
