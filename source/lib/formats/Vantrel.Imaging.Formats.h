// The pixel-format layer of the image library: the description of every pixel format, the size
// rules, the per-pixel readers and writers of the four working forms, the accessors kept in the
// descriptions, the converters ConvertImage chooses from, and half floats.
//
// Working forms: the channel form (TColor64Rec, 16 bits per channel), the gray form (a TColor64Rec
// holding the gray value aligned to its top: 8- and 16-bit grays fill the A word; alpha travels
// beside it, 65535 when the format has none), the float form (TColorFPRec, nominally 0..1) and the
// index form (a palette index).
//
// Integer divisions truncate; Round takes halves to even. Float values are clamped before any
// conversion to an integer, so NaN and infinities read from files give 0 or the full value.
#pragma once

#include "lib/formats/Vantrel.Imaging.Types.h"

#include <cstdint>

namespace Vantrel::Imaging {

struct TGrayConv {
    float R, G, B;
};
inline constexpr TGrayConv GrayConv{0.299f, 0.587f, 0.114f};
inline constexpr float OneDiv8Bit = 1.0f / 255.0f;
inline constexpr float OneDiv16Bit = 1.0f / 65535.0f;

// Fills the 226 slots from the constant descriptions; ifDefault shares ifA8R8G8B8's description
// and every other slot without a format is nil.
void InitImageFormats(TImageFormatInfoArray& AInfos);
// The layout of a packed format with the given bit counts, packed from the top as A, R, G, B.
constexpr TPixelFormatInfo PixelFormat(int ABitCount, int RBitCount, int GBitCount, int BBitCount);
// The description of a format, straight from the constant table (nil for no format). Usable
// before start-up.
const TImageFormatInfo* FindImageFormatInfo(TImageFormat AFormat);
// The format has a description in the library's table.
bool IsImageFormatValid(TImageFormat AFormat);

// Size rules. Non-positive dimensions give 0; results saturate instead of wrapping.
int64_t GetStdPixelsSize(TImageFormat AFormat, int32_t AWidth, int32_t AHeight);
void CheckStdDimensions(TImageFormat AFormat, int32_t& AWidth, int32_t& AHeight);
// Rounds both sides up to multiples of 4 (block formats).
void CheckDXTDimensions(TImageFormat AFormat, int32_t& AWidth, int32_t& AHeight);
// On the rounded sides: w * h / 2 for DXT1 and ATI1N, w * h for DXT3, DXT5 and ATI2N.
int64_t GetDXTPixelsSize(TImageFormat AFormat, int32_t AWidth, int32_t AHeight);
// On the rounded sides: w * h / 4.
int64_t GetBTCPixelsSize(TImageFormat AFormat, int32_t AWidth, int32_t AHeight);

// Readers and writers of the working forms. They do nothing for byte counts they do not handle.
void ChannelGetSrcPixel(const uint8_t* ASrc, const TImageFormatInfo* ASrcInfo, TColor64Rec& APix);
void ChannelSetDstPixel(uint8_t* ADst, const TImageFormatInfo* ADstInfo, const TColor64Rec& APix);
void GrayGetSrcPixel(const uint8_t* ASrc, const TImageFormatInfo* ASrcInfo, TColor64Rec& AGray,
                     uint16_t& AAlpha);
void GraySetDstPixel(uint8_t* ADst, const TImageFormatInfo* ADstInfo, const TColor64Rec& AGray,
                     uint16_t AAlpha);
void FloatGetSrcPixel(const uint8_t* ASrc, const TImageFormatInfo* ASrcInfo, TColorFPRec& APix);
void FloatSetDstPixel(uint8_t* ADst, const TImageFormatInfo* ADstInfo, const TColorFPRec& APix);
void IndexGetSrcPixel(const uint8_t* ASrc, const TImageFormatInfo* ASrcInfo, uint32_t& AIndex);
void IndexSetDstPixel(uint8_t* ADst, const TImageFormatInfo* ADstInfo, uint32_t AIndex);

// Accessor families kept in the descriptions.
TColor32Rec GetPixel32Generic(const uint8_t* ABits, const TImageFormatInfo* AInfo,
                              const TColor32Rec* APalette);
void SetPixel32Generic(uint8_t* ABits, const TImageFormatInfo* AInfo, const TColor32Rec* APalette,
                       const TColor32Rec& AColor);
TColorFPRec GetPixelFPGeneric(const uint8_t* ABits, const TImageFormatInfo* AInfo,
                              const TColor32Rec* APalette);
void SetPixelFPGeneric(uint8_t* ABits, const TImageFormatInfo* AInfo, const TColor32Rec* APalette,
                       const TColorFPRec& AColor);
TColor32Rec GetPixel32Channel8Bit(const uint8_t* ABits, const TImageFormatInfo* AInfo,
                                  const TColor32Rec* APalette);
void SetPixel32Channel8Bit(uint8_t* ABits, const TImageFormatInfo* AInfo, const TColor32Rec* APalette,
                           const TColor32Rec& AColor);
TColorFPRec GetPixelFPChannel8Bit(const uint8_t* ABits, const TImageFormatInfo* AInfo,
                                  const TColor32Rec* APalette);
void SetPixelFPChannel8Bit(uint8_t* ABits, const TImageFormatInfo* AInfo, const TColor32Rec* APalette,
                           const TColorFPRec& AColor);
TColor32Rec GetPixel32ifA8R8G8B8(const uint8_t* ABits, const TImageFormatInfo* AInfo,
                                 const TColor32Rec* APalette);
void SetPixel32ifA8R8G8B8(uint8_t* ABits, const TImageFormatInfo* AInfo, const TColor32Rec* APalette,
                          const TColor32Rec& AColor);
TColorFPRec GetPixelFPifA8R8G8B8(const uint8_t* ABits, const TImageFormatInfo* AInfo,
                                 const TColor32Rec* APalette);
void SetPixelFPifA8R8G8B8(uint8_t* ABits, const TImageFormatInfo* AInfo, const TColor32Rec* APalette,
                          const TColorFPRec& AColor);
TColorFPRec GetPixelFPFloat32(const uint8_t* ABits, const TImageFormatInfo* AInfo,
                              const TColor32Rec* APalette);
void SetPixelFPFloat32(uint8_t* ABits, const TImageFormatInfo* AInfo, const TColor32Rec* APalette,
                       const TColorFPRec& AColor);

// Converters between the four categories (indexed, gray, floating point, channel). Each walks
// ANumPixels pixels with the bytes-per-pixel strides of the two formats. ASrcPal is read by the
// converters from indexed images, ADstPal written by those to indexed images.
using TConvertProc = void (*)(int64_t ANumPixels, const uint8_t* ASrc, uint8_t* ADst,
                              const TImageFormatInfo* ASrcInfo, const TImageFormatInfo* ADstInfo,
                              const TColor32Rec* ASrcPal, TColor32Rec* ADstPal);
void ChannelToChannel(int64_t, const uint8_t*, uint8_t*, const TImageFormatInfo*, const TImageFormatInfo*,
                      const TColor32Rec*, TColor32Rec*);
void ChannelToGray(int64_t, const uint8_t*, uint8_t*, const TImageFormatInfo*, const TImageFormatInfo*,
                   const TColor32Rec*, TColor32Rec*);
void ChannelToFloat(int64_t, const uint8_t*, uint8_t*, const TImageFormatInfo*, const TImageFormatInfo*,
                    const TColor32Rec*, TColor32Rec*);
void ChannelToIndex(int64_t, const uint8_t*, uint8_t*, const TImageFormatInfo*, const TImageFormatInfo*,
                    const TColor32Rec*, TColor32Rec*);
void GrayToGray(int64_t, const uint8_t*, uint8_t*, const TImageFormatInfo*, const TImageFormatInfo*,
                const TColor32Rec*, TColor32Rec*);
void GrayToChannel(int64_t, const uint8_t*, uint8_t*, const TImageFormatInfo*, const TImageFormatInfo*,
                   const TColor32Rec*, TColor32Rec*);
void GrayToFloat(int64_t, const uint8_t*, uint8_t*, const TImageFormatInfo*, const TImageFormatInfo*,
                 const TColor32Rec*, TColor32Rec*);
void GrayToIndex(int64_t, const uint8_t*, uint8_t*, const TImageFormatInfo*, const TImageFormatInfo*,
                 const TColor32Rec*, TColor32Rec*);
void FloatToFloat(int64_t, const uint8_t*, uint8_t*, const TImageFormatInfo*, const TImageFormatInfo*,
                  const TColor32Rec*, TColor32Rec*);
void FloatToChannel(int64_t, const uint8_t*, uint8_t*, const TImageFormatInfo*, const TImageFormatInfo*,
                    const TColor32Rec*, TColor32Rec*);
void FloatToGray(int64_t, const uint8_t*, uint8_t*, const TImageFormatInfo*, const TImageFormatInfo*,
                 const TColor32Rec*, TColor32Rec*);
void FloatToIndex(int64_t, const uint8_t*, uint8_t*, const TImageFormatInfo*, const TImageFormatInfo*,
                  const TColor32Rec*, TColor32Rec*);
void IndexToIndex(int64_t, const uint8_t*, uint8_t*, const TImageFormatInfo*, const TImageFormatInfo*,
                  const TColor32Rec*, TColor32Rec*);
void IndexToChannel(int64_t, const uint8_t*, uint8_t*, const TImageFormatInfo*, const TImageFormatInfo*,
                    const TColor32Rec*, TColor32Rec*);
void IndexToGray(int64_t, const uint8_t*, uint8_t*, const TImageFormatInfo*, const TImageFormatInfo*,
                 const TColor32Rec*, TColor32Rec*);
void IndexToFloat(int64_t, const uint8_t*, uint8_t*, const TImageFormatInfo*, const TImageFormatInfo*,
                  const TColor32Rec*, TColor32Rec*);

// Direct loops for the common pairs (8-bit channels to packed formats, to each other and to four
// floats, four floats to 8-bit channels, and any source of at most 16 bits per pixel through a
// table of its values): the same bytes as AGeneral, the per-pixel converter of the pair, without
// its per-pixel choices. False when the pair has none; AGeneral then does the work.
bool ConvertDirect(int64_t ANumPixels, const uint8_t* ASrc, uint8_t* ADst, const TImageFormatInfo* ASrcInfo,
                   const TImageFormatInfo* ADstInfo, TConvertProc AGeneral);
// The per-pixel converter between the formats' categories.
TConvertProc GeneralConverter(const TImageFormatInfo* ASrcInfo, const TImageFormatInfo* ADstInfo);

// Exact IEEE 754 widening: signed zeros kept, subnormals normalised, NaN payloads shifted.
float HalfToFloat(uint16_t AHalf);
// Narrowing with the library's rounding: halfway cases round up (away from zero), values below
// the smallest subnormal's half give +0 whatever their sign, overflow gives a signed infinity.
uint16_t FloatToHalf(float AValue);

// The bridge to the block codecs: decoding a block image into uncompressed pixels of its
// SpecialNearestFormat, encoding pixels of that format into a block image, and ConvertImage's
// branch for block formats. The codecs are not part of this build: these raise EImagingError.
void SpecialToUnSpecial(const TImageData& AImage, uint8_t* ADstBits, TImageFormat ASpecialFormat);
void UnSpecialToSpecial(const uint8_t* ASrcBits, TImageData& AImage, TImageFormat ASpecialFormat);
void ConvertSpecial(TImageData& AImage, const TImageFormatInfo* ASrcInfo, const TImageFormatInfo* ADstInfo);

// Copies 1, 2, 3, 4, 6, 8 or 16 bytes; nothing for other sizes.
void CopyPixel(const void* ASrc, void* ADst, int32_t ABytesPerPixel);
// Packs AHeight rows of AWidth * ABytesPerPixel bytes that lie ASrcWidthBytes apart.
void RemovePadBytes(const uint8_t* ASrc, uint8_t* ADst, int32_t AWidth, int32_t AHeight,
                    int32_t ABytesPerPixel, int32_t ASrcWidthBytes);
// Some pixel has bit 15 set.
bool Has16BitImageAlpha(int64_t ANumPixels, const uint16_t* AData);

constexpr TPixelFormatInfo PixelFormat(int ABitCount, int RBitCount, int GBitCount, int BBitCount) {
    auto mask = [](int n) { return n > 0 ? (uint32_t(1) << n) - 1 : 0u; };
    auto div = [](int n) { return static_cast<uint8_t>(n > 0 ? (1 << n) - 1 : 1); };
    TPixelFormatInfo p;
    p.ABitCount = static_cast<uint8_t>(ABitCount);
    p.RBitCount = static_cast<uint8_t>(RBitCount);
    p.GBitCount = static_cast<uint8_t>(GBitCount);
    p.BBitCount = static_cast<uint8_t>(BBitCount);
    p.BShift = 0;
    p.GShift = static_cast<uint8_t>(BBitCount);
    p.RShift = static_cast<uint8_t>(GBitCount + BBitCount);
    p.AShift = static_cast<uint8_t>(RBitCount + GBitCount + BBitCount);
    p.ABitMask = mask(ABitCount) << p.AShift;
    p.RBitMask = mask(RBitCount) << p.RShift;
    p.GBitMask = mask(GBitCount) << p.GShift;
    p.BBitMask = mask(BBitCount);
    p.ARecDiv = div(ABitCount);
    p.RRecDiv = div(RBitCount);
    p.GRecDiv = div(GBitCount);
    p.BRecDiv = div(BBitCount);
    return p;
}

} // namespace Vantrel::Imaging
