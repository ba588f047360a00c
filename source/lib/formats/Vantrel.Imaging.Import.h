// Loaded images into platform bitmaps.
#pragma once

#include "lib/formats/Vantrel.Imaging.Types.h"
#include "platform/io/Platform.Graphics.h"

namespace Vantrel::Imaging {

// ifIndex8 BGR4, ifR5G6B5 BGR5, ifR8G8B8 RGB, every other format RGBA.
Platform::TPixelFormat DataFormatToPixelFormat(TImageFormat AFormat);

// Sizes the bitmap to the image and copies its pixels as 32-bit BGRA (converting a copy when the
// image is in another format; the image itself is left as it is). Nothing is copied when the
// bitmap cannot be mapped.
void ConvertDataToBitmap(const TImageData& AImage, Platform::TBitmap& ABitmap);

} // namespace Vantrel::Imaging
