// The OpenGL context's states, blending, stencil, clears and copies, seen in GL's state and in
// pixels of a real frame buffer.
#include "GlFixture.h"
#include "GlesContext.h"

#include "lib/context/Vantrel.Context.GLES.h"
#include "platform/runtime/Platform.Log.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace Vantrel;
using namespace Platform;
using S = TContextState;
using VantrelTest::TTestGlesContext;
using VantrelTest::TTestGlesTarget;

namespace {

// Takes positions already in clip space, so the x, y pairs handed to Draw reach the rasterizer
// unchanged at depth 0. Location 0 has to match the attribute that Draw feeds.
constexpr const char* QUAD_VS = R"(#version 430 compatibility
layout(location = 0) in vec2 a_Position;
void main() { gl_Position = vec4(a_Position, 0.0, 1.0); }
)";

// Gives each test its own 8x8 target with depth and stencil, and with it the context under test.
// State set straight through GL outlives that target, so the tests put back what they change.
class GlesGl : public VantrelTest::TGlTest {
protected:
    void SetUp() override {
        TGlTest::SetUp();
        Target = std::make_unique<TTestGlesTarget>(8, 8, true);
    }
    // The program is unbound through the state tracker before it is deleted, so the tracker does
    // not go on naming a dead program. UseStencilTwoSideEXT is static and is set back here in case
    // a test stopped halfway. The target goes before the base fixture is torn down.
    void TearDown() override {
        if (FProgram)
            VantrelTest::GlState().UseProgram(0), glDeleteProgram(FProgram);
        TVantrelContextOpenGLES::UseStencilTwoSideEXT = true;
        Target.reset();
        TGlTest::TearDown();
    }
    TTestGlesContext* Context() { return Target->Context.get(); }

    // Draws the triangles (x, y pairs in clip space) with a program writing AFragment's colours.
    void Draw(const std::vector<float>& ATriangles, const std::string& AFragment) {
        // The program is built on the first call and kept until TearDown. A later call in the same
        // test draws with that first program whatever AFragment it passes, so a test can use only
        // one fragment shader through Draw.
        if (!FProgram)
            FProgram = VantrelTest::BuildProgram(QUAD_VS, AFragment);
        auto& state = VantrelTest::GlState();
        Context()->SetContextSize(0, 0, 8, 8);
        // Depth testing is switched off so that triangles at depth 0 are not rejected by whatever
        // an earlier clear left in the depth buffer.
        state.Disable(GL_DEPTH_TEST);
        state.UseProgram(FProgram);
        // The vertices are read straight from the vector's memory, which the compatibility profile
        // allows with vertex array 0 and no array buffer bound. With a buffer bound, the pointer
        // would be taken as an offset into it.
        state.BindVertexArray(0);
        state.BindBuffer(GL_ARRAY_BUFFER, 0);
        glEnableVertexAttribArray(0);
        glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, ATriangles.data());
        // Two floats make a vertex: the 12 floats of FULL_SCREEN give 6 vertices, or two
        // triangles. The vector only has to live until this call returns.
        glDrawArrays(GL_TRIANGLES, 0, GLsizei(ATriangles.size() / 2));
        glDisableVertexAttribArray(0);
        state.UseProgram(0);
    }

    // The pixel at (x, y) of the bound frame buffer, GL's rows bottom to top, as RGBA.
    static VantrelTest::TRGBA Pixel(int AX, int AY, GLenum ABuffer = GL_COLOR_ATTACHMENT0) {
        // The read buffer is state of the bound frame buffer, so it is pointed at the wanted
        // attachment and then put back to attachment 0 for later reads. The caller must have bound
        // the frame buffer first.
        glReadBuffer(ABuffer);
        VantrelTest::TRGBA pixel{};
        glReadPixels(AX, AY, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel.data());
        glReadBuffer(GL_COLOR_ATTACHMENT0);
        return pixel;
    }

    std::unique_ptr<TTestGlesTarget> Target;
    GLuint FProgram = 0;
};

// Two counter-clockwise triangles that together cover clip space from -1 to 1 on both axes.
const std::vector<float> FULL_SCREEN = {-1, -1, 1, -1, 1, 1, -1, -1, 1, 1, -1, 1};

TEST_F(GlesGl, BatchedStatesLetOffWinOverOn) {
    // Both members of the depth test and depth write pairs are in the set on purpose, each time
    // with On listed first. With both face states present, back faces are culled and clockwise
    // triangles count as front.
    Context()->SetContextStates({S::csZTestOn, S::csZTestOff, S::csZWriteOn, S::csZWriteOff, S::csFrontFace,
                                 S::csBackFace, S::csStencilOn, S::csScissorOff});
    EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));
    GLboolean depthWrite = GL_TRUE;
    glGetBooleanv(GL_DEPTH_WRITEMASK, &depthWrite);
    EXPECT_FALSE(depthWrite);
    EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
    GLint cull = 0, front = 0;
    glGetIntegerv(GL_CULL_FACE_MODE, &cull);
    glGetIntegerv(GL_FRONT_FACE, &front);
    EXPECT_EQ(cull, GL_BACK);
    EXPECT_EQ(front, GL_CW);
    EXPECT_TRUE(glIsEnabled(GL_STENCIL_TEST));
    // The platform recorded every state of the batch.
    EXPECT_TRUE(Context()->CurrentStates().Contains(S::csStencilOn));
    // A pair with neither member stays: blending was not in the set.
    Context()->SetContextState(S::csAlphaBlendOn);
    // Blending was switched on just before, so this batch, which names neither blend state, has
    // something it must leave alone. csAllFace ends culling altogether.
    Context()->SetContextStates({S::csAllFace});
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    EXPECT_FALSE(glIsEnabled(GL_CULL_FACE));
    Context()->SetContextState(S::csZTestOn);
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
    GLint func = 0;
    glGetIntegerv(GL_DEPTH_FUNC, &func);
    // Switching the depth test on also selects the comparison: GL's own default is GL_LESS, so
    // GL_LEQUAL has to come from the context.
    EXPECT_EQ(func, GL_LEQUAL);
    // Blending and stencil were left on by the steps above and would otherwise affect later draws.
    Context()->SetContextStates({S::csAlphaBlendOff, S::csStencilOff});
}

TEST_F(GlesGl, ClearsEachTarget) {
    Context()->BindDefaultBuffer();
    // The colour is packed as alpha, red, green, blue from the top byte down: 0xFF204080 reads
    // back as red 0x20, green 0x40, blue 0x80 and alpha 0xFF.
    Context()->Clear({TClearTarget::Color, TClearTarget::Depth, TClearTarget::Stencil}, 0xFF204080, 0.25f, 7);
    EXPECT_TRUE(VantrelTest::PixelNear(Pixel(3, 3), {0x20, 0x40, 0x80, 0xFF}, 0));
    float depth = 0;
    glReadPixels(3, 3, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
    EXPECT_NEAR(depth, 0.25f, 1e-5f);
    GLint stencil = 0;
    glReadPixels(3, 3, 1, 1, GL_STENCIL_INDEX, GL_INT, &stencil);
    EXPECT_EQ(stencil, 7);

    // The depth mask is written for the clear and put back afterwards.
    glDepthMask(GL_FALSE);
    // glClear obeys the depth mask, so with writing off the buffer would keep its 0.25. Reading
    // 0.75 shows that the mask was opened for the clear, and the query below that it was closed
    // again.
    Context()->ClearEx({TRenderTarget::Depth}, 0, 0.75f, 0);
    glReadPixels(3, 3, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
    EXPECT_NEAR(depth, 0.75f, 1e-5f);
    GLboolean depthWrite = GL_TRUE;
    glGetBooleanv(GL_DEPTH_WRITEMASK, &depthWrite);
    EXPECT_FALSE(depthWrite);
    // Depth writing is switched on again, because a mask left off would block later depth clears
    // made directly through GL.
    glDepthMask(GL_TRUE);

    // This clear takes a draw buffer index and a float colour instead of the packed one; 1.0
    // becomes 255 in the 8-bit target.
    Context()->ClearBufferFloat(0, TAlphaColorF::Create(1, 0, 0, 1));
    EXPECT_TRUE(VantrelTest::PixelNear(Pixel(0, 0), {255, 0, 0, 255}, 0));
    Context()->UnbindDefaultBuffer();
}

TEST_F(GlesGl, DepthClearWithoutDepthBufferClearsNothing) {
    // The last argument leaves out the depth buffer that the fixture's own target has.
    TTestGlesTarget flat(4, 4, false);
    flat.Context->BindDefaultBuffer();
    flat.Context->Clear({TClearTarget::Color}, 0xFF00FF00, 1, 0);
    // The red given here must be ignored. If the missing depth buffer made the call fall through
    // to a colour clear, the green from the line above would be gone.
    flat.Context->Clear({TClearTarget::Depth}, 0xFFFF0000, 1, 0);
    // Pixel reads whichever frame buffer is bound, which here is the one of the flat target and
    // not the fixture's.
    EXPECT_TRUE(VantrelTest::PixelNear(Pixel(1, 1), {0, 255, 0, 255}, 0));
    flat.Context->UnbindDefaultBuffer();
}

TEST_F(GlesGl, CopyToBitsIsUpright) {
    Context()->BindDefaultBuffer();
    Context()->Clear({TClearTarget::Color}, 0xFF0000FF, 1, 0); // blue
    // Clears obey the scissor box, so the second clear turns only row 7 red and the rest stays
    // blue. A frame with one odd row at the top shows at once whether a copy came out upside down.
    VantrelTest::GlState().Enable(GL_SCISSOR_TEST);
    glScissor(0, 7, 8, 1); // GL's top row
    Context()->Clear({TClearTarget::Color}, 0xFFFF0000, 1, 0);
    VantrelTest::GlState().Disable(GL_SCISSOR_TEST);
    Context()->UnbindDefaultBuffer();

    // Both ways of turning GL's bottom-up rows must give the same bytes, so the same copy runs
    // once with each setting of the static switch.
    for (const bool invert : {true, false}) {
        SCOPED_TRACE(invert ? "rows turned by the driver" : "rows turned in a copy");
        TVantrelContextOpenGLES::UsePackInvert = invert;
        // Eight pixels of 4 bytes take 32 bytes, and 12 more make a pitch of 44. The 0xEE fill
        // makes a write into the padding visible.
        const int pitch = 8 * 4 + 12; // padded rows
        std::vector<std::uint8_t> bits(std::size_t(pitch) * 8, 0xEE);
        Context()->CopyToBits(bits.data(), pitch, TRect::Create(0, 0, 8, 8));
        auto pixel = [&](int AX, int AY) {
            std::uint32_t value;
            // The bytes are copied out instead of being read through a cast pointer, which would
            // break the aliasing rules.
            std::memcpy(&value, &bits[std::size_t(AY * pitch + AX * 4)], 4);
            return value;
        };
        EXPECT_EQ(pixel(0, 0), 0xFFFF0000u); // red on top, BGRA bytes
        // The row directly below the red one must be blue already, so exactly one row was red and
        // it was not shifted.
        EXPECT_EQ(pixel(7, 1), 0xFF0000FFu);
        EXPECT_EQ(pixel(5, 7), 0xFF0000FFu);
        // Byte 43 is the last of the first row's 12 padding bytes.
        EXPECT_EQ(bits[std::size_t(pitch - 1)], 0xEE); // padding untouched
        // The read leaves the pack store as it found it.
        GLint invertLeft = -1, rowLength = -1;
        glGetIntegerv(GL_PACK_INVERT_MESA, &invertLeft);
        glGetIntegerv(GL_PACK_ROW_LENGTH, &rowLength);
        EXPECT_EQ(invertLeft, 0);
        EXPECT_EQ(rowLength, 0);
    }
    // The switch is static, so it is set back for the copies below and for other tests.
    TVantrelContextOpenGLES::UsePackInvert = true;

    // Another size is logged and leaves the destination as it was.
    TLogCapture log;
    // A 4x4 destination with 16-byte rows does not match the 8x8 frame. The copy is refused as a
    // whole and not cropped, so all 64 bytes must keep the 0xAB fill.
    std::vector<std::uint8_t> other(4 * 4 * 4, 0xAB);
    Context()->CopyToBits(other.data(), 16, TRect::Create(0, 0, 4, 4));
    EXPECT_TRUE(
        log.Contains("TVantrelContextOpenGLES.DoCopyToBits: context default framebuffer size is not equal "
                     "to destination render size: width=8<>4, height=8<>4"));
    EXPECT_TRUE(std::all_of(other.begin(), other.end(), [](std::uint8_t b) { return b == 0xAB; }));

    TBitmap bitmap;
    Context()->CopyToBitmap(&bitmap, TRect::Create(0, 0, 8, 8));
    TBitmapData data;
    ASSERT_TRUE(bitmap.Map(TMapAccess::Read, data));
    // The bitmap has the same orientation as the raw bits above: the red row is row 0 and blue
    // reaches down to row 7.
    EXPECT_EQ(data.GetPixel(2, 0), 0xFFFF0000u);
    EXPECT_EQ(data.GetPixel(2, 7), 0xFF0000FFu);
    bitmap.Unmap(data);
}

// A bitmap on a GPU canvas takes the copy on the GPU, into its surface texture at the rectangle
// given (top-down, as the frame's rows are turned for a render target); its CPU pixels stay.
TEST_F(GlesGl, CopyToABitmapOnTheGpuCanvasFillsItsSurface) {
    Context()->BindDefaultBuffer();
    Context()->Clear({TClearTarget::Color}, 0xFF0000FF, 1, 0); // blue
    VantrelTest::GlState().Enable(GL_SCISSOR_TEST);
    glScissor(0, 7, 8, 1); // GL's top row red
    Context()->Clear({TClearTarget::Color}, 0xFFFF0000, 1, 0);
    VantrelTest::GlState().Disable(GL_SCISSOR_TEST);
    Context()->UnbindDefaultBuffer();

    TObjectPtr<TVantrelTextureBitmap> bitmap(TVantrelTextureBitmap::Create(8, 8));
    // This static switch sends the copy to the bitmap's surface texture. It is on only around the
    // one call, so other bitmaps in the process are not affected.
    TTextureBitmap::SetCanvasNeedsGPUSurface(true);
    // The rectangle covers columns 2 to 5 and rows 0 to 3 of the 8x8 bitmap.
    Context()->CopyToBitmap(bitmap.get(), TRect::Create(2, 0, 6, 4));
    TTextureBitmap::SetCanvasNeedsGPUSurface(false);
    // The texture exists only if the copy took the GPU path, and the read below needs its handle.
    ASSERT_NE(bitmap->CurrentTexture(), nullptr);
    // The fill is neither of the two colours nor 0, so a read that delivers nothing cannot pass
    // for an untouched surface.
    std::vector<std::uint32_t> surface(64, 0xDEADBEEF);
    VantrelTest::GlState().BindTexture(0, GL_TEXTURE_2D, GLuint(bitmap->CurrentTexture()->Handle()));
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, surface.data());
    VantrelTest::GlState().BindTexture(0, GL_TEXTURE_2D, 0);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    // The constants look swapped beside the clears above: 0xFF0000FF is blue in the packed clear
    // colour, but as RGBA bytes in memory it is FF 00 00 FF, which is red.
    const std::uint32_t red = 0xFF0000FF, blue = 0xFFFF0000; // RGBA bytes read as little-endian words
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            // Rows 0 to 3 of the rectangle are texture rows 7 down to 4. The frame's red top row
            // therefore lands at y 7 and blue at y 4 to 6, while everything outside the rectangle
            // reads 0.
            const bool inside = x >= 2 && x < 6 && y >= 4;
            const std::uint32_t expected = !inside ? 0u : y == 7 ? red : blue;
            EXPECT_EQ(surface[std::size_t(y * 8 + x)], expected) << x << "," << y;
        }
    TBitmapData data;
    ASSERT_TRUE(bitmap->Map(TMapAccess::Read, data));
    EXPECT_EQ(data.GetPixel(3, 0), 0u) << "the CPU pixels stay as they were";
    bitmap->Unmap(data);
}

TEST_F(GlesGl, BlendingPerDrawBuffer) {
    // A second colour texture, so two draw buffers blend differently.
    TObjectPtr<TVantrelTexture> second(TVantrelTexture::Create());
    second->SetSize(8, 8);
    // The texture is to be attached to a frame buffer, so it is styled as a render target before
    // Initialize creates it.
    second->SetStyleEx({TTextureStyle::RenderTarget});
    second->Initialize();
    Context()->BindDefaultBuffer();
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT1, GL_TEXTURE_2D, GLuint(second->Handle()), 0);
    const GLenum buffers[] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1};
    // Shader outputs 0 and 1 go to attachments 0 and 1. The clear below fills both, because
    // glClear writes to every selected draw buffer.
    glDrawBuffers(2, buffers);
    glClearColor(0.5f, 0.5f, 0.5f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);

    Context()->SetBlendingByIndex(0, TBlendSetting::Create(true, befAdd, bfOne, bfOne));
    Context()->SetBlendingByIndex(1, TBlendSetting::Create(true, befMin, bfOne, bfOne));
    EXPECT_EQ(Context()->GetBlendingByIndex(1).Func, befMin);
    // Past the driver's draw buffers: stored disabled, no GL change.
    Context()->SetBlendingByIndex(40, TBlendSetting::Create(true));
    // FMaxDrawBuffers itself is one past the last index that the loop further down visits. The
    // call must be harmless, and the setting read back for that index is disabled although an
    // enabled one was passed.
    Context()->SetBlendingByIndex(TVantrelContext::FMaxDrawBuffers, TBlendSetting::Create(true));
    EXPECT_FALSE(Context()->GetBlendingByIndex(TVantrelContext::FMaxDrawBuffers).Enabled);

    Draw(FULL_SCREEN, R"(#version 430 compatibility
layout(location = 0) out vec4 o0;
layout(location = 1) out vec4 o1;
void main() { o0 = vec4(0.25, 0.25, 0.25, 0.25); o1 = vec4(0.25, 0.25, 0.25, 0.25); })");
    // Adding gives 0.5 + 0.25 = 0.75, about 191 of 255, and alpha 1 + 0.25 is clamped to 255. The
    // minimum on the second buffer gives 0.25, about 64, in all four channels. One shared blend
    // state could not produce both results.
    EXPECT_TRUE(VantrelTest::PixelNear(Pixel(4, 4, GL_COLOR_ATTACHMENT0), {191, 191, 191, 255}, 2));
    EXPECT_TRUE(VantrelTest::PixelNear(Pixel(4, 4, GL_COLOR_ATTACHMENT1), {64, 64, 64, 64}, 2));

    // A disabled global setting switches every draw buffer off.
    Context()->SetGlobalBlending(TBlendSetting::Create(false));
    for (int i = 0; i < TVantrelContext::FMaxDrawBuffers; ++i)
        EXPECT_FALSE(glIsEnabledi(GL_BLEND, GLuint(i))) << i;
    // The global setting also replaces the stored per-buffer ones, so the minimum blending set
    // above is no longer reported as enabled.
    EXPECT_FALSE(Context()->GetBlendingByIndex(1).Enabled);

    // Attachments and draw buffers belong to the frame buffer, so the second texture is detached
    // and the single draw buffer restored while that frame buffer is still bound.
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT1, GL_TEXTURE_2D, 0, 0);
    glDrawBuffers(1, buffers);
    Context()->UnbindDefaultBuffer();
}

TEST_F(GlesGl, TwoSidedStencilOnBothPaths) {
    for (const bool extension : {true, false}) {
        SCOPED_TRACE(extension ? "EXT entry point" : "core entry points");
        TVantrelContextOpenGLES::UseStencilTwoSideEXT = extension;
        Context()->BindDefaultBuffer();
        // The stencil starts at 0 in each round, so the second path cannot pass on values left by
        // the first.
        Context()->Clear({TClearTarget::Color, TClearTarget::Stencil}, 0xFF000000, 1, 0);
        // Culling has to be off, or the half facing away would be discarded before it reached its
        // stencil operation.
        Context()->SetContextStates({S::csStencilOn, S::csAllFace, S::csZTestOff});
        Context()->SetStencilFunc(TStencilFunc::Always, 0, 0xFF);
        // The last operation of each triple applies when the fragment passes: front faces add 1
        // and back faces invert. Starting from 0 within 8 bits, that gives 1 on the left and 255
        // on the right.
        Context()->SetTwoSidedRendering(TStencilOpEx::Keep, TStencilOpEx::Keep, TStencilOpEx::Increase,
                                        TStencilOpEx::Keep, TStencilOpEx::Keep, TStencilOpEx::Invert, 0xFF,
                                        0xFF);
        // Left half counter-clockwise (front facing), right half clockwise (back facing).
        glFrontFace(GL_CCW);
        Draw({-1, -1, 0, -1, 0, 1, -1, -1, 0, 1, -1, 1, 0, -1, 0, 1, 1, 1, 0, -1, 1, 1, 1, -1},
             "#version 430 compatibility\nout vec4 o; void main() { o = vec4(1.0); }");
        GLint left = -1, right = -1;
        // Clip x 0 falls between columns 3 and 4, so column 1 lies in the front-facing half and
        // column 6 in the back-facing one.
        glReadPixels(1, 4, 1, 1, GL_STENCIL_INDEX, GL_INT, &left);
        glReadPixels(6, 4, 1, 1, GL_STENCIL_INDEX, GL_INT, &right);
        EXPECT_EQ(left, 1);
        EXPECT_EQ(right, 255);
        Context()->SetContextStates({S::csStencilOff});
        // The extension has an enable of its own, apart from GL_STENCIL_TEST, which would stay on
        // after csStencilOff. Without the extension the name is unknown to GL and would raise an
        // error.
        if (VantrelTest::GlState().Capabilities().Extensions.StencilTwoSideEXT)
            VantrelTest::GlState().Disable(GL_STENCIL_TEST_TWO_SIDE_EXT);
        // Stencil clears obey the write mask, so it is left fully open for the next round.
        glStencilMask(0xFF);
        Context()->UnbindDefaultBuffer();
    }
}

TEST_F(GlesGl, ScreenRectangleFillsTheViewport) {
    Context()->BindDefaultBuffer();
    Context()->SetContextSize(0, 0, 8, 8);
    Context()->Clear({TClearTarget::Color}, 0xFF000000, 1, 0);
    Context()->SetContextStates({S::csZTestOff, S::csAllFace, S::csAlphaBlendOff});
    // No program is bound beforehand, so the rectangle cannot depend on one that an earlier draw
    // left behind.
    VantrelTest::GlState().UseProgram(0);
    Context()->DrawScreenRectangle(TAlphaColorF::Create(1, 0, 0, 1));
    EXPECT_TRUE(VantrelTest::PixelNear(Pixel(0, 0), {255, 0, 0, 255}, 0));
    // Together with (0, 0) this is the opposite corner, so the rectangle reaches both ends of the
    // 8x8 viewport.
    EXPECT_TRUE(VantrelTest::PixelNear(Pixel(7, 7), {255, 0, 0, 255}, 0));
    TVantrelContextSize size;
    Context()->GetContextSize(size);
    EXPECT_EQ(size, (TVantrelContextSize{0, 0, 8, 8}));
    Context()->UnbindDefaultBuffer();
}

TEST_F(GlesGl, ImageTextureWrittenByDrawReadsBackAfterBarrier) {
    TObjectPtr<TVantrelTextureBitmap> volume(TVantrelTextureBitmap::Create());
    // Kind, formats and size are set between BeginSetup and EndSetup, and the texture is taken
    // from the bitmap only after that.
    volume->BeginSetup();
    volume->SetKind(TVantrelTextureKind::ImageTexture3D);
    volume->SetComponents(TPixelFormatEx::RGBA8);
    volume->SetFormat(TPixelFormatEx::RGBA);
    volume->Set3DSize(8, 8, 2);
    volume->EndSetup();
    TVantrelTexture* texture = volume->VantrelTexture();
    // The layered flag is GL_TRUE so that the shader can address both slices. With GL_FALSE it
    // would see a single slice and could not choose slice 1.
    glBindImageTexture(0, GLuint(texture->Handle()), 0, GL_TRUE, 0, GL_WRITE_ONLY, GL_RGBA8);
    Context()->BindDefaultBuffer();
    Context()->SetContextSize(0, 0, 8, 8);
    // The draw serves only to run one fragment for each of the 64 pixels; the result lies in the
    // image store and not in the colour written.
    Draw(FULL_SCREEN, R"(#version 430 compatibility
layout(binding = 0, rgba8) writeonly uniform image3D u_Volume;
out vec4 o;
void main() {
  ivec2 p = ivec2(gl_FragCoord.xy);
  imageStore(u_Volume, ivec3(p, 1), vec4(float(p.x) / 8.0, float(p.y) / 8.0, 1.0, 1.0));
  o = vec4(0.0);
})");
    Context()->UnbindDefaultBuffer();
    // Image stores are not ordered with later reads by themselves. The barrier has to come between
    // the draw and the read-back, or the read could return old texels.
    Context()->SetMemoryBarrierBits({TMemoryBarrierFlag::TextureUpdateBarrierBit});
    glBindImageTexture(0, 0, 0, GL_FALSE, 0, GL_READ_ONLY, GL_RGBA8);
    std::vector<std::uint8_t> bytes;
    std::int64_t size = 0;
    texture->RequestTextureData(bytes, size, 0);
    ASSERT_EQ(size, 8 * 8 * 2 * 4);
    // Slice 0 takes 64 texels, so the index is 64 + 24 + 4 = 92 and the byte offset 368. The
    // shader stored 4/8 and 3/8 there, about 128 and 96 of 255.
    const std::size_t at = std::size_t(64 + 3 * 8 + 4) * 4; // slice 1, x 4, y 3
    EXPECT_NEAR(bytes[at], 128, 1);
    EXPECT_NEAR(bytes[at + 1], 96, 1);
    EXPECT_EQ(bytes[at + 2], 255);
}

TEST_F(GlesGl, FixedFunctionStateReachesGl) {
    Context()->SetPolygonOffsetFill(pofOffsetFillOn, 2.0f, 3.0f);
    EXPECT_TRUE(glIsEnabled(GL_POLYGON_OFFSET_FILL));
    GLfloat factor = 0, units = 0;
    glGetFloatv(GL_POLYGON_OFFSET_FACTOR, &factor);
    glGetFloatv(GL_POLYGON_OFFSET_UNITS, &units);
    EXPECT_EQ(factor, 2.0f);
    EXPECT_EQ(units, 3.0f);
    Context()->SetPolygonOffsetFill(pofOffsetFillOff, 0, 0);
    EXPECT_FALSE(glIsEnabled(GL_POLYGON_OFFSET_FILL));

    // The set replaces the previous one: targets not named are switched off, and an empty set
    // switches line smoothing off again.
    Context()->SetSmoothMode({TSmoothTargets{stLines}});
    EXPECT_TRUE(glIsEnabled(GL_LINE_SMOOTH));
    EXPECT_FALSE(glIsEnabled(GL_POINT_SMOOTH));
    EXPECT_FALSE(glIsEnabled(GL_POLYGON_SMOOTH));
    EXPECT_EQ(Context()->SmoothTargets(), TSmoothTargets{stLines});
    Context()->SetSmoothMode({});
    EXPECT_FALSE(glIsEnabled(GL_LINE_SMOOTH));

    Context()->SetPointSprites(true);
    EXPECT_TRUE(glIsEnabled(GL_POINT_SPRITE));
    EXPECT_TRUE(glIsEnabled(GL_PROGRAM_POINT_SIZE));
    GLfloat sizeMax = 0, threshold = 0;
    GLint origin = 0;
    glGetFloatv(GL_POINT_SIZE_MAX, &sizeMax);
    glGetFloatv(GL_POINT_FADE_THRESHOLD_SIZE, &threshold);
    glGetIntegerv(GL_POINT_SPRITE_COORD_ORIGIN, &origin);
    // GL's own default for the fade threshold is 1, so the 5 read here was written by
    // SetPointSprites.
    EXPECT_EQ(sizeMax, 512.0f);
    EXPECT_EQ(threshold, 5.0f);
    EXPECT_EQ(origin, GL_UPPER_LEFT);
    Context()->SetPointSprites(false);
    EXPECT_FALSE(glIsEnabled(GL_POINT_SPRITE));
    // Program point size is switched off by hand so that it does not stay on for other tests.
    VantrelTest::GlState().Disable(GL_PROGRAM_POINT_SIZE);

    Context()->SetFlatShading();
    GLint shade = 0;
    glGetIntegerv(GL_SHADE_MODEL, &shade);
    EXPECT_EQ(shade, GL_FLAT);
    Context()->SetSmoothShading();
    glGetIntegerv(GL_SHADE_MODEL, &shade);
    EXPECT_EQ(shade, GL_SMOOTH);

    // The orthographic projection multiplies the current matrix.
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    // BeginOrtho multiplies instead of loading, so starting from the identity makes the matrix
    // read back equal to the projection itself.
    glLoadIdentity();
    Context()->BeginOrtho(TOrthographicData::Create(0, 0, 4, 2, -1, 1));
    GLfloat m[16];
    glGetFloatv(GL_PROJECTION_MATRIX, m);
    // GL returns the matrix column by column, so elements 0 and 5 are the x and y scales: 2 / (4 -
    // 0) = 0.5 and 2 / (0 - 2) = -1.
    EXPECT_FLOAT_EQ(m[0], 0.5f);  // 2 / (right - left)
    EXPECT_FLOAT_EQ(m[5], -1.0f); // 2 / (top - bottom), top 0 above bottom 2
    Context()->EndOrtho();
    glPopMatrix();
    // Model-view is GL's default matrix mode, which later fixed-function calls expect.
    glMatrixMode(GL_MODELVIEW);
}

TEST_F(GlesGl, CapabilitiesComeFromTheDriver) {
    GLint size = 0, draw = 0, units = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &size);
    glGetIntegerv(GL_MAX_DRAW_BUFFERS, &draw);
    glGetIntegerv(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS, &units);
    EXPECT_EQ(TVantrelContext::MaxTextureSize(), size);
    EXPECT_EQ(TVantrelContext::MaxDrawBuffers(), draw);
    EXPECT_EQ(TVantrelContext::PlatformClass()->PlatformTextureUnitCount(), units);
    EXPECT_EQ(TVantrelContext::GetVendorName(), reinterpret_cast<const char*>(glGetString(GL_VENDOR)));
    EXPECT_FALSE(TVantrelContext::HasAnyErrors());
    // GL does not know this value and records GL_INVALID_ENUM, 0x500. The check just before makes
    // sure that no older error is mistaken for it.
    glEnable(0xDEAD);
    std::uint64_t error = 0;
    EXPECT_TRUE(TVantrelContext::HasAnyErrors(error));
    EXPECT_EQ(error, 0x500u);
    // The flags are combined by OR: 0x1 for vertex attributes and 0x2000 for shader storage make
    // 0x2001.
    EXPECT_EQ(Context()->GetMemoryBarrierValue({TMemoryBarrierFlag::VertexAttribArrayBarrierBit,
                                                TMemoryBarrierFlag::ShaderStorageBarrierBit}),
              0x2001u);
}

TEST_F(GlesGl, PixelStateFitsTheRows) {
    struct TCase {
        int Width, Bytes, Pitch;
        int Alignment, RowLength;
    };
    // Five 3-byte pixels take 15 bytes. A pitch of 16 is no whole number of such pixels but is
    // what alignment 4 rounds 15 up to, while 32 bytes of 4-byte pixels are expressed as a row
    // length of 8. A pitch of 0 means tight rows.
    const TCase cases[] = {
        {5, 3, 0, 1, 0},   // tight
        {5, 3, 15, 1, 0},  // tight, said so
        {5, 3, 16, 4, 0},  // 3-byte pixels in rows padded to 4
        {5, 4, 32, 1, 8},  // a wider bitmap's rows
        {5, 1, 10, 1, 10}, // one-byte pixels, wider rows
    };
    for (const TCase& c : cases) {
        TVantrelContext::SetPixelState(c.Width, 4, 0, c.Bytes, c.Pitch);
        GLint alignment = 0, rowLength = -1;
        glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
        glGetIntegerv(GL_UNPACK_ROW_LENGTH, &rowLength);
        // The state is undone before anything is checked, so a failed expectation does not leave
        // it behind for later uploads.
        TVantrelContext::UnsetPixelState();
        EXPECT_EQ(alignment, c.Alignment) << c.Pitch;
        EXPECT_EQ(rowLength, c.RowLength) << c.Pitch;
        glGetIntegerv(GL_UNPACK_ROW_LENGTH, &rowLength);
        EXPECT_EQ(rowLength, 0);
    }
}

} // namespace
