/*
 * Creates and drives OpenGL frame buffers and buffer objects behind the base classes' virtual
 * methods. Once the factories are installed in the class slots, the base Create functions hand out
 * these types. Frame buffer operations that change attachments bind the object through TBound,
 * work on whatever is then bound to GL_FRAMEBUFFER, run Check and put the earlier binding back.
 * Most binds and deletes go through CurrentState(), so that the tracked bindings agree with GL.
 * Buffer objects instead leave binding to the caller: Bind, then Push or PushRange, then Unbind,
 * with FSize recording the size of the data.
 */
#include "lib/context/Vantrel.Context.Buffers.OpenGL.h"

#include "lib/context/Vantrel.Context.GLES.Internal.h"
#include "lib/context/Vantrel.Context.Shader.h"
#include "lib/context/Vantrel.Context.Texturing.OpenGL.h"
#include "lib/context/Vantrel.Context.Types.OpenGL.h"
#include "lib/context/Vantrel.Context.h"
#include "platform/gl/Platform.Gl.h"
#include "platform/gl/Platform.GlState.h"
#include "platform/runtime/Platform.Log.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <iterator>

namespace Vantrel {

using namespace Platform;
using GLESDetail::GlCurrent;
using Platform::Gl::CurrentState;

namespace {

// The enumerator's number is the index into each of these tables, so their order has to follow the
// declarations of TBufferUsage, TBufferBindingTarget and TBufferAccessMode. Inserting an
// enumerator without inserting here shifts every later value.
constexpr std::uint32_t USAGE_VALUES[] = {GL_STREAM_DRAW,  GL_STREAM_READ,  GL_STREAM_COPY,
                                          GL_STATIC_DRAW,  GL_STATIC_READ,  GL_STATIC_COPY,
                                          GL_DYNAMIC_DRAW, GL_DYNAMIC_READ, GL_DYNAMIC_COPY};
constexpr std::uint32_t TARGET_VALUES[] = {
    GL_ARRAY_BUFFER,         GL_COPY_READ_BUFFER,     GL_COPY_WRITE_BUFFER,
    GL_DRAW_INDIRECT_BUFFER, GL_ELEMENT_ARRAY_BUFFER, GL_PIXEL_PACK_BUFFER,
    GL_PIXEL_UNPACK_BUFFER,  GL_TEXTURE_BUFFER,       GL_TRANSFORM_FEEDBACK_BUFFER,
    GL_UNIFORM_BUFFER};
constexpr std::uint32_t ACCESS_VALUES[] = {GL_READ_ONLY, GL_WRITE_ONLY, GL_READ_WRITE};

// N is deduced from the table, so the range check follows when a table grows. With the nine usage
// values, index 3 gives GL_STATIC_DRAW and index 9 gives 0.
template <std::size_t N> std::uint32_t ValueOf(const std::uint32_t (&ATable)[N], std::uint8_t AIndex) {
    return AIndex < N ? ATable[AIndex] : 0;
}

// The state keeps the common buffer targets; the indirect and texture-buffer targets go to GL.
void BindBufferTarget(GLenum ATarget, GLuint ABuffer) {
    // A target the state tracks must be bound through the state, or its record of the binding
    // would no longer match GL.
    const auto& targets = Gl::BUFFER_TARGETS;
    if (std::find(targets.begin(), targets.end(), ATarget) != targets.end())
        CurrentState().BindBuffer(ATarget, ABuffer);
    else
        glBindBuffer(ATarget, ABuffer);
}

// The three factories return plain pointers because the class slots hold function pointers; the
// base classes' Create functions take ownership at once in a unique_ptr.
TFBOTextureMap* CreateOpenGLTextureMap() {
    return new TOpenGLFBOTextureMap();
}

TFrameBufferObject* CreateOpenGLFrameBuffer(TContext3D* AContext, bool AIsMultisampleBuffer,
                                            TMultisample AMultisample) {
    return new TOpenGLFrameBufferObject(AContext, AIsMultisampleBuffer, AMultisample);
}

TBufferObject* CreateOpenGLBufferObject(TBufferUsage AUsage, TBufferBindingTarget ATarget) {
    return new TOpenGLBufferObject(AUsage, ATarget);
}

// Where a texture attaches: a cube map's attached face, a volume's first layer, else the kind's
// target; plain platform textures are 2D.
struct TAttachTarget {
    // Bind is the target the texture is bound to, Query the glGet name that reads that binding,
    // and Attach the target passed to glFramebufferTexture2D. Layered textures need
    // glFramebufferTextureLayer instead.
    GLenum Bind = GL_TEXTURE_2D;
    GLenum Query = GL_TEXTURE_BINDING_2D;
    GLenum Attach = GL_TEXTURE_2D;
    bool Layered = false;
};

// A texture that is not a TVantrelTexture, and a null pointer too, fails the dynamic_cast and
// keeps the 2D defaults.
TAttachTarget AttachTargetOf(const TTexture* ATexture) {
    TAttachTarget result;
    if (const auto* engine = dynamic_cast<const TVantrelTexture*>(ATexture)) {
        result.Bind = TextureTargetOf(engine->Kind());
        result.Query = TextureBindingOf(engine->Kind());
        result.Attach = result.Bind;
        // The six face targets are consecutive GL values, so the face number is simply added: face
        // 0 gives POSITIVE_X and face 2 gives POSITIVE_Y. Binding still uses the cube map target
        // as a whole.
        if (engine->Kind() == TVantrelTextureKind::CubeMap)
            result.Attach =
                GL_TEXTURE_CUBE_MAP_POSITIVE_X + static_cast<GLenum>(engine->AttachedCubeMapFace());
        result.Layered = result.Bind == GL_TEXTURE_3D || result.Bind == GL_TEXTURE_2D_ARRAY;
    }
    return result;
}

std::string ErrorText(const char* AClassName, std::uint32_t AError) {
    return Format("%s (Error = %d)", {std::string(AClassName), static_cast<long long>(AError)});
}

} // namespace

std::uint32_t BufferUsageToValue(TBufferUsage AValue) {
    return ValueOf(USAGE_VALUES, static_cast<std::uint8_t>(AValue));
}

std::uint32_t BufferBindingTargetToValue(TBufferBindingTarget AValue) {
    return ValueOf(TARGET_VALUES, static_cast<std::uint8_t>(AValue));
}

std::uint32_t BufferAccessModeToValue(TBufferAccessMode AValue) {
    return ValueOf(ACCESS_VALUES, static_cast<std::uint8_t>(AValue));
}

// This has to run before frame buffers or buffer objects are created, since Create calls whatever
// factory the slot holds at that moment. Objects made earlier keep the base class, whose
// operations raise.
void InitializeContextBuffersOpenGL() {
    TFBOTextureMap::FBOTextureMapClass.Install(&CreateOpenGLTextureMap);
    TFrameBufferObject::FrameBufferObjectClass.Install(&CreateOpenGLFrameBuffer);
    TBufferObject::BufferObjectClass.Install(&CreateOpenGLBufferObject);
}

// Restores the slots in the reverse order of their installation.
void FinalizeContextBuffersOpenGL() {
    TBufferObject::BufferObjectClass.Restore();
    TFrameBufferObject::FrameBufferObjectClass.Restore();
    TFBOTextureMap::FBOTextureMapClass.Restore();
}

// ---------------------------------------------------------------------------------------
// Texture map

void TOpenGLFBOTextureMap::RemoveTexture(TRenderTarget ATarget) {
    // The base class's removal by texture and RemoveAll both end here. The detach acts on the
    // frame buffer bound at the time, so the caller must bind the owning one first, as Reset and
    // DetachTexture do with TBound.
    const auto index = static_cast<std::size_t>(ATarget);
    if (index >= FTargets.size())
        return;
    // AttachTargetOf inspects the texture object, so the texture must still exist when its entry
    // is removed; the map holds only a plain pointer.
    if (FTargets[index] && ColorTargetNumber(ATarget) >= 0 && GlCurrent())
        glFramebufferTexture2D(GL_FRAMEBUFFER, TFrameBufferObject::RenderTargetToValue(ATarget),
                               AttachTargetOf(FTargets[index]).Attach, 0, 0);
    // The entry is forgotten even when no context is current and GL could not be told.
    FTargets[index] = nullptr;
}

// ---------------------------------------------------------------------------------------
// Frame buffers

// The binding found is put back afterwards, also when the frame buffer was bound by a caller
// that did not go through its context's stack.
struct TOpenGLFrameBufferObject::TBound {
    TOpenGLFrameBufferObject& Self;
    GLuint Previous;
    // Previous is initialised before the body runs, so it holds the binding from before Bind
    // changes it.
    explicit TBound(TOpenGLFrameBufferObject& ASelf) : Self(ASelf), Previous(DrawFramebuffer()) {
        Self.Bind(Self.FContext);
    }
    // Unbind comes first to take this frame buffer off the stack, which binds whatever the stack
    // says is next. Binding Previous afterwards overrides that with the binding really found at
    // the start.
    ~TBound() {
        Self.Unbind(Self.FContext);
        CurrentState().BindFramebuffer(GL_FRAMEBUFFER, Previous);
    }
    // The tracked draw binding spares a query to GL; GL is asked only when the state does not know
    // it.
    static GLuint DrawFramebuffer() {
        if (const auto known = CurrentState().Framebuffers().Draw)
            return *known;
        GLint bound = 0;
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &bound);
        return static_cast<GLuint>(bound);
    }
    TBound(const TBound&) = delete;
    TBound& operator=(const TBound&) = delete;
};

// Without a current context no GL call can be made, so nothing is deleted then. Render buffers
// that came from outside through AttachDepthBuffer are not owned and are left to their owner.
TOpenGLFrameBufferObject::~TOpenGLFrameBufferObject() {
    if (!GlCurrent())
        return;
    // An exception leaving a destructor would end the program, so a failure is logged instead.
    try {
        if (FOwnsRenderBuf && FRenderBuf)
            CurrentState().DeleteRenderbuffers(1, &FRenderBuf);
        if (FOwnsDepthBuf && FDepthBuf)
            CurrentState().DeleteRenderbuffers(1, &FDepthBuf);
        DoDestroyBuffer();
    } catch (const std::exception& E) {
        Log::d("TOpenGLFrameBufferObject: freeing the frame buffer failed: %s", {std::string(E.what())});
    }
}

// The status asked for is that of the frame buffer bound to GL_FRAMEBUFFER, while the texture
// count and the handle in the message are this object's, so this object must be bound when it is
// called. False means only that no texture is in the map yet; other incomplete states raise.
bool TOpenGLFrameBufferObject::Check() {
    const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    if (status == GL_FRAMEBUFFER_COMPLETE)
        return true;
    // A frame buffer still being assembled (no texture yet) may lack attachments.
    if (FTextures && FTextures->Count() == 0 && (status == 0x8CD6 || status == 0x8CD7))
        return false;
    const char* reason;
    switch (status) {
    case 0x8CD6:
        reason =
            "Not all framebuffer attachment points are framebuffer attachment complete. This means that at "
            "least one attachment point with a renderbuffer or texture attached has its attached object no "
            "longer in existence or has an attached image with a width or height of zero, or the color "
            "attachment point has a non-color-renderable image attached, or the depth attachment point has a "
            "non-depth-renderable image attached, or the stencil attachment point has a "
            "non-stencil-renderable "
            "image attached.";
        break;
    case 0x8CD7:
        reason = "Not all attached images have the same width and height.";
        break;
    case 0x8CDD:
        reason =
            "The combination of internal formats of the attached images violates an implementation-dependent "
            "set of restrictions.";
        break;
    default:
        reason = "unexpected error";
        break;
    }
    throw Exception(Format("error #%d: failed to use framebuffer-object #%d\r\n",
                           {static_cast<long long>(status), static_cast<long long>(FHandle)}) +
                    reason);
}

// Base Create calls this after construction. GL only reserves the name here; the frame buffer
// itself comes into being at its first bind.
void TOpenGLFrameBufferObject::DoCreateBuffer() {
    if (IsValid())
        return;
    TVantrelContext::RequireContext("TOpenGLFrameBufferObject.CreateBuffer");
    glGenFramebuffers(1, &FHandle);
}

void TOpenGLFrameBufferObject::DoDestroyBuffer() {
    if (!IsValid())
        return;
    CurrentState().DeleteFramebuffers(1, &FHandle);
    FHandle = 0;
}

// Everything is detached while the frame buffer is bound, because the map's RemoveTexture works on
// the current binding. An object whose map is empty is left as it is, including any render buffers
// attached to it.
void TOpenGLFrameBufferObject::Reset() {
    if (!IsValid() || !FTextures || FTextures->Count() == 0)
        return;
    TBound bound(*this);
    FTextures->RemoveAll();
    // The map only forgets depth and stencil textures, so both points are cleared here. Attaching
    // name 0 also detaches a render buffer found there.
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, 0, 0);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_TEXTURE_2D, 0, 0);
    FTextures->Clear();
}

// Colour number n needs n + 1 attachment points: number 3 needs a limit of at least 4. Number 0
// and the targets without a colour number pass untested.
void TOpenGLFrameBufferObject::CheckMaxAttachments(TRenderTarget ATarget) {
    const int number = ColorTargetNumber(ATarget);
    if (number < 1)
        return;
    if (CurrentState().Capabilities().Limits.MaxColorAttachments < number + 1)
        throw Exception("failed to attach texture to FBO - not enough attachments available");
}

// The limit is tested before the texture is initialised, so a target beyond it costs no texture. A
// texture already recorded at the same target returns early without a GL call.
void TOpenGLFrameBufferObject::AttachTexture(TContext3D* AContext, TTexture* ATexture,
                                             TRenderTarget ATarget) {
    if (!ATexture)
        return;
    CheckMaxAttachments(ATarget);
    if (ATexture->Handle() == 0)
        ATexture->Initialize();
    if (FTextures->TextureExists(ATarget, ATexture))
        return;
    // The first context given is kept for the object's life here. It has to be set before TBound
    // is made, because TBound binds and unbinds through FContext.
    if (!FContext)
        FContext = AContext;
    // The map silently drops targets outside its range, so an unsupported one has to be refused
    // before GL is touched.
    if (static_cast<int>(ATarget) >= RENDER_TARGET_COUNT)
        throw Exception("TFrameBufferObject.AttachTexture() - unsupported target");
    const TAttachTarget target = AttachTargetOf(ATexture);
    // Unit 0 stands in when the state does not know the active unit. The locals are destroyed in
    // reverse order, so the frame buffer binding goes back before this scope ends.
    TTextureBindingScope binding(target.Bind, target.Query, CurrentState().Textures().ActiveUnit.value_or(0));
    binding.Bind(static_cast<GLuint>(ATexture->Handle()));
    TBound bound(*this);
    const GLenum attachment = RenderTargetToValue(ATarget);
    // glFramebufferTexture2D accepts no volume or array target; those attach a single layer, here
    // level 0, layer 0.
    if (target.Layered)
        glFramebufferTextureLayer(GL_FRAMEBUFFER, attachment, static_cast<GLuint>(ATexture->Handle()), 0, 0);
    else
        glFramebufferTexture2D(GL_FRAMEBUFFER, attachment, target.Attach,
                               static_cast<GLuint>(ATexture->Handle()), 0);
    // The texture is recorded before Check, so the count is no longer zero and an incomplete
    // result raises instead of returning false. The entry and the attachment stay in place if it
    // does. With several textures, FSize is that of the one attached last.
    FTextures->AddTexture(ATexture, ATarget);
    FSize = {ATexture->Width(), ATexture->Height()};
    Check();
}

// Binding is needed because the removal ends in the override above, which detaches from the bound
// frame buffer. A null texture changes nothing.
void TOpenGLFrameBufferObject::DetachTexture(TTexture* ATexture) {
    TBound bound(*this);
    if (ATexture)
        FTextures->RemoveTexture(ATexture);
}

// Resize calls this only while FRenderBuf is 0; the new name replaces whatever the field held.
void TOpenGLFrameBufferObject::CreateRenderBuffer(int AWidth, int AHeight) {
    TBound bound(*this);
    auto& state = CurrentState();
    glGenRenderbuffers(1, &FRenderBuf);
    state.BindRenderbuffer(FRenderBuf);
    // FMSValue is 0, 2 or 4. With 0 samples this call gives ordinary single-sample storage, so one
    // path serves both kinds of frame buffer.
    glRenderbufferStorageMultisample(GL_RENDERBUFFER, FMSValue, GL_RGBA, AWidth, AHeight);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, FRenderBuf);
    FOwnsRenderBuf = true;
    // If Check raises, FSize keeps its former value, but the render buffer is already marked as
    // owned and is freed with the object.
    Check();
    FSize = {AWidth, AHeight};
}

// Only an owned buffer is deleted, but both fields are reset either way, so a later Resize sees
// that there is none.
void TOpenGLFrameBufferObject::DestroyRenderBuffer() {
    if (FOwnsRenderBuf && FRenderBuf)
        CurrentState().DeleteRenderbuffers(1, &FRenderBuf);
    FRenderBuf = 0;
    FOwnsRenderBuf = false;
}

// One packed buffer holds 24 bits of depth and 8 of stencil, which is why the same name is
// attached to both points. Its sample count must match the colour buffer's, or the frame buffer is
// incomplete; both take it from FMSValue.
void TOpenGLFrameBufferObject::CreateDepthBuffer(int AWidth, int AHeight) {
    TBound bound(*this);
    auto& state = CurrentState();
    glGenRenderbuffers(1, &FDepthBuf);
    state.BindRenderbuffer(FDepthBuf);
    if (FIsMultisampleBuffer)
        glRenderbufferStorageMultisample(GL_RENDERBUFFER, FMSValue, GL_DEPTH24_STENCIL8, AWidth, AHeight);
    else
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, AWidth, AHeight);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, FDepthBuf);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, FDepthBuf);
    state.BindRenderbuffer(0);
    FOwnsDepthBuf = true;
    Check();
    FSize = {AWidth, AHeight};
}

// A depth buffer supplied through AttachDepthBuffer is merely forgotten; its owner deletes it.
void TOpenGLFrameBufferObject::DestroyDepthBuffer() {
    if (FOwnsDepthBuf && FDepthBuf)
        CurrentState().DeleteRenderbuffers(1, &FDepthBuf);
    FDepthBuf = 0;
    FOwnsDepthBuf = false;
}

// The given render buffer is allocated anew at ASize, so whatever it held is lost. The caller
// remains its owner and must keep it alive while it is attached.
void TOpenGLFrameBufferObject::AttachDepthBuffer(std::uint32_t ABufId, const TPoint& ASize) {
    // A depth buffer of its own would be lost otherwise.
    if (FOwnsDepthBuf && FDepthBuf != ABufId)
        DestroyDepthBuffer();
    TBound bound(*this);
    auto& state = CurrentState();
    state.BindRenderbuffer(ABufId);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, ASize.X, ASize.Y);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, ABufId);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, ABufId);
    state.BindRenderbuffer(0);
    FDepthBuf = ABufId;
    FOwnsDepthBuf = false;
    Check();
}

// Every Bind needs an Unbind with the same kind of context, as the two kinds keep their history in
// different places.
void TOpenGLFrameBufferObject::Bind(TContext3D* AContext) {
    if (!IsValid())
        return;
    auto& state = CurrentState();
    if (auto* context = dynamic_cast<TVantrelContext*>(AContext)) {
        context->PushFBO(this);
    } else {
        // The outer binding is read before this frame buffer replaces it. Keeping a list lets
        // binds nest: found with 5 bound, Bind stores 5 and binds its own name, and the matching
        // Unbind binds 5 again.
        GLint outer = 0;
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &outer);
        FOuterBindings.push_back(static_cast<std::uint32_t>(outer));
    }
    state.BindFramebuffer(GL_FRAMEBUFFER, FHandle);
}

void TOpenGLFrameBufferObject::Unbind(TContext3D* AContext) {
    auto& state = CurrentState();
    if (auto* context = dynamic_cast<TVantrelContext*>(AContext)) {
        if (!context->GetCurrentlyBoundBuffer()) {
            Log::d("TOpenGLFrameBufferObject.Unbind: the context has no frame buffer bound");
            state.BindFramebuffer(GL_FRAMEBUFFER, 0);
            return;
        }
        // PopFBO gives the frame buffer left on top, and null when the stack has run empty, which
        // selects frame buffer 0.
        const TFrameBufferObject* top = context->PopFBO();
        state.BindFramebuffer(GL_FRAMEBUFFER, top ? top->Handle() : 0);
        return;
    }
    // With no stored binding left, frame buffer 0 is bound.
    GLuint outer = 0;
    if (!FOuterBindings.empty()) {
        outer = FOuterBindings.back();
        FOuterBindings.pop_back();
    }
    state.BindFramebuffer(GL_FRAMEBUFFER, outer);
}

// Allocating storage again discards the old contents, so a resized frame buffer must be drawn or
// cleared anew. Buffers keep their names and attachments. Attached textures are not resized here.
void TOpenGLFrameBufferObject::Resize(int AWidth, int AHeight) {
    FSize = {AWidth, AHeight};
    TBound bound(*this);
    auto& state = CurrentState();
    if (FIsMultisampleBuffer) {
        if (FRenderBuf) {
            state.BindRenderbuffer(FRenderBuf);
            glRenderbufferStorageMultisample(GL_RENDERBUFFER, FMSValue, GL_RGBA, AWidth, AHeight);
        }
        // A missing depth buffer is created in both branches, a missing colour buffer only in the
        // single-sample one. The creating methods nest a TBound of their own, which finds this
        // frame buffer bound and leaves it so.
        if (FDepthBuf) {
            state.BindRenderbuffer(FDepthBuf);
            glRenderbufferStorageMultisample(GL_RENDERBUFFER, FMSValue, GL_DEPTH24_STENCIL8, AWidth, AHeight);
        } else {
            CreateDepthBuffer(AWidth, AHeight);
        }
    } else {
        if (FRenderBuf) {
            state.BindRenderbuffer(FRenderBuf);
            glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA, AWidth, AHeight);
        } else {
            CreateRenderBuffer(AWidth, AHeight);
        }
        if (FDepthBuf) {
            state.BindRenderbuffer(FDepthBuf);
            glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, AWidth, AHeight);
        } else {
            CreateDepthBuffer(AWidth, AHeight);
        }
    }
    state.BindRenderbuffer(0);
    Check();
}

// Builds the draw buffer list in enumerator order. An entry's place in it is the fragment output
// that writes there, and a target in neither set takes no place at all. For colours 0 and 2 with 1
// muted the list is 0, none, 2; without the muting it is 0, 2, so output 1 would write to
// attachment 2.
void TOpenGLFrameBufferObject::Prepare(TRenderTargets ATargets, TRenderTargets AMuted) {
    if (!Check())
        return;
    std::vector<GLenum> buffers;
    for (int i = 0; i < RENDER_TARGET_COUNT; ++i) {
        const auto target = static_cast<TRenderTarget>(i);
        if (ColorTargetNumber(target) < 0)
            continue;
        if (ATargets.Contains(target))
            buffers.push_back(RenderTargetToValue(target));
        else if (AMuted.Contains(target))
            buffers.push_back(GL_NONE);
    }
    // Muted places after the last target bound are no draw buffers at all.
    while (!buffers.empty() && buffers.back() == GL_NONE)
        buffers.pop_back();
    // GL keeps the draw buffers with the bound frame buffer, so this one must be bound.
    // FDrawBuffers holds a copy for DrawPreparedTargets. A list without colours leaves the earlier
    // one in force.
    if (!buffers.empty()) {
        glDrawBuffers(static_cast<GLsizei>(buffers.size()), buffers.data());
        FDrawBuffers.assign(buffers.begin(), buffers.end());
    }
    if (OpenGL_FrameHasErrors())
        RaiseContextExceptionFmt(dynamic_cast<TVantrelContext*>(FContext), "Error in context method \"%s\".",
                                 {"TFrameBufferObject.Prepare()"});
}

// True means the draw buffers were narrowed and the caller should call DrawPreparedTargets to
// bring the full list back; FDrawBuffers is left untouched for that. A single entry, or a list
// that does not start with attachment 0, changes nothing and gives false.
bool TOpenGLFrameBufferObject::DrawFirstColorOnly() {
    if (FDrawBuffers.size() <= 1 || FDrawBuffers[0] != GL_COLOR_ATTACHMENT0)
        return false;
    const GLenum first = GL_COLOR_ATTACHMENT0;
    glDrawBuffers(1, &first);
    return true;
}

void TOpenGLFrameBufferObject::DrawPreparedTargets() {
    if (!FDrawBuffers.empty())
        glDrawBuffers(static_cast<GLsizei>(FDrawBuffers.size()), FDrawBuffers.data());
}

// Clears the targets one at a time on the bound frame buffer, checking for errors after each so
// that the message names the step. GL applies the scissor and write masks to these clears too.
void TOpenGLFrameBufferObject::Clear(TRenderTargets ATargets, const TAlphaColorF& AColor, float ADepth,
                                     std::uint32_t AStencil, bool AForceDraw) {
    if (!Check())
        return;
    auto* context = dynamic_cast<TVantrelContext*>(FContext);
    const GLfloat color[4] = {AColor.R, AColor.G, AColor.B, AColor.A};
    for (int i = 0; i < RENDER_TARGET_COUNT; ++i) {
        const auto target = static_cast<TRenderTarget>(i);
        if (!ATargets.Contains(target))
            continue;
        const char* text;
        if (target == TRenderTarget::Depth) {
            glClearBufferfv(GL_DEPTH, 0, &ADepth);
            text = "TFrameBufferObject.Clear() - clearing depth";
        } else if (target == TRenderTarget::Stencil) {
            const GLint stencil = static_cast<GLint>(AStencil);
            glClearBufferiv(GL_STENCIL, 0, &stencil);
            text = "TFrameBufferObject.Clear() - clearing stencil";
        } else {
            // GL_COLOR clears take a place in the draw buffer list, not an attachment number.
            // Forcing makes the target the sole draw buffer, so its place is 0, and that list
            // stays in force until the next Prepare. Without forcing, the target must stand at the
            // place equal to its colour number.
            if (AForceDraw) {
                const GLenum buffer = RenderTargetToValue(target);
                glDrawBuffers(1, &buffer);
                FDrawBuffers.assign(1, buffer);
                glClearBufferfv(GL_COLOR, 0, color);
            } else {
                glClearBufferfv(GL_COLOR, ColorTargetNumber(target), color);
            }
            text = "TFrameBufferObject.Clear() - activating render target";
        }
        if (OpenGL_FrameHasErrors())
            RaiseContextExceptionFmt(context, "Error in context method \"%s\".", {std::string(text)});
    }
}

// ---------------------------------------------------------------------------------------
// Buffer objects

TOpenGLBufferObject::TOpenGLBufferObject(TBufferUsage AUsage, TBufferBindingTarget ATarget)
    : TBufferObject(AUsage, ATarget) {
    TVantrelContext::RequireContext("TOpenGLBufferObject.Create");
    glGenBuffers(1, &FHandle);
}

// With no name or no current context there is nothing GL can be asked to free.
TOpenGLBufferObject::~TOpenGLBufferObject() {
    if (!FHandle || !GlCurrent())
        return;
    // A name never bound has no buffer behind it yet, and invalidating it is an error; one
    // without data has nothing to invalidate.
    if (FSize > 0)
        glInvalidateBufferData(FHandle);
    CurrentState().DeleteBuffers(1, &FHandle);
}

// FBinded records only this object's own calls. Binding something else to the same target in
// between goes unnoticed here, and Push would then write to that other buffer.
std::int64_t TOpenGLBufferObject::Bind() {
    if (FBinded)
        throw Exception("failed to bind - buffer object already bound");
    BindBufferTarget(BufferBindingTargetToValue(FTarget), FHandle);
    FBinded = true;
    return FSize;
}

void TOpenGLBufferObject::Unbind() {
    if (!FBinded)
        throw Exception("failed to unbind - buffer object not bound");
    BindBufferTarget(BufferBindingTargetToValue(FTarget), 0);
    FBinded = false;
}

// After 1200 bytes, another 1200 are copied in place, while 800 make new storage of 800. Null data
// also takes the second path and leaves the contents undefined. FSize then sets the limit for
// PushRange.
void TOpenGLBufferObject::Push(const void* AData, std::int64_t ASize) {
    if (!FBinded)
        throw Exception("failed to push - buffer object not bound");
    const GLenum target = BufferBindingTargetToValue(FTarget);
    // Data of the size the buffer has replaces its contents in place; GL need not make new storage.
    if (AData && ASize > 0 && ASize == FSize)
        glBufferSubData(target, 0, static_cast<GLsizeiptr>(ASize), AData);
    else
        glBufferData(target, static_cast<GLsizeiptr>(ASize), AData, BufferUsageToValue(FUsage));
    FSize = ASize;
}

void TOpenGLBufferObject::PushRange(std::int64_t AOffset, const void* AData, std::int64_t ASize) {
    if (!FBinded)
        throw Exception("failed to push - buffer object not bound");
    // The size is compared with the room left instead of adding offset and size, which could
    // overflow; the earlier test on the offset keeps that difference from going negative. With 100
    // bytes, offset 60 takes 40 bytes but not 41. Null data raises even for an empty range.
    if (!AData || AOffset < 0 || ASize < 0 || AOffset > FSize || ASize > FSize - AOffset)
        throw Exception(Format(
            "failed to push - range %d+%d outside the buffer's %d bytes",
            {static_cast<long long>(AOffset), static_cast<long long>(ASize), static_cast<long long>(FSize)}));
    if (ASize > 0)
        glBufferSubData(BufferBindingTargetToValue(FTarget), static_cast<GLintptr>(AOffset),
                        static_cast<GLsizeiptr>(ASize), AData);
}

// Maps whatever is bound to this object's target, so it must be bound from here until
// SynchronizedUnmap. GL returns null when mapping fails.
void* TOpenGLBufferObject::SynchronizedMap(TBufferAccessMode AMode) {
    return glMapBuffer(BufferBindingTargetToValue(FTarget), BufferAccessModeToValue(AMode));
}

void TOpenGLBufferObject::SynchronizedUnmap() {
    glUnmapBuffer(BufferBindingTargetToValue(FTarget));
}

// With FSize at 0, the next Push of any data allocates storage again, and PushRange accepts no
// bytes until then.
void TOpenGLBufferObject::Clear() {
    FSize = 0;
    Unlink();
    // Zeros in a format GL takes: a clear without one only leaves an error behind.
    if (FBinded)
        glClearBufferData(BufferBindingTargetToValue(FTarget), GL_R8, GL_RED, GL_UNSIGNED_BYTE, nullptr);
}

// Without a remembered program, the next LinkWithShaderProgram sets the block's binding point
// again.
void TOpenGLBufferObject::Unlink() {
    TBufferObject::Unlink();
    FBlockProgram = 0;
}

// The indexed uniform binding is used whatever FTarget is, and GL binds the buffer to the general
// GL_UNIFORM_BUFFER target as well. A changed point reaches the shader's block at the next
// LinkWithShaderProgram.
void TOpenGLBufferObject::LinkWithBindingPoint(std::uint32_t ABindingPoint, bool AErrorCheck) {
    FBindingPoint = ABindingPoint;
    CurrentState().BindBufferBase(GL_UNIFORM_BUFFER, ABindingPoint, FHandle);
    if (!AErrorCheck || !FrameErrorChecks())
        return;
    if (const std::uint32_t error = OpenGL_GetErrorFlags())
        throw Exception(Format("TBufferObject.LinkWithBindingPoint failed: %s",
                               {ErrorText("TOpenGLBufferObject", error)}));
}

// Looks the block up once, then ties it to FBindingPoint. While the same program stays linked the
// name is not looked at again, so changing to another block needs Unlink first.
void TOpenGLBufferObject::LinkWithShaderProgram(TShaderProgram* AProgram, const std::string& ABlockName,
                                                const void* AData, std::int64_t ASize, bool AErrorCheck) {
    const auto program = static_cast<GLuint>(AProgram ? AProgram->Prog() : 0);
    auto check = [&] {
        if (!AErrorCheck || !FrameErrorChecks())
            return;
        if (const std::uint32_t error = OpenGL_GetErrorFlags())
            throw Exception(Format("TBufferObject.LinkWithShaderProgram failed: %s",
                                   {ErrorText("TOpenGLBufferObject", error)}));
    };
    if (!FLinked || FBlockProgram != program) {
        // Cleared before the lookup, so that a failure leaves no program recorded and the binding
        // is set again on the next attempt.
        FBlockProgram = 0;
        const GLuint index = glGetUniformBlockIndex(program, ABlockName.c_str());
        if (index == GL_INVALID_INDEX)
            throw Exception(Format("TBufferObject.LinkWithShaderProgram failed: invalid uniform block index "
                                   "(program=%d, index=%d, name=%s)",
                                   {static_cast<long long>(program), -1, ABlockName}));
        check();
        FBlockIndex = index;
        FLinked = true;
    }
    // The program keeps the block's binding point; it is set again only when it changed.
    if (FBlockProgram != program || FBlockBindingPoint != FBindingPoint) {
        glUniformBlockBinding(program, FBlockIndex, FBindingPoint);
        check();
        FBlockProgram = program;
        FBlockBindingPoint = FBindingPoint;
    }
    // Data is uploaded only between Bind and Unbind, and to GL_UNIFORM_BUFFER, so this buffer must
    // be the one bound there.
    if (FBinded) {
        glBufferData(GL_UNIFORM_BUFFER, static_cast<GLsizeiptr>(ASize), AData, GL_DYNAMIC_DRAW);
        check();
    }
}

} // namespace Vantrel
