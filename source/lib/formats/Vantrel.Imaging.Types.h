// The image library's shared types: the image record, pixel formats and their descriptions, the
// colour records, the library's exception and its precondition check. No code beyond small
// accessors.
//
// Every colour record is stored blue first and read little-endian, so `TColor32Rec::Color()` is
// 0xAARRGGBB. Channel indices used by the operations: 0 blue, 1 green, 2 red, 3 alpha.
#pragma once

#include "platform/runtime/Platform.SysUtils.h"

#include <array>
#include <bit>
#include <bitset>
#include <cstdint>
#include <cstring>
#include <vector>

namespace Vantrel::Imaging {

static_assert(std::endian::native == std::endian::little, "the colour records are read little-endian");

// Pixel formats with fixed values; values missing from the list are no formats.
enum TImageFormat : int32_t {
    ifUnknown = 0,
    ifDefault = 1, // stands for DefaultImageFormat wherever a target format is asked for
    ifIndex8 = 10,
    ifGray8 = 40,
    ifA8Gray8 = 41,
    ifGray16 = 42,
    ifGray32 = 43,
    ifGray64 = 44,
    ifA16Gray16 = 45,
    ifX5R1G1B1 = 80,
    ifR3G3B2 = 81,
    ifR5G6B5 = 82,
    ifA1R5G5B5 = 83,
    ifA4R4G4B4 = 84,
    ifX1R5G5B5 = 85,
    ifX4R4G4B4 = 86,
    ifR8G8B8 = 87,
    ifA8R8G8B8 = 88,
    ifX8R8G8B8 = 89,
    ifR16G16B16 = 90,
    ifA16R16G16B16 = 91,
    ifB16G16R16 = 92,
    ifA16B16G16R16 = 93,
    ifR32F = 170,
    ifA32R32G32B32F = 171,
    ifA32B32G32R32F = 172,
    ifR16F = 173,
    ifA16R16G16B16F = 174,
    ifA16B16G16R16F = 175,
    // Block-compressed ("special") formats.
    ifDXT1 = 220,
    ifDXT3 = 221,
    ifDXT5 = 222,
    ifBTC = 223,
    ifATI1N = 224,
    ifATI2N = 225
};

// Slots of the description table: one per value 0..225.
inline constexpr int ImageFormatCount = 226;

// A set of pixel formats.
class TImageFormats {
public:
    TImageFormats() = default;
    TImageFormats(std::initializer_list<TImageFormat> AFormats) {
        for (TImageFormat f : AFormats)
            Include(f);
    }
    bool Contains(TImageFormat AFormat) const {
        return AFormat >= 0 && AFormat < ImageFormatCount && FBits.test(static_cast<size_t>(AFormat));
    }
    TImageFormats& Include(TImageFormat AFormat) {
        if (AFormat >= 0 && AFormat < ImageFormatCount)
            FBits.set(static_cast<size_t>(AFormat));
        return *this;
    }
    TImageFormats& Exclude(TImageFormat AFormat) {
        if (AFormat >= 0 && AFormat < ImageFormatCount)
            FBits.reset(static_cast<size_t>(AFormat));
        return *this;
    }
    bool Empty() const { return FBits.none(); }
    bool operator==(const TImageFormats&) const = default;

private:
    std::bitset<ImageFormatCount> FBits;
};

struct TColor24Rec {
    uint8_t B = 0, G = 0, R = 0;

    uint8_t& Channels(int AIndex) { return reinterpret_cast<uint8_t*>(this)[AIndex]; }
    uint8_t Channels(int AIndex) const { return reinterpret_cast<const uint8_t*>(this)[AIndex]; }
};

struct TColor32Rec {
    uint8_t B = 0, G = 0, R = 0, A = 0;

    static TColor32Rec FromColor(uint32_t AColor) {
        TColor32Rec c;
        std::memcpy(static_cast<void*>(&c), &AColor, sizeof c);
        return c;
    }
    uint32_t Color() const {
        uint32_t c;
        std::memcpy(&c, this, sizeof c);
        return c;
    }
    void SetColor(uint32_t AColor) { std::memcpy(static_cast<void*>(this), &AColor, sizeof AColor); }
    uint8_t& Channels(int AIndex) { return reinterpret_cast<uint8_t*>(this)[AIndex]; }
    uint8_t Channels(int AIndex) const { return reinterpret_cast<const uint8_t*>(this)[AIndex]; }
    TColor24Rec Color24Rec() const { return {B, G, R}; }
    bool operator==(const TColor32Rec&) const = default;
};

struct TColor48Rec {
    uint16_t B = 0, G = 0, R = 0;

    uint16_t& Channels(int AIndex) { return (&B)[AIndex]; }
    uint16_t Channels(int AIndex) const { return (&B)[AIndex]; }
};

struct TColor64Rec {
    uint16_t B = 0, G = 0, R = 0, A = 0;

    static TColor64Rec FromColor(uint64_t AColor) {
        TColor64Rec c;
        std::memcpy(static_cast<void*>(&c), &AColor, sizeof c);
        return c;
    }
    uint64_t Color() const {
        uint64_t c;
        std::memcpy(&c, this, sizeof c);
        return c;
    }
    void SetColor(uint64_t AColor) { std::memcpy(static_cast<void*>(this), &AColor, sizeof AColor); }
    uint16_t& Channels(int AIndex) { return (&B)[AIndex]; }
    uint16_t Channels(int AIndex) const { return (&B)[AIndex]; }
    TColor48Rec Color48Rec() const { return {B, G, R}; }
    bool operator==(const TColor64Rec&) const = default;
};

struct TColorFPRec {
    float B = 0, G = 0, R = 0, A = 0;

    float& Channels(int AIndex) { return (&B)[AIndex]; }
    float Channels(int AIndex) const { return (&B)[AIndex]; }
};

// IEEE 754 half floats, stored as their bits.
struct TColorHFRec {
    uint16_t B = 0, G = 0, R = 0, A = 0;

    uint16_t& Channels(int AIndex) { return (&B)[AIndex]; }
    uint16_t Channels(int AIndex) const { return (&B)[AIndex]; }
};

static_assert(sizeof(TColor24Rec) == 3 && sizeof(TColor32Rec) == 4 && sizeof(TColor48Rec) == 6 &&
              sizeof(TColor64Rec) == 8 && sizeof(TColorFPRec) == 16 && sizeof(TColorHFRec) == 8);
static_assert(offsetof(TColor64Rec, A) == 6 && offsetof(TColorFPRec, A) == 12 &&
              offsetof(TColorHFRec, A) == 6);

using PPalette32 = TColor32Rec*;

// Reads and writes of stored values (pixels, blocks) at any alignment.
template <class T> T LoadValue(const uint8_t* P) {
    T v;
    std::memcpy(&v, P, sizeof v);
    return v;
}
template <class T> void StoreValue(uint8_t* P, T V) {
    std::memcpy(P, &V, sizeof V);
}
constexpr auto Load16 = LoadValue<uint16_t>;
constexpr auto Load32 = LoadValue<uint32_t>;
constexpr auto Load64 = LoadValue<uint64_t>;
constexpr auto LoadF = LoadValue<float>;
constexpr auto Store16 = StoreValue<uint16_t>;
constexpr auto Store32 = StoreValue<uint32_t>;
constexpr auto Store64 = StoreValue<uint64_t>;
constexpr auto StoreF = StoreValue<float>;

// One image. The record owns Bits and Palette: NewImage allocates them, FreeImage releases them;
// copying the record copies the pointers, not the memory. An all-zero record is the empty image.
// A block image's sides are multiples of 4 when NewImage made it; one read from a file keeps the
// file's picture size (8x34 in DXT1) and its Bits hold the blocks that cover it (2x9).
struct TImageData {
    int32_t Width = 0;
    int32_t Height = 0;
    TImageFormat Format = ifUnknown;
    int32_t Size = 0;             // bytes at Bits
    uint8_t* Bits = nullptr;      // rows top to bottom without gaps; 4x4 blocks for block formats
    PPalette32 Palette = nullptr; // only for formats with palette entries (ifIndex8: 256)
};

// The images of one file: main image, mipmap levels, cube faces, volume slices. Dropping the
// array does not release the images; FreeImagesInArray does.
using TDynImageDataArray = std::vector<TImageData>;

enum TResizeFilter : int32_t { rfNearest = 0, rfBilinear = 1, rfBicubic = 2 };

// Layout of a packed bit-field format: channels packed from the top as A, R, G, B down to bit 0.
struct TPixelFormatInfo {
    uint8_t ABitCount = 0, RBitCount = 0, GBitCount = 0, BBitCount = 0;
    uint32_t ABitMask = 0, RBitMask = 0, GBitMask = 0, BBitMask = 0;
    uint8_t AShift = 0, RShift = 0, GShift = 0, BShift = 0;
    uint8_t ARecDiv = 1, RRecDiv = 1, GRecDiv = 1, BRecDiv = 1;
};
using PPixelFormatInfo = TPixelFormatInfo*;

struct TImageFormatInfo;
using PImageFormatInfo = TImageFormatInfo*;

// Byte counts are 64-bit so that no dimensions can wrap them; an image's Size must still fit 32 bits.
using TFormatGetPixelsSizeFunc = int64_t (*)(TImageFormat AFormat, int32_t AWidth, int32_t AHeight);
using TFormatCheckDimensionsProc = void (*)(TImageFormat AFormat, int32_t& AWidth, int32_t& AHeight);
using TGetPixel32Func = TColor32Rec (*)(const uint8_t* ABits, const TImageFormatInfo* AInfo,
                                        const TColor32Rec* APalette);
using TGetPixelFPFunc = TColorFPRec (*)(const uint8_t* ABits, const TImageFormatInfo* AInfo,
                                        const TColor32Rec* APalette);
using TSetPixel32Proc = void (*)(uint8_t* ABits, const TImageFormatInfo* AInfo, const TColor32Rec* APalette,
                                 const TColor32Rec& AColor);
using TSetPixelFPProc = void (*)(uint8_t* ABits, const TImageFormatInfo* AInfo, const TColor32Rec* APalette,
                                 const TColorFPRec& AColor);

// The description of one pixel format (the table is in Vantrel.Imaging.Formats).
struct TImageFormatInfo {
    TImageFormat Format = ifUnknown;
    char Name[16] = {};        // zero-terminated when shorter
    int32_t BytesPerPixel = 0; // 0 for block formats
    int32_t ChannelCount = 0;
    int32_t PaletteEntries = 0;
    bool HasGrayChannel = false;
    bool HasAlphaChannel = false;
    bool IsFloatingPoint = false;
    bool UsePixelFormat = false; // packed bit-field format described by PixelFormat
    bool IsRBSwapped = false;    // red and blue lie in exchanged places
    TImageFormat RBSwapFormat = ifUnknown;
    bool IsIndexed = false;
    bool IsSpecial = false; // block-compressed
    const TPixelFormatInfo* PixelFormat = nullptr;
    TFormatGetPixelsSizeFunc GetPixelsSize = nullptr;
    TFormatCheckDimensionsProc CheckDimensions = nullptr;
    TGetPixel32Func GetPixel32 = nullptr;
    TGetPixelFPFunc GetPixelFP = nullptr;
    TSetPixel32Proc SetPixel32 = nullptr;
    TSetPixelFPProc SetPixelFP = nullptr;
    TImageFormat SpecialNearestFormat = ifUnknown; // what a block format's blocks decode to
};

using TImageFormatInfoArray = std::array<const TImageFormatInfo*, ImageFormatCount>;

// The library's exception; it carries only a message.
class EImagingError : public Platform::Exception {
public:
    using Platform::Exception::Exception;
};

// A caller's precondition (a programming error when broken): raises Platform::EAssertionFailed
// with AWhat unless ACondition holds.
inline void Require(bool ACondition, const char* AWhat) {
    if (!ACondition)
        throw Platform::EAssertionFailed(AWhat);
}

} // namespace Vantrel::Imaging
