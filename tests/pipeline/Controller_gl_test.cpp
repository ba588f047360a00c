/*
 * Drives render pass controllers against a fake viewport and a main renderer on a real GL context,
 * and checks how they register, size their targets, run and let go. Linking an ordinary pass lists
 * it with the viewport and puts a record in the main context; executing that record fires the
 * pass's hooks around the frame's drawing procedure and leaves the pass's own renderer current.
 * The fixture's log collects hooks and draws in order, so a test can compare a whole run. Where a
 * test needs the starting state again, it sets the main renderer current itself.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "GlFixture.h"
#include "PipelineFixture.h"
#include "lib/context/Vantrel.Context.h"
#include "lib/pipeline/Vantrel.Controller.Passes.CustomDepth.h"
#include "lib/pipeline/Vantrel.Controller.Passes.Environment.h"
#include "lib/pipeline/Vantrel.Controller.Passes.Reflection.h"
#include "lib/pipeline/Vantrel.Controller.Passes.Refraction.h"
#include "lib/pipeline/Vantrel.Controller.Passes.SMStoreDepth.h"
#include "lib/pipeline/Vantrel.Controller.Passes.VSMBlur.h"
#include "lib/pipeline/Vantrel.Controller.Passes.VSMStoreDepth.h"
#include "lib/pipeline/Vantrel.Controller.Passes.Voxelize.h"
#include "lib/pipeline/Vantrel.Controller.h"
#include "lib/scene/Vantrel.Mesh.h"
#include "platform/runtime/Platform.Log.h"
#include "platform/runtime/Platform.SysUtils.h"
#include "platform/scene3d/Platform.Controls3D.h"

namespace {

using namespace Platform;
using namespace Vantrel;
using VantrelTest::TFakeRenderViewport;
using VantrelTest::TPlainPass;

// An internal pass links to a viewport like any other but gets no record in the main context;
// whoever embeds it runs it.
class TInternalPass : public TPlainPass {
    PLATFORM_CLASS(TInternalPass, TPlainPass)
public:
    using TPlainPass::TPlainPass;
    bool IsInternalRenderPass() const override { return true; }
};

// A material whose source is a pass's: enough for RenderToContext to draw.
class TTestPassSource : public TVantrelRenderPassMaterialSource {
    PLATFORM_CLASS(TTestPassSource, TVantrelRenderPassMaterialSource)
public:
    using TVantrelRenderPassMaterialSource::TVantrelRenderPassMaterialSource;

protected:
    TObjectPtr<TMaterial> CreateMaterial() override;
    void DoPassesChanged(TObject*) override {}
};

class TTestPassMaterial : public TVantrelRenderPassMaterial {
    PLATFORM_CLASS(TTestPassMaterial, TVantrelRenderPassMaterial)
public:
    using TVantrelRenderPassMaterial::TVantrelRenderPassMaterial;
};

TObjectPtr<TMaterial> TTestPassSource::CreateMaterial() {
    return CreateOwned<TTestPassMaterial>(this);
}

// What an embedded pass unit would make; an embedded pass's own renderer makes none, so the test
// chain ends there.
class TEmbeddedTestPass : public TPlainPass {
    PLATFORM_CLASS(TEmbeddedTestPass, TPlainPass)
public:
    using TPlainPass::TPlainPass;
    bool IsInternalRenderPass() const override { return true; }
};

// Fills the slots of two embedded kinds for the life of a test, then puts back what the engine's
// start-up installed there.
class TEmbeddedSlots {
public:
    // Each slot is saved, then reset as a whole, so no other member of the installed slot stays
    // active beside the test's Create.
    TEmbeddedSlots() {
        for (TEmbeddedPassKind kind : KINDS) {
            FSaved.push_back(EmbeddedPassSlot(kind));
            EmbeddedPassSlot(kind) = {};
            EmbeddedPassSlot(kind).Create = [](TCompositeRenderer&, TComponent* AOwner,
                                               const std::string& AId) -> TVantrelRenderPassController* {
                if (dynamic_cast<TEmbeddedTestPass*>(AOwner))
                    return nullptr;
                return Create<TEmbeddedTestPass>(AOwner, AId);
            };
        }
    }
    ~TEmbeddedSlots() {
        // FSaved was filled in the order of KINDS, so the index pairs each kind with its own slot.
        for (std::size_t i = 0; i < std::size(KINDS); ++i)
            EmbeddedPassSlot(KINDS[i]) = FSaved[i];
    }

private:
    static constexpr TEmbeddedPassKind KINDS[] = {TEmbeddedPassKind::FXAA, TEmbeddedPassKind::Voxelize};
    std::vector<TEmbeddedPassSlot> FSaved;
};

PLATFORM_IMPLEMENT_CLASS(TInternalPass, "Tests.Pipeline") {}
PLATFORM_IMPLEMENT_CLASS(TEmbeddedTestPass, "Tests.Pipeline") {}
PLATFORM_IMPLEMENT_CLASS(TTestPassSource, "Tests.Pipeline") {}
PLATFORM_IMPLEMENT_CLASS(TTestPassMaterial, "Tests.Pipeline") {}

class ControllerGl : public VantrelTest::TPipelineTest {
protected:
    void SetUp() override {
        TPipelineTest::SetUp();
        Viewport.reset(Create<TFakeRenderViewport>(nullptr));
        Viewport->Width = 16;
        Viewport->Height = 8;
        Main = CreateOwned<TForwardRenderer>("Main", Viewport.get(), TRendererFlags{},
                                             TOnRendererCreateCompositeTexture{});
        Viewport->Main = Viewport->Current = Main.get();
        // The frame supplies both procedures and the pass picks one by its render proc, so the
        // word in the log tells which was called.
        Frame.DefaultRenderingProc = [this](TRenderContext*) { Log.push_back("draw"); };
        Frame.ListRenderingProc = [this](TRenderContext*) { Log.push_back("list"); };
    }
    void TearDown() override {
        // The viewport goes first and takes the passes it owns with it, while the main context
        // that holds their records still exists.
        Viewport.reset();
        Main.reset();
        TPipelineTest::TearDown();
    }

    TVantrelContext* MainContext() const { return Main->EngineContext(); }
    // Find gives a pointer to the stored record, or null for an unknown id, so a miss has to be
    // caught before it is dereferenced.
    TRenderPass* Registered(const std::string& AId) const {
        TRenderPass* const* found = MainContext()->RenderPasses()->Find(AId);
        return found ? *found : nullptr;
    }
    // A pass listed with the viewport (so registered in the main context).
    template <class T = TPlainPass> T* Listed(const std::string& AId) {
        auto* pass = Create<T>(Viewport.get(), AId);
        pass->SetViewport(Viewport.get());
        return pass;
    }
    // Each log entry is the hook's name with the iteration number behind it, such as beginSetup0.
    void Record(TVantrelRenderPassController* APass) {
        auto hook = [this](const char* AName) {
            return TRenderPassEvent([this, AName](TObject*, TContext3D*, int ACount, TRenderPass*) {
                Log.push_back(std::string(AName) + std::to_string(ACount));
            });
        };
        APass->OnBeginRender = hook("beginRender");
        APass->OnBeginSetup = hook("beginSetup");
        APass->OnEndSetup = hook("endSetup");
        APass->OnEndRender = hook("endRender");
    }

    TObjectPtr<TFakeRenderViewport> Viewport;
    TObjectPtr<TForwardRenderer> Main;
    TRenderContext Frame;
    std::vector<std::string> Log;
};

TEST_F(ControllerGl, RegistersUnderItsIdAndMovesWithADesignTimeRename) {
    auto* pass = Listed("Shadow");
    TRenderPass* record = Registered("Shadow");
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->Controller(), pass);
    EXPECT_EQ(record->Context(), pass->Renderer()->SharedContext())
        << "the record draws with the pass's renderer";

    // In the designer the name doubles as the id, so a rename has to move the record: a lookup
    // under Shadow then fails and one under Sun succeeds.
    pass->SetDesigning(true);
    pass->SetName("Sun");
    EXPECT_EQ(pass->Id(), "Sun");
    EXPECT_EQ(Registered("Shadow"), nullptr);
    EXPECT_NE(Registered("Sun"), nullptr);

    pass->SetDesigning(false);
    pass->SetName("Moon");
    EXPECT_EQ(pass->Id(), "Sun") << "outside the designer the name is not the id";

    auto* internal = Listed<TInternalPass>("Voxels");
    EXPECT_EQ(Registered("Voxels"), nullptr);
    // The caller owns the instance it asked for.
    TRenderPass* instance = internal->CreateRenderPassInstance(nullptr);
    EXPECT_NE(instance, nullptr) << "an instance is made for whoever runs it";
    Free(instance);

    auto* between = Create<TPlainPass>(Viewport.get(), "Between");
    // The type is set before the link, since linking is what registers the pass and the context
    // keeps intermediate records in a list of their own.
    between->SetType(TRenderPassType::Intermediate);
    between->SetViewport(Viewport.get());
    ASSERT_NE(Registered("Between"), nullptr);
    EXPECT_EQ(MainContext()->IntermediatePasses(), std::vector<TRenderPass*>{Registered("Between")});
    Free(between);
    EXPECT_EQ(Registered("Between"), nullptr);
    EXPECT_TRUE(MainContext()->IntermediatePasses().empty()) << "no freed record stays listed";
    Free(internal);
    Free(pass);
}

TEST_F(ControllerGl, HooksRunInOrderForEachIteration) {
    auto* pass = Listed("P");
    Record(pass);
    struct TCase {
        int Iterations;
        int Runs;
    };
    // Zero iterations still run once, so setting 0 is not a way to switch a pass off.
    for (const TCase c : {TCase{0, 1}, TCase{1, 1}, TCase{3, 3}}) {
        Log.clear();
        // Each run leaves the pass's renderer current; without this line the next run would start
        // from that one and not from the main renderer.
        Viewport->Current = Main.get();
        pass->SetIterations(c.Iterations);
        MainContext()->ExecuteRenderPass(Registered("P"), &Frame);
        std::vector<std::string> expected;
        for (int j = 0; j < c.Runs; ++j) {
            const std::string n = std::to_string(j);
            expected.insert(expected.end(),
                            {"beginRender" + n, "beginSetup" + n, "draw", "endSetup" + n, "endRender" + n});
        }
        EXPECT_EQ(Log, expected) << c.Iterations << " iterations";
    }
    // Three frames for five runs (1 + 1 + 3): the count follows executions, not iterations.
    EXPECT_EQ(pass->FrameCount(), 3u);
    EXPECT_EQ(Viewport->Current, pass->Renderer()) << "a pass leaves its renderer current";
    EXPECT_EQ(pass->PreviousRenderer(), Main.get());
    EXPECT_EQ(Viewport->LightsAppliedTo.back(), pass->Renderer()->SharedContext());

    Log.clear();
    pass->SetRenderProc(TRenderPassRenderingProc::ListRendering);
    pass->SetIterations(1);
    MainContext()->ExecuteRenderPass(Registered("P"), &Frame);
    EXPECT_EQ(Log[2], "list");
    Free(pass);
}

TEST_F(ControllerGl, SkippedAndDisabledPassesDoNotRun) {
    auto* pass = Listed("P");
    Record(pass);
    TRenderPass* record = Registered("P");
    // The skip holds for one execution: the pass counts the frame, fires no hook and clears the
    // flag, so the next execution runs in full.
    pass->SkipRendering();
    MainContext()->ExecuteRenderPass(record, &Frame);
    EXPECT_TRUE(Log.empty());
    EXPECT_EQ(pass->FrameCount(), 1u) << "the skipped frame counts";
    EXPECT_FALSE(pass->RenderingSkipped());
    MainContext()->ExecuteRenderPass(record, &Frame);
    EXPECT_EQ(Log.size(), 5u) << "the next frame runs";

    Log.clear();
    pass->SetEnabled(false);
    MainContext()->ExecuteRenderPass(record, &Frame);
    EXPECT_TRUE(Log.empty());
    EXPECT_EQ(pass->FrameCount(), 2u) << "a disabled pass is not begun";
    EXPECT_TRUE(MainContext()->RenderPasses()->GetPreProcessingPasses().empty());
    Free(pass);
}

TEST_F(ControllerGl, AThrowingHookStillEndsThePass) {
    auto* pass = Listed("P");
    // The hook throws once the pass is under way, so the closing steps must run while the
    // exception travels up; a pass left open would remain the context's current one.
    pass->OnBeginSetup =
        TRenderPassEvent([](TObject*, TContext3D*, int, TRenderPass*) { throw Exception("broken"); });
    const int before = TVantrelContext::FrameStatistics().GlobalBeginSceneCount;
    EXPECT_THROW(MainContext()->ExecuteRenderPass(Registered("P"), &Frame), Exception);
    EXPECT_EQ(MainContext()->CurrentPass(), nullptr);
    EXPECT_EQ(TVantrelContext::FrameStatistics().GlobalBeginSceneCount, before)
        << "the pass's bracket closed";
    auto* context = pass->Renderer()->EngineContext();
    EXPECT_EQ(context->GetCurrentlyBoundBuffer(), nullptr) << "its frame buffer unbound";
    Free(pass);
}

TEST_F(ControllerGl, ControlFilters) {
    auto root = CreateOwned<TComponent>(nullptr);
    auto* a = Create<TDummy>(root.get());
    auto* b = Create<TDummy>(root.get());
    auto* pass = Create<TPlainPass>(Viewport.get(), "F");
    struct TCase {
        const char* Name;
        std::vector<TControl3D*> Allowed, Ignored;
        bool AIgnored, BIgnored;
    };
    // An empty allowed list filters nothing, and a filled one shuts out what it does not name. The
    // ignored list wins over the allowed one: in the last case b is in both and is ignored.
    const TCase cases[] = {
        {"both empty", {}, {}, false, false},
        {"allowed only", {a}, {}, false, true},
        {"ignored only", {}, {a}, true, false},
        {"both", {a, b}, {b}, false, true},
    };
    for (const TCase& c : cases) {
        pass->AllowedControls()->Clear();
        pass->IgnoredControls()->Clear();
        for (TControl3D* control : c.Allowed)
            pass->AllowControl(control);
        for (TControl3D* control : c.Ignored)
            pass->IgnoreControl(control);
        EXPECT_EQ(pass->IsControlIgnored(a), c.AIgnored) << c.Name;
        EXPECT_EQ(pass->IsControlIgnored(b), c.BIgnored) << c.Name;
        // No control at all counts as ignored, whatever the lists hold.
        EXPECT_TRUE(pass->IsControlIgnored(nullptr)) << c.Name;
    }

    pass->AllowedControls()->Clear();
    auto* mesh = Create<TVantrelMesh>(root.get());
    auto* sub = Create<TVantrelMesh>(root.get());
    sub->SetParent(mesh);
    auto* owned = Create<TDummy>(mesh);
    // Allowing a mesh brings in its child and the control it owns, so the list holds mesh, sub and
    // owned: three entries. The second call adds none, since those already listed are not taken
    // twice.
    pass->AllowControl(mesh);
    pass->AllowControl(mesh);
    EXPECT_EQ(pass->AllowedControls()->Count(), 3);
    EXPECT_TRUE(pass->AllowedControls()->Contains(sub));
    EXPECT_TRUE(pass->AllowedControls()->Contains(owned));
    Free(owned);
    // The entry stays at index 2 with an empty control; it is not removed, so code that walks the
    // list must expect null.
    EXPECT_EQ(pass->AllowedControls()->Item(2)->Control(), nullptr) << "a freed control is forgotten";
    Free(pass);
}

// A pass draws exactly into its target, whatever sets its scale: the target is made at the pass's
// size times its scale (once more with ScaleViewportSize), and the rendering size is the target's.
// A pass once drew at its size times the scale into a target of its unscaled size: only a corner
// of what it drew landed there.
TEST_F(ControllerGl, RenderingSizeIsTheTargetsSizeAtEveryScale) {
    auto* pass = Create<TPlainPass>(Viewport.get(), "S");
    ASSERT_NE(pass->Renderer(), nullptr);
    struct TCase {
        bool Overwrite, ScaleSize;
        float Scale;
        TPoint Expected;
    };
    // Worked for 30 x 20: scale 1.5 gives 45 x 30. With ScaleSize the scale counts twice, so 30 *
    // 1.5 * 1.5 = 67.5 is rounded to 68 and 20 * 2.25 is 45; at scale 2 it is 30 * 4 by 20 * 4.
    // Overwrite plays no part in these results.
    const TCase cases[] = {
        {false, false, 1, {30, 20}},   {true, false, 1, {30, 20}},    {false, false, 1.5f, {45, 30}},
        {true, false, 1.5f, {45, 30}}, {false, true, 1.5f, {68, 45}}, {true, true, 2, {120, 80}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Overwrite << c.ScaleSize << " at " << c.Scale);
        pass->SetOverwriteViewportSize(c.Overwrite);
        pass->SetScaleViewportSize(c.ScaleSize);
        pass->SetViewportScale(c.Scale);
        pass->SetViewportSize({30, 20});
        EXPECT_EQ(pass->RendererSize(), c.Expected);
        EXPECT_EQ(pass->ComputeRenderingSize(nullptr, 30, 20), c.Expected);
        ASSERT_NE(pass->GetOutputTexture(), nullptr);
        EXPECT_EQ(pass->GetOutputTexture()->Width(), c.Expected.X);
        EXPECT_EQ(pass->GetOutputTexture()->Height(), c.Expected.Y);
    }
    pass->SetOverwriteViewportSize(true);
    pass->SetViewportWidth(100);
    pass->SetViewportHeight(100);
    // 100 x 100 gives an aspect ratio of 1; the field of view is 45 degrees in radians, with near
    // and far planes at 1 and 1000.
    EXPECT_EQ(pass->GetProjectionMatrix(),
              TMatrix3D::CreatePerspectiveFovRH(45 * 3.14159265358979f / 180, 1, 1, 1000));

    // The bias takes clip coordinates to texture coordinates, before and after the division by w.
    for (const auto& [clip, expected] : {std::pair{TVector3D{-1, -1, -1, 1}, TVector3D{0, 0, 0, 1}},
                                         {TVector3D{1, 1, 1, 1}, TVector3D{1, 1, 1, 1}},
                                         {TVector3D{0, -2, 4, 4}, TVector3D{2, 1, 4, 4}}}) {
        // Each of x, y and z becomes half of itself plus half of w. For {0, -2, 4, 4} that is 2, 1
        // and 4 with w still 4, and dividing by 4 gives 0.5, 0.25 and 1, the same as biasing after
        // the division.
        const TVector3D biased = clip * C_BIAS_MATRIX;
        EXPECT_EQ(biased.X, expected.X);
        EXPECT_EQ(biased.Y, expected.Y);
        EXPECT_EQ(biased.Z, expected.Z);
        EXPECT_EQ(biased.W, expected.W);
    }
    const TMatrix3D shift = TMatrix3D::CreateTranslation({1, 2, 3});
    pass->SetTextureMatrix(shift);
    // Vectors stand on the left of a matrix here, so the bias on the right is applied last.
    EXPECT_EQ(pass->GetTextureMatrix(nullptr, true), shift * C_BIAS_MATRIX);
    EXPECT_EQ(pass->GetTextureMatrix(nullptr, false), shift);
    Free(pass);

    // A pass made in a viewport of scale 2 follows it: the viewport's size in pixels.
    Viewport->Scale = 2;
    auto* scaled = Create<TPlainPass>(Viewport.get(), "S2");
    const TPoint pixels{int(Viewport->Width * 2), int(Viewport->Height * 2)};
    // The 10 x 6 passed in has no effect: the answer is 16 * 2 by 8 * 2, that is 32 x 16.
    EXPECT_EQ(scaled->ComputeRenderingSize(nullptr, 10, 6), pixels);
    EXPECT_EQ(scaled->GetOutputTexture()->Width(), pixels.X);
    Free(scaled);
}

// Each pass class made beside the viewport (its owner is no viewport, so it has no scale yet) and
// then linked: a pass that follows the viewport takes its size, one with a size of its own keeps
// it, and every pass takes the viewport's scale unless it has one. When the viewport is resized,
// the followers take the new size and scale; the others keep their size and a scale of their own
// (a resize once put the viewport's in its place) and take the viewport's new scale otherwise.
TEST_F(ControllerGl, LinkingTakesTheViewportsSizeAndScaleOnlyWhereThePassHasNone) {
    struct TCase {
        const char* Name;
        std::function<TVantrelRenderPassController*(TComponent*)> Make;
        TPoint Own;      // {0, 0}: follows the viewport
        float Scale = 0; // set before linking
    };
    const TCase cases[] = {
        {"plain", [](TComponent* AOwner) { return Create<TPlainPass>(AOwner, "Plain"); }, {0, 0}},
        {"plain with a scale",
         [](TComponent* AOwner) { return Create<TPlainPass>(AOwner, "Scaled"); },
         {0, 0},
         0.5f},
        {"custom depth",
         [](TComponent* AOwner) { return Create<TVantrelRenderPassCustomDepth>(AOwner, "Depth"); },
         {0, 0}},
        {"reflection",
         [](TComponent* AOwner) { return Create<TVantrelRenderPassReflection>(AOwner, "Mirror"); },
         {0, 0}},
        {"refraction",
         [](TComponent* AOwner) { return Create<TVantrelRenderPassRefraction>(AOwner, "Glass"); },
         {0, 0}},
        {"shadow map",
         [](TComponent* AOwner) { return Create<TVantrelRenderPassSMStoreDepth>(AOwner, "Shadow"); },
         {1024, 1024}},
        {"shadow map with a scale",
         [](TComponent* AOwner) { return Create<TVantrelRenderPassSMStoreDepth>(AOwner, "Scaled shadow"); },
         {1024, 1024},
         0.5f},
        {"variance map",
         [](TComponent* AOwner) { return Create<TVantrelRenderPassVSMStoreDepth>(AOwner, "Moments"); },
         {1024, 1024}},
        {"variance blur",
         [](TComponent* AOwner) { return Create<TVantrelRenderPassVSMBlur>(AOwner, "Blur"); },
         {1024, 1024}},
        {"environment",
         [](TComponent* AOwner) { return Create<TVantrelRenderPassEnvironment>(AOwner, "Surroundings"); },
         {128, 128}},
        {"voxelize",
         [](TComponent* AOwner) { return Create<TVantrelRenderPassVoxelize>(AOwner, "Voxels"); },
         {128, 128}},
    };
    TObjectPtr<TComponent> owner = CreateOwned<TComponent>(nullptr);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // The case before left 40 x 20 behind, and each case has to link at 16 x 8.
        Viewport->Width = 16;
        Viewport->Height = 8;
        TVantrelRenderPassController* pass = c.Make(owner.get());
        EXPECT_EQ(pass->ViewportScale(), 0) << "no scale before it is linked";
        if (c.Scale != 0)
            pass->SetViewportScale(c.Scale);
        pass->SetViewport(Viewport.get());
        const bool follows = c.Own == TPoint{0, 0};
        EXPECT_EQ(pass->ViewportSize(), (follows ? TPoint{16, 8} : c.Own));
        EXPECT_EQ(pass->ViewportScale(), c.Scale != 0 ? c.Scale : Viewport->Scale);
        Viewport->Width = 40;
        Viewport->Height = 20;
        Viewport->Scale = 2;
        pass->UpdateOnResize();
        EXPECT_EQ(pass->ViewportSize(), (follows ? TPoint{40, 20} : c.Own)) << "after a resize";
        // A scale set by hand survives a resize just for a pass with a size of its own. The scaled
        // plain pass goes from 0.5 to the viewport's 2 and stores 0, while the scaled shadow map
        // keeps 0.5 and stores 0.5.
        const bool ownScale = !follows && c.Scale != 0;
        EXPECT_EQ(pass->ViewportScale(), ownScale ? c.Scale : 2.0f) << "after a resize";
        EXPECT_EQ(pass->StoredViewportScale(), ownScale ? c.Scale : 0) << "a followed scale is stored as 0";
        Viewport->Scale = 1;
        Free(pass);
    }
}

TEST_F(ControllerGl, RenderToContextErrorsAndOneRectanglePerSize) {
    auto* pass = Create<TPlainPass>(Viewport.get(), "R");
    TTexture* target = pass->GetOutputTexture();
    ASSERT_NE(target, nullptr);
    // Returns the exception's text, or (none) if the call went through, so one comparison covers
    // both whether it threw and with which words.
    auto message = [&](const std::function<void()>& ACall) {
        try {
            ACall();
        } catch (const Exception& E) {
            return std::string(E.what());
        }
        return std::string("(none)");
    };
    const TRectF rect = TRectF::Create(0, 0, 16, 8);
    // The calls are in the order of the pass's own checks, each supplying what the one before
    // lacked: first the method, then the destination, then the shader.
    EXPECT_EQ(message([&] { pass->RenderToContext(nullptr, target, rect, {}); }),
              "TRenderPassMethod.RenderListToFBO failed - unsupported for rendering branch");
    pass->SetMethod(TRenderPassMethod::RectToFBO);
    EXPECT_EQ(message([&] { pass->RenderToContext(nullptr, nullptr, rect, {}); }),
              "RenderToContext failed - invalid destination texture");
    EXPECT_EQ(message([&] { pass->RenderToContext(nullptr, target, rect, {}); }),
              "pass-controller: failed to render to context - missing material shader");
    // The cast makes a value the pass has no renderer for, and the refusal names the pass, R.
    EXPECT_EQ(message([&] { pass->SetRendererType(static_cast<TRendererType>(7)); }),
              "renderer type not supported in render-pass R");

    pass->SetRendererType(TRendererType::LegacyRenderer);
    // The target is asked for again after the renderer type changed, since the earlier pointer may
    // belong to the renderer that was replaced.
    target = pass->GetOutputTexture();
    auto* source = Create<TTestPassSource>(pass);
    pass->SetShader(source);
    const int before = TVantrelContext::FrameStatistics().GlobalBeginSceneCount;
    pass->RenderToContext(nullptr, target, rect, {});
    pass->RenderToContext(nullptr, target, rect, {});
    // Two draws into 16 x 8 share one rectangle; the 8 x 8 draw below needs a second build.
    EXPECT_EQ(pass->RectangleBuilds(), 1);
    pass->RenderToContext(nullptr, target, TRectF::Create(0, 0, 8, 8), {});
    EXPECT_EQ(pass->RectangleBuilds(), 2);
    EXPECT_EQ(TVantrelContext::FrameStatistics().GlobalBeginSceneCount, before);
    Free(pass);
}

TEST_F(ControllerGl, RebuiltRenderersLeaveNoEmbeddedPassesBehind) {
    // The slots are filled before the pass and its renderer are made and, being the first local,
    // are put back after the rest of the test is done.
    TEmbeddedSlots slots;
    auto* pass = Listed("P");
    pass->SetRendererFlags({TRendererFlag::IgnoreEmissiveBlur});
    pass->UpdateOnResize();
    auto* renderer = dynamic_cast<TCompositeRenderer*>(pass->Renderer());
    ASSERT_NE(renderer, nullptr);
    TVantrelRenderPassController* fxaa = renderer->EmbeddedController(TEmbeddedPassKind::FXAA);
    ASSERT_NE(fxaa, nullptr);
    EXPECT_EQ(fxaa->Owner(), pass) << "embedded passes belong to the renderer's owner";
    // The id joins the pass's id, the kind and the address of the renderer's TObject part, which
    // keeps the ids of two live renderers apart.
    EXPECT_EQ(fxaa->Id(),
              "P_FXAA_" + std::to_string(reinterpret_cast<std::uintptr_t>(static_cast<TObject*>(renderer))));
    ASSERT_NE(renderer->EmbeddedController(TEmbeddedPassKind::Voxelize), nullptr);
    EXPECT_FALSE(renderer->EmbeddedController(TEmbeddedPassKind::Voxelize)->GetEnabled()) << "detail 0";

    // The counts are taken with one full set of embedded passes in place, so a rebuild that left
    // an old set behind would raise them.
    const int components = pass->ComponentCount();
    const int renderers = TRenderer::LiveCount();
    const size_t listed = Viewport->Passes.size();
    for (int i = 0; i < 20; ++i) {
        // The width runs through 16, 17 and 18, so each resize after the first brings a new size
        // and cannot be passed over as unchanged.
        Viewport->Width = float(16 + i % 3);
        pass->UpdateOnResize();
    }
    // Going to the legacy type and back replaces the renderer twice more, on top of the resizes,
    // and the counts must still match.
    pass->SetRendererType(TRendererType::LegacyRenderer);
    pass->SetRendererType(TRendererType::ForwardRenderer);
    pass->UpdateOnResize();
    EXPECT_EQ(pass->ComponentCount(), components);
    EXPECT_EQ(TRenderer::LiveCount(), renderers);
    EXPECT_EQ(Viewport->Passes.size(), listed) << "the embedded voxelizer is unlisted with its renderer";

    Free(pass);
    EXPECT_EQ(Viewport->Passes.size(), 0u);
}

TEST_F(ControllerGl, AFreedPassLeavesTheMainRendererCurrent) {
    auto* pass = Listed("Gone");
    // The pass is begun and ended by hand, without a frame, just to make its renderer the current
    // one.
    pass->BeginRenderPassRendering(nullptr, 0xFF0000FF, 1, 0);
    pass->EndRenderPassRendering(nullptr);
    ASSERT_EQ(Viewport->Current, pass->Renderer()) << "a pass that ran leaves its renderer current";
    Free(pass);
    // The freed pass took its renderer with it, so a viewport still pointing there would hold a
    // dead pointer.
    EXPECT_EQ(Viewport->Current, Main.get());
}

// A size the driver cannot make is refused where a program sets it: linking leaves the pass
// unlinked, a new map size leaves the map as it was, each with the pass named.
TEST_F(ControllerGl, ASizeTooLargeForTheDriverIsRefusedWhereItIsSet) {
    // The limit is read from the driver and the expected texts are built from it, so they do not
    // depend on one machine's value.
    const int limit = TVantrelContext::MaxTextureSize();
    ASSERT_GT(limit, 0);
    const std::string most =
        "too large: the driver makes at most " + std::to_string(limit) + " x " + std::to_string(limit);
    // Catches just the out-of-range exception; one of another type passes through and fails the
    // test, and an empty result means nothing was thrown.
    const auto messageOf = [](const std::function<void()>& AStep) {
        try {
            AStep();
        } catch (const EArgumentOutOfRangeException& e) {
            return e.Message();
        }
        return std::string();
    };
    TObjectPtr<TComponent> owner = CreateOwned<TComponent>(nullptr);
    auto* shadow = Create<TVantrelRenderPassSMStoreDepth>(owner.get(), "Shadow");
    shadow->SetScaleViewportSize(true);
    shadow->SetViewportScale(1000000);
    // The scale counts twice with ScaleViewportSize on: 1024 * 1000000 * 1000000 = 1.024E15, far
    // beyond a 32-bit integer, so the size has to be checked before it is turned into whole
    // pixels.
    EXPECT_EQ(messageOf([&] { shadow->SetViewport(Viewport.get()); }),
              "Shadow: a size of 1024 x 1024 at a scale of 1000000 draws 1.024E15 x 1.024E15 pixels, " +
                  most);
    EXPECT_EQ(shadow->Viewport(), nullptr);
    EXPECT_TRUE(Viewport->Passes.empty());

    shadow->SetViewportScale(1);
    shadow->SetViewport(Viewport.get());
    // One side over the limit is enough to refuse the size. At scale 1 there is no separate scaled
    // size to tell, so the text is the shorter one.
    EXPECT_EQ(messageOf([&] {
                  shadow->SetMapSize({limit + 1, 64});
              }),
              "Shadow: a size of " + std::to_string(limit + 1) + " x 64 is " + most);
    EXPECT_EQ(shadow->ViewportSize(), (TPoint{1024, 1024}));
    ASSERT_NE(shadow->GetOutputTexture(), nullptr);
    EXPECT_EQ(shadow->GetOutputTexture()->Width(), 1024);
}

// A linked pass given one side in code is made at its new size at once, as when both sides are
// given: its map follows every setter, a side of 0 follows the viewport and the other side stays.
TEST_F(ControllerGl, EitherSideSetInCodeResizesALinkedPassAtOnce) {
    TObjectPtr<TComponent> owner = CreateOwned<TComponent>(nullptr);
    auto* shadow = Create<TVantrelRenderPassSMStoreDepth>(owner.get(), "Shadow");
    shadow->SetViewport(Viewport.get());
    shadow->SetViewportSize({128, 128});
    struct TStep {
        const char* Name;
        std::function<void()> Set;
        TPoint Expected;
    };
    // The steps build on each other: each starts from the size the last one left. Height 0 takes
    // the viewport's 8 while the width stays 64, and setting the width to 48 leaves the height
    // following at 8.
    const TStep steps[] = {
        {"width", [&] { shadow->SetViewportWidth(64); }, {64, 128}},
        {"height", [&] { shadow->SetViewportHeight(32); }, {64, 32}},
        {"height followed", [&] { shadow->SetViewportHeight(0); }, {64, 8}},
        {"width with the height followed", [&] { shadow->SetViewportWidth(48); }, {48, 8}},
        {"both",
         [&] {
             shadow->SetViewportSize({256, 256});
         },
         {256, 256}},
    };
    for (const TStep& step : steps) {
        SCOPED_TRACE(step.Name);
        step.Set();
        EXPECT_EQ(shadow->ViewportSize(), step.Expected);
        ASSERT_NE(shadow->GetOutputTexture(), nullptr);
        EXPECT_EQ(shadow->GetOutputTexture()->Width(), step.Expected.X);
        EXPECT_EQ(shadow->GetOutputTexture()->Height(), step.Expected.Y);
    }
    EXPECT_THROW(shadow->SetViewportWidth(TVantrelContext::MaxTextureSize() + 1),
                 EArgumentOutOfRangeException);
    EXPECT_EQ(shadow->ViewportSize(), (TPoint{256, 256})) << "a refused side changes nothing";
}

// A viewport resize comes from the window, where an exception would end the program: one that
// would make a scaled pass larger than the driver makes is not taken. The pass keeps its size
// and renderer and says so once; a later size that fits is taken again.
TEST_F(ControllerGl, AResizeTooLargeForTheDriverKeepsThePassAndSaysSoOnce) {
    const int limit = TVantrelContext::MaxTextureSize();
    ASSERT_GT(limit, 0);
    auto* pass = Listed("Scaled");
    pass->SetScaleViewportSize(true);
    // Kept to compare the pointer later: a refused resize must not even rebuild the renderer at
    // the old size.
    const TRenderer* before = pass->Renderer();
    const TLogCapture log;
    // With the scale at the driver's limit, 16 pixels become 16 * limit * limit, so the size is
    // too large whatever the limit is.
    Viewport->Scale = static_cast<float>(limit);
    for (int i = 0; i < 3; ++i)
        EXPECT_NO_THROW(pass->UpdateOnResize());
    EXPECT_EQ(pass->ViewportSize(), (TPoint{16, 8}));
    EXPECT_EQ(pass->ViewportScale(), 1);
    EXPECT_EQ(pass->Renderer(), before);
    Viewport->Current = Main.get();
    EXPECT_NO_THROW(MainContext()->ExecuteRenderPass(Registered("Scaled"), &Frame)) << "the next frame draws";
    EXPECT_EQ(pass->FrameCount(), 1u);
    // The log may hold lines from elsewhere, so those that start with the pass's id are picked
    // out; three refused resizes must leave one.
    std::vector<std::string> lines;
    for (const std::string& line : log.Lines())
        if (line.starts_with("Scaled: "))
            lines.push_back(line);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("too large"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("it keeps drawing at 16 x 8"), std::string::npos) << lines[0];

    // 40 * 2 * 2 = 160 by 80 fits, so this size is taken, and the pass may report again the next
    // time one is refused.
    Viewport->Scale = 2;
    Viewport->Width = 40;
    Viewport->Height = 20;
    pass->UpdateOnResize();
    EXPECT_EQ(pass->ViewportSize(), (TPoint{40, 20}));
    EXPECT_EQ(pass->ViewportScale(), 2);
    Viewport->Scale = static_cast<float>(limit);
    pass->UpdateOnResize();
    // The refused scale leaves 2 in place, the last that fitted, not the 1 the pass began with.
    EXPECT_EQ(pass->ViewportScale(), 2);
    const std::vector<std::string> all = log.Lines();
    EXPECT_EQ(std::count_if(all.begin(), all.end(),
                            [](const std::string& ALine) { return ALine.starts_with("Scaled: "); }),
              2)
        << "told again after a size that fitted";
}

} // namespace
