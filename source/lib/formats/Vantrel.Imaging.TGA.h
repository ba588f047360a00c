// Truevision TGA files: colour-mapped, true-colour and gray images, raw or run-length encoded.
// One image per file.
#pragma once

#include "lib/formats/Vantrel.Imaging.h"

#include <cstdint>
#include <vector>

namespace Vantrel::Imaging {

#pragma pack(push, 1)
struct TTargaHeader {
    uint8_t IDLength;
    uint8_t ColorMapType;
    uint8_t ImageType;
    uint16_t ColorMapOff;
    uint16_t ColorMapLength;
    uint8_t ColorEntrySize;
    int16_t XOrg;
    int16_t YOrg;
    int16_t Width;
    int16_t Height;
    uint8_t PixelSize;
    uint8_t Desc;
};

struct TTargaFooter {
    uint32_t ExtOff;
    uint32_t DevDirOff;
    char Signature[16];
    uint8_t Reserved;
    uint8_t NullChar;
};
#pragma pack(pop)

static_assert(sizeof(TTargaHeader) == 18 && sizeof(TTargaFooter) == 26);

class TTargaFileFormat : public TImageFileFormat {
public:
    TTargaFileFormat();

    bool TestFormat(const TIOHandle* AHandle) override;

    // Save with run-length encoding (option 13; 32-bit, -1 for True).
    bool UseRLE() const { return FUseRLE != 0; }
    void SetUseRLE(bool AValue) { FUseRLE = AValue ? -1 : 0; }

protected:
    bool LoadData(const TIOHandle* AHandle, TDynImageDataArray& AImages, bool AOnlyFirstLevel) override;
    bool SaveData(const TIOHandle* AHandle, const TDynImageDataArray& AImages, int32_t AIndex) override;
    void ConvertToSupported(TImageData& AImage, const TImageFormatInfo& AInfo) override;

    int32_t FUseRLE = 0;
};

// Appends the run-length packets of one row of APixelCount pixels of ABytesPerPixel (1 to 4)
// bytes: runs of 2 to 128 equal pixels, literal packets of 1 to 128 pixels otherwise.
void RleCompressLine(const uint8_t* ARow, int32_t APixelCount, int32_t ABytesPerPixel,
                     std::vector<uint8_t>& AOut);

} // namespace Vantrel::Imaging
