/*
 * Turns texture formats, wrap modes and texel types into graphics back-end values, and implements
 * the engine's texture and the bitmap that makes it. Format facts come from one table indexed by
 * enum ordinal, while numeric back-end values go through replaceable slots whose initial helpers
 * raise. A bitmap collects settings, sizes its own pixel buffer when the outermost setup ends, and
 * hands settings and buffer to a texture in CreateTexture. Bitmap and texture share that buffer by
 * reference count, so code that replaces or drops it must also update the bitmap's current
 * texture. Operations on the GPU object itself raise here and are meant to be overridden by the
 * back end's classes.
 */
#include "lib/context/Vantrel.Context.Texturing.h"

#include "lib/context/Vantrel.Context.h"
#include "platform/runtime/Platform.Log.h"
#include "platform/runtime/Platform.SysUtils.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace Vantrel {

namespace {

// One row of the format table: the facts about a format that hold whatever back end is in use.
struct TFormatInfo {
    const char* Name;
    // Whole-pixel size for a storage format, as in RGBA32F with 16. For a plain transfer format
    // such as RGBA it is 4, which DoInitBuffer multiplies by the texel type's size: RGBA with
    // dtFloat gives 4 * 4 = 16.
    std::int32_t Bytes;
    // The transfer layout that suits this format as internal storage; CompatibleFormat hands it
    // out in place of a BGR or BGRA request.
    TPixelFormatEx CorrespondingFormat;
    TVantrelTextureDataType CorrespondingDataType;
    // True for formats whose texels are read as integers rather than normalised or floating-point
    // values; IsIntegerTexture reports it.
    bool Integer;
};

// Rows must stand in the exact order of TPixelFormatEx, because the ordinal is the index: 17 reads
// the "Alpha" row. A row too many fails to compile, but a missing one compiles, shifts the rows
// after it and leaves a zeroed last row with a null name.
constexpr TFormatInfo FORMATS[PIXEL_FORMAT_EX_COUNT] = {
    {"None", 0, TPixelFormatEx::None, dtUnsignedByte, false},
    {"RGB", 3, TPixelFormatEx::RGB, dtUnsignedByte, false},
    {"RGBA", 4, TPixelFormatEx::RGBA, dtUnsignedByte, false},
    {"BGR", 3, TPixelFormatEx::BGR, dtUnsignedByte, false},
    {"BGRA", 4, TPixelFormatEx::BGRA, dtUnsignedByte, false},
    {"RGBA16", 8, TPixelFormatEx::RGBA, dtUnsignedShort, false},
    {"BGR_565", 2, TPixelFormatEx::BGR, dtUnsignedByte, false},
    {"BGRA4", 2, TPixelFormatEx::BGRA, dtUnsignedByte, false},
    {"BGR4", 2, TPixelFormatEx::BGR, dtUnsignedByte, false},
    {"BGR5_A1", 2, TPixelFormatEx::BGRA, dtUnsignedByte, false},
    {"BGR5", 2, TPixelFormatEx::BGR, dtUnsignedByte, false},
    {"BGR10_A2", 4, TPixelFormatEx::BGRA, dtUnsignedInt, false},
    {"RGB10_A2", 4, TPixelFormatEx::RGBA, dtUnsignedInt, false},
    {"L", 1, TPixelFormatEx::L, dtUnsignedByte, false},
    {"LA", 2, TPixelFormatEx::LA, dtUnsignedByte, false},
    {"LA4", 1, TPixelFormatEx::LA4, dtUnsignedByte, false},
    {"L16", 2, TPixelFormatEx::L16, dtUnsignedShort, false},
    {"Alpha", 1, TPixelFormatEx::Alpha, dtUnsignedByte, false},
    {"R16F", 2, TPixelFormatEx::R, dtHalfFloat, false},
    {"RG16F", 4, TPixelFormatEx::RG, dtHalfFloat, false},
    {"RGBA16F", 8, TPixelFormatEx::RGBA, dtHalfFloat, false},
    {"R32F", 4, TPixelFormatEx::R, dtFloat, false},
    {"RG32F", 8, TPixelFormatEx::RG, dtFloat, false},
    {"RGBA32F", 16, TPixelFormatEx::RGBA, dtFloat, false},
    {"R", 1, TPixelFormatEx::R, dtUnsignedByte, false},
    {"R8", 1, TPixelFormatEx::R, dtUnsignedByte, false},
    {"R8_SNORM", 1, TPixelFormatEx::R, dtByte, false},
    {"RedInteger", 1, TPixelFormatEx::RedInteger, dtInt, true},
    {"R8UI", 1, TPixelFormatEx::RedInteger, dtUnsignedByte, true},
    {"R8I", 1, TPixelFormatEx::RedInteger, dtByte, true},
    {"R16UI", 2, TPixelFormatEx::RedInteger, dtUnsignedShort, true},
    {"R16I", 2, TPixelFormatEx::RedInteger, dtShort, true},
    {"R32UI", 4, TPixelFormatEx::RedInteger, dtUnsignedInt, true},
    {"R32I", 4, TPixelFormatEx::RedInteger, dtInt, true},
    {"RG", 2, TPixelFormatEx::RG, dtUnsignedByte, false},
    {"RG8", 2, TPixelFormatEx::RG, dtUnsignedByte, false},
    {"RG8_SNORM", 2, TPixelFormatEx::RG, dtByte, false},
    {"RGInteger", 2, TPixelFormatEx::RGInteger, dtInt, true},
    {"RG8UI", 2, TPixelFormatEx::RGInteger, dtUnsignedByte, true},
    {"RG8I", 2, TPixelFormatEx::RGInteger, dtByte, true},
    {"RG16UI", 4, TPixelFormatEx::RGInteger, dtUnsignedShort, true},
    {"RG16I", 4, TPixelFormatEx::RGInteger, dtShort, true},
    {"RG32UI", 8, TPixelFormatEx::RGInteger, dtUnsignedInt, true},
    {"RG32I", 8, TPixelFormatEx::RGInteger, dtInt, true},
    {"RGB8", 3, TPixelFormatEx::BGR, dtUnsignedByte, false},
    {"SRGB8", 3, TPixelFormatEx::RGB, dtUnsignedByte, false},
    {"RGB565", 2, TPixelFormatEx::RGB, dtUnsignedByte, false},
    {"RGB8_SNORM", 3, TPixelFormatEx::RGB, dtByte, false},
    {"R11F_G11F_B10F", 4, TPixelFormatEx::RGB, dtHalfFloat, false},
    {"RGB9_E5", 4, TPixelFormatEx::RGB, dtFloat, false},
    {"RGB16F", 6, TPixelFormatEx::RGB, dtHalfFloat, false},
    {"RGB32F", 12, TPixelFormatEx::RGB, dtFloat, false},
    {"RGBInteger", 3, TPixelFormatEx::RGBInteger, dtInt, true},
    {"RGB8UI", 3, TPixelFormatEx::RGBInteger, dtUnsignedByte, true},
    {"RGB8I", 3, TPixelFormatEx::RGBInteger, dtByte, true},
    {"RGB16UI", 6, TPixelFormatEx::RGBInteger, dtUnsignedShort, true},
    {"RGB16I", 6, TPixelFormatEx::RGBInteger, dtShort, true},
    {"RGB32UI", 12, TPixelFormatEx::RGBInteger, dtUnsignedInt, true},
    {"RGB32I", 12, TPixelFormatEx::RGBInteger, dtInt, true},
    {"RGBA8", 4, TPixelFormatEx::BGRA, dtUnsignedByte, false},
    {"SRGB8_ALPHA8", 4, TPixelFormatEx::RGBA, dtUnsignedByte, false},
    {"RGBA8_SNORM", 4, TPixelFormatEx::RGBA, dtByte, false},
    {"RGB5_A1", 2, TPixelFormatEx::RGBA, dtUnsignedByte, false},
    {"RGBA4", 2, TPixelFormatEx::RGBA, dtUnsignedByte, false},
    {"RGBAInteger", 4, TPixelFormatEx::RGBAInteger, dtInt, true},
    {"RGBA8UI", 4, TPixelFormatEx::RGBAInteger, dtUnsignedByte, true},
    {"RGBA8I", 4, TPixelFormatEx::RGBAInteger, dtByte, true},
    {"RGB10_A2UI", 4, TPixelFormatEx::RGBAInteger, dtUnsignedInt, true},
    {"RGBA16UI", 8, TPixelFormatEx::RGBAInteger, dtUnsignedShort, true},
    {"RGBA16I", 8, TPixelFormatEx::RGBAInteger, dtShort, true},
    {"RGBA32I", 16, TPixelFormatEx::RGBAInteger, dtInt, true},
    {"RGBA32UI", 16, TPixelFormatEx::RGBAInteger, dtUnsignedInt, true},
    {"StencilIndex", 4, TPixelFormatEx::StencilIndex, dtUnsignedByte, false},
    {"Depth", 1, TPixelFormatEx::Depth, dtUnsignedByte, false},
    {"Depth16", 2, TPixelFormatEx::Depth, dtUnsignedShort, false},
    {"Depth24", 3, TPixelFormatEx::Depth, dtUnsignedInt, false},
    {"Depth32", 4, TPixelFormatEx::Depth, dtFloat, false},
    {"Depth24Stencil8", 4, TPixelFormatEx::DepthStencil, dtUnsignedInt, false},
    {"Depth32Stencil8", 5, TPixelFormatEx::DepthStencil, dtFloat, false},
    {"DepthStencil", 1, TPixelFormatEx::DepthStencil, dtUnsignedInt, false},
};

// Indexed by the ordinal of TVantrelTextureDataType, like DATA_TYPE_SIZES below. Both need an
// entry for every value up to dtDouble, which is the bound their readers check.
constexpr const char* DATA_TYPE_NAMES[] = {"Byte",   "UnsignedByte", "Short",  "UnsignedShort",
                                           "Int",    "UnsignedInt",  "Float",  "HalfFloat",
                                           "2Bytes", "3Bytes",       "4Bytes", "Double"};
constexpr int DATA_TYPE_SIZES[] = {1, 1, 2, 2, 4, 4, 4, 2, 2, 3, 4, 8};

// Indexed by TVantrelTextureWrap and searched in the other direction by StringToTextureWrapping.
// Entries must stay lower case, since the text is lower-cased before it is compared.
constexpr const char* WRAP_NAMES[] = {"clamp", "clamp_to_edge", "clamp_to_border", "repeat",
                                      "mirrored_repeat"};

// The enum's underlying type is unsigned, so a cast value can't be negative and the upper bound is
// enough.
bool InRange(TPixelFormatEx AValue) {
    return static_cast<int>(AValue) < PIXEL_FORMAT_EX_COUNT;
}

// Out-of-range values behave as None in the table lookups; they only reach here through casts.
const TFormatInfo& Info(TPixelFormatEx AValue) {
    return FORMATS[InRange(AValue) ? static_cast<int>(AValue) : 0];
}

// The slots' initial targets. Their virtual methods raise, so a conversion made before a back end
// is installed fails with a named error instead of going through a null pointer.
const TPixelFormatExHelper BASE_PIXEL_FORMAT_HELPER;
const TVantrelTextureWrapHelper BASE_WRAP_HELPER;
const TVantrelTextureDataTypeHelper BASE_DATA_TYPE_HELPER;

// Copies the Bytes column out of FORMATS so the public array can't drift from the table. Being
// constexpr, it lets PixelFormatExBytes be filled before any dynamic initialiser runs, in this or
// another translation unit.
constexpr std::array<std::int32_t, PIXEL_FORMAT_EX_COUNT> MakeBytes() {
    std::array<std::int32_t, PIXEL_FORMAT_EX_COUNT> bytes{};
    for (int i = 0; i < PIXEL_FORMAT_EX_COUNT; ++i)
        bytes[static_cast<std::size_t>(i)] = FORMATS[i].Bytes;
    return bytes;
}

} // namespace

const std::array<std::int32_t, PIXEL_FORMAT_EX_COUNT> PixelFormatExBytes = MakeBytes();

// Gives 0 for a value past dtDouble instead of reading beyond the array; DoInitBuffer takes that 0
// as an unknown type and raises.
int TextureDataTypeSize(TVantrelTextureDataType AType) {
    return AType <= dtDouble ? DATA_TYPE_SIZES[AType] : 0;
}

// constinit makes the compiler reject any initialiser that would need to run at start-up, so the
// slot already points at the base helper when other static objects are constructed.
constinit TBackEndSlot<const TPixelFormatExHelper*> TPixelFormatExHelper::PlatformClass{
    &BASE_PIXEL_FORMAT_HELPER};
constinit TBackEndSlot<const TVantrelTextureWrapHelper*> TVantrelTextureWrapHelper::PlatformClass{
    &BASE_WRAP_HELPER};
constinit TBackEndSlot<const TVantrelTextureDataTypeHelper*> TVantrelTextureDataTypeHelper::PlatformClass{
    &BASE_DATA_TYPE_HELPER};

// Has no return statement, so it relies on RaiseAbstractOperation not returning. The same goes for
// the other value-returning base operations here.
std::uint32_t TPixelFormatExHelper::ToPlatformValue(TPixelFormatEx) const {
    RaiseAbstractOperation("TPixelFormatExHelper.ToPlatformValue");
}

bool TPixelFormatExHelper::IsPlatformIntegerTexture(std::int64_t) const {
    RaiseAbstractOperation("TPixelFormatExHelper.IsPlatformIntegerTexture");
}

// The static entry point: it forwards to whichever helper the slot holds at the time of the call,
// so results must not be kept across a change of back end.
std::uint32_t TPixelFormatExHelper::ToValue(TPixelFormatEx AValue) {
    return PlatformClass->ToPlatformValue(AValue);
}

// The cast is by ordinal, which the header's static_asserts keep valid for the shared values.
std::uint32_t TPixelFormatExHelper::ToValue(Platform::TPixelFormat AValue) {
    return ToValue(static_cast<TPixelFormatEx>(AValue));
}

Platform::TPixelFormat TPixelFormatExHelper::ToPixelFormat(TPixelFormatEx AValue) {
    // RGBA32F, ordinal 23, is the last value shared with the platform. Alpha (17) passes and
    // becomes the platform's A, while R (24) raises. ToString copes with values outside the enum,
    // so the message can be built for those too.
    if (static_cast<int>(AValue) > static_cast<int>(TPixelFormatEx::RGBA32F))
        throw Platform::Exception("failed to convert to TPixelFormat: " + ToString(AValue) +
                                  " is only valid in TPixelFormatEx");
    return static_cast<Platform::TPixelFormat>(AValue);
}

TPixelFormatEx TPixelFormatExHelper::GetCorrespondingFormat(TPixelFormatEx AValue) {
    return Info(AValue).CorrespondingFormat;
}

TVantrelTextureDataType TPixelFormatExHelper::GetCorrespondingDataType(TPixelFormatEx AValue) {
    return Info(AValue).CorrespondingDataType;
}

// Adapts only BGRA and BGR requests, BGRA being the default format of textures and bitmaps; any
// other format is returned as asked. With BGRA requested, RGBA32F components give RGBA, RGBA8UI
// gives RGBAInteger, RGB8 gives BGR, and RGBA8 stays BGRA.
TPixelFormatEx TPixelFormatExHelper::CompatibleFormat(TPixelFormatEx AComp, TPixelFormatEx AFormat) {
    if (AFormat != TPixelFormatEx::BGRA && AFormat != TPixelFormatEx::BGR)
        return AFormat;
    const int comp = static_cast<int>(AComp);
    // The range test relies on the enum keeping RGB8 (44) to RGBA32UI (71) contiguous: a format
    // inserted between them joins the family. The earlier RGB-ordered formats lie outside that
    // range and are named one by one.
    const bool rgbFamily = AComp == TPixelFormatEx::RGB || AComp == TPixelFormatEx::RGBA ||
                           AComp == TPixelFormatEx::RGBA16 || AComp == TPixelFormatEx::RGB10_A2 ||
                           AComp == TPixelFormatEx::RGBA16F || AComp == TPixelFormatEx::RGBA32F ||
                           (comp >= static_cast<int>(TPixelFormatEx::RGB8) &&
                            comp <= static_cast<int>(TPixelFormatEx::RGBA32UI));
    if (rgbFamily)
        return GetCorrespondingFormat(AComp);
    // Components outside the family, such as L or R32F, keep the requested format. A mismatch is
    // logged and not raised: L with BGRA logs that L was expected and still returns BGRA.
    const TPixelFormatEx expected = GetCorrespondingFormat(AComp);
    if (expected != AFormat)
        Platform::Log::d("TPixelFormatExHelper.CompatibleFormat failed, but ignored:\r\n" +
                         ToString(AFormat) + " (given) <> " + ToString(expected) +
                         " (expected) (expected basis formats is different)");
    return AFormat;
}

// Tests the range itself instead of using Info, which would report an out-of-range value as "None"
// rather than "?".
std::string TPixelFormatExHelper::ToString(TPixelFormatEx AValue) {
    return InRange(AValue) ? FORMATS[static_cast<int>(AValue)].Name : "?";
}

bool TPixelFormatExHelper::IsIntegerTexture(TPixelFormatEx AValue) {
    return InRange(AValue) && Info(AValue).Integer;
}

// Takes the back end's own numeric format, not an ordinal. The scoped enum doesn't convert to an
// integer implicitly, so a TPixelFormatEx argument can't end up here by accident.
bool TPixelFormatExHelper::IsIntegerTexture(std::int64_t APlatformValue) {
    return PlatformClass->IsPlatformIntegerTexture(APlatformValue);
}

std::uint32_t TVantrelTextureWrapHelper::ToPlatformValue(TVantrelTextureWrap) const {
    RaiseAbstractOperation("TVantrelTextureWrapHelper.ToPlatformValue");
}

std::uint32_t TVantrelTextureWrapHelper::ToValue(TVantrelTextureWrap AValue) {
    return PlatformClass->ToPlatformValue(AValue);
}

std::uint32_t TVantrelTextureDataTypeHelper::ToPlatformValue(TVantrelTextureDataType) const {
    RaiseAbstractOperation("TVantrelTextureDataTypeHelper.ToPlatformValue");
}

std::uint32_t TVantrelTextureDataTypeHelper::ToValue(TVantrelTextureDataType AValue) {
    return PlatformClass->ToPlatformValue(AValue);
}

std::string TVantrelTextureDataTypeHelper::ToString(TVantrelTextureDataType AValue) {
    return AValue <= dtDouble ? DATA_TYPE_NAMES[AValue] : "?";
}

// The five defined modes survive a round trip through StringToTextureWrapping. An ordinal of 5 or
// more is written as "clamp" and so reads back as Clamp.
std::string TextureWrappingToString(TVantrelTextureWrap AValue) {
    const auto index = static_cast<std::size_t>(AValue);
    return index < std::size(WRAP_NAMES) ? WRAP_NAMES[index] : "clamp";
}

// The position of the match is the enum value: " Repeat " is trimmed and lower-cased to "repeat",
// found at index 3, and becomes Repeated. Empty or unknown text matches nothing and falls through
// to ClampToEdge.
TVantrelTextureWrap StringToTextureWrapping(const std::string& AText) {
    const std::string text = Platform::LowerCase(Platform::Trim(AText));
    for (std::size_t i = 0; i < std::size(WRAP_NAMES); ++i)
        if (text == WRAP_NAMES[i])
            return static_cast<TVantrelTextureWrap>(i);
    return TVantrelTextureWrap::ClampToEdge;
}

// ---------------------------------------------------------------------------------------
// Textures

PLATFORM_IMPLEMENT_CLASS(TVantrelTexture, "Vantrel.Context.Texturing") {}
PLATFORM_IMPLEMENT_CLASS(TVantrelTextureBitmap, "Vantrel.Context.Texturing") {}

namespace {

// The factory held by TVantrelTexture::PlatformClass until a back end puts its own there. Objects
// it makes keep their settings, but their GPU operations raise.
TVantrelTexture* CreateBaseTexture() {
    return Platform::Create<TVantrelTexture>();
}

TVantrelTextureBitmap* CreateBaseTextureBitmap() {
    return Platform::Create<TVantrelTextureBitmap>();
}

// The formats a bitmap may transfer its pixels in.
constexpr TPixelFormatEx TRANSFER_FORMATS[] = {TPixelFormatEx::RGB,         TPixelFormatEx::RGBA,
                                               TPixelFormatEx::BGR,         TPixelFormatEx::BGRA,
                                               TPixelFormatEx::L,           TPixelFormatEx::LA,
                                               TPixelFormatEx::Alpha,       TPixelFormatEx::R,
                                               TPixelFormatEx::RedInteger,  TPixelFormatEx::RG,
                                               TPixelFormatEx::RGInteger,   TPixelFormatEx::RGBInteger,
                                               TPixelFormatEx::RGBAInteger, TPixelFormatEx::StencilIndex,
                                               TPixelFormatEx::Depth,       TPixelFormatEx::DepthStencil};

} // namespace

// Holds a function that makes the object, not the object itself. Constant initialisation lets
// Create be called from other static initialisers.
constinit TBackEndSlot<TVantrelTextureClass> TVantrelTexture::PlatformClass{&CreateBaseTexture};
constinit TBackEndSlot<TVantrelTextureBitmapClass> TVantrelTextureBitmap::PlatformClass{
    &CreateBaseTextureBitmap};

// Calls the factory currently in the slot, so an object made before the back end is installed
// keeps the base class afterwards.
TVantrelTexture* TVantrelTexture::Create() {
    return PlatformClass();
}

// Takes a share in the pixels, which live until the last holder lets go. A null buffer forces the
// size to 0 whatever ASize says, so a size never stands without pixels.
void TVantrelTexture::SetBuffer(TVantrelTextureBuffer ABuffer, std::int64_t ASize) {
    FBuffer = std::move(ABuffer);
    // Tests the member, because ABuffer has been moved from and is empty by now.
    FBufferSize = FBuffer ? ASize : 0;
}

// Passes the components on unchanged but adapts the transfer format to them first. Defaults give
// the values for RGBA8, BGRA and dtUnsignedByte; with RGBA16F components the same BGRA setting is
// sent as RGBA.
void TVantrelTexture::GetFormatAndType(std::uint32_t& AComps, std::uint32_t& AFormat,
                                       std::uint32_t& AType) const {
    AComps = TPixelFormatExHelper::ToValue(FComponents);
    AFormat = TPixelFormatExHelper::ToValue(TPixelFormatExHelper::CompatibleFormat(FComponents, FFormat));
    AType = TVantrelTextureDataTypeHelper::ToValue(FDataType);
}

// The platform texture owns the filters, so the two in FSampler may be out of date and are
// replaced in the returned copy.
TVantrelSamplerDesc TVantrelTexture::Sampler() const {
    TVantrelSamplerDesc result = FSampler;
    result.MinFilter = MinFilter();
    result.MagFilter = MagFilter();
    return result;
}

// Stores the whole description but also passes the filters to the platform texture, since Sampler
// reads them back from there.
void TVantrelTexture::SetSampler(const TVantrelSamplerDesc& AValue) {
    FSampler = AValue;
    SetMinFilter(AValue.MinFilter);
    SetMagFilter(AValue.MagFilter);
}

// Tells its source apart by runtime type. An engine texture is handled completely here and
// returns, an engine bitmap has its settings copied before the platform's assignment takes the
// pixels, and anything else, null included, goes straight to the platform.
void TVantrelTexture::Assign(const Platform::TPersistent* ASource) {
    if (const auto* texture = dynamic_cast<const TVantrelTexture*>(ASource)) {
        if (texture == this)
            return;
        FKind = texture->FKind;
        FTextureUnit = texture->FTextureUnit;
        FComponents = texture->FComponents;
        FFormat = texture->FFormat;
        FDataType = texture->FDataType;
        // Goes through the accessors on both sides so the source's real filters reach this
        // object's platform texture.
        SetSampler(texture->Sampler());
        FDepth = texture->FDepth;
        FAttachedCubeMapFace = texture->FAttachedCubeMapFace;
        FMipMapLevels = texture->FMipMapLevels;
        // Takes the source's Style, not its StyleEx. The image-access flag, the current mip level
        // and the compressed flag are not copied and keep this texture's values.
        FStyleEx = texture->Style();
        SetStyle(texture->Style());
        // Shares the source's pixels instead of copying them, so a write through the bitmap's
        // buffer is seen by both textures.
        SetBuffer(texture->FBuffer, texture->FBufferSize);
        // The platform's texture takes bitmaps only: the size and scale come along here.
        SetPixelFormat(texture->PixelFormat());
        SetSize(texture->Width(), texture->Height());
        SetTextureScale(texture->TextureScale());
        return;
    }
    if (const auto* bitmap = dynamic_cast<const TVantrelTextureBitmap*>(ASource)) {
        FKind = bitmap->Kind();
        FComponents = bitmap->Components();
        FFormat = bitmap->Format();
        FDataType = bitmap->DataType();
        SetSampler(bitmap->Sampler());
        FDepth = bitmap->Depth();
        FAttachedCubeMapFace = bitmap->AttachedCubeMapFace();
        FMipMapLevels = bitmap->MipMapLevels();
        // Keeps the bitmap's styles here because Style itself is set to Dynamic alone below.
        FStyleEx = bitmap->Style();
        // Must come before the platform's assignment at the end, which takes the pixels: the
        // buffer has to be in place by then to be used instead of the bitmap's own. The texture
        // unit is not touched, as a bitmap has none.
        SetBuffer(bitmap->SharedBuffer(), bitmap->BufferSize());
        // The platform's assignment from a bitmap: the GPU texture goes, the texture becomes a
        // dynamic one of the bitmap's size and takes its pixels.
        Finalize();
        SetStyle({Platform::TTextureStyle::Dynamic});
    }
    Platform::TTexture::Assign(ASource);
}

void TVantrelTexture::GetBindingAndKind(std::uint32_t&, std::uint32_t&) const {
    RaiseAbstractOperation("TVantrelTexture.GetBindingAndKind");
}

void TVantrelTexture::Clear() {
    RaiseAbstractOperation("TVantrelTexture.Clear");
}

void TVantrelTexture::GenerateMipMap() {
    RaiseAbstractOperation("TVantrelTexture.GenerateMipMap");
}

void TVantrelTexture::RequestTextureData(std::vector<std::uint8_t>&, std::int64_t&, int) {
    RaiseAbstractOperation("TVantrelTexture.RequestTextureData");
}

// ---------------------------------------------------------------------------------------
// Texture bitmaps

TVantrelTextureBitmap* TVantrelTextureBitmap::Create() {
    return PlatformClass();
}

// Until it returns, the bitmap belongs to this function, so it is freed when SetSize raises and
// the error is passed on.
TVantrelTextureBitmap* TVantrelTextureBitmap::Create(int AWidth, int AHeight) {
    TVantrelTextureBitmap* bitmap = Create();
    try {
        bitmap->SetSize(AWidth, AHeight);
    } catch (...) {
        Platform::Free(bitmap);
        throw;
    }
    return bitmap;
}

TVantrelTextureBitmap::~TVantrelTextureBitmap() {
    // Comes first because it also detaches the buffer from the current texture, which
    // DestroyResources then releases. In a destructor the virtual call runs this class's version,
    // not a derived override.
    DoFreeBuffer();
    // The texture is released while this class still stands.
    DestroyResources();
}

// With two nested BeginSetup calls the counter goes 2, 1, 0, and the buffer is sized at 0. The
// counter drops before DoInitBuffer runs, so an exception from there still leaves the setup
// closed.
void TVantrelTextureBitmap::EndSetup() {
    if (FSettingUp <= 0)
        return;
    if (--FSettingUp == 0)
        DoInitBuffer();
}

// The check precedes any change, so a rejected value leaves format and handle as they were.
// Storage formats are refused: R is accepted, R8 is not. The buffer keeps its old size until the
// outermost EndSetup or ValidateBuffer.
void TVantrelTextureBitmap::SetFormat(TPixelFormatEx AValue) {
    if (std::find(std::begin(TRANSFER_FORMATS), std::end(TRANSFER_FORMATS), AValue) ==
        std::end(TRANSFER_FORMATS))
        throw Platform::Exception("invalid texture format");
    FFormat = AValue;
    SetPixelFormat(static_cast<int>(AValue));
}

void TVantrelTextureBitmap::SetComponents(TPixelFormatEx AValue) {
    std::scoped_lock lock(FMonitor);
    FComponents = AValue;
}

// Records the type only. It changes the bytes needed per pixel, so the buffer must be sized again
// through EndSetup or ValidateBuffer before pixels of the new type are written.
void TVantrelTextureBitmap::SetDataType(TVantrelTextureDataType AValue) {
    std::scoped_lock lock(FMonitor);
    FDataType = AValue;
}

void TVantrelTextureBitmap::SetAttachedCubeMapFace(TVantrelCubeMapFace AValue) {
    std::scoped_lock lock(FMonitor);
    // Stored before the texture is requested, so a texture made by the next call already copies
    // the new face in its Assign. The explicit set after that serves a texture that existed
    // before. If the bitmap holds a non-engine texture, the request raises with the field already
    // changed.
    FAttachedCubeMapFace = AValue;
    GetVantrelTexture()->SetAttachedCubeMapFace(AValue);
}

void TVantrelTextureBitmap::Set3DSize(int AWidth, int AHeight, int ADepth) {
    {
        // The inner block releases the monitor before SetSize, so the resize and whatever it
        // triggers run without the lock held. The depth is in place by then for any texture made
        // from the new size.
        std::scoped_lock lock(FMonitor);
        FDepth = ADepth;
    }
    SetSize(AWidth, AHeight);
}

// Goes through the two virtual hooks, freeing first so the old handle isn't lost when the new one
// is made. A back end can replace either step on its own.
void TVantrelTextureBitmap::SetPixelFormat(int APixelFormat) {
    DoFreeHandle();
    DoCreateHandle(APixelFormat);
}

void TVantrelTextureBitmap::DoCreateHandle(int APixelFormat) {
    CreateImageHandle(APixelFormat);
}

void TVantrelTextureBitmap::DoFreeHandle() {
    FreeImageHandle();
}

// Makes the texture from the settings of this moment: Assign(this) takes the bitmap branch of
// TVantrelTexture::Assign, copying settings, sharing the buffer and taking the pixels. On failure
// the texture is freed here; on success it passes to the caller.
Platform::TTexture* TVantrelTextureBitmap::CreateTexture() {
    TVantrelTexture* texture = TVantrelTexture::Create();
    try {
        texture->Assign(this);
    } catch (...) {
        Platform::Free(texture);
        throw;
    }
    return texture;
}

// Fails when SetTextureReference has given the bitmap a plain platform texture. The cast is
// checked so that callers never receive null.
TVantrelTexture* TVantrelTextureBitmap::GetVantrelTexture() {
    auto* texture = dynamic_cast<TVantrelTexture*>(Texture());
    if (!texture)
        throw Platform::EInvalidCast("the texture of " + ClassName() + " is not an engine texture");
    return texture;
}

// Looks at CurrentTexture rather than Texture, so asking for the reference doesn't make a texture
// as a side effect.
Platform::TTexture* TVantrelTextureBitmap::GetTextureReference() {
    Platform::TTexture* texture = CurrentTexture();
    return texture && texture->Handle() != 0 ? texture : nullptr;
}

void TVantrelTextureBitmap::SetTextureReference(Platform::TTexture* ATexture) {
    std::scoped_lock lock(FMonitor);
    // The old texture must go before the new one is stored; in the other order this call would
    // release the texture just handed in.
    DestroyResources();
    SetTexture(ATexture);
}

void TVantrelTextureBitmap::UnsetTextureReference() {
    std::scoped_lock lock(FMonitor);
    DestroyResources();
}

void TVantrelTextureBitmap::Recompress() {
    std::scoped_lock lock(FMonitor);
}

void TVantrelTextureBitmap::Decompress() {
    std::scoped_lock lock(FMonitor);
}

// The fallback describes plain four-byte platform pixels. A null texture gets it too, since the
// cast of null gives null.
void TVantrelTextureBitmap::GetFormatAndType(const Platform::TTexture* ATexture, std::uint32_t& AComps,
                                             std::uint32_t& AFormat, std::uint32_t& AType) {
    if (const auto* texture = dynamic_cast<const TVantrelTexture*>(ATexture)) {
        texture->GetFormatAndType(AComps, AFormat, AType);
        return;
    }
    AComps = TPixelFormatExHelper::ToValue(TPixelFormatEx::RGBA8);
    AFormat = TPixelFormatExHelper::ToValue(TPixelFormatEx::BGRA);
    AType = TVantrelTextureDataTypeHelper::ToValue(dtUnsignedByte);
}

bool TVantrelTextureBitmap::HasAnyErrors() {
    return TVantrelContext::HasAnyErrors();
}

// Chooses where the face's pixels come from and passes them to the virtual overload, which does
// the upload. This bitmap must be a cube map; otherwise the call returns without an error.
void TVantrelTextureBitmap::UpdateCubeMapFace(TVantrelCubeMapFace AFace, Platform::TBitmap* ABitmap) {
    auto* source = dynamic_cast<Platform::TTextureBitmap*>(ABitmap);
    if (!source || FKind != TVantrelTextureKind::CubeMap)
        return;
    // A source with its own buffer keeps its pixels there, not in the platform's four-byte pixels,
    // so mapping would give the wrong data. Null data tells the overload to use the buffer the
    // texture shares.
    if (auto* engine = dynamic_cast<TVantrelTextureBitmap*>(source); engine && engine->Buffer()) {
        UpdateCubeMapFace(AFace, engine->VantrelTexture(), nullptr, 0);
        return;
    }
    Platform::TBitmapData data;
    // A failed map is not reported: the face just keeps its earlier contents.
    if (!source->Map(Platform::TMapAccess::Read, data))
        return;
    try {
        UpdateCubeMapFace(AFace, source->Texture(), data.Data, data.Pitch);
    } catch (...) {
        // The source must be unmapped on the error path too, or it would stay locked for reading
        // after the exception leaves.
        source->Unmap(data);
        throw;
    }
    source->Unmap(data);
}

void TVantrelTextureBitmap::UpdateCubeMapFace(TVantrelCubeMapFace, Platform::TTexture*, const void*, int) {
    RaiseAbstractOperation("TVantrelTextureBitmap.UpdateCubeMapFace");
}

void TVantrelTextureBitmap::UpdateBuffer(const void*, std::int64_t) {
    RaiseAbstractOperation("TVantrelTextureBitmap.UpdateBuffer");
}

void TVantrelTextureBitmap::Update3DSlice(int, const void*, std::int64_t) {
    RaiseAbstractOperation("TVantrelTextureBitmap.Update3DSlice");
}

// Decides whether the pixels fit the platform's four bytes each. At 256 x 256, BGRA bytes need 4 *
// 65536 * 1 = 262144, which equals the platform's size, so no buffer is kept. RGBA with dtFloat
// needs 4 * 65536 * 4 = 1048576 and gets one.
void TVantrelTextureBitmap::DoInitBuffer() {
    const int typeSize = TextureDataTypeSize(FDataType);
    // Checked before anything is freed, so an unknown type leaves the earlier buffer in place.
    if (typeSize == 0)
        throw Platform::Exception("failed to retrieve datatype size - unknown datatype");
    // The size worked out below covers a single width by height layer, so volumes and arrays keep
    // no buffer here and drop one left from an earlier kind.
    if (FKind == TVantrelTextureKind::Texture3D || FKind == TVantrelTextureKind::Array2D) {
        DoFreeBuffer();
        return;
    }
    // Widened before multiplying, so large dimensions don't overflow int.
    const std::int64_t pixels = std::int64_t(Width()) * Height();
    const std::int64_t size =
        std::int64_t(PixelFormatExBytes[static_cast<std::size_t>(FFormat)]) * pixels * typeSize;
    // The platform bitmap's own four bytes per pixel serve; a buffer of an earlier setup goes.
    if (size == std::int64_t(PixelFormatExBytes[static_cast<std::size_t>(TPixelFormatEx::RGBA8)]) * pixels) {
        DoFreeBuffer();
        return;
    }
    // A buffer of the right size is kept with its contents, so repeated setups or ValidateBuffer
    // calls don't lose the pixels.
    if (size == FBufferSize && FBuffer)
        return;
    DoFreeBuffer();
    // Reached with 0 when the format counts no bytes, as None does, on a bitmap that has pixels.
    if (size <= 0)
        return;
    // The bytes are not initialised, so the caller must fill the buffer before it is uploaded. The
    // array form of shared_ptr releases it with delete[].
    FBuffer = TVantrelTextureBuffer(new std::uint8_t[static_cast<std::size_t>(size)]);
    FBufferSize = size;
    // A texture made before uploads from the new buffer, not from the one it was given.
    if (auto* texture = dynamic_cast<TVantrelTexture*>(CurrentTexture()))
        texture->SetBuffer(FBuffer, FBufferSize);
}

// Drops the bitmap's share and then the current texture's. Other textures that took the buffer
// through Assign keep it alive for themselves.
void TVantrelTextureBitmap::DoFreeBuffer() {
    if (!FBuffer)
        return;
    FBuffer.reset();
    FBufferSize = 0;
    if (auto* texture = dynamic_cast<TVantrelTexture*>(CurrentTexture()))
        texture->SetBuffer(nullptr, 0);
}

// The order of the casts matters: TVantrelTexture is itself a platform TTexture, so it must be
// tested first or it would give up nothing but its style. An engine bitmap runs on to the
// platform's assignment at the end; both texture cases return early.
void TVantrelTextureBitmap::Assign(const Platform::TPersistent* ASource) {
    if (ASource == this)
        return;
    if (const auto* bitmap = dynamic_cast<const TVantrelTextureBitmap*>(ASource)) {
        FKind = bitmap->FKind;
        if (!FProtectFormatSettings) {
            FComponents = bitmap->FComponents;
            // Written directly, without SetFormat's check or a new image handle. The buffer isn't
            // resized here either, so EndSetup or ValidateBuffer must follow when the copied
            // format or type needs another size.
            FFormat = bitmap->FFormat;
            FDataType = bitmap->FDataType;
        }
        FSampler = bitmap->FSampler;
        FDepth = bitmap->FDepth;
        FAttachedCubeMapFace = bitmap->FAttachedCubeMapFace;
        FStyle = bitmap->FStyle;
        FMipMapLevels = bitmap->FMipMapLevels;
    } else if (const auto* texture = dynamic_cast<const TVantrelTexture*>(ASource)) {
        FKind = texture->Kind();
        if (!FProtectFormatSettings) {
            FComponents = texture->Components();
            FFormat = texture->Format();
            FDataType = texture->DataType();
        }
        // Uses the texture's accessor, which includes the filters held by the platform texture.
        FSampler = texture->Sampler();
        FDepth = texture->Depth();
        FAttachedCubeMapFace = texture->AttachedCubeMapFace();
        FStyle = texture->Style();
        FMipMapLevels = texture->MipMapLevels();
        // The platform's bitmap takes no texture: the settings are what a texture gives.
        return;
    } else if (const auto* texture = dynamic_cast<const Platform::TTexture*>(ASource)) {
        // A plain platform texture has no engine settings, so the style is all that is taken and
        // the formats, sampler and kind stay as they were.
        FStyle = texture->Style();
        return;
    }
    Platform::TTextureBitmap::Assign(ASource);
}

} // namespace Vantrel
