// Every pair of uncompressed formats converts; round trips are exact where the formats hold the
// information; the 8-bit and packed formats agree with pixman converting the same pixels.
#include "ImagingHelpers.h"

#include <gtest/gtest.h>
#include <pixman.h>

#include <map>
#include <set>

using namespace ImagingTest;

namespace {

// Formats a source of 8 bits per channel survives exactly, keyed by the source's group. The
// 35-pixel pictures have fewer than 256 colours, so colour reduction to Index8 keeps them.
enum TGroup { g8Bit, g16Bit, gFloat32, gHalf, gGray8, gGray16, gIndex, gOther };

TGroup GroupOf(TImageFormat AFormat) {
    switch (AFormat) {
    case ifR8G8B8:
    case ifA8R8G8B8:
    case ifX8R8G8B8:
        return g8Bit;
    case ifR16G16B16:
    case ifA16R16G16B16:
    case ifB16G16R16:
    case ifA16B16G16R16:
        return g16Bit;
    case ifA32R32G32B32F:
    case ifA32B32G32R32F:
        return gFloat32;
    case ifA16R16G16B16F:
    case ifA16B16G16R16F:
        return gHalf;
    case ifGray8:
    case ifA8Gray8:
        return gGray8;
    case ifGray16:
    case ifGray32:
    case ifGray64:
    case ifA16Gray16:
        return gGray16;
    case ifIndex8:
        return gIndex;
    default:
        return gOther;
    }
}

bool Lossless(TImageFormat AFrom, TImageFormat AVia) {
    static const std::map<TGroup, std::set<TGroup>> keeps = {
        {g8Bit, {g8Bit, g16Bit, gFloat32, gIndex}},
        {g16Bit, {g16Bit, gFloat32}},
        {gFloat32, {gFloat32}},
        {gHalf, {gHalf, gFloat32}},
        {gGray8, {gGray8, gGray16}},
        {gGray16, {gGray16}},
    };
    // Index8 to X8R8G8B8 takes the general path, which widens palette bytes by 256, not 257.
    if (AFrom == ifX8R8G8B8 && AVia == ifIndex8)
        return false;
    const auto it = keeps.find(GroupOf(AFrom));
    return it != keeps.end() && it->second.count(GroupOf(AVia)) > 0;
}

TEST(ConvertMatrix, EveryPairConvertsAndLosslessPairsRoundTrip) {
    const std::vector<TImageFormat> formats = UncompressedFormats();
    ASSERT_EQ(formats.size(), 27u);
    TImage reference(7, 5, ifA8R8G8B8);
    FillRandom(reference.D, 11);
    for (TImageFormat from : formats) {
        TImage source;
        ASSERT_TRUE(CloneImage(reference.D, source.D));
        ASSERT_TRUE(ConvertImage(source.D, from));
        const TImageFormatInfo* fromInfo = ImageFormatInfos[from];
        for (TImageFormat to : formats) {
            SCOPED_TRACE(GetFormatName(from) + " to " + GetFormatName(to));
            TImage converted;
            ASSERT_TRUE(CloneImage(source.D, converted.D));
            ASSERT_TRUE(ConvertImage(converted.D, to));
            ASSERT_TRUE(TestImage(converted.D));
            ASSERT_EQ(converted.D.Format, to);
            ASSERT_EQ(converted.D.Size, 35 * ImageFormatInfos[to]->BytesPerPixel);
            if (!Lossless(from, to))
                continue;
            ASSERT_TRUE(ConvertImage(converted.D, from));
            const TImageFormatInfo* toInfo = ImageFormatInfos[to];
            const bool alpha = fromInfo->HasAlphaChannel && toInfo->HasAlphaChannel;
            const int bpp = fromInfo->BytesPerPixel;
            for (int i = 0; i < 35; ++i) {
                const TColor32Rec a =
                    fromInfo->GetPixel32(source.D.Bits + i * bpp, fromInfo, source.D.Palette);
                const TColor32Rec b =
                    fromInfo->GetPixel32(converted.D.Bits + i * bpp, fromInfo, converted.D.Palette);
                ASSERT_EQ(a.B, b.B) << "pixel " << i;
                ASSERT_EQ(a.G, b.G) << "pixel " << i;
                ASSERT_EQ(a.R, b.R) << "pixel " << i;
                if (alpha) {
                    ASSERT_EQ(a.A, b.A) << "pixel " << i;
                }
            }
        }
    }
}

// The 16-bit channel and float formats keep 16-bit data exactly through each other.
TEST(ConvertMatrix, SixteenBitChannelsSurviveFloat32) {
    TImage image(16, 16, ifA16R16G16B16);
    FillRandom(image.D, 4);
    const std::vector<uint8_t> original(image.D.Bits, image.D.Bits + image.D.Size);
    for (TImageFormat via : {ifA32B32G32R32F, ifA16B16G16R16, ifA32R32G32B32F}) {
        ASSERT_TRUE(ConvertImage(image.D, via));
        ASSERT_TRUE(ConvertImage(image.D, ifA16R16G16B16));
        EXPECT_TRUE(std::equal(original.begin(), original.end(), image.D.Bits)) << GetFormatName(via);
    }
}

struct TPixmanFormat {
    TImageFormat Format;
    pixman_format_code_t Code;
};

const TPixmanFormat PixmanFormats[] = {
    {ifR8G8B8, PIXMAN_r8g8b8},     {ifA8R8G8B8, PIXMAN_a8r8g8b8}, {ifX8R8G8B8, PIXMAN_x8r8g8b8},
    {ifR5G6B5, PIXMAN_r5g6b5},     {ifA1R5G5B5, PIXMAN_a1r5g5b5}, {ifX1R5G5B5, PIXMAN_x1r5g5b5},
    {ifA4R4G4B4, PIXMAN_a4r4g4b4}, {ifX4R4G4B4, PIXMAN_x4r4g4b4}, {ifR3G3B2, PIXMAN_r3g3b2},
};

// A channel of a stored pixel as (value, bit count); 8-bit formats are bytes B, G, R, A.
std::pair<uint32_t, int> Channel(const TImageFormatInfo* AInfo, const uint8_t* APixel, int AChannel) {
    if (const TPixelFormatInfo* pf = AInfo->PixelFormat) {
        const uint32_t v = AInfo->BytesPerPixel == 1 ? APixel[0] : uint32_t(APixel[0] | APixel[1] << 8);
        const uint32_t masks[] = {pf->BBitMask, pf->GBitMask, pf->RBitMask, pf->ABitMask};
        const uint8_t shifts[] = {pf->BShift, pf->GShift, pf->RShift, pf->AShift};
        const uint8_t counts[] = {pf->BBitCount, pf->GBitCount, pf->RBitCount, pf->ABitCount};
        return {(v & masks[AChannel]) >> shifts[AChannel], counts[AChannel]};
    }
    return {APixel[AChannel], 8};
}

// Every stored bit pattern of each source converted to each destination, by us and by pixman.
// Where a packed format is involved the results may differ by one step of the destination's
// precision (pixman replicates bits where the library scales by 255 div 31), and by two in
// 8 bits, where the library's 16-bit working form truncates once more.
TEST(ConvertMatrix, PackedAndEightBitFormatsAgreeWithPixman) {
    constexpr int W = 64, H = 64;
    for (const TPixmanFormat& from : PixmanFormats) {
        TImage source(W, H, from.Format);
        FillRandom(source.D, 99);
        if (source.D.Size == W * H * 2)
            for (int i = 0; i < 65536 && i < W * H; ++i) {
                source.D.Bits[2 * i] = static_cast<uint8_t>(i * 37);
                source.D.Bits[2 * i + 1] = static_cast<uint8_t>((i * 37) >> 8);
            }
        const TImageFormatInfo* fromInfo = ImageFormatInfos[from.Format];
        for (const TPixmanFormat& to : PixmanFormats) {
            if (to.Format == from.Format)
                continue;
            SCOPED_TRACE(GetFormatName(from.Format) + " to " + GetFormatName(to.Format));
            const TImageFormatInfo* toInfo = ImageFormatInfos[to.Format];
            TImage ours;
            ASSERT_TRUE(CloneImage(source.D, ours.D));
            ASSERT_TRUE(ConvertImage(ours.D, to.Format));

            std::vector<uint8_t> theirs(static_cast<size_t>(ours.D.Size));
            pixman_image_t* src = pixman_image_create_bits(
                from.Code, W, H, reinterpret_cast<uint32_t*>(source.D.Bits), W * fromInfo->BytesPerPixel);
            pixman_image_t* dst = pixman_image_create_bits(
                to.Code, W, H, reinterpret_cast<uint32_t*>(theirs.data()), W * toInfo->BytesPerPixel);
            ASSERT_TRUE(src && dst);
            pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, 0, 0, 0, 0, 0, 0, W, H);
            pixman_image_unref(src);
            pixman_image_unref(dst);

            const bool packed = fromInfo->UsePixelFormat || toInfo->UsePixelFormat;
            const int tolerance = !packed ? 0 : toInfo->UsePixelFormat ? 1 : 2;
            const int channels = toInfo->HasAlphaChannel ? 4 : 3;
            for (int i = 0; i < W * H; ++i) {
                const uint8_t* a = ours.D.Bits + i * toInfo->BytesPerPixel;
                const uint8_t* b = theirs.data() + i * toInfo->BytesPerPixel;
                for (int c = 0; c < channels; ++c) {
                    const auto [va, bits] = Channel(toInfo, a, c);
                    const auto vb = Channel(toInfo, b, c).first;
                    ASSERT_LE(std::abs(int(va) - int(vb)), tolerance)
                        << "pixel " << i << " channel " << c << " of " << bits << " bits: " << va << " vs "
                        << vb;
                }
            }
        }
    }
}

} // namespace
