/*
 * Moves bytes between the image code and files, platform streams or memory blocks through
 * interchangeable callback tables, with an untyped handle carrying the state between calls. File
 * callbacks go through a buffered stream that holds one block at a time; the block is loaded at
 * the first access that needs it and written back when the position leaves it or on Commit. A file
 * opened for writing collects in memory, so FileCommit must run before FileClose for its content
 * to reach the disk. Stream and memory callbacks work directly on the object whose pointer arrives
 * in place of a name.
 */
#include "lib/formats/Vantrel.Imaging.IO.h"

#include "platform/runtime/Platform.SysUtils.h"

#include <algorithm>
#include <cstring>

namespace Vantrel::Imaging {

using Platform::TSeekOrigin;

// The size is asked for once and afterwards tracked only through Write. The buffered position
// starts at 0, wherever the platform stream stood.
TBufferedStream::TBufferedStream(Platform::TStream* AStream)
    : FBuffer(static_cast<size_t>(BufferSize)), FSize(AStream->GetSize()), FStream(AStream) {}

// Uses the platform stream, so that stream must outlive this object.
TBufferedStream::~TBufferedStream() {
    try {
        Commit();
        FStream->SetPosition(Position());
    } catch (...) {
        // A destructor cannot report; callers that care commit first.
    }
}

// Loads the block at FBufStart; the last block of a stream may come back shorter than the buffer.
// Callers enter only with FBytesInBuf at 0, a state in which no unwritten bytes exist, so nothing
// pending is overwritten.
void TBufferedStream::ReadBuffer() {
    if (FStream->Seek(FBufStart, TSeekOrigin::soBeginning) != FBufStart)
        throw Platform::Exception("TBufferedStream.ReadBuffer: seek failed");
    const int64_t got = FStream->Read(FBuffer.data(), FBufSize);
    if (got <= 0)
        throw Platform::Exception("TBufferedStream.ReadBuffer: read failed");
    FBytesInBuf = static_cast<int32_t>(got);
}

// Writes from the block's start up to FBytesInBuf, not just the changed bytes. This is why Write
// loads an existing block before altering it.
void TBufferedStream::WriteBuffer() {
    if (FStream->Seek(FBufStart, TSeekOrigin::soBeginning) != FBufStart)
        throw Platform::Exception("TBufferedStream.WriteBuffer: seek failed");
    if (FStream->Write(FBuffer.data(), FBytesInBuf) != FBytesInBuf)
        throw Platform::Exception("TBufferedStream.WriteBuffer: write failed");
}

void TBufferedStream::Commit() {
    if (FDirty) {
        WriteBuffer();
        // Cleared only after the write succeeded, so a failed Commit keeps the bytes pending.
        FDirty = false;
    }
}

void TBufferedStream::MoveOn() {
    // Must come first: WriteBuffer takes its target from FBufStart.
    Commit();
    FBufStart += FBufSize;
    FBufPos = 0;
    // Zero marks the new block as not loaded. Nothing is read here, so finishing exactly at the
    // end of the stream causes no failing read.
    FBytesInBuf = 0;
}

int64_t TBufferedStream::Seek(int64_t AOffset, int32_t AOrigin) {
    int64_t target;
    switch (AOrigin) {
    case 0:
        target = AOffset;
        break;
    case 1:
        target = Position() + AOffset;
        break;
    case 2:
        target = FSize + AOffset;
        break;
    default:
        throw Platform::Exception("TBufferedStream.Seek: invalid origin");
    }
    if (target < 0)
        throw Platform::Exception("TBufferedStream.Seek: negative position");
    // Rounds down to a block boundary: target 40000 gives start 32768 and FBufPos 7232. A target
    // in the current block keeps the buffer and its pending bytes. Positions past the end are
    // accepted; Read returns 0 there and Write extends the stream.
    const int64_t start = target - target % FBufSize;
    if (start != FBufStart) {
        Commit();
        FBufStart = start;
        FBytesInBuf = 0;
    }
    FBufPos = static_cast<int32_t>(target - start);
    return target;
}

int64_t TBufferedStream::Read(void* ABuffer, int64_t ACount) {
    // Shortens the request to what is left, which is negative after a seek past the end.
    const int64_t count = std::min(ACount, FSize - Position());
    if (count <= 0)
        return 0;
    auto* dst = static_cast<uint8_t*>(ABuffer);
    int64_t done = 0;
    while (done < count) {
        if (FBytesInBuf == 0)
            ReadBuffer();
        const int64_t n = std::min<int64_t>(count - done, FBytesInBuf - FBufPos);
        // Reached when the stream delivered fewer bytes than its size promised; without the throw
        // the loop would never finish.
        if (n <= 0)
            throw Platform::Exception("TBufferedStream.ReadBuffer: read failed");
        std::memcpy(dst + done, FBuffer.data() + FBufPos, static_cast<size_t>(n));
        FBufPos += static_cast<int32_t>(n);
        done += n;
        if (FBufPos == FBufSize)
            MoveOn();
    }
    return count;
}

int64_t TBufferedStream::Write(const void* ABuffer, int64_t ACount) {
    if (ACount <= 0)
        return 0;
    const auto* src = static_cast<const uint8_t*>(ABuffer);
    int64_t done = 0;
    while (done < ACount) {
        // Existing bytes around the write stay as they are.
        if (FBytesInBuf == 0 && FBufStart < FSize)
            ReadBuffer();
        // A write past the end leaves zeros in the gap, never what the buffer held before.
        if (FBufPos > FBytesInBuf)
            std::memset(FBuffer.data() + FBytesInBuf, 0, static_cast<size_t>(FBufPos - FBytesInBuf));
        // Stops at the block's edge: 10 bytes written at position 16380 go as 4 into this block
        // and, after MoveOn, 6 into the next.
        const int64_t n = std::min<int64_t>(ACount - done, FBufSize - FBufPos);
        std::memcpy(FBuffer.data() + FBufPos, src + done, static_cast<size_t>(n));
        FBufPos += static_cast<int32_t>(n);
        done += n;
        FDirty = true;
        // Overwriting inside the loaded bytes must not shorten the block, hence the maximum.
        FBytesInBuf = std::max(FBytesInBuf, FBufPos);
        FSize = std::max(FSize, FBufStart + FBytesInBuf);
        if (FBufPos == FBufSize)
            MoveOn();
    }
    return ACount;
}

namespace {

// The file set's handle: the file stream and the buffered stream over it. A written file goes
// to memory first and replaces the named file at FileCommit.
struct TFileHandle {
    std::string FileName;
    std::unique_ptr<Platform::TStream> Stream;
    // Declared after Stream so that it is destroyed first; its destructor still uses the stream.
    std::unique_ptr<TBufferedStream> Buffered;
    bool Writing = false;
};

TFileHandle* FileOf(TImagingHandle AHandle) {
    return static_cast<TFileHandle*>(AHandle);
}

TSeekOrigin OriginOf(TSeekMode AMode) {
    switch (AMode) {
    case smFromCurrent:
        return TSeekOrigin::soCurrent;
    case smFromEnd:
        return TSeekOrigin::soEnd;
    default:
        return TSeekOrigin::soBeginning;
    }
}

// The handle must have been made from a TStream pointer itself, since a cast through void* does
// not adjust a derived class's address.
Platform::TStream* StreamOf(TImagingHandle AHandle) {
    return static_cast<Platform::TStream*>(AHandle);
}
TMemoryIORec* MemoryOf(TImagingHandle AHandle) {
    return static_cast<TMemoryIORec*>(AHandle);
}

} // namespace

TImagingHandle FileOpenRead(const char* AName) {
    // Held by a unique_ptr until the end, so an exception while opening frees the half-built
    // handle.
    auto handle = std::make_unique<TFileHandle>();
    handle->FileName = AName;
    handle->Stream =
        std::make_unique<Platform::TFileStream>(AName, Platform::fmOpenRead | Platform::fmShareDenyWrite);
    handle->Buffered = std::make_unique<TBufferedStream>(handle->Stream.get());
    return handle.release();
}

TImagingHandle FileOpenWrite(const char* AName) {
    auto handle = std::make_unique<TFileHandle>();
    handle->FileName = AName;
    handle->Writing = true;
    handle->Stream = std::make_unique<Platform::TMemoryStream>();
    handle->Buffered = std::make_unique<TBufferedStream>(handle->Stream.get());
    return handle.release();
}

void FileCommit(TImagingHandle AHandle) {
    TFileHandle* file = FileOf(AHandle);
    // Pending bytes must reach the memory stream before it is saved. Without the Writing flag the
    // stream is not a TMemoryStream, and the cast below would be invalid.
    file->Buffered->Commit();
    if (file->Writing)
        static_cast<Platform::TMemoryStream*>(file->Stream.get())->SaveToFile(file->FileName);
}

// Accepts a null handle. For a written file, the buffer's final flush goes only to the memory
// stream, so the named file stays untouched.
void FileClose(TImagingHandle AHandle) {
    std::unique_ptr<TFileHandle> file(FileOf(AHandle));
    if (file)
        file->Buffered.reset();
}

bool FileEof(TImagingHandle AHandle) {
    const TBufferedStream& s = *FileOf(AHandle)->Buffered;
    return s.Position() >= s.Size();
}

int64_t FileSeek(TImagingHandle AHandle, int64_t AOffset, TSeekMode AMode) {
    // TSeekMode's values 0, 1 and 2 match the origins TBufferedStream::Seek expects.
    return FileOf(AHandle)->Buffered->Seek(AOffset, static_cast<int32_t>(AMode));
}

int64_t FileTell(TImagingHandle AHandle) {
    return FileOf(AHandle)->Buffered->Position();
}

int64_t FileRead(TImagingHandle AHandle, void* ABuffer, int64_t ACount) {
    return FileOf(AHandle)->Buffered->Read(ABuffer, ACount);
}

int64_t FileWrite(TImagingHandle AHandle, const void* ABuffer, int64_t ACount) {
    return FileOf(AHandle)->Buffered->Write(ABuffer, ACount);
}

// AName is not text here but the stream's pointer, handed back unchanged as the handle.
// StreamClose therefore has nothing to release.
TImagingHandle StreamOpenRead(const char* AName) {
    return const_cast<char*>(AName);
}
TImagingHandle StreamOpenWrite(const char* AName) {
    return const_cast<char*>(AName);
}
void StreamClose(TImagingHandle) {}

bool StreamEof(TImagingHandle AHandle) {
    Platform::TStream* s = StreamOf(AHandle);
    return s->GetPosition() >= s->GetSize();
}

int64_t StreamSeek(TImagingHandle AHandle, int64_t AOffset, TSeekMode AMode) {
    return StreamOf(AHandle)->Seek(AOffset, OriginOf(AMode));
}

int64_t StreamTell(TImagingHandle AHandle) {
    return StreamOf(AHandle)->GetPosition();
}

int64_t StreamRead(TImagingHandle AHandle, void* ABuffer, int64_t ACount) {
    return ACount > 0 ? StreamOf(AHandle)->Read(ABuffer, ACount) : 0;
}

int64_t StreamWrite(TImagingHandle AHandle, const void* ABuffer, int64_t ACount) {
    return ACount > 0 ? StreamOf(AHandle)->Write(ABuffer, ACount) : 0;
}

// As in the stream set, AName carries the pointer, here to a TMemoryIORec.
TImagingHandle MemoryOpenRead(const char* AName) {
    return const_cast<char*>(AName);
}
TImagingHandle MemoryOpenWrite(const char* AName) {
    return const_cast<char*>(AName);
}
void MemoryClose(TImagingHandle) {}

bool MemoryEof(TImagingHandle AHandle) {
    const TMemoryIORec* m = MemoryOf(AHandle);
    return m->Position >= m->Size;
}

int64_t MemorySeek(TImagingHandle AHandle, int64_t AOffset, TSeekMode AMode) {
    TMemoryIORec* m = MemoryOf(AHandle);
    // An unknown mode leaves the position where it is.
    int64_t target = m->Position;
    switch (AMode) {
    case smFromBeginning:
        target = AOffset;
        break;
    case smFromCurrent:
        target = int64_t{m->Position} + AOffset;
        break;
    case smFromEnd:
        target = int64_t{m->Size} + AOffset;
        break;
    }
    // With Size 100, an offset of -150 from the end gives -50 and lands on 0, while 250 from the
    // beginning lands on 100. The sums are 64-bit so they cannot wrap before clamping, and the
    // inner maximum keeps the upper bound from falling below the lower.
    m->Position = static_cast<int32_t>(std::clamp<int64_t>(target, 0, std::max(m->Size, 0)));
    return m->Position;
}

int64_t MemoryTell(TImagingHandle AHandle) {
    return MemoryOf(AHandle)->Position;
}

namespace {

// The number of bytes a transfer may move: with Size 100 and Position 90, a request for 25 gives
// 10. Negative requests give 0.
int64_t MemoryMove(TMemoryIORec* m, int64_t ACount) {
    const int64_t left = int64_t{m->Size} - m->Position;
    return std::clamp<int64_t>(ACount, 0, std::max<int64_t>(left, 0));
}

} // namespace

int64_t MemoryRead(TImagingHandle AHandle, void* ABuffer, int64_t ACount) {
    TMemoryIORec* m = MemoryOf(AHandle);
    const int64_t n = MemoryMove(m, ACount);
    if (n > 0) {
        std::memcpy(ABuffer, m->Data + m->Position, static_cast<size_t>(n));
        m->Position += static_cast<int32_t>(n);
    }
    return n;
}

// The block never grows; a result below ACount tells the caller it was full.
int64_t MemoryWrite(TImagingHandle AHandle, const void* ABuffer, int64_t ACount) {
    TMemoryIORec* m = MemoryOf(AHandle);
    const int64_t n = MemoryMove(m, ACount);
    if (n > 0) {
        std::memcpy(m->Data + m->Position, ABuffer, static_cast<size_t>(n));
        m->Position += static_cast<int32_t>(n);
    }
    return n;
}

// The initialisers are positional and must follow the field order of TIOFunctions. Swapping two of
// the same type, such as the open callbacks, would still compile.
constexpr TIOFunctions OriginalFileIO{FileOpenRead, FileOpenWrite, FileClose, FileEof,
                                      FileSeek,     FileTell,      FileRead,  FileWrite};
// A modifiable copy, set at compile time so that it is already filled when other units' static
// constructors run.
constinit TIOFunctions FileIO = OriginalFileIO;
constexpr TIOFunctions StreamIO{StreamOpenRead, StreamOpenWrite, StreamClose, StreamEof,
                                StreamSeek,     StreamTell,      StreamRead,  StreamWrite};
constexpr TIOFunctions MemoryIO{MemoryOpenRead, MemoryOpenWrite, MemoryClose, MemoryEof,
                                MemorySeek,     MemoryTell,      MemoryRead,  MemoryWrite};

} // namespace Vantrel::Imaging
