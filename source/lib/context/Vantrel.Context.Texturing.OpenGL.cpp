#include "lib/context/Vantrel.Context.Texturing.OpenGL.h"

#include "platform/Platform.GlState.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <iterator>

namespace Vantrel {

namespace {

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

constexpr std::uint32_t INTEGER_VALUES[] = {
    GL_RG_INTEGER, GL_R8I,         GL_R8UI,        GL_R16I,         GL_R16UI,     GL_R32I,
    GL_R32UI,      GL_RG8I,        GL_RG8UI,       GL_RG16I,        GL_RG16UI,    GL_RG32I,
    GL_RG32UI,     GL_RGBA32UI,    GL_RGB32UI,     GL_RGBA16UI,     GL_RGB16UI,   GL_RGBA8UI,
    GL_RGB8UI,     GL_RGBA32I,     GL_RGB32I,      GL_RGBA16I,      GL_RGB16I,    GL_RGBA8I,
    GL_RGB8I,      GL_RED_INTEGER, GL_RGB_INTEGER, GL_RGBA_INTEGER, GL_RGB10_A2UI};

constexpr std::uint32_t WRAP_VALUES[] = {GL_CLAMP, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_BORDER, GL_REPEAT,
                                         GL_MIRRORED_REPEAT};

constexpr std::uint32_t DATA_TYPE_VALUES[] = {GL_BYTE,    GL_UNSIGNED_BYTE, GL_SHORT,   GL_UNSIGNED_SHORT,
                                              GL_INT,     GL_UNSIGNED_INT,  GL_FLOAT,   GL_HALF_FLOAT,
                                              GL_2_BYTES, GL_3_BYTES,       GL_4_BYTES, GL_DOUBLE};

const TOpenGLPixelFormatExHelper OPENGL_PIXEL_FORMAT_HELPER;
const TOpenGLVantrelTextureWrapHelper OPENGL_WRAP_HELPER;
const TOpenGLVantrelTextureDataTypeHelper OPENGL_DATA_TYPE_HELPER;

// The sized integer storage for an integer transfer layout and its data type; the layout itself
// when the type has no integer storage (GL then reports the error as for any bad format).
std::uint32_t SizedIntegerFormat(std::uint32_t ALayout, TVantrelTextureDataType ADataType) {
    const int channels = ALayout == GL_RED_INTEGER   ? 0
                         : ALayout == GL_RG_INTEGER  ? 1
                         : ALayout == GL_RGB_INTEGER ? 2
                                                     : 3;
    static constexpr std::uint32_t sized[4][6] = {
        {GL_R8I, GL_R8UI, GL_R16I, GL_R16UI, GL_R32I, GL_R32UI},
        {GL_RG8I, GL_RG8UI, GL_RG16I, GL_RG16UI, GL_RG32I, GL_RG32UI},
        {GL_RGB8I, GL_RGB8UI, GL_RGB16I, GL_RGB16UI, GL_RGB32I, GL_RGB32UI},
        {GL_RGBA8I, GL_RGBA8UI, GL_RGBA16I, GL_RGBA16UI, GL_RGBA32I, GL_RGBA32UI}};
    return ADataType <= dtUnsignedInt ? sized[channels][ADataType] : ALayout;
}
} // namespace

std::uint32_t TOpenGLPixelFormatExHelper::ToPlatformValue(TPixelFormatEx AValue) const {
    const auto index = static_cast<std::size_t>(AValue);
    return index < std::size(GL_VALUES) ? GL_VALUES[index] : GL_BGRA;
}

bool TOpenGLPixelFormatExHelper::IsPlatformIntegerTexture(std::int64_t AValue) const {
    return std::find(std::begin(INTEGER_VALUES), std::end(INTEGER_VALUES), AValue) !=
           std::end(INTEGER_VALUES);
}

std::uint32_t TOpenGLVantrelTextureWrapHelper::ToPlatformValue(TVantrelTextureWrap AValue) const {
    const auto index = static_cast<std::size_t>(AValue);
    return index < std::size(WRAP_VALUES) ? WRAP_VALUES[index] : GL_REPEAT;
}

std::uint32_t TOpenGLVantrelTextureDataTypeHelper::ToPlatformValue(TVantrelTextureDataType AValue) const {
    const auto index = static_cast<std::size_t>(AValue);
    return index < std::size(DATA_TYPE_VALUES) ? DATA_TYPE_VALUES[index] : GL_UNSIGNED_BYTE;
}

void InitializeContextTexturingOpenGL() {
    TPixelFormatExHelper::PlatformClass.Install(&OPENGL_PIXEL_FORMAT_HELPER);
    TVantrelTextureWrapHelper::PlatformClass.Install(&OPENGL_WRAP_HELPER);
    TVantrelTextureDataTypeHelper::PlatformClass.Install(&OPENGL_DATA_TYPE_HELPER);
}

void FinalizeContextTexturingOpenGL() {
    TVantrelTextureDataTypeHelper::PlatformClass.Restore();
    TVantrelTextureWrapHelper::PlatformClass.Restore();
    TPixelFormatExHelper::PlatformClass.Restore();
}

TOpenGLTextureFormat GetOpenGLTextureFormat(TPixelFormatEx AComponents, TPixelFormatEx AFormat,
                                            TVantrelTextureDataType ADataType) {
    TOpenGLTextureFormat result{
        TPixelFormatExHelper::ToValue(AComponents),
        TPixelFormatExHelper::ToValue(TPixelFormatExHelper::CompatibleFormat(AComponents, AFormat)),
        TVantrelTextureDataTypeHelper::ToValue(ADataType)};
    const auto& quirks = Platform::Gl::CurrentDriverQuirks();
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
        if (quirks.UnsizedIntegerStorageRefused)
            result.InternalFormat = SizedIntegerFormat(result.InternalFormat, ADataType);
        break;
    default:
        break;
    }
    if (result.Format == GL_DEPTH_STENCIL && quirks.DepthStencilNeedsPackedType) {
        if (result.Type == GL_UNSIGNED_INT)
            result.Type = GL_UNSIGNED_INT_24_8;
        else if (result.Type == GL_FLOAT)
            result.Type = GL_FLOAT_32_UNSIGNED_INT_24_8_REV;
    }
    return result;
}

} // namespace Vantrel
