/*
 * Checks the pixel format table, the size rules, image conversion, the per-pixel accessors, small
 * helpers and the half-float routines. The table comes first because the later tests read it to
 * choose formats and to know what each one can hold. Conversion runs from a list of single pixels
 * with the exact bytes expected, so a change in rounding or in the path taken shows up at once.
 * The half-float tests go from known values to every 16-bit pattern and then to two million
 * generated floats compared with _Float16. The tests share no changing state and can run in any
 * order.
 */
#include "ImagingHelpers.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <set>
#include <string>

using namespace ImagingTest;

namespace {

TEST(FormatTable, DescriptionsAgreeWithThemselves) {
    int described = 0;
    std::set<std::string> names;
    // Goes through every slot. A null slot is an id without a format, which is legal and skipped.
    for (int f = 0; f < ImageFormatCount; ++f) {
        const TImageFormatInfo* info = ImageFormatInfos[static_cast<size_t>(f)];
        if (!info)
            continue;
        ++described;
        const auto format = static_cast<TImageFormat>(f);
        SCOPED_TRACE(GetFormatName(format));
        // The default format shares the description of ifA8R8G8B8, so its Format field and name
        // would fail the checks below. It has already been counted, so the total of 34 includes
        // it.
        if (f == ifDefault) {
            EXPECT_EQ(info, ImageFormatInfos[ifA8R8G8B8]);
            continue;
        }
        EXPECT_EQ(info->Format, format);
        // insert reports false for a name already present, so two formats cannot share one.
        EXPECT_TRUE(names.insert(GetFormatName(format)).second);
        EXPECT_TRUE(IsImageFormatValid(format));
        EXPECT_EQ(info->PaletteEntries, info->IsIndexed ? 256 : 0);
        EXPECT_EQ(info->IsIndexed, format == ifIndex8);
        EXPECT_EQ(info->UsePixelFormat, info->PixelFormat != nullptr);
        if (info->IsSpecial) {
            EXPECT_EQ(info->BytesPerPixel, 0);
            EXPECT_TRUE(!info->GetPixel32 && !info->SetPixel32 && !info->GetPixelFP && !info->SetPixelFP);
            const TImageFormatInfo* nearest = ImageFormatInfos[info->SpecialNearestFormat];
            ASSERT_NE(nearest, nullptr);
            EXPECT_FALSE(nearest->IsSpecial);
            // Block formats work in 4 x 4 blocks, so 5 x 9 rounds up to 8 x 12, which is 2 x 3
            // blocks.
            int32_t w = 5, h = 9;
            info->CheckDimensions(format, w, h);
            EXPECT_EQ(w, 8);
            EXPECT_EQ(h, 12);
            const int64_t blockBytes = format == ifBTC ? 4 : (format == ifDXT1 || format == ifATI1N) ? 8 : 16;
            // Gets the unrounded 5 x 9, so the size function must round by itself. For ifDXT1 that
            // makes 6 blocks of 8 bytes, 48 in all.
            EXPECT_EQ(info->GetPixelsSize(format, 5, 9), 2 * 3 * blockBytes);
        } else {
            EXPECT_GT(info->BytesPerPixel, 0);
            EXPECT_TRUE(info->GetPixel32 && info->SetPixel32 && info->GetPixelFP && info->SetPixelFP);
            EXPECT_EQ(info->SpecialNearestFormat, ifUnknown);
            // 65536 x 65536 is 2^32 pixels, which shows that the size is worked out in 64 bits.
            // Plain formats must leave the dimensions alone.
            for (auto [w, h] : {std::pair{1, 1}, std::pair{5, 3}, std::pair{65536, 65536}}) {
                int32_t cw = w, ch = h;
                info->CheckDimensions(format, cw, ch);
                EXPECT_EQ(cw, w);
                EXPECT_EQ(ch, h);
                EXPECT_EQ(info->GetPixelsSize(format, w, h), int64_t(w) * h * info->BytesPerPixel);
            }
        }
        if (info->RBSwapFormat != ifUnknown) {
            const TImageFormatInfo* twin = ImageFormatInfos[info->RBSwapFormat];
            ASSERT_NE(twin, nullptr);
            // The link has to run both ways, and exactly one of the two carries the swapped flag.
            EXPECT_EQ(twin->RBSwapFormat, format);
            EXPECT_NE(twin->IsRBSwapped, info->IsRBSwapped);
            EXPECT_EQ(twin->BytesPerPixel, info->BytesPerPixel);
            EXPECT_EQ(twin->HasAlphaChannel, info->HasAlphaChannel);
            EXPECT_EQ(twin->IsFloatingPoint, info->IsFloatingPoint);
        } else {
            EXPECT_FALSE(info->IsRBSwapped);
        }
        if (const TPixelFormatInfo* pf = info->PixelFormat) {
            const uint32_t all = pf->ABitMask | pf->RBitMask | pf->GBitMask | pf->BBitMask;
            const int bits = pf->ABitCount + pf->RBitCount + pf->GBitCount + pf->BBitCount;
            EXPECT_EQ(std::popcount(pf->ABitMask) + std::popcount(pf->RBitMask) +
                          std::popcount(pf->GBitMask) + std::popcount(pf->BBitMask),
                      bits); // no two channels share a bit
            // Together with the count above this means the channels fill the lowest bits without
            // gaps or overlap. ifX1R5G5B5 has 15 bits and so 0x7FFF.
            EXPECT_EQ(all, (uint32_t(1) << bits) - 1);
            // May be smaller than the pixel, since the X formats leave bits unused.
            EXPECT_LE(bits, 8 * info->BytesPerPixel);
            EXPECT_EQ(info->HasAlphaChannel, pf->ABitCount > 0);
        }
    }
    EXPECT_EQ(described, 34);
    EXPECT_FALSE(IsImageFormatValid(static_cast<TImageFormat>(226)));
    EXPECT_FALSE(IsImageFormatValid(static_cast<TImageFormat>(-1)));
}

TEST(FormatTable, PackedMasks) {
    struct TCase {
        TImageFormat Format;
        uint32_t A, R, G, B;
    } cases[] = {
        {ifR3G3B2, 0, 0xE0, 0x1C, 0x03},
        {ifX5R1G1B1, 0, 0x04, 0x02, 0x01},
        {ifR5G6B5, 0, 0xF800, 0x07E0, 0x001F},
        {ifA1R5G5B5, 0x8000, 0x7C00, 0x03E0, 0x001F},
        {ifA4R4G4B4, 0xF000, 0x0F00, 0x00F0, 0x000F},
        {ifX1R5G5B5, 0, 0x7C00, 0x03E0, 0x001F},
        {ifX4R4G4B4, 0, 0x0F00, 0x00F0, 0x000F},
    };
    for (const TCase& c : cases) {
        const TPixelFormatInfo* pf = ImageFormatInfos[c.Format]->PixelFormat;
        ASSERT_NE(pf, nullptr);
        EXPECT_EQ(pf->ABitMask, c.A);
        EXPECT_EQ(pf->RBitMask, c.R);
        EXPECT_EQ(pf->GBitMask, c.G);
        EXPECT_EQ(pf->BBitMask, c.B);
    }
    // The counts are given as alpha, red, green, blue. Alpha sits above 5 + 5 + 5 bits and red
    // above 5 + 5, and the largest 5-bit value is 31.
    const TPixelFormatInfo p = PixelFormat(1, 5, 5, 5);
    EXPECT_EQ(p.AShift, 15);
    EXPECT_EQ(p.RShift, 10);
    EXPECT_EQ(p.RRecDiv, 31);
    // A channel without bits gets 1, where 2^0 - 1 would give 0.
    EXPECT_EQ(PixelFormat(0, 5, 6, 5).ARecDiv, 1);
}

TEST(SizeRules, BlockSizesAndOverflow) {
    // 5 x 3 covers two blocks, at 8 bytes each for ifDXT1 and 16 each for ifDXT5.
    EXPECT_EQ(GetDXTPixelsSize(ifDXT1, 5, 3), 16);
    EXPECT_EQ(GetDXTPixelsSize(ifDXT5, 5, 3), 32);
    EXPECT_EQ(GetBTCPixelsSize(ifBTC, 8, 8), 16);
    EXPECT_EQ(GetDXTPixelsSize(ifATI2N, 4, 4), 16);
    // The true product is about 7.4 x 10^19, more than int64_t can hold, so the result stops at
    // the maximum and does not wrap.
    EXPECT_EQ(GetStdPixelsSize(ifA32R32G32B32F, 2147483647, 2147483647), std::numeric_limits<int64_t>::max());
    // Two negative sides multiply to a positive number, so the signs have to be checked before the
    // product.
    EXPECT_EQ(GetStdPixelsSize(ifA8R8G8B8, -2, -2), 0);
    // Rounding this width up would give 2147483648, which does not fit in int32_t. The test asks
    // only for a multiple of 4.
    int32_t w = 2147483647, h = 1;
    CheckDXTDimensions(ifDXT1, w, h);
    EXPECT_EQ(w % 4, 0);
    EXPECT_EQ(h, 4);
}

// One pixel before and after a conversion, as raw bytes in memory order. What goes into the trace,
// so a failure names its case.
struct TConversionCase {
    const char* What;
    TImageFormat From;
    std::vector<uint8_t> Pixel;
    TImageFormat To;
    std::vector<uint8_t> Expected;
};

// Gives the floats as they lie in memory, four bytes each, in the order listed.
std::vector<uint8_t> Bytes(std::initializer_list<float> AValues) {
    std::vector<uint8_t> result(AValues.size() * 4);
    std::memcpy(result.data(), std::data(AValues), result.size());
    return result;
}

TEST(ConvertImage, ExactResultsOfTheArithmetic) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Bytes run from the lowest address, so ifA8R8G8B8 lists blue, green, red, alpha. Going from
    // 16 to 8 bits divides by 257 and truncates: 65280 / 257 is 254.007, hence 254. The path
    // matters too: gray 128 becomes 128 x 256 = 0x8000 on the fast path but 128 x 65535 / 255 =
    // 0x8080 through the gray form. In the gray case with NaN and infinities only green survives
    // the clamp, and 0.587 x 255 = 149.7 gives 149.
    const TConversionCase cases[] = {
        {"a 5-bit channel expands to 65280, so white gives 254",
         ifA1R5G5B5,
         {0xFF, 0xFF},
         ifA8R8G8B8,
         {254, 254, 254, 254}},
        {"white packs to all bits", ifA8R8G8B8, {255, 255, 255, 255}, ifR5G6B5, {0xFF, 0xFF}},
        {"R8G8B8 gains opaque alpha", ifR8G8B8, {1, 2, 3}, ifA8R8G8B8, {1, 2, 3, 255}},
        {"A8R8G8B8 drops alpha", ifA8R8G8B8, {1, 2, 3, 4}, ifR8G8B8, {1, 2, 3}},
        {"X8R8G8B8 reads opaque", ifX8R8G8B8, {1, 2, 3, 77}, ifA8R8G8B8, {1, 2, 3, 255}},
        {"Gray8 to Gray16 is x256 on the fast path", ifGray8, {128}, ifGray16, {0x00, 0x80}},
        {"Gray8 through the gray form is x65535 div 255",
         ifGray8,
         {128},
         ifA16Gray16,
         {0x80, 0x80, 0xFF, 0xFF}},
        {"Gray16 to Gray8 is shr 8", ifGray16, {0xFF, 0x80}, ifGray8, {128}},
        {"Gray16 to Index8 keeps the top byte", ifGray16, {0xCD, 0xAB}, ifIndex8, {0xAB}},
        {"Gray32 keeps its top word in Gray16", ifGray32, {0x11, 0x22, 0x33, 0x44}, ifGray16, {0x33, 0x44}},
        {"red weighs 0.299 on the 8-bit path", ifA8R8G8B8, {0, 0, 255, 9}, ifGray8, {76}},
        {"red weighs 0.299 on the 16-bit path",
         ifA16R16G16B16,
         {0, 0, 0, 0, 0xFF, 0xFF, 0xE8, 0x03},
         ifA8Gray8,
         {76, 3}},
        {"R3G3B2 red reads 254, alpha opaque", ifR3G3B2, {0xE0}, ifA8R8G8B8, {0, 0, 254, 255}},
        {"R5G6B5 white to X1R5G5B5", ifR5G6B5, {0xFF, 0xFF}, ifX1R5G5B5, {0xFF, 0x7F}},
        // 0.5 becomes 32768 (halves to even), which truncates to 127 in 8 bits.
        {"floats clamp and pass the 16-bit form",
         ifA32R32G32B32F,
         Bytes({0.5f, -1.0f, 2.0f, 1.0f}),
         ifA8R8G8B8,
         {127, 0, 255, 255}},
        {"NaN and infinities clamp before rounding",
         ifA32R32G32B32F,
         Bytes({nan, inf, -inf, nan}),
         ifA8R8G8B8,
         {0, 255, 0, 0}},
        {"NaN and infinities clamp to 16 bits",
         ifA32R32G32B32F,
         Bytes({nan, inf, -inf, nan}),
         ifA16R16G16B16,
         {0, 0, 0xFF, 0xFF, 0, 0, 0, 0}},
        {"NaN and infinities clamp to gray",
         ifA32R32G32B32F,
         Bytes({nan, inf, -inf, inf}),
         ifA8Gray8,
         {149, 255}},
        {"R32F NaN gives black", ifR32F, Bytes({nan}), ifGray16, {0, 0}},
        {"full 16-bit red is 1.0 as a half", ifA8R8G8B8, {0, 0, 255, 255}, ifR16F, {0x00, 0x3C}},
        {"the half twin stores red first",
         ifA16B16G16R16F,
         {0x00, 0x3C, 0, 0, 0, 0, 0x00, 0x3C},
         ifA8R8G8B8,
         {0, 0, 255, 255}},
    };
    for (const TConversionCase& c : cases) {
        SCOPED_TRACE(c.What);
        TImage image(1, 1, c.From);
        // Must hold before the memcpy below, which would otherwise run over or leave part of the
        // pixel unset.
        ASSERT_EQ(static_cast<size_t>(image.D.Size), c.Pixel.size());
        std::memcpy(image.D.Bits, c.Pixel.data(), c.Pixel.size());
        ASSERT_TRUE(ConvertImage(image.D, c.To));
        // Checks the size first, so that a wrong target format is reported as such and not as
        // wrong bytes.
        ASSERT_EQ(static_cast<size_t>(image.D.Size), c.Expected.size());
        EXPECT_EQ(std::vector<uint8_t>(image.D.Bits, image.D.Bits + image.D.Size), c.Expected);
    }
}

TEST(ConvertImage, IndexedImagesReadTheirPalette) {
    TImage image(2, 1, ifIndex8);
    image.D.Bits[0] = 0;
    image.D.Bits[1] = 5;
    // The entry is written blue, green, red, alpha, which is why the pixel reads 0x80FF140A as one
    // number below.
    image.D.Palette[5] = {10, 20, 255, 128};
    TImage wide;
    // Cloned before the conversion, which works in place and would destroy the indexed source
    // needed for the second path.
    ASSERT_TRUE(CloneImage(image.D, wide.D));

    ASSERT_TRUE(ConvertImage(image.D, ifA8R8G8B8));
    EXPECT_EQ(PixelAt<uint32_t>(image.D, 1), 0x80FF140Au);
    // The new format has no palette, so the old one must be gone.
    EXPECT_EQ(image.D.Palette, nullptr);

    // The general path scales palette bytes by 256.
    ASSERT_TRUE(ConvertImage(wide.D, ifA16R16G16B16));
    // Each pixel has four 16-bit channels, so 4 is the blue of the second pixel, 6 its red and 7
    // its alpha.
    EXPECT_EQ(PixelAt<uint16_t>(wide.D, 4), 10 * 256);
    EXPECT_EQ(PixelAt<uint16_t>(wide.D, 6), 255 * 256);
    EXPECT_EQ(PixelAt<uint16_t>(wide.D, 7), 128 * 256);

    TImage gray(3, 1, ifGray8);
    gray.D.Bits[2] = 99;
    // The values stay as they are and become indices into a gray ramp, where entry n is n, n, n
    // and opaque.
    ASSERT_TRUE(ConvertImage(gray.D, ifIndex8));
    EXPECT_EQ(gray.D.Bits[2], 99);
    EXPECT_EQ(gray.D.Palette[99], (TColor32Rec{99, 99, 99, 255}));
}

// Reading and writing through each format's stored accessors keeps 8-bit colours where the
// format holds 8 bits or more per channel.
TEST(Accessors, ThirtyTwoBitRoundTrips) {
    const TColor32Rec colour{12, 200, 77, 130};
    for (TImageFormat f : UncompressedFormats()) {
        const TImageFormatInfo* info = ImageFormatInfos[f];
        // Left out because the comparisons below are exact and per channel: packed formats hold
        // too few bits, half formats have routines tested further down, and ifIndex8 needs a
        // palette and is checked after the loop.
        if (info->UsePixelFormat || info->IsIndexed || f == ifA16R16G16B16F || f == ifA16B16G16R16F ||
            f == ifR16F)
            continue;
        SCOPED_TRACE(info->Name);
        // 16 bytes hold the widest pixel, four 32-bit floats.
        uint8_t pixel[16] = {};
        info->SetPixel32(pixel, info, nullptr, colour);
        const TColor32Rec back = info->GetPixel32(pixel, info, nullptr);
        if (info->HasGrayChannel) {
            // The colour is blue 12, green 200, red 77, so the sum is 141.8 and rounds to 142. The
            // gray must come back in the colour channels.
            const uint8_t gray =
                static_cast<uint8_t>(std::nearbyint(0.299f * 77 + 0.587f * 200 + 0.114f * 12));
            EXPECT_EQ(back.R, gray);
            EXPECT_EQ(back.B, gray);
        } else if (f == ifR32F) {
            EXPECT_EQ(back.R, colour.R);
        } else {
            EXPECT_EQ(back.Color24Rec().R, colour.R);
            EXPECT_EQ(back.G, colour.G);
            EXPECT_EQ(back.B, colour.B);
        }
        // A format without alpha reads as opaque, whatever was written to it.
        EXPECT_EQ(back.A, info->HasAlphaChannel ? colour.A : 255);

        const TColorFPRec fp{0.25f, 0.5f, 1.0f, 0.75f};
        info->SetPixelFP(pixel, info, nullptr, fp);
        const TColorFPRec fpBack = info->GetPixelFP(pixel, info, nullptr);
        // Gray formats store a weighted sum, so the red of 1.0 cannot come back from them.
        if (!info->HasGrayChannel) {
            EXPECT_NEAR(fpBack.R, 1.0f, 1e-6f);
        }
        // An 8-bit alpha cannot hold 0.75 exactly, as 0.75 x 255 is 191.25. One step of 1/255 is
        // therefore allowed.
        EXPECT_NEAR(fpBack.A, info->HasAlphaChannel ? 0.75f : 1.0f, 1.0f / 255);
    }
    TColor32Rec palette[256] = {};
    palette[7] = colour;
    const TImageFormatInfo* index8 = ImageFormatInfos[ifIndex8];
    uint8_t index = 0;
    // Writing to an indexed pixel looks the colour up in the palette. Only entry 7 differs from
    // zero, so 7 is the match.
    index8->SetPixel32(&index, index8, palette, colour);
    EXPECT_EQ(index, 7);
    EXPECT_EQ(index8->GetPixel32(&index, index8, palette), colour);
}

TEST(Helpers, PixelCopiesPaddingAndAlphaBits) {
    const uint8_t source[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    for (int bpp : {1, 2, 3, 4, 5, 6, 8, 16}) {
        uint8_t target[16] = {};
        CopyPixel(source, target, bpp);
        // 5 is not a supported pixel size, and then nothing may be copied.
        const int copied = bpp == 5 ? 0 : bpp;
        EXPECT_EQ(std::memcmp(target, source, static_cast<size_t>(copied)), 0) << bpp;
        // The byte just behind the pixel must still be zero, which catches a copy that is too
        // wide. With 16 bytes there is none behind, so the last one is checked instead.
        EXPECT_EQ(target[copied == 16 ? 15 : copied], copied == 16 ? 16 : 0) << bpp;
    }
    // Two rows of two 3-byte pixels, each row padded to 8 bytes.
    const uint8_t padded[16] = {1, 2, 3, 4, 5, 6, 0xEE, 0xEE, 7, 8, 9, 10, 11, 12, 0xEE, 0xEE};
    uint8_t packed[12] = {};
    RemovePadBytes(padded, packed, 2, 2, 3, 8);
    const uint8_t expected[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    EXPECT_EQ(std::memcmp(packed, expected, 12), 0);

    // Only the top bit counts as alpha. The first two values have it clear, so the answer changes
    // only when the count takes in the third.
    const uint16_t opaque[] = {0x7FFF, 0x1234, 0x8000};
    EXPECT_FALSE(Has16BitImageAlpha(2, opaque));
    EXPECT_TRUE(Has16BitImageAlpha(3, opaque));

    TDynImageDataArray images(2);
    NewImage(2, 2, ifGray8, images[0]);
    NewImage(1, 1, ifIndex8, images[1]);
    EXPECT_TRUE(TestImagesInArray(images));
    FreeImagesInArray(images);
    EXPECT_TRUE(images.empty());
}

TEST(HalfFloats, KnownValues) {
    EXPECT_EQ(FloatToHalf(1.0f), 0x3C00);
    EXPECT_EQ(FloatToHalf(65504.0f), 0x7BFF);
    // 65504 is the largest finite half. 65520 lies midway between it and 65536 and goes up to
    // infinity.
    EXPECT_EQ(FloatToHalf(65520.0f), 0x7C00);
    EXPECT_EQ(FloatToHalf(-65520.0f), 0xFC00);
    EXPECT_EQ(FloatToHalf(-1e-10f), 0x0000);
    EXPECT_EQ(FloatToHalf(-0.0f), 0x0000);
    // Rounding carries out of the fraction into the exponent, so the result is exactly 2.0.
    EXPECT_EQ(FloatToHalf(1.9999f), 0x4000);
    EXPECT_EQ(FloatToHalf(std::ldexp(1.0f, -25)), 0x0001); // a tie rounds up, not to even
    EXPECT_EQ(FloatToHalf(-std::numeric_limits<float>::infinity()), 0xFC00);
    EXPECT_EQ(FloatToHalf(std::bit_cast<float>(0x7F800001u)) & 0x7C00, 0x7C00);
    // The only fraction bit set is the lowest, which narrowing shifts out. Some bit must be set
    // again, or the NaN would turn into infinity.
    EXPECT_NE(FloatToHalf(std::bit_cast<float>(0x7F800001u)) & 0x3FF, 0); // still a NaN
    EXPECT_EQ(HalfToFloat(0x0001), std::ldexp(1.0f, -24));
    // Compared as bits because -0.0 == 0.0 holds. Widening keeps the sign of zero, while narrowing
    // drops it.
    EXPECT_EQ(std::bit_cast<uint32_t>(HalfToFloat(0x8000)), 0x80000000u);
    EXPECT_TRUE(std::isnan(HalfToFloat(0x7E00)));
    EXPECT_EQ(HalfToFloat(0xFC00), -std::numeric_limits<float>::infinity());
}

TEST(HalfFloats, EveryHalfSurvivesTheRoundTrip) {
    // The counter is wider than 16 bits because a uint16_t would wrap at 0xFFFF and the loop would
    // not end.
    for (uint32_t h = 0; h <= 0xFFFF; ++h) {
        // All exponent bits set with a fraction other than zero. NaNs are skipped because they
        // compare unequal even to themselves.
        const bool nan = (h & 0x7C00) == 0x7C00 && (h & 0x3FF) != 0;
        // Negative zero narrows to +0 by design: values too small for a half lose their sign.
        if (nan || h == 0x8000)
            continue;
        ASSERT_EQ(FloatToHalf(HalfToFloat(static_cast<uint16_t>(h))), h) << std::hex << h;
        ASSERT_EQ(HalfToFloat(static_cast<uint16_t>(h)),
                  static_cast<float>(std::bit_cast<_Float16>(uint16_t(h))));
    }
}

// Away from exact ties, narrowing agrees with the compiler's IEEE half type.
TEST(HalfFloats, NarrowingAgreesWithTheCompilersHalfType) {
    // A fixed start makes the sequence the same on every run. The multiplication wraps at 32 bits,
    // which is well defined for unsigned numbers.
    uint32_t state = 12345;
    for (int i = 0; i < 2000000; ++i) {
        // The sign and fraction come straight from the state, and the exponent field is 96 to 145,
        // so magnitudes run from 2^-31 to just under 2^19. Halves span 2^-24 to 65504, which puts
        // values on both sides of that range.
        state = state * 1664525u + 1013904223u;
        // Exponents around the half range, including subnormals and overflow.
        const uint32_t bits = (state & 0x807FFFFFu) | ((96u + (state >> 8) % 50u) << 23);
        const float value = std::bit_cast<float>(bits);
        const _Float16 reference = static_cast<_Float16>(value);
        const uint16_t ours = FloatToHalf(value);
        const uint16_t theirs = std::bit_cast<uint16_t>(reference);
        if (ours == theirs)
            continue;
        // Only exact ties may differ: the value lies halfway between two neighbouring halves.
        const float a = HalfToFloat(ours), b = HalfToFloat(theirs);
        // FloatToHalf rounds ties up while _Float16 rounds them to even: 1 + 2^-11 gives 0x3C01
        // here and 0x3C00 there, and their mean is the value itself. The last clause covers tiny
        // negative numbers, which become +0 here and -0 there.
        const bool tie = (value == (a + b) / 2) ||
                         (theirs == 0 && std::fabs(value) == std::ldexp(1.0f, -25)) ||
                         (ours == 0 && theirs == 0x8000);
        ASSERT_TRUE(tie) << std::hex << bits << " ours " << ours << " reference " << theirs;
    }
}

} // namespace
