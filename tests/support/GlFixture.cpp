#include "GlFixture.h"

#include "platform/Platform.Gl.h"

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
    GLenum all = GL_NO_ERROR;
    for (int i = 0; i < 64; ++i) {
        const GLenum e = glGetError();
        if (e == GL_NO_ERROR)
            break;
        all |= e;
    }
    return all;
}

void TGlTest::SetUp() {
    ASSERT_NE(Platform::Gl::wglGetCurrentContext(), nullptr) << "GL context missing";
    DrainGlErrors();
}

void TGlTest::TearDown() {
    EXPECT_EQ(DrainGlErrors(), static_cast<GLenum>(GL_NO_ERROR)) << "GL error left pending";
}

TGlTarget::TGlTarget(int AWidth, int AHeight) : FWidth(AWidth), FHeight(AHeight) {
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &FPrevious);
    glGenTextures(1, &FColor);
    glBindTexture(GL_TEXTURE_2D, FColor);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, AWidth, AHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glBindTexture(GL_TEXTURE_2D, 0);
    glGenRenderbuffers(1, &FDepth);
    glBindRenderbuffer(GL_RENDERBUFFER, FDepth);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, AWidth, AHeight);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    glGenFramebuffers(1, &FFramebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, FFramebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, FColor, 0);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, FDepth);
    const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(FPrevious));
    EXPECT_EQ(status, static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE)) << "test target incomplete";
}

TGlTarget::~TGlTarget() {
    glDeleteFramebuffers(1, &FFramebuffer);
    glDeleteRenderbuffers(1, &FDepth);
    glDeleteTextures(1, &FColor);
}

void TGlTarget::Bind() {
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &FPrevious);
    glGetIntegerv(GL_VIEWPORT, FPreviousViewport);
    glBindFramebuffer(GL_FRAMEBUFFER, FFramebuffer);
    glViewport(0, 0, FWidth, FHeight);
}

void TGlTarget::Unbind() {
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(FPrevious));
    glViewport(FPreviousViewport[0], FPreviousViewport[1], FPreviousViewport[2], FPreviousViewport[3]);
}

std::vector<std::uint8_t> TGlTarget::ReadRGBA() {
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(FWidth) * static_cast<std::size_t>(FHeight) *
                                     4);
    GLint previousRead = 0, previousAlign = 0;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previousRead);
    glGetIntegerv(GL_PACK_ALIGNMENT, &previousAlign);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, FFramebuffer);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, FWidth, FHeight, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    glPixelStorei(GL_PACK_ALIGNMENT, previousAlign);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(previousRead));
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
