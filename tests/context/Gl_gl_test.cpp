/*
 * Checks that the process's GL context is a version 4 compatibility profile which can clear, draw
 * and read back, then walks through the WGL-style calls that create such a context. There a device
 * context first gets a pixel format, a legacy context made current then supplies the
 * attribute-based creation call, and refusals are read as EGL codes from the last error. Each
 * window-system test takes a device context of its own. The context that was current in SetUp must
 * be current again by TearDown, so a test that switches has to switch back.
 */
#include "GlFixture.h"
#include "lib/context/Vantrel.Context.Types.h"
#include "platform/gl/Platform.Gl.h"
#include "platform/runtime/Platform.Log.h"

#include <epoxy/egl.h>

#include <cstdio>
#include <cstring>

using namespace Platform::Gl;
using VantrelTest::TGlTarget;
using VantrelTest::TRGBA;

class GlContext : public VantrelTest::TGlTest {};

TEST_F(GlContext, IsA43CompatibilityProfileKeptCurrent) {
    GLint major = 0, minor = 0, profile = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    glGetIntegerv(GL_MINOR_VERSION, &minor);
    glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &profile);
    EXPECT_EQ(major, 4);
    EXPECT_GE(minor, 3);
    EXPECT_TRUE(profile & GL_CONTEXT_COMPATIBILITY_PROFILE_BIT) << "profile mask " << profile;
    EXPECT_NE(std::strstr(reinterpret_cast<const char*>(glGetString(GL_VERSION)), "Compatibility"), nullptr);
    // Asking again keeps the context that is current.
    HGLRC current = wglGetCurrentContext();
    // EnsureCurrentContext may be called repeatedly: it must return the same handle and not
    // replace the context, since objects made in the old one would be out of reach.
    EXPECT_EQ(EnsureCurrentContext(), current);
    EXPECT_FALSE(DisplayPlatformName().empty());
}

TEST_F(GlContext, ClearedTargetReadsBackTheClearColour) {
    TGlTarget target(8, 4);
    target.Bind();
    glClearColor(1.0f, 0.5f, 0.25f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    target.Unbind();
    const auto pixels = target.ReadRGBA();
    ASSERT_EQ(pixels.size(), 8u * 4u * 4u);
    // 0.5 and 0.25 of 255 are 127.5 and 63.75. The tolerance of 1 allows for either way of
    // rounding the first.
    for (std::size_t i = 0; i < pixels.size(); i += 4)
        ASSERT_TRUE(VantrelTest::PixelNear({pixels[i], pixels[i + 1], pixels[i + 2], pixels[i + 3]},
                                           {255, 128, 64, 255}, 1))
            << "at pixel " << i / 4;
}

TEST_F(GlContext, DrawsThroughAProgramIntoTheTarget) {
    // The vertex shader picks its positions by gl_VertexID, so no vertex buffer is needed. The
    // single triangle reaches out to 3 on both axes, which makes it cover the whole clip square.
    const GLuint program = VantrelTest::BuildProgram(
        "#version 430\nconst vec2 p[3] = vec2[](vec2(-1,-1), vec2(3,-1), vec2(-1,3));\n"
        "void main() { gl_Position = vec4(p[gl_VertexID], 0, 1); }\n",
        "#version 430\nout vec4 o;\nvoid main() { o = vec4(0, 1, 0, 1); }\n");
    GLuint vao = 0;
    glGenVertexArrays(1, &vao);
    TGlTarget target(4, 4);
    target.Bind();
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    auto& state = VantrelTest::GlState();
    state.UseProgram(program);
    state.BindVertexArray(vao);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    // Vertex array and program are unbound before they are deleted below, and all of it goes
    // through the state tracker so that its record stays in step with GL.
    state.BindVertexArray(0);
    state.UseProgram(0);
    target.Unbind();
    // This corner pixel is the one nearest the triangle's slanted edge, where x + y = 2. Its
    // centre at (0.75, 0.75) sums to 1.5 and so lies inside.
    EXPECT_TRUE(VantrelTest::PixelNear(target.PixelRGBA(3, 3), {0, 255, 0, 255}, 0));
    state.DeleteVertexArrays(1, &vao);
    state.DeleteProgram(program);
}

// The window-system steps the engine's context creation goes through, one by one.
class GlWindowSystem : public VantrelTest::TGlTest {
protected:
    void SetUp() override {
        TGlTest::SetUp();
        FCurrent = wglGetCurrentContext();
        FDC = GetDC(0);
        ASSERT_NE(FDC, nullptr) << SysErrorMessage(GetLastError());
    }
    // A test that made another context current must have put FCurrent back by now, because the
    // tests that follow draw in it.
    void TearDown() override {
        EXPECT_TRUE(ReleaseDC(0, FDC));
        EXPECT_EQ(wglGetCurrentContext(), FCurrent) << "the process context must stay current";
        TGlTest::TearDown();
    }
    // Asks for 24 colour bits, 8 for each channel, and 16 depth bits. The depth is a minimum, so
    // the format found may have more.
    static PIXELFORMATDESCRIPTOR Rgba24Depth16() {
        PIXELFORMATDESCRIPTOR pfd{};
        pfd.Size = sizeof pfd;
        pfd.Version = 1;
        pfd.Flags = PFD_SUPPORT_OPENGL | PFD_DRAW_TO_WINDOW | PFD_DOUBLEBUFFER;
        pfd.PixelType = PFD_TYPE_RGBA;
        pfd.ColorBits = 24;
        pfd.DepthBits = 16;
        return pfd;
    }
    HDC FDC = nullptr;
    HGLRC FCurrent = nullptr;
};

TEST_F(GlWindowSystem, PixelFormatIsChosenSetOnceAndDescribed) {
    EXPECT_EQ(GetObjectType(FDC), OBJ_DC);
    const PIXELFORMATDESCRIPTOR wanted = Rgba24Depth16();
    const int format = ChoosePixelFormat(FDC, &wanted);
    ASSERT_GT(format, 0);
    // A fresh device context has no format yet, which is reported as 0.
    EXPECT_EQ(GetPixelFormat(FDC), 0);
    ASSERT_TRUE(SetPixelFormat(FDC, format, &wanted));
    EXPECT_EQ(GetPixelFormat(FDC), format);
    PIXELFORMATDESCRIPTOR got{};
    // The return value is the highest format index available and not a success flag, so it can be
    // no lower than the format described.
    EXPECT_GE(DescribePixelFormat(FDC, format, sizeof got, &got), format);
    EXPECT_EQ(got.RedBits, 8);
    EXPECT_GE(got.DepthBits, 16);
    EXPECT_EQ(got.Size, sizeof got);
    // A device context keeps its first format.
    const int other = format == 1 ? 2 : 1;
    // The index only has to differ from the format already set, hence 2 when that is 1 and
    // otherwise 1.
    EXPECT_FALSE(SetPixelFormat(FDC, other, &wanted));
    EXPECT_EQ(GetLastError(), static_cast<std::uint32_t>(EGL_BAD_ACCESS));
}

TEST_F(GlWindowSystem, VersionedContextComesFromTheAttributeListOfALegacyContext) {
    const PIXELFORMATDESCRIPTOR wanted = Rgba24Depth16();
    ASSERT_TRUE(SetPixelFormat(FDC, ChoosePixelFormat(FDC, &wanted), &wanted));
    HGLRC legacy = wglCreateContext(FDC);
    ASSERT_NE(legacy, nullptr) << SysErrorMessage(GetLastError());
    // wglGetProcAddress needs a current context to look up extension functions, so the legacy
    // context is made current first.
    ASSERT_TRUE(wglMakeCurrent(FDC, legacy));
    auto create =
        reinterpret_cast<PFNWGLCREATECONTEXTATTRIBSARBPROC>(wglGetProcAddress("wglCreateContextAttribsARB"));
    ASSERT_NE(create, nullptr);
    // The list consists of name and value pairs and ends with a single 0.
    const std::int32_t attribs[] = {WGL_CONTEXT_MAJOR_VERSION_ARB,
                                    4,
                                    WGL_CONTEXT_MINOR_VERSION_ARB,
                                    3,
                                    WGL_CONTEXT_PROFILE_MASK_ARB,
                                    WGL_CONTEXT_COMPATIBILITY_PROFILE_BIT_ARB,
                                    0};
    HGLRC context = create(FDC, nullptr, attribs);
    ASSERT_NE(context, nullptr) << SysErrorMessage(GetLastError());
    ASSERT_TRUE(wglMakeCurrent(FDC, context));
    GLint major = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    EXPECT_EQ(major, 4);
    // The legacy context can go now that the new one is current; it was needed only to obtain the
    // creation function.
    EXPECT_TRUE(wglDeleteContext(legacy));
    // The process's context is made current again before the new one is deleted. A null FCurrent
    // is accepted, as there is then nothing to return to.
    ASSERT_TRUE(wglMakeCurrent(FDC, FCurrent) || FCurrent == nullptr);
    EXPECT_TRUE(wglDeleteContext(context));
    EXPECT_FALSE(wglDeleteContext(context)) << "a deleted context is not deleted twice";
}

TEST_F(GlWindowSystem, RefusedAttributesFailWithTheEglErrorNamed) {
    struct TCase {
        const char* Name;
        std::int32_t Attribs[7];
        std::uint32_t Error;
    };
    // An Error of 0 means that some error is required but its code is left open, because drivers
    // may refuse an unavailable version differently.
    const TCase cases[] = {
        {"unknown attribute", {0x7777, 1, 0}, EGL_BAD_ATTRIBUTE},
        {"unknown profile", {WGL_CONTEXT_PROFILE_MASK_ARB, 0x40, 0}, EGL_BAD_ATTRIBUTE},
        {"version the driver lacks",
         {WGL_CONTEXT_MAJOR_VERSION_ARB, 9, WGL_CONTEXT_MINOR_VERSION_ARB, 9, 0},
         0},
    };
    for (const auto& c : cases) {
        // The last error is cleared first so that one left by the previous case cannot satisfy the
        // check.
        SetLastError(0);
        EXPECT_EQ(wglCreateContextAttribsARB(FDC, nullptr, c.Attribs), nullptr) << c.Name;
        // Read straight after the refused call, before anything else can overwrite it.
        const std::uint32_t error = GetLastError();
        if (c.Error != 0)
            EXPECT_EQ(error, c.Error) << c.Name;
        else
            EXPECT_NE(error, 0u) << c.Name;
        try {
            RaiseLastOSError();
        } catch (const Platform::EOSError& e) {
            EXPECT_NE(std::string(e.what()).find("EGL_BAD_"), std::string::npos)
                << c.Name << ": " << e.what();
        }
    }
    // A null device context is refused as well, and it has no object type.
    EXPECT_EQ(wglCreateContextAttribsARB(nullptr, nullptr, cases[0].Attribs), nullptr);
    EXPECT_EQ(GetObjectType(nullptr), 0u);
}

// The engine's context creation wraps a refused context as its initialization error; the pieces
// it is made of are exercised here on the real display.
TEST_F(GlWindowSystem, RefusedContextBecomesTheInitializationError) {
    // The version is acceptable, so the refusal comes from the unknown attribute after it.
    const std::int32_t invalid[] = {WGL_CONTEXT_MAJOR_VERSION_ARB, 4, 0x7777, 1, 0};
    Platform::TLogCapture capture;
    try {
        try {
            if (!wglCreateContextAttribsARB(FDC, nullptr, invalid))
                throw Platform::EAbort("Could not create the desired OpenGL rendering context!");
            FAIL() << "the invalid attribute must be refused";
        } catch (const Platform::Exception& e) {
            // Raised from inside the inner handler, the new exception leaves that try block and is
            // caught by the outer one, with the first message as its tail.
            Vantrel::RaiseInitializationExceptionFmt(nullptr, "Failed to initialize context: %s",
                                                     {e.Message()});
        }
    } catch (const Platform::Exception& e) {
        EXPECT_STREQ(e.what(),
                     "Failed to initialize context: Could not create the desired OpenGL rendering context!");
    }
    EXPECT_EQ(capture.Lines(),
              std::vector<std::string>{"[Initialization Exception]: Failed to initialize context: "
                                       "Could not create the desired OpenGL rendering context!"});
    // Logging and raising must leave the last error alone, so that the cause of the refusal can
    // still be read afterwards.
    EXPECT_EQ(GetLastError(), static_cast<std::uint32_t>(EGL_BAD_ATTRIBUTE));
}
