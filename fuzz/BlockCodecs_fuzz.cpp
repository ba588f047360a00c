// The block decoders on arbitrary blocks, then the same image through the conversions a loaded
// block texture meets: decoded to A8R8G8B8, flipped, and encoded again.
// Input: one byte choosing the format, one byte each for the width and height in blocks (1..16),
// then the blocks.
#include "lib/formats/Vantrel.Imaging.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

using namespace Vantrel::Imaging;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
    static const bool started = (InitializeImaging(), true);
    (void)started;
    if (ASize < 3)
        return 0;
    constexpr TImageFormat formats[] = {ifDXT1, ifDXT3, ifDXT5, ifBTC, ifATI1N, ifATI2N};
    const TImageFormat format = formats[AData[0] % 6];
    const int32_t width = (AData[1] % 16 + 1) * 4, height = (AData[2] % 16 + 1) * 4;
    TImageData image{};
    if (!NewImage(width, height, format, image))
        return 0;
    const size_t bytes = std::min(static_cast<size_t>(image.Size), ASize - 3);
    std::memcpy(image.Bits, AData + 3, bytes);
    TImageData copy{};
    CloneImage(image, copy);
    ConvertImage(copy, ifA8R8G8B8);
    FlipImage(image);
    ConvertImage(image, formats[(AData[0] / 6) % 6]);
    FreeImage(copy);
    FreeImage(image);
    return 0;
}
