// The image library's image operations: creating, testing, freeing, cloning, converting,
// flipping, resizing, copying and stretching images, swapping their channels, palettes, format
// names and image descriptions.
//
// Contract of every operation that returns a Boolean: an input image that is not valid gives
// False and leaves every argument as it was; a failure inside raises EImagingError whose message
// is the operation's text followed by " Exception Message: " and the caught message. Broken
// preconditions (programming errors) raise Platform::EAssertionFailed in every build.
//
// The library must be started (InitializeImaging) before use: that fills the format table.
#pragma once

#include "lib/formats/Vantrel.Imaging.Types.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace Vantrel::Imaging {

// What ifDefault stands for.
extern TImageFormat DefaultImageFormat;
// The format descriptions by format value, filled at start-up; nil where a value is no format.
extern TImageFormatInfoArray ImageFormatInfos;
// The channel mask colour reduction applies when an image is converted to an indexed format
// (a byte; 255 keeps every bit, 0xF0 groups colours that differ only in the low four bits).
extern int32_t ColorReductionMask;

// Counted start-up and shut-down of the library: the first start fills the format table, the
// last shut-down empties it.
void InitializeImaging();
void FinalizeImaging();

void InitImage(TImageData& AImage);
// Width and height >= 1 and a described format are preconditions; block formats round the sides
// up to multiples of 4. Dimensions whose byte count does not fit Size are refused.
bool NewImage(int32_t AWidth, int32_t AHeight, TImageFormat AFormat, TImageData& AImage);
// Valid: a described format, positive sides, Size exactly what the format needs for them, pixel
// memory present, and a palette where the format has one.
bool TestImage(const TImageData& AImage);
void FreeImage(TImageData& AImage);
void FreeImagesInArray(TDynImageDataArray& AImages);
bool TestImagesInArray(const TDynImageDataArray& AImages);
bool CloneImage(const TImageData& AImage, TImageData& AClone);
bool ConvertImage(TImageData& AImage, TImageFormat ADestFormat);
bool FlipImage(TImageData& AImage);
bool ResizeImage(TImageData& AImage, int32_t ANewWidth, int32_t ANewHeight, TResizeFilter AFilter);
bool SwapChannels(TImageData& AImage, int32_t ASrcChannel, int32_t ADstChannel);
bool CopyRect(const TImageData& ASrcImage, int32_t SrcX, int32_t SrcY, int32_t Width, int32_t Height,
              TImageData& ADstImage, int32_t DstX, int32_t DstY);
bool StretchRect(const TImageData& ASrcImage, int32_t SrcX, int32_t SrcY, int32_t SrcWidth, int32_t SrcHeight,
                 TImageData& ADstImage, int32_t DstX, int32_t DstY, int32_t DstWidth, int32_t DstHeight,
                 TResizeFilter AFilter);

// The first entry equal in all four bytes, else the nearest by the sum of the channel distances
// (first of equals); -1 when every entry is 1020 or more away.
int32_t FindColor(PPalette32 APalette, int32_t AEntries, uint32_t AColor);
void FillGrayscalePalette(PPalette32 APalette, int32_t AEntries);
void SwapChannelsOfPalette(PPalette32 APalette, int32_t AEntries, int32_t ASrcChannel, int32_t ADstChannel);

bool GetImageFormatInfo(TImageFormat AFormat, TImageFormatInfo& AInfo);
std::string GetFormatName(TImageFormat AFormat);
std::string ImageToStr(const TImageData& AImage);
TImageFormat IffFormat(bool ACondition, TImageFormat ATruePart, TImageFormat AFalsePart);

// Raises EImagingError with ATemplate formatted with AArgs. Called while an exception is being
// handled, the text " Exception Message: " and that exception's message are appended verbatim
// (never read as a template).
[[noreturn]] void RaiseImaging(std::string_view ATemplate, std::initializer_list<Platform::TFormatArg> AArgs);

} // namespace Vantrel::Imaging
