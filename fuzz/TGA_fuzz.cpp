// TGA files from memory, then the loaded image saved again, raw and run-length encoded.
// Headers that ask for more than 256 Ki pixels are passed over: their refusal is tested directly,
// and allocating and flipping such images would only slow the search down.
#include "lib/formats/Vantrel.Imaging.TGA.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

using namespace Vantrel::Imaging;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
    static const bool started = (InitializeImaging(), true);
    (void)started;
    if (ASize >= 18) {
        int16_t width, height;
        std::memcpy(&width, AData + 12, 2);
        std::memcpy(&height, AData + 14, 2);
        if (int64_t(width) * height > (int64_t(1) << 18))
            return 0;
    }
    TTargaFileFormat tga;
    TDynImageDataArray images;
    try {
        if (tga.LoadFromMemory(AData, static_cast<int32_t>(ASize), images)) {
            for (const bool rle : {false, true}) {
                std::vector<uint8_t> block(static_cast<size_t>(images[0].Size) * 2 + 4096);
                int32_t size = static_cast<int32_t>(block.size());
                tga.SetUseRLE(rle);
                tga.SaveToMemory(block.data(), size, images);
            }
        }
    } catch (const EImagingError&) {
    }
    FreeImagesInArray(images);
    return 0;
}
