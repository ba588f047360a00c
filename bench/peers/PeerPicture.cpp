#include "PeerScenes.h"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

namespace PeerBench {

bool WritePicture(const std::string& path, const std::vector<unsigned char>& pixels) {
    // A negative stride walks the rows backwards: read-backs are bottom row first, PNGs top first.
    const int stride = FrameSize * 4;
    return stbi_write_png(path.c_str(), FrameSize, FrameSize, 4, pixels.data() + (FrameSize - 1) * stride,
                          -stride) != 0;
}

} // namespace PeerBench
