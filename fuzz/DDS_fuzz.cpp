// DDS files from memory, then the loaded images saved again as DDS.
// Headers that ask for more than 16 MiB of pixels are passed over: their refusal is tested
// directly, and allocating and clearing such images would only slow the search down.
#include "lib/formats/Vantrel.Imaging.DDS.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

using namespace Vantrel::Imaging;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
    static const bool started = (InitializeImaging(), true);
    (void)started;
    if (ASize >= 128) {
        uint32_t height, width, depth;
        std::memcpy(&height, AData + 12, 4);
        std::memcpy(&width, AData + 16, 4);
        std::memcpy(&depth, AData + 24, 4);
        const uint64_t pixels = uint64_t(width) * height * (depth > 1 ? depth : 1) * 6;
        if (pixels > (uint64_t(1) << 20))
            return 0;
    }
    TDDSFileFormat dds;
    TDynImageDataArray images;
    try {
        if (dds.LoadFromMemory(AData, static_cast<int32_t>(ASize), images)) {
            int64_t bytes = 4096;
            for (const TImageData& image : images)
                bytes += int64_t(image.Size) * 2;
            std::vector<uint8_t> block(static_cast<size_t>(bytes));
            int32_t size = static_cast<int32_t>(bytes);
            dds.SetSaveCubeMap(dds.LoadedCubeMap());
            dds.SetSaveVolume(dds.LoadedVolume());
            dds.SetSaveDepth(dds.LoadedDepth());
            dds.SetSaveMipMapCount(dds.LoadedMipMapCount());
            dds.SaveToMemory(block.data(), size, images);
        }
    } catch (const EImagingError&) {
    }
    FreeImagesInArray(images);
    return 0;
}
