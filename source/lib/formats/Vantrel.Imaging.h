// The image library's image operations: creating, testing, freeing, cloning, converting,
// flipping, resizing, copying and stretching images, swapping their channels, palettes, format
// names and image descriptions.
//
// Contract of every operation that returns a Boolean: an input image that is not valid gives
// False and leaves every argument as it was; a failure inside raises EImagingError whose message
// is the operation's text followed by " Exception Message: " and the caught message. Broken
// preconditions (programming errors) raise Platform::EAssertionFailed in every build.
//
// The file-format layer: TImageFileFormat, the base of every image file format, the registry of
// formats, and the numbered options with their save/restore stack.
//
// The library must be started (InitializeImaging) before use: that fills the format table,
// registers the library's options and the DDS and TGA formats.
#pragma once

#include "lib/formats/Vantrel.Imaging.IO.h"
#include "lib/formats/Vantrel.Imaging.Types.h"
#include "platform/objects/Platform.StringList.h"

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Vantrel::Imaging {

// What ifDefault stands for.
extern TImageFormat DefaultImageFormat;
// The format descriptions by format value, filled at start-up; nil where a value is no format.
extern TImageFormatInfoArray ImageFormatInfos;
// The channel mask colour reduction applies when an image is converted to an indexed format
// (a byte; 255 keeps every bit, 0xF0 groups colours that differ only in the low four bits).
extern int32_t ColorReductionMask;

// Counted start-up and shut-down of the library. The first start fills the format table,
// registers options 128 to 131, then the DDS and TGA formats (whose objects register their own
// options); the last shut-down releases the options and their stack, then the formats, then
// empties the table.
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
// ASource converted into ATarget (ASource unchanged), with ConvertImage's pixels. ATarget keeps its
// memory when it already holds an image of that format and size, so a caller that converts pictures
// of one size again and again allocates nothing after the first call; otherwise its image is
// released and made anew. ATarget may not be ASource.
bool ConvertImageInto(const TImageData& ASource, TImageFormat ADestFormat, TImageData& ATarget);
bool FlipImage(TImageData& AImage);
bool ResizeImage(TImageData& AImage, int32_t ANewWidth, int32_t ANewHeight, TResizeFilter AFilter);
// ASource resampled into ATarget at the new size in ASource's format, with ResizeImage's pixels;
// ATarget's memory is kept as by ConvertImageInto.
bool ResizeImageInto(const TImageData& ASource, int32_t ANewWidth, int32_t ANewHeight, TResizeFilter AFilter,
                     TImageData& ATarget);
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

// Options: numbered 32-bit variables. Ids used by the library:
inline constexpr int32_t ImagingTargaRLE = 13;
inline constexpr int32_t ImagingDDSLoadedCubeMap = 14;
inline constexpr int32_t ImagingDDSLoadedVolume = 15;
inline constexpr int32_t ImagingDDSLoadedMipMapCount = 16;
inline constexpr int32_t ImagingDDSLoadedDepth = 17;
inline constexpr int32_t ImagingDDSSaveCubeMap = 18;
inline constexpr int32_t ImagingDDSSaveVolume = 19;
inline constexpr int32_t ImagingDDSSaveMipMapCount = 20;
inline constexpr int32_t ImagingDDSSaveDepth = 21;
inline constexpr int32_t ImagingColorReductionMask = 128;
inline constexpr int32_t ImagingLoadOverrideFormat = 129;
inline constexpr int32_t ImagingSaveOverrideFormat = 130;
inline constexpr int32_t ImagingMipMapFilter = 131;
// What GetOption gives for an id nobody registered.
inline constexpr int32_t InvalidOption = -2147483647;

// Option 129: when not ifUnknown every loaded image is converted to it. Option 130: when not
// ifUnknown every image is converted to it before it is saved. Option 131: a TSamplingFilter held
// for callers.
extern int32_t LoadOverrideFormat;
extern int32_t SaveOverrideFormat;
extern int32_t MipMapFilter;

// The option table and its stack are guarded by one lock, so options may be registered and read
// on any thread. A registration with an owner stacks on top of the id's earlier ones;
// ReleaseOptions(owner) removes that owner's registrations and the ids fall back to the previous
// owner's variables, so no id ever reaches an object that is gone.
bool RegisterOption(int32_t AOptionId, int32_t* AVariable);
bool RegisterOption(int32_t AOptionId, int32_t* AVariable, const void* AOwner);
void ReleaseOptions(const void* AOwner);
int32_t GetOption(int32_t AOptionId);
// Slots of the option table (ids below it may be registered).
int32_t OptionTableLength();
void InitOptions();
void FreeOptions();

// Eight levels of saved option values.
class TOptionStack {
public:
    static constexpr int32_t MaxLevels = 8;
    // Saves the value of every slot of the table (0 for unregistered ones); False when full.
    bool Push();
    // Restores the top level (slots registered since its push are dropped); False when empty.
    bool Pop();
};
// The library's stack (its state lives with the option table).
extern TOptionStack OptionStack;

// The I/O set of the calling thread's current load or save, and the set switching.
extern thread_local TIOFunctions IO;
void SetFileIO();
void SetStreamIO();
void SetMemoryIO();
TIOFunctions GetIO();
void ResetFileIO();
TMemoryIORec PrepareMemIO(void* AData, int32_t ASize);

class TImageFileFormat;
// A class reference: makes an object of one format class.
using TImageFileFormatClass = std::unique_ptr<TImageFileFormat> (*)();
template <class T> std::unique_ptr<TImageFileFormat> CreateImageFileFormat() {
    return std::make_unique<T>();
}

// The base of every image file format: its name, masks and extensions, what it can do, and the
// common steps of loading and saving from and to files, platform streams and memory blocks.
// Loads and saves raise EImagingError for data and I/O errors and return False for a format that
// cannot load or save, invalid images, or a reader or writer that returns False.
//
// One object serves one load or save at a time; several threads each use their own object.
class TImageFileFormat {
public:
    TImageFileFormat();
    virtual ~TImageFileFormat();
    TImageFileFormat(const TImageFileFormat&) = delete;
    TImageFileFormat& operator=(const TImageFileFormat&) = delete;

    bool LoadFromFile(const std::string& AFileName, TDynImageDataArray& AImages,
                      bool AOnlyFirstLevel = false);
    // On success the stream stays where the reader left it; on an error it is set back.
    bool LoadFromStream(Platform::TStream& AStream, TDynImageDataArray& AImages,
                        bool AOnlyFirstLevel = false);
    bool LoadFromMemory(const void* AData, int32_t ASize, TDynImageDataArray& AImages,
                        bool AOnlyFirstLevel = false);
    // A single-image format given several images (and not only the first) writes one file per
    // image: shot.tga gives shot000.tga, shot001.tga, ... Each file is replaced only when its
    // new content is complete.
    bool SaveToFile(const std::string& AFileName, const TDynImageDataArray& AImages,
                    bool AOnlyFirstLevel = false);
    bool SaveToStream(Platform::TStream& AStream, const TDynImageDataArray& AImages,
                      bool AOnlyFirstLevel = false);
    // ASize: the block's size in, the bytes written out. A block too small for the file keeps its
    // first bytes and the save gives False.
    bool SaveToMemory(void* AData, int32_t& ASize, const TDynImageDataArray& AImages,
                      bool AOnlyFirstLevel = false);

    // ACompatible: the image in a format this format writes; it shares the image's memory unless
    // AMustBeFreed comes back True.
    bool MakeCompatible(const TImageData& AImage, TImageData& ACompatible, bool& AMustBeFreed);
    // The name without its folder matches one of the masks (case ignored).
    bool TestFileName(const std::string& AFileName) const;
    // The handle's data starts with a file of this format; the position is left as it was.
    virtual bool TestFormat(const TIOHandle* AHandle);
    virtual bool IsSupported(const TImageData& AImage) const;

    const std::string& Name() const { return FName; }
    bool CanLoad() const { return FCanLoad; }
    bool CanSave() const { return FCanSave; }
    bool IsMultiImageFormat() const { return FIsMultiImageFormat; }
    const Platform::TStringList& Extensions() const { return FExtensions; }
    const Platform::TStringList& Masks() const { return FMasks; }
    TImageFormats SupportedFormats() const { return GetSupportedFormats(); }

protected:
    void AddMasks(std::string_view AMasks);
    TImageFormatInfo GetFormatInfo(TImageFormat AFormat) const;
    bool PrepareLoad(const TIOHandle* AHandle, TDynImageDataArray& AImages, bool AOnlyFirstLevel);
    bool PostLoadCheck(TDynImageDataArray& AImages, bool ALoadResult);
    bool PrepareSave(const TIOHandle* AHandle, const TDynImageDataArray& AImages, int32_t& AIndex);

    virtual TImageFormats GetSupportedFormats() const;
    virtual bool LoadData(const TIOHandle* AHandle, TDynImageDataArray& AImages, bool AOnlyFirstLevel);
    virtual bool SaveData(const TIOHandle* AHandle, const TDynImageDataArray& AImages, int32_t AIndex);
    virtual void ConvertToSupported(TImageData& AImage, const TImageFormatInfo& AInfo);
    virtual void CheckOptionsValidity();

    Platform::TStringList FExtensions;
    Platform::TStringList FMasks;
    std::string FName;
    bool FCanLoad = false;
    bool FCanSave = false;
    bool FIsMultiImageFormat = false;
    TImageFormats FSupportedFormats;
    int32_t FFirstIdx = 0;
    int32_t FLastIdx = 0;

private:
    bool SaveOnce(const TIOHandle& AHandle, const TDynImageDataArray& AImages, int32_t AIndex);
    bool SaveEach(const TIOHandle& AHandle, const TDynImageDataArray& AImages);
};

// Releases a compatible image made by MakeCompatible at the end of a scope when it is a copy.
struct TCompatibleImage {
    TImageData Image;
    bool MustBeFreed = false;
    TCompatibleImage() = default;
    TCompatibleImage(const TCompatibleImage&) = delete;
    TCompatibleImage& operator=(const TCompatibleImage&) = delete;
    ~TCompatibleImage();
};

// Every byte was written: the writers' check, so a short write fails the save.
bool WriteAll(const TIOHandle* AHandle, const void* AData, int64_t ACount);

// Images above this many bytes in one load are refused (the platform bitmap's budget).
inline constexpr int64_t MaxImageLoadBytes = int64_t(1) << 30;

// The registry: one object per registered class, owned by the library. A class registered twice
// keeps its first object.
void RegisterImageFileFormat(TImageFileFormatClass AClass);
void FreeImageFileFormats();
// The registered objects in registration order (valid until FreeImageFileFormats).
std::vector<TImageFileFormat*> ImageFileFormats();

} // namespace Vantrel::Imaging
