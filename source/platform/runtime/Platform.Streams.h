// Byte streams (memory, bytes, file) that loaders and writers work on.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

namespace Platform {

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

// A byte stream with a position. Read and Write move as far as they can and return the count;
// ReadBuffer and WriteBuffer move all or raise.
class TStream {
public:
    virtual ~TStream() = default;

    virtual int64_t Read(void* ABuffer, int64_t ACount) = 0;
    virtual int64_t Write(const void* ABuffer, int64_t ACount) = 0;
    // The new position. A position before the start raises EStreamError; past the end is allowed
    // (a later write fills the gap with zeros).
    virtual int64_t Seek(int64_t AOffset, TSeekOrigin AOrigin) = 0;

    int64_t GetPosition() { return Seek(0, TSeekOrigin::soCurrent); }
    void SetPosition(int64_t APosition) { Seek(APosition, TSeekOrigin::soBeginning); }
    virtual int64_t GetSize();
    // Grows (zero-filled) or truncates; the position is kept unless it lies past the new end.
    // A size that cannot be held raises EStreamError.
    virtual void SetSize(int64_t ASize);

    // Raise EReadError/EWriteError when fewer than ACount bytes move.
    void ReadBuffer(void* ABuffer, int64_t ACount);
    void WriteBuffer(const void* ABuffer, int64_t ACount);

    // Copies ACount bytes from ASource's position; ACount 0 copies the whole of ASource from its
    // start. Raises EReadError when ASource holds fewer bytes. Returns the count copied.
    int64_t CopyFrom(TStream& ASource, int64_t ACount = 0);

    // Fixed-size values in the machine's byte order.
    template <class T> T ReadData() {
        static_assert(std::is_trivially_copyable_v<T>);
        T value;
        ReadBuffer(&value, sizeof(T));
        return value;
    }
    template <class T> void WriteData(const T& AValue) {
        static_assert(std::is_trivially_copyable_v<T>);
        WriteBuffer(&AValue, sizeof(T));
    }

    // The bytes from the position to the end.
    std::vector<uint8_t> ReadToEnd();
};

// A stream over a growable block of memory.
class TMemoryStream : public TStream {
public:
    TMemoryStream() = default;

    int64_t Read(void* ABuffer, int64_t ACount) override;
    int64_t Write(const void* ABuffer, int64_t ACount) override;
    int64_t Seek(int64_t AOffset, TSeekOrigin AOrigin) override;
    int64_t GetSize() override { return static_cast<int64_t>(FData.size()); }
    void SetSize(int64_t ASize) override;

    // The stream's bytes (Size of them); valid until the next write or resize.
    uint8_t* Memory() { return FData.data(); }
    const uint8_t* Memory() const { return FData.data(); }
    void Clear();

    // Replaces the content with the whole of AStream (from its start) or of the file; the
    // position goes to 0.
    void LoadFromStream(TStream& AStream);
    void LoadFromFile(const std::string& AFileName);
    // Writes the whole content (whatever the position). SaveToFile replaces the file only once
    // the new content is complete.
    void SaveToStream(TStream& AStream) const;
    void SaveToFile(const std::string& AFileName) const;

protected:
    void Reserve(uint64_t ACapacity, int64_t ANeeded);

    std::vector<uint8_t> FData;
    int64_t FPosition = 0;
};

// A memory stream made on a byte array; Bytes() gives the content back.
class TBytesStream : public TMemoryStream {
public:
    TBytesStream() = default;
    explicit TBytesStream(std::vector<uint8_t> ABytes) { FData = std::move(ABytes); }

    const std::vector<uint8_t>& Bytes() const { return FData; }
};

// File open modes. Sharing flags are accepted and ignored: POSIX has no sharing modes.
enum : uint16_t {
    fmOpenRead = 0x0000,
    fmOpenWrite = 0x0001,
    fmOpenReadWrite = 0x0002,
    fmExclusive = 0x0004, // with fmCreate: fail when the file exists
    fmShareCompat = 0x0000,
    fmShareExclusive = 0x0010,
    fmShareDenyWrite = 0x0020,
    fmShareDenyRead = 0x0030,
    fmShareDenyNone = 0x0040,
    fmCreate = 0xFF00,
};

// A stream on a file. fmCreate creates or truncates the file (read and write), fmCreate |
// fmExclusive creates a new file only (never following a link at the name); otherwise the
// file must exist and is opened read-only, write-only or read-write. A failure raises
// EFCreateError or EFOpenError naming the path and the system's reason.
class TFileStream : public TStream {
public:
    TFileStream(const std::string& AFileName, uint16_t AMode);
    ~TFileStream() override;
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;

    int64_t Read(void* ABuffer, int64_t ACount) override;
    int64_t Write(const void* ABuffer, int64_t ACount) override;
    int64_t Seek(int64_t AOffset, TSeekOrigin AOrigin) override;
    int64_t GetSize() override;
    void SetSize(int64_t ASize) override;

    const std::string& FileName() const { return FFileName; }
    int Handle() const { return FHandle; }

private:
    std::string FFileName;
    int FHandle = -1;
};

} // namespace Platform
