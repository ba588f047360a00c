// The graphics settings the engine asks the window system for, and the pure parts of making a
// versioned context from them: the pixel-format descriptor and the attribute list.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/gl/Platform.Gl.h"
#include "platform/runtime/Platform.SysUtils.h"

namespace Vantrel {

enum TVantrelContextGraphicsDriver : std::uint8_t { gdOpenGL, gdOpenGLES };

struct TVantrelContextGraphicsSettings {
    TVantrelContextGraphicsDriver Driver;
    std::int32_t MajorVersion;
    std::int32_t MinorVersion;
    bool ForwardCompatible;
    std::int32_t ColorBits;
    std::int32_t ZBits;
    std::int32_t StencilBits;
    std::int32_t AccumBits;
    std::int32_t AuxBuffers;
    // 0 the main plane, above 0 an overlay, below 0 an underlay.
    std::int32_t Layer;
};

// OpenGL 4.3, compatibility profile; 24 colour bits, 16 depth bits, no stencil.
inline constexpr TVantrelContextGraphicsSettings VANTREL_CONTEXT_GRAPHICS_SETTINGS{gdOpenGL, 4, 3, false, 24,
                                                                                   16,       0, 0, 0,     0};

inline constexpr std::int32_t WGL_CONTEXT_MAJOR_VERSION_ARB = 0x2091;
inline constexpr std::int32_t WGL_CONTEXT_MINOR_VERSION_ARB = 0x2092;
inline constexpr std::int32_t WGL_CONTEXT_FLAGS_ARB = 0x2094;
inline constexpr std::int32_t WGL_CONTEXT_PROFILE_MASK_ARB = 0x9126;
inline constexpr std::int32_t WGL_CONTEXT_CORE_PROFILE_BIT_ARB = 1;
inline constexpr std::int32_t WGL_CONTEXT_COMPATIBILITY_PROFILE_BIT_ARB = 2;
inline constexpr std::int32_t WGL_CONTEXT_ES_PROFILE_BIT_EXT = 4;
inline constexpr std::int32_t WGL_CONTEXT_ES2_PROFILE_BIT_EXT = 4;
inline constexpr std::int32_t WGL_CONTEXT_FORWARD_COMPATIBLE_BIT_ARB = 2;

enum class TPixelFormatOption : std::uint8_t { opDoubleBuffered, opGDI, opStereo };
using TPixelFormatOptions = Platform::TSet<TPixelFormatOption>;

// The descriptor asked of a device context of the kind (GetObjectType's answer).
Platform::Gl::PIXELFORMATDESCRIPTOR
BuildPixelFormatDescriptor(std::uint32_t AObjectType, TPixelFormatOptions AOptions,
                           const TVantrelContextGraphicsSettings& ASettings);
// The attributes of the versioned context, ending with 0.
std::vector<std::int32_t> BuildContextAttributes(const TVantrelContextGraphicsSettings& ASettings);

// Chooses and sets the pixel format on the device context, makes a legacy context current and
// through it the versioned context (the legacy one is deleted in every case). Raises the system's
// error when no format fits, "Could not get function pointer adress for wglCreateContextAttribsARB -
// OpenGL 3.x and above not supported!" without versioned contexts and EAbort "Could not create the
// desired OpenGL rendering context!" when the driver refuses the settings.
Platform::Gl::HGLRC CreateRenderingContextVersion(Platform::Gl::HDC ADC, TPixelFormatOptions AOptions,
                                                  const TVantrelContextGraphicsSettings& ASettings);

// Set to 0 after each context made.
inline int LastPixelFormat = 0;

} // namespace Vantrel
