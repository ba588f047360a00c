/*
 * Gives GL tests their context, a clean starting state, an off-screen target to draw into, and
 * checks on pixels and on the state cache. A suite makes the context current and starts the engine
 * once; before each test the cache is reset and old errors are drained, and after it a pending
 * error fails the test. The target changes bindings through the cache, so that cache and driver
 * stay in step, but asks the driver what was bound before. ExpectGlStateMatchesDriver compares the
 * two value by value.
 */
#include "GlFixture.h"

#include "lib/Vantrel.Engine.h"
#include "platform/gl/Platform.Gl.h"
#include "platform/gl/Platform.GlState.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <optional>

namespace VantrelTest {

using namespace Platform::Gl;

namespace {

// The cache is asked by buffer target, while glGetIntegerv wants the name of the binding, so each
// row pairs the two.
constexpr std::pair<GLenum, GLenum> BUFFER_QUERIES[] = {
    {GL_ARRAY_BUFFER, GL_ARRAY_BUFFER_BINDING},
    {GL_ELEMENT_ARRAY_BUFFER, GL_ELEMENT_ARRAY_BUFFER_BINDING},
    {GL_UNIFORM_BUFFER, GL_UNIFORM_BUFFER_BINDING},
    {GL_PIXEL_PACK_BUFFER, GL_PIXEL_PACK_BUFFER_BINDING},
    {GL_PIXEL_UNPACK_BUFFER, GL_PIXEL_UNPACK_BUFFER_BINDING},
    {GL_COPY_READ_BUFFER, GL_COPY_READ_BUFFER_BINDING},
    {GL_COPY_WRITE_BUFFER, GL_COPY_WRITE_BUFFER_BINDING},
    {GL_SHADER_STORAGE_BUFFER, GL_SHADER_STORAGE_BUFFER_BINDING},
    {GL_TRANSFORM_FEEDBACK_BUFFER, GL_TRANSFORM_FEEDBACK_BUFFER_BINDING}};

// The order has to follow TEXTURE_TARGETS, because slot i of a texture unit is compared with entry
// i here. The assertion below catches a missing entry but not two swapped ones.
constexpr GLenum TEXTURE_QUERIES[] = {GL_TEXTURE_BINDING_1D,
                                      GL_TEXTURE_BINDING_2D,
                                      GL_TEXTURE_BINDING_3D,
                                      GL_TEXTURE_BINDING_CUBE_MAP,
                                      GL_TEXTURE_BINDING_1D_ARRAY,
                                      GL_TEXTURE_BINDING_2D_ARRAY,
                                      GL_TEXTURE_BINDING_RECTANGLE,
                                      GL_TEXTURE_BINDING_CUBE_MAP_ARRAY,
                                      GL_TEXTURE_BINDING_BUFFER,
                                      GL_TEXTURE_BINDING_2D_MULTISAMPLE,
                                      GL_TEXTURE_BINDING_2D_MULTISAMPLE_ARRAY};
static_assert(std::size(TEXTURE_QUERIES) == TEXTURE_TARGETS.size());

GLint Get(GLenum AName) {
    // A query that GL rejects leaves the value untouched, so -1 comes back instead of a plausible
    // 0.
    GLint value = -1;
    glGetIntegerv(AName, &value);
    return value;
}

GLint GetIndexed(GLenum AName, unsigned AIndex) {
    GLint value = -1;
    glGetIntegeri_v(AName, AIndex, &value);
    return value;
}

} // namespace

// Returns how many values were compared. A cache that knows nothing passes without a single
// comparison, so a caller can use the count to make sure that something was really checked.
int ExpectGlStateMatchesDriver(const TGlState& AState) {
    int compared = 0;
    // An empty optional means the cache does not claim to know the value, so it is neither
    // compared nor counted. The cast brings enums, object names and flags to the one type the
    // driver's answers have here.
    auto check = [&](const auto& AKnown, GLint ADriver, const std::string& AWhat) {
        if (!AKnown)
            return;
        ++compared;
        EXPECT_EQ(static_cast<GLint>(*AKnown), ADriver) << AWhat;
    };
    const auto& f = AState.Framebuffers();
    check(f.Draw, Get(GL_DRAW_FRAMEBUFFER_BINDING), "draw frame buffer");
    check(f.Read, Get(GL_READ_FRAMEBUFFER_BINDING), "read frame buffer");
    check(f.Renderbuffer, Get(GL_RENDERBUFFER_BINDING), "render buffer");
    check(AState.Program(), Get(GL_CURRENT_PROGRAM), "program");
    check(AState.VertexArray(), Get(GL_VERTEX_ARRAY_BINDING), "vertex array");
    for (const auto& [target, query] : BUFFER_QUERIES)
        check(AState.Buffer(target), Get(query), "buffer " + std::to_string(target));
    for (unsigned i = 0; i < TGlState::UNIFORM_POINTS_KEPT; ++i) {
        GLint bound = 0;
        glGetIntegeri_v(GL_UNIFORM_BUFFER_BINDING, i, &bound);
        check(AState.UniformPoint(i), bound, "uniform buffer point " + std::to_string(i));
    }
    // A pixel store parameter is its own query name, so no table of pairs is needed as for the
    // buffers.
    for (const GLenum parameter : PIXEL_STORE_PARAMETERS)
        check(AState.PixelStoreValue(parameter), Get(parameter), "pixel store " + std::to_string(parameter));
    if (const auto viewport = AState.ViewportValue()) {
        GLint v[4] = {};
        glGetIntegerv(GL_VIEWPORT, v);
        ++compared;
        EXPECT_EQ(*viewport, (TGlViewport{v[0], v[1], v[2], v[3]}));
    }
    for (const GLenum cap : TRACKED_CAPS)
        check(AState.IsEnabled(cap), glIsEnabled(cap), "cap " + std::to_string(cap));
    for (unsigned i = 0; i < AState.BlendDrawBufferCount(); ++i) {
        // Equation and function are each known as a whole or not at all. A draw buffer with
        // everything known adds 7 comparisons: 1 for the switch, 2 for the equation and 4 for the
        // function.
        const auto& b = AState.Blend(i);
        const std::string at = " of draw buffer " + std::to_string(i);
        check(b.Enabled, glIsEnabledi(GL_BLEND, i), "blend" + at);
        if (b.Equation) {
            // Wrapped in an optional only because check expects something it can test and
            // dereference.
            check(std::optional<GLenum>(b.Equation->Rgb), GetIndexed(GL_BLEND_EQUATION_RGB, i),
                  "rgb eq" + at);
            check(std::optional<GLenum>(b.Equation->Alpha), GetIndexed(GL_BLEND_EQUATION_ALPHA, i),
                  "alpha eq" + at);
        }
        if (b.Func) {
            check(std::optional<GLenum>(b.Func->SrcRgb), GetIndexed(GL_BLEND_SRC_RGB, i), "src rgb" + at);
            check(std::optional<GLenum>(b.Func->DstRgb), GetIndexed(GL_BLEND_DST_RGB, i), "dst rgb" + at);
            check(std::optional<GLenum>(b.Func->SrcAlpha), GetIndexed(GL_BLEND_SRC_ALPHA, i),
                  "src alpha" + at);
            check(std::optional<GLenum>(b.Func->DstAlpha), GetIndexed(GL_BLEND_DST_ALPHA, i),
                  "dst alpha" + at);
        }
    }
    const auto& r = AState.Raster();
    check(r.DepthMask, Get(GL_DEPTH_WRITEMASK), "depth mask");
    check(r.DepthFunc, Get(GL_DEPTH_FUNC), "depth func");
    check(r.CullFace, Get(GL_CULL_FACE_MODE), "cull face");
    check(r.FrontFace, Get(GL_FRONT_FACE), "front face");
    // The four channels are read together and count as one comparison, as the viewport's four
    // numbers do.
    if (r.ColorMask) {
        GLboolean m[4] = {};
        glGetBooleanv(GL_COLOR_WRITEMASK, m);
        ++compared;
        EXPECT_EQ(*r.ColorMask,
                  (TGlColorMask{m[0] == GL_TRUE, m[1] == GL_TRUE, m[2] == GL_TRUE, m[3] == GL_TRUE}));
    }
    if (r.PolygonOffset) {
        GLfloat factor = -1, units = -1;
        glGetFloatv(GL_POLYGON_OFFSET_FACTOR, &factor);
        glGetFloatv(GL_POLYGON_OFFSET_UNITS, &units);
        ++compared;
        EXPECT_EQ(*r.PolygonOffset, (TGlPolygonOffset{factor, units}));
    }
    // Holds the query names of one face, so that front and back run through the same checks. Face
    // refers into the state passed in and is not a copy.
    struct TFaceQueries {
        const TGlStencilFace& Face;
        GLenum Func, Ref, ValueMask, Fail, DepthFail, DepthPass, WriteMask;
        const char* Name;
    };
    for (const auto& q :
         {TFaceQueries{r.StencilFront, GL_STENCIL_FUNC, GL_STENCIL_REF, GL_STENCIL_VALUE_MASK,
                       GL_STENCIL_FAIL, GL_STENCIL_PASS_DEPTH_FAIL, GL_STENCIL_PASS_DEPTH_PASS,
                       GL_STENCIL_WRITEMASK, "front"},
          TFaceQueries{r.StencilBack, GL_STENCIL_BACK_FUNC, GL_STENCIL_BACK_REF, GL_STENCIL_BACK_VALUE_MASK,
                       GL_STENCIL_BACK_FAIL, GL_STENCIL_BACK_PASS_DEPTH_FAIL, GL_STENCIL_BACK_PASS_DEPTH_PASS,
                       GL_STENCIL_BACK_WRITEMASK, "back"}}) {
        const std::string face = std::string(" of the ") + q.Name + " face";
        if (q.Face.Func) {
            // GL answers the reference clamped to the stencil bits of the frame buffer, and a mask
            // clamped to the largest GLint.
            const GLint top = (1 << std::clamp(Get(GL_STENCIL_BITS), 0, 30)) - 1;
            check(std::optional<GLenum>(q.Face.Func->Func), Get(q.Func), "stencil func" + face);
            // With 8 stencil bits top is 255, so a kept reference of 300 is compared as 255 and
            // one of -1 as 0. Without stencil bits top is 0 and every reference is compared as 0.
            check(std::optional<GLint>(std::clamp(q.Face.Func->Ref, 0, top)), Get(q.Ref),
                  "stencil ref" + face);
            // A mask of 0xFFFFFFFF is compared as 2147483647; cast directly it would become -1 and
            // never match the driver's answer.
            check(std::optional<GLint>(static_cast<GLint>(std::min<GLuint>(q.Face.Func->Mask, INT32_MAX))),
                  Get(q.ValueMask), "stencil value mask" + face);
        }
        if (q.Face.Op) {
            check(std::optional<GLenum>(q.Face.Op->Fail), Get(q.Fail), "stencil fail" + face);
            check(std::optional<GLenum>(q.Face.Op->DepthFail), Get(q.DepthFail), "stencil depth fail" + face);
            check(std::optional<GLenum>(q.Face.Op->DepthPass), Get(q.DepthPass), "stencil depth pass" + face);
        }
        if (q.Face.WriteMask)
            check(std::optional<GLint>(static_cast<GLint>(std::min<GLuint>(*q.Face.WriteMask, INT32_MAX))),
                  Get(q.WriteMask), "stencil write mask" + face);
    }
    // Per-unit texture bindings are read by visiting each unit, then the active one is restored.
    const auto& t = AState.Textures();
    // GL answers GL_TEXTURE0 plus the unit, while the cache counts units from 0.
    check(t.ActiveUnit, Get(GL_ACTIVE_TEXTURE) - GL_TEXTURE0, "active texture unit");
    const GLint active = Get(GL_ACTIVE_TEXTURE);
    for (unsigned unit = 0; unit < t.Units.size(); ++unit) {
        const auto& slots = t.Units[unit];
        // A unit of which no binding is known has nothing to compare, so it is not visited.
        if (std::none_of(slots.begin(), slots.end(), [](const auto& s) { return s.has_value(); }))
            continue;
        // Switches the unit behind the cache's back, which is why the driver's own unit has to be
        // put back after the loop. A failed EXPECT_EQ does not leave the function, so a mismatch
        // does not skip that step.
        glActiveTexture(GL_TEXTURE0 + unit);
        for (std::size_t i = 0; i < slots.size(); ++i)
            check(slots[i], Get(TEXTURE_QUERIES[i]), "texture unit " + std::to_string(unit));
    }
    glActiveTexture(static_cast<GLenum>(active));
    return compared;
}

// Turns the exception of a failed context creation into a test failure that carries its message.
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
    // Comes before the engine's start, so that a missing context is reported under its own name
    // and not as some later failure.
    RequireGlContext();
    Vantrel::Initialize();
}

void TGlTest::TearDownTestSuite() {
    Vantrel::Finalize();
}

void TGlTest::SetUp() {
    // A fatal failure here keeps the test body from running without a context.
    ASSERT_NE(Platform::Gl::wglGetCurrentContext(), nullptr) << "GL context missing";
    // An earlier test may have called GL directly.
    GlState().Reset();
    // Drops errors left from before, so that the one TearDown finds was raised after this point.
    DrainGlErrors();
}

void TGlTest::TearDown() {
    EXPECT_EQ(DrainGlErrors(), static_cast<GLenum>(GL_NO_ERROR)) << "GL error left pending";
}

// Builds a colour texture and a depth buffer of the given size and attaches both to a new frame
// buffer. The frame buffer bound before is bound again at the end; the 2D texture of the active
// unit and the render buffer binding are left at 0.
TGlTarget::TGlTarget(int AWidth, int AHeight) : FWidth(AWidth), FHeight(AHeight) {
    auto& state = GlState();
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &FPrevious);
    glGenTextures(1, &FColor);
    state.BindTexture(GL_TEXTURE_2D, FColor);
    // Without data the contents are undefined, so a test has to clear or draw before it reads
    // pixels.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, AWidth, AHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    // The default minifying filter wants mipmaps, and with only level 0 present the texture would
    // count as incomplete when sampled.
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
    // The status was taken while the target was bound. The old binding returns before the check,
    // so an incomplete target does not stay bound.
    state.BindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(FPrevious));
    EXPECT_EQ(status, static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE)) << "test target incomplete";
}

// Needs the GL context to be current still, so a target has to go before its context does. The
// deletions pass through the state object, as the bindings did.
TGlTarget::~TGlTarget() {
    auto& state = GlState();
    state.DeleteFramebuffers(1, &FFramebuffer);
    state.DeleteRenderbuffers(1, &FDepth);
    state.DeleteTextures(1, &FColor);
}

// Remembers one frame buffer and one viewport, so each Bind needs its Unbind before the next Bind
// of the same target; a second Bind would remember the target itself. Different targets can be
// nested if they are unbound in reverse order.
void TGlTarget::Bind() {
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &FPrevious);
    glGetIntegerv(GL_VIEWPORT, FPreviousViewport);
    auto& state = GlState();
    state.BindFramebuffer(GL_FRAMEBUFFER, FFramebuffer);
    state.Viewport(0, 0, FWidth, FHeight);
}

void TGlTarget::Unbind() {
    auto& state = GlState();
    // GL_FRAMEBUFFER sets the draw and the read binding together, both to the frame buffer that
    // was bound for drawing at Bind.
    state.BindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(FPrevious));
    state.Viewport(FPreviousViewport[0], FPreviousViewport[1], FPreviousViewport[2], FPreviousViewport[3]);
}

// Works whether or not the target is bound, since it switches just the read binding and puts it
// back. The first row in the result is the bottom one, as GL counts. No pixel pack buffer may be
// bound, or GL would take the data pointer as an offset into it.
std::vector<std::uint8_t> TGlTarget::ReadRGBA() {
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(FWidth) * static_cast<std::size_t>(FHeight) *
                                     4);
    GLint previousRead = 0, previousAlign = 0;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previousRead);
    glGetIntegerv(GL_PACK_ALIGNMENT, &previousAlign);
    auto& state = GlState();
    state.BindFramebuffer(GL_READ_FRAMEBUFFER, FFramebuffer);
    // The vector has no room for padding between rows. With an alignment of 8, a target 3 pixels
    // wide would have its 12-byte rows spread to 16 bytes and the read would run past the end.
    state.PixelStore(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, FWidth, FHeight, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    state.PixelStore(GL_PACK_ALIGNMENT, previousAlign);
    state.BindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(previousRead));
    return pixels;
}

// Reads the whole target for one pixel, so a test that looks at many does better with one
// ReadRGBA. AX and AY have to lie inside the target, AY counted from the bottom: in a target 64
// wide, (3, 2) starts at byte (2 * 64 + 3) * 4 = 524.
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
    // The failure is not fatal and the shader is returned all the same, so BuildProgram goes on
    // and reports the failed link as well.
    if (!ok) {
        char log[4096] = {};
        glGetShaderInfoLog(shader, sizeof log, nullptr, log);
        ADD_FAILURE() << "shader does not compile: " << log;
    }
    return shader;
}

} // namespace

// The caller owns the program and has to delete it. A failed link marks the test as failed but
// still returns the program's name, so a result other than 0 does not mean that it can be used.
GLuint BuildProgram(const std::string& AVertex, const std::string& AFragment) {
    const GLuint vs = CompileStage(GL_VERTEX_SHADER, AVertex);
    const GLuint fs = CompileStage(GL_FRAGMENT_SHADER, AFragment);
    const GLuint program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    glLinkProgram(program);
    // GL only marks a shader for deletion while it is attached; it goes away with the program.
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
    // The tolerance holds for each channel by itself, alpha included, and its limit still passes:
    // with a tolerance of 2, 253 is near 255 and 252 is not.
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
