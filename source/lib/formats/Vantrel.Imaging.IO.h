// The I/O callback sets the image readers and writers work through (files, platform streams,
// memory blocks) and the 16 KiB buffered stream the file set reads and writes with.
//
// A reader never touches a file, stream or block itself: it calls the eight callbacks of the set
// its load or save was started with. Every load and save carries its own set beside its handle
// (TIOHandle), so loads on several threads never share one.
#pragma once

#include "platform/runtime/Platform.Streams.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Vantrel::Imaging {

using TImagingHandle = void*;

enum TSeekMode : int32_t { smFromBeginning = 0, smFromCurrent = 1, smFromEnd = 2 };

using TOpenProc = TImagingHandle (*)(const char* AName);
using TCloseProc = void (*)(TImagingHandle AHandle);
using TEofProc = bool (*)(TImagingHandle AHandle);
using TSeekProc = int64_t (*)(TImagingHandle AHandle, int64_t AOffset, TSeekMode AMode);
using TTellProc = int64_t (*)(TImagingHandle AHandle);
using TReadProc = int64_t (*)(TImagingHandle AHandle, void* ABuffer, int64_t ACount);
using TWriteProc = int64_t (*)(TImagingHandle AHandle, const void* ABuffer, int64_t ACount);

struct TIOFunctions {
    TOpenProc OpenRead = nullptr;
    TOpenProc OpenWrite = nullptr;
    TCloseProc Close = nullptr;
    TEofProc Eof = nullptr;
    TSeekProc Seek = nullptr;
    TTellProc Tell = nullptr;
    TReadProc Read = nullptr;
    TWriteProc Write = nullptr;
};

// One open file, stream or block together with the set that reaches it. This is what the
// readers and writers are handed.
struct TIOHandle {
    TIOFunctions IO;
    TImagingHandle Handle = nullptr;

    int64_t Read(void* ABuffer, int64_t ACount) const { return IO.Read(Handle, ABuffer, ACount); }
    int64_t Write(const void* ABuffer, int64_t ACount) const { return IO.Write(Handle, ABuffer, ACount); }
    int64_t Seek(int64_t AOffset, TSeekMode AMode) const { return IO.Seek(Handle, AOffset, AMode); }
    int64_t Tell() const { return IO.Tell(Handle); }
    bool Eof() const { return IO.Eof(Handle); }
    // The bytes between the position and the end; the position is left as it was.
    int64_t Remaining() const {
        const int64_t position = Tell();
        const int64_t end = Seek(0, smFromEnd);
        Seek(position, smFromBeginning);
        return std::max<int64_t>(end - position, 0);
    }
};

// The memory handle: a block of Size bytes and a position that stays inside 0 .. Size.
struct TMemoryIORec {
    uint8_t* Data = nullptr;
    int32_t Position = 0;
    int32_t Size = 0;
};
using PMemoryIORec = TMemoryIORec*;

// A read/write buffer of 16384 bytes over a platform stream (not owned), aligned to multiples of
// its size, so that many small reads and writes cost few calls on the stream. Failures raise
// Platform::Exception with the messages below; a negative target position is refused.
class TBufferedStream {
public:
    static constexpr int32_t BufferSize = 16384;

    explicit TBufferedStream(Platform::TStream* AStream);
    // Writes back what is pending (errors are swallowed here: call Commit first to see them) and
    // leaves the platform stream at the buffered position.
    ~TBufferedStream();
    TBufferedStream(const TBufferedStream&) = delete;
    TBufferedStream& operator=(const TBufferedStream&) = delete;

    int64_t Read(void* ABuffer, int64_t ACount);
    int64_t Write(const void* ABuffer, int64_t ACount);
    // AOrigin: 0 from the beginning, 1 from the current position, 2 from the end.
    int64_t Seek(int64_t AOffset, int32_t AOrigin);
    void Commit();

    Platform::TStream* Stream() const { return FStream; }
    int64_t Position() const { return FBufStart + FBufPos; }
    void SetPosition(int64_t APosition) { Seek(APosition, 0); }
    int64_t Size() const { return FSize; }

private:
    void ReadBuffer();
    void WriteBuffer();
    void MoveOn();

    std::vector<uint8_t> FBuffer;
    int32_t FBufSize = BufferSize;
    int64_t FBufStart = 0;
    int32_t FBufPos = 0;
    int32_t FBytesInBuf = 0;
    int64_t FSize = 0;
    bool FDirty = false;
    Platform::TStream* FStream = nullptr;
};

// The three sets and the built-in file set, filled once (they are constant afterwards).
// FileIO may be replaced by a caller's own file set; ResetFileIO puts the built-in one back.
extern TIOFunctions FileIO;
extern const TIOFunctions StreamIO;
extern const TIOFunctions MemoryIO;
extern const TIOFunctions OriginalFileIO;

TImagingHandle FileOpenRead(const char* AName);
// The file is written in memory first and replaces the named file only at FileCommit, so a save
// that fails half-way leaves the old file as it was.
TImagingHandle FileOpenWrite(const char* AName);
// Releases the handle; a written file that was not committed is dropped.
void FileClose(TImagingHandle AHandle);
bool FileEof(TImagingHandle AHandle);
int64_t FileSeek(TImagingHandle AHandle, int64_t AOffset, TSeekMode AMode);
int64_t FileTell(TImagingHandle AHandle);
int64_t FileRead(TImagingHandle AHandle, void* ABuffer, int64_t ACount);
int64_t FileWrite(TImagingHandle AHandle, const void* ABuffer, int64_t ACount);
// Makes a written file's content the named file's (raises when it cannot be written).
void FileCommit(TImagingHandle AHandle);

// The stream set: the handle is the platform stream itself.
TImagingHandle StreamOpenRead(const char* AName);
TImagingHandle StreamOpenWrite(const char* AName);
void StreamClose(TImagingHandle AHandle);
bool StreamEof(TImagingHandle AHandle);
int64_t StreamSeek(TImagingHandle AHandle, int64_t AOffset, TSeekMode AMode);
int64_t StreamTell(TImagingHandle AHandle);
int64_t StreamRead(TImagingHandle AHandle, void* ABuffer, int64_t ACount);
int64_t StreamWrite(TImagingHandle AHandle, const void* ABuffer, int64_t ACount);

// The memory set: the handle is a TMemoryIORec. Reads and writes stop at the block's end; a seek
// outside the block stops at its start or end.
TImagingHandle MemoryOpenRead(const char* AName);
TImagingHandle MemoryOpenWrite(const char* AName);
void MemoryClose(TImagingHandle AHandle);
bool MemoryEof(TImagingHandle AHandle);
int64_t MemorySeek(TImagingHandle AHandle, int64_t AOffset, TSeekMode AMode);
int64_t MemoryTell(TImagingHandle AHandle);
int64_t MemoryRead(TImagingHandle AHandle, void* ABuffer, int64_t ACount);
int64_t MemoryWrite(TImagingHandle AHandle, const void* ABuffer, int64_t ACount);

} // namespace Vantrel::Imaging
