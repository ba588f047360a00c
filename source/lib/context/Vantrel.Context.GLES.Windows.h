// The engine's context class made real: one OpenGL 4.3 compatibility context for the whole process,
// made through the window-system steps (Platform.Gl) on the device context of the window given
// last (the whole screen without one), made current once and kept; every engine context draws
// through it into its own frame buffers. TContextOpenGLWindows is registered as the platform's
// default context class, so the platform's texture contexts and 3D controls make engine contexts.
//
// Life of the shared context: none until the first question for a context (IsContextAvailable,
// Valid, a window context) makes it; destroyed by UnregisterContextClasses; never made again after
// that, nor after a failed creation (Valid then answers false and nothing retries).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "lib/context/Vantrel.Context.GLES.h"
#include "lib/context/Vantrel.Context.Version.h"
#include "platform/gl/Platform.Gl.h"

namespace Vantrel {

class TCustomContextWindows;
class TContextOpenGLWindows;

// The owner of the shared context's handles. When the calling thread already has a context
// current (made before the engine's class was asked, as tools do), the holder takes that one and
// leaves it to its maker: a process has one GL context.
class TSharedContextHolder {
public:
    TSharedContextHolder() = default;
    ~TSharedContextHolder();
    TSharedContextHolder(const TSharedContextHolder&) = delete;
    TSharedContextHolder& operator=(const TSharedContextHolder&) = delete;

    Platform::Gl::HWND FHWND = 0;
    Platform::Gl::HDC FHDC = nullptr;
    Platform::Gl::HGLRC FContext = nullptr;
    // Whether the holder made (and so frees) the context.
    bool FOwnsContext = false;
};

// The class side shared by the window-system classes: the shared context and what it can do.
class TCustomContextWindowsClass : public TVantrelContextOpenGLESClass {
public:
    void CreateSharedContext() const override;
    void DestroySharedContext() const override;
    bool PlatformIsContextAvailable() const override;
    Platform::TContextShaderArch PlatformGetShaderArch() const override {
        return Platform::TContextShaderArch::GLSL;
    }
    int PlatformMaxLightCount() const override { return 32; }
    Platform::TContextStyles PlatformStyle() const override {
        return {Platform::TContextStyle::RenderTargetFlipped};
    }
    bool PlatformTextureCompressionAllowed() const override;
};

class TCustomContextWindows : public TVantrelContextOpenGLES {
    PLATFORM_CLASS(TCustomContextWindows, TVantrelContextOpenGLES)
public:
    using TClassDescriptor = TCustomContextWindowsClass;
    using TVantrelContextOpenGLES::TVantrelContextOpenGLES;
    // A context of the family going away stops the shared context from being made again.
    ~TCustomContextWindows() override;

    // Only TContextOpenGLWindows is used as a context; raises "Missing method:
    // TCustomContextWindows.Valid()".
    bool Valid() override;

    // Compiles one stage on the shared context (a pixel stage declares high float precision) and
    // returns the driver's binary of a program made of that stage alone: empty when the driver
    // keeps no binaries. A stage that does not compile is logged and raises the creation message
    // of its kind.
    virtual std::string CompileShader(Platform::TContextShaderKind AKind,
                                      const std::vector<std::uint8_t>& ACode);

    // The window whose device context the shared context is made on.
    static void SetWindowHandle(Platform::TWindowHandle AHandle);
    // Makes the shared context when there is none and none may be made no more.
    static void CreateSharedContext();
    // The shared context (made first when needed), or nullptr.
    static Platform::Gl::HGLRC GetSharedContext();
    static void DestroySharedContext();
    static void AddSharedContext(std::unique_ptr<TSharedContextHolder> AHolder);
    static void RemoveSharedContext(TSharedContextHolder* AHolder);
    static void ClearSharedContexts();
    static TSharedContextHolder* SharedContext() { return FSharedContext; }
    static bool Shutdown() { return FShutdown; }

    // The settings the shared context is made with; tests ask for what no driver gives.
    static inline TVantrelContextGraphicsSettings GraphicsSettings = VANTREL_CONTEXT_GRAPHICS_SETTINGS;

protected:
    void DoCreateBuffer() override {}
    // Scissor rectangles are ignored.
    void DoSetScissorRect(const Platform::TRect&) override {}

    static inline std::mutex FContextsLock;
    static inline std::unique_ptr<std::vector<std::unique_ptr<TSharedContextHolder>>> FContexts;
    static inline TSharedContextHolder* FSharedContext = nullptr;
    static inline Platform::TWindowHandle FWindowHandle = 0;
    static inline bool FShutdown = false;
    // A creation failed; it is not tried again.
    static inline bool FCreationFailed = false;
};

class TContextOpenGLWindowsClass
    : public Platform::TContextClassOf<TContextOpenGLWindows, TCustomContextWindowsClass> {};

class TContextOpenGLWindows : public TCustomContextWindows {
    PLATFORM_CLASS(TContextOpenGLWindows, TCustomContextWindows)
public:
    using TClassDescriptor = TContextOpenGLWindowsClass;

    TContextOpenGLWindows(Platform::TTexture* ATexture, Platform::TMultisample AMultisample,
                          bool ADepthStencil);
    // Takes the window for the shared context and makes it.
    TContextOpenGLWindows(Platform::TWindowHandle AParent, int AWidth, int AHeight,
                          Platform::TMultisample AMultisample, bool ADepthStencil);
    void AfterConstruction() override;

    // Makes the shared context when needed; whether it exists.
    bool Valid() override;
    // Makes the holder's context current; texture contexts have none of their own.
    void SetCurrentContext();

protected:
    // The default frame buffer with the texture at colour 0 (and a depth buffer when asked for),
    // and the translucent frame buffer, still empty. Raises "error: cannot create render buffers
    // %s" on a GL error.
    void DoCreateBuffer() override;
};

// Registers TContextOpenGLWindows as the platform's default context class (again on every call),
// with a log line before and after.
void RegisterContextClasses();
// Destroys the shared context; the class stays registered.
void UnregisterContextClasses();
// The unit's start-up and shut-down.
void InitializeContextWindows();
void FinalizeContextWindows();

} // namespace Vantrel
