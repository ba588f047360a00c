// Frame buffers, buffer objects and mesh buffer sets on the GL context.
#include "GlFixture.h"
#include "GlesContext.h"

#include "lib/context/Vantrel.Context.Buffers.OpenGL.h"
#include "lib/context/Vantrel.Context.FrameCompression.h"
#include "lib/context/Vantrel.Context.GLES.h"
#include "platform/runtime/Platform.Log.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace Vantrel;
using namespace Platform;
using R = TRenderTarget;
using C = TMeshBufferComponent;

namespace {

class BuffersGl : public VantrelTest::TGlTest {
protected:
    void SetUp() override {
        // The base class prepares first; the context class is registered on top of that.
        TGlTest::SetUp();
        VantrelTest::RegisterTestGlesContext();
    }

    // Makes a square texture ready to be attached. AComponents is the stored format, while AFormat
    // and AType describe the pixel data; all of them and the render target style are set before
    // Initialize. The caller keeps the returned pointer for as long as the texture is attached,
    // because the frame buffer is given the bare object.
    static TObjectPtr<TVantrelTexture> MakeTarget(TPixelFormatEx AComponents, TPixelFormatEx AFormat,
                                                  TVantrelTextureDataType AType, int ASize = 4) {
        TObjectPtr<TVantrelTexture> texture(TVantrelTexture::Create());
        texture->SetComponents(AComponents);
        texture->SetFormat(AFormat);
        texture->SetDataType(AType);
        texture->SetSize(ASize, ASize);
        texture->SetStyleEx({TTextureStyle::RenderTarget});
        texture->Initialize();
        return texture;
    }

    // Returns the attachment that shader output AIndex is written to. GL keeps this list per frame
    // buffer, so the answer belongs to the one bound at the time of the call, and a test must ask
    // between Bind and Unbind.
    static GLint DrawBuffer(int AIndex) {
        GLint value = 0;
        glGetIntegerv(GL_DRAW_BUFFER0 + GLenum(AIndex), &value);
        return value;
    }

    // Asks GL itself and not the engine's own record, so a difference between the two shows. Zero
    // is the default frame buffer.
    static GLint BoundFramebuffer() {
        GLint value = 0;
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &value);
        return value;
    }
};

TEST_F(BuffersGl, GBufferFormatsMakeACompleteFrameBufferClearedPerTarget) {
    struct TCase {
        TPixelFormatEx Components, Format;
        TVantrelTextureDataType Type;
        R Target;
    };
    // The forward renderer's six targets: colour, normals, positions, material, emission, extra.
    const TCase cases[] = {
        {TPixelFormatEx::RGBA8, TPixelFormatEx::RGBA, dtUnsignedByte, R::Color_0},
        {TPixelFormatEx::RGBA16F, TPixelFormatEx::RGBA, dtHalfFloat, R::Color_1},
        {TPixelFormatEx::RGBA32F, TPixelFormatEx::RGBA, dtFloat, R::Color_2},
        {TPixelFormatEx::RG16F, TPixelFormatEx::RG, dtHalfFloat, R::Color_3},
        {TPixelFormatEx::R32F, TPixelFormatEx::R, dtFloat, R::Color_4},
        {TPixelFormatEx::RGB10_A2, TPixelFormatEx::RGBA, dtUnsignedInt, R::Color_5},
    };
    VantrelTest::TTestGlesTarget target(4, 4, true);
    auto frameBuffer = TFrameBufferObject::Create(target.Context.get());
    std::vector<TObjectPtr<TVantrelTexture>> textures;
    TRenderTargets targets;
    // The vector keeps the textures alive until the data has been read back; the frame buffer gets
    // bare pointers.
    for (const TCase& c : cases) {
        textures.push_back(MakeTarget(c.Components, c.Format, c.Type));
        frameBuffer->AttachTexture(target.Context.get(), textures.back().get(), c.Target);
        targets.Include(c.Target);
    }
    // Has the size of the 4 by 4 colour textures, so that all attachments cover the same area.
    frameBuffer->CreateDepthBuffer(4, 4);
    EXPECT_EQ(frameBuffer->Textures()->Count(), 6);
    frameBuffer->Bind(target.Context.get());
    EXPECT_TRUE(frameBuffer->Check());
    // Depth belongs to the set but takes no place in the draw buffer list, which holds the six
    // colour attachments in order.
    frameBuffer->Prepare(targets + TRenderTargets{R::Depth});
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(DrawBuffer(i), GLint(GL_COLOR_ATTACHMENT0 + i)) << i;
    frameBuffer->Clear(targets + TRenderTargets{R::Depth}, TAlphaColorF::Create(0.25f, 0.5f, 0.75f, 1.0f),
                       0.5f, 0, false);
    // Ends the drawing into the textures before their contents are read back.
    frameBuffer->Unbind(target.Context.get());
    for (std::size_t i = 0; i < textures.size(); ++i) {
        std::vector<std::uint8_t> bytes;
        std::int64_t size = 0;
        textures[i]->RequestTextureData(bytes, size, 0);
        ASSERT_GT(size, 0);
        // Values are compared for the 32-bit float and byte targets. Both float formats begin with
        // red, so the first four bytes are 0.25. The half float and packed targets are checked for
        // having data.
        if (cases[i].Type == dtFloat) {
            float first;
            // Copied because a byte vector may not be read through a float pointer.
            std::memcpy(&first, bytes.data(), 4);
            EXPECT_FLOAT_EQ(first, 0.25f) << i;
        } else if (cases[i].Type == dtUnsignedByte) {
            // 0.25 * 255 is 63.75; the tolerance of 1 leaves the rounding to the driver.
            EXPECT_NEAR(bytes[0], 64, 1) << i;
        }
    }
}

TEST_F(BuffersGl, AttachingPastTheDriversAttachmentsRaises) {
    VantrelTest::TTestGlesTarget target(4, 4, false);
    const int attachments = VantrelTest::GlState().Capabilities().Limits.MaxColorAttachments;
    // The test needs a colour target past the driver's last one, and with 16 or more attachments
    // there is none to name.
    if (attachments >= 16)
        GTEST_SKIP() << "the driver has every colour attachment";
    auto frameBuffer = TFrameBufferObject::Create(target.Context.get());
    auto texture = MakeTarget(TPixelFormatEx::RGBA8, TPixelFormatEx::RGBA, dtUnsignedByte);
    // Two enum values come before Color_0. With 8 attachments the usable targets are Color_0 to
    // Color_7, and 8 + 2 gives Color_8, the first one out of range.
    const auto beyond = static_cast<R>(attachments + 2); // Color_n with n = attachments
    try {
        frameBuffer->AttachTexture(target.Context.get(), texture.get(), beyond);
        FAIL() << "no error";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "failed to attach texture to FBO - not enough attachments available");
    }
    // Depth uses no colour attachment, so the limit does not apply to it.
    EXPECT_NO_THROW(frameBuffer->CheckMaxAttachments(R::Depth));
    // The refusal comes before anything is recorded: the list is as empty as it was.
    EXPECT_EQ(frameBuffer->Textures()->Count(), 0);
}

TEST_F(BuffersGl, NestedBindsRestoreTheOuterFrameBuffer) {
    VantrelTest::TTestGlesTarget target(4, 4, false);
    auto outer = TFrameBufferObject::Create(target.Context.get());
    auto inner = TFrameBufferObject::Create(target.Context.get());
    auto t1 = MakeTarget(TPixelFormatEx::RGBA8, TPixelFormatEx::RGBA, dtUnsignedByte);
    auto t2 = MakeTarget(TPixelFormatEx::RGBA8, TPixelFormatEx::RGBA, dtUnsignedByte);
    outer->AttachTexture(target.Context.get(), t1.get(), R::Color_0);
    inner->AttachTexture(target.Context.get(), t2.get(), R::Color_0);
    // The nest has to unwind both ways: through the engine context, and with nullptr, where no
    // context is passed that could remember the outer frame buffer.
    for (TContext3D* context :
         {static_cast<TContext3D*>(target.Context.get()), static_cast<TContext3D*>(nullptr)}) {
        SCOPED_TRACE(context ? "engine context" : "no context");
        outer->Bind(context);
        inner->Bind(context);
        EXPECT_EQ(BoundFramebuffer(), GLint(inner->Handle()));
        // Attaching binds and unbinds the frame buffer inside the nest.
        auto t3 = MakeTarget(TPixelFormatEx::RGBA8, TPixelFormatEx::RGBA, dtUnsignedByte);
        // Uses the engine context in both rounds, so in the second one the attach goes through a
        // context that did not make the surrounding binds.
        inner->AttachTexture(target.Context.get(), t3.get(), R::Color_1);
        EXPECT_EQ(BoundFramebuffer(), GLint(inner->Handle()));
        inner->Unbind(context);
        EXPECT_EQ(BoundFramebuffer(), GLint(outer->Handle()));
        outer->Unbind(context);
        EXPECT_EQ(BoundFramebuffer(), 0);
        // t3 is released at the end of this round. It has to leave the frame buffer first, or
        // inner would keep a texture that is gone, and Color_1 would be taken in the next round.
        inner->DetachTexture(t3.get());
    }
    // An invalid frame buffer neither binds nor pushes.
    TFrameBufferObject* before = target.Context->GetCurrentlyBoundBuffer();
    // Destroying the GL object makes inner invalid. If Bind still pushed it, the context would
    // report a frame buffer that GL does not have bound.
    inner->DoDestroyBuffer();
    inner->Bind(target.Context.get());
    EXPECT_EQ(target.Context->GetCurrentlyBoundBuffer(), before);
}

TEST_F(BuffersGl, PrepareAndClearPerDrawBuffer) {
    VantrelTest::TTestGlesTarget target(4, 4, false);
    auto frameBuffer = TFrameBufferObject::Create(target.Context.get());
    std::vector<TObjectPtr<TVantrelTexture>> textures;
    for (const R slot : {R::Color_0, R::Color_1, R::Color_2, R::Color_3}) {
        textures.push_back(MakeTarget(TPixelFormatEx::RGBA8, TPixelFormatEx::RGBA, dtUnsignedByte));
        frameBuffer->AttachTexture(target.Context.get(), textures.back().get(), slot);
    }
    frameBuffer->Bind(target.Context.get());
    // Colour targets are packed without gaps: Color_0 goes to draw buffer 0 and Color_2 to draw
    // buffer 1. Depth, listed between them, uses up no place, and what is left over is GL_NONE.
    frameBuffer->Prepare({R::Color_0, R::Depth, R::Color_2});
    EXPECT_EQ(DrawBuffer(0), GL_COLOR_ATTACHMENT0);
    EXPECT_EQ(DrawBuffer(1), GL_COLOR_ATTACHMENT2);
    EXPECT_EQ(DrawBuffer(2), GL_NONE);
    // A muted target keeps its place bound to nothing, so the targets after it keep their numbers.
    frameBuffer->Prepare({R::Color_0, R::Color_2}, {R::Color_1, R::Color_3});
    EXPECT_EQ(DrawBuffer(0), GL_COLOR_ATTACHMENT0);
    EXPECT_EQ(DrawBuffer(1), GL_NONE);
    EXPECT_EQ(DrawBuffer(2), GL_COLOR_ATTACHMENT2);
    EXPECT_EQ(DrawBuffer(3), GL_NONE);

    // Selects all four again, because a target outside the list could not be cleared by its draw
    // buffer.
    frameBuffer->Prepare({R::Color_0, R::Color_1, R::Color_2, R::Color_3});
    // With false as the last argument the clear touches Color_3 alone and leaves the prepared list
    // in force for the drawing that follows.
    frameBuffer->Clear(R::Color_3, TAlphaColorF::Create(1, 0, 0, 1), 1, 0, false);
    EXPECT_EQ(DrawBuffer(3), GL_COLOR_ATTACHMENT3); // the list stays
    // With true the list is replaced by the cleared target: Color_1 moves to draw buffer 0 and the
    // others are switched off until the next Prepare.
    frameBuffer->Clear(R::Color_1, TAlphaColorF::Create(0, 1, 0, 1), 1, 0, true);
    EXPECT_EQ(DrawBuffer(0), GL_COLOR_ATTACHMENT1);
    EXPECT_EQ(DrawBuffer(1), GL_NONE);
    frameBuffer->Unbind(target.Context.get());
    // Returns the first pixel, which in RGBA8 is the first four bytes.
    auto first = [](TVantrelTexture* ATexture) {
        std::vector<std::uint8_t> bytes;
        std::int64_t size = 0;
        ATexture->RequestTextureData(bytes, size, 0);
        return VantrelTest::TRGBA{bytes[0], bytes[1], bytes[2], bytes[3]};
    };
    // No tolerance is needed, since 0 and 1 convert to exactly 0 and 255.
    EXPECT_TRUE(VantrelTest::PixelNear(first(textures[3].get()), {255, 0, 0, 255}, 0));
    EXPECT_TRUE(VantrelTest::PixelNear(first(textures[1].get()), {0, 255, 0, 255}, 0));

    // Attaching again to the same target is no change; the first target holding a texture goes.
    frameBuffer->AttachTexture(target.Context.get(), textures[0].get(), R::Color_0);
    frameBuffer->AttachTexture(target.Context.get(), textures[0].get(), R::Color_5);
    // The texture now sits at Color_0 and Color_5. One call frees Color_0; the entry at Color_5
    // would need a second call.
    frameBuffer->DetachTexture(textures[0].get());
    EXPECT_EQ(frameBuffer->GetTextureByRenderTarget(R::Color_0), nullptr);
    EXPECT_EQ(frameBuffer->GetTextureByRenderTarget(R::Color_5), textures[0].get());
}

TEST_F(BuffersGl, FrameBufferWithoutTexturesIsIncompleteWithoutRaising) {
    VantrelTest::TTestGlesTarget target(4, 4, false);
    auto frameBuffer = TFrameBufferObject::Create(target.Context.get());
    frameBuffer->Bind(target.Context.get());
    // The missing attachments come back as a plain false, so a caller has to look at the result
    // and cannot wait for an exception.
    EXPECT_FALSE(frameBuffer->Check());
    frameBuffer->Unbind(target.Context.get());
    // Render buffers alone pass their own checks; a resize keeps them.
    frameBuffer->Resize(8, 8);
    EXPECT_NE(frameBuffer->RenderBuf(), 0u);
    EXPECT_NE(frameBuffer->DepthBuf(), 0u);
    EXPECT_EQ(frameBuffer->Size(), (TPoint{8, 8}));
}

TEST_F(BuffersGl, BufferObjectUploadsAndChecksItsBinding) {
    auto buffer = TBufferObject::Create(TBufferUsage::StaticDraw, TBufferBindingTarget::Array);
    const std::vector<std::uint8_t> data = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    // Data goes to the buffer bound at the target, so pushing before Bind is refused instead of
    // landing in another buffer.
    EXPECT_THROW(buffer->Push(data.data(), 9), Exception);
    EXPECT_EQ(buffer->Bind(), 0);
    try {
        buffer->Bind();
        // By default FAIL returns from the test and does not throw, so the catch below cannot take
        // it for the expected error.
        FAIL() << "bound twice";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "failed to bind - buffer object already bound");
    }
    buffer->Push(data.data(), 9);
    std::vector<std::uint8_t> back(9);
    // Can read through GL_ARRAY_BUFFER because the object is still bound to that target.
    glGetBufferSubData(GL_ARRAY_BUFFER, 0, 9, back.data());
    EXPECT_EQ(back, data);
    // Clears the contents and not the GL storage: nine bytes can still be read and all are zero,
    // while Size() already reports 0.
    buffer->Clear();
    glGetBufferSubData(GL_ARRAY_BUFFER, 0, 9, back.data());
    EXPECT_EQ(back, std::vector<std::uint8_t>(9, 0));
    EXPECT_EQ(buffer->Size(), 0);
    buffer->Unbind();
    try {
        buffer->Unbind();
        FAIL() << "unbound twice";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "failed to unbind - buffer object not bound");
    }
    EXPECT_EQ(BufferUsageToValue(TBufferUsage::DynamicCopy), GLenum(GL_DYNAMIC_COPY));
    EXPECT_EQ(BufferBindingTargetToValue(TBufferBindingTarget::Uniform), GLenum(GL_UNIFORM_BUFFER));
    // A value outside the enumeration converts to 0 and does not raise.
    EXPECT_EQ(BufferAccessModeToValue(static_cast<TBufferAccessMode>(9)), 0u);
}

// Every attribute with distinct values, so a wrong offset shows.
TVertexBuffer AllAttributes(int ACount) {
    TVertexFormats all;
    for (int i = 0; i < VertexFormatCount; ++i)
        all.Include(static_cast<TVertexFormat>(i));
    TVertexBuffer buffer(all, ACount);
    for (int i = 0; i < ACount; ++i) {
        const float f = float(i) + 0.125f;
        buffer.SetVertex(i, {f, 2 * f, 3 * f});
        buffer.SetNormal(i, {4 * f, 5 * f, 6 * f});
        buffer.SetBiNormal(i, {7 * f, 8 * f, 9 * f});
        buffer.SetTangent(i, {10 * f, 11 * f, 12 * f});
        for (int set = 0; set < 4; ++set) {
            buffer.SetTexCoord(set, i, {f + float(set), -f});
            // The set takes the low four bits and the vertex the bits above: vertex 2 in set 3
            // gives 2 * 16 + 3 = 35. Even 20000 vertices stay below the alpha byte.
            buffer.SetColor(set, i, 0xFF000000u | std::uint32_t(i * 16 + set));
            buffer.SetColorF(set, i, TAlphaColorF::Create(0.5f, float(set) / 4, 0, 1));
        }
    }
    return buffer;
}

// Binds and unbinds by itself, so the buffer must come in unbound: a second Bind raises. It reads
// through GL_ARRAY_BUFFER and therefore suits vertex data only.
std::vector<std::uint8_t> ReadBuffer(TBufferObject* ABuffer) {
    ABuffer->Bind();
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(ABuffer->Size()));
    glGetBufferSubData(GL_ARRAY_BUFFER, 0, GLsizeiptr(bytes.size()), bytes.data());
    ABuffer->Unbind();
    return bytes;
}

TEST_F(BuffersGl, MeshBufferSetKeepsEveryAttribute) {
    const TVertexBuffer vertices = AllAttributes(5);
    TMeshBufferObject set;
    EXPECT_FALSE(set.ComponentAvailable(C::Vertex));
    // Relies on the mesh buffer components having the same numbers as the vertex formats from 0 to
    // VertexFormatCount - 1. A change to one enumeration has to be made in the other.
    for (int i = 0; i < VertexFormatCount; ++i) {
        const auto component = static_cast<C>(i);
        set.PushData(component, &vertices);
        // The compression's source stream holds the same single attribute, packed without the
        // others, and so serves as the expected content.
        const auto expected =
            TAnimationFrameCompression::GetSourceStream(static_cast<TVertexFormat>(i), &vertices);
        const auto back = ReadBuffer(set.GetComponent(component));
        EXPECT_EQ(back,
                  std::vector<std::uint8_t>(expected->Memory(), expected->Memory() + expected->GetSize()))
            << "component " << i;
    }
    // All is the vertex buffer as it stands with its attributes together, so the sizes must be
    // equal.
    set.PushData(C::All, &vertices);
    EXPECT_EQ(set.GetComponent(C::All)->Size(), std::int64_t(vertices.Size()));
    try {
        // A vertex buffer holds no indices. They go in through the overload that takes a pointer
        // and a byte count, used further down.
        set.PushData(C::Indices, &vertices);
        FAIL() << "no error";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "failed to push index data to mesh buffer object");
    }
    try {
        // Pushing data is not enough for the static calls; a static buffer has to be assigned
        // first.
        set.BindStaticIndices();
        FAIL() << "no error";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "failed to bind indices - static buffer not assigned");
    }
    // Its own static buffer: its indices and vertex data are drawn.
    const std::uint16_t indices[] = {0, 1, 2};
    set.PushData(C::Indices, indices, sizeof indices);
    set.SetStaticBuffer(&set);
    // The result is a size in bytes, not a number of indices: three 16-bit indices make 6.
    EXPECT_EQ(set.BindStaticIndices(), 6);
    // Each bind is paired with its unbind, because a buffer object refuses to be bound twice.
    set.UnbindStaticIndices();
    EXPECT_EQ(set.BindStaticVertices(), std::int64_t(vertices.Size()));
    set.UnbindStaticVertices();
}

TEST_F(BuffersGl, CompressedFramesInflateToTheirBytes) {
    const TVertexBuffer vertices = AllAttributes(20000); // several chunks of vertex data
    // Declared before the frame that is constructed with its address, so it is destroyed after it.
    TMeshBufferObject mesh;
    TMeshBufferObject frame(&mesh);
    const auto packed = TAnimationFrameCompression::GetSourceStream(TVertexFormat::Vertex, &vertices);
    // The last argument is the unpacked size. It is left out for the whole vertex data below,
    // which still has to inflate to its full length.
    frame.SetCompressed(C::Vertex, TAnimationFrameCompression::Compress(TVertexFormat::Vertex, &vertices),
                        packed->GetSize());
    frame.SetCompressed(
        C::All, TAnimationFrameCompression::Compress(vertices.Buffer(), std::int64_t(vertices.Size())));
    EXPECT_TRUE(frame.GetIsCompressed(C::Vertex));
    // Availability speaks of buffer objects. A component that exists only as a compressed stream
    // has to be asked for with GetIsCompressed.
    EXPECT_FALSE(frame.ComponentAvailable(C::Vertex));
    const auto positions = frame.Decompress(C::Vertex);
    // The stream comes back rewound, ready to be read from its first byte.
    EXPECT_EQ(positions->GetPosition(), 0);
    // Fatal, because memcmp below reads this many bytes from both streams.
    ASSERT_EQ(positions->GetSize(), packed->GetSize());
    EXPECT_EQ(std::memcmp(positions->Memory(), packed->Memory(), std::size_t(packed->GetSize())), 0);
    EXPECT_EQ(frame.Decompress(C::All)->GetSize(), std::int64_t(vertices.Size()));

    // A damaged frame raises instead of handing out garbage.
    auto damaged = std::make_unique<TMemoryStream>();
    auto* good = frame.GetCompressed(C::Vertex);
    // Keeps the first third of the stream while the full unpacked size is still announced. The
    // copy must come before SetCompressed, which replaces the stream that good points to.
    damaged->WriteBuffer(good->Memory(), good->GetSize() / 3);
    frame.SetCompressed(C::Vertex, std::move(damaged), packed->GetSize());
    EXPECT_THROW(frame.Decompress(C::Vertex), EFrameCompressionError);
    // A component that was never given a stream raises as well and does not return an empty one.
    EXPECT_THROW(frame.Decompress(C::Normal), Exception);

    // What the draw path asks of a set follows its streams and buffers as they go.
    frame.SetCompressed(C::Vertex, nullptr);
    EXPECT_FALSE(frame.GetIsCompressed(C::Vertex));
    EXPECT_TRUE(frame.GetIsCompressed(C::All));
    // Asking for a missing component creates its buffer object, so it counts as available before
    // any data is pushed. Later calls return the same object.
    TBufferObject* made = frame.GetComponent(C::Indices);
    EXPECT_TRUE(frame.ComponentAvailable(C::Indices));
    EXPECT_EQ(frame.GetComponent(C::Indices), made);
    // Drops streams and buffer objects alike, so the pointer in made must not be used after this.
    frame.ClearAll();
    EXPECT_FALSE(frame.GetIsCompressed(C::All));
    EXPECT_FALSE(frame.ComponentAvailable(C::Indices));
    // The count is one past the last component and must be answered with false, not looked up.
    EXPECT_FALSE(frame.GetIsCompressed(static_cast<C>(MESH_BUFFER_COMPONENT_COUNT)));
}

TEST_F(BuffersGl, SharedBuffersOutliveTheSetThatMadeThem) {
    const TVertexBuffer vertices = AllAttributes(3);
    auto owner = std::make_unique<TMeshBufferObject>();
    owner->SetKind(TVantrelPrimitivesKind::Lines);
    owner->PushData(C::All, &vertices);
    owner->SetCompressed(C::Normal, TAnimationFrameCompression::Compress(TVertexFormat::Normal, &vertices));
    TMeshBufferObject linked;
    // Takes over the kind, the buffer objects and the compressed streams. They are shared and not
    // copied, as the equal pointers below show.
    linked.AssignBufferObject(*owner);
    EXPECT_EQ(linked.Kind(), TVantrelPrimitivesKind::Lines);
    EXPECT_TRUE(linked.ComponentAvailable(C::All));
    EXPECT_TRUE(linked.GetIsCompressed(C::Normal));
    EXPECT_FALSE(linked.GetIsCompressed(C::Vertex));
    TBufferObject* shared = linked.GetComponent(C::All);
    EXPECT_EQ(shared, owner->GetComponent(C::All));
    owner.reset(); // the set that made them goes first
    // The buffer has to be readable in GL as well, so its destruction may not hang on the first
    // set.
    EXPECT_EQ(ReadBuffer(linked.GetComponent(C::All)).size(), vertices.Size());
    // Three normals of three 4-byte floats, 12 bytes each.
    EXPECT_EQ(linked.Decompress(C::Normal)->GetSize(), 3 * 12);
    // Gives up what was shared; the set then answers as if nothing had been assigned.
    linked.ClearAssignedBufferObject();
    EXPECT_FALSE(linked.ComponentAvailable(C::All));
    EXPECT_FALSE(linked.GetIsCompressed(C::Normal));
    EXPECT_FALSE(linked.IsStaticBufferAvailable());
}

} // namespace

// A multisampled frame buffer keeps four samples a pixel: resolved, a pixel cut by an edge holds
// a blend of both sides where a single sample would hold one or the other.
TEST_F(BuffersGl, MultisampleRenderBuffersBlendPixelsOnAnEdge) {
    VantrelTest::TTestGlesTarget target(8, 8, false);
    auto samples = TFrameBufferObject::Create(target.Context.get(), true, TMultisample::FourSamples);
    ASSERT_TRUE(samples->IsMultisampleBuffer());
    samples->CreateRenderBuffer(8, 8);
    samples->CreateDepthBuffer(8, 8);
    GLint count = 0;
    // Asks GL for the sample count of the storage, which could be single-sampled even though the
    // object calls itself multisampled.
    glBindRenderbuffer(GL_RENDERBUFFER, samples->RenderBuf());
    glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_SAMPLES, &count);
    // GL may allocate more samples than requested, so the count is a lower limit.
    EXPECT_GE(count, 4);
    glBindRenderbuffer(GL_RENDERBUFFER, samples->DepthBuf());
    glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_SAMPLES, &count);
    EXPECT_GE(count, 4);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    // The bare GL binds above went past the engine's state tracking. Without the reset it could go
    // on from bindings that no longer hold.
    VantrelTest::GlState().Reset();

    samples->Bind(target.Context.get());
    EXPECT_TRUE(samples->Check());
    glViewport(0, 0, 8, 8);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // glBegin with glColor4f draws through the fixed pipeline, so no shader program may be active.
    VantrelTest::GlState().UseProgram(0);
    VantrelTest::GlState().Disable(GL_DEPTH_TEST);
    glColor4f(1, 1, 1, 1);
    // In pixels the edge runs along x + y = 8. Pixel (3, 4) covers 3 to 4 and 4 to 5, and its
    // centre (3.5, 4.5) lies on that line.
    glBegin(GL_TRIANGLES); // the lower left half: its edge x + y = 0 halves the pixel (3, 4)
    glVertex2f(-1, -1);
    glVertex2f(1, -1);
    glVertex2f(-1, 1);
    glEnd();
    samples->Unbind(target.Context.get());

    auto resolved = TFrameBufferObject::Create(target.Context.get());
    auto single = MakeTarget(TPixelFormatEx::RGBA8, TPixelFormatEx::RGBA, dtUnsignedByte, 8);
    resolved->AttachTexture(target.Context.get(), single.get(), R::Color_0);
    // The read and draw bindings are set apart so that the blit goes from the multisampled buffer
    // into the single-sampled one.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, samples->Handle());
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, resolved->Handle());
    // Copying to a single-sampled target is what merges the samples of a pixel. GL wants both
    // rectangles to have the same size for this.
    glBlitFramebuffer(0, 0, 8, 8, 0, 0, 8, 8, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    VantrelTest::GlState().Reset();
    std::vector<std::uint8_t> bytes;
    std::int64_t size = 0;
    single->RequestTextureData(bytes, size, 0);
    // Fatal, because the lambda below indexes the bytes without a check of its own.
    ASSERT_EQ(size, 8 * 8 * 4);
    // Rows follow each other from the bottom up, four bytes a pixel: pixel (3, 4) starts at (4 * 8
    // + 3) * 4 = 140.
    auto red = [&](int AX, int AY) { return int(bytes[std::size_t(AY * 8 + AX) * 4]); };
    // Pixel (1, 1) lies wholly inside the triangle and (6, 6) wholly outside, so neither may be
    // blended.
    EXPECT_EQ(red(1, 1), 255);
    EXPECT_EQ(red(6, 6), 0);
    // How many samples the edge covers is up to the driver, so any value strictly between the two
    // sides will do; two of four would give about 128.
    EXPECT_GT(red(3, 4), 0);
    EXPECT_LT(red(3, 4), 255);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}
