/*
 * Keeps one OpenGL rendering context per process and lets each context object of the engine draw
 * through it. The context is made on first need: CreateSharedContext adopts a GL context already
 * current on the thread or builds one on the stored window handle, then records it in a holder
 * list that owns it. Later calls return early once it exists, has failed, or shutdown has begun.
 * Shader compilation and the availability queries go through the same path, so they may create the
 * context themselves. At the end, unregistering destroys the shared holder and clearing then drops
 * the list.
 */
#include "lib/context/Vantrel.Context.GLES.Windows.h"

#include "lib/context/Vantrel.Context.Types.h"
#include "platform/runtime/Platform.Log.h"
#include "platform/runtime/Platform.SysUtils.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <string>
#include <string_view>

namespace Vantrel {

using namespace Platform;

PLATFORM_IMPLEMENT_CLASS(TCustomContextWindows, "Vantrel.Context.GLES.Windows") {}
PLATFORM_IMPLEMENT_CLASS(TContextOpenGLWindows, "Vantrel.Context.GLES.Windows") {}

namespace {

// glGetString gives null on an error, for example for GL_EXTENSIONS in a core profile, and a
// std::string must not be built from null; such a name yields an empty text.
std::string GlText(GLenum AName) {
    const auto* text = reinterpret_cast<const char*>(glGetString(AName));
    return text ? std::string(text) : std::string();
}

// A failed query leaves the variable untouched, so the initial 0 is what the caller gets for a
// name the driver does not know.
GLint GlInteger(GLenum AName) {
    GLint value = 0;
    glGetIntegerv(AName, &value);
    return value;
}

} // namespace

// Frees only what the holder made itself: an adopted context has FOwnsContext unset and stays with
// its creator. Each handle is tested because a creation that failed half way leaves some of them
// null.
TSharedContextHolder::~TSharedContextHolder() {
    if (!FOwnsContext)
        return;
    // The current context is a per-thread matter, so this unbinds it only when it is current on
    // the thread running the destructor.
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

// Not a passive query: GetSharedContext tries to create the context, so the first call may raise
// if that creation fails.
bool TCustomContextWindowsClass::PlatformIsContextAvailable() const {
    return TCustomContextWindows::GetSharedContext() != nullptr;
}

bool TCustomContextWindowsClass::PlatformTextureCompressionAllowed() const {
    // The order matters: the extension list is only asked for once a context is known to exist.
    return PlatformIsContextAvailable() &&
           TVantrelContext::GetExtensions()->Extension("GL_ARB_texture_compression");
}

// ---------------------------------------------------------------------------------------
// The shared context

TCustomContextWindows::~TCustomContextWindows() {
    FShutdown = true;
}

namespace {

// A pixel stage's text with the precision statement, after the version line when there is one
// (nothing may come before it).
std::string WithFloatPrecision(std::string AText) {
    static constexpr std::string_view PRECISION = "precision highp   float;\r";
    std::size_t at = 0;
    if (AText.rfind("#version", 0) == 0) {
        // For "#version 300 es\n..." the line feed is at 15, so the precision statement goes in at
        // 16; a text without a version line keeps 0.
        at = AText.find('\n');
        at = at == std::string::npos ? AText.size() : at + 1;
        // A version line that ends the text without a line feed gets one first: "#version 100" has
        // 12 characters, so the insertion point becomes 13 and the statement stays off the version
        // line.
        if (at == AText.size() && AText.back() != '\n')
            AText += '\n', at = AText.size();
    }
    AText.insert(at, PRECISION);
    return AText;
}

std::string ShaderLog(GLuint AShader) {
    GLint length = 0;
    glGetShaderiv(AShader, GL_INFO_LOG_LENGTH, &length);
    std::string log(static_cast<std::size_t>(std::max(length, 0)), '\0');
    if (length > 0)
        glGetShaderInfoLog(AShader, length, nullptr, log.data());
    // GL counts the terminating null in the log length, so it is stripped here along with any
    // unused tail.
    while (!log.empty() && log.back() == '\0')
        log.pop_back();
    return log;
}

// The binary of a separable program holding the shader alone; empty when there is none.
std::string ProgramBinaryOf(GLuint AShader) {
    GLint formats = 0;
    glGetIntegerv(GL_NUM_PROGRAM_BINARY_FORMATS, &formats);
    if (formats <= 0)
        return {};
    const GLuint program = glCreateProgram();
    // Both parameters take effect at link time, so they must be set before glLinkProgram.
    // Separable is what allows a program with a single stage.
    glProgramParameteri(program, GL_PROGRAM_SEPARABLE, GL_TRUE);
    glProgramParameteri(program, GL_PROGRAM_BINARY_RETRIEVABLE_HINT, GL_TRUE);
    glAttachShader(program, AShader);
    glLinkProgram(program);
    GLint linked = GL_FALSE, length = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (linked)
        glGetProgramiv(program, GL_PROGRAM_BINARY_LENGTH, &length);
    std::string binary(static_cast<std::size_t>(std::max(length, 0)), '\0');
    GLsizei written = 0;
    GLenum format = 0;
    if (length > 0)
        glGetProgramBinary(program, length, &written, &format, binary.data());
    // A failed link leaves the length at 0 and nothing written, so the result shrinks to empty
    // instead of holding padding.
    binary.resize(static_cast<std::size_t>(std::max(written, 0)));
    glDetachShader(program, AShader);
    glDeleteProgram(program);
    return binary;
}

} // namespace

// Compiles the source and returns the linked program's binary. An empty result is not a compile
// failure, since the driver may offer no binary formats; a missing context or a failed compile
// throws.
std::string TCustomContextWindows::CompileShader(TContextShaderKind AKind,
                                                 const std::vector<std::uint8_t>& ACode) {
    const bool pixel = AKind == TContextShaderKind::PixelShader;
    const char* message = pixel ? SCannotCreatePixelShader : SCannotCreateVertexShader;
    CreateSharedContext();
    if (!GetSharedContext())
        throw EContext3DException(Format(message, {ClassName()}));
    std::string text(ACode.begin(), ACode.end());
    if (pixel)
        text = WithFloatPrecision(std::move(text));
    const GLuint shader = glCreateShader(pixel ? GL_FRAGMENT_SHADER : GL_VERTEX_SHADER);
    const auto* source = text.c_str();
    const auto length = static_cast<GLint>(text.size());
    glShaderSource(shader, 1, &source, &length);
    glCompileShader(shader);
    GLint compiled = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
    if (!compiled) {
        // The log must be read before the shader is deleted, as it belongs to the shader object.
        Log::d(ShaderLog(shader));
        glDeleteShader(shader);
        throw EContext3DException(Format(message, {ClassName()}));
    }
    std::string binary = ProgramBinaryOf(shader);
    glDeleteShader(shader);
    return binary;
}

// A subclass has to override this; the base has no answer and throws.
bool TCustomContextWindows::Valid() {
    throw Exception("Missing method: TCustomContextWindows.Valid()");
}

void TCustomContextWindows::SetWindowHandle(TWindowHandle AHandle) {
    FWindowHandle = AHandle;
}

// Does nothing once a context exists, a creation has failed, or shutdown has begun, so callers may
// call it freely. Only the attempt that fails raises; later calls return quietly with no context.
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
        // The holder keeps its own copy of the handle, so ReleaseDC gets the window the device
        // context came from even if SetWindowHandle is called later.
        made->FHWND = FWindowHandle;
        if (Gl::HGLRC current = Gl::wglGetCurrentContext()) {
            made->FContext = current;
        } else {
            made->FHDC = Gl::GetDC(made->FHWND);
            if (!made->FHDC)
                Gl::RaiseLastOSError();
            // Set before the context is made, so that a failure in the next steps still lets the
            // holder's destructor release the device context.
            made->FOwnsContext = true;
            made->FContext = CreateRenderingContextVersion(made->FHDC, {TPixelFormatOption::opDoubleBuffered},
                                                           GraphicsSettings);
            // The GL queries below need a current context.
            if (!Gl::wglMakeCurrent(made->FHDC, made->FContext))
                Gl::RaiseLastOSError();
        }
        Log::d(GlText(GL_VENDOR));
        Log::d(GlText(GL_RENDERER));
        Log::d(GlText(GL_VERSION));
        Log::v(GlText(GL_EXTENSIONS));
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
    // Published only after every step has succeeded. The list owns the holder; this plain pointer
    // stays good because moving the unique_ptr does not move the object.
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
    // The pointer is cleared and shutdown set before the holder is freed, so nothing can reach the
    // dying context or create a replacement.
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

// Frees the holder but leaves its empty slot in the list, which is why ClearSharedContexts looks
// for non-null entries.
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
    // Must come before AfterConstruction, which may create the shared context on this handle.
    SetWindowHandle(AParent);
}

void TContextOpenGLWindows::AfterConstruction() {
    TCustomContextWindows::AfterConstruction();
    // A context drawing into a texture does not create the shared context here; Valid or
    // GetSharedContext does so on demand.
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

// Builds frame buffers only for a context with a texture: the default one draws into that texture,
// with a depth buffer if asked for. Errors are checked once, after both buffers are made.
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
    Log::v("Registering Vantrel3D TContextOpenGLWindows context ...");
    TContextManager::RegisterContext(ContextClassOf<TContextOpenGLWindows>(), true);
    Log::v("Vantrel3D TContextOpenGLWindows context registered");
}

void UnregisterContextClasses() {
    Log::v("Unregistering Vantrel3D TContextOpenGLWindows context...");
    TCustomContextWindows::DestroySharedContext();
    Log::v("Vantrel3D TContextOpenGLWindows context unregistered");
}

void InitializeContextWindows() {
    RegisterContextClasses();
}

void FinalizeContextWindows() {
    UnregisterContextClasses();
    // Comes after unregistering, which has already emptied the shared holder's slot; this frees
    // any other holders and the list itself.
    TCustomContextWindows::ClearSharedContexts();
}

} // namespace Vantrel
