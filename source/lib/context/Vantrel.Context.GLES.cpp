#include "lib/context/Vantrel.Context.GLES.h"

#include "lib/context/Vantrel.Context.Shader.h"
#include "lib/context/Vantrel.Context.Types.OpenGL.h"
#include "platform/gl/Platform.Gl.h"
#include "platform/gl/Platform.GlState.h"
#include "platform/runtime/Platform.Log.h"
#include "platform/runtime/Platform.SysUtils.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

namespace Vantrel {

using namespace Platform;
using Platform::Gl::CurrentState;

PLATFORM_IMPLEMENT_CLASS(TVantrelContextOpenGLES, "Vantrel.Context.GLES") {}

namespace {

bool GlCurrent() {
    return Gl::wglGetCurrentContext() != nullptr;
}

std::string GlString(GLenum AName) {
    if (!GlCurrent())
        return {};
    const auto* text = reinterpret_cast<const char*>(glGetString(AName));
    return text ? std::string(text) : std::string();
}

long long ErrorArg(std::uint32_t AError) {
    return static_cast<long long>(AError);
}

void RaiseIfErrors(TVantrelContext* AContext, const char* AMethod) {
    if (OpenGL_HasErrors())
        RaiseContextExceptionFmt(AContext, SContextMethodError, {std::string(AMethod)});
}

// The same after a call of a frame: nothing is read while the frame checks are off.
void RaiseIfFrameErrors(TVantrelContext* AContext, const char* AMethod) {
    if (OpenGL_FrameHasErrors())
        RaiseContextExceptionFmt(AContext, SContextMethodError, {std::string(AMethod)});
}

Gl::TGlBlendEquation EquationOf(const TBlendSetting& ASetting) {
    return {TBlendEquationFuncHelper::ToValue(ASetting.Func),
            TBlendEquationFuncHelper::ToValue(ASetting.AlphaFunc)};
}

Gl::TGlBlendFunc FuncOf(const TBlendSetting& ASetting) {
    return {
        TBlendFactorHelper::ToValue(ASetting.ColorSource), TBlendFactorHelper::ToValue(ASetting.ColorDest),
        TBlendFactorHelper::ToValue(ASetting.AlphaSource), TBlendFactorHelper::ToValue(ASetting.AlphaDest)};
}

void SetDepthTest(bool AOn) {
    CurrentState().SetEnabled(GL_DEPTH_TEST, AOn);
    if (AOn)
        CurrentState().DepthFunc(GL_LEQUAL);
}

void SetColorWrite(bool AOn) {
    CurrentState().ColorMask({AOn, AOn, AOn, AOn});
}

void SetCulling(bool ABackFaces) {
    auto& state = CurrentState();
    state.FrontFace(GL_CW);
    state.CullFace(ABackFaces ? GL_BACK : GL_FRONT);
    state.Enable(GL_CULL_FACE);
}

bool IsVolume(TVantrelTextureKind AKind) {
    return AKind == TVantrelTextureKind::Texture3D || AKind == TVantrelTextureKind::ImageTexture3D ||
           AKind == TVantrelTextureKind::Array2D;
}

// What the context needs of a texture: an engine texture's settings, or those of a plain
// platform texture (2D on unit 0, repeated, RGBA8 stored, BGRA bytes transferred).
struct TTextureSettings {
    TVantrelTexture* Engine = nullptr;
    TVantrelTextureKind Kind = TVantrelTextureKind::Texture2D;
    unsigned Unit = 0;
    GLenum Target = GL_TEXTURE_2D;
    GLenum Binding = GL_TEXTURE_BINDING_2D;
    int Depth = 0;
    TVantrelTextureWrap WrapS = TVantrelTextureWrap::Repeated;
    TVantrelTextureWrap WrapT = TVantrelTextureWrap::Repeated;
    TVantrelTextureWrap WrapR = TVantrelTextureWrap::Repeated;
    TTextureStyles Styles;
    TOpenGLTextureFormat GlFormat{};
    int BytesPerPixel = 0;

    explicit TTextureSettings(TTexture* ATexture) {
        Engine = dynamic_cast<TVantrelTexture*>(ATexture);
        Styles = ATexture->Style();
        if (Engine) {
            Kind = static_cast<int>(Engine->Kind()) <= static_cast<int>(TVantrelTextureKind::Array2D)
                       ? Engine->Kind()
                       : TVantrelTextureKind::Texture2D;
            Unit = TextureUnitEnum(std::max(Engine->TextureUnit(), 0)) - GL_TEXTURE0;
            Depth = std::max(Engine->Depth(), 1);
            WrapS = Engine->WrapS();
            WrapT = Engine->WrapT();
            WrapR = Engine->WrapR();
            Styles = Styles + Engine->StyleEx();
            GlFormat = GetOpenGLTextureFormat(*Engine);
        } else {
            GlFormat = GetOpenGLTextureFormat(TPixelFormatEx::RGBA8, TPixelFormatEx::BGRA, dtUnsignedByte);
        }
        Target = TextureTargetOf(Kind);
        Binding = TextureBindingOf(Kind);
        // Only a cube map keeps mipmaps while it is a render target.
        if (Kind != TVantrelTextureKind::CubeMap && Styles.Contains(TTextureStyle::RenderTarget))
            Styles.Exclude(TTextureStyle::MipMaps);
        BytesPerPixel = TransferBytesPerPixel(GlFormat.Format, GlFormat.Type);
    }

    // Wraps, border colour, filtering and the cube map's levels of the bound texture.
    void Apply(const TVantrelContextOpenGLESClass& AClass, TTexture* ATexture) const {
        glTexParameteri(Target, GL_TEXTURE_WRAP_S,
                        static_cast<GLint>(TVantrelTextureWrapHelper::ToValue(WrapS)));
        glTexParameteri(Target, GL_TEXTURE_WRAP_T,
                        static_cast<GLint>(TVantrelTextureWrapHelper::ToValue(WrapT)));
        if (IsVolume(Kind))
            glTexParameteri(Target, GL_TEXTURE_WRAP_R,
                            static_cast<GLint>(TVantrelTextureWrapHelper::ToValue(WrapR)));
        if (Engine) {
            const TAlphaColorF& border = Engine->BorderColor();
            const GLfloat color[4] = {border.R, border.G, border.B, border.A};
            glTexParameterfv(Target, GL_TEXTURE_BORDER_COLOR, color);
        }
        AClass.PlatformSetTextureFiltering(ATexture, Styles, Target,
                                           static_cast<std::int32_t>(GlFormat.InternalFormat));
        if (Kind == TVantrelTextureKind::CubeMap) {
            glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_BASE_LEVEL, 0);
            glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAX_LEVEL, 9);
            if (const std::uint32_t error = OpenGL_GetErrorFlags())
                throw Exception(Format("failed to create texture storage for cubemap @%d (error = %d)",
                                       {static_cast<long long>(ATexture->Handle()), ErrorArg(error)}));
        }
    }

    // The detail of a failed creation or upload.
    std::string Describe(const TTexture* ATexture, std::uint32_t AError) const {
        if (Engine)
            return Format("%s (Error = %d) internal-format=%s, format=%s, type=%s",
                          {ATexture->ClassName(), ErrorArg(AError),
                           TPixelFormatExHelper::ToString(Engine->Components()),
                           TPixelFormatExHelper::ToString(Engine->Format()),
                           TVantrelTextureDataTypeHelper::ToString(Engine->DataType())});
        return Format("%s (Error = %d) internal-format=%d, format=%d",
                      {ATexture->ClassName(), ErrorArg(AError),
                       static_cast<long long>(GlFormat.InternalFormat),
                       static_cast<long long>(GlFormat.Format)});
    }
};

// The pixel state a texture operation set, undone however the operation ends.
struct TPixelStateScope {
    const TVantrelContextOpenGLESClass& Class;
    TPixelStateScope(const TVantrelContextOpenGLESClass& AClass, int AWidth, int AHeight, int ADepth,
                     int ABytes, int APitch)
        : Class(AClass) {
        Class.PlatformSetPixelState(AWidth, AHeight, ADepth, ABytes, APitch);
    }
    ~TPixelStateScope() { Class.PlatformUnsetPixelState(); }
    TPixelStateScope(const TPixelStateScope&) = delete;
    TPixelStateScope& operator=(const TPixelStateScope&) = delete;
};

} // namespace

// ---------------------------------------------------------------------------------------
// Class side

void TVantrelContextOpenGLESClass::DoInitializeTexture(TTexture* ATexture) const {
    try {
        if (!PlatformIsContextAvailable())
            throw Exception("TVantrelContextOpenGLES.CreateFromTexture failed - invalid context");
        if (!ATexture || ATexture->PixelFormat() == TPixelFormat::None)
            return;
        // An error left by unrelated calls must not be taken for this creation's, nor stop it.
        ClearStaleErrors("TVantrelContextOpenGLES.DoInitializeTexture");
        const TTextureSettings settings(ATexture);
        const int width = ATexture->Width();
        const int height = ATexture->Height();
        GLuint name = static_cast<GLuint>(ATexture->Handle());
        const bool made = name == 0;
        if (made)
            glGenTextures(1, &name);
        try {
            {
                TTextureBindingScope binding(settings.Target, settings.Binding, settings.Unit);
                binding.Bind(name);
                settings.Apply(*this, ATexture);
                const TOpenGLTextureFormat& f = settings.GlFormat;
                const auto internal = static_cast<GLint>(f.InternalFormat);
                {
                    TPixelStateScope pixels(*this, width, height, settings.Depth, settings.BytesPerPixel, 0);
                    switch (settings.Kind) {
                    case TVantrelTextureKind::CubeMap:
                        for (GLenum face = 0; face < 6; ++face)
                            glTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, 0, internal, width, height, 0,
                                         f.Format, f.Type, nullptr);
                        break;
                    case TVantrelTextureKind::Texture3D:
                    case TVantrelTextureKind::ImageTexture3D:
                    case TVantrelTextureKind::Array2D: {
                        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
                        const int levels = settings.Engine ? settings.Engine->MipMapLevels() : 0;
                        if (settings.Kind == TVantrelTextureKind::ImageTexture3D && levels > 1) {
                            // Each level half the one above, down to 1, so the chain is complete.
                            glTexParameteri(settings.Target, GL_TEXTURE_BASE_LEVEL, 0);
                            glTexParameteri(settings.Target, GL_TEXTURE_MAX_LEVEL, levels - 1);
                            for (int level = 0; level < levels; ++level)
                                glTexImage3D(settings.Target, level, internal, std::max(width >> level, 1),
                                             std::max(height >> level, 1),
                                             std::max(settings.Depth >> level, 1), 0, f.Format, f.Type,
                                             nullptr);
                        } else {
                            glTexImage3D(settings.Target, 0, internal, width, height, settings.Depth, 0,
                                         f.Format, f.Type, nullptr);
                        }
                        break;
                    }
                    default:
                        glTexImage2D(settings.Target, 0, internal, width, height, 0, f.Format, f.Type,
                                     nullptr);
                        break;
                    }
                    if (const std::uint32_t error = OpenGL_GetErrorFlags())
                        RaiseContextExceptionFmt(nullptr, SCannotCreateTexture,
                                                 {settings.Describe(ATexture, error)});
                }
                if (settings.Styles.Contains(TTextureStyle::MipMaps))
                    glGenerateMipmap(settings.Target);
            }
            if (const std::uint32_t error = OpenGL_GetErrorFlags())
                RaiseContextExceptionFmt(
                    nullptr, SCannotCreateTexture,
                    {Format("%s (Error = %d)", {ATexture->ClassName(), ErrorArg(error)})});
        } catch (...) {
            if (made)
                CurrentState().DeleteTextures(1, &name);
            throw;
        }
        ATexture->SetHandle(name);
    } catch (const std::exception& E) {
        TVantrelContext::WriteDiagnosticFile(E.what());
        throw;
    }
}

void TVantrelContextOpenGLESClass::DoUpdateTexture(TTexture* ATexture, const void* ABits, int APitch) const {
    if (!ATexture || !PlatformIsContextAvailable())
        return;
    ClearStaleErrors("TVantrelContextOpenGLES.DoUpdateTexture");
    const TTextureSettings settings(ATexture);
    const int width = ATexture->Width();
    const int height = ATexture->Height();
    {
        TTextureBindingScope binding(settings.Target, settings.Binding, settings.Unit);
        binding.Bind(static_cast<GLuint>(ATexture->Handle()));
        settings.Apply(*this, ATexture);
        if (!settings.Styles.Contains(TTextureStyle::RenderTarget)) {
            const TOpenGLTextureFormat& f = settings.GlFormat;
            const std::int64_t rowBytes = std::int64_t(settings.BytesPerPixel) * width;
            const void* pixels = ABits;
            int pitch = APitch;
            std::int64_t available = -1; // unknown: rows APitch bytes apart, as the caller says
            if (settings.Engine && settings.Engine->Buffer()) {
                // The bitmap's own buffer: tight rows in the transfer layout.
                pixels = settings.Engine->Buffer();
                pitch = 0;
                available = settings.Engine->BufferSize();
            } else if (pitch > 0) {
                available = std::int64_t(pitch) * height;
                if (rowBytes > pitch)
                    available = 0; // rows of the transfer layout would not fit the caller's rows
            }
            std::int64_t needed = rowBytes * height;
            if (IsVolume(settings.Kind))
                needed *= settings.Depth;
            if (settings.Kind == TVantrelTextureKind::ImageTexture3D) {
                // Shaders write image textures; nothing is uploaded to them.
            } else if (pixels && available >= 0 && available < needed) {
                Log::d(
                    "TVantrelContextOpenGLES.DoUpdateTexture: %s holds %d bytes, %d needed; nothing uploaded",
                    {ATexture->ClassName(), static_cast<long long>(available),
                     static_cast<long long>(needed)});
            } else if (pixels) {
                TPixelStateScope store(*this, width, height, IsVolume(settings.Kind) ? settings.Depth : 0,
                                       settings.BytesPerPixel, pitch);
                switch (settings.Kind) {
                case TVantrelTextureKind::CubeMap:
                    for (GLenum face = 0; face < 6; ++face)
                        glTexSubImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, 0, 0, 0, width, height,
                                        f.Format, f.Type, pixels);
                    break;
                case TVantrelTextureKind::Texture3D:
                case TVantrelTextureKind::Array2D:
                    glTexImage3D(settings.Target, 0, static_cast<GLint>(f.InternalFormat), width, height,
                                 settings.Depth, 0, f.Format, f.Type, pixels);
                    break;
                case TVantrelTextureKind::ImageTexture3D:
                    break;
                default:
                    glTexSubImage2D(settings.Target, 0, 0, 0, width, height, f.Format, f.Type, pixels);
                    break;
                }
                if (const std::uint32_t error = OpenGL_GetErrorFlags())
                    RaiseContextExceptionFmt(nullptr, SCannotUploadTexture,
                                             {settings.Describe(ATexture, error)});
            }
        }
        if (settings.Styles.Contains(TTextureStyle::MipMaps))
            glGenerateMipmap(settings.Target);
    }
    if (OpenGL_HasErrors())
        RaiseContextExceptionFmt(nullptr, SCannotUploadTexture, {ATexture->ClassName()});
}

void TVantrelContextOpenGLESClass::DoFinalizeTexture(TTexture* ATexture) const {
    if (!ATexture)
        return;
    const GLuint name = static_cast<GLuint>(ATexture->Handle());
    // The handle goes whatever GL answers.
    struct TForget {
        TTexture* Texture;
        ~TForget() { Texture->SetHandle(0); }
    } forget{ATexture};
    if (name == 0 || !PlatformIsContextAvailable())
        return;
    ClearStaleErrors("TVantrelContextOpenGLES.DoFinalizeTexture");
    CurrentState().DeleteTextures(1, &name);
    RaiseIfErrors(nullptr, "DoFinalizeTexture");
}

void TVantrelContextOpenGLESClass::PlatformSetTextureFiltering(TTexture* ATexture, TTextureStyles AStyles,
                                                               std::uint32_t ATarget,
                                                               std::int32_t AInternalFormat) const {
    const bool mipmaps = AStyles.Contains(TTextureStyle::MipMaps);
    if (TPixelFormatExHelper::IsIntegerTexture(std::int64_t(AInternalFormat))) {
        glTexParameteri(ATarget, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexParameteri(ATarget, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    } else {
        const bool magLinear = ATexture && ATexture->MagFilter() == TTextureFilter::Linear;
        const bool minLinear = ATexture && ATexture->MinFilter() == TTextureFilter::Linear;
        glTexParameteri(ATarget, GL_TEXTURE_MAG_FILTER, magLinear ? GL_LINEAR : GL_NEAREST);
        GLint min;
        if (mipmaps)
            min = minLinear ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_NEAREST;
        else
            min = minLinear ? GL_LINEAR : GL_NEAREST;
        glTexParameteri(ATarget, GL_TEXTURE_MIN_FILTER, min);
    }
    if (mipmaps) {
        glTexParameteri(ATarget, GL_TEXTURE_BASE_LEVEL, 0);
        glTexParameteri(ATarget, GL_TEXTURE_MAX_LEVEL, 16);
    }
}

void TVantrelContextOpenGLESClass::PlatformSetPixelState(int AWidth, int, int, int ABytesPerPixel,
                                                         int APitch) const {
    PushPixelStore();
    auto& state = CurrentState();
    const std::int64_t rowBytes = std::int64_t(AWidth) * ABytesPerPixel;
    int alignment = 1;
    int rowLength = 0;
    if (APitch > 0 && ABytesPerPixel > 0 && APitch != rowBytes) {
        if (APitch % ABytesPerPixel == 0) {
            rowLength = APitch / ABytesPerPixel;
        } else {
            // Rows padded to an alignment (3-byte pixels in 4-byte rows, ...).
            for (const int candidate : {4, 8, 2})
                if ((rowBytes + candidate - 1) / candidate * candidate == APitch) {
                    alignment = candidate;
                    break;
                }
        }
    }
    state.PixelStore(GL_UNPACK_ALIGNMENT, alignment);
    state.PixelStore(GL_UNPACK_ROW_LENGTH, rowLength);
}

void TVantrelContextOpenGLESClass::PlatformUnsetPixelState() const {
    PopPixelStore();
}

std::string TVantrelContextOpenGLESClass::PlatformGetVendorName() const {
    return GlString(GL_VENDOR);
}

std::string TVantrelContextOpenGLESClass::PlatformGetRendererName() const {
    return GlString(GL_RENDERER);
}

std::string TVantrelContextOpenGLESClass::PlatformGetVersion() const {
    return GlString(GL_VERSION);
}

std::string TVantrelContextOpenGLESClass::PlatformGetExtensionString() const {
    return GlString(GL_EXTENSIONS);
}

bool TVantrelContextOpenGLESClass::PlatformHasAnyErrors() const {
    std::uint64_t error = 0;
    return PlatformHasAnyErrors(error);
}

bool TVantrelContextOpenGLESClass::PlatformHasAnyErrors(std::uint64_t& AError) const {
    AError = GlCurrent() ? OpenGL_GetErrorFlags() : 0;
    return AError != 0;
}

namespace {

// A limit read when the context was first made current; 0 without one.
int Limit(int Gl::TGlLimits::*ALimit) {
    return GlCurrent() ? CurrentState().Capabilities().Limits.*ALimit : 0;
}

} // namespace

int TVantrelContextOpenGLESClass::PlatformMaxTextureSize() const {
    return PlatformIsContextAvailable() ? Limit(&Gl::TGlLimits::MaxTextureSize) : 0;
}

int TVantrelContextOpenGLESClass::PlatformMaxTexture3DSize() const {
    return PlatformIsContextAvailable() ? Limit(&Gl::TGlLimits::Max3DTextureSize) : 0;
}

int TVantrelContextOpenGLESClass::PlatformTextureUnitCount() const {
    return PlatformIsContextAvailable() ? Limit(&Gl::TGlLimits::MaxCombinedTextureImageUnits) : 0;
}

int TVantrelContextOpenGLESClass::PlatformMaxTextureImageUnits() const {
    return Limit(&Gl::TGlLimits::MaxTextureImageUnits);
}

int TVantrelContextOpenGLESClass::PlatformMaxVertexShaderUniformBlocks() const {
    return Limit(&Gl::TGlLimits::MaxVertexUniformBlocks);
}

int TVantrelContextOpenGLESClass::PlatformMaxFragmentShaderUniformBlocks() const {
    return Limit(&Gl::TGlLimits::MaxFragmentUniformBlocks);
}

int TVantrelContextOpenGLESClass::PlatformMaxUniformBlockSize() const {
    return Limit(&Gl::TGlLimits::MaxUniformBlockSize);
}

int TVantrelContextOpenGLESClass::PlatformMaxDrawBuffers() const {
    return Limit(&Gl::TGlLimits::MaxDrawBuffers);
}

TBlendSetting TVantrelContextOpenGLESClass::GetDefaultBlending() const {
    if (!TVantrelContext::FDefaultBlendingDetected) {
        try {
            TVantrelContext::FDefaultBlending = TBlendSetting::CreateForFMX();
            TVantrelContext::FDefaultBlendingDetected = true;
        } catch (const std::exception&) {
            TVantrelContext::FDefaultBlendingDetected = false;
        }
    }
    return TVantrelContext::FDefaultBlending;
}

// ---------------------------------------------------------------------------------------
// Construction

TVantrelContextOpenGLES::TVantrelContextOpenGLES(TTexture* ATexture, TMultisample AMultisample,
                                                 bool ADepthStencil)
    : TVantrelContext(ATexture, AMultisample, ADepthStencil) {
    // The very first context comes before the shared GL context: nothing is current to enable on.
    if (GlCurrent()) {
        CurrentState().Enable(GL_TEXTURE_3D);
        CurrentState().Enable(GL_TEXTURE_CUBE_MAP);
    }
    FPointOrigin = GL_UPPER_LEFT;
}

TVantrelContextOpenGLES::TVantrelContextOpenGLES(TWindowHandle AParent, int AWidth, int AHeight,
                                                 TMultisample AMultisample, bool ADepthStencil)
    : TVantrelContext(AParent, AWidth, AHeight, AMultisample, ADepthStencil) {
    FPointOrigin = GL_UPPER_LEFT;
}

// ---------------------------------------------------------------------------------------
// Value tables

std::uint32_t TVantrelContextOpenGLES::StencilOpValue(TStencilOp AValue) {
    switch (AValue) {
    case TStencilOp::Keep:
        return GL_KEEP;
    case TStencilOp::Zero:
        return GL_ZERO;
    case TStencilOp::Replace:
        return GL_REPLACE;
    case TStencilOp::Increase:
        return GL_INCR;
    case TStencilOp::Decrease:
        return GL_DECR;
    default:
        return GL_INVERT;
    }
}

std::uint32_t TVantrelContextOpenGLES::StencilOpExValue(TStencilOpEx AValue) {
    switch (AValue) {
    case TStencilOpEx::Zero:
        return GL_ZERO;
    case TStencilOpEx::Replace:
        return GL_REPLACE;
    case TStencilOpEx::Increase:
        return GL_INCR;
    case TStencilOpEx::Decrease:
        return GL_DECR;
    case TStencilOpEx::Invert:
        return GL_INVERT;
    case TStencilOpEx::IncreaseWrap:
        return GL_INCR_WRAP;
    case TStencilOpEx::DecreaseWrap:
        return GL_DECR_WRAP;
    default:
        return GL_KEEP;
    }
}

std::uint32_t TVantrelContextOpenGLES::StencilFuncValue(TStencilFunc AValue) {
    switch (AValue) {
    case TStencilFunc::Never:
        return GL_NEVER;
    case TStencilFunc::Less:
        return GL_LESS;
    case TStencilFunc::Lequal:
        return GL_LEQUAL;
    case TStencilFunc::Greater:
        return GL_GREATER;
    case TStencilFunc::Gequal:
        return GL_GEQUAL;
    case TStencilFunc::Equal:
        return GL_EQUAL;
    case TStencilFunc::NotEqual:
        return GL_NOTEQUAL;
    default:
        return GL_ALWAYS;
    }
}

// ---------------------------------------------------------------------------------------
// Context states

void TVantrelContextOpenGLES::DoSetContextState(TContextState AState) {
    if (FMultipleSetContextState > 0 || !IsContextAvailable())
        return;
    auto& state = CurrentState();
    switch (AState) {
    case TContextState::csZTestOn:
        SetDepthTest(true);
        break;
    case TContextState::csZTestOff:
        SetDepthTest(false);
        break;
    case TContextState::csZWriteOn:
        state.DepthMask(true);
        break;
    case TContextState::csZWriteOff:
        state.DepthMask(false);
        break;
    case TContextState::csAlphaBlendOn:
        state.SetBlendEnabled(true);
        break;
    case TContextState::csAlphaBlendOff:
        state.SetBlendEnabled(false);
        break;
    case TContextState::csStencilOn:
        state.Enable(GL_STENCIL_TEST);
        break;
    case TContextState::csStencilOff:
        state.Disable(GL_STENCIL_TEST);
        break;
    case TContextState::csColorWriteOn:
        SetColorWrite(true);
        break;
    case TContextState::csColorWriteOff:
        SetColorWrite(false);
        break;
    case TContextState::csScissorOn:
        state.Enable(GL_SCISSOR_TEST);
        break;
    case TContextState::csScissorOff:
        state.Disable(GL_SCISSOR_TEST);
        break;
    case TContextState::csFrontFace:
        SetCulling(true);
        break;
    case TContextState::csBackFace:
        SetCulling(false);
        break;
    case TContextState::csAllFace:
        state.Disable(GL_CULL_FACE);
        break;
    default:
        break;
    }
}

void TVantrelContextOpenGLES::DoSetContextStates(const TContextStates& AStates) {
    if (!IsContextAvailable())
        return;
    using S = TContextState;
    auto& state = CurrentState();
    // Of each pair, the "off" member wins; a pair with neither member stays as it is.
    if (AStates.Contains(S::csZWriteOff))
        state.DepthMask(false);
    else if (AStates.Contains(S::csZWriteOn))
        state.DepthMask(true);
    if (AStates.Contains(S::csZTestOff))
        SetDepthTest(false);
    else if (AStates.Contains(S::csZTestOn))
        SetDepthTest(true);
    if (AStates.Contains(S::csAlphaBlendOff))
        state.SetBlendEnabled(false);
    else if (AStates.Contains(S::csAlphaBlendOn))
        state.SetBlendEnabled(true);
    if (AStates.Contains(S::csStencilOff))
        state.Disable(GL_STENCIL_TEST);
    else if (AStates.Contains(S::csStencilOn))
        state.Enable(GL_STENCIL_TEST);
    if (AStates.Contains(S::csColorWriteOff))
        SetColorWrite(false);
    else if (AStates.Contains(S::csColorWriteOn))
        SetColorWrite(true);
    if (AStates.Contains(S::csScissorOff))
        state.Disable(GL_SCISSOR_TEST);
    else if (AStates.Contains(S::csScissorOn))
        state.Enable(GL_SCISSOR_TEST);
    if (AStates.Contains(S::csFrontFace) || AStates.Contains(S::csBackFace))
        SetCulling(AStates.Contains(S::csFrontFace));
    else if (AStates.Contains(S::csAllFace))
        state.Disable(GL_CULL_FACE);
}

// ---------------------------------------------------------------------------------------
// Stencil

void TVantrelContextOpenGLES::DoSetStencilOp(TStencilOp AFail, TStencilOp AZFail, TStencilOp AZPass) {
    if (!IsContextAvailable())
        return;
    ClearStaleFrameErrors("TVantrelContextOpenGLES.DoSetStencilOp");
    CurrentState().StencilOp(GL_FRONT_AND_BACK,
                             {StencilOpValue(AFail), StencilOpValue(AZFail), StencilOpValue(AZPass)});
    RaiseIfFrameErrors(this, "DoSetStencilOp");
}

void TVantrelContextOpenGLES::DoSetStencilFunc(TStencilFunc AFunc, std::uint32_t ARef, std::uint32_t AMask) {
    if (!IsContextAvailable())
        return;
    ClearStaleFrameErrors("TVantrelContextOpenGLES.DoSetStencilFunc");
    CurrentState().StencilFunc(GL_FRONT_AND_BACK, {StencilFuncValue(AFunc), static_cast<GLint>(ARef), AMask});
    RaiseIfFrameErrors(this, "DoSetStencilFunc");
}

void TVantrelContextOpenGLES::DoSetTwoSidedRendering(TStencilOpEx AFrontFail, TStencilOpEx AFrontZFail,
                                                     TStencilOpEx AFrontZPass, TStencilOpEx ABackFail,
                                                     TStencilOpEx ABackZFail, TStencilOpEx ABackZPass,
                                                     std::uint32_t AFrontMask, std::uint32_t ABackMask) {
    if (!IsContextAvailable())
        return;
    auto& state = CurrentState();
    const bool extension = state.Capabilities().Extensions.StencilTwoSideEXT;
    if (UseStencilTwoSideEXT && extension) {
        state.Enable(GL_STENCIL_TEST_TWO_SIDE_EXT);
        glActiveStencilFaceEXT(GL_BACK);
        glStencilOp(StencilOpExValue(ABackFail), StencilOpExValue(ABackZFail), StencilOpExValue(ABackZPass));
        glStencilMask(ABackMask);
        glActiveStencilFaceEXT(GL_FRONT);
        glStencilOp(StencilOpExValue(AFrontFail), StencilOpExValue(AFrontZFail),
                    StencilOpExValue(AFrontZPass));
        glStencilMask(AFrontMask);
        state.ForgetStencil();
        return;
    }
    // The core per-face state; the extension's own back face must not stand in for it.
    if (extension)
        state.Disable(GL_STENCIL_TEST_TWO_SIDE_EXT);
    state.StencilOp(
        GL_BACK, {StencilOpExValue(ABackFail), StencilOpExValue(ABackZFail), StencilOpExValue(ABackZPass)});
    state.StencilMask(GL_BACK, ABackMask);
    state.StencilOp(GL_FRONT, {StencilOpExValue(AFrontFail), StencilOpExValue(AFrontZFail),
                               StencilOpExValue(AFrontZPass)});
    state.StencilMask(GL_FRONT, AFrontMask);
}

// ---------------------------------------------------------------------------------------
// Blending

int TVantrelContextOpenGLES::BlendBufferCount() {
    int count = std::min<int>(FMaxDrawBuffers, VANTREL_MAX_BLEND_SETTINGS);
    if (GlCurrent())
        count = std::min<int>(count, static_cast<int>(CurrentState().BlendDrawBufferCount()));
    return count;
}

void TVantrelContextOpenGLES::ApplyBlending(unsigned ADrawBuffer, const TBlendSetting& ASetting) {
    auto& state = CurrentState();
    state.SetBlendEnabled(ADrawBuffer, ASetting.Enabled);
    if (ASetting.Enabled && IsContextAvailable()) {
        state.BlendEquation(ADrawBuffer, EquationOf(ASetting));
        state.BlendFunc(ADrawBuffer, FuncOf(ASetting));
    }
}

void TVantrelContextOpenGLES::SetGlobalBlending(const TBlendSetting& ASetting) {
    DisableBlendingBuffers();
    auto& state = CurrentState();
    state.SetBlendEnabled(ASetting.Enabled);
    FBlendingBuffers[0] = ASetting;
    if (!IsContextAvailable())
        return;
    ClearStaleFrameErrors("TVantrelContextOpenGLES.SetGlobalBlending");
    const Gl::TGlBlendEquation equation = EquationOf(ASetting);
    const Gl::TGlBlendFunc func = FuncOf(ASetting);
    state.BlendEquation(equation);
    state.BlendFunc(func);
    if (const std::uint32_t error = OpenGL_FrameErrorFlags())
        Log::d("(TVantrelContextOpenGLES.SetGlobalBlending failed: %d, %d: %d > %d, %d > %d (Error = %d)",
               {static_cast<long long>(equation.Rgb), static_cast<long long>(equation.Alpha),
                static_cast<long long>(func.SrcRgb), static_cast<long long>(func.DstRgb),
                static_cast<long long>(func.SrcAlpha), static_cast<long long>(func.DstAlpha),
                ErrorArg(error)});
}

void TVantrelContextOpenGLES::SetBlendingByIndex(int AIndex, const TBlendSetting& ASetting) {
    if (AIndex < 0 || AIndex >= VANTREL_MAX_BLEND_SETTINGS)
        return;
    const int count = BlendBufferCount();
    if (count <= 0 || AIndex >= count) {
        FBlendingBuffers[static_cast<std::size_t>(AIndex)] = TBlendSetting::Create(false);
        return;
    }
    FBlendingBuffers[static_cast<std::size_t>(AIndex)] = ASetting;
    ApplyBlending(static_cast<unsigned>(AIndex), ASetting);
}

void TVantrelContextOpenGLES::EnableBlendingBuffers() {
    std::memset(FBlendingBuffers.data(), 0, sizeof(FBlendingBuffers));
    const TBlendSetting setting = TBlendSetting::Create(true);
    for (int i = 0; i < BlendBufferCount(); ++i)
        FBlendingBuffers[static_cast<std::size_t>(i)] = setting;
    auto& state = CurrentState();
    state.SetBlendEnabled(true);
    state.BlendEquation(EquationOf(setting));
    state.BlendFunc(FuncOf(setting));
}

void TVantrelContextOpenGLES::DisableBlendingBuffers() {
    std::memset(FBlendingBuffers.data(), 0, sizeof(FBlendingBuffers));
    for (int i = 0; i < BlendBufferCount(); ++i)
        SetBlendingByIndex(i, TBlendSetting::Create(false));
    CurrentState().SetBlendEnabled(false);
}

// ---------------------------------------------------------------------------------------
// Fixed-function state

void TVantrelContextOpenGLES::DoSetPolygonOffsetFill(TPolygonOffsetFill AMode, float AFactor, float AUnits) {
    if (AMode == pofOffsetFillOn) {
        CurrentState().Enable(GL_POLYGON_OFFSET_FILL);
        CurrentState().PolygonOffset(AFactor, AUnits);
    } else {
        CurrentState().Disable(GL_POLYGON_OFFSET_FILL);
    }
}

void TVantrelContextOpenGLES::DoSetSmoothMode(const TSmoothSetting& ASetting) {
    FSmoothTargets = ASetting.Targets;
    auto& state = CurrentState();
    state.SetEnabled(GL_POINT_SMOOTH, ASetting.Targets.Contains(stPoints));
    state.SetEnabled(GL_LINE_SMOOTH, ASetting.Targets.Contains(stLines));
    state.SetEnabled(GL_POLYGON_SMOOTH, ASetting.Targets.Contains(stPolygons));
}

void TVantrelContextOpenGLES::DoSetPointSprites(bool AEnabled) {
    auto& state = CurrentState();
    if (!AEnabled) {
        state.Disable(GL_POINT_SPRITE);
        return;
    }
    state.Enable(GL_PROGRAM_POINT_SIZE);
    glTexEnvi(GL_POINT_SPRITE, GL_COORD_REPLACE, GL_TRUE);
    glPointParameterf(GL_POINT_SIZE_MIN, FPointSizeMin);
    glPointParameterf(GL_POINT_SIZE_MAX, FPointSizeMax);
    glPointParameterf(GL_POINT_FADE_THRESHOLD_SIZE, FPointThreshold);
    glPointParameteri(GL_POINT_SPRITE_COORD_ORIGIN, FPointOrigin);
    state.Enable(GL_POINT_SPRITE);
}

void TVantrelContextOpenGLES::DoSetPointSpriteTextureMode() {
    glTexEnvi(GL_POINT_SPRITE, GL_COORD_REPLACE, GL_TRUE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

void TVantrelContextOpenGLES::SetFlatShading() {
    glShadeModel(GL_FLAT);
}

void TVantrelContextOpenGLES::SetSmoothShading() {
    glShadeModel(GL_SMOOTH);
}

std::uint32_t TVantrelContextOpenGLES::GetMemoryBarrierBitValue(TMemoryBarrierFlag AFlag) {
    static constexpr std::uint32_t BITS[] = {0x1,   0x2,   0x4,   0x8,   0x20,   0x40,  0x80,
                                             0x100, 0x200, 0x400, 0x800, 0x1000, 0x2000};
    const auto index = static_cast<std::size_t>(AFlag);
    return index < std::size(BITS) ? BITS[index] : 0;
}

void TVantrelContextOpenGLES::SetMemoryBarrierBits(TMemoryBarrierFlags AFlags) {
    glMemoryBarrier(GetMemoryBarrierValue(AFlags));
}

void TVantrelContextOpenGLES::SetMemoryBarrierBit(TMemoryBarrierFlag AFlag) {
    glMemoryBarrier(GetMemoryBarrierBitValue(AFlag));
}

void TVantrelContextOpenGLES::FetchMemoryBarrierBit() {
    glMemoryBarrier(GL_TEXTURE_FETCH_BARRIER_BIT);
}

// ---------------------------------------------------------------------------------------
// Viewport and projection

void TVantrelContextOpenGLES::StorePreviousContextSize() {
    GetContextSize(FOldViewport);
}

void TVantrelContextOpenGLES::GetContextSize(TVantrelContextSize& ASize) {
    if (const auto known = CurrentState().ViewportValue()) {
        ASize = {known->X, known->Y, known->Width, known->Height};
        return;
    }
    GLint viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    ASize = {viewport[0], viewport[1], viewport[2], viewport[3]};
}

void TVantrelContextOpenGLES::SetContextSize(int AX, int AY, int AWidth, int AHeight) {
    CurrentState().Viewport(AX, AY, AWidth, AHeight);
}

void TVantrelContextOpenGLES::SetContextSize(const TVantrelContextSize& ASize) {
    SetContextSize(ASize.X, ASize.Y, ASize.Width, ASize.Height);
}

void TVantrelContextOpenGLES::BeginOrtho(float ALeft, float ATop, float ARight, float ABottom, float ANear,
                                         float AFar) {
    glOrtho(ALeft, ARight, ABottom, ATop, ANear, AFar);
}

void TVantrelContextOpenGLES::BeginOrtho(const TOrthographicData& AData) {
    BeginOrtho(AData.Left, AData.Top, AData.Right, AData.Bottom, AData.Near, AData.Far);
}

void TVantrelContextOpenGLES::DrawScreenRectangle(const TAlphaColorF& AColor) {
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glOrtho(0, 1, 1, 0, 0, 1);
    glColor4f(AColor.R, AColor.G, AColor.B, AColor.A);
    glBegin(GL_QUADS);
    glVertex2f(0, 0);
    glVertex2f(0, 1);
    glVertex2f(1, 1);
    glVertex2f(1, 0);
    glEnd();
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
}

// ---------------------------------------------------------------------------------------
// Clears

namespace {

// The depth write mask a clear puts back: the one the state knows, else the driver's.
bool DepthWriteMask(const Gl::TGlState& AState) {
    if (const auto known = AState.Raster().DepthMask)
        return *known;
    GLboolean value = GL_TRUE;
    glGetBooleanv(GL_DEPTH_WRITEMASK, &value);
    return value == GL_TRUE;
}

} // namespace

void TVantrelContextOpenGLES::DoClear(TClearTargets ATarget, TAlphaColor AColor, float ADepth,
                                      std::uint32_t AStencil) {
    if (!IsContextAvailable())
        return;
    ClearStaleFrameErrors("TVantrelContextOpenGLES.DoClear");
    GLbitfield mask = 0;
    auto& state = CurrentState();
    bool depthWrite = true;
    const bool depth = FDepthStencil && ATarget.Contains(TClearTarget::Depth);
    if (depth) {
        depthWrite = DepthWriteMask(state);
        state.DepthMask(true);
        glClearDepth(ADepth);
        mask |= GL_DEPTH_BUFFER_BIT;
    }
    if (FDepthStencil && ATarget.Contains(TClearTarget::Stencil)) {
        glClearStencil(static_cast<GLint>(AStencil));
        mask |= GL_STENCIL_BUFFER_BIT;
    }
    if (ATarget.Contains(TClearTarget::Color)) {
        const TAlphaColorF color = TAlphaColorF::Create(AColor);
        glClearColor(color.R, color.G, color.B, color.A);
        mask |= GL_COLOR_BUFFER_BIT;
    }
    glClear(mask);
    std::uint32_t error = OpenGL_FrameErrorFlags();
    // The depth mask is put back also when the clear failed.
    if (depth)
        state.DepthMask(depthWrite);
    error |= OpenGL_FrameErrorFlags();
    if (error)
        RaiseContextExceptionFmt(this, SContextMethodError,
                                 {Format("DoClear (Error = %d)", {ErrorArg(error)})});
}

void TVantrelContextOpenGLES::DoClearEx(TRenderTargets ATargets, TAlphaColor AColor, float ADepth,
                                        std::uint32_t AStencil) {
    if (!IsContextAvailable())
        return;
    ClearStaleFrameErrors("TVantrelContextOpenGLES.DoClearEx");
    GLbitfield mask = 0;
    auto& state = CurrentState();
    bool depthWrite = true;
    const bool depth = FDepthStencil && ATargets.Contains(TRenderTarget::Depth);
    if (depth) {
        depthWrite = DepthWriteMask(state);
        state.DepthMask(true);
        glClearDepth(ADepth);
        mask |= GL_DEPTH_BUFFER_BIT;
    }
    if (FDepthStencil && ATargets.Contains(TRenderTarget::Stencil)) {
        glClearStencil(static_cast<GLint>(AStencil));
        mask |= GL_STENCIL_BUFFER_BIT;
    }
    if (ATargets.Contains(TRenderTarget::Color_0)) {
        const TAlphaColorF color = TAlphaColorF::Create(AColor);
        glClearColor(color.R, color.G, color.B, color.A);
        mask |= GL_COLOR_BUFFER_BIT;
    }
    glClear(mask);
    if (depth)
        state.DepthMask(depthWrite);
    if (const std::uint32_t error = OpenGL_FrameErrorFlags())
        RaiseContextExceptionFmt(this, "error in context method \"%s\" (error = %d)",
                                 {"DoClearEx", ErrorArg(error)});
}

void TVantrelContextOpenGLES::DoClearBufferFloat(int ABuffer, const TAlphaColorF& AValues) {
    const GLfloat values[4] = {AValues.R, AValues.G, AValues.B, AValues.A};
    glClearBufferfv(GL_COLOR, ABuffer, values);
}

// ---------------------------------------------------------------------------------------
// Copies

void TVantrelContextOpenGLES::DoCopyToBits(void* ABits, int APitch, const TRect& ARect) {
    try {
        if (!Valid() || !FDefaultFrameBuf)
            return;
        const TTexture* target = FDefaultFrameBuf->GetTextureByRenderTarget(TRenderTarget::Color_0);
        const int width = target ? target->Width() : FWidth;
        const int height = target ? target->Height() : FHeight;
        if (width != FWidth || height != FHeight)
            throw EAbort(Format("context default framebuffer size is not equal to context size: "
                                "width=%d<>%d, height=%d<>%d",
                                {width, FWidth, height, FHeight}));
        if (width != ARect.Width() || height != ARect.Height())
            throw EAbort(Format("context default framebuffer size is not equal to destination render size: "
                                "width=%d<>%d, height=%d<>%d",
                                {width, ARect.Width(), height, ARect.Height()}));
        const int bytes = PixelFormatExBytes[static_cast<std::size_t>(TPixelFormatEx::RGBA8)];
        const std::size_t rowBytes = std::size_t(width) * std::size_t(bytes);
        if (!ABits || APitch < static_cast<int>(rowBytes))
            throw EAbort(Format("destination rows of %d bytes cannot take %d bytes",
                                {APitch, static_cast<long long>(rowBytes)}));
        if (width <= 0 || height <= 0)
            return;
        ClearStaleFrameErrors("TVantrelContextOpenGLES.DoCopyToBits");
        FDefaultFrameBuf->Bind(this);
        struct TUnbind {
            TVantrelContextOpenGLES* Self;
            ~TUnbind() { Self->FDefaultFrameBuf->Unbind(Self); }
        } unbind{this};
        auto* destination = static_cast<std::uint8_t*>(ABits);
        PushPixelStore();
        if (UsePackInvert && CurrentState().Capabilities().Extensions.PackInvertMESA && APitch % bytes == 0) {
            // The driver writes the rows top to bottom straight into the destination's rows.
            CurrentState().PixelStore(GL_PACK_ROW_LENGTH, APitch / bytes);
            glPixelStorei(GL_PACK_INVERT_MESA, GL_TRUE);
            glReadPixels(0, 0, width, height, GL_BGRA, GL_UNSIGNED_BYTE, destination);
            glPixelStorei(GL_PACK_INVERT_MESA, GL_FALSE);
            PopPixelStore();
        } else {
            FReadBack.resize(rowBytes * std::size_t(height));
            glReadPixels(0, 0, width, height, GL_BGRA, GL_UNSIGNED_BYTE, FReadBack.data());
            PopPixelStore();
            // GL's rows run bottom to top.
            for (int i = 0; i < height; ++i)
                std::memcpy(destination + std::ptrdiff_t(APitch) * (height - 1 - i),
                            FReadBack.data() + rowBytes * std::size_t(i), rowBytes);
        }
        RaiseIfFrameErrors(this, "DoCopyToBits");
    } catch (const std::exception& E) {
        Log::d("TVantrelContextOpenGLES.DoCopyToBits: %s", {std::string(E.what())});
    }
}

void TVantrelContextOpenGLES::DoCopyToBitmap(TBitmap* ABitmap, const TRect& ARect) {
    auto* surface = dynamic_cast<TTextureBitmap*>(ABitmap);
    if (!surface || !TTextureBitmap::CanvasNeedsGPUSurface() || !Texture()) {
        TVantrelContext::DoCopyToBitmap(ABitmap, ARect);
        return;
    }
    // The bitmap lives on a GPU canvas of this GL context: its surface texture takes the pixels,
    // copied on the GPU through a context drawing into that surface.
    TTexture* target = surface->Texture();
    if (target->Handle() == 0)
        target->Initialize();
    TObjectPtr<TContext3D> made = TContextManager::CreateFromTexture(target, TMultisample::None, false);
    auto* destination = dynamic_cast<TVantrelContext*>(made.get());
    if (!destination) {
        TVantrelContext::DoCopyToBitmap(ABitmap, ARect);
        return;
    }
    const int left = std::max(ARect.Left, 0), top = std::max(ARect.Top, 0);
    const int right = std::min(ARect.Right, Width()), bottom = std::min(ARect.Bottom, Height());
    {
        TTextureBindingScope binding(GL_TEXTURE_2D, GL_TEXTURE_BINDING_2D);
        destination->BindDefaultBuffer();
        try {
            destination->Clear({TClearTarget::Color}, 0, 1, 0);
            binding.Bind(static_cast<GLuint>(target->Handle()));
            BindDefaultBuffer();
            try {
                if (right > left && bottom > top) {
                    int destinationY = ARect.Top, sourceY = top;
                    const auto* engine = dynamic_cast<const TVantrelTexture*>(Texture());
                    const bool renderTarget =
                        Texture()->Style().Contains(TTextureStyle::RenderTarget) ||
                        (engine && engine->StyleEx().Contains(TTextureStyle::RenderTarget));
                    if (renderTarget &&
                        ContextClass()->Style().Contains(TContextStyle::RenderTargetFlipped)) {
                        destinationY = destination->Height() - bottom;
                        sourceY = Height() - bottom;
                    }
                    glCopyTexSubImage2D(GL_TEXTURE_2D, 0, ARect.Left, destinationY, left, sourceY,
                                        right - left, bottom - top);
                }
            } catch (...) {
                UnbindDefaultBuffer();
                throw;
            }
            UnbindDefaultBuffer();
        } catch (...) {
            destination->UnbindDefaultBuffer();
            throw;
        }
        destination->UnbindDefaultBuffer();
    }
    RaiseIfFrameErrors(this, "DoCopyToBitmap");
}

// ---------------------------------------------------------------------------------------
// Shaders and uniforms

void TVantrelContextOpenGLESClass::DoInitializeShader(TContextShader* AShader) const {
    if (!AShader)
        return;
    CreateSharedContext();
    if (!PlatformIsContextAvailable())
        throw Exception("TVantrelContextOpenGLES.CreateFromTexture failed - invalid context");
    const TContextShaderSource* source = AShader->GetSourceByArch(PlatformGetShaderArch());
    if (!source || !source->IsDefined())
        source = AShader->GetSourceByArch(TContextShaderArch::GLSL);
    if (!source || !source->IsDefined())
        return;
    const auto kind = static_cast<TContextShaderKindEx>(AShader->Kind());
    const std::uint32_t type = kind == TContextShaderKindEx::VertexShader     ? GL_VERTEX_SHADER
                               : kind == TContextShaderKindEx::GeometryShader ? GL_GEOMETRY_SHADER
                                                                              : GL_FRAGMENT_SHADER;
    AShader->SetHandle(TVantrelContext::BuildShader(type, source->Code));
}

void TVantrelContextOpenGLESClass::DoFinalizeShader(TContextShader* AShader) const {
    if (!AShader)
        return;
    const std::uintptr_t handle = AShader->Handle();
    AShader->SetHandle(0);
    // A shader other stages share stays, with the programs linked from it.
    if (handle == 0 || TVantrelContext::ReleaseSharedShader(handle) || !PlatformIsContextAvailable())
        return;
    RemoveProgramsUsingShader(handle);
    glDeleteShader(static_cast<GLuint>(handle));
    if (OpenGL_HasErrors())
        RaiseContextExceptionFmt(nullptr, SContextMethodError, {std::string("DoFinalizeShader")});
}

namespace {

// The current program's variable of the name; nullptr without a program or such a variable.
const TContextShaderVariable* FindVariable(const std::string& AName) {
    const TShaderProgram* program = TVantrelContext::GetCurrentProgram();
    if (!program)
        return nullptr;
    const auto& variables = program->Variables();
    const auto it = variables.find(AName);
    return it == variables.end() ? nullptr : &it->second;
}

TContextShaderVariableKindEx KindOf(const TContextShaderVariable& AVariable) {
    return static_cast<TContextShaderVariableKindEx>(AVariable.Kind);
}

// A writer's GL errors name the variable; inside the form designer its failures are dropped.
template <class F> void WriteVariable(TVantrelContext* AContext, const std::string& AName, F&& AWrite) {
    try {
        const TContextShaderVariable* variable = FindVariable(AName);
        if (!variable)
            return;
        AWrite(*variable);
        if (OpenGL_FrameHasErrors())
            RaiseContextExceptionFmt(AContext, SShaderVariableNotFound, {AName});
    } catch (const Exception&) {
        if (!TVantrelContext::IsDesignTime())
            throw;
    }
}

} // namespace

void TVantrelContextOpenGLES::DoSetShaderVariable(const std::string& AName,
                                                  const std::vector<TVector3D>& AData) {
    WriteVariable(this, AName, [&](const TContextShaderVariable& AVariable) {
        if (AData.empty())
            return;
        const TVector3D& v = AData.front();
        switch (KindOf(AVariable)) {
        case TContextShaderVariableKindEx::Float:
            glUniform1f(AVariable.Index, v.X);
            break;
        case TContextShaderVariableKindEx::Float2:
            glUniform2f(AVariable.Index, v.X, v.Y);
            break;
        case TContextShaderVariableKindEx::Float3:
            glUniform3f(AVariable.Index, v.X, v.Y, v.Z);
            break;
        default: {
            static_assert(sizeof(TVector3D) == 4 * sizeof(float));
            const int count = std::min(static_cast<int>(AData.size()), AVariable.Size);
            if (count > 0)
                glUniform4fv(AVariable.Index, count, &AData.front().X);
            break;
        }
        }
    });
}

void TVantrelContextOpenGLES::DoSetShaderVariableMatrix(const std::string& AName, const TMatrix3D& AMatrix) {
    WriteVariable(this, AName, [&](const TContextShaderVariable& AVariable) {
        glUniformMatrix4fv(AVariable.Index, std::max(AVariable.Size, 1), GL_FALSE, &AMatrix.m11);
    });
}

void TVantrelContextOpenGLES::DoSetShaderVariableInt(const std::string& AName,
                                                     const std::vector<std::int32_t>& AValues) {
    WriteVariable(this, AName, [&](const TContextShaderVariable& AVariable) {
        if (AValues.empty())
            return;
        if (KindOf(AVariable) == TContextShaderVariableKindEx::Int4Byte)
            glUniform1i(AVariable.Index, AValues.front());
        else if (KindOf(AVariable) == TContextShaderVariableKindEx::Int4ByteArr)
            glUniform1iv(AVariable.Index, static_cast<GLsizei>(AValues.size()), AValues.data());
    });
}

void TVantrelContextOpenGLES::DoSetShaderVariable(const std::string& AName, TTexture* ATexture) {
    WriteVariable(this, AName, [&](const TContextShaderVariable& AVariable) {
        if (!ATexture)
            return;
        try {
            const int unit = AVariable.TextureUnit;
            TVantrelTextureKind kind = TVantrelTextureKind::Texture2D;
            auto* engine = dynamic_cast<TVantrelTexture*>(ATexture);
            if (engine) {
                engine->SetTextureUnit(unit);
                kind = engine->Kind();
            }
            const auto name = static_cast<GLuint>(ATexture->Handle());
            const unsigned glUnit = VantrelClass()->GetTextureByTextureIndex(unit) - GL_TEXTURE0;
            CurrentState().BindTexture(glUnit, TextureTargetOf(kind), name);
            glUniform1i(AVariable.Index, static_cast<GLint>(glUnit));
            // An image variable's value is an image unit: the volume goes to the unit the uniform
            // names, so that each image variable of a program writes its own volume.
            if (engine && kind == TVantrelTextureKind::ImageTexture3D && !engine->ImageAccessable())
                glBindImageTexture(glUnit, name, engine->CurrentMipMapLevel(), GL_TRUE, 0, GL_WRITE_ONLY,
                                   GL_RGBA8);
        } catch (const Exception& E) {
            RaiseContextExceptionFmt(this, "Failed to initialize texture: %s", {std::string(E.what())});
        }
    });
}

// ---------------------------------------------------------------------------------------
// Drawing

namespace {

struct TAttributeLayout {
    GLuint Location;
    GLint Components;
    GLenum Type;
    GLboolean Normalized;
};

// By the platform's vertex format; positions are set up on their own.
constexpr TAttributeLayout ATTRIBUTE_LAYOUTS[VertexFormatCount] = {
    {0, 3, GL_FLOAT, GL_FALSE},        {1, 3, GL_FLOAT, GL_FALSE},        {2, 4, GL_UNSIGNED_BYTE, GL_TRUE},
    {3, 4, GL_UNSIGNED_BYTE, GL_TRUE}, {4, 4, GL_UNSIGNED_BYTE, GL_TRUE}, {5, 4, GL_UNSIGNED_BYTE, GL_TRUE},
    {2, 4, GL_FLOAT, GL_FALSE},        {3, 4, GL_FLOAT, GL_FALSE},        {4, 4, GL_FLOAT, GL_FALSE},
    {5, 4, GL_FLOAT, GL_FALSE},        {6, 2, GL_FLOAT, GL_FALSE},        {7, 2, GL_FLOAT, GL_FALSE},
    {8, 2, GL_FLOAT, GL_FALSE},        {9, 2, GL_FLOAT, GL_FALSE},        {10, 3, GL_FLOAT, GL_FALSE},
    {11, 3, GL_FLOAT, GL_FALSE}};

constexpr GLuint INSTANCE_MATRIX_LOCATION = 12;
constexpr int INSTANCE_RECORD_BYTES = 64;
constexpr GLuint ATTRIBUTE_LOCATIONS = 16;

const void* At(std::uintptr_t ABase, std::uintptr_t AOffset) {
    return reinterpret_cast<const void*>(ABase + AOffset);
}

// A set's vertex array; its name goes back to GL with it while a context is current.
class TGlVertexArray final : public TVertexArrayObject {
public:
    using TVertexArrayObject::TVertexArrayObject;
    ~TGlVertexArray() override {
        if (Name() == 0 || !GlCurrent())
            return;
        const GLuint name = Name();
        CurrentState().DeleteVertexArrays(1, &name);
    }
};

// FNV-1a over the words that name a set's vertex layout.
class TLayoutKey {
public:
    void Add(std::uint64_t AValue) {
        for (int i = 0; i < 8; ++i) {
            FValue = (FValue ^ ((AValue >> (8 * i)) & 0xFF)) * 1099511628211ull;
        }
    }
    std::uint64_t Value() const { return FValue; }

private:
    std::uint64_t FValue = 14695981039346656037ull;
};

GLenum ModeOf(TVantrelPrimitivesKind AKind, bool& ASetsLineWidth) {
    ASetsLineWidth = false;
    switch (AKind) {
    case TVantrelPrimitivesKind::Points:
        return GL_POINTS;
    case TVantrelPrimitivesKind::Lines:
        ASetsLineWidth = true;
        return GL_LINES;
    case TVantrelPrimitivesKind::LineLoop:
        ASetsLineWidth = true;
        return GL_LINE_LOOP;
    case TVantrelPrimitivesKind::LineStrip:
        ASetsLineWidth = true;
        return GL_LINE_STRIP;
    case TVantrelPrimitivesKind::TriangleStrip:
        return GL_TRIANGLE_STRIP;
    case TVantrelPrimitivesKind::TriangleFan:
        return GL_TRIANGLE_FAN;
    default:
        return GL_TRIANGLES;
    }
}

} // namespace

// What one batch bound and made, so every way out can undo it.
struct TVantrelContextOpenGLES::TBatch {
    TMeshBufferObject* Cache = nullptr;
    IVantrelLayeredMaterial* Layered = nullptr;
    std::unique_ptr<TMemoryStream> Inflated;
    TBufferObject* PositionBuffer = nullptr;
    TBufferObject* AllBuffer = nullptr;
    bool StaticVerticesBound = false;
    // The byte size of the index buffer the set's vertex array holds; -1 when the indices are
    // bound for each draw.
    std::int64_t ArrayIndexBytes = -1;
    bool LayersStarted = false;
    // The attribute arrays this batch enabled; only these are disabled again.
    std::uint32_t EnabledAttributes = 0;
    bool BlendingWasOn = false;
    TBlendSettings SavedBlendings{};
};

void TVantrelContextOpenGLES::SetUpVertexSource(TBatch& ABatch, const void* AVertices,
                                                const TVertexDeclaration& ADeclaration, int AVertexSize) {
    auto& state = CurrentState();
    const auto clientBase = reinterpret_cast<std::uintptr_t>(AVertices);
    const TVertexElement* position = nullptr;
    for (const TVertexElement& element : ADeclaration)
        if (element.Format == TVertexFormat::Vertex) {
            position = &element;
            break;
        }
    auto setPosition = [&](std::uintptr_t ABase, std::uintptr_t AOffset, GLsizei AStride) {
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, AStride, At(ABase, AOffset));
        glEnableVertexAttribArray(0);
        ABatch.EnabledAttributes |= 1u;
    };
    auto declaredPosition = [&] { return position ? std::uintptr_t(position->Offset) : std::uintptr_t(0); };
    auto setOthers = [&](std::uintptr_t ABase) {
        for (const TVertexElement& element : ADeclaration) {
            if (element.Format == TVertexFormat::Vertex)
                continue;
            const TAttributeLayout& layout = ATTRIBUTE_LAYOUTS[static_cast<int>(element.Format)];
            glVertexAttribPointer(layout.Location, layout.Components, layout.Type, layout.Normalized,
                                  AVertexSize, At(ABase, element.Offset));
            glEnableVertexAttribArray(layout.Location);
            ABatch.EnabledAttributes |= 1u << layout.Location;
        }
    };
    // The other attributes from the static buffer where the set has one, else from the client
    // array (never from whatever buffer is bound, nor from no memory at all).
    auto setOthersFromStaticOrClient = [&] {
        TMeshBufferObject* cache = ABatch.Cache;
        if (cache->IsStaticBufferAvailable()) {
            cache->BindStaticVertices();
            ABatch.StaticVerticesBound = true;
            setOthers(0);
        } else if (AVertices) {
            state.BindBuffer(GL_ARRAY_BUFFER, 0);
            setOthers(clientBase);
        }
    };

    TMeshBufferObject* cache = ABatch.Cache;
    if (!cache) {
        state.BindBuffer(GL_ARRAY_BUFFER, 0);
        setPosition(clientBase, declaredPosition(), AVertexSize);
        setOthers(clientBase);
    } else if (cache->GetIsCompressed(TMeshBufferComponent::Vertex)) {
        ABatch.Inflated = cache->Decompress(TMeshBufferComponent::Vertex);
        state.BindBuffer(GL_ARRAY_BUFFER, 0);
        setPosition(reinterpret_cast<std::uintptr_t>(ABatch.Inflated->Memory()), 0, 12);
        setOthersFromStaticOrClient();
    } else if (cache->GetIsCompressed(TMeshBufferComponent::All)) {
        ABatch.Inflated = cache->Decompress(TMeshBufferComponent::All);
        const auto base = reinterpret_cast<std::uintptr_t>(ABatch.Inflated->Memory());
        state.BindBuffer(GL_ARRAY_BUFFER, 0);
        setPosition(base, declaredPosition(), AVertexSize);
        setOthers(base);
    } else if (cache->ComponentAvailable(TMeshBufferComponent::Vertex)) {
        TBufferObject* buffer = cache->GetComponent(TMeshBufferComponent::Vertex);
        if (!buffer)
            throw Exception("uncompressed vertex position framebuffer not available");
        const std::int64_t size = buffer->Bind();
        ABatch.PositionBuffer = buffer;
        if (size < 1)
            throw Exception("failed to draw buffer - buffer object empty");
        setPosition(0, 0, 12);
        setOthersFromStaticOrClient();
    } else if (cache->ComponentAvailable(TMeshBufferComponent::All)) {
        TBufferObject* buffer = cache->GetComponent(TMeshBufferComponent::All);
        buffer->Bind();
        ABatch.AllBuffer = buffer;
        setPosition(0, declaredPosition(), AVertexSize);
        setOthers(0);
    } else {
        throw Exception("cache used, but no meshbuffer object found ...");
    }
}

bool TVantrelContextOpenGLES::BindSetVertexArray(TBatch& ABatch, const TVertexDeclaration& ADeclaration,
                                                 int AVertexSize) {
    TMeshBufferObject* cache = ABatch.Cache;
    if (!cache || cache->GetIsCompressed(TMeshBufferComponent::Vertex) ||
        cache->GetIsCompressed(TMeshBufferComponent::All))
        return false;
    // The buffers by serial (names come back after a delete), the path and the layout.
    TLayoutKey key;
    if (cache->ComponentAvailable(TMeshBufferComponent::Vertex)) {
        TMeshBufferObject* owner = cache->StaticBuffer();
        if (!owner) // the other attributes would come from client memory
            return false;
        key.Add(1);
        key.Add(cache->GetComponent(TMeshBufferComponent::Vertex)->Serial());
        key.Add(owner->GetComponent(TMeshBufferComponent::All)->Serial());
    } else if (cache->ComponentAvailable(TMeshBufferComponent::All)) {
        key.Add(2);
        key.Add(cache->GetComponent(TMeshBufferComponent::All)->Serial());
    } else {
        return false;
    }
    key.Add(static_cast<std::uint64_t>(AVertexSize));
    for (const TVertexElement& element : ADeclaration) {
        key.Add(static_cast<std::uint64_t>(element.Format));
        key.Add(static_cast<std::uint64_t>(element.Offset));
    }
    // The static index buffer goes into the array too: a draw then binds nothing more.
    TMeshBufferObject* owner = cache->StaticBuffer();
    TBufferObject* indices = owner ? owner->GetComponent(TMeshBufferComponent::Indices) : nullptr;
    if (indices && indices->Handle() == 0)
        indices = nullptr;
    key.Add(indices ? indices->Serial() : 0);
    auto& state = CurrentState();
    if (const TVertexArrayObject* made = cache->VertexArray(); made && made->Key() == key.Value()) {
        state.BindVertexArray(made->Name());
        ABatch.ArrayIndexBytes = indices ? indices->Size() : -1;
        return true;
    }
    GLuint name = 0;
    glGenVertexArrays(1, &name);
    auto array = std::make_unique<TGlVertexArray>(name, key.Value());
    state.BindVertexArray(name);
    TBatch setup;
    setup.Cache = cache;
    std::exception_ptr failure;
    try {
        SetUpVertexSource(setup, nullptr, ADeclaration, AVertexSize);
    } catch (...) {
        failure = std::current_exception();
    }
    // The array keeps the buffers it was given; the bindings themselves go.
    if (setup.StaticVerticesBound)
        cache->UnbindStaticVertices();
    if (setup.PositionBuffer)
        setup.PositionBuffer->Unbind();
    if (setup.AllBuffer)
        setup.AllBuffer->Unbind();
    if (failure) {
        state.BindVertexArray(0);
        std::rethrow_exception(failure);
    }
    if (indices) {
        state.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, indices->Handle());
        ABatch.ArrayIndexBytes = indices->Size();
    }
    cache->SetVertexArray(std::move(array));
    return true;
}

void TVantrelContextOpenGLES::DrawElements(std::uint32_t AMode, int AIndexSize, int AIndexCount,
                                           const void* AIndices, int AVertexCount) {
    if (FInstanceCount <= 0) {
        if (AIndexSize == 2) {
            if (AIndexCount <= 0)
                glDrawArrays(AMode, 0, AVertexCount);
            else
                glDrawElements(AMode, AIndexCount, GL_UNSIGNED_SHORT, AIndices);
        } else if (AIndexSize == 4) {
            glDrawElements(AMode, AIndexCount, GL_UNSIGNED_INT, AIndices);
        } else {
            throw Exception("DrawElements(2): invalid index size");
        }
        return;
    }
    if (FInstanceCount == 1) {
        // One instance: its matrix as constant attribute values, the arrays off.
        for (GLuint i = 0; i < 4; ++i) {
            glDisableVertexAttribArray(INSTANCE_MATRIX_LOCATION + i);
            glVertexAttrib4fv(INSTANCE_MATRIX_LOCATION + i, FSingleInstance.data() + 4 * i);
        }
        UnsetInstances();
        if (AIndexSize != 2 && AIndexSize != 4)
            throw Exception("DrawElements(1): invalid index size");
        // As an instanced draw, a draw without indices draws nothing.
        if (AIndexCount > 0)
            DrawElements(AMode, AIndexSize, AIndexCount, AIndices, AVertexCount);
        return;
    }
    InitializeInstanceVAO();
    // The instance buffer's bind leaves the element binding alone: the indices stay the source.
    FInstanceVAO->Bind();
    try {
        for (GLuint i = 0; i < 4; ++i) {
            glVertexAttribPointer(INSTANCE_MATRIX_LOCATION + i, 4, GL_FLOAT, GL_FALSE, INSTANCE_RECORD_BYTES,
                                  At(0, i * 16));
            glEnableVertexAttribArray(INSTANCE_MATRIX_LOCATION + i);
            glVertexAttribDivisor(INSTANCE_MATRIX_LOCATION + i, 1);
        }
        if (AIndexSize == 2)
            glDrawElementsInstanced(AMode, std::max(AIndexCount, 0), GL_UNSIGNED_SHORT, AIndices,
                                    FInstanceCount);
        else if (AIndexSize == 4)
            glDrawElementsInstanced(AMode, std::max(AIndexCount, 0), GL_UNSIGNED_INT, AIndices,
                                    FInstanceCount);
        else
            throw Exception("DrawElements(1): invalid index size");
    } catch (...) {
        FInstanceVAO->Unbind();
        UnsetInstances();
        for (GLuint i = 0; i < 4; ++i)
            glVertexAttribDivisor(INSTANCE_MATRIX_LOCATION + i, 0);
        throw;
    }
    FInstanceVAO->Unbind();
    UnsetInstances();
    for (GLuint i = 0; i < 4; ++i)
        glVertexAttribDivisor(INSTANCE_MATRIX_LOCATION + i, 0);
}

void TVantrelContextOpenGLES::DrawLayers(TBatch& ABatch, std::uint32_t AMode, const void* AIndices,
                                         int AVertexCount, int AIndexSize, int AIndexCount) {
    const int iterations = ABatch.Layered ? 1 + std::max(ABatch.Layered->GetMaterialsCount(), 0) : 1;
    if (ABatch.Layered) {
        ABatch.BlendingWasOn = CurrentStates().Contains(TContextState::csAlphaBlendOn);
        ABatch.LayersStarted = true;
        if (!ABatch.BlendingWasOn)
            SetContextState(TContextState::csAlphaBlendOff);
        SetBlendings(TBlendSettings{});
    }
    if (FInstanceCount > 0)
        ABatch.EnabledAttributes |= 0xFu << INSTANCE_MATRIX_LOCATION;
    for (int j = 0; j < iterations; ++j) {
        TMaterial* layerMaterial = nullptr;
        if (j >= 1) {
            if (!ABatch.BlendingWasOn)
                SetContextState(TContextState::csAlphaBlendOn);
            if (j == 1) {
                SetContextState(TContextState::csZTestOff);
                TBlendSettings additive;
                additive.fill(TBlendSetting::Create(true, TBlendEquationFunc::befAdd, TBlendFactor::bfOne,
                                                    TBlendFactor::bfOneMinusSrcColor, TBlendFactor::bfOne,
                                                    TBlendFactor::bfOneMinusSrcAlpha));
                SetBlendings(additive);
            }
            TMaterialSource* source = ABatch.Layered->GetMaterialItem(this, j - 1);
            layerMaterial = TMaterialSource::ValidMaterial(source);
            if (!layerMaterial)
                continue;
            ApplyShaderMaterial(layerMaterial);
        }
        try {
            if (ABatch.Cache && ABatch.ArrayIndexBytes >= 0) {
                const std::int64_t size = ABatch.ArrayIndexBytes;
                if (size > 0)
                    DrawElements(AMode, AIndexSize, AIndexSize > 0 ? static_cast<int>(size / AIndexSize) : 0,
                                 nullptr, AVertexCount);
            } else if (ABatch.Cache) {
                const std::int64_t size = ABatch.Cache->BindStaticIndices();
                try {
                    if (size > 0)
                        DrawElements(AMode, AIndexSize,
                                     AIndexSize > 0 ? static_cast<int>(size / AIndexSize) : 0, nullptr,
                                     AVertexCount);
                } catch (...) {
                    ABatch.Cache->UnbindStaticIndices();
                    throw;
                }
                ABatch.Cache->UnbindStaticIndices();
            } else {
                CurrentState().BindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
                DrawElements(AMode, AIndexSize, AIndexCount, AIndices, AVertexCount);
            }
        } catch (...) {
            ResetShaderMaterial(layerMaterial);
            throw;
        }
        ResetShaderMaterial(layerMaterial);
    }
}

void TVantrelContextOpenGLES::DoDrawPrimitivesBatch(TPrimitivesKind AKind, const void* AVertices,
                                                    const void* AIndices,
                                                    const TVertexDeclaration& ADeclaration, int AVertexSize,
                                                    int AVertexCount, int AIndexSize, int AIndexCount) {
    TBatch batch;
    batch.Cache = FCurrentCache;
    batch.Layered = FCurrentLayeredMaterial;
    batch.SavedBlendings = GetBlendings();
    // The values set for this draw belong to it alone, whatever happens to it.
    struct TConsume {
        TVantrelContextOpenGLES* Context;
        ~TConsume() { Context->ConsumeDrawValues(); }
    } consume{this};
    if (!Valid() || (!batch.Cache && !AVertices))
        return;

    bool setsLineWidth = false;
    const auto kind = batch.Cache ? batch.Cache->Kind() : static_cast<TVantrelPrimitivesKind>(AKind);
    const GLenum mode = ModeOf(kind, setsLineWidth);
    auto& state = CurrentState();

    std::string failure;
    try {
        // Client arrays and attribute pointers set per draw live in the default vertex array.
        if (!BindSetVertexArray(batch, ADeclaration, AVertexSize)) {
            state.BindVertexArray(0);
            SetUpVertexSource(batch, AVertices, ADeclaration, AVertexSize);
        }
        if (setsLineWidth)
            glLineWidth(batch.Cache ? batch.Cache->LineWidth() : 1.0f);
        DrawLayers(batch, mode, AIndices, AVertexCount, AIndexSize, AIndexCount);
    } catch (const std::exception& E) {
        failure = E.what();
    }

    // Undo what the batch changed, on success and failure alike.
    if (batch.LayersStarted) {
        if (!batch.BlendingWasOn)
            SetContextState(TContextState::csAlphaBlendOff);
        SetBlendings(batch.SavedBlendings);
    }
    if (setsLineWidth)
        glLineWidth(1.0f);
    for (GLuint i = 0; i < ATTRIBUTE_LOCATIONS; ++i)
        if (batch.EnabledAttributes & (1u << i))
            glDisableVertexAttribArray(i);
    // Code after this draw that sets attributes finds the default array, not the set's.
    state.BindVertexArray(0);
    batch.Inflated.reset();
    auto unbind = [&](auto&& AUnbind) {
        try {
            AUnbind();
            if (const GLenum error = FrameErrorChecks() ? glGetError() : GL_NO_ERROR;
                error != GL_NO_ERROR && failure.empty())
                failure =
                    Format(SContextMethodError,
                           {Format("DoDrawPrimitivesBatch: Error = %d", {static_cast<long long>(error)})});
        } catch (const std::exception& E) {
            if (failure.empty())
                failure = E.what();
        }
    };
    if (batch.StaticVerticesBound)
        unbind([&] { batch.Cache->UnbindStaticVertices(); });
    if (batch.PositionBuffer)
        unbind([&] { batch.PositionBuffer->Unbind(); });
    if (batch.AllBuffer)
        unbind([&] { batch.AllBuffer->Unbind(); });
    if (!failure.empty())
        throw Exception("Exception in TVantrelContextOpenGLES.DoDrawPrimitivesBatch(): " + failure);
}

} // namespace Vantrel
