// The process's one GL context as the engine's window-system class makes it: made on the first
// question, logged, limits read, registered as the default class, never made again after the
// shut-down, and a failed creation (asked for by a cube made in code) that raises, leaves no
// context and is not tried again. Its own executable: these tests need a process in which no GL
// context was made before.
#include "lib/context/Vantrel.Context.GLES.Windows.h"
#include "lib/context/Vantrel.Context.Startup.h"
#include "lib/context/Vantrel.Context.Texturing.h"
#include "lib/scene/Vantrel.Cube.h"
#include "platform/runtime/Platform.Log.h"

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace Vantrel;
using namespace Platform;

namespace {

TObjectPtr<TVantrelTexture> RenderTarget(int ASize) {
    TObjectPtr<TVantrelTexture> texture(TVantrelTexture::Create());
    texture->SetSize(ASize, ASize);
    texture->SetStyleEx({TTextureStyle::RenderTarget});
    texture->Initialize();
    return texture;
}

std::string Message(const std::function<void()>& AAction) {
    try {
        AAction();
    } catch (const std::exception& E) {
        return E.what();
    }
    return "nothing raised";
}

// Runs in a process of its own: a creation the driver refuses.
void FailedCreation() {
    TCustomContextWindows::GraphicsSettings.MajorVersion = 9;
    TCustomContextWindows::GraphicsSettings.MinorVersion = 9;
    Vantrel::InitializeUnits();
    // The first question comes from a cube made in code: its GPU buffers ask for the context.
    TObjectPtr<TComponent> owner = CreateOwned<TComponent>(nullptr);
    const std::string first = Message([&] { Create<TVantrelCube>(owner.get()); });
    if (first.rfind("Failed to initialize context: ", 0) != 0)
        std::fprintf(stderr, "first question raised \"%s\"\n", first.c_str()), std::exit(1);
    const std::string second = Message([&] { Create<TVantrelCube>(owner.get()); });
    if (second != "nothing raised")
        std::fprintf(stderr, "a cube made after the failure raised \"%s\"\n", second.c_str()), std::exit(1);
    if (Gl::wglGetCurrentContext() || TCustomContextWindows::SharedContext())
        std::fputs("a context is left after the failure\n", stderr), std::exit(1);
    TLogCapture log;
    if (TVantrelContext::IsContextAvailable() || !log.Lines().empty())
        std::fputs("the creation was tried again\n", stderr), std::exit(1);
    // Valid answers false, so a texture context cannot be made on nothing.
    TTexture texture;
    texture.SetSize(4, 4);
    const std::string made =
        Message([&] { TContextManager::CreateFromTexture(&texture, TMultisample::None, false); });
    if (made != "TVantrelContext.CreateFromTexture failed - invalid context")
        std::fprintf(stderr, "a texture context raised \"%s\"\n", made.c_str()), std::exit(1);
    Vantrel::FinalizeUnits();
    std::fputs("failure checked\n", stderr);
    std::exit(0);
}

TEST(ContextWindowsDeathTest, AFailedCreationLeavesNoContextAndIsNotRetried) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(FailedCreation(), ::testing::ExitedWithCode(0), "failure checked");
}

TEST(ContextWindows, MadeOnceUsedByEveryContextAndNeverAfterShutDown) {
    ASSERT_EQ(Gl::wglGetCurrentContext(), nullptr) << "no context before the engine's";
    Vantrel::InitializeUnits();
    for (int i = 0; i < 3; ++i)
        RegisterContextClasses();
    EXPECT_EQ(TContextManager::DefaultContextClass(), ContextClassOf<TContextOpenGLWindows>());
    EXPECT_EQ(std::count(TContextManager::ContextClasses().begin(), TContextManager::ContextClasses().end(),
                         ContextClassOf<TContextOpenGLWindows>()),
              1);

    {
        TLogCapture log;
        ASSERT_TRUE(TVantrelContext::IsContextAvailable());
        const std::vector<std::string> lines = log.Lines();
        ASSERT_EQ(lines.size(), 4u);
        EXPECT_EQ(lines[0], reinterpret_cast<const char*>(glGetString(GL_VENDOR)));
        EXPECT_EQ(lines[1], reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
        EXPECT_EQ(lines[2], reinterpret_cast<const char*>(glGetString(GL_VERSION)));
        EXPECT_EQ(lines[3], reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS)));
    }
    const Gl::HGLRC context = Gl::wglGetCurrentContext();
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(TCustomContextWindows::SharedContext()->FContext, context);
    GLint drawBuffers = 0, varyings = 0;
    glGetIntegerv(GL_MAX_DRAW_BUFFERS, &drawBuffers);
    glGetIntegerv(GL_MAX_VARYING_COMPONENTS, &varyings);
    EXPECT_EQ(TVantrelContext::FMaxDrawBuffers, drawBuffers);
    EXPECT_EQ(TVantrelContext::FMaxVaryingComponents, varyings);
    {
        TLogCapture log;
        EXPECT_TRUE(TVantrelContext::IsContextAvailable());
        EXPECT_TRUE(log.Lines().empty()) << "the second question makes nothing";
        EXPECT_EQ(Gl::wglGetCurrentContext(), context);
    }

    // A texture context draws into its own default frame buffer, with a depth buffer when asked.
    {
        auto texture = RenderTarget(8);
        auto made = TContextManager::CreateFromTexture(texture.get(), TMultisample::None, true);
        auto* engine = dynamic_cast<TContextOpenGLWindows*>(made.get());
        ASSERT_NE(engine, nullptr);
        ASSERT_NE(engine->DefaultFrameBuf(), nullptr);
        EXPECT_EQ(engine->DefaultFrameBuf()->GetTextureByRenderTarget(TRenderTarget::Color_0), texture.get());
        EXPECT_NE(engine->DefaultFrameBuf()->DepthBuf(), 0u);
        ASSERT_NE(engine->TranslucentBuf(), nullptr);
        engine->BindDefaultBuffer();
        EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
        engine->SetContextSize(0, 0, 8, 8);
        engine->Clear({TClearTarget::Color}, 0xFFFF0000, 1, 0);
        GLint box[4] = {};
        glGetIntegerv(GL_SCISSOR_BOX, box);
        engine->SetScissorRect(TRect::Create(1, 1, 2, 2));
        GLint after[4] = {};
        glGetIntegerv(GL_SCISSOR_BOX, after);
        EXPECT_TRUE(std::equal(box, box + 4, after)) << "scissor rectangles are ignored";
        EXPECT_FALSE(glIsEnabled(GL_SCISSOR_TEST));
        std::uint8_t pixel[4] = {};
        glReadPixels(3, 3, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
        EXPECT_EQ(pixel[0], 255);
        EXPECT_EQ(pixel[2], 0);
        engine->UnbindDefaultBuffer();

        // One stage compiled on its own: the driver's binary of it, or nothing when it keeps none;
        // a pixel stage with a version line still compiles with the precision statement.
        auto code = [](const std::string& AText) {
            return std::vector<std::uint8_t>(AText.begin(), AText.end());
        };
        GLint formats = 0;
        glGetIntegerv(GL_NUM_PROGRAM_BINARY_FORMATS, &formats);
        const std::string vertex = engine->CompileShader(
            TContextShaderKind::VertexShader,
            code("#version 430 compatibility\nvoid main() { gl_Position = vec4(0.0); }\n"));
        EXPECT_EQ(vertex.empty(), formats == 0);
        EXPECT_NO_THROW(engine->CompileShader(
            TContextShaderKind::PixelShader,
            code("#version 430 compatibility\nout vec4 o;\nvoid main() { o = vec4(1.0); }\n")));
        TLogCapture compileLog;
        EXPECT_EQ(Message([&] {
                      engine->CompileShader(TContextShaderKind::PixelShader, code("void main() { x; }"));
                  }),
                  "cannot create the pixel shader of TContextOpenGLWindows");
        EXPECT_EQ(Message([&] { engine->CompileShader(TContextShaderKind::VertexShader, code("nonsense")); }),
                  "cannot create the vertex shader of TContextOpenGLWindows");
        EXPECT_GE(compileLog.Lines().size(), 2u) << "each failure logs the driver's message";
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        made.reset();
        texture.reset();
    }

    {
        TLogCapture log;
        Vantrel::FinalizeUnits();
        EXPECT_TRUE(log.Contains("Unregistering Vantrel3D TContextOpenGLWindows context..."));
        EXPECT_TRUE(log.Contains("Vantrel3D TContextOpenGLWindows context unregistered"));
    }
    EXPECT_EQ(TCustomContextWindows::SharedContext(), nullptr);
    EXPECT_EQ(Gl::wglGetCurrentContext(), nullptr) << "the holder gave its context back";

    // Whatever asks afterwards, nothing is made again.
    Vantrel::InitializeUnits();
    TLogCapture log;
    EXPECT_FALSE(TVantrelContext::IsContextAvailable());
    EXPECT_FALSE(TContextOpenGLWindows::GetSharedContext());
    EXPECT_EQ(Gl::wglGetCurrentContext(), nullptr);
    for (const std::string& line : log.Lines())
        EXPECT_EQ(line.find(reinterpret_cast<const char*>("OpenGL")), std::string::npos) << line;
    Vantrel::FinalizeUnits();
}

} // namespace
