/*
 * Reads and writes zip archives over a seekable stream, keeping the entry list in FFiles and the
 * end of the entry data in FEndFileData. Opening an existing archive checks its whole central
 * directory and fills both; reading an entry then goes from the list to its local header and on
 * through a copy or inflate step that keeps a CRC. Adding writes over the old directory at
 * FEndFileData, so the archive on the stream is incomplete until Close writes a new directory
 * behind the last entry. Archives needing 64-bit fields, several disks, encryption or a prefix are
 * refused with EZipException.
 */
#include "platform/io/Platform.Zip.h"

#include "platform/runtime/Platform.Files.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <memory>

namespace Platform {

namespace {

// Zip numbers are little-endian, so this value stands in the stream as the bytes 50 4B 03 04, the
// letters PK followed by 3 and 4.
constexpr uint32_t LocalHeaderSignature = 0x04034B50;
constexpr uint32_t CentralHeaderSignature = 0x02014B50;
constexpr uint32_t EndOfDirectorySignature = 0x06054B50;
constexpr uint32_t Zip64LocatorSignature = 0x07064B50;
// The sizes here cover the fixed part of each record. Name, extra field and comment follow it with
// their own lengths, so a record's real size is known once the fixed part has been read.
constexpr int64_t LocalHeaderSize = 30;
constexpr int64_t CentralHeaderSize = 46;
constexpr int64_t EndOfDirectorySize = 22;
constexpr int64_t Zip64LocatorSize = 20;
// The largest number a 32-bit size or offset field can hold. Sums are made in 64 bits and compared
// with it before they are narrowed.
constexpr int64_t MaxOffset = 0xFFFFFFFF;
constexpr uint16_t Zip64ExtraId = 0x0001;
// The version needed to extract that writers give entries in the 64-bit format.
constexpr uint8_t Zip64Version = 45;
// Upper bound of the working buffers, 1 MiB. Entries are streamed in pieces of this size, so
// memory use does not grow with the entry.
constexpr size_t ChunkSize = 1 << 20;
constexpr uint16_t VersionNeeded = 20;
constexpr uint16_t VersionMadeBy = (3 << 8) | 30; // a system with POSIX permissions, zip 3.0
// The upper 16 bits hold the POSIX mode, here a regular file with rw-r--r--. They are read that
// way because VersionMadeBy names a POSIX system in its high byte.
constexpr uint32_t RegularFileAttributes = 0100644u << 16;

// Puts the number together byte by byte, so P needs no alignment and the host's byte order does
// not matter: 50 4B gives 0x4B50. The caller must have checked that two bytes are there.
uint16_t Get16(const uint8_t* P) {
    return static_cast<uint16_t>(P[0] | (P[1] << 8));
}
uint32_t Get32(const uint8_t* P) {
    // Each byte is widened to unsigned before the shift; as an int, a top byte of 0x80 or more
    // would be shifted into the sign bit.
    return static_cast<uint32_t>(P[0]) | (static_cast<uint32_t>(P[1]) << 8) |
           (static_cast<uint32_t>(P[2]) << 16) | (static_cast<uint32_t>(P[3]) << 24);
}

void Put16(std::vector<uint8_t>& AOut, uint16_t AValue) {
    AOut.push_back(static_cast<uint8_t>(AValue));
    AOut.push_back(static_cast<uint8_t>(AValue >> 8));
}
void Put32(std::vector<uint8_t>& AOut, uint32_t AValue) {
    for (int i = 0; i < 4; ++i)
        AOut.push_back(static_cast<uint8_t>(AValue >> (8 * i)));
}
void PutBytes(std::vector<uint8_t>& AOut, const void* AData, size_t ASize) {
    auto* p = static_cast<const uint8_t*>(AData);
    AOut.insert(AOut.end(), p, p + ASize);
}

[[noreturn]] void RaiseZipError(const std::string& AMessage) {
    throw EZipException(AMessage);
}

// Walks the extra field as a chain of blocks, each a 2-byte id, a 2-byte size and that many bytes.
// A block of size 5 moves pos on by 9. A size reaching past the end, or a rest shorter than 4
// bytes, ends the walk without a match.
bool HasZip64Extra(const std::vector<uint8_t>& AExtra) {
    size_t pos = 0;
    while (pos + 4 <= AExtra.size()) {
        uint16_t id = Get16(&AExtra[pos]);
        uint16_t size = Get16(&AExtra[pos + 2]);
        if (id == Zip64ExtraId)
            return true;
        pos += 4 + size;
    }
    return false;
}

bool IsAscii(const std::string& AText) {
    return std::all_of(AText.begin(), AText.end(), [](char c) { return static_cast<uint8_t>(c) < 0x80; });
}

// Packs local time into the two 16-bit DOS fields. Seconds are kept in steps of two to fit five
// bits: 13:45:31 becomes 13<<11 | 45<<5 | 15 = 0x6DAF, which reads back as 13:45:30.
void DosDateTimeNow(uint16_t& ATime, uint16_t& ADate) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // The year has seven bits counted from 1980, so 2107 (127) is the last one that fits; without
    // the clamp a clock outside the range would spill into other bits or wrap.
    int year = std::clamp(local.tm_year + 1900, 1980, 2107);
    ATime = static_cast<uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
    ADate = static_cast<uint16_t>(((year - 1980) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
}

// Leaves the stream just behind the bytes read. TZipFile::Read relies on that to go on with the
// name and extra field without seeking again.
void ReadAt(TStream& AStream, int64_t AOffset, void* ABuffer, int64_t ACount) {
    AStream.SetPosition(AOffset);
    if (AStream.Read(ABuffer, ACount) != ACount)
        RaiseZipError("Zip archive is truncated");
}

// Copies ACount bytes from AInput's position into AOutput, keeping the CRC.
void CopyStored(TStream& AInput, TStream& AOutput, uint32_t ACount, uLong& ACrc) {
    // With ACount 0 the buffer is empty and the loop does not run, so ACrc stays as it was passed
    // in.
    std::vector<uint8_t> buffer(std::min<size_t>(ChunkSize, ACount));
    uint32_t left = ACount;
    while (left > 0) {
        auto piece = static_cast<uInt>(std::min<size_t>(buffer.size(), left));
        if (AInput.Read(buffer.data(), piece) != piece)
            RaiseZipError("Zip archive is truncated");
        // The CRC continues from the caller's value, so the caller has to start it with crc32(0,
        // nullptr, 0).
        ACrc = crc32(ACrc, buffer.data(), piece);
        AOutput.WriteBuffer(buffer.data(), piece);
        left -= piece;
    }
}

// Inflates one entry. Run does not reset the zlib state, so each entry needs an inflater of its
// own. Copying is forbidden because both copies would end the same zlib state.
class TInflater {
public:
    TInflater() {
        // Negative window bits select raw deflate data without the zlib header and checksum, which
        // is how zip stores it; the CRC is therefore kept by Run.
        if (inflateInit2(&FStream, -MAX_WBITS) != Z_OK)
            RaiseZipError("Cannot start inflating a zip entry");
    }
    ~TInflater() { inflateEnd(&FStream); }
    TInflater(const TInflater&) = delete;
    TInflater& operator=(const TInflater&) = delete;

    // Inflates ACompressed bytes of AInput into AOutput; the result must be exactly ASize bytes.
    void Run(TStream& AInput, uint32_t ACompressed, TStream& AOutput, uint32_t ASize, uLong& ACrc) {
        std::vector<uint8_t> in(std::min<size_t>(ChunkSize, std::max<uint32_t>(ACompressed, 1)));
        // One byte larger than the entry when the entry is small, so there is room to notice an
        // excess byte. For a declared size of 5 the buffer has 6 bytes, and an entry that makes 6
        // is refused before any of that piece is written. The sum is made in size_t because ASize
        // + 1 could wrap in 32 bits.
        std::vector<uint8_t> out(std::min<size_t>(ChunkSize, static_cast<size_t>(ASize) + 1));
        uint32_t inLeft = ACompressed;
        uint64_t produced = 0;
        int status = Z_OK;
        while (status != Z_STREAM_END) {
            if (FStream.avail_in == 0) {
                if (inLeft == 0)
                    RaiseZipError("Zip entry data is truncated");
                auto piece = static_cast<uInt>(std::min<size_t>(in.size(), inLeft));
                if (AInput.Read(in.data(), piece) != piece)
                    RaiseZipError("Zip archive is truncated");
                inLeft -= piece;
                FStream.next_in = in.data();
                FStream.avail_in = piece;
            }
            // Room for one byte more than declared, so that an entry inflating beyond its size is
            // caught without writing a byte past it.
            uint64_t room = std::min<uint64_t>(out.size(), ASize - produced + 1);
            FStream.next_out = out.data();
            FStream.avail_out = static_cast<uInt>(room);
            status = inflate(&FStream, Z_NO_FLUSH);
            // Z_BUF_ERROR means that this call could make no progress, which is no damage in
            // itself: more input may be all that is needed, and the next round fetches it.
            if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR)
                RaiseZipError("Zip entry data is damaged");
            size_t got = room - FStream.avail_out;
            if (produced + got > ASize)
                RaiseZipError("Zip entry inflates beyond its declared size");
            // No output although input is waiting: the same call would be repeated for ever.
            if (status == Z_BUF_ERROR && got == 0 && FStream.avail_in != 0)
                RaiseZipError("Zip entry data is damaged");
            ACrc = crc32(ACrc, out.data(), static_cast<uInt>(got));
            // Pieces go out as they are made, before the final size and CRC are known. When an
            // error is raised later, AOutput already holds part of the entry.
            AOutput.WriteBuffer(out.data(), static_cast<int64_t>(got));
            produced += got;
        }
        if (produced != ASize)
            RaiseZipError("Zip entry is shorter than its declared size");
    }

private:
    // Zeroed because zlib reads the allocator fields during init, and null there selects its
    // default allocators.
    z_stream FStream{};
};

} // namespace

// Deflates entries one after another with a single zlib state. TZipFile creates it for the first
// entry that needs it and keeps it in FDeflater, which Reset leaves alone, so later entries and
// later archives reuse its memory.
class TZipDeflater {
public:
    TZipDeflater() {
        // Raw deflate again, matching what TInflater expects.
        if (deflateInit2(&FStream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) !=
            Z_OK)
            RaiseZipError("Cannot start deflating a zip entry");
    }
    ~TZipDeflater() { deflateEnd(&FStream); }
    TZipDeflater(const TZipDeflater&) = delete;
    TZipDeflater& operator=(const TZipDeflater&) = delete;

    // Deflates what remains of AInput into AOutput; returns the compressed size.
    uint64_t Run(TStream& AInput, TStream& AOutput, uint64_t& ASize, uLong& ACrc) {
        // The state of the previous entry (or of one that failed half-way) starts afresh.
        if (deflateReset(&FStream) != Z_OK)
            RaiseZipError("Cannot start deflating a zip entry");
        // Buffers no larger than the entry: a small entry must not pay for two fresh megabytes.
        const int64_t remaining = std::max<int64_t>(AInput.GetSize() - AInput.GetPosition(), 0);
        // The extra byte lets a small entry finish in one round: with 100 bytes left the buffer
        // has 101, the read returns 100, and that short read marks the end. An entry of exactly 1
        // MiB fills the capped buffer, so a second read returning 0 ends it.
        const size_t inSize = static_cast<size_t>(std::min<int64_t>(remaining + 1, ChunkSize));
        // Left uninitialised: every byte used is read or deflated into first.
        const auto in = std::make_unique_for_overwrite<uint8_t[]>(inSize);
        // deflateBound gives the most that inSize bytes can become, so a small entry normally fits
        // in one output buffer. It is asked after deflateReset because it depends on the stream's
        // settings.
        const size_t outSize =
            std::min<size_t>(ChunkSize, deflateBound(&FStream, static_cast<uLong>(inSize)) + 64);
        const auto out = std::make_unique_for_overwrite<uint8_t[]>(outSize);
        uint64_t written = 0;
        int flush = Z_NO_FLUSH;
        do {
            int64_t got = AInput.Read(in.get(), static_cast<int64_t>(inSize));
            // A short read is taken as the end of the input, so AInput must not return fewer bytes
            // than asked for while more are to come.
            if (got < static_cast<int64_t>(inSize))
                flush = Z_FINISH;
            ACrc = crc32(ACrc, in.get(), static_cast<uInt>(got));
            // ASize and ACrc are added to, not set; the caller passes them in at their starting
            // values.
            ASize += static_cast<uint64_t>(got);
            FStream.next_in = in.get();
            FStream.avail_in = static_cast<uInt>(got);
            // A full output buffer means that zlib may hold more, so deflate is called again until
            // it leaves room. If nothing was pending after all, have is 0 and the loop ends.
            // Leaving earlier would lose output, since the next round replaces next_in.
            do {
                FStream.next_out = out.get();
                FStream.avail_out = static_cast<uInt>(outSize);
                deflate(&FStream, flush);
                size_t have = outSize - FStream.avail_out;
                AOutput.WriteBuffer(out.get(), static_cast<int64_t>(have));
                written += have;
            } while (FStream.avail_out == 0);
            // Checked in every round, so an oversized entry stops soon after crossing the limit
            // and both totals fit 32 bits when Run returns.
            if (ASize > MaxOffset || written > MaxOffset)
                RaiseZipError("Zip entry is too large for an archive without 64-bit offsets");
        } while (flush != Z_FINISH);
        return written;
    }

private:
    z_stream FStream{};
};

namespace {

// What deflating no bytes gives: one final fixed-code block holding only its end.
constexpr uint8_t EmptyDeflateStream[] = {0x03, 0x00};

} // namespace

TZipFile::TZipFile() = default;

// A destructor must not throw, so an error while writing the directory is swallowed here. A caller
// that has to know whether the archive was completed must call Close itself.
TZipFile::~TZipFile() {
    try {
        Close();
    } catch (...) {
        Reset();
    }
}

void TZipFile::Reset() {
    // Drops the plain pointer before the owned stream is destroyed, so FStream never points at a
    // dead stream. Nothing is written here; Close writes the directory first if one is due.
    FStream = nullptr;
    FOwnedStream.reset();
    FMode = TZipMode::zmClosed;
    FFiles.clear();
    FEndFileData = 0;
    FComment.clear();
    FModified = false;
}

// The stream is not owned: it must outlive the archive or the next Close, which may still write to
// it. The arguments are checked before Close, so a bad call leaves an archive that is already open
// as it is.
void TZipFile::Open(TStream* AStream, TZipMode AMode) {
    if (AStream == nullptr)
        throw EArgumentNilException("Zip archive needs a stream");
    if (AMode == TZipMode::zmClosed)
        throw EArgumentException("Zip archive cannot be opened closed");
    Close();
    FStream = AStream;
    FMode = AMode;
    try {
        if (AMode == TZipMode::zmWrite) {
            FStream->SetSize(0);
            // Marks the archive as modified from the start, so that closing without a single Add
            // still writes an end record and leaves a valid empty archive of 22 bytes.
            FModified = true;
        } else if (FStream->GetSize() == 0) {
            // A new archive: closing writes its (empty) directory.
            FModified = AMode == TZipMode::zmReadWrite;
        } else {
            ReadCentralDirectory();
        }
    } catch (...) {
        // A failed check can leave FFiles and FComment partly filled; Reset returns the object to
        // closed, so no half-read list can be used.
        Reset();
        throw;
    }
}

void TZipFile::Open(const std::string& AFileName, TZipMode AMode) {
    std::unique_ptr<TStream> stream;
    switch (AMode) {
    case TZipMode::zmRead:
        stream = std::make_unique<TFileStream>(AFileName, fmOpenRead);
        break;
    case TZipMode::zmReadWrite:
        stream = std::make_unique<TFileStream>(AFileName, FileExists(AFileName) ? fmOpenReadWrite : fmCreate);
        break;
    case TZipMode::zmWrite:
        stream = std::make_unique<TFileStream>(AFileName, fmCreate);
        break;
    case TZipMode::zmClosed:
        throw EArgumentException("Zip archive cannot be opened closed");
    }
    // Ownership is taken after the inner Open, because that calls Close and so Reset, which would
    // destroy a stream already put in FOwnedStream. If the inner Open throws, the local pointer
    // closes the file.
    Open(stream.get(), AMode);
    FOwnedStream = std::move(stream);
}

// Can be called again without effect. The directory is written only after a change, so an archive
// opened for reading and writing but not altered keeps its bytes. The object ends up closed even
// when writing fails, and the error goes on to the caller.
void TZipFile::Close() {
    if (FMode == TZipMode::zmClosed)
        return;
    try {
        if (FModified && FMode != TZipMode::zmRead)
            WriteCentralDirectory();
    } catch (...) {
        Reset();
        throw;
    }
    Reset();
}

void TZipFile::ReadCentralDirectory() {
    int64_t size = FStream->GetSize();
    if (size > MaxOffset)
        RaiseZipError("Zip archive is larger than 4 GiB; 64-bit archives are not supported");
    if (size < EndOfDirectorySize)
        RaiseZipError("Not a zip archive (no end of central directory)");

    // The end record is the last one whose comment reaches exactly to the end of the stream.
    int64_t tailSize = std::min<int64_t>(size, EndOfDirectorySize + 0xFFFF);
    std::vector<uint8_t> tail(static_cast<size_t>(tailSize));
    ReadAt(*FStream, size - tailSize, tail.data(), tailSize);
    int64_t found = -1;
    // Searches backwards, and the length test rejects a signature that merely occurs inside the
    // comment. With a 5-byte comment the record lies at tailSize - 27, and 27 = 22 + 5 makes the
    // sum fit.
    for (int64_t pos = tailSize - EndOfDirectorySize; pos >= 0; --pos) {
        const uint8_t* p = &tail[static_cast<size_t>(pos)];
        if (Get32(p) == EndOfDirectorySignature && pos + EndOfDirectorySize + Get16(p + 20) == tailSize) {
            found = pos;
            break;
        }
    }
    if (found < 0)
        RaiseZipError("Not a zip archive (no end of central directory)");
    const uint8_t* end = &tail[static_cast<size_t>(found)];
    // Turns the position in the tail into one in the stream. For 100000 bytes and no comment the
    // tail has 65557 bytes, found is 65535, and 34443 + 65535 gives 99978, which is 22 before the
    // end.
    int64_t endOffset = size - tailSize + found;
    uint16_t disk = Get16(end + 4), directoryDisk = Get16(end + 6);
    uint16_t entriesOnDisk = Get16(end + 8), entries = Get16(end + 10);
    uint32_t directorySize = Get32(end + 12), directoryOffset = Get32(end + 16);
    FComment.assign(reinterpret_cast<const char*>(end + EndOfDirectorySize), Get16(end + 20));

    bool zip64Locator = false;
    // A ZIP64 locator stands directly before the end record, so its signature there gives such an
    // archive away even when the 32-bit fields look ordinary. The fields tested below hold all
    // ones when the real value is kept in the 64-bit record.
    if (endOffset >= Zip64LocatorSize) {
        uint8_t locator[4];
        ReadAt(*FStream, endOffset - Zip64LocatorSize, locator, 4);
        zip64Locator = Get32(locator) == Zip64LocatorSignature;
    }
    if (zip64Locator || entries == 0xFFFF || entriesOnDisk == 0xFFFF || directorySize == 0xFFFFFFFF ||
        directoryOffset == 0xFFFFFFFF)
        RaiseZipError("ZIP64 archives are not supported");
    if (disk != 0 || directoryDisk != 0 || entriesOnDisk != entries)
        RaiseZipError("Multi-disk zip archives are not supported");
    // The directory must end exactly where the end record starts. A directory at 900 with 78 bytes
    // ends at 978; if 10 bytes were put in front of the archive, the end record would lie at 988
    // while the stored offset still said 900.
    int64_t directoryEnd = static_cast<int64_t>(directoryOffset) + directorySize;
    if (directoryEnd > endOffset)
        RaiseZipError("Zip archive is damaged or truncated (central directory out of range)");
    if (directoryEnd < endOffset)
        RaiseZipError("Zip archives with a prefix are not supported");

    // The range check above has already tied directorySize to the real stream, so a made-up size
    // cannot cause a huge allocation.
    std::vector<uint8_t> directory(directorySize);
    if (directorySize > 0)
        ReadAt(*FStream, directoryOffset, directory.data(), directorySize);
    FFiles.clear();
    FFiles.reserve(entries);
    size_t pos = 0;
    for (int i = 0; i < entries; ++i) {
        // The entry count comes from the end record and is not trusted: each round needs a full
        // fixed header with its signature in the bytes that are left.
        if (pos + CentralHeaderSize > directory.size() || Get32(&directory[pos]) != CentralHeaderSignature)
            RaiseZipError("Zip central directory is damaged");
        const uint8_t* p = &directory[pos];
        TZipHeader h;
        h.MadeByVersion = Get16(p + 4);
        h.RequiredVersion = Get16(p + 6);
        h.Flag = Get16(p + 8);
        h.CompressionMethod = Get16(p + 10);
        h.ModifiedTime = Get16(p + 12);
        h.ModifiedDate = Get16(p + 14);
        h.CRC32 = Get32(p + 16);
        h.CompressedSize = Get32(p + 20);
        h.UncompressedSize = Get32(p + 24);
        size_t nameLength = Get16(p + 28), extraLength = Get16(p + 30), commentLength = Get16(p + 32);
        h.DiskNumberStart = Get16(p + 34);
        h.InternalAttributes = Get16(p + 36);
        h.ExternalAttributes = Get32(p + 38);
        h.LocalHeaderOffset = Get32(p + 42);
        pos += CentralHeaderSize;
        // Tests the three variable parts together, before any of them is copied.
        if (pos + nameLength + extraLength + commentLength > directory.size())
            RaiseZipError("Zip central directory is damaged");
        h.FileName.assign(reinterpret_cast<const char*>(&directory[pos]), nameLength);
        pos += nameLength;
        h.ExtraField.assign(directory.begin() + static_cast<ptrdiff_t>(pos),
                            directory.begin() + static_cast<ptrdiff_t>(pos + extraLength));
        pos += extraLength;
        h.FileComment.assign(reinterpret_cast<const char*>(&directory[pos]), commentLength);
        pos += commentLength;

        if (h.CompressedSize == 0xFFFFFFFF || h.UncompressedSize == 0xFFFFFFFF ||
            h.LocalHeaderOffset == 0xFFFFFFFF || HasZip64Extra(h.ExtraField) ||
            static_cast<uint8_t>(h.RequiredVersion) == Zip64Version)
            RaiseZipError("ZIP64 archives are not supported");
        if (h.DiskNumberStart != 0)
            RaiseZipError("Multi-disk zip archives are not supported");
        if (h.Flag & (FlagEncrypted | FlagStrongEncryption))
            RaiseZipError("Encrypted zip archives are not supported");
        // The whole fixed local header must lie before the directory; Read makes the same check
        // again against FEndFileData.
        if (static_cast<int64_t>(h.LocalHeaderOffset) + LocalHeaderSize > directoryOffset)
            RaiseZipError("Zip central directory is damaged (entry out of range)");
        FFiles.push_back(std::move(h));
    }
    // Bytes left over mean that the entry count and the directory's size disagree.
    if (pos != directory.size())
        RaiseZipError("Zip central directory is damaged");

    // Deleting in place moves the data between local headers, so every entry must start at its
    // own header and the first one at the start of the stream.
    std::vector<uint32_t> offsets;
    // Sorts a copy of the offsets, so FFiles keeps the directory's order while equal offsets
    // become neighbours: 120, 0, 60 turns into 0, 60, 120.
    offsets.reserve(FFiles.size());
    for (const TZipHeader& h : FFiles)
        offsets.push_back(h.LocalHeaderOffset);
    std::sort(offsets.begin(), offsets.end());
    if (std::adjacent_find(offsets.begin(), offsets.end()) != offsets.end())
        RaiseZipError("Zip central directory is damaged (entries share data)");
    // Without entries the directory itself must be what starts the stream.
    if ((offsets.empty() ? directoryOffset : offsets.front()) != 0)
        RaiseZipError("Zip archives with a prefix are not supported");
    // Entry data ends where the directory begins. The next Add writes here, over the old
    // directory, which stays available in FFiles.
    FEndFileData = directoryOffset;
}

std::vector<std::string> TZipFile::FileNames() const {
    std::vector<std::string> names;
    names.reserve(FFiles.size());
    for (const TZipHeader& h : FFiles)
        names.push_back(h.FileName);
    return names;
}

// Compares names byte for byte, so case matters. Of several entries with one name the first in the
// list is found. The search is linear in the number of entries.
int TZipFile::IndexOf(const std::string& AName) const {
    for (size_t i = 0; i < FFiles.size(); ++i)
        if (FFiles[i].FileName == AName)
            return static_cast<int>(i);
    return -1;
}

// The reference points into FFiles and is no longer valid once Add grows the list or the archive
// is closed.
const TZipHeader& TZipFile::FileInfo(int AIndex) const {
    if (AIndex < 0 || AIndex >= FileCount())
        RaiseZipError(Format("Zip entry index %d out of range", {AIndex}));
    return FFiles[static_cast<size_t>(AIndex)];
}

// Position, sizes, method and CRC come from the central directory; the local header serves to find
// where the data starts and is handed back to the caller. ALocalHeader is assigned last, so it is
// unchanged after an error, while AOutput may by then have received data.
void TZipFile::Read(int AIndex, TStream& AOutput, TZipHeader& ALocalHeader) {
    if (FMode == TZipMode::zmClosed)
        RaiseZipError("Zip archive is not open");
    const TZipHeader central = FileInfo(AIndex);
    uint8_t p[LocalHeaderSize];
    if (static_cast<int64_t>(central.LocalHeaderOffset) + LocalHeaderSize > FEndFileData)
        RaiseZipError("Zip entry is out of range");
    ReadAt(*FStream, central.LocalHeaderOffset, p, LocalHeaderSize);
    if (Get32(p) != LocalHeaderSignature)
        RaiseZipError("Zip entry has no local header");
    TZipHeader local;
    local.RequiredVersion = Get16(p + 4);
    local.Flag = Get16(p + 6);
    local.CompressionMethod = Get16(p + 8);
    local.ModifiedTime = Get16(p + 10);
    local.ModifiedDate = Get16(p + 12);
    local.CRC32 = Get32(p + 14);
    local.CompressedSize = Get32(p + 18);
    local.UncompressedSize = Get32(p + 22);
    local.LocalHeaderOffset = central.LocalHeaderOffset;
    // The local name and extra field may differ in length from those in the directory, so the
    // data's start has to be worked out from these. An entry at 0 with a 5-byte name and no extra
    // field has its data at 35.
    size_t nameLength = Get16(p + 26), extraLength = Get16(p + 28);
    int64_t dataStart = static_cast<int64_t>(central.LocalHeaderOffset) + LocalHeaderSize +
                        static_cast<int64_t>(nameLength + extraLength);
    // This also covers the name and extra field, which lie before dataStart, so the reads below
    // stay within the entry data.
    if (dataStart + static_cast<int64_t>(central.CompressedSize) > FEndFileData)
        RaiseZipError("Zip entry data is out of range");
    local.FileName.resize(nameLength);
    local.ExtraField.resize(extraLength);
    if (nameLength > 0)
        FStream->ReadBuffer(local.FileName.data(), static_cast<int64_t>(nameLength));
    if (extraLength > 0)
        FStream->ReadBuffer(local.ExtraField.data(), static_cast<int64_t>(extraLength));
    if (local.Flag & (FlagEncrypted | FlagStrongEncryption))
        RaiseZipError("Encrypted zip entries are not supported");
    if (HasZip64Extra(local.ExtraField))
        RaiseZipError("ZIP64 archives are not supported");
    // With this flag the writer put CRC and sizes behind the data and may have left them zero in
    // the header, so the caller gets the directory's values.
    if (local.Flag & FlagDataDescriptor) {
        local.CRC32 = central.CRC32;
        local.CompressedSize = central.CompressedSize;
        local.UncompressedSize = central.UncompressedSize;
    }

    uLong crc = crc32(0, nullptr, 0);
    FStream->SetPosition(dataStart);
    switch (central.CompressionMethod) {
    case zcStored:
        // Stored data is copied as it is with a single count, so two differing sizes cannot both
        // be true.
        if (central.CompressedSize != central.UncompressedSize)
            RaiseZipError("Stored zip entry has differing sizes");
        CopyStored(*FStream, AOutput, central.CompressedSize, crc);
        break;
    case zcDeflate: {
        TInflater inflater;
        inflater.Run(*FStream, central.CompressedSize, AOutput, central.UncompressedSize, crc);
        break;
    }
    default:
        RaiseZipError(
            Format("Unsupported zip compression method %d", {static_cast<int>(central.CompressionMethod)}));
    }
    // Known only after all the data has been written to AOutput, so a caller must drop that output
    // when this is raised.
    if (crc != central.CRC32)
        RaiseZipError(Format("CRC mismatch in zip entry \"%s\"", {central.FileName}));
    ALocalHeader = std::move(local);
}

void TZipFile::Read(const std::string& AName, TStream& AOutput, TZipHeader& ALocalHeader) {
    int index = IndexOf(AName);
    if (index < 0)
        RaiseZipError(Format("File \"%s\" not found in zip archive", {AName}));
    Read(index, AOutput, ALocalHeader);
}

std::vector<uint8_t> TZipFile::Read(const std::string& AName) {
    TBytesStream out;
    TZipHeader header;
    Read(AName, out, header);
    return out.Bytes();
}

void TZipFile::CheckWritable() const {
    if (FMode != TZipMode::zmReadWrite && FMode != TZipMode::zmWrite)
        RaiseZipError("Zip archive is not open for writing");
}

// Adds what AData holds from its current position to its end. The entry counts once FEndFileData
// and FFiles have been updated at the end; until then a failure leaves the earlier entries as they
// were.
void TZipFile::Add(TStream& AData, const std::string& AName, TZipCompression ACompression) {
    CheckWritable();
    if (AName.empty() || AName.size() > 0xFFFF)
        RaiseZipError("Zip entry name is empty or too long");
    if (FFiles.size() >= 0xFFFF)
        RaiseZipError("Zip archive holds the most entries an archive without 64-bit fields can");

    TZipHeader h;
    h.MadeByVersion = VersionMadeBy;
    h.RequiredVersion = VersionNeeded;
    // Name bytes are written unchanged; the flag tells readers to take a non-ASCII name as UTF-8,
    // so AName must be in that encoding.
    h.Flag = IsAscii(AName) ? 0 : FlagUTF8;
    h.CompressionMethod = ACompression;
    DosDateTimeNow(h.ModifiedTime, h.ModifiedDate);
    h.ExternalAttributes = RegularFileAttributes;
    h.LocalHeaderOffset = FEndFileData;
    h.FileName = AName;

    // The header goes first with its sizes zero and is completed once the data is written, so
    // the entry never has to be held in memory.
    std::vector<uint8_t> header;
    Put32(header, LocalHeaderSignature);
    Put16(header, h.RequiredVersion);
    Put16(header, h.Flag);
    Put16(header, h.CompressionMethod);
    Put16(header, h.ModifiedTime);
    Put16(header, h.ModifiedDate);
    // Placeholders for CRC, compressed and uncompressed size, in this order; the 12 bytes written
    // at offset 14 below replace them.
    Put32(header, 0);
    Put32(header, 0);
    Put32(header, 0);
    Put16(header, static_cast<uint16_t>(AName.size()));
    Put16(header, 0);
    PutBytes(header, AName.data(), AName.size());

    // Set before the first write, because that write may already destroy the old directory. Even
    // if this Add fails, Close must then write the directory again.
    FModified = true;
    try {
        FStream->SetPosition(FEndFileData);
        FStream->WriteBuffer(header.data(), static_cast<int64_t>(header.size()));
        uLong crc = crc32(0, nullptr, 0);
        uint64_t size = 0, compressed = 0;
        // An empty entry gets its fixed two-byte stream without creating or resetting a deflater.
        // size and crc keep their starting values, which are right for no data.
        if (ACompression == zcDeflate && AData.GetSize() - AData.GetPosition() <= 0) {
            FStream->WriteBuffer(EmptyDeflateStream, sizeof EmptyDeflateStream);
            compressed = sizeof EmptyDeflateStream;
        } else if (ACompression == zcDeflate) {
            if (!FDeflater)
                FDeflater = std::make_unique<TZipDeflater>();
            compressed = FDeflater->Run(AData, *FStream, size, crc);
        } else if (ACompression == zcStored) {
            int64_t left = AData.GetSize() - AData.GetPosition();
            if (left > MaxOffset)
                RaiseZipError("Zip entry is too large for an archive without 64-bit offsets");
            // A position beyond the end counts as no data. If AData delivers less than its size
            // promised, CopyStored raises and the entry is cut off.
            CopyStored(AData, *FStream, static_cast<uint32_t>(std::max<int64_t>(left, 0)), crc);
            size = compressed = static_cast<uint64_t>(std::max<int64_t>(left, 0));
        } else {
            RaiseZipError(Format("Unsupported zip compression method %d", {static_cast<int>(ACompression)}));
        }
        int64_t end = FStream->GetPosition();
        // Checked before the sizes are narrowed: the compressed data lies below end, so it fits 32
        // bits too.
        if (end > MaxOffset)
            RaiseZipError("Zip archive would grow beyond 4 GiB; 64-bit archives are not supported");
        h.CRC32 = static_cast<uint32_t>(crc);
        h.CompressedSize = static_cast<uint32_t>(compressed);
        h.UncompressedSize = static_cast<uint32_t>(size);
        std::vector<uint8_t> sizes;
        Put32(sizes, h.CRC32);
        Put32(sizes, h.CompressedSize);
        Put32(sizes, h.UncompressedSize);
        // The CRC follows the 4-byte signature and five 2-byte fields, hence 14. This leaves the
        // stream in the middle of the header, which is why writers in this class set the position
        // first.
        FStream->SetPosition(static_cast<int64_t>(h.LocalHeaderOffset) + 14);
        FStream->WriteBuffer(sizes.data(), static_cast<int64_t>(sizes.size()));
        // From here on the entry belongs to the archive: the next one starts at end, and a later
        // failure cuts back to this point.
        FEndFileData = static_cast<uint32_t>(end);
    } catch (...) {
        // The old entries stay; what was written of this one is cut off again.
        FStream->SetSize(FEndFileData);
        throw;
    }
    FFiles.push_back(std::move(h));
}

void TZipFile::Add(const std::vector<uint8_t>& AData, const std::string& AName,
                   TZipCompression ACompression) {
    TBytesStream data(AData);
    Add(data, AName, ACompression);
}

// Builds the directory and end record in memory and checks the total before touching the stream.
// The order and widths of the fields must match the offsets ReadCentralDirectory reads: an entry
// named a.txt without extra field or comment takes 46 + 5 = 51 bytes.
void TZipFile::WriteCentralDirectory() {
    std::vector<uint8_t> out;
    for (const TZipHeader& h : FFiles) {
        Put32(out, CentralHeaderSignature);
        Put16(out, h.MadeByVersion);
        Put16(out, h.RequiredVersion);
        Put16(out, h.Flag);
        Put16(out, h.CompressionMethod);
        Put16(out, h.ModifiedTime);
        Put16(out, h.ModifiedDate);
        Put32(out, h.CRC32);
        Put32(out, h.CompressedSize);
        Put32(out, h.UncompressedSize);
        Put16(out, static_cast<uint16_t>(h.FileName.size()));
        Put16(out, static_cast<uint16_t>(h.ExtraField.size()));
        Put16(out, static_cast<uint16_t>(h.FileComment.size()));
        Put16(out, h.DiskNumberStart);
        Put16(out, h.InternalAttributes);
        Put32(out, h.ExternalAttributes);
        Put32(out, h.LocalHeaderOffset);
        PutBytes(out, h.FileName.data(), h.FileName.size());
        PutBytes(out, h.ExtraField.data(), h.ExtraField.size());
        PutBytes(out, h.FileComment.data(), h.FileComment.size());
    }
    int64_t directorySize = static_cast<int64_t>(out.size());
    if (static_cast<int64_t>(FEndFileData) + directorySize + EndOfDirectorySize + FComment.size() > MaxOffset)
        RaiseZipError("Zip archive would grow beyond 4 GiB; 64-bit archives are not supported");
    Put32(out, EndOfDirectorySignature);
    // Both disk numbers are 0 and the entry count is written twice, for this disk and in total;
    // the reader refuses an archive in which these do not agree.
    Put16(out, 0);
    Put16(out, 0);
    Put16(out, static_cast<uint16_t>(FFiles.size()));
    Put16(out, static_cast<uint16_t>(FFiles.size()));
    Put32(out, static_cast<uint32_t>(directorySize));
    // The directory starts right behind the last entry and the end record right behind the
    // directory, which is the layout the reader insists on.
    Put32(out, FEndFileData);
    Put16(out, static_cast<uint16_t>(FComment.size()));
    PutBytes(out, FComment.data(), FComment.size());
    FStream->SetPosition(FEndFileData);
    FStream->WriteBuffer(out.data(), static_cast<int64_t>(out.size()));
    // Cuts off what may remain of a longer earlier directory; the end record's comment must reach
    // exactly to the end of the stream to be found again.
    FStream->SetSize(static_cast<int64_t>(FEndFileData) + static_cast<int64_t>(out.size()));
    FModified = false;
}

} // namespace Platform
