// The OpenGL back end of the GPU memory queries: the NVX memory-information values.
#pragma once

#include "lib/context/Vantrel.Context.Memory.h"

namespace Vantrel {

class TOpenGLMemoryManager final : public TVantrelMemoryManager {
public:
    // GL_GPU_MEMORY_INFO_TOTAL_AVAILABLE_MEMORY_NVX; 0 on a driver without that information.
    std::int64_t GetPlatformTotalMemory() const override;
    // GL_GPU_MEMORY_INFO_CURRENT_AVAILABLE_VIDMEM_NVX; 0 on a driver without that information.
    std::int64_t GetPlatformCurrentMemory() const override;
};

// Start-up and shut-down of the unit, counted.
void InitializeContextMemoryOpenGL();
void FinalizeContextMemoryOpenGL();

} // namespace Vantrel
