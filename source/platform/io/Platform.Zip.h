#pragma once
// A small zip container on zlib: reads the directory and stored or deflated entries, appends
// deflated entries and writes the directory on closing. Archives are limited to what 32-bit
// offsets reach: ZIP64, multi-disk, encrypted archives and archives with bytes before their first
// entry are refused, because changing them in place would corrupt them.
#include "platform/runtime/Platform.Streams.h"
#include "platform/runtime/Platform.SysUtils.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Platform {

PLATFORM_DECLARE_EXCEPTION(EZipException, Exception);

enum class TZipMode { zmClosed, zmRead, zmReadWrite, zmWrite };

enum TZipCompression : uint16_t { zcStored = 0, zcDeflate = 8 };

// One entry's header: the central directory record, or (from Read) the local header with the
// sizes and CRC of the central record when the entry carries them in a data descriptor.
struct TZipHeader {
    uint16_t MadeByVersion = 0;
    uint16_t RequiredVersion = 0;
    uint16_t Flag = 0;
    uint16_t CompressionMethod = 0;
    uint16_t ModifiedTime = 0;
    uint16_t ModifiedDate = 0;
    uint32_t CRC32 = 0;
    uint32_t CompressedSize = 0;
    uint32_t UncompressedSize = 0;
    uint16_t DiskNumberStart = 0;
    uint16_t InternalAttributes = 0;
    uint32_t ExternalAttributes = 0;
    uint32_t LocalHeaderOffset = 0;
    // The name's bytes as stored: UTF-8 for archives written on this system and for those that
    // set the UTF-8 flag.
    std::string FileName;
    std::vector<uint8_t> ExtraField;
    std::string FileComment;
};

class TZipDeflater;

class TZipFile {
public:
    static constexpr uint32_t FlagEncrypted = 0x0001;
    static constexpr uint32_t FlagDataDescriptor = 0x0008;
    static constexpr uint32_t FlagStrongEncryption = 0x0040;
    static constexpr uint32_t FlagUTF8 = 0x0800;

    TZipFile();
    ~TZipFile();
    TZipFile(const TZipFile&) = delete;
    TZipFile& operator=(const TZipFile&) = delete;

    // Opens the archive held by AStream, which stays the caller's and must outlive the zip. An
    // empty stream opened for reading and writing is an empty archive; zmWrite empties the stream.
    // A stream that is not an archive this class can change raises EZipException.
    void Open(TStream* AStream, TZipMode AMode);
    // Opens (zmRead), opens or creates (zmReadWrite) or creates (zmWrite) the file.
    void Open(const std::string& AFileName, TZipMode AMode);
    // Writes the central directory when the archive was changed (or made), then lets go of the
    // stream. Safe to call when closed.
    void Close();

    TZipMode Mode() const { return FMode; }
    int FileCount() const { return static_cast<int>(FFiles.size()); }
    std::vector<std::string> FileNames() const;
    // The index of the entry named exactly AName, -1 when none.
    int IndexOf(const std::string& AName) const;
    const TZipHeader& FileInfo(int AIndex) const;

    // Decompresses the entry into AOutput at its position and fills ALocalHeader. Raises
    // EZipException for a missing entry, an unknown method, damaged data or a CRC mismatch; the
    // inflation never writes more than the entry's declared size.
    void Read(int AIndex, TStream& AOutput, TZipHeader& ALocalHeader);
    void Read(const std::string& AName, TStream& AOutput, TZipHeader& ALocalHeader);
    std::vector<uint8_t> Read(const std::string& AName);

    // Appends the bytes of AData from its position to its end as a new entry, last in the
    // directory. Raises when the archive would outgrow 32-bit offsets (the archive is left as
    // it was).
    void Add(TStream& AData, const std::string& AName, TZipCompression ACompression = zcDeflate);
    void Add(const std::vector<uint8_t>& AData, const std::string& AName,
             TZipCompression ACompression = zcDeflate);

    // For in-place changes of the entry data: the directory records, the offset where the entry
    // data ends (and the directory will be written), and the stream. A change must mark the
    // archive modified so that closing writes the directory.
    std::vector<TZipHeader>& Files() { return FFiles; }
    uint32_t EndFileData() const { return FEndFileData; }
    void SetEndFileData(uint32_t AValue) { FEndFileData = AValue; }
    TStream* Stream() const { return FStream; }
    void SetModified() { FModified = true; }

private:
    void ReadCentralDirectory();
    void CheckWritable() const;
    void WriteCentralDirectory();
    void Reset();

    TStream* FStream = nullptr;
    std::unique_ptr<TStream> FOwnedStream;
    // One deflate state for every entry the archive adds, made on the first one that needs it
    // and reset between entries (making one costs more than deflating a small entry).
    std::unique_ptr<TZipDeflater> FDeflater;
    TZipMode FMode = TZipMode::zmClosed;
    std::vector<TZipHeader> FFiles;
    uint32_t FEndFileData = 0;
    std::string FComment;
    bool FModified = false;
};

} // namespace Platform
