/*
 * Offers WGL-style device contexts, pixel formats and rendering contexts on top of EGL, and adds
 * window surfaces for X11 and Wayland. One process-wide state behind a mutex holds the display and
 * the sets of live handles, and passed handles are looked up there before use. Each live device
 * context, rendering context and window surface is a user of the display, which opens for the
 * first and is let go after the last. The window system's connection has to be offered before the
 * display opens; then come GetDC, a pixel format, a context made current, and only then window
 * surfaces and their frames.
 */
#include "platform/gl/Platform.Gl.h"

#include "platform/gl/Platform.GlState.h"

#include <epoxy/egl.h>
#include <epoxy/gl.h>
#include <wayland-egl.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

namespace Platform::Gl {

struct TDeviceContext {
    HWND Window = 0;
    // One-based position in TDisplayState::Configs, so 3 means Configs[2]; 0 means that no format
    // has been set.
    int PixelFormat = 0;
};

struct TRenderingContext {
    EGLContext Context = EGL_NO_CONTEXT;
    // Stays EGL_NO_CONFIG_KHR when the device context had no pixel format or the display stands on
    // the window system.
    EGLConfig Config = nullptr;
    // Made when the context is first current, from the limits read then.
    std::unique_ptr<TGlState> State;
};

namespace {

// Kept per thread. Successful calls leave an older code in place, so it tells something only right
// after a call has reported failure.
thread_local std::uint32_t LastError = EGL_SUCCESS;
// What wglMakeCurrent last bound on this thread. EGL may have another context current if a game
// bound its own, so code that depends on the real binding asks EGL.
thread_local HGLRC CurrentContext = nullptr;

// The EGL display every device context of the process stands on. Users are the live device and
// rendering contexts; the display is terminated when the last one goes.
struct TDisplayState {
    // Not recursive: a function that holds it must not call another that locks it. Helpers that
    // take a TDisplayState expect it to be held already.
    std::mutex Mutex;
    EGLDisplay Display = EGL_NO_DISPLAY;
    std::string PlatformName;
    // Equals the sizes of DeviceContexts, RenderingContexts and Surfaces added together whenever
    // the mutex is free. One device context, one rendering context and one window surface make 3.
    int Users = 0;
    // Filled once when the display opens and left in that order until it is let go, because pixel
    // format numbers are positions in this list.
    std::vector<EGLConfig> Configs;
    std::set<const TDeviceContext*> DeviceContexts;
    std::set<const TRenderingContext*> RenderingContexts;
    // The window system's connection offered for the next display (OfferX11Display,
    // OfferWaylandDisplay) and its EGL platform; 0 when none is offered.
    void* Offered = nullptr;
    EGLenum OfferedPlatform = 0;
    // The display stands on the window system's connection (EGL platform WindowPlatform): window
    // surfaces can be made and contexts have no config.
    bool WindowSystem = false;
    EGLenum WindowPlatform = 0;
    std::set<const TWindowSurface*> Surfaces;
};

// Never destroyed: contexts held by other units' static objects are deleted while the process
// exits, possibly after this unit's own statics are gone, and still ask for it then.
TDisplayState& State() {
    static TDisplayState* const state = new TDisplayState;
    return *state;
}

// Returns false so that a bool function can record the code and leave in one statement. Functions
// that return a pointer or a number call it and then return null or 0 themselves.
bool Fail(std::uint32_t ACode) {
    LastError = ACode;
    return false;
}

// eglGetError reports on the thread's latest EGL call and resets the error, so this has to run
// before any further EGL call, clean-up included.
bool FailFromEgl() {
    return Fail(static_cast<std::uint32_t>(eglGetError()));
}

// Asking without a display gives the client extensions, which can be read before one is opened.
// AcquireDisplay needs them to decide which platform to open.
bool HasClientExtension(const char* AName) {
    return epoxy_has_egl_extension(EGL_NO_DISPLAY, AName);
}

// Opens the display on first use. Caller holds the state's mutex.
bool AcquireDisplay(TDisplayState& AState) {
    // An open display is shared as it stands. A connection offered in the meantime is not looked
    // at until the last user has gone and the display is opened anew.
    if (AState.Users > 0) {
        ++AState.Users;
        return true;
    }
    EGLDisplay display = EGL_NO_DISPLAY;
    std::string name;
    AState.WindowSystem = false;
    AState.WindowPlatform = 0;
    // With nothing offered this is false and the Wayland names are tested, which does no harm
    // because the null Offered pointer rules the branch out below.
    const bool x11 = AState.OfferedPlatform == EGL_PLATFORM_X11_KHR;
    const bool platformThere = x11 ? HasClientExtension("EGL_EXT_platform_x11")
                                   : HasClientExtension("EGL_EXT_platform_wayland") ||
                                         HasClientExtension("EGL_KHR_platform_wayland");
    if (AState.Offered && platformThere) {
        display = eglGetPlatformDisplayEXT(AState.OfferedPlatform, AState.Offered, nullptr);
        EGLint major = 0, minor = 0;
        // Both extensions are required: contexts are made without a configuration here, and
        // wglMakeCurrent binds them without a surface. A display that lacks either is closed again
        // and the fallbacks below are tried.
        if (display != EGL_NO_DISPLAY && eglInitialize(display, &major, &minor) &&
            epoxy_has_egl_extension(display, "EGL_KHR_no_config_context") &&
            epoxy_has_egl_extension(display, "EGL_KHR_surfaceless_context")) {
            name = x11 ? "x11" : "wayland";
            AState.WindowSystem = true;
            AState.WindowPlatform = AState.OfferedPlatform;
        } else {
            if (display != EGL_NO_DISPLAY)
                eglTerminate(display);
            display = EGL_NO_DISPLAY;
        }
    }
    // Needs no window system. WindowSystem stays false on this path, so contexts work but window
    // surfaces are refused.
    if (display == EGL_NO_DISPLAY && HasClientExtension("EGL_MESA_platform_surfaceless")) {
        display = eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        name = "surfaceless";
    }
    if (display == EGL_NO_DISPLAY) {
        display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
        name = "default";
    }
    if (display == EGL_NO_DISPLAY)
        return Fail(EGL_BAD_DISPLAY);
    // For the offered display this is a repeat, which EGL accepts and answers with the version.
    // The fallback displays are initialised here for the first time.
    EGLint major = 0, minor = 0;
    if (!eglInitialize(display, &major, &minor))
        return FailFromEgl();
    // EGL starts each thread on OpenGL ES, so desktop OpenGL has to be chosen. The error is read
    // before eglTerminate can replace it.
    if (!eglBindAPI(EGL_OPENGL_API)) {
        FailFromEgl();
        eglTerminate(display);
        return false;
    }
    EGLint count = 0;
    // The first call only counts and the second fills the list, which is then cut to the number
    // really delivered. If counting fails the list is empty and ChoosePixelFormat finds no match.
    eglGetConfigs(display, nullptr, 0, &count);
    AState.Configs.assign(static_cast<std::size_t>(std::max(count, 0)), nullptr);
    if (count > 0)
        eglGetConfigs(display, AState.Configs.data(), count, &count);
    AState.Configs.resize(static_cast<std::size_t>(std::max(count, 0)));
    // Written last, so a failed opening leaves Users at 0 and the next caller starts from the
    // beginning.
    AState.Display = display;
    AState.PlatformName = name;
    AState.Users = 1;
    return true;
}

// Caller holds the state's mutex.
void ReleaseDisplay(TDisplayState& AState) {
    // Going from 3 users to 2 returns here; going from 1 to 0 carries on and lets the display go.
    // A count already at 0 is not lowered further.
    if (AState.Users <= 0 || --AState.Users > 0)
        return;
    // EGL puts off destroying a context that is still current, so this thread's binding is dropped
    // before the display is terminated.
    eglMakeCurrent(AState.Display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    // On Wayland the display is the one SDL's windows stand on too (EGL gives one display a
    // connection): it stays initialised for them, and the next user takes it again.
    if (AState.WindowPlatform != EGL_PLATFORM_WAYLAND_KHR)
        eglTerminate(AState.Display);
    AState.Display = EGL_NO_DISPLAY;
    AState.Configs.clear();
    CurrentContext = nullptr;
}

// A failed query reads as 0, which callers then see as a size of zero or as no bits set.
EGLint ConfigAttrib(EGLDisplay ADisplay, EGLConfig AConfig, EGLint AAttrib) {
    EGLint value = 0;
    eglGetConfigAttrib(ADisplay, AConfig, AAttrib, &value);
    return value;
}

// Compares the address with the set and does not follow the pointer, so a handle that has already
// been deleted can be tested.
bool IsLiveDC(const TDisplayState& AState, HDC ADC) {
    return ADC && AState.DeviceContexts.count(ADC) > 0;
}

bool IsLiveRC(const TDisplayState& AState, HGLRC AContext) {
    return AContext && AState.RenderingContexts.count(AContext) > 0;
}

// The translation of a window-system attribute list into the EGL one. Refuses what it does not
// know rather than guessing.
bool TranslateAttribs(const std::int32_t* AAttribs, std::vector<EGLint>& AResult, bool& AIsES) {
    AIsES = false;
    // A list that names only one part of the version gets the other from here: major 4 alone asks
    // for 4.0.
    EGLint major = 1, minor = 0;
    bool hasVersion = false;
    // The list is name and value pairs closed by a 0 in a name's place. A null list counts as
    // empty.
    for (const std::int32_t* p = AAttribs; p && *p != 0; p += 2) {
        const std::int32_t name = p[0], value = p[1];
        switch (name) {
        case WGL_CONTEXT_MAJOR_VERSION_ARB:
            major = value;
            hasVersion = true;
            break;
        case WGL_CONTEXT_MINOR_VERSION_ARB:
            minor = value;
            hasVersion = true;
            break;
        case WGL_CONTEXT_FLAGS_ARB:
            // One unknown bit refuses the whole list, so a caller never gets a context that
            // silently lacks something it asked for.
            if (value & ~(WGL_CONTEXT_DEBUG_BIT_ARB | WGL_CONTEXT_FORWARD_COMPATIBLE_BIT_ARB))
                return Fail(EGL_BAD_ATTRIBUTE);
            if (value & WGL_CONTEXT_DEBUG_BIT_ARB)
                AResult.insert(AResult.end(), {EGL_CONTEXT_OPENGL_DEBUG, EGL_TRUE});
            if (value & WGL_CONTEXT_FORWARD_COMPATIBLE_BIT_ARB)
                AResult.insert(AResult.end(), {EGL_CONTEXT_OPENGL_FORWARD_COMPATIBLE, EGL_TRUE});
            break;
        case WGL_CONTEXT_PROFILE_MASK_ARB:
            if (value == WGL_CONTEXT_CORE_PROFILE_BIT_ARB)
                AResult.insert(AResult.end(),
                               {EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT});
            else if (value == WGL_CONTEXT_COMPATIBILITY_PROFILE_BIT_ARB)
                AResult.insert(AResult.end(), {EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                               EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT});
            else if (value == WGL_CONTEXT_ES2_PROFILE_BIT_EXT)
                AIsES = true;
            else
                return Fail(EGL_BAD_ATTRIBUTE);
            break;
        default:
            return Fail(EGL_BAD_ATTRIBUTE);
        }
    }
    // Without a version in the list none is passed on and EGL applies its own default. Major 4 and
    // minor 3 become those two pairs followed by EGL_NONE, which closes even an empty list.
    if (hasVersion)
        AResult.insert(AResult.end(), {EGL_CONTEXT_MAJOR_VERSION, major, EGL_CONTEXT_MINOR_VERSION, minor});
    AResult.push_back(EGL_NONE);
    return true;
}

HGLRC CreateContext(HDC ADC, HGLRC AShareContext, const std::vector<EGLint>& AAttribs, bool AIsES) {
    auto& state = State();
    std::scoped_lock lock(state.Mutex);
    if (!IsLiveDC(state, ADC)) {
        Fail(EGL_BAD_DISPLAY);
        return nullptr;
    }
    if (AShareContext && !IsLiveRC(state, AShareContext)) {
        Fail(EGL_BAD_CONTEXT);
        return nullptr;
    }
    // Kept when the device context has no pixel format yet; whether the driver accepts that shows
    // in the result of eglCreateContext.
    EGLConfig config = EGL_NO_CONFIG_KHR;
    // On the window system's display the context takes no configuration, so that it can draw
    // into a window surface of whatever configuration the window's visual has.
    if (ADC->PixelFormat > 0 && !state.WindowSystem)
        config = state.Configs[static_cast<std::size_t>(ADC->PixelFormat - 1)];
    // eglCreateContext takes the kind of context from the API bound to the thread, not from its
    // attributes.
    eglBindAPI(AIsES ? EGL_OPENGL_ES_API : EGL_OPENGL_API);
    EGLContext context = eglCreateContext(
        state.Display, config, AShareContext ? AShareContext->Context : EGL_NO_CONTEXT, AAttribs.data());
    // Read before the next eglBindAPI, which would overwrite it. If EGL gave no context but also
    // no error, EGL_BAD_MATCH is reported so that the caller does not see a failure marked as
    // success.
    const EGLint error = eglGetError();
    // Desktop OpenGL is bound again on success and failure alike, since later calls such as
    // eglGetCurrentContext answer for the bound API.
    eglBindAPI(EGL_OPENGL_API);
    if (context == EGL_NO_CONTEXT) {
        Fail(static_cast<std::uint32_t>(error == EGL_SUCCESS ? EGL_BAD_MATCH : error));
        return nullptr;
    }
    auto* result = new TRenderingContext{context, config, nullptr};
    state.RenderingContexts.insert(result);
    // The context holds the display by itself, so the device context it was made from may be
    // released first.
    ++state.Users;
    return result;
}

// This is the address that wglGetProcAddress hands out for the name wglCreateContextAttribsARB.
HGLRC CreateContextAttribsEntry(HDC ADC, HGLRC AShareContext, const std::int32_t* AAttribs) {
    return wglCreateContextAttribsARB(ADC, AShareContext, AAttribs);
}

} // namespace

// Makes a new object on each call, even for the same window, and takes one use of the display.
// ReleaseDC has to give back each one; null means that the display could not be opened.
HDC GetDC(HWND AWindow) {
    auto& state = State();
    std::scoped_lock lock(state.Mutex);
    if (!AcquireDisplay(state))
        return nullptr;
    auto* dc = new TDeviceContext{AWindow, 0};
    state.DeviceContexts.insert(dc);
    return dc;
}

// The window argument is ignored. If this was the last user, the display goes with the device
// context.
bool ReleaseDC(HWND, HDC ADC) {
    auto& state = State();
    std::scoped_lock lock(state.Mutex);
    if (!IsLiveDC(state, ADC))
        return Fail(EGL_BAD_PARAMETER);
    state.DeviceContexts.erase(ADC);
    delete ADC;
    ReleaseDisplay(state);
    return true;
}

// Gives 0 for anything that is not a live device context, so it also serves as a test of the
// handle.
std::uint32_t GetObjectType(HDC ADC) {
    auto& state = State();
    std::scoped_lock lock(state.Mutex);
    if (!IsLiveDC(state, ADC)) {
        Fail(EGL_BAD_PARAMETER);
        return 0;
    }
    return OBJ_DC;
}

int ChoosePixelFormat(HDC ADC, const PIXELFORMATDESCRIPTOR* ADescriptor) {
    auto& state = State();
    std::scoped_lock lock(state.Mutex);
    if (!IsLiveDC(state, ADC) || !ADescriptor || !(ADescriptor->Flags & PFD_SUPPORT_OPENGL) ||
        ADescriptor->PixelType != PFD_TYPE_RGBA) {
        Fail(EGL_BAD_PARAMETER);
        return 0;
    }
    // Every requested size is a minimum; among the configurations that meet them the one with the
    // least surplus wins, so 24 colour bits pick an 8-bit-per-channel format over a 10-bit one.
    const int wantColour = ADescriptor->ColorBits / 3;
    // One-based like the result, which leaves 0 free to mean that nothing fitted.
    int best = 0;
    long bestCost = LONG_MAX;
    for (std::size_t i = 0; i < state.Configs.size(); ++i) {
        const EGLConfig config = state.Configs[i];
        if (!(ConfigAttrib(state.Display, config, EGL_RENDERABLE_TYPE) & EGL_OPENGL_BIT))
            continue;
        if (ConfigAttrib(state.Display, config, EGL_COLOR_BUFFER_TYPE) != EGL_RGB_BUFFER)
            continue;
        // Red stands for the three colour channels, both in the minimum test and in the cost.
        const int red = ConfigAttrib(state.Display, config, EGL_RED_SIZE);
        const int alpha = ConfigAttrib(state.Display, config, EGL_ALPHA_SIZE);
        const int depth = ConfigAttrib(state.Display, config, EGL_DEPTH_SIZE);
        const int stencil = ConfigAttrib(state.Display, config, EGL_STENCIL_SIZE);
        if (red < wantColour || alpha < ADescriptor->AlphaBits || depth < ADescriptor->DepthBits ||
            stencil < ADescriptor->StencilBits)
            continue;
        // A surplus colour bit weighs as much as 16 others. For 24 colour and 16 depth bits, an
        // 8-bit format with depth 24 and stencil 8 costs 8 + 8 = 16, while a 10-bit one with depth
        // 16 and 2 alpha bits costs 32 + 2 = 34 and loses.
        const long cost = (red - wantColour) * 16L + (alpha - ADescriptor->AlphaBits) +
                          (depth - ADescriptor->DepthBits) + (stencil - ADescriptor->StencilBits);
        // On equal cost the earlier configuration stays, so the choice follows EGL's own order.
        if (cost < bestCost) {
            bestCost = cost;
            best = static_cast<int>(i) + 1;
        }
    }
    if (best == 0)
        Fail(EGL_BAD_MATCH);
    return best;
}

// A result of 0 has two meanings: no format set yet, which leaves the last error alone, or a
// handle that is not live, which sets it.
int GetPixelFormat(HDC ADC) {
    auto& state = State();
    std::scoped_lock lock(state.Mutex);
    if (!IsLiveDC(state, ADC)) {
        Fail(EGL_BAD_PARAMETER);
        return 0;
    }
    return ADC->PixelFormat;
}

bool SetPixelFormat(HDC ADC, int AFormat, const PIXELFORMATDESCRIPTOR*) {
    auto& state = State();
    std::scoped_lock lock(state.Mutex);
    if (!IsLiveDC(state, ADC) || AFormat < 1 || static_cast<std::size_t>(AFormat) > state.Configs.size())
        return Fail(EGL_BAD_PARAMETER);
    // A format can be set once. Setting the same number again succeeds, but a different one is
    // refused with EGL_BAD_ACCESS.
    if (ADC->PixelFormat != 0 && ADC->PixelFormat != AFormat)
        return Fail(EGL_BAD_ACCESS);
    ADC->PixelFormat = AFormat;
    return true;
}

// Returns the number of formats, not the one described, so a caller can pass format 1 with a null
// descriptor to learn the upper bound and then go through them.
int DescribePixelFormat(HDC ADC, int AFormat, std::uint32_t ABytes, PIXELFORMATDESCRIPTOR* ADescriptor) {
    auto& state = State();
    std::scoped_lock lock(state.Mutex);
    if (!IsLiveDC(state, ADC) || AFormat < 1 || static_cast<std::size_t>(AFormat) > state.Configs.size()) {
        Fail(EGL_BAD_PARAMETER);
        return 0;
    }
    if (ADescriptor) {
        // The whole structure is written below, so a caller's smaller buffer would be overrun.
        if (ABytes < sizeof(PIXELFORMATDESCRIPTOR)) {
            Fail(EGL_BAD_PARAMETER);
            return 0;
        }
        const EGLConfig config = state.Configs[static_cast<std::size_t>(AFormat - 1)];
        auto bits = [&](EGLint AAttrib) {
            return static_cast<std::uint8_t>(ConfigAttrib(state.Display, config, AAttrib));
        };
        PIXELFORMATDESCRIPTOR d{};
        d.Size = sizeof(PIXELFORMATDESCRIPTOR);
        d.Version = 1;
        d.Flags = PFD_SUPPORT_OPENGL | PFD_DRAW_TO_WINDOW | PFD_DOUBLEBUFFER;
        d.PixelType = PFD_TYPE_RGBA;
        d.RedBits = bits(EGL_RED_SIZE);
        d.GreenBits = bits(EGL_GREEN_SIZE);
        d.BlueBits = bits(EGL_BLUE_SIZE);
        d.AlphaBits = bits(EGL_ALPHA_SIZE);
        // Alpha is left out: 8 + 8 + 8 gives 24 even when AlphaBits is 8.
        d.ColorBits = static_cast<std::uint8_t>(d.RedBits + d.GreenBits + d.BlueBits);
        d.DepthBits = bits(EGL_DEPTH_SIZE);
        d.StencilBits = bits(EGL_STENCIL_SIZE);
        d.LayerType = PFD_MAIN_PLANE;
        *ADescriptor = d;
    }
    return static_cast<int>(state.Configs.size());
}

// An attribute list holding only its end mark leaves version and profile to EGL's defaults, and
// nothing is shared with another context.
HGLRC wglCreateContext(HDC ADC) {
    return CreateContext(ADC, nullptr, std::vector<EGLint>{EGL_NONE}, false);
}

HGLRC wglCreateContextAttribsARB(HDC ADC, HGLRC AShareContext, const std::int32_t* AAttribs) {
    std::vector<EGLint> attribs;
    bool isES = false;
    // Translation comes before the lock and before any EGL call, so a refused list leaves nothing
    // to undo.
    if (!TranslateAttribs(AAttribs, attribs, isES))
        return nullptr;
    return CreateContext(ADC, AShareContext, attribs, isES);
}

bool wglDeleteContext(HGLRC AContext) {
    auto& state = State();
    std::scoped_lock lock(state.Mutex);
    if (!IsLiveRC(state, AContext))
        return Fail(EGL_BAD_CONTEXT);
    // EGL would keep a context that is still current alive after eglDestroyContext, so it is
    // unbound from this thread first.
    if (CurrentContext == AContext) {
        eglMakeCurrent(state.Display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        CurrentContext = nullptr;
    }
    eglDestroyContext(state.Display, AContext->Context);
    state.RenderingContexts.erase(AContext);
    delete AContext;
    // Comes last, because it may close the display that the calls above still need.
    ReleaseDisplay(state);
    return true;
}

bool wglMakeCurrent(HDC ADC, HGLRC AContext) {
    auto& state = State();
    std::scoped_lock lock(state.Mutex);
    // Unbinding ignores the device context and succeeds even when the display has already been let
    // go.
    if (!AContext) {
        if (state.Display != EGL_NO_DISPLAY)
            eglMakeCurrent(state.Display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        CurrentContext = nullptr;
        return true;
    }
    // The device context is only checked for being live; its window is not bound. Drawing into a
    // window starts with BeginWindowFrame, which binds that window's surface.
    if (!IsLiveDC(state, ADC))
        return Fail(EGL_BAD_DISPLAY);
    if (!IsLiveRC(state, AContext))
        return Fail(EGL_BAD_CONTEXT);
    // Already current here (EGL says so: a game may have made its own context current): it stays
    // so, with the window surface a frame left bound.
    if (CurrentContext == AContext && eglGetCurrentContext() == AContext->Context)
        return true;
    if (!eglMakeCurrent(state.Display, EGL_NO_SURFACE, EGL_NO_SURFACE, AContext->Context))
        return FailFromEgl();
    CurrentContext = AContext;
    // Has to follow eglMakeCurrent, as reading the capabilities needs a current context. The state
    // is then kept for the life of the context, across later switches.
    if (!AContext->State)
        AContext->State = std::make_unique<TGlState>(TGlCapabilities::Read());
    return true;
}

HGLRC wglGetCurrentContext() {
    return CurrentContext;
}

// The reference belongs to the current context and ends with wglDeleteContext, so it should not be
// kept across a change of context.
TGlState& CurrentState() {
    if (!CurrentContext)
        throw EOSError("No OpenGL context is current on this thread");
    return *CurrentContext->State;
}

// Reads at most AMaxReads times, because glGetError may go on reporting errors when no usable
// context is current. The codes are merged with OR, so the result shows that something failed but
// not reliably what: 0x0500 and 0x0502 together give 0x0502.
std::uint32_t DrainErrors(int AMaxReads) {
    std::uint32_t flags = GL_NO_ERROR;
    for (int i = 0; i < AMaxReads; ++i) {
        const GLenum error = glGetError();
        if (error == GL_NO_ERROR)
            break;
        flags |= error;
    }
    return flags;
}

void* wglGetProcAddress(const char* AName) {
    if (!AName) {
        Fail(EGL_BAD_PARAMETER);
        return nullptr;
    }
    // EGL does not know this WGL name, so it is answered here.
    if (std::strcmp(AName, "wglCreateContextAttribsARB") == 0) {
        auto& state = State();
        std::scoped_lock lock(state.Mutex);
        // Version and profile attributes need EGL 1.5, which epoxy reports as 15, or the extension
        // that brought them to older versions. As in WGL, a context must be current before the
        // function can be fetched.
        const bool canVersion =
            CurrentContext && (epoxy_egl_version(state.Display) >= 15 ||
                               epoxy_has_egl_extension(state.Display, "EGL_KHR_create_context"));
        if (!canVersion) {
            Fail(EGL_BAD_ACCESS);
            return nullptr;
        }
        return reinterpret_cast<void*>(&CreateContextAttribsEntry);
    }
    // EGL may return an address even for a function the driver lacks, so a non-null result does
    // not prove support; the version or extension list has to.
    void* result = reinterpret_cast<void*>(eglGetProcAddress(AName));
    if (!result)
        Fail(EGL_BAD_PARAMETER);
    return result;
}

std::uint32_t GetLastError() {
    return LastError;
}

void SetLastError(std::uint32_t ACode) {
    LastError = ACode;
}

std::string SysErrorMessage(std::uint32_t ACode) {
    struct TEntry {
        std::uint32_t Code;
        const char* Name;
        const char* Text;
    };
    static constexpr TEntry entries[] = {
        {EGL_SUCCESS, "EGL_SUCCESS", "no error"},
        {EGL_NOT_INITIALIZED, "EGL_NOT_INITIALIZED", "the display could not be initialised"},
        {EGL_BAD_ACCESS, "EGL_BAD_ACCESS", "the resource is not available for this request"},
        {EGL_BAD_ALLOC, "EGL_BAD_ALLOC", "out of resources"},
        {EGL_BAD_ATTRIBUTE, "EGL_BAD_ATTRIBUTE", "an attribute or its value is not recognised"},
        {EGL_BAD_CONFIG, "EGL_BAD_CONFIG", "not a valid pixel format"},
        {EGL_BAD_CONTEXT, "EGL_BAD_CONTEXT", "not a valid rendering context"},
        {EGL_BAD_CURRENT_SURFACE, "EGL_BAD_CURRENT_SURFACE", "the current surface is no longer valid"},
        {EGL_BAD_DISPLAY, "EGL_BAD_DISPLAY", "no usable display (device context)"},
        {EGL_BAD_MATCH, "EGL_BAD_MATCH", "the driver cannot make a context with these attributes"},
        {EGL_BAD_NATIVE_PIXMAP, "EGL_BAD_NATIVE_PIXMAP", "not a valid native pixmap"},
        {EGL_BAD_NATIVE_WINDOW, "EGL_BAD_NATIVE_WINDOW", "not a valid native window"},
        {EGL_BAD_PARAMETER, "EGL_BAD_PARAMETER", "an argument is not valid"},
        {EGL_BAD_SURFACE, "EGL_BAD_SURFACE", "not a valid surface"},
        {EGL_CONTEXT_LOST, "EGL_CONTEXT_LOST", "the context was lost"},
    };
    // The longest text is "0x" with eight digits and the closing zero, 11 characters.
    // EGL_BAD_DISPLAY becomes "EGL_BAD_DISPLAY (0x3008): no usable display (device context)", and
    // a code not in the table becomes "EGL error" with its number.
    char code[16];
    std::snprintf(code, sizeof code, "0x%04X", ACode);
    for (const auto& e : entries)
        if (e.Code == ACode)
            return std::string(e.Name) + " (" + code + "): " + e.Text;
    return std::string("EGL error ") + code;
}

// Never returns. It reads this thread's last error, so it belongs directly after the failed call,
// before another one can replace the code.
void RaiseLastOSError() {
    throw EOSError("System error: " + SysErrorMessage(GetLastError()));
}

struct TWindowSurface {
    EGLSurface Surface = EGL_NO_SURFACE;
    // No interval has been set yet; -1 differs from the usual 0 and 1, so the first frame sends
    // its interval to EGL.
    int Interval = -1;
    // On Wayland: the EGL window on the window's wl_surface and the size it was given (EGL's own
    // answer lags behind a resize until the next buffer is taken).
    wl_egl_window* WaylandWindow = nullptr;
    // Stays 0 on X11, where BeginWindowFrame asks EGL for the size.
    int Width = 0;
    int Height = 0;
};

namespace {
// Relaxed order is enough: the counter is only a total and no other data is published through it.
std::atomic<std::uint64_t> GReadBacks{0};
} // namespace

std::uint64_t ReadBackCount() {
    return GReadBacks.load(std::memory_order_relaxed);
}

void CountReadBack() {
    GReadBacks.fetch_add(1, std::memory_order_relaxed);
}

namespace {

// Only records the connection; AcquireDisplay uses it at the next opening. True means that the
// display is still to be opened or already stands on this platform, not that opening on it will
// succeed. A null connection withdraws the offer.
bool Offer(void* ADisplay, EGLenum APlatform) {
    auto& state = State();
    std::scoped_lock lock(state.Mutex);
    state.Offered = ADisplay;
    state.OfferedPlatform = ADisplay ? APlatform : 0;
    return state.Users == 0 || (state.WindowSystem && state.WindowPlatform == APlatform);
}

// The configuration of the window surfaces made on the display: AAccept chooses among the window
// configurations of OpenGL, the cheapest wins (no depth, stencil, alpha or samples: the window only
// shows what the frame buffers made). Caller holds the state's mutex.
template <typename TAccept> EGLConfig ChooseWindowConfig(const TDisplayState& AState, TAccept AAccept) {
    EGLConfig chosen = nullptr;
    int chosenCost = INT_MAX;
    for (const EGLConfig config : AState.Configs) {
        if (!(ConfigAttrib(AState.Display, config, EGL_SURFACE_TYPE) & EGL_WINDOW_BIT) ||
            !(ConfigAttrib(AState.Display, config, EGL_RENDERABLE_TYPE) & EGL_OPENGL_BIT) || !AAccept(config))
            continue;
        // Samples weigh so much that multisampling loses to ordinary extras: depth 24, stencil 8
        // and alpha 8 cost 40, while two samples alone cost 128. With equal costs the first
        // configuration stays.
        const int cost = ConfigAttrib(AState.Display, config, EGL_DEPTH_SIZE) +
                         ConfigAttrib(AState.Display, config, EGL_STENCIL_SIZE) +
                         ConfigAttrib(AState.Display, config, EGL_ALPHA_SIZE) +
                         ConfigAttrib(AState.Display, config, EGL_SAMPLES) * 64;
        if (cost < chosenCost) {
            chosen = config;
            chosenCost = cost;
        }
    }
    // Null when nothing was accepted, which AddWindowSurface turns into EGL_BAD_MATCH.
    return chosen;
}

// Caller holds the state's mutex.
TWindowSurface* AddWindowSurface(TDisplayState& AState, EGLConfig AConfig, void* ANativeWindow) {
    if (!AConfig) {
        Fail(EGL_BAD_MATCH);
        return nullptr;
    }
    // The meaning of the native pointer depends on the platform: for X11 it is the address of a
    // window id, for Wayland the wl_egl_window itself.
    const EGLSurface surface =
        eglCreatePlatformWindowSurfaceEXT(AState.Display, AConfig, ANativeWindow, nullptr);
    if (surface == EGL_NO_SURFACE) {
        FailFromEgl();
        return nullptr;
    }
    auto* result = new TWindowSurface{surface, -1};
    AState.Surfaces.insert(result);
    ++AState.Users;
    return result;
}

// Whether surfaces for windows of the platform can be made now. Caller holds the state's mutex.
bool WindowSurfacesOn(const TDisplayState& AState, EGLenum APlatform) {
    if (AState.WindowSystem && AState.WindowPlatform == APlatform && CurrentContext)
        return true;
    return Fail(EGL_BAD_DISPLAY);
}

} // namespace

bool OfferX11Display(void* ADisplay) {
    return Offer(ADisplay, EGL_PLATFORM_X11_KHR);
}

bool OfferWaylandDisplay(void* ADisplay) {
    return Offer(ADisplay, EGL_PLATFORM_WAYLAND_KHR);
}

// Tests the broadest reason first and writes AWhy only when the answer is no. The last error is
// left untouched.
bool CanMakeWindowSurfaces(std::string* AWhy) {
    auto& state = State();
    std::scoped_lock lock(state.Mutex);
    const char* why = nullptr;
    if (state.Users == 0 || !CurrentContext)
        why = "no GL context is current";
    else if (!state.WindowSystem)
        why = state.Offered ? "the GL context was made before the window system's display was known, or EGL "
                              "cannot stand on it"
                            : "the window system offers no EGL display";
    if (why && AWhy)
        *AWhy = why;
    return why == nullptr;
}

TWindowSurface* CreateWindowSurface(std::uintptr_t AX11Window, std::uint32_t AVisualId) {
    auto& state = State();
    std::scoped_lock lock(state.Mutex);
    if (!WindowSurfacesOn(state, EGL_PLATFORM_X11_KHR))
        return nullptr;
    // The configuration of the window's visual.
    const EGLConfig chosen = ChooseWindowConfig(state, [&](EGLConfig AConfig) {
        return static_cast<std::uint32_t>(ConfigAttrib(state.Display, AConfig, EGL_NATIVE_VISUAL_ID)) ==
               AVisualId;
    });
    // EGL reads the id through a pointer to Xlib's Window type, an unsigned long, so it needs a
    // variable of that width.
    auto window = static_cast<unsigned long>(AX11Window);
    return AddWindowSurface(state, chosen, &window);
}

TWindowSurface* CreateWaylandWindowSurface(void* AWaylandSurface, int AWidth, int AHeight) {
    auto& state = State();
    std::scoped_lock lock(state.Mutex);
    if (!WindowSurfacesOn(state, EGL_PLATFORM_WAYLAND_KHR))
        return nullptr;
    // Eight bits a channel; the cheapest has no alpha, and the compositor then shows the window
    // opaque whatever alpha the composition leaves in it.
    const EGLConfig chosen = ChooseWindowConfig(state, [&](EGLConfig AConfig) {
        return ConfigAttrib(state.Display, AConfig, EGL_RED_SIZE) == 8 &&
               ConfigAttrib(state.Display, AConfig, EGL_GREEN_SIZE) == 8 &&
               ConfigAttrib(state.Display, AConfig, EGL_BLUE_SIZE) == 8;
    });
    // A Wayland EGL window needs a positive size, so a window of 0 by 0 is made as 1 by 1.
    const int width = std::max(AWidth, 1), height = std::max(AHeight, 1);
    wl_egl_window* window =
        AWaylandSurface ? wl_egl_window_create(static_cast<wl_surface*>(AWaylandSurface), width, height)
                        : nullptr;
    if (!window) {
        Fail(EGL_BAD_NATIVE_WINDOW);
        return nullptr;
    }
    TWindowSurface* result = AddWindowSurface(state, chosen, window);
    if (!result) {
        // AddWindowSurface has set the last error but does not take over the window, so it is
        // destroyed here.
        wl_egl_window_destroy(window);
        return nullptr;
    }
    // From here the surface owns the EGL window and DestroyWindowSurface frees it. A set pointer
    // also marks the surface as a Wayland one for the resize and frame code.
    result->WaylandWindow = window;
    result->Width = width;
    result->Height = height;
    return result;
}

void ResizeWindowSurface(TWindowSurface* ASurface, int AWidth, int AHeight) {
    auto& state = State();
    std::scoped_lock lock(state.Mutex);
    // X11 surfaces are passed over, since EGL follows the size of an X11 window by itself.
    if (!ASurface || !state.Surfaces.count(ASurface) || !ASurface->WaylandWindow)
        return;
    const int width = std::max(AWidth, 1), height = std::max(AHeight, 1);
    if (width == ASurface->Width && height == ASurface->Height)
        return;
    // The two zeros are the offset of the content. The new size applies from the next buffer EGL
    // takes, which is why it is also remembered below.
    wl_egl_window_resize(ASurface->WaylandWindow, width, height, 0, 0);
    ASurface->Width = width;
    ASurface->Height = height;
}

void DestroyWindowSurface(TWindowSurface* ASurface) {
    auto& state = State();
    std::scoped_lock lock(state.Mutex);
    // Taking the surface out of the set is also the test for it, so null or a surface already
    // destroyed is ignored.
    if (!ASurface || state.Surfaces.erase(ASurface) == 0)
        return;
    // Unbound first: the window goes with it, and a surface still bound would be asked for it.
    if (eglGetCurrentSurface(EGL_DRAW) == ASurface->Surface)
        eglMakeCurrent(state.Display, EGL_NO_SURFACE, EGL_NO_SURFACE, eglGetCurrentContext());
    // The EGL surface goes before the Wayland window it was made on, and ReleaseDisplay comes last
    // because both steps need the display open.
    eglDestroySurface(state.Display, ASurface->Surface);
    if (ASurface->WaylandWindow)
        wl_egl_window_destroy(ASurface->WaylandWindow);
    delete ASurface;
    ReleaseDisplay(state);
}

bool BeginWindowFrame(TWindowSurface* ASurface, int ASwapInterval, int& AWidth, int& AHeight) {
    auto& state = State();
    std::scoped_lock lock(state.Mutex);
    // Needs a context made current through wglMakeCurrent on this thread; the surface alone is not
    // enough.
    if (!ASurface || !state.Surfaces.count(ASurface) || !CurrentContext)
        return Fail(EGL_BAD_SURFACE);
    // A window's frame leaves its surface bound: binding it and unbinding it again would cost the
    // driver a flush and a round trip to the window system every frame. What EGL has current is
    // asked, not remembered: a game may bind its own.
    if (eglGetCurrentContext() != CurrentContext->Context ||
        eglGetCurrentSurface(EGL_DRAW) != ASurface->Surface) {
        if (!eglMakeCurrent(state.Display, ASurface->Surface, ASurface->Surface, CurrentContext->Context))
            return FailFromEgl();
    }
    // eglSwapInterval acts on the surface that is bound, so it has to follow eglMakeCurrent. The
    // value is stored only on success, so a refused interval is tried again at the next frame.
    if (ASurface->Interval != ASwapInterval && eglSwapInterval(state.Display, ASwapInterval))
        ASurface->Interval = ASwapInterval;
    EGLint w = ASurface->Width, h = ASurface->Height;
    if (!ASurface->WaylandWindow) {
        eglQuerySurface(state.Display, ASurface->Surface, EGL_WIDTH, &w);
        eglQuerySurface(state.Display, ASurface->Surface, EGL_HEIGHT, &h);
    }
    AWidth = w;
    AHeight = h;
    // A context first made current without a surface draws into no buffer of frame buffer 0.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // Draw and read buffers are set for the frame buffer bound at that moment, so frame buffer 0
    // has to be bound first.
    glDrawBuffer(GL_BACK);
    glReadBuffer(GL_BACK);
    return true;
}

// Without ASwap the frame ends but nothing is shown. The last error is set if EGL refuses the
// swap, for instance when the surface is no longer valid.
bool EndWindowFrame(TWindowSurface* ASurface, bool ASwap) {
    auto& state = State();
    std::scoped_lock lock(state.Mutex);
    if (!ASurface || !state.Surfaces.count(ASurface) || !CurrentContext)
        return Fail(EGL_BAD_SURFACE);
    // The surface stays bound for the window's next frame.
    if (ASwap && !eglSwapBuffers(state.Display, ASurface->Surface))
        return FailFromEgl();
    return true;
}

std::string DisplayPlatformName() {
    auto& state = State();
    std::scoped_lock lock(state.Mutex);
    // Names the display opened last, as letting it go does not clear the name. It is empty until a
    // display has been opened.
    return state.PlatformName;
}

HGLRC EnsureCurrentContext() {
    // A context already current on this thread is used as it is, whatever its version or profile.
    if (HGLRC current = wglGetCurrentContext())
        return current;
    HDC dc = GetDC(0);
    if (!dc)
        RaiseLastOSError();
    HGLRC context = nullptr;
    // A failed attempt gives back what it took, so the display is not held by a dead attempt.
    auto fail = [&](const std::string& AMessage) {
        // Read before the clean-up, whose own calls could replace the code that explains the
        // failure.
        const std::uint32_t error = GetLastError();
        if (context)
            wglDeleteContext(context);
        ReleaseDC(0, dc);
        // Since this throws, the steps after a call to fail can rely on a valid format, context
        // and binding.
        throw EOSError(AMessage + SysErrorMessage(error));
    };
    PIXELFORMATDESCRIPTOR pfd{};
    pfd.Size = sizeof pfd;
    pfd.Version = 1;
    pfd.Flags = PFD_SUPPORT_OPENGL | PFD_DRAW_TO_WINDOW | PFD_DOUBLEBUFFER;
    pfd.PixelType = PFD_TYPE_RGBA;
    // These are minimums: ChoosePixelFormat turns 24 into 8 bits for a channel and accepts a depth
    // of 16 or more.
    pfd.ColorBits = 24;
    pfd.DepthBits = 16;
    const int format = ChoosePixelFormat(dc, &pfd);
    if (format == 0 || !SetPixelFormat(dc, format, &pfd))
        fail("System error: ");
    const std::int32_t attribs[] = {WGL_CONTEXT_MAJOR_VERSION_ARB,
                                    4,
                                    WGL_CONTEXT_MINOR_VERSION_ARB,
                                    3,
                                    WGL_CONTEXT_PROFILE_MASK_ARB,
                                    WGL_CONTEXT_COMPATIBILITY_PROFILE_BIT_ARB,
                                    0};
    // Goes through the same translation as outside callers, which turns the list above into EGL's
    // version pair and compatibility profile.
    context = wglCreateContextAttribsARB(dc, nullptr, attribs);
    if (!context)
        fail("Could not create an OpenGL 4.3 compatibility context: ");
    if (!wglMakeCurrent(dc, context))
        fail("System error: ");
    return context;
}

} // namespace Platform::Gl
