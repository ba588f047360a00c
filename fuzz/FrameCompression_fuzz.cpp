// The frame stream codec on arbitrary bytes: the first four bytes give the size the frame should
// inflate to (or none), the rest is the stream. Inflating either gives exactly that many bytes or
// raises; the bytes that come out compress and inflate back to themselves.
#include "lib/context/Vantrel.Context.FrameCompression.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

using namespace Vantrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
    if (ASize < 4)
        return 0;
    std::uint32_t header;
    std::memcpy(&header, AData, 4);
    // Up to 4 MiB expected; the top bit asks for no expected size.
    const std::int64_t expected = (header & 0x80000000u) ? -1 : std::int64_t(header & 0x3FFFFF);
    Platform::TBytesStream stream(std::vector<uint8_t>(AData + 4, AData + ASize));
    try {
        const auto inflated = TAnimationFrameCompression::Decompress(stream, expected);
        if (expected >= 0 && inflated->GetSize() != expected)
            __builtin_trap();
        const auto again = TAnimationFrameCompression::Compress(inflated->Memory(), inflated->GetSize());
        const auto back = TAnimationFrameCompression::Decompress(*again, inflated->GetSize());
        if (back->GetSize() != inflated->GetSize() ||
            std::memcmp(back->Memory(), inflated->Memory(), std::size_t(inflated->GetSize())) != 0)
            __builtin_trap();
    } catch (const EFrameCompressionError&) {
    }
    return 0;
}
