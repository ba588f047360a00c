// The class side of the OpenGL context: texture storage, uploads and deletion, filtering and
// the pixel store, the driver's names and error flags, the limits and the default blending.
#include "lib/context/Vantrel.Context.GLES.h"

#include "lib/context/Vantrel.Context.GLES.Internal.h"
#include "lib/context/Vantrel.Context.Types.OpenGL.h"
#include "platform/gl/Platform.Gl.h"
#include "platform/gl/Platform.GlState.h"
#include "platform/runtime/Platform.Log.h"
#include "platform/runtime/Platform.SysUtils.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <exception>
#include <string>

namespace Vantrel {

using namespace Platform;
using Platform::Gl::CurrentState;
using namespace GLESDetail;

namespace {

// Gives an empty string both when no context is current, as GL cannot be asked then, and when GL
// answers null for a name it does not accept.
std::string GlString(GLenum AName) {
    if (!GlCurrent())
        return {};
    const auto* text = reinterpret_cast<const char*>(glGetString(AName));
    return text ? std::string(text) : std::string();
}

// What the context needs of a texture: an engine texture's settings, or those of a plain
// platform texture (2D on unit 0, repeated, RGBA8 stored, BGRA bytes transferred).
struct TTextureSettings {
    // Null for a plain platform texture, which then keeps the defaults of the fields below except
    // the styles, the transfer format and the bytes per pixel.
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

    // Reads the texture once, so that creation and upload work from the same values. ATexture must
    // not be null: its style is read without a test.
    explicit TTextureSettings(TTexture* ATexture) {
        Engine = dynamic_cast<TVantrelTexture*>(ATexture);
        Styles = ATexture->Style();
        if (Engine) {
            // Kinds that come after Array2D in the enumeration are handled as plain 2D textures.
            Kind = static_cast<int>(Engine->Kind()) <= static_cast<int>(TVantrelTextureKind::Array2D)
                       ? Engine->Kind()
                       : TVantrelTextureKind::Texture2D;
            // A negative unit counts as 0. The subtraction turns GL's enumerant into a zero-based
            // index: GL_TEXTURE3 becomes 3.
            Unit = TextureUnitEnum(std::max(Engine->TextureUnit(), 0)) - GL_TEXTURE0;
            // At least 1, so that a volume is never allocated with no slices and the byte count an
            // upload needs is never multiplied by zero.
            Depth = std::max(Engine->Depth(), 1);
            WrapS = Engine->WrapS();
            WrapT = Engine->WrapT();
            WrapR = Engine->WrapR();
            Styles = Styles + Engine->StyleEx();
            GlFormat = GetOpenGLTextureFormat(*Engine);
        } else {
            GlFormat = GetOpenGLTextureFormat(TPixelFormatEx::RGBA8, TPixelFormatEx::BGRA, dtUnsignedByte);
        }
        // Both follow from the kind as limited above, so they have to be worked out after it.
        Target = TextureTargetOf(Kind);
        Binding = TextureBindingOf(Kind);
        // Only a cube map keeps mipmaps while it is a render target.
        if (Kind != TVantrelTextureKind::CubeMap && Styles.Contains(TTextureStyle::RenderTarget))
            Styles.Exclude(TTextureStyle::MipMaps);
        // The size of a pixel as it is transferred, not as GL stores it; the row lengths and the
        // size test of an upload are counted in it.
        BytesPerPixel = TransferBytesPerPixel(GlFormat.Format, GlFormat.Type);
    }

    // Wraps, border colour, filtering and the cube map's levels of the bound texture.
    void Apply(const TVantrelContextOpenGLESClass& AClass, TTexture* ATexture) const {
        // These calls change whichever texture is bound to Target, so the caller binds its own
        // first.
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
        // Styles is passed rather than left to be read from the texture, because the constructor
        // has added the engine's styles and may have taken the mipmaps out.
        AClass.PlatformSetTextureFiltering(ATexture, Styles, Target,
                                           static_cast<std::int32_t>(GlFormat.InternalFormat));
        // Comes after the filtering, which sets a maximum level of 16 for mipmapped textures; the
        // cube map's own limit has to be the last one written. Level 9 is the tenth level, where a
        // face of 512 pixels has shrunk to 1.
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
        // An engine texture can name its formats and data type; for a plain one only GL's numeric
        // values are at hand.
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
    // Kept as a reference: the class object has to outlive the scope, whose destructor calls it
    // again.
    const TVantrelContextOpenGLESClass& Class;
    TPixelStateScope(const TVantrelContextOpenGLESClass& AClass, int AWidth, int AHeight, int ADepth,
                     int ABytes, int APitch)
        : Class(AClass) {
        Class.PlatformSetPixelState(AWidth, AHeight, ADepth, ABytes, APitch);
    }
    ~TPixelStateScope() { Class.PlatformUnsetPixelState(); }
    // A copy would run the destructor twice for one saved state, and the second run would take
    // back a state some other code had saved.
    TPixelStateScope(const TPixelStateScope&) = delete;
    TPixelStateScope& operator=(const TPixelStateScope&) = delete;
};

} // namespace

// ---------------------------------------------------------------------------------------
// Class side

void TVantrelContextOpenGLESClass::DoInitializeTexture(TTexture* ATexture) const {
    // The outer block only records the message in the diagnostic file; the exception still reaches
    // the caller.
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
        // A texture that already has a name keeps it and gets new storage under it. Only a name
        // generated here may be deleted when the creation fails.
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
                    // No pixels are handed over below, as every allocation passes a null pointer:
                    // the storage is reserved and its content left undefined until an upload or a
                    // draw fills it.
                    TPixelStateScope pixels(*this, width, height, settings.Depth, settings.BytesPerPixel, 0);
                    switch (settings.Kind) {
                    case TVantrelTextureKind::CubeMap:
                        // The six face targets are consecutive values in GL, so adding 0 to 5 to
                        // the first one reaches each of them.
                        for (GLenum face = 0; face < 6; ++face)
                            glTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, 0, internal, width, height, 0,
                                         f.Format, f.Type, nullptr);
                        break;
                    case TVantrelTextureKind::Texture3D:
                    case TVantrelTextureKind::ImageTexture3D:
                    case TVantrelTextureKind::Array2D: {
                        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
                        const int levels = settings.Engine ? settings.Engine->MipMapLevels() : 0;
                        // An image texture with several levels gets each of them allocated here.
                        // With 64 x 64 x 16 and 7 levels, level 5 is 2 x 2 x 1: the depth would be
                        // 16 >> 5 = 0 without the lower bound of 1.
                        if (settings.Kind == TVantrelTextureKind::ImageTexture3D && levels > 1) {
                            // Each level half the one above, down to 1, so the chain is complete.
                            glTexParameteri(settings.Target, GL_TEXTURE_BASE_LEVEL, 0);
                            // Level numbers start at 0, so 7 levels end at 6. This replaces the
                            // maximum the filtering may have set a moment ago.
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
                    // Tested before the mipmaps are made, so that a refused allocation is reported
                    // with the formats that were asked for.
                    if (const std::uint32_t error = OpenGL_GetErrorFlags())
                        RaiseContextExceptionFmt(nullptr, SCannotCreateTexture,
                                                 {settings.Describe(ATexture, error)});
                }
                // Also needed while the storage is still empty: it creates the smaller levels, and
                // a texture with a mipmap filter is incomplete without them.
                if (settings.Styles.Contains(TTextureStyle::MipMaps))
                    glGenerateMipmap(settings.Target);
            }
            // Catches what came after the first test, such as an error from generating the
            // mipmaps.
            if (const std::uint32_t error = OpenGL_GetErrorFlags())
                RaiseContextExceptionFmt(
                    nullptr, SCannotCreateTexture,
                    {Format("%s (Error = %d)", {ATexture->ClassName(), ErrorArg(error)})});
        } catch (...) {
            // Without this the new name would be lost, as the texture has not been told of it yet.
            // A name the texture brought along stays with it.
            if (made)
                CurrentState().DeleteTextures(1, &name);
            throw;
        }
        // Set last, so that a failed creation leaves the texture's handle as it was.
        ATexture->SetHandle(name);
    } catch (const std::exception& E) {
        TVantrelContext::WriteDiagnosticFile(E.what());
        throw;
    }
}

// Refreshes a texture that DoInitializeTexture has made. A missing context ends the call quietly
// here, where creation raises an exception.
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
        // The wraps and filters are applied on every update, so a change to them takes effect even
        // when no pixels are uploaded.
        settings.Apply(*this, ATexture);
        // A render target gets its content from drawing; uploading here would overwrite it.
        if (!settings.Styles.Contains(TTextureStyle::RenderTarget)) {
            const TOpenGLTextureFormat& f = settings.GlFormat;
            // Counted in 64 bits: 32768 x 32768 pixels of 4 bytes are 4294967296 bytes, more than
            // an int can hold.
            const std::int64_t rowBytes = std::int64_t(settings.BytesPerPixel) * width;
            const void* pixels = ABits;
            int pitch = APitch;
            std::int64_t available = -1; // unknown: rows APitch bytes apart, as the caller says
            // The engine texture's own buffer takes precedence over ABits, and the caller's pitch
            // is dropped with it because it describes other memory.
            if (settings.Engine && settings.Engine->Buffer()) {
                // The bitmap's own buffer: tight rows in the transfer layout.
                pixels = settings.Engine->Buffer();
                pitch = 0;
                available = settings.Engine->BufferSize();
            } else if (pitch > 0) {
                // Example: 100 pixels of 4 bytes make rows of 400 bytes. A pitch of 256 cannot
                // hold them, so the available size becomes 0 and the upload is turned down below.
                available = std::int64_t(pitch) * height;
                if (rowBytes > pitch)
                    available = 0; // rows of the transfer layout would not fit the caller's rows
            }
            // One image's worth of bytes; a volume multiplies it by its slices. A cube map counts
            // a single face, as its upload hands the same pixels to all six.
            std::int64_t needed = rowBytes * height;
            if (IsVolume(settings.Kind))
                needed *= settings.Depth;
            if (settings.Kind == TVantrelTextureKind::ImageTexture3D) {
                // Shaders write image textures; nothing is uploaded to them.
            } else if (pixels && available >= 0 && available < needed) {
                // GL is given no buffer size and would read past the end. A 256 x 256 texture with
                // 4-byte pixels needs 262144 bytes, so a buffer of 196608 is refused and the old
                // content stays.
                Log::d(
                    "TVantrelContextOpenGLES.DoUpdateTexture: %s holds %d bytes, %d needed; nothing uploaded",
                    {ATexture->ClassName(), static_cast<long long>(available),
                     static_cast<long long>(needed)});
            } else if (pixels) {
                // Lives until the end of this branch, so the previous pixel store comes back even
                // when the error test below raises.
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
                    // Defines level 0 anew with the current size, whereas the 2D and cube map
                    // uploads write into existing storage and depend on DoInitializeTexture having
                    // made it large enough.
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
        // An upload touches level 0 only, so the smaller levels have to be rebuilt from it. This
        // also runs when nothing was uploaded, which refreshes a cube map that was drawn into as a
        // render target.
        if (settings.Styles.Contains(TTextureStyle::MipMaps))
            glGenerateMipmap(settings.Target);
    }
    if (OpenGL_HasErrors())
        RaiseContextExceptionFmt(nullptr, SCannotUploadTexture, {ATexture->ClassName()});
}

void TVantrelContextOpenGLESClass::DoFinalizeTexture(TTexture* ATexture) const {
    if (!ATexture)
        return;
    // Read before anything else, as the guard below clears the handle on leaving.
    const GLuint name = static_cast<GLuint>(ATexture->Handle());
    // The handle goes whatever GL answers.
    struct TForget {
        // The destructor clears the handle on each way out: the early return, the normal end and
        // an exception from the error test.
        TTexture* Texture;
        ~TForget() { Texture->SetHandle(0); }
    } forget{ATexture};
    // With no name there is nothing to delete, and with no context there is nowhere to delete it;
    // the handle is cleared in both cases.
    if (name == 0 || !PlatformIsContextAvailable())
        return;
    ClearStaleErrors("TVantrelContextOpenGLES.DoFinalizeTexture");
    CurrentState().DeleteTextures(1, &name);
    RaiseIfErrors(nullptr, "DoFinalizeTexture");
}

// Works on the texture bound to ATarget. ATexture supplies only the filter choice and may be null,
// which gives nearest filtering.
void TVantrelContextOpenGLESClass::PlatformSetTextureFiltering(TTexture* ATexture, TTextureStyles AStyles,
                                                               std::uint32_t ATarget,
                                                               std::int32_t AInternalFormat) const {
    const bool mipmaps = AStyles.Contains(TTextureStyle::MipMaps);
    // GL does not filter integer textures: with a linear filter they count as incomplete, so the
    // texture's own filter settings are passed over.
    if (TPixelFormatExHelper::IsIntegerTexture(std::int64_t(AInternalFormat))) {
        glTexParameteri(ATarget, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexParameteri(ATarget, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    } else {
        const bool magLinear = ATexture && ATexture->MagFilter() == TTextureFilter::Linear;
        const bool minLinear = ATexture && ATexture->MinFilter() == TTextureFilter::Linear;
        // Magnification has no mipmap variants in GL, so only the minification filter below
        // depends on the styles.
        glTexParameteri(ATarget, GL_TEXTURE_MAG_FILTER, magLinear ? GL_LINEAR : GL_NEAREST);
        GLint min;
        if (mipmaps)
            min = minLinear ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_NEAREST;
        else
            min = minLinear ? GL_LINEAR : GL_NEAREST;
        glTexParameteri(ATarget, GL_TEXTURE_MIN_FILTER, min);
    }
    // Level 16 is where a side of 65536 pixels reaches 1, so the limit leaves room for the chain
    // of any texture up to that size. Without mipmaps the level range is left as it stands.
    if (mipmaps) {
        glTexParameteri(ATarget, GL_TEXTURE_BASE_LEVEL, 0);
        glTexParameteri(ATarget, GL_TEXTURE_MAX_LEVEL, 16);
    }
}

// Tells GL how the rows of the caller's memory are spaced. Height and depth play no part. Each
// call saves the current pixel store first and must be matched by one PlatformUnsetPixelState.
void TVantrelContextOpenGLESClass::PlatformSetPixelState(int AWidth, int, int, int ABytesPerPixel,
                                                         int APitch) const {
    PushPixelStore();
    auto& state = CurrentState();
    const std::int64_t rowBytes = std::int64_t(AWidth) * ABytesPerPixel;
    // Alignment 1 and row length 0 mean rows packed without gaps, which is what a pitch of 0 or
    // one equal to the row's bytes asks for.
    int alignment = 1;
    int rowLength = 0;
    if (APitch > 0 && ABytesPerPixel > 0 && APitch != rowBytes) {
        if (APitch % ABytesPerPixel == 0) {
            // GL counts the row length in pixels, not bytes: a pitch of 1024 with 4-byte pixels
            // gives 256, whatever the width of the texture.
            rowLength = APitch / ABytesPerPixel;
        } else {
            // Rows padded to an alignment (3-byte pixels in 4-byte rows, ...).
            for (const int candidate : {4, 8, 2})
                if ((rowBytes + candidate - 1) / candidate * candidate == APitch) {
                    // Example: 5 pixels of 3 bytes are 15 bytes in a row of 16. As 16 is not a
                    // multiple of 3, no row length fits, but rounding 15 up to a multiple of 4
                    // gives 16, so the alignment is 4.
                    alignment = candidate;
                    break;
                }
        }
    }
    // Both values are written even when they are the plain ones, since settings left by earlier
    // code would otherwise shift the rows.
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

// A core profile context does not answer this query with one string, and the result is then empty.
std::string TVantrelContextOpenGLESClass::PlatformGetExtensionString() const {
    return GlString(GL_EXTENSIONS);
}

bool TVantrelContextOpenGLESClass::PlatformHasAnyErrors() const {
    std::uint64_t error = 0;
    return PlatformHasAnyErrors(error);
}

bool TVantrelContextOpenGLESClass::PlatformHasAnyErrors(std::uint64_t& AError) const {
    // AError is written on every call, and is 0 when no context is current to be asked.
    AError = GlCurrent() ? OpenGL_GetErrorFlags() : 0;
    return AError != 0;
}

namespace {

// A limit read when the context was first made current; 0 without one.
int Limit(int Gl::TGlLimits::*ALimit) {
    // The pointer to member picks the field, so each query below differs only in the limit it
    // names.
    return GlCurrent() ? CurrentState().Capabilities().Limits.*ALimit : 0;
}

} // namespace

int TVantrelContextOpenGLESClass::PlatformMaxTextureSize() const {
    return PlatformIsContextAvailable() ? Limit(&Gl::TGlLimits::MaxTextureSize) : 0;
}

int TVantrelContextOpenGLESClass::PlatformMaxTexture3DSize() const {
    return PlatformIsContextAvailable() ? Limit(&Gl::TGlLimits::Max3DTextureSize) : 0;
}

// In GL's terms the units of all shader stages together; PlatformMaxTextureImageUnits gives those
// of the fragment stage alone.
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

// In bytes, for a single uniform block.
int TVantrelContextOpenGLESClass::PlatformMaxUniformBlockSize() const {
    return Limit(&Gl::TGlLimits::MaxUniformBlockSize);
}

int TVantrelContextOpenGLESClass::PlatformMaxDrawBuffers() const {
    return Limit(&Gl::TGlLimits::MaxDrawBuffers);
}

// The default is worked out on the first call and kept in statics of TVantrelContext, so all
// contexts share one value. Drawing looks at the same flag to decide whether it still has to ask
// for the blendings.
TBlendSetting TVantrelContextOpenGLESClass::GetDefaultBlending() const {
    if (!TVantrelContext::FDefaultBlendingDetected) {
        try {
            TVantrelContext::FDefaultBlending = TBlendSetting::CreateForFMX();
            // Set only after the value is stored, so the flag never vouches for a default that
            // could not be made.
            TVantrelContext::FDefaultBlendingDetected = true;
        } catch (const std::exception&) {
            // The failure is swallowed: the caller gets whatever the static holds so far, and the
            // next call tries again.
            TVantrelContext::FDefaultBlendingDetected = false;
        }
    }
    return TVantrelContext::FDefaultBlending;
}

} // namespace Vantrel
