// Pictures a rendering test draws, written for a person to look at: PNG files named after the
// test in the folder VANTREL_TEST_PICTURES names, else "pictures" in the working folder (ctest's
// is the build's tests folder).
#pragma once

#include "platform/io/Platform.Graphics.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace VantrelTest {

inline std::filesystem::path TestPicturePath(const std::string& ATag) {
    const char* folder = std::getenv("VANTREL_TEST_PICTURES");
    std::filesystem::path path = folder && *folder ? folder : "pictures";
    std::string name = "picture";
    if (const auto* test = ::testing::UnitTest::GetInstance()->current_test_info())
        name = std::string(test->test_suite_name()) + "." + test->name();
    for (char& c : name)
        if (c == '/')
            c = '_';
    std::filesystem::create_directories(path);
    return path / (name + (ATag.empty() ? "" : "-" + ATag) + ".png");
}

// Writes ABitmap as the test's picture ATag; a picture that cannot be written fails nothing.
inline void WriteTestPicture(const Platform::TBitmap& ABitmap, const std::string& ATag) {
    try {
        ABitmap.SaveToFile(TestPicturePath(ATag).string());
    } catch (...) {
    }
}

// The green level of ABitmap around AAt, 3 x 3 pixels averaged: how lit a grey or white surface
// shows there. A probe that leaves the picture fails the test.
inline double GreenLevelAround(Platform::TBitmap& ABitmap, const Platform::TPointF& AAt) {
    Platform::TBitmapData data;
    EXPECT_TRUE(ABitmap.Map(Platform::TMapAccess::Read, data));
    if (!data.Data)
        return 0;
    double sum = 0;
    int count = 0;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            const int x = int(AAt.X) + dx, y = int(AAt.Y) + dy;
            if (x < 0 || y < 0 || x >= ABitmap.Width() || y >= ABitmap.Height())
                continue;
            sum += (data.GetPixel(x, y) >> 8) & 0xFF;
            ++count;
        }
    ABitmap.Unmap(data);
    EXPECT_EQ(count, 9) << "the probe shows in the frame";
    return count ? sum / count : 0;
}

// Writes the RGBA rows of a GL target (bottom row first) as the test's picture ATag.
inline void WriteTestPicture(int AWidth, int AHeight, const std::uint8_t* ARows, const std::string& ATag) {
    Platform::TBitmap bitmap(AWidth, AHeight);
    Platform::TBitmapData data;
    if (!bitmap.Map(Platform::TMapAccess::Write, data))
        return;
    for (int y = 0; y < AHeight; ++y)
        for (int x = 0; x < AWidth; ++x) {
            const std::uint8_t* p = ARows + (std::size_t(AHeight - 1 - y) * AWidth + x) * 4;
            data.SetPixel(x, y,
                          Platform::TAlphaColor(p[3]) << 24 | Platform::TAlphaColor(p[0]) << 16 |
                              Platform::TAlphaColor(p[1]) << 8 | p[2]);
        }
    bitmap.Unmap(data);
    WriteTestPicture(bitmap, ATag);
}

} // namespace VantrelTest
