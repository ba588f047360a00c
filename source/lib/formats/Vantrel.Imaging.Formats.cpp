/*
 * Converts pixels between image formats. A constant table gives each format its layout, size rules
 * and pixel accessors, and the converters consult it to decode and store bytes. In the general
 * route a pixel passes through a working form (16-bit channels, gray with separate alpha, floats
 * or a palette index), filled by the source's Get function and stored by the target's Set
 * function. Block-compressed formats have no per-pixel access, so ConvertSpecial decodes or
 * encodes them whole through an ordinary nearest format. ConvertDirect offers faster loops for
 * some pairs and returns false when the general converter must do the work.
 */
#include "lib/formats/Vantrel.Imaging.Formats.h"

#include "lib/formats/Vantrel.Imaging.Compression.h"
#include "lib/formats/Vantrel.Imaging.Resampling.h"
#include "lib/formats/Vantrel.Imaging.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Vantrel::Imaging {

namespace {

// Round(AValue * AScale) clamped to 0..AScale. The clamp comes first, in the float domain, so NaN
// (every comparison false) gives 0 and infinities the ends; the rounding takes halves to even.
template <int Max> int32_t ScaledClamp(float AValue, float AScale = static_cast<float>(Max)) {
    const float v = AValue * AScale;
    if (!(v > 0.0f))
        return 0;
    if (v >= static_cast<float>(Max))
        return Max;
    // Casting a float outside the int32_t range is undefined, so both tests above must stay ahead
    // of this cast. nearbyint follows the current rounding mode, by default halves to even: 2.5
    // gives 2 and 3.5 gives 4.
    return static_cast<int32_t>(std::nearbyint(v));
}
// Takes a value already on the 0..255 scale, hence the scale of 1: 76.245 gives 76.
uint8_t ClampToByte(float AValue) {
    return static_cast<uint8_t>(ScaledClamp<255>(AValue, 1.0f));
}
// Takes a value on the 0..1 scale: 0.5 becomes 127.5, which rounds to the even 128. Values above 1
// give 255.
uint8_t FloatToByte(float AChannel) {
    return static_cast<uint8_t>(ScaledClamp<255>(AChannel));
}
uint16_t FloatToWord(float AChannel) {
    return static_cast<uint16_t>(ScaledClamp<65535>(AChannel));
}
// The result is on the scale of the inputs, so callers pass bytes, words or 0..1 floats alike and
// do the clamping and rounding themselves.
float Weighted(float R, float G, float B) {
    return GrayConv.R * R + GrayConv.G * G + GrayConv.B * B;
}
// Round(0.299 R + 0.587 G + 0.114 B) of bytes.
uint8_t GrayOfBytes(uint8_t R, uint8_t G, uint8_t B) {
    return ClampToByte(Weighted(R, G, B));
}
// Round(0.299 R + 0.587 G + 0.114 B) of 16-bit channels.
uint16_t GrayOfWords(uint16_t R, uint16_t G, uint16_t B) {
    return static_cast<uint16_t>(ScaledClamp<65535>(Weighted(R, G, B), 1.0f));
}
// An exact multiplication by 257, since 65535 / 255 leaves no remainder: 128 gives 32896 and 255
// gives 65535. The parameter is 32 bits wide so that the product can't overflow.
uint16_t ByteToWord(uint32_t AByte) {
    return static_cast<uint16_t>(AByte * 65535 / 255);
}
// Divides by 257 and drops the fraction, so it undoes ByteToWord exactly (32896 gives 128) but
// does not round to the nearest byte: 65534 gives 254.
uint8_t WordToByte(uint32_t AWord) {
    return static_cast<uint8_t>(AWord * 255 / 65535);
}

// --- The constant descriptions -------------------------------------------------------------

constexpr TPixelFormatInfo PFR3G3B2 = PixelFormat(0, 3, 3, 2);
// The arguments are the bit counts of alpha, red, green and blue. An X format has an alpha count
// of 0, and packing relies on that count to leave its spare bits clear. Descriptions keeps
// pointers to these constants, so they must stay at namespace scope.
constexpr TPixelFormatInfo PFX5R1G1B1 = PixelFormat(0, 1, 1, 1);
constexpr TPixelFormatInfo PFR5G6B5 = PixelFormat(0, 5, 6, 5);
constexpr TPixelFormatInfo PFA1R5G5B5 = PixelFormat(1, 5, 5, 5);
constexpr TPixelFormatInfo PFA4R4G4B4 = PixelFormat(4, 4, 4, 4);
constexpr TPixelFormatInfo PFX1R5G5B5 = PixelFormat(0, 5, 5, 5);
constexpr TPixelFormatInfo PFX4R4G4B4 = PixelFormat(0, 4, 4, 4);

// Bits of Describe's AFlags, one power of two each so that a table row can combine them. Describe
// turns each bit into a field of the description.
enum TFlag : unsigned { fG = 1, fA = 2, fF = 4, fP = 8, fI = 16, fS = 32, fX = 64 };
// Chooses the four accessors Describe stores in a format: get and set of a pixel, as 32-bit colour
// or as floats. None is for block formats, where a single pixel has no address of its own.
enum class TFamily { General, Channel8Bit, A8R8G8B8, Float32, None };

// Builds one row of the table at compile time. ATwin is the same layout with red and blue
// exchanged, or ifUnknown; ANearest is the ordinary format a block format is decoded to and
// encoded from.
constexpr TImageFormatInfo Describe(TImageFormat AFormat, const char* AName, int ABpp, int AChannels,
                                    unsigned AFlags, TImageFormat ATwin, TFamily AFamily,
                                    const TPixelFormatInfo* APixelFormat = nullptr,
                                    TImageFormat ANearest = ifUnknown) {
    TImageFormatInfo d;
    d.Format = AFormat;
    // Copies at most 15 characters and stops before the terminator, so a longer name would be cut
    // rather than overrun.
    for (int i = 0; i < 15 && AName[i] != 0; ++i)
        d.Name[i] = AName[i];
    d.BytesPerPixel = ABpp;
    d.ChannelCount = AChannels;
    d.PaletteEntries = (AFlags & fI) ? 256 : 0;
    d.HasGrayChannel = AFlags & fG;
    d.HasAlphaChannel = AFlags & fA;
    d.IsFloatingPoint = AFlags & fF;
    d.UsePixelFormat = AFlags & fP;
    d.IsRBSwapped = AFlags & fX;
    d.RBSwapFormat = ATwin;
    d.IsIndexed = AFlags & fI;
    d.IsSpecial = AFlags & fS;
    d.PixelFormat = APixelFormat;
    d.SpecialNearestFormat = ANearest;
    // Block formats are measured in 4 by 4 blocks, the others in pixels. BTC shares the side rule
    // of the DXT formats but needs a size function of its own, because its blocks are smaller.
    if (d.IsSpecial) {
        d.GetPixelsSize = AFormat == ifBTC ? GetBTCPixelsSize : GetDXTPixelsSize;
        d.CheckDimensions = CheckDXTDimensions;
    } else {
        d.GetPixelsSize = GetStdPixelsSize;
        d.CheckDimensions = CheckStdDimensions;
    }
    switch (AFamily) {
    case TFamily::General:
        d.GetPixel32 = GetPixel32Generic;
        d.SetPixel32 = SetPixel32Generic;
        d.GetPixelFP = GetPixelFPGeneric;
        d.SetPixelFP = SetPixelFPGeneric;
        break;
    case TFamily::Channel8Bit:
        d.GetPixel32 = GetPixel32Channel8Bit;
        d.SetPixel32 = SetPixel32Channel8Bit;
        d.GetPixelFP = GetPixelFPChannel8Bit;
        d.SetPixelFP = SetPixelFPChannel8Bit;
        break;
    case TFamily::A8R8G8B8:
        d.GetPixel32 = GetPixel32ifA8R8G8B8;
        d.SetPixel32 = SetPixel32ifA8R8G8B8;
        d.GetPixelFP = GetPixelFPifA8R8G8B8;
        d.SetPixelFP = SetPixelFPifA8R8G8B8;
        break;
    // The 32-bit float formats read and write float colours directly, while their 32-bit colour
    // access still goes through the generic functions.
    case TFamily::Float32:
        d.GetPixel32 = GetPixel32Generic;
        d.SetPixel32 = SetPixel32Generic;
        d.GetPixelFP = GetPixelFPFloat32;
        d.SetPixelFP = SetPixelFPFloat32;
        break;
    // No accessor is assigned here, so a block image has to be converted to its nearest format
    // before its pixels can be reached one at a time.
    case TFamily::None:
        break;
    }
    return d;
}

using F = TFamily;
// The order of the rows is free, since BuildTable places each by its Format. A BytesPerPixel of 0
// marks the block formats, whose sizes come from GetPixelsSize. A new row also needs the count in
// the assertion below raised.
constexpr TImageFormatInfo Descriptions[] = {
    Describe(ifIndex8, "Index8", 1, 1, fA | fI, ifUnknown, F::General),
    Describe(ifGray8, "Gray8", 1, 1, fG, ifUnknown, F::Channel8Bit),
    Describe(ifA8Gray8, "A8Gray8", 2, 2, fG | fA, ifUnknown, F::Channel8Bit),
    Describe(ifGray16, "Gray16", 2, 1, fG, ifUnknown, F::General),
    Describe(ifGray32, "Gray32", 4, 1, fG, ifUnknown, F::General),
    Describe(ifGray64, "Gray64", 8, 1, fG, ifUnknown, F::General),
    Describe(ifA16Gray16, "A16Gray16", 4, 2, fG | fA, ifUnknown, F::General),
    Describe(ifX5R1G1B1, "X5R1G1B1", 1, 3, fP, ifUnknown, F::General, &PFX5R1G1B1),
    Describe(ifR3G3B2, "R3G3B2", 1, 3, fP, ifUnknown, F::General, &PFR3G3B2),
    Describe(ifR5G6B5, "R5G6B5", 2, 3, fP, ifUnknown, F::General, &PFR5G6B5),
    Describe(ifA1R5G5B5, "A1R5G5B5", 2, 4, fA | fP, ifUnknown, F::General, &PFA1R5G5B5),
    Describe(ifA4R4G4B4, "A4R4G4B4", 2, 4, fA | fP, ifUnknown, F::General, &PFA4R4G4B4),
    Describe(ifX1R5G5B5, "X1R5G5B5", 2, 3, fP, ifUnknown, F::General, &PFX1R5G5B5),
    Describe(ifX4R4G4B4, "X4R4G4B4", 2, 3, fP, ifUnknown, F::General, &PFX4R4G4B4),
    Describe(ifR8G8B8, "R8G8B8", 3, 3, 0, ifUnknown, F::Channel8Bit),
    Describe(ifA8R8G8B8, "A8R8G8B8", 4, 4, fA, ifUnknown, F::A8R8G8B8),
    Describe(ifX8R8G8B8, "X8R8G8B8", 4, 3, 0, ifUnknown, F::Channel8Bit),
    Describe(ifR16G16B16, "R16G16B16", 6, 3, 0, ifB16G16R16, F::General),
    Describe(ifA16R16G16B16, "A16R16G16B16", 8, 4, fA, ifA16B16G16R16, F::General),
    Describe(ifB16G16R16, "B16G16R16", 6, 3, fX, ifR16G16B16, F::General),
    Describe(ifA16B16G16R16, "A16B16G16R16", 8, 4, fA | fX, ifA16R16G16B16, F::General),
    Describe(ifR32F, "R32F", 4, 1, fF, ifUnknown, F::Float32),
    Describe(ifA32R32G32B32F, "A32R32G32B32F", 16, 4, fA | fF, ifA32B32G32R32F, F::Float32),
    Describe(ifA32B32G32R32F, "A32B32G32R32F", 16, 4, fA | fF | fX, ifA32R32G32B32F, F::Float32),
    Describe(ifR16F, "R16F", 2, 1, fF, ifUnknown, F::General),
    Describe(ifA16R16G16B16F, "A16R16G16B16F", 8, 4, fA | fF, ifA16B16G16R16F, F::General),
    Describe(ifA16B16G16R16F, "A16B16G16R16F", 8, 4, fA | fF | fX, ifA16R16G16B16F, F::General),
    Describe(ifDXT1, "DXT1", 0, 4, fA | fS, ifUnknown, F::None, nullptr, ifA8R8G8B8),
    Describe(ifDXT3, "DXT3", 0, 4, fA | fS, ifUnknown, F::None, nullptr, ifA8R8G8B8),
    Describe(ifDXT5, "DXT5", 0, 4, fA | fS, ifUnknown, F::None, nullptr, ifA8R8G8B8),
    Describe(ifBTC, "BTC", 0, 1, fS, ifUnknown, F::None, nullptr, ifGray8),
    Describe(ifATI1N, "ATI1N", 0, 1, fS, ifUnknown, F::None, nullptr, ifGray8),
    Describe(ifATI2N, "ATI2N", 0, 2, fS, ifUnknown, F::None, nullptr, ifA8R8G8B8),
};
static_assert(std::size(Descriptions) == 33, "33 formats; ifDefault shares ifA8R8G8B8's description");

// Indexes the descriptions by format number; numbers without a row stay null. The entries point
// into Descriptions, which has static storage, so the pointers stay valid for the whole run.
constexpr TImageFormatInfoArray BuildTable() {
    TImageFormatInfoArray table{};
    for (const TImageFormatInfo& d : Descriptions)
        table[static_cast<size_t>(d.Format)] = &d;
    table[ifDefault] = table[ifA8R8G8B8];
    return table;
}
constexpr TImageFormatInfoArray ConstantTable = BuildTable();

// The range test must come before the indexing, because callers may pass numbers that name no
// format. Both an out-of-range number and one without a description give null.
const TImageFormatInfo* Info(TImageFormat AFormat) {
    return AFormat >= 0 && AFormat < ImageFormatCount ? ConstantTable[static_cast<size_t>(AFormat)] : nullptr;
}

// An overflowing product becomes the largest int64_t, so a size too big to represent compares as
// too big instead of wrapping round to a small number.
int64_t MulSaturated(int64_t A, int64_t B) {
    int64_t r;
    return __builtin_mul_overflow(A, B, &r) ? std::numeric_limits<int64_t>::max() : r;
}

// Widens before adding, because a side near the int32_t limit would overflow with the 3 added. 5
// gives 8, 8 stays 8 and 0 stays 0.
int64_t RoundUp4(int32_t AValue) {
    return (static_cast<int64_t>(AValue) + 3) & ~int64_t(3);
}

} // namespace

// Copies pointers rather than descriptions, so each filled array shares the same constant rows.
void InitImageFormats(TImageFormatInfoArray& AInfos) {
    AInfos = ConstantTable;
}

const TImageFormatInfo* FindImageFormatInfo(TImageFormat AFormat) {
    return Info(AFormat);
}

// Looks in the ImageFormatInfos array, not in ConstantTable, so unlike FindImageFormatInfo its
// answer depends on what that array holds at the time of the call.
bool IsImageFormatValid(TImageFormat AFormat) {
    return AFormat >= 0 && AFormat < ImageFormatCount &&
           ImageFormatInfos[static_cast<size_t>(AFormat)] != nullptr;
}

// --- Size rules ------------------------------------------------------------------------------

int64_t GetStdPixelsSize(TImageFormat AFormat, int32_t AWidth, int32_t AHeight) {
    const TImageFormatInfo* info = Info(AFormat);
    if (!info || AWidth <= 0 || AHeight <= 0)
        return 0;
    // The product of two positive 32-bit sides fits in 64 bits, but the multiplication by the
    // pixel size may not, so that step saturates. An unknown format or an empty side has already
    // given 0.
    return MulSaturated(static_cast<int64_t>(AWidth) * AHeight, info->BytesPerPixel);
}

// Formats stored pixel by pixel accept every size, so the sides stay as they are. The function
// exists so that CheckDimensions can be called without a test.
void CheckStdDimensions(TImageFormat, int32_t&, int32_t&) {}

void CheckDXTDimensions(TImageFormat, int32_t& AWidth, int32_t& AHeight) {
    // A side too large to round up stays a multiple of 4 below the limit; no image that large fits.
    constexpr int64_t largest = std::numeric_limits<int32_t>::max() & ~3;
    AWidth = static_cast<int32_t>(std::min(RoundUp4(AWidth), largest));
    AHeight = static_cast<int32_t>(std::min(RoundUp4(AHeight), largest));
}

// A block covers 16 pixels and takes 8 bytes in DXT1 and ATI1N, 16 bytes in the others. A 5 by 5
// image is stored as 8 by 8, 64 pixels: 32 bytes as DXT1 and 64 as DXT5. The rounded sides reach
// 2^31 at most, so their product fits.
int64_t GetDXTPixelsSize(TImageFormat AFormat, int32_t AWidth, int32_t AHeight) {
    if (AWidth <= 0 || AHeight <= 0)
        return 0;
    const int64_t pixels = RoundUp4(AWidth) * RoundUp4(AHeight);
    return AFormat == ifDXT1 || AFormat == ifATI1N ? pixels / 2 : pixels;
}

// Four bytes to a block of 16 pixels: a 5 by 5 image covers four blocks and takes 16 bytes.
int64_t GetBTCPixelsSize(TImageFormat, int32_t AWidth, int32_t AHeight) {
    if (AWidth <= 0 || AHeight <= 0)
        return 0;
    return RoundUp4(AWidth) * RoundUp4(AHeight) / 4;
}

// --- Readers and writers of the working forms ------------------------------------------------

void ChannelGetSrcPixel(const uint8_t* ASrc, const TImageFormatInfo* ASrcInfo, TColor64Rec& APix) {
    // The pixel size alone selects the layout, so the caller must pass a channel format; a gray or
    // indexed pixel of the same size would be misread. For a size not listed, or a small format
    // without a PixelFormat, APix is left untouched.
    switch (ASrcInfo->BytesPerPixel) {
    case 1:
    case 2: {
        const TPixelFormatInfo* pf = ASrcInfo->PixelFormat;
        if (!pf)
            return;
        const uint32_t pixel = ASrcInfo->BytesPerPixel == 1 ? ASrc[0] : Load16(ASrc);
        // Widens a field to 8 bits first and then moves it to the high byte. With a divisor of 31,
        // a field of 16 gives 16 * 255 / 31 = 131, stored as 131 * 256 = 33536. The packing in
        // ChannelSetDstPixel takes that high byte back and its top five bits are 16 again.
        auto expand = [pixel](uint32_t AMask, uint8_t AShift, uint8_t ADiv) {
            return static_cast<uint16_t>(((pixel & AMask) >> AShift) * 255 / ADiv * 256);
        };
        APix.A = expand(pf->ABitMask, pf->AShift, pf->ARecDiv);
        APix.R = expand(pf->RBitMask, pf->RShift, pf->RRecDiv);
        APix.G = expand(pf->GBitMask, pf->GShift, pf->GRecDiv);
        APix.B = expand(pf->BBitMask, pf->BShift, pf->BRecDiv);
        break;
    }
    case 3:
    case 4:
        APix.B = ByteToWord(ASrc[0]);
        APix.G = ByteToWord(ASrc[1]);
        APix.R = ByteToWord(ASrc[2]);
        if (ASrcInfo->BytesPerPixel == 4)
            APix.A = ByteToWord(ASrc[3]);
        break;
    case 6:
        APix.B = Load16(ASrc);
        APix.G = Load16(ASrc + 2);
        APix.R = Load16(ASrc + 4);
        break;
    case 8:
        APix.SetColor(Load64(ASrc));
        break;
    default:
        return;
    }
    // Formats without alpha count as opaque. This also replaces whatever the spare fourth byte of
    // X8R8G8B8 gave.
    if (!ASrcInfo->HasAlphaChannel)
        APix.A = 65535;
    // From here on R is red whatever the order in memory, so converters need no knowledge of
    // swapped formats.
    if (ASrcInfo->IsRBSwapped)
        std::swap(APix.R, APix.B);
}

// The reverse of ChannelGetSrcPixel. The exchange of red and blue is made on a copy, since APix
// belongs to the caller, and before the switch, so that each layout below can store in plain
// order.
void ChannelSetDstPixel(uint8_t* ADst, const TImageFormatInfo* ADstInfo, const TColor64Rec& APix) {
    TColor64Rec pix = APix;
    if (ADstInfo->IsRBSwapped)
        std::swap(pix.R, pix.B);
    switch (ADstInfo->BytesPerPixel) {
    case 1:
    case 2: {
        const TPixelFormatInfo* pf = ADstInfo->PixelFormat;
        if (!pf)
            return;
        // Keeps the top ABits bits of the high byte: with 5 bits, 255 gives 31 and 128 gives 16. A
        // count of 0 gives 0, so a missing alpha channel adds nothing to the pixel.
        auto pack = [](uint16_t AChannel, uint8_t ABits, uint8_t AShift) {
            const uint32_t c8 = AChannel >> 8;
            return ((c8 << ABits) >> 8) << AShift;
        };
        const uint32_t pixel =
            pack(pix.A, pf->ABitCount, pf->AShift) | pack(pix.R, pf->RBitCount, pf->RShift) |
            pack(pix.G, pf->GBitCount, pf->GShift) | pack(pix.B, pf->BBitCount, pf->BShift);
        if (ADstInfo->BytesPerPixel == 1)
            ADst[0] = static_cast<uint8_t>(pixel);
        else
            Store16(ADst, static_cast<uint16_t>(pixel));
        break;
    }
    case 3:
    case 4:
        ADst[0] = WordToByte(pix.B);
        ADst[1] = WordToByte(pix.G);
        ADst[2] = WordToByte(pix.R);
        if (ADstInfo->BytesPerPixel == 4)
            ADst[3] = WordToByte(pix.A);
        break;
    case 6:
        Store16(ADst, pix.B);
        Store16(ADst + 2, pix.G);
        Store16(ADst + 4, pix.R);
        break;
    case 8:
        Store64(ADst, pix.Color());
        break;
    default:
        break;
    }
}

// The gray value goes to AGray.A and, for the wide formats, continues in the other words, which is
// why alpha needs a variable of its own. Formats without alpha return 65535 for it, and unlisted
// sizes a zero gray.
void GrayGetSrcPixel(const uint8_t* ASrc, const TImageFormatInfo* ASrcInfo, TColor64Rec& AGray,
                     uint16_t& AAlpha) {
    AGray = {};
    AAlpha = 65535;
    switch (ASrcInfo->BytesPerPixel) {
    case 1:
        AGray.A = ByteToWord(ASrc[0]);
        break;
    case 2:
        if (ASrcInfo->HasAlphaChannel) {
            AGray.A = ByteToWord(ASrc[0]);
            AAlpha = ByteToWord(ASrc[1]);
        } else {
            AGray.A = Load16(ASrc);
        }
        break;
    case 4:
        if (ASrcInfo->HasAlphaChannel) {
            AGray.A = Load16(ASrc);
            AAlpha = Load16(ASrc + 2);
        } else {
            // A 32-bit gray is split so that A holds its more significant half: 0x12345678 gives
            // 0x1234 in A and 0x5678 in R. Code that needs just 16 bits can then read A and ignore
            // the rest.
            const uint32_t v = Load32(ASrc);
            AGray.A = static_cast<uint16_t>(v >> 16);
            AGray.R = static_cast<uint16_t>(v);
        }
        break;
    case 8:
        AGray.SetColor(Load64(ASrc));
        break;
    default:
        break;
    }
}

// Narrow formats store A alone and lose the lower words. AAlpha is dropped when the format has no
// alpha channel.
void GraySetDstPixel(uint8_t* ADst, const TImageFormatInfo* ADstInfo, const TColor64Rec& AGray,
                     uint16_t AAlpha) {
    switch (ADstInfo->BytesPerPixel) {
    case 1:
        ADst[0] = WordToByte(AGray.A);
        break;
    case 2:
        if (ADstInfo->HasAlphaChannel) {
            ADst[0] = WordToByte(AGray.A);
            ADst[1] = WordToByte(AAlpha);
        } else {
            Store16(ADst, AGray.A);
        }
        break;
    case 4:
        if (ADstInfo->HasAlphaChannel) {
            Store16(ADst, AGray.A);
            Store16(ADst + 2, AAlpha);
        } else {
            // Joins the halves as GrayGetSrcPixel split them. A gray that came from a narrower
            // format has 0 in R, so white arrives as 0xFFFF0000.
            Store32(ADst, (static_cast<uint32_t>(AGray.A) << 16) | AGray.R);
        }
        break;
    case 8:
        Store64(ADst, AGray.Color());
        break;
    default:
        break;
    }
}

// Clears the colour first, because the one-channel formats fill R alone and leave green and blue
// at 0.
void FloatGetSrcPixel(const uint8_t* ASrc, const TImageFormatInfo* ASrcInfo, TColorFPRec& APix) {
    APix = {};
    switch (ASrcInfo->BytesPerPixel) {
    case 4:
        APix.R = LoadF(ASrc);
        break;
    case 16:
        // Copies the pixel in one piece, which relies on TColorFPRec being four floats in the
        // order the format has in memory. The exchange below then corrects the swapped format.
        std::memcpy(&APix, ASrc, sizeof APix);
        break;
    case 2:
        APix.R = HalfToFloat(Load16(ASrc));
        break;
    case 8:
        for (int i = 0; i < 4; ++i)
            APix.Channels(i) = HalfToFloat(Load16(ASrc + 2 * i));
        break;
    default:
        return;
    }
    if (!ASrcInfo->HasAlphaChannel)
        APix.A = 1.0f;
    if (ASrcInfo->IsRBSwapped)
        std::swap(APix.R, APix.B);
}

// One-channel formats keep red and discard the rest; no gray is computed from the colour.
void FloatSetDstPixel(uint8_t* ADst, const TImageFormatInfo* ADstInfo, const TColorFPRec& APix) {
    TColorFPRec pix = APix;
    if (ADstInfo->IsRBSwapped)
        std::swap(pix.R, pix.B);
    switch (ADstInfo->BytesPerPixel) {
    case 4:
        StoreF(ADst, pix.R);
        break;
    case 16:
        std::memcpy(ADst, &pix, sizeof pix);
        break;
    case 2:
        Store16(ADst, FloatToHalf(pix.R));
        break;
    case 8:
        // Half floats sit two bytes apart in the same channel order as the 32-bit form, so one
        // loop serves both half formats once red and blue are in place.
        for (int i = 0; i < 4; ++i)
            Store16(ADst + 2 * i, FloatToHalf(pix.Channels(i)));
        break;
    default:
        break;
    }
}

// Leaves AIndex alone for other pixel sizes, so callers set it to 0 beforehand.
void IndexGetSrcPixel(const uint8_t* ASrc, const TImageFormatInfo* ASrcInfo, uint32_t& AIndex) {
    if (ASrcInfo->BytesPerPixel == 1)
        AIndex = ASrc[0];
}

// Also accepts two- and four-byte indices, although IndexGetSrcPixel reads just one byte. An index
// too large for the target loses its high bits.
void IndexSetDstPixel(uint8_t* ADst, const TImageFormatInfo* ADstInfo, uint32_t AIndex) {
    switch (ADstInfo->BytesPerPixel) {
    case 1:
        ADst[0] = static_cast<uint8_t>(AIndex);
        break;
    case 2:
        Store16(ADst, static_cast<uint16_t>(AIndex));
        break;
    case 4:
        Store32(ADst, AIndex);
        break;
    default:
        break;
    }
}

// --- Accessor families -----------------------------------------------------------------------

namespace {

// The cast is there because FindColor takes a pointer to non-const entries. The palette must hold
// PaletteEntries colours.
int32_t PaletteIndexOf(const TImageFormatInfo* AInfo, const TColor32Rec* APalette,
                       const TColor32Rec& AColor) {
    return FindColor(const_cast<TColor32Rec*>(APalette), AInfo->PaletteEntries, AColor.Color());
}

} // namespace

// Tests the kind of format in a fixed order, and the final branch takes what is left to be a
// channel format. Floats are rounded straight to bytes, while 16-bit channels and grays go through
// WordToByte, which truncates.
TColor32Rec GetPixel32Generic(const uint8_t* ABits, const TImageFormatInfo* AInfo,
                              const TColor32Rec* APalette) {
    TColor32Rec c;
    if (AInfo->Format == ifA8R8G8B8) {
        c.SetColor(Load32(ABits));
    } else if (AInfo->Format == ifR8G8B8) {
        c = {ABits[0], ABits[1], ABits[2], 255};
    } else if (AInfo->IsFloatingPoint) {
        TColorFPRec f;
        FloatGetSrcPixel(ABits, AInfo, f);
        c = {FloatToByte(f.B), FloatToByte(f.G), FloatToByte(f.R), FloatToByte(f.A)};
    } else if (AInfo->HasGrayChannel) {
        TColor64Rec gray;
        uint16_t alpha;
        GrayGetSrcPixel(ABits, AInfo, gray, alpha);
        const uint8_t g = WordToByte(gray.A);
        c = {g, g, g, WordToByte(alpha)};
    } else if (AInfo->IsIndexed) {
        uint32_t index = 0;
        IndexGetSrcPixel(ABits, AInfo, index);
        // APalette is indexed without a range test, so it has to cover every index the pixels can
        // hold.
        if (APalette)
            c = APalette[index];
    } else {
        TColor64Rec pix;
        ChannelGetSrcPixel(ABits, AInfo, pix);
        c = {WordToByte(pix.B), WordToByte(pix.G), WordToByte(pix.R), WordToByte(pix.A)};
    }
    return c;
}

// Mirrors the order of tests in GetPixel32Generic. Writing to an indexed format searches the
// palette for each pixel, and with a null palette the pixel is not written.
void SetPixel32Generic(uint8_t* ABits, const TImageFormatInfo* AInfo, const TColor32Rec* APalette,
                       const TColor32Rec& AColor) {
    if (AInfo->Format == ifA8R8G8B8) {
        Store32(ABits, AColor.Color());
    } else if (AInfo->Format == ifR8G8B8) {
        ABits[0] = AColor.B;
        ABits[1] = AColor.G;
        ABits[2] = AColor.R;
    } else if (AInfo->IsFloatingPoint) {
        FloatSetDstPixel(
            ABits, AInfo,
            {AColor.B * OneDiv8Bit, AColor.G * OneDiv8Bit, AColor.R * OneDiv8Bit, AColor.A * OneDiv8Bit});
    } else if (AInfo->HasGrayChannel) {
        TColor64Rec gray;
        // Gray is rounded to a byte first and then widened, so pure green gives 149.685, then 150,
        // then 150 * 257 = 38550 in a 16-bit format.
        gray.A = ByteToWord(GrayOfBytes(AColor.R, AColor.G, AColor.B));
        GraySetDstPixel(ABits, AInfo, gray, ByteToWord(AColor.A));
    } else if (AInfo->IsIndexed) {
        if (APalette)
            IndexSetDstPixel(ABits, AInfo, static_cast<uint32_t>(PaletteIndexOf(AInfo, APalette, AColor)));
    } else {
        ChannelSetDstPixel(
            ABits, AInfo,
            {ByteToWord(AColor.B), ByteToWord(AColor.G), ByteToWord(AColor.R), ByteToWord(AColor.A)});
    }
}

// Channel and gray values keep 16 bits of precision here, which going through a 32-bit colour
// would cut to 8.
TColorFPRec GetPixelFPGeneric(const uint8_t* ABits, const TImageFormatInfo* AInfo,
                              const TColor32Rec* APalette) {
    TColorFPRec f;
    if (AInfo->IsFloatingPoint) {
        FloatGetSrcPixel(ABits, AInfo, f);
    } else if (AInfo->HasGrayChannel) {
        TColor64Rec gray;
        uint16_t alpha;
        GrayGetSrcPixel(ABits, AInfo, gray, alpha);
        const float g = gray.A * OneDiv16Bit;
        f = {g, g, g, alpha * OneDiv16Bit};
    } else if (AInfo->IsIndexed) {
        uint32_t index = 0;
        IndexGetSrcPixel(ABits, AInfo, index);
        if (APalette) {
            const TColor32Rec& e = APalette[index];
            f = {e.B * OneDiv8Bit, e.G * OneDiv8Bit, e.R * OneDiv8Bit, e.A * OneDiv8Bit};
        }
    } else {
        TColor64Rec pix;
        ChannelGetSrcPixel(ABits, AInfo, pix);
        f = {pix.B * OneDiv16Bit, pix.G * OneDiv16Bit, pix.R * OneDiv16Bit, pix.A * OneDiv16Bit};
    }
    return f;
}

void SetPixelFPGeneric(uint8_t* ABits, const TImageFormatInfo* AInfo, const TColor32Rec* APalette,
                       const TColorFPRec& AColor) {
    if (AInfo->IsFloatingPoint) {
        FloatSetDstPixel(ABits, AInfo, AColor);
    } else if (AInfo->HasGrayChannel) {
        TColor64Rec gray;
        // The sum is made from the unrounded floats, and FloatToWord limits the result, so colours
        // beyond 1 end as white at most.
        gray.A = FloatToWord(Weighted(AColor.R, AColor.G, AColor.B));
        GraySetDstPixel(ABits, AInfo, gray, FloatToWord(AColor.A));
    } else if (AInfo->IsIndexed) {
        if (APalette) {
            const TColor32Rec c{FloatToByte(AColor.B), FloatToByte(AColor.G), FloatToByte(AColor.R),
                                FloatToByte(AColor.A)};
            IndexSetDstPixel(ABits, AInfo, static_cast<uint32_t>(PaletteIndexOf(AInfo, APalette, c)));
        }
    } else {
        ChannelSetDstPixel(
            ABits, AInfo,
            {FloatToWord(AColor.B), FloatToWord(AColor.G), FloatToWord(AColor.R), FloatToWord(AColor.A)});
    }
}

// Serves Gray8, A8Gray8, R8G8B8 and X8R8G8B8, whose channels are whole bytes. The fourth byte of
// X8R8G8B8 is not read, and its alpha is reported as 255.
TColor32Rec GetPixel32Channel8Bit(const uint8_t* ABits, const TImageFormatInfo* AInfo, const TColor32Rec*) {
    if (AInfo->HasGrayChannel)
        return {ABits[0], ABits[0], ABits[0], AInfo->HasAlphaChannel ? ABits[1] : uint8_t(255)};
    return {ABits[0], ABits[1], ABits[2], 255};
}

// Leaves the fourth byte of X8R8G8B8 as it was.
void SetPixel32Channel8Bit(uint8_t* ABits, const TImageFormatInfo* AInfo, const TColor32Rec*,
                           const TColor32Rec& AColor) {
    if (AInfo->HasGrayChannel) {
        ABits[0] = GrayOfBytes(AColor.R, AColor.G, AColor.B);
        if (AInfo->HasAlphaChannel)
            ABits[1] = AColor.A;
    } else {
        ABits[0] = AColor.B;
        ABits[1] = AColor.G;
        ABits[2] = AColor.R;
    }
}

// Going through the 32-bit colour loses nothing, because these formats hold 8 bits per channel.
TColorFPRec GetPixelFPChannel8Bit(const uint8_t* ABits, const TImageFormatInfo* AInfo,
                                  const TColor32Rec* APalette) {
    const TColor32Rec c = GetPixel32Channel8Bit(ABits, AInfo, APalette);
    return {c.B * OneDiv8Bit, c.G * OneDiv8Bit, c.R * OneDiv8Bit, c.A * OneDiv8Bit};
}

void SetPixelFPChannel8Bit(uint8_t* ABits, const TImageFormatInfo* AInfo, const TColor32Rec*,
                           const TColorFPRec& AColor) {
    if (AInfo->HasGrayChannel) {
        // Weights the floats before rounding, so the gray is rounded once rather than once per
        // channel and again for the sum.
        ABits[0] = FloatToByte(Weighted(AColor.R, AColor.G, AColor.B));
        if (AInfo->HasAlphaChannel)
            ABits[1] = FloatToByte(AColor.A);
    } else {
        ABits[0] = FloatToByte(AColor.B);
        ABits[1] = FloatToByte(AColor.G);
        ABits[2] = FloatToByte(AColor.R);
    }
}

// Moves the pixel as one 32-bit word. The float versions below address the same four bytes as
// blue, green, red and alpha, so both views must agree on that order.
TColor32Rec GetPixel32ifA8R8G8B8(const uint8_t* ABits, const TImageFormatInfo*, const TColor32Rec*) {
    return TColor32Rec::FromColor(Load32(ABits));
}

void SetPixel32ifA8R8G8B8(uint8_t* ABits, const TImageFormatInfo*, const TColor32Rec*,
                          const TColor32Rec& AColor) {
    Store32(ABits, AColor.Color());
}

TColorFPRec GetPixelFPifA8R8G8B8(const uint8_t* ABits, const TImageFormatInfo*, const TColor32Rec*) {
    return {ABits[0] * OneDiv8Bit, ABits[1] * OneDiv8Bit, ABits[2] * OneDiv8Bit, ABits[3] * OneDiv8Bit};
}

void SetPixelFPifA8R8G8B8(uint8_t* ABits, const TImageFormatInfo*, const TColor32Rec*,
                          const TColorFPRec& AColor) {
    ABits[0] = FloatToByte(AColor.B);
    ABits[1] = FloatToByte(AColor.G);
    ABits[2] = FloatToByte(AColor.R);
    ABits[3] = FloatToByte(AColor.A);
}

// Skips the size switch of FloatGetSrcPixel. R32F gives its value as red with green and blue 0 and
// alpha 1; the other two formats are four floats, with red and blue exchanged where the format
// asks for it.
TColorFPRec GetPixelFPFloat32(const uint8_t* ABits, const TImageFormatInfo* AInfo, const TColor32Rec*) {
    TColorFPRec f;
    if (AInfo->Format == ifR32F) {
        f = {0.0f, 0.0f, LoadF(ABits), 1.0f};
    } else {
        std::memcpy(&f, ABits, sizeof f);
        if (AInfo->IsRBSwapped)
            std::swap(f.R, f.B);
    }
    return f;
}

// R32F returns before the copy below, which writes 16 bytes and would run over the following three
// pixels.
void SetPixelFPFloat32(uint8_t* ABits, const TImageFormatInfo* AInfo, const TColor32Rec*,
                       const TColorFPRec& AColor) {
    if (AInfo->Format == ifR32F) {
        StoreF(ABits, AColor.R);
        return;
    }
    TColorFPRec f = AColor;
    if (AInfo->IsRBSwapped)
        std::swap(f.R, f.B);
    std::memcpy(ABits, &f, sizeof f);
}

// --- Converters ------------------------------------------------------------------------------

namespace {

// The loop every converter shares: one call per pixel with both pixel addresses.
template <class Body>
void EachPixel(int64_t ANumPixels, const uint8_t* ASrc, uint8_t* ADst, const TImageFormatInfo* ASrcInfo,
               const TImageFormatInfo* ADstInfo, Body ABody) {
    // Steps come from the descriptions, so both buffers must be packed without padding between
    // rows, and both formats need a non-zero pixel size. The 64-bit counter allows more than 2^31
    // pixels, and a count of 0 does nothing.
    const int32_t srcStep = ASrcInfo->BytesPerPixel;
    const int32_t dstStep = ADstInfo->BytesPerPixel;
    for (int64_t i = 0; i < ANumPixels; ++i, ASrc += srcStep, ADst += dstStep)
        ABody(ASrc, ADst);
}

// Median cut over all the image's pixels, on state of its own: two threads may convert at once.
void ReduceToIndex(int64_t ANumPixels, const uint8_t* ASrc, uint8_t* ADst, const TImageFormatInfo* ASrcInfo,
                   const TImageFormatInfo* ADstInfo, TColor32Rec* ADstPal) {
    // The palette is drawn from the whole image, so an output index depends on the other pixels
    // too. For that reason an indexed target can't go through the per-value table of
    // ConvertByTable.
    auto reduction = std::make_unique<TColorReduction>();
    reduction->Run(ANumPixels, ASrc, ADst, ASrcInfo, ADstInfo, ADstInfo->PaletteEntries,
                   static_cast<uint8_t>(ColorReductionMask), ADstPal, TReduceColorsActions::All());
}

} // namespace

// Three- and four-byte pixels share the order blue, green, red, so between those two sizes the
// bytes are copied. The remaining pairs go through 16-bit channels.
void ChannelToChannel(int64_t ANumPixels, const uint8_t* ASrc, uint8_t* ADst,
                      const TImageFormatInfo* ASrcInfo, const TImageFormatInfo* ADstInfo, const TColor32Rec*,
                      TColor32Rec*) {
    if (ASrcInfo->BytesPerPixel == 3 && ADstInfo->BytesPerPixel == 4) {
        const bool alpha = ADstInfo->HasAlphaChannel;
        EachPixel(ANumPixels, ASrc, ADst, ASrcInfo, ADstInfo, [alpha](const uint8_t* s, uint8_t* d) {
            d[0] = s[0];
            d[1] = s[1];
            d[2] = s[2];
            // Writes the fourth byte just for a target with alpha; in X8R8G8B8 it keeps its former
            // content.
            if (alpha)
                d[3] = 255;
        });
    } else if (ASrcInfo->BytesPerPixel == 4 && ADstInfo->BytesPerPixel == 3) {
        EachPixel(ANumPixels, ASrc, ADst, ASrcInfo, ADstInfo, [](const uint8_t* s, uint8_t* d) {
            d[0] = s[0];
            d[1] = s[1];
            d[2] = s[2];
        });
    } else {
        EachPixel(ANumPixels, ASrc, ADst, ASrcInfo, ADstInfo, [=](const uint8_t* s, uint8_t* d) {
            TColor64Rec pix;
            ChannelGetSrcPixel(s, ASrcInfo, pix);
            ChannelSetDstPixel(d, ADstInfo, pix);
        });
    }
}

// The shortcut and the general loop round differently. Pure green gives 149.685 in the shortcut,
// rounded to 150; through 16-bit channels it would be 38469, and WordToByte would cut that to 149.
// Replacing one path by the other changes output.
void ChannelToGray(int64_t ANumPixels, const uint8_t* ASrc, uint8_t* ADst, const TImageFormatInfo* ASrcInfo,
                   const TImageFormatInfo* ADstInfo, const TColor32Rec*, TColor32Rec*) {
    if ((ASrcInfo->BytesPerPixel == 3 || ASrcInfo->BytesPerPixel == 4) && ADstInfo->Format == ifGray8) {
        EachPixel(ANumPixels, ASrc, ADst, ASrcInfo, ADstInfo,
                  [](const uint8_t* s, uint8_t* d) { d[0] = GrayOfBytes(s[2], s[1], s[0]); });
        return;
    }
    EachPixel(ANumPixels, ASrc, ADst, ASrcInfo, ADstInfo, [=](const uint8_t* s, uint8_t* d) {
        TColor64Rec pix;
        ChannelGetSrcPixel(s, ASrcInfo, pix);
        TColor64Rec gray;
        gray.A = GrayOfWords(pix.R, pix.G, pix.B);
        GraySetDstPixel(d, ADstInfo, gray, pix.A);
    });
}

// Channels become 0..1 floats, so a stored 65535 maps to 1. A one-channel target then takes red
// alone, as FloatSetDstPixel does.
void ChannelToFloat(int64_t ANumPixels, const uint8_t* ASrc, uint8_t* ADst, const TImageFormatInfo* ASrcInfo,
                    const TImageFormatInfo* ADstInfo, const TColor32Rec*, TColor32Rec*) {
    EachPixel(ANumPixels, ASrc, ADst, ASrcInfo, ADstInfo, [=](const uint8_t* s, uint8_t* d) {
        TColor64Rec pix;
        ChannelGetSrcPixel(s, ASrcInfo, pix);
        FloatSetDstPixel(
            d, ADstInfo,
            {pix.B * OneDiv16Bit, pix.G * OneDiv16Bit, pix.R * OneDiv16Bit, pix.A * OneDiv16Bit});
    });
}

// ADstPal is written as well as the pixels, because the colours have to be chosen before an index
// means anything.
void ChannelToIndex(int64_t ANumPixels, const uint8_t* ASrc, uint8_t* ADst, const TImageFormatInfo* ASrcInfo,
                    const TImageFormatInfo* ADstInfo, const TColor32Rec*, TColor32Rec* ADstPal) {
    ReduceToIndex(ANumPixels, ASrc, ADst, ASrcInfo, ADstInfo, ADstPal);
}

// The two shortcuts use a factor of 256 instead of 257: 200 becomes 51200 in Gray16, and the shift
// by 8 brings back 200. Other pairs keep as many of the 64 gray bits as both formats have, with
// alpha alongside.
void GrayToGray(int64_t ANumPixels, const uint8_t* ASrc, uint8_t* ADst, const TImageFormatInfo* ASrcInfo,
                const TImageFormatInfo* ADstInfo, const TColor32Rec*, TColor32Rec*) {
    if (ASrcInfo->Format == ifGray8 && ADstInfo->Format == ifGray16) {
        EachPixel(ANumPixels, ASrc, ADst, ASrcInfo, ADstInfo,
                  [](const uint8_t* s, uint8_t* d) { Store16(d, static_cast<uint16_t>(s[0] * 256)); });
    } else if (ASrcInfo->Format == ifGray16 && ADstInfo->Format == ifGray8) {
        EachPixel(ANumPixels, ASrc, ADst, ASrcInfo, ADstInfo,
                  [](const uint8_t* s, uint8_t* d) { d[0] = static_cast<uint8_t>(Load16(s) >> 8); });
    } else {
        EachPixel(ANumPixels, ASrc, ADst, ASrcInfo, ADstInfo, [=](const uint8_t* s, uint8_t* d) {
            TColor64Rec gray;
            uint16_t alpha;
            GrayGetSrcPixel(s, ASrcInfo, gray, alpha);
            GraySetDstPixel(d, ADstInfo, gray, alpha);
        });
    }
}

// The gray is repeated in three channels, so an exchange of red and blue would make no difference.
// A source without alpha gives an opaque pixel.
void GrayToChannel(int64_t ANumPixels, const uint8_t* ASrc, uint8_t* ADst, const TImageFormatInfo* ASrcInfo,
                   const TImageFormatInfo* ADstInfo, const TColor32Rec*, TColor32Rec*) {
    if (ASrcInfo->Format == ifGray8 && (ADstInfo->BytesPerPixel == 3 || ADstInfo->BytesPerPixel == 4)) {
        const bool alpha = ADstInfo->HasAlphaChannel;
        EachPixel(ANumPixels, ASrc, ADst, ASrcInfo, ADstInfo, [alpha](const uint8_t* s, uint8_t* d) {
            d[0] = d[1] = d[2] = s[0];
            if (alpha)
                d[3] = 255;
        });
        return;
    }
    EachPixel(ANumPixels, ASrc, ADst, ASrcInfo, ADstInfo, [=](const uint8_t* s, uint8_t* d) {
        TColor64Rec gray;
        uint16_t alpha;
        GrayGetSrcPixel(s, ASrcInfo, gray, alpha);
        ChannelSetDstPixel(d, ADstInfo, {gray.A, gray.A, gray.A, alpha});
    });
}

void GrayToFloat(int64_t ANumPixels, const uint8_t* ASrc, uint8_t* ADst, const TImageFormatInfo* ASrcInfo,
                 const TImageFormatInfo* ADstInfo, const TColor32Rec*, TColor32Rec*) {
    EachPixel(ANumPixels, ASrc, ADst, ASrcInfo, ADstInfo, [=](const uint8_t* s, uint8_t* d) {
        TColor64Rec gray;
        uint16_t alpha;
        GrayGetSrcPixel(s, ASrcInfo, gray, alpha);
        const float g = gray.A * OneDiv16Bit;
        FloatSetDstPixel(d, ADstInfo, {g, g, g, alpha * OneDiv16Bit});
    });
}

// Needs no colour search: the palette becomes a gray ramp and the top bits of the gray are the
// index. A palette already in ADstPal is overwritten.
void GrayToIndex(int64_t ANumPixels, const uint8_t* ASrc, uint8_t* ADst, const TImageFormatInfo* ASrcInfo,
                 const TImageFormatInfo* ADstInfo, const TColor32Rec*, TColor32Rec* ADstPal) {
    const int32_t entries = ADstInfo->PaletteEntries;
    FillGrayscalePalette(ADstPal, entries);
    if (ASrcInfo->Format == ifGray8 && ADstInfo->Format == ifIndex8) {
        // With 256 ramp entries a gray byte is its own index, so the pixels are copied unchanged.
        std::memcpy(ADst, ASrc, static_cast<size_t>(ANumPixels));
        return;
    }
    // Leaves as many bits as the index needs: 256 entries have a bit_width of 9, so the shift is
    // 16 - 8 = 8 and a gray of 0xABCD gives index 0xAB. The entry count must be a power of two for
    // the ramp to be used in full.
    const int shift = 16 - (std::bit_width(static_cast<uint32_t>(entries)) - 1);
    EachPixel(ANumPixels, ASrc, ADst, ASrcInfo, ADstInfo, [=](const uint8_t* s, uint8_t* d) {
        TColor64Rec gray;
        uint16_t alpha;
        GrayGetSrcPixel(s, ASrcInfo, gray, alpha);
        IndexSetDstPixel(d, ADstInfo, static_cast<uint32_t>(gray.A) >> shift);
    });
}

// Passes through 32-bit floats, so values beyond 0..1 survive between these formats, within the
// range of a half where one is the target.
void FloatToFloat(int64_t ANumPixels, const uint8_t* ASrc, uint8_t* ADst, const TImageFormatInfo* ASrcInfo,
                  const TImageFormatInfo* ADstInfo, const TColor32Rec*, TColor32Rec*) {
    EachPixel(ANumPixels, ASrc, ADst, ASrcInfo, ADstInfo, [=](const uint8_t* s, uint8_t* d) {
        TColorFPRec pix;
        FloatGetSrcPixel(s, ASrcInfo, pix);
        FloatSetDstPixel(d, ADstInfo, pix);
    });
}

// FloatToWord limits each channel to 0..1 first, so brighter values end at full intensity and NaN
// becomes 0.
void FloatToChannel(int64_t ANumPixels, const uint8_t* ASrc, uint8_t* ADst, const TImageFormatInfo* ASrcInfo,
                    const TImageFormatInfo* ADstInfo, const TColor32Rec*, TColor32Rec*) {
    EachPixel(ANumPixels, ASrc, ADst, ASrcInfo, ADstInfo, [=](const uint8_t* s, uint8_t* d) {
        TColorFPRec pix;
        FloatGetSrcPixel(s, ASrcInfo, pix);
        ChannelSetDstPixel(d, ADstInfo,
                           {FloatToWord(pix.B), FloatToWord(pix.G), FloatToWord(pix.R), FloatToWord(pix.A)});
    });
}

void FloatToGray(int64_t ANumPixels, const uint8_t* ASrc, uint8_t* ADst, const TImageFormatInfo* ASrcInfo,
                 const TImageFormatInfo* ADstInfo, const TColor32Rec*, TColor32Rec*) {
    EachPixel(ANumPixels, ASrc, ADst, ASrcInfo, ADstInfo, [=](const uint8_t* s, uint8_t* d) {
        TColorFPRec pix;
        FloatGetSrcPixel(s, ASrcInfo, pix);
        // Each channel is clamped first, so the weighted sum stays within 0..1.
        auto unit = [](float c) { return c > 0.0f ? (c < 1.0f ? c : 1.0f) : 0.0f; };
        TColor64Rec gray;
        gray.A = FloatToWord(Weighted(unit(pix.R), unit(pix.G), unit(pix.B)));
        GraySetDstPixel(d, ADstInfo, gray, FloatToWord(pix.A));
    });
}

void FloatToIndex(int64_t ANumPixels, const uint8_t* ASrc, uint8_t* ADst, const TImageFormatInfo* ASrcInfo,
                  const TImageFormatInfo* ADstInfo, const TColor32Rec*, TColor32Rec* ADstPal) {
    ReduceToIndex(ANumPixels, ASrc, ADst, ASrcInfo, ADstInfo, ADstPal);
}

// Copies the indices as they are and then the palette entries both formats have room for. No
// colour is matched again.
void IndexToIndex(int64_t ANumPixels, const uint8_t* ASrc, uint8_t* ADst, const TImageFormatInfo* ASrcInfo,
                  const TImageFormatInfo* ADstInfo, const TColor32Rec* ASrcPal, TColor32Rec* ADstPal) {
    EachPixel(ANumPixels, ASrc, ADst, ASrcInfo, ADstInfo, [=](const uint8_t* s, uint8_t* d) {
        uint32_t index = 0;
        IndexGetSrcPixel(s, ASrcInfo, index);
        IndexSetDstPixel(d, ADstInfo, index);
    });
    const int32_t entries = std::min(ASrcInfo->PaletteEntries, ADstInfo->PaletteEntries);
    // Either palette may be null; the pixels are converted all the same, and the palette copy is
    // left out.
    if (ASrcPal && ADstPal && entries > 0)
        std::memcpy(ADstPal, ASrcPal, static_cast<size_t>(entries) * sizeof(TColor32Rec));
}

// ASrcPal is read without a null test, so the caller must supply it, with an entry for each index
// in the image.
void IndexToChannel(int64_t ANumPixels, const uint8_t* ASrc, uint8_t* ADst, const TImageFormatInfo* ASrcInfo,
                    const TImageFormatInfo* ADstInfo, const TColor32Rec* ASrcPal, TColor32Rec*) {
    if (ASrcInfo->Format == ifIndex8 && (ADstInfo->Format == ifR8G8B8 || ADstInfo->Format == ifA8R8G8B8)) {
        const bool alpha = ADstInfo->Format == ifA8R8G8B8;
        EachPixel(ANumPixels, ASrc, ADst, ASrcInfo, ADstInfo, [=](const uint8_t* s, uint8_t* d) {
            const TColor32Rec& e = ASrcPal[s[0]];
            d[0] = e.B;
            d[1] = e.G;
            d[2] = e.R;
            if (alpha)
                d[3] = e.A;
        });
        return;
    }
    EachPixel(ANumPixels, ASrc, ADst, ASrcInfo, ADstInfo, [=](const uint8_t* s, uint8_t* d) {
        uint32_t index = 0;
        IndexGetSrcPixel(s, ASrcInfo, index);
        const TColor32Rec& e = ASrcPal[index];
        // Puts each palette byte in the high byte of its channel, which is where the packing for
        // the 16-bit formats takes its bits from.
        ChannelSetDstPixel(d, ADstInfo,
                           {static_cast<uint16_t>(e.B * 256), static_cast<uint16_t>(e.G * 256),
                            static_cast<uint16_t>(e.R * 256), static_cast<uint16_t>(e.A * 256)});
    });
}

// ASrcPal must not be null here either. The gray is computed from the palette entry at each pixel
// rather than once per entry.
void IndexToGray(int64_t ANumPixels, const uint8_t* ASrc, uint8_t* ADst, const TImageFormatInfo* ASrcInfo,
                 const TImageFormatInfo* ADstInfo, const TColor32Rec* ASrcPal, TColor32Rec*) {
    if (ASrcInfo->Format == ifIndex8 && ADstInfo->Format == ifGray8) {
        EachPixel(ANumPixels, ASrc, ADst, ASrcInfo, ADstInfo, [=](const uint8_t* s, uint8_t* d) {
            const TColor32Rec& e = ASrcPal[s[0]];
            d[0] = GrayOfBytes(e.R, e.G, e.B);
        });
        return;
    }
    EachPixel(ANumPixels, ASrc, ADst, ASrcInfo, ADstInfo, [=](const uint8_t* s, uint8_t* d) {
        uint32_t index = 0;
        IndexGetSrcPixel(s, ASrcInfo, index);
        const TColor32Rec& e = ASrcPal[index];
        TColor64Rec gray;
        gray.A = ByteToWord(GrayOfBytes(e.R, e.G, e.B));
        GraySetDstPixel(d, ADstInfo, gray, static_cast<uint16_t>(e.A * 256));
    });
}

// Palette bytes become 0..1 floats directly, without the 16-bit step, and the alpha of the entry
// is kept. As in the other two palette readers, ASrcPal must be present.
void IndexToFloat(int64_t ANumPixels, const uint8_t* ASrc, uint8_t* ADst, const TImageFormatInfo* ASrcInfo,
                  const TImageFormatInfo* ADstInfo, const TColor32Rec* ASrcPal, TColor32Rec*) {
    EachPixel(ANumPixels, ASrc, ADst, ASrcInfo, ADstInfo, [=](const uint8_t* s, uint8_t* d) {
        uint32_t index = 0;
        IndexGetSrcPixel(s, ASrcInfo, index);
        const TColor32Rec& e = ASrcPal[index];
        FloatSetDstPixel(d, ADstInfo,
                         {e.B * OneDiv8Bit, e.G * OneDiv8Bit, e.R * OneDiv8Bit, e.A * OneDiv8Bit});
    });
}

// --- Half floats -----------------------------------------------------------------------------

float HalfToFloat(uint16_t AHalf) {
    // Splits the half into a sign bit, 5 exponent bits and 10 mantissa bits. The exponent bias
    // rises from 15 to 127, hence the 112 added below: 0x3C00 has exponent 15, which becomes 127,
    // the float 1.0.
    const uint32_t sign = static_cast<uint32_t>(AHalf & 0x8000) << 16;
    int32_t exponent = (AHalf >> 10) & 0x1F;
    uint32_t mantissa = AHalf & 0x3FF;
    uint32_t bits;
    if (exponent == 0) {
        if (mantissa == 0) {
            bits = sign;
        } else {
            // A subnormal half is a normal number as a float, so its mantissa is shifted up until
            // the implicit bit appears and the exponent falls with each step. For 0x0001 that
            // takes ten steps and ends at exponent -9, so 103 after the bias: 2^-24.
            exponent = 1;
            while ((mantissa & 0x400) == 0) {
                mantissa <<= 1;
                --exponent;
            }
            bits = sign | static_cast<uint32_t>(exponent + 112) << 23 | (mantissa & 0x3FF) << 13;
        }
    } else if (exponent == 31) {
        // Infinity and NaN keep the highest exponent, and the mantissa moves with them, so the
        // payload of a NaN is preserved.
        bits = sign | 0x7F800000u | mantissa << 13;
    } else {
        bits = sign | static_cast<uint32_t>(exponent + 112) << 23 | mantissa << 13;
    }
    return std::bit_cast<float>(bits);
}

// Rebases the exponent by 112 and rounds the mantissa from 23 to 10 bits, with halves going up in
// magnitude. The branches are normal results, results too small for a normal half, infinity and
// NaN, and the top exponent, where rounding may overflow.
uint16_t FloatToHalf(float AValue) {
    const uint32_t bits = std::bit_cast<uint32_t>(AValue);
    const uint32_t sign = (bits >> 16) & 0x8000;
    const int32_t floatExponent = static_cast<int32_t>((bits >> 23) & 0xFF);
    const int32_t exponent = floatExponent - 112;
    uint32_t mantissa = bits & 0x7FFFFF;

    // Exponent 30 is left to the end, because rounding up there can pass the largest finite half.
    // Below it the carry is harmless: a mantissa of 0x7FFFFF rounds to 0x400, which raises the
    // exponent by one and leaves mantissa 0.
    if (exponent > 0 && exponent < 30) {
        // The rounding carry runs from the mantissa into the exponent by plain addition.
        return static_cast<uint16_t>(sign |
                                     ((static_cast<uint32_t>(exponent) << 10) + ((mantissa + 0x1000) >> 13)));
    }
    if (bits == 0)
        return 0;
    if (exponent <= 0) {
        // Magnitudes under 2^-25 are less than half the smallest subnormal and give 0, without a
        // sign.
        if (exponent < -10)
            return 0;
        // Restores the implicit leading bit and shifts it to its subnormal place. For 2^-24 the
        // exponent is -9, so 0x800000 moves right by 10 to 0x2000, and the last shift by 13 leaves
        // 1.
        mantissa = (mantissa | 0x800000) >> (1 - exponent);
        // Bit 12 is the highest bit to be dropped. When it is set, one unit of the result is
        // added; a carry out of the mantissa gives the smallest normal half, which is the correct
        // neighbour.
        if (mantissa & 0x1000)
            mantissa += 0x2000;
        return static_cast<uint16_t>(sign | (mantissa >> 13));
    }
    // Must come before the overflow test below, which would turn a NaN into infinity, since its
    // exponent is above 30 as well.
    if (floatExponent == 255) {
        if (mantissa == 0)
            return static_cast<uint16_t>(sign | 0x7C00);
        // A NaN whose payload lies only in the dropped bits stays a NaN rather than becoming infinity.
        const uint32_t payload = mantissa >> 13;
        return static_cast<uint16_t>(sign | 0x7C00 | (payload != 0 ? payload : 1));
    }
    int32_t e = exponent;
    if (mantissa & 0x1000) {
        // Rounds the top exponent up by hand. 65519 has this bit clear and gives 0x7BFF, which is
        // 65504, while 65520 has it set, carries out of the mantissa and so passes 30 and becomes
        // infinity.
        mantissa += 0x2000;
        if (mantissa & 0x800000) {
            mantissa = 0;
            ++e;
        }
    }
    if (e > 30)
        return static_cast<uint16_t>(sign | 0x7C00);
    return static_cast<uint16_t>(sign | static_cast<uint32_t>(e) << 10 | mantissa >> 13);
}

// --- Block formats ---------------------------------------------------------------------------

namespace {

using TCodecProc = void (*)(const uint8_t*, uint8_t*, int32_t, int32_t);

// Null means the format is not a block format, and the caller raises the error. A block format
// added to Descriptions needs a case here and in EncoderOf, or its conversion ends in that error.
TCodecProc DecoderOf(TImageFormat AFormat) {
    switch (AFormat) {
    case ifDXT1:
        return DecodeDXT1;
    case ifDXT3:
        return DecodeDXT3;
    case ifDXT5:
        return DecodeDXT5;
    case ifBTC:
        return DecodeBTC;
    case ifATI1N:
        return DecodeATI1N;
    case ifATI2N:
        return DecodeATI2N;
    default:
        return nullptr;
    }
}

TCodecProc EncoderOf(TImageFormat AFormat) {
    switch (AFormat) {
    case ifDXT1:
        return EncodeDXT1;
    case ifDXT3:
        return EncodeDXT3;
    case ifDXT5:
        return EncodeDXT5;
    case ifBTC:
        return EncodeBTC;
    case ifATI1N:
        return EncodeATI1N;
    case ifATI2N:
        return EncodeATI2N;
    default:
        return nullptr;
    }
}

// Marked as not returning, so the compiler knows that a null procedure isn't called after it.
[[noreturn]] void RaiseNotBlockFormat(TImageFormat AFormat) {
    throw EImagingError(Platform::Format("%s is not a block-compressed format", {GetFormatName(AFormat)}));
}

// Releases a work image on every path out of ConvertSpecial.
struct TScopedImage {
    // Owned by this object until the holder hands it on with InitImage. Copying is deleted because
    // two owners would free the same pixels.
    TImageData Image;
    TScopedImage() = default;
    TScopedImage(const TScopedImage&) = delete;
    TScopedImage& operator=(const TScopedImage&) = delete;
    ~TScopedImage() {
        // A destructor that lets an exception out ends the program, and this one may run while
        // another exception is already unwinding, so an error from FreeImage is swallowed.
        try {
            FreeImage(Image);
        } catch (...) {
        }
    }
};

// Block images have sides that are multiples of 4; a work image of other sides is stretched to
// them (not bordered).
void FitToBlocks(TImageData& AWork, const TImageFormatInfo* ABlockInfo) {
    int32_t width = AWork.Width, height = AWork.Height;
    ABlockInfo->CheckDimensions(ABlockInfo->Format, width, height);
    // Skips the resize when the sides already fit. A 5 by 7 image becomes 8 by 8, and rfNearest
    // picks existing pixels instead of blending them.
    if (width != AWork.Width || height != AWork.Height)
        ResizeImage(AWork, width, height, rfNearest);
}

// A new block image encoded from the fitted work image; AImage takes it over once it is whole.
void EncodeInto(TImageData& AImage, const TImageData& AWork, const TImageFormatInfo* ADstInfo) {
    // AImage and AWork may be the same object, as in the last line of ConvertSpecial. The encoding
    // is therefore finished before AImage is freed, and a failure before that point leaves AImage
    // unchanged.
    TScopedImage blocks;
    NewImage(AWork.Width, AWork.Height, ADstInfo->Format, blocks.Image);
    UnSpecialToSpecial(AWork.Bits, blocks.Image, ADstInfo->Format);
    FreeImage(AImage);
    AImage = blocks.Image;
    // After the assignment both records name the same pixels. Resetting this one keeps the
    // destructor from freeing what AImage now owns.
    InitImage(blocks.Image);
}

} // namespace

// ADstBits must have room for the image at its stored width and height, in the format's
// SpecialNearestFormat, which ConvertSpecial allocates for it. A format without a decoder raises
// the error before a byte is written.
void SpecialToUnSpecial(const TImageData& AImage, uint8_t* ADstBits, TImageFormat ASpecialFormat) {
    const TCodecProc decode = DecoderOf(ASpecialFormat);
    if (!decode)
        RaiseNotBlockFormat(ASpecialFormat);
    decode(AImage.Bits, ADstBits, AImage.Width, AImage.Height);
}

// AImage must already be allocated in the block format, and ASrcBits must hold an image of the
// same sides in its nearest format. Nothing is resized or converted here.
void UnSpecialToSpecial(const uint8_t* ASrcBits, TImageData& AImage, TImageFormat ASpecialFormat) {
    const TCodecProc encode = EncoderOf(ASpecialFormat);
    if (!encode)
        RaiseNotBlockFormat(ASpecialFormat);
    encode(ASrcBits, AImage.Bits, AImage.Width, AImage.Height);
}

// Replaces AImage by its converted form in three cases: block to block, block to ordinary and
// ordinary to block. At least one of the formats must be a block format, since the last case takes
// the target to be one without testing.
void ConvertSpecial(TImageData& AImage, const TImageFormatInfo* ASrcInfo, const TImageFormatInfo* ADstInfo) {
    if (ASrcInfo->IsSpecial) {
        TScopedImage work;
        if (ADstInfo->IsSpecial) {
            // Block to block goes over the whole blocks, so a picture of other sides than
            // multiples of 4 keeps its size and is not stretched.
            TImageData covered = AImage;
            // Rounds the sides in the copied record alone. A 5 by 7 picture is decoded as 8 by 8,
            // so the pixels that fill up the outer blocks are carried across too.
            ASrcInfo->CheckDimensions(ASrcInfo->Format, covered.Width, covered.Height);
            NewImage(covered.Width, covered.Height, ASrcInfo->SpecialNearestFormat, work.Image);
            SpecialToUnSpecial(covered, work.Image.Bits, ASrcInfo->Format);
            ConvertImage(work.Image, ADstInfo->SpecialNearestFormat);
            // EncodeInto gives AImage the rounded sides, so the real ones are saved first and put
            // back afterwards. The pixel data still fits them, because the size functions round 5
            // by 7 up to 8 by 8 as well.
            const int32_t width = AImage.Width, height = AImage.Height;
            EncodeInto(AImage, work.Image, ADstInfo);
            AImage.Width = width;
            AImage.Height = height;
            return;
        }
        // Decodes at the picture's own size, as no blocks have to be filled in the result. AImage
        // is freed after both steps that can fail, and the work image then passes to it.
        NewImage(AImage.Width, AImage.Height, ASrcInfo->SpecialNearestFormat, work.Image);
        SpecialToUnSpecial(AImage, work.Image.Bits, ASrcInfo->Format);
        ConvertImage(work.Image, ADstInfo->Format);
        FreeImage(AImage);
        AImage = work.Image;
        InitImage(work.Image);
        return;
    }
    // The image itself is the work image: should encoding fail, it stays valid in the nearest format.
    ConvertImage(AImage, ADstInfo->SpecialNearestFormat);
    // Must follow the conversion to the nearest format and precede the encoding, which takes its
    // sides from the work image and needs them to be multiples of 4.
    FitToBlocks(AImage, ADstInfo);
    EncodeInto(AImage, AImage, ADstInfo);
}

// --- Other helpers ---------------------------------------------------------------------------

void CopyPixel(const void* ASrc, void* ADst, int32_t ABytesPerPixel) {
    // Copies the pixel sizes found in the format table and ignores others, so a size of 0 from a
    // block format does nothing.
    switch (ABytesPerPixel) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 6:
    case 8:
    case 16:
        std::memcpy(ADst, ASrc, static_cast<size_t>(ABytesPerPixel));
        break;
    default:
        break;
    }
}

void RemovePadBytes(const uint8_t* ASrc, uint8_t* ADst, int32_t AWidth, int32_t AHeight,
                    int32_t ABytesPerPixel, int32_t ASrcWidthBytes) {
    // Rows are packed in the target and ASrcWidthBytes apart in the source: three pixels of 3
    // bytes are 9 bytes out of a row of, say, 12. memcpy forbids overlap, so the data can't be
    // compacted within one buffer.
    const size_t rowBytes = static_cast<size_t>(AWidth) * static_cast<size_t>(ABytesPerPixel);
    for (int32_t y = 0; y < AHeight; ++y) {
        std::memcpy(ADst, ASrc, rowBytes);
        ADst += rowBytes;
        ASrc += ASrcWidthBytes;
    }
}

// Looks for a set top bit, the place of alpha in a 1-5-5-5 pixel, and stops at the first one. An
// image with none, or without pixels, gives false.
bool Has16BitImageAlpha(int64_t ANumPixels, const uint16_t* AData) {
    for (int64_t i = 0; i < ANumPixels; ++i)
        if (AData[i] & 0x8000)
            return true;
    return false;
}

// --- Direct loops -----------------------------------------------------------------------------

namespace {

// A channel format is defined by exclusion: not indexed, gray, floating-point or block. It covers
// the packed formats, the byte formats and those with 16-bit channels.
bool IsChannel(const TImageFormatInfo* AInfo) {
    return !AInfo->IsIndexed && !AInfo->HasGrayChannel && !AInfo->IsFloatingPoint && !AInfo->IsSpecial;
}

// Channel formats of 8-bit B, G, R (and A) bytes.
bool IsByteChannel(const TImageFormatInfo* AInfo) {
    return IsChannel(AInfo) && (AInfo->BytesPerPixel == 3 || AInfo->BytesPerPixel == 4);
}

// Floating-point formats of four 32-bit channels.
bool IsFloat4(const TImageFormatInfo* AInfo) {
    return AInfo->IsFloatingPoint && !AInfo->HasGrayChannel && !AInfo->IsIndexed &&
           AInfo->BytesPerPixel == 16;
}

// Bytes to a packed format: each channel keeps its top bits, as the per-pixel path's
// expansion to 16 bits and packing give.
template <int SrcBytes, int DstBytes>
void BytesToPacked(int64_t ANumPixels, const uint8_t* __restrict ASrc, uint8_t* __restrict ADst,
                   bool ASrcAlpha, bool ASwap, const TPixelFormatInfo& AFormat) {
    // Each channel of the pixel word (B, G, R, A from the low byte up) moved to its field: shifted
    // down to its top bits, masked, shifted up to its place.
    struct TField {
        uint32_t Down, Mask, Up;
    };
    // Works on the loaded word, where byte 2 is red in the usual order. Five bits of it lie at
    // bits 19 to 23, so Down is 16 + 8 - 5 = 19 and Mask is 31, and Up then places them.
    const auto field = [](uint32_t AByte, uint8_t ABits, uint8_t AShift) {
        // A channel the format lacks takes nothing: no shift may pass the word's width.
        return ABits == 0 ? TField{0, 0, 0} : TField{8 * AByte + 8 - ABits, (1u << ABits) - 1, AShift};
    };
    const TField b = field(ASwap ? 2 : 0, AFormat.BBitCount, AFormat.BShift);
    const TField g = field(1, AFormat.GBitCount, AFormat.GShift);
    const TField r = field(ASwap ? 0 : 2, AFormat.RBitCount, AFormat.RShift);
    const TField a = field(3, AFormat.ABitCount, AFormat.AShift);
    // Sources of three bytes, or of four without alpha, get 255 in the alpha byte through this
    // mask, so the loop needs no test per pixel.
    const uint32_t opaque = SrcBytes == 4 && ASrcAlpha ? 0 : 0xFF000000u;
    for (int64_t i = 0; i < ANumPixels; ++i) {
        uint32_t word = 0;
        // Copies exactly SrcBytes bytes; loading four from a three-byte pixel would read past the
        // end of the buffer at the last one. The copy also avoids an unaligned access.
        std::memcpy(&word, ASrc + i * SrcBytes, SrcBytes);
        word |= opaque;
        const uint32_t pixel = (((word >> b.Down) & b.Mask) << b.Up) | (((word >> g.Down) & g.Mask) << g.Up) |
                               (((word >> r.Down) & r.Mask) << r.Up) | (((word >> a.Down) & a.Mask) << a.Up);
        if constexpr (DstBytes == 1) {
            ADst[i] = static_cast<uint8_t>(pixel);
        } else {
            const uint16_t half = static_cast<uint16_t>(pixel);
            std::memcpy(ADst + 2 * i, &half, 2);
        }
    }
}

// The same with the fields known when compiled, so the loop vectorises.
template <int SrcBytes, TPixelFormatInfo Format, bool Swap>
void BytesToPackedFixed(int64_t ANumPixels, const uint8_t* __restrict ASrc, uint8_t* __restrict ADst,
                        bool ASrcAlpha) {
    const auto field = [](uint32_t AWord, uint32_t AByte, uint32_t ABits, uint32_t AShift) -> uint32_t {
        if (ABits == 0) // a channel the format lacks; the shift below would pass the word's width
            return 0;
        return ((AWord >> (8 * AByte + 8 - ABits)) & ((1u << ABits) - 1)) << AShift;
    };
    const uint32_t opaque = SrcBytes == 4 && ASrcAlpha ? 0 : 0xFF000000u;
    int64_t i = 0;
#if defined(__SSE2__)
    if constexpr (SrcBytes == 4) {
        // Eight pixels at a time; the 16-bit results are sign-extended before the saturating pack,
        // which then keeps their bits.
        const __m128i opaqueWords = _mm_set1_epi32(static_cast<int>(opaque));
        // A field in two steps: the channel's top bits moved straight to their place, masked.
        const auto fieldWords = []<int Byte, int Bits, int Shift>(__m128i AWords) {
            if constexpr (Bits == 0) {
                return _mm_setzero_si128();
            } else {
                // Combines the shifts down and up into one. Green in a 5-6-5 pixel sits at byte 1
                // with 6 bits and a shift of 5, so the move is 16 - 6 - 5 = 5 to the right. A
                // swapped red at byte 0 with a shift of 11 gives 8 - 5 - 11 = -8, a move to the
                // left.
                constexpr int down = 8 * Byte + 8 - Bits - Shift;
                const __m128i mask = _mm_set1_epi32(((1 << Bits) - 1) << Shift);
                if constexpr (down >= 0)
                    return _mm_and_si128(_mm_srli_epi32(AWords, down), mask);
                else
                    return _mm_and_si128(_mm_slli_epi32(AWords, -down), mask);
            }
        };
        const auto pack = [&](__m128i AWords) {
            const __m128i pixel = _mm_or_si128(
                _mm_or_si128(fieldWords.template operator() < Swap ? 2 : 0, Format.BBitCount,
                             Format.BShift > (AWords),
                             fieldWords.template operator()<1, Format.GBitCount, Format.GShift>(AWords)),
                _mm_or_si128(fieldWords.template operator() < Swap ? 0 : 2, Format.RBitCount,
                             Format.RShift > (AWords),
                             fieldWords.template operator()<3, Format.ABitCount, Format.AShift>(AWords)));
            // The pack saturates signed values, so 0xF800, which is 63488, would come out as
            // 0x7FFF. Sign-extended it is -2048, which fits and is stored as 0xF800.
            return _mm_srai_epi32(_mm_slli_epi32(pixel, 16), 16);
        };
        // Runs while eight whole pixels remain, reading 32 bytes and writing 16 per round, so
        // neither buffer is passed. The loads and stores are the unaligned kind, as the buffers
        // carry no alignment promise.
        for (; i + 8 <= ANumPixels; i += 8) {
            const __m128i low =
                _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(ASrc + 4 * i)), opaqueWords);
            const __m128i high = _mm_or_si128(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(ASrc + 4 * i + 16)), opaqueWords);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(ADst + 2 * i),
                             _mm_packs_epi32(pack(low), pack(high)));
        }
    }
#endif
    // Continues at i: the last seven pixels or fewer after the vector loop, or the whole image for
    // three-byte sources and builds without SSE2. Its results must match the vector loop bit for
    // bit.
    for (; i < ANumPixels; ++i) {
        uint32_t word = 0;
        std::memcpy(&word, ASrc + i * SrcBytes, SrcBytes);
        word |= opaque;
        const uint32_t pixel = field(word, Swap ? 2 : 0, Format.BBitCount, Format.BShift) |
                               field(word, 1, Format.GBitCount, Format.GShift) |
                               field(word, Swap ? 0 : 2, Format.RBitCount, Format.RShift) |
                               field(word, 3, Format.ABitCount, Format.AShift);
        const uint16_t half = static_cast<uint16_t>(pixel);
        std::memcpy(ADst + 2 * i, &half, 2);
    }
}

// Compares the bit counts and shifts alone, since these are what the packing loops use. Alpha
// counts matter: A1R5G5B5 and X1R5G5B5 differ in that field.
bool SameFields(const TPixelFormatInfo& A, const TPixelFormatInfo& B) {
    return A.ABitCount == B.ABitCount && A.RBitCount == B.RBitCount && A.GBitCount == B.GBitCount &&
           A.BBitCount == B.BBitCount && A.AShift == B.AShift && A.RShift == B.RShift &&
           A.GShift == B.GShift && A.BShift == B.BShift;
}

// Returns false before writing when the layouts differ, so ConvertDirect can try one known layout
// after another. Format is a class-type template argument, which C++20 allows for structural
// types, so TPixelFormatInfo must keep its members public.
template <TPixelFormatInfo Format>
bool PackKnown(int64_t ANumPixels, const uint8_t* ASrc, uint8_t* ADst, int ASrcBytes,
               const TPixelFormatInfo& ADst16, bool ASrcAlpha, bool ASwap) {
    if (!SameFields(ADst16, Format))
        return false;
    if (ASrcBytes == 4)
        (ASwap ? BytesToPackedFixed<4, Format, true> : BytesToPackedFixed<4, Format, false>)(ANumPixels, ASrc,
                                                                                             ADst, ASrcAlpha);
    else
        (ASwap ? BytesToPackedFixed<3, Format, true> : BytesToPackedFixed<3, Format, false>)(ANumPixels, ASrc,
                                                                                             ADst, ASrcAlpha);
    return true;
}

// Bytes to bytes: the per-pixel path's 16-bit round trip gives every byte back.
template <int SrcBytes, int DstBytes>
void BytesToBytes(int64_t ANumPixels, const uint8_t* ASrc, uint8_t* ADst, bool ASrcAlpha, bool ASwap) {
    // The three colour bytes are read before the first is written, so the exchange of red and blue
    // would also work on a pixel in place.
    const int red = ASwap ? 0 : 2;
    const int blue = ASwap ? 2 : 0;
    for (int64_t i = 0; i < ANumPixels; ++i, ASrc += SrcBytes, ADst += DstBytes) {
        const uint8_t b = ASrc[blue], g = ASrc[1], r = ASrc[red];
        ADst[0] = b;
        ADst[1] = g;
        ADst[2] = r;
        if constexpr (DstBytes == 4)
            ADst[3] = SrcBytes == 4 && ASrcAlpha ? ASrc[3] : 255;
    }
}

// Bytes to four floats through the per-pixel path's own values (the byte widened to 16 bits,
// times 1/65535).
template <int SrcBytes>
void BytesToFloat4(int64_t ANumPixels, const uint8_t* ASrc, uint8_t* ADst, bool ASrcAlpha, bool ASwap) {
    // A byte has 256 values, so the products are computed once and then looked up. Index 255
    // supplies the alpha of an opaque pixel, exactly as the per-pixel path would.
    float table[256];
    for (uint32_t v = 0; v < 256; ++v)
        table[v] = ByteToWord(v) * OneDiv16Bit;
    const int red = ASwap ? 0 : 2;
    const int blue = ASwap ? 2 : 0;
    for (int64_t i = 0; i < ANumPixels; ++i, ASrc += SrcBytes, ADst += 16) {
        const float pixel[4] = {table[ASrc[blue]], table[ASrc[1]], table[ASrc[red]],
                                table[SrcBytes == 4 && ASrcAlpha ? ASrc[3] : 255]};
        std::memcpy(ADst, pixel, sizeof pixel);
    }
}

// FloatToWord without the library call: below 2^23 adding and taking away 2^23 rounds to the
// nearest integer, halves to even, as nearbyint does.
uint32_t FloatToWordDirect(float AChannel) {
    const float v = AChannel * 65535.0f;
    if (!(v > 0.0f))
        return 0;
    if (v >= 65535.0f)
        return 65535;
    // v is below 65535 here, so the sum lies between 2^23 and 2^24, where floats are one apart and
    // the addition itself rounds: 2.5 gives 8388610 and then 2. This needs the default rounding
    // mode and strict float arithmetic; an option that lets the compiler cancel the two terms
    // would turn it into truncation.
    return static_cast<uint32_t>((v + 8388608.0f) - 8388608.0f);
}

template <int DstBytes>
void Float4ToBytes(int64_t ANumPixels, const uint8_t* ASrc, uint8_t* ADst, bool ASrcAlpha, bool ASwap) {
    for (int64_t i = 0; i < ANumPixels; ++i, ASrc += 16, ADst += DstBytes) {
        float pixel[4];
        std::memcpy(pixel, ASrc, sizeof pixel);
        const float b = pixel[ASwap ? 2 : 0], g = pixel[1], r = pixel[ASwap ? 0 : 2];
        // Goes through 16 bits to match FloatToChannel: 0.5 gives 32768 and then 127. Rounding
        // directly to a byte would give 128.
        ADst[0] = WordToByte(FloatToWordDirect(b));
        ADst[1] = WordToByte(FloatToWordDirect(g));
        ADst[2] = WordToByte(FloatToWordDirect(r));
        if constexpr (DstBytes == 4)
            ADst[3] = WordToByte(ASrcAlpha ? FloatToWordDirect(pixel[3]) : 65535u);
    }
}

// A source of at most 16 bits per pixel converts through a table of what the per-pixel path
// makes of each of its values, once the image has enough pixels to pay for the table.
bool ConvertByTable(int64_t ANumPixels, const uint8_t* ASrc, uint8_t* ADst, const TImageFormatInfo* ASrcInfo,
                    const TImageFormatInfo* ADstInfo, TConvertProc AGeneral) {
    // The table is valid because a target pixel depends on its source pixel alone. Indexed formats
    // are refused since they need a palette, and null is passed for both palettes below.
    const int srcBytes = ASrcInfo->BytesPerPixel;
    const bool usable = (srcBytes == 1 || srcBytes == 2) && !ASrcInfo->IsIndexed &&
                        !ASrcInfo->IsFloatingPoint && (ASrcInfo->HasGrayChannel || ASrcInfo->PixelFormat) &&
                        !ADstInfo->IsIndexed;
    if (!usable)
        return false;
    const size_t entries = size_t(1) << (8 * srcBytes);
    // Below two pixels per table entry the general converter is left to do the work: 512 pixels
    // for one-byte sources and 131072 for two-byte ones.
    if (ANumPixels < static_cast<int64_t>(2 * entries))
        return false;
    const size_t dstBytes = static_cast<size_t>(ADstInfo->BytesPerPixel);
    std::vector<uint8_t> values(entries * static_cast<size_t>(srcBytes));
    // Builds an image holding every possible source value once, in order, so that after one run of
    // AGeneral entry v of the table is the converted form of v.
    for (size_t v = 0; v < entries; ++v) {
        if (srcBytes == 1)
            values[v] = static_cast<uint8_t>(v);
        else
            Store16(values.data() + 2 * v, static_cast<uint16_t>(v));
    }
    // Starts zeroed, so a target byte that the converter doesn't write, such as the fourth byte of
    // X8R8G8B8 coming from Gray8, is 0 in the result.
    std::vector<uint8_t> table(entries * dstBytes);
    AGeneral(static_cast<int64_t>(entries), values.data(), table.data(), ASrcInfo, ADstInfo, nullptr,
             nullptr);
    // The size arrives as a type, so it is a constant inside the loop and memcpy can become a
    // single move. Other target sizes take the slower loop under default.
    const auto copyAll = [&](auto ABytes) {
        constexpr size_t bytes = decltype(ABytes)::value;
        for (int64_t i = 0; i < ANumPixels; ++i, ADst += bytes) {
            const size_t v = srcBytes == 1 ? ASrc[i] : Load16(ASrc + 2 * i);
            std::memcpy(ADst, table.data() + v * bytes, bytes);
        }
    };
    switch (dstBytes) {
    case 1:
        copyAll(std::integral_constant<size_t, 1>());
        break;
    case 2:
        copyAll(std::integral_constant<size_t, 2>());
        break;
    case 4:
        copyAll(std::integral_constant<size_t, 4>());
        break;
    default:
        for (int64_t i = 0; i < ANumPixels; ++i, ADst += dstBytes) {
            const size_t v = srcBytes == 1 ? ASrc[i] : Load16(ASrc + 2 * i);
            std::memcpy(ADst, table.data() + v * dstBytes, dstBytes);
        }
    }
    return true;
}

} // namespace

// Tries the faster loops and returns true once the target has been filled. On false nothing has
// been written, and the caller has to run AGeneral itself. Both images must be packed, without row
// padding.
bool ConvertDirect(int64_t ANumPixels, const uint8_t* ASrc, uint8_t* ADst, const TImageFormatInfo* ASrcInfo,
                   const TImageFormatInfo* ADstInfo, TConvertProc AGeneral) {
    // Red and blue are exchanged when just one side is swapped; with both swapped the order
    // already agrees. In the table above, the pairs handled by these loops need it for
    // A32B32G32R32F alone.
    const bool swap = ASrcInfo->IsRBSwapped != ADstInfo->IsRBSwapped;
    const bool alpha = ASrcInfo->HasAlphaChannel;
    const int s = ASrcInfo->BytesPerPixel;
    const int d = ADstInfo->BytesPerPixel;
    if (IsByteChannel(ASrcInfo)) {
        if (IsChannel(ADstInfo) && (d == 1 || d == 2) && ADstInfo->PixelFormat) {
            const TPixelFormatInfo& format = *ADstInfo->PixelFormat;
            // The known layouts stop at the first match. A packed layout outside this list, or a
            // one-byte target, falls to the loops that take the fields at run time.
            if (d == 2 && (PackKnown<PFR5G6B5>(ANumPixels, ASrc, ADst, s, format, alpha, swap) ||
                           PackKnown<PFA1R5G5B5>(ANumPixels, ASrc, ADst, s, format, alpha, swap) ||
                           PackKnown<PFX1R5G5B5>(ANumPixels, ASrc, ADst, s, format, alpha, swap) ||
                           PackKnown<PFA4R4G4B4>(ANumPixels, ASrc, ADst, s, format, alpha, swap) ||
                           PackKnown<PFX4R4G4B4>(ANumPixels, ASrc, ADst, s, format, alpha, swap)))
                return true;
            if (s == 4 && d == 2)
                BytesToPacked<4, 2>(ANumPixels, ASrc, ADst, alpha, swap, format);
            else if (s == 4)
                BytesToPacked<4, 1>(ANumPixels, ASrc, ADst, alpha, swap, format);
            else if (d == 2)
                BytesToPacked<3, 2>(ANumPixels, ASrc, ADst, alpha, swap, format);
            else
                BytesToPacked<3, 1>(ANumPixels, ASrc, ADst, alpha, swap, format);
            return true;
        }
        // Three to four bytes and back have loops of their own in the per-pixel converter.
        if (IsByteChannel(ADstInfo) && s == d) {
            if (s == 4)
                BytesToBytes<4, 4>(ANumPixels, ASrc, ADst, alpha, swap);
            else
                BytesToBytes<3, 3>(ANumPixels, ASrc, ADst, alpha, swap);
            return true;
        }
        if (IsFloat4(ADstInfo)) {
            if (s == 4)
                BytesToFloat4<4>(ANumPixels, ASrc, ADst, alpha, swap);
            else
                BytesToFloat4<3>(ANumPixels, ASrc, ADst, alpha, swap);
            return true;
        }
        return false;
    }
    if (IsFloat4(ASrcInfo) && IsByteChannel(ADstInfo)) {
        if (d == 4)
            Float4ToBytes<4>(ANumPixels, ASrc, ADst, alpha, swap);
        else
            Float4ToBytes<3>(ANumPixels, ASrc, ADst, alpha, swap);
        return true;
    }
    // Other sources may still qualify for the table, which refuses those wider than two bytes, so
    // float sources end with false here.
    return ConvertByTable(ANumPixels, ASrc, ADst, ASrcInfo, ADstInfo, AGeneral);
}

} // namespace Vantrel::Imaging
