#include "lib/context/Vantrel.Context.Texturing.h"

#include "platform/Platform.Log.h"
#include "platform/Platform.SysUtils.h"

#include <algorithm>

namespace Vantrel {

namespace {

struct TFormatInfo {
    const char* Name;
    std::int32_t Bytes;
    TPixelFormatEx CorrespondingFormat;
    TVantrelTextureDataType CorrespondingDataType;
    bool Integer;
};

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

constexpr const char* DATA_TYPE_NAMES[] = {"Byte",   "UnsignedByte", "Short",  "UnsignedShort",
                                           "Int",    "UnsignedInt",  "Float",  "HalfFloat",
                                           "2Bytes", "3Bytes",       "4Bytes", "Double"};
constexpr int DATA_TYPE_SIZES[] = {1, 1, 2, 2, 4, 4, 4, 2, 2, 3, 4, 8};

constexpr const char* WRAP_NAMES[] = {"clamp", "clamp_to_edge", "clamp_to_border", "repeat",
                                      "mirrored_repeat"};

bool InRange(TPixelFormatEx AValue) {
    return static_cast<int>(AValue) < PIXEL_FORMAT_EX_COUNT;
}

// Out-of-range values behave as None in the table lookups; they only reach here through casts.
const TFormatInfo& Info(TPixelFormatEx AValue) {
    return FORMATS[InRange(AValue) ? static_cast<int>(AValue) : 0];
}

[[noreturn]] void RaiseAbstract(const char* AOperation) {
    throw Platform::EAbstractError(std::string("Abstract Error: ") + AOperation +
                                   " has no graphics back end");
}

const TPixelFormatExHelper BASE_PIXEL_FORMAT_HELPER;
const TVantrelTextureWrapHelper BASE_WRAP_HELPER;
const TVantrelTextureDataTypeHelper BASE_DATA_TYPE_HELPER;

constexpr std::array<std::int32_t, PIXEL_FORMAT_EX_COUNT> MakeBytes() {
    std::array<std::int32_t, PIXEL_FORMAT_EX_COUNT> bytes{};
    for (int i = 0; i < PIXEL_FORMAT_EX_COUNT; ++i)
        bytes[static_cast<std::size_t>(i)] = FORMATS[i].Bytes;
    return bytes;
}

} // namespace

const std::array<std::int32_t, PIXEL_FORMAT_EX_COUNT> PixelFormatExBytes = MakeBytes();

int TextureDataTypeSize(TVantrelTextureDataType AType) {
    return AType <= dtDouble ? DATA_TYPE_SIZES[AType] : 0;
}

constinit TBackEndSlot<const TPixelFormatExHelper*> TPixelFormatExHelper::PlatformClass{
    &BASE_PIXEL_FORMAT_HELPER};
constinit TBackEndSlot<const TVantrelTextureWrapHelper*> TVantrelTextureWrapHelper::PlatformClass{
    &BASE_WRAP_HELPER};
constinit TBackEndSlot<const TVantrelTextureDataTypeHelper*> TVantrelTextureDataTypeHelper::PlatformClass{
    &BASE_DATA_TYPE_HELPER};

std::uint32_t TPixelFormatExHelper::ToPlatformValue(TPixelFormatEx) const {
    RaiseAbstract("TPixelFormatExHelper.ToPlatformValue");
}

bool TPixelFormatExHelper::IsPlatformIntegerTexture(std::int64_t) const {
    RaiseAbstract("TPixelFormatExHelper.IsPlatformIntegerTexture");
}

std::uint32_t TPixelFormatExHelper::ToValue(TPixelFormatEx AValue) {
    return PlatformClass->ToPlatformValue(AValue);
}

std::uint32_t TPixelFormatExHelper::ToValue(Platform::TPixelFormat AValue) {
    return ToValue(static_cast<TPixelFormatEx>(AValue));
}

Platform::TPixelFormat TPixelFormatExHelper::ToPixelFormat(TPixelFormatEx AValue) {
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

TPixelFormatEx TPixelFormatExHelper::CompatibleFormat(TPixelFormatEx AComp, TPixelFormatEx AFormat) {
    if (AFormat != TPixelFormatEx::BGRA && AFormat != TPixelFormatEx::BGR)
        return AFormat;
    const int comp = static_cast<int>(AComp);
    const bool rgbFamily = AComp == TPixelFormatEx::RGB || AComp == TPixelFormatEx::RGBA ||
                           AComp == TPixelFormatEx::RGBA16 || AComp == TPixelFormatEx::RGB10_A2 ||
                           AComp == TPixelFormatEx::RGBA16F || AComp == TPixelFormatEx::RGBA32F ||
                           (comp >= static_cast<int>(TPixelFormatEx::RGB8) &&
                            comp <= static_cast<int>(TPixelFormatEx::RGBA32UI));
    if (rgbFamily)
        return GetCorrespondingFormat(AComp);
    const TPixelFormatEx expected = GetCorrespondingFormat(AComp);
    if (expected != AFormat)
        Platform::Log::d("TPixelFormatExHelper.CompatibleFormat failed, but ignored:\r\n" +
                         ToString(AFormat) + " (given) <> " + ToString(expected) +
                         " (expected) (expected basis formats is different)");
    return AFormat;
}

std::string TPixelFormatExHelper::ToString(TPixelFormatEx AValue) {
    return InRange(AValue) ? FORMATS[static_cast<int>(AValue)].Name : "?";
}

bool TPixelFormatExHelper::IsIntegerTexture(TPixelFormatEx AValue) {
    return InRange(AValue) && Info(AValue).Integer;
}

bool TPixelFormatExHelper::IsIntegerTexture(std::int64_t APlatformValue) {
    return PlatformClass->IsPlatformIntegerTexture(APlatformValue);
}

std::uint32_t TVantrelTextureWrapHelper::ToPlatformValue(TVantrelTextureWrap) const {
    RaiseAbstract("TVantrelTextureWrapHelper.ToPlatformValue");
}

std::uint32_t TVantrelTextureWrapHelper::ToValue(TVantrelTextureWrap AValue) {
    return PlatformClass->ToPlatformValue(AValue);
}

std::uint32_t TVantrelTextureDataTypeHelper::ToPlatformValue(TVantrelTextureDataType) const {
    RaiseAbstract("TVantrelTextureDataTypeHelper.ToPlatformValue");
}

std::uint32_t TVantrelTextureDataTypeHelper::ToValue(TVantrelTextureDataType AValue) {
    return PlatformClass->ToPlatformValue(AValue);
}

std::string TVantrelTextureDataTypeHelper::ToString(TVantrelTextureDataType AValue) {
    return AValue <= dtDouble ? DATA_TYPE_NAMES[AValue] : "?";
}

std::string TextureWrappingToString(TVantrelTextureWrap AValue) {
    const auto index = static_cast<std::size_t>(AValue);
    return index < std::size(WRAP_NAMES) ? WRAP_NAMES[index] : "clamp";
}

TVantrelTextureWrap StringToTextureWrapping(const std::string& AText) {
    const std::string text = Platform::LowerCase(Platform::Trim(AText));
    for (std::size_t i = 0; i < std::size(WRAP_NAMES); ++i)
        if (text == WRAP_NAMES[i])
            return static_cast<TVantrelTextureWrap>(i);
    return TVantrelTextureWrap::ClampToEdge;
}

} // namespace Vantrel
