// The OpenGL side of the engine's context: context states one by one and batched, stencil (also
// two-sided), blending per draw buffer, polygon offset, smoothing, point sprites, shade model,
// memory barriers, viewport and orthographic projection, clears, copies of the picture into
// memory and bitmaps, the GPU storage of textures, and the class operations that answer what the
// GL context can do.
//
// Every bind, switch, blend and pixel-store change goes through the GL state of the current
// context (Platform.GlState); depth, colour and stencil masks and functions go to GL directly.
// The window-system class derives from this one and answers how the shared context is made.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lib/context/Vantrel.Context.Texturing.OpenGL.h"
#include "lib/context/Vantrel.Context.Texturing.h"
#include "lib/context/Vantrel.Context.h"

namespace Vantrel {

class TVantrelContextOpenGLES;

// The class side: what the GL context can do, texture storage and uploads, filtering and the
// pixel store. Left to the window-system class: whether a context is available, how the shared
// context is made, the shader architecture and light count, the style, texture compression, and
// the shader objects.
class TVantrelContextOpenGLESClass : public TVantrelContextClass {
public:
    void DoInitializeTexture(Platform::TTexture* ATexture) const override;
    void DoFinalizeTexture(Platform::TTexture* ATexture) const override;
    void DoUpdateTexture(Platform::TTexture* ATexture, const void* ABits, int APitch) const override;

    // Integer formats filter nearest; otherwise by the texture's filters, mipmapped when the
    // styles ask for mipmaps.
    void PlatformSetTextureFiltering(Platform::TTexture* ATexture, Platform::TTextureStyles AStyles,
                                     std::uint32_t ATarget, std::int32_t AInternalFormat) const override;
    // Saves the pixel store and sets the unpack layout for rows APitch bytes apart (0: tight).
    // Rows of a whole number of pixels take a row length; other padded rows an alignment.
    void PlatformSetPixelState(int AWidth, int AHeight, int ADepth, int ABytesPerPixel,
                               int APitch) const override;
    void PlatformUnsetPixelState() const override;
    std::string PlatformGetVendorName() const override;
    std::string PlatformGetRendererName() const override;
    std::string PlatformGetVersion() const override;
    std::string PlatformGetExtensionString() const override;
    bool PlatformHasAnyErrors() const override;
    bool PlatformHasAnyErrors(std::uint64_t& AError) const override;
    int PlatformMaxTextureSize() const override;
    int PlatformMaxTexture3DSize() const override;
    int PlatformTextureUnitCount() const override;
    int PlatformMaxTextureImageUnits() const override;
    int PlatformMaxVertexShaderUniformBlocks() const override;
    int PlatformMaxFragmentShaderUniformBlocks() const override;
    int PlatformMaxUniformBlockSize() const override;
    int PlatformMaxDrawBuffers() const override;
    std::uint32_t GetTextureByTextureIndex(int AIndex) const override { return TextureUnitEnum(AIndex); }
    // Computed on first use and kept for the process; a failure leaves it to be computed again.
    TBlendSetting GetDefaultBlending() const override;
    // Compiles the shader's source for the context's architecture (GLSL when that is missing).
    void DoInitializeShader(Platform::TContextShader* AShader) const override;
    // Deletes the shader object and frees the programs linked with it, since GL hands the name
    // to the next shader made.
    void DoFinalizeShader(Platform::TContextShader* AShader) const override;
};

class TVantrelContextOpenGLES : public TVantrelContext {
    PLATFORM_CLASS(TVantrelContextOpenGLES, TVantrelContext)
public:
    using TClassDescriptor = TVantrelContextOpenGLESClass;

    // Enables 3D and cube-map texturing on the current GL context (none may be current yet).
    TVantrelContextOpenGLES(Platform::TTexture* ATexture, Platform::TMultisample AMultisample,
                            bool ADepthStencil);
    TVantrelContextOpenGLES(Platform::TWindowHandle AParent, int AWidth, int AHeight,
                            Platform::TMultisample AMultisample, bool ADepthStencil);

    bool Valid() override { return IsContextAvailable(); }

    // Value tables.
    static std::uint32_t StencilOpValue(Platform::TStencilOp AValue);
    static std::uint32_t StencilOpExValue(TStencilOpEx AValue);
    static std::uint32_t StencilFuncValue(Platform::TStencilFunc AValue);

    void SetGlobalBlending(const TBlendSetting& ASetting) override;
    // An index at or past the draw buffers kept (the driver's, at most 32) stores a disabled
    // setting and changes no GL state.
    void SetBlendingByIndex(int AIndex, const TBlendSetting& ASetting) override;
    void EnableBlendingBuffers() override;
    void DisableBlendingBuffers() override;

    std::uint32_t GetMemoryBarrierBitValue(TMemoryBarrierFlag AFlag) override;
    void SetMemoryBarrierBits(TMemoryBarrierFlags AFlags) override;
    void SetMemoryBarrierBit(TMemoryBarrierFlag AFlag) override;
    void FetchMemoryBarrierBit() override;
    void StorePreviousContextSize() override;
    void SetContextSize(int AX, int AY, int AWidth, int AHeight) override;
    void SetContextSize(const TVantrelContextSize& ASize) override;
    void GetContextSize(TVantrelContextSize& ASize) override;
    void SetFlatShading() override;
    void SetSmoothShading() override;
    // A quad of the colour over the whole viewport through the fixed-function pipeline.
    void DrawScreenRectangle(const Platform::TAlphaColorF& AColor) override;
    using TVantrelContext::DrawScreenRectangle;
    void BeginOrtho(float ALeft, float ATop, float ARight, float ABottom, float ANear, float AFar) override;
    void BeginOrtho(const TOrthographicData& AData) override;
    void EndOrtho() override {}

    // Whether two-sided stencil goes through the EXT entry point where the driver has it (the
    // core per-face entry points otherwise); tests switch it off to run the core path.
    static inline bool UseStencilTwoSideEXT = true;
    // Whether DoCopyToBits lets the driver turn the rows where it can (GL_MESA_pack_invert);
    // tests switch it off to run the copy that turns them itself.
    static inline bool UsePackInvert = true;

protected:
    void DoSetContextState(Platform::TContextState AState) override;
    void DoSetContextStates(const Platform::TContextStates& AStates) override;
    void DoSetStencilOp(Platform::TStencilOp AFail, Platform::TStencilOp AZFail,
                        Platform::TStencilOp AZPass) override;
    void DoSetStencilFunc(Platform::TStencilFunc AFunc, std::uint32_t ARef, std::uint32_t AMask) override;
    void DoSetTwoSidedRendering(TStencilOpEx AFrontFail, TStencilOpEx AFrontZFail, TStencilOpEx AFrontZPass,
                                TStencilOpEx ABackFail, TStencilOpEx ABackZFail, TStencilOpEx ABackZPass,
                                std::uint32_t AFrontMask, std::uint32_t ABackMask) override;
    void DoSetPolygonOffsetFill(TPolygonOffsetFill AMode, float AFactor, float AUnits) override;
    void DoSetSmoothMode(const TSmoothSetting& ASetting) override;
    void DoSetPointSprites(bool AEnabled) override;
    void DoSetPointSpriteTextureMode() override;

    void DoClear(Platform::TClearTargets ATarget, Platform::TAlphaColor AColor, float ADepth,
                 std::uint32_t AStencil) override;
    void DoClearEx(TRenderTargets ATargets, Platform::TAlphaColor AColor, float ADepth,
                   std::uint32_t AStencil) override;
    void DoClearBufferFloat(int ABuffer, const Platform::TAlphaColorF& AValues) override;

    // Reads the default frame buffer into rows top to bottom, APitch bytes apart. Errors are
    // logged, never raised; a size that does not match leaves the destination untouched.
    void DoCopyToBits(void* ABits, int APitch, const Platform::TRect& ARect) override;
    // Through DoCopyToBits: this platform's canvas keeps bitmaps in CPU memory.
    void DoCopyToBitmap(Platform::TBitmap* ABitmap, const Platform::TRect& ARect) override;

    // Uniform writers: each writes the current program's variable of the name, nothing when the
    // program has none.
    using TVantrelContext::DoSetShaderVariable;
    // By the variable's kind: 1, 2 or 3 floats of the first vector, else up to Size vectors.
    void DoSetShaderVariable(const std::string& AName,
                             const std::vector<Platform::TVector3D>& AData) override;
    // Binds the texture on the variable's unit (and as a writable image while a 3D image texture
    // is not yet readable).
    void DoSetShaderVariable(const std::string& AName, Platform::TTexture* ATexture) override;
    bool DoHasShaderVariable(const std::string& AName) override;
    void DoSetShaderVariableMatrix(const std::string& AName, const Platform::TMatrix3D& AMatrix) override;
    void DoSetShaderVariableInt(const std::string& AName, const std::vector<std::int32_t>& AValues) override;

    // Client arrays or the current GPU buffer set to vertex attributes, then one draw (with a
    // layered material one more per layer, added on top). A buffer set whose attributes all live
    // in buffer objects draws from its own vertex array, made on its first draw; other sources
    // set their attributes on vertex array 0. Vertex arrays are disabled, buffers unbound, vertex
    // array 0 bound again and the blend state restored on every way out.
    void DoDrawPrimitivesBatch(Platform::TPrimitivesKind AKind, const void* AVertices, const void* AIndices,
                               const Platform::TVertexDeclaration& ADeclaration, int AVertexSize,
                               int AVertexCount, int AIndexSize, int AIndexCount) override;

private:
    struct TBatch;
    // The default vertex array's attribute arrays off, their divisors 0 and every attribute's
    // constant value GL's (0, 0, 0, 1).
    void RestoreDefaultArray();
    void SetUpVertexSource(TBatch& ABatch, const void* AVertices,
                           const Platform::TVertexDeclaration& ADeclaration, int AVertexSize);
    // Binds the batch's buffer set's vertex array, made (or made again for new buffers or a new
    // layout) here; false when the set's attributes are not all in buffer objects.
    bool BindSetVertexArray(TBatch& ABatch, const Platform::TVertexDeclaration& ADeclaration,
                            int AVertexSize);
    void DrawLayers(TBatch& ABatch, std::uint32_t AMode, const void* AIndices, int AVertexCount,
                    int AIndexSize, int AIndexCount);
    void DrawElements(std::uint32_t AMode, int AIndexSize, int AIndexCount, const void* AIndices,
                      int AVertexCount);
    void ApplyBlending(unsigned ADrawBuffer, const TBlendSetting& ASetting);
    // Blend settings kept: the driver's draw buffers, at most the 32 stored.
    static int BlendBufferCount();

    // The read-back rows of DoCopyToBits, kept between frames.
    std::vector<std::uint8_t> FReadBack;
};

} // namespace Vantrel
