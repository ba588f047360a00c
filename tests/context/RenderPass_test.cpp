/*
 * Runs render passes and reads the outcome from Calls, a shared list of strings in which binds,
 * viewport changes, hooks and scene callbacks appear in the order they happened. The fixture
 * registers its passes in the Viewport context but lets them draw into Renderer, so the tests can
 * tell the context that starts a run from the one a pass works on. A normal run binds the target,
 * sets the pass's size, loops over begin hook, scene and end hook, then unbinds and restores the
 * size. Further tests cover errors during a run, ownership in the registry, the pass stack and a
 * controller that is asked while still being built.
 */
#include "ContextBackEnd.h"

#include <gtest/gtest.h>

#include <memory>

using namespace ContextTest;

namespace {

// A pass that reports its own destruction.
class TTrackedPass : public TRenderPass {
public:
    // AFreed must outlive the pass, because the destructor writes through it.
    TTrackedPass(TContext3D* AContext, TObject* AController, bool* AFreed)
        : TRenderPass(AContext, AController), FFreed(AFreed) {}
    ~TTrackedPass() override { *FFreed = true; }

private:
    bool* FFreed;
};

class RenderPasses : public ::testing::Test {
protected:
    void SetUp() override {
        Calls.clear();
        TContextManager::RegisterContext(ContextClassOf<TTestContext>());
        // The answers are static, so they are replaced before each test; an error left pending by
        // another test would otherwise show up in this one.
        TTestAnswers<1>::Answers = {"vendor 1"};
        // The first callback is the default scene, and the second one runs for passes whose
        // controller selects ListRendering. Each leaves only its name in Calls, so a test can see
        // which of them ran.
        Frame = TRenderContext::Create(
            &*Viewport, nullptr, [](TRenderContext*) { Calls.push_back("scene"); },
            [](TRenderContext*) { Calls.push_back("list"); });
    }

    // A pass of a new controller, drawing into the renderer's context, registered in the
    // viewport's context with the controller's handlers.
    TRenderPass* AddPass(const std::string& AId, TRenderPassType AType, bool AEnabled = true) {
        Controllers.push_back(std::make_unique<TFakeController>(AId));
        TFakeController* controller = Controllers.back().get();
        controller->Enabled = AEnabled;
        // The pass belongs to the registry once it is added below and is freed by it, so callers
        // must not delete the pointer they get back. The controller stays with the fixture.
        auto* pass = new TRenderPass(&*Renderer, controller);
        pass->SetId(AId);
        pass->Set_Type(AType);
        pass->OnBeginRendering = TOnRenderingPass(controller, &TFakeController::DoOnBeginRenderPassEvent);
        pass->OnEndRendering = TOnRenderingPass(controller, &TFakeController::DoOnEndRenderPassEvent);
        Viewport->RenderPasses()->Add(AId, pass);
        // Intermediate passes need this second list: neither pre- nor post-processing picks them
        // up from the registry.
        if (AType == TRenderPassType::Intermediate)
            Viewport->AddIntermediatePass(pass);
        return pass;
    }
    // The cast is unchecked, so this may be used only for passes made by AddPass, whose controller
    // is a TFakeController.
    TFakeController& ControllerOf(TRenderPass* APass) {
        return *static_cast<TFakeController*>(APass->Controller());
    }

    // Controllers outlive the contexts whose registries hold their passes.
    std::vector<std::unique_ptr<TFakeController>> Controllers;
    // The two targets differ in size from each other and from the 20x10 of the passes, so a size
    // found in Calls shows where it came from.
    TTestTarget Viewport{64, 32};
    TTestTarget Renderer{40, 20};
    TRenderContext Frame;
};

} // namespace

TEST_F(RenderPasses, PreAndPostProcessingRunTheEnabledPassesOfTheirTypeInOrder) {
    AddPass("shadow", TRenderPassType::Pre);
    AddPass("off", TRenderPassType::Pre, false);
    AddPass("mirror", TRenderPassType::Intermediate);
    AddPass("bloom", TRenderPassType::Post);
    AddPass("reflect", TRenderPassType::Pre);

    const auto ids = [](const std::vector<TRenderPass*>& APasses) {
        std::vector<std::string> result;
        for (const TRenderPass* pass : APasses)
            result.push_back(pass->Id());
        return result;
    };
    EXPECT_EQ(ids(Viewport->RenderPasses()->GetPreProcessingPasses()),
              (std::vector<std::string>{"shadow", "reflect"}));
    EXPECT_EQ(ids(Viewport->RenderPasses()->GetPostProcessingPasses()), std::vector<std::string>{"bloom"});
    EXPECT_EQ(ids(Viewport->IntermediatePasses()), std::vector<std::string>{"mirror"});

    EXPECT_TRUE(Viewport->PreProcessing(&Frame));
    // Two scenes for three registered Pre passes: "shadow" and "reflect" draw, the disabled "off"
    // does not.
    EXPECT_EQ(std::count(Calls.begin(), Calls.end(), "scene"), 2);
    EXPECT_EQ(Calls.front(), "shadow bind FF0000FF 1.000000 0") << "opaque blue, depth 1, stencil 0";
    Calls.clear();
    EXPECT_TRUE(Viewport->PostProcessing(&Frame));
    // The full sequence of one pass. The closing 1x1 is the size the renderer's context had before
    // the run, put back after the target is released.
    EXPECT_EQ(Calls,
              (std::vector<std::string>{"bloom bind FF0000FF 1.000000 0", "viewport 20x10", "bloom begin 0",
                                        "scene", "bloom end 0", "bloom unbind", "viewport 1x1"}));
    EXPECT_EQ(ControllerOf(Viewport->RenderPasses()->operator[]("mirror")).FrameCount, 0)
        << "intermediate passes act only through the intermediate list";

    // The result tells whether anything was processed, so it is false without a frame and also
    // once the registry is empty.
    EXPECT_FALSE(Viewport->PreProcessing(nullptr));
    Viewport->RenderPasses()->Clear();
    EXPECT_FALSE(Viewport->PreProcessing(&Frame));
}

TEST_F(RenderPasses, IterationsRunTheHooksInOrderAndZeroMeansOne) {
    struct TCase {
        int Iterations;
        std::vector<std::string> Expected;
    };
    // A count of 0 still runs once, 3 runs with indices 0 to 2, and a negative count runs no
    // iteration at all.
    const TCase cases[] = {
        {0, {"p begin 0", "list", "p end 0"}},
        {3, {"p begin 0", "list", "p end 0", "p begin 1", "list", "p end 1", "p begin 2", "list", "p end 2"}},
        {-2, {}},
    };
    TRenderPass* pass = AddPass("p", TRenderPassType::Pre);
    ControllerOf(pass).Proc = TRenderPassRenderingProc::ListRendering;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Iterations);
        ControllerOf(pass).IterationCount = c.Iterations;
        Calls.clear();
        Viewport->ExecuteRenderPass(pass, &Frame);
        std::vector<std::string> hooks;
        // Only hooks and scene calls are kept. Searching for "bind" drops the "unbind" entries as
        // well.
        std::copy_if(Calls.begin(), Calls.end(), std::back_inserter(hooks), [](const std::string& ACall) {
            return ACall.find("bind") == std::string::npos && ACall.find("viewport") == std::string::npos;
        });
        EXPECT_EQ(hooks, c.Expected);
        EXPECT_EQ(Renderer->CurrentPass(), nullptr);
    }
}

TEST_F(RenderPasses, RunningPassIsTheRendererContextsCurrentAtTheControllersSize) {
    TRenderPass* pass = AddPass("p", TRenderPassType::Pre);
    // The offset 3, 4 matters: the pass has to run at origin 0, 0, and restoring must bring back
    // the position as well as the size.
    Renderer->Viewport = {3, 4, 40, 20};
    TRenderPass* seen = nullptr;
    TVantrelContextSize size;
    // The current pass and the size are captured from inside the scene callback, since both are
    // undone by the time PreProcessing returns.
    Frame.DefaultRenderingProc = [&](TRenderContext*) {
        seen = Renderer->CurrentPass();
        size = Renderer->Viewport;
    };
    Viewport->PreProcessing(&Frame);
    EXPECT_EQ(seen, pass);
    EXPECT_EQ(size, (TVantrelContextSize{0, 0, 20, 10}));
    EXPECT_EQ(Renderer->Viewport, (TVantrelContextSize{3, 4, 40, 20})) << "the saved size is restored";
    EXPECT_EQ(Renderer->CurrentPass(), nullptr);
    EXPECT_EQ(Viewport->CurrentPass(), nullptr) << "the pass runs on its own context";
}

TEST_F(RenderPasses, PassesWithoutABeginHookOrSkippingAFrameDoNotRun) {
    TRenderPass* silent = AddPass("silent", TRenderPassType::Pre);
    // Without a begin hook the pass is left out altogether, so not even its frame count moves.
    silent->OnBeginRendering = nullptr;
    TRenderPass* skipping = AddPass("skipping", TRenderPassType::Pre);
    // The flag holds for one frame: the run uses it up and clears it, so the second run below
    // draws one scene, and that is this pass's.
    ControllerOf(skipping).Skipped = true;

    Viewport->PreProcessing(&Frame);
    EXPECT_TRUE(Calls.empty());
    EXPECT_EQ(ControllerOf(silent).FrameCount, 0);
    EXPECT_EQ(ControllerOf(skipping).FrameCount, 1) << "a skipped frame is counted";
    EXPECT_FALSE(ControllerOf(skipping).Skipped) << "and the pass resumes at the next one";
    Viewport->PreProcessing(&Frame);
    EXPECT_EQ(std::count(Calls.begin(), Calls.end(), "scene"), 1);
}

TEST_F(RenderPasses, RectanglePassDrawsTheWholeRunningContext) {
    TRenderPass* pass = AddPass("blur", TRenderPassType::Post);
    TTexture output;
    ControllerOf(pass).PassMethod = TRenderPassMethod::RectToFBO;
    ControllerOf(pass).Output = &output;
    Viewport->PostProcessing(&Frame);
    // The rectangle is 64x32, the size of the context that runs the pass, and not the 40x20 of the
    // renderer's target.
    EXPECT_NE(std::find(Calls.begin(), Calls.end(), "blur rect output 0,0,64,32 at 0,0"), Calls.end());
    EXPECT_EQ(std::count(Calls.begin(), Calls.end(), "scene"), 0);
}

TEST_F(RenderPasses, PassDisabledWhileRunningIsStillEnded) {
    TRenderPass* pass = AddPass("p", TRenderPassType::Pre);
    Renderer->Viewport = {0, 0, 40, 20};
    // The pass is switched off between its begin and its end. The ending must not depend on
    // Enabled, or the target would stay bound and the pass would stay on the stack.
    Frame.DefaultRenderingProc = [&](TRenderContext*) { pass->SetEnabled(false); };
    Viewport->PreProcessing(&Frame);
    EXPECT_EQ(Renderer->CurrentPass(), nullptr) << "popped from its context's pass stack";
    EXPECT_EQ(Calls.back(), "viewport 40x20");
    EXPECT_NE(std::find(Calls.begin(), Calls.end(), "p unbind"), Calls.end()) << "its target released";
}

TEST_F(RenderPasses, ErrorInsideAnIterationStillEndsThePass) {
    TRenderPass* pass = AddPass("p", TRenderPassType::Pre);
    Frame.DefaultRenderingProc = [](TRenderContext*) { throw EAbort("stop"); };
    // The exception reaches the caller unchanged, but only after the pass has been ended and the
    // 1x1 size restored.
    EXPECT_THROW(Viewport->PreProcessing(&Frame), EAbort);
    EXPECT_EQ(Renderer->CurrentPass(), nullptr);
    EXPECT_FALSE(pass->Running());
    EXPECT_EQ(Calls.back(), "viewport 1x1");
}

TEST_F(RenderPasses, ErrorAfterBindingUndoesTheBindingBeforeItRaises) {
    TRenderPass* pass = AddPass("p", TRenderPassType::Pre);
    Frame.DefaultRenderingProc = nullptr;
    // The error is pending before the run starts and is found by the check that follows binding.
    TTestAnswers<1>::Answers.PendingErrors = 0x505;
    try {
        Viewport->PreProcessing(&Frame);
        FAIL() << "the pending error was not reported";
    } catch (const EContext3DException& E) {
        EXPECT_STREQ(E.what(), "Cannot begin with rendering scene: TRenderPass");
    }
    // Neither begin nor end hook appears: the run stops before its first iteration, yet the target
    // is unbound and the size restored.
    EXPECT_EQ(Calls, (std::vector<std::string>{"p bind FF0000FF 1.000000 0", "viewport 20x10", "p unbind",
                                               "viewport 1x1"}));
    EXPECT_EQ(Renderer->CurrentPass(), nullptr);
    EXPECT_FALSE(pass->Running());

    // An error found at the end still ends the pass, then raises.
    Calls.clear();
    // This time the error arises during the scene, so binding succeeds and the check at the end of
    // the pass finds it.
    Frame.DefaultRenderingProc = [](TRenderContext*) { TTestAnswers<1>::Answers.PendingErrors = 0x502; };
    EXPECT_THROW(Viewport->PreProcessing(&Frame), EContext3DException);
    EXPECT_EQ(Renderer->CurrentPass(), nullptr);
    EXPECT_EQ(Calls.back(), "viewport 1x1");
}

TEST_F(RenderPasses, PassWithoutContextOrWithAForeignControllerIsRefused) {
    TFakeController controller("lost");
    TRenderPass lost(nullptr, &controller);
    try {
        lost.BeginScene();
        FAIL();
    } catch (const EContext3DException& E) {
        EXPECT_STREQ(E.what(), "Cannot begin with rendering scene: TRenderPass");
    }
    // Ending a pass that never began must do nothing, so a caller may clean up after a failed
    // BeginScene.
    lost.EndScene();
    EXPECT_FALSE(lost.Running()) << "nothing began, so nothing ends";

    TObject stranger;
    TRenderPass foreign(&*Renderer, &stranger);
    // The begin hook is needed to get this far, because a pass without one is not run and its
    // controller would not be asked.
    foreign.OnBeginRendering = [](TContext3D*, int, TRenderPass*) {};
    EXPECT_THROW(Viewport->ExecuteRenderPass(&foreign, &Frame), EInvalidCast);
    // With a controller that cannot answer, the pass falls back on fixed replies: not enabled, 0
    // iterations, and every kind checked here supported.
    EXPECT_FALSE(foreign.Enabled());
    EXPECT_TRUE(foreign.IsPrimitivesKindSupported(TVantrelPrimitivesKind::Lines))
        << "true without a controller";
    EXPECT_EQ(foreign.GetIterations(), 0);
}

TEST_F(RenderPasses, RegistryFreesEveryPassItLetsGoAndKeepsOneSetAgain) {
    bool emptyIdFreed = false, replacedFreed = false, keptFreed = false;
    TRenderPasses& registry = *Viewport->RenderPasses();
    registry.Add("", new TTrackedPass(&*Renderer, nullptr, &emptyIdFreed));
    auto* kept = new TTrackedPass(&*Renderer, nullptr, &keptFreed);
    registry.Add("a", new TTrackedPass(&*Renderer, nullptr, &replacedFreed));
    // Replacing the pass under an id frees the one held before, as the registry is its owner.
    registry.AddOrSetValue("a", kept);
    EXPECT_TRUE(replacedFreed);
    // Here the old and new values are the same pointer. Freeing the old one as in an ordinary
    // replacement would leave the registry holding a dead pass.
    registry.AddOrSetValue("a", kept);
    EXPECT_FALSE(keptFreed) << "setting a pass again under its id keeps it";
    registry.Remove("");
    EXPECT_TRUE(emptyIdFreed) << "a pass with an empty id is owned too";
    // Only the context is destroyed here. The flags are locals of this test, so the destructors
    // can still write to them.
    Viewport.Context.reset();
    EXPECT_TRUE(keptFreed) << "the registry goes with its context";
}

TEST_F(RenderPasses, PassStackKeepsTheOuterPassCurrentAndResetKeepsTheStack) {
    TRenderPass outer(&*Renderer, nullptr), inner(&*Renderer, nullptr);
    Renderer->BeginRenderPass(&outer);
    Renderer->BeginRenderPass(&inner);
    EXPECT_EQ(Renderer->CurrentPass(), &inner);
    // The reset clears the current pass but not the stack beneath it. The next EndRenderPass
    // therefore still pops inner and makes outer current again.
    Renderer->ResetRenderPasses();
    EXPECT_EQ(Renderer->CurrentPass(), nullptr);
    Renderer->EndRenderPass();
    EXPECT_EQ(Renderer->CurrentPass(), &outer);
    Renderer->EndRenderPass();
    // One end more than there were begins: an empty stack is left as it is.
    Renderer->EndRenderPass();
    EXPECT_EQ(Renderer->CurrentPass(), nullptr);

    Renderer->AddIntermediatePass(&outer);
    // Adding the same pass twice keeps one entry, so it would not be handled twice in a frame.
    Renderer->AddIntermediatePass(&outer);
    EXPECT_EQ(Renderer->IntermediatePasses().size(), 1u);
}

TEST(FogSettings, CreateTakesTheDefaultColour) {
    const TVantrelFogSettings fog = TVantrelFogSettings::Create(true, fmExp2, 0.5f, 1, 100);
    EXPECT_TRUE(fog.Enabled);
    // The mode is compared as a number, which pins the value of fmExp2 to 8.
    EXPECT_EQ(fog.Mode, 8);
    EXPECT_EQ(fog.FogEnd, 100.0f);
    // No colour was passed in, so the fog takes opaque black.
    EXPECT_EQ(fog.Color, TAlphaColorF::Create(0, 0, 0, 1));
}

namespace {

// A controller whose first base makes its pass record and asks it while the rest of the
// controller (its controller side) is not built yet.
class TPassFirst : public TObject {
public:
    // Pass is declared before EnabledWhileBuilding and so is built first, which the question in
    // the second initializer relies on. While this constructor runs, the object is still only a
    // TPassFirst.
    TPassFirst() : Pass(nullptr, this), EnabledWhileBuilding(Pass.Enabled()) {}
    TRenderPass Pass;
    bool EnabledWhileBuilding;
};
// The order of the bases is the point: TPassFirst is built first and asks its pass before the
// TFakeController part exists.
class TLateController : public TPassFirst, public TFakeController {
public:
    TLateController() : TFakeController("late") {}
};

} // namespace

TEST(RenderPassRecord, ControllerAskedBeforeItWasBuiltIsFoundOnceItIs) {
    TLateController controller;
    EXPECT_FALSE(controller.EnabledWhileBuilding) << "no controller side yet";
    TRenderPass& pass = controller.Pass;
    // The earlier failure to find a controller must not have been remembered, since the same pass
    // now has to find it.
    EXPECT_TRUE(pass.Enabled());
    EXPECT_EQ(pass.GetIterations(), 1);
    // False is the controller's own reply; a pass without one answers true to the same question.
    EXPECT_FALSE(pass.IsPrimitivesKindSupported(TVantrelPrimitivesKind::Lines));
    // Every question goes to the controller's current answer, the first found included.
    controller.Enabled = false;
    controller.IterationCount = 3;
    EXPECT_FALSE(pass.Enabled());
    EXPECT_EQ(pass.GetIterations(), 3);
    // Setting goes through to the controller as well: the pass keeps no enabled flag that could
    // differ from it.
    pass.SetEnabled(true);
    EXPECT_TRUE(controller.Enabled);
}
