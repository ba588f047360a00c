// The two descriptors of the package archive layout, byte for byte as a package writes them into
// its archive: key order, escaping to pure ASCII (slashes, letters beyond ASCII) and URL-encoded
// file names.
#include "lib/assets/Vantrel.AssetsManager.Kinds.h"

#include "AssetsStartup.h"

#include <gtest/gtest.h>

#include <string>

using namespace Platform;
using namespace Vantrel;

namespace {

const char* const TEX_ID = "{0A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9}";
const char* const MISC_ID = "{6F9619FF-8B86-D011-B42D-00C04FC964FF}";

std::string EntryText(TVantrelArchiveReference& AArchive, const std::string& AName) {
    const std::vector<uint8_t> bytes = AArchive.ReadBytes(AName);
    return {bytes.begin(), bytes.end()};
}

TEST(Descriptors, AreWrittenByteForByte) {
    TObjectPtr<TVantrelAssetsManager> manager(Create<TVantrelAssetsManager>(nullptr));
    TVantrelAssetsPackage* package = manager->AddEmptyPackage("golden");

    // A texture named after a Windows path: no picture anywhere, only the names. Saving asks for
    // the picture, which completes the extension from the name.
    TVantrelAsset* texture =
        package->GetGroup(VANTREL_ASSETS_GROUP_TEXTURES)->AddEmptyAsset(StringToGUID(TEX_ID));
    texture->ImportFromStream("C:\\Tex\\my brick.png", nullptr, 0);
    TVantrelAssetsGroup* misc = package->GetGroup(4);
    TVantrelAsset* notes = misc->AddEmptyAsset(StringToGUID(MISC_ID));
    notes->SetFilename("caf\xC3\xA9 notes.txt");
    notes->SetExtension(".txt");
    misc->SetDisplayName("Divers \xC3\xA9t\xC3\xA9");

    TMemoryStream saved;
    package->SaveToStream(saved);
    TVantrelArchiveReference* archive = package->GetArchive();

    struct TCase {
        std::string Entry;
        std::string Text;
    };
    const std::string misc_path = "Divers \xC3\xA9t\xC3\xA9";
    const TCase cases[] = {
        {"MODEL/group.json",
         R"({"Id":0,"Descr":"MODEL","Version":"1.3","AssetClass":"Vantrel.AssetsManager.TVantrelModelAsset",)"
         R"("path":"MODEL\/group.json"})"},
        {"TEXTURE/group.json",
         R"({"Id":1,"Descr":"TEXTURE","Version":"1.3",)"
         R"("AssetClass":"Vantrel.AssetsManager.TVantrelTextureAsset","path":"TEXTURE\/group.json"})"},
        {std::string("TEXTURE/") + TEX_ID + "/asset.json",
         std::string(R"({"Type":"Vantrel.AssetsManager.TVantrelTextureAsset","Id":")") + TEX_ID +
             R"(","Version":"1.3","Filename":"my+brick.png","Extension":".png",)"
             R"("OriginalFilename":"C%3A%5CTex%5Cmy+brick.png","path":"TEXTURE\/)" +
             TEX_ID + R"(\/asset.json"})"},
        {misc_path + "/group.json",
         R"({"Id":4,"Descr":"Divers \u00E9t\u00E9","Version":"1.3",)"
         R"("AssetClass":"Vantrel.AssetsManager.TVantrelMiscAsset","path":"Divers \u00E9t\u00E9\/group.json"})"},
        {misc_path + "/" + MISC_ID + "/asset.json",
         std::string(R"({"Type":"Vantrel.AssetsManager.TVantrelMiscAsset","Id":")") + MISC_ID +
             R"(","Version":"1.3","Filename":"caf%C3%A9+notes.txt","Extension":".txt",)"
             R"("path":"Divers \u00E9t\u00E9\/)" +
             MISC_ID + R"(\/asset.json"})"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Entry);
        ASSERT_TRUE(archive->FileExists(c.Entry));
        EXPECT_EQ(EntryText(*archive, c.Entry), c.Text);
    }
    // Every group of the package has its descriptor after a full save, empty ones too.
    for (const char* name : {"AUDIO", "VIDEO", "DIALOGUE", "INVENTORY", "SCRIPT", "PREFAB", "SKILLS"})
        EXPECT_TRUE(archive->FileExists(std::string(name) + "/group.json")) << name;

    // What was written reads back into the same names.
    TVantrelAssetsPackage* again = manager->AddEmptyPackage("again");
    saved.SetPosition(0);
    again->LoadFromStream(&saved);
    TVantrelAsset* read = again->FindAssetByArchivePath(std::string("TEXTURE/") + TEX_ID + "/my brick.png");
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->GetOriginalFilename(), "C:\\Tex\\my brick.png");
    EXPECT_EQ(read->GetFilename(), "my brick.png");
    TVantrelAsset* readNotes = again->FindAssetByArchivePath(misc_path + "/" + MISC_ID + "/x");
    ASSERT_NE(readNotes, nullptr);
    EXPECT_EQ(readNotes->GetFilename(), "caf\xC3\xA9 notes.txt");
}

} // namespace
