// Texture pixel formats, wrap modes and texel data types, with the helpers that turn them into the
// graphics back end's values. The back end is chosen at start-up: each helper's PlatformClass
// points at the back end's class (Vantrel.Context.Texturing.OpenGL); before that, and after the
// back end is shut down, every back-end conversion raises the abstract-method error.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lib/context/Vantrel.Context.Slot.h"
#include "platform/io/Platform.Graphics.h"
#include "platform/objects/Platform.Threading.h"
#include "platform/runtime/Platform.Streams.h"
#include "platform/runtime/Platform.Types3D.h"
#include "platform/scene3d/Platform.Context3D.h"
#include "platform/scene3d/Platform.TextureBitmap.h"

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
PLATFORM_ENUM_NAMES(TPixelFormatEx, "None", "RGB", "RGBA", "BGR", "BGRA", "RGBA16", "BGR_565", "BGRA4",
                    "BGR4", "BGR5_A1", "BGR5", "BGR10_A2", "RGB10_A2", "L", "LA", "LA4", "L16", "Alpha",
                    "R16F", "RG16F", "RGBA16F", "R32F", "RG32F", "RGBA32F", "R", "R8", "R8_SNORM",
                    "RedInteger", "R8UI", "R8I", "R16UI", "R16I", "R32UI", "R32I", "RG", "RG8", "RG8_SNORM",
                    "RGInteger", "RG8UI", "RG8I", "RG16UI", "RG16I", "RG32UI", "RG32I", "RGB8", "SRGB8",
                    "RGB565", "RGB8_SNORM", "R11F_G11F_B10F", "RGB9_E5", "RGB16F", "RGB32F", "RGBInteger",
                    "RGB8UI", "RGB8I", "RGB16UI", "RGB16I", "RGB32UI", "RGB32I", "RGBA8", "SRGB8_ALPHA8",
                    "RGBA8_SNORM", "RGB5_A1", "RGBA4", "RGBAInteger", "RGBA8UI", "RGBA8I", "RGB10_A2UI",
                    "RGBA16UI", "RGBA16I", "RGBA32I", "RGBA32UI", "StencilIndex", "Depth", "Depth16",
                    "Depth24", "Depth32", "Depth24Stencil8", "Depth32Stencil8", "DepthStencil")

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
PLATFORM_ENUM_NAMES(TVantrelTextureWrap, "Clamp", "ClampToEdge", "ClampToBorder", "Repeated",
                    "MirroredRepeat")

// How a texture is sampled: the wrap along S, T and R, the min and mag filters and the border
// colour. The texture, its bitmap and the material pools' entries keep their sampler settings in
// one of these, and hand them on whole.
struct TVantrelSamplerDesc {
    std::array<TVantrelTextureWrap, 3> Wrap{TVantrelTextureWrap::Repeated, TVantrelTextureWrap::Repeated,
                                            TVantrelTextureWrap::Repeated};
    Platform::TTextureFilter MinFilter = Platform::TTextureFilter::Linear;
    Platform::TTextureFilter MagFilter = Platform::TTextureFilter::Linear;
    Platform::TAlphaColorF BorderColor{0, 0, 0, 0};

    // AWrap along every axis, linear filters, a transparent black border.
    static TVantrelSamplerDesc Wrapped(TVantrelTextureWrap AWrap) {
        TVantrelSamplerDesc result;
        result.Wrap = {AWrap, AWrap, AWrap};
        return result;
    }
};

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
PLATFORM_ENUM_NAMES(TVantrelTextureDataType, "dtByte", "dtUnsignedByte", "dtShort", "dtUnsignedShort",
                    "dtInt", "dtUnsignedInt", "dtFloat", "dtHalfFloat", "dt2Bytes", "dt3Bytes", "dt4Bytes",
                    "dtDouble")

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

// ---------------------------------------------------------------------------------------
// Textures and texture bitmaps

// A value outside the enumeration is taken as Texture2D.
enum class TVantrelTextureKind : std::uint8_t { Texture2D, Texture3D, CubeMap, ImageTexture3D, Array2D };
PLATFORM_ENUM_NAMES(TVantrelTextureKind, "Texture2D", "Texture3D", "CubeMap", "ImageTexture3D", "Array2D")

// Face n is the back end's first cube face + n.
enum class TVantrelCubeMapFace : std::uint8_t {
    PositiveX,
    NegativeX,
    PositiveY,
    NegativeY,
    PositiveZ,
    NegativeZ
};

// Pixels a texture bitmap keeps itself when they do not fit the bitmap's four bytes per pixel.
// The bitmap and every texture made from it share them, so a texture never holds freed memory.
using TVantrelTextureBuffer = std::shared_ptr<std::uint8_t[]>;

class TVantrelTexture;
class TVantrelTextureBitmap;
using TVantrelTextureClass = TVantrelTexture* (*)();
using TVantrelTextureBitmapClass = TVantrelTextureBitmap* (*)();

// The engine's GPU texture: the platform's texture with a kind, internal and transfer formats, a
// texel type, wraps, border colour, depth, mip levels and a texture unit. The context makes its
// storage and uploads to it; the back end's class adds the operations on the GPU object itself.
// Instances are made through Create (the class PlatformClass names); before the back end starts,
// Create makes a texture whose back-end operations raise the abstract-method error.
class TVantrelTexture : public Platform::TTexture {
    PLATFORM_CLASS(TVantrelTexture, Platform::TTexture)
public:
    TVantrelTexture() = default;

    static TBackEndSlot<TVantrelTextureClass> PlatformClass;
    // A new texture of the back end's class; the caller frees it (Platform::Free).
    static TVantrelTexture* Create();

    TVantrelTextureKind Kind() const { return FKind; }
    void SetKind(TVantrelTextureKind AValue) { FKind = AValue; }
    // A negative unit means unit 0.
    std::int32_t TextureUnit() const { return FTextureUnit; }
    void SetTextureUnit(std::int32_t AValue) { FTextureUnit = AValue; }
    TPixelFormatEx Components() const { return FComponents; }
    void SetComponents(TPixelFormatEx AValue) { FComponents = AValue; }
    TPixelFormatEx Format() const { return FFormat; }
    void SetFormat(TPixelFormatEx AValue) { FFormat = AValue; }
    TVantrelTextureDataType DataType() const { return FDataType; }
    void SetDataType(TVantrelTextureDataType AValue) { FDataType = AValue; }
    // The wraps and border colour with the platform texture's filters.
    TVantrelSamplerDesc Sampler() const;
    void SetSampler(const TVantrelSamplerDesc& AValue);
    TVantrelTextureWrap WrapS() const { return FSampler.Wrap[0]; }
    TVantrelTextureWrap WrapT() const { return FSampler.Wrap[1]; }
    TVantrelTextureWrap WrapR() const { return FSampler.Wrap[2]; }
    void SetWrapS(TVantrelTextureWrap AValue) { FSampler.Wrap[0] = AValue; }
    void SetWrapT(TVantrelTextureWrap AValue) { FSampler.Wrap[1] = AValue; }
    void SetWrapR(TVantrelTextureWrap AValue) { FSampler.Wrap[2] = AValue; }
    const Platform::TAlphaColorF& BorderColor() const { return FSampler.BorderColor; }
    void SetBorderColor(const Platform::TAlphaColorF& AValue) { FSampler.BorderColor = AValue; }
    std::int32_t Depth() const { return FDepth; }
    void SetDepth(std::int32_t AValue) { FDepth = AValue; }
    // The styles of the bitmap the texture was made from; the context uses Style() + StyleEx().
    Platform::TTextureStyles StyleEx() const { return FStyleEx; }
    void SetStyleEx(Platform::TTextureStyles AValue) { FStyleEx = AValue; }
    // For a 3D image texture: while false, binding it also binds it as a writable image.
    bool ImageAccessable() const { return FImageAccessable; }
    void SetImageAccessable(bool AValue) { FImageAccessable = AValue; }
    std::int32_t MipMapLevels() const { return FMipMapLevels; }
    void SetMipMapLevels(std::int32_t AValue) { FMipMapLevels = AValue; }
    // The level Clear and image binding address.
    std::int32_t CurrentMipMapLevel() const { return FCurrentMipMapLevel; }
    void SetCurrentMipMapLevel(std::int32_t AValue) { FCurrentMipMapLevel = AValue; }
    TVantrelCubeMapFace AttachedCubeMapFace() const { return FAttachedCubeMapFace; }
    void SetAttachedCubeMapFace(TVantrelCubeMapFace AValue) { FAttachedCubeMapFace = AValue; }
    bool IsCompressed() const { return FIsCompressed; }
    void SetIsCompressed(bool AValue) { FIsCompressed = AValue; }
    // The pixels of the bitmap the texture was made from (shared with it); the context uploads
    // from them in place of the bitmap's own pixels.
    const std::uint8_t* Buffer() const { return FBuffer.get(); }
    const TVantrelTextureBuffer& SharedBuffer() const { return FBuffer; }
    std::int64_t BufferSize() const { return FBufferSize; }
    void SetBuffer(TVantrelTextureBuffer ABuffer, std::int64_t ASize);

    // The back end's values of the internal format, the transfer format compatible with the
    // components, and the texel type.
    void GetFormatAndType(std::uint32_t& AComps, std::uint32_t& AFormat, std::uint32_t& AType) const;
    // From another engine texture or an engine texture bitmap: their settings, then the
    // platform's own assignment (from a bitmap: size, scale and an upload of its pixels).
    void Assign(const Platform::TPersistent* ASource) override;

    // Back-end operations.
    // The binding query and the target of the texture's kind.
    virtual void GetBindingAndKind(std::uint32_t& ABinding, std::uint32_t& ATarget) const;
    // Sets every texel to zero; nothing without a GPU texture.
    virtual void Clear();
    // Makes the mipmaps from level 0; nothing without a GPU texture.
    virtual void GenerateMipMap();
    // Reads one mip level into ABytes (ASize bytes): in the transfer format and type, rows packed
    // tight. Without a GPU texture the array is emptied and ASize is 0. A cube map gives its six
    // faces one after the other.
    virtual void RequestTextureData(std::vector<std::uint8_t>& ABytes, std::int64_t& ASize, int ALevel);

private:
    TVantrelTextureKind FKind = TVantrelTextureKind::Texture2D;
    std::int32_t FTextureUnit = -1;
    TPixelFormatEx FComponents = TPixelFormatEx::RGBA8;
    TPixelFormatEx FFormat = TPixelFormatEx::BGRA;
    TVantrelTextureDataType FDataType = dtUnsignedByte;
    // The filters live in the platform texture; these are not used.
    TVantrelSamplerDesc FSampler = TVantrelSamplerDesc::Wrapped(TVantrelTextureWrap::Repeated);
    std::int32_t FDepth = 0;
    Platform::TTextureStyles FStyleEx;
    bool FImageAccessable = false;
    std::int32_t FMipMapLevels = 0;
    std::int32_t FCurrentMipMapLevel = 0;
    TVantrelCubeMapFace FAttachedCubeMapFace = TVantrelCubeMapFace::PositiveX;
    bool FIsCompressed = false;
    TVantrelTextureBuffer FBuffer;
    std::int64_t FBufferSize = 0;
};

// The bitmap through which the engine asks for textures. Settings change between BeginSetup and
// EndSetup; the outermost EndSetup sizes the bitmap's own pixel buffer, kept when the pixels (the
// transfer format times the texel type) do not fit the platform's four bytes per pixel. The GPU
// texture is a TVantrelTexture made from the bitmap on first request; it takes the settings of
// that moment, and a new size, SetTextureReference or UnsetTextureReference release it.
class TVantrelTextureBitmap : public Platform::TTextureBitmap {
    PLATFORM_CLASS(TVantrelTextureBitmap, Platform::TTextureBitmap)
public:
    TVantrelTextureBitmap() = default;
    ~TVantrelTextureBitmap() override;

    static TBackEndSlot<TVantrelTextureBitmapClass> PlatformClass;
    // A new bitmap of the back end's class; the caller frees it (Platform::Free).
    static TVantrelTextureBitmap* Create();
    static TVantrelTextureBitmap* Create(int AWidth, int AHeight);

    // Setups nest; only the outermost EndSetup sizes the buffer. An EndSetup without a setup
    // does nothing.
    void BeginSetup() { ++FSettingUp; }
    void EndSetup();
    void ValidateBuffer() { DoInitBuffer(); }

    TVantrelTextureKind Kind() const { return FKind; }
    virtual void SetKind(TVantrelTextureKind AValue) { FKind = AValue; }
    TPixelFormatEx Format() const { return FFormat; }
    // Only transfer formats; anything else raises "invalid texture format".
    virtual void SetFormat(TPixelFormatEx AValue);
    TPixelFormatEx Components() const { return FComponents; }
    virtual void SetComponents(TPixelFormatEx AValue);
    TVantrelTextureDataType DataType() const { return FDataType; }
    virtual void SetDataType(TVantrelTextureDataType AValue);
    const TVantrelSamplerDesc& Sampler() const { return FSampler; }
    void SetSampler(const TVantrelSamplerDesc& AValue) { FSampler = AValue; }
    Platform::TTextureFilter MinFilter() const { return FSampler.MinFilter; }
    Platform::TTextureFilter MagFilter() const { return FSampler.MagFilter; }
    void SetMinFilter(Platform::TTextureFilter AValue) { FSampler.MinFilter = AValue; }
    void SetMagFilter(Platform::TTextureFilter AValue) { FSampler.MagFilter = AValue; }
    TVantrelTextureWrap WrapS() const { return FSampler.Wrap[0]; }
    TVantrelTextureWrap WrapT() const { return FSampler.Wrap[1]; }
    TVantrelTextureWrap WrapR() const { return FSampler.Wrap[2]; }
    void SetWrapS(TVantrelTextureWrap AValue) { FSampler.Wrap[0] = AValue; }
    void SetWrapT(TVantrelTextureWrap AValue) { FSampler.Wrap[1] = AValue; }
    void SetWrapR(TVantrelTextureWrap AValue) { FSampler.Wrap[2] = AValue; }
    const Platform::TAlphaColorF& BorderColor() const { return FSampler.BorderColor; }
    void SetBorderColor(const Platform::TAlphaColorF& AValue) { FSampler.BorderColor = AValue; }
    std::int32_t Depth() const { return FDepth; }
    void SetDepth(std::int32_t AValue) { FDepth = AValue; }
    Platform::TTextureStyles Style() const { return FStyle; }
    void SetStyle(Platform::TTextureStyles AValue) { FStyle = AValue; }
    // When set, Assign keeps this bitmap's components, format and data type.
    bool ProtectFormatSettings() const { return FProtectFormatSettings; }
    void SetProtectFormatSettings(bool AValue) { FProtectFormatSettings = AValue; }
    std::int32_t MipMapLevels() const { return FMipMapLevels; }
    void SetMipMapLevels(std::int32_t AValue) { FMipMapLevels = AValue; }
    TVantrelCubeMapFace AttachedCubeMapFace() const { return FAttachedCubeMapFace; }
    // Also sets the face on the bitmap's texture, making it when there is none.
    virtual void SetAttachedCubeMapFace(TVantrelCubeMapFace AValue);
    // The bitmap's texture, made when there is none.
    TVantrelTexture* VantrelTexture() { return GetVantrelTexture(); }
    bool IsCompressed() const { return FIsCompressed; }
    // Compression is not kept: the value is ignored.
    void SetIsCompressed(bool) {}
    Platform::TMemoryStream* CompressedData() const { return nullptr; }
    const std::uint8_t* Buffer() const { return FBuffer.get(); }
    std::uint8_t* Buffer() { return FBuffer.get(); }
    std::int64_t BufferSize() const { return FBufferSize; }
    const TVantrelTextureBuffer& SharedBuffer() const { return FBuffer; }

    // Sets the depth, then width and height (a new width or height releases the texture).
    void Set3DSize(int AWidth, int AHeight, int ADepth);
    // Makes the image's native handle again for the pixel-format ordinal.
    void SetPixelFormat(int APixelFormat);

    // The bitmap's texture when it has a GPU texture, else nullptr.
    Platform::TTexture* GetTextureReference();
    // Releases the bitmap's texture and takes ATexture as its own.
    void SetTextureReference(Platform::TTexture* ATexture);
    // Releases the bitmap's texture.
    void UnsetTextureReference();

    // An engine texture's back-end triple; RGBA8, BGRA and unsigned bytes for any other texture.
    static void GetFormatAndType(const Platform::TTexture* ATexture, std::uint32_t& AComps,
                                 std::uint32_t& AFormat, std::uint32_t& AType);
    static bool HasAnyErrors();

    // A cube map's face from a texture bitmap: from the source's own buffer when it has one,
    // else from its mapped pixels. Nothing for other sources or kinds.
    void UpdateCubeMapFace(TVantrelCubeMapFace AFace, Platform::TBitmap* ABitmap);
    // Back-end uploads: a cube face from a texture (its buffer, else AData with rows APitch bytes
    // apart), the whole texture from AData (ASize bytes), or slices of a volume.
    virtual void UpdateCubeMapFace(TVantrelCubeMapFace AFace, Platform::TTexture* ATexture, const void* AData,
                                   int APitch);
    virtual void UpdateBuffer(const void* AData, std::int64_t ASize);
    virtual void Update3DSlice(int ASlice, const void* AData, std::int64_t ASize);

    void Recompress();
    void Decompress();
    void ClearAfterCompression() {}

    // From another engine bitmap or an engine texture: their settings (format settings only
    // while not protected), then the platform's assignment (the pixels). The buffer is not copied.
    void Assign(const Platform::TPersistent* ASource) override;

protected:
    Platform::TTexture* CreateTexture() override;
    virtual TVantrelTexture* GetVantrelTexture();
    virtual void InheritedDestroyResources() {}
    virtual void DoInitBuffer();
    virtual void DoFreeBuffer();
    virtual void DoCreateHandle(int APixelFormat);
    virtual void DoFreeHandle();
    void BitmapChanged() override {}

    // Guards the format settings, the attached face, the depth and the texture reference.
    Platform::TMonitor FMonitor;

private:
    TVantrelTextureKind FKind = TVantrelTextureKind::Texture2D;
    TPixelFormatEx FComponents = TPixelFormatEx::RGBA8;
    TPixelFormatEx FFormat = TPixelFormatEx::BGRA;
    TVantrelSamplerDesc FSampler = TVantrelSamplerDesc::Wrapped(TVantrelTextureWrap::ClampToEdge);
    TVantrelTextureDataType FDataType = dtUnsignedByte;
    Platform::TTextureStyles FStyle;
    std::int32_t FDepth = 0;
    TVantrelCubeMapFace FAttachedCubeMapFace = TVantrelCubeMapFace::PositiveX;
    bool FProtectFormatSettings = false;
    std::int32_t FSettingUp = 0;
    bool FIsCompressed = false;
    std::int32_t FMipMapLevels = 0;
    TVantrelTextureBuffer FBuffer;
    std::int64_t FBufferSize = 0;
};

} // namespace Vantrel
