/*
 * Makes an OpenGL rendering context of a requested version on a device context. The settings first
 * become a pixel-format descriptor, which picks and sets the format of the device context. A
 * temporary legacy context is then made current, because wglGetProcAddress finds the versioned
 * creation function only while a context is current. The attribute list, built from the same
 * settings, goes to that function, and the temporary context is deleted whether or not this
 * succeeds. The two builders touch no system state.
 */
#include "lib/context/Vantrel.Context.Version.h"

namespace Vantrel {

using namespace Platform;
using namespace Platform::Gl;

PIXELFORMATDESCRIPTOR BuildPixelFormatDescriptor(std::uint32_t AObjectType, TPixelFormatOptions AOptions,
                                                 const TVantrelContextGraphicsSettings& ASettings) {
    PIXELFORMATDESCRIPTOR pfd{};
    pfd.Size = sizeof pfd;
    pfd.Version = 1;
    pfd.Flags = PFD_SUPPORT_OPENGL;
    // Memory and metafile device contexts have no window behind them, so they ask for a format
    // that draws to a bitmap.
    const bool bitmap = AObjectType == OBJ_MEMDC || AObjectType == OBJ_METADC || AObjectType == OBJ_ENHMETADC;
    pfd.Flags |= bitmap ? PFD_DRAW_TO_BITMAP : PFD_DRAW_TO_WINDOW;
    if (AOptions.Contains(TPixelFormatOption::opDoubleBuffered))
        pfd.Flags |= PFD_DOUBLEBUFFER;
    if (AOptions.Contains(TPixelFormatOption::opGDI))
        pfd.Flags |= PFD_SUPPORT_GDI;
    if (AOptions.Contains(TPixelFormatOption::opStereo))
        pfd.Flags |= PFD_STEREO;
    pfd.PixelType = PFD_TYPE_RGBA;
    // The descriptor keeps these counts in single bytes, so the 32-bit settings are cut down: 24
    // stays 24, while 256 would become 0.
    pfd.ColorBits = static_cast<std::uint8_t>(ASettings.ColorBits);
    pfd.AccumBits = static_cast<std::uint8_t>(ASettings.AccumBits);
    pfd.DepthBits = static_cast<std::uint8_t>(ASettings.ZBits);
    pfd.StencilBits = static_cast<std::uint8_t>(ASettings.StencilBits);
    pfd.AuxBuffers = static_cast<std::uint8_t>(ASettings.AuxBuffers);
    pfd.LayerType = ASettings.Layer == 0  ? PFD_MAIN_PLANE
                    : ASettings.Layer > 0 ? PFD_OVERLAY_PLANE
                                          : PFD_UNDERLAY_PLANE;
    return pfd;
}

std::vector<std::int32_t> BuildContextAttributes(const TVantrelContextGraphicsSettings& ASettings) {
    // The list is made of name and value pairs. The default settings give 0x2091, 4, 0x2092, 3,
    // 0x9126, 2 and the closing 0.
    std::vector<std::int32_t> attributes{WGL_CONTEXT_MAJOR_VERSION_ARB, ASettings.MajorVersion,
                                         WGL_CONTEXT_MINOR_VERSION_ARB, ASettings.MinorVersion};
    // The driver is tested first, so an OpenGL ES request ignores ForwardCompatible.
    if (ASettings.Driver == gdOpenGLES)
        attributes.insert(attributes.end(), {WGL_CONTEXT_FLAGS_ARB, 0, WGL_CONTEXT_PROFILE_MASK_ARB,
                                             WGL_CONTEXT_ES2_PROFILE_BIT_EXT});
    else if (ASettings.ForwardCompatible)
        attributes.insert(attributes.end(), {WGL_CONTEXT_FLAGS_ARB, WGL_CONTEXT_FORWARD_COMPATIBLE_BIT_ARB});
    else
        attributes.insert(attributes.end(),
                          {WGL_CONTEXT_PROFILE_MASK_ARB, WGL_CONTEXT_COMPATIBILITY_PROFILE_BIT_ARB});
    attributes.push_back(0);
    return attributes;
}

HGLRC CreateRenderingContextVersion(HDC ADC, TPixelFormatOptions AOptions,
                                    const TVantrelContextGraphicsSettings& ASettings) {
    const std::uint32_t kind = GetObjectType(ADC);
    if (kind == 0)
        RaiseLastOSError();
    PIXELFORMATDESCRIPTOR pfd = BuildPixelFormatDescriptor(kind, AOptions, ASettings);
    const int format = ChoosePixelFormat(ADC, &pfd);
    if (format == 0)
        RaiseLastOSError();
    // Windows lets a window's pixel format be set only once, so a device context that already has
    // the chosen format is left alone.
    if (GetPixelFormat(ADC) != format && !SetPixelFormat(ADC, format, &pfd))
        RaiseLastOSError();
    DescribePixelFormat(ADC, format, sizeof pfd, &pfd);

    HGLRC legacy = wglCreateContext(ADC);
    if (!legacy)
        RaiseLastOSError();
    HGLRC result = nullptr;
    try {
        if (!wglMakeCurrent(ADC, legacy))
            RaiseLastOSError();
        const std::vector<std::int32_t> attributes = BuildContextAttributes(ASettings);
        auto create = reinterpret_cast<PFNWGLCREATECONTEXTATTRIBSARBPROC>(
            wglGetProcAddress("wglCreateContextAttribsARB"));
        if (!create)
            throw Exception(
                "Could not get function pointer adress for wglCreateContextAttribsARB - OpenGL 3.x "
                "and above not supported!");
        // A refusal by the driver comes back as null, not as an exception; it is tested after the
        // legacy context is gone.
        result = create(ADC, nullptr, attributes.data());
    } catch (...) {
        wglMakeCurrent(nullptr, nullptr);
        wglDeleteContext(legacy);
        throw;
    }
    // The thread is left without a current context, so the caller must make the returned one
    // current before drawing.
    wglMakeCurrent(nullptr, nullptr);
    wglDeleteContext(legacy);
    if (!result)
        throw EAbort("Could not create the desired OpenGL rendering context!");
    LastPixelFormat = 0;
    return result;
}

} // namespace Vantrel
