/*
 * Translates engine pixel formats, wrap modes and data types into GL enumerants, and builds on
 * that to clear, read back, mipmap and upload GPU textures. A texture's components, format and
 * data type pass through GetOpenGLTextureFormat, which yields the triple given to GL. The same
 * triple sizes the client buffers through TransferBytesPerPixel. The GL operations follow one
 * order: clear stale errors, bind through a scope, set tight pixel rows where client data moves,
 * call GL, then check for errors. Bindings and pixel store go through the shared CurrentState(),
 * so changing them with raw GL calls would leave that state out of step.
 * InitializeContextTexturingOpenGL has to run first, as it installs the classes and helpers.
 */
#include "lib/context/Vantrel.Context.Texturing.OpenGL.h"

#include "lib/context/Vantrel.Context.GLES.Internal.h"
#include "lib/context/Vantrel.Context.Types.OpenGL.h"
#include "lib/context/Vantrel.Context.h"
#include "platform/gl/Platform.GlState.h"
#include "platform/runtime/Platform.Log.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <optional>

namespace Vantrel {

namespace {

// Indexed by the ordinal of TPixelFormatEx, so the rows must stay in the order of the enumeration.
// The array has a fixed size, so a forgotten row at the end would compile and read as 0. Several
// formats share a value (BGR_565, BGR4 and BGR5 all give GL_BGR), so a GL value cannot be mapped
// back to one engine format.
constexpr std::uint32_t GL_VALUES[PIXEL_FORMAT_EX_COUNT] = {
    0,      // None
    0x1907, // RGB: GL_RGB
    0x1908, // RGBA: GL_RGBA
    0x80E0, // BGR: GL_BGR
    0x80E1, // BGRA: GL_BGRA
    0x881A, // RGBA16: GL_RGBA16F
    0x80E0, // BGR_565: GL_BGR
    0x80E1, // BGRA4: GL_BGRA
    0x80E0, // BGR4: GL_BGR
    0x80E1, // BGR5_A1: GL_BGRA
    0x80E0, // BGR5: GL_BGR
    0x80E1, // BGR10_A2: GL_BGRA
    0x1908, // RGB10_A2: GL_RGBA
    0x1909, // L: GL_LUMINANCE
    0x190A, // LA: GL_LUMINANCE_ALPHA
    0x190A, // LA4: GL_LUMINANCE_ALPHA
    0x1909, // L16: GL_LUMINANCE
    0x1906, // Alpha: GL_ALPHA
    0x822D, // R16F: GL_R16F
    0x822F, // RG16F: GL_RG16F
    0x881A, // RGBA16F: GL_RGBA16F
    0x822E, // R32F: GL_R32F
    0x8230, // RG32F: GL_RG32F
    0x8814, // RGBA32F: GL_RGBA32F
    0x1903, // R: GL_RED
    0x8229, // R8: GL_R8
    0x8F94, // R8_SNORM: GL_R8_SNORM
    0x8D94, // RedInteger: GL_RED_INTEGER
    0x8232, // R8UI: GL_R8UI
    0x8231, // R8I: GL_R8I
    0x8234, // R16UI: GL_R16UI
    0x8233, // R16I: GL_R16I
    0x8236, // R32UI: GL_R32UI
    0x8235, // R32I: GL_R32I
    0x8227, // RG: GL_RG
    0x822B, // RG8: GL_RG8
    0x8F95, // RG8_SNORM: GL_RG8_SNORM
    0x8228, // RGInteger: GL_RG_INTEGER
    0x8238, // RG8UI: GL_RG8UI
    0x8237, // RG8I: GL_RG8I
    0x823A, // RG16UI: GL_RG16UI
    0x8239, // RG16I: GL_RG16I
    0x823C, // RG32UI: GL_RG32UI
    0x823B, // RG32I: GL_RG32I
    0x8051, // RGB8: GL_RGB8
    0x8C41, // SRGB8: GL_SRGB8
    0x8D62, // RGB565: GL_RGB565
    0x8F96, // RGB8_SNORM: GL_RGB8_SNORM
    0x8C3A, // R11F_G11F_B10F: GL_R11F_G11F_B10F
    0x8C3D, // RGB9_E5: GL_RGB9_E5
    0x881B, // RGB16F: GL_RGB16F
    0x8815, // RGB32F: GL_RGB32F
    0x8D98, // RGBInteger: GL_RGB_INTEGER
    0x8D7D, // RGB8UI: GL_RGB8UI
    0x8D8F, // RGB8I: GL_RGB8I
    0x8D77, // RGB16UI: GL_RGB16UI
    0x8D89, // RGB16I: GL_RGB16I
    0x8D71, // RGB32UI: GL_RGB32UI
    0x8D83, // RGB32I: GL_RGB32I
    0x8058, // RGBA8: GL_RGBA8
    0x8C43, // SRGB8_ALPHA8: GL_SRGB8_ALPHA8
    0x8F97, // RGBA8_SNORM: GL_RGBA8_SNORM
    0x8057, // RGB5_A1: GL_RGB5_A1
    0x8056, // RGBA4: GL_RGBA4
    0x8D99, // RGBAInteger: GL_RGBA_INTEGER
    0x8D7C, // RGBA8UI: GL_RGBA8UI
    0x8D8E, // RGBA8I: GL_RGBA8I
    0x906F, // RGB10_A2UI: GL_RGB10_A2UI
    0x8D76, // RGBA16UI: GL_RGBA16UI
    0x8D88, // RGBA16I: GL_RGBA16I
    0x8D82, // RGBA32I: GL_RGBA32I
    0x8D70, // RGBA32UI: GL_RGBA32UI
    0x1901, // StencilIndex: GL_STENCIL_INDEX
    0x1902, // Depth: GL_DEPTH_COMPONENT
    0x81A5, // Depth16: GL_DEPTH_COMPONENT16
    0x81A6, // Depth24: GL_DEPTH_COMPONENT24
    0x81A7, // Depth32: GL_DEPTH_COMPONENT32
    0x88F0, // Depth24Stencil8: GL_DEPTH24_STENCIL8
    0x8CAD, // Depth32Stencil8: GL_DEPTH32F_STENCIL8
    0x84F9, // DepthStencil: GL_DEPTH_STENCIL
};

// Holds both the transfer layouts such as GL_RG_INTEGER and the sized storage formats such as
// GL_RG8I. It is searched, not indexed, so the order is free, but an integer format added to
// GL_VALUES needs an entry here too.
constexpr std::uint32_t INTEGER_VALUES[] = {
    GL_RG_INTEGER, GL_R8I,         GL_R8UI,        GL_R16I,         GL_R16UI,     GL_R32I,
    GL_R32UI,      GL_RG8I,        GL_RG8UI,       GL_RG16I,        GL_RG16UI,    GL_RG32I,
    GL_RG32UI,     GL_RGBA32UI,    GL_RGB32UI,     GL_RGBA16UI,     GL_RGB16UI,   GL_RGBA8UI,
    GL_RGB8UI,     GL_RGBA32I,     GL_RGB32I,      GL_RGBA16I,      GL_RGB16I,    GL_RGBA8I,
    GL_RGB8I,      GL_RED_INTEGER, GL_RGB_INTEGER, GL_RGBA_INTEGER, GL_RGB10_A2UI};

// Clamp holds the edge texel, as ClampToEdge does: the legacy GL_CLAMP would let a linear filter
// take in the border colour (transparent black by default) at every edge, and darken tiles'
// seams. ClampToBorder is the mode that samples the border.
constexpr std::uint32_t WRAP_VALUES[] = {GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_BORDER, GL_REPEAT,
                                         GL_MIRRORED_REPEAT};

// Indexed by the ordinal of TVantrelTextureDataType. The first six entries are also the column
// order of the table in SizedIntegerFormat, so the two must change together.
constexpr std::uint32_t DATA_TYPE_VALUES[] = {GL_BYTE,    GL_UNSIGNED_BYTE, GL_SHORT,   GL_UNSIGNED_SHORT,
                                              GL_INT,     GL_UNSIGNED_INT,  GL_FLOAT,   GL_HALF_FLOAT,
                                              GL_2_BYTES, GL_3_BYTES,       GL_4_BYTES, GL_DOUBLE};

// The helpers are installed by address, so they need static storage that lasts until
// FinalizeContextTexturingOpenGL has put the previous ones back.
const TOpenGLPixelFormatExHelper OPENGL_PIXEL_FORMAT_HELPER;
const TOpenGLVantrelTextureWrapHelper OPENGL_WRAP_HELPER;
const TOpenGLVantrelTextureDataTypeHelper OPENGL_DATA_TYPE_HELPER;

// The sized integer storage for an integer transfer layout and its data type; the layout itself
// when the type has no integer storage (GL then reports the error as for any bad format).
std::uint32_t SizedIntegerFormat(std::uint32_t ALayout, TVantrelTextureDataType ADataType) {
    // The row is the channel count less one. Whatever is not one of the three named layouts falls
    // to the RGBA row, so callers must pass only the four integer layouts.
    const int channels = ALayout == GL_RED_INTEGER   ? 0
                         : ALayout == GL_RG_INTEGER  ? 1
                         : ALayout == GL_RGB_INTEGER ? 2
                                                     : 3;
    // Columns follow the data type: signed then unsigned, for 8, 16 and 32 bits. GL_RG_INTEGER
    // with unsigned shorts takes row 1, column 3, which is GL_RG16UI.
    static constexpr std::uint32_t sized[4][6] = {
        {GL_R8I, GL_R8UI, GL_R16I, GL_R16UI, GL_R32I, GL_R32UI},
        {GL_RG8I, GL_RG8UI, GL_RG16I, GL_RG16UI, GL_RG32I, GL_RG32UI},
        {GL_RGB8I, GL_RGB8UI, GL_RGB16I, GL_RGB16UI, GL_RGB32I, GL_RGB32UI},
        {GL_RGBA8I, GL_RGBA8UI, GL_RGBA16I, GL_RGBA16UI, GL_RGBA32I, GL_RGBA32UI}};
    // The comparison keeps the column within 0 to 5; the float, packed-byte and double types come
    // later in the enumeration and would index past the row.
    return ADataType <= dtUnsignedInt ? sized[channels][ADataType] : ALayout;
}
} // namespace

std::uint32_t TOpenGLPixelFormatExHelper::ToPlatformValue(TPixelFormatEx AValue) const {
    // The cast to an unsigned type turns a negative value into a huge index, so one comparison
    // catches both ends. None is inside the table and gives 0, not the GL_BGRA fallback.
    const auto index = static_cast<std::size_t>(AValue);
    return index < std::size(GL_VALUES) ? GL_VALUES[index] : GL_BGRA;
}

bool TOpenGLPixelFormatExHelper::IsPlatformIntegerTexture(std::int64_t AValue) const {
    // The 32-bit entries are widened to 64 bits for the comparison, so a negative or oversized
    // AValue matches nothing instead of being truncated into a match.
    return std::find(std::begin(INTEGER_VALUES), std::end(INTEGER_VALUES), AValue) !=
           std::end(INTEGER_VALUES);
}

std::uint32_t TOpenGLVantrelTextureWrapHelper::ToPlatformValue(TVantrelTextureWrap AValue) const {
    // As with the pixel formats, the unsigned cast lets one bound check cover negative values too.
    const auto index = static_cast<std::size_t>(AValue);
    return index < std::size(WRAP_VALUES) ? WRAP_VALUES[index] : GL_REPEAT;
}

std::uint32_t TOpenGLVantrelTextureDataTypeHelper::ToPlatformValue(TVantrelTextureDataType AValue) const {
    const auto index = static_cast<std::size_t>(AValue);
    return index < std::size(DATA_TYPE_VALUES) ? DATA_TYPE_VALUES[index] : GL_UNSIGNED_BYTE;
}

namespace {

TVantrelTexture* CreateOpenGLTexture() {
    return Platform::Create<TOpenGLVantrelTexture>();
}

TVantrelTextureBitmap* CreateOpenGLTextureBitmap() {
    return Platform::Create<TOpenGLVantrelTextureBitmap>();
}

} // namespace

// Each slot installed here has its Restore in FinalizeContextTexturingOpenGL. Neither function
// keeps a counter of its own, so a slot added to one must be added to the other.
void InitializeContextTexturingOpenGL() {
    TVantrelTexture::PlatformClass.Install(&CreateOpenGLTexture);
    TVantrelTextureBitmap::PlatformClass.Install(&CreateOpenGLTextureBitmap);
    TPixelFormatExHelper::PlatformClass.Install(&OPENGL_PIXEL_FORMAT_HELPER);
    TVantrelTextureWrapHelper::PlatformClass.Install(&OPENGL_WRAP_HELPER);
    TVantrelTextureDataTypeHelper::PlatformClass.Install(&OPENGL_DATA_TYPE_HELPER);
}

// Undoes the installations in reverse order, helpers before the texture classes.
void FinalizeContextTexturingOpenGL() {
    TVantrelTextureDataTypeHelper::PlatformClass.Restore();
    TVantrelTextureWrapHelper::PlatformClass.Restore();
    TPixelFormatExHelper::PlatformClass.Restore();
    TVantrelTextureBitmap::PlatformClass.Restore();
    TVantrelTexture::PlatformClass.Restore();
}

TOpenGLTextureFormat GetOpenGLTextureFormat(TPixelFormatEx AComponents, TPixelFormatEx AFormat,
                                            TVantrelTextureDataType ADataType) {
    // The storage format comes from the components alone, while the transfer format is first
    // passed through CompatibleFormat, so it may differ from the AFormat the caller asked for.
    TOpenGLTextureFormat result{
        TPixelFormatExHelper::ToValue(AComponents),
        TPixelFormatExHelper::ToValue(TPixelFormatExHelper::CompatibleFormat(AComponents, AFormat)),
        TVantrelTextureDataTypeHelper::ToValue(ADataType)};
    const auto& quirks = Platform::Gl::CurrentDriverQuirks();
    // The switch works on GL values, not on engine formats, so the packed BGR variants are covered
    // as well: BGR10_A2 maps to GL_BGRA and is stored as GL_RGBA when the driver refuses BGR
    // storage. The transfer format stays GL_BGRA, and GL swaps the channels during the upload.
    switch (result.InternalFormat) {
    case GL_BGR:
        if (quirks.BgrStorageRefused)
            result.InternalFormat = GL_RGB;
        break;
    case GL_BGRA:
        if (quirks.BgrStorageRefused)
            result.InternalFormat = GL_RGBA;
        break;
    case GL_RED_INTEGER:
    case GL_RG_INTEGER:
    case GL_RGB_INTEGER:
    case GL_RGBA_INTEGER:
        // The engine's ADataType is passed rather than result.Type, because the sized table is
        // indexed by the enumeration and not by GL enumerants.
        if (quirks.UnsizedIntegerStorageRefused)
            result.InternalFormat = SizedIntegerFormat(result.InternalFormat, ADataType);
        break;
    default:
        break;
    }
    // Only the type changes here, and this affects buffer sizes: floats become a packed type of 8
    // bytes per pixel instead of 4, while unsigned ints stay at 4. Code that sizes a buffer must
    // therefore use the repaired triple. Other data types pass through unchanged.
    if (result.Format == GL_DEPTH_STENCIL && quirks.DepthStencilNeedsPackedType) {
        if (result.Type == GL_UNSIGNED_INT)
            result.Type = GL_UNSIGNED_INT_24_8;
        else if (result.Type == GL_FLOAT)
            result.Type = GL_FLOAT_32_UNSIGNED_INT_24_8_REV;
    }
    return result;
}

// ---------------------------------------------------------------------------------------
// GPU textures

PLATFORM_IMPLEMENT_CLASS(TOpenGLVantrelTexture, "Vantrel.Context.Texturing.OpenGL") {}
PLATFORM_IMPLEMENT_CLASS(TOpenGLVantrelTextureBitmap, "Vantrel.Context.Texturing.OpenGL") {}

using GLESDetail::IsVolume;
using Platform::Gl::CurrentState;

// Kinds without a case of their own are treated as plain 2D textures.
std::uint32_t TextureTargetOf(TVantrelTextureKind AKind) {
    switch (AKind) {
    case TVantrelTextureKind::Texture3D:
    case TVantrelTextureKind::ImageTexture3D:
        return GL_TEXTURE_3D;
    case TVantrelTextureKind::CubeMap:
        return GL_TEXTURE_CUBE_MAP;
    case TVantrelTextureKind::Array2D:
        return GL_TEXTURE_2D_ARRAY;
    default:
        return GL_TEXTURE_2D;
    }
}

std::uint32_t TextureBindingOf(TVantrelTextureKind AKind) {
    // Switches on the target instead of the kind, so both functions agree on every kind. A new
    // target in TextureTargetOf needs a case here, or the 2D binding would be saved and restored
    // in its place.
    switch (TextureTargetOf(AKind)) {
    case GL_TEXTURE_3D:
        return GL_TEXTURE_BINDING_3D;
    case GL_TEXTURE_CUBE_MAP:
        return GL_TEXTURE_BINDING_CUBE_MAP;
    case GL_TEXTURE_2D_ARRAY:
        return GL_TEXTURE_BINDING_2D_ARRAY;
    default:
        return GL_TEXTURE_BINDING_2D;
    }
}

int TransferBytesPerPixel(std::uint32_t AFormat, std::uint32_t AType) {
    // A packed type describes a whole pixel, so these cases answer before the format is looked at;
    // multiplying by the channel count would count the pixel several times.
    switch (AType) {
    case GL_UNSIGNED_INT_24_8:
    case GL_UNSIGNED_INT_10F_11F_11F_REV:
    case GL_UNSIGNED_INT_5_9_9_9_REV:
    case GL_UNSIGNED_INT_2_10_10_10_REV:
    case GL_UNSIGNED_INT_10_10_10_2:
    case GL_UNSIGNED_INT_8_8_8_8:
    case GL_UNSIGNED_INT_8_8_8_8_REV:
        return 4;
    case GL_FLOAT_32_UNSIGNED_INT_24_8_REV:
        return 8;
    case GL_UNSIGNED_SHORT_5_6_5:
    case GL_UNSIGNED_SHORT_5_6_5_REV:
    case GL_UNSIGNED_SHORT_4_4_4_4:
    case GL_UNSIGNED_SHORT_4_4_4_4_REV:
    case GL_UNSIGNED_SHORT_5_5_5_1:
    case GL_UNSIGNED_SHORT_1_5_5_5_REV:
        return 2;
    case GL_UNSIGNED_BYTE_3_3_2:
    case GL_UNSIGNED_BYTE_2_3_3_REV:
        return 1;
    default:
        break;
    }
    // For the remaining types a pixel is channels times component size: GL_BGRA with
    // GL_UNSIGNED_BYTE gives 4 * 1 = 4 bytes, GL_RGB with GL_HALF_FLOAT gives 3 * 2 = 6.
    int channels = 0;
    switch (AFormat) {
    case GL_RED:
    case GL_GREEN:
    case GL_BLUE:
    case GL_ALPHA:
    case GL_LUMINANCE:
    case GL_RED_INTEGER:
    case GL_GREEN_INTEGER:
    case GL_BLUE_INTEGER:
    case GL_ALPHA_INTEGER:
    case GL_DEPTH_COMPONENT:
    case GL_STENCIL_INDEX:
    // Reached only with a type that is not packed, where the pair counts as a single component.
    case GL_DEPTH_STENCIL:
        channels = 1;
        break;
    case GL_RG:
    case GL_LUMINANCE_ALPHA:
    case GL_RG_INTEGER:
        channels = 2;
        break;
    case GL_RGB:
    case GL_BGR:
    case GL_RGB_INTEGER:
    case GL_BGR_INTEGER:
        channels = 3;
        break;
    case GL_RGBA:
    case GL_BGRA:
    case GL_RGBA_INTEGER:
    case GL_BGRA_INTEGER:
        channels = 4;
        break;
    // Sized storage formats such as GL_RGBA16F are not transfer layouts and end here with 0.
    default:
        return 0;
    }
    int size = 0;
    switch (AType) {
    case GL_BYTE:
    case GL_UNSIGNED_BYTE:
        size = 1;
        break;
    case GL_SHORT:
    case GL_UNSIGNED_SHORT:
    case GL_HALF_FLOAT:
    case GL_2_BYTES:
        size = 2;
        break;
    case GL_3_BYTES:
        size = 3;
        break;
    case GL_INT:
    case GL_UNSIGNED_INT:
    case GL_FLOAT:
    case GL_4_BYTES:
        size = 4;
        break;
    case GL_DOUBLE:
        size = 8;
        break;
    default:
        return 0;
    }
    return channels * size;
}

TOpenGLTextureFormat GetOpenGLTextureFormat(const TVantrelTexture& ATexture) {
    return GetOpenGLTextureFormat(ATexture.Components(), ATexture.Format(), ATexture.DataType());
}

namespace {

using TPixelStoreValues = std::array<int, Platform::Gl::PIXEL_STORE_PARAMETERS.size()>;

// Saved stores of PushPixelStore; main thread only, as every GL call.
std::vector<TPixelStoreValues>& PixelStoreStack() {
    static std::vector<TPixelStoreValues> stack;
    return stack;
}

// GL's initial values: both alignments start at 4, the other pixel store parameters at 0.
int DefaultPixelStore(GLenum AParameter) {
    return AParameter == GL_PACK_ALIGNMENT || AParameter == GL_UNPACK_ALIGNMENT ? 4 : 0;
}

// The texture bound to a target of the active unit, from the state when it knows it.
GLuint BoundTexture(GLenum ATarget, GLenum AQuery) {
    auto& state = CurrentState();
    const auto& textures = state.Textures();
    // The tracked state spares a glGetIntegerv round trip. The query is the fallback when the
    // active unit is unknown or beyond the tracked units, when the target is not tracked, or when
    // its binding is not known. A known binding of 0 counts as known and is returned. Both ways
    // answer for the active unit, so the caller must select the unit first.
    if (textures.ActiveUnit && *textures.ActiveUnit < textures.Units.size()) {
        const auto& unit = textures.Units[*textures.ActiveUnit];
        const auto at =
            std::find(Platform::Gl::TEXTURE_TARGETS.begin(), Platform::Gl::TEXTURE_TARGETS.end(), ATarget);
        if (at != Platform::Gl::TEXTURE_TARGETS.end())
            if (const auto& known = unit[std::size_t(at - Platform::Gl::TEXTURE_TARGETS.begin())])
                return *known;
    }
    GLint name = 0;
    glGetIntegerv(AQuery, &name);
    return static_cast<GLuint>(name);
}

unsigned UnitIndex(int ATextureUnit) {
    // Turns the enumerant back into a zero-based index, keeping the clamping of TextureUnitEnum:
    // unit 5 stays 5, while -1 and 40 both become 0.
    return TextureUnitEnum(ATextureUnit < 0 ? 0 : ATextureUnit) - GL_TEXTURE0;
}

// Tight rows in both directions for the engine's own transfers.
struct TTightPixelStore {
    TTightPixelStore() {
        // The push must come first, since it resets every parameter to GL's default, including row
        // length and skips left by other code. Alignment is then lowered from 4 to 1: three GL_RGB
        // byte pixels take 9 bytes, but with alignment 4 GL would step 12 bytes per row and run
        // past a tight buffer.
        PushPixelStore();
        CurrentState().PixelStore(GL_PACK_ALIGNMENT, 1);
        CurrentState().PixelStore(GL_UNPACK_ALIGNMENT, 1);
    }
    // Restoring in the destructor keeps pushes and pops paired when an upload or a check raises.
    ~TTightPixelStore() { PopPixelStore(); }
    TTightPixelStore(const TTightPixelStore&) = delete;
    TTightPixelStore& operator=(const TTightPixelStore&) = delete;
};

// Bytes of one level-0 image of the texture in its transfer layout (the six faces of a cube map
// counted once).
std::int64_t TransferImageBytes(const TVantrelTexture& ATexture, const TOpenGLTextureFormat& AFormat) {
    // The first factor is widened so the whole product is computed in 64 bits; a large volume can
    // exceed the range of int.
    std::int64_t bytes = std::int64_t(TransferBytesPerPixel(AFormat.Format, AFormat.Type)) *
                         ATexture.Width() * ATexture.Height();
    if (IsVolume(ATexture.Kind()))
        bytes *= std::max(ATexture.Depth(), 1);
    return bytes;
}

} // namespace

void PushPixelStore() {
    auto& state = CurrentState();
    TPixelStoreValues saved{};
    // The saved values are stored by their position in PIXEL_STORE_PARAMETERS, the same order
    // PopPixelStore writes them back in.
    for (std::size_t i = 0; i < saved.size(); ++i) {
        const GLenum parameter = Platform::Gl::PIXEL_STORE_PARAMETERS[i];
        // Only parameters the tracked state does not know are asked of GL. The value has to be
        // read before the default overwrites it a few lines below.
        if (const auto known = state.PixelStoreValue(parameter)) {
            saved[i] = *known;
        } else {
            GLint value = 0;
            glGetIntegerv(parameter, &value);
            saved[i] = value;
        }
        state.PixelStore(parameter, DefaultPixelStore(parameter));
    }
    PixelStoreStack().push_back(saved);
}

void PopPixelStore() {
    auto& stack = PixelStoreStack();
    // A pop without a matching push leaves the pixel store as it is.
    if (stack.empty())
        return;
    // Copied, not referenced, because pop_back destroys the element.
    const TPixelStoreValues saved = stack.back();
    stack.pop_back();
    auto& state = CurrentState();
    for (std::size_t i = 0; i < saved.size(); ++i)
        state.PixelStore(Platform::Gl::PIXEL_STORE_PARAMETERS[i], saved[i]);
}

void ClearStaleErrors(const char* AOperation) {
    // The old error is logged and not raised, so a failure elsewhere does not stop the operation
    // about to run.
    if (const std::uint32_t error = OpenGL_GetErrorFlags())
        Platform::Log::d("%s: a GL error left by earlier calls was cleared first (Error = %d)",
                         {std::string(AOperation), static_cast<long long>(error)});
}

void ClearStaleFrameErrors(const char* AOperation) {
    if (FrameErrorChecks())
        ClearStaleErrors(AOperation);
}

TTextureBindingScope::TTextureBindingScope(std::uint32_t ATarget, std::uint32_t ABindingQuery, unsigned AUnit)
    : FTarget(ATarget) {
    // The unit has to be active before the binding is read, because BoundTexture answers for the
    // active unit.
    CurrentState().ActiveTexture(AUnit);
    FPrevious = BoundTexture(ATarget, ABindingQuery);
}

TTextureBindingScope::~TTextureBindingScope() {
    // The previous texture is bound on whichever unit is active at this point, so code inside the
    // scope must not leave another unit active. The scope does not switch back to the unit that
    // was active before it.
    CurrentState().BindTexture(FTarget, FPrevious);
}

void TTextureBindingScope::Bind(std::uint32_t ATexture) {
    CurrentState().BindTexture(FTarget, ATexture);
}

// ---------------------------------------------------------------------------------------

void TOpenGLVantrelTexture::GetBindingAndKind(std::uint32_t& ABinding, std::uint32_t& ATarget) const {
    ABinding = TextureBindingOf(Kind());
    ATarget = TextureTargetOf(Kind());
}

void TOpenGLVantrelTexture::Clear() {
    // Without a GL texture there is nothing to clear, and none is created for the purpose.
    if (Handle() == 0)
        return;
    ClearStaleErrors("TOpenGLVantrelTexture.Clear");
    const TOpenGLTextureFormat format = GetOpenGLTextureFormat(*this);
    const auto name = static_cast<GLuint>(Handle());
    const auto& capabilities = CurrentState().Capabilities();
    // glClearTexImage is core from OpenGL 4.4 and otherwise needs the extension. Testing the major
    // version separately lets a version such as 5.0 pass even though its minor number is below 4.
    const bool clearTexImage =
        UseClearTexImage && (capabilities.Extensions.ClearTexture || capabilities.MajorVersion > 4 ||
                             (capabilities.MajorVersion == 4 && capabilities.MinorVersion >= 4));
    if (clearTexImage) {
        // A null data pointer makes GL fill the level with zeros. Level 0 is cleared outside the
        // loop so that it is covered even when MipMapLevels() is 0.
        glClearTexImage(name, 0, format.Format, format.Type, nullptr);
        for (int level = 1; level < MipMapLevels(); ++level)
            glClearTexImage(name, level, format.Format, format.Type, nullptr);
    } else {
        // Zeros in the transfer layout, as many as one image of the level holds.
        const int level = Kind() == TVantrelTextureKind::CubeMap ? 0 : CurrentMipMapLevel();
        // Each level halves the size but never drops below one texel: a width of 300 is 75 at
        // level 2, and a width of 5 is 1 at level 3, where the shift alone would give 0.
        const int width = std::max(Width() >> level, 1);
        const int height = std::max(Height() >> level, 1);
        // Array layers are not reduced from level to level, while the depth of a 3D texture is: a
        // depth of 8 at level 2 stays 8 for an array and becomes 2 for a 3D texture.
        const int depth =
            Kind() == TVantrelTextureKind::Array2D ? std::max(Depth(), 1) : std::max(Depth() >> level, 1);
        std::int64_t bytes = std::int64_t(TransferBytesPerPixel(format.Format, format.Type)) * width * height;
        if (IsVolume(Kind()))
            bytes *= depth;
        const std::vector<std::uint8_t> zeros(static_cast<std::size_t>(bytes), 0);
        TTextureBindingScope binding(TextureTargetOf(Kind()), TextureBindingOf(Kind()));
        binding.Bind(name);
        // Declared after the binding scope, so it is undone first. The zeros are counted as tight
        // rows, and any row padding would make GL read beyond the vector.
        TTightPixelStore tight;
        switch (Kind()) {
        case TVantrelTextureKind::CubeMap:
            // The six face targets are consecutive enumerants starting at
            // GL_TEXTURE_CUBE_MAP_POSITIVE_X, and one face's worth of zeros serves all of them.
            for (GLenum face = 0; face < 6; ++face)
                glTexSubImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, 0, 0, 0, width, height, format.Format,
                                format.Type, zeros.data());
            break;
        case TVantrelTextureKind::Texture3D:
        case TVantrelTextureKind::ImageTexture3D:
        case TVantrelTextureKind::Array2D:
            glTexSubImage3D(TextureTargetOf(Kind()), level, 0, 0, 0, width, height, depth, format.Format,
                            format.Type, zeros.data());
            break;
        default:
            glTexSubImage2D(GL_TEXTURE_2D, level, 0, 0, width, height, format.Format, format.Type,
                            zeros.data());
            break;
        }
    }
    if (const std::uint32_t error = OpenGL_GetErrorFlags())
        RaiseContextExceptionFmt(nullptr, "error in context method \"%s\" (error = %d)",
                                 {"TOpenGLVantrelTexture.Clear", static_cast<long long>(error)});
}

void TOpenGLVantrelTexture::GenerateMipMap() {
    if (Handle() == 0)
        return;
    ClearStaleErrors("TOpenGLVantrelTexture.GenerateMipMap");
    {
        // The inner block puts the previous binding back before the error check, so the binding is
        // already restored when the exception is thrown.
        TTextureBindingScope binding(TextureTargetOf(Kind()), TextureBindingOf(Kind()));
        binding.Bind(static_cast<GLuint>(Handle()));
        glGenerateMipmap(TextureTargetOf(Kind()));
    }
    if (const std::uint32_t error = OpenGL_GetErrorFlags())
        throw Platform::Exception(
            Platform::Format("failed to request texture data [error = %d]", {static_cast<long long>(error)}));
}

void TOpenGLVantrelTexture::RequestTextureData(std::vector<std::uint8_t>& ABytes, std::int64_t& ASize,
                                               int ALevel) {
    // A texture without a handle gives an empty result and size 0, not an error.
    if (Handle() == 0) {
        ABytes.clear();
        ASize = 0;
        return;
    }
    // Relies on the enumeration order: every kind declared after Array2D is refused, so a new
    // readable kind must be placed before it or be allowed here explicitly.
    if (static_cast<int>(Kind()) > static_cast<int>(TVantrelTextureKind::Array2D))
        throw Platform::Exception("failed to request texture data - unsupported texture kind");
    ClearStaleErrors("TOpenGLVantrelTexture.RequestTextureData");
    const TOpenGLTextureFormat format = GetOpenGLTextureFormat(*this);
    const int level = std::max(ALevel, 0);
    // The level's own size, in the transfer layout GL writes (not the storage's bytes).
    const int width = std::max(Width() >> level, 1);
    const int height = std::max(Height() >> level, 1);
    // Counts the 2D images in the level: all layers of an array, the halved depth of a volume, six
    // faces of a cube map. Array2D is tested before IsVolume so that its layer count is not
    // shifted by the level.
    int images = 1;
    if (Kind() == TVantrelTextureKind::Array2D)
        images = std::max(Depth(), 1);
    else if (IsVolume(Kind()))
        images = std::max(Depth() >> level, 1);
    else if (Kind() == TVantrelTextureKind::CubeMap)
        images = 6;
    // The size of one image, also used as the stride between cube faces. For a 64 x 64 cube map in
    // GL_BGRA bytes, an image is 16384 bytes, the whole result 98304, and face 2 starts at 32768.
    const std::int64_t image =
        std::int64_t(TransferBytesPerPixel(format.Format, format.Type)) * width * height;
    ASize = image * images;
    // The vector must have its full size before the read, as GL writes straight into its memory
    // and knows nothing of its length.
    ABytes.assign(static_cast<std::size_t>(ASize), 0);
    {
        TTextureBindingScope binding(TextureTargetOf(Kind()), TextureBindingOf(Kind()));
        binding.Bind(static_cast<GLuint>(Handle()));
        // With pack alignment 1, GL writes exactly the bytes counted above. Padded rows would
        // overrun the vector for widths whose rows are not a multiple of 4 bytes.
        TTightPixelStore tight;
        if (Kind() == TVantrelTextureKind::CubeMap) {
            // glGetTexImage reads one cube face per call, whereas a 3D or array target returns all
            // its slices or layers at once.
            for (GLenum face = 0; face < 6; ++face)
                glGetTexImage(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, level, format.Format, format.Type,
                              ABytes.data() + image * face);
        } else {
            glGetTexImage(TextureTargetOf(Kind()), level, format.Format, format.Type, ABytes.data());
        }
    }
    if (const std::uint32_t error = OpenGL_GetErrorFlags())
        throw Platform::Exception(
            Platform::Format("failed to request texture data [error = %d]", {static_cast<long long>(error)}));
}

// ---------------------------------------------------------------------------------------

namespace {

void RaiseCannotUpload(const TVantrelTextureBitmap* ABitmap) {
    RaiseContextExceptionFmt(nullptr, "Cannot upload texture for %s", {ABitmap->ClassName()});
}

TVantrelTexture* InitializedTexture(TVantrelTextureBitmap* ABitmap) {
    TVantrelTexture* texture = ABitmap->VantrelTexture();
    // Storage is created on first use, so an upload can be the first thing done with a bitmap.
    if (texture->Handle() == 0)
        texture->Initialize();
    return texture;
}

void CheckDataSize(std::int64_t AGiven, std::int64_t ANeeded, const char* AOperation) {
    // Only too little data is refused; surplus bytes are accepted and ignored. Both counts go into
    // the message.
    if (AGiven < ANeeded)
        throw Platform::EArgumentOutOfRangeException(Platform::Format(
            "%s: %d bytes given, the texture needs %d",
            {std::string(AOperation), static_cast<long long>(AGiven), static_cast<long long>(ANeeded)}));
}

} // namespace

void TOpenGLVantrelTextureBitmap::UpdateCubeMapFace(TVantrelCubeMapFace AFace, Platform::TTexture* ATexture,
                                                    const void* AData, int APitch) {
    if (Kind() != TVantrelTextureKind::CubeMap || !ATexture)
        return;
    const int side = ATexture->Width();
    // A power of two shares no bit with the number below it: 64 & 63 is 0, while 96 & 95 is 64 and
    // is refused. Zero would pass that test, so it is excluded beforehand.
    if (side <= 0 || side != ATexture->Height() || (side & (side - 1)) != 0)
        throw Platform::Exception("Invalid cube map face texture size! Cubemap texture needs to be even and "
                                  "dimension must be a power of 2 (2^x).");
    // The first face fixes the size of the whole cube map. Further faces of the same side leave
    // the size alone, so the faces already uploaded are kept.
    if (Width() != side || Height() != side)
        SetSize(side, side);
    TVantrelTexture* texture = VantrelTexture();
    if (texture->Handle() == 0) {
        SetBitmapScale(ATexture->TextureScale());
        texture->Initialize();
    }
    std::uint32_t comps, transfer, type;
    GetFormatAndType(ATexture, comps, transfer, type);
    const auto* source = dynamic_cast<const TVantrelTexture*>(ATexture);
    // A source that is not an engine texture is taken to hold 8-bit BGRA pixels.
    TOpenGLTextureFormat format =
        source ? GetOpenGLTextureFormat(*source)
               : GetOpenGLTextureFormat(TPixelFormatEx::RGBA8, TPixelFormatEx::BGRA, dtUnsignedByte);
    const void* data = AData;
    const int rowBytes = TransferBytesPerPixel(format.Format, format.Type) * side;
    int rowLength = 0;
    // The source's own buffer takes precedence over AData. It is read as tight rows, and APitch is
    // then not used.
    if (source && source->Buffer()) {
        data = source->Buffer();
        CheckDataSize(source->BufferSize(), std::int64_t(rowBytes) * side,
                      "TOpenGLVantrelTextureBitmap.UpdateCubeMapFace");
    } else if (data && APitch > 0) {
        // The condition already guarantees that the check raises; it is called for its message,
        // which here reports bytes per row, not bytes per image.
        if (APitch < rowBytes)
            CheckDataSize(APitch, rowBytes, "TOpenGLVantrelTextureBitmap.UpdateCubeMapFace");
        const int pixelBytes = TransferBytesPerPixel(format.Format, format.Type);
        // GL takes the row length in pixels, not bytes. With a side of 64 in BGRA bytes a tight
        // row is 256 bytes, so a pitch of 320 gives 320 / 4 = 80. A row length of 0 means rows
        // exactly as wide as the upload. Testing pixelBytes first avoids a division by zero.
        if (pixelBytes > 0 && APitch != rowBytes && APitch % pixelBytes == 0)
            rowLength = APitch / pixelBytes;
    }
    // Reached after the texture was initialized, so a call without data still creates the cube map
    // but uploads nothing.
    if (!data)
        return;
    ClearStaleErrors("TOpenGLVantrelTextureBitmap.UpdateCubeMapFace");
    {
        TTextureBindingScope binding(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_BINDING_CUBE_MAP);
        binding.Bind(static_cast<GLuint>(texture->Handle()));
        TTightPixelStore tight;
        // Has to come after TTightPixelStore, whose push resets the row length to 0. The pop at
        // the end of the block also takes this value back.
        CurrentState().PixelStore(GL_UNPACK_ROW_LENGTH, rowLength);
        // The face is added to the +X target, so TVantrelCubeMapFace must count in GL's order: +X,
        // -X, +Y, -Y, +Z, -Z.
        glTexSubImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + static_cast<GLenum>(AFace), 0, 0, 0, side, side,
                        format.Format, format.Type, data);
    }
    if (OpenGL_HasErrors())
        RaiseCannotUpload(this);
}

void TOpenGLVantrelTextureBitmap::UpdateBuffer(const void* AData, std::int64_t ASize) {
    // One buffer cannot address six faces here; cube maps are filled through UpdateCubeMapFace.
    if (Kind() == TVantrelTextureKind::CubeMap)
        return;
    TVantrelTexture* texture = InitializedTexture(this);
    const TOpenGLTextureFormat format = GetOpenGLTextureFormat(*texture);
    const std::uint32_t target = TextureTargetOf(texture->Kind());
    const bool volume = IsVolume(texture->Kind());
    const std::int64_t needed = TransferImageBytes(*texture, format);
    // A null AData carries no size to check. For a volume, glTexImage3D then allocates the storage
    // and leaves its contents undefined.
    if (AData)
        CheckDataSize(ASize, needed, "TOpenGLVantrelTextureBitmap.UpdateBuffer");
    ClearStaleErrors("TOpenGLVantrelTextureBitmap.UpdateBuffer");
    // Uses the texture's own unit, unlike the other uploads, which work on unit 0. The scope lasts
    // to the end of the method because the filtering and mipmap calls below act on the bound
    // texture.
    TTextureBindingScope binding(target, TextureBindingOf(texture->Kind()),
                                 UnitIndex(texture->TextureUnit()));
    binding.Bind(static_cast<GLuint>(texture->Handle()));
    // The data is the caller's tight rows: the store is set for them directly.
    TTightPixelStore tight;
    // A volume has its level 0 redefined on each call, so the internal format is passed again. A
    // 2D texture is only written into the storage it already has, so its size and format must
    // already match.
    if (volume)
        glTexImage3D(target, 0, static_cast<GLint>(format.InternalFormat), texture->Width(),
                     texture->Height(), std::max(texture->Depth(), 1), 0, format.Format, format.Type, AData);
    else
        glTexSubImage2D(target, 0, 0, 0, texture->Width(), texture->Height(), format.Format, format.Type,
                        AData);
    if (OpenGL_HasErrors())
        RaiseCannotUpload(this);
    const Platform::TTextureStyles styles = texture->Style() + texture->StyleEx();
    TVantrelContext::DoSetTextureFiltering(texture, styles, target,
                                           static_cast<std::int32_t>(format.InternalFormat));
    // Mipmaps are derived from level 0, so this must follow the upload.
    if (styles.Contains(Platform::TTextureStyle::MipMaps)) {
        glGenerateMipmap(target);
        if (const std::uint32_t error = OpenGL_GetErrorFlags())
            throw Platform::Exception(Platform::Format(
                "failed to generate mipmaps by UpdateBuffer (Error = %d)", {static_cast<long long>(error)}));
    }
}

void TOpenGLVantrelTextureBitmap::Update3DSlice(int ASlice, const void* AData, std::int64_t ASize) {
    if (!IsVolume(Kind()))
        return;
    TVantrelTexture* texture = InitializedTexture(this);
    const TOpenGLTextureFormat format = GetOpenGLTextureFormat(*texture);
    const int depth = std::max(texture->Depth(), 1);
    // Valid slices run from 0 to depth - 1, with a depth below 1 counted as one slice. The check
    // comes before any GL call, so a bad index leaves the texture untouched.
    if (ASlice < 0 || ASlice >= depth)
        throw Platform::EArgumentOutOfRangeException(Platform::Format(
            "TOpenGLVantrelTextureBitmap.Update3DSlice: slice %d outside the %d slices", {ASlice, depth}));
    const std::int64_t needed = std::int64_t(TransferBytesPerPixel(format.Format, format.Type)) *
                                texture->Width() * texture->Height();
    // A null pointer counts as 0 bytes, so missing data is reported as a size error and is not
    // passed on to GL.
    CheckDataSize(AData ? ASize : 0, needed, "TOpenGLVantrelTextureBitmap.Update3DSlice");
    ClearStaleErrors("TOpenGLVantrelTextureBitmap.Update3DSlice");
    const std::uint32_t target = TextureTargetOf(texture->Kind());
    TTextureBindingScope binding(target, TextureBindingOf(texture->Kind()));
    binding.Bind(static_cast<GLuint>(texture->Handle()));
    TTightPixelStore tight;
    // Writes a box one slice deep at offset ASlice and leaves the other slices as they were.
    glTexSubImage3D(target, 0, 0, 0, ASlice, texture->Width(), texture->Height(), 1, format.Format,
                    format.Type, AData);
    if (OpenGL_HasErrors())
        RaiseCannotUpload(this);
    // The whole mipmap chain is rebuilt after each slice, so filling a volume of 64 slices one by
    // one rebuilds it 64 times; UpdateBuffer does it once for the full volume.
    if ((texture->Style() + texture->StyleEx()).Contains(Platform::TTextureStyle::MipMaps)) {
        glGenerateMipmap(target);
        if (const std::uint32_t error = OpenGL_GetErrorFlags())
            throw Platform::Exception(Platform::Format(
                "failed to generate mipmaps by Update3DSlice (Error = %d)", {static_cast<long long>(error)}));
    }
}

} // namespace Vantrel
