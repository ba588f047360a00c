/*
 * Exercises the static registries and dispatchers of TVantrelLoader and TVantrelExporter, the load
 * options and the texture size limits. The LoaderTest fixture registers a recording loader for
 * ".fake", so a test calls a dispatcher with a path or extension and then reads from FLoader what
 * reached the format. The registries outlive a single test, so what a test registers has to be
 * taken out again before it ends, by TearDown or by the test itself. Models come from a factory
 * that returns fakes keeping only their definition. The tests outside the fixture check options,
 * bitmaps and picture files directly.
 */
#include "ToolRunner.h"
#include "Y3DHelpers.h"

#include "AssetsFake.h"

#include "lib/assets/Vantrel.AssetsManager.Kinds.h"
#include "lib/definitions/Vantrel.Exporter.h"
#include "lib/definitions/Vantrel.Loader.h"
#include "lib/y3d/Vantrel.Y3D.Exporter.h"
#include "lib/y3d/Vantrel.Y3D.Loader.h"
#include "platform/io/Platform.Graphics.h"
#include "platform/runtime/Platform.Streams.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

using namespace Platform;
using namespace Vantrel;
using namespace Y3DHelpers;
using VantrelTest::TTempFolder;

// Records what each call saw, and makes a definition or fails as told.
class TRecordingLoader : public TVantrelLoader {
public:
    std::shared_ptr<TModelDef> LoadModelDefFromStream(TStream* AStream,
                                                      const TVantrelLoadOptions& AOptions) override {
        // Counted before the failure below, so a load that throws counts too.
        ++Calls;
        SeenExt = AOptions.FileInfo.Ext;
        SeenStream = AStream != nullptr;
        // Copied while the load is still running, because the dispatcher clears the record
        // afterwards.
        SeenRecord = GetCurrentLoaderThreadInfo();
        // A second thread looks at the record in the middle of the load. The join makes its answer
        // readable here and keeps the captured object alive until the thread is done.
        std::thread([this] { OtherThreadLoader = GetCurrentLoaderThreadInfo().Loader; }).join();
        if (Fail)
            throw EReadError("broken model");
        // A new definition for each call lets a test tell a reused definition from a loaded one by
        // comparing pointers.
        return std::make_shared<TModelDef>(nullptr, nullptr);
    }
    using TVantrelLoader::LoadModelDefFromStream;

    int Calls = 0;
    bool Fail = false;
    bool SeenStream = false;
    std::string SeenExt;
    TVantrelLoaderThreadInfo SeenRecord;
    // Starts as a non-null marker that is never dereferenced, so a later nullptr proves that the
    // other thread ran and found no loader.
    TVantrelLoader* OtherThreadLoader = reinterpret_cast<TVantrelLoader*>(1);
};

// gtest builds a new fixture for each test, so Calls starts at zero and Fail at false every time.
// Destroying FModels puts the previous model factory back.
class LoaderTest : public ::testing::Test {
protected:
    // The registry is given the address of a fixture member. TearDown runs before the members are
    // destroyed, so the entry is gone before that address becomes invalid.
    void SetUp() override { TVantrelLoader::Register(".fake", &FLoader); }
    void TearDown() override { TVantrelLoader::Unregister(".fake"); }

    TRecordingLoader FLoader;
    TFakeModelScope FModels;
    TTempFolder FDir;
};

// The temporary stream is destroyed at the end of its statement, so the text is written and the
// file closed before the path is returned. An existing file is overwritten.
std::string Touch(const std::string& APath, const std::string& AText = "x") {
    std::ofstream(APath) << AText;
    return APath;
}

// The iteration opens a descriptor of its own and counts it as well. That extra one is the same in
// each call, so two results can be compared, but a single one is not an exact figure.
int OpenDescriptors() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

TEST_F(LoaderTest, LoadersAreFoundByLowerCasedExtensionExportersByExactOne) {
    EXPECT_EQ(TVantrelLoader::GetLoaderByExtension(".FAKE"), &FLoader);
    EXPECT_EQ(TVantrelLoader::GetLoaderByExtension(".fak"), nullptr);
    // Lower-cased, ".Fake" meets the ".fake" entry from SetUp. A duplicate loader is refused,
    // whereas a second exporter for the same extension replaces the first.
    EXPECT_THROW(TVantrelLoader::Register(".Fake", &FLoader), EListError);

    InitializeY3DExporter();
    EXPECT_NE(TVantrelExporter::GetExporter(".y3d"), nullptr);
    EXPECT_EQ(TVantrelExporter::GetExporter(".Y3D"), nullptr);
    FinalizeY3DExporter();
    EXPECT_EQ(TVantrelExporter::GetExporter(".y3d"), nullptr);
}

// Callers that save through the registry choose a layout without knowing the format; the
// registered writer keeps its own settings.
TEST_F(LoaderTest, TheRegisteredY3DExporterWritesTheLayoutAskedForAndKeepsItsOwn) {
    // Holds only while no exporter is registered for ".y3d", so each test that initializes the
    // exporter must also finalize it. Where GetExporter returns null, RequireExporter throws.
    EXPECT_THROW(TVantrelExporter::RequireExporter(".y3d"), EVantrelExportException);
    InitializeY3DExporter();
    TVantrelExporter& registered = TVantrelExporter::RequireExporter(".y3d");
    TModelDef model(nullptr, nullptr);
    model.SetId("laid out");
    struct TCase {
        TVantrelExportLayout Layout;
        TVantrelY3DFormat Format;
        TVantrelY3DOptions Options;
    };
    // Each row pairs a layout with the format and options it must turn into: the default layout is
    // plain JSON, Indented adds Beautified, and Binary with Compressed gives zipped BSON.
    const TCase cases[] = {
        {{}, TVantrelY3DFormat::JSONFormat, {}},
        {{.Indented = true}, TVantrelY3DFormat::JSONFormat, {TVantrelY3DOption::Beautified}},
        {{.Binary = true, .Compressed = true}, TVantrelY3DFormat::BSONFormat, {TVantrelY3DOption::Zipped}},
    };
    // The header also carries the time of writing, so headers are compared by their settings.
    const auto body = [](const std::vector<uint8_t>& ABytes) {
        return std::vector<uint8_t>(ABytes.begin() + TVantrelY3DHeader::Size, ABytes.end());
    };
    for (const TCase& c : cases) {
        TBytesStream written;
        registered.SaveToStreamAs(&model, written, c.Layout);
        TVantrelY3DExporter expected;
        expected.SetFormat(c.Format);
        expected.SetOptions(c.Options);
        const std::vector<uint8_t> wanted = expected.SaveToBytes(&model);
        // Both FromBytes and the body lambda read past the header size without checking, so a
        // short result has to stop the test here.
        ASSERT_GT(written.Bytes().size(), TVantrelY3DHeader::Size);
        const TVantrelY3DHeader header = TVantrelY3DHeader::FromBytes(written.Bytes().data());
        EXPECT_EQ(header.Format, c.Format);
        EXPECT_EQ(header.Options, expected.GetOptions());
        EXPECT_EQ(body(written.Bytes()), body(wanted));
    }
    const auto& own = dynamic_cast<const TVantrelY3DExporter&>(registered);
    // A freshly built exporter supplies the default settings. Equality after three saves with
    // different layouts shows that SaveToStreamAs left the registered one unchanged.
    EXPECT_EQ(own.GetFormat(), TVantrelY3DExporter().GetFormat());
    EXPECT_EQ(own.GetOptions(), TVantrelY3DExporter().GetOptions());
    FinalizeY3DExporter();
}

TEST_F(LoaderTest, ReplacedAndRemovedExportersAreFreed) {
    // Static because the destructor of a local struct cannot use an automatic variable of the
    // enclosing function.
    static int freed = 0;
    struct TCounted : TVantrelExporter {
        ~TCounted() override { ++freed; }
        void SaveToFile(const TModelDef*, const std::string&) override {}
        void SaveToStream(const TModelDef*, TStream&) override {}
    };
    // The static keeps its value if the test is repeated in the same process, so it is set back
    // here.
    freed = 0;
    TVantrelExporter::RegisterExporter(".cnt", std::make_unique<TCounted>());
    // This overload takes a factory instead of an object. Replacing the entry destroys the first
    // exporter, which brings the count to 1.
    TVantrelExporter::RegisterExporter(".cnt", [] { return std::make_unique<TCounted>(); });
    EXPECT_EQ(freed, 1);
    TVantrelExporter::UnregisterExporter(".cnt");
    // The exporter made by the factory goes with its entry, the second one freed.
    EXPECT_EQ(freed, 2);
}

TEST_F(LoaderTest, WithoutALoaderEachDispatcherNamesThePath) {
    TMemoryStream stream;
    const auto empty = TVantrelLoadOptions::Create("", nullptr, nullptr);
    try {
        TVantrelLoader::LoadUndefinedModelDefFromStream(&stream, empty);
        FAIL();
    } catch (const EVantrelLoaderException& e) {
        // The unit name in the message is built from the extension. Without one it stays
        // "Vantrel.Loader", while "a/b.obj" below puts "obj" in the middle and gives
        // "Vantrel.obj.Loader".
        EXPECT_STREQ(e.what(), "model format not supported:  - check if unit is included \"Vantrel.Loader");
    }
    try {
        TVantrelLoader::LoadUndefinedModelDefFromStream(
            &stream, TVantrelLoadOptions::Create("a/b.obj", nullptr, nullptr));
        FAIL();
    } catch (const EVantrelLoaderException& e) {
        EXPECT_STREQ(e.what(),
                     "model format not supported: a/b.obj - check if unit is included \"Vantrel.obj.Loader");
    }
    TFakeModel model;
    // The model dispatchers use a shorter message that ends with the path, which is empty here.
    // The caller owns a returned model, hence the delete should a call succeed unexpectedly.
    const std::vector<std::function<void()>> calls = {
        [&] { delete TVantrelLoader::LoadUndefinedModelFromStream(nullptr, &stream, empty); },
        [&] { delete TVantrelLoader::LoadUndefinedModelFromFile(nullptr, empty); },
        [&] { TVantrelLoader::LoadUndefinedExistingModelFromStream(&model, &stream, empty); },
        [&] { TVantrelLoader::LoadUndefinedExistingModelFromFile(&model, empty); },
    };
    for (const auto& call : calls) {
        try {
            call();
            // Unlike FAIL, this does not return from the test, so the remaining dispatchers are
            // still tried.
            ADD_FAILURE();
        } catch (const EVantrelLoaderException& e) {
            EXPECT_STREQ(e.what(), "model format not supported: ");
        }
    }
    // The registered ".fake" loader is not used as a fallback for an extension nobody handles.
    EXPECT_EQ(FLoader.Calls, 0);
}

TEST_F(LoaderTest, AStoredY3DExtensionGivesWayToThePath) {
    const std::string path = Touch(FDir / "scene.fake");
    TFakeModel model;
    // The stored ".y3d" is dropped and the extension taken from the path, so the lookup arrives at
    // the ".fake" loader.
    TVantrelLoader::LoadUndefinedExistingModelFromFile(
        &model, TVantrelLoadOptions::Create(path, ".y3d", nullptr, nullptr));
    EXPECT_EQ(FLoader.SeenExt, ".fake");
    ASSERT_NE(model.GetDef(), nullptr);

    // Only the exact lower-case text is cleared; other spellings pick the loader themselves.
    TVantrelLoader::LoadUndefinedModelDefFromStream(
        nullptr, TVantrelLoadOptions::Create("x.obj", ".FAKE", nullptr, nullptr));
    // The lookup lower-cases its key, yet the loader receives the extension in its stored
    // spelling.
    EXPECT_EQ(FLoader.SeenExt, ".FAKE");
}

TEST_F(LoaderTest, AnUnknownOpenFormatIsRefusedByName) {
    // This file is never created. The refusals come before any attempt to open it, and the
    // download further down does not open it either.
    auto options = TVantrelLoadOptions::Create(FDir / "m.fake", nullptr, nullptr);
    options.FileInfo.OpenFormat = static_cast<TVantrelFileOpenFormat>(7);
    try {
        TVantrelLoader::LoadUndefinedModelDefFromFile(options);
        FAIL();
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "TVantrelLoader.LoadUndefinedModelDefFromFile : open format not supported");
    }
    try {
        // Called on the loader itself, without a registry lookup, so the message names this method
        // and not the dispatcher.
        delete FLoader.LoadModelFromFile(nullptr, options);
        FAIL();
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "TVantrelLoader.LoadModelFromFile : open format not supported");
    }
    // A download gets an empty stream.
    options.FileInfo.OpenFormat = TVantrelFileOpenFormat::fofDownload;
    FLoader.LoadModelDefFromFile(options);
    EXPECT_TRUE(FLoader.SeenStream);
}

TEST_F(LoaderTest, AnAssetHoldingADefinitionIsReusedWithoutReading) {
    auto held = std::make_shared<TModelDef>(nullptr, nullptr);
    auto* asset = Create<TVantrelModelAsset>(nullptr);
    // The link is set in both directions: the definition knows its asset and the asset holds the
    // definition.
    held->SetAsset(asset);
    asset->SetModel(held);
    auto options = TVantrelLoadOptions::Create("scene.fake", nullptr, asset);

    // Neither a stream nor an existing file is supplied, so the load can succeed only by taking
    // the definition from the asset.
    std::unique_ptr<IVantrelModel> model(
        TVantrelLoader::LoadUndefinedModelFromStream(nullptr, nullptr, options));
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->GetDef(), held);
    EXPECT_EQ(TVantrelLoader::LoadUndefinedModelDefFromStream(nullptr, options), held);
    EXPECT_EQ(FLoader.Calls, 0);

    // The file operation opens the file first: a missing file fails although the asset holds one.
    options.FileInfo.PathOrUID = FDir / "missing.fake";
    EXPECT_THROW(TVantrelLoader::LoadUndefinedModelDefFromFile(options), EStreamError);
    model.reset();
    delete asset;
}

TEST_F(LoaderTest, AnEmptyAssetReceivesTheNewDefinition) {
    auto* asset = Create<TVantrelModelAsset>(nullptr);
    const std::string path = Touch(FDir / "scene.fake");
    std::unique_ptr<IVantrelModel> model(TVantrelLoader::LoadUndefinedModelFromFile(
        nullptr, TVantrelLoadOptions::Create(path, nullptr, asset)));
    EXPECT_EQ(FLoader.Calls, 1);
    // Pointer equality: the asset and the model share one definition, not two equal ones.
    EXPECT_EQ(asset->GetModel(), model->GetDef());
    model.reset();
    delete asset;
}

TEST_F(LoaderTest, FilesAreClosedWhenTheFormatFails) {
    const std::string path = Touch(FDir / "scene.fake");
    FLoader.Fail = true;
    // Taken after Touch has closed its file, so the scene file adds nothing to the count.
    const int before = OpenDescriptors();
    TFakeModel model;
    // The three calls cover the separate routes for a bare definition, a new model and an existing
    // model. Each opens the file before the loader throws.
    EXPECT_THROW(TVantrelLoader::LoadUndefinedModelDefFromFile(nullptr, path), EReadError);
    EXPECT_THROW(TVantrelLoader::LoadUndefinedModelFromFile(nullptr, nullptr, path, {}), EReadError);
    EXPECT_THROW(TVantrelLoader::LoadUndefinedExistingModelFromFile(&model, nullptr, path, {}), EReadError);
    EXPECT_EQ(OpenDescriptors(), before);
    EXPECT_EQ(model.GetDef(), nullptr);
}

TEST_F(LoaderTest, TheRunningLoadIsSeenOnItsOwnThreadOnlyAndThenCleared) {
    const std::string path = Touch(FDir / "scene.fake");
    auto options = TVantrelLoadOptions::Create(path, nullptr, nullptr);
    // Non-zero limits make the record of a running load distinguishable from the cleared {0, 0}
    // checked afterwards.
    options.TextureLimits = {256, 128};
    TVantrelLoader::LoadUndefinedModelDefFromFile(options);
    EXPECT_EQ(FLoader.SeenRecord.Loader, &FLoader);
    EXPECT_EQ(FLoader.SeenRecord.Options.TextureLimits, (TPoint{256, 128}));
    EXPECT_EQ(FLoader.SeenRecord.Options.FileInfo.Ext, ".fake");
    EXPECT_EQ(FLoader.OtherThreadLoader, nullptr);

    // The options are reset along with the loader pointer, so later code on this thread cannot
    // pick up stale limits.
    const auto after = TVantrelLoader::GetCurrentLoaderThreadInfo();
    EXPECT_EQ(after.Loader, nullptr);
    EXPECT_EQ(after.Options.TextureLimits, (TPoint{0, 0}));
    EXPECT_EQ(after.Options.FileInfo.PathOrUID, "");

    // Cleared also when the format fails.
    FLoader.Fail = true;
    EXPECT_THROW(TVantrelLoader::LoadUndefinedModelDefFromFile(options), EReadError);
    EXPECT_EQ(TVantrelLoader::GetCurrentLoaderThreadInfo().Loader, nullptr);
}

TEST_F(LoaderTest, ATextureDecodedDuringALoadSeesItsLimits) {
    // A texture asset that decodes while a load runs applies the load's limits, as package
    // textures do; the same decode afterwards keeps the full size.
    auto decode = [] {
        auto bitmap = std::make_shared<TBitmap>(64, 32);
        const auto info = TVantrelLoader::GetCurrentLoaderThreadInfo();
        // A null loader means that no load is running, and {0, 0} means that the load sets no
        // limits. In both cases the bitmap keeps its size.
        if (info.Loader && !(info.Options.TextureLimits == TPoint{0, 0}))
            TVantrelLoader::LimitTextureSize(bitmap.get(), info.Options.TextureLimits);
        return bitmap;
    };
    struct TDecodingLoader : TRecordingLoader {
        std::function<std::shared_ptr<TBitmap>()> Decode;
        std::shared_ptr<TBitmap> Seen;
        std::shared_ptr<TModelDef> LoadModelDefFromStream(TStream*, const TVantrelLoadOptions&) override {
            Seen = Decode();
            return std::make_shared<TModelDef>(nullptr, nullptr);
        }
    } loader;
    loader.Decode = decode;
    TVantrelLoader::Register(".dec", &loader);
    auto options = TVantrelLoadOptions::Create("m.dec", nullptr, nullptr);
    options.TextureLimits = {16, 16};
    TVantrelLoader::LoadUndefinedModelDefFromStream(nullptr, options);
    // Done before the ASSERT below, which returns from the test on failure and would leave the
    // registry pointing at a destroyed local.
    TVantrelLoader::Unregister(".dec");
    ASSERT_NE(loader.Seen, nullptr);
    EXPECT_EQ(loader.Seen->Width(), 16);
    // The width limit reduces 64 to 16, a quarter, and the height follows from 32 to 8.
    EXPECT_EQ(loader.Seen->Height(), 8);
    EXPECT_EQ(decode()->Width(), 64);
}

TEST(LoadOptions, ExtensionsStorageAndAnimations) {
    struct TCase {
        std::string Path, Ext, Expected;
    };
    // The path's extension keeps its case, a dot in a folder name does not count, a name that is
    // only an extension is one, and a stored extension wins over the path.
    for (const auto& c : std::vector<TCase>{{"a/b.Y3D", "", ".Y3D"},
                                            {"dir.d/file", "", ""},
                                            {"", "", ""},
                                            {".y3d", "", ".y3d"},
                                            {"a.obj", ".fbx", ".fbx"}})
        EXPECT_EQ(TVantrelLoadOptions::Create(c.Path, c.Ext, nullptr, nullptr).GetExtension(), c.Expected)
            << c.Path;

    auto options = TVantrelLoadOptions::Create("m.y3d", nullptr, nullptr);
    EXPECT_TRUE(options.ImportLights && options.ImportCameras && options.ImportAnimations);
    TMemoryStream mesh;
    // A null stream is refused and takes no slot, so the next storage still gets index 0.
    EXPECT_EQ(options.AddStorage("mesh", nullptr), -1);
    EXPECT_EQ(options.AddStorage("mesh", &mesh), 0);
    EXPECT_EQ(options.GetStorage("mesh"), &mesh);
    EXPECT_EQ(options.GetStorage("Mesh"), nullptr);

    TTempFolder dir;
    options.ImportAnimations = false;
    // A missing file is refused and leaves ImportAnimations as it was, while a successful add
    // switches it on.
    EXPECT_EQ(options.AddAnimation(dir / "missing.anim"), -1);
    EXPECT_FALSE(options.ImportAnimations);
    const std::string walk = Touch(dir / "walk.anim");
    EXPECT_EQ(options.AddAnimation(walk), 0);
    // Adding the same file again is not treated as a duplicate and gets the next index.
    EXPECT_EQ(options.AddAnimation(walk), 1);
    EXPECT_TRUE(options.ImportAnimations);
}

TEST(LimitTextureSize, OneLimitPerCallNeverBelowOnePixel) {
    struct TCase {
        int W, H;
        TPoint Limits;
        bool Resized;
        int EW, EH;
    };
    // A zero limit is no limit. In the first row the width halves and the height follows to 4096,
    // which stays although it exceeds 1024. In the third, 8192 to 512 is a sixteenth, so 2048
    // becomes 128.
    for (const auto& c : std::vector<TCase>{
             {2048, 8192, {1024, 1024}, true, 1024, 4096}, // the width limit alone
             {512, 512, {1024, 1024}, false, 512, 512},
             {2048, 8192, {0, 512}, true, 128, 512}, // no width limit
             {2048, 8192, {4096, 0}, false, 2048, 8192},
             {4096, 2, {1024, 1024}, true, 1024, 1}, // 0.5 pixel high becomes 1
             {2, 4096, {0, 1024}, true, 1, 1024},
             {100, 30, {0, 0}, false, 100, 30},
         }) {
        TBitmap bitmap(c.W, c.H);
        EXPECT_EQ(TVantrelLoader::LimitTextureSize(&bitmap, c.Limits), c.Resized) << c.W << "x" << c.H;
        EXPECT_EQ(bitmap.Width(), c.EW);
        EXPECT_EQ(bitmap.Height(), c.EH);
    }
    // The cast selects the bitmap overload, since another one takes a path. A null bitmap counts
    // as not resized.
    EXPECT_FALSE(TVantrelLoader::LimitTextureSize(static_cast<TBitmap*>(nullptr), {1, 1}));
}

TEST(LimitTextureSize, PicturesInAFolderAreReplacedWithoutFollowingLinks) {
    TTempFolder dir;
    const std::filesystem::path root = dir.Path();
    const std::string data = VANTREL_TEST_DATA_DIR "/y3d/";
    const auto scanned = root / "scan";
    std::filesystem::create_directories(scanned / "sub");
    std::filesystem::create_directories(root / "outside");
    std::filesystem::copy_file(data + "wide.png", scanned / "sub/wide.png");
    std::filesystem::copy_file(data + "tall.JPG", scanned / "tall.JPG");
    // The same picture as the one in "sub", so its unchanged 64 by 16 also shows the size the
    // scaled copy started from.
    std::filesystem::copy_file(data + "wide.png", root / "outside/kept.png");
    Touch((scanned / "notes.txt").string(), "not a picture");
    // The link sits inside the scanned folder but leads out of it; following it would shrink
    // kept.png.
    std::filesystem::create_directory_symlink(root / "outside", scanned / "link");

    TVantrelLoader::LimitTextureSizes(scanned.string(), {16, 16});

    // Reads the picture back from disk, so the checks see what was written to the file.
    auto size = [](const std::filesystem::path& APath) {
        TBitmap bitmap;
        bitmap.LoadFromFile(APath.string());
        return std::pair(bitmap.Width(), bitmap.Height());
    };
    // The subfolder is searched too: 64 by 16 with a width limit of 16 becomes 16 by 4.
    EXPECT_EQ(size(scanned / "sub/wide.png"), std::pair(16, 4));
    EXPECT_EQ(size(scanned / "tall.JPG"), std::pair(4, 16));
    EXPECT_EQ(size(root / "outside/kept.png"), std::pair(64, 16));
    std::ifstream notes(scanned / "notes.txt");
    std::string text;
    std::getline(notes, text);
    EXPECT_EQ(text, "not a picture");
    // Already 4 by 16 and within both limits, so a second pass reports no change.
    EXPECT_FALSE(TVantrelLoader::LimitTextureSize((scanned / "tall.JPG").string(), {16, 16}));
}

} // namespace
