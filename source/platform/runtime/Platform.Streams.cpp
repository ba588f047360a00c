/*
 * Implements byte streams over memory and over POSIX file handles. The base class builds its
 * all-or-raise calls, copying and reading to the end on the virtual Read, Write and Seek, so a new
 * kind of stream needs little more than those three. The memory stream keeps a vector and a
 * position that may lie past its end; the file stream leaves the position to the system. Read and
 * Write report a shortage by their count, while the other calls raise stream errors.
 */
#include "platform/runtime/Platform.Streams.h"

#include "platform/runtime/Platform.Files.h"
#include "platform/runtime/Platform.SysUtils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <mutex>

namespace Platform {

// Finds the size by seeking to the end and back, for streams that have no cheaper way; the
// position is the same afterwards.
int64_t TStream::GetSize() {
    const int64_t position = Seek(0, TSeekOrigin::soCurrent);
    const int64_t size = Seek(0, TSeekOrigin::soEnd);
    Seek(position, TSeekOrigin::soBeginning);
    return size;
}

void TStream::SetSize(int64_t) {
    throw ENotSupportedException("This stream cannot change its size");
}

void TStream::ReadBuffer(void* ABuffer, int64_t ACount) {
    if (ACount < 0)
        throw EReadError("Stream read of a negative byte count");
    // A count of 0 skips Read, so a null buffer, as an empty vector may give, does no harm.
    const int64_t read = ACount == 0 ? 0 : Read(ABuffer, ACount);
    if (read != ACount)
        throw EReadError("Stream read error: " + std::to_string(ACount) + " bytes requested, " +
                         std::to_string(read) + " available");
}

void TStream::WriteBuffer(const void* ABuffer, int64_t ACount) {
    if (ACount < 0)
        throw EWriteError("Stream write of a negative byte count");
    const int64_t written = ACount == 0 ? 0 : Write(ABuffer, ACount);
    if (written != ACount)
        throw EWriteError("Stream write error: " + std::to_string(ACount) + " bytes to write, " +
                          std::to_string(written) + " written");
}

int64_t TStream::CopyFrom(TStream& ASource, int64_t ACount) {
    if (ACount == 0) {
        ASource.SetPosition(0);
        ACount = ASource.GetSize();
    }
    if (ACount < 0)
        throw EReadError("Stream copy of a negative byte count");
    // The block is at most 1 MiB: a copy of 2.5 MiB moves 1, 1 and 0.5 MiB. An empty source gives
    // an empty buffer and the loop does not run.
    std::vector<uint8_t> buffer(static_cast<size_t>(std::min<int64_t>(ACount, 1 << 20)));
    int64_t remaining = ACount;
    while (remaining > 0) {
        const int64_t chunk = std::min<int64_t>(remaining, static_cast<int64_t>(buffer.size()));
        // Raises when the source runs short; the blocks copied before that are already in this
        // stream.
        ASource.ReadBuffer(buffer.data(), chunk);
        WriteBuffer(buffer.data(), chunk);
        remaining -= chunk;
    }
    return ACount;
}

std::vector<uint8_t> TStream::ReadToEnd() {
    // The position may lie past the end, which counts as nothing left rather than a negative size.
    const int64_t remaining = std::max<int64_t>(GetSize() - GetPosition(), 0);
    std::vector<uint8_t> bytes;
    try {
        bytes.resize(static_cast<size_t>(remaining));
    } catch (const std::exception&) {
        throw EReadError("Out of memory: cannot read " + std::to_string(remaining) + " bytes from a stream");
    }
    ReadBuffer(bytes.data(), remaining);
    return bytes;
}

int64_t TMemoryStream::Read(void* ABuffer, int64_t ACount) {
    const int64_t size = GetSize();
    if (ACount <= 0 || FPosition >= size)
        return 0;
    const int64_t count = std::min(ACount, size - FPosition);
    std::memcpy(ABuffer, FData.data() + FPosition, static_cast<size_t>(count));
    FPosition += count;
    return count;
}

int64_t TMemoryStream::Write(const void* ABuffer, int64_t ACount) {
    if (ACount <= 0)
        return 0;
    // Keeps the sum below from overflowing; the 0 makes WriteBuffer raise.
    if (ACount > std::numeric_limits<int64_t>::max() - FPosition)
        return 0;
    const int64_t end = FPosition + ACount;
    if (end > GetSize()) {
        // Geometric growth keeps many small writes linear.
        if (static_cast<uint64_t>(end) > FData.capacity())
            Reserve(std::max(static_cast<uint64_t>(end), static_cast<uint64_t>(FData.capacity()) * 2), end);
        // The bytes between the old end and the position become zeros here: with 4 bytes held and
        // the position at 10, writing 2 makes the size 12 and bytes 4 to 9 zero.
        FData.resize(static_cast<size_t>(end));
    }
    std::memcpy(FData.data() + FPosition, ABuffer, static_cast<size_t>(ACount));
    FPosition = end;
    return ACount;
}

// ACapacity is what the caller would like, ANeeded what must fit. The wish is cut to the vector's
// limit, while a need beyond it raises.
void TMemoryStream::Reserve(uint64_t ACapacity, int64_t ANeeded) {
    if (static_cast<uint64_t>(ANeeded) > FData.max_size())
        throw EStreamError("A memory stream cannot hold " + std::to_string(ANeeded) + " bytes");
    try {
        FData.reserve(static_cast<size_t>(std::min<uint64_t>(ACapacity, FData.max_size())));
    } catch (const std::exception&) {
        // A size read from a damaged file must give a stream error, not end the program.
        throw EStreamError("Out of memory: a memory stream cannot hold " + std::to_string(ANeeded) +
                           " bytes");
    }
}

int64_t TMemoryStream::Seek(int64_t AOffset, TSeekOrigin AOrigin) {
    int64_t base = 0;
    if (AOrigin == TSeekOrigin::soCurrent)
        base = FPosition;
    else if (AOrigin == TSeekOrigin::soEnd)
        base = GetSize();
    // The base is not negative, so its negation cannot overflow; comparing the offset before
    // adding keeps the sum in range too.
    if (AOffset < -base)
        throw EStreamError("Seek before the start of the stream");
    if (AOffset > std::numeric_limits<int64_t>::max() - base)
        throw EStreamError("Seek beyond the largest stream position");
    FPosition = base + AOffset;
    return FPosition;
}

void TMemoryStream::SetSize(int64_t ASize) {
    if (ASize < 0)
        throw EStreamError("Negative stream size");
    // Reserves the exact size, without the doubling of Write; going through Reserve turns a failed
    // allocation into a stream error.
    if (static_cast<uint64_t>(ASize) > FData.capacity())
        Reserve(static_cast<uint64_t>(ASize), ASize);
    FData.resize(static_cast<size_t>(ASize));
    FPosition = std::min(FPosition, ASize);
}

void TMemoryStream::Clear() {
    FData.clear();
    FData.shrink_to_fit();
    FPosition = 0;
}

void TMemoryStream::LoadFromStream(TStream& AStream) {
    AStream.SetPosition(0);
    // Read in full before the old content is replaced, so a failed read leaves that content in
    // place.
    std::vector<uint8_t> data = AStream.ReadToEnd();
    FData = std::move(data);
    FPosition = 0;
}

void TMemoryStream::LoadFromFile(const std::string& AFileName) {
    FData = ReadFileBytes(AFileName);
    FPosition = 0;
}

void TMemoryStream::SaveToStream(TStream& AStream) const {
    AStream.WriteBuffer(FData.data(), static_cast<int64_t>(FData.size()));
}

void TMemoryStream::SaveToFile(const std::string& AFileName) const {
    WriteFileAtomically(AFileName, FData.data(), FData.size());
}

TFileStream::TFileStream(const std::string& AFileName, uint16_t AMode) : FFileName(AFileName) {
    // The mode's high byte tells creating from opening, so fmExclusive in the low byte does not
    // disturb the test. With O_EXCL no truncation is needed, as the file is new.
    if ((AMode & 0xFF00) == fmCreate) {
        const int exclusive = (AMode & fmExclusive) != 0 ? O_EXCL : O_TRUNC;
        FHandle = ::open(AFileName.c_str(), O_RDWR | O_CREAT | exclusive | O_CLOEXEC, 0666);
        if (FHandle < 0)
            throw EFCreateError("Cannot create file \"" + AFileName + "\": " + SystemErrorReason(errno));
    } else {
        // The two lowest bits choose the access; the sharing flags lie above them and drop out.
        const int access = AMode & 3;
        const int flags = access == fmOpenWrite ? O_WRONLY : access == fmOpenReadWrite ? O_RDWR : O_RDONLY;
        FHandle = ::open(AFileName.c_str(), flags | O_CLOEXEC);
        if (FHandle < 0)
            throw EFOpenError("Cannot open file \"" + AFileName + "\": " + SystemErrorReason(errno));
    }
    // A folder opens read-only on POSIX; as a stream it would only fail later and less clearly.
    struct stat info {};
    if (::fstat(FHandle, &info) == 0 && S_ISDIR(info.st_mode)) {
        ::close(FHandle);
        // The destructor does not run for a constructor that throws, so the handle has to be
        // closed here.
        FHandle = -1;
        throw EFOpenError("Cannot open file \"" + AFileName + "\": " + SystemErrorReason(EISDIR));
    }
}

TFileStream::~TFileStream() {
    if (FHandle >= 0)
        ::close(FHandle);
}

int64_t TFileStream::Read(void* ABuffer, int64_t ACount) {
    int64_t total = 0;
    auto* out = static_cast<uint8_t*>(ABuffer);
    while (total < ACount) {
        // One call may move fewer bytes than asked for, so the loop goes on until the count is
        // met. A single request stays within 1 GiB.
        const ssize_t n =
            ::read(FHandle, out + total, static_cast<size_t>(std::min<int64_t>(ACount - total, 1 << 30)));
        // A signal that came before any byte moved is no failure: the same request is made again.
        if (n < 0 && errno == EINTR)
            continue;
        // The end of the file and an error both end the loop with the bytes read so far;
        // ReadBuffer turns the shortage into an exception.
        if (n <= 0)
            break;
        total += n;
    }
    return total;
}

int64_t TFileStream::Write(const void* ABuffer, int64_t ACount) {
    int64_t total = 0;
    const auto* in = static_cast<const uint8_t*>(ABuffer);
    while (total < ACount) {
        const ssize_t n =
            ::write(FHandle, in + total, static_cast<size_t>(std::min<int64_t>(ACount - total, 1 << 30)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        total += n;
    }
    return total;
}

int64_t TFileStream::Seek(int64_t AOffset, TSeekOrigin AOrigin) {
    const int whence = AOrigin == TSeekOrigin::soBeginning ? SEEK_SET
                       : AOrigin == TSeekOrigin::soCurrent ? SEEK_CUR
                                                           : SEEK_END;
    const off_t position = ::lseek(FHandle, static_cast<off_t>(AOffset), whence);
    if (position < 0)
        throw EStreamError("Cannot seek in file \"" + FFileName + "\": " + SystemErrorReason(errno));
    return position;
}

// Asks the system directly instead of seeking to the end and back, so the position is not touched.
int64_t TFileStream::GetSize() {
    struct stat info {};
    if (::fstat(FHandle, &info) != 0)
        throw EStreamError("Cannot read the size of file \"" + FFileName + "\": " + SystemErrorReason(errno));
    return info.st_size;
}

void TFileStream::SetSize(int64_t ASize) {
    if (ASize < 0)
        throw EStreamError("Negative stream size");
    if (::ftruncate(FHandle, static_cast<off_t>(ASize)) != 0)
        throw EStreamError("Cannot change the size of file \"" + FFileName +
                           "\": " + SystemErrorReason(errno));
    // ftruncate leaves the file position alone, so after a cut it may lie past the new end and is
    // pulled back.
    if (GetPosition() > ASize)
        SetPosition(ASize);
}

} // namespace Platform
