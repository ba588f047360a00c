// TGA files from memory, every header as it comes: a header that declares more than the input
// holds is refused before its image is made, so the target's memory limit is never reached by a
// few bytes. What loads is saved again, raw and run-length encoded, and read back: the pixels
// must be the same (alpha only where the loaded format has it: colour maps are written without alpha, and
// X1R5G5B5 is written as A1R5G5B5).
#include "lib/formats/Vantrel.Imaging.TGA.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace Vantrel::Imaging;

namespace {

// The image as A8R8G8B8 bytes.
std::vector<uint8_t> Bgra(const TImageData& AImage) {
    TImageData copy;
    InitImage(copy);
    CloneImage(AImage, copy);
    ConvertImage(copy, ifA8R8G8B8);
    std::vector<uint8_t> bytes(copy.Bits, copy.Bits + copy.Size);
    FreeImage(copy);
    return bytes;
}

bool SamePixels(const TImageData& A, const TImageData& B) {
    if (A.Width != B.Width || A.Height != B.Height)
        return false;
    const std::vector<uint8_t> a = Bgra(A), b = Bgra(B);
    TImageFormatInfo info;
    const bool alpha = A.Format != ifIndex8 && GetImageFormatInfo(A.Format, info) && info.HasAlphaChannel;
    for (size_t i = 0; i < a.size(); ++i)
        if ((alpha || i % 4 != 3) && a[i] != b[i])
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
    static const bool started = (InitializeImaging(), true);
    (void)started;
    TTargaFileFormat tga;
    TDynImageDataArray images;
    try {
        if (tga.LoadFromMemory(AData, static_cast<int32_t>(ASize), images)) {
            for (const bool rle : {false, true}) {
                std::vector<uint8_t> block(static_cast<size_t>(images[0].Size) * 2 + 4096);
                int32_t size = static_cast<int32_t>(block.size());
                tga.SetUseRLE(rle);
                if (!tga.SaveToMemory(block.data(), size, images))
                    continue;
                // What was written must read back as it was; an error here is a finding too.
                TTargaFileFormat reader;
                TDynImageDataArray again;
                try {
                    if (!reader.LoadFromMemory(block.data(), size, again) || !SamePixels(images[0], again[0]))
                        std::abort();
                } catch (const EImagingError&) {
                    std::abort();
                }
                FreeImagesInArray(again);
            }
        }
    } catch (const EImagingError&) {
    }
    FreeImagesInArray(images);
    return 0;
}
