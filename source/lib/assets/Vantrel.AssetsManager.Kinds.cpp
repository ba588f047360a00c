/*
 * Supplies the behaviour of the concrete asset kinds: how each one takes in a file, keeps its
 * content and writes it into or reads it from a package's archive. Textures decode late and track
 * whether their picture has been replaced since the last archive write, models go through the
 * loader and exporter registries, and the remaining kinds hold raw bytes that gameplay kinds turn
 * into an object on request. The kinds share the base asset's names, extension and cached flag,
 * and most imports in a package end by saving the asset. InitializeAssetsManager must run before
 * byte kinds are imported, because their extension check looks the class up in the registry.
 */
#include "lib/assets/Vantrel.AssetsManager.Kinds.h"

#include "lib/assets/Vantrel.AssetsManager.Descriptors.h"
#include "lib/context/Vantrel.Context.Texturing.h"
#include "lib/definitions/Vantrel.DefTypes.Model.h"
#include "lib/definitions/Vantrel.Exporter.h"
#include "lib/definitions/Vantrel.Loader.h"
#include "lib/formats/Vantrel.Imaging.DDS.h"
#include "lib/formats/Vantrel.Imaging.Import.h"
#include "lib/formats/Vantrel.Imaging.TGA.h"
#include "lib/formats/Vantrel.Imaging.h"
#include "lib/gameplay/Vantrel.Utils.Dialogue.System.h"
#include "lib/gameplay/Vantrel.Utils.Inventory.h"
#include "lib/gameplay/Vantrel.Utils.SkillSystem.h"
#include "platform/runtime/Platform.Encoding.h"
#include "platform/runtime/Platform.Files.h"
#include "platform/runtime/Platform.Log.h"

#include <algorithm>
#include <mutex>
#include <utility>

namespace Vantrel {

using namespace Platform;

namespace {

// The asset classes known to descriptors, base classes first.
std::vector<TVantrelAssetClass> AssetClasses() {
    // The order matters twice: start-up registers front to back and shut-down unregisters back to
    // front, so a base class is known for as long as its descendants are. A new kind goes after
    // its base, and also into GroupRows when it has a row of its own.
    return {AssetClassOf<TVantrelAsset>(),          AssetClassOf<TVantrelTextureAsset>(),
            AssetClassOf<TVantrelModelAsset>(),     AssetClassOf<TVantrelStreamAsset>(),
            AssetClassOf<TVantrelAudioAsset>(),     AssetClassOf<TVantrelVideoAsset>(),
            AssetClassOf<TVantrelMiscAsset>(),      AssetClassOf<TVantrelDialogueAsset>(),
            AssetClassOf<TVantrelInventoryAsset>(), AssetClassOf<TVantrelScriptAsset>(),
            AssetClassOf<TVantrelPrefabAsset>(),    AssetClassOf<TVantrelSkillsAsset>()};
}

// The kinds of the group table, by id.
std::vector<TVantrelAssetClass> GroupRows() {
    // The position in this list is the row id, so it has to agree with each class's ClassGroupId:
    // models 0, textures 1, audio 2, and so on up to skills 9. New kinds are appended; inserting
    // one in the middle would shift the rows after it.
    return {AssetClassOf<TVantrelModelAsset>(),     AssetClassOf<TVantrelTextureAsset>(),
            AssetClassOf<TVantrelAudioAsset>(),     AssetClassOf<TVantrelVideoAsset>(),
            AssetClassOf<TVantrelMiscAsset>(),      AssetClassOf<TVantrelDialogueAsset>(),
            AssetClassOf<TVantrelInventoryAsset>(), AssetClassOf<TVantrelScriptAsset>(),
            AssetClassOf<TVantrelPrefabAsset>(),    AssetClassOf<TVantrelSkillsAsset>()};
}

} // namespace

// Textures

PLATFORM_IMPLEMENT_CLASS(TVantrelTextureAsset, "Vantrel.AssetsManager") {}

const std::vector<std::string>& TVantrelTextureAsset::ClassSupportedExtensions() {
    // This list and the branches of DecodeFile belong together: ".dds" and ".tga" go to the image
    // library, the other seven are those IsPlatformPicture knows. An extension added here alone
    // would be offered for import and then raise in DecodeFile.
    static const std::vector<std::string> extensions{".bmp", ".jpg", ".jpeg", ".dds", ".gif",
                                                     ".png", ".tif", ".tiff", ".tga"};
    return extensions;
}

TVantrelAsset* TVantrelTextureAsset::ClassImportFromFile(TVantrelAssetClass AClass,
                                                         TVantrelAssetsGroup* AGroup,
                                                         const std::string& AFilename,
                                                         TVantrelAssetImportFlags AFlags) {
    return AClass->ImportFromStream(AGroup, AFilename, nullptr, AFlags);
}

TVantrelAsset* TVantrelTextureAsset::ClassImportFromStream(TVantrelAssetClass AClass,
                                                           TVantrelAssetsGroup* AGroup,
                                                           const std::string& AFilename, TStream* AStream,
                                                           TVantrelAssetImportFlags AFlags) {
    if (!AGroup)
        return nullptr;
    // The holder owns the new asset until the group's dictionary has it, so an import that throws
    // frees the asset and leaves no half-imported entry in the group.
    TObjectPtr<TVantrelAsset> asset(AClass->NewInstance(AGroup));
    asset->ImportFromStream(AFilename, AStream, AFlags);
    AGroup->Assets()->Add(asset->GetId(), asset.get());
    return asset.release();
}

namespace {

// Guards GFactory, which Create reads and SetFactory swaps, possibly on different threads.
std::mutex GTextureFactoryLock;
TVantrelTextureAsset::TFactory GFactory;

} // namespace

TVantrelTextureAsset* TVantrelTextureAsset::Create(TVantrelAssetsGroup* AGroup) {
    TFactory factory;
    {
        // The factory is copied under the lock and called after the lock is gone. The mutex is not
        // recursive, so a factory that itself calls Create or SetFactory would deadlock if it were
        // called while the lock is held.
        std::scoped_lock lock(GTextureFactoryLock);
        factory = GFactory;
    }
    if (factory)
        return factory(AGroup);
    return Platform::Create<TVantrelTextureAsset>(AGroup);
}

TVantrelTextureAsset::TFactory TVantrelTextureAsset::SetFactory(TFactory AFactory) {
    std::scoped_lock lock(GTextureFactoryLock);
    // Handing back the previous factory lets a caller put it back when done.
    return std::exchange(GFactory, std::move(AFactory));
}

TObject* TVantrelTextureAsset::NewStandaloneTwin() const {
    // Made without a group, so that the standalone flag set below, or by ImportFromCachedBitmap,
    // really takes effect.
    TObjectPtr<TVantrelTextureAsset> twin(Create(nullptr));
    if (const auto& bitmap = GetKeptBitmap()) {
        const std::string& original = GetOriginalFilename();
        // ImportFromCachedBitmap raises for an empty name, hence the chain of fallbacks. The twin
        // shares this asset's bitmap object; the pixels are not copied.
        twin->ImportFromCachedBitmap(!original.empty()        ? original
                                     : !GetFilename().empty() ? GetFilename()
                                                              : std::string("texture"),
                                     bitmap);
        // Must follow the import, since keeping a bitmap clears the flip state. The shared bitmap
        // already carries the flips, and without this the twin would take it for unflipped and
        // store it the wrong way round.
        twin->SetFlipState(GetFlipState());
    } else {
        twin->SetOriginalFilename(GetOriginalFilename());
        twin->SetFilename(GetFilename());
        twin->SetExtension(GetExtension());
        twin->SetIsStandalone(true);
    }
    // The twin stands for the same asset, so it gives up the id it was created with.
    twin->SetId(GetId());
    return twin.release();
}

namespace {

// The engine's texture bitmap, so that the picture can become a texture as it is.
std::shared_ptr<TBitmap> NewTextureBitmap() {
    // The bitmap is a platform object, so the shared pointer gets a deleter that calls Free in
    // place of the default delete.
    return std::shared_ptr<TBitmap>(TVantrelTextureBitmap::Create(), [](TBitmap* ABitmap) { Free(ABitmap); });
}

// The size limit of a model load running on this thread.
void ApplyLoaderLimit(TBitmap& ABitmap) {
    // Without a loader on this thread there is nothing to apply. A limit of 0 by 0 means no limit,
    // while one non-zero side is enough: 1024 by 0 still reaches LimitTextureSize.
    const TVantrelLoaderThreadInfo info = TVantrelLoader::GetCurrentLoaderThreadInfo();
    if (info.Loader && (info.Options.TextureLimits.X != 0 || info.Options.TextureLimits.Y != 0))
        TVantrelLoader::LimitTextureSize(&ABitmap, info.Options.TextureLimits);
}

bool IsPlatformPicture(const std::string& AExtension) {
    // The comparison is exact, so the caller has to pass the extension in lower case and with its
    // dot.
    for (const char* known : {".bmp", ".gif", ".jpg", ".jpeg", ".png", ".tif", ".tiff"})
        if (AExtension == known)
            return true;
    return false;
}

// The image library's reading of a DDS or TGA file, every level, the first image into ABitmap.
void DecodeImageFile(const std::string& APath, const std::string& AExtension, TBitmap& ABitmap) {
    using namespace Imaging;
    // The order of declarations below is the clean-up order in reverse: the stream closes, the
    // images are freed, the format object goes, and the imaging library is finalized last. Moving
    // the finalizer further down would shut the library while its images still exist.
    InitializeImaging();
    struct TFinalize {
        ~TFinalize() { FinalizeImaging(); }
    } finalize;
    std::unique_ptr<TImageFileFormat> format;
    // Anything but ".dds" is read as Targa here; DecodeFile, the caller, lets no third extension
    // through.
    if (AExtension == ".dds")
        format = std::make_unique<TDDSFileFormat>();
    else
        format = std::make_unique<TTargaFileFormat>();
    TDynImageDataArray images;
    // Frees the decoded images on every way out, including the throws below.
    struct TRelease {
        TDynImageDataArray& Images;
        ~TRelease() { FreeImagesInArray(Images); }
    } release{images};
    TFileStream stream(APath, fmOpenRead | fmShareDenyNone);
    // A file that yields no image is an error naming the file, not a conversion of a missing image.
    const std::string failure =
        Format("AssetsManager.TextureAsset - no image could be read from \"%s\"", {APath});
    bool loaded = false;
    // Library errors are turned into the assets exception with the file's name in front, so
    // callers deal with one exception type for an unreadable file. Other exceptions pass through
    // unchanged.
    try {
        loaded = format->LoadFromStream(stream, images, false);
    } catch (const EImagingError& e) {
        throw EVantrelAssetsException(failure + ": " + e.Message());
    }
    if (!loaded || images.empty() || !TestImage(images[0]))
        throw EVantrelAssetsException(failure);
    ConvertDataToBitmap(images[0], ABitmap);
}

} // namespace

void TVantrelTextureAsset::CheckExtension() {
    // An asset that was named but never given an extension takes it from its file name, case and
    // all: "wood.PNG" gives ".PNG", which DecodeFile lower-cases later.
    if (GetExtension().empty())
        SetExtension(ExtractFileExt(GetFilename()));
    const std::string& extension = GetExtension();
    if (extension.empty())
        throw EVantrelAssetsException(
            Format("AssetsManager.TextureAsset exception - missing file extension `%s`", {extension}));
    // Demands a dot and at least one character after it: "png" and "." are refused, ".p" passes.
    // Whether the format is known is decided in DecodeFile.
    if (extension.size() < 2 || extension[0] != '.')
        throw EVantrelAssetsException(
            Format("AssetsManager.TextureAsset exception - invalid file extension `%s`", {extension}));
}

std::shared_ptr<TBitmap> TVantrelTextureAsset::GetBitmapFromArchive(TVantrelArchiveReference* AArchive) {
    if (!AArchive)
        return nullptr;
    // The entry is found through the asset's present file name, so after a rename this looks for
    // the new name and not for the picture stored under the old one.
    const std::string entry = GetPayloadPath(GetArchivePath());
    if (!AArchive->FileExists(entry))
        return nullptr;
    const std::vector<uint8_t> bytes = AArchive->ReadBytes(entry);
    // The loader's size limit is not applied on this path, unlike in DecodeFile, so a picture from
    // the archive comes back at its stored size.
    std::shared_ptr<TBitmap> bitmap = NewTextureBitmap();
    bitmap->LoadFromMemory(bytes.data(), bytes.size(), entry);
    return bitmap;
}

std::shared_ptr<TBitmap> TVantrelTextureAsset::DecodeFile(const std::string& APath) {
    // The asset's own extension picks the decoder, not the one in APath. This is why an import
    // that replaces the picture has to set the extension anew.
    const std::string extension = LowerCase(GetExtension());
    std::shared_ptr<TBitmap> bitmap = NewTextureBitmap();
    if (IsPlatformPicture(extension)) {
        const std::vector<uint8_t> bytes = ReadFileBytes(APath);
        bitmap->LoadFromMemory(bytes.data(), bytes.size(), APath);
    } else if (extension == ".dds" || extension == ".tga") {
        DecodeImageFile(APath, extension, *bitmap);
    } else {
        throw EVantrelAssetsException(
            Format("AssetsManager.TextureAsset - unsupported file format \"%s\"", {extension}));
    }
    ApplyLoaderLimit(*bitmap);
    return bitmap;
}

std::shared_ptr<TBitmap> TVantrelTextureAsset::GetBitmap() {
    // Comes before the cache test, so an asset without a usable extension raises even when it
    // holds a picture.
    CheckExtension();
    // Both the flag and a non-empty bitmap are needed. An empty kept bitmap counts as none and is
    // looked up again.
    if (GetCached() && FBitmap && !FBitmap->IsEmpty())
        return FBitmap;
    // After a replacement the archive still holds the former picture, so it is passed over until
    // the new one has been saved. SaveToArchive relies on this when it asks GetBitmap for the
    // picture to write. An archive without the entry falls through to the file.
    if (TVantrelAssetsPackage* package = FindPackage(); package && !FPictureReplaced)
        if (std::shared_ptr<TBitmap> bitmap = GetBitmapFromArchive(package->GetArchive())) {
            SetKeptBitmap(std::move(bitmap));
            SetCached(true);
            return FBitmap;
        }
    std::string path = GetOriginalFilename();
    // The second try drops the folder: "textures/wood.png" becomes "wood.png" in the current
    // folder. The stored original name stays as it was, and a miss caches nothing, so a later call
    // searches again.
    if (!FileExists(path)) {
        const std::string id = GUIDToString(GetId());
        Platform::Log::d("failed to load texture %s (\"%s\") [%s]", {path, GetFilename(), id});
        const std::string bare = ExtractFileName(path);
        if (!FileExists(bare)) {
            Platform::Log::d("failed to load texture %s (\"%s\") [%s]", {path, GetFilename(), id});
            return nullptr;
        }
        path = bare;
    }
    std::shared_ptr<TBitmap> bitmap = DecodeFile(path);
    SetKeptBitmap(std::move(bitmap));
    SetCached(true);
    return FBitmap;
}

bool TVantrelTextureAsset::PayloadStored() {
    // The archive path needs a group, so this is settled first. The test uses the current file
    // name and must therefore be asked before an import renames the asset.
    if (GetFilename().empty() || !GetGroup())
        return false;
    TVantrelAssetsPackage* package = FindPackage();
    TVantrelArchiveReference* archive = package ? package->GetArchive() : nullptr;
    return archive && archive->FileExists(GetPayloadPath(GetArchivePath()));
}

void TVantrelTextureAsset::PictureReplaced(const std::string& AOldName) {
    // Only the first replacement since the last save records the name. Going from wood.png to
    // oak.png to pine.png without saving keeps "wood.png", the entry that is really in the archive
    // and has to be removed.
    if (!FPictureReplaced)
        FStoredName = AOldName;
    FPictureReplaced = true;
    // Dropping both bitmap and flag makes the next GetBitmap read the new file; the flip state is
    // cleared along with the bitmap.
    SetKeptBitmap(nullptr);
    SetCached(false);
}

void TVantrelTextureAsset::ImportFromStream(const std::string& AFilename, TStream* AStream,
                                            TVantrelAssetImportFlags AFlags) {
    if (AFilename.empty())
        throw EVantrelAssetsException("AssetsManager.TextureAsset - filename empty");
    // A file of the name the package stores is taken for that picture (as a model read from the
    // package names its textures); another name, or any file after a picture was kept, replaces it.
    const bool replacing = FBitmap || FPictureReplaced ||
                           (ExtractFileName(AFilename) != ExtractFileName(GetFilename()) && PayloadStored());
    if (replacing)
        PictureReplaced(ExtractFileName(GetFilename()));
    SetOriginalFilename(AFilename);
    SetFilename(ExtractFileName(AFilename));
    // The new file is decoded by its own kind.
    if (replacing)
        SetExtension(ExtractFileExt(AFilename));
    // Covers a first import outside a group. In a group an empty extension stays empty until
    // CheckExtension fills it from the file name.
    if (!GetGroup() && GetExtension().empty())
        SetExtension(ExtractFileExt(AFilename));
    // The picture is decoded before the archive is written, so that a cached import stores it.
    if (HasImportFlag(AFlags, TAssetImportFlag::Cached) && AStream) {
        std::shared_ptr<TBitmap> bitmap = NewTextureBitmap();
        bitmap->LoadFromStream(*AStream);
        // The same limit DecodeFile applies, so a picture gets the same size whether it came from
        // a stream or a file.
        ApplyLoaderLimit(*bitmap);
        SetKeptBitmap(std::move(bitmap));
        SetCached(true);
    }
    if (GetGroup()) {
        TVantrelArchiveReference* archive = GetGroup()->GetPackage()->GetArchive();
        // An asset whose entry already exists is not rewritten here; a replaced picture waits for
        // the next save, which FPictureReplaced forces. When the save does run and nothing is
        // cached, SaveToArchive calls GetBitmap, so the original file is read during the import.
        if (archive && !archive->FileExists(GetArchiveFilePath(GetArchivePath())))
            SaveToArchive(archive, GetGroup()->GetArchivePath());
    }
}

std::unique_ptr<TJSONObject> TVantrelTextureAsset::ToJSON() const {
    auto json = TVantrelAsset::ToJSON();
    json->AddPair("OriginalFilename", URLEncode(GetOriginalFilename()));
    return json;
}

void TVantrelTextureAsset::FromJSON(const TJSONObject& AValue) {
    TVantrelAsset::FromJSON(AValue);
    // A descriptor without the pair leaves the present original name alone; StringPair alone would
    // give an empty text and wipe it.
    if (AValue.GetValue("OriginalFilename"))
        SetOriginalFilename(URLDecode(StringPair(AValue, "OriginalFilename")));
}

void TVantrelTextureAsset::SaveToArchive(TVantrelArchiveReference* AArchive, const std::string& AGroupPath) {
    if (!AArchive)
        return;
    const std::string assetPath = AGroupPath + "/" + GUIDToString(GetId());
    const std::string entry = GetPayloadPath(assetPath);
    // This skips the descriptor too, not just the picture: with the picture stored and not
    // replaced, the save writes nothing at all.
    if (!FPictureReplaced && AArchive->FileExists(entry))
        return;
    // The descriptor goes in before the picture is looked for. If no picture is found the
    // descriptor stays without one, and FPictureReplaced remains set, so the next save tries
    // again.
    TVantrelAsset::SaveToArchive(AArchive, AGroupPath);
    std::shared_ptr<TBitmap> bitmap = GetBitmap();
    if (!bitmap || bitmap->IsEmpty())
        return;
    // The kept bitmap may be flipped for a texture that asked so: the file keeps the picture as it
    // came.
    std::shared_ptr<TBitmap> stored = bitmap;
    if (FFlipState.Contains(TTextureFlipping::Vertical) ||
        FFlipState.Contains(TTextureFlipping::Horizontal)) {
        // The flips are undone on a copy, because texture definitions may be using the kept
        // bitmap. Flipping a second time on the same axis restores the original, and the two axes
        // can be undone in either order.
        stored = std::make_shared<TBitmap>();
        stored->Assign(bitmap.get());
        if (FFlipState.Contains(TTextureFlipping::Vertical))
            stored->FlipVertical();
        if (FFlipState.Contains(TTextureFlipping::Horizontal))
            stored->FlipHorizontal();
    }
    // PNG whatever the entry's name says: the archive reader recognises pictures by their bytes.
    AArchive->WriteEntry(entry, stored->SaveToBytes(".png"));
    // The old entry is removed only after the new one is written. With an unchanged name the write
    // has overwritten it, so deleting would lose the new picture; from wood.png to oak.png the
    // entry wood.png goes. The state is cleared last, so a failed write leaves the replacement
    // pending.
    if (FPictureReplaced) {
        const std::string old = assetPath + "/" + FStoredName;
        if (!FStoredName.empty() && old != entry && AArchive->FileExists(old))
            AArchive->DeleteFiles({old});
        FPictureReplaced = false;
        FStoredName.clear();
    }
}

void TVantrelTextureAsset::ImportFromCachedBitmap(const std::string& AFilename,
                                                  std::shared_ptr<TBitmap> ABitmap) {
    if (AFilename.empty())
        throw EVantrelAssetsException("AssetsManager.TextureAsset - filename empty");
    // Unlike in ImportFromStream, a stored picture of the same name counts as replaced too,
    // because the caller supplies the pixels. This must precede the new name and SetCached, since
    // PictureReplaced records the old name and clears the cached flag.
    if (FBitmap || FPictureReplaced || PayloadStored())
        PictureReplaced(ExtractFileName(GetFilename()));
    SetOriginalFilename(AFilename);
    SetFilename(ExtractFileName(AFilename));
    SetExtension(ExtractFileExt(AFilename));
    SetCached(true);
    SetIsStandalone(true);
    // Nothing is written to the archive here; that is left to the next save.
    SetKeptBitmap(std::move(ABitmap));
}

// Models

PLATFORM_IMPLEMENT_CLASS(TVantrelModelAsset, "Vantrel.AssetsManager") {}

const std::vector<std::string>& TVantrelModelAsset::ClassSupportedExtensions() {
    static const std::vector<std::string> extensions{".obj",     ".y3d",  ".dae", ".stl",  ".x3d",
                                                     ".x3dvz",   ".x3dz", ".fbx", ".gltf", ".glb",
                                                     ".babylon", ".ply",  ".skp"};
    return extensions;
}

void TVantrelModelAsset::AfterConstruction() {
    TVantrelAsset::AfterConstruction();
    // The rows include the model kind itself, so a model asset gets a group for nested models as
    // well.
    for (TVantrelAssetClass row : GroupRows())
        AddSubGroup(row);
}

TVantrelModelAsset::~TVantrelModelAsset() {
    ReleaseModel();
}

void TVantrelModelAsset::ReleaseModel() {
    // With the member moved into this local, the asset holds exactly one reference, so a count
    // above 1 means someone else uses the definition. With one component holding it the count is 2
    // and it is released from the package; with none it is 1 and the definition dies at the end of
    // this method. A definition that has since been given to another asset is left alone.
    std::shared_ptr<TModelDef> previous = std::move(FModel);
    FModel.reset();
    // A definition still used elsewhere must not keep pointing into this asset and its package.
    // The sub-assets are still whole here (the base class frees them later).
    if (previous && previous.use_count() > 1 && previous->GetAsset() == this)
        previous->ReleasePackage();
}

void TVantrelModelAsset::SetModel(std::shared_ptr<TModelDef> AValue) {
    // Setting the held definition again must not reach ReleaseModel, which could cut it off from
    // its package; nothing is written to the archive either.
    if (AValue == FModel)
        return;
    ReleaseModel();
    FModel = std::move(AValue);
    if (!FModel)
        return;
    FModel->SetAsset(this);
    // During an archive read the model comes from the archive, so writing it back would be
    // needless and would change the archive in the middle of the read.
    if (GetReadingFromArchive() <= 0)
        UpdateInArchive();
}

std::shared_ptr<TModelDef> TVantrelModelAsset::InternalLoadModelDefFromStream(TStream* AStream,
                                                                              TVantrelAssetsPackage* APackage,
                                                                              const std::string& AFilename) {
    return TVantrelLoader::LoadUndefinedModelDefFromStream(AStream, APackage, AFilename, {});
}

TVantrelAsset* TVantrelModelAsset::ClassImportFromStream(TVantrelAssetClass, TVantrelAssetsGroup* AGroup,
                                                         const std::string& AFilename, TStream* AStream,
                                                         TVantrelAssetImportFlags AFlags) {
    TVantrelAssetsPackage* package = AGroup->GetPackage();
    // The returned definition is not needed: the loader has put the model into an asset of the
    // group, which is looked up by name next. AGroup must not be null, as it is used at once.
    InternalLoadModelDefFromStream(AStream, package, AFilename);
    TVantrelAsset* asset = AGroup->FindAssetByFilename(
        ExtractFileName(AFilename), HasImportFlag(AFlags, TAssetImportFlag::StrictFileName));
    if (!asset)
        throw Exception(Format("autocreated asset not found for %s", {AFilename}));
    asset->UpdateInArchive();
    return asset;
}

void TVantrelModelAsset::ImportFromStream(const std::string& AFilename, TStream* AStream,
                                          TVantrelAssetImportFlags) {
    if (AFilename.empty())
        throw EVantrelAssetsException("AssetsManager.TextureAsset - filename empty");
    SetFilename(ExtractFileName(AFilename));
    const std::string extension = LowerCase(ExtractFileExt(AFilename));
    if (extension.size() < 2 || extension[0] != '.')
        throw EVantrelAssetsException("AssetsManager.TextureAsset exception - invalid file extension");
    SetExtension(extension);
    TVantrelAssetsPackage* package = FindPackage();
    // The loader hands the model to this asset; left to itself it would make a second asset of the
    // file in the group, beside this one.
    auto options = TVantrelLoadOptions::Create(AFilename, std::string(), package, this);
    // The loader may already have set the model on this asset. SetModel then returns at once,
    // which is why the archive update follows separately. A null result lets go of the model held
    // before.
    std::shared_ptr<TModelDef> model = TVantrelLoader::LoadUndefinedModelDefFromStream(AStream, options);
    SetModel(model);
    if (package)
        UpdateInArchive();
}

TVantrelLoadOptions TVantrelModelAsset::GetLoadOptions() const {
    TVantrelAssetsPackage* package = FindPackage();
    if (!package || !package->UserLoadOptionsActive())
        return TVantrelLoadOptions::Create(GetFilename(), GetExtension(), package,
                                           const_cast<TVantrelModelAsset*>(this));
    // A copy, so filling the gaps below does not alter the package's own options. Values the user
    // has set win over the asset's.
    TVantrelLoadOptions options = package->GetUserLoadOptions();
    if (options.FileInfo.PathOrUID.empty())
        options.FileInfo.PathOrUID = GetFilename();
    if (options.FileInfo.Ext.empty())
        options.FileInfo.Ext = GetExtension();
    // Without them the model would not find its asset, nor its textures among the asset's.
    if (!options.Package)
        options.Package = package;
    if (!options.Asset)
        options.Asset = const_cast<TVantrelModelAsset*>(this);
    return options;
}

void TVantrelModelAsset::LoadFromArchive(TVantrelArchiveReference* AArchive, const std::string& AAssetPath) {
    if (!AArchive)
        return;
    TMemoryStream stream;
    TZipHeader header;
    // The payload is read before the held model is released, so a read that throws leaves the
    // asset with its old model.
    AArchive->ReadToStream(GetPayloadPath(AAssetPath), &stream, header);
    ReleaseModel();
    std::shared_ptr<TModelDef> model =
        TVantrelLoader::LoadUndefinedModelDefFromStream(&stream, GetLoadOptions());
    // The old model is already gone at this point, so a load without a result leaves the asset
    // with none.
    if (!model)
        return;
    // The options name this asset, so the loader may have handed the model over during the load.
    if (model != FModel)
        SetModel(model);
    model->SetPackage(FindPackage());
}

void TVantrelModelAsset::SaveToArchive(TVantrelArchiveReference* AArchive, const std::string& AGroupPath) {
    if (!AArchive)
        return;
    // Set before the base class writes the descriptor, so that the descriptor already names the
    // format the payload is about to have.
    SetExtension(".y3d");
    TVantrelAsset::SaveToArchive(AArchive, AGroupPath);
    if (!FModel)
        return;
    // The model is exported to memory first; an exporter that throws leaves the payload entry as
    // it was. Without a model the descriptor is still written, but no payload.
    TMemoryStream payload;
    TVantrelExporter::RequireExporter(".y3d").SaveToStreamAs(FModel.get(), payload, {});
    AArchive->WriteEntry(GetPayloadPath(AGroupPath + "/" + GUIDToString(GetId())), payload);
}

int64_t TVantrelModelAsset::GetSize() const {
    return TVantrelAsset::GetSize() + (FModel ? FModel->GetSize() : 0);
}

// Stream kinds

PLATFORM_IMPLEMENT_CLASS(TVantrelStreamAsset, "Vantrel.AssetsManager") {}

// The stream is created once and never replaced, just emptied and refilled, so GetStream is not
// null during the asset's life and its pointer stays valid across imports.
TVantrelStreamAsset::TVantrelStreamAsset(TVantrelAssetsGroup* AGroup)
    : TVantrelAsset(AGroup), FStream(std::make_unique<TMemoryStream>()) {}

TVantrelStreamAsset::~TVantrelStreamAsset() = default;

TVantrelAsset* TVantrelStreamAsset::ClassImportFromStream(TVantrelAssetClass AClass,
                                                          TVantrelAssetsGroup* AGroup,
                                                          const std::string& AFilename, TStream* AStream,
                                                          TVantrelAssetImportFlags AFlags) {
    // A missing stream gives null here, while the texture kind accepts one and finds its picture
    // later by name.
    if (!AGroup || !AStream)
        return nullptr;
    TObjectPtr<TVantrelAsset> asset(AClass->NewInstance(AGroup));
    asset->ImportFromStream(AFilename, AStream, AFlags);
    AGroup->Assets()->Add(asset->GetId(), asset.get());
    return asset.release();
}

void TVantrelStreamAsset::ImportFromStream(const std::string& AFilename, TStream* AStream,
                                           TVantrelAssetImportFlags) {
    if (AFilename.empty())
        throw EVantrelAssetsException("AssetsManager.AudioAsset - filename empty");
    SetFilename(ExtractFileName(AFilename));
    std::string extension = ExtractFileExt(AFilename);
    if (extension.size() < 2 || extension[0] != '.')
        throw EVantrelAssetsException("AssetsManager.AudioAsset exception - invalid file extension");
    extension = LowerCase(extension);
    SetExtension(extension);
    // The check uses the object's actual class, so each kind admits its own list: ".ogg" passes
    // for audio and raises for video. A class that is not registered raises the same error as an
    // unsupported format.
    TVantrelAssetClass assetClass = FindAssetClass(ClassType());
    if (!assetClass || !assetClass->IsExtensionSupported(extension))
        throw EVantrelAssetsException(
            Format("AssetsManager.AudioAsset - unsupported file format \"%s\"", {extension}));
    // Without a stream the asset is merely named; bytes it already holds stay.
    if (!AStream)
        return;
    // The bytes from the source's position to its end: a source not at its start is not over-read,
    // and a second import leaves nothing of the first behind.
    FStream->SetSize(0);
    // A source of 1000 bytes at position 200 gives 800 bytes. A position beyond the end would make
    // the count negative, so it is held at 0.
    CopyInPieces(*AStream, *FStream, std::max<int64_t>(AStream->GetSize() - AStream->GetPosition(), 0));
    FStream->SetPosition(0);
    SetCached(true);
    if (FindPackage())
        UpdateInArchive();
}

void TVantrelStreamAsset::LoadFromArchive(TVantrelArchiveReference* AArchive, const std::string& AAssetPath) {
    if (!AArchive)
        return;
    // Read into a separate stream first, so a failed read does not cost the asset the bytes it
    // has.
    TMemoryStream payload;
    TZipHeader header;
    AArchive->ReadToStream(GetPayloadPath(AAssetPath), &payload, header);
    FStream->SetSize(0);
    CopyInPieces(payload, *FStream, payload.GetSize());
    FStream->SetPosition(0);
}

void TVantrelStreamAsset::SaveToArchive(TVantrelArchiveReference* AArchive, const std::string& AGroupPath) {
    if (!AArchive)
        return;
    TVantrelAsset::SaveToArchive(AArchive, AGroupPath);
    // Writing the entry may move the position, so it is put back for whoever is partway through
    // reading the stream.
    const int64_t position = FStream->GetPosition();
    AArchive->WriteEntry(GetPayloadPath(AGroupPath + "/" + GUIDToString(GetId())), *FStream);
    FStream->SetPosition(position);
}

int64_t TVantrelStreamAsset::GetSize() const {
    return TVantrelAsset::GetSize() + FStream->GetSize();
}

namespace {

// The component of AStream's bytes, read once by its own LoadFromStream; null for no bytes.
template <class T> T* BuildComponent(TObjectPtr<T>& AKept, TMemoryStream& AStream) {
    if (AKept)
        return AKept.get();
    // The empty case is not remembered, so a call made after bytes have arrived still builds the
    // object.
    if (AStream.GetSize() == 0)
        return nullptr;
    TObjectPtr<T> component(Platform::Create<T>(nullptr));
    AStream.SetPosition(0);
    // Loading happens on the local object and it is kept only afterwards. If it throws, AKept
    // stays empty and the next call starts over from the first byte.
    component->LoadFromStream(AStream);
    AKept = std::move(component);
    return AKept.get();
}

} // namespace

// The extensions are variadic because the list contains commas. Each expansion has its own static
// list, and the returned reference stays valid for the rest of the program.
#define VANTREL_IMPLEMENT_STREAM_KIND(AClass, ...)                                                           \
    PLATFORM_IMPLEMENT_CLASS(AClass, "Vantrel.AssetsManager") {}                                             \
    const std::vector<std::string>& AClass::ClassSupportedExtensions() {                                     \
        static const std::vector<std::string> extensions{__VA_ARGS__};                                       \
        return extensions;                                                                                   \
    }

// The destructor is defined here because the header only forward-declares the gameplay classes,
// and destroying the held object needs the full type.
#define VANTREL_IMPLEMENT_GAMEPLAY_KIND(AClass, AObject, AGetter, AField, ...)                               \
    VANTREL_IMPLEMENT_STREAM_KIND(AClass, __VA_ARGS__)                                                       \
    AClass::~AClass() = default;                                                                             \
    AObject* AClass::AGetter() {                                                                             \
        return BuildComponent(AField, *GetStream());                                                         \
    }

// The entries are written in lower case with their dot, matching what ImportFromStream makes of a
// file's extension before it checks the list.
VANTREL_IMPLEMENT_STREAM_KIND(TVantrelAudioAsset, ".aiff", ".asf", ".asx", ".dls", ".flac", ".fsb", ".it",
                              ".m3u", ".midi", ".mod", ".mp2", ".mp3", ".ogg", ".pls", ".s3m", ".vag", ".wav",
                              ".wax", ".wma", ".xm", ".xma")
VANTREL_IMPLEMENT_STREAM_KIND(TVantrelVideoAsset, ".mp4", ".mpg", ".mpeg")
VANTREL_IMPLEMENT_STREAM_KIND(TVantrelMiscAsset, ".txt", ".json", ".xml", ".pdf")
VANTREL_IMPLEMENT_GAMEPLAY_KIND(TVantrelDialogueAsset, TVantrelDialogueSystem, GetDialogueSystem,
                                FDialogueSystem, ".dlg", ".dia")
VANTREL_IMPLEMENT_GAMEPLAY_KIND(TVantrelInventoryAsset, TVantrelInventory, GetInventory, FInventory, ".iff")
// Script sources of the engine are Lua files.
VANTREL_IMPLEMENT_STREAM_KIND(TVantrelScriptAsset, ".lua")
VANTREL_IMPLEMENT_STREAM_KIND(TVantrelPrefabAsset, ".prefab", ".prefabz")
VANTREL_IMPLEMENT_GAMEPLAY_KIND(TVantrelSkillsAsset, TVantrelSkillSystem, GetSkillSystem, FSkillSystem,
                                ".ssf")

#undef VANTREL_IMPLEMENT_GAMEPLAY_KIND
#undef VANTREL_IMPLEMENT_STREAM_KIND

namespace {

// Guards the start count together with the class registration done on its first and last step.
std::mutex GStartLock;
int GStartCount = 0;

// Adapts Create to a plain function without a group for TextureAssetFactory. Going through Create
// means a factory set with SetFactory is honoured here as well.
TObject* NewOwnTextureAsset() {
    return TVantrelTextureAsset::Create(nullptr);
}

} // namespace

void InitializeAssetsManager() {
    {
        std::scoped_lock lock(GStartLock);
        // Only the first of nested starts registers. The count rises before the registration runs,
        // all under the lock, so a second thread waits until the classes are in place.
        if (GStartCount++ == 0) {
            for (TVantrelAssetClass assetClass : AssetClasses())
                RegisterAssetClass(assetClass);
            const std::vector<TVantrelAssetClass> rows = GroupRows();
            for (int32_t id = 0; id < static_cast<int32_t>(rows.size()); ++id)
                SetGroupRowClass(id, rows[id]);
        }
    }
    // Runs on each start, not just the first, so that each Restore in FinalizeAssetsManager has
    // its own Install to undo.
    TextureAssetFactory.Install(&NewOwnTextureAsset);
}

void FinalizeAssetsManager() {
    TextureAssetFactory.Restore();
    std::scoped_lock lock(GStartLock);
    // A shut-down without a start leaves the count at 0 and does not take it below. After two
    // starts the first shut-down goes from 2 to 1 and returns, and the second reaches 0 and
    // unregisters.
    if (GStartCount == 0 || --GStartCount > 0)
        return;
    // The rows are emptied before the classes are unregistered, so no row names a class that is no
    // longer registered.
    for (int32_t id = 0; id < VANTREL_ASSETS_GROUP_COUNT; ++id)
        SetGroupRowClass(id, nullptr);
    const std::vector<TVantrelAssetClass> classes = AssetClasses();
    for (auto it = classes.rbegin(); it != classes.rend(); ++it)
        UnRegisterAssetClass(*it);
}

} // namespace Vantrel
