// The direct conversion loops give the bytes of the per-pixel converters: every pair of
// uncompressed formats on random pixels (random bytes, and for float sources also the values
// around the rounding edges, NaN, infinities and out-of-range values).
#include "ImagingHelpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace ImagingTest;

namespace {

// Enough pixels for the table path of 8- and 16-bit sources.
int64_t PixelCountFor(const TImageFormatInfo* AInfo) {
    return AInfo->BytesPerPixel == 2 ? 140000 : 9000;
}

std::vector<uint8_t> RandomPixels(const TImageFormatInfo* AInfo, uint32_t ASeed) {
    const int64_t PixelCount = PixelCountFor(AInfo);
    std::mt19937 rng(ASeed);
    std::vector<uint8_t> bytes(static_cast<size_t>(PixelCount * AInfo->BytesPerPixel));
    for (uint8_t& b : bytes)
        b = static_cast<uint8_t>(rng());
    if (AInfo->IsFloatingPoint && AInfo->BytesPerPixel == 16) {
        // Channels of interest: halves around every byte step, the ends, and values outside.
        const float special[] = {0.0f,
                                 -0.0f,
                                 1.0f,
                                 -1.0f,
                                 2.0f,
                                 0.5f / 65535.0f,
                                 1.5f / 65535.0f,
                                 std::numeric_limits<float>::quiet_NaN(),
                                 std::numeric_limits<float>::infinity(),
                                 -std::numeric_limits<float>::infinity(),
                                 65534.5f / 65535.0f};
        float* channels = reinterpret_cast<float*>(bytes.data());
        for (int64_t i = 0; i < PixelCount * 4; ++i) {
            const uint32_t pick = rng() % 4;
            if (pick == 0)
                channels[i] = special[rng() % (sizeof special / sizeof special[0])];
            else if (pick == 1)
                channels[i] = (static_cast<float>(rng() % 65536) + 0.5f) / 65535.0f;
            else
                channels[i] = static_cast<float>(rng() % 1000001) / 1000000.0f;
        }
    }
    return bytes;
}

} // namespace

TEST(ConvertDirect, EveryPairGivesThePerPixelBytes) {
    InitializeImaging();
    int direct = 0;
    for (TImageFormat from : UncompressedFormats()) {
        const TImageFormatInfo* src = ImageFormatInfos[static_cast<size_t>(from)];
        if (src->IsIndexed)
            continue;
        const std::vector<uint8_t> pixels = RandomPixels(src, static_cast<uint32_t>(from));
        const int64_t PixelCount = PixelCountFor(src);
        for (TImageFormat to : UncompressedFormats()) {
            const TImageFormatInfo* dst = ImageFormatInfos[static_cast<size_t>(to)];
            if (to == from || dst->IsIndexed)
                continue;
            const size_t size = static_cast<size_t>(PixelCount * dst->BytesPerPixel);
            std::vector<uint8_t> expected(size), got(size);
            const TConvertProc general = GeneralConverter(src, dst);
            general(PixelCount, pixels.data(), expected.data(), src, dst, nullptr, nullptr);
            if (!ConvertDirect(PixelCount, pixels.data(), got.data(), src, dst, general))
                continue;
            ++direct;
            EXPECT_TRUE(got == expected) << src->Name << " -> " << dst->Name;
        }
    }
    // The pairs the direct loops serve (8-bit channels, packed and gray sources, four floats).
    EXPECT_GT(direct, 100);
    FinalizeImaging();
}
