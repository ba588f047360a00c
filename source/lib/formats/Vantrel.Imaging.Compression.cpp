/*
 * Compresses and decompresses pictures in 4 x 4 pixel blocks on the CPU. A decoder walks the
 * blocks row by row through ForEachBlock, unpacks each into sixteen values or colours and writes
 * those inside the picture. An encoder gathers sixteen source pixels, picks two endpoints, puts
 * them in the order the decoder expects, and only then chooses each pixel's nearest palette index.
 * The DXT and ATI formats share the same colour and alpha block helpers. Pixels are tightly
 * packed, and four-byte ones lie in blue, green, red, alpha order. Nothing is kept between calls.
 */
#include "lib/formats/Vantrel.Imaging.Compression.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Vantrel::Imaging {

namespace {

// Widens a 5:6:5 colour, with red in the top bits, to 8 bits per channel. Each field is scaled by
// its maximum and rounded down: a red of 31 gives 255, and 16 gives 16 * 255 / 31 = 131.
TColor32Rec Expand(uint16_t AColor) {
    return {static_cast<uint8_t>((AColor & 0x1F) * 255 / 31),
            static_cast<uint8_t>(((AColor >> 5) & 0x3F) * 255 / 63),
            static_cast<uint8_t>((AColor >> 11) * 255 / 31), 255};
}

// The value a third of the way from A to B, rounded to nearest: Third(255, 0) is 511 / 3 = 170 and
// Third(0, 255) is 256 / 3 = 85.
uint8_t Third(int A, int B) {
    return static_cast<uint8_t>((2 * A + B + 1) / 3);
}

// The four colours of a block. In three-colour mode the third is the mean and the fourth keeps
// the colour (c0 + 2 c1 + 1) div 3 with alpha 0.
void ColorPalette(uint16_t AColor0, uint16_t AColor1, bool AThreeColors, TColor32Rec (&APalette)[4]) {
    const TColor32Rec c0 = Expand(AColor0), c1 = Expand(AColor1);
    APalette[0] = c0;
    APalette[1] = c1;
    // Both modes compute this entry alike, and only its alpha differs.
    APalette[3] = {Third(c1.B, c0.B), Third(c1.G, c0.G), Third(c1.R, c0.R),
                   static_cast<uint8_t>(AThreeColors ? 0 : 255)};
    if (AThreeColors)
        APalette[2] = {static_cast<uint8_t>((c0.B + c1.B) >> 1), static_cast<uint8_t>((c0.G + c1.G) >> 1),
                       static_cast<uint8_t>((c0.R + c1.R) >> 1), 255};
    else
        APalette[2] = {Third(c0.B, c1.B), Third(c0.G, c1.G), Third(c0.R, c1.R), 255};
}

// The 48 index bits of an alpha block, pixel 0 in the lowest bits.
uint64_t AlphaIndexBits(const uint8_t* AIndices) {
    uint64_t bits = 0;
    // Goes from the last byte to the first, so byte 0 ends up lowest whatever the byte order of
    // the machine.
    for (int i = 5; i >= 0; --i)
        bits = (bits << 8) | AIndices[i];
    return bits;
}

// Calls AVisit(pixel index, x, y) for each pixel of block (ABlockX, ABlockY) that lies inside.
template <class F>
void ForBlockPixels(int32_t ABlockX, int32_t ABlockY, int32_t AWidth, int32_t AHeight, F AVisit) {
    // k counts along the rows: k = 6 is column 2 of row 1. In a picture 5 wide, block column 1
    // covers x = 4 to 7, and only x = 4 is visited.
    for (int k = 0; k < 16; ++k) {
        const int32_t x = ABlockX * 4 + (k & 3), y = ABlockY * 4 + (k >> 2);
        if (x < AWidth && y < AHeight)
            AVisit(k, x, y);
    }
}

// Reads two 16-bit endpoints followed by a 2-bit index per pixel, pixel 0 lowest, so pixel 5 uses
// bits 10 and 11. The endpoint order selects three-colour mode only where the caller allows it;
// DXT3 and DXT5 carry alpha separately and pass false.
void DecodeColorBlock(const uint8_t* ABlock, bool AAllowThreeColors, TColor32Rec (&APixels)[16]) {
    const uint16_t c0 = Load16(ABlock), c1 = Load16(ABlock + 2);
    const uint32_t mask = Load32(ABlock + 4);
    TColor32Rec palette[4];
    ColorPalette(c0, c1, AAllowThreeColors && c0 <= c1, palette);
    for (int k = 0; k < 16; ++k)
        APixels[k] = palette[(mask >> (2 * k)) & 3];
}

// The eight values and the sixteen indices of a DXT5-style alpha block.
void DecodeAlphaBlock(const uint8_t* ABlock, uint8_t (&AValues)[16]) {
    TDXTAlphaBlockInt block;
    std::memcpy(block.Alphas, ABlock, 8);
    // The index bits are taken from the source block because GetInterpolatedAlphas overwrites
    // entries 2 to 7 of the copy, where the index bytes landed.
    const uint64_t bits = AlphaIndexBits(ABlock + 2);
    GetInterpolatedAlphas(block);
    for (int k = 0; k < 16; ++k)
        AValues[k] = block.Alphas[(bits >> (3 * k)) & 7];
}

// Visits the blocks left to right and top to bottom, moving ABlocks on by ABlockBytes each time.
// The counts round up without adding to the side first, which could overflow near the int32_t
// limit: a width of 10 gives 2 + 1 = 3 columns.
template <class F>
void ForEachBlock(int32_t AWidth, int32_t AHeight, int32_t ABlockBytes, const uint8_t* ABlocks,
                  F ABlockProc) {
    // A picture whose sides are not multiples of 4 ends in partial blocks; their pixels beyond
    // the picture are dropped.
    const int32_t rows = AHeight / 4 + (AHeight % 4 != 0), columns = AWidth / 4 + (AWidth % 4 != 0);
    for (int32_t by = 0; by < rows; ++by)
        for (int32_t bx = 0; bx < columns; ++bx, ABlocks += ABlockBytes)
            ABlockProc(ABlocks, bx, by);
}

// Squared distance over the three colour channels; alpha does not count. The largest result, 3 *
// 255 * 255 = 195075, fits an int.
int ColorDistance(const TColor32Rec& A, const TColor32Rec& B) {
    const int r = A.R - B.R, g = A.G - B.G, b = A.B - B.B;
    return r * r + g * g + b * b;
}

// Writes the 8-byte colour block. The endpoints must be in final order before the mask is made,
// because swapping them changes which colour each index names.
void EncodeColorHalf(const TPixelInfo (&ABlock)[16], bool ATransparent, uint8_t* ADest) {
    uint16_t c0 = 0, c1 = 0;
    GetEndpoints(c0, c1, ABlock);
    FixEndpoints(c0, c1, ATransparent);
    Store16(ADest, c0);
    Store16(ADest + 2, c1);
    Store32(ADest + 4, GetColorMask(c0, c1, ATransparent ? 3 : 4, ABlock));
}

// The block's largest and smallest value.
void ValueRange(const uint8_t (&AValues)[16], uint8_t& AMax, uint8_t& AMin) {
#if defined(__SSE2__)
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(AValues));
    // Each step folds the vector onto itself, by 8, 4, 2 and then 1 byte, until byte 0 holds the
    // extreme of all sixteen. The shifts bring in zeros that spoil the minimum in the upper bytes,
    // but byte 0 draws only on real values.
    __m128i hi = _mm_max_epu8(v, _mm_srli_si128(v, 8)), lo = _mm_min_epu8(v, _mm_srli_si128(v, 8));
    hi = _mm_max_epu8(hi, _mm_srli_si128(hi, 4));
    lo = _mm_min_epu8(lo, _mm_srli_si128(lo, 4));
    hi = _mm_max_epu8(hi, _mm_srli_si128(hi, 2));
    lo = _mm_min_epu8(lo, _mm_srli_si128(lo, 2));
    hi = _mm_max_epu8(hi, _mm_srli_si128(hi, 1));
    lo = _mm_min_epu8(lo, _mm_srli_si128(lo, 1));
    AMax = static_cast<uint8_t>(_mm_cvtsi128_si32(hi));
    AMin = static_cast<uint8_t>(_mm_cvtsi128_si32(lo));
#else
    AMax = 0;
    AMin = 255;
    for (uint8_t v : AValues) {
        AMax = std::max(AMax, v);
        AMin = std::min(AMin, v);
    }
#endif
}

// The 48 index bits of sixteen values: each value's nearest palette entry, the lowest index
// among equally near ones. The sixteen values are searched side by side, without a branch per
// value.
uint64_t AlphaIndices(const uint8_t (&AValues)[16], uint8_t AAlpha0, uint8_t AAlpha1) {
    // The eight-entry palette, also when both endpoints are equal (every entry is then Alpha0).
    int palette[8] = {AAlpha0, AAlpha1};
    // Six steps from Alpha0 to Alpha1 in sevenths, rounded like those of GetInterpolatedAlphas so
    // that the search sees what the decoder will produce. For 255 and 0, entry 2 is 1533 / 7 = 219
    // and entry 7 is 258 / 7 = 36.
    for (int i = 1; i <= 6; ++i)
        palette[i + 1] = ((7 - i) * AAlpha0 + i * AAlpha1 + 3) / 7;
#if defined(__SSE2__)
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(AValues));
    auto distance = [&v](int AEntry) {
        const __m128i p = _mm_set1_epi8(static_cast<char>(AEntry));
        // Unsigned saturating subtraction gives 0 in one of the two directions, so the OR is the
        // absolute difference: for 10 and 14 it is 0 | 4 = 4.
        return _mm_or_si128(_mm_subs_epu8(v, p), _mm_subs_epu8(p, v));
    };
    __m128i best = distance(palette[0]), index = _mm_setzero_si128();
    for (int i = 1; i < 8; ++i) {
        const __m128i d = distance(palette[i]);
        // Lanes where d >= best keep their index; the others take i.
        const __m128i keep = _mm_cmpeq_epi8(_mm_max_epu8(d, best), d);
        index = _mm_or_si128(_mm_and_si128(keep, index),
                             _mm_andnot_si128(keep, _mm_set1_epi8(static_cast<char>(i))));
        best = _mm_min_epu8(d, best);
    }
    // Pairs of 3-bit indices into 6 bits per 16-bit lane, then 12 per 32-bit, then 24 per 64-bit.
    __m128i packed =
        _mm_or_si128(_mm_and_si128(index, _mm_set1_epi16(0xFF)), _mm_slli_epi16(_mm_srli_epi16(index, 8), 3));
    // Each step moves the upper half of a lane down beside the lower half. In the step before, the
    // neighbouring indices 5 and 3 became 5 | 3 << 3 = 29.
    packed = _mm_or_si128(_mm_and_si128(packed, _mm_set1_epi32(0xFFFF)),
                          _mm_slli_epi32(_mm_srli_epi32(packed, 16), 6));
    packed = _mm_or_si128(_mm_and_si128(packed, _mm_set_epi32(0, -1, 0, -1)),
                          _mm_slli_epi64(_mm_srli_epi64(packed, 32), 12));
    // Each 64-bit half now holds 24 bits: pixels 0 to 7 in the low one, 8 to 15 in the high one.
    const uint64_t low = uint32_t(_mm_cvtsi128_si32(packed));
    const uint64_t high = uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(packed, 8)));
    return low | high << 24;
#else
    uint64_t bits = 0;
    for (int k = 0; k < 16; ++k) {
        int index = 0, best = std::abs(palette[0] - AValues[k]);
        for (int i = 1; i < 8; ++i) {
            const int d = std::abs(palette[i] - AValues[k]);
            // The strict comparison keeps the lowest index among equals, so this path gives the
            // same bits as the vector one.
            if (d < best) {
                best = d;
                index = i;
            }
        }
        bits |= uint64_t(index) << (3 * k);
    }
    return bits;
#endif
}

// An alpha block of sixteen values: the largest and smallest as endpoints, then the indices.
void EncodeAlphaValues(const uint8_t (&AValues)[16], uint8_t* ADest) {
    uint8_t a0, a1;
    // The larger value goes first, which selects the decoder's eight-value mode. If all sixteen
    // are equal the decoder takes its other mode, but every index is then 0 and still yields that
    // value.
    ValueRange(AValues, a0, a1);
    const uint64_t bits = AlphaIndices(AValues, a0, a1);
    ADest[0] = a0;
    ADest[1] = a1;
    for (int i = 0; i < 6; ++i)
        ADest[2 + i] = static_cast<uint8_t>(bits >> (8 * i));
}

// Gathers the alphas into one contiguous array, the form ValueRange and AlphaIndices work on.
void AlphaValues(const TPixelInfo (&ABlock)[16], uint8_t (&AValues)[16]) {
    for (int k = 0; k < 16; ++k)
        AValues[k] = ABlock[k].Alpha;
}

// One channel of the 4 x 4 block at (ABlockX, ABlockY).
void ChannelValues(const uint8_t* ASrcBits, int32_t AWidth, int32_t ABlockX, int32_t ABlockY,
                   int32_t ABytesPerPixel, int32_t AChannelIdx, uint8_t (&AValues)[16]) {
    // Reads all sixteen pixels without checking the picture's edge, so the block must lie wholly
    // inside. With a width of 8, block (1, 0) and k = 5 give pixel 1 * 8 + 4 + 1 = 13. The
    // position is computed in 64 bits so that large pictures do not overflow it.
    for (int k = 0; k < 16; ++k) {
        const int64_t at = (int64_t(ABlockY) * 4 + (k >> 2)) * AWidth + int64_t(ABlockX) * 4 + (k & 3);
        AValues[k] = ASrcBits[at * ABytesPerPixel + AChannelIdx];
    }
}

void EncodeAlphaHalf(const TPixelInfo (&ABlock)[16], uint8_t* ADest) {
    uint8_t values[16];
    AlphaValues(ABlock, values);
    EncodeAlphaValues(values, ADest);
}

} // namespace

// Fills entries 2 to 7 from the endpoints in entries 0 and 1, whose order picks the mode. With the
// first one larger there are six steps between them: 200 and 60 give 1263 / 7 = 180 for entry 2.
// Otherwise there are four steps, and the last two entries are fixed at 0 and 255: 100 and 200
// give 602 / 5 = 120.
void GetInterpolatedAlphas(TDXTAlphaBlockInt& AAlphaBlock) {
    uint8_t* a = AAlphaBlock.Alphas;
    const int a0 = a[0], a1 = a[1];
    if (a0 > a1) {
        for (int i = 1; i <= 6; ++i)
            a[i + 1] = static_cast<uint8_t>(((7 - i) * a0 + i * a1 + 3) / 7);
    } else {
        for (int i = 1; i <= 4; ++i)
            a[i + 1] = static_cast<uint8_t>(((5 - i) * a0 + i * a1 + 2) / 5);
        a[6] = 0;
        a[7] = 255;
    }
}

// Turns 8-byte blocks into four-byte pixels, so the destination needs AWidth * AHeight * 4 bytes.
// This is the one decoder that lets the endpoint order select the palette with a transparent
// entry.
void DecodeDXT1(const uint8_t* ASrcBits, uint8_t* ADestBits, int32_t AWidth, int32_t AHeight) {
    auto* dest = reinterpret_cast<TColor32Rec*>(ADestBits);
    ForEachBlock(AWidth, AHeight, 8, ASrcBits, [&](const uint8_t* block, int32_t bx, int32_t by) {
        TColor32Rec pixels[16];
        DecodeColorBlock(block, true, pixels);
        ForBlockPixels(bx, by, AWidth, AHeight,
                       [&](int k, int32_t x, int32_t y) { dest[int64_t(y) * AWidth + x] = pixels[k]; });
    });
}

void DecodeDXT3(const uint8_t* ASrcBits, uint8_t* ADestBits, int32_t AWidth, int32_t AHeight) {
    auto* dest = reinterpret_cast<TColor32Rec*>(ADestBits);
    ForEachBlock(AWidth, AHeight, 16, ASrcBits, [&](const uint8_t* block, int32_t bx, int32_t by) {
        TColor32Rec pixels[16];
        DecodeColorBlock(block + 8, false, pixels);
        // The first 8 bytes hold a 16-bit word per pixel row with 4 bits of alpha per pixel.
        // Multiplying by 17 spreads 0 to 15 over the full range: 8 becomes 136 and 15 becomes 255.
        for (int k = 0; k < 16; ++k)
            pixels[k].A = static_cast<uint8_t>(((Load16(block + 2 * (k >> 2)) >> (4 * (k & 3))) & 0xF) * 17);
        ForBlockPixels(bx, by, AWidth, AHeight,
                       [&](int k, int32_t x, int32_t y) { dest[int64_t(y) * AWidth + x] = pixels[k]; });
    });
}

// The alpha block comes first and the colour block 8 bytes later; the opaque alpha from the colour
// palette is replaced pixel by pixel.
void DecodeDXT5(const uint8_t* ASrcBits, uint8_t* ADestBits, int32_t AWidth, int32_t AHeight) {
    auto* dest = reinterpret_cast<TColor32Rec*>(ADestBits);
    ForEachBlock(AWidth, AHeight, 16, ASrcBits, [&](const uint8_t* block, int32_t bx, int32_t by) {
        TColor32Rec pixels[16];
        DecodeColorBlock(block + 8, false, pixels);
        uint8_t alphas[16];
        DecodeAlphaBlock(block, alphas);
        ForBlockPixels(bx, by, AWidth, AHeight, [&](int k, int32_t x, int32_t y) {
            pixels[k].A = alphas[k];
            dest[int64_t(y) * AWidth + x] = pixels[k];
        });
    });
}

// A lone alpha-style block per 4 x 4 pixels, written as one byte per pixel.
void DecodeATI1N(const uint8_t* ASrcBits, uint8_t* ADestBits, int32_t AWidth, int32_t AHeight) {
    ForEachBlock(AWidth, AHeight, 8, ASrcBits, [&](const uint8_t* block, int32_t bx, int32_t by) {
        uint8_t values[16];
        DecodeAlphaBlock(block, values);
        ForBlockPixels(bx, by, AWidth, AHeight,
                       [&](int k, int32_t x, int32_t y) { ADestBits[int64_t(y) * AWidth + x] = values[k]; });
    });
}

// Two alpha-style blocks, red and then green. The format stores no other channel, so blue is set
// to 0 and alpha to 255.
void DecodeATI2N(const uint8_t* ASrcBits, uint8_t* ADestBits, int32_t AWidth, int32_t AHeight) {
    auto* dest = reinterpret_cast<TColor32Rec*>(ADestBits);
    ForEachBlock(AWidth, AHeight, 16, ASrcBits, [&](const uint8_t* block, int32_t bx, int32_t by) {
        uint8_t red[16], green[16];
        DecodeAlphaBlock(block, red);
        DecodeAlphaBlock(block + 8, green);
        ForBlockPixels(bx, by, AWidth, AHeight, [&](int k, int32_t x, int32_t y) {
            dest[int64_t(y) * AWidth + x] = {0, green[k], red[k], 255};
        });
    });
}

// A block is 4 bytes: the lower value, the upper value and one bit per pixel, pixel 0 lowest, that
// chooses between them. The output is one byte per pixel.
void DecodeBTC(const uint8_t* ASrcBits, uint8_t* ADestBits, int32_t AWidth, int32_t AHeight) {
    ForEachBlock(AWidth, AHeight, 4, ASrcBits, [&](const uint8_t* block, int32_t bx, int32_t by) {
        const uint8_t lower = block[0], upper = block[1];
        const uint16_t bits = Load16(block + 2);
        ForBlockPixels(bx, by, AWidth, AHeight, [&](int k, int32_t x, int32_t y) {
            ADestBits[int64_t(y) * AWidth + x] = (bits >> k) & 1 ? upper : lower;
        });
    });
}

// Reads a whole block of four-byte pixels, which must lie inside the picture. Color holds the
// pixel cut down to 5:6:5 for use as an endpoint, while Orig keeps full precision for the distance
// searches.
void GetBlock(TPixelInfo (&ABlock)[16], const uint8_t* ASrcBits, int32_t AWidth, int32_t ABlockX,
              int32_t ABlockY) {
    for (int k = 0; k < 16; ++k) {
        const int64_t at = (int64_t(ABlockY) * 4 + (k >> 2)) * AWidth + int64_t(ABlockX) * 4 + (k & 3);
        TColor32Rec c;
        std::memcpy(&c, ASrcBits + at * 4, 4);
        ABlock[k].Color = static_cast<uint16_t>((c.R >> 3) << 11 | (c.G >> 2) << 5 | (c.B >> 3));
        ABlock[k].Alpha = c.A;
        ABlock[k].Orig = c;
    }
}

// Sets only the Alpha fields, so the result does not suit the functions that read Color or Orig.
void GetOneChannelBlock(TPixelInfo (&ABlock)[16], const uint8_t* ASrcBits, int32_t AWidth, int32_t ABlockX,
                        int32_t ABlockY, int32_t ABytesPerPixel, int32_t AChannelIdx) {
    uint8_t values[16];
    ChannelValues(ASrcBits, AWidth, ABlockX, ABlockY, ABytesPerPixel, AChannelIdx, values);
    for (int k = 0; k < 16; ++k)
        ABlock[k].Alpha = values[k];
}

// Compares all 120 pairs and takes the two pixels that lie farthest apart. Starting at -1 lets the
// first pair win even at distance 0, so a block of one colour uses pixels 0 and 1.
void GetEndpoints(uint16_t& AColor0, uint16_t& AColor1, const TPixelInfo (&ABlock)[16]) {
    int best = -1, bestI = 0, bestJ = 1;
    for (int i = 0; i < 15; ++i)
        for (int j = i + 1; j < 16; ++j) {
            const int d = ColorDistance(ABlock[i].Orig, ABlock[j].Orig);
            if (d > best) {
                best = d;
                bestI = i;
                bestJ = j;
            }
        }
    AColor0 = ABlock[bestI].Color;
    AColor1 = ABlock[bestJ].Color;
}

// The largest alpha goes to AAlpha0 and the smallest to AAlpha1, the order GetAlphaMask counts on.
void GetAlphaEndpoints(uint8_t& AAlpha0, uint8_t& AAlpha1, const TPixelInfo (&ABlock)[16]) {
    uint8_t values[16];
    AlphaValues(ABlock, values);
    ValueRange(values, AAlpha0, AAlpha1);
}

// With alpha the smaller endpoint goes first, without it the larger. Equal endpoints cannot be
// ordered and DXT1 decodes them in three-colour mode, but then all entries have the same colour
// and GetColorMask settles on the opaque index 0.
void FixEndpoints(uint16_t& AColor0, uint16_t& AColor1, bool AHasAlpha) {
    // The decoder tells the modes apart by the endpoints' order: Color0 > Color1 gives four opaque
    // colours, otherwise three and a transparent one.
    if (AHasAlpha ? AColor1 < AColor0 : AColor0 < AColor1)
        std::swap(AColor0, AColor1);
}

uint32_t GetColorMask(uint16_t AColor0, uint16_t AColor1, int32_t AColors, const TPixelInfo (&ABlock)[16]) {
    TColor32Rec palette[4];
    ColorPalette(AColor0, AColor1, AColors == 3, palette);
    uint32_t mask = 0;
    for (int k = 0; k < 16; ++k) {
        uint32_t index = 0;
        // Index 3 is the transparent entry in three-colour mode. Pixels with an alpha of 128 or
        // more search only entries 0 to 2, so none of them turns transparent.
        if (AColors == 3 && ABlock[k].Alpha < 128) {
            index = 3;
        } else {
            int best = ColorDistance(palette[0], ABlock[k].Orig);
            for (int i = 1; i < AColors; ++i) {
                const int d = ColorDistance(palette[i], ABlock[k].Orig);
                if (d < best) {
                    best = d;
                    index = static_cast<uint32_t>(i);
                }
            }
        }
        mask |= index << (2 * k);
    }
    return mask;
}

// Always measures against the eight-value palette, so AAlpha0 should be the larger endpoint. The
// 48 index bits are stored lowest byte first, as AlphaIndexBits reads them.
void GetAlphaMask(uint8_t AAlpha0, uint8_t AAlpha1, const TPixelInfo (&ABlock)[16], uint8_t (&AMask)[6]) {
    uint8_t values[16];
    AlphaValues(ABlock, values);
    const uint64_t bits = AlphaIndices(values, AAlpha0, AAlpha1);
    for (int i = 0; i < 6; ++i)
        AMask[i] = static_cast<uint8_t>(bits >> (8 * i));
}

// Writes whole blocks only, as the other encoders here do, so both sides should be multiples of 4:
// a width of 10 gives 2 blocks per row and leaves the last 2 columns out.
void EncodeDXT1(const uint8_t* ASrcBits, uint8_t* ADestBits, int32_t AWidth, int32_t AHeight) {
    for (int32_t by = 0; by < AHeight / 4; ++by)
        for (int32_t bx = 0; bx < AWidth / 4; ++bx, ADestBits += 8) {
            TPixelInfo block[16];
            GetBlock(block, ASrcBits, AWidth, bx, by);
            // One pixel with an alpha below 128 puts the whole block in three-colour mode, which
            // leaves its opaque pixels one colour fewer.
            bool transparent = false;
            for (const TPixelInfo& p : block)
                transparent = transparent || p.Alpha < 128;
            EncodeColorHalf(block, transparent, ADestBits);
        }
}

void EncodeDXT3(const uint8_t* ASrcBits, uint8_t* ADestBits, int32_t AWidth, int32_t AHeight) {
    for (int32_t by = 0; by < AHeight / 4; ++by)
        for (int32_t bx = 0; bx < AWidth / 4; ++bx, ADestBits += 16) {
            TPixelInfo block[16];
            GetBlock(block, ASrcBits, AWidth, bx, by);
            // Keeps the top 4 bits of each alpha, the even pixel in the low half of the byte and
            // the odd one in the high half: 0x80 and 0xF0 give 0xF8.
            for (int i = 0; i < 8; ++i)
                ADestBits[i] =
                    static_cast<uint8_t>((block[2 * i].Alpha >> 4) | (block[2 * i + 1].Alpha & 0xF0));
            EncodeColorHalf(block, false, ADestBits + 8);
        }
}

// Each 16-byte block is an alpha block followed by a colour block in four-colour order, matching
// the offsets DecodeDXT5 reads.
void EncodeDXT5(const uint8_t* ASrcBits, uint8_t* ADestBits, int32_t AWidth, int32_t AHeight) {
    for (int32_t by = 0; by < AHeight / 4; ++by)
        for (int32_t bx = 0; bx < AWidth / 4; ++bx, ADestBits += 16) {
            TPixelInfo block[16];
            GetBlock(block, ASrcBits, AWidth, bx, by);
            EncodeAlphaHalf(block, ADestBits);
            EncodeColorHalf(block, false, ADestBits + 8);
        }
}

void EncodeATI1N(const uint8_t* ASrcBits, uint8_t* ADestBits, int32_t AWidth, int32_t AHeight) {
    for (int32_t by = 0; by < AHeight / 4; ++by)
        for (int32_t bx = 0; bx < AWidth / 4; ++bx, ADestBits += 8) {
            uint8_t values[16];
            // The source has one byte per pixel, hence a pixel size of 1 and channel 0.
            ChannelValues(ASrcBits, AWidth, bx, by, 1, 0, values);
            EncodeAlphaValues(values, ADestBits);
        }
}

void EncodeATI2N(const uint8_t* ASrcBits, uint8_t* ADestBits, int32_t AWidth, int32_t AHeight) {
    for (int32_t by = 0; by < AHeight / 4; ++by)
        for (int32_t bx = 0; bx < AWidth / 4; ++bx, ADestBits += 16) {
            uint8_t values[16];
            // In four-byte pixels offset 2 is red and offset 1 is green. Red is written first, as
            // DecodeATI2N expects; blue and alpha are not stored.
            ChannelValues(ASrcBits, AWidth, bx, by, 4, 2, values);
            EncodeAlphaValues(values, ADestBits);
            ChannelValues(ASrcBits, AWidth, bx, by, 4, 1, values);
            EncodeAlphaValues(values, ADestBits + 8);
        }
}

// Splits the block at its mean and stores the average of each side. With eight values of 10 and
// eight of 30 the mean is 320 / 16 = 20, so the lower value is 10, the upper 30, and the bits mark
// the pixels of 30.
void EncodeBTC(const uint8_t* ASrcBits, uint8_t* ADestBits, int32_t AWidth, int32_t AHeight) {
    for (int32_t by = 0; by < AHeight / 4; ++by)
        for (int32_t bx = 0; bx < AWidth / 4; ++bx, ADestBits += 4) {
            TPixelInfo block[16];
            GetOneChannelBlock(block, ASrcBits, AWidth, bx, by, 1, 0);
            int sum = 0;
            for (const TPixelInfo& p : block)
                sum += p.Alpha;
            const int mean = sum / 16;
            uint16_t bits = 0;
            int upperSum = 0, upperCount = 0, lowerSum = 0, lowerCount = 0;
            for (int k = 0; k < 16; ++k) {
                if (block[k].Alpha > mean) {
                    bits = static_cast<uint16_t>(bits | (1u << k));
                    upperSum += block[k].Alpha;
                    ++upperCount;
                } else {
                    lowerSum += block[k].Alpha;
                    ++lowerCount;
                }
            }
            // At least one value is no larger than the mean, so the lower count is never 0.
            ADestBits[0] = static_cast<uint8_t>(std::clamp(lowerCount ? lowerSum / lowerCount : 0, 0, 255));
            // In a block of equal values none exceeds the mean: the upper value is stored as 0,
            // and no bit refers to it.
            ADestBits[1] = static_cast<uint8_t>(std::clamp(upperCount ? upperSum / upperCount : 0, 0, 255));
            Store16(ADestBits + 2, bits);
        }
}

} // namespace Vantrel::Imaging
