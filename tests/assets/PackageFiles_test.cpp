// A package with every asset kind goes to its file and back: the layout checked by python's zipfile,
// the reload with the model's texture inside the model, look-ups by archive path, a re-save that
// leaves pictures alone, a model's texture replaced in code, and a reload while a model still uses
// the old definition.
#include "lib/assets/Vantrel.AssetsManager.Kinds.h"
#include "lib/definitions/Vantrel.DefTypes.Model.h"
#include "lib/y3d/Vantrel.Y3D.Exporter.h"
#include "lib/y3d/Vantrel.Y3D.Loader.h"
#include "platform/runtime/Platform.Files.h"
#include "platform/runtime/Platform.Guid.h"

#include "AssetHelpers.h"
#include "AssetsStartup.h"
#include "ToolRunner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>

using namespace Platform;
using namespace Vantrel;
using AssetHelpers::DataDir;
using AssetHelpers::ExpectBrick;
using VantrelTest::ReadBinaryFile;
using VantrelTest::TTempFolder;
using VantrelTest::WriteBinaryFile;

namespace {

// A quad whose material shows brick.png from the model's folder.
void SaveModel(const std::string& AFolder) {
    TModelDef model(nullptr, nullptr);
    model.SetId("house");
    auto* mesh = new TMeshDef(&model);
    mesh->SetId("wall");
    model.AddMesh(mesh);
    // Unlike the mesh, the material needs no call to add it: constructing it for the model enters
    // it in the model's list, where the tests later find it by the name brick.
    auto* material = new TMaterialDef(&model, "brick");
    TVantrelTextureAsset* picture = TVantrelTextureAsset::Create(nullptr);
    picture->ImportFromStream(AFolder + "/brick.png", nullptr, 0);
    material->AddTexture(TColorChannelDef::Diffuse, picture, true);
    // The model is written beside brick.png because the tests count on the import of house.y3d
    // finding the picture there.
    TVantrelY3DExporter::SaveModelDefToFile(&model, AFolder + "/house.y3d", TVantrelY3DFormat::JSONFormat,
                                            {});
}

// Content is measured with strlen when the file is written, so it can't hold a zero byte, and the
// terminator isn't stored. The order of STREAMS matters too: the round trip test pairs its assets
// with this table by index and takes index 2 to be notes.txt.
struct TSource {
    const char* Name;
    const char* Content;
};

// One file per stream kind.
const TSource STREAMS[] = {
    {"song.wav", "RIFF....WAVEfmt "},  {"clip.mp4", "....ftypisom"}, {"notes.txt", "plain notes"},
    {"talk.dlg", "<dialogue/>"},       {"bag.iff", "<inventory/>"},  {"main.lua", "print('hi')"},
    {"tree.prefab", "{\"prefab\":1}"}, {"skills.ssf", "<skills/>"},
};

// Each test starts with its own folder, holding the three pictures, house.y3d and the stream
// files, and with a manager that has no packages added yet. A test therefore can't see what
// another one saved.
class PackageFilesTest : public ::testing::Test {
protected:
    // Model assets are read and written through the registries.
    static void SetUpTestSuite() {
        InitializeY3DLoader();
        InitializeY3DExporter();
    }
    static void TearDownTestSuite() {
        // Finalized in the reverse of the order of initialization.
        FinalizeY3DExporter();
        FinalizeY3DLoader();
    }

    void SetUp() override {
        // The pictures have to be in place before SaveModel runs, as it imports brick.png from
        // this folder.
        for (const char* name : {"brick.png", "brick.dds", "brick.tga"})
            std::filesystem::copy_file(DataDir + name, FFolder / name);
        SaveModel(FFolder.Path());
        for (const TSource& source : STREAMS)
            WriteBinaryFile(FFolder / source.Name,
                            std::vector<uint8_t>(source.Content, source.Content + strlen(source.Content)));
        FManager.reset(Create<TVantrelAssetsManager>(nullptr));
    }

    // The text form of the id, which is also the folder name of the asset in the archive, as in
    // MODEL/<id>/house.y3d.
    std::string Id(const TVantrelAsset* AAsset) const { return GUIDToString(AAsset->GetId()); }

    TTempFolder FFolder;
    // Declared after FFolder, so it is destroyed first and the packages are gone before the folder
    // that holds their files.
    TObjectPtr<TVantrelAssetsManager> FManager;
};

// testzip reads each entry and checks its CRC, returning None if all are good; otherwise the
// assert makes python exit with an error, which the check below reports. The names come back as a
// set, so order and duplicates are lost. An empty archive prints one blank line, which is skipped.
std::set<std::string> PythonZipNames(const std::string& APath) {
    const auto result = VantrelTest::RunTool("python3 -c 'import sys, zipfile\n"
                                             "z = zipfile.ZipFile(sys.argv[1])\n"
                                             "assert z.testzip() is None\n"
                                             "print(\"\\n\".join(z.namelist()))' " +
                                             VantrelTest::ShellQuote(APath));
    EXPECT_EQ(result.ExitCode, 0) << result.Output;
    std::set<std::string> names;
    std::istringstream lines(result.Output);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty())
            names.insert(line);
    return names;
}

// Builds a package from files, saves it, compares the entry names with a list worked out by hand,
// then loads it in a second manager and checks each asset, the look-ups and a second save. Ids
// survive the round trip, so the assets of the first package serve as keys into the loaded one.
TEST_F(PackageFilesTest, EveryKindRoundTripsThroughThePackageFile) {
    const std::string file = FFolder / "pkg.zip";
    TVantrelAssetsPackage* package = FManager->AddEmptyPackage("pkg");
    package->SetFilename(file);

    std::vector<TVantrelAsset*> streams;
    for (const TSource& source : STREAMS)
        streams.push_back(package->AddAssetFromFile(FFolder / source.Name));
    std::vector<TVantrelAsset*> textures;
    for (const char* name : {"brick.png", "brick.dds", "brick.tga"})
        textures.push_back(package->AddAssetFromFile(FFolder / name));
    auto* model = dynamic_cast<TVantrelModelAsset*>(package->AddAssetFromFile(FFolder / "house.y3d"));
    ASSERT_NE(model, nullptr);
    ASSERT_NE(model->GetModel(), nullptr);
    TVantrelAssetsGroup* modelTextures = model->GetSubGroup("TEXTURE");
    // Importing the model brought brick.png along into the model's own group. The package's
    // TEXTURE group still counts 3 below, so the model's picture isn't listed there as well,
    // though a file of the same name is.
    ASSERT_EQ(modelTextures->Assets()->Count(), 1);
    TVantrelAsset* subTexture = modelTextures->Assets()->begin()->second;
    EXPECT_EQ(package->GetGroup("TEXTURE")->Assets()->Count(), 3);
    package->SaveToFile(file);

    // The layout, as python reads it.
    std::set<std::string> expected;
    // Each group has a group.json, even when it holds no asset, and the model repeats the full set
    // of groups inside its own folder. That makes two entries for each group id.
    for (int32_t id = 0; id < VANTREL_ASSETS_GROUP_COUNT; ++id) {
        const std::string group = GroupTableEntry(id).Name;
        expected.insert(group + "/group.json");
        expected.insert("MODEL/" + Id(model) + "/" + group + "/group.json");
    }
    for (TVantrelAsset* asset : streams) {
        // Checked here because the import loop above stores the results without looking at them,
        // and a null would be dereferenced on the next line.
        ASSERT_NE(asset, nullptr);
        const std::string path = asset->GetArchivePath();
        expected.insert(path + "/asset.json");
        expected.insert(path + "/" + asset->GetFilename());
    }
    for (TVantrelAsset* asset : textures) {
        expected.insert(asset->GetArchivePath() + "/asset.json");
        expected.insert(asset->GetArchivePath() + "/" + asset->GetFilename());
    }
    // The model has a descriptor and a payload like other assets, and the nested texture repeats
    // that pair one level down, under MODEL/<model id>/TEXTURE/<texture id>. The sets are compared
    // for equality, so a stray entry fails as much as a missing one.
    expected.insert("MODEL/" + Id(model) + "/asset.json");
    expected.insert("MODEL/" + Id(model) + "/house.y3d");
    expected.insert("MODEL/" + Id(model) + "/TEXTURE/" + Id(subTexture) + "/asset.json");
    expected.insert("MODEL/" + Id(model) + "/TEXTURE/" + Id(subTexture) + "/brick.png");
    EXPECT_EQ(PythonZipNames(file), expected);

    // Reading writes nothing, not even the model that hands itself to its asset while it is read.
    const std::vector<uint8_t> saved = ReadBinaryFile(file);
    // A separate manager, so what is found below must come from the file and not from assets the
    // first package still has in memory.
    TObjectPtr<TVantrelAssetsManager> other(Create<TVantrelAssetsManager>(nullptr));
    TVantrelAssetsPackage* loaded = other->LoadPackageFromFile(file);
    EXPECT_EQ(ReadBinaryFile(file), saved);

    for (size_t i = 0; i < streams.size(); ++i) {
        SCOPED_TRACE(STREAMS[i].Name);
        auto* asset = dynamic_cast<TVantrelStreamAsset*>(
            loaded->FindAssetByArchivePath(streams[i]->GetArchivePath() + "/" + STREAMS[i].Name));
        ASSERT_NE(asset, nullptr);
        EXPECT_EQ(asset->ClassType(), streams[i]->ClassType());
        // The string is built with an explicit size, so the comparison also catches bytes added to
        // or cut from the end of the stream.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(asset->GetStream()->Memory()),
                              static_cast<size_t>(asset->GetStream()->GetSize())),
                  STREAMS[i].Content);
    }
    for (TVantrelAsset* texture : textures) {
        SCOPED_TRACE(texture->GetFilename());
        // The last part of the path isn't compared with the asset's file name: TEXTURE/<id>/x
        // finds brick.png by its group and id. It can't be left out, though, as the table of
        // look-ups below shows.
        auto* read = dynamic_cast<TVantrelTextureAsset*>(
            loaded->FindAssetByArchivePath(texture->GetArchivePath() + "/x"));
        ASSERT_NE(read, nullptr);
        ExpectBrick(read->GetBitmap().get());
    }

    // The model's texture is inside the model, and its definition uses that very asset.
    const std::string modelPath = "MODEL/" + Id(model);
    auto* readModel =
        dynamic_cast<TVantrelModelAsset*>(loaded->FindAssetByArchivePath(modelPath + "/house.y3d"));
    ASSERT_NE(readModel, nullptr);
    ASSERT_NE(readModel->GetModel(), nullptr);
    // The same id must be found in the model's group and not in the package's own TEXTURE group,
    // which is what tells a nested texture from a shared one.
    TVantrelAsset* readSub = readModel->GetSubGroup("TEXTURE")->GetAssetFromId(subTexture->GetId());
    ASSERT_NE(readSub, nullptr);
    EXPECT_EQ(loaded->GetGroup("TEXTURE")->GetAssetFromId(subTexture->GetId()), nullptr);
    TTextureDef* texDef = readModel->GetModel()->GetMaterial("brick")->GetTexture(TColorChannelDef::Diffuse);
    ASSERT_NE(texDef, nullptr);
    // Compares pointers: a second asset with the same picture would look right on screen but fail
    // here.
    EXPECT_EQ(texDef->GetAssetRefObj(), readSub);
    ExpectBrick(static_cast<TVantrelTextureAsset*>(readSub)->GetBitmap().get());

    // One look-up and the asset it must give, with null for a path that finds nothing.
    struct TFind {
        std::string Path;
        TVantrelAsset* Found;
    };
    const std::string subPath = modelPath + "/TEXTURE/" + Id(subTexture);
    // Backslashes work as separators. A path that ends at an asset's id finds nothing, for the
    // nested texture as for the model, and so does a path with an unknown group, an unknown nested
    // group or an id that no asset has.
    const TFind finds[] = {
        {modelPath + "/house.y3d", readModel},
        {subPath + "/brick.png", readSub},
        {"MODEL\\" + Id(model) + "\\TEXTURE\\" + Id(subTexture) + "\\brick.png", readSub},
        {modelPath + "/TEXTURE/" + Id(subTexture), nullptr},
        {modelPath, nullptr},
        {"NOSUCH/" + Id(model) + "/house.y3d", nullptr},
        {"MODEL/" + GUIDToString(TGUID::NewGuid()) + "/house.y3d", nullptr},
        {modelPath + "/NOSUCH/" + Id(subTexture) + "/brick.png", nullptr},
    };
    for (const TFind& f : finds)
        EXPECT_EQ(loaded->FindAssetByArchivePath(f.Path), f.Found) << f.Path;
    // An id that isn't a GUID at all is an error, not a miss: the text house can't be converted,
    // so the look-up throws where an unused but well-formed id gives null.
    EXPECT_THROW(loaded->FindAssetByArchivePath("MODEL/house/house.y3d"), EConvertError);

    // A re-save writes the changed bytes and leaves the pictures as they were stored.
    TVantrelArchiveReference* archive = loaded->GetArchive();
    const std::string picture = textures[0]->GetArchivePath() + "/brick.png";
    // Taken before the changes below, to compare with the entry after the save.
    const std::vector<uint8_t> storedPicture = archive->ReadBytes(picture);
    auto* readPng = dynamic_cast<TVantrelTextureAsset*>(loaded->FindAssetByArchivePath(picture));
    // The bitmap is shrunk in place, without an import, so the asset isn't told of a new picture.
    // If the save encoded the bitmap again, the entry would turn into a 2 x 2 picture and differ
    // from the stored bytes.
    readPng->GetBitmap()->SetSize(2, 2);
    auto* notes = dynamic_cast<TVantrelStreamAsset*>(
        loaded->FindAssetByArchivePath(streams[2]->GetArchivePath() + "/notes.txt"));
    // Emptied first because the new text is shorter: writing 7 bytes over the 11 of "plain notes"
    // would leave "otes" at the end. Unlike the bitmap above, a stream edited in place does reach
    // the archive on the next save.
    notes->GetStream()->SetSize(0);
    notes->GetStream()->WriteBuffer("changed", 7);
    loaded->SaveToFile(file);
    EXPECT_EQ(archive->ReadBytes(picture), storedPicture);
    const std::vector<uint8_t> changed = archive->ReadBytes(streams[2]->GetArchivePath() + "/notes.txt");
    EXPECT_EQ(std::string(changed.begin(), changed.end()), "changed");
    EXPECT_TRUE(PythonZipNames(file).count(picture));
}

// Holds a model's definition across a refresh of its package, the way a component would, and
// checks that it is cut loose from the package but still complete, while the package gets a new
// one.
TEST_F(PackageFilesTest, AReloadLeavesADefinitionInUseWhole) {
    const std::string file = FFolder / "pkg.zip";
    TVantrelAssetsPackage* package = FManager->AddEmptyPackage("pkg");
    package->SetFilename(file);
    auto* model = dynamic_cast<TVantrelModelAsset*>(package->AddAssetFromFile(FFolder / "house.y3d"));
    ASSERT_NE(model, nullptr);
    package->SaveToFile(file);
    // Copied because the refresh destroys the asset; model must not be used after it, and the new
    // asset is found by this id.
    const TGUID id = model->GetId();

    std::shared_ptr<TModelDef> inUse = model->GetModel();
    ASSERT_NE(inUse, nullptr);
    package->Refresh();

    // The old asset is gone; the definition a component holds is whole, its own picture asset
    // in place of the package's.
    EXPECT_EQ(inUse->GetAsset(), nullptr);
    EXPECT_EQ(inUse->GetPackage(), nullptr);
    TTextureDef* texDef = inUse->GetMaterial("brick")->GetTexture(TColorChannelDef::Diffuse);
    auto* own = dynamic_cast<TVantrelTextureAsset*>(texDef->GetAssetRefObj());
    ASSERT_NE(own, nullptr);
    EXPECT_TRUE(own->GetIsStandalone());
    ExpectBrick(texDef->GetAssetBitmapInstance(false).get());
    // Exporting walks the detached definition, so it has to work with neither an asset nor a
    // package behind it.
    EXPECT_FALSE(TVantrelY3DExporter().SaveToBytes(inUse.get()).empty());

    auto* reloaded = dynamic_cast<TVantrelModelAsset*>(package->GetGroup("MODEL")->GetAssetFromId(id));
    ASSERT_NE(reloaded, nullptr);
    ASSERT_NE(reloaded->GetModel(), nullptr);
    // The old definition is still held here, so its address can't have been reused and different
    // pointers do mean different definitions.
    EXPECT_NE(reloaded->GetModel(), inUse);
    // Lets go of the old definition while the package and its new model are still alive, so its
    // destruction runs beside them.
    inUse.reset();
}

// The package has no file name and is never saved here: SetModel alone has to put the descriptor
// and the payload into the package's archive.
TEST_F(PackageFilesTest, SetModelWritesTheModelOutsideAnArchiveRead) {
    TVantrelAssetsPackage* package = FManager->AddEmptyPackage("memory");
    auto* model =
        dynamic_cast<TVantrelModelAsset*>(package->GetGroup("MODEL")->AddEmptyAsset("m.fbx", false));
    ASSERT_NE(model, nullptr);
    auto def = std::make_shared<TModelDef>(nullptr, package);
    def->SetId("m");
    model->SetModel(def);
    // SetModel also links the definition back to its asset; the test never calls SetAsset itself.
    EXPECT_EQ(def->GetAsset(), model);
    TVantrelArchiveReference* archive = package->GetArchive();
    const std::string path = model->GetArchivePath();
    ASSERT_TRUE(archive->FileExists(path + "/asset.json"));
    ASSERT_TRUE(archive->FileExists(path + "/m.fbx"));
    // The asset keeps the name m.fbx, but its descriptor records .y3d, the format the payload is
    // really in.
    const std::vector<uint8_t> descriptor = archive->ReadBytes(path + "/asset.json");
    EXPECT_NE(std::string(descriptor.begin(), descriptor.end()).find(R"("Extension":".y3d")"),
              std::string::npos);
    // The payload is a Y3D file (header, then JSON) whatever the name says.
    const std::vector<uint8_t> payload = archive->ReadBytes(path + "/m.fbx");
    // Read back with the Y3D loader directly, with no package or asset in the options, so the
    // payload has to stand on its own.
    TBytesStream stream(payload);
    TVantrelLoaderY3D loader;
    std::shared_ptr<TModelDef> read =
        loader.LoadModelDefFromStream(&stream, TVantrelLoadOptions::Create("", nullptr, nullptr));
    ASSERT_NE(read, nullptr);
}

TEST_F(PackageFilesTest, AModelImportedFromAStreamIsOneAssetWithItsOwnOptions) {
    TVantrelAssetsPackage* package = FManager->AddEmptyPackage("memory");
    TBytesStream file(ReadBinaryFile(FFolder / "house.y3d"));
    TVantrelAssetsGroup* models = package->GetGroup("MODEL");
    // The contents come from the stream, while the path supplies the name. The asset keeps just
    // the last part of it, as the options checked below show.
    auto* model =
        dynamic_cast<TVantrelModelAsset*>(models->GetAssetFromStream(FFolder / "house.y3d", &file, false));
    ASSERT_NE(model, nullptr);
    // The loader filled this asset; it made no second one of the same file.
    EXPECT_EQ(models->Assets()->Count(), 1);
    ASSERT_NE(model->GetModel(), nullptr);
    EXPECT_EQ(model->GetModel()->GetAsset(), model);

    // With no user options set, the asset describes itself: its bare file name, its extension, its
    // package and itself.
    TVantrelLoadOptions own = model->GetLoadOptions();
    EXPECT_EQ(own.FileInfo.PathOrUID, "house.y3d");
    EXPECT_EQ(own.FileInfo.Ext, ".y3d");
    EXPECT_EQ(own.Package, package);
    EXPECT_EQ(own.Asset, model);

    // The user options set the texture limits and the extension and leave the other fields alone.
    TVantrelLoadOptions user;
    user.TextureLimits = {64, 32};
    user.FileInfo.Ext = ".obj";
    package->SetUserLoadOptions(user);
    ASSERT_TRUE(package->UserLoadOptionsActive());
    // The two sets are merged: the limits of 64 x 32 and .obj come from the user, while the path,
    // the package and the asset are still the model's own. A user's options therefore can't detach
    // a load from its asset.
    TVantrelLoadOptions chosen = model->GetLoadOptions();
    EXPECT_EQ(chosen.TextureLimits, (TPoint{64, 32}));
    EXPECT_EQ(chosen.FileInfo.PathOrUID, "house.y3d");
    EXPECT_EQ(chosen.FileInfo.Ext, ".obj");
    EXPECT_EQ(chosen.Package, package);
    EXPECT_EQ(chosen.Asset, model);
    package->UnsetUserLoadOptions();
    EXPECT_FALSE(package->UserLoadOptionsActive());
    // The limits are back at 0 x 0, so the user options were applied to the answer and not stored
    // in the asset.
    EXPECT_EQ(model->GetLoadOptions().TextureLimits, (TPoint{0, 0}));
}

} // namespace

namespace {

// AWidth x AHeight, the upper half ATop and the lower half ABottom (0xRRGGBB).
std::shared_ptr<TBitmap> TwoBands(int AWidth, int AHeight, uint32_t ATop, uint32_t ABottom) {
    // Rows below AHeight / 2 in number get ATop: for a height of 4, rows 0 and 1 are the upper
    // band and rows 2 and 3 the lower. With an odd height the lower band is one row taller. The
    // alpha is set to FF, so the pixels are opaque.
    auto bitmap = std::make_shared<TBitmap>(AWidth, AHeight);
    TBitmapData data;
    EXPECT_TRUE(bitmap->Map(TMapAccess::Write, data));
    for (int y = 0; y < AHeight; ++y)
        for (int x = 0; x < AWidth; ++x)
            data.SetPixel(x, y, 0xFF000000u | (y < AHeight / 2 ? ATop : ABottom));
    // The pixels are written through the mapping, so it is ended before the bitmap is handed out.
    bitmap->Unmap(data);
    return bitmap;
}

} // namespace

// The picture of a model's texture in a package, replaced in code (a bitmap, or another file, under
// the same name or a new one) while the model shows it (its texture flips the kept picture): the
// package and model are freed once each, the save writes the new picture the way it came under its
// name (an old entry of another name goes), and a reload shows it.
TEST_F(PackageFilesTest, AModelsTextureReplacedInCodeIsSavedTheRightWayUpAndReadBack) {
    // Different colours above and below make a vertical flip visible, and a width of 6 tells this
    // picture from the painted ones, which are 4 wide.
    TwoBands(6, 4, 0x00FF00, 0xFFFF00)->SaveToFile(FFolder / "stone.png");
    // Replace changes the texture; the other fields are what must be found after saving and
    // loading. Top and Bottom are the bands of the picture as supplied, before any flip.
    struct TCase {
        const char* Name;
        std::function<void(TVantrelTextureAsset&)> Replace;
        const char* Filename;
        uint32_t Top, Bottom;
        int Width;
    };
    // A new name has to remove the old entry, while the same name has to overwrite it, which a
    // save that skips pictures already stored would miss. The last case takes its picture from a
    // file instead of a bitmap.
    const TCase cases[] = {
        {"bitmap, new name",
         [](TVantrelTextureAsset& AAsset) {
             AAsset.ImportFromCachedBitmap("painted.png", TwoBands(4, 4, 0xFF0000, 0x0000FF));
         },
         "painted.png", 0xFF0000, 0x0000FF, 4},
        {"bitmap, same name",
         [](TVantrelTextureAsset& AAsset) {
             AAsset.ImportFromCachedBitmap("brick.png", TwoBands(4, 4, 0xFF0000, 0x0000FF));
         },
         "brick.png", 0xFF0000, 0x0000FF, 4},
        {"file, new name",
         [this](TVantrelTextureAsset& AAsset) { AAsset.ImportFromFile(FFolder / "stone.png", 0); },
         "stone.png", 0x00FF00, 0xFFFF00, 6},
    };
    int round = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Each case gets its own file, replaced0.zip and so on, so no entry from an earlier case
        // can turn up in its listing.
        const std::string file = FFolder / ("replaced" + std::to_string(round++) + ".zip");
        // Kept outside the block below because the manager, and with it the model and the texture,
        // is gone when that block ends.
        TGUID modelId, textureId;
        std::string texturePath;
        {
            TObjectPtr<TVantrelAssetsManager> manager(Create<TVantrelAssetsManager>(nullptr));
            TVantrelAssetsPackage* package = manager->AddEmptyPackage("pkg");
            package->SetFilename(file);
            auto* model = dynamic_cast<TVantrelModelAsset*>(package->AddAssetFromFile(FFolder / "house.y3d"));
            ASSERT_NE(model, nullptr);
            auto* texture =
                dynamic_cast<TVantrelTextureAsset*>(model->GetSubGroup("TEXTURE")->Assets()->begin()->second);
            ASSERT_NE(texture, nullptr);
            TTextureDef* shown =
                model->GetModel()->GetMaterial("brick")->GetTexture(TColorChannelDef::Diffuse);
            // The definition must use the very asset that is about to be replaced, or the check of
            // the drawn picture would say nothing about the replacement.
            ASSERT_EQ(shown->GetAssetRefObj(), texture);
            // The expected colours depend on this flip. Without it the drawn picture would have
            // Top in its first row.
            ASSERT_TRUE(shown->GetFlipping().Contains(TTextureFlipping::Vertical));
            // Draws the old picture once, so that a flipped copy kept from it would be caught when
            // the new one is asked for.
            shown->GetAssetBitmapInstance(false);
            package->SaveToFile(file);

            // The package has been saved by now, so the archive already holds brick.png and the
            // next save has to deal with an existing entry.
            c.Replace(*texture);
            EXPECT_FALSE(texture->GetIsStandalone()) << "the group keeps it";
            // The model shows the new picture, flipped as its texture asks.
            const std::shared_ptr<TBitmap> drawn = shown->GetAssetBitmapInstance(false);
            ASSERT_NE(drawn, nullptr);
            // The flip puts the lower band on top: for the first case the corner of the drawn
            // picture is 0x0000FF, though the bitmap handed in has 0xFF0000 there.
            EXPECT_EQ(AssetHelpers::Rgb(*drawn, 0, 0), c.Bottom);
            package->SaveToFile(file);
            modelId = model->GetId();
            textureId = texture->GetId();
            texturePath = texture->GetArchivePath();
        }
        const std::set<std::string> names = PythonZipNames(file);
        EXPECT_TRUE(names.count(texturePath + "/" + c.Filename));
        // Both sides must agree: brick.png is there exactly when the case kept that name. The
        // std::string makes this a comparison of text and not of two pointers.
        EXPECT_EQ(c.Filename == std::string("brick.png"), names.count(texturePath + "/brick.png") == 1)
            << "the old picture's entry goes with its name";

        TObjectPtr<TVantrelAssetsManager> other(Create<TVantrelAssetsManager>(nullptr));
        TVantrelAssetsPackage* loaded = other->LoadPackageFromFile(file);
        auto* model = dynamic_cast<TVantrelModelAsset*>(loaded->GetGroup("MODEL")->GetAssetFromId(modelId));
        ASSERT_NE(model, nullptr);
        // Found by the old id, so replacing the picture must not have given the texture a new
        // identity.
        auto* texture =
            dynamic_cast<TVantrelTextureAsset*>(model->GetSubGroup("TEXTURE")->GetAssetFromId(textureId));
        ASSERT_NE(texture, nullptr);
        EXPECT_EQ(texture->GetFilename(), c.Filename);
        const std::shared_ptr<TBitmap> picture = texture->GetBitmap();
        ASSERT_NE(picture, nullptr);
        // The width tells which picture was stored, 4 for the painted ones and 6 for stone.png.
        ASSERT_EQ(picture->Width(), c.Width);
        // The asset's own bitmap isn't flipped, since the flip belongs to the texture definition.
        // If the save had written the flipped copy, Top and Bottom would be swapped here.
        EXPECT_EQ(AssetHelpers::Rgb(*picture, 0, 0), c.Top) << "the right way up";
        EXPECT_EQ(AssetHelpers::Rgb(*picture, 0, picture->Height() - 1), c.Bottom);
        TTextureDef* shown = model->GetModel()->GetMaterial("brick")->GetTexture(TColorChannelDef::Diffuse);
        ASSERT_NE(shown, nullptr);
        // The reloaded definition must point at this asset again, so the model shows the new
        // picture and not one found elsewhere.
        EXPECT_EQ(shown->GetAssetRefObj(), texture);
    }
}
