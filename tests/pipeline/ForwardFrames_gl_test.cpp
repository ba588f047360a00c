/*
 * Renders small forward frames through a real renderer on a fake viewport and compares the
 * pictures read back with values worked out on the CPU. The fixture builds the viewport first and
 * the renderer on top of it. Its frame helper draws opaque and then translucent quads between the
 * renderer's begin and end calls and then composites. The viewport's current renderer is shared
 * state: compositing may move it to the FXAA pass's renderer, so it is set back before a new
 * frame. The tests cover FXAA, weighted blending, emissive blur and the lifetime of the global
 * illumination blur.
 */
#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "CpuPictures.h"
#include "PassFixture.h"
#include "lib/pipeline/Vantrel.Controller.Passes.FXAA.h"
#include "lib/pipeline/Vantrel.Controller.Passes.GlobalIllumBlur.h"

namespace {

using namespace Platform;
using namespace Vantrel;
using VantrelTest::TFakeRenderViewport;
using VantrelTest::TOutputsDrawer;
using TOutputs = TOutputsDrawer::TOutputs;

constexpr int WIDTH = 24, HEIGHT = 16;

// Whole forward frames driven through the renderer as the viewport's frame does: the opaque and
// translucent brackets, then the composite chain.
class ForwardFramesGl : public VantrelTest::TPipelineTest {
protected:
    void SetUp() override {
        TPipelineTest::SetUp();
        Viewport.reset(Create<TFakeRenderViewport>(nullptr));
        Viewport->Width = WIDTH;
        Viewport->Height = HEIGHT;
        Renderer = CreateOwned<TForwardRenderer>("Main", Viewport.get(),
                                                 TRendererFlags{TRendererFlag::IgnoreGlobalIllum},
                                                 TOnRendererCreateCompositeTexture{});
        Viewport->Main = Viewport->Current = Renderer.get();
        Renderer->Apply();
    }
    void TearDown() override {
        // The renderer holds the viewport it was created with, so it has to go first.
        Renderer.reset();
        Viewport.reset();
        TPipelineTest::TearDown();
    }

    // One frame: the opaque quads, the translucent quads, the composite chain; the main renderer
    // is current again at the start, as the viewport makes it.
    void Frame(const std::vector<TOutputsDrawer::TQuad>& AOpaque,
               const std::vector<TOutputsDrawer::TQuad>& ATranslucent) {
        // A frame with FXAA leaves that pass's own renderer current. Without this line the next
        // frame would start from it, and the test that switches FXAA from 1 to 0 could not find
        // the main renderer current at the end.
        Viewport->Current = Renderer.get();
        // The ASSERT macros need a function returning void. A failure here leaves only this
        // helper, and the calling test carries on after it.
        ASSERT_TRUE(Renderer->BeginOpaqueRendering());
        for (const auto& quad : AOpaque)
            Drawer.Draw(quad, WIDTH, HEIGHT);
        Renderer->EndOpaqueRendering();
        ASSERT_TRUE(Renderer->BeginTranslucentRendering());
        for (const auto& quad : ATranslucent)
            Drawer.Draw(quad, WIDTH, HEIGHT);
        Renderer->EndTranslucentRendering();
        TRenderContext context;
        Renderer->Composite(&context);
    }
    // Follows whichever renderer is current once the chain has run, so the same call gives the
    // FXAA result or the plain composite.
    TTexture* FinalPicture() const { return Viewport->GetCurrentRenderer()->CompositeTexture()->Texture(); }

    TObjectPtr<TFakeRenderViewport> Viewport;
    TObjectPtr<TForwardRenderer> Renderer;
    TOutputsDrawer Drawer;
};

// What a translucent draw writes: the colour weighted into the accumulation, its alpha as coverage.
TOutputsDrawer::TQuad Translucent(std::array<float, 3> AColour, float AAlpha, float AWeight, float ALeft,
                                  float ARight) {
    TOutputs outputs{};
    // The colour is multiplied by alpha and weight, and the fourth channel sums alpha times
    // weight. Dividing the sums later cancels the weight for a single layer and leaves a weighted
    // mean for several.
    outputs[0] = {AColour[0] * AAlpha * AWeight, AColour[1] * AAlpha * AWeight, AColour[2] * AAlpha * AWeight,
                  AAlpha * AWeight};
    outputs[1] = {AAlpha, 0, 0, 0};
    // Only the horizontal extent varies; the quad spans the full height, so a test may sample a
    // middle row.
    return {outputs, ALeft, ARight, -1, 1};
}

TEST_F(ForwardFramesGl, TheFrameEndsInTheFXAARendererOrTheMainComposite) {
    // On comes before off, so the second round also proves that switching FXAA off hands the final
    // picture back to the main renderer.
    for (int steps : {1, 0}) {
        Renderer->SetFXAA(steps);
        TOutputs outputs{};
        outputs[0] = {0.8f, 0.6f, 0.2f, 1};
        // The right edge at 0.1 falls at (0.1 + 1) / 2 * 24 = 13.2 pixels, so columns 0 to 12 are
        // covered. Columns 2 and 22, read below, lie well clear of it on either side.
        Frame({{outputs, -1, 0.1f, -1, 1}}, {});
        auto* fxaa =
            dynamic_cast<TVantrelRenderPassFXAA*>(Renderer->EmbeddedController(TEmbeddedPassKind::FXAA));
        ASSERT_NE(fxaa, nullptr);
        // The unfiltered composite is the input of the CPU filter, so the comparison below tests
        // the FXAA step alone and not the drawing before it.
        const VantrelTest::TCpuPicture composite(WIDTH, HEIGHT,
                                                 VantrelTest::Read(Renderer->CompositeTexture()->Texture()));
        if (steps == 1) {
            EXPECT_EQ(Viewport->GetCurrentRenderer(), fxaa->Renderer());
            EXPECT_LE(VantrelTest::MaxDifference(VantrelTest::CpuFXAA(composite).Quantized(),
                                                 VantrelTest::Read(FinalPicture())),
                      2.0f / 255);
        } else {
            EXPECT_EQ(Viewport->GetCurrentRenderer(), Renderer.get());
            // Comparing pointers shows that the final picture is the composite texture itself, not
            // an equal copy.
            EXPECT_EQ(FinalPicture(), Renderer->CompositeTexture()->Texture());
        }
        // The opaque quad covers the left part: its colour there, the clear colour (black) right.
        const auto picture = VantrelTest::Read(Renderer->CompositeTexture()->Texture());
        EXPECT_NEAR(picture[size_t(8 * WIDTH + 2)][0], 0.8f, 2.0f / 255);
        EXPECT_NEAR(picture[size_t(8 * WIDTH + WIDTH - 2)][0], 0.0f, 2.0f / 255);
    }
}

TEST_F(ForwardFramesGl, OverlappingTranslucentQuadsEndAsWeightedBlending) {
    Renderer->SetFXAA(0);
    TOutputs opaque{};
    opaque[0] = {0.2f, 0.3f, 0.4f, 1};
    const std::array<float, 3> red{0.9f, 0.1f, 0.1f}, blue{0.1f, 0.2f, 0.9f};
    const float redAlpha = 0.5f, blueAlpha = 0.4f, redWeight = 2, blueWeight = 1;
    // In pixels red covers columns 0 to 17 and blue columns 6 to 23, so the sampled columns 2, 12
    // and 22 see red, both, and blue.
    Frame({{opaque, -1, 1, -1, 1}}, {Translucent(red, redAlpha, redWeight, -1, 0.5f),
                                     Translucent(blue, blueAlpha, blueWeight, -0.5f, 1)});
    const auto picture = VantrelTest::Read(Renderer->CompositeTexture()->Texture());
    // Left: red alone; middle: both; right: blue alone.
    struct TCase {
        int X;
        bool Red, Blue;
    };
    for (const TCase& c :
         {TCase{2, true, false}, TCase{WIDTH / 2, true, true}, TCase{WIDTH - 2, false, true}}) {
        float accum[4] = {}, revealed = 1;
        const auto add = [&](const std::array<float, 3>& AColour, float AAlpha, float AWeight) {
            for (int i = 0; i < 3; ++i)
                accum[i] += AColour[size_t(i)] * AAlpha * AWeight;
            accum[3] += AAlpha * AWeight;
            // Each layer lets 1 - alpha of the background through. A product does not depend on
            // the drawing order, and neither do the sums above.
            revealed *= 1 - AAlpha;
        };
        if (c.Red)
            add(red, redAlpha, redWeight);
        if (c.Blue)
            add(blue, blueAlpha, blueWeight);
        const float coverage = 1 - revealed;
        for (int i = 0; i < 3; ++i) {
            // For the red channel in the middle the sums are 0.9 * 0.5 * 2 + 0.1 * 0.4 * 1 = 0.94
            // and 1 + 0.4 = 1.4, and coverage is 1 - 0.5 * 0.6 = 0.7. That gives 0.2 * 0.3 + 0.94
            // / 1.4 * 0.7 = 0.53. A case with neither quad would divide zero by zero, so each has
            // at least one.
            const float expected = opaque[0][size_t(i)] * (1 - coverage) + accum[i] / accum[3] * coverage;
            EXPECT_NEAR(picture[size_t(8 * WIDTH + c.X)][size_t(i)], expected, 2.0f / 255)
                << "x " << c.X << " channel " << i;
        }
    }
}

TEST_F(ForwardFramesGl, EmissiveBlurMakesAnEmissiveQuadGlowBeyondItsEdges) {
    Renderer->SetFXAA(0);
    TOutputs glowing{};
    // The base colour is black like the surroundings, so brightness in the composite can only come
    // from the emissive output set below.
    glowing[0] = {0, 0, 0, 1};
    glowing[4] = {1, 1, 1, 0};
    TOutputs dark{};
    dark[0] = {0, 0, 0, 1};
    const std::vector<TOutputsDrawer::TQuad> scene = {{dark, -1, 1, -1, 1},
                                                      {glowing, -0.25f, 0.25f, -0.25f, 0.25f}};
    // Just outside the quad's right edge, on its middle row.
    const size_t beside = size_t((HEIGHT / 2) * WIDTH + WIDTH / 2 + WIDTH / 8 + 1);
    Renderer->SetEmissiveBlur(0);
    Frame(scene, {});
    EXPECT_NEAR(VantrelTest::Read(Renderer->CompositeTexture()->Texture())[beside][0], 0, 1.0f / 255)
        << "no blur: nothing beyond the edge (and the emissive target is not even added)";
    Renderer->SetEmissiveBlur(3);
    Frame(scene, {});
    EXPECT_EQ(Renderer->CompositeEmissive(),
              EmbeddedPassSlot(TEmbeddedPassKind::EmissiveBlur).Output(Renderer->EmissiveBlurCtrl()));
    EXPECT_GT(VantrelTest::Read(Renderer->CompositeTexture()->Texture())[beside][0], 10.0f / 255)
        << "the blurred glow reaches past the edge";
}

TEST_F(ForwardFramesGl, GlobalIlluminationMakesRunsAndFreesItsBlur) {
    const int components = Viewport->ComponentCount();
    // Created without the IgnoreGlobalIllum flag that the fixture's renderer has, since this test
    // needs the illumination passes.
    auto renderer = CreateOwned<TForwardRenderer>("GI", Viewport.get(), TRendererFlags{},
                                                  TOnRendererCreateCompositeTexture{});
    renderer->Apply();
    auto* blur = dynamic_cast<TVantrelRenderPassGlobalIllumBlur*>(
        renderer->EmbeddedController(TEmbeddedPassKind::GlobalIllumBlur));
    ASSERT_NE(blur, nullptr);
    EXPECT_TRUE(blur->IsInternalRenderPass());
    EXPECT_EQ(blur->GlobalIllumPass(), renderer->EmbeddedController(TEmbeddedPassKind::GlobalIllum));
    EXPECT_FALSE(blur->GetEnabled()) << "detail 0";
    EXPECT_EQ(renderer->GlobalIllumInput(), nullptr);

    // Softness is set while the detail is still 0, so the check on the blur amount also shows that
    // a value set early is kept.
    renderer->SetGlobalIllumSoftness(2.5f);
    renderer->SetGlobalIllumDetail(1);
    EXPECT_TRUE(blur->GetEnabled());
    EXPECT_FLOAT_EQ(blur->BlurAmount(), 2.5f);
    EXPECT_EQ(renderer->GlobalIllumInput(), blur) << "the composite reads the softened picture";
    Viewport->Current = renderer.get();
    TRenderContext context;
    renderer->Composite(&context);
    EXPECT_NE(renderer->EmbeddedPass(TEmbeddedPassKind::GlobalIllumBlur), nullptr) << "it ran in the chain";

    renderer.reset();
    // The viewport still points at the renderer just freed, so the fixture's own is put back.
    Viewport->Current = Renderer.get();
    EXPECT_EQ(Viewport->ComponentCount(), components) << "the blur went with the renderer";
}

} // namespace
