#pragma once
// Asset packages: the archive references every package reads and writes its zip through, the
// table the assets manager keeps them in, and the manager itself.
#include "platform/Platform.Classes.h"
#include "platform/Platform.Collections.h"
#include "platform/Platform.Streams.h"
#include "platform/Platform.Threading.h"
#include "platform/Platform.Zip.h"

#include <atomic>
#include <cstdint>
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

} // namespace Vantrel
