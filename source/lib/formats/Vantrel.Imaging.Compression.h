// The block-compression codecs of the image library: DXT1, DXT3 and DXT5 (BC1-BC3), ATI1N and
// ATI2N (BC4 and BC5, unsigned) and BTC, a one-channel block truncation format of our own. Every
// format is made of 4x4-pixel blocks stored in row-major block order.
//
// Choices on top of the published layouts: 5- and 6-bit endpoints widen as v * 255 div 31 (63),
// interpolated colours round as (2a + b + 1) div 3, the transparent fourth colour of a
// three-colour DXT1 block keeps its colour, the encoder tries every pair of the block's pixels as
// endpoints, DXT3 alpha is truncated to 4 bits, and DXT5 alpha endpoints are the block's largest
// and smallest alpha.
//
// Decoders and encoders take the pixel buffer's width and height; the buffers are sized by the
// caller. Encoders process width div 4 x height div 4 blocks. Decoders process the blocks that
// cover the picture, (width + 3) div 4 x (height + 3) div 4, and write only the pixels inside it:
// a block image read from a file keeps the file's picture size (8x34 stored in 2x9 blocks). DXT
// and ATI2N pixels are TColor32Rec, ATI1N and BTC pixels one byte.
#pragma once

#include "lib/formats/Vantrel.Imaging.Types.h"

#include <cstdint>

namespace Vantrel::Imaging {

struct TDXTColorBlock {
    uint16_t Color0 = 0; // R5G6B5, red in the top bits
    uint16_t Color1 = 0;
    uint32_t Mask = 0; // 2 bits per pixel, pixel 0 in the lowest bits
};

// The DXT3 alpha half: one 16-bit word per block row, four 4-bit alphas each, leftmost lowest.
struct TDXTAlphaBlockExp {
    uint16_t Alphas[4] = {};
};

// The DXT5 alpha half and each ATI1N/ATI2N channel block: two endpoints, then 48 bits of 3-bit
// indices.
struct TDXTAlphaBlockInt {
    uint8_t Alphas[8] = {};
};

struct TBTCBlock {
    uint8_t MLower = 0;
    uint8_t MUpper = 0;
    uint16_t BitField = 0; // bit k for pixel k, row-major within the block
};

static_assert(sizeof(TDXTColorBlock) == 8 && sizeof(TDXTAlphaBlockExp) == 8 &&
              sizeof(TDXTAlphaBlockInt) == 8 && sizeof(TBTCBlock) == 4);

// The encoder's view of one pixel.
struct TPixelInfo {
    uint16_t Color = 0; // R5G6B5 by truncation
    uint8_t Alpha = 0;
    TColor32Rec Orig;
};

void DecodeDXT1(const uint8_t* ASrcBits, uint8_t* ADestBits, int32_t AWidth, int32_t AHeight);
void DecodeDXT3(const uint8_t* ASrcBits, uint8_t* ADestBits, int32_t AWidth, int32_t AHeight);
void DecodeDXT5(const uint8_t* ASrcBits, uint8_t* ADestBits, int32_t AWidth, int32_t AHeight);
void DecodeATI1N(const uint8_t* ASrcBits, uint8_t* ADestBits, int32_t AWidth, int32_t AHeight);
void DecodeATI2N(const uint8_t* ASrcBits, uint8_t* ADestBits, int32_t AWidth, int32_t AHeight);
void DecodeBTC(const uint8_t* ASrcBits, uint8_t* ADestBits, int32_t AWidth, int32_t AHeight);

void EncodeDXT1(const uint8_t* ASrcBits, uint8_t* ADestBits, int32_t AWidth, int32_t AHeight);
void EncodeDXT3(const uint8_t* ASrcBits, uint8_t* ADestBits, int32_t AWidth, int32_t AHeight);
void EncodeDXT5(const uint8_t* ASrcBits, uint8_t* ADestBits, int32_t AWidth, int32_t AHeight);
void EncodeATI1N(const uint8_t* ASrcBits, uint8_t* ADestBits, int32_t AWidth, int32_t AHeight);
void EncodeATI2N(const uint8_t* ASrcBits, uint8_t* ADestBits, int32_t AWidth, int32_t AHeight);
void EncodeBTC(const uint8_t* ASrcBits, uint8_t* ADestBits, int32_t AWidth, int32_t AHeight);

// The encoder's steps for one block.
void GetBlock(TPixelInfo (&ABlock)[16], const uint8_t* ASrcBits, int32_t AWidth, int32_t ABlockX,
              int32_t ABlockY);
// One channel of a block of ABytesPerPixel-byte pixels into the Alpha fields.
void GetOneChannelBlock(TPixelInfo (&ABlock)[16], const uint8_t* ASrcBits, int32_t AWidth, int32_t ABlockX,
                        int32_t ABlockY, int32_t ABytesPerPixel, int32_t AChannelIdx);
void GetEndpoints(uint16_t& AColor0, uint16_t& AColor1, const TPixelInfo (&ABlock)[16]);
void GetAlphaEndpoints(uint8_t& AAlpha0, uint8_t& AAlpha1, const TPixelInfo (&ABlock)[16]);
void FixEndpoints(uint16_t& AColor0, uint16_t& AColor1, bool AHasAlpha);
uint32_t GetColorMask(uint16_t AColor0, uint16_t AColor1, int32_t AColors, const TPixelInfo (&ABlock)[16]);
// Six bytes of 3-bit indices for the eight-entry palette of the endpoints.
void GetAlphaMask(uint8_t AAlpha0, uint8_t AAlpha1, const TPixelInfo (&ABlock)[16], uint8_t (&AMask)[6]);
// The eight alphas a block's endpoints stand for.
void GetInterpolatedAlphas(TDXTAlphaBlockInt& AAlphaBlock);

} // namespace Vantrel::Imaging
