// The engine's 3D context: the platform's context with what the engine's renderers, passes and
// materials need on top of it (frame-buffer stack, shader lights, blend settings, clipping planes,
// scene bounds and frustum, fog, render passes, the scene-rendering bracket and the frame
// counters). It issues no GL call itself: every GPU operation is pure virtual here and filled by
// the OpenGL classes derived from it.
//
// Class-wide queries (is a context available, vendor, limits, errors) ask the platform's current
// default context class, whose descriptor derives from TVantrelContextClass; they answer only
// while an engine context class is the default.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lib/context/Vantrel.Context.Buffers.h"
#include "lib/context/Vantrel.Context.Extension.h"
#include "lib/context/Vantrel.Context.Frustum.h"
#include "lib/context/Vantrel.Context.Rendering.h"
#include "lib/context/Vantrel.Context.Types.h"
#include "platform/objects/Platform.Rtti.h"
#include "platform/scene3d/Platform.Context3D.h"

namespace Vantrel {

// The draw path's GPU buffer sets and the linked shader programs; their units come with the draw
// path and the program classes.
class TMeshBufferObject;
class TShaderProgram;
class TVantrelContext;

// What the draw path asks of a layered material: it draws the primitives once with the base
// material and once more, added on top, with each layer's material.
class IVantrelLayeredMaterial {
public:
    virtual ~IVantrelLayeredMaterial() = default;
    virtual int GetMaterialsCount() const = 0;
    // The material source of layer AIndex (from 0); nullptr when the layer has none.
    virtual Platform::TMaterialSource* GetMaterialItem(TVantrelContext* AContext, int AIndex) = 0;
};

// The class side of every engine context class. The Platform... operations are what the default
// class answers for the whole engine; the back end's descriptor answers each. The platform's own
// class operations are answered here once for every engine class: the limits and style through
// the default class, 8 texture units and BGRA pixels.
class TVantrelContextClass : public Platform::TContextClass {
public:
    virtual void PlatformSetTextureFiltering(Platform::TTexture* ATexture, Platform::TTextureStyles AStyles,
                                             std::uint32_t ATarget, std::int32_t AInternalFormat) const = 0;
    virtual void PlatformSetPixelState(int AWidth, int AHeight, int ADepth, int ABytesPerPixel,
                                       int APitch) const = 0;
    virtual void PlatformUnsetPixelState() const = 0;
    virtual bool PlatformIsContextAvailable() const = 0;
    virtual std::string PlatformGetVendorName() const = 0;
    virtual std::string PlatformGetRendererName() const = 0;
    virtual std::string PlatformGetVersion() const = 0;
    virtual std::string PlatformGetExtensionString() const = 0;
    virtual bool PlatformHasAnyErrors() const = 0;
    // AError: the error flags.
    virtual bool PlatformHasAnyErrors(std::uint64_t& AError) const = 0;
    virtual Platform::TContextShaderArch PlatformGetShaderArch() const = 0;
    virtual int PlatformMaxTextureSize() const = 0;
    virtual int PlatformMaxTexture3DSize() const = 0;
    virtual int PlatformTextureUnitCount() const = 0;
    virtual int PlatformMaxTextureImageUnits() const = 0;
    virtual int PlatformMaxVertexShaderUniformBlocks() const = 0;
    virtual int PlatformMaxFragmentShaderUniformBlocks() const = 0;
    virtual int PlatformMaxUniformBlockSize() const = 0;
    virtual int PlatformMaxDrawBuffers() const = 0;
    virtual int PlatformMaxLightCount() const = 0;
    virtual Platform::TContextStyles PlatformStyle() const = 0;
    virtual bool PlatformTextureCompressionAllowed() const = 0;

    // The one shared GL context of the process.
    virtual void CreateSharedContext() const = 0;
    virtual void DestroySharedContext() const = 0;
    // The GL texture unit enumerant of a unit number.
    virtual std::uint32_t GetTextureByTextureIndex(int AIndex) const = 0;
    // Computed once per process.
    virtual TBlendSetting GetDefaultBlending() const = 0;

    Platform::TPixelFormat PixelFormat() const override { return Platform::TPixelFormat::BGRA; }
    int TextureUnitCount() const override { return 8; }
    int MaxTextureSize() const override;
    int MaxLightCount() const override;
    Platform::TContextStyles Style() const override;
    // Indices are drawn as the caller gives them, 16 or 32 bits (TVantrelContext's answer).
    Platform::TIndexBufferSupport GetIndexBufferSupport() const override;
};

// The engine's frame counters, separate from the platform's.
struct TVantrelFrameStatistics {
    // Scene-rendering brackets open in the process.
    int GlobalBeginSceneCount = 0;
    // Reset when the first bracket of a frame opens.
    int ChangeStateCount = 0;
    int ChangeShaderCount = 0;
    // The context whose bracket opened last; none when all are closed.
    TVantrelContext* CurrentContext = nullptr;
    Platform::TContextShader* CurrentVertexShader = nullptr;
    Platform::TContextShader* CurrentPixelShader = nullptr;
};

class TVantrelContext : public Platform::TContext3D, public TVantrelContextClassValues {
    PLATFORM_CLASS(TVantrelContext, Platform::TContext3D)
public:
    using TClassDescriptor = TVantrelContextClass;

    // The texture context: AfterConstruction raises "TVantrelContext.CreateFromTexture failed -
    // invalid context" when Valid answers false.
    TVantrelContext(Platform::TTexture* ATexture, Platform::TMultisample AMultisample, bool ADepthStencil);
    // A window context has no render-pass registry.
    TVantrelContext(Platform::TWindowHandle AParent, int AWidth, int AHeight,
                    Platform::TMultisample AMultisample, bool ADepthStencil);
    ~TVantrelContext() override;

    void AfterConstruction() override;
    void BeforeDestruction() override;

    // Class-wide queries, answered by the current default context class.
    static const TVantrelContextClass* PlatformClass();
    // Whether the process's GL context exists; asking makes it on first use (the engine's context
    // class makes the shared context then), so an object made before any viewport still draws.
    static bool IsContextAvailable();
    // For work that cannot be skipped (making a GPU buffer, compiling a program): nothing when a GL
    // context is current on this thread, else IsContextAvailable, which makes the shared one;
    // raises EContext3DException "<operation> failed - no graphics context" when there is none
    // and none can be made (a creation failed earlier, or a shut-down destroyed it), where a GL
    // call would end the process.
    static void RequireContext(const char* AOperation);
    // Whether GPU objects can be made now: true when a GL context is current on this thread; false
    // only while the engine's context class is the default and IsContextAvailable answers false.
    // With no class or another one (the fakes of tests without GL) the class in place decides.
    static bool GpuAvailable();
    static std::string GetVendorName();
    static std::string GetRendererName();
    static std::string GetVersion();
    static std::string GetExtensionString();
    static bool HasAnyErrors();
    static bool HasAnyErrors(std::uint64_t& AError);
    static Platform::TContextShaderArch GetShaderArch();
    static int MaxTextureSize();
    static int MaxTexture3DSize();
    static int MaxTextureImageUnits();
    static int MaxVertexShaderUniformBlocks();
    static int MaxFragmentShaderUniformBlocks();
    static int MaxUniformBlockSize();
    static int MaxDrawBuffers();
    static int MaxLightCount();
    static Platform::TContextStyles Style();
    static bool TextureCompressionAllowed();
    static void DoSetTextureFiltering(Platform::TTexture* ATexture, Platform::TTextureStyles AStyles,
                                      std::uint32_t ATarget, std::int32_t AInternalFormat);
    static void SetPixelState(int AWidth, int AHeight, int ADepth, int ABytesPerPixel, int APitch);
    static void UnsetPixelState();
    static int TextureUnitCount() { return 8; }
    static Platform::TPixelFormat PixelFormat() { return Platform::TPixelFormat::BGRA; }
    // Asks the driver's extensions once (the answer changes nothing: indices go to the driver as
    // given), then answers 32-bit support.
    static Platform::TIndexBufferSupport GetIndexBufferSupport();

    static bool IsDesignTime() { return InDesignTime; }
    // Made on first use through TExtensions::PlatformClass; freed when the unit finalizes.
    static TExtensions* GetExtensions();
    static TShaderProgram* GetCurrentProgram() { return FCurrentProgram; }
    static const TVantrelFrameStatistics& FrameStatistics() { return FFrameStatistics; }
    // Frees the class-wide objects (the unit's shut-down).
    static void FreeClassValues();

    // The diagnostic file written when the GPU storage of a texture cannot be made: the error and
    // what the default class reports of the driver, 13 CR LF lines. It goes to the per-user state
    // folder ($XDG_STATE_HOME/vantrel3d, else ~/.local/state/vantrel3d), replacing the previous
    // one through a new file and a rename that never follows a link at its name. Returns the path
    // written; a failure to write is logged and gives "".
    static std::string WriteDiagnosticFile(const std::string& AErrorMessage);
    static std::string DiagnosticFilePath();

    TFrameBufferObject* DefaultFrameBuf() const { return FDefaultFrameBuf.get(); }
    TFrameBufferObject* DefaultMSFrameBuf() const { return FDefaultMSFrameBuf.get(); }
    TFrameBufferObject* TranslucentBuf() const { return FTranslucentBuf.get(); }
    bool TranslucentRendering() const { return FTranslucentRendering; }
    void SetTranslucentRendering(bool AValue) { FTranslucentRendering = AValue; }
    bool IsTranslucentRendering() const { return FTranslucentRendering; }
    float TranslucentDistance() const { return FTranslucentDistance; }
    void SetTranslucentDistance(float AValue) { FTranslucentDistance = AValue; }
    const Platform::TMatrix3D& OriginalCameraMatrix() const { return FOriginalCameraMatrix; }
    void SetOriginalCameraMatrix(const Platform::TMatrix3D& AMatrix) { FOriginalCameraMatrix = AMatrix; }
    // The vertical angle of view (degrees) of the camera the main pass draws with.
    float CameraAngleOfView() const { return FCameraAngleOfView; }
    void SetCameraAngleOfView(float AValue) { FCameraAngleOfView = AValue; }
    const TVantrelFogSettings& Fog() const { return FFog; }
    void SetFog(const TVantrelFogSettings& AFog) { FFog = AFog; }
    // One-shot values of the next draw: the GPU buffer set it draws from instead of the client
    // arrays, and the layered material whose layers it adds. The next draw consumes them (and the
    // instances of SetInstances), whether it succeeds, fails or draws nothing.
    TMeshBufferObject* CurrentCache() const { return FCurrentCache; }
    void SetCurrentCache(TMeshBufferObject* ACache) { FCurrentCache = ACache; }
    IVantrelLayeredMaterial* CurrentLayeredMaterial() const { return FCurrentLayeredMaterial; }
    void SetCurrentLayeredMaterial(IVantrelLayeredMaterial* AMaterial) {
        FCurrentLayeredMaterial = AMaterial;
    }
    TSmoothTargets SmoothTargets() const { return FSmoothTargets; }
    // Made by InitContext; nullptr before.
    std::vector<TVantrelShaderLight>* ShaderLights() const { return FShaderLights.get(); }
    // Texture contexts only; nullptr for a window context.
    TRenderPasses* RenderPasses() const { return FPasses.get(); }
    const std::vector<TRenderPass*>& IntermediatePasses() const { return FIntermediatePasses; }
    TRenderPass* CurrentPass() const { return FCurrentPass; }
    // While a pass draws whose material replaces the objects' own (a depth map's), what an object's
    // material sets for a draw goes unread.
    bool ObjectMaterialsUnread() const;
    int InstanceCount() const { return FInstanceCount; }
    static TExtensions* Extensions() { return GetExtensions(); }
    float PointThreshold() const { return FPointThreshold; }
    float PointSizeMin() const { return FPointSizeMin; }
    float PointSizeMax() const { return FPointSizeMax; }
    std::int32_t PointOrigin() const { return FPointOrigin; }

    // Writes "<prefix> - Program = <p>, Texture = <t>, Index = <i>" to the log, "?" for a missing
    // program or texture.
    virtual void OutputInfo(const std::string& APrefix, const TShaderProgram* AProgram,
                            const Platform::TTexture* ATexture, int AIndex);

    // Blending. The global blending is the class's default blending, not the setting last
    // stored; an index at or past the draw buffers the driver has (or the 32 kept) reads as a
    // disabled setting.
    virtual TBlendSetting GetGlobalBlending();
    virtual void SetGlobalBlending(const TBlendSetting& ASetting) = 0;
    virtual TBlendSettings GetBlendings();
    virtual void SetBlendings(const TBlendSettings& ASettings);
    virtual TBlendSetting GetBlendingByIndex(int AIndex);
    virtual void SetBlendingByIndex(int AIndex, const TBlendSetting& ASetting) = 0;
    virtual void EnableBlendingBuffers() = 0;
    virtual void DisableBlendingBuffers() = 0;

    // Lights: the platform's list and the shader lights hold one entry per light, at one index.
    virtual int AddLight(const Platform::TLightDescription& ALight);
    virtual int AddLight(const TVantrelShaderLight& ALight);
    // Raises EArgumentOutOfRangeException for an index outside the list.
    virtual void RemoveLight(int AIndex);
    virtual void ClearLights();

    // Clipping planes: an index below 0 is slot 0, above 7 slot 7. Materials read them; the
    // context enables no clip distance itself.
    static constexpr int CLIP_PLANE_COUNT = 8;
    void ActivateClipPlane(int AIndex, const TPlaneF& APlane);
    void DeactivateClipPlane(int AIndex);
    const TClipPlaneF& GetClippingPlane(int AIndex) const;
    bool IsClippingPlaneActive(int AIndex) const;

    void SetSceneBoundary(const Platform::TBoundingBox& ABox) { FBoundary = ABox; }
    const Platform::TBoundingBox& GetSceneBoundary() const { return FBoundary; }
    // Keeps the frustum and the box around it.
    void SetFrustum(const TVantrelFrustum& AFrustum);
    TVantrelFrustum GetFrustum() const { return FFrustum; }
    const Platform::TBoundingBox& GetFrustumBoundary() const { return FFrustumBox; }
    // The ray under the point, as far from its start as the start is from the origin.
    Platform::TPoint3D ScreenToWorld(const Platform::TPointF& APoint, Platform::TProjection AProjection);

    // The scene-rendering bracket of the engine's renderers and passes. A successful begin holds
    // the platform's canvas lock until its end; brackets nest, and only the outermost one of a
    // context reaches DoBeginScene/DoEndScene. A begin that fails leaves every count as it was;
    // an end without a begin of this context does nothing and logs.
    virtual bool BeginSceneRendering();
    virtual void EndSceneRendering();

    // Frame buffers. The stack holds the frame buffers bound on this context, last bound on top.
    virtual void BindDefaultBuffer();
    virtual void UnbindDefaultBuffer();
    virtual TFrameBufferObject* GetCurrentlyBoundBuffer() const;
    void PushFBO(TFrameBufferObject* AFrameBuffer);
    // Pops and returns the new top, or nullptr.
    TFrameBufferObject* PopFBO();
    // Colour attachment 0 of the frame buffer on top, else the context's own texture.
    virtual Platform::TTexture* GetCurrentTexture() const;
    Platform::TTexture* GetDefaultTexture() const;
    virtual void AttachTextureToDefaultBuffer(Platform::TTexture* ATexture, TRenderTarget ATarget);
    virtual void AttachTextureToTranslucentBuffer(Platform::TTexture* ATexture, TRenderTarget ATarget);
    virtual void LinkDepthBufferToTranslucentBuffer();

    // A handler's own GL (a control's OnRender) draws what it asks into the colour of what the
    // context is drawing, in either bracket: with the default frame buffer bound, its first colour
    // target (the picture's colour) is the only draw buffer, not the G-buffer's other targets;
    // with the translucent buffer bound, the default buffer and its colour target are bound
    // instead of the weighted accumulation and revealage targets, and the context draws as opaque
    // (TranslucentRendering off). Blending is off in both. The depth buffer is the one the
    // bracket tests against. With any other frame buffer bound (a pass's own target) nothing
    // changes. EndOutsideDrawing sets the bracket's targets, blending and translucency again.
    void BeginOutsideDrawing() override;
    void EndOutsideDrawing() override;

    // Render passes.
    virtual bool PreProcessing(TRenderContext* ARenderContext);
    virtual bool PostProcessing(TRenderContext* ARenderContext);
    // Runs the pass's iterations between its BeginScene and EndScene; EndScene runs also when an
    // iteration raises. Raises EInvalidCast when the pass's controller is not a render-pass
    // controller.
    void ExecuteRenderPass(TRenderPass* APass, TRenderContext* ARenderContext);
    void BeginRenderPass(TRenderPass* APass);
    void EndRenderPass();
    TRenderPass* GetCurrentRenderPass() const { return FCurrentPass; }
    // Clears the current pass and leaves the stack as it is (the start of a frame).
    void ResetRenderPasses() { FCurrentPass = nullptr; }
    void AddIntermediatePass(TRenderPass* APass);
    // Forgets a pass that is about to be freed (its registry entry goes).
    void RemoveIntermediatePass(TRenderPass* APass);

    // State forwarders: each calls the back end's Do... operation. SetContextStates applies the
    // states one by one as the platform records them, with the single-state back end muted, then
    // hands the whole set to DoSetContextStates.
    void SetContextStates(const Platform::TContextStates& AStates);
    void SetTwoSidedRendering(TStencilOpEx AFrontFail, TStencilOpEx AFrontZFail, TStencilOpEx AFrontZPass,
                              TStencilOpEx ABackFail, TStencilOpEx ABackZFail, TStencilOpEx ABackZPass,
                              std::uint32_t AFrontMask, std::uint32_t ABackMask);
    void SetPolygonOffsetFill(TPolygonOffsetFill AMode, float AFactor, float AUnits);
    void SetSmoothMode(const TSmoothSetting& ASetting);
    void SetPointSprites(bool AEnabled);
    void SetPointSpriteTextureMode();
    void ClearEx(TRenderTargets ATargets, Platform::TAlphaColor AColor, float ADepth, std::uint32_t AStencil);
    void ClearBufferFloat(int ABuffer, const Platform::TAlphaColorF& AValues);

    // Memory barriers, viewport, shading and orthographic projection: the back end's.
    virtual std::uint32_t GetMemoryBarrierBitValue(TMemoryBarrierFlag AFlag) = 0;
    // The OR of the set's bits.
    virtual std::uint32_t GetMemoryBarrierValue(TMemoryBarrierFlags AFlags);
    virtual void SetMemoryBarrierBits(TMemoryBarrierFlags AFlags) = 0;
    virtual void SetMemoryBarrierBit(TMemoryBarrierFlag AFlag) = 0;
    virtual void FetchMemoryBarrierBit() = 0;
    // Saves the viewport into FOldViewport.
    virtual void StorePreviousContextSize() = 0;
    virtual void SetContextSize(int AX, int AY, int AWidth, int AHeight) = 0;
    virtual void SetContextSize(const TVantrelContextSize& ASize) = 0;
    virtual void GetContextSize(TVantrelContextSize& ASize) = 0;
    virtual void SetFlatShading() = 0;
    virtual void SetSmoothShading() = 0;
    virtual void DrawScreenRectangle(const Platform::TAlphaColorF& AColor) = 0;
    virtual void DrawScreenRectangle(Platform::TAlphaColor AColor);
    virtual void BeginOrtho(float ALeft, float ATop, float ARight, float ABottom, float ANear,
                            float AFar) = 0;
    virtual void BeginOrtho(const TOrthographicData& AData) = 0;
    virtual void EndOrtho() = 0;

    // Diagnostics: saves the bitmap as <folder>/<random name>.bmp; nothing for no bitmap.
    virtual void DoSaveBitmap(const Platform::TBitmap* ABitmap, const std::string& APath);
    // An engine texture assigned from the bitmap; none for none.
    Platform::TObjectPtr<Platform::TTexture> DoBitmapToTexture(const Platform::TBitmap* ABitmap) override;

    // Shaders and programs. Programs are class-wide: every engine context draws on the one GL
    // context, so they share them. A program is known by the handles of its three stages (the
    // geometry stage too: two materials that differ only there get programs of their own).
    //
    // Compiles one stage (AType: the GL stage) through the program class; 0 when no context is
    // available. Raises "TVantrelContext.CreateFromTexture failed - invalid context" when the
    // default class cannot make the shared context.
    static std::uintptr_t BuildShader(std::uint32_t AType, const std::vector<std::uint8_t>& ACode);
    // Shaders shared by their text: stages of the same kind, text and variables get one GL
    // shader, and through it one program. Gives the shader a handle from the shared set (none
    // when it has one already or no GLSL source), compiling the text on its first holder; the
    // set is searched by the text's hash, and a hit is compared in full.
    static void InitializeSharedShader(Platform::TContextShader* AShader);
    // Drops one holder of a shared handle: true when others still hold it (the GL shader and
    // the programs linked with it stay); false for the last holder or a handle not shared.
    static bool ReleaseSharedShader(std::uintptr_t AHandle);
    // Holders of a shared handle; 0 for one not shared.
    static int SharedShaderHolders(std::uintptr_t AHandle);
    // The program of the stages (AGS may be none), linked and kept on first need; none when no
    // context is available or VS or PS has no handle.
    static TShaderProgram* FindProgram(Platform::TContextShader* AVS, Platform::TContextShader* AGS,
                                       Platform::TContextShader* APS);
    // Makes the program of the stages current; with a stage missing, no program is in use and
    // the current program stays as it was.
    static void UseProgram(Platform::TContextShader* AVS, Platform::TContextShader* AGS,
                           Platform::TContextShader* APS);
    // The search of FindProgram without linking.
    static TShaderProgram* GetProgram(Platform::TContextShader* AVS, Platform::TContextShader* AGS,
                                      Platform::TContextShader* APS);
    static TShaderProgram* GetProgram(Platform::TContextShader* AVS, Platform::TContextShader* APS) {
        return GetProgram(AVS, nullptr, APS);
    }
    // Frees the program.
    static void RemoveProgram(TShaderProgram* AProgram);
    static void RemoveProgram(Platform::TContextShader* AVS, Platform::TContextShader* APS);
    static void DestroyPrograms();
    static int ProgramCount() { return FPrograms ? static_cast<int>(FPrograms->size()) : 0; }
    // "TextureN" (any case) gives N; anything else 0.
    static int GetTextureIndexByName(const std::string& AName);

    using Platform::TContext3D::SetShaders;
    // Compiles stages that have no handle yet, makes their program current and counts a shader
    // change. Nothing when VS or PS is missing.
    void SetShaders(Platform::TContextShader* AVS, Platform::TContextShader* AGS,
                    Platform::TContextShader* APS);
    using Platform::TContext3D::SetShaderVariable;
    // AAsMat4: a GLSL mat4 uniform; otherwise four vectors, the layout of the platform's shaders.
    void SetShaderVariable(const std::string& AName, const Platform::TMatrix3D& AMatrix, bool AAsMat4);
    void SetShaderVariableInt(const std::string& AName, const std::vector<std::int32_t>& AValues);
    // Writes ACount records of the type (its field table) from AData as the uniforms
    // "<name>[i].<field>".
    void SetShaderVariableArrayOfStruct(const std::string& AName, const Platform::TRecordInfo* AType,
                                        int ACount, const void* AData);
    template <class T>
    void SetShaderVariableArrayOfStruct(const std::string& AName, const T* AData, int ACount) {
        SetShaderVariableArrayOfStruct(AName, Platform::FindRecordInfo(typeid(T)), ACount, AData);
    }

    // Drawing. The material's matrices go to the variables it names, in the four-vector layout.
    void ApplyShaderMaterial(Platform::TMaterial* AMaterial);
    void ResetShaderMaterial(Platform::TMaterial* AMaterial);
    // The next draw is instanced: ACount model matrices (64 bytes each) from AData.
    void SetInstances(int ACount, const void* AData);
    void UnsetInstances() { FInstanceCount = 0; }
    void InitializeInstanceVAO();
    // Draws without the platform's DrawPrimitives (no material of its own); the engine's kinds
    // reach line loops, strips and fans. A client-array draw whose indices name a missing vertex
    // is skipped.
    void DirectDrawPrimitives(TVantrelPrimitivesKind AKind, const void* AVertices, const void* AIndices,
                              const Platform::TVertexDeclaration& ADeclaration, int AVertexSize,
                              int AVertexCount, int AIndexSize, int AIndexCount);
    void DirectDrawPrimitives(Platform::TPrimitivesKind AKind, const void* AVertices, const void* AIndices,
                              const Platform::TVertexDeclaration& ADeclaration, int AVertexSize,
                              int AVertexCount, int AIndexSize, int AIndexCount) {
        DirectDrawPrimitives(static_cast<TVantrelPrimitivesKind>(AKind), AVertices, AIndices, ADeclaration,
                             AVertexSize, AVertexCount, AIndexSize, AIndexCount);
    }

protected:
    // A draw with a GPU buffer set needs no client arrays.
    bool DrawsWithoutClientArrays() const override { return FCurrentCache != nullptr; }
    void DoSetShaders(Platform::TContextShader* AVS, Platform::TContextShader* APS) override;
    // Transposed, as four vectors.
    void DoSetShaderVariable(const std::string& AName, const Platform::TMatrix3D& AMatrix) override;
    using Platform::TContext3D::DoSetShaderVariable;
    virtual void DoSetShaderVariableMatrix(const std::string& AName, const Platform::TMatrix3D& AMatrix) = 0;
    virtual void DoSetShaderVariableInt(const std::string& AName,
                                        const std::vector<std::int32_t>& AValues) = 0;
    // AData moves past the records written.
    void DoSetShaderVariableArrayOfStruct(const std::string& AName, const Platform::TRecordInfo* AType,
                                          int ACount, const std::uint8_t*& AData);
    // The render pass filters the draw or puts its material in place; every intermediate pass
    // draws again with its own material. The one-shot values are consumed at the end.
    void DoDrawPrimitives(Platform::TPrimitivesKind AKind, const void* AVertices, const void* AIndices,
                          const Platform::TVertexDeclaration& ADeclaration, int AVertexSize, int AVertexCount,
                          int AIndexSize, int AIndexCount) override;
    // Clears the one-shot values of a draw.
    void ConsumeDrawValues();
    void DoDrawSkipped() override;

protected:
    void InitContext() override;
    bool DoBeginScene() override;
    void DoEndScene() override;
    void DoResize() override;
    void DoFreeBuffer() override;

    // Subclasses may veto a scene begin.
    virtual bool DoBeginSceneIntermediate() { return true; }
    virtual bool DoPassProcessing(TRenderPassType AType, TRenderContext* ARenderContext);
    virtual void FinalizeInstanceVAO();

    virtual void DoSetContextStates(const Platform::TContextStates& AStates) = 0;
    virtual void DoClearEx(TRenderTargets ATargets, Platform::TAlphaColor AColor, float ADepth,
                           std::uint32_t AStencil) = 0;
    virtual void DoClearBufferFloat(int ABuffer, const Platform::TAlphaColorF& AValues) = 0;
    virtual void DoSetTwoSidedRendering(TStencilOpEx AFrontFail, TStencilOpEx AFrontZFail,
                                        TStencilOpEx AFrontZPass, TStencilOpEx ABackFail,
                                        TStencilOpEx ABackZFail, TStencilOpEx ABackZPass,
                                        std::uint32_t AFrontMask, std::uint32_t ABackMask) = 0;
    virtual void DoSetPolygonOffsetFill(TPolygonOffsetFill AMode, float AFactor, float AUnits) = 0;
    virtual void DoSetSmoothMode(const TSmoothSetting& ASetting) = 0;
    virtual void DoSetPointSprites(bool AEnabled) = 0;
    virtual void DoSetPointSpriteTextureMode() = 0;

    // This context's class descriptor as the engine's.
    const TVantrelContextClass* VantrelClass() const;

    std::unique_ptr<TFrameBufferObject> FDefaultFrameBuf;
    // When present it takes precedence over the default frame buffer.
    std::unique_ptr<TFrameBufferObject> FDefaultMSFrameBuf;
    bool FSupportMS = false;
    std::unique_ptr<TFrameBufferObject> FTranslucentBuf;
    bool FTranslucentRendering = false;
    float FTranslucentDistance = 0;
    TBlendSettings FBlendingBuffers{};
    TSmoothTargets FSmoothTargets;
    // The viewport saved at scene begin and restored at its end.
    TVantrelContextSize FOldViewport;
    Platform::TMatrix3D FOriginalCameraMatrix = Platform::TMatrix3D::Identity;
    float FCameraAngleOfView = 45.0f;
    Platform::TBoundingBox FBoundary;
    Platform::TBoundingBox FFrustumBox;
    TVantrelFrustum FFrustum;
    std::unique_ptr<std::vector<TVantrelShaderLight>> FShaderLights;
    TVantrelFogSettings FFog;
    std::unique_ptr<TRenderPasses> FPasses;
    TRenderPass* FCurrentPass = nullptr;
    // Not owning: the registry owns the passes.
    std::vector<TRenderPass*> FIntermediatePasses;
    std::vector<TRenderPass*> FRenderPassStack;
    std::vector<TFrameBufferObject*> FFBOStack;
    // The scene begin bound the default frame buffer itself and must unbind it.
    bool FDefaultBufferFallbackBind = false;
    TMeshBufferObject* FCurrentCache = nullptr;
    std::unique_ptr<TBufferObject> FInstanceVAO;
    std::int32_t FInstanceCount = 0;
    // The matrix of a one-instance draw: it goes to the instance attributes as constant values,
    // so the draw writes no buffer the driver may still be reading.
    std::array<float, 16> FSingleInstance{};
    IVantrelLayeredMaterial* FCurrentLayeredMaterial = nullptr;
    std::array<TClipPlaneF, CLIP_PLANE_COUNT> FClippingPlanes{};
    // A GL enumerant; the OpenGL class sets GL_UPPER_LEFT.
    std::int32_t FPointOrigin = 0;
    float FPointThreshold = 0;
    float FPointSizeMin = 0;
    float FPointSizeMax = 0;
    // While above 0 the single-state back-end operation does nothing.
    std::atomic<std::int32_t> FMultipleSetContextState{0};

    static inline TExtensions* FExtensions = nullptr;
    static inline Platform::TIndexBufferSupport FIndexBufferSupport = Platform::TIndexBufferSupport::Unknown;
    static inline TVantrelFrameStatistics FFrameStatistics;

public:
    // Class-wide values the back end's class side sets: the default blending, computed once;
    // every linked program of the process and the one in use (made on first use); the limits
    // read when the shared context is made (FMaxDrawBuffers bounds the blend settings).
    static inline bool FDefaultBlendingDetected = false;
    static inline TBlendSetting FDefaultBlending{};
    static inline std::vector<TShaderProgram*>* FPrograms = nullptr;
    static inline TShaderProgram* FCurrentProgram = nullptr;
    static inline std::int32_t FMaxDrawBuffers = 0;
    static inline std::int32_t FMaxVaryingComponents = 0;
    static inline std::int32_t FMaxVaryingVectors = 0;

private:
    void SetPointDefaults();
    // One field of a record (or one element of a static array field) under its uniform name.
    void WriteField(const std::string& AName, const Platform::TFieldInfo& AField, const std::uint8_t* AAt);
    // Undoes the counts of a scene begin that did not open.
    void UndoSceneBegin(TVantrelContext* APreviousCurrent, bool APushedStates);

    bool FFromTexture = false;
    // The rows of the matrix a draw writes as four vectors, kept from draw to draw so that the
    // write allocates nothing.
    std::vector<Platform::TVector3D> FMatrixRows;
    // Engine brackets open on this context, and whether the outermost pushed the context states.
    int FSceneRenderingDepth = 0;
    bool FScenePushedStates = false;
    // What each BeginOutsideDrawing under way changed, innermost last.
    struct TOutsideDrawing {
        bool Changed = false;
        TFrameBufferObject* Bound = nullptr; // the picture's buffer bound in the translucent one's place
        TFrameBufferObject* Narrowed = nullptr;
        bool Translucent = false;
        TBlendSettings Blendings{};
    };
    std::vector<TOutsideDrawing> FOutsideDrawings;
};

// The unit's start-up and shut-down (Vantrel::Initialize runs them): shader compile errors may
// raise; the extensions object is freed at the end.
void InitializeContext();
void FinalizeContext();

} // namespace Vantrel
