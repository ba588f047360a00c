#include "lib/context/Vantrel.Context.GLES.Windows.h"

#include "lib/context/Vantrel.Context.Types.h"
#include "platform/Platform.Log.h"
#include "platform/Platform.SysUtils.h"

#include <epoxy/gl.h>

#include <algorithm>

namespace Vantrel {

using namespace Platform;

PLATFORM_IMPLEMENT_CLASS(TCustomContextWindows, "Vantrel.Context.GLES.Windows") {}
PLATFORM_IMPLEMENT_CLASS(TContextOpenGLWindows, "Vantrel.Context.GLES.Windows") {}

namespace {

std::string GlText(GLenum AName) {
    const auto* text = reinterpret_cast<const char*>(glGetString(AName));
    return text ? std::string(text) : std::string();
}

GLint GlInteger(GLenum AName) {
    GLint value = 0;
    glGetIntegerv(AName, &value);
    return value;
}

} // namespace

TSharedContextHolder::~TSharedContextHolder() {
    if (!FOwnsContext)
        return;
    if (Gl::wglGetCurrentContext() == FContext)
        Gl::wglMakeCurrent(nullptr, nullptr);
    if (FContext)
        Gl::wglDeleteContext(FContext);
    if (FHDC)
        Gl::ReleaseDC(FHWND, FHDC);
}

// ---------------------------------------------------------------------------------------
// Class side

void TCustomContextWindowsClass::CreateSharedContext() const {
    TCustomContextWindows::CreateSharedContext();
}

void TCustomContextWindowsClass::DestroySharedContext() const {
    TCustomContextWindows::DestroySharedContext();
}

bool TCustomContextWindowsClass::PlatformIsContextAvailable() const {
    return TCustomContextWindows::GetSharedContext() != nullptr;
}

bool TCustomContextWindowsClass::PlatformTextureCompressionAllowed() const {
    return PlatformIsContextAvailable() &&
           TVantrelContext::GetExtensions()->Extension("GL_ARB_texture_compression");
}

// ---------------------------------------------------------------------------------------
// The shared context

TCustomContextWindows::~TCustomContextWindows() {
    FShutdown = true;
}

bool TCustomContextWindows::Valid() {
    throw Exception("Missing method: TCustomContextWindows.Valid()");
}

void TCustomContextWindows::SetWindowHandle(TWindowHandle AHandle) {
    FWindowHandle = AHandle;
}

void TCustomContextWindows::CreateSharedContext() {
    if (FShutdown || FSharedContext || FCreationFailed)
        return;
    {
        std::scoped_lock lock(FContextsLock);
        if (!FContexts)
            FContexts = std::make_unique<std::vector<std::unique_ptr<TSharedContextHolder>>>();
    }
    auto holder = std::make_unique<TSharedContextHolder>();
    TSharedContextHolder* made = holder.get();
    try {
        made->FHWND = FWindowHandle;
        if (Gl::HGLRC current = Gl::wglGetCurrentContext()) {
            made->FContext = current;
        } else {
            made->FHDC = Gl::GetDC(made->FHWND);
            if (!made->FHDC)
                Gl::RaiseLastOSError();
            made->FOwnsContext = true;
            made->FContext = CreateRenderingContextVersion(made->FHDC, {TPixelFormatOption::opDoubleBuffered},
                                                           GraphicsSettings);
            if (!Gl::wglMakeCurrent(made->FHDC, made->FContext))
                Gl::RaiseLastOSError();
        }
        Log::d(GlText(GL_VENDOR));
        Log::d(GlText(GL_RENDERER));
        Log::d(GlText(GL_VERSION));
        Log::d(GlText(GL_EXTENSIONS));
        // Entry points beyond the core ones resolve on first call (epoxy).
        TVantrelContext::FMaxDrawBuffers = GlInteger(GL_MAX_DRAW_BUFFERS);
        TVantrelContext::FMaxVaryingComponents = GlInteger(GL_MAX_VARYING_COMPONENTS);
        TVantrelContext::FMaxVaryingVectors = GlInteger(GL_MAX_VARYING_VECTORS);
    } catch (const std::exception& E) {
        // No holder without a context: Valid answers false, and the failure is not tried again.
        FCreationFailed = true;
        holder.reset();
        RaiseInitializationExceptionFmt(nullptr, "Failed to initialize context: %s", {std::string(E.what())});
    }
    FSharedContext = made;
    AddSharedContext(std::move(holder));
}

Gl::HGLRC TCustomContextWindows::GetSharedContext() {
    CreateSharedContext();
    return FSharedContext ? FSharedContext->FContext : nullptr;
}

void TCustomContextWindows::DestroySharedContext() {
    if (!FSharedContext)
        return;
    TSharedContextHolder* holder = FSharedContext;
    FSharedContext = nullptr;
    FShutdown = true;
    RemoveSharedContext(holder);
}

void TCustomContextWindows::AddSharedContext(std::unique_ptr<TSharedContextHolder> AHolder) {
    std::scoped_lock lock(FContextsLock);
    if (!FContexts)
        FContexts = std::make_unique<std::vector<std::unique_ptr<TSharedContextHolder>>>();
    FContexts->push_back(std::move(AHolder));
}

void TCustomContextWindows::RemoveSharedContext(TSharedContextHolder* AHolder) {
    std::scoped_lock lock(FContextsLock);
    if (!FContexts)
        return;
    for (auto& entry : *FContexts)
        if (entry.get() == AHolder)
            entry.reset();
}

void TCustomContextWindows::ClearSharedContexts() {
    std::scoped_lock lock(FContextsLock);
    if (!FContexts)
        return;
    if (std::any_of(FContexts->begin(), FContexts->end(),
                    [](const auto& AEntry) { return AEntry != nullptr; }))
        FShutdown = true;
    FSharedContext = nullptr;
    FContexts.reset();
}

// ---------------------------------------------------------------------------------------
// The engine's context class

TContextOpenGLWindows::TContextOpenGLWindows(TTexture* ATexture, TMultisample AMultisample,
                                             bool ADepthStencil)
    : TCustomContextWindows(ATexture, AMultisample, ADepthStencil) {
    FSupportMS = false;
}

TContextOpenGLWindows::TContextOpenGLWindows(TWindowHandle AParent, int AWidth, int AHeight,
                                             TMultisample AMultisample, bool ADepthStencil)
    : TCustomContextWindows(AParent, AWidth, AHeight, AMultisample, ADepthStencil) {
    FSupportMS = false;
    SetWindowHandle(AParent);
}

void TContextOpenGLWindows::AfterConstruction() {
    TCustomContextWindows::AfterConstruction();
    if (!Texture())
        CreateSharedContext();
}

bool TContextOpenGLWindows::Valid() {
    CreateSharedContext();
    return FSharedContext != nullptr;
}

void TContextOpenGLWindows::SetCurrentContext() {
    // Only the holder owns window-system handles, and its context stays current from the moment
    // it is made; contexts made from textures have nothing to make current.
}

void TContextOpenGLWindows::DoCreateBuffer() {
    if (!FSharedContext || !FTexture)
        return;
    SetCurrentContext();
    FDefaultFrameBuf = TFrameBufferObject::Create(this, false);
    FDefaultFrameBuf->AttachTexture(this, FTexture, TRenderTarget::Color_0);
    if (FDepthStencil)
        FDefaultFrameBuf->CreateDepthBuffer(FWidth, FHeight);
    FTranslucentBuf = TFrameBufferObject::Create(this, false);
    if (HasAnyErrors())
        throw EContext3DException(Format("error: cannot create render buffers %s", {ClassName()}));
}

// ---------------------------------------------------------------------------------------
// Registration

void RegisterContextClasses() {
    Log::d("Registering Vantrel3D TContextOpenGLWindows context ...");
    TContextManager::RegisterContext(ContextClassOf<TContextOpenGLWindows>(), true);
    Log::d("Vantrel3D TContextOpenGLWindows context registered");
}

void UnregisterContextClasses() {
    Log::d("Unregistering Vantrel3D TContextOpenGLWindows context...");
    TCustomContextWindows::DestroySharedContext();
    Log::d("Vantrel3D TContextOpenGLWindows context unregistered");
}

void InitializeContextWindows() {
    RegisterContextClasses();
}

void FinalizeContextWindows() {
    UnregisterContextClasses();
    TCustomContextWindows::ClearSharedContexts();
}

} // namespace Vantrel
