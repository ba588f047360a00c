/*
 * Sets up an off-screen OpenGL context through EGL, so that drawing code which uses whatever
 * context is current can run. The first call builds display, surface and context in that order,
 * each step needing the handles before it, and keeps them in a function-local static. Later calls
 * only bind those handles again. A step that fails throws with the EGL error code.
 */
#include "PeerEgl.h"
#include "PeerScenes.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <stdexcept>
#include <string>

namespace PeerBench {

namespace {

struct TEgl {
    EGLDisplay Display = EGL_NO_DISPLAY;
    EGLSurface Surface = EGL_NO_SURFACE;
    EGLContext Context = EGL_NO_CONTEXT;
};

// Call it straight after the failing EGL call: eglGetError reports only the thread's latest call
// and resets the code.
[[noreturn]] void Fail(const char* what) {
    throw std::runtime_error(std::string("EGL: ") + what + " failed (error 0x" +
                             std::to_string(eglGetError()) + ")");
}

TEgl Create() {
    TEgl egl;
    // The surfaceless platform needs no display server; the default display is the fallback for
    // EGL builds without it.
    auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (getPlatformDisplay)
        egl.Display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    // Covers both a missing extension function and one that returned no display.
    if (egl.Display == EGL_NO_DISPLAY)
        egl.Display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    if (egl.Display == EGL_NO_DISPLAY || !eglInitialize(egl.Display, nullptr, nullptr))
        Fail("eglInitialize");
    // Must precede eglCreateContext, which makes a context for the thread's bound API; EGL's
    // default is OpenGL ES.
    if (!eglBindAPI(EGL_OPENGL_API))
        Fail("eglBindAPI");
    const EGLint configAttributes[] = {EGL_SURFACE_TYPE,
                                       EGL_PBUFFER_BIT,
                                       EGL_RENDERABLE_TYPE,
                                       EGL_OPENGL_BIT,
                                       EGL_RED_SIZE,
                                       8,
                                       EGL_GREEN_SIZE,
                                       8,
                                       EGL_BLUE_SIZE,
                                       8,
                                       EGL_ALPHA_SIZE,
                                       8,
                                       EGL_DEPTH_SIZE,
                                       24,
                                       EGL_NONE};
    EGLConfig config{};
    EGLint found = 0;
    // eglChooseConfig succeeds even when nothing matches, so the count is checked too.
    if (!eglChooseConfig(egl.Display, configAttributes, &config, 1, &found) || found < 1)
        Fail("eglChooseConfig");
    const EGLint surfaceAttributes[] = {EGL_WIDTH, FrameSize, EGL_HEIGHT, FrameSize, EGL_NONE};
    egl.Surface = eglCreatePbufferSurface(egl.Display, config, surfaceAttributes);
    if (egl.Surface == EGL_NO_SURFACE)
        Fail("eglCreatePbufferSurface");
    // No attributes: the highest compatibility-profile version, which the fixed-function peers need.
    egl.Context = eglCreateContext(egl.Display, config, EGL_NO_CONTEXT, nullptr);
    if (egl.Context == EGL_NO_CONTEXT)
        Fail("eglCreateContext");
    return egl;
}

} // namespace

void MakeEglContextCurrent() {
    // If Create throws, the static stays uninitialized and the next call tries again.
    static const TEgl egl = Create();
    // Runs on every call, so it also restores this context after another was made current.
    if (!eglMakeCurrent(egl.Display, egl.Surface, egl.Surface, egl.Context))
        Fail("eglMakeCurrent");
}

} // namespace PeerBench
