// Shared support for GL tests: one context per test process, small render targets whose pixels
// are read back, and pixel comparison with a tolerance.
#pragma once

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include "platform/gl/Platform.GlState.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace VantrelTest {

using TRGBA = std::array<std::uint8_t, 4>;

// Opaque colours as an 8-bit RGBA target holds them.
inline constexpr TRGBA BLACK_PIXEL{0, 0, 0, 255};
inline constexpr TRGBA RED_PIXEL{255, 0, 0, 255};
inline constexpr TRGBA GREEN_PIXEL{0, 255, 0, 255};
inline constexpr TRGBA YELLOW_PIXEL{255, 255, 0, 255};

// Makes the process's GL context (once) and leaves it current. Fails the test when it cannot.
void RequireGlContext();

// Drains the GL error flags; returns the OR of what was pending.
GLenum DrainGlErrors();

// The bindings owner of the current context; everything the tests bind goes through it.
Platform::Gl::TGlState& GlState();

// Base for GL tests: the context exists and the engine has started (Vantrel::Initialize) before
// the first test of the suite, and every test ends with no GL error pending.
class TGlTest : public ::testing::Test {
public:
    static void SetUpTestSuite();
    static void TearDownTestSuite();

protected:
    void SetUp() override;
    void TearDown() override;
};

// A small off-screen target: an RGBA8 colour texture and a 24-bit depth buffer on a frame buffer.
// Binding it sets the viewport to its size; unbinding restores the previous frame buffer.
class TGlTarget {
public:
    TGlTarget(int AWidth, int AHeight);
    ~TGlTarget();
    TGlTarget(const TGlTarget&) = delete;
    TGlTarget& operator=(const TGlTarget&) = delete;

    void Bind();
    void Unbind();
    GLuint Framebuffer() const { return FFramebuffer; }
    GLuint ColorTexture() const { return FColor; }
    int Width() const { return FWidth; }
    int Height() const { return FHeight; }

    // Rows bottom to top, as GL stores them; 4 bytes per pixel.
    std::vector<std::uint8_t> ReadRGBA();
    TRGBA PixelRGBA(int AX, int AY);

private:
    int FWidth, FHeight;
    GLuint FFramebuffer = 0, FColor = 0, FDepth = 0;
    GLint FPrevious = 0;
    GLint FPreviousViewport[4] = {};
};

// Compiles and links a program; fails the current test with the driver's log when it cannot.
GLuint BuildProgram(const std::string& AVertex, const std::string& AFragment);

// Every value AState believes known, compared with what the driver answers (a failure per value
// that differs); the count of values compared.
int ExpectGlStateMatchesDriver(const Platform::Gl::TGlState& AState);

::testing::AssertionResult PixelNear(const TRGBA& AActual, const TRGBA& AExpected, int ATolerance);

} // namespace VantrelTest
