// Texture pixel formats, wrap modes and texel data types, with the helpers that turn them into the
// graphics back end's values. The back end is chosen at start-up: each helper's PlatformClass
// points at the back end's class (Vantrel.Context.Texturing.OpenGL); before that, and after the
// back end is shut down, every back-end conversion raises the abstract-method error.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "lib/context/Vantrel.Context.Slot.h"
#include "platform/Platform.Graphics.h"

namespace Vantrel {

// The engine's texture formats. Values 0 to 23 are the platform's TPixelFormat values in the same
// order; the rest exist only in the engine. A texture names two of them: its components (internal
// storage) and its format (the layout of transferred pixel data).
enum class TPixelFormatEx : std::uint8_t {
    None,
    RGB,
    RGBA,
    BGR,
    BGRA,
    RGBA16,
    BGR_565,
    BGRA4,
    BGR4,
    BGR5_A1,
    BGR5,
    BGR10_A2,
    RGB10_A2,
    L,
    LA,
    LA4,
    L16,
    Alpha,
    R16F,
    RG16F,
    RGBA16F,
    R32F,
    RG32F,
    RGBA32F,
    R,
    R8,
    R8_SNORM,
    RedInteger,
    R8UI,
    R8I,
    R16UI,
    R16I,
    R32UI,
    R32I,
    RG,
    RG8,
    RG8_SNORM,
    RGInteger,
    RG8UI,
    RG8I,
    RG16UI,
    RG16I,
    RG32UI,
    RG32I,
    RGB8,
    SRGB8,
    RGB565,
    RGB8_SNORM,
    R11F_G11F_B10F,
    RGB9_E5,
    RGB16F,
    RGB32F,
    RGBInteger,
    RGB8UI,
    RGB8I,
    RGB16UI,
    RGB16I,
    RGB32UI,
    RGB32I,
    RGBA8,
    SRGB8_ALPHA8,
    RGBA8_SNORM,
    RGB5_A1,
    RGBA4,
    RGBAInteger,
    RGBA8UI,
    RGBA8I,
    RGB10_A2UI,
    RGBA16UI,
    RGBA16I,
    RGBA32I,
    RGBA32UI,
    StencilIndex,
    Depth,
    Depth16,
    Depth24,
    Depth32,
    Depth24Stencil8,
    Depth32Stencil8,
    DepthStencil
};

inline constexpr int PIXEL_FORMAT_EX_COUNT = 80;

// The values shared with the platform are the platform's, value for value: textures convert
// between the two by ordinal.
constexpr bool SamePixelFormat(TPixelFormatEx AEngine, Platform::TPixelFormat APlatform) {
    return static_cast<int>(AEngine) == static_cast<int>(APlatform);
}
static_assert(SamePixelFormat(TPixelFormatEx::None, Platform::TPixelFormat::None));
static_assert(SamePixelFormat(TPixelFormatEx::RGB, Platform::TPixelFormat::RGB));
static_assert(SamePixelFormat(TPixelFormatEx::RGBA, Platform::TPixelFormat::RGBA));
static_assert(SamePixelFormat(TPixelFormatEx::BGR, Platform::TPixelFormat::BGR));
static_assert(SamePixelFormat(TPixelFormatEx::BGRA, Platform::TPixelFormat::BGRA));
static_assert(SamePixelFormat(TPixelFormatEx::RGBA16, Platform::TPixelFormat::RGBA16));
static_assert(SamePixelFormat(TPixelFormatEx::BGR_565, Platform::TPixelFormat::BGR_565));
static_assert(SamePixelFormat(TPixelFormatEx::BGRA4, Platform::TPixelFormat::BGRA4));
static_assert(SamePixelFormat(TPixelFormatEx::BGR4, Platform::TPixelFormat::BGR4));
static_assert(SamePixelFormat(TPixelFormatEx::BGR5_A1, Platform::TPixelFormat::BGR5_A1));
static_assert(SamePixelFormat(TPixelFormatEx::BGR5, Platform::TPixelFormat::BGR5));
static_assert(SamePixelFormat(TPixelFormatEx::BGR10_A2, Platform::TPixelFormat::BGR10_A2));
static_assert(SamePixelFormat(TPixelFormatEx::RGB10_A2, Platform::TPixelFormat::RGB10_A2));
static_assert(SamePixelFormat(TPixelFormatEx::L, Platform::TPixelFormat::L));
static_assert(SamePixelFormat(TPixelFormatEx::LA, Platform::TPixelFormat::LA));
static_assert(SamePixelFormat(TPixelFormatEx::LA4, Platform::TPixelFormat::LA4));
static_assert(SamePixelFormat(TPixelFormatEx::L16, Platform::TPixelFormat::L16));
static_assert(SamePixelFormat(TPixelFormatEx::Alpha, Platform::TPixelFormat::A));
static_assert(SamePixelFormat(TPixelFormatEx::R16F, Platform::TPixelFormat::R16F));
static_assert(SamePixelFormat(TPixelFormatEx::RG16F, Platform::TPixelFormat::RG16F));
static_assert(SamePixelFormat(TPixelFormatEx::RGBA16F, Platform::TPixelFormat::RGBA16F));
static_assert(SamePixelFormat(TPixelFormatEx::R32F, Platform::TPixelFormat::R32F));
static_assert(SamePixelFormat(TPixelFormatEx::RG32F, Platform::TPixelFormat::RG32F));
static_assert(SamePixelFormat(TPixelFormatEx::RGBA32F, Platform::TPixelFormat::RGBA32F));

// Bytes of one pixel of each format (Depth, DepthStencil and LA4 count 1, StencilIndex 4,
// Depth32Stencil8 5).
extern const std::array<std::int32_t, PIXEL_FORMAT_EX_COUNT> PixelFormatExBytes;

enum class TVantrelTextureWrap : std::uint8_t { Clamp, ClampToEdge, ClampToBorder, Repeated, MirroredRepeat };

enum TVantrelTextureDataType : std::uint8_t {
    dtByte,
    dtUnsignedByte,
    dtShort,
    dtUnsignedShort,
    dtInt,
    dtUnsignedInt,
    dtFloat,
    dtHalfFloat,
    dt2Bytes,
    dt3Bytes,
    dt4Bytes,
    dtDouble
};

// Size in bytes of one channel value of each data type (what texture bitmaps size their buffers by).
int TextureDataTypeSize(TVantrelTextureDataType AType);

class TPixelFormatExHelper {
public:
    virtual ~TPixelFormatExHelper() = default;

    // Back-end operations.
    virtual std::uint32_t ToPlatformValue(TPixelFormatEx AValue) const;
    virtual bool IsPlatformIntegerTexture(std::int64_t AValue) const;

    // The back end in use; the base class until the back end starts.
    static TBackEndSlot<const TPixelFormatExHelper*> PlatformClass;

    static std::uint32_t ToValue(TPixelFormatEx AValue);
    static std::uint32_t ToValue(Platform::TPixelFormat AValue);
    // The platform format of the same ordinal; values from 24 on raise.
    static Platform::TPixelFormat ToPixelFormat(TPixelFormatEx AValue);
    static TPixelFormatEx GetCorrespondingFormat(TPixelFormatEx AValue);
    static TVantrelTextureDataType GetCorrespondingDataType(TPixelFormatEx AValue);
    // The transfer format for components AComp when AFormat is asked for; never raises.
    static TPixelFormatEx CompatibleFormat(TPixelFormatEx AComp, TPixelFormatEx AFormat);
    // The value's name ("Alpha" for 17); "?" outside the enumeration.
    static std::string ToString(TPixelFormatEx AValue);
    static bool IsIntegerTexture(TPixelFormatEx AValue);
    static bool IsIntegerTexture(std::int64_t APlatformValue);
};

class TVantrelTextureWrapHelper {
public:
    virtual ~TVantrelTextureWrapHelper() = default;
    virtual std::uint32_t ToPlatformValue(TVantrelTextureWrap AValue) const;
    static TBackEndSlot<const TVantrelTextureWrapHelper*> PlatformClass;
    static std::uint32_t ToValue(TVantrelTextureWrap AValue);
};

class TVantrelTextureDataTypeHelper {
public:
    virtual ~TVantrelTextureDataTypeHelper() = default;
    virtual std::uint32_t ToPlatformValue(TVantrelTextureDataType AValue) const;
    static TBackEndSlot<const TVantrelTextureDataTypeHelper*> PlatformClass;
    static std::uint32_t ToValue(TVantrelTextureDataType AValue);
    // "Byte", "UnsignedByte", ...; "?" outside the enumeration.
    static std::string ToString(TVantrelTextureDataType AValue);
};

// The text form of a wrap mode in the definition JSON; Clamp and unknown values give "clamp".
std::string TextureWrappingToString(TVantrelTextureWrap AValue);
// Trimmed, lower-cased and matched against the five forms; anything else gives ClampToEdge.
TVantrelTextureWrap StringToTextureWrapping(const std::string& AText);

} // namespace Vantrel
