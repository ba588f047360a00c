// Shared pieces of the package tests: the test pictures of tests/data/assets and how to read their
// pixels.
#pragma once

#include "platform/io/Platform.Graphics.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace AssetHelpers {

inline const std::string DataDir = std::string(VANTREL_TEST_DATA_DIR) + "/assets/";

// 0xRRGGBB of a pixel (bitmaps keep BGRA).
inline uint32_t Rgb(const Platform::TBitmap& ABitmap, int AX, int AY) {
    const uint8_t* pixel = &ABitmap.Bits()[(static_cast<size_t>(AY) * ABitmap.Width() + AX) * 4];
    return uint32_t(pixel[2]) << 16 | uint32_t(pixel[1]) << 8 | pixel[0];
}

// brick.png and its DDS and TGA copies: 8 x 8, the first column green, the rest of the upper half
// red, the lower half blue (make-assets.sh).
inline void ExpectBrick(const Platform::TBitmap* ABitmap) {
    ASSERT_NE(ABitmap, nullptr);
    ASSERT_EQ(ABitmap->Width(), 8);
    ASSERT_EQ(ABitmap->Height(), 8);
    EXPECT_EQ(Rgb(*ABitmap, 0, 0), 0x00FF00u);
    EXPECT_EQ(Rgb(*ABitmap, 5, 1), 0xFF0000u);
    EXPECT_EQ(Rgb(*ABitmap, 5, 6), 0x0000FFu);
}

} // namespace AssetHelpers
