// Texture assets: where GetBitmap finds the picture and in which order, the decoders by extension,
// the size limit of a model load running on the thread, and files that yield no picture.
#include "lib/assets/Vantrel.AssetsManager.Kinds.h"
#include "lib/definitions/Vantrel.Loader.h"
#include "lib/formats/Vantrel.Imaging.DDS.h"
#include "lib/formats/Vantrel.Imaging.h"
#include "platform/runtime/Platform.Files.h"
#include "platform/runtime/Platform.Log.h"

#include "AssetHelpers.h"
#include "AssetsStartup.h"
#include "ToolRunner.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

using namespace Platform;
using namespace Vantrel;
using AssetHelpers::DataDir;
using VantrelTest::ReadBinaryFile;
using VantrelTest::TTempFolder;
using VantrelTest::WriteBinaryFile;

namespace {

// Runs in AFolder as the current folder, and goes back.
class TCurrentFolder {
public:
    // The previous folder is recorded in the initializer, before the body switches. If the switch
    // throws, the folder is unchanged and no destructor has to run.
    explicit TCurrentFolder(const std::string& AFolder) : FPrevious(std::filesystem::current_path()) {
        std::filesystem::current_path(AFolder);
    }
    // Runs on every way out of the scope, including the early return of a failed ASSERT, so later
    // tests do not inherit the changed folder.
    ~TCurrentFolder() { std::filesystem::current_path(FPrevious); }

private:
    std::filesystem::path FPrevious;
};

// GoogleTest makes a new fixture object for each test, so the tests share no package or folder.
// Members are destroyed in reverse order, which releases the manager before the temporary folder
// goes.
class TextureAssetTest : public ::testing::Test {
protected:
    void SetUp() override {
        FManager.reset(Create<TVantrelAssetsManager>(nullptr));
        FPackage = FManager->AddEmptyPackage("textures");
    }
    // The new GUID keeps textures of one package apart even when their file names are equal. The
    // lookup test depends on it: its third case must not find the 5 by 5 picture that the second
    // case stored as brick.png.
    TVantrelTextureAsset* NewTexture() {
        return dynamic_cast<TVantrelTextureAsset*>(
            FPackage->GetGroup("TEXTURE")->AddEmptyAsset(TGUID::NewGuid()));
    }

    TTempFolder FFolder;
    TObjectPtr<TVantrelAssetsManager> FManager;
    // A plain pointer to the package made through FManager in SetUp; use it only while the manager
    // lives.
    TVantrelAssetsPackage* FPackage = nullptr;
};

TEST_F(TextureAssetTest, GetBitmapLooksInTheCacheTheArchiveTheFileThenTheBareName) {
    std::filesystem::copy_file(DataDir + "brick.png", FFolder / "brick.png");
    // The folder "moved" is never created, so this path fails while the bare name brick.png still
    // exists in FFolder.
    const std::string missing = FFolder / "moved/brick.png";
    // The width tells which source answered: 3 is the cached bitmap, 5 the picture written into
    // the archive, and 8 the file brick.png.
    struct TCase {
        const char* Name;
        // May be empty. It runs after both names are set, because the archive cases build on them,
        // and before the log is captured.
        std::function<void(TVantrelTextureAsset&)> Prepare;
        std::string Original;
        int Width; // 0: no picture
        int LogLines;
    };
    const TCase cases[] = {
        {"cache first, even over the archive",
         [](TVantrelTextureAsset& AAsset) {
             AAsset.UpdateInArchive(); // the picture goes into the archive
             AAsset.ImportFromCachedBitmap("kept.png", std::make_shared<TBitmap>(3, 3));
         },
         FFolder / "brick.png", 3, 0},
        {"the archive's payload before the file",
         [&](TVantrelTextureAsset& AAsset) {
             auto* archive = FPackage->GetArchive();
             TBitmap other(5, 5);
             // The entry has to be named by the asset's archive path and its file name, here
             // brick.png, or the lookup would pass it by and find the 8 pixel wide file.
             archive->WriteEntry(AAsset.GetArchivePath() + "/brick.png", other.SaveToBytes(".png"));
         },
         FFolder / "brick.png", 5, 0},
        {"the original file", nullptr, FFolder / "brick.png", 8, 0},
        {"the bare name in the current folder after one log line", nullptr, missing, 8, 1},
        {"nothing after two log lines", nullptr, FFolder / "moved/other.png", 0, 2},
    };
    // Makes the bare name resolve inside FFolder. Case four finds brick.png that way; case five
    // fails there too, since no other.png exists, and so logs twice.
    TCurrentFolder here(FFolder.Path());
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TVantrelTextureAsset* asset = NewTexture();
        asset->SetFilename(ExtractFileName(c.Original));
        asset->SetOriginalFilename(c.Original);
        if (c.Prepare)
            c.Prepare(*asset);
        // Starts after Prepare, so the count covers just the lines written by GetBitmap.
        TLogCapture log;
        std::shared_ptr<TBitmap> bitmap = asset->GetBitmap();
        EXPECT_EQ(bitmap ? bitmap->Width() : 0, c.Width);
        const auto lines = log.Lines();
        ASSERT_EQ(static_cast<int>(lines.size()), c.LogLines);
        // Both lines of the last case carry the same text: the failed try under the bare name is
        // still reported with the original path.
        for (const std::string& line : lines)
            EXPECT_EQ(line, "failed to load texture " + c.Original + " (\"" + asset->GetFilename() + "\") [" +
                                GUIDToString(asset->GetId()) + "]");
        // A found picture is kept: the second request decodes nothing.
        if (bitmap) {
            // Compares the shared pointers, not the pixels: a second decode would give an equal
            // picture at another address.
            EXPECT_EQ(asset->GetBitmap(), bitmap);
        }
    }
}

TEST_F(TextureAssetTest, FilesDecodeByTheirLowerCasedExtension) {
    struct TCase {
        const char* Source;
        const char* Name;
    };
    // DDS from nvcompress, TGA from ImageMagick, PNG from Pillow; upper-case names decode alike.
    const TCase cases[] = {
        {"brick.dds", "BRICK.DDS"}, {"brick.tga", "brick.Tga"}, {"brick.png", "Brick.PNG"}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // The bytes stay as they are and only the name changes, so a failure points to the
        // handling of the extension.
        std::filesystem::copy_file(DataDir + c.Source, FFolder / c.Name);
        // Created with nullptr instead of through a package group, so the picture has to come from
        // the file.
        TObjectPtr<TVantrelTextureAsset> asset(TVantrelTextureAsset::Create(nullptr));
        asset->ImportFromStream(FFolder / c.Name, nullptr, 0);
        std::shared_ptr<TBitmap> bitmap = asset->GetBitmap();
        ASSERT_NE(bitmap, nullptr);
        AssetHelpers::ExpectBrick(bitmap.get());
    }
}

TEST_F(TextureAssetTest, NamesAndFilesThatGiveNoPictureRaise) {
    struct TCase {
        const char* Name;
        std::vector<uint8_t> Bytes;
        const char* Message; // %s: the file's path
    };
    // The .psd case fails by its extension alone. The next two have known extensions but end
    // inside the header: 6 bytes of DDS, and 8 bytes where a TGA header takes 18. The last two
    // tell a name with no dot from a name that ends in one.
    const TCase cases[] = {
        {"art.psd", {'8', 'B', 'P', 'S'}, "AssetsManager.TextureAsset - unsupported file format \".psd\""},
        // Image-library files that yield no image name the file instead of converting nothing.
        {"empty.dds",
         {'D', 'D', 'S', ' ', 0, 0},
         "AssetsManager.TextureAsset - no image could be read from \"%s\""},
        {"cut.tga",
         {0, 0, 2, 0, 0, 0, 0, 0},
         "AssetsManager.TextureAsset - no image could be read from \"%s\""},
        {"noextension", {1}, "AssetsManager.TextureAsset exception - missing file extension ``"},
        {"dot.", {1}, "AssetsManager.TextureAsset exception - invalid file extension `.`"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string path = FFolder / c.Name;
        // The file really exists in each case. A missing file would take the other way, with log
        // lines and no exception.
        WriteBinaryFile(path, c.Bytes);
        TObjectPtr<TVantrelTextureAsset> asset(TVantrelTextureAsset::Create(nullptr));
        // Outside the try block on purpose: importing a path without a stream must succeed, and
        // the error comes when the picture is first asked for.
        asset->ImportFromStream(path, nullptr, 0);
        try {
            asset->GetBitmap();
            // Unlike FAIL, this does not return, so the remaining cases still run.
            ADD_FAILURE();
        } catch (const EVantrelAssetsException& e) {
            // The image library's own reason may follow.
            const std::string expected = Format(c.Message, {path});
            // Compares the beginning only. A message shorter than expected is safe here too, since
            // substr then returns what there is and the comparison fails.
            EXPECT_EQ(e.Message().substr(0, expected.size()), expected);
        }
        // A failed decode must leave no half-made picture behind for the next request.
        EXPECT_EQ(asset->GetKeptBitmap(), nullptr);
    }
    // From the archive any picture the platform reads will do, whatever the name says.
    TVantrelTextureAsset* archived = NewTexture();
    // The same extension that is refused for a file above; here PNG bytes are stored under it.
    archived->SetFilename("art.psd");
    FPackage->GetArchive()->WriteEntry(archived->GetArchivePath() + "/art.psd",
                                       ReadBinaryFile(DataDir + "brick.png"));
    ASSERT_NE(archived->GetBitmap(), nullptr);
    EXPECT_EQ(archived->GetBitmap()->Width(), 8);
}

TEST_F(TextureAssetTest, ALoadLimitedTo512ShrinksA2048By1024DdsTo512By256) {
    using namespace Imaging;
    InitializeImaging();
    const std::string path = FFolder / "big.dds";
    {
        TImageData image;
        NewImage(2048, 1024, TImageFormat::ifA8R8G8B8, image);
        TDynImageDataArray images{image};
        TDDSFileFormat format;
        ASSERT_TRUE(format.SaveToFile(path, images));
        FreeImage(image);
    }
    // The test's own use of the library ends before the asset decodes, so the asset cannot lean on
    // the initialization above.
    FinalizeImaging();

    // Stands in as the thread's current loader so that the options have a load to belong to. The
    // test loads no model through it.
    struct TNoLoader : TVantrelLoader {
        std::shared_ptr<TModelDef> LoadModelDefFromStream(TStream*, const TVantrelLoadOptions&) override {
            return nullptr;
        }
    } loader;
    auto options = TVantrelLoadOptions::Create("house.y3d", nullptr, nullptr);
    // The picture must fit both limits and keep its proportions: a quarter of each side gives 2048
    // / 4 = 512 and 1024 / 4 = 256.
    options.TextureLimits = {512, 512};
    TObjectPtr<TVantrelTextureAsset> limited(TVantrelTextureAsset::Create(nullptr));
    limited->ImportFromStream(path, nullptr, 0);
    // GetBitmap has no parameter for a limit, so the options reach it through the loader
    // registered for this thread.
    TVantrelLoader::SetCurrentThreadLoader(&loader, options);
    std::shared_ptr<TBitmap> bitmap;
    try {
        bitmap = limited->GetBitmap();
    } catch (...) {
        // The loader is a local object. Left registered after an exception, it would be a dangling
        // pointer for whatever loads next on this thread.
        TVantrelLoader::ClearCurrentThreadLoader();
        throw;
    }
    TVantrelLoader::ClearCurrentThreadLoader();
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(bitmap->Width(), 512);
    EXPECT_EQ(bitmap->Height(), 256);

    // Without a running load the picture keeps its size.
    TObjectPtr<TVantrelTextureAsset> full(TVantrelTextureAsset::Create(nullptr));
    // A second asset is needed, because the first one keeps its reduced bitmap and would return it
    // again.
    full->ImportFromStream(path, nullptr, 0);
    EXPECT_EQ(full->GetBitmap()->Width(), 2048);
}

TEST_F(TextureAssetTest, APackageImportWritesDescriptorAndPictureOnce) {
    std::filesystem::copy_file(DataDir + "brick.png", FFolder / "Brick.PNG");
    auto* asset = dynamic_cast<TVantrelTextureAsset*>(
        FPackage->GetGroup("TEXTURE")->GetAssetFromFile(FFolder / "Brick.PNG", false));
    ASSERT_NE(asset, nullptr);
    // The stored name keeps its case; lower-casing serves the choice of the decoder only.
    EXPECT_EQ(asset->GetFilename(), "Brick.PNG");
    EXPECT_EQ(asset->GetOriginalFilename(), FFolder / "Brick.PNG");
    TVantrelArchiveReference* archive = FPackage->GetArchive();
    const std::string payload = asset->GetArchivePath() + "/Brick.PNG";
    ASSERT_TRUE(archive->FileExists(asset->GetArchivePath() + "/asset.json"));
    ASSERT_TRUE(archive->FileExists(payload));
    const int64_t opens = archive->ZipOpens();
    // Saving again encodes nothing: the picture's entry is there (the kept bitmap changed in place,
    // as a texture's flips change it, is no new picture).
    asset->GetBitmap()->SetSize(2, 2);
    asset->UpdateInArchive();
    TBitmap stored;
    const std::vector<uint8_t> bytes = archive->ReadBytes(payload);
    stored.LoadFromMemory(bytes.data(), bytes.size());
    EXPECT_EQ(stored.Width(), 8);
    // The count was taken before the update and the read, so the bytes checked above involved at
    // least one new opening of the zip.
    EXPECT_GT(archive->ZipOpens(), opens);
}

} // namespace
