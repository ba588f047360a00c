// The OpenGL back end of the texture pixel formats, wrap modes and data types.
#pragma once

#include <cstdint>

#include "lib/context/Vantrel.Context.Texturing.h"

#include <vector>

namespace Vantrel {

class TOpenGLPixelFormatExHelper final : public TPixelFormatExHelper {
public:
    // The OpenGL value of each format; GL_BGRA outside the enumeration.
    std::uint32_t ToPlatformValue(TPixelFormatEx AValue) const override;
    bool IsPlatformIntegerTexture(std::int64_t AValue) const override;
};

class TOpenGLVantrelTextureWrapHelper final : public TVantrelTextureWrapHelper {
public:
    // Clamp and ClampToEdge give GL_CLAMP_TO_EDGE; GL_REPEAT outside the enumeration.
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

// ---------------------------------------------------------------------------------------
// GPU textures

// The texture unit enumerant of a unit number: GL_TEXTURE0 + AIndex for 1 to 31, GL_TEXTURE0 for
// 0 and for anything else.
constexpr std::uint32_t TextureUnitEnum(int AIndex) {
    return AIndex >= 1 && AIndex <= 31 ? 0x84C0u + std::uint32_t(AIndex) : 0x84C0u;
}

// The target a texture of the kind binds to, and the query of that binding.
std::uint32_t TextureTargetOf(TVantrelTextureKind AKind);
std::uint32_t TextureBindingOf(TVantrelTextureKind AKind);

// The bytes of one pixel of transferred data in a GL layout and type (packed types included);
// 0 for a pair GL does not take.
int TransferBytesPerPixel(std::uint32_t AFormat, std::uint32_t AType);
// The GL triple an engine texture hands to GL (see GetOpenGLTextureFormat).
TOpenGLTextureFormat GetOpenGLTextureFormat(const TVantrelTexture& ATexture);

// The client pixel store, saved and reset to GL's defaults, and put back; pushes nest.
void PushPixelStore();
void PopPixelStore();

// Reads and clears a GL error left by earlier, unrelated calls, and logs it with the operation
// about to start, so the operation's own check blames only itself.
void ClearStaleErrors(const char* AOperation);
// The same before a call of a frame, only while FrameErrorChecks() is on.
void ClearStaleFrameErrors(const char* AOperation);

// Keeps a texture target's binding on one texture unit: the unit is made active, the binding
// there is remembered and put back when the scope ends (also when it ends by an exception).
class TTextureBindingScope {
public:
    TTextureBindingScope(std::uint32_t ATarget, std::uint32_t ABindingQuery, unsigned AUnit = 0);
    ~TTextureBindingScope();
    TTextureBindingScope(const TTextureBindingScope&) = delete;
    TTextureBindingScope& operator=(const TTextureBindingScope&) = delete;

    void Bind(std::uint32_t ATexture);
    std::uint32_t Previous() const { return FPrevious; }

private:
    std::uint32_t FTarget;
    std::uint32_t FPrevious = 0;
};

class TOpenGLVantrelTexture final : public TVantrelTexture {
    PLATFORM_CLASS(TOpenGLVantrelTexture, TVantrelTexture)
public:
    TOpenGLVantrelTexture() = default;

    void GetBindingAndKind(std::uint32_t& ABinding, std::uint32_t& ATarget) const override;
    void Clear() override;
    void GenerateMipMap() override;
    void RequestTextureData(std::vector<std::uint8_t>& ABytes, std::int64_t& ASize, int ALevel) override;

    // Whether Clear may use glClearTexImage where the driver has it; tests switch it off to run
    // the upload of zeros.
    static inline bool UseClearTexImage = true;
};

class TOpenGLVantrelTextureBitmap final : public TVantrelTextureBitmap {
    PLATFORM_CLASS(TOpenGLVantrelTextureBitmap, TVantrelTextureBitmap)
public:
    TOpenGLVantrelTextureBitmap() = default;

    using TVantrelTextureBitmap::UpdateCubeMapFace;
    // The source must be square with a power-of-two side. Data given with a pitch must hold
    // rows of the source's transfer layout.
    void UpdateCubeMapFace(TVantrelCubeMapFace AFace, Platform::TTexture* ATexture, const void* AData,
                           int APitch) override;
    // AData must hold the whole texture (ASize bytes, tight rows); less raises before any upload.
    void UpdateBuffer(const void* AData, std::int64_t ASize) override;
    // Uploads the one slice at depth ASlice (ASize bytes, tight rows).
    void Update3DSlice(int ASlice, const void* AData, std::int64_t ASize) override;
};

} // namespace Vantrel
