// Small helpers of the image library: file extensions and masks, mipmap and volume level counts,
// and the clipping of copy and stretch rectangles.
#pragma once

#include "platform/io/Platform.Graphics.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace Vantrel::Imaging {

using Platform::TRect;

// The file name's extension without its dot ("dds" for "a.dds"); a lone dot stays "."; no
// extension gives "".
std::string GetFileExt(std::string_view AFileName);

// '?' matches one character, '*' any run of them; an empty mask matches everything. When the name
// is used up, '*' and '?' left in the mask are skipped, so "a?" matches "a". Without case
// sensitivity both sides are compared upper-cased by the Unicode mapping of each code point.
bool MatchFileNameMask(std::string_view AFileName, std::string_view AMask, bool ACaseSensitive = false);

// 1 plus the halvings (each side div 2, at least 1) until both sides are 1; 0 for a side <= 0.
int32_t GetNumMipMapLevels(int32_t AWidth, int32_t AHeight);
// The slices of a volume's mip chain: sum over levels of max(depth shr level, 1). Large results
// saturate at the 32-bit maximum.
int32_t GetVolumeLevelCount(int32_t ADepth, int32_t AMipMaps);

// Clips a copy of a Width x Height rectangle from (SrcX, SrcY) of a source of ASrcImageWidth x
// ASrcImageHeight to (DstX, DstY) inside ADstClip (Left/Top inside, Right/Bottom outside). The
// result may be empty (Width or Height <= 0).
void ClipCopyBounds(int32_t& SrcX, int32_t& SrcY, int32_t& Width, int32_t& Height, int32_t& DstX,
                    int32_t& DstY, int32_t ASrcImageWidth, int32_t ASrcImageHeight, const TRect& ADstClip);

// As ClipCopyBounds for a stretch: the other rectangle's size follows each cut at the scale
// DstWidth / SrcWidth (a single), rounded halves to even. A size below 1 ends the clipping.
void ClipStretchBounds(int32_t& SrcX, int32_t& SrcY, int32_t& SrcWidth, int32_t& SrcHeight, int32_t& DstX,
                       int32_t& DstY, int32_t& DstWidth, int32_t& DstHeight, int32_t ASrcImageWidth,
                       int32_t ASrcImageHeight, const TRect& ADstClip);

void SwapValues(uint16_t& A, uint16_t& B);
void SwapValues(float& A, float& B);

// Releases an object and clears the reference first, so nothing sees a dangling pointer.
template <class T> void FreeAndNil(T*& AObject) {
    T* object = AObject;
    AObject = nullptr;
    delete object;
}

// Releases a block of the library's memory (pixels, palettes); nil is ignored.
void FreeMem(void* AMemory);

} // namespace Vantrel::Imaging
