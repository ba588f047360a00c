// Loading packages from archives laid out by hand with python (tests/data/assets/make-archives.py):
// groups in the archive's order, sub-assets inside their owner, payloads without descriptor and
// unknown classes passed over, and descriptors without a usable id refused.
#include "lib/assets/Vantrel.AssetsManager.Kinds.h"
#include "platform/runtime/Platform.Guid.h"
#include "platform/runtime/Platform.Log.h"

#include "AssetHelpers.h"
#include "AssetsStartup.h"
#include "ToolRunner.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace Platform;
using namespace Vantrel;
using AssetHelpers::DataDir;
using VantrelTest::ReadBinaryFile;
using VantrelTest::TTempFolder;

namespace {

// Ids carried by the assets in misc-first.zip. SUB belongs to the asset nested inside the MISC
// one, so a search of the package's own groups must not find it.
const std::string MISC = "{6F9619FF-8B86-D011-B42D-00C04FC964FF}";
const std::string TEX = "{0A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9}";
const std::string SUB = "{11111111-2222-4333-8444-555555555555}";

class ArchiveWalkTest : public ::testing::Test {
protected:
    void SetUp() override { FManager.reset(Create<TVantrelAssetsManager>(nullptr)); }
    // Tests load a copy, so nothing they do can reach the shared test data. copy_file throws when
    // the target exists, so a test can copy each archive only once.
    std::string Copy(const std::string& AName) {
        std::filesystem::copy_file(DataDir + AName, FFolder / AName);
        return FFolder / AName;
    }

    TTempFolder FFolder;
    // Declared after FFolder and so destroyed first: the manager goes before the folder its
    // archives lie in.
    TObjectPtr<TVantrelAssetsManager> FManager;
};

TEST_F(ArchiveWalkTest, GroupsComeInTheArchivesOrderAndAreFoundByName) {
    TVantrelAssetsPackage* package = FManager->LoadPackageFromFile(Copy("misc-first.zip"));
    TVantrelAssetsGroupCollection* groups = package->GetGroups();
    // The package has its full set of groups, and those from the archive stand in the archive's
    // order. An index therefore does not tell which group it is; look groups up by name.
    ASSERT_EQ(groups->Count(), VANTREL_ASSETS_GROUP_COUNT);
    EXPECT_EQ(groups->Items(0)->DisplayName(), "MISC");
    EXPECT_EQ(groups->Items(1)->DisplayName(), "TEXTURE");
    EXPECT_EQ(groups->Items(2)->DisplayName(), "MODEL");

    TVantrelAsset* misc = package->GetGroup("MISC")->GetAssetFromId(StringToGUID(MISC));
    ASSERT_NE(misc, nullptr);
    auto* stream = dynamic_cast<TVantrelMiscAsset*>(misc);
    ASSERT_NE(stream, nullptr);
    // The length is passed explicitly, as raw stream memory has no terminator to rely on.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(stream->GetStream()->Memory()), 10), "misc bytes");
    TVantrelAssetsGroup* inner = misc->GetSubGroup("TEXTURE");
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(inner->GetOwnerAsset(), misc);
    TVantrelAsset* sub = inner->GetAssetFromId(StringToGUID(SUB));
    ASSERT_NE(sub, nullptr);
    auto* texture =
        dynamic_cast<TVantrelTextureAsset*>(package->GetGroup("TEXTURE")->GetAssetFromId(StringToGUID(TEX)));
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->GetOriginalFilename(), "C:\\Tex\\brick.png");
    AssetHelpers::ExpectBrick(texture->GetBitmap().get());
    EXPECT_EQ(package->GetGroup("TEXTURE")->GetAssetFromId(StringToGUID(SUB)), nullptr);

    // The package's groups stand out of the table's order and the misc asset has one sub-group:
    // looking groups up by position would find MODEL for MISC and nothing inside the asset.
    struct TFind {
        std::string Path;
        TVantrelAsset* Found;
    };
    // A path is pairs of group and id, then a file name. The null cases each break one step: SUB
    // under AUDIO instead of TEXTURE, MISC's id under MODEL, and SUB at the top level. The last
    // part need not match: Descriptors_test.cpp finds an asset with "/x".
    const TFind finds[] = {
        {"MISC/" + MISC + "/notes.txt", misc},
        {"MISC/" + MISC + "/TEXTURE/" + SUB + "/inner.png", sub},
        {"TEXTURE/" + TEX + "/brick.png", texture},
        {"MISC/" + MISC + "/AUDIO/" + SUB + "/inner.png", nullptr},
        {"MODEL/" + MISC + "/notes.txt", nullptr},
        {"MISC/" + SUB + "/notes.txt", nullptr},
    };
    for (const TFind& f : finds)
        EXPECT_EQ(package->FindAssetByArchivePath(f.Path), f.Found) << f.Path;
}

TEST_F(ArchiveWalkTest, PayloadsWithoutDescriptorAndUnknownClassesArePassedOver) {
    TVantrelAssetsPackage* package = FManager->LoadPackageFromFile(Copy("orphan-and-unknown.zip"));
    // Loading succeeds here, with nothing raised for the entries passed over. The unchanged group
    // count below shows that ODD was neither added nor put in another group's place.
    EXPECT_EQ(package->GetGroup("TEXTURE")->Assets()->Count(), 0);
    EXPECT_EQ(package->GetGroup("MISC")->Assets()->Count(), 0);
    EXPECT_EQ(package->GetGroup("ODD"), nullptr);
    EXPECT_EQ(package->GetGroups()->Count(), VANTREL_ASSETS_GROUP_COUNT);
}

TEST_F(ArchiveWalkTest, DescriptorsWithoutAUsableIdFailTheLoadAndLeaveTheFile) {
    // The failures differ in exception type and message, so each case brings its own load and
    // check, while the loop below checks what they share.
    struct TCase {
        const char* File;
        std::function<void(TVantrelAssetsManager&, const std::string&)> Load;
    };
    const TCase cases[] = {
        {"asset-without-id.zip",
         [](TVantrelAssetsManager& AManager, const std::string& APath) {
             // The handler for EVantrelAssetsException stands first so that an exception of that
             // type is reported instead of being accepted by the more general handler after it.
             try {
                 AManager.LoadPackageFromFile(APath);
                 ADD_FAILURE();
             } catch (const EVantrelAssetsException&) {
                 ADD_FAILURE() << "a plain exception is expected";
             } catch (const Exception& e) {
                 EXPECT_EQ(e.Message(), "failed to load asset - id not set");
             }
         }},
        {"asset-id-not-guid.zip",
         [](TVantrelAssetsManager& AManager, const std::string& APath) {
             EXPECT_THROW(AManager.LoadPackageFromFile(APath), EConvertError);
         }},
        {"group-without-id.zip",
         [](TVantrelAssetsManager& AManager, const std::string& APath) {
             // Here the type matters the other way round: only EVantrelAssetsException is caught,
             // and anything else escapes and fails the test.
             try {
                 AManager.LoadPackageFromFile(APath);
                 ADD_FAILURE();
             } catch (const EVantrelAssetsException& e) {
                 EXPECT_EQ(e.Message(), "failed to read group from json - missing \"Id\" field");
             }
         }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.File);
        const std::string path = Copy(c.File);
        // Read before the load, so that a failed load which rewrote the archive would show up as a
        // difference.
        const std::vector<uint8_t> before = ReadBinaryFile(path);
        c.Load(*FManager, path);
        EXPECT_EQ(ReadBinaryFile(path), before);
        // All cases share one manager, so a package left behind by one would also spoil the count
        // of the next.
        EXPECT_EQ(FManager->GetPackages()->Count(), 0) << "no half-loaded package stays in the manager";
    }
}

TEST_F(ArchiveWalkTest, AMissingPayloadFailsTheLoadAndTakesBackWhatWasRead) {
    const std::string path = Copy("payload-missing.zip");
    EXPECT_THROW(FManager->LoadPackageFromFile(path), Exception);
    EXPECT_EQ(FManager->GetPackages()->Count(), 0);

    // A package already in the manager keeps none of the failed read's assets.
    TVantrelAssetsPackage* package = FManager->AddEmptyPackage("kept");
    // Loading into an existing package fails differently from loading through the manager: the
    // package stays and its pointer remains valid, but its groups are empty and it holds no
    // archive.
    EXPECT_THROW(package->LoadFromFile(path), Exception);
    ASSERT_EQ(FManager->GetPackages()->Count(), 1);
    for (int i = 0; i < package->GetGroups()->Count(); ++i)
        EXPECT_EQ(package->GetGroups()->Items(i)->Assets()->Count(), 0);
    EXPECT_FALSE(package->HasArchive());
}

TEST_F(ArchiveWalkTest, SubAssetsNestedWithoutEndAreReadToALimit) {
    // MISC/{G}/MISC/{G}/... forty levels deep, a misc asset at each level.
    const std::string path = FFolder / "deep.zip";
    // Archive path of the asset at each level, outermost first, so an index is also the nesting
    // depth counted from 0.
    std::vector<std::string> levels;
    {
        // The inner block closes the file before the manager opens it. The zip is declared after
        // the stream it writes to, so it is destroyed before it.
        TFileStream file(path, fmCreate);
        TZipFile zip;
        zip.Open(&file, TZipMode::zmWrite);
        std::string at;
        for (int level = 0; level < 40; ++level) {
            const std::string group = at + (at.empty() ? "" : "/") + "MISC";
            const std::string id = GUIDToString(TGUID::NewGuid());
            // Each round extends the path by one pair: "MISC/{A}" at level 0, "MISC/{A}/MISC/{B}"
            // at level 1, with a new id every time.
            at = group + "/" + id;
            levels.push_back(at);
            // The Id must be present even in this minimal descriptor, since a group without one
            // fails the load.
            const std::string descriptor =
                R"({"Id":0,"Descr":"MISC","AssetClass":"Vantrel.AssetsManager.TVantrelMiscAsset"})";
            zip.Add(std::vector<uint8_t>(descriptor.begin(), descriptor.end()), group + "/group.json");
            const std::string asset = R"({"Type":"Vantrel.AssetsManager.TVantrelMiscAsset","Id":")" + id +
                                      R"(","Filename":"n.txt","Extension":".txt"})";
            zip.Add(std::vector<uint8_t>(asset.begin(), asset.end()), at + "/asset.json");
            zip.Add(std::vector<uint8_t>{'n'}, at + "/n.txt");
        }
        // Close writes the zip's central directory, without which the file could not be read as an
        // archive.
        zip.Close();
    }
    // Has to exist before the load, or the message about the depth would go by uncaught.
    TLogCapture log;
    TVantrelAssetsPackage* package = FManager->LoadPackageFromFile(path);
    // Levels 0 to 31 are read, 32 in all, and the remaining 8 are left out. Going past the limit
    // does not fail the load; it only leaves a line in the log.
    EXPECT_NE(package->FindAssetByArchivePath(levels[31] + "/n.txt"), nullptr);
    EXPECT_EQ(package->FindAssetByArchivePath(levels[32] + "/n.txt"), nullptr);
    EXPECT_TRUE(log.Contains("are nested too deep and are not read"));
}

} // namespace
