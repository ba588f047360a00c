// The engine's OpenGL context on the process's GL context, for GL tests and benchmarks: its class
// side answers the window-system questions from the context that is current, and its default
// frame buffer is a real GL frame buffer on the context's texture (with a depth-stencil buffer
// when the context asks for one).
#pragma once

#include "GlFixture.h"

#include "lib/context/Vantrel.Context.GLES.h"
#include "platform/scene3d/Platform.Context3D.h"

#include <epoxy/gl.h>

#include <functional>

namespace VantrelTest {

class TTestGlesContext;

// Uniform-block limits a test stands in for the driver's; a negative value keeps the driver's.
struct TTestUniformBlockLimits {
    int VertexBlocks = -1;
    int FragmentBlocks = -1;
    int BlockSize = -1;
};

struct TTestGlesContextClass
    : Platform::TContextClassOf<TTestGlesContext, Vantrel::TVantrelContextOpenGLESClass> {
    bool PlatformIsContextAvailable() const override;
    Platform::TContextShaderArch PlatformGetShaderArch() const override {
        return Platform::TContextShaderArch::GLSL;
    }
    int PlatformMaxLightCount() const override { return 32; }
    Platform::TContextStyles PlatformStyle() const override {
        return {Platform::TContextStyle::RenderTargetFlipped};
    }
    bool PlatformTextureCompressionAllowed() const override { return true; }
    void CreateSharedContext() const override;
    void DestroySharedContext() const override {}

    static inline TTestUniformBlockLimits Limits;
    int PlatformMaxVertexShaderUniformBlocks() const override;
    int PlatformMaxFragmentShaderUniformBlocks() const override;
    int PlatformMaxUniformBlockSize() const override;
};

// A GL frame buffer with a texture at colour attachment 0 and an optional depth-stencil buffer.
// Binding pushes it on the engine context's stack; unbinding binds the one then on top.
class TTestGlFrameBuffer : public Vantrel::TFrameBufferObject {
public:
    TTestGlFrameBuffer(Platform::TTexture* ATexture, bool ADepthStencil);
    ~TTestGlFrameBuffer() override;

    GLuint Name() const { return FName; }
    bool IsValid() const override { return FName != 0; }
    void Bind(Platform::TContext3D* AContext) override;
    void Unbind(Platform::TContext3D* AContext) override;
    void AttachTexture(Platform::TContext3D* AContext, Platform::TTexture* ATexture,
                       Vantrel::TRenderTarget ATarget) override;
    Platform::TTexture* GetTextureByRenderTarget(Vantrel::TRenderTarget ATarget) const override;
    void AttachDepthBuffer(std::uint32_t, const Platform::TPoint&) override {}
    std::uint32_t DepthBuf() const override { return FDepthStencil; }
    void Resize(int, int) override {}

private:
    GLuint FName = 0;
    GLuint FDepthStencil = 0;
    Platform::TTexture* FTexture;
};

class TTestGlesContext : public Vantrel::TVantrelContextOpenGLES {
    PLATFORM_CLASS(TTestGlesContext, Vantrel::TVantrelContextOpenGLES)
public:
    using TClassDescriptor = TTestGlesContextClass;
    using TVantrelContextOpenGLES::TVantrelContextOpenGLES;

    TTestGlFrameBuffer* DefaultBuffer() const {
        return static_cast<TTestGlFrameBuffer*>(FDefaultFrameBuf.get());
    }

protected:
    void DoCreateBuffer() override;
};

// Registers the test context class as the platform's default (and sets the draw-buffer count the
// blending keeps from the driver).
void RegisterTestGlesContext();

// A GL test that draws through the engine: the test context class is the platform's default, and
// the shader manager lets its programs go at the end of each test.
class TGlesContextTest : public TGlTest {
protected:
    void SetUp() override {
        TGlTest::SetUp();
        RegisterTestGlesContext();
    }
    void TearDown() override {
        Platform::TShaderManager::UnInitialize();
        TGlTest::TearDown();
    }
};

// A render-target texture of the size and a context made on it; the texture outlives the context.
// ASetup may change the texture (its format, say) before it is made.
struct TTestGlesTarget {
    Platform::TObjectPtr<Vantrel::TVantrelTexture> Texture;
    Platform::TObjectPtr<TTestGlesContext> Context;

    TTestGlesTarget(int AWidth, int AHeight, bool ADepthStencil,
                    const std::function<void(Vantrel::TVantrelTexture&)>& ASetup = {});
    ~TTestGlesTarget();
    TTestGlesTarget(const TTestGlesTarget&) = delete;
    TTestGlesTarget& operator=(const TTestGlesTarget&) = delete;
};

} // namespace VantrelTest
