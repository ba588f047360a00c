#pragma once
// Asset packages: the archive references every package reads and writes its zip through, the
// table the assets manager keeps them in, the manager itself, and the package, group and asset
// classes the model definitions call (their operations are virtual; the package implementation
// fills them in, and the plain state the definitions read and write lives here).
#include "lib/definitions/Vantrel.DefTypes.Utils.h"
#include "platform/Platform.Classes.h"
#include "platform/Platform.Collections.h"
#include "platform/Platform.Graphics.h"
#include "platform/Platform.Guid.h"
#include "platform/Platform.Json.h"
#include "platform/Platform.Streams.h"
#include "platform/Platform.SysUtils.h"
#include "platform/Platform.Threading.h"
#include "platform/Platform.Zip.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Vantrel {

class TVantrelAssetsManager;
class TVantrelAssetsPackage;
class TVantrelArchiveReferences;

// One archive, on disk or in memory, shared by the packages that use it and counted by them. The
// zip is opened around every single operation and closed again under the reference's own lock
// (recursive, so an operation may call the others), so loader threads and the main thread take
// turns and no file stays open between operations.
class TVantrelArchiveReference {
public:
    TVantrelArchiveReference(TVantrelAssetsManager* AManager, std::string AId);
    virtual ~TVantrelArchiveReference();
    TVantrelArchiveReference(const TVantrelArchiveReference&) = delete;
    TVantrelArchiveReference& operator=(const TVantrelArchiveReference&) = delete;

    TVantrelAssetsManager* Manager() const { return FManager; }
    const std::string& Id() const { return FId; }
    Platform::TZipFile* Archive() const { return FArchive.get(); }
    int32_t RefCount() const { return FRefCount.load(); }
    int32_t OpenCount() const { return FOpenCount.load(); }

    void IncRef();
    // At zero the manager's table removes and frees the reference: touch nothing after this.
    void DecRef();

    virtual Platform::TStream* GetStream() = 0;
    virtual bool GetIsOpened();
    virtual void Open();
    // Closes the zip (writing its directory when it changed) and frees it, whatever the count.
    virtual void Close();
    // Closes the zip without freeing it.
    void CloseArchive();

    std::vector<std::string> GetFileNames();
    virtual bool FileExists(const std::string& AName);
    virtual void AddFromStream(Platform::TStream& AStream, const std::string& AName);
    // Nothing for a null stream. Raises the zip's error for a missing entry: ask FileExists first.
    virtual void ReadToStream(const std::string& AName, Platform::TStream* AStream,
                              Platform::TZipHeader& AHeader);
    // Nothing when the archive has no such entry.
    virtual void DeleteFile(const std::string& AName);
    // The package's groups write their descriptors into the archive first, then the kinds copy the
    // archive to the target.
    virtual void SaveToFile(TVantrelAssetsPackage* APackage, const std::string& AFileName);
    virtual void SaveToStream(TVantrelAssetsPackage* APackage, Platform::TStream& AStream);

protected:
    // Runs AWork on the opened archive under the lock, closing it afterwards also on failure.
    template <class F> void WithArchive(F&& AWork);
    void OpenZipOn(Platform::TStream& AStream);
    void CloseZip();

    Platform::TMonitor FLock;

private:
    TVantrelAssetsManager* FManager;
    std::string FId;
    std::atomic<int32_t> FRefCount{0};
    std::atomic<int32_t> FOpenCount{0};
    std::unique_ptr<Platform::TZipFile> FArchive;
};

// An archive file; the id is its file name. The file is open only while the zip is.
class TVantrelFileArchiveReference : public TVantrelArchiveReference {
public:
    using TVantrelArchiveReference::TVantrelArchiveReference;
    ~TVantrelFileArchiveReference() override;

    Platform::TStream* GetStream() override { return FStream.get(); }
    void Open() override;
    void Close() override;
    // Nothing to copy when the target is the archive itself, by whatever path it is named; else
    // the copy replaces the target only once it is complete.
    void SaveToFile(TVantrelAssetsPackage* APackage, const std::string& AFileName) override;
    void SaveToStream(TVantrelAssetsPackage* APackage, Platform::TStream& AStream) override;

private:
    void OpenFileStream();

    std::unique_ptr<Platform::TFileStream> FStream;
};

// An archive held in memory for the reference's whole life; the id is the package description.
class TVantrelInMemoryArchiveReference : public TVantrelArchiveReference {
public:
    using TVantrelArchiveReference::TVantrelArchiveReference;
    ~TVantrelInMemoryArchiveReference() override;

    Platform::TStream* GetStream() override { return FStream.get(); }
    void Open() override;
    void Close() override;
    // Takes the bytes of AStream from its position to its end as the archive.
    void ApplyStream(Platform::TStream* AStream);
    void SaveToFile(TVantrelAssetsPackage* APackage, const std::string& AFileName) override;
    void SaveToStream(TVantrelAssetsPackage* APackage, Platform::TStream& AStream) override;

private:
    std::unique_ptr<Platform::TMemoryStream> FStream;
};

// The manager's table of references by id. It owns them: a removed reference is freed. Where a
// table operation and a reference's lock are both held, the table's is taken first.
class TVantrelArchiveReferences {
public:
    explicit TVantrelArchiveReferences(TVantrelAssetsManager* AManager);
    ~TVantrelArchiveReferences();
    TVantrelArchiveReferences(const TVantrelArchiveReferences&) = delete;
    TVantrelArchiveReferences& operator=(const TVantrelArchiveReferences&) = delete;

    TVantrelAssetsManager* Manager() const { return FManager; }
    int Count();
    bool ArchiveExists(const std::string& AId);
    TVantrelArchiveReference* GetArchive(const std::string& AId);
    // Each gives the reference under the id with its count raised by one, made when new (a stream
    // passed for an id already in the table is ignored).
    TVantrelArchiveReference* CreateArchiveByFilename(const std::string& AFileName);
    TVantrelArchiveReference* CreateArchiveByStream(const std::string& AId, Platform::TStream* AStream);
    TVantrelArchiveReference* CreateArchiveInMemory(const std::string& AId);
    void CloseArchive(const std::string& AId);
    void ClearArchives();

private:
    template <class T, class F> TVantrelArchiveReference* Share(const std::string& AId, F&& AFill);

    TVantrelAssetsManager* FManager;
    Platform::TMonitor FLock;
    Platform::TDictionary<std::string, TVantrelArchiveReference*> FItems;
};

// The non-visual component that keeps the packages of a form and the table of their archives.
class TVantrelAssetsManager : public Platform::TComponent {
    PLATFORM_CLASS(TVantrelAssetsManager, Platform::TComponent)
public:
    explicit TVantrelAssetsManager(Platform::TComponent* AOwner);
    ~TVantrelAssetsManager() override;

    TVantrelArchiveReferences* ArchiveReferences() const { return FArchiveReferences.get(); }

private:
    std::unique_ptr<TVantrelArchiveReferences> FArchiveReferences;
};

class EVantrelAssetsException : public Platform::Exception {
public:
    using Platform::Exception::Exception;
};

class TVantrelAsset;
class TVantrelAssetsGroup;
class TVantrelTextureAsset;

// Fixed group indices of a package.
constexpr int32_t VANTREL_ASSETS_GROUP_MODELS = 0;
constexpr int32_t VANTREL_ASSETS_GROUP_TEXTURES = 1;

class TVantrelAssetsPackage : public Platform::TObject {
    PLATFORM_CLASS(TVantrelAssetsPackage, Platform::TObject)
public:
    // Null for an index outside the package's groups.
    virtual TVantrelAssetsGroup* GetGroup(int32_t AIndex) const = 0;
    virtual bool HasArchive() const = 0;
    // Reloads the package from its file, when it has one.
    virtual void Refresh() = 0;
    // The first asset of the group for the file's extension whose file name is AFilename (strict)
    // or AFilename's bare file name.
    virtual TVantrelAsset* FindAsset(const std::string& AFilename, bool AStrictFilename) const = 0;
    // With an owner: the asset with that id in the owner's sub-group AGroupIndex (raises
    // EVantrelAssetsException when the owner has no such sub-group); without: in the package's group.
    virtual TVantrelAsset* GetOwnerAssetFromId(TVantrelAsset* AOwner, int32_t AGroupIndex,
                                               const Platform::TGUID& AId) const = 0;
};

class TVantrelAssetsGroup : public Platform::TObject {
    PLATFORM_CLASS(TVantrelAssetsGroup, Platform::TObject)
public:
    // The first asset whose stored file name equals AFilename (strict) or its bare file name;
    // exact comparison.
    virtual TVantrelAsset* FindAssetByFilename(const std::string& AFilename, bool AStrictFilename) const = 0;
    // A new asset of the group's asset class with a new id, added to the group; null when the group
    // has no asset class.
    virtual TVantrelAsset* AddEmptyAsset(const std::string& AFilename, bool AStrictFilename) = 0;
    // The same with the given id.
    virtual TVantrelAsset* AddEmptyAsset(const Platform::TGUID& AId) = 0;
};

class TVantrelAsset : public Platform::TObject {
    PLATFORM_CLASS(TVantrelAsset, Platform::TObject)
public:
    explicit TVantrelAsset(TVantrelAssetsGroup* AGroup) : FGroup(AGroup), FId(Platform::TGUID::NewGuid()) {}

    TVantrelAssetsGroup* GetGroup() const { return FGroup; }
    const Platform::TGUID& GetId() const { return FId; }
    void SetId(const Platform::TGUID& AValue) { FId = AValue; }
    // The name inside the package (a bare file name).
    const std::string& GetFilename() const { return FFilename; }
    void SetFilename(std::string AValue) { FFilename = std::move(AValue); }
    // Where the file was imported from.
    const std::string& GetOriginalFilename() const { return FOriginalFilename; }
    void SetOriginalFilename(std::string AValue) { FOriginalFilename = std::move(AValue); }
    const std::string& GetExtension() const { return FExtension; }
    void SetExtension(std::string AValue) { FExtension = std::move(AValue); }

    // Null when the asset has no sub-group of that index.
    virtual TVantrelAssetsGroup* GetSubGroup(int32_t AIndex) const = 0;

private:
    TVantrelAssetsGroup* FGroup;
    Platform::TGUID FId;
    std::string FFilename;
    std::string FOriginalFilename;
    std::string FExtension;
};

class TVantrelModelAsset : public TVantrelAsset {
    PLATFORM_CLASS(TVantrelModelAsset, TVantrelAsset)
public:
    using TVantrelAsset::TVantrelAsset;

    // The model definition the asset carries; null until loaded.
    virtual Platform::TObject* GetModel() const = 0;
    // Stores the model; a model definition learns its asset, and the asset is written into the
    // package's archive again unless it is being read from it.
    virtual void SetModel(Platform::TObject* AValue) = 0;
};

// Import flags of a texture asset; their meaning belongs to the package implementation.
using TVantrelAssetImportFlags = uint32_t;

class TVantrelTextureAsset : public TVantrelAsset {
    PLATFORM_CLASS(TVantrelTextureAsset, TVantrelAsset)
public:
    using TVantrelAsset::TVantrelAsset;
    using TFactory = std::function<TVantrelTextureAsset*(TVantrelAssetsGroup* AGroup)>;

    // A new texture asset of the package implementation's class with a new id, for AGroup or for no
    // group. Raises EVantrelAssetsException while no implementation is installed.
    static TVantrelTextureAsset* Create(TVantrelAssetsGroup* AGroup);
    // Installs the implementation's factory; returns the one it replaces. An empty factory uninstalls.
    static TFactory SetFactory(TFactory AFactory);

    bool GetCached() const { return FCached; }
    void SetCached(bool AValue) { FCached = AValue; }
    // Belongs to no package: the model definition that registered it frees it.
    bool GetIsStandalone() const { return FIsStandalone; }
    void SetIsStandalone(bool AValue) { FIsStandalone = AValue; }

    // The picture: the kept bitmap, else decoded on first request by the implementation and kept.
    virtual std::shared_ptr<Platform::TBitmap> GetBitmap();
    // Keeps ABitmap as the asset's picture without reading a file: the asset becomes cached and
    // standalone, named after AFilename. Raises for an empty name.
    virtual void ImportFromCachedBitmap(const std::string& AFilename,
                                        std::shared_ptr<Platform::TBitmap> ABitmap);
    virtual void ImportFromFile(const std::string& AFilename, TVantrelAssetImportFlags AFlags) = 0;
    // AStream may be null: the implementation then finds the data by the name.
    virtual void ImportFromStream(const std::string& AFilename, Platform::TStream* AStream,
                                  TVantrelAssetImportFlags AFlags) = 0;
    // The asset's own JSON object, "OriginalFilename" among its keys.
    virtual std::unique_ptr<Platform::TJSONObject> ToJSON() const = 0;
    virtual void FromJSON(const Platform::TJSONObject& AValue) = 0;

    // The flips already applied to the kept bitmap. They belong to the bitmap, not to one texture
    // definition, so that definitions sharing the picture never undo each other's flips; a new
    // bitmap starts unflipped.
    TTextureFlippings GetFlipState() const { return FFlipState; }
    void SetFlipState(TTextureFlippings AValue) { FFlipState = AValue; }

protected:
    void SetKeptBitmap(std::shared_ptr<Platform::TBitmap> ABitmap) {
        FBitmap = std::move(ABitmap);
        FFlipState = {};
    }
    const std::shared_ptr<Platform::TBitmap>& KeptBitmap() const { return FBitmap; }

private:
    bool FCached = false;
    bool FIsStandalone = false;
    std::shared_ptr<Platform::TBitmap> FBitmap;
    TTextureFlippings FFlipState;
};

} // namespace Vantrel
