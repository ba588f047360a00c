/*
 * Lets engine code draw into a texture through a real GL frame buffer, and lets tests replace the
 * uniform-block limits the driver reports. A target registers the context class, makes its
 * texture, then asks the class for a context on it; DoCreateBuffer wraps the context's texture in
 * a frame buffer object. Frame buffer and renderbuffer bindings and deletions go through
 * Gl::CurrentState(), which keeps its record in step with the driver. Bind and Unbind must pair
 * up, because with an engine context one pushes on its stack and the other pops.
 */
#include "GlesContext.h"

#include "platform/gl/Platform.Gl.h"
#include "platform/gl/Platform.GlState.h"

#include <stdexcept>

namespace VantrelTest {

using namespace Platform;

bool TTestGlesContextClass::PlatformIsContextAvailable() const {
    return Gl::wglGetCurrentContext() != nullptr;
}

int TTestGlesContextClass::PlatformMaxVertexShaderUniformBlocks() const {
    // Zero counts as a limit the test has set, so 0 reports no vertex blocks at all, while the
    // default of -1 falls through to the inherited answer. The next two methods follow the same
    // rule.
    return Limits.VertexBlocks >= 0 ? Limits.VertexBlocks
                                    : TContextClassOf::PlatformMaxVertexShaderUniformBlocks();
}

int TTestGlesContextClass::PlatformMaxFragmentShaderUniformBlocks() const {
    return Limits.FragmentBlocks >= 0 ? Limits.FragmentBlocks
                                      : TContextClassOf::PlatformMaxFragmentShaderUniformBlocks();
}

int TTestGlesContextClass::PlatformMaxUniformBlockSize() const {
    return Limits.BlockSize >= 0 ? Limits.BlockSize : TContextClassOf::PlatformMaxUniformBlockSize();
}

void TTestGlesContextClass::CreateSharedContext() const {
    Gl::EnsureCurrentContext();
}

TTestGlFrameBuffer::TTestGlFrameBuffer(TTexture* ATexture, bool ADepthStencil) : FTexture(ATexture) {
    auto& state = Gl::CurrentState();
    // Kept so that making a buffer leaves drawing where it was; a draw binding the state does not
    // know is taken as 0, the default frame buffer.
    const GLuint previous = state.Framebuffers().Draw.value_or(0);
    glGenFramebuffers(1, &FName);
    state.BindFramebuffer(GL_FRAMEBUFFER, FName);
    if (ATexture)
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                               static_cast<GLuint>(ATexture->Handle()), 0);
    // The storage takes its size from the texture, so without a texture no depth-stencil buffer is
    // made even when one is asked for.
    if (ADepthStencil && ATexture) {
        glGenRenderbuffers(1, &FDepthStencil);
        state.BindRenderbuffer(FDepthStencil);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, ATexture->Width(), ATexture->Height());
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER,
                                  FDepthStencil);
    }
    // GL answers for the bound frame buffer, so the check comes before the old binding returns,
    // and the throw comes after it.
    const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    state.BindFramebuffer(GL_FRAMEBUFFER, previous);
    if (status != GL_FRAMEBUFFER_COMPLETE)
        throw std::runtime_error("test frame buffer incomplete");
}

TTestGlFrameBuffer::~TTestGlFrameBuffer() {
    // Without a current context there is nothing to issue the deletions to.
    if (!Gl::wglGetCurrentContext())
        return;
    auto& state = Gl::CurrentState();
    state.DeleteFramebuffers(1, &FName);
    if (FDepthStencil)
        state.DeleteRenderbuffers(1, &FDepthStencil);
}

void TTestGlFrameBuffer::Bind(TContext3D* AContext) {
    if (auto* context = dynamic_cast<Vantrel::TVantrelContext*>(AContext))
        context->PushFBO(this);
    Gl::CurrentState().BindFramebuffer(GL_FRAMEBUFFER, FName);
}

void TTestGlFrameBuffer::Unbind(TContext3D* AContext) {
    // If B was bound over A, unbinding B pops the stack and binds A's name. Without an engine
    // context, or when the pop yields no buffer of this class, 0 stays and the default frame
    // buffer is bound.
    GLuint next = 0;
    if (auto* context = dynamic_cast<Vantrel::TVantrelContext*>(AContext))
        if (auto* top = dynamic_cast<TTestGlFrameBuffer*>(context->PopFBO()))
            next = top->FName;
    Gl::CurrentState().BindFramebuffer(GL_FRAMEBUFFER, next);
}

void TTestGlFrameBuffer::AttachTexture(TContext3D*, TTexture* ATexture, Vantrel::TRenderTarget ATarget) {
    if (ATarget == Vantrel::TRenderTarget::Color_0)
        FTexture = ATexture;
}

TTexture* TTestGlFrameBuffer::GetTextureByRenderTarget(Vantrel::TRenderTarget ATarget) const {
    return ATarget == Vantrel::TRenderTarget::Color_0 ? FTexture : nullptr;
}

void TTestGlesContext::DoCreateBuffer() {
    FDefaultFrameBuf = std::make_unique<TTestGlFrameBuffer>(FTexture, FDepthStencil);
}

void RegisterTestGlesContext() {
    TContextManager::RegisterContext(ContextClassOf<TTestGlesContext>());
    Vantrel::TVantrelContext::FMaxDrawBuffers = Vantrel::TVantrelContext::MaxDrawBuffers();
}

TTestGlesTarget::TTestGlesTarget(int AWidth, int AHeight, bool ADepthStencil,
                                 const std::function<void(Vantrel::TVantrelTexture&)>& ASetup) {
    RegisterTestGlesContext();
    Texture.reset(Vantrel::TVantrelTexture::Create());
    Texture->SetSize(AWidth, AHeight);
    Texture->SetStyleEx({TTextureStyle::RenderTarget});
    Texture->SetMinFilter(TTextureFilter::Nearest);
    Texture->SetMagFilter(TTextureFilter::Nearest);
    // Runs after the defaults, so its choices override them, and before Initialize, so they are in
    // place when the texture is made.
    if (ASetup)
        ASetup(*Texture);
    Texture->Initialize();
    Context.reset(static_cast<TTestGlesContext*>(
        ContextClassOf<TTestGlesContext>()
            ->CreateFromTexture(Texture.get(), TMultisample::None, ADepthStencil)
            .release()));
}

TTestGlesTarget::~TTestGlesTarget() {
    // The context goes first because its frame buffer holds a plain pointer to the texture.
    Context.reset();
    Texture.reset();
}

} // namespace VantrelTest

const Platform::TClassInfo* VantrelTest::TTestGlesContext::StaticClass() {
    static const Platform::TClassInfo info =
        Platform::TClassBuilder<TTestGlesContext>::Build("TTestGlesContext", "VantrelTest", [](auto&) {});
    return &info;
}
