/*
 * Draws the FXAA and blur passes on the GPU and compares what they leave with CPU versions of the
 * same filters. A test uploads a picture into the shared input texture, points a pass at it, runs
 * one frame through the main renderer's engine context and reads the pass's final output back. The
 * CPU result is quantized after each step, because the next step reads a stored result and not
 * exact floats. Other tests check how settings are clamped and use the end-of-render hook to
 * record what each iteration worked with. Each test frees its own passes before the fixture takes
 * down the viewport.
 */
#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CpuPictures.h"
#include "PassFixture.h"
#include "lib/pipeline/Vantrel.Controller.Passes.CustomBlur.h"
#include "lib/pipeline/Vantrel.Controller.Passes.FXAA.h"
#include "lib/pipeline/Vantrel.Controller.Passes.VSMBlur.h"

namespace {

using namespace Platform;
using namespace Vantrel;
using VantrelTest::TCpuPicture;
using VantrelTest::TFakeRenderViewport;
using VantrelTest::TRGBAF;

// Two steps of an 8-bit channel, about 0.0078, which leaves room for CPU and GPU rounding to
// differ.
constexpr float TOLERANCE = 2.0f / 255;

// Screen passes run on a stand-in viewport whose main renderer has the pictures' size.
class ScreenPassesGl : public VantrelTest::TPipelineTest {
protected:
    void SetUp() override {
        TPipelineTest::SetUp();
        Viewport.reset(Create<TFakeRenderViewport>(nullptr));
        Viewport->Width = float(SIZE);
        Viewport->Height = float(SIZE);
        Main = CreateOwned<TLegacyRenderer>("Main", Viewport.get(), TRendererFlags{},
                                            TOnRendererCreateCompositeTexture{});
        // The viewport gets a plain pointer and Main stays owned by the fixture, so the viewport
        // must not be used for drawing once Main has been reset.
        Viewport->Main = Viewport->Current = Main.get();
        Input.reset(VantrelTest::MakePicture(SIZE, SIZE));
    }
    // Releases in the reverse order of SetUp: the texture, then the renderer that was created on
    // the viewport, then the viewport, and the base fixture last.
    void TearDown() override {
        Input.reset();
        Main.reset();
        Viewport.reset();
        TPipelineTest::TearDown();
    }

    void Show(const TCpuPicture& APicture) { VantrelTest::Upload(Input.get(), APicture.Pixels); }
    // One frame of the pass (as a renderer runs an embedded pass).
    void Run(TVantrelRenderPassController* APass) {
        // Each call makes a fresh record and frees it on both the normal and the throwing path, so
        // a test can call Run repeatedly. A failed assertion here only leaves Run, and the calling
        // test goes on.
        TRenderPass* record = APass->CreateRenderPassInstance(nullptr);
        ASSERT_NE(record, nullptr);
        try {
            Main->EngineContext()->ExecuteRenderPass(record, &Frame);
        } catch (...) {
            Free(record);
            throw;
        }
        Free(record);
    }
    std::vector<TRGBAF> Output(TTexture* ATexture) { return VantrelTest::Read(ATexture); }

    // Divisible by 2 and by 3, so the pictures' middle and third, and widths such as 24 / 3 = 8,
    // come out whole.
    static constexpr int SIZE = 24;
    TObjectPtr<TFakeRenderViewport> Viewport;
    TObjectPtr<TLegacyRenderer> Main;
    TObjectPtr<TTexture> Input;
    TRenderContext Frame;
};

// A hard vertical edge, a diagonal one and a flat grey.
std::vector<std::pair<const char*, TCpuPicture>> EdgePictures(int ASize) {
    TCpuPicture vertical(ASize, ASize), diagonal(ASize, ASize), flat(ASize, ASize, {0.4f, 0.5f, 0.6f, 1});
    for (int y = 0; y < ASize; ++y)
        for (int x = 0; x < ASize; ++x) {
            // With 24 columns, x = 0 to 11 are light and 12 to 23 are dark. Green differs from red
            // and blue on the dark side, so mixed-up channels would show.
            vertical.At(x, y) = x < ASize / 2 ? TRGBAF{0.9f, 0.9f, 0.9f, 1} : TRGBAF{0.1f, 0.2f, 0.1f, 1};
            diagonal.At(x, y) = x + y < ASize ? TRGBAF{1, 0.8f, 0.2f, 1} : TRGBAF{0, 0.1f, 0.3f, 1};
        }
    // Quantized here so that the CPU filter starts from the same rounded values that the texture
    // holds after the upload.
    return {{"vertical edge", vertical.Quantized()},
            {"diagonal edge", diagonal.Quantized()},
            {"flat", flat.Quantized()}};
}

// The CPU filter is applied once per iteration, each time to its own last result. A pass that read
// the original picture in each iteration, or a target only partly written, would drift from that.
TEST_F(ScreenPassesGl, FXAAIterationsEachReadTheWholePreviousResult) {
    auto* fxaa = Create<TVantrelRenderPassFXAA>(Viewport.get(), "FXAA");
    ASSERT_NE(fxaa->Renderer(), nullptr);
    EXPECT_TRUE(fxaa->IsInternalRenderPass());
    for (const auto& [name, picture] : EdgePictures(SIZE)) {
        Show(picture);
        for (int iterations : {1, 3}) {
            fxaa->SetIterations(iterations);
            // Set once per iteration count and not per frame, so the second frame shows that the
            // pass finds its way back to this picture by itself and does not go on from its last
            // output.
            fxaa->SetCompositeInputTexture(Input.get());
            TCpuPicture expected = picture;
            for (int i = 0; i < iterations; ++i)
                expected = VantrelTest::CpuFXAA(expected).Quantized();
            // The second frame starts again from the composite picture.
            for (int frame = 0; frame < 2; ++frame) {
                Run(fxaa);
                EXPECT_LE(VantrelTest::MaxDifference(expected, Output(fxaa->GetFinalOutputTexture())),
                          TOLERANCE)
                    << name << ", " << iterations << " iterations, frame " << frame;
            }
            // Compares the three-iteration output with a single CPU iteration. They must differ by
            // more than 8 / 255 somewhere, which rules out that the extra iterations do nothing.
            if (std::string(name) == "diagonal edge" && iterations == 3) {
                // Three passes smooth further than one: each read the one before it.
                EXPECT_GT(VantrelTest::MaxDifference(VantrelTest::CpuFXAA(picture).Quantized(),
                                                     Output(fxaa->GetFinalOutputTexture())),
                          4 * TOLERANCE);
            }
        }
        // The output read here is the one left by the last run, with three iterations. The bound
        // is one 8-bit step, tighter than TOLERANCE, since there is no edge to smooth.
        if (std::string(name) == "flat") {
            EXPECT_LE(VantrelTest::MaxDifference(picture, Output(fxaa->GetFinalOutputTexture())), 1.0f / 255)
                << "a flat picture passes unchanged";
        }
    }
    EXPECT_EQ(fxaa->GetFinalOutputTexture(), fxaa->Renderer()->CompositeTexture()->Texture());
    Free(fxaa);
}

// A point of light and a cross of two lines: the second shows the vertical step reading the
// whole horizontal result.
std::vector<std::pair<const char*, TCpuPicture>> BlurPictures(int ASize) {
    // For size 24 the point lies at (12, 12), and the cross is row 12 with column 8. Callers pick
    // these by index, 0 for the point and 1 for the cross, so the order of the returned list
    // matters.
    TCpuPicture point(ASize, ASize, {0, 0, 0, 1}), cross(ASize, ASize, {0, 0, 0, 1});
    point.At(ASize / 2, ASize / 2) = {1, 1, 1, 1};
    for (int i = 0; i < ASize; ++i) {
        cross.At(i, ASize / 2) = {1, 0.5f, 0.25f, 1};
        cross.At(ASize / 3, i) = {1, 0.5f, 0.25f, 1};
    }
    return {{"point", point}, {"cross", cross}};
}

TEST_F(ScreenPassesGl, SeparableBlursMatchTheirKernels) {
    auto* blur = Create<TVantrelRenderPassBlur>(Viewport.get(), "Blur");
    struct TCase {
        TPassBlurType Type;
        float Amount;
    };
    for (const auto& [name, picture] : BlurPictures(SIZE)) {
        Show(picture);
        for (const TCase& c : {TCase{TPassBlurType::FastBlur, 1}, TCase{TPassBlurType::FastBlur, 2},
                               TCase{TPassBlurType::GaussianBlur, 1}}) {
            blur->SetBlurType(c.Type);
            blur->SetBlurAmount(c.Amount);
            blur->BlurMaterial()->SetInputTexture(Input.get());
            // One step in one direction with the current case's type and amount. It captures the
            // case by reference and is used only within this loop turn.
            const auto pass = [&](const TCpuPicture& AIn, bool AVertical) {
                return c.Type == TPassBlurType::FastBlur
                           ? VantrelTest::CpuFastBlur(AIn, AVertical, c.Amount)
                           : VantrelTest::CpuGaussBlur(AIn, AVertical, c.Amount);
            };
            // Horizontal first, then vertical on the rounded horizontal result, the order in which
            // the pass draws its two iterations.
            const TCpuPicture expected = pass(pass(picture, false).Quantized(), true).Quantized();
            for (int frame = 0; frame < 2; ++frame) {
                Run(blur);
                EXPECT_LE(VantrelTest::MaxDifference(expected, Output(blur->GetFinalOutputTexture())),
                          TOLERANCE)
                    << name << " type " << int(c.Type) << " amount " << c.Amount << " frame " << frame;
            }
            // One horizontal step alone: the weights themselves, off the point.
            blur->SetPingPongMode(false);
            // With ping-pong off and a single iteration, only the horizontal step is drawn. This
            // checks the weights without the second step spreading them, so an error that both
            // directions share cannot be hidden.
            blur->SetIterations(1);
            blur->BlurMaterial()->SetInputTexture(Input.get());
            Run(blur);
            EXPECT_LE(VantrelTest::MaxDifference(pass(picture, false).Quantized(),
                                                 Output(blur->GetFinalOutputTexture())),
                      TOLERANCE)
                << name << " horizontal step, type " << int(c.Type);
            // Turned back on because the next case expects both directions again.
            blur->SetPingPongMode(true);
        }
    }
    Free(blur);
}

TEST_F(ScreenPassesGl, RadialBlurSumsItsSamplesAndToneMaps) {
    auto* blur = Create<TVantrelRenderPassBlur>(Viewport.get(), "Radial");
    // The test never sets a type, so it relies on a new pass being radial.
    ASSERT_EQ(blur->BlurType(), TPassBlurType::RadialBlur);
    blur->BlurMaterial()->SetInputTexture(Input.get());
    const TCpuPicture grey(SIZE, SIZE, {0.2f, 0.2f, 0.2f, 1});
    struct TCase {
        const char* Name;
        TCpuPicture Picture;
        float Amount;
    };
    const TCase cases[] = {{"point", BlurPictures(SIZE)[0].second, 1},
                           {"point, amount 0 reads the centre 257 times", BlurPictures(SIZE)[0].second, 0},
                           {"uniform", grey.Quantized(), 3}};
    for (const TCase& c : cases) {
        Show(c.Picture);
        blur->SetBlurAmount(c.Amount);
        Run(blur);
        // The amount counts in steps of four texels, as a share of the picture's size: amount 1
        // gives 4 / 24, about 0.167, and amount 3 gives 0.5.
        const float radius = c.Amount * 4 / float(SIZE);
        const TCpuPicture expected = VantrelTest::CpuRadialBlur(c.Picture, radius, radius, 1.0f).Quantized();
        EXPECT_LE(VantrelTest::MaxDifference(expected, Output(blur->GetFinalOutputTexture()), 0, 3),
                  TOLERANCE)
            << c.Name;
    }
    // A uniform picture comes out as tonemap(c x 257 / 241): brighter than the sum's mean.
    const std::vector<TRGBAF> uniform = Output(blur->GetFinalOutputTexture());
    // Uses the output of the last case, so "uniform" must stay at the end of the list. 0.2 x 255
    // is 51, which is stored exactly, and 0.2 x 257 / 241 is about 0.213 before tone mapping.
    EXPECT_NEAR(uniform[0][0], VantrelTest::ToneMap(std::round(0.2f * 255) / 255 * 257.0f / 241.0f, 1.0f),
                TOLERANCE);
    Free(blur);
}

TEST_F(ScreenPassesGl, BlurSettingsAndIterationRules) {
    // A pass renderer twice as wide as high.
    Viewport->Height = float(SIZE / 2);
    auto* blur = Create<TVantrelRenderPassBlur>(Viewport.get(), "Rules");
    TBlurMaterial* material = blur->BlurMaterial();
    // Amounts are clamped to 0 to 15 and not refused, and a value inside the range is kept as it
    // is.
    for (const auto& [asked, stored] : {std::pair{20.0f, 15.0f}, {-1.0f, 0.0f}, {3.5f, 3.5f}}) {
        blur->SetBlurAmount(asked);
        EXPECT_EQ(blur->BlurAmount(), stored) << asked;
    }
    // The asked count of 4 is not remembered: changing to a separable type gives 2, one draw for
    // each direction, and changing back gives 1 again.
    blur->SetIterations(4);
    EXPECT_EQ(blur->Iterations(), 1) << "a radial blur runs once";
    blur->SetBlurType(TPassBlurType::GaussianBlur);
    EXPECT_EQ(blur->Iterations(), 2);
    blur->SetBlurType(TPassBlurType::RadialBlur);
    EXPECT_EQ(blur->Iterations(), 1);

    // Width: each tap steps BlurAmount texels along the direction drawn (the vertical step reads
    // the horizontal result, at the pass's size); 32 without an amount.
    TObjectPtr<TTexture> wide(VantrelTest::MakePicture(SIZE, SIZE / 2));
    material->SetInputTexture(wide.get());
    blur->SetBlurType(TPassBlurType::FastBlur);
    struct TCase {
        float Amount;
        float Horizontal, Vertical;
    };
    // The picture is 24 x 12, so amount 3 gives 24 / 3 = 8 for the horizontal step and 12 / 3 = 4
    // for the vertical one. Unequal sides are needed here, as a square would not show which side
    // was used.
    for (const TCase& c : {TCase{3, SIZE / 3.0f, SIZE / 2 / 3.0f}, TCase{0, 32, 32}}) {
        blur->SetBlurAmount(c.Amount);
        std::vector<float> widths;
        // The hook runs once per iteration, so a frame leaves two widths, horizontal first.
        blur->OnEndRender = [&](TObject*, TContext3D*, int, TRenderPass*) {
            widths.push_back(material->LastWidth());
        };
        Run(blur);
        ASSERT_EQ(widths.size(), 2u);
        EXPECT_FLOAT_EQ(widths[0], c.Horizontal) << c.Amount;
        EXPECT_FLOAT_EQ(widths[1], c.Vertical) << c.Amount;
    }
    // The hook captures a vector local to the loop above, so it has to be removed before the next
    // Run.
    blur->OnEndRender = {};
    blur->SetBlurType(TPassBlurType::RadialBlur);
    blur->SetBlurAmount(2);
    Run(blur);
    // Amount 2 reaches 2 x 4 = 8 texels, taken as a share of each side on its own: 8 / 24 across
    // and 8 / 12 down.
    EXPECT_FLOAT_EQ(material->LastRadius().X, 8.0f / SIZE);
    EXPECT_FLOAT_EQ(material->LastRadius().Y, 8.0f / (SIZE / 2));

    material->SetInputTexture(nullptr);
    Free(blur);
}

TEST_F(ScreenPassesGl, TheVarianceBlurRunsTwiceOnItsDepthPassOutput) {
    // A stand-in depth pass whose output is the test's picture.
    auto* depth = Create<VantrelTest::TOutputStandIn>(Viewport.get(), "Depth");
    depth->Output = Input.get();
    auto* blur = Create<TVantrelRenderPassVSMBlur>(Viewport.get(), "VSMBlur");
    EXPECT_EQ(blur->Iterations(), 2);
    EXPECT_EQ(blur->BlurAmount(), 5.0f);
    EXPECT_EQ(blur->Type(), TRenderPassType::Pre);
    EXPECT_EQ(blur->ViewportSize(), (TPoint{1024, 1024}));
    blur->SetVSMStoreDepth(depth);
    std::vector<TTexture*> inputs;
    // Records the input texture as each iteration ends. With ping-pong between iterations, the
    // second entry would be the first one's result.
    blur->OnEndRender = [&](TObject*, TContext3D*, int, TRenderPass*) {
        inputs.push_back(blur->BlurMaterial()->InputTexture());
    };
    Show(TCpuPicture(SIZE, SIZE, {0.5f, 0.25f, 0, 1}));
    Run(blur);
    EXPECT_EQ(inputs, (std::vector<TTexture*>{Input.get(), Input.get()}))
        << "both read the depth pass's output";
    // The depth pass is freed first on purpose: the blur must drop its reference by itself and not
    // keep a dangling pointer.
    Free(depth);
    EXPECT_EQ(blur->VSMStoreDepth(), nullptr);
    Free(blur);
}

// A pass set up the way a form reader sets it (the published properties, with the values a form
// written from a fresh pass holds) keeps the preset and draws the picture a pass made in code
// draws. The second draw reads the depth output again, so two draws leave what one leaves.
TEST_F(ScreenPassesGl, AVarianceBlurSetUpAsAFormIsReadKeepsItsPresetAndPicture) {
    auto* depth = Create<VantrelTest::TOutputStandIn>(Viewport.get(), "Depth");
    depth->Output = Input.get();
    Show(BlurPictures(SIZE)[1].second);
    auto* code = Create<TVantrelRenderPassVSMBlur>(Viewport.get(), "Code");
    code->SetVSMStoreDepth(depth);
    auto* read = Create<TVantrelRenderPassVSMBlur>(Viewport.get(), "Read");
    const TClassInfo* info = read->ClassType();
    info->FindProperty("VSMStoreDepth")->SetObject(read, depth);
    // The pass is radial, where a count is normally cut to 1. Reading the preset's own value of 2
    // back in must leave it at 2.
    info->FindProperty("Iterations")->SetAs<std::int32_t>(read, code->Iterations());
    EXPECT_EQ(read->Iterations(), 2);
    EXPECT_EQ(read->BlurType(), TPassBlurType::RadialBlur);
    EXPECT_EQ(read->BlurAmount(), 5.0f);
    EXPECT_TRUE(read->PingPongMode());

    // The picture's size in place of the depth map's keeps the draws short.
    const auto picture = [&](TVantrelRenderPassVSMBlur* APass) {
        APass->SetViewportSize({SIZE, SIZE});
        Run(APass);
        TTexture* output = APass->GetFinalOutputTexture();
        return TCpuPicture(output->Width(), output->Height(), Output(output));
    };
    const TCpuPicture drawn = picture(code);
    const TCpuPicture black(drawn.Width, drawn.Height, {0, 0, 0, 1});
    // Guards the comparisons below, which two black pictures would also pass.
    EXPECT_GT(VantrelTest::MaxDifference(black, drawn.Pixels), 0.1f) << "the cross shows";
    EXPECT_LE(VantrelTest::MaxDifference(drawn, picture(read).Pixels), TOLERANCE);
    code->SetIterations(1);
    EXPECT_LE(VantrelTest::MaxDifference(drawn, picture(code).Pixels), TOLERANCE)
        << "one draw leaves what two leave";

    // Asked again, the preset's count holds; others follow the radial rule.
    for (const auto& [asked, stored] : {std::pair{2, 2}, {4, 1}, {0, 1}, {1, 1}}) {
        read->SetIterations(asked);
        EXPECT_EQ(read->Iterations(), stored) << asked;
    }
    read->SetBlurType(TPassBlurType::GaussianBlur);
    read->SetIterations(4);
    EXPECT_EQ(read->Iterations(), 4) << "a separable type takes any count";
    Free(read);
    Free(code);
    Free(depth);
}

} // namespace
