#pragma once
// Asset packages: the manager, and the package, group and asset base classes (the archives they
// read and write through are in Vantrel.AssetsManager.Archive, the descriptors' format in
// .Descriptors, the asset kinds and the start-up step that registers them in .Kinds). Packages
// implement the interface model definitions reach them through.
#include "lib/assets/Vantrel.AssetsManager.Archive.h"
#include "lib/definitions/Vantrel.DefTypes.Assets.h"
#include "lib/definitions/Vantrel.DefTypes.LoadOptions.h"
#include "lib/definitions/Vantrel.DefTypes.Utils.h"
#include "platform/io/Platform.Graphics.h"
#include "platform/io/Platform.Zip.h"
#include "platform/objects/Platform.Classes.h"
#include "platform/objects/Platform.Collections.h"
#include "platform/objects/Platform.Json.h"
#include "platform/objects/Platform.Threading.h"
#include "platform/runtime/Platform.Guid.h"
#include "platform/runtime/Platform.Streams.h"
#include "platform/runtime/Platform.SysUtils.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace Vantrel {

class TVantrelAssetsManager;
class TVantrelAssetsPackage;
class TVantrelArchiveReferences;

class TVantrelAsset;
class TVantrelAssetsGroup;
class TVantrelAssetsGroupCollection;
class TVantrelAssetsPackageCollection;

// The silent exception of package, group and asset operations.
class EVantrelAssetsException : public Platform::EAbort {
public:
    using Platform::EAbort::EAbort;
};

// Fixed group indices of a package.
constexpr int32_t VANTREL_ASSETS_GROUP_MODELS = 0;
constexpr int32_t VANTREL_ASSETS_GROUP_TEXTURES = 1;
// Ids 0 to 9 are the table groups every package has.
constexpr int32_t VANTREL_ASSETS_GROUP_COUNT = 10;

// The code the modify events carry. PackageModified, GroupsModified and AssetsModified are never
// fired; they keep the codes stable.
enum class TVantrelPackageEvent : uint8_t {
    PackageModified = 0,
    PackageInitialize = 1,
    PackageClear = 2,
    PackageName = 3,
    PackageLoad = 4,
    PackageAssign = 5,
    GroupsModified = 6,
    GroupAssign = 7,
    GroupAdd = 8,
    GroupRemove = 9,
    GroupClear = 10,
    AssetsModified = 11,
    AssetAdd = 12,
    AssetRemove = 13,
    AssetClear = 14
};

enum class TVantrelLevelOfDetail : uint8_t {
    LowQuality = 0,
    MediumQuality = 1,
    HighQuality = 2,
    ExcellentQuality = 3
};
PLATFORM_ENUM_NAMES(TVantrelLevelOfDetail, "LowQuality", "MediumQuality", "HighQuality", "ExcellentQuality");

// Import flags, kept as bits of TVantrelAssetImportFlags.
enum class TAssetImportFlag : uint8_t {
    StrictFileName = 0, // keep and compare the whole file name, folder included
    Cached = 1          // decode and keep the media in memory at import
};
using TVantrelAssetImportFlags = uint32_t;
constexpr TVantrelAssetImportFlags ImportFlag(TAssetImportFlag AFlag) {
    return 1u << static_cast<unsigned>(AFlag);
}
constexpr bool HasImportFlag(TVantrelAssetImportFlags AFlags, TAssetImportFlag AFlag) {
    return (AFlags & ImportFlag(AFlag)) != 0;
}

// (sender: always the package, code, the item the change concerns or null)
using TOnPackageEvent =
    Platform::TEvent<void(Platform::TObject* ASender, TVantrelPackageEvent AEvent, Platform::TObject* AItem)>;

struct TGUIDHash {
    size_t operator()(const Platform::TGUID& AGuid) const noexcept;
};

// What an asset class answers as a class: its group, its extensions, and the imports that make
// new assets of it. One descriptor exists per asset class (TVantrelAssetClassOf<T>); a group keeps
// the descriptor of the class it creates, so the class operations dispatch on that class.
class TVantrelAssetClassInfo {
public:
    explicit TVantrelAssetClassInfo(const Platform::TClassInfo* AInfo) : FInfo(AInfo) {}
    virtual ~TVantrelAssetClassInfo() = default;
    TVantrelAssetClassInfo(const TVantrelAssetClassInfo&) = delete;
    TVantrelAssetClassInfo& operator=(const TVantrelAssetClassInfo&) = delete;

    const Platform::TClassInfo* ClassInfo() const { return FInfo; }
    const std::string& ClassName() const;
    // "Vantrel.AssetsManager.TVantrelAudioAsset".
    std::string QualifiedClassName() const;
    bool InheritsFrom(const TVantrelAssetClassInfo* AClass) const;

    // The group table's id and name of the class; EAbstractError for the abstract classes.
    virtual int32_t GetGroupId() const = 0;
    virtual std::string GetGroupDescr() const = 0;
    virtual const std::vector<std::string>& GetSupportedExtensions() const = 0;
    // Exact, case-sensitive: callers lower-case first.
    bool IsExtensionSupported(const std::string& AExtension) const;

    // A new asset of the class for AGroup (not yet in the group's dictionary).
    virtual TVantrelAsset* NewInstance(TVantrelAssetsGroup* AGroup) const = 0;
    // New assets of the class, imported and put into AGroup; null without group.
    virtual TVantrelAsset* ImportFromFile(TVantrelAssetsGroup* AGroup, const std::string& AFilename,
                                          TVantrelAssetImportFlags AFlags) const = 0;
    virtual TVantrelAsset* ImportFromStream(TVantrelAssetsGroup* AGroup, const std::string& AFilename,
                                            Platform::TStream* AStream,
                                            TVantrelAssetImportFlags AFlags) const = 0;

private:
    const Platform::TClassInfo* FInfo;
};

// A class reference to TVantrelAsset or a descendant.
using TVantrelAssetClass = const TVantrelAssetClassInfo*;

// The descriptor of T: the class answers are T's static Class... members, found by name lookup, so
// a class that does not declare one answers as its parent does.
template <class T> class TVantrelAssetClassOf final : public TVantrelAssetClassInfo {
public:
    TVantrelAssetClassOf() : TVantrelAssetClassInfo(T::StaticClass()) {}
    int32_t GetGroupId() const override { return T::ClassGroupId(); }
    std::string GetGroupDescr() const override { return T::ClassGroupDescr(); }
    const std::vector<std::string>& GetSupportedExtensions() const override {
        return T::ClassSupportedExtensions();
    }
    // A class with its own factory (T::Create) makes its assets through it.
    TVantrelAsset* NewInstance(TVantrelAssetsGroup* AGroup) const override {
        if constexpr (requires { T::Create(AGroup); })
            return T::Create(AGroup);
        else
            return Platform::Create<T>(AGroup);
    }
    TVantrelAsset* ImportFromFile(TVantrelAssetsGroup* AGroup, const std::string& AFilename,
                                  TVantrelAssetImportFlags AFlags) const override {
        return T::ClassImportFromFile(this, AGroup, AFilename, AFlags);
    }
    TVantrelAsset* ImportFromStream(TVantrelAssetsGroup* AGroup, const std::string& AFilename,
                                    Platform::TStream* AStream,
                                    TVantrelAssetImportFlags AFlags) const override {
        return T::ClassImportFromStream(this, AGroup, AFilename, AStream, AFlags);
    }
};

// The one descriptor of T.
template <class T> TVantrelAssetClass AssetClassOf() {
    static const TVantrelAssetClassOf<T> descriptor;
    return &descriptor;
}

// Registers the class with the class registry (for form files and descriptors) and as an asset
// class (for groups that name it). The assets' start-up step (InitializeAssetsManager in
// Vantrel.AssetsManager.Kinds) registers the twelve classes of the unit.
void RegisterAssetClass(TVantrelAssetClass AClass);
void UnRegisterAssetClass(TVantrelAssetClass AClass);
// The asset class described by AInfo; null when it is not a registered asset class.
TVantrelAssetClass FindAssetClass(const Platform::TClassInfo* AInfo);
// The registered asset class of that unit-qualified name ("Vantrel.AssetsManager.TVantrelAudioAsset");
// null for any other text.
TVantrelAssetClass FindAssetClass(const std::string& AQualifiedName);
// An archive path split at "/" and "\", empty elements kept.
std::vector<std::string> SplitArchivePath(const std::string& APath);
// The asset class of the group table's id (0 to 9); null for any other id, and before the kinds
// filled their rows.
TVantrelAssetClass VANTREL_ASSETCLASS_MAP(int32_t AGroupId);
// Fills the row of the group table's id (0 to 9) with its kind, or empties it with null; another
// id raises a list-index error. The kinds fill their rows at start-up.
void SetGroupRowClass(int32_t AGroupId, TVantrelAssetClass AClass);

// One row of the fixed group table.
struct TVantrelAssetsGroupInfo {
    const char* Name;
    const char* OlderName;
};
// Names of the group ids 0 to 9.
const TVantrelAssetsGroupInfo& GroupTableEntry(int32_t AGroupId);

// The non-visual component that keeps the packages of a form and the table of their archives.
class TVantrelAssetsManager : public Platform::TComponent {
    PLATFORM_CLASS(TVantrelAssetsManager, Platform::TComponent)
public:
    explicit TVantrelAssetsManager(Platform::TComponent* AOwner);
    ~TVantrelAssetsManager() override;

    TVantrelArchiveReferences* ArchiveReferences() const { return FArchiveReferences.get(); }

    // Reloads every package from its file.
    void Refresh();
    // A memory estimate of the manager, its packages, groups and assets.
    virtual int64_t GetSize();
    virtual TVantrelAssetsPackage* AddEmptyPackage(const std::string& ADescription);
    virtual int GetPackageIndex(const Platform::TGUID& AId);
    // Case-sensitive.
    virtual int GetPackageIndex(const std::string& ADescription);
    virtual TVantrelAssetsPackage* GetPackage(const Platform::TGUID& AId);
    virtual TVantrelAssetsPackage* GetPackage(const std::string& ADescription);
    // Frees the package, which gives back its archive reference; nothing when there is none.
    virtual void RemovePackage(const Platform::TGUID& AId);
    virtual void RemovePackage(const std::string& ADescription);
    // A new package named after the file's name part, loaded from the file as given.
    virtual TVantrelAssetsPackage* LoadPackageFromFile(const std::string& AFilename);
    void ClearPackages();

    TVantrelAssetsPackageCollection* GetPackages() const { return FPackages.get(); }
    // Assigns the given collection into the own one.
    void SetPackages(TVantrelAssetsPackageCollection* AValue);
    // Stored and streamed; nothing in the engine reads it.
    TVantrelLevelOfDetail GetLOD() const { return FLOD; }
    void SetLOD(TVantrelLevelOfDetail AValue) { FLOD = AValue; }

private:
    std::unique_ptr<TVantrelArchiveReferences> FArchiveReferences;
    TVantrelLevelOfDetail FLOD = TVantrelLevelOfDetail::LowQuality;
    Platform::TObjectPtr<TVantrelAssetsPackageCollection> FPackages;
};

class TVantrelAssetsPackageCollection : public Platform::TOwnedCollection {
    PLATFORM_CLASS(TVantrelAssetsPackageCollection, Platform::TOwnedCollection)
public:
    explicit TVantrelAssetsPackageCollection(TVantrelAssetsManager* AManager);
    TVantrelAssetsManager* GetManager() const;
    TVantrelAssetsPackage* Items(int AIndex) const;
};

// One package: a zip archive (on disk or in memory) with the ten table groups and any others.
// Every change is announced through OnModifyBefore and OnModifyAfter, with the package as sender.
class TVantrelAssetsPackage : public Platform::TCollectionItem, public IVantrelAssetsPackage {
    PLATFORM_CLASS(TVantrelAssetsPackage, Platform::TCollectionItem)
public:
    explicit TVantrelAssetsPackage(Platform::TCollection* ACollection = nullptr);
    ~TVantrelAssetsPackage() override;
    void AfterConstruction() override;

    // Makes the GUID and group collection when missing and appends the table groups missing.
    void Initialize();
    // Gives back the archive reference held.
    void Close();
    // Frees the groups (the package has none until Initialize runs again); with ADeleteInArchive
    // every entry of the held archive is deleted first.
    virtual void Clear(bool ADeleteInArchive);
    virtual void Delete();
    // From a package: GUID, description and groups (without assets); not file name, archive or
    // user options.
    void Assign(const Platform::TPersistent* ASource) override;
    std::string DisplayName() const override { return FDescr; }
    void SetDisplayName(const std::string& AValue) override;

    TVantrelAssetsManager* GetManager() const;
    const Platform::TGUID& GetGUID() const { return FGUID; }
    TVantrelAssetsGroupCollection* GetGroups() const { return FGroups.get(); }
    virtual void SetGroups(TVantrelAssetsGroupCollection* AValue);

    // As set, path variables not replaced.
    const std::string& GetFilename() const { return FFilename; }
    // Probes the folder for write access, then loads the file (an archive that does not exist
    // is made, empty, when its folder exists). A folder without write access raises and leaves
    // the package as it was, with an empty file name.
    virtual void SetFilename(const std::string& AValue);

    // "{ASSETS}/scene.zip" -> "/home/me/assets/scene.zip": every {TOKEN} replaced by its value,
    // case-insensitively by token; unknown tokens stay, upper-cased.
    static std::string ReplacePathVariables(const std::string& AFilename);
    static std::string GetPathVariable(const std::string& AToken);
    // Native separators.
    static std::string NormalizePath(const std::string& AFilename);

    // The held reference, else one taken from the manager's table and held from then on: the
    // in-memory archive named by the description without file name, else the stored file.
    virtual TVantrelArchiveReference* GetArchive();
    bool HasArchive() const override { return FArchive != nullptr; }

    // The group named after the class's group; an existing one of that name is kept.
    TVantrelAssetsGroup* AddGroup(TVantrelAssetClass AClass);
    void RemoveGroup(int32_t AIndex);
    void RemoveGroup(const std::string& AName);
    void ClearGroup(int32_t AIndex, bool ADeleteInArchive);
    // The group of a group id: for the table ids the group of the table's name (or older name),
    // wherever it stands (logged when it stands elsewhere); null when out of range or missing.
    virtual TVantrelAssetsGroup* GetGroup(int32_t AIndex) const;
    TVantrelAssetsGroup* GetGroup(const std::string& AName) const;
    int GetGroupIndex(const std::string& AName) const;
    int GetGroupIndex(const TVantrelAssetsGroup* AGroup) const;
    TVantrelAssetsGroup* GetGroupByExtension(const std::string& AExtension) const;
    virtual int64_t GetSize() const;

    // Rebuilds groups and assets from the archive's descriptors, in the archive's order.
    void LoadAllAssetsFromArchive();
    // "MODEL/{GUID}/TEXTURE/{GUID}/brick.png" -> the texture asset inside the model asset; null
    // when a group or asset on the way is missing. Groups are found by name at every level.
    // Raises EConvertError for an element in a GUID's place that is no GUID text.
    TVantrelAsset* FindAssetByArchivePath(const std::string& APath) const;

    // Load options the package's model assets use instead of their own.
    void SetUserLoadOptions(const TVantrelLoadOptions& AOptions);
    void UnsetUserLoadOptions();
    bool UserLoadOptionsActive() const { return FUserOptionsSet; }
    const TVantrelLoadOptions& GetUserLoadOptions() const { return FUserOptions; }
    virtual void LoadFromFile(const std::string& AFilename);
    virtual void LoadFromStream(Platform::TStream* AStream);
    virtual void SaveToFile(const std::string& AFilename, bool AUnused = false);
    virtual void SaveToStream(Platform::TStream& AStream);

    virtual TVantrelAsset* FindAsset(const std::string& AFilename, bool AStrictFilename) const;
    bool AssetExists(const std::string& AFilename) const;
    // Reloads the package from its stored file name, when it has one.
    void Refresh() override;
    // Into the first group whose class takes the file's extension, else into the table group for
    // it (added when missing).
    TVantrelAsset* AddAssetFromFile(const std::string& AFilename);
    TVantrelAsset* GetAssetFromId(int32_t AGroupIndex, const Platform::TGUID& AId) const;
    virtual TVantrelAsset* GetOwnerAssetFromId(TVantrelAsset* AOwner, int32_t AGroupIndex,
                                               const Platform::TGUID& AId) const;
    TVantrelAsset* GetAssetFromFile(int32_t AGroupIndex, const std::string& AFilename);
    TVantrelAsset* GetAssetFromFile(const std::string& AGroupName, const std::string& AFilename);
    TVantrelAsset* GetOwnerAssetFromFile(TVantrelAsset* AOwner, int32_t AGroupIndex,
                                         const std::string& AFilename);
    TVantrelAsset* GetAssetFromStream(int32_t AGroupIndex, const std::string& AFilename,
                                      Platform::TStream* AStream);
    TVantrelAsset* GetOwnerAssetFromStream(TVantrelAsset* AOwner, int32_t AGroupIndex,
                                           const std::string& AFilename, Platform::TStream* AStream);
    // What model definitions ask: FindAsset when it finds a model asset; GetOwnerAssetFromId in
    // the texture group when it finds a texture asset; AddEmptyAsset in the texture group of the
    // owner asset (or of the package).
    Platform::TObject* FindModelAsset(const std::string& AFilename, bool AStrictFilename) const override;
    Platform::TObject* FindTextureAsset(Platform::TObject* AOwner, const Platform::TGUID& AId) const override;
    Platform::TObject* AddTextureAsset(Platform::TObject* AOwner, const Platform::TGUID& AId) override;
    // "description (file name)" and each group's lines, CR LF ended.
    std::string Log() const;

    // Fires the before or after event when a handler is assigned.
    void DoModify(bool AAfter, TVantrelPackageEvent AEvent, Platform::TObject* AItem);

    TOnPackageEvent OnModifyBefore;
    TOnPackageEvent OnModifyAfter;

private:
    // Saves every group into the archive, in collection order; empty without groups.
    TArchiveContentWriter GroupsWriter();
    void LoadArchive(const std::function<TVantrelArchiveReference*(TVantrelArchiveReferences&)>& ATake,
                     const char* AWhence);

    TVantrelArchiveReference* FArchive = nullptr;
    std::string FFilename;
    bool FUserOptionsSet = false;
    TVantrelLoadOptions FUserOptions;
    Platform::TGUID FGUID;
    std::string FDescr;
    Platform::TObjectPtr<TVantrelAssetsGroupCollection> FGroups;
};

// The groups of a package, or the sub-groups of an asset.
class TVantrelAssetsGroupCollection : public Platform::TOwnedCollection {
    PLATFORM_CLASS(TVantrelAssetsGroupCollection, Platform::TOwnedCollection)
public:
    explicit TVantrelAssetsGroupCollection(Platform::TPersistent* AOwner);
    TVantrelAssetsGroup* Items(int AIndex) const;
    // The first group of that name (case-sensitive), -1 or null when none.
    int IndexOfName(const std::string& AName) const;
    TVantrelAssetsGroup* FindByName(const std::string& AName) const;
    int IndexOf(const TVantrelAssetsGroup* AGroup) const;
    // The package of the owner package, or of the owner asset's group; raises for anything else.
    TVantrelAssetsPackage* GetPackage() const;
};

// A group's assets by GUID, in the order they were added. An object, so that events can name it.
class TVantrelAssetDictionary : public Platform::TObject,
                                public Platform::TDictionary<Platform::TGUID, TVantrelAsset*, TGUIDHash> {
    PLATFORM_CLASS(TVantrelAssetDictionary, Platform::TObject)
};

// The assets of one kind in a package, or in an asset as one of its sub-groups. The group owns its
// assets: one removed from the dictionary is announced and freed.
class TVantrelAssetsGroup : public Platform::TCollectionItem {
    PLATFORM_CLASS(TVantrelAssetsGroup, Platform::TCollectionItem)
public:
    using TAssets = TVantrelAssetDictionary;

    explicit TVantrelAssetsGroup(Platform::TCollection* ACollection = nullptr);
    TVantrelAssetsGroup(Platform::TCollection* ACollection, TVantrelAssetClass AClass);
    ~TVantrelAssetsGroup() override;
    void BeforeDestruction() override;

    void Initialize(TVantrelAssetClass AClass);
    std::string DisplayName() const override { return FDescr; }
    void SetDisplayName(const std::string& AValue) override { FDescr = AValue; }
    // Name, owner asset and class; the own assets are freed, none are copied.
    void Assign(const Platform::TPersistent* ASource) override;

    TVantrelAssetsPackage* GetPackage() const;
    // The index of the package's group of this name; -1 without package.
    int GetGroupIndex() const;
    TVantrelAsset* GetOwnerAsset() const { return FOwnerAsset; }
    void SetOwnerAsset(TVantrelAsset* AValue) { FOwnerAsset = AValue; }
    // Without class: the table's class for the group's id (then kept), else TVantrelAsset.
    TVantrelAssetClass GetAssetClass() const;
    void SetAssetClass(TVantrelAssetClass AValue) { FAssetClass = AValue; }
    std::string GetAssetClassName() const;
    // A registered asset class by plain name; TVantrelAsset for an unknown name; another
    // registered class changes nothing.
    void SetAssetClassName(const std::string& AValue);
    TAssets* Assets() const { return FAssets.get(); }

    // The group path inside the archive: the name, below the owner asset's path for a sub-group.
    std::string GetArchivePath() const;
    static std::string GetArchiveFilePath(const std::string& APath) { return APath + "/group.json"; }
    // "Id" (the collection item id), "Descr", "Version", "AssetClass" (absent without class).
    std::unique_ptr<Platform::TJSONObject> ToJSON() const;
    // Raises EVantrelAssetsException without "Id"; takes "Descr".
    void FromJSON(const Platform::TJSONObject& AValue);
    // The descriptor (with "path"), then every asset in dictionary order; nothing without archive.
    void SaveToArchive(TVantrelArchiveReference* AArchive);
    // A new group in ACollection from the descriptor at APath; null when there is no descriptor,
    // it is no JSON object or it names no registered asset class.
    static TVantrelAssetsGroup* LoadFromArchive(TVantrelAssetsGroupCollection* ACollection,
                                                TVantrelArchiveReference* AArchive, const std::string& APath);
    // The package, or null where GetPackage raises.
    TVantrelAssetsPackage* FindPackage() const noexcept;
    virtual int64_t GetSize() const;

    TVantrelAsset* GetAssetFromId(const Platform::TGUID& AId) const;
    // The first asset (in dictionary order) whose file name is AFilename (strict) or its name part.
    virtual TVantrelAsset* FindAssetByFilename(const std::string& AFilename, bool AStrictFilename) const;
    // The asset of that file, else a new import through the group's class.
    TVantrelAsset* GetAssetFromFile(const std::string& AFilename, bool AStrictFilename);
    TVantrelAsset* GetAssetFromStream(const std::string& AFilename, Platform::TStream* AStream,
                                      bool AStrictFilename);
    // Takes an existing asset of exactly the group's class. False, leaving the asset to the caller,
    // for null or a GUID the group holds already (logged); raises for another class.
    virtual bool AddAsset(TVantrelAsset* AAsset);
    // A new asset of the group's class; null when the group has no class.
    virtual TVantrelAsset* AddEmptyAsset(const std::string& AFilename, bool AStrictFilename);
    // EDuplicateKey when the GUID is in the group already.
    virtual TVantrelAsset* AddEmptyAsset(const Platform::TGUID& AId);
    // Frees the assets; with ADeleteInArchive their entries, those of their sub-assets and the
    // group's descriptor are deleted from the package's archive first.
    void Clear(bool ADeleteInArchive);
    void Delete() { Clear(true); }
    std::string Log(const std::string& AIndent) const;

private:
    void DoOnAssetsValueNotify(const Platform::TGUID& AKey, TVantrelAsset*& AAsset,
                               Platform::TCollectionNotification AAction);
    void CreateAssets();
    void ClearAssets();
    // Clears the group as Clear(true) does, listing the archive entries to delete in ANames.
    void ClearListing(std::vector<std::string>& ANames);
    // The entries of the assets, of their sub-groups (which are cleared and freed) and the group's
    // descriptor.
    void ListArchiveEntries(std::vector<std::string>& ANames);
    void Modify(bool AAfter, TVantrelPackageEvent AEvent, Platform::TObject* AItem) const;
    TVantrelAsset* AddNewAsset(TVantrelAsset* AAsset);

    std::string FDescr;
    TVantrelAsset* FOwnerAsset = nullptr;
    mutable TVantrelAssetClass FAssetClass = nullptr;
    std::unique_ptr<TAssets> FAssets;
    bool FSilent = false;
};

// One media file in a group. The class answers (group id, group name, extensions, imports) are the
// static Class... members that TVantrelAssetClassOf calls; a kind declares those it changes.
class TVantrelAsset : public Platform::TPersistent {
    PLATFORM_CLASS(TVantrelAsset, Platform::TPersistent)
public:
    explicit TVantrelAsset(TVantrelAssetsGroup* AGroup);
    ~TVantrelAsset() override;

    TVantrelAssetsGroup* GetGroup() const { return FGroup; }
    const Platform::TGUID& GetId() const { return FId; }
    void SetId(const Platform::TGUID& AValue) { FId = AValue; }
    // The name part of the imported file, or the whole name given with StrictFileName.
    const std::string& GetFilename() const { return FFilename; }
    void SetFilename(std::string AValue) { FFilename = std::move(AValue); }
    // Where the file was imported from.
    const std::string& GetOriginalFilename() const { return FOriginalFilename; }
    void SetOriginalFilename(std::string AValue) { FOriginalFilename = std::move(AValue); }
    const std::string& GetExtension() const { return FExtension; }
    void SetExtension(std::string AValue) { FExtension = std::move(AValue); }
    bool GetCached() const { return FCached; }
    void SetCached(bool AValue) { FCached = AValue; }
    // Made from a picture in memory rather than a file.
    bool GetIsStandalone() const { return FIsStandalone; }
    void SetIsStandalone(bool AValue) { FIsStandalone = AValue; }
    TVantrelAssetsGroupCollection* GetSubGroups() const { return FSubGroups.get(); }

    static int32_t ClassGroupId();
    static std::string ClassGroupDescr();
    static const std::vector<std::string>& ClassSupportedExtensions();
    // The first class of the group table that takes AExtension; null when none does.
    static TVantrelAssetClass GetSupportedAssetClass(const std::string& AExtension);
    // Opens the file for reading only and hands it to the class's stream import.
    static TVantrelAsset* ClassImportFromFile(TVantrelAssetClass AClass, TVantrelAssetsGroup* AGroup,
                                              const std::string& AFilename, TVantrelAssetImportFlags AFlags);
    static TVantrelAsset* ClassImportFromStream(TVantrelAssetClass AClass, TVantrelAssetsGroup* AGroup,
                                                const std::string& AFilename, Platform::TStream* AStream,
                                                TVantrelAssetImportFlags AFlags);

    // Opens the file for reading only and imports it as a stream.
    virtual void ImportFromFile(const std::string& AFilename, TVantrelAssetImportFlags AFlags);
    virtual void ImportFromStream(const std::string& AFilename, Platform::TStream* AStream,
                                  TVantrelAssetImportFlags AFlags);

    // The asset path inside the archive: the group path and the braced GUID.
    std::string GetArchivePath() const;
    static std::string GetArchiveFilePath(const std::string& APath) { return APath + "/asset.json"; }
    // The entry of the asset's data below AAssetPath: the path and the name part of the file name.
    std::string GetPayloadPath(const std::string& AAssetPath) const;
    virtual int64_t GetSize() const;

    // "Type", "Id", "Version", "Filename" (URL-encoded), "Extension".
    virtual std::unique_ptr<Platform::TJSONObject> ToJSON() const;
    // Needs "Id" (GUID text: EConvertError otherwise); takes "Filename" and "Extension" when there.
    virtual void FromJSON(const Platform::TJSONObject& AValue);
    // The descriptor below AGroupPath (the group's first when the archive lacks the group's), then
    // the sub-groups; the kinds add their data. Nothing without archive.
    virtual void SaveToArchive(TVantrelArchiveReference* AArchive, const std::string& AGroupPath);
    // Reads the asset's data from the archive; nothing in the base class.
    virtual void LoadFromArchive(TVantrelArchiveReference* AArchive, const std::string& AAssetPath);
    // The asset described at AAssetPath, put into AGroup (or the one AGroup holds under its GUID
    // already), with its data and sub-assets; null without descriptor or for an unknown class.
    static TVantrelAsset* LoadFromArchive(TVantrelArchiveReference* AArchive, TVantrelAssetsGroup* AGroup,
                                          const std::string& AAssetPath);
    // The same with the archive's entry names read before (a walk reads them once).
    static TVantrelAsset* LoadFromArchive(TVantrelArchiveReference* AArchive, TVantrelAssetsGroup* AGroup,
                                          const std::string& AAssetPath,
                                          const std::vector<std::string>& ANames);
    // Saves the asset into its package's archive under one opening; nothing without group.
    void UpdateInArchive();
    // Above zero while the asset's data is read from an archive.
    int32_t GetReadingFromArchive() const { return FReadingFromArchive; }

    // The sub-group named after the class's group, added when missing; null without collection.
    TVantrelAssetsGroup* AddSubGroup(TVantrelAssetClass AClass);
    void RemoveSubGroup(int32_t AIndex);
    void RemoveSubGroup(const std::string& AName);
    void ClearSubGroup(int32_t AIndex);
    // Null when out of range.
    virtual TVantrelAssetsGroup* GetSubGroup(int32_t AIndex) const;
    TVantrelAssetsGroup* GetSubGroup(const std::string& AName) const;
    int GetSubGroupIndex(const std::string& AName) const;
    int GetSubGroupIndex(const TVantrelAssetsGroup* AGroup) const;
    TVantrelAssetsGroup* GetSubGroupByExtension(const std::string& AExtension) const;
    TVantrelAsset* FindSubAsset(const std::string& AFilename, bool AStrictFilename) const;
    bool SubAssetExists(const std::string& AFilename, bool AStrictFilename) const;
    TVantrelAsset* AddSubAssetFromFile(const std::string& AFilename);
    TVantrelAsset* GetSubAssetFromId(int32_t AIndex, const Platform::TGUID& AId) const;
    TVantrelAsset* GetSubAssetFromFile(int32_t AIndex, const std::string& AFilename);
    TVantrelAsset* GetSubAssetFromStream(int32_t AIndex, const std::string& AFilename,
                                         Platform::TStream* AStream);
    std::string Log(const std::string& AIndent) const;

protected:
    // The sub-group at AIndex, else EVantrelAssetsException naming the index and AName.
    TVantrelAssetsGroup* RequireSubGroup(int32_t AIndex, const std::string& AName) const;
    // The package of the asset's group; null without group or package.
    TVantrelAssetsPackage* FindPackage() const;

private:
    TVantrelAssetsGroup* FGroup;
    Platform::TObjectPtr<TVantrelAssetsGroupCollection> FSubGroups;
    Platform::TGUID FId;
    std::string FFilename;
    std::string FOriginalFilename;
    std::string FExtension;
    bool FCached = false;
    bool FIsStandalone = false;
    int32_t FReadingFromArchive = 0;
};

} // namespace Vantrel
