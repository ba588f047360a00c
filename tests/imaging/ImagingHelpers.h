// Shared helpers of the image library's tests.
#pragma once

#include "lib/formats/Vantrel.Imaging.Formats.h"
#include "lib/formats/Vantrel.Imaging.h"

#include "MemoryBound.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace ImagingTest {

using namespace Vantrel::Imaging;

// An image released at the end of the scope.
struct TImage {
    TImageData D;
    TImage() = default;
    TImage(int32_t AWidth, int32_t AHeight, TImageFormat AFormat) { NewImage(AWidth, AHeight, AFormat, D); }
    TImage(const TImage&) = delete;
    TImage& operator=(const TImage&) = delete;
    ~TImage() { FreeImage(D); }
};

// The images a format read, released at the end of the scope; Result is what the read answered.
struct TLoadedImages {
    TDynImageDataArray Images;
    bool Result = false;
    ~TLoadedImages() { FreeImagesInArray(Images); }
    const TImageData& Image() const { return Images.at(0); }
};

inline std::unique_ptr<TLoadedImages> LoadFromBytes(TImageFileFormat& AFormat,
                                                    const std::vector<uint8_t>& ABytes) {
    auto loaded = std::make_unique<TLoadedImages>();
    loaded->Result =
        AFormat.LoadFromMemory(ABytes.data(), static_cast<int32_t>(ABytes.size()), loaded->Images);
    return loaded;
}

// The file AFormat writes of AImages (up to 1 MB); the test fails when the write does.
inline std::vector<uint8_t> SaveToBytes(TImageFileFormat& AFormat, const TDynImageDataArray& AImages) {
    std::vector<uint8_t> block(1 << 20);
    int32_t size = static_cast<int32_t>(block.size());
    EXPECT_TRUE(AFormat.SaveToMemory(block.data(), size, AImages));
    block.resize(static_cast<size_t>(size));
    return block;
}

inline void FillRandom(TImageData& AImage, uint32_t ASeed) {
    std::mt19937 rng(ASeed);
    for (int32_t i = 0; i < AImage.Size; ++i)
        AImage.Bits[i] = static_cast<uint8_t>(rng());
}

// What loading ABytes with AFormat ends in, within 64 MB of memory: the error's message, "loaded" or
// "not loaded".
inline std::string BoundedLoad(TImageFileFormat& AFormat, const std::vector<uint8_t>& ABytes) {
    return TestSupport::WithinMemory(64 << 20, [&]() -> std::string {
        TDynImageDataArray images;
        try {
            const bool loaded =
                AFormat.LoadFromMemory(ABytes.data(), static_cast<int32_t>(ABytes.size()), images);
            FreeImagesInArray(images);
            return loaded ? "loaded" : "not loaded";
        } catch (const EImagingError& error) {
            return error.what();
        }
    });
}

template <class T> T PixelAt(const TImageData& AImage, int64_t AIndex) {
    T v;
    std::memcpy(&v, AImage.Bits + AIndex * static_cast<int64_t>(sizeof(T)), sizeof v);
    return v;
}

// The 27 formats that are not block-compressed.
inline std::vector<TImageFormat> UncompressedFormats() {
    std::vector<TImageFormat> result;
    for (int f = 0; f < ImageFormatCount; ++f) {
        const TImageFormatInfo* info = ImageFormatInfos[static_cast<size_t>(f)];
        if (info && f != ifDefault && !info->IsSpecial)
            result.push_back(static_cast<TImageFormat>(f));
    }
    return result;
}

} // namespace ImagingTest
