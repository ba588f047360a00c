/*
 * Creates, converts, resizes and copies images in memory, and runs the common part of loading and
 * saving them through files, streams and memory blocks. InitializeImaging comes first: it fills
 * the format descriptions TestImage looks up, and without them every image counts as invalid. Many
 * functions test the image, work in new memory and hand it over last; failures inside leave
 * through RaiseImaging as EImagingError. Formats marked special are unpacked to
 * DefaultImageFormat, edited and converted back. A load runs TestFormat, PrepareLoad, LoadData and
 * PostLoadCheck, a save PrepareSave and SaveData, with settings read from a shared option table.
 */
#include "lib/formats/Vantrel.Imaging.h"

#include "lib/formats/Vantrel.Imaging.DDS.h"
#include "lib/formats/Vantrel.Imaging.Formats.h"
#include "lib/formats/Vantrel.Imaging.Resampling.h"
#include "lib/formats/Vantrel.Imaging.TGA.h"
#include "lib/formats/Vantrel.Imaging.Utility.h"
#include "platform/runtime/Platform.Files.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <limits>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

namespace Vantrel::Imaging {

// Stands in wherever ifDefault is asked for. It must name a format that is not special: the row
// code counts on BytesPerPixel after unpacking to it, and SwapChannels calls itself on the
// unpacked image.
TImageFormat DefaultImageFormat = ifA8R8G8B8;
// Null entries mean a format without a description. The first InitializeImaging fills the array
// and the last FinalizeImaging sets it back to null.
TImageFormatInfoArray ImageFormatInfos{};
int32_t ColorReductionMask = 255;
// ifUnknown switches an override off; another value makes PostLoadCheck (load) or MakeCompatible
// (save) convert to that format. These variables are registered by address, so GetOption reads
// them directly and TOptionStack::Pop writes them.
int32_t LoadOverrideFormat = ifUnknown;
int32_t SaveOverrideFormat = ifUnknown;
int32_t MipMapFilter = sfLinear;

namespace {

// Templates for RaiseImaging. The placeholders must match the argument list of each caller in
// number, order and kind; SErrorConvertImage, for one, takes the format name and then the
// ImageToStr text.
constexpr const char* SErrorNewImage =
    "Error while creating image data with params: Width=%d Height=%d Format=%s.";
constexpr const char* SErrorFreeImage = "Error while freeing image. %s";
constexpr const char* SErrorCloneImage = "Error while cloning image. %s";
constexpr const char* SErrorConvertImage = "Error while converting image to format \"%s\". %s";
constexpr const char* SErrorFlipImage = "Error while flipping image. %s";
constexpr const char* SErrorResizeImage = "Error while resizing image.  %s";
constexpr const char* SErrorSwapImage = "Error while swapping channels of image. %s";
constexpr const char* SErrorCopyRect = "Error while copying rect from image %s to image %s.";
constexpr const char* SErrorStretchRect = "Error while stretching rect from image %s to image %s.";
constexpr const char* SErrorFindColor = "Error while finding color in palette @%p with %d entries.";
constexpr const char* SErrorGrayscalePalette = "Error while filling grayscale palette @%p with %d entries.";
constexpr const char* SErrorSwapPalette = "Error while swapping channels of palette @%p with %d entries.";
constexpr const char* SUnknownFormat = "Unknown and unsupported format";
constexpr const char* SImageInfo =
    "Image @%p info: Width = %dpx, Height = %dpx, Format = %s, Size = %.0n %s, Bits @%p, Palette @%p.";
constexpr const char* SImageInfoInvalid =
    "Access violation encountered when getting info on image at address %p.";
constexpr const char* SExceptionMessage = "Exception Message";

// Guards StartupCount and the whole of start-up and shutdown. The mutex is not recursive, so
// nothing called from InitializeImaging or FinalizeImaging may call either of them again.
std::mutex StartupLock;
int StartupCount = 0;

// Gives null both for a value outside the table and for a format whose entry is empty, so one null
// check covers both cases.
const TImageFormatInfo* InfoOf(TImageFormat AFormat) {
    return AFormat >= 0 && AFormat < ImageFormatCount ? ImageFormatInfos[static_cast<size_t>(AFormat)]
                                                      : nullptr;
}

// Zero bytes give null without an error, which is how formats without palette entries end up with
// a null Palette. A failed allocation throws. The block is released with FreeMem.
uint8_t* AllocZeroed(int64_t ABytes) {
    if (ABytes <= 0)
        return nullptr;
    void* p = std::calloc(static_cast<size_t>(ABytes), 1);
    if (!p)
        throw std::bad_alloc();
    return static_cast<uint8_t*>(p);
}

// The byte count an image's Size can hold; larger images are refused before anything is allocated.
int32_t CheckedSize(int64_t ABytes, int32_t AWidth, int32_t AHeight, const TImageFormatInfo* AInfo) {
    // The sum is made in 64 bits and checked before narrowing: 30000 x 20000 pixels of 4 bytes
    // take 2,400,000,000 bytes, above the limit of 2,147,483,647, and are refused.
    if (ABytes > std::numeric_limits<int32_t>::max())
        throw EImagingError(
            Platform::Format("%d x %d pixels of %s take %d bytes, more than an image can hold",
                             {AWidth, AHeight, AInfo->Name, static_cast<long long>(ABytes)}));
    return static_cast<int32_t>(ABytes);
}

// Releases a work image without the error wrapping, for clean-up paths.
void ReleaseImage(TImageData& AImage) noexcept {
    // Only an image that passes the test has its memory released; anything else is just cleared.
    if (TestImage(AImage)) {
        FreeMem(AImage.Bits);
        FreeMem(AImage.Palette);
    }
    InitImage(AImage);
}

// Holds a temporary image and releases it on every way out of a scope, exceptions included.
// Copying is forbidden because two owners would release the same pixels twice.
struct TWorkImage {
    TImageData Image;
    TWorkImage() = default;
    TWorkImage(const TWorkImage&) = delete;
    TWorkImage& operator=(const TWorkImage&) = delete;
    ~TWorkImage() { ReleaseImage(Image); }
};

// Owns freshly allocated pixels and palette until they are handed to an image.
struct TAllocation {
    uint8_t* Bits = nullptr;
    PPalette32 Palette = nullptr;
    TAllocation(int64_t ABytes, int32_t AEntries) {
        Bits = AllocZeroed(ABytes);
        try {
            // The destructor does not run for an object whose constructor throws, so the pixels
            // must be released by hand if the palette cannot be allocated.
            Palette =
                reinterpret_cast<PPalette32>(AllocZeroed(int64_t(AEntries) * int64_t(sizeof(TColor32Rec))));
        } catch (...) {
            FreeMem(Bits);
            throw;
        }
    }
    TAllocation(const TAllocation&) = delete;
    TAllocation& operator=(const TAllocation&) = delete;
    ~TAllocation() {
        FreeMem(Bits);
        FreeMem(Palette);
    }
    // Called once an image holds the pointers; without it the destructor would free memory the
    // image now owns.
    void Release() {
        Bits = nullptr;
        Palette = nullptr;
    }
};

// The values are the row and column numbers of Converters, so the order here and in the table must
// stay the same.
enum TCategory { catIndex, catGray, catFloat, catChannel };

// The order of the tests decides for formats with several flags: indexed goes before gray, and
// gray before floating point, so a gray floating-point format is handled as gray.
TCategory CategoryOf(const TImageFormatInfo* AInfo) {
    if (AInfo->IsIndexed)
        return catIndex;
    if (AInfo->HasGrayChannel)
        return catGray;
    if (AInfo->IsFloatingPoint)
        return catFloat;
    return catChannel;
}

// The row is the source category and the column the destination: Converters[catGray][catFloat] is
// GrayToFloat.
constexpr TConvertProc Converters[4][4] = {
    {IndexToIndex, IndexToGray, IndexToFloat, IndexToChannel},
    {GrayToIndex, GrayToGray, GrayToFloat, GrayToChannel},
    {FloatToIndex, FloatToGray, FloatToFloat, FloatToChannel},
    {ChannelToIndex, ChannelToGray, ChannelToFloat, ChannelToChannel},
};

} // namespace

TConvertProc GeneralConverter(const TImageFormatInfo* ASrcInfo, const TImageFormatInfo* ADstInfo) {
    return Converters[CategoryOf(ASrcInfo)][CategoryOf(ADstInfo)];
}

// Calls are counted and only the first does the work, so each call needs its own FinalizeImaging.
void InitializeImaging() {
    std::scoped_lock lock(StartupLock);
    if (StartupCount++ != 0)
        return;
    InitImageFormats(ImageFormatInfos);
    // Must come before the registrations, since it empties the option table. The file formats are
    // created last, so options registered by their constructors go into the prepared table.
    InitOptions();
    RegisterOption(ImagingColorReductionMask, &ColorReductionMask);
    RegisterOption(ImagingLoadOverrideFormat, &LoadOverrideFormat);
    RegisterOption(ImagingSaveOverrideFormat, &SaveOverrideFormat);
    RegisterOption(ImagingMipMapFilter, &MipMapFilter);
    RegisterImageFileFormat(&CreateImageFileFormat<TDDSFileFormat>);
    RegisterImageFileFormat(&CreateImageFileFormat<TTargaFileFormat>);
}

// Work is done only when the count falls to 0; a surplus call returns early and the count never
// turns negative. Images must be freed before that last call: without descriptions TestImage
// fails, and FreeImage then clears the fields without releasing the memory.
void FinalizeImaging() {
    std::scoped_lock lock(StartupLock);
    if (StartupCount == 0 || --StartupCount != 0)
        return;
    // The format objects are destroyed after the table is emptied; the ReleaseOptions call in
    // their destructor then simply finds nothing to remove.
    FreeOptions();
    FreeImageFileFormats();
    ImageFormatInfos.fill(nullptr);
}

// Builds the message and throws, so it never returns; functions that end in a catch block with
// this call need no return value there.
void RaiseImaging(std::string_view ATemplate, std::initializer_list<Platform::TFormatArg> AArgs) {
    std::string message = Platform::Format(ATemplate, AArgs);
    // Inside a catch block the text of the exception being handled is appended, so nested failures
    // read from the outermost step to the first cause. Outside of one the message stays as
    // formatted.
    if (std::exception_ptr caught = std::current_exception()) {
        message += " ";
        message += SExceptionMessage;
        message += ": ";
        try {
            std::rethrow_exception(caught);
        } catch (const std::exception& e) {
            message += e.what();
        } catch (...) {
            message += "unknown exception";
        }
    }
    throw EImagingError(std::move(message));
}

void InitImage(TImageData& AImage) {
    AImage = TImageData{};
}

// The gate most operations here pass first. It needs a described format, sides of at least 1,
// pixels, and a palette if the format has palette entries. The pointers are only compared with
// null, and an exception on the way counts as a failed test.
bool TestImage(const TImageData& AImage) {
    try {
        const TImageFormatInfo* info = InfoOf(AImage.Format);
        if (!info || !info->GetPixelsSize)
            return false;
        if (AImage.Width < 1 || AImage.Height < 1 || !AImage.Bits)
            return false;
        if (info->PaletteEntries > 0 && !AImage.Palette)
            return false;
        // Size must be exactly what the format needs for these dimensions. Setting Width, Height
        // or Format alone can therefore make an image invalid, and FreeImage would then drop its
        // memory unreleased.
        return info->GetPixelsSize(AImage.Format, AImage.Width, AImage.Height) == AImage.Size;
    } catch (...) {
        return false;
    }
}

// Releases what AImage held and gives it zeroed pixels and, where the format needs one, a zeroed
// palette. AImage must be initialised beforehand, as its old content is tested and freed.
bool NewImage(int32_t AWidth, int32_t AHeight, TImageFormat AFormat, TImageData& AImage) {
    Require(AWidth >= 1 && AHeight >= 1, "NewImage: width and height must be at least 1");
    Require(IsImageFormatValid(AFormat), "NewImage: the format has no description");
    try {
        const TImageFormat format = AFormat == ifDefault ? DefaultImageFormat : AFormat;
        const TImageFormatInfo* info = InfoOf(format);
        // Copies, so whatever CheckDimensions makes of them goes into the image and not back to
        // the caller; read the final size from the image.
        int32_t width = AWidth, height = AHeight;
        info->CheckDimensions(format, width, height);
        // Computed before the old image is released, so a size that is refused leaves AImage as it
        // was. If the allocation below fails, AImage is already empty.
        const int32_t size = CheckedSize(info->GetPixelsSize(format, width, height), width, height, info);
        FreeImage(AImage);
        if (size == 0)
            return false;
        TAllocation memory(size, info->PaletteEntries);
        AImage = {width, height, format, size, memory.Bits, memory.Palette};
        memory.Release();
        return TestImage(AImage);
    } catch (...) {
        RaiseImaging(SErrorNewImage, {AWidth, AHeight, GetFormatName(AFormat)});
    }
}

void FreeImage(TImageData& AImage) {
    try {
        // Memory is released only if the fields are consistent; otherwise the pointers are taken
        // as not usable and just cleared. Freeing an empty or already freed image does nothing.
        if (TestImage(AImage)) {
            FreeMem(AImage.Bits);
            FreeMem(AImage.Palette);
        }
        InitImage(AImage);
    } catch (...) {
        RaiseImaging(SErrorFreeImage, {ImageToStr(AImage)});
    }
}

void FreeImagesInArray(TDynImageDataArray& AImages) {
    for (TImageData& image : AImages)
        FreeImage(image);
    AImages.clear();
}

// An empty array counts as failed, which makes the save methods refuse it without a check of their
// own.
bool TestImagesInArray(const TDynImageDataArray& AImages) {
    if (AImages.empty())
        return false;
    return std::all_of(AImages.begin(), AImages.end(), [](const TImageData& i) { return TestImage(i); });
}

// Makes a deep copy of pixels and palette. The copy is complete before the old content of AClone
// is touched, so a failed allocation leaves AClone unchanged.
bool CloneImage(const TImageData& AImage, TImageData& AClone) {
    if (!TestImage(AImage))
        return false;
    // An image is its own clone; going on would release the pixels being copied.
    if (&AImage == &AClone)
        return true;
    try {
        const TImageFormatInfo* info = InfoOf(AImage.Format);
        TAllocation memory(AImage.Size, info->PaletteEntries);
        std::memcpy(memory.Bits, AImage.Bits, static_cast<size_t>(AImage.Size));
        if (memory.Palette)
            std::memcpy(memory.Palette, AImage.Palette,
                        static_cast<size_t>(info->PaletteEntries) * sizeof(TColor32Rec));
        // A plain struct copy of the source shares its pixels; freeing such a clone would take
        // them from the source, so it is only cleared.
        if (!TestImage(AClone) || AClone.Bits == AImage.Bits)
            InitImage(AClone);
        else
            FreeImage(AClone);
        AClone = {AImage.Width, AImage.Height, AImage.Format, AImage.Size, memory.Bits, memory.Palette};
        memory.Release();
        return true;
    } catch (...) {
        RaiseImaging(SErrorCloneImage, {ImageToStr(AImage)});
    }
}

// Converts in place. An image that already has the format is a success without work, while an
// invalid image gives false and not an exception.
bool ConvertImage(TImageData& AImage, TImageFormat ADestFormat) {
    Require(IsImageFormatValid(ADestFormat), "ConvertImage: the destination format has no description");
    if (!TestImage(AImage))
        return false;
    if (ADestFormat == ifDefault)
        ADestFormat = DefaultImageFormat;
    if (AImage.Format == ADestFormat)
        return true;
    try {
        const TImageFormatInfo* src = InfoOf(AImage.Format);
        const TImageFormatInfo* dst = InfoOf(ADestFormat);
        // Formats that differ only in the order of red and blue name each other here. Swapping
        // channels 2 and 0 in place is enough and needs no second block of pixels.
        if (src->RBSwapFormat == ADestFormat && dst->RBSwapFormat == AImage.Format) {
            const bool result = SwapChannels(AImage, 2, 0);
            // Changed only after the swap, because SwapChannels reads the pixels by the
            // description of the old format.
            AImage.Format = ADestFormat;
            return result;
        }
        if (src->IsSpecial || dst->IsSpecial) {
            ConvertSpecial(AImage, src, dst);
            return true;
        }
        const int32_t size = CheckedSize(dst->GetPixelsSize(ADestFormat, AImage.Width, AImage.Height),
                                         AImage.Width, AImage.Height, dst);
        // The old pixels are the input of the conversion, so the result goes to its own block.
        // They are released only after success, and a conversion that throws leaves the image as
        // it was.
        TAllocation memory(size, dst->PaletteEntries);
        const TConvertProc general = GeneralConverter(src, dst);
        // Multiplied in 64 bits, as two 32-bit sides can overflow: 65536 x 65536 is already 2^32.
        const int64_t pixels = static_cast<int64_t>(AImage.Width) * AImage.Height;
        // ConvertDirect answers whether it handled this pair of formats; if not, the general
        // converter of the two categories does it, with both palettes.
        if (!ConvertDirect(pixels, AImage.Bits, memory.Bits, src, dst, general))
            general(pixels, AImage.Bits, memory.Bits, src, dst, AImage.Palette, memory.Palette);
        FreeMem(AImage.Bits);
        FreeMem(AImage.Palette);
        AImage.Format = ADestFormat;
        AImage.Size = size;
        AImage.Bits = memory.Bits;
        AImage.Palette = memory.Palette;
        memory.Release();
        return true;
    } catch (...) {
        RaiseImaging(SErrorConvertImage, {GetFormatName(ADestFormat), ImageToStr(AImage)});
    }
}

namespace {

// Whether AImage already is an image of that format and size; otherwise it is made so.
void KeepOrMakeImage(int32_t AWidth, int32_t AHeight, TImageFormat AFormat, TImageData& AImage) {
    // A kept image still has its old pixels and palette, so callers must overwrite both. Reuse
    // saves an allocation when the same target is filled again and again.
    if (TestImage(AImage) && AImage.Format == AFormat && AImage.Width == AWidth && AImage.Height == AHeight)
        return;
    NewImage(AWidth, AHeight, AFormat, AImage);
}

} // namespace

// Leaves the source untouched and reuses the target's memory when its format and size already fit.
// Source and target must be different objects, since the target may be released before the source
// is read.
bool ConvertImageInto(const TImageData& ASource, TImageFormat ADestFormat, TImageData& ATarget) {
    Require(&ASource != &ATarget, "ConvertImageInto: the target may not be the source");
    Require(IsImageFormatValid(ADestFormat), "ConvertImage: the destination format has no description");
    if (!TestImage(ASource))
        return false;
    if (ADestFormat == ifDefault)
        ADestFormat = DefaultImageFormat;
    const TImageFormatInfo* src = InfoOf(ASource.Format);
    const TImageFormatInfo* dst = InfoOf(ADestFormat);
    // Same format, channel swaps and block formats take ConvertImage's own way through a copy.
    if (ASource.Format == ADestFormat || src->RBSwapFormat == ADestFormat || src->IsSpecial ||
        dst->IsSpecial) {
        // The work is done on a copy with ConvertImage. The target is released only once that has
        // succeeded, so a failure leaves it as it was.
        TImageData copy{};
        CloneImage(ASource, copy);
        try {
            ConvertImage(copy, ADestFormat);
        } catch (...) {
            FreeImage(copy);
            throw;
        }
        FreeImage(ATarget);
        // Hands the pixels over with a plain struct assignment; copy must not be freed after this.
        ATarget = copy;
        return true;
    }
    try {
        KeepOrMakeImage(ASource.Width, ASource.Height, ADestFormat, ATarget);
        const TConvertProc general = GeneralConverter(src, dst);
        const int64_t pixels = static_cast<int64_t>(ASource.Width) * ASource.Height;
        if (!ConvertDirect(pixels, ASource.Bits, ATarget.Bits, src, dst, general))
            general(pixels, ASource.Bits, ATarget.Bits, src, dst, ASource.Palette, ATarget.Palette);
        return true;
    } catch (...) {
        RaiseImaging(SErrorConvertImage, {GetFormatName(ADestFormat), ImageToStr(ASource)});
    }
}

// Mirrors top to bottom by exchanging rows in place, with one row of extra memory.
bool FlipImage(TImageData& AImage) {
    if (!TestImage(AImage))
        return false;
    try {
        const TImageFormat format = AImage.Format;
        const bool special = InfoOf(format)->IsSpecial;
        if (special)
            ConvertImage(AImage, ifDefault);
        // Taken after the unpacking, so it describes the rows as they lie in memory now.
        const size_t rowBytes =
            static_cast<size_t>(AImage.Width) * static_cast<size_t>(InfoOf(AImage.Format)->BytesPerPixel);
        std::vector<uint8_t> row(rowBytes);
        // Half the height is enough: with 5 rows, 0 and 4 then 1 and 3 change places and row 2
        // stays. Running to the full height would undo the flip.
        for (int32_t i = 0; i < AImage.Height / 2; ++i) {
            uint8_t* upper = AImage.Bits + static_cast<size_t>(i) * rowBytes;
            uint8_t* lower = AImage.Bits + static_cast<size_t>(AImage.Height - 1 - i) * rowBytes;
            std::memcpy(row.data(), upper, rowBytes);
            std::memcpy(upper, lower, rowBytes);
            std::memcpy(lower, row.data(), rowBytes);
        }
        if (special)
            ConvertImage(AImage, format);
        return true;
    } catch (...) {
        RaiseImaging(SErrorFlipImage, {ImageToStr(AImage)});
    }
}

bool ResizeImage(TImageData& AImage, int32_t ANewWidth, int32_t ANewHeight, TResizeFilter AFilter) {
    Require(ANewWidth >= 1 && ANewHeight >= 1, "ResizeImage: the new width and height must be at least 1");
    // False also means that the size already fits and nothing was done, so it is not by itself a
    // sign of an invalid image.
    if (!TestImage(AImage) || (AImage.Width == ANewWidth && AImage.Height == ANewHeight))
        return false;
    try {
        // The resized pixels are built aside, so AImage keeps its content if the stretch throws.
        TWorkImage work;
        NewImage(ANewWidth, ANewHeight, AImage.Format, work.Image);
        StretchRect(AImage, 0, 0, AImage.Width, AImage.Height, work.Image, 0, 0, work.Image.Width,
                    work.Image.Height, AFilter);
        FreeMem(AImage.Bits);
        // An indexed format is stretched by moving palette indices, which mean something only with
        // the original palette. The new image's own palette is released and the old one moves
        // across.
        if (AImage.Palette) {
            FreeMem(work.Image.Palette);
            work.Image.Palette = AImage.Palette;
        }
        AImage = work.Image;
        // AImage owns the pixels and palette now; clearing keeps the destructor of work from
        // releasing them.
        InitImage(work.Image);
        return true;
    } catch (...) {
        RaiseImaging(SErrorResizeImage, {ImageToStr(AImage)});
    }
}

// Unlike ResizeImage, an unchanged size is not refused: the pixels are then copied, because
// StretchRect passes equal sizes on to CopyRect.
bool ResizeImageInto(const TImageData& ASource, int32_t ANewWidth, int32_t ANewHeight, TResizeFilter AFilter,
                     TImageData& ATarget) {
    Require(&ASource != &ATarget, "ResizeImageInto: the target may not be the source");
    Require(ANewWidth >= 1 && ANewHeight >= 1, "ResizeImage: the new width and height must be at least 1");
    if (!TestImage(ASource))
        return false;
    try {
        KeepOrMakeImage(ANewWidth, ANewHeight, ASource.Format, ATarget);
        // The stretch moves indices only, so the target needs the source's palette entries to show
        // the same colours.
        if (ASource.Palette)
            std::memcpy(ATarget.Palette, ASource.Palette,
                        static_cast<size_t>(InfoOf(ASource.Format)->PaletteEntries) * sizeof(TColor32Rec));
        StretchRect(ASource, 0, 0, ASource.Width, ASource.Height, ATarget, 0, 0, ATarget.Width,
                    ATarget.Height, AFilter);
        return true;
    } catch (...) {
        RaiseImaging(SErrorResizeImage, {ImageToStr(ASource)});
    }
}

// Exchanges two channels in the whole image, choosing the way by the kind of format. Channel 3 is
// alpha. Equal channels give false, as there is nothing to exchange.
bool SwapChannels(TImageData& AImage, int32_t ASrcChannel, int32_t ADstChannel) {
    Require(ASrcChannel >= 0 && ASrcChannel <= 3 && ADstChannel >= 0 && ADstChannel <= 3,
            "SwapChannels: channel indices lie in 0..3");
    if (!TestImage(AImage) || ASrcChannel == ADstChannel)
        return false;
    try {
        const TImageFormatInfo* info = InfoOf(AImage.Format);
        const int64_t pixels = static_cast<int64_t>(AImage.Width) * AImage.Height;
        const int32_t bpp = info->BytesPerPixel;
        uint8_t* p = AImage.Bits;
        // Channels 0 to 2 are the first three bytes of the pixel in these formats, so bytes are
        // exchanged directly without decoding the pixel.
        if (AImage.Format == ifR8G8B8 ||
            (AImage.Format == ifA8R8G8B8 && ASrcChannel != 3 && ADstChannel != 3)) {
            for (int64_t i = 0; i < pixels; ++i, p += bpp)
                std::swap(p[ASrcChannel], p[ADstChannel]);
        } else if (info->IsIndexed) {
            // Indexed pixels hold no colours of their own, so changing the palette changes the
            // whole image and the indices stay.
            SwapChannelsOfPalette(AImage.Palette, info->PaletteEntries, ASrcChannel, ADstChannel);
        } else if (info->IsSpecial) {
            const TImageFormat format = AImage.Format;
            // Special formats cannot be edited pixel by pixel: the image is unpacked, swapped by a
            // second call of this method, and packed again.
            ConvertImage(AImage, ifDefault);
            SwapChannels(AImage, ASrcChannel, ADstChannel);
            ConvertImage(AImage, format);
        } else if (info->IsFloatingPoint) {
            // Each pixel is read to a floating-point colour and written back through the format's
            // own functions, so the loop does not depend on the pixel layout.
            for (int64_t i = 0; i < pixels; ++i, p += bpp) {
                TColorFPRec pix = info->GetPixelFP(p, info, AImage.Palette);
                std::swap(pix.Channels(ASrcChannel), pix.Channels(ADstChannel));
                info->SetPixelFP(p, info, AImage.Palette, pix);
            }
        } else if (info->HasGrayChannel) {
            // A gray pixel's colour channels are one value, so only an exchange with alpha changes it.
            if (info->HasAlphaChannel && (ASrcChannel == 3 || ADstChannel == 3)) {
                for (int64_t i = 0; i < pixels; ++i, p += bpp) {
                    TColor64Rec gray;
                    uint16_t alpha;
                    GrayGetSrcPixel(p, info, gray, alpha);
                    std::swap(gray.A, alpha);
                    GraySetDstPixel(p, info, gray, alpha);
                }
            }
        } else {
            for (int64_t i = 0; i < pixels; ++i, p += bpp) {
                TColor64Rec pix;
                ChannelGetSrcPixel(p, info, pix);
                std::swap(pix.Channels(ASrcChannel), pix.Channels(ADstChannel));
                ChannelSetDstPixel(p, info, pix);
            }
        }
        return true;
    } catch (...) {
        RaiseImaging(SErrorSwapImage, {ImageToStr(AImage)});
    }
}

// Copies rows without scaling, converting to the target's format when needed. Parts outside either
// image are clipped away, and false comes back if nothing is left.
bool CopyRect(const TImageData& ASrcImage, int32_t SrcX, int32_t SrcY, int32_t Width, int32_t Height,
              TImageData& ADstImage, int32_t DstX, int32_t DstY) {
    if (!TestImage(ASrcImage) || !TestImage(ADstImage))
        return false;
    ClipCopyBounds(SrcX, SrcY, Width, Height, DstX, DstY, ASrcImage.Width, ASrcImage.Height,
                   TRect::Create(0, 0, ADstImage.Width, ADstImage.Height));
    if (Width < 1 || Height < 1)
        return false;
    try {
        const TImageFormat dstFormat = ADstImage.Format;
        const bool special = InfoOf(dstFormat)->IsSpecial;
        // Must happen before the formats are compared below, so that the source is converted to
        // the layout that is really written.
        if (special)
            ConvertImage(ADstImage, ifDefault);
        TWorkImage converted;
        const TImageData* src = &ASrcImage;
        if (ASrcImage.Format != ADstImage.Format) {
            // The source is constant, so its conversion works on a clone, which converted releases
            // at the end.
            CloneImage(ASrcImage, converted.Image);
            ConvertImage(converted.Image, ADstImage.Format);
            src = &converted.Image;
        }
        // Taken from the target's current format, which the source shares by now, so one pixel
        // size serves both. The row lengths still differ with the image widths.
        const size_t bpp = static_cast<size_t>(InfoOf(ADstImage.Format)->BytesPerPixel);
        const size_t srcRow = static_cast<size_t>(src->Width) * bpp;
        const size_t dstRow = static_cast<size_t>(ADstImage.Width) * bpp;
        const size_t bytes = static_cast<size_t>(Width) * bpp;
        // Within one image, rows are taken bottom-up when the target lies lower, so no row is
        // overwritten before it is read.
        const bool bottomUp = src->Bits == ADstImage.Bits && DstY > SrcY;
        for (int32_t k = 0; k < Height; ++k) {
            const int32_t y = bottomUp ? Height - 1 - k : k;
            // memmove, not memcpy: within one image and with SrcY equal to DstY, the source and
            // target parts of a row may overlap.
            std::memmove(
                ADstImage.Bits + static_cast<size_t>(DstY + y) * dstRow + static_cast<size_t>(DstX) * bpp,
                src->Bits + static_cast<size_t>(SrcY + y) * srcRow + static_cast<size_t>(SrcX) * bpp, bytes);
        }
        if (special)
            ConvertImage(ADstImage, dstFormat);
        return true;
    } catch (...) {
        RaiseImaging(SErrorCopyRect, {ImageToStr(ASrcImage), ImageToStr(ADstImage)});
    }
}

// Clips both rectangles, then scales from source to target in the target's format. Equal sizes are
// a plain copy, and empty rectangles give false.
bool StretchRect(const TImageData& ASrcImage, int32_t SrcX, int32_t SrcY, int32_t SrcWidth, int32_t SrcHeight,
                 TImageData& ADstImage, int32_t DstX, int32_t DstY, int32_t DstWidth, int32_t DstHeight,
                 TResizeFilter AFilter) {
    if (!TestImage(ASrcImage) || !TestImage(ADstImage))
        return false;
    ClipStretchBounds(SrcX, SrcY, SrcWidth, SrcHeight, DstX, DstY, DstWidth, DstHeight, ASrcImage.Width,
                      ASrcImage.Height, TRect::Create(0, 0, ADstImage.Width, ADstImage.Height));
    // Compared after the clipping, which can change the sizes. CopyRect does its own check for
    // empty rectangles, so this may come before the one below.
    if (SrcWidth == DstWidth && SrcHeight == DstHeight)
        return CopyRect(ASrcImage, SrcX, SrcY, SrcWidth, SrcHeight, ADstImage, DstX, DstY);
    if (SrcWidth < 1 || SrcHeight < 1 || DstWidth < 1 || DstHeight < 1)
        return false;
    try {
        const TImageFormat dstFormat = ADstImage.Format;
        const bool special = InfoOf(dstFormat)->IsSpecial;
        // A stretch within one image would read pixels it has already written: it reads a copy.
        const bool sameImage = ASrcImage.Bits == ADstImage.Bits;
        TWorkImage source;
        // The copy must be taken before the target is unpacked, as ConvertImage may release the
        // pixels both images share. If the target was special, the copy still has the old format
        // and is converted below.
        if (sameImage)
            CloneImage(ASrcImage, source.Image);
        if (special)
            ConvertImage(ADstImage, ifDefault);
        const TImageData* src = sameImage ? &source.Image : &ASrcImage;
        if (src->Format != ADstImage.Format) {
            if (!sameImage)
                CloneImage(ASrcImage, source.Image);
            ConvertImage(source.Image, ADstImage.Format);
            src = &source.Image;
        }
        // Blending works on colour values and palette indices are not: halfway between entries 2
        // and 8 is entry 5, which may be an unrelated colour.
        if (InfoOf(ADstImage.Format)->IsIndexed)
            AFilter = rfNearest;
        switch (AFilter) {
        case rfBilinear:
            StretchResample(*src, SrcX, SrcY, SrcWidth, SrcHeight, ADstImage, DstX, DstY, DstWidth, DstHeight,
                            sfLinear, false);
            break;
        case rfBicubic:
            StretchResample(*src, SrcX, SrcY, SrcWidth, SrcHeight, ADstImage, DstX, DstY, DstWidth, DstHeight,
                            sfCatmullRom, false);
            break;
        // Filters other than the two above take the nearest pixel, which includes the choice
        // forced on indexed images.
        default:
            StretchNearest(*src, SrcX, SrcY, SrcWidth, SrcHeight, ADstImage, DstX, DstY, DstWidth, DstHeight);
            break;
        }
        if (special)
            ConvertImage(ADstImage, dstFormat);
        return true;
    } catch (...) {
        RaiseImaging(SErrorStretchRect, {ImageToStr(ASrcImage), ImageToStr(ADstImage)});
    }
}

// Looks for an exact match first and then for the nearest entry. The result is an index, or -1 for
// an empty palette.
int32_t FindColor(PPalette32 APalette, int32_t AEntries, uint32_t AColor) {
    Require(APalette != nullptr, "FindColor: the palette is nil");
    try {
        for (int32_t i = 0; i < AEntries; ++i)
            if (APalette[i].Color() == AColor)
                return i;
        const TColor32Rec c = TColor32Rec::FromColor(AColor);
        int32_t best = -1;
        // The sum of four channel differences is at most 4 x 255 = 1020. For example, (12, 9, 10,
        // 255) against (10, 10, 10, 255) gives 2 + 1 + 0 + 0 = 3.
        int32_t bestDistance = 1020;
        for (int32_t i = 0; i < AEntries; ++i) {
            const TColor32Rec& e = APalette[i];
            const int32_t distance =
                std::abs(e.R - c.R) + std::abs(e.G - c.G) + std::abs(e.B - c.B) + std::abs(e.A - c.A);
            // The strict comparison keeps the lowest index among entries at the same distance.
            if (distance < bestDistance) {
                bestDistance = distance;
                best = i;
            }
        }
        return best;
    } catch (...) {
        RaiseImaging(SErrorFindColor, {static_cast<const void*>(APalette), AEntries});
    }
}

// The index itself is the gray value and the ramp is not stretched: 256 entries run from 0 to 255,
// 16 entries only from 0 to 15. Each entry is opaque.
void FillGrayscalePalette(PPalette32 APalette, int32_t AEntries) {
    Require(APalette != nullptr, "FillGrayscalePalette: the palette is nil");
    try {
        for (int32_t i = 0; i < AEntries; ++i) {
            const auto v = static_cast<uint8_t>(i);
            APalette[i] = {v, v, v, 255};
        }
    } catch (...) {
        RaiseImaging(SErrorGrayscalePalette, {static_cast<const void*>(APalette), AEntries});
    }
}

void SwapChannelsOfPalette(PPalette32 APalette, int32_t AEntries, int32_t ASrcChannel, int32_t ADstChannel) {
    Require(APalette != nullptr, "SwapChannelsOfPalette: the palette is nil");
    Require(ASrcChannel >= 0 && ASrcChannel <= 3 && ADstChannel >= 0 && ADstChannel <= 3,
            "SwapChannelsOfPalette: channel indices lie in 0..3");
    try {
        for (int32_t i = 0; i < AEntries; ++i)
            std::swap(APalette[i].Channels(ASrcChannel), APalette[i].Channels(ADstChannel));
    } catch (...) {
        RaiseImaging(SErrorSwapPalette, {static_cast<const void*>(APalette), AEntries});
    }
}

bool GetImageFormatInfo(TImageFormat AFormat, TImageFormatInfo& AInfo) {
    // Cleared first, so the caller gets a blank description and not old content when the format is
    // unknown.
    AInfo = TImageFormatInfo{};
    const TImageFormatInfo* info = InfoOf(AFormat);
    if (!info)
        return false;
    AInfo = *info;
    return true;
}

std::string GetFormatName(TImageFormat AFormat) {
    const TImageFormatInfo* info = InfoOf(AFormat);
    if (!info)
        return SUnknownFormat;
    // The length is bounded by the size of the array, so a name that fills it without a
    // terminating zero is still read correctly.
    return std::string(info->Name, strnlen(info->Name, sizeof info->Name));
}

// Used while errors are being reported, so an image that fails the test gets a text with its
// address alone and none of its fields.
std::string ImageToStr(const TImageData& AImage) {
    if (!TestImage(AImage))
        return Platform::Format(SImageInfoInvalid, {static_cast<const void*>(&AImage)});
    // Sizes up to 8192 are shown in bytes and larger ones in whole KiB: 10000 bytes become 9 KiB,
    // as the division drops the rest.
    const bool bytes = AImage.Size <= 8192;
    return Platform::Format(SImageInfo,
                            {static_cast<const void*>(&AImage), AImage.Width, AImage.Height,
                             GetFormatName(AImage.Format), bytes ? AImage.Size : AImage.Size / 1024,
                             bytes ? "B" : "KiB", static_cast<const void*>(AImage.Bits),
                             static_cast<const void*>(AImage.Palette)});
}

TImageFormat IffFormat(bool ACondition, TImageFormat ATruePart, TImageFormat AFalsePart) {
    return ACondition ? ATruePart : AFalsePart;
}

namespace {

// Templates of the file format class; as above, the arguments of each caller must fit the
// placeholders.
constexpr const char* SFormatNoLoading = "Image Format \"%s\" does not support loading images.";
constexpr const char* SFormatNoSaving = "Image Format \"%s\" does not support saving images.";
constexpr const char* SFileNotValid = "File \"%s\" is not valid image in \"%s\" format.";
constexpr const char* SStreamNotValid = "Stream %p does not contain valid image in \"%s\" format.";
constexpr const char* SMemoryNotValid = "Memory %p (%d Bytes) does not contain valid image in \"%s\" format.";
constexpr const char* SErrorLoadingFile = "Error while loading images from file \"%s\" (file format: %s).";
constexpr const char* SErrorLoadingStream = "Error while loading images from stream %p (file format: %s).";
constexpr const char* SErrorLoadingMemory =
    "Error while loading images from memory %p (%d Bytes) (file format: %s).";
constexpr const char* SErrorSavingFile = "Error while saving images to file \"%s\" (file format: %s).";
constexpr const char* SErrorSavingStream = "Error while saving images to stream %p (file format: %s).";
constexpr const char* SErrorSavingMemory =
    "Error while saving images to memory %p (%d Bytes) (file format: %s).";

// One registration of an option: the variable that holds its value and who registered it. The
// variable is not owned, so it must live until the registration is removed.
struct TOptionSlot {
    int32_t* Variable = nullptr;
    const void* Owner = nullptr;
};

// The option table: per id the registrations, the last one current. The stack's levels hold the
// values of the whole table at each push.
struct TOptionState {
    std::mutex Lock;
    std::vector<std::vector<TOptionSlot>> Table;
    std::vector<std::vector<int32_t>> Stack;
};

// Created on the first call, so options can be registered while other static objects are still
// being constructed. Lock must be held for use of Table and Stack.
TOptionState& Options() {
    static TOptionState state;
    return state;
}

int32_t* CurrentVariable(const std::vector<TOptionSlot>& ASlots) {
    return ASlots.empty() ? nullptr : ASlots.back().Variable;
}

// Guards the list that Formats returns. Each entry pairs a creating function, which serves as the
// identity of the class, with the single object made from it.
std::mutex FormatsLock;
std::vector<std::pair<TImageFileFormatClass, std::unique_ptr<TImageFileFormat>>>& Formats() {
    static std::vector<std::pair<TImageFileFormatClass, std::unique_ptr<TImageFileFormat>>> formats;
    return formats;
}

// Closes a handle whatever way the load or save ends.
struct THandleCloser {
    // A reference, so the closer can be set up before the handle is opened and still sees the
    // handle assigned later. A null handle is not closed.
    TIOHandle& H;
    ~THandleCloser() {
        if (H.Handle)
            H.IO.Close(H.Handle);
    }
};

// The clean-up form of FreeImagesInArray: it does not throw, so it can run in catch blocks without
// replacing the error being reported.
void DropImages(TDynImageDataArray& AImages) noexcept {
    for (TImageData& image : AImages)
        ReleaseImage(image);
    AImages.clear();
}

std::string FirstExtension(const Platform::TStringList& AExtensions) {
    return AExtensions.Count() > 0 ? AExtensions[0] : std::string();
}

// shot.tga and 1 give shot001.tga.
std::string IndexedFileName(const std::string& AFileName, int32_t AIndex) {
    // Padded to at least three digits and never cut: index 7 gives 007 and index 1000 stays 1000.
    std::string digits = std::to_string(AIndex);
    if (digits.size() < 3)
        digits.insert(0, 3 - digits.size(), '0');
    return Platform::ChangeFileExt(AFileName, "") + digits + Platform::ExtractFileExt(AFileName);
}

} // namespace

// Each thread has its own set, so choosing stream functions in one thread does not disturb a file
// load in another.
thread_local TIOFunctions IO = OriginalFileIO;
// Push and Pop work on the shared TOptionState, so the saved levels belong to the library and not
// to this object.
TOptionStack OptionStack;

bool RegisterOption(int32_t AOptionId, int32_t* AVariable) {
    return RegisterOption(AOptionId, AVariable, nullptr);
}

// Puts the variable on top of those registered for the same id. If A and then B register, B's
// variable is current, and A's is current again once B's is released.
bool RegisterOption(int32_t AOptionId, int32_t* AVariable, const void* AOwner) {
    Require(AVariable != nullptr, "RegisterOption: the variable is nil");
    if (AOptionId < 0)
        return false;
    TOptionState& o = Options();
    std::scoped_lock lock(o.Lock);
    if (o.Table.empty())
        o.Table.resize(256);
    // Grows with 256 entries to spare: id 300 with a table of 256 gives a length of 556.
    if (static_cast<size_t>(AOptionId) >= o.Table.size())
        o.Table.resize(static_cast<size_t>(AOptionId) + 256);
    std::vector<TOptionSlot>& slots = o.Table[static_cast<size_t>(AOptionId)];
    // An owner has at most one registration per id, so registering again replaces the old one and
    // moves it to the top. Registrations without an owner share the null owner and replace each
    // other.
    std::erase_if(slots, [&](const TOptionSlot& s) { return s.Owner == AOwner; });
    slots.push_back({AVariable, AOwner});
    return true;
}

// Must run before an owner's variables go away, because the table holds bare pointers to them.
// Registrations without an owner are left alone and stay until the table is emptied.
void ReleaseOptions(const void* AOwner) {
    if (!AOwner)
        return;
    TOptionState& o = Options();
    std::scoped_lock lock(o.Lock);
    for (std::vector<TOptionSlot>& slots : o.Table)
        std::erase_if(slots, [&](const TOptionSlot& s) { return s.Owner == AOwner; });
}

// InvalidOption stands for a negative id, one beyond the table, or one without a registration.
int32_t GetOption(int32_t AOptionId) {
    TOptionState& o = Options();
    std::scoped_lock lock(o.Lock);
    if (AOptionId < 0 || static_cast<size_t>(AOptionId) >= o.Table.size())
        return InvalidOption;
    const int32_t* variable = CurrentVariable(o.Table[static_cast<size_t>(AOptionId)]);
    return variable ? *variable : InvalidOption;
}

int32_t OptionTableLength() {
    TOptionState& o = Options();
    std::scoped_lock lock(o.Lock);
    return static_cast<int32_t>(o.Table.size());
}

// Starts over with 256 empty entries and forgets all saved levels; earlier registrations are lost.
void InitOptions() {
    TOptionState& o = Options();
    std::scoped_lock lock(o.Lock);
    o.Table.assign(256, {});
    o.Stack.clear();
}

void FreeOptions() {
    TOptionState& o = Options();
    std::scoped_lock lock(o.Lock);
    o.Table.clear();
    o.Stack.clear();
}

// Saves the values of the whole table as one level. False means that MaxLevels are already in use
// and nothing was saved.
bool TOptionStack::Push() {
    TOptionState& o = Options();
    std::scoped_lock lock(o.Lock);
    if (o.Stack.size() >= static_cast<size_t>(MaxLevels))
        return false;
    // Ids without a registration keep 0 as a placeholder, so a position in the level is still the
    // option id.
    std::vector<int32_t> level(o.Table.size(), 0);
    for (size_t i = 0; i < o.Table.size(); ++i)
        if (const int32_t* variable = CurrentVariable(o.Table[i]))
            level[i] = *variable;
    o.Stack.push_back(std::move(level));
    return true;
}

// Writes the values of the latest level back and removes it. They go to the variable that is
// current now, which may be another one than at the time of Push.
bool TOptionStack::Pop() {
    TOptionState& o = Options();
    std::scoped_lock lock(o.Lock);
    if (o.Stack.empty())
        return false;
    const std::vector<int32_t>& level = o.Stack.back();
    o.Table.resize(level.size());
    for (size_t i = 0; i < level.size(); ++i)
        if (int32_t* variable = CurrentVariable(o.Table[i]))
            *variable = level[i];
    o.Stack.pop_back();
    return true;
}

// The setters copy the function set into the calling thread's IO. Loads and saves then take their
// own copy, so a later change of IO does not affect a handle already in use.
void SetFileIO() {
    IO = FileIO;
}
void SetStreamIO() {
    IO = StreamIO;
}
void SetMemoryIO() {
    IO = MemoryIO;
}
TIOFunctions GetIO() {
    return IO;
}
// Puts the built-in functions back into FileIO only; a thread's IO changes with its next
// SetFileIO.
void ResetFileIO() {
    FileIO = OriginalFileIO;
}

// Describes a block with the position at its start; a negative size counts as 0. The data is not
// copied, so the block must outlive the record.
TMemoryIORec PrepareMemIO(void* AData, int32_t ASize) {
    return {static_cast<uint8_t*>(AData), 0, std::max(ASize, 0)};
}

// A short write counts as failure. Nothing to write is a success and does not call Write.
bool WriteAll(const TIOHandle* AHandle, const void* AData, int64_t ACount) {
    return ACount <= 0 || AHandle->Write(AData, ACount) == ACount;
}

// Without the flag the pixels belong to the image being saved, and releasing them here would
// destroy the caller's data.
TCompatibleImage::~TCompatibleImage() {
    if (MustBeFreed)
        ReleaseImage(Image);
}

TImageFileFormat::TImageFileFormat() : FName(SUnknownFormat) {}

// Options registered with this object as owner have to leave the table before its memory goes.
TImageFileFormat::~TImageFileFormat() {
    ReleaseOptions(this);
}

// The three load methods share one path and differ in how they open the data. On an exception the
// array is emptied and the error is passed on with the file name added; other failures give false.
bool TImageFileFormat::LoadFromFile(const std::string& AFileName, TDynImageDataArray& AImages,
                                    bool AOnlyFirstLevel) {
    if (!FCanLoad)
        return false;
    SetFileIO();
    TIOHandle h{IO, nullptr};
    try {
        // Lives inside the try block, so the handle is closed before the catch block runs.
        THandleCloser closer{h};
        h.Handle = h.IO.OpenRead(AFileName.c_str());
        if (!TestFormat(&h))
            RaiseImaging(SFileNotValid, {AFileName, FName});
        // LoadData runs only if PrepareLoad has emptied the array and found an open handle.
        const bool loaded =
            PrepareLoad(&h, AImages, AOnlyFirstLevel) && LoadData(&h, AImages, AOnlyFirstLevel);
        return PostLoadCheck(AImages, loaded);
    } catch (...) {
        DropImages(AImages);
        RaiseImaging(SErrorLoadingFile, {AFileName, FirstExtension(FExtensions)});
    }
}

bool TImageFileFormat::LoadFromStream(Platform::TStream& AStream, TDynImageDataArray& AImages,
                                      bool AOnlyFirstLevel) {
    if (!FCanLoad)
        return false;
    SetStreamIO();
    TIOHandle h{IO, nullptr};
    const int64_t start = AStream.GetPosition();
    try {
        THandleCloser closer{h};
        // OpenRead takes a character pointer for all kinds of data; for a stream it carries the
        // address of the object and not a name.
        h.Handle = h.IO.OpenRead(reinterpret_cast<const char*>(&AStream));
        if (!TestFormat(&h))
            RaiseImaging(SStreamNotValid, {static_cast<const void*>(&AStream), FName});
        const bool loaded =
            PrepareLoad(&h, AImages, AOnlyFirstLevel) && LoadData(&h, AImages, AOnlyFirstLevel);
        return PostLoadCheck(AImages, loaded);
    } catch (...) {
        DropImages(AImages);
        // The stream goes back to where the load began. An error in doing so is swallowed, so that
        // the reason for the failed load is the one reported. A load that returns false leaves the
        // position where reading stopped.
        try {
            AStream.SetPosition(start);
        } catch (...) {
        }
        RaiseImaging(SErrorLoadingStream, {static_cast<const void*>(&AStream), FirstExtension(FExtensions)});
    }
}

bool TImageFileFormat::LoadFromMemory(const void* AData, int32_t ASize, TDynImageDataArray& AImages,
                                      bool AOnlyFirstLevel) {
    if (!FCanLoad)
        return false;
    SetMemoryIO();
    // The record is used for saving too and so needs a writable pointer. A null block is treated
    // as 0 bytes long, whatever size was passed.
    TMemoryIORec memory = PrepareMemIO(const_cast<void*>(AData), AData ? ASize : 0);
    TIOHandle h{IO, nullptr};
    try {
        THandleCloser closer{h};
        h.Handle = h.IO.OpenRead(reinterpret_cast<const char*>(&memory));
        if (!TestFormat(&h))
            RaiseImaging(SMemoryNotValid, {AData, ASize, FName});
        const bool loaded =
            PrepareLoad(&h, AImages, AOnlyFirstLevel) && LoadData(&h, AImages, AOnlyFirstLevel);
        return PostLoadCheck(AImages, loaded);
    } catch (...) {
        DropImages(AImages);
        RaiseImaging(SErrorLoadingMemory, {AData, ASize, FirstExtension(FExtensions)});
    }
}

// PrepareSave takes AIndex by reference and can correct it, so it must run first: SaveData gets
// the corrected index.
bool TImageFileFormat::SaveOnce(const TIOHandle& AHandle, const TDynImageDataArray& AImages, int32_t AIndex) {
    return PrepareSave(&AHandle, AImages, AIndex) && SaveData(&AHandle, AImages, AIndex);
}

// Writes single images one after another to the same handle and stops at the first failure; what
// was written before stays there.
bool TImageFileFormat::SaveEach(const TIOHandle& AHandle, const TDynImageDataArray& AImages) {
    for (size_t i = 0; i < AImages.size(); ++i)
        if (!SaveOnce(AHandle, AImages, static_cast<int32_t>(i)))
            return false;
    return true;
}

// Writes one file if the format holds several images, only the first is wanted or there is just
// one. Otherwise each image gets its own numbered file. The images are tested first, so an invalid
// array creates no file.
bool TImageFileFormat::SaveToFile(const std::string& AFileName, const TDynImageDataArray& AImages,
                                  bool AOnlyFirstLevel) {
    if (!FCanSave || !TestImagesInArray(AImages))
        return false;
    SetFileIO();
    // Taken once, so all files of a series use the same functions even if IO changes during a
    // save.
    const TIOFunctions io = IO;
    auto saveFile = [&](const std::string& AName, int32_t AIndex) {
        TIOHandle h{io, nullptr};
        THandleCloser closer{h};
        h.Handle = h.IO.OpenWrite(AName.c_str());
        if (!SaveOnce(h, AImages, AIndex))
            return false;
        // FileCommit understands only handles of the built-in functions, so replaced ones skip it.
        // It comes after a complete save and before the closer runs; a failed save is not
        // committed.
        if (h.IO.OpenWrite == FileOpenWrite)
            FileCommit(h.Handle);
        return true;
    };
    try {
        // Index 0 picks the first image and -1 asks for all; PrepareSave turns -1 into 0 for a
        // format with one image per file.
        if (FIsMultiImageFormat || AOnlyFirstLevel || AImages.size() == 1)
            return saveFile(AFileName, AOnlyFirstLevel ? 0 : -1);
        // Three images saved as shot.tga become shot000.tga, shot001.tga and shot002.tga. If one
        // fails, the files before it remain.
        for (size_t i = 0; i < AImages.size(); ++i)
            if (!saveFile(IndexedFileName(AFileName, static_cast<int32_t>(i)), static_cast<int32_t>(i)))
                return false;
        return true;
    } catch (...) {
        RaiseImaging(SErrorSavingFile, {AFileName, FirstExtension(FExtensions)});
    }
}

bool TImageFileFormat::SaveToStream(Platform::TStream& AStream, const TDynImageDataArray& AImages,
                                    bool AOnlyFirstLevel) {
    if (!FCanSave || !TestImagesInArray(AImages))
        return false;
    SetStreamIO();
    TIOHandle h{IO, nullptr};
    const int64_t start = AStream.GetPosition();
    try {
        THandleCloser closer{h};
        h.Handle = h.IO.OpenWrite(reinterpret_cast<const char*>(&AStream));
        // There is only one target here, so a format with one image per file writes the images in
        // sequence instead of to numbered files.
        if (FIsMultiImageFormat || AOnlyFirstLevel)
            return SaveOnce(h, AImages, AOnlyFirstLevel ? 0 : -1);
        return SaveEach(h, AImages);
    } catch (...) {
        try {
            AStream.SetPosition(start);
        } catch (...) {
        }
        RaiseImaging(SErrorSavingStream, {static_cast<const void*>(&AStream), FirstExtension(FExtensions)});
    }
}

// ASize is the size of the block on entry and the number of bytes used on return. It stays
// unchanged if the save is refused at the start or throws.
bool TImageFileFormat::SaveToMemory(void* AData, int32_t& ASize, const TDynImageDataArray& AImages,
                                    bool AOnlyFirstLevel) {
    if (!FCanSave || !TestImagesInArray(AImages))
        return false;
    SetMemoryIO();
    const int32_t blockSize = ASize;
    TMemoryIORec memory = PrepareMemIO(AData, AData ? ASize : 0);
    TIOHandle h{IO, nullptr};
    try {
        THandleCloser closer{h};
        h.Handle = h.IO.OpenWrite(reinterpret_cast<const char*>(&memory));
        bool saved;
        if (FIsMultiImageFormat || AOnlyFirstLevel)
            saved = SaveOnce(h, AImages, AOnlyFirstLevel ? 0 : -1);
        else
            saved = SaveEach(h, AImages);
        // Set from the final position even if the save returned false, so the result must be
        // checked before the size is used.
        ASize = memory.Position;
        return saved;
    } catch (...) {
        RaiseImaging(SErrorSavingMemory, {AData, blockSize, FirstExtension(FExtensions)});
    }
}

// Gives a version of AImage this format can store, copying only if needed. AMustBeFreed has to be
// obeyed on false too, as a converted copy may exist that is still not supported.
bool TImageFileFormat::MakeCompatible(const TImageData& AImage, TImageData& ACompatible, bool& AMustBeFreed) {
    InitImage(ACompatible);
    AMustBeFreed = false;
    const TImageFormat saveOverride = static_cast<TImageFormat>(GetOption(ImagingSaveOverrideFormat));
    bool result;
    // A save override always works on a clone. If the format cannot store the override either,
    // ConvertToSupported has the last word.
    if (saveOverride != ifUnknown) {
        CloneImage(AImage, ACompatible);
        ConvertImage(ACompatible, saveOverride);
        if (!IsSupported(ACompatible))
            ConvertToSupported(ACompatible, GetFormatInfo(ACompatible.Format));
        result = IsSupported(ACompatible);
    } else if (IsSupported(AImage)) {
        // A plain struct copy that shares the pixels; it must be neither changed nor freed by the
        // caller.
        ACompatible = AImage;
        result = true;
    } else {
        CloneImage(AImage, ACompatible);
        ConvertToSupported(ACompatible, GetFormatInfo(ACompatible.Format));
        result = IsSupported(ACompatible);
    }
    // Different pixel pointers mean that a copy was made and belongs to the caller.
    AMustBeFreed = ACompatible.Bits != AImage.Bits;
    return result;
}

bool TImageFileFormat::TestFileName(const std::string& AFileName) const {
    // Masks are matched against the name alone, so dots and other characters in folder names have
    // no effect.
    const std::string name = Platform::ExtractFileName(AFileName);
    for (int i = 0; i < FMasks.Count(); ++i)
        if (MatchFileNameMask(name, FMasks[i], false))
            return true;
    return false;
}

void TImageFileFormat::AddMasks(std::string_view AMasks) {
    FExtensions.Clear();
    FMasks.SetCommaText(AMasks);
    FMasks.Delimiter = ';';
    for (int i = 0; i < FMasks.Count(); ++i) {
        std::string mask = Platform::Trim(FMasks[i]);
        FMasks.Put(i, mask);
        // The mask *.dds gives the extension dds, while *.* gives * and is left out. The first
        // extension kept also names the format in error messages.
        const std::string ext = GetFileExt(mask);
        if (!ext.empty() && ext != "*")
            FExtensions.Add(ext);
    }
}

// Returns a copy; for an unknown format all its fields are blank.
TImageFormatInfo TImageFileFormat::GetFormatInfo(TImageFormat AFormat) const {
    TImageFormatInfo info;
    GetImageFormatInfo(AFormat, info);
    return info;
}

bool TImageFileFormat::PrepareLoad(const TIOHandle* AHandle, TDynImageDataArray& AImages, bool) {
    // Images from an earlier load are released even if there is no usable handle, so old and new
    // images never mix.
    DropImages(AImages);
    return AHandle && AHandle->Handle;
}

// Accepts a load as a whole: one invalid image drops them all. Only then is the load override
// applied, and an exception from it makes the calling load method empty the array.
bool TImageFileFormat::PostLoadCheck(TDynImageDataArray& AImages, bool ALoadResult) {
    if (!ALoadResult || AImages.empty() || !TestImagesInArray(AImages)) {
        DropImages(AImages);
        return false;
    }
    const TImageFormat loadOverride = static_cast<TImageFormat>(GetOption(ImagingLoadOverrideFormat));
    if (loadOverride != ifUnknown)
        for (TImageData& image : AImages)
            ConvertImage(image, loadOverride);
    return true;
}

// Checks the images and settles which are written. The range is kept in members of the object, so
// one format object must not save from two threads at once.
bool TImageFileFormat::PrepareSave(const TIOHandle*, const TDynImageDataArray& AImages, int32_t& AIndex) {
    CheckOptionsValidity();
    if (!FCanSave)
        return false;
    Require(!AImages.empty(), "PrepareSave: no images to save");
    const auto count = static_cast<int32_t>(AImages.size());
    if (FIsMultiImageFormat) {
        // With 3 images, -1 gives the range 0 to 2, 1 gives 1 to 1, and 5 falls back to the first
        // image, 0 to 0.
        if (AIndex >= count)
            AIndex = 0;
        if (AIndex < 0) {
            AIndex = 0;
            FFirstIdx = 0;
            FLastIdx = count - 1;
        } else {
            FFirstIdx = AIndex;
            FLastIdx = AIndex;
        }
        for (int32_t i = FFirstIdx; i <= FLastIdx; ++i)
            if (!TestImage(AImages[static_cast<size_t>(i)]))
                return false;
        return true;
    }
    // For one image per file, an index out of range means the first image; FFirstIdx and FLastIdx
    // are not set on this path.
    if (AIndex < 0 || AIndex >= count)
        AIndex = 0;
    return TestImage(AImages[static_cast<size_t>(AIndex)]);
}

TImageFormats TImageFileFormat::GetSupportedFormats() const {
    return FSupportedFormats;
}

// A class that sets FCanLoad must override this, and likewise SaveData for FCanSave; the versions
// here only raise an error.
bool TImageFileFormat::LoadData(const TIOHandle*, TDynImageDataArray&, bool) {
    RaiseImaging(SFormatNoLoading, {FName});
}

bool TImageFileFormat::SaveData(const TIOHandle*, const TDynImageDataArray&, int32_t) {
    RaiseImaging(SFormatNoSaving, {FName});
}

// Does nothing by default, so MakeCompatible fails for unsupported images unless the class
// overrides it.
void TImageFileFormat::ConvertToSupported(TImageData&, const TImageFormatInfo&) {}

bool TImageFileFormat::IsSupported(const TImageData& AImage) const {
    return GetSupportedFormats().Contains(AImage.Format);
}

// Called at the start of each PrepareSave, which lets a class correct its option values before
// they are used.
void TImageFileFormat::CheckOptionsValidity() {}

// Recognises nothing by default, so without an override every load ends in the error for invalid
// data.
bool TImageFileFormat::TestFormat(const TIOHandle*) {
    return false;
}

// Creates the object at once and while the lock is held, so a format's constructor must not
// register formats or ask for the list. Registering the same class again has no effect.
void RegisterImageFileFormat(TImageFileFormatClass AClass) {
    Require(AClass != nullptr, "RegisterImageFileFormat: the class is nil");
    std::scoped_lock lock(FormatsLock);
    auto& formats = Formats();
    for (const auto& entry : formats)
        if (entry.first == AClass)
            return;
    formats.emplace_back(AClass, AClass());
}

void FreeImageFileFormats() {
    std::vector<std::pair<TImageFileFormatClass, std::unique_ptr<TImageFileFormat>>> formats;
    {
        std::scoped_lock lock(FormatsLock);
        // The list is only taken over under the lock; the objects are destroyed on return, after
        // it is released, so their destructors can use the registry without blocking.
        formats.swap(Formats());
    }
}

// The list is a snapshot, but the objects still belong to the registry: the pointers are valid
// until FreeImageFileFormats.
std::vector<TImageFileFormat*> ImageFileFormats() {
    std::scoped_lock lock(FormatsLock);
    std::vector<TImageFileFormat*> result;
    for (const auto& entry : Formats())
        result.push_back(entry.second.get());
    return result;
}

} // namespace Vantrel::Imaging
