/*
 * Supplies the back-end-neutral half of frame buffers, texture maps and buffer objects, and the
 * mesh buffer sets built on them. Each Create function calls the factory in its class slot; until
 * a back end installs its own, the slot makes base objects whose operations mostly raise. A mesh
 * buffer set keeps one buffer object and one compressed stream per component, shared with other
 * sets by AssignBufferObject. Changes to either array must end in ComponentsChanged, which
 * refreshes the cached pointers and mask. Uploads bind, push and unbind a component under the
 * set's monitor.
 */
#include "lib/context/Vantrel.Context.Buffers.h"

#include "lib/context/Vantrel.Context.FrameCompression.h"
#include "platform/runtime/Platform.SysUtils.h"

#include <atomic>

namespace Vantrel {

using namespace Platform;

namespace {

// These factories fill the slots from program start, so Create works even with no back end
// installed.
TFBOTextureMap* CreateBaseTextureMap() {
    return new TFBOTextureMap();
}

TFrameBufferObject* CreateBaseFrameBuffer(TContext3D* AContext, bool AIsMultisampleBuffer,
                                          TMultisample AMultisample) {
    return new TFrameBufferObject(AContext, AIsMultisampleBuffer, AMultisample);
}

TBufferObject* CreateBaseBufferObject(TBufferUsage AUsage, TBufferBindingTarget ATarget) {
    return new TBufferObject(AUsage, ATarget);
}

// Gives the array index without a range check; callers compare it with the size of FTargets.
std::size_t Index(TRenderTarget ATarget) {
    return static_cast<std::size_t>(ATarget);
}

} // namespace

// ---------------------------------------------------------------------------------------
// Texture map

constinit TBackEndSlot<TFBOTextureMap::TClass> TFBOTextureMap::FBOTextureMapClass{&CreateBaseTextureMap};

// The slot is called afresh each time, so the map's type follows the back end installed at that
// moment.
std::unique_ptr<TFBOTextureMap> TFBOTextureMap::Create() {
    return std::unique_ptr<TFBOTextureMap>(FBOTextureMapClass());
}

// Stores a plain pointer and replaces any earlier entry without detaching it. The map does not own
// the texture, and a target out of range is ignored.
void TFBOTextureMap::AddTexture(TTexture* ATexture, TRenderTarget ATarget) {
    if (Index(ATarget) < FTargets.size())
        FTargets[Index(ATarget)] = ATexture;
}

// Removal by texture and RemoveAll both call this overload virtually, so a back end needs to
// override only this one.
void TFBOTextureMap::RemoveTexture(TRenderTarget) {
    RaiseAbstractOperation("TFBOTextureMap.RemoveTexture");
}

// Stops at the first target holding the texture; one recorded at two targets needs two calls.
void TFBOTextureMap::RemoveTexture(TTexture* ATexture) {
    if (!ATexture)
        return;
    for (std::size_t i = 0; i < FTargets.size(); ++i)
        if (FTargets[i] == ATexture) {
            RemoveTexture(static_cast<TRenderTarget>(i));
            return;
        }
}

// A null texture matches an empty slot, so asking for null tells whether a valid target is free.
bool TFBOTextureMap::TextureExists(TRenderTarget ATarget, const TTexture* ATexture) const {
    return Index(ATarget) < FTargets.size() && FTargets[Index(ATarget)] == ATexture;
}

TTexture* TFBOTextureMap::GetTextureByTarget(TRenderTarget ATarget) const {
    return Index(ATarget) < FTargets.size() ? FTargets[Index(ATarget)] : nullptr;
}

// Counts occupied targets, depth and stencil included, so a texture recorded twice counts twice.
int TFBOTextureMap::Count() const {
    int count = 0;
    for (const TTexture* texture : FTargets)
        count += texture != nullptr;
    return count;
}

// Goes through the virtual RemoveTexture so that the back end can detach each one; with the OpenGL
// map the owning frame buffer must be bound.
void TFBOTextureMap::RemoveAll() {
    for (std::size_t i = 0; i < FTargets.size(); ++i)
        if (FTargets[i])
            RemoveTexture(static_cast<TRenderTarget>(i));
}

// ---------------------------------------------------------------------------------------
// Frame buffers

constinit TBackEndSlot<TFrameBufferObject::TClass> TFrameBufferObject::FrameBufferObjectClass{
    &CreateBaseFrameBuffer};

// DoCreateBuffer is called here and not in the constructor, where a virtual call would not reach
// the derived class. The unique_ptr already owns the object, so it is freed if that call raises.
std::unique_ptr<TFrameBufferObject>
TFrameBufferObject::Create(TContext3D* AContext, bool AIsMultisampleBuffer, TMultisample AMultisample) {
    std::unique_ptr<TFrameBufferObject> frameBuffer(
        FrameBufferObjectClass(AContext, AIsMultisampleBuffer, AMultisample));
    frameBuffer->DoCreateBuffer();
    return frameBuffer;
}

// The sample count becomes 4, 2 or 0, independently of AIsMultisampleBuffer. The texture map comes
// from its own slot, so the back end must have installed both slots for the two to fit together.
TFrameBufferObject::TFrameBufferObject(TContext3D* AContext, bool AIsMultisampleBuffer,
                                       TMultisample AMultisample)
    : FContext(AContext), FIsMultisampleBuffer(AIsMultisampleBuffer),
      FMSValue(AMultisample == TMultisample::FourSamples  ? 4
               : AMultisample == TMultisample::TwoSamples ? 2
                                                          : 0),
      FTextures(TFBOTextureMap::Create()) {}

TFrameBufferObject::~TFrameBufferObject() = default;

// RaiseAbstractOperation has to leave by an exception: this method and others like it have no
// value to return.
bool TFrameBufferObject::Check() {
    RaiseAbstractOperation("TFrameBufferObject.Check");
}

// Empty instead of raising, because Create calls it on every frame buffer, including one of this
// base class.
void TFrameBufferObject::DoCreateBuffer() {}

void TFrameBufferObject::DoDestroyBuffer() {}

void TFrameBufferObject::Reset() {
    RaiseAbstractOperation("TFrameBufferObject.Reset");
}

void TFrameBufferObject::CheckMaxAttachments(TRenderTarget) {
    RaiseAbstractOperation("TFrameBufferObject.CheckMaxAttachments");
}

void TFrameBufferObject::AttachTexture(TContext3D*, TTexture*, TRenderTarget) {
    RaiseAbstractOperation("TFrameBufferObject.AttachTexture");
}

void TFrameBufferObject::DetachTexture(TTexture*) {
    RaiseAbstractOperation("TFrameBufferObject.DetachTexture");
}

// Null stands for an empty target, a target out of range and a missing map alike.
TTexture* TFrameBufferObject::GetTextureByRenderTarget(TRenderTarget ATarget) const {
    return FTextures ? FTextures->GetTextureByTarget(ATarget) : nullptr;
}

void TFrameBufferObject::CreateRenderBuffer(int, int) {
    RaiseAbstractOperation("TFrameBufferObject.CreateRenderBuffer");
}

void TFrameBufferObject::DestroyRenderBuffer() {
    RaiseAbstractOperation("TFrameBufferObject.DestroyRenderBuffer");
}

void TFrameBufferObject::CreateDepthBuffer(int, int) {
    RaiseAbstractOperation("TFrameBufferObject.CreateDepthBuffer");
}

void TFrameBufferObject::DestroyDepthBuffer() {
    RaiseAbstractOperation("TFrameBufferObject.DestroyDepthBuffer");
}

void TFrameBufferObject::AttachDepthBuffer(std::uint32_t, const TPoint&) {
    RaiseAbstractOperation("TFrameBufferObject.AttachDepthBuffer");
}

void TFrameBufferObject::Bind(TContext3D*) {
    RaiseAbstractOperation("TFrameBufferObject.Bind");
}

void TFrameBufferObject::Unbind(TContext3D*) {
    RaiseAbstractOperation("TFrameBufferObject.Unbind");
}

// The GL values are written out so that this unit needs no GL header. Colour attachments are
// consecutive, so colour number 3 gives 0x8CE0 + 3 = 0x8CE3. A target without a colour number that
// is neither depth nor stencil falls back to attachment 0.
std::uint32_t TFrameBufferObject::RenderTargetToValue(TRenderTarget ATarget) {
    constexpr std::uint32_t COLOR_ATTACHMENT0 = 0x8CE0, DEPTH_ATTACHMENT = 0x8D00,
                            STENCIL_ATTACHMENT = 0x8D20;
    if (ATarget == TRenderTarget::Depth)
        return DEPTH_ATTACHMENT;
    if (ATarget == TRenderTarget::Stencil)
        return STENCIL_ATTACHMENT;
    const int number = ColorTargetNumber(ATarget);
    return COLOR_ATTACHMENT0 + static_cast<std::uint32_t>(number < 0 ? 0 : number);
}

void TFrameBufferObject::Resize(int, int) {
    RaiseAbstractOperation("TFrameBufferObject.Resize");
}

void TFrameBufferObject::Prepare(TRenderTargets, TRenderTargets) {
    RaiseAbstractOperation("TFrameBufferObject.Prepare");
}

// Wraps the target in a set and calls the virtual overload, so a back end implements clearing
// once.
void TFrameBufferObject::Clear(TRenderTarget ATarget, const TAlphaColorF& AColor, float ADepth,
                               std::uint32_t AStencil, bool AForceDraw) {
    Clear(TRenderTargets{ATarget}, AColor, ADepth, AStencil, AForceDraw);
}

void TFrameBufferObject::Clear(TRenderTargets, const TAlphaColorF&, float, std::uint32_t, bool) {
    RaiseAbstractOperation("TFrameBufferObject.Clear");
}

// ---------------------------------------------------------------------------------------
// Buffer objects

constinit TBackEndSlot<TBufferObject::TClass> TBufferObject::BufferObjectClass{&CreateBaseBufferObject};

// Needs no second step as frame buffers do: the OpenGL class makes its name in the constructor.
std::unique_ptr<TBufferObject> TBufferObject::Create(TBufferUsage AUsage, TBufferBindingTarget ATarget) {
    return std::unique_ptr<TBufferObject>(BufferObjectClass(AUsage, ATarget));
}

TBufferObject::~TBufferObject() = default;

// The first serial is 1, so 0 can stand for none. The atomic increment keeps numbers distinct when
// several threads ask at once.
std::uint64_t TBufferObject::NextSerial() {
    static std::atomic<std::uint64_t> serial{0};
    return ++serial;
}

std::int64_t TBufferObject::Bind() {
    RaiseAbstractOperation("TBufferObject.Bind");
}

void TBufferObject::Unbind() {
    RaiseAbstractOperation("TBufferObject.Unbind");
}

void TBufferObject::PushRange(std::int64_t, const void*, std::int64_t) {
    RaiseAbstractOperation("TBufferObject.PushRange");
}

void TBufferObject::Push(const void*, std::int64_t) {
    RaiseAbstractOperation("TBufferObject.Push");
}

void* TBufferObject::SynchronizedMap(TBufferAccessMode) {
    RaiseAbstractOperation("TBufferObject.SynchronizedMap");
}

void TBufferObject::SynchronizedUnmap() {
    RaiseAbstractOperation("TBufferObject.SynchronizedUnmap");
}

void TBufferObject::Clear() {
    RaiseAbstractOperation("TBufferObject.Clear");
}

void TBufferObject::LinkWithBindingPoint(std::uint32_t, bool) {
    RaiseAbstractOperation("TBufferObject.LinkWithBindingPoint");
}

void TBufferObject::LinkWithShaderProgram(TShaderProgram*, const std::string&, const void*, std::int64_t,
                                          bool) {
    RaiseAbstractOperation("TBufferObject.LinkWithShaderProgram");
}

// ---------------------------------------------------------------------------------------
// Mesh buffer sets

namespace {

// Turns a component into an array index and raises on one out of range, before it could reach past
// the end of FComponents or FCompressed.
std::size_t Slot(TMeshBufferComponent AComponent) {
    const auto index = static_cast<std::size_t>(AComponent);
    if (index >= MESH_BUFFER_COMPONENT_COUNT)
        throw EArgumentOutOfRangeException(
            Format("mesh buffer component %d out of range", {static_cast<int>(index)}));
    return index;
}

} // namespace

// The static set is held by plain pointer and not owned through it, so it must stay alive while
// this set uses it.
TMeshBufferObject::TMeshBufferObject(TMeshBufferObject* AStaticBuffer) : FStaticBuffer(AStaticBuffer) {}

TMeshBufferObject::~TMeshBufferObject() {
    ClearAll();
    FStaticBuffer = nullptr;
}

// Creates the component's buffer at first use and returns the existing one afterwards. Indices
// need the element array target; all others are vertex data. The pointer stays the set's property
// and is good only while the component is kept.
TBufferObject* TMeshBufferObject::MakeComponent(TMeshBufferComponent AComponent) {
    auto& slot = FComponents[Slot(AComponent)];
    if (!slot) {
        slot = TBufferObject::Create(TBufferUsage::StaticDraw, AComponent == TMeshBufferComponent::Indices
                                                                   ? TBufferBindingTarget::ElementArray
                                                                   : TBufferBindingTarget::Array);
        // The cached pointers would otherwise still say that the component is missing.
        ComponentsChanged();
    }
    return slot.get();
}

bool TMeshBufferObject::ComponentAvailableSlow(TMeshBufferComponent AComponent) const {
    return FComponents[Slot(AComponent)] != nullptr;
}

// The cached pointers own nothing and would dangle after a reset, so this follows every change to
// the arrays. Bit i of the mask stands for a stream in slot i: streams in slots 0 and 3 give 1 + 8
// = 9.
void TMeshBufferObject::ComponentsChanged() {
    FVertexComponent = FComponents[static_cast<std::size_t>(TMeshBufferComponent::Vertex)].get();
    FAllComponent = FComponents[static_cast<std::size_t>(TMeshBufferComponent::All)].get();
    FIndicesComponent = FComponents[static_cast<std::size_t>(TMeshBufferComponent::Indices)].get();
    FCompressedMask = 0;
    for (std::size_t i = 0; i < FCompressed.size(); ++i)
        if (FCompressed[i] && FCompressed[i]->Stream)
            FCompressedMask |= 1u << i;
}

// The stream still belongs to the set; null means the component has none.
TMemoryStream* TMeshBufferObject::GetCompressed(TMeshBufferComponent AComponent) const {
    const auto& entry = FCompressed[Slot(AComponent)];
    return entry ? entry->Stream.get() : nullptr;
}

void TMeshBufferObject::SetCompressed(TMeshBufferComponent AComponent, std::unique_ptr<TMemoryStream> AStream,
                                      std::int64_t AInflatedSize) {
    // A new entry is made instead of changing the old one, because sets joined by
    // AssignBufferObject may share that one and must keep their data.
    auto entry = std::make_shared<TCompressed>();
    entry->Stream = std::move(AStream);
    entry->InflatedSize = AInflatedSize;
    // A null stream empties the slot, so an entry stored here has a stream.
    FCompressed[Slot(AComponent)] = entry->Stream ? std::move(entry) : nullptr;
    ComponentsChanged();
}

// The other overload calls this one while holding FMonitor, so the monitor must allow the same
// thread to lock it again.
void TMeshBufferObject::PushData(TMeshBufferComponent AComponent, const void* AData, std::int64_t ASize) {
    std::scoped_lock lock(FMonitor);
    TBufferObject* buffer = GetComponent(AComponent);
    buffer->Bind();
    // A failed push must still unbind, since an OpenGL buffer left marked as bound refuses the
    // next Bind.
    try {
        buffer->Push(AData, ASize);
    } catch (...) {
        buffer->Unbind();
        throw;
    }
    buffer->Unbind();
}

// Index data raises even when the buffer is null; for any other component a null buffer is simply
// ignored.
void TMeshBufferObject::PushData(TMeshBufferComponent AComponent, const TVertexBuffer* ABuffer) {
    std::scoped_lock lock(FMonitor);
    if (AComponent == TMeshBufferComponent::Indices)
        throw Exception("failed to push index data to mesh buffer object");
    if (!ABuffer)
        return;
    // The whole vertex buffer goes up as it lies in memory, with no packing.
    if (AComponent == TMeshBufferComponent::All) {
        PushData(AComponent, ABuffer->Buffer(), static_cast<std::int64_t>(ABuffer->Size()));
        return;
    }
    // The scratch stream is made once and reused. The monitor is held until the upload is done, so
    // no other push on this set can overwrite it midway.
    if (!FTempMemStream)
        FTempMemStream = std::make_shared<TMemoryStream>();
    FTempMemStream->Clear();
    // The component's number is used directly as a vertex format, so the two enumerations must
    // agree for every component that gets here.
    TAnimationFrameCompression::SetSourceStream(static_cast<TVertexFormat>(Slot(AComponent)), ABuffer,
                                                *FTempMemStream);
    PushData(AComponent, FTempMemStream->Memory(), FTempMemStream->GetSize());
}

// The caller owns the returned stream. The compressed one stays in the set, and the size stored by
// SetCompressed is passed along with it.
std::unique_ptr<TMemoryStream> TMeshBufferObject::Decompress(TMeshBufferComponent AComponent) {
    std::scoped_lock lock(FMonitor);
    const auto& entry = FCompressed[Slot(AComponent)];
    if (!entry || !entry->Stream)
        throw Exception(Format("failed to decompress mesh buffer component %d - no compressed stream",
                               {static_cast<int>(AComponent)}));
    return TAnimationFrameCompression::Decompress(*entry->Stream, entry->InflatedSize);
}

// Binds the static set's combined vertex buffer and returns what its Bind gives, for OpenGL the
// size in bytes. It must be paired with UnbindStaticVertices, as a second Bind raises. The lock
// taken is this set's, not the static set's.
std::int64_t TMeshBufferObject::BindStaticVertices() {
    std::scoped_lock lock(FMonitor);
    if (!FStaticBuffer)
        throw Exception("failed to bind vertices - static buffer not assigned");
    return FStaticBuffer->GetComponent(TMeshBufferComponent::All)->Bind();
}

void TMeshBufferObject::UnbindStaticVertices() {
    std::scoped_lock lock(FMonitor);
    if (!FStaticBuffer)
        throw Exception("failed to unbind vertices - static buffer not assigned");
    FStaticBuffer->GetComponent(TMeshBufferComponent::All)->Unbind();
}

// Works as BindStaticVertices does, on the static set's index buffer.
std::int64_t TMeshBufferObject::BindStaticIndices() {
    std::scoped_lock lock(FMonitor);
    if (!FStaticBuffer)
        throw Exception("failed to bind indices - static buffer not assigned");
    return FStaticBuffer->GetComponent(TMeshBufferComponent::Indices)->Bind();
}

void TMeshBufferObject::UnbindStaticIndices() {
    std::scoped_lock lock(FMonitor);
    if (!FStaticBuffer)
        throw Exception("failed to unbind indices - static buffer not assigned");
    FStaticBuffer->GetComponent(TMeshBufferComponent::Indices)->Unbind();
}

// Gives up this set's hold on its buffers and streams; those shared with another set live on
// there. The link to the static set is kept, unlike in ClearAssignedBufferObject.
void TMeshBufferObject::ClearAll() {
    std::scoped_lock lock(FMonitor);
    FVertexArray.reset();
    for (auto& component : FComponents)
        component.reset();
    for (auto& stream : FCompressed)
        stream.reset();
    ComponentsChanged();
}

// Shares the buffers and streams instead of copying their data, so a push into an existing shared
// buffer shows in both sets. A component created later belongs only to the set that made it.
void TMeshBufferObject::AssignBufferObject(const TMeshBufferObject& ABuffer) {
    if (&ABuffer == this)
        return;
    FKind = ABuffer.FKind;
    FLineWidth = ABuffer.FLineWidth;
    // The vertex array is not taken over: this set drops its own, which belonged to the buffers
    // being replaced.
    FVertexArray.reset();
    FComponents = ABuffer.FComponents;
    FCompressed = ABuffer.FCompressed;
    // The plain pointer and its owner are copied together, so that they keep referring to the same
    // static set.
    FStaticBuffer = ABuffer.FStaticBuffer;
    FStaticBufferOwner = ABuffer.FStaticBufferOwner;
    FSharedGeometry = ABuffer.FSharedGeometry;
    ComponentsChanged();
    // Each set packs attributes in a scratch stream of its own, under its own monitor.
}

// Undoes an assignment, dropping the static set and shared geometry as well as the buffers. The
// kind and line width stay as they were assigned.
void TMeshBufferObject::ClearAssignedBufferObject() {
    FVertexArray.reset();
    for (auto& component : FComponents)
        component.reset();
    for (auto& stream : FCompressed)
        stream.reset();
    FStaticBuffer = nullptr;
    FStaticBufferOwner.reset();
    FSharedGeometry.reset();
    ComponentsChanged();
}

} // namespace Vantrel
