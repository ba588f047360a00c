#pragma once
// The asset kinds: pictures, models, media kept as bytes, and the gameplay files (dialogues,
// inventories, skills) read from their bytes on first request. Each kind fills its row of the
// group table and is known by class name once the unit's start-up step ran.
#include "lib/assets/Vantrel.AssetsManager.h"

namespace Vantrel {

class TModelDef;
class TVantrelDialogueSystem;
class TVantrelSkillSystem;
class TVantrelInventory;

// Pictures. The picture is decoded on first request: from the package's archive, else from the
// original file (or its bare name in the current folder), and kept. Groups and model definitions
// make texture assets through Create, so a test may install another class.
class TVantrelTextureAsset : public TVantrelAsset, public IVantrelTextureAsset {
    PLATFORM_CLASS(TVantrelTextureAsset, TVantrelAsset)
public:
    using TVantrelAsset::TVantrelAsset;

    // The asset's own state, as the model definitions see it.
    const std::string& GetFilename() const override { return TVantrelAsset::GetFilename(); }
    const std::string& GetOriginalFilename() const override { return TVantrelAsset::GetOriginalFilename(); }
    bool GetCached() const override { return TVantrelAsset::GetCached(); }
    bool GetIsStandalone() const override { return TVantrelAsset::GetIsStandalone(); }
    // An asset of a group belongs to that group and never becomes standalone (a model definition
    // frees the standalone assets it holds, which would free it a second time).
    void SetIsStandalone(bool AValue) override { TVantrelAsset::SetIsStandalone(AValue && !GetGroup()); }
    void ImportFromFile(const std::string& AFilename, TVantrelAssetImportFlags AFlags) override {
        TVantrelAsset::ImportFromFile(AFilename, AFlags);
    }
    using TFactory = std::function<TVantrelTextureAsset*(TVantrelAssetsGroup* AGroup)>;

    // A new texture asset with a new id, for AGroup or for no group: of the installed factory's
    // class, else of this class.
    static TVantrelTextureAsset* Create(TVantrelAssetsGroup* AGroup);
    // Installs a factory; returns the one it replaces. An empty factory goes back to this class.
    static TFactory SetFactory(TFactory AFactory);

    static int32_t ClassGroupId() { return 1; }
    static std::string ClassGroupDescr() { return "TEXTURE"; }
    static const std::vector<std::string>& ClassSupportedExtensions();
    // Opens no file: pictures are decoded later from their original path.
    static TVantrelAsset* ClassImportFromFile(TVantrelAssetClass AClass, TVantrelAssetsGroup* AGroup,
                                              const std::string& AFilename, TVantrelAssetImportFlags AFlags);
    static TVantrelAsset* ClassImportFromStream(TVantrelAssetClass AClass, TVantrelAssetsGroup* AGroup,
                                                const std::string& AFilename, Platform::TStream* AStream,
                                                TVantrelAssetImportFlags AFlags);

    // The picture, kept by the asset: the cached one, else the archive's payload (unless the picture
    // was replaced since the archive was written), else the original file, else its bare name in
    // the current folder (each miss logged); null when none is found.
    // Files are decoded by their lower-cased extension: DDS and TGA by the image library, the other
    // picture kinds by the platform. A model load running on this thread limits the size.
    std::shared_ptr<Platform::TBitmap> GetBitmap() override;
    // The payload decoded whatever its name says; null without archive or payload.
    std::shared_ptr<Platform::TBitmap> GetBitmapFromArchive(TVantrelArchiveReference* AArchive);
    // The kept bitmap without decoding anything; null when none is kept.
    const std::shared_ptr<Platform::TBitmap>& GetKeptBitmap() const { return FBitmap; }
    // Keeps ABitmap as the asset's picture without reading a file: the asset becomes cached, named
    // after AFilename, and standalone unless a group holds it. Raises for an empty name. A picture
    // the asset held before is replaced: the next save writes the new one.
    void ImportFromCachedBitmap(const std::string& AFilename,
                                std::shared_ptr<Platform::TBitmap> ABitmap) override;
    // Names the asset after AFilename; in a package, writes descriptor and picture when the archive
    // lacks them. With Cached and a stream the picture is decoded from the stream at once. AStream
    // may be null: the picture is then found by the name later. On an asset that held a picture
    // (kept, or stored in its package under another name) the new file replaces it: the next save
    // writes the new one.
    void ImportFromStream(const std::string& AFilename, Platform::TStream* AStream,
                          TVantrelAssetImportFlags AFlags) override;
    // The base keys with "OriginalFilename" (URL-encoded) after "Extension".
    std::unique_ptr<Platform::TJSONObject> ToJSON() const override;
    void FromJSON(const Platform::TJSONObject& AValue) override;
    // Descriptor and picture (encoded as PNG, the way the file had it: flips applied to the kept
    // bitmap are undone), only when the archive lacks the picture's entry or the picture was
    // replaced: a package save never encodes a picture twice. A replaced picture's old entry goes.
    void SaveToArchive(TVantrelArchiveReference* AArchive, const std::string& AGroupPath) override;

    // The flips already applied to the kept bitmap. They belong to the bitmap, not to one texture
    // definition, so that definitions sharing the picture never undo each other's flips; a new
    // bitmap starts unflipped.
    TTextureFlippings GetFlipState() const override { return FFlipState; }
    void SetFlipState(TTextureFlippings AValue) override { FFlipState = AValue; }
    // Made through Create: with the kept picture a cached asset of it (named after the original
    // file name, else the file name, else "texture") with the flips applied; without one a
    // standalone asset with the names and extension, to be decoded later.
    Platform::TObject* NewStandaloneTwin() const override;

protected:
    void SetKeptBitmap(std::shared_ptr<Platform::TBitmap> ABitmap) {
        FBitmap = std::move(ABitmap);
        FFlipState = {};
    }
    const std::shared_ptr<Platform::TBitmap>& KeptBitmap() const { return FBitmap; }

private:
    // Checks and completes the extension; raises for a missing or invalid one.
    void CheckExtension();
    // Whether the package's archive holds a picture entry under the asset's present name.
    bool PayloadStored();
    // The picture held under AOldName gives way to a new one.
    void PictureReplaced(const std::string& AOldName);
    std::shared_ptr<Platform::TBitmap> DecodeFile(const std::string& APath);

    std::shared_ptr<Platform::TBitmap> FBitmap;
    TTextureFlippings FFlipState;
    // Replaced since the archive was last written; the name the archive's picture entry has then.
    bool FPictureReplaced = false;
    std::string FStoredName;
};

// Models. The asset carries the ten table groups as sub-groups, for the files its model uses, and
// stores its model as Y3D JSON.
class TVantrelModelAsset : public TVantrelAsset, public IVantrelModelAsset {
    PLATFORM_CLASS(TVantrelModelAsset, TVantrelAsset)
public:
    using TVantrelAsset::TVantrelAsset;
    ~TVantrelModelAsset() override;
    void AfterConstruction() override;

    static int32_t ClassGroupId() { return 0; }
    static std::string ClassGroupDescr() { return "MODEL"; }
    static const std::vector<std::string>& ClassSupportedExtensions();
    // Reads the model through the loader registry, which puts it into the group's asset of that
    // file (made when missing); that asset, saved into the archive, is the result. Raises
    // "autocreated asset not found for %s" when the loader put it elsewhere.
    static TVantrelAsset* ClassImportFromStream(TVantrelAssetClass AClass, TVantrelAssetsGroup* AGroup,
                                                const std::string& AFilename, Platform::TStream* AStream,
                                                TVantrelAssetImportFlags AFlags);
    // The model of AStream through the loader registered for the file's extension.
    static std::shared_ptr<TModelDef> InternalLoadModelDefFromStream(Platform::TStream* AStream,
                                                                     TVantrelAssetsPackage* APackage,
                                                                     const std::string& AFilename);

    // The file's model becomes this asset's; in a package the asset is saved into the archive.
    void ImportFromStream(const std::string& AFilename, Platform::TStream* AStream,
                          TVantrelAssetImportFlags AFlags) override;
    // The options a load of this asset's model uses: the package's user options when active (with
    // the asset's name, extension, package and asset where they are empty), else the asset's own.
    TVantrelLoadOptions GetLoadOptions() const;

    // The model definition the asset carries; null until set. Shared with the model components
    // that use it: when the asset goes first (a reload, a cleared group), the definition lets go of
    // the package (see TModelDef::ReleasePackage) and lives on with its holders.
    std::shared_ptr<TModelDef> GetModel() const override { return FModel; }
    // Makes ADef the asset's model and the asset its definition's asset; outside an archive read
    // the asset is written back into its package's archive.
    void SetModel(std::shared_ptr<TModelDef> AValue) override;

    // Reads the payload through the loader registry (Y3D), replacing the held model.
    void LoadFromArchive(TVantrelArchiveReference* AArchive, const std::string& AAssetPath) override;
    using TVantrelAsset::LoadFromArchive;
    // The extension becomes ".y3d"; descriptor, sub-groups, then the model as Y3D JSON.
    void SaveToArchive(TVantrelArchiveReference* AArchive, const std::string& AGroupPath) override;
    int64_t GetSize() const override;

private:
    // Lets go of the held model; a definition other holders keep is released from the package.
    void ReleaseModel();

    std::shared_ptr<TModelDef> FModel;
};

// Media kept as the file's bytes.
class TVantrelStreamAsset : public TVantrelAsset {
    PLATFORM_CLASS(TVantrelStreamAsset, TVantrelAsset)
public:
    explicit TVantrelStreamAsset(TVantrelAssetsGroup* AGroup);
    ~TVantrelStreamAsset() override;

    Platform::TMemoryStream* GetStream() const { return FStream.get(); }
    // A new asset of the class, imported, in the group's dictionary; null without group or stream.
    static TVantrelAsset* ClassImportFromStream(TVantrelAssetClass AClass, TVantrelAssetsGroup* AGroup,
                                                const std::string& AFilename, Platform::TStream* AStream,
                                                TVantrelAssetImportFlags AFlags);
    // Copies the stream's bytes from its position to its end; in a package the asset is saved
    // into the archive.
    void ImportFromStream(const std::string& AFilename, Platform::TStream* AStream,
                          TVantrelAssetImportFlags AFlags) override;
    // The payload becomes the asset's bytes.
    void LoadFromArchive(TVantrelArchiveReference* AArchive, const std::string& AAssetPath) override;
    using TVantrelAsset::LoadFromArchive;
    // Descriptor, sub-groups, then the bytes as the payload.
    void SaveToArchive(TVantrelArchiveReference* AArchive, const std::string& AGroupPath) override;
    int64_t GetSize() const override;

private:
    std::unique_ptr<Platform::TMemoryStream> FStream;
};

// What every kind of bytes declares: its row of the group table and its extensions.
#define VANTREL_STREAM_KIND_MEMBERS(AClass, AId, ADescr)                                                     \
    PLATFORM_CLASS(AClass, TVantrelStreamAsset)                                                              \
public:                                                                                                      \
    using TVantrelStreamAsset::TVantrelStreamAsset;                                                          \
    static int32_t ClassGroupId() {                                                                          \
        return AId;                                                                                          \
    }                                                                                                        \
    static std::string ClassGroupDescr() {                                                                   \
        return ADescr;                                                                                       \
    }                                                                                                        \
    static const std::vector<std::string>& ClassSupportedExtensions();

#define VANTREL_STREAM_ASSET_KIND(AClass, AId, ADescr)                                                       \
    class AClass : public TVantrelStreamAsset {                                                              \
        VANTREL_STREAM_KIND_MEMBERS(AClass, AId, ADescr)                                                     \
    }

// Gameplay files: the object of the file (AObject, stored in AField) is read from the bytes by its
// own LoadFromStream on the first call of AGetter, built once and owned by the asset; null while
// the bytes are empty. Later changes of the bytes do not rebuild it.
#define VANTREL_GAMEPLAY_ASSET_KIND(AClass, AId, ADescr, AObject, AGetter, AField)                           \
    class AClass : public TVantrelStreamAsset {                                                              \
        VANTREL_STREAM_KIND_MEMBERS(AClass, AId, ADescr)                                                     \
        ~AClass() override;                                                                                  \
        AObject* AGetter();                                                                                  \
                                                                                                             \
    private:                                                                                                 \
        Platform::TObjectPtr<AObject> AField;                                                                \
    }

VANTREL_STREAM_ASSET_KIND(TVantrelAudioAsset, 2, "AUDIO");
VANTREL_STREAM_ASSET_KIND(TVantrelVideoAsset, 3, "VIDEO");
VANTREL_STREAM_ASSET_KIND(TVantrelMiscAsset, 4, "MISC");
VANTREL_GAMEPLAY_ASSET_KIND(TVantrelDialogueAsset, 5, "DIALOGUE", TVantrelDialogueSystem, GetDialogueSystem,
                            FDialogueSystem);
VANTREL_GAMEPLAY_ASSET_KIND(TVantrelInventoryAsset, 6, "INVENTORY", TVantrelInventory, GetInventory,
                            FInventory);
VANTREL_STREAM_ASSET_KIND(TVantrelScriptAsset, 7, "SCRIPT");
VANTREL_STREAM_ASSET_KIND(TVantrelPrefabAsset, 8, "PREFAB");
VANTREL_GAMEPLAY_ASSET_KIND(TVantrelSkillsAsset, 9, "SKILLS", TVantrelSkillSystem, GetSkillSystem,
                            FSkillSystem);

#undef VANTREL_GAMEPLAY_ASSET_KIND
#undef VANTREL_STREAM_ASSET_KIND
#undef VANTREL_STREAM_KIND_MEMBERS

// The unit's start-up step ("Vantrel.AssetsManager"): the asset classes are registered (the kinds
// in their rows of the group table) and texture assets become those the model definitions make for
// themselves (through TVantrelTextureAsset::Create); the shut-down gives back what was there. Steps
// nest: only the last shut-down unregisters.
void InitializeAssetsManager();
void FinalizeAssetsManager();

} // namespace Vantrel
