// The OpenGL back end of the texture pixel formats, wrap modes and data types.
#pragma once

#include <cstdint>

#include "lib/context/Vantrel.Context.Texturing.h"

namespace Vantrel {

class TOpenGLPixelFormatExHelper final : public TPixelFormatExHelper {
public:
    // The OpenGL value of each format; GL_BGRA outside the enumeration.
    std::uint32_t ToPlatformValue(TPixelFormatEx AValue) const override;
    bool IsPlatformIntegerTexture(std::int64_t AValue) const override;
};

class TOpenGLVantrelTextureWrapHelper final : public TVantrelTextureWrapHelper {
public:
    // GL_REPEAT outside the enumeration.
    std::uint32_t ToPlatformValue(TVantrelTextureWrap AValue) const override;
};

class TOpenGLVantrelTextureDataTypeHelper final : public TVantrelTextureDataTypeHelper {
public:
    // GL_UNSIGNED_BYTE outside the enumeration.
    std::uint32_t ToPlatformValue(TVantrelTextureDataType AValue) const override;
};

// Start-up and shut-down of the unit, counted: the first start-up points the helpers'
// PlatformClass at the OpenGL classes, the matching last shut-down points them back.
void InitializeContextTexturingOpenGL();
void FinalizeContextTexturingOpenGL();

// What a texture hands to glTexImage*: internal format = ToValue(components), format =
// ToValue(CompatibleFormat(components, format)), type = ToValue(data type), with three repairs
// where GL refuses what the format table says (each is a driver quirk, see TGlDriverQuirks):
// - GL_BGR/GL_BGRA are transfer layouts only: such components are stored as GL_RGB/GL_RGBA;
// - the integer layouts (RedInteger, RGInteger, RGBInteger, RGBAInteger) as components are stored
//   in the sized integer format of the data type (RedInteger + dtInt: GL_R32I);
// - depth-stencil data travels packed: a DEPTH_STENCIL transfer takes the packed type matching
//   the data type (24 + 8 bits for unsigned ints, 32-bit float + 8 for floats).
struct TOpenGLTextureFormat {
    std::uint32_t InternalFormat;
    std::uint32_t Format;
    std::uint32_t Type;
};
TOpenGLTextureFormat GetOpenGLTextureFormat(TPixelFormatEx AComponents, TPixelFormatEx AFormat,
                                            TVantrelTextureDataType ADataType);

} // namespace Vantrel
