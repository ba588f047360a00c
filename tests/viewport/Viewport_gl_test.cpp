/*
 * Checks a viewport against a live OpenGL context: when it makes its main renderer, how its
 * settings reach that renderer, and what survives resizes, type switches and form reading. Each
 * test builds viewports under a root component, drives them through their public setters, then
 * reads the result back from the viewport, its renderer and the shared context. Sizing a viewport
 * is what makes its renderer, so tests do that before they look at one. A resize or a type switch
 * can replace the context or the renderer, so pointers to these are fetched again afterwards.
 */
#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "GlFixture.h"
#include "NoEmbeddedPasses.h"
#include "lib/context/Vantrel.Context.h"
#include "lib/rendering/Vantrel.Camera.h"
#include "lib/rendering/Vantrel.Viewport.h"
#include "platform/objects/Platform.Streaming.h"
#include "platform/objects/Platform.Threading.h"
#include "platform/runtime/Platform.Log.h"
#include "platform/scene3d/Platform.Controls3D.h"
#include "platform/scene3d/Platform.Filters.h"
#include "platform/ui/Platform.Controls.h"
#include "platform/ui/Platform.Forms.h"

namespace {

using namespace Platform;
using namespace Vantrel;
// A pass with nothing of its own: the base's behaviour.
class TPlainPass : public TVantrelRenderPassController {
    PLATFORM_CLASS(TPlainPass, TVantrelRenderPassController)
public:
    using TVantrelRenderPassController::TVantrelRenderPassController;

protected:
    // Supplies no material source, so executing the pass exercises the base's renderer and context
    // handling alone.
    void CreateMaterialSource() override {}
};
PLATFORM_IMPLEMENT_CLASS(TPlainPass, "Tests.Viewport") {}

// Made by the embedded slots of the test: its own renderer makes no embedded passes in turn.
class TEmbeddedViewportPass : public TPlainPass {
    PLATFORM_CLASS(TEmbeddedViewportPass, TPlainPass)
public:
    using TPlainPass::TPlainPass;
    bool IsInternalRenderPass() const override { return true; }
};
PLATFORM_IMPLEMENT_CLASS(TEmbeddedViewportPass, "Tests.Viewport") {}

// Renderers make their contexts through the engine's registered context class, whose one shared
// context cannot be made again once the engine shut down: the suite keeps the engine up. The
// embedded passes the engine's start-up installs stay out (a detail of 7 would make a voxel
// texture of half a gigabyte).
class ViewportRenderersGl : public VantrelTest::TGlTest {
public:
    // Hides an inherited static of the same name, which GoogleTest would otherwise run after the
    // suite's last test.
    static void TearDownTestSuite() {}

protected:
    void SetUp() override {
        TGlTest::SetUp();
        Root = CreateOwned<TComponent>(nullptr);
    }
    void TearDown() override {
        // Frees the root and the components it owns while the GL fixture is still up, since they
        // may hold GL objects.
        Root.reset();
        TGlTest::TearDown();
    }
    // Returns a viewport that already has its main renderer, because SetSize makes it. Root owns
    // the result, so callers keep a plain pointer and need not free it.
    TVantrelViewport* MakeViewport(float AWidth = 32, float AHeight = 16) {
        auto* viewport = Create<TVantrelViewport>(Root.get());
        viewport->SetSize(AWidth, AHeight);
        return viewport;
    }
    TObjectPtr<TComponent> Root;
    // Constructed with the fixture, before SetUp runs, so it is in place before a viewport can
    // make a renderer.
    VantrelTest::TNoEmbeddedPasses NoEmbedded;
};

// Live GL texture names (Mesa hands names out from 1 upwards).
int LiveGlTextures() {
    int count = 0;
    for (GLuint name = 1; name < 4096; ++name)
        count += glIsTexture(name) ? 1 : 0;
    return count;
}

TEST_F(ViewportRenderersGl, ConstructionNeedsAnOwnerButNoForm) {
    try {
        Create<TVantrelViewport>(nullptr);
        // FAIL returns from the test at once, while the ADD_FAILURE used further down records the
        // error and lets the later checks run.
        FAIL() << "no error";
    } catch (const Exception& E) {
        EXPECT_STREQ(E.what(), "owner component not set");
    }
    // Its owner holds no form: the shared context needs no window.
    auto* viewport = Create<TVantrelViewport>(Root.get());
    EXPECT_EQ(viewport->MainPassRenderer(), nullptr) << "the first resize or type write makes it";
    EXPECT_EQ(viewport->Color(), 0xFF000000u);
    ASSERT_NE(viewport->DesignCamera(), nullptr);
    EXPECT_EQ(viewport->GetCurrentCamera(), viewport->DesignCamera());
    EXPECT_EQ(viewport->DesignCameraController()->Camera(), viewport->DesignCamera());
    EXPECT_EQ(viewport->DesignCameraController()->Viewport(), viewport);
    viewport->SetSize(32, 16);
    ASSERT_NE(viewport->MainPassRenderer(), nullptr);
    // The id ends in the decimal address of the TObject part. The static_cast comes first because
    // a base part can lie at another address than the viewport itself; an address of 0x1000 would
    // give "Viewport@4096".
    EXPECT_EQ(viewport->MainPassRenderer()->Id(),
              "Viewport@" + std::to_string(reinterpret_cast<std::intptr_t>(static_cast<TObject*>(viewport))));
    EXPECT_EQ(viewport->Context(), viewport->MainPassRenderer()->SharedContext());
    try {
        // The value is cast in from outside the supported types. The write throws after the old
        // renderer was released, so the viewport must answer null for both renderer and context.
        viewport->SetRendererType(static_cast<TRendererType>(7));
        ADD_FAILURE() << "no error";
    } catch (const Exception& E) {
        EXPECT_STREQ(E.what(), "unsupported renderer type set");
    }
    EXPECT_EQ(viewport->MainPassRenderer(), nullptr) << "the old renderer went first";
    EXPECT_EQ(viewport->Context(), nullptr);

    // Runs while the viewport has no renderer, so switching the design camera off must not depend
    // on one.
    viewport->SetUsingDesignCamera(false);
    EXPECT_EQ(viewport->DesignCameraController()->Viewport(), nullptr) << "the rig lets the mouse go";
    EXPECT_FALSE(viewport->DesignCameraController()->GetEnabled());
}

TEST_F(ViewportRenderersGl, SettingsAreClampedAndReachEveryMainRenderer) {
    TVantrelViewport* viewport = MakeViewport();
    // One setting per row: a write, a read from the viewport and a read from its renderer. The two
    // expected values differ where the renderer limits further than the viewport: a detail of 12
    // stays 12 in the viewport but is 7 in the renderer.
    struct TCase {
        const char* Name;
        std::function<void()> Set;
        std::function<float()> Viewport;
        std::function<float(TCompositeRenderer&)> Renderer;
        float Expected, InRenderer;
    };
    auto* v = viewport;
    // The rows run in order on the same viewport and nothing is reset between them, so the low
    // FXAA write (-1 gives 0) is followed by the high one (9 gives 8).
    const TCase cases[] = {
        {"EmissiveBlur", [v] { v->SetEmissiveBlur(20); }, [v] { return float(v->GetEmissiveBlur()); },
         [](auto& r) { return float(r.EmissiveBlur()); }, 15, 15},
        {"FXAA low", [v] { v->SetFXAA(-1); }, [v] { return float(v->GetFXAA()); },
         [](auto& r) { return float(r.FXAA()); }, 0, 0},
        {"FXAA high", [v] { v->SetFXAA(9); }, [v] { return float(v->GetFXAA()); },
         [](auto& r) { return float(r.FXAA()); }, 8, 8},
        {"softness", [v] { v->SetGlobalIllumSoftness(7); }, [v] { return v->GetGlobalIllumSoftness(); },
         [](auto& r) { return r.GlobalIllumSoftness(); }, 5, 5},
        {"shadow", [v] { v->SetShadowStrength(-1); }, [v] { return v->GetShadowStrength(); },
         [](auto& r) { return r.ShadowStrength(); }, 0, 0},
        {"reflection", [v] { v->SetReflectionStrength(3); }, [v] { return v->GetReflectionStrength(); },
         [](auto& r) { return r.ReflectionStrength(); }, 3, 3},
        {"detail", [v] { v->SetGlobalIllumDetail(12); }, [v] { return float(v->GetGlobalIllumDetail()); },
         [](auto& r) { return float(r.GlobalIllumDetail()); }, 12, 7},
        {"saturation", [v] { v->SetSaturationPart(2, 0.75f); }, [v] { return v->GetSaturationPart(2); },
         [](auto& r) { return r.Saturation().Z; }, 0.75f, 0.75f},
    };
    for (const TCase& c : cases) {
        c.Set();
        EXPECT_FLOAT_EQ(c.Viewport(), c.Expected) << c.Name;
        // A cast to a reference throws if the main renderer is of another kind, so a wrong
        // renderer fails the test instead of being read.
        EXPECT_FLOAT_EQ(c.Renderer(dynamic_cast<TCompositeRenderer&>(*viewport->MainPassRenderer())),
                        c.InRenderer)
            << c.Name;
    }
    // Reads the renderer once all rows have run. The rows' own values cannot serve here: the low
    // FXAA row expects 0, but the later row left 8.
    std::vector<float> held;
    for (const TCase& c : cases)
        held.push_back(c.Renderer(dynamic_cast<TCompositeRenderer&>(*viewport->MainPassRenderer())));
    // Going through the legacy type and back gives a new forward renderer, so the values it shows
    // must have been kept by the viewport.
    viewport->SetRendererType(TRendererType::LegacyRenderer);
    viewport->SetRendererType(TRendererType::ForwardRenderer);
    auto& renewed = dynamic_cast<TCompositeRenderer&>(*viewport->MainPassRenderer());
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_FLOAT_EQ(cases[i].Renderer(renewed), held[i])
            << cases[i].Name << " in a renderer made at run time";
    EXPECT_EQ(viewport->CurrentRenderer(), &renewed);

    viewport->SetMultisample(TMultisample::FourSamples);
    EXPECT_EQ(viewport->Multisample(), TMultisample::TwoSamples);
    // Colour and fog sit outside the table because they are not plain numbers on one renderer:
    // colour is compared as a float colour, and fog start is read from the context.
    viewport->SetColor(0xFF336699);
    EXPECT_EQ(renewed.Color(), TAlphaColorF::Create(0xFF336699));
    viewport->SetFogStart(42);
    EXPECT_EQ(dynamic_cast<TVantrelContext*>(viewport->Context())->Fog().FogStart, 42);
}

// Form files keep the renderer type by name; the sample count is always written as the two samples
// every renderer asks for, and a form asking for another count is read without changing it.
TEST_F(ViewportRenderersGl, RendererTypeAndMultisampleGoThroughFormFiles) {
    // Stored is the text the written form must hold, MultisampleRead the sample count put in
    // before reading it back, and Legacy whether a legacy renderer must result.
    struct TCase {
        TRendererType Type;
        const char* Stored;
        const char* MultisampleRead;
        bool Legacy;
    };
    const TCase cases[] = {
        {TRendererType::LegacyRenderer, R"("RendererType":"LegacyRenderer")", "FourSamples", true},
        {TRendererType::ForwardRenderer, R"("RendererType":"ForwardRenderer")", "None", false},
    };
    for (const TCase& c : cases) {
        TVantrelViewport* source = MakeViewport();
        source->SetRendererType(c.Type);
        std::string text = WriteComponentText(source);
        EXPECT_NE(text.find(c.Stored), std::string::npos) << text;
        const std::string samples = R"("Multisample":"TwoSamples")";
        const auto at = text.find(samples);
        // Stops here if the text is missing, because replacing at npos would throw
        // std::out_of_range.
        ASSERT_NE(at, std::string::npos) << text;
        text.replace(at, samples.size(), std::string(R"("Multisample":")") + c.MultisampleRead + "\"");

        auto* restored = Create<TVantrelViewport>(Root.get());
        ReadComponentText(text, restored);
        EXPECT_EQ(restored->RendererType(), c.Type) << c.Stored;
        // Looks at the object that was made as well as the property, so a type that is stored but
        // not acted on is noticed.
        EXPECT_EQ(dynamic_cast<TLegacyRenderer*>(restored->MainPassRenderer()) != nullptr, c.Legacy)
            << c.Stored;
        EXPECT_EQ(restored->Multisample(), TMultisample::TwoSamples) << c.Stored;
    }

    // Names that the properties do not know. Reading must raise EReadError with the property's
    // name in the message, and the viewport must still report the forward type.
    const std::pair<const char*, const char*> bad[] = {
        {R"({"Class":"TVantrelViewport","RendererType":"DeferredRenderer"})", "RendererType"},
        {R"({"Class":"TVantrelViewport","Multisample":"EightSamples"})", "Multisample"},
    };
    for (const auto& [form, property] : bad) {
        auto* target = Create<TVantrelViewport>(Root.get());
        try {
            ReadComponentText(form, target);
            ADD_FAILURE() << form << " was read";
        } catch (const EReadError& e) {
            EXPECT_NE(e.Message().find(property), std::string::npos) << e.Message();
        }
        EXPECT_EQ(target->RendererType(), TRendererType::ForwardRenderer) << form;
    }
}

TEST_F(ViewportRenderersGl, ResizeMakesTheFrameBitmapOrLogsAnIllegalSize) {
    TVantrelViewport* viewport = MakeViewport(40, 30);
    ASSERT_NE(viewport->FrameBitmap(), nullptr);
    EXPECT_EQ(viewport->FrameBitmap()->Width(), 40);
    EXPECT_EQ(viewport->MainPassRenderer()->SharedContext()->Width(), 40);
    TLogCapture log;
    TVantrelTextureBitmap* bitmap = viewport->FrameBitmap();
    // A width of 0.4 becomes 0 in whole pixels, which is refused with a log line. The bitmap, the
    // context and the filter context all stay at the earlier 40 by 30.
    viewport->SetSize(0.4f, 30);
    EXPECT_TRUE(log.Contains("ERROR: Illegal viewport resize(0, 30)"));
    EXPECT_EQ(viewport->FrameBitmap(), bitmap) << "the old frame stays";
    EXPECT_EQ(viewport->MainPassRenderer()->SharedContext()->Width(), 40);
    EXPECT_EQ(TFilterManager::ContextSize(), (TSize{40, 30})) << "the filter context follows the picture";

    // Counted after the refused resize, so the comparison covers the scale message alone.
    const int made = viewport->MainPassRenderer()->ContextCreations();
    TMessageManager::DefaultManager().SendMessage(nullptr, TScaleChangedMessage());
    EXPECT_EQ(viewport->MainPassRenderer()->ContextCreations(), made) << "the same scale makes no context";
}

TEST_F(ViewportRenderersGl, PassesLeaveTheirRendererCurrentAndTheLightsFollow) {
    TVantrelViewport* viewport = MakeViewport();
    // Root owns the light while the viewport is its parent. Clearing the parent later takes it out
    // of the viewport's count without freeing it.
    auto* light = Create<TLight>(Root.get());
    light->SetParent(viewport);
    ASSERT_EQ(viewport->GetLightCount(), 1);
    auto* pass = Create<TPlainPass>(viewport, "P");
    pass->SetViewport(viewport);
    auto* main = dynamic_cast<TVantrelContext*>(viewport->MainPassRenderer()->SharedContext());
    // Setting the viewport on the pass registered it under its id "P". The record belongs to the
    // main context, so use it before a resize replaces that context.
    TRenderPass* const* record = main->RenderPasses()->Find("P");
    ASSERT_NE(record, nullptr);
    viewport->SetFog(true);
    // Set on the main context alone, so finding it in the pass's context shows that executing the
    // pass carried it over.
    main->SetContextState(TContextState::csZTestOff);
    TRenderContext frame;
    // Makes the pass's renderer current, keeps the former one as PreviousRenderer and does not
    // switch back afterwards. The checks below rely on that.
    main->ExecuteRenderPass(*record, &frame);
    EXPECT_EQ(viewport->CurrentRenderer(), pass->Renderer());
    EXPECT_EQ(pass->PreviousRenderer(), viewport->MainPassRenderer());
    auto* own = dynamic_cast<TVantrelContext*>(pass->Renderer()->SharedContext());
    EXPECT_EQ(viewport->Context(), own);
    EXPECT_TRUE(own->Fog().Enabled) << "fog follows the current renderer";
    EXPECT_EQ(own->Lights().size(), 1u) << "the pass's context got the viewport's lights";
    EXPECT_TRUE(own->CurrentStates().Contains(TContextState::csZTestOff)) << "and the main context's state";

    // The light is detached while the pass's renderer is still current, so the check on the main
    // context below shows that it does not keep the light.
    light->SetParent(nullptr);
    EXPECT_EQ(viewport->GetLightCount(), 0);
    viewport->SetSize(48, 16);
    EXPECT_EQ(viewport->CurrentRenderer(), viewport->MainPassRenderer())
        << "a resize makes the main renderer current";
    // The resize made the main renderer a new context; the old one is gone.
    main = dynamic_cast<TVantrelContext*>(viewport->MainPassRenderer()->SharedContext());
    ASSERT_NE(main, nullptr);
    EXPECT_TRUE(main->Lights().empty());
}

TEST_F(ViewportRenderersGl, ResizesAndRendererSwitchesLeaveNoOrphans) {
    // The slots are filled before the viewport is made, so its first renderer already finds them.
    for (TEmbeddedPassKind kind : {TEmbeddedPassKind::FXAA, TEmbeddedPassKind::Voxelize})
        EmbeddedPassSlot(kind).Create = [](TCompositeRenderer&, TComponent* AOwner,
                                           const std::string& AId) -> TVantrelRenderPassController* {
            // Ends the nesting: an embedded pass has a renderer of its own, which would ask the
            // slot for another pass, and so on without end.
            if (dynamic_cast<TEmbeddedViewportPass*>(AOwner))
                return nullptr;
            return Create<TEmbeddedViewportPass>(AOwner, AId);
        };
    TVantrelViewport* viewport = MakeViewport();
    auto* pass = Create<TPlainPass>(viewport, "Reflection");
    pass->SetViewport(viewport);
    // Resizes once before counting, so the baseline is taken from a viewport that has already
    // replaced its first context.
    viewport->SetSize(33, 16);
    const int components = viewport->ComponentCount();
    const int renderers = TRenderer::LiveCount();
    const int textures = LiveGlTextures();
    const size_t passes = viewport->RenderPasses().size();
    EXPECT_EQ(passes, 2u) << "the pass and the main renderer's voxelizer";
    // Widths alternate 32, 33, 32 and so on. The start is 33 and the twentieth step gives 33
    // again, so every step is a real change of size.
    for (int i = 0; i < 20; ++i)
        viewport->SetSize(float(32 + i % 2), 16);
    viewport->SetRendererType(TRendererType::LegacyRenderer);
    viewport->SetRendererType(TRendererType::ForwardRenderer);
    // Steps away to 34 and back, so the counts are compared at the same 33 by 16 size as the
    // baseline.
    viewport->SetSize(34, 16);
    viewport->SetSize(33, 16);
    EXPECT_EQ(viewport->ComponentCount(), components);
    EXPECT_EQ(TRenderer::LiveCount(), renderers);
    EXPECT_EQ(LiveGlTextures(), textures);
    EXPECT_EQ(viewport->RenderPasses().size(), passes);
    // Freed here rather than with Root, so the count can be read inside the test. Zero means the
    // renderers of its passes went with it.
    Free(viewport);
    EXPECT_EQ(TRenderer::LiveCount(), 0);
}

} // namespace
