// Frame buffers, GPU buffer objects and mesh buffer sets. The context keeps a default, a
// multisampled and a translucent frame buffer and a stack of the ones bound on it; a frame buffer
// holds the textures attached per render target and its own colour and depth-stencil render
// buffers. Buffer objects hold vertex, index and uniform data; a mesh buffer set holds the GPU
// copy (or compressed streams) of one mesh or baked animation frame.
//
// The classes here are the back-end-neutral part; the OpenGL unit (Vantrel.Context.Buffers.OpenGL)
// derives the classes that issue GL calls and points the class slots at them at start-up. Before
// that, a back-end operation raises the abstract-method error.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "lib/context/Vantrel.Context.Slot.h"
#include "lib/context/Vantrel.Context.Types.h"
#include "platform/runtime/Platform.Streams.h"
#include "platform/runtime/Platform.Types3D.h"
#include "platform/scene3d/Platform.Context3D.h"
#include "platform/scene3d/Platform.MeshData.h"

namespace Vantrel {

class TShaderProgram;

// Attachment points. The order is not GL's: the colour target with number n is Color_n.
enum class TRenderTarget : std::uint8_t {
    Color_0,
    Depth,
    Stencil,
    Color_1,
    Color_2,
    Color_3,
    Color_4,
    Color_5,
    Color_6,
    Color_7,
    Color_8,
    Color_9,
    Color_10,
    Color_11,
    Color_12,
    Color_13,
    Color_14,
    Color_15
};
using TRenderTargets = Platform::TSet<TRenderTarget>;
inline constexpr int RENDER_TARGET_COUNT = 18;

// The number n of a colour target (Color_0 is 0), -1 for Depth and Stencil.
constexpr int ColorTargetNumber(TRenderTarget ATarget) {
    const int value = static_cast<int>(ATarget);
    return value == 0 ? 0 : value >= 3 && value < RENDER_TARGET_COUNT ? value - 2 : -1;
}

enum class TBufferUsage : std::uint8_t {
    StreamDraw,
    StreamRead,
    StreamCopy,
    StaticDraw,
    StaticRead,
    StaticCopy,
    DynamicDraw,
    DynamicRead,
    DynamicCopy
};

enum class TBufferBindingTarget : std::uint8_t {
    Array,
    CopyRead,
    CopyWrite,
    DrawIndirect,
    ElementArray,
    PixelPack,
    PixelUnpack,
    Texture,
    TransformFeedback,
    Uniform
};

enum class TBufferAccessMode : std::uint8_t { ReadOnly, WriteOnly, ReadWrite };

// The textures attached to a frame buffer, one per render target; not owned.
class TFBOTextureMap {
public:
    using TClass = TFBOTextureMap* (*)();
    static TBackEndSlot<TClass> FBOTextureMapClass;
    static std::unique_ptr<TFBOTextureMap> Create();

    TFBOTextureMap() = default;
    virtual ~TFBOTextureMap() = default;
    TFBOTextureMap(const TFBOTextureMap&) = delete;
    TFBOTextureMap& operator=(const TFBOTextureMap&) = delete;

    // Replaces what the target held, without detaching it.
    virtual void AddTexture(Platform::TTexture* ATexture, TRenderTarget ATarget);
    // Detaches the target's texture (back end) and forgets it.
    virtual void RemoveTexture(TRenderTarget ATarget);
    // The first target, in order, that holds the texture; nothing when none does.
    virtual void RemoveTexture(Platform::TTexture* ATexture);
    virtual bool TextureExists(TRenderTarget ATarget, const Platform::TTexture* ATexture) const;
    virtual Platform::TTexture* GetTextureByTarget(TRenderTarget ATarget) const;
    virtual void Clear() { RemoveAll(); }
    virtual int Count() const;
    virtual void RemoveAll();

protected:
    std::array<Platform::TTexture*, RENDER_TARGET_COUNT> FTargets{};
};

// A frame buffer: attached textures, its own render buffers, the completeness check, the draw
// buffers and the clears of its targets. Binding an engine context's frame buffer pushes it on
// that context's stack; unbinding pops it and binds the one then on top.
class TFrameBufferObject {
public:
    using TClass = TFrameBufferObject* (*)(Platform::TContext3D* AContext, bool AIsMultisampleBuffer,
                                           Platform::TMultisample AMultisample);
    static TBackEndSlot<TClass> FrameBufferObjectClass;
    // A frame buffer of the back end's class with its name made.
    static std::unique_ptr<TFrameBufferObject>
    Create(Platform::TContext3D* AContext, bool AIsMultisampleBuffer = false,
           Platform::TMultisample AMultisample = Platform::TMultisample::None);

    // Without context and texture map (stand-ins of tests).
    TFrameBufferObject() = default;
    TFrameBufferObject(Platform::TContext3D* AContext, bool AIsMultisampleBuffer,
                       Platform::TMultisample AMultisample);
    virtual ~TFrameBufferObject();
    TFrameBufferObject(const TFrameBufferObject&) = delete;
    TFrameBufferObject& operator=(const TFrameBufferObject&) = delete;

    std::uint32_t Handle() const { return FHandle; }
    bool IsMultisampleBuffer() const { return FIsMultisampleBuffer; }
    std::uint32_t RenderBuf() const { return FRenderBuf; }
    const Platform::TPoint& Size() const { return FSize; }
    TFBOTextureMap* Textures() const { return FTextures.get(); }
    Platform::TContext3D* Context() const { return FContext; }
    void SetContext(Platform::TContext3D* AContext) { FContext = AContext; }

    virtual bool IsValid() const { return FHandle != 0; }
    // True when complete; an incomplete frame buffer raises (see the back end).
    virtual bool Check();
    virtual void DoCreateBuffer();
    virtual void DoDestroyBuffer();
    virtual void Reset();
    // Raises when the back end has too few colour attachments for the target.
    virtual void CheckMaxAttachments(TRenderTarget ATarget);
    // Attaches level 0 of the texture at the target, initialising the texture first when needed.
    virtual void AttachTexture(Platform::TContext3D* AContext, Platform::TTexture* ATexture,
                               TRenderTarget ATarget);
    virtual void DetachTexture(Platform::TTexture* ATexture);
    virtual Platform::TTexture* GetTextureByRenderTarget(TRenderTarget ATarget) const;
    virtual void CreateRenderBuffer(int AWidth, int AHeight);
    virtual void DestroyRenderBuffer();
    virtual void CreateDepthBuffer(int AWidth, int AHeight);
    virtual void DestroyDepthBuffer();
    // Uses another frame buffer's depth-stencil render buffer (not owned).
    virtual void AttachDepthBuffer(std::uint32_t ABufId, const Platform::TPoint& ASize);
    virtual void DetachDepthBuffer() {}
    virtual std::uint32_t DepthBuf() const { return FDepthBuf; }
    virtual void Bind(Platform::TContext3D* AContext);
    virtual void Unbind(Platform::TContext3D* AContext);
    // GL_COLOR_ATTACHMENT0 + n for Color_n, the depth and stencil attachments; GL_COLOR_ATTACHMENT0
    // for anything else.
    static std::uint32_t RenderTargetToValue(TRenderTarget ATarget);
    virtual void Resize(int AWidth, int AHeight);
    // The colour targets of the set become the draw buffers, in order; the colour targets of
    // AMuted take their places in that order bound to nothing, so the targets after them keep
    // their draw-buffer numbers and what a shader writes for a muted one goes nowhere.
    virtual void Prepare(TRenderTargets ATargets, TRenderTargets AMuted = {});
    // For outside code drawing into the bound buffer (a handler's own GL): the first colour target
    // alone becomes the draw buffer, so that what such code draws (immediate mode writes its colour
    // to every draw buffer, a shader often only its first output) lands in the colour alone; true
    // when the prepared draw buffers were more than that. DrawPreparedTargets sets the prepared
    // ones again. Neither checks for GL errors: the outside code may have left some.
    virtual bool DrawFirstColorOnly() { return false; }
    virtual void DrawPreparedTargets() {}
    virtual void Clear(TRenderTarget ATarget, const Platform::TAlphaColorF& AColor, float ADepth,
                       std::uint32_t AStencil, bool AForceDraw);
    virtual void Clear(TRenderTargets ATargets, const Platform::TAlphaColorF& AColor, float ADepth,
                       std::uint32_t AStencil, bool AForceDraw);

protected:
    std::uint32_t FHandle = 0;
    Platform::TContext3D* FContext = nullptr;
    Platform::TPoint FSize;
    std::uint32_t FDepthBuf = 0;
    bool FOwnsDepthBuf = false;
    std::uint32_t FStencilBuf = 0;
    std::uint32_t FRenderBuf = 0;
    bool FOwnsRenderBuf = false;
    bool FIsMultisampleBuffer = false;
    std::int32_t FMSValue = 0;
    std::unique_ptr<TFBOTextureMap> FTextures;
};

// A GPU buffer: vertex, index or uniform data. Bind and Unbind alternate.
class TBufferObject {
public:
    using TClass = TBufferObject* (*)(TBufferUsage AUsage, TBufferBindingTarget ATarget);
    static TBackEndSlot<TClass> BufferObjectClass;
    static std::unique_ptr<TBufferObject> Create(TBufferUsage AUsage, TBufferBindingTarget ATarget);

    TBufferObject() = default;
    TBufferObject(TBufferUsage AUsage, TBufferBindingTarget ATarget) : FUsage(AUsage), FTarget(ATarget) {}
    virtual ~TBufferObject();
    TBufferObject(const TBufferObject&) = delete;
    TBufferObject& operator=(const TBufferObject&) = delete;

    std::uint32_t Handle() const { return FHandle; }
    // Unique in the process and never reused, unlike a back end's name.
    std::uint64_t Serial() const { return FSerial; }
    std::int64_t Size() const { return FSize; }
    TBufferUsage Usage() const { return FUsage; }
    TBufferBindingTarget Target() const { return FTarget; }
    bool Binded() const { return FBinded; }
    std::uint32_t BindingPoint() const { return FBindingPoint; }

    // The size in bytes; raises "failed to bind - buffer object already bound".
    virtual std::int64_t Bind();
    // Raises "failed to unbind - buffer object not bound".
    virtual void Unbind();
    virtual void Push(const void* AData, std::int64_t ASize);
    // Replaces ASize bytes from AOffset of a bound buffer's data in place; the range must lie
    // inside the data the buffer holds.
    virtual void PushRange(std::int64_t AOffset, const void* AData, std::int64_t ASize);
    virtual void* SynchronizedMap(TBufferAccessMode AMode);
    virtual void SynchronizedUnmap();
    virtual void Clear();
    virtual void LinkWithBindingPoint(std::uint32_t ABindingPoint, bool AErrorCheck = true);
    virtual void LinkWithShaderProgram(TShaderProgram* AProgram, const std::string& ABlockName,
                                       const void* AData, std::int64_t ASize, bool AErrorCheck = true);
    virtual void Unlink() { FLinked = false; }

private:
    static std::uint64_t NextSerial();

protected:
    std::uint32_t FHandle = 0;
    std::uint64_t FSerial = NextSerial();
    std::int64_t FSize = 0;
    TBufferUsage FUsage = TBufferUsage::StaticDraw;
    TBufferBindingTarget FTarget = TBufferBindingTarget::Array;
    bool FBinded = false;
    std::uint32_t FBindingPoint = 0;
    std::uint32_t FBlockIndex = 0;
    bool FLinked = false;
};

// The components of a mesh buffer set: the 16 vertex attributes in the platform's vertex-format
// order, the whole interleaved vertex data and the indices.
enum class TMeshBufferComponent : std::uint8_t {
    Vertex,
    Normal,
    Color0,
    Color1,
    Color2,
    Color3,
    ColorF0,
    ColorF1,
    ColorF2,
    ColorF3,
    TexCoord0,
    TexCoord1,
    TexCoord2,
    TexCoord3,
    BiNormal,
    Tangent,
    All,
    Indices
};
inline constexpr int MESH_BUFFER_COMPONENT_COUNT = 18;
static_assert(static_cast<int>(TMeshBufferComponent::All) == Platform::VertexFormatCount);

// A back end's vertex array: the attribute layout of one buffer set, made once by the draw path
// for the buffers and layout its key names, and freed with the set.
class TVertexArrayObject {
public:
    TVertexArrayObject(std::uint32_t AName, std::uint64_t AKey) : FName(AName), FKey(AKey) {}
    virtual ~TVertexArrayObject() = default;
    TVertexArrayObject(const TVertexArrayObject&) = delete;
    TVertexArrayObject& operator=(const TVertexArrayObject&) = delete;
    std::uint32_t Name() const { return FName; }
    std::uint64_t Key() const { return FKey; }

private:
    std::uint32_t FName;
    std::uint64_t FKey;
};

// The GPU copy of one mesh or one baked animation frame: a buffer object per component (made on
// first use), a compressed stream per component kept in memory instead, and the static buffer
// whose vertex data and indices are drawn with it. Buffers and streams are shared: a set that
// took another's through AssignBufferObject keeps them alive whichever set goes first. Aligned
// to a cache line: a draw reads the first line only.
class alignas(64) TMeshBufferObject {
public:
    explicit TMeshBufferObject(TMeshBufferObject* AStaticBuffer = nullptr);
    ~TMeshBufferObject();
    TMeshBufferObject(const TMeshBufferObject&) = delete;
    TMeshBufferObject& operator=(const TMeshBufferObject&) = delete;

    TVantrelPrimitivesKind Kind() const { return FKind; }
    void SetKind(TVantrelPrimitivesKind AValue) { FKind = AValue; }
    float LineWidth() const { return FLineWidth; }
    void SetLineWidth(float AValue) { FLineWidth = AValue; }
    TMeshBufferObject* StaticBuffer() const { return FStaticBuffer; }
    void SetStaticBuffer(TMeshBufferObject* AValue) {
        FStaticBuffer = AValue;
        FStaticBufferOwner.reset();
    }
    // The static buffer shared: it lives at least as long as this set draws from it.
    void SetStaticBuffer(std::shared_ptr<TMeshBufferObject> AValue) {
        FStaticBuffer = AValue.get();
        FStaticBufferOwner = std::move(AValue);
    }
    // The set of geometry shared by content whose buffers this one took (AssignBufferObject): it
    // stays alive, and known to be shared, while this set draws them. Nothing writes into it.
    const std::shared_ptr<TMeshBufferObject>& SharedGeometry() const { return FSharedGeometry; }
    void SetSharedGeometry(std::shared_ptr<TMeshBufferObject> AValue) { FSharedGeometry = std::move(AValue); }
    // Who made the set (a mesh definition), so that a set handed to another mesh can be traced
    // back to its maker; cleared by the maker when it lets the set go.
    void* Maker() const { return FMaker; }
    void SetMaker(void* AValue) { FMaker = AValue; }

    // The component's buffer object, made when missing (a GL name: main thread only).
    TBufferObject* GetComponent(TMeshBufferComponent AComponent) {
        if (TBufferObject* hot = HotComponent(AComponent))
            return hot;
        return MakeComponent(AComponent);
    }
    TBufferObject* Components(TMeshBufferComponent AComponent) { return GetComponent(AComponent); }
    bool ComponentAvailable(TMeshBufferComponent AComponent) const {
        if (IsHot(AComponent))
            return HotComponent(AComponent) != nullptr;
        return ComponentAvailableSlow(AComponent);
    }
    bool GetIsCompressed(TMeshBufferComponent AComponent) const {
        const auto index = static_cast<unsigned>(AComponent);
        return index < MESH_BUFFER_COMPONENT_COUNT && (FCompressedMask >> index & 1u) != 0;
    }
    Platform::TMemoryStream* GetCompressed(TMeshBufferComponent AComponent) const;
    // Takes the stream over. AInflatedSize, when known (0 or more), is the size Decompress must
    // come out with.
    void SetCompressed(TMeshBufferComponent AComponent, std::unique_ptr<Platform::TMemoryStream> AStream,
                       std::int64_t AInflatedSize = -1);

    void PushData(TMeshBufferComponent AComponent, const void* AData, std::int64_t ASize);
    // The whole interleaved memory for All, one attribute packed tightly for Vertex to Tangent;
    // Indices raises "failed to push index data to mesh buffer object".
    void PushData(TMeshBufferComponent AComponent, const Platform::TVertexBuffer* ABuffer);
    // The inflated stream, positioned at 0; the caller owns it. A component without a stream
    // raises.
    std::unique_ptr<Platform::TMemoryStream> Decompress(TMeshBufferComponent AComponent);

    std::int64_t BindStaticVertices();
    void UnbindStaticVertices();
    std::int64_t BindStaticIndices();
    void UnbindStaticIndices();
    bool IsStaticBufferAvailable() const { return FStaticBuffer != nullptr; }

    // The vertex array the draw path made for this set (or for another set with the same buffers
    // and layout, which shares it), or nullptr; the set lets go of it when its buffers are cleared
    // or replaced by another set's.
    TVertexArrayObject* VertexArray() const { return FVertexArray.get(); }
    void SetVertexArray(std::shared_ptr<TVertexArrayObject> AValue) { FVertexArray = std::move(AValue); }

    void ClearAll();
    // Shares the other set's kind, line width, buffers, streams, static buffer and shared geometry.
    void AssignBufferObject(const TMeshBufferObject& ABuffer);
    // Drops the shared references (the other set keeps its own).
    void ClearAssignedBufferObject();

private:
    struct TCompressed {
        std::unique_ptr<Platform::TMemoryStream> Stream;
        std::int64_t InflatedSize = -1;
    };

    static bool IsHot(TMeshBufferComponent AComponent) {
        return AComponent == TMeshBufferComponent::Vertex || AComponent == TMeshBufferComponent::All ||
               AComponent == TMeshBufferComponent::Indices;
    }
    TBufferObject* HotComponent(TMeshBufferComponent AComponent) const {
        switch (AComponent) {
        case TMeshBufferComponent::Vertex:
            return FVertexComponent;
        case TMeshBufferComponent::All:
            return FAllComponent;
        case TMeshBufferComponent::Indices:
            return FIndicesComponent;
        default:
            return nullptr;
        }
    }
    TBufferObject* MakeComponent(TMeshBufferComponent AComponent);
    bool ComponentAvailableSlow(TMeshBufferComponent AComponent) const;
    // Brings the first line's copies in step with the arrays after a change to them.
    void ComponentsChanged();

    // What a draw reads, together on the first cache line: with thousands of meshes each set is
    // cold when its draw comes, and the arrays below span ten lines. Copies of the arrays' state,
    // kept in step by ComponentsChanged.
    TVantrelPrimitivesKind FKind = TVantrelPrimitivesKind::Triangles;
    float FLineWidth = 1.0f;
    std::uint32_t FCompressedMask = 0; // bit n: component n has a compressed stream
    TMeshBufferObject* FStaticBuffer = nullptr;
    TBufferObject* FVertexComponent = nullptr;
    TBufferObject* FAllComponent = nullptr;
    TBufferObject* FIndicesComponent = nullptr;
    std::shared_ptr<TVertexArrayObject> FVertexArray;

    std::array<std::shared_ptr<TBufferObject>, MESH_BUFFER_COMPONENT_COUNT> FComponents;
    std::array<std::shared_ptr<TCompressed>, MESH_BUFFER_COMPONENT_COUNT> FCompressed;
    std::shared_ptr<TMeshBufferObject> FStaticBufferOwner;
    std::shared_ptr<TMeshBufferObject> FSharedGeometry;
    void* FMaker = nullptr;
    std::shared_ptr<Platform::TMemoryStream> FTempMemStream;
    mutable std::recursive_mutex FMonitor;
};

} // namespace Vantrel
