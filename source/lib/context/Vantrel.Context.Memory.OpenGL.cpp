/*
 * Answers the two GPU memory queries by reading one integer each from the current GL context; the
 * base class's static getters reach this object through the slot that the initialize call fills.
 */
#include "lib/context/Vantrel.Context.Memory.OpenGL.h"

#include "lib/context/Vantrel.Context.h"
#include "platform/gl/Platform.GlState.h"

#include <epoxy/gl.h>

namespace Vantrel {

namespace {

constexpr GLenum GPU_MEMORY_INFO_TOTAL_AVAILABLE_MEMORY_NVX = 0x9048;
constexpr GLenum GPU_MEMORY_INFO_CURRENT_AVAILABLE_VIDMEM_NVX = 0x9049;

const TOpenGLMemoryManager OPENGL_MEMORY_MANAGER;

std::int64_t QueryKilobytes(GLenum AName) {
    // An unsupported name makes glGetIntegerv record GL_INVALID_ENUM, which a later error check
    // elsewhere would pick up, so both tests come first.
    if (!TVantrelContext::GpuAvailable() || !Platform::Gl::CurrentDriverQuirks().AskGpuMemoryInfo)
        return 0;
    GLint value = 0;
    glGetIntegerv(AName, &value);
    return value;
}

} // namespace

std::int64_t TOpenGLMemoryManager::GetPlatformTotalMemory() const {
    return QueryKilobytes(GPU_MEMORY_INFO_TOTAL_AVAILABLE_MEMORY_NVX);
}

std::int64_t TOpenGLMemoryManager::GetPlatformCurrentMemory() const {
    return QueryKilobytes(GPU_MEMORY_INFO_CURRENT_AVAILABLE_VIDMEM_NVX);
}

void InitializeContextMemoryOpenGL() {
    TVantrelMemoryManager::PlatformClass.Install(&OPENGL_MEMORY_MANAGER);
}

void FinalizeContextMemoryOpenGL() {
    TVantrelMemoryManager::PlatformClass.Restore();
}

} // namespace Vantrel
