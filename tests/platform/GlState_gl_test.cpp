// The GL state owner against the driver: after any sequence of operations every value it believes
// known is what glGet answers, a repeated bind reaches no GL entry point, and the limits it read
// once are the driver's.
#include "GlFixture.h"
#include "platform/gl/Platform.Gl.h"
#include "platform/gl/Platform.GlState.h"

#include <functional>
#include <future>
#include <thread>

using namespace Platform::Gl;

namespace {

// The value starts at -1 because GL leaves it untouched when the query fails, so a refused name
// does not pass for a real 0.
GLint Get(GLenum AName) {
    GLint value = -1;
    glGetIntegerv(AName, &value);
    return value;
}

// Compares the values the state holds as known with glGet and returns how many there were. Callers
// check that number too, because a state that knows nothing would agree with any driver; after a
// reset it has to be 0.
int ExpectStateMatchesDriver(const TGlState& AState) {
    return VantrelTest::ExpectGlStateMatchesDriver(AState);
}

// Holds one set of GL objects for the operations to bind, and a pointer to the state that belongs
// to the shared context. That state and the context outlast a single test, so what a test changes
// has to be undone in TearDown.
class GlState : public VantrelTest::TGlTest {
protected:
    // The base class goes first, because GL calls need a current context. The glGen calls may go
    // straight to GL: they reserve names and bind nothing, so the state has no value to lose.
    void SetUp() override {
        TGlTest::SetUp();
        FState = &VantrelTest::GlState();
        glGenFramebuffers(2, FFramebuffers);
        glGenRenderbuffers(1, &FRenderbuffer);
        glGenTextures(2, FTextures);
        glGenBuffers(2, FBuffers);
        glGenVertexArrays(1, &FVertexArray);
        FProgram = VantrelTest::BuildProgram("#version 430\nvoid main() { gl_Position = vec4(0); }\n",
                                             "#version 430\nout vec4 o;\nvoid main() { o = vec4(1); }\n");
    }
    // The objects are deleted through the state, not with glDelete directly, so that it also drops
    // its records of their names; otherwise a later object given the same name could be taken for
    // already bound. The start values follow while the context is still there, and the base class
    // comes last.
    void TearDown() override {
        FState->DeleteProgram(FProgram);
        FState->DeleteVertexArrays(1, &FVertexArray);
        FState->DeleteBuffers(2, FBuffers);
        FState->DeleteTextures(2, FTextures);
        FState->DeleteRenderbuffers(1, &FRenderbuffer);
        FState->DeleteFramebuffers(2, FFramebuffers);
        // Back to GL's start values for the tests that follow.
        FState->UseProgram(0);
        FState->Viewport(0, 0, 1, 1);
        FState->SetBlendEnabled(false);
        FState->BlendEquation({GL_FUNC_ADD, GL_FUNC_ADD});
        FState->BlendFunc({GL_ONE, GL_ZERO, GL_ONE, GL_ZERO});
        for (const GLenum cap : {GL_DEPTH_TEST, GL_CULL_FACE, GL_SCISSOR_TEST})
            FState->Disable(cap);
        FState->PixelStore(GL_PACK_ALIGNMENT, 4);
        FState->PixelStore(GL_UNPACK_ALIGNMENT, 4);
        FState->PixelStore(GL_UNPACK_ROW_LENGTH, 0);
        FState->BindTexture(0, GL_TEXTURE_2D, 0);
        FState->DepthMask(true);
        FState->DepthFunc(GL_LESS);
        FState->CullFace(GL_BACK);
        FState->FrontFace(GL_CCW);
        FState->ColorMask({});
        FState->PolygonOffset(0, 0);
        FState->StencilFunc(GL_FRONT_AND_BACK, {});
        FState->StencilOp(GL_FRONT_AND_BACK, {});
        FState->StencilMask(GL_FRONT_AND_BACK, ~0u);
        TGlTest::TearDown();
    }

    // Everything the owner tracks, one operation each, with values unlike GL's start values.
    std::vector<std::function<void()>> Operations() {
        // The functions run after this method has returned. They reach the state object through
        // this reference and the names through the fixture, so they can be used as long as the
        // fixture lives. Their order counts: the vertex array is bound before the element buffer,
        // whose binding belongs to it, and calls for one face or one draw buffer come after those
        // for all.
        auto& s = *FState;
        return {
            [&] { s.BindFramebuffer(GL_FRAMEBUFFER, FFramebuffers[0]); },
            [&] { s.BindFramebuffer(GL_READ_FRAMEBUFFER, FFramebuffers[1]); },
            [&] { s.BindRenderbuffer(FRenderbuffer); },
            [&] { s.UseProgram(FProgram); },
            [&] { s.BindVertexArray(FVertexArray); },
            [&] { s.BindBuffer(GL_ARRAY_BUFFER, FBuffers[0]); },
            [&] { s.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, FBuffers[1]); },
            [&] { s.BindTexture(3, GL_TEXTURE_2D, FTextures[0]); },
            [&] { s.BindTexture(3, GL_TEXTURE_CUBE_MAP, FTextures[1]); },
            [&] { s.BindTexture(0, GL_TEXTURE_2D, FTextures[0]); },
            [&] { s.ActiveTexture(5); },
            [&] { s.PixelStore(GL_PACK_ALIGNMENT, 1); },
            [&] { s.PixelStore(GL_UNPACK_ALIGNMENT, 2); },
            [&] { s.PixelStore(GL_UNPACK_ROW_LENGTH, 7); },
            [&] { s.Viewport(1, 2, 30, 40); },
            [&] { s.Enable(GL_DEPTH_TEST); },
            [&] { s.Enable(GL_CULL_FACE); },
            [&] { s.Enable(GL_SCISSOR_TEST); },
            [&] { s.Disable(GL_SCISSOR_TEST); },
            [&] {
                s.BlendFunc({GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ZERO});
            },
            [&] { s.SetBlendEnabled(true); },
            [&] { s.SetBlendEnabled(1, false); },
            [&] {
                s.BlendEquation({GL_FUNC_ADD, GL_MAX});
            },
            [&] {
                // Changes draw buffer 2 alone, after the call before it has set all of them, so
                // the state has to keep a value for each buffer.
                s.BlendEquation(2, {GL_FUNC_SUBTRACT, GL_MIN});
            },
            [&] {
                // Again draw buffer 2 alone; the others keep the factors set for all of them
                // earlier.
                s.BlendFunc(2, {GL_ONE, GL_ONE, GL_DST_ALPHA, GL_ZERO});
            },
            [&] { s.DepthMask(false); },
            [&] { s.DepthFunc(GL_LEQUAL); },
            [&] { s.CullFace(GL_FRONT); },
            [&] { s.FrontFace(GL_CW); },
            [&] {
                s.ColorMask({true, false, true, false});
            },
            [&] { s.PolygonOffset(1.5f, 2); },
            [&] {
                s.StencilFunc(GL_FRONT_AND_BACK, {GL_LEQUAL, 3, 0x0F});
            },
            [&] {
                // Replaces the back face's half of the call before, so the front stays at
                // {GL_LEQUAL, 3, 0x0F}, and the two faces must be remembered apart.
                s.StencilFunc(GL_BACK, {GL_GREATER, 1, 0xF0});
            },
            [&] {
                // The front face only. The back face's operations stay unknown, and the first test
                // checks that the state does not invent a value for them.
                s.StencilOp(GL_FRONT, {GL_REPLACE, GL_INCR, GL_DECR});
            },
            [&] { s.StencilMask(GL_FRONT_AND_BACK, 0x3C); },
            [&] { s.BindBufferBase(GL_UNIFORM_BUFFER, 2, FBuffers[1]); },
        };
    }

    void RunSequence() {
        for (const auto& operation : Operations())
            operation();
    }

    TGlState* FState = nullptr;
    GLuint FFramebuffers[2] = {}, FRenderbuffer = 0, FTextures[2] = {}, FBuffers[2] = {}, FVertexArray = 0,
           FProgram = 0;
};

// The comparison with the driver covers the values the state claims to know; the checks after it
// look at the stencil faces, where one call may set one side or both.
TEST_F(GlState, EveryKnownValueIsWhatTheDriverAnswers) {
    RunSequence();
    // The lower bound keeps the test from passing on a state that has forgotten most of what it
    // was told.
    EXPECT_GE(ExpectStateMatchesDriver(*FState), 50);
    const auto& raster = FState->Raster();
    EXPECT_EQ(raster.StencilFront.Func, (TGlStencilFunc{GL_LEQUAL, 3, 0x0F})) << "one face set alone";
    EXPECT_EQ(raster.StencilBack.Func, (TGlStencilFunc{GL_GREATER, 1, 0xF0}));
    EXPECT_FALSE(raster.StencilBack.Op.has_value()) << "the back face's operations were never set";
    EXPECT_EQ(VantrelTest::DrainGlErrors(), GLenum(GL_NO_ERROR));
}

// The state skips a call whose value it believes is already set. Once other code has called GL
// directly that belief is wrong, and running the same sequence again would be skipped almost
// entirely; Reset drops the beliefs so that the values are issued anew.
TEST_F(GlState, ResetAfterOutsideCodeMakesTheNextBindsReachGl) {
    RunSequence();
    // Outside code changes GL behind the owner's back.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glUseProgram(0);
    glViewport(0, 0, 5, 5);
    glDisable(GL_DEPTH_TEST);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glDisablei(GL_BLEND, 0);
    // Unit 3 is where the sequence had bound FTextures[0], so the texture unbound here has to be
    // bound again by the second run.
    glActiveTexture(GL_TEXTURE3);
    glBindTexture(GL_TEXTURE_2D, 0);
    glBindBufferBase(GL_UNIFORM_BUFFER, 2, FBuffers[0]);

    FState->Reset();
    EXPECT_FALSE(FState->Framebuffers().Draw.has_value());
    EXPECT_FALSE(FState->ViewportValue().has_value());
    EXPECT_FALSE(FState->Blend(0).Enabled.has_value());
    EXPECT_EQ(ExpectStateMatchesDriver(*FState), 0) << "nothing is known after a reset";

    // The counter runs on over the life of the state, so only the difference between two readings
    // says anything.
    const auto before = FState->IssuedCalls();
    RunSequence();
    EXPECT_GT(FState->IssuedCalls() - before, 20u) << "binds after a reset are not skipped";
    EXPECT_GE(ExpectStateMatchesDriver(*FState), 30);
    // The sequence binds FFramebuffers[0] for drawing and reading and then FFramebuffers[1] for
    // reading only, so the draw binding must still be the first.
    EXPECT_EQ(Get(GL_DRAW_FRAMEBUFFER_BINDING), GLint(FFramebuffers[0]));
    EXPECT_EQ(Get(GL_CURRENT_PROGRAM), GLint(FProgram));
    GLint point = 0;
    glGetIntegeri_v(GL_UNIFORM_BUFFER_BINDING, 2, &point);
    EXPECT_EQ(point, GLint(FBuffers[1])) << "the uniform point the outside code bound is bound again";
}

// Counting stand-ins for three entry points, to see that a skipped bind reaches no GL function.
int RealCalls = 0;
PFNGLBINDFRAMEBUFFERPROC DriverBindFramebuffer = nullptr;
PFNGLBINDTEXTUREPROC DriverBindTexture = nullptr;
PFNGLVIEWPORTPROC DriverViewport = nullptr;
// Counts and then makes the real call, so the driver's state stays what the owner believes. It
// needs the same signature and calling convention as the GL function whose pointer it replaces.
void APIENTRY CountBindFramebuffer(GLenum ATarget, GLuint AName) {
    ++RealCalls;
    DriverBindFramebuffer(ATarget, AName);
}
void APIENTRY CountBindTexture(GLenum ATarget, GLuint AName) {
    ++RealCalls;
    DriverBindTexture(ATarget, AName);
}
void APIENTRY CountViewport(GLint AX, GLint AY, GLsizei AWidth, GLsizei AHeight) {
    ++RealCalls;
    DriverViewport(AX, AY, AWidth, AHeight);
}

// libepoxy calls GL through pointer variables, so exchanging a pointer diverts the owner's calls
// as well. Each operation runs twice in a row, and the second run must leave both the owner's
// counter and the real count unchanged.
TEST_F(GlState, RepeatedBindIssuesNoGlCall) {
    DriverBindFramebuffer = epoxy_glBindFramebuffer;
    DriverBindTexture = epoxy_glBindTexture;
    DriverViewport = epoxy_glViewport;
    epoxy_glBindFramebuffer = CountBindFramebuffer;
    epoxy_glBindTexture = CountBindTexture;
    epoxy_glViewport = CountViewport;
    RealCalls = 0;
    const auto operations = Operations();
    for (std::size_t i = 0; i < operations.size(); ++i) {
        operations[i]();
        const int realCalls = RealCalls;
        const auto issued = FState->IssuedCalls();
        // The repeat comes at once, before a later operation can overwrite the same value:
        // repeating the whole sequence instead would switch scissor testing on and off again and
        // rightly issue calls.
        operations[i]();
        EXPECT_EQ(FState->IssuedCalls(), issued) << "operation " << i << " repeated";
        EXPECT_EQ(RealCalls, realCalls) << "operation " << i << " repeated";
    }
    const int bound = RealCalls;
    FState->Viewport(0, 0, 3, 3);
    const int changed = RealCalls;
    // The pointers go back before the final checks, so the tests that follow call the driver
    // directly.
    epoxy_glBindFramebuffer = DriverBindFramebuffer;
    epoxy_glBindTexture = DriverBindTexture;
    epoxy_glViewport = DriverViewport;

    // Two frame buffer binds, three texture binds (unit 3 twice, unit 0 once) and one viewport
    // make 6.
    EXPECT_EQ(bound, 6) << "the first binds of frame buffers, textures and the viewport reached GL";
    EXPECT_EQ(changed, bound + 1) << "a changed value is issued";
}

// When a bound texture or frame buffer is deleted, GL puts 0 in its place in the current context,
// and the state must record the same. If it kept the old name, a new object with that name would
// look bound already and its bind would be skipped.
TEST_F(GlState, DeletedObjectsAreForgottenSoANewNameIsBound) {
    auto& s = *FState;
    GLuint texture = 0, framebuffer = 0;
    glGenTextures(1, &texture);
    glGenFramebuffers(1, &framebuffer);
    s.BindTexture(1, GL_TEXTURE_2D, texture);
    s.BindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    s.DeleteTextures(1, &texture);
    s.DeleteFramebuffers(1, &framebuffer);
    // The first index is the texture unit, the second the slot for GL_TEXTURE_2D.
    EXPECT_EQ(s.Textures().Units[1][1], 0u);
    EXPECT_EQ(s.Framebuffers().Draw, 0u);
    // GL hands a freed name out again; binding it must reach GL.
    GLuint again = 0;
    glGenTextures(1, &again);
    s.BindTexture(1, GL_TEXTURE_2D, again);
    EXPECT_GE(ExpectStateMatchesDriver(s), 3);
    s.BindTexture(1, GL_TEXTURE_2D, 0);
    s.DeleteTextures(1, &again);

    // A uniform point that held a deleted buffer: a buffer given the freed name is bound there.
    GLuint buffer = 0;
    glGenBuffers(1, &buffer);
    s.BindBufferBase(GL_UNIFORM_BUFFER, 4, buffer);
    s.DeleteBuffers(1, &buffer);
    // Here the state ends up knowing nothing, rather than 0, about the point, so the next bind
    // there is issued whatever name it carries.
    EXPECT_FALSE(s.UniformPoint(4).has_value());
    GLuint reused = 0;
    glGenBuffers(1, &reused);
    const auto issued = s.IssuedCalls();
    s.BindBufferBase(GL_UNIFORM_BUFFER, 4, reused);
    // The call must be counted even when reused has the same number as the deleted buffer; the
    // driver is then asked whether the binding really took place.
    EXPECT_EQ(s.IssuedCalls(), issued + 1) << "name " << reused << " after " << buffer;
    GLint point = 0;
    glGetIntegeri_v(GL_UNIFORM_BUFFER_BINDING, 4, &point);
    EXPECT_EQ(point, GLint(reused));
    s.DeleteBuffers(1, &reused);
}

// A fixed-function texture enable belongs to the active unit: set on one unit, it is not known on
// another, and setting it there reaches GL.
TEST_F(GlState, TextureEnablesAreKeptPerUnit) {
    auto& s = *FState;
    s.ActiveTexture(2);
    s.Enable(GL_TEXTURE_CUBE_MAP);
    s.ActiveTexture(4);
    s.Disable(GL_TEXTURE_CUBE_MAP);
    // IsEnabled answers for the active unit, here 4, and does not report the value set on unit 2.
    EXPECT_EQ(s.IsEnabled(GL_TEXTURE_CUBE_MAP), false);
    const auto issued = s.IssuedCalls();
    s.Enable(GL_TEXTURE_CUBE_MAP);
    EXPECT_EQ(s.IssuedCalls(), issued + 1) << "the unit's own enable reaches GL";
    // glIsEnabled also looks at the active unit, so this asks the driver about unit 4 as well.
    EXPECT_TRUE(glIsEnabled(GL_TEXTURE_CUBE_MAP));
    s.ActiveTexture(2);
    EXPECT_EQ(s.IsEnabled(GL_TEXTURE_CUBE_MAP), true);
    EXPECT_GE(ExpectStateMatchesDriver(s), 2);
    // Both units are switched off again, off being GL's start value. The enable has to be cleared
    // with its own unit active, hence the loop.
    for (const unsigned unit : {2u, 4u}) {
        s.ActiveTexture(unit);
        s.Disable(GL_TEXTURE_CUBE_MAP);
    }
    EXPECT_EQ(VantrelTest::DrainGlErrors(), GLenum(GL_NO_ERROR));
}

// A value the state has no place for is answered with an exception before any GL call. Where a
// count is used as an index it is the first one out of range, as the valid ones run from 0 to
// count - 1.
TEST_F(GlState, ValuesItDoesNotKeepAreRefused) {
    auto& s = *FState;
    const auto units = static_cast<unsigned>(s.Capabilities().Limits.MaxCombinedTextureImageUnits);
    EXPECT_THROW(s.ActiveTexture(units), Platform::ERangeError);
    EXPECT_THROW(s.BindBuffer(GL_DRAW_INDIRECT_BUFFER + 1000, 0), Platform::EArgumentException);
    // GL itself accepts this parameter; it is refused because the state does not track it.
    EXPECT_THROW(s.PixelStore(GL_PACK_SWAP_BYTES, 0), Platform::EArgumentException);
    EXPECT_THROW(s.SetBlendEnabled(s.BlendDrawBufferCount(), true), Platform::ERangeError);
    EXPECT_THROW(s.BindFramebuffer(GL_TEXTURE_2D, 0), Platform::EArgumentException);
    EXPECT_THROW(s.StencilMask(GL_TEXTURE_2D, 0), Platform::EArgumentException);
    EXPECT_EQ(VantrelTest::DrainGlErrors(), GLenum(GL_NO_ERROR)) << "nothing reached GL";
}

TEST_F(GlState, LimitsAndExtensionFlagsAreTheDriversReadOnce) {
    const auto& c = FState->Capabilities();
    struct TCase {
        GLenum Name;
        int Value;
    };
    const auto& l = c.Limits;
    const TCase cases[] = {{GL_MAX_TEXTURE_SIZE, l.MaxTextureSize},
                           {GL_MAX_3D_TEXTURE_SIZE, l.Max3DTextureSize},
                           {GL_MAX_CUBE_MAP_TEXTURE_SIZE, l.MaxCubeMapTextureSize},
                           {GL_MAX_ARRAY_TEXTURE_LAYERS, l.MaxArrayTextureLayers},
                           {GL_MAX_RENDERBUFFER_SIZE, l.MaxRenderbufferSize},
                           {GL_MAX_TEXTURE_IMAGE_UNITS, l.MaxTextureImageUnits},
                           {GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS, l.MaxCombinedTextureImageUnits},
                           {GL_MAX_VERTEX_ATTRIBS, l.MaxVertexAttribs},
                           {GL_MAX_DRAW_BUFFERS, l.MaxDrawBuffers},
                           {GL_MAX_COLOR_ATTACHMENTS, l.MaxColorAttachments},
                           {GL_MAX_SAMPLES, l.MaxSamples},
                           {GL_MAX_VARYING_COMPONENTS, l.MaxVaryingComponents},
                           {GL_MAX_VARYING_VECTORS, l.MaxVaryingVectors},
                           {GL_MAX_VERTEX_UNIFORM_BLOCKS, l.MaxVertexUniformBlocks},
                           {GL_MAX_FRAGMENT_UNIFORM_BLOCKS, l.MaxFragmentUniformBlocks},
                           {GL_MAX_UNIFORM_BLOCK_SIZE, l.MaxUniformBlockSize},
                           {GL_MAX_UNIFORM_BUFFER_BINDINGS, l.MaxUniformBufferBindings},
                           {GL_MAX_IMAGE_UNITS, l.MaxImageUnits}};
    for (const auto& k : cases) {
        EXPECT_EQ(k.Value, Get(k.Name)) << std::hex << k.Name;
        // Guards against a limit that was never filled in: two zeros, or two values of -1 from
        // failed queries, would compare equal.
        EXPECT_GT(k.Value, 0) << std::hex << k.Name;
    }
    // Without the extension this name may be unknown to GL and the query would leave an error, so
    // the limit is compared only when the flag is set.
    if (c.Extensions.TextureFilterAnisotropic) {
        GLfloat anisotropy = 0;
        glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY, &anisotropy);
        EXPECT_EQ(l.MaxTextureMaxAnisotropy, anisotropy);
    }
    EXPECT_EQ(c.Extensions.GpuMemoryInfoNVX, epoxy_has_gl_extension("GL_NVX_gpu_memory_info"));
    EXPECT_EQ(c.Extensions.ElementIndexUint, epoxy_has_gl_extension("GL_OES_element_index_uint"));
    EXPECT_EQ(c.Extensions.DirectStateAccessEXT, epoxy_has_gl_extension("GL_EXT_direct_state_access"));
    EXPECT_EQ(c.Extensions.StencilTwoSideEXT, epoxy_has_gl_extension("GL_EXT_stencil_two_side"));
    EXPECT_EQ(c.Renderer, reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
    EXPECT_EQ(c.Quirks.AskGpuMemoryInfo, c.Extensions.GpuMemoryInfoNVX);
    // The number of draw buffers with blend state of their own is capped by the owner's table as
    // well as by the driver.
    EXPECT_EQ(c.Quirks.BlendDrawBufferCount, std::min(l.MaxDrawBuffers, MAX_BLEND_DRAW_BUFFERS));
    EXPECT_EQ(int(FState->BlendDrawBufferCount()), c.Quirks.BlendDrawBufferCount);
    EXPECT_EQ(&CurrentState(), FState) << "one state per context, kept";
}

// Two threads each have a context current at the same time. The promises set the order: the worker
// reports its context and waits, this thread looks at its own context meanwhile, and only then may
// the worker tear its context down.
TEST_F(GlState, CurrentContextIsPerThread) {
    const HGLRC mine = wglGetCurrentContext();
    const TGlState* mineState = &CurrentState();
    std::promise<HGLRC> madeCurrent;
    std::promise<void> checked;
    bool refusedBefore = false;
    std::thread worker([&] {
        // Asked before the worker has made a context, so CurrentState must throw and not hand out
        // the main thread's state.
        try {
            CurrentState();
        } catch (const Platform::EOSError&) {
            refusedBefore = true;
        }
        HDC dc = GetDC(0);
        PIXELFORMATDESCRIPTOR pfd{};
        pfd.Size = sizeof pfd;
        pfd.Flags = PFD_SUPPORT_OPENGL;
        pfd.ColorBits = 24;
        // WGL needs the device context's pixel format set before a GL context can be created on
        // it.
        SetPixelFormat(dc, ChoosePixelFormat(dc, &pfd), &pfd);
        HGLRC context = wglCreateContext(dc);
        const bool current = context && wglMakeCurrent(dc, context);
        // Failure to create the context or make it current is reported as null, so the main thread
        // is not left waiting and the check on theirs fails instead. The state's address must
        // differ from the main thread's too.
        madeCurrent.set_value(current && &CurrentState() != mineState ? wglGetCurrentContext() : nullptr);
        checked.get_future().wait();
        // The context is released from the thread before it is deleted, and the device context it
        // was made on goes last.
        wglMakeCurrent(nullptr, nullptr);
        wglDeleteContext(context);
        ReleaseDC(0, dc);
    });
    const HGLRC theirs = madeCurrent.get_future().get();
    const HGLRC mineMeanwhile = wglGetCurrentContext();
    // Has to come before join: the worker waits for this value, and joining first would block both
    // threads for ever.
    checked.set_value();
    worker.join();
    EXPECT_TRUE(refusedBefore) << "a new thread has no current context";
    EXPECT_NE(theirs, nullptr) << "the worker's own context, with its own state";
    EXPECT_NE(theirs, mine);
    EXPECT_EQ(mineMeanwhile, mine) << "another thread's context does not replace this thread's";
    EXPECT_EQ(wglGetCurrentContext(), mine);
    EXPECT_EQ(&CurrentState(), mineState);
}

} // namespace
