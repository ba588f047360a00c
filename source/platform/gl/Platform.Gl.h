// The one process-wide OpenGL context, made through EGL, and the small window-system layer the
// engine's context creation is written against.
//
// Rendering never needs a window here: every context draws into frame-buffer objects. The
// window-system steps (a device context, a pixel format on it, a legacy context, the
// versioned context made through its attribute list, making it current) are kept as small
// functions with the usual names so the engine keeps those steps; underneath they run on an EGL
// display (EGL_PLATFORM_SURFACELESS_MESA where available, the default display otherwise) with
// the OpenGL API bound. Every GL entry point comes from libepoxy, which resolves through EGL.
//
// The GL calls belong to the main thread; the context is made current there once and stays
// current. Which context is current is kept per thread, as EGL keeps it.
#pragma once

#include <cstdint>
#include <string>

#include "platform/runtime/Platform.SysUtils.h"

namespace Platform {

// An opaque token for a native window. No window is needed to render; the token only says which
// window a context belongs to.
using TWindowHandle = std::uintptr_t;

namespace Gl {

using HWND = TWindowHandle;
struct TDeviceContext;
struct TRenderingContext;
using HDC = TDeviceContext*;
using HGLRC = TRenderingContext*;

// Kinds of device context GetObjectType reports.
inline constexpr std::uint32_t OBJ_DC = 3;
inline constexpr std::uint32_t OBJ_METADC = 4;
inline constexpr std::uint32_t OBJ_MEMDC = 10;
inline constexpr std::uint32_t OBJ_ENHMETADC = 12;

// Pixel-format flags.
inline constexpr std::uint32_t PFD_DOUBLEBUFFER = 0x01;
inline constexpr std::uint32_t PFD_STEREO = 0x02;
inline constexpr std::uint32_t PFD_DRAW_TO_WINDOW = 0x04;
inline constexpr std::uint32_t PFD_DRAW_TO_BITMAP = 0x08;
inline constexpr std::uint32_t PFD_SUPPORT_GDI = 0x10;
inline constexpr std::uint32_t PFD_SUPPORT_OPENGL = 0x20;
inline constexpr std::uint8_t PFD_TYPE_RGBA = 0;
inline constexpr std::uint8_t PFD_MAIN_PLANE = 0;
inline constexpr std::uint8_t PFD_OVERLAY_PLANE = 1;
inline constexpr std::uint8_t PFD_UNDERLAY_PLANE = 255;

// The 40-byte pixel-format descriptor. Only the colour, alpha, depth and stencil sizes select an
// EGL configuration; the window and buffering flags have no meaning without a window surface.
struct PIXELFORMATDESCRIPTOR {
    std::uint16_t Size;
    std::uint16_t Version;
    std::uint32_t Flags;
    std::uint8_t PixelType;
    std::uint8_t ColorBits;
    std::uint8_t RedBits, RedShift, GreenBits, GreenShift, BlueBits, BlueShift, AlphaBits, AlphaShift;
    std::uint8_t AccumBits, AccumRedBits, AccumGreenBits, AccumBlueBits, AccumAlphaBits;
    std::uint8_t DepthBits;
    std::uint8_t StencilBits;
    std::uint8_t AuxBuffers;
    std::uint8_t LayerType;
    std::uint8_t Reserved;
    std::uint32_t LayerMask;
    std::uint32_t VisibleMask;
    std::uint32_t DamageMask;
};
static_assert(sizeof(PIXELFORMATDESCRIPTOR) == 40);

// Attributes understood by wglCreateContextAttribsARB.
inline constexpr std::int32_t WGL_CONTEXT_MAJOR_VERSION_ARB = 0x2091;
inline constexpr std::int32_t WGL_CONTEXT_MINOR_VERSION_ARB = 0x2092;
inline constexpr std::int32_t WGL_CONTEXT_FLAGS_ARB = 0x2094;
inline constexpr std::int32_t WGL_CONTEXT_PROFILE_MASK_ARB = 0x9126;
inline constexpr std::int32_t WGL_CONTEXT_DEBUG_BIT_ARB = 0x0001;
inline constexpr std::int32_t WGL_CONTEXT_FORWARD_COMPATIBLE_BIT_ARB = 0x0002;
inline constexpr std::int32_t WGL_CONTEXT_CORE_PROFILE_BIT_ARB = 0x0001;
inline constexpr std::int32_t WGL_CONTEXT_COMPATIBILITY_PROFILE_BIT_ARB = 0x0002;
inline constexpr std::int32_t WGL_CONTEXT_ES2_PROFILE_BIT_EXT = 0x0004;

using PFNWGLCREATECONTEXTATTRIBSARBPROC = HGLRC (*)(HDC ADC, HGLRC AShareContext,
                                                    const std::int32_t* AAttribs);

// The device context of a window (window 0: the whole screen). Opens and initialises the EGL
// display with the OpenGL API bound. nullptr on failure (GetLastError tells why).
HDC GetDC(HWND AWindow);
// Releases a device context from GetDC; the display is terminated with its last user.
bool ReleaseDC(HWND AWindow, HDC ADC);
// OBJ_DC for a live device context, 0 otherwise.
std::uint32_t GetObjectType(HDC ADC);

// 1-based index of the configuration closest to the descriptor, 0 when none fits.
int ChoosePixelFormat(HDC ADC, const PIXELFORMATDESCRIPTOR* ADescriptor);
// The format set on the device context, 0 when none is set.
int GetPixelFormat(HDC ADC);
// A device context's format is set once; setting another one fails.
bool SetPixelFormat(HDC ADC, int AFormat, const PIXELFORMATDESCRIPTOR* ADescriptor);
// Fills the descriptor (when given) for the format; returns the number of formats, 0 on failure.
int DescribePixelFormat(HDC ADC, int AFormat, std::uint32_t ABytes, PIXELFORMATDESCRIPTOR* ADescriptor);

// A legacy context: the newest compatibility context the driver gives, with no attributes.
HGLRC wglCreateContext(HDC ADC);
// A context made from an attribute list (pairs, ending with 0). Unknown attributes are refused.
HGLRC wglCreateContextAttribsARB(HDC ADC, HGLRC AShareContext, const std::int32_t* AAttribs);
bool wglDeleteContext(HGLRC AContext);
// Makes the context current on this thread (without a surface); nullptr releases the current one.
bool wglMakeCurrent(HDC ADC, HGLRC AContext);
HGLRC wglGetCurrentContext();
// "wglCreateContextAttribsARB" answers while a context is current and the display can make
// versioned contexts; any other name resolves through EGL.
void* wglGetProcAddress(const char* AName);

// The error of the last failing call of this unit on this thread: an EGL error code.
std::uint32_t GetLastError();
void SetLastError(std::uint32_t ACode);
// "EGL_BAD_ATTRIBUTE (0x3004): ..." style text for a code.
std::string SysErrorMessage(std::uint32_t ACode);
// Throws EOSError with the last error's text.
[[noreturn]] void RaiseLastOSError();

// Reads glGetError until it answers GL_NO_ERROR, at most AMaxReads times; the OR of every code
// read. Reading clears the flags, so more pending errors than that are left for the next call.
std::uint32_t DrainErrors(int AMaxReads = 16);

// The display the device contexts of this process share: "x11", "wayland", "surfaceless" or
// "default".
std::string DisplayPlatformName();

// Offers the X11 connection (an Xlib Display*) of the window system the process shows its
// windows on. When the EGL display is opened after this (the first GetDC, or the first after the
// last user went), it stands on that connection, so the one context can draw into the windows'
// own surfaces as well as into its frame buffers; without it, the surfaceless display. False
// when the display is open already on another platform (the offer then takes effect only once
// every user of that one is gone). Null withdraws the offer.
bool OfferX11Display(void* ADisplay);
// The same for a Wayland connection (a wl_display*): the display then stands on EGL's Wayland
// platform.
bool OfferWaylandDisplay(void* ADisplay);

// A window's GL surface on the process's display: the one context draws into it between
// BeginWindowFrame and EndWindowFrame and the window shows it at the swap.
struct TWindowSurface;
// Whether window surfaces can be made: the display stands on the window system's connection
// and a context is current. AWhy says why not.
bool CanMakeWindowSurfaces(std::string* AWhy = nullptr);
// A surface for the X11 window (its XID) of the X visual AVisualId; null on failure
// (GetLastError tells why).
TWindowSurface* CreateWindowSurface(std::uintptr_t AX11Window, std::uint32_t AVisualId);
// A surface for a Wayland window (its wl_surface*) of AWidth x AHeight pixels: an EGL window made
// on the wl_surface and freed with the surface. Null on failure.
TWindowSurface* CreateWaylandWindowSurface(void* AWaylandSurface, int AWidth, int AHeight);
// Gives a Wayland window's surface the window's new size in pixels, before its next frame is
// drawn (an X11 window's surface follows its window by itself: nothing to do there).
void ResizeWindowSurface(TWindowSurface* ASurface, int AWidth, int AHeight);
void DestroyWindowSurface(TWindowSurface* ASurface);
// Makes the current context draw into the surface's back buffer (frame buffer 0, the draw and
// read buffers GL_BACK) and gives its size in pixels. Sets the swap interval the surface was
// last given when it changed. False on failure; nothing is current then that was not before.
bool BeginWindowFrame(TWindowSurface* ASurface, int ASwapInterval, int& AWidth, int& AHeight);
// Swaps (ASwap). The surface stays bound with the context until another window's frame, another
// context or the surface's end: frame buffers draw as before, and frame buffer 0 is that window's
// back buffer meanwhile.
bool EndWindowFrame(TWindowSurface* ASurface, bool ASwap);

// Pictures read back from the GPU into memory since the process started (glReadPixels,
// glGetTexImage of a frame): what a test counts to see that a frame reached a window without one.
std::uint64_t ReadBackCount();
void CountReadBack();

// The process-wide context the tests and tools draw with until the engine's context family is
// registered: made on first call through the steps above (screen device context, RGBA 24/16/0
// format, OpenGL 4.3 compatibility profile), made current and kept. Throws on failure, naming
// the EGL error. Returns the context that is current afterwards (an existing current context is
// kept as it is).
HGLRC EnsureCurrentContext();

} // namespace Gl
} // namespace Platform
