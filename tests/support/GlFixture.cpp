#include "GlFixture.h"

#include "lib/Vantrel.Engine.h"
#include "platform/gl/Platform.Gl.h"
#include "platform/gl/Platform.GlState.h"

#include <cstdio>
#include <cstdlib>

namespace VantrelTest {

void RequireGlContext() {
    try {
        Platform::Gl::EnsureCurrentContext();
    } catch (const std::exception& e) {
        GTEST_FAIL() << "no GL context: " << e.what();
    }
}

GLenum DrainGlErrors() {
    return Platform::Gl::DrainErrors(64);
}

Platform::Gl::TGlState& GlState() {
    return Platform::Gl::CurrentState();
}

void TGlTest::SetUpTestSuite() {
    RequireGlContext();
    Vantrel::Initialize();
}

void TGlTest::TearDownTestSuite() {
    Vantrel::Finalize();
}

void TGlTest::SetUp() {
    ASSERT_NE(Platform::Gl::wglGetCurrentContext(), nullptr) << "GL context missing";
    // An earlier test may have called GL directly.
    GlState().Reset();
    DrainGlErrors();
}

void TGlTest::TearDown() {
    EXPECT_EQ(DrainGlErrors(), static_cast<GLenum>(GL_NO_ERROR)) << "GL error left pending";
}

TGlTarget::TGlTarget(int AWidth, int AHeight) : FWidth(AWidth), FHeight(AHeight) {
    auto& state = GlState();
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &FPrevious);
    glGenTextures(1, &FColor);
    state.BindTexture(GL_TEXTURE_2D, FColor);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, AWidth, AHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    state.BindTexture(GL_TEXTURE_2D, 0);
    glGenRenderbuffers(1, &FDepth);
    state.BindRenderbuffer(FDepth);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, AWidth, AHeight);
    state.BindRenderbuffer(0);
    glGenFramebuffers(1, &FFramebuffer);
    state.BindFramebuffer(GL_FRAMEBUFFER, FFramebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, FColor, 0);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, FDepth);
    const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    state.BindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(FPrevious));
    EXPECT_EQ(status, static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE)) << "test target incomplete";
}

TGlTarget::~TGlTarget() {
    auto& state = GlState();
    state.DeleteFramebuffers(1, &FFramebuffer);
    state.DeleteRenderbuffers(1, &FDepth);
    state.DeleteTextures(1, &FColor);
}

void TGlTarget::Bind() {
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &FPrevious);
    glGetIntegerv(GL_VIEWPORT, FPreviousViewport);
    auto& state = GlState();
    state.BindFramebuffer(GL_FRAMEBUFFER, FFramebuffer);
    state.Viewport(0, 0, FWidth, FHeight);
}

void TGlTarget::Unbind() {
    auto& state = GlState();
    state.BindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(FPrevious));
    state.Viewport(FPreviousViewport[0], FPreviousViewport[1], FPreviousViewport[2], FPreviousViewport[3]);
}

std::vector<std::uint8_t> TGlTarget::ReadRGBA() {
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(FWidth) * static_cast<std::size_t>(FHeight) *
                                     4);
    GLint previousRead = 0, previousAlign = 0;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previousRead);
    glGetIntegerv(GL_PACK_ALIGNMENT, &previousAlign);
    auto& state = GlState();
    state.BindFramebuffer(GL_READ_FRAMEBUFFER, FFramebuffer);
    state.PixelStore(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, FWidth, FHeight, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    state.PixelStore(GL_PACK_ALIGNMENT, previousAlign);
    state.BindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(previousRead));
    return pixels;
}

TRGBA TGlTarget::PixelRGBA(int AX, int AY) {
    const auto pixels = ReadRGBA();
    const std::size_t at =
        (static_cast<std::size_t>(AY) * static_cast<std::size_t>(FWidth) + static_cast<std::size_t>(AX)) * 4;
    return {pixels[at], pixels[at + 1], pixels[at + 2], pixels[at + 3]};
}

namespace {

GLuint CompileStage(GLenum AKind, const std::string& ASource) {
    GLuint shader = glCreateShader(AKind);
    const char* text = ASource.c_str();
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    GLint ok = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[4096] = {};
        glGetShaderInfoLog(shader, sizeof log, nullptr, log);
        ADD_FAILURE() << "shader does not compile: " << log;
    }
    return shader;
}

} // namespace

GLuint BuildProgram(const std::string& AVertex, const std::string& AFragment) {
    const GLuint vs = CompileStage(GL_VERTEX_SHADER, AVertex);
    const GLuint fs = CompileStage(GL_FRAGMENT_SHADER, AFragment);
    const GLuint program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    glLinkProgram(program);
    glDeleteShader(vs);
    glDeleteShader(fs);
    GLint ok = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (!ok) {
        char log[4096] = {};
        glGetProgramInfoLog(program, sizeof log, nullptr, log);
        ADD_FAILURE() << "program does not link: " << log;
    }
    return program;
}

::testing::AssertionResult PixelNear(const TRGBA& AActual, const TRGBA& AExpected, int ATolerance) {
    for (int i = 0; i < 4; ++i)
        if (std::abs(int(AActual[static_cast<std::size_t>(i)]) -
                     int(AExpected[static_cast<std::size_t>(i)])) > ATolerance)
            return ::testing::AssertionFailure()
                   << "pixel (" << int(AActual[0]) << "," << int(AActual[1]) << "," << int(AActual[2]) << ","
                   << int(AActual[3]) << ") is not within " << ATolerance << " of (" << int(AExpected[0])
                   << "," << int(AExpected[1]) << "," << int(AExpected[2]) << "," << int(AExpected[3]) << ")";
    return ::testing::AssertionSuccess();
}

} // namespace VantrelTest
