#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <vector>

#include "GlFixture.h"
#include "PassFixture.h"
#include "PipelineFixture.h"
#include "lib/context/Vantrel.Context.h"
#include "lib/pipeline/Vantrel.Renderer.h"
#include "platform/runtime/Platform.SysUtils.h"

namespace VantrelTest {
PLATFORM_IMPLEMENT_CLASS(TFakeRenderViewport, "Tests.Pipeline") {}
PLATFORM_IMPLEMENT_CLASS(TPlainPass, "Tests.Pipeline") {}
} // namespace VantrelTest

namespace {

using namespace Platform;
using namespace Vantrel;
using VantrelTest::TFakeRenderViewport;
using VantrelTest::TPlainPass;

// Gives each test a fresh 16 x 8 viewport; the sizes and pixel offsets written out in the tests
// rely on those numbers.
class RendererGl : public VantrelTest::TPipelineTest {
protected:
    void SetUp() override {
        TPipelineTest::SetUp();
        FViewport.reset(Create<TFakeRenderViewport>(nullptr));
        FViewport->Width = 16;
        FViewport->Height = 8;
    }
    void TearDown() override {
        // The viewport goes before the base fixture is torn down, the reverse of SetUp. Renderers
        // held in a test's locals are already gone by then, so they never see their owner freed
        // unless a test does it on purpose.
        FViewport.reset();
        TPipelineTest::TearDown();
    }

    // The viewport is the renderer's owner, but the returned pointer is what frees the renderer,
    // normally at the end of the test body.
    template <class T>
    TObjectPtr<T> Make(TRendererFlags AFlags = {}, TOnRendererCreateCompositeTexture AEvent = {}) {
        return CreateOwned<T>("R", FViewport.get(), AFlags, std::move(AEvent));
    }

    TObjectPtr<TFakeRenderViewport> FViewport;
};

// Asks GL itself for a level 0 property, so the answer is what the driver allocated and not what
// the texture object believes. The raw bind bypasses the engine, hence the state reset afterwards.
GLint TextureParameter(const TTexture* ATexture, GLenum AParameter) {
    GLint value = 0;
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(ATexture->Handle()));
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, AParameter, &value);
    glBindTexture(GL_TEXTURE_2D, 0);
    VantrelTest::GlState().Reset();
    return value;
}

// Level 0 of a texture as RGBA floats.
std::vector<float> ReadTexture(const TTexture* ATexture) {
    // Four floats per texel whatever the format: GL fills missing green and blue with 0 and
    // missing alpha with 1, so a one-channel texture has its value at every fourth float.
    std::vector<float> pixels(static_cast<size_t>(ATexture->Width() * ATexture->Height() * 4));
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(ATexture->Handle()));
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, pixels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    VantrelTest::GlState().Reset();
    return pixels;
}

TEST_F(RendererGl, GBufferHasTheTabledFormatsAndAttachments) {
    auto renderer = Make<TForwardRenderer>();
    renderer->Apply();
    struct TRow {
        TTexture* Texture;
        GLenum Format;
        TRenderTarget Target;
        // What the translucent framebuffer holds at the row's target. Both albedo rows name the
        // translucent albedo, since Color_0 is the one target where the two framebuffers differ;
        // the other textures are shared.
        TTexture* Translucent;
    };
    const TRow rows[] = {
        {renderer->AlbedoTexture(), GL_RGBA8, TRenderTarget::Color_0, renderer->TranslucentAlbedoTexture()},
        {renderer->TranslucentAlbedoTexture(), GL_RGBA16F, TRenderTarget::Color_0,
         renderer->TranslucentAlbedoTexture()},
        {renderer->AlphaTexture(), GL_R16F, TRenderTarget::Color_1, renderer->AlphaTexture()},
        {renderer->PositionTexture(), GL_RGBA16F, TRenderTarget::Color_2, renderer->PositionTexture()},
        {renderer->NormalsTexture(), GL_RGB16F, TRenderTarget::Color_3, renderer->NormalsTexture()},
        {renderer->EmissiveTexture(), GL_RGB8, TRenderTarget::Color_4, renderer->EmissiveTexture()},
    };
    for (const TRow& row : rows) {
        ASSERT_NE(row.Texture, nullptr);
        EXPECT_EQ(TextureParameter(row.Texture, GL_TEXTURE_INTERNAL_FORMAT), GLint(row.Format));
        EXPECT_EQ(TextureParameter(row.Texture, GL_TEXTURE_WIDTH), 16);
        EXPECT_EQ(renderer->TranslucentBuf()->GetTextureByRenderTarget(row.Target), row.Translucent);
    }
    // Row 1 is left out: the translucent albedo shares Color_0 with row 0 and is not attached to
    // the default framebuffer.
    for (int i : {0, 2, 3, 4, 5})
        EXPECT_EQ(renderer->DefaultFrameBuf()->GetTextureByRenderTarget(rows[i].Target), rows[i].Texture);
    // The loop above found the emissive texture 16 texels wide like the rest, so this scale does
    // not shrink its storage.
    EXPECT_FLOAT_EQ(renderer->EmissiveTexture()->TextureScale(), 0.25f);
    EXPECT_FLOAT_EQ(renderer->AlbedoTexture()->TextureScale(), 1.0f);
    EXPECT_EQ(TextureParameter(renderer->CompositeTexture()->Texture(), GL_TEXTURE_INTERNAL_FORMAT),
              GL_RGBA8);
}

// The embedded pass controllers belong to the renderer's owner. Whichever goes first (the
// renderer, its owner, the owner's owner as a form's teardown frees it, or one controller on its
// own), nothing touches freed memory (the sanitizer build checks) and the renderer forgets what
// went.
TEST_F(RendererGl, RendererOwnerAndEmbeddedPassesAreFreedInAnyOrder) {
    enum class TFirst { Renderer, Owner, Form, OneController };
    for (const TFirst first : {TFirst::Renderer, TFirst::Owner, TFirst::Form, TFirst::OneController}) {
        SCOPED_TRACE(static_cast<int>(first));
        TObjectPtr<TComponent> form(Create<TComponent>(nullptr));
        // A plain pointer, because the form owns the viewport and frees it; only the Owner case
        // frees it earlier.
        auto* owner = Create<TFakeRenderViewport>(form.get());
        owner->Width = 16;
        owner->Height = 8;
        auto renderer =
            CreateOwned<TForwardRenderer>("R", owner, TRendererFlags{}, TOnRendererCreateCompositeTexture{});
        renderer->Apply();
        renderer->SetGlobalIllumDetail(1);
        // Asserted up front, since the later null checks would prove nothing about a controller
        // that never existed.
        for (int kind = 0; kind < EMBEDDED_PASS_KINDS; ++kind)
            ASSERT_NE(renderer->EmbeddedController(TEmbeddedPassKind(kind)), nullptr) << kind;
        TRenderContext frame;
        renderer->Composite(&frame); // every pass instance made
        // Checks the controller and its pass instance for each kind, as the renderer hands out
        // both and either could be left dangling.
        const auto allGone = [&] {
            for (int kind = 0; kind < EMBEDDED_PASS_KINDS; ++kind) {
                EXPECT_EQ(renderer->EmbeddedController(TEmbeddedPassKind(kind)), nullptr) << kind;
                EXPECT_EQ(renderer->EmbeddedPass(TEmbeddedPassKind(kind)), nullptr) << kind;
            }
        };
        switch (first) {
        case TFirst::Renderer:
            renderer.reset();
            EXPECT_EQ(owner->ComponentCount(), 0) << "the renderer took its controllers along";
            form.reset();
            break;
        case TFirst::Owner:
            // The renderer survives its owner, so it must drop its owner pointer as well as the
            // controllers freed along with it. The form must also forget the viewport, or the
            // reset below would free it twice.
            Free(owner);
            allGone();
            EXPECT_EQ(renderer->Owner(), nullptr);
            // A new size rebuilds the context, which makes controllers again; a stale owner
            // pointer would be used at this point.
            renderer->Resize({20, 10}, 1); // new controllers, not for the freed owner
            renderer.reset();
            form.reset();
            break;
        case TFirst::Form:
            form.reset();
            allGone();
            renderer.reset();
            break;
        case TFirst::OneController:
            // Freeing one controller must clear both pointers of its own kind and leave the
            // others, here the deferred composite, in place.
            Free(renderer->EmbeddedController(TEmbeddedPassKind::FXAA));
            EXPECT_EQ(renderer->EmbeddedController(TEmbeddedPassKind::FXAA), nullptr);
            EXPECT_EQ(renderer->EmbeddedPass(TEmbeddedPassKind::FXAA), nullptr);
            EXPECT_NE(renderer->DeferredCompositeCtrl(), nullptr);
            renderer.reset();
            form.reset();
            break;
        }
    }
}

// Counts context creations: 1 from construction, still 1 after setting 16 x 8 at scale 1 by three
// routes, 2 after the resize to 20 x 10, and 3 after scale 2, where repeating the scale adds
// nothing.
TEST_F(RendererGl, ResizingToTheCurrentSizeOrScaleMakesNoContext) {
    auto renderer = Make<TForwardRenderer>();
    ASSERT_EQ(renderer->ContextCreations(), 1);
    EXPECT_EQ(renderer->Size(), (TPoint{16, 8}));
    renderer->SetSize({16, 8});
    renderer->SetScale(1);
    renderer->Resize({16, 8}, 1);
    EXPECT_EQ(renderer->ContextCreations(), 1);
    renderer->Resize({20, 10}, 1);
    EXPECT_EQ(renderer->ContextCreations(), 2);
    EXPECT_EQ(renderer->SharedContext()->Width(), 20);
    EXPECT_NE(renderer->AlbedoTexture(), nullptr) << "a rebuilt context gets its G-buffer";
    renderer->SetScale(2);
    EXPECT_EQ(renderer->ContextCreations(), 3);
    renderer->SetScale(2);
    EXPECT_EQ(renderer->ContextCreations(), 3);
}

TEST_F(RendererGl, SettingsAreClampedAndTheFirstContextCarriesTheTranslucentDistance) {
    auto renderer = Make<TForwardRenderer>();
    auto* context = renderer->EngineContext();
    ASSERT_NE(context, nullptr);
    EXPECT_FLOAT_EQ(context->TranslucentDistance(), 10.0f);
    struct TCase {
        const char* Name;
        std::function<void(TCompositeRenderer&)> Set;
        // Integer settings are cast to float so that one table and one comparison serve all of
        // them.
        std::function<float(TCompositeRenderer&)> Get;
        float Expected;
    };
    const TCase cases[] = {
        {"distance low", [](auto& r) { r.SetTranslucentDistance(0.5f); },
         [](auto& r) { return r.TranslucentDistance(); }, 1.0f},
        {"distance high", [](auto& r) { r.SetTranslucentDistance(20000); },
         [](auto& r) { return r.TranslucentDistance(); }, 10000},
        {"emissive blur", [](auto& r) { r.SetEmissiveBlur(16); },
         [](auto& r) { return float(r.EmissiveBlur()); }, 15},
        {"emissive blur low", [](auto& r) { r.SetEmissiveBlur(-1); },
         [](auto& r) { return float(r.EmissiveBlur()); }, 0},
        {"detail", [](auto& r) { r.SetGlobalIllumDetail(9); },
         [](auto& r) { return float(r.GlobalIllumDetail()); }, 7},
        {"softness", [](auto& r) { r.SetGlobalIllumSoftness(6); },
         [](auto& r) { return r.GlobalIllumSoftness(); }, 5},
        {"shadow", [](auto& r) { r.SetShadowStrength(-1); }, [](auto& r) { return r.ShadowStrength(); }, 0},
        {"reflection", [](auto& r) { r.SetReflectionStrength(11); },
         [](auto& r) { return r.ReflectionStrength(); }, 10},
        {"fxaa", [](auto& r) { r.SetFXAA(9); }, [](auto& r) { return float(r.FXAA()); }, 8},
    };
    // The cases share one renderer and run in order, so the distance stays at 10000, clamped from
    // 20000, for the checks after the loop.
    for (const TCase& c : cases) {
        c.Set(*renderer);
        EXPECT_FLOAT_EQ(c.Get(*renderer), c.Expected) << c.Name;
    }
    EXPECT_FLOAT_EQ(context->TranslucentDistance(), 10000) << "the setting reaches the context";
    // The resize replaces the context, so it is fetched again and the earlier pointer is no longer
    // used.
    renderer->Resize({32, 32}, 1);
    EXPECT_FLOAT_EQ(renderer->EngineContext()->TranslucentDistance(), 10000)
        << "and every context made later";
}

TEST_F(RendererGl, ContextCreationErrorsAreWrapped) {
    auto throwing = TOnRendererCreateCompositeTexture(
        [](TObject*, const TPoint&, float, TVantrelTextureBitmap*&) { throw Exception("no memory"); });
    // The event already fires while the renderer is being constructed, so the construction itself
    // sits inside the try. The wrapped message keeps the handler's text after the prefix.
    try {
        Make<TLegacyRenderer>({}, throwing);
        FAIL() << "the event's error was lost";
    } catch (const Exception& E) {
        EXPECT_STREQ(E.what(), "Failed to create renderer composite texture - no memory");
    }
}

TEST_F(RendererGl, CompositeWithoutItsPassRaises) {
    // The flag keeps the composite controller from being made, which leaves Composite without the
    // pass it needs.
    auto renderer = Make<TForwardRenderer>({TRendererFlag::IgnoreCompositeCtrl});
    renderer->Apply();
    TRenderContext frame;
    try {
        renderer->Composite(&frame);
        FAIL() << "no error";
    } catch (const Exception& E) {
        EXPECT_STREQ(E.what(), "renderer do not contain composite render-pass");
    }
    EXPECT_EQ(renderer->CompositeEmissive(), renderer->EmissiveTexture())
        << "no blur: the raw emissive picture";
}

TEST_F(RendererGl, TranslucentBracketBlendsEachTargetByItsSetting) {
    auto renderer = Make<TForwardRenderer>();
    renderer->Apply();
    renderer->SetColor({0.5f, 0.5f, 0.5f, 1.0f});
    // An empty opaque bracket is enough to clear albedo to the renderer's colour, which the last
    // check reads.
    ASSERT_TRUE(renderer->BeginOpaqueRendering());
    renderer->EndOpaqueRendering();
    using TColors = std::array<std::array<float, 4>, 5>;
    const TColors first = {{{0.25f, 0.5f, 0.125f, 0.5f},
                            {0.5f, 0, 0, 0.5f},
                            {1, 2, 3, 1},
                            {0.25f, 0.5f, 0.75f, 0},
                            {0.25f, 0.125f, 0.0625f, 0}}};
    const TColors second = {{{0.5f, 0.25f, 0.5f, 0.25f},
                             {0.25f, 0, 0, 0.25f},
                             {0.5f, 0.25f, 0.5f, 1},
                             {0.25f, 0.25f, 0.25f, 0},
                             {0.25f, 0.25f, 0.25f, 0}}};
    VantrelTest::TOutputsDrawer drawer;
    ASSERT_TRUE(renderer->BeginTranslucentRendering());
    drawer.Draw(first, 16, 8);
    drawer.Draw(second, 16, 8);
    renderer->EndTranslucentRendering();

    // Draw buffer 1 keeps the revealage: d = s + d (1 - s) on red; every other target adds.
    auto expected = [&](int ATarget, int AChannel) {
        // The 0 stands for the cleared target. For the alpha target, 0.5 then 0.25 gives 0.25 +
        // 0.5 * 0.75 = 0.625, where plain adding would give 0.75. Albedo red does add: 0.25 + 0.5
        // = 0.75.
        const float a = first[ATarget][AChannel], b = second[ATarget][AChannel];
        if (ATarget == 1 && AChannel == 0)
            return b + (a + 0 * (1 - a)) * (1 - b);
        return a + b;
    };
    struct TTarget {
        TTexture* Texture;
        int Index;
        // Only channels the format stores are compared: the alpha target has just red, and normals
        // and emissive have no alpha.
        int Channels;
        float Tolerance;
    };
    // Emissive has 8 bits per channel and is rounded at each of the two draws, hence its wider
    // tolerance; the others are half floats.
    const TTarget targets[] = {{renderer->TranslucentAlbedoTexture(), 0, 4, 1e-3f},
                               {renderer->AlphaTexture(), 1, 1, 1e-3f},
                               {renderer->PositionTexture(), 2, 4, 1e-3f},
                               {renderer->NormalsTexture(), 3, 3, 1e-3f},
                               {renderer->EmissiveTexture(), 4, 3, 2.0f / 255}};
    for (const TTarget& target : targets) {
        const std::vector<float> pixels = ReadTexture(target.Texture);
        // Row 4, column 8 of a picture 16 wide, four floats per texel: (64 + 8) * 4 = 288.
        const size_t middle = static_cast<size_t>((4 * 16 + 8) * 4);
        for (int c = 0; c < target.Channels; ++c)
            EXPECT_NEAR(pixels[middle + size_t(c)], expected(target.Index, c), target.Tolerance)
                << "target " << target.Index << " channel " << c;
    }
    const std::vector<float> albedo = ReadTexture(renderer->AlbedoTexture());
    EXPECT_NEAR(albedo[0], 0.5f, 1.0f / 255) << "the opaque bracket cleared albedo to the renderer's colour";
}

// The translucent bracket clears the alpha target before the composite reads it, so the opaque
// bracket leaves it out: an opaque draw's second output goes nowhere while the outputs after it
// still reach their own targets.
TEST_F(RendererGl, OpaqueBracketLeavesTheAlphaTargetToTheTranslucentOne) {
    auto renderer = Make<TForwardRenderer>();
    renderer->Apply();
    ASSERT_TRUE(renderer->BeginOpaqueRendering());
    renderer->EndOpaqueRendering();
    // The marker has to survive both the next bracket's clear and the draw, whose second output is
    // 0.25; any other value than 0.75 means the target was touched.
    VantrelTest::Fill(renderer->AlphaTexture(), {0.75f, 0, 0, 0});
    const std::array<std::array<float, 4>, 5> outputs = {{{0.5f, 0.25f, 0.125f, 1},
                                                          {0.25f, 0, 0, 0},
                                                          {1, 2, 3, 1},
                                                          {0.5f, 0.25f, 0.75f, 0},
                                                          {0.25f, 0.5f, 1, 0}}};
    VantrelTest::TOutputsDrawer drawer;
    ASSERT_TRUE(renderer->BeginOpaqueRendering());
    drawer.Draw(outputs, 16, 8);
    renderer->EndOpaqueRendering();

    const size_t middle = static_cast<size_t>((4 * 16 + 8) * 4);
    EXPECT_NEAR(ReadTexture(renderer->AlphaTexture())[middle], 0.75f, 1e-3f);
    struct TTarget {
        TTexture* Texture;
        int Output;
        float Tolerance;
    };
    // Each output has its own values, so if skipping the alpha target moved later outputs up by
    // one, position would no longer read 1, 2, 3.
    for (const TTarget& target :
         {TTarget{renderer->AlbedoTexture(), 0, 1.0f / 255}, TTarget{renderer->PositionTexture(), 2, 1e-3f},
          TTarget{renderer->NormalsTexture(), 3, 1e-3f}}) {
        const std::vector<float> pixels = ReadTexture(target.Texture);
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(pixels[middle + size_t(c)], outputs[size_t(target.Output)][size_t(c)],
                        target.Tolerance)
                << "output " << target.Output << " channel " << c;
    }
}

TEST_F(RendererGl, LegacyRendererBlendsIntoItsOneTarget) {
    auto renderer = Make<TLegacyRenderer>();
    renderer->Apply();
    renderer->SetColor({0.5f, 0.25f, 0.0f, 1.0f});
    ASSERT_TRUE(renderer->BeginOpaqueRendering());
    renderer->EndOpaqueRendering();
    const std::array<float, 4> source = {0.25f, 0.5f, 0.5f, 0.5f};
    VantrelTest::TOutputsDrawer drawer;
    ASSERT_TRUE(renderer->BeginTranslucentRendering());
    // The same colour goes to all five outputs; the legacy renderer has one target, so only one of
    // them lands.
    drawer.Draw(VantrelTest::TOutputsDrawer::TOutputs{{source, source, source, source, source}}, 16, 8);
    renderer->EndTranslucentRendering();
    const std::vector<float> pixels = ReadTexture(renderer->CompositeTexture()->Texture());
    // Colour: s + d (1 - s) per channel; alpha: s + d (1 - s.a).
    const float clear[4] = {0.5f, 0.25f, 0.0f, 1.0f};
    // Each colour channel is weighted by its own source value: red is 0.25 + 0.5 * 0.75 = 0.625
    // and blue is 0.5 + 0 = 0.5. Weighting by source alpha instead would give red 0.5. The quad
    // covers the whole picture, so the first texel will do.
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(pixels[size_t(c)], source[size_t(c)] + clear[c] * (1 - source[size_t(c)]), 1.5f / 255)
            << c;
    // Works out to 0.5 + 1 * 0.5 = 1, so an opaque background stays opaque.
    EXPECT_NEAR(pixels[3], source[3] + clear[3] * (1 - source[3]), 1.5f / 255);
}

} // namespace
