/*
 * Turns a loaded image into a 32-bit platform bitmap and maps image formats to platform pixel
 * formats. Block-compressed images are decoded directly into the mapped bitmap where its rows
 * allow it. Other images are copied row by row, by way of a converted clone if they are not yet
 * A8R8G8B8.
 */
#include "lib/formats/Vantrel.Imaging.Import.h"

#include "lib/formats/Vantrel.Imaging.Formats.h"
#include "lib/formats/Vantrel.Imaging.h"

#include <cstring>

namespace Vantrel::Imaging {

Platform::TPixelFormat DataFormatToPixelFormat(TImageFormat AFormat) {
    switch (AFormat) {
    case ifIndex8:
        return Platform::TPixelFormat::BGR4;
    case ifR5G6B5:
        return Platform::TPixelFormat::BGR5;
    case ifR8G8B8:
        return Platform::TPixelFormat::RGB;
    default:
        return Platform::TPixelFormat::RGBA;
    }
}

namespace {

struct TScopedClone {
    TImageData Image;
    // Frees the clone on every way out of the conversion, including a return after ConvertImage
    // fails.
    ~TScopedClone() { FreeImage(Image); }
};

} // namespace

void ConvertDataToBitmap(const TImageData& AImage, Platform::TBitmap& ABitmap) {
    if (!TestImage(AImage))
        return;
    // Blocks that decode to A8R8G8B8 go straight into the bitmap's rows: no decoded copy to make
    // and copy again.
    const TImageFormatInfo* info = ImageFormatInfos[static_cast<size_t>(AImage.Format)];
    if (info->IsSpecial && info->SpecialNearestFormat == ifA8R8G8B8) {
        ABitmap.SetSize(AImage.Width, AImage.Height);
        Platform::TBitmapData data;
        if (!ABitmap.Map(Platform::TMapAccess::ReadWrite, data))
            return;
        // The decoder is given no pitch, so the bitmap's rows must be packed: 20 bytes for a width
        // of 5. With any other pitch the bitmap is unmapped and the clone path below does the
        // work.
        if (data.Pitch == AImage.Width * 4) {
            SpecialToUnSpecial(AImage, data.Data, AImage.Format);
            ABitmap.Unmap(data);
            return;
        }
        ABitmap.Unmap(data);
    }
    const TImageData* source = &AImage;
    TScopedClone clone;
    if (AImage.Format != ifA8R8G8B8) {
        if (!CloneImage(AImage, clone.Image) || !ConvertImage(clone.Image, ifA8R8G8B8))
            return;
        source = &clone.Image;
    }
    ABitmap.SetSize(source->Width, source->Height);
    Platform::TBitmapData data;
    if (!ABitmap.Map(Platform::TMapAccess::ReadWrite, data))
        return;
    const size_t rowBytes = static_cast<size_t>(source->Width) * 4;
    // Source rows are packed while the bitmap's may be padded, so one copy of the whole block
    // would not do.
    for (int32_t y = 0; y < source->Height; ++y)
        std::memcpy(data.GetScanline(y), source->Bits + y * rowBytes, rowBytes);
    ABitmap.Unmap(data);
}

} // namespace Vantrel::Imaging
