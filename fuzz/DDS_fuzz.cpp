// DDS files from memory, every header as it comes: a header that declares more than the input
// holds is refused before its images are made, so the target's memory limit is never reached by
// a few bytes. What loads is saved again as DDS with the same layout and read back, and must give
// the same images.
#include "lib/formats/Vantrel.Imaging.DDS.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace Vantrel::Imaging;

namespace {

bool SameImages(const TDynImageDataArray& A, const TDynImageDataArray& B) {
    if (A.size() != B.size())
        return false;
    for (size_t i = 0; i < A.size(); ++i)
        if (A[i].Width != B[i].Width || A[i].Height != B[i].Height || A[i].Format != B[i].Format ||
            A[i].Size != B[i].Size || std::memcmp(A[i].Bits, B[i].Bits, static_cast<size_t>(A[i].Size)) != 0)
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
    static const bool started = (InitializeImaging(), true);
    (void)started;
    TDDSFileFormat dds;
    TDynImageDataArray images;
    TDynImageDataArray again;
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
            if (dds.SaveToMemory(block.data(), size, images)) {
                // What was written must read back as it was; an error here is a finding too.
                try {
                    TDDSFileFormat reader;
                    if (!reader.LoadFromMemory(block.data(), size, again) || !SameImages(images, again))
                        std::abort();
                } catch (const EImagingError&) {
                    std::abort();
                }
            }
        }
    } catch (const EImagingError&) {
    }
    FreeImagesInArray(images);
    FreeImagesInArray(again);
    return 0;
}
