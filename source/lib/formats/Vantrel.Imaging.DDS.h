// DirectDraw Surface files: one texture with its mipmaps, cube maps of up to six faces and volume
// textures, in block-compressed, floating-point, 16-bit-per-channel, 8-bit, packed and luminance
// formats. A load gives every surface of the file; a save writes a range of images as one file.
#pragma once

#include "lib/formats/Vantrel.Imaging.h"

#include <cstdint>

namespace Vantrel::Imaging {

#pragma pack(push, 1)
struct TDDSPixelFormat {
    uint32_t Size;
    uint32_t Flags;
    uint32_t FourCC;
    uint32_t BitCount;
    uint32_t RedMask;
    uint32_t GreenMask;
    uint32_t BlueMask;
    uint32_t AlphaMask;
};

struct TDDSCaps {
    uint32_t Caps1;
    uint32_t Caps2;
    uint32_t Reserved[2];
};

struct TDDSurfaceDesc2 {
    uint32_t Size;
    uint32_t Flags;
    uint32_t Height;
    uint32_t Width;
    uint32_t PitchOrLinearSize;
    uint32_t Depth;
    int32_t MipMaps;
    uint32_t Reserved1[11];
    TDDSPixelFormat PixelFormat;
    TDDSCaps Caps;
    uint32_t Reserved2;
};

struct TDDSFileHeader {
    uint32_t Magic;
    TDDSurfaceDesc2 Desc;
};
#pragma pack(pop)

static_assert(sizeof(TDDSFileHeader) == 128);
static_assert(offsetof(TDDSFileHeader, Desc.PixelFormat) == 76 && offsetof(TDDSFileHeader, Desc.Caps) == 108);

class TDDSFileFormat : public TImageFileFormat {
public:
    TDDSFileFormat();

    bool TestFormat(const TIOHandle* AHandle) override;
    // The dimensions of image AIndex of a file with these header values.
    void ComputeSubDimensions(int32_t AIndex, int32_t AWidth, int32_t AHeight, int32_t AMipMaps,
                              int32_t ADepth, bool AIsCubeMap, bool AIsVolume, int32_t& ASubWidth,
                              int32_t& ASubHeight);

    // The state of the last load, and the settings of the next save. The Booleans are 32-bit,
    // -1 for True, as the options give them.
    bool LoadedCubeMap() const { return FLoadedCubeMap != 0; }
    bool LoadedVolume() const { return FLoadedVolume != 0; }
    int32_t LoadedMipMapCount() const { return FLoadedMipMapCount; }
    int32_t LoadedDepth() const { return FLoadedDepth; }
    bool SaveCubeMap() const { return FSaveCubeMap != 0; }
    bool SaveVolume() const { return FSaveVolume != 0; }
    int32_t SaveMipMapCount() const { return FSaveMipMapCount; }
    int32_t SaveDepth() const { return FSaveDepth; }
    void SetSaveCubeMap(bool AValue) { FSaveCubeMap = AValue ? -1 : 0; }
    void SetSaveVolume(bool AValue) { FSaveVolume = AValue ? -1 : 0; }
    void SetSaveMipMapCount(int32_t AValue) { FSaveMipMapCount = AValue; }
    void SetSaveDepth(int32_t AValue) { FSaveDepth = AValue; }

protected:
    bool LoadData(const TIOHandle* AHandle, TDynImageDataArray& AImages, bool AOnlyFirstLevel) override;
    bool SaveData(const TIOHandle* AHandle, const TDynImageDataArray& AImages, int32_t AIndex) override;
    void ConvertToSupported(TImageData& AImage, const TImageFormatInfo& AInfo) override;
    void CheckOptionsValidity() override;

    int32_t FLoadedCubeMap = 0;
    int32_t FLoadedVolume = 0;
    int32_t FLoadedMipMapCount = 1;
    int32_t FLoadedDepth = 1;
    int32_t FSaveCubeMap = 0;
    int32_t FSaveVolume = 0;
    int32_t FSaveMipMapCount = 1;
    int32_t FSaveDepth = 1;
};

} // namespace Vantrel::Imaging
