#include "lib/formats/Vantrel.Imaging.DDS.h"

#include "lib/formats/Vantrel.Imaging.Formats.h"
#include "lib/formats/Vantrel.Imaging.Utility.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace Vantrel::Imaging {

namespace {

constexpr const char* SDDSFormatName = "DirectDraw Surface";
constexpr const char* SDDSMasks = "*.dds";

constexpr uint32_t DDSMagic = 0x20534444;

constexpr uint32_t DDSD_CAPS = 0x1;
constexpr uint32_t DDSD_HEIGHT = 0x2;
constexpr uint32_t DDSD_WIDTH = 0x4;
constexpr uint32_t DDSD_PITCH = 0x8;
constexpr uint32_t DDSD_PIXELFORMAT = 0x1000;
constexpr uint32_t DDSD_MIPMAPCOUNT = 0x20000;
constexpr uint32_t DDSD_LINEARSIZE = 0x80000;
constexpr uint32_t DDSD_DEPTH = 0x800000;

constexpr uint32_t DDPF_ALPHAPIXELS = 0x1;
constexpr uint32_t DDPF_FOURCC = 0x4;
constexpr uint32_t DDPF_RGB = 0x40;
constexpr uint32_t DDPF_LUMINANCE = 0x20000;
constexpr uint32_t DDPF_BUMPLUMINANCE = 0x40000;
constexpr uint32_t DDPF_BUMPDUDV = 0x80000;

constexpr uint32_t DDSCAPS_COMPLEX = 0x8;
constexpr uint32_t DDSCAPS_TEXTURE = 0x1000;
constexpr uint32_t DDSCAPS_MIPMAP = 0x400000;

constexpr uint32_t DDSCAPS2_CUBEMAP = 0x200;
constexpr uint32_t DDSCAPS2_POSITIVEX = 0x400;
constexpr uint32_t DDSCAPS2_VOLUME = 0x200000;
constexpr int CubeFaceCount = 6;

// Deeper volumes than this are refused: no texture has as many slices, and the image records
// alone of a hostile depth would exhaust memory.
constexpr uint32_t MaxVolumeDepth = 32768;

constexpr uint32_t FourCC(char A, char B, char C, char D) {
    return uint32_t(uint8_t(A)) | uint32_t(uint8_t(B)) << 8 | uint32_t(uint8_t(C)) << 16 |
           uint32_t(uint8_t(D)) << 24;
}

struct TFourCCFormat {
    uint32_t Code;
    TImageFormat Format;
};

constexpr TFourCCFormat FourCCFormats[] = {
    {36, ifA16B16G16R16},
    {111, ifR16F},
    {113, ifA16B16G16R16F},
    {114, ifR32F},
    {116, ifA32B32G32R32F},
    {FourCC('D', 'X', 'T', '1'), ifDXT1},
    {FourCC('D', 'X', 'T', '3'), ifDXT3},
    {FourCC('D', 'X', 'T', '5'), ifDXT5},
    {FourCC('A', 'T', 'I', '1'), ifATI1N},
    {FourCC('A', 'T', 'I', '2'), ifATI2N},
};

TImageFormat FormatOfFourCC(uint32_t ACode) {
    for (const TFourCCFormat& f : FourCCFormats)
        if (f.Code == ACode)
            return f.Format;
    return ifUnknown;
}

uint32_t FourCCOfFormat(TImageFormat AFormat) {
    for (const TFourCCFormat& f : FourCCFormats)
        if (f.Format == AFormat)
            return f.Code;
    return 0;
}

bool MasksEqual(const TDDSPixelFormat& APF, TImageFormat AFormat) {
    const TImageFormatInfo* info = FindImageFormatInfo(AFormat);
    const TPixelFormatInfo* pf = info ? info->PixelFormat : nullptr;
    return pf && APF.AlphaMask == pf->ABitMask && APF.RedMask == pf->RBitMask &&
           APF.GreenMask == pf->GBitMask && APF.BlueMask == pf->BBitMask;
}

// Eight-bit channels in either byte order: red in the high byte, or (AExchanged) blue there. A
// zero mask set is taken for the usual order, as writers that fill no masks mean it. Anything else
// has no format in the list and is refused by its masks.
bool ByteMasks(const TDDSPixelFormat& APF, bool AWithAlpha, bool& AExchanged) {
    if (APF.RedMask == 0 && APF.GreenMask == 0 && APF.BlueMask == 0 && APF.AlphaMask == 0)
        return true;
    if (APF.GreenMask != 0xFF00)
        return false;
    if (AWithAlpha ? APF.AlphaMask != 0xFF000000 : APF.AlphaMask != 0 && APF.AlphaMask != 0xFF000000)
        return false;
    if (APF.RedMask == 0xFF0000 && APF.BlueMask == 0xFF)
        return true;
    if (APF.RedMask == 0xFF && APF.BlueMask == 0xFF0000) {
        AExchanged = true;
        return true;
    }
    return false;
}

[[noreturn]] void RaiseMasks(const TDDSPixelFormat& APF) {
    throw EImagingError(Platform::Format(
        "The file's %d-bit pixel masks (red 0x%.8x, green 0x%.8x, blue 0x%.8x, alpha 0x%.8x) match no pixel "
        "format.",
        {static_cast<long long>(APF.BitCount), APF.RedMask, APF.GreenMask, APF.BlueMask, APF.AlphaMask}));
}

// The format the header's pixel format describes (ifUnknown when none) and whether red and blue
// lie exchanged. Eight-bit-channel masks that no format holds are refused with an error.
TImageFormat ChooseFormat(const TDDSPixelFormat& APF, bool& AExchanged) {
    AExchanged = false;
    const bool alpha = (APF.Flags & DDPF_ALPHAPIXELS) != 0;
    if (APF.Flags & DDPF_FOURCC)
        return FormatOfFourCC(APF.FourCC);
    if (APF.Flags & DDPF_RGB) {
        if (alpha) {
            switch (APF.BitCount) {
            case 16:
                if (MasksEqual(APF, ifA4R4G4B4))
                    return ifA4R4G4B4;
                if (MasksEqual(APF, ifA1R5G5B5))
                    return ifA1R5G5B5;
                return ifUnknown;
            case 32:
                if (!ByteMasks(APF, true, AExchanged))
                    RaiseMasks(APF);
                return ifA8R8G8B8;
            default:
                return ifUnknown;
            }
        }
        switch (APF.BitCount) {
        case 8:
            return MasksEqual(APF, ifR3G3B2) ? ifR3G3B2 : ifUnknown;
        case 16:
            for (TImageFormat f : {ifX4R4G4B4, ifX1R5G5B5, ifR5G6B5})
                if (MasksEqual(APF, f))
                    return f;
            return ifUnknown;
        case 24:
            if (APF.AlphaMask != 0 || !ByteMasks(APF, false, AExchanged))
                RaiseMasks(APF);
            return ifR8G8B8;
        case 32:
            if (!ByteMasks(APF, false, AExchanged))
                RaiseMasks(APF);
            return ifX8R8G8B8;
        default:
            return ifUnknown;
        }
    }
    if (APF.Flags & DDPF_LUMINANCE) {
        if (!alpha)
            return APF.BitCount == 8 ? ifGray8 : APF.BitCount == 16 ? ifGray16 : ifUnknown;
        return APF.BitCount == 16 ? ifA8Gray8 : ifUnknown;
    }
    if (APF.Flags & DDPF_BUMPLUMINANCE) {
        if (APF.BitCount == 32 && APF.BlueMask == 0xFF0000) {
            AExchanged = true;
            return ifX8R8G8B8;
        }
        return ifUnknown;
    }
    if (APF.Flags & DDPF_BUMPDUDV) {
        if (APF.BitCount == 16)
            return ifA8Gray8;
        if (APF.BitCount == 32 && APF.AlphaMask == 0xFF000000) {
            AExchanged = true;
            return ifA8R8G8B8;
        }
        if (APF.BitCount == 64)
            return ifA16B16G16R16;
    }
    return ifUnknown;
}

int32_t HeaderDimension(uint32_t AValue, const char* AWhat) {
    if (AValue < 1 || AValue > uint32_t(std::numeric_limits<int32_t>::max()))
        throw EImagingError(
            Platform::Format("The file's %s (%u) is not a valid image size.", {AWhat, AValue}));
    return static_cast<int32_t>(AValue);
}

int CountFaces(uint32_t ACaps2) {
    int faces = 0;
    for (int f = 0; f < CubeFaceCount; ++f)
        if (ACaps2 & (DDSCAPS2_POSITIVEX << f))
            ++faces;
    return faces;
}

// Reads ABytes into ADst and skips what lies beyond AKeep of them.
void ReadKeeping(const TIOHandle* AHandle, uint8_t* ADst, int64_t AKeep, int64_t ABytes) {
    const int64_t keep = std::min(AKeep, ABytes);
    AHandle->Read(ADst, keep);
    if (ABytes > keep)
        AHandle->Seek(ABytes - keep, smFromCurrent);
}

} // namespace

TDDSFileFormat::TDDSFileFormat() {
    FName = SDDSFormatName;
    FCanLoad = true;
    FCanSave = true;
    FIsMultiImageFormat = true;
    FSupportedFormats = {ifGray8,        ifA8Gray8,  ifGray16,        ifR3G3B2, ifR5G6B5,        ifA1R5G5B5,
                         ifA4R4G4B4,     ifX1R5G5B5, ifX4R4G4B4,      ifR8G8B8, ifA8R8G8B8,      ifX8R8G8B8,
                         ifA16B16G16R16, ifR32F,     ifA32B32G32R32F, ifR16F,   ifA16B16G16R16F, ifDXT1,
                         ifDXT3,         ifDXT5,     ifATI1N,         ifATI2N};
    AddMasks(SDDSMasks);
    RegisterOption(ImagingDDSLoadedCubeMap, &FLoadedCubeMap, this);
    RegisterOption(ImagingDDSLoadedVolume, &FLoadedVolume, this);
    RegisterOption(ImagingDDSLoadedMipMapCount, &FLoadedMipMapCount, this);
    RegisterOption(ImagingDDSLoadedDepth, &FLoadedDepth, this);
    RegisterOption(ImagingDDSSaveCubeMap, &FSaveCubeMap, this);
    RegisterOption(ImagingDDSSaveVolume, &FSaveVolume, this);
    RegisterOption(ImagingDDSSaveMipMapCount, &FSaveMipMapCount, this);
    RegisterOption(ImagingDDSSaveDepth, &FSaveDepth, this);
}

void TDDSFileFormat::ComputeSubDimensions(int32_t AIndex, int32_t AWidth, int32_t AHeight, int32_t AMipMaps,
                                          int32_t ADepth, bool AIsCubeMap, bool AIsVolume, int32_t& ASubWidth,
                                          int32_t& ASubHeight) {
    ASubWidth = AWidth;
    ASubHeight = AHeight;
    if (AMipMaps <= 1)
        return;
    auto halve = [&] {
        ASubWidth = std::max(ASubWidth >> 1, 1);
        ASubHeight = std::max(ASubHeight >> 1, 1);
    };
    if (!AIsVolume) {
        if (AIsCubeMap)
            AIndex = AIndex % AMipMaps;
        for (int32_t i = 0; i < AIndex; ++i)
            halve();
        return;
    }
    int64_t level = 0;
    int64_t last = ADepth;
    while (AIndex > last - 1) {
        halve();
        if (ASubWidth == 1 && ASubHeight == 1)
            break;
        ++level;
        last += std::max<int64_t>(level < 32 ? ADepth >> level : 0, 1);
    }
}

bool TDDSFileFormat::TestFormat(const TIOHandle* AHandle) {
    if (!AHandle || !AHandle->Handle)
        return false;
    TDDSFileHeader header{};
    const int64_t got = AHandle->Read(&header, sizeof header);
    if (got > 0)
        AHandle->Seek(-got, smFromCurrent);
    return got == int64_t(sizeof header) && header.Magic == DDSMagic &&
           (header.Desc.Caps.Caps1 & DDSCAPS_TEXTURE);
}

bool TDDSFileFormat::LoadData(const TIOHandle* AHandle, TDynImageDataArray& AImages, bool) {
    FLoadedMipMapCount = 1;
    FLoadedDepth = 1;
    FLoadedVolume = 0;
    FLoadedCubeMap = 0;
    int64_t imageCount = 1;

    TDDSFileHeader header{};
    AHandle->Read(&header, sizeof header);
    const TDDSurfaceDesc2& desc = header.Desc;

    bool exchanged = false;
    const TImageFormat format = ChooseFormat(desc.PixelFormat, exchanged);
    if (format == ifUnknown)
        return false;
    const TImageFormatInfo info = GetFormatInfo(format);

    const int32_t width = HeaderDimension(desc.Width, "width");
    const int32_t height = HeaderDimension(desc.Height, "height");
    // A longer chain than the sides allow would only repeat 1x1 levels.
    const int32_t mipMaps = std::min(desc.MipMaps, GetNumMipMapLevels(width, height));
    if (mipMaps > 1) {
        FLoadedMipMapCount = mipMaps;
        imageCount = mipMaps;
    }
    int32_t depth = 1;
    const bool isVolume = (desc.Caps.Caps2 & DDSCAPS2_VOLUME) && (desc.Flags & DDSD_DEPTH);
    // A texture is one or the other: read as both, the levels and faces would take each other's
    // places and no writer could give the file back.
    if (isVolume && (desc.Caps.Caps2 & DDSCAPS2_CUBEMAP))
        throw EImagingError("The file is both a volume and a cube map.");
    if (isVolume) {
        // Without a slice there is no volume, and the levels would not follow the volume layout.
        if (desc.Depth == 0)
            throw EImagingError("The file is a volume of depth 0.");
        if (desc.Depth > MaxVolumeDepth)
            throw EImagingError(
                Platform::Format("The file's volume depth (%u) is beyond %u.", {desc.Depth, MaxVolumeDepth}));
        depth = static_cast<int32_t>(desc.Depth);
        FLoadedVolume = -1;
        FLoadedDepth = depth;
        imageCount = GetVolumeLevelCount(depth, static_cast<int32_t>(imageCount));
    }
    const bool isCubeMap = (desc.Caps.Caps2 & DDSCAPS2_CUBEMAP) != 0;
    if (isCubeMap) {
        const int faces = CountFaces(desc.Caps.Caps2);
        FLoadedCubeMap = -1;
        FLoadedDepth = faces;
        imageCount *= faces;
    }

    // Block formats are sized by their blocks whatever the flags say: a row pitch means nothing
    // for them, so a pitch in the header is not taken for the first level's size either.
    const bool pitchGiven = !(desc.Flags & DDSD_LINEARSIZE) && (desc.Flags & DDSD_PITCH);
    const bool linear = info.IsSpecial || !pitchGiven;
    const bool useHeaderSize = desc.PitchOrLinearSize != 0 && !(info.IsSpecial && pitchGiven);

    // Every level's place in the file is known from the header: a file that cannot hold them all
    // is refused before any image is made for it.
    struct TLevel {
        int32_t Width, Height;
        int64_t PitchOrSize; // the level's byte size (linear) or its row pitch
        int64_t Bytes;       // what the level takes in the file
        int64_t Used;        // the part of it the image keeps, from the level's start
    };
    std::vector<TLevel> levels(static_cast<size_t>(imageCount));
    const int64_t remaining = AHandle->Remaining();
    // Lays the levels out with the rows after the first level's padded to four bytes or not;
    // 0 when the file holds them all, else the bytes needed up to the first level it cuts short.
    const auto layOut = [&](bool APadRows) -> int64_t {
        int64_t total = 0;
        int64_t fileBytes = 0;
        for (int64_t i = 0; i < imageCount; ++i) {
            TLevel& l = levels[static_cast<size_t>(i)];
            ComputeSubDimensions(static_cast<int32_t>(i), width, height, mipMaps, depth, isCubeMap, isVolume,
                                 l.Width, l.Height);
            const int64_t imageBytes = info.GetPixelsSize(format, l.Width, l.Height);
            total += imageBytes;
            if (total > MaxImageLoadBytes)
                throw EImagingError(
                    Platform::Format("The file's %d images need more than %d bytes.",
                                     {static_cast<long long>(imageCount), MaxImageLoadBytes}));
            const int64_t rowBytes = int64_t(l.Width) * info.BytesPerPixel;
            // A first-level size below the level's own byte size is not believed: the level is
            // read whole, so the file must hold all of it (never a picture filled out with zeros).
            if (i == 0 && useHeaderSize)
                l.PitchOrSize =
                    linear ? std::max<int64_t>(desc.PitchOrLinearSize, imageBytes) : desc.PitchOrLinearSize;
            else if (linear)
                l.PitchOrSize = imageBytes;
            else
                l.PitchOrSize = APadRows ? (rowBytes + 3) / 4 * 4 : rowBytes;
            if (linear) {
                l.Bytes = l.PitchOrSize;
                l.Used = std::min(imageBytes, l.PitchOrSize);
            } else {
                if (l.PitchOrSize < rowBytes)
                    throw EImagingError(Platform::Format(
                        "The file's row pitch (%d) is shorter than a row (%d bytes).",
                        {static_cast<long long>(l.PitchOrSize), static_cast<long long>(rowBytes)}));
                l.Bytes = l.PitchOrSize * l.Height;
                l.Used = l.PitchOrSize * (l.Height - 1) + rowBytes;
            }
            // The last level needs only the bytes it keeps; a header size beyond them is not read.
            const int64_t needed = fileBytes + (i + 1 == imageCount ? l.Used : l.Bytes);
            if (needed > remaining)
                return needed;
            fileBytes += l.Bytes;
        }
        return 0;
    };
    // Writers of pitched files differ on the rows of the levels after the first: some pad each
    // row to four bytes, others (ImageMagick among them) store the rows as they are. Where the
    // two differ for the first level, its pitch in the header says which; otherwise the file's
    // length does: the padded levels when the file holds them, else the unpadded ones.
    bool padRows = true;
    if (!linear && useHeaderSize) {
        const int64_t rowBytes = int64_t(width) * info.BytesPerPixel;
        padRows = !(desc.PitchOrLinearSize == rowBytes && rowBytes % 4 != 0);
    }
    int64_t needed = layOut(padRows);
    if (needed > 0 && padRows && !linear && layOut(false) == 0)
        needed = 0;
    if (needed > 0)
        throw EImagingError(
            Platform::Format("The file holds %d bytes of pixels where its %d images need %d.",
                             {static_cast<long long>(remaining), static_cast<long long>(imageCount),
                              static_cast<long long>(needed)}));

    AImages.resize(static_cast<size_t>(imageCount));
    for (int64_t i = 0; i < imageCount; ++i) {
        const TLevel& l = levels[static_cast<size_t>(i)];
        TImageData& image = AImages[static_cast<size_t>(i)];
        NewImage(l.Width, l.Height, format, image);
        // A block image holds whole blocks but keeps the file's picture size (8x34, not 8x36), so
        // a save writes the same header and levels.
        image.Width = l.Width;
        image.Height = l.Height;
        const int64_t rowBytes = int64_t(l.Width) * info.BytesPerPixel;
        if (linear) {
            ReadKeeping(AHandle, image.Bits, image.Size, l.PitchOrSize);
        } else if (l.PitchOrSize * l.Height == image.Size) {
            AHandle->Read(image.Bits, image.Size);
        } else {
            for (int32_t y = 0; y < l.Height; ++y)
                ReadKeeping(AHandle, image.Bits + y * rowBytes, rowBytes, l.PitchOrSize);
        }
        if (exchanged)
            SwapChannels(image, 2, 0);
    }
    return true;
}

bool TDDSFileFormat::SaveData(const TIOHandle* AHandle, const TDynImageDataArray& AImages, int32_t) {
    const TImageData& mainImage = AImages[static_cast<size_t>(FFirstIdx)];
    const int32_t count = FLastIdx - FFirstIdx + 1;
    bool isCubeMap = FSaveCubeMap != 0;
    bool isVolume = FSaveVolume != 0;
    int32_t mipMaps = FSaveMipMapCount;
    const int32_t depth = FSaveDepth;
    if (isCubeMap && int64_t(count) < int64_t(mipMaps) * depth)
        isCubeMap = false;
    if (isVolume && count < GetVolumeLevelCount(depth, mipMaps))
        isVolume = false;
    if (!isCubeMap && !isVolume)
        mipMaps = std::min(count, GetNumMipMapLevels(mainImage.Width, mainImage.Height));

    TCompatibleImage compatible;
    if (!MakeCompatible(mainImage, compatible.Image, compatible.MustBeFreed))
        return false;
    const TImageData& main = compatible.Image;
    const TImageFormatInfo info = GetFormatInfo(main.Format);

    TDDSFileHeader header{};
    TDDSurfaceDesc2& desc = header.Desc;
    header.Magic = DDSMagic;
    desc.Size = 124;
    desc.Width = static_cast<uint32_t>(main.Width);
    desc.Height = static_cast<uint32_t>(main.Height);
    desc.PitchOrLinearSize = static_cast<uint32_t>(main.Size);
    desc.Flags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PIXELFORMAT | DDSD_LINEARSIZE;
    desc.Caps.Caps1 = DDSCAPS_TEXTURE;
    desc.PixelFormat.Size = 32;
    int64_t imageCount = 1;
    if (mipMaps > 1) {
        desc.Flags |= DDSD_MIPMAPCOUNT;
        desc.Caps.Caps1 = DDSCAPS_TEXTURE | DDSCAPS_COMPLEX | DDSCAPS_MIPMAP;
        desc.MipMaps = mipMaps;
        imageCount = mipMaps;
    }
    if (isCubeMap) {
        desc.Caps.Caps1 |= DDSCAPS_COMPLEX;
        desc.Caps.Caps2 = DDSCAPS2_CUBEMAP;
        for (int32_t f = 0; f < depth; ++f)
            desc.Caps.Caps2 |= DDSCAPS2_POSITIVEX << f;
        imageCount = int64_t(depth) * mipMaps;
    } else if (isVolume) {
        desc.Flags |= DDSD_DEPTH;
        desc.Caps.Caps1 |= DDSCAPS_COMPLEX;
        desc.Caps.Caps2 = DDSCAPS2_VOLUME;
        desc.Depth = static_cast<uint32_t>(depth);
        imageCount = GetVolumeLevelCount(depth, mipMaps);
    }

    TDDSPixelFormat& pf = desc.PixelFormat;
    if (info.IsSpecial || info.IsFloatingPoint || info.BytesPerPixel > 4) {
        pf.Flags = DDPF_FOURCC;
        pf.FourCC = FourCCOfFormat(main.Format);
    } else if (info.HasGrayChannel) {
        pf.Flags = DDPF_LUMINANCE;
        pf.BitCount = static_cast<uint32_t>(8 * info.BytesPerPixel);
        if (main.Format == ifGray8) {
            pf.RedMask = 0xFF;
        } else if (main.Format == ifA8Gray8) {
            pf.Flags = DDPF_LUMINANCE | DDPF_ALPHAPIXELS;
            pf.RedMask = 0xFF;
            pf.AlphaMask = 0xFF00;
        } else {
            pf.RedMask = 0xFFFF;
        }
    } else {
        pf.Flags = DDPF_RGB;
        pf.BitCount = static_cast<uint32_t>(8 * info.BytesPerPixel);
        if (info.HasAlphaChannel) {
            pf.Flags |= DDPF_ALPHAPIXELS;
            pf.AlphaMask = 0xFF000000;
        }
        if (info.BytesPerPixel < 3 && info.PixelFormat) {
            pf.AlphaMask = info.PixelFormat->ABitMask;
            pf.RedMask = info.PixelFormat->RBitMask;
            pf.GreenMask = info.PixelFormat->GBitMask;
            pf.BlueMask = info.PixelFormat->BBitMask;
        } else {
            pf.RedMask = 0xFF0000;
            pf.GreenMask = 0xFF00;
            pf.BlueMask = 0xFF;
        }
    }

    if (!WriteAll(AHandle, &header, sizeof header) || !WriteAll(AHandle, main.Bits, main.Size))
        return false;
    for (int64_t i = 1; i < imageCount; ++i) {
        const TImageData& source = AImages[static_cast<size_t>(FFirstIdx + i)];
        int32_t width, height;
        ComputeSubDimensions(static_cast<int32_t>(i), main.Width, main.Height, mipMaps, depth, isCubeMap,
                             isVolume, width, height);
        // Block formats hold levels in whole blocks: a level of 4x4 made for a 2x2 one, or of
        // 4x12 for 4x9, has just the blocks the file needs.
        const auto fits = [&](const TImageData& AImage) {
            int32_t imageWidth = AImage.Width, imageHeight = AImage.Height, fileWidth = width,
                    fileHeight = height;
            info.CheckDimensions(main.Format, imageWidth, imageHeight);
            info.CheckDimensions(main.Format, fileWidth, fileHeight);
            return imageWidth == fileWidth && imageHeight == fileHeight;
        };
        TCompatibleImage level;
        level.Image = source;
        if (source.Format != main.Format || !fits(source)) {
            InitImage(level.Image);
            CloneImage(source, level.Image);
            level.MustBeFreed = true;
            if (level.Image.Format != main.Format)
                ConvertImage(level.Image, main.Format);
            if (!fits(level.Image))
                ResizeImage(level.Image, width, height, rfBilinear);
        }
        if (!WriteAll(AHandle, level.Image.Bits, level.Image.Size))
            return false;
    }
    return true;
}

void TDDSFileFormat::ConvertToSupported(TImageData& AImage, const TImageFormatInfo& AInfo) {
    TImageFormat target;
    if (AInfo.IsIndexed || AInfo.IsSpecial)
        target = ifA8R8G8B8;
    else if (AInfo.IsFloatingPoint)
        target = AInfo.Format == ifA16R16G16B16F ? ifA16B16G16R16F : ifA32B32G32R32F;
    else if (AInfo.HasGrayChannel)
        target = AInfo.HasAlphaChannel ? ifA8Gray8 : AInfo.BytesPerPixel == 1 ? ifGray8 : ifGray16;
    else if (AInfo.BytesPerPixel > 4)
        target = ifA16B16G16R16;
    else
        target = AInfo.HasAlphaChannel ? ifA8R8G8B8 : ifX8R8G8B8;
    ConvertImage(AImage, target);
}

void TDDSFileFormat::CheckOptionsValidity() {
    if (FSaveCubeMap)
        FSaveVolume = 0;
    if (FSaveVolume)
        FSaveCubeMap = 0;
    if (FSaveDepth <= 0)
        FSaveDepth = 1;
    if (FSaveMipMapCount <= 0)
        FSaveMipMapCount = 1;
    // Only six faces have bits in the header.
    if (FSaveCubeMap)
        FSaveDepth = std::min(FSaveDepth, CubeFaceCount);
}

} // namespace Vantrel::Imaging
