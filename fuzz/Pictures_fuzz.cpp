// Picture decoding from memory and from a stream: either both refuse the input or both give the
// same picture, pixel for pixel (uninitialised memory reaching the pixels would differ).
#include "platform/io/Platform.Graphics.h"
#include "platform/runtime/Platform.Streams.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
    Platform::TBitmap fromMemory;
    bool memoryRefused = false;
    try {
        fromMemory.LoadFromMemory(AData, ASize);
    } catch (const Platform::EBitmapCodecError&) {
        memoryRefused = true;
    }
    Platform::TBitmap fromStream;
    bool streamRefused = false;
    try {
        Platform::TMemoryStream stream;
        stream.WriteBuffer(AData, static_cast<std::int64_t>(ASize));
        stream.SetPosition(0);
        fromStream.LoadFromStream(stream);
    } catch (const Platform::EBitmapCodecError&) {
        streamRefused = true;
    }
    if (memoryRefused != streamRefused || fromMemory.Width() != fromStream.Width() ||
        fromMemory.Height() != fromStream.Height() || fromMemory.Bits() != fromStream.Bits())
        std::abort();
    return 0;
}
