// Archive access for asset packages: one reference per zip archive (a file, or bytes held in
// memory), counted by the packages that share it and locked around every operation, and the
// table of references an assets manager keeps.
#pragma once

#include "platform/io/Platform.Zip.h"
#include "platform/objects/Platform.Collections.h"
#include "platform/objects/Platform.Threading.h"
#include "platform/runtime/Platform.Streams.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Vantrel {

class TVantrelAssetsManager;
class TVantrelArchiveReference;
class TVantrelArchiveReferences;

// Writes what a package keeps in its archive (its groups) into the opened archive before a save.
using TArchiveContentWriter = std::function<void(TVantrelArchiveReference& AArchive)>;

// Copies ACount bytes from AFrom's position into ATo in pieces of at most a megabyte.
void CopyInPieces(Platform::TStream& AFrom, Platform::TStream& ATo, int64_t ACount);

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
    // How often the zip was opened on the archive's bytes (its directory read) so far.
    int64_t ZipOpens() const { return FZipOpens.load(); }

    void IncRef();
    // At zero the manager's table removes and frees the reference: touch nothing after this.
    void DecRef();

    virtual Platform::TStream* GetStream() = 0;
    virtual bool GetIsOpened();
    // Opens the zip and keeps it open: the single operations below use that opening until Close,
    // so a run of reads and writes parses and writes the directory once.
    virtual void Open();
    // Ends one Open: the outermost closes the zip (writing its directory when it changed) and
    // frees it.
    virtual void Close();
    // Runs AWork between Open and Close (closing also when the opening or the work fails): the
    // operations inside share one opening.
    template <class F> void WhileOpen(F&& AWork) {
        try {
            Open();
            AWork();
        } catch (...) {
            try {
                Close();
            } catch (...) {
            }
            throw;
        }
        Close();
    }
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
    // Deletes every entry named in ANames in one pass over the archive's data: one opening, one
    // directory write, each remaining entry moved once.
    void DeleteFiles(const std::vector<std::string>& ANames);
    // The whole entry; the zip's error for a missing one.
    std::vector<uint8_t> ReadBytes(const std::string& AName);
    // Replaces the entry AName with ABytes (deleting the old one, appending the new one); an entry
    // that holds these very bytes already is left where it is.
    void WriteEntry(const std::string& AName, const std::vector<uint8_t>& ABytes);
    void WriteEntry(const std::string& AName, Platform::TMemoryStream& AStream);
    // AContent (a package's groups; may be empty) is written into the archive first, under one
    // opening, then the kinds copy the archive to the target.
    virtual void SaveToFile(const TArchiveContentWriter& AContent, const std::string& AFileName);
    virtual void SaveToStream(const TArchiveContentWriter& AContent, Platform::TStream& AStream);

protected:
    // Runs AWork on the opened archive under the lock, closing it afterwards also on failure.
    template <class F> void WithArchive(F&& AWork);
    void OpenZipOn(Platform::TStream& AStream);
    // AForce closes whatever the count (destruction).
    void CloseZip(bool AForce = false);
    void SaveContent(const TArchiveContentWriter& AContent);

    Platform::TMonitor FLock;

private:
    friend class TVantrelArchiveReferences;

    TVantrelAssetsManager* FManager;
    // The manager's table that made the reference; a count that drops to zero removes it there.
    TVantrelArchiveReferences* FTable = nullptr;
    std::string FId;
    std::atomic<int32_t> FRefCount{0};
    std::atomic<int32_t> FOpenCount{0};
    std::atomic<int64_t> FZipOpens{0};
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
    void SaveToFile(const TArchiveContentWriter& AContent, const std::string& AFileName) override;
    void SaveToStream(const TArchiveContentWriter& AContent, Platform::TStream& AStream) override;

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
    void SaveToFile(const TArchiveContentWriter& AContent, const std::string& AFileName) override;
    void SaveToStream(const TArchiveContentWriter& AContent, Platform::TStream& AStream) override;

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

} // namespace Vantrel
