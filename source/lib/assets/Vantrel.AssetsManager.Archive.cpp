/*
 * Keeps zip archives, each backed by a file or by a memory stream, in a table that shares one
 * reference object per id and deletes it when its last user lets go. Entry operations go through
 * WithArchive, which uses the zip if it is already open and otherwise opens it for that one
 * operation. Nested Open calls are counted, and the zip is closed when the outermost Close
 * arrives. Saving runs a writer against the open archive and afterwards copies the backing stream
 * to the target. The table and each reference have their own lock, and methods call each other
 * while holding it, so both rely on a lock that one thread can take again.
 */
#include "lib/assets/Vantrel.AssetsManager.Archive.h"

#include "lib/assets/Vantrel.GZip.h"
#include "platform/runtime/Platform.Files.h"
#include "platform/runtime/Platform.SysUtils.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <zlib.h>

namespace Vantrel {

using namespace Platform;

namespace {

// Stream copies go in pieces of this size.
constexpr int64_t CopyChunkSize = 1 << 20;

} // namespace

// Copies from the current position of one stream to the current position of the other and rewinds
// neither. 2.5 MiB goes as pieces of 1 MiB, 1 MiB and 0.5 MiB.
void CopyInPieces(TStream& AFrom, TStream& ATo, int64_t ACount) {
    // The lower bound of 1 keeps the buffer size valid for a zero or negative count, for which the
    // loop then does not run.
    std::vector<uint8_t> buffer(static_cast<size_t>(std::clamp<int64_t>(ACount, 1, CopyChunkSize)));
    while (ACount > 0) {
        int64_t piece = std::min<int64_t>(ACount, static_cast<int64_t>(buffer.size()));
        AFrom.ReadBuffer(buffer.data(), piece);
        ATo.WriteBuffer(buffer.data(), piece);
        ACount -= piece;
    }
}

namespace {

// Replaces AFileName with the whole of AFrom, so that the target is never seen half written: the
// bytes go to a new file in the target's folder, which is flushed and renamed over the target.
void SaveStreamAtomically(TStream& AFrom, const std::string& AFileName) {
    // The temporary name extends the target's own, which puts both in one folder and so on one
    // file system, as rename needs. mkstemp replaces the six X characters in place.
    std::string temporary = AFileName + ".XXXXXX";
    int handle = mkstemp(temporary.data());
    if (handle < 0)
        throw EFCreateError(
            Format("Cannot create file \"%s\". %s", {AFileName, std::string(std::strerror(errno))}));
    try {
        // mkstemp makes the file readable by its owner only, so it is given the mode an ordinary
        // new file would get: with a mask of 022, 0666 becomes 0644. umask returns the old mask
        // only by setting another, hence the second call that puts it back.
        mode_t mask = umask(0);
        umask(mask);
        fchmod(handle, 0666 & ~mask);
        // The whole stream is saved wherever it stood, and it is left at its end; a caller that
        // needs it at the start rewinds it.
        AFrom.SetPosition(0);
        std::vector<uint8_t> buffer(CopyChunkSize);
        for (;;) {
            int64_t got = AFrom.Read(buffer.data(), CopyChunkSize);
            if (got <= 0)
                break;
            // write may take fewer bytes than offered, so the rest is offered again from where it
            // stopped. A call interrupted by a signal before it wrote anything is simply repeated.
            for (int64_t done = 0; done < got;) {
                ssize_t wrote = ::write(handle, buffer.data() + done, static_cast<size_t>(got - done));
                if (wrote < 0 && errno == EINTR)
                    continue;
                if (wrote <= 0)
                    throw EWriteError(Format("Cannot write file \"%s\". %s",
                                             {AFileName, std::string(std::strerror(errno))}));
                done += wrote;
            }
        }
        if (::fsync(handle) != 0 || ::close(handle) != 0) {
            handle = -1;
            throw EWriteError(
                Format("Cannot write file \"%s\". %s", {AFileName, std::string(std::strerror(errno))}));
        }
        handle = -1;
        // rename swaps the target in one step. Until it succeeds, the earlier file under that name
        // is untouched.
        if (std::rename(temporary.c_str(), AFileName.c_str()) != 0)
            throw EFCreateError(
                Format("Cannot create file \"%s\". %s", {AFileName, std::string(std::strerror(errno))}));
    } catch (...) {
        if (handle >= 0)
            ::close(handle);
        ::unlink(temporary.c_str());
        throw;
    }
}

// True when both names lead to one file (an alias, a link, a relative and an absolute path).
bool SameFile(const std::string& A, const std::string& B) {
    // Equal names count as one file even if nothing exists there yet, a case equivalent cannot
    // confirm. When the comparison fails with an error the answer is false, and the caller then
    // makes its copy.
    if (A == B)
        return true;
    std::error_code error;
    return std::filesystem::equivalent(A, B, error) && !error;
}

} // namespace

TVantrelArchiveReference::TVantrelArchiveReference(TVantrelAssetsManager* AManager, std::string AId)
    : FManager(AManager), FId(std::move(AId)) {}

TVantrelArchiveReference::~TVantrelArchiveReference() {
    // The kinds close their own part first; what is left is the zip object.
    std::scoped_lock lock(FLock);
    if (FArchive) {
        // An exception leaving a destructor would end the program, so a failing close is swallowed
        // here and in the derived destructors.
        try {
            FArchive->Close();
        } catch (...) {
        }
        FArchive.reset();
    }
}

void TVantrelArchiveReference::IncRef() {
    ++FRefCount;
}

// The last release makes the table delete this very object, so neither this method nor its caller
// may touch it afterwards. FTable is set by Share; without it, or without a manager, the count
// removes nothing.
void TVantrelArchiveReference::DecRef() {
    if (--FRefCount <= 0 && FManager != nullptr && FTable != nullptr)
        FTable->CloseArchive(FId);
}

bool TVantrelArchiveReference::GetIsOpened() {
    std::scoped_lock lock(FLock);
    // Asks the zip itself and not FOpenCount, because the TZipFile object can outlive its closing,
    // as after CloseArchive.
    return FArchive && FArchive->Mode() != TZipMode::zmClosed;
}

// Only counts the nesting level. The derived classes call this first and then provide the stream
// and open the zip if it is not open yet.
void TVantrelArchiveReference::Open() {
    ++FOpenCount;
}

// The zip works directly on AStream, so the stream has to live until the zip is closed. FZipOpens
// counts these real openings, including attempts that fail, while FOpenCount counts nested Open
// calls.
void TVantrelArchiveReference::OpenZipOn(TStream& AStream) {
    if (!FArchive)
        FArchive = std::make_unique<TZipFile>();
    ++FZipOpens;
    FArchive->Open(&AStream, TZipMode::zmReadWrite);
}

// After two Opens the first call lowers the count from 2 to 1 and returns; the second reaches 0
// and closes the zip. AForce, used by the destructors, closes it at any depth.
void TVantrelArchiveReference::CloseZip(bool AForce) {
    std::scoped_lock lock(FLock);
    if (FOpenCount > 0)
        --FOpenCount;
    // An outer Open still works on the zip.
    if (FOpenCount > 0 && !AForce)
        return;
    FOpenCount = 0;
    // Taken out of the field before closing, so that if Close throws, the reference already counts
    // as closed and the next Open starts with a new zip object.
    std::unique_ptr<TZipFile> archive = std::move(FArchive);
    if (archive)
        archive->Close();
}

void TVantrelArchiveReference::Close() {
    CloseZip();
}

void TVantrelArchiveReference::CloseArchive() {
    std::scoped_lock lock(FLock);
    if (FArchive)
        FArchive->Close();
    --FOpenCount;
}

// Holds the lock for the whole of AWork, so operations on one archive from several threads run one
// after another. For a series of operations, wrap them in Open and Close, or each one opens and
// closes the zip by itself.
template <class F> void TVantrelArchiveReference::WithArchive(F&& AWork) {
    std::scoped_lock lock(FLock);
    // Within a caller's Open ... Close the zip stays open from one operation to the next.
    if (GetIsOpened()) {
        AWork(*FArchive);
        return;
    }
    WhileOpen([&] { AWork(*FArchive); });
}

std::vector<std::string> TVantrelArchiveReference::GetFileNames() {
    std::vector<std::string> names;
    WithArchive([&](TZipFile& AZip) { names = AZip.FileNames(); });
    return names;
}

bool TVantrelArchiveReference::FileExists(const std::string& AName) {
    bool found = false;
    WithArchive([&](TZipFile& AZip) { found = AZip.IndexOf(AName) >= 0; });
    return found;
}

// Adds without looking for an entry of the same name; WriteEntry is the method that replaces one.
void TVantrelArchiveReference::AddFromStream(TStream& AStream, const std::string& AName) {
    WithArchive([&](TZipFile& AZip) { AZip.Add(AStream, AName, zcDeflate); });
}

void TVantrelArchiveReference::ReadToStream(const std::string& AName, TStream* AStream, TZipHeader& AHeader) {
    // With no stream to fill, AHeader is left as the caller passed it; otherwise it is reset
    // before the read.
    if (AStream == nullptr)
        return;
    WithArchive([&](TZipFile& AZip) {
        AHeader = TZipHeader();
        // The zip writes the entry into the stream in pieces of at most 1 MiB.
        AZip.Read(AName, *AStream, AHeader);
        // Rewound so that the caller can read the entry from its first byte.
        AStream->SetPosition(0);
    });
}

void TVantrelArchiveReference::DeleteFile(const std::string& AName) {
    WithArchive([&](TZipFile& AZip) { TZipFileHelper::Delete(AZip, AName); });
}

void TVantrelArchiveReference::DeleteFiles(const std::vector<std::string>& ANames) {
    WithArchive([&](TZipFile& AZip) { TZipFileHelper::Delete(AZip, ANames); });
}

std::vector<uint8_t> TVantrelArchiveReference::ReadBytes(const std::string& AName) {
    std::vector<uint8_t> bytes;
    WithArchive([&](TZipFile& AZip) { bytes = AZip.Read(AName); });
    return bytes;
}

namespace {

// Whether the zip holds AName once and its entry's data reads back as exactly these bytes. The
// headers' size and CRC-32 alone do not tell: the stored data may be other bytes under them.
bool EntryHolds(TZipFile& AZip, const std::string& AName, const uint8_t* ABytes, size_t ASize) {
    const int index = AZip.IndexOf(AName);
    if (index < 0)
        return false;
    const std::vector<TZipHeader>& files = AZip.Files();
    // With duplicates the answer is false even if one of them matches, so that WriteEntry goes on
    // to rewrite the entry.
    if (std::count_if(files.begin(), files.end(),
                      [&](const TZipHeader& AHeader) { return AHeader.FileName == AName; }) != 1)
        return false;
    const TZipHeader& header = files[static_cast<size_t>(index)];
    if (header.UncompressedSize != ASize)
        return false;
    uLong crc = crc32(0, nullptr, 0);
    for (size_t done = 0; done < ASize;) {
        // zlib takes the length as a 32-bit uInt, so larger data is fed in pieces of at most 1
        // GiB: 2.5 GiB takes three calls.
        const auto piece = static_cast<uInt>(std::min<size_t>(ASize - done, 1u << 30));
        crc = crc32(crc, ABytes + done, piece);
        done += piece;
    }
    if (crc != header.CRC32)
        return false;
    TMemoryStream stored;
    try {
        TZipHeader local;
        AZip.Read(index, stored, local);
    } catch (const Exception&) {
        return false; // data that does not read back is rewritten
    }
    return static_cast<size_t>(stored.GetSize()) == ASize &&
           (ASize == 0 || std::memcmp(stored.Memory(), ABytes, ASize) == 0);
}

} // namespace

void TVantrelArchiveReference::WriteEntry(const std::string& AName, TMemoryStream& AStream) {
    WithArchive([&](TZipFile& AZip) {
        // Rewriting an unchanged entry would move every later entry's data twice for nothing.
        if (EntryHolds(AZip, AName, AStream.Memory(), static_cast<size_t>(AStream.GetSize())))
            return;
        TZipFileHelper::Delete(AZip, AName);
        // The comparison above used the stream's memory from its start, so the entry is also
        // written from there, whatever position the caller left.
        AStream.SetPosition(0);
        AZip.Add(AStream, AName, zcDeflate);
    });
}

void TVantrelArchiveReference::WriteEntry(const std::string& AName, const std::vector<uint8_t>& ABytes) {
    TBytesStream stream(ABytes);
    WriteEntry(AName, stream);
}

// An empty writer does nothing and does not open the zip. Otherwise the zip is open around the
// whole writer, so the entry methods it calls on this reference share that one opening.
void TVantrelArchiveReference::SaveContent(const TArchiveContentWriter& AContent) {
    if (!AContent)
        return;
    std::scoped_lock lock(FLock);
    WhileOpen([&] { AContent(*this); });
}

// The base class ignores the target. The derived classes call this first and then copy their
// backing stream to it.
void TVantrelArchiveReference::SaveToFile(const TArchiveContentWriter& AContent, const std::string&) {
    SaveContent(AContent);
}

void TVantrelArchiveReference::SaveToStream(const TArchiveContentWriter& AContent, TStream&) {
    SaveContent(AContent);
}

TVantrelFileArchiveReference::~TVantrelFileArchiveReference() {
    std::scoped_lock lock(FLock);
    try {
        // The zip is open on FStream and has to be closed before the stream goes. The base
        // destructor would be too late, as this class's members are gone by then.
        CloseZip(true);
    } catch (...) {
    }
    FStream.reset();
}

void TVantrelFileArchiveReference::OpenFileStream() {
    // An id with no file behind it gets one created, even if the caller only means to read.
    if (!FStream)
        FStream = std::make_unique<TFileStream>(
            Id(), Platform::FileExists(Id()) ? fmOpenReadWrite | fmShareDenyNone : fmCreate);
}

void TVantrelFileArchiveReference::Open() {
    TVantrelArchiveReference::Open();
    std::scoped_lock lock(FLock);
    if (GetIsOpened())
        return;
    OpenFileStream();
    OpenZipOn(*FStream);
}

void TVantrelFileArchiveReference::Close() {
    std::scoped_lock lock(FLock);
    try {
        TVantrelArchiveReference::Close();
    } catch (...) {
        // CloseZip has already dropped the zip object at this point, so the file is released too
        // and the error goes on to the caller.
        FStream.reset();
        throw;
    }
    // After an inner Close the zip is still open on this stream, so the file is let go only with
    // the outermost one.
    if (!GetIsOpened())
        FStream.reset();
}

void TVantrelFileArchiveReference::SaveToFile(const TArchiveContentWriter& AContent,
                                              const std::string& AFileName) {
    std::scoped_lock lock(FLock);
    TVantrelArchiveReference::SaveToFile(AContent, AFileName);
    // The writer has already changed the archive's own file, so a target that is that same file
    // needs no copy.
    if (SameFile(AFileName, Id()))
        return;
    TFileStream archive(Id(), Platform::FileExists(Id()) ? fmOpenRead : fmCreate);
    SaveStreamAtomically(archive, AFileName);
}

void TVantrelFileArchiveReference::SaveToStream(const TArchiveContentWriter& AContent, TStream& AStream) {
    std::scoped_lock lock(FLock);
    TVantrelArchiveReference::SaveToStream(AContent, AStream);
    TFileStream archive(Id(), Platform::FileExists(Id()) ? fmOpenRead : fmCreate);
    // The bytes go in at AStream's current position, and the stream is not rewound afterwards.
    CopyInPieces(archive, AStream, archive.GetSize());
}

TVantrelInMemoryArchiveReference::~TVantrelInMemoryArchiveReference() {
    // Declared outside the locked block so that the memory is freed after the lock is released,
    // and after the zip on it is closed.
    std::unique_ptr<TMemoryStream> stream;
    {
        std::scoped_lock lock(FLock);
        try {
            CloseZip(true);
        } catch (...) {
        }
        stream = std::move(FStream);
    }
}

void TVantrelInMemoryArchiveReference::Open() {
    TVantrelArchiveReference::Open();
    std::scoped_lock lock(FLock);
    if (GetIsOpened())
        return;
    if (!FStream)
        FStream = std::make_unique<TMemoryStream>();
    OpenZipOn(*FStream);
}

void TVantrelInMemoryArchiveReference::Close() {
    std::scoped_lock lock(FLock);
    TVantrelArchiveReference::Close();
    // Unlike the file kind, this one keeps its stream after closing, as it is the archive's only
    // copy. It is just rewound.
    if (FStream && !GetIsOpened())
        FStream->SetPosition(0);
}

// Replaces the archive's bytes, so the zip must not be open on them. Share calls this before the
// new reference is in the table, where no one else can reach it.
void TVantrelInMemoryArchiveReference::ApplyStream(TStream* AStream) {
    if (AStream == nullptr)
        return;
    std::scoped_lock lock(FLock);
    if (!FStream)
        FStream = std::make_unique<TMemoryStream>();
    FStream->SetPosition(0);
    // What the stream holds from its position on; a source not at its start is not over-read.
    const int64_t count = std::max<int64_t>(AStream->GetSize() - AStream->GetPosition(), 0);
    FStream->SetSize(0);
    CopyInPieces(*AStream, *FStream, count);
    FStream->SetPosition(0);
}

void TVantrelInMemoryArchiveReference::SaveToFile(const TArchiveContentWriter& AContent,
                                                  const std::string& AFileName) {
    std::scoped_lock lock(FLock);
    TVantrelArchiveReference::SaveToFile(AContent, AFileName);
    // There is no stream if the writer was empty and the archive was never opened or filled; then
    // no file is written.
    if (!FStream)
        return;
    try {
        SaveStreamAtomically(*FStream, AFileName);
    } catch (...) {
        FStream->SetPosition(0);
        throw;
    }
    FStream->SetPosition(0);
}

void TVantrelInMemoryArchiveReference::SaveToStream(const TArchiveContentWriter& AContent, TStream& AStream) {
    std::scoped_lock lock(FLock);
    TVantrelArchiveReference::SaveToStream(AContent, AStream);
    if (!FStream)
        return;
    FStream->SetPosition(0);
    try {
        CopyInPieces(*FStream, AStream, FStream->GetSize());
    } catch (...) {
        FStream->SetPosition(0);
        throw;
    }
    FStream->SetPosition(0);
}

TVantrelArchiveReferences::TVantrelArchiveReferences(TVantrelAssetsManager* AManager) : FManager(AManager) {
    // This makes the table the owner: Remove and Clear delete the reference, so nothing else may.
    FItems.OnValueNotify = [](const std::string&, TVantrelArchiveReference*& AValue,
                              TCollectionNotification AAction) {
        if (AAction == cnRemoved)
            delete AValue;
    };
}

TVantrelArchiveReferences::~TVantrelArchiveReferences() {
    ClearArchives();
}

int TVantrelArchiveReferences::Count() {
    std::scoped_lock lock(FLock);
    return FItems.Count();
}

bool TVantrelArchiveReferences::ArchiveExists(const std::string& AId) {
    std::scoped_lock lock(FLock);
    return FItems.ContainsKey(AId);
}

// Does not raise the reference count, so the pointer is only good while someone else holds the
// archive.
TVantrelArchiveReference* TVantrelArchiveReferences::GetArchive(const std::string& AId) {
    std::scoped_lock lock(FLock);
    TVantrelArchiveReference** found = FItems.Find(AId);
    return found ? *found : nullptr;
}

// Each call counts as one user and is to be matched by one DecRef. For an id already in the table,
// T and AFill are ignored: CreateArchiveByStream then returns the existing archive, possibly a
// file one, and leaves its stream unread.
template <class T, class F>
TVantrelArchiveReference* TVantrelArchiveReferences::Share(const std::string& AId, F&& AFill) {
    std::scoped_lock lock(FLock);
    if (TVantrelArchiveReference** found = FItems.Find(AId)) {
        (*found)->IncRef();
        return *found;
    }
    auto reference = std::make_unique<T>(FManager, AId);
    reference->FTable = this;
    // Filled before it enters the table, so if AFill throws, the new reference is freed and the
    // table is unchanged.
    AFill(*reference);
    TVantrelArchiveReference* result = reference.release();
    FItems.Add(AId, result);
    result->IncRef();
    return result;
}

TVantrelArchiveReference* TVantrelArchiveReferences::CreateArchiveByFilename(const std::string& AFileName) {
    // The name serves as the id just as given, so "a.zip" and "./a.zip" lead to two references on
    // one file.
    return Share<TVantrelFileArchiveReference>(AFileName, [](TVantrelFileArchiveReference&) {});
}

TVantrelArchiveReference* TVantrelArchiveReferences::CreateArchiveByStream(const std::string& AId,
                                                                           TStream* AStream) {
    return Share<TVantrelInMemoryArchiveReference>(
        AId, [&](TVantrelInMemoryArchiveReference& AReference) { AReference.ApplyStream(AStream); });
}

TVantrelArchiveReference* TVantrelArchiveReferences::CreateArchiveInMemory(const std::string& AId) {
    return Share<TVantrelInMemoryArchiveReference>(AId, [](TVantrelInMemoryArchiveReference&) {});
}

// Deletes the reference whatever its count, so pointers still held by other users become invalid.
// The reference's own lock is taken in its destructor while the table's is held; code that needs
// both should take them in this order.
void TVantrelArchiveReferences::CloseArchive(const std::string& AId) {
    std::scoped_lock lock(FLock);
    FItems.Remove(AId);
}

void TVantrelArchiveReferences::ClearArchives() {
    std::scoped_lock lock(FLock);
    FItems.Clear();
}

} // namespace Vantrel
